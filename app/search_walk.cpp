/*
 * Copies the entries below a start folder into a flat snapshot and runs the search over that copy.
 * SearchSnapshot::Take goes through the folders level by level, recording each child's name, kind,
 * size, data sector or local path, and recording time. Index ranges link each folder to its
 * children, and a table holds the folder paths. RunSearchWalk tests each folder's range against
 * the criteria depth first and reports matching indices through calls.found, reading image data
 * through its own container handle. MarkRemoved flags the entries that a removal from the image
 * makes invalid.
 */
#include "app/search_walk.h"

#include "app/search_match.h"
#include "engine/container.h"
#include "engine/iso_records.h"

#include <QString>

namespace quarn {

int64_t CivilSeconds(int year, int month, int day, int hour, int minute, int second) {
    // Days from 1970-01-01 of a proleptic Gregorian date (the usual era computation).
    const int y = year - (month <= 2 ? 1 : 0);
    // This rounds the era down for negative years as well.
    const int era = (y >= 0 ? y : y - 399) / 400;
    const int yoe = y - era * 400;
    // The shift makes March month 0 and February month 11, so a leap day falls at the end of the
    // shifted year, where yoe / 4 - yoe / 100 counts it.
    const int mp = (month + 9) % 12;
    const int doy = (153 * mp + 2) / 5 + day - 1;
    const int doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    const int64_t days = int64_t(era) * 146097 + doe - 719468;
    return days * 86400 + int64_t(hour) * 3600 + int64_t(minute) * 60 + second;
}

std::shared_ptr<SearchSnapshot> SearchSnapshot::Take(const QuarnISONodeTree* start, bool subFolders) {
    auto snap = std::make_shared<SearchSnapshot>();
    // A null start gives a snapshot with no paths, which RunSearchWalk treats as nothing to walk.
    if (start == nullptr) return snap;
    snap->start_ = start;
    if (start->control != nullptr) snap->imagePath_ = start->control->imagePath;
    // Folders are taken level by level: a folder's children follow one another, and every entry
    // comes after its folder's entry (MarkRemoved relies on that).
    struct Pending {
        const QuarnISONodeTree* folder;
        int32_t entry;  // -1 for the start folder
        int32_t path;
    };
    std::vector<Pending> queue;
    snap->paths_.push_back(NodePath(start, false));
    queue.push_back({start, -1, 0});
    for (size_t q = 0; q < queue.size(); ++q) {
        const Pending at = queue[q];
        // A folder's children take the contiguous range [begin, end) of entries_.
        const int32_t begin = int32_t(snap->entries_.size());
        for (const auto& child : at.folder->children) {
            const QuarnISONodeObject& n = *child;
            Entry e;
            e.node = &n;
            e.parent = at.entry;
            e.folderPath = at.path;
            e.name = n.name;
            e.folder = n.IsFolder();
            e.local = n.IsLocal();
            e.pastEnd = n.DataPastEnd();
            e.size = n.dataLength;
            if (!e.folder) {
                if (e.local)
                    e.localPath = n.localPath;
                else
                    e.sector = n.extent + n.rawRecord[dr::kExtAttrLength];
            }
            const uint8_t* d = n.recordingDate;
            // Only the first six date bytes are used; the year byte counts from 1900.
            e.time = CivilSeconds(1900 + d[0], d[1], d[2], d[3], d[4], d[5]);
            snap->entries_.push_back(std::move(e));
        }
        const int32_t end = int32_t(snap->entries_.size());
        if (at.entry < 0) {
            snap->rootBegin_ = begin;
            snap->rootEnd_ = end;
        } else {
            snap->entries_[size_t(at.entry)].childBegin = begin;
            snap->entries_[size_t(at.entry)].childEnd = end;
        }
        // Without subfolders, only the start folder's direct children are copied, and no folder
        // entry gets an ownPath, so Walk does not descend.
        if (!subFolders) break;
        const std::string base = snap->paths_[size_t(at.path)];  // a copy: paths_ grows below
        for (int32_t i = begin; i < end; ++i) {
            if (!snap->entries_[size_t(i)].folder) continue;
            // Entry i came from child i - begin, because the children were pushed in order
            // starting at begin; the cast holds because this entry is a folder.
            const QuarnISONodeTree* sub = static_cast<const QuarnISONodeTree*>(at.folder->children[size_t(i - begin)].get());
            // The root path "\\" is not doubled: "\\" plus "A" gives "\\A", and then "\\A\\B".
            snap->paths_.push_back((base == "\\" ? std::string() : base) + "\\" + sub->name);
            snap->entries_[size_t(i)].ownPath = int32_t(snap->paths_.size() - 1);
            queue.push_back({sub, i, int32_t(snap->paths_.size() - 1)});
        }
    }
    snap->removed_.assign(snap->entries_.size(), 0);
    return snap;
}

size_t SearchSnapshot::MarkRemoved(const QuarnISONodeObject* node) {
    if (node == nullptr) return 0;
    // The start folder itself, or a folder above it: nothing of the snapshot stays.
    bool all = false;
    // Removing the start folder, or any folder above it, marks every entry.
    for (const QuarnISONodeObject* at = start_; at != nullptr && !all; at = at->Parent()) all = at == node;
    size_t marked = 0;
    for (size_t i = 0; i < entries_.size(); ++i) {
        if (removed_[i]) continue;
        const Entry& e = entries_[i];
        // A single forward pass is enough because a parent's index is always below its children's.
        // If folder 3 has children 7 to 9, entry 3 is marked first and 7 to 9 follow. Entries
        // already marked are skipped, so a repeated call returns 0.
        if (all || e.node == node || (e.parent >= 0 && removed_[size_t(e.parent)])) {
            removed_[i] = 1;
            ++marked;
        }
    }
    // Entries below an entry marked earlier come after it and were marked in the same pass; an
    // entry below one marked before this call is marked too (its parent's flag is already set).
    return marked;
}

namespace {

// The worker's own handle on the image file: the window thread may read the image meanwhile
// (viewing, extracting), and a container is used by one thread at a time.
class ImageReader {
public:
    explicit ImageReader(const std::string& path) : path_(path) {}
    bool Read(uint32_t first, uint32_t count, void* into) {
        // The container is opened on the first read, first as a specific type and then
        // generically. `opened_` is set before trying, so a failed open is not retried and every
        // later read fails. An empty image path fails the same way.
        if (!opened_) {
            opened_ = true;
            if (!path_.empty()) {
                for (bool generic : {false, true}) {
                    file_ = ChooseContainer(path_, generic);
                    if (file_ && file_->Open(path_, "rb")) break;
                    file_.reset();
                }
            }
        }
        if (!file_) return false;
        const int64_t bytes = int64_t(count) * kContainerSectorSize;
        if (!file_->Seek(int64_t(first) * kContainerSectorSize, 0)) return false;
        // Only a complete read of all the sectors counts as success.
        return file_->Read(into, bytes) == bytes;
    }

private:
    std::string path_;
    bool opened_ = false;
    std::unique_ptr<QuarnFile> file_;
};

struct Walker {
    const SearchSnapshot& snap;
    const SearchCriteria& criteria;
    const std::atomic<bool>& stop;
    const SearchWalkCalls& calls;
    QString pattern;
    ImageReader image;
    SectorReader reader;

