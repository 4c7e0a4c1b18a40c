/*
 * Parses the numbers and timestamps of text data, splits and unescapes text, and makes random
 * GUIDs. Number parsing goes through ParseIntC and ParseDoubleC, which leave the locale out. A
 * GUID starts as 16 random bytes from ReadRandomBytes, is stamped by GuidFromBytes and printed by
 * GuidToString; CGuidBatch puts a buffer of such bytes in front. Unreadable numbers fall back to
 * default values, while a lack of randomness is reported as false or an empty text.
 */
#include "core/shared/textutil.h"

#include "core/shared/textencoding.h"
#include "platform/fdio.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <random>

#include <fcntl.h>
#include <sys/random.h>
#include <unistd.h>

namespace fw {

namespace {

constexpr int kVersionMajor = 6;
constexpr int kVersionMinor = 0;
constexpr int kVersionBuild = 52;
constexpr int kVersionRevision = 0;

// One fixed-position field of a compact timestamp, read as atoi would.
int TimestampField(std::string_view text, size_t pos, size_t len)
{
    // substr throws when pos lies past the end, so a short timestamp is caught here and its
    // missing fields read as 0.
    if (pos >= text.size())
        return 0;
    const auto value = ParseIntC(text.substr(pos, len));
    return value ? static_cast<int>(*value) : 0;
}

// One system call, no file to open: orders make a GUID per file.
bool ReadGetrandom(void* buffer, size_t size)
{
    auto* out = static_cast<unsigned char*>(buffer);
    while (size > 0) {
        const ssize_t n = ::getrandom(out, size, 0);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        out += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

bool ReadUrandom(void* buffer, size_t size)
{
    int fd;
    do
        fd = ::open("/dev/urandom", O_RDONLY | O_CLOEXEC);
    while (fd < 0 && errno == EINTR);
    if (fd < 0)
        return false;
    const bool ok = ReadFullFd(fd, buffer, size) == size;
    ::close(fd);
    return ok;
}

bool ReadRandomDevice(void* buffer, size_t size)
{
    try {
        std::random_device rd;
        auto* p = static_cast<unsigned char*>(buffer);
        for (size_t i = 0; i < size; i += 4) {
            // Each draw fills four bytes, low byte first; for size 6 the second draw fills only
            // two.
            const uint32_t r = rd();
            for (size_t k = 0; k < 4 && i + k < size; ++k)
                p[i + k] = static_cast<unsigned char>(r >> (8 * k));
        }
        return true;
    } catch (...) {
        return false;
    }
}

} // namespace

double ParseNumber(std::string_view text)
{
    // "1,5" becomes "1.5". Grouping marks are not understood: "1.234,5" becomes "1.234.5" and
    // reads as 1.234.
    std::string t(text);
    std::replace(t.begin(), t.end(), ',', '.');
    return ParseDoubleC(t).value_or(0.0);
}

std::time_t ParseCompactTimestamp(std::string_view text)
{
    int year = TimestampField(text, 0, 4);
    int month = TimestampField(text, 4, 2);
    int day = TimestampField(text, 6, 2);
    int hour = TimestampField(text, 8, 2);
    int minute = TimestampField(text, 10, 2);
    int second = TimestampField(text, 12, 2);

    if (year < 2000 || year > 2100)
        year = 2008;
    if (month < 1 || month > 12)
        month = 1;
    if (day < 1 || day > 31)
        day = 1;
    if (hour < 0 || hour > 24)
        hour = 0;  // 24 stays: midnight at the end of that day
    if (minute < 0 || minute > 59)
        minute = 0;
    if (second < 0 || second > 59)
        second = 0;

    std::tm tm {};
    tm.tm_year = year - 1900;
    tm.tm_mon = month - 1;
    tm.tm_mday = day;
    tm.tm_hour = hour;
    tm.tm_min = minute;
    tm.tm_sec = second;
    tm.tm_isdst = -1;  // the system decides on daylight saving
    // mktime carries excess days and hours over: 20240230 with hour 24 becomes 1 March, then
    // midnight at the start of 2 March.
    return std::mktime(&tm);
}

std::vector<std::string> SplitText(std::string_view text, std::string_view separator)
{
    std::vector<std::string> pieces;
    if (text.empty())
        return pieces;
    if (separator.empty()) {
        pieces.emplace_back(text);
        return pieces;
    }
    size_t start = 0;
    // "a;;b;" split at ";" gives "a", "" and "b": after the last separator start equals the size
    // and the loop ends.
    while (start < text.size()) {
        const size_t found = text.find(separator, start);
        if (found == std::string_view::npos) {
            pieces.emplace_back(text.substr(start));
            break;
        }
        pieces.emplace_back(text.substr(start, found - start));
        start = found + separator.size();
    }
    return pieces;
}

std::string ExpandLineBreaks(std::string_view text)
{
    std::string out;
    out.reserve(text.size() + 8);
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\\') {
            out += text[i];
            continue;
        }
        // The character after a backslash is consumed here and not looked at as an escape again:
        // two backslashes and an n give one backslash and an n.
        if (++i == text.size())
            break;  // a backslash at the very end is dropped
        if (text[i] == 'n')
            out += "\r\n";
        else
            out += text[i];
    }
    return out;
}

std::wstring AnsiToWide(std::string_view text)
{
    std::wstring out;
    out.reserve(text.size());
    size_t pos = 0;
    while (pos < text.size())
        out += static_cast<wchar_t>(NextCodePoint(text, pos));
    return out;
}

std::string GetSoftwareVersionText()
{
    return std::to_string(kVersionMajor) + '.' + std::to_string(kVersionMinor) + '.' +
           std::to_string(kVersionBuild) + '.' + std::to_string(kVersionRevision);
}

namespace {

bool ReadRandomBytes(void* buffer, size_t size)
{
    // Tried in order until one succeeds. Each source fills the buffer from its start, so bytes
    // left by a failed one are overwritten.
    return ReadGetrandom(buffer, size) || ReadUrandom(buffer, size) || ReadRandomDevice(buffer, size);
}

// Needs 16 writable bytes, as the version and variant bits are set in place. The fields are built
// high byte first, so the text shows the bytes in their order; a byte 6 of 0xAB becomes 0x4B and
// the third group starts with 4.
void GuidFromBytes(unsigned char* bytes, Guid& guid)
{
    // RFC 4122 version 4 (random), variant 10xx.
    bytes[6] = static_cast<unsigned char>((bytes[6] & 0x0F) | 0x40);
    bytes[8] = static_cast<unsigned char>((bytes[8] & 0x3F) | 0x80);
    guid.data1 = (uint32_t(bytes[0]) << 24) | (uint32_t(bytes[1]) << 16) | (uint32_t(bytes[2]) << 8) | bytes[3];
    guid.data2 = static_cast<uint16_t>((bytes[4] << 8) | bytes[5]);
    guid.data3 = static_cast<uint16_t>((bytes[6] << 8) | bytes[7]);
    std::copy(bytes + 8, bytes + 16, guid.data4.begin());
}

} // namespace

bool CreateGuid(Guid& guid)
{
    unsigned char bytes[16];
    if (!ReadRandomBytes(bytes, sizeof bytes))
        return false;
    GuidFromBytes(bytes, guid);
    return true;
}

std::string CGuidBatch::Next()
{
    // m_used starts at the full size, so the first call fetches, and one fetch of 4096 bytes
    // serves 256 GUIDs. A failed fetch leaves m_used as it is, so the next call tries again. There
    // is no lock: threads must not share a batch unguarded.
    if (m_used + 16 > m_bytes.size()) {
        if (!ReadRandomBytes(m_bytes.data(), m_bytes.size()))
            return {};
        m_used = 0;
    }
    Guid guid;
    GuidFromBytes(m_bytes.data() + m_used, guid);
    // Each GUID's bytes are used once.
    std::fill_n(m_bytes.data() + m_used, 16, 0);
    m_used += 16;
    return GuidToString(guid);
}

std::string CreateGuidText()
{
    Guid guid;
    if (!CreateGuid(guid))
        return "";
    return GuidToString(guid);
}

std::string GuidToString(const Guid& g)
{
    // 32 digits, four hyphens and the terminator need 37 bytes.
    char buf[40];
    const int n = std::snprintf(buf, sizeof buf, "%08x-%04x-%04x-%02x%02x-%02x%02x%02x%02x%02x%02x",
                                static_cast<unsigned>(g.data1), static_cast<unsigned>(g.data2),
                                static_cast<unsigned>(g.data3), g.data4[0], g.data4[1], g.data4[2], g.data4[3],
                                g.data4[4], g.data4[5], g.data4[6], g.data4[7]);
    if (n != 36)
        return "";
    return std::string(buf, 36);
}

} // namespace fw
