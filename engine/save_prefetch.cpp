#include "engine/save_prefetch.h"

#include "engine/iso_node.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <string_view>
#include <utility>

namespace quarn {

namespace {

constexpr size_t kSectorBytes = 2048;

// The folder of the files a worker read last, held open: the walk order keeps a folder's files
// together, so each file is opened by its name in that folder instead of a walk along its
// whole path. Resolving the name in the opened folder finds what the path would find.
class FolderHandle {
public:
    FolderHandle() = default;
    FolderHandle(const FolderHandle&) = delete;
    FolderHandle& operator=(const FolderHandle&) = delete;
    ~FolderHandle() { Close(); }

    // Opens `path` for reading; -1 with errno set when it cannot be opened.
    int OpenFile(const std::string& path) {
        const size_t slash = path.rfind('/');
        if (slash == std::string::npos || slash == 0 || slash + 1 == path.size()) return OpenPlain(path.c_str());
        const std::string_view folder(path.data(), slash);
        if (fd_ < 0 || folder != folder_) {
            Close();
            folder_.assign(folder);
            do {
                fd_ = ::open(folder_.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
            } while (fd_ < 0 && errno == EINTR);
            if (fd_ < 0) return OpenPlain(path.c_str());  // reports the path's own error
        }
        int fd;
        do {
            fd = ::openat(fd_, path.c_str() + slash + 1, O_RDONLY | O_CLOEXEC);
        } while (fd < 0 && errno == EINTR);
        return fd;
    }

private:
    static int OpenPlain(const char* path) {
        int fd;
        do {
            fd = ::open(path, O_RDONLY | O_CLOEXEC);
        } while (fd < 0 && errno == EINTR);
        return fd;
    }
    void Close() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }
    std::string folder_;
    int fd_ = -1;
};

// What LocalFile would see (a folder does not open), with one status query: the file is
// opened, its size taken, read whole when it is small, and closed.
void ReadSmallFile(const std::string& path, FolderHandle& folder, LocalFilePrefetcher::Item& item) {
    using State = LocalFilePrefetcher::State;
    const int fd = folder.OpenFile(path);
    if (fd < 0) {
        item.state = State::kCannotOpen;
        return;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {
        item.state = State::kCannotOpen;
    } else if (st.st_size >= 0 && uint64_t(st.st_size) <= LocalFilePrefetcher::kMaxFileBytes) {
        const size_t size = size_t(st.st_size);
        // Room up to the whole last sector: the save pads the bytes in place, without a new block.
        item.data.reserve((size + kSectorBytes - 1) / kSectorBytes * kSectorBytes);
        item.data.resize(size);
        size_t got = 0;
        while (got < size) {
            const ssize_t n = ::read(fd, item.data.data() + got, size - got);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            got += size_t(n);
        }
        item.state = got == size ? State::kRead : State::kShortRead;
        if (item.state != State::kRead) item.data.clear();
    }
    ::close(fd);
}

}  // namespace

LocalFilePrefetcher::LocalFilePrefetcher(std::vector<const QuarnISONodeObject*> files) : files_(std::move(files)) {
    for (size_t k = 0; k < kWorkers; ++k) lanes_.push_back(std::make_unique<Lane>());
    for (size_t k = 0; k < kWorkers; ++k) lanes_[k]->worker = std::thread([this, k] { Run(k); });
}

LocalFilePrefetcher::~LocalFilePrefetcher() {
    for (auto& lane : lanes_) {
        std::lock_guard<std::mutex> lock(lane->mutex);
        stop_ = true;
    }
    for (auto& lane : lanes_) lane->space.notify_all();
    for (auto& lane : lanes_)
        if (lane->worker.joinable()) lane->worker.join();
}

void LocalFilePrefetcher::Run(size_t k) {
    Lane& lane = *lanes_[k];
    FolderHandle folder;
    for (size_t i = k; i < files_.size(); i += kWorkers) {
        Item item;
        item.node = files_[i];
        ReadSmallFile(item.node->localPath, folder, item);
        std::unique_lock<std::mutex> lock(lane.mutex);
        lane.readerWaiting = true;
        lane.space.wait(lock, [&] {
            return stop_ || lane.queue.empty() || lane.queuedBytes + item.data.size() <= kWindowBytes;
        });
        lane.readerWaiting = false;
        if (stop_) break;
        lane.queuedBytes += item.data.size();
        lane.queue.push_back(std::move(item));
        const bool wake = lane.takerWaiting && (lane.queue.size() >= kBatch || lane.queuedBytes >= kWindowBytes / 2);
        lock.unlock();
        if (wake) lane.ready.notify_one();
    }
    {
        std::lock_guard<std::mutex> lock(lane.mutex);
        lane.finished = true;
    }
    lane.ready.notify_all();
}

bool LocalFilePrefetcher::Take(const QuarnISONodeObject* node, Item& item) {
    if (taken_ >= files_.size() || files_[taken_] != node) return false;
    Lane& lane = *lanes_[taken_ % kWorkers];
    std::unique_lock<std::mutex> lock(lane.mutex);
    lane.takerWaiting = true;
    if (lane.queue.empty()) {
        // Sleep until a batch is ready rather than once per file.
        lane.ready.wait(lock, [&] {
            return lane.queue.size() >= kBatch || lane.queuedBytes >= kWindowBytes / 2 || lane.finished;
        });
    }
    lane.takerWaiting = false;
    if (lane.queue.empty() || lane.queue.front().node != node) return false;
    item = std::move(lane.queue.front());
    lane.queue.pop_front();
    lane.queuedBytes -= item.data.size();
    ++taken_;
    const bool wake = lane.readerWaiting;
    lock.unlock();
    if (wake) lane.space.notify_one();
    return true;
}

}  // namespace quarn
