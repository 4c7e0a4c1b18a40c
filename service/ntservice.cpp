/*
 * Lets one program run as a daemon that is steered in the style of a Windows service. The command
 * line is parsed into one action, which installs or removes a systemd unit, changes the state of a
 * running instance, or runs RunService under systemd or in a console. A run opens a control
 * channel first: one thread takes signals and socket requests and calls the handlers, a second
 * answers queries, so handlers run beside RunService and not on its thread. The recursive status
 * lock guards the state that is reported to systemd and to askers. The arguments must be set and
 * parsed before a command is executed, and a root run changes its user before the channel and its
 * threads exist.
 */
#include "service/ntservice.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <exception>
#include <map>
#include <mutex>
#include <thread>

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <pthread.h>
#include <pwd.h>
#include <signal.h>
#include <spawn.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/prctl.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <sysexits.h>
#include <syslog.h>
#include <unistd.h>

#include "core/shared/atomicfile.h"
#include "platform/asciitext.h"
#include "platform/launch.h"
#include "platform/profilestore.h"
#include "service/servicecontrolmanager.h"

extern char** environ;

namespace fw {

namespace fs = std::filesystem;

// Set by the constructor and cleared by the destructor only while it still points to that object,
// so the instance made last is the one the static callbacks reach. They do nothing while it is
// null.
CNTService* CNTService::s_pInstance = nullptr;

namespace {

// The position in this table is the message id: fail(18, ...) in SetServiceToStatus picks the
// OpenService text. A new text therefore goes at the end, since one put in between would shift the
// ids used as plain numbers further down. Entry 0 is null so that id 0 can mean no message.
const char* const kMessages[] = {
    nullptr,
    "Dockferry::Install, Failed call to open SCM, Error:%1",
    "Dockferry::Install, Failed call to lock SCM, Error:%1",
    "Dockferry::Install, Failed call to CreateService, Error:%1",
    "Dockferry::Install, Failed call to install service as an event log source, Error:%1",
    "Dockferry::Uninstall, Failed call to open SCM, Error:%1",
    "Dockferry::Uninstall, Failed call to OpenService, Error:%1",
    "Dockferry::Uninstall, Failed call to WaitForStop, Error:%1",
    "Dockferry::Uninstall, Failed call to DeleteService, Error:%1",
    "Dockferry::Uninstall, Failed call to remove service as an event log source, Error:%1",
    "Failed to start the service, Error:%1",
    "Failed to stop the service, Error:%1",
    "Failed to continue the service, Error:%1",
    "Failed to pause the service, Error:%1",
    "Failed to start the service, Error:%1",
    "%1, %2",
    "Dockferry::Uninstall, Failed to stop service, Error:%1",
    "Dockferry::SetServiceToStatus, Failed call to open SCM, Error:%1",
    "Dockferry::SetServiceToStatus, Failed call to OpenService, Error:%1",
    "Dockferry::SetServiceToStatus, Failed to start the service, Error:%1",
    "Dockferry::SetServiceToStatus, Failed to continue the service, Error:%1",
    "Dockferry::SetServiceToStatus, Failed to pause the service, Error:%1",
    "Dockferry::SetServiceToStatus, Failed to stop the service, Error:%1",
    "Dockferry::SetServiceToStatus, Failed to wait for the service to change state, Error:%1",
    "Dockferry::SetServiceToStatus, Failed to check the service status, Error:%1",
};
constexpr uint32_t kMessageCount = sizeof kMessages / sizeof kMessages[0];
// The entry "%1, %2", which FormatErrorMessage fills with the error's number and the system's text
// before it puts the pair into another message.
constexpr uint32_t kMsgCodeAndText = 15;

// Id 0 and ids past the table give an empty text, so an id that MapMessageId turns into something
// unknown ends as an empty message and not as a read outside the table.
std::string MessageText(uint32_t id)
{
    return (id > 0 && id < kMessageCount) ? kMessages[id] : "";
}

// Goes over the pattern once and never over what it inserted, so a "%1" inside an insert stays as
// it is. "%1, %2" with "13" and "Permission denied" gives "13, Permission denied". A percent sign
// before anything but 1 or 2 is copied.
std::string Substitute(std::string_view pattern, std::string_view insert1, std::string_view insert2 = {})
{
    std::string out;
    for (size_t i = 0; i < pattern.size(); ++i) {
        if (pattern[i] == '%' && i + 1 < pattern.size() && (pattern[i + 1] == '1' || pattern[i + 1] == '2')) {
            out += pattern[i + 1] == '1' ? insert1 : insert2;
            ++i;
        } else {
            out += pattern[i];
        }
    }
    return out;
}

// RunAsConsole uses this to leave out the switch that asked for the console run, so RunService
// sees only the other arguments.
bool IsConsoleSwitch(std::string_view arg)
{
    if (arg.empty() || (arg[0] != '-' && arg[0] != '/'))
        return false;
    arg.remove_prefix(1);
    return EqualsNoCaseAscii(arg, "debug") || EqualsNoCaseAscii(arg, "app") ||
           EqualsNoCaseAscii(arg, "application") || EqualsNoCaseAscii(arg, "console");
}

// More than three characters are asked for, so "-p:" alone does not count: it has nothing to wipe.
// ParseServiceCommandLine relies on this when it clears from the fourth character on.
bool IsPasswordSwitch(std::string_view arg)
{
    return arg.size() > 3 && (arg[0] == '-' || arg[0] == '/') && ToLowerAscii(arg[1]) == 'p' && arg[2] == ':';
}

// One argument of ExecStart=: quoted, with systemd's escapes, specifiers and
// variables neutralised, so the program gets exactly this text.
std::string SystemdQuote(std::string_view arg)
{
    std::string out = "\"";
    for (char ch : arg) {
        // Plain char may be signed; without the cast, bytes of UTF-8 text would be negative,
        // compare below 0x20 and be escaped as control characters. As an example of the whole,
        // a"b%c$ becomes "a\"b%%c$$" with its outer quotes, and a tab becomes \x09.
        const unsigned char c = static_cast<unsigned char>(ch);
        if (ch == '\\' || ch == '"') {
            out += '\\';
            out += ch;
        } else if (ch == '%') {
            out += "%%";
        } else if (ch == '$') {
            out += "$$";
        } else if (c < 0x20 || c == 0x7f) {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\x%02x", c);
            out += buf;
        } else {
            out += ch;
        }
    }
    out += '"';
    return out;
}

// A value on one line of the unit: no line breaks, no continuation, no specifiers.
std::string UnitValue(std::string_view text)
{
    std::string out;
    for (char ch : text) {
        const unsigned char c = static_cast<unsigned char>(ch);
        if (c < 0x20 || c == 0x7f)
            out += ' ';
        else if (ch == '%')
            out += "%%";
        else
            out += ch;
    }
    // A backslash at the end of a unit line joins the next line to it, which would swallow the
    // following setting. Blanks go in the same loop because removing one can bring another
    // backslash to the end.
    while (!out.empty() && (out.back() == '\\' || out.back() == ' '))
        out.pop_back();
    return out;
}

// Splits the extra command line at blanks; double quotes group.
std::vector<std::string> SplitCommandLine(std::string_view text)
{
    std::vector<std::string> args;
    std::string current;
    // any tells that an argument has begun, even an empty one. So a "b c" "" gives three
    // arguments, the last of them empty, while several blanks in a row give none. A quote that is
    // never closed runs to the end of the text.
    bool quoted = false, any = false;
    for (char ch : text) {
        if (ch == '"') {
            quoted = !quoted;
            any = true;
        } else if ((ch == ' ' || ch == '\t') && !quoted) {
            if (any)
                args.push_back(current);
            current.clear();
            any = false;
        } else {
            current += ch;
            any = true;
        }
    }
    if (any)
        args.push_back(current);
    return args;
}

// Accepts 1 to 32 characters: a letter or underscore first, then also digits, dash and dot, and a
// dollar sign only as the last of several. The name is written unescaped into the unit's User=
// line, so nothing that could end or alter that line may pass here.
bool IsValidUserName(std::string_view name)
{
    if (name.empty() || name.size() > 32)
        return false;
    for (size_t i = 0; i < name.size(); ++i) {
        const char c = name[i];
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' ||
                        (i > 0 && ((c >= '0' && c <= '9') || c == '-' || c == '.')) ||
                        (i + 1 == name.size() && i > 0 && c == '$');
        if (!ok)
            return false;
    }
    return true;
}

bool UserExists(const std::string& name)
{
    passwd pw{};
    passwd* found = nullptr;
    std::vector<char> buf(16384);
    // getpwnam_r returns 0 with a null result when there is no such user, so both have to be
    // looked at. A lookup that fails counts as a missing user as well.
    return ::getpwnam_r(name.c_str(), &pw, buf.data(), buf.size(), &found) == 0 && found != nullptr;
}

// The name of the user's own group, "" when unknown.
std::string PrimaryGroupName(const std::string& user)
{
    passwd pw{};
    passwd* found = nullptr;
    std::vector<char> buf(16384);
    if (::getpwnam_r(user.c_str(), &pw, buf.data(), buf.size(), &found) != 0 || !found)
        return {};
    group gr{};
    group* foundGroup = nullptr;
    std::vector<char> groupBuf(65536);
    if (::getgrgid_r(found->pw_gid, &gr, groupBuf.data(), groupBuf.size(), &foundGroup) != 0 || !foundGroup)
        return {};
    // The group name goes into the unit's Group= line unescaped, so it must pass the same test as
    // a user name. One that does not is treated as unknown, and BuildUnitText then leaves the line
    // out.
    return IsValidUserName(foundGroup->gr_name) ? foundGroup->gr_name : std::string();
}

// The value of "User=" in a unit's text, "" when it has none.
std::string UnitUser(const std::string& unitText)
{
    std::string user;
    size_t pos = 0;
    while (pos < unitText.size()) {
        size_t end = unitText.find('\n', pos);
        if (end == std::string::npos)
            end = unitText.size();
        const std::string_view line(unitText.data() + pos, end - pos);
        // Only a line that begins with "User=" counts, so a commented one is passed over. When
        // there are several, the last one wins, as it does in systemd.
        if (line.starts_with("User="))
            user = line.substr(5);
        pos = end + 1;
    }
    return user;
}

// Makes the service's runtime folder (or takes over one an earlier run as
// root left) for the user the run drops to: what systemd's RuntimeDirectory=
// does. Never through a link. 0 or an errno value.
int PrepareRuntimeFolder(const fs::path& folder, uid_t uid, gid_t gid)
{
    // OpenSocket answers an empty folder name with the same error value, so the caller sees one
    // reason in both places.
    if (folder.empty())
        return ENAMETOOLONG;
    std::error_code ec;
    fs::create_directories(folder.parent_path(), ec);
    if (::mkdir(folder.c_str(), 0755) != 0 && errno != EEXIST)
        return errno;
    // O_NOFOLLOW with O_DIRECTORY makes the open fail when a link or a file stands in the folder's
    // place. From here on everything goes through this descriptor, so the owner, the mode and the
    // lock are changed in the very folder that was opened, whatever happens to its name.
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return errno;
    // Keeps the first failure and still goes through the remaining steps, so the descriptors are
    // closed and the old socket is removed in either case.
    int error = 0;
    if (::fchown(fd, uid, gid) != 0 || ::fchmod(fd, 0755) != 0)
        error = errno;
    // The lock of an earlier run is taken over only when it plainly is one:
    // an empty plain file with no other name, root's or the user's. Anything
    // else in its place (a link to another file, say) is removed and a new
    // lock made, so that nothing else changes hands.
    const int lock = ::openat(fd, "control.lock", O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    bool takenOver = false;
    if (lock >= 0) {
        struct stat st {};
        // A file with a second name could be somebody's file linked here under the lock's name,
        // and handing it to the user would give away that file too; hence the link count of
        // exactly 1. The lock never has content, so size 0 is part of the test. O_NONBLOCK above
        // keeps the open from hanging on a named pipe.
        takenOver = ::fstat(lock, &st) == 0 && S_ISREG(st.st_mode) && st.st_nlink == 1 && st.st_size == 0 &&
                    (st.st_uid == 0 || st.st_uid == uid);
        if (takenOver && ::fchown(lock, uid, gid) != 0 && !error)
            error = errno;
        ::close(lock);
    }
    if (!takenOver) {
        if (::unlinkat(fd, "control.lock", 0) != 0 && errno != ENOENT && !error)
            error = errno;
        // O_EXCL means the file is either made here or the call fails: whatever took the name
        // after the removal is not opened and not given away.
        const int made = ::openat(fd, "control.lock", O_RDONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
        if (made < 0) {
            if (!error)
                error = errno;
        } else {
            if (::fchown(made, uid, gid) != 0 && !error)
                error = errno;
            ::close(made);
        }
    }
    // The socket of an earlier run.
    ::unlinkat(fd, "control", 0);
    ::close(fd);
    // The user now owns the folder, the lock and nothing else, which is what OpenSocket needs
    // later without root's rights: to lock the file and to bind a new socket.
    return error;
}

// Asks the kernel and not argv[0], which may be relative or freely chosen by the caller. On
// failure the result is empty: BuildInstalledCommandLine then falls back to the first argument,
// while StartInBackground and FindInstalledInstances give ENOENT.
std::string ProgramPath()
{
    std::error_code ec;
    fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    return ec ? std::string() : exe.string();
}

void ReloadSystemd()
{
    // Only the real unit folder concerns systemd, and only a running one
    // (without it, in a chroot or a container, systemctl only complains that
    // there is no bus); the result does not matter.
    std::error_code ec;
    if (!IsSystemdUnitFolderRedirected() && IsSystemdRunning())
        LaunchProgram(SystemctlProgram(), {"daemon-reload"}, LaunchWait::Yes);
}

// One send is enough because the control socket is SOCK_SEQPACKET: a message goes whole or not at
// all. MSG_DONTWAIT drops the answer to a peer that does not read instead of holding up the
// thread, and MSG_NOSIGNAL keeps a peer that has gone from raising SIGPIPE. Only an interrupted
// call is repeated.
void WriteAll(int fd, const void* data, size_t size)
{
    ssize_t n;
    do
        n = ::send(fd, data, size, MSG_NOSIGNAL | MSG_DONTWAIT);
    while (n < 0 && errno == EINTR);
}

} // namespace

// ---- control channel: socket, signals, one thread ----

struct ServiceControlChannel {
    // Not owned. StartControlChannel sets it before Start, and the service's destructor stops the
    // channel before anything else, since both threads call into this object.
    CNTService* owner = nullptr;
    bool consoleRun = false;
    int listenFd = -1;
    // Stays open as long as the channel lives, because the lock that keeps a second instance out
    // belongs to this open file and ends when it is closed.
    int lockFd = -1;
    int signalFd = -1;
    // An eventfd that Stop writes to, so that the poll in Run returns at once even when no peer
    // and no signal comes.
    int wakeFd = -1;
    fs::path socketPath;
    sigset_t blocked{};
    sigset_t oldMask{};
    // Tells Stop that oldMask holds a real mask. Without it a channel that never got as far as
    // blocking signals would set an empty mask.
    bool maskSet = false;
    std::thread thread;

    // Queries read the customers' job folders: they are answered on a thread
    // of their own, so that stop and signals are answered meanwhile.
    struct PendingQuery {
        // The entry owns this descriptor from the moment Answer queues it: SendQueryReply closes
        // it after the answer, StopQueries closes those still waiting.
        int fd;
        uint32_t query;
        uid_t asker;
        bool privileged;
        std::string question;
    };
    static constexpr size_t kMaxPendingQueries = 16;
    // A third waiting query of the same user gets EBUSY even when the queue is otherwise short, so
    // one user can fill at most 2 of the 16 places. The query being answered has left the queue
    // already and does not count.
    static constexpr size_t kMaxPendingQueriesPerUser = 2;
    std::mutex queryMutex;
    std::condition_variable queryReady;
    std::deque<PendingQuery> queries;
    // Askers take turns: the next answer goes to the one served longest ago.
    std::map<uid_t, uint64_t> lastAnswered;
    // A running number, not a time. It is raised before it is stored, so the first asker served
    // gets 1 and 0 remains for those never served, who thus come first.
    uint64_t answered = 0;
    bool queryStop = false;
    std::thread queryThread;

    ~ServiceControlChannel() { Stop(); }

    // 0, EADDRINUSE when another instance holds the channel (nothing is
    // started then), or another errno when only the socket is missing.
    int Start()
    {
        sigemptyset(&blocked);
        sigaddset(&blocked, SIGINT);
        sigaddset(&blocked, SIGTERM);
        sigaddset(&blocked, SIGHUP);
        if (consoleRun)
            sigaddset(&blocked, SIGQUIT);

        // Comes before the mask and the threads, so that when another instance holds the channel
        // there is nothing to undo. With any other error the start goes on: the thread is still
        // needed for signals, and poll skips the listening descriptor while it is -1.
        const int socketError = OpenSocket();
        if (socketError == EADDRINUSE)
            return socketError;

        // Signals are taken by the channel thread; threads made later by the
        // service inherit the mask.
        if (pthread_sigmask(SIG_BLOCK, &blocked, &oldMask) == 0)
            maskSet = true;
        // A signalfd delivers only signals that are blocked, or else their default action would
        // end the process first; hence the mask before it. Both descriptors do not block, so Run
        // can read until nothing is left.
        signalFd = ::signalfd(-1, &blocked, SFD_NONBLOCK | SFD_CLOEXEC);
        wakeFd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
        // From here on the handlers of the service may be called from another thread, even before
        // RunService has begun.
        thread = std::thread([this] { Run(); });
        queryThread = std::thread([this] { RunQueries(); });
        return socketError;
    }

    int OpenSocket()
    {
        const std::string& name = owner->GetServiceName();
        const fs::path folder = ServiceRuntimeFolder(name);
        socketPath = ServiceControlSocketPath(name);
        if (folder.empty() || socketPath.empty())
            return ENAMETOOLONG;
        std::error_code ec;
        // The folder is usually there: systemd makes it for a unit, PrepareRuntimeFolder for a run
        // that began as root. Only a run started by an ordinary user gets as far as making it
        // here. The path is cleared on failure so that nothing is removed under that name later.
        if (!fs::is_directory(folder, ec)) {
            fs::create_directories(folder, ec);
            if (ec) {
                socketPath.clear();
                return ec.value();
            }
            ::chmod(folder.c_str(), 0755);
        }
        // One instance per service name: a second one would work on the same
        // folders. The lock goes with the process, whatever way it ends.
        const fs::path lockPath = folder / "control.lock";
        lockFd = ::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644);
        // flock needs no right to write, so a lock file that belongs to another user and can only
        // be read still serves. O_NOFOLLOW is kept in both tries.
        if (lockFd < 0)
            lockFd = ::open(lockPath.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
        if (lockFd < 0) {
            const int error = errno;
            socketPath.clear();
            return error;
        }
        // Must be held before the old socket is removed: without the lock that socket could belong
        // to a living instance, which would then be unreachable. LOCK_NB turns a lock held
        // elsewhere into EADDRINUSE at once, the one value for which Start begins nothing.
        if (::flock(lockFd, LOCK_EX | LOCK_NB) != 0) {
            const int error = errno == EWOULDBLOCK ? EADDRINUSE : errno;
            ::close(lockFd);
            lockFd = -1;
            socketPath.clear();
            return error;
        }
        ::unlink(socketPath.c_str()); // left by an instance that was killed
        // SOCK_SEQPACKET gives a connection, and with it the peer's credentials, but keeps message
        // borders, so one receive gets one request and no lengths have to be put together.
        listenFd = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        std::memcpy(addr.sun_path, socketPath.c_str(), socketPath.native().size());
        if (listenFd < 0 || ::bind(listenFd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0 ||
            ::listen(listenFd, 16) != 0) {
            // errno is saved first because close may change it. The lock stays held here: the
            // service runs on without a socket, and a second instance must still be kept out.
            const int error = errno;
            if (listenFd >= 0)
                ::close(listenFd);
            listenFd = -1;
            socketPath.clear();
            return error;
        }
        // Anybody may connect; the sender is checked per control, so a
        // refused one learns why.
        ::chmod(socketPath.c_str(), 0666);
        return 0;
    }

    // Peers waiting for their request. Each is answered as soon as its
    // request comes and dropped after kPeerTimeout: a slow or idle one never
    // holds up another.
    struct Peer {
        // The descriptor belongs to the list until Answer takes it over or Run or AcceptAll closes
        // it. The list is touched on the channel thread only, so it has no lock, and it is kept in
        // the order of arrival, so the first entry of a user is the oldest one.
        int fd;
        std::chrono::steady_clock::time_point deadline;
        uid_t uid;
    };
    static constexpr size_t kMaxPeers = 64;
    // One user's silent peers make room among themselves: they never push
    // out another user's.
    static constexpr size_t kMaxPeersPerUser = 8;
    static constexpr auto kPeerTimeout = std::chrono::seconds(2);
    std::vector<Peer> peers;

    void Run()
    {
        std::vector<pollfd> fds;
        for (;;) {
            // The first three places are fixed, and peer i sits at 3 + i. The loop below reads the
            // results by that rule, so peers must not change between this line and that loop.
            fds.assign({{wakeFd, POLLIN, 0}, {signalFd, POLLIN, 0}, {listenFd, POLLIN, 0}});
            for (const Peer& peer : peers)
                fds.push_back({peer.fd, POLLIN, 0});
            int timeoutMs = -1;
            const auto now = std::chrono::steady_clock::now();
            for (const Peer& peer : peers) {
                // The cast cuts off the part below a millisecond, so 1 is added: 1.4 ms left
                // become a wait of 2. Without it poll could wake just before the deadline and turn
                // in a busy loop with waits of 0. When no peer is waiting the timeout stays -1 and
                // poll waits for an event.
                const auto left =
                    std::chrono::duration_cast<std::chrono::milliseconds>(peer.deadline - now).count() + 1;
                const int wait = left > 0 ? static_cast<int>(left) : 0;
                timeoutMs = timeoutMs < 0 ? wait : std::min(timeoutMs, wait);
            }
            const int ready = ::poll(fds.data(), fds.size(), timeoutMs);
            if (ready < 0) {
                if (errno == EINTR)
                    continue;
                break;
            }
            // Looked at before everything else, so once Stop has written, no further request or
            // signal is handled by this thread.
            if (fds[0].revents)
                break;
            if (fds[1].revents & POLLIN) {
                signalfd_siginfo info{};
                // Several signals may be waiting at one wake-up. The descriptor does not block, so
                // the loop ends when the last one has been read.
                while (::read(signalFd, &info, sizeof info) == static_cast<ssize_t>(sizeof info))
                    owner->HandleSignal(static_cast<int>(info.ssi_signo), consoleRun);
            }
            // Answer (or drop) the peers first, so their places are free for new ones.
            std::vector<Peer> waiting;
            const auto later = std::chrono::steady_clock::now();
            for (size_t i = 0; i < peers.size(); ++i) {
                const short revents = fds[3 + i].revents;
                // Data counts before a hang-up or a passed deadline: a peer that sent its request
                // and closed at once, or sent it at the last moment, still has it carried out.
                // Answer takes over the descriptor, so it must not go into waiting.
                if (revents & POLLIN)
                    Answer(peers[i].fd);
                else if (revents || later >= peers[i].deadline)
                    ::close(peers[i].fd);
                else
                    waiting.push_back(peers[i]);
            }
            peers = std::move(waiting);
            if (fds[2].revents & POLLIN)
                AcceptAll();
        }
        // Peers that had not sent a request when the stop came are closed without an answer.
        for (const Peer& peer : peers)
            ::close(peer.fd);
        peers.clear();
    }

    void AcceptAll()
    {
        for (;;) {
            // The listening socket does not block, so this fails once nobody is left in the queue,
            // and that ends the loop.
            const int fd = ::accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
            if (fd < 0)
                return;
            // The kernel noted these credentials when the peer connected. They are read here,
            // before any request, so that silent peers can be counted by user.
            ucred cred{};
            socklen_t credLen = sizeof cred;
            if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &credLen) != 0) {
                ::close(fd);
                continue;
            }
            // Counted anew for each new peer, because the one before it may have added an entry
            // and pushed out another.
            std::map<uid_t, size_t> perUser;
            for (const Peer& peer : peers)
                ++perUser[peer.uid];
            // Full of peers that say nothing: the oldest of this user makes
            // room, else the oldest of the user who holds the most.
            uid_t crowded = cred.uid;
            // The user id -1 stands for nobody, and then nothing is dropped. A user with 8 waiting
            // peers loses the oldest of them. A user with 3 who comes when all 64 places are taken
            // gets in at the cost of whoever holds the most, so the crowding falls back on the one
            // who causes it.
            if (perUser[cred.uid] < kMaxPeersPerUser) {
                if (peers.size() < kMaxPeers)
                    crowded = static_cast<uid_t>(-1);
                else
                    crowded = std::max_element(perUser.begin(), perUser.end(), [](const auto& a, const auto& b) {
                                  return a.second < b.second;
                              })->first;
            }
            if (crowded != static_cast<uid_t>(-1)) {
                const auto oldest =
                    std::find_if(peers.begin(), peers.end(), [&](const Peer& p) { return p.uid == crowded; });
                if (oldest != peers.end()) {
                    ::close(oldest->fd);
                    peers.erase(oldest);
                }
            }
            // Added at the end, which keeps the list in order of arrival. The uid is stored so
            // that the count above needs no further system call.
            peers.push_back({fd, std::chrono::steady_clock::now() + kPeerTimeout, cred.uid});
        }
    }

    void Answer(int fd)
    {
        using namespace servicecontrol_wire;
        Reply reply{kMagic, kVersion, 0, {}};
        ucred cred{};
        socklen_t credLen = sizeof cred;
        Request request{};
        // A query may carry a question after its request.
        char datagram[sizeof(Request) + kMaxQuestion];
        ssize_t n;
        // MSG_TRUNC: n is the datagram's whole length, so a longer one is
        // refused rather than read as its first bytes.
        do
            n = ::recv(fd, datagram, sizeof datagram, MSG_DONTWAIT | MSG_TRUNC);
        while (n < 0 && errno == EINTR);
        // n may be larger than what was received, as it is the full length of the message, so only
        // the fixed head is copied. memcpy is used because the byte buffer need not be aligned for
        // the struct. For a shorter message request stays zero.
        if (n >= static_cast<ssize_t>(sizeof request))
            std::memcpy(&request, datagram, sizeof request);

        // A control carries nothing besides the request, so its length must fit exactly; extra
        // bytes make it unknown.
        const bool known = n == static_cast<ssize_t>(sizeof request) && request.magic == kMagic &&
                           request.version == kVersion;
        const bool credentials = ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &credLen) == 0;
        // Root and the user the service runs as may send every control. When the credentials
        // cannot be read, nobody counts as privileged.
        const bool privileged = credentials && (cred.uid == ::geteuid() || cred.uid == 0);
        // The upper bound refuses a question that did not fit the buffer. Such a query falls
        // through to the checks for controls, where it is not known: a privileged peer gets
        // EPROTO, anybody else EACCES.
        if (n >= static_cast<ssize_t>(sizeof request) && n <= static_cast<ssize_t>(sizeof datagram) &&
            request.magic == kQueryMagic && request.version == kVersion) {
            if (!credentials) {
                SendQueryReply(fd, EACCES, {});
                return;
            }
            std::unique_lock lock(queryMutex);
            const size_t mine = static_cast<size_t>(std::count_if(
                queries.begin(), queries.end(), [&](const PendingQuery& q) { return q.asker == cred.uid; }));
            // The lock is released before the refusal is sent, so that the query thread is not
            // kept waiting by a system call.
            if (queryStop || queries.size() >= kMaxPendingQueries || mine >= kMaxPendingQueriesPerUser) {
                lock.unlock();
                SendQueryReply(fd, EBUSY, {});
                return;
            }
            // The descriptor now belongs to the queue, hence the return without a close. The
            // question is taken by its length, so it is empty for a bare query and may contain
            // zero bytes.
            queries.push_back({fd, request.control, cred.uid, privileged,
                               std::string(datagram + sizeof request, static_cast<size_t>(n) - sizeof request)});
            queryReady.notify_one();
            return;
        }
        // known is tested before the control code is used, so AcceptsControlFromAnyUser sees only
        // codes from well-formed requests. Otherwise the control is carried out right here on the
        // channel thread: while a handler runs, no other control and no signal is taken, so
        // handlers have to be short.
        if (!credentials || (!privileged && !(known && owner->AcceptsControlFromAnyUser(request.control))))
            reply.error = EACCES;
        else if (!known)
            reply.error = EPROTO;
        else
            reply.error = owner->HandleSocketControl(request.control, reply.status);
        // With n at 0 the peer closed without asking anything, and below 0 nothing could be read;
        // neither is sent a reply.
        if (n > 0)
            WriteAll(fd, &reply, sizeof reply);
        ::close(fd);
    }

