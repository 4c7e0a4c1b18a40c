#include "platform/servicecontrol.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>

#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

namespace fw {

namespace {

bool IsNameChar(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-' ||
           c == '.' || c == '@';
}

void SetTimeout(int fd, int option, int timeoutMs)
{
    timeval tv{};
    if (timeoutMs > 0) {
        tv.tv_sec = timeoutMs / 1000;
        tv.tv_usec = (timeoutMs % 1000) * 1000;
    }
    ::setsockopt(fd, SOL_SOCKET, option, &tv, sizeof tv);
}

int Normalise(int error)
{
    if (error == EAGAIN || error == EWOULDBLOCK || error == EINPROGRESS)
        return ETIMEDOUT;
    return error == EPIPE ? ECONNRESET : error;
}

} // namespace

bool IsValidServiceName(std::string_view serviceName)
{
    if (serviceName.empty() || serviceName.size() > 200 || serviceName.front() == '.')
        return false;
    for (char c : serviceName)
        if (!IsNameChar(c))
            return false;
    return true;
}

std::filesystem::path ServiceRuntimeFolder(std::string_view serviceName)
{
    if (!IsValidServiceName(serviceName))
        return {};
    const char* env = std::getenv("FW_SERVICE_RUNTIME_DIR");
    std::filesystem::path root = (env && env[0] == '/') ? std::filesystem::path(env) : std::filesystem::path("/run");
    return root / std::string(serviceName);
}

std::filesystem::path ServiceControlSocketPath(std::string_view serviceName)
{
    std::filesystem::path folder = ServiceRuntimeFolder(serviceName);
    if (folder.empty())
        return {};
    std::filesystem::path socketPath = folder / "control";
    if (socketPath.native().size() >= sizeof(sockaddr_un{}.sun_path))
        return {};
    return socketPath;
}

namespace {

// Sends one request datagram to the service's socket and receives one answer
// into reply (at most replySize bytes; received gets its whole length).
int ExchangeOnce(std::string_view serviceName, const servicecontrol_wire::Request& request, void* reply,
                 size_t replySize, size_t& received, int timeoutMs)
{
    const std::filesystem::path socketPath = ServiceControlSocketPath(serviceName);
    if (socketPath.empty())
        return IsValidServiceName(serviceName) ? ENAMETOOLONG : EINVAL;

    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path, socketPath.c_str(), socketPath.native().size());

    const int fd = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return errno;
    // Bounds connect (a full backlog) and send as well.
    SetTimeout(fd, SO_SNDTIMEO, timeoutMs);
    SetTimeout(fd, SO_RCVTIMEO, timeoutMs);

    int error = 0;
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
        error = Normalise(errno);
        ::close(fd);
        return error;
    }

    ssize_t n;
    do
        n = ::send(fd, &request, sizeof request, MSG_NOSIGNAL);
    while (n < 0 && errno == EINTR);
    if (n != static_cast<ssize_t>(sizeof request)) {
        error = n < 0 ? Normalise(errno) : EPROTO;
        ::close(fd);
        return error;
    }

    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        int wait = -1;
        if (timeoutMs >= 0) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            wait = left.count() > 0 ? static_cast<int>(left.count()) : 0;
        }
        pollfd pfd{fd, POLLIN, 0};
        const int ready = ::poll(&pfd, 1, wait);
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready <= 0) {
            error = ready == 0 ? ETIMEDOUT : errno;
            break;
        }
        // MSG_TRUNC: the whole length, so a longer answer is not taken for a shorter one.
        n = ::recv(fd, reply, replySize, MSG_TRUNC);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            error = Normalise(errno);
        else if (n == 0)
            error = ECONNRESET;
        else
            received = static_cast<size_t>(n);
        break;
    }
    ::close(fd);
    return error;
}

// A reset comes before the request was read (the service made room for
// other peers, or closed its channel): asking again is safe, within the
// same time.
int Exchange(std::string_view serviceName, const servicecontrol_wire::Request& request, void* reply,
             size_t replySize, size_t& received, int timeoutMs)
{
    constexpr int kAttempts = 3;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    int error = 0;
    for (int attempt = 1; attempt <= kAttempts; ++attempt) {
        int wait = timeoutMs;
        if (timeoutMs > 0) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            if (attempt > 1 && left.count() <= 0)
                break;
            wait = std::max<int>(1, static_cast<int>(left.count()));
        }
        error = ExchangeOnce(serviceName, request, reply, replySize, received, wait);
        if (error != ECONNRESET)
            break;
    }
    return error;
}

} // namespace

int SendServiceControl(std::string_view serviceName, uint32_t control, ServiceStatus* status, int timeoutMs)
{
    using namespace servicecontrol_wire;
    Reply reply{};
    size_t received = 0;
    int error = Exchange(serviceName, Request{kMagic, kVersion, control}, &reply, sizeof reply, received, timeoutMs);
    if (error == 0) {
        if (received != sizeof reply || reply.magic != kMagic || reply.version != kVersion)
            error = EPROTO;
        else
            error = reply.error;
    }
    if (error == 0 && status)
        *status = reply.status;
    return error;
}

int QueryServiceText(std::string_view serviceName, uint32_t query, std::string& answer, int timeoutMs)
{
    using namespace servicecontrol_wire;
    answer.clear();
    std::string buffer(sizeof(QueryReply) + kMaxQueryAnswer, '\0');
    size_t received = 0;
    if (int error = Exchange(serviceName, Request{kQueryMagic, kVersion, query}, buffer.data(), buffer.size(),
                             received, timeoutMs))
        return error;
    QueryReply reply{};
    if (received < sizeof reply || received > buffer.size())
        return EPROTO;
    std::memcpy(&reply, buffer.data(), sizeof reply);
    if (reply.magic != kQueryMagic || reply.version != kVersion || reply.length != received - sizeof reply)
        return EPROTO;
    if (reply.error != 0)
        return reply.error;
    answer.assign(buffer, sizeof reply, reply.length);
    return 0;
}

int QueryServiceStatus(std::string_view serviceName, ServiceStatus& status, int timeoutMs)
{
    // A service that closes its channel while stopping resets the queries
    // still waiting to be accepted; the exchange asks again, which tells a
    // stopped service (no socket) apart from one that answers nobody.
    return SendServiceControl(serviceName, SERVICE_CONTROL_INTERROGATE, &status, timeoutMs);
}

uint32_t QueryServiceState(std::string_view serviceName, int timeoutMs)
{
    ServiceStatus status;
    const int error = QueryServiceStatus(serviceName, status, timeoutMs);
    if (error == 0)
        return status.currentState;
    if (error == ENOENT || error == ECONNREFUSED)
        return SERVICE_STOPPED;
    return 0;
}

} // namespace fw
