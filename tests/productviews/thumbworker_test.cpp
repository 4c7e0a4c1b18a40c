// The spread thumbnail worker: jobs, hand-out order, pausing, removal while
// in work, and stopping while a job is under way.

#include "common/exifjpeg.h"
#include "common/labappenv.h"
#include "common/messagereceiver.h"
#include "common/tempdir.h"
#include "productviews/productviewmessages.h"
#include "productviews/spreadthumbworker.h"
#include "spread/prodspreadstate.h"
#include "viewfixture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <thread>

using namespace fw;
using fwtest::AlbumDefs;
using fwtest::WaitUntil;

namespace {

const auto* const kEnv = ::testing::AddGlobalTestEnvironment(new fwtest::LabAppEnvironment);

// Holds the worker at a step until released.
struct Gate {
    std::mutex mutex;
    std::condition_variable cv;
    bool open = false;
    std::atomic<int> arrived{0};
    void Pass()
    {
        std::unique_lock lock(mutex);
        ++arrived;
        cv.notify_all();
        cv.wait(lock, [this] { return open; });
    }
    bool WaitArrived(int n)
    {
        std::unique_lock lock(mutex);
        return cv.wait_for(lock, std::chrono::seconds(20), [&] { return arrived.load() >= n; });
    }
    void Open()
    {
        std::lock_guard lock(mutex);
        open = true;
        cv.notify_all();
    }
};

struct WorkerFixture {
    WorkerFixture()
    {
        worker = std::make_unique<CSpreadThumbWorker>(lock);
        worker->SetDefinitions(defs.type, defs.predef);
        worker->SetProductFolder(dir.path().string());
        worker->SetThumbnailSize(128, 64);
        worker->SetTargetWindow(&view);
    }
    AlbumDefs defs;
    fwtest::TempDir dir;
    std::mutex lock;
    fwtest::MessageReceiver view;
    std::unique_ptr<CSpreadThumbWorker> worker;
};

} // namespace

TEST(ThumbWorker, DuplicatesAreRefusedAndAPausedWorkerWaitsForTheWake)
{
    WorkerFixture f;
    auto a = f.defs.NewSpread(2, 2);
    auto b = f.defs.NewSpread(1, 1);
    f.worker->Pause();
    EXPECT_TRUE(f.worker->AddJob(a.get(), false));
    EXPECT_FALSE(f.worker->AddJob(a.get(), false));
    EXPECT_TRUE(f.worker->IsPaused());
    EXPECT_EQ(f.worker->GetQueuedJobCount(), 1);
    EXPECT_TRUE(f.worker->AddJob(b.get(), true));
    // Woken: working, or paused again only once both are done.
    EXPECT_TRUE(!f.worker->IsPaused() || f.worker->FinishedCount() == 2);
    ASSERT_TRUE(WaitUntil([&] { return f.worker->FinishedCount() == 2; }));
    // One message for both: the view is woken once for what it has yet to take.
    ASSERT_TRUE(f.view.WaitFor(1));
    QCoreApplication::sendPostedEvents(&f.view);
    ASSERT_EQ(f.view.got.size(), 1u);
    EXPECT_EQ(f.view.got[0].message, viewmsg::kThumbnailReady);

    // Handed out in the order they were added, each with its results.
    CThumbJob job;
    ASSERT_TRUE(f.worker->TakeFinishedJob(job));
    EXPECT_EQ(job.node, a.get());
    ASSERT_TRUE(job.result);
    EXPECT_EQ(job.result->Name(), "spread");
    EXPECT_FALSE(job.bitmap.isNull());
    EXPECT_LE(job.bitmap.width(), 128);
    EXPECT_LE(job.bitmap.height(), 64);
    ASSERT_TRUE(f.worker->TakeFinishedJob(job));
    EXPECT_EQ(job.node, b.get());
    EXPECT_FALSE(f.worker->TakeFinishedJob(job));
    EXPECT_EQ(f.worker->GetJobCount(), 0);
    // With nothing left it pauses itself.
    EXPECT_TRUE(WaitUntil([&] { return f.worker->IsPaused(); }));
    // Everything taken: the next finished job wakes the view again.
    auto c = f.defs.NewSpread(1, 1);
    EXPECT_TRUE(f.worker->AddJob(c.get(), true));
    ASSERT_TRUE(f.view.WaitFor(2));
    ASSERT_TRUE(f.worker->TakeFinishedJob(job));
    EXPECT_EQ(job.node, c.get());
}