    // Any local user may ask; the service answers by who asks.
    void RunQueries()
    {
        for (;;) {
            PendingQuery next{};
            {
                std::unique_lock lock(queryMutex);
                queryReady.wait(lock, [this] { return queryStop || !queries.empty(); });
                // A stop goes before queries still waiting. They are left in the queue, and
                // StopQueries closes them.
                if (queryStop)
                    return;
                const auto turn = [this](const PendingQuery& q) {
                    const auto it = lastAnswered.find(q.asker);
                    return it == lastAnswered.end() ? 0 : it->second;
                };
                // min_element gives the first of equal entries, and all entries of one user are
                // equal, so a user's own queries are answered in the order they came. If user A
                // was served as number 7 and user B as number 4, B's query goes next even when A's
                // came earlier.
                const auto pick = std::min_element(queries.begin(), queries.end(),
                                                   [&](const PendingQuery& a, const PendingQuery& b) {
                                                       return turn(a) < turn(b);
                                                   });
                next = *pick;
                queries.erase(pick);
                lastAnswered[next.asker] = ++answered;
                // Keeps the table from growing with the number of users ever seen. After the
                // clearing everybody counts as never served, which only starts the turns afresh.
                if (lastAnswered.size() > 4096)
                    lastAnswered.clear();
            }
            std::string answer;
            // Called after the lock was given up at the end of the block, so the channel thread
            // can queue or refuse other queries while a long answer is being made. The handler
            // therefore runs beside both RunService and the control handlers.
            const int error = owner->AnswerQuestion(next.query, next.asker, next.privileged, next.question, answer);
            SendQueryReply(next.fd, error, answer);
        }
    }

