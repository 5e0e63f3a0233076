// A symbolic link inside a folder added from the local disk: stored as a Rock Ridge link (PX
// with the link type and SL with its target), never followed. The node has no data; its
// entries live in a directory record made here, which a save carries over like the record of a
// link loaded from an image, and which extraction reads back into a link.
#include "engine/iso_node.h"
#include "engine/rock_ridge_posix.h"
#include "platform/fs.h"
#include "platform/time_util.h"

#include <sys/stat.h>
#include <unistd.h>

namespace quarn {

namespace {

// The text of the link at `path`; false when it is no link or cannot be read.
bool ReadLinkText(const std::string& path, std::string& target, int64_t& mtime) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return false;
    mtime = st.st_mtim.tv_sec;
    size_t size = st.st_size > 0 ? static_cast<size_t>(st.st_size) + 1 : 256;
    for (int attempt = 0; attempt < 4; ++attempt, size *= 2) {
        target.resize(size);
        const ssize_t n = ::readlink(path.c_str(), target.data(), size);
        if (n < 0) return false;
        if (static_cast<size_t>(n) < size) {
            target.resize(static_cast<size_t>(n));
            return true;
        }
    }
    return false;
}

}  // namespace

Status QuarnISONodeTree::AddLocalLink(const std::string& path) {
    std::string target;
    int64_t mtime = 0;
    if (!ReadLinkText(path, target, mtime)) return kCannotLoadFile;
    Status s = MakeChild(
        false,
        [&](QuarnISONodeObject& child) {
            ToRecordingDate(mtime, child.recordingDate);
            child.gmtOffset = 0;
            const std::string record = MakeLinkRecord(target, child.recordingDate, 0);
            if (record.empty()) return kFailed;  // a target too long for one record
            child.sourceFlags = 0;  // nothing to read from the disk: the record holds it all
            child.name = BaseName(path);
            child.dataLength = 0;
            child.flags = 0;
            child.extent = 0;
            child.sectorCount = 0;
            child.rawRecord.assign(reinterpret_cast<const uint8_t*>(record.data()));
            child.rockRidgeSource = true;
            SetTypeText(child);
            child.SetChanged(true);
            control->SetModified(true);
            return kOk;
        },
        nullptr);
    if (s == kOk) SetChanged(true);
    return s;
}

}  // namespace quarn
