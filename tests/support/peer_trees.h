// Trees extracted by this project and by independent readers, compared entry by entry with
// symbolic links kept as links, and zisofs images made by xorriso.
//
//   auto ours = quarn::test::ExtractWith(quarn::test::Extractor::kQiso, iso, dir / "q");
//   auto theirs = quarn::test::ExtractWith(quarn::test::Extractor::kBsdtar, iso, dir / "b");
//   EXPECT_TRUE(quarn::test::SameEntries(theirs.tree, ours.tree));
#pragma once
#include "support/test_util.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

namespace quarn::test {

// Every entry below `folder` by relative path ("/a/b"): "<dir>" for a folder, "<link>" and the
// target for a symbolic link (never followed), the bytes of a regular file.
std::map<std::string, std::string> LinkTree(const std::string& folder);

enum class Extractor { kQiso, kBsdtar, kXorriso };
struct Extracted {
    RunResult run;
    std::map<std::string, std::string> tree;
};
// `qiso IMAGE -x FOLDER`, `bsdtar -xf IMAGE -C FOLDER` or
// `xorriso -osirrox on -indev IMAGE -extract / FOLDER`; the folder is made first.
Extracted ExtractWith(Extractor who, const std::string& image, const std::string& folder);
const char* ExtractorName(Extractor who);

// Equal trees; the message names the first differing entries.
::testing::AssertionResult SameEntries(const std::map<std::string, std::string>& expected,
                                       const std::map<std::string, std::string>& actual);

// `xorriso [-zisofs block_size=BLOCK] -outdev IMAGE -map SOURCE / -set_filter_r --zisofs / --`:
// every file that compresses is stored as a zisofs file.
::testing::AssertionResult MakeZisofsImage(const std::string& source, const std::string& image,
                                           const std::string& blockSize = "");

}  // namespace quarn::test
