/*
 * Runs an HTTP proxy on a loopback port for this process and the processes below it. Start binds
 * the port and launches the acceptor thread, which turns away peers that IsPeerOfThisProgram does
 * not recognise and gives each remaining client a thread of its own in Serve. Serve reads one
 * request head, asks the admission callback about host and port, connects directly or through the
 * upstream proxy, and then either tunnels bytes or forwards a single request with its answer. The
 * threads share the wake pipe: the destructor writes one byte that nobody reads, so every poll on
 * it ends. The two functions at the end work on proxy settings as text and need no running proxy.
 */
#include "platform/gateproxy.h"

#include "platform/fdio.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <set>
#include <sstream>
#include <list>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include <errno.h>
#include <arpa/inet.h>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <dirent.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <pthread.h>
#include <sys/socket.h>
#include <unistd.h>

namespace fw {

namespace {

// As large a head as the engine itself takes.
constexpr size_t kMaxHead = 256 * 1024;
// Counts for each address tried, so a host with three silent addresses can take 90 seconds to
// fail.
constexpr int kConnectTimeoutMs = 30000;

std::string Lower(std::string_view text)
{
    std::string out(text);
    // The unsigned char parameter matters: std::tolower is undefined for the negative values a
    // plain char can hold.
    std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return out;
}

bool StartsWithNoCase(std::string_view text, std::string_view prefix)
{
    // Only text is lowered, so prefix must be passed in lower case already.
    return text.size() >= prefix.size() && Lower(text.substr(0, prefix.size())) == prefix;
}

// host[:port] or [v6][:port]; a missing port is defaultPort (none when 0).
bool SplitHostPort(std::string_view authority, int defaultPort, std::string& host, int& port)
{
    // "[::1]:443" gives the name "::1" and the digits "443"; "example.org" leaves hasPort false
    // and takes defaultPort.
    std::string_view name, digits;
    bool hasPort = false;
    if (!authority.empty() && authority.front() == '[') {
        const size_t close = authority.find(']');
        if (close == std::string_view::npos)
            return false;
        name = authority.substr(1, close - 1);
        const std::string_view after = authority.substr(close + 1);
        if (!after.empty() && after.front() != ':')
            return false;
        hasPort = !after.empty();
        digits = hasPort ? after.substr(1) : after;
        // Looks at the characters alone; whether they form a real address shows when getaddrinfo
        // gets it.
        if (name.find_first_not_of("0123456789abcdefABCDEF:.") != std::string_view::npos)
            return false;
    } else {
        // An IPv6 address without brackets is refused: "fe80::1" splits at its first colon into
        // "fe80" and ":1", which is no number, and "::1" has an empty name.
        const size_t colon = authority.find(':');
        hasPort = colon != std::string_view::npos;
        name = authority.substr(0, colon);
        digits = hasPort ? authority.substr(colon + 1) : std::string_view();
        if (name.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789.-_") !=
            std::string_view::npos)
            return false;
    }
    if (name.empty())
        return false;
    port = defaultPort;
    if (hasPort) {
        port = 0;
        const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), port);
        // from_chars stops quietly at the first character that is no digit, so "80x" is caught by
        // end falling short of the text's end.
        if (digits.empty() || ec != std::errc() || end != digits.data() + digits.size())
            return false;
    }
    // Also catches a missing port when defaultPort is 0, and a negative number, which from_chars
    // accepts for an int.
    if (port <= 0 || port > 65535)
        return false;
    // One spelling for the callbacks that compare names. host is written on success alone, while
    // port may have changed in a failed call.
    host = Lower(name);
    return true;
}

std::string_view FirstLine(std::string_view head)
{
    return head.substr(0, head.find("\r\n"));
}

int StatusOf(std::string_view head)
{
    const std::string_view line = FirstLine(head);
    const size_t space = line.find(' ');
    int status = 0;
    // For "HTTP/1.1 200 OK" parsing starts after the first space and stops at the next, giving
    // 200. Without a number the status stays 0, which belongs to no class that Serve tests for.
    if (space != std::string_view::npos)
        std::from_chars(line.data() + space + 1, line.data() + line.size(), status);
    return status;
}

