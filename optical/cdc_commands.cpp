// One operation per SCSI/MMC command. Each builds a request whose allocation length equals its
// buffer, sends it and digests the answer within the bytes that came back.
#include <cstring>
#include <initializer_list>

#include "optical/cdc.h"
#include "optical/cdc_parse.h"
#include "optical/mmc_layout.h"

namespace quarn {

namespace {

// Wraps one CDC_SCSI_REQUEST together with its own 18-byte sense buffer. The request's sense
// pointer refers to this object's array, so a copied Request would still point at the original's
// buffer.
struct Request {
    CDC_SCSI_REQUEST r;
    uint8_t sense[18] = {};

    // Only the listed CDB bytes are set; `cdbLength` alone decides the CDB size, so {0x00} with 6
    // sends a 6-byte CDB. Without a buffer the data length is zero, whatever `length` says.
    Request(std::initializer_list<uint8_t> cdb, uint32_t cdbLength, uint32_t direction,
            uint8_t* data = nullptr, uint32_t length = 0) {
        r.timeout = kCdcTimeout;
        r.direction = direction;
        r.cdbLength = cdbLength;
        size_t i = 0;
        for (uint8_t b : cdb) r.cdb[i++] = b;
        r.data = data;
        r.dataLength = data ? length : 0;
        r.sense = sense;
        r.senseLength = sizeof sense;
    }
    // Delivered, GOOD status and no sense key (nor its flag bits) reported.
    bool Send(CDC_HANDLE1* device) {
        // Byte 2 of the sense data holds the sense key in its low four bits and flag bits above
        // them, so any non-zero value counts as failure.
        return cdcExecute(device, &r) && r.status == CDC_STATUS_COMPLETED && sense[2] == 0;
    }
    // Covers only the bytes the drive transferred, so parsers never read the untouched tail of the
    // zeroed buffer.
    std::span<const uint8_t> Answer() const { return {r.data, r.transferred}; }
};

}  // namespace

bool cdcInquiry(CDC_HANDLE1* device, char (&identification)[64], uint8_t* peripheralType) {
    uint8_t buffer[255] = {};
    // The allocation length 0xFF in byte 4 equals the 255-byte buffer; the peripheral type is the
    // low five bits of byte 0.
    Request q({0x12, 0, 0, 0, 0xFF, 0}, 6, 0, buffer, sizeof buffer);
    if (!q.Send(device)) return false;
    if (!ParseInquiryIdentification(q.Answer(), identification)) return false;
    if (peripheralType) *peripheralType = buffer[0] & 0x1F;
    return true;
}

bool cdcTestUnitReady(CDC_HANDLE1* device, int& ready) {
    if (!cdcIsInitialized()) return false;
    Request q({0x00}, 6, 1);
    // Calls cdcExecute directly rather than Send, because a NOT READY answer is a valid result
    // here.
    if (!cdcExecute(device, &q.r)) return false;
    if (q.r.status == CDC_STATUS_COMPLETED && q.sense[2] == 0) {
        ready = 1;
        return true;
    }
    // Sense key 2 (not ready, e.g. no disc) gives ready = 0 and success; any other error returns
    // false and leaves `ready` as it was.
    if ((q.sense[2] & 0x0F) == 2) {
        ready = 0;
        return true;
    }
    return false;
}

bool cdcRezero(CDC_HANDLE1* device) {
    Request q({0x01}, 6, 0);
    return q.Send(device);
}

bool cdcLoadEject(CDC_HANDLE1* device, bool eject) {
    // Byte 4 is 2 to eject (load/eject bit only) and 3 to load (load/eject and start bits).
    Request q({0x1B, 0, 0, 0, static_cast<uint8_t>(eject ? 2 : 3), 0}, 6, 1);
    return q.Send(device);
}

bool cdcModeSelect(CDC_HANDLE1* device, bool pf, bool sp, const uint8_t* buffer, uint32_t length) {
    // The parameter list length goes in the 16-bit field of bytes 7-8, so longer lists are
    // refused.
    if (!buffer || length > 0xFFFF) return false;
    uint8_t b1 = static_cast<uint8_t>((pf ? 0x10 : 0) | (sp ? 0x01 : 0));
    Request q({0x55, b1}, 10, 1, const_cast<uint8_t*>(buffer), length);
    bytes::PutBe16(&q.r.cdb[mmc::kCdb10Length], static_cast<uint16_t>(length));
    return q.Send(device);
}

bool cdcSetSpeed(CDC_HANDLE1* device, uint16_t readSpeed, uint16_t writeSpeed) {
    // Both speeds are in kB/s and go into the CDB as big-endian 16-bit values.
    Request q({0xBB}, 12, 0);
    bytes::PutBe16(&q.r.cdb[mmc::kSpeedRead], readSpeed);
    bytes::PutBe16(&q.r.cdb[mmc::kSpeedWrite], writeSpeed);
    return q.Send(device);
}

bool cdcReadDiscInfo(CDC_HANDLE1* device, CDC_DISC_INFO& info) {
    if (!cdcIsInitialized()) return false;
    uint8_t buffer[255] = {};
    // The allocation length 0x00FF in bytes 7-8 equals the buffer size.
    Request q({0x51, 0, 0, 0, 0, 0, 0, 0x00, 0xFF, 0}, 10, 0, buffer, sizeof buffer);
    return q.Send(device) && ParseDiscInfo(q.Answer(), info);
}

bool cdcSyncCache(CDC_HANDLE1* device) {
    Request q({0x35}, 10, 0);
    return q.Send(device);
}

namespace {

bool ModeSensePage2A(CDC_HANDLE1* device, bool withDvd, CDC_CAPABILITIES& caps,
                     std::vector<CDC_WRITE_SPEED_DESC>* speeds) {
    if (!cdcIsInitialized()) return false;
    uint8_t buffer[256] = {};
    // Asks for page 2Ah with allocation length 0x0100, the 256-byte buffer. `withDvd` and `speeds`
    // only change how the answer is parsed.
    Request q({0x5A, 0, 0x2A, 0, 0, 0, 0, 0x01, 0x00, 0}, 10, 0, buffer, sizeof buffer);
    return q.Send(device) && ParseCapabilities(q.Answer(), withDvd, caps, speeds);
}

}  // namespace

bool cdcGetCapabilities(CDC_HANDLE1* device, CDC_CAPABILITIES& caps) {
    return ModeSensePage2A(device, false, caps, nullptr);
}

bool cdcGetCapabilitiesAndSpeeds(CDC_HANDLE1* device, CDC_CAPABILITIES& caps,
                                 std::vector<CDC_WRITE_SPEED_DESC>& speeds) {
    // Cleared first, so a failed query leaves no stale descriptors from an earlier call.
    speeds.clear();
    return ModeSensePage2A(device, true, caps, &speeds);
}

bool cdcReadToc(CDC_HANDLE1* device, uint8_t& firstTrack, uint8_t& lastTrack,
                std::vector<CDC_TOC_DESC>& list, uint32_t* leadOut) {
    list.clear();
    if (!cdcIsInitialized()) return false;
    std::vector<uint8_t> lba(kCdcTocBytes), msf(kCdcTocBytes);
    // Byte 1 is 0 for LBA addresses and 2 for MSF; byte 6 is the starting track taken from
    // `firstTrack`. Both answers must succeed before ParseToc combines them.
    auto pass = [&](std::vector<uint8_t>& buffer, uint8_t form, uint32_t& got) {
        Request q({0x43, form, 0, 0, 0, 0, firstTrack}, 10, 0, buffer.data(), static_cast<uint32_t>(buffer.size()));
        bytes::PutBe16(&q.r.cdb[mmc::kCdb10Length], static_cast<uint16_t>(kCdcTocBytes));
        bool ok = q.Send(device);
        got = q.r.transferred;
        return ok;
    };
    uint32_t lbaGot = 0, msfGot = 0;
    if (!pass(lba, 0x00, lbaGot) || !pass(msf, 0x02, msfGot)) return false;
    uint8_t f = 0, l = 0;
    if (!ParseToc({lba.data(), lbaGot}, {msf.data(), msfGot}, f, l, list, leadOut)) return false;
    // The caller's first and last track change only after parsing succeeded; `list` is cleared
    // even on failure.
    firstTrack = f;
    lastTrack = l;
    return true;
}

std::vector<uint8_t> cdcReadSessionInfo(CDC_HANDLE1* device, uint8_t session) {
    std::vector<uint8_t> buffer(32);
    // Byte 2 selects format 1 (session information), and the allocation length is 0x20, the
    // 32-byte buffer. The result is cut to the bytes received, so callers must check its size.
    Request q({0x43, 0, 0x01, 0, 0, 0, session, 0x00, 0x20, 0}, 10, 0, buffer.data(), 32);
    if (!q.Send(device)) return {};
    buffer.resize(q.r.transferred);
    return buffer;
}

bool cdcReadSectors(CDC_HANDLE1* device, uint32_t lba, uint32_t count, uint8_t* buffer, uint32_t bufferLength) {
    // The count is limited by the buffer: asking for 40 blocks with a 2352-byte buffer reads one
    // block (2352 / 2048 = 1).
    uint32_t n = std::min(count, bufferLength / 2048);
    if (n == 0 || n > 0xFFFF || !buffer) return false;
    Request q({0x28}, 10, 0, buffer, n * 2048);
    bytes::PutBe32(&q.r.cdb[mmc::kCdb10Lba], lba);
    bytes::PutBe16(&q.r.cdb[mmc::kCdb10Length], static_cast<uint16_t>(n));
    // A drive that delivers fewer bytes than asked has not read the blocks.
    return q.Send(device) && q.r.transferred == n * 2048;
}

bool cdcWriteSectors(CDC_HANDLE1* device, uint32_t lba, uint32_t count, const uint8_t* buffer, uint32_t length) {
    // The size check is done in 64 bits so that count * 2048 cannot wrap around.
    if (count == 0 || count > 0xFFFF || !buffer || static_cast<uint64_t>(count) * 2048 > length) return false;
    Request q({0x2A}, 10, 1, const_cast<uint8_t*>(buffer), count * 2048);
    bytes::PutBe32(&q.r.cdb[mmc::kCdb10Lba], lba);
    bytes::PutBe16(&q.r.cdb[mmc::kCdb10Length], static_cast<uint16_t>(count));
    return q.Send(device);
}

bool cdcCloseTrackSession(CDC_HANDLE1* device, bool immediate, bool closeTrack, bool closeSession) {
    // Function 1 closes the track, 2 closes the session and both together give 3; bit 0 of byte 1
    // asks for immediate return.
    uint8_t function = static_cast<uint8_t>((closeTrack ? 1 : 0) + (closeSession ? 2 : 0));
    Request q({0x5B, static_cast<uint8_t>(immediate ? 1 : 0), function}, 10, 1);
    return q.Send(device);
}

bool cdcBlank(CDC_HANDLE1* device, bool immediate) {
    // Byte 1 is blanking type 1 (minimal), plus 0x10 for immediate return.
    Request q({0xA1, static_cast<uint8_t>(immediate ? 0x11 : 0x01)}, 12, 1);
    return q.Send(device);
}

bool cdcReadFormatCapacities(CDC_HANDLE1* device, std::vector<CDC_FORMAT_CAPACITY_DESCRIPTOR>& list) {
    list.clear();
    uint8_t buffer[1024] = {};
    Request q({0x23, 0, 0, 0, 0, 0, 0, 0x04, 0x00, 0}, 10, 0, buffer, sizeof buffer);
    return q.Send(device) && ParseFormatCapacities(q.Answer(), list);
}

bool cdcFormatUnit(CDC_HANDLE1* device, const CDC_FORMAT_CAPACITY_DESCRIPTOR* descriptors, uint32_t count) {
    // Up to 100 descriptors are sent, each eight bytes: the block count, the format type in the
    // upper six bits of byte 4, then a 24-bit parameter.
    if (!descriptors || count == 0 || count > 100) return false;
    std::vector<uint8_t> list(4 + 8 * count);
    list[1] = 0x80;
    PutBe16(&list[2], static_cast<uint16_t>(8 * count));
    for (uint32_t i = 0; i < count; ++i) {
        uint8_t* d = &list[4 + 8 * i];
        PutBe32(d, descriptors[i].blocks);
        d[4] = static_cast<uint8_t>(descriptors[i].formatType << 2);
        bytes::PutBe24(d + 5, descriptors[i].parameter);
    }
    // Byte 1 = 0x11 marks that a parameter list follows and selects format code 1.
    Request q({0x04, 0x11}, 6, 1, list.data(), static_cast<uint32_t>(list.size()));
    return q.Send(device);
}

bool cdcGetConfiguration(CDC_HANDLE1* device, std::vector<CDC_DEVICE_PROFILE>& list, uint16_t& currentProfile) {
    list.clear();
    uint8_t buffer[1024] = {};
    // Byte 1 = 2 asks for only the feature named by the starting feature number, here 0. The
    // allocation length 0x0400 equals the 1024-byte buffer.
    Request q({0x46, 0x02, 0, 0, 0, 0, 0, 0x04, 0x00, 0}, 10, 0, buffer, sizeof buffer);
    return q.Send(device) && ParseConfiguration(q.Answer(), currentProfile, list);
}

bool cdcGetPerformance(CDC_HANDLE1* device, CDC_WRITE_PERFORMANCE& perf) {
    constexpr uint32_t kDescriptors = 50;
    uint8_t buffer[8 + 16 * kDescriptors] = {};
    // Byte 9 asks for at most 50 descriptors and byte 10 = 3 selects write speed descriptors. The
    // buffer holds an 8-byte header plus 50 descriptors of 16 bytes, 808 bytes.
    Request q({0xAC, 0, 0, 0, 0, 0, 0, 0, 0, kDescriptors, 0x03, 0}, 12, 0, buffer, sizeof buffer);
    return q.Send(device) && ParsePerformance(q.Answer(), perf);
}

bool cdcSetStreaming(CDC_HANDLE1* device, const CDC_STREAMING_DESC& desc) {
    uint8_t list[28] = {};
    list[0] = desc.flags;
    PutBe32(list + 4, desc.startLba);
    PutBe32(list + 8, desc.endLba);
    PutBe32(list + 12, desc.readSize);
    PutBe32(list + 16, desc.readTime);
    PutBe32(list + 20, desc.writeSize);
    PutBe32(list + 24, desc.writeTime);
    // Bytes 9-10 give the parameter list length 0x001C, the 28 bytes of `list`.
    Request q({0xB6, 0x11, 0, 0, 0, 0, 0, 0, 0, 0x00, 0x1C, 0}, 12, 1, list, sizeof list);
    return q.Send(device);
}

}  // namespace quarn
