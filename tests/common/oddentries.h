#pragma once
// Entries a card or a shared folder may hold that are no picture files,
// named like pictures: a pipe (opening it for reading waits for a writer),
// a socket, links to a file, to a folder, to "/" and a link to itself. And a
// watchdog that frees a reader stuck on such a pipe after a long while, so a
// test of code that wrongly opens it fails instead of hanging for ever.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace fwtest {

struct OddEntry {
    const char* name;
    const char* what;
};

// The odd entries made by MakeOddEntries, for tables.
inline const std::vector<OddEntry>& OddEntries()
{
    static const std::vector<OddEntry> entries = {
        {"pipe.jpg", "a pipe"},
        {"socket.jpg", "a socket (device-like)"},
        {"null.jpg", "a link to a character device"},
        {"linked.jpg", "a link to a picture outside"},
        {"self.jpg", "a link to itself"},
        {"dot", "a link to the folder itself"},
        {"root", "a link to /"},
        {"outside", "a link to a folder outside"},
    };
    return entries;
}

// Makes the odd entries in folder; outsidePicture is a real picture file
// elsewhere, outsideFolder a folder elsewhere holding pictures. False when
// one could not be made (the socket needs a short path).
inline bool MakeOddEntries(const std::filesystem::path& folder, const std::filesystem::path& outsidePicture,
                           const std::filesystem::path& outsideFolder)
{
    namespace fs = std::filesystem;
    std::error_code ec;
    bool ok = ::mkfifo((folder / "pipe.jpg").c_str(), 0644) == 0;
    const int s = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr {};
    addr.sun_family = AF_UNIX;
    const std::string socketPath = (folder / "socket.jpg").string();
    if (s >= 0 && socketPath.size() < sizeof addr.sun_path) {
        socketPath.copy(addr.sun_path, socketPath.size());
        ok = ::bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 && ok;
    } else {
        ok = false;
    }
    if (s >= 0)
        ::close(s);
    fs::create_symlink("/dev/null", folder / "null.jpg", ec);
    ok = ok && !ec;
    fs::create_symlink(outsidePicture, folder / "linked.jpg", ec);
    ok = ok && !ec;
    fs::create_symlink("self.jpg", folder / "self.jpg", ec);
    ok = ok && !ec;
    fs::create_directory_symlink(".", folder / "dot", ec);
    ok = ok && !ec;
    fs::create_directory_symlink("/", folder / "root", ec);
    ok = ok && !ec;
    fs::create_directory_symlink(outsideFolder, folder / "outside", ec);
    return ok && !ec;
}

// Frees whoever reads the pipe after `limit` (by opening it for writing and
// closing it again: the reader sees the end), and tells whether it had to.
class PipeWatchdog {
public:
    explicit PipeWatchdog(std::filesystem::path pipe, std::chrono::seconds limit = std::chrono::seconds(60))
        : m_pipe(std::move(pipe))
    {
        m_thread = std::thread([this, limit] {
            std::unique_lock lock(m_mutex);
            if (m_changed.wait_for(lock, limit, [this] { return m_stop; }))
                return;
            m_fired = true;
            while (!m_stop) {
                const int fd = ::open(m_pipe.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
                if (fd >= 0) {
                    ::close(fd);
                    break;
                }
                m_changed.wait_for(lock, std::chrono::milliseconds(10), [this] { return m_stop; });
            }
        });
    }
    ~PipeWatchdog()
    {
        {
            std::lock_guard lock(m_mutex);
            m_stop = true;
        }
        m_changed.notify_all();
        m_thread.join();
    }
    PipeWatchdog(const PipeWatchdog&) = delete;
    PipeWatchdog& operator=(const PipeWatchdog&) = delete;

    // True when a reader was stuck on the pipe until the limit.
    bool Fired() const { return m_fired; }

private:
    std::filesystem::path m_pipe;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_stop = false;
    std::atomic<bool> m_fired{false};
    std::thread m_thread;
};

} // namespace fwtest
