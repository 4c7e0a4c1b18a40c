// The worker thread base: started after construction, woken once, stopped
// between steps and always joined.

#include "delivery/engine/workerthread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace {

// A worker that counts its steps; each step may be held up by a gate.
class Counter : public fw::CWorkerThread {
public:
    ~Counter() override { Stop(); }
    std::atomic<int> steps {0};
    std::atomic<bool> ended {false};
    std::atomic<int> holdMs {0};
    std::atomic<int> maxSteps {3};   // set by the test while the thread runs

protected:
    void Run() override
    {
        while (steps < maxSteps && WaitForWork() != kWaitStop) {
            if (holdMs > 0)
                std::this_thread::sleep_for(std::chrono::milliseconds(holdMs.load()));
            ++steps;
        }
        ended = true;
    }
};

TEST(WorkerThread, WakeRunsTheStepsAndStopBeforeWakeRunsNone)
{
    auto worker = fw::CWorkerThread::Create<Counter>();
    ASSERT_NE(nullptr, worker);
    EXPECT_FALSE(worker->Start());   // once only
    worker->Wake();
    worker->Wake();
    EXPECT_TRUE(worker->Stop(std::chrono::seconds(10)));
    auto idle = fw::CWorkerThread::Create<Counter>();
    ASSERT_NE(nullptr, idle);
    EXPECT_TRUE(idle->Stop(std::chrono::seconds(10)));
    EXPECT_EQ(0, idle->steps);
    EXPECT_TRUE(idle->ended);

    auto woken = fw::CWorkerThread::Create<Counter>();
    woken->Wake();
    for (int i = 0; i < 1000 && !woken->ended; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_EQ(3, woken->steps);
    EXPECT_TRUE(woken->Stop());
}

TEST(WorkerThread, ALongStepOutlastsStopButIsJoinedBeforeTheObjectGoes)
{
    auto worker = fw::CWorkerThread::Create<Counter>();
    worker->holdMs = 300;
    worker->maxSteps = 1000;
    worker->Wake();
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(worker->Stop(std::chrono::milliseconds(10)));
    EXPECT_TRUE(worker->IsRunning());
    const int steps = worker->steps;
    worker.reset();   // joins: the running step ends, no further one starts
    EXPECT_LE(steps, 1);
}

} // namespace
