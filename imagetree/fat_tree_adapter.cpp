/*
 * Adapts a FAT image control to the generic tree operations: each call turns the TreeEntry it gets
 * into the engine's node, runs the engine operation on it, and passes back a Status, text or
 * facts. State shared between calls lives on the control, such as the label, the modified flag and
 * the rename notice, which Extract sets only for the length of one extraction.
 */
#include "imagetree/fat_tree_adapter.h"

#include "diskimage/di_status.h"
#include "diskimage/fat_local.h"
#include "platform/fs.h"

#include <cstdint>
#include <vector>

namespace quarn::tree {

TreeEntry* FatTreeAdapter::Root() { return ToEntry(control_->Root()); }

Status FatTreeAdapter::CreateFolder(TreeEntry* folder, const std::string& name, TreeEntry*& created) {
    QuarnDIObject* made = nullptr;
    Status s = ToFolder(folder)->NewFolder(&name, &made);
    created = ToEntry(made);
    return s;
}

Status FatTreeAdapter::RemoveChild(TreeEntry*, TreeEntry* child) { return ToNode(child)->DeleteNode(); }

// Tries every entry even after a failure; any failed delete makes the result kFailed rather than
// that delete's own status.
Status FatTreeAdapter::RemoveChildren(TreeEntry*, const std::vector<TreeEntry*>& list) {
    Status result = kOk;
    for (TreeEntry* entry : list)
        if (ToNode(entry)->DeleteNode() != kOk) result = kFailed;
    return result;
}

// Returns the label as the control stored it, not the text passed in.
std::string FatTreeAdapter::SetLabel(const std::string& text) {
    control_->SetVolumeLabel(text);
    return control_->label;
}

void FatTreeAdapter::MarkModified() { control_->modified = true; }

Status FatTreeAdapter::Extract(TreeEntry* entry, const std::string& dir, ExtractReport& report) {
    QuarnDIObject* top = ToNode(entry);
    // The engine names the entry and its local name; the folder it goes into is the extraction
    // folder joined with the local names of the folders between `entry` and the entry.
    control_->renameNotice = [&report, top, &dir](const QuarnDIObject& node, const std::string& localName) {
        // Holds the ancestors from the node's parent up to and including top, nearest first; it
        // stays empty for top itself, so top lands directly in dir. Example: extracting folder A
        // with node A/B/f gives above = [B, A], and the reversed walk yields dir/A/B, using the
        // local names.
        std::vector<const QuarnFATTreeObject*> above;
        if (&node != top)
            for (const QuarnFATTreeObject* p = node.parent; p != nullptr; p = p->parent) {
                above.push_back(p);
                if (p == top) break;
            }
        std::string folder = dir;
        for (auto it = above.rbegin(); it != above.rend(); ++it)
            if (!(*it)->IsRoot()) folder = JoinPath(folder, FatLocalName((*it)->name));
        report.renamed.push_back({node.NodePath(true), localName, JoinPath(folder, localName)});
    };
    // The notice captures report and dir by reference, so it is cleared right after the
    // extraction, before they can go out of scope.
    Status s = top->ExtractNode(dir, true, nullptr);
    control_->renameNotice = nullptr;
    return s;
}

void FatTreeAdapter::Describe(TreeEntry* entry, bool, EntryFacts& out) {
    const QuarnDIObject* node = ToNode(entry);
    out = EntryFacts{};
    out.type = node->IsFolder() ? EntryFacts::Type::kFolder : EntryFacts::Type::kFile;
    out.size = node->IsFolder() ? 0 : node->size;
    out.year = node->time.year;
    out.month = node->time.month;
    out.day = node->time.day;
    out.hour = node->time.hour;
    out.minute = node->time.minute;
    out.second = node->time.second;
    constexpr uint8_t kAttrHidden = 0x02;
    // Hidden is read from the attribute byte of the raw entry, and only for FAT entry nodes; other
    // nodes keep the default from EntryFacts{}.
    if (const auto* fat = dynamic_cast<const QuarnFATDIObject*>(node)) out.hidden = (fat->rawEntry[11] & kAttrHidden) != 0;
}

std::string FatTreeAdapter::StatusText(Status status) { return DiskImageStatusMessage(status); }

bool FatTreeAdapter::IsModified() { return control_->modified; }

// Forwards only byte progress with a nonzero total, as a whole percentage: 3 of 4 bytes gives 75.
// The path argument is ignored.
Status FatTreeAdapter::Save(const std::string&, const SavePercent& progress) {
    return control_->SaveImage([&progress](QuarnDIOuputControl&, int kind, uint64_t done, uint64_t total) {
        if (kind == kDIProgressBytes && total != 0) progress(static_cast<unsigned>(done * 100 / total));
    });
}

Status FatTreeAdapter::SaveAs(const std::string& newPath, const SavePercent& progress) {
    return control_->SaveImageAs(newPath, [&progress](QuarnDIOuputControl&, int kind, uint64_t done, uint64_t total) {
        if (kind == kDIProgressBytes && total != 0) progress(static_cast<unsigned>(done * 100 / total));
    });
}

}  // namespace quarn::tree
