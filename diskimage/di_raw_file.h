// QuarnDIRawFile: a plain read/write file holding a disk image.
#pragma once
#include <cstdint>
#include <string>

#include "platform/local_file.h"

namespace quarn {

class QuarnDIRawFile {
public:
    QuarnDIRawFile() = default;
    virtual ~QuarnDIRawFile();
    QuarnDIRawFile(const QuarnDIRawFile&) = delete;
    QuarnDIRawFile& operator=(const QuarnDIRawFile&) = delete;

    // Opens by mode text ("rb", "rb+", "wb", "a+"); records the size; position 0.
    virtual bool Open(const std::string& path, const char* mode);
    virtual int64_t Read(void* buffer, int64_t count);
    virtual int64_t Write(const void* buffer, int64_t count);
    // Origin 0 start, 1 current, 2 end.
    virtual bool Seek(uint32_t positionLow, uint32_t positionHigh, int origin);
    bool Seek(int64_t position, int origin = kSeekSet);
    virtual int64_t Position() const;
    virtual void Close();
    virtual bool IsOpen() const;
    virtual bool Create(const std::string& path);

    // Reads / writes `count` bytes at an absolute position; returns the bytes moved.
    int64_t ReadAt(void* buffer, int64_t count, int64_t position);
    int64_t WriteAt(const void* buffer, int64_t count, int64_t position);
    bool Sync();

    int64_t size() const { return size_; }
    const std::string& path() const { return path_; }

private:
    LocalFile file_;
    int64_t size_ = 0;
    std::string path_;
};

}  // namespace quarn
