// fuzz-link: quarn_engine
// fuzz-dict: iso9660
// The El Torito reader on hostile catalogs. The input is a catalog sector (its first 2048
// bytes, zero padded) followed by the sectors that come after it in a small image:
//   sectors 0-15 zero (not stored in the file), 16 primary descriptor (root folder at 20), 17 boot record (catalog at
//   21), 18 terminator, 20 root folder, 21 the catalog, 22.. the rest of the input.
// Every input is parsed on its own, then opened as an image; whatever the reader keeps must lie
// inside the image, leave the allocator consistent and survive a save that copies it.
#include "engine/eltorito.h"
#include "engine/iso_control.h"
#include "engine/iso_memmgr.h"
#include "fuzz/support/memory_input.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>
#include <vector>

using namespace quarn;

namespace {

void Put32Both(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) {
        p[i] = uint8_t(v >> (8 * i));
        p[7 - i] = uint8_t(v >> (8 * i));
    }
}

void DirectoryRecord(uint8_t* r, uint32_t extent, uint8_t id) {
    r[0] = 34;
    Put32Both(r + 2, extent);
    Put32Both(r + 10, 2048);
    r[25] = 2;
    r[28] = 1;
    r[32] = 1;
    r[33] = id;
}

void Check(bool condition, const char* what) {
    if (!condition) {
        std::fprintf(stderr, "broken: %s\n", what);
        std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 64 * 2048) return 0;
    std::vector<uint8_t> catalog(2048, 0);
    std::memcpy(catalog.data(), data, size < 2048 ? size : 2048);
    const size_t tailSectors = size > 2048 ? (size - 2048 + 2047) / 2048 : 0;
    const uint32_t imageSectors = uint32_t(22 + tailSectors);

    // The parser alone: what it keeps is inside the image and reads back the same.
    ParsedCatalog parsed;
    if (ParseBootCatalog(catalog.data(), imageSectors, parsed) == kOk) {
        Check(parsed.kept.size() == 2048, "kept catalog size");
        Check(uint64_t(parsed.initial.loadSector) * 2048 + parsed.initial.size <= uint64_t(imageSectors) * 2048,
              "default image inside");
        for (const BootEntry& e : parsed.extras)
            Check(uint64_t(e.loadSector) * 2048 + e.size <= uint64_t(imageSectors) * 2048, "section image inside");
        ParsedCatalog again;
        Check(ParseBootCatalog(reinterpret_cast<const uint8_t*>(parsed.kept.data()), imageSectors, again) == kOk,
              "kept catalog parses");
        Check(again.extras.size() == parsed.extras.size(), "kept catalog keeps the entries");
    }

    // The reader inside an opened image.
    std::vector<uint8_t> image(size_t(imageSectors) * 2048, 0);
    uint8_t* pvd = &image[16 * 2048];
    pvd[0] = 1;
    std::memcpy(pvd + 1, "CD001", 5);
    pvd[6] = 1;
    Put32Both(pvd + 80, imageSectors);
    pvd[120] = 1; pvd[123] = 1; pvd[124] = 1; pvd[127] = 1;
    pvd[128] = 0; pvd[129] = 8; pvd[130] = 8; pvd[131] = 0;
    DirectoryRecord(pvd + 156, 20, 0);
    BuildBootRecordDescriptor(&image[17 * 2048], 21);
    image[18 * 2048] = 255;
    std::memcpy(&image[18 * 2048 + 1], "CD001", 5);
    image[18 * 2048 + 6] = 1;
    DirectoryRecord(&image[20 * 2048], 20, 0);
    DirectoryRecord(&image[20 * 2048 + 34], 20, 1);
    std::memcpy(&image[21 * 2048], catalog.data(), 2048);
    if (size > 2048) std::memcpy(&image[22 * 2048], data + 2048, size - 2048);

    // Without the system area: the container finds the primary descriptor at the file's start
    // and reads the system area as zeros, so the descriptor scan stays short.
    static fuzz::MemoryInput file("quarn-fuzz-eltorito");
    if (!file.Set(image.data() + 16 * 2048, image.size() - 16 * 2048)) return 0;
    const std::string path = file.Path();

    QuarnISOControl control;
    if (control.OpenImage(path) == kOk) {
        std::string why;
        Check(control.allocator.CheckInvariants(&why), "allocator after reading");
        if (control.HasBootImage()) {
            Check(control.bootCatalogSector < imageSectors, "catalog inside");
            Check(uint64_t(control.bootImageSector) * 2048 + control.bootImageSize <= uint64_t(imageSectors) * 2048,
                  "default image inside");
            Check(uint64_t(control.bootImageSector) * 2048 + control.bootImageKeptSize <= uint64_t(imageSectors) * 2048,
                  "kept default image inside");
            for (const ExtraBootImage& extra : control.extraBootImages) {
                Check(uint64_t(extra.loadSector) * 2048 + extra.size <= uint64_t(imageSectors) * 2048,
                      "extra image inside");
                Check(extra.keptSize >= extra.size &&
                          uint64_t(extra.loadSector) * 2048 + extra.keptSize <= uint64_t(imageSectors) * 2048,
                      "kept extra image inside");
            }
            // A save that moves everything into a fresh layout.
            QuarnISOMemMgr layout;
            MemBlock* head = nullptr;
            layout.ReserveRange(0, 20, true, &head);
            std::vector<uint8_t> out;
            BootWriteTarget target;
            target.allocator = &layout;
            target.newFile = true;
            target.writeAt = [&out](const void* bytes, uint64_t offset, size_t length) -> Status {
                if (offset + length > (uint64_t(1) << 26)) return kFailed;
                if (out.size() < offset + length) out.resize(offset + length);
                std::memcpy(out.data() + offset, bytes, length);
                return kOk;
            };
            uint8_t record[2048];
            if (WriteBootStructures(control, target, record) == kOk) {
                uint32_t catalogSector = 0;
                Check(CheckBootRecord(record, &catalogSector) == kOk, "written boot record");
                Check(uint64_t(catalogSector + 1) * 2048 <= out.size(), "written catalog");
                ParsedCatalog written;
                Check(ParseBootCatalog(out.data() + size_t(catalogSector) * 2048, uint32_t(out.size() / 2048),
                                       written) == kOk,
                      "written catalog parses");
                Check(written.extras.size() == control.extraBootImages.size(), "written catalog keeps the entries");
            }
            Check(layout.CheckInvariants(&why), "layout allocator after writing");
        }
        control.RemoveBootImage();
        Check(!control.HasBootImage(), "removed");
        Check(control.allocator.CheckInvariants(&why), "allocator after removing");
    }
    return 0;
}
