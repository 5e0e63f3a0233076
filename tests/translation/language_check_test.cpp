// The compiled-in language texts against the English one (the checker of language_check.h and
// the qlangcheck tool), and the faults the checker must catch.
#include <gtest/gtest.h>

#include <ostream>
#include <set>
#include <string>
#include <string_view>

#include "app/translation/language_check.h"
#include "app/translation/language_table.h"
#include "app/translation/multi_language.h"
#include "resources/languages.h"
#include "support/test_util.h"

namespace quarn {
// Test names show the row's name rather than its bytes.
void PrintTo(const LanguageRow& row, std::ostream* os) { *os << row.name; }
}  // namespace quarn

using namespace quarn;
using Kind = LanguageFinding::Kind;

namespace {

// Copies a resource's compiled-in bytes; an id with no text gives an empty string.
std::string Resource(int id) {
    const auto bytes = FindLanguageResource(id);
    return std::string(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

const std::string& English() {
    // Loaded once and shared as the model every text is checked against.
    static const std::string english = Resource(160);
    return english;
}

std::string Describe(const std::vector<LanguageFinding>& findings) {
    std::string out;
    for (const auto& f : findings) {
        out += std::string(FindingKindName(f.kind)) + " " + f.path + ": " + f.message + "\n";
    }
    return out;
}

class CompiledInText : public ::testing::TestWithParam<LanguageRow> {};

TEST_P(CompiledInText, IsCompleteAndClean) {
    const LanguageRow row = GetParam();
    const std::string bytes = Resource(row.resourceId);
    ASSERT_FALSE(bytes.empty()) << row.name << " is not compiled in";
    // One encoding rule: plain ASCII, or UTF-16LE after the byte-order mark.
    const bool utf16 = bytes.size() >= 2 && bytes[0] == '\xFF' && bytes[1] == '\xFE';
    if (!utf16) {
        for (char c : bytes) ASSERT_EQ(static_cast<unsigned char>(c) & 0x80, 0) << row.name;
    }
    // Any finding fails the test, warnings and missing strings included.
    const auto findings = CheckLanguageText(bytes, English());
    EXPECT_TRUE(findings.empty()) << row.name << ":\n" << Describe(findings);
    // String 0 is the language's own name, never left in English (except for English).
    QuarnMultiLanguage language;
    ASSERT_TRUE(language.LoadText(bytes));
    // The empty default makes a text without string 0 fail the next check.
    const std::string ownName = language.GetString(0, "");
    EXPECT_FALSE(ownName.empty());
    if (row.resourceId != 160) {
        EXPECT_NE(ownName, "English") << row.name;
    }
}

// One test per table row, named by resource id, for example Id175 for German.
INSTANTIATE_TEST_SUITE_P(AllRows, CompiledInText,
                         ::testing::ValuesIn(kLanguageTable, kLanguageTable + kLanguageCount),
                         [](const auto& info) { return "Id" + std::to_string(info.param.resourceId); });

TEST(CompiledInTexts, EachNamesItselfDifferently) {
    std::set<std::string> names;
    for (int i = 0; i < kLanguageCount; ++i) {
        QuarnMultiLanguage language;
        ASSERT_TRUE(language.LoadText(Resource(kLanguageTable[i].resourceId)));
        // insert reports false for a name already seen, so two rows with the same own name fail.
        EXPECT_TRUE(names.insert(language.GetString(0, "")).second) << kLanguageTable[i].name;
    }
}

// German's text as UTF-8 with CR LF, with one line replaced (or removed when `line` is empty).
std::string GermanWith(std::string_view startOfLine, std::string_view line) {
    // Searching for CR LF plus the start of the line matches only at a line start, and never on
    // the first line. GermanWith("82=", "") erases from after that CR LF to after the next one,
    // which drops the whole 82= line.
    std::string text = DecodeLanguageText(Resource(175));
    const size_t at = text.find("\r\n" + std::string(startOfLine));
    EXPECT_NE(at, std::string::npos) << startOfLine;
    // The EXPECT above has already failed the test; the text comes back unchanged.
    if (at == std::string::npos) return text;
    const size_t end = text.find("\r\n", at + 2);
    text.replace(at + 2, end + 2 - (at + 2), line.empty() ? std::string() : std::string(line) + "\r\n");
    return text;
}

// One faulty text and the finding it must produce.
struct FaultCase {
    const char* name;
    std::string text;
    Kind kind;
    const char* path;     // the finding's path
    const char* message;  // a part of its message
};

TEST(LanguageCheck, FindsEachFault) {
    // Each text differs from German in one line, except the last three, which are whole texts with
    // a broken form; findings about form carry an empty path. English has no string 76, so "string
    // beyond English" adds one.
    const FaultCase cases[] = {
        {"missing string", GermanWith("82=", ""), Kind::kMissing, "Strings.82", "not translated"},
        {"missing caption", GermanWith("StopBtn.", ""), Kind::kMissing,
         "ISOMakerSearch.StopBtn.Caption", "Stop"},
        {"placeholders swapped", GermanWith("4=", "4=\"%s Dateien, %d Bytes\""), Kind::kError,
         "Strings.4", "placeholders %s %d where English has %d %s"},
        {"placeholder lost", GermanWith("50=", "50=\"Dateien gefunden\""), Kind::kError,
         "Strings.50", "placeholders none"},
        {"unknown component", GermanWith("New2.", "Neu2.Caption=\"Neu\""), Kind::kError,
         "ISOMakerForm.Neu2.Caption", "not in the English text"},
        {"unknown property", GermanWith("New2.", "New2.Colour=\"Neu\""), Kind::kError,
         "ISOMakerForm.New2.Colour", "no property"},
        {"string beyond English", GermanWith("75=", "76=\"Kein Datentraeger\""), Kind::kError,
         "Strings.76", "not in the English text"},
        {"dialog accelerators collide", GermanWith("NoBtn.", "NoBtn.Caption=\"&jein\""),
         Kind::kError, "ISOOWQueryForm.NoBtn.Caption", "'&j' is also used by ISOOWQueryForm.YesBtn"},
        {"menu bar accelerators collide", GermanWith("View1.", "View1.Caption=\"&Datei2\""),
         Kind::kError, "ISOMakerForm.View1.Caption", "same menu"},
        {"non-ASCII accelerators fold case",
         GermanWith("SelRadioButton.", "SelRadioButton.Caption=\"&Übrige Dateien\""), Kind::kError,
         "ISOExtractForm.OWCheckBox.Caption", "also used by ISOExtractForm.SelRadioButton"},
        {"accelerator dropped", GermanWith("YesBtn.", "YesBtn.Caption=\"Ja && Amen\""),
         Kind::kWarning, "ISOOWQueryForm.YesBtn.Caption", "has none"},
        {"filter patterns changed", GermanWith("ISOSaveDialog.Filter", "ISOSaveDialog.Filter=\"ISO|*.img\""),
         Kind::kError, "ISOMakerForm.ISOSaveDialog.Filter", "same patterns"},
        {"filter field lost", GermanWith("17=", "17=\"CD-Abbilddateien|*.ISO\""), Kind::kError,
         "Strings.17", "same patterns"},
        {"text where English has a number", GermanWith("CapabilityLabel.", "CapabilityLabel.Width=\"89\""),
         Kind::kError, "ISOMakerForm.CapabilityLabel.Width", "English gives a number"},
        {"format broken", GermanWith("Exit1.", "Exit1.Caption=\"Beenden"), Kind::kError, "",
         "the quoted text is not closed"},
        {"Unix line ends", ":+Strings\n0=\"Deutsch\"\n:-\n", Kind::kError, "", "ends with LF alone"},
        {"not UTF-8", ":+Strings\r\n0=\"Fran\xE7" "ais\"\r\n:-\r\n", Kind::kError, "", "not UTF-8"},
    };
    // A case passes when at least one finding has its kind, exactly its path, and contains its
    // message part; other findings are allowed.
    for (const FaultCase& c : cases) {
        const auto findings = CheckLanguageText(c.text, English());
        bool found = false;
        for (const auto& f : findings) {
            found = found || (f.kind == c.kind && f.path == c.path &&
                              f.message.find(c.message) != std::string::npos);
        }
        EXPECT_TRUE(found) << c.name << ":\n" << Describe(findings);
    }
}

TEST(LanguageCheck, DoubledAmpersandIsNoAccelerator) {
    // "&&" shows a literal '&': no collision with "&Ja", only the warning that none is marked.
    const auto findings =
        CheckLanguageText(GermanWith("NoBtn.", "NoBtn.Caption=\"Nein && Ja\""), English());
    // Collisions are errors, so no error shows the "&&" did not become an accelerator; the single
    // finding left is the warning on NoBtn itself.
    for (const auto& f : findings) EXPECT_NE(f.kind, Kind::kError) << Describe(findings);
    ASSERT_EQ(findings.size(), 1u) << Describe(findings);
    EXPECT_EQ(findings[0].path, "ISOOWQueryForm.NoBtn.Caption");
}

TEST(LanguageCheck, PlaceholderFlagsAndPercentSigns) {
    const std::string english = ":+Strings\r\n1=\"%5.2f%% of %-3lu\"\r\n:-\r\n";
    // The same widths, precisions, lengths and "%%" on both sides give no finding; "%%" is not a
    // placeholder.
    EXPECT_TRUE(CheckLanguageText(":+Strings\r\n1=\"%5.2f%% von %-3lu\"\r\n:-\r\n", english).empty());
    // Dropping the flags of %5.2f and %-3lu is one finding, on the string's path.
    const auto wrong = CheckLanguageText(":+Strings\r\n1=\"%f%% von %lu\"\r\n:-\r\n", english);
    ASSERT_EQ(wrong.size(), 1u) << Describe(wrong);
    EXPECT_EQ(wrong[0].path, "Strings.1");
}

// qlangcheck as a translator runs it.
TEST(Qlangcheck, ChecksFilesAndTheCompiledInTexts) {
    const std::string tool = test::ProgramPath("qlangcheck");
    // --builtin checks every compiled-in text; the Korea line serves as a sample of the per-text
    // summary.
    const auto builtin = test::Run({tool, "--strict", "--builtin"});
    EXPECT_EQ(builtin.exitCode, 0) << builtin.output;
    EXPECT_NE(builtin.output.find("Korea: 0 error(s), 0 missing, 0 warning(s)"), std::string::npos)
        << builtin.output;

    test::TempDir dir;
    test::WriteFile(dir / "Missing.lng", GermanWith("82=", ""));
    test::WriteFile(dir / "Broken.lng", GermanWith("NoBtn.", "NoBtn.Caption=\"&Jein\""));
    const auto missing = test::Run({tool, dir / "Missing.lng"});
    // Missing strings alone are reported with exit 0; --strict makes them exit 1.
    EXPECT_EQ(missing.exitCode, 0) << missing.output;
    EXPECT_NE(missing.output.find("Missing.lng: missing: Strings.82: not translated"), std::string::npos)
        << missing.output;
    EXPECT_EQ(test::Run({tool, "--strict", dir / "Missing.lng"}).exitCode, 1);
    // One file with an error makes the whole run exit 1, even though the other file has only
    // missing strings.
    const auto broken = test::Run({tool, dir / "Missing.lng", dir / "Broken.lng"});
    EXPECT_EQ(broken.exitCode, 1) << broken.output;
    EXPECT_NE(broken.output.find("Broken.lng: error: ISOOWQueryForm.NoBtn.Caption"), std::string::npos)
        << broken.output;
    // A file that cannot be read, or no file at all, gives exit 2.
    EXPECT_EQ(test::Run({tool, dir / "absent.lng"}).exitCode, 2);
    EXPECT_EQ(test::Run({tool}).exitCode, 2);
    // Another English model: the German text checked against itself is clean.
    test::WriteFile(dir / "German.lng", Resource(175));
    // --english replaces the compiled-in model, here with German itself, so nothing is missing or
    // different.
    EXPECT_EQ(test::Run({tool, "--strict", "--english", dir / "German.lng", dir / "German.lng"}).exitCode, 0);
}

// The compiled-in .lng files are what scripts/make-language-texts.py makes of their sources.
TEST(LanguageSources, CompiledTextsMatchTheirSources) {
    // Needs python3 on the PATH; if it cannot be started, Run reports exit 127.
    const auto check = test::Run({"python3", std::string(QUARN_SOURCE_DIR) + "/scripts/make-language-texts.py",
                                  "--check"});
    EXPECT_EQ(check.exitCode, 0) << check.output;
}

}  // namespace
