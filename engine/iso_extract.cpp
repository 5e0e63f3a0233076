// Extraction: copies a node of the image tree (a file, or a folder with everything below it)
// into a local folder.
//
// Safety: a name that would leave the target folder or cannot name a file ("", ".", "..", or
// holding "/" or NUL) is written under SafeExtractName and reported to the ExtractRenameLog of the
// thread. Files are opened without following links: an existing link at a target path is
// replaced (overwrite on) or left alone (overwrite off), never written through; an existing link
// where a folder is needed is a failure (status 1), never entered.
//
// POSIX files: with Rock Ridge entries (or the local mode of an added file) a file or folder gets
// its permission bits rwx back (never setuid, setgid or sticky; the umask applies). Symbolic
// links are made as links once everything else of the extraction is written, so that no later
// entry is ever written through one (a link "a -> /etc" followed by an entry "a/passwd" cannot
// reach /etc); folders get their times and modes after the links. Named pipes, devices and
// sockets are left out and reported to the ExtractRenameLog.
//
// Speed: small files of one folder usually lie one after the other in the image, so their data
// is read through a window of 64 sectors that serves many files with one read; larger files go
// in chunks of 64 sectors. Output files get their times through the open descriptor.
#include "engine/container.h"
#include "engine/extract_pool.h"
#include "engine/iso_control.h"
#include "engine/iso_node.h"
#include "engine/iso_records.h"
#include "engine/rock_ridge_posix.h"
#include "engine/zisofs.h"
#include "platform/fs.h"
#include "platform/kernel_copy.h"
#include "platform/time_util.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace quarn {

namespace {

constexpr uint32_t kSector = 2048;
constexpr uint32_t kChunkSectors = 64;  // 128 KiB
// Files from this size on are copied inside the kernel where both ends are plain files (the
// image's sectors lying in its file as they are), in calls of kKernelChunk bytes; progress is
// still reported per 128 KiB.
constexpr uint64_t kKernelCopyMin = 64u << 10;
constexpr uint64_t kKernelChunk = 16u << 20;

thread_local ExtractRenameLog* t_renameLog = nullptr;

// Buffers shared by the nested Extract calls of one extraction on this thread.
struct ExtractContext {
    QuarnISOControl* control = nullptr;
    uint64_t imageSectors = 0;
    std::vector<uint8_t> window;   // sectors [windowFirst, windowFirst + windowCount)
    uint32_t windowFirst = 0;
    uint32_t windowCount = 0;
    std::vector<uint8_t> chunk;
    unsigned umask = 022;
    // Made when everything else is written: links, then the times and modes of folders
    // (children first).
    struct PendingLink {
        std::string path;
        std::string target;
        int64_t when = 0;
        bool overwrite = true;
    };
    struct PendingFolder {
        std::string path;
        int64_t when = 0;
        uint32_t mode = 0;  // the permission bits to give it (the umask already applied)
    };
    std::vector<PendingLink> links;
    std::vector<PendingFolder> folders;
    // Small files of a folder's extraction are created and filled by this pool (made at the
    // first one); the walk waits for a path before it writes there itself.
    bool pooling = false;
    std::unique_ptr<ExtractPool> pool;
    void WaitFor(const std::string& path) const {
        if (pool) pool->WaitFor(path);
    }

