/*
 * Implements the console tree interface for FAT disk images by forwarding each call to control_
 * and to the nodes that ToEntry, ToFolder and ToNode convert between. Changes go through the
 * nodes, the modified flag lives on control_, and Save turns the control's byte progress into the
 * percentage the console prints; commands of CD images are refused.
 */
#include "console/qiso/fat_tree_adapter.h"

#include "diskimage/di_status.h"

#include <cstdint>

namespace quarn::console {

TreeEntry* FatTreeAdapter::Root() { return ToEntry(control_->Root()); }

Status FatTreeAdapter::CreateFolder(TreeEntry* folder, const std::string& name, TreeEntry*& created) {
    QuarnDIObject* made = nullptr;
    Status s = ToFolder(folder)->NewFolder(&name, &made);
    created = ToEntry(made);
    return s;
}

// The parent argument is not used: the node deletes itself.
Status FatTreeAdapter::RemoveChild(TreeEntry*, TreeEntry* child) { return ToNode(child)->DeleteNode(); }

Status FatTreeAdapter::RemoveChildren(TreeEntry*, const std::vector<TreeEntry*>& list) {
    // Every listed entry is tried even after a failure; any failure gives kFailed rather than that
    // removal's own status.
    Status result = kOk;
    for (TreeEntry* entry : list)
        if (ToNode(entry)->DeleteNode() != kOk) result = kFailed;
    return result;
}

std::string FatTreeAdapter::SetLabel(const std::string& text) {
    control_->SetVolumeLabel(text);
    return control_->label;
}

void FatTreeAdapter::MarkModified() { control_->modified = true; }

Status FatTreeAdapter::Extract(TreeEntry* entry, const std::string& dir, ExtractNotes& notes) {
    // The notice captures notes by reference, so it is cleared once the extraction returns;
    // otherwise a later notice would write into a report that no longer exists.
    control_->renameNotice = [&notes](const QuarnDIObject&, const std::string& localName) {
        notes.beforeOutcome.append("(written as '").append(localName.c_str()).append("') ");
    };
    Status s = ToNode(entry)->ExtractNode(dir, true, nullptr);
    control_->renameNotice = nullptr;
    return s;
}

bool FatTreeAdapter::RunImageCommand(ConsoleIO& io, const std::string& command, const std::string&) {
    io.SetColor(kColorError);
    io.Print("Error: %s does not apply to disk images (CD images only)\n", command.c_str());
    io.SetColor(kColorNormal);
    return false;
}

std::string FatTreeAdapter::StatusText(Status status) { return DiskImageStatusMessage(status); }

bool FatTreeAdapter::IsModified() { return control_->modified; }

Status FatTreeAdapter::Save(const std::string&, const SavePercent& progress) {
    // Only byte progress with a nonzero total is shown: 512 done of 2048 gives 25.
    return control_->SaveImage([&progress](QuarnDIOuputControl&, int kind, uint64_t done, uint64_t total) {
        if (kind == kDIProgressBytes && total != 0) progress(static_cast<unsigned>(done * 100 / total));
    });
}

}  // namespace quarn::console
