// fuzz-link: quarn_optical
// fuzz-dict: mmc
// The emulated drive under arbitrary command blocks and parameter lists: whatever a caller sends,
// the drive answers within the buffers it was given. Each input is a run of requests:
// [CDB length][16 CDB bytes][direction][data length, 2 bytes][data for direction 1].
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "optical/emulated_drive.h"

namespace {

std::shared_ptr<quarn::EmulatedDrive> Drive(uint8_t kind) {
    static std::string dir;
    if (dir.empty()) {
        char tmpl[] = "/tmp/quarn-fuzz-drive-XXXXXX";
        dir = mkdtemp(tmpl) ? tmpl : "/tmp";
    }
    static const quarn::EmulatedMedium kinds[] = {quarn::EmulatedMedium::CdR, quarn::EmulatedMedium::CdRw,
                                                  quarn::EmulatedMedium::DvdPlusRw, quarn::EmulatedMedium::None};
    quarn::EmulatedMedium k = kinds[kind % 4];
    std::string medium = dir + "/medium" + std::to_string(kind % 4);
    unlink(medium.c_str());
    unlink((medium + ".disc").c_str());
    auto drive = std::make_shared<quarn::EmulatedDrive>();
    std::string error;
    if (k != quarn::EmulatedMedium::None) drive->LoadMedium(k, medium, error);
    drive->SetCapacity(4096);   // keeps the medium file small
    return drive;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    auto drive = Drive(data[0]);
    size_t pos = 1;
    while (pos + 20 <= size) {
        quarn::CDC_SCSI_REQUEST r;
        r.cdbLength = data[pos] % 17;
        std::memcpy(r.cdb, data + pos + 1, 16);
        r.direction = data[pos + 17] & 1;
        uint32_t length = static_cast<uint32_t>(data[pos + 18] << 8 | data[pos + 19]);
        pos += 20;
        std::vector<uint8_t> buffer(length);
        if (r.direction == 1) {
            size_t n = std::min<size_t>(length, size - pos);
            if (n) std::memcpy(buffer.data(), data + pos, n);
            pos += n;
        }
        uint8_t sense[18];
        r.data = length ? buffer.data() : nullptr;
        r.dataLength = length;
        r.sense = sense;
        r.senseLength = sizeof sense;
        if (drive->Execute(r) && r.transferred > length) __builtin_trap();
    }
    return 0;
}
