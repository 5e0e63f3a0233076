// Status messages in the current language, the language table, and the English text compiled
// into the program.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <string_view>

#include "app/translation/language_table.h"
#include "app/translation/multi_language.h"
#include "diskimage/di_status.h"
#include "resources/languages.h"

using namespace quarn;

namespace {

// A text whose strings 55-79 are "S55".."S79".
std::string NumberedStatusStrings() {
    // Values here are single-quoted; strings 55-79 are the ones status messages read.
    std::string text = ":+Strings\r\n";
    for (int n = 55; n <= 79; ++n) text += std::to_string(n) + "='S" + std::to_string(n) + "'\r\n";
    return text;
}

TEST(TranslatedStatusMessage, PicksTheStringOfEachStatus) {
    QuarnMultiLanguage language;
    ASSERT_TRUE(language.LoadText(NumberedStatusStrings()));
    struct Row {
        Status status;
        std::string expected;
    };
    // Statuses 0, 1, 5 and 16 read string 55 + status, for example 5 -> 60; 17 to 31 map to
    // strings out of order. Any status without its own string, 1000 included, falls to 79. Three
    // disk-image codes keep their engine text even with a text loaded, while the other 0x4xxxx
    // codes fall to 79.
    const Row rows[] = {
        {0, "S55"},   {1, "S56"},   {5, "S60"},   {16, "S71"},
        {17, "S74"},  {20, "S73"},  {24, "S72"},  {27, "S78"},  {29, "S75"},  {31, "S77"},
        {18, "S79"},  {19, "S79"},  {25, "S79"},  {30, "S79"},  {1000, "S79"},
        {0x40002, "Failed to open disk image file!"},
        {0x40005, "Found an invalid clust number."},
        {0x4000C, "Can't found the specified file."},
        {0x40006, "S79"},  {0x40000, "S79"},  {0x40001, "S79"},  {0x4000D, "S79"},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(language.TranslatedStatusMessage(row.status), row.expected) << row.status;
    }
}

// Each domain reads its numbers in its own table: 1 is "failed" for the image engine and "no
// disc" for the disc reader.
TEST(TranslatedStatusMessage, EachDomainHasItsOwnStrings) {
    std::string text = ":+Strings\r\n";
    for (int n = 8; n <= 15; ++n) text += std::to_string(n) + "='D" + std::to_string(n) + "'\r\n";
    text += "56='S56'\r\n79='S79'\r\n";
    QuarnMultiLanguage language;
    ASSERT_TRUE(language.LoadText(text));
    // Nothing loaded, so it gives the built-in English defaults.
    QuarnMultiLanguage none;
    struct Row {
        StatusDomain domain;
        uint32_t code;
        std::string translated;
        std::string fallback;  // with no language text loaded
    };
    // DiscRead code c from 1 to 8 reads string c + 7, and any larger code reads string 15; code 0
    // has no message either way. Code 1 reads string 56 in both image domains.
    const Row rows[] = {
        {StatusDomain::Image, 1, "S56", "ISO action is Failed"},
        {StatusDomain::DiskImage, 1, "S56", "ISO action is Failed"},
        {StatusDomain::DiskImage, 0x40002, "Failed to open disk image file!", "Failed to open disk image file!"},
        {StatusDomain::DiscRead, 0, "", ""},
        {StatusDomain::DiscRead, 1, "D8", "No CD in CD-ROM"},
        {StatusDomain::DiscRead, 2, "D9", "Can not read CD track information"},
        {StatusDomain::DiscRead, 3, "D10", "It's Audio CD"},
        {StatusDomain::DiscRead, 4, "D11", "Failed to Read CD Sector"},
        {StatusDomain::DiscRead, 5, "D12", "Can not create output file"},
        {StatusDomain::DiscRead, 6, "D13", "Can't found boot volume,this is nonbootable CD!"},
        {StatusDomain::DiscRead, 7, "D14", "Unknown or Invalid boot volume"},
        {StatusDomain::DiscRead, 8, "D15", "Failed to make ISO!"},
        {StatusDomain::DiscRead, 99, "D15", "Failed to make ISO!"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.code);
        // The same code reads different strings depending on the domain paired with it.
        EXPECT_EQ(language.TranslatedStatusMessage(JobStatus{row.domain, row.code}), row.translated);
        EXPECT_EQ(none.TranslatedStatusMessage(JobStatus{row.domain, row.code}), row.fallback);
    }
    // The bare number is the image engine's.
    EXPECT_EQ(language.TranslatedStatusMessage(Status(1)), "S56");
}

TEST(TranslatedStatusMessage, DefaultsAreTheEngineTexts) {
    QuarnMultiLanguage none;
    // With nothing loaded, each status is the engine's own text, in both number ranges.
    for (Status status = 0; status <= 40; ++status) {
        EXPECT_EQ(none.TranslatedStatusMessage(status), StatusMessage(status)) << status;
    }
    for (Status status = 0x40000; status <= 0x4000E; ++status) {
        EXPECT_EQ(none.TranslatedStatusMessage(status), DiskImageStatusMessage(status)) << status;
    }
}

TEST(LanguageTable, SixteenRowsInMenuOrder) {
    // Menu order, not id order: French (170) and German (175) come before Danish (163).
    const std::pair<std::string_view, int> expected[] = {
        {"English", 160},    {"Chinese (Simplified)", 161}, {"Chinese (Traditional)", 162},
        {"French", 170},     {"German", 175},  {"Danish", 163},   {"Portuguese", 164},
        {"Swedish", 165},    {"Norwegian", 166}, {"Dutch", 167}, {"Spanish", 168},
        {"Hungarian", 169},  {"Russian", 171}, {"Italian", 172}, {"Albanian", 173},
        {"Korea", 174},
    };
    // A row added to the table without being listed here fails the build.
    static_assert(std::size(expected) == kLanguageCount);
    for (int i = 0; i < kLanguageCount; ++i) {
        EXPECT_EQ(kLanguageTable[i].name, expected[i].first);
        EXPECT_EQ(kLanguageTable[i].resourceId, expected[i].second);
        EXPECT_LE(std::string_view(kLanguageTable[i].name).size(), 31u);
    }
    // The table holds one more row after the last language, with resourceId 0.
    EXPECT_EQ(kLanguageTable[kLanguageCount].resourceId, 0);
    // Lookup ignores letter case; unknown and empty names give nullptr.
    ASSERT_NE(FindLanguageByName("gERMAN"), nullptr);
    EXPECT_EQ(FindLanguageByName("gERMAN")->resourceId, 175);
    EXPECT_EQ(FindLanguageByName("chinese (simplified)")->resourceId, 161);
    EXPECT_EQ(FindLanguageByName("Klingon"), nullptr);
    EXPECT_EQ(FindLanguageByName(""), nullptr);
}

// The English texts of strings 1-85, which are also the built-in defaults at every call site
// (55-79 there come from the engine's status texts).
const char* const kEnglishStrings[86] = {
    "English", "Quarn ISO Maker - New image file", "ERROR", "Total Size: %dM",
    "%d files  %s bytes", "Directory", "%s has already been existed!", "Name can not be empty!",
    "No CD in CD-ROM", "Can not read CD track information", "It's Audio CD",
    "Failed to Read CD Sector", "Can not create output file",
    "Can't found boot volume,this is nonbootable CD!", "Unknown or Invalid boot volume",
    "Failed to make ISO!", "ISO to BIN Convertor",
    "CD Image files(*.ISO)|*.ISO|All Files(*.*)|*.*",
    "BIN Image files(*.BIN)|*.BIN|All Files(*.*)|*.*", "BIN to ISO Convertor",
    "Make boot image file from disk ...", "Do you want to save %s?",
    "Do you want to save new image file?", "Query", "Any format to ISO Convertor",
    "Please choose folder", "Any format to BIN/CUE Converter", "Saving %s", "Now saving %s ...",
    "Saving ", "Generating Path table ...", "Please wait, Computing CRC now ...",
    "ISO Image(*.iso)|*.iso", "Bootable Image File(*.bif)|*.bif", "Not found CD-R/RW Driver!",
    "Information", "No CD-R/RW disc in", "CD-R disc in", "CD-RW disc in", "The disc is not blank",
    "CD-RW disc in, but not blank", "&Cancel", "Burn CD!", "Close Session ...", "Erasing now ...",
    "Burn CD! (Failure)", "Burn CD! (Cancel)", "Burn CD! (Success)", "&Close", "Searching ",
    "Found %d files or directories",
    "Please enter the load segment as a 4 digit (0-9,A-F) hex number.",
    "Please enter the sect count as an integer between 1 and 128.",
    "Can't open bootable image file.", "Bootable image file is too large to load.",
    "ISO action is succeed", "ISO action is Failed",
    "Can't find the file or file isn't CD image file!", "The ISO file size doesn't align with 2048",
    "The ISO file size must be large 32K", "Fail to read the ISO file",
    "Missing primary volume in the ISO file", "Missing supplement volume in the ISO file",
    "Missing terminate volume in the ISO file", "Can't open file", "No file has been opened!",
    "Found an invalid directory in the ISO file!", "Found an invalid file entry in the ISO file!",
    "Can't load the specified file", "Added file is too large",
    "Added file has already been existed", "No enough space to add file or directory!",
    "No enough disk space!", "Invalid boot image file!", "Not found bootable volume!",
    "No disk in driver", nullptr, "Can't write CD image file!", "Invalid disk format!",
    "Unknown Error", "Help us translate QuarnISO",
    "Translate QuarnISO into your native language or update exist native language.",
    "'%s' has already been existed. Do you want to overwrite it?",
    "You should choose one of boot-type at least", "Please choose bootable image file!",
    "The CD/DVD Image file isn't bootable!",
};

std::string_view EnglishBytes() {
    // The view points into the compiled-in resource bytes.
    const auto bytes = FindLanguageResource(160);
    return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

TEST(EnglishText, IsCompiledInWithCrLfLineEnds) {
    const std::string_view text = EnglishBytes();
    ASSERT_FALSE(text.empty());
    // Every CR must be followed by LF and every LF preceded by CR, so a lone one of either fails.
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\r') {
            EXPECT_TRUE(i + 1 < text.size() && text[i + 1] == '\n') << i;
        }
        if (text[i] == '\n') {
            EXPECT_TRUE(i > 0 && text[i - 1] == '\r') << i;
        }
    }
    // Ids 0 and 159, just below English's 160, have no text.
    EXPECT_TRUE(FindLanguageResource(0).empty());
    EXPECT_TRUE(FindLanguageResource(159).empty());
}