// The value of the first header of that name (lower case); false when none.
bool HeaderOf(std::string_view head, std::string_view name, std::string& value)
{
    // at stands on the line break before the next header, so the search starts below the first
    // line. The final line break of the head ends the loop, as nothing follows it.
    size_t at = head.find("\r\n");
    while (at != std::string_view::npos && at + 2 < head.size()) {
        const size_t start = at + 2;
        const size_t end = head.find("\r\n", start);
        const std::string_view line = head.substr(start, end - start);
        const size_t colon = line.find(':');
        if (colon != std::string_view::npos && Lower(line.substr(0, colon)) == name) {
            std::string_view v = line.substr(colon + 1);
            while (!v.empty() && (v.front() == ' ' || v.front() == '\t'))
                v.remove_prefix(1);
            while (!v.empty() && (v.back() == ' ' || v.back() == '\t'))
                v.remove_suffix(1);
            value = std::string(v);
            return true;
        }
        at = end;
    }
    return false;
}

// head with first as its first line, without the connection's own headers
// (and the proxy's credentials unless kept), ending the connection after
// this exchange.
std::string RewriteHead(std::string_view head, std::string_view first, bool keepProxyCredentials)
{
    std::string out(first);
    out += "\r\n";
    size_t at = head.find("\r\n");
    while (at != std::string_view::npos && at + 2 < head.size()) {
        const size_t start = at + 2;
        const size_t end = head.find("\r\n", start);
        const std::string_view line = head.substr(start, end - start);
        const std::string name = Lower(line.substr(0, line.find(':')));
        // The empty line is dropped with the rest because one more header is still to be added
        // before the head may end.
        const bool drop = line.empty() || name == "connection" || name == "proxy-connection" || name == "keep-alive" ||
                          (name == "proxy-authorization" && !keepProxyCredentials);
        if (!drop) {
            out += line;
            out += "\r\n";
        }
        at = end;
    }
    // Asking the other side to close is what lets Relay take the end of the connection as the end
    // of the answer.
    out += "Connection: close\r\n\r\n";
    return out;
}

// Every byte to a socket; a peer gone is a failure, never a signal.
bool SendAll(int fd, const char* data, size_t size)
{
    // WriteAllFd would not do here: its plain write() raises SIGPIPE on a socket whose peer has
    // closed, and that signal ends the process by default.
    while (size > 0) {
        const ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        data += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

bool SendAll(int fd, std::string_view bytes)
{
    return SendAll(fd, bytes.data(), bytes.size());
}

void Answer(int fd, std::string_view status)
{
    std::string text = "HTTP/1.1 ";
    text += status;
    text += "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
    // The result is ignored because the connection is closed right after a refusal anyway.
    SendAll(fd, text);
}

void NoDelay(int fd)
{
    // Turns off the delay that gathers small segments, which would hold back short pieces of a
    // relayed handshake. A failure costs speed alone, so it is not checked.
    const int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
}

// The inode and owner of the TCP socket whose own end is (address, port)
// and whose other end is (toAddress, toPort), asked of the kernel by its
// four values (addresses raw IPv4 in network order): one look, however many
// sockets the machine holds. False when the kernel does not answer.
bool AskSocketOwner(uint32_t address, int port, uint32_t toAddress, int toPort, unsigned long& inode, uid_t& uid)
{
    const UniqueFd fd(::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG));
    if (fd.get() < 0)
        return false;
    // The header and its payload must lie together, as netlink reads them as one message whose
    // length nlmsg_len gives.
    struct {
        nlmsghdr header;
        inet_diag_req_v2 request;
    } ask{};
    ask.header.nlmsg_len = sizeof ask;
    ask.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
    // Without NLM_F_DUMP the kernel looks up one exact socket instead of listing them, so a single
    // message is expected back.
    ask.header.nlmsg_flags = NLM_F_REQUEST;
    ask.request.sdiag_family = AF_INET;
    ask.request.sdiag_protocol = IPPROTO_TCP;
    ask.request.idiag_states = ~0u;
    // Ports are turned to network order here; the addresses came from a sockaddr and are in it
    // already.
    ask.request.id.idiag_sport = htons(static_cast<uint16_t>(port));
    ask.request.id.idiag_dport = htons(static_cast<uint16_t>(toPort));
    ask.request.id.idiag_src[0] = address;
    ask.request.id.idiag_dst[0] = toAddress;
    // The caller does not know the socket's cookie, and this value tells the kernel to match
    // without it.
    ask.request.id.idiag_cookie[0] = INET_DIAG_NOCOOKIE;
    ask.request.id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;
    sockaddr_nl kernel{};
    kernel.nl_family = AF_NETLINK;
    if (::sendto(fd.get(), &ask, sizeof ask, 0, reinterpret_cast<sockaddr*>(&kernel), sizeof kernel) !=
        static_cast<ssize_t>(sizeof ask))
        return false;
    alignas(nlmsghdr) char buffer[8192];
    // One second at most: the acceptor runs this, and without a limit a missing reply would stop
    // it from taking clients.
    pollfd p{fd.get(), POLLIN, 0};
    if (::poll(&p, 1, 1000) != 1)
        return false;
    // A failed recv gives -1, which skips the loop and ends in false.
    ssize_t left = ::recv(fd.get(), buffer, sizeof buffer, 0);
    for (auto* h = reinterpret_cast<nlmsghdr*>(buffer); left > 0 && NLMSG_OK(h, left); h = NLMSG_NEXT(h, left)) {
        if (h->nlmsg_type == NLMSG_ERROR) {
            // No such socket (it is gone) is an answer too.
            const auto* error = static_cast<const nlmsgerr*>(NLMSG_DATA(h));
            // Any other error, such as a kernel without this interface, returns false and sends
            // the caller to the tables in /proc/net.
            if (h->nlmsg_len >= NLMSG_LENGTH(sizeof(nlmsgerr)) && error->error == -ENOENT) {
                inode = 0;
                return true;
            }
            return false;
        }
        if (h->nlmsg_type == SOCK_DIAG_BY_FAMILY && h->nlmsg_len >= NLMSG_LENGTH(sizeof(inet_diag_msg))) {
            const auto* found = static_cast<const inet_diag_msg*>(NLMSG_DATA(h));
            inode = found->idiag_inode;
            uid = found->idiag_uid;
            return true;
        }
    }
    return false;
}

// The inode (and owner) of the socket whose own end is (address, port) and
// whose other end is (toAddress, toPort), from a table of /proc/net; 0 when
// none. Addresses are raw (network order) IPv4; a table of IPv6 sockets is
// searched for IPv4-mapped ones.
unsigned long SocketInode(const char* table, bool v6, uint32_t address, int port, uint32_t toAddress, int toPort,
                          uid_t& owner)
{
    std::ifstream in(table);
    const auto endpoint = [v6](uint32_t a, int p) {
        char text[64];
        if (v6)
            std::snprintf(text, sizeof text, "0000000000000000FFFF0000%08X:%04X", a, static_cast<unsigned>(p));
        else
            std::snprintf(text, sizeof text, "%08X:%04X", a, static_cast<unsigned>(p));
        return std::string(text);
    };
    const std::string own = endpoint(address, port);
    const std::string other = endpoint(toAddress, toPort);
    std::string line;
    std::getline(in, line);   // the column names
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout;
        unsigned long inode = 0;
        // The inode is the tenth column; a line that ends before it or holds no number there is
        // passed over.
        if (!(fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >> timeout >> inode))
            continue;
        // Both ends must agree, since one local port can have connections to several others.
        if (local == own && remote == other) {
            // owner is written for a match alone, so the caller's starting value survives a search
            // that finds nothing.
            std::from_chars(uid.data(), uid.data() + uid.size(), owner);
            return inode;
        }
    }
    return 0;
}

