// Local file access for the engine: 64-bit positions, the four mode texts of the engine.
#pragma once
#include <cstdint>
#include <string>

namespace quarn {

// Seek origins.
enum : int { kSeekSet = 0, kSeekCur = 1, kSeekEnd = 2 };

// A local file opened by mode text:
//   "wb"        create or truncate, read and write
//   "rb"        existing, read only
//   "rb+", "a+" existing, read and write, positioned at the start ("a+" does not append)
// Any other mode fails. Read and Write return the bytes moved (0 on error or end).
class LocalFile {
public:
    LocalFile() = default;
    ~LocalFile();
    LocalFile(const LocalFile&) = delete;
    LocalFile& operator=(const LocalFile&) = delete;
    LocalFile(LocalFile&& other) noexcept;
    LocalFile& operator=(LocalFile&& other) noexcept;

    bool Open(const std::string& path, const char* mode);
    // Takes over an open descriptor (closed with this object); any file open before is closed.
    void Adopt(int fd);
    bool IsOpen() const { return fd_ >= 0; }
    void Close();
    int64_t Read(void* buffer, int64_t length);
    int64_t Write(const void* buffer, int64_t length);
    // Origin 0 start, 1 current, 2 end; any other origin is refused (returns false).
    bool Seek(int64_t offset, int origin);
    int64_t Tell() const;
    // Size in bytes from the file system; a block device's is the device's capacity (its
    // status has none). -1 when not open or not known.
    int64_t Size() const;
    // Positioned transfers that do not move the file position.
    int64_t ReadAt(void* buffer, int64_t length, int64_t offset) const;
    int64_t WriteAt(const void* buffer, int64_t length, int64_t offset);
    bool Truncate(int64_t length);
    bool Sync();
    int Descriptor() const { return fd_; }

private:
    int fd_ = -1;
};

// Reads a whole local file into `out`; false when it cannot be opened or read.
bool ReadWholeFile(const std::string& path, std::string& out);
// Creates or truncates `path` and writes `data`; false on any failure.
bool WriteWholeFile(const std::string& path, const std::string& data);

}  // namespace quarn
