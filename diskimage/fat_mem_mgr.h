// QuarnFATMemMgr: the first FAT held in memory, with an allocation bitmap over its entries.
#pragma once
#include <cstdint>
#include <vector>

namespace quarn {

class QuarnFATMemMgr {
public:
    // `fat` holds the first bytes of the first FAT; `kind` is 12 or 16. The manager covers
    // entries 0 .. covered - 1, bounded by what `fat` holds; entries 0 and 1 are never free.
    QuarnFATMemMgr(std::vector<uint8_t> fat, int kind, uint32_t clusterSize, uint32_t covered);

    // FAT entry n; an entry outside the covered ones reads as the end of a chain.
    uint32_t GetFatEntry(uint32_t n) const;
    // Writes FAT entry n; entries outside the covered ones are never written.
    void SetFatEntry(uint32_t n, uint32_t value);

    // Next free entry above `after`, or -1. No wrap-around.
    int64_t FindNextFree(int64_t after) const;
    // Takes n clusters, links them into one chain ending with the end marker and returns the
    // first, or -1 when fewer than n are free (nothing changes then). n must be at least 1.
    int64_t AllocateClusters(uint32_t n);
    // Clusters for `bytes` bytes: 0 (no cluster) for 0 bytes, -1 when there is no room.
    int64_t AllocateForSize(uint64_t bytes);
    // Allocates clusters for `bytes` bytes and links them behind the chain that starts at
    // `first`; returns the first new cluster, or -1 (nothing changes then).
    int64_t ExtendChain(uint32_t first, uint64_t bytes);
    // Frees the chain that starts at `first`; a chain that runs in a circle or leaves the
    // covered entries stops there.
    void FreeChain(uint32_t first);

    bool IsCovered(uint32_t n) const { return n < covered_; }
    bool IsDataCluster(uint32_t n) const { return n >= 2 && n < covered_; }
    bool IsUsed(uint32_t n) const;
    bool IsEnd(uint32_t value) const { return value >= endThreshold_; }
    uint32_t EndMarker() const { return kind_ == 12 ? 0xFFF : 0xFFFF; }

    const std::vector<uint8_t>& fat() const { return fat_; }
    int kind() const { return kind_; }
    uint32_t clusterSize() const { return clusterSize_; }
    uint32_t clusterShift() const { return clusterShift_; }
    uint32_t coveredEntries() const { return covered_; }
    // Data clusters the manager can hand out (covered entries without 0 and 1).
    uint32_t dataClusters() const { return covered_ > 2 ? covered_ - 2 : 0; }
    uint32_t freeEntries() const { return free_; }
    int64_t lowestFree() const { return lowestFree_; }

private:
    void SetBit(uint32_t n, bool used);
    bool EntryHeld(uint32_t n) const;

    std::vector<uint8_t> fat_;
    int kind_;
    uint32_t clusterSize_;
    uint32_t clusterShift_ = 0;
    uint32_t covered_;
    uint32_t endThreshold_;
    std::vector<uint8_t> bitmap_;
    uint32_t free_ = 0;
    int64_t lowestFree_ = -1;
};

}  // namespace quarn