// Whether the process pid holds the descriptor named target ("socket:[n]").
bool HoldsSocket(pid_t pid, const std::string& target)
{
    const std::string folder = "/proc/" + std::to_string(pid) + "/fd";
    DIR* dir = ::opendir(folder.c_str());
    // The process may have ended or may not let its descriptors be listed; both count as not
    // holding the socket.
    if (!dir)
        return false;
    bool found = false;
    while (const dirent* entry = ::readdir(dir)) {
        if (entry->d_name[0] == '.')
            continue;
        char link[64];
        const ssize_t n = ::readlinkat(::dirfd(dir), entry->d_name, link, sizeof link);
        // readlinkat adds no terminating zero, so the text is taken by its length. A longer link
        // is cut at 64 bytes, which cannot make it equal to the short "socket:[n]".
        if (n > 0 && std::string_view(link, static_cast<size_t>(n)) == target) {
            found = true;
            break;
        }
    }
    ::closedir(dir);
    return found;
}

// The processes below this one (the web engine's helpers), from each
// process's parent.
std::vector<pid_t> Descendants()
{
    std::vector<std::pair<pid_t, pid_t>> parents;
    if (DIR* dir = ::opendir("/proc")) {
        while (const dirent* entry = ::readdir(dir)) {
            pid_t pid = 0;
            const std::string_view name(entry->d_name);
            // The process folders in /proc are the entries whose whole name is a number.
            const auto [end, ec] = std::from_chars(name.data(), name.data() + name.size(), pid);
            if (ec != std::errc() || end != name.data() + name.size())
                continue;
            std::ifstream stat("/proc/" + std::string(name) + "/stat");
            std::string text;
            std::getline(stat, text);
            // "pid (name) state ppid ...": the name may hold anything but ends at the last ')'.
            const size_t close = text.rfind(')');
            // A process that ended since the folder was listed leaves text empty, and it is
            // skipped here.
            if (close == std::string::npos)
                continue;
            std::istringstream rest(text.substr(close + 1));
            std::string state;
            pid_t parent = 0;
            if (rest >> state >> parent)
                parents.emplace_back(pid, parent);
        }
        ::closedir(dir);
    }
    std::set<pid_t> below{::getpid()};
    // Repeats until a round adds nothing, because a child may be listed before its parent. With
    // this process as 10 and the pairs (30, 20) and (20, 10), the first round adds 20, the second
    // 30, and the third ends the loop.
    for (bool grew = true; grew;) {
        grew = false;
        for (const auto& [pid, parent] : parents)
            if (below.count(parent) && below.insert(pid).second)
                grew = true;
    }
    // The caller looks at its own process separately, before it pays for this walk.
    below.erase(::getpid());
    return {below.begin(), below.end()};
}

} // namespace

