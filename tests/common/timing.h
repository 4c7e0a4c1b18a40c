#pragma once
// Timing for the benchmarks.

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <functional>

namespace fwtest {

// Seconds of the fastest of the rounds (the least disturbed one); result is
// what the last round returned. after, run untimed, frees what a round built.
inline double Fastest(int rounds, const std::function<size_t()>& run, size_t& result,
                      const std::function<void()>& after = [] {})
{
    double best = 1e30;
    for (int r = 0; r < rounds; ++r) {
        const auto start = std::chrono::steady_clock::now();
        result = run();
        const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
        best = std::min(best, took.count());
        after();
    }
    return best;
}

} // namespace fwtest
