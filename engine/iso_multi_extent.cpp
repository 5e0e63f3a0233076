/*
 * Decides how many directory records one entry takes and how large it is. A record without the
 * multi-extent flag stands alone; otherwise the loop follows records while each keeps the flag,
 * requiring matching flags and identifier, following extents and sizes in range, and any mismatch
 * marks the run bad.
 */
#include "engine/iso_multi_extent.h"

#include "engine/iso_records.h"

#include <cstring>

namespace quarn {

namespace {

constexpr uint64_t kSector = 2048;

uint32_t Le32(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }

// True only when both identifiers have one length and lie inside their records, so memcmp never
// reads past either record's length byte.
bool SameIdentifier(const uint8_t* a, const uint8_t* b) {
    const size_t n = a[dr::kNameLength];
    return n == b[dr::kNameLength] && dr::kName + n <= a[dr::kLength] && dr::kName + n <= b[dr::kLength] &&
           std::memcmp(a + dr::kName, b + dr::kName, n) == 0;
}

}  // namespace

ExtentRun ExtentRunAt(const std::function<const uint8_t*(size_t)>& record, size_t index, size_t count,
                      uint64_t imageSectors) {
    ExtentRun run;
    const uint8_t* first = record(index);
    run.bytes = Le32(first + dr::kDataLength);
    if ((first[dr::kFlags] & dr::kFlagMultiExtent) == 0) return run;
    run.multi = true;
    const uint8_t otherFlags = first[dr::kFlags] & uint8_t(~dr::kFlagMultiExtent);
    run.bad = (otherFlags & dr::kFlagDirectory) != 0;
    uint64_t total = 0;
    uint64_t nextExtent = Le32(first + dr::kExtent);
    size_t i = index;
    for (;; ++i) {
        const uint8_t* r = record(i);
        const uint64_t bytes = Le32(r + dr::kDataLength);
        const bool more = (r[dr::kFlags] & dr::kFlagMultiExtent) != 0;
        if ((r[dr::kFlags] & uint8_t(~dr::kFlagMultiExtent)) != otherFlags || r[dr::kExtAttrLength] != 0 ||
            Le32(r + dr::kExtent) != nextExtent || (more && (bytes == 0 || bytes % kSector != 0)))
            run.bad = true;
        // Sectors round up: a 5000-byte piece at sector 100 takes 3, so the next piece must start
        // at 103.
        const uint64_t sectors = (bytes + kSector - 1) / kSector;
        if (nextExtent + sectors > imageSectors) run.bad = true;  // also a piece past the end
        // Checked before adding, so total cannot wrap; a bad run still sums its pieces.
        if (total > (uint64_t{1} << 63) - bytes) run.bad = true;  // the sum stays below 2^63
        total += bytes;
        nextExtent += sectors;
        if (!more) break;
        // The next record must be the next piece: of the same identifier, and there.
        if (i + 1 >= count || !SameIdentifier(first, record(i + 1))) {
            run.bad = true;
            break;
        }
    }
    run.records = i - index + 1;
    run.bytes = total;
    if ((total + kSector - 1) / kSector >= UINT32_MAX) run.bad = true;
    return run;
}

}  // namespace quarn
