/*
 * Moves whole runs of bytes through POSIX descriptors and opens files that must turn out to be
 * regular ones. The looping readers go through ReadRetryingFd, so an interrupting signal does not
 * end them early. The opening functions differ in flags and starting folder, but they share
 * KeepRegular, which hands back a descriptor ready for use or closes it.
 */
#include "platform/fdio.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fw {

UniqueFd::~UniqueFd()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

ssize_t ReadRetryingFd(int fd, void* buffer, size_t size)
{
    ssize_t n;
    do
        n = ::read(fd, buffer, size);
    while (n < 0 && errno == EINTR);
    return n;
}

size_t ReadFullFd(int fd, void* buffer, size_t size)
{
    auto* p = static_cast<char*>(buffer);
    size_t got = 0;
    while (got < size) {
        const ssize_t n = ReadRetryingFd(fd, p + got, size - got);
        // The end of the file and an error both stop here, so a short count does not tell the
        // caller which it was.
        if (n <= 0)
            break;
        got += static_cast<size_t>(n);
    }
    return got;
}

bool ReadAllFd(int fd, std::string& out)
{
    struct stat st {};
    // The size only saves regrowth of the string; the loop below still reads up to the real end.
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0)
        out.reserve(out.size() + static_cast<size_t>(st.st_size));
    char buf[65536];
    for (;;) {
        const ssize_t n = ReadRetryingFd(fd, buf, sizeof buf);
        if (n < 0)
            return false;
        if (n == 0)
            return true;
        out.append(buf, static_cast<size_t>(n));
    }
}

bool WriteAllFd(int fd, const void* data, size_t size)
{
    const auto* p = static_cast<const char*>(data);
    while (size > 0) {
        const ssize_t n = ::write(fd, p, size);
        if (n < 0 && errno == EINTR)
            continue;
        // A write of 0 bytes would leave size unchanged and repeat the loop forever.
        if (n <= 0)
            return false;
        p += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

namespace {

int KeepRegular(int fd, struct stat& st)
{
    if (fd < 0)
        return -1;
    int error = 0;
    if (::fstat(fd, &st) != 0)
        error = errno;
    else if (!S_ISREG(st.st_mode))
        error = S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
    // Opened with no status flag but O_NONBLOCK (kept only until the file
    // was known not to be a FIFO): clearing them all clears just that.
    else if (::fcntl(fd, F_SETFL, 0) != 0)
        error = errno;
    // close() may overwrite errno, so the reason is kept aside and put back for the caller.
    if (error != 0) {
        ::close(fd);
        errno = error;
        return -1;
    }
    return fd;
}

} // namespace

int OpenRegularFile(const char* path, bool followLink)
{
    struct stat st {};
    return OpenRegularFile(path, followLink, st);
}

int OpenRegularFile(const char* path, bool followLink, struct stat& info)
{
    const int flags = O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC | (followLink ? 0 : O_NOFOLLOW);
    return KeepRegular(::open(path, flags), info);
}

int OpenRegularFileAt(int dirFd, const char* name)
{
    struct stat st {};
    return KeepRegular(::openat(dirFd, name, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_NOFOLLOW | O_CLOEXEC), st);
}

} // namespace fw
