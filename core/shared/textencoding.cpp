/*
 * Converts between UTF-8, Windows-1252 and Latin-1 XML bytes, and between numbers and text without
 * a locale. NextCodePoint is the one decoder: validation and both encoders step through text with
 * it and tell a malformed byte from a real U+FFFD by how far it advanced. When an XML file is
 * read, its prolog decides first, then UTF-8 validity, and Windows-1252 is the fallback. The
 * functions keep no state, so calls need no order.
 */
#include "core/shared/textencoding.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>

namespace fw {

namespace {

// 0x80..0x9F of Windows-1252; 0 marks the five undefined bytes.
constexpr char16_t kCp1252High[32] = {
    0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
    0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0,      0x017D, 0,
    0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178,
};

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; }

std::string_view SkipBlanks(std::string_view t)
{
    size_t i = 0;
    while (i < t.size() && IsBlank(t[i]))
        ++i;
    return t.substr(i);
}

} // namespace

// The lead byte gives the length and the first bits, and each continuation byte adds six more. pos
// must be below s.size(), as the first byte is read unchecked. Malformed input moves pos by one
// byte only, so the next call can pick up a valid character right after the bad byte.
char32_t NextCodePoint(std::string_view s, size_t& pos)
{
    const auto b0 = static_cast<unsigned char>(s[pos]);
    if (b0 < 0x80) {
        ++pos;
        return b0;
    }
    int len = 0;
    char32_t cp = 0;
    if ((b0 & 0xE0) == 0xC0) { len = 2; cp = b0 & 0x1F; }
    else if ((b0 & 0xF0) == 0xE0) { len = 3; cp = b0 & 0x0F; }
    else if ((b0 & 0xF8) == 0xF0) { len = 4; cp = b0 & 0x07; }
    else { ++pos; return 0xFFFD; }
    if (pos + len > s.size()) { ++pos; return 0xFFFD; }
    for (int i = 1; i < len; ++i) {
        const auto b = static_cast<unsigned char>(s[pos + i]);
        if ((b & 0xC0) != 0x80) { ++pos; return 0xFFFD; }
        cp = (cp << 6) | (b & 0x3F);
    }
    // Overlong forms, surrogates and values past U+10FFFF are malformed.
    static constexpr char32_t kMin[5] = {0, 0, 0x80, 0x800, 0x10000};
    if (cp < kMin[len] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) { ++pos; return 0xFFFD; }
    pos += len;
    return cp;
}

bool IsValidUtf8(std::string_view s)
{
    size_t pos = 0;
    while (pos < s.size()) {
        const size_t before = pos;
        if (NextCodePoint(s, pos) == 0xFFFD) {
            // U+FFFD itself is valid when it was really encoded (3 bytes).
            if (pos - before != 3)
                return false;
        }
    }
    return true;
}

