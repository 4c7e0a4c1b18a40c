#pragma once
// A benchmark's goals and their last line: each goal is checked as the
// figures are printed, and the benchmark ends with "goals: met" or
// "goals: missed: <what>, <what>". Benchmarks print; they never fail on a
// goal (exit status 0), so no CI step depends on a ratio.
//
// Also paired rounds against a floor in its own process: each round runs
// the measured code and asks the floor for one round of its own, the one
// going first switched each round, so both sides meet the same load.

#include "bench/common/floorprocess.h"
#include "bench/common/rounds.h"

#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

namespace fwbench {

class Goals {
public:
    // Records a goal's outcome; what names it in the last line when missed.
    bool Check(bool met, const std::string& what)
    {
        if (!met)
            m_missed += (m_missed.empty() ? "" : ", ") + what;
        return met;
    }

    bool AllMet() const { return m_missed.empty(); }

    // Prints the last line. 0, the benchmark's exit status.
    int Print() const
    {
        std::printf("goals: %s\n", m_missed.empty() ? "met" : ("missed: " + m_missed).c_str());
        std::fflush(stdout);
        return 0;
    }

private:
    std::string m_missed;
};

// ms of one run of work; negative when it failed.
inline double TimeMs(const std::function<bool()>& work)
{
    const auto start = std::chrono::steady_clock::now();
    if (!work())
        return -1;
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

struct Paired {
    std::vector<double> mine;
    std::vector<double> floor;
    bool ok = true;  // every round of both sides ran
};

// rounds paired rounds of work (timed here) and of the floor's answer to
// request (timed there, an answer in ms).
inline Paired PairedRounds(int rounds, FloorProcess& floor, const std::string& request,
                           const std::function<bool()>& work, const std::function<void()>& between = [] {})
{
    Paired p;
    for (int r = 0; r < rounds; ++r) {
        const auto mine = [&] {
            const double ms = TimeMs(work);
            p.ok = p.ok && ms >= 0;
            p.mine.push_back(ms);
            between();
        };
        const auto theirs = [&] {
            const double ms = floor.Time(request);
            p.ok = p.ok && ms >= 0;
            p.floor.push_back(ms);
        };
        if (r % 2) {
            theirs();
            mine();
        } else {
            mine();
            theirs();
        }
    }
    return p;
}

} // namespace fwbench
