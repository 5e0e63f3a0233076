// The sector map of an image: which logical sectors are reserved and which are free.
#pragma once
#include "engine/status.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace quarn {

// One range of sectors. Blocks tile 0 .. capacity-1; a used block may have several holders.
struct MemBlock {
    uint32_t start = 0;
    uint32_t length = 0;
    int32_t used = 0;        // 1 = reserved, 0 = free
    int32_t references = 0;  // holders of a used block
    const void* owner = nullptr;  // the manager holding the block; null once merged away
    // The manager's bookkeeping: the blocks before and after this one in address order.
    MemBlock* prev = nullptr;
    MemBlock* next = nullptr;
};

// Blocks ordered by start, for "the block at or before sector s". A sorted array cut into
// chunks of at most kChunk entries: inserting or erasing moves at most one chunk's entries
// (plus the short list of chunks when one is split or emptied), and the common cases — blocks
// added at the end of the used area, one after the other — touch only the last chunk.
class MemBlockIndex {
public:
    void Clear();
    size_t Size() const { return size_; }
    // The block with the greatest start <= sector; null if none.
    MemBlock* FindAtOrBefore(uint32_t sector) const;
    // Adds a block by its start (no block of the index may have the same start).
    void Insert(MemBlock* block);
    // Removes the block (found by its current start).
    void Erase(MemBlock* block);
    // Calls f(MemBlock*) for every block in address order (stops when f returns false).
    template <class F>
    void ForEach(F f) const {
        for (const auto& chunk : chunks_)
            for (MemBlock* b : chunk)
                if (!f(b)) return;
    }

private:
    static constexpr size_t kChunk = 512;
    size_t ChunkFor(uint32_t sector) const;  // the chunk whose range holds `sector`
    std::vector<std::vector<MemBlock*>> chunks_;
    std::vector<uint32_t> firstStarts_;  // start of each chunk's first block
    size_t size_ = 0;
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
    // What ReserveRange(first, count, exclusive) would answer, without reserving anything.
    Status CanReserve(uint32_t first, uint32_t count, bool exclusive) const;
    // Reserves every free sector of first .. first+count-1 (cut at the capacity), one block per
    // free run (appended to `taken` when given); sectors already used are left as they are.
    // Returns how many sectors became used.
    uint32_t ReserveFree(uint32_t first, uint32_t count, std::vector<MemBlock*>* taken = nullptr);
    // The first used sector at or after `sector`; the capacity when there is none.
    uint32_t NextUsed(uint32_t sector) const;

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
    // True when the blocks tile the capacity, no two free blocks touch, the counts add up and
    // the indexes list exactly the blocks (all of them, and the free ones) in address order.
    bool CheckInvariants(std::string* why = nullptr) const;

private:
    void ClearLocked();
    // Returns the new leading block; `takeLead` makes it used (one reference).
    MemBlock* SplitLocked(MemBlock* block, uint32_t first, bool takeLead = false);
    MemBlock* FindContainingLocked(uint32_t sector) const;
    bool IsLiveLocked(const MemBlock* block) const;
    // Makes a free block used with one reference (it leaves the free index).
    void TakeLocked(MemBlock* block);

    mutable std::mutex lock_;
    uint32_t capacity_;
    uint32_t usedCount_ = 0;
    uint32_t freeCount_ = 0;
    MemBlock* head_ = nullptr;         // first and last block in address order
    MemBlock* tail_ = nullptr;
    mutable MemBlock* hint_ = nullptr; // the block found or cut last (the next search starts there)
    MemBlockIndex blocks_;             // every block by start
    MemBlockIndex free_;               // the free blocks by start
    // Blocks live in a pool that is only given back by ClearMap, so a pointer to a block that
    // was merged away can still be recognised (its owner is null) instead of being read after
    // it was freed.
    MemBlock* NewBlockLocked(uint32_t start, uint32_t length, int32_t used, int32_t references);
    void DeleteBlockLocked(MemBlock* block);
    static constexpr size_t kSlab = 1024;
    struct LargeFree {
        void operator()(void* block) const;
    };
    struct Slab {
        MemBlock* blocks = nullptr;
        std::unique_ptr<MemBlock[]> small;
        std::unique_ptr<void, LargeFree> large;
    };
    std::vector<Slab> slabs_;
    size_t slabUsed_ = 0;              // blocks handed out from the last slab
    size_t slabSize_ = 0;              // blocks the last slab holds
    std::vector<MemBlock*> spare_;
};

}  // namespace quarn
