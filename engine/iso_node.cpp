// The image tree's nodes: node fields, rename, copy, loading a local file's details, the node
// paths and reading a node's data. Folders are in engine/iso_node_tree.cpp, name folding and the
// name key table in engine/iso_node_keys.cpp, node memory in engine/iso_node_pool.cpp, short
// names in engine/iso_shortname.cpp, loading from the image in engine/iso_loader.cpp, extraction
// in engine/iso_extract.cpp.
#include "engine/iso_node.h"

#include "engine/iso_records.h"

#include "platform/fs.h"
#include "platform/local_file.h"
#include "platform/memory.h"
#include "platform/text.h"
#include "platform/time_util.h"
#include "engine/iso_node_sizes.h"
#include "engine/zisofs.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <new>
#include <ostream>
#include <thread>
#include <unordered_map>
#include <vector>

namespace quarn {

using namespace node_sizes;

namespace {

// Utf8Length, at once for ASCII names (checked eight bytes at a time).
size_t CharacterCount(std::string_view name) {
    // ORs every byte into one word, eight at a time through memcpy so no unaligned load is made;
    // with no high bit set the name is ASCII and its byte count is its character count
    // ("readme.txt": one word and two tail bytes give 10).
    const char* p = name.data();
    size_t i = 0;
    uint64_t high = 0;
    for (; i + 8 <= name.size(); i += 8) {
        uint64_t word;
        std::memcpy(&word, p + i, sizeof word);
        high |= word;
    }
    for (; i < name.size(); ++i) high |= static_cast<uint8_t>(p[i]);
    return (high & 0x8080808080808080ull) != 0 ? Utf8Length(name) : name.size();
}

}  // namespace

// The ISO size is the fixed part plus up to 255 name bytes, plus the pad byte ISO 9660 puts after
// an even-length identifier: a 5-byte name adds 5, a 6-byte name adds 7. Joliet counts characters,
// capped at 110, two bytes each.
void node_sizes::RecordSizesOf(const std::string& name, uint32_t& isoBytes, uint32_t& jolietBytes) {
    // ISO names are at most the long name's bytes; Joliet stores one UCS-2 unit per character.
    uint32_t n = static_cast<uint32_t>(std::min<size_t>(name.size(), 255));
    isoBytes = uint32_t(dr::kName) + n + ((n % 2 == 0) ? 1 : 0);
    uint32_t chars = static_cast<uint32_t>(std::min<size_t>(CharacterCount(name), 110));
    jolietBytes = uint32_t(dr::kMinLength) + 2 * chars;
}

// d[0] counts years from 1900 and the other bytes print as stored; even the largest byte values
// fit the 32-byte buffer.
std::string QuarnISONodeObject::DateText() const {
    const uint8_t* d = recordingDate;
    char text[32];
    std::snprintf(text, sizeof text, "%d-%02d-%02d %02d:%02d", 1900 + d[0], d[1], d[2], d[3], d[4]);
    return text;
}

void SetTypeText(QuarnISONodeObject& node) {
    if (node.IsFolder()) {
        node.typeText.clear();
        return;
    }
    // A plain loop: names are short, and this runs for every loaded file.
    const char* text = node.name.data();
    const size_t n = node.name.size();
    size_t dot = 0;
    while (dot < n && text[dot] != '.') ++dot;
    // The text after the first dot, so "archive.tar.gz" gives "tar.gz"; no dot, or a name ending
    // in its only dot, gives an empty text.
    if (dot == n)
        node.typeText.clear();
    else
        node.typeText.assign(text + dot + 1, n - dot - 1);
}

// ---- QuarnISONodeObject ---------------------------------------------------------------------

QuarnISONodeObject::QuarnISONodeObject(QuarnISOControl* c, int32_t k)
    : control(c), kind(k), nodeFlag(c != nullptr ? c->nodeFlag : 0) {}

QuarnISONodeObject::~QuarnISONodeObject() = default;

void QuarnISONodeObject::RecordSizes(uint32_t& isoBytes, uint32_t& jolietBytes) const {
    RecordSizesOf(name, isoBytes, jolietBytes);
}

void QuarnISONodeObject::SetChanged(bool flag) {
    if (IsLocal()) return;
    if (flag)
        sourceFlags |= kSourceChanged;
    else
        sourceFlags &= ~kSourceChanged;
}

// Each reservation is cleared as it is given back (extentBlock nulled, accounted_ reset, the list
// emptied), so a second call releases nothing. A node with an extent block gives back sectors,
// never dataLength.
void QuarnISONodeObject::ReleaseOwnData() {
    if (extentBlock != nullptr) {
        uint32_t count = sectorCount;
        // The sectors leave the estimate when the last holder of the extent lets go.
        if (control->allocator.Release(extentBlock) == kOk) control->ReserveSectors(-int64_t{count});
        extentBlock = nullptr;
        accounted_ = false;
    } else if (accounted_) {
        control->ReserveBytes(dataLength, true);
        accounted_ = false;
    }
    // Continuation sectors are dropped whatever Release answers.
    for (MemBlock* block : continuationBlocks) control->allocator.Release(block);
    continuationBlocks.clear();
}

void QuarnISONodeObject::ReleaseData() {
    ReleaseOwnData();
    control->SetModified(true);
    SetChanged(true);
}

Status QuarnISONodeObject::LoadLocal(const std::string& path) {
    FileInfo info;
    if (!GetFileInfo(path, info)) return kCannotLoadFile;
    return LoadLocalInfo(path, info);
}

Status QuarnISONodeObject::LoadLocalInfo(const std::string& path, const FileInfo& info) {
    if (info.isSpecial) return kCannotLoadFile;  // a pipe or device: a save would wait on it
    // Files of 4 GiB and more are written as several extents (ISO 9660 level 3); a file
    // must still fit the sector numbers of one image.
    if (!info.isDirectory && info.size >= kMaxFileBytes) return kFileTooLarge;
    sourceFlags = kSourceLocal;
    name = BaseName(path);
    localPath = path;
    // A folder counts as one sector of directory and carries the directory flag; a file counts its
    // size.
    if (IsFolder()) {
        dataLength = kSector;
        flags = dr::kFlagDirectory;
    } else {
        dataLength = static_cast<uint64_t>(info.size);
        flags = 0;
    }
    // File type bits (040000 folder, 0100000 regular file) joined with the local permission bits:
    // a file of mode 0644 stores 0100644.
    posixMode = (IsFolder() ? 0040000u : 0100000u) | (info.mode & 07777);
    Status s = control->ReserveBytes(dataLength);
    if (s != kOk) return s;
    // Set only once the estimate took the bytes, so ReleaseOwnData gives back only what was
    // counted.
    accounted_ = true;
    ToRecordingDate(info.mtime, recordingDate);
    gmtOffset = 0;
    rawRecord.clear();
    rockRidgeSource = false;
    extent = 0;
    sectorCount = 0;
    SetTypeText(*this);
    control->SetModified(true);
    return kOk;
}

Status QuarnISONodeObject::Rename(const std::string& newName) {
    // Names of 200 characters or more are cut to 200, and everything from the first ';' (the ISO
    // 9660 version separator) is dropped: "a.txt;1" becomes "a.txt".
    std::string n = newName;
    if (Utf8Length(n) >= 200) n = Utf8Prefix(n, 200);
    size_t semicolon = n.find(';');
    if (semicolon != std::string::npos) n.resize(semicolon);

    QuarnISONodeTree* p = parent_;
    if (p != nullptr) {
        // The parent's directory sizes move from the old record sizes to the new ones; if
        // UpdateDirectorySize refuses, the saved sizes come back and the new short name's digit,
        // taken at once by MakeShortName, is given back, so the node stays unchanged.
        const int32_t oldIso = p->isoDirectorySize, oldJoliet = p->jolietDirectorySize;
        uint32_t iso = 0, joliet = 0;
        RecordSizes(iso, joliet);
        p->isoDirectorySize = SubtractRecord(p->isoDirectorySize, iso);
        p->jolietDirectorySize = SubtractRecord(p->jolietDirectorySize, joliet);
        std::shared_ptr<uint16_t> newMask;
        std::string newShort = MakeShortName(p, n, newMask);
        RecordSizesOf(n, iso, joliet);
        p->isoDirectorySize = AddWithSectorRule(p->isoDirectorySize, iso);
        p->jolietDirectorySize = AddWithSectorRule(p->jolietDirectorySize, joliet);
        Status s = p->UpdateDirectorySize();
        if (s != kOk) {
            p->isoDirectorySize = oldIso;
            p->jolietDirectorySize = oldJoliet;
            p->GiveBackShortName(newShort, newMask);
            return s;
        }
        // Indexes key children by name and short name, so the child leaves them before either
        // changes and rejoins under the new ones; the old short name's digit goes back to its
        // group.
        p->UnindexChild(this);
        p->GiveBackShortName(std::string(ShortText()), Mask());
        SetShortName(newShort, std::move(newMask));
        name = n;
        p->IndexChild(this);
        p->SetChanged(true);
    } else {
        name = n;
    }
    SetTypeText(*this);
    control->SetModified(true);
    SetChanged(true);
    return kOk;
}

Status QuarnISONodeObject::CopyFrom(const QuarnISONodeObject& source) {
    if (source.IsFolder() != IsFolder()) return kFailed;
    dataLength = source.dataLength;
    name = source.name;
    sourceFlags = source.sourceFlags;
    // A local source shares its path and counts the bytes again; an image source with data shares
    // the extent instead.
    if (source.IsLocal()) {
        localPath = source.localPath;
        Status s = control->ReserveBytes(dataLength);
        if (s != kOk) return s;
        accounted_ = true;
    } else if (source.dataLength != 0 && source.sectorCount != 0) {
        // Shares the source's extent: the block gains a holder.
        extent = source.extent;
        sectorCount = source.sectorCount;
        // The range also covers the extended attribute blocks before the data: extent 500, 3
        // sectors and a 1-block attribute record reserve 500..503.
        uint32_t count = sectorCount + source.rawRecord[dr::kExtAttrLength];
        if (control->allocator.ReserveRange(extent, count, false, &extentBlock) != kOk) {
            extentBlock = nullptr;
            return kFailed;
        }
    }
    if (!source.IsLocal()) {
        // The entries of the record go with it, also for a node without data (a link).
        for (MemBlock* block : source.continuationBlocks) {
            MemBlock* shared = nullptr;
            if (control->allocator.ReserveRange(block->start, 1, false, &shared) == kOk)
                continuationBlocks.push_back(shared);
        }
        rockRidgeSource = source.rockRidgeSource;
    }
    posixMode = source.posixMode;
    std::memcpy(recordingDate, source.recordingDate, sizeof recordingDate);
    gmtOffset = source.gmtOffset;
    flags = source.flags;
    rawRecord = source.rawRecord;
    SetTypeText(*this);
    control->SetModified(true);
    return kOk;
}

// ---- QuarnISONodeFile -----------------------------------------------------------------------

QuarnISONodeFile::QuarnISONodeFile(QuarnISOControl* c) : QuarnISONodeObject(c, kNodeFile) {}
QuarnISONodeFile::~QuarnISONodeFile() = default;

Status QuarnISONodeFile::LoadLocal(const std::string& path) { return QuarnISONodeObject::LoadLocal(path); }

Status QuarnISONodeFile::LoadLocalInfo(const std::string& path, const FileInfo& info) {
    Status s = QuarnISONodeObject::LoadLocalInfo(path, info);
    if (s != kOk) return s;
    // MakeChild sets parent_ before loading, so a new child can mark its folder changed here; only
    // a successful load does.
    if (parent_ != nullptr) parent_->SetChanged(true);
    return kOk;
}

// ---- free functions -------------------------------------------------------------------------

std::string NodePath(const QuarnISONodeObject* node, bool useIsoName) {
    // Null and the root give "\"; the root's own name never appears, so file b in folder a under
    // the root gives "\a\b".
    if (node == nullptr || node->Parent() == nullptr) return "\\";
    std::vector<const QuarnISONodeObject*> chain;
    for (const QuarnISONodeObject* n = node; n != nullptr && n->Parent() != nullptr; n = n->Parent()) chain.push_back(n);
    std::string path;
    for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
        path += '\\';
        path += useIsoName ? IsoName(*it) : (*it)->name;
    }
    return path;
}

