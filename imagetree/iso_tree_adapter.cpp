/*
 * Adapts the CD image engine to the ImageTree interface. Entries are the engine's nodes cast to
 * handles, and folder changes go straight to the folder nodes. Saves hand a copy of the caller's
 * SavePercent to the engine as callback data, and ReportPercent turns it back into percentages.
 * Removals first clear the cache of the other directory tree's folders, because that cache is
 * keyed by node addresses that a removal may free.
 */
#include "imagetree/iso_tree_adapter.h"

#include "platform/text.h"

#include <cstdint>

namespace quarn::tree {

namespace {

// Turns a save-progress callback into a percentage, with `a` the work done and `b` the total: a
// 512 and b 2048 give 51200 / 2048 = 25. Other kinds and a zero total report nothing.
int ReportPercent(QuarnOuputControl*, void* data, int kind, uintptr_t a, uintptr_t b) {
    if (kind == kSaveProgress && b != 0) {
        // 32-bit arithmetic, as the progress of every CD image save reports it.
        uint32_t percent = static_cast<uint32_t>(static_cast<uint32_t>(a) * 100u) / static_cast<uint32_t>(b);
        (*static_cast<SavePercent*>(data))(percent);
    }
    return 0;
}

}  // namespace

TreeEntry* IsoTreeAdapter::Root() { return ToEntry(control_->root.get()); }

Status IsoTreeAdapter::CreateFolder(TreeEntry* folder, const std::string& name, TreeEntry*& created) {
    QuarnISONodeTree* made = nullptr;
    Status s = ToFolder(folder)->CreateFolder(&name, &made);
    created = ToEntry(made);
    return s;
}

Status IsoTreeAdapter::RemoveChild(TreeEntry* folder, TreeEntry* child) {
    otherFolders_.clear();  // keyed by nodes, which may now go
    return ToFolder(folder)->RemoveChild(ToNode(child));
}

Status IsoTreeAdapter::RemoveChildren(TreeEntry* folder, const std::vector<TreeEntry*>& list) {
    otherFolders_.clear();
    std::vector<QuarnISONodeObject*> nodes;
    nodes.reserve(list.size());
    for (TreeEntry* entry : list) nodes.push_back(ToNode(entry));
    return ToFolder(folder)->RemoveChildren(nodes);
}

std::string IsoTreeAdapter::SetLabel(const std::string& text) {
    // Two-byte characters show the byte cut: 31 of them are 62 bytes, so the loop drops characters
    // until 16 remain, which is 32 bytes.
    std::string label = Utf8Prefix(text, 31);
    while (label.size() > 32) label = Utf8Prefix(label, Utf8Length(label) - 1);
    control_->volumeLabel = label;
    control_->SetModified(true);
    return label;
}

void IsoTreeAdapter::MarkModified() { control_->SetModified(true); }

Status IsoTreeAdapter::Extract(TreeEntry* entry, const std::string& dir, ExtractReport& report) {
    ExtractRenameLog log;
    Status s = ToNode(entry)->Extract(dir, true, nullptr, nullptr);
    for (const auto& r : log.entries()) {
        // The local name is the part of the written path after its last '/', or the whole path
        // when it has none.
        const size_t slash = r.localPath.rfind('/');
        std::string localName = slash == std::string::npos ? r.localPath : r.localPath.substr(slash + 1);
        report.renamed.push_back({r.imagePath, std::move(localName), r.localPath});
    }
    for (const auto& skipped : log.skipped()) report.leftOut.push_back({skipped.imagePath, skipped.what});
    return s;
}

std::string IsoTreeAdapter::StatusText(Status status) { return StatusMessage(status); }

bool IsoTreeAdapter::IsModified() { return control_->modified != 0; }

bool IsoTreeAdapter::IsNewImage() { return control_->IsNewImage(); }

Status IsoTreeAdapter::Save(const std::string& imagePath, const SavePercent& progress) {
    SavePercent report = progress;
    void* data = &report;
    // A new image has no file yet, so it is saved to `imagePath`; an opened one is rewritten in
    // place.
    if (control_->IsNewImage()) return control_->SaveImageAs(imagePath, ReportPercent, data);
    return control_->SaveImage(ReportPercent, data);
}

Status IsoTreeAdapter::SaveAs(const std::string& newPath, const SavePercent& progress) {
    SavePercent report = progress;
    return control_->SaveImageAs(newPath, ReportPercent, &report);
}

}  // namespace quarn::tree
