// The state of one image load, shared by the directory walk (engine/iso_loader.cpp) and the
// comparison of the primary and Joliet trees (engine/iso_loader_trees.cpp). Internal to the
// engine's loader.
#pragma once
#include "engine/iso_control.h"
#include "engine/status.h"
#include "platform/memory.h"

#include <array>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

namespace quarn {

class QuarnISONodeTree;

inline constexpr uint32_t kLoadSector = 2048;
inline constexpr int kLoadMaxDepth = 256;  // folders nest at most this deep

enum class LoadNames : uint8_t { kLoadedTree, kJoliet, kIso };

// State of one load: the image size, the folder extents already walked, the depth, the
// directory-read budget and a one-sector cache for continuation areas (records of one folder
// usually share their continuation sector).
struct LoadContext {
    QuarnISOControl* control = nullptr;
    uint64_t imageSectors = 0;
    std::unordered_set<uint32_t> visitedFolders;
    int depth = 0;
    uint64_t directoryBudget = 0;  // sectors of folder extents that may still be read
    // Which identifiers name the nodes being loaded: those of the loaded tree (Rock Ridge, else
    // Joliet, else ISO 9660), or, for entries found only in the other tree, that tree's.
    LoadNames names = LoadNames::kLoadedTree;
    // The record being parsed begins a run of extents of one file (ISO 9660 level 3): the
    // file's size, the sum of the run (engine/iso_multi_extent.h). 0: a record of its own.
    uint64_t runBytes = 0;
    uint32_t cachedSector = 0;
    bool cacheValid = false;
    std::array<uint8_t, kLoadSector> cache{};
    // Buffers reused by every folder walk (a fresh large allocation per folder costs more than
    // the walk): the read buffer, and the collected records per depth.
    std::vector<uint8_t> readBuffer;
    std::deque<std::vector<std::pair<size_t, size_t>>> spansAtDepth;  // a deque: growing it keeps the references of outer levels
    // The directory of the folder being loaded: its children's raw records refer into it.
    std::shared_ptr<const void> recordStore;
    const uint8_t* storeBegin = nullptr;
    size_t storeSize = 0;
    // Directories of ordinary size are read one after the other into large shared buffers (a
    // buffer lives while a record refers into it): no copy of the records, no heap block per
    // folder, and few page faults for a large tree.
    std::shared_ptr<uint8_t> arena;
    size_t arenaUsed = 0;
    // Relocation folders ("rr_moved") that ResolveRelocations took out of the tree once they were
    // empty: their folder and name. An empty folder of that name in the other tree stays out too.
    std::vector<std::pair<const QuarnISONodeTree*, std::string>> droppedRelocationFolders;

    // Room for `bytes` of directory in the arena; null when the directory is too large for it
    // (it then gets a buffer of its own). Under AddressSanitizer every directory gets its own
    // heap buffer, so that a read past a folder's records is caught.
    uint8_t* ArenaRoom(size_t bytes) {
        if (kAddressSanitized || bytes > kLargeBlockSize / 4) return nullptr;
        if (!arena || kLargeBlockSize - arenaUsed < bytes) {
            void* block = AllocateLargeBlock();
            if (block == nullptr) return nullptr;
            arena = std::shared_ptr<uint8_t>(static_cast<uint8_t*>(block), [](uint8_t* b) { FreeLargeBlock(b); });
            arenaUsed = 0;
        }
        return arena.get() + arenaUsed;
    }

    Status ReadCached(uint32_t sector, const uint8_t** data) {
        if (!cacheValid || cachedSector != sector) {
            cacheValid = false;
            if (sector >= imageSectors) return kReadFailed;
            Status s = control->ReadSectorsInto(sector, 1, cache.data());
            if (s != kOk) return s;
            cachedSector = sector;
            cacheValid = true;
        }
        *data = cache.data();
        return kOk;
    }
};

// Reads the tree the image's load did not take (the Joliet tree beside a primary tree with Rock
// Ridge names, or the primary tree beside a loaded Joliet tree) and compares it with the loaded
// one, folder by folder: an entry of the loaded tree that the other one lacks is marked as missing
// from it (a source flags bit of the node), an entry only the other tree holds is loaded into the tree
// and marked as missing from the loaded one. Files are matched by their extent and size, folders
// and empty files by name. A folder of the other tree that cannot be read leaves its entries as
// they are (in both trees).
void MatchOtherTree(LoadContext& ctx, QuarnISONodeTree& root, const uint8_t* otherRootRecord, bool otherIsJoliet);

// Puts the folders that Rock Ridge relocation moved (CL, RE entries; "rr_moved") back at their
// original places and drops the relocation folders this empties (engine/iso_relocation.cpp).
void ResolveRelocations(LoadContext& ctx, QuarnISONodeTree& root);
// True when the other tree's record `record` (named `name`, in `folder`) is an empty folder
// named like a relocation folder ResolveRelocations dropped from `folder`.
bool IsDroppedRelocationFolder(LoadContext& ctx, const QuarnISONodeTree& folder, const std::string& name,
                               const uint8_t* record, size_t length);

}  // namespace quarn
