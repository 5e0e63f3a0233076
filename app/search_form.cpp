/*
 * Implements the search window: a top panel of criteria (name pattern, text, date bounds,
 * sub-folders) above a results list that appears once a search starts. Start takes a snapshot of
 * the image's entries and runs RunSearchWalk over it on a JobThread. The worker pushes matching
 * indices into a mutex-guarded Handover and signals only when the batch was empty. The window
 * thread then drains each batch into the SearchResultModel. While a search runs, the controls that
 * would change it are disabled and closing is refused. The pop-up menu opens, views, extracts,
 * renames and deletes results through the main window.
 */
#include "app/search_form.h"
#include "app/app_icons.h"

#include "app/dir_select_form.h"
#include "app/extract_form.h"
#include "app/item_view.h"
#include "app/main_window.h"
#include "app/models/iso_list_model.h"
#include "app/models/iso_tree_model.h"
#include "app/ui_text.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QDateTimeEdit>
#include <QDesktopServices>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QStatusBar>
#include <QTabWidget>
#include <QTimer>
#include <QTreeView>
#include <QUrl>
#include <QVBoxLayout>

#include <algorithm>

namespace quarn {

// Optional hooks. When set, the walk calls SearchWalkHook with each folder path it enters, on the
// worker thread. Browse also asks SearchBrowseHook for the new start folder instead of showing the
// folder chooser.
std::function<void(const std::string& path)> SearchWalkHook;
std::function<QuarnISONodeTree*(QuarnISONodeTree* current)> SearchBrowseHook;

namespace {

// Shows the wait cursor for its lifetime. The destructor restores it even when the scope is left
// early.
class WaitCursor {
public:
    WaitCursor() { QApplication::setOverrideCursor(Qt::WaitCursor); }
    ~WaitCursor() { QApplication::restoreOverrideCursor(); }
};

// Design sizes of the window (for an 8-point font; larger fonts scale them).
constexpr int kCollapsedHeight = 275;
// Height added to the collapsed height when results are shown. kMinExpandedHeight is the least
// height the window may have then.
constexpr int kExpandBy = 240;
constexpr int kMinExpandedHeight = 365;
constexpr int kMinWidth = 400;

// Converts the picker's shown date and time to seconds through CivilSeconds, field by field.
int64_t PickerSeconds(const QDateTimeEdit* picker) {
    const QDateTime v = picker->dateTime();
    const QDate d = v.date();
    const QTime t = v.time();
    return CivilSeconds(d.year(), d.month(), d.day(), t.hour(), t.minute(), t.second());
}

}  // namespace

TISOMakerSearch::TISOMakerSearch(TISOMakerForm* main, QuarnISONodeTree* start) : main_(main), start_(start) {
    setObjectName(QStringLiteral("ISOMakerSearch"));
    setWindowTitle(QStringLiteral("Search ..."));
    // The window deletes itself when closed. The destructor then stops any worker still running
    // and removes the window from the main window's list.
    setAttribute(Qt::WA_DeleteOnClose);
    auto* central = new QWidget(this);
    auto* layout = new QVBoxLayout(central);

    // ---- top panel ----
    auto* top = new QWidget(central);
    top->setObjectName(QStringLiteral("TopPanel"));
    auto* grid = new QGridLayout(top);
    grid->setContentsMargins(0, 0, 0, 0);
    ISOSearchPath = new QLineEdit(top);
    ISOSearchPath->setObjectName(QStringLiteral("ISOSearchPath"));
    // Read-only: the start folder changes only through Browse, or when the folder itself is
    // removed from the image.
    ISOSearchPath->setReadOnly(true);
    BrowserBitBtn = new QPushButton(QStringLiteral("Browser ..."), top);
    BrowserBitBtn->setObjectName(QStringLiteral("BrowserBitBtn"));
    auto* pathRow = new QHBoxLayout;
    pathRow->addWidget(ISOSearchPath, 1);
    pathRow->addWidget(BrowserBitBtn);
    grid->addLayout(pathRow, 0, 0);

    PageControl1 = new QTabWidget(top);
    PageControl1->setObjectName(QStringLiteral("PageControl1"));
    auto* page = new QWidget(PageControl1);
    page->setObjectName(QStringLiteral("TabSheet1"));
    PageControl1->addTab(page, QStringLiteral("Name"));
    auto* form = new QGridLayout(page);
    auto* nameLabel = new QLabel(QStringLiteral("&Name:"), page);
    nameLabel->setObjectName(QStringLiteral("Label1"));
    NameEdit = new QLineEdit(page);
    NameEdit->setObjectName(QStringLiteral("NameEdit"));
    nameLabel->setBuddy(NameEdit);
    auto* textLabel = new QLabel(QStringLiteral("Text to find:"), page);
    textLabel->setObjectName(QStringLiteral("Label2"));
    TextEdit = new QLineEdit(page);
    TextEdit->setObjectName(QStringLiteral("TextEdit"));
    textLabel->setBuddy(TextEdit);
    form->addWidget(nameLabel, 0, 0);
    form->addWidget(NameEdit, 0, 1, 1, 3);
    form->addWidget(textLabel, 1, 0);
    form->addWidget(TextEdit, 1, 1, 1, 3);
    // Builds a check box with its date-time picker. The picker starts at the current time,
    // disabled, and follows the box's checked state, so a date counts only when its box is ticked
    // (see StartBtnClick).
    auto picker = [&](QCheckBox*& box, const char* boxName, const char* caption, QDateTimeEdit*& edit, const char* editName) {
        box = new QCheckBox(QString::fromUtf8(caption), page);
        box->setObjectName(QString::fromLatin1(boxName));
        edit = new QDateTimeEdit(QDateTime::currentDateTime(), page);
        edit->setObjectName(QString::fromLatin1(editName));
        edit->setDisplayFormat(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
        edit->setCalendarPopup(true);
        edit->setEnabled(false);
        connect(box, &QCheckBox::toggled, edit, &QWidget::setEnabled);
    };
    picker(AfterCheckBox, "AfterCheckBox", "Date after", AfterDate, "AfterDate");
    picker(BeforeCheckBox, "BeforeCheckBox", "before", BeforeDate, "BeforeDate");
    form->addWidget(AfterCheckBox, 2, 0);
    form->addWidget(AfterDate, 2, 1);
    form->addWidget(BeforeCheckBox, 2, 2);
    form->addWidget(BeforeDate, 2, 3);
    form->setColumnStretch(1, 1);
    form->setColumnStretch(3, 1);
    form->setRowStretch(3, 1);  // spare height below the fields
    grid->addWidget(PageControl1, 1, 0);
    SubFoldCheckBox = new QCheckBox(QStringLiteral("Include sub folder"), top);
    SubFoldCheckBox->setObjectName(QStringLiteral("SubFoldCheckBox"));
    SubFoldCheckBox->setChecked(true);
    grid->addWidget(SubFoldCheckBox, 2, 0);

    auto* buttons = new QVBoxLayout;
    StartBtn = new QPushButton(QStringLiteral("Start"), top);
    StartBtn->setObjectName(QStringLiteral("StartBtn"));
    StartBtn->setDefault(true);
    StopBtn = new QPushButton(QStringLiteral("Stop"), top);
    StopBtn->setObjectName(QStringLiteral("StopBtn"));
    StopBtn->setEnabled(false);
    ResetBtn = new QPushButton(QStringLiteral("Reset"), top);
    ResetBtn->setObjectName(QStringLiteral("ResetBtn"));
    // The busy indicator in place of the system's find-folder animation.
    FindAnimate = new QProgressBar(top);
    FindAnimate->setObjectName(QStringLiteral("FindAnimate"));
    FindAnimate->setTextVisible(false);
    // A range of 0 to 1 at value 0 shows a still, empty bar. StartBtnClick sets 0 to 0 to animate
    // it, and OnFinished puts this back.
    FindAnimate->setRange(0, 1);
    FindAnimate->setValue(0);
    FindAnimate->setMaximumHeight(fontMetrics().height());
    buttons->addWidget(StartBtn);
    buttons->addWidget(StopBtn);
    buttons->addWidget(ResetBtn);
    buttons->addStretch(1);
    buttons->addWidget(FindAnimate);
    grid->addLayout(buttons, 0, 1, 3, 1);
    grid->setColumnStretch(0, 1);
    layout->addWidget(top);

    // ---- results ----
    ResultPanel = new QWidget(central);
    ResultPanel->setObjectName(QStringLiteral("ResultPanel"));
    auto* resultLayout = new QVBoxLayout(ResultPanel);
    resultLayout->setContentsMargins(0, 0, 0, 0);
    results_ = new SearchResultModel(this);
    // In-place edits of a name go through RenameEdited. A false result from it leaves the old name
    // in place.
    results_->renameHandler = [this](QuarnISONodeObject* n, const QString& t) { return RenameEdited(n, t); };
    auto* resultView = new ISOItemView(ResultPanel);
    ISOSearchListView = resultView;
    // Selected results are dragged out as entries of the image list are.
    resultView->setDragEnabled(true);  // a press on a selected row keeps the selection for a drag
    resultView->setDragDropMode(QAbstractItemView::NoDragDrop);
    // Hands a drag to the main window, except while DeleteResults is removing rows.
    resultView->startDragHandler = [this](const QModelIndex&, const QPoint&) {
        if (main_ && !deleting_) main_->StartSearchDrag(this);
    };
    ISOSearchListView->setObjectName(QStringLiteral("ISOSearchListView"));
    ISOSearchListView->setModel(results_);
    ISOSearchListView->setRootIsDecorated(false);
    ISOSearchListView->setItemsExpandable(false);
    ISOSearchListView->setUniformRowHeights(true);
    ISOSearchListView->setAllColumnsShowFocus(true);
    ISOSearchListView->setSelectionMode(QAbstractItemView::ExtendedSelection);
    ISOSearchListView->setEditTriggers(QAbstractItemView::NoEditTriggers);
    ISOSearchListView->setContextMenuPolicy(Qt::CustomContextMenu);
    QHeaderView* header = ISOSearchListView->header();
    header->setSectionsClickable(true);
    header->setSortIndicatorShown(true);
    // Column -1 shows no sort indicator. sortColumn_ also starts at -1, so the first click on any
    // column sorts ascending.
    header->setSortIndicator(-1, Qt::AscendingOrder);
    header->setStretchLastSection(false);
    // Design widths of the five columns, scaled with the font. The loop reads one width per
    // column, so kColumnCount must not exceed five.
    const int widths[] = {145, 110, 100, 100, 100};
    for (int c = 0; c < SearchResultModel::kColumnCount; ++c) header->resizeSection(c, Scaled(widths[c]));
    resultLayout->addWidget(ISOSearchListView);
    layout->addWidget(ResultPanel, 1);
    setCentralWidget(central);
    SearchStatusBar = new QStatusBar(this);
    SearchStatusBar->setObjectName(QStringLiteral("SearchStatusBar"));
    setStatusBar(SearchStatusBar);

    // ---- pop-up menu and keys ----
    SearchPopupMenu = new QMenu(this);
    SearchPopupMenu->setObjectName(QStringLiteral("SearchPopupMenu"));
    auto item = [&](const char* name, const char* caption, const char* icon) {
        QAction* a = SearchPopupMenu->addAction(ThemedIcon(icon), QString::fromUtf8(caption));
        a->setObjectName(QString::fromLatin1(name));
        return a;
    };
    OpenContainedFolder1 = item("OpenContainedFolder1", "Open contained folder", "folder-open");
    Extract1 = item("Extract1", "Extract ...", "document-export");
    SearchPopupMenu->addSeparator();
    View1 = item("View1", "View", "document-open");
    ViewwithNotepadexe1 = item("ViewwithNotepadexe1", "View with Text Editor", "accessories-text-editor");
    SearchPopupMenu->addSeparator();
    Rename1 = item("Rename1", "Rename", "edit-rename");
    Delete1 = item("Delete1", "Delete", "edit-delete");
    SearchPopupMenu->addSeparator();
    SelectAll1 = item("SelectAll1", "Select All", "edit-select-all");
    // The keys act on the list only (an open name editor keeps its own keys).
    Rename1->setShortcut(Qt::Key_F2);
    Delete1->setShortcut(QKeySequence::Delete);
    SelectAll1->setShortcut(QKeySequence::SelectAll);
    for (QAction* a : {Rename1, Delete1, SelectAll1}) {
        // Adding the actions to the list is what lets their shortcuts fire at all, since a
        // WidgetShortcut works only for a widget the action belongs to.
        a->setShortcutContext(Qt::WidgetShortcut);
        ISOSearchListView->addAction(a);
    }
    connect(OpenContainedFolder1, &QAction::triggered, this, &TISOMakerSearch::OpenContainedFolder);
    connect(Extract1, &QAction::triggered, this, &TISOMakerSearch::ExtractResults);
    connect(View1, &QAction::triggered, this, [this] { ViewResult(ViewMode::DefaultApplication); });
    connect(ViewwithNotepadexe1, &QAction::triggered, this, [this] { ViewResult(ViewMode::TextEditor); });
    connect(Rename1, &QAction::triggered, this, &TISOMakerSearch::RenameResult);
    connect(Delete1, &QAction::triggered, this, &TISOMakerSearch::DeleteResults);
    connect(SelectAll1, &QAction::triggered, this, &TISOMakerSearch::SelectAllResults);
    connect(ISOSearchListView, &QWidget::customContextMenuRequested, this, &TISOMakerSearch::ShowPopup);
    connect(ISOSearchListView, &QAbstractItemView::doubleClicked, this, [this] { ViewResult(ViewMode::DefaultApplication); });
    // Keeping the state current matters for F2 too, since a disabled Rename action ignores its
    // shortcut.
    connect(ISOSearchListView->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            &TISOMakerSearch::UpdatePopupState);
    connect(header, &QHeaderView::sectionClicked, this, &TISOMakerSearch::HeaderClick);

    connect(StartBtn, &QPushButton::clicked, this, &TISOMakerSearch::StartBtnClick);
    connect(StopBtn, &QPushButton::clicked, this, &TISOMakerSearch::StopBtnClick);
    connect(ResetBtn, &QPushButton::clicked, this, &TISOMakerSearch::ResetBtnClick);
    connect(BrowserBitBtn, &QPushButton::clicked, this, &TISOMakerSearch::BrowserBitBtnClick);

    // FormCreate.
    ApplyToForm(this);
    // The start folder is shown before sizing. SetExpanded(false) then fixes the height at the
    // collapsed size, so the results stay hidden until the first Start.
    SetStartDirectory(start);
    setMinimumWidth(Scaled(kMinWidth));
    // The window opens at least 580 design pixels wide. With a 26-pixel font height, Scaled makes
    // that 1160.
    resize(std::max(width(), Scaled(580)), height());
    SetExpanded(false);
    UpdatePopupState();
}

TISOMakerSearch::~TISOMakerSearch() {
    // A worker still running (the window goes without a close) is stopped and waited for by its
    // JobThread; the list of the main window forgets this window.
    if (thread_ != nullptr) thread_->RequestStop();
    if (main_) main_->ForgetSearchWindow(this);
}

int TISOMakerSearch::Scaled(int pixels) const {
    // Scales a design size by the font height over 13, never below 1. A 13- or 11-pixel font keeps
    // 275 as 275, while a 20-pixel font gives int(275 * 20 / 13.0) = 423.
    return int(pixels * std::max(1.0, fontMetrics().height() / 13.0));
}

void TISOMakerSearch::SetStartDirectory(QuarnISONodeTree* folder) {
    start_ = folder;
    // A null folder shows an empty path, and Browse then does nothing.
    ISOSearchPath->setText(folder != nullptr ? QString::fromStdString(NodePath(folder, false)) : QString());
}

void TISOMakerSearch::SetExpanded(bool expanded) {
    expanded_ = expanded;
    ResultPanel->setVisible(expanded);
    SearchStatusBar->setVisible(expanded);
    // The collapsed height, at least what the top panel needs with the desktop's font.
    const int collapsed = std::max(Scaled(kCollapsedHeight), centralWidget()->layout()->minimumSize().height());
    if (!expanded) {
        setMinimumHeight(collapsed);
        // Equal minimum and maximum lock the collapsed height, so the window cannot be dragged
        // open without results.
        setMaximumHeight(collapsed);
        resize(width(), collapsed);
        return;
    }
    // The maximum is lifted first; otherwise the resize below would be held to the collapsed
    // height.
    setMaximumHeight(QWIDGETSIZE_MAX);
    setMinimumHeight(std::max(Scaled(kMinExpandedHeight), collapsed));
    // Example at a 13-pixel font: collapsed 275 (when the layout needs no more) plus 240 gives
    // 515, above the minimum of 365.
    resize(width(), collapsed + Scaled(kExpandBy));
}

void TISOMakerSearch::StartBtnClick() {
    // A second Start while one runs is ignored. The button also stays disabled until OnFinished.
    if (running_) return;
    if (!expanded_) SetExpanded(true);
    StartBtn->setEnabled(false);
    ResetBtn->setEnabled(false);
    BrowserBitBtn->setEnabled(false);
    StopBtn->setEnabled(true);
    FindAnimate->setRange(0, 0);
    results_->Clear();
    // Results of a new search arrive in walk order, so the old sort column is forgotten.
    sortColumn_ = -1;
    ISOSearchListView->header()->setSortIndicator(-1, Qt::AscendingOrder);

    // The criteria and the snapshot of the entries, taken here on the window thread.
    SearchCriteria criteria;
    criteria.pattern = NameEdit->text().toStdString();
    criteria.text = TextEdit->text().toStdString();
    criteria.subFolders = SubFoldCheckBox->isChecked();
    // An unticked box passes 0 for that bound.
    criteria.after = AfterCheckBox->isChecked() ? PickerSeconds(AfterDate) : 0;
    criteria.before = BeforeCheckBox->isChecked() ? PickerSeconds(BeforeDate) : 0;
    snapshot_ = SearchSnapshot::Take(start_, criteria.subFolders);
    // Each search gets a fresh handover, so matches of an earlier run cannot mix in.
    handover_ = std::make_shared<Handover>();

    running_ = true;
    // The worker reads entries only through this snapshot. These shared_ptr copies keep the
    // snapshot and the handover alive inside the lambda even after OnFinished resets the members.
    std::shared_ptr<const SearchSnapshot> snap = snapshot_;
    std::shared_ptr<Handover> handover = handover_;
    // Read once on the window thread and copied into the worker along with the criteria.
    const QString searching = UiText(49, "Searching ");
    thread_ = new JobThread(
        [snap, handover, criteria, searching](JobContext& context, JobThread&) {
            SearchWalkCalls calls;
            // Runs on the worker for each match, given as an index into the snapshot.
            calls.found = [&](int32_t index) {
                bool first = false;
                {
                    std::lock_guard<std::mutex> hold(handover->lock);
                    first = handover->matches.empty();
                    handover->matches.push_back(index);
                }
                // One wake-up per batch: the window takes everything handed over so far.
                if (first) context.Progress(1, 0, {});
            };
            calls.entering = [&](const std::string& path) {
                if (SearchWalkHook) SearchWalkHook(path);
                // A done value of 0 tells OnProgress this is a status message, not a batch of
                // matches.
                context.Progress(0, 0, (searching + QString::fromStdString(path) + QStringLiteral(" ...")).toStdString());
            };
            // The stop flag is passed so that a RequestStop from Stop or from the destructor can
            // end the walk early.
            RunSearchWalk(*snap, criteria, context.StopFlag(), calls);
            return context.StopRequested() ? JobOutcome::Cancel() : JobOutcome::Success();
        },
        this);
    connect(thread_, &JobThread::Progress, this, &TISOMakerSearch::OnProgress);
    connect(thread_, &JobThread::Finished, this, &TISOMakerSearch::OnFinished);
    // A worker that fails to start is finished at once, which re-enables the buttons with no
    // results.
    if (!thread_->Start()) OnFinished();
}

void TISOMakerSearch::OnProgress(quint64 done, quint64, const QString& what) {
    // A nonzero done marks a batch signal from the found callback. The total argument is not used
    // here.
    if (done != 0) {
        DrainMatches();
    } else if (!what.isEmpty()) {
        SearchStatusBar->showMessage(what);
    }
}

void TISOMakerSearch::DrainMatches() {
    // There is nothing to drain once OnFinished has reset both.
    if (!handover_ || !snapshot_) return;
    std::vector<int32_t> taken;
    {
        std::lock_guard<std::mutex> hold(handover_->lock);
        // Swapping takes the whole batch and leaves the vector empty, so the worker's next match
        // finds it empty and signals again.
        taken.swap(handover_->matches);
    }
    std::vector<SearchResultModel::Row> rows;
    rows.reserve(taken.size());
    for (int32_t index : taken) {
        // An entry removed since the snapshot was taken is not reported.
        QuarnISONodeObject* node = snapshot_->NodeOf(index);
        if (node == nullptr) continue;
        SearchResultModel::Row row;
        row.node = node;
        // Each entry stores the index of its folder's path in the snapshot's path table.
        row.location = QString::fromStdString(snapshot_->paths()[size_t(snapshot_->entries()[size_t(index)].folderPath)]);
        rows.push_back(std::move(row));
    }
    results_->Append(std::move(rows));
}

void TISOMakerSearch::OnFinished() {
    // Takes any matches handed over after the last progress signal was handled, before the
    // handover is released.
    DrainMatches();
    if (thread_ != nullptr) {
        // Uses deleteLater, since this runs from the thread's own Finished signal.
        thread_->deleteLater();
        thread_ = nullptr;
    }
    snapshot_.reset();
    handover_.reset();
    running_ = false;
    StartBtn->setEnabled(true);
    ResetBtn->setEnabled(true);
    BrowserBitBtn->setEnabled(true);
    StopBtn->setEnabled(false);
    FindAnimate->setRange(0, 1);
    FindAnimate->setValue(0);
    SearchStatusBar->showMessage(
        UiText(50, "Found %d files or directories").replace(QStringLiteral("%d"), QString::number(results_->rowCount())));
    emit SearchFinished();
}

void TISOMakerSearch::StopBtnClick() {
    // The search ends through OnFinished once the worker stops; nothing is reset here.
    if (thread_ != nullptr) thread_->RequestStop();
}

void TISOMakerSearch::ResetBtnClick() {
    // Ignored while a search runs. Otherwise it collapses the window and restores the default
    // criteria, with sub-folders on.
    if (running_) return;
    SetExpanded(false);
    NameEdit->clear();
    TextEdit->clear();
    AfterCheckBox->setChecked(false);
    BeforeCheckBox->setChecked(false);
    SubFoldCheckBox->setChecked(true);
    results_->Clear();
    sortColumn_ = -1;
    ISOSearchListView->header()->setSortIndicator(-1, Qt::AscendingOrder);
}

void TISOMakerSearch::BrowserBitBtnClick() {
    // Ignored while a search runs (the button is disabled too) or when there is no start folder.
    if (running_ || start_ == nullptr) return;
    QuarnISONodeTree* chosen = nullptr;
    if (SearchBrowseHook) {
        chosen = SearchBrowseHook(start_);
    } else {
        QuarnISONodeTree* root = start_;
        while (root->Parent() != nullptr) root = root->Parent();
        TISODirSelectForm chooser(this, root);
        if (chooser.exec() == QDialog::Accepted) chosen = chooser.SelectedDirectory();
    }
    if (chosen != nullptr) SetStartDirectory(chosen);
}

void TISOMakerSearch::closeEvent(QCloseEvent* event) {
    // A running search keeps its window.
    if (running_) {
        event->ignore();
        return;
    }
    // The main window forgets this window here as well as in the destructor.
    if (main_) main_->ForgetSearchWindow(this);
    event->accept();
}

// Drops a removed entry from the results and keeps a running walk from reporting it. It also moves
// the start folder up when the entry is that folder or one of its ancestors.
void TISOMakerSearch::DropFromResults(const QuarnISONodeObject* node) {
    if (node == nullptr) return;
    // The walk still running reports nothing of it.
    if (snapshot_) snapshot_->MarkRemoved(node);
    // deleting_ is passed so that, during DeleteResults, this window keeps the row it removes
    // itself.
    results_->Drop(node, deleting_);
    // The start folder goes with it: the search starts from the removed entry's parent.
    for (const QuarnISONodeObject* at = start_; at != nullptr; at = at->Parent()) {
        if (at == node) {
            SetStartDirectory(node->Parent());
            break;
        }
    }
}

void TISOMakerSearch::HeaderClick(int column) {
    // Clicking the sorted column again flips the order; any other column starts ascending.
    if (column == sortColumn_)
        sortOrder_ = sortOrder_ == Qt::AscendingOrder ? Qt::DescendingOrder : Qt::AscendingOrder;
    else
        sortOrder_ = Qt::AscendingOrder;
    sortColumn_ = column;
    results_->Sort(column, sortOrder_);
    ISOSearchListView->header()->setSortIndicator(column, sortOrder_);
}

std::vector<QuarnISONodeObject*> TISOMakerSearch::SelectedNodes() const {
    QModelIndexList rows = ISOSearchListView->selectionModel()->selectedRows();
    // selectedRows has no fixed order. Sorting puts the nodes in list order, so
    // OpenContainedFolder takes the topmost one.
    std::sort(rows.begin(), rows.end(), [](const QModelIndex& a, const QModelIndex& b) { return a.row() < b.row(); });
    std::vector<QuarnISONodeObject*> nodes;
    for (const QModelIndex& i : rows) nodes.push_back(results_->Rows()[size_t(i.row())].node);
    return nodes;
}

void TISOMakerSearch::UpdatePopupState() {
    const bool selected = ISOSearchListView->selectionModel()->hasSelection();
    // Extract, Delete and Select All stay enabled and check their own conditions when run.
    for (QAction* a : {OpenContainedFolder1, View1, ViewwithNotepadexe1, Rename1}) a->setEnabled(selected);
}

void TISOMakerSearch::ShowPopup(const QPoint& at) {
    UpdatePopupState();
    SearchPopupMenu->popup(ISOSearchListView->viewport()->mapToGlobal(at));
}

void TISOMakerSearch::OpenContainedFolder() {
    const std::vector<QuarnISONodeObject*> nodes = SelectedNodes();
    if (nodes.empty() || !main_) return;
    QuarnISONodeObject* node = nodes.front();
    QuarnISONodeTree* folder = node->Parent();
    if (folder == nullptr) folder = static_cast<QuarnISONodeTree*>(node);  // the root itself
    main_->ShowFolderFromSearch(folder);
}

void TISOMakerSearch::ViewResult(ViewMode mode) {
    // Uses the current row, not the selection; a double click sets the current row.
    const QModelIndex current = ISOSearchListView->currentIndex();
    if (!current.isValid() || !main_) return;
    QuarnISONodeObject* node = results_->Rows()[size_t(current.row())].node;
    if (node->IsFolder()) {
        // A folder is shown in the main window ("View with Text Editor" does nothing for it).
        if (mode == ViewMode::DefaultApplication) main_->ShowFolderFromSearch(static_cast<QuarnISONodeTree*>(node));
        return;
    }
    WaitCursor wait;
    // The wait cursor stays up while ViewImageFile works and is restored when wait leaves scope.
    ViewImageFile(node, main_->WorkDirectory(), mode);
}

void TISOMakerSearch::ExtractResults() {
    // With no results there is nothing to extract, even for all files.
    if (!main_ || results_->rowCount() == 0) return;
    const std::vector<QuarnISONodeObject*> selected = SelectedNodes();
    TISOExtractForm form(this, !selected.empty());
    ExtractChoice choice;
    // When set, ExtractDialogHook replaces running the dialog. Either way, a refused choice or one
    // with no folder ends here.
    if (ExtractDialogHook) {
        choice = ExtractDialogHook(form);
    } else if (form.exec() == QDialog::Accepted) {
        choice = {true, form.SelectedPath(), form.AllFiles(), form.OpenFolderAfter(), form.Overwrite()};
    }
    if (!choice.accepted || choice.folder.isEmpty()) return;
    std::vector<QuarnISONodeObject*> entries;
    // All files takes every result row in list order; otherwise the selection is used, sorted by
    // row.
    if (choice.allFiles) {
        for (const auto& row : results_->Rows()) entries.push_back(row.node);
    } else {
        entries = selected;
    }
    if (entries.empty()) return;
    ExtractEntries(this, entries, choice.folder, choice.overwrite);
    if (choice.openFolder) {
        if (OpenFolderHook)
            OpenFolderHook(choice.folder);
        else
            QDesktopServices::openUrl(QUrl::fromLocalFile(choice.folder));
    }
}

void TISOMakerSearch::RenameResult() {
    QModelIndex at = ISOSearchListView->currentIndex();
    // The current row is used only if it is selected. Otherwise the first selected row is used,
    // and no selection means no rename.
    if (!at.isValid() || !ISOSearchListView->selectionModel()->isRowSelected(at.row(), {})) {
        const QModelIndexList rows = ISOSearchListView->selectionModel()->selectedRows();
        if (rows.isEmpty()) return;
        at = rows.first();
    }
    // Opens the name editor. The committed text comes back through RenameEdited.
    ISOSearchListView->edit(results_->index(at.row(), SearchResultModel::kName));
}

bool TISOMakerSearch::RenameEdited(QuarnISONodeObject* node, const QString& text) {
    // A refusal is shown once the editor has closed; the old name stays.
    auto refuse = [this](QString message) {
        QTimer::singleShot(0, this, [this, message] {
            QMessageBox::critical(this, UiText(2, "ERROR"), message, QMessageBox::Ok);
        });
        return false;
    };
    QuarnISONodeTree* parent = node->Parent();
    if (parent == nullptr || !main_) return false;  // the root: nothing happens
    if (text.isEmpty()) return refuse(UiText(7, "Name can not be empty!"));
    const std::string name = text.toStdString();
    // Without regard to case over every entry of the folder, the renamed one included.
    if (parent->HasChild(name)) return refuse(UiText(6, "%s has already been existed!").replace(QStringLiteral("%s"), text));
    const Status s = node->Rename(name);
    if (s != kOk) return refuse(UiStatusText(s));
    node->iconIndex = 0;  // the main list asks the type again
    main_->SearchResultRenamed(node);
    return true;
}

void TISOMakerSearch::DeleteResults() {
    if (!main_) return;
    const std::vector<QuarnISONodeObject*> nodes = SelectedNodes();
    if (nodes.empty()) return;
    {
        WaitCursor wait;
        // deleting_ blocks drags and tells DropFromResults, which each search window receives
        // during RemoveNode, that this window removes the row itself.
        deleting_ = true;
        for (QuarnISONodeObject* node : nodes) {
            // A result below a folder deleted before it has gone with that folder.
            const int row = results_->RowOf(node);
            if (row < 0) continue;
            // Every search window is told (this one keeps the row, removed below), then the
            // entry leaves the image.
            if (!main_->RemoveNode(node)) continue;
            // The row is looked up again because RemoveNode runs this window's DropFromResults,
            // which may change the rows.
            results_->RemoveRow(results_->RowOf(node));
        }
        deleting_ = false;
        // Clearing the selection signals selectionChanged, so UpdatePopupState disables the row
        // actions.
        ISOSearchListView->clearSelection();
    }
    // The main window is told once, after the whole batch and outside the wait cursor.
    main_->SearchResultsDeleted();
}

void TISOMakerSearch::SelectAllResults() { ISOSearchListView->selectAll(); }

}  // namespace quarn
