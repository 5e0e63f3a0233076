/*
 * Exercises the sector allocator QuarnISOMemMgr over a fixed number of sectors. It checks best-fit
 * allocation in freed holes before the tail, range reservations that are exclusive or shared
 * through a reference count, release that merges free space back together, and the refusals.
 * CheckInvariants is run after fixed, random and concurrent sequences of operations. FreeRanges
 * turns the free list into inclusive pairs so whole layouts compare in one line.
 */
#include "engine/iso_memmgr.h"

#include <gtest/gtest.h>

#include <random>
#include <thread>

using namespace quarn;

namespace {

// The do-while(0) makes the macro a single statement; the reason CheckInvariants writes into why
// is printed on failure.
#define EXPECT_INVARIANTS(m)                          \
    do {                                              \
        std::string why;                              \
        EXPECT_TRUE((m).CheckInvariants(&why)) << why; \
    } while (0)

// Inclusive end: a free block starting at 10 with length 40 gives {10, 49}.
std::vector<std::pair<uint32_t, uint32_t>> FreeRanges(const QuarnISOMemMgr& m) {
    std::vector<std::pair<uint32_t, uint32_t>> out;
    for (auto& b : m.FreeBlocks()) out.emplace_back(b.start, b.start + b.length - 1);
    return out;
}

TEST(MemMgr, AllocateThenExclusiveReserve) {
    QuarnISOMemMgr m(100);
    MemBlock* b = nullptr;
    uint32_t first = 99;
    ASSERT_EQ(m.AllocateSectors(10, &b, &first), kOk);
    EXPECT_EQ(first, 0u);
    EXPECT_EQ(b->length, 10u);
    MemBlock* r = nullptr;
    // The exclusive reservation at 50 splits the free tail into 10-49 and 60-99.
    ASSERT_EQ(m.ReserveRange(50, 10, true, &r), kOk);
    EXPECT_EQ(r->start, 50u);
    using R = std::vector<std::pair<uint32_t, uint32_t>>;
    EXPECT_EQ(FreeRanges(m), (R{{10, 49}, {60, 99}}));
    EXPECT_INVARIANTS(m);
    // Sector 55 lies in the reserved 50-59, so an exclusive request is refused.
    EXPECT_EQ(m.ReserveRange(55, 10, true, &r), kNoSpace) << "exclusive refuses used sectors";
    // UsedEnd is one past the highest used sector: 50 + 10 = 60.
    EXPECT_EQ(m.UsedEnd(), 60u);
}

TEST(MemMgr, SharedReserveAndMergeOnRelease) {
    QuarnISOMemMgr m(100);
    MemBlock *a = nullptr, *r = nullptr, *shared = nullptr;
    uint32_t first;
    ASSERT_EQ(m.AllocateSectors(10, &a, &first), kOk);
    ASSERT_EQ(m.ReserveRange(50, 10, true, &r), kOk);
    // A shared request overlapping an existing reservation returns that same block (still starting
    // at 50) with its count raised to 2, not a new block.
    ASSERT_EQ(m.ReserveRange(55, 10, false, &shared), kOk);
    EXPECT_EQ(shared, r);
    EXPECT_EQ(shared->start, 50u);
    EXPECT_EQ(shared->references, 2);
    EXPECT_EQ(m.Release(shared), kStillReferenced);
    EXPECT_EQ(m.FreeCount(), 80u) << "nothing else changes while held";
    EXPECT_EQ(m.Release(shared), kOk);
    using R = std::vector<std::pair<uint32_t, uint32_t>>;
    // The last release frees 50-59, which merges with 10-49 and 60-99 into one block.
    EXPECT_EQ(FreeRanges(m), (R{{10, 99}}));
    EXPECT_INVARIANTS(m);
    EXPECT_EQ(m.Release(shared), kFailed) << "a merged block is no longer ours";
    EXPECT_EQ(m.UsedEnd(), 10u);
}

TEST(MemMgr, BestFitHolesBeforeTail) {
    QuarnISOMemMgr m(1000);
    // Lay out: [0,5) hole 5, used, hole 8, used, hole 7, used, tail.
    MemBlock* h[3];
    MemBlock* keep[3];
    uint32_t f;
    const uint32_t holes[] = {5, 8, 7};
    for (int i = 0; i < 3; ++i) {
        ASSERT_EQ(m.AllocateSectors(holes[i], &h[i], &f), kOk);
        ASSERT_EQ(m.AllocateSectors(1, &keep[i], &f), kOk);
    }
    for (auto* b : h) ASSERT_EQ(m.Release(b), kOk);
    EXPECT_INVARIANTS(m);
    MemBlock* b;
    ASSERT_EQ(m.AllocateSectors(5, &b, &f), kOk);
    EXPECT_EQ(f, 0u) << "exact fit: the first hole whole";
    ASSERT_EQ(m.AllocateSectors(6, &b, &f), kOk);
    // Holes of 8 and 7 both fit 6; best fit takes the 7, at 5 + 1 + 8 + 1 = 15.
    EXPECT_EQ(f, 15u) << "best fit: the hole of 7 (starting after 5+1+8+1)";
    ASSERT_EQ(m.AllocateSectors(20, &b, &f), kOk);
    // The tail starts after 5 + 1 + 8 + 1 + 7 + 1 = 23.
    EXPECT_EQ(f, 23u) << "no hole fits: the tail";
    EXPECT_INVARIANTS(m);
}

TEST(MemMgr, Refusals) {
    QuarnISOMemMgr m(10);
    MemBlock* b;
    uint32_t f;
    struct Case { const char* what; Status got; };
    const Case cases[] = {
        {"allocate 0", m.AllocateSectors(0, &b, &f)},
        {"allocate more than free", m.AllocateSectors(11, &b, &f)},
        {"reserve 0", m.ReserveRange(0, 0, false, &b)},
        {"reserve past capacity", m.ReserveRange(10, 1, false, &b)},
        {"bytes past 32-bit sectors", m.AllocateBytes(0x1000000000000ull, &b, &f)},
    };
    for (const auto& c : cases) EXPECT_EQ(c.got, kNoSpace) << c.what;
    EXPECT_EQ(m.Release(nullptr), kFailed);
    EXPECT_INVARIANTS(m);
    ASSERT_EQ(m.ReserveRange(8, 5, true, &b), kOk);
    // A reservation running past capacity 10 is shortened to sectors 8-9.
    EXPECT_EQ(b->length, 2u) << "cut at the free block's end";
    EXPECT_EQ(m.AllocateBytes(1, &b, &f), kOk);
    EXPECT_EQ(b->length, 1u);
    // Bytes round up to whole sectors: 2049 bytes need 2.
    EXPECT_EQ(m.AllocateBytes(2049, &b, &f), kOk);
    EXPECT_EQ(b->length, 2u);
}

// A random sequence of operations must keep the invariants after every step.
TEST(MemMgr, InvariantsUnderRandomOperations) {
    QuarnISOMemMgr m(5000);
    std::mt19937 rng(7);
    std::vector<MemBlock*> held;
    for (int step = 0; step < 3000; ++step) {
        int op = rng() % 3;
        MemBlock* b = nullptr;
        uint32_t f;
        if (op == 0) {
            if (m.AllocateSectors(1 + rng() % 40, &b, &f) == kOk) held.push_back(b);
        } else if (op == 1) {
            // rng() % 2 picks exclusive or shared at random.
            if (m.ReserveRange(rng() % 5000, 1 + rng() % 30, rng() % 2, &b) == kOk) held.push_back(b);
        } else if (!held.empty()) {
            size_t i = rng() % held.size();
            Status s = m.Release(held[i]);
            // A shared block may report kStillReferenced; each held entry is one reference, so it
            // is dropped either way.
            ASSERT_TRUE(s == kOk || s == kStillReferenced) << s;
            held.erase(held.begin() + static_cast<long>(i));
        }
        std::string why;
        ASSERT_TRUE(m.CheckInvariants(&why)) << "step " << step << ": " << why;
    }
}

// Three threads use one manager with no lock of their own; the invariants are checked only after
// all have joined.
TEST(MemMgr, ThreadsShareOneManager) {
    QuarnISOMemMgr m(200000);
    auto work = [&m] {
        std::vector<MemBlock*> mine;
        for (int i = 0; i < 2000; ++i) {
            MemBlock* b;
            uint32_t f;
            if (m.AllocateSectors(3, &b, &f) == kOk) mine.push_back(b);
            if (i % 3 == 0 && !mine.empty()) {
                m.Release(mine.back());
                mine.pop_back();
            }
        }
    };
    std::thread t1(work), t2(work), t3(work);
    t1.join();
    t2.join();
    t3.join();
    EXPECT_INVARIANTS(m);
}

}  // namespace
