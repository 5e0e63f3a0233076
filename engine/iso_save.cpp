// The save pipeline: SaveImageAs (a new plain ISO file, written beside the target and renamed
// over it on success) and SaveImage (in place), and the output control they share with the
// tree walk.
#include "engine/iso_save.h"

#include "engine/container.h"
#include "engine/eltorito.h"
#include "engine/iso_file.h"
#include "engine/iso_keep.h"
#include "engine/iso_node.h"
#include "engine/system_area.h"
#include "platform/file_replace.h"
#include "platform/fs.h"
#include "platform/kernel_copy.h"
#include "platform/local_file.h"
#include "platform/text.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace quarn {

namespace {

constexpr uint32_t kSector = 2048;
constexpr uint64_t kGatherBytes = 1u << 20;  // small contiguous writes are sent together
constexpr uint64_t kWriteBackBytes = 16u << 20;
constexpr size_t kPrefetchMinFiles = 64;
constexpr uint64_t kDirectChunkBytes = 64u << 20;  // one in-kernel copy call

}  // namespace

SerialSettings& ProcessSerialSettings() {
    static SerialSettings settings;
    return settings;
}

// ---- output control -----------------------------------------------------------------------

QuarnOuputControl::QuarnOuputControl(QuarnISOControl* c, QuarnISOMemMgr* a, QuarnFile* o, ProgressCallback cb,
                                     void* data, bool isNew)
    : control(c), allocator(a), output(o), callback(cb), callbackData(data), newFile(isNew ? 1 : 0) {
    directoryStack.reserve(64);
}

QuarnOuputControl::~QuarnOuputControl() = default;

void QuarnOuputControl::Written(uint64_t bytes) {
    if (directOutput < 0 || !earlyWriteBack) return;
    unsyncedBytes_ += bytes;
    if (unsyncedBytes_ < kWriteBackBytes) return;
    unsyncedBytes_ = 0;
    ::sync_file_range(directOutput, 0, 0, SYNC_FILE_RANGE_WRITE);
}

Status QuarnOuputControl::WriteDirect(const void* buffer, uint64_t offset, uint64_t length) {
    QuarnFile* f = output != nullptr ? output : control->container.get();
    if (f == nullptr) return kFailed;
    if (!f->Seek(int64_t(offset), kSeekSet)) return kFailed;
    if (f->Write(buffer, int64_t(length)) != int64_t(length)) return kFailed;
    Written(length);
    return kOk;
}

Status QuarnOuputControl::Flush() {
    if (pendingLength_ == 0) return kOk;
    const uint64_t length = pendingLength_;
    pendingLength_ = 0;
    return WriteDirect(pending_.get(), pendingOffset_, length);
}

Status QuarnOuputControl::WriteAt(const void* buffer, uint64_t offset, uint64_t length) {
    if (length == 0) return kOk;
    if (output == nullptr && control->container == nullptr) return kFailed;
    const uint64_t pendingEnd = pendingOffset_ + pendingLength_;
    if (pendingLength_ != 0 && offset >= pendingOffset_ && offset + length <= pendingEnd) {
        std::memcpy(pending_.get() + (offset - pendingOffset_), buffer, length);  // a patch of gathered bytes
        return kOk;
    }
    if (pendingLength_ != 0 && offset == pendingEnd && pendingLength_ + length <= kGatherBytes) {
        std::memcpy(pending_.get() + pendingLength_, buffer, length);
        pendingLength_ += length;
        return kOk;
    }
    if (const Status s = Flush(); s != kOk) return s;
    if (length >= kGatherBytes) return WriteDirect(buffer, offset, length);
    if (!pending_) pending_ = std::make_unique<uint8_t[]>(kGatherBytes);
    std::memcpy(pending_.get(), buffer, length);
    pendingOffset_ = offset;
    pendingLength_ = length;
    return kOk;
}

Status QuarnOuputControl::WriteDirectory(const void* buffer, uint64_t offset, uint64_t length) {
    if (!InPlace()) return WriteAt(buffer, offset, length);
    heldDirectories_.emplace_back(offset, std::string(static_cast<const char*>(buffer), length));
    return kOk;
}

