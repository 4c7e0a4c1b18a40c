#include "spread/sidebyside.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace {

// Every task runs exactly once and has run when the call returns, for any
// count and thread limit, while other callers share the pool.
TEST(SideBySide, EveryTaskRunsOnceBeforeTheCallReturns)
{
    struct Case {
        size_t count;
        unsigned threads;
    };
    const Case cases[] = {{0, 8}, {1, 8}, {5, 0}, {5, 1}, {3, 8}, {1000, 8}, {64, 64}};
    for (const Case& c : cases) {
        std::vector<std::atomic<int>> runs(c.count);
        fw::RunSideBySide(c.count, c.threads, [&](size_t i) { ++runs[i]; });
        for (size_t i = 0; i < c.count; ++i)
            ASSERT_EQ(runs[i].load(), 1) << c.count << " tasks on " << c.threads << " threads, task " << i;
    }

    // Four callers at once, many short bursts each: no task is lost or run
    // twice, and a pool thread starting after its caller returned touches nothing.
    std::atomic<long> total {0};
    std::vector<std::thread> callers;
    for (int caller = 0; caller < 4; ++caller)
        callers.emplace_back([&] {
            for (int burst = 0; burst < 200; ++burst) {
                std::vector<int> own(16, 0);
                fw::RunSideBySide(own.size(), 8, [&](size_t i) { own[i] = static_cast<int>(i) + 1; });
                long sum = 0;
                for (int v : own)
                    sum += v;
                total += sum;
            }
        });
    for (std::thread& t : callers)
        t.join();
    EXPECT_EQ(total.load(), 4L * 200 * (16 * 17 / 2));
}

} // namespace
