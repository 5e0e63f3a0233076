// The boot item wizard (TISOBootWizardForm, "Bootable Wizard "): makes or changes one item of a
// boot menu in pages without tabs: the boot type, the item's image (from the open image, a
// local file, the boot image of another CD image, or a floppy disk), the boot disk, and the
// description with the hot key. Back returns along the pages visited.
#pragma once
#include "boot/multiboot.h"

#include <QDialog>
#include <QLineEdit>

#include <cstdint>
#include <vector>

class QComboBox;
class QLabel;
class QPushButton;
class QRadioButton;
class QStackedWidget;

namespace quarn {

class TISOMakerForm;

// The hot key control: one key with optional Shift, Ctrl or Alt. A key pressed alone with
// modifiers (Shift, Ctrl, Alt by themselves) is not taken. The value is the key's virtual key
// code, plus 0x2000 with Shift, 0x4000 with Ctrl and 0x8000 with Alt; keys outside the table
// of virtual key codes give 0xFF (a key without a script name).
class THotKeyEdit : public QLineEdit {
    Q_OBJECT
public:
    explicit THotKeyEdit(QWidget* parent = nullptr);
    uint16_t HotKey() const { return code_; }
    void SetHotKey(uint16_t code);
    // The virtual key code of a Qt key (0xFF when it has none); 0 for a modifier key.
    static uint16_t VirtualKey(int qtKey);

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    uint16_t code_ = 'A';
};

class TISOBootWizardForm : public QDialog {
    Q_OBJECT
public:
    enum Page { kTypePage, kImagePage, kDescriptionPage, kDiskPage };
    // `fresh`: a new item (no boot type chosen yet); otherwise the controls show `item`.
    TISOBootWizardForm(QWidget* owner, TISOMakerForm* main, const QUARN_BOOT_ITEM& item, bool fresh);

    const QUARN_BOOT_ITEM& Item() const { return item_; }
    int CurrentPage() const;
    void NextBtnClick();
    void BackBtnClick();
    void FinishBtnClick();

    QStackedWidget* PageControl1;
    QRadioButton *BBRadioBtn, *BFRadioBtn, *BHRadioBtn, *RebootRadioBtn;
    QRadioButton *NoChangeRadioBtn, *FromFileRadioBtn, *FromCompRadioBtn, *FromImageRadioBtn, *FromFloppyRadioBtn;
    QLineEdit *ImageFileEdit, *FromCompEdit, *FromImageEdit;
    QPushButton *ImageFileBrwBtn, *FromCompBrwBtn, *FromImageBrwBtn;
    QLineEdit* BootDescEdit;
    THotKeyEdit* BootHotKey;
    QComboBox* BootFromComboBox;
    QPushButton *BackBtn, *NextBtn, *FinishBtn, *CancelBtn;

private:
    void ShowPage(int page);
    void UpdateButtons();
    bool TakeImage();
    void BrowseImageFile();
    void BrowseLocal();
    void BrowseCdImage();
    void Refuse(const QString& text);

    TISOMakerForm* main_;
    QUARN_BOOT_ITEM item_;
    std::vector<int> history_;
    QuarnISONodeObject* chosenNode_ = nullptr;
};

}  // namespace quarn
