#include "photos/thumbnailloader.h"

#include "common/tempdir.h"

#include <gtest/gtest.h>

#include <QImage>

#include <atomic>
#include <cstdio>
#include <chrono>
#include <future>
#include <string>
#include <thread>
#include <vector>

using namespace fw;

namespace {

using Clock = std::chrono::steady_clock;

// Small pictures to read.
std::vector<std::string> Pictures(const fwtest::TempDir& dir, int count)
{
    std::vector<std::string> paths;
    for (int i = 0; i < count; ++i) {
        QImage image(40 + 4 * i, 30, QImage::Format_RGB32);
        image.fill(qRgb(20 * i, 100, 200));
        paths.push_back((dir / ("p" + std::to_string(i) + ".jpg")).string());
        EXPECT_TRUE(image.save(QString::fromStdString(paths.back()), "JPEG"));
    }
    return paths;
}

// Takes results until `count` have come or a few seconds have passed.
std::vector<CThumbnailLoader::Result> TakeAll(CThumbnailLoader& loader, size_t count)
{
    std::vector<CThumbnailLoader::Result> all;
    const auto until = Clock::now() + std::chrono::seconds(10);
    while (all.size() < count && Clock::now() < until) {
        for (auto& r : loader.Take(count))
            all.push_back(std::move(r));
        if (all.size() < count)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return all;
}

} // namespace

TEST(ThumbnailLoader, ReadsInOrderUrgentFirstAndDropsWhatWasCancelled)
{
    fwtest::TempDir dir;
    const std::vector<std::string> paths = Pictures(dir, 6);
    // One reader held busy by the first request's notify, so the order of
    // the rest is the loader's, not the threads'.
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::atomic<int> told {0};
    CThumbnailLoader loader([&] {
        if (told++ == 0)
            released.wait_for(std::chrono::seconds(10));
    }, 1);
    const uint64_t first = loader.Request(paths[0], 200, 200);
    while (told.load() == 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    const std::vector<uint64_t> batch = loader.Request({paths[1], paths[2], paths[3]}, 200, 200);
    const uint64_t urgent = loader.Request(paths[4], 200, 200, true);
    loader.Cancel(batch[1]);
    release.set_value();

    std::vector<CThumbnailLoader::Result> results = TakeAll(loader, 4);
    std::vector<uint64_t> order;
    for (const auto& r : results) {
        order.push_back(r.ticket);
        EXPECT_FALSE(r.image.isNull());
    }
    EXPECT_EQ(order, (std::vector<uint64_t> {first, urgent, batch[0], batch[2]}));

    // After CancelAll nothing asked before it comes; what is asked after does.
    loader.Request({paths[0], paths[1]}, 200, 200);
    loader.CancelAll();
    const uint64_t after = loader.Request(paths[5], 200, 200);
    results = TakeAll(loader, 1);
    ASSERT_EQ(results.size(), 1u);
    EXPECT_EQ(results[0].ticket, after);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_TRUE(loader.Take(10).empty());
    EXPECT_FALSE(loader.Rearm());
}

// The owner is the window: none of its calls may wait for a reader, which
// on a busy machine may wait long for a core. A reader that is slow to tell
// the owner (posting to the window) holds nothing the owner needs.
TEST(ThumbnailLoader, TheOwnersCallsNeverWaitForAReader)
{
    fwtest::TempDir dir;
    const std::vector<std::string> paths = Pictures(dir, 3);
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::atomic<bool> telling {false};
    CThumbnailLoader loader([&] {
        telling = true;
        released.wait_for(std::chrono::seconds(60));
    }, 1);
    const uint64_t first = loader.Request(paths[0], 200, 200);
    while (!telling.load())
        std::this_thread::sleep_for(std::chrono::milliseconds(1));

    // The reader is in its notify: every call returns at once.
    const auto start = Clock::now();
    std::vector<CThumbnailLoader::Result> taken = loader.Take(4);
    const uint64_t second = loader.Request(paths[1], 200, 200);
    const uint64_t third = loader.Request(paths[2], 200, 200);
    loader.Cancel(third);
    const bool more = loader.Rearm();
    const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    release.set_value();
    EXPECT_LT(ms, 30000.0) << "the owner waited for the reader's notify";
    ASSERT_EQ(taken.size(), 1u);
    EXPECT_EQ(taken[0].ticket, first);
    EXPECT_FALSE(more);
    EXPECT_FALSE(loader.HasUnsent());

    const std::vector<CThumbnailLoader::Result> rest = TakeAll(loader, 1);
    ASSERT_EQ(rest.size(), 1u);
    EXPECT_EQ(rest[0].ticket, second);
}

// A camera's photo file is read into a buffer an earlier photo left while
// the readers have work, and none is kept once they are idle.
TEST(ThumbnailLoader, KeepsFileBuffersOnlyWhileItReads)
{
    fwtest::TempDir dir;
    std::vector<std::string> paths = Pictures(dir, 2);
    for (const std::string& path : paths) {
        // Bytes after the picture's end make a file of a camera's size.
        std::FILE* file = std::fopen(path.c_str(), "ab");
        ASSERT_NE(file, nullptr);
        const std::vector<char> tail(size_t {6} << 20, '\0');
        EXPECT_EQ(std::fwrite(tail.data(), 1, tail.size(), file), tail.size());
        std::fclose(file);
    }
    ASSERT_EQ(KeptPictureBytes(), 0u);
    // The reader waits in its first notify with the second photo still to read.
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::atomic<int> told {0};
    std::atomic<size_t> keptMeanwhile {0};
    CThumbnailLoader loader([&] {
        if (told++ == 0) {
            keptMeanwhile = KeptPictureBytes();
            released.wait_for(std::chrono::seconds(10));
        }
    }, 1);
    loader.Request(paths, 200, 200);
    while (told.load() == 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_GE(keptMeanwhile.load(), size_t {6} << 20);
    release.set_value();
    const std::vector<CThumbnailLoader::Result> results = TakeAll(loader, 2);
    ASSERT_EQ(results.size(), 2u);
    for (const auto& r : results)
        EXPECT_FALSE(r.image.isNull());
    const auto until = Clock::now() + std::chrono::seconds(10);
    while (KeptPictureBytes() > 0 && Clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    EXPECT_EQ(KeptPictureBytes(), 0u);
}
