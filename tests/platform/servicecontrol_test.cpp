/*
 * Checks the client side of service control against a service played by the test itself. The
 * fixture points FW_SERVICE_RUNTIME_DIR at a temporary folder, and Serve answers there from a
 * second thread while the test thread makes the client call and compares its errno-style result. A
 * test that calls Serve twice must first join m_server and close m_listen, because assigning to a
 * std::thread that is still joinable ends the process.
 */
#include "platform/servicecontrol.h"

#include <gtest/gtest.h>

#include <atomic>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <thread>

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include "common/tempdir.h"

namespace {

namespace fs = std::filesystem;

class ServiceControlClient : public ::testing::Test {
protected:
    void SetUp() override
    {
        const char* old = std::getenv("FW_SERVICE_RUNTIME_DIR");
        // Kept apart from the value, so that TearDown can tell an unset variable from an empty
        // one.
        m_hadOld = old != nullptr;
        m_old = old ? old : "";
        ::setenv("FW_SERVICE_RUNTIME_DIR", m_dir.path().c_str(), 1);
    }
    void TearDown() override
    {
        if (m_hadOld)
            ::setenv("FW_SERVICE_RUNTIME_DIR", m_old.c_str(), 1);
        else
            ::unsetenv("FW_SERVICE_RUNTIME_DIR");
    }

