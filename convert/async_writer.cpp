/*
 * Implements double-buffered writing. The caller fills buffers_[fill_]; Submit marks that buffer
 * pending for the thread running Run and flips fill_, so the caller can fill the other buffer
 * while the write proceeds. mutex_ and changed_ guard pendingIndex_, pendingBytes_, ok_ and stop_.
 * At most one buffer is pending at a time, because Submit waits for the previous write to end.
 * Finish stops and joins the thread, and the destructor calls it.
 */
#include "convert/async_writer.h"

namespace quarn {

AsyncWriter::AsyncWriter(LocalFile& file, size_t bufferBytes) : file_(file) {
    buffers_[0].resize(bufferBytes);
    buffers_[1].resize(bufferBytes);
    thread_ = std::thread([this] { Run(); });
}

AsyncWriter::~AsyncWriter() { Finish(); }

void AsyncWriter::Run() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        changed_.wait(lock, [this] { return pendingIndex_ >= 0 || stop_; });
        if (pendingIndex_ < 0) return;  // stopped with nothing left to write
        const uint8_t* data = buffers_[pendingIndex_].data();
        const int64_t bytes = static_cast<int64_t>(pendingBytes_);
        // Once ok_ is false, later buffers are not written but are still released, so Submit and
        // Finish never wait forever.
        const bool write = ok_;
        // The lock is released during the file write, so the caller can take it and fill the other
        // buffer at the same time.
        lock.unlock();
        const bool done = !write || file_.Write(data, bytes) == bytes;
        lock.lock();
        if (!done) ok_ = false;
        pendingIndex_ = -1;
        changed_.notify_all();
    }
}

bool AsyncWriter::Submit(size_t bytes) {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [this] { return pendingIndex_ < 0; });
    if (!ok_ || stop_) return false;
    // Submitting 0 bytes writes nothing and leaves fill_ unchanged, but it still reports earlier
    // failures through the return value.
    if (bytes > 0) {
        pendingIndex_ = fill_;
        pendingBytes_ = bytes;
        fill_ = 1 - fill_;
        changed_.notify_all();
    }
    return true;
}

// A second call, such as the destructor's call after an explicit Finish, finds the thread already
// joined and just returns ok_.
bool AsyncWriter::Finish() {
    {
        std::unique_lock<std::mutex> lock(mutex_);
        changed_.wait(lock, [this] { return pendingIndex_ < 0; });
        stop_ = true;
        changed_.notify_all();
    }
    if (thread_.joinable()) thread_.join();
    return ok_;
}

}  // namespace quarn
