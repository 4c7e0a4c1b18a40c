#pragma once
// A background thread that waits for a start signal, works in steps and is
// told to stop between steps.
//
// The thread is started only by Start(), after the derived object is whole,
// so Run never sees a half-built object. A derived class calls Stop() in its
// own destructor: the base destructor stops too, but by then the derived
// members are gone.

#include "core/shared/stopsignal.h"

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>

namespace fw {

class CWorkerThread {
public:
    // Answers of WaitForWork.
    static constexpr int kWaitFailed = 0;
    static constexpr int kWaitWake = 1;
    static constexpr int kWaitStop = 2;
    static constexpr int kWaitTimeout = 3;
    // How much nicer than the user-interface thread the thread runs.
    static constexpr int kNicerSteps = 2;

    // lock, when given, is shared with the owner and taken around Wake.
    explicit CWorkerThread(std::mutex* lock = nullptr);
    virtual ~CWorkerThread();
    CWorkerThread(const CWorkerThread&) = delete;
    CWorkerThread& operator=(const CWorkerThread&) = delete;

    // Constructs a T and starts its thread; null when the thread cannot start.
    template <class T, class... Args>
    static std::unique_ptr<T> Create(Args&&... args)
    {
        auto worker = std::make_unique<T>(std::forward<Args>(args)...);
        if (!worker->Start())
            return nullptr;
        return worker;
    }

    // Starts the thread (below normal priority unless NicerSteps says
    // otherwise); once. False when it runs already, was stopped, or cannot
    // be created.
    bool Start();
    // Lets the thread begin its work; only the first call does anything.
    void Wake();
    // Asks the thread to end and waits for it up to wait; true when it ended
    // (it is then joined). A thread busy with a long step keeps running and a
    // later Stop or the destructor joins it.
    virtual bool Stop(std::chrono::milliseconds wait = std::chrono::milliseconds(15000));

    bool IsRunning() const;

protected:
    // The thread's work; the loop calls WaitForWork before each step.
    virtual void Run() = 0;
    // How much nicer than the starting thread this one runs; read once, as
    // the thread starts.
    virtual int NicerSteps() const { return kNicerSteps; }

    // Waits for the stop or the wake signal: kWaitStop when stop is set (also
    // when both are), kWaitWake when only wake is, kWaitTimeout after timeout.
    int WaitForWork();
    int WaitForWork(std::chrono::milliseconds timeout);
    // For steps that want to end early.
    bool IsStopRequested() const;

private:
    void ThreadProc();

    std::mutex* m_lock;
    mutable std::mutex m_mutex;
    std::condition_variable m_signal;
    std::condition_variable m_ended;
    bool m_stop = false;
    bool m_wake = false;
    bool m_mayWake = true;
    bool m_started = false;
    bool m_running = false;
    // Lets a file prompt asked on this thread give up once the stop is asked.
    CStopSignal m_stopSignal;
    std::thread m_thread;
};

} // namespace fw
