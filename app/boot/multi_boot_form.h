// The multi-boot editor (TISOMultiBootForm, "Multi-Boot Image Editor"): the boot menu of a
// multi-boot CD, its title lines, an optional help page, the boot items with their hot keys,
// the default item and the waiting time. Menus are stored as multi-boot image files (".mbi",
// the item images inside), previewed as the menu screen, and applied to the image open in the
// main window. Items are made and changed with the boot item wizard.
#pragma once
#include "boot/multiboot.h"
#include "engine/iso_node.h"

#include <QDialog>
#include <QString>
#include <QStringList>

class QCheckBox;
class QPlainTextEdit;
class QPushButton;
class QSpinBox;
class QTabWidget;
class QTreeWidget;

namespace quarn {

class TISOMakerForm;

// The three texts of a list row: "* " or two blanks and the description, the key's script name,
// and the command ("Boot from ...", "Reboot").
QStringList BootItemRowTexts(const QUARN_BOOT_ITEM& item, bool isDefault);

class TISOMultiBootForm : public QDialog {
    Q_OBJECT
public:
    explicit TISOMultiBootForm(TISOMakerForm* main);

    // The commands of the buttons (Open and Save As ask for a file first).
    void AddBitBtnClick();
    void ModifyBtnClick();
    void DeleteBtnClick();
    void MoveUpBtnClick();
    void MoveDownBtnClick();
    void DefaultBtnClick();
    void NewBtnClick();
    void OpenBtnClick();
    void SaveBtnClick();
    void SaveAsBtnClick();
    void PrevBtnClick();
    void ApplyBtnClick();
    // Open and Save As with the file already chosen; false (after the message) on failure.
    bool OpenFile(const QString& path);
    bool SaveAsFile(const QString& path);

    const QuarnMultiBootImage& Menu() const { return menu_; }
    QString CurrentPath() const { return currentPath_; }
    bool Modified() const { return modified_; }
    int SelectedRow() const;
    void SelectRow(int row);

    QTabWidget* PageControl1;
    QTreeWidget* BootListView;
    QPushButton *AddBitBtn, *DeleteBtn, *ModifyBtn, *MoveUpBtn, *MoveDownBtn, *DefaultBtn;
    QPlainTextEdit* InfoMemo;
    QCheckBox* HelpCheckBox;
    QPlainTextEdit* HelpMemo;
    QCheckBox* WaitForCheckBox;
    QSpinBox* TimeoutSpinEdit;
    QPushButton *PrevBtn, *NewBtn, *OpenBtn, *SaveBtn, *SaveAsBtn, *ApplyBtn, *CloseBtn;

private:
    void FillControls();
    void FillRow(int row);
    void TakeControls();
    void SetModified(bool modified);
    void UpdateCaption();
    void SelectionChanged();
    void Swap(int row, int other);
    bool SaveCurrent();
    void Refuse(const QString& text);
    static bool InTree(const QuarnISONodeTree* root, const QuarnISONodeObject* node);

    TISOMakerForm* main_;
    QuarnMultiBootImage menu_;
    QString currentPath_;
    bool modified_ = false;
};

}  // namespace quarn