    static void SendQueryReply(int fd, int error, std::string answer)
    {
        using namespace servicecontrol_wire;
        QueryReply reply{kQueryMagic, kVersion, 0, 0};
        reply.error = error;
        // An answer that is too long becomes the error EMSGSIZE and is not cut, so a client never
        // takes a part for the whole. Whenever there is an error, length is 0 and nothing follows
        // the head.
        if (reply.error == 0 && answer.size() > kMaxQueryAnswer)
            reply.error = EMSGSIZE;
        if (reply.error != 0)
            answer.clear();
        reply.length = static_cast<uint32_t>(answer.size());
        // Head and answer are joined first because they have to go as one message; two sends would
        // reach the client as two.
        std::string datagram(reinterpret_cast<const char*>(&reply), sizeof reply);
        datagram += answer;
        WriteAll(fd, datagram.data(), datagram.size());
        ::close(fd);
    }

    void StopQueries()
    {
        {
            // The flag is set under the lock so that the query thread cannot miss it between its
            // check and its wait. The join below still waits for an answer that is being made.
            std::lock_guard lock(queryMutex);
            queryStop = true;
        }
        queryReady.notify_all();
        if (queryThread.joinable())
            queryThread.join();
        // No lock is needed any more: Stop has joined the channel thread, which fills the queue,
        // before calling this, and the query thread has just ended.
        for (const PendingQuery& q : queries)
            ::close(q.fd);
        queries.clear();
    }