bool IsPeerOfThisProgram(int fd)
{
    // The socket searched for is the client's, so the ends swap: the peer address is its own end,
    // and the address of fd is its other end.
    sockaddr_in peer{}, own{};
    socklen_t peerSize = sizeof peer, ownSize = sizeof own;
    if (::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &peerSize) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&own), &ownSize) != 0 || peer.sin_family != AF_INET ||
        own.sin_family != AF_INET)
        return false;
    const int peerPort = ntohs(peer.sin_port);
    const int ownPort = ntohs(own.sin_port);
    unsigned long inode = 0;
    // No user has this id, so an owner that is not filled in fails the comparison below.
    uid_t owner = static_cast<uid_t>(-1);
    // The kernel is asked for the one socket: reading the tables costs in
    // proportion to every socket on the machine, which a stranger's loop of
    // connections swells, and the program's own connections wait behind it.
    if (!AskSocketOwner(peer.sin_addr.s_addr, peerPort, own.sin_addr.s_addr, ownPort, inode, owner)) {
        inode = SocketInode("/proc/net/tcp", false, peer.sin_addr.s_addr, peerPort, own.sin_addr.s_addr, ownPort,
                            owner);
        // A client that connects from an IPv6 socket to a mapped address is listed in the second
        // table.
        if (inode == 0)
            inode = SocketInode("/proc/net/tcp6", true, peer.sin_addr.s_addr, peerPort, own.sin_addr.s_addr,
                                ownPort, owner);
    }
    // Another user's socket is nobody's of this program: told without a
    // look at any process.
    if (inode == 0 || owner != ::geteuid())
        return false;
    // This is how a descriptor's link in /proc reads: inode 4711 gives "socket:[4711]".
    const std::string target = "socket:[" + std::to_string(inode) + "]";
    if (HoldsSocket(::getpid(), target))
        return true;
    for (const pid_t pid : Descendants())
        if (HoldsSocket(pid, target))
            return true;
    return false;
}

// Start sets the descriptors and the port before the acceptor runs, and the constructor sets the
// callbacks and the upstream, so the threads read them without the lock. The lock guards the list
// of connections. The callbacks are called from the connections' threads, possibly several at
// once.
struct CGateProxy::Impl {
    struct Connection {
        std::thread thread;
        // Atomic because the connection's thread sets it while the acceptor reads it.
        std::atomic<bool> done{false};
    };

    Admission admission;
    Bypass bypass;
    std::string upstreamHost;
    int upstreamPort = 0;
    bool hasUpstream = false;
    int listenFd = -1;
    int port = 0;
    // The byte written at the end stays in the pipe, so the read end remains ready for every
    // thread that polls it, however late.
    int wake[2] = {-1, -1};
    std::thread acceptor;
    std::mutex lock;
    // A list, because each thread keeps a reference to its element, which must not move when
    // others are added or erased.
    std::list<Connection> connections;
    int maxConnections = kMaxConnections;
    int headTimeoutMs = kHeadTimeoutMs;

    // Joins the connections that ended; how many are still served.
    size_t Reap()
    {
        const std::lock_guard<std::mutex> guard(lock);
        for (auto it = connections.begin(); it != connections.end();) {
            if (it->done) {
                // done is the last thing a thread sets and it takes no lock, so joining here is
                // short and cannot deadlock.
                it->thread.join();
                it = connections.erase(it);
            } else {
                ++it;
            }
        }
        return connections.size();
    }

    bool Stopping() const
    {
        pollfd p{wake[0], POLLIN, 0};
        return ::poll(&p, 1, 0) > 0;
    }

