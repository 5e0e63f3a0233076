// On-disc layout of FAT12/FAT16 volumes: boot sector fields, directory entries, long-name
// parts, and the little-endian helpers that read and write them.
#pragma once
#include <cstddef>
#include <cstdint>

namespace quarn::fat {

// Boot sector and BIOS parameter block (byte offsets).
inline constexpr size_t kBootSectorBytes = 62;   // the part of the boot sector the engine keeps
inline constexpr size_t kJump = 0;
inline constexpr size_t kBytesPerSector = 11;    // 2 bytes
inline constexpr size_t kSectorsPerCluster = 13; // 1 byte
inline constexpr size_t kReservedSectors = 14;   // 2 bytes
inline constexpr size_t kNumberOfFats = 16;      // 1 byte
inline constexpr size_t kRootEntries = 17;       // 2 bytes
inline constexpr size_t kTotalSectors16 = 19;    // 2 bytes
inline constexpr size_t kMedia = 21;             // 1 byte
inline constexpr size_t kSectorsPerFat = 22;     // 2 bytes
inline constexpr size_t kSectorsPerTrack = 24;   // 2 bytes
inline constexpr size_t kHeads = 26;             // 2 bytes
inline constexpr size_t kHiddenSectors = 28;     // 4 bytes
inline constexpr size_t kTotalSectors32 = 32;    // 4 bytes
inline constexpr size_t kExtSignature = 38;      // 1 byte: 29h when the fields below exist
inline constexpr size_t kBootLabel = 43;         // 11 bytes
inline constexpr uint8_t kExtSignatureValue = 0x29;

// 32-byte directory entries.
inline constexpr size_t kEntryBytes = 32;
inline constexpr size_t kEntName = 0;         // 8 bytes name + 3 bytes extension
inline constexpr size_t kEntNameBytes = 11;
inline constexpr size_t kEntAttr = 11;
inline constexpr size_t kEntCaseFlags = 12;   // 08h: name part lower case, 10h: extension lower case
inline constexpr size_t kEntCreateTenths = 13;
inline constexpr size_t kEntCreateTime = 14;
inline constexpr size_t kEntCreateDate = 16;
inline constexpr size_t kEntAccessDate = 18;
inline constexpr size_t kEntClusterHigh = 20;
inline constexpr size_t kEntWriteTime = 22;
inline constexpr size_t kEntWriteDate = 24;
inline constexpr size_t kEntCluster = 26;
inline constexpr size_t kEntSize = 28;

inline constexpr uint8_t kCaseLowerName = 0x08;
inline constexpr uint8_t kCaseLowerExt = 0x10;

inline constexpr uint8_t kAttrReadOnly = 0x01;
inline constexpr uint8_t kAttrHidden = 0x02;
inline constexpr uint8_t kAttrSystem = 0x04;
inline constexpr uint8_t kAttrLabel = 0x08;
inline constexpr uint8_t kAttrFolder = 0x10;
inline constexpr uint8_t kAttrArchive = 0x20;
inline constexpr uint8_t kAttrLongName = 0x0F;

inline constexpr uint8_t kDeletedMark = 0xE5;
inline constexpr uint8_t kDeletedMarkStored = 0x05;   // a name beginning with E5h is stored as 05h

// Long-name parts.
inline constexpr size_t kLfnSequence = 0;
inline constexpr size_t kLfnChecksum = 13;
inline constexpr size_t kLfnCluster = 26;
inline constexpr uint8_t kLfnLastPart = 0x40;
inline constexpr int kLfnCharsPerPart = 13;
inline constexpr int kLfnMaxParts = 20;
// Where the 13 UTF-16 characters of a part lie.
inline constexpr size_t kLfnCharOffsets[kLfnCharsPerPart] = {1, 3, 5, 7, 9, 14, 16, 18, 20, 22, 24, 28, 30};

inline uint16_t Get16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
inline uint32_t Get32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
           (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}
inline void Put16(uint8_t* p, uint32_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}
inline void Put32(uint8_t* p, uint32_t v) {
    Put16(p, v);
    Put16(p + 2, v >> 16);
}

}  // namespace quarn::fat
