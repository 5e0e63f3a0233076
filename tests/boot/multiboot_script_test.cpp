// The boot menu as text: the script of the boot menu program, the preview and key names.
#include "boot/multiboot.h"
#include "support/test_util.h"

#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <set>
#include <sstream>

using namespace quarn;

namespace {

// Builds an item with only kind, key, description and drive set; every other field keeps the value
// a default-constructed QUARN_BOOT_ITEM gives it, so image items made here have no image path.
QUARN_BOOT_ITEM Item(int32_t kind, uint16_t key, const std::string& description, uint8_t drive = 0) {
    QUARN_BOOT_ITEM item;
    item.kind = kind;
    item.hotKey = key;
    item.description = description;
    item.drive = drive;
    return item;
}

// The script split into its CR LF lines; fails the test when a line ends otherwise.
std::vector<std::string> ScriptLines(const std::string& script) {
    // Each check records a failure but does not stop, so a malformed script still yields whatever
    // lines could be cut out of it.
    std::vector<std::string> lines;
    EXPECT_FALSE(script.empty());
    EXPECT_EQ(script.back(), '\0');
    EXPECT_EQ(script.find('\0'), script.size() - 1) << "one zero byte, at the very end";
    // Strips the final zero byte so that only CR LF lines remain; an empty script makes size() - 1
    // wrap, but the EXPECT above has already failed.
    std::string body = script.substr(0, script.size() - 1);
    size_t at = 0;
    // Cuts at each CR LF: "a\r\n\r\nb\r\n" gives {"a", "", "b"}, while a tail without CR LF fails
    // and ends the loop.
    while (at < body.size()) {
        size_t end = body.find("\r\n", at);
        EXPECT_NE(end, std::string::npos) << "unterminated line at " << at;
        if (end == std::string::npos) break;
        std::string text = body.substr(at, end - at);
        // find("\r\n") stops at the first pair, so a lone CR or LF before it would end up inside
        // the line; this catches it.
        EXPECT_EQ(text.find_first_of("\r\n"), std::string::npos) << text;
        lines.push_back(text);
        at = end + 2;
    }
    return lines;
}

TEST(MultiBootScript, TwoItemMenuByteForByte) {
    QuarnMultiBootImage menu;
    menu.NewMenu();
    menu.defaultItem = menu.AddItem(Item(kBootItemImage, 'A', "DOS boot disk"));
    menu.AddItem(Item(kBootItemReboot, 'R', "Reboot"));

    // The title's middle line is read back from the menu because this test only fixes its opening
    // words.
    const std::string dashes(78, '-');
    const std::string title = menu.titleLines[1];
    ASSERT_EQ(title.rfind(" Multi-boot CD Main Menu", 0), 0u) << title;
    // The default item is marked by "* " after 18 spaces and other items get 20 spaces. The getkey
    // line uses seconds 20 and the default item's key name. Labels count items from 1, and an
    // image item runs <index>.bin from mboot, where the index starts at 0.
    const std::string expected =
        ":start\r\n"
        "cls\r\n"
        "print " + dashes + "\r\n"
        "print " + title + "\r\n"
        "print " + dashes + "\r\n"
        "print\r\n"
        "print\r\n"
        "print\r\n"
        "print                   * DOS boot disk\r\n"
        "print                     Reboot\r\n"
        "print\r\n"
        "print Hit the key of choice:\r\n"
        "print\r\n"
        "print\r\n"
        "\r\n"
        ":mainkey\r\n"
        "getkey 20 a\r\n"
        "onkey a goto label_1\r\n"
        "onkey r goto label_2\r\n"
        "goto mainkey\r\n"
        ":label_1\r\n"
        "print DOS boot disk\r\n"
        "cd mboot\r\n"
        "run 0.bin\r\n"
        "getkey\r\n"
        "goto start\r\n"
        ":label_2\r\n"
        "print Reboot\r\n"
        "reboot\r\n"
        "getkey\r\n"
        "goto start\r\n"
        "\r\n";
    const std::string script = menu.BuildScript();
    // The builder's result ends with one zero byte, so the script is one byte longer than its
    // text.
    EXPECT_EQ(script, expected + std::string(1, '\0'));
    EXPECT_EQ(script.size(), expected.size() + 1) << "the length counts the final zero byte";
}

// ResetMenu returns to the default-constructed state, with no title lines and hasContent 0, not to
// the state NewMenu sets up.
TEST(MultiBootScript, NewMenuAndReset) {
    QuarnMultiBootImage menu;
    EXPECT_EQ(menu.hasContent, 0);
    menu.NewMenu();
    ASSERT_EQ(menu.titleLines.size(), 3u);
    EXPECT_EQ(menu.titleLines[0], std::string(78, '-'));
    EXPECT_EQ(menu.titleLines[2], std::string(78, '-'));
    EXPECT_LE(menu.titleLines[1].size(), 78u) << "fits the 80-column screen";
    EXPECT_EQ(menu.hasContent, 1);
    EXPECT_EQ(menu.wait, 1);
    EXPECT_EQ(menu.seconds, 20);

    menu.filePath = "x.mbi";
    menu.helpOn = 1;
    menu.helpLines = {"help"};
    menu.wait = 0;
    menu.seconds = 3;
    // AddItem returns a pointer to the stored item; ResetMenu must null defaultItem because the
    // items it points into are cleared.
    menu.defaultItem = menu.AddItem(Item(kBootItemReboot, 'R', "Reboot"));
    menu.ResetMenu();
    EXPECT_TRUE(menu.filePath.empty());
    EXPECT_TRUE(menu.titleLines.empty());
    EXPECT_TRUE(menu.helpLines.empty());
    EXPECT_TRUE(menu.items.empty());
    EXPECT_EQ(menu.defaultItem, nullptr);
    EXPECT_EQ(menu.wait, 1);
    EXPECT_EQ(menu.seconds, 20);
    EXPECT_EQ(menu.helpOn, 0);
    EXPECT_EQ(menu.hasContent, 0);
}

TEST(MultiBootScript, HelpPageAndF1Item) {
    QuarnMultiBootImage menu;
    menu.NewMenu();
    menu.helpOn = 1;
    menu.helpLines = {"First help line", "Second help line"};
    // Key code 0x70 is F1 in the key table, and the drive is written as lowercase hex without a
    // prefix, so 0x80 becomes "boot 80".
    menu.AddItem(Item(kBootItemDrive, 0x70, "Hard disk", 0x80));  // key F1
    const auto lines = ScriptLines(menu.BuildScript());

    // "print F1=Help" in place of the empty line after the titles.
    ASSERT_GT(lines.size(), 6u);
    EXPECT_EQ(lines[5], "print F1=Help");
    // No default item: the timeout acts as Escape, which no item answers.
    auto at = [&](const std::string& text) {
        auto it = std::find(lines.begin(), lines.end(), text);
        EXPECT_NE(it, lines.end()) << text;
        return it - lines.begin();
    };
    // Both the help entry and the item answer F1; the help entry's onkey line is written first,
    // and its label_0 comes before every item label.
    EXPECT_LT(at("getkey 20 esc"), at("onkey f1 goto label_0"));
    EXPECT_LT(at("onkey f1 goto label_0"), at("onkey f1 goto label_1")) << "the help line comes first";
    const auto help = at(":label_0");
    // Help section layout: cls, one print per help line, getkey, goto start, then the first item
    // label.
    ASSERT_LT(help + 6, static_cast<long>(lines.size()));
    EXPECT_EQ(lines[help + 1], "cls");
    EXPECT_EQ(lines[help + 2], "print First help line");
    EXPECT_EQ(lines[help + 3], "print Second help line");
    EXPECT_EQ(lines[help + 4], "getkey");
    EXPECT_EQ(lines[help + 5], "goto start");
    EXPECT_EQ(lines[help + 6], ":label_1");
    EXPECT_EQ(lines[at(":label_1") + 2], "boot 80");

    // Help lines count only while help is on.
    menu.helpOn = 0;
    const auto off = ScriptLines(menu.BuildScript());
    EXPECT_EQ(off[5], "print");
    EXPECT_EQ(std::count(off.begin(), off.end(), ":label_0"), 0);
}

// Each case is added third, after two other items, so its label is label_3 and an image item runs
// 2.bin.
TEST(MultiBootScript, ItemCommandsByKind) {
    struct Case { QUARN_BOOT_ITEM item; std::vector<std::string> commands; };
    const Case cases[] = {
        {Item(kBootItemDrive, 'H', "2nd disk", 0x81), {"boot 81"}},
        {Item(kBootItemDrive, 'F', "Floppy", 0), {"boot 0"}},
        {Item(kBootItemDrive, 'G', "B:", 1), {"boot 1"}},
        {Item(kBootItemDrive, 'X', "last", 0xFF), {"boot ff"}},
        {Item(kBootItemReboot, 'R', "Reboot"), {"reboot"}},
        {Item(kBootItemImage, 'I', "Image"), {"cd mboot", "run 2.bin"}},  // third item: \mboot\2.bin
    };
    for (const auto& c : cases) {
        QuarnMultiBootImage menu;
        menu.NewMenu();
        menu.AddItem(Item(kBootItemReboot, '1', "one"));
        menu.AddItem(Item(kBootItemReboot, '2', "two"));
        menu.AddItem(c.item);
        const auto lines = ScriptLines(menu.BuildScript());
        auto it = std::find(lines.begin(), lines.end(), ":label_3");
        ASSERT_NE(it, lines.end());
        // A section is the label, print, the commands, getkey and goto start, so 4 + n lines from
        // the label must exist.
        ASSERT_GE(lines.end() - it, static_cast<long>(4 + c.commands.size()));
        EXPECT_EQ(it[1], "print " + c.item.description);
        for (size_t i = 0; i < c.commands.size(); ++i) EXPECT_EQ(it[2 + i], c.commands[i]) << c.item.description;
        EXPECT_EQ(it[2 + c.commands.size()], "getkey");
        EXPECT_EQ(it[3 + c.commands.size()], "goto start");
    }
}

// Key 0x13 has no name, so the timed getkey falls back to esc; the onkey line for this first item
// uses a.
TEST(MultiBootScript, WaitSecondsKeysAndUnnamedKeys) {
    QuarnMultiBootImage menu;
    menu.NewMenu();
    menu.seconds = 7;
    menu.defaultItem = menu.AddItem(Item(kBootItemReboot, 0x13, "Pause has no name"));
    menu.AddItem(Item(kBootItemReboot, 0x2D, "Insert is spelled -"));
    auto lines = ScriptLines(menu.BuildScript());
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "getkey 7 esc"), 1) << "default key without a name";
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "onkey a goto label_1"), 1) << "an item key without a name";
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "onkey - goto label_2"), 1);

    // With wait 0 the script has no timed getkey line at all, even though seconds is still 7.
    menu.wait = 0;
    lines = ScriptLines(menu.BuildScript());
    for (const auto& l : lines) EXPECT_NE(l.rfind("getkey ", 0), 0u) << "no timed getkey without wait: " << l;
}

