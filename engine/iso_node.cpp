// The image tree: node fields, folder operations (insert, add local paths, create, remove,
// rename, copy), the directory size estimates and the node paths. Short names live in
// engine/iso_shortname.cpp, loading from the image in engine/iso_loader.cpp, extraction in
// engine/iso_extract.cpp.
#include "engine/iso_node.h"

#include "engine/iso_records.h"

#include "platform/fs.h"
#include "platform/local_file.h"
#include "platform/memory.h"
#include "platform/text.h"
#include "platform/time_util.h"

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

// Utf8Length, at once for ASCII names (checked eight bytes at a time).
size_t CharacterCount(std::string_view name) {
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

void RecordSizesOf(const std::string& name, uint32_t& isoBytes, uint32_t& jolietBytes) {
    // ISO names are at most the long name's bytes; Joliet stores one UCS-2 unit per character.
    uint32_t n = static_cast<uint32_t>(std::min<size_t>(name.size(), 255));
    isoBytes = 33 + n + ((n % 2 == 0) ? 1 : 0);
    uint32_t chars = static_cast<uint32_t>(std::min<size_t>(CharacterCount(name), 110));
    jolietBytes = 34 + 2 * chars;
}

thread_local int t_localDepth = 0;

// Lists the folders of a local add ahead of the tree building, on one helper thread: while the
// nodes of one folder are made, the next folders' entries are read. The folders are asked for
// in the order the depth-first add enters them (the newest request first); a folder the helper
// has not begun yet is listed by the asker itself, so nothing ever waits on a queue. At most
// kAhead finished listings wait to be taken.
class FolderLister {
public:
    FolderLister() = default;
    FolderLister(const FolderLister&) = delete;
    FolderLister& operator=(const FolderLister&) = delete;
    ~FolderLister() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            stop_ = true;
        }
        work_.notify_all();
        if (helper_.joinable()) helper_.join();
    }

    // Folders about to be entered, in the order they will be asked for.
    void Request(std::vector<std::string> paths) {
        if (paths.empty()) return;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            std::deque<std::shared_ptr<Job>> batch;
            for (std::string& p : paths) {
                auto job = std::make_shared<Job>();
                job->path = std::move(p);
                if (jobs_.emplace(job->path, job).second) batch.push_back(std::move(job));
            }
            if (!batch.empty()) batches_.push_back(std::move(batch));
        }
        if (!helper_.joinable()) helper_ = std::thread([this] { Run(); });
        work_.notify_one();
    }

    // The entries of `path`, as ListDirectory gives them.
    bool List(const std::string& path, std::vector<DirEntry>& entries) {
        std::unique_lock<std::mutex> lock(mutex_);
        auto it = jobs_.find(path);
        if (it != jobs_.end()) {
            std::shared_ptr<Job> job = it->second;
            jobs_.erase(it);
            if (job->state == State::kQueued) {
                job->state = State::kClaimed;  // the helper passes over it
            } else {
                done_.wait(lock, [&] { return job->state == State::kDone; });
                entries = std::move(job->entries);
                --ready_;
                lock.unlock();
                work_.notify_one();
                return job->ok;
            }
        }
        lock.unlock();
        return ListDirectory(path, entries, /*checkWriteAccess=*/false);
    }

private:
    static constexpr size_t kAhead = 16;
    enum class State { kQueued, kRunning, kDone, kClaimed };
    struct Job {
        std::string path;
        State state = State::kQueued;
        bool ok = false;
        std::vector<DirEntry> entries;
    };

    void Run() {
        std::unique_lock<std::mutex> lock(mutex_);
        for (;;) {
            work_.wait(lock, [&] { return stop_ || (ready_ < kAhead && !batches_.empty()); });
            if (stop_) return;
            std::deque<std::shared_ptr<Job>>& batch = batches_.back();
            std::shared_ptr<Job> job = std::move(batch.front());
            batch.pop_front();
            if (batch.empty()) batches_.pop_back();
            if (job->state == State::kClaimed) continue;
            job->state = State::kRunning;
            ++ready_;
            lock.unlock();
            std::vector<DirEntry> entries;
            const bool ok = ListDirectory(job->path, entries, /*checkWriteAccess=*/false);
            lock.lock();
            job->entries = std::move(entries);
            job->ok = ok;
            job->state = State::kDone;
            done_.notify_all();
        }
    }

    std::mutex mutex_;
    std::condition_variable work_;  // a request, a taken listing, or stop
    std::condition_variable done_;  // a listing finished
    std::unordered_map<std::string, std::shared_ptr<Job>> jobs_;  // not yet asked for
    std::vector<std::deque<std::shared_ptr<Job>>> batches_;       // the newest request last
    size_t ready_ = 0;  // listings running or finished and not yet taken
    bool stop_ = false;
    std::thread helper_;
};

