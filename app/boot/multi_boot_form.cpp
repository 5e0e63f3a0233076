/*
 * Edits a multi-boot menu in a tabbed dialog and keeps files of it. menu_ is the model:
 * FillControls copies it into the list, memos, check boxes and spin box, and TakeControls copies
 * the text and option controls back before each save, preview or apply. The item buttons change
 * menu_.items, and editing goes through TISOBootWizardForm on a copy. Row i of BootListView shows
 * menu_.items[i], and the default item is marked by pointer, not by row. currentPath_ and
 * modified_ make up the caption. Saves reload the written file so that the items refer to images
 * stored in it.
 */
#include "app/boot/multi_boot_form.h"

#include "app/boot/boot_wizard_form.h"
#include "app/main_window.h"
#include "app/preview_form.h"
#include "app/translation/qt_apply.h"
#include "app/ui_text.h"
#include "engine/iso_control.h"
#include "platform/file_replace.h"
#include "platform/local_file.h"

#include <QApplication>
#include <QCheckBox>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QFontDatabase>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTabWidget>
#include <QTreeWidget>
#include <QVBoxLayout>

namespace quarn {

namespace {

// Encodes a Qt path with QFile::encodeName into the byte string form passed as std::string path
// arguments.
std::string LocalPath(const QString& path) { return QFile::encodeName(path).toStdString(); }

// Gives the Command column text for a drive number: 0 and 1 are floppies, and 0x80 and up are hard
// disks. Past the third disk the ordinal is drive - 127, so 0x83 gives 4th and 0x84 gives 5th.
QString DriveCommand(uint8_t drive) {
    switch (drive) {
    case 0: return QStringLiteral("Boot from A: floppy driver");
    case 1: return QStringLiteral("Boot from B: floppy driver");
    case 0x80: return QStringLiteral("Boot from 1st hard disk");
    case 0x81: return QStringLiteral("Boot from 2nd hard disk");
    case 0x82: return QStringLiteral("Boot from 3rd hard disk");
    default: return QStringLiteral("Boot from %1th hard disk").arg(int(drive) - 127);
    }
}

// The lines of a memo as a list box holds them: a final line break starts no line.
std::vector<std::string> MemoLines(const QPlainTextEdit* memo) {
    QStringList lines = memo->toPlainText().split(u'\n');
    // Only one trailing empty line is dropped. "a\nb\n" gives {a, b}, "a\n\n" gives {a, ""}, and
    // an empty memo gives no lines at all.
    if (!lines.isEmpty() && lines.last().isEmpty()) lines.removeLast();
    std::vector<std::string> out;
    out.reserve(size_t(lines.size()));
    for (const QString& line : lines) out.push_back(line.toStdString());
    return out;
}

// Joins the lines with line breaks and no final one, so MemoLines gives the same lines back.
QString MemoText(const std::vector<std::string>& lines) {
    QStringList out;
    for (const std::string& line : lines) out << QString::fromStdString(line);
    return out.join(u'\n');
}

// Asks for a file to open or save with Qt's dialog, taking the filters and an optional title from
// the DialogTexts child. When saving it allows a new name and adds .mbi when none is typed, so
// "menu" becomes "menu.mbi". A cancel gives an empty string.
QString AskFile(QWidget* owner, const DialogTexts* texts, bool save) {
    QFileDialog dialog(owner);
    dialog.setOption(QFileDialog::DontUseNativeDialog, true);
    dialog.setAcceptMode(save ? QFileDialog::AcceptSave : QFileDialog::AcceptOpen);
    dialog.setFileMode(save ? QFileDialog::AnyFile : QFileDialog::ExistingFile);
    dialog.setNameFilters(texts->NameFilters());
    if (!texts->Title().isEmpty()) dialog.setWindowTitle(texts->Title());
    if (save) dialog.setDefaultSuffix(QStringLiteral("mbi"));
    dialog.setFilter(dialog.filter() & ~QDir::CaseSensitive);
    if (dialog.exec() != QDialog::Accepted) return {};
    return dialog.selectedFiles().value(0);
}

QPushButton* Button(QWidget* parent, const char* name, const QString& caption) {
    auto* b = new QPushButton(caption, parent);
    b->setObjectName(QString::fromLatin1(name));
    return b;
}

}  // namespace

// Builds the three texts of one list row. The description gets a "* " prefix for the default item
// and two spaces otherwise. The key column holds the key's name, or is empty if KeyName has none.
// An image item with imageIndex set reads "Boot from image file", and otherwise shows its path,
// e.g. "Boot from /tmp/dos.img". An unknown kind leaves the command empty.
QStringList BootItemRowTexts(const QUARN_BOOT_ITEM& item, bool isDefault) {
    const QString caption = (isDefault ? QStringLiteral("* ") : QStringLiteral("  ")) + QString::fromStdString(item.description);
    const auto name = QuarnMultiBootImage::KeyName(item.hotKey);
    const QString key = name ? QString::fromStdString(*name) : QString();
    QString command;
    switch (item.kind) {
    case kBootItemImage:
        command = item.imageIndex != -1 ? QStringLiteral("Boot from image file")
                                        : QStringLiteral("Boot from %1").arg(QString::fromStdString(item.imagePath));
        break;
    case kBootItemDrive:
        command = DriveCommand(item.drive);
        break;
    case kBootItemReboot:
        command = QStringLiteral("Reboot");
        break;
    default:
        break;
    }
    return {caption, key, command};
}

TISOMultiBootForm::TISOMultiBootForm(TISOMakerForm* main) : QDialog(main), main_(main) {
    setObjectName(QStringLiteral("ISOMultiBootForm"));
    auto* layout = new QVBoxLayout(this);
    PageControl1 = new QTabWidget(this);
    PageControl1->setObjectName(QStringLiteral("PageControl1"));
    layout->addWidget(PageControl1, 1);

    // Boot Items
    auto* items = new QWidget(PageControl1);
    items->setObjectName(QStringLiteral("ItemsTabSheet"));
    PageControl1->addTab(items, QStringLiteral("Boot Items"));
    auto* itemsLayout = new QHBoxLayout(items);
    BootListView = new QTreeWidget(items);
    BootListView->setObjectName(QStringLiteral("BootListView"));
    BootListView->setColumnCount(3);
    BootListView->setHeaderLabels({QStringLiteral("Description"), QStringLiteral("Key"), QStringLiteral("Command")});
    BootListView->setRootIsDecorated(false);
    BootListView->setUniformRowHeights(true);
    BootListView->setAllColumnsShowFocus(true);
    BootListView->setSelectionMode(QAbstractItemView::SingleSelection);
    BootListView->setEditTriggers(QAbstractItemView::NoEditTriggers);
    BootListView->setColumnWidth(0, 150);
    BootListView->setColumnWidth(1, 80);
    BootListView->setColumnWidth(2, 150);
    itemsLayout->addWidget(BootListView, 1);
    auto* itemButtons = new QVBoxLayout;
    AddBitBtn = Button(items, "AddBitBtn", QStringLiteral("Add ..."));
    DeleteBtn = Button(items, "DeleteBtn", QStringLiteral("Delete"));
    ModifyBtn = Button(items, "ModifyBtn", QStringLiteral("Edit ..."));
    MoveUpBtn = Button(items, "MoveUpBtn", QStringLiteral("Move Up"));
    MoveDownBtn = Button(items, "MoveDownBtn", QStringLiteral("Move Down"));
    DefaultBtn = Button(items, "DefaultBtn", QStringLiteral("Set Default"));
    for (QPushButton* b : {AddBitBtn, DeleteBtn, ModifyBtn, MoveUpBtn, MoveDownBtn, DefaultBtn}) itemButtons->addWidget(b);
    itemButtons->addStretch(1);
    itemsLayout->addLayout(itemButtons);

    // Both memos share one fixed-width font, and NoWrap keeps each of their lines on a single row.
    const QFont fixed = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    // Information
    auto* info = new QWidget(PageControl1);
    info->setObjectName(QStringLiteral("InfoTabSheet"));
    PageControl1->addTab(info, QStringLiteral("Information"));
    auto* infoLayout = new QVBoxLayout(info);
    InfoMemo = new QPlainTextEdit(info);
    InfoMemo->setObjectName(QStringLiteral("InfoMemo"));
    InfoMemo->setFont(fixed);
    InfoMemo->setLineWrapMode(QPlainTextEdit::NoWrap);
    infoLayout->addWidget(InfoMemo);

    // Help
    auto* help = new QWidget(PageControl1);
    help->setObjectName(QStringLiteral("HelpTabSheet"));
    PageControl1->addTab(help, QStringLiteral("Help"));
    auto* helpLayout = new QVBoxLayout(help);
    HelpCheckBox = new QCheckBox(QStringLiteral("Enable help"), help);
    HelpCheckBox->setObjectName(QStringLiteral("HelpCheckBox"));
    HelpMemo = new QPlainTextEdit(help);
    HelpMemo->setObjectName(QStringLiteral("HelpMemo"));
    HelpMemo->setFont(fixed);
    HelpMemo->setLineWrapMode(QPlainTextEdit::NoWrap);
    helpLayout->addWidget(HelpCheckBox);
    helpLayout->addWidget(HelpMemo);

    // Option
    auto* option = new QWidget(PageControl1);
    option->setObjectName(QStringLiteral("OptionTabSheet"));
    PageControl1->addTab(option, QStringLiteral("Option"));
    auto* optionLayout = new QHBoxLayout(option);
    WaitForCheckBox = new QCheckBox(QStringLiteral("Wait for "), option);
    WaitForCheckBox->setObjectName(QStringLiteral("WaitForCheckBox"));
    TimeoutSpinEdit = new QSpinBox(option);
    TimeoutSpinEdit->setObjectName(QStringLiteral("TimeoutSpinEdit"));
    // The timeout accepts 0 to 9999 seconds.
    TimeoutSpinEdit->setRange(0, 9999);
    auto* seconds = new QLabel(QStringLiteral("Seconds"), option);
    seconds->setObjectName(QStringLiteral("SecondsLabel"));
    optionLayout->addWidget(WaitForCheckBox);
    optionLayout->addWidget(TimeoutSpinEdit);
    optionLayout->addWidget(seconds);
    optionLayout->addStretch(1);
    optionLayout->setAlignment(Qt::AlignTop);

    auto* buttons = new QHBoxLayout;
    PrevBtn = Button(this, "PrevBtn", QStringLiteral("Preview"));
    NewBtn = Button(this, "NewBtn", QStringLiteral("New"));
    OpenBtn = Button(this, "OpenBtn", QStringLiteral("Open"));
    SaveBtn = Button(this, "SaveBtn", QStringLiteral("Save"));
    SaveAsBtn = Button(this, "SaveAsBtn", QStringLiteral("Save As"));
    ApplyBtn = Button(this, "ApplyBtn", QStringLiteral("&Apply"));
    ApplyBtn->setToolTip(QStringLiteral("Apply the Multi-Boot Image into the current opened image."));
    CloseBtn = Button(this, "CloseBtn", QStringLiteral("Close"));
    for (QPushButton* b : {PrevBtn, NewBtn, OpenBtn, SaveBtn, SaveAsBtn}) buttons->addWidget(b);
    buttons->addStretch(1);
    buttons->addWidget(ApplyBtn);
    buttons->addWidget(CloseBtn);
    layout->addLayout(buttons);

    // Filter strings for AskFile, kept in the "caption|pattern" form this DialogTexts takes;
    // AskFile reads them back through NameFilters.
    new DialogTexts(this, QStringLiteral("BootOpenDialog"),
                    QStringLiteral("Multi-Boot image(*.mbi)|*.mbi|All files(*.*)|*.*"));
    new DialogTexts(this, QStringLiteral("BootSaveDialog"),
                    QStringLiteral("Multi-Boot Image File(*.mbi)|*.mbi|All Files(*.*)|*.*"));

    connect(AddBitBtn, &QPushButton::clicked, this, &TISOMultiBootForm::AddBitBtnClick);
    connect(DeleteBtn, &QPushButton::clicked, this, &TISOMultiBootForm::DeleteBtnClick);
    connect(ModifyBtn, &QPushButton::clicked, this, &TISOMultiBootForm::ModifyBtnClick);
    connect(MoveUpBtn, &QPushButton::clicked, this, &TISOMultiBootForm::MoveUpBtnClick);
    connect(MoveDownBtn, &QPushButton::clicked, this, &TISOMultiBootForm::MoveDownBtnClick);
    connect(DefaultBtn, &QPushButton::clicked, this, &TISOMultiBootForm::DefaultBtnClick);
    connect(PrevBtn, &QPushButton::clicked, this, &TISOMultiBootForm::PrevBtnClick);
    connect(NewBtn, &QPushButton::clicked, this, &TISOMultiBootForm::NewBtnClick);
    connect(OpenBtn, &QPushButton::clicked, this, &TISOMultiBootForm::OpenBtnClick);
    connect(SaveBtn, &QPushButton::clicked, this, &TISOMultiBootForm::SaveBtnClick);
    connect(SaveAsBtn, &QPushButton::clicked, this, &TISOMultiBootForm::SaveAsBtnClick);
    connect(ApplyBtn, &QPushButton::clicked, this, &TISOMultiBootForm::ApplyBtnClick);
    connect(CloseBtn, &QPushButton::clicked, this, &QDialog::reject);
    connect(HelpCheckBox, &QCheckBox::toggled, HelpMemo, &QWidget::setEnabled);
    connect(BootListView, &QTreeWidget::itemSelectionChanged, this, &TISOMultiBootForm::SelectionChanged);
    // A double-click edits the selected row, like the Edit button.
    connect(BootListView, &QTreeWidget::itemDoubleClicked, this, [this] { ModifyBtnClick(); });
    resize(600, 380);
    // The parts of the caption that the language texts replace (their Title).
    new DialogTexts(this, QStringLiteral("TitleText"), QString(), QStringLiteral("Multi-Boot Image Editor"));
    new DialogTexts(this, QStringLiteral("NewFileText"), QString(), QStringLiteral("new image file"));

    ApplyToForm(this);
    // Runs last because it reaches UpdateCaption, which looks up the TitleText and NewFileText
    // children made just above. It starts the editor on an empty, unmodified menu.
    NewBtnClick();
}

// ---- showing the menu ----------------------------------------------------------------------

void TISOMultiBootForm::FillControls() {
    // Rebuilds every control from menu_, rows included, then updates the buttons and the caption.
    // It runs after New, Open and each save.
    HelpCheckBox->setChecked(menu_.helpOn != 0);
    // Set explicitly because setChecked emits no toggled signal when the state doesn't change, so
    // the connected setEnabled might not run.
    HelpMemo->setEnabled(HelpCheckBox->isChecked());
    InfoMemo->setPlainText(MemoText(menu_.titleLines));
    HelpMemo->setPlainText(MemoText(menu_.helpLines));
    WaitForCheckBox->setChecked(menu_.wait != 0);
    // The spin box shows the stored seconds even when waiting is off.
    TimeoutSpinEdit->setValue(menu_.seconds);
    BootListView->clear();
    for (size_t i = 0; i < menu_.items.size(); ++i) {
        BootListView->addTopLevelItem(new QTreeWidgetItem(BootListView));
        FillRow(int(i));
    }
    // clear() dropped any selection, so the row buttons turn off.
    SelectionChanged();
    UpdateCaption();
}

void TISOMultiBootForm::FillRow(int row) {
    QTreeWidgetItem* line = BootListView->topLevelItem(row);
    // Does nothing unless the row exists both in the list and in menu_.items.
    if (line == nullptr || size_t(row) >= menu_.items.size()) return;
    const QUARN_BOOT_ITEM* item = menu_.items[size_t(row)].get();
    // The default mark compares item pointers, so it follows the item through moves.
    const QStringList texts = BootItemRowTexts(*item, item == menu_.defaultItem);
    for (int c = 0; c < 3; ++c) line->setText(c, texts[c]);
}

// Copies the text and option controls into menu_; the items are already there. With help off the
// help lines are cleared, so the memo's text is dropped from anything saved or applied. With
// waiting off, seconds keeps its earlier value rather than the spin box's.
void TISOMultiBootForm::TakeControls() {
    menu_.titleLines = MemoLines(InfoMemo);
    if (HelpCheckBox->isChecked()) {
        menu_.helpOn = 1;
        menu_.helpLines = MemoLines(HelpMemo);
    } else {
        menu_.helpOn = 0;
        menu_.helpLines.clear();
    }
    menu_.wait = WaitForCheckBox->isChecked() ? 1 : 0;
    if (menu_.wait != 0) menu_.seconds = TimeoutSpinEdit->value();
}

void TISOMultiBootForm::SetModified(bool modified) {
    modified_ = modified;
    UpdateCaption();
}

void TISOMultiBootForm::UpdateCaption() {
    // For example "Multi-Boot Image Editor - new image file*" for a changed menu that has never
    // been saved, built from the Title texts that the language texts can replace.
    QString caption = findChild<DialogTexts*>(QStringLiteral("TitleText"))->Title() + QStringLiteral(" - ") +
                      (currentPath_.isEmpty() ? findChild<DialogTexts*>(QStringLiteral("NewFileText"))->Title() : currentPath_);
    if (modified_) caption += u'*';
    setWindowTitle(caption);
}

int TISOMultiBootForm::SelectedRow() const {
    const QList<QTreeWidgetItem*> chosen = BootListView->selectedItems();
    // -1 means no row is selected; each item button checks for it.
    return chosen.isEmpty() ? -1 : BootListView->indexOfTopLevelItem(chosen.first());
}

void TISOMultiBootForm::SelectRow(int row) {
    QTreeWidgetItem* line = BootListView->topLevelItem(row);
    if (line == nullptr) return;
    // Making the row current as well as selected moves the list's focus row along with the
    // selection.
    BootListView->setCurrentItem(line);
    line->setSelected(true);
}

void TISOMultiBootForm::SelectionChanged() {
    const bool any = SelectedRow() >= 0;
    // Every button that works on one row needs a selection; Add needs none.
    for (QPushButton* b : {DeleteBtn, ModifyBtn, MoveUpBtn, MoveDownBtn, DefaultBtn}) b->setEnabled(any);
}

void TISOMultiBootForm::Refuse(const QString& text) {
    QMessageBox::critical(this, UiText(2, "ERROR"), text, QMessageBox::Ok);
}

// ---- the items -----------------------------------------------------------------------------

void TISOMultiBootForm::AddBitBtnClick() {
    // A fresh wizard starts from a default item, and Cancel leaves menu_ untouched.
    TISOBootWizardForm wizard(this, main_, QUARN_BOOT_ITEM{}, true);
    if (wizard.exec() != QDialog::Accepted) return;
    menu_.AddItem(wizard.Item());
    // The new row is appended and filled from the last entry of menu_.items, then selected.
    BootListView->addTopLevelItem(new QTreeWidgetItem(BootListView));
    FillRow(int(menu_.items.size()) - 1);
    SelectRow(int(menu_.items.size()) - 1);
    SetModified(true);
}

void TISOMultiBootForm::ModifyBtnClick() {
    const int row = SelectedRow();
    if (row < 0) return;
    QUARN_BOOT_ITEM& item = *menu_.items[size_t(row)];
    // The wizard works on its own copy, so Cancel leaves the item as it was.
    TISOBootWizardForm wizard(this, main_, item, false);
    if (wizard.exec() != QDialog::Accepted) return;
    item = wizard.Item();  // the same item: it stays the default when it was
    FillRow(row);
    SetModified(true);
}

void TISOMultiBootForm::DeleteBtnClick() {
    const int row = SelectedRow();
    if (row < 0) return;
    // The default pointer is cleared before erase destroys the item it points to. The menu then
    // has no default.
    if (menu_.items[size_t(row)].get() == menu_.defaultItem) menu_.defaultItem = nullptr;
    menu_.items.erase(menu_.items.begin() + row);
    // Removing the row at the same index keeps the rows aligned with menu_.items.
    delete BootListView->takeTopLevelItem(row);
    // The list is shown again without a selection.
    BootListView->clearSelection();
    BootListView->setCurrentItem(nullptr, 0, QItemSelectionModel::NoUpdate);
    SelectionChanged();
    SetModified(true);
}

// Exchanges two items and their rows and keeps the selection on the moved item: Move Up on row 2
// calls Swap(2, 1) and selects row 1. Swapping the pointers keeps defaultItem on the same item.
void TISOMultiBootForm::Swap(int row, int other) {
    if (row < 0 || other < 0 || size_t(row) >= menu_.items.size() || size_t(other) >= menu_.items.size()) return;
    std::swap(menu_.items[size_t(row)], menu_.items[size_t(other)]);
    FillRow(row);
    FillRow(other);
    SelectRow(other);
    SetModified(true);
}

void TISOMultiBootForm::MoveUpBtnClick() {
    const int row = SelectedRow();
    if (row > 0) Swap(row, row - 1);
}

void TISOMultiBootForm::MoveDownBtnClick() {
    const int row = SelectedRow();
    // The last row can't move down.
    if (row >= 0 && size_t(row) + 1 < menu_.items.size()) Swap(row, row + 1);
}

void TISOMultiBootForm::DefaultBtnClick() {
    const int row = SelectedRow();
    if (row < 0) return;
    menu_.defaultItem = menu_.items[size_t(row)].get();
    // Every row is refilled so that the old default loses its mark.
    for (int r = 0; r < BootListView->topLevelItemCount(); ++r) FillRow(r);
    SetModified(true);
}

// ---- files ---------------------------------------------------------------------------------

void TISOMultiBootForm::NewBtnClick() {
    // modified_ is set directly because FillControls updates the caption anyway.
    currentPath_.clear();
    menu_.NewMenu();
    modified_ = false;
    FillControls();
}

bool TISOMultiBootForm::OpenFile(const QString& path) {
    // Loaded into a menu of its own first: a file that does not load leaves the editor as it was.
    QuarnMultiBootImage loaded;
    const Status status = loaded.LoadMbi(LocalPath(path));
    if (status != kOk) {
        Refuse(UiStatusText(status));
        return false;
    }
    // menu_ itself is loaded only after the test load has succeeded.
    menu_.LoadMbi(LocalPath(path));
    currentPath_ = path;
    modified_ = false;
    FillControls();
    return true;
}

void TISOMultiBootForm::OpenBtnClick() {
    const QString path = AskFile(this, findChild<DialogTexts*>(QStringLiteral("BootOpenDialog")), false);
    if (!path.isEmpty()) OpenFile(path);
}

bool TISOMultiBootForm::SaveCurrent() {
    // The items' images may live in the current file itself: the menu is written to a file of
    // the same name in the work folder, which then replaces the current file, which is loaded
    // again so that the items refer to the images of the file as saved.
    TakeControls();
    // The temporary file takes the current file's name in the work folder: /cd/menu.mbi becomes
    // menu.mbi there.
    const QString temporary = main_->WorkDirectory() + u'/' + QFileInfo(currentPath_).fileName();
    Status status = menu_.SaveMbi(LocalPath(temporary));
    if (status == kOk) {
        std::string bytes;
        FileReplace out(LocalPath(currentPath_));
        // A failure to read the temporary file, open the replacement, write every byte or commit
        // is reported as kMbiCannotCreate. The temporary file is removed in every case once
        // SaveMbi has succeeded.
        if (!ReadWholeFile(LocalPath(temporary), bytes) || !out.Open() ||
            out.file().Write(bytes.data(), int64_t(bytes.size())) != int64_t(bytes.size()) || !out.Commit())
            status = kMbiCannotCreate;
        QFile::remove(temporary);
    }
    // Reloading refreshes the items' references to the images in the file as now saved.
    if (status == kOk) status = menu_.LoadMbi(LocalPath(currentPath_));
    if (status != kOk) {
        Refuse(UiStatusText(status));
        return false;
    }
    modified_ = false;
    FillControls();
    return true;
}

void TISOMultiBootForm::SaveBtnClick() {
    if (currentPath_.isEmpty()) {
        SaveAsBtnClick();
        return;
    }
    SaveCurrent();
}

bool TISOMultiBootForm::SaveAsFile(const QString& path) {
    // A save under the current name takes SaveCurrent's replace path, since the items may read
    // images from that very file. The names are compared without letter case, so Menu.MBI matches
    // menu.mbi.
    if (!currentPath_.isEmpty() && path.compare(currentPath_, Qt::CaseInsensitive) == 0) return SaveCurrent();
    TakeControls();
    Status status = menu_.SaveMbi(LocalPath(path));
    // Reloaded from the new file, as SaveCurrent does, so that the items refer to it.
    if (status == kOk) status = menu_.LoadMbi(LocalPath(path));
    if (status != kOk) {
        Refuse(UiStatusText(status));
        return false;
    }
    currentPath_ = path;
    modified_ = false;
    FillControls();
    return true;
}

void TISOMultiBootForm::SaveAsBtnClick() {
    const QString path = AskFile(this, findChild<DialogTexts*>(QStringLiteral("BootSaveDialog")), true);
    if (!path.isEmpty()) SaveAsFile(path);
}

// ---- preview and apply ---------------------------------------------------------------------

void TISOMultiBootForm::PrevBtnClick() {
    // Takes the control texts first so the preview matches what the dialog shows. This doesn't
    // mark the menu as modified.
    TakeControls();
    TISOPreviewForm preview(this);
    preview.PrevMemo->setPlainText(QString::fromStdString(menu_.BuildPreview()));
    preview.exec();
}

void TISOMultiBootForm::ApplyBtnClick() {
    TakeControls();
    main_->ApplyMultiBootMenu(menu_);
    // An item whose image was a file of the image that the apply replaced (an earlier apply's
    // "mboot\<n>.bin") now takes the copy that replaced it, never the removed node.
    QuarnISONodeTree* root = main_->Image()->root.get();
    for (size_t n = 0; n < menu_.items.size(); ++n) {
        QUARN_BOOT_ITEM& item = *menu_.items[n];
        // Only image items whose node is no longer anywhere in the image tree are looked up again.
        if (item.kind != kBootItemImage || item.imageNode == nullptr || InTree(root, item.imageNode)) continue;
        QuarnISONodeTree* folder = root;
        // The copy is searched for in the root's "mboot" entry when that is a folder, and in the
        // root otherwise, under the item's index: item 2 takes "2.bin". If no such file exists,
        // imageNode becomes null.
        if (QuarnISONodeObject* mboot = root->FindChild("mboot"); mboot != nullptr && mboot->IsFolder())
            folder = static_cast<QuarnISONodeTree*>(mboot);
        item.imageNode = folder->FindChild(std::to_string(n) + ".bin");
    }
}

// Searches depth-first, with an explicit stack of folders, for a node by identity. A null root
// gives false.
bool TISOMultiBootForm::InTree(const QuarnISONodeTree* root, const QuarnISONodeObject* node) {
    std::vector<const QuarnISONodeTree*> folders;
    if (root != nullptr) folders.push_back(root);
    while (!folders.empty()) {
        const QuarnISONodeTree* folder = folders.back();
        folders.pop_back();
        for (const auto& child : folder->children) {
            if (child.get() == node) return true;
            if (child->IsFolder()) folders.push_back(static_cast<const QuarnISONodeTree*>(child.get()));
        }
    }
    return false;
}

}  // namespace quarn
