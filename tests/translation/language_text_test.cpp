// Reading language texts: line ends, encodings, sections, paths, values, and every rule whose
// breach refuses the whole text.
#include <gtest/gtest.h>

#include <string>
#include <variant>

#include "app/translation/multi_language.h"

using namespace quarn;

namespace {

using E = LanguageTextError;

// The tree as one line of text: name{children} for containers (with "#" for Columns
// containers), name=value for properties ("s:" text, "i:" integer, "d:" double).
std::string Dump(const QuarnMultiProperty& node) {
    // Containers contribute their name followed by braces, so the root, whose name the table
    // expects to be empty, dumps as "{...}"; a property contributes name=value.
    std::string out = node.Name();
    if (!node.IsObject()) {
        const auto& value = node.GetValue();
        // The prefix comes from which alternative the value holds, while the value itself is
        // written with ValueText, so a hex 0xFFFFFFFF shows as "i:-1".
        if (std::holds_alternative<std::string>(value)) return out + "=s:" + node.ValueText();
        if (std::holds_alternative<int32_t>(value)) return out + "=i:" + node.ValueText();
        // Any value that is neither text nor a 32-bit integer is labelled "d:", so this branch
        // covers every remaining alternative.
        return out + "=d:" + node.ValueText();
    }
    // A Columns container is told apart only by its dynamic type, marked with "#" so that
    // "Columns" and "columns" dump differently.
    if (dynamic_cast<const QuarnMultiColumns*>(&node) != nullptr) out += "#";
    out += "{";
    // The cast relies on IsObject being true only for QuarnMultiObj and its subclasses; children
    // are dumped in their stored order, which the expected trees treat as insertion order.
    const auto& children = static_cast<const QuarnMultiObj&>(node).Children();
    for (size_t i = 0; i < children.size(); ++i) {
        if (i > 0) out += ",";
        out += Dump(*children[i]);
    }
    return out + "}";
}

// Builds UTF-16 little-endian bytes behind the FF FE mark, low byte first: 0x00E9 becomes E9 00
// and 0x4E2D becomes 2D 4E.
std::string Utf16Le(std::u16string_view text) {
    std::string out = "\xFF\xFE";
    for (char16_t unit : text) {
        out.push_back(static_cast<char>(unit & 0xFF));
        out.push_back(static_cast<char>(unit >> 8));
    }
    return out;
}

struct Case {
    const char* what;
    std::string text;
    // Every other value names the rule the text must break, and LoadText must then return false.
    E error;        // kNone: the text loads
    size_t line;    // failing line
    // Left empty for failing cases, since no tree is compared then.
    std::string tree;  // Dump of the root after a successful load
};

// Found by gtest through argument-dependent lookup, so a failing case is printed as its
// description instead of raw bytes.
void PrintTo(const Case& c, std::ostream* out) { *out << c.what; }

// The test name: the case's description in letters, digits and "_".
std::string CaseName(const testing::TestParamInfo<Case>& info) {
    // Runs of other characters collapse to one "_", and leading ones are dropped, so
    // "0='English';comment" at index 10 becomes "0_English_comment_10".
    std::string name;
    for (const char* p = info.param.what; *p != '\0'; ++p) {
        const char c = *p;
        const bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
        if (keep) name += c;
        else if (!name.empty() && name.back() != '_') name += '_';
    }
    // The index keeps names unique where descriptions repeat, as the two "empty text" cases do.
    return name + "_" + std::to_string(info.index);
}

class LanguageTextTable : public testing::TestWithParam<Case> {};

TEST_P(LanguageTextTable, LoadsOrFailsAsTheFormatSays) {
    const Case& c = GetParam();
    QuarnMultiLanguage language;
    // Something loaded before must be gone whatever the outcome.
    ASSERT_TRUE(language.LoadText(":+Strings\r1='old'\r"));
    LanguageTextFailure failure;
    const bool loaded = language.LoadText(c.text, &failure);
    EXPECT_EQ(failure.error, c.error) << c.what;
    if (c.error == E::kNone) {
        EXPECT_TRUE(loaded) << c.what;
        EXPECT_EQ(Dump(language), c.tree) << c.what;
    } else {
        EXPECT_FALSE(loaded) << c.what;
        EXPECT_EQ(failure.line, c.line) << c.what;
        // A refused text must leave nothing behind: no tree, no strings section, and defaults from
        // GetString.
        EXPECT_TRUE(language.Empty()) << c.what;
        EXPECT_EQ(language.StringsSection(), nullptr) << c.what;
        EXPECT_EQ(language.GetString(1, "default"), "default") << c.what;
    }
}

// Behind ";" this makes a 4097-character comment line, one more than the 4096 accepted by the
// "4096 characters" case, where A=' plus 4092 x plus ' is exactly 4096.
const std::string kLong4096(4096, 'x');

INSTANTIATE_TEST_SUITE_P(
    Format, LanguageTextTable,
    testing::Values(
        // Lines, blanks, comments.
        Case{"empty text", "", E::kNone, 0, "{}"},
        Case{"comments and blank lines", "; one\r\r  \t; two\r\n\t\r", E::kNone, 0, "{}"},
        Case{"CR LF and CR end lines alike", "A=1\r\nB=2\rC=3", E::kNone, 0, "{A=i:1,B=i:2,C=i:3}"},
        Case{"blanks and tabs around =", " \tA \t= \t'x'\r", E::kNone, 0, "{A=s:x}"},
        Case{"a lone LF does not end a line", "A='x'\nB='y'\r", E::kNone, 0, "{A=s:x}"},
        Case{"LF after CR LF starts a line with a stray character", "A=1\r\n\nB=2\r", E::kBadLine, 2, ""},
        Case{"the text ends at NUL", std::string("A=1\r\0B=\r", 8), E::kNone, 0, "{A=i:1}"},
        Case{"4096 characters", "A='" + std::string(4092, 'x') + "'", E::kNone, 0,
             "{A=s:" + std::string(4092, 'x') + "}"},
        Case{"4096 two-byte characters", ";" + [] {
                 std::string s;
                 // ";" and 4095 copies of é make 4096 characters but 8191 bytes, so the length
                 // limit must count characters, not bytes.
                 for (int i = 0; i < 4095; ++i) s += "\xC3\xA9";
                 return s;
             }(), E::kNone, 0, "{}"},
        Case{"4097 characters", "A=1\r;" + kLong4096 + "\rB=2", E::kLineTooLong, 2, ""},
        // Quoted values.
        Case{"0='English';comment", ":+Strings\r0='English';comment\r", E::kNone, 0,
             "{Strings{0=s:English}}"},
        Case{"backslash before a quote is kept", ":+Strings\r1=\"say \\\"hi\\\"\" rest\r", E::kNone, 0,
             "{Strings{1=s:say \\\"hi\\\"}}"},
        Case{"the other quote inside a text", "A=\"It's\"\rB='a \"b\"'", E::kNone, 0,
             "{A=s:It's,B=s:a \"b\"}"},
        Case{"empty text", "A=''", E::kNone, 0, "{A=s:}"},
        Case{"unclosed quote", "A='x\r", E::kUnclosedQuote, 1, ""},
        Case{"a quote behind a backslash does not close", "A=\"x\\\"\r", E::kUnclosedQuote, 1, ""},
        // Numbers.
        Case{"decimal", "A=89", E::kNone, 0, "{A=i:89}"},
        Case{"largest decimal", "A=2147483647", E::kNone, 0, "{A=i:2147483647}"},
        Case{"hexadecimal", "A=0x1F\rB=0XfF\rC=0xFFFFFFFF", E::kNone, 0, "{A=i:31,B=i:255,C=i:-1}"},
        Case{"fraction", "A=1.5\rB=0.25", E::kNone, 0, "{A=d:1.5,B=d:0.25}"},
        Case{"number then comment or blank", "A=12;c\rB=13 rest\rC=14\tx", E::kNone, 0,
             "{A=i:12,B=i:13,C=i:14}"},
        Case{"decimal too large", "A=2147483648", E::kBadNumber, 1, ""},
        Case{"hexadecimal too large", "A=0x100000000", E::kBadNumber, 1, ""},
        Case{"0x without digits", "A=0x", E::kBadNumber, 1, ""},
        Case{"not a hex digit", "A=0x1G", E::kBadNumber, 1, ""},
        Case{"letters after digits", "A=12ab", E::kBadNumber, 1, ""},
        Case{"a word", "A=abc", E::kBadNumber, 1, ""},
        Case{"underscore", "A=1_0", E::kBadNumber, 1, ""},
        Case{"two dots", "A=1.2.3", E::kBadNumber, 1, ""},
        Case{"nothing after the dot", "A=1.", E::kBadNumber, 1, ""},
        Case{"letters after the dot", "A=1.x", E::kBadNumber, 1, ""},
        Case{"hex fraction", "A=0x1.5", E::kBadNumber, 1, ""},
        Case{"number followed by a sign", "A=12-", E::kBadNumber, 1, ""},
        // Entries.
        Case{"missing =", "A 1", E::kMissingEquals, 1, ""},
        Case{"path alone", "\r\rA.B", E::kMissingEquals, 3, ""},
        Case{"empty identifier in a path", "A..B=1", E::kBadLine, 1, ""},
        Case{"path ending in a dot", "A.=1", E::kBadLine, 1, ""},
        Case{"line starting with a dot", ".A=1", E::kBadLine, 1, ""},
        Case{"line starting with a sign", "-A=1", E::kBadLine, 1, ""},
        Case{"no value", "A=", E::kMissingValue, 1, ""},
        Case{"negative number", "A=-1", E::kMissingValue, 1, ""},
        Case{"a value given again replaces it", "A=1\rA='x'", E::kNone, 0, "{A=s:x}"},
        Case{"paths make containers", "A.B.C=1\rA.B.D=2\rA.E=3", E::kNone, 0, "{A{B{C=i:1,D=i:2},E=i:3}}"},
        Case{"Columns containers", "L.Columns.0.Caption='x'\rL.columns.1=2", E::kNone, 0,
             "{L{Columns#{0{Caption=s:x}},columns{1=i:2}}}"},
        Case{"names are case-sensitive", "a=1\rA=2", E::kNone, 0, "{a=i:1,A=i:2}"},
        Case{"container where a property is", "A=1\rA.B=2", E::kPropertyClash, 2, ""},
        Case{"property where a container is", "A.B=1\rA=2", E::kPropertyClash, 2, ""},
        // Sections.
        Case{"sections nest, close and reopen",
             ":+A\r:+B\rC=1\r:-\rD=2\r:- rest\rE=3\r:+A ; again\rF=4", E::kNone, 0,
             "{A{B{C=i:1},D=i:2,F=i:4},E=i:3}"},
        Case{"sections left open are ended", ":+A\r:+B", E::kNone, 0, "{A{B{}}}"},
        Case{"section name followed by ; or tab", ":+A;x\r:-\r:+B\tx", E::kNone, 0, "{A{},B{}}"},
        Case{"section named Columns", ":+Columns\r0.Caption='x'", E::kNone, 0, "{Columns#{0{Caption=s:x}}}"},
        Case{":- as the first line", ":-\rA=1", E::kCloseWithoutOpen, 1, ""},
        Case{":- once too often", ":+A\r:-\r:-", E::kCloseWithoutOpen, 3, ""},
        Case{":+ without a name", ":+\r", E::kBadSection, 1, ""},
        Case{":+ and a blank before the name", ":+ A", E::kBadSection, 1, ""},
        Case{"section name with a dot", ":+A.B", E::kBadSection, 1, ""},
        Case{"section name followed by another character", ":+A-", E::kBadSection, 1, ""},
        Case{": followed by anything else", ":x", E::kBadSection, 1, ""},
        Case{": alone", "  :", E::kBadSection, 1, ""},
        Case{"section where a property is", "A=1\r:+A", E::kPropertyClash, 2, ""},
        Case{"property where a section is", ":+A\r:-\rA=1", E::kPropertyClash, 3, ""}),
    CaseName);

// The same form and strings, once as UTF-16 with a byte-order mark and once as UTF-8, must load to
// identical trees; é is C3 A9 and 中 is E4 B8 AD in UTF-8.
TEST(LanguageText, Utf16WithByteOrderMarkLoadsAsTheSameText) {
    const std::u16string text16 =
        u":+ISOMakerForm\r\nCaption='Caf\u00E9 \u4E2D'\r\n:-\r\n:+Strings\r\n0='English';c\r\n1=\"x\"\r\n";
    const std::string text8 =
        ":+ISOMakerForm\r\nCaption='Caf\xC3\xA9 \xE4\xB8\xAD'\r\n:-\r\n:+Strings\r\n0='English';c\r\n1=\"x\"\r\n";
    QuarnMultiLanguage utf16, ansi;
    ASSERT_TRUE(utf16.LoadText(Utf16Le(text16)));
    ASSERT_TRUE(ansi.LoadText(text8));
    EXPECT_EQ(Dump(utf16), Dump(ansi));
    // Entry 1 in double quotes is read from the strings section as plain text.
    EXPECT_EQ(utf16.GetString(1, ""), "x");
}

TEST(LanguageText, Utf16Decoding) {
    // A pair of surrogates is one character; a lone surrogate becomes '?'; an odd last byte
    // is dropped; the text ends at a zero character.
    std::string bytes = Utf16Le(u"a\U0001F600b\xD800" u"c");
    // The input holds a, the pair D83D DE00, b, a lone D800, c and one odd byte 0x41; the pair
    // becomes the four UTF-8 bytes F0 9F 98 80, the lone surrogate becomes '?', and the odd byte
    // is dropped.
    EXPECT_EQ(DecodeLanguageText(bytes + "\x41"), "a\xF0\x9F\x98\x80" "b?c");
    // Decoding stops at the zero unit, so "cd" never appears.
    EXPECT_EQ(DecodeLanguageText(Utf16Le(std::u16string(u"ab\0cd", 5))), "ab");
    // A mark with no units after it decodes to an empty text.
    EXPECT_EQ(DecodeLanguageText("\xFF\xFE"), "");
    // FE FF is not taken as a mark, so the bytes come back unchanged as if already 8-bit text.
    EXPECT_EQ(DecodeLanguageText("\xFE\xFF" "A"), "\xFE\xFF" "A");  // not the little-endian mark
}

// GetString looks a number up in the strings section and falls back to the caller's default when
// either is missing.
TEST(LanguageText, NumberedStrings) {
    QuarnMultiLanguage language;
    // Nothing loaded: every string is its default.
    EXPECT_EQ(language.GetString(2, "ERROR"), "ERROR");
    // A strings section holding only 1.
    ASSERT_TRUE(language.LoadText(":+Strings\r1='Eins'\r"));
    EXPECT_EQ(language.GetString(1, "one"), "Eins");
    EXPECT_EQ(language.GetString(2, "ERROR"), "ERROR");
    // Entry 82 is absent, so the default comes back word for word.
    EXPECT_EQ(language.GetString(82, "'%s' has already been existed. Do you want to overwrite it?"),
              "'%s' has already been existed. Do you want to overwrite it?");
    // Numbers come back as text.
    ASSERT_TRUE(language.LoadText(":+Strings\r5=12\r6=0x10\r7=2.5\r"));
    EXPECT_EQ(language.GetString(5, ""), "12");
    // Numbers are returned through their parsed value, so hex 0x10 comes back in decimal as "16".
    EXPECT_EQ(language.GetString(6, ""), "16");
    EXPECT_EQ(language.GetString(7, ""), "2.5");
    // "Strings" given as a property is no strings section.
    ASSERT_TRUE(language.LoadText("Strings='x'\r"));
    // Only a container named Strings counts; a property of that name leaves the section pointer
    // null.
    EXPECT_EQ(language.StringsSection(), nullptr);
    EXPECT_EQ(language.GetString(1, "one"), "one");
    // A text that fails leaves the defaults in effect, not the previous text.
    ASSERT_TRUE(language.LoadText(":+Strings\r2='FEHLER'\r"));
    EXPECT_EQ(language.GetString(2, "ERROR"), "FEHLER");
    EXPECT_FALSE(language.LoadText(":+Strings\r2='FEHLER'\r;" + std::string(4096, 'x')));
    // The refusal also discards the section loaded before, so entry 2 falls back to its default
    // instead of "FEHLER".
    EXPECT_EQ(language.GetString(2, "ERROR"), "ERROR");
}

TEST(LanguageText, FindMemberIsExact) {
    QuarnMultiLanguage language;
    ASSERT_TRUE(language.LoadText(":+Form\rButton.Caption='x'\r"));
    // FindMember returns the base type, so the cast is needed to search inside the container.
    const auto* form = dynamic_cast<const QuarnMultiObj*>(language.FindMember("Form"));
    ASSERT_NE(form, nullptr);
    EXPECT_NE(form->FindMember("Button"), nullptr);
    // Lookup is case-sensitive, matching how names are stored.
    EXPECT_EQ(form->FindMember("button"), nullptr);
    // FindMember does not split on dots; reaching Caption takes one lookup per level.
    EXPECT_EQ(form->FindMember("Button.Caption"), nullptr);
    EXPECT_EQ(language.FindMember("form"), nullptr);
}

}  // namespace
