#pragma once
// The connection check: can the lab's server be reached right now? One
// request to the configured address runs on a worker thread; any HTTP answer
// means online, no answer (no address, no connection, an error, or the
// time-out) means offline. The answer is posted once per Start to every
// registered window that still exists: wParam 1 online or 0 offline, lParam
// the value given to Start.
//
// Start, Poll and Stop belong to the thread that made the object (the
// user-interface thread). Poll runs by itself there when the answer is in or
// the time-out passes (a queued call); calling it from an idle handler as
// well does no harm.

#include <QPointer>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

class QObject;

namespace fw {

// The message the main window registers for.
inline constexpr uint32_t kMsgConnectionResult = 0x52C;

enum CheckNetState : int {
    CHECKNET_STATE_ERROR = -1,
    CHECKNET_STATE_STOPPED = 0,
    CHECKNET_STATE_OPENED = 1,
    CHECKNET_STATE_REQUESTING = 2,
    CHECKNET_STATE_CONNECTED = 3,
};

// The process-wide lock of the check's shared switches; start-up and exit.
void InitCheckNetLock();
void DeleteCheckNetLock();

class CCheckNet {
public:
    // A check never stays pending longer than this.
    static constexpr unsigned kDefaultTimeoutMs = 30000;

    CCheckNet();
    // Stops a running check (its thread is joined).
    ~CCheckNet();
    CCheckNet(const CCheckNet&) = delete;
    CCheckNet& operator=(const CCheckNet&) = delete;

    // Empty: always offline. Otherwise "http://" goes in front unless the
    // text begins with "http://" or "https://" (any letter case).
    void SetServer(const std::string& server);
    const std::string& GetServer() const { return m_server; }
    // Milliseconds a check may stay pending; 0 gives the default.
    void SetTimeout(unsigned ms) { m_timeoutMs = ms ? ms : kDefaultTimeoutMs; }
    unsigned GetTimeout() const { return m_timeoutMs; }

    // Registers the window; a window registered before gets the new number.
    void AddListener(QObject* window, uint32_t message);

    // Stops a running check and starts a new one. Without a server, or when
    // the request cannot start, the listeners hear offline at once.
    void Start(int flag);
    // Ends the check and tells the listeners when the answer is in or the
    // time-out has passed; otherwise nothing.
    void Poll();
    // Ends a running check without an answer.
    void Stop();

    // 0 no answer yet, 2 connected, -1 error.
    int GetIsConnected() const { return m_connected.load(); }
    int GetState() const { return m_state.load(); }

private:
    void NotifyListeners(int online);
    void Check(std::string url, unsigned timeoutMs);

    std::string m_server;
    unsigned m_timeoutMs = kDefaultTimeoutMs;
    int m_flag = 0;
    std::chrono::steady_clock::time_point m_started;
    std::atomic<int> m_connected {0};
    std::atomic<int> m_state {CHECKNET_STATE_STOPPED};
    std::atomic<bool> m_cancel {false};
    std::thread m_thread;
    std::vector<std::pair<QPointer<QObject>, uint32_t>> m_listeners;
    // Lives on the owner's thread: queued Poll calls and the time-out go
    // through it and die with it.
    std::unique_ptr<QObject> m_context;
};

} // namespace fw
