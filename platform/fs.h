// Local file system: attributes, enumeration with wildcards, times, work folders, free space.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace quarn {

struct FileInfo {
    bool isDirectory = false;
    bool isReadOnly = false;   // no write permission for this process
    bool isHidden = false;     // name begins with '.'
    bool isSymlink = false;    // the path itself is a symbolic link (the rest describes its target)
    // Neither a regular file nor a folder: a device, a pipe, a socket, or a link that leads
    // nowhere. Reading one may block or never end: an image takes none of them.
    bool isSpecial = false;
    uint64_t size = 0;         // bytes (0 for folders)
    int64_t mtime = 0;         // last write, seconds since 1970-01-01 UTC
    int32_t mtimeNsec = 0;
    uint32_t mode = 0;         // permission bits (07777) of what the rest describes
};

// Attributes of `path` (follows links). False when it does not exist or cannot be read.
bool GetFileInfo(const std::string& path, FileInfo& info);
bool PathExists(const std::string& path);
bool IsDirectory(const std::string& path);

struct DirEntry {
    std::string name;   // name only
    FileInfo info;
};

// Every entry of folder `dir` except "." and "..", sorted by name (byte order).
// False when the folder cannot be read. With `checkWriteAccess` false, `isReadOnly` is left false
// (saves one access check per entry for callers that never look at it).
bool ListDirectory(const std::string& dir, std::vector<DirEntry>& entries, bool checkWriteAccess = true);

// Windows find-first semantics: `*` any run, `?` one character, compared without regard
// to case (Unicode simple folding). "*.*" matches every name, also names without a dot.
bool WildcardMatch(std::string_view pattern, std::string_view name);
bool HasWildcard(std::string_view text);

// Expands `path` like find-first/find-next: when its last component holds wildcards, every
// entry of the folder before it whose name matches (sorted by name); otherwise the path
// itself if it exists. Entries carry their names only; the folder part is `DirName(path)`.
std::vector<DirEntry> FindFiles(const std::string& path);

// Path helpers for local paths ('/' separators).
std::string BaseName(std::string_view path);   // text after the last '/'
std::string DirName(std::string_view path);    // up to and including the last '/', "" if none
std::string JoinPath(std::string_view folder, std::string_view name);

// Sets the last-write (and access) time of a file or folder, seconds since 1970 UTC.
bool SetFileTime(const std::string& path, int64_t mtime);

// The process's file mode creation mask (read without changing it, so other threads never see
// a different mask).
unsigned ProcessUmask();

// Creates one folder (mode 0755 unless given). True if it was created or already is a folder.
bool MakeDirectory(const std::string& path, unsigned mode = 0755);
// Creates a folder and every missing parent.
bool MakeDirectories(const std::string& path);

// Removes a folder with everything below it (write permission added first where missing,
// links removed, never followed). Returns 0 on success, nonzero if the final removal failed.
int RemoveFolderTree(const std::string& path);

// Free bytes available to this process on the file system that holds `path` (statvfs);
// a path that does not exist yet is asked through its nearest existing parent.
bool FreeSpace(const std::string& path, uint64_t& bytes);

// The temporary directory ($TMPDIR, else /tmp), always ending in '/'.
std::string TempDirectory();

// Creates the per-run work folder "<tmp>QuarnISO_%08X%08X" (the high and low halves of the
// current time counted in 100 ns units since 1601, as a Windows file time), atomically with
// mode 0700. After a failed creation the time is raised by 1 and the next name is tried, up to
// 16 names; when none could be created the temporary directory itself is returned.
std::string CreateWorkFolder();

}  // namespace quarn
