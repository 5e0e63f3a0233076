/*
 * Turns raw answers of MMC commands into the record types, reading each field at a fixed offset
 * only after checking that the buffer holds it. Claimed trims an answer to the smaller of the
 * bytes returned and its own length field plus that field's width, and later bounds checks use the
 * trimmed size. Output lists are cleared before any check, so a false result leaves them empty.
 * ParseDiscInfo and ParseCapabilities reset their record only once the checks pass.
 */
#include "optical/cdc_parse.h"

#include <algorithm>
#include <cstring>

namespace quarn {

namespace {

// The part of an answer covered both by what came back and by its own length field
// (`lengthBytes` wide at offset 0, counting the bytes after itself).
std::span<const uint8_t> Claimed(std::span<const uint8_t> answer, size_t lengthBytes) {
    // For example, a 2-byte field of 18 claims 20 bytes: a 36-byte answer is cut to 20, while a
    // 12-byte answer stays 12. The sum is done in 64 bits, so a 32-bit length plus 4 cannot wrap.
    if (answer.size() < lengthBytes) return {};
    uint64_t claimed = lengthBytes == 2 ? GetBe16(answer, 0) : GetBe32(answer, 0);
    claimed += lengthBytes;
    return answer.first(static_cast<size_t>(std::min<uint64_t>(answer.size(), claimed)));
}

}  // namespace

bool ParseToc(std::span<const uint8_t> lbaAnswer, std::span<const uint8_t> msfAnswer,
              uint8_t& first, uint8_t& last, std::vector<CDC_TOC_DESC>& list, uint32_t* leadOut) {
    list.clear();
    if (leadOut) *leadOut = 0;
    auto lba = Claimed(lbaAnswer, 2);
    auto msf = Claimed(msfAnswer, 2);
    if (lba.size() < 4 || msf.size() < 4) return false;
    uint8_t f = lba[2], l = lba[3];
    if (l < f) return false;
    // first 1 and last 3 give 3 tracks; the count is then capped by the whole 8-byte descriptors
    // present in both answers after their 4-byte headers.
    size_t count = static_cast<size_t>(l - f) + 1;
    count = std::min({count, (lba.size() - 4) / 8, (msf.size() - 4) / 8});
    if (count == 0) return false;
    first = f;
    last = l;
    for (size_t i = 0; i < count; ++i) {
        size_t o = 4 + 8 * i;
        CDC_TOC_DESC d;
        // Byte 1 of each descriptor holds ADR in the high nibble and control in the low nibble.
        d.adr = lba[o + 1] >> 4;
        d.control = lba[o + 1] & 0x0F;
        d.track = lba[o + 2];
        // The address is taken from the LBA answer and the MSF from the same descriptor position
        // in the MSF answer, so both answers must list tracks in the same order.
        d.lba = GetBe32(lba, o + 4);
        d.minute = msf[o + 5];
        d.second = msf[o + 6];
        d.frame = msf[o + 7];
        list.push_back(d);
    }
    size_t o = 4 + 8 * count;
    // With 3 tracks the lead-out descriptor sits at offset 28; it is taken only when all 8 of its
    // bytes are present and its track byte is AAh.
    if (leadOut && o + 8 <= lba.size() && lba[o + 2] == 0xAA) *leadOut = GetBe32(lba, o + 4);
    return true;
}

bool ParseDiscInfo(std::span<const uint8_t> answer, CDC_DISC_INFO& info) {
    // A zero data length is rejected before trimming.
    if (answer.size() < 2 || GetBe16(answer, 0) == 0) return false;
    auto a = Claimed(answer, 2);
    if (a.size() < 24) return false;
    info = {};
    // Byte 2 packs disc status (bits 0-1), last-session state (bits 2-3) and the erasable flag
    // (bit 4).
    info.discStatus = a[2] & 3;
    info.lastSessionState = (a[2] >> 2) & 3;
    info.erasable = (a[2] >> 4) & 1;
    info.firstTrack = a[3];
    info.sessions = a[4];
    info.firstTrackLastSession = a[5];
    info.lastTrackLastSession = a[6];
    info.bgFormatStatus = a[7] & 3;
    info.discType = a[8];
    info.discId = GetBe32(a, 12);
    info.leadInM = a[17];
    info.leadInS = a[18];
    info.leadInF = a[19];
    info.leadOutM = a[21];
    info.leadOutS = a[22];
    info.leadOutF = a[23];
    return true;
}

bool ParseCapabilities(std::span<const uint8_t> answer, bool withDvd, CDC_CAPABILITIES& caps,
                       std::vector<CDC_WRITE_SPEED_DESC>* speeds) {
    if (speeds) speeds->clear();
    auto a = Claimed(answer, 2);
    if (a.size() < 8) return false;
    // The page follows the 8-byte mode parameter header plus the block descriptor length in bytes
    // 6-7; with no block descriptors it starts at offset 8.
    size_t off = 8 + static_cast<size_t>(GetBe16(a, 6));
    // Only the low 6 bits are the page code.
    if (off + 2 > a.size() || (a[off] & 0x3F) != 0x2A) return false;
    // The page length byte counts the bytes after itself; the page end is clipped to the answer.
    size_t pageEnd = std::min(a.size(), off + 2 + a[off + 1]);
    // At least 22 page bytes are needed, so every fixed field up to byte 21 exists.
    if (off + 22 > pageEnd) return false;
    auto p = a.subspan(off, pageEnd - off);
    caps = {};
    caps.readCdr = p[2] & 1;
    caps.readCdrw = (p[2] >> 1) & 1;
    caps.readMethod2 = (p[2] >> 2) & 1;
    caps.writeCdr = p[3] & 1;
    caps.writeCdrw = (p[3] >> 1) & 1;
    caps.testWrite = (p[3] >> 2) & 1;
    if (withDvd) {
        caps.readDvdRom = (p[2] >> 3) & 1;
        caps.readDvdR = (p[2] >> 4) & 1;
        caps.readDvdRam = (p[2] >> 5) & 1;
        caps.writeDvdR = (p[3] >> 4) & 1;
        caps.writeDvdRam = (p[3] >> 5) & 1;
    }
    caps.lockSupported = p[6] & 1;
    caps.lockState = (p[6] >> 1) & 1;
    caps.maxReadSpeed = GetBe16(p, 8);
    caps.bufferSize = GetBe16(p, 12);
    caps.currentReadSpeed = GetBe16(p, 14);
    // Write speeds are read only when a CD write flag is set; otherwise they stay 0.
    if (caps.writeCdr || caps.writeCdrw) {
        caps.maxWriteSpeed = GetBe16(p, 18);
        caps.currentWriteSpeed = GetBe16(p, 20);
    }
    if (speeds && p[1] > 20 && p.size() >= 32) {
        size_t count = GetBe16(p, 30);
        // Descriptors are 4 bytes from offset 32 and reading stops at the page end; a 40-byte page
        // claiming 5 descriptors yields 2.
        for (size_t i = 0; i < count && 32 + 4 * i + 4 <= p.size(); ++i) {
            CDC_WRITE_SPEED_DESC d;
            d.rotationControl = p[32 + 4 * i + 1];
            d.speed = GetBe16(p, 32 + 4 * i + 2);
            speeds->push_back(d);
        }
    }
    return true;
}

bool ParseConfiguration(std::span<const uint8_t> answer, uint16_t& currentProfile,
                        std::vector<CDC_DEVICE_PROFILE>& list) {
    list.clear();
    if (answer.size() < 4 || GetBe32(answer, 0) == 0) return false;
    auto a = Claimed(answer, 4);
    // The answer starts with the Profile List feature (code 0000h).
    if (a.size() < 12 || GetBe16(a, 8) != 0) return false;
    // Bytes 6-7 of the header hold the current profile.
    currentProfile = GetBe16(a, 6);
    // Byte 11 is the feature's additional length, 4 bytes per profile descriptor; 8 gives 2
    // profiles.
    size_t count = a[11] >> 2;
    for (size_t k = 0; k < count && 12 + 4 * k + 4 <= a.size(); ++k) {
        CDC_DEVICE_PROFILE d;
        d.profile = GetBe16(a, 12 + 4 * k);
        d.current = a[12 + 4 * k + 2] & 1;
        list.push_back(d);
    }
    return true;
}

bool ParseFormatCapacities(std::span<const uint8_t> answer,
                           std::vector<CDC_FORMAT_CAPACITY_DESCRIPTOR>& list) {
    list.clear();
    if (answer.size() < 4) return false;
    // Only byte 3 holds the list length, and it must cover at least one 8-byte descriptor; 16
    // gives 2 descriptors, fewer if the answer ends earlier.
    size_t length = answer[3];
    if (length < 8) return false;
    size_t count = length / 8;
    for (size_t i = 0; i < count && 4 + 8 * i + 8 <= answer.size(); ++i) {
        size_t o = 4 + 8 * i;
        CDC_FORMAT_CAPACITY_DESCRIPTOR d;
        d.blocks = GetBe32(answer, o);
        // Byte 4 packs the format type in its high 6 bits and the descriptor type in its low 2
        // bits.
        d.formatType = answer[o + 4] >> 2;
        d.descriptorType = answer[o + 4] & 3;
        d.parameter = GetBe24(answer, o + 5);
        list.push_back(d);
    }
    return !list.empty();
}

bool ParsePerformance(std::span<const uint8_t> answer, CDC_WRITE_PERFORMANCE& perf) {
    // The first descriptor follows the 8-byte header and ends at byte 23, so 24 bytes and a data
    // length of at least 20 are required.
    if (answer.size() < 24 || GetBe32(answer, 0) < 20) return false;
    perf.flags = answer[8];
    perf.endLba = GetBe32(answer, 12);
    perf.readSpeed = GetBe32(answer, 16);
    perf.writeSpeed = GetBe32(answer, 20);
    return true;
}

bool ParseInquiryIdentification(std::span<const uint8_t> answer, char (&out)[64]) {
    std::memset(out, 0, sizeof out);
    if (answer.size() < 32) return false;
    // Copies vendor and product from bytes 8-31, turning non-printable bytes into spaces; bytes
    // 24-63 stay zero, which ends the text.
    for (size_t i = 0; i < 24; ++i) {
        uint8_t c = answer[8 + i];
        out[i] = (c >= 0x20 && c < 0x7F) ? static_cast<char>(c) : ' ';
    }
    return true;
}

}  // namespace quarn
