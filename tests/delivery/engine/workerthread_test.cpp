// The worker thread base: started after construction, woken once, stopped
// between steps and always joined.

#include "delivery/engine/workerthread.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace {

using namespace std::chrono_literals;

// What a worker did, kept outside it so a test can read it after the worker
// is gone. A held step waits until the test releases it.
struct Record {
    std::mutex mutex;
    std::condition_variable changed;
    int steps = 0;
    bool inStep = false;
    bool ended = false;
    bool hold = false;

    void Release()
    {
        {
            std::lock_guard lock(mutex);
            hold = false;
        }
        changed.notify_all();
    }

    template <class Pred>
    bool WaitFor(Pred pred)
    {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, 30s, pred);
    }
};

class Counter : public fw::CWorkerThread {
public:
    explicit Counter(Record& record, int maxSteps = 3) : m_record(record), m_maxSteps(maxSteps) {}
    // A held step is let go only once stop is asked, so no further step starts.
    ~Counter() override
    {
        Stop(0ms);
        m_record.Release();
        Stop();
    }

protected:
    void Run() override
    {
        for (;;) {
            {
                std::lock_guard lock(m_record.mutex);
                if (m_record.steps >= m_maxSteps)
                    break;
            }
            if (WaitForWork() == kWaitStop)
                break;
            std::unique_lock lock(m_record.mutex);
            m_record.inStep = true;
            m_record.changed.notify_all();
            m_record.changed.wait(lock, [this] { return !m_record.hold; });
            ++m_record.steps;
            m_record.inStep = false;
        }
        {
            std::lock_guard lock(m_record.mutex);
            m_record.ended = true;
        }
        m_record.changed.notify_all();
    }

private:
    Record& m_record;
    int m_maxSteps;
};

TEST(WorkerThread, WakeRunsTheStepsAndStopBeforeWakeRunsNone)
{
    Record first;
    auto worker = fw::CWorkerThread::Create<Counter>(first);
    ASSERT_NE(nullptr, worker);
    EXPECT_FALSE(worker->Start());   // once only
    worker->Wake();
    worker->Wake();
    EXPECT_TRUE(worker->Stop(10s));

    Record idleRecord;
    auto idle = fw::CWorkerThread::Create<Counter>(idleRecord);
    ASSERT_NE(nullptr, idle);
    EXPECT_TRUE(idle->Stop(10s));
    EXPECT_EQ(0, idleRecord.steps);
    EXPECT_TRUE(idleRecord.ended);

    Record wokenRecord;
    auto woken = fw::CWorkerThread::Create<Counter>(wokenRecord);
    ASSERT_NE(nullptr, woken);
    woken->Wake();
    ASSERT_TRUE(wokenRecord.WaitFor([&] { return wokenRecord.ended; }));
    EXPECT_EQ(3, wokenRecord.steps);
    EXPECT_TRUE(woken->Stop());
}

TEST(WorkerThread, ALongStepOutlastsStopButIsJoinedBeforeTheObjectGoes)
{
    Record record;
    record.hold = true;
    auto worker = fw::CWorkerThread::Create<Counter>(record, 1000);
    ASSERT_NE(nullptr, worker);
    worker->Wake();
    ASSERT_TRUE(record.WaitFor([&] { return record.inStep; }));
    EXPECT_FALSE(worker->Stop(10ms));
    EXPECT_TRUE(worker->IsRunning());
    worker.reset();   // releases the step and joins: no further step starts
    EXPECT_TRUE(record.ended);
    EXPECT_EQ(1, record.steps);
}

} // namespace
