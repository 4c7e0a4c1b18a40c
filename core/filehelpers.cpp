#include "core/filehelpers.h"

#include "core/shared/atomicfile.h"
#include "platform/asciitext.h"
#include "platform/fdio.h"

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <vector>

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace fw {
namespace {

namespace fs = std::filesystem;

std::atomic<bool> g_showExtensions{false};
std::atomic<IFilePrompt*> g_prompt{nullptr};
std::atomic<long long> g_retryDelayMs{1000};

// Position of the name in a path text: after the last "\" or "/".
size_t NameStart(const std::string& s)
{
    size_t sep = s.find_last_of("\\/");
    return sep == std::string::npos ? 0 : sep + 1;
}

std::string NamePart(const std::string& s)
{
    return s.substr(NameStart(s));
}

std::string WithoutExtension(const std::string& name)
{
    size_t dot = name.rfind('.');
    return dot == std::string::npos ? name : name.substr(0, dot);
}

std::string ErrorText(int err)
{
    if (err == 0)
        return {};
    char buf[256];
    return strerror_r(err, buf, sizeof buf);   // GNU form: returns the text
}

void Pause()
{
    long long ms = g_retryDelayMs.load();
    if (ms > 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

std::string Format(const char* fmt, const std::string& a, const std::string& b = {}, const std::string& c = {})
{
    // Only "%s" occurs in the fixed texts.
    std::string out;
    const std::string* args[] = {&a, &b, &c};
    size_t next = 0;
    for (const char* p = fmt; *p; ++p) {
        if (p[0] == '%' && p[1] == 's' && next < 3) {
            out += *args[next++];
            ++p;
        } else {
            out += *p;
        }
    }
    return out;
}

class StderrPrompt : public IFilePrompt {
public:
    PromptAnswer Ask(const FilePromptRequest& r) override
    {
        std::string text = r.message.empty() ? r.bodyKey + " " + r.target : r.message;
        std::fprintf(stderr, "%s\n", text.c_str());
        switch (r.buttons) {
        case PromptButtons::YesNo: return PromptAnswer::No;
        case PromptButtons::RetryCancel: return PromptAnswer::Cancel;
        case PromptButtons::AbortRetryIgnore: return PromptAnswer::Abort;
        }
        return PromptAnswer::Cancel;
    }
};

IFilePrompt& PromptFor(IFilePrompt* given)
{
    return given ? *given : CurrentFilePrompt();
}

// chmod u+w, the "normal attributes" of a file.
void MakeWritable(const fs::path& p)
{
    struct stat st;
    if (lstat(p.c_str(), &st) == 0 && !S_ISLNK(st.st_mode) && !(st.st_mode & S_IWUSR))
        chmod(p.c_str(), (st.st_mode & 07777) | S_IWUSR);
}

// Takes back a half-done step; errno still tells why the step failed.
bool UnlinkAndFail(const fs::path& p)
{
    const int err = errno;
    unlink(p.c_str());
    errno = err;
    return false;
}

// Copies the regular file open at in into out (mode, times, data) from its
// start; errno set on failure.
bool CopyInto(int in, CReplacementFile& out)
{
    struct stat st;
    if (in < 0 || fstat(in, &st) != 0 || !out.IsOpen() || lseek(in, 0, SEEK_SET) != 0)
        return false;
    std::vector<char> buf(1 << 18);
    for (;;) {
        ssize_t n = ReadRetryingFd(in, buf.data(), buf.size());
        if (n < 0)
            return false;
        if (n == 0)
            break;
        if (!out.Write(buf.data(), static_cast<size_t>(n)))
            return false;
    }
    struct timespec times[2] = {st.st_atim, st.st_mtim};
    out.SetFileMode((st.st_mode & 0777) | S_IWUSR);
    return futimens(out.Fd(), times) == 0;
}

// The same for a file named by path. It is opened without waiting, so a pipe
// named like a file fails at once instead of blocking the copy.
bool CopyInto(const fs::path& source, CReplacementFile& out)
{
    UniqueFd in(OpenRegularFile(source.c_str(), true));
    return in.get() >= 0 && CopyInto(in.get(), out);
}

// rename that never replaces an existing target; errno set on failure.
bool RenameNoReplace(const fs::path& source, const fs::path& target)
{
    if (renameat2(AT_FDCWD, source.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) == 0)
        return true;
    if (errno != EINVAL && errno != ENOSYS)
        return false;
    // File systems without the flag: check, then rename.
    struct stat st;
    if (lstat(target.c_str(), &st) == 0) {
        errno = EEXIST;
        return false;
    }
    return rename(source.c_str(), target.c_str()) == 0;
}

bool MoveNoReplace(const fs::path& source, const fs::path& target)
{
    if (RenameNoReplace(source, target))
        return true;
    if (errno != EXDEV)
        return false;
    // Another file system: copy, put in place without replacing, then drop
    // the source; undo the copy when the source cannot go.
    struct stat st;
    if (lstat(target.c_str(), &st) == 0) {
        errno = EEXIST;
        return false;
    }
    if (lstat(source.c_str(), &st) != 0)
        return false;
    if (S_ISLNK(st.st_mode)) {
        // A link moves as a link, never as what it points to.
        std::vector<char> to(static_cast<size_t>(st.st_size) + 1);
        ssize_t n = readlink(source.c_str(), to.data(), to.size());
        if (n < 0 || static_cast<size_t>(n) >= to.size()) {
            errno = n < 0 ? errno : EIO;
            return false;
        }
        if (symlink(std::string(to.data(), static_cast<size_t>(n)).c_str(), target.c_str()) != 0)
            return false;
        if (unlink(source.c_str()) != 0)
            return UnlinkAndFail(target);
        return true;
    }
    CReplacementFile out(target);
    if (!CopyInto(source, out) || !out.CommitNoReplace())
        return false;
    if (unlink(source.c_str()) != 0)
        return UnlinkAndFail(target);
    return true;
}

struct DirEntry {
    std::string name;
    bool isDir = false;   // a real folder, not a link to one
};

// The entries of a folder in name order, "." and ".." left out; false when
// it cannot be listed.
bool ReadFolder(const fs::path& folder, std::vector<DirEntry>& entries)
{
    entries.clear();
    DIR* d = opendir(folder.c_str());
    if (!d)
        return false;
    while (dirent* e = readdir(d)) {
        if (!strcmp(e->d_name, ".") || !strcmp(e->d_name, ".."))
            continue;
        DirEntry entry{e->d_name, false};
        if (e->d_type == DT_DIR) {
            entry.isDir = true;
        } else if (e->d_type == DT_UNKNOWN) {
            struct stat st;
            entry.isDir = fstatat(dirfd(d), e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode);
        }
        entries.push_back(std::move(entry));
    }
    closedir(d);
    std::sort(entries.begin(), entries.end(), [](const DirEntry& a, const DirEntry& b) { return a.name < b.name; });
    return true;
}

// Stat that follows links, for what an entry finally is.
bool StatFollow(const fs::path& p, struct stat& st)
{
    return stat(p.c_str(), &st) == 0;
}

bool WildcardMatch(std::string_view pattern, std::string_view name)
{
    size_t p = 0, n = 0, starP = std::string_view::npos, starN = 0;
    while (n < name.size()) {
        if (p < pattern.size() && (pattern[p] == '?' || ToLowerAscii(pattern[p]) == ToLowerAscii(name[n]))) {
            ++p;
            ++n;
        } else if (p < pattern.size() && pattern[p] == '*') {
            starP = p++;
            starN = n;
        } else if (starP != std::string_view::npos) {
            p = starP + 1;
            n = ++starN;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == '*')
        ++p;
    return p == pattern.size();
}

// Empties the folder open at dirFd; links and files are unlinked, folders
// emptied and removed without ever following a link.
bool EmptyFolderAt(int dirFd)
{
    int dup = fcntl(dirFd, F_DUPFD_CLOEXEC, 0);
    if (dup < 0)
        return false;
    DIR* d = fdopendir(dup);
    if (!d) {
        close(dup);
        return false;
    }
    std::vector<std::string> names;
    while (dirent* e = readdir(d))
        if (strcmp(e->d_name, ".") && strcmp(e->d_name, ".."))
            names.push_back(e->d_name);
    closedir(d);

    bool ok = true;
    for (const std::string& name : names) {
        struct stat st;
        if (fstatat(dirFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
            ok = ok && errno == ENOENT;
            continue;
        }
        if (!S_ISDIR(st.st_mode)) {
            if (unlinkat(dirFd, name.c_str(), 0) != 0 && errno != ENOENT)
                ok = false;
            continue;
        }
        // A folder we may not enter or change is opened up first (the
        // "normal attributes" of a read-only folder).
        if ((st.st_mode & S_IRWXU) != S_IRWXU)
            fchmodat(dirFd, name.c_str(), (st.st_mode & 07777) | S_IRWXU, 0);
        UniqueFd sub(openat(dirFd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (sub.get() < 0 || !EmptyFolderAt(sub.get())) {
            ok = false;
            continue;
        }
        if (unlinkat(dirFd, name.c_str(), AT_REMOVEDIR) != 0)
            ok = false;
    }
    return ok;
}

// Hidden names start with "."; on Windows the hidden and system attributes.
bool IsHiddenName(const std::string& name)
{
    return !name.empty() && name[0] == '.';
}

template <size_t N>
bool ExtensionIn(std::string_view name, const std::string_view (&set)[N])
{
    size_t dot = name.rfind('.');
    if (dot == std::string_view::npos)
        return false;
    std::string ext(name.substr(dot + 1));
    MakeUpperLatin1(ext);
    return std::find(std::begin(set), std::end(set), ext) != std::end(set);
}

constexpr std::string_view kPictureExt[] = {"GIF", "JPG", "JPEG", "PNG", "TIF", "BMP"};
constexpr std::string_view kMediaExt[] = {"GIF", "JPG",  "JPEG",  "PNG", "TIF",  "BMP", "AVI",
                                          "MOV", "MOVI", "MOVIE", "MPG", "MPEG", "WMV"};

bool SysfsRemovable(dev_t dev)
{
    char link[64];
    std::snprintf(link, sizeof link, "/sys/dev/block/%u:%u", major(dev), minor(dev));
    std::error_code ec;
    fs::path device = fs::canonical(link, ec);
    if (ec)
        return false;
    // A partition has no flag of its own; its disk holds it.
    for (const fs::path& p : {device, device.parent_path()}) {
        FILE* f = std::fopen((p / "removable").c_str(), "r");
        if (!f)
            continue;
        int c = std::fgetc(f);
        std::fclose(f);
        return c == '1';
    }
    return false;
}

} // namespace

// ---- File tests and times ----

bool IsFileReadOnly(const fs::path& path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0 && !(st.st_mode & S_IWUSR);
}

int RemoveFile(const fs::path& path)
{
    return unlink(path.c_str()) == 0 ? 0 : -1;
}

uint64_t GetFileLength(const fs::path& path)
{
    UniqueFd fd(open(path.c_str(), O_RDONLY | O_CLOEXEC));
    struct stat st;
    if (fd.get() < 0 || fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode))
        return 0;
    return static_cast<uint64_t>(st.st_size);
}

std::time_t GetFileModifiedTime(const fs::path& path)
{
    struct stat st;
    if (stat(path.c_str(), &st) == 0)
        return st.st_mtime;
    std::tm tm{};
    tm.tm_year = 80;
    tm.tm_mday = 1;
    tm.tm_isdst = -1;
    return std::mktime(&tm);
}

bool SetFileTimes(const fs::path& path, std::time_t time)
{
    UniqueFd fd(open(path.c_str(), O_RDWR | O_CLOEXEC));
    if (fd.get() < 0)
        return false;
    struct timespec times[2] = {{time, 0}, {time, 0}};
    return futimens(fd.get(), times) == 0;
}

// ---- Names and paths ----

void SetShowFileExtensions(bool show)
{
    g_showExtensions = show;
}

bool GetShowFileExtensions()
{
    return g_showExtensions;
}

std::string GetDisplayFileName(const fs::path& path, bool keepExtension)
{
    std::string name = NamePart(path.native());
    return keepExtension || g_showExtensions ? name : WithoutExtension(name);
}

std::string GetFileBaseName(const fs::path& path)
{
    return WithoutExtension(NamePart(path.native()));
}

std::string GetPathFolder(const fs::path& path)
{
    const std::string& s = path.native();
    size_t sep = s.find_last_of("\\/");
    if (sep == std::string::npos)
        return {};
    if (sep == 0)
        return s.substr(0, 1);   // a name in the root keeps the root
    return s.substr(0, sep);
}

std::string GetProgramFolder()
{
    return GetSpecialFolder(SpecialFolder::Program).string();
}

std::string GetSpecialFolderPath(SpecialFolder folder)
{
    return GetSpecialFolder(folder).string();
}

std::string GetSpecialFolderName(SpecialFolder folder)
{
    fs::path p = GetSpecialFolder(folder);
    return p.empty() ? std::string() : p.filename().string();
}

bool IsRemovableDrive(const fs::path& path)
{
    const std::string& s = path.native();
    if (s.size() >= 2 && s[1] == ':')
        return false;   // a Windows drive name
    std::error_code ec;
    fs::path real = fs::weakly_canonical(path, ec);
    if (ec || real.empty())
        return false;
    const std::string& r = real.native();
    // Where desktops mount sticks, cards and discs.
    if (r.starts_with("/media/") || r.starts_with("/run/media/"))
        return true;
    struct stat st;
    return stat(real.c_str(), &st) == 0 && SysfsRemovable(st.st_dev);
}

// ---- File types ----

void MakeUpperLatin1(std::string& text)
{
    for (size_t i = 0; i < text.size(); ++i) {
        auto c = static_cast<unsigned char>(text[i]);
        if (c >= 'a' && c <= 'z') {
            text[i] = static_cast<char>(c - 0x20);
        } else if (c == 0xC3 && i + 1 < text.size()) {
            // U+00E0..U+00FE are C3 A0..C3 BE; U+00F7 (division sign) stays.
            auto d = static_cast<unsigned char>(text[i + 1]);
            if (d >= 0xA0 && d <= 0xBE && d != 0xB7)
                text[i + 1] = static_cast<char>(d - 0x20);
            ++i;
        }
    }
}

bool IsPictureFile(std::string_view name)
{
    return ExtensionIn(name, kPictureExt);
}

bool IsMediaFile(std::string_view name)
{
    return ExtensionIn(name, kMediaExt);
}

bool IsJpegFile(const fs::path& path)
{
    std::string ext = GetFileExtension(path);
    MakeUpperLatin1(ext);
    if (ext != "JPG" && ext != "JPEG")
        return false;
    UniqueFd fd(open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.get() < 0)
        return false;
    unsigned char head[3];
    ssize_t n = ReadRetryingFd(fd.get(), head, sizeof head);
    // Start of image followed by another marker.
    return n == 3 && head[0] == 0xFF && head[1] == 0xD8 && head[2] == 0xFF;
}

// ---- Prompting operations ----

void SetFilePrompt(IFilePrompt* prompt)
{
    g_prompt = prompt;
}

IFilePrompt& CurrentFilePrompt()
{
    static StderrPrompt fallback;
    IFilePrompt* p = g_prompt.load();
    return p ? *p : fallback;
}

void SetFileRetryDelay(std::chrono::milliseconds delay)
{
    g_retryDelayMs = delay.count();
}

bool ReplaceFileWithCopy(const fs::path& source, const fs::path& target)
{
    CReplacementFile out(target);
    return CopyInto(source, out) && out.Commit();
}

namespace {

// Whether errno of a failed open says the name is no regular file (any
// more): a link not followed, a folder, a pipe, a device or a socket.
bool NoRegularFile(int error)
{
    return error == ELOOP || error == EISDIR || error == EINVAL || error == ENXIO;
}

// The asking copy; copyTo writes the source over target.
FileOpResult CopyAsking(const fs::path& source, const fs::path& target, bool askOverwrite, IFilePrompt* prompt,
                        const std::function<bool(const fs::path&)>& copyTo, const std::function<bool()>& gone)
{
    IFilePrompt& ask = PromptFor(prompt);
    for (;;) {
        if (gone && gone())
            return FileOpResult::Ignored;
        struct stat st;
        if (askOverwrite && lstat(target.c_str(), &st) == 0) {
            FilePromptRequest r;
            r.kind = FilePromptKind::Overwrite;
            r.buttons = PromptButtons::YesNo;
            r.source = source.string();
            r.target = target.string();
            r.bodyKey = "FILE_ALREADY_EXISTS";
            if (ask.Ask(r) != PromptAnswer::Yes)
                return FileOpResult::Failed;
        }
        MakeWritable(target);
        if (copyTo(target))
            return FileOpResult::Done;
        int err = errno;
        if (gone && NoRegularFile(err))
            return FileOpResult::Ignored;
        Pause();
        FilePromptRequest r;
        r.kind = FilePromptKind::CopyFailed;
        r.buttons = PromptButtons::RetryCancel;
        r.source = source.string();
        r.target = target.string();
        r.errorText = ErrorText(err);
        r.headKey = "DLG_ALL_MSGBOX_ERROR_HEAD";
        r.message = Format("Can't copy file %s => %s\n\n%s", r.source, r.target, r.errorText);
        if (ask.Ask(r) != PromptAnswer::Retry)
            return FileOpResult::Failed;
    }
}

} // namespace

FileOpResult CopyFileWithPrompt(const fs::path& source, const fs::path& target, bool askOverwrite,
                                IFilePrompt* prompt)
{
    return CopyAsking(source, target, askOverwrite, prompt,
                      [&](const fs::path& to) { return ReplaceFileWithCopy(source, to); }, {});
}

FileOpResult CopyEntryWithPrompt(int dirFd, const std::string& name, const fs::path& source, const fs::path& target,
                                 bool askOverwrite, IFilePrompt* prompt)
{
    // Looked at and opened the way a walk does: in the folder, by name, no
    // link followed. An entry that is no regular file any more is skipped.
    const auto gone = [&] {
        struct stat st;
        return fstatat(dirFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && !S_ISREG(st.st_mode);
    };
    return CopyAsking(source, target, askOverwrite, prompt,
                      [&](const fs::path& to) {
                          UniqueFd in(OpenRegularFileAt(dirFd, name.c_str()));
                          if (in.get() < 0)
                              return false;
                          CReplacementFile out(to);
                          return CopyInto(in.get(), out) && out.Commit();
                      },
                      gone);
}

FileOpResult MoveFileWithPrompt(const fs::path& source, const fs::path& target, IFilePrompt* prompt)
{
    IFilePrompt& ask = PromptFor(prompt);
    for (;;) {
        int err = 0;
        for (int attempt = 0; attempt < 3; ++attempt) {
            if (MoveNoReplace(source, target))
                return FileOpResult::Done;
            err = errno;
            Pause();
        }
        FilePromptRequest r;
        r.kind = FilePromptKind::MoveFailed;
        r.buttons = PromptButtons::AbortRetryIgnore;
        r.source = source.string();
        r.target = target.string();
        r.errorText = ErrorText(err);
        r.message = Format("Can't move file %s => %s\n\n%s", r.source, r.target, r.errorText);
        r.caption = "Error";
        switch (ask.Ask(r)) {
        case PromptAnswer::Retry: continue;
        case PromptAnswer::Ignore: return FileOpResult::Ignored;
        default: return FileOpResult::Failed;
        }
    }
}

FileOpResult CreateFolderWithPrompt(const fs::path& folder, bool complainIfExists, IFilePrompt* prompt)
{
    IFilePrompt& ask = PromptFor(prompt);
    for (;;) {
        int err = 0;
        for (int attempt = 0; attempt < 3; ++attempt) {
            if (mkdir(folder.c_str(), 0777) == 0)
                return FileOpResult::Done;
            err = errno;
            if (err == EEXIST)
                break;   // no later try can change that
            Pause();
        }
        // Only a folder counts as already there, not a file of that name.
        struct stat st;
        if (err == EEXIST && !complainIfExists && stat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
            return FileOpResult::Done;
        FilePromptRequest r;
        r.kind = FilePromptKind::CreateFolderFailed;
        r.buttons = PromptButtons::AbortRetryIgnore;
        r.target = folder.string();
        r.errorText = ErrorText(err);
        r.message = Format("Can't create directory \"%s\"\n\n%s", r.target, r.errorText);
        r.caption = "Error";
        switch (ask.Ask(r)) {
        case PromptAnswer::Retry: continue;
        case PromptAnswer::Ignore: return FileOpResult::Ignored;
        default: return FileOpResult::Failed;
        }
    }
}

// ---- Folder trees ----

bool CreateFolderPath(const fs::path& base, std::string_view relative)
{
    fs::path current = base;
    size_t pos = 0;
    while (pos <= relative.size()) {
        size_t sep = relative.find_first_of("\\/", pos);
        std::string_view piece = relative.substr(pos, sep == std::string_view::npos ? relative.npos : sep - pos);
        pos = sep == std::string_view::npos ? relative.size() + 1 : sep + 1;
        if (piece.empty() || piece == ".")
            continue;
        if (piece == "..")
            return false;
        current /= piece;
        struct stat st;
        if (stat(current.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
            continue;
        if (mkdir(current.c_str(), 0777) != 0 &&
            !(errno == EEXIST && stat(current.c_str(), &st) == 0 && S_ISDIR(st.st_mode)))
            return false;
    }
    return true;
}

size_t ListFolderEntries(const fs::path& folder, std::string_view pattern, NameSet& names, ListMode mode)
{
    names.clear();
    std::vector<DirEntry> entries;
    if (!ReadFolder(folder, entries))
        return 0;
    const bool matchAll = pattern.empty() || pattern == "*" || pattern == "*.*";
    for (const DirEntry& e : entries) {
        if (IsHiddenName(e.name) || (!matchAll && !WildcardMatch(pattern, e.name)))
            continue;
        struct stat st;
        bool isDir = e.isDir || (StatFollow(folder / e.name, st) && S_ISDIR(st.st_mode));
        if (mode == ListMode::Both || (mode == ListMode::Folders) == isDir)
            names.insert(e.name);
    }
    return names.size();
}

bool IsFolderEmpty(const fs::path& folder)
{
    std::vector<DirEntry> entries;
    if (!ReadFolder(folder, entries))
        return true;
    for (const DirEntry& e : entries) {
        struct stat st;
        bool isDir = e.isDir || (StatFollow(folder / e.name, st) && S_ISDIR(st.st_mode));
        if (!isDir || !IsHiddenName(e.name))
            return false;
    }
    return true;
}

bool DeleteFilesInFolder(const fs::path& folder)
{
    if (folder.empty())
        return false;
    std::vector<DirEntry> entries;
    if (!ReadFolder(folder, entries))
        return false;
    bool ok = true;
    for (const DirEntry& e : entries)
        if (!e.isDir && unlink((folder / e.name).c_str()) != 0 && errno != ENOENT)
            ok = false;
    return ok;
}

bool DeleteFolderTree(const fs::path& folder, bool keepFolder)
{
    if (folder.empty())
        return false;
    struct stat st;
    if (lstat(folder.c_str(), &st) != 0)
        return errno == ENOENT;
    if (S_ISLNK(st.st_mode))
        return keepFolder ? false : unlink(folder.c_str()) == 0;
    if (!S_ISDIR(st.st_mode))
        return false;
    if ((st.st_mode & S_IRWXU) != S_IRWXU)
        chmod(folder.c_str(), (st.st_mode & 07777) | S_IRWXU);
    UniqueFd fd(open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (fd.get() < 0)
        return false;
    bool ok = EmptyFolderAt(fd.get());
    if (!keepFolder && ok)
        ok = rmdir(folder.c_str()) == 0;
    return ok;
}

FileOpResult MoveFolderTree(const fs::path& source, const fs::path& target, IFilePrompt* prompt)
{
    std::vector<DirEntry> entries;
    if (!ReadFolder(source, entries))
        return FileOpResult::Failed;
    FileOpResult created = CreateFolderWithPrompt(target, true, prompt);
    if (created == FileOpResult::Failed)
        return FileOpResult::Failed;
    struct stat st;
    if (created == FileOpResult::Ignored && !(stat(target.c_str(), &st) == 0 && S_ISDIR(st.st_mode)))
        return FileOpResult::Ignored;   // nowhere to move to

    // Files (and links, moved as they are) first, then the folders.
    bool skipped = false;
    for (int pass = 0; pass < 2; ++pass) {
        for (const DirEntry& e : entries) {
            if (e.isDir != (pass == 1))
                continue;
            FileOpResult r = e.isDir ? MoveFolderTree(source / e.name, target / e.name, prompt)
                                     : (MakeWritable(source / e.name),
                                        MoveFileWithPrompt(source / e.name, target / e.name, prompt));
            if (r == FileOpResult::Failed)
                return FileOpResult::Failed;
            skipped = skipped || r == FileOpResult::Ignored;
        }
    }
    MakeWritable(source);
    rmdir(source.c_str());   // fails only when something was skipped
    return skipped ? FileOpResult::Ignored : FileOpResult::Done;
}

int CountPictureFiles(const fs::path& folder)
{
    std::vector<DirEntry> entries;
    if (!ReadFolder(folder, entries))
        return 0;
    int count = 0;
    for (const DirEntry& e : entries) {
        if (IsHiddenName(e.name))
            continue;
        if (e.isDir) {
            count += CountPictureFiles(folder / e.name);
            continue;
        }
        // As the import copies: regular files only, never what a link names.
        struct stat st;
        if (IsPictureFile(e.name) && lstat((folder / e.name).c_str(), &st) == 0 && S_ISREG(st.st_mode))
            ++count;
    }
    return count;
}

void CollectFolderTreeFiles(FolderTreeMap& files, const fs::path& root, std::string_view relative)
{
    std::string rel(relative);
    while (!rel.empty() && (rel.back() == '/' || rel.back() == '\\'))
        rel.pop_back();
    std::replace(rel.begin(), rel.end(), '\\', '/');
    const fs::path folder = rel.empty() ? root : root / rel;
    std::vector<DirEntry> entries;
    if (!ReadFolder(folder, entries))
        return;
    const std::string prefix = rel.empty() ? std::string() : rel + "/";
    for (const DirEntry& e : entries) {
        if (e.isDir)
            continue;
        struct stat st;
        if (!StatFollow(folder / e.name, st) || !S_ISREG(st.st_mode))
            continue;
        FolderTreeEntry entry;
        entry.name = e.name;
        entry.size = static_cast<uint64_t>(st.st_size);
        entry.modified = st.st_mtime;
        entry.accessed = st.st_atime;
        entry.changed = st.st_ctime;
        entry.readOnly = !(st.st_mode & S_IWUSR);
        files.emplace(prefix + e.name, std::move(entry));
    }
    for (const DirEntry& e : entries)
        if (e.isDir && !IsHiddenName(e.name))
            CollectFolderTreeFiles(files, root, prefix + e.name);
}

// ---- Temporary and numbered files ----

std::string CreateMiscTempFolder()
{
    fs::path folder = GetSpecialFolder(SpecialFolder::Temp);
    if (folder.empty())
        return {};
    std::error_code ec;
    fs::create_directories(folder, ec);
    std::string tmpl = (folder / "PQ_MISCXXXXXX").string();
    return mkdtemp(tmpl.data()) ? tmpl : std::string();
}

namespace {

int64_t Nanoseconds(const struct timespec& t)
{
    return static_cast<int64_t>(t.tv_sec) * 1000000000 + t.tv_nsec;
}

// The stamp of a file looked at as info, the clock read as now before the look.
void StampOf(const struct stat& info, const struct timespec& now, FileStamp& out)
{
    out.device = static_cast<uint64_t>(info.st_dev);
    out.inode = static_cast<uint64_t>(info.st_ino);
    out.bytes = static_cast<int64_t>(info.st_size);
    out.modifiedNs = Nanoseconds(info.st_mtim);
    out.changedNs = Nanoseconds(info.st_ctim);
    out.takenNs = Nanoseconds(now);
}

} // namespace

// Read in one pass over the folder: trying each name in turn would cost a
// failed open per picture already there.
namespace {

// The number of a numbered picture's name (NNNNNN.jpg, 1 … 9999); 0 for any other name.
int JpegNumberOf(const char* name)
{
    if (std::strlen(name) != 10 || std::strcmp(name + 6, ".jpg") != 0)
        return 0;
    int n = 0;
    for (int i = 0; i < 6; ++i) {
        if (name[i] < '0' || name[i] > '9')
            return 0;
        n = n * 10 + (name[i] - '0');
    }
    return n >= 1 && n <= 9999 ? n : 0;
}

} // namespace

bool TakenJpegNumbers(const fs::path& folder, std::vector<bool>& taken)
{
    DIR* d = opendir(folder.c_str());
    if (!d)
        return false;
    taken.assign(10000, false);
    while (const dirent* e = readdir(d))
        if (const int n = JpegNumberOf(e->d_name); n > 0)
            taken[static_cast<size_t>(n)] = true;
    closedir(d);
    return true;
}

namespace {

// Whether the file holds exactly bytes; read in pieces, stopping at the
// first difference. Two camera photos of one size differ in their first
// few KB (the EXIF block's dates and ids), so the first piece is small and
// the pieces grow: a folder of many such photos is not read whole for each
// new one.
constexpr size_t kFirstPiece = 4096;

// What the first piece of a numbered picture held when it was last read,
// by the file's stamp: a new photo of the same size whose first piece
// differs is not that picture, and the file need not be opened again. Only
// ever says "differs"; a match is always read through.
class HeadDigests {
public:
    static HeadDigests& Instance()
    {
        static HeadDigests digests;
        return digests;
    }
    static size_t Of(std::string_view bytes) { return std::hash<std::string_view>()(bytes.substr(0, kFirstPiece)); }
    // Whether the file as stamped was read before and its first piece differs from digest.
    bool Differs(const struct stat& st, size_t digest)
    {
        std::lock_guard guard(m_lock);
        return DiffersLocked(st, digest);
    }
    // The candidates not known to differ, in their order: one lock for a
    // folder's worth of them.
    template <typename Candidate>
    std::vector<const Candidate*> NotDiffering(const std::vector<Candidate>& candidates, size_t digest)
    {
        std::vector<const Candidate*> left;
        std::lock_guard guard(m_lock);
        for (const Candidate& candidate : candidates)
            if (!DiffersLocked(candidate.st, digest))
                left.push_back(&candidate);
        return left;
    }
    void Keep(const struct stat& st, size_t digest)
    {
        std::lock_guard guard(m_lock);
        if (m_digests.size() >= 8192)
            m_digests.clear();
        m_digests[{st.st_dev, st.st_ino}] = {st.st_size, st.st_mtim, st.st_ctim, digest};
    }

private:
    bool DiffersLocked(const struct stat& st, size_t digest) const
    {
        const auto it = m_digests.find({st.st_dev, st.st_ino});
        return it != m_digests.end() && it->second.Holds(st) && it->second.digest != digest;
    }

    struct Entry {
        off_t size = 0;
        timespec modified {};
        timespec changed {};
        size_t digest = 0;
        bool Holds(const struct stat& st) const
        {
            return size == st.st_size && modified.tv_sec == st.st_mtim.tv_sec
                && modified.tv_nsec == st.st_mtim.tv_nsec && changed.tv_sec == st.st_ctim.tv_sec
                && changed.tv_nsec == st.st_ctim.tv_nsec;
        }
    };
    struct FileKeyHash {
        size_t operator()(const std::pair<dev_t, ino_t>& key) const
        {
            return std::hash<uint64_t>()(static_cast<uint64_t>(key.second) * 0x9E3779B97F4A7C15ull
                                         ^ static_cast<uint64_t>(key.first));
        }
    };
    std::mutex m_lock;
    // Looked up once for each picture of a size in the folder, for each photo.
    std::unordered_map<std::pair<dev_t, ino_t>, Entry, FileKeyHash> m_digests;
};

// FileHoldsBytes for a file last stamped as st: its first piece's digest is
// kept, and a file whose kept digest differs from bytes' is not read.
bool StampedFileHoldsBytes(const fs::path& file, const struct stat& st, std::string_view bytes, size_t digest);

bool FileHoldsBytes(const fs::path& file, std::string_view bytes, size_t* firstDigest = nullptr)
{
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    constexpr size_t kLargestPiece = size_t(1) << 18;
    const auto buffer = std::make_unique_for_overwrite<char[]>(kLargestPiece);
    size_t piece = kFirstPiece;
    size_t done = 0;
    bool same = true;
    for (;;) {
        const ssize_t got = ::read(fd, buffer.get(), piece);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0) {
            same = got == 0 && done == bytes.size();
            break;
        }
        const auto n = static_cast<size_t>(got);
        if (firstDigest && done == 0 && n == std::min(kFirstPiece, bytes.size()))
            *firstDigest = HeadDigests::Of(std::string_view(buffer.get(), n));
        if (done + n > bytes.size() || std::memcmp(buffer.get(), bytes.data() + done, n) != 0) {
            same = false;
            break;
        }
        done += n;
        piece = std::min(piece * 4, kLargestPiece);
    }
    ::close(fd);
    return same;
}

bool StampedFileHoldsBytes(const fs::path& file, const struct stat& st, std::string_view bytes, size_t digest)
{
    if (HeadDigests::Instance().Differs(st, digest))
        return false;
    size_t fileDigest = 0;
    const bool same = FileHoldsBytes(file, bytes, &fileDigest);
    // Kept only when the file is still as stamped after the read, and was
    // last changed a few clock ticks ago: file times move in ticks, so a
    // rewrite in the tick the file was read in could keep its stamp.
    timespec now {};
    clock_gettime(CLOCK_REALTIME, &now);
    const auto ns = [](const timespec& t) { return static_cast<int64_t>(t.tv_sec) * 1000000000 + t.tv_nsec; };
    constexpr int64_t kSettled = 50'000'000;
    struct stat after {};
    if (!same && fileDigest != 0 && ns(now) - ns(st.st_ctim) > kSettled && ::lstat(file.c_str(), &after) == 0 && after.st_ino == st.st_ino
        && after.st_dev == st.st_dev && after.st_mtim.tv_sec == st.st_mtim.tv_sec
        && after.st_mtim.tv_nsec == st.st_mtim.tv_nsec && after.st_ctim.tv_sec == st.st_ctim.tv_sec
        && after.st_ctim.tv_nsec == st.st_ctim.tv_nsec && after.st_size == st.st_size)
        HeadDigests::Instance().Keep(st, fileDigest);
    return same;
}

// A numbered picture of a folder by its number, with its stamp.
struct NumberedStamp {
    int number = 0;
    struct stat st {};
};

// folder/NNNNNN.jpg for a number.
fs::path NumberedJpegPath(const fs::path& folder, int number)
{
    char name[11] = "000000.jpg";
    for (int i = 6, v = number; i-- > 0; v /= 10)
        name[i] = static_cast<char>('0' + v % 10);
    return folder / name;
}

// The numbered pictures of folder that are regular files, each with its
// stamp; false when the folder cannot be listed.
bool ListNumberedJpegs(const fs::path& folder, std::map<int, struct stat>& files)
{
    DIR* d = ::opendir(folder.c_str());
    if (!d)
        return false;
    const int dir = ::dirfd(d);
    while (const dirent* e = ::readdir(d)) {
        const int n = JpegNumberOf(e->d_name);
        struct stat st {};
        if (n > 0 && ::fstatat(dir, e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode))
            files[n] = st;
    }
    ::closedir(d);
    return true;
}

// The numbered pictures of folders searched lately, each with its stamp,
// kept up to date by the kernel's change notes on the folder: a product's
// folder is listed and each picture looked at once, and after that only
// the names a note was given for, instead of every picture for each new
// photo. The notes never decide a match (that is read through); a change
// the kernel gives no note for (another machine's, on a network share)
// only costs a second copy. Without notes every search looks afresh.
class NumberedJpegIndex {
public:
    static NumberedJpegIndex& Instance()
    {
        static NumberedJpegIndex index;
        return index;
    }

    // folder's numbered pictures of that size, lowest number first; false
    // when the index cannot say.
    bool OfSize(const fs::path& folder, uintmax_t size, std::vector<NumberedStamp>& found)
    {
        std::lock_guard guard(m_lock);
        if (m_fd < 0)
            return false;
        TakeNotes();
        struct stat dirStat {};
        if (::stat(folder.c_str(), &dirStat) != 0 || !S_ISDIR(dirStat.st_mode))
            return false;
        Folder* known = Find(dirStat);
        if (!known) {
            known = Watch(folder, dirStat);
            if (!known)
                return false;
        }
        known->used = ++m_clock;
        known->path = FolderKey(folder);
        if (!known->listed && !List(folder, *known))
            return false;
        std::sort(known->changed.begin(), known->changed.end());
        known->changed.erase(std::unique(known->changed.begin(), known->changed.end()), known->changed.end());
        for (const int n : known->changed)
            Look(folder, n, *known);
        known->changed.clear();
        for (const auto& [n, st] : known->files)
            if (static_cast<uintmax_t>(st.st_size) == size)
                found.push_back({n, st});
        return true;
    }

    // A numbered picture this process has just renamed into place and
    // looked at (st): kept as looked at, so that the note of that rename
    // does not have it looked at again. A note that comes after (another
    // writer's) still does; what the next drain of the notes did not match
    // is dropped.
    void Renamed(const fs::path& file, const struct stat& st)
    {
        const int n = JpegNumberOf(file.filename().c_str());
        std::lock_guard guard(m_lock);
        if (m_fd < 0 || n <= 0)
            return;
        const std::string key = FolderKey(file.parent_path());
        for (Folder& f : m_folders)
            if (f.listed && f.path == key) {
                f.files[n] = st;
                f.renamed.push_back(n);
                return;
            }
    }

private:
    static std::string FolderKey(const fs::path& folder)
    {
        std::string key = folder.lexically_normal().string();
        while (key.size() > 1 && key.back() == '/')
            key.pop_back();
        return key;
    }

    static constexpr uint32_t kNotes = IN_MODIFY | IN_ATTRIB | IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO
        | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;
    static constexpr size_t kMaxFolders = 8;

    struct Folder {
        int wd = -1;
        dev_t dev = 0;
        ino_t ino = 0;
        bool listed = false;
        uint64_t used = 0;
        std::map<int, struct stat> files;   // regular ones only
        std::vector<int> changed;           // numbers noted since the last look
        std::string path;                   // as last searched
        std::vector<int> renamed;           // our own renames, their notes yet to come
    };

    NumberedJpegIndex() : m_fd(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {}
    ~NumberedJpegIndex()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }

    Folder* Find(const struct stat& dirStat)
    {
        for (Folder& f : m_folders)
            if (f.dev == dirStat.st_dev && f.ino == dirStat.st_ino)
                return &f;
        return nullptr;
    }

    // The watch is set before the folder is listed, so that no change
    // after the listing goes unnoted.
    Folder* Watch(const fs::path& folder, const struct stat& dirStat)
    {
        if (m_folders.size() >= kMaxFolders) {
            const auto oldest = std::min_element(m_folders.begin(), m_folders.end(),
                                                 [](const Folder& a, const Folder& b) { return a.used < b.used; });
            ::inotify_rm_watch(m_fd, oldest->wd);
            m_folders.erase(oldest);
        }
        const int wd = ::inotify_add_watch(m_fd, folder.c_str(), kNotes);
        if (wd < 0)
            return nullptr;
        // The folder looked at is the one watched, not one put in its place meanwhile.
        struct stat after {};
        std::erase_if(m_folders, [&](const Folder& f) { return f.wd == wd; });
        if (::stat(folder.c_str(), &after) != 0 || after.st_dev != dirStat.st_dev || after.st_ino != dirStat.st_ino) {
            ::inotify_rm_watch(m_fd, wd);
            return nullptr;
        }
        Folder added;
        added.wd = wd;
        added.dev = dirStat.st_dev;
        added.ino = dirStat.st_ino;
        m_folders.push_back(std::move(added));
        return &m_folders.back();
    }

    bool List(const fs::path& folder, Folder& f)
    {
        f.files.clear();
        f.changed.clear();
        f.listed = ListNumberedJpegs(folder, f.files);
        return f.listed;
    }

    void Look(const fs::path& folder, int n, Folder& f)
    {
        struct stat st {};
        if (::lstat(NumberedJpegPath(folder, n).c_str(), &st) == 0 && S_ISREG(st.st_mode))
            f.files[n] = st;
        else
            f.files.erase(n);
    }

    // The notes given since the last search, each marking its number changed.
    void TakeNotes()
    {
        alignas(struct inotify_event) char buffer[16384];
        for (;;) {
            const ssize_t got = ::read(m_fd, buffer, sizeof buffer);
            if (got < 0 && errno == EINTR)
                continue;
            if (got <= 0)
                break;
            // Room left for another note: none was waiting.
            const bool drained = sizeof buffer - static_cast<size_t>(got) >= sizeof(inotify_event) + NAME_MAX + 1;
            for (ssize_t at = 0; at + static_cast<ssize_t>(sizeof(inotify_event)) <= got;) {
                const auto* note = reinterpret_cast<const inotify_event*>(buffer + at);
                at += static_cast<ssize_t>(sizeof(inotify_event) + note->len);
                if (note->mask & IN_Q_OVERFLOW) {
                    // Notes were lost: every folder is listed again.
                    for (Folder& f : m_folders)
                        f.listed = false;
                    continue;
                }
                const auto it = std::find_if(m_folders.begin(), m_folders.end(),
                                             [&](const Folder& f) { return f.wd == note->wd; });
                if (it == m_folders.end())
                    continue;
                if (note->mask & (IN_IGNORED | IN_DELETE_SELF | IN_MOVE_SELF | IN_UNMOUNT)) {
                    if (!(note->mask & IN_IGNORED))
                        ::inotify_rm_watch(m_fd, it->wd);
                    m_folders.erase(it);
                    continue;
                }
                if (const int n = note->len > 0 ? JpegNumberOf(note->name) : 0; n > 0) {
                    const auto own = (note->mask & IN_MOVED_TO) ? std::find(it->renamed.begin(), it->renamed.end(), n)
                                                                : it->renamed.end();
                    if (own != it->renamed.end())
                        it->renamed.erase(own);
                    else
                        it->changed.push_back(n);
                }
            }
            if (drained)
                break;
        }
        // Every note queued before an own rename was looked at has come.
        for (Folder& f : m_folders)
            f.renamed.clear();
    }

    std::mutex m_lock;
    int m_fd = -1;
    uint64_t m_clock = 0;
    std::vector<Folder> m_folders;
};

// The numbered pictures of folder of that byte size, lowest number first.
std::vector<NumberedStamp> NumberedJpegsOfSize(const fs::path& folder, uintmax_t size)
{
    std::vector<NumberedStamp> found;
    if (NumberedJpegIndex::Instance().OfSize(folder, size, found))
        return found;
    std::map<int, struct stat> files;
    if (ListNumberedJpegs(folder, files))
        for (const auto& [n, st] : files)
            if (static_cast<uintmax_t>(st.st_size) == size)
                found.push_back({n, st});
    return found;
}

// The first of folder's candidates holding bytes, skip aside; "" when none.
// A path is made only for those not told apart by their first piece.
std::string FirstHolding(const fs::path& folder, const std::vector<NumberedStamp>& candidates, std::string_view bytes,
                         const fs::path& skip)
{
    const size_t digest = HeadDigests::Of(bytes);
    const fs::path skipped = skip.empty() ? fs::path() : skip.lexically_normal();
    for (const NumberedStamp* left : HeadDigests::Instance().NotDiffering(candidates, digest)) {
        const NumberedStamp& candidate = *left;
        const fs::path path = NumberedJpegPath(folder, candidate.number);
        if (!skipped.empty() && path.lexically_normal() == skipped)
            continue;
        if (StampedFileHoldsBytes(path, candidate.st, bytes, digest))
            return path.string();
    }
    return {};
}

} // namespace

bool KeepNumberedJpegHead(const fs::path& file, std::string_view bytes, FileStamp* stamp)
{
    // Only ever used to say "differs": a stamp taken after someone else
    // rewrote the file in the same tick costs a second copy, never a wrong one.
    struct timespec now {};
    clock_gettime(CLOCK_REALTIME_COARSE, &now);
    struct stat st {};
    if (bytes.empty() || ::lstat(file.c_str(), &st) != 0 || !S_ISREG(st.st_mode)
        || static_cast<size_t>(st.st_size) != bytes.size())
        return false;
    HeadDigests::Instance().Keep(st, HeadDigests::Of(bytes));
    NumberedJpegIndex::Instance().Renamed(file, st);
    if (stamp)
        StampOf(st, now, *stamp);
    return true;
}

std::string FindNumberedJpegHolding(const fs::path& folder, std::string_view bytes, const fs::path& skip)
{
    if (bytes.empty())
        return {};
    return FirstHolding(folder, NumberedJpegsOfSize(folder, bytes.size()), bytes, skip);
}

std::string FindNumberedJpegLike(const fs::path& folder, const fs::path& file)
{
    struct stat st {};
    if (::stat(file.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size <= 0)
        return {};
    std::vector<NumberedStamp> candidates = NumberedJpegsOfSize(folder, static_cast<uintmax_t>(st.st_size));
    // The file itself is no other picture: not read when it is the only one.
    const fs::path self = file.lexically_normal();
    std::erase_if(candidates,
                  [&](const NumberedStamp& c) { return NumberedJpegPath(folder, c.number).lexically_normal() == self; });
    if (candidates.empty())
        return {};
    std::string bytes;
    {
        const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0)
            return {};
        bytes.resize(static_cast<size_t>(st.st_size));
        size_t done = 0;
        while (done < bytes.size()) {
            const ssize_t got = ::read(fd, bytes.data() + done, bytes.size() - done);
            if (got < 0 && errno == EINTR)
                continue;
            if (got <= 0)
                break;
            done += static_cast<size_t>(got);
        }
        ::close(fd);
        if (done != bytes.size())
            return {};
    }
    return FirstHolding(folder, candidates, bytes, {});
}

int FirstFreeJpegNumber(const fs::path& folder)
{
    std::vector<bool> taken;
    return TakenJpegNumbers(folder, taken) ? FirstFreeJpegNumber(taken) : 0;
}

int FirstFreeJpegNumber(const std::vector<bool>& taken)
{
    for (size_t n = 1; n < taken.size() && n <= 9999; ++n)
        if (!taken[n])
            return static_cast<int>(n);
    return 0;
}

std::string CreateNumberedJpeg(const fs::path& folder, std::mutex* lock)
{
    std::unique_lock<std::mutex> guard;
    if (lock)
        guard = std::unique_lock<std::mutex>(*lock);
    // The listing only skips names known to be taken: the exclusive create
    // still decides, so a name made since the listing is passed over.
    std::vector<bool> taken;
    if (!TakenJpegNumbers(folder, taken))
        return {};
    for (int n = 1; n <= 9999; ++n) {
        if (taken[static_cast<size_t>(n)])
            continue;
        const fs::path p = NumberedJpegPath(folder, n);
        int fd = open(p.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd >= 0) {
            close(fd);
            return p.string();
        }
        if (errno != EEXIST)
            return {};   // the folder itself is the problem; no number will do
    }
    return {};
}

std::string GetLastErrorText()
{
    return ErrorText(errno);
}

bool FileStamp::SameFile(const FileStamp& other) const
{
    return device == other.device && inode == other.inode && bytes == other.bytes
        && modifiedNs == other.modifiedNs && changedNs == other.changedNs;
}

bool ReadFileStamp(const std::string& path, FileStamp& out)
{
    // The clock first: a change after it cannot count as before the look.
    struct timespec now {};
    clock_gettime(CLOCK_REALTIME_COARSE, &now);
    struct stat info {};
    if (path.empty() || ::stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode))
        return false;
    StampOf(info, now, out);
    return true;
}

bool FileStampHolds(const std::string& path, const FileStamp& before)
{
    FileStamp after;
    if (!ReadFileStamp(path, after) || !after.SameFile(before))
        return false;
    // File times come from the kernel's coarse clock: a tick, with room to
    // spare; whole seconds leave two.
    const bool wholeSeconds = before.modifiedNs % 1000000000 == 0 && before.changedNs % 1000000000 == 0;
    const int64_t margin = wholeSeconds ? 2000000000 : 100000000;
    return std::max(before.modifiedNs, before.changedNs) <= before.takenNs - margin;
}

} // namespace fw
