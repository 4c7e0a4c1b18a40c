#pragma once
// An HTTP server on 127.0.0.1 that takes every request and answers at its own
// pace, never to the end: a byte of its head every 200 ms, an endless body at
// a few kilobytes a second, or an endless body as fast as it goes. It keeps
// count of the connections it took and of those the client still holds.

#include <netinet/in.h>
#include <poll.h>
#include <sys/time.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace fwtest {

class CrawlingServer {
public:
    enum class Pace {
        Trickle,   // the head, a byte every 200 ms
        Steady,    // a body of announced 100 MB, 500 bytes every 100 ms
        Flood,     // an endless chunked body, as fast as the client reads
    };

    explicit CrawlingServer(Pace pace) : m_pace(pace)
    {
        m_listen = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a {};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        if (m_listen < 0 || ::bind(m_listen, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
            ::listen(m_listen, 16) != 0 || ::getsockname(m_listen, reinterpret_cast<sockaddr*>(&a), &len) != 0)
            return;
        m_port = ntohs(a.sin_port);
        m_accept = std::thread([this] { Accept(); });
    }
    ~CrawlingServer()
    {
        m_stop = true;
        if (m_accept.joinable())
            m_accept.join();
        std::lock_guard lock(m_mutex);
        for (std::thread& t : m_connections)
            t.join();
        if (m_listen >= 0)
            ::close(m_listen);
    }
    CrawlingServer(const CrawlingServer&) = delete;
    CrawlingServer& operator=(const CrawlingServer&) = delete;

    bool Started() const { return m_port != 0; }
    std::string Url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(m_port) + path; }
    int Connections() const { return m_taken.load(); }
    // Connections the client has not closed yet.
    int Open() const { return m_open.load(); }

private:
    void Accept()
    {
        while (!m_stop) {
            pollfd p {m_listen, POLLIN, 0};
            if (::poll(&p, 1, 50) != 1)
                continue;
            const int fd = ::accept4(m_listen, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0)
                continue;
            // A client that stops reading holds a send a moment only.
            timeval limit {1, 0};
            ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
            ++m_taken;
            ++m_open;
            std::lock_guard lock(m_mutex);
            m_connections.emplace_back([this, fd] {
                Serve(fd);
                ::close(fd);
                --m_open;
            });
        }
    }

    // Whether the client is still there; what it sends is read and dropped.
    static bool Drain(int fd, int waitMs)
    {
        pollfd p {fd, POLLIN, 0};
        if (::poll(&p, 1, waitMs) <= 0)
            return true;
        char buf[65536];
        const ssize_t n = ::recv(fd, buf, sizeof buf, MSG_DONTWAIT);
        return n > 0 || (n < 0 && (errno == EAGAIN || errno == EINTR));
    }

    static bool Send(int fd, const std::string& bytes)
    {
        return ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size());
    }

    void Serve(int fd)
    {
        const auto alive = [&](int waitMs) {
            const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs);
            do {
                if (m_stop || !Drain(fd, 10))
                    return false;
            } while (std::chrono::steady_clock::now() < end);
            return true;
        };
        switch (m_pace) {
        case Pace::Trickle: {
            const std::string head = "HTTP/1.1 200 OK\r\nX-Crawl: ";
            for (size_t i = 0; alive(200); ++i)
                if (!Send(fd, std::string(1, i < head.size() ? head[i] : 'a')))
                    return;
            return;
        }
        case Pace::Steady:
            if (!Send(fd, "HTTP/1.1 200 OK\r\nContent-Length: 100000000\r\n\r\n"))
                return;
            while (alive(100))
                if (!Send(fd, std::string(500, 'a')))
                    return;
            return;
        case Pace::Flood: {
            if (!Send(fd, "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n"))
                return;
            const std::string chunk = "4000\r\n" + std::string(0x4000, 'a') + "\r\n";
            while (alive(0))
                if (!Send(fd, chunk))
                    return;
            return;
        }
        }
    }

    const Pace m_pace;
    int m_listen = -1;
    int m_port = 0;
    std::atomic<bool> m_stop {false};
    std::atomic<int> m_taken {0};
    std::atomic<int> m_open {0};
    std::thread m_accept;
    std::mutex m_mutex;
    std::vector<std::thread> m_connections;
};

} // namespace fwtest