Status QuarnOuputControl::WriteHeldDirectories() {
    for (const auto& [offset, bytes] : heldDirectories_)
        if (const Status s = WriteAt(bytes.data(), offset, bytes.size()); s != kOk) return s;
    heldDirectories_.clear();
    return kOk;
}

Status QuarnOuputControl::ReadSource(uint32_t first, uint32_t count, void* memory) {
    if (output == nullptr) {
        if (const Status s = Flush(); s != kOk) return s;
    }
    return control->ReadSectorsInto(first, count, memory);
}

// Sends progress for `sectors` in steps of at most 64 sectors.
void QuarnOuputControl::AddProgressSteps(uint64_t sectors) {
    while (sectors > 0) {
        const uint32_t step = uint32_t(std::min<uint64_t>(sectors, kProgressSectors));
        AddProgress(step);
        sectors -= step;
    }
}

bool QuarnOuputControl::KernelTarget(uint64_t position, int& fd, uint64_t& fileOffset) const {
    // A new plain file (save-as) through its second descriptor; in place, the image's own file
    // where its sectors lie there as they are (a plain ISO, one behind a header; not BIN).
    const QuarnFile* file = output != nullptr ? output : control->container.get();
    const int target = output != nullptr ? directOutput : (file != nullptr ? file->Descriptor() : -1);
    if (target < 0 || file == nullptr) return false;
    const int64_t offset = file->FileOffsetOf(int64_t(position));
    if (offset < 0) return false;
    fd = target;
    fileOffset = uint64_t(offset);
    return true;
}

Status QuarnOuputControl::CopyLocal(LocalFile& file, uint64_t size, uint32_t first) {
    bool holes = false;
    if (const Status s = CopyLocalHoles(file, size, first, holes); holes || s != kOk) return s;
    uint64_t done = 0;
    int target = -1;
    uint64_t targetOffset = 0;
    if (size >= kDirectCopyMin && KernelTarget(uint64_t(first) * kSector, target, targetOffset)) {
        // In the kernel: no copy through this process (and shared blocks where the file
        // system can share them: the extent starts 4 KiB-aligned, see AllocateFileData).
        uint64_t reported = 0, last = 0;
        done = KernelCopy(file.Descriptor(), 0, target, targetOffset, size, kDirectChunkBytes, [&](uint64_t total) {
            Written(total - last);
            last = total;
            const uint64_t whole = total == size ? (total + kSector - 1) / kSector : total / kSector;
            AddProgressSteps(whole - reported);
            reported = whole;
        });
        if (done == size) {
            // The tail of the last sector is zero: a hole in a new file, written where the
            // output held something before (in place, or a device).
            if (const uint64_t tail = size % kSector; tail != 0) {
                static const uint8_t zeros[kSector] = {};
                if (WriteAt(zeros, uint64_t(first) * kSector + size, kSector - tail) != kOk) return kFailed;
            }
            return kOk;
        }
        // Sectors already reported stay reported; the rest goes the ordinary way, from the
        // start of the sector the kernel stopped in.
        done = done / kSector * kSector;
        if (!file.Seek(int64_t(done), kSeekSet)) return kReadFailed;
    }
    if (!copyBuffer_) copyBuffer_ = std::make_unique<uint8_t[]>(kCopyChunkBytes);
    while (done < size) {
        const uint64_t want = std::min<uint64_t>(kCopyChunkBytes, size - done);
        int64_t got = 0;
        while (uint64_t(got) < want) {
            const int64_t n = file.Read(copyBuffer_.get() + got, int64_t(want) - got);
            if (n <= 0) break;
            got += n;
        }
        if (uint64_t(got) != want) return kReadFailed;
        // The last sector is written whole, its tail zero.
        uint64_t out = want;
        if (done + want == size && (out % kSector) != 0) {
            const uint64_t padded = (out + kSector - 1) / kSector * kSector;
            std::memset(copyBuffer_.get() + out, 0, padded - out);
            out = padded;
        }
        if (WriteAt(copyBuffer_.get(), uint64_t(first) * kSector + done, out) != kOk) return kFailed;
        // Progress per 64 sectors, as the data goes out.
        AddProgressSteps((out + kSector - 1) / kSector);
        done += want;
    }
    return kOk;
}