// The length arguments keep the embedded zero byte. CR, LF and NUL each become a space:
// "title\r\nreboot" prints as "title  reboot" with two spaces, so no injected text becomes a
// command line of its own.
TEST(MultiBootScript, ControlCharactersCannotBreakTheScript) {
    QuarnMultiBootImage menu;
    menu.NewMenu();
    menu.titleLines.push_back(std::string("title\r\nreboot", 13));
    menu.AddItem(Item(kBootItemReboot, 'R', std::string("desc\0boot 80\nx", 14)));
    const std::string script = menu.BuildScript();
    const auto lines = ScriptLines(script);
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "print title  reboot"), 1);
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "print desc boot 80 x"), 1);
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "boot 80"), 0);
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "reboot"), 1) << "only the item's own command";
}

// The preview is the script's print lines without the "print " prefix, each ending in LF.
TEST(MultiBootPreview, ScreenWithoutCommands) {
    QuarnMultiBootImage menu;
    menu.NewMenu();
    menu.AddItem(Item(kBootItemImage, 'A', "First"));
    menu.defaultItem = menu.AddItem(Item(kBootItemReboot, 'R', "Reboot"));
    const std::string dashes(78, '-');
    EXPECT_EQ(menu.BuildPreview(), dashes + "\n" + menu.titleLines[1] + "\n" + dashes +
                                       "\n\n\n\n"
                                       "                    First\n"
                                       "                  * Reboot\n"
                                       "\n"
                                       "Hit the key of choice:\n"
                                       "\n\n");
    menu.helpOn = 1;
    menu.helpLines = {"h"};
    menu.titleLines = {"Edited title"};
    // "Edited title\n" is 13 characters and "F1=Help\n" is 8, so 21 characters cover both lines;
    // with help on, F1=Help again takes the place of the first empty line.
    EXPECT_EQ(menu.BuildPreview().substr(0, 21), "Edited title\nF1=Help\n");
}

