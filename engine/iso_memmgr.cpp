#include "engine/iso_memmgr.h"

#include <iterator>

namespace quarn {

QuarnISOMemMgr::QuarnISOMemMgr(uint32_t capacity) : capacity_(capacity) { ResetMap(); }

QuarnISOMemMgr::~QuarnISOMemMgr() { ClearMap(); }

void QuarnISOMemMgr::ClearMap() {
    std::lock_guard<std::mutex> g(lock_);
    blocks_.clear();
    free_.clear();
    usedList_.clear();
    pool_.clear();
    spare_.clear();
    usedCount_ = 0;
    freeCount_ = 0;
}

void QuarnISOMemMgr::ResetMap() {
    ClearMap();
    std::lock_guard<std::mutex> g(lock_);
    if (capacity_ == 0) return;
    MemBlock* b = NewBlockLocked(0, capacity_, 0, 0);
    blocks_[0] = b;
    free_[0] = b;
    freeCount_ = capacity_;
}

MemBlock* QuarnISOMemMgr::NewBlockLocked(uint32_t start, uint32_t length, int32_t used, int32_t references) {
    MemBlock* b;
    if (!spare_.empty()) {
        b = spare_.back();
        spare_.pop_back();
    } else {
        b = &pool_.emplace_back();
    }
    *b = MemBlock{start, length, used, references, this};
    return b;
}

void QuarnISOMemMgr::DeleteBlockLocked(MemBlock* block) {
    *block = MemBlock{};  // owner null: a stale pointer to it is refused by Release
    spare_.push_back(block);
}

bool QuarnISOMemMgr::IsLiveLocked(const MemBlock* block) const {
    return block != nullptr && block->owner == this;
}

MemBlock* QuarnISOMemMgr::FindContainingLocked(uint32_t sector) const {
    auto it = blocks_.upper_bound(sector);
    if (it == blocks_.begin()) return nullptr;
    --it;
    MemBlock* b = it->second;
    return (sector - b->start < b->length) ? b : nullptr;
}

// Cuts `block` at `first` (start < first < end): a new block takes the leading part, the old
// block keeps the rest and moves to `first`. Both stay in the same (used or free) list.
MemBlock* QuarnISOMemMgr::SplitLocked(MemBlock* block, uint32_t first) {
    uint32_t a = first - block->start;
    MemBlock* lead = NewBlockLocked(block->start, a, block->used, block->used ? block->references : 0);
    auto& list = block->used ? usedList_ : free_;
    blocks_.erase(block->start);
    list.erase(block->start);
    block->start = first;
    block->length -= a;
    blocks_[lead->start] = lead;
    blocks_[block->start] = block;
    list[lead->start] = lead;
    list[block->start] = block;
    return lead;
}

Status QuarnISOMemMgr::AllocateSectors(uint32_t n, MemBlock** block, uint32_t* first) {
    std::lock_guard<std::mutex> g(lock_);
    if (n == 0 || n > freeCount_) return kNoSpace;
    MemBlock* candidate = nullptr;
    for (auto& [start, b] : free_) {
        if (b->length == n) {
            candidate = b;
            break;
        }
        if (b->length > n) {
            bool isTail = b->start + b->length >= capacity_;
            if (candidate == nullptr) {
                candidate = b;
            } else if (!isTail && b->length - n < candidate->length - n) {
                candidate = b;
            }
        }
    }
    if (candidate == nullptr) return kNoSpace;
    MemBlock* taken = candidate;
    if (candidate->length > n) taken = SplitLocked(candidate, candidate->start + n);
    free_.erase(taken->start);
    taken->used = 1;
    taken->references = 1;
    usedList_[taken->start] = taken;
    freeCount_ -= taken->length;
    usedCount_ += taken->length;
    if (block) *block = taken;
    if (first) *first = taken->start;
    return kOk;
}

Status QuarnISOMemMgr::AllocateBytes(uint64_t bytes, MemBlock** block, uint32_t* first) {
    uint64_t sectors = (bytes + 2047) / 2048;
    if (sectors > 0xFFFFFFFFull) return kNoSpace;
    return AllocateSectors(static_cast<uint32_t>(sectors), block, first);
}

Status QuarnISOMemMgr::ReserveRange(uint32_t first, uint32_t count, bool exclusive, MemBlock** block) {
    std::lock_guard<std::mutex> g(lock_);
    if (count == 0 || count > freeCount_) return kNoSpace;
    MemBlock* b = FindContainingLocked(first);
    if (b == nullptr) return kNoSpace;
    if (!b->used) {
        if (b->start < first) SplitLocked(b, first);        // b keeps the part from `first`
        if (b->length > count) b = SplitLocked(b, first + count);  // the leading `count` sectors
        free_.erase(b->start);
        b->used = 1;
        b->references = 1;
        usedList_[b->start] = b;
        freeCount_ -= b->length;
        usedCount_ += b->length;
        if (block) *block = b;
        return kOk;
    }
    if (exclusive) return kNoSpace;
    ++b->references;
    if (block) *block = b;
    return kOk;
}

Status QuarnISOMemMgr::ReserveRangeBytes(uint32_t first, uint64_t bytes, MemBlock** block) {
    uint64_t sectors = (bytes + 2047) / 2048;
    if (sectors > 0xFFFFFFFFull) return kNoSpace;
    return ReserveRange(first, static_cast<uint32_t>(sectors), false, block);
}

Status QuarnISOMemMgr::Release(MemBlock* block) {
    std::lock_guard<std::mutex> g(lock_);
    if (!IsLiveLocked(block) || !block->used) return kFailed;
    if (--block->references > 0) return kStillReferenced;
    usedList_.erase(block->start);
    block->used = 0;
    block->references = 0;
    usedCount_ -= block->length;
    freeCount_ += block->length;
    free_[block->start] = block;
    // Merge the run of consecutive free blocks around it into its leftmost block.
    auto it = blocks_.find(block->start);
    auto left = it;
    while (left != blocks_.begin()) {
        auto prev = std::prev(left);
        if (prev->second->used) break;
        left = prev;
    }
    MemBlock* keep = left->second;
    auto next = std::next(left);
    while (next != blocks_.end() && !next->second->used) {
        MemBlock* gone = next->second;
        keep->length += gone->length;
        free_.erase(gone->start);
        next = blocks_.erase(next);
        DeleteBlockLocked(gone);
    }
    return kOk;
}

uint32_t QuarnISOMemMgr::UsedEnd() const {
    std::lock_guard<std::mutex> g(lock_);
    if (usedList_.empty()) return 0;
    const MemBlock* b = usedList_.rbegin()->second;
    return b->start + b->length;
}

uint32_t QuarnISOMemMgr::UsedCount() const {
    std::lock_guard<std::mutex> g(lock_);
    return usedCount_;
}

uint32_t QuarnISOMemMgr::FreeCount() const {
    std::lock_guard<std::mutex> g(lock_);
    return freeCount_;
}

std::vector<MemBlock> QuarnISOMemMgr::Blocks() const {
    std::lock_guard<std::mutex> g(lock_);
    std::vector<MemBlock> out;
    for (auto& [s, b] : blocks_) out.push_back(*b);
    return out;
}

std::vector<MemBlock> QuarnISOMemMgr::FreeBlocks() const {
    std::lock_guard<std::mutex> g(lock_);
    std::vector<MemBlock> out;
    for (auto& [s, b] : free_) out.push_back(*b);
    return out;
}

std::vector<MemBlock> QuarnISOMemMgr::UsedBlocks() const {
    std::lock_guard<std::mutex> g(lock_);
    std::vector<MemBlock> out;
    for (auto& [s, b] : usedList_) out.push_back(*b);
    return out;
}

bool QuarnISOMemMgr::CheckInvariants(std::string* why) const {
    std::lock_guard<std::mutex> g(lock_);
    auto fail = [&](const std::string& w) {
        if (why) *why = w;
        return false;
    };
    uint32_t expect = 0, used = 0, freeSum = 0;
    bool prevFree = false;
    size_t nFree = 0, nUsed = 0;
    for (auto& [s, b] : blocks_) {
        if (s != b->start) return fail("index key differs from block start");
        if (b->start != expect) return fail("gap or overlap at sector " + std::to_string(b->start));
        if (b->length == 0) return fail("empty block");
        expect = b->start + b->length;
        if (b->used) {
            if (b->references < 1) return fail("used block without references");
            if (usedList_.count(s) == 0 || free_.count(s) != 0) return fail("used block in the wrong list");
            used += b->length;
            ++nUsed;
            prevFree = false;
        } else {
            if (prevFree) return fail("two adjacent free blocks at " + std::to_string(b->start));
            if (free_.count(s) == 0 || usedList_.count(s) != 0) return fail("free block in the wrong list");
            freeSum += b->length;
            ++nFree;
            prevFree = true;
        }
    }
    if (!blocks_.empty() && expect != capacity_) return fail("blocks do not reach the capacity");
    if (nFree != free_.size() || nUsed != usedList_.size()) return fail("list sizes differ from the blocks");
    if (used != usedCount_ || freeSum != freeCount_) return fail("counts do not match the blocks");
    if (!blocks_.empty() && used + freeSum != capacity_) return fail("used + free != capacity");
    return true;
}

}  // namespace quarn
