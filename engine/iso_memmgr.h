// The sector map of an image: which logical sectors are reserved and which are free.
#pragma once
#include "engine/status.h"

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <deque>
#include <vector>

namespace quarn {

// One range of sectors. Blocks tile 0 .. capacity-1; a used block may have several holders.
struct MemBlock {
    uint32_t start = 0;
    uint32_t length = 0;
    int32_t used = 0;        // 1 = reserved, 0 = free
    int32_t references = 0;  // holders of a used block
    const void* owner = nullptr;  // the manager holding the block; null once merged away
};

// Allocator of logical sectors. Every public operation holds the manager's lock, so one
// manager may be shared by several threads. Block pointers stay valid until the block is
// released and merged.
class QuarnISOMemMgr {
public:
    static constexpr uint32_t kDefaultCapacity = 5247000;

    explicit QuarnISOMemMgr(uint32_t capacity = kDefaultCapacity);
    ~QuarnISOMemMgr();
    QuarnISOMemMgr(const QuarnISOMemMgr&) = delete;
    QuarnISOMemMgr& operator=(const QuarnISOMemMgr&) = delete;

    // Deletes every block (the map is then empty, not even free).
    void ClearMap();
    // One free block covering the whole capacity.
    void ResetMap();

    // Takes n sectors from the free blocks: an exact fit at once, else the best fit among the
    // holes, the free tail only when no hole fits. 16 when n is 0 or more than is free.
    Status AllocateSectors(uint32_t n, MemBlock** block, uint32_t* first);
    Status AllocateBytes(uint64_t bytes, MemBlock** block, uint32_t* first);

    // Reserves count sectors from `first`. Inside a free block: that part (cut at the free
    // block's end) becomes used with one reference. Otherwise, unless exclusive, a used block
    // containing `first` gains a reference and is returned. 16 on refusal.
    Status ReserveRange(uint32_t first, uint32_t count, bool exclusive, MemBlock** block);
    Status ReserveRangeBytes(uint32_t first, uint64_t bytes, MemBlock** block);

    // Drops one reference: 1 for a block that is not used (or unknown), 25 while references
    // remain, 0 when the block became free (merged with free neighbours).
    Status Release(MemBlock* block);

    // Sector just after the last used block (0 when nothing is used).
    uint32_t UsedEnd() const;

    uint32_t Capacity() const { return capacity_; }
    uint32_t UsedCount() const;
    uint32_t FreeCount() const;

    // Copies of the blocks in address order (for tests and diagnostics).
    std::vector<MemBlock> Blocks() const;
    std::vector<MemBlock> FreeBlocks() const;
    std::vector<MemBlock> UsedBlocks() const;
    // True when the blocks tile the capacity, no two free blocks touch, and the counts add up.
    bool CheckInvariants(std::string* why = nullptr) const;

private:
    MemBlock* SplitLocked(MemBlock* block, uint32_t first);  // returns the new leading block
    MemBlock* FindContainingLocked(uint32_t sector) const;
    bool IsLiveLocked(const MemBlock* block) const;

    mutable std::mutex lock_;
    uint32_t capacity_;
    uint32_t usedCount_ = 0;
    uint32_t freeCount_ = 0;
    std::map<uint32_t, MemBlock*> blocks_;   // every block by start (address order)
    std::map<uint32_t, MemBlock*> free_;     // free list, address order
    std::map<uint32_t, MemBlock*> usedList_; // used list, address order
    // Blocks live in a pool that is only given back by ClearMap, so a pointer to a block that
    // was merged away can still be recognised (its owner is null) instead of being read after
    // it was freed.
    MemBlock* NewBlockLocked(uint32_t start, uint32_t length, int32_t used, int32_t references);
    void DeleteBlockLocked(MemBlock* block);
    std::deque<MemBlock> pool_;
    std::vector<MemBlock*> spare_;
};

}  // namespace quarn
