/*
 * Builds the boot item wizard and its hot key control. The wizard edits its own copy of a
 * QUARN_BOOT_ITEM over four stacked pages. Next reads the current page's controls into item_,
 * pushes that page onto history_ and shows the next page; Back pops history_, so it retraces the
 * pages visited. The image page can open another CD image and export its boot image into the work
 * folder, or read a floppy into a file, before the item points at it. Finish checks the
 * description and hot key, stores them and accepts, and the caller then reads Item(). THotKeyEdit
 * keeps a 16-bit code: the virtual key in the low byte and modifier flags above it.
 */
#include "app/boot/boot_wizard_form.h"
#include "app/app_icons.h"

#include "app/boot/boot_option_form.h"
#include "app/file_browser_form.h"
#include "app/main_window.h"
#include "app/translation/qt_apply.h"
#include "app/ui_text.h"
#include "engine/eltorito.h"
#include "engine/iso_control.h"

#include <QComboBox>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QKeySequence>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>
#include <QStackedWidget>
#include <QStyle>
#include <QVBoxLayout>

#include <algorithm>
#include <memory>
#include <tuple>

namespace quarn {

namespace {

// Encodes a Qt path with QFile::encodeName into the byte string form passed to the engine's
// std::string path arguments.
std::string LocalPath(const QString& path) { return QFile::encodeName(path).toStdString(); }

// Flag bits of a hot key code, above its low key byte: 'A' with Shift is 0x2041. kNoKey is what
// VirtualKey gives a key that has no entry.
constexpr uint16_t kShift = 0x2000, kCtrl = 0x4000, kAlt = 0x8000, kNoKey = 0xFF;

// Qt keys and the virtual key codes of the keys a boot menu can name. The punctuation keys are
// given the codes under which the menu's key table names them.
struct KeyCode {
    // The Qt key value as QKeyEvent::key() reports it.
    int qt;
    // The virtual key code kept in the low byte of a hot key.
    uint16_t code;
};
// Searched in order in both directions. VirtualKey maps a Qt key to the first entry with that key,
// and KeyText maps a code to the first entry with that code. So 0x2D reads back as Minus and 0x2E
// as Period, although Insert and Delete map to the same codes. Return and Enter both give 0x0D.
constexpr KeyCode kKeys[] = {
    {Qt::Key_Backspace, 0x08}, {Qt::Key_Tab, 0x09},      {Qt::Key_Return, 0x0D},   {Qt::Key_Enter, 0x0D},
    {Qt::Key_Pause, 0x13},     {Qt::Key_Escape, 0x1B},   {Qt::Key_Space, 0x20},    {Qt::Key_PageUp, 0x21},
    {Qt::Key_PageDown, 0x22},  {Qt::Key_End, 0x23},      {Qt::Key_Home, 0x24},     {Qt::Key_Left, 0x25},
    {Qt::Key_Up, 0x26},        {Qt::Key_Right, 0x27},    {Qt::Key_Down, 0x28},     {Qt::Key_Minus, 0x2D},
    {Qt::Key_Insert, 0x2D},    {Qt::Key_Period, 0x2E},   {Qt::Key_Delete, 0x2E},   {Qt::Key_Comma, 0x2C},
    {Qt::Key_Slash, 0x2F},     {Qt::Key_Equal, 0x3D},
};

// Renders a hot key code as shortcut text. The low byte picks the key: letters and digits are
// their own Qt key values, 0x70 to 0x7B are F1 to F12, and the rest come from kKeys. The flag bits
// add modifiers, so 0x4071 is F2 with Ctrl. A key byte found nowhere, such as 0xFF, gives "?".
QString KeyText(uint16_t code) {
    const uint16_t key = code & 0xFF;
    int qt = 0;
    if ((key >= 'A' && key <= 'Z') || (key >= '0' && key <= '9')) qt = key;
    else if (key >= 0x70 && key <= 0x7B) qt = Qt::Key_F1 + (key - 0x70);
    else
        for (const KeyCode& k : kKeys)
            if (k.code == key) {
                qt = k.qt;
                break;
            }
    if (qt == 0) return QStringLiteral("?");
    int modifiers = 0;
    if (code & kShift) modifiers |= Qt::SHIFT;
    if (code & kCtrl) modifiers |= Qt::CTRL;
    if (code & kAlt) modifiers |= Qt::ALT;
    // NativeText writes the modifiers the way the platform names them in shortcuts.
    return QKeySequence(qt | modifiers).toString(QKeySequence::NativeText);
}

QRadioButton* Radio(QWidget* parent, const char* name, const QString& caption) {
    auto* b = new QRadioButton(caption, parent);
    b->setObjectName(QString::fromLatin1(name));
    return b;
}

QLabel* Label(QWidget* parent, const char* name, const QString& caption) {
    auto* l = new QLabel(caption, parent);
    l->setObjectName(QString::fromLatin1(name));
    // Word wrap lets the long explanation lines break at the page width instead of widening the
    // dialog.
    l->setWordWrap(true);
    return l;
}

QPushButton* Browse(QWidget* parent, const char* name) {
    // An icon-only button: nothing in it to translate.
    auto* b = new QPushButton(parent);
    b->setObjectName(QString::fromLatin1(name));
    b->setIcon(ThemedIcon("document-open"));
    // With no text on the button, the accessible name gives screen readers something to read.
    b->setAccessibleName(QStringLiteral("Browse"));
    return b;
}

// Asks for one existing file with Qt's own dialog. It returns an empty string when the dialog is
// cancelled, which the callers treat as no choice.
QString AskOpen(QWidget* owner, const QStringList& filters) {
    QFileDialog dialog(owner);
    dialog.setOption(QFileDialog::DontUseNativeDialog, true);
    dialog.setFileMode(QFileDialog::ExistingFile);
    dialog.setNameFilters(filters);
    // Clearing QDir::CaseSensitive lets the name filters match file names in any letter case.
    dialog.setFilter(dialog.filter() & ~QDir::CaseSensitive);
    if (dialog.exec() != QDialog::Accepted) return {};
    // value(0) gives an empty string if nothing was selected.
    return dialog.selectedFiles().value(0);
}

}  // namespace

// ---- the hot key control -------------------------------------------------------------------

THotKeyEdit::THotKeyEdit(QWidget* parent) : QLineEdit(parent) {
    setReadOnly(true);  // typing goes to keyPressEvent, not into the text
    // Shows the default code 'A' until SetHotKey replaces it.
    setText(KeyText(code_));
}

// Qt's values for A to Z and 0 to 9 equal their ASCII codes, which are also the virtual codes, so
// they pass through unchanged. F1 to F12 become 0x70 to 0x7B, so F3 gives 0x72. Other keys come
// from kKeys or give kNoKey. Modifier keys give 0 so that keyPressEvent can tell them apart.
uint16_t THotKeyEdit::VirtualKey(int qtKey) {
    switch (qtKey) {
    case Qt::Key_Shift:
    case Qt::Key_Control:
    case Qt::Key_Alt:
    case Qt::Key_Meta:
    case Qt::Key_AltGr:
        return 0;
    default:
        break;
    }
    if ((qtKey >= Qt::Key_A && qtKey <= Qt::Key_Z) || (qtKey >= Qt::Key_0 && qtKey <= Qt::Key_9)) return uint16_t(qtKey);
    if (qtKey >= Qt::Key_F1 && qtKey <= Qt::Key_F12) return uint16_t(0x70 + (qtKey - Qt::Key_F1));
    for (const KeyCode& k : kKeys)
        if (k.qt == qtKey) return k.code;
    return kNoKey;
}

// Keeps the code and its shown text together; the wizard's constructor and keyPressEvent both set
// keys through here.
void THotKeyEdit::SetHotKey(uint16_t code) {
    code_ = code;
    setText(KeyText(code));
}

// Builds a code from the pressed key and the modifiers held at that moment: Ctrl+Alt+F1 gives 0x70
// | 0x4000 | 0x8000 = 0xC070. A key with no table entry still sets a code (0xFF plus flags). It
// shows as "?" and is left for FinishBtnClick to judge through KeyName.
void THotKeyEdit::keyPressEvent(QKeyEvent* event) {
    const uint16_t key = VirtualKey(event->key());
    if (key == 0) {  // a modifier alone is no hot key: the control keeps its key
        event->accept();
        return;
    }
    uint16_t code = key;
    const Qt::KeyboardModifiers m = event->modifiers();
    if (m & Qt::ShiftModifier) code |= kShift;
    if (m & Qt::ControlModifier) code |= kCtrl;
    if (m & Qt::AltModifier) code |= kAlt;
    SetHotKey(code);
    // Accepting keeps the key from propagating to the dialog. Escape and Enter therefore become
    // hot keys here, rather than closing the dialog or pressing the default button.
    event->accept();
}

// ---- the wizard ----------------------------------------------------------------------------

TISOBootWizardForm::TISOBootWizardForm(QWidget* owner, TISOMakerForm* main, const QUARN_BOOT_ITEM& item, bool fresh)
    : QDialog(owner), main_(main), item_(item) {
    setObjectName(QStringLiteral("ISOBootWizardForm"));
    setWindowTitle(QStringLiteral("Bootable Wizard"));
    auto* layout = new QVBoxLayout(this);
    // The pages are added in Page enum order (type, image, description, disk), so the enum values
    // are the stack indices ShowPage uses.
    PageControl1 = new QStackedWidget(this);
    PageControl1->setObjectName(QStringLiteral("PageControl1"));
    layout->addWidget(PageControl1, 1);

    // Choose Boot Type
    auto* type = new QWidget(PageControl1);
    type->setObjectName(QStringLiteral("TypeTabSheet"));
    auto* typeLayout = new QVBoxLayout(type);
    typeLayout->addWidget(Label(type, "TypeTitleLabel", QStringLiteral("Choose Boot Type")));
    BBRadioBtn = Radio(type, "BBRadioBtn", QStringLiteral("Boot from bootable image file"));
    BFRadioBtn = Radio(type, "BFRadioBtn", QStringLiteral("Boot from floppy driver"));
    BHRadioBtn = Radio(type, "BHRadioBtn", QStringLiteral("Boot from hard disk"));
    RebootRadioBtn = Radio(type, "RebootRadioBtn", QStringLiteral("Reboot"));
    // Each boot type button has its explanation label under it, indented to sit beneath the
    // caption.
    const std::pair<QRadioButton*, QLabel*> types[] = {
        {BBRadioBtn, Label(type, "BBLabel", QStringLiteral("Start a floppy or CD boot image stored on this CD."))},
        {BFRadioBtn, Label(type, "BFLabel", QStringLiteral("Start the system on the floppy disk in drive A:."))},
        {BHRadioBtn, Label(type, "BHLabel", QStringLiteral("Start the system on a floppy drive or hard disk you choose."))},
        {RebootRadioBtn, Label(type, "RebootLabel", QStringLiteral("Restart the computer."))},
    };
    for (const auto& [button, label] : types) {
        typeLayout->addWidget(button);
        label->setIndent(24);
        typeLayout->addWidget(label);
    }
    typeLayout->addStretch(1);
    PageControl1->addWidget(type);

    // Boot from bootable image file
    auto* image = new QWidget(PageControl1);
    image->setObjectName(QStringLiteral("BITabSheet"));
    auto* imageLayout = new QGridLayout(image);
    imageLayout->addWidget(Label(image, "BITitleLabel", QStringLiteral("Boot from bootable image file")), 0, 0, 1, 2);
    NoChangeRadioBtn = Radio(image, "NoChangeRadioBtn", QStringLiteral("Don't change"));
    FromFileRadioBtn = Radio(image, "FromFileRadioBtn", QStringLiteral("From the current opened image file."));
    ImageFileEdit = new QLineEdit(image);
    ImageFileEdit->setObjectName(QStringLiteral("ImageFileEdit"));
    ImageFileEdit->setReadOnly(true);  // a file of the image is chosen with the browser only
    ImageFileBrwBtn = Browse(image, "ImageFileBrwBtn");
    FromCompRadioBtn = Radio(image, "FromCompRadioBtn", QStringLiteral("From Local Computer"));
    FromCompEdit = new QLineEdit(image);
    FromCompEdit->setObjectName(QStringLiteral("FromCompEdit"));
    FromCompBrwBtn = Browse(image, "FromCompBrwBtn");
    FromImageRadioBtn = Radio(image, "FromImageRadioBtn", QStringLiteral("Exported from bootable CD/DVD image file"));
    FromImageEdit = new QLineEdit(image);
    FromImageEdit->setObjectName(QStringLiteral("FromImageEdit"));
    FromImageBrwBtn = Browse(image, "FromImageBrwBtn");
    FromFloppyRadioBtn = Radio(image, "FromFloppyRadioBtn", QStringLiteral("From bootable floppy driver."));
    int row = 1;
    imageLayout->addWidget(NoChangeRadioBtn, row++, 0, 1, 2);
    // Each source gets its radio on one row and its edit with a browse button on the row below.
    for (auto [radio, edit, browse] : {std::tuple{FromFileRadioBtn, ImageFileEdit, ImageFileBrwBtn},
                                       std::tuple{FromCompRadioBtn, FromCompEdit, FromCompBrwBtn},
                                       std::tuple{FromImageRadioBtn, FromImageEdit, FromImageBrwBtn}}) {
        imageLayout->addWidget(radio, row++, 0, 1, 2);
        imageLayout->addWidget(edit, row, 0);
        imageLayout->addWidget(browse, row++, 1);
        QRadioButton* source = radio;  // (older compilers capture no structured binding)
        // textEdited fires only when the user types, not on setText. The browse slots and the
        // constructor therefore check the radio themselves.
        connect(edit, &QLineEdit::textEdited, source, [source] { source->setChecked(true); });
    }
    imageLayout->addWidget(FromFloppyRadioBtn, row++, 0, 1, 2);
    // The stretch row after the last control keeps the rows packed at the top of the page.
    imageLayout->setRowStretch(row, 1);
    PageControl1->addWidget(image);

    // Description and hot key
    auto* desc = new QWidget(PageControl1);
    desc->setObjectName(QStringLiteral("DescTabSheet"));
    auto* descLayout = new QGridLayout(desc);
    descLayout->addWidget(Label(desc, "DescTitleLabel", QStringLiteral("Description and hot key")), 0, 0, 1, 2);
    descLayout->addWidget(Label(desc, "DescLabel", QStringLiteral("Description:")), 1, 0);
    BootDescEdit = new QLineEdit(desc);
    BootDescEdit->setObjectName(QStringLiteral("BootDescEdit"));
    descLayout->addWidget(BootDescEdit, 1, 1);
    descLayout->addWidget(Label(desc, "HotKeyLabel", QStringLiteral("Hot key:")), 2, 0);
    BootHotKey = new THotKeyEdit(desc);
    BootHotKey->setObjectName(QStringLiteral("BootHotKey"));
    descLayout->addWidget(BootHotKey, 2, 1);
    descLayout->addWidget(Label(desc, "HotKeyNoteLabel",
                                QStringLiteral("The description is the item's line in the boot menu; pressing the hot "
                                               "key in the menu chooses the item. Press the key (with Shift or Alt if "
                                               "you like) in the hot key box.")),
                          3, 0, 1, 2);
    descLayout->setRowStretch(4, 1);
    PageControl1->addWidget(desc);

    // Boot disk
    auto* disk = new QWidget(PageControl1);
    disk->setObjectName(QStringLiteral("DiskTabSheet"));
    auto* diskLayout = new QVBoxLayout(disk);
    diskLayout->addWidget(Label(disk, "DiskTitleLabel", QStringLiteral("Boot from:")));
    BootFromComboBox = new QComboBox(disk);
    BootFromComboBox->setObjectName(QStringLiteral("BootFromComboBox"));
    // The index order matters. NextBtnClick maps indices 0 and 1 to drives 0 and 1, and an index i
    // of 2 or more to 0x80 + (i - 2). The default index 2 is therefore the first hard disk, drive
    // 0x80.
    BootFromComboBox->addItems({QStringLiteral("A: floppy driver"), QStringLiteral("B: floppy driver"),
                                QStringLiteral("1st hard disk"), QStringLiteral("2nd hard disk"),
                                QStringLiteral("3rd hard disk"), QStringLiteral("4th hard disk")});
    BootFromComboBox->setCurrentIndex(2);
    diskLayout->addWidget(BootFromComboBox);
    diskLayout->addStretch(1);
    PageControl1->addWidget(disk);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    BackBtn = new QPushButton(QStringLiteral("< Back"), this);
    BackBtn->setObjectName(QStringLiteral("BackBtn"));
    NextBtn = new QPushButton(QStringLiteral("Next >"), this);
    NextBtn->setObjectName(QStringLiteral("NextBtn"));
    FinishBtn = new QPushButton(QStringLiteral("Finish"), this);
    FinishBtn->setObjectName(QStringLiteral("FinishBtn"));
    CancelBtn = new QPushButton(QStringLiteral("Cancel"), this);
    CancelBtn->setObjectName(QStringLiteral("CancelBtn"));
    for (QPushButton* b : {BackBtn, NextBtn, FinishBtn, CancelBtn}) buttons->addWidget(b);
    layout->addLayout(buttons);
    NextBtn->setDefault(true);

    connect(BackBtn, &QPushButton::clicked, this, &TISOBootWizardForm::BackBtnClick);
    connect(NextBtn, &QPushButton::clicked, this, &TISOBootWizardForm::NextBtnClick);
    connect(FinishBtn, &QPushButton::clicked, this, &TISOBootWizardForm::FinishBtnClick);
    connect(CancelBtn, &QPushButton::clicked, this, &QDialog::reject);
    // Finish depends on the description being non-empty, so the buttons are reworked on every
    // change to it.
    connect(BootDescEdit, &QLineEdit::textChanged, this, &TISOBootWizardForm::UpdateButtons);
    connect(ImageFileBrwBtn, &QPushButton::clicked, this, &TISOBootWizardForm::BrowseImageFile);
    connect(FromCompBrwBtn, &QPushButton::clicked, this, &TISOBootWizardForm::BrowseLocal);
    connect(FromImageBrwBtn, &QPushButton::clicked, this, &TISOBootWizardForm::BrowseCdImage);
    resize(480, 330);
    // Messages of the window that the language texts replace (their Title).
    new DialogTexts(this, QStringLiteral("EmptyDescriptionText"), QString(),
                    QStringLiteral("The description can not be empty!"));
    new DialogTexts(this, QStringLiteral("InvalidHotKeyText"), QString(),
                    QStringLiteral("The hot key is not valid, Please choose other hot key!"));

    ApplyToForm(this);
    // The controls show the item.
    NoChangeRadioBtn->setEnabled(false);
    // For a fresh item every type radio stays unchecked, and NextBtnClick refuses to go on until
    // one is chosen. The hot key stays 'A' and the description stays empty.
    if (!fresh) {
        switch (item_.kind) {
        case kBootItemImage:
            BBRadioBtn->setChecked(true);
            if (item_.imageIndex != -1) {
                NoChangeRadioBtn->setEnabled(true);
                NoChangeRadioBtn->setChecked(true);
            } else if (item_.source == 1) {
                FromCompRadioBtn->setChecked(true);
                FromCompEdit->setText(QString::fromStdString(item_.imagePath));
            } else {
                FromFileRadioBtn->setChecked(true);
                ImageFileEdit->setText(QString::fromStdString(item_.imagePath));
                chosenNode_ = item_.imageNode;
            }
            break;
        case kBootItemDrive:
            if (item_.drive == 0) {
                BFRadioBtn->setChecked(true);
            } else {
                BHRadioBtn->setChecked(true);
                // Drive 1 is the B: floppy at index 1. Hard disks from 0x80 map to index 2 and up,
                // clamped to the four entries: 0x81 gives 3, and 0x85 would give 7, which is shown
                // as index 5.
                BootFromComboBox->setCurrentIndex(item_.drive == 1 ? 1 : std::clamp(int(item_.drive) - 0x80 + 2, 2, 5));
            }
            break;
        case kBootItemReboot:
            RebootRadioBtn->setChecked(true);
            break;
        default:
            break;
        }
        BootDescEdit->setText(QString::fromStdString(item_.description));
        BootHotKey->SetHotKey(item_.hotKey);
    }
    // Opens on the type page with an empty history, even when an existing item is being edited.
    ShowPage(kTypePage);
}

int TISOBootWizardForm::CurrentPage() const { return PageControl1->currentIndex(); }

// Every page change goes through here so that the buttons follow the page.
void TISOBootWizardForm::ShowPage(int page) {
    PageControl1->setCurrentIndex(page);
    UpdateButtons();
}

// The description page ends every path, so Next is off there and Finish is on, but only with a
// non-empty description. The default button moves with the page, so Enter advances or finishes.
void TISOBootWizardForm::UpdateButtons() {
    const int page = CurrentPage();
    BackBtn->setEnabled(page != kTypePage);
    NextBtn->setEnabled(page != kDescriptionPage);
    FinishBtn->setEnabled(page == kDescriptionPage && !BootDescEdit->text().isEmpty());
    if (page == kDescriptionPage) FinishBtn->setDefault(true);
    else NextBtn->setDefault(true);
}

void TISOBootWizardForm::Refuse(const QString& text) {
    QMessageBox::critical(this, UiText(2, "ERROR"), text, QMessageBox::Ok);
}

// Stores the current page's choice into item_ and picks the next page. An image type goes to the
// image page, floppy and reboot go to the description page, and hard disk goes to the disk page. A
// page whose check fails returns before history_ changes, so Back still works as before.
void TISOBootWizardForm::NextBtnClick() {
    const int page = CurrentPage();
    int next = page;
    switch (page) {
    case kTypePage:
        if (BBRadioBtn->isChecked()) {
            item_.kind = kBootItemImage;
            next = kImagePage;
        } else if (BFRadioBtn->isChecked()) {
            item_.kind = kBootItemDrive;
            // Floppy A: is drive 0, the same value the disk page gives for index 0.
            item_.drive = 0;
            next = kDescriptionPage;
        } else if (BHRadioBtn->isChecked()) {
            item_.kind = kBootItemDrive;
            next = kDiskPage;
        } else if (RebootRadioBtn->isChecked()) {
            item_.kind = kBootItemReboot;
            next = kDescriptionPage;
        } else {
            Refuse(UiText(83, "You should choose one of boot-type at least"));
            return;
        }
        break;
    case kImagePage:
        if (!TakeImage()) return;
        next = kDescriptionPage;
        break;
    case kDiskPage: {
        item_.kind = kBootItemDrive;
        const int index = BootFromComboBox->currentIndex();
        // Index 0 or 1 is a floppy drive number, and an index i of 2 or more is 0x80 + (i - 2):
        // index 4 gives 0x82.
        item_.drive = index <= 1 ? uint8_t(index) : uint8_t(0x80 + (index - 2));
        next = kDescriptionPage;
        break;
    }
    default:
        return;
    }
    // Only the page being left is pushed, so history_ holds the way back to the type page: Type,
    // then Disk, then Description leaves {Type, Disk}.
    history_.push_back(page);
    ShowPage(next);
}

// Writes the chosen image source into item_, or shows why it can't and returns false so the wizard
// stays on the image page. Every successful choice other than Don't change resets imageIndex to
// -1. Don't change leaves item_ as it was.
bool TISOBootWizardForm::TakeImage() {
    const QString noFile = UiText(84, "Please choose bootable image file!");
    if (NoChangeRadioBtn->isChecked() && NoChangeRadioBtn->isEnabled()) return true;
    if (FromFileRadioBtn->isChecked()) {
        // Both are needed: the node is what the item keeps, and the text is only its shown path.
        if (ImageFileEdit->text().isEmpty() || chosenNode_ == nullptr) {
            Refuse(noFile);
            return false;
        }
        item_.source = 0;
        item_.imageNode = chosenNode_;
        item_.imagePath = ImageFileEdit->text().toStdString();
    } else if (FromCompRadioBtn->isChecked()) {
        if (FromCompEdit->text().isEmpty()) {
            Refuse(noFile);
            return false;
        }
        item_.source = 1;
        item_.imageNode = nullptr;
        // The local path is stored encoded, and the item no longer refers to a node of the open
        // image.
        item_.imagePath = LocalPath(FromCompEdit->text());
    } else if (FromImageRadioBtn->isChecked()) {
        const QString path = FromImageEdit->text();
        if (path.isEmpty()) {
            Refuse(noFile);
            return false;
        }
        // The other image is read in a control of its own and its boot image written to the
        // work folder as NAME.bif.
        auto other = std::make_unique<QuarnISOControl>();
        Status status = other->OpenImage(LocalPath(path));
        // A failed first open is retried with the second argument set to true before the wizard
        // gives up.
        if (status != kOk) status = other->OpenImage(LocalPath(path), true);
        if (status != kOk) {
            Refuse(UiStatusText(status));
            return false;
        }
        if (!other->HasBootImage()) {
            Refuse(UiText(85, "The CD/DVD Image file isn't bootable!"));
            return false;
        }
        // The name is the source file's complete base name plus .bif: /cd/rescue.v2.iso gives
        // rescue.v2.bif in the work folder.
        const QString target = main_->WorkDirectory() + u'/' + QFileInfo(path).completeBaseName() + QStringLiteral(".bif");
        status = SaveBootImage(*other, LocalPath(target));
        if (status != kOk) {
            Refuse(UiStatusText(status));
            return false;
        }
        // From here the exported file is treated as an ordinary local image, like From Local
        // Computer.
        item_.source = 1;
        item_.imageNode = nullptr;
        item_.imagePath = LocalPath(target);
    } else if (FromFloppyRadioBtn->isChecked()) {
        // The disk goes into a boot image file the user names.
        const QString target = main_->AskBootSavePath();
        // An empty path means the save dialog was cancelled. No message is shown and the wizard
        // stays on the image page.
        if (target.isEmpty()) return false;
        if (!ReadFloppyWithProgress(this, target)) return false;
        item_.source = 1;
        item_.imageNode = nullptr;
        item_.imagePath = LocalPath(target);
    } else {
        Refuse(noFile);
        return false;
    }
    item_.imageIndex = -1;
    return true;
}

// Returns to the page left most recently; on the type page history_ is empty and nothing happens.
// item_ keeps what later pages stored, so choosing another type afterwards overwrites only what
// that path sets.
void TISOBootWizardForm::BackBtnClick() {
    if (history_.empty()) return;
    const int page = history_.back();
    history_.pop_back();
    ShowPage(page);
}

// Both checks run before item_ is touched, so a refused Finish changes nothing. A hot key is valid
// only when KeyName gives it a name.
void TISOBootWizardForm::FinishBtnClick() {
    if (BootDescEdit->text().isEmpty()) {
        Refuse(findChild<DialogTexts*>(QStringLiteral("EmptyDescriptionText"))->Title());
        return;
    }
    if (!QuarnMultiBootImage::KeyName(BootHotKey->HotKey())) {
        Refuse(findChild<DialogTexts*>(QStringLiteral("InvalidHotKeyText"))->Title());
        return;
    }
    item_.description = BootDescEdit->text().toStdString();
    item_.hotKey = BootHotKey->HotKey();
    accept();
}

// Needs an open image with a root folder; otherwise the button does nothing. The browser lists
// that tree, and the edit shows the chosen node's path as NodePath gives it.
void TISOBootWizardForm::BrowseImageFile() {
    if (main_->Image() == nullptr || main_->Image()->root == nullptr) return;
    TISOFileBrowserForm browser(this, main_->Image()->root.get());
    if (browser.exec() != QDialog::Accepted || browser.ChosenFile() == nullptr) return;
    chosenNode_ = browser.ChosenFile();
    ImageFileEdit->setText(QString::fromStdString(NodePath(chosenNode_, false)));
    FromFileRadioBtn->setChecked(true);
}

void TISOBootWizardForm::BrowseLocal() {
    // The "(*)" filter matches any name. A cancel leaves the edit as it was.
    const QString path = AskOpen(this, {QStringLiteral("Boot Image File (*)")});
    if (path.isEmpty()) return;
    FromCompEdit->setText(path);
    FromCompRadioBtn->setChecked(true);
}

void TISOBootWizardForm::BrowseCdImage() {
    // The filters of the main window's image dialog.
    const auto* images = main_->findChild<QFileDialog*>(QStringLiteral("ISOOpenDialog"));
    // Falls back to All Files when the main window has no dialog by that name.
    const QString path = AskOpen(this, images != nullptr ? images->nameFilters() : QStringList{QStringLiteral("All Files (*)")});
    if (path.isEmpty()) return;
    FromImageEdit->setText(path);
    FromImageRadioBtn->setChecked(true);
}

}  // namespace quarn
