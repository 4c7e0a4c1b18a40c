#pragma once
// File descriptors: an owner that closes them, and whole runs of bytes through
// them with interrupted and short reads and writes continued.

#include <cstddef>
#include <string>
#include <string_view>

#include <sys/types.h>

struct stat;

namespace fw {

// Owns an open descriptor and closes it when it goes.
class UniqueFd {
public:
    explicit UniqueFd(int fd = -1) : m_fd(fd) {}
    ~UniqueFd();
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;
    int get() const { return m_fd; }
    // Hands the descriptor over: the caller closes it.
    int release()
    {
        const int fd = m_fd;
        m_fd = -1;
        return fd;
    }

private:
    int m_fd;
};

// One read(), repeated while a signal interrupts it; what read() returns.
ssize_t ReadRetryingFd(int fd, void* buffer, size_t size);

// Reads until size bytes are in, the file ends or a read fails; the count read.
size_t ReadFullFd(int fd, void* buffer, size_t size);

// Appends everything up to the end of the file to out. False on a read error.
// May throw std::bad_alloc.
bool ReadAllFd(int fd, std::string& out);

// Writes every byte. False when a write fails or makes no progress.
bool WriteAllFd(int fd, const void* data, size_t size);

inline bool WriteAllFd(int fd, std::string_view bytes)
{
    return WriteAllFd(fd, bytes.data(), bytes.size());
}

// Opens a regular file for reading without ever waiting: the open does not
// block (a pipe or a device named like a file would wait for a writer or the
// hardware), and anything but a regular file is closed again unread. With
// followLink false a link in the last place fails too (ELOOP). The descriptor
// reads normally (blocking) afterwards. -1 with errno set on failure (EINVAL
// for a pipe, a device or a socket, EISDIR for a folder).
int OpenRegularFile(const char* path, bool followLink);
// The same, with the opened file's status in info.
int OpenRegularFile(const char* path, bool followLink, struct stat& info);
// The same for name inside the folder open at dirFd; links are never followed.
int OpenRegularFileAt(int dirFd, const char* name);

} // namespace fw
