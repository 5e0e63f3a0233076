// Names of FAT directory entries: 8.3 packing and unpacking, long-name parts and their
// checksum, UTF-16 conversion, and which names need a long name.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "diskimage/di_object.h"

namespace quarn {

// Short-name bytes to engine text: ASCII as is, other bytes as Latin-1.
std::string ShortBytesToUtf8(const uint8_t* bytes, size_t count);
// The name of a short entry: name bytes without trailing spaces and zeros, then '.' and the
// extension when it has one; a stored 05h stands for E5h; the case flags of byte 12 give a
// lower-case name part or extension.
std::string UnpackShortName(const uint8_t* entry);
// Packs a short name into the 11 name bytes: upper case, name part up to the first '.',
// extension after it, at most 12 characters considered, a first byte E5h stored as 05h.
void PackShortName(std::string_view shortName, uint8_t* out11);
// Case flags (byte 12) for a short name written without a long name.
uint8_t ShortNameCaseFlags(std::string_view shortName);

// Checksum of the 11 name bytes carried by every long-name part.
uint8_t LongNameChecksum(const uint8_t* name11);

std::u16string Utf8ToUtf16(std::string_view text);
std::string Utf16ToUtf8(const std::u16string& text);

// True when every character may stand in a short name (upper or lower case).
bool IsShortNameChar(uint32_t c);
// Fits 8.3 as it is: 1-8 valid characters, optionally '.' and 0-3 valid characters.
bool FitsShortName(std::string_view name);
// Needs long-name entries: it does not fit 8.3 or holds a lower-case letter.
bool NeedsLongName(std::string_view name);
// Number of long-name parts of a name (13 UTF-16 characters each).
int LongNameParts(std::string_view name);
// The parts of a long name, last part first, each carrying `checksum`.
std::vector<DirEntryBytes> BuildLongNameParts(std::string_view name, uint8_t checksum);

// The two sources of an 8.3 alias: the stem characters (at most 6) and the extension (at
// most 3), with characters a short name cannot hold dropped (spaces, dots) or made '_'.
void AliasBasis(std::string_view longName, std::string& stem, std::string& ext);

// A name as a node keeps it: the first 200 characters, cut at the first ';', characters no
// FAT name may hold (controls and \" * / : < > ? \\ |) made '_', and short enough for the 255
// UTF-16 characters of a long name.
std::string LimitNodeName(std::string_view name);
// A volume label as written: upper case, at most 11 characters, characters a label cannot
// hold made '_'.
std::string LabelText(std::string_view text);

// Extension of a name: the text after its first '.', empty without one.
std::string NameExtension(std::string_view name);

}  // namespace quarn
