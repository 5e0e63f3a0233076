// Builds raw Mode 1 sectors (sync, BCD address, EDC, P and Q parity) from 2048-byte sectors,
// sharing a batch between the calling thread and one helper thread.
#pragma once
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>

namespace quarn {

class Mode1Encoder {
public:
    Mode1Encoder();
    ~Mode1Encoder();
    Mode1Encoder(const Mode1Encoder&) = delete;
    Mode1Encoder& operator=(const Mode1Encoder&) = delete;

    // Encodes `count` sectors of 2048 bytes at `data` into `count` raw sectors at `out`;
    // sector i gets the address of track sector firstIndex + i (00:02:00 for index 0).
    void Encode(const uint8_t* data, int64_t count, uint64_t firstIndex, uint8_t* out);
    // The same for `count` raw sectors at `out` whose 2048 data bytes are already in place
    // (at byte 16 of each).
    void CompleteInPlace(uint8_t* out, int64_t count, uint64_t firstIndex) { Encode(nullptr, count, firstIndex, out); }

private:
    struct Job {
        const uint8_t* data = nullptr;  // null: the data is in place
        int64_t count = 0;
        uint64_t firstIndex = 0;
        uint8_t* out = nullptr;
    };
    static void EncodeRange(const Job& job);
    void Run();

    std::mutex mutex_;
    std::condition_variable changed_;
    Job job_;
    bool pending_ = false;
    bool stop_ = false;
    std::thread helper_;
};

}  // namespace quarn
