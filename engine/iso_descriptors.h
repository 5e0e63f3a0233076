// Volume descriptors and path tables as this engine writes them: the primary volume descriptor,
// the Joliet supplementary descriptor, the set terminator, the L-type path tables of both
// volumes, the 17-byte descriptor dates and the volume serial correction.
//
// Offsets are byte offsets within the 2048-byte descriptor sector. "Both-endian" is the
// ISO 9660 pair: the little-endian value followed by the big-endian value.
#pragma once
#include "engine/iso_control.h"
#include "engine/status.h"
#include "platform/byte_order.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace quarn {

class QuarnISOControl;

// ---- field helpers --------------------------------------------------------------------------
namespace isofield {
// The shared byte-order helpers (platform/byte_order.h) under the names the engine uses.
using bytes::GetBe32;
using bytes::GetLe16;
using bytes::GetLe32;
using bytes::PutBe16;
using bytes::PutBe32;
using bytes::PutBoth16;
using bytes::PutBoth32;
using bytes::PutLe16;
using bytes::PutLe32;
}  // namespace isofield

// ---- volume descriptor layout ---------------------------------------------------------------
namespace vd {
inline constexpr size_t kSize = 2048;
inline constexpr size_t kType = 0;
inline constexpr size_t kStandardId = 1;          // "CD001"
inline constexpr size_t kVersion = 6;
inline constexpr size_t kFlags = 7;               // supplementary: volume flags
inline constexpr size_t kSystemId = 8;            // 32
inline constexpr size_t kVolumeId = 40;           // 32
inline constexpr size_t kSpaceSize = 80;          // both-endian 32
inline constexpr size_t kEscapes = 88;            // 32 (supplementary)
inline constexpr size_t kSetSize = 120;           // both-endian 16
inline constexpr size_t kSequenceNumber = 124;    // both-endian 16
inline constexpr size_t kBlockSize = 128;         // both-endian 16
inline constexpr size_t kPathTableSize = 132;     // both-endian 32
inline constexpr size_t kLPathTable = 140;        // little-endian 32
inline constexpr size_t kLPathTableOptional = 144;
inline constexpr size_t kMPathTable = 148;        // big-endian 32
inline constexpr size_t kMPathTableOptional = 152;
inline constexpr size_t kRootRecord = 156;        // 34
inline constexpr size_t kRootRecordSize = 34;
inline constexpr size_t kVolumeSetId = 190;       // 128
inline constexpr size_t kPublisherId = 318;       // 128
inline constexpr size_t kDataPreparerId = 446;    // 128
inline constexpr size_t kApplicationId = 574;     // 128
inline constexpr size_t kCopyrightFileId = 702;   // 37
inline constexpr size_t kAbstractFileId = 739;    // 37
inline constexpr size_t kBibliographicFileId = 776;  // 37
inline constexpr size_t kCreationDate = 813;      // 17
inline constexpr size_t kModificationDate = 830;  // 17
inline constexpr size_t kExpirationDate = 847;    // 17
inline constexpr size_t kEffectiveDate = 864;     // 17
inline constexpr size_t kFileStructureVersion = 881;
inline constexpr size_t kDateSize = 17;

inline constexpr uint8_t kTypeBoot = 0;
inline constexpr uint8_t kTypePrimary = 1;
inline constexpr uint8_t kTypeSupplementary = 2;
inline constexpr uint8_t kTypeTerminator = 255;
inline constexpr size_t kVolumeIdSize = 32;

// The named fields add up to ECMA-119's layout (8.4): each ends where the next begins.
static_assert(kSystemId + 32 == kVolumeId && kVolumeId + kVolumeIdSize + 8 == kSpaceSize);
static_assert(kSpaceSize + 8 == kEscapes && kEscapes + 32 == kSetSize && kSetSize + 4 == kSequenceNumber);
static_assert(kSequenceNumber + 4 == kBlockSize && kBlockSize + 4 == kPathTableSize && kPathTableSize + 8 == kLPathTable);
static_assert(kLPathTable + 4 == kLPathTableOptional && kLPathTableOptional + 4 == kMPathTable);
static_assert(kMPathTable + 4 == kMPathTableOptional && kMPathTableOptional + 4 == kRootRecord);
static_assert(kRootRecord + kRootRecordSize == kVolumeSetId && kVolumeSetId + 128 == kPublisherId);
static_assert(kPublisherId + 128 == kDataPreparerId && kDataPreparerId + 128 == kApplicationId);
static_assert(kApplicationId + 128 == kCopyrightFileId && kCopyrightFileId + 37 == kAbstractFileId);
static_assert(kAbstractFileId + 37 == kBibliographicFileId && kBibliographicFileId + 37 == kCreationDate);
static_assert(kCreationDate + kDateSize == kModificationDate && kModificationDate + kDateSize == kExpirationDate);
static_assert(kExpirationDate + kDateSize == kEffectiveDate && kEffectiveDate + kDateSize == kFileStructureVersion);
}  // namespace vd