Status QuarnOuputControl::WriteFileData(std::vector<uint8_t>& data, uint32_t first) {
    const size_t size = data.size();
    data.resize((size + kSector - 1) / kSector * kSector, 0);
    if (WriteAt(data.data(), uint64_t(first) * kSector, data.size()) != kOk) return kFailed;
    AddProgressSteps(data.size() / kSector);
    return kOk;
}

Status QuarnOuputControl::CopySource(uint32_t from, uint32_t count, uint32_t to) {
    uint32_t done = 0;
    // Into a new plain file from a source whose sectors lie in its file as they are (a plain
    // ISO, one behind a header): the kernel copies them, and a file system that can share
    // blocks between files may do so. What it does not copy goes the ordinary way below.
    QuarnFile* source = control->container.get();
    const int64_t sourceOffset = output != nullptr && source != nullptr ? source->FileOffsetOf(int64_t(from) * kSector) : -1;
    int target = -1;
    uint64_t targetOffset = 0;
    if (sourceOffset >= 0 && KernelTarget(uint64_t(to) * kSector, target, targetOffset)) {
        uint64_t reported = 0, last = 0;
        const uint64_t copied = KernelCopy(source->Descriptor(), uint64_t(sourceOffset), target, targetOffset,
                                           uint64_t(count) * kSector, kDirectChunkBytes, [&](uint64_t total) {
                                               Written(total - last);
                                               last = total;
                                               AddProgressSteps(total / kSector - reported);
                                               reported = total / kSector;
                                           });
        done = uint32_t(copied / kSector);  // a sector copied in part is copied again whole
    }
    if (done == count) return kOk;
    if (!copyBuffer_) copyBuffer_ = std::make_unique<uint8_t[]>(kCopyChunkBytes);
    const uint32_t chunk = kCopyChunkBytes / kSector;
    while (done < count) {
        const uint32_t n = std::min(chunk, count - done);
        if (const Status s = ReadSource(from + done, n, copyBuffer_.get()); s != kOk) return kReadFailed;
        if (WriteAt(copyBuffer_.get(), uint64_t(to + done) * kSector, uint64_t(n) * kSector) != kOk) return kFailed;
        AddProgressSteps(n);
        done += n;
    }
    return kOk;
}

void QuarnOuputControl::AddProgress(uint32_t sectors) {
    const uint64_t next = uint64_t(progress) + sectors;
    progress = uint32_t(std::min<uint64_t>(next, control->nextFreeSector));
    if (callback != nullptr) callback(this, callbackData, kSaveProgress, progress, control->nextFreeSector);
}

void QuarnOuputControl::ReportItem(QuarnISONodeObject* node) {
    if (callback != nullptr) callback(this, callbackData, kSaveItem, reinterpret_cast<uintptr_t>(node), 0);
}

void QuarnOuputControl::ReportError(QuarnISONodeObject* node, Status status) {
    if (callback != nullptr) callback(this, callbackData, kSaveError, status, reinterpret_cast<uintptr_t>(node));
}

void QuarnOuputControl::ReportDescriptorsWritten() {
    if (callback != nullptr) callback(this, callbackData, kSaveDescriptorsWritten, reinterpret_cast<uintptr_t>(this), 0);
}

void QuarnOuputControl::ReportFinishing() {
    if (callback != nullptr) callback(this, callbackData, kSaveFinishing, 0, 0);
}

bool QuarnOuputControl::FindSameFile(const std::string& localPath, uint32_t& firstSector) const {
    const auto it = sameFileTable_.find(FoldCase(localPath));
    if (it == sameFileTable_.end()) return false;
    firstSector = it->second;
    return true;
}

void QuarnOuputControl::AddSameFile(const std::string& localPath, uint32_t firstSector) {
    sameFileTable_.emplace(FoldCase(localPath), firstSector);
}

PathTableRecord* QuarnOuputControl::AppendPathTableRecord(PathTableLevels& levels, uint32_t depth, uint32_t& index) {
    if (levels.size() <= depth) levels.resize(size_t(depth) + 1);
    PathTableRecord& record = pathTableRecords_.emplace_back();
    index = uint32_t(levels[depth].size());
    levels[depth].push_back(&record);
    return &record;
}

