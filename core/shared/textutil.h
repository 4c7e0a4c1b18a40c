#pragma once
// Small text and time conversions shared by the programs: locale-free number
// parsing, the compact timestamp of the lab's data files, splitting, escaped
// line breaks, wide text, the software version text and GUID texts.
// Texts are UTF-8 (see textencoding.h).

#include <array>
#include <cstdint>
#include <ctime>
#include <string>
#include <string_view>
#include <vector>

namespace fw {

// The number in the text read as a decimal with ',' or '.' as decimal point,
// never through the user's locale. Leading blanks are skipped and reading
// stops at the first character that does not belong to the number; 0.0 when
// the text holds no number.
double ParseNumber(std::string_view text);

// A 14-digit compact timestamp (YYYYMMDDhhmmss) read as local time. Missing or
// non-numeric parts read as 0; out-of-range fields are replaced (year outside
// 2000..2100 by 2008, month by 1, day by 1, hour outside 0..24 by 0, minute and
// second by 0); hour 24 and days past the month's end roll forward.
std::time_t ParseCompactTimestamp(std::string_view text);

// The pieces between separators; consecutive separators give empty pieces,
// a separator at the very end adds none. An empty text gives no piece, an
// empty separator the whole text.
std::vector<std::string> SplitText(std::string_view text, std::string_view separator);

// Backslash-n becomes CR LF; a backslash before any other character is
// dropped and the character kept; a backslash at the very end is dropped.
std::string ExpandLineBreaks(std::string_view text);

// UTF-8 to wide text (one wchar_t per code point; malformed bytes give U+FFFD).
std::wstring AnsiToWide(std::string_view text);

// "6.0.52.0": sent in the order and in request headers.
std::string GetSoftwareVersionText();

// A GUID in the field layout of the system's GUIDs.
struct Guid {
    uint32_t data1 = 0;
    uint16_t data2 = 0;
    uint16_t data3 = 0;
    std::array<uint8_t, 8> data4 {};
};

// A new random (version 4) GUID; false when no randomness could be had.
bool CreateGuid(Guid& guid);
// A new GUID as GUID text, "" on failure.
std::string CreateGuidText();
// GUID texts for a burst (an order makes one per file): the randomness is
// fetched a few hundred GUIDs at a time. Next gives "" on failure.
class CGuidBatch {
public:
    std::string Next();

private:
    std::array<uint8_t, 16 * 256> m_bytes {};
    size_t m_used = 16 * 256;
};
// The GUID text: 36 lowercase characters in the groups 8-4-4-4-12, no braces.
std::string GuidToString(const Guid& guid);

} // namespace fw
