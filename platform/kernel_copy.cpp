/*
 * Reads the QUARN_KERNEL_COPY switch and drives copy_file_range in a loop, one chunk at a time,
 * until the length is copied or the kernel stops accepting.
 */
#include "platform/kernel_copy.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace quarn {

bool KernelCopyEnabled() {
    const char* value = std::getenv("QUARN_KERNEL_COPY");
    if (value == nullptr) return true;
    return std::strcmp(value, "0") != 0 && std::strcmp(value, "off") != 0 && std::strcmp(value, "no") != 0;
}

uint64_t KernelCopy(int in, uint64_t inOffset, int out, uint64_t outOffset, uint64_t length, uint64_t chunk,
                    const std::function<void(uint64_t)>& copied) {
    // A bad descriptor, an empty length or the switch being off all return 0, which leaves the
    // whole range to the caller.
    if (in < 0 || out < 0 || length == 0 || !KernelCopyEnabled()) return 0;
    // A chunk of 0 asks for everything in one call.
    if (chunk == 0) chunk = length;
    uint64_t done = 0;
    while (done < length) {
        // Private offset copies, rebuilt from done each turn, are what the kernel advances, so the
        // descriptors' positions never move.
        loff_t from = loff_t(inOffset + done);
        loff_t to = loff_t(outOffset + done);
        const size_t want = size_t(std::min(chunk, length - done));
        const ssize_t n = ::copy_file_range(in, &from, out, &to, want, 0);
        if (n < 0 && errno == EINTR) continue;
        // Refused (EXDEV, EINVAL, EOPNOTSUPP, EBADF...) or the end of the source: the caller
        // moves the rest itself.
        if (n <= 0) break;
        done += uint64_t(n);
        if (copied) copied(done);
    }
    return done;
}

}  // namespace quarn