// Function keys are 0x70–0x7B, and the bits 0x2000 and 0x8000 add the prefixes sf and af. Letters
// are named by their uppercase codes, and the names are lowercase.
TEST(MultiBootKeys, EveryRowOfTheTable) {
    struct Case { uint16_t code; const char* name; };
    const Case cases[] = {
        {0x2D, "-"}, {0x3D, "="}, {0x2C, ","}, {0x2E, "."}, {0x2F, "/"},
        {0x1B, "esc"}, {0x08, "bs"}, {0x09, "tab"}, {0x0D, "entr"}, {0x20, "spc"},
        {0x24, "home"}, {0x26, "up"}, {0x25, "left"}, {0x21, "pgup"}, {0x27, "right"},
        {0x23, "end"}, {0x28, "down"}, {0x22, "pgdn"},
        {0x70, "f1"}, {0x79, "f10"}, {0x7B, "f12"},
        {0x2070, "sf1"}, {0x2075, "sf6"}, {0x207B, "sf12"},
        {0x8070, "af1"}, {0x807A, "af11"}, {0x807B, "af12"},
        {'A', "a"}, {'M', "m"}, {'Z', "z"}, {'0', "0"}, {'9', "9"},
    };
    for (const auto& c : cases) {
        auto name = QuarnMultiBootImage::KeyName(c.code);
        ASSERT_TRUE(name.has_value()) << std::hex << c.code;
        EXPECT_EQ(*name, c.name) << std::hex << c.code;
    }
    // Walks all 12 function keys under each of the three prefixes, 36 names in all.
    for (int f = 0; f < 12; ++f) {
        for (auto [base, prefix] : {std::pair<int, const char*>{0, "f"}, {0x2000, "sf"}, {0x8000, "af"}}) {
            auto name = QuarnMultiBootImage::KeyName(static_cast<uint16_t>(base + 0x70 + f));
            ASSERT_TRUE(name.has_value());
            EXPECT_EQ(*name, std::string(prefix) + std::to_string(f + 1));
        }
    }
    // 0x61-0x6F are number pad keys: their codes are not letters although they look like them.
    const uint16_t unnamed[] = {0x13, 0x00, 0x7C, 0x6F, 0x61, 0x69, 0x40, 0x5B, 0x3A, 0x2041, 0x8041, 0x4070, 0xA070, 0x2020, 0xFFFF, 0x10};
    for (uint16_t code : unnamed) EXPECT_FALSE(QuarnMultiBootImage::KeyName(code).has_value()) << std::hex << code;
}

