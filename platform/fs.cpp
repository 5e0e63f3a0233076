/*
 * Reads file attributes through stat calls, lists folders and filters them by wildcard, splits and
 * joins '/' paths, and creates, times and removes folders. GetFileInfo and ListDirectory both fill
 * a FileInfo through FillInfo, first looking at a link itself and then at what it leads to.
 * FindFiles chains ListDirectory and WildcardMatch, which folds both texts to code points before
 * MatchFrom compares them. FreeSpace climbs toward an existing parent, and CreateWorkFolder makes
 * the per-run folder under TempDirectory.
 */
#include "platform/fs.h"

#include "platform/text.h"
#include "platform/time_util.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

namespace quarn {

// GetFileInfo and ListDirectory both call this and then set isSymlink, isReadOnly and isHidden
// themselves. Anything that is neither a folder nor a regular file counts as special, and so does
// a dangling link that ListDirectory passes in as its own stat. mode keeps only the low twelve
// bits, so st_mode 0100644 gives 0644.
static void FillInfo(const struct stat& st, FileInfo& info) {
    info.isDirectory = S_ISDIR(st.st_mode);
    info.isSpecial = !S_ISDIR(st.st_mode) && !S_ISREG(st.st_mode);
    info.size = info.isDirectory ? 0 : static_cast<uint64_t>(st.st_size);
    info.mtime = st.st_mtim.tv_sec;
    info.mtimeNsec = static_cast<int32_t>(st.st_mtim.tv_nsec);
    info.mode = static_cast<uint32_t>(st.st_mode & 07777);
}

bool GetFileInfo(const std::string& path, FileInfo& info) {
    // Reset first, so a false return never leaves fields from an earlier call.
    info = FileInfo{};
    if (path.empty()) return false;
    struct stat st {};
    // lstat only tells whether the path is a link; stat then replaces st with the target's status,
    // and a link that leads nowhere makes the whole call fail.
    if (::lstat(path.c_str(), &st) != 0) return false;
    info.isSymlink = S_ISLNK(st.st_mode);
    if (info.isSymlink && ::stat(path.c_str(), &st) != 0) return false;  // a dangling link
    FillInfo(st, info);
    info.isReadOnly = ::access(path.c_str(), W_OK) != 0;
    std::string base = BaseName(path);
    // Only the last component decides: "dir/.cfg" is hidden, while ".", ".." and ".git/file" are
    // not.
    info.isHidden = !base.empty() && base[0] == '.' && base != "." && base != "..";
    return true;
}

// stat follows links, so a dangling link reports false here.
bool PathExists(const std::string& path) {
    struct stat st {};
    return !path.empty() && ::stat(path.c_str(), &st) == 0;
}

bool IsDirectory(const std::string& path) {
    struct stat st {};
    return !path.empty() && ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool ListDirectory(const std::string& dir, std::vector<DirEntry>& entries, bool checkWriteAccess) {
    entries.clear();
    // An empty dir means the current folder.
    DIR* d = ::opendir(dir.empty() ? "." : dir.c_str());
    if (d == nullptr) return false;
    // Each name is looked up relative to this descriptor by fstatat and faccessat, so no full
    // paths are built.
    int dfd = ::dirfd(d);
    while (struct dirent* e = ::readdir(d)) {
        const char* n = e->d_name;
        if (n[0] == '.' && (n[1] == '\0' || (n[1] == '.' && n[2] == '\0'))) continue;
        // One look at the entry itself; only a link costs a second one for its target.
        struct stat st {};
        // An entry that vanished after readdir, or cannot be looked at, is left out of the list.
        if (::fstatat(dfd, n, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
        const bool link = S_ISLNK(st.st_mode);
        if (link) {
            struct stat target {};
            if (::fstatat(dfd, n, &target, 0) == 0) st = target;  // else a dangling link: described as itself
        }
        DirEntry& entry = entries.emplace_back();
        entry.name = n;
        FillInfo(st, entry.info);
        entry.info.isSymlink = link;
        // Flags 0 make faccessat follow a link, matching the access check in GetFileInfo.
        if (checkWriteAccess) entry.info.isReadOnly = ::faccessat(dfd, n, W_OK, 0) != 0;
        entry.info.isHidden = n[0] == '.';
    }
    ::closedir(d);
    // Sorted after the walk so the order never depends on readdir; std::string compares bytes, so
    // "B" comes before "a".
    std::sort(entries.begin(), entries.end(),
              [](const DirEntry& a, const DirEntry& b) { return a.name < b.name; });
    return true;
}

bool HasWildcard(std::string_view text) { return text.find_first_of("*?") != std::string_view::npos; }

// Matches code points with backtracking over the last '*' (linear in practice).
static bool MatchFrom(const std::u32string& p, const std::u32string& n) {
    // star is the last '*' seen and mark the name position it was last tried from; on a mismatch
    // the star takes one more character. For "a*c" against "abcc": 'a' matches, '*' sets star=1
    // mark=1, 'c' fails on 'b' so mark=2, 'c' matches, then the pattern is used up with one 'c'
    // left, so mark=3, 'c' matches again and pi==3 ends true.
    size_t pi = 0, ni = 0, star = std::u32string::npos, mark = 0;
    while (ni < n.size()) {
        if (pi < p.size() && (p[pi] == U'?' || p[pi] == n[ni])) {
            ++pi;
            ++ni;
        } else if (pi < p.size() && p[pi] == U'*') {
            star = pi++;
            mark = ni;
        } else if (star != std::u32string::npos) {
            pi = star + 1;
            ni = ++mark;
        } else {
            return false;
        }
    }
    while (pi < p.size() && p[pi] == U'*') ++pi;
    return pi == p.size();
}

// Each DecodeUtf8 call moves pos on by one code point, so MatchFrom compares folded characters
// rather than bytes.
static std::u32string Folded(std::string_view s) {
    std::u32string out;
    size_t pos = 0;
    while (pos < s.size()) out.push_back(FoldCase(DecodeUtf8(s, pos)));
    return out;
}

bool WildcardMatch(std::string_view pattern, std::string_view name) {
    // Both patterns accept every name, dotless ones included, so no decoding is needed.
    if (pattern == "*.*" || pattern == "*") return true;
    std::u32string p = Folded(pattern), n = Folded(name);
    // Example: "readme.*" fails against "readme"; that name has no dot, so the pattern cut to
    // "readme" is tried and matches.
    if (MatchFrom(p, n)) return true;
    // Like find-first, a pattern ending in ".*" also matches names without an extension.
    if (p.size() >= 2 && p[p.size() - 2] == U'.' && p.back() == U'*' && n.find(U'.') == std::u32string::npos)
        return MatchFrom(p.substr(0, p.size() - 2), n);
    return false;
}

std::vector<DirEntry> FindFiles(const std::string& path) {
    std::vector<DirEntry> out;
    std::string folder = DirName(path);
    std::string pattern = BaseName(path);
    // Without wildcards the path is looked up as it is, and a missing file gives an empty list
    // rather than an error. With them only the last component is a pattern; the folders before it
    // are taken literally.
    if (!HasWildcard(pattern)) {
        DirEntry e;
        if (GetFileInfo(path, e.info)) {
            e.name = pattern;
            out.push_back(std::move(e));
        }
        return out;
    }
    std::vector<DirEntry> all;
    // An unreadable folder also gives an empty list.
    if (!ListDirectory(folder.empty() ? "." : folder, all)) return out;
    for (auto& e : all)
        if (WildcardMatch(pattern, e.name)) out.push_back(std::move(e));
    return out;
}

// "a/b/c.iso" gives "c.iso"; a path ending in '/' gives "".
std::string BaseName(std::string_view path) {
    size_t pos = path.rfind('/');
    return std::string(pos == std::string_view::npos ? path : path.substr(pos + 1));
}

// "a/b/c.iso" gives "a/b/" and "/x" gives "/"; keeping the slash makes DirName(p) + BaseName(p)
// equal p.
std::string DirName(std::string_view path) {
    size_t pos = path.rfind('/');
    return pos == std::string_view::npos ? std::string() : std::string(path.substr(0, pos + 1));
}

std::string JoinPath(std::string_view folder, std::string_view name) {
    std::string out(folder);
    // "a" and "a/" both give "a/name"; an empty folder leaves the name as it is.
    if (!out.empty() && out.back() != '/') out.push_back('/');
    out.append(name);
    return out;
}

bool SetFileTime(const std::string& path, int64_t mtime) {
    // Access (index 0) and modification (index 1) get the same whole second; flags 0 follow a link
    // to what it leads to.
    struct timespec times[2];
    times[0].tv_sec = mtime;
    times[0].tv_nsec = 0;
    times[1] = times[0];
    return ::utimensat(AT_FDCWD, path.c_str(), times, 0) == 0;
}

unsigned ProcessUmask() {
    // Linux reports the mask in /proc/self/status; umask() itself can only be read by setting it.
    if (FILE* f = std::fopen("/proc/self/status", "re")) {
        char line[256];
        unsigned mask = 0;
        bool found = false;
        // Stops at the first line that parses as the octal mask: "Umask:\t0022" gives 022.
        while (!found && std::fgets(line, sizeof line, f) != nullptr)
            found = std::sscanf(line, "Umask: %o", &mask) == 1;
        std::fclose(f);
        if (found) return mask & 0777;
    }
    // umask() returns the old mask only while it sets a new one, so 022 is set and the old mask is
    // put back at once.
    const mode_t mask = ::umask(022);
    ::umask(mask);
    return static_cast<unsigned>(mask) & 0777;
}

bool MakeDirectory(const std::string& path, unsigned mode) {
    if (::mkdir(path.c_str(), mode) == 0) return true;
    // errno is tested before IsDirectory runs. An existing folder counts as success; an existing
    // file of that name does not.
    return errno == EEXIST && IsDirectory(path);
}

bool MakeDirectories(const std::string& path) {
    if (path.empty()) return false;
    if (IsDirectory(path)) return true;
    std::string trimmed = path;
    while (trimmed.size() > 1 && trimmed.back() == '/') trimmed.pop_back();
    size_t pos = trimmed.rfind('/');
    if (pos != std::string::npos && pos > 0) {
        if (!MakeDirectories(trimmed.substr(0, pos))) return false;
    }
    return MakeDirectory(trimmed);
}

static int RemoveAt(int parentFd, const char* name) {
    // O_NOFOLLOW with O_DIRECTORY opens only a real folder. Anything else, a link to a folder
    // included, is unlinked by name, so the walk never leaves the tree through a link. Returns 0
    // on success, 1 on failure.
    int fd = ::openat(parentFd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return ::unlinkat(parentFd, name, 0) == 0 ? 0 : 1;
    struct stat st {};
    // Entries cannot be removed from a folder without owner write permission, so write and search
    // bits are added first.
    if (::fstat(fd, &st) == 0 && (st.st_mode & S_IWUSR) == 0) ::fchmod(fd, st.st_mode | S_IWUSR | S_IXUSR);
    DIR* d = ::fdopendir(fd);
    if (d == nullptr) {
        ::close(fd);
        return 1;
    }
    // Names are collected before any removal, so the readdir walk never sees entries disappear
    // under it.
    std::vector<std::string> names;
    while (struct dirent* e = ::readdir(d)) {
        std::string n = e->d_name;
        if (n != "." && n != "..") names.push_back(n);
    }
    for (const auto& n : names) RemoveAt(::dirfd(d), n.c_str());
    ::closedir(d);
    // closedir also closed fd, which fdopendir took over. Child results are not checked: this
    // rmdir alone reports the outcome.
    return ::unlinkat(parentFd, name, AT_REMOVEDIR) == 0 ? 0 : 1;
}

int RemoveFolderTree(const std::string& path) {
    if (path.empty()) return 1;
    struct stat st {};
    // lstat, so a link given as the top folder is refused rather than followed.
    if (::lstat(path.c_str(), &st) != 0) return 1;
    if (!S_ISDIR(st.st_mode)) return 1;
    return RemoveAt(AT_FDCWD, path.c_str());
}

bool FreeSpace(const std::string& path, uint64_t& bytes) {
    std::string probe = path.empty() ? "." : path;
    for (;;) {
        struct statvfs sv {};
        if (::statvfs(probe.c_str(), &sv) == 0) {
            bytes = static_cast<uint64_t>(sv.f_bavail) * static_cast<uint64_t>(sv.f_frsize);
            return true;
        }
        // Only a missing path or a non-folder component leads to trying the parent; any other
        // error ends the search.
        if (errno != ENOENT && errno != ENOTDIR) return false;
        while (probe.size() > 1 && probe.back() == '/') probe.pop_back();
        // Example: "/mnt/new/dir/" is cut to "/mnt/new/dir", then "/mnt/new" if needed. A relative
        // "x" becomes "." and "/x" becomes "/".
        size_t pos = probe.rfind('/');
        if (pos == std::string::npos) probe.assign(1, '.');
        else if (pos == 0) probe.assign(1, '/');
        else probe.resize(pos);
        // "." and "/" have no parent left, so they get one final try each and the loop always
        // ends.
        if (probe == "." || probe == "/") {
            if (::statvfs(probe.c_str(), &sv) != 0) return false;
            bytes = static_cast<uint64_t>(sv.f_bavail) * static_cast<uint64_t>(sv.f_frsize);
            return true;
        }
    }
}

std::string TempDirectory() {
    const char* t = std::getenv("TMPDIR");
    std::string dir = (t != nullptr && *t != '\0') ? t : "/tmp";
    // t is non-empty here, so back() is valid; "/var/tmp" becomes "/var/tmp/".
    if (dir.back() != '/') dir.push_back('/');
    return dir;
}

std::string CreateWorkFolder() {
    std::string tmp = TempDirectory();
    struct timespec ts {};
    ::clock_gettime(CLOCK_REALTIME, &ts);
    // 100 ns units since 1601-01-01, as a Windows file time counts.
    uint64_t ft = (static_cast<uint64_t>(ts.tv_sec) + 11644473600ULL) * 10000000ULL +
                  static_cast<uint64_t>(ts.tv_nsec) / 100;
    for (int attempt = 0; attempt < 16; ++attempt, ++ft) {
        char name[64];
        // Each half is printed as eight uppercase hex digits, giving sixteen digits after the
        // prefix.
        std::snprintf(name, sizeof name, "QuarnISO_%08X%08X", static_cast<unsigned>(ft >> 32),
                      static_cast<unsigned>(ft & 0xFFFFFFFFu));
        std::string path = tmp + name;
        // mkdir is atomic and never follows a link at the final component.
        if (::mkdir(path.c_str(), 0700) == 0) return path;
    }
    // Unlike a created folder, this fallback path ends in '/'.
    return tmp;
}

}  // namespace quarn