    // Whether fd is ready (or at its end); false when the proxy stops or
    // the time runs out first.
    bool Wait(int fd, short events, int timeoutMs = -1) const
    {
        // poll ignores a negative descriptor, so Wait(-1, 0, ms) is a sleep that the stop cuts
        // short; it returns false either way.
        pollfd p[2] = {{fd, events, 0}, {wake[0], POLLIN, 0}};
        for (;;) {
            const int n = ::poll(p, 2, timeoutMs);
            if (n < 0 && errno == EINTR)
                continue;
            // The stop wins over a ready descriptor. Hang-up and error also count as ready, and
            // the read that follows reports them.
            return n > 0 && p[1].revents == 0 && p[0].revents != 0;
        }
    }

    // Reads until buffer holds a whole head, which moves into head; what
    // follows it stays in buffer. With a time limit, the whole head must
    // come within it.
    bool ReadHead(int fd, std::string& buffer, std::string& head, int timeoutMs = -1) const
    {
        // Set once for the whole head, so a client that sends a byte now and then cannot stretch
        // it: with 100 ms allowed and 60 gone, the next wait is 40. When timeoutMs is negative the
        // deadline goes unused.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        for (;;) {
            const size_t end = buffer.find("\r\n\r\n");
            // Looked at before any read, since the last round may have left a complete head in
            // buffer already.
            if (end != std::string::npos) {
                head = buffer.substr(0, end + 4);
                buffer.erase(0, end + 4);
                return true;
            }
            int wait = -1;
            if (timeoutMs >= 0) {
                const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                    deadline - std::chrono::steady_clock::now());
                if (left.count() <= 0)
                    return false;
                wait = static_cast<int>(left.count());
            }
            // The size is checked between reads, so buffer can pass the limit by up to one chunk
            // before the head is given up.
            if (buffer.size() > kMaxHead || !Wait(fd, POLLIN, wait))
                return false;
            char chunk[16384];
            const ssize_t n = ReadRetryingFd(fd, chunk, sizeof chunk);
            if (n <= 0)
                return false;
            buffer.append(chunk, static_cast<size_t>(n));
        }
    }

    int Open(const std::string& host, int toPort) const
    {
        addrinfo hints{};
        hints.ai_family = AF_UNSPEC;
        hints.ai_socktype = SOCK_STREAM;
        addrinfo* found = nullptr;
        // Neither the stop nor the connect timeout interrupts this lookup, so a slow resolver
        // delays the destructor, which joins this thread.
        if (::getaddrinfo(host.c_str(), std::to_string(toPort).c_str(), &hints, &found) != 0)
            return -1;
        int fd = -1;
        for (addrinfo* a = found; a && fd < 0; a = a->ai_next) {
            // Non-blocking so that the connect is waited for in Wait, where the timeout and the
            // stop can end it.
            fd = ::socket(a->ai_family, a->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, a->ai_protocol);
            if (fd < 0)
                continue;
            int error = 0;
            socklen_t size = sizeof error;
            // A socket becomes writable when the attempt ends, well or badly, so SO_ERROR has to
            // tell which it was.
            const bool connected =
                ::connect(fd, a->ai_addr, a->ai_addrlen) == 0 ||
                (errno == EINPROGRESS && Wait(fd, POLLOUT, kConnectTimeoutMs) &&
                 ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size) == 0 && error == 0);
            if (!connected) {
                ::close(fd);
                fd = -1;
            }
        }
        ::freeaddrinfo(found);
        // Back to blocking: SendAll takes EAGAIN as a failure, so a full send buffer would
        // otherwise break the connection.
        if (fd >= 0) {
            ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
            NoDelay(fd);
        }
        return fd;
    }

    // Both ways until both ends are done.
    void Tunnel(int a, int b) const
    {
        bool open[2] = {true, true};
        const int fds[2] = {a, b};
        while (open[0] || open[1]) {
            // A side that has ended is passed as -1, which poll skips; left in, it would report
            // its end again and again and keep the loop spinning.
            pollfd p[3] = {{open[0] ? a : -1, POLLIN, 0}, {open[1] ? b : -1, POLLIN, 0}, {wake[0], POLLIN, 0}};
            const int n = ::poll(p, 3, -1);
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0 || p[2].revents)
                return;
            for (int i = 0; i < 2; ++i) {
                if (!open[i] || !p[i].revents)
                    continue;
                char chunk[65536];
                const ssize_t got = ReadRetryingFd(fds[i], chunk, sizeof chunk);
                if (got < 0)
                    return;
                // One side's end is passed on as a half close, so the other can still finish what
                // it is sending.
                if (got == 0) {
                    open[i] = false;
                    ::shutdown(fds[1 - i], SHUT_WR);
                } else if (!SendAll(fds[1 - i], chunk, static_cast<size_t>(got))) {
                    return;
                }
            }
        }
    }

    // from to client until from ends or the client goes.
    void Relay(int from, int client) const
    {
        for (;;) {
            // The client is watched as well, so that a long or silent answer does not keep this
            // thread busy after the client has gone.
            pollfd p[3] = {{from, POLLIN, 0}, {client, POLLIN, 0}, {wake[0], POLLIN, 0}};
            const int n = ::poll(p, 3, -1);
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0 || p[2].revents)
                return;
            char chunk[65536];
            if (p[1].revents && ReadRetryingFd(client, chunk, sizeof chunk) <= 0)
                return;   // anything the client sends now is no part of this exchange
            if (p[0].revents) {
                const ssize_t got = ReadRetryingFd(from, chunk, sizeof chunk);
                if (got <= 0 || !SendAll(client, chunk, static_cast<size_t>(got)))
                    return;
            }
        }
    }

    // Handles one exchange and returns; client stays the caller's to close. Refusals are answered
    // with a status, while a connection that breaks midway just ends.
    void Serve(int client)
    {
        std::string buffer, head;
        if (!ReadHead(client, buffer, head, headTimeoutMs))
            return;
        // This view and those cut from it point into head, which must stay unchanged until the
        // request has been sent on.
        const std::string_view line = FirstLine(head);
        const size_t space1 = line.find(' ');
        const size_t space2 = space1 == std::string_view::npos ? space1 : line.find(' ', space1 + 1);
        if (space2 == std::string_view::npos) {
            Answer(client, "400 Bad Request");
            return;
        }
        const std::string_view method = line.substr(0, space1);
        const std::string_view target = line.substr(space1 + 1, space2 - space1 - 1);
        const std::string_view version = line.substr(space2 + 1);
        const bool tunnel = method == "CONNECT";
        std::string host, path;
        int toPort = 0;
        bool valid = false;
        if (tunnel) {
            // The default port 0 makes the port compulsory for a tunnel.
            valid = SplitHostPort(target, 0, host, toPort);
        } else if (StartsWithNoCase(target, "http://")) {
            const std::string_view rest = target.substr(7);
            const size_t end = rest.find_first_of("/?#");
            path = end == std::string_view::npos ? "/" : std::string(rest.substr(end));
            if (path.front() != '/')
                path.insert(0, "/");
            valid = SplitHostPort(rest.substr(0, end), 80, host, toPort);
        }
        // Also the end for a target that is neither a tunnel nor an http URL, such as a bare
        // "/index.html", since valid was never set.
        if (!valid) {
            Answer(client, "400 Bad Request");
            return;
        }
        // Asked before any name is looked up or connection opened, and for both routes. Without a
        // callback everything is refused.
        if (!admission || !admission(host, toPort)) {
            Answer(client, "403 Forbidden");
            return;
        }
        const bool viaUpstream = hasUpstream && !(bypass && bypass(host));
        // Through the upstream the target's name is not resolved here; the upstream gets it in the
        // request.
        const UniqueFd server(viaUpstream ? Open(upstreamHost, upstreamPort) : Open(host, toPort));
        const int s = server.get();
        if (s < 0) {
            Answer(client, "502 Bad Gateway");
            return;
        }
        std::string answerBuffer, answer;
        if (tunnel && !viaUpstream) {
            // The CONNECT head ends here and is not sent to the server. Bytes the client sent
            // right behind it already belong to the tunnel, so they must go out before Tunnel
            // reads more.
            if (SendAll(client, "HTTP/1.1 200 Connection established\r\n\r\n") && SendAll(s, buffer))
                Tunnel(client, s);
            return;
        }
        if (tunnel) {
            // The client's own request, its credentials for the upstream included.
            if (!SendAll(s, head) || !ReadHead(s, answerBuffer, answer))
                return;
            if (StatusOf(answer) / 100 == 2) {
                // The answer goes on unchanged, as RewriteHead would announce a close on a
                // connection that is about to carry the tunnel. Bytes read past either head are
                // delivered first to keep the order.
                if (SendAll(client, answer) && SendAll(client, answerBuffer) && SendAll(s, buffer))
                    Tunnel(client, s);
                return;
            }
            // A refusal such as 407 reaches the client with its body, so it can see what the
            // upstream asks for.
            if (SendAll(client, RewriteHead(answer, FirstLine(answer), true)) && SendAll(client, answerBuffer))
                Relay(s, client);
            return;
        }

        // A request: its body by its length, and nothing after it.
        std::string value;
        // The copy loop below counts bytes against a known length and does not parse chunks.
        if (HeaderOf(head, "transfer-encoding", value)) {
            Answer(client, "411 Length Required");
            return;
        }
        size_t length = 0;
        if (HeaderOf(head, "content-length", value)) {
            const auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), length);
            // The whole value must be one number: "5x" and "12, 12" are refused, as is a number
            // too large for size_t.
            if (value.empty() || ec != std::errc() || end != value.data() + value.size()) {
                Answer(client, "400 Bad Request");
                return;
            }
        }
        std::string first(method);
        first += ' ';
        // A proxy needs the full URL to know where to go, while the server itself is asked for the
        // path.
        first += viaUpstream ? std::string(target) : path;
        first += ' ';
        first += version;
        // With a length of 10 and 25 bytes in buffer, the last 15 are dropped; they are no part of
        // this request, and the connection ends after it.
        if (buffer.size() > length)
            buffer.resize(length);
        // The client's proxy credentials are kept for the upstream and removed when the server is
        // reached directly.
        if (!SendAll(s, RewriteHead(head, first, viaUpstream)) || !SendAll(s, buffer))
            return;
        // Starts from the part of the body that came with the head: of 10000 bytes with 4000 in
        // buffer, 6000 are still to come. std::min keeps a read from going past the body.
        for (size_t sent = buffer.size(); sent < length;) {
            char chunk[65536];
            // Has no time limit, but unlike a plain read it ends when the proxy stops.
            if (!Wait(client, POLLIN))
                return;
            const ssize_t got = ReadRetryingFd(client, chunk, std::min(sizeof chunk, length - sent));
            if (got <= 0 || !SendAll(s, chunk, static_cast<size_t>(got)))
                return;
            sent += static_cast<size_t>(got);
        }
        // Interim answers go as they are; the final one says the connection ends.
        for (;;) {
            if (!ReadHead(s, answerBuffer, answer))
                return;
            const int status = StatusOf(answer);
            if (status >= 100 && status < 200 && status != 101) {
                if (!SendAll(client, answer))
                    return;
                // After a 100 the loop reads the next head, which may already be waiting in
                // answerBuffer.
                continue;
            }
            if (!SendAll(client, RewriteHead(answer, FirstLine(answer), true)) || !SendAll(client, answerBuffer))
                return;
            break;
        }
        // answerBuffer held the first part of the body; the rest is passed on until the server
        // closes.
        Relay(s, client);
    }

    void Accept()
    {
        for (;;) {
            // Full: the next waits in the backlog until one ends.
            if (Reap() >= static_cast<size_t>(maxConnections)) {
                // Nothing signals the end of a connection, so the loop looks again every 20 ms.
                Wait(-1, 0, 20);
                if (Stopping())
                    return;
                continue;
            }
            pollfd p[2] = {{listenFd, POLLIN, 0}, {wake[0], POLLIN, 0}};
            const int n = ::poll(p, 2, -1);
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0 || p[1].revents)
                return;
            const int client = ::accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC);
            if (client < 0) {
                // Out of descriptors or memory: the client waits a moment
                // rather than the loop spinning.
                if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM)
                    Wait(-1, 0, 100);
                // Other failures, such as a client that gave up while queued, just lead to the
                // next one; a stop is seen by the poll at the top.
                continue;
            }
            // Done before a thread is made, so a stranger takes up no place among the connections.
            // The check runs on the acceptor, so the clients behind it wait while it lasts.
            if (!IsPeerOfThisProgram(client)) {
                ::close(client);
                continue;
            }
            NoDelay(client);
            const std::lock_guard<std::mutex> guard(lock);
            // Added before the thread starts because the thread needs the element's address.
            Connection& connection = connections.emplace_back();
            try {
                connection.thread = std::thread([this, client, &connection] {
                    // Named, so that a look at the process tells the gate's own.
                    ::pthread_setname_np(::pthread_self(), "fw-gate");
                    {
                        // This inner scope closes the client before done is set, so a connection
                        // that counts as ended has given back its descriptor.
                        const UniqueFd owned(client);
                        Serve(client);
                    }
                    connection.done = true;
                });
            } catch (const std::system_error&) {
                ::close(client);
                // The thread did not start, so nobody else owns client, and the element just added
                // is still the last one.
                connections.pop_back();
            }
        }
    }
};

