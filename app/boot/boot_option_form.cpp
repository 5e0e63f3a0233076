/*
 * Makes the open image bootable from one of three sources chosen by radio buttons: a boot image
 * file, a multi-boot image file applied as a boot menu, or the floppy disk, which is first copied
 * into the work folder. SourceClick enables only the chosen source's inputs and turns the expert
 * settings off for a menu. UpdateOkState allows OK only when the chosen source has a path.
 * OkBtnClick sends a menu to ApplyMbi and any other source to SetSingleImage. SetSingleImage
 * either parses the expert texts or derives the geometry from the file size before calling
 * SetBootImage.
 */
#include "app/boot/boot_option_form.h"
#include "app/app_icons.h"

#include "app/boot_from_disk.h"

#include "app/main_window.h"
#include "app/translation/qt_apply.h"
#include "app/ui_text.h"
#include "app/convert_progress_form.h"
#include "boot/multiboot.h"
#include "diskimage/di_jobs.h"
#include "diskimage/floppy_reader.h"
#include "engine/iso_control.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QFileDialog>
#include <QFileInfo>
#include <QFormLayout>
#include <QGridLayout>
#include <QLabel>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>
#include <QStyle>
#include <QVBoxLayout>

namespace quarn {

namespace {

// Turns the path into the local file name encoding, because the engine takes std::string paths.
std::string LocalPath(const QString& path) { return QFile::encodeName(path).toStdString(); }

// Runs a non-native open dialog for one existing file, using the filters and title held by
// `texts`. It returns the chosen path, or an empty string when the user cancels. `texts` is
// dereferenced, so it must be non-null.
QString AskOpenFile(QWidget* owner, const DialogTexts* texts, const QString& suffix) {
    QFileDialog dialog(owner);
    dialog.setOption(QFileDialog::DontUseNativeDialog, true);
    dialog.setFileMode(QFileDialog::ExistingFile);
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    dialog.setNameFilters(texts->NameFilters());
    if (!texts->Title().isEmpty()) dialog.setWindowTitle(texts->Title());
    if (!suffix.isEmpty()) dialog.setDefaultSuffix(suffix);
    // Clearing CaseSensitive lets the name filters match names in any case, so "*.mbi" also lists
    // "BOOT.MBI".
    dialog.setFilter(dialog.filter() & ~QDir::CaseSensitive);
    if (dialog.exec() != QDialog::Accepted) return {};
    return dialog.selectedFiles().value(0);
}

}  // namespace

// The lambda captures both paths by value, so the job holds its own copies while the progress
// window runs it.
bool ReadFloppyWithProgress(QWidget* owner, const QString& target) {
    const std::string device = QFile::encodeName(FloppyDevicePath()).toStdString();
    const std::string output = LocalPath(target);
    const JobOutcome outcome =
        RunProgressJob(owner, UiText(20, "Make boot image file from disk ..."),
                       [device, output](JobContext& job) { return ReadFloppyJob(device, output, job); });
    return outcome.ok();
}

BootGeometry AutomaticBootGeometry(uint64_t size) {
    switch (size) {
    case 1228800: return {1, 0, 1};
    case 1474560: return {2, 0, 1};
    case 2949120: return {3, 0, 1};
    // Any other size is a no-emulation image. A 2048-byte file gives (2048 + 511) / 512 = 4
    // sectors, and a 1000-byte file gives 2.
    default: break;
    }
    // El Torito counts the sectors of a no-emulation image in 512-byte virtual sectors.
    return {0, 0, uint32_t((size + 511) / 512)};
}

// Accepts hex digits in either case and leaves *segment untouched on refusal. The default "7C0"
// gives 7*256 + 12*16 + 0 = 1984.
bool ParseLoadSegment(const QString& text, uint32_t* segment) {
    // At most four digits keeps the value at or below 0xFFFF, so the loop cannot overflow.
    if (text.isEmpty() || text.size() > 4) return false;
    uint32_t value = 0;
    for (QChar c : text) {
        const int digit = c >= u'0' && c <= u'9'   ? c.unicode() - u'0'
                          : c >= u'a' && c <= u'f' ? c.unicode() - u'a' + 10
                          : c >= u'A' && c <= u'F' ? c.unicode() - u'A' + 10
                                                   : -1;
        if (digit < 0) return false;
        value = value * 16 + uint32_t(digit);
    }
    *segment = value;
    return true;
}

bool ParseSectorCount(const QString& text, uint32_t* count) {
    // At most nine digits keeps the value below 10^9, well inside uint32_t, before the range
    // check. "0129" parses to 129 and is then refused.
    if (text.isEmpty() || text.size() > 9) return false;
    uint32_t value = 0;
    for (QChar c : text) {
        if (c < u'0' || c > u'9') return false;
        value = value * 10 + uint32_t(c.unicode() - u'0');
    }
    if (value < 1 || value > 128) return false;
    *count = value;
    return true;
}

// Builds the three groups and wires the signals. The last four calls set the starting state: the
// file source is checked and the expert group is hidden.
TISOBootOptionForm::TISOBootOptionForm(TISOMakerForm* main) : QDialog(main), main_(main) {
    setObjectName(QStringLiteral("ISOBootOptionForm"));
    setWindowTitle(QStringLiteral("Bootable Option"));
    auto* layout = new QVBoxLayout(this);
    // The dialog always takes the height of what it shows: it shrinks when the expert settings
    // are hidden and grows when they are shown.
    layout->setSizeConstraint(QLayout::SetFixedSize);

    GroupBox1 = new QGroupBox(QStringLiteral("Source of boot image  From"), this);
    GroupBox1->setObjectName(QStringLiteral("GroupBox1"));
    auto* sources = new QGridLayout(GroupBox1);
    FromFloppyBtn = new QRadioButton(QStringLiteral("From bootable floppy driver. "), GroupBox1);
    FromFloppyBtn->setObjectName(QStringLiteral("FromFloppyBtn"));
    FromMBIFileBtn = new QRadioButton(QStringLiteral("From multi-bootable image file. "), GroupBox1);
    FromMBIFileBtn->setObjectName(QStringLiteral("FromMBIFileBtn"));
    MBIFileEdit = new QLineEdit(GroupBox1);
    MBIFileEdit->setObjectName(QStringLiteral("MBIFileEdit"));
    MBIFileEdit->setMinimumWidth(300);
    MBIFileBrwBtn = new QPushButton(GroupBox1);
    MBIFileBrwBtn->setIcon(ThemedIcon("document-open"));
    MBIFileBrwBtn->setObjectName(QStringLiteral("MBIFileBrwBtn"));
    MBIFileBrwBtn->setAccessibleName(QStringLiteral("Browse"));
    FromFileBtn = new QRadioButton(QStringLiteral("From bootable Image File"), GroupBox1);
    FromFileBtn->setObjectName(QStringLiteral("FromFileBtn"));
    ImageFileEdit = new QLineEdit(GroupBox1);
    ImageFileEdit->setObjectName(QStringLiteral("ImageFileEdit"));
    ImageFileBrwBtn = new QPushButton(GroupBox1);
    ImageFileBrwBtn->setIcon(ThemedIcon("document-open"));
    ImageFileBrwBtn->setObjectName(QStringLiteral("ImageFileBrwBtn"));
    ImageFileBrwBtn->setAccessibleName(QStringLiteral("Browse"));
    // Each source button spans both columns above its edit and browse button. The floppy source
    // has neither.
    sources->addWidget(FromFileBtn, 0, 0, 1, 2);
    sources->addWidget(ImageFileEdit, 1, 0);
    sources->addWidget(ImageFileBrwBtn, 1, 1);
    sources->addWidget(FromMBIFileBtn, 2, 0, 1, 2);
    sources->addWidget(MBIFileEdit, 3, 0);
    sources->addWidget(MBIFileBrwBtn, 3, 1);
    sources->addWidget(FromFloppyBtn, 4, 0, 1, 2);
    layout->addWidget(GroupBox1);

    ExpertCheckBox = new QCheckBox(QStringLiteral("Enable Expert Settings (For advanced  users only!)"), this);
    ExpertCheckBox->setObjectName(QStringLiteral("ExpertCheckBox"));
    layout->addWidget(ExpertCheckBox);
    ExpertGroupBox = new QGroupBox(QStringLiteral("Expert Settings"), this);
    ExpertGroupBox->setObjectName(QStringLiteral("ExpertGroupBox"));
    auto* expert = new QFormLayout(ExpertGroupBox);
    EnumComboBox = new QComboBox(ExpertGroupBox);
    EnumComboBox->setObjectName(QStringLiteral("EnumComboBox"));
    EnumComboBox->addItems({QStringLiteral("No Enumlation"), QStringLiteral("Floppy Enumlation 1.20MB"),
                            QStringLiteral("Floppy Enumlation 1.44MB"), QStringLiteral("Floppy Enumlation 2.88MB"),
                            QStringLiteral("Harddisk Enumlation")});
    // Index 2 is the 1.44 MB floppy emulation. SetSingleImage uses the index itself as the media
    // type.
    EnumComboBox->setCurrentIndex(2);
    // The defaults parse to load segment 0x7C0 and one sector.
    LSEdit = new QLineEdit(QStringLiteral("7C0"), ExpertGroupBox);
    LSEdit->setObjectName(QStringLiteral("LSEdit"));
    SectorCountEdit = new QLineEdit(QStringLiteral("1"), ExpertGroupBox);
    SectorCountEdit->setObjectName(QStringLiteral("SectorCountEdit"));
    // The row captions are named labels so that the language texts reach them.
    auto rowLabel = [this](const char* name, const char* caption) {
        auto* label = new QLabel(QString::fromUtf8(caption), this);
        label->setObjectName(QString::fromLatin1(name));
        return label;
    };
    expert->addRow(rowLabel("EnumLabel", "Emulation:"), EnumComboBox);
    expert->addRow(rowLabel("LoadSegmentLabel", "Load segment (hex):"), LSEdit);
    expert->addRow(rowLabel("SectorCountLabel", "Sector count:"), SectorCountEdit);
    layout->addWidget(ExpertGroupBox);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    OkBtn = new QPushButton(QStringLiteral("OK"), this);
    OkBtn->setObjectName(QStringLiteral("OkBtn"));
    OkBtn->setDefault(true);
    OkBtn->setEnabled(false);
    CancelBtn = new QPushButton(QStringLiteral("Cancel"), this);
    CancelBtn->setObjectName(QStringLiteral("CancelBtn"));
    buttons->addWidget(OkBtn);
    buttons->addWidget(CancelBtn);
    layout->addLayout(buttons);

    // The file dialogs made on demand, with their texts reachable by the language.
    new DialogTexts(this, QStringLiteral("MBIOpenDialog"),
                    QStringLiteral("Multi-Boot Image File(*.mbi)|*.mbi|All Files(*.*)|*.*"));
    // Both objects are children of the dialog, so BrowseMbi and BrowseImage find them again by
    // these object names.
    new DialogTexts(this, QStringLiteral("BootOpenDialog"), QStringLiteral("Boot Image File(*.*)|*.*"));

    // QRadioButton::clicked fires only on user clicks, not on setChecked. This is why the
    // constructor calls SourceClick itself after checking the file source.
    for (QRadioButton* b : {FromFloppyBtn, FromMBIFileBtn, FromFileBtn})
        connect(b, &QRadioButton::clicked, this, &TISOBootOptionForm::SourceClick);
    connect(ExpertCheckBox, &QCheckBox::clicked, this, &TISOBootOptionForm::ExpertCheckBoxClick);
    // textChanged also fires on the setText done after browsing, so a browsed path enables OK as
    // well.
    connect(MBIFileEdit, &QLineEdit::textChanged, this, &TISOBootOptionForm::UpdateOkState);
    connect(ImageFileEdit, &QLineEdit::textChanged, this, &TISOBootOptionForm::UpdateOkState);
    connect(MBIFileBrwBtn, &QPushButton::clicked, this, &TISOBootOptionForm::BrowseMbi);
    connect(ImageFileBrwBtn, &QPushButton::clicked, this, &TISOBootOptionForm::BrowseImage);
    connect(OkBtn, &QPushButton::clicked, this, &TISOBootOptionForm::OkBtnClick);
    connect(CancelBtn, &QPushButton::clicked, this, &QDialog::reject);

    ApplyToForm(this);
    FromFileBtn->setChecked(true);
    SourceClick();
    ExpertCheckBox->setChecked(false);
    // setChecked does not emit clicked, so the group is hidden by this direct call. With the fixed
    // size constraint, the dialog then takes its shorter height.
    ExpertCheckBoxClick();
}

void TISOBootOptionForm::ExpertCheckBoxClick() {
    const bool on = ExpertCheckBox->isChecked();
    EnumComboBox->setEnabled(on);
    LSEdit->setEnabled(on);
    SectorCountEdit->setEnabled(on);
    ExpertGroupBox->setVisible(on);
}

// Runs for each source button. With a menu source the expert box is unchecked and disabled before
// ExpertCheckBoxClick hides the group. Choosing the floppy resets the emulation to 1.44 MB.
void TISOBootOptionForm::SourceClick() {
    const bool file = FromFileBtn->isChecked();
    const bool mbi = FromMBIFileBtn->isChecked();
    ImageFileEdit->setEnabled(file);
    ImageFileBrwBtn->setEnabled(file);
    MBIFileEdit->setEnabled(mbi);
    MBIFileBrwBtn->setEnabled(mbi);
    // A boot menu brings its own loader: nothing of it can be set by hand.
    if (mbi) ExpertCheckBox->setChecked(false);
    ExpertCheckBox->setEnabled(!mbi);
    ExpertCheckBoxClick();
    if (FromFloppyBtn->isChecked()) EnumComboBox->setCurrentIndex(2);
    UpdateOkState();
}

// The floppy needs no path. The other two sources need non-empty text only, because the file's
// existence is checked later, at OK.
void TISOBootOptionForm::UpdateOkState() {
    OkBtn->setEnabled(FromFloppyBtn->isChecked() || (FromMBIFileBtn->isChecked() && !MBIFileEdit->text().isEmpty()) ||
                      (FromFileBtn->isChecked() && !ImageFileEdit->text().isEmpty()));
}

void TISOBootOptionForm::BrowseMbi() {
    // "mbi" is the default suffix, added to a typed name that has none.
    const QString path = AskOpenFile(this, findChild<DialogTexts*>(QStringLiteral("MBIOpenDialog")), QStringLiteral("mbi"));
    if (!path.isEmpty()) MBIFileEdit->setText(path);
}

void TISOBootOptionForm::BrowseImage() {
    const QString path = AskOpenFile(this, findChild<DialogTexts*>(QStringLiteral("BootOpenDialog")), QString());
    if (!path.isEmpty()) ImageFileEdit->setText(path);
}

// Only shows the message. The caller's return value decides whether the dialog closes.
void TISOBootOptionForm::Refuse(const QString& text) {
    QMessageBox::critical(this, UiText(2, "ERROR"), text, QMessageBox::Ok);
}

// A load failure shows its status text and leaves the image unchanged. Otherwise the whole menu
// goes to the main window.
bool TISOBootOptionForm::ApplyMbi() {
    QuarnMultiBootImage menu;
    const Status loaded = menu.LoadMbi(LocalPath(MBIFileEdit->text()));
    if (loaded != kOk) {
        Refuse(UiStatusText(loaded));
        return true;  // the dialog closes whether or not the menu could be applied
    }
    main_->ApplyMultiBootMenu(menu);
    return true;
}

// The expert texts are checked before the floppy is read, so a bad text is refused without
// touching the disk. False keeps the dialog open with its inputs.
bool TISOBootOptionForm::SetSingleImage() {
    BootGeometry geometry;
    const bool expert = ExpertCheckBox->isChecked();
    if (expert) {
        if (!ParseLoadSegment(LSEdit->text(), &geometry.loadSegment)) {
            Refuse(UiText(51, "Please enter the load segment as a 4 digit (0-9,A-F) hex number."));
            return false;
        }
        if (!ParseSectorCount(SectorCountEdit->text(), &geometry.sectorCount)) {
            Refuse(UiText(52, "Please enter the sect count as an integer between 1 and 128."));
            return false;
        }
        // The combo box index is the media type: 0 is no emulation, 1 to 3 are the 1.20, 1.44 and
        // 2.88 MB floppies, and 4 is the hard disk.
        geometry.mediaType = uint32_t(EnumComboBox->currentIndex());
    }
    QString path = ImageFileEdit->text();
    if (FromFloppyBtn->isChecked()) {
        // The disk is copied into the work folder first; a failed or cancelled copy keeps the
        // dialog open.
        path = main_->WorkDirectory() + QStringLiteral("/tmpboot.img");
        if (!ReadFloppyWithProgress(this, path)) return false;
    }
    const QFileInfo info(path);
    if (path.isEmpty() || !info.exists()) {
        Refuse(UiText(53, "Can't open bootable image file."));
        return false;
    }
    // Files of 4 GiB or more are refused. Below that, the size fits in 32 bits and the automatic
    // sector count is at most 8388608.
    if (uint64_t(info.size()) >= 0x100000000ull) {
        Refuse(UiText(54, "Bootable image file is too large to load."));
        return false;
    }
    // Without the expert settings the size decides everything. A 1228800-byte file becomes
    // emulation 1 with segment 0 and one sector.
    if (!expert) geometry = AutomaticBootGeometry(uint64_t(info.size()));
    const Status status = main_->Image()->SetBootImage(LocalPath(path), geometry.mediaType, geometry.loadSegment,
                                                       geometry.sectorCount);
    if (status != kOk) {
        Refuse(UiStatusText(status));
        return false;
    }
    return true;
}

// The dialog is accepted only when the chosen path reports success. Every refusal leaves it open.
void TISOBootOptionForm::OkBtnClick() {
    const bool done = FromMBIFileBtn->isChecked() ? ApplyMbi() : SetSingleImage();
    if (done) accept();
}

}  // namespace quarn