void QuarnOuputControl::StartFileData() {
    if (!newFile || allocator == nullptr) return;
    counting_ = true;
    dataStart_ = dataNext_ = allocator->UsedEnd();
}

Status QuarnOuputControl::AllocateFileData(uint64_t bytes, MemBlock** block, uint32_t* first) {
    // A big file starts on an even sector (a 4 KiB-aligned byte position), so that a file
    // system that shares blocks between files can share its data with the file it came from.
    const bool aligned = bytes >= kAlignedFileMin;
    if (!counting_) {
        QuarnISOMemMgr& mgr = Allocator();
        if (!aligned) return mgr.AllocateBytes(bytes, block, first);
        // One sector more than needed, then only the part that starts on an even sector.
        uint32_t at = 0;
        if (const Status s = mgr.AllocateBytes(bytes + kSector, block, &at); s != kOk) return s;
        if (mgr.Release(*block) != kOk) return kNoSpace;
        *block = nullptr;
        if (const Status s = mgr.ReserveRangeBytes(at + (at & 1), bytes, block); s != kOk) return s;
        *first = at + (at & 1);
        return kOk;
    }
    const uint64_t sectors = (bytes + kSector - 1) / kSector;
    if (aligned) dataNext_ += dataNext_ & 1;
    if (sectors == 0 || uint64_t(dataNext_) + sectors > allocator->Capacity()) return kNoSpace;
    *block = nullptr;
    *first = dataNext_;
    dataNext_ += uint32_t(sectors);
    return kOk;
}

Status QuarnOuputControl::FinishFileData() {
    if (!counting_) return kOk;
    counting_ = false;
    if (dataNext_ == dataStart_) return kOk;
    MemBlock* block = nullptr;
    if (allocator->ReserveRange(dataStart_, dataNext_ - dataStart_, true, &block) != kOk) return kNoSpace;
    return block->length == dataNext_ - dataStart_ ? kOk : kNoSpace;
}

Status QuarnOuputControl::AllocateContinuationSector(uint32_t& sector) {
    if (placing != nullptr && placing->nextContinuationSector < placing->continuationEnd) {
        sector = placing->nextContinuationSector++;
        return kOk;
    }
    MemBlock* block = nullptr;
    return AllocateFileData(kSector, &block, &sector);
}

Status QuarnOuputControl::WriteContinuationSector(uint32_t sector, const uint8_t* data) {
    return WriteDirectory(data, uint64_t(sector) * kSector, kSector);
}

// ---- the layout shared by both saves ----------------------------------------------------------