    void Stop()
    {
        // Must not run on the channel's own thread, since it joins that thread. Each step checks
        // its handle and resets it, so a second call, such as the destructor's after an explicit
        // Stop, does nothing. There is no thread when Start met another instance.
        if (thread.joinable()) {
            const uint64_t one = 1;
            if (::write(wakeFd, &one, sizeof one) < 0) {
            }
            thread.join();
        }
        // Only after the channel thread has ended, so that no new query can come into the queue
        // while it is being emptied.
        StopQueries();
        if (listenFd >= 0) {
            // The name goes first: a client connecting from now on finds no
            // service rather than a queue that closing resets.
            ::unlink(socketPath.c_str());
            ::close(listenFd);
            listenFd = -1;
        }
        // Released after the socket's name is gone. The other way round, a new instance could take
        // the lock and bind its socket, and this one would then remove the newcomer's name.
        if (lockFd >= 0) {
            ::close(lockFd);
            lockFd = -1;
        }
        if (signalFd >= 0) {
            // Signals that came in while stopping are taken here rather
            // than killing the process once unblocked.
            signalfd_siginfo info{};
            while (::read(signalFd, &info, sizeof info) == static_cast<ssize_t>(sizeof info)) {
            }
            ::close(signalFd);
            signalFd = -1;
        }
        if (wakeFd >= 0) {
            ::close(wakeFd);
            wakeFd = -1;
        }
        if (maskSet) {
            // The mask belongs to the calling thread, so Stop has to run on the thread that called
            // Start for the old mask to come back where it was changed.
            pthread_sigmask(SIG_SETMASK, &oldMask, nullptr);
            maskSet = false;
        }
    }
};

// ---- CNTService ----

CNTService::CNTService(std::string serviceName, std::string displayName, uint32_t controlsAccepted,
                       std::string description)
    : m_controlsAccepted(controlsAccepted),
      m_serviceName(std::move(serviceName)),
      m_displayName(std::move(displayName)),
      m_description(std::move(description)),
      m_eventLogSource(m_displayName)
{
    // Until the first report GetStatus says stopped, which is also what an instance that only
    // carries out commands remains.
    m_lastStatus.currentState = SERVICE_STOPPED;
    s_pInstance = this;
}

CNTService::~CNTService()
{
    // First, because the channel's threads work with the members that go away after this.
    StopControlChannel();
    if (m_notifyFd >= 0)
        ::close(m_notifyFd);
    // The pointer is volatile so that the compiler keeps these writes; it could drop plain ones to
    // memory that is about to be freed.
    volatile char* p = m_password.data();
    for (size_t i = 0; i < m_password.size(); ++i)
        p[i] = 0;
    if (s_pInstance == this)
        s_pInstance = nullptr;
}

void CNTService::SetProcessArguments(int argc, char** argv)
{
    // The pointer is kept besides the copies because ParseServiceCommandLine clears the password
    // in the original array too, the one ps shows. The array must therefore stay valid as long as
    // the service object uses it.
    m_argc = argc;
    m_argv = argv;
    m_processArguments.clear();
    for (int i = 0; i < argc && argv && argv[i]; ++i)
        m_processArguments.emplace_back(argv[i]);
}

ServiceStatus CNTService::GetStatus() const
{
    // Returns a copy made under the lock, so the fields belong together even while another thread
    // reports a new state.
    std::lock_guard<std::recursive_mutex> lock(m_statusLock);
    return m_lastStatus;
}

fs::path CNTService::GetUnitFilePath() const
{
    return SystemdUnitFolder() / (m_serviceName + ".service");
}

// ---- parameters ----

namespace {
// Every parameter call opens its own store through this, so a later read sees what was written in
// between and a changed service name takes effect at once. The name is tested first because it
// becomes part of a file path. On false, store is left empty.
bool ParamStore(const std::string& serviceName, std::optional<ProfileStore>& store)
{
    if (!IsValidServiceName(serviceName))
        return false;
    fs::path path = ServiceParametersPath(serviceName);
    if (path.empty())
        return false;
    store.emplace(std::move(path));
    return true;
}

void SetError(int* error, int value)
{
    // The caller may pass null when the reason does not matter to it.
    if (error)
        *error = value;
}
} // namespace

bool CNTService::WriteParamString(std::string_view section, std::optional<std::string_view> valueName,
                                  std::optional<std::string_view> value)
{
    std::optional<ProfileStore> store;
    if (!ParamStore(m_serviceName, store))
        return false;
    // Three cases in one call: without a value name the whole section is removed, even if a value
    // was given; with a name but no value that entry is removed; with both it is written. An empty
    // string is a value and is stored, not removed.
    if (!valueName)
        return store->DeleteSection(section) == 0;
    if (!value)
        return store->DeleteValue(section, *valueName) == 0;
    return store->SetString(section, *valueName, *value) == 0;
}

bool CNTService::WriteParamInt(std::string_view section, std::string_view valueName, int32_t value)
{
    std::optional<ProfileStore> store;
    return ParamStore(m_serviceName, store) && store->SetInt(section, valueName, value) == 0;
}

bool CNTService::WriteParamStringArray(std::string_view section, std::string_view valueName,
                                       const std::vector<std::string>& values)
{
    std::optional<ProfileStore> store;
    return ParamStore(m_serviceName, store) && store->SetStringList(section, valueName, values) == 0;
}

bool CNTService::WriteParamBinary(std::string_view section, std::string_view valueName, const void* bytes,
                                  size_t length)
{
    std::optional<ProfileStore> store;
    // Null bytes are accepted only together with length 0, which stores an empty value.
    if (!ParamStore(m_serviceName, store) || (!bytes && length))
        return false;
    return store->SetBinary(section, valueName,
                            std::string_view(static_cast<const char*>(bytes), bytes ? length : 0)) == 0;
}

std::string CNTService::ReadParamString(std::string_view section, std::string_view valueName,
                                        std::string_view defaultValue, int* error)
{
    std::optional<ProfileStore> store;
    if (!ParamStore(m_serviceName, store)) {
        SetError(error, EINVAL);
        return std::string(defaultValue);
    }
    const std::optional<ProfileValue> value = store->FindValue(section, valueName);
    // The type must match as well; nothing is converted. An entry stored as a number makes this
    // return the default with EINVAL, a missing one the default with ENOENT, so a caller can tell
    // a wrong entry from none. An invalid service name gives EINVAL too.
    if (!value || value->type != ProfileValueType::String) {
        SetError(error, value ? EINVAL : ENOENT);
        return std::string(defaultValue);
    }
    SetError(error, 0);
    return value->text;
}

int32_t CNTService::ReadParamInt(std::string_view section, std::string_view valueName, int32_t defaultValue,
                                 int* error)
{
    std::optional<ProfileStore> store;
    if (!ParamStore(m_serviceName, store)) {
        SetError(error, EINVAL);
        return defaultValue;
    }
    const std::optional<ProfileValue> value = store->FindValue(section, valueName);
    if (!value || value->type != ProfileValueType::Int) {
        SetError(error, value ? EINVAL : ENOENT);
        return defaultValue;
    }
    SetError(error, 0);
    return value->number;
}

bool CNTService::ReadParamStringArray(std::string_view section, std::string_view valueName,
                                      std::vector<std::string>& values, int* error)
{
    // Emptied before anything can fail, so on false the caller never finds values from an earlier
    // read.
    values.clear();
    std::optional<ProfileStore> store;
    if (!ParamStore(m_serviceName, store)) {
        SetError(error, EINVAL);
        return false;
    }
    const std::optional<ProfileValue> value = store->FindValue(section, valueName);
    if (!value || value->type != ProfileValueType::StringList) {
        SetError(error, value ? EINVAL : ENOENT);
        return false;
    }
    values = value->list;
    SetError(error, 0);
    return true;
}

bool CNTService::ReadParamBinary(std::string_view section, std::string_view valueName, std::string& bytes,
                                 int* error)
{
    bytes.clear();
    std::optional<ProfileStore> store;
    if (!ParamStore(m_serviceName, store)) {
        SetError(error, EINVAL);
        return false;
    }
    const std::optional<ProfileValue> value = store->FindValue(section, valueName);
    if (!value || value->type != ProfileValueType::Binary) {
        SetError(error, value ? EINVAL : ENOENT);
        return false;
    }
    // The store hands binary data over in the same field as text. Only the type tells them apart,
    // which is why it was tested above.
    bytes = value->text;
    SetError(error, 0);
    return true;
}

// ---- command line ----

void CNTService::ParseServiceCommandLine(CNTServiceCommandLineInfo& info)
{
    // Starts at 1 to leave out the program's own path. The switch sign is cut off and passed as a
    // flag, and the parser is told which argument is the last.
    for (size_t i = 1; i < m_processArguments.size(); ++i) {
        std::string& arg = m_processArguments[i];
        const bool last = i + 1 == m_processArguments.size();
        if (!arg.empty() && (arg[0] == '-' || arg[0] == '/'))
            info.ParseParam(arg.c_str() + 1, true, last);
        else
            info.ParseParam(arg.c_str(), false, last);
        // Only after ParseParam, which still needs the text. "-p:abc" shrinks to "-p:" in our
        // copy, and in argv the letters become zero bytes. Index i fits both arrays because
        // SetProcessArguments copied them in order; the bounds are still tested before argv is
        // written to.
        if (IsPasswordSwitch(arg)) {
            // Out of our copy and out of what ps shows.
            std::memset(arg.data() + 3, 0, arg.size() - 3);
            arg.resize(3);
            if (m_argv && static_cast<int>(i) < m_argc && m_argv[i])
                std::memset(m_argv[i] + 3, 0, std::strlen(m_argv[i] + 3));
        }
    }
}

bool CNTService::PrintCommandError(const CNTServiceCommandLineInfo& info, const std::string& text)
{
    // Returns whether something was printed; a silent command leaves only its exit code.
    if (info.m_silent)
        return false;
    std::fprintf(m_consoleOutput ? stdout : stderr, "%s\n", text.c_str());
    std::fflush(m_consoleOutput ? stdout : stderr);
    return true;
}

void CNTService::BuildInstalledCommandLine(const CNTServiceCommandLineInfo& info)
{
    std::string program = ProgramPath();
    if (program.empty() && !m_processArguments.empty())
        program = fs::absolute(m_processArguments[0]).string();
    // Names that differ from the built-in ones are written into the command line, because the
    // installed program has to find the same parameters, unit and socket when systemd starts it.
    // With the name Lab2, the second argument is "/SN:Lab2".
    m_installedArguments = {program};
    if (m_allowNameChange && !info.m_serviceName.empty())
        m_installedArguments.push_back("/SN:" + info.m_serviceName);
    if (m_allowDisplayNameChange && !info.m_displayName.empty())
        m_installedArguments.push_back("/SDN:" + info.m_displayName);
    if (m_allowDescriptionChange && !info.m_description.empty())
        m_installedArguments.push_back("/SD:" + info.m_description);
    if (m_allowCommandLine && !info.m_commandLine.empty())
        for (std::string& arg : SplitCommandLine(info.m_commandLine))
            m_installedArguments.push_back(std::move(arg));
    // Each argument is quoted by itself, so blanks inside one do not split it in ExecStart=. The
    // list and the line are rebuilt from nothing, so a second install does not add to the first.
    m_installedCommandLine.clear();
    for (const std::string& arg : m_installedArguments)
        m_installedCommandLine += (m_installedCommandLine.empty() ? "" : " ") + SystemdQuote(arg);
}

int CNTService::ExecuteServiceCommand(CNTServiceCommandLineInfo& info)
{
    // The names from the command line replace the built-in ones before any action, because the
    // unit path, the parameters and the control socket are all derived from them. The event source
    // follows the display name.
    if (m_allowNameChange && !info.m_serviceName.empty())
        m_serviceName = info.m_serviceName;
    if (m_allowDisplayNameChange && !info.m_displayName.empty()) {
        m_displayName = info.m_displayName;
        m_eventLogSource.SetSourceName(m_displayName);
    }
    if (m_allowDescriptionChange && !info.m_description.empty())
        m_description = info.m_description;
    // A service account needs no password here; it is never kept.
    info.WipePassword();

    // The name becomes file and unit names.
    if (!IsValidServiceName(m_serviceName)) {
        PrintCommandError(info, "Invalid service name: " + m_serviceName);
        return EINVAL;
    }

    std::string text;
    int error = 0;
    bool ok = true;
    switch (info.m_action) {
    case CNTServiceCommandLineInfo::RunAsService:
        // Cleared so that a failure without a reason of its own is not given some older error. If
        // errno is still 0 afterwards, the exit code becomes 1 and not success.
        errno = 0;
        if (!StartDispatcher()) {
            const int failure = errno ? errno : 1;
            if (failure == ENOTCONN) {
                // Started by hand: say what to run instead of ending without a word.
                const std::string program = ProgramName();
                const std::string start =
                    IsSystemdRunning()
                        ? "Start it as root with \"" + program + " -start\" (which runs \"systemctl start " +
                              m_serviceName + ".service\")"
                        : "This machine runs no systemd: start it as root with \"" + program +
                              " -start\", which runs it in the background as its own user";
                PrintCommandError(info, program + ": the service was not started by systemd.\n" + start + "; \"" +
                                            program + " -debug\" runs it in this terminal, \"" + program +
                                            " -help\" lists every switch.");
            }
            return failure;
        }
        {
            std::lock_guard<std::recursive_mutex> lock(m_statusLock);
            // StartDispatcher returns only when the service has ended, so the last reported status
            // holds the run's exit code.
            return static_cast<int>(m_lastStatus.win32ExitCode);
        }
    case CNTServiceCommandLineInfo::StartTheService:
    case CNTServiceCommandLineInfo::PauseService:
    case CNTServiceCommandLineInfo::ContinueService:
    case CNTServiceCommandLineInfo::StopService: {
        // These tables are indexed by the action itself, so start, pause, continue and stop must
        // keep the values 1 to 4 in that order. The message ids follow kMessages, where continue
        // is 12 and pause is 13, hence the 13 before the 12.
        static const int32_t targets[] = {0, kTargetStart, kTargetPause, kTargetContinue, kTargetStop};
        static const uint32_t messages[] = {0, 10, 13, 12, 11};
        static const char* const verbs[] = {"", "start", "pause", "continue", "stop"};
        static const char* const done[] = {"", "started", "paused", "continued", "stopped"};
        // What was so before the command: nothing was done then.
        static const char* const already[] = {"", "is running already", "is paused already", "is running already",
                                              "was not running"};
        // Set only around the call: MissingServiceAccount and StartInBackground read it to learn
        // which user the command named.
        m_runAccount = info.m_account;
        m_bWasInState = false;
        m_bStartedItself = false;
        ok = SetServiceToStatus(targets[info.m_action], error, info.m_timeout, 250, text);
        m_runAccount.clear();
        // A refusal is a full sentence already and is shown as it is. Other errors are put into
        // the shorter message of the action, which replaces the text SetServiceToStatus made.
        if (!ok && !m_refusal.empty()) {
            text = std::string("Failed to ") + verbs[info.m_action] + " the service: " + m_refusal;
            break;
        }
        if (!ok) {
            FormatErrorMessage(text, messages[info.m_action], error, false);
            if (error == EPERM || error == EACCES)
                text += "\nOnly root and the service's own user may do that: run it with sudo.";
            break;
        }
        if (!info.m_silent) {
            std::printf("%s %s.\n", m_displayName.c_str(),
                        m_bWasInState ? already[info.m_action] : done[info.m_action]);
            if (m_bStartedItself)
                std::printf("It runs in the background (no systemd here); %s.\n", BackgroundLogText().c_str());
            std::fflush(stdout);
        }
        break;
    }
    case CNTServiceCommandLineInfo::InstallService:
        // Has to come before Install, which would otherwise put only the bare program path into
        // the unit.
        BuildInstalledCommandLine(info);
        m_account = info.m_account;
        if (info.m_autoStart)
            m_startType = SERVICE_AUTO_START;
        ok = Install(text, error);
        break;
    case CNTServiceCommandLineInfo::UninstallService:
        ok = Uninstall(text, error, info.m_timeout);
        break;
    case CNTServiceCommandLineInfo::DebugService:
        m_runAccount = info.m_account;
        try {
            // A run that ends by the exception passes its code out as the exit code of the
            // program. In root's part of a split run this is also how the child's exit code gets
            // here.
            RunAsConsole(info);
        } catch (const CNTServiceTerminateException& e) {
            return static_cast<int>(e.m_win32ExitCode);
        }
        return 0;
    case CNTServiceCommandLineInfo::ShowServiceHelp:
        ShowUsage();
        return 0;
    default:
        return 0;
    }
    if (ok)
        return 0;
    const bool installing = info.m_action == CNTServiceCommandLineInfo::InstallService ||
                            info.m_action == CNTServiceCommandLineInfo::UninstallService;
    // Whatever a plain user's try ran into, root's would not have.
    if (installing && ::geteuid() != 0)
        text += "\nOnly root may install or remove the service: run it with sudo.";
    PrintCommandError(info, text);
    // A failure without an error number still has to give an exit code other than 0.
    return error ? error : 1;
}

// ---- status ----

bool CNTService::ReportState(uint32_t state, uint32_t checkPoint, uint32_t waitHint, uint32_t controlsAccepted)
{
    return ReportServiceStatus(state, checkPoint, waitHint, controlsAccepted, 0, 0);
}

bool CNTService::ReportCurrentState()
{
    std::lock_guard<std::recursive_mutex> lock(m_statusLock);
    // Keeps the check point, the wait hint and the accepted controls, so this says the present
    // state again and changes nothing else of them. The lock is taken here and again inside the
    // call, which is why it is recursive.
    return ReportState(m_currentState, kKeepStatusValue, kKeepStatusValue, kKeepStatusValue);
}

bool CNTService::ReportServiceStatus(uint32_t state, uint32_t checkPoint, uint32_t waitHint,
                                     uint32_t controlsAccepted, uint32_t win32ExitCode, uint32_t serviceExitCode)
{
    std::lock_guard<std::recursive_mutex> lock(m_statusLock);
    m_currentState = state;
    // A settled state has no progress to show, so check point and wait hint go back to 0. An exit
    // code means something only for a stopped service; for every other state it is cleared,
    // whatever the caller passed.
    if (state == SERVICE_STOPPED || state == SERVICE_RUNNING || state == SERVICE_PAUSED) {
        m_checkPoint = 0;
        m_waitHint = 0;
        if (state != SERVICE_STOPPED)
            win32ExitCode = serviceExitCode = 0;
    } else {
        if (checkPoint != kKeepStatusValue)
            m_checkPoint = checkPoint;
        if (waitHint != kKeepStatusValue)
            m_waitHint = waitHint;
        win32ExitCode = serviceExitCode = 0;
    }
    if (controlsAccepted != kKeepStatusValue)
        m_controlsAccepted = controlsAccepted;
    // While a change is under way the status shows no accepted controls, but m_controlsAccepted
    // keeps them, so they show again with the next settled state without being passed anew.
    const bool pending = state == SERVICE_START_PENDING || state == SERVICE_STOP_PENDING ||
                         state == SERVICE_CONTINUE_PENDING || state == SERVICE_PAUSE_PENDING;
    m_lastStatus = ServiceStatus{state,          pending ? 0 : m_controlsAccepted, win32ExitCode, serviceExitCode,
                                 m_checkPoint, m_waitHint};
    // Without systemd the status has still been recorded for GetStatus and the control socket;
    // false says only that nobody was notified.
    if (m_notifyFd < 0)
        return false;

    std::string message;
    switch (state) {
    case SERVICE_START_PENDING:
        message = "STATUS=Starting";
        break;
    case SERVICE_STOP_PENDING:
        message = "STOPPING=1\nSTATUS=Stopping";
        break;
    case SERVICE_RUNNING:
        message = "READY=1\nSTATUS=Running";
        break;
    case SERVICE_CONTINUE_PENDING:
        message = "STATUS=Continuing";
        break;
    case SERVICE_PAUSE_PENDING:
        message = "STATUS=Pausing";
        break;
    case SERVICE_PAUSED:
        message = "STATUS=Paused";
        break;
    default:
        message = "STATUS=Stopped";
        if (win32ExitCode)
            message += "\nERRNO=" + std::to_string(win32ExitCode);
        break;
    }
    // Interrogations repeat the state; systemd needs each change once.
    if (message == m_lastNotify)
        return true;
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // Fits because RegisterControlHandler took only an address shorter than sun_path.
    std::memcpy(addr.sun_path, m_notifyAddress.data(), m_notifyAddress.size());
    if (addr.sun_path[0] == '@')
        addr.sun_path[0] = '\0'; // abstract address
    // The length is exact and not the size of the struct: in an abstract address every byte
    // counts, so trailing zeros would name a different socket.
    const socklen_t len = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + m_notifyAddress.size());
    if (::sendto(m_notifyFd, message.data(), message.size(), MSG_NOSIGNAL, reinterpret_cast<sockaddr*>(&addr),
                 len) != static_cast<ssize_t>(message.size()))
        return false;
    // Remembered only after a full send. When sending fails, the next report of the same state
    // tries again.
    m_lastNotify = message;
    return true;
}

