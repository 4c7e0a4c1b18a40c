#include "core/shared/atomicfile.h"

#include "platform/fdio.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <system_error>

#include <fcntl.h>
#include <pthread.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fw {

namespace {

// The mode a plain create gets: 0666 less the process's umask, read without
// changing it (umask() would, for every thread at once).
mode_t PlainCreateMode()
{
    mode_t mask = 022;
    if (std::FILE* f = std::fopen("/proc/self/status", "re")) {
        char line[256];
        unsigned octal = 0;
        while (std::fgets(line, sizeof line, f))
            if (std::sscanf(line, "Umask: %o", &octal) == 1) {
                mask = static_cast<mode_t>(octal & 0777);
                break;
            }
        std::fclose(f);
    }
    return 0666 & ~mask;
}

// Forks of this process so far: a child's names never come from its parent's pool.
std::atomic<unsigned> g_forks {0};

void SyncFolder(const std::filesystem::path& folder)
{
    const int fd = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
}

} // namespace

std::string UnguessableTempName(std::string_view name)
{
    static constexpr char kLetters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    unsigned char random[16];
    size_t got = 0;
    // The system's random bytes are taken a few names' worth at a time: a
    // photo's copy is one name, and the call costs about what the copy's
    // other calls do. Each name's bytes are used once.
    thread_local unsigned char pool[256];
    thread_local size_t pooled = 0;
    thread_local unsigned forks = 0;
    static const bool counted = [] { return ::pthread_atfork(nullptr, nullptr, [] { ++g_forks; }) == 0; }();
    if (!counted || forks != g_forks.load(std::memory_order_relaxed))
        pooled = 0;
    if (pooled < sizeof random) {
        forks = g_forks.load(std::memory_order_relaxed);
        const ssize_t n = ::getrandom(pool, sizeof pool, GRND_NONBLOCK);
        pooled = n > 0 ? static_cast<size_t>(n) : 0;
    }
    if (pooled >= sizeof random) {
        pooled -= sizeof random;
        std::memcpy(random, pool + pooled, sizeof random);
        std::memset(pool + pooled, 0, sizeof random);
        got = sizeof random;
    }
    while (got < sizeof random) {
        const ssize_t n = ::getrandom(random + got, sizeof random - got, 0);
        if (n > 0)
            got += static_cast<size_t>(n);
        else if (n < 0 && errno != EINTR)
            break;
    }
    if (got < sizeof random) {
        // No random source: still unique in this process, still made with
        // O_EXCL, just not unguessable.
        static std::atomic<unsigned long long> counter{0};
        const unsigned long long mix = static_cast<unsigned long long>(
            std::chrono::steady_clock::now().time_since_epoch().count()) ^ (counter.fetch_add(1) << 40) ^
            static_cast<unsigned long long>(::getpid());
        for (size_t i = got; i < sizeof random; ++i)
            random[i] = static_cast<unsigned char>(mix >> ((i % 8) * 8));
    }
    // Room for the dot, the letters and ".tmp" within a file name's limit.
    constexpr size_t kMaxBase = 200;
    std::string base(name.substr(0, kMaxBase));
    std::string out = "." + base + ".";
    for (unsigned char r : random)
        out += kLetters[r % (sizeof kLetters - 1)];
    out += ".tmp";
    return out;
}

// ---- CReplacementFile -------------------------------------------------------

