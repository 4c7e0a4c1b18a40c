#include "core/zipextract.h"

#include "core/filehelpers.h"
#include "core/shared/textencoding.h"
#include "platform/fdio.h"

#include <minizip/unzip.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <ctime>
#include <new>
#include <random>
#include <system_error>
#include <vector>

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

namespace fw {

namespace fs = std::filesystem;

namespace {

constexpr size_t kCopyBufferSize = 8192;
// What a package leaves free on its file system (half of the free space
// when less is free).
constexpr uint64_t kKeptFree = uint64_t{256} << 20;
constexpr int kErrAllocate = -104;
// Our own codes for entries we refuse or cannot write; minizip's are -100..-106.
constexpr int kErrUnsafeEntry = -200;
constexpr int kErrTooLarge = -201;
constexpr int kErrWrite = -1;

// Turns an entry name into a relative path below the target, or refuses it.
// Only plain names survive: no absolute path, no drive letter, no "..".
bool SafeRelativeName(std::string name, std::string& relative, bool& isFolder)
{
    for (char& c : name)
        if (c == '\\')
            c = '/';
    if (name.empty() || name[0] == '/')
        return false;
    if (name.size() >= 2 && name[1] == ':')
        return false;
    isFolder = name.back() == '/';
    relative.clear();
    size_t start = 0;
    while (start <= name.size()) {
        size_t end = name.find('/', start);
        if (end == std::string::npos)
            end = name.size();
        std::string part = name.substr(start, end - start);
        start = end + 1;
        if (part.empty() || part == ".")
            continue;
        if (part == "..")
            return false;
        if (!relative.empty())
            relative += '/';
        relative += part;
    }
    return !relative.empty() || isFolder;  // "./" is the target itself
}

// Symbolic links, devices and pipes stored by Unix zippers are refused: we
// only ever write plain files and folders.
bool IsSpecialUnixEntry(const unz_file_info64& info)
{
    if ((info.version >> 8) != 3)
        return false;
    const unsigned type = (info.external_fa >> 16) & S_IFMT;
    return type != 0 && type != S_IFREG && type != S_IFDIR;
}

// Creates each missing level of folder, remembering the ones it made so a
// failed extraction can take them back.
bool CreateLevels(const fs::path& folder, std::vector<fs::path>* made)
{
    fs::path current;
    for (const fs::path& part : folder) {
        current /= part;
        if (part.empty() || part == current.root_path())
            continue;
        struct stat st;
        if (::stat(current.c_str(), &st) == 0) {
            if (!S_ISDIR(st.st_mode))
                return false;
            continue;
        }
        if (::mkdir(current.c_str(), 0777) != 0 && errno != EEXIST)
            return false;
        if (made)
            made->push_back(current);
    }
    return true;
}

// What the package may still write to disk.
struct UnpackBudget {
    uint64_t left = 0;
};

// Reads the open entry through to its end into fd (or nowhere for fd < 0),
// checking that exactly the announced size comes out. Nothing past the
// announced size, and nothing past the package's budget, reaches the disk.
int CopyEntryData(unzFile zf, const unz_file_info64& info, int fd, UnpackBudget& budget)
{
    std::vector<char> buffer;
    try {
        buffer.resize(kCopyBufferSize);
    } catch (const std::bad_alloc&) {
        std::printf("Error allocating memory\n");
        return kErrAllocate;
    }
    uint64_t total = 0;
    for (;;) {
        int n = unzReadCurrentFile(zf, buffer.data(), static_cast<unsigned>(buffer.size()));
        if (n < 0) {
            std::printf("error %d with zipfile in unzReadCurrentFile\n", n);
            return n;
        }
        if (n == 0)
            break;
        total += static_cast<uint64_t>(n);
        if (total > info.uncompressed_size) {
            std::printf("error %d with zipfile in unzReadCurrentFile\n", UNZ_BADZIPFILE);
            return UNZ_BADZIPFILE;
        }
        if (fd < 0)
            continue;
        if (static_cast<uint64_t>(n) > budget.left) {
            std::printf("package larger than the space it may take\n");
            return kErrTooLarge;
        }
        budget.left -= static_cast<uint64_t>(n);
        if (!WriteAllFd(fd, buffer.data(), static_cast<size_t>(n))) {
            std::printf("error in writing extracted file\n");
            return kErrWrite;
        }
    }
    // A cut-off stream ends early without minizip checking the CRC.
    if (total < info.uncompressed_size) {
        std::printf("error %d with zipfile in unzReadCurrentFile\n", UNZ_BADZIPFILE);
        return UNZ_BADZIPFILE;
    }
    return UNZ_OK;
}

// Extracts the current entry below root. 0, or an error code.
int ExtractZipEntry(unzFile zf, const fs::path& root, UnpackBudget& budget)
{
    unz_file_info64 info;
    int err = unzGetCurrentFileInfo64(zf, &info, nullptr, 0, nullptr, 0, nullptr, 0);
    std::string rawName;
    if (err == UNZ_OK) {
        rawName.assign(info.size_filename, '\0');
        err = unzGetCurrentFileInfo64(zf, &info, rawName.data(), info.size_filename + 1, nullptr,
                                      0, nullptr, 0);
    }
    if (err != UNZ_OK) {
        std::printf("error %d with zipfile in unzGetCurrentFileInfo\n", err);
        return err;
    }

    // Without the UTF-8 flag, names are in the Windows code page of the packer.
    if ((info.flag & 0x800) == 0 && !IsValidUtf8(rawName))
        rawName = Cp1252ToUtf8(rawName);
    std::string relative;
    bool isFolder = false;
    if (rawName.find('\0') != std::string::npos || !SafeRelativeName(rawName, relative, isFolder)
        || IsSpecialUnixEntry(info) || (info.flag & 1) != 0) {
        std::printf("refusing entry %s\n", rawName.c_str());
        return kErrUnsafeEntry;
    }

    const fs::path outPath = root / relative;
    if (isFolder) {
        std::printf("creating directory: %s\n", relative.c_str());
        return CreateLevels(outPath, nullptr) ? UNZ_OK : kErrWrite;
    }

    err = unzOpenCurrentFilePassword(zf, nullptr);
    if (err != UNZ_OK) {
        std::printf("error %d with zipfile in unzOpenCurrentFilePassword\n", err);
        unzCloseCurrentFile(zf);
        return err;
    }

    if (!CreateLevels(outPath.parent_path(), nullptr)) {
        std::printf("couldn't create directory %s\n", outPath.parent_path().c_str());
        unzCloseCurrentFile(zf);
        return kErrWrite;
    }
    // The staging folder is ours alone, but never follow a link or reuse a file.
    int fd = ::open(outPath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    bool duplicate = false;
    if (fd < 0) {
        struct stat st;
        // The same name twice: the first entry stays, the second is still checked.
        duplicate = errno == EEXIST && ::lstat(outPath.c_str(), &st) == 0 && S_ISREG(st.st_mode);
        if (!duplicate) {
            std::printf("error opening %s\n", relative.c_str());
            unzCloseCurrentFile(zf);
            return kErrWrite;
        }
    } else {
        std::printf(" extracting: %s\n", relative.c_str());
    }

    err = CopyEntryData(zf, info, fd, budget);
    if (fd >= 0 && ::close(fd) != 0 && err == UNZ_OK) {
        std::printf("error in writing extracted file\n");
        err = kErrWrite;
    }
    if (err != UNZ_OK) {
        unzCloseCurrentFile(zf);
        return err;
    }
    if (!duplicate)
        SetFileTimeFromDosDate(outPath.string(), static_cast<uint32_t>(info.dosDate));
    err = unzCloseCurrentFile(zf);
    if (err != UNZ_OK)
        std::printf("error %d with zipfile in unzCloseCurrentFile\n", err);
    return err;
}

// Adds up the sizes the entries announce, so a package too large for its
// limit fails before anything is written. UNZ_OK or the library's error.
int AnnouncedSize(unzFile zf, uint64_t entryCount, uint64_t& total)
{
    total = 0;
    if (entryCount == 0)
        return UNZ_OK;
    int err = unzGoToFirstFile(zf);
    for (uint64_t i = 0; err == UNZ_OK; ++i) {
        unz_file_info64 info;
        err = unzGetCurrentFileInfo64(zf, &info, nullptr, 0, nullptr, 0, nullptr, 0);
        if (err != UNZ_OK)
            break;
        total = info.uncompressed_size > UINT64_MAX - total ? UINT64_MAX : total + info.uncompressed_size;
        if (i + 1 >= entryCount)
            break;
        err = unzGoToNextFile(zf);
    }
    return err;
}

// Walks every entry; stops at the first that fails and returns its code.
int ExtractZipEntries(unzFile zf, uint64_t entryCount, const fs::path& root, UnpackBudget& budget)
{
    if (entryCount == 0)
        return UNZ_OK;
    int err = unzGoToFirstFile(zf);
    for (uint64_t i = 0; err == UNZ_OK; ++i) {
        err = ExtractZipEntry(zf, root, budget);
        if (err != UNZ_OK || i + 1 >= entryCount)
            break;
        err = unzGoToNextFile(zf);
        if (err != UNZ_OK)
            std::printf("error %d with zipfile in unzGoToNextFile\n", err);
    }
    return err;
}

// minizip never looks for the end record at offset 0, so it cannot open an
// archive without entries; such an archive is only that record.
bool IsEmptyArchive(const std::string& path)
{
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (!f)
        return false;
    unsigned char rec[23];
    const size_t n = std::fread(rec, 1, sizeof rec, f);
    std::fclose(f);
    if (n < 22 || rec[0] != 'P' || rec[1] != 'K' || rec[2] != 5 || rec[3] != 6)
        return false;
    for (int i = 4; i < 20; ++i)
        if (rec[i] != 0)
            return false;
    const size_t commentLength = rec[20] | (rec[21] << 8);
    return commentLength == 0 ? n == 22 : n == 23;
}

fs::path MakeStagingFolder(const fs::path& target)
{
    static const char kChars[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    std::random_device rd;
    std::mt19937 gen(rd());
    std::uniform_int_distribution<int> pick(0, 35);
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string name = "." + target.filename().string() + ".unzip-";
        for (int i = 0; i < 8; ++i)
            name += kChars[pick(gen)];
        fs::path staging = target.parent_path() / name;
        if (::mkdir(staging.c_str(), 0777) == 0)
            return staging;
        if (errno != EEXIST)
            break;
    }
    return {};
}

void RemoveTree(const fs::path& folder)
{
    DeleteFolderTree(folder, false);
}

// Puts staging in the target's place; the old target is deleted afterwards.
bool SwapIntoPlace(const fs::path& staging, const fs::path& target)
{
    struct stat st;
    if (::lstat(target.c_str(), &st) != 0) {
        if (errno != ENOENT)
            return false;
        return ::rename(staging.c_str(), target.c_str()) == 0;
    }
    struct stat followed;
    if (::stat(target.c_str(), &followed) != 0 || !S_ISDIR(followed.st_mode))
        return false;  // never replace a plain file by a folder
    if (::renameat2(AT_FDCWD, staging.c_str(), AT_FDCWD, target.c_str(), RENAME_EXCHANGE) == 0) {
        RemoveTree(staging);  // now holds the old content
        return true;
    }
    if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP)
        return false;
    // File systems without an exchange: two renames, undone when the second fails.
    fs::path old = staging;
    old += ".old";
    if (::rename(target.c_str(), old.c_str()) != 0)
        return false;
    if (::rename(staging.c_str(), target.c_str()) != 0) {
        ::rename(old.c_str(), target.c_str());
        return false;
    }
    RemoveTree(old);
    return true;
}

} // namespace

int MakeFolderLevels(const std::string& folderPath)
{
    if (folderPath.empty())
        return 0;
    std::string path = folderPath;
    if (path.size() > 1 && path.back() == '/')
        path.pop_back();
    if (!CreateLevels(path, nullptr)) {
        std::printf("couldn't create directory %s\n", path.c_str());
        return 0;
    }
    return 1;
}

void SetFileTimeFromDosDate(const std::string& filePath, uint32_t dosDateTime)
{
    const uint32_t date = dosDateTime >> 16;
    const uint32_t time = dosDateTime & 0xFFFF;
    std::tm tm{};
    tm.tm_year = static_cast<int>((date >> 9) & 0x7F) + 80;
    tm.tm_mon = static_cast<int>((date >> 5) & 0x0F) - 1;
    tm.tm_mday = static_cast<int>(date & 0x1F);
    tm.tm_hour = static_cast<int>((time >> 11) & 0x1F);
    tm.tm_min = static_cast<int>((time >> 5) & 0x3F);
    tm.tm_sec = static_cast<int>(time & 0x1F) * 2;
    tm.tm_isdst = -1;
    const std::time_t t = std::mktime(&tm);
    if (t == static_cast<std::time_t>(-1))
        return;
    struct timespec times[2];
    times[0].tv_sec = 0;
    times[0].tv_nsec = UTIME_OMIT;
    times[1].tv_sec = t;
    times[1].tv_nsec = 0;
    ::utimensat(AT_FDCWD, filePath.c_str(), times, AT_SYMLINK_NOFOLLOW);
}

uint64_t UnpackLimitForFolder(const std::string& folderPath)
{
    struct statvfs vfs;
    if (::statvfs(folderPath.c_str(), &vfs) != 0)
        return 0;
    const uint64_t free = static_cast<uint64_t>(vfs.f_bavail) * vfs.f_frsize;
    return free - std::min(free / 2, kKeptFree);
}

int ExtractZipToFolder(const std::string& archivePath, const std::string& targetFolder)
{
    return ExtractZipToFolder(archivePath, targetFolder, kLimitFromFreeSpace);
}

int ExtractZipToFolder(const std::string& archivePath, const std::string& targetFolder, uint64_t maxUnpackedBytes)
{
    fs::path target = fs::path(targetFolder).lexically_normal();
    if (!target.has_filename())
        target = target.parent_path();
    if (target.empty() || !target.has_filename() || target.filename() == "..")
        return -1;
    if (target.is_relative())
        target = fs::absolute(target).lexically_normal();

    unz_global_info64 global{};
    uint64_t announced = 0;
    unzFile zf = unzOpen64(archivePath.c_str());
    if (zf) {
        int err = unzGetGlobalInfo64(zf, &global);
        if (err != UNZ_OK)
            std::printf("error %d with zipfile in unzGetGlobalInfo \n", err);
        else if ((err = AnnouncedSize(zf, global.number_entry, announced)) != UNZ_OK)
            std::printf("error %d with zipfile in unzGetCurrentFileInfo\n", err);
        if (err != UNZ_OK) {
            unzClose(zf);
            return -1;
        }
    } else if (!IsEmptyArchive(archivePath)) {
        return -1;
    }

    std::vector<fs::path> madeLevels;
    fs::path staging;
    bool ok = CreateLevels(target.parent_path(), &madeLevels);
    UnpackBudget budget;
    if (ok) {
        // The staging folder lies beside the target: its file system pays.
        budget.left = maxUnpackedBytes == kLimitFromFreeSpace ? UnpackLimitForFolder(target.parent_path().string())
                                                              : maxUnpackedBytes;
        if (announced > budget.left) {
            std::printf("package of %llu bytes larger than the %llu bytes it may take\n",
                        static_cast<unsigned long long>(announced), static_cast<unsigned long long>(budget.left));
            ok = false;
        }
    }
    if (ok) {
        staging = MakeStagingFolder(target);
        ok = !staging.empty();
    }
    if (ok && zf)
        ok = ExtractZipEntries(zf, global.number_entry, staging, budget) == UNZ_OK;
    if (zf) {
        unzCloseCurrentFile(zf);
        unzClose(zf);
    }

    if (ok)
        ok = SwapIntoPlace(staging, target);
    if (!ok) {
        if (!staging.empty())
            RemoveTree(staging);
        std::error_code ec;
        for (auto it = madeLevels.rbegin(); it != madeLevels.rend(); ++it)
            fs::remove(*it, ec);  // only succeeds while still empty
        return -1;
    }
    return 0;
}

} // namespace fw