namespace {

struct Descriptors {
    uint8_t primary[kSector] = {};
    uint8_t joliet[kSector] = {};
    uint8_t boot[kSector] = {};
    bool hasBoot = false;
    uint32_t totalSectors = 0;
};

// Writes one path table: allocated from the save's allocator, written, progress sent.
Status WritePathTable(QuarnOuputControl& out, const PathTableLevels& levels, uint32_t& sector, uint32_t& length) {
    std::string table;
    if (const Status s = BuildPathTable(levels, table, length); s != kOk) return s;
    MemBlock* block = nullptr;
    if (const Status s = out.Allocator().AllocateBytes(table.size(), &block, &sector); s != kOk) return s;
    if (out.WriteAt(table.data(), uint64_t(sector) * kSector, table.size()) != kOk) return kFailed;
    out.AddProgress(uint32_t(table.size() / kSector));
    return kOk;
}

// The tree walk, the path tables, the boot structures and the descriptors (built, not written).
Status LayOut(QuarnOuputControl& out, Descriptors& d) {
    QuarnISOControl& c = *out.control;
    // A chosen boot file that vanished stops the save before anything is written.
    if (const Status s = CheckBootFile(c); s != kOk) return s;
    uint8_t isoRoot[vd::kRootRecordSize] = {};
    uint8_t jolRoot[vd::kRootRecordSize] = {};
    if (const Status s = PlanDirectories(out); s != kOk) {
        ReleaseDirectoryPlans(out);
        return s;
    }
    // Many small local files: read them on a second thread while the walk writes.
    {
        std::vector<const QuarnISONodeObject*> files = LocalFilesInWalkOrder(*c.root, kDirectCopyMin - 1);
        if (files.size() >= kPrefetchMinFiles) out.prefetcher = std::make_unique<LocalFilePrefetcher>(std::move(files));
    }
    out.StartFileData();
    Status walked = c.root->WriteNode(out, isoRoot, out.jolietPresent ? jolRoot : nullptr);
    out.prefetcher.reset();
    if (walked == kOk) walked = out.FinishFileData();
    if (walked != kOk) {
        ReleaseDirectoryPlans(out);
        return walked;
    }
    out.placing = nullptr;
    if (const Status s = FlushContinuation(out.continuation, out); s != kOk) return s;

    out.ReportItem(nullptr);
    uint32_t isoTable = 0, isoTableLength = 0, jolTable = 0, jolTableLength = 0;
    if (const Status s = WritePathTable(out, out.isoPathTableLevels, isoTable, isoTableLength); s != kOk) return s;
    if (out.jolietPresent) {
        if (const Status s = WritePathTable(out, out.jolietPathTableLevels, jolTable, jolTableLength); s != kOk)
            return s;
    }
    if (c.HasBootImage()) {
        if (const Status s = WriteBootStructures(c, out, d.boot); s != kOk) return s;
        d.hasBoot = true;
    }
    // Saving in place, the directories go out last, after the boot images and catalog: a save
    // that fails on those (a full disk while a floppy image is copied) leaves the old folders.
    if (const Status s = out.WriteHeldDirectories(); s != kOk) return s;

    d.totalSectors = out.Allocator().UsedEnd();
    // In place, what lay after the volume's end stays outside it unless new data went beyond.
    if (out.InPlace()) d.totalSectors = InPlaceVolumeEnd(c, d.totalSectors);
    // A new bootable file ends with zeros that its boot loader may read ahead into (the boot
    // image is the last thing written).
    else if (d.hasBoot) d.totalSectors += eltorito::kBootReadAheadPadding;
    BuildPrimaryDescriptor(c, d.primary);
    CompleteDescriptor(d.primary, DescriptorLayout{d.totalSectors, isoTableLength, isoTable, 0, isoRoot});
    if (out.jolietPresent) {
        BuildJolietDescriptor(c, d.joliet);
        CompleteDescriptor(d.joliet, DescriptorLayout{d.totalSectors, jolTableLength, jolTable, 0, jolRoot});
    }
    return kOk;
}

// Primary at 16, the boot record, the Joliet descriptor, the terminator.
Status WriteDescriptors(QuarnOuputControl& out, const Descriptors& d) {
    uint8_t terminator[kSector];
    BuildTerminator(terminator);
    uint64_t sector = 16;
    auto put = [&](const uint8_t* data) { return out.WriteAt(data, sector++ * kSector, kSector); };
    if (put(d.primary) != kOk) return kFailed;
    if (d.hasBoot && put(d.boot) != kOk) return kFailed;
    if (out.jolietPresent && put(d.joliet) != kOk) return kFailed;
    if (put(terminator) != kOk) return kFailed;
    return out.Flush();
}

bool EndsWithNoCase(const std::string& text, const char* suffix) {
    const size_t n = std::strlen(suffix);
    return text.size() >= n && EqualsNoCase(std::string_view(text).substr(text.size() - n), suffix);
}

// Opens `replace` (a temporary file beside the target, platform/file_replace.h) for an image
// this save writes. A new image gets the usual permissions of a newly created file (0666 less
// the umask); a replaced one keeps the old file's.
bool OpenReplacement(FileReplace& replace) {
    if (!replace.Open()) return false;
    if (!replace.replacing()) {
        const mode_t mask = ::umask(0);
        ::umask(mask);
        ::fchmod(replace.file().Descriptor(), 0666 & ~mask);
    }
    return true;
}

// Sets the image's length (when not negative) and makes it the target.
bool CommitReplacement(FileReplace& replace, int64_t length) {
    const bool inPlace = replace.temporaryPath() == replace.destination();  // a device target
    if (length >= 0 && !inPlace && !replace.file().Truncate(length)) return false;
    return replace.Commit();
}

// Copies the file `from` to `to` through a temporary file beside `to`.
Status CopyWholeFile(const std::string& from, const std::string& to) {
    LocalFile in;
    if (!in.Open(from, "rb")) return kCannotWrite;
    FileReplace replace(to);
    if (!OpenReplacement(replace)) return kCannotWrite;
    LocalFile& out = replace.file();
    std::vector<uint8_t> buffer(kCopyChunkBytes);
    int64_t offset = 0;
    for (;;) {
        const int64_t n = in.ReadAt(buffer.data(), int64_t(buffer.size()), offset);
        if (n < 0) return kCannotWrite;
        if (n == 0) break;
        if (out.WriteAt(buffer.data(), n, offset) != n) return kCannotWrite;
        offset += n;
    }
    if (offset != in.Size()) return kCannotWrite;
    return CommitReplacement(replace, -1) ? kOk : kCannotWrite;
}

}  // namespace

