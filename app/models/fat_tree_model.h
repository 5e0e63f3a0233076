// The folder tree of a FAT disk image: one item per folder node, all built at once when an image is
// shown. Each item links to its folder, and the folder's viewItem links back to its item.
#pragma once
#include "diskimage/di_object.h"

#include <QAbstractItemModel>
#include <QString>

#include <functional>
#include <memory>
#include <vector>

namespace quarn {

class FATTreeModel : public QAbstractItemModel {
    Q_OBJECT
public:
    struct Item {
        QuarnFATTreeObject* node = nullptr;
        Item* parent = nullptr;
        QString caption;
        std::vector<std::unique_ptr<Item>> children;
        mutable size_t rowHint = 0;  // where the item stood among its siblings when last asked
    };

    explicit FATTreeModel(QObject* parent = nullptr);
    ~FATTreeModel() override;

    // Empties the tree and, when `root` is set, builds the items of every folder below it.
    void Rebuild(QuarnFATTreeObject* root);
    // A folder added below a folder that has an item: its item and those of its subfolders.
    QModelIndex AddFolder(QuarnFATTreeObject* folder);
    // Takes the item of a folder (and its subfolders) away; call before the node goes.
    void RemoveFolder(QuarnFATTreeObject* folder);
    // The item's caption after a rename.
    void SetCaption(QuarnFATTreeObject* folder, const QString& caption);
    // Forgets every item (the image is about to go): nothing refers to the old nodes any more.
    void Clear();

    QModelIndex IndexOf(const QuarnFATTreeObject* folder) const;
    QuarnFATTreeObject* Folder(const QModelIndex& index) const;
    QuarnFATTreeObject* Root() const { return root_ ? root_->node : nullptr; }

    // Called when an in-place edit of a caption ends; returns whether the name was taken.
    std::function<bool(QuarnFATTreeObject* folder, const QString& newName)> renameHandler;

    QModelIndex index(int row, int column, const QModelIndex& parent = {}) const override;
    QModelIndex parent(const QModelIndex& child) const override;
    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    bool setData(const QModelIndex& index, const QVariant& value, int role) override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;

private:
    static Item* ItemOf(const QuarnFATTreeObject* folder);
    void FillTreeLevel(Item* item);
    int RowOf(const Item* item) const;
    void Unlink(Item* item);

    std::unique_ptr<Item> root_;
};

}  // namespace quarn
