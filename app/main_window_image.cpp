// Installing, opening and saving images; the recent-image list; the Language menu.
#include "app/jobs/background_disposal.h"
#include "app/main_window.h"
#include "app/item_view.h"
#include "app/models/iso_list_model.h"
#include "app/models/iso_tree_model.h"
#include "app/save_dialog.h"
#include "app/settings.h"
#include "app/ui_text.h"

#include <QAction>
#include <QActionGroup>
#include <QFile>
#include <QFileDialog>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QStackedWidget>

namespace quarn {

namespace {
constexpr int kReopenMax = 10;

std::string LocalPath(const QString& path) { return QFile::encodeName(path).toStdString(); }
QString FromLocalPath(const std::string& path) { return QFile::decodeName(QByteArray::fromStdString(path)); }
}  // namespace

bool TISOMakerForm::HandleCommandLine(const QStringList& args) {
    if (args.isEmpty()) return true;
    const QString first = args.first();
    if (first.compare(QLatin1String("/cdburner"), Qt::CaseInsensitive) == 0 ||
        first.compare(QLatin1String("--cdburner"), Qt::CaseInsensitive) == 0) {
        // The burn dialog is a window of its own that this build does not have yet.
        ShowErrorText(QStringLiteral("Burning CDs is not available in this version of QuarnISO."));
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
        // A floppy disk image is shown on the floppy page, which this build does not have yet: it
        // is reported as not openable like any other file that is not a CD image.
        ShowError(status);
        return false;
    }
    SetImageControl(std::move(control));
    return true;
}

QMessageBox::StandardButton TISOMakerForm::QuerySaveImage() {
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
    for (int row = 0; kLanguageTable[row].resourceId != 0; ++row) {
        const QString name = QString::fromUtf8(kLanguageTable[row].name);
        QAction* item = LanguageMenu->addAction(name);
        item->setStatusTip(name);
        item->setCheckable(true);
        item->setChecked(row == 0);
        item->setProperty("quarnChosen", row == 0);
        // A language whose text the program does not hold cannot be chosen.
        item->setEnabled(HasLanguageResource(kLanguageTable[row].resourceId));
        languageGroup_->addAction(item);
        languageItems_.emplace_back(row, item);
        connect(item, &QAction::triggered, this, [this, item] { LanguageItemClick(item); });
    }
    LanguageMenu->addSeparator();
    QAction* translate = LanguageMenu->addAction(UiText(80, "Help us translate QuarnISO"));
    translate->setObjectName(QStringLiteral("TranslateItem"));
    translate->setStatusTip(UiText(81, "Translate QuarnISO into your native language or update exist native language."));
    translate->setVisible(!ReadWebAddress(QStringLiteral("Translate")).isEmpty());
    connect(translate, &QAction::triggered, this, [this] { OpenWebAddress(QStringLiteral("Translate")); });
}

namespace {

// Loads row `row` of the language table; shows the fixed failure box when the text is bad.
bool LoadLanguageRow(QWidget* window, int row) {
    if (!LoadLanguageResource(kLanguageTable[row].resourceId)) {
        QMessageBox::critical(window, QStringLiteral("ERROR"), QStringLiteral("Failed to change language!"));
        return false;
    }
    ApplyToForm(window);
    return true;
}

}  // namespace

bool TISOMakerForm::LoadLanguageByName(const QString& name) {
    for (const auto& [row, item] : languageItems_) {
        if (name.compare(QString::fromUtf8(kLanguageTable[row].name), Qt::CaseInsensitive) != 0) continue;
        if (!HasLanguageResource(kLanguageTable[row].resourceId)) return false;
        if (!LoadLanguageRow(this, row)) return false;
        for (const auto& entry : languageItems_) entry.second->setProperty("quarnChosen", entry.second == item);
        item->setChecked(true);
        return true;
    }
    return false;
}

void TISOMakerForm::LanguageItemClick(QAction* item) {
    QAction* previous = nullptr;
    for (const auto& [row, other] : languageItems_)
        if (other->property("quarnChosen").toBool()) previous = other;
    for (const auto& [row, candidate] : languageItems_) {
        if (candidate != item) continue;
        if (LoadLanguageRow(this, row)) {
            item->setChecked(true);
            WriteLanguageSetting(item->statusTip());
            if (previous != nullptr) previous->setProperty("quarnChosen", false);
            item->setProperty("quarnChosen", true);
        } else if (previous != nullptr) {
            previous->setChecked(true);  // the check mark does not move
        }
        return;
    }
}

}  // namespace quarn