// ---- SaveImageAs --------------------------------------------------------------------------------

Status QuarnISOControl::SaveImageAs(const std::string& path, ProgressCallback callback, void* data) {
    systemAreaUnaccounted.clear();
    if (!IsOpen() || path.empty()) return kNoImage;
    if (CheckFreeSpace(path, uint64_t(nextFreeSector) * kSector) != kOk) return kNoDiskSpace;

    // An unchanged plain ISO image is copied as it is.
    if (container != nullptr && !imagePath.empty() && modified == 0 && EndsWithNoCase(imagePath, ".iso")) {
        const Status s = CopyWholeFile(imagePath, path);
        if (s != kOk) return s;
        QuarnOuputControl out(this, nullptr, nullptr, callback, data, true);
        out.AddProgress(nextFreeSector);
        return kOk;
    }

    jolietPresent = int32_t(jolietVolume);
    // The source's system area (a hybrid MBR/GPT) is carried over once the volume is written
    // (engine/system_area.h).
    SystemAreaCarry carry;
    if (const Status s = carry.Read(*this); s != kOk) return s;
    // The new plain image: logical positions are file positions; without a source system
    // area it stays a hole of zeros. The temporary file is opened as it is (truncating it would make some
    // file systems flush it on close).
    FileReplace replace(path);
    QuarnFile file;
    if (!OpenReplacement(replace) || !file.Open(replace.temporaryPath(), "rb+")) return kNoImage;

    QuarnISOMemMgr layout(QuarnISOMemMgr::kDefaultCapacity);
    layout.ResetMap();
    MemBlock* block = nullptr;
    if (layout.ReserveRange(0, 16, true, &block) != kOk || layout.ReserveRange(16, 4, true, &block) != kOk)
        return kNoSpace;
    QuarnOuputControl out(this, &layout, &file, callback, data, true);
    out.directOutput = replace.file().Descriptor();
    out.earlyWriteBack = replace.replacing();
    out.jolietPresent = jolietPresent == 1;
    out.rockRidge = rockRidgeVolume != 0;
    out.AddProgress(16);

    Descriptors d;
    if (const Status s = LayOut(out, d); s != kOk) {
        out.Flush();
        return s;
    }
    if (const Status s = WriteDescriptors(out, d); s != kOk) return s;
    uint64_t fileBytes = uint64_t(d.totalSectors) * kSector;
    if (const Status s = carry.Write(*this, file, d.totalSectors, fileBytes, systemAreaUnaccounted); s != kOk) return s;
    if (out.progress < nextFreeSector) out.AddProgress(nextFreeSector - out.progress);
    out.ReportDescriptorsWritten();
    out.ReportFinishing();
    if (!file.Close()) return kFailed;
    if (!CommitReplacement(replace, int64_t(fileBytes))) return kFailed;
    return kOk;
}

// ---- SaveImage (in place) ---------------------------------------------------------------------

