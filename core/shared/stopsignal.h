#pragma once

#include <functional>
#include <map>
#include <mutex>

namespace fw {

// A worker thread's request to stop, as a prompt asked on that thread sees
// it: the user-interface thread may be waiting for the worker to end, so a
// prompt must not wait for that thread once the stop is asked for.
class CStopSignal {
public:
    void Request();
    bool IsRequested() const;
    // fn runs once when the stop is requested (on the requesting thread), or
    // here at once when it already was (then 0 is returned). After Unsubscribe
    // returns, fn no longer runs.
    int Subscribe(std::function<void()> fn);
    void Unsubscribe(int token);

private:
    mutable std::mutex m_mutex;
    bool m_requested = false;
    int m_nextToken = 1;
    std::map<int, std::function<void()>> m_hooks;
};
// The stop signal of the calling thread: set by a worker for its own thread
// while it runs; null on other threads.
void SetThreadStopSignal(CStopSignal* signal);
CStopSignal* GetThreadStopSignal();

} // namespace fw
