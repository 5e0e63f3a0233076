// Byte order of on-disc and device fields: the one set of helpers every structure uses.
//
//   Le16/32/64  little-endian (FAT, El Torito, the .mbi file, ISO 9660 L-type fields)
//   Be16/24/32  big-endian (MMC command blocks and parameter pages, ISO 9660 M-type fields)
//   Both16/32   the ISO 9660 both-endian pair: the little-endian value followed by the same
//               value big-endian (4 or 8 bytes)
//
// Put* writes at a raw pointer into a buffer the caller sized; Get* reads from one. The span
// forms read only when the whole field lies inside the span and give 0 otherwise, for bytes that
// came from outside (an image, a device's answer). GetBoth* take the little-endian half;
// CheckedBoth* also say whether both halves agree.
#pragma once
#include <cstddef>
#include <cstdint>
#include <span>

namespace quarn::bytes {

// ---- little-endian -------------------------------------------------------------------------
constexpr uint16_t GetLe16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
constexpr uint32_t GetLe32(const uint8_t* p) {
    return uint32_t{p[0]} | (uint32_t{p[1]} << 8) | (uint32_t{p[2]} << 16) | (uint32_t{p[3]} << 24);
}
constexpr uint64_t GetLe64(const uint8_t* p) { return uint64_t{GetLe32(p)} | (uint64_t{GetLe32(p + 4)} << 32); }
constexpr void PutLe16(uint8_t* p, uint16_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}
constexpr void PutLe32(uint8_t* p, uint32_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
    p[2] = static_cast<uint8_t>(v >> 16);
    p[3] = static_cast<uint8_t>(v >> 24);
}
constexpr void PutLe64(uint8_t* p, uint64_t v) {
    PutLe32(p, static_cast<uint32_t>(v));
    PutLe32(p + 4, static_cast<uint32_t>(v >> 32));
}

// ---- big-endian ----------------------------------------------------------------------------
constexpr uint16_t GetBe16(const uint8_t* p) { return static_cast<uint16_t>((p[0] << 8) | p[1]); }
constexpr uint32_t GetBe24(const uint8_t* p) { return (uint32_t{p[0]} << 16) | (uint32_t{p[1]} << 8) | p[2]; }
constexpr uint32_t GetBe32(const uint8_t* p) {
    return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | uint32_t{p[3]};
}
constexpr void PutBe16(uint8_t* p, uint16_t v) {
    p[0] = static_cast<uint8_t>(v >> 8);
    p[1] = static_cast<uint8_t>(v);
}
constexpr void PutBe24(uint8_t* p, uint32_t v) {
    p[0] = static_cast<uint8_t>(v >> 16);
    p[1] = static_cast<uint8_t>(v >> 8);
    p[2] = static_cast<uint8_t>(v);
}
constexpr void PutBe32(uint8_t* p, uint32_t v) {
    p[0] = static_cast<uint8_t>(v >> 24);
    p[1] = static_cast<uint8_t>(v >> 16);
    p[2] = static_cast<uint8_t>(v >> 8);
    p[3] = static_cast<uint8_t>(v);
}

// ---- both-endian (ISO 9660 7.2.3 and 7.3.3) ------------------------------------------------
constexpr void PutBoth16(uint8_t* p, uint16_t v) {
    PutLe16(p, v);
    PutBe16(p + 2, v);
}
constexpr void PutBoth32(uint8_t* p, uint32_t v) {
    PutLe32(p, v);
    PutBe32(p + 4, v);
}
constexpr uint16_t GetBoth16(const uint8_t* p) { return GetLe16(p); }
constexpr uint32_t GetBoth32(const uint8_t* p) { return GetLe32(p); }

// A both-endian field read with its check: `value` is the little-endian half; `agree` says
// whether the big-endian half holds the same number (writers that get one half wrong exist, so
// readers decide what to do with a mismatch).
template <typename T>
struct CheckedField {
    T value = 0;
    bool agree = false;
};
constexpr CheckedField<uint16_t> CheckedBoth16(const uint8_t* p) { return {GetLe16(p), GetLe16(p) == GetBe16(p + 2)}; }
constexpr CheckedField<uint32_t> CheckedBoth32(const uint8_t* p) { return {GetLe32(p), GetLe32(p) == GetBe32(p + 4)}; }

// ---- reads from a span (0 when the field does not lie inside it) -----------------------------
constexpr bool Inside(std::span<const uint8_t> s, size_t offset, size_t width) {
    return offset <= s.size() && width <= s.size() - offset;
}
constexpr uint16_t GetLe16(std::span<const uint8_t> s, size_t o) { return Inside(s, o, 2) ? GetLe16(s.data() + o) : 0; }
constexpr uint32_t GetLe32(std::span<const uint8_t> s, size_t o) { return Inside(s, o, 4) ? GetLe32(s.data() + o) : 0; }
constexpr uint64_t GetLe64(std::span<const uint8_t> s, size_t o) { return Inside(s, o, 8) ? GetLe64(s.data() + o) : 0; }
constexpr uint16_t GetBe16(std::span<const uint8_t> s, size_t o) { return Inside(s, o, 2) ? GetBe16(s.data() + o) : 0; }
constexpr uint32_t GetBe24(std::span<const uint8_t> s, size_t o) { return Inside(s, o, 3) ? GetBe24(s.data() + o) : 0; }
constexpr uint32_t GetBe32(std::span<const uint8_t> s, size_t o) { return Inside(s, o, 4) ? GetBe32(s.data() + o) : 0; }
constexpr CheckedField<uint16_t> CheckedBoth16(std::span<const uint8_t> s, size_t o) {
    return Inside(s, o, 4) ? CheckedBoth16(s.data() + o) : CheckedField<uint16_t>{};
}
constexpr CheckedField<uint32_t> CheckedBoth32(std::span<const uint8_t> s, size_t o) {
    return Inside(s, o, 8) ? CheckedBoth32(s.data() + o) : CheckedField<uint32_t>{};
}

}  // namespace quarn::bytes
