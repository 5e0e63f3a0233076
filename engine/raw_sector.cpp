#include "engine/raw_sector.h"
#include "platform/byte_order.h"

#include <array>
#include <bit>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__) || defined(__i386__)
#include <wmmintrin.h>
#endif

namespace quarn {
namespace {

static_assert(std::endian::native == std::endian::little, "the parity lanes assume a little-endian machine");

// ---- EDC: slice-by-8 tables of the reflected polynomial D8018001 ----

constexpr uint32_t kEdcPolynomial = 0xD8018001u;

struct EdcTables {
    uint32_t t[8][256];
};

constexpr EdcTables MakeEdcTables() {
    EdcTables tables{};
    for (uint32_t i = 0; i < 256; ++i) {
        uint32_t crc = i;
        for (int bit = 0; bit < 8; ++bit) crc = (crc & 1u) ? (crc >> 1) ^ kEdcPolynomial : crc >> 1;
        tables.t[0][i] = crc;
    }
    for (int k = 1; k < 8; ++k)
        for (uint32_t i = 0; i < 256; ++i) {
            uint32_t prev = tables.t[k - 1][i];
            tables.t[k][i] = (prev >> 8) ^ tables.t[0][prev & 0xFFu];
        }
    return tables;
}

constexpr EdcTables kEdc = MakeEdcTables();

// ---- GF(2^8) with x^8 + x^4 + x^3 + x^2 + 1 ----

constexpr uint8_t GfMul(uint8_t a, uint8_t b) {
    uint8_t product = 0;
    while (b != 0) {
        if (b & 1u) product ^= a;
        a = static_cast<uint8_t>((a << 1) ^ ((a & 0x80u) ? 0x1Du : 0u));
        b >>= 1;
    }
    return product;
}

constexpr uint8_t GfInverse(uint8_t a) {
    for (int x = 1; x < 256; ++x)
        if (GfMul(a, static_cast<uint8_t>(x)) == 1) return static_cast<uint8_t>(x);
    return 0;
}

// Multiplication by 1 / (1 + alpha), alpha = 2.
constexpr std::array<uint8_t, 256> MakeDivByAlphaPlusOne() {
    std::array<uint8_t, 256> table{};
    uint8_t inverse = GfInverse(3);
    for (int i = 0; i < 256; ++i) table[static_cast<size_t>(i)] = GfMul(static_cast<uint8_t>(i), inverse);
    return table;
}

constexpr std::array<uint8_t, 256> kDivByAlphaPlusOne = MakeDivByAlphaPlusOne();

#if !defined(__SSE2__)
// Eight GF(2^8) symbols at once multiplied by alpha.
inline uint64_t TimesAlpha(uint64_t x) {
    constexpr uint64_t kLow7 = 0x7F7F7F7F7F7F7F7Full;
    constexpr uint64_t kOnes = 0x0101010101010101ull;
    return ((x & kLow7) << 1) ^ (((x >> 7) & kOnes) * 0x1Du);
}

// For a code of n symbols with check rows [1 ... 1] and [alpha^(n-1) ... alpha 1], given
// A = sum of the data symbols and H = Horner sum of the data symbols (sum alpha^(n-3-i) d_i),
// the two parity symbols are p0 = (A + alpha^2 H) / (1 + alpha) and p1 = A + p0.
template <size_t Words>
void SolveParity(const uint64_t (&sum)[Words], const uint64_t (&horner)[Words], uint8_t* p0,
                 uint8_t* p1, size_t bytes) {
    uint8_t a[Words * 8];
    uint8_t t[Words * 8];
    uint64_t tw[Words];
    for (size_t i = 0; i < Words; ++i) tw[i] = sum[i] ^ TimesAlpha(TimesAlpha(horner[i]));
    std::memcpy(a, sum, sizeof a);
    std::memcpy(t, tw, sizeof t);
    for (size_t i = 0; i < bytes; ++i) {
        uint8_t first = kDivByAlphaPlusOne[t[i]];
        p0[i] = first;
        p1[i] = static_cast<uint8_t>(a[i] ^ first);
    }
}
#endif

// Byte offsets of the Q code: symbol k of diagonal m is word (44k + 43m) mod 1118.
struct QOffsets {
    uint16_t off[43][26];
};

constexpr QOffsets MakeQOffsets() {
    QOffsets q{};
    for (int k = 0; k < 43; ++k)
        for (int m = 0; m < 26; ++m) q.off[k][m] = static_cast<uint16_t>(12 + 2 * ((44 * k + 43 * m) % 1118));
    return q;
}

constexpr QOffsets kQOffsets = MakeQOffsets();

constexpr uint8_t kSync[12] = {0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00};
constexpr uint8_t kMode2Subheader[8] = {0x00, 0x00, 0x08, 0x00, 0x00, 0x00, 0x08, 0x00};

uint8_t BcdIncrement(uint8_t value) {
    uint8_t low = static_cast<uint8_t>((value & 0x0Fu) + 1);
    uint8_t high = static_cast<uint8_t>(value >> 4);
    if (low > 9) {
        low = 0;
        high = static_cast<uint8_t>(high + 1);
        if (high > 9) high = 0;
    }
    return static_cast<uint8_t>((high << 4) | low);
}

uint8_t ToBcd(uint64_t value) { return static_cast<uint8_t>(((value / 10) << 4) | (value % 10)); }

uint32_t EdcSliceBy8(const uint8_t* data, size_t length, uint32_t crc) {
    const auto& t = kEdc.t;
    while (length >= 8) {
        uint32_t lo;
        uint32_t hi;
        std::memcpy(&lo, data, 4);
        std::memcpy(&hi, data + 4, 4);
        if constexpr (std::endian::native == std::endian::big) {
            lo = __builtin_bswap32(lo);
            hi = __builtin_bswap32(hi);
        }
        lo ^= crc;
        crc = t[7][lo & 0xFF] ^ t[6][(lo >> 8) & 0xFF] ^ t[5][(lo >> 16) & 0xFF] ^ t[4][lo >> 24] ^
              t[3][hi & 0xFF] ^ t[2][(hi >> 8) & 0xFF] ^ t[1][(hi >> 16) & 0xFF] ^ t[0][hi >> 24];
        data += 8;
        length -= 8;
    }
    while (length-- > 0) crc = t[0][(crc ^ *data++) & 0xFFu] ^ (crc >> 8);
    return crc;
}

// The EDC is linear (initial value 0, no inversion): EDC(A || B) = Shift_|B|(EDC(A)) ^ EDC(B),
// where Shift_n runs the register over n zero bytes. A sector's EDC is computed as four
// independent quarter EDCs (four dependency chains run side by side) joined by shifts.
struct EdcShift {
    uint32_t t[4][256];
    uint32_t Apply(uint32_t crc) const {
        return t[0][crc & 0xFF] ^ t[1][(crc >> 8) & 0xFF] ^ t[2][(crc >> 16) & 0xFF] ^ t[3][crc >> 24];
    }
};

EdcShift MakeEdcShift(size_t bytes) {
    uint32_t basis[32];
    for (int bit = 0; bit < 32; ++bit) {
        uint32_t crc = 1u << bit;
        for (size_t i = 0; i < bytes; ++i) crc = kEdc.t[0][crc & 0xFFu] ^ (crc >> 8);
        basis[bit] = crc;
    }
    EdcShift shift{};
    for (int k = 0; k < 4; ++k)
        for (uint32_t b = 0; b < 256; ++b) {
            uint32_t v = 0;
            for (int bit = 0; bit < 8; ++bit)
                if (b & (1u << bit)) v ^= basis[8 * k + bit];
            shift.t[k][b] = v;
        }
    return shift;
}

// Quarters of `quarter` bytes each; joins need shifts by 1, 2 and 3 quarters.
struct EdcQuarters {
    size_t quarter;
    EdcShift shift[3];
    explicit EdcQuarters(size_t q) : quarter(q), shift{MakeEdcShift(q), MakeEdcShift(2 * q), MakeEdcShift(3 * q)} {}
};

uint32_t EdcByQuarters(const uint8_t* data, const EdcQuarters& q) {
    const auto& t = kEdc.t;
    const size_t n = q.quarter;
    const uint8_t* p[4] = {data, data + n, data + 2 * n, data + 3 * n};
    uint32_t c[4] = {0, 0, 0, 0};
    size_t done = 0;
    for (; done + 8 <= n; done += 8) {
        for (int j = 0; j < 4; ++j) {
            uint32_t lo;
            uint32_t hi;
            std::memcpy(&lo, p[j] + done, 4);
            std::memcpy(&hi, p[j] + done + 4, 4);
            if constexpr (std::endian::native == std::endian::big) {
                lo = __builtin_bswap32(lo);
                hi = __builtin_bswap32(hi);
            }
            lo ^= c[j];
            c[j] = t[7][lo & 0xFF] ^ t[6][(lo >> 8) & 0xFF] ^ t[5][(lo >> 16) & 0xFF] ^ t[4][lo >> 24] ^
                   t[3][hi & 0xFF] ^ t[2][(hi >> 8) & 0xFF] ^ t[1][(hi >> 16) & 0xFF] ^ t[0][hi >> 24];
        }
    }
    for (int j = 0; j < 4; ++j)
        for (size_t i = done; i < n; ++i) c[j] = t[0][(c[j] ^ p[j][i]) & 0xFFu] ^ (c[j] >> 8);
    return q.shift[2].Apply(c[0]) ^ q.shift[1].Apply(c[1]) ^ q.shift[0].Apply(c[2]) ^ c[3];
}

#if defined(__x86_64__) || defined(__i386__)
#define QUARN_EDC_CLMUL 1

// Carry-less multiplication folds the message 16 bytes at a time: a block B followed by
// D bits is congruent, modulo the EDC polynomial, to hi(B) * (x^(D+32) mod P) + lo(B) *
// (x^(D-32) mod P) placed at the following block (the bits are least significant first, so
// the constants are bit-reflected and shifted by one). What is left after folding is run
// through the table code, which gives the same remainder.
constexpr uint64_t EdcFoldConstant(int exponent) {
    constexpr uint64_t kNatural = 0x8001801Bu;  // x^31+x^16+x^15+x^4+x^3+x+1 (x^32 implied)
    uint64_t r = 1;
    for (int i = 0; i < exponent; ++i) {
        r <<= 1;
        if (r >> 32) r ^= (uint64_t{1} << 32) | kNatural;
    }
    uint64_t reflected = 0;
    for (int i = 0; i < 32; ++i)
        if ((r >> i) & 1u) reflected |= uint64_t{1} << (31 - i);
    return reflected << 1;
}

__attribute__((target("pclmul,sse2"))) inline __m128i EdcFold(__m128i x, __m128i k) {
    return _mm_xor_si128(_mm_clmulepi64_si128(x, k, 0x00), _mm_clmulepi64_si128(x, k, 0x11));
}

// For length >= 64.
__attribute__((target("pclmul,sse2"))) uint32_t EdcClmul(const uint8_t* data, size_t length, uint32_t crc) {
    static constexpr uint64_t kFold512Hi = EdcFoldConstant(544), kFold512Lo = EdcFoldConstant(480);
    static constexpr uint64_t kFold128Hi = EdcFoldConstant(160), kFold128Lo = EdcFoldConstant(96);
    const __m128i k512 = _mm_set_epi64x(static_cast<long long>(kFold512Lo), static_cast<long long>(kFold512Hi));
    const __m128i k128 = _mm_set_epi64x(static_cast<long long>(kFold128Lo), static_cast<long long>(kFold128Hi));
    auto load = [](const uint8_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); };
    __m128i x0 = _mm_xor_si128(load(data), _mm_cvtsi32_si128(static_cast<int>(crc)));
    __m128i x1 = load(data + 16);
    __m128i x2 = load(data + 32);
    __m128i x3 = load(data + 48);
    data += 64;
    length -= 64;
    for (; length >= 64; data += 64, length -= 64) {
        x0 = _mm_xor_si128(EdcFold(x0, k512), load(data));
        x1 = _mm_xor_si128(EdcFold(x1, k512), load(data + 16));
        x2 = _mm_xor_si128(EdcFold(x2, k512), load(data + 32));
        x3 = _mm_xor_si128(EdcFold(x3, k512), load(data + 48));
    }
    x0 = _mm_xor_si128(EdcFold(x0, k128), x1);
    x0 = _mm_xor_si128(EdcFold(x0, k128), x2);
    x0 = _mm_xor_si128(EdcFold(x0, k128), x3);
    for (; length >= 16; data += 16, length -= 16) x0 = _mm_xor_si128(EdcFold(x0, k128), load(data));
    uint8_t rest[16];
    _mm_storeu_si128(reinterpret_cast<__m128i*>(rest), x0);
    return EdcSliceBy8(data, length, EdcSliceBy8(rest, 16, 0));
}

bool CpuHasClmul() {
    __builtin_cpu_init();
    return __builtin_cpu_supports("pclmul");
}
#endif

}  // namespace

