// Independent readers of ISO 9660 images for tests: isoinfo (cdrtools/genisoimage), xorriso
// (libisofs), 7z, bsdtar (libarchive) and iso-info (libcdio). Each helper runs the tool and
// returns what it saw, so tests compare file lists and bytes, not just exit codes.
#pragma once
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace quarn::test {

struct ReaderResult {
    bool ok = false;                 // the tool ran, exited 0 and complained about nothing
    std::string output;              // everything it printed
    std::vector<std::string> paths;  // "/a", "/a/b.txt", sorted, without "." and ".."
};

// `isoinfo -i IMAGE [-J|-R] -f`: ";1" version suffixes and the trailing "." of names without
// an extension are removed. `mode` is "", "-J" or "-R".
ReaderResult IsoinfoFind(const std::string& image, const std::string& mode);
// `isoinfo -d -i IMAGE`.
std::string IsoinfoDescriptor(const std::string& image);
// Field of `isoinfo -d` output such as "Volume id" or "Volume size is" (text after ": ").
std::string IsoinfoField(const std::string& describe, const std::string& label);
// Extent (first sector) of every entry of `isoinfo -i IMAGE [-J|-R] -l`, by path.
std::map<std::string, uint32_t> IsoinfoExtents(const std::string& image, const std::string& mode);
// `xorriso -indev IMAGE -find /`: ok only without any FAILURE, SORRY or WARNING line.
ReaderResult XorrisoFind(const std::string& image);
// `iso-info -i IMAGE -f` (libcdio).
ReaderResult IsoInfoFind(const std::string& image);
// Extracts the whole image into `folder` (created) with `7z x` / `bsdtar xf`.
ReaderResult Extract7z(const std::string& image, const std::string& folder);
ReaderResult ExtractBsdtar(const std::string& image, const std::string& folder);

// Every file and folder below `folder`: relative path ("/a/b.txt") -> content; folders map to
// "<dir>".
std::map<std::string, std::string> ReadTree(const std::string& folder);
// The same tree with every path upper-cased (for readers that show ISO 9660 names).
std::map<std::string, std::string> UpperCaseKeys(const std::map<std::string, std::string>& tree);
// Paths of a tree, sorted.
std::vector<std::string> PathsOf(const std::map<std::string, std::string>& tree);

}  // namespace quarn::test
