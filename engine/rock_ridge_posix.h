// What makes a file a POSIX file in Rock Ridge: the file mode of the PX entry and the symbolic
// link of the SL entries (RRIP 4.1.1 and 4.1.3).
//
// SL: flags (1 = the link continues in the next SL entry), then component records, each a flag
// byte (1 continues in the next component, 2 ".", 4 "..", 8 the root "/"), a length and text.
#pragma once
#include "engine/rock_ridge.h"
#include "engine/status.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace quarn {

namespace rr {
// File types of the PX mode (the POSIX st_mode values).
inline constexpr uint32_t kTypeMask = 0170000;
inline constexpr uint32_t kTypeFifo = 0010000, kTypeChar = 0020000, kTypeFolder = 0040000,
                          kTypeBlock = 0060000, kTypeFile = 0100000, kTypeLink = 0120000,
                          kTypeSocket = 0140000;
}  // namespace rr

struct PosixAttributes {
    bool hasMode = false;
    uint32_t mode = 0;         // the PX file mode: type and permission bits
    bool hasLink = false;      // SL entries were found
    std::string linkTarget;    // their path, components joined by "/"
    uint32_t Type() const { return mode & rr::kTypeMask; }
    bool IsLink() const { return hasLink || (hasMode && Type() == rr::kTypeLink); }
};

// The SL entries of a link to `target` (each at most 255 bytes); none for an empty target.
std::vector<std::string> MakeSLEntries(const std::string& target);
// The path the components of `entries` (whole SL entries) describe.
std::string DecodeSLEntries(const std::vector<std::string>& entries);

// PX and SL of the system use area of `record` (a raw directory record of `length` bytes) and of
// the continuation areas it leads to (read through `read`; at most rr::kMaxSourceAreas, never
// the same one twice). A failed read gives its status.
Status ReadPosixAttributes(const uint8_t* record, size_t length, const SectorReader& read, PosixAttributes& out);

// The directory record of a symbolic link that was added from the local disk: no data, its
// PX (mode 0120777) and SL entries in its system use area, for the save to carry over as it
// carries over the entries of a loaded record. Empty when the entries do not fit one record
// (a target of more than about 180 bytes).
std::string MakeLinkRecord(const std::string& target, const uint8_t date[6], int8_t gmtOffset);

}  // namespace quarn
