// The boot options dialog (TISOBootOptionForm, "Bootable Option"): makes the open CD image
// bootable from a boot image file, from a bootable floppy disk, or from a multi-boot image file
// (".mbi", applied as a boot menu). For a single boot image the El Torito media type, load
// segment and sector count come from the file's size, or from the expert settings. Every
// refusal keeps the dialog open with its inputs; the image changes only when SetBootImage or
// the multi-boot apply succeeds.
#pragma once
#include "engine/status.h"

#include <QDialog>
#include <QString>

#include <cstdint>
#include <string>

class QCheckBox;
class QComboBox;
class QGroupBox;
class QLineEdit;
class QPushButton;
class QRadioButton;

namespace quarn {

class TISOMakerForm;

// Media type, load segment and sector count of a boot image of `size` bytes without expert
// settings: 1228800, 1474560 and 2949120 bytes are the floppy emulations 1, 2 and 3 with one
// sector; any other size is a no-emulation image of size / 512 sectors, rounded up.
struct BootGeometry {
    uint32_t mediaType = 0;
    uint32_t loadSegment = 0;
    uint32_t sectorCount = 1;
};
BootGeometry AutomaticBootGeometry(uint64_t size);
// The expert texts: a load segment of 1 to 4 hexadecimal digits, a sector count of decimal
// digits from 1 to 128. False when the text is refused.
bool ParseLoadSegment(const QString& text, uint32_t* segment);
bool ParseSectorCount(const QString& text, uint32_t* count);

// The floppy sources read the disk that FloppyDevicePath() (app/boot_from_disk.h) names.
// Copies the floppy disk into `target` in the progress window titled with text 20. False when
// the copy failed (its status shown) or was cancelled.
bool ReadFloppyWithProgress(QWidget* owner, const QString& target);

class TISOBootOptionForm : public QDialog {
    Q_OBJECT
public:
    explicit TISOBootOptionForm(TISOMakerForm* main);

    void ExpertCheckBoxClick();
    void SourceClick();    // any of the three source buttons
    void UpdateOkState();  // also on every change of either edit
    void OkBtnClick();

    QGroupBox* GroupBox1;
    QRadioButton* FromFloppyBtn;
    QRadioButton* FromMBIFileBtn;
    QLineEdit* MBIFileEdit;
    QPushButton* MBIFileBrwBtn;
    QRadioButton* FromFileBtn;
    QLineEdit* ImageFileEdit;
    QPushButton* ImageFileBrwBtn;
    QCheckBox* ExpertCheckBox;
    QGroupBox* ExpertGroupBox;
    QComboBox* EnumComboBox;
    QLineEdit* LSEdit;
    QLineEdit* SectorCountEdit;
    QPushButton* OkBtn;
    QPushButton* CancelBtn;

private:
    void BrowseMbi();
    void BrowseImage();
    void Refuse(const QString& text);
    bool ApplyMbi();
    bool SetSingleImage();

    TISOMakerForm* main_;
};

}  // namespace quarn
