// Runs inside a small Linux guest (QEMU) against the kernel's drivers: the optical layer's SG_IO
// path on /dev/sr0 and the floppy reader on /dev/fd0. Prints one "QG ..." line per result on
// standard output (the console) and sends the files it made over the serial line named by the
// first argument, each as "FILE <name> <size>\n" and the raw bytes.
#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <string>
#include <vector>

#include "diskimage/floppy_reader.h"
#include "optical/cd_read_worker.h"
#include "optical/cdc.h"
#include "platform/local_file.h"

using namespace quarn;

namespace {

void SendFile(int fd, const std::string& name, const std::string& path) {
    std::string data;
    if (!ReadWholeFile(path, data)) data.clear();
    std::string header = "FILE " + name + " " + std::to_string(data.size()) + "\n";
    std::string all = header + data;
    size_t done = 0;
    while (done < all.size()) {
        ssize_t n = write(fd, all.data() + done, all.size() - done);
        if (n <= 0) break;
        done += static_cast<size_t>(n);
    }
    tcdrain(fd);
}

}  // namespace

int main(int argc, char** argv) {
    setvbuf(stdout, nullptr, _IOLBF, 0);
    cdcInitialize();
    std::vector<CDC_CDROM_INFO> list;
    cdcGetDeviceList(list);
    std::printf("QG ENUM %zu\n", list.size());
    CDC_CDROM_INFO* sr0 = nullptr;
    for (auto& d : list) {
        std::printf("QG DEV %s|%s|%u\n", d.path.c_str(), d.identification, d.maxTransfer);
        if (d.path == "/dev/sr0") sr0 = &d;
    }
    if (sr0) {
        CDC_HANDLE1* h = sr0->handle;
        char ident[64];
        uint8_t type = 0xFF;
        bool ok = cdcInquiry(h, ident, &type);
        std::printf("QG INQUIRY %d %u %s\n", ok, type, ident);
        int ready = -1;
        // The first command after start-up may report the medium change.
        for (int i = 0; i < 5 && !(cdcTestUnitReady(h, ready) && ready == 1); ++i) usleep(200000);
        ok = cdcTestUnitReady(h, ready);
        std::printf("QG TUR %d %d\n", ok, ready);
        uint8_t first = 1, last = 0;
        std::vector<CDC_TOC_DESC> toc;
        uint32_t leadOut = 0;
        ok = cdcReadToc(h, first, last, toc, &leadOut);
        std::printf("QG TOC %d %u %u %zu %u\n", ok, first, last, toc.size(), leadOut);
        for (const auto& t : toc)
            std::printf("QG TRACK %u %u %u %u %u %u\n", t.track, t.control, t.lba, t.minute, t.second, t.frame);
        CDC_DISC_INFO info;
        ok = cdcReadDiscInfo(h, info);
        std::printf("QG DISCINFO %d %u %u %u %u %u\n", ok, info.discStatus, info.lastSessionState, info.erasable,
                    info.sessions, info.firstTrack);
        CDC_CAPABILITIES caps;
        std::vector<CDC_WRITE_SPEED_DESC> speeds;
        ok = cdcGetCapabilitiesAndSpeeds(h, caps, speeds);
        std::printf("QG CAPS %d %u %u %u %u\n", ok, caps.readCdr, caps.readDvdRom, caps.writeCdr, caps.maxReadSpeed);
        std::atomic<bool> cancel{false};
        Status s = ReadDiscToFile(h, sr0->maxTransfer, "/tmp/disc.iso", CdReadMode::MakeCdImage, cancel);
        std::printf("QG READ %u\n", s);
        s = ReadDiscToFile(h, sr0->maxTransfer, "/tmp/boot.bif", CdReadMode::ExportBootImage, cancel);
        std::printf("QG BOOT %u\n", s);
    }
    // The SCSI generic node of the same drive answers through the same path.
    int sg = open("/dev/sg0", O_RDWR | O_NONBLOCK | O_CLOEXEC);
    if (sg >= 0) {
        CDC_HANDLE1 generic;
        generic.device = sg;
        char ident[64];
        uint8_t type = 0xFF;
        bool ok = cdcInquiry(&generic, ident, &type);
        std::printf("QG SG %d %u %s\n", ok, type, ident);
        close(sg);
    } else {
        std::printf("QG SG none\n");
    }
    std::atomic<bool> cancel{false};
    Status f = ReadFloppyToFile("/dev/fd0", "/tmp/floppy.bif", cancel);
    std::printf("QG FLOPPY %u\n", f);

    if (argc > 1) {
        int fd = open(argv[1], O_WRONLY | O_NOCTTY);
        if (fd >= 0) {
            termios t{};
            tcgetattr(fd, &t);
            cfmakeraw(&t);
            cfsetospeed(&t, B115200);
            tcsetattr(fd, TCSANOW, &t);
            SendFile(fd, "disc.iso", "/tmp/disc.iso");
            SendFile(fd, "boot.bif", "/tmp/boot.bif");
            SendFile(fd, "floppy.bif", "/tmp/floppy.bif");
            close(fd);
        }
    }
    std::printf("QG DONE\n");
    return 0;
}
