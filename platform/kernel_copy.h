// Copies between two open files inside the kernel (copy_file_range): no bytes pass through
// this process, and a file system that can share blocks between files (XFS and btrfs with
// reflink) may share them instead of copying, when both offsets and the length are multiples
// of its block size.
//
// Every caller keeps its own read-and-write path: KernelCopy copies what the kernel accepts
// and says how much that was; whatever it did not copy (the kernel refused: another file
// system on an older kernel, a special file, a file opened for appending; or the copies are
// switched off) the caller moves the ordinary way.
//
// Switch: QUARN_KERNEL_COPY=0 in the environment turns in-kernel copies off for the whole
// process (read at every call; tests and benchmarks compare both ways with it).
#pragma once
#include <cstdint>
#include <functional>

namespace quarn {

// False when QUARN_KERNEL_COPY is set to "0", "off" or "no".
bool KernelCopyEnabled();

// Copies up to `length` bytes from `in` at `inOffset` to `out` at `outOffset`, in calls of at
// most `chunk` bytes; `copied` (when set) is told the running total after every call. Returns
// the bytes copied: `length`, or fewer when the kernel refused a call or the source ended.
// Neither file's position moves.
uint64_t KernelCopy(int in, uint64_t inOffset, int out, uint64_t outOffset, uint64_t length,
                    uint64_t chunk = uint64_t{64} << 20, const std::function<void(uint64_t)>& copied = {});

}  // namespace quarn
