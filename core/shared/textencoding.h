#pragma once
// The one text-encoding and number policy of the code base:
//  - text in memory is UTF-8;
//  - 8-bit files that are not valid UTF-8 are read as Windows-1252, and so
//    is an XML text whose prolog declares ISO-8859-1;
//  - numbers are formatted and parsed without the user's locale.

#include <optional>
#include <string>
#include <string_view>

namespace fw {

bool IsValidUtf8(std::string_view bytes);

// Windows-1252 bytes to UTF-8 (the five undefined bytes map to U+FFFD).
std::string Cp1252ToUtf8(std::string_view bytes);

// Text read from an 8-bit file: kept when valid UTF-8, else decoded as Windows-1252.
std::string DecodeFileText(std::string_view bytes);

// Whether an XML text's prolog declares ISO-8859-1 (in any letter case), as
// the program's own 8-bit files do. Such a text is 8-bit even where its bytes
// also form UTF-8 ("\xDF\xBD" is "ß½", not one character).
bool DeclaresLatin1(std::string_view xml);

// An XML file's bytes as UTF-8: decoded as Windows-1252 (a superset of
// ISO-8859-1 that older files' bytes 0x80..0x9F need) when the prolog
// declares ISO-8859-1, otherwise as DecodeFileText does.
std::string DecodeXmlFileText(std::string_view bytes);

// UTF-8 to Windows-1252, the code page the 8-bit readers decode: Latin-1
// plus the 27 characters of 0x80..0x9F (euro sign, typographic quotes...);
// anything else becomes '?'. Invalid UTF-8 bytes are kept as they are.
std::string Utf8ToCp1252(std::string_view utf8);

// UTF-8 to the bytes of an XML text declared ISO-8859-1: U+0000..U+007F and
// U+00A0..U+00FF as one byte each, every other character as a numeric
// character reference ("&#8211;"), so nothing is lost and no byte is one the
// declared encoding does not have. Invalid UTF-8 bytes are kept as they are.
// Meant for markup whose '&' are already escaped.
std::string Utf8ToLatin1Xml(std::string_view utf8);

// Decodes one UTF-8 sequence at pos and advances pos; returns U+FFFD and
// advances one byte on a malformed sequence.
char32_t NextCodePoint(std::string_view utf8, size_t& pos);
void AppendUtf8(std::string& out, char32_t cp);

// Locale-free numbers. Parsing skips leading blanks and stops at the first
// character that does not belong to the number.
std::optional<double> ParseDoubleC(std::string_view text);
std::optional<long long> ParseIntC(std::string_view text);
std::string FormatDoubleC(double value, int decimals);   // fixed notation, '.' point
std::string FormatDoubleShortestC(double value);         // shortest round-trip form

} // namespace fw
