/*
 * Keeps the first FAT in memory together with a one-bit-per-entry allocation bitmap, and hands out
 * and frees cluster chains on them. The constructor builds the bitmap and free count from the FAT
 * bytes. After that, allocation and freeing change the FAT entries, the bitmap, free_ and
 * lowestFree_ together, so the four agree. FAT12 entries are packed 12 bits to 1.5 bytes; FAT16
 * entries are 2 bytes each.
 */
#include "diskimage/fat_mem_mgr.h"

#include <algorithm>

#include "diskimage/fat_layout.h"

namespace quarn {

QuarnFATMemMgr::QuarnFATMemMgr(std::vector<uint8_t> fat, int kind, uint32_t clusterSize, uint32_t covered)
    : fat_(std::move(fat)), kind_(kind == 16 ? 16 : 12), clusterSize_(clusterSize ? clusterSize : 512) {
    while ((2u << clusterShift_) <= clusterSize_ && clusterShift_ < 31) ++clusterShift_;
    // covered_ is capped at this threshold, so no cluster number handed out falls in the range
    // IsEnd treats as a chain end.
    endThreshold_ = kind_ == 12 ? 0xFF0 : 0xFFF0;
    // Never more entries than the held bytes contain, nor than a FAT entry can number.
    uint64_t held = static_cast<uint64_t>(fat_.size()) * 8 / static_cast<uint64_t>(kind_);
    // Example: a FAT12 table of 4608 bytes holds 4608 * 8 / 12 = 3072 entries.
    uint64_t limit = std::min<uint64_t>(held, endThreshold_);
    covered_ = static_cast<uint32_t>(std::min<uint64_t>(covered, limit));
    bitmap_.assign((covered_ + 7) / 8, 0);
    for (uint32_t n = 0; n < covered_; ++n) {
        // Entries 0 and 1 and every non-zero entry (linked, end or any other value) count as used.
        if (n < 2 || GetFatEntry(n) != 0) {
            SetBit(n, true);
        } else {
            ++free_;
            if (lowestFree_ < 0) lowestFree_ = n;
        }
    }
}

bool QuarnFATMemMgr::EntryHeld(uint32_t n) const {
    // A FAT12 entry n spans bytes n*3/2 and the one after it; for n = 3 those are bytes 4 and 5.
    size_t last = kind_ == 12 ? static_cast<size_t>(n) * 3 / 2 + 1 : static_cast<size_t>(n) * 2 + 1;
    return n < covered_ && last < fat_.size();
}

uint32_t QuarnFATMemMgr::GetFatEntry(uint32_t n) const {
    if (!EntryHeld(n)) return EndMarker();
    if (kind_ == 16) return bytes::GetLe16(&fat_[static_cast<size_t>(n) * 2]);
    uint32_t word = bytes::GetLe16(&fat_[static_cast<size_t>(n) * 3 / 2]);
    // Odd entries take the upper 12 bits of the 16-bit word, and even entries the lower 12. Entry
    // 3 reads the word at byte 4 and shifts it right by 4.
    return (n & 1) ? word >> 4 : word & 0xFFF;
}

void QuarnFATMemMgr::SetFatEntry(uint32_t n, uint32_t value) {
    if (!EntryHeld(n)) return;
    if (kind_ == 16) {
        bytes::PutLe16(&fat_[static_cast<size_t>(n) * 2], value & 0xFFFF);
        return;
    }
    uint8_t* p = &fat_[static_cast<size_t>(n) * 3 / 2];
    uint32_t word = bytes::GetLe16(p);
    value &= 0xFFF;
    // Only the 12 bits of this entry change; the nibble that belongs to the neighbouring entry is
    // kept.
    word = (n & 1) ? ((value << 4) | (word & 0x000F)) : (value | (word & 0xF000));
    bytes::PutLe16(p, word);
}

bool QuarnFATMemMgr::IsUsed(uint32_t n) const {
    if (n >= covered_) return true;
    return (bitmap_[n >> 3] >> (n & 7)) & 1;
}

void QuarnFATMemMgr::SetBit(uint32_t n, bool used) {
    if (n >= covered_) return;
    if (used) bitmap_[n >> 3] = static_cast<uint8_t>(bitmap_[n >> 3] | (1u << (n & 7)));
    else bitmap_[n >> 3] = static_cast<uint8_t>(bitmap_[n >> 3] & ~(1u << (n & 7)));
}

int64_t QuarnFATMemMgr::FindNextFree(int64_t after) const {
    int64_t n = std::max<int64_t>(after + 1, 2);
    while (n < covered_) {
        // Whole bytes at a time once aligned.
        if ((n & 7) == 0 && bitmap_[static_cast<size_t>(n >> 3)] == 0xFF) {
            n += 8;
            continue;
        }
        if (!IsUsed(static_cast<uint32_t>(n))) return n;
        ++n;
    }
    return -1;
}

int64_t QuarnFATMemMgr::AllocateClusters(uint32_t n) {
    // The clusters are collected before anything is written, so a shortfall returns -1 with the
    // FAT and the bitmap unchanged.
    if (n == 0 || free_ < n || lowestFree_ < 0) return -1;
    std::vector<uint32_t> taken;
    taken.reserve(n);
    int64_t c = lowestFree_;
    while (taken.size() < n) {
        if (c < 0) return -1;   // bitmap and free count disagree: change nothing
        taken.push_back(static_cast<uint32_t>(c));
        c = FindNextFree(c);
    }
    for (size_t i = 0; i < taken.size(); ++i) {
        // The clusters are linked in ascending order, and the last one gets the end marker.
        SetFatEntry(taken[i], i + 1 < taken.size() ? taken[i + 1] : EndMarker());
        SetBit(taken[i], true);
    }
    // The taken clusters were the lowest free ones, so the next free cluster after the last one is
    // the new lowest.
    lowestFree_ = FindNextFree(taken.back());
    free_ -= n;
    return taken.front();
}

int64_t QuarnFATMemMgr::AllocateForSize(uint64_t bytes) {
    if (bytes == 0) return 0;
    // Rounds up. With 512-byte clusters, 1500 bytes need 3 clusters.
    uint64_t count = (bytes + clusterSize_ - 1) / clusterSize_;
    if (count > free_) return -1;
    return AllocateClusters(static_cast<uint32_t>(count));
}

int64_t QuarnFATMemMgr::ExtendChain(uint32_t first, uint64_t bytes) {
    if (bytes == 0) return -1;
    int64_t added = AllocateForSize(bytes);
    if (added <= 0) return -1;
    if (!IsDataCluster(first)) return added;   // nothing to link behind: a chain of its own
    uint32_t cur = first;
    for (uint32_t steps = 0; steps < covered_; ++steps) {
        uint32_t next = GetFatEntry(cur);
        // A tail that points at a free or outside cluster also counts as the end, and the new
        // clusters are linked there.
        if (IsEnd(next) || !IsDataCluster(next) || next == static_cast<uint32_t>(added)) {
            SetFatEntry(cur, static_cast<uint32_t>(added));
            return added;
        }
        cur = next;
    }
    FreeChain(static_cast<uint32_t>(added));   // a chain that runs in a circle has no end
    return -1;
}

void QuarnFATMemMgr::FreeChain(uint32_t first) {
    uint32_t cur = first;
    // The walk stops at a cluster that is already free, so freeing a chain twice or freeing a
    // shared tail never counts free_ twice.
    for (uint32_t steps = 0; steps < covered_ && IsDataCluster(cur) && IsUsed(cur); ++steps) {
        uint32_t next = GetFatEntry(cur);
        SetFatEntry(cur, 0);
        SetBit(cur, false);
        ++free_;
        if (lowestFree_ < 0 || cur < lowestFree_) lowestFree_ = cur;
        if (IsEnd(next)) break;
        cur = next;
    }
}

}  // namespace quarn