// A view that takes every finished job on each wake-up, as the product view does.
class DrainingView : public QObject {
public:
    CSpreadThumbWorker* worker = nullptr;
    int wakeUps = 0;
    std::vector<const CXmlNode*> taken;
    bool event(QEvent* e) override
    {
        if (!AsMessageEvent(e))
            return QObject::event(e);
        ++wakeUps;
        CThumbJob job;
        while (worker->TakeFinishedJob(job))
            taken.push_back(job.node);
        return true;
    }
    bool WaitForTaken(size_t count)
    {
        return WaitUntil([&] {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
            return taken.size() >= count;
        });
    }
};

// A burst of jobs wakes the view a few times, not once a job (each wake-up
// can take the worker's core on a busy machine); whatever is finished when
// the queue runs dry or the worker is paused is told at once.
TEST(ThumbWorker, ABurstWakesTheViewAFewTimesAndLeavesNothingFinishedUntold)
{
    WorkerFixture f;
    DrainingView view;
    view.worker = f.worker.get();
    f.worker->SetTargetWindow(&view);
    Gate gate;
    std::atomic<int> started {0};
    std::atomic<bool> slow {false};
    f.worker->SetStepHook([&](int step) {
        if (step == 1 && ++started == 4)
            gate.Pass();
        // Jobs far enough apart for the view to take each before the next.
        if (step == 2 && slow)
            std::this_thread::sleep_for(std::chrono::milliseconds(40));
    });
    constexpr int kJobs = 10;
    std::vector<std::unique_ptr<CXmlNode>> spreads;
    for (int i = 0; i < kJobs; ++i) {
        spreads.push_back(f.defs.NewSpread(1, 1));
        ASSERT_TRUE(f.worker->AddJob(spreads.back().get(), true));
    }
    // Held at the fourth job: the three before it reach the view, at the
    // latest when the view pauses the worker.
    ASSERT_TRUE(gate.WaitArrived(1));
    f.worker->Pause();
    gate.Open();
    ASSERT_TRUE(view.WaitForTaken(4));
    EXPECT_EQ(4u, view.taken.size());
    EXPECT_EQ(kJobs - 4, f.worker->GetQueuedJobCount()) << "paused: the rest stays queued";
    for (size_t i = 0; i < view.taken.size(); ++i)
        EXPECT_EQ(spreads[i].get(), view.taken[i]);

    const int wakeUpsBefore = view.wakeUps;
    slow = true;
    f.worker->Resume();
    ASSERT_TRUE(view.WaitForTaken(kJobs));
    EXPECT_EQ(static_cast<size_t>(kJobs), view.taken.size());
    EXPECT_LT(view.wakeUps - wakeUpsBefore, kJobs - 4) << "woken once a job";
    EXPECT_TRUE(WaitUntil([&] { return f.worker->IsPaused(); }));
}

TEST(ThumbWorker, AFinishedJobWaitsBehindTheFrontJob)
{
    WorkerFixture f;
    Gate gate;
    f.worker->SetStepHook([&](int step) {
        if (step == 1)
            gate.Pass();
    });
    auto a = f.defs.NewSpread(2, 2);
    auto b = f.defs.NewSpread(1, 1);
    f.worker->AddJob(a.get(), true);
    ASSERT_TRUE(gate.WaitArrived(1));
    f.worker->AddJob(b.get(), true);
    CThumbJob job;
    EXPECT_FALSE(f.worker->TakeFinishedJob(job)) << "the front job is in work";
    // The front job goes away while in work: the next one comes out, and
    // nothing is handed out for the removed one.
    EXPECT_TRUE(f.worker->RemoveJob(a.get()));
    a.reset();
    gate.Open();
    ASSERT_TRUE(WaitUntil([&] { return f.worker->FinishedCount() >= 1 && f.worker->GetJobCount() == 1; }));
    ASSERT_TRUE(WaitUntil([&] { return f.worker->TakeFinishedJob(job); }));
    EXPECT_EQ(job.node, b.get());
    EXPECT_EQ(f.worker->FinishedCount(), 1);
    EXPECT_EQ(f.worker->GetJobCount(), 0);
}

