// The main window's side of the search windows: opening them, the list of open windows
// (SearchWindowList), telling them about removed entries, closing them before the image is
// replaced, and what their result commands ask of the main window.
#include "app/main_window.h"
#include "app/item_view.h"
#include "app/models/iso_list_model.h"
#include "app/models/iso_tree_model.h"
#include "app/search_form.h"

#include <QApplication>
#include <QEventLoop>
#include <QLabel>
#include <QPointer>
#include <QTreeView>

#include <algorithm>

namespace quarn {

TISOMakerSearch* TISOMakerForm::OpenSearchWindow(QuarnISONodeTree* start) {
    if (start == nullptr || saving_) return nullptr;
    // Shown without an owner and without modality; it frees itself when closed.
    auto* window = new TISOMakerSearch(this, start);
    searchWindows_.push_back(window);
    window->show();
    return window;
}

void TISOMakerForm::Search1Click() {
    QuarnISONodeTree* folder = treeModel_->Folder(ISOTreeView->currentIndex());
    OpenSearchWindow(folder != nullptr ? folder : currentDir_);
}

void TISOMakerForm::Search2Click() {
    // The selected folder of the list, else the folder shown.
    QuarnISONodeTree* start = currentDir_;
    const std::vector<QuarnISONodeObject*> selected = SelectedListNodes();
    if (selected.size() == 1 && selected.front()->IsFolder()) start = static_cast<QuarnISONodeTree*>(selected.front());
    OpenSearchWindow(start);
}

void TISOMakerForm::ForgetSearchWindow(TISOMakerSearch* window) {
    searchWindows_.erase(std::remove(searchWindows_.begin(), searchWindows_.end(), window), searchWindows_.end());
}

void TISOMakerForm::DropFromSearchWindows(const QuarnISONodeObject* node) {
    for (TISOMakerSearch* window : std::vector<TISOMakerSearch*>(searchWindows_)) window->DropFromResults(node);
}

void TISOMakerForm::StopSearches() {
    for (TISOMakerSearch* window : std::vector<TISOMakerSearch*>(searchWindows_)) {
        QPointer<TISOMakerSearch> alive(window);
        if (!window->IsRunning()) continue;
        // The window's end handler runs from the event loop, which keeps going meanwhile.
        QEventLoop loop;
        connect(window, &TISOMakerSearch::SearchFinished, &loop, &QEventLoop::quit);
        connect(window, &QObject::destroyed, &loop, &QEventLoop::quit);
        window->StopBtnClick();
        if (alive && alive->IsRunning()) loop.exec();
    }
}

void TISOMakerForm::CloseSearchWindows() {
    StopSearches();
    for (TISOMakerSearch* window : std::vector<TISOMakerSearch*>(searchWindows_)) {
        window->close();
        ForgetSearchWindow(window);  // also when it was never shown
    }
}

void TISOMakerForm::ShowFolderFromSearch(QuarnISONodeTree* folder) {
    if (folder == nullptr || saving_) return;
    SelectTreeFolder(folder);
    if (currentDir_ != folder) ShowDirectory(folder);
    show();
    raise();
    activateWindow();
}

void TISOMakerForm::SearchResultRenamed(QuarnISONodeObject* node) {
    if (node->IsFolder()) treeModel_->SetCaption(static_cast<QuarnISONodeTree*>(node), QString::fromStdString(node->name));
    if (node->Parent() == currentDir_) listModel_->Recount();
    UpdateCapacityDisplay();
}

void TISOMakerForm::SearchResultsDeleted() {
    ISOListView->clearSelection();
    listModel_->Recount();
    statusDirectory_->setText(DirectorySummary());
    ISOListViewChange();
    UpdateCapacityDisplay();
}

}  // namespace quarn