CGateProxy::CGateProxy(Admission admission, std::string upstream, Bypass bypass) : m(std::make_unique<Impl>())
{
    m->admission = std::move(admission);
    m->bypass = std::move(bypass);
    // An upstream that does not parse counts as none. Without a port it gets 80.
    m->hasUpstream = !upstream.empty() && SplitHostPort(upstream, 80, m->upstreamHost, m->upstreamPort);
}

CGateProxy::~CGateProxy()
{
    // The order matters: first wake the threads, then join them, and close the descriptors last,
    // as the threads poll them until they end.
    if (m->wake[1] >= 0)
        WriteAllFd(m->wake[1], "x");
    // Once the acceptor has ended no connection can be added or reaped, so the list below is
    // walked without the lock.
    if (m->acceptor.joinable())
        m->acceptor.join();
    for (Impl::Connection& connection : m->connections)
        if (connection.thread.joinable())
            connection.thread.join();
    for (int fd : {m->listenFd, m->wake[0], m->wake[1]})
        if (fd >= 0)
            ::close(fd);
}

bool CGateProxy::Start()
{
    // A second call while the proxy runs changes nothing and succeeds.
    if (m->listenFd >= 0)
        return true;
    // A pipe left from a failed attempt is used again; the destructor closes it.
    if (m->wake[0] < 0 && ::pipe2(m->wake, O_CLOEXEC) != 0)
        return false;
    // The backlog is as deep as the system allows: a burst of strangers'
    // connections, each turned away in a moment, leaves room for the
    // program's own.
    UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    // The port stays 0, so the system picks a free one, which getsockname then writes back into
    // address.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    if (fd.get() < 0 || ::bind(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(fd.get(), SOMAXCONN) != 0 || ::getsockname(fd.get(), reinterpret_cast<sockaddr*>(&address), &size) != 0)
        return false;
    try {
        // Stored before the thread starts, because Accept reads listenFd at once. From here the
        // descriptor belongs to the Impl.
        m->listenFd = fd.release();
        m->port = ntohs(address.sin_port);
        m->acceptor = std::thread([this] { m->Accept(); });
    } catch (const std::system_error&) {
        ::close(m->listenFd);
        // Reset so that a later Start tries afresh instead of taking the proxy for running.
        m->listenFd = -1;
        m->port = 0;
        return false;
    }
    return true;
}

