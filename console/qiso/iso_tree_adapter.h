// The tree of a CD image (QuarnISOControl, QuarnISONodeTree) for the console commands, with the
// commands that change the image's ISO 9660 structures.
#pragma once
#include "console/qiso/node_tree_adapter.h"
#include "engine/iso_control.h"
#include "engine/iso_node.h"

#include <memory>
#include <string>

namespace quarn::console {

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
    // are listed after the entry's "ok".
    Status Extract(TreeEntry* entry, const std::string& dir, ExtractNotes& notes) override;
    bool EndsLineAfterExtractError() const override { return false; }
    void PrepareForExit() override { control_->LeaveTreeToExit(); }
    uint32_t EntriesPastEnd() const override { return control_->entriesPastEnd; }

    // -aj -rj -ar -rr -l1 -l2 set the next save's volumes and name level, -ab -rb the boot
    // image, -mb a stored multi-boot menu; -au -ru change nothing (no save writes UDF).
    bool RunImageCommand(ConsoleIO& io, const std::string& command, const std::string& operand) override;

    std::string StatusText(Status status) override;
    bool IsModified() override;
    bool IsNewImage() override;
    Status Save(const std::string& imagePath, const SavePercent& progress) override;

private:
    std::unique_ptr<QuarnISOControl> control_;
};

}  // namespace quarn::console
