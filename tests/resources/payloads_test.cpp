// The boot payloads compiled into the programs: ids, sizes, signature, padding, the bytes the
// QEMU boot tests run, and the assembly-time size checks of their sources.
#include "resources/payloads.h"
#include "support/test_util.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>

namespace quarn {
namespace {

std::string Bytes(std::span<const uint8_t> payload) { return std::string(payload.begin(), payload.end()); }

// Equal bytes; on a difference only the sizes and the first differing offset are reported.
::testing::AssertionResult SameBytes(const std::string& actual, const std::string& expected) {
    if (actual == expected) return ::testing::AssertionSuccess();
    size_t at = 0;
    while (at < actual.size() && at < expected.size() && actual[at] == expected[at]) ++at;
    return ::testing::AssertionFailure() << "sizes " << actual.size() << " and " << expected.size()
                                         << ", first difference at offset " << at;
}

std::string PayloadSourceDir() { return std::string(QUARN_SOURCE_DIR) + "/boot/payloads"; }

TEST(Payloads, CdLoaderIs2048BytesWithBootSignature) {
    auto loader = FindPayload(kPayloadCdLoader);
    ASSERT_EQ(loader.size(), 2048u);
    EXPECT_EQ(loader[2046], 0x55);
    EXPECT_EQ(loader[2047], 0xAA);
    // It starts with code (CLD), not with padding.
    EXPECT_EQ(loader[0], 0xFC);
}

TEST(Payloads, BootMenuIsPaddedToExactly12288Bytes) {
    auto menu = FindPayload(kPayloadBootMenu);
    ASSERT_EQ(menu.size(), 12288u);
    EXPECT_EQ(menu[0], 0xFC);
    // The program is shorter than its slot; the rest is zero padding up to the end.
    auto lastCode = std::find_if(menu.rbegin(), menu.rend(), [](uint8_t b) { return b != 0; });
    size_t used = static_cast<size_t>(menu.rend() - lastCode);
    EXPECT_LT(used, 12288u);
    EXPECT_GT(used, 2048u);
    // Its texts are in the program (the script runner's and run's messages).
    std::string text = Bytes(menu);
    for (const char* message : {"Bad command...", "File not found", "55AAh signature not found, run anyway? (Y/N) ",
                                "No-Emulation type image (raw)", "INT13/02h Read error (AX=", "MBOOT.MBT"})
        EXPECT_NE(text.find(message), std::string::npos) << message;
}

TEST(Payloads, UnknownIdsAreEmpty) {
    for (int id : {0, 139, 142, -1, 1000}) EXPECT_TRUE(FindPayload(id).empty()) << id;
}

// The boot tests run the files in <build>/payloads; they must be the bytes the programs carry.
TEST(Payloads, BuildTreeFilesAreTheEmbeddedBytes) {
    std::string dir = std::string(QUARN_BUILD_DIR) + "/payloads/";
    EXPECT_TRUE(SameBytes(test::ReadFile(dir + "cdloader.bin"), Bytes(FindPayload(kPayloadCdLoader))));
    EXPECT_TRUE(SameBytes(test::ReadFile(dir + "mboot.bin"), Bytes(FindPayload(kPayloadBootMenu))));
}

struct SizeCheckCase {
    const char* source;
    int id;
};

class PayloadSource : public ::testing::TestWithParam<SizeCheckCase> {};

// Assembling the committed source gives the embedded bytes; the same source with 13000 more
// bytes of code fails to assemble instead of producing an oversized program.
TEST_P(PayloadSource, AssemblesToEmbeddedBytesAndFailsWhenTooLarge) {
    const auto& c = GetParam();
    test::TempDir dir;
    std::string source = test::ReadFile(PayloadSourceDir() + "/" + c.source);
    auto run = [&](const std::string& text) {
        test::WriteFile(dir / c.source, text);
        return test::Run({"nasm", "-f", "bin", "-I" + PayloadSourceDir() + "/", "-o", dir / "out.bin", dir / c.source});
    };

    auto plain = run(source);
    ASSERT_EQ(plain.exitCode, 0) << plain.output;
    EXPECT_TRUE(SameBytes(test::ReadFile(dir / "out.bin"), Bytes(FindPayload(c.id))));

    size_t entry = source.find("\nstart:\n");
    ASSERT_NE(entry, std::string::npos);
    std::string grown = source;
    grown.insert(entry + 8, "    times 13000 db 90h\n");
    std::filesystem::remove(dir / "out.bin");
    auto big = run(grown);
    EXPECT_NE(big.exitCode, 0);
    EXPECT_NE(big.output.find("negative"), std::string::npos) << big.output;
}

INSTANTIATE_TEST_SUITE_P(Both, PayloadSource,
                         ::testing::Values(SizeCheckCase{"cdloader.asm", kPayloadCdLoader},
                                           SizeCheckCase{"mboot.asm", kPayloadBootMenu}),
                         [](const auto& info) { return info.param.id == kPayloadCdLoader ? "CdLoader" : "BootMenu"; });

// The floppy emulator copied to its own segment must fit there with its cache: the source states
// that limit; growing the emulator past it stops the assembly too.
TEST(PayloadSourceEmulator, FailsWhenTheEmulatorOutgrowsItsSegment) {
    test::TempDir dir;
    std::string emulator = test::ReadFile(PayloadSourceDir() + "/mboot_emulator.inc");
    size_t vars = emulator.find("\nemu_end:");
    ASSERT_NE(vars, std::string::npos);
    emulator.insert(vars + 1, "    times 1800 db 0\n");
    // Copy the sources, replacing the emulator.
    for (const auto& entry : std::filesystem::directory_iterator(PayloadSourceDir()))
        std::filesystem::copy_file(entry.path(), dir / entry.path().filename().string());
    test::WriteFile(dir / "mboot_emulator.inc", emulator);
    auto r = test::Run({"nasm", "-f", "bin", "-I" + dir.path() + "/", "-o", dir / "out.bin", dir / "mboot.asm"});
    EXPECT_NE(r.exitCode, 0);
    EXPECT_NE(r.output.find("division by zero"), std::string::npos) << r.output;
}

}  // namespace
}  // namespace quarn