void CGateProxy::SetLimits(int maxConnections, int headTimeoutMs)
{
    // At 0 the acceptor would wait forever for a free place, and a negative number would turn into
    // a huge size_t. Both limits are plain ints the threads read without a lock, so they belong
    // before Start.
    m->maxConnections = std::max(1, maxConnections);
    // A negative time would mean no limit in ReadHead, and 0 would fail a head that has not fully
    // arrived.
    m->headTimeoutMs = std::max(1, headTimeoutMs);
}

int CGateProxy::GetPort() const
{
    return m->port;
}

std::string HttpProxyAddress(std::string_view value)
{
    while (!value.empty() && std::isspace(static_cast<unsigned char>(value.front())))
        value.remove_prefix(1);
    while (!value.empty() && std::isspace(static_cast<unsigned char>(value.back())))
        value.remove_suffix(1);
    if (StartsWithNoCase(value, "http://"))
        value.remove_prefix(7);
    if (!value.empty() && value.back() == '/')
        value.remove_suffix(1);
    std::string host;
    int port = 0;
    if (!SplitHostPort(value, 80, host, port))
        return {};
    return (host.find(':') != std::string::npos ? "[" + host + "]" : host) + ":" + std::to_string(port);
}

bool NoProxyMatches(std::string_view host, std::string_view list)
{
    const auto lower = [](std::string_view text) {
        std::string out(text);
        for (char& c : out)
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        return out;
    };
    const std::string name = lower(host);
    while (!list.empty()) {
        // A comma and a space both end an entry, so "a, b" has an empty one between them, which is
        // skipped.
        const size_t end = list.find_first_of(", ");
        std::string_view entry = list.substr(0, end);
        list = end == std::string_view::npos ? std::string_view() : list.substr(end + 1);
        if (entry.empty())
            continue;
        if (entry == "*")
            return true;
        // ".example.org" therefore means the same as "example.org" and matches that name too.
        if (entry.front() == '.')
            entry.remove_prefix(1);
        const std::string pattern = lower(entry);
        // The name itself or any name below it.
        if (name == pattern ||
            (name.size() > pattern.size() && name.compare(name.size() - pattern.size(), pattern.size(), pattern) == 0 &&
             name[name.size() - pattern.size() - 1] == '.'))
            return true;
    }
    return false;
}

} // namespace fw