bool CNTService::RegisterControlHandler()
{
    std::lock_guard<std::recursive_mutex> lock(m_statusLock);
    const char* notify = std::getenv("NOTIFY_SOCKET");
    // Only a path or an abstract address is understood, and it must leave room for a closing zero.
    // Anything else is ignored, and the service runs without notifying.
    if (notify && (notify[0] == '/' || notify[0] == '@') && std::strlen(notify) < sizeof(sockaddr_un{}.sun_path)) {
        m_notifyAddress = notify;
        if (m_notifyFd < 0) {
            m_notifyFd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
            // A stalled receiver must not hold the status lock for ever.
            timeval tv{1, 0};
            if (m_notifyFd >= 0)
                ::setsockopt(m_notifyFd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
        }
    }
    // Programs the service starts are not ours to report for.
    ::unsetenv("NOTIFY_SOCKET");
    int channelError = 0;
    // The result is kept in m_channelError for ServiceMain to judge, while the return value tells
    // only whether systemd can be notified. NOTIFY_SOCKET was copied before it was taken out of
    // the environment, so the address is still known.
    StartControlChannel(false, channelError);
    m_channelError = channelError;
    return m_notifyFd >= 0;
}

bool CNTService::StartControlChannel(bool consoleRun, int& errorCode)
{
    // An older channel would hold the lock, and the new one would take it for another instance.
    StopControlChannel();
    auto channel = std::make_unique<ServiceControlChannel>();
    channel->owner = this;
    channel->consoleRun = consoleRun;
    errorCode = channel->Start();
    // False has two meanings here. For EADDRINUSE the channel is dropped. For any other error it
    // is kept, because its thread still takes the signals although the socket is missing; the
    // caller has to look at errorCode to tell them apart.
    if (errorCode == EADDRINUSE)
        return false;
    m_channel = std::move(channel);
    return errorCode == 0;
}

void CNTService::StopControlChannel()
{
    if (m_channel) {
        m_channel->Stop();
        m_channel.reset();
    }
}

int CNTService::HandleSocketControl(uint32_t control, ServiceStatus& status)
{
    // Copied under the lock, which is then released, so a handler that takes a long time does not
    // block RunService when it reports its state.
    uint32_t state, accepted;
    {
        std::lock_guard<std::recursive_mutex> lock(m_statusLock);
        state = m_currentState;
        accepted = m_lastStatus.controlsAccepted;
    }
    const bool settled = state == SERVICE_RUNNING || state == SERVICE_PAUSED;
    // Answered in every state, since asking changes nothing. The handler is called only in a
    // settled state; during a change the stored status is answer enough.
    if (control == SERVICE_CONTROL_INTERROGATE) {
        if (settled)
            DispatchControlCode(control, 0, nullptr);
        status = GetStatus();
        return 0;
    }
    // Stays 0 for the user controls, which have no accept flag to test. They go through as soon as
    // the service is settled.
    uint32_t needed = 0;
    if (control == SERVICE_CONTROL_STOP)
        needed = SERVICE_ACCEPT_STOP;
    else if (control == SERVICE_CONTROL_PAUSE || control == SERVICE_CONTROL_CONTINUE)
        needed = SERVICE_ACCEPT_PAUSE_CONTINUE;
    else if (control == SERVICE_CONTROL_SHUTDOWN)
        needed = SERVICE_ACCEPT_SHUTDOWN;
    else if (control == SERVICE_CONTROL_PARAMCHANGE)
        needed = SERVICE_ACCEPT_PARAMCHANGE;
    else if (control >= SERVICE_CONTROL_NETBINDADD && control <= SERVICE_CONTROL_NETBINDDISABLE)
        needed = SERVICE_ACCEPT_NETBINDCHANGE;
    else if (control < SERVICE_USER_CONTROL_FIRST || control > SERVICE_USER_CONTROL_LAST)
        return EINVAL; // device, hardware and power events come from the system only
    // Comes after the code was recognised, so an unknown control is EINVAL even while the service
    // starts. A pause sent during the start gets EBUSY and may be tried again; one sent to a
    // running service that does not accept pauses gets EINVAL.
    if (!settled)
        return EBUSY;
    if (needed && !(accepted & needed))
        return EINVAL;
    DispatchControlCode(control, 0, nullptr);
    // Read after the handler has run, so the sender sees the state the control led to, which may
    // be a pending one.
    status = GetStatus();
    return 0;
}

void CNTService::HandleSignal(int signalNumber, bool consoleRun)
{
    if (consoleRun) {
        // Signals other than SIGINT and SIGQUIT, that is SIGTERM and SIGHUP, count as a closed
        // console. OnConsoleControl treats all three events as a stop, so in a console SIGHUP does
        // not mean changed parameters.
        const uint32_t event = signalNumber == SIGINT    ? CTRL_C_EVENT
                               : signalNumber == SIGQUIT ? CTRL_BREAK_EVENT
                                                         : CTRL_CLOSE_EVENT;
        OnConsoleControl(event);
    } else if (signalNumber == SIGHUP) {
        // The accepted controls are 0 in a pending state, so a SIGHUP during the start or the stop
        // is dropped, as it is for a service that does not take parameter changes.
        if (GetStatus().controlsAccepted & SERVICE_ACCEPT_PARAMCHANGE)
            DispatchControlCode(SERVICE_CONTROL_PARAMCHANGE, 0, nullptr);
    } else {
        // systemctl stop, and the system going down.
        DispatchControlCode(SERVICE_CONTROL_STOP, 0, nullptr);
    }
}

uint32_t CNTService::DispatchControlCode(uint32_t control, uint32_t eventType, void* eventData)
{
    // Only the device, hardware and power handlers have a result; the others leave it at 0.
    // Everything runs on the caller's thread, which for sockets and signals is the channel thread.
    uint32_t result = 0;
    switch (control) {
    case SERVICE_CONTROL_STOP:
        OnControlStop();
        break;
    case SERVICE_CONTROL_PAUSE:
        OnControlPause();
        break;
    case SERVICE_CONTROL_CONTINUE:
        OnControlContinue();
        break;
    case SERVICE_CONTROL_INTERROGATE:
        OnControlInterrogate();
        break;
    case SERVICE_CONTROL_SHUTDOWN:
        OnControlShutdown();
        break;
    case SERVICE_CONTROL_PARAMCHANGE:
        OnControlParamChange();
        break;
    case SERVICE_CONTROL_NETBINDADD:
        OnControlNetBindAdd();
        break;
    case SERVICE_CONTROL_NETBINDREMOVE:
        OnControlNetBindRemove();
        break;
    case SERVICE_CONTROL_NETBINDENABLE:
        OnControlNetBindEnable();
        break;
    case SERVICE_CONTROL_NETBINDDISABLE:
        OnControlNetBindDisable();
        break;
    case SERVICE_CONTROL_DEVICEEVENT:
        result = OnControlDeviceEvent(eventType, eventData);
        break;
    case SERVICE_CONTROL_HARDWAREPROFILECHANGE:
        result = OnControlHardwareProfileChange(eventType, eventData);
        break;
    case SERVICE_CONTROL_POWEREVENT:
        result = OnControlPowerEvent(eventType, eventData);
        break;
    default:
        // Every code without a case ends up here, so an override has to ignore the codes it does
        // not know.
        OnUserControl(control);
        break;
    }
    // After each handler the current state goes out once more, so a handler that only set a new
    // state needs no report of its own. An unchanged state is not sent to systemd twice.
    ReportCurrentState();
    return result;
}

// ---- default handlers ----

void CNTService::WriteInformationEvent(uint32_t eventId)
{
    if (m_eventLogging)
        m_eventLogSource.ReportText(EVENTLOG_INFORMATION_TYPE, MapEventId(eventId), m_displayName);
}

void CNTService::WriteErrorEvent(uint32_t eventId, const std::vector<std::string>& inserts)
{
    if (m_eventLogging)
        m_eventLogSource.Report(EVENTLOG_ERROR_TYPE, 0, MapEventId(eventId), inserts);
}

void CNTService::RunService(const std::vector<std::string>& /*args*/) {}

void CNTService::OnControlStop()
{
    // The default writes the event and no more: it does not make RunService return. A service that
    // has to end on a stop overrides this and signals its own loop.
    WriteInformationEvent(MSG_SERVICE_STOPPED);
}

void CNTService::OnControlPause()
{
    WriteInformationEvent(MSG_SERVICE_PAUSED);
}

void CNTService::OnControlContinue()
{
    WriteInformationEvent(MSG_SERVICE_CONTINUED);
}

void CNTService::OnControlInterrogate()
{
    ReportCurrentState();
}

void CNTService::OnControlShutdown()
{
    WriteInformationEvent(MSG_SERVICE_SHUTDOWN);
}

void CNTService::OnControlParamChange() {}

uint32_t CNTService::OnControlHardwareProfileChange(uint32_t, void*)
{
    return 0;
}

uint32_t CNTService::OnControlPowerEvent(uint32_t, void*)
{
    return 0;
}

void CNTService::OnControlNetBindAdd() {}
void CNTService::OnControlNetBindRemove() {}
void CNTService::OnControlNetBindEnable() {}
void CNTService::OnControlNetBindDisable() {}

uint32_t CNTService::OnControlDeviceEvent(uint32_t, void*)
{
    return 0;
}

void CNTService::OnUserControl(uint32_t) {}

void CNTService::ShowUsage() {}

// Lets a derived class exchange messages. FormatErrorMessage sends each id through here before it
// looks it up in kMessages, so the result must be an index into that table.
uint32_t CNTService::MapMessageId(uint32_t messageId)
{
    return messageId;
}

// The same for events: each id passes through here just before it reaches the event source.
uint32_t CNTService::MapEventId(uint32_t eventId)
{
    return eventId;
}

bool CNTService::AcceptsControlFromAnyUser(uint32_t control) const
{
    // Asking for the state changes nothing, so anybody may do it. An override that allows more
    // opens those controls to every local user.
    return control == SERVICE_CONTROL_INTERROGATE;
}

int CNTService::AnswerQuery(uint32_t /*query*/, uint32_t /*askerUid*/, bool /*privileged*/, std::string& answer)
{
    answer.clear();
    return EINVAL;
}

int CNTService::AnswerQuestion(uint32_t query, uint32_t askerUid, bool privileged, const std::string& question,
                               std::string& answer)
{
    // A service that only overrides AnswerQuery knows nothing of questions, so a query that
    // carries one is refused and not answered as if it were bare. To take questions, override this
    // method. Both are called on the query thread.
    if (!question.empty()) {
        answer.clear();
        return EINVAL;
    }
    return AnswerQuery(query, askerUid, privileged, answer);
}

bool CNTService::OnConsoleControl(uint32_t consoleEvent)
{
    if (consoleEvent == CTRL_C_EVENT || consoleEvent == CTRL_BREAK_EVENT || consoleEvent == CTRL_CLOSE_EVENT) {
        // Calls the stop handler directly and not through DispatchControlCode, so no state report
        // follows; a console run has nobody waiting for one.
        OnControlStop();
        return true;
    }
    return false;
}

// ---- runs ----

bool CNTService::StartDispatcher()
{
    // systemd sets this variable for the Type=notify unit that BuildUnitText writes, so its
    // absence means the program was started in another way.
    const char* notify = std::getenv("NOTIFY_SOCKET");
    if (!notify || !*notify) {
        // Not started by systemd.
        errno = ENOTCONN;
        return false;
    }
    // Returns when the whole run is over. True therefore says that the service ran, not that it
    // ended well; the exit code is in the last status.
    ServiceMain({m_serviceName});
    return true;
}

void CNTService::ServiceMain(const std::vector<std::string>& args)
{
    // Comes first because it opens the way to systemd, through which even a failure to start is
    // reported.
    RegisterControlHandler();
    uint32_t win32ExitCode = 0, serviceExitCode = 0;
    if (m_channelError == EADDRINUSE) {
        // Another instance works on the same folders already.
        WriteErrorEvent(MSG_START_SERVICE_FAILED, {GetSystemErrorText(EADDRINUSE)});
        win32ExitCode = EADDRINUSE;
    } else {
        // Any other channel error is only worth a warning: signals are still taken, so systemd can
        // stop the service, but clients cannot reach it.
        if (m_channelError != 0 && m_eventLogging)
            m_eventLogSource.ReportTwoTexts(EVENTLOG_WARNING_TYPE, MapEventId(MSG_CONTROL_SOCKET_FAILED),
                                            ServiceControlSocketPath(m_serviceName).string(),
                                            GetSystemErrorText(m_channelError));
        try {
            RunService(args);
        } catch (const CNTServiceTerminateException& e) {
            win32ExitCode = e.m_win32ExitCode;
            serviceExitCode = e.m_serviceExitCode;
        } catch (const std::exception& e) {
            // An unexpected exception is turned into exit code 1, so the stopped state below is
            // still reported and the channel closed in order.
            WriteErrorEvent(MSG_SERVICE_STOPPED, {m_displayName + ": " + e.what()});
            win32ExitCode = 1;
        }
    }
    // Reported before the channel closes, so a client that connects in between is told the service
    // is stopped, and a control sent then is refused as not settled.
    ReportServiceStatus(SERVICE_STOPPED, 0, 0, 0, win32ExitCode, serviceExitCode);
    StopControlChannel();
}

void CNTService::RunAsConsole(CNTServiceCommandLineInfo& /*info*/)
{
    std::vector<std::string> args;
    for (const std::string& arg : m_processArguments)
        if (!IsConsoleSwitch(arg))
            args.push_back(arg);

    // Has to come before the control channel: it may fork, and it closes every descriptor above 2,
    // which would take the channel's threads and sockets away. The files made afterwards also
    // belong to the service's user from the start.
    if (int error = DropToServiceAccount()) {
        if (error == kErrorNoServiceAccount)
            std::fprintf(stderr, "%s\n", NoServiceAccountText(ServiceAccountForRoot()).c_str());
        else
            std::fprintf(stderr, "%s cannot run as its user: %s\n", m_displayName.c_str(),
                         GetSystemErrorText(error).c_str());
        throw CNTServiceTerminateException(static_cast<uint32_t>(error), 0);
    }
    if (m_relayParent > 0) {
        // Root's part relays this run's output to its terminal: the run
        // stops with it (the setting does not survive the change of user,
        // so it is made here).
        ::prctl(PR_SET_PDEATHSIG, SIGTERM);
        // The parent may have ended before the request above took effect, and then no signal would
        // ever come. In that case this process has another parent by now, and the run ends here
        // with ECHILD.
        if (::getppid() != m_relayParent)
            throw CNTServiceTerminateException(ECHILD, 0);
    }

    int channelError = 0;
    if (!StartControlChannel(true, channelError)) {
        // Only another instance ends the run; for everything else a message is printed and the run
        // goes on.
        if (channelError == EADDRINUSE) {
            std::fprintf(stderr, "%s is running already.\n", m_displayName.c_str());
            throw CNTServiceTerminateException(EADDRINUSE, 0);
        }
        // Ctrl+C still works; only other programs cannot reach this run.
        passwd pw{};
        passwd* user = nullptr;
        std::vector<char> buf(16384);
        const std::string account =
            ::getpwuid_r(::geteuid(), &pw, buf.data(), buf.size(), &user) == 0 && user
                ? std::string(user->pw_name)
                : "with the id " + std::to_string(::geteuid());
        std::fprintf(stderr, "Control socket %s not available to the user %s: %s\n",
                     ServiceControlSocketPath(m_serviceName).c_str(), account.c_str(),
                     GetSystemErrorText(channelError).c_str());
    }
    // In a console run the events are also written to stderr, so they appear in the terminal or,
    // for a run in the background, in its log file.
    m_eventLogSource.SetEchoToStderr(true);
    m_bConsoleRun = true;
    try {
        RunService(args);
    } catch (...) {
        // The same clean-up as after a normal end, done here because the exception goes on to
        // ExecuteServiceCommand or RunServiceProgram.
        m_bConsoleRun = false;
        StopControlChannel();
        m_eventLogSource.SetEchoToStderr(false);
        throw;
    }
    m_bConsoleRun = false;
    StopControlChannel();
    m_eventLogSource.SetEchoToStderr(false);
}

std::string CNTService::DefaultServiceAccount() const
{
    return {};
}

std::string CNTService::ServiceAccountForRoot() const
{
    // The user named with -U: comes first, then the User= of an installed unit, then the default.
    // An installed unit without User= gives an empty name and not the default, so a run by hand
    // stays root exactly as the unit would.
    if (!m_runAccount.empty())
        return m_runAccount;
    std::string unitText;
    if (ReadFileBytes(GetUnitFilePath(), unitText))
        return UnitUser(unitText);
    return DefaultServiceAccount();
}

std::string CNTService::MissingServiceAccount() const
{
    // An empty result means nothing is missing, which includes a service that is meant to run as
    // root. A name that breaks the rules counts as missing and is given back for the message.
    const std::string account = ServiceAccountForRoot();
    if (account.empty() || account == "root")
        return {};
    return IsValidUserName(account) && UserExists(account) ? std::string() : account;
}

std::string CNTService::ProgramName() const
{
    return m_processArguments.empty() ? m_serviceName : fs::path(m_processArguments[0]).filename().string();
}

std::string CNTService::NoServiceAccountText(const std::string& account) const
{
    const std::string program = ProgramName();
    std::string text = m_displayName + " does not run as root, and its user " + account + " does not exist. ";
    // Only the default user is made by an installation, so that advice is given for it alone; for
    // any other name the administrator has to act.
    if (account == DefaultServiceAccount())
        text += "Installing the package makes that user, as does \"" + program + " -install\" run as root.";
    else
        text += "Make that user, or name an existing one with \"-U:<user>\".";
    return text;
}

int CNTService::DropToServiceAccount()
{
    // 0 means go on as you are. A run not started by root keeps its user, and no account is looked
    // up for it.
    if (::geteuid() != 0)
        return 0;
    const std::string account = ServiceAccountForRoot();
    if (account.empty() || account == "root")
        return 0;
    passwd pw{};
    passwd* found = nullptr;
    std::vector<char> buf(16384);
    if (!IsValidUserName(account) || ::getpwnam_r(account.c_str(), &pw, buf.data(), buf.size(), &found) != 0 ||
        !found) {
        // The service takes files from every local user: without its own
        // user it does not run at all rather than as root ("-U:root" is
        // the way to ask for that).
        return kErrorNoServiceAccount;
    }
    // Another name for root's own id: there is nothing to drop.
    if (found->pw_uid == 0)
        return 0;
    // Done while still root, because the service's user may not make a folder in the place where
    // runtime folders live.
    if (int error = PrepareRuntimeFolder(ServiceRuntimeFolder(m_serviceName), found->pw_uid, found->pw_gid))
        return error;
    // In a run that had a terminal this forks: only the child comes back from it and changes its
    // user below, while root's part stays inside until the child ends and then leaves by an
    // exception.
    LeaveRootsSession();
    // The order matters: groups and group id can be changed only with root's rights, which setuid
    // gives up, so setuid is last. Afterwards a return to user 0 is tried; if that succeeds the
    // rights were not really dropped, and the run is refused with EPERM.
    if (::initgroups(found->pw_name, found->pw_gid) != 0 || ::setgid(found->pw_gid) != 0 ||
        ::setuid(found->pw_uid) != 0)
        return errno ? errno : EPERM;
    // No way back.
    if (::setuid(0) == 0)
        return EPERM;
    return 0;
}

void CNTService::LeaveRootsSession()
{
    // Whatever root held open stays root's.
    ::closelog();
    ::close_range(3, ~0U, 0);
    // Remembers which of the three standard descriptors are terminals. Only those are replaced in
    // the child; one redirected to a file or a pipe stays as the caller set it.
    bool terminal[3] = {false, false, false};
    bool anyTerminal = false;
    for (int fd = 0; fd <= 2; ++fd)
        anyTerminal |= terminal[fd] = ::isatty(fd) == 1;
    // A process can have a controlling terminal even with all three descriptors redirected, and
    // this open succeeds only then. It counts as a terminal too. Without any, a new session is
    // enough, unless setsid fails because this process leads its group; then the fork below is
    // taken as well.
    const int controlling = ::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (controlling >= 0) {
        ::close(controlling);
        anyTerminal = true;
    }
    // Without a terminal it only needs a session of its own.
    if (!anyTerminal && (::getsid(0) == ::getpid() || ::setsid() >= 0))
        return;

    // The run goes on in a child in a session of its own, with no descriptor
    // of root's terminal; root's part stays in the terminal, passes on what
    // the run writes and the signals it gets (Ctrl+C), and ends with it.
    int out[2] = {-1, -1}, err[2] = {-1, -1};
    if (::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0)
        throw CNTServiceTerminateException(static_cast<uint32_t>(errno), 0);
    sigset_t relayed, old;
    sigemptyset(&relayed);
    for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT})
        sigaddset(&relayed, sig);
    // Blocked before the fork so that no signal is lost between here and the signalfd below. The
    // child gets the old mask back before it goes on.
    pthread_sigmask(SIG_BLOCK, &relayed, &old);
    // Taken before the fork, so the child can later compare it with getppid and see whether root's
    // part is still there.
    const pid_t parent = ::getpid();
    const pid_t child = ::fork();
    if (child < 0)
        throw CNTServiceTerminateException(static_cast<uint32_t>(errno), 0);
    if (child == 0) {
        ::setsid();
        const int null = ::open("/dev/null", O_RDWR | O_CLOEXEC);
        // dup2 gives copies without the close-on-exec flag, so they stay the child's normal 0, 1
        // and 2. Input comes from /dev/null, so the run can no longer read from root's terminal.
        // On failure the child ends with _exit, which does not run the exit handlers it shares
        // with the parent.
        if (null < 0 || (terminal[0] && ::dup2(null, 0) < 0) || (terminal[1] && ::dup2(out[1], 1) < 0) ||
            (terminal[2] && ::dup2(err[1], 2) < 0))
            ::_exit(EX_OSERR);
        ::close_range(3, ~0U, 0);
        pthread_sigmask(SIG_SETMASK, &old, nullptr);
        // Set in the child only. It tells RunAsConsole that this process depends on a relay and
        // must end with it.
        m_relayParent = parent;
        return;
    }
    ::close(out[1]);
    ::close(err[1]);
    const int signals = ::signalfd(-1, &relayed, SFD_CLOEXEC | SFD_NONBLOCK);
    pollfd fds[3] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}, {signals, POLLIN, 0}};
    // Counts the pipes still open, and the relay runs until both are at their end. If stdout was
    // redirected, the child closed its end of that pipe straight away, so it reads as ended at
    // once and only the other one is waited for.
    int open = 2;
    while (open > 0) {
        if (::poll(fds, 3, -1) < 0) {
            if (errno == EINTR)
                continue;
            break;
        }
        for (int i = 0; i < 2; ++i) {
            // A pipe that ended has the descriptor -1, which poll passes over and this test skips.
            if (fds[i].fd < 0 || !fds[i].revents)
                continue;
            char buf[4096];
            const ssize_t n = ::read(fds[i].fd, buf, sizeof buf);
            if (n > 0) {
                // The result is dropped on purpose: when the terminal is gone, the pipe must still
                // be emptied, or the child would block as soon as it is full.
                if (::write(i == 0 ? 1 : 2, buf, static_cast<size_t>(n)) < 0) {
                }
            } else if (n == 0 || errno != EINTR) {
                ::close(fds[i].fd);
                fds[i].fd = -1;
                --open;
            }
        }
        // The signal goes on under its own number, so Ctrl+C reaches the run as SIGINT. Root's
        // part does not end by it; it waits for the child to finish.
        if (fds[2].revents & POLLIN) {
            signalfd_siginfo info{};
            while (::read(signals, &info, sizeof info) == static_cast<ssize_t>(sizeof info))
                ::kill(child, static_cast<int>(info.ssi_signo));
        }
    }
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    // This is the way out for root's part, so it never goes on to run the service. The code
    // follows the shell's custom: a child that exits with 78 gives 78, one killed by signal 9
    // gives 128 + 9 = 137.
    throw CNTServiceTerminateException(
        static_cast<uint32_t>(WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status)), 0);
}

