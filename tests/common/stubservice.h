#pragma once
// A service on the control socket that answers every request from any local
// user with its state, as the installed upload service answers code 200 and
// the state query. It records the codes and the senders' user ids. Given a
// text, it answers queries with it as the upload service answers its list
// of jobs; held, it takes requests and answers none until released.

#include "platform/servicecontrol.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdint>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace fwtest {

class StubService {
public:
    // runtimeRoot: the folder FW_SERVICE_RUNTIME_DIR names for the program
    // (empty: the one this process sees).
    explicit StubService(uint32_t state, const std::filesystem::path& runtimeRoot = {}) : m_state(state)
    {
        const std::filesystem::path socketPath =
            runtimeRoot.empty() ? fw::ServiceControlSocketPath("Dockferry") : runtimeRoot / "Dockferry" / "control";
        std::filesystem::create_directories(socketPath.parent_path());
        ::chmod(socketPath.parent_path().c_str(), 0755);
        m_listen = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
        sockaddr_un addr {};
        addr.sun_family = AF_UNIX;
        std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", socketPath.c_str());
        m_ok = m_listen >= 0 && ::bind(m_listen, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
               ::chmod(socketPath.c_str(), 0666) == 0 && ::listen(m_listen, 4) == 0;
        if (m_ok)
            m_thread = std::thread([this] { Serve(); });
    }
    ~StubService()
    {
        Release();
        ::shutdown(m_listen, SHUT_RDWR);
        if (m_thread.joinable())
            m_thread.join();
        ::close(m_listen);
    }
    StubService(const StubService&) = delete;
    StubService& operator=(const StubService&) = delete;

    bool ok() const { return m_ok; }
    std::vector<uint32_t> Controls()
    {
        std::lock_guard lock(m_mutex);
        return m_controls;
    }
    std::vector<uid_t> PeerUids()
    {
        std::lock_guard lock(m_mutex);
        return m_peers;
    }
    // The queries asked, in order (Controls has the rest).
    std::vector<uint32_t> Queries()
    {
        std::lock_guard lock(m_mutex);
        return m_queries;
    }
    void AnswerQueries(const std::string& text)
    {
        std::lock_guard lock(m_mutex);
        m_queryAnswer = text;
    }
    // Queries are answered with that error (EBUSY: a service too busy).
    void AnswerQueriesWithError(int error)
    {
        std::lock_guard lock(m_mutex);
        m_queryAnswer = std::string();
        m_queryError = error;
    }
    void Hold()
    {
        std::lock_guard lock(m_mutex);
        m_held = true;
    }
    // Whoever sent the request held now has closed its end: it waits no more.
    bool HeldAskerGone()
    {
        std::lock_guard lock(m_mutex);
        pollfd pfd {m_heldFd, POLLIN | POLLRDHUP, 0};
        return m_heldFd >= 0 && ::poll(&pfd, 1, 0) == 1 && (pfd.revents & (POLLHUP | POLLRDHUP)) != 0;
    }
    void Release()
    {
        {
            std::lock_guard lock(m_mutex);
            m_held = false;
        }
        m_released.notify_all();
    }

private:
    void Serve()
    {
        for (;;) {
            const int fd = ::accept(m_listen, nullptr, nullptr);
            if (fd < 0)
                return;
            ucred peer {};
            socklen_t size = sizeof peer;
            ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &size);
            using namespace fw::servicecontrol_wire;
            Request request {};
            if (::recv(fd, &request, sizeof request, 0) == static_cast<ssize_t>(sizeof request)) {
                std::unique_lock lock(m_mutex);
                (request.magic == kQueryMagic ? m_queries : m_controls).push_back(request.control);
                // Without a text it answers a query as a service without queries.
                const bool query = request.magic == kQueryMagic && m_queryAnswer;
                m_peers.push_back(peer.uid);
                m_heldFd = fd;
                m_released.wait(lock, [this] { return !m_held; });
                m_heldFd = -1;
                if (query) {
                    QueryReply reply {kQueryMagic, kVersion, m_queryError,
                                      static_cast<uint32_t>(m_queryError ? 0 : m_queryAnswer->size())};
                    std::string datagram(reinterpret_cast<const char*>(&reply), sizeof reply);
                    if (!m_queryError)
                        datagram += *m_queryAnswer;
                    lock.unlock();
                    ::send(fd, datagram.data(), datagram.size(), MSG_NOSIGNAL);
                } else {
                    lock.unlock();
                    Reply reply {};
                    reply.magic = kMagic;
                    reply.version = kVersion;
                    reply.status.currentState = m_state;
                    ::send(fd, &reply, sizeof reply, MSG_NOSIGNAL);
                }
            }
            ::close(fd);
        }
    }

    uint32_t m_state;
    int m_listen = -1;
    bool m_ok = false;
    std::thread m_thread;
    std::mutex m_mutex;
    std::vector<uint32_t> m_controls;
    std::vector<uid_t> m_peers;
    std::vector<uint32_t> m_queries;
    std::optional<std::string> m_queryAnswer;
    int32_t m_queryError = 0;
    bool m_held = false;
    int m_heldFd = -1;
    std::condition_variable m_released;
};

} // namespace fwtest
