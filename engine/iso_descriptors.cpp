/*
 * Builds the 2048-byte volume descriptors and path tables that a save writes, and reads identifier
 * texts and serial numbers back. A save fills a sector with BuildPrimaryDescriptor or
 * BuildJolietDescriptor. Both start from PutCommonFields, which zeroes the sector. Once extents
 * are known, CompleteDescriptor adds the space size, the path table positions and the root record,
 * and BuildTerminator ends the set. BuildPathTable joins the per-depth records into an L-type
 * table, MirrorPathTable derives the M-type copy from it, and CorrectVolumeSerial sets the last
 * four bytes of a range so that VolumeSerial yields a chosen value.
 */
#include "engine/iso_descriptors.h"
#include "engine/iso_records.h"

#include "engine/iso_control.h"
#include "platform/text.h"
#include "platform/time_util.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace quarn {

using namespace isofield;

namespace {

constexpr const char kDefaultPublisher[] = "QuarnISO v4.0 from QuarnISO";

// Copies `text` into a field of `width` bytes; the rest of the field is filled with `fill`.
void PutField(uint8_t* field, size_t width, const std::string& text, uint8_t fill = 0) {
    // Text longer than the field is cut at `width`; shorter text is followed by `fill`, so a
    // 5-byte label in a 32-byte field gets 27 fill bytes.
    const size_t n = std::min(width, text.size());
    std::memcpy(field, text.data(), n);
    std::memset(field + n, fill, width - n);
}

// UCS-2 big-endian of a UTF-8 text, at most `maxChars` characters.
std::string Ucs2Of(const std::string& utf8, size_t maxChars) {
    std::string ucs = Utf8ToUcs2Be(utf8);
    // The cut is at maxChars two-byte characters; 16 characters give the 32 bytes of the volume
    // identifier.
    if (ucs.size() > maxChars * 2) ucs.resize(maxChars * 2);
    return ucs;
}

// All nine texts empty is the case the builders treat as a request for the default texts.
bool AllEmpty(const VolumeIdentifiers& ids) {
    return ids.system.empty() && ids.volume.empty() && ids.volumeSet.empty() && ids.publisher.empty() &&
           ids.dataPreparer.empty() && ids.application.empty() && ids.copyrightFile.empty() &&
           ids.abstractFile.empty() && ids.bibliographicFile.empty();
}

// Writes every identifier except the volume identifier, which the builders fill from volumeLabel;
// texts are copied as stored, with zero fill.
void PutIdentifierTexts(uint8_t* d, const VolumeIdentifiers& ids) {
    PutField(d + vd::kSystemId, 32, ids.system);
    PutField(d + vd::kVolumeSetId, 128, ids.volumeSet);
    PutField(d + vd::kPublisherId, 128, ids.publisher);
    PutField(d + vd::kDataPreparerId, 128, ids.dataPreparer);
    PutField(d + vd::kApplicationId, 128, ids.application);
    PutField(d + vd::kCopyrightFileId, 37, ids.copyrightFile);
    PutField(d + vd::kAbstractFileId, 37, ids.abstractFile);
    PutField(d + vd::kBibliographicFileId, 37, ids.bibliographicFile);
}

// Fields shared by the primary and the Joliet descriptor.
void PutCommonFields(uint8_t* d, uint8_t type, int64_t now) {
    // Zeroing the whole sector first leaves every field the builders don't set at zero, such as
    // the expiration and effective dates.
    std::memset(d, 0, vd::kSize);
    d[vd::kType] = type;
    std::memcpy(d + vd::kStandardId, "CD001", 5);
    d[vd::kVersion] = 1;
    PutBoth16(d + vd::kSequenceNumber, 1);
    PutBoth16(d + vd::kBlockSize, 2048);
    uint8_t date[vd::kDateSize];
    // Creation and modification get the same moment; now = 0 means the current time.
    FormatDescriptorDate(now != 0 ? now : NowUnix(), date);
    std::memcpy(d + vd::kCreationDate, date, vd::kDateSize);
    std::memcpy(d + vd::kModificationDate, date, vd::kDateSize);
    d[vd::kFileStructureVersion] = 1;
}

}  // namespace

void FormatDescriptorDate(int64_t unixSeconds, uint8_t out[17]) {
    const CalendarTime c = ToCalendar(unixSeconds);
    char text[32];
    // The year is clamped to four digits so the text is exactly 14 characters; the three bytes
    // after it stay zero.
    std::snprintf(text, sizeof text, "%04d%02d%02d%02d%02d%02d", std::clamp(c.year, 0, 9999), c.month, c.day,
                  c.hour, c.minute, c.second);
    std::memset(out, 0, 17);
    std::memcpy(out, text, 14);
}

