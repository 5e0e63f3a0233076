// fuzz-link: quarn_engine quarn_platform
// The zisofs reader on hostile stored files: the input is a 16-byte ZF entry followed by the
// stored (compressed) file. Every read must end with a status, inside the stored bytes, with
// no block inflating past its size; a file that reads gives the same bytes by ranges as whole.
#include "engine/zisofs.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <algorithm>
#include <cstring>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < quarn::zisofs::kZFLength) return 0;
    quarn::zisofs::ZFEntry zf;
    if (!quarn::zisofs::ParseZF(data, quarn::zisofs::kZFLength, zf)) return 0;
    const uint8_t* stored = data + quarn::zisofs::kZFLength;
    const size_t storedSize = size - quarn::zisofs::kZFLength;
    const quarn::zisofs::StoredReader read = [&](uint64_t offset, void* into, size_t length) {
        if (offset > storedSize || length > storedSize - offset) std::abort();  // the reader checks first
        std::memcpy(into, stored + offset, length);
        return quarn::kOk;
    };
    quarn::zisofs::Reader whole(read, uint32_t(storedSize), zf);
    if (whole.Open() != quarn::kOk) return 0;
    // Front to back in chunks, then a range across the first block boundary.
    std::vector<uint8_t> chunk(48 * 1024), all;
    uint64_t done = 0;
    while (done < zf.size) {
        const size_t n = size_t(std::min<uint64_t>(chunk.size(), zf.size - done));
        if (whole.Read(done, chunk.data(), n) != quarn::kOk) return 0;
        if (all.size() < (1u << 20)) all.insert(all.end(), chunk.begin(), chunk.begin() + std::min<size_t>(n, (1u << 20) - all.size()));
        done += n;
    }
    const uint64_t block = uint64_t{1} << zf.log2Block;
    if (zf.size > block + 8 && block + 8 <= all.size()) {
        quarn::zisofs::Reader ranges(read, uint32_t(storedSize), zf);
        uint8_t part[16];
        if (ranges.Read(block - 8, part, sizeof part) != quarn::kOk) std::abort();  // read whole, fails by range
        if (std::memcmp(part, all.data() + block - 8, sizeof part) != 0) std::abort();
    }
    return 0;
}
