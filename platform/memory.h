// Large blocks of memory for pools that hold many small objects (tree nodes, records).
#pragma once
#include <cstddef>

namespace quarn {

// True in builds with AddressSanitizer: pools that hand out pieces of large blocks step aside
// there, so that the sanitizer watches every object on its own.
#if defined(__SANITIZE_ADDRESS__)
inline constexpr bool kAddressSanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
inline constexpr bool kAddressSanitized = true;
#else
inline constexpr bool kAddressSanitized = false;
#endif
#else
inline constexpr bool kAddressSanitized = false;
#endif

// The size of a large block (2 MiB: one huge page where the system offers them).
inline constexpr size_t kLargeBlockSize = size_t{2} * 1024 * 1024;

// A block of kLargeBlockSize bytes aligned to its size, contents undefined; null when memory
// is short. Where the system supports it the block is asked to be backed by one huge page: a
// pool filled with a hundred thousand nodes then takes a few page faults instead of thousands.
void* AllocateLargeBlock();
void FreeLargeBlock(void* block);

}  // namespace quarn
