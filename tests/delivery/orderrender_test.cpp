// The order render job: messages and records in order, pages in both
// background modes, pictures cut as the order keys them, stops and failures.

#include "common/messagereceiver.h"
#include "common/smalldisk.h"
#include "delivery/renderfixture.h"

#include <QImage>
#include <QImageReader>

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <mutex>
#include <vector>

namespace {

using namespace fw;
using fwtest::MessageReceiver;

struct RenderRun {
    std::unique_ptr<MessageReceiver> receiver = std::make_unique<MessageReceiver>();
    std::mutex lock;
    std::vector<COrderImage> queued;
    std::unique_ptr<CRenderJob> job;

    void Start(CRenderJobSettings settings, std::function<void(RenderRun&, const COrderImage&)> onQueue = nullptr)
    {
        job = std::make_unique<CRenderJob>(std::move(settings), receiver.get(), [this, onQueue](const COrderImage& r) {
            std::lock_guard<std::mutex> guard(lock);
            queued.push_back(r);
            if (onQueue)
                onQueue(*this, r);
        });
        job->Start();
    }
    // Runs until the job's last message has come.
    bool WaitForEnd()
    {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (std::chrono::steady_clock::now() < end) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
            for (const auto& m : receiver->got)
                if (m.message == kMsgRenderDone || m.message == kMsgRenderStopped || m.message == kMsgRenderFailed)
                    return true;
        }
        return false;
    }
    std::vector<uint32_t> Messages() const
    {
        std::vector<uint32_t> out;
        for (const auto& m : receiver->got)
            out.push_back(m.message);
        return out;
    }
};

std::vector<uint32_t> Expected(size_t ready, uint32_t end)
{
    std::vector<uint32_t> out {kMsgRenderCount};
    out.insert(out.end(), ready, kMsgRenderImageReady);
    out.push_back(end);
    return out;
}

bool IsBlue(QRgb c)
{
    return qBlue(c) > 180 && qRed(c) < 80 && qGreen(c) < 80;
}

class OrderRenderTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(world.order.BuildXml()) << world.order.GetLastError(); }
    fwtest::RenderWorld world;
};

TEST_F(OrderRenderTest, RendersPagesThenPicturesInOrder)
{
    CRenderJobSettings settings = world.Settings();
    // Three pages of the card, two cuts of one picture (the cut used twice
    // is one image) and the PNG.
    ASSERT_EQ(6u, settings.pictures.size());
    const OrderImageMap pictures = settings.pictures;
    const OrderCropMap crops = settings.crops;
    RenderRun run;
    run.Start(std::move(settings));
    ASSERT_TRUE(run.WaitForEnd());
    run.job->Join();
    EXPECT_EQ(Expected(6, kMsgRenderDone), run.Messages());
    EXPECT_EQ(6u, run.receiver->got.front().w);
    ASSERT_EQ(6u, run.queued.size());

    // The pages first, in page order; the page with a background file has
    // no mask, the two without have one.
    for (int i = 0; i < 3; ++i) {
        const COrderImage& page = run.queued[i];
        EXPECT_EQ(COrder::MakeImageFileName(*world.basket.Products().begin(), i), page.m_strPageKey);
        EXPECT_TRUE(std::filesystem::exists(world.folder / (page.m_strExternalId + ".jpg")));
        EXPECT_EQ(i != 1, page.m_bMask);
        EXPECT_EQ(i != 1, std::filesystem::exists(world.folder / (page.m_strExternalId + ".png")));
    }
    EXPECT_EQ(1, run.queued[0].m_nCover);
    // Card pages at print size, the inside turned.
    EXPECT_EQ(QSize(1240, 1748),
              QImageReader(QString::fromStdString((world.folder / run.queued[0].m_strTargetFile).string())).size());
    EXPECT_EQ(QSize(1748, 1240),
              QImageReader(QString::fromStdString((world.folder / run.queued[2].m_strTargetFile).string())).size());
    // and saying the resolution they print at.
    for (int i = 0; i < 3; ++i) {
        const QImage page(QString::fromStdString((world.folder / run.queued[i].m_strTargetFile).string()));
        EXPECT_EQ(300, qRound(page.dotsPerMeterX() * 0.0254)) << i;
        EXPECT_EQ(300, qRound(page.dotsPerMeterY() * 0.0254)) << i;
    }

    // Then the pictures in key order, each cut to its own rectangle.
    size_t index = 3;
    for (const auto& [key, image] : pictures) {
        if (!image.m_strPageKey.empty())
            continue;
        ASSERT_LT(index, run.queued.size());
        EXPECT_EQ(image.m_strExternalId, run.queued[index++].m_strExternalId);
        const auto target = world.folder / image.m_strTargetFile;
        const COrderCrop crop = crops.at(key);
        const QImage out(QString::fromStdString(target.string()));
        ASSERT_FALSE(out.isNull()) << key;
        if (crop == COrderCrop {100, 50, 300, 250}) {
            EXPECT_EQ(QSize(200, 200), out.size());
            EXPECT_TRUE(IsBlue(out.pixel(2, 2)));   // the red and green edges are cut away
        } else if (crop == COrderCrop {300, 200, 600, 500}) {
            EXPECT_EQ(QSize(100, 100), out.size());  // clamped to the picture
        } else {
            EXPECT_EQ(QSize(200, 100), out.size());  // the PNG whole, as JPEG
            const std::string bytes = fwtest::ReadBytes(target);
            EXPECT_EQ(static_cast<char>(0xFF), bytes.at(0));
            EXPECT_EQ(static_cast<char>(0xD8), bytes.at(1));
        }
    }

    // A render again into the same folder gives the same records.
    RenderRun again;
    again.Start(world.Settings());
    ASSERT_TRUE(again.WaitForEnd());
    again.job->Join();
    ASSERT_EQ(run.queued.size(), again.queued.size());
    for (size_t i = 0; i < run.queued.size(); ++i)
        EXPECT_EQ(run.queued[i].m_strExternalId, again.queued[i].m_strExternalId);
}

