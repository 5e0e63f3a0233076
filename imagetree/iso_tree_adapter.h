// The tree of a CD image (QuarnISOControl, QuarnISONodeTree). The control stays reachable for
// what only CD images have (volumes, ISO level, boot image, multi-boot menu).
#pragma once
#include "imagetree/node_tree_adapter.h"
#include "engine/iso_control.h"
#include "engine/iso_node.h"

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>

namespace quarn::tree {

class IsoTreeAdapter : public NodeTreeAdapter<QuarnISONodeObject, QuarnISONodeTree> {
public:
    explicit IsoTreeAdapter(std::unique_ptr<QuarnISOControl> control) : control_(std::move(control)) {}

    TreeEntry* Root() override;
    Status CreateFolder(TreeEntry* folder, const std::string& name, TreeEntry*& created) override;
    Status RemoveChild(TreeEntry* folder, TreeEntry* child) override;
    Status RemoveChildren(TreeEntry* folder, const std::vector<TreeEntry*>& list) override;
    // ISO 9660 labels: cut to 31 characters (and to the 32 bytes the control holds).
    std::string SetLabel(const std::string& text) override;
    void MarkModified() override;

    // Entries written under safe local names, and entries left out (pipes, devices, sockets),
    // are reported (image paths with the names of the tree the image was opened with).
    Status Extract(TreeEntry* entry, const std::string& dir, ExtractReport& report) override;
    void PrepareForExit() override { control_->LeaveTreeToExit(); }
    uint32_t EntriesPastEnd() const override { return control_->entriesPastEnd; }

    // The image control, for the settings and structures only CD images have.
    QuarnISOControl& Control() { return *control_; }

    // Extent and names of both trees (the other tree's directories read when first needed),
    // Rock Ridge mode and link target.
    void Describe(TreeEntry* entry, bool allNames, EntryFacts& out) override;

    std::string StatusText(Status status) override;
    bool IsModified() override;
    bool IsNewImage() override;
    Status Save(const std::string& imagePath, const SavePercent& progress) override;
    Status SaveAs(const std::string& newPath, const SavePercent& progress) override;

private:
    // One folder of the tree the image was not opened with (Joliet beside Rock Ridge or
    // ISO 9660, ISO 9660 beside Joliet): its entries by what finds them from the loaded tree.
    struct OtherEntry {
        uint32_t extent = 0;
        uint32_t length = 0;
        std::string name;  // as recorded
    };
    struct OtherFolder {
        std::unordered_map<std::string, OtherEntry> folders;          // by name and by loose key
        std::unordered_map<uint32_t, std::string> filesByExtent;      // files with data
        std::unordered_map<std::string, std::string> emptyFiles;      // by loose key
        const OtherEntry* FindFolder(const std::string& name) const;
    };
    bool LoadedTreeIsJoliet() const;
    OtherFolder* OtherSide(const QuarnISONodeTree* folder);
    void ReadOtherFolder(uint32_t extent, uint32_t length, OtherFolder& side);

    std::unique_ptr<QuarnISOControl> control_;
    std::unordered_map<const QuarnISONodeTree*, std::unique_ptr<OtherFolder>> otherFolders_;
};

}  // namespace quarn::tree
