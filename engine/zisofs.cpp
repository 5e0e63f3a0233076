/*
 * Decompresses zisofs files on demand. ParseZF reads a node's ZF entry; Reader::Open checks the
 * stored file's header and pointer table against that entry and the stored length; LoadBlock
 * inflates one block into a single-block cache, and Read copies any range across blocks, opening
 * the reader on first use. The node-level functions find a node's ZF entry among its Rock Ridge
 * entries, turn whole-sector reads of the image into byte reads of the stored file, and serve
 * either plain data reads or a save that writes the file decompressed.
 */
#include "engine/zisofs.h"

#include "engine/iso_control.h"
#include "engine/iso_records.h"
#include "engine/iso_save.h"
#include "engine/rock_ridge.h"

#include <algorithm>
#include <cstring>
#include <string>

#include <zlib.h>

namespace quarn {

namespace zisofs {

bool ParseZF(const uint8_t* entry, size_t length, ZFEntry& out) {
    // entry[2] is the entry's own stated length and entry[3] its version; "pz" is only recorded
    // here, and Open refuses any other algorithm.
    if (entry == nullptr || length < kZFLength || entry[0] != 'Z' || entry[1] != 'F' || entry[2] < kZFLength ||
        entry[3] != 1)
        return false;
    ByteCursor e(entry, length);
    out.pz = e.U8(4) == 'p' && e.U8(5) == 'z';
    out.headerSize4 = e.U8(6);
    out.log2Block = e.U8(7);
    out.size = e.Le32(8);
    return true;
}

Reader::Reader(StoredReader read, uint32_t storedLength, const ZFEntry& zf)
    : read_(std::move(read)), stored_(storedLength), zf_(zf) {}

Status Reader::Open() {
    if (opened_) return kOk;
    // A log2 of 15 to 17 gives blocks of 32768 to 131072 bytes.
    if (!zf_.pz || zf_.log2Block < kMinLog2 || zf_.log2Block > kMaxLog2) return kBadEntry;
    blockSize_ = uint32_t{1} << zf_.log2Block;
    const uint64_t headerBytes = uint64_t{zf_.headerSize4} * 4;
    // The header must hold at least the 16 fixed bytes read below, and must lie inside the stored
    // file.
    if (headerBytes < kFileHeader || headerBytes > stored_) return kBadEntry;
    uint8_t header[kFileHeader];
    if (const Status s = read_(0, header, sizeof header); s != kOk) return s;
    ByteCursor h(header, sizeof header);
    if (std::memcmp(header, kMagic, sizeof kMagic) != 0) return kBadEntry;
    // The file's own header must tell the same story as its ZF entry.
    if (h.Le32(8) != zf_.size || h.U8(12) != zf_.headerSize4 || h.U8(13) != zf_.log2Block) return kBadEntry;
    // The pointer table: one pointer more than there are blocks; it must fit the stored file.
    const uint64_t blocks = (uint64_t{zf_.size} + blockSize_ - 1) / blockSize_;
    // Example: size 100000, log2 15 and headerSize4 4 give 4 blocks (three of 32768 and one of
    // 1696), a table of 5 pointers (20 bytes) and tableEnd 16 + 20 = 36.
    const uint64_t tableEnd = headerBytes + (blocks + 1) * 4;
    if (tableEnd > stored_) return kBadEntry;
    std::vector<uint8_t> table(static_cast<size_t>((blocks + 1) * 4));
    if (const Status s = read_(headerBytes, table.data(), table.size()); s != kOk) return s;
    pointers_.resize(static_cast<size_t>(blocks + 1));
    ByteCursor t(table.data(), table.size());
    for (size_t i = 0; i < pointers_.size(); ++i) {
        pointers_[i] = t.Le32(i * 4);
        // Blocks follow the table, in order, inside the stored file.
        if (pointers_[i] < tableEnd || pointers_[i] > stored_) return kBadEntry;
        if (i > 0 && pointers_[i] < pointers_[i - 1]) return kBadEntry;
        // For 32768-byte blocks a packed block may span at most 66560 bytes.
        if (i > 0 && pointers_[i] - pointers_[i - 1] > PackedLimit(blockSize_)) return kBadEntry;
    }
    opened_ = true;
    return kOk;
}

Status Reader::LoadBlock(uint32_t index) {
    if (index == cached_) return kOk;
    // The cache is cleared first, so a load that fails leaves no block marked as cached.
    cached_ = UINT32_MAX;
    const uint64_t first = uint64_t{index} * blockSize_;
    // Only the last block is short: in the example above, block 3 starts at 98304 and wants 1696
    // bytes. Read's bounds check keeps index below the block count.
    const uint32_t want = static_cast<uint32_t>(std::min<uint64_t>(blockSize_, zf_.size - first));
    block_.resize(want);
    const uint32_t from = pointers_[index], to = pointers_[index + 1];
    if (from == to) {
        std::fill(block_.begin(), block_.end(), uint8_t{0});  // a block of zeros is stored as nothing
        cached_ = index;
        return kOk;
    }
    packed_.resize(to - from);
    if (const Status s = read_(from, packed_.data(), packed_.size()); s != kOk) return s;
    z_stream z{};
    if (inflateInit(&z) != Z_OK) return kFailed;
    z.next_in = packed_.data();
    z.avail_in = static_cast<uInt>(packed_.size());
    z.next_out = block_.data();
    z.avail_out = want;
    int r = inflate(&z, Z_FINISH);
    // One more byte of room tells a block that inflates past its size from one that fits.
    uint8_t extra = 0;
    // The first inflate filled the block but the stream did not end while input remains; one more
    // byte of room shows whether the block really inflates past its size.
    if (r != Z_STREAM_END && z.avail_out == 0 && z.avail_in != 0) {
        z.next_out = &extra;
        z.avail_out = 1;
        r = inflate(&z, Z_FINISH);
        if (z.avail_out == 0) r = Z_DATA_ERROR;
    }
    // Both the end of the stream and the exact byte count are required, so a stream that ends
    // early is refused too.
    const bool whole = r == Z_STREAM_END && z.total_out == want;
    inflateEnd(&z);
    if (!whole) return kBadEntry;
    cached_ = index;
    return kOk;
}

Status Reader::Read(uint64_t offset, void* buffer, uint64_t length) {
    // Bounds are checked against the uncompressed size before anything is opened; a zero length at
    // offset == size succeeds without reading.
    if (offset > zf_.size || length > zf_.size - offset) return kReadFailed;
    if (length == 0) return kOk;
    if (const Status s = Open(); s != kOk) return s;
    auto* out = static_cast<uint8_t*>(buffer);
    while (length > 0) {
        const uint32_t index = static_cast<uint32_t>(offset / blockSize_);
        if (const Status s = LoadBlock(index); s != kOk) return s;
        const size_t at = static_cast<size_t>(offset - uint64_t{index} * blockSize_);
        // n is capped at what is left in this block, so the loop goes on at the start of the next
        // block.
        const size_t n = static_cast<size_t>(std::min<uint64_t>(length, block_.size() - at));
        std::memcpy(out, block_.data() + at, n);
        out += n;
        offset += n;
        length -= n;
    }
    return kOk;
}

}  // namespace zisofs

uint64_t StoredLength(const QuarnISONodeObject& node) {
    if (!IsZisofs(node)) return node.dataLength;
    // For a zisofs file the record's both-endian length field holds the compressed length, while
    // dataLength holds the uncompressed one.
    return ByteCursor(node.rawRecord.data(), node.rawRecord.size()).Both32(dr::kDataLength);
}

bool NodeZF(const QuarnISONodeObject& node, zisofs::ZFEntry& out) {
    if (node.rawRecord.empty() || node.control == nullptr) return false;
    QuarnISOControl* control = node.control;
    // Lets CollectSourceEntries follow the record's continuation areas one sector at a time.
    const SectorReader read = [control](uint32_t sector, uint8_t* buffer) {
        return control->ReadSectorsInto(sector, 1, buffer);
    };
    SourceEntries entries;
    const std::string record(reinterpret_cast<const char*>(node.rawRecord.data()), node.rawRecord.size());
    if (CollectSourceEntries(record, read, entries) != kOk) return false;
    for (const std::string& e : entries.entries)
        if (zisofs::ParseZF(reinterpret_cast<const uint8_t*>(e.data()), e.size(), out)) return true;
    return false;
}

namespace {

// Byte reads of a node's stored data through a reader of whole sectors.
zisofs::StoredReader StoredBytes(const QuarnISONodeObject& node,
                                 std::function<Status(uint32_t first, uint32_t count, void* memory)> sectors) {
    // The extended attribute record length, counted in sectors, comes before the file's data.
    const uint64_t start = uint64_t{node.extent} + node.rawRecord[dr::kExtAttrLength];
    const uint32_t stored = static_cast<uint32_t>(StoredLength(node));  // zisofs files stay below 4 GiB
    return [start, stored, sectors = std::move(sectors)](uint64_t offset, void* into, size_t length) -> Status {
        if (offset > stored || length > stored - offset) return kBadEntry;
        if (length == 0) return kOk;
        constexpr uint64_t kSector = 2048;
        // Example: start 100, offset 3000, length 2000 gives firstByte 207800, first sector 101
        // and count 2; the copy starts 952 bytes into the buffer.
        const uint64_t firstByte = start * kSector + offset;
        const uint64_t first = firstByte / kSector;
        const uint64_t count = (firstByte + length + kSector - 1) / kSector - first;
        std::vector<uint8_t> buffer(static_cast<size_t>(count * kSector));
        if (const Status s = sectors(static_cast<uint32_t>(first), static_cast<uint32_t>(count), buffer.data()); s != kOk)
            return s;
        std::memcpy(into, buffer.data() + (firstByte - first * kSector), length);
        return kOk;
    };
}

}  // namespace

zisofs::Reader OpenZisofsNode(const QuarnISONodeObject& node) {
    zisofs::ZFEntry zf;
    // size is taken from the node, so Open refuses a file whose own header states any other size.
    if (!NodeZF(node, zf)) zf = zisofs::ZFEntry{};  // not "pz": Open() refuses it
    zf.size = node.dataLength;
    QuarnISOControl* control = node.control;
    return zisofs::Reader(StoredBytes(node, [control](uint32_t first, uint32_t count, void* memory) {
                              return control->ReadSectorsInto(first, count, memory);
                          }),
                          StoredLength(node), zf);
}

Status WriteZisofsExpanded(QuarnOuputControl& out, const QuarnISONodeObject& node, const SourceEntries* source,
                           uint32_t first) {
    zisofs::ZFEntry zf;
    bool found = false;
    if (source != nullptr)
        for (const std::string& e : source->entries)
            if (!found && zisofs::ParseZF(reinterpret_cast<const uint8_t*>(e.data()), e.size(), zf)) found = true;
    if (!found) zf = zisofs::ZFEntry{};
    zf.size = node.dataLength;
    zisofs::Reader reader(StoredBytes(node, [&out](uint32_t from, uint32_t count, void* memory) {
                              return out.ReadSource(from, count, memory);
                          }),
                          StoredLength(node), zf);
    constexpr uint64_t kChunk = uint64_t{64} * 2048;
    // The buffer holds at most 64 sectors, and less for a smaller file: a 5000-byte file gets 6144
    // bytes, and an empty file gets none and writes nothing.
    std::vector<uint8_t> chunk(static_cast<size_t>(std::min<uint64_t>(kChunk, (uint64_t{zf.size} + 2047) / 2048 * 2048)));
    for (uint64_t done = 0; done < zf.size;) {
        const uint64_t n = std::min<uint64_t>(kChunk, zf.size - done);
        if (const Status s = reader.Read(done, chunk.data(), n); s != kOk) return s;
        // The last sector is padded with zeros.
        const uint64_t padded = (n + 2047) / 2048 * 2048;
        std::fill(chunk.begin() + static_cast<ptrdiff_t>(n), chunk.begin() + static_cast<ptrdiff_t>(padded), uint8_t{0});
        if (out.WriteAt(chunk.data(), uint64_t{first} * 2048 + done, padded) != kOk) return kFailed;
        // One progress step is counted for each 2048-byte sector written.
        out.AddProgressSteps(padded / 2048);
        done += n;
    }
    return kOk;
}

Status ReadZisofsNodeData(const QuarnISONodeObject& node, void* buffer, uint64_t offset, uint64_t length) {
    // Each call builds a fresh reader, so the header and pointer table are read again and no block
    // stays cached between calls.
    zisofs::Reader reader = OpenZisofsNode(node);
    return reader.Read(offset, buffer, length);
}

}  // namespace quarn
