// An independent checker of raw 2352-byte CD-ROM sectors (ECMA-130), for tests.
//
// It shares no code or tables with engine/raw_sector: the EDC is recomputed bit by bit from
// the polynomial's exponents (and checked as a zero remainder over data + stored EDC), and the
// P and Q syndromes are evaluated directly as polynomials over GF(2^8) with a shift-and-add
// multiplication. A sector is valid when every check below holds.
//
// Use:
//   quarn::test::SectorReport r = quarn::test::CheckRawSector(bytes, 17, 1);
//   EXPECT_TRUE(r.ok()) << r.Describe();
//   EXPECT_TRUE(quarn::test::CheckBinFile(path, 1));   // gtest AssertionResult, every sector
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

#include <gtest/gtest.h>

namespace quarn::test {

struct SectorReport {
    bool syncOk = false;       // 00, ten FF, 00
    bool addressOk = false;    // BCD digits valid and, when an index was expected, equal to it
    bool modeOk = false;       // mode byte 1 or 2 (and equal to the expected mode, if given)
    bool subheaderOk = false;  // Mode 2: both copies equal, Form 1 (submode bit 5 clear); Mode 1: true
    bool edcOk = false;        // Mode 1: EDC over 0-2063 and zero bytes 2068-2075; Mode 2: over 16-2071
    bool pOk = false;          // all 86 P syndrome pairs zero
    bool qOk = false;          // all 52 Q syndrome pairs zero
    int mode = 0;              // the sector's mode byte
    uint8_t minute = 0, second = 0, frame = 0;  // the address bytes as stored (BCD)

    bool ok() const { return syncOk && addressOk && modeOk && subheaderOk && edcOk && pOk && qOk; }
    // "sync ok, address 00:02:17, mode 1, edc BAD, ..." for failure messages.
    std::string Describe() const;
};

// Checks one raw sector. `expectedIndex` >= 0 asks for the address of the index-th sector of a
// track starting at 00:02:00 (index + 150 frames); -1 checks only that the digits are BCD.
// `expectedMode` 1 or 2 requires that mode; 0 accepts either.
SectorReport CheckRawSector(const uint8_t* sector, int64_t expectedIndex = -1, int expectedMode = 0);

// Checks every sector of a BIN file: its size is a whole number of 2352-byte sectors, sector i
// has the address of index i, the given mode (0: either), and valid EDC and P/Q parity.
// The failure message names the first bad sectors.
::testing::AssertionResult CheckBinFile(const std::string& path, int expectedMode = 0);

// The EDC as the checker computes it (bitwise), for tests that want to compare values.
uint32_t BitwiseEdc(const uint8_t* data, size_t length);

}  // namespace quarn::test
