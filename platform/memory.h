// Large blocks of memory for pools that hold many small objects (tree nodes, records).
#pragma once
#include <cstddef>

namespace quarn {

// The size of a large block (2 MiB: one huge page where the system offers them).
inline constexpr size_t kLargeBlockSize = size_t{2} * 1024 * 1024;

// A block of kLargeBlockSize bytes aligned to its size, contents undefined; null when memory
// is short. Where the system supports it the block is asked to be backed by one huge page: a
// pool filled with a hundred thousand nodes then takes a few page faults instead of thousands.
void* AllocateLargeBlock();
void FreeLargeBlock(void* block);

}  // namespace quarn
