/*
 * Keeps typed values in a text file and reads that file anew for each lookup or change. Lookups go
 * through Load and Parse into a map of sections, from which the answer is copied or moved out.
 * Changes go through Modify, which takes the lock, parses the file, lets a callback edit the map
 * and puts the result in place with Serialise and ReplaceFile. Both map levels are keyed by the
 * ASCII-lowercased name, while the spelling to show sits in the name fields. A stored value's name
 * is never empty: Parse and Put see to that, and Serialise relies on it.
 */
#include "platform/profilestore.h"

#include "platform/asciitext.h"
#include "platform/fdio.h"
#include "platform/specialfolders.h"

#include <charconv>
#include <map>

#include <errno.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

// File format, UTF-8 text:
//   [Section]
//   name=s:text          string
//   name=i:-12           32-bit integer
//   name=m:a,b,c,        list of texts, each ended by ","
//   name=b:0a1bff        bytes, in hexadecimal
// Names and texts escape "\" as "\\" and control characters, "=", "[", "]"
// and (in lists) "," as "\xHH". Lines starting with ";" or "#" are comments.

namespace fw {
namespace {

namespace fs = std::filesystem;

constexpr const char* kHeader = "; profile store, rewritten by the program\n";

// Parse and Put take an empty name as the sign that operator[] has just made the entry, and then
// fill in the spelling at hand.
struct Section {
    std::string name;
    std::map<std::string, ProfileValue> values;   // by folded name
};

using Sections = std::map<std::string, Section>;   // by folded name

// Escaping keeps the file's own marks out of names and texts: "a=b" becomes "a\x3db", and a line
// break becomes "\x0a", so a value always stays on one line. Bytes from 0x80 up pass unchanged,
// which leaves UTF-8 readable.
void AppendEscaped(std::string& out, std::string_view s, bool inList)
{
    static const char hex[] = "0123456789abcdef";
    for (char ch : s) {
        // Where char is signed, a UTF-8 byte would be negative: it would pass for a control
        // character and give a negative index into hex.
        auto c = static_cast<unsigned char>(ch);
        if (c == '\\') {
            out += "\\\\";
        } else if (c < 0x20 || c == 0x7f || c == '=' || c == '[' || c == ']' || (inList && c == ',')) {
            out += "\\x";
            out += hex[c >> 4];
            out += hex[c & 15];
        } else {
            out += ch;
        }
    }
}

// Reverses AppendEscaped. On a backslash that starts neither form it returns false, and out then
// holds only the part before it, so callers must drop the result.
bool Unescape(std::string_view s, std::string& out)
{
    out.clear();
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] != '\\') {
            out += s[i];
            continue;
        }
        if (i + 1 < s.size() && s[i + 1] == '\\') {
            out += '\\';
            // Skips the second backslash, so that it is not taken as the start of another escape.
            ++i;
        } else if (i + 3 < s.size() && s[i + 1] == 'x' && HexDigitValue(s[i + 2]) >= 0 &&
                   HexDigitValue(s[i + 3]) >= 0) {
            // "\x3b" gives 3 * 16 + 11 = 59, the character ";". Exactly two digits are read, so a
            // hex digit that follows is plain text.
            out += static_cast<char>(HexDigitValue(s[i + 2]) * 16 + HexDigitValue(s[i + 3]));
            i += 3;
        } else {
            return false;
        }
    }
    return true;
}

