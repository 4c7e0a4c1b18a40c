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

using Clock = std::chrono::steady_clock;

// While a cancel flag is given, no wait lasts longer than this.
constexpr int kCancelSliceMs = 50;

// The time and the cancel flag of one call, shared by its steps and its
// attempts.
struct CallLimits {
    bool bounded = false;
    Clock::time_point deadline;
    const std::atomic<bool>* cancel = nullptr;

    CallLimits(int timeoutMs, const std::atomic<bool>* cancelFlag)
        : bounded(timeoutMs > 0), deadline(Clock::now() + std::chrono::milliseconds(std::max(timeoutMs, 0))),
          cancel(cancelFlag)
    {
    }
    bool Cancelled() const { return cancel && cancel->load(); }
    bool Passed() const { return bounded && Clock::now() >= deadline; }
    // Milliseconds of the next wait: what is left of the time (at least 1),
    // at most a slice while the call can be cancelled; -1 for no limit.
    int NextWait() const
    {
        int wait = -1;
        if (bounded) {
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
            wait = static_cast<int>(std::clamp<decltype(left)>(left, 1, 1 << 30));
        }
        if (cancel)
            wait = wait < 0 ? kCancelSliceMs : std::min(wait, kCancelSliceMs);
        return wait;
    }
};

// connect and send wait for a full backlog or a full queue up to
// SO_SNDTIMEO, then fail with EAGAIN: they are repeated in slices until the
// time is up or the call is cancelled.
template <typename Step>
int BlockingStep(int fd, const CallLimits& limits, Step step)
{
    for (;;) {
        if (limits.Cancelled())
            return ECANCELED;
        const int wait = limits.NextWait();
        SetTimeout(fd, SO_SNDTIMEO, wait);
        const int error = step();
        if (error == 0 || (error != EAGAIN && error != EWOULDBLOCK && error != EINTR))
            return error;
        if (limits.Passed())
            return ETIMEDOUT;
    }
}

// Sends one request datagram to the service's socket and receives one answer
// into reply (at most replySize bytes; received gets its whole length).
int ExchangeOnce(std::string_view serviceName, std::string_view request, void* reply, size_t replySize,
                 size_t& received, const CallLimits& limits)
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

    int error = BlockingStep(fd, limits, [&] {
        return ::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0 ? 0 : errno;
    });
    if (error != 0) {
        ::close(fd);
        return Normalise(error);
    }

    error = BlockingStep(fd, limits, [&] {
        const ssize_t n = ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
        if (n < 0)
            return errno;
        return n == static_cast<ssize_t>(request.size()) ? 0 : EPROTO;
    });
    if (error != 0) {
        ::close(fd);
        return Normalise(error);
    }

    for (;;) {
        if (limits.Cancelled()) {
            error = ECANCELED;
            break;
        }
        pollfd pfd{fd, POLLIN, 0};
        const int ready = ::poll(&pfd, 1, limits.NextWait());
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready < 0) {
            error = errno;
            break;
        }
        if (ready == 0) {
            if (limits.Passed()) {
                error = ETIMEDOUT;
                break;
            }
            continue;
        }
        // MSG_TRUNC: the whole length, so a longer answer is not taken for a shorter one.
        const ssize_t n = ::recv(fd, reply, replySize, MSG_TRUNC | MSG_DONTWAIT);
        if (n < 0 && (errno == EINTR || errno == EAGAIN))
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
int Exchange(std::string_view serviceName, const servicecontrol_wire::Request& header, void* reply,
             size_t replySize, size_t& received, int timeoutMs, const std::atomic<bool>* cancel,
             std::string_view question = {})
{
    std::string request(reinterpret_cast<const char*>(&header), sizeof header);
    request += question;
    constexpr int kAttempts = 3;
    const CallLimits limits(timeoutMs, cancel);
    int error = 0;
    for (int attempt = 1; attempt <= kAttempts; ++attempt) {
        if (attempt > 1 && (limits.Passed() || limits.Cancelled()))
            break;
        error = ExchangeOnce(serviceName, request, reply, replySize, received, limits);
        if (error != ECONNRESET)
            break;
    }
    return error;
}

} // namespace

int SendServiceControl(std::string_view serviceName, uint32_t control, ServiceStatus* status, int timeoutMs,
                       const std::atomic<bool>* cancel)
{
    using namespace servicecontrol_wire;
    Reply reply{};
    size_t received = 0;
    int error =
        Exchange(serviceName, Request{kMagic, kVersion, control}, &reply, sizeof reply, received, timeoutMs, cancel);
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

int QueryServiceText(std::string_view serviceName, uint32_t query, std::string& answer, int timeoutMs,
                     const std::atomic<bool>* cancel, std::string_view question)
{
    using namespace servicecontrol_wire;
    answer.clear();
    if (question.size() > kMaxQuestion)
        return EMSGSIZE;
    std::string buffer(sizeof(QueryReply) + kMaxQueryAnswer, '\0');
    size_t received = 0;
    if (int error = Exchange(serviceName, Request{kQueryMagic, kVersion, query}, buffer.data(), buffer.size(),
                             received, timeoutMs, cancel, question))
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
