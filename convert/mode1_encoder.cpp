/*
 * Splits each batch of raw Mode 1 sectors in two. The helper thread started by the constructor
 * encodes the upper half while the calling thread encodes the lower half, and Encode returns only
 * once both halves are done. The two threads pass one job at a time through job_, pending_ and the
 * mutex, and the destructor sets stop_ to end the helper.
 */
#include "convert/mode1_encoder.h"

#include "engine/raw_sector.h"

namespace quarn {

Mode1Encoder::Mode1Encoder() { helper_ = std::thread([this] { Run(); }); }

Mode1Encoder::~Mode1Encoder() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stop_ = true;
    }
    changed_.notify_all();
    helper_.join();
}

void Mode1Encoder::EncodeRange(const Job& job) {
    BcdAddress address = BcdAddress::OfSectorIndex(job.firstIndex);
    for (int64_t i = 0; i < job.count; ++i) {
        uint8_t* sector = job.out + i * kRawSectorSize;
        if (job.data != nullptr) {
            BuildMode1Sector(sector, job.data + i * kLogicalSectorSize, address);
        } else {
            WriteRawSectorHeader(sector, address, RawMode::kMode1);
            CompleteRawSector(sector, RawMode::kMode1);
        }
        address.Increment();
    }
}

void Mode1Encoder::Run() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        changed_.wait(lock, [this] { return pending_ || stop_; });
        // The wait ends on a job or on stop_. The helper exits only when no job is pending, so a
        // job posted before stop_ is still finished.
        if (!pending_) return;
        Job job = job_;
        lock.unlock();
        EncodeRange(job);
        lock.lock();
        pending_ = false;
        changed_.notify_all();
    }
}

void Mode1Encoder::Encode(const uint8_t* data, int64_t count, uint64_t firstIndex, uint8_t* out) {
    // Batches below 16 sectors are encoded on the calling thread alone, with no hand-off.
    if (count < 16) {
        EncodeRange({data, count, firstIndex, out});
        return;
    }
    // For example, count 101 gives the caller sectors 0–49. The helper gets sectors 50–100,
    // starting at track index firstIndex + 50 and output byte 50 × the raw sector size.
    const int64_t half = count / 2;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        job_ = {data != nullptr ? data + half * kLogicalSectorSize : nullptr, count - half,
                firstIndex + static_cast<uint64_t>(half), out + half * kRawSectorSize};
        pending_ = true;
    }
    changed_.notify_all();
    EncodeRange({data, half, firstIndex, out});
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [this] { return !pending_; });
}

}  // namespace quarn