thread_local FolderLister* t_lister = nullptr;

}  // namespace

std::string FoldName(std::string_view name) {
    std::string out(name);
    for (char& c : out) {
        if (static_cast<uint8_t>(c) >= 0x80) return FoldCase(name);
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + ('a' - 'A'));
    }
    return out;
}

uint64_t FoldedNameHash(std::string_view name) {
    uint64_t h = nodekey::kStart;
    for (char c : name) {
        if (static_cast<uint8_t>(c) >= 0x80) return nodekey::Finish(nodekey::Bytes(nodekey::kStart, FoldCase(name)));
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + ('a' - 'A'));
        h = nodekey::Step(h, static_cast<uint8_t>(c));
    }
    return nodekey::Finish(h);
}

namespace {
// FoldName(a) == FoldName(b), without making the folded texts for ASCII names.
bool FoldedEquals(std::string_view a, std::string_view b) {
    bool ascii = true;
    for (char c : a) ascii = ascii && static_cast<uint8_t>(c) < 0x80;
    for (char c : b) ascii = ascii && static_cast<uint8_t>(c) < 0x80;
    if (!ascii) return FoldName(a) == FoldName(b);
    if (a.size() != b.size()) return false;
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + ('a' - 'A')) : c; };
    for (size_t i = 0; i < a.size(); ++i)
        if (lower(a[i]) != lower(b[i])) return false;
    return true;
}
}  // namespace


// ---- NodeKeyTable ---------------------------------------------------------------------------

size_t NodeKeyTable::Probe(uint64_t hash) const {
    const size_t mask = slots_.size() - 1;
    size_t i = static_cast<size_t>(hash) & mask;
    while (slots_[i].hash != 0 && slots_[i].hash != hash) i = (i + 1) & mask;
    return i;
}

const NodeKeyTable::Slot* NodeKeyTable::Find(uint64_t hash) const {
    if (size_ == 0) return nullptr;
    const Slot& s = slots_[Probe(hash)];
    return s.hash == hash ? &s : nullptr;
}

void NodeKeyTable::Grow() {
    std::vector<Slot> old = std::move(slots_);
    slots_.assign(old.empty() ? 16 : old.size() * 2, Slot{});
    for (const Slot& s : old)
        if (s.hash != 0) slots_[Probe(s.hash)] = s;
}

void NodeKeyTable::Add(uint64_t hash, QuarnISONodeObject* node) {
    if ((size_ + 1) * 10 > slots_.size() * 7) Grow();  // at most 70% full
    Slot& s = slots_[Probe(hash)];
    if (s.hash == hash) {
        ++s.count;
        if (s.first == nullptr || node->Order() < s.first->Order()) s.first = node;
        return;
    }
    s = Slot{hash, node, 1};
    ++size_;
}

NodeKeyTable::Slot* NodeKeyTable::Remove(uint64_t hash, const QuarnISONodeObject* node) {
    if (size_ == 0) return nullptr;
    size_t i = Probe(hash);
    Slot& s = slots_[i];
    if (s.hash != hash) return nullptr;
    if (--s.count > 0) return s.first == node ? &s : nullptr;
    // Delete by shifting later entries of the run back (linear probing keeps no tombstones).
    const size_t mask = slots_.size() - 1;
    for (size_t j = (i + 1) & mask; slots_[j].hash != 0; j = (j + 1) & mask) {
        const size_t home = static_cast<size_t>(slots_[j].hash) & mask;
        const bool stays = i <= j ? (i < home && home <= j) : (i < home || home <= j);
        if (stays) continue;
        slots_[i] = slots_[j];
        i = j;
    }
    slots_[i] = Slot{};
    --size_;
    return nullptr;
}

void NodeKeyTable::Clear() {
    slots_ = std::vector<Slot>();
    size_ = 0;
}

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
    if (dot == n)
        node.typeText.clear();
    else
        node.typeText.assign(text + dot + 1, n - dot - 1);
}