int CNTService::StartInBackground()
{
    // Only root makes the runtime folder and becomes the service's user; a
    // run of anybody else would go on unreachable.
    if (::geteuid() != 0)
        return EPERM;
    const std::string program = ProgramPath();
    if (program.empty())
        return ENOENT;
    // The new process begins as root in a console run, and its RunAsConsole makes the runtime
    // folder and drops to the service's user.
    std::vector<std::string> args = {program, "-debug"};
    // The run finds the same user itself; a user named here goes along.
    if (!m_runAccount.empty())
        args.push_back("-U:" + m_runAccount);
    if (m_allowNameChange)
        args.push_back("/SN:" + m_serviceName);
    // These pointers lead into the strings of args, so args must not be changed from here until
    // the spawn has returned.
    std::vector<char*> argv;
    for (std::string& arg : args)
        argv.push_back(arg.data());
    argv.push_back(nullptr);

    // Its own session, nothing of this terminal: it outlives the command.
    // Without systemd's journal, and maybe without syslog, what the run
    // prints (its events, a line per order) goes to a log file that root
    // opens for it.
    const std::string log = BackgroundLogPath();
    const int logFd = ::open(log.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0640);
    // A log that cannot be opened does not stop the start: the output goes to /dev/null and the
    // error is kept for BackgroundLogText to tell.
    m_backgroundLogError = logFd < 0 ? errno : 0;
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attr;
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attr);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    // Both outputs share one open file in append mode, so lines from stdout and stderr do not
    // overwrite each other. The copies stay open across the exec although logFd itself does not.
    for (int fd = 1; fd <= 2; ++fd) {
        if (logFd >= 0)
            posix_spawn_file_actions_adddup2(&actions, logFd, fd);
        else
            posix_spawn_file_actions_addopen(&actions, fd, "/dev/null", O_WRONLY, 0);
    }
    // Nothing else root holds open goes along.
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    posix_spawn_file_actions_addchdir_np(&actions, "/");
    // The mask and ignored signals would pass through the exec. An empty mask and default actions
    // make sure the run can be stopped by signals, whatever this command had set.
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setsigdefault(&attr, &all);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSID);
    pid_t pid = 0;
    const int rc = posix_spawn(&pid, program.c_str(), &actions, &attr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    if (logFd >= 0)
        ::close(logFd);
    // 0 says only that the program was started, not that the service runs; SetServiceToStatus
    // waits for its state afterwards.
    return rc;
}

