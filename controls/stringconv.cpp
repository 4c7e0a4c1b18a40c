/*
 * Converts between UTF-8 and wide strings and trims strings at their ends, working on copies.
 */
#include "controls/stringconv.h"

#include "core/shared/textencoding.h"
#include "core/shared/textutil.h"

namespace fw {

std::wstring ToWideString(const std::string& text)
{
    // c_str() ends the view at the first NUL, so bytes behind one are dropped.
    return AnsiToWide(std::string_view(text.c_str()));
}

std::string ToAnsiString(const std::wstring& text)
{
    std::string out;
    out.reserve(text.size());
    for (wchar_t c : text) {
        char32_t cp = static_cast<char32_t>(c);
        // Surrogates and values above 0x10FFFF have no UTF-8 form, so U+FFFD replaces them.
        if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
            cp = 0xFFFD;
        AppendUtf8(out, cp);
    }
    return out;
}

std::string TrimString(const std::string& text, const std::string& chars, bool left, bool right)
{
    // With "--a-" and "-" at both ends, begin stops at 2 and end at 3, leaving "a".
    size_t begin = 0;
    size_t end = text.size();
    if (left)
        while (begin < end && chars.find(text[begin]) != std::string::npos)
            ++begin;
    if (right)
        while (end > begin && chars.find(text[end - 1]) != std::string::npos)
            --end;
    return text.substr(begin, end - begin);
}

} // namespace fw