TEST(ThumbWorker, StopDuringAJobJoinsAndPostsNothing)
{
    WorkerFixture f;
    std::atomic<bool> entered{false};
    auto* worker = f.worker.get();
    f.worker->SetStepHook([&](int step) {
        if (step != 1)
            return;
        entered = true;
        // The job runs on until the owner asks the thread to stop.
        while (!worker->StopRequested())
            std::this_thread::yield();
    });
    auto a = f.defs.NewSpread(2, 2);
    auto b = f.defs.NewSpread(1, 1);
    f.worker->AddJob(a.get(), true);
    f.worker->AddJob(b.get(), false);
    ASSERT_TRUE(WaitUntil([&] { return entered.load(); }));
    f.worker->Stop();
    EXPECT_FALSE(f.worker->IsRunning()) << "joined";
    EXPECT_EQ(f.worker->GetJobCount(), 0) << "every job's results freed";
    // The state it worked on may go now; nothing arrives afterwards.
    a.reset();
    QCoreApplication::sendPostedEvents(&f.view);
    EXPECT_TRUE(f.view.got.empty());
    auto c = f.defs.NewSpread(1, 1);
    EXPECT_FALSE(f.worker->AddJob(c.get(), true)) << "a stopped worker takes no jobs";
    f.worker.reset();   // destruction after Stop is quiet
}

TEST(ThumbWorker, StopBetweenPhotosOfASpreadLeavesTheRestForTheNextRun)
{
    WorkerFixture f;
    fwtest::TempDir photos;
    CProdSpreadState::PhotoList cover, other;
    for (int i = 1; i <= 3; ++i) {
        QImage image(300, 200, QImage::Format_RGB32);
        image.fill(qRgb(40 * i, 120, 60));
        const std::string path = (photos.path() / ("p" + std::to_string(i) + ".jpg")).string();
        ASSERT_TRUE(image.save(QString::fromStdString(path), "JPG"));
        other[i] = path;
    }
    CProdSpreadState maker;
    ASSERT_EQ(maker.InitFromDefinitions(&f.defs.type, &f.defs.predef, 0, 3, cover, other), 1);
    auto spread = maker.WriteNewXml();
    ASSERT_EQ(spread->CollectElements("page/photo/creating").size(), 3u);

    // The first photo (sepia) is held in its filter until the owner stops.
    struct SepiaHold {
        explicit SepiaHold(std::function<void(QImage&)> f) { CProdSpreadState::SetImageFilters({}, std::move(f), {}); }
        ~SepiaHold() { CProdSpreadState::SetImageFilters({}, {}, {}); }
    };
    std::atomic<int> held{0};
    CSpreadThumbWorker* worker = f.worker.get();
    {
        SepiaHold hold([&](QImage&) {
            ++held;
            while (!worker->StopRequested())
                std::this_thread::yield();
        });
        ASSERT_TRUE(f.worker->AddJob(spread.get(), true));
        ASSERT_TRUE(WaitUntil([&] { return held.load() == 1; }));
        f.worker->Stop();
        EXPECT_FALSE(f.worker->IsRunning()) << "joined after the photo under way";
    }
    EXPECT_EQ(f.worker->FinishedCount(), 0) << "a half-finished spread is no result";
    QCoreApplication::sendPostedEvents(&f.view);
    EXPECT_TRUE(f.view.got.empty());
    EXPECT_EQ(spread->CollectElements("page/photo/creating").size(), 3u) << "the kept node is untouched";
    // What the stopped photo wrote is whole.
    for (const auto& entry : std::filesystem::directory_iterator(f.dir.path()))
        EXPECT_FALSE(QImage(QString::fromStdString(entry.path().string())).isNull()) << entry.path();

    // The next run finishes the spread.
    f.worker = std::make_unique<CSpreadThumbWorker>(f.lock);
    f.worker->SetDefinitions(f.defs.type, f.defs.predef);
    f.worker->SetProductFolder(f.dir.path().string());
    f.worker->SetTargetWindow(&f.view);
    ASSERT_TRUE(f.worker->AddJob(spread.get(), true));
    ASSERT_TRUE(f.view.WaitFor(1));
    CThumbJob job;
    ASSERT_TRUE(f.worker->TakeFinishedJob(job));
    ASSERT_TRUE(job.result);
    EXPECT_TRUE(job.result->CollectElements("page/photo/creating").empty());
    for (const CXmlNode* photo : job.result->CollectElements("page/photo")) {
        const std::string name = photo->GetChildText("filename");
        ASSERT_FALSE(name.empty());
        EXPECT_TRUE(std::filesystem::exists(f.dir.path() / name)) << name;
    }
}

