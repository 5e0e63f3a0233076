/*
 * Builds the widget groups shared by the drive dialogs and ties a combo box to a vector of drives.
 * Each builder makes a titled group box and gives every part a fixed object name, so dialogs that
 * keep these pointers keep the same names. FillDriveList stores each entry's vector index as the
 * row's item data, and SelectedDriveOf reads that index back, so the row and the vector entry are
 * linked through the data rather than the row position.
 */
#include "app/optical/drive_widgets.h"

#include <QComboBox>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QToolButton>
#include <QVBoxLayout>

namespace quarn {

DriveGroup BuildDriveGroup(QWidget* parent, const QString& title, const QString& caption) {
    DriveGroup g;
    g.box = new QGroupBox(title, parent);
    g.box->setObjectName(QStringLiteral("GroupBox1"));
    auto* layout = new QVBoxLayout(g.box);
    g.label = new QLabel(caption, g.box);
    g.label->setObjectName(QStringLiteral("Label1"));
    g.list = new QComboBox(g.box);
    g.list->setObjectName(QStringLiteral("DriverComboBox"));
    g.list->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    // The width comes from 40 characters of content, not from the longest entry, so a long device
    // name or reason does not widen the dialog.
    g.list->setMinimumContentsLength(40);
    g.label->setBuddy(g.list);
    layout->addWidget(g.label);
    layout->addWidget(g.list);
    return g;
}

FileGroup BuildFileGroup(QWidget* parent, const QString& title, const QString& browseName, const QIcon& icon) {
    FileGroup g;
    g.box = new QGroupBox(title, parent);
    g.box->setObjectName(QStringLiteral("GroupBox2"));
    auto* layout = new QHBoxLayout(g.box);
    g.edit = new QLineEdit(g.box);
    g.edit->setObjectName(QStringLiteral("ISONameEdit"));
    g.browse = new QToolButton(g.box);
    g.browse->setObjectName(browseName);
    g.browse->setAutoRaise(true);
    g.browse->setIcon(icon);
    g.browse->setToolTip(title);
    g.browse->setAccessibleName(title);
    // Stretch 1 gives the edit all spare width while the browse button keeps its own size.
    layout->addWidget(g.edit, 1);
    layout->addWidget(g.browse);
    return g;
}

void FillDriveList(QComboBox* list, const std::vector<DriveEntry>& drives, int current) {
    list->clear();
    for (size_t i = 0; i < drives.size(); ++i) {
        const DriveEntry& d = drives[i];
        // A drive without a name shows its path alone; name "DVD-RW" with path "/dev/sr0" gives
        // "DVD-RW (/dev/sr0)".
        QString text = QString::fromStdString(d.name.empty() ? d.path : d.name + " (" + d.path + ")");
        // An unusable drive's text is replaced by its path, a dash and the reason, so the reason
        // stands where the name would be.
        if (!d.usable) text = QStringLiteral("%1 \u2014 %2").arg(QString::fromStdString(d.path), QString::fromStdString(d.verdict.reason));
        list->addItem(text, int(i));
        list->setItemData(int(i), QString::fromStdString(d.usable ? d.path : d.verdict.reason), Qt::ToolTipRole);
    }
    list->setCurrentIndex(current);
}

const DriveEntry* SelectedDriveOf(const QComboBox* list, const std::vector<DriveEntry>& drives) {
    const int item = list->currentIndex();
    // The index is -1 for an empty list or no selection.
    if (item < 0) return nullptr;
    const int index = list->itemData(item).toInt();
    // An index outside `drives` gives null instead of reading past the vector.
    return index >= 0 && size_t(index) < drives.size() ? &drives[size_t(index)] : nullptr;
}

}  // namespace quarn
