// Node memory: the image tree's nodes come from a pool of slabs.
#include "engine/iso_node.h"

#include "platform/memory.h"

#include <atomic>
#include <cstddef>
#include <cstdlib>
#include <mutex>
#include <new>
#include <thread>
#include <vector>

namespace quarn {

// ---- node memory ----------------------------------------------------------------------------

namespace {

constexpr bool kPooled = !kAddressSanitized;  // the sanitizer watches every node on its own

// Node memory in a few sizes, cut from large slabs and kept on free lists. Opening an image makes
// one node per entry and closing it frees them all; this costs a list push and pop each instead
// of the general heap's bookkeeping, and the slabs go back at once when the last node is freed
// (one slab is kept for the next image).
class NodePool {
public:
    static NodePool& Instance() {
        static NodePool* pool = new NodePool;  // never destroyed: nodes may outlive static objects
        return *pool;
    }
    void* Get(size_t size) {
        const size_t cls = ClassOf(size);
        if (!kPooled || cls >= kClasses) return ::operator new(size);
        std::lock_guard<SpinLock> g(lock_);
        ++live_;
        if (FreeEntry* e = free_[cls]) {
            free_[cls] = e->next;
            return e;
        }
        const size_t bytes = (cls + 1) * kGrain;
        if (left_ < bytes) {
            void* slab = AllocateLargeBlock();  // not zeroed: nodes initialise themselves
            if (slab == nullptr) throw std::bad_alloc();
            slabs_.push_back(Slab(slab));
            cursor_ = static_cast<char*>(slab);
            left_ = kLargeBlockSize;
        }
        void* p = cursor_;
        cursor_ += bytes;
        left_ -= bytes;
        // Fresh slab memory is not in the cache: ask for the memory of the next nodes while this
        // one is filled in (a load makes thousands of nodes one after the other).
        for (size_t ahead = kPrefetchFrom; ahead < kPrefetchFrom + bytes && ahead < left_; ahead += 64)
            __builtin_prefetch(cursor_ + ahead, 1);
        return p;
    }
    void Put(void* memory, size_t size) {
        const size_t cls = ClassOf(size);
        if (!kPooled || cls >= kClasses) {
            ::operator delete(memory);
            return;
        }
        std::lock_guard<SpinLock> g(lock_);
        auto* e = static_cast<FreeEntry*>(memory);
        e->next = free_[cls];
        free_[cls] = e;
        if (--live_ == 0) {
            // Every node is gone: keep one slab, empty, for the next image.
            slabs_.resize(1);
            cursor_ = static_cast<char*>(slabs_.front().get());
            left_ = kLargeBlockSize;
            for (FreeEntry*& f : free_) f = nullptr;
        }
    }

private:
    static constexpr size_t kGrain = 16;
    static constexpr size_t kPrefetchFrom = 2048;  // bytes past the node handed out
    static constexpr size_t kClasses = 128;  // nodes up to 2 KiB
    struct FreeSlab {
        void operator()(void* slab) const { FreeLargeBlock(slab); }
    };
    using Slab = std::unique_ptr<void, FreeSlab>;
    struct FreeEntry {
        FreeEntry* next;
    };
    static size_t ClassOf(size_t size) { return size == 0 ? 0 : (size - 1) / kGrain; }

    // Held for a few instructions only: a spin lock costs less than a mutex here.
    struct SpinLock {
        std::atomic_flag flag = ATOMIC_FLAG_INIT;
        void lock() {
            while (flag.test_and_set(std::memory_order_acquire))
                while (flag.test(std::memory_order_relaxed)) std::this_thread::yield();
        }
        void unlock() { flag.clear(std::memory_order_release); }
    };
    SpinLock lock_;
    FreeEntry* free_[kClasses] = {};
    std::vector<Slab> slabs_;
    char* cursor_ = nullptr;
    size_t left_ = 0;
    size_t live_ = 0;
};

}  // namespace

void* QuarnISONodeObject::operator new(size_t size) { return NodePool::Instance().Get(size); }
void QuarnISONodeObject::operator delete(void* memory, size_t size) noexcept { NodePool::Instance().Put(memory, size); }

}  // namespace quarn
