// What the trees of the CD image engine and the disk image engine have in common: nodes with a
// name and a kind, folders with their children in order, a child lookup that ignores case, and
// adding local paths. Entries are handed out as the engine's own nodes.
#pragma once
#include "imagetree/image_tree.h"

#include <string>
#include <vector>

namespace quarn::tree {

template <class Node, class Folder>
class NodeTreeAdapter : public ImageTree {
public:
    TreeEntry* FindChild(TreeEntry* folder, const std::string& name) override {
        return ToEntry(ToFolder(folder)->FindChild(name));
    }
    bool IsFolder(TreeEntry* entry) override { return ToNode(entry)->IsFolder(); }
    const std::string& Name(TreeEntry* entry) override { return ToNode(entry)->name; }
    std::vector<TreeEntry*> Children(TreeEntry* folder) override {
        const auto& children = ToFolder(folder)->children;
        std::vector<TreeEntry*> list;
        list.reserve(children.size());
        for (const auto& child : children) list.push_back(ToEntry(child.get()));
        return list;
    }
    Status AddPath(TreeEntry* folder, const std::string& localPath) override {
        return ToFolder(folder)->AddPath(localPath);
    }

protected:
    static Node* ToNode(TreeEntry* entry) { return reinterpret_cast<Node*>(entry); }
    static Folder* ToFolder(TreeEntry* entry) { return static_cast<Folder*>(ToNode(entry)); }
    static TreeEntry* ToEntry(Node* node) { return reinterpret_cast<TreeEntry*>(node); }
};

}  // namespace quarn::tree
