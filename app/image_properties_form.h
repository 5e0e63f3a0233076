// The image properties window (TQuarnPropertyForm, "Properties"): the volume identifier texts of
// the primary and of the Joliet descriptor, the file-system choices (Joliet, Rock Ridge, UDF, ISO
// level), the volume serial corrections of an in-place save and the single allocation of equal
// files. It only stores values — in the image control and in process-wide settings; a save acts
// on them. The identifier fields hold the descriptor bytes: primary texts as bytes (UTF-8 here),
// Joliet texts as UCS-2 big-endian, the system identifier as bytes in both.
#pragma once
#include "engine/iso_control.h"

#include <QDialog>
#include <QString>

#include <array>

class QCheckBox;
class QComboBox;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QSpinBox;

namespace quarn {

// Process-wide choices of the window (for the whole run; the serial corrections are the save's
// ProcessSerialSettings()).
struct ImagePropertySettings {
    bool sameText = true;  // the Joliet identifiers are copied from the primary ones
    bool udf = false;      // the "UDF" box, remembered until the program ends
};
ImagePropertySettings& ProcessImagePropertySettings();

class TQuarnPropertyForm : public QDialog {
    Q_OBJECT
public:
    TQuarnPropertyForm(QWidget* owner, QuarnISOControl* control);

    // OK: stores everything (in the order the window documents) and closes with OK.
    void BitBtn1Click();
    // The volume label the root takes after OK: the Joliet one when Joliet is on, else the primary.
    QString NewVolumeLabel() const;

    QComboBox* ISOModeComboBox;
    std::array<QLineEdit*, 9> edits{};  // VolEdit, SysIdEdit, VolSetEdit, PubEdit, DataPreEdit,
                                        // AppIdEdit, CopyrightEdit, AbsFileEdit, BibGraphEdit
    QCheckBox* SameCheckBox;
    QCheckBox* JolietCheckBox;
    QCheckBox* UDFCheckBox;
    QCheckBox* RRCheckBox;
    QRadioButton* ISOLeve1RadioButton;
    QRadioButton* ISOLevel2RadioButton;
    QCheckBox* SNPriCheckBox;
    QRadioButton* KeepPriRadioButton;
    QRadioButton* KeepPriNumRadioButton;
    QSpinBox* SNPriValueSpinEdit;
    QCheckBox* SNSVDCheckBox;
    QRadioButton* KeepSVDRadioButton;
    QRadioButton* KeepSVDNumRadioButton;
    QSpinBox* SNSVDValueSpinEdit;
    QCheckBox* OnceAllocCheckBox;
    QPushButton* BitBtn1;
    QPushButton* BitBtn2;

private:
    void LoadIdentifierEdits(const VolumeIdentifiers& ids, bool joliet);
    void StoreIdentifierEdits(VolumeIdentifiers& ids, bool joliet) const;
    void SetIdentifierEditsEnabled(bool on);
    void ComboChange(int index);
    void SameChange();
    void JolietChange();
    void PriCorrectChange();
    void SvdCorrectChange();

    QuarnISOControl* control_;
    VolumeIdentifiers primary_;
    VolumeIdentifiers joliet_;
    int shown_ = 0;  // 0 primary, 1 Joliet
};

// Runs the window modally for `control`; true after OK (then `label` is the new volume label).
bool RunImageProperties(QWidget* owner, QuarnISOControl* control, QString* label);

}  // namespace quarn
