/*
 * Wraps one POSIX descriptor. Open turns the mode text into open flags, and the transfer methods
 * loop over read, write, pread or pwrite until the length has moved or a call stops giving bytes.
 * The move operations hand the descriptor over and leave -1 behind, so only one object ever closes
 * it; Open, Adopt, move assignment and the destructor all close whatever is held first.
 * ReadWholeFile and WriteWholeFile build on Open, Size, Read and Write.
 */
#include "platform/local_file.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace quarn {

LocalFile::~LocalFile() { Close(); }

LocalFile::LocalFile(LocalFile&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }

LocalFile& LocalFile::operator=(LocalFile&& other) noexcept {
    if (this != &other) {
        Close();
        fd_ = other.fd_;
        other.fd_ = -1;
    }
    return *this;
}

bool LocalFile::Open(const std::string& path, const char* mode) {
    // Closed first, so a failed Open leaves the object closed rather than still holding the old
    // file.
    Close();
    if (mode == nullptr) return false;
    int flags;
    if (std::strcmp(mode, "wb") == 0)
        flags = O_RDWR | O_CREAT | O_TRUNC;
    else if (std::strcmp(mode, "rb") == 0)
        flags = O_RDONLY;
    else if (std::strcmp(mode, "rb+") == 0 || std::strcmp(mode, "a+") == 0)
        flags = O_RDWR;
    else
        return false;
    int fd;
    do {
        // Retried when a signal interrupts open. Mode 0644, less the umask, applies only when
        // O_CREAT creates the file.
        fd = ::open(path.c_str(), flags | O_CLOEXEC, 0644);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return false;
    struct stat st {};
    // A folder opened read-only succeeds at open, so it is refused here; a failed fstat closes the
    // descriptor too.
    if (::fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {
        ::close(fd);
        return false;
    }
    fd_ = fd;
    return true;
}

void LocalFile::Adopt(int fd) {
    Close();
    fd_ = fd;
}

void LocalFile::Close() {
    if (fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
    }
}

int64_t LocalFile::Read(void* buffer, int64_t length) {
    if (fd_ < 0 || length <= 0) return 0;
    auto* p = static_cast<char*>(buffer);
    int64_t done = 0;
    while (done < length) {
        ssize_t n = ::read(fd_, p + done, static_cast<size_t>(length - done));
        if (n < 0 && errno == EINTR) continue;
        // A short read is not an error, so the loop asks again. End of file or an error returns
        // the count so far, so the count alone does not tell the two apart.
        if (n <= 0) break;
        done += n;
    }
    return done;
}

int64_t LocalFile::Write(const void* buffer, int64_t length) {
    if (fd_ < 0 || length <= 0) return 0;
    auto* p = static_cast<const char*>(buffer);
    int64_t done = 0;
    while (done < length) {
        ssize_t n = ::write(fd_, p + done, static_cast<size_t>(length - done));
        if (n < 0 && errno == EINTR) continue;
        // Same loop as Read: a partial write continues from where it stopped.
        if (n <= 0) break;
        done += n;
    }
    return done;
}

int64_t LocalFile::ReadAt(void* buffer, int64_t length, int64_t offset) const {
    if (fd_ < 0 || length <= 0 || offset < 0) return 0;
    auto* p = static_cast<char*>(buffer);
    int64_t done = 0;
    while (done < length) {
        // offset + done keeps each retry at the right place without touching the file position. A
        // negative offset is refused before any call.
        ssize_t n = ::pread(fd_, p + done, static_cast<size_t>(length - done), offset + done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        done += n;
    }
    return done;
}

int64_t LocalFile::WriteAt(const void* buffer, int64_t length, int64_t offset) {
    if (fd_ < 0 || length <= 0 || offset < 0) return 0;
    auto* p = static_cast<const char*>(buffer);
    int64_t done = 0;
    while (done < length) {
        ssize_t n = ::pwrite(fd_, p + done, static_cast<size_t>(length - done), offset + done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        done += n;
    }
    return done;
}

bool LocalFile::Seek(int64_t offset, int origin) {
    if (fd_ < 0) return false;
    int whence;
    switch (origin) {
        case kSeekSet: whence = SEEK_SET; break;
        case kSeekCur: whence = SEEK_CUR; break;
        case kSeekEnd: whence = SEEK_END; break;
        default: return false;
    }
    // lseek returns the new position or -1, so a position beyond the end still succeeds.
    return ::lseek(fd_, offset, whence) >= 0;
}

int64_t LocalFile::Tell() const {
    if (fd_ < 0) return -1;
    return ::lseek(fd_, 0, SEEK_CUR);
}

int64_t LocalFile::Size() const {
    if (fd_ < 0) return -1;
    struct stat st {};
    if (::fstat(fd_, &st) != 0) return -1;
    if (S_ISBLK(st.st_mode)) {
        uint64_t bytes = 0;
        // The ioctl reports the device's capacity in bytes.
        if (::ioctl(fd_, BLKGETSIZE64, &bytes) != 0) return -1;
        return static_cast<int64_t>(bytes);
    }
    return st.st_size;
}

// A length above the current size extends the file.
bool LocalFile::Truncate(int64_t length) { return fd_ >= 0 && ::ftruncate(fd_, length) == 0; }

bool LocalFile::Sync() { return fd_ >= 0 && ::fsync(fd_) == 0; }

bool ReadWholeFile(const std::string& path, std::string& out) {
    LocalFile f;
    if (!f.Open(path, "rb")) return false;
    int64_t size = f.Size();
    // The size is read once: a file that shrinks before the read gives a short count and false,
    // and one that grows is cut at the old size.
    if (size < 0) return false;
    out.resize(static_cast<size_t>(size));
    return f.Read(out.data(), size) == size;
}

bool WriteWholeFile(const std::string& path, const std::string& data) {
    LocalFile f;
    if (!f.Open(path, "wb")) return false;
    // "wb" truncates an existing file before writing, so a failed write leaves it shorter than
    // before.
    return f.Write(data.data(), static_cast<int64_t>(data.size())) == static_cast<int64_t>(data.size());
}

}  // namespace quarn
