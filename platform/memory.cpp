#include "platform/memory.h"

#include <cstdint>
#include <cstdlib>

#if defined(__linux__)
#include <sys/mman.h>
#endif

namespace quarn {

void* AllocateLargeBlock() {
#if defined(__linux__)
    // Twice the size, then the unaligned head and tail go back: the kernel can only map a huge
    // page at an address aligned to its size.
    const size_t span = 2 * kLargeBlockSize;
    void* raw = mmap(nullptr, span, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (raw == MAP_FAILED) return nullptr;
    const auto base = reinterpret_cast<uintptr_t>(raw);
    const uintptr_t aligned = (base + kLargeBlockSize - 1) & ~uintptr_t{kLargeBlockSize - 1};
    if (aligned > base) munmap(raw, aligned - base);
    const uintptr_t end = base + span, blockEnd = aligned + kLargeBlockSize;
    if (end > blockEnd) munmap(reinterpret_cast<void*>(blockEnd), end - blockEnd);
    void* block = reinterpret_cast<void*>(aligned);
#if defined(MADV_HUGEPAGE)
    madvise(block, kLargeBlockSize, MADV_HUGEPAGE);  // a hint: without huge pages it works as well
#endif
    return block;
#else
    return std::aligned_alloc(kLargeBlockSize, kLargeBlockSize);
#endif
}

void FreeLargeBlock(void* block) {
    if (block == nullptr) return;
#if defined(__linux__)
    munmap(block, kLargeBlockSize);
#else
    std::free(block);
#endif
}

}  // namespace quarn
