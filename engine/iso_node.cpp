// The image tree: node fields, folder operations (insert, add local paths, create, remove,
// rename, copy), the directory size estimates and the node paths. Short names live in
// engine/iso_shortname.cpp, loading from the image in engine/iso_loader.cpp, extraction in
// engine/iso_extract.cpp.
#include "engine/iso_node.h"

#include "engine/iso_records.h"

#include "platform/fs.h"
#include "platform/local_file.h"
#include "platform/text.h"
#include "platform/time_util.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

namespace quarn {

namespace {

constexpr uint32_t kSector = 2048;
constexpr uint64_t kFourGiB = 0x100000000ull;
constexpr int32_t kEmptyDirectorySize = 68;  // the "." and ".." records
constexpr int kMaxLocalDepth = 1024;          // folders below folders added from the local disk

uint64_t RoundUpToSector(uint64_t bytes) { return (bytes + kSector - 1) / kSector * kSector; }
int64_t SectorsFor(uint64_t bytes) { return static_cast<int64_t>((bytes + kSector - 1) / kSector); }

// Adds one record to a directory size estimate: a record that would run past the next multiple
// of 2048 starts at that multiple.
int32_t AddWithSectorRule(int32_t size, uint32_t record) {
    int64_t s = size;
    if (s % kSector + record > kSector) s = static_cast<int64_t>(RoundUpToSector(static_cast<uint64_t>(s)));
    s += record;
    return static_cast<int32_t>(std::min<int64_t>(s, INT32_MAX));
}

int32_t SubtractRecord(int32_t size, uint32_t record) {
    int64_t s = static_cast<int64_t>(size) - record;
    return static_cast<int32_t>(std::max<int64_t>(s, kEmptyDirectorySize));
}

void RecordSizesOf(const std::string& name, uint32_t& isoBytes, uint32_t& jolietBytes) {
    // ISO names are at most the long name's bytes; Joliet stores one UCS-2 unit per character.
    uint32_t n = static_cast<uint32_t>(std::min<size_t>(name.size(), 255));
    isoBytes = 33 + n + ((n % 2 == 0) ? 1 : 0);
    uint32_t chars = static_cast<uint32_t>(std::min<size_t>(Utf8Length(name), 110));
    jolietBytes = 34 + 2 * chars;
}

thread_local int t_localDepth = 0;

}  // namespace

std::string FoldName(std::string_view name) {
    std::string out(name);
    for (char& c : out) {
        if (static_cast<uint8_t>(c) >= 0x80) return FoldCase(name);
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + ('a' - 'A'));
    }
    return out;
}

void SetDateText(QuarnISONodeObject& node) {
    // "%d-%02d-%02d %02d:%02d" (year, month, day, hour, minute); every field is below 256.
    const uint8_t* d = node.recordingDate;
    char text[32];
    char* p = text;
    auto put = [&p](unsigned v, int width) {
        char digits[4];
        int n = 0;
        do {
            digits[n++] = static_cast<char>('0' + v % 10);
            v /= 10;
        } while (v != 0);
        while (n < width) digits[n++] = '0';
        while (n > 0) *p++ = digits[--n];
    };
    put(1900u + d[0], 1);
    *p++ = '-';
    put(d[1], 2);
    *p++ = '-';
    put(d[2], 2);
    *p++ = ' ';
    put(d[3], 2);
    *p++ = ':';
    put(d[4], 2);
    node.dateText.assign(text, static_cast<size_t>(p - text));
}

void SetTypeText(QuarnISONodeObject& node) {
    if (node.IsFolder()) {
        node.typeText.clear();
        return;
    }
    size_t dot = node.name.find('.');
    node.typeText = dot == std::string::npos ? std::string() : node.name.substr(dot + 1);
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
    if (!info.isDirectory && info.size >= kFourGiB) return kFileTooLarge;
    sourceFlags = kSourceLocal;
    name = BaseName(path);
    localPath = path;
    if (IsFolder()) {
        dataLength = kSector;
        flags = dr::kFlagDirectory;
    } else {
        dataLength = static_cast<uint32_t>(info.size);
        flags = 0;
    }
    Status s = control->ReserveBytes(dataLength);
    if (s != kOk) return s;
    accounted_ = true;
    ToRecordingDate(info.mtime, recordingDate);
    gmtOffset = 0;
    std::memset(rawRecord, 0, sizeof rawRecord);
    extent = 0;
    sectorCount = 0;
    SetTypeText(*this);
    SetDateText(*this);
    control->SetModified(true);
    return kOk;
}

