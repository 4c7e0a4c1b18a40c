// Start-up of Framewright on the sample lab until its main window shows the
// start page, beside the floor: a minimal Qt WebEngine window loading the
// same page. Both are started as fresh processes; each side's fastest of
// the rounds counts. Goal: at most 1.5 times the floor.

#include "common/tempdir.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

namespace {

namespace fs = std::filesystem;

constexpr const char* kShown = "framewright: main window shown";

// Seconds from the start of the command to its "shown" line; -1 when the
// line never came.
double TimeToShown(const std::string& command)
{
    const auto start = std::chrono::steady_clock::now();
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe)
        return -1;
    char line[512];
    double took = -1;
    while (std::fgets(line, sizeof line, pipe)) {
        if (std::strncmp(line, kShown, std::strlen(kShown)) == 0) {
            const std::chrono::duration<double> d = std::chrono::steady_clock::now() - start;
            took = d.count();
        }
    }
    pclose(pipe);
    return took;
}

std::string Quote(const fs::path& p)
{
    std::string out = "'";
    for (char c : p.string()) {
        if (c == '\'')
            out += "'\\''";
        else
            out += c;
    }
    return out + "'";
}

} // namespace

int main(int argc, char** argv)
{
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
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

    const std::string framewright = Quote(FW_BENCH_FRAMEWRIGHT) + " 2>/dev/null";
    const std::string floor = Quote(FW_BENCH_FLOOR) + " " + Quote(data / "content" / "default.htm") + " 2>/dev/null";

    // One untimed start each warms the file cache.
    TimeToShown(framewright);
    TimeToShown(floor);
    double best = 1e30, bestFloor = 1e30;
    for (int r = 0; r < rounds; ++r) {
        const double a = TimeToShown(framewright);
        const double b = TimeToShown(floor);
        if (a < 0 || b < 0) {
            std::fprintf(stderr, "a program did not report its window (framewright %.3f, floor %.3f)\n", a, b);
            return 1;
        }
        best = std::min(best, a);
        bestFloor = std::min(bestFloor, b);
    }
    std::printf("start-up to the main window on the sample lab (fastest of %d)\n", rounds);
    std::printf("  framewright        %8.1f ms\n", best * 1000);
    std::printf("  webengine floor    %8.1f ms\n", bestFloor * 1000);
    std::printf("  ratio              %8.2f  (goal: at most 1.50)\n", best / bestFloor);
    return 0;
}
