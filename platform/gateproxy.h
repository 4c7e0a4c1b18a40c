#pragma once
// A forward HTTP proxy on 127.0.0.1 for the process's own client (the web
// engine), on an ephemeral port and threads of its own: each connection
// goes only to an address its admission lets through, straight or through
// an upstream HTTP proxy; any other is answered 403 and reaches nothing.
// A connection carries one request (or one tunnel): an answer goes back
// with "Connection: close", so the client never sends a second request, to
// another address, on a connection already judged.
//
// The port is open to every local program, so a connection is served only
// when its other end is a socket of this process or of a process it
// started (the engine's helpers): the socket itself is the credential, one
// no other program holds. Anything else is closed at once, before it costs
// a thread. At most a fixed number of connections are served at once, and a
// request head must come within seconds.

#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace fw {

class CGateProxy {
public:
    // Whether the client may reach host (lower case; an IPv6 address
    // without brackets) at port. Called on the proxy's threads.
    using Admission = std::function<bool(const std::string& host, int port)>;

    // Whether a connection to host goes straight past the upstream proxy.
    using Bypass = std::function<bool(const std::string& host)>;

    // upstream: "host:port" of the HTTP proxy to go through; empty: straight.
    explicit CGateProxy(Admission admission, std::string upstream = {}, Bypass bypass = {});
    // Stops listening and cuts the open connections.
    ~CGateProxy();
    CGateProxy(const CGateProxy&) = delete;
    CGateProxy& operator=(const CGateProxy&) = delete;

    static constexpr int kMaxConnections = 64;
    static constexpr int kHeadTimeoutMs = 10000;
    // Before Start: at most maxConnections served at once (more wait to be
    // accepted), and a head that has not come whole within headTimeoutMs
    // ends its connection.
    void SetLimits(int maxConnections, int headTimeoutMs);

    // Listens and serves. False when it cannot listen.
    bool Start();
    int GetPort() const;

    struct Impl;

private:
    std::unique_ptr<Impl> m;
};

// Whether the other end of the loopback TCP connection fd is a socket that
// this process, or a process it started, holds open.
bool IsPeerOfThisProgram(int fd);

// "host:port" of a single HTTP proxy named as "host:port" or
// "http://host:port[/]"; empty for anything else (a list, per-scheme rules,
// another kind of proxy, no port).
std::string HttpProxyAddress(std::string_view value);

// Whether host is named by a no_proxy list: "*", or comma-separated names
// that match themselves and the names below them (a leading dot aside).
bool NoProxyMatches(std::string_view host, std::string_view list);

} // namespace fw
