// The list of a FAT disk image folder's entries: a virtual list over the folder node. Row i is
// child i of the folder in its present order; texts and icons are asked of the node only when a
// row is shown.
#pragma once
#include "diskimage/di_object.h"

#include <QAbstractTableModel>
#include <QIcon>
#include <QStringList>
#include <QVector>

#include <functional>

namespace quarn {

class FATListModel : public QAbstractTableModel {
    Q_OBJECT
public:
    enum Column { kName, kSize, kType, kTime, kColumnCount };

    explicit FATListModel(QObject* parent = nullptr);

    // Shows `folder` (or nothing): the icon list starts again with the two folder icons, every
    // entry's icon is asked again, and the entries are sorted by Name, ascending.
    void SetFolder(QuarnFATTreeObject* folder);
    QuarnFATTreeObject* Folder() const { return folder_; }
    // The folder's entries changed: rows counted again, all repainted.
    void Recount();
    // While a save runs on another thread the list shows no rows and asks the nodes nothing.
    void SetEngineBusy(bool busy);

    QuarnDIObject* Node(int row) const;
    int RowOf(const QuarnDIObject* node) const;  // -1 when not listed

    // Sorts the folder's entries in place: a folder before a file, then by the column (name
    // case-sensitive, size, type name, date text); descending reverses the whole order.
    void Sort(int column, Qt::SortOrder order);
    int SortColumn() const { return sortColumn_; }
    Qt::SortOrder SortOrder() const { return sortOrder_; }

    // Called when an in-place edit of a name ends; returns whether the name was taken.
    std::function<bool(QuarnDIObject* node, const QString& newName)> renameHandler;

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    bool setData(const QModelIndex& index, const QVariant& value, int role) override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
    bool setHeaderData(int section, Qt::Orientation orientation, const QVariant& value, int role) override;

private:
    // The node's icon index and type name (kept in its extension text), looked up when first needed.
    void EnsureShellInfo(QuarnDIObject* node) const;

    QuarnFATTreeObject* folder_ = nullptr;
    bool busy_ = false;
    int sortColumn_ = kName;
    Qt::SortOrder sortOrder_ = Qt::AscendingOrder;
    QStringList captions_;
    mutable QVector<QIcon> icons_;  // 0 closed folder, 1 open folder, then one per file icon
};

}  // namespace quarn
