#pragma once
// Connections held open against the program's loopback gate: opened, counted
// by the gate's threads, and seen ended.

#include "platform/fdio.h"

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace fwtest {

// A connection to a loopback port; -1 when it is refused.
inline int ConnectToLoopback(int port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<uint16_t>(port));
    if (fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// The gate's threads serving a connection in this process.
inline int GateThreads()
{
    int count = 0;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
        std::ifstream comm(task.path() / "comm");
        std::string name;
        std::getline(comm, name);
        count += name == "fw-gate";
    }
    return count;
}

// Whether the gate ended the connection without a byte within the time;
// closed with what was sent unread, it is reset.
inline bool EndedByTheGate(int fd, int timeoutMs)
{
    pollfd p{fd, POLLIN, 0};
    char c;
    if (::poll(&p, 1, timeoutMs) != 1)
        return false;
    const ssize_t n = ::recv(fd, &c, 1, MSG_DONTWAIT);
    return n == 0 || (n < 0 && errno == ECONNRESET);
}

// count connections to the port, each with a head begun and never ended; a
// refused one holds -1.
inline std::vector<std::unique_ptr<fw::UniqueFd>> HoldConnections(int port, int count)
{
    std::vector<std::unique_ptr<fw::UniqueFd>> held;
    for (int i = 0; i < count; ++i) {
        held.push_back(std::make_unique<fw::UniqueFd>(ConnectToLoopback(port)));
        if (held.back()->get() >= 0)
            ::send(held.back()->get(), "GET http://", 11, MSG_NOSIGNAL);
    }
    return held;
}

} // namespace fwtest