void BcdAddress::Increment() {
    frame = BcdIncrement(frame);
    if (frame >= 0x75) {
        frame = 0;
        second = BcdIncrement(second);
        if (second >= 0x60) {
            second = 0;
            minute = BcdIncrement(minute);
        }
    }
}

BcdAddress BcdAddress::OfSectorIndex(uint64_t index) {
    uint64_t frames = index + 150;
    BcdAddress address;
    address.frame = ToBcd(frames % 75);
    address.second = ToBcd((frames / 75) % 60);
    address.minute = ToBcd((frames / 4500) % 100);
    return address;
}

uint32_t ComputeEdc(const uint8_t* data, size_t length, uint32_t crc) {
    // With carry-less multiplication, everything of 64 bytes or more folds. Otherwise the two
    // lengths of every sector (Mode 1: 2064 bytes, Mode 2 Form 1: 2056) take the four-chain
    // path, other lengths and continued values the plain table path.
#if defined(QUARN_EDC_CLMUL)
    static const bool kClmul = CpuHasClmul();
    if (kClmul && length >= 64) return EdcClmul(data, length, crc);
#endif
    return ComputeEdcPortable(data, length, crc);
}

uint32_t ComputeEdcPortable(const uint8_t* data, size_t length, uint32_t crc) {
    static const EdcQuarters kMode1Quarters(2064 / 4);
    static const EdcQuarters kMode2Quarters(2056 / 4);
    if (crc == 0 && length == 2064) return EdcByQuarters(data, kMode1Quarters);
    if (crc == 0 && length == 2056) return EdcByQuarters(data, kMode2Quarters);
    return EdcSliceBy8(data, length, crc);
}