Status QuarnISOControl::SaveImage(ProgressCallback callback, void* data) {
    if (IsNewImage()) return kFailed;
    if (modified == 0) return kOk;
    if (!IsOpen() || imagePath.empty()) return kNoImage;

    FileInfo info;
    const int64_t currentLength = GetFileInfo(imagePath, info) ? int64_t(info.size) : 0;
    const int64_t needed = int64_t(nextFreeSector) * kSector - currentLength;
    if (needed > 0 && CheckFreeSpace(imagePath, uint64_t(needed) + 32768) != kOk) return kNoDiskSpace;

    jolietPresent = int32_t(jolietVolume);
    container->Close();
    if (!container->Open(imagePath, "rb+")) {
        container->Open(imagePath, "rb");
        return kCannotWrite;
    }
    // Whatever happens from here, the image ends up open for reading only.
    auto reopen = [this](Status s) {
        container->Close();
        if (!container->Open(imagePath, "rb") && s == kOk) s = kReadFailed;
        return s;
    };

    // Descriptor sectors: primary, terminator, Joliet and boot record when written.
    const uint32_t wanted = 2 + (jolietPresent == 1 ? 1 : 0) + (HasBootImage() ? 1 : 0);
    const uint32_t available = terminatorSector >= 16 ? terminatorSector - 15 : 0;
    if (wanted > available) {
        const uint32_t missing = wanted - available;
        MemBlock* block = nullptr;
        if (allocator.ReserveRange(terminatorSector + 1, missing, true, &block) != kOk) return reopen(kNoSpace);
        if (block->length != missing) {
            allocator.Release(block);
            return reopen(kNoSpace);
        }
    }

    QuarnOuputControl out(this, nullptr, nullptr, callback, data, false);
    out.jolietPresent = jolietPresent == 1;
    out.rockRidge = rockRidgeVolume != 0;
    Descriptors d;
    if (const Status s = LayOut(out, d); s != kOk) {
        out.Flush();
        return reopen(s);
    }
    const SerialSettings& serial = ProcessSerialSettings();
    if (serial.correctPrimary) {
        if (!serial.keepOriginalPrimary) CorrectVolumeSerial(d.primary, kSector, serial.primaryValue);
        else if (primarySerial != 0) CorrectVolumeSerial(d.primary, kSector, primarySerial);
    }
    if (out.jolietPresent && serial.correctJoliet) {
        if (!serial.keepOriginalJoliet) CorrectVolumeSerial(d.joliet, kSector, serial.jolietValue);
        else if (jolietSerial != 0) CorrectVolumeSerial(d.joliet, kSector, jolietSerial);
    }
    if (const Status s = WriteDescriptors(out, d); s != kOk) return reopen(s);

    // Whole sectors only.
    if (const int64_t size = container->LogicalSize(); size >= 0) {
        if (size > 0 && size % kSector != 0) {
            container->Seek(size, kSeekSet);
            std::vector<uint8_t> zeros(size_t(kSector - size % kSector), 0);
            if (container->Write(zeros.data(), int64_t(zeros.size())) != int64_t(zeros.size())) return reopen(kFailed);
        }
    }
    container->Seek(0, kSeekSet);
    // Kept data was counted as it was passed; whatever of the estimate is left is done now.
    if (out.progress < nextFreeSector) out.AddProgress(nextFreeSector - out.progress);
    out.ReportDescriptorsWritten();
    out.ReportFinishing();

    // A plain ISO file reaches at least the end of the volume. It is never made shorter: what
    // followed the volume (appended partitions, a backup GPT, padding) stays, and space freed
    // at the end of the volume stays inside it.
    int64_t end = -1;
    if (auto* iso = dynamic_cast<QuarnISOFile*>(container.get()); iso != nullptr)
        end = int64_t(iso->HeaderOffset()) - kSystemAreaBytes + int64_t(d.totalSectors) * kSector;
    const bool closed = container->Close();
    Status status = closed ? kOk : kFailed;
    if (closed && end > 0) {
        LocalFile f;
        if (!f.Open(imagePath, "rb+") || (f.Size() < end && !f.Truncate(end)) || !f.Sync()) status = kFailed;
    }
    if (!container->Open(imagePath, "rb") && status == kOk) status = kReadFailed;
    return status;
}

}  // namespace quarn
