#include "core/shared/keyvaluefile.h"

#include "core/shared/scramble.h"
#include "core/shared/textencoding.h"
#include "platform/fdio.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <new>
#include <string_view>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fw {

namespace {

// Bytes 1 to 32 are blanks to the plain reader; bytes from 128 upward are not.
bool IsTrimByte(char c)
{
    const auto b = static_cast<unsigned char>(c);
    return b >= 1 && b <= 32;
}

std::string_view Trim(std::string_view t)
{
    while (!t.empty() && IsTrimByte(t.front()))
        t.remove_prefix(1);
    while (!t.empty() && IsTrimByte(t.back()))
        t.remove_suffix(1);
    return t;
}

// Lines and texts of the stored format are C strings: a NUL ends them.
std::string_view UpToNul(std::string_view t)
{
    const size_t nul = t.find('\0');
    return nul == std::string_view::npos ? t : t.substr(0, nul);
}

// Keys and values as the file's bytes decode (DecodeFileText); plain ASCII,
// by far the most common, needs no check.
std::string Decode(std::string_view bytes)
{
    for (const char c : bytes)
        if (static_cast<unsigned char>(c) >= 0x80)
            return DecodeFileText(bytes);
    return std::string(bytes);
}

} // namespace

CKeyValueFile::CKeyValueFile() = default;

CKeyValueFile::~CKeyValueFile()
{
    Close();
}

int32_t CKeyValueFile::IsScrambled() const
{
    return !m_firstKeyText.empty() && !m_secondKeyText.empty() ? 1 : 0;
}

void CKeyValueFile::ResetReadBuffer()
{
    m_buffered = 0;
    m_position = 0;
}

void CKeyValueFile::Close()
{
    if (m_fd >= 0) {
        ::close(m_fd);
        m_fd = -1;
    }
    ResetReadBuffer();
}

