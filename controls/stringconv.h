#pragma once
// Text bridges: the program keeps UTF-8 std::string; drawing and a few
// interfaces take wide text or QString.

#include <QString>

#include <string>
#include <string_view>

namespace fw {

// UTF-8 to wide text, up to the first NUL.
std::wstring ToWideString(const std::string& text);
// Wide text to UTF-8 (a character may take more than one byte).
std::string ToAnsiString(const std::wstring& text);
// A copy of text without the characters of chars at the chosen ends.
std::string TrimString(const std::string& text, const std::string& chars, bool left, bool right);

// The Qt boundary.
inline QString ToQString(std::string_view text)
{
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}
inline std::string FromQString(const QString& text)
{
    return text.toStdString();
}

} // namespace fw
