// The resumable downloader on its own, against the lab server on 127.0.0.1:
// its transfer threads run beside the calls of the owner, which is what the
// ThreadSanitizer build checks.

#include "delivery/engine/downloadengine.h"

#include "tools/labserver.h"

#include "common/randombytes.h"
#include "common/tempdir.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>

namespace {

namespace fs = std::filesystem;
using fw::CDownloadEngine;
using fw::DownloadJobInfo;
using fw::DownloadJobState;

// Collects the engine's news from its transfer threads.
class Notify : public fw::IDownloadNotify {
public:
    // Outcome and job id go into one string, so a single comparison checks both.
    void OnJobTransferred(const std::string& jobId) override { Add("transferred " + jobId); }
    void OnJobError(const std::string& jobId) override { Add("error " + jobId); }

    // The first piece of news, waiting for it up to a generous bound.
    std::string Wait()
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        // The condition is tested before sleeping, so news that came before the call is not
        // missed. After 60 seconds without news the result is an empty string, which matches no
        // expected text. The piece is not removed, so another call returns the same one.
        m_cv.wait_for(lock, std::chrono::seconds(60), [this] { return !m_news.empty(); });
        return m_news.empty() ? std::string() : m_news.front();
    }

private:
    void Add(std::string news)
    {
        // Runs on a transfer thread while the test may be inside Wait, so the list is touched only
        // under the mutex.
        std::lock_guard<std::mutex> lock(m_mutex);
        m_news.push_back(std::move(news));
        m_cv.notify_all();
    }

    std::mutex m_mutex;
    std::condition_variable m_cv;
    std::vector<std::string> m_news;
};

class DownloadEngineTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(lab.Start()); }

    // Engines made in one test share a store folder, so a later one can attach to a job that an
    // earlier one left.
    std::shared_ptr<CDownloadEngine> NewEngine()
    {
        auto engine = std::make_shared<CDownloadEngine>(dir / "store");
        engine->SetRetryPolicy(std::chrono::milliseconds(20), 3);
        return engine;
    }

    // Leaves the job unstarted. The caller resumes it once it holds the id, with the listener
    // already in place.
    std::string NewJob(CDownloadEngine& engine, const std::string& path, const fs::path& local)
    {
        std::string id;
        EXPECT_TRUE(engine.CreateJob("content", id));
        EXPECT_TRUE(engine.AddFile(id, lab.Url(path), local));
        EXPECT_TRUE(engine.SetNotify(id, notify));
        return id;
    }

    fwtest::TempDir dir;
    fw::CLabServer lab;
    std::shared_ptr<Notify> notify = std::make_shared<Notify>();
};

TEST_F(DownloadEngineTest, ResumesAfterACutAndCompletes)
{
    const std::string bytes = fwtest::XorShiftBytes(3 << 20, 5);
    lab.AddFile("/c/a.bin", bytes);
    fw::LabFault cut;
    // The cut comes after 1048576 of 3145728 bytes, so the second request must ask for
    // "bytes=1048576-".
    cut.answerCutAfterBytes = 1 << 20;
    lab.FailNext(1, cut, "/c/a.bin");

    auto engine = NewEngine();
    const fs::path local = dir / "a.bin";
    const std::string id = NewJob(*engine, "/c/a.bin", local);
    ASSERT_TRUE(engine->Resume(id));
    ASSERT_EQ("transferred " + id, notify->Wait());

    DownloadJobInfo info;
    ASSERT_TRUE(engine->GetInfo(id, info));
    // Transferred means that all bytes are here, but the job stays in the engine until Complete
    // puts the file at its target and drops the job.
    EXPECT_EQ(DownloadJobState::Transferred, info.state);
    EXPECT_EQ(bytes.size(), info.bytesDone);
    ASSERT_TRUE(engine->Complete(id));
    EXPECT_TRUE(fwtest::ReadFileBytes(local) == bytes);
    EXPECT_TRUE(engine->EnumJobs().empty());
    ASSERT_EQ(2u, lab.Requests().size());
    EXPECT_EQ("bytes=" + std::to_string(1 << 20) + "-", lab.Requests()[1].Header("range"));
}

TEST_F(DownloadEngineTest, AnEngineEndingMidTransferResumesInTheNext)
{
    const std::string bytes = fwtest::XorShiftBytes(1 << 20, 9);
    lab.AddFile("/c/b.bin", bytes);
    fw::LabFault slow;
    slow.delayMs = 30000;  // held until the engine ends and the server stops waiting
    lab.FailNext(1, slow, "/c/b.bin");

    const fs::path local = dir / "b.bin";
    std::string id;
    {
        auto engine = NewEngine();
        id = NewJob(*engine, "/c/b.bin", local);
        ASSERT_TRUE(engine->Resume(id));
        DownloadJobInfo info;
        // Asks for the state from the test's thread while the transfer may be running on its own.
        ASSERT_TRUE(engine->GetInfo(id, info));
        // The engine ends here with the transfer thread inside its request.
    }
    // The first engine may end before its request reaches the server, which would leave the
    // one-time fault unspent. Cleared, it cannot hold up the second engine's request for 30
    // seconds.
    lab.ClearFaults();

    auto engine = NewEngine();
    // Attaching by id picks up the job from the shared store. Resume is not called again, as the
    // job was already running when the first engine ended.
    ASSERT_TRUE(engine->Attach(id));
    ASSERT_TRUE(engine->SetNotify(id, notify));
    ASSERT_EQ("transferred " + id, notify->Wait());
    ASSERT_TRUE(engine->Complete(id));
    EXPECT_TRUE(fwtest::ReadFileBytes(local) == bytes);
}

TEST_F(DownloadEngineTest, CancelStopsARunningTransfer)
{
    lab.AddFile("/c/c.bin", fwtest::XorShiftBytes(1 << 20, 3));
    fw::LabFault slow;
    // The long delay keeps the transfer from finishing first, so Cancel meets a job still under
    // way.
    slow.delayMs = 30000;
    lab.FailNext(1, slow, "/c/c.bin");

    auto engine = NewEngine();
    const fs::path local = dir / "c.bin";
    const std::string id = NewJob(*engine, "/c/c.bin", local);
    ASSERT_TRUE(engine->Resume(id));
    ASSERT_TRUE(engine->Cancel(id));
    DownloadJobInfo info;
    // Cancel also forgets the job, so its id is no longer known.
    EXPECT_FALSE(engine->GetInfo(id, info));
    EXPECT_FALSE(fs::exists(local));
    // Checked without waiting, so the partial file must already be gone when Cancel returns.
    EXPECT_FALSE(fs::exists(CDownloadEngine::PartFilePath(local, id)));
}

} // namespace
