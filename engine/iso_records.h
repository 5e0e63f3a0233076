// ISO 9660 directory records and SUSP / Rock Ridge system use entries: field offsets, and a
// bounds-checked reader over bytes that came from an image.
//
// Readers never index image bytes directly: they take a ByteCursor over the bytes they hold and
// ask it for fields; a field that does not lie inside the cursor's span reads as "absent"
// (the Has* checks) instead of running past the buffer. Writers fill zeroed buffers with the
// put helpers of engine/iso_descriptors.h (isofield) at the offsets below.
#pragma once
#include <cstddef>
#include <cstdint>
#include <span>

#include "platform/byte_order.h"

namespace quarn {

// ---- directory record (ECMA-119 9.1) --------------------------------------------------------
namespace dr {
inline constexpr size_t kLength = 0;           // 1: length of the record
inline constexpr size_t kExtAttrLength = 1;    // 1: extended attribute record length (blocks)
inline constexpr size_t kExtent = 2;           // both-endian 32: first logical block
inline constexpr size_t kDataLength = 10;      // both-endian 32: bytes
inline constexpr size_t kDate = 18;            // 7: years since 1900, month, day, h, m, s, GMT offset
inline constexpr size_t kGmtOffset = 24;       // 1: signed, 15-minute units east of UTC
inline constexpr size_t kFlags = 25;           // 1: 1 hidden, 2 directory, ...
inline constexpr size_t kUnitSize = 26;
inline constexpr size_t kGapSize = 27;
inline constexpr size_t kVolumeSequence = 28;  // both-endian 16
inline constexpr size_t kNameLength = 32;      // 1
inline constexpr size_t kName = 33;            // file identifier
inline constexpr size_t kMinLength = 34;       // a record with a one-byte identifier
inline constexpr size_t kMaxLength = 255;
inline constexpr uint8_t kFlagHidden = 1;
inline constexpr uint8_t kFlagDirectory = 2;
inline constexpr uint8_t kFlagMultiExtent = 0x80;  // the file goes on in the next record
// The fields follow one another without gaps; the shortest record is the fixed part and a
// one-byte identifier.
static_assert(kExtent == kExtAttrLength + 1 && kDataLength == kExtent + 8 && kDate == kDataLength + 8);
static_assert(kGmtOffset == kDate + 6 && kFlags == kGmtOffset + 1 && kUnitSize == kFlags + 1);
static_assert(kGapSize == kUnitSize + 1 && kVolumeSequence == kGapSize + 1 && kNameLength == kVolumeSequence + 4);
static_assert(kName == kNameLength + 1 && kMinLength == kName + 1);

// First byte of the system use area of a record whose identifier has `nameLength` bytes.
inline constexpr size_t SystemUseStart(size_t nameLength) {
    size_t start = kName + nameLength;
    return start + (start & 1);
}
}  // namespace dr

// ---- path table record (ECMA-119 9.4) ---------------------------------------------------------
namespace pt {
inline constexpr size_t kNameLength = 0;     // 1: identifier length n
inline constexpr size_t kExtAttrLength = 1;  // 1
inline constexpr size_t kExtent = 2;         // 32, in the table's byte order
inline constexpr size_t kParent = 6;         // 16, in the table's byte order: parent's record number
inline constexpr size_t kName = 8;           // identifier, then a pad byte when n is odd
static_assert(kExtent == kExtAttrLength + 1 && kParent == kExtent + 4 && kName == kParent + 2);

inline constexpr size_t RecordSize(size_t nameLength) { return kName + nameLength + (nameLength & 1); }
}  // namespace pt

// ---- SUSP entries (IEEE P1281) and the Rock Ridge ones this engine reads --------------------
namespace susp {
inline constexpr size_t kSignature = 0;   // 2 characters
inline constexpr size_t kLength = 2;      // 1: whole entry
inline constexpr size_t kVersion = 3;     // 1
inline constexpr size_t kHeader = 4;
// SP: check bytes BE EF at 4 and 5, bytes skipped at 6.
inline constexpr size_t kSpCheck = 4;
inline constexpr uint8_t kSpCheck0 = 0xBE, kSpCheck1 = 0xEF;
// RR (RRIP 1.09): flags at 4; bit 3 = NM entries present.
inline constexpr size_t kRrFlags = 4;
inline constexpr uint8_t kRrFlagNM = 8;
// NM: flags at 4 (1 continue, 2 current, 4 parent), name from 5.
inline constexpr size_t kNmFlags = 4;
inline constexpr size_t kNmName = 5;
// CE: both-endian block at 4, offset at 12, length at 20.
inline constexpr size_t kCeBlock = 4;
inline constexpr size_t kCeOffset = 12;
inline constexpr size_t kCeLength = 20;
inline constexpr size_t kCeSize = 28;
static_assert(kCeOffset == kCeBlock + 8 && kCeLength == kCeOffset + 8 && kCeSize == kCeLength + 8);

inline constexpr uint16_t Sig(char a, char b) {
    return static_cast<uint16_t>((static_cast<uint8_t>(a) << 8) | static_cast<uint8_t>(b));
}
}  // namespace susp

// A read-only view of image bytes; every field read is checked against the view's size.
class ByteCursor {
public:
    ByteCursor() = default;
    explicit ByteCursor(std::span<const uint8_t> bytes) : bytes_(bytes) {}
    ByteCursor(const uint8_t* data, size_t size) : bytes_(data, size) {}

    size_t size() const { return bytes_.size(); }
    const uint8_t* data() const { return bytes_.data(); }
    // True when `count` bytes from `offset` lie inside the view (no overflow).
    bool Has(size_t offset, size_t count) const { return offset <= bytes_.size() && count <= bytes_.size() - offset; }
    // A sub-view; empty when it does not lie inside.
    ByteCursor Sub(size_t offset, size_t count) const {
        return Has(offset, count) ? ByteCursor(bytes_.subspan(offset, count)) : ByteCursor();
    }
    // Field reads; `fallback` when the field does not lie inside the view.
    uint8_t U8(size_t offset, uint8_t fallback = 0) const { return Has(offset, 1) ? bytes_[offset] : fallback; }
    uint16_t Le16(size_t offset) const { return bytes::GetLe16(bytes_, offset); }
    uint16_t Be16(size_t offset) const { return bytes::GetBe16(bytes_, offset); }
    uint32_t Le32(size_t offset) const { return bytes::GetLe32(bytes_, offset); }
    uint32_t Be32(size_t offset) const { return bytes::GetBe32(bytes_, offset); }
    // Both-endian fields are read from their little-endian half.
    uint32_t Both32(size_t offset) const { return Has(offset, 8) ? Le32(offset) : 0; }
    uint16_t Sig(size_t offset) const { return Be16(offset); }

private:
    std::span<const uint8_t> bytes_;
};

}  // namespace quarn