TEST(EnglishText, ParsesWithEveryWindowAndTheStrings) {
    QuarnMultiLanguage language;
    LanguageTextFailure failure;
    // failure.line says where parsing stopped.
    ASSERT_TRUE(language.LoadText(EnglishBytes(), &failure)) << "line " << failure.line;
    for (const char* window :
         {"ISOMakerForm", "ISOBootOptionForm", "ISOBurnCDForm", "ISOCDRomProgressForm",
          "ISOConvertorForm", "ISOConvertProgressForm", "ISODirSelectForm", "ISOExtractNotifyForm",
          "ISOMakeFromCDRomForm", "QuarnPropertyForm", "ISOSaveForm", "ISOExtractForm",
          "ISOMakerSearch", "AboutForm", "ISOOWQueryForm", "ISOFileBrowserForm", "ISOMultiBootForm",
          "ISOBootWizardForm", "ISOHelpForm", "Strings"}) {
        const QuarnMultiProperty* section = language.FindMember(window);
        ASSERT_NE(section, nullptr) << window;
        EXPECT_TRUE(section->IsObject()) << window;
    }
    // Exactly the 20 sections listed above, so an extra top-level section fails.
    EXPECT_EQ(language.Children().size(), 20u);
    ASSERT_NE(language.StringsSection(), nullptr);
    std::set<std::string> numbers;
    for (const auto& entry : language.StringsSection()->Children()) numbers.insert(entry->Name());
    // Each non-null entry must read back exactly, and a null entry (76) must be absent. Every
    // number found is erased, so any left over lies outside 0-85.
    for (int n = 0; n <= 85; ++n) {
        if (kEnglishStrings[n] == nullptr) {
            EXPECT_EQ(numbers.count(std::to_string(n)), 0u) << n;
            continue;
        }
        // "(missing)" makes an absent string fail with a readable value.
        EXPECT_EQ(language.GetString(n, "(missing)"), kEnglishStrings[n]) << n;
        numbers.erase(std::to_string(n));
    }
    EXPECT_TRUE(numbers.empty()) << "strings beyond 0-85: " << *numbers.begin();
    // The four list columns of the main window.
    const auto* form = static_cast<const QuarnMultiObj*>(language.FindMember("ISOMakerForm"));
    const auto* list = dynamic_cast<const QuarnMultiObj*>(form->FindMember("ISOListView"));
    ASSERT_NE(list, nullptr);
    EXPECT_NE(dynamic_cast<const QuarnMultiColumns*>(list->FindMember("Columns")), nullptr);
}

TEST(EnglishText, StatusMessagesMatchTheEngineTexts) {
    QuarnMultiLanguage english, none;
    ASSERT_TRUE(english.LoadText(EnglishBytes()));
    for (Status status = 0; status <= 40; ++status) {
        // The engine's texts of 6-8 spell "volumn"; the English text corrects it to "volume".
        if (status >= 6 && status <= 8) {
            std::string engine = none.TranslatedStatusMessage(status);
            // If the engine text lacked "volumn", find would give npos and replace would throw
            // std::out_of_range, failing the test.
            engine.replace(engine.find("volumn"), 6, "volume");
            EXPECT_EQ(english.TranslatedStatusMessage(status), engine) << status;
            continue;
        }
        // Every other status 0-40 must read the same from the English text as with nothing loaded.
        EXPECT_EQ(english.TranslatedStatusMessage(status), none.TranslatedStatusMessage(status))
            << status;
    }
}

}  // namespace