Status QuarnISONodeObject::Rename(const std::string& newName) {
    std::string n = newName;
    if (Utf8Length(n) >= 200) n = Utf8Prefix(n, 200);
    size_t semicolon = n.find(';');
    if (semicolon != std::string::npos) n.resize(semicolon);

    QuarnISONodeTree* p = parent_;
    if (p != nullptr) {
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
        p->UnindexChild(this);
        p->GiveBackShortName(shortName, groupMask);
        shortName = std::move(newShort);
        groupMask = std::move(newMask);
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
    if (source.IsLocal()) {
        localPath = source.localPath;
        Status s = control->ReserveBytes(dataLength);
        if (s != kOk) return s;
        accounted_ = true;
    } else if (source.dataLength != 0 && source.sectorCount != 0) {
        // Shares the source's extent: the block gains a holder.
        extent = source.extent;
        sectorCount = source.sectorCount;
        uint32_t count = sectorCount + source.rawRecord[dr::kExtAttrLength];
        if (control->allocator.ReserveRange(extent, count, false, &extentBlock) != kOk) {
            extentBlock = nullptr;
            return kFailed;
        }
        for (MemBlock* block : source.continuationBlocks) {
            MemBlock* shared = nullptr;
            if (control->allocator.ReserveRange(block->start, 1, false, &shared) == kOk)
                continuationBlocks.push_back(shared);
        }
        rockRidgeRecord = source.rockRidgeRecord;
    }
    std::memcpy(recordingDate, source.recordingDate, sizeof recordingDate);
    gmtOffset = source.gmtOffset;
    flags = source.flags;
    std::memcpy(rawRecord, source.rawRecord, sizeof rawRecord);
    SetTypeText(*this);
    SetDateText(*this);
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
    if (parent_ != nullptr) parent_->SetChanged(true);
    return kOk;
}

// ---- QuarnISONodeTree -----------------------------------------------------------------------

QuarnISONodeTree::QuarnISONodeTree(QuarnISOControl* c) : QuarnISONodeObject(c, kNodeFolder) {
    flags = dr::kFlagDirectory;
}

QuarnISONodeTree::~QuarnISONodeTree() {
    // Destroy deep trees from the bottom without deep recursion on the indexes.
    byName_.clear();
    shortPrefix_.clear();
    shortExt_.clear();
}

Status QuarnISONodeTree::InitCreated(const std::string& folderName) {
    name = folderName;
    dataLength = kSector;
    flags |= dr::kFlagDirectory;
    Status s = control->ReserveBytes(kSector);
    if (s != kOk) return s;
    accounted_ = true;
    ToRecordingDate(NowUnix(), recordingDate);
    gmtOffset = 0;
    std::memset(rawRecord, 0, sizeof rawRecord);
    extent = 0;
    sectorCount = 0;
    sizeText = "2048";
    SetDateText(*this);
    control->SetModified(true);
    return kOk;
}

QuarnISONodeObject* QuarnISONodeTree::FindChild(const std::string& childName) const {
    auto it = byName_.find(FoldName(childName));
    if (it == byName_.end() || it->second.empty()) return nullptr;
    return it->second.front();
}

bool QuarnISONodeTree::HasChild(const std::string& childName) const { return FindChild(childName) != nullptr; }

size_t QuarnISONodeTree::IndexOf(const QuarnISONodeObject* child) const {
    if (child == nullptr || child->parent_ != this) return std::string::npos;
    auto it = std::lower_bound(children.begin(), children.end(), child->order_,
                               [](const std::unique_ptr<QuarnISONodeObject>& c, uint64_t order) { return c->order_ < order; });
    if (it == children.end() || it->get() != child) return std::string::npos;
    return static_cast<size_t>(it - children.begin());
}

void QuarnISONodeTree::IndexChild(QuarnISONodeObject* child) {
    auto& list = byName_[FoldName(child->name)];
    auto pos = std::lower_bound(list.begin(), list.end(), child->order_,
                                [](const QuarnISONodeObject* c, uint64_t order) { return c->order_ < order; });
    list.insert(pos, child);
    IndexShortName(child);
}

void QuarnISONodeTree::UnindexChild(QuarnISONodeObject* child) {
    auto it = byName_.find(FoldName(child->name));
    if (it != byName_.end()) {
        auto& list = it->second;
        list.erase(std::remove(list.begin(), list.end(), child), list.end());
        if (list.empty()) byName_.erase(it);
    }
    UnindexShortName(child);
}

Status QuarnISONodeTree::UpdateDirectorySize() {
    uint64_t estimate = control->jolietPresent == 1 ? static_cast<uint64_t>(std::max(jolietDirectorySize, 0))
                                                    : static_cast<uint64_t>(std::max(isoDirectorySize, 0));
    uint64_t bytes = RoundUpToSector(estimate);
    if (bytes == dataLength && accounted_) return kOk;
    int64_t delta = SectorsFor(bytes) - (accounted_ ? SectorsFor(dataLength) : 0);
    Status s = control->ReserveSectors(delta);
    if (s != kOk) return s;
    dataLength = static_cast<uint32_t>(bytes);
    accounted_ = true;
    return kOk;
}

Status QuarnISONodeTree::InsertChild(std::unique_ptr<QuarnISONodeObject> child) {
    if (!child) return kFailed;
    uint32_t iso = 0, joliet = 0;
    child->RecordSizes(iso, joliet);
    const int32_t oldIso = isoDirectorySize, oldJoliet = jolietDirectorySize;
    isoDirectorySize = AddWithSectorRule(isoDirectorySize, iso);
    jolietDirectorySize = AddWithSectorRule(jolietDirectorySize, joliet);
    Status s = UpdateDirectorySize();
    if (s != kOk) {
        isoDirectorySize = oldIso;
        jolietDirectorySize = oldJoliet;
        child->ReleaseData();
        return s;
    }
    std::shared_ptr<uint16_t> mask;
    child->shortName = MakeShortName(this, child->name, mask);
    child->groupMask = std::move(mask);
    child->parent_ = this;
    child->order_ = nextOrder_++;
    childrenDataSize += child->dataLength;
    QuarnISONodeObject* raw = child.get();
    children.push_back(std::move(child));
    IndexChild(raw);
    return kOk;
}

Status QuarnISONodeTree::AddPath(const std::string& localPathIn, QuarnISONodeObject** newNode) {
    if (newNode != nullptr) *newNode = nullptr;
    std::string path = localPathIn;
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    FileInfo info;
    if (!GetFileInfo(path, info)) return kCannotLoadFile;
    return AddPathInfo(path, info, newNode);
}

Status QuarnISONodeTree::AddPathInfo(const std::string& path, const FileInfo& info, QuarnISONodeObject** newNode) {
    if (newNode != nullptr) *newNode = nullptr;
    std::unique_ptr<QuarnISONodeObject> child;
    if (info.isDirectory)
        child = std::make_unique<QuarnISONodeTree>(control);
    else
        child = std::make_unique<QuarnISONodeFile>(control);
    child->parent_ = this;  // not yet a child: lets it mark this folder changed
    Status s = child->LoadLocalInfo(path, info);
    if (s != kOk) {
        child->ReleaseData();
        return s;
    }
    QuarnISONodeObject* raw = child.get();
    s = InsertChild(std::move(child));
    if (s != kOk) return s;
    if (newNode != nullptr) *newNode = raw;
    return kOk;
}

Status QuarnISONodeTree::LoadLocal(const std::string& path) { return QuarnISONodeObject::LoadLocal(path); }

Status QuarnISONodeTree::LoadLocalInfo(const std::string& path, const FileInfo& info) {
    Status s = QuarnISONodeObject::LoadLocalInfo(path, info);
    if (s != kOk) return s;
    if (t_localDepth >= kMaxLocalDepth) return kOk;
    ++t_localDepth;
    std::vector<DirEntry> entries;
    if (ListDirectory(path, entries)) {
        for (const DirEntry& e : entries) {
            // A link to a folder could lead back up the tree: only real folders are entered.
            if (e.info.isSymlink && e.info.isDirectory) continue;
            AddPathInfo(JoinPath(path, e.name), e.info, nullptr);  // a failed entry is left out
        }
    }
    --t_localDepth;
    if (parent_ != nullptr) parent_->SetChanged(true);
    SetChanged(true);
    return kOk;
}

Status QuarnISONodeTree::CreateFolder(const std::string* folderName, QuarnISONodeTree** newFolder) {
    if (newFolder != nullptr) *newFolder = nullptr;
    std::string chosen;
    if (folderName != nullptr) {
        if (HasChild(*folderName)) return kFailed;
        chosen = *folderName;
    } else {
        bool found = false;
        for (int tries = 0; tries < 524288; ++tries) {
            std::string candidate =
                newFolderCounter == 0 ? std::string("New Folder") : "New Folder " + std::to_string(newFolderCounter);
            ++newFolderCounter;
            if (!HasChild(candidate)) {
                chosen = std::move(candidate);
                found = true;
                break;
            }
        }
        if (!found) return kFailed;
    }
    auto folder = std::make_unique<QuarnISONodeTree>(control);
    folder->parent_ = this;
    Status s = folder->InitCreated(chosen);
    if (s != kOk) return s;
    QuarnISONodeTree* raw = folder.get();
    s = InsertChild(std::move(folder));
    if (s != kOk) return s;
    if (newFolder != nullptr) *newFolder = raw;
    return kOk;
}

Status QuarnISONodeTree::RemoveChild(QuarnISONodeObject* child) {
    size_t index = IndexOf(child);
    if (index == std::string::npos) return kFailed;
    GiveBackShortName(child->shortName, child->groupMask);
    uint32_t iso = 0, joliet = 0;
    child->RecordSizes(iso, joliet);
    isoDirectorySize = SubtractRecord(isoDirectorySize, iso);
    jolietDirectorySize = SubtractRecord(jolietDirectorySize, joliet);
    UpdateDirectorySize();
    childrenDataSize -= std::min<uint64_t>(childrenDataSize, child->dataLength);
    UnindexChild(child);
    std::unique_ptr<QuarnISONodeObject> owned = std::move(children[index]);
    children.erase(children.begin() + static_cast<std::ptrdiff_t>(index));
    owned->parent_ = nullptr;
    // Released and destroyed here, on the caller's thread: nothing of the tree outlives the call.
    owned->ReleaseData();
    owned.reset();
    SetChanged(true);
    return kOk;
}

Status QuarnISONodeTree::RemoveChildren(const std::vector<QuarnISONodeObject*>& list) {
    Status result = kOk;
    std::vector<size_t> indexes;
    indexes.reserve(list.size());
    for (QuarnISONodeObject* child : list) {
        size_t index = IndexOf(child);
        if (index == std::string::npos || child->parent_ != this) {
            result = kFailed;
            continue;
        }
        if (std::find(indexes.begin(), indexes.end(), index) != indexes.end()) continue;
        indexes.push_back(index);
        GiveBackShortName(child->shortName, child->groupMask);
        uint32_t iso = 0, joliet = 0;
        child->RecordSizes(iso, joliet);
        isoDirectorySize = SubtractRecord(isoDirectorySize, iso);
        jolietDirectorySize = SubtractRecord(jolietDirectorySize, joliet);
        childrenDataSize -= std::min<uint64_t>(childrenDataSize, child->dataLength);
        UnindexChild(child);
    }
    if (indexes.empty()) return result;
    UpdateDirectorySize();
    std::vector<std::unique_ptr<QuarnISONodeObject>> removed;
    removed.reserve(indexes.size());
    for (size_t index : indexes) removed.push_back(std::move(children[index]));
    children.erase(std::remove(children.begin(), children.end(), nullptr), children.end());
    for (auto& owned : removed) {
        owned->parent_ = nullptr;
        owned->ReleaseData();
        owned.reset();
    }
    SetChanged(true);
    return result;
}

void QuarnISONodeTree::ReleaseData() {
    for (auto& child : children) child->ReleaseData();
    children.clear();
    byName_.clear();
    shortPrefix_.clear();
    shortExt_.clear();
    ++hintGeneration_;
    childrenDataSize = 0;
    isoDirectorySize = kEmptyDirectorySize;
    jolietDirectorySize = kEmptyDirectorySize;
    UpdateDirectorySize();
    QuarnISONodeObject::ReleaseData();
}

Status QuarnISONodeTree::CopyFrom(const QuarnISONodeObject& source) {
    if (!source.IsFolder() || (source.flags & dr::kFlagDirectory) == 0) return kFailed;
    name = source.name;
    dataLength = kSector;
    Status s = control->ReserveBytes(kSector);
    if (s != kOk) return s;
    accounted_ = true;
    std::memcpy(recordingDate, source.recordingDate, sizeof recordingDate);
    gmtOffset = source.gmtOffset;
    flags = source.flags;
    std::memcpy(rawRecord, source.rawRecord, sizeof rawRecord);
    SetDateText(*this);
    control->SetModified(true);
    sourceFlags = kSourceLocal;
    const auto& from = static_cast<const QuarnISONodeTree&>(source);
    std::vector<const QuarnISONodeObject*> snapshot;
    snapshot.reserve(from.children.size());
    for (const auto& c : from.children) snapshot.push_back(c.get());
    for (const QuarnISONodeObject* c : snapshot) CopyNode(*c);
    if (parent_ != nullptr) parent_->SetChanged(true);
    SetChanged(true);
    return kOk;
}

Status QuarnISONodeTree::CopyNode(const QuarnISONodeObject& source, QuarnISONodeObject** newNode) {
    if (newNode != nullptr) *newNode = nullptr;
    if (source.control != control) return kFailed;  // extents only mean something in their own image
    if (source.IsFolder()) {
        // Copying a folder into itself or below itself would never end.
        for (const QuarnISONodeObject* f = this; f != nullptr; f = f->Parent())
            if (f == &source) return kFailed;
    }
    std::unique_ptr<QuarnISONodeObject> child;
    if (source.IsFolder())
        child = std::make_unique<QuarnISONodeTree>(control);
    else
        child = std::make_unique<QuarnISONodeFile>(control);
    child->name = source.name;
    child->parent_ = this;
    Status s = child->CopyFrom(source);
    if (s != kOk) {
        child->ReleaseData();
        return s;
    }
    QuarnISONodeObject* raw = child.get();
    s = InsertChild(std::move(child));
    if (s != kOk) return s;
    if (newNode != nullptr) *newNode = raw;
    return kOk;
}

// ---- free functions -------------------------------------------------------------------------

std::string NodePath(const QuarnISONodeObject* node, bool useIsoName) {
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
    if (node->control != nullptr && node->control->isoLevel == 1) return Utf8Prefix(node->name, 31);
    return node->shortName;
}

Status ReadNodeData(const QuarnISONodeObject* node, void* buffer, uint64_t offset, uint64_t length) {
    if (node == nullptr) return kFailed;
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
    // Image data starts after the extended attribute record (its length counts whole blocks).
    const uint64_t start = (uint64_t{node->extent} + node->rawRecord[dr::kExtAttrLength]) * kSector + offset;
    auto* out = static_cast<uint8_t*>(buffer);
    uint64_t pos = start, left = length;
    std::vector<uint8_t> sector;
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