CReplacementFile::CReplacementFile(const std::filesystem::path& target) : m_target(target)
{
    const std::string name = target.filename().string();
    if (name.empty() || name == "." || name == "..") {
        errno = EINVAL;
        return;
    }
    const std::filesystem::path folder = target.parent_path();
    for (int attempt = 0; attempt < 16 && m_fd < 0; ++attempt) {
        m_temp = folder / UnguessableTempName(name);
        // Private while it is written: the file it replaces may be; its
        // final mode comes at the commit, just before the rename.
        m_fd = ::open(m_temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (m_fd < 0 && errno != EEXIST)
            break;
    }
    if (m_fd < 0)
        m_temp.clear();
}

CReplacementFile::~CReplacementFile()
{
    Discard();
}

bool CReplacementFile::Write(const void* data, size_t size)
{
    if (m_fd < 0 || m_bFailed)
        return false;
    if (!WriteAllFd(m_fd, data, size))
        m_bFailed = true;
    return !m_bFailed;
}

bool CReplacementFile::Write(std::string_view bytes)
{
    return Write(bytes.data(), bytes.size());
}

void CReplacementFile::Discard()
{
    const int error = errno;
    if (m_fd >= 0)
        ::close(m_fd);
    m_fd = -1;
    if (!m_temp.empty())
        ::unlink(m_temp.c_str());
    m_temp.clear();
    errno = error;
}

bool CReplacementFile::Commit()
{
    return Finish(true);
}

bool CReplacementFile::CommitNoReplace()
{
    return Finish(false);
}

bool CReplacementFile::Finish(bool replace)
{
    if (m_fd < 0) {
        errno = EBADF;
        return false;
    }
    int error = m_bFailed ? (errno ? errno : EIO) : 0;
    if (error == 0) {
        struct stat old {};
        int mode = m_newMode >= 0 ? m_newMode : static_cast<int>(PlainCreateMode());
        if (replace && !m_bModeAlways && ::lstat(m_target.c_str(), &old) == 0 && S_ISREG(old.st_mode)) {
            mode = static_cast<int>(old.st_mode & 07777);
            (void)::fchown(m_fd, old.st_uid, old.st_gid);  // only root may; harmless otherwise
        }
        // The mode before the sync, so that the sync keeps it too.
        if (::fchmod(m_fd, static_cast<mode_t>(mode)) != 0 || (m_bSync && ::fsync(m_fd) != 0))
            error = errno;
    }
    const int fd = m_fd;
    m_fd = -1;
    if (::close(fd) != 0 && error == 0)
        error = errno;
    if (error == 0) {
        if (replace) {
            if (::rename(m_temp.c_str(), m_target.c_str()) != 0)
                error = errno;
        } else if (::renameat2(AT_FDCWD, m_temp.c_str(), AT_FDCWD, m_target.c_str(), RENAME_NOREPLACE) != 0) {
            error = errno;
            // File systems without the flag: a hard link never replaces either.
            if (error == EINVAL || error == ENOSYS) {
                error = ::link(m_temp.c_str(), m_target.c_str()) == 0 ? 0 : errno;
                if (error == 0)
                    ::unlink(m_temp.c_str());
            }
        }
    }
    if (error != 0) {
        Discard();
        errno = error;
        return false;
    }
    m_temp.clear();
    if (m_bSync && m_bSyncFolder)
        SyncFolder(m_target.parent_path());
    return true;
}

bool SyncFileSystemOf(const std::filesystem::path& folder)
{
    const int fd = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool synced = ::syncfs(fd) == 0;
    const int error = errno;
    ::close(fd);
    errno = error;
    return synced;
}

namespace {

bool SyncOpened(const std::filesystem::path& path, int flags, bool dataOnly)
{
    const int fd = ::open(path.empty() ? "." : path.c_str(), flags | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool synced = (dataOnly ? ::fdatasync(fd) : ::fsync(fd)) == 0;
    const int error = errno;
    ::close(fd);
    errno = error;
    return synced;
}

} // namespace

bool SyncFileData(const std::filesystem::path& file)
{
    return SyncOpened(file, O_RDONLY | O_NOFOLLOW, true);
}

bool SyncFolderEntries(const std::filesystem::path& folder)
{
    return SyncOpened(folder, O_RDONLY | O_DIRECTORY, false);
}

int ReplaceRegularFile(const std::filesystem::path& file, const void* data, size_t size, bool sync)
{
    struct stat old {};
    if (::lstat(file.c_str(), &old) == 0 && !S_ISREG(old.st_mode)) {
        errno = S_ISLNK(old.st_mode) ? ELOOP : EINVAL;
        return -1;
    }
    // A link planted after the look is replaced by the rename, never
    // written through.
    CReplacementFile out(file);
    out.SetSyncOnCommit(sync);
    return out.Write(data, size) && out.Commit() ? 0 : -1;
}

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
    if (::stat(target.c_str(), &old) == 0) {
        if (!S_ISREG(old.st_mode))
            return -1;
        // A read-only file stays as it is, as it would for a plain overwrite
        // (checked on the mode bits too, since root passes every access test).
        if ((old.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0 || ::access(target.c_str(), W_OK) != 0)
            return -1;
    }
    CReplacementFile out(target);
    return out.Write(bytes) && out.Commit() ? 0 : -1;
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

    std::string temp;
    int fd = -1;
    for (int attempt = 0; attempt < 16 && fd < 0; ++attempt) {
        temp = UnguessableTempName(target);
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