// ---- QuarnISONodeObject ---------------------------------------------------------------------

QuarnISONodeObject::QuarnISONodeObject(QuarnISOControl* c, int32_t k)
    : control(c), kind(k), nodeFlag(c != nullptr ? c->nodeFlag : 0) {}

QuarnISONodeObject::~QuarnISONodeObject() = default;

// ---- node memory ----------------------------------------------------------------------------

namespace {

constexpr bool kPooled = !kAddressSanitized;  // the sanitizer watches every node on its own

// Node memory in a few sizes, cut from large slabs and kept on free lists. Opening an image makes
// one node per entry and closing it frees them all; this costs a list push and pop each instead
// of the general heap's bookkeeping, and the slabs go back at once when the last node is freed
// (one slab is kept for the next image).
class NodePool {
public:
    static NodePool& Instance() {
        static NodePool* pool = new NodePool;  // never destroyed: nodes may outlive static objects
        return *pool;
    }
    void* Get(size_t size) {
        const size_t cls = ClassOf(size);
        if (!kPooled || cls >= kClasses) return ::operator new(size);
        std::lock_guard<SpinLock> g(lock_);
        ++live_;
        if (FreeEntry* e = free_[cls]) {
            free_[cls] = e->next;
            return e;
        }
        const size_t bytes = (cls + 1) * kGrain;
        if (left_ < bytes) {
            void* slab = AllocateLargeBlock();  // not zeroed: nodes initialise themselves
            if (slab == nullptr) throw std::bad_alloc();
            slabs_.push_back(Slab(slab));
            cursor_ = static_cast<char*>(slab);
            left_ = kLargeBlockSize;
        }
        void* p = cursor_;
        cursor_ += bytes;
        left_ -= bytes;
        // Fresh slab memory is not in the cache: ask for the memory of the next nodes while this
        // one is filled in (a load makes thousands of nodes one after the other).
        for (size_t ahead = kPrefetchFrom; ahead < kPrefetchFrom + bytes && ahead < left_; ahead += 64)
            __builtin_prefetch(cursor_ + ahead, 1);
        return p;
    }
    void Put(void* memory, size_t size) {
        const size_t cls = ClassOf(size);
        if (!kPooled || cls >= kClasses) {
            ::operator delete(memory);
            return;
        }
        std::lock_guard<SpinLock> g(lock_);
        auto* e = static_cast<FreeEntry*>(memory);
        e->next = free_[cls];
        free_[cls] = e;
        if (--live_ == 0) {
            // Every node is gone: keep one slab, empty, for the next image.
            slabs_.resize(1);
            cursor_ = static_cast<char*>(slabs_.front().get());
            left_ = kLargeBlockSize;
            for (FreeEntry*& f : free_) f = nullptr;
        }
    }

private:
    static constexpr size_t kGrain = 16;
    static constexpr size_t kPrefetchFrom = 2048;  // bytes past the node handed out
    static constexpr size_t kClasses = 128;  // nodes up to 2 KiB
    struct FreeSlab {
        void operator()(void* slab) const { FreeLargeBlock(slab); }
    };
    using Slab = std::unique_ptr<void, FreeSlab>;
    struct FreeEntry {
        FreeEntry* next;
    };
    static size_t ClassOf(size_t size) { return size == 0 ? 0 : (size - 1) / kGrain; }

    // Held for a few instructions only: a spin lock costs less than a mutex here.
    struct SpinLock {
        std::atomic_flag flag = ATOMIC_FLAG_INIT;
        void lock() {
            while (flag.test_and_set(std::memory_order_acquire))
                while (flag.test(std::memory_order_relaxed)) std::this_thread::yield();
        }
        void unlock() { flag.clear(std::memory_order_release); }
    };
    SpinLock lock_;
    FreeEntry* free_[kClasses] = {};
    std::vector<Slab> slabs_;
    char* cursor_ = nullptr;
    size_t left_ = 0;
    size_t live_ = 0;
};

}  // namespace

void* QuarnISONodeObject::operator new(size_t size) { return NodePool::Instance().Get(size); }
void QuarnISONodeObject::operator delete(void* memory, size_t size) noexcept { NodePool::Instance().Put(memory, size); }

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
    if (info.isSpecial) return kCannotLoadFile;  // a pipe or device: a save would wait on it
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
    posixMode = (IsFolder() ? 0040000u : 0100000u) | (info.mode & 07777);
    Status s = control->ReserveBytes(dataLength);
    if (s != kOk) return s;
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
    if (parent_ != nullptr) parent_->SetChanged(true);
    return kOk;
}

