/*
 * Builds the Rock Ridge and SUSP entries of directory records, places them in a record and in
 * shared continuation sectors, and reads back a source record's entries so they can be carried
 * over. SystemUseEntries gathers a node's entries: RR first, then NM, the carried-over entries,
 * and PX and TF where the source lacked them. PlaceSystemUse keeps a head of those entries in the
 * record and chains the rest through CE entries into sectors held by a ContinuationCursor. Each
 * sector is written through a ContinuationSink when a new one is started, and the last, partly
 * filled sector is written only by a FlushContinuation call.
 */
#include "engine/rock_ridge.h"

#include "engine/iso_descriptors.h"
#include "engine/iso_node.h"
#include "engine/iso_save.h"

#include <algorithm>
#include <cstring>
#include <set>
#include <utility>

namespace quarn {

using namespace isofield;

namespace {

// Fills in the two signature characters, the total length in one byte and version 1, and leaves
// the rest zero for the caller, so `length` must not exceed 255.
std::string Header(const char* sig, size_t length) {
    std::string e(length, '\0');
    e[0] = sig[0];
    e[1] = sig[1];
    e[2] = char(length);
    e[3] = 1;
    return e;
}

uint8_t* Bytes(std::string& s) { return reinterpret_cast<uint8_t*>(s.data()); }

// Walks one system use area, handing each complete entry to `take`; the last CE is returned
// through `ce` (sector, offset, length).
template <typename Take>
void WalkArea(const uint8_t* p, size_t size, Take take, bool& hasCe, uint32_t ce[3]) {
    size_t pos = 0;
    // Stops at the first entry whose length is under 4 or that runs past the area, so padding or a
    // damaged entry ends the walk without reading out of bounds.
    while (pos + 4 <= size) {
        const size_t len = p[pos + 2];
        if (len < 4 || pos + len > size) break;
        const uint8_t* e = p + pos;
        // A CE is never handed to `take`, and a later CE overwrites an earlier one; only the
        // little-endian halves of its both-endian fields at 4, 12 and 20 are read.
        if (e[0] == 'C' && e[1] == 'E' && len >= rr::kCELength) {
            hasCe = true;
            ce[0] = GetLe32(e + 4);
            ce[1] = GetLe32(e + 12);
            ce[2] = GetLe32(e + 20);
        } else {
            take(e, len);
        }
        pos += len;
    }
}

}  // namespace

std::string MakeSPEntry() {
    std::string e = Header("SP", rr::kSPLength);
    e[4] = char(0xBE);
    e[5] = char(0xEF);
    return e;
}

std::string MakeEREntry() {
    static const char kId[] = "RRIP_1991A";
    static const char kDescription[] =
        "THE ROCK RIDGE INTERCHANGE PROTOCOL PROVIDES SUPPORT FOR POSIX FILE SYSTEM SEMANTICS";
    const size_t idLength = sizeof kId - 1, desLength = sizeof kDescription - 1;
    // sizeof counts the terminating zero, hence the -1; a 10-byte identifier and an 84-byte
    // description give a 102-byte entry.
    std::string e = Header("ER", 8 + idLength + desLength);
    e[4] = char(idLength);
    e[5] = char(desLength);
    e[6] = 0;  // no source text
    e[7] = 1;  // extension version
    std::memcpy(e.data() + 8, kId, idLength);
    std::memcpy(e.data() + 8 + idLength, kDescription, desLength);
    return e;
}

std::string RootPrefixEntries() { return MakeSPEntry() + MakeEREntry(); }

std::string MakeRREntry(uint8_t flags) {
    std::string e = Header("RR", rr::kRRLength);
    e[4] = char(flags);
    return e;
}

std::string MakeNMEntry(const std::string& name) {
    // Cuts the name to 250 bytes so the entry stays within 255. When it cuts, n backs up past
    // UTF-8 continuation bytes (10xxxxxx), so a three-byte character at bytes 249-251 leaves n =
    // 249.
    size_t n = std::min(name.size(), rr::kMaxNameBytes);
    if (n < name.size())
        while (n > 0 && (static_cast<uint8_t>(name[n]) & 0xC0) == 0x80) --n;  // whole characters only
    std::string e = Header("NM", 5 + n);
    std::memcpy(e.data() + 5, name.data(), n);
    return e;
}

std::string MakePXEntry(bool folder, uint32_t mode) {
    std::string e = Header("PX", rr::kPXLength);
    // Mode, links (1), uid (0) and gid (0) take eight both-endian bytes each; mode 0 selects
    // 0x416D or 0x816D, the header's 040555 and 0100555.
    PutBoth32(Bytes(e) + 4, mode != 0 ? mode : folder ? 0x416D : 0x816D);
    PutBoth32(Bytes(e) + 12, 1);
    PutBoth32(Bytes(e) + 20, 0);
    PutBoth32(Bytes(e) + 28, 0);
    return e;
}

std::string MakeTFEntry(const uint8_t date[6], int8_t gmtOffset) {
    std::string e = Header("TF", rr::kTFLength);
    // 0x0E marks modify, access and attributes times, each the same six date bytes plus the
    // offset, at 5, 12 and 19.
    e[4] = 0x0E;
    for (int i = 0; i < 3; ++i) {
        std::memcpy(e.data() + 5 + 7 * i, date, 6);
        e[5 + 7 * i + 6] = char(gmtOffset);
    }
    return e;
}

std::string MakeCEEntry(uint32_t sector, uint32_t offset, uint32_t length) {
    std::string e = Header("CE", rr::kCELength);
    PutBoth32(Bytes(e) + 4, sector);
    PutBoth32(Bytes(e) + 12, offset);
    PutBoth32(Bytes(e) + 20, length);
    return e;
}

Status CollectSourceEntries(const std::string& record, const SectorReader& read, SourceEntries& out) {
    out = SourceEntries{};
    if (record.size() < 34) return kOk;
    const uint8_t* r = reinterpret_cast<const uint8_t*>(record.data());
    const size_t recordLength = std::min<size_t>(r[0], record.size());
    const size_t idLength = r[32];
    // The area starts after the 33 fixed bytes and the identifier, plus a pad byte when the
    // identifier length is even: 1 byte gives 34, 10 bytes give 44.
    const size_t start = 33 + idLength + ((idLength & 1) == 0 ? 1 : 0);
    if (start >= recordLength) return kOk;

    auto take = [&out](const uint8_t* e, size_t len) {
        const char a = char(e[0]), b = char(e[1]);
        auto is = [a, b](const char* sig) { return a == sig[0] && b == sig[1]; };
        uint8_t flag = 0;
        bool once = false;
        // CL, PL and RE name sectors of the source's relocation: the load put the folders back,
        // the save writes them where they are shown.
        if (is("RR") || is("NM") || is("SP") || is("ST") || is("PD") || is("CL") || is("PL") || is("RE")) return;
        // Unlisted signatures keep flag 0 and are always kept; TF and SL set their RR flags but
        // may repeat.
        if (is("PX")) flag = rr::kFlagPX, once = true;
        else if (is("PN")) flag = rr::kFlagPN, once = true;
        else if (is("TF")) flag = rr::kFlagTF;
        else if (is("SL")) flag = rr::kFlagSL;
        // A second PX or PN is dropped, so the first one read wins, and the record is read before
        // its continuations.
        if (once && (out.flags & flag) != 0) return;
        out.flags |= flag;
        if (flag == rr::kFlagPX) out.hasPX = true;
        if (flag == rr::kFlagTF) out.hasTF = true;
        out.entries.emplace_back(reinterpret_cast<const char*>(e), len);
    };

    bool hasCe = false;
    uint32_t ce[3] = {0, 0, 0};
    WalkArea(r + start, recordLength - start, take, hasCe, ce);
    std::set<std::pair<uint32_t, uint32_t>> visited;
    uint8_t sector[2048];
    // Follows at most kMaxSourceAreas areas and clamps each to the sector's end. An offset outside
    // the sector, a zero length or a repeated (sector, offset) ends the chain. A failed read
    // returns with `out` holding what was gathered so far.
    for (int areas = 0; hasCe && areas < rr::kMaxSourceAreas; ++areas) {
        hasCe = false;
        if (ce[1] >= 2048 || ce[2] == 0) break;
        if (!visited.insert({ce[0], ce[1]}).second) break;  // a loop of continuation areas
        if (const Status s = read(ce[0], sector); s != kOk) return s;
        const size_t length = std::min<size_t>(ce[2], 2048 - ce[1]);
        WalkArea(sector + ce[1], length, take, hasCe, ce);
    }
    return kOk;
}

Status FlushContinuation(ContinuationCursor& cursor, ContinuationSink& sink) {
    // Sector 0 means no sector was started; dirty is cleared before the write is tried.
    if (!cursor.dirty || cursor.sector == 0) return kOk;
    cursor.dirty = false;
    return sink.WriteContinuationSector(cursor.sector, cursor.data.data());
}

size_t SystemUseLengthInRecord(const std::vector<std::string>& entries, uint32_t recordLength, uint32_t limit) {
    // Must choose exactly as PlaceSystemUse does, so a record length computed from it matches the
    // bytes actually placed.
    if (limit == 0 || limit > rr::kDefaultLimit) limit = rr::kDefaultLimit;
    size_t total = 0;
    for (const std::string& e : entries) total += e.size();
    if (recordLength + total <= rr::kRecordLimit) return total;
    size_t kept = 0;
    // Example: a 40-byte record with entries of 5, 205 and 62 bytes gives 312, which is over 254.
    // With limit 226 only the RR fits (40 + 5 + 205 = 250 > 226), so 5 + 28 = 33 bytes stay in the
    // record.
    for (size_t i = 0; i < entries.size() && recordLength + kept + entries[i].size() <= limit; ++i) kept += entries[i].size();
    return kept + rr::kCELength;
}

Status PlaceSystemUse(const std::vector<std::string>& entries, uint32_t recordLength, uint32_t limit,
                      ContinuationCursor& cursor, ContinuationSink& sink, std::string& area) {
    if (limit == 0 || limit > rr::kDefaultLimit) limit = rr::kDefaultLimit;
    area.clear();
    size_t total = 0;
    for (const std::string& e : entries) total += e.size();
    // The fit test uses kRecordLimit; `limit` bounds only the head once entries overflow.
    if (recordLength + total <= rr::kRecordLimit) {
        for (const std::string& e : entries) area += e;
        return kOk;
    }

    // Head: the entries that keep the record within the limit, then a CE.
    const size_t n = entries.size();
    size_t i = 0;
    while (i < n && recordLength + area.size() + entries[i].size() <= limit) area += entries[i++];
    bool ceInRecord = true;
    size_t cePos = area.size();
    area += MakeCEEntry(0, 0, 0);

    while (i < n) {
        // The next area: after the cursor when its first entry fits there, else a new sector.
        uint32_t sector = cursor.sector;
        uint32_t start = cursor.offset;
        // Allocates a sector when none exists or the first pending entry would end past kAreaEnd;
        // otherwise the area follows earlier records' entries in the same sector.
        const bool fresh = cursor.sector == 0 || cursor.offset + entries[i].size() > rr::kAreaEnd;
        if (fresh) {
            if (const Status s = sink.AllocateContinuationSector(sector); s != kOk) return s;
            start = 0;
        }
        size_t j = i;
        uint32_t end = start;
        while (j < n && end + entries[j].size() <= rr::kAreaEnd) end += uint32_t(entries[j++].size());
        const bool more = j < n;
        // Entries end by kAreaEnd, leaving room for a closing 28-byte CE. After an area with
        // `more`, the next pass always starts a fresh sector, because the entry that did not fit
        // still does not fit.
        const uint32_t length = end - start + (more ? uint32_t(rr::kCELength) : 0);

        // Complete the CE that leads here (in the record, or in the cursor's current sector).
        const std::string ce = MakeCEEntry(sector, start, length);
        // Must come before the flush and fill below, because a CE waiting in the previous sector
        // lives in cursor.data, which those calls write out and clear.
        if (ceInRecord) {
            std::memcpy(area.data() + cePos, ce.data(), ce.size());
        } else {
            std::memcpy(cursor.data.data() + cePos, ce.data(), ce.size());
            cursor.dirty = true;
        }
        if (fresh) {
            if (const Status s = FlushContinuation(cursor, sink); s != kOk) return s;
            cursor.sector = sector;
            cursor.offset = 0;
            cursor.data.fill(0);
        }
        for (; i < j; ++i) {
            std::memcpy(cursor.data.data() + cursor.offset, entries[i].data(), entries[i].size());
            cursor.offset += uint32_t(entries[i].size());
        }
        if (more) {
            // Remembers where the closing CE sits; the next pass patches it with the sector it
            // allocates.
            ceInRecord = false;
            cePos = cursor.offset;
            const std::string placeholder = MakeCEEntry(0, 0, 0);
            std::memcpy(cursor.data.data() + cursor.offset, placeholder.data(), placeholder.size());
            cursor.offset += uint32_t(placeholder.size());
        }
        cursor.dirty = true;
    }
    return kOk;
}

std::vector<std::string> SystemUseEntries(const QuarnISONodeObject& node, bool wantName, const SourceEntries* source) {
    std::vector<std::string> entries;
    entries.reserve(8);
    uint8_t flags = 0;
    // Starts RR with zero flags; its flag byte is patched at the end, once every entry is known.
    entries.push_back(MakeRREntry(0));
    if (wantName) {
        entries.push_back(MakeNMEntry(node.name));
        flags |= rr::kFlagNM;
    }
    if (source != nullptr) {
        for (const std::string& e : source->entries) entries.push_back(e);
        flags |= source->flags;
    }
    if (source == nullptr || !source->hasPX) {
        // A node added from the local disk keeps the permission bits it had there.
        const uint32_t mode = node.posixMode == 0 ? 0 : (node.IsFolder() ? 0040000u : 0100000u) | (node.posixMode & 07777);
        entries.push_back(MakePXEntry(node.IsFolder(), mode));
        flags |= rr::kFlagPX;
    }
    if (source == nullptr || !source->hasTF) {
        entries.push_back(MakeTFEntry(node.recordingDate, node.gmtOffset));
        flags |= rr::kFlagTF;
    }
    entries[0][4] = char(flags);
    return entries;
}

Status BuildSystemUse(const QuarnISONodeObject& node, QuarnOuputControl& output, uint32_t recordLength,
                      bool wantName, uint32_t limit, const SourceEntries* source, std::string& area) {
    // `output` serves as both cursor owner and sink, so continuation sectors come from its
    // allocator and go to its writer.
    return PlaceSystemUse(SystemUseEntries(node, wantName, source), recordLength, limit, output.Cursor(), output, area);
}

}  // namespace quarn