#if defined(__SSE2__)

namespace {

// Sixteen GF(2^8) symbols at once multiplied by alpha.
inline __m128i TimesAlpha128(__m128i x) {
    const __m128i high = _mm_cmpgt_epi8(_mm_setzero_si128(), x);  // lanes whose top bit is set
    return _mm_xor_si128(_mm_add_epi8(x, x), _mm_and_si128(high, _mm_set1_epi8(0x1D)));
}

// As SolveParity, for sums held in 128-bit lanes.
template <size_t Regs>
void SolveParity128(const __m128i (&sum)[Regs], const __m128i (&horner)[Regs], uint8_t* p0, uint8_t* p1,
                    size_t bytes) {
    alignas(16) uint8_t a[Regs * 16];
    alignas(16) uint8_t t[Regs * 16];
    for (size_t i = 0; i < Regs; ++i) {
        _mm_store_si128(reinterpret_cast<__m128i*>(a + 16 * i), sum[i]);
        _mm_store_si128(reinterpret_cast<__m128i*>(t + 16 * i),
                        _mm_xor_si128(sum[i], TimesAlpha128(TimesAlpha128(horner[i]))));
    }
    for (size_t i = 0; i < bytes; ++i) {
        uint8_t first = kDivByAlphaPlusOne[t[i]];
        p0[i] = first;
        p1[i] = static_cast<uint8_t>(a[i] ^ first);
    }
}

inline int Word(const uint8_t* sector, uint16_t offset) {
    uint16_t w;
    std::memcpy(&w, sector + offset, 2);
    return w;
}

// Eight words at the given offsets in one register.
inline __m128i Gather8(const uint8_t* sector, const uint16_t* off) {
    __m128i v = _mm_cvtsi32_si128(Word(sector, off[0]));
    v = _mm_insert_epi16(v, Word(sector, off[1]), 1);
    v = _mm_insert_epi16(v, Word(sector, off[2]), 2);
    v = _mm_insert_epi16(v, Word(sector, off[3]), 3);
    v = _mm_insert_epi16(v, Word(sector, off[4]), 4);
    v = _mm_insert_epi16(v, Word(sector, off[5]), 5);
    v = _mm_insert_epi16(v, Word(sector, off[6]), 6);
    v = _mm_insert_epi16(v, Word(sector, off[7]), 7);
    return v;
}

}  // namespace

