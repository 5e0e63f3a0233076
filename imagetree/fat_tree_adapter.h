// The tree of a FAT12/FAT16 disk image (QuarnFATControl, QuarnFATTreeObject).
#pragma once
#include "imagetree/node_tree_adapter.h"
#include "diskimage/fat_control.h"

#include <memory>
#include <string>

namespace quarn::tree {

class FatTreeAdapter : public NodeTreeAdapter<QuarnDIObject, QuarnFATTreeObject> {
public:
    explicit FatTreeAdapter(std::unique_ptr<QuarnFATControl> control) : control_(std::move(control)) {}

    TreeEntry* Root() override;
    Status CreateFolder(TreeEntry* folder, const std::string& name, TreeEntry*& created) override;
    // The entry goes with its clusters.
    Status RemoveChild(TreeEntry* folder, TreeEntry* child) override;
    Status RemoveChildren(TreeEntry* folder, const std::vector<TreeEntry*>& list) override;
    // FAT labels: upper case, at most 11 characters.
    std::string SetLabel(const std::string& text) override;
    void MarkModified() override;

    // Entries written under other local names are reported (image path with long names).
    Status Extract(TreeEntry* entry, const std::string& dir, ExtractReport& report) override;

    // Size, local time (FAT keeps no zone) and the hidden attribute.
    void Describe(TreeEntry* entry, bool allNames, EntryFacts& out) override;

    std::string StatusText(Status status) override;
    bool IsModified() override;
    bool IsNewImage() override { return false; }
    // Saves in place (a disk image is only ever opened, never made new).
    Status Save(const std::string& imagePath, const SavePercent& progress) override;
    Status SaveAs(const std::string& newPath, const SavePercent& progress) override;

private:
    std::unique_ptr<QuarnFATControl> control_;
};

}  // namespace quarn::tree
