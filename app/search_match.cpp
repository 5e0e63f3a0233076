/*
 * Implements the two search tests: a wildcard match of a name, and a search of a file's bytes for
 * a text without regard to ASCII letter case. The data test builds one Needle (the lower-cased
 * text plus its shift table), then ScanChunks pulls the file through a read lambda supplied by the
 * caller and carries the tail of each chunk into the next, so a match across a chunk border is
 * still found. FileContainsText chooses the source from the node: the local file, the zisofs
 * reader, or image sectors through the node's control.
 */
#include "app/search_match.h"

#include "engine/iso_control.h"
#include "engine/iso_records.h"
#include "engine/zisofs.h"

#include <algorithm>
#include <cstring>
#include <cerrno>
#include <string>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

namespace quarn {

bool WildcardMatch(const QString& pattern, const QString& name) {
    // Both strings are upper-cased once, so the comparisons below are exact character tests.
    const QString p = pattern.toUpper();
    const QString n = name.toUpper();
    qsizetype pi = 0, ni = 0;
    qsizetype starName = 0, starPattern = 0;
    bool star = false;
    for (;;) {
        if (pi == p.size()) return ni == n.size();
        const QChar c = p[pi];
        if (c == u'*') {
            // A trailing "*" accepts whatever remains of the name.
            if (pi + 1 == p.size()) return true;
            star = true;
            starName = ni;
            starPattern = pi + 1;
            ++pi;
            continue;
        }
        if (c == u'?') {
            // A "?" clears the remembered star, so a later mismatch fails instead of backtracking.
            star = false;
            if (ni == n.size()) return false;
            ++pi;
            ++ni;
            continue;
        }
        if (ni == n.size()) return false;
        if (c == n[ni]) {
            ++pi;
            ++ni;
            continue;
        }
        if (!star) return false;
        // Retry after the star, with the star taking one more name character. Example: "*.TXT"
        // against "A.TXT": "." fails against "A", so the star takes "A" and the rest matches,
        // ending with ni at 5.
        pi = starPattern;
        ni = ++starName;
    }
}

namespace {

// Only ASCII letters are folded; bytes 0x80 and above compare as they are.
inline uint8_t Lower(uint8_t c) { return (c >= 'A' && c <= 'Z') ? uint8_t(c + 32) : c; }

// The text to find, with the shift table of a Boyer-Moore-Horspool search over bytes compared
// without regard to ASCII letter case (the table is indexed by the raw byte, both cases of a
// letter sharing their shift).
struct Needle {
    std::string lower;
    size_t shift[256];
    // Each byte gets its distance from its last place before the final byte to the end of the
    // text; any other byte gets the full length. For "abc", 'a' gets 2, 'b' gets 1, and everything
    // else, 'c' included, gets 3.
    explicit Needle(std::string_view text) : lower(text) {
        for (char& c : lower) c = char(Lower(uint8_t(c)));
        const size_t len = lower.size();
        for (size_t& s : shift) s = len;
        for (size_t i = 0; i + 1 < len; ++i) shift[uint8_t(lower[i])] = len - 1 - i;
        // Upper-case letters take the lower-case shifts because Contains looks up the raw data
        // byte, not its lowered form.
        for (int c = 'A'; c <= 'Z'; ++c) shift[c] = shift[c + 32];
    }
    size_t size() const { return lower.size(); }
};

// Whether the needle occurs in data[0, size).
bool Contains(const uint8_t* data, size_t size, const Needle& needle) {
    const size_t len = needle.size();
    if (size < len) return false;
    const auto* p = reinterpret_cast<const uint8_t*>(needle.lower.data());
    for (size_t i = 0; i + len <= size;) {
        // The window's last byte is tested first; only on a hit are the earlier bytes compared,
        // walking backwards.
        const uint8_t last = data[i + len - 1];
        if (Lower(last) == p[len - 1]) {
            size_t k = len - 1;
            while (k > 0 && Lower(data[i + k - 1]) == p[k - 1]) --k;
            if (k == 0) return true;
        }
        i += needle.shift[last];
    }
    return false;
}

// Feeds the file to `read` chunk by chunk, keeping the last text-length bytes of each chunk in
// front of the next. `read(buffer, want)` returns the bytes read, 0 at the end, -1 on failure.
template <typename Read>
bool ScanChunks(uint64_t fileSize, size_t chunk, const Needle& lowerText, Read read) {
    const size_t len = lowerText.size();
    if (fileSize < len) return false;
    // Sized to the file: many small files cost no large buffer each.
    std::vector<uint8_t> buffer(size_t(std::min<uint64_t>(fileSize, chunk)) + len);
    size_t kept = 0;
    uint64_t left = fileSize;
    while (left > 0) {
        const size_t want = size_t(std::min<uint64_t>(left, chunk));
        const long got = read(buffer.data() + kept, want);
        // A failed or short read ends the scan as "not found", even after earlier chunks were
        // read.
        if (got <= 0) return false;
        left -= uint64_t(got);
        const size_t have = kept + size_t(got);
        if (Contains(buffer.data(), have, lowerText)) return true;
        // The last text-length bytes go to the front. For "abc", a chunk ending in "ab" followed
        // by one starting with "c" gives "…abc" in the next pass.
        kept = std::min(len, have);
        std::memmove(buffer.data(), buffer.data() + have - kept, kept);
    }
    return false;
}

}  // namespace

bool LocalFileContainsText(const std::string& path, uint64_t size, std::string_view text) {
    if (text.empty()) return false;
    const Needle lowerText(text);
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    // The lambda reads until `want` is filled and retries after EINTR; any shortfall returns -1.
    const bool found = ScanChunks(size, 256 * 1024, lowerText, [fd](uint8_t* at, size_t want) -> long {
        size_t done = 0;
        while (done < want) {
            const ssize_t n = ::read(fd, at + done, want - done);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            done += size_t(n);
        }
        return done == want ? long(done) : -1;  // a short read ends the test
    });
    ::close(fd);
    return found;
}

bool ImageFileContainsText(const SectorReader& read, uint32_t first, uint64_t size, std::string_view text) {
    if (text.empty()) return false;
    const Needle lowerText(text);
    constexpr uint32_t kSectors = 64;
    constexpr size_t kSector = 2048;
    uint32_t sector = first;
    // The read buffer is whole sectors, at most 64 of them. A size of 5000 gives 3 sectors, or
    // 6144 bytes.
    std::vector<uint8_t> sectors(size_t(std::min<uint64_t>((size + kSector - 1) / kSector, kSectors)) * kSector);
    return ScanChunks(size, kSectors * kSector, lowerText, [&](uint8_t* at, size_t want) -> long {
        // Whole sectors are read and only `want` bytes are copied. Because every chunk before the
        // last is exactly 64 sectors, `sector` stays aligned with the file's data.
        const uint32_t count = uint32_t((want + kSector - 1) / kSector);
        if (!read(sector, count, sectors.data())) return -1;
        sector += count;
        std::memcpy(at, sectors.data(), want);
        return long(want);
    });
}

bool FileContainsText(const QuarnISONodeObject& node, std::string_view text) {
    if (text.empty() || node.IsFolder()) return false;
    if (node.IsLocal()) return LocalFileContainsText(node.localPath, node.dataLength, text);
    QuarnISOControl* control = node.control;
    if (control == nullptr) return false;
    if (IsZisofs(node)) {
        // A zisofs file is searched in its uncompressed bytes.
        zisofs::Reader reader = OpenZisofsNode(node);
        uint64_t offset = 0;
        // Bytes are read at a running offset into the uncompressed data; any result other than kOk
        // ends the scan.
        return ScanChunks(node.dataLength, 256 * 1024, Needle(text), [&](uint8_t* at, size_t want) -> long {
            if (reader.Read(offset, at, want) != kOk) return -1;
            offset += want;
            return long(want);
        });
    }
    const SectorReader read = [control](uint32_t first, uint32_t count, void* into) {
        return control->ReadSectorsInto(first, count, into) == kOk;
    };
    // The data starts after the extended attribute record, whose length in sectors is read from
    // the raw directory record.
    return ImageFileContainsText(read, node.extent + node.rawRecord[dr::kExtAttrLength], node.dataLength, text);
}

}  // namespace quarn
