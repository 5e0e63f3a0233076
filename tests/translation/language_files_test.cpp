// Translators' language texts in $XDG_DATA_HOME/QuarnISO/languages: the folder, overriding a
// row of the table, extra rows, and reading an entry's bytes.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

#include "app/translation/language_files.h"
#include "app/translation/language_table.h"
#include "resources/languages.h"
#include "support/test_util.h"

using namespace quarn;
namespace fs = std::filesystem;

namespace {

// Sets XDG_DATA_HOME and HOME for one test and puts them back afterwards.
class UserFolder : public ::testing::Test {
protected:
    // Saves both variables before any change, an absent one as nullopt, so TearDown unsets it
    // rather than setting it to "".
    void SetUp() override {
        for (const char* name : {"XDG_DATA_HOME", "HOME"}) {
            const char* value = std::getenv(name);
            saved_.push_back({name, value ? std::optional<std::string>(value) : std::nullopt});
        }
        // Only XDG_DATA_HOME is set here; HOME is saved because tests change it.
        setenv("XDG_DATA_HOME", dir_.path().c_str(), 1);
        folder_ = fs::path(dir_.path()) / "QuarnISO" / "languages";
    }
    void TearDown() override {
        for (const auto& [name, value] : saved_) {
            if (value) setenv(name.c_str(), value->c_str(), 1);
            else unsetenv(name.c_str());
        }
    }
    void Put(const std::string& name, const std::string& bytes) {
        // The folder is created only when a file is put, so tests that put none have no languages
        // folder.
        fs::create_directories(folder_);
        test::WriteFile((folder_ / name).string(), bytes);
    }

    test::TempDir dir_;
    fs::path folder_;
    std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

TEST_F(UserFolder, FolderFromTheEnvironment) {
    EXPECT_EQ(UserLanguageFolder(), folder_);
    setenv("HOME", "/home/translator", 1);
    // An empty or relative XDG_DATA_HOME is ignored, and HOME/.local/share is used instead.
    for (const char* unusable : {"", "relative/data"}) {
        setenv("XDG_DATA_HOME", unusable, 1);
        EXPECT_EQ(UserLanguageFolder(), fs::path("/home/translator/.local/share/QuarnISO/languages"))
            << '"' << unusable << '"';
    }
    unsetenv("XDG_DATA_HOME");
    EXPECT_EQ(UserLanguageFolder(), fs::path("/home/translator/.local/share/QuarnISO/languages"));
    unsetenv("HOME");
    // With neither variable there is no folder, and the list is the table alone.
    EXPECT_TRUE(UserLanguageFolder().empty());
    EXPECT_TRUE(ListLanguages().size() == static_cast<size_t>(kLanguageCount));
}

TEST_F(UserFolder, WithoutFilesTheTableRowsInOrder) {
    const auto entries = ListLanguages();
    ASSERT_EQ(entries.size(), static_cast<size_t>(kLanguageCount));
    for (int i = 0; i < kLanguageCount; ++i) {
        EXPECT_EQ(entries[i].name, kLanguageTable[i].name);
        EXPECT_EQ(entries[i].resourceId, kLanguageTable[i].resourceId);
        EXPECT_TRUE(entries[i].userFile.empty());
    }
    // Here the spaces and parentheses of the table name are removed.
    EXPECT_EQ(CompactLanguageName("Chinese (Simplified)"), "ChineseSimplified");
    EXPECT_EQ(CompactLanguageName("Korea"), "Korea");
}

TEST_F(UserFolder, OverridesAndExtraRows) {
    // German.lng and Chinese (Traditional).lng carry table names, and chinesesimplified.LNG
    // overrides its row despite letter case and compact spelling. notes.txt, the nameless .lng and
    // the folder Klingon.lng are skipped, which leaves Esperanto and Zulu as the two extra rows.
    Put("German.lng", ":+Strings\r\n0=\"Deutsch (Entwurf)\"\r\n:-\r\n");
    Put("chinesesimplified.LNG", "a");
    Put("Chinese (Traditional).lng", "b");
    Put("Esperanto.lng", ":+Strings\r\n0=\"Esperanto\"\r\n:-\r\n");
    Put("Zulu.lng", "z");
    Put("notes.txt", "not a language");
    Put(".lng", "no name");
    fs::create_directories(folder_ / "Klingon.lng");

    const auto entries = ListLanguages();
    ASSERT_EQ(entries.size(), static_cast<size_t>(kLanguageCount) + 2);
    for (int i = 0; i < kLanguageCount; ++i) {
        EXPECT_EQ(entries[i].resourceId, kLanguageTable[i].resourceId);
        const int id = entries[i].resourceId;
        // 175, 161 and 162 are German and the two Chinese rows.
        const bool overridden = id == 175 || id == 161 || id == 162;
        EXPECT_EQ(!entries[i].userFile.empty(), overridden) << entries[i].name;
    }
    EXPECT_EQ(entries[4].userFile, folder_ / "German.lng");
    EXPECT_EQ(entries[1].userFile, folder_ / "chinesesimplified.LNG");
    EXPECT_EQ(entries[kLanguageCount].name, "Esperanto");
    // An extra row has no compiled-in text, hence resourceId 0.
    EXPECT_EQ(entries[kLanguageCount].resourceId, 0);
    EXPECT_EQ(entries[kLanguageCount + 1].name, "Zulu");

    EXPECT_EQ(UserOverrideFile(175), folder_ / "German.lng");
    // French (170) has no user file.
    EXPECT_TRUE(UserOverrideFile(170).empty());
    EXPECT_EQ(ReadLanguageEntry(entries[4]), ":+Strings\r\n0=\"Deutsch (Entwurf)\"\r\n:-\r\n");
    EXPECT_EQ(ReadLanguageEntry(entries[kLanguageCount + 1]), "z");
    // A row without a user file reads its compiled-in text.
    const auto french = FindLanguageResource(170);
    // Entry 3 is French in table order.
    EXPECT_EQ(ReadLanguageEntry(entries[3]),
              std::string(reinterpret_cast<const char*>(french.data()), french.size()));
}

TEST_F(UserFolder, UnreadableOrHugeFilesAreNotRead) {
    // One byte over kMaxLanguageFileSize: still listed, but not read.
    Put("Esperanto.lng", std::string(kMaxLanguageFileSize + 1, ';'));
    const auto entries = ListLanguages();
    ASSERT_EQ(entries.back().name, "Esperanto");
    EXPECT_FALSE(ReadLanguageEntry(entries.back()).has_value());
    // A user file that doesn't exist reads as nullopt, and so does a row whose id has neither
    // compiled-in text nor a user file.
    LanguageEntry gone{"Gone", 0, folder_ / "Gone.lng"};
    EXPECT_FALSE(ReadLanguageEntry(gone).has_value());
    LanguageEntry noText{"None", 999, {}};
    EXPECT_FALSE(ReadLanguageEntry(noText).has_value());
}

}  // namespace