// Reads what stands after the "=": a type letter, a colon and the body. v.type is set before the
// body is checked, so v means something only when the result is true.
bool ParseValue(std::string_view typed, ProfileValue& v)
{
    if (typed.size() < 2 || typed[1] != ':')
        return false;
    std::string_view body = typed.substr(2);
    switch (typed[0]) {
    case 's':
        v.type = ProfileValueType::String;
        return Unescape(body, v.text);
    case 'i': {
        v.type = ProfileValueType::Int;
        auto [p, ec] = std::from_chars(body.data(), body.data() + body.size(), v.number);
        // The whole body must be used up: "12x" stops early, while an empty body or a number
        // beyond 32 bits sets ec.
        return ec == std::errc() && p == body.data() + body.size();
    }
    case 'm': {
        // Every item ends with ",", so an empty list and one empty item differ.
        v.type = ProfileValueType::StringList;
        v.list.clear();
        size_t start = 0;
        // "a,b," gives two items, "," gives one empty item and an empty body gives none. Text
        // after the last comma means a cut-off list and rejects the value. Commas inside items are
        // written as "\x2c", so find only meets separators.
        while (start < body.size()) {
            size_t comma = body.find(',', start);
            if (comma == std::string_view::npos)
                return false;
            std::string item;
            if (!Unescape(body.substr(start, comma - start), item))
                return false;
            v.list.push_back(std::move(item));
            start = comma + 1;
        }
        return true;
    }
    case 'b':
        v.type = ProfileValueType::Binary;
        if (body.size() % 2)
            return false;
        v.text.clear();
        for (size_t i = 0; i < body.size(); i += 2) {
            int hi = HexDigitValue(body[i]), lo = HexDigitValue(body[i + 1]);
            if (hi < 0 || lo < 0)
                return false;
            v.text += static_cast<char>(hi * 16 + lo);
        }
        return true;
    }
    return false;
}

// Lines that do not parse are dropped; the store never fails on a damaged file.
Sections Parse(std::string_view text)
{
    Sections sections;
    Section* current = nullptr;
    size_t pos = 0;
    while (pos < text.size()) {
        size_t eol = text.find('\n', pos);
        std::string_view line = text.substr(pos, eol == std::string_view::npos ? text.npos : eol - pos);
        // The last line may lack its line break; pos then goes to the end and stops the loop.
        pos = eol == std::string_view::npos ? text.size() : eol + 1;
        // Accepts files with CR LF line ends. A carriage return that belongs to a text is written
        // as "\x0d" and so is not lost here.
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        if (line.empty() || line.front() == ';' || line.front() == '#')
            continue;
        if (line.front() == '[') {
            std::string name;
            // Cleared before the header is checked: the values below a damaged header are dropped
            // and do not land in the section before it.
            current = nullptr;
            if (line.size() >= 2 && line.back() == ']' && Unescape(line.substr(1, line.size() - 2), name)) {
                // A section that occurs twice is merged into one entry, which keeps the spelling
                // of its first header.
                Section& s = sections[ToLowerAscii(name)];
                if (s.name.empty())
                    s.name = name;
                current = &s;
            }
            continue;
        }
        // The first "=" is the separator, since one inside a name is stored as "\x3d".
        size_t eq = line.find('=');
        if (!current || eq == std::string_view::npos)
            continue;
        ProfileValue v;
        if (!Unescape(line.substr(0, eq), v.name) || v.name.empty() || !ParseValue(line.substr(eq + 1), v))
            continue;
        // The key has to be made before v is moved from. When a name occurs twice, the later line
        // wins, spelling included.
        std::string key = ToLowerAscii(v.name);
        current->values[key] = std::move(v);
    }
    return sections;
}

// Writes sections and values in the order of their folded names. Only what is in the map comes
// out, so comments and lines that Parse dropped do not survive a rewrite. A section without values
// is left out.
std::string Serialise(const Sections& sections)
{
    static const char hex[] = "0123456789abcdef";
    std::string out = kHeader;
    for (const auto& [key, section] : sections) {
        if (section.values.empty())
            continue;
        out += '[';
        AppendEscaped(out, section.name, false);
        out += "]\n";
        for (const auto& [vkey, v] : section.values) {
            // A line that starts with ';' or '#' is a comment when read.
            const bool commentLike = v.name.front() == ';' || v.name.front() == '#';
            // ";a" is written as "\x3ba", which Unescape reads back as ";" and "a". AppendEscaped
            // leaves these two characters alone because they matter only at the start of a line.
            if (commentLike)
                out += v.name.front() == ';' ? "\\x3b" : "\\x23";
            AppendEscaped(out, std::string_view(v.name).substr(commentLike ? 1 : 0), false);
            out += '=';
            switch (v.type) {
            case ProfileValueType::String:
                out += "s:";
                AppendEscaped(out, v.text, false);
                break;
            case ProfileValueType::Int:
                out += "i:" + std::to_string(v.number);
                break;
            case ProfileValueType::StringList:
                out += "m:";
                // Each item gets its comma, the last one too, as ParseValue demands.
                for (const std::string& item : v.list) {
                    AppendEscaped(out, item, true);
                    out += ',';
                }
                break;
            case ProfileValueType::Binary:
                out += "b:";
                for (char ch : v.text) {
                    auto c = static_cast<unsigned char>(ch);
                    out += hex[c >> 4];
                    out += hex[c & 15];
                }
                break;
            }
            out += '\n';
        }
        out += '\n';
    }
    return out;
}

