// Reading small local files ahead of the save's tree walk: worker threads open and read the
// local files in the order in which the walk will store them, so that the walk finds their
// bytes in memory. Only timing changes: a file that cannot be opened, a short read and the
// file's size are seen exactly as the walk would have seen them, a moment earlier.
#pragma once
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace quarn {

class QuarnISONodeObject;

class LocalFilePrefetcher {
public:
    enum class State { kRead, kCannotOpen, kShortRead, kNotRead };
    struct Item {
        const QuarnISONodeObject* node = nullptr;
        State state = State::kNotRead;
        std::vector<uint8_t> data;  // the whole file (kRead)
    };

    // Files larger than this are left to the walk.
    static constexpr uint64_t kMaxFileBytes = 1u << 20;
    // Bytes held in memory at most, per worker.
    static constexpr uint64_t kWindowBytes = 2u << 20;
    static constexpr size_t kWorkers = 2;
    // A waiting walk is woken once this many items (or half the window) are ready.
    static constexpr size_t kBatch = 32;
    static_assert(kMaxFileBytes <= kWindowBytes / 2, "a full batch must always fit the window");

    // Starts reading `files` (local file nodes, in walk order; their local paths must not
    // change while the prefetcher runs). Worker k reads the files k, k + kWorkers, ...
    explicit LocalFilePrefetcher(std::vector<const QuarnISONodeObject*> files);
    ~LocalFilePrefetcher();
    LocalFilePrefetcher(const LocalFilePrefetcher&) = delete;
    LocalFilePrefetcher& operator=(const LocalFilePrefetcher&) = delete;

    // The item of `node` when it is the next one; false otherwise (the caller reads the file
    // itself). Waits while the worker has not reached it yet.
    bool Take(const QuarnISONodeObject* node, Item& item);

private:
    struct Lane {
        std::mutex mutex;
        std::condition_variable ready;   // an item was added, or the worker ended
        std::condition_variable space;   // an item was taken, or stop
        std::deque<Item> queue;
        uint64_t queuedBytes = 0;
        bool finished = false;
        bool takerWaiting = false;       // wake-ups only when someone waits
        bool readerWaiting = false;
        std::thread worker;
    };
    void Run(size_t lane);

    std::vector<const QuarnISONodeObject*> files_;
    std::vector<std::unique_ptr<Lane>> lanes_;
    size_t taken_ = 0;   // items handed out so far (the next one comes from lane taken_ % kWorkers)
    std::atomic<bool> stop_{false};
};

}  // namespace quarn
