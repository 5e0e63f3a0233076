// Field offsets of the MMC command blocks and parameter pages this layer builds and the emulated
// drive parses. Multi-byte fields are big-endian (platform/byte_order.h: GetBe16, PutBe32, ...).
#pragma once
#include <cstddef>
#include <cstdint>

#include "platform/byte_order.h"

namespace quarn::mmc {

// ---- command blocks --------------------------------------------------------------------------
inline constexpr size_t kOpcode = 0;

// 10-byte blocks: READ(10), WRITE(10), MODE SELECT(10), MODE SENSE(10), READ TOC/PMA/ATIP,
// READ DISC INFORMATION, READ FORMAT CAPACITIES, GET CONFIGURATION.
inline constexpr size_t kCdb10Bytes = 10;
inline constexpr size_t kCdb10Lba = 2;     // 4 bytes: logical block address (READ/WRITE(10))
inline constexpr size_t kCdb10Length = 7;  // 2 bytes: transfer length, or allocation / list length
inline constexpr size_t kCdb10Control = 9;
static_assert(kCdb10Lba + 4 < kCdb10Length && kCdb10Length + 2 == kCdb10Control && kCdb10Control + 1 == kCdb10Bytes,
              "a 10-byte command block");

inline constexpr size_t kInquiryLength = 3;          // INQUIRY (6): 2 bytes of allocation length
inline constexpr size_t kStartingFeature = 2;        // GET CONFIGURATION: 2 bytes
inline constexpr size_t kSpeedRead = 2;              // SET CD SPEED (12): 2 bytes, kB/s
inline constexpr size_t kSpeedWrite = 4;             // SET CD SPEED (12): 2 bytes, kB/s
inline constexpr size_t kStreamingListLength = 9;    // SET STREAMING (12): 2 bytes
inline constexpr size_t kPerformanceCount = 8;       // GET PERFORMANCE (12): 2 bytes of descriptors
inline constexpr size_t kPerformanceType = 10;       // GET PERFORMANCE (12): 03h = write speed

// ---- MODE SELECT(10) parameter list with the write parameters page (05h) ----------------------
// The 8-byte mode parameter header, then the page; offsets count from the list's start.
namespace wp {
inline constexpr size_t kHeaderBytes = 8;
inline constexpr size_t kPageCode = kHeaderBytes + 0;      // 05h
inline constexpr size_t kPageLength = kHeaderBytes + 1;    // bytes after this one: 32h
inline constexpr size_t kWriteType = kHeaderBytes + 2;     // write type | 10h test write | 40h BUFE
inline constexpr size_t kTrackMode = kHeaderBytes + 3;     // multi-session, FP, copy, track mode
inline constexpr size_t kDataBlockType = kHeaderBytes + 4; // 08h Mode 1, 0Ah Mode 2 Form 1
inline constexpr size_t kAudioPause = kHeaderBytes + 14;   // 2 bytes, blocks (150)
inline constexpr size_t kSubheader = kHeaderBytes + 48;    // 4 bytes (Mode 2 sub-header)
inline constexpr uint8_t kPageCodeValue = 0x05;
inline constexpr uint8_t kPageLengthValue = 0x32;
inline constexpr size_t kListBytes = kPageLength + 1 + kPageLengthValue;
static_assert(kListBytes == 60, "header and write parameters page");
static_assert(kSubheader + 4 <= kListBytes, "the sub-header lies inside the page");
}  // namespace wp

}  // namespace quarn::mmc
