// Installing, opening and saving images; the recent-image list; the Language menu.
#include "app/jobs/background_disposal.h"
#include "app/main_window.h"
#include "app/item_view.h"
#include "app/floppy_page.h"
#include "app/models/iso_list_model.h"
#include "app/models/iso_tree_model.h"
#include "app/save_dialog.h"
#include "app/settings.h"
#include "app/ui_text.h"

#include <QAction>
#include <QActionGroup>
#include <QDesktopServices>
#include <QFile>
#include <QFileDialog>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QStackedWidget>
#include <QUrl>

namespace quarn {

namespace {
constexpr int kReopenMax = 10;

std::string LocalPath(const QString& path) { return QFile::encodeName(path).toStdString(); }
QString FromLocalPath(const std::string& path) { return QFile::decodeName(QByteArray::fromStdString(path)); }
}  // namespace

bool TISOMakerForm::HandleCommandLine(const QStringList& args) {
    if (args.isEmpty()) return true;
    if (IsCdBurnerSwitch(args)) {
        // Only the burn dialog; the program ends when it closes.
        BurnCDwithISO1Click();
        return false;
    }
    // The rest of the command line is the path, blanks kept (an unquoted path with spaces arrives
    // as several arguments).
    const QString path = args.join(u' ');
    Status status = kOk;
    std::unique_ptr<QuarnISOControl> control = TryOpen(path, status);
    if (control == nullptr) {
        ShowError(status);
        return true;
    }
    AddReopenEntry(path);
    SetImageControl(std::move(control));
    return true;
}

std::unique_ptr<QuarnISOControl> TISOMakerForm::TryOpen(const QString& path, Status& status) {
    // The container the extension names, then the generic one.
    auto control = std::make_unique<QuarnISOControl>();
    status = control->OpenImage(LocalPath(path));
    if (status == kOk) return control;
    DisposeInBackground(std::move(control));
    control = std::make_unique<QuarnISOControl>();
    status = control->OpenImage(LocalPath(path), true);
    if (status == kOk) return control;
    DisposeInBackground(std::move(control));
    return nullptr;
}

void TISOMakerForm::SetImageControl(std::unique_ptr<QuarnISOControl> control) {
    PageControl->setCurrentWidget(ISOPage);
    CloseSearchWindows();
    // Nothing of the views may point into the old tree once it is handed away.
    listModel_->SetDirectory(nullptr);
    treeModel_->Clear();
    currentDir_ = nullptr;
    std::unique_ptr<QuarnISOControl> old = std::move(image_);
    image_ = std::move(control);
    ++imageSerial_;
    DisposeInBackground(std::move(old));
    if (image_->imagePath.empty())
        SetCaption(UiText(1, "Quarn ISO Maker - New image file"));
    else
        SetCaption(QStringLiteral("Quarn ISO Maker - %1").arg(FromLocalPath(image_->imagePath)));
    SetBootIndicator(image_->HasBootImage());
    RebuildImageTree();
    UpdateCapacityDisplay();
}

bool TISOMakerForm::OpenImageFile(const QString& path) {
    Status status = kOk;
    std::unique_ptr<QuarnISOControl> control = TryOpen(path, status);
    if (control == nullptr) {
        // Not a CD image: perhaps a floppy disk image, shown on the floppy page beside a fresh
        // empty CD image.
        Status diskStatus = kOk;
        std::unique_ptr<QuarnFATControl> disk = TDiskImagePage::OpenDiskImage(path, &diskStatus);
        if (disk == nullptr) {
            ShowError(TDiskImagePage::OpenFailureStatus(status, diskStatus));
            return false;
        }
        auto fresh = std::make_unique<QuarnISOControl>();
        fresh->NewImage();
        SetImageControl(std::move(fresh));
        DIPageGroup->SetDiskImageControl(std::move(disk));
        return true;
    }
    SetImageControl(std::move(control));
    return true;
}

QMessageBox::StandardButton TISOMakerForm::QuerySaveImage() {
    // On the floppy page the image that would be replaced is the disk image.
    if (FloppyPageActive()) return DIPageGroup->QuerySaveDiskImage();
    if (image_->modified == 0) return QMessageBox::Yes;
    const QString text = image_->imagePath.empty()
                             ? UiText(22, "Do you want to save new image file?")
                             : UiText(21, "Do you want to save %s?")
                                   .replace(QStringLiteral("%s"), FromLocalPath(image_->imagePath));
    const auto answer = QMessageBox::question(this, UiText(23, "Query"), text,
                                              QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel,
                                              QMessageBox::Yes);
    if (answer == QMessageBox::Yes) {
        QString target;
        if (image_->IsNewImage()) {
            target = AskSavePath();
            if (target.isEmpty()) return QMessageBox::Cancel;
        }
        RunSave(target);
    }
    return answer == QMessageBox::Yes || answer == QMessageBox::No ? answer : QMessageBox::Cancel;
}

QString TISOMakerForm::AskSavePath() {
    if (ISOSaveDialog->exec() != QDialog::Accepted) return {};
    return ISOSaveDialog->selectedFiles().value(0);
}

Status TISOMakerForm::RunSave(const QString& target) {
    // The window keeps its hands off the image while the save runs on its worker; so do the
    // searches (a save rewrites the image file they read).
    StopSearches();
    saving_ = true;
    listModel_->SetEngineBusy(true);
    const Status status = TISOSaveForm::Run(this, target, image_.get());
    listModel_->SetEngineBusy(false);
    saving_ = false;
    // The save put the folder's entries in name order: the list shows its own order again.
    listModel_->Sort(listModel_->SortColumn(), listModel_->SortOrder());
    UpdateCapacityDisplay();
    return status;
}

void TISOMakerForm::AfterSave(Status status, const QString& path, bool addToReopen) {
    if (status != kOk) {
        ShowError(status);
        return;
    }
    WarnDiskBoot(*image_);
    // The saved file is opened anew; if that fails the old image stays, without a message.
    Status openStatus = kOk;
    std::unique_ptr<QuarnISOControl> control = TryOpen(path, openStatus);
    if (control == nullptr) return;
    if (addToReopen) AddReopenEntry(path);
    SetImageControl(std::move(control));
}

void TISOMakerForm::New2Click() {
    if (QuerySaveImage() == QMessageBox::Cancel) return;
    auto control = std::make_unique<QuarnISOControl>();
    const Status s = control->NewImage();
    if (s != kOk) {
        ShowError(s);
        return;
    }
    SetImageControl(std::move(control));
}

void TISOMakerForm::Open1Click() {
    if (ISOOpenDialog->exec() != QDialog::Accepted) return;
    const QString path = ISOOpenDialog->selectedFiles().value(0);
    if (path.isEmpty()) return;
    if (QuerySaveImage() == QMessageBox::Cancel) return;
    if (OpenImageFile(path)) AddReopenEntry(path);
    UpdateCapacityDisplay();
}

void TISOMakerForm::Save1Click() {
    if (FloppyPageActive()) {
        DIPageGroup->SaveDiskImage();
        return;
    }
    if (image_->modified == 0) return;
    QString target;
    if (image_->IsNewImage()) {
        target = AskSavePath();
        if (target.isEmpty()) return;
    }
    const QString path = target.isEmpty() ? FromLocalPath(image_->imagePath) : target;
    AfterSave(RunSave(target), path, false);
}

void TISOMakerForm::SaveAs1Click() {
    if (FloppyPageActive()) {
        DIPageGroup->SaveDiskImageAs();
        return;
    }
    const QString target = AskSavePath();
    if (target.isEmpty()) return;
    AfterSave(RunSave(target), target, true);
}

// ---- recent images ----------------------------------------------------------------------------

void TISOMakerForm::AddReopenEntry(const QString& path) {
    if (reopenList_.size() >= kReopenMax) reopenList_.removeFirst();
    reopenList_.append(path);
    BuildReopenMenu();
}

void TISOMakerForm::LoadReopenList() {
    reopenList_ = ReadReopenList();
    BuildReopenMenu();
}

void TISOMakerForm::SaveReopenList() { WriteReopenList(reopenList_); }

void TISOMakerForm::BuildReopenMenu() {
    Reopen1->clear();
    // The newest path on top.
    for (auto it = reopenList_.crbegin(); it != reopenList_.crend(); ++it) {
        QString caption = *it;
        caption.replace(u'&', QStringLiteral("&&"));
        QAction* item = Reopen1->addAction(caption);
        item->setStatusTip(*it);
        item->setData(*it);
        connect(item, &QAction::triggered, this, [this, item] { ReopenItemClick(item); });
    }
    Reopen1->setEnabled(!reopenList_.isEmpty());
}

void TISOMakerForm::ReopenItemClick(QAction* item) {
    if (item == nullptr) return;
    if (QuerySaveImage() == QMessageBox::Cancel) return;
    OpenImageFile(item->data().toString());
}

// ---- language -----------------------------------------------------------------------------------

void TISOMakerForm::BuildLanguageMenu() {
    QMenu* view = menuBar()->findChild<QMenu*>(QStringLiteral("View1"));
    LanguageMenu = new QMenu(QStringLiteral("Language"), view);
    LanguageMenu->setObjectName(QStringLiteral("LanguageMenu"));
    QAction* first = view->actions().value(0);
    view->insertMenu(first, LanguageMenu);
    view->insertSeparator(first);
    languageGroup_ = new QActionGroup(this);
    languageGroup_->setExclusive(true);
    languageItems_.clear();
    // Every row of the table, in table order (a row whose text the program does not hold stays
    // disabled), then the translators' extra languages from their data folder.
    const std::vector<LanguageChoice> available = AvailableLanguages();
    std::vector<LanguageChoice> rows;
    for (int row = 0; kLanguageTable[row].resourceId != 0; ++row) {
        LanguageChoice choice{QString::fromUtf8(kLanguageTable[row].name), kLanguageTable[row].resourceId, QString()};
        for (const LanguageChoice& held : available)
            if (held.resourceId == choice.resourceId) choice = held;
        rows.push_back(choice);
    }
    for (const LanguageChoice& extra : available)
        if (extra.resourceId == 0) rows.push_back(extra);
    for (const LanguageChoice& choice : rows) {
        QString caption = choice.name;
        caption.replace(u'&', QStringLiteral("&&"));  // a file name is shown as it is
        QAction* item = LanguageMenu->addAction(caption);
        item->setStatusTip(choice.name);
        item->setCheckable(true);
        const bool english = choice.resourceId == kLanguageTable[0].resourceId;
        item->setChecked(english);
        item->setProperty("quarnChosen", english);
        item->setEnabled(choice.resourceId == 0 || HasLanguageResource(choice.resourceId));
        languageGroup_->addAction(item);
        languageItems_.emplace_back(choice, item);
        connect(item, &QAction::triggered, this, [this, item] { LanguageItemClick(item); });
    }
    LanguageMenu->addSeparator();
    QAction* translate = LanguageMenu->addAction(UiText(80, "Help us translate QuarnISO"));
    translate->setObjectName(QStringLiteral("TranslateItem"));
    translate->setStatusTip(UiText(81, "Translate QuarnISO into your native language or update exist native language."));
    // The translators' guide shipped with the program; the project's page when it is missing.
    const QString guide = TranslationGuidePath();
    translate->setVisible(!guide.isEmpty() || !ReadWebAddress(QStringLiteral("Translate")).isEmpty());
    connect(translate, &QAction::triggered, this, [this, guide] {
        if (!guide.isEmpty()) QDesktopServices::openUrl(QUrl::fromLocalFile(guide));
        else OpenWebAddress(QStringLiteral("Translate"));
    });
}

// Loads and applies the language of `item`. A text that cannot be used says so in the fixed
// English box; the program then falls back to the compiled-in English text, applied to the
// window, with its row checked (the stored choice is left alone).
bool TISOMakerForm::ChooseLanguage(QAction* item) {
    const LanguageChoice* chosen = nullptr;
    for (const auto& [choice, candidate] : languageItems_)
        if (candidate == item) chosen = &choice;
    if (chosen == nullptr) return false;
    const bool loaded = LoadLanguage(*chosen);
    if (!loaded) {
        QMessageBox::critical(this, QStringLiteral("ERROR"), QStringLiteral("Failed to change language!"));
        const int english = kLanguageTable[0].resourceId;
        LoadLanguage({QString::fromUtf8(kLanguageTable[0].name), english, QString()});
        for (const auto& [choice, candidate] : languageItems_)
            if (choice.resourceId == english) item = candidate;
    }
    ApplyToForm(this);
    ISOListView->viewport()->update();  // a folder's Type is a text of the language
    for (const auto& entry : languageItems_) entry.second->setProperty("quarnChosen", entry.second == item);
    item->setChecked(true);
    return loaded;
}

bool TISOMakerForm::LoadLanguageByName(const QString& name) {
    for (const auto& [choice, item] : languageItems_) {
        if (name.compare(choice.name, Qt::CaseInsensitive) != 0) continue;
        if (!item->isEnabled()) return false;
        return ChooseLanguage(item);
    }
    return false;
}

void TISOMakerForm::LanguageItemClick(QAction* item) {
    if (ChooseLanguage(item)) WriteLanguageSetting(item->statusTip());
}

}  // namespace quarn
