/*
 * Manages the sectors of an image of `capacity_` sectors as a doubly linked list of blocks in
 * address order that covers every sector once, each block either used (with a reference count) or
 * free. Two MemBlockIndex objects keep sorted pointers by start sector: `blocks_` holds every
 * block and `free_` only the free ones, so lookups and best-fit scans avoid walking the list.
 * Block objects come from slabs and a spare list and are only reclaimed by clearing the map.
 * Release merges neighbours so no two free blocks touch, which NextUsed and UsedEnd rely on.
 * Public methods take `lock_`; the *Locked helpers expect it held.
 */
#include "engine/iso_memmgr.h"

#include "platform/memory.h"

#include <new>

#include <algorithm>

namespace quarn {

// ---- MemBlockIndex --------------------------------------------------------------------------

namespace {
// StartLess serves lower_bound (first block starting at or after a sector), SectorLess serves
// upper_bound (first block starting after it).
bool StartLess(const MemBlock* b, uint32_t sector) { return b->start < sector; }
bool SectorLess(uint32_t sector, const MemBlock* b) { return sector < b->start; }
}  // namespace

// Drops only the pointers; the blocks themselves belong to the manager's slabs.
void MemBlockIndex::Clear() {
    chunks_.clear();
    firstStarts_.clear();
    size_ = 0;
}

// Example: firstStarts_ {0, 500, 900} and sector 700: upper_bound lands on 900 (index 2), so chunk
// 1 is chosen.
size_t MemBlockIndex::ChunkFor(uint32_t sector) const {
    // The last chunk whose first start is <= sector (the first chunk when none is).
    auto it = std::upper_bound(firstStarts_.begin(), firstStarts_.end(), sector);
    return it == firstStarts_.begin() ? 0 : static_cast<size_t>(it - firstStarts_.begin()) - 1;
}

// Returns the block with the greatest start <= sector, which need not contain the sector; callers
// check its length themselves.
MemBlock* MemBlockIndex::FindAtOrBefore(uint32_t sector) const {
    if (size_ == 0) return nullptr;
    const auto& chunk = chunks_[ChunkFor(sector)];
    auto it = std::upper_bound(chunk.begin(), chunk.end(), sector, SectorLess);
    return it == chunk.begin() ? nullptr : *(it - 1);
}

// Keeps each chunk sorted by start and firstStarts_[i] equal to chunk i's front start; a chunk
// grows to kChunk + 1 entries at most, then splits.
void MemBlockIndex::Insert(MemBlock* block) {
    // The common cases of loading an image, whose files lie one after the other: a block cut
    // from the front of the last block (it goes right before it), or one after every block.
    if (!chunks_.empty() && chunks_.back().size() < kChunk && block->start > firstStarts_.back()) {
        auto& last = chunks_.back();
        const uint32_t start = block->start;
        const size_t n = last.size();
        if (start > last[n - 1]->start) {
            last.push_back(block);
            ++size_;
            return;
        }
        // The block falls between the last two entries, so one insert before the last keeps the
        // order.
        if (n >= 2 && start > last[n - 2]->start && start < last[n - 1]->start) {
            last.insert(last.end() - 1, block);
            ++size_;
            return;
        }
    }
    // An empty index gets one chunk; its first start is set here and corrected after the insert.
    if (chunks_.empty()) {
        chunks_.emplace_back().reserve(kChunk);
        firstStarts_.push_back(block->start);
    }
    const size_t c = ChunkFor(block->start);
    auto& chunk = chunks_[c];
    chunk.insert(std::lower_bound(chunk.begin(), chunk.end(), block->start, StartLess), block);
    ++size_;
    // Only chunk 0 can receive a start below its recorded first start, since ChunkFor picks the
    // last chunk whose first start is <= the new start; refreshing it keeps ChunkFor right.
    firstStarts_[c] = chunk.front()->start;
    // With kChunk + 1 entries the lower chunk keeps kChunk / 2 and the upper takes the rest;
    // reserving kChunk lets the upper grow without reallocating until its own split.
    if (chunk.size() > kChunk) {
        // Split in halves; the upper half becomes the next chunk.
        std::vector<MemBlock*> upper;
        upper.reserve(kChunk);
        upper.assign(chunk.begin() + static_cast<std::ptrdiff_t>(kChunk / 2), chunk.end());
        chunk.resize(kChunk / 2);
        const uint32_t upperFirst = upper.front()->start;
        chunks_.insert(chunks_.begin() + static_cast<std::ptrdiff_t>(c) + 1, std::move(upper));
        firstStarts_.insert(firstStarts_.begin() + static_cast<std::ptrdiff_t>(c) + 1, upperFirst);
    }
}

// Finds the entry by start and does nothing when the pointer found there is not `block`, so
// erasing a block that is not indexed is harmless.
void MemBlockIndex::Erase(MemBlock* block) {
    if (size_ == 0) return;
    const size_t c = ChunkFor(block->start);
    auto& chunk = chunks_[c];
    auto it = std::lower_bound(chunk.begin(), chunk.end(), block->start, StartLess);
    if (it == chunk.end() || *it != block) return;
    chunk.erase(it);
    --size_;
    // Empty chunks are removed so the last chunk is never empty, as the fast path of Insert reads
    // last[n - 1].
    if (chunk.empty()) {
        chunks_.erase(chunks_.begin() + static_cast<std::ptrdiff_t>(c));
        firstStarts_.erase(firstStarts_.begin() + static_cast<std::ptrdiff_t>(c));
    } else {
        firstStarts_[c] = chunk.front()->start;
    }
}

// ---- QuarnISOMemMgr -------------------------------------------------------------------------

void QuarnISOMemMgr::LargeFree::operator()(void* block) const { FreeLargeBlock(block); }

// A map starts as one free block covering all `capacity_` sectors.
QuarnISOMemMgr::QuarnISOMemMgr(uint32_t capacity) : capacity_(capacity) { ResetMap(); }

QuarnISOMemMgr::~QuarnISOMemMgr() { ClearMap(); }

// Drops every slab, so any MemBlock pointer handed out before no longer points at a block of this
// map.
void QuarnISOMemMgr::ClearLocked() {
    blocks_.Clear();
    free_.Clear();
    slabs_.clear();
    slabUsed_ = slabSize_ = 0;
    spare_.clear();
    head_ = tail_ = hint_ = nullptr;
    usedCount_ = 0;
    freeCount_ = 0;
}

void QuarnISOMemMgr::ClearMap() {
    std::lock_guard<std::mutex> g(lock_);
    ClearLocked();
}

void QuarnISOMemMgr::ResetMap() {
    std::lock_guard<std::mutex> g(lock_);
    ClearLocked();
    // With zero capacity the list stays empty; CheckInvariants skips its coverage checks when
    // head_ is null.
    if (capacity_ == 0) return;
    MemBlock* b = NewBlockLocked(0, capacity_, 0, 0);
    head_ = tail_ = b;
    blocks_.Insert(b);
    free_.Insert(b);
    freeCount_ = capacity_;
}

// Reuses a spare block first, otherwise takes the next slot of the newest slab. Block memory is
// owned by each slab's own buffer, so moving Slab objects inside slabs_ never moves a block and
// pointers stay valid until ClearLocked.
MemBlock* QuarnISOMemMgr::NewBlockLocked(uint32_t start, uint32_t length, int32_t used, int32_t references) {
    MemBlock* b;
    if (!spare_.empty()) {
        b = spare_.back();
        spare_.pop_back();
    } else {
        if (slabUsed_ == slabSize_) {
            // The first slab is small (most images need few blocks); then large blocks, so that
            // the blocks of a large image take a few page faults.
            Slab slab;
            // When the large allocation yields nothing, the slab falls back to a small array of
            // kSlab blocks.
            if (!slabs_.empty()) slab.large.reset(AllocateLargeBlock());
            if (slab.large) {
                slab.blocks = static_cast<MemBlock*>(slab.large.get());
                slabSize_ = kLargeBlockSize / sizeof(MemBlock);
            } else {
                slab.small = std::make_unique<MemBlock[]>(kSlab);
                slab.blocks = slab.small.get();
                slabSize_ = kSlab;
            }
            slabs_.push_back(std::move(slab));
            slabUsed_ = 0;
        }
        // Fresh slab memory is not in the cache: ask for the blocks a little ahead.
        if (slabUsed_ + 32 < slabSize_) __builtin_prefetch(&slabs_.back().blocks[slabUsed_ + 32], 1);
        b = new (&slabs_.back().blocks[slabUsed_++]) MemBlock;
    }
    *b = MemBlock{start, length, used, references, this, nullptr, nullptr};
    return b;
}

// The caller must already have unlinked the block and removed it from both indexes; clearing hint_
// keeps FindContainingLocked from returning a recycled block.
void QuarnISOMemMgr::DeleteBlockLocked(MemBlock* block) {
    if (hint_ == block) hint_ = nullptr;
    *block = MemBlock{};  // owner null: a stale pointer to it is refused by Release
    spare_.push_back(block);
}

bool QuarnISOMemMgr::IsLiveLocked(const MemBlock* block) const {
    return block != nullptr && block->owner == this;
}

MemBlock* QuarnISOMemMgr::FindContainingLocked(uint32_t sector) const {
    // Unsigned subtraction tests both bounds at once: with start 100 and length 10, sector 105
    // gives 5 < 10, while sector 95 wraps to a huge value and fails.
    if (hint_ != nullptr && sector - hint_->start < hint_->length) return hint_;
    // Loads mostly ask for the block right after the last one.
    if (hint_ != nullptr && hint_->next != nullptr && sector - hint_->next->start < hint_->next->length) {
        hint_ = hint_->next;
        return hint_;
    }
    MemBlock* b = blocks_.FindAtOrBefore(sector);
    // Null for sectors at or past the capacity, or when the map is empty.
    if (b == nullptr || sector - b->start >= b->length) return nullptr;
    hint_ = b;
    return b;
}

// Cuts `block` at `first` (start < first < end): a new block takes the leading part, the old
// block keeps the rest and moves to `first`. Both stay in the same (used or free) state, unless
// `takeLead`: then the leading part of a free block becomes used with one reference.
MemBlock* QuarnISOMemMgr::SplitLocked(MemBlock* block, uint32_t first, bool takeLead) {
    // Example: block 100..149 cut at 120 gives a lead 100..119 (length 20) and leaves the block as
    // 120..149 (length 30). Raising the block's start in place keeps both indexes sorted, because
    // the lead takes the old start and goes in right before it. Without `takeLead`, cutting a free
    // block briefly leaves two free blocks touching; callers then take one of them.
    uint32_t a = first - block->start;
    MemBlock* lead = NewBlockLocked(block->start, a, block->used, block->used ? block->references : 0);
    if (takeLead && !block->used) {
        lead->used = 1;
        lead->references = 1;
        freeCount_ -= a;
        usedCount_ += a;
    }
    block->start = first;
    block->length -= a;
    // Address order is kept: the lead goes right before the block.
    lead->prev = block->prev;
    lead->next = block;
    if (block->prev != nullptr)
        block->prev->next = lead;
    else
        head_ = lead;
    block->prev = lead;
    blocks_.Insert(lead);
    if (!lead->used) free_.Insert(lead);
    return lead;
}

// Turns a whole free block into a used one with a single reference and moves its sectors between
// the counters.
void QuarnISOMemMgr::TakeLocked(MemBlock* block) {
    free_.Erase(block);
    block->used = 1;
    block->references = 1;
    freeCount_ -= block->length;
    usedCount_ += block->length;
}

// Best fit over the free blocks in address order: an exact length stops the scan at once,
// otherwise the block leaving the fewest spare sectors wins. The block reaching the end of the map
// never replaces an earlier candidate, so it is picked only when no earlier free block is long
// enough. Example: free lengths 10, 6 and a 1000-sector tail with n = 5: the 6-sector block is
// cut, its first 5 sectors become used and 1 stays free.
Status QuarnISOMemMgr::AllocateSectors(uint32_t n, MemBlock** block, uint32_t* first) {
    std::lock_guard<std::mutex> g(lock_);
    if (n == 0 || n > freeCount_) return kNoSpace;
    MemBlock* candidate = nullptr;
    free_.ForEach([&](MemBlock* b) {
        if (b->length == n) {
            candidate = b;
            return false;
        }
        if (b->length > n) {
            bool isTail = b->start + b->length >= capacity_;
            if (candidate == nullptr) {
                candidate = b;
            } else if (!isTail && b->length - n < candidate->length - n) {
                candidate = b;
            }
        }
        return true;
    });
    if (candidate == nullptr) return kNoSpace;
    MemBlock* taken = candidate;
    if (candidate->length > n)
        taken = SplitLocked(candidate, candidate->start + n, true);
    else
        TakeLocked(taken);
    if (block) *block = taken;
    if (first) *first = taken->start;
    return kOk;
}

Status QuarnISOMemMgr::AllocateBytes(uint64_t bytes, MemBlock** block, uint32_t* first) {
    // Rounds up to 2048-byte sectors: 2049 bytes need 2 sectors, and 0 bytes give 0 sectors, which
    // AllocateSectors refuses.
    uint64_t sectors = (bytes + 2047) / 2048;
    if (sectors > 0xFFFFFFFFull) return kNoSpace;
    return AllocateSectors(static_cast<uint32_t>(sectors), block, first);
}

// A free block containing `first` is cut so the returned block begins at `first`; a used block
// containing it is shared as a whole by adding one reference, unless `exclusive`.
Status QuarnISOMemMgr::ReserveRange(uint32_t first, uint32_t count, bool exclusive, MemBlock** block) {
    std::lock_guard<std::mutex> g(lock_);
    if (count == 0 || count > freeCount_) return kNoSpace;
    MemBlock* b = FindContainingLocked(first);
    if (b == nullptr) return kNoSpace;
    if (!b->used) {
        // Cut without taking: the lead before `first` stays free, and `b` is made used right
        // below, so no two free blocks are left touching.
        if (b->start < first) SplitLocked(b, first);  // b keeps the part from `first`
        if (b->length > count)
            b = SplitLocked(b, first + count, true);  // the leading `count` sectors
        else
            TakeLocked(b);
        if (block) *block = b;
        return kOk;
    }
    if (exclusive) return kNoSpace;
    ++b->references;
    if (block) *block = b;
    return kOk;
}

// Runs the same checks as ReserveRange without changing the map, apart from moving the lookup
// hint.
Status QuarnISOMemMgr::CanReserve(uint32_t first, uint32_t count, bool exclusive) const {
    std::lock_guard<std::mutex> g(lock_);
    if (count == 0 || count > freeCount_) return kNoSpace;
    const MemBlock* b = FindContainingLocked(first);
    if (b == nullptr || (b->used && exclusive)) return kNoSpace;
    return kOk;
}

// Takes every free sector in [first, first + count), clipped to the capacity, skips used blocks
// and returns how many sectors it took. Example: used 0..14 and free 15..39 with first 10 and
// count 20: the walk skips to 15, takes 15..29 and returns 15.
uint32_t QuarnISOMemMgr::ReserveFree(uint32_t first, uint32_t count, std::vector<MemBlock*>* taken) {
    std::lock_guard<std::mutex> g(lock_);
    if (first >= capacity_) return 0;
    // Taking the smaller of count and capacity_ - first keeps the sum from overflowing.
    const uint32_t end = first + std::min(count, capacity_ - first);
    uint32_t reserved = 0;
    uint32_t s = first;
    while (s < end) {
        MemBlock* b = FindContainingLocked(s);
        if (b == nullptr) break;
        // Read before any cut, so the walk moves past the whole original block.
        const uint32_t blockEnd = b->start + b->length;
        if (!b->used) {
            if (b->start < s) SplitLocked(b, s);  // b keeps the part from s
            const uint32_t n = std::min(blockEnd, end) - s;
            if (b->length > n)
                b = SplitLocked(b, s + n, true);
            else
                TakeLocked(b);
            reserved += n;
            if (taken != nullptr) taken->push_back(b);
        }
        s = blockEnd;
    }
    return reserved;
}

// Returns `sector` itself when it is used, otherwise the start of the next used block, or
// capacity_ when there is none.
uint32_t QuarnISOMemMgr::NextUsed(uint32_t sector) const {
    std::lock_guard<std::mutex> g(lock_);
    if (sector >= capacity_) return capacity_;
    const MemBlock* b = FindContainingLocked(sector);
    if (b == nullptr) return capacity_;
    if (b->used) return sector;
    // No two free blocks touch: the block after a free one is used.
    return b->next != nullptr ? b->next->start : capacity_;
}

Status QuarnISOMemMgr::ReserveRangeBytes(uint32_t first, uint64_t bytes, MemBlock** block) {
    uint64_t sectors = (bytes + 2047) / 2048;
    if (sectors > 0xFFFFFFFFull) return kNoSpace;
    return ReserveRange(first, static_cast<uint32_t>(sectors), false, block);
}

// A block recycled by DeleteBlockLocked has a null owner and is refused. Each shared ReserveRange
// added a reference, so only the last Release frees the sectors.
Status QuarnISOMemMgr::Release(MemBlock* block) {
    std::lock_guard<std::mutex> g(lock_);
    if (!IsLiveLocked(block) || !block->used) return kFailed;
    if (--block->references > 0) return kStillReferenced;
    block->used = 0;
    block->references = 0;
    usedCount_ -= block->length;
    freeCount_ += block->length;
    // Merge with the free neighbours into the leftmost block of the run (no two free blocks
    // touch, so the run is at most the previous block, this one and the next).
    MemBlock* keep = block;
    MemBlock* prev = block->prev;
    // The used block was never in free_, so only blocks_ must drop it; prev keeps its start and
    // stays valid in free_.
    if (prev != nullptr && !prev->used) {
        keep = prev;
        prev->length += block->length;
        prev->next = block->next;
        if (block->next != nullptr)
            block->next->prev = prev;
        else
            tail_ = prev;
        blocks_.Erase(block);
        DeleteBlockLocked(block);
    } else {
        free_.Insert(block);
    }
    MemBlock* next = keep->next;
    if (next != nullptr && !next->used) {
        keep->length += next->length;
        keep->next = next->next;
        if (next->next != nullptr)
            next->next->prev = keep;
        else
            tail_ = keep;
        free_.Erase(next);
        blocks_.Erase(next);
        DeleteBlockLocked(next);
    }
    return kOk;
}

// Returns 0 when no block is used.
uint32_t QuarnISOMemMgr::UsedEnd() const {
    std::lock_guard<std::mutex> g(lock_);
    // No two free blocks touch: the last used block is the last block or the one before it.
    for (const MemBlock* b = tail_; b != nullptr; b = b->prev)
        if (b->used) return b->start + b->length;
    return 0;
}

uint32_t QuarnISOMemMgr::UsedCount() const {
    std::lock_guard<std::mutex> g(lock_);
    return usedCount_;
}

uint32_t QuarnISOMemMgr::FreeCount() const {
    std::lock_guard<std::mutex> g(lock_);
    return freeCount_;
}

// Copies the blocks in address order; the prev and next fields of the copies still point at the
// map's own blocks.
std::vector<MemBlock> QuarnISOMemMgr::Blocks() const {
    std::lock_guard<std::mutex> g(lock_);
    std::vector<MemBlock> out;
    out.reserve(blocks_.Size());
    for (const MemBlock* b = head_; b != nullptr; b = b->next) out.push_back(*b);
    return out;
}

// Copies in free_ order, which is address order.
std::vector<MemBlock> QuarnISOMemMgr::FreeBlocks() const {
    std::lock_guard<std::mutex> g(lock_);
    std::vector<MemBlock> out;
    out.reserve(free_.Size());
    free_.ForEach([&](const MemBlock* b) {
        out.push_back(*b);
        return true;
    });
    return out;
}

std::vector<MemBlock> QuarnISOMemMgr::UsedBlocks() const {
    std::lock_guard<std::mutex> g(lock_);
    std::vector<MemBlock> out;
    for (const MemBlock* b = head_; b != nullptr; b = b->next)
        if (b->used) out.push_back(*b);
    return out;
}

// One walk over the list checks links, owner, contiguous coverage, index membership, no touching
// free blocks and the counters; a second walk checks that blocks_ lists the blocks in the same
// order as the links.
bool QuarnISOMemMgr::CheckInvariants(std::string* why) const {
    std::lock_guard<std::mutex> g(lock_);
    auto fail = [&](const std::string& w) {
        if (why) *why = w;
        return false;
    };
    uint32_t expect = 0, used = 0, freeSum = 0;
    bool prevFree = false;
    size_t nBlocks = 0, nFree = 0;
    const MemBlock* before = nullptr;
    for (const MemBlock* b = head_; b != nullptr; b = b->next) {
        if (b->owner != this) return fail("block not owned by this manager");
        if (b->prev != before) return fail("broken address order links at sector " + std::to_string(b->start));
        if (b->start != expect) return fail("gap or overlap at sector " + std::to_string(b->start));
        if (b->length == 0) return fail("empty block");
        if (blocks_.FindAtOrBefore(b->start) != b) return fail("block missing from the index at " + std::to_string(b->start));
        expect = b->start + b->length;
        ++nBlocks;
        if (b->used) {
            if (b->references < 1) return fail("used block without references");
            // A used block is wrongly indexed only if free_ returns it for its own start, since
            // FindAtOrBefore gives the exact block when one starts there.
            if (free_.FindAtOrBefore(b->start) == b) return fail("used block in the free index");
            used += b->length;
            prevFree = false;
        } else {
            if (prevFree) return fail("two adjacent free blocks at " + std::to_string(b->start));
            if (free_.FindAtOrBefore(b->start) != b) return fail("free block missing from the free index");
            freeSum += b->length;
            ++nFree;
            prevFree = true;
        }
        before = b;
    }
    if (before != tail_) return fail("last block differs from the tail");
    // Skipped for an empty map, which only a zero capacity leaves after ResetMap.
    if (head_ != nullptr && expect != capacity_) return fail("blocks do not reach the capacity");
    if (nBlocks != blocks_.Size() || nFree != free_.Size()) return fail("index sizes differ from the blocks");
    bool ordered = true;
    const MemBlock* last = nullptr;
    blocks_.ForEach([&](const MemBlock* b) {
        if (last != nullptr && last->next != b) ordered = false;
        last = b;
        return ordered;
    });
    if (!ordered) return fail("index order differs from the address order");
    if (used != usedCount_ || freeSum != freeCount_) return fail("counts do not match the blocks");
    if (head_ != nullptr && used + freeSum != capacity_) return fail("used + free != capacity");
    return true;
}

}  // namespace quarn
