// The engine's gate against the lab server: what it lets through, to where,
// and what it keeps from going on.

#include "platform/gateproxy.h"

#include "common/heldconnections.h"
#include "platform/fdio.h"
#include "tools/labserver.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <thread>
#include <set>
#include <tuple>
#include <string>
#include <utility>
#include <vector>

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

namespace fw {
namespace {

// A gate that admits the addresses in open and notes what it was asked.
struct Gate {
    // With the default empty upstream the proxy connects straight to the target. The lambda
    // captures this, so a Gate must stay where it was built while its proxy runs.
    explicit Gate(std::set<std::pair<std::string, int>> admitted, std::string upstream = {},
                  CGateProxy::Bypass bypass = {})
        : open(std::move(admitted)), proxy(
                                         [this](const std::string& host, int port) {
                                             // The gate may ask while it serves a connection, at
                                             // the same time as the test reads the list through
                                             // Asked().
                                             const std::lock_guard<std::mutex> guard(lock);
                                             // Noted before the decision, so refused addresses are
                                             // listed too, in the form the gate hands over:
                                             // LOCALHOST arrives as localhost, [::1] as ::1.
                                             asked.emplace_back(host, port);
                                             return open.count({host, port}) > 0;
                                         },
                                         std::move(upstream), std::move(bypass))
    {
    }

    // Sends text on one connection and reads what comes back until the gate
    // closes it.
    std::string Exchange(const std::string& text, const std::string& then = {}) const
    {
        // Owned by UniqueFd, so each of the returns below closes the connection.
        const UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(static_cast<uint16_t>(proxy.GetPort()));
        // A failed connect or a short send gives a text that no status check can match, so the
        // test fails there instead of waiting. MSG_NOSIGNAL turns a write to a closed peer into an
        // error instead of a SIGPIPE that would end the test program.
        if (::connect(fd.get(), reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
            ::send(fd.get(), text.data(), text.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(text.size()))
            return "not connected";
        std::string answer;
        // With nothing to send later, the second step counts as done from the start.
        bool sentThen = then.empty();
        for (;;) {
            pollfd p{fd.get(), POLLIN, 0};
            // The 30 seconds are for one silence, not for the whole exchange. The marker goes
            // behind what came so far, which makes a check of the answer's last bytes fail when
            // the gate never closed.
            if (::poll(&p, 1, 30000) <= 0)
                return answer + "[no end]";
            char chunk[4096];
            const ssize_t n = ReadRetryingFd(fd.get(), chunk, sizeof chunk);
            // End of stream and a read error both end the exchange with what has arrived.
            if (n <= 0)
                return answer;
            answer.append(chunk, static_cast<size_t>(n));
            // A tunnel's bytes go once it is open.
            if (!sentThen && answer.find("\r\n\r\n") != std::string::npos) {
                // Set before sending so it happens once: the tunnelled answer has an empty line of
                // its own, which would otherwise set it off again. The status is not looked at, so
                // after a 403 head the bytes are sent as well.
                sentThen = true;
                ::send(fd.get(), then.data(), then.size(), MSG_NOSIGNAL);
            }
        }
    }

    // Returns a copy made under the lock, which the caller can walk while the gate goes on asking.
    std::vector<std::pair<std::string, int>> Asked()
    {
        const std::lock_guard<std::mutex> guard(lock);
        return asked;
    }

    std::mutex lock;
    std::vector<std::pair<std::string, int>> asked;
    const std::set<std::pair<std::string, int>> open;
    // Declared last on purpose: members are destroyed in reverse order, so the proxy goes first,
    // while the lock, the list and the set its callback uses still exist.
    CGateProxy proxy;
};

// Adds no brackets; a caller with an IPv6 address passes them in the host, as in [::1].
std::string Address(const std::string& host, int port)
{
    return host + ":" + std::to_string(port);
}

TEST(GateProxy, ARequestGoesOnlyWhereAdmittedAndAlone)
{
    // Declared before the gate, so it outlives it and the gate never holds a connection to a
    // server already destroyed.
    CLabServer lab;
    ASSERT_TRUE(lab.Start());
    lab.AddRoute("GET", "/a", [](const LabRequest&, LabAnswer& answer) { answer.body = "a"; });
    lab.AddRoute("POST", "/p", [](const LabRequest&, LabAnswer& answer) { answer.body = "posted"; });
    Gate gate({{"127.0.0.1", lab.Port()}});
    ASSERT_TRUE(gate.proxy.Start());
    const std::string host = Address("127.0.0.1", lab.Port());

    // The request goes in the server's form; a second one behind it on the
    // same connection goes nowhere, and the answer says the connection ends.
    const std::string answer =
        gate.Exchange("GET http://" + host + "/a HTTP/1.1\r\nHost: " + host +
                      "\r\nProxy-Connection: keep-alive\r\nConnection: keep-alive\r\n\r\n"
                      "GET http://" + host + "/b HTTP/1.1\r\nHost: " + host + "\r\n\r\n");
    // Searching backwards from position 0 can only match at the start, so this is a prefix test;
    // the other status checks use it too.
    EXPECT_EQ(answer.rfind("HTTP/1.1 200", 0), 0u) << answer;
    EXPECT_NE(answer.find("Connection: close\r\n"), std::string::npos) << answer;
    // The body is the very last byte, so no second answer follows the first.
    EXPECT_EQ(answer.substr(answer.size() - 1), "a");
    std::vector<LabRequest> requests = lab.Requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].path, "/a");
    // The client named the full address, but the server got only the path, as if asked directly.
    EXPECT_FALSE(requests[0].viaProxy);
    // The client's keep-alive was replaced on the way to the server, and its Proxy-Connection
    // header was dropped.
    EXPECT_EQ(requests[0].Header("connection"), "close");
    EXPECT_EQ(requests[0].Header("proxy-connection"), "");