void BuildPrimaryDescriptor(const QuarnISOControl& control, uint8_t* d, int64_t now) {
    PutCommonFields(d, vd::kTypePrimary, now);
    PutField(d + vd::kVolumeId, 32, control.volumeLabel);
    if (AllEmpty(control.primaryIds)) {
        // Defaults of a new image.
        PutField(d + vd::kVolumeSetId, 128, control.volumeLabel, ' ');
        PutField(d + vd::kPublisherId, 128, kDefaultPublisher);
        PutField(d + vd::kDataPreparerId, 128, kDefaultPublisher);
        std::memset(d + vd::kCopyrightFileId, ' ', 37 * 3);
    } else {
        PutIdentifierTexts(d, control.primaryIds);
    }
}

void BuildJolietDescriptor(const QuarnISOControl& control, uint8_t* d, int64_t now) {
    PutCommonFields(d, vd::kTypeSupplementary, now);
    PutField(d + vd::kVolumeId, 32, Ucs2Of(control.volumeLabel, 16));
    // These three bytes are the escape sequence that marks the descriptor as UCS-2 level 1, as the
    // header states.
    d[vd::kEscapes] = 0x25;
    d[vd::kEscapes + 1] = 0x2F;
    d[vd::kEscapes + 2] = 0x40;
    if (AllEmpty(control.jolietIds)) {
        std::string set = Ucs2Of(control.volumeLabel, 16);
        while (set.size() < 128) set.append("\0 ", 2);
        PutField(d + vd::kVolumeSetId, 128, set);
        const std::string publisher = Utf8ToUcs2Be(kDefaultPublisher);
        PutField(d + vd::kPublisherId, 128, publisher);
        PutField(d + vd::kDataPreparerId, 128, publisher);
    } else {
        PutIdentifierTexts(d, control.jolietIds);
    }
}

void BuildTerminator(uint8_t* d) {
    std::memset(d, 0, vd::kSize);
    d[vd::kType] = vd::kTypeTerminator;
    std::memcpy(d + vd::kStandardId, "CD001", 5);
    d[vd::kVersion] = 1;
}

void CompleteDescriptor(uint8_t* d, const DescriptorLayout& layout) {
    PutBoth32(d + vd::kSpaceSize, layout.totalSectors);
    PutBoth16(d + vd::kSequenceNumber, 1);
    PutBoth16(d + vd::kBlockSize, 2048);
    // The path table size in both byte orders (7-Zip refuses an image whose big-endian half
    // is 0); the volume set size stays 0.
    PutBoth32(d + vd::kPathTableSize, layout.pathTableSize);
    // The optional L path table names the same sector as the main one; no optional M location is
    // written.
    PutLe32(d + vd::kLPathTable, layout.pathTableSector);
    PutLe32(d + vd::kLPathTableOptional, layout.pathTableSector);
    PutBe32(d + vd::kMPathTable, layout.mPathTableSector);
    // Without a root record, the 34 bytes zeroed by the builder stay zero.
    if (layout.rootRecord != nullptr) std::memcpy(d + vd::kRootRecord, layout.rootRecord, vd::kRootRecordSize);
}

void ReadDescriptorIdentifiers(const uint8_t* d, VolumeIdentifiers& ids) {
    auto field = [d](size_t offset, size_t width) { return std::string(reinterpret_cast<const char*>(d + offset), width); };
    ids.system = field(vd::kSystemId, 32);
    ids.volume = field(vd::kVolumeId, 32);
    ids.volumeSet = field(vd::kVolumeSetId, 128);
    ids.publisher = field(vd::kPublisherId, 128);
    ids.dataPreparer = field(vd::kDataPreparerId, 128);
    ids.application = field(vd::kApplicationId, 128);
    ids.copyrightFile = field(vd::kCopyrightFileId, 37);
    ids.abstractFile = field(vd::kAbstractFileId, 37);
    ids.bibliographicFile = field(vd::kBibliographicFileId, 37);
}