std::string IsoName(const QuarnISONodeObject* node) {
    if (node == nullptr) return {};
    // isoLevel 1 takes the long name cut to 31 characters; any other level, and a node without
    // control, takes the short name.
    if (node->control != nullptr && node->control->isoLevel == 1) return Utf8Prefix(node->name, 31);
    return node->ShortName();
}

Status ReadNodeData(const QuarnISONodeObject* node, void* buffer, uint64_t offset, uint64_t length) {
    if (node == nullptr) return kFailed;
    // Offset is checked first and length against what remains, so offset + length cannot overflow:
    // dataLength 100, offset 90, length 20 fails since 20 > 10.
    if (offset > node->dataLength || length > node->dataLength - offset) return kReadFailed;
    if (length == 0) return kOk;
    if (node->IsLocal()) {
        LocalFile file;
        if (!file.Open(node->localPath, "rb")) return kReadFailed;
        return file.ReadAt(buffer, static_cast<int64_t>(length), static_cast<int64_t>(offset)) ==
                       static_cast<int64_t>(length)
                   ? kOk
                   : kReadFailed;
    }
    if (IsZisofs(*node)) return ReadZisofsNodeData(*node, buffer, offset, length);
    return ReadImageData(node, buffer, offset, length);
}

Status ReadImageData(const QuarnISONodeObject* node, void* buffer, uint64_t offset, uint64_t length) {
    if (length == 0) return kOk;
    // Image data starts after the extended attribute record (its length counts whole blocks).
    const uint64_t start = (uint64_t{node->extent} + node->rawRecord[dr::kExtAttrLength]) * kSector + offset;
    auto* out = static_cast<uint8_t*>(buffer);
    uint64_t pos = start, left = length;
    std::vector<uint8_t> sector;
    // A head read through a one-sector scratch buffer when the start is unaligned or less than a
    // sector is wanted, whole sectors straight into the caller's buffer, then a tail through the
    // scratch buffer. Start 3000, length 5000: the head copies 1096 bytes of sector 1, sector 2 is
    // read directly, the tail copies 1856 bytes of sector 3.
    if (pos % kSector != 0 || left < kSector) {
        sector.resize(kSector);
        uint64_t inSector = pos % kSector;
        Status s = node->control->ReadSectorsInto(static_cast<uint32_t>(pos / kSector), 1, sector.data());
        if (s != kOk) return s;
        uint64_t n = std::min<uint64_t>(left, kSector - inSector);
        std::memcpy(out, sector.data() + inSector, n);
        out += n;
        pos += n;
        left -= n;
    }
    if (left >= kSector) {
        uint64_t whole = left / kSector;
        Status s = node->control->ReadSectorsInto(static_cast<uint32_t>(pos / kSector), static_cast<uint32_t>(whole), out);
        if (s != kOk) return s;
        out += whole * kSector;
        pos += whole * kSector;
        left -= whole * kSector;
    }
    if (left > 0) {
        sector.resize(kSector);
        Status s = node->control->ReadSectorsInto(static_cast<uint32_t>(pos / kSector), 1, sector.data());
        if (s != kOk) return s;
        std::memcpy(out, sector.data(), left);
    }
    return kOk;
}

}  // namespace quarn