// Missing and Failed are kept apart for Modify: a missing file may be created, but one that exists
// and cannot be read must not be overwritten.
enum class ReadStatus { Ok, Missing, Failed };

ReadStatus ReadWhole(const fs::path& file, std::string& out)
{
    out.clear();
    UniqueFd fd(open(file.c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.get() < 0)
        return errno == ENOENT || errno == ENOTDIR ? ReadStatus::Missing : ReadStatus::Failed;
    return ReadAllFd(fd.get(), out) ? ReadStatus::Ok : ReadStatus::Failed;
}

// For lookups a missing and an unreadable file are alike: both give an empty map, and the caller
// gets its default. No lock is taken here; ReplaceFile swaps in whole files by rename, so an open
// finds either the old one or the new one.
Sections Load(const fs::path& file)
{
    std::string text;
    if (file.empty() || ReadWhole(file, text) != ReadStatus::Ok)
        return {};
    return Parse(text);
}

std::string TempPrefix(const fs::path& file)
{
    return file.filename().string() + ".tmp.";
}

// Temporary files are only made while the write lock is held, so any found
// under the lock are left behind by a writer that died.
void RemoveStaleTemps(const fs::path& file)
{
    std::error_code ec;
    const std::string prefix = TempPrefix(file);
    for (fs::directory_iterator it(file.parent_path(), ec), end; !ec && it != end; it.increment(ec)) {
        std::string name = it->path().filename().string();
        // The 6 stands for the characters mkostemp puts in place of "XXXXXX" in ReplaceFile. The
        // exact length spares longer names that merely begin alike.
        if (name.size() == prefix.size() + 6 && name.starts_with(prefix)) {
            // A separate error code, because ec ends the loop and one file that cannot be removed
            // should not.
            std::error_code rec;
            fs::remove(it->path(), rec);
        }
    }
}

// Whole-file replacement: temporary file beside the target, fsync, rename,
// fsync of the folder. Core code has its own helper for this, but the
// platform layer sits below it.
bool ReplaceFile(const fs::path& file, std::string_view bytes, mode_t mode)
{
    // The temporary file must be in the target's folder, as rename does not work across file
    // systems.
    std::string tmpl = (file.parent_path() / (TempPrefix(file) + "XXXXXX")).string();
    UniqueFd fd(mkostemp(tmpl.data(), O_CLOEXEC));
    if (fd.get() < 0)
        return false;
    // The fsync has to come before the rename; otherwise a crash could leave the new name on data
    // that never reached the disk.
    bool ok = fchmod(fd.get(), mode) == 0 && WriteAllFd(fd.get(), bytes) && fsync(fd.get()) == 0;
    // close stands before "&& ok" so that it runs even after a failed step, and its own error
    // counts too.
    ok = close(fd.release()) == 0 && ok;
    if (ok)
        ok = rename(tmpl.c_str(), file.c_str()) == 0;
    if (!ok) {
        unlink(tmpl.c_str());
        return false;
    }
    // The new file is already in place here, so a failed sync of the folder does not turn the
    // result into a failure.
    UniqueFd dir(open(file.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir.get() >= 0)
        fsync(dir.get());
    return true;
}

// Read, change and write back under the exclusive lock. change() returns
// false when it changed nothing.
template <class Change>
int Modify(const fs::path& file, Change change)
{
    // An empty path, as UserProfilePath may return, or one ending in a slash names no file to
    // write.
    if (file.empty() || !file.has_filename())
        return -1;
    std::error_code ec;
    // An error is not looked at here: without the folder, the open of the lock file below fails.
    fs::create_directories(file.parent_path(), ec);
    fs::path lockPath = file;
    // The lock needs a file of its own. Each write renames a new file over the target, so a lock
    // on the target would stay with the replaced one.
    lockPath += ".lock";
    UniqueFd lock(open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
    if (lock.get() < 0)
        return -1;
    // Waits without a time limit for another holder; only an interrupting signal leads to a new
    // try.
    while (flock(lock.get(), LOCK_EX) != 0)
        if (errno != EINTR)
            return -1;
    RemoveStaleTemps(file);

    std::string text;
    ReadStatus status = ReadWhole(file, text);
    if (status == ReadStatus::Failed)
        return -1;   // never replace a file we could not read
    Sections sections = Parse(text);
    if (!change(sections))
        return 0;

    // A new file is for its owner only; an existing one keeps its permission bits, which the
    // temporary file would otherwise lose.
    mode_t mode = 0600;
    struct stat st;
    if (status == ReadStatus::Ok && stat(file.c_str(), &st) == 0)
        mode = st.st_mode & 07777;
    return ReplaceFile(file, Serialise(sections), mode) ? 0 : -1;
}

// Shared by the setters. It adds or replaces one value and rejects empty names, because an empty
// name marks a fresh entry below.
int Put(const fs::path& file, std::string_view section, ProfileValue value)
{
    if (section.empty() || value.name.empty())
        return -1;
    return Modify(file, [&](Sections& sections) {
        Section& s = sections[ToLowerAscii(section)];
        if (s.name.empty())
            s.name = section;
        // operator[] makes the entry when it is missing. The map then counts as changed, since the
        // empty name skips the comparison.
        ProfileValue& slot = s.values[ToLowerAscii(value.name)];
        // The same value again (each start sets some): the file is not
        // rewritten, nor synced to the disk.
        if (!slot.name.empty() && slot.type == value.type && slot.text == value.text &&
            slot.number == value.number && slot.list == value.list)
            return false;
        // If "Color" is stored and "COLOR" is set, the new value is still written as "Color".
        if (!slot.name.empty())
            value.name = slot.name;   // keep the first spelling
        slot = std::move(value);
        return true;
    });
}

// The result points into sections and is valid only as long as that map lives and keeps the entry.
const ProfileValue* Lookup(const Sections& sections, std::string_view section, std::string_view name)
{
    auto s = sections.find(ToLowerAscii(section));
    if (s == sections.end())
        return nullptr;
    auto v = s->second.values.find(ToLowerAscii(name));
    return v == s->second.values.end() ? nullptr : &v->second;
}

} // namespace

ProfileStore::ProfileStore(fs::path file) : m_file(std::move(file)) {}

std::optional<ProfileValue> ProfileStore::FindValue(std::string_view section, std::string_view name) const
{
    Sections sections = Load(m_file);
    // Returns a copy, since sections goes away with this call.
    if (const ProfileValue* v = Lookup(sections, section, name))
        return *v;
    return std::nullopt;
}

// Types are not converted: an integer 5 is not found as the text "5". The other typed Find methods
// follow the same rule.
std::optional<std::string> ProfileStore::FindString(std::string_view section, std::string_view name) const
{
    auto v = FindValue(section, name);
    if (!v || v->type != ProfileValueType::String)
        return std::nullopt;
    return std::move(v->text);
}

std::optional<int32_t> ProfileStore::FindInt(std::string_view section, std::string_view name) const
{
    auto v = FindValue(section, name);
    if (!v || v->type != ProfileValueType::Int)
        return std::nullopt;
    return v->number;
}

std::optional<std::vector<std::string>> ProfileStore::FindStringList(std::string_view section,
                                                                     std::string_view name) const
{
    auto v = FindValue(section, name);
    if (!v || v->type != ProfileValueType::StringList)
        return std::nullopt;
    return std::move(v->list);
}

std::optional<std::string> ProfileStore::FindBinary(std::string_view section, std::string_view name) const
{
    auto v = FindValue(section, name);
    if (!v || v->type != ProfileValueType::Binary)
        return std::nullopt;
    return std::move(v->text);
}

std::string ProfileStore::GetString(std::string_view section, std::string_view name,
                                    std::string_view defaultValue) const
{
    auto v = FindString(section, name);
    return v ? std::move(*v) : std::string(defaultValue);
}

int32_t ProfileStore::GetInt(std::string_view section, std::string_view name, int32_t defaultValue) const
{
    return FindInt(section, name).value_or(defaultValue);
}

// The order is that of the folded names, so "alpha" comes before "Zeta". Moving the values out is
// fine because the map is local.
std::vector<ProfileValue> ProfileStore::EnumSection(std::string_view section) const
{
    std::vector<ProfileValue> out;
    Sections sections = Load(m_file);
    auto s = sections.find(ToLowerAscii(section));
    if (s != sections.end())
        for (auto& [key, v] : s->second.values)
            out.push_back(std::move(v));
    return out;
}

std::vector<std::string> ProfileStore::EnumSections() const
{
    std::vector<std::string> out;
    // The loop keeps the temporary map from Load alive until it ends. Sections without values are
    // skipped because Parse makes an entry for a bare header; HasSection does the same.
    for (auto& [key, s] : Load(m_file))
        if (!s.values.empty())
            out.push_back(s.name);
    return out;
}

bool ProfileStore::HasSection(std::string_view section) const
{
    Sections sections = Load(m_file);
    auto s = sections.find(ToLowerAscii(section));
    return s != sections.end() && !s->second.values.empty();
}

int ProfileStore::SetString(std::string_view section, std::string_view name, std::string_view value)
{
    ProfileValue v;
    v.name = name;
    v.type = ProfileValueType::String;
    v.text = value;
    return Put(m_file, section, std::move(v));
}

int ProfileStore::SetInt(std::string_view section, std::string_view name, int32_t value)
{
    ProfileValue v;
    v.name = name;
    v.type = ProfileValueType::Int;
    v.number = value;
    return Put(m_file, section, std::move(v));
}

int ProfileStore::SetStringList(std::string_view section, std::string_view name,
                                const std::vector<std::string>& values)
{
    ProfileValue v;
    v.name = name;
    v.type = ProfileValueType::StringList;
    v.list = values;
    return Put(m_file, section, std::move(v));
}

// The bytes may hold anything, zeros included: they stay raw in text until Serialise turns them
// into hex digits.
int ProfileStore::SetBinary(std::string_view section, std::string_view name, std::string_view bytes)
{
    ProfileValue v;
    v.name = name;
    v.type = ProfileValueType::Binary;
    v.text = bytes;
    return Put(m_file, section, std::move(v));
}

// Taking the last value also removes its section. When the name was not there, the callback
// returns false and the file is not rewritten.
int ProfileStore::DeleteValue(std::string_view section, std::string_view name)
{
    return Modify(m_file, [&](Sections& sections) {
        auto s = sections.find(ToLowerAscii(section));
        if (s == sections.end())
            return false;
        bool erased = s->second.values.erase(ToLowerAscii(name)) > 0;
        if (s->second.values.empty())
            sections.erase(s);
        return erased;
    });
}

int ProfileStore::DeleteSection(std::string_view section)
{
    return Modify(m_file, [&](Sections& sections) { return sections.erase(ToLowerAscii(section)) > 0; });
}

// An empty result means that no location is known. A store made with it reads as empty, and its
// writes return -1.
fs::path UserProfilePath(std::string_view firm, std::string_view application)
{
    fs::path base = GetSpecialFolder(SpecialFolder::UserConfig);
    if (base.empty() || firm.empty() || application.empty())
        return {};
    // The ending is appended as text, so an application name with a dot, such as "App 1.2", stays
    // whole.
    return base / firm / (std::string(application) + ".profile");
}

// Gives an empty path under the same conditions as UserProfilePath, with the same effect on a
// store.
fs::path ServiceParametersPath(std::string_view serviceName)
{
    fs::path base = GetSpecialFolder(SpecialFolder::CommonConfig);
    if (base.empty() || serviceName.empty())
        return {};
    return base / serviceName / "Parameters.profile";
}

} // namespace fw
