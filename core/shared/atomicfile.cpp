#include "core/shared/atomicfile.h"

#include "platform/fdio.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <system_error>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fw {

namespace {

std::atomic<unsigned> g_tempCounter{0};

// Opens a new file beside target that nobody else has; the name is returned.
int CreateTempBeside(const std::filesystem::path& target, std::filesystem::path& temp)
{
    const auto stamp = static_cast<unsigned long long>(
        std::chrono::steady_clock::now().time_since_epoch().count());
    for (int attempt = 0; attempt < 100; ++attempt) {
        char suffix[64];
        std::snprintf(suffix, sizeof suffix, ".%d.%llx.%u.tmp", static_cast<int>(::getpid()), stamp,
                      g_tempCounter.fetch_add(1));
        temp = target;
        temp += suffix;
        const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd >= 0 || errno != EEXIST)
            return fd;
    }
    return -1;
}

void SyncFolder(const std::filesystem::path& folder)
{
    const int fd = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
}

} // namespace

int WriteFileAtomically(const std::filesystem::path& file, std::string_view bytes)
{
    if (file.empty())
        return -1;
    std::filesystem::path target = file;
    std::error_code ec;
    if (std::filesystem::is_symlink(target, ec)) {
        target = std::filesystem::canonical(file, ec);
        if (ec)
            return -1;
    }

    struct stat old {};
    const bool exists = ::stat(target.c_str(), &old) == 0;
    if (exists) {
        if (!S_ISREG(old.st_mode))
            return -1;
        // A read-only file stays as it is, as it would for a plain overwrite
        // (checked on the mode bits too, since root passes every access test).
        if ((old.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0 || ::access(target.c_str(), W_OK) != 0)
            return -1;
    }

    std::filesystem::path temp;
    const int fd = CreateTempBeside(target, temp);
    if (fd < 0)
        return -1;
    bool ok = WriteAllFd(fd, bytes);
    if (ok && exists)
        ok = ::fchmod(fd, old.st_mode & 07777) == 0;
    if (ok)
        ok = ::fsync(fd) == 0;
    if (::close(fd) != 0)
        ok = false;
    if (ok)
        ok = ::rename(temp.c_str(), target.c_str()) == 0;
    if (!ok) {
        ::unlink(temp.c_str());
        return -1;
    }
    SyncFolder(target.parent_path());
    return 0;
}

int WriteFileAtomicallyAt(int folderFd, std::string_view name, std::string_view bytes, unsigned newMode)
{
    if (folderFd < 0 || name.empty() || name == "." || name == ".." || name.find('/') != std::string_view::npos ||
        name.find('\0') != std::string_view::npos) {
        errno = EINVAL;
        return -1;
    }
    const std::string target(name);
    struct stat old {};
    mode_t mode = static_cast<mode_t>(newMode) & 07777;
    if (::fstatat(folderFd, target.c_str(), &old, AT_SYMLINK_NOFOLLOW) == 0) {
        if (!S_ISREG(old.st_mode)) {
            errno = S_ISLNK(old.st_mode) ? ELOOP : EINVAL;
            return -1;
        }
        mode = old.st_mode & 0777;
    } else if (errno != ENOENT) {
        return -1;
    }

    const auto stamp = static_cast<unsigned long long>(
        std::chrono::steady_clock::now().time_since_epoch().count());
    std::string temp;
    int fd = -1;
    for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
        char suffix[64];
        std::snprintf(suffix, sizeof suffix, ".%d.%llx.%u.tmp", static_cast<int>(::getpid()), stamp,
                      g_tempCounter.fetch_add(1));
        temp = target + suffix;
        fd = ::openat(folderFd, temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0 && errno != EEXIST)
            return -1;
    }
    if (fd < 0)
        return -1;
    bool ok = WriteAllFd(fd, bytes) && ::fchmod(fd, mode) == 0 && ::fsync(fd) == 0;
    int error = ok ? 0 : errno;
    if (::close(fd) != 0 && ok) {
        ok = false;
        error = errno;
    }
    // renameat replaces the name itself: whatever was planted there since
    // the check above is replaced, never written through.
    if (ok && ::renameat(folderFd, temp.c_str(), folderFd, target.c_str()) != 0) {
        ok = false;
        error = errno;
    }
    if (!ok) {
        ::unlinkat(folderFd, temp.c_str(), 0);
        errno = error;
        return -1;
    }
    ::fsync(folderFd);
    return 0;
}

bool ReadFileBytes(const std::filesystem::path& file, std::string& bytes)
{
    bytes.clear();
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return false;
    }
    try {
        if (!ReadAllFd(fd, bytes)) {
            ::close(fd);
            bytes.clear();
            return false;
        }
    } catch (const std::bad_alloc&) {
        ::close(fd);
        bytes.clear();
        bytes.shrink_to_fit();
        return false;
    }
    ::close(fd);
    return true;
}

} // namespace fw