void ComputePParity(uint8_t* sector) {
    // Row m of the P code is the 86 bytes at 12 + 86m: 43 words, both planes, one symbol of
    // each of the 86 codewords. Six 128-bit lanes hold them (the last ten bytes are spare).
    __m128i sum[6];
    __m128i horner[6];
    for (int i = 0; i < 6; ++i) sum[i] = horner[i] = _mm_setzero_si128();
    for (int m = 0; m < 24; ++m) {
        const uint8_t* row = sector + 12 + 86 * m;
        for (int i = 0; i < 6; ++i) {
            const __m128i r = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + 16 * i));
            sum[i] = _mm_xor_si128(sum[i], r);
            horner[i] = _mm_xor_si128(TimesAlpha128(horner[i]), r);
        }
    }
    uint8_t p0[96];
    uint8_t p1[96];
    SolveParity128(sum, horner, p0, p1, 86);
    std::memcpy(sector + kRawPParityOffset, p0, 86);
    std::memcpy(sector + kRawPParityOffset + 86, p1, 86);
}

void ComputeQParity(uint8_t* sector) {
    // Step k gathers symbol k of all 26 diagonals (both planes: 52 bytes) into four registers
    // and advances 52 Horner sums at once.
    __m128i sum[4];
    __m128i horner[4];
    for (int i = 0; i < 4; ++i) sum[i] = horner[i] = _mm_setzero_si128();
    for (int k = 0; k < 43; ++k) {
        const uint16_t* off = kQOffsets.off[k];
        __m128i lanes[4];
        lanes[0] = Gather8(sector, off);
        lanes[1] = Gather8(sector, off + 8);
        lanes[2] = Gather8(sector, off + 16);
        lanes[3] = _mm_insert_epi16(_mm_cvtsi32_si128(Word(sector, off[24])), Word(sector, off[25]), 1);
        for (int i = 0; i < 4; ++i) {
            sum[i] = _mm_xor_si128(sum[i], lanes[i]);
            horner[i] = _mm_xor_si128(TimesAlpha128(horner[i]), lanes[i]);
        }
    }
    uint8_t q0[64];
    uint8_t q1[64];
    SolveParity128(sum, horner, q0, q1, 52);
    std::memcpy(sector + kRawQParityOffset, q0, 52);
    std::memcpy(sector + kRawQParityOffset + 52, q1, 52);
}

