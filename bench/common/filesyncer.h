#pragma once
// A floor's written files synced to disk by a thread of its own while the
// work goes on, as the measured code syncs beside its workers: a floor's
// round makes a FileSyncer, hands each file it writes to SyncAndClose (or
// writes it with WriteBytes), and ends when Finish returns. A floor whose
// measured code replaces each file on its own thread uses ReplaceBytes.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <string>
#include <thread>

namespace fwbench {

// Syncs the files a round writes on a thread of its own while the work
// goes on; the round ends when the last of them is on disk.
class FileSyncer {
public:
    FileSyncer() : m_thread([this] { Run(); }) {}
    FileSyncer(const FileSyncer&) = delete;
    FileSyncer& operator=(const FileSyncer&) = delete;
    ~FileSyncer() { Finish(); }

    // Takes the open file: synced, then closed.
    void Add(int fd)
    {
        {
            std::lock_guard<std::mutex> guard(m_lock);
            m_files.push_back(fd);
        }
        m_wake.notify_one();
    }

    // Waits until every file added is on disk.
    void Finish()
    {
        {
            std::lock_guard<std::mutex> guard(m_lock);
            m_done = true;
        }
        m_wake.notify_one();
        if (m_thread.joinable())
            m_thread.join();
    }

    // The syncer of the round under way, null between rounds.
    static FileSyncer*& Current()
    {
        static FileSyncer* current = nullptr;
        return current;
    }

private:
    void Run()
    {
        std::unique_lock<std::mutex> guard(m_lock);
        for (;;) {
            m_wake.wait(guard, [this] { return m_done || !m_files.empty(); });
            if (m_files.empty())
                return;
            const int fd = m_files.front();
            m_files.pop_front();
            guard.unlock();
            fdatasync(fd);
            close(fd);
            guard.lock();
        }
    }

    std::mutex m_lock;
    std::condition_variable m_wake;
    std::deque<int> m_files;
    bool m_done = false;
    std::thread m_thread;
};

// A written file, open: to the round's syncer, else synced and closed here.
inline void SyncAndClose(int fd)
{
    if (FileSyncer* syncer = FileSyncer::Current()) {
        syncer->Add(fd);
        return;
    }
    fdatasync(fd);
    close(fd);
}

// Every byte to fd; false when one could not be written.
inline bool WriteAll(int fd, const unsigned char* data, size_t size)
{
    size_t done = 0;
    while (done < size) {
        const ssize_t n = write(fd, data + done, size - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        done += static_cast<size_t>(n);
    }
    return done == size;
}

// The bytes in a file of their own, synced to disk.
inline bool WriteBytes(const std::string& path, const unsigned char* data, size_t size)
{
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0)
        return false;
    const bool written = WriteAll(fd, data, size);
    SyncAndClose(fd);
    return written;
}

// The folder's entries synced to disk.
inline bool SyncFolder(const std::string& folder)
{
    const int dir = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    const bool synced = dir >= 0 && fsync(dir) == 0;
    if (dir >= 0)
        close(dir);
    return synced;
}

// The bytes put in place of path as the program keeps a user's file: a
// temporary file beside it written and synced on this thread, renamed over
// path, and the folder synced (unless the caller syncs it once for several).
// A copy of source keeps its times and mode (made writable), as cp -p does.
inline bool ReplaceBytes(const std::string& path, const unsigned char* data, size_t size, bool syncFolder = true,
                         const struct stat* source = nullptr)
{
    const std::string temp = path + ".part";
    const int fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0)
        return false;
    bool written = WriteAll(fd, data, size);
    if (written && source) {
        const struct timespec times[2] = {source->st_atim, source->st_mtim};
        written = futimens(fd, times) == 0 && fchmod(fd, (source->st_mode & 0777) | S_IWUSR) == 0;
    }
    written = written && fsync(fd) == 0;
    close(fd);
    if (!written || rename(temp.c_str(), path.c_str()) != 0) {
        unlink(temp.c_str());
        return false;
    }
    if (!syncFolder)
        return true;
    const size_t slash = path.find_last_of('/');
    return SyncFolder(slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash));
}

} // namespace fwbench
