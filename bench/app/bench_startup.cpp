// Start-up of Framewright on the sample lab until its main window shows the
// start page, beside the floor: a minimal Qt WebEngine window loading the
// same page. Both are started as fresh processes, in paired rounds whose
// first side changes each round, after one start of each not counted (it
// fills the file cache). Printed: each side's time to the shown page, CPU
// time and peak memory as min/median/max, the pairs' ratios (goal: median
// at most 1.5) and "goals: met" or what was missed.
//
//   bench_startup [rounds]

#include "bench/common/rounds.h"
#include "common/tempdir.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

extern char** environ;

namespace {

namespace fs = std::filesystem;

constexpr const char* kShown = "framewright: main window shown";

struct Start {
    double ms = -1;       // from the spawn to the "shown" line; -1 when it never came
    double cpuMs = 0;     // user and system time of the process and the children it waited for
    double peakMb = 0;    // peak resident size of its largest process
};

// Runs the program with its standard output read here and its standard
// error dropped, until it ends.
Start Run(const std::vector<std::string>& command)
{
    Start result;
    int out[2];
    if (pipe(out) != 0)
        return result;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    std::vector<std::string> args = command;
    std::vector<char*> argv;
    for (std::string& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = -1;
    const auto start = std::chrono::steady_clock::now();
    const int rc = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(out[1]);
    if (rc != 0) {
        close(out[0]);
        return result;
    }
    FILE* from = fdopen(out[0], "r");
    char line[1024];
    while (from && std::fgets(line, sizeof line, from)) {
        if (result.ms < 0 && std::strncmp(line, kShown, std::strlen(kShown)) == 0) {
            const std::chrono::duration<double, std::milli> d = std::chrono::steady_clock::now() - start;
            result.ms = d.count();
        }
    }
    if (from)
        std::fclose(from);
    else
        close(out[0]);
    int status = 0;
    rusage usage {};
    while (wait4(pid, &status, 0, &usage) < 0 && errno == EINTR) {
    }
    const auto ms = [](const timeval& t) { return t.tv_sec * 1000.0 + t.tv_usec / 1000.0; };
    result.cpuMs = ms(usage.ru_utime) + ms(usage.ru_stime);
    result.peakMb = usage.ru_maxrss / 1024.0;
    return result;
}

} // namespace

int main(int argc, char** argv)
{
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 10;
    const fs::path lab = fs::path(FW_BENCH_SOURCE_DIR) / "samples" / "lab";
    fwtest::TempDir dir;
    const fs::path program = dir / "program";
    const fs::path data = dir / "common" / "SampleLab" / "Demo";
    fs::create_directories(program);
    fs::create_directories(data);
    for (const char* f : {"config.ini", "language.ini", "bitmaps"})
        fs::copy(lab / f, program / f, fs::copy_options::recursive);
    for (const char* f : {"products.ini", "effects.ini", "symbols.ini", "backgrounds", "constellations", "effects",
                          "predefprods", "producttypes", "symbols", "content"})
        fs::copy(lab / f, data / f, fs::copy_options::recursive);

    setenv("FW_PROGRAM_DIR", program.c_str(), 1);
    setenv("FW_COMMON_APPDATA_DIR", (dir / "common").c_str(), 1);
    setenv("FW_APPDATA_DIR", (dir / "user").c_str(), 1);
    setenv("FW_CONFIG_DIR", (dir / "config").c_str(), 1);
    setenv("FW_TEMP_DIR", dir.path().c_str(), 1);
    setenv("FW_QUIT_AFTER_START", "1", 1);
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    setenv("QTWEBENGINE_DISABLE_SANDBOX", "1", 0);

    const std::vector<std::string> framewright {FW_BENCH_FRAMEWRIGHT};
    const std::vector<std::string> floor {FW_BENCH_FLOOR, (data / "content" / "default.htm").string()};
    const std::string loadBefore = fwbench::LoadText();

    if (Run(framewright).ms < 0 || Run(floor).ms < 0) {
        std::fprintf(stderr, "a program did not report its window\n");
        return 1;
    }
    std::vector<double> mineMs, floorMs, mineCpu, floorCpu, mineMb, floorMb;
    for (int r = 0; r < rounds; ++r) {
        Start a, b;
        if (r % 2) {
            b = Run(floor);
            a = Run(framewright);
        } else {
            a = Run(framewright);
            b = Run(floor);
        }
        if (a.ms < 0 || b.ms < 0) {
            std::fprintf(stderr, "a program did not report its window (framewright %.1f ms, floor %.1f ms)\n", a.ms,
                         b.ms);
            return 1;
        }
        std::printf("round %d: framewright %.1f ms, floor %.1f ms, ratio %.3f\n", r + 1, a.ms, b.ms, a.ms / b.ms);
        mineMs.push_back(a.ms);
        floorMs.push_back(b.ms);
        mineCpu.push_back(a.cpuMs);
        floorCpu.push_back(b.cpuMs);
        mineMb.push_back(a.peakMb);
        floorMb.push_back(b.peakMb);
    }

    std::printf("start-up to the shown start page on the sample lab: %d paired rounds (min/median/max), load average "
                "%s before, %s after\n",
                rounds, loadBefore.c_str(), fwbench::LoadText().c_str());
    std::printf("%-14s %26s %26s %18s\n", "", "ms to the page", "CPU ms", "peak MB");
    std::printf("%-14s %26s %26s %18s\n", "floor", fwbench::Text(fwbench::SpreadOf(floorMs), "%.1f").c_str(),
                fwbench::Text(fwbench::SpreadOf(floorCpu), "%.0f").c_str(),
                fwbench::Text(fwbench::SpreadOf(floorMb), "%.0f").c_str());
    std::printf("%-14s %26s %26s %18s\n", "framewright", fwbench::Text(fwbench::SpreadOf(mineMs), "%.1f").c_str(),
                fwbench::Text(fwbench::SpreadOf(mineCpu), "%.0f").c_str(),
                fwbench::Text(fwbench::SpreadOf(mineMb), "%.0f").c_str());
    std::printf("floor: a fresh process showing the same start page in a maximised Qt WebEngine window and nothing "
                "else, started alike (peak MB: its largest process)\n");
    const fwbench::Spread ratio = fwbench::RatiosOf(mineMs, floorMs);
    const bool met = ratio.median <= 1.5;
    std::printf("ratio %s (framewright / floor, goal: at most 1.50, %s)\n", fwbench::Text(ratio, "%.3f").c_str(),
                fwbench::MetText(met));
    std::printf("goals: %s\n", met ? "met" : "missed: time ratio");
    return 0;
}
