// On-disc layout of FAT12/FAT16 volumes: boot sector fields, directory entries and long-name
// parts. Their fields are little-endian: read and write them with platform/byte_order.h.
#pragma once
#include <cstddef>
#include <cstdint>

#include "platform/byte_order.h"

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
inline constexpr size_t kDriveNumber = 36;       // 1 byte, then 1 reserved byte
inline constexpr size_t kExtSignature = 38;      // 1 byte: 29h when the fields below exist
inline constexpr size_t kVolumeSerial = 39;      // 4 bytes
inline constexpr size_t kBootLabel = 43;         // 11 bytes
inline constexpr size_t kFileSystemType = 54;    // 8 bytes ("FAT12   ")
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

// Every field above fits its structure.
static_assert(kBytesPerSector + 2 == kSectorsPerCluster && kSectorsPerCluster + 1 == kReservedSectors &&
              kReservedSectors + 2 == kNumberOfFats && kNumberOfFats + 1 == kRootEntries &&
              kRootEntries + 2 == kTotalSectors16 && kTotalSectors16 + 2 == kMedia && kMedia + 1 == kSectorsPerFat &&
              kSectorsPerFat + 2 == kSectorsPerTrack && kSectorsPerTrack + 2 == kHeads && kHeads + 2 == kHiddenSectors &&
              kHiddenSectors + 4 == kTotalSectors32 && kTotalSectors32 + 4 == kDriveNumber &&
              kDriveNumber + 2 == kExtSignature && kExtSignature + 1 == kVolumeSerial &&
              kVolumeSerial + 4 == kBootLabel && kBootLabel + 11 == kFileSystemType &&
              kFileSystemType + 8 == kBootSectorBytes,
              "the BIOS parameter block and the extended boot record are contiguous");
static_assert(kEntName + kEntNameBytes == kEntAttr && kEntAttr + 1 == kEntCaseFlags &&
              kEntCaseFlags + 1 == kEntCreateTenths && kEntCreateTenths + 1 == kEntCreateTime &&
              kEntCreateTime + 2 == kEntCreateDate && kEntCreateDate + 2 == kEntAccessDate &&
              kEntAccessDate + 2 == kEntClusterHigh && kEntClusterHigh + 2 == kEntWriteTime &&
              kEntWriteTime + 2 == kEntWriteDate && kEntWriteDate + 2 == kEntCluster && kEntCluster + 2 == kEntSize &&
              kEntSize + 4 == kEntryBytes,
              "a directory entry is 32 bytes");
static_assert(kLfnCharOffsets[kLfnCharsPerPart - 1] + 2 == kEntryBytes && kLfnCharOffsets[0] == kLfnSequence + 1 &&
              kLfnChecksum + 1 == 14 && kLfnCharOffsets[5] == 14 && kLfnCluster + 2 == kLfnCharOffsets[11],
              "a long-name part's characters fill the entry around its fixed fields");

}  // namespace quarn::fat
