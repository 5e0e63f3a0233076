// The parts the two drive dialogs (making an image from a disc, burning one) share: the drive
// group with its caption and list, the file group with its edit and browse button, and the
// list of drives as the combo box shows it.
#pragma once
#include "optical/drive_list.h"

#include <QString>
#include <QIcon>

#include <vector>

class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QToolButton;
class QWidget;

namespace quarn {

struct DriveGroup {
    QGroupBox* box = nullptr;   // "GroupBox1", a vertical layout
    QLabel* label = nullptr;    // "Label1", the buddy of the list
    QComboBox* list = nullptr;  // "DriverComboBox"
};
DriveGroup BuildDriveGroup(QWidget* parent, const QString& title, const QString& caption);

struct FileGroup {
    QGroupBox* box = nullptr;       // "GroupBox2"
    QLineEdit* edit = nullptr;      // "ISONameEdit"
    QToolButton* browse = nullptr;  // named `browseName`, its tool tip the group's title
};
FileGroup BuildFileGroup(QWidget* parent, const QString& title, const QString& browseName, const QIcon& icon);

// Lists `drives` in `list` (a usable drive by its name and node, an unusable one by its node
// and the reason) and selects row `current` (-1: none).
void FillDriveList(QComboBox* list, const std::vector<DriveEntry>& drives, int current);
// The drive of the selected row (null when none is selected).
const DriveEntry* SelectedDriveOf(const QComboBox* list, const std::vector<DriveEntry>& drives);

}  // namespace quarn
