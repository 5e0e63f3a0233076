/*
 * Builds and runs a modal dialog that edits an open image's primary and Joliet volume identifiers,
 * its file-system choices, the serial-number corrections and the single-allocation choice. The
 * constructor copies both identifier sets from the control into primary_ and joliet_. The nine
 * line edits show one set at a time, named by shown_, and every switch stores the edits into the
 * set being left before loading the other. Enable states are derived by the change handlers, which
 * run once after loading and are connected to signals only afterwards. OK stores the edits, may
 * rebuild the Joliet set from the primary one, and copies everything into the control and the
 * process-wide settings; RunImageProperties wraps the dialog and reports the resulting volume
 * label.
 */
#include "app/image_properties_form.h"

#include "app/ui_text.h"
#include "engine/iso_save.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QTabWidget>
#include <QVBoxLayout>

#include <climits>

namespace quarn {

// A function-local static, so one instance exists for the whole process, created on first call;
// values written by OK are what the next dialog starts from.
ImagePropertySettings& ProcessImagePropertySettings() {
    static ImagePropertySettings settings;
    return settings;
}

namespace {

// Ties one identifier member to its descriptor width in bytes and its edit limit; maxChars is size
// / 2 rounded down (32→16, 128→64, 37→18), the number of UCS-2 units the field holds, and the same
// limit applies to the primary text.
struct Field {
    std::string VolumeIdentifiers::*member;
    int size;       // bytes in the descriptor
    int maxChars;   // edit limit
    const char* editName;
    const char* caption;
};
// The order here is the order of edits[] and of the captions Label1 to Label9, so an index means
// the same field everywhere in this file.
constexpr Field kFields[9] = {
    {&VolumeIdentifiers::volume, 32, 16, "VolEdit", "Volume Label"},
    {&VolumeIdentifiers::system, 32, 16, "SysIdEdit", "System Identifier"},
    {&VolumeIdentifiers::volumeSet, 128, 64, "VolSetEdit", "Volume Set"},
    {&VolumeIdentifiers::publisher, 128, 64, "PubEdit", "Publisher"},
    {&VolumeIdentifiers::dataPreparer, 128, 64, "DataPreEdit", "Data Preparer"},
    {&VolumeIdentifiers::application, 128, 64, "AppIdEdit", "Application"},
    {&VolumeIdentifiers::copyrightFile, 37, 18, "CopyrightEdit", "Copyright File"},
    {&VolumeIdentifiers::abstractFile, 37, 18, "AbsFileEdit", "Abstract File"},
    {&VolumeIdentifiers::bibliographicFile, 37, 18, "BibGraphEdit", "Bibliographic File"},
};
// Index of the system identifier, which both Load and Store treat as plain bytes even for the
// Joliet set.
constexpr int kSystemField = 1;

// Takes at most `size` bytes and decodes through c_str(), so decoding stops at the first NUL; e.g.
// "CDROM" followed by 27 NULs gives "CDROM", while space padding survives until TrimRight.
QString FromBytes(const std::string& field, int size) {
    const std::string bytes = field.substr(0, size_t(size));
    return QString::fromUtf8(bytes.c_str());  // up to the first NUL
}

// Reads big-endian 16-bit units and stops at a zero unit, at the end of the string or at `size`;
// bytes 00 41 give 'A'. For size 37 the last unit starts at byte 34, so 18 units at most and the
// odd final byte is ignored.
QString FromUcs2(const std::string& field, int size) {
    QString out;
    for (size_t i = 0; i + 1 < field.size() && i + 1 < size_t(size); i += 2) {
        const char16_t unit = char16_t((uint8_t(field[i]) << 8) | uint8_t(field[i + 1]));
        if (unit == 0) break;
        out += QChar(unit);
    }
    return out;
}

// Removes trailing spaces only; NUL padding is already cut by the decoders.
QString TrimRight(QString s) {
    while (!s.isEmpty() && s.back() == u' ') s.chop(1);
    return s;
}

}  // namespace

TQuarnPropertyForm::TQuarnPropertyForm(QWidget* owner, QuarnISOControl* control)
    : QDialog(owner), control_(control) {
    setObjectName(QStringLiteral("QuarnPropertyForm"));
    setWindowTitle(QStringLiteral("Properties"));
    auto* layout = new QVBoxLayout(this);
    auto* tabs = new QTabWidget(this);
    tabs->setObjectName(QStringLiteral("PageControl1"));
    layout->addWidget(tabs);

    // ---- Label ----
    auto* label = new QWidget(tabs);
    label->setObjectName(QStringLiteral("LabelTabSheet"));
    tabs->addTab(label, QStringLiteral("Label"));
    auto* labelLayout = new QVBoxLayout(label);
    ISOModeComboBox = new QComboBox(label);
    ISOModeComboBox->setObjectName(QStringLiteral("ISOModeComboBox"));
    ISOModeComboBox->addItems({QStringLiteral("ISO9660"), QStringLiteral("Joliet")});
    labelLayout->addWidget(ISOModeComboBox);
    auto* form = new QFormLayout;
    // Row i uses kFields[i], so edits[i] is the edit for that member in both Load and Store.
    for (int i = 0; i < 9; ++i) {
        edits[size_t(i)] = new QLineEdit(label);
        edits[size_t(i)]->setObjectName(QString::fromLatin1(kFields[i].editName));
        edits[size_t(i)]->setMaxLength(kFields[i].maxChars);
        auto* caption = new QLabel(QString::fromLatin1(kFields[i].caption), label);
        caption->setObjectName(QStringLiteral("Label%1").arg(i + 1));
        form->addRow(caption, edits[size_t(i)]);
    }
    labelLayout->addLayout(form);
    SameCheckBox = new QCheckBox(QStringLiteral("Also use the ISO9660 text  for Joliet"), label);
    SameCheckBox->setObjectName(QStringLiteral("SameCheckBox"));
    labelLayout->addWidget(SameCheckBox);

    // ---- ISO ----
    auto* iso = new QWidget(tabs);
    iso->setObjectName(QStringLiteral("ISOTabSheet"));
    tabs->addTab(iso, QStringLiteral("ISO"));
    auto* isoLayout = new QVBoxLayout(iso);
    auto* fs = new QGroupBox(QStringLiteral("CD File System"), iso);
    fs->setObjectName(QStringLiteral("FSGroupBox"));
    auto* fsLayout = new QGridLayout(fs);
    JolietCheckBox = new QCheckBox(QStringLiteral("Joliet"), fs);
    JolietCheckBox->setObjectName(QStringLiteral("JolietCheckBox"));
    UDFCheckBox = new QCheckBox(QStringLiteral("UDF"), fs);
    UDFCheckBox->setObjectName(QStringLiteral("UDFCheckBox"));
    RRCheckBox = new QCheckBox(QStringLiteral("Rock Ridge"), fs);
    RRCheckBox->setObjectName(QStringLiteral("RRCheckBox"));
    auto* jolietNote = new QLabel(QStringLiteral("Secondary Volume Descriptor and directories using Unicode"), fs);
    jolietNote->setObjectName(QStringLiteral("JolietNoteLabel"));
    auto* udfNote = new QLabel(QStringLiteral("Universal Disk Format"), fs);
    udfNote->setObjectName(QStringLiteral("UDFNoteLabel"));
    fsLayout->addWidget(JolietCheckBox, 0, 0);
    fsLayout->addWidget(jolietNote, 0, 1);
    fsLayout->addWidget(UDFCheckBox, 1, 0);
    fsLayout->addWidget(udfNote, 1, 1);
    fsLayout->addWidget(RRCheckBox, 2, 0);
    isoLayout->addWidget(fs);
    auto* names = new QGroupBox(QStringLiteral("File / Directory names  length"), iso);
    names->setObjectName(QStringLiteral("NameGroupBox"));
    auto* namesLayout = new QVBoxLayout(names);
    ISOLeve1RadioButton = new QRadioButton(QStringLiteral("ISO Level 1 (DOS: Max. of 11 = 8 + 3 chars)"), names);
    ISOLeve1RadioButton->setObjectName(QStringLiteral("ISOLeve1RadioButton"));
    ISOLevel2RadioButton = new QRadioButton(QStringLiteral("ISO Level 2 (Windows/Unix: Max. of 31 chars)"), names);
    ISOLevel2RadioButton->setObjectName(QStringLiteral("ISOLevel2RadioButton"));
    namesLayout->addWidget(ISOLeve1RadioButton);
    namesLayout->addWidget(ISOLevel2RadioButton);
    isoLayout->addWidget(names);
    auto* serial = new QGroupBox(QStringLiteral("Volume Serial Number"), iso);
    serial->setObjectName(QStringLiteral("SNGroupBox"));
    auto* serialLayout = new QGridLayout(serial);
    auto spin = [serial](const char* name) {
        auto* s = new QSpinBox(serial);
        s->setObjectName(QString::fromLatin1(name));
        s->setRange(INT_MIN, INT_MAX);  // any 32-bit value (kept as its bit pattern)
        return s;
    };
    // Puts the correction check box at `row` and, one row below, an indented widget holding the
    // keep/number radio pair and the spin box; the primary set uses rows 0–1, the secondary rows
    // 2–3.
    auto serialRows = [&](int row, QCheckBox*& check, const char* checkName, const char* checkCaption,
                          QRadioButton*& keep, const char* keepName, QRadioButton*& num, const char* numName,
                          QSpinBox*& value, const char* valueName) {
        check = new QCheckBox(QString::fromLatin1(checkCaption), serial);
        check->setObjectName(QString::fromLatin1(checkName));
        auto* group = new QWidget(serial);  // each pair of radio buttons is exclusive on its own
        auto* g = new QGridLayout(group);
        g->setContentsMargins(20, 0, 0, 0);
        keep = new QRadioButton(QStringLiteral("Keep serial number with original value."), group);
        keep->setObjectName(QString::fromLatin1(keepName));
        num = new QRadioButton(QStringLiteral("Keep serial nunber with "), group);
        num->setObjectName(QString::fromLatin1(numName));
        value = spin(valueName);
        value->setParent(group);
        g->addWidget(keep, 0, 0, 1, 2);
        g->addWidget(num, 1, 0);
        g->addWidget(value, 1, 1);
        serialLayout->addWidget(check, row, 0);
        serialLayout->addWidget(group, row + 1, 0);
    };
    serialRows(0, SNPriCheckBox, "SNPriCheckBox", "Correct the serial number of  Primary Volume Descriptor", KeepPriRadioButton,
               "KeepPriRadioButton", KeepPriNumRadioButton, "KeepPriNumRadioButton", SNPriValueSpinEdit, "SNPriValueSpinEdit");
    serialRows(2, SNSVDCheckBox, "SNSVDCheckBox", "Correct the serial number of  Secondary Volume Descriptor", KeepSVDRadioButton,
               "KeepSVDRadioButton", KeepSVDNumRadioButton, "KeepSVDNumRadioButton", SNSVDValueSpinEdit, "SNSVDValueSpinEdit");
    isoLayout->addWidget(serial);

    // ---- Optimize ----
    auto* opt = new QWidget(tabs);
    opt->setObjectName(QStringLiteral("OptimizeTabSheet"));
    tabs->addTab(opt, QStringLiteral("Optimize"));
    auto* optLayout = new QVBoxLayout(opt);
    OnceAllocCheckBox = new QCheckBox(QStringLiteral("The same files are only allocated once."), opt);
    OnceAllocCheckBox->setObjectName(QStringLiteral("OnceAllocCheckBox"));
    auto* note = new QLabel(QStringLiteral("This optimization will slow the speed of saving iso file."), opt);
    note->setObjectName(QStringLiteral("OptNoteLabel"));
    optLayout->addWidget(OnceAllocCheckBox);
    optLayout->addWidget(note);
    optLayout->addStretch(1);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    BitBtn1 = new QPushButton(QStringLiteral("OK"), this);
    BitBtn1->setObjectName(QStringLiteral("BitBtn1"));
    BitBtn1->setDefault(true);
    BitBtn2 = new QPushButton(QStringLiteral("Cancel"), this);
    BitBtn2->setObjectName(QStringLiteral("BitBtn2"));
    buttons->addWidget(BitBtn1);
    buttons->addWidget(BitBtn2);
    layout->addLayout(buttons);
    // Only OK writes back; Cancel rejects, and since all editing went into primary_ and joliet_,
    // the control and the settings stay as they were.
    connect(BitBtn1, &QPushButton::clicked, this, &TQuarnPropertyForm::BitBtn1Click);
    connect(BitBtn2, &QPushButton::clicked, this, &QDialog::reject);

    // 1. the language
    ApplyToForm(this);
    // 2. private copies; the primary set shown
    primary_ = control_->primaryIds;
    joliet_ = control_->jolietIds;
    // Matches the combo's first item, so the first ComboChange stores the edits into primary_.
    shown_ = 0;
    LoadIdentifierEdits(primary_, false);
    // 3. file-system choices
    const ImagePropertySettings& settings = ProcessImagePropertySettings();
    SameCheckBox->setChecked(settings.sameText);
    JolietCheckBox->setChecked(control_->jolietVolume == 1);
    RRCheckBox->setChecked(control_->rockRidgeVolume != 0);
    SameChange();
    UDFCheckBox->setChecked(settings.udf);
    (control_->isoLevel == 0 ? ISOLeve1RadioButton : ISOLevel2RadioButton)->setChecked(true);
    // 4. serial corrections
    const SerialSettings& sn = ProcessSerialSettings();
    SNPriCheckBox->setChecked(sn.correctPrimary);
    (sn.keepOriginalPrimary ? KeepPriRadioButton : KeepPriNumRadioButton)->setChecked(true);
    // The stored value is unsigned; a value such as 3000000000 shows as -1294967296 and the
    // uint32_t cast in BitBtn1Click restores the same bits.
    SNPriValueSpinEdit->setValue(int(sn.primaryValue));
    SNSVDCheckBox->setChecked(sn.correctJoliet);
    (sn.keepOriginalJoliet ? KeepSVDRadioButton : KeepSVDNumRadioButton)->setChecked(true);
    SNSVDValueSpinEdit->setValue(int(sn.jolietValue));
    // Derives the enable states of the radio buttons and spin boxes from the values just loaded.
    PriCorrectChange();
    SvdCorrectChange();
    // 5. the loaded serial numbers after the "original value" captions
    KeepPriRadioButton->setText(KeepPriRadioButton->text() + QStringLiteral("SN: %1").arg(control_->primarySerial));
    KeepSVDRadioButton->setText(KeepSVDRadioButton->text() + QStringLiteral("SN: %1").arg(control_->jolietSerial));
    // 6. Joliet rules; single allocation
    JolietChange();
    OnceAllocCheckBox->setChecked(control_->singleAllocation != 0);

    // The handlers are connected only now, so the setChecked and setCurrentIndex calls above did
    // not run them.
    connect(ISOModeComboBox, &QComboBox::currentIndexChanged, this, &TQuarnPropertyForm::ComboChange);
    connect(SameCheckBox, &QCheckBox::toggled, this, &TQuarnPropertyForm::SameChange);
    connect(JolietCheckBox, &QCheckBox::toggled, this, &TQuarnPropertyForm::JolietChange);
    connect(SNPriCheckBox, &QCheckBox::toggled, this, &TQuarnPropertyForm::PriCorrectChange);
    connect(SNSVDCheckBox, &QCheckBox::toggled, this, &TQuarnPropertyForm::SvdCorrectChange);
    // Toggling either radio of a pair also toggles its partner, so watching the number button
    // alone covers every change of the pair.
    connect(KeepPriNumRadioButton, &QRadioButton::toggled, this, &TQuarnPropertyForm::PriCorrectChange);
    connect(KeepSVDNumRadioButton, &QRadioButton::toggled, this, &TQuarnPropertyForm::SvdCorrectChange);
}

// Joliet fields other than the system identifier are decoded as UCS-2, all others as bytes;
// trailing spaces are trimmed before display.
void TQuarnPropertyForm::LoadIdentifierEdits(const VolumeIdentifiers& ids, bool joliet) {
    for (int i = 0; i < 9; ++i) {
        const std::string& field = ids.*(kFields[i].member);
        const QString text = joliet && i != kSystemField ? FromUcs2(field, kFields[i].size) : FromBytes(field, kFields[i].size);
        edits[size_t(i)]->setText(TrimRight(text));
    }
}

// Each field is rebuilt at exactly its descriptor width: a NUL-filled string of `size` bytes with
// the encoded text laid over its start.
void TQuarnPropertyForm::StoreIdentifierEdits(VolumeIdentifiers& ids, bool joliet) const {
    for (int i = 0; i < 9; ++i) {
        std::string field(size_t(kFields[i].size), '\0');
        const QString text = edits[size_t(i)]->text();
        std::string bytes;
        if (joliet && i != kSystemField) {
            for (const QChar c : text) {
                // High byte first (big-endian); QString iterates UTF-16 units, so a character
                // outside the basic plane is stored as its two surrogate units.
                bytes += char(c.unicode() >> 8);
                bytes += char(c.unicode() & 0xFF);
            }
        } else {
            bytes = text.toStdString();
        }
        // Replacing min(bytes, size) bytes with at most size bytes keeps the length at `size`;
        // e.g. a 40-byte text in a 128-byte field leaves 88 NULs after it, and a 150-byte text is
        // cut to 128.
        field.replace(0, std::min(bytes.size(), field.size()), bytes.substr(0, field.size()));
        ids.*(kFields[i].member) = field;
    }
}

void TQuarnPropertyForm::SetIdentifierEditsEnabled(bool on) {
    for (QLineEdit* e : edits) e->setEnabled(on);
}

// Stores into the set that shown_ still names before loading the other, and updates shown_ last;
// any index other than 1 is treated as the primary set.
void TQuarnPropertyForm::ComboChange(int index) {
    StoreIdentifierEdits(shown_ == 0 ? primary_ : joliet_, shown_ == 1);
    if (index == 1) {
        LoadIdentifierEdits(joliet_, true);
        // With "same text" on, the Joliet edits are read-only because OK rebuilds the Joliet set
        // from the primary one.
        SetIdentifierEditsEnabled(!SameCheckBox->isChecked());
    } else {
        LoadIdentifierEdits(primary_, false);
        SetIdentifierEditsEnabled(true);
    }
    shown_ = index == 1 ? 1 : 0;
}

// Only the Joliet view depends on the box; the primary edits are always enabled.
void TQuarnPropertyForm::SameChange() {
    if (shown_ == 1) SetIdentifierEditsEnabled(!SameCheckBox->isChecked());
}

void TQuarnPropertyForm::JolietChange() {
    const bool on = JolietCheckBox->isChecked();
    // Re-enables the Joliet controls, then lets SvdCorrectChange decide the radio buttons and spin
    // box from the correction box.
    if (on) {
        ISOModeComboBox->setEnabled(true);
        SameCheckBox->setEnabled(true);
        SNSVDCheckBox->setEnabled(true);
        KeepSVDRadioButton->setEnabled(true);
        KeepSVDNumRadioButton->setEnabled(true);
        SvdCorrectChange();
        return;
    }
    ISOModeComboBox->setCurrentIndex(0);  // stores the Joliet edits through the change handler
    ISOModeComboBox->setEnabled(false);
    SameCheckBox->setEnabled(false);
    SNSVDCheckBox->setEnabled(false);
    KeepSVDRadioButton->setEnabled(false);
    KeepSVDNumRadioButton->setEnabled(false);
    // SvdCorrectChange is not run on this path, so the spin box is disabled here; SNSVDCheckBox
    // keeps its checked state, which OK still stores.
    SNSVDValueSpinEdit->setEnabled(false);
}

void TQuarnPropertyForm::PriCorrectChange() {
    const bool on = SNPriCheckBox->isChecked();
    KeepPriRadioButton->setEnabled(on);
    KeepPriNumRadioButton->setEnabled(on);
    // The value is editable only when correction is on and the "number" choice is selected.
    SNPriValueSpinEdit->setEnabled(on && KeepPriNumRadioButton->isChecked());
}

void TQuarnPropertyForm::SvdCorrectChange() {
    // Also requires the box to be enabled, so a checked box disabled by JolietChange keeps its
    // radio buttons and spin box disabled.
    const bool on = SNSVDCheckBox->isChecked() && SNSVDCheckBox->isEnabled();
    KeepSVDRadioButton->setEnabled(on);
    KeepSVDNumRadioButton->setEnabled(on);
    SNSVDValueSpinEdit->setEnabled(on && KeepSVDNumRadioButton->isChecked());
}

void TQuarnPropertyForm::BitBtn1Click() {
    // 1. the edits into the set shown
    StoreIdentifierEdits(shown_ == 0 ? primary_ : joliet_, shown_ == 1);
    // 2. same text: the Joliet set made from the primary one
    if (SameCheckBox->isChecked()) {
        // Uses the edits as a converter: the primary texts are loaded, then stored in UCS-2 form
        // into joliet_; the system identifier is copied as bytes.
        LoadIdentifierEdits(primary_, false);
        StoreIdentifierEdits(joliet_, true);
    }
    // 3. both sets into the image
    control_->primaryIds = primary_;
    control_->jolietIds = joliet_;
    // 4. the choices
    ImagePropertySettings& settings = ProcessImagePropertySettings();
    settings.sameText = SameCheckBox->isChecked();
    // The control takes 1 for Joliet on and 0 for off, the form the constructor reads back with ==
    // 1.
    control_->jolietVolume = JolietCheckBox->isChecked() ? 1 : 0;
    settings.udf = UDFCheckBox->isChecked();
    // Level 1 is stored as 0 and level 2 as 1, matching the constructor's isoLevel == 0 test.
    control_->isoLevel = ISOLeve1RadioButton->isChecked() ? 0 : 1;
    control_->rockRidgeVolume = RRCheckBox->isChecked() ? 1 : 0;
    SerialSettings& sn = ProcessSerialSettings();
    sn.correctPrimary = SNPriCheckBox->isChecked();
    sn.correctJoliet = SNSVDCheckBox->isChecked();
    sn.keepOriginalPrimary = KeepPriRadioButton->isChecked();
    sn.keepOriginalJoliet = KeepSVDRadioButton->isChecked();
    // Casts the signed spin value back to its 32-bit pattern; -1 becomes 0xFFFFFFFF.
    sn.primaryValue = uint32_t(SNPriValueSpinEdit->value());
    sn.jolietValue = uint32_t(SNSVDValueSpinEdit->value());
    control_->singleAllocation = OnceAllocCheckBox->isChecked() ? 1 : 0;
    // 5.
    accept();
}

// Reads from the control, so after OK it reflects the stored values; the Joliet label is used only
// when jolietVolume is 1, and 32 is the volume field width.
QString TQuarnPropertyForm::NewVolumeLabel() const {
    if (control_->jolietVolume == 1) return TrimRight(FromUcs2(control_->jolietIds.volume, 32));
    return TrimRight(FromBytes(control_->primaryIds.volume, 32));
}

// Returns false without showing the window when there is no control or it is not open, and false
// on Cancel; `label` is written only after OK and only when non-null.
bool RunImageProperties(QWidget* owner, QuarnISOControl* control, QString* label) {
    if (control == nullptr || !control->IsOpen()) return false;
    TQuarnPropertyForm form(owner, control);
    if (form.exec() != QDialog::Accepted) return false;
    if (label != nullptr) *label = form.NewVolumeLabel();
    return true;
}

}  // namespace quarn
