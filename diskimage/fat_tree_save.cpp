// Folders of a FAT image: writing a folder's entries while saving, and extraction.
#include <algorithm>
#include <cstring>
#include <filesystem>

#include "diskimage/di_object.h"
#include "diskimage/fat_control.h"
#include "diskimage/fat_layout.h"
#include "diskimage/fat_local.h"
#include "platform/fs.h"

namespace quarn {

namespace {

// A free slot of a new folder: deleted, attribute 20h, all else 0.
DirEntryBytes DeletedTemplate() {
    // Attribute 20h keeps the slot from ending the folder or looking like a long-name part.
    DirEntryBytes e{};
    e[0] = fat::kDeletedMark;
    e[fat::kEntAttr] = fat::kAttrArchive;
    return e;
}

}  // namespace

// The folder's whole room is written first, then its dot entries, then for each child its own data
// followed by its entries, which overwrite their slots in the room just written.
Status QuarnFATTreeObject::SaveNode(QuarnDIOuputControl& output) {
    output.ReportNode(reinterpret_cast<uintptr_t>(this));
    QuarnFATControl& c = *control;
    const bool isRoot = IsRoot();
    const int32_t spc = SlotsPerCluster();
    const int32_t slots = static_cast<int32_t>(slotMap.size());
    const std::vector<uint32_t> clusters = FolderClusters();
    if (!isRoot && clusters.empty()) return kDIFolderUnreadable;
    Status result = kOk;

    int32_t lastUsed = slots - 1;
    while (lastUsed >= 0 && slotMap[lastUsed] == 0) --lastUsed;
    const DirEntryBytes deleted = DeletedTemplate();

    // The folder's room, one cluster (or the whole root area) at a time.
    const int32_t perPiece = isRoot ? slots : spc;
    std::vector<uint8_t> piece(static_cast<size_t>(perPiece) * fat::kEntryBytes);
    for (int32_t first = 0; first < slots; first += perPiece) {
        int64_t at = SlotPosition(first, clusters);
        if (at < 0) break;   // the chain is shorter than the slots (a damaged image)
        const int32_t count = std::min(perPiece, slots - first);
        const uint32_t bytes = static_cast<uint32_t>(count) * fat::kEntryBytes;
        std::fill(piece.begin(), piece.end(), 0);
        // Existing room is read back, so entries that stay keep their bytes. New folders and room
        // added by growth are never read back. A piece that cannot be read is written from zeros.
        const bool fresh = IsNew() || (freshSlotsFrom >= 0 && first >= freshSlotsFrom);
        if (!fresh && output.ReadAt(piece.data(), static_cast<uint64_t>(at), bytes) != static_cast<int64_t>(bytes))
            std::fill(piece.begin(), piece.end(), 0);
        for (int32_t i = 0; i < count; ++i) {
            const int32_t slot = first + i;
            uint8_t* e = piece.data() + static_cast<size_t>(i) * fat::kEntryBytes;
            if (slot > lastUsed) {
                std::memset(e, 0, fat::kEntryBytes);
            } else if (fresh) {
                // Used slots also get the template here; the child's WriteChildEntries replaces
                // them afterwards.
                std::memcpy(e, deleted.data(), fat::kEntryBytes);   // a child writes over its own
            } else if (slotMap[slot] == 0) {
                // A slot freed in an existing folder has only its first byte changed; the rest of
                // its old entry is kept.
                e[0] = fat::kDeletedMark;
            }
        }
        if (output.WriteAt(piece.data(), static_cast<uint64_t>(at), bytes) != kOk && result == kOk) result = kFailed;
        if (!isRoot) output.ReportBytes(c.clusterSize);
    }

    if (!isRoot) {
        // "." names this folder, ".." its parent (cluster 0 for the root).
        DirEntryBytes dot = ShortEntry();
        std::memset(dot.data(), ' ', fat::kEntNameBytes);
        dot[0] = '.';
        dot[fat::kEntCaseFlags] = 0;
        DirEntryBytes dotdot;
        if (parent->IsRoot()) {
            // Below the root, ".." takes this folder's entry with cluster and size set to zero.
            dotdot = ShortEntry();
            bytes::PutLe16(&dotdot[fat::kEntCluster], 0);
            bytes::PutLe32(&dotdot[fat::kEntSize], 0);
        } else {
            dotdot = parent->ShortEntry();
        }
        std::memset(dotdot.data(), ' ', fat::kEntNameBytes);
        dotdot[0] = '.';
        dotdot[1] = '.';
        dotdot[fat::kEntCaseFlags] = 0;
        const uint64_t start = c.ClusterPosition(clusters[0]);
        if (output.WriteAt(dot.data(), start, fat::kEntryBytes) != kOk && result == kOk) result = kFailed;
        // ".." is written only when the first cluster has a second slot.
        if (spc > 1 && output.WriteAt(dotdot.data(), start + fat::kEntryBytes, fat::kEntryBytes) != kOk &&
            result == kOk)
            result = kFailed;
    }

    // Children: their own data first, then their entries into their slots.
    for (size_t i = 0; i < children.size(); ++i) {
        auto* child = static_cast<QuarnFATDIObject*>(children[i].get());
        Status s = child->SaveNode(output);
        // A failed child does not stop the rest; the first failure is the one returned.
        if (s != kOk && result == kOk) result = s;
        s = WriteChildEntries(output, *child, clusters);
        if (s != kOk && result == kOk) result = s;
    }
    return result;
}

Status QuarnFATTreeObject::WriteChildEntries(QuarnDIOuputControl& output, QuarnFATDIObject& child,
                                             const std::vector<uint32_t>& clusters) {
    if (child.shortSlot < 0) return kOk;
    std::vector<DirEntryBytes> entries;
    // The entries come long-name parts first and the short entry last, in slot order.
    child.BuildEntries(entries, true);
    const int32_t first = child.longNameFirstSlot >= 0 ? child.longNameFirstSlot : child.shortSlot;
    const int32_t reserved = child.shortSlot - first + 1;
    // When the name needs more entries than slots were reserved, only the short entry is written.
    if (static_cast<int32_t>(entries.size()) > reserved) {
        DirEntryBytes shortEntry = entries.back();
        entries.assign(1, shortEntry);
    }
    const DirEntryBytes deleted = DeletedTemplate();
    Status result = kOk;
    // Reserved slots left after the entries get the deleted template; a slot with no position ends
    // the write as unreadable.
    for (int32_t i = 0; i < reserved; ++i) {
        int64_t at = SlotPosition(first + i, clusters);
        if (at < 0) return kDIFolderUnreadable;
        const DirEntryBytes& e = i < static_cast<int32_t>(entries.size()) ? entries[i] : deleted;
        if (output.WriteAt(e.data(), static_cast<uint64_t>(at), fat::kEntryBytes) != kOk) result = kFailed;
    }
    return result;
}

Status QuarnFATTreeObject::ExtractNode(const std::string& folder, bool overwrite, const DIExtractCallback& callback) {
    if (callback) callback(*this, 0);
    std::string target = folder;
    // The root extracts straight into `folder`, which is created if it is missing; any other
    // folder makes or reuses a subfolder of its local name.
    if (IsRoot()) {
        if (!IsDirectory(target) && !MakeDirectories(target)) return kFailed;
    } else {
        std::string localName = FatLocalName(name);
        if (localName != name && control->renameNotice) control->renameNotice(*this, localName);
        target = JoinPath(folder, localName);
        std::error_code ec;
        auto st = std::filesystem::symlink_status(target, ec);
        if (!ec && std::filesystem::is_symlink(st)) return kFailed;   // never write through a link
        // An existing folder is reused and an existing non-folder is refused.
        if (!ec && std::filesystem::exists(st)) {
            if (!std::filesystem::is_directory(st)) return kFailed;
        } else if (!MakeDirectory(target)) {
            return kFailed;
        }
    }
    for (size_t i = 0; i < children.size(); ++i) {
        if (control->cancel) return kFailed;
        // The first child failure or a cancel ends the extraction, and children not yet done are
        // skipped.
        Status s = children[i]->ExtractNode(target, overwrite, callback);
        if (s != kOk) return s;
    }
    return kOk;
}

}  // namespace quarn
