// The system area carried into a new file (engine/system_area.h). Positions are in 512-byte
// blocks (what MBR, GPT and the hybrid boot code count) unless named sectors (2048 bytes).
#include "engine/system_area.h"

#include "engine/container.h"
#include "engine/eltorito.h"
#include "engine/iso_control.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>

namespace quarn {

namespace {

constexpr uint32_t kSector = 2048;
constexpr uint64_t kBlocksPerSector = 4;
// Block 64 is sector 16, the primary volume descriptor. Any partition covering it holds the ISO
// volume itself.
constexpr uint64_t kDescriptorBlock = 64;    // sector 16: what the ISO partition must hold
// Byte offset of the four 16-byte MBR partition entries, which end just before the 0x55AA
// signature at byte 510.
constexpr size_t kMbrEntries = 446;
constexpr size_t kBootAddress = 0x1B0;       // 64-bit block address patched into hybrid MBR code
constexpr uint64_t kAlignBlocks = 2048;      // 1 MiB: isohybrid pads the file to this

// MBR and GPT fields are little-endian, so these helpers read and write them byte by byte whatever
// the host order.
uint32_t Get32(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }
uint64_t Get64(const uint8_t* p) { return uint64_t(Get32(p)) | uint64_t(Get32(p + 4)) << 32; }
void Put32(uint8_t* p, uint32_t v) { for (int i = 0; i < 4; ++i) p[i] = uint8_t(v >> (8 * i)); }
void Put64(uint8_t* p, uint64_t v) { Put32(p, uint32_t(v)); Put32(p + 4, uint32_t(v >> 32)); }

std::string Hex(uint64_t v) {
    char text[24];
    std::snprintf(text, sizeof text, "0x%llX", static_cast<unsigned long long>(v));
    return text;
}

bool AllZero(const uint8_t* p, size_t n) { return std::all_of(p, p + n, [](uint8_t b) { return b == 0; }); }

// CHS of a block in a geometry of `heads` x `sectors`, capped at cylinder 1023.
void EncodeChs(uint8_t* p, uint64_t block, uint32_t heads, uint32_t sectors) {
    // Traced for 64 heads x 32 sectors and block 5000: cylinder 5000/2048 = 2, head 5000/32 % 64 =
    // 156 % 64 = 28, sector 5000 % 32 + 1 = 9.
    uint64_t cylinder = block / (uint64_t(heads) * sectors);
    uint32_t head = uint32_t(block / sectors % heads);
    uint32_t sector = uint32_t(block % sectors + 1);
    // Past cylinder 1023 a block cannot be addressed in CHS, so the largest tuple (1023, heads -
    // 1, sectors) is written instead.
    if (cylinder > 1023) {
        cylinder = 1023;
        head = heads - 1;
        sector = sectors;
    }
    p[0] = uint8_t(head);
    // The sector byte carries cylinder bits 8-9 in its top two bits. For example, cylinder 1023
    // (0x3FF) gives sector | 0xC0 here and 0xFF in the next byte.
    p[1] = uint8_t(sector | ((cylinder >> 2) & 0xC0));
    p[2] = uint8_t(cylinder & 0xFF);
}

// Used to find which of the usual geometries the source wrote: the three stored bytes must equal
// what EncodeChs yields for that block.
bool ChsMatches(const uint8_t* p, uint64_t block, uint32_t heads, uint32_t sectors) {
    uint8_t want[3];
    EncodeChs(want, block, heads, sectors);
    return std::memcmp(p, want, 3) == 0;
}

// Where the parts of the source went.
struct Mapping {
    uint64_t oldVolume = 0, newVolume = 0;   // blocks
    uint64_t oldFile = 0, newFile = 0;
    uint64_t appendedStart = 0, appendedEnd = 0;  // source blocks of the appended region
    int64_t appendedShift = 0;                     // new - old for blocks in it
    uint64_t oldUsableEnd = 0, newUsableEnd = 0;   // GPT: after the last usable block (0: none)
    // Points at the caller's boot places at first. PlanSystemArea later repoints it at its own
    // copy, whose moved images carry their new sectors.
    const std::vector<BootImagePlace>* boot = nullptr;
};

// The new [start, end) of a partition, or false when it is not accounted for (`why` says).
bool MapPartition(const Mapping& m, uint64_t start, uint64_t end, uint64_t& newStart, uint64_t& newEnd,
                  std::string& why) {
    // A partition covering block 64 holds the ISO volume and must begin at block 0 or 1. It keeps
    // its start, and only its end is remapped.
    if (start <= kDescriptorBlock && end > kDescriptorBlock) {
        if (start > 1) {
            why = "holds the volume from block " + std::to_string(start) + " (a volume at an offset)";
            return false;
        }
        newStart = start;
        // The end follows whichever old boundary it matches: the file's end, then the GPT's last
        // usable block (up to one sector below it), then the volume's end. For example, an old
        // usable end of 10000 and an end of 9998 give the new usable end minus 2.
        if (end == m.oldFile) newEnd = m.newFile;
        else if (m.oldUsableEnd != 0 && end <= m.oldUsableEnd && end + kBlocksPerSector > m.oldUsableEnd)
            newEnd = m.newUsableEnd - (m.oldUsableEnd - end);  // tied to the GPT's last usable block
        else if (end == m.oldVolume) newEnd = m.newVolume;
        else {
            why = "ends inside the old layout at block " + std::to_string(end);
            return false;
        }
        return true;
    }
    // A partition starting in the appended region moves by the same shift as the copied region.
    if (start >= m.appendedStart && start < m.appendedEnd) {
        newStart = uint64_t(int64_t(start) + m.appendedShift);
        newEnd = uint64_t(int64_t(end) + m.appendedShift);
        return true;
    }
    // Otherwise the partition must start exactly at a boot image's first block and must not run
    // past the whole sectors kept with that image.
    for (const BootImagePlace& b : *m.boot) {
        if (start != uint64_t(b.oldSector) * kBlocksPerSector) continue;
        if (b.replaced) {
            why = "points at a boot image the save replaces";
            return false;
        }
        // For example, 3000 kept bytes round up to 2 sectors, which is 8 blocks.
        const uint64_t keptBlocks = (uint64_t(b.keptBytes) + kSector - 1) / kSector * kBlocksPerSector;
        if (end - start > keptBlocks) {
            why = "reaches past its boot image";
            return false;
        }
        newStart = uint64_t(b.newSector) * kBlocksPerSector;
        newEnd = newStart + (end - start);
        return true;
    }
    why = "starts at block " + std::to_string(start) + ", which the save does not keep in place";
    return false;
}

// The GPT of the source: header at block 1, entries inside the system area.
struct Gpt {
    bool present = false;
    uint64_t entriesBlock = 0;
    uint32_t count = 0, entrySize = 0;
    // Blocks taken by the entry array, rounded up. For example, 128 entries of 128 bytes are 16384
    // bytes, which is 32 blocks.
    uint64_t entryBlocks = 0;
    uint64_t backupBlock = 0;          // of the source
    uint64_t backupEntriesBlock = 0;   // of the source
    // The last usable block from the source header. It is inclusive, hence the + 1 when it becomes
    // an end.
    uint64_t lastUsable = 0;
};

}  // namespace

// A table-driven reflected CRC-32, as used for the GPT header and entry-array fields below.
// Because the value is inverted on entry and exit, a previous result can be passed back in to
// continue over more data.
uint32_t Crc32(const uint8_t* data, size_t length, uint32_t crc) {
    static const std::array<uint32_t, 256> table = [] {
        std::array<uint32_t, 256> t{};
        for (uint32_t i = 0; i < 256; ++i) {
            uint32_t c = i;
            for (int k = 0; k < 8; ++k) c = (c & 1) != 0 ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            t[i] = c;
        }
        return t;
    }();
    crc = ~crc;
    for (size_t i = 0; i < length; ++i) crc = table[(crc ^ data[i]) & 0xFF] ^ (crc >> 8);
    return ~crc;
}

bool PlanSystemArea(const SystemAreaInput& in, SystemAreaPlan& plan) {
    // The plan is reset first, so a false return leaves no copies, moves or warnings from an
    // earlier call.
    plan = SystemAreaPlan{};
    // An all-zero system area has nothing to carry. False tells Write to leave the new file's
    // first 32 KiB as the save wrote them.
    if (in.area == nullptr || AllZero(in.area, kSystemAreaBytes)) return false;
    plan.area.assign(in.area, in.area + kSystemAreaBytes);
    uint8_t* area = plan.area.data();
    auto unaccounted = [&](std::string what) { plan.unaccounted.push_back(std::move(what)); };

    // An MBR is recognized only by 0x55 0xAA at bytes 510-511. A GPT header is looked for only
    // behind such an MBR, at block 1 (byte 512).
    const bool mbr = area[510] == 0x55 && area[511] == 0xAA;
    Gpt gpt;
    if (mbr && std::memcmp(area + 512, "EFI PART", 8) == 0) {
        const uint8_t* h = area + 512;
        // GPT header fields read here: backup block at 32, last usable at 48, entry array block at
        // 72, entry count at 80 and entry size at 84.
        gpt.entriesBlock = Get64(h + 72);
        gpt.count = Get32(h + 80);
        gpt.entrySize = Get32(h + 84);
        gpt.backupBlock = Get64(h + 32);
        gpt.lastUsable = Get64(h + 48);
        gpt.entryBlocks = (uint64_t(gpt.count) * gpt.entrySize + 511) / 512;
        // The entries are rewritten in place inside the copied area, so they must lie wholly
        // within the 32 KiB and after the header block.
        if (gpt.entrySize < 128 || gpt.entriesBlock < 2 || (gpt.entriesBlock + gpt.entryBlocks) * 512 > kSystemAreaBytes) {
            unaccounted("GPT entries outside the first 32 KiB");
        } else {
            gpt.present = true;
            // The backup header names where its entries are.
            gpt.backupEntriesBlock = gpt.backupBlock - gpt.entryBlocks;
            uint8_t sector[kSector];
            // The guess assumes the entries sit right before the backup header. When that header's
            // sector can be read from the source and carries the signature, its own entry block
            // (offset 72) replaces the guess; a failed read keeps the guess.
            if (gpt.backupBlock < in.oldFileBlocks && in.readOld &&
                in.readOld(uint32_t(gpt.backupBlock / kBlocksPerSector), 1, sector) == kOk) {
                const uint8_t* b = sector + (gpt.backupBlock % kBlocksPerSector) * 512;
                if (std::memcmp(b, "EFI PART", 8) == 0) gpt.backupEntriesBlock = Get64(b + 72);
            }
        }
    }

    // Source regions. The appended region: every partition that starts at or after the
    // volume's end, up to the end of the last one.
    Mapping m;
    m.boot = &in.bootImages;
    // Sizes are in blocks, so an old volume of 1000 sectors ends at block 4000. The appended
    // region starts empty there and grows through noteAppended.
    m.oldVolume = uint64_t(in.oldVolumeSectors) * kBlocksPerSector;
    m.newVolume = uint64_t(in.newVolumeSectors) * kBlocksPerSector;
    m.oldFile = in.oldFileBlocks;
    m.appendedStart = m.oldVolume;
    m.appendedEnd = m.oldVolume;
    // When the backup entries lie past the volume, the appended region is cut before them, so the
    // old backup GPT is never copied along.
    const bool backupInTail = gpt.present && gpt.backupEntriesBlock >= m.oldVolume;
    auto noteAppended = [&](uint64_t start, uint64_t end) {
        // Only partitions that start past the volume but inside the source file count. Zero-length
        // partitions are skipped.
        if (start >= m.oldVolume && start < m.oldFile && end > start) {
            // The backup GPT is rewritten, never copied.
            if (gpt.present && start >= gpt.backupEntriesBlock && backupInTail) return;
            m.appendedEnd = std::max(m.appendedEnd, std::min(end, backupInTail ? gpt.backupEntriesBlock : m.oldFile));
        }
    };
    if (mbr) {
        for (int i = 0; i < 4; ++i) {
            const uint8_t* e = area + kMbrEntries + 16 * i;
            // Type 0xEE is the protective entry covering the whole disk, not data to copy.
            if (e[4] != 0xEE) noteAppended(Get32(e + 8), uint64_t(Get32(e + 8)) + Get32(e + 12));
        }
    }
    if (gpt.present) {
        for (uint32_t i = 0; i < gpt.count; ++i) {
            const uint8_t* e = area + gpt.entriesBlock * 512 + size_t(i) * gpt.entrySize;
            // An entry with an all-zero first 16 bytes (its type) is unused. The last block is
            // inclusive, hence the + 1.
            if (!AllZero(e, 16)) noteAppended(Get64(e + 32), Get64(e + 40) + 1);
        }
    }
    // Whole sectors, never past the last whole sector of the source file.
    m.appendedEnd = std::min((m.appendedEnd + kBlocksPerSector - 1) / kBlocksPerSector * kBlocksPerSector,
                             std::max(m.oldFile / kBlocksPerSector * kBlocksPerSector, m.appendedStart));
    // Everything in the appended region moves by the volume's change in size: an old volume of
    // 4000 blocks and a new one of 4400 shift it by +400. A smaller volume gives a negative shift.
    m.appendedShift = int64_t(m.newVolume) - int64_t(m.oldVolume);
    if (m.appendedEnd > m.appendedStart) {
        const uint32_t from = uint32_t(m.appendedStart / kBlocksPerSector);
        const uint32_t count = uint32_t((m.appendedEnd - m.appendedStart) / kBlocksPerSector);
        // Whole sectors are copied from the old appended start to the new volume's end, so the
        // region follows the new volume directly.
        plan.copies.push_back(SectorCopy{from, count, in.newVolumeSectors});
    }
    // Boot images that lay in the appended region stay with it.
    std::vector<BootImagePlace> boot = in.bootImages;
    // A boot image inside the copied region moves with it, and its new sector is kept so its
    // catalog entry can be repointed. Replaced images are skipped.
    for (size_t i = 0; i < boot.size(); ++i) {
        const uint64_t at = uint64_t(boot[i].oldSector) * kBlocksPerSector;
        if (at >= m.appendedStart && at < m.appendedEnd && !boot[i].replaced) {
            boot[i].newSector = uint32_t(uint64_t(int64_t(at) + m.appendedShift) / kBlocksPerSector);
            plan.bootMoves.emplace_back(i, boot[i].newSector);
        }
    }
    // From here on MapPartition sees the moved places, not the caller's.
    m.boot = &boot;

    // The new file's length: the data, the backup GPT, and the 1 MiB padding of a source
    // that had it.
    const uint64_t dataEnd = std::max(m.newVolume, uint64_t(int64_t(m.appendedEnd) + m.appendedShift));
    // The backup GPT needs its entry array plus one header block at the file's end.
    const uint64_t gptTail = gpt.present ? gpt.entryBlocks + 1 : 0;
    uint64_t fileEnd = (dataEnd + gptTail + kBlocksPerSector - 1) / kBlocksPerSector * kBlocksPerSector;
    // A source whose size was a multiple of 2048 blocks (1 MiB) is padded the same way. For
    // example, 10001 blocks round up to 10240.
    if (m.oldFile % kAlignBlocks == 0) fileEnd = (fileEnd + kAlignBlocks - 1) / kAlignBlocks * kAlignBlocks;
    m.newFile = fileEnd;
    plan.fileBlocks = fileEnd;
    // The backup header always takes the new file's last block, and its entries take the blocks
    // just before it.
    const uint64_t backup = m.newFile - 1;
    const uint64_t backupEntries = backup - gpt.entryBlocks;
    if (gpt.present) {
        m.oldUsableEnd = gpt.lastUsable + 1;
        // The usable end keeps its distance to the backup entries. An old usable end of 9967 with
        // old backup entries at 9967 (distance 0) and new backup entries at 10207 gives 10207.
        m.newUsableEnd = uint64_t(int64_t(m.oldUsableEnd) - int64_t(gpt.backupEntriesBlock) + int64_t(backupEntries));
    }

    // MBR entries.
    if (mbr) {
        for (int i = 0; i < 4; ++i) {
            uint8_t* e = area + kMbrEntries + 16 * i;
            const uint32_t start = Get32(e + 8), count = Get32(e + 12);
            if (count == 0) continue;
            if (e[4] == 0xEE) {  // protective: the whole disk after the MBR
                // The count is capped at 0xFFFFFFFF, the largest an MBR holds. For example, a new
                // file of 10240 blocks with start 1 gives 10239.
                Put32(e + 12, uint32_t(std::min<uint64_t>(m.newFile - start, 0xFFFFFFFFu)));
                continue;
            }
            uint64_t newStart = 0, newEnd = 0;
            std::string why;
            if (!MapPartition(m, start, uint64_t(start) + count, newStart, newEnd, why)) {
                unaccounted("MBR partition " + std::to_string(i + 1) + " " + why);
                continue;
            }
            // MBR start and count are 32-bit block numbers, so an end past 2^32 blocks cannot be
            // stored.
            if (newEnd > 0xFFFFFFFFu) {
                unaccounted("MBR partition " + std::to_string(i + 1) + " would end past 2 TiB");
                continue;
            }
            // CHS in the geometry the source used, when it used one of the usual.
            for (const auto& [heads, sectors] : {std::pair{64u, 32u}, std::pair{255u, 63u}}) {
                // CHS is rewritten only when both the old start and the old end matched one
                // geometry. Zeroed or other CHS values stay as they were.
                if (ChsMatches(e + 1, start, heads, sectors) && ChsMatches(e + 5, uint64_t(start) + count - 1, heads, sectors)) {
                    EncodeChs(e + 1, newStart, heads, sectors);
                    EncodeChs(e + 5, newEnd - 1, heads, sectors);
                    break;
                }
            }
            Put32(e + 8, uint32_t(newStart));
            Put32(e + 12, uint32_t(newEnd - newStart));
        }
    }

    // GPT entries, header and backup.
    if (gpt.present) {
        uint8_t* entries = area + gpt.entriesBlock * 512;
        for (uint32_t i = 0; i < gpt.count; ++i) {
            uint8_t* e = entries + size_t(i) * gpt.entrySize;
            if (AllZero(e, 16)) continue;
            uint64_t newStart = 0, newEnd = 0;
            std::string why;
            const uint64_t first = Get64(e + 32), last = Get64(e + 40);
            // An entry whose last block lies below its first is left untouched.
            if (last < first) continue;
            if (!MapPartition(m, first, last + 1, newStart, newEnd, why)) {
                unaccounted("GPT partition " + std::to_string(i + 1) + " " + why);
                continue;
            }
            Put64(e + 32, newStart);
            Put64(e + 40, newEnd - 1);
        }
        const size_t entryBytes = size_t(gpt.count) * gpt.entrySize;
        uint8_t* h = area + 512;
        // The header CRC covers the size stated at offset 12, kept within 92..512 so it never runs
        // outside the header block.
        const uint32_t headerSize = std::min<uint32_t>(std::max<uint32_t>(Get32(h + 12), 92), 512);
        Put64(h + 32, backup);
        Put64(h + 48, m.newUsableEnd - 1);
        Put32(h + 88, Crc32(entries, entryBytes));
        // The entry-array CRC at 88 is set first because the header CRC covers it. The header CRC
        // field must be zero while its own CRC is taken.
        Put32(h + 16, 0);
        Put32(h + 16, Crc32(h, headerSize));
        // The backup: entries, then the header with its own and the primary's places swapped.
        plan.backupGpt.assign((gpt.entryBlocks + 1) * 512, 0);
        std::memcpy(plan.backupGpt.data(), entries, entryBytes);
        uint8_t* b = plan.backupGpt.data() + gpt.entryBlocks * 512;
        std::memcpy(b, h, 512);
        // In the backup header, its own block (24) is the file's last, the alternate (32) is block
        // 1, and its entry block (72) names the blocks just before it.
        Put64(b + 24, backup);
        Put64(b + 32, 1);
        Put64(b + 72, backupEntries);
        Put32(b + 16, 0);
        Put32(b + 16, Crc32(b, headerSize));
        // The backup is written from its entries onward, so its header lands on the file's last
        // block.
        plan.backupGptBlock = backupEntries;
    }

    // The hybrid boot code's address of the default boot image.
    const uint64_t address = Get64(area + kBootAddress);
    // The address is patched only when it equals the default image's old start, or that start plus
    // 4 blocks (one sector), so it follows the image's move.
    if (address != 0 && mbr) {
        bool matched = false;
        if (!boot.empty() && !boot[0].replaced) {
            for (const uint64_t add : {uint64_t(0), uint64_t(4)}) {
                if (address == uint64_t(boot[0].oldSector) * kBlocksPerSector + add) {
                    Put64(area + kBootAddress, uint64_t(boot[0].newSector) * kBlocksPerSector + add);
                    matched = true;
                    break;
                }
            }
        }
        // Any other nonzero address cannot be followed, so it stays and is reported.
        if (!matched) unaccounted("boot code address " + Hex(address) + " at 0x1B0");
    }
    // Other partition maps in the system area that the save does not rewrite.
    if (area[512] == 'P' && area[513] == 'M') unaccounted("Apple partition map");
    if (area[2048] == 'P' && area[2049] == 'M') unaccounted("Apple partition map");
    // An area with no MBR and nothing else noted still holds data the save cannot interpret, so it
    // is only reported.
    if (!mbr && plan.unaccounted.empty()) unaccounted("system area without an MBR (boot code or data of its own)");
    return true;
}

std::string SystemAreaWarning(const std::vector<std::string>& unaccounted) {
    // An empty list gives an empty string, so callers can test for a warning with empty().
    if (unaccounted.empty()) return {};
    std::string text = "the new file may not boot as a disk (USB stick): fields of its system area were kept as "
                       "they were:";
    for (const std::string& u : unaccounted) text += "\n  " + u;
    return text;
}

// ---- the save's side ------------------------------------------------------------------------

Status SystemAreaCarry::Read(QuarnISOControl& source) {
    // State is reset first. A source without a container or path leaves the carry inactive, and
    // Write then does nothing.
    active_ = false;
    area_.clear();
    if (source.container == nullptr || source.imagePath.empty()) return kOk;
    area_.resize(kSystemAreaBytes);
    // The first 16 sectors are the 32 KiB system area.
    if (source.ReadSectorsInto(0, 16, area_.data()) != kOk) return kReadFailed;
    active_ = !AllZero(area_.data(), area_.size());
    boot_.clear();
    if (!active_) return kOk;
    uint8_t record[kSector], catalog[kSector];
    uint32_t catalogSector = 0;
    ParsedCatalog parsed;
    const uint32_t fileSectors = uint32_t(std::max<int64_t>(source.container->LogicalSize(), 0) / kSector);
    // A missing or malformed boot record at sector 17, or a bad catalog, only leaves no boot
    // places; the area is still carried.
    if (source.ReadSectorsInto(17, 1, record) != kOk || CheckBootRecord(record, &catalogSector) != kOk ||
        source.ReadSectorsInto(catalogSector, 1, catalog) != kOk || ParseBootCatalog(catalog, fileSectors, parsed) != kOk)
        return kOk;
    // Bytes moved with each image: what the loader kept for it when it still holds it.
    auto kept = [&](uint32_t sector, uint32_t size) {
        uint32_t bytes = size;
        // Kept bytes are the largest of the catalog size and the sizes the loader recorded for an
        // image at that sector, so a partition covering the whole loaded image still maps.
        if (source.bootImageSector == sector) bytes = std::max({bytes, source.bootImageSize, source.bootImageKeptSize});
        for (const ExtraBootImage& x : source.extraBootImages)
            if (x.loadSector == sector) bytes = std::max({bytes, x.size, x.keptSize});
        return bytes;
    };
    // Each place starts as replaced with new sector 0. Write clears that only when the new catalog
    // confirms the entry.
    boot_.push_back(BootImagePlace{parsed.initial.loadSector, 0, kept(parsed.initial.loadSector, parsed.initial.size), true});
    for (const BootEntry& e : parsed.extras) boot_.push_back(BootImagePlace{e.loadSector, 0, kept(e.loadSector, e.size), true});
    return kOk;
}

Status SystemAreaCarry::Write(QuarnISOControl& source, QuarnFile& output, uint32_t volumeSectors,
                              uint64_t& fileBytes, std::vector<std::string>& unaccounted) {
    unaccounted.clear();
    if (!active_) return kOk;
    auto readNew = [&](uint32_t sector, uint8_t* into) {
        return output.Seek(int64_t(sector) * kSector, kSeekSet) && output.Read(into, kSector) == int64_t(kSector);
    };
    auto writeNew = [&](uint64_t offset, const uint8_t* data, size_t length) {
        return output.Seek(int64_t(offset), kSeekSet) && output.Write(data, int64_t(length)) == int64_t(length);
    };

    SystemAreaInput in;
    in.area = area_.data();
    // LogicalSize is in bytes; dividing by 512 gives blocks, and a negative size counts as 0.
    in.oldFileBlocks = uint64_t(std::max<int64_t>(source.container->LogicalSize(), 0)) / 512;
    // When loadedVolumeEnd is set, it is used instead of the volume size as the old volume's end.
    in.oldVolumeSectors = source.loadedVolumeEnd != 0 ? source.loadedVolumeEnd : source.volumeSpaceSize;
    in.newVolumeSectors = volumeSectors;
    in.readOld = [&](uint32_t first, uint32_t count, void* memory) { return source.ReadSectorsInto(first, count, memory); };

    // Boot images: the source's loaded ones against the new catalog's, entry by entry.
    uint32_t newCatalog = 0;
    ParsedCatalog parsed;
    uint8_t record[kSector], catalog[kSector];
    bool haveCatalog = false;
    if (readNew(17, record) && CheckBootRecord(record, &newCatalog) == kOk &&
        readNew(newCatalog, catalog) && ParseBootCatalog(catalog, volumeSectors, parsed) == kOk)
        haveCatalog = true;
    in.bootImages = boot_;
    // Places are matched by index only when no new boot file replaced the catalog: place 0 takes
    // the initial entry and place i takes extra i - 1. Places beyond the new extras stay replaced.
    if (haveCatalog && source.bootFilePath.empty()) {
        for (size_t i = 0; i < in.bootImages.size(); ++i) {
            if (i > parsed.extras.size()) break;
            in.bootImages[i].newSector = i == 0 ? parsed.initial.loadSector : parsed.extras[i - 1].loadSector;
            in.bootImages[i].replaced = false;
        }
    }

    SystemAreaPlan plan;
    if (!PlanSystemArea(in, plan)) return kOk;

    // The appended partitions, copied through a buffer.
    std::vector<uint8_t> buffer(64 * kSector);
    for (const SectorCopy& c : plan.copies) {
        for (uint32_t done = 0; done < c.count;) {
            const uint32_t n = std::min<uint32_t>(64, c.count - done);
            if (source.ReadSectorsInto(c.from + done, n, buffer.data()) != kOk) return kReadFailed;
            if (!writeNew(uint64_t(c.to + done) * kSector, buffer.data(), size_t(n) * kSector)) return kFailed;
            done += n;
        }
    }
    // Catalog entries of boot images that stayed in an appended partition.
    if (!plan.bootMoves.empty() && haveCatalog) {
        for (const auto& [index, sector] : plan.bootMoves) {
            // Offset 8 of an El Torito catalog entry is its 32-bit load sector. Only those fields
            // change before the catalog sector is rewritten.
            const uint32_t at = index == 0 ? parsed.initial.entryOffset : parsed.extras[index - 1].entryOffset;
            Put32(catalog + at + 8, sector);
        }
        if (!writeNew(uint64_t(newCatalog) * kSector, catalog, kSector)) return kFailed;
    }
    // backupGptBlock counts 512-byte blocks, hence the * 512.
    if (!plan.backupGpt.empty() && !writeNew(plan.backupGptBlock * 512, plan.backupGpt.data(), plan.backupGpt.size()))
        return kFailed;
    if (!writeNew(0, plan.area.data(), plan.area.size())) return kFailed;
    // The file length only grows, because padding or the backup GPT can reach past what the save
    // wrote.
    fileBytes = std::max<uint64_t>(fileBytes, plan.fileBlocks * 512);
    unaccounted = std::move(plan.unaccounted);
    return kOk;
}

}  // namespace quarn
