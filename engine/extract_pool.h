// Writing the small files of an extraction on a few worker threads. Extracting many small
// files is bound by creating them (open, write, set the time, close: each a system call that
// waits on the file system), not by reading the image; the extraction's own thread reads the
// data, reports progress and decides every name as before, and hands the creating and filling
// to this pool.
//
// Order: jobs for the same path run one after the other in the order they were given (a path
// always goes to the same worker); WaitFor lets the extraction's thread wait for a path before
// it writes there itself (a folder, a link, a big file of the same name). Drain waits for all.
// The first failure of a job is kept; Submit refuses further jobs once one has failed.
#pragma once
#include "engine/status.h"

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

namespace quarn {

class ExtractPool {
public:
    struct Job {
        std::string path;
        std::vector<uint8_t> data;  // the whole file
        uint32_t mode = 0644;       // permission bits of a new file (the umask applied)
        int64_t when = 0;           // modification time, seconds since 1970
        bool overwrite = true;
    };
    // Writes one job's file on a worker thread; 0, or the status that ends the extraction.
    using Writer = Status (*)(const Job&);

    // Worker count: the cores, at least 2 and at most kMaxWorkers.
    ExtractPool(Writer writer, size_t workers = DefaultWorkers());
    ~ExtractPool();
    ExtractPool(const ExtractPool&) = delete;
    ExtractPool& operator=(const ExtractPool&) = delete;

    static constexpr size_t kMaxWorkers = 4;
    // Jobs and bytes held at most; Submit waits when either is reached.
    static constexpr size_t kMaxJobs = 512;
    static constexpr size_t kMaxBytes = 16u << 20;
    static size_t DefaultWorkers();

    // Queues `job`; 0, or the failure of an earlier job (this one is then not queued).
    Status Submit(Job job);
    // Waits until no job for `path` is queued or running.
    void WaitFor(const std::string& path);
    // Waits for every job; the first failure (0 when none).
    Status Drain();

private:
    struct Lane {
        std::deque<Job> queue;
        std::condition_variable work;
        std::thread thread;
    };
    void Run(Lane& lane);

    Writer writer_;
    std::mutex mutex_;
    std::condition_variable changed_;  // a job ended (room, a path freed, drained)
    std::vector<std::unique_ptr<Lane>> lanes_;
    std::unordered_map<std::string, size_t> pending_;  // path -> jobs queued or running
    size_t jobs_ = 0;
    size_t bytes_ = 0;
    Status failure_ = kOk;
    bool stop_ = false;
};

}  // namespace quarn
