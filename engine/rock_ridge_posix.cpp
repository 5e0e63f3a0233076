/*
 * Encodes and decodes Rock Ridge symbolic links as SL component records, reads a source record's
 * mode and link target across its continuation areas, and builds a standalone directory record for
 * a link. MakeSLEntries and DecodeComponents share the component flags, so DecodeSLEntries on
 * built entries returns the target without repeated or trailing slashes.
 */
#include "engine/rock_ridge_posix.h"

#include "engine/iso_descriptors.h"
#include "engine/iso_records.h"

#include <algorithm>
#include <cstring>
#include <set>
#include <utility>

namespace quarn {

using namespace isofield;

namespace {

constexpr size_t kSLHeader = 5;            // signature, length, version, flags
constexpr size_t kMaxComponentText = 248;  // a component record of 250 bytes fills an entry of 255
constexpr uint8_t kCompContinue = 1, kCompCurrent = 2, kCompParent = 4, kCompRoot = 8, kCompVolumeRoot = 16;

// Appends the path of the component records of one SL entry's content; `separate` carries
// whether the next component starts a new path element (across entries too).
void DecodeComponents(const uint8_t* p, size_t size, std::string& out, bool& separate) {
    size_t pos = 0;
    while (pos + 2 <= size) {
        const uint8_t flags = p[pos];
        const size_t len = p[pos + 1];
        if (pos + 2 + len > size) break;
        // A root component writes '/' and clears `separate`, so root, usr, lib decode to /usr/lib
        // with no doubled slash.
        if ((flags & (kCompRoot | kCompVolumeRoot)) != 0) {
            out += '/';
            separate = false;
        } else {
            if (separate) out += '/';
            if ((flags & kCompCurrent) != 0) out += '.';
            else if ((flags & kCompParent) != 0) out += "..";
            else out.append(reinterpret_cast<const char*>(p + pos + 2), len);
            // The continue flag joins the next component's text without a slash, which rebuilds an
            // element split over several records.
            separate = (flags & kCompContinue) == 0;
        }
        pos += 2 + len;
    }
}

}  // namespace

std::vector<std::string> MakeSLEntries(const std::string& target) {
    // The component records, in order.
    std::vector<std::string> components;
    auto component = [&components](uint8_t flags, std::string_view text) {
        std::string c(2, '\0');
        c[0] = char(flags);
        c[1] = char(text.size());
        c.append(text);
        components.push_back(std::move(c));
    };
    // An empty target yields no components and so no entries.
    if (!target.empty() && target[0] == '/') component(kCompRoot, {});
    size_t pos = 0;
    // pos runs to size + 1 so the part after the last slash is taken; "a//b/" gives components a
    // and b.
    while (pos <= target.size()) {
        size_t end = target.find('/', pos);
        if (end == std::string::npos) end = target.size();
        std::string_view part(target.data() + pos, end - pos);
        pos = end + 1;
        if (part.empty()) continue;  // a doubled or trailing "/"
        if (part == ".") {
            component(kCompCurrent, {});
        } else if (part == "..") {
            component(kCompParent, {});
        } else {
            // Splits longer elements into continued pieces: a 600-byte name gives 248, 248 and
            // 104.
            while (part.size() > kMaxComponentText) {
                component(kCompContinue, part.substr(0, kMaxComponentText));
                part.remove_prefix(kMaxComponentText);
            }
            component(0, part);
        }
    }
    std::vector<std::string> entries;
    for (const std::string& c : components) {
        // Starts a new entry when the component would push the current one past 255 bytes, and
        // sets the full entry's flag byte to 1.
        if (entries.empty() || entries.back().size() + c.size() > 255) {
            if (!entries.empty()) entries.back()[4] = 1;  // the link goes on in the next entry
            std::string e(kSLHeader, '\0');
            e[0] = 'S';
            e[1] = 'L';
            e[3] = 1;
            entries.push_back(std::move(e));
        }
        entries.back() += c;
    }
    for (std::string& e : entries) e[2] = char(e.size());
    return entries;
}

std::string DecodeSLEntries(const std::vector<std::string>& entries) {
    std::string out;
    // Shared across entries, so a component continued into the next entry joins without a slash.
    bool separate = false;
    for (const std::string& e : entries)
        if (e.size() >= kSLHeader)
            DecodeComponents(reinterpret_cast<const uint8_t*>(e.data()) + kSLHeader, e.size() - kSLHeader, out, separate);
    return out;
}

Status ReadPosixAttributes(const uint8_t* record, size_t length, const SectorReader& read, PosixAttributes& out) {
    out = PosixAttributes{};
    const ByteCursor rec(record, length);
    const size_t recordLength = std::min<size_t>(rec.U8(dr::kLength), length);
    const size_t start = dr::SystemUseStart(rec.U8(dr::kNameLength));
    // A record too short for its fixed part, or with no system use area, yields default
    // attributes.
    if (recordLength < dr::kMinLength || start >= recordLength) return kOk;

    bool separate = false;
    bool hasCe = false;
    uint32_t ce[3] = {0, 0, 0};
    auto walk = [&](ByteCursor area) {
        for (size_t pos = 0; area.Has(pos, susp::kHeader);) {
            const size_t len = area.U8(pos + susp::kLength);
            if (len < susp::kHeader || !area.Has(pos, len)) break;
            const uint16_t sig = area.Sig(pos);
            // Only the first PX counts, and only when it holds the mode's little-endian half at
            // 4-7.
            if (sig == susp::Sig('P', 'X') && len >= 12 && !out.hasMode) {
                out.hasMode = true;
                out.mode = area.Le32(pos + 4);
            } else if (sig == susp::Sig('S', 'L') && len >= kSLHeader) {
                // Every SL entry appends to one target, so a link spread over entries and areas
                // decodes as a single path.
                out.hasLink = true;
                DecodeComponents(area.data() + pos + kSLHeader, len - kSLHeader, out.linkTarget, separate);
            } else if (sig == susp::Sig('C', 'E') && len >= susp::kCeSize) {
                hasCe = true;
                ce[0] = area.Le32(pos + susp::kCeBlock);
                ce[1] = area.Le32(pos + susp::kCeOffset);
                ce[2] = area.Le32(pos + susp::kCeLength);
            } else if (sig == susp::Sig('S', 'T')) {
                // ST ends this area's walk; a CE read before it is still followed.
                break;
            }
            pos += len;
        }
    };
    walk(rec.Sub(start, recordLength - start));
    std::set<std::pair<uint32_t, uint32_t>> visited;
    uint8_t sector[2048];
    // Uses the same chain limits as CollectSourceEntries, and a failed read returns its status.
    for (int areas = 0; hasCe && areas < rr::kMaxSourceAreas; ++areas) {
        hasCe = false;
        if (ce[1] >= sizeof sector || ce[2] == 0) break;
        if (!visited.insert({ce[0], ce[1]}).second) break;  // a loop of continuation areas
        if (const Status s = read(ce[0], sector); s != kOk) return s;
        walk(ByteCursor(sector + ce[1], std::min<size_t>(ce[2], sizeof sector - ce[1])));
    }
    return kOk;
}

std::string MakeLinkRecord(const std::string& target, const uint8_t date[6], int8_t gmtOffset) {
    const std::vector<std::string> sl = MakeSLEntries(target);
    if (sl.empty()) return std::string();
    std::string px = MakePXEntry(false, rr::kTypeLink | 0777);
    std::string r(dr::kMinLength, '\0');
    uint8_t* p = reinterpret_cast<uint8_t*>(r.data());
    PutBoth16(p + dr::kVolumeSequence, 1);
    std::memcpy(p + dr::kDate, date, 6);
    p[dr::kGmtOffset] = uint8_t(gmtOffset);
    p[dr::kNameLength] = 1;
    // A one-byte name, so no pad byte precedes the system use area.
    p[dr::kName] = '_';
    r += px;
    for (const std::string& e : sl) r += e;
    if (r.size() & 1) r.push_back('\0');
    // No CE is used: a target whose entries overflow one record gives an empty string. The length
    // byte is set last, after the padding.
    if (r.size() > dr::kMaxLength) return std::string();
    r[0] = char(r.size());
    return r;
}

}  // namespace quarn
