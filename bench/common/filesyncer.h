#pragma once
// A floor's written files synced to disk by a thread of its own while the
// work goes on, as the measured code syncs beside its workers: a floor's
// round makes a FileSyncer, hands each file it writes to SyncAndClose (or
// writes it with WriteBytes), and ends when Finish returns.

#include <fcntl.h>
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

// The bytes in a file of their own, synced to disk.
inline bool WriteBytes(const std::string& path, const unsigned char* data, size_t size)
{
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0)
        return false;
    size_t done = 0;
    while (done < size) {
        const ssize_t n = write(fd, data + done, size - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        done += static_cast<size_t>(n);
    }
    SyncAndClose(fd);
    return done == size;
}

} // namespace fwbench