std::string CNTService::BackgroundLogText()
{
    // Where its events go besides: the run started in the background takes
    // this process's environment, so FW_EVENT_LOG_FILE, else syslog's place.
    std::string besides;
    // Only an absolute path counts, since the run works in "/" and a relative one would mean
    // another place there.
    if (const char* file = std::getenv("FW_EVENT_LOG_FILE"); file && file[0] == '/')
        besides = file;
    else if (const std::string place = SyslogPlace(); place == "journal")
        besides = "the system journal";
    else if (!place.empty())
        besides = place == "syslog" ? "syslog" : "syslog's file " + place;
    // Tells one of three things: the log file, with the second place if there is one; the second
    // place alone, when the log cannot be opened; or that events are kept nowhere, with the
    // reason.
    const std::string log = BackgroundLogPath();
    if (m_backgroundLogError == 0)
        return "its events go to " + log + (besides.empty() ? "" : " and to " + besides);
    const std::string unusable = log + " cannot be opened (" + GetSystemErrorText(m_backgroundLogError) + ")";
    if (besides.empty())
        return "its events are kept nowhere: " + unusable + " and no syslog daemon runs";
    return "its events go to " + besides + " only: " + unusable;
}

std::string CNTService::BackgroundLogPath() const
{
    if (const char* file = std::getenv("FW_SERVICE_LOG_FILE"); file && file[0] == '/')
        return file;
    std::string name = m_serviceName;
    // The name is lowered, so the service LabUpload logs to /var/log/labupload.log. The cast to
    // unsigned char is needed because tolower is not defined for negative values.
    for (char& c : name)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return "/var/log/" + name + ".log";
}

// ---- static callbacks ----

void CNTService::ServiceMainProc(const std::vector<std::string>& args)
{
    // Without an instance the call is dropped without a word; ControlHandlerExProc returns 0 then.
    if (s_pInstance)
        s_pInstance->ServiceMain(args);
}

uint32_t CNTService::ControlHandlerExProc(uint32_t control, uint32_t eventType, void* eventData, void*)
{
    return s_pInstance ? s_pInstance->DispatchControlCode(control, eventType, eventData) : 0;
}

void CNTService::ControlHandlerProc(uint32_t control)
{
    if (s_pInstance)
        s_pInstance->DispatchControlCode(control, 0, nullptr);
}

bool CNTService::ConsoleCtrlHandlerProc(uint32_t consoleEvent)
{
    return s_pInstance && s_pInstance->OnConsoleControl(consoleEvent);
}

// ---- install, uninstall, change of state ----

std::vector<std::string> CNTService::BuildDependencyList()
{
    std::vector<std::string> units;
    for (const std::string& name : m_dependencies)
        if (IsValidServiceName(name))
            units.push_back(name.find('.') == std::string::npos ? name + ".service" : name);
    return units;
}

std::string CNTService::BuildUnitText() const
{
    // Each name brings a blank in front of it, so the text can be added straight to After=, while
    // Requires= takes it without the first character. Both lines are needed: Requires= alone
    // starts the units but does not wait for them.
    std::string deps;
    for (const std::string& unit : const_cast<CNTService*>(this)->BuildDependencyList())
        deps += " " + unit;
    std::string text;
    if (!m_description.empty())
        text += "# " + UnitValue(m_description) + "\n";
    text += "[Unit]\n";
    text += "Description=" + UnitValue(m_displayName) + "\n";
    text += "After=network-online.target" + deps + "\n";
    text += "Wants=network-online.target\n";
    if (!deps.empty())
        text += "Requires=" + deps.substr(1) + "\n";
    text += "\n[Service]\n";
    // systemd holds the start as unfinished until it gets READY=1, which goes out when RunService
    // reports SERVICE_RUNNING. A service that never reports it fails its start by timeout.
    text += "Type=notify\n";
    text += "ExecStart=" + m_installedCommandLine + "\n";
    // Without an account the line is missing and systemd runs the service as root. The name was
    // tested by Install before this text is made.
    if (!m_account.empty()) {
        text += "User=" + m_account + "\n";
        const std::string group = PrimaryGroupName(m_account);
        if (!group.empty())
            text += "Group=" + group + "\n";
    }
    // systemd makes this folder for the service's user at each start and removes it at the stop,
    // so OpenSocket finds a place it may write to without root's rights.
    text += "RuntimeDirectory=" + m_serviceName + "\n";
    text += "RuntimeDirectoryMode=0755\n";
    // A stop waits for the running step, which may be a long upload.
    text += "TimeoutStopSec=300\n";
    text += "\n[Install]\n";
    text += "WantedBy=multi-user.target\n";
    return text;
}

bool CNTService::Install(std::string& errorText, int& errorCode)
{
    errorText.clear();
    errorCode = 0;
    auto fail = [&](uint32_t messageId, int error) {
        errorCode = error;
        FormatErrorMessage(errorText, messageId, error, false);
        return false;
    };

    CServiceControlManager scm;
    if (int error = scm.Open())
        return fail(1, error);
    if (int error = scm.Lock())
        return fail(2, error);
    // Happens when Install is called without the command line step: the unit then starts the bare
    // program with its built-in names.
    if (m_installedCommandLine.empty()) {
        m_installedArguments = {ProgramPath()};
        m_installedCommandLine = SystemdQuote(m_installedArguments[0]);
    }

    int createError = 0;
    // A missing user is found here, before anything is written, and is reported like a failure to
    // create the service. No account at all is allowed.
    if (!m_account.empty() && (!IsValidUserName(m_account) || !UserExists(m_account)))
        createError = EINVAL;
    CServiceHandle handle;
    if (!createError)
        createError = scm.CreateServiceHandle(m_serviceName, BuildUnitText(), m_startType == SERVICE_AUTO_START,
                                              handle);
    // Nothing of the account stays in memory after this.
    volatile char* p = m_password.data();
    // Runs before the result is looked at, so the password is gone after a failed installation as
    // well.
    for (size_t i = 0; i < m_password.size(); ++i)
        p[i] = 0;
    m_password.clear();
    m_account.clear();
    if (createError)
        return fail(3, createError);

    // Only now is the unit file in its place; systemd has to read it before it can start the
    // service under this name.
    ReloadSystemd();
    WriteInformationEvent(MSG_SERVICE_INSTALLED);
    return true;
}

