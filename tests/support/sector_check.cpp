/*
 * Checks raw 2352-byte sectors field by field, then whole BIN files. CheckRawSector reads sync,
 * BCD address and mode straight from the bytes, recomputes the EDC with EdcRemainder over the byte
 * range its mode selects, and evaluates every P and Q codeword with ZeroSyndromes, which rests on
 * Mul. CheckBinFile passes each sector of a file to CheckRawSector with its own position as the
 * expected address and gathers the failures into one gtest result.
 */
#include "support/sector_check.h"

#include <cstdio>
#include <fstream>
#include <vector>

namespace quarn::test {
namespace {

// x^32 + x^31 + x^16 + x^15 + x^4 + x^3 + x + 1, bits taken least significant first: the
// coefficient of x^e sits in bit 31 - e of the register.
uint32_t ReflectedPolynomial() {
    // For example, e = 0 sets bit 31 and e = 31 sets bit 0; x^32 needs no bit, because the right
    // shift in EdcRemainder drops it.
    const int exponents[] = {0, 1, 3, 4, 15, 16, 31};
    uint32_t poly = 0;
    for (int e : exponents) poly |= 1u << (31 - e);
    return poly;
}

// Each byte enters least significant bit first; the polynomial is XORed in whenever the bit
// leaving bit 0 (register XOR input) is 1. Started from 0 over data followed by its stored EDC,
// the remainder is 0 when that EDC matches.
uint32_t EdcRemainder(const uint8_t* data, size_t length, uint32_t reg) {
    const uint32_t poly = ReflectedPolynomial();
    for (size_t i = 0; i < length; ++i) {
        for (int bit = 0; bit < 8; ++bit) {
            uint32_t in = (data[i] >> bit) & 1u;
            uint32_t out = (reg ^ in) & 1u;
            reg >>= 1;
            if (out) reg ^= poly;
        }
    }
    return reg;
}

// Shift-and-add multiplication in GF(2^8) modulo x^8 + x^4 + x^3 + x^2 + 1.
uint8_t Mul(uint8_t a, uint8_t b) {
    unsigned acc = 0;
    for (int i = 0; i < 8; ++i)
        if (b & (1u << i)) acc ^= static_cast<unsigned>(a) << i;
    // A product of two bytes reaches at most bit 14; each set bit from 14 down to 8 is cleared by
    // XORing the modulus bits 0x11D shifted under it. Example: Mul(0x80, 2) gives 0x100, bit 8 is
    // cleared, and the result is 0x1D.
    for (int bit = 14; bit >= 8; --bit)
        if (acc & (1u << bit)) acc ^= 0x11Du << (bit - 8);
    return static_cast<uint8_t>(acc);
}

bool IsBcd(uint8_t v) { return (v & 0x0F) <= 9 && (v >> 4) <= 9; }
// Packs two decimal digits into one byte (17 becomes 0x17); v must be 0..99.
uint8_t Bcd(int v) { return static_cast<uint8_t>(((v / 10) << 4) | (v % 10)); }

// Syndromes of one codeword V_0..V_{n-1}: S0 = sum V_i and S1 = sum alpha^(n-1-i) V_i, the
// codeword polynomial evaluated at 1 and at alpha (Horner's rule).
bool ZeroSyndromes(const std::vector<uint8_t>& v) {
    uint8_t s0 = 0, s1 = 0;
    for (uint8_t symbol : v) {
        s0 ^= symbol;
        s1 = static_cast<uint8_t>(Mul(s1, 2) ^ symbol);
    }
    return s0 == 0 && s1 == 0;
}

}  // namespace

// Register starts at 0 with no final inversion, the same arithmetic CheckRawSector uses.
uint32_t BitwiseEdc(const uint8_t* data, size_t length) { return EdcRemainder(data, length, 0); }

std::string SectorReport::Describe() const {
    char text[256];
    std::snprintf(text, sizeof text, "sync %s, address %02X:%02X:%02X %s, mode %d %s, subheader %s, edc %s, P %s, Q %s",
                  syncOk ? "ok" : "BAD", minute, second, frame, addressOk ? "ok" : "BAD", mode, modeOk ? "ok" : "BAD",
                  subheaderOk ? "ok" : "BAD", edcOk ? "ok" : "BAD", pOk ? "ok" : "BAD", qOk ? "ok" : "BAD");
    return text;
}

SectorReport CheckRawSector(const uint8_t* s, int64_t expectedIndex, int expectedMode) {
    SectorReport r;
    r.syncOk = s[0] == 0 && s[11] == 0;
    for (int i = 1; i <= 10; ++i) r.syncOk = r.syncOk && s[i] == 0xFF;

    r.minute = s[12];
    r.second = s[13];
    r.frame = s[14];
    r.addressOk = IsBcd(s[12]) && IsBcd(s[13]) && IsBcd(s[14]);
    if (expectedIndex >= 0) {
        // Addresses count from 00:02:00, which is frame 150 at 75 frames a second. Index 17 gives
        // f = 167, so 00:02:17. Minutes wrap at 100.
        int64_t f = expectedIndex + 150;
        r.addressOk = r.addressOk && s[12] == Bcd(static_cast<int>((f / 4500) % 100)) &&
                      s[13] == Bcd(static_cast<int>((f / 75) % 60)) && s[14] == Bcd(static_cast<int>(f % 75));
    }

    r.mode = s[15];
    // mode keeps the raw byte, so a bad value still shows in Describe; any value other than 2 is
    // then checked with the Mode 1 layout below.
    r.modeOk = (r.mode == 1 || r.mode == 2) && (expectedMode == 0 || expectedMode == r.mode);

    // A copy, because Mode 2 parity is checked with header bytes 12-15 taken as zero, and the
    // caller's buffer must stay untouched.
    std::vector<uint8_t> sector(s, s + 2352);
    if (r.mode == 2) {
        // s[16..19] and s[20..23] are the two subheader copies; s[18] is the submode byte.
        r.subheaderOk = s[16] == s[20] && s[17] == s[21] && s[18] == s[22] && s[19] == s[23] && (s[18] & 0x20) == 0;
        // Bytes 16 to 2075: subheader, user data and stored EDC.
        r.edcOk = EdcRemainder(s + 16, 2056 + 4, 0) == 0;
        for (int i = 12; i < 16; ++i) sector[static_cast<size_t>(i)] = 0;
    } else {
        r.subheaderOk = true;
        // Bytes 0 to 2067: sync, header, user data and stored EDC.
        r.edcOk = EdcRemainder(s, 2064 + 4, 0) == 0;
        for (int i = 2068; i < 2076; ++i) r.edcOk = r.edcOk && s[i] == 0;
    }

    // Words from byte 12 on; plane 0 is the first byte of each word, plane 1 the second.
    auto symbol = [&](int word, int plane) { return sector[static_cast<size_t>(12 + 2 * word + plane)]; };
    r.pOk = true;
    // P: word 43*m + column over rows m = 0..25, so each column is one 26-symbol codeword per
    // plane. Rows 24 and 25 hold the parity, starting at word 1032 (byte 2076).
    for (int plane = 0; plane < 2; ++plane)
        for (int column = 0; column < 43; ++column) {
            std::vector<uint8_t> v;
            for (int m = 0; m < 26; ++m) v.push_back(symbol(43 * m + column, plane));
            r.pOk = r.pOk && ZeroSyndromes(v);
        }
    r.qOk = true;
    // Q: diagonal d takes word (44*k + 43*d) mod 1118 for k = 0..42, one row and one column
    // further each step, then its parity words 1118 + d and 1144 + d. For d = 0 and k = 26, 1144
    // wraps to word 26.
    for (int plane = 0; plane < 2; ++plane)
        for (int diagonal = 0; diagonal < 26; ++diagonal) {
            std::vector<uint8_t> v;
            for (int k = 0; k < 43; ++k) v.push_back(symbol((44 * k + 43 * diagonal) % 1118, plane));
            v.push_back(symbol(1118 + diagonal, plane));
            v.push_back(symbol(1144 + diagonal, plane));
            r.qOk = r.qOk && ZeroSyndromes(v);
        }
    return r;
}

::testing::AssertionResult CheckBinFile(const std::string& path, int expectedMode) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return ::testing::AssertionFailure() << "cannot open " << path;
    std::vector<uint8_t> data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // An empty file passes this and succeeds with 0 sectors.
    if (data.size() % 2352 != 0)
        return ::testing::AssertionFailure() << path << ": size " << data.size() << " is not a whole number of 2352-byte sectors";
    size_t sectors = data.size() / 2352;
    size_t bad = 0;
    std::string first;
    for (size_t i = 0; i < sectors; ++i) {
        SectorReport r = CheckRawSector(data.data() + i * 2352, static_cast<int64_t>(i), expectedMode);
        if (!r.ok()) {
            if (bad < 3) first += "\n  sector " + std::to_string(i) + ": " + r.Describe();
            ++bad;
        }
    }
    if (bad != 0)
        return ::testing::AssertionFailure() << path << ": " << bad << " of " << sectors << " sectors invalid" << first;
    return ::testing::AssertionSuccess() << path << ": " << sectors << " valid sectors";
}

}  // namespace quarn::test
