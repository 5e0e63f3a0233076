// FolderLister: reads the folders of a local add ahead of the tree building (used by
// QuarnISONodeTree::LoadLocalInfo, engine/iso_node_tree.cpp).
#pragma once
#include "platform/fs.h"

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

namespace quarn {

// Lists the folders of a local add ahead of the tree building, on one helper thread: while the
// nodes of one folder are made, the next folders' entries are read. The folders are asked for
// in the order the depth-first add enters them (the newest request first); a folder the helper
// has not begun yet is listed by the asker itself, so nothing ever waits on a queue. At most
// kAhead finished listings wait to be taken.
class FolderLister {
public:
    FolderLister() = default;
    FolderLister(const FolderLister&) = delete;
    FolderLister& operator=(const FolderLister&) = delete;
    ~FolderLister() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            stop_ = true;
        }
        work_.notify_all();
        if (helper_.joinable()) helper_.join();
    }

    // Folders about to be entered, in the order they will be asked for.
    void Request(std::vector<std::string> paths) {
        if (paths.empty()) return;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            std::deque<std::shared_ptr<Job>> batch;
            for (std::string& p : paths) {
                auto job = std::make_shared<Job>();
                job->path = std::move(p);
                if (jobs_.emplace(job->path, job).second) batch.push_back(std::move(job));
            }
            if (!batch.empty()) batches_.push_back(std::move(batch));
        }
        if (!helper_.joinable()) helper_ = std::thread([this] { Run(); });
        work_.notify_one();
    }

    // The entries of `path`, as ListDirectory gives them.
    bool List(const std::string& path, std::vector<DirEntry>& entries) {
        std::unique_lock<std::mutex> lock(mutex_);
        auto it = jobs_.find(path);
        if (it != jobs_.end()) {
            std::shared_ptr<Job> job = it->second;
            jobs_.erase(it);
            if (job->state == State::kQueued) {
                job->state = State::kClaimed;  // the helper passes over it
            } else {
                done_.wait(lock, [&] { return job->state == State::kDone; });
                entries = std::move(job->entries);
                --ready_;
                lock.unlock();
                work_.notify_one();
                return job->ok;
            }
        }
        lock.unlock();
        return ListDirectory(path, entries, /*checkWriteAccess=*/false);
    }

private:
    static constexpr size_t kAhead = 16;
    enum class State { kQueued, kRunning, kDone, kClaimed };
    struct Job {
        std::string path;
        State state = State::kQueued;
        bool ok = false;
        std::vector<DirEntry> entries;
    };

    void Run() {
        std::unique_lock<std::mutex> lock(mutex_);
        for (;;) {
            work_.wait(lock, [&] { return stop_ || (ready_ < kAhead && !batches_.empty()); });
            if (stop_) return;
            std::deque<std::shared_ptr<Job>>& batch = batches_.back();
            std::shared_ptr<Job> job = std::move(batch.front());
            batch.pop_front();
            if (batch.empty()) batches_.pop_back();
            if (job->state == State::kClaimed) continue;
            job->state = State::kRunning;
            ++ready_;
            lock.unlock();
            std::vector<DirEntry> entries;
            const bool ok = ListDirectory(job->path, entries, /*checkWriteAccess=*/false);
            lock.lock();
            job->entries = std::move(entries);
            job->ok = ok;
            job->state = State::kDone;
            done_.notify_all();
        }
    }

    std::mutex mutex_;
    std::condition_variable work_;  // a request, a taken listing, or stop
    std::condition_variable done_;  // a listing finished
    std::unordered_map<std::string, std::shared_ptr<Job>> jobs_;  // not yet asked for
    std::vector<std::deque<std::shared_ptr<Job>>> batches_;       // the newest request last
    size_t ready_ = 0;  // listings running or finished and not yet taken
    bool stop_ = false;
    std::thread helper_;
};

}  // namespace quarn
