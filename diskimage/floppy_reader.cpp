/*
 * Opens a floppy drive, block device or regular image file read-only, finds its byte size, and
 * copies it 512 bytes at a time into an output file through FileReplace. OpenFloppySource checks
 * the file type and size, then hands the descriptor to a DeviceSource, which owns it and closes it
 * when destroyed. CopyFloppy uses only the FloppySource interface, so any source with Size and
 * ReadAt can be copied. ReadFloppyToFile chains the two, using kDefaultFloppyDevice when the
 * device path is empty.
 */
#include "diskimage/floppy_reader.h"

#include <fcntl.h>
#include <linux/fd.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/file_replace.h"
#include "platform/local_file.h"

namespace quarn {

namespace {

bool SupportedFloppySize(uint64_t bytes) {
    // All three accepted sizes are whole multiples of 512 (2400, 2880 and 5760 sectors), so the
    // copy loop in CopyFloppy ends exactly at Size(). Zero and every other size are refused.
    return bytes == 1228800 || bytes == 1474560 || bytes == 2949120;
}

class DeviceSource : public FloppySource {
public:
    DeviceSource(int fd, uint64_t size) : fd_(fd), size_(size) {}
    ~DeviceSource() override { close(fd_); }
    uint64_t Size() const override { return size_; }
    // pread may return fewer bytes than asked, so each call resumes at offset + done. An
    // interrupted call (EINTR) is retried. An error or end of file (n <= 0) stops the loop, and
    // the short count is returned; this method never returns -1.
    int64_t ReadAt(void* buffer, size_t length, uint64_t offset) override {
        size_t done = 0;
        while (done < length) {
            ssize_t n = pread(fd_, static_cast<char*>(buffer) + done, length - done, static_cast<off_t>(offset + done));
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            done += static_cast<size_t>(n);
        }
        return static_cast<int64_t>(done);
    }

private:
    int fd_;
    uint64_t size_;
};

}  // namespace

std::unique_ptr<FloppySource> OpenFloppySource(const std::string& path, Status& status) {
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        // The floppy driver refuses to open an empty drive.
        status = (errno == ENXIO || errno == ENOMEDIUM) ? kFloppyNoDisk : kFloppyCannotOpen;
        return nullptr;
    }
    struct stat st{};
    // Every failure path closes fd itself, because no DeviceSource owns it yet. Directories,
    // character devices and other types are refused with kFloppyCannotOpen.
    if (fstat(fd, &st) != 0 || !(S_ISREG(st.st_mode) || S_ISBLK(st.st_mode))) {
        close(fd);
        status = kFloppyCannotOpen;
        return nullptr;
    }
    uint64_t size = 0;
    if (S_ISBLK(st.st_mode)) {
        floppy_struct geometry{};
        if (ioctl(fd, FDGETPRM, &geometry) == 0) {
            // FDGETPRM reports the size in 512-byte sectors, so 2880 sectors give 1474560 bytes.
            size = static_cast<uint64_t>(geometry.size) * 512;
        } else if (errno == ENOTTY || errno == EINVAL) {
            // Not a floppy drive: a block device holding a disk image.
            if (ioctl(fd, BLKGETSIZE64, &size) != 0) size = 0;
        } else {
            // Any other geometry failure on a floppy drive is reported as an empty drive.
            close(fd);
            status = kFloppyNoDisk;
            return nullptr;
        }
        // A zero size, from a failed BLKGETSIZE64 or an empty geometry, counts as no disk rather
        // than as an invalid format.
        if (size == 0) {
            close(fd);
            status = kFloppyNoDisk;
            return nullptr;
        }
    } else {
        size = static_cast<uint64_t>(st.st_size);
    }
    if (!SupportedFloppySize(size)) {
        close(fd);
        status = kFloppyInvalidFormat;
        return nullptr;
    }
    status = kOk;
    return std::make_unique<DeviceSource>(fd, size);
}

Status CopyFloppy(FloppySource& source, const std::string& outputPath, const std::atomic<bool>& cancel,
                  const FloppyProgress& progress) {
    // Written beside the output path and renamed over it at the end, also after a cancel (the
    // partial file stays); a failed write leaves an existing file of that name as it was.
    FileReplace target(outputPath);
    if (!target.Open()) return kFloppyCannotCreate;
    LocalFile& out = target.file();
    uint64_t size = source.Size();
    if (progress) progress(0, size);
    bool readError = false;
    uint8_t sector[512];
    // The cancel flag is checked before each sector, so a cancel takes effect between sectors and
    // falls through to Commit.
    for (uint64_t p = 0; p < size && !cancel; p += sizeof sector) {
        int64_t n = source.ReadAt(sector, sizeof sector, p);
        if (n != static_cast<int64_t>(sizeof sector)) {
            readError = true;
            // A short read still yields a full 512-byte sector. With n = 200, bytes 0-199 are kept
            // and the other 312 are zeroed. With n <= 0, the whole sector is zeroed.
            std::memset(sector + (n > 0 ? n : 0), 0, sizeof sector - static_cast<size_t>(n > 0 ? n : 0));
        }
        // A short write returns before Commit, so the temporary file is never renamed over
        // outputPath.
        if (out.Write(sector, sizeof sector) != static_cast<int64_t>(sizeof sector)) return kFloppyCannotCreate;
        if (progress) progress(p + sizeof sector, size);
    }
    if (!target.Commit()) return kFloppyCannotCreate;
    // A read error is reported only after the file has been committed, so the file with zeroed
    // sectors stays in place.
    return readError ? kFloppyReadFailed : Status{kOk};
}

Status ReadFloppyToFile(const std::string& device, const std::string& outputPath, const std::atomic<bool>& cancel,
                        const FloppyProgress& progress) {
    Status status = kOk;
    auto source = OpenFloppySource(device.empty() ? kDefaultFloppyDevice : device, status);
    if (!source) return status;
    return CopyFloppy(*source, outputPath, cancel, progress);
}

}  // namespace quarn