// A new spread's thumbnail, drawn from the copies' headers held since they
// were written, is the one the same spread's files give once finished.
TEST(ThumbWorker, ANewSpreadsThumbnailIsTheOneItsCopiesGive)
{
    WorkerFixture f;
    fwtest::TempDir photos;
    CProdSpreadState::PhotoList cover, other;
    for (int i = 1; i <= 3; ++i) {
        const std::string path = (photos.path() / ("p" + std::to_string(i) + ".jpg")).string();
        ASSERT_TRUE(fwtest::WriteFileBytes(path, fwtest::TaggedQuartersJpeg(i == 2 ? 6 : 1, 900, 600, true)));
        other[i] = path;
    }
    CProdSpreadState maker;
    ASSERT_EQ(maker.InitFromDefinitions(&f.defs.type, &f.defs.predef, 0, 3, cover, other), 1);
    auto spread = maker.WriteNewXml();
    const auto thumbnailOf = [&](const CXmlNode* node, int finished) {
        CThumbJob job;
        EXPECT_TRUE(f.worker->AddJob(node, true));
        EXPECT_TRUE(WaitUntil([&] { return f.worker->FinishedCount() == finished; }));
        EXPECT_TRUE(f.worker->TakeFinishedJob(job));
        return job;
    };
    CThumbJob fresh = thumbnailOf(spread.get(), 1);
    ASSERT_TRUE(fresh.result);
    ASSERT_EQ(fresh.result->CollectElements("page/photo/creating").size(), 0u);
    ASSERT_FALSE(fresh.bitmap.isNull());
    const CThumbJob again = thumbnailOf(fresh.result.get(), 2);
    ASSERT_EQ(again.bitmap.size(), fresh.bitmap.size());
    EXPECT_TRUE(again.bitmap == fresh.bitmap);
}

TEST(ThumbWorker, DestructionMidRenderWaitsForTheThread)
{
    WorkerFixture f;
    std::atomic<int> rendered{0};
    Gate gate;
    f.worker->SetStepHook([&](int step) {
        if (step == 2) {
            ++rendered;
            gate.Pass();
        }
    });
    auto a = f.defs.NewSpread(2, 2);
    f.worker->AddJob(a.get(), true);
    ASSERT_TRUE(gate.WaitArrived(1));
    CSpreadThumbWorker* worker = f.worker.get();
    std::thread opener([&] {
        // Let the destructor start before the render returns.
        while (!worker->StopRequested())
            std::this_thread::yield();
        gate.Open();
    });
    f.worker.reset();
    opener.join();
    EXPECT_EQ(rendered.load(), 1);
    QCoreApplication::sendPostedEvents(&f.view);
    EXPECT_TRUE(f.view.got.empty()) << "no result posted over a stopped view";
}