    // A listener on the service's socket that answers each request with
    // what answer makes of it, for that many connections.
    void Serve(const std::string& name, std::function<void(int fd)> answer, int connections = 1)
    {
        fs::create_directories(m_dir / name);
        // SOCK_SEQPACKET keeps message boundaries: one recv returns one whole request, which lets
        // the handlers compare its result with sizeof request.
        m_listen = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        // addr starts zeroed and one byte is held back, so the copied path stays terminated.
        std::strncpy(addr.sun_path, fw::ServiceControlSocketPath(name).c_str(), sizeof addr.sun_path - 1);
        ASSERT_EQ(::bind(m_listen, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
        // Listening begins before the thread starts, so a client may connect as soon as Serve
        // returns; the connection waits in the backlog until accept takes it.
        ASSERT_EQ(::listen(m_listen, 4), 0);
        // answer is copied because the thread outlives this call. What a handler itself captures
        // by reference must live until its last use on the thread.
        m_server = std::thread([this, answer, connections] {
            for (int i = 0; i < connections; ++i) {
                const int fd = ::accept(m_listen, nullptr, nullptr);
                if (fd < 0)
                    break;
                answer(fd);
                ::close(fd);
            }
        });
    }
    ~ServiceControlClient() override
    {
        // A test may make fewer connections than Serve was told to expect. Shutting the listener
        // down wakes the blocked accept, which then fails and ends the loop; without that, join
        // would wait for ever.
        if (m_server.joinable()) {
            ::shutdown(m_listen, SHUT_RDWR);
            m_server.join();
        }
        if (m_listen >= 0)
            ::close(m_listen);
    }

    fwtest::TempDir m_dir;
    bool m_hadOld = false;
    std::string m_old;
    // -1 means there is nothing to close. Tests that close the listener by hand put it back to -1,
    // or the destructor would close the same number again.
    int m_listen = -1;
    std::thread m_server;
};

TEST(ServiceControlNames, OnlyPlainNamesBecomePaths)
{
    // The accepted names cover letters, digits, '-', '_', '.' and '@'; a leading dot, a slash, a
    // space, a control character or a non-ASCII letter is enough for refusal.
    const std::pair<const char*, bool> cases[] = {
        {"Dockferry", true},  {"my-service_2.x@1", true}, {"", false},          {".hidden", false},
        {"..", false},        {"a/b", false},             {"../../etc", false}, {"a b", false},
        {"line\nbreak", false}, {"ümlaut", false},
    };
    for (auto [name, valid] : cases) {
        EXPECT_EQ(fw::IsValidServiceName(name), valid) << name;
        EXPECT_EQ(fw::ServiceControlSocketPath(name).empty(), !valid) << name;
    }
    // Length alone refuses this one, as its characters are all plain.
    EXPECT_FALSE(fw::IsValidServiceName(std::string(201, 'a')));
}

TEST_F(ServiceControlClient, SocketPathFollowsTheEnvironment)
{
    EXPECT_EQ(fw::ServiceRuntimeFolder("Dockferry"), m_dir / "Dockferry");
    EXPECT_EQ(fw::ServiceControlSocketPath("Dockferry"), m_dir / "Dockferry" / "control");
    ::setenv("FW_SERVICE_RUNTIME_DIR", "relative/dir", 1);
    // A relative folder is ignored in favour of /run, so the path does not hang on the working
    // directory.
    EXPECT_EQ(fw::ServiceControlSocketPath("Dockferry"), fs::path("/run/Dockferry/control"));
    // Too long for a socket address: no path rather than a cut one.
    ::setenv("FW_SERVICE_RUNTIME_DIR", ("/" + std::string(150, 'd')).c_str(), 1);
    // 151 characters of folder, 10 of "/Dockferry" and 8 of "/control" make 169, while sun_path
    // holds 108 on Linux.
    EXPECT_TRUE(fw::ServiceControlSocketPath("Dockferry").empty());
    // The path is empty for a bad name too, but the error tells them apart: ENAMETOOLONG here,
    // EINVAL for a name such as "../x".
    EXPECT_EQ(fw::SendServiceControl("Dockferry", fw::SERVICE_CONTROL_SCAN_JOBS), ENAMETOOLONG);
}

TEST_F(ServiceControlClient, NoServiceMeansStopped)
{
    EXPECT_EQ(fw::SendServiceControl("Dockferry", fw::SERVICE_CONTROL_SCAN_JOBS), ENOENT);
    EXPECT_EQ(fw::QueryServiceState("Dockferry"), fw::SERVICE_STOPPED);
    // A socket file left behind by a killed service.
    fs::create_directories(m_dir / "Dockferry");
    {
        const int fd = ::socket(AF_UNIX, SOCK_SEQPACKET, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        std::strncpy(addr.sun_path, fw::ServiceControlSocketPath("Dockferry").c_str(), sizeof addr.sun_path - 1);
        // bind creates the socket file and close leaves it there. As nothing ever listened,
        // connecting gives ECONNREFUSED instead of ENOENT, and the state query must read both as
        // stopped.
        ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
        ::close(fd);
    }
    EXPECT_EQ(fw::SendServiceControl("Dockferry", fw::SERVICE_CONTROL_SCAN_JOBS), ECONNREFUSED);
    EXPECT_EQ(fw::QueryServiceState("Dockferry"), fw::SERVICE_STOPPED);
    EXPECT_EQ(fw::SendServiceControl("../x", fw::SERVICE_CONTROL_SCAN_JOBS), EINVAL);
}

TEST_F(ServiceControlClient, RequestAndAnswerOnTheWire)
{
    using namespace fw::servicecontrol_wire;
    // A plain integer will do: the handler writes it before sending the reply, and the test reads
    // it after the call has returned with that reply.
    uint32_t received = 0;
    Serve("Dockferry", [&](int fd) {
        Request request{};
        if (::recv(fd, &request, sizeof request, 0) == sizeof request && request.magic == kMagic)
            received = request.control;
        // The third field is the result the client call hands back: 0 here, EACCES in
        // RefusalIsPassedOn.
        Reply reply{kMagic, kVersion, 0, {}};
        reply.status.currentState = fw::SERVICE_RUNNING;
        reply.status.controlsAccepted = 3;
        ::send(fd, &reply, sizeof reply, MSG_NOSIGNAL);
    });
    fw::ServiceStatus status;
    ASSERT_EQ(fw::SendServiceControl("Dockferry", fw::SERVICE_CONTROL_SCAN_JOBS, &status), 0);
    // Compared with the bare number, so a changed constant cannot slip through by changing on both
    // sides.
    EXPECT_EQ(received, 200u);
    EXPECT_EQ(status.currentState, fw::SERVICE_RUNNING);
    EXPECT_EQ(status.controlsAccepted, 3u);
}

TEST_F(ServiceControlClient, RefusalIsPassedOn)
{
    using namespace fw::servicecontrol_wire;
    Serve("Dockferry", [](int fd) {
        Request request{};
        ::recv(fd, &request, sizeof request, 0);
        Reply reply{kMagic, kVersion, EACCES, {}};
        ::send(fd, &reply, sizeof reply, MSG_NOSIGNAL);
    });
    fw::ServiceStatus status;
    // A value the service never sends, planted so that any write to status by the failing call
    // would show.
    status.currentState = 77;
    EXPECT_EQ(fw::SendServiceControl("Dockferry", fw::SERVICE_CONTROL_STOP, &status), EACCES);
    EXPECT_EQ(status.currentState, 77u); // untouched on failure
}

TEST_F(ServiceControlClient, GarbledOrMissingAnswers)
{
    Serve("Garbled", [](int fd) {
        char request[64];
        ::recv(fd, request, sizeof request, 0);
        ::send(fd, "nonsense", 8, MSG_NOSIGNAL);
    });
    EXPECT_EQ(fw::SendServiceControl("Garbled", fw::SERVICE_CONTROL_INTERROGATE), EPROTO);
    m_server.join();
    ::close(m_listen);
    m_listen = -1;

    // Closed unanswered at every asking.
    // Counted on the listener's thread, read here.
    std::atomic<int> asked{0};
    // The handler counts and returns without reading, so each connection closes on an unread
    // request. The client gives up with ECONNRESET after its third try.
    Serve("Closed", [&asked](int) { ++asked; }, 3);
    EXPECT_EQ(fw::SendServiceControl("Closed", fw::SERVICE_CONTROL_INTERROGATE), ECONNRESET);
    EXPECT_EQ(asked.load(), 3);
    // The three connections are used up but the listener is still open, so this one sits in the
    // backlog until its 100 ms run out. The result is 0, not SERVICE_STOPPED, since something
    // still holds the socket.
    EXPECT_EQ(fw::QueryServiceState("Closed", 100), 0u); // asked, no answer
    m_server.join();
    ::close(m_listen);
    m_listen = -1;

    // Holds the connection open for a second, well past the client's 100 ms, so the call ends by
    // timeout and not by a reset.
    Serve("Silent", [](int fd) {
        char request[64];
        ::recv(fd, request, sizeof request, 0);
        ::sleep(1);
    });
    EXPECT_EQ(fw::SendServiceControl("Silent", fw::SERVICE_CONTROL_INTERROGATE, nullptr, 100), ETIMEDOUT);
}

// A caller that goes (its window closes) cancels the wait for a silent
// service: the call ends without the answer, long before its time.
TEST_F(ServiceControlClient, ACancelledCallEndsWithoutItsAnswer)
{
    std::atomic<bool> cancel{false};
    Serve("Silent", [&cancel](int fd) {
        char request[64];
        ::recv(fd, request, sizeof request, 0);
        // Raised only once the request has arrived, so the client is cancelled while waiting for
        // the answer and not before sending.
        cancel = true;
        pollfd pfd{fd, POLLIN, 0};
        ::poll(&pfd, 1, 60000);   // until the client has gone
    });
    EXPECT_EQ(fw::SendServiceControl("Silent", fw::SERVICE_CONTROL_INTERROGATE, nullptr, 60000, &cancel), ECANCELED);
    m_server.join();
    // Cancelled before it starts, a query is not sent at all.
    std::string answer;
    // cancel is still true from the first call. The listener is open but no longer served, so a
    // query that was sent would wait out its 60 seconds.
    EXPECT_EQ(fw::QueryServiceText("Silent", fw::SERVICE_QUERY_UPLOAD_JOBS, answer, 60000, &cancel), ECANCELED);
}

// A reset comes before the service read the request (a service crowded by
// silent peers drops one): the client asks again.
TEST_F(ServiceControlClient, AResetIsAskedAgain)
{
    using namespace fw::servicecontrol_wire;
    // Both counters are written on the listener's thread without a lock, so they are read only
    // after the join.
    int connection = 0;
    uint32_t heard = 0;
    Serve("Dockferry", [&](int fd) {
        // Waits until the request is there, then returns without recv; closing a socket with
        // unread data is what resets the peer.
        if (connection++ == 0) {
            pollfd pfd{fd, POLLIN, 0};
            ::poll(&pfd, 1, 10000);   // dropped with the request unread
            return;
        }
        Request request{};
        if (::recv(fd, &request, sizeof request, 0) == sizeof request)
            heard = request.control;
        Reply reply{kMagic, kVersion, 0, {}};
        reply.status.currentState = fw::SERVICE_RUNNING;
        ::send(fd, &reply, sizeof reply, MSG_NOSIGNAL);
    }, 2);
    fw::ServiceStatus status;
    EXPECT_EQ(fw::SendServiceControl("Dockferry", fw::SERVICE_CONTROL_STOP, &status, 10000), 0);
    ::shutdown(m_listen, SHUT_RDWR);   // no second asking: the listener ends
    m_server.join();
    EXPECT_EQ(connection, 2);
    EXPECT_EQ(heard, static_cast<uint32_t>(fw::SERVICE_CONTROL_STOP));
    EXPECT_EQ(status.currentState, fw::SERVICE_RUNNING);
}

// A service closing its channel with a query still queued resets it; the
// query then finds the service stopped, not unreachable.
TEST_F(ServiceControlClient, ServiceClosingWithAQueryQueuedIsStopped)
{
    // Serve does not fit here, as it accepts connections; this service must close its listener
    // while the query is still in the backlog.
    fs::create_directories(m_dir / "Closing");
    const fs::path socketPath = fw::ServiceControlSocketPath("Closing");
    const int listenFd = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, socketPath.c_str(), sizeof addr.sun_path - 1);
    ASSERT_EQ(::bind(listenFd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ASSERT_EQ(::listen(listenFd, 4), 0);
    std::thread closer([&] {
        pollfd pfd{listenFd, POLLIN, 0};
        ::poll(&pfd, 1, 5000); // the query is queued
        ::close(listenFd);
        ::unlink(socketPath.c_str());
    });
    // The reset makes the client ask again, and it then meets either a file without a listener or
    // no file at all. Both count as stopped, whichever side is quicker.
    EXPECT_EQ(fw::QueryServiceState("Closing", 5000), fw::SERVICE_STOPPED);
    closer.join();
}

} // namespace
