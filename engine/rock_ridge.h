// Rock Ridge (RRIP over SUSP) system use entries of the ISO 9660 directory records, and the
// continuation areas that hold what does not fit into a record.
//
// Every entry: two signature characters, its whole length, version 1, then its content.
//   SP  7  BE EF, skip 0              (root "." only, first)
//   ER     the extension reference "RRIP_1991A" (root "." only, after SP)
//   RR  5  flags of the entries held   (1 PX, 2 PN, 4 SL, 8 NM, 16 CL, 32 PL, 64 RE, 128 TF)
//   NM  5+ flags 0, the name
//   PX 36  mode, links, uid, gid (both-endian 32-bit each)
//   TF 26  flags 0x0E, modify/access/attributes times (7 bytes each)
//   CE 28  sector, offset, length of the continuation area (both-endian 32-bit each)
#pragma once
#include "engine/status.h"

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace quarn {

class QuarnISOControl;
class QuarnISONodeObject;
class QuarnOuputControl;

namespace rr {
inline constexpr uint8_t kFlagPX = 1, kFlagPN = 2, kFlagSL = 4, kFlagNM = 8, kFlagCL = 16, kFlagPL = 32,
                         kFlagRE = 64, kFlagTF = 128;
inline constexpr size_t kSPLength = 7;
inline constexpr size_t kRRLength = 5;
inline constexpr size_t kPXLength = 36;
inline constexpr size_t kTFLength = 26;
inline constexpr size_t kCELength = 28;
inline constexpr size_t kMaxNameBytes = 250;
// Entries stay in the record while the record, ending with a CE, stays within this many bytes
// (254: the record length is made even afterwards and must fit one byte).
inline constexpr uint32_t kRecordLimit = 254;
// Default limit of BuildSystemUse: the last kept entry ends at most here (254 - 28).
inline constexpr uint32_t kDefaultLimit = kRecordLimit - kCELength;
// Entries in a continuation sector end at or before this byte (room for a closing CE).
inline constexpr uint32_t kAreaEnd = 2048 - kCELength;
// Continuation areas followed from a source record at most (a loop ends there).
inline constexpr int kMaxSourceAreas = 64;
}  // namespace rr

// The shared continuation sector of one save: its number (0 = none yet), the next free byte
// and its content, written out whenever a new sector is started and at the end of the tree.
struct ContinuationCursor {
    uint32_t sector = 0;
    uint32_t offset = 0;
    bool dirty = false;
    std::array<uint8_t, 2048> data{};
};

// Where continuation sectors come from and go to (the save's allocator and output).
class ContinuationSink {
public:
    virtual ~ContinuationSink() = default;
    virtual Status AllocateContinuationSector(uint32_t& sector) = 0;
    virtual Status WriteContinuationSector(uint32_t sector, const uint8_t* data) = 0;
};

// Entries taken over from a node's source record (and its continuation areas).
struct SourceEntries {
    std::vector<std::string> entries;
    uint8_t flags = 0;
    bool hasPX = false;
    bool hasTF = false;
};

// Reads one 2048-byte sector of the source image.
using SectorReader = std::function<Status(uint32_t sector, uint8_t* buffer)>;

// Walks the system use area of `record` (a raw directory record) and the continuation areas
// it points to (read through `read`). RR, NM, CE, SP, ST and PD are dropped, and so are the
// relocation entries CL, PL and RE; PX and PN are kept once; everything else is kept. A failed read ends the walk with its status.
Status CollectSourceEntries(const std::string& record, const SectorReader& read, SourceEntries& out);

// Single entries.
std::string MakeSPEntry();
std::string MakeEREntry();
// SP and ER: what the root's "." carries before its other entries.
std::string RootPrefixEntries();
std::string MakeRREntry(uint8_t flags);
std::string MakeNMEntry(const std::string& name);
// `mode` 0: the default mode of the kind (040555 folders, 0100555 files); otherwise the whole
// file mode to store.
std::string MakePXEntry(bool folder, uint32_t mode = 0);
// The three times are the six-byte recording date with its GMT offset (15-minute units).
std::string MakeTFEntry(const uint8_t date[6], int8_t gmtOffset = 0);
std::string MakeCEEntry(uint32_t sector, uint32_t offset, uint32_t length);

// Places `entries` after a record of `recordLength` bytes: all in the record when they fit
// (record + area within 254 bytes); otherwise the head stays in the record, closed by a CE,
// and the rest goes to continuation areas through the shared cursor. `limit` 0 means the
// default. `area` receives the bytes that belong in the record.
Status PlaceSystemUse(const std::vector<std::string>& entries, uint32_t recordLength, uint32_t limit,
                      ContinuationCursor& cursor, ContinuationSink& sink, std::string& area);

// Bytes of `entries` that PlaceSystemUse keeps in the record (a closing CE included).
size_t SystemUseLengthInRecord(const std::vector<std::string>& entries, uint32_t recordLength, uint32_t limit);

// Ends the current continuation sector: writes it if it holds unwritten entries.
Status FlushContinuation(ContinuationCursor& cursor, ContinuationSink& sink);

// The entries of one record of `node`: RR, NM (when wantName), the source entries, PX and TF
// when the source gave none. `source` may be null (a node without a Rock Ridge source record).
std::vector<std::string> SystemUseEntries(const QuarnISONodeObject& node, bool wantName, const SourceEntries* source);

// The system use area of one record of `node`: SystemUseEntries placed by PlaceSystemUse.
Status BuildSystemUse(const QuarnISONodeObject& node, QuarnOuputControl& output, uint32_t recordLength,
                      bool wantName, uint32_t limit, const SourceEntries* source, std::string& area);

}  // namespace quarn
