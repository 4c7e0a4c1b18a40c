// The service's control socket: any datagram a local client sends gets one
// well-formed answer, and only an exact request is acted on. The service runs
// in this process ("-debug"), ignoring stop so that the run goes on.

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

#include <sys/socket.h>
#include <sys/un.h>

#include "fuzz/fuzzcommon.h"
#include "platform/servicecontrol.h"
#include "service/ntservice.h"

namespace {

// Starts the service once on a detached thread and waits until it answers as running; every input
// then opens its own connection, sends its bytes as one message and checks the single reply. The
// reply must be of the query kind or the control kind, depending on the size, magic and version of
// the input. The service lives across inputs, so a pause accepted from one input is still in force
// for the next.
constexpr const char* kServiceName = "fwfuzz-control";

class FuzzService : public fw::CNTService {
public:
    FuzzService()
        : CNTService(kServiceName, "Fuzz service",
                     fw::SERVICE_ACCEPT_STOP | fw::SERVICE_ACCEPT_PAUSE_CONTINUE | fw::SERVICE_ACCEPT_SHUTDOWN |
                         fw::SERVICE_ACCEPT_PARAMCHANGE | fw::SERVICE_ACCEPT_NETBINDCHANGE)
    {
        m_eventLogging = false;
    }
    // The pause and continue handlers only set a flag; this loop looks at it about every
    // millisecond and reports the new state when it differs from the last one seen.
    void RunService(const std::vector<std::string>&) override
    {
        ReportState(fw::SERVICE_START_PENDING, 1, 1100);
        ReportState(fw::SERVICE_RUNNING);
        running = true;
        int lastPause = 0;
        while (!quit) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            const int p = pause;
            if (p != lastPause) {
                ReportState(p ? fw::SERVICE_PAUSED : fw::SERVICE_RUNNING);
                lastPause = p;
            }
        }
    }
    void OnControlStop() override {}
    void OnControlShutdown() override {}
    void OnControlPause() override { pause = 1; }
    void OnControlContinue() override { pause = 0; }
    void OnUserControl(uint32_t) override {}

    std::atomic<int> pause{0};
    std::atomic<bool> quit{false}, running{false};
};

FuzzService* g_service = nullptr;
std::string g_socket;

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    fwfuzz::TempFolder();
    fwfuzz::SilenceStdout();
    // Stays allocated for the life of the process, because the detached thread goes on using it.
    g_service = new FuzzService;
    std::thread([] {
        std::string prog = "dockferry", debug = "-debug";
        char* argv[] = {prog.data(), debug.data(), nullptr};
        fw::RunServiceProgram(*g_service, 2, argv);
    }).detach();
    g_socket = fw::ServiceControlSocketPath(kServiceName).string();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    // Inputs may connect only once the service runs; a start that takes over 30 seconds aborts the
    // run.
    while (fw::QueryServiceState(kServiceName, 1000) != fw::SERVICE_RUNNING) {
        if (std::chrono::steady_clock::now() > deadline)
            std::abort();
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    using namespace fw::servicecontrol_wire;
    if (size == 0 || size > 64)
        return 0;
    // A SOCK_SEQPACKET socket keeps message boundaries, so one recv returns one whole reply and
    // its length can be checked.
    const int fd = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    FUZZ_CHECK(fd >= 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // Copies at most one byte less than the array holds, so the zeroed last byte still ends the
    // path.
    std::strncpy(addr.sun_path, g_socket.c_str(), sizeof addr.sun_path - 1);
    FUZZ_CHECK(::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0);
    // Without an answer, recv fails after ten seconds and n stays -1, which fails the size checks
    // below instead of hanging.
    timeval tv{10, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    FUZZ_CHECK(::send(fd, data, size, MSG_NOSIGNAL) == static_cast<ssize_t>(size));

    // The spare byte exposes an overlong answer, which would otherwise be cut to the longest
    // permitted length and pass.
    static std::vector<char> buffer(sizeof(QueryReply) + kMaxQueryAnswer + 1);
    ssize_t n;
    do
        n = ::recv(fd, buffer.data(), buffer.size(), 0);
    while (n < 0 && errno == EINTR);   // libFuzzer's timer signal
    ::close(fd);

    // An input shorter than a Request leaves the remaining fields zero.
    Request request{};
    std::memcpy(&request, data, std::min(size, sizeof request));
    // A query, with or without a question after it, is answered with its own reply and text.
    if (size >= sizeof request && size <= sizeof request + kMaxQuestion && request.magic == kQueryMagic &&
        request.version == kVersion) {
        QueryReply answer{};
        // The signed comparison also catches n of -1, before the subtraction below turns n into an
        // unsigned size.
        FUZZ_CHECK(n >= static_cast<ssize_t>(sizeof answer));
        std::memcpy(&answer, buffer.data(), sizeof answer);
        FUZZ_CHECK(answer.magic == kQueryMagic && answer.version == kVersion);
        FUZZ_CHECK(answer.length == static_cast<size_t>(n) - sizeof answer && answer.length <= kMaxQueryAnswer);
        FUZZ_CHECK(answer.error == 0 || answer.length == 0);
        return 0;
    }
    Reply reply{};
    FUZZ_CHECK(n == static_cast<ssize_t>(sizeof reply));
    std::memcpy(&reply, buffer.data(), sizeof reply);
    FUZZ_CHECK(reply.magic == kMagic && reply.version == kVersion);
    // The size must match too: a correct control request with one extra byte is not exact and must
    // get EPROTO.
    const bool exact = size == sizeof request && request.magic == kMagic && request.version == kVersion;
    if (!exact) {
        FUZZ_CHECK(reply.error == EPROTO);
        return 0;
    }
    FUZZ_CHECK(reply.error == 0 || reply.error == EINVAL || reply.error == EBUSY);
    // The loop reports a pause or continue only at its next look, so the status may still show the
    // earlier state; the range admits both.
    if (reply.error == 0)
        FUZZ_CHECK(reply.status.currentState >= fw::SERVICE_RUNNING && reply.status.currentState <= fw::SERVICE_PAUSED);
    return 0;
}
