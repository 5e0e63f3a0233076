// Test images made at test time by independent tools, and small helpers to look into them.
//
//   quarn::test::TempDir dir;
//   quarn::test::BuildSampleTree(dir / "src");                       // files and folders
//   std::string iso = dir / "a.iso";
//   ASSERT_TRUE(quarn::test::MakeIso(quarn::test::IsoTool::kXorriso, dir / "src", iso,
//                                    {.joliet = true, .rockRidge = true}));
//   auto paths = quarn::test::IsoinfoPaths(iso, "-R");                // what isoinfo sees
//
// Images are built with `xorriso -as mkisofs` or `genisoimage`; the exact command is in
// MakeIso. Raw copies (Mode 1, Mode 2 Form 1) and copies behind a header are made from a plain
// image by the helpers below. Patching helpers find directory records by identifier so that
// hostile images can be made from a generated one by changing a few bytes.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace quarn::test {

// A sample source tree: files of 0, 1, 2048, 131073 and 3 MB + 5 bytes, an empty folder,
// folders 8 deep with a file at the bottom, names with spaces and non-ASCII letters (when
// `exoticNames`), long names (when `longNames`). Modification times are set to fixed values.
struct SampleTreeOptions {
    bool exoticNames = true;
    bool longNames = true;
    bool bigFile = true;
};
void BuildSampleTree(const std::string& root, const SampleTreeOptions& options = {});

enum class IsoTool { kXorriso, kGenisoimage };

struct IsoOptions {
    bool joliet = false;
    bool rockRidge = false;
    int level = 1;           // ISO 9660 interchange level 1, 2 or 3 (-iso-level)
    bool longNames = false;  // -l: 31-character ISO names (with level 1/2)
    std::string label = "TESTVOL";
    std::vector<std::string> extra;  // more arguments before the source folder
};

// Options with the given name extensions (everything else default).
IsoOptions WithNames(bool joliet, bool rockRidge);
IsoOptions WithLongIsoNames();

// Builds `image` from `sourceDir`. The failure message carries the command and its output.
::testing::AssertionResult MakeIso(IsoTool tool, const std::string& sourceDir, const std::string& image,
                                   const IsoOptions& options);

// `isoinfo -f` of the image with `mode` ("-R", "-J" or "" for plain ISO 9660 names), each path
// without its ";1" version suffix, sorted. Joliet names are listed by isoinfo in Latin-1 and
// converted to UTF-8 here (the sample trees use only Latin-1 letters).
std::vector<std::string> IsoinfoPaths(const std::string& image, const std::string& mode);

// Every file and folder below `root` as "/relative/path", sorted.
std::vector<std::string> LocalTreePaths(const std::string& root);

// Compares two folders: the same relative paths, the same bytes, and (when `compareTimes`) the
// same modification seconds of every file. The message names the first differences.
::testing::AssertionResult SameTree(const std::string& expected, const std::string& actual, bool compareTimes);

// Raw 2352-byte copies of a plain 2048-byte image (sync, header and subheader filled; EDC/ECC
// left zero, which readers of the user data do not look at).
void MakeRawCopy(const std::string& iso, const std::string& bin, int mode /* 1 or 2 (Form 1) */);
// A copy of `iso` with `headerBytes` bytes of 0xA5 in front.
void MakeHeaderCopy(const std::string& iso, const std::string& out, size_t headerBytes);

// ---- looking into and patching a plain image ----

struct DirRecordRef {
    uint64_t offset = 0;   // byte offset of the record in the image file
    uint32_t extent = 0;
    uint32_t dataLength = 0;
    uint8_t length = 0;
};

std::string ReadImage(const std::string& image);
void WriteImage(const std::string& image, const std::string& bytes);
// The record named `identifier` (exact bytes, e.g. "FILE.TXT;1" or "SUB") in the primary tree
// (or the Joliet tree when `joliet`, identifier then as UTF-8), searched below the root through
// the folder chain `folders` (ISO identifiers). A version suffix ";1" or ".;1" may be left out.
// Fails the test when not found.
DirRecordRef FindRecord(const std::string& bytes, const std::vector<std::string>& folders, const std::string& identifier,
                        bool joliet = false);
// Little-endian and both-endian stores into image bytes.
void PutLe32(std::string& bytes, uint64_t offset, uint32_t value);
void PutBoth32(std::string& bytes, uint64_t offset, uint32_t value);
uint32_t GetLe32(const std::string& bytes, uint64_t offset);

}  // namespace quarn::test