#else  // portable 64-bit lanes

void ComputePParity(uint8_t* sector) {
    // Row m of the P code is the 86 bytes at 12 + 86m: 43 words, both planes, one symbol of
    // each of the 86 codewords. Eleven 64-bit lanes hold them (the last two bytes are spare).
    uint64_t sum[11] = {};
    uint64_t horner[11] = {};
    for (int m = 0; m < 24; ++m) {
        uint64_t row[11];
        std::memcpy(row, sector + 12 + 86 * m, sizeof row);
        for (int i = 0; i < 11; ++i) {
            sum[i] ^= row[i];
            horner[i] = TimesAlpha(horner[i]) ^ row[i];
        }
    }
    uint8_t p0[88];
    uint8_t p1[88];
    SolveParity(sum, horner, p0, p1, 86);
    std::memcpy(sector + kRawPParityOffset, p0, 86);
    std::memcpy(sector + kRawPParityOffset + 86, p1, 86);
}

void ComputeQParity(uint8_t* sector) {
    // Step k gathers symbol k of all 26 diagonals (both planes: 52 bytes) and advances 52
    // Horner sums at once.
    uint64_t sum[7] = {};
    uint64_t horner[7] = {};
    auto word = [sector](uint16_t offset) -> uint64_t {
        uint16_t w;
        std::memcpy(&w, sector + offset, 2);
        return w;
    };
    for (int k = 0; k < 43; ++k) {
        // Lanes are assembled in registers (a 64-bit load of freshly stored 16-bit words would
        // stall on store forwarding); on a little-endian machine lane bytes follow memory order.
        const uint16_t* off = kQOffsets.off[k];
        uint64_t lanes[7];
        for (int i = 0; i < 6; ++i)
            lanes[i] = word(off[4 * i]) | word(off[4 * i + 1]) << 16 | word(off[4 * i + 2]) << 32 |
                       word(off[4 * i + 3]) << 48;
        lanes[6] = word(off[24]) | word(off[25]) << 16;
        for (int i = 0; i < 7; ++i) {
            sum[i] ^= lanes[i];
            horner[i] = TimesAlpha(horner[i]) ^ lanes[i];
        }
    }
    uint8_t q0[56];
    uint8_t q1[56];
    SolveParity(sum, horner, q0, q1, 52);
    std::memcpy(sector + kRawQParityOffset, q0, 52);
    std::memcpy(sector + kRawQParityOffset + 52, q1, 52);
}

