/*
 * Builds the preview window: a read-only, unwrapped, fixed-pitch text box filling the dialog with
 * no margin, white on black.
 */
#include "app/preview_form.h"

#include "app/ui_text.h"

#include <QFontDatabase>
#include <QPlainTextEdit>
#include <QVBoxLayout>

namespace quarn {

TISOPreviewForm::TISOPreviewForm(QWidget* owner) : QDialog(owner) {
    setObjectName(QStringLiteral("ISOPreviewForm"));
    setWindowTitle(QStringLiteral("Preview"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    PrevMemo = new QPlainTextEdit(this);
    PrevMemo->setObjectName(QStringLiteral("PrevMemo"));
    PrevMemo->setReadOnly(true);
    PrevMemo->setLineWrapMode(QPlainTextEdit::NoWrap);
    QFont fixed = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    fixed.setStyleHint(QFont::Monospace);
    fixed.setFixedPitch(true);
    PrevMemo->setFont(fixed);
    QPalette colours = PrevMemo->palette();
    colours.setColor(QPalette::Base, Qt::black);
    colours.setColor(QPalette::Text, Qt::white);
    PrevMemo->setPalette(colours);
    // Palette and style sheet set the same colours, so the box stays black and white whichever of
    // the two the active style draws from.
    PrevMemo->setStyleSheet(QStringLiteral("QPlainTextEdit { background: black; color: white; }"));
    layout->addWidget(PrevMemo);
    resize(646, 402);

    ApplyToForm(this);
    // Cleared after ApplyToForm, so the box starts empty for the caller to fill.
    PrevMemo->clear();
}

}  // namespace quarn