// The 17-byte descriptor date of `unixSeconds` (UTC): 14 ASCII digits YYYYMMDDhhmmss, then
// three zero bytes (hundredths and the GMT offset).
void FormatDescriptorDate(int64_t unixSeconds, uint8_t out[17]);

// Fills `buffer` (2048 bytes) with a primary volume descriptor: the fixed fields, the label,
// the dates of `now` (0 = the current time) and the control's primary identifier texts. When
// the control's texts are empty (a new image asking for its defaults) the default texts are
// written instead. Volume space size, path tables and the root record are completed by the
// save (CompleteDescriptor).
void BuildPrimaryDescriptor(const QuarnISOControl& control, uint8_t* buffer, int64_t now = 0);
// The same for the Joliet supplementary descriptor (UCS-2 level 1).
void BuildJolietDescriptor(const QuarnISOControl& control, uint8_t* buffer, int64_t now = 0);
// Fills `buffer` (2048 bytes) with the set terminator.
void BuildTerminator(uint8_t* buffer);

// Save-time completion of a built descriptor.
struct DescriptorLayout {
    uint32_t totalSectors = 0;
    uint32_t pathTableSize = 0;      // bytes
    uint32_t pathTableSector = 0;    // L path table
    uint32_t mPathTableSector = 0;   // M path table (0 = none written)
    const uint8_t* rootRecord = nullptr;  // 34 bytes
};
void CompleteDescriptor(uint8_t* buffer, const DescriptorLayout& layout);

// The identifier texts of a descriptor as stored (the widths of the descriptor fields).
void ReadDescriptorIdentifiers(const uint8_t* descriptor, VolumeIdentifiers& ids);

// Volume serial number of a descriptor: byte k is added (mod 256) to lane (n - 1 - k) mod 4;
// the four lanes form a little-endian 32-bit value.
uint32_t VolumeSerial(const uint8_t* bytes, size_t n);
// Sets the last four bytes of `bytes` so that VolumeSerial gives `wanted`; returns the new
// serial (= wanted).
uint32_t CorrectVolumeSerial(uint8_t* bytes, size_t n, uint32_t wanted);

// ---- path tables ----------------------------------------------------------------------------
// One folder's path table record while the tree is written: identifier, extent (set once the
// folder's extent is allocated) and the parent's index within the parent's own depth level.
struct PathTableRecord {
    std::string identifier;   // raw identifier bytes (root: two zero bytes)
    uint32_t extent = 0;
    uint16_t parentIndex = 0; // index of the parent within its level (0-based); root: 1
};
// One array per directory depth, records in the order the folders are met by the walk.
using PathTableLevels = std::vector<std::vector<PathTableRecord*>>;

// Joins the records of one volume into `buffer` (a whole number of zero-filled sectors, at
// least one) and gives the table's size in bytes. Records of level 1 and deeper get the
// parent's 1-based number in the whole table. A table whose parent numbers no longer fit in
// 16 bits gives 16.
Status BuildPathTable(const PathTableLevels& levels, std::string& buffer, uint32_t& length);
// The big-endian (M-type) form of a joined L-type table of `length` bytes.
std::string MirrorPathTable(const std::string& lTable, uint32_t length);

}  // namespace quarn