uint32_t VolumeSerial(const uint8_t* bytes, size_t n) {
    uint8_t lane[4] = {0, 0, 0, 0};
    // With n = 5, bytes 0 and 4 go to lane 0, byte 1 to lane 3, byte 2 to lane 2 and byte 3 to
    // lane 1; the last byte always lands in lane 0.
    for (size_t k = 0; k < n; ++k) lane[(n - 1 - k) % 4] = uint8_t(lane[(n - 1 - k) % 4] + bytes[k]);
    return quarn::bytes::GetLe32(lane);
}

uint32_t CorrectVolumeSerial(uint8_t* bytes, size_t n, uint32_t wanted) {
    // Fewer than four bytes cannot be adjusted, so the range is left unchanged.
    if (n < 4) return VolumeSerial(bytes, n);
    uint8_t s[4] = {0, 0, 0, 0};
    // Sums every byte except the last four into the same lanes VolumeSerial uses, since (n - 5 -
    // k) mod 4 equals (n - 1 - k) mod 4.
    for (size_t k = 0; k + 4 < n; ++k) s[(n - 5 - k) % 4] = uint8_t(s[(n - 5 - k) % 4] + bytes[k]);
    // Byte n - 1 - i falls in lane i, so setting it to the wanted byte i minus that lane's sum
    // makes lane i equal byte i of `wanted`, mod 256.
    for (int i = 0; i < 4; ++i) bytes[n - 1 - i] = uint8_t(uint8_t(wanted >> (8 * i)) - s[i]);
    return VolumeSerial(bytes, n);
}

Status BuildPathTable(const PathTableLevels& levels, std::string& buffer, uint32_t& length) {
    // The buffer starts as one zeroed sector and grows by whole sectors, so it can be written out
    // sector by sector.
    buffer.assign(2048, '\0');
    length = 0;
    uint32_t before = 0;       // records of all levels before the parent's level
    uint32_t parentBase = 0;   // number of records before the previous level
    for (size_t depth = 0; depth < levels.size(); ++depth) {
        for (const PathTableRecord* r : levels[depth]) {
            // The name is cut to 255 bytes because its length must fit the one-byte length field.
            const size_t n = std::min<size_t>(r->identifier.size(), 255);
            const size_t s = pt::RecordSize(n);
            if (length + s > buffer.size()) buffer.resize(buffer.size() + 2048, '\0');
            uint8_t* p = reinterpret_cast<uint8_t*>(buffer.data()) + length;
            p[pt::kNameLength] = uint8_t(n);
            p[pt::kExtAttrLength] = 0;
            PutLe32(p + pt::kExtent, r->extent);
            uint32_t parent = 1;
            // Parent numbers count records over the whole table from 1. With the root at depth 0,
            // A and B at depth 1, and C under B at depth 2 (parentIndex 1), C gets 1 + 1 + 1 = 3,
            // which is B's number; depth-0 records always get 1.
            if (depth > 0) parent = r->parentIndex + 1 + parentBase;
            // The parent field has 16 bits, so a larger number fails with kNoSpace.
            if (parent > 0xFFFF) return kNoSpace;
            PutLe16(p + pt::kParent, uint16_t(parent));
            std::memcpy(p + pt::kName, r->identifier.data(), n);
            length += uint32_t(s);
        }
        // parentBase becomes the count of records before this level, which is the parent level of
        // the next one.
        parentBase = before;
        before += uint32_t(levels[depth].size());
    }
    return kOk;
}

std::string MirrorPathTable(const std::string& l, uint32_t length) {
    std::string m(l.size(), '\0');
    const uint8_t* src = reinterpret_cast<const uint8_t*>(l.data());
    uint8_t* dst = reinterpret_cast<uint8_t*>(m.data());
    size_t pos = 0;
    // Only whole records within `length` are converted; the bytes after them stay zero, like the L
    // table's padding.
    while (pos + pt::kName <= length) {
        const size_t n = src[pos + pt::kNameLength];
        const size_t s = pt::RecordSize(n);
        if (pos + s > length) break;
        dst[pos + pt::kNameLength] = src[pos + pt::kNameLength];
        dst[pos + pt::kExtAttrLength] = src[pos + pt::kExtAttrLength];
        // Extent and parent number are swapped to big-endian; the name and its padding bytes are
        // copied unchanged.
        PutBe32(dst + pos + pt::kExtent, GetLe32(src + pos + pt::kExtent));
        PutBe16(dst + pos + pt::kParent, GetLe16(src + pos + pt::kParent));
        std::memcpy(dst + pos + pt::kName, src + pos + pt::kName, s - pt::kName);
        pos += s;
    }
    return m;
}

}  // namespace quarn
