/*
 * A modal question offering five answers about overwriting a same-named entry. Each button stores
 * its answer through Choose and ends the dialog: Cancel with Rejected, the rest with Accepted;
 * Escape and the close button go through reject to Cancel. OverwriteMemory wraps one command's
 * questions, remembering a "to all" answer so that later calls return it without showing the
 * dialog again.
 */
#include "app/overwrite_query.h"

#include "app/ui_text.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QStyle>
#include <QVBoxLayout>

namespace quarn {

TISOOWQueryForm::TISOOWQueryForm(QWidget* owner, const QString& name) : QDialog(owner) {
    setObjectName(QStringLiteral("ISOOWQueryForm"));
    setWindowTitle(QStringLiteral("Query for overwriting"));
    setModal(true);
    auto* icon = new QLabel(this);
    icon->setObjectName(QStringLiteral("Image1"));
    const int size = style()->pixelMetric(QStyle::PM_MessageBoxIconSize, nullptr, this);
    icon->setPixmap(style()->standardIcon(QStyle::SP_MessageBoxQuestion, nullptr, this).pixmap(size, size));
    icon->setAlignment(Qt::AlignTop);
    MessageLabel = new QLabel(this);
    MessageLabel->setObjectName(QStringLiteral("MessageLabel"));
    MessageLabel->setWordWrap(true);
    // The label is at least about 50 average characters wide, so a long name wraps onto more lines
    // instead of squeezing the text.
    MessageLabel->setMinimumWidth(fontMetrics().averageCharWidth() * 50);

    auto* top = new QHBoxLayout;
    top->addWidget(icon);
    top->addWidget(MessageLabel, 1);
    auto* buttons = new QHBoxLayout;
    auto add = [&](const char* objectName, const char* caption, OverwriteAnswer answer) {
        auto* b = new QPushButton(QString::fromUtf8(caption), this);
        b->setObjectName(QString::fromUtf8(objectName));
        // With auto-default off, moving focus between buttons does not change what Enter presses;
        // only Yes is the default.
        b->setAutoDefault(false);
        connect(b, &QPushButton::clicked, this, [this, answer] { Choose(answer); });
        buttons->addWidget(b);
        return b;
    };
    add("YesBtn", "&Yes", OverwriteAnswer::Yes)->setDefault(true);
    add("NoBtn", "&No", OverwriteAnswer::No);
    add("AllYesBtn", "Yes To &All", OverwriteAnswer::YesToAll);
    add("AllNoBtn", "No To A&ll", OverwriteAnswer::NoToAll);
    add("BitBtn5", "&Cancel", OverwriteAnswer::Cancel);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(top);
    layout->addLayout(buttons);

    ApplyToForm(this);
    // Every "%s" in the text is replaced by the name; a translated text without "%s" shows no
    // name.
    MessageLabel->setText(UiText(82, "'%s' has already been existed. Do you want to overwrite it?")
                              .replace(QStringLiteral("%s"), name));
}

void TISOOWQueryForm::Choose(OverwriteAnswer answer) {
    answer_ = answer;
    done(answer == OverwriteAnswer::Cancel ? QDialog::Rejected : QDialog::Accepted);
}

void TISOOWQueryForm::reject() { Choose(OverwriteAnswer::Cancel); }

bool OverwriteMemory::AskOverwrite(QWidget* owner, const QString& name, bool& cancel) {
    cancel = false;
    if (all_ == All::Yes) return true;
    if (all_ == All::No) return false;
    TISOOWQueryForm query(owner, name);
    // exec's result is ignored and the stored answer alone decides; answer_ starts as Cancel, so a
    // dialog ended without a choice counts as Cancel.
    query.exec();
    switch (query.Answer()) {
    case OverwriteAnswer::Yes:
        return true;
    case OverwriteAnswer::No:
        return false;
    case OverwriteAnswer::YesToAll:
        all_ = All::Yes;
        return true;
    case OverwriteAnswer::NoToAll:
        all_ = All::No;
        return false;
    case OverwriteAnswer::Cancel:
        break;
    }
    // Cancel also returns false, so a caller that ignores `cancel` simply skips the entry.
    cancel = true;
    return false;
}

}  // namespace quarn
