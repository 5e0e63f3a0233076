#include "convert/format_convert.h"

#include <sys/stat.h>
#include <sys/uio.h>

#include <cerrno>

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "convert/async_writer.h"
#include "convert/mode1_encoder.h"
#include "engine/container.h"
#include "engine/raw_sector.h"
#include "platform/file_replace.h"
#include "platform/kernel_copy.h"
#include "platform/local_file.h"

namespace quarn {
namespace {

// Sectors per read and per write: the work is still done sector by sector (progress and
// cancel per sector), but the file system sees one call per chunk.
constexpr int64_t kChunkSectors = 256;
constexpr int64_t kIso = 2048;
constexpr int64_t kRaw = 2352;

bool Cancelled(const std::atomic<bool>* cancel) { return cancel != nullptr && cancel->load(std::memory_order_relaxed); }

void Report(const ConvertProgress& progress, int64_t maximum, int64_t position) {
    if (progress) progress(0, maximum, position);
}

ConvertResult Fail(Status status) {
    ConvertResult r;
    r.status = status;
    return r;
}

ConvertResult CancelledResult() {
    ConvertResult r;
    r.status = kFailed;
    r.cancelled = true;
    return r;
}

// True when `path` names the file open as `fd` (the same device and inode: the file itself, a
// hard link or a symbolic link to it).
bool IsSameFile(int fd, const std::string& path) {
    struct stat a {}, b {};
    if (::fstat(fd, &a) != 0 || ::stat(path.c_str(), &b) != 0) return false;
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Opening the destination with "wb" would truncate the source before it is read, and the cue
// sheet written at the end would overwrite it (or the BIN just written when the destination's
// own name ends in ".cue").
bool DestinationEndangersSource(const LocalFile& source, const std::string& destination, bool withCue) {
    if (IsSameFile(source.Descriptor(), destination)) return true;
    if (!withCue) return false;
    const std::string cue = CueSheetPath(destination);
    return cue == destination || IsSameFile(source.Descriptor(), cue);
}

bool WriteCueSheet(const std::string& binPath) {
    FileReplace cue(CueSheetPath(binPath));
    if (!cue.Open()) return false;
    const std::string text = CueSheetText(binPath);
    return cue.file().Write(text.data(), static_cast<int64_t>(text.size())) == static_cast<int64_t>(text.size()) &&
           cue.Commit();
}

// The destination file, written through a temporary file beside it, so that an existing
// destination stays as it was while the conversion runs. A conversion that ends early (failure
// or cancel) still leaves what it wrote as the destination, as it always has: the temporary
// file becomes the destination at every end once it was created.
class Destination {
public:
    explicit Destination(const std::string& path) : replace_(path) {}
    ~Destination() {
        if (open_) replace_.Commit();
    }
    Destination(const Destination&) = delete;
    Destination& operator=(const Destination&) = delete;
    bool Open() { return open_ = replace_.Open(); }
    LocalFile& file() { return replace_.file(); }
    // Makes the file the destination now; false when that failed.
    bool Commit() {
        open_ = false;
        return replace_.Commit();
    }

private:
    FileReplace replace_;
    bool open_ = false;
};

// Reads `count` 2048-byte sectors from `offset` of `file` straight to byte 16 of `count`
// consecutive raw sector slots at `raw` (a scattered read: no copy in between). Returns the
// bytes read.
int64_t ReadIntoRawSlots(const LocalFile& file, uint8_t* raw, int64_t count, int64_t offset) {
    const int64_t total = count * kIso;
    int64_t done = 0;
    iovec iov[64];
    while (done < total) {
        int64_t sector = done / kIso;
        int64_t within = done % kIso;
        int n = 0;
        for (; n < 64 && sector + n < count; ++n) {
            int64_t skip = n == 0 ? within : 0;
            iov[n].iov_base = raw + (sector + n) * kRaw + 16 + skip;
            iov[n].iov_len = static_cast<size_t>(kIso - skip);
        }
        ssize_t got = ::preadv(file.Descriptor(), iov, n, offset + done);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        done += got;
    }
    return done;
}

// Collects output sectors, 2048-byte ones or raw Mode 1 ones (addresses from 00:02:00), and
// writes them a chunk at a time on the writer thread. Raw sectors are encoded a chunk at a time
// on two threads.
class SectorSink {
public:
    enum class Kind {
        kIso,         // 2048-byte sectors
        kRaw,         // raw Mode 1 sectors from 2048-byte sectors given to Add or Room
        kRawInPlace,  // raw Mode 1 sectors whose data the caller puts into RawRoom
    };
    SectorSink(LocalFile& file, Kind kind)
        : kind_(kind),
          size_(kind == Kind::kIso ? kIso : kRaw),
          writer_(file, static_cast<size_t>(kChunkSectors * size_)),
          staging_(kind == Kind::kRaw ? static_cast<size_t>(kChunkSectors * kIso) : 0) {
        if (kind_ != Kind::kIso) encoder_ = std::make_unique<Mode1Encoder>();
    }
    ~SectorSink() { Finish(); }
    void Add(const uint8_t* data) {
        std::memcpy(Room(), data, kIso);
        Commit(1);
    }
    // Where the next sectors go (2048 bytes each, room for RoomSectors() of them): the caller
    // may read straight into it and then Commit the sectors it filled.
    uint8_t* Room() { return (kind_ == Kind::kRaw ? staging_.data() : writer_.Buffer()) + pending_ * kIso; }
    // kRawInPlace: the raw sector slots of the next sectors; the caller puts each sector's 2048
    // data bytes at byte 16 of its slot and commits them.
    uint8_t* RawRoom() { return writer_.Buffer() + pending_ * kRaw; }
    int64_t RoomSectors() const { return kChunkSectors - pending_; }
    void Commit(int64_t sectors) {
        pending_ += sectors;
        if (pending_ == kChunkSectors) Flush();
    }
    // Hands the collected sectors to the writer; false once a write has failed.
    bool Flush() {
        if (pending_ > 0) {
            if (kind_ == Kind::kRaw) encoder_->Encode(staging_.data(), pending_, written_, writer_.Buffer());
            if (kind_ == Kind::kRawInPlace) encoder_->CompleteInPlace(writer_.Buffer(), pending_, written_);
            if (!writer_.Submit(static_cast<size_t>(pending_ * size_))) ok_ = false;
            written_ += static_cast<uint64_t>(pending_);
        }
        pending_ = 0;
        return ok_;
    }
    // Writes what is left and waits for every write; false if any failed.
    bool Finish() {
        Flush();
        if (!writer_.Finish()) ok_ = false;
        return ok_;
    }
    bool ok() const { return ok_; }

private:
    const Kind kind_;
    const int64_t size_;
    AsyncWriter writer_;
    std::vector<uint8_t> staging_;          // raw: the 2048-byte sectors of the chunk
    std::unique_ptr<Mode1Encoder> encoder_;  // raw only
    int64_t pending_ = 0;
    uint64_t written_ = 0;  // sectors handed on so far (the next sector's track index)
    bool ok_ = true;
};

// Copies the logical sectors of an opened container into `sink`, 2048 bytes each, the last
// one zero-filled when the container's data ends inside it: from logical byte `from` (a whole
// sector) up to `to` (-1: the end).
ConvertResult CopyLogicalSectors(QuarnFile& container, SectorSink& sink, const ConvertProgress& progress,
                                 const std::atomic<bool>* cancel, int64_t from = 0, int64_t to = -1) {
    const int64_t length = container.LogicalSize();
    const int64_t end = to < 0 ? length : std::min(to, length);
    container.Seek(from, kSeekSet);
    const int64_t maximum = length / kIso;
    if (from == 0) Report(progress, maximum, 0);
    int64_t copied = from;
    while (copied < end) {
        const int64_t want = std::min(sink.RoomSectors() * kIso, (end - copied + kIso - 1) / kIso * kIso);
        uint8_t* room = sink.Room();
        const int64_t got = container.Read(room, want);
        const bool shortRead = got < want;
        int64_t sectors = (got + kIso - 1) / kIso;
        if (shortRead) {
            // A short read ends the copy; its last partial sector is zero-filled (one zero
            // sector when nothing came back at all).
            if (sectors * kIso == got) ++sectors;
            std::memset(room + got, 0, static_cast<size_t>(sectors * kIso - got));
        }
        int64_t done = 0;
        for (; done < sectors; ++done) {
            if (Cancelled(cancel)) break;
            copied += kIso;
            Report(progress, maximum, std::min(copied, length) / kIso);
        }
        sink.Commit(done);
        if (done < sectors) return CancelledResult();
        if (!sink.ok()) return Fail(kCannotWrite);
        if (shortRead) break;
    }
    return {};
}

// Opens the container that reads `source`: by its extension first, then the generic one.
std::unique_ptr<QuarnFile> OpenAnyImage(const std::string& source) {
    auto container = ChooseContainer(source, false);
    if (container && container->Open(source, "rb")) return container;
    container = ChooseContainer(source, true);
    if (container && container->Open(source, "rb")) return container;
    return nullptr;
}

// A plain ISO from a container whose logical bytes lie in its file in one piece from some
// position on (a plain ISO: from 0; one behind a header: from 32768): the part before goes
// through a sink, then the kernel copies whole sectors (shared blocks where the file system can
// share them), a chunk at a time, progress and cancel still per sector. `done` tells where the
// ordinary copy goes on: whatever the kernel did not copy (refused, or the last partial sector).
ConvertResult KernelCopyPlain(QuarnFile& container, LocalFile& out, const ConvertProgress& progress,
                              const std::atomic<bool>* cancel, int64_t& done) {
    done = 0;
    const int64_t length = container.LogicalSize();
    const int64_t start = container.FileOffsetOf(0) >= 0 ? 0 : 16 * kIso;
    const int64_t from = container.FileOffsetOf(start);
    const int64_t end = length / kIso * kIso;
    if (!KernelCopyEnabled() || from < 0 || end <= start) return {};
    const int64_t maximum = length / kIso;
    if (start > 0) {
        SectorSink sink(out, SectorSink::Kind::kIso);
        ConvertResult r = CopyLogicalSectors(container, sink, progress, cancel, 0, start);
        if (!sink.Finish() && r.status == kOk) r = Fail(kCannotWrite);
        if (!r.ok()) return r;
    } else {
        Report(progress, maximum, 0);
    }
    done = start;
    while (done < end) {
        const int64_t want = std::min(kChunkSectors * kIso, end - done);
        const uint64_t n = KernelCopy(container.Descriptor(), uint64_t(from + (done - start)), out.Descriptor(),
                                      uint64_t(done), uint64_t(want), uint64_t(want));
        const int64_t whole = int64_t(n) / kIso * kIso;
        if (whole == 0) break;  // refused: the ordinary copy takes over from here
        for (int64_t at = done + kIso; at <= done + whole; at += kIso) {
            if (Cancelled(cancel)) {
                // What was reported stays; the sectors after it go, as the ordinary copy does.
                out.Truncate(at - kIso);
                return CancelledResult();
            }
            Report(progress, maximum, at / kIso);
        }
        done += whole;
    }
    if (!out.Truncate(done) || !out.Seek(done, kSeekSet)) return Fail(kCannotWrite);
    return {};
}

ConvertResult AnyToImage(const std::string& source, const std::string& destination, bool raw,
                         const ConvertProgress& progress, const std::atomic<bool>* cancel) {
    LocalFile probe;
    if (!probe.Open(source, "rb")) return Fail(kNotImage);
    if (DestinationEndangersSource(probe, destination, raw)) return Fail(kNotImage);
    auto container = OpenAnyImage(source);
    if (!container) return Fail(kNotImage);
    Destination out(destination);
    if (!out.Open()) return Fail(kNotImage);

    ConvertResult result;
    int64_t done = 0;
    if (!raw) result = KernelCopyPlain(*container, out.file(), progress, cancel, done);
    if (result.ok() && (done == 0 || done < container->LogicalSize())) {
        SectorSink sink(out.file(), raw ? SectorSink::Kind::kRaw : SectorSink::Kind::kIso);
        result = CopyLogicalSectors(*container, sink, progress, cancel, done);
        if (!sink.Finish() && result.status == kOk) result = Fail(kCannotWrite);
    }
    container.reset();
    if (!out.Commit() && result.status == kOk) result = Fail(kCannotWrite);
    if (!result.ok()) return result;
    if (raw && !WriteCueSheet(destination)) return Fail(kNotImage);
    return result;
}

}  // namespace

std::string CueSheetPath(const std::string& binPath) {
    size_t slash = binPath.find_last_of('/');
    size_t nameStart = slash == std::string::npos ? 0 : slash + 1;
    size_t dot = binPath.find_last_of('.');
    if (dot == std::string::npos || dot < nameStart) return binPath + "cue";
    return binPath.substr(0, dot + 1) + "cue";
}

std::string CueSheetText(const std::string& binPath) {
    return "FILE \"" + binPath + "\" BINARY\r\n" + "  TRACK 01 MODE1/2352\r\n" + "    INDEX 01 00:00:00\r\n";
}

ConvertResult ConvertIsoToBin(const std::string& source, const std::string& destination,
                              const ConvertProgress& progress, const std::atomic<bool>* cancel) {
    LocalFile in;
    if (!in.Open(source, "rb")) return Fail(kNotImage);
    const int64_t length = in.Size();
    uint8_t head[6] = {};
    if (length <= 16 * kIso || length % kIso != 0 || in.ReadAt(head, 6, 16 * kIso) != 6 || head[0] != 1 ||
        std::memcmp(head + 1, "CD001", 5) != 0)
        return Fail(kTooSmall);
    if (DestinationEndangersSource(in, destination, true)) return Fail(kNotImage);
    Destination out(destination);
    if (!out.Open()) return Fail(kNotImage);

    const int64_t count = length / kIso;
    Report(progress, count, 0);
    SectorSink sink(out.file(), SectorSink::Kind::kRawInPlace);
    for (int64_t first = 0; first < count;) {
        const int64_t n = std::min(sink.RoomSectors(), count - first);
        const int64_t got = ReadIntoRawSlots(in, sink.RawRoom(), n, first * kIso);
        int64_t done = 0;
        Status stop = kOk;
        for (; done < n; ++done) {
            if (Cancelled(cancel)) {
                stop = kFailed;
                break;
            }
            if (got < (done + 1) * kIso) {
                stop = kTooSmall;  // the file shrank while it was read
                break;
            }
            Report(progress, count, first + done + 1);
        }
        sink.Commit(done);
        first += done;
        if (stop == kFailed) {
            sink.Finish();
            return CancelledResult();
        }
        if (stop != kOk) {
            sink.Finish();
            return Fail(stop);
        }
        if (!sink.ok()) return Fail(kCannotWrite);
    }
    if (!sink.Finish() || !out.Commit()) return Fail(kCannotWrite);
    if (!WriteCueSheet(destination)) return Fail(kNotImage);
    return {};
}

ConvertResult ConvertBinToIso(const std::string& source, const std::string& destination,
                              const ConvertProgress& progress, const std::atomic<bool>* cancel) {
    LocalFile in;
    if (!in.Open(source, "rb")) return Fail(kNotImage);
    if (DestinationEndangersSource(in, destination, false)) return Fail(kNotImage);
    const int64_t length = in.Size();

    // The primary descriptor: "CD001" at positions 1-2346 of a 2352-byte block, after a 1.
    int64_t descriptor = -1;
    {
        std::vector<uint8_t> block(static_cast<size_t>(kRaw));
        for (int64_t start = 0; start < length && descriptor < 0; start += kRaw) {
            int64_t got = in.ReadAt(block.data(), kRaw, start);
            if (got <= 0) break;
            for (int64_t p = 1; p <= 2346 && p + 5 <= got; ++p) {
                if (std::memcmp(block.data() + p, "CD001", 5) != 0) continue;
                if (block[static_cast<size_t>(p - 1)] != 1) return Fail(kConvertNoDescriptor);
                descriptor = start + p - 1;
                break;
            }
        }
    }
    if (descriptor < 0) return Fail(kConvertNoDescriptor);

    Destination out(destination);
    if (!out.Open()) return Fail(kNotImage);
    SectorSink sink(out.file(), SectorSink::Kind::kIso);
    {
        const uint8_t zeros[kIso] = {};
        for (int i = 0; i < 16; ++i) sink.Add(zeros);  // the system area is not copied
    }

    ConvertResult result;
    result.truncatedSource = length % kRaw != 0;
    const int64_t maximum = length / kIso;
    const int64_t total = length / kRaw;
    Report(progress, maximum, 0);
    std::vector<uint8_t> raw(static_cast<size_t>(kChunkSectors * kRaw));
    int64_t copied = 0;
    int64_t position = descriptor;
    bool end = false;
    while (!end && copied < total) {
        int64_t n = std::min(kChunkSectors, total - copied);
        int64_t got = in.ReadAt(raw.data(), (n - 1) * kRaw + kIso, position);
        for (int64_t i = 0; i < n; ++i) {
            if (Cancelled(cancel)) {
                sink.Finish();
                return CancelledResult();
            }
            if (got < i * kRaw + kIso) {
                // The file ends inside this sector's data (or before it): the copy is done.
                result.lastSectorDropped = got > i * kRaw;
                end = true;
                break;
            }
            sink.Add(raw.data() + i * kRaw);
            if (!sink.ok()) return Fail(kCannotWrite);
            ++copied;
            Report(progress, maximum, std::min(maximum, (position + i * kRaw + kRaw) / kIso));
        }
        position += n * kRaw;
    }
    if (!sink.Finish() || !out.Commit()) return Fail(kCannotWrite);
    Report(progress, maximum, maximum);
    return result;
}

ConvertResult ConvertAnyToIso(const std::string& source, const std::string& destination,
                              const ConvertProgress& progress, const std::atomic<bool>* cancel) {
    return AnyToImage(source, destination, false, progress, cancel);
}

ConvertResult ConvertAnyToBin(const std::string& source, const std::string& destination,
                              const ConvertProgress& progress, const std::atomic<bool>* cancel) {
    return AnyToImage(source, destination, true, progress, cancel);
}

}  // namespace quarn