TEST_F(OrderRenderTest, OneWorkerGivesTheSameOrder)
{
    CRenderJobSettings many = world.Settings();
    CRenderJobSettings one = world.Settings();
    one.workers = 1;
    RenderRun a;
    a.Start(std::move(many));
    ASSERT_TRUE(a.WaitForEnd());
    a.job->Join();
    RenderRun b;
    b.Start(std::move(one));
    ASSERT_TRUE(b.WaitForEnd());
    b.job->Join();
    ASSERT_EQ(a.queued.size(), b.queued.size());
    for (size_t i = 0; i < a.queued.size(); ++i)
        EXPECT_EQ(a.queued[i].m_strExternalId, b.queued[i].m_strExternalId);
}

TEST_F(OrderRenderTest, PictureProductsOnlyDeliverPictures)
{
    // Mode 2 skips the pages; so does a product whose type renders nothing.
    CRenderJobSettings settings = world.Settings();
    settings.mode = 2;
    RenderRun run;
    run.Start(std::move(settings));
    ASSERT_TRUE(run.WaitForEnd());
    run.job->Join();
    EXPECT_EQ(Expected(3, kMsgRenderDone), run.Messages());
    for (const COrderImage& r : run.queued)
        EXPECT_TRUE(r.m_strPageKey.empty());

    CRenderJobSettings noType = world.Settings();
    for (auto& product : noType.products)
        if (product.first.m_strProductCode == "CARD-A6")
            product.second = nullptr;   // not in the catalogue: skipped silently
    RenderRun skipped;
    skipped.Start(std::move(noType));
    ASSERT_TRUE(skipped.WaitForEnd());
    skipped.job->Join();
    EXPECT_EQ(Expected(3, kMsgRenderDone), skipped.Messages());
}

// Workers beyond the renderers wait for one: the run gives what one worker
// gives, and a stop reaches workers still waiting.
TEST_F(OrderRenderTest, WorkersShareFewerRenderers)
{
    CRenderJobSettings one = world.Settings();
    one.workers = 1;
    RenderRun alone;
    alone.Start(one);
    ASSERT_TRUE(alone.WaitForEnd());
    alone.job->Join();

    CRenderJobSettings shared = world.Settings();
    shared.workers = 4;
    shared.renderers = 1;
    RenderRun run;
    run.Start(shared);
    ASSERT_TRUE(run.WaitForEnd());
    run.job->Join();
    EXPECT_EQ(alone.Messages(), run.Messages());
    ASSERT_EQ(alone.queued.size(), run.queued.size());
    for (size_t i = 0; i < run.queued.size(); ++i)
        EXPECT_EQ(alone.queued[i].m_strTargetFile, run.queued[i].m_strTargetFile);

    RenderRun stopped;
    stopped.Start(shared, [](RenderRun& r, const COrderImage&) {
        if (r.queued.size() == 1)
            r.job->RequestStop();
    });
    ASSERT_TRUE(stopped.WaitForEnd());
    stopped.job->Join();
    EXPECT_EQ(Expected(1, kMsgRenderStopped), stopped.Messages());
}

TEST_F(OrderRenderTest, AStopBetweenTwoFilesEndsTheRun)
{
    RenderRun run;
    run.Start(world.Settings(), [](RenderRun& r, const COrderImage&) {
        if (r.queued.size() == 2)
            r.job->RequestStop();
    });
    ASSERT_TRUE(run.WaitForEnd());
    run.job->Join();
    // The file made after the stop is not queued, and no other end follows.
    EXPECT_EQ(Expected(2, kMsgRenderStopped), run.Messages());
    EXPECT_EQ(2u, run.queued.size());
    EXPECT_EQ(2, run.job->GetStopFlag());
    EXPECT_EQ(kMsgRenderStopped, run.job->GetEndMessage());
    // A stop after the end changes nothing.
    run.job->RequestStop();
    EXPECT_EQ(2, run.job->GetStopFlag());
}

