#include "platform/fdio.h"

#include <errno.h>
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
        if (n <= 0)
            break;
        got += static_cast<size_t>(n);
    }
    return got;
}

bool ReadAllFd(int fd, std::string& out)
{
    struct stat st {};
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
        if (n <= 0)
            return false;
        p += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

} // namespace fw