// cp must be a valid code point, as surrogates and values past U+10FFFF are not checked. U+20AC
// takes the three-byte branch and gives E2 82 AC.
void AppendUtf8(std::string& out, char32_t cp)
{
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

std::string Cp1252ToUtf8(std::string_view bytes)
{
    std::string out;
    out.reserve(bytes.size() + bytes.size() / 8);
    for (size_t i = 0; i < bytes.size(); ++i) {
        // Runs of ASCII, most of such a file, in one append each.
        size_t end = i;
        while (end < bytes.size() && static_cast<unsigned char>(bytes[end]) < 0x80)
            ++end;
        if (end > i) {
            out.append(bytes.data() + i, end - i);
            i = end;
            if (i == bytes.size())
                break;
        }
        // The ASCII run ended here, so b is at least 0x80 and b - 0x80 stays inside the 32-entry
        // table. 0x80 finds U+20AC, while from 0xA0 up the byte is its own code point: 0xE9 is
        // U+00E9.
        const auto b = static_cast<unsigned char>(bytes[i]);
        if (b < 0xA0)
            AppendUtf8(out, kCp1252High[b - 0x80] ? kCp1252High[b - 0x80] : 0xFFFD);
        else
            AppendUtf8(out, b);
    }
    return out;
}

std::string DecodeFileText(std::string_view bytes)
{
    // The text is judged as a whole: a single malformed byte sends all of it through Windows-1252,
    // and a valid multi-byte character in it then comes out as several characters.
    if (IsValidUtf8(bytes))
        return std::string(bytes);
    return Cp1252ToUtf8(bytes);
}

bool DeclaresLatin1(std::string_view xml)
{
    // The blank rules out other instructions whose name merely begins this way, such as
    // xml-stylesheet.
    if (!xml.starts_with("<?xml") || xml.size() < 6 || !IsBlank(xml[5]))
        return false;
    std::string_view prolog = xml.substr(0, std::min(xml.find("?>"), size_t {256}));
    // encoding, blanks, '=', blanks, then the name in matching quotes.
    for (size_t at = prolog.find("encoding"); at != std::string_view::npos; at = prolog.find("encoding", at + 1)) {
        // The prolog starts with '<', so at is at least 1 here. The blank keeps a longer name that
        // ends in "encoding" from matching.
        if (!IsBlank(prolog[at - 1]))
            continue;
        std::string_view rest = SkipBlanks(prolog.substr(at + 8));
        if (rest.empty() || rest[0] != '=')
            continue;
        rest = SkipBlanks(rest.substr(1));
        if (rest.empty() || (rest[0] != '"' && rest[0] != '\''))
            continue;
        const size_t close = rest.find(rest[0], 1);
        if (close == std::string_view::npos)
            return false;
        const std::string_view name = rest.substr(1, close - 1);
        constexpr std::string_view kLatin1 = "iso-8859-1";
        // The first complete declaration decides, whatever name it holds. Only the file's side is
        // lowered, as kLatin1 is already lower case.
        return name.size() == kLatin1.size() &&
               std::equal(name.begin(), name.end(), kLatin1.begin(), [](char a, char b) {
                   return (a >= 'A' && a <= 'Z' ? static_cast<char>(a - 'A' + 'a') : a) == b;
               });
    }
    return false;
}

std::string DecodeXmlFileText(std::string_view bytes)
{
    if (DeclaresLatin1(bytes))
        return Cp1252ToUtf8(bytes);
    return DecodeFileText(bytes);
}

namespace {

// UTF-8 to one byte a character: ASCII and Latin-1 letters as themselves, a
// byte that is no UTF-8 as it is, every other character as `other` writes it.
template <class Other>
std::string Utf8ToEightBit(std::string_view utf8, Other other)
{
    std::string out;
    out.reserve(utf8.size());
    size_t pos = 0;
    while (pos < utf8.size()) {
        const size_t before = pos;
        const char32_t cp = NextCodePoint(utf8, pos);
        // One byte consumed means malformed input, kept as it is; a U+FFFD that was really encoded
        // took three and goes to other.
        if (cp == 0xFFFD && pos - before == 1)
            out += utf8[before];
        else if (cp < 0x80 || (cp >= 0xA0 && cp <= 0xFF))
            out += static_cast<char>(cp);
        else
            other(cp, out);
    }
    return out;
}

} // namespace

std::string Utf8ToCp1252(std::string_view utf8)
{
    return Utf8ToEightBit(utf8, [](char32_t cp, std::string& out) {
        // Stays '?' when the table has no match. U+2013 is found at index 22 and written as 0x96.
        char mapped = '?';
        for (int i = 0; i < 32; ++i)
            if (kCp1252High[i] != 0 && kCp1252High[i] == cp)
                mapped = static_cast<char>(0x80 + i);
        out += mapped;
    });
}

std::string Utf8ToLatin1Xml(std::string_view utf8)
{
    // The C1 controls too: read back, their bytes would be taken for the
    // Windows code page's characters.
    return Utf8ToEightBit(utf8, [](char32_t cp, std::string& out) {
        out += "&#";
        out += std::to_string(static_cast<uint32_t>(cp));
        out += ';';
    });
}

std::optional<double> ParseDoubleC(std::string_view text)
{
    text = SkipBlanks(text);
    // from_chars takes no leading '+', so it is removed here.
    if (!text.empty() && text.front() == '+')
        text.remove_prefix(1);
    double v = 0;
    const auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
    // No number and a value outside double's range both end here. Text after the number is no
    // error, so "12abc" gives 12.
    if (ec != std::errc())
        return std::nullopt;
    return v;
}

std::optional<long long> ParseIntC(std::string_view text)
{
    text = SkipBlanks(text);
    if (!text.empty() && text.front() == '+')
        text.remove_prefix(1);
    long long v = 0;
    const auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
    if (ec != std::errc())
        return std::nullopt;
    return v;
}

std::string FormatDoubleC(double value, int decimals)
{
    char buf[64];
    const auto [ptr, ec] = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed, decimals);
    // Fixed notation spends a character on each digit: a finite value that needs more than 64
    // characters does not fit and gives "0".
    if (ec != std::errc())
        return std::isfinite(value) ? std::string("0") : std::string("nan");
    return std::string(buf, ptr);
}

std::string FormatDoubleShortestC(double value)
{
    char buf[64];
    const auto [ptr, ec] = std::to_chars(buf, buf + sizeof buf, value);
    if (ec != std::errc())
        return "0";
    return std::string(buf, ptr);
}

} // namespace fw
