// Writes chunks of a file on a second thread while the caller prepares the next chunk
// (double buffering), so that reading and encoding overlap with writing.
#pragma once
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/local_file.h"

namespace quarn {

class AsyncWriter {
public:
    // Appends to `file` at its current position; each buffer holds `bufferBytes`.
    AsyncWriter(LocalFile& file, size_t bufferBytes);
    ~AsyncWriter();
    AsyncWriter(const AsyncWriter&) = delete;
    AsyncWriter& operator=(const AsyncWriter&) = delete;

    // The buffer to fill next (bufferBytes long). Valid until the next Submit.
    uint8_t* Buffer() { return buffers_[fill_].data(); }
    // Hands the first `bytes` of Buffer() to the writer thread. False once any write failed.
    bool Submit(size_t bytes);
    // Waits for every submitted write; false if any failed (short write).
    bool Finish();

private:
    void Run();

    LocalFile& file_;
    std::vector<uint8_t> buffers_[2];
    int fill_ = 0;
    std::mutex mutex_;
    std::condition_variable changed_;
    int pendingIndex_ = -1;
    size_t pendingBytes_ = 0;
    bool ok_ = true;
    bool stop_ = false;
    std::thread thread_;
};

}  // namespace quarn
