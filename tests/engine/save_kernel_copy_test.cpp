// Save-as of an opened image copies the unchanged data of its files from the source image
// inside the kernel where the source container keeps its sectors in one piece (a plain ISO, an
// ISO behind a header), and through this process where it does not (raw BIN sectors). Either
// way the new image holds the same bytes.
#include <gtest/gtest.h>

#include <algorithm>

#include "engine/iso_control.h"
#include "engine/iso_descriptors.h"
#include "engine/iso_node.h"
#include "platform/fs.h"
#include "support/iso_images.h"
#include "support/test_util.h"

namespace quarn {
namespace {

// The image with the creation and modification dates of its volume descriptors (the time of
// the save) blanked.
std::string WithoutSaveDates(std::string bytes) {
    for (size_t at = 16 * 2048; at + 2048 <= bytes.size(); at += 2048) {
        std::fill_n(bytes.begin() + long(at + vd::kCreationDate), 2 * vd::kDateSize, '\0');
        if (static_cast<uint8_t>(bytes[at]) == 255) break;  // the terminator
    }
    return bytes;
}

TEST(SaveKernelCopy, EverySourceContainerGivesTheSameImage) {
    test::TempDir t;
    MakeDirectories(t / "src/sub");
    // Sizes that end inside a sector and chunks larger than one in-kernel call would be
    // useful; 3 MiB + 5 bytes crosses the 1 MiB steps of the copy.
    test::WritePatternFile(t / "src/big.bin", (3u << 20) + 5, 7);
    test::WritePatternFile(t / "src/sub/mid.bin", 70001, 8);
    test::WriteFile(t / "src/sub/small.txt", "small");
    test::WriteFile(t / "added.txt", "added after opening");
    const std::string plain = t / "plain.iso";
    ASSERT_TRUE(test::MakeIso(test::IsoTool::kXorriso, t / "src", plain, test::WithNames(true, true)));
    test::MakeHeaderCopy(plain, t / "headed.iso", 1000);
    test::MakeRawCopy(plain, t / "raw.bin", 1);

    struct Case {
        const char* what;
        std::string source;
    };
    const Case cases[] = {
        {"raw BIN (copied through this process)", t / "raw.bin"},
        {"plain ISO", plain},
        {"ISO behind a 1000-byte header", t / "headed.iso"},
    };
    std::string reference;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        QuarnISOControl control;
        ASSERT_EQ(control.OpenImage(c.source, false), kOk);
        ASSERT_EQ(control.root->AddPath(t / "added.txt"), kOk);
        const std::string out = t / "out.iso";
        ASSERT_EQ(control.SaveImageAs(out, nullptr, nullptr), kOk);
        const std::string bytes = WithoutSaveDates(test::ReadFile(out));
        if (reference.empty()) {
            reference = bytes;
            // What a peer reads of it: the source tree and the added file.
            ASSERT_TRUE(MakeDirectories(t / "expected"));
            ASSERT_EQ(test::Shell("cp -a '" + t / "src/." + "' '" + t / "expected" + "' && cp -p '" + t / "added.txt" +
                                  "' '" + t / "expected" + "'").exitCode, 0);
            const std::string read = t / "read";
            test::RunResult x = test::Run({"xorriso", "-osirrox", "on", "-indev", out, "-extract", "/", read});
            ASSERT_EQ(x.exitCode, 0) << x.output;
            EXPECT_TRUE(test::SameTree(t / "expected", read, false));
        } else {
            EXPECT_TRUE(bytes == reference) << "the saved image differs from the one saved from the raw BIN";
        }
    }
}

}  // namespace
}  // namespace quarn