#endif

void WriteRawSectorHeader(uint8_t* sector, const BcdAddress& address, RawMode mode) {
    std::memcpy(sector, kSync, sizeof kSync);
    sector[12] = address.minute;
    sector[13] = address.second;
    sector[14] = address.frame;
    sector[15] = static_cast<uint8_t>(mode);
    if (mode == RawMode::kMode2Form1) std::memcpy(sector + 16, kMode2Subheader, sizeof kMode2Subheader);
}

void CompleteRawSector(uint8_t* sector, RawMode mode) {
    auto put32 = bytes::PutLe32;  // the EDC is stored little-endian
    if (mode == RawMode::kMode1) {
        put32(sector + kRawEdcOffsetMode1, ComputeEdc(sector, kRawEdcOffsetMode1));
        std::memset(sector + kRawEdcOffsetMode1 + 4, 0, 8);
        ComputePParity(sector);
        ComputeQParity(sector);
    } else {
        put32(sector + kRawEdcOffsetMode2, ComputeEdc(sector + 16, kRawEdcOffsetMode2 - 16));
        uint8_t header[4];
        std::memcpy(header, sector + 12, 4);
        std::memset(sector + 12, 0, 4);
        ComputePParity(sector);
        ComputeQParity(sector);
        std::memcpy(sector + 12, header, 4);
    }
}

void BuildMode1Sector(uint8_t* sector, const uint8_t* data, const BcdAddress& address) {
    WriteRawSectorHeader(sector, address, RawMode::kMode1);
    std::memcpy(sector + kRawMode1DataOffset, data, kLogicalSectorSize);
    CompleteRawSector(sector, RawMode::kMode1);
}

}  // namespace quarn
