// The list of the current folder's entries: a virtual list over the folder node. Row i is child i
// of the folder in its present order; texts, icons and type names are asked of the node only when
// a row is shown, so a folder of 100,000 entries costs nothing until it is painted. A row's texts
// are made once, when it is first shown, and kept until the rows change (sort, recount, rename).
#pragma once
#include "engine/iso_node.h"

#include <QAbstractTableModel>
#include <QIcon>
#include <QStringList>
#include <QVector>

#include <functional>
#include <vector>

namespace quarn {

class ISOListModel : public QAbstractTableModel {
    Q_OBJECT
public:
    enum Column { kName, kSize, kType, kTime, kColumnCount };

    explicit ISOListModel(QObject* parent = nullptr);

    // Shows `folder` (or nothing): the icon list starts again with the two folder icons, every
    // entry's icon is asked again, and the entries are sorted by Name, ascending.
    void SetDirectory(QuarnISONodeTree* folder);
    QuarnISONodeTree* Directory() const { return folder_; }
    // The folder's entries changed (added, removed, renamed): rows counted again, all repainted.
    void Recount();
    // While the engine works on the image on another thread (a save), the list shows no rows and
    // asks the nodes nothing.
    void SetEngineBusy(bool busy);
    bool EngineBusy() const { return busy_; }

    // What a row shows, made when first asked for. The Type of a folder is not kept (it is a
    // text of the current language: DisplayText asks for it each time).
    struct RowTexts {
        const QuarnISONodeObject* node = nullptr;  // the entry these texts are of
        bool folder = false;
        QString name, size, type, time;
        int icon = -1;  // index into the icon list (0 is the closed folder); -1: none
    };
    // The texts of `row`, or nullptr when there is no such row. Valid until the rows change.
    const RowTexts* Texts(int row) const;
    // The text of a column of a row as the view shows it.
    QString DisplayText(const RowTexts& texts, int column) const;
    QIcon Icon(int index) const { return index >= 0 && index < icons_.size() ? icons_[index] : QIcon(); }

    QuarnISONodeObject* Node(int row) const;
    int RowOf(const QuarnISONodeObject* node) const;  // -1 when not listed

    // Sorts the folder's entries in place: folders first, then by the column; descending reverses
    // the whole order (folders then come last).
    void Sort(int column, Qt::SortOrder order);
    int SortColumn() const { return sortColumn_; }
    Qt::SortOrder SortOrder() const { return sortOrder_; }

    // Called when an in-place edit of a name ends; returns whether the name was taken.
    std::function<bool(QuarnISONodeObject* node, const QString& newName)> renameHandler;

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    bool setData(const QModelIndex& index, const QVariant& value, int role) override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
    bool setHeaderData(int section, Qt::Orientation orientation, const QVariant& value, int role) override;

private:
    // The node's icon index and type text, fetched when first needed while its folder is shown.
    void EnsureShellInfo(QuarnISONodeObject* node) const;
    void ForgetTexts() { rows_.clear(); }

    QuarnISONodeTree* folder_ = nullptr;
    bool busy_ = false;
    int sortColumn_ = kName;
    Qt::SortOrder sortOrder_ = Qt::AscendingOrder;
    QStringList captions_;
    mutable QVector<QIcon> icons_;  // 0 closed folder, 1 open folder, then one per file icon
    mutable std::vector<RowTexts> rows_;  // by row; an entry whose node is not the row's is unmade
};

}  // namespace quarn