int32_t CKeyValueFile::Open(const std::filesystem::path& fileName, int flags)
{
    Close();
    int fd;
    do
        fd = ::open(fileName.c_str(), flags | O_CLOEXEC, 0666);
    while (fd < 0 && errno == EINTR);
    if (fd < 0)
        return -1;
    // A folder opens read-only on Linux but is no file to read.
    struct stat st {};
    if (::fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {
        ::close(fd);
        return -1;
    }
    m_fd = fd;
    m_fileName = fileName;
    return 0;
}

int32_t CKeyValueFile::Load(const std::filesystem::path& fileName)
{
    if (Open(fileName, O_RDONLY) != 0)
        return -1;
    return IsScrambled() ? ReadScrambled() : ReadPlain();
}

int32_t CKeyValueFile::LoadForUpdate(const std::filesystem::path& fileName)
{
    if (Open(fileName, O_RDWR) != 0)
        return -1;
    return IsScrambled() ? ReadScrambled() : ReadPlain();
}

int32_t CKeyValueFile::Create(const std::filesystem::path& fileName)
{
    return Open(fileName, O_RDWR | O_CREAT | O_EXCL) == 0 ? 0 : -1;
}

int32_t CKeyValueFile::ReadLine(std::string& line)
{
    line.clear();
    for (;;) {
        if (m_buffered <= 0) {
            m_position = 0;
            m_buffered = 0;
            const ssize_t n = m_fd >= 0 ? ReadRetryingFd(m_fd, m_readBuffer, kReadStep) : -1;
            if (n <= 0)
                break;
            m_buffered = static_cast<int32_t>(n);
        }
        // Take the run of ordinary bytes up to the next CR, LF or 255 at once.
        const char* begin = m_readBuffer + m_position;
        const char* end = begin + m_buffered;
        const char* p = begin;
        while (p < end && *p != '\n' && *p != '\r' && *p != '\xFF')
            ++p;
        if (p > begin && line.size() < static_cast<size_t>(kLineMax))
            line.append(begin, std::min<size_t>(static_cast<size_t>(p - begin), kLineMax - line.size()));
        if (p == end) {
            m_position += static_cast<int32_t>(p - begin);
            m_buffered = 0;
            continue;
        }
        const char c = *p++;
        m_position += static_cast<int32_t>(p - begin);
        m_buffered -= static_cast<int32_t>(p - begin);
        if (c == '\n')
            return static_cast<int32_t>(line.size());
        if (c == '\xFF')
            break;  // the rest of the physical line is the next line
        // CR is skipped
    }
    return line.empty() ? -1 : static_cast<int32_t>(line.size());
}

int32_t CKeyValueFile::ReadPlain()
{
    int32_t count = 0;
    std::string buffer;
    buffer.reserve(kLineMax);
    while (ReadLine(buffer) != -1) {
        const std::string_view line = UpToNul(buffer);
        if (line.empty() || line[0] == '#' || line[0] == ';')
            continue;
        const size_t sep = line.find(static_cast<char>(m_separator));
        if (sep == std::string_view::npos)
            continue;
        AddValue(Decode(Trim(line.substr(0, sep))), Decode(Trim(line.substr(sep + 1))));
        ++count;
    }
    return count;
}

int32_t CKeyValueFile::ReadScrambled()
{
    struct stat st {};
    if (m_fd < 0 || ::fstat(m_fd, &st) != 0)
        return -1;
    if (st.st_size < 0 || st.st_size > INT32_MAX - 10)
        return -1;  // beyond what the 32-bit lengths of the format can hold
    const auto size = static_cast<size_t>(st.st_size);

    std::vector<char> result;
    size_t got = 0;
    try {
        std::vector<char> source(size + 10);
        result.resize(size + 10);
        got = ReadFullFd(m_fd, source.data(), size);
        ScrambleBuffer(source.data(), result.data(), m_firstKeyText, m_secondKeyText, static_cast<int32_t>(got));
    } catch (const std::bad_alloc&) {
        return -1;
    }
    // The text ends at its first NUL (the scrambler's terminator at the latest).
    const std::string_view text(result.data(), ::strnlen(result.data(), result.size()));

    int32_t count = 0;
    std::string withoutCr;
    size_t start = 0;
    for (size_t lf; (lf = text.find('\n', start)) != std::string_view::npos; start = lf + 1) {
        std::string_view line = text.substr(start, lf - start);
        // CR is skipped wherever it stands.
        if (line.find('\r') != std::string_view::npos) {
            withoutCr.assign(line);
            withoutCr.erase(std::remove(withoutCr.begin(), withoutCr.end(), '\r'), withoutCr.end());
            line = withoutCr;
        }
        if (line.empty() || line[0] == '#' || line[0] == ';')
            continue;
        const size_t sep = line.find(static_cast<char>(m_separator));
        if (sep == std::string_view::npos)
            continue;
        AddValue(Decode(line.substr(0, sep)), Decode(line.substr(sep + 1)));
        ++count;
    }
    // Text after the last LF is not an entry.
    return count;
}

int32_t CKeyValueFile::Save()
{
    if (m_fd < 0)
        return -1;
    if (::lseek(m_fd, 0, SEEK_SET) != 0)
        return -1;

    // "%s%c%s\r\n" of each entry; key and value end at a NUL as C strings do.
    // An entry longer than the 4096-byte line buffer is written whole.
    std::string text;
    const bool plain = !IsScrambled();
    auto appendLine = [&](const std::string& key, const std::string& value) {
        // The plain reader takes a line beginning with '#' or ';' for a
        // comment but trims the key of a line beginning with a blank: such a
        // key (" #k=v" read as "#k") is written after a blank to read back.
        if (plain && !key.empty() && (key[0] == '#' || key[0] == ';'))
            text += ' ';
        text += UpToNul(key);
        text += static_cast<char>(m_separator);
        text += UpToNul(value);
        text += "\r\n";
    };

    bool ok = true;
    if (IsScrambled()) {
        for (const auto& [key, value] : m_entries)
            appendLine(key, value);
        if (text.size() > static_cast<size_t>(INT32_MAX - 10))
            return -1;
        try {
            std::vector<char> out(text.size() + 10);
            ScrambleBuffer(text.data(), out.data(), m_firstKeyText, m_secondKeyText, static_cast<int32_t>(text.size()));
            ok = WriteAllFd(m_fd, out.data(), text.size());
        } catch (const std::bad_alloc&) {
            return -1;
        }
    } else {
        // Line by line, gathered into larger writes.
        constexpr size_t kChunk = 64 * 1024;
        text.reserve(kChunk + kLineMax);
        for (const auto& [key, value] : m_entries) {
            appendLine(key, value);
            if (text.size() >= kChunk) {
                if (!WriteAllFd(m_fd, text.data(), text.size())) {
                    ok = false;
                    break;
                }
                text.clear();
            }
        }
        if (ok)
            ok = WriteAllFd(m_fd, text.data(), text.size());
    }

    // Cut the file where the writing ended so no tail of a longer old content stays.
    const off_t end = ::lseek(m_fd, 0, SEEK_CUR);
    if (end < 0 || ::ftruncate(m_fd, end) != 0)
        ok = false;
    return ok ? 0 : -1;
}

const std::string& CKeyValueFile::GetValue(const std::string& key) const
{
    static const std::string empty;
    // lower_bound, not find: among equal keys the first-added one answers.
    const auto it = m_entries.lower_bound(key);
    return it == m_entries.end() || it->first != key ? empty : it->second;
}

int32_t CKeyValueFile::HasKey(const std::string& key) const
{
    return m_entries.find(key) != m_entries.end() ? 1 : 0;
}

void CKeyValueFile::AddValue(std::string key, std::string value)
{
    // A multimap inserts after the equal keys already held: added order is kept.
    m_entries.emplace(std::move(key), std::move(value));
}

void CKeyValueFile::SetValue(const std::string& key, std::string value)
{
    m_entries.erase(key);
    AddValue(key, std::move(value));
}

} // namespace fw
