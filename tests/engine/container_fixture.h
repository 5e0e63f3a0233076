// Builders of small image files in the layouts the containers read, for the container tests.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace quarn::test {

// A logical image of `sectors` 2048-byte sectors: the system area filled with 0xEE, a primary
// descriptor at 16, a terminator at 17 (unless `sectors` < 18), every other byte a pattern
// that depends on the sector and the offset (never a descriptor signature).
inline std::vector<uint8_t> MakeLogicalImage(uint32_t sectors, uint8_t firstDescriptorType = 1) {
    std::vector<uint8_t> img(static_cast<size_t>(sectors) * 2048);
    for (size_t i = 0; i < img.size(); ++i) {
        size_t s = i / 2048;
        img[i] = s < 16 ? 0xEE : static_cast<uint8_t>(s * 31 + (i % 2048) * 7 + 1);
    }
    auto descriptor = [&](uint32_t sector, uint8_t type) {
        if (sector >= sectors) return;
        uint8_t* p = img.data() + static_cast<size_t>(sector) * 2048;
        p[0] = type;
        p[1] = 'C', p[2] = 'D', p[3] = '0', p[4] = '0', p[5] = '1';
        p[6] = 1;
    };
    descriptor(16, firstDescriptorType);
    descriptor(17, 255);
    return img;
}

// The logical image laid out with `stride` bytes per sector, each sector's 2048 data bytes
// at `dataOffset` within its frame, after `lead` bytes of 0x77. Frame bytes outside the data
// hold 0x5A.
inline std::vector<uint8_t> LayOut(const std::vector<uint8_t>& logical, uint32_t stride, uint32_t dataOffset,
                                   uint32_t lead = 0) {
    size_t sectors = logical.size() / 2048;
    std::vector<uint8_t> file(lead + sectors * stride, 0x5A);
    std::fill(file.begin(), file.begin() + lead, 0x77);
    for (size_t s = 0; s < sectors; ++s)
        std::copy(logical.begin() + static_cast<long>(s * 2048), logical.begin() + static_cast<long>(s * 2048 + 2048),
                  file.begin() + static_cast<long>(lead + s * stride + dataOffset));
    return file;
}

inline std::string AsString(const std::vector<uint8_t>& v) { return std::string(v.begin(), v.end()); }

}  // namespace quarn::test
