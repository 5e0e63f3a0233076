// Memory-backed storage for fuzz targets: the input lives in an anonymous memory file opened
// again through its /proc/self/fd path (the engine opens images by path), and whatever a
// target writes goes to a private folder on a memory file system (/dev/shm when present, else
// the temporary folder), so that no input costs a disk write.
#pragma once
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <string>

#include "platform/fs.h"

namespace quarn::fuzz {

// One anonymous memory file per process holding the current input.
class MemoryInput {
public:
    explicit MemoryInput(const char* name) : fd_(::memfd_create(name, 0)) {}
    // Replaces the file's bytes; false when the memory file could not be made or filled.
    bool Set(const uint8_t* data, size_t size) {
        if (fd_ < 0 || ::ftruncate(fd_, 0) != 0) return false;
        size_t done = 0;
        while (done < size) {
            ssize_t n = ::pwrite(fd_, data + done, size - done, static_cast<off_t>(done));
            if (n <= 0) return false;
            done += static_cast<size_t>(n);
        }
        return true;
    }
    int Descriptor() const { return fd_; }
    std::string Path() const { return "/proc/self/fd/" + std::to_string(fd_); }

private:
    int fd_;
};

// A folder of this process on a memory file system, made on first use and removed with
// everything in it when the process exits normally.
struct ProcessFolder {
    std::string path;
    explicit ProcessFolder(const char* tag) {
        struct stat st {};
        const bool shm = ::stat("/dev/shm", &st) == 0 && S_ISDIR(st.st_mode) && ::access("/dev/shm", W_OK) == 0;
        path = (shm ? std::string("/dev/shm/") : TempDirectory()) + "quarn_fuzz_" + tag + "_" + std::to_string(::getpid());
        MakeDirectories(path);
    }
    ~ProcessFolder() { RemoveFolderTree(path); }
};

inline const std::string& MemoryFolder(const char* tag) {
    static const ProcessFolder folder(tag);
    return folder.path;
}

}  // namespace quarn::fuzz