bool CNTService::Uninstall(std::string& errorText, int& errorCode, int32_t timeoutMs)
{
    errorText.clear();
    errorCode = 0;
    // An event id of 0 means that only the caller gets the text. The event has its own text
    // because its mode may differ from the one used for the screen.
    auto fail = [&](uint32_t messageId, int error, uint32_t eventId) {
        errorCode = error;
        FormatErrorMessage(errorText, messageId, error, false);
        if (eventId) {
            std::string eventText;
            WriteErrorEvent(eventId, {FormatErrorMessage(eventText, messageId, error, true)});
        }
        return false;
    };

    CServiceControlManager scm;
    if (int error = scm.Open())
        return fail(5, error, MSG_OPEN_SCM_FAILED);
    CServiceHandle handle;
    if (int error = scm.OpenServiceHandle(m_serviceName, handle))
        return fail(6, error, MSG_OPEN_SERVICE_FAILED);

    // Who may not delete the unit stops nothing either.
    const fs::path unitFolder = fs::path(GetUnitFilePath()).parent_path();
    if (::access(unitFolder.c_str(), W_OK) != 0)
        return fail(8, errno, 0);
    ServiceStatus status;
    // A status that cannot be read does not prevent the removal; the stop is then skipped.
    // Otherwise the service must have ended before its unit goes, since it would be left running
    // without one.
    if (handle.QueryStatus(status) == 0 && status.currentState != SERVICE_STOPPED) {
        // A stop refused is told as such, not as a wait that timed out.
        if (int error = handle.Stop())
            return fail(16, error, 0);
        if (int error = handle.WaitForStop(timeoutMs))
            return fail(7, error, 0);
    }
    if (int error = handle.Delete())
        return fail(8, error, MSG_DELETE_SERVICE_FAILED);
    ReloadSystemd();
    errorText.clear();
    errorCode = 0;
    return true;
}

bool CNTService::SetServiceToStatus(int32_t target, int& errorCode, int32_t timeoutMs, int32_t pollIntervalMs,
                                    std::string& errorText)
{
    errorText.clear();
    errorCode = 0;
    // Indexed by the target, so kTargetStart to kTargetStop must be 0 to 3 in the order start,
    // pause, continue, stop. Continue wants the running state just as start does. The range test
    // below has to come before the first use as an index.
    static const uint32_t wanted[] = {SERVICE_RUNNING, SERVICE_PAUSED, SERVICE_RUNNING, SERVICE_STOPPED};
    if (target < kTargetStart || target > kTargetStop) {
        errorCode = EINVAL;
        return false;
    }
    auto fail = [&](uint32_t messageId, int error, uint32_t eventId) {
        errorCode = error;
        FormatErrorMessage(errorText, messageId, error, false);
        std::string eventText;
        FormatErrorMessage(eventText, messageId, error, true);
        // These two events take a number, the error or the wanted state, and therefore do not go
        // through WriteErrorEvent, which passes texts only.
        if (eventId == MSG_STOP_SERVICE_FAILED) {
            if (m_eventLogging)
                m_eventLogSource.ReportNumber(EVENTLOG_ERROR_TYPE, MapEventId(eventId), static_cast<uint32_t>(error));
        } else if (eventId == MSG_WAIT_FOR_STATUS_FAILED) {
            if (m_eventLogging)
                m_eventLogSource.ReportTextAndNumber(EVENTLOG_ERROR_TYPE, MapEventId(eventId), eventText,
                                                     wanted[target]);
        } else {
            WriteErrorEvent(eventId, {eventText});
        }
        return false;
    };

    // Refused before anything is done: said in plain words, not as what a
    // missing file or socket would say.
    m_refusal.clear();
    auto refuse = [&](int error, uint32_t eventId, std::string why) {
        errorCode = error;
        errorText = why;
        WriteErrorEvent(eventId, {why});
        // Kept besides errorText so that ExecuteServiceCommand can tell a refusal from a failure
        // and show these words unchanged. It is emptied above at each call, so an old refusal is
        // never shown again.
        m_refusal = std::move(why);
        return false;
    };

    // Only a start needs the unit; the rest goes to the running service.
    CServiceControlManager scm;
    CServiceHandle handle;
    // Concerns the start alone. Pause, continue and stop go over the control socket of the running
    // instance and work the same with or without systemd.
    const bool startItself = target == kTargetStart && !IsSystemdRunning();
    if (startItself) {
        // No systemd to ask: the program runs the service itself, as the
        // unit would (its user), in the background.
        if (!IsValidServiceName(m_serviceName))
            return fail(18, EINVAL, MSG_OPEN_SERVICE_FAILED);
        // Attached by name only, as there need be no unit on such a machine.
        handle.Attach(m_serviceName, {});
    } else if (target == kTargetStart) {
        if (int error = scm.Open())
            return fail(17, error, MSG_OPEN_SCM_FAILED);
        if (int error = scm.OpenServiceHandle(m_serviceName, handle)) {
            if (error == ENOENT)
                return refuse(error, MSG_OPEN_SERVICE_FAILED,
                              m_displayName + " is not installed; \"" + ProgramName() + " -install\" run as root "
                                              "installs it.");
            return fail(18, error, MSG_OPEN_SERVICE_FAILED);
        }
    } else {
        if (!IsValidServiceName(m_serviceName))
            return fail(18, EINVAL, MSG_OPEN_SERVICE_FAILED);
        handle.Attach(m_serviceName, {});
    }

    ServiceStatus status;
    if (int error = handle.QueryStatus(status))
        return fail(24, error, MSG_QUERY_STATUS_FAILED);
    // Remembered before anything is done, so the command can say "is running already" and not
    // claim to have started it.
    m_bWasInState = status.currentState == wanted[target];
    if (status.currentState == SERVICE_STOPPED && (target == kTargetPause || target == kTargetContinue))
        return refuse(kErrorServiceNotRunning,
                      target == kTargetPause ? MSG_PAUSE_SERVICE_FAILED : MSG_CONTINUE_SERVICE_FAILED,
                      m_displayName + " is not running.");
    if (target == kTargetStart && !m_bWasInState) {
        // Asked before the start, because the new process would fail only in the background, where
        // this command could show nothing but a wait that timed out.
        if (const std::string account = MissingServiceAccount(); !account.empty())
            return refuse(kErrorNoServiceAccount, MSG_START_SERVICE_FAILED, NoServiceAccountText(account));
    }
    if (status.currentState != wanted[target]) {
        switch (target) {
        case kTargetStart:
            if (int error = startItself ? StartInBackground() : handle.Start())
                return fail(19, error, MSG_START_SERVICE_FAILED);
            m_bStartedItself = startItself;
            break;
        case kTargetPause:
            if (int error = handle.Pause())
                return fail(21, error, MSG_PAUSE_SERVICE_FAILED);
            break;
        case kTargetContinue:
            if (int error = handle.Continue())
                return fail(20, error, MSG_CONTINUE_SERVICE_FAILED);
            break;
        default:
            if (int error = handle.Stop())
                return fail(22, error, MSG_STOP_SERVICE_FAILED);
            break;
        }
    }
    // Also run when the state was right from the start; it then finds the wanted state straight
    // away. After a request it waits until the service really is there, up to the timeout.
    if (int error = handle.WaitForStatus(timeoutMs, wanted[target], pollIntervalMs))
        return fail(23, error, MSG_WAIT_FOR_STATUS_FAILED);
    return true;
}

bool CNTService::FindInstalledInstances(std::vector<std::string>& serviceNames, int& errorCode)
{
    serviceNames.clear();
    errorCode = 0;
    CServiceControlManager scm;
    if (int error = scm.Open()) {
        errorCode = error;
        return false;
    }
    const std::string program = ProgramPath();
    if (program.empty()) {
        errorCode = ENOENT;
        return false;
    }
    // The comparison uses the path as SystemdQuote writes it, closing quote included. So
    // "/opt/a/ferry" does not match a unit that starts "/opt/a/ferry2", and a unit that names the
    // program without quotes is not found.
    const std::string quoted = SystemdQuote(program);
    errorCode = scm.EnumServices([&](const std::string& name, const std::string& unitText) {
        size_t pos = 0;
        while ((pos = unitText.find("ExecStart=", pos)) != std::string::npos) {
            const size_t end = unitText.find('\n', pos);
            const std::string_view line(unitText.data() + pos, (end == std::string::npos ? unitText.size() : end) - pos);
            if (line.find(quoted) != std::string_view::npos) {
                serviceNames.push_back(name);
                // One matching line is enough: a unit with several ExecStart= lines must not
                // appear twice in the list.
                break;
            }
            // The length of "ExecStart=", so the next search begins behind this hit and not on it
            // again.
            pos += 10;
        }
        return true;
    });
    return errorCode == 0;
}

// ---- error texts ----

std::string CNTService::GetSystemErrorText(int errorCode)
{
    char buf[256];
    // This is the GNU form, which returns the text and may leave buf untouched, so only the
    // returned pointer is used.
    const char* text = ::strerror_r(errorCode, buf, sizeof buf);
    if (!text || std::strncmp(text, "Unknown error", 13) == 0)
        return {};
    return text;
}

std::string CNTService::FormatErrorMessage(std::string& text, uint32_t messageId, int errorCode, bool forEventLog)
{
    const std::string system = GetSystemErrorText(errorCode);
    const std::string decimal = std::to_string(errorCode);
    // Built before the mode is known because two modes need it. Under
    // kErrorTextMessageCodeAndSystem, message 3 with error 13 gives "Dockferry::Install, Failed
    // call to CreateService, Error:13, Permission denied".
    const std::string codeAndText = Substitute(MessageText(MapMessageId(kMsgCodeAndText)), decimal, system);
    const int32_t mode = forEventLog ? m_eventErrorTextMode : m_uiErrorTextMode;
    switch (mode) {
    case kErrorTextCode:
        text = decimal;
        break;
    case kErrorTextCodeAndSystem:
        text = codeAndText;
        break;
    case kErrorTextSystem:
        text = system;
        break;
    case kErrorTextMessageCode:
        // The modes with a message leave an event's text empty and fill only the one for the
        // screen. A caller that wants text in its events needs one of the first three modes.
        text = forEventLog ? std::string() : Substitute(MessageText(MapMessageId(messageId)), decimal);
        break;
    case kErrorTextMessageCodeAndSystem:
        text = forEventLog ? std::string() : Substitute(MessageText(MapMessageId(messageId)), codeAndText);
        break;
    case kErrorTextMessageSystem:
        text = forEventLog ? std::string() : Substitute(MessageText(MapMessageId(messageId)), system);
        break;
    default:
        text.clear();
        break;
    }
    // The text is returned as well as stored, so it can be used directly inside a call, as
    // Uninstall does for its event.
    return text;
}

// ---- program entry ----

int RunServiceProgram(CNTService& service, int argc, char** argv)
{
    try {
        CNTServiceCommandLineInfo info;
        service.SetProcessArguments(argc, argv);
        // These permissions have to be set before ExecuteServiceCommand, which looks at each one
        // before it takes a name, a description or extra arguments from the command line.
        service.m_allowCommandLine = true;
        service.m_allowNameChange = true;
        service.m_allowDescriptionChange = true;
        service.m_allowDisplayNameChange = true;
        service.ParseServiceCommandLine(info);
        return service.ExecuteServiceCommand(info);
    } catch (const std::exception& e) {
        // Last stop for exceptions that no run turned into an exit code itself. The program then
        // ends with 1 and does not abort.
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    } catch (...) {
        return 1;
    }
}

} // namespace fw
