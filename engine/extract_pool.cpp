/*
 * Runs each file-writing job on one of a few worker lanes, all guarded by one mutex. Submit hashes
 * the job's path to a lane and counts the job, its bytes and its path in pending_. Run hands the
 * job to the writer with the lock released, then lowers those counts and wakes every waiter on
 * changed_.
 */
#include "engine/extract_pool.h"

#include <algorithm>
#include <functional>

namespace quarn {

// hardware_concurrency may return 0, which the clamp raises to 2; 8 cores give kMaxWorkers (4).
size_t ExtractPool::DefaultWorkers() {
    const size_t cores = std::thread::hardware_concurrency();
    return std::clamp<size_t>(cores, 2, kMaxWorkers);
}

ExtractPool::ExtractPool(Writer writer, size_t workers) : writer_(writer) {
    workers = std::clamp<size_t>(workers, 1, kMaxWorkers);
    for (size_t i = 0; i < workers; ++i) lanes_.push_back(std::make_unique<Lane>());
    for (auto& lane : lanes_) lane->thread = std::thread([this, l = lane.get()] { Run(*l); });
}

ExtractPool::~ExtractPool() {
    // Draining before setting stop_ lets every queued job finish first.
    Drain();
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stop_ = true;
    }
    for (auto& lane : lanes_) lane->work.notify_all();
    for (auto& lane : lanes_) lane->thread.join();
}

Status ExtractPool::Submit(Job job) {
    std::unique_lock<std::mutex> lock(mutex_);
    // A recorded failure also wakes this wait, so Submit never blocks forever once a job has
    // failed.
    changed_.wait(lock, [this] { return failure_ != kOk || (jobs_ < kMaxJobs && bytes_ < kMaxBytes); });
    if (failure_ != kOk) return failure_;
    // The same path always hashes to the same lane, whose deque runs its jobs in submission order.
    Lane& lane = *lanes_[std::hash<std::string>{}(job.path) % lanes_.size()];
    ++pending_[job.path];
    ++jobs_;
    bytes_ += job.data.size();
    lane.queue.push_back(std::move(job));
    lane.work.notify_one();
    return kOk;
}

void ExtractPool::WaitFor(const std::string& path) {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [&] { return pending_.find(path) == pending_.end(); });
}

Status ExtractPool::Drain() {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [this] { return jobs_ == 0; });
    return failure_;
}

void ExtractPool::Run(Lane& lane) {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        lane.work.wait(lock, [&] { return stop_ || !lane.queue.empty(); });
        // A lane exits only when its queue is empty, so stop_ never discards queued jobs.
        if (lane.queue.empty()) return;  // stopped
        Job job = std::move(lane.queue.front());
        lane.queue.pop_front();
        // After a failure the queued jobs are dropped: the extraction ends there.
        const bool skip = failure_ != kOk;
        lock.unlock();
        const Status s = skip ? kOk : writer_(job);
        lock.lock();
        if (s != kOk && failure_ == kOk) failure_ = s;
        // The entry is erased at zero because WaitFor tests only whether the path is present.
        if (auto it = pending_.find(job.path); it != pending_.end() && --it->second == 0) pending_.erase(it);
        --jobs_;
        bytes_ -= job.data.size();
        changed_.notify_all();
    }
}

}  // namespace quarn