    bool Passes(const SearchSnapshot::Entry& e) {
        // A zero bound means no limit; the cheap date and name checks run before any data is read.
        if (criteria.before != 0 && e.time > criteria.before) return false;
        if (criteria.after != 0 && e.time < criteria.after) return false;
        if (!pattern.isEmpty() && !WildcardMatch(pattern, QString::fromStdString(e.name))) return false;
        if (!criteria.text.empty()) {
            if (e.folder) return false;
            if (e.local) return LocalFileContainsText(e.localPath, e.size, criteria.text);
            // Image data lying past the end of the image fails without being read.
            if (e.pastEnd) return false;
            return ImageFileContainsText(reader, e.sector, e.size, criteria.text);
        }
        return true;
    }

    // The hook gets the folder's path first; then the folder's own entries are tested, then its
    // subfolders are walked in order, so results arrive folder by folder, depth first. Stop is
    // checked between entries, so a text scan already under way runs to its end.
    void Walk(int32_t begin, int32_t end, int32_t path) {
        if (calls.entering) calls.entering(snap.paths()[size_t(path)]);
        const auto& entries = snap.entries();
        for (int32_t i = begin; i < end && !stop.load(std::memory_order_relaxed); ++i)
            if (Passes(entries[size_t(i)]) && calls.found) calls.found(i);
        if (!criteria.subFolders) return;
        for (int32_t i = begin; i < end && !stop.load(std::memory_order_relaxed); ++i) {
            const auto& e = entries[size_t(i)];
            if (e.folder && e.ownPath >= 0) Walk(e.childBegin, e.childEnd, e.ownPath);
        }
    }
};

}  // namespace

void RunSearchWalk(const SearchSnapshot& snapshot, const SearchCriteria& criteria, const std::atomic<bool>& stop,
                   const SearchWalkCalls& calls) {
    Walker w{snapshot, criteria, stop, calls, QString::fromStdString(criteria.pattern),
             ImageReader(snapshot.imagePath()), {}};
    // The reader captures `w` by reference, so it is assigned after `w` is built in place and is
    // used only while `w` lives.
    w.reader = [&w](uint32_t first, uint32_t count, void* into) { return w.image.Read(first, count, into); };
    if (snapshot.paths().empty()) return;
    w.Walk(snapshot.rootBegin(), snapshot.rootEnd(), 0);
}

}  // namespace quarn
