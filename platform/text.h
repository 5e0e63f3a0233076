// Text conversion and case-insensitive comparison. Engine text is UTF-8.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace quarn {

// UTF-8 to UCS-2 big-endian bytes (two per character, no terminator). Characters outside the
// Basic Multilingual Plane become '_'; a byte that is not valid UTF-8 is taken as Latin-1.
std::string Utf8ToUcs2Be(std::string_view utf8);

// UCS-2 big-endian bytes to UTF-8. An odd trailing byte is ignored; conversion stops at a
// zero character; unpaired surrogates become '_'.
std::string Ucs2BeToUtf8(const uint8_t* data, size_t bytes);

// Decodes one character at `pos` (advancing it); invalid bytes decode as their Latin-1 value.
uint32_t DecodeUtf8(std::string_view text, size_t& pos);
void AppendUtf8(std::string& out, uint32_t codePoint);

// Unicode simple case folding of one character / of a UTF-8 text.
uint32_t FoldCase(uint32_t codePoint);
std::string FoldCase(std::string_view text);
// Upper-case mapping of one character (used for ISO 9660 names and wildcard matching).
uint32_t UpperCase(uint32_t codePoint);
std::string UpperCase(std::string_view text);

// Case-insensitive comparison of names: the one rule used for every name in the system.
bool EqualsNoCase(std::string_view a, std::string_view b);
int CompareNoCase(std::string_view a, std::string_view b);
bool StartsWithNoCase(std::string_view text, std::string_view prefix);

// Number of characters (code points) of a UTF-8 text.
size_t Utf8Length(std::string_view text);
// The first `count` characters of a UTF-8 text (never cuts a character).
std::string Utf8Prefix(std::string_view text, size_t count);

}  // namespace quarn
