// The search window (TISOMakerSearch, "Search ..."): finds entries below a start folder of the
// image by name pattern, by text in file data and by recording date, on a worker thread. The
// window is modeless; several can be open at once, each listed in the main window, which closes
// them all before the image is replaced and tells them about every removed entry
// (DropFromResults). The worker reads a snapshot of the entries, never the tree itself
// (app/search_walk.h).
#pragma once
#include "app/file_view.h"
#include "app/jobs/job_thread.h"
#include "app/search_walk.h"
#include "engine/iso_node.h"

#include <QAbstractTableModel>
#include <QIcon>
#include <QMainWindow>
#include <QPointer>
#include <QStringList>
#include <QVector>

#include <functional>
#include <memory>
#include <mutex>
#include <vector>

class QAction;
class QCheckBox;
class QDateTimeEdit;
class QLabel;
class QLineEdit;
class QMenu;
class QProgressBar;
class QPushButton;
class QStatusBar;
class QTabWidget;
class QTreeView;

namespace quarn {

class TISOMakerForm;

// The result list: one row per found entry, texts asked of the node when a row is shown (a node
// with a result row is alive: every removal drops its rows first).
class SearchResultModel : public QAbstractTableModel {
    Q_OBJECT
public:
    enum Column { kName, kLocation, kSize, kType, kTime, kColumnCount };
    struct Row {
        QuarnISONodeObject* node = nullptr;
        QString location;
        mutable QString type;   // asked of the MIME database when first shown
        mutable int icon = -2;  // index into the icon list; -1 none, -2 not asked yet
    };

    explicit SearchResultModel(QObject* parent = nullptr);
    void Clear();
    void Append(std::vector<Row> rows);
    // Removes the rows of `node` (unless `keepOwn`) and, for a folder, of every entry below it.
    void Drop(const QuarnISONodeObject* node, bool keepOwn);
    void RemoveRow(int row);
    // Sorts in place: folders first, then by the column; descending reverses the whole order.
    void Sort(int column, Qt::SortOrder order);
    const std::vector<Row>& Rows() const { return rows_; }
    int RowOf(const QuarnISONodeObject* node) const;
    // The row's texts changed (a rename).
    void RowChanged(int row);

    std::function<bool(QuarnISONodeObject* node, const QString& newName)> renameHandler;

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    bool setData(const QModelIndex& index, const QVariant& value, int role) override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
    bool setHeaderData(int section, Qt::Orientation orientation, const QVariant& value, int role) override;

private:
    void EnsureShellInfo(const Row& row) const;
    QString Text(const Row& row, int column) const;

    std::vector<Row> rows_;
    QStringList captions_;
    mutable QVector<QIcon> icons_;  // 0 the closed folder, then one per file icon
};

class TISOMakerSearch : public QMainWindow {
    Q_OBJECT
public:
    TISOMakerSearch(TISOMakerForm* main, QuarnISONodeTree* start);
    ~TISOMakerSearch() override;

    // ---- commands -----------------------------------------------------------------------------
    void StartBtnClick();
    void StopBtnClick();
    void ResetBtnClick();
    void BrowserBitBtnClick();
    void SetExpanded(bool expanded);
    bool IsExpanded() const { return expanded_; }
    bool IsRunning() const { return running_; }
    QuarnISONodeTree* StartDirectory() const { return start_; }
    void SetStartDirectory(QuarnISONodeTree* folder);
    // `node` is about to be removed from the image: its result and every result below it go,
    // and the running walk will not report it.
    void DropFromResults(const QuarnISONodeObject* node);
    // Result commands (the pop-up menu, keys and double click).
    void OpenContainedFolder();
    void ExtractResults();
    void ViewResult(ViewMode mode);
    void RenameResult();
    void DeleteResults();
    void SelectAllResults();
    // Sorting by a header click.
    void HeaderClick(int column);
    std::vector<QuarnISONodeObject*> SelectedNodes() const;
    SearchResultModel* Results() const { return results_; }
    int SortColumn() const { return sortColumn_; }

    // ---- controls (named as the language texts know them) --------------------------------------
    QLineEdit* ISOSearchPath;
    QPushButton* BrowserBitBtn;
    QTabWidget* PageControl1;
    QLineEdit* NameEdit;
    QLineEdit* TextEdit;
    QCheckBox* AfterCheckBox;
    QDateTimeEdit* AfterDate;
    QCheckBox* BeforeCheckBox;
    QDateTimeEdit* BeforeDate;
    QCheckBox* SubFoldCheckBox;
    QPushButton* StartBtn;
    QPushButton* StopBtn;
    QPushButton* ResetBtn;
    QProgressBar* FindAnimate;
    QWidget* ResultPanel;
    QTreeView* ISOSearchListView;
    QStatusBar* SearchStatusBar;
    QMenu* SearchPopupMenu;
    QAction *OpenContainedFolder1, *Extract1, *View1, *ViewwithNotepadexe1, *Rename1, *Delete1, *SelectAll1;

signals:
    // The worker has ended and the window is idle again (the animation stopped).
    void SearchFinished();

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void OnProgress(quint64 done, quint64 total, const QString& what);
    void OnFinished();
    void DrainMatches();
    void UpdatePopupState();
    void ShowPopup(const QPoint& at);
    bool RenameEdited(QuarnISONodeObject* node, const QString& text);
    int Scaled(int pixels) const;

    QPointer<TISOMakerForm> main_;
    QuarnISONodeTree* start_ = nullptr;
    bool expanded_ = false;
    bool running_ = false;
    bool deleting_ = false;
    int sortColumn_ = -1;
    Qt::SortOrder sortOrder_ = Qt::AscendingOrder;
    SearchResultModel* results_ = nullptr;
    JobThread* thread_ = nullptr;
    std::shared_ptr<SearchSnapshot> snapshot_;
    // Matches handed over by the worker (snapshot indices), taken on the window thread.
    struct Handover {
        std::mutex lock;
        std::vector<int32_t> matches;
    };
    std::shared_ptr<Handover> handover_;
};

// Called on the worker thread as the walk enters each folder, with the folder's path (tests hold
// the worker at a chosen point with it).
extern std::function<void(const std::string& path)> SearchWalkHook;
// Called by "Browser ..." in place of the directory chooser when set (tests): the chosen folder,
// or null for Cancel.
extern std::function<QuarnISONodeTree*(QuarnISONodeTree* current)> SearchBrowseHook;

}  // namespace quarn
