// The engine's gate under a stranger's loop: the program's own requests
// through the gate to the lab server on loopback, timed one by one, while
// the machine is quiet and while another user's processes connect to the
// gate and close again as fast as they can (each connection also leaves a
// socket in TIME_WAIT behind, as such a loop does). The two take turns
// request by request (the loop paused and running), so what else loads the
// machine falls on both alike. Printed: min/median/max of each side's
// milliseconds, the ratio of the medians, and whether the goal holds: with
// the loop running, the median request takes at most twice as long as quiet,
// and the slowest at most 100 ms or twice the slowest quiet one (what else
// loads the machine holds both). Run as root (the loop runs as another
// user); it never fails a build.
//
//   bench_gate [requests] [loopers]

#include "common/heldconnections.h"
#include "platform/fdio.h"
#include "platform/gateproxy.h"
#include "tools/labserver.h"

#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// One request of the program's own through the gate; its milliseconds, -1 when it failed.
double OwnRequest(int gatePort, int labPort)
{
    const auto start = Clock::now();
    const fw::UniqueFd fd(fwtest::ConnectToLoopback(gatePort));
    if (fd.get() < 0)
        return -1;
    const std::string host = "127.0.0.1:" + std::to_string(labPort);
    const std::string head = "GET http://" + host + "/a HTTP/1.1\r\nHost: " + host + "\r\n\r\n";
    if (::send(fd.get(), head.data(), head.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(head.size()))
        return -1;
    std::string answer;
    for (;;) {
        pollfd p{fd.get(), POLLIN, 0};
        if (::poll(&p, 1, 30000) <= 0)
            return -1;
        char chunk[4096];
        const ssize_t n = ::read(fd.get(), chunk, sizeof chunk);
        if (n <= 0)
            break;
        answer.append(chunk, static_cast<size_t>(n));
    }
    if (answer.rfind("HTTP/1.1 200", 0) != 0)
        return -1;
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

struct Spread {
    double min, median, max;
};

Spread SpreadOf(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return {v.front(), v[v.size() / 2], v.back()};
}

} // namespace

int main(int argc, char** argv)
{
    const int requests = argc > 1 ? std::max(3, std::atoi(argv[1])) : 200;
    const int loopers = argc > 2 ? std::max(1, std::atoi(argv[2])) : 4;
    if (::geteuid() != 0) {
        std::printf("bench_gate: needs root to run the loop as another user; nothing measured\n");
        return 0;
    }
    fw::CLabServer lab;
    if (!lab.Start()) {
        std::printf("bench_gate: no lab server; nothing measured\n");
        return 0;
    }
    lab.AddRoute("GET", "/a", [](const fw::LabRequest&, fw::LabAnswer& answer) { answer.body = "a"; });
    const int labPort = lab.Port();
    fw::CGateProxy gate([labPort](const std::string& host, int port) { return host == "127.0.0.1" && port == labPort; });
    if (!gate.Start()) {
        std::printf("bench_gate: the gate does not listen; nothing measured\n");
        return 0;
    }
    const int gatePort = gate.GetPort();

    // The stranger: processes of another user, stopped and continued by signal.
    std::vector<pid_t> loop;
    for (int i = 0; i < loopers; ++i) {
        const pid_t child = ::fork();
        if (child == 0) {
            if (::setgid(65534) != 0 || ::setuid(65534) != 0)
                ::_exit(1);
            for (;;) {
                const int fd = fwtest::ConnectToLoopback(gatePort);
                if (fd >= 0)
                    ::close(fd);
            }
        }
        if (child > 0) {
            ::kill(child, SIGSTOP);
            loop.push_back(child);
        }
    }
    const auto signalLoop = [&](int signal) {
        for (const pid_t pid : loop)
            ::kill(pid, signal);
    };

    std::vector<double> quiet, busy;
    bool failed = false;
    for (int i = 0; i < requests && !failed; ++i) {
        for (int side = 0; side < 2; ++side) {
            const bool looping = (side + i) % 2 == 1;
            if (looping) {
                signalLoop(SIGCONT);
                // The loop is under way before the request goes.
                ::usleep(20000);
            }
            const double ms = OwnRequest(gatePort, labPort);
            if (looping)
                signalLoop(SIGSTOP);
            if (ms < 0) {
                failed = true;
                break;
            }
            (looping ? busy : quiet).push_back(ms);
        }
    }
    signalLoop(SIGKILL);
    for (const pid_t pid : loop)
        ::waitpid(pid, nullptr, 0);
    if (failed || busy.empty() || quiet.empty()) {
        std::printf("bench_gate: a request of the program's own failed; nothing measured\n");
        return 0;
    }
    const Spread q = SpreadOf(quiet), b = SpreadOf(busy);
    const double ratio = b.median / q.median;
    std::printf("the program's own requests through the gate, %zu each way, %d looping processes of another user\n",
                quiet.size(), loopers);
    std::printf("  quiet:          %.3f / %.3f / %.3f ms (min/median/max)\n", q.min, q.median, q.max);
    std::printf("  beside the loop: %.3f / %.3f / %.3f ms\n", b.min, b.median, b.max);
    const double slowest = std::max(100.0, 2 * q.max);
    std::printf("  beside / quiet (medians): %.2f (goal: at most 2.00; slowest at most %.0f ms)\n", ratio, slowest);
    if (ratio <= 2.0 && b.max <= slowest)
        std::printf("goals: met\n");
    else
        std::printf("goals: missed (median %.2f times quiet, slowest %.1f ms)\n", ratio, b.max);
    return 0;
}