TEST_F(OrderRenderTest, AFailingPictureFailsTheRun)
{
    CRenderJobSettings settings = world.Settings();
    // The PNG is broken after the order was built: the run fails after the
    // files before it were delivered.
    std::ofstream(world.dir / "Products" / "Card" / "000002" / "000002.png") << "broken";
    size_t before = 0;
    for (const auto& [key, image] : settings.pictures)
        if (image.m_strSourcePath.find("000002.png") == std::string::npos)
            ++before;
        else
            break;
    RenderRun run;
    run.Start(std::move(settings));
    ASSERT_TRUE(run.WaitForEnd());
    run.job->Join();
    const std::vector<uint32_t> got = run.Messages();
    EXPECT_EQ(kMsgRenderFailed, got.back());
    EXPECT_EQ(std::count(got.begin(), got.end(), kMsgRenderFailed), 1);
    EXPECT_EQ(std::count(got.begin(), got.end(), kMsgRenderDone), 0);
    EXPECT_EQ(run.queued.size(), static_cast<size_t>(std::count(got.begin(), got.end(), kMsgRenderImageReady)));
    EXPECT_LT(run.queued.size(), 6u);
    (void)before;

    // An unreadable product file fails before any page.
    CRenderJobSettings missing = world.Settings();
    std::filesystem::remove(world.dir / "Products" / "Card" / "000001" / "product.dat");
    RenderRun failed;
    failed.Start(std::move(missing));
    ASSERT_TRUE(failed.WaitForEnd());
    failed.job->Join();
    EXPECT_EQ(Expected(0, kMsgRenderFailed), failed.Messages());
}

// A full disk fails the run with the write's own error and the room the
// order still needs there; with that room made, the same order renders whole.
TEST_F(OrderRenderTest, AFullDiskFailsWithTheRoomStillNeeded)
{
    fwtest::SmallDisk disk(world.folder, 16 << 20);
    if (!disk.Ok())
        GTEST_SKIP() << "a small disk cannot be mounted here (not root)";
    ASSERT_TRUE(disk.Fill(48 * 1024));
    RenderRun run;
    run.Start(world.Settings());
    ASSERT_TRUE(run.WaitForEnd());
    run.job->Join();
    const fwtest::PostedMessage end = run.receiver->got.back();
    ASSERT_EQ(kMsgRenderFailed, end.message);
    EXPECT_EQ(ENOSPC, static_cast<int>(end.w));
    EXPECT_GE(end.l, 1);

    // The failed try's files go (as the view has them go) and the room
    // named is made: the next try has what it needs.
    for (const auto& entry : std::filesystem::directory_iterator(world.folder))
        if (entry.path().filename() != ".filler")
            std::filesystem::remove_all(entry.path());
    ASSERT_TRUE(disk.Free(static_cast<uint64_t>(end.l) << 20));
    RenderRun again;
    again.Start(world.Settings());
    ASSERT_TRUE(again.WaitForEnd());
    again.job->Join();
    EXPECT_EQ(kMsgRenderDone, again.Messages().back());
    EXPECT_EQ(0, again.receiver->got.back().w);
}

// The order file met a full disk: nothing is rendered, and the run fails at
// once with that error and the room the whole order needs.
TEST_F(OrderRenderTest, AnOrderFileOnAFullDiskFailsAtOnceWithTheWholeOrdersRoom)
{
    CRenderJobSettings settings = world.Settings();
    settings.orderFileError = ENOSPC;
    settings.orderFileBytes = 40u << 20;   // as if the order file alone took 40 MB
    RenderRun run;
    run.Start(std::move(settings));
    ASSERT_TRUE(run.WaitForEnd());
    run.job->Join();
    EXPECT_EQ(Expected(0, kMsgRenderFailed), run.Messages());
    const fwtest::PostedMessage end = run.receiver->got.back();
    EXPECT_EQ(ENOSPC, static_cast<int>(end.w));
    // However free the test's disk, a tenth of what is to be written is asked for.
    EXPECT_GE(end.l, 4);
    EXPECT_TRUE(std::filesystem::is_empty(world.folder));
}

TEST_F(OrderRenderTest, MessagesReachTheWindowOnlyWhileItExists)
{
    RenderRun run;
    run.Start(world.Settings());
    run.receiver.reset();   // the view goes while the job runs
    run.job->Join();
    EXPECT_TRUE(run.job->IsFinished());
    EXPECT_EQ(kMsgRenderDone, run.job->GetEndMessage());
    // Its messages are dropped, not delivered to a freed window.
    QCoreApplication::processEvents();

    // Without a window nothing is queued or posted at all.
    CRenderJob quiet(world.Settings(), nullptr, [](const COrderImage&) { FAIL() << "queued without a window"; });
    quiet.Start();
    quiet.Join();
    EXPECT_EQ(kMsgRenderDone, quiet.GetEndMessage());
}

} // namespace