// Every tag the builder writes must be one the boot menu program knows.
TEST(MultiBootKeys, TagsAreKnownToTheBootMenuProgram) {
    // Reads the menu program's command include and collects every quoted name that follows
    // key_tag.
    std::ifstream in(std::string(QUARN_SOURCE_DIR) + "/boot/payloads/mboot_commands.inc");
    ASSERT_TRUE(in.good());
    std::stringstream text;
    text << in.rdbuf();
    std::set<std::string> known;
    const std::string source = text.str();
    std::regex tag("key_tag \"([a-z0-9]+)\"");
    for (auto it = std::sregex_iterator(source.begin(), source.end(), tag); it != std::sregex_iterator(); ++it)
        known.insert((*it)[1]);
    // Guards against a regex that matches nothing, which would make the check below pass without
    // testing anything.
    ASSERT_GE(known.size(), 51u);
    // The counter is 32-bit so that the loop ends after 0xFFFF; a uint16_t counter would wrap to 0
    // and never stop.
    for (uint32_t code = 0; code <= 0xFFFF; ++code) {
        auto name = QuarnMultiBootImage::KeyName(static_cast<uint16_t>(code));
        // Only names longer than one character are looked up as tags; single letters, digits and
        // punctuation are not checked against the set.
        if (name && name->size() > 1) {
            EXPECT_EQ(known.count(*name), 1u) << *name;
        }
    }
}

}  // namespace
