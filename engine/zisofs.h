// zisofs: files stored compressed by block (mkzftree, xorriso's --zisofs filter) and marked
// by a Rock Ridge "ZF" entry.
//
// ZF entry (16 bytes): "ZF", length 16, version 1, algorithm "pz", header size in 4-byte
// units, log2 of the block size, the uncompressed size (both-endian 32-bit).
// Stored file: a header of (header size × 4) bytes — the magic 37 E4 53 96 C9 DB D6 07, the
// uncompressed size (little-endian 32-bit), the header size / 4, the log2 block size, two
// reserved bytes — then (blocks + 1) little-endian 32-bit pointers: block i is the zlib
// stream between pointer i and pointer i + 1 (equal pointers: a block of zeros), and inflates
// to the block size (the last block to what remains of the file).
//
// Every read is bounded: pointers must rise and lie inside the stored file, after the pointer
// table; a block inflates to exactly its size (no more, no less) from at most kMaxPackedBlock
// bytes; the table must fit the stored file. Anything else is the invalid-entry status
// (kBadEntry). Memory: one block and its packed bytes, and the pointer table (at most a
// quarter of the stored file).
#pragma once
#include "engine/iso_node.h"
#include "engine/status.h"

#include <cstdint>
#include <functional>
#include <vector>

namespace quarn {

class QuarnOuputControl;
struct SourceEntries;

namespace zisofs {
inline constexpr uint8_t kMagic[8] = {0x37, 0xE4, 0x53, 0x96, 0xC9, 0xDB, 0xD6, 0x07};
inline constexpr size_t kZFLength = 16;
inline constexpr size_t kFileHeader = 16;  // the header every known producer writes
inline constexpr uint8_t kMinLog2 = 15, kMaxLog2 = 17;

// What a ZF entry says.
struct ZFEntry {
    bool pz = false;           // algorithm "pz" (zlib); other algorithms are not zisofs
    uint8_t headerSize4 = 0;   // header size / 4
    uint8_t log2Block = 0;
    uint32_t size = 0;         // uncompressed size
};

// Reads a ZF entry (`entry` holds `length` bytes, signature first). False when it is not one
// (too short, wrong version).
bool ParseZF(const uint8_t* entry, size_t length, ZFEntry& out);

// Reads `length` bytes of the stored (compressed) file from `offset` into `into`.
using StoredReader = std::function<Status(uint64_t offset, void* into, size_t length)>;

// Decompresses ranges of one zisofs file. Open() checks the header and reads the pointer
// table; Read() then gives any range of the uncompressed bytes. The last inflated block is
// kept, so reading a file front to back inflates each block once.
class Reader {
public:
    // A packed block longer than this is refused (deflate never grows a block this much).
    static constexpr size_t PackedLimit(uint32_t blockSize) { return size_t{blockSize} * 2 + 1024; }

    Reader(StoredReader read, uint32_t storedLength, const ZFEntry& zf);
    Status Open();
    uint32_t Size() const { return zf_.size; }
    Status Read(uint64_t offset, void* buffer, uint64_t length);

private:
    Status LoadBlock(uint32_t index);

    StoredReader read_;
    uint32_t stored_;
    ZFEntry zf_;
    uint32_t blockSize_ = 0;
    bool opened_ = false;
    std::vector<uint32_t> pointers_;
    std::vector<uint8_t> packed_;
    std::vector<uint8_t> block_;
    uint32_t cached_ = UINT32_MAX;
};
}  // namespace zisofs

// True for a node loaded from an image whose record carries a zisofs ZF entry: its
// dataLength is the uncompressed size, its record and sectors hold the compressed file.
inline bool IsZisofs(const QuarnISONodeObject& node) { return (node.sourceFlags & kSourceZisofs) != 0; }
// The data length the node's record states: the compressed length for a zisofs file,
// dataLength otherwise.
uint64_t StoredLength(const QuarnISONodeObject& node);
// The ZF entry of a zisofs node's record (its system use area and continuation areas).
bool NodeZF(const QuarnISONodeObject& node, zisofs::ZFEntry& out);
// A reader of a zisofs node's data (its stored bytes read from the source image).
zisofs::Reader OpenZisofsNode(const QuarnISONodeObject& node);
// ReadNodeData of a zisofs node: `length` uncompressed bytes from `offset`.
Status ReadZisofsNodeData(const QuarnISONodeObject& node, void* buffer, uint64_t offset, uint64_t length);
// A save that writes no Rock Ridge record for a zisofs node has nowhere to keep its ZF entry:
// the file is written decompressed (dataLength bytes, zero padded) at sector `first` of the
// output, read through the save's source reader. `source` holds the node's source entries.
Status WriteZisofsExpanded(QuarnOuputControl& out, const QuarnISONodeObject& node, const SourceEntries* source,
                           uint32_t first);

}  // namespace quarn
