// Directory size estimates of the image tree, shared by the node and folder code
// (engine/iso_node.cpp, engine/iso_node_tree.cpp).
#pragma once
#include <algorithm>
#include <cstdint>
#include <string>

namespace quarn::node_sizes {

inline constexpr uint32_t kSector = 2048;
inline constexpr uint64_t kFourGiB = 0x100000000ull;
// The largest extent of a file of 4 GiB and more (ISO 9660 level 3): each extent but the last
// holds this many bytes, a whole number of sectors below 4 GiB.
inline constexpr uint64_t kMaxExtentBytes = kFourGiB - kSector;
// Files from this size on are refused: their sectors would not fit the 32-bit sector numbers.
inline constexpr uint64_t kMaxFileBytes = uint64_t{UINT32_MAX} * kSector;
// How many directory records (extents) a file of `bytes` bytes takes.
inline uint32_t ExtentCount(uint64_t bytes) {
    return bytes <= UINT32_MAX ? 1u : static_cast<uint32_t>((bytes + kMaxExtentBytes - 1) / kMaxExtentBytes);
}
inline constexpr int32_t kEmptyDirectorySize = 68;  // the "." and ".." records

inline uint64_t RoundUpToSector(uint64_t bytes) { return (bytes + kSector - 1) / kSector * kSector; }
inline int64_t SectorsFor(uint64_t bytes) { return static_cast<int64_t>((bytes + kSector - 1) / kSector); }

// Adds one record to a directory size estimate: a record that would run past the next multiple
// of 2048 starts at that multiple.
inline int32_t AddWithSectorRule(int32_t size, uint32_t record) {
    int64_t s = size;
    if (s % kSector + record > kSector) s = static_cast<int64_t>(RoundUpToSector(static_cast<uint64_t>(s)));
    s += record;
    return static_cast<int32_t>(std::min<int64_t>(s, INT32_MAX));
}

inline int32_t SubtractRecord(int32_t size, uint32_t record) {
    int64_t s = static_cast<int64_t>(size) - record;
    return static_cast<int32_t>(std::max<int64_t>(s, kEmptyDirectorySize));
}

// The record sizes of an entry named `name` in the ISO 9660 and the Joliet directory.
void RecordSizesOf(const std::string& name, uint32_t& isoBytes, uint32_t& jolietBytes);

}  // namespace quarn::node_sizes
