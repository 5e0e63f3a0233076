// The image file chooser (TISOFileBrowserForm, "ISO Files Browser"): the folder tree of the
// open image and a list of the shown folder's entries, from which the user picks one file. The
// list works on a private copy of the folder's entries, so sorting it never reorders the
// folder itself (the main window's list shows the same folder in its own order). OK is enabled
// only while a file is selected; the caller reads ChosenFile() after OK.
#pragma once
#include "engine/iso_node.h"

#include <QAbstractTableModel>
#include <QDialog>
#include <QIcon>
#include <QStringList>

#include <vector>

class QPushButton;
class QStandardItemModel;
class QToolButton;
class QTreeView;

namespace quarn {

// The chooser's list: rows are the entries of a private array, sorted folders first and then by
// the column (the same order as the image browser's list).
class ISOFileBrowserListModel : public QAbstractTableModel {
    Q_OBJECT
public:
    enum Column { kName, kSize, kType, kTime, kColumnCount };
    explicit ISOFileBrowserListModel(QObject* parent = nullptr);

    // Copies the folder's entries and sorts them by Name, ascending.
    void SetDirectory(const QuarnISONodeTree* folder);
    void Sort(int column, Qt::SortOrder order);
    int SortColumn() const { return sortColumn_; }
    Qt::SortOrder SortOrder() const { return sortOrder_; }
    QuarnISONodeObject* Node(int row) const;

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
    bool setHeaderData(int section, Qt::Orientation orientation, const QVariant& value, int role) override;

private:
    struct Row {
        QuarnISONodeObject* node = nullptr;
        bool known = false;  // icon and type fetched
        QIcon icon;
        QString type;
    };
    void EnsureInfo(Row& row) const;

    mutable std::vector<Row> rows_;
    int sortColumn_ = kName;
    Qt::SortOrder sortOrder_ = Qt::AscendingOrder;
    QStringList captions_;
};

class TISOFileBrowserForm : public QDialog {
    Q_OBJECT
public:
    // `root` is the root folder of the open image; it must outlive the window.
    TISOFileBrowserForm(QWidget* owner, QuarnISONodeTree* root);

    // The file selected when OK was pressed (none while a folder or nothing is selected).
    QuarnISONodeObject* ChosenFile() const { return chosen_; }
    QuarnISONodeTree* ShownDirectory() const { return shown_; }
    // Shows `folder` by selecting its tree item.
    void SelectFolder(const QuarnISONodeTree* folder);
    void UpButtonClick();
    void ListHeaderClick(int column);
    ISOFileBrowserListModel* ListModel() const { return listModel_; }

    QToolButton* UpButton;
    QTreeView* ISOTreeView;
    QTreeView* ISOListView;
    QPushButton* OkBtn;
    QPushButton* CancelBtn;

private:
    void ShowDirectory(QuarnISONodeTree* folder);
    void ListSelectionChanged();
    void ListDoubleClicked(const QModelIndex& index);

    QStandardItemModel* treeModel_;
    ISOFileBrowserListModel* listModel_;
    QuarnISONodeTree* shown_ = nullptr;
    QuarnISONodeObject* chosen_ = nullptr;
};

}  // namespace quarn
