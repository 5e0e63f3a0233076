// fuzz-link: quarn_engine
// fuzz-dict: iso9660
// The descriptor scan and the logical-to-file mapping of the three containers on arbitrary
// files: opening must end, reads must never report more than was asked or move the position
// by anything else, and writes plus close (BIN completion, CIF padding) must stay in bounds.
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "engine/bin_file.h"
#include "engine/cif_file.h"
#include "engine/container.h"
#include "engine/iso_file.h"

using namespace quarn;

namespace {

std::unique_ptr<QuarnFile> Make(int which) {
    switch (which % 3) {
        case 0: return std::make_unique<QuarnISOFile>();
        case 1: return std::make_unique<QuarnBINFile>();
        default: return std::make_unique<QuarnCIFFile>();
    }
}

void Check(bool condition) {
    if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 8) return 0;
    uint8_t ops[8];
    std::memcpy(ops, data, 8);
    data += 8;
    size -= 8;

    static int fd = -1;
    if (fd < 0) fd = ::memfd_create("quarn-fuzz-container", 0);
    if (fd < 0) return 0;
    if (::ftruncate(fd, 0) != 0) return 0;
    if (size != 0 && ::pwrite(fd, data, size, 0) != static_cast<ssize_t>(size)) return 0;
    const std::string path = "/proc/self/fd/" + std::to_string(fd);

    std::vector<uint8_t> buf(3 * 2352);
    for (int which = 0; which < 3; ++which) {
        auto c = Make(which);
        bool writable = (ops[0] >> which) & 1;
        if (!c->Open(path, writable ? "rb+" : "rb")) {
            Check(!c->IsOpen());
            continue;
        }
        Check(c->Seek(0, kSeekEnd));
        int64_t logical = c->Tell();
        Check(logical >= 32768);
        for (int i = 1; i < 7; ++i) {
            int64_t position = (logical * ops[i]) / 255 - ops[i] % 7;
            if (position < 0) position = 0;
            int64_t length = (ops[i] * 31 + i * 977) % static_cast<int64_t>(buf.size()) + 1;
            Check(c->Seek(position, kSeekSet));
            int64_t n = c->Read(buf.data(), length);
            Check(n >= 0 && n <= length);
            Check(c->Tell() == position + n);
            // The system area of every layout but a plain ISO reads as zeros.
            if (position < 32768 && n > 0 && !(which == 0 && static_cast<QuarnISOFile*>(c.get())->IsPlain()))
                for (int64_t k = 0; k < n && position + k < 32768; ++k) Check(buf[static_cast<size_t>(k)] == 0);
        }
        if (writable) {
            int64_t position = (logical * ops[7]) / 255;
            int64_t length = ops[7] * 13 % 5000 + 1;
            std::memset(buf.data(), ops[7], buf.size());
            Check(c->Seek(position, kSeekSet));
            int64_t n = c->Write(buf.data(), std::min<int64_t>(length, static_cast<int64_t>(buf.size())));
            Check(n >= 0 && n <= length);
            c->Close();
            // Close only pads: never more than one sector (stride) beyond the written end.
            struct stat st {};
            Check(::fstat(fd, &st) == 0);
            Check(st.st_size <= static_cast<off_t>(std::max<int64_t>(size, 0) + 5000 + 3 * 2352 + 16 * 2352));
            if (::ftruncate(fd, 0) != 0 || (size != 0 && ::pwrite(fd, data, size, 0) != static_cast<ssize_t>(size)))
                return 0;
        }
    }
    return 0;
}
