// Raw 2352-byte CD-ROM sectors (ECMA-130): sync pattern, BCD address, Mode 1 and Mode 2 Form 1
// headers, the error detection code (EDC) and the Reed-Solomon product code (P and Q parity).
//
// Layout of a raw sector:
//   Mode 1:        0-11 sync | 12-14 address (minute, second, frame; BCD) | 15 mode (1)
//                  16-2063 user data | 2064-2067 EDC over 0-2063 (little-endian)
//                  2068-2075 zero | 2076-2247 P parity | 2248-2351 Q parity
//   Mode 2 Form 1: 0-11 sync | 12-14 address | 15 mode (2) | 16-23 subheader (two copies)
//                  24-2071 user data | 2072-2075 EDC over 16-2071 | 2076-2247 P | 2248-2351 Q
//                  (P and Q are computed with the four header bytes 12-15 taken as zero)
//
// P and Q parity cover bytes 12-2351 as 1170 16-bit words; the high and low bytes of the words
// form two independent planes. P: 43 columns of 26 symbols (24 data + 2 parity); Q: 26
// diagonals of 45 symbols (43 + 2 parity), over GF(2^8) with x^8 + x^4 + x^3 + x^2 + 1.
//
// The routines are table-driven and word-parallel (SSE2 for P and Q, carry-less multiplication
// for the EDC where the processor has it); completing one sector takes well under a microsecond.
#pragma once
#include <cstddef>
#include <cstdint>

namespace quarn {

inline constexpr size_t kRawSectorSize = 2352;
inline constexpr size_t kLogicalSectorSize = 2048;
inline constexpr size_t kRawMode1DataOffset = 16;       // user data of a Mode 1 sector
inline constexpr size_t kRawMode2Form1DataOffset = 24;  // user data of a Mode 2 Form 1 sector
inline constexpr size_t kRawEdcOffsetMode1 = 2064;
inline constexpr size_t kRawEdcOffsetMode2 = 2072;
inline constexpr size_t kRawPParityOffset = 2076;
inline constexpr size_t kRawQParityOffset = 2248;

enum class RawMode : uint8_t { kMode1 = 1, kMode2Form1 = 2 };

// The sector address as three BCD bytes: minute, second, frame (75 frames a second).
struct BcdAddress {
    uint8_t minute = 0x00;
    uint8_t second = 0x02;
    uint8_t frame = 0x00;

    // One frame further: frame past 74 wraps to 0 and carries into the second, second past 59
    // wraps to 0 and carries into the minute, minute past 99 wraps to 0.
    void Increment();
    // The address of the index-th sector of a track that starts at 00:02:00.
    static BcdAddress OfSectorIndex(uint64_t index);
    bool operator==(const BcdAddress&) const = default;
};

// The CD-ROM EDC: CRC of polynomial x^32+x^31+x^16+x^15+x^4+x^3+x+1, least significant bit
// first, initial value 0 (or `crc` to continue), no final inversion.
uint32_t ComputeEdc(const uint8_t* data, size_t length, uint32_t crc = 0);
// The same without processor-specific instructions (what ComputeEdc falls back to).
uint32_t ComputeEdcPortable(const uint8_t* data, size_t length, uint32_t crc = 0);

// P parity of bytes 12-2075 into bytes 2076-2247.
void ComputePParity(uint8_t* sector);
// Q parity of bytes 12-2247 into bytes 2248-2351 (P must be in place first).
void ComputeQParity(uint8_t* sector);

// Writes sync (00, ten FF, 00), the address, the mode byte and, for Mode 2 Form 1, the
// subheader 00 00 08 00 00 00 08 00 into bytes 0-15 (0-23). The user data is left alone.
void WriteRawSectorHeader(uint8_t* sector, const BcdAddress& address, RawMode mode);

// With header (and subheader) and user data in place, fills in the EDC, the zero bytes and
// P and Q parity, so that the sector is a valid raw sector of the given mode.
void CompleteRawSector(uint8_t* sector, RawMode mode);

// Builds a complete Mode 1 sector from 2048 bytes of user data.
void BuildMode1Sector(uint8_t* sector, const uint8_t* data, const BcdAddress& address);

}  // namespace quarn
