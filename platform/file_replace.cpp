/*
 * Writes a file's new content into a fresh hidden sibling (".<name>.qiso-" plus six random
 * characters) and, on Commit, renames it over the destination, so readers see either the old file
 * or the complete new one. Open must succeed before Commit. Abandon, which the destructor also
 * calls, closes the file and deletes the sibling. A link is followed to its real file, and an
 * existing target that is neither a regular file nor a folder (a device, for instance) is opened
 * and written in place instead.
 */
#include "platform/file_replace.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <random>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/fs.h"

namespace quarn {

namespace {

// Six characters of a fresh temporary name.
std::string RandomSuffix() {
    static constexpr char kChars[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    thread_local std::mt19937_64 engine{std::random_device{}() ^ (uint64_t(::getpid()) << 32)};
    std::string s(6, 'X');
    // The minus one leaves out the string's terminating zero, so indices run 0..61 over the 62
    // characters.
    for (char& c : s) c = kChars[engine() % (sizeof kChars - 1)];
    return s;
}

void SyncFolder(const std::string& path) {
    std::string folder = DirName(path);
    if (folder.empty()) folder.push_back('.');
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
}

}  // namespace

FileReplace::FileReplace(std::string target) : target_(std::move(target)) {}

FileReplace::~FileReplace() { Abandon(); }

bool FileReplace::Open() {
    Abandon();
    if (target_.empty()) {
        errno = ENOENT;
        return false;
    }
    destination_ = target_;
    struct stat st {};
    if (::lstat(target_.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
        // Replace what the link leads to when that is a file; a link that leads nowhere is
        // replaced itself.
        if (char* real = ::realpath(target_.c_str(), nullptr)) {
            destination_ = real;
            std::free(real);
        }
    }
    // stat follows links, so a dangling link counts as absent and is replaced itself.
    replacing_ = ::stat(destination_.c_str(), &st) == 0;
    direct_ = false;
    if (replacing_ && S_ISDIR(st.st_mode)) {
        errno = EISDIR;
        return false;
    }
    // A non-regular file cannot be renamed over. temporary_ is set to the destination only so that
    // Commit's open check passes, and Abandon clears it rather than unlinking the device.
    if (replacing_ && !S_ISREG(st.st_mode)) {
        int fd;
        do {
            fd = ::open(destination_.c_str(), O_RDWR | O_CLOEXEC);
        } while (fd < 0 && errno == EINTR);
        if (fd < 0) return false;
        direct_ = true;
        temporary_ = destination_;
        file_.Adopt(fd);
        return true;
    }
    const std::string prefix = DirName(destination_) + "." + BaseName(destination_) + ".qiso-";
    for (int attempt = 0; attempt < 100; ++attempt) {
        const std::string candidate = prefix + RandomSuffix();
        int fd;
        do {
            // O_EXCL with O_NOFOLLOW fails on any existing name, including a planted link. EEXIST
            // just draws another suffix, for up to 100 tries.
            fd = ::open(candidate.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
        } while (fd < 0 && errno == EINTR);
        if (fd < 0) {
            if (errno == EEXIST) continue;
            return false;
        }
        if (replacing_) {
            // The replaced file's owner first: changing it may clear set-id bits of the mode.
            if (::fchown(fd, st.st_uid, st.st_gid) != 0) {
                // Not permitted for this process: the new file belongs to it.
            }
            ::fchmod(fd, st.st_mode & 07777);
        }
        temporary_ = candidate;
        file_.Adopt(fd);
        return true;
    }
    errno = EEXIST;
    return false;
}

bool FileReplace::Commit() {
    if (temporary_.empty() || !file_.IsOpen()) {
        errno = EBADF;
        return false;
    }
    if (direct_) {
        file_.Close();
        temporary_.clear();
        return true;
    }
    // Only a replacement is synced before the rename, and only then is its folder synced
    // afterwards.
    bool ok = !replacing_ || file_.Sync();
    const int syncError = errno;
    file_.Close();
    if (ok && ::rename(temporary_.c_str(), destination_.c_str()) != 0) ok = false;
    if (!ok) {
        // A failed rename sets errno; otherwise the failure was the sync, whose errno was saved
        // before Close could change it.
        const int error = errno != 0 ? errno : syncError;
        Abandon();
        errno = error;
        return false;
    }
    temporary_.clear();
    if (replacing_) SyncFolder(destination_);
    return true;
}

void FileReplace::Abandon() {
    file_.Close();
    if (direct_) temporary_.clear();
    if (!temporary_.empty()) {
        const int saved = errno;
        ::unlink(temporary_.c_str());
        errno = saved;
        temporary_.clear();
    }
}

}  // namespace quarn
