#pragma once
// Paired rounds of a benchmark: each round of the measured code beside a
// round of its floor, the ratios of the pairs reported as min/median/max,
// and the memory the process holds.

#include <malloc.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

namespace fwbench {

struct Spread {
    double min = 0;
    double median = 0;
    double max = 0;
};

inline Spread SpreadOf(std::vector<double> values)
{
    if (values.empty())
        return {};
    std::sort(values.begin(), values.end());
    // An even count's median lies halfway between its two middle values.
    const size_t mid = values.size() / 2;
    const double median = values.size() % 2 ? values[mid] : (values[mid - 1] + values[mid]) / 2;
    return {values.front(), median, values.back()};
}

inline double Median(std::vector<double> values)
{
    return SpreadOf(std::move(values)).median;
}

// The ratio of each pair, mine[i] / floor[i].
inline Spread RatiosOf(const std::vector<double>& mine, const std::vector<double>& floor)
{
    std::vector<double> ratios;
    for (size_t i = 0; i < mine.size() && i < floor.size(); ++i)
        if (floor[i] > 0)
            ratios.push_back(mine[i] / floor[i]);
    return SpreadOf(ratios);
}

// "min/median/max" with the format given for each.
inline std::string Text(const Spread& s, const char* format = "%.2f")
{
    char part[3][32];
    std::snprintf(part[0], sizeof part[0], format, s.min);
    std::snprintf(part[1], sizeof part[1], format, s.median);
    std::snprintf(part[2], sizeof part[2], format, s.max);
    return std::string(part[0]) + "/" + part[1] + "/" + part[2];
}

// The machine's load average over 1, 5 and 15 minutes, as "1.0 2.0 3.0":
// what else ran beside a measurement.
inline std::string LoadText()
{
    double load[3] = {0, 0, 0};
    if (getloadavg(load, 3) != 3)
        return "unknown";
    char text[64];
    std::snprintf(text, sizeof text, "%.1f %.1f %.1f", load[0], load[1], load[2]);
    return text;
}

inline const char* MetText(bool met)
{
    return met ? "met" : "missed";
}

// MB of this process's memory from /proc/self/status: resident now
// ("VmRSS:") or at its peak ("VmHWM:"); 0 when it cannot be read.
inline double ResidentMb(const char* key = "VmRSS:")
{
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind(key, 0) == 0)
            return std::atof(line.c_str() + std::strlen(key)) / 1024.0;
    return 0;
}

inline double PeakResidentMb()
{
    return ResidentMb("VmHWM:");
}

// Starts the peak again from what is resident now, after the allocator has
// given back what it holds free: the peak then is a round's own.
inline void ResetPeakResident()
{
    malloc_trim(0);
    std::ofstream("/proc/self/clear_refs") << "5";
}

} // namespace fwbench