    // A body goes by its length.
    EXPECT_NE(gate.Exchange("POST http://" + host + "/p HTTP/1.1\r\nHost: " + host +
                            "\r\nContent-Length: 5\r\nContent-Type: text/plain\r\n\r\nhello")
                  .find("posted"),
              std::string::npos);
    // Fetched anew, as the vector is a copy from before the POST.
    requests = lab.Requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[1].body, "hello");

    // Another name of the same server is another address; what is no proxy
    // request is answered as such. Neither reaches the server.
    EXPECT_EQ(gate.Exchange("GET http://LocalHost:" + std::to_string(lab.Port()) + "/a HTTP/1.1\r\n\r\n").rfind(
                  "HTTP/1.1 403", 0),
              0u);
    // The refused name was still put to the callback, in lower case.
    EXPECT_EQ(gate.Asked().back(), std::make_pair(std::string("localhost"), lab.Port()));
    // In turn: a path without a host, a scheme other than http, a user name in the address, and no
    // request line at all.
    for (const char* bad : {"GET /a HTTP/1.1\r\n\r\n", "GET https://127.0.0.1/a HTTP/1.1\r\n\r\n",
                            "GET http://user@127.0.0.1/a HTTP/1.1\r\n\r\n", "nonsense\r\n\r\n"})
        EXPECT_EQ(gate.Exchange(bad).rfind("HTTP/1.1 400", 0), 0u) << bad;
    EXPECT_EQ(lab.Requests().size(), 2u);
}

TEST(GateProxy, ATunnelOpensOnlyToAnAdmittedAddress)
{
    CLabServer lab;
    ASSERT_TRUE(lab.Start());
    lab.AddRoute("GET", "/a", [](const LabRequest&, LabAnswer& answer) { answer.body = "through"; });
    Gate gate({{"127.0.0.1", lab.Port()}});
    ASSERT_TRUE(gate.proxy.Start());

    // The second text is sent only after the gate's own answer to CONNECT, and then travels
    // through the tunnel unchanged.
    const std::string answer = gate.Exchange("CONNECT " + Address("127.0.0.1", lab.Port()) + " HTTP/1.1\r\n\r\n",
                                             "GET /a HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
    // Two heads in a row: the gate's, without a body, then directly the server's.
    EXPECT_EQ(answer.rfind("HTTP/1.1 200 Connection established\r\n\r\nHTTP/1.1 200", 0), 0u) << answer;
    EXPECT_EQ(answer.substr(answer.size() - 7), "through");

    // The same machine under another name, its IPv6 loopback, and the admitted host on a
    // neighbouring port. Port 65535 has no next one, so 1 stands in to keep the port valid.
    for (const std::string& target : {Address("LOCALHOST", lab.Port()), Address("[::1]", lab.Port()),
                                      Address("127.0.0.1", lab.Port() == 65535 ? 1 : lab.Port() + 1)})
        EXPECT_EQ(gate.Exchange("CONNECT " + target + " HTTP/1.1\r\n\r\n", "GET /a HTTP/1.1\r\n\r\n")
                      .rfind("HTTP/1.1 403", 0),
                  0u)
            << target;
    const auto asked = gate.Asked();
    // One question for the opened tunnel and one for each of the three refused.
    ASSERT_EQ(asked.size(), 4u);
    EXPECT_EQ(asked[1], std::make_pair(std::string("localhost"), lab.Port()));
    EXPECT_EQ(asked[2], std::make_pair(std::string("::1"), lab.Port()));
    EXPECT_EQ(lab.Requests().size(), 1u);
}

// Through the proxy named for the engine: the request in the proxy's form,
// the client's credentials for it passed on, its refusal passed back.
TEST(GateProxy, GoesThroughTheUpstreamProxy)
{
    // The lab server plays both the proxy and the target here, so a single port is admitted and
    // also named as upstream.
    CLabServer upstream;
    ASSERT_TRUE(upstream.Start());
    upstream.AddRoute("GET", "/a", [](const LabRequest&, LabAnswer& answer) { answer.body = "proxied"; });
    upstream.RequireProxyAuth("user", "secret");
    const std::string host = Address("127.0.0.1", upstream.Port());
    Gate gate({{"127.0.0.1", upstream.Port()}}, host);
    ASSERT_TRUE(gate.proxy.Start());

    const std::string request = "GET http://" + host + "/a HTTP/1.1\r\nHost: " + host + "\r\n";
    // The extra line end closes the head without credentials.
    const std::string refused = gate.Exchange(request + "\r\n");
    EXPECT_EQ(refused.rfind("HTTP/1.1 407", 0), 0u) << refused;
    EXPECT_NE(refused.find("Connection: close\r\n"), std::string::npos) << refused;
    const std::string answer = gate.Exchange(request + "Proxy-Authorization: Basic dXNlcjpzZWNyZXQ=\r\n\r\n");
    EXPECT_EQ(answer.rfind("HTTP/1.1 200", 0), 0u) << answer;
    EXPECT_EQ(answer.substr(answer.size() - 7), "proxied");
    const std::vector<LabRequest> requests = upstream.Requests();
    // The refused request counts too: the 407 came from the upstream proxy, not from the gate.
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_TRUE(requests[1].viaProxy);
    EXPECT_EQ(requests[1].path, "/a");

    // Admission is checked before the upstream is involved, so its request count stays at two.
    EXPECT_EQ(gate.Exchange("GET http://localhost:1/a HTTP/1.1\r\n\r\n").rfind("HTTP/1.1 403", 0), 0u);
    EXPECT_EQ(upstream.Requests().size(), 2u);
}

// A host the bypass names goes straight, past the upstream proxy.
TEST(GateProxy, ABypassedHostGoesStraight)
{
    CLabServer upstream, lab;
    ASSERT_TRUE(upstream.Start());
    ASSERT_TRUE(lab.Start());
    lab.AddRoute("GET", "/a", [](const LabRequest&, LabAnswer& answer) { answer.body = "straight"; });
    // The bypass sees only the host. The upstream has the same host, so the two servers differ by
    // port alone, and the request lists below show which one was reached.
    Gate gate({{"127.0.0.1", lab.Port()}}, Address("127.0.0.1", upstream.Port()),
              [](const std::string& host) { return host == "127.0.0.1"; });
    ASSERT_TRUE(gate.proxy.Start());
    const std::string host = Address("127.0.0.1", lab.Port());
    const std::string answer = gate.Exchange("GET http://" + host + "/a HTTP/1.1\r\nHost: " + host + "\r\n\r\n");
    EXPECT_EQ(answer.rfind("HTTP/1.1 200", 0), 0u) << answer;
    EXPECT_EQ(answer.substr(answer.size() - 8), "straight");
    ASSERT_EQ(lab.Requests().size(), 1u);
    EXPECT_FALSE(lab.Requests()[0].viaProxy);
    EXPECT_TRUE(upstream.Requests().empty());
}

// Held connections of the program's own engine take at most the gate's
// number of threads, and go once their head is late; then a request is
// served again.
TEST(GateProxy, HeldConnectionsAreCappedAndDroppedWhenTheirHeadIsLate)
{
    CLabServer lab;
    ASSERT_TRUE(lab.Start());
    lab.AddRoute("GET", "/a", [](const LabRequest&, LabAnswer& answer) { answer.body = "a"; });
    Gate gate({{"127.0.0.1", lab.Port()}});
    // Set before the start; the cap of 8 is the number the thread count is held against below.
    gate.proxy.SetLimits(8, 1000);
    ASSERT_TRUE(gate.proxy.Start());
    // Five times the cap, so most of them have to wait for a thread.
    const auto held = fwtest::HoldConnections(gate.proxy.GetPort(), 40);
    for (const auto& fd : held)
        ASSERT_GE(fd->get(), 0);
    // Twenty samples 10 ms apart keep the highest count seen.
    int most = 0;
    for (int i = 0; i < 20; ++i) {
        most = std::max(most, fwtest::GateThreads());
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // Without a lower bound, a count that saw no thread at all would pass the check of the cap.
    EXPECT_GE(most, 1);
    EXPECT_LE(most, 8);
    // Each ends, the last ones once earlier ones made room.
    for (const auto& fd : held)
        EXPECT_TRUE(fwtest::EndedByTheGate(fd->get(), 60000));
    const std::string host = Address("127.0.0.1", lab.Port());
    EXPECT_EQ(gate.Exchange("GET http://" + host + "/a HTTP/1.1\r\nHost: " + host + "\r\n\r\n").rfind("HTTP/1.1 200", 0),
              0u);
}

// Another program's connections, here of a process this one did not
// start, are ended at once, whatever they ask, and cost no thread.
TEST(GateProxy, ServesNoOtherProgram)
{
    CLabServer lab;
    ASSERT_TRUE(lab.Start());
    lab.AddRoute("GET", "/a", [](const LabRequest&, LabAnswer& answer) { answer.body = "a"; });
    Gate gate({{"127.0.0.1", lab.Port()}});
    ASSERT_TRUE(gate.proxy.Start());
    const int port = gate.proxy.GetPort();
    const std::string head = "GET http://" + Address("127.0.0.1", lab.Port()) + "/a HTTP/1.1\r\n\r\n";
    // Carries the verdict back: the grandchild is not this process's child, so waitpid could not
    // give its exit status.
    int report[2];
    ASSERT_EQ(::pipe(report), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The grandchild is no process of the test's once its parent is gone.
        const pid_t parent = ::getpid();
        // The middle process exits at once, which gives the grandchild a new parent outside the
        // test.
        if (::fork() != 0)
            ::_exit(0);
        // Waits up to about 5 seconds for that new parent; connecting sooner could still pass as a
        // descendant of the test.
        for (int i = 0; i < 5000 && ::getppid() == parent; ++i)
            ::usleep(1000);
        ::close(report[0]);
        constexpr int kHeld = 200;
        int fds[kHeld];
        int served = 0;
        // All connections are opened before the first is checked, so they press on the gate
        // together.
        for (int& fd : fds) {
            fd = fwtest::ConnectToLoopback(port);
            if (fd >= 0)
                ::send(fd, head.data(), head.size(), MSG_NOSIGNAL);
        }
        // A connection that could not be made counts as served too, so the verdict is y only when
        // all 200 were made and then ended by the gate.
        for (int fd : fds)
            if (fd < 0 || !fwtest::EndedByTheGate(fd, 20000))
                ++served;
        const char verdict = served == 0 ? 'y' : 'n';
        (void)::write(report[1], &verdict, 1);
        ::_exit(0);
    }
    ::close(report[1]);
    // Reaps the middle process, which exits right after its fork, so this does not wait for the
    // grandchild.
    int status = 0;
    ::waitpid(child, &status, 0);
    int most = 0;
    char verdict = 0;
    for (;;) {
        most = std::max(most, fwtest::GateThreads());
        pollfd p{report[0], POLLIN, 0};
        // The 10 ms wait also paces the thread samples. As the parent closed its write end, a
        // grandchild that dies silently wakes the poll as well; the read then gives 0 and the test
        // fails instead of looping.
        if (::poll(&p, 1, 10) == 1) {
            EXPECT_EQ(::read(report[0], &verdict, 1), 1);
            break;
        }
    }
    ::close(report[0]);
    EXPECT_EQ(verdict, 'y');
    EXPECT_EQ(most, 0);
    EXPECT_TRUE(lab.Requests().empty());
    // This program's own request is served.
    EXPECT_EQ(gate.Exchange(head).rfind("HTTP/1.1 200", 0), 0u);
}

// The other end's owner and holder decide, looked up by the connection
// itself: a process this one started is the program's, another user's
// process never is, even one this program started.
TEST(GateProxy, APeerIsTheProgramsOnlyWhenItsProcessAndUserAre)
{
    // A bare listener instead of a gate, so the accepted socket can be handed to the check
    // directly.
    const UniqueFd listener(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof a;
    ASSERT_EQ(::bind(listener.get(), reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    ASSERT_EQ(::listen(listener.get(), 8), 0);
    // Bound with port 0, so the system chose a free one, which is read back here.
    ASSERT_EQ(::getsockname(listener.get(), reinterpret_cast<sockaddr*>(&a), &size), 0);
    const int port = ntohs(a.sin_port);
    const struct {
        const char* who;
        uid_t uid;   // the child's user; -1 keeps the test's own
        bool ours;
    } rows[] = {{"a child", static_cast<uid_t>(-1), true}, {"another user's child", 65534, false}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.who);
        // Skipping leaves the whole test, so the row that needs no root stands first and has been
        // checked by then.
        if (row.uid != static_cast<uid_t>(-1) && ::geteuid() != 0)
            GTEST_SKIP() << "needs root to be another user";
        // The child blocks reading this pipe until the parent closes the write end. It must close
        // its own copy of that end first, or its read would never finish.
        int hold[2];
        ASSERT_EQ(::pipe(hold), 0);
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            ::close(hold[1]);
            // The user changes before connecting, so the socket belongs to the new user.
            if (row.uid != static_cast<uid_t>(-1) && ::setuid(row.uid) != 0)
                ::_exit(1);
            const int fd = fwtest::ConnectToLoopback(port);
            char c;
            (void)::read(hold[0], &c, 1);   // holds the connection until the parent looked
            ::close(fd);
            ::_exit(0);
        }
        ::close(hold[0]);
        const UniqueFd accepted(::accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC));
        EXPECT_GE(accepted.get(), 0);
        // Asked while the child still lives and holds its end; the pipe is closed only afterwards.
        EXPECT_EQ(IsPeerOfThisProgram(accepted.get()), row.ours);
        ::close(hold[1]);
        int status = 0;
        ::waitpid(child, &status, 0);
    }
    // The test's own connection is its own.
    const UniqueFd own(fwtest::ConnectToLoopback(port));
    const UniqueFd accepted(::accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC));
    EXPECT_TRUE(IsPeerOfThisProgram(accepted.get()));
}

TEST(GateProxy, NoProxyMatches)
{
    // Host, list and expected result. An entry covers the name itself and names below it, with or
    // without a leading dot, but only at a dot: shop.lab.example matches lab.example,
    // badlab.example does not. Case and blanks after commas do not matter, * covers every host and
    // an empty list none.
    const std::tuple<const char*, const char*, bool> cases[] = {
        {"lab.example", "lab.example", true},
        {"shop.lab.example", ".lab.example", true},
        {"shop.lab.example", "lab.example", true},
        {"Lab.Example", "other.example, LAB.example", true},
        {"badlab.example", "lab.example", false},
        {"lab.example", "", false},
        {"anything", "*", true},
        {"lab.example", "example.lab", false},
    };
    for (const auto& [host, list, expected] : cases)
        EXPECT_EQ(NoProxyMatches(host, list), expected) << host << " in " << list;
}

TEST(GateProxy, HttpProxyAddress)
{
    const std::pair<const char*, const char*> cases[] = {
        {"proxy.example:3128", "proxy.example:3128"},
        {" http://Proxy.Example:8080/ ", "proxy.example:8080"},
        {"proxy.example", "proxy.example:80"},
        {"[::1]:3128", "[::1]:3128"},
        {"socks5://proxy.example:1080", ""},
        {"http=proxy.example:1;https=proxy.example:2", ""},
        {"a.example:1,b.example:2", ""},
        {"proxy.example:0", ""},
        {"proxy.example:65536", ""},
        {"proxy.example:x", ""},
        {"", ""},
    };
    for (const auto& [value, expected] : cases)
        EXPECT_EQ(HttpProxyAddress(value), expected) << value;
}

} // namespace
} // namespace fw
