// The search's walk over a copy of the image's entries.
//
// The image tree is not locked while a search runs: the user may rename, add and remove entries
// in the main window meanwhile. So the worker never touches a node. On the window thread the
// search first takes a snapshot (SearchSnapshot::Take) of what the walk needs of every entry in
// scope — the node's identity (used only as a key, never followed by the worker), name, folder
// flag, extent, size, recording date and, for a file added from the local disk, its local path —
// and of the folders' paths. The worker (RunSearchWalk) reads only the snapshot, the local files
// and its own handle on the image file, and reports the snapshot indices of the matches. The
// window maps them back to nodes on its own thread and drops those whose entry was removed
// meanwhile (SearchSnapshot::MarkRemoved, told by every removal of an entry).
#pragma once
#include "engine/iso_node.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace quarn {

class QuarnFile;

// A wall-clock date and time as seconds since 1970-01-01 00:00:00 of the same clock (no time
// zone applied): an entry's recording date and a date picker's value compare in this form.
int64_t CivilSeconds(int year, int month, int day, int hour, int minute, int second);

struct SearchCriteria {
    std::string pattern;  // name pattern (WildcardMatch); empty: every name
    std::string text;     // text in file data; empty: no text test
    bool subFolders = true;
    int64_t after = 0;    // CivilSeconds; 0 = no bound
    int64_t before = 0;
};

class SearchSnapshot {
public:
    struct Entry {
        const QuarnISONodeObject* node = nullptr;  // identity only: never followed off the window thread
        int32_t parent = -1;       // index of the folder's entry; -1 for the start folder's children
        int32_t folderPath = -1;   // index in paths(): where the entry was found
        int32_t ownPath = -1;      // a folder taken with its children: the index of its own path
        int32_t childBegin = 0;    // a folder's children (when taken): [childBegin, childEnd)
        int32_t childEnd = 0;
        std::string name;
        std::string localPath;     // a file added from the local disk
        uint32_t sector = 0;       // a file of the image: first data sector
        uint64_t size = 0;
        int64_t time = 0;          // CivilSeconds of the recording date
        bool folder = false;
        bool local = false;
        bool pastEnd = false;      // its data lies past the end of the image file
    };

    // Copies the entries below `start` (all levels, or the first with `subFolders` off). Runs on
    // the window thread, with the tree as it stands.
    static std::shared_ptr<SearchSnapshot> Take(const QuarnISONodeTree* start, bool subFolders);

    const std::vector<Entry>& entries() const { return entries_; }
    const std::vector<std::string>& paths() const { return paths_; }
    int32_t rootBegin() const { return rootBegin_; }
    int32_t rootEnd() const { return rootEnd_; }
    // The image file (empty for a new image) that files of the image are read from.
    const std::string& imagePath() const { return imagePath_; }

    // Window thread: `node` is about to be removed from the image. Every entry that is `node` or
    // lies below it is marked removed (also all of them when `node` holds the start folder).
    // Returns the number of entries newly marked.
    size_t MarkRemoved(const QuarnISONodeObject* node);
    bool Removed(int32_t index) const { return removed_[size_t(index)] != 0; }
    // The node of a match, or null when it was removed meanwhile (window thread only).
    QuarnISONodeObject* NodeOf(int32_t index) const {
        return Removed(index) ? nullptr : const_cast<QuarnISONodeObject*>(entries_[size_t(index)].node);
    }

private:
    std::vector<Entry> entries_;
    std::vector<std::string> paths_;
    std::vector<uint8_t> removed_;
    const QuarnISONodeTree* start_ = nullptr;
    int32_t rootBegin_ = 0;
    int32_t rootEnd_ = 0;
    std::string imagePath_;
};

// The worker's walk: the start folder's entries in their order, each tested by date, name and
// text; then, with sub-folders on, each folder's walk in order. `found(index)` is called for every
// match, `entering(path)` for every folder walked; `stop` is read before every entry.
struct SearchWalkCalls {
    std::function<void(int32_t index)> found;
    std::function<void(const std::string& path)> entering;
};
void RunSearchWalk(const SearchSnapshot& snapshot, const SearchCriteria& criteria, const std::atomic<bool>& stop,
                   const SearchWalkCalls& calls);

}  // namespace quarn