// ---- QuarnISONodeTree -----------------------------------------------------------------------

QuarnISONodeTree::QuarnISONodeTree(QuarnISOControl* c) : QuarnISONodeObject(c, kNodeFolder) {
    flags = dr::kFlagDirectory;
}

QuarnISONodeTree::~QuarnISONodeTree() = default;

Status QuarnISONodeTree::InitCreated(const std::string& folderName) {
    name = folderName;
    dataLength = kSector;
    flags |= dr::kFlagDirectory;
    Status s = control->ReserveBytes(kSector);
    if (s != kOk) return s;
    accounted_ = true;
    ToRecordingDate(NowUnix(), recordingDate);
    gmtOffset = 0;
    rawRecord.clear();
    extent = 0;
    sectorCount = 0;
    sizeText = "2048";
    control->SetModified(true);
    return kOk;
}

QuarnISONodeObject* QuarnISONodeTree::FindChild(const std::string& childName) const {
    if (!nameIndexBuilt_.load(std::memory_order_acquire)) BuildNameIndex();
    const NodeKeyTable::Slot* slot = byName_.Find(FoldedNameHash(childName));
    if (slot == nullptr) return nullptr;
    if (slot->first != nullptr && FoldedEquals(slot->first->name, childName)) return slot->first;
    // Another name with the same hash: ask every child in folder order.
    return FirstHolder(nullptr, false, [&](const QuarnISONodeObject* c) { return FoldedEquals(c->name, childName); });
}

void QuarnISONodeTree::BuildNameIndex() const {
    static std::mutex buildLock;  // two readers of one folder may both ask first
    std::lock_guard<std::mutex> g(buildLock);
    if (nameIndexBuilt_.load(std::memory_order_relaxed)) return;
    byName_.Clear();
    for (const auto& c : children) NameIndexAdd(c.get());
    nameIndexBuilt_.store(true, std::memory_order_release);
}

void QuarnISONodeTree::NameIndexAdd(QuarnISONodeObject* child) const {
    byName_.Add(FoldedNameHash(child->name), child);
    child->nameIndexed_ = true;
}

void QuarnISONodeTree::ClearIndexes() {
    byName_.Clear();
    nameIndexBuilt_.store(false, std::memory_order_release);
    shortPrefix_.Clear();
    shortExt_.Clear();
    familyHint_.clear();
    familyCache_.valid = false;
    ++hintGeneration_;
    for (const auto& c : children) c->nameIndexed_ = c->shortIndexed_ = false;
    shortNamesPending_.store(false, std::memory_order_release);  // the children are about to go
}

bool QuarnISONodeTree::HasChild(const std::string& childName) const { return FindChild(childName) != nullptr; }

size_t QuarnISONodeTree::IndexOf(const QuarnISONodeObject* child) const {
    if (child == nullptr || child->parent_ != this) return std::string::npos;
    auto it = std::lower_bound(children.begin(), children.end(), child->order_,
                               [](const std::unique_ptr<QuarnISONodeObject>& c, uint64_t order) { return c->order_ < order; });
    if (it != children.end() && it->get() == child) return static_cast<size_t>(it - children.begin());
    if (ChildrenInOrder()) return std::string::npos;
    // The vector was reordered (a save sorts it by name): look at every child.
    for (size_t i = 0; i < children.size(); ++i)
        if (children[i].get() == child) return i;
    return std::string::npos;
}

void QuarnISONodeTree::IndexChild(QuarnISONodeObject* child) {
    if (nameIndexBuilt_.load(std::memory_order_relaxed)) NameIndexAdd(child);
    IndexShortName(child);
}