    // Sectors [first, first + count) of the image, count <= 64, served from the window.
    Status Small(uint32_t first, uint32_t count, const uint8_t** data) {
        if (windowCount != 0 && first >= windowFirst && uint64_t{first} + count <= uint64_t{windowFirst} + windowCount) {
            *data = window.data() + size_t{first - windowFirst} * kSector;
            return kOk;
        }
        uint64_t want = std::max<uint64_t>(count, kChunkSectors);
        if (imageSectors > first) want = std::min<uint64_t>(want, imageSectors - first);
        want = std::max<uint64_t>(want, count);
        window.resize(static_cast<size_t>(want) * kSector);
        windowCount = 0;
        Status s = control->ReadSectorsInto(first, static_cast<uint32_t>(want), window.data());
        if (s != kOk && want != count) {
            want = count;
            s = control->ReadSectorsInto(first, count, window.data());
        }
        if (s != kOk) return s;
        windowFirst = first;
        windowCount = static_cast<uint32_t>(want);
        *data = window.data();
        return kOk;
    }
};

thread_local ExtractContext* t_extract = nullptr;

class ExtractScope {
public:
    explicit ExtractScope(QuarnISOControl* control) {
        if (t_extract == nullptr || t_extract->control != control) {
            previous_ = t_extract;
            own_.control = control;
            if (control->container) {
                const int64_t size = control->container->LogicalSize();
                own_.imageSectors = size > 0 ? static_cast<uint64_t>(size) / kSector : 0;
            }
            own_.umask = ProcessUmask();
            t_extract = &own_;
            installed_ = true;
        }
    }
    ~ExtractScope() {
        if (installed_) t_extract = previous_;
    }
    ExtractContext& operator*() const { return *t_extract; }
    // The outermost Extract call ends: makes the links and finishes the folders. Returns
    // `status`, or the first failure of that work.
    Status Finish(Status status);

private:
    ExtractContext own_;
    ExtractContext* previous_ = nullptr;
    bool installed_ = false;
};

std::string LocalPathFor(const QuarnISONodeObject& node, const std::string& target) {
    std::string safe = SafeExtractName(node.name);
    std::string path = JoinPath(target, safe);
    if (safe != node.name && t_renameLog != nullptr) t_renameLog->Add({NodePath(&node, false), path});
    return path;
}

bool WriteAll(int fd, const uint8_t* data, size_t length) {
    while (length > 0) {
        ssize_t n = ::write(fd, data, length);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        data += n;
        length -= static_cast<size_t>(n);
    }
    return true;
}

void SetTimes(int fd, int64_t seconds) {
    struct timespec times[2];
    times[0].tv_sec = static_cast<time_t>(seconds);
    times[0].tv_nsec = 0;
    times[1] = times[0];
    ::futimens(fd, times);
}

enum class OpenResult { kOpened, kSkip, kFail };

// Opens the output file at `path` without following a link there. A new file is made with
// `mode` (less the umask); `current` receives the permission bits the file has.
OpenResult OpenTarget(const std::string& path, bool overwrite, int& fd, mode_t mode, mode_t& current) {
    const int base = O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC;
    for (int attempt = 0; attempt < 2; ++attempt) {
        do {
            fd = ::open(path.c_str(), base | (overwrite ? O_TRUNC : O_EXCL), mode);
        } while (fd < 0 && errno == EINTR);
        if (fd >= 0) {
            struct stat st {};
            if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {  // a device, a pipe: not ours to write
                ::close(fd);
                fd = -1;
                return OpenResult::kFail;
            }
            current = st.st_mode & 07777;
            return OpenResult::kOpened;
        }
        const int err = errno;
        struct stat st {};
        const bool exists = ::lstat(path.c_str(), &st) == 0;
        if (exists && S_ISDIR(st.st_mode)) return OpenResult::kFail;
        if (!overwrite && exists) return OpenResult::kSkip;
        if (overwrite && exists && S_ISLNK(st.st_mode) && err == ELOOP) {
            if (::unlink(path.c_str()) != 0) return OpenResult::kFail;
            continue;  // replace the link by a file
        }
        if (overwrite && exists && S_ISREG(st.st_mode) && err == EACCES) {
            if (::unlink(path.c_str()) != 0) return OpenResult::kFail;
            continue;  // a read-only file (an earlier extraction of a read-only one) is replaced
        }
        return OpenResult::kFail;
    }
    return OpenResult::kFail;
}

// A small file from the image, created and filled on a worker of the extraction's pool.
Status WritePooledFile(const ExtractPool::Job& job) {
    int fd = -1;
    const mode_t mode = static_cast<mode_t>(job.mode);
    mode_t current = mode;
    const OpenResult r = OpenTarget(job.path, job.overwrite, fd, mode, current);
    if (r == OpenResult::kSkip) return kOk;
    if (r == OpenResult::kFail) return kFailed;
    const bool ok = WriteAll(fd, job.data.data(), job.data.size());
    if (ok && current != mode) ::fchmod(fd, mode);
    if (ok) SetTimes(fd, job.when);
    ::close(fd);
    return ok ? kOk : kFailed;
}

// Sets the time and the permission bits of a folder of this extraction, through a descriptor
// that never follows a link.
void FinishFolder(const ExtractContext::PendingFolder& f) {
    const int fd = ::open(f.path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return;
    ::fchmod(fd, static_cast<mode_t>(f.mode));
    SetTimes(fd, f.when);
    ::close(fd);
}

// Makes one link; an entry already at its path is replaced (overwrite on, not a folder) or left.
Status MakeLink(const ExtractContext::PendingLink& link) {
    struct stat st {};
    if (::lstat(link.path.c_str(), &st) == 0) {
        if (!link.overwrite) return kOk;
        if (S_ISDIR(st.st_mode)) return kFailed;  // a folder where a link is to be made
        if (::unlink(link.path.c_str()) != 0) return kFailed;
    }
    if (::symlink(link.target.c_str(), link.path.c_str()) != 0) return kFailed;
    struct timespec times[2];
    times[0].tv_sec = static_cast<time_t>(link.when);
    times[0].tv_nsec = 0;
    times[1] = times[0];
    ::utimensat(AT_FDCWD, link.path.c_str(), times, AT_SYMLINK_NOFOLLOW);
    return kOk;
}

Status ExtractScope::Finish(Status status) {
    if (!installed_) return status;
    ExtractContext& ctx = own_;
    // Every file's contents first, then links, then the folders' times and modes.
    if (ctx.pool) {
        const Status written = ctx.pool->Drain();
        if (status == kOk) status = written;
        ctx.pool.reset();
    }
    for (const auto& link : ctx.links) {
        if (status != kOk) break;
        status = MakeLink(link);
    }
    ctx.links.clear();
    for (const auto& folder : ctx.folders) FinishFolder(folder);
    ctx.folders.clear();
    return status;
}

// The POSIX attributes of a node: from its Rock Ridge entries, or the mode of its local file.
Status AttributesOf(const QuarnISONodeObject& node, PosixAttributes& attrs) {
    attrs = PosixAttributes{};
    if (node.rockRidgeSource && !node.rawRecord.empty()) {
        QuarnISOControl* control = node.control;
        const SectorReader read = [control](uint32_t sector, uint8_t* buffer) {
            return control->ReadSectorsInto(sector, 1, buffer);
        };
        return ReadPosixAttributes(node.rawRecord.data(), node.rawRecord.size(), read, attrs);
    }
    if (node.posixMode != 0) {
        attrs.hasMode = true;
        attrs.mode = node.posixMode;
    }
    return kOk;
}

// What a file of this type is, when it is no data to write (null for files and links).
const char* LeftOutKind(uint32_t type) {
    switch (type) {
        case rr::kTypeFifo: return "a named pipe";
        case rr::kTypeChar: return "a character device";
        case rr::kTypeBlock: return "a block device";
        case rr::kTypeSocket: return "a socket";
        default: return nullptr;
    }
}

bool SameFile(const std::string& a, const std::string& b) {
    if (a == b) return true;
    struct stat sa {}, sb {};
    return ::stat(a.c_str(), &sa) == 0 && ::stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

// True when the file `fd` has a hole within [from, from + length) (false when it cannot tell).
// The descriptor's offset is left where it was.
bool RangeHasHole(int fd, uint64_t from, uint64_t length) {
    const off_t at = ::lseek(fd, 0, SEEK_CUR);
    if (at < 0) return false;
    const off_t hole = ::lseek(fd, off_t(from), SEEK_HOLE);
    ::lseek(fd, at, SEEK_SET);
    return hole >= 0 && uint64_t(hole) < from + length;
}

Status ExtractFile(QuarnISONodeFile& node, ExtractContext& ctx, const std::string& targetFolder, bool overwrite,
                   ExtractProgress progress, void* userData);
Status ExtractFolder(QuarnISONodeTree& folder, ExtractContext& ctx, const std::string& targetFolder, bool overwrite,
                     ExtractProgress progress, void* userData);

}  // namespace

// ---- rename log -----------------------------------------------------------------------------

ExtractRenameLog::ExtractRenameLog() : outer_(t_renameLog) { t_renameLog = this; }
ExtractRenameLog::~ExtractRenameLog() { t_renameLog = outer_; }
ExtractRenameLog* ExtractRenameLog::Current() { return t_renameLog; }

std::string SafeExtractName(const std::string& name) {
    if (name.empty() || name == ".") return "_";
    if (name == "..") return "__";
    std::string out = name;
    for (char& c : out)
        if (c == '/' || c == '\0') c = '_';
    return out;
}

// ---- extraction -----------------------------------------------------------------------------

Status QuarnISONodeObject::Extract(const std::string&, bool, ExtractProgress, void*) { return kFailed; }

Status QuarnISONodeTree::Extract(const std::string& targetFolder, bool overwrite, ExtractProgress progress,
                                 void* userData) {
    ExtractScope scope(control);
    (*scope).pooling = true;  // a folder: its small files may be written in parallel
    return scope.Finish(ExtractFolder(*this, *scope, targetFolder, overwrite, progress, userData));
}

Status QuarnISONodeFile::Extract(const std::string& targetFolder, bool overwrite, ExtractProgress progress,
                                 void* userData) {
    ExtractScope scope(control);
    return scope.Finish(ExtractFile(*this, *scope, targetFolder, overwrite, progress, userData));
}

namespace {

Status ExtractFolder(QuarnISONodeTree& folder, ExtractContext& ctx, const std::string& targetFolder, bool overwrite,
                     ExtractProgress progress, void* userData) {
    QuarnISOControl* control = folder.control;
    if (progress != nullptr) progress(userData, &folder, 0);
    const bool isRoot = folder.Parent() == nullptr;
    std::string local = targetFolder;
    if (!isRoot) {
        PosixAttributes attrs;
        if (const Status s = AttributesOf(folder, attrs); s != kOk) return s;
        local = LocalPathFor(folder, targetFolder);
        ctx.WaitFor(local);
        struct stat st {};
        // A folder made here without a known mode gets the usual one; one that was there keeps
        // its mode unless the image gives one. Until it is finished the owner may write into it
        // (an earlier extraction may have left it read-only).
        ExtractContext::PendingFolder pending{local, FromRecordingDate(folder.recordingDate, folder.gmtOffset),
                                              (attrs.hasMode ? attrs.mode : 0777) & 0777 & ~ctx.umask};
        if (::lstat(local.c_str(), &st) == 0) {
            if (!S_ISDIR(st.st_mode)) return kFailed;  // a file, or a link: never entered
            if (!attrs.hasMode) pending.mode = st.st_mode & 07777;
            if ((st.st_mode & 0700) != 0700) ::chmod(local.c_str(), (st.st_mode & 07777) | 0700);
        } else if (!MakeDirectory(local, 0700)) {  // its own mode comes when it is finished
            return kFailed;
        }
        ctx.folders.push_back(std::move(pending));
    }
    for (size_t i = 0; i < folder.children.size(); ++i) {
        if (control->extractCancel.load() == 1) return kOk;
        Status s = folder.children[i]->Extract(local, overwrite, progress, userData);
        if (s != kOk) return s;
        if (control->extractCancel.load() == 1) return kOk;
    }
    // The folder's small files are written before the walk leaves it: a file that failed ends
    // the extraction here, before any later folder is made.
    return ctx.pool ? ctx.pool->Drain() : kOk;
}

Status ExtractFile(QuarnISONodeFile& node, ExtractContext& ctx, const std::string& targetFolder, bool overwrite,
                   ExtractProgress progress, void* userData) {
    QuarnISOControl* control = node.control;
    if (progress != nullptr) progress(userData, &node, 0);
    PosixAttributes attrs;
    if (const Status s = AttributesOf(node, attrs); s != kOk) return s;
    if (const char* kind = LeftOutKind(attrs.hasMode ? attrs.Type() : 0)) {
        if (t_renameLog != nullptr) t_renameLog->AddSkipped({NodePath(&node, false), kind});
        return kOk;
    }
    const std::string path = LocalPathFor(node, targetFolder);
    const int64_t when = FromRecordingDate(node.recordingDate, node.gmtOffset);
    const uint64_t dataLength = node.dataLength;
    // The permission bits rwx the file gets: the image's (or the local file's) after the umask,
    // else 0644 after the umask. A new file is made with them; only a file that was there
    // already needs a change afterwards.
    const mode_t mode = static_cast<mode_t>((attrs.hasMode ? attrs.mode : 0644) & 0777 & ~ctx.umask);
    mode_t current = mode;
    if (attrs.IsLink()) {
        ctx.links.push_back({path, attrs.linkTarget, when, overwrite});
        return kOk;
    }

    ctx.WaitFor(path);
    if (node.IsLocal()) {
        const std::string& localPath = node.localPath;
        struct stat st {};
        if (::lstat(path.c_str(), &st) == 0) {
            if (S_ISDIR(st.st_mode)) return kFailed;
            if (!overwrite) return kOk;
        }
        if (progress != nullptr) progress(userData, &node, dataLength);
        if (SameFile(localPath, path)) return kOk;
        int in = ::open(localPath.c_str(), O_RDONLY | O_CLOEXEC);
        if (in < 0) return kFailed;
        int out = -1;
        OpenResult r = OpenTarget(path, true, out, mode, current);
        if (r != OpenResult::kOpened) {
            ::close(in);
            return kFailed;
        }
        // Inside the kernel first; what it does not copy goes through the buffer below.
        struct stat inInfo {};
        const uint64_t inSize = ::fstat(in, &inInfo) == 0 && S_ISREG(inInfo.st_mode) ? uint64_t(inInfo.st_size) : 0;
        const uint64_t copied = inSize >= kKernelCopyMin ? KernelCopy(in, 0, out, 0, inSize, kKernelChunk) : 0;
        bool ok = copied == 0 || (::lseek(in, off_t(copied), SEEK_SET) == off_t(copied) &&
                                  ::lseek(out, off_t(copied), SEEK_SET) == off_t(copied));
        ctx.chunk.resize(size_t{kChunkSectors} * kSector);
        for (; ok;) {
            ssize_t n = ::read(in, ctx.chunk.data(), ctx.chunk.size());
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) ok = false;
            if (n <= 0) break;
            if (!WriteAll(out, ctx.chunk.data(), static_cast<size_t>(n))) {
                ok = false;
                break;
            }
        }
        ::close(in);
        if (ok && current != mode) ::fchmod(out, mode);
        if (ok) SetTimes(out, when);
        ::close(out);
        return ok ? kOk : kFailed;
    }

    // Data past the end of a truncated image: the read fails, and no empty file is left.
    if (node.DataPastEnd()) return kReadFailed;
    uint32_t sector = node.extent + node.rawRecord[dr::kExtAttrLength];
    // A zisofs file is written decompressed; one whose header or pointer table is bad leaves
    // no file behind.
    std::optional<zisofs::Reader> packed;
    if (IsZisofs(node)) {
        packed.emplace(OpenZisofsNode(node));
        if (const Status s = packed->Open(); s != kOk) return s;
    }
    if (!packed && ctx.pooling && dataLength < kKernelCopyMin) {
        // Read here, written by the pool; progress as if written (the order of reports stays).
        ExtractPool::Job job;
        job.path = path;
        job.mode = mode;
        job.when = when;
        job.overwrite = overwrite;
        if (dataLength > 0) {
            const uint8_t* data = nullptr;
            if (const Status s = ctx.Small(sector, (dataLength + kSector - 1) / kSector, &data); s != kOk) return s;
            job.data.assign(data, data + dataLength);
        }
        if (!ctx.pool) ctx.pool = std::make_unique<ExtractPool>(WritePooledFile);
        if (const Status s = ctx.pool->Submit(std::move(job)); s != kOk) return s;
        if (dataLength > 0 && progress != nullptr) progress(userData, &node, dataLength);
        return kOk;
    }
    int fd = -1;
    OpenResult r = OpenTarget(path, overwrite, fd, mode, current);
    if (r == OpenResult::kSkip) return kOk;
    if (r == OpenResult::kFail) return kFailed;

    Status status = kOk;
    uint64_t left = dataLength, done = 0;
    if (!packed && left >= kKernelCopyMin) {
        // Inside the kernel from the image's file where its sectors lie there as they are (a
        // plain ISO, one behind a header); an extent at a 4 KiB-aligned position may then share
        // its blocks with the new file. What the kernel does not copy goes the ordinary way.
        const QuarnFile* image = control->container.get();
        const int64_t from = image != nullptr ? image->FileOffsetOf(int64_t(sector) * kSector) : -1;
        // A range of the image with holes goes the ordinary way, which leaves its zeros as
        // holes in the new file (the kernel would write them out).
        if (from >= 0 && !RangeHasHole(image->Descriptor(), uint64_t(from), left)) {
            // Progress as the chunks of 64 sectors would give it: one report per chunk passed.
            uint64_t reported = 0;
            const uint64_t chunk = uint64_t{kChunkSectors} * kSector;
            const uint64_t copied = KernelCopy(image->Descriptor(), uint64_t(from), fd, 0, left, kKernelChunk, [&](uint64_t total) {
                if (progress == nullptr) return;
                while (reported + chunk <= total || (total == left && reported < total)) {
                    reported = std::min(reported + chunk, total);
                    progress(userData, &node, reported);
                }
            });
            done = copied == left ? left : copied / kSector * kSector;
            if (done != 0 && done != left && ::lseek(fd, off_t(done), SEEK_SET) != off_t(done)) status = kFailed;
            sector += static_cast<uint32_t>(done / kSector);
            left -= done;
        }
    }
    if (packed) {
        ctx.chunk.resize(size_t{kChunkSectors} * kSector);
        while (left > 0) {
            const uint64_t bytes = std::min<uint64_t>(left, ctx.chunk.size());
            status = packed->Read(done, ctx.chunk.data(), bytes);
            if (status != kOk) break;
            if (!WriteAll(fd, ctx.chunk.data(), static_cast<size_t>(bytes))) {
                status = kFailed;
                break;
            }
            left -= bytes;
            done += bytes;
            if (progress != nullptr) progress(userData, &node, done);
        }
    } else if (status != kOk || left == 0) {
        // Copied in the kernel (or failed on the way).
    } else if (done == 0 && left <= uint64_t{kChunkSectors} * kSector) {
        const uint32_t count = static_cast<uint32_t>((left + kSector - 1) / kSector);
        const uint8_t* data = nullptr;
        status = ctx.Small(sector, count, &data);
        if (status == kOk && !WriteAll(fd, data, static_cast<size_t>(left))) status = kFailed;
        if (status == kOk) {
            done = left;
            if (progress != nullptr) progress(userData, &node, done);
        }
    } else {
        // The target was made empty (created or truncated): chunks of zeros are left as holes,
        // so that a large file that is mostly zeros (a sparse file's image) takes no room for
        // them. The file gets its full length at the end.
        ctx.chunk.resize(size_t{kChunkSectors} * kSector);
        bool holeAtEnd = false;
        struct stat target {};
        const bool holes = ::fstat(fd, &target) == 0 && S_ISREG(target.st_mode);
        while (left > 0) {
            const uint64_t bytes = std::min<uint64_t>(left, uint64_t{kChunkSectors} * kSector);
            const uint32_t count = static_cast<uint32_t>((bytes + kSector - 1) / kSector);
            status = control->ReadSectorsInto(sector, count, ctx.chunk.data());
            if (status != kOk) break;
            const uint8_t* data = ctx.chunk.data();
            holeAtEnd = holes && data[0] == 0 && std::memcmp(data, data + 1, static_cast<size_t>(bytes) - 1) == 0;
            if (holeAtEnd) {
                if (::lseek(fd, static_cast<off_t>(bytes), SEEK_CUR) < 0) {
                    status = kFailed;
                    break;
                }
            } else if (!WriteAll(fd, ctx.chunk.data(), static_cast<size_t>(bytes))) {
                status = kFailed;
                break;
            }
            sector += count;
            left -= bytes;
            done += bytes;
            if (progress != nullptr) progress(userData, &node, done);
        }
        if (status == kOk && holeAtEnd && ::ftruncate(fd, static_cast<off_t>(done)) != 0) status = kFailed;
    }
    if (status == kOk && current != mode) ::fchmod(fd, mode);
    if (status == kOk) SetTimes(fd, when);
    ::close(fd);
    return status;
}

}  // namespace

}  // namespace quarn