void QuarnISONodeTree::UnindexChild(QuarnISONodeObject* child) {
    if (child->nameIndexed_) {
        child->nameIndexed_ = false;
        const uint64_t h = FoldedNameHash(child->name);
        if (NodeKeyTable::Slot* slot = byName_.Remove(h, child))
            slot->first = FirstHolder(child, false, [h](const QuarnISONodeObject* c) { return FoldedNameHash(c->name) == h; });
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
    return InsertChildImpl(std::move(child), false);
}

Status QuarnISONodeTree::InsertChildImpl(std::unique_ptr<QuarnISONodeObject> child, bool deferShortName) {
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
    if (deferShortName) {
        child->shortPending_ = true;
        shortNamesPending_.store(true, std::memory_order_release);
    } else {
        std::shared_ptr<uint16_t> mask;
        // Two statements: MakeShortName fills `mask`, which must not be moved before that.
        const std::string made = MakeShortName(this, child->name, mask);
        child->SetShortName(made, std::move(mask));
        child->shortPending_ = false;
    }
    child->parent_ = this;
    child->order_ = nextOrder_++;
    childrenDataSize += child->dataLength;
    QuarnISONodeObject* raw = child.get();
    const bool inOrder = ChildrenInOrder();
    children.push_back(std::move(child));
    NoteChildrenInOrder(inOrder);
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
    return MakeChild(info.isDirectory, [&](QuarnISONodeObject& child) { return child.LoadLocalInfo(path, info); },
                     newNode);
}

Status QuarnISONodeTree::LoadLocal(const std::string& path) { return QuarnISONodeObject::LoadLocal(path); }

Status QuarnISONodeTree::LoadLocalInfo(const std::string& path, const FileInfo& info) {
    Status s = QuarnISONodeObject::LoadLocalInfo(path, info);
    if (s != kOk) return s;
    if (t_localDepth >= kMaxLocalDepth) return kOk;
    // The outermost folder of an add owns the lister of every folder below it.
    struct ListerOwner {
        std::unique_ptr<FolderLister> lister;
        ~ListerOwner() {
            if (lister) t_lister = nullptr;
        }
    } owner;
    if (t_lister == nullptr) {
        owner.lister = std::make_unique<FolderLister>();
        t_lister = owner.lister.get();
    }
    ++t_localDepth;
    std::vector<DirEntry> entries;
    if (t_lister->List(path, entries)) {
        if (t_localDepth < kMaxLocalDepth) {
            std::vector<std::string> folders;
            for (const DirEntry& e : entries)
                if (e.info.isDirectory && !e.info.isSymlink) folders.push_back(JoinPath(path, e.name));
            t_lister->Request(std::move(folders));
        }
        for (const DirEntry& e : entries) {
            // A link is stored as a link, never followed (one to a folder could lead back up).
            if (e.info.isSymlink) {
                AddLocalLink(JoinPath(path, e.name));  // a failed entry is left out
                continue;
            }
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
    EnsureShortNames();
    GiveBackShortName(std::string(child->ShortText()), child->Mask());
    uint32_t iso = 0, joliet = 0;
    child->RecordSizes(iso, joliet);
    isoDirectorySize = SubtractRecord(isoDirectorySize, iso);
    jolietDirectorySize = SubtractRecord(jolietDirectorySize, joliet);
    UpdateDirectorySize();
    childrenDataSize -= std::min<uint64_t>(childrenDataSize, child->dataLength);
    UnindexChild(child);
    std::unique_ptr<QuarnISONodeObject> owned = std::move(children[index]);
    const bool inOrder = ChildrenInOrder();
    children.erase(children.begin() + static_cast<std::ptrdiff_t>(index));
    NoteChildrenInOrder(inOrder);
    owned->parent_ = nullptr;
    // Released and destroyed here, on the caller's thread: nothing of the tree outlives the call.
    owned->ReleaseData();
    owned.reset();
    SetChanged(true);
    return kOk;
}

Status QuarnISONodeTree::RemoveChildren(const std::vector<QuarnISONodeObject*>& list) {
    Status result = kOk;
    EnsureShortNames();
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
        GiveBackShortName(std::string(child->ShortText()), child->Mask());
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
    const bool inOrder = ChildrenInOrder();
    children.erase(std::remove(children.begin(), children.end(), nullptr), children.end());
    NoteChildrenInOrder(inOrder);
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
    ClearIndexes();
    children.clear();
    NoteChildrenInOrder(true);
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
    rawRecord = source.rawRecord;
    control->SetModified(true);
    sourceFlags = kSourceLocal | (source.sourceFlags & kSourceTreeBits);  // the copy lives in the same trees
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
    return MakeChild(
        source.IsFolder(),
        [&](QuarnISONodeObject& child) {
            child.name = source.name;
            return child.CopyFrom(source);
        },
        newNode);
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
    return node->ShortName();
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
