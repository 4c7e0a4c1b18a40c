// The photo list filling itself from a folder of camera-size JPEGs without
// embedded thumbnails (about 12 megapixels each) until every item has its
// thumbnail; beside vipsthumbnail making 160-pixel thumbnails of the same
// files, one single-threaded run of it on each core, the two taking turns
// round by round. The folder is listed in the background: the list's time
// runs until the listing is done, the list holds every picture and every
// thumbnail is shown (a list that holds fewer is a failure). Prints the times, the ratios of the pairs as
// min/median/max, the longest pass of the window's loop, the peak memory
// and, last, "ratio <median list / vipsthumbnail>" (goal at most 1.0).
//
//   bench_photolist [--count N] [--rounds N] [--cache DIR] [--vips PATH]

#include "bench/common/rounds.h"
#include "common/qtapp.h"
#include "photos/thumbnaillistview.h"
#include "platform/launch.h"

#include <QApplication>

#include <turbojpeg.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#ifndef FW_BENCH_CACHE_DIR
#define FW_BENCH_CACHE_DIR "bench-cache"
#endif

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int kWidth = 4000;
constexpr int kHeight = 3000;

struct Options {
    int count = 200;
    int rounds = 3;
    fs::path cache = fs::path(FW_BENCH_CACHE_DIR) / "photolist";
    fs::path vips = "/usr/bin/vipsthumbnail";
};

uint32_t Hash(uint32_t x)
{
    x ^= x >> 16;
    x *= 0x7feb352du;
    x ^= x >> 15;
    x *= 0x846ca68bu;
    x ^= x >> 16;
    return x;
}

// Soft colour fields with grain: compresses roughly like a photograph.
std::vector<unsigned char> ScenePixels(uint32_t seed)
{
    std::vector<unsigned char> pixels(static_cast<size_t>(kWidth) * kHeight * 3);
    const int a = static_cast<int>(Hash(seed) % 120), b = static_cast<int>(Hash(seed + 1) % 120);
    for (int y = 0; y < kHeight; ++y) {
        unsigned char* row = pixels.data() + static_cast<size_t>(y) * kWidth * 3;
        for (int x = 0; x < kWidth; ++x) {
            const uint32_t grain = Hash(static_cast<uint32_t>(y) * 65599u + x + seed);
            row[x * 3] = static_cast<unsigned char>(std::clamp(a + x * 120 / kWidth + int(grain & 15) - 7, 0, 255));
            row[x * 3 + 1] =
                static_cast<unsigned char>(std::clamp(b + y * 120 / kHeight + int((grain >> 8) & 15) - 7, 0, 255));
            row[x * 3 + 2] = static_cast<unsigned char>(
                std::clamp(60 + ((x / 200 + y / 150) % 2) * 90 + int((grain >> 16) & 15) - 7, 0, 255));
        }
    }
    return pixels;
}

bool MakePicture(const fs::path& file, int index)
{
    const std::vector<unsigned char> pixels = ScenePixels(static_cast<uint32_t>(index + 1));
    tjhandle tj = tjInitCompress();
    unsigned char* out = nullptr;
    unsigned long size = 0;
    const bool ok =
        tjCompress2(tj, pixels.data(), kWidth, 0, kHeight, TJPF_RGB, &out, &size, TJSAMP_420, 92, 0) == 0;
    if (ok) {
        const fs::path temp = file.string() + ".part";
        std::ofstream(temp, std::ios::binary).write(reinterpret_cast<const char*>(out), static_cast<long>(size));
        std::error_code ec;
        fs::rename(temp, file, ec);
    }
    tjFree(out);
    tjDestroy(tj);
    return ok && fs::exists(file);
}

bool Prepare(const Options& options)
{
    std::error_code ec;
    fs::create_directories(options.cache, ec);
    std::vector<int> missing;
    for (int i = 0; i < options.count; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "IMG_%04d.JPG", i + 1);
        if (!fs::exists(options.cache / name))
            missing.push_back(i);
    }
    // Pictures beyond the count would join the list: they go.
    for (const auto& entry : fs::directory_iterator(options.cache, ec)) {
        const std::string name = entry.path().filename().string();
        int number = 0;
        if (std::sscanf(name.c_str(), "IMG_%d.JPG", &number) == 1 && number > options.count)
            fs::remove(entry.path(), ec);
    }
    if (missing.empty())
        return true;
    std::printf("generating %zu pictures of %dx%d into %s ...\n", missing.size(), kWidth, kHeight,
                options.cache.c_str());
    std::fflush(stdout);
    std::atomic<size_t> next {0};
    std::atomic<bool> failed {false};
    std::vector<std::thread> workers;
    for (unsigned t = 0; t < std::max(1u, std::thread::hardware_concurrency() / 2); ++t)
        workers.emplace_back([&] {
            for (size_t k = next++; k < missing.size(); k = next++) {
                char name[32];
                std::snprintf(name, sizeof name, "IMG_%04d.JPG", missing[k] + 1);
                if (!MakePicture(options.cache / name, missing[k]))
                    failed = true;
            }
        });
    for (auto& w : workers)
        w.join();
    return !failed;
}

void WarmCache(const fs::path& folder)
{
    std::vector<char> buffer(1 << 20);
    for (const auto& entry : fs::directory_iterator(folder)) {
        std::ifstream in(entry.path(), std::ios::binary);
        while (in.read(buffer.data(), static_cast<std::streamsize>(buffer.size())))
            ;
    }
}

} // namespace

int main(int argc, char** argv)
{
    Options options;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--count" && i + 1 < argc)
            options.count = std::atoi(argv[++i]);
        else if (arg == "--rounds" && i + 1 < argc)
            options.rounds = std::atoi(argv[++i]);
        else if (arg == "--cache" && i + 1 < argc)
            options.cache = argv[++i];
        else if (arg == "--vips" && i + 1 < argc)
            options.vips = argv[++i];
        else {
            std::fprintf(stderr, "usage: %s [--count N] [--rounds N] [--cache DIR] [--vips PATH]\n", argv[0]);
            return 2;
        }
    }
    if (options.count <= 0 || options.rounds <= 0)
        return 2;
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    fwtest::LabApp();
    if (!Prepare(options)) {
        std::fprintf(stderr, "could not generate the pictures in %s\n", options.cache.c_str());
        return 1;
    }
    WarmCache(options.cache);

    // One thread in each run of vipsthumbnail: the runs side by side fill
    // the cores, and threads of their own beside them only contend.
    setenv("VIPS_CONCURRENCY", "1", 1);
    std::vector<double> vipsTimes, ours, longestPass;
    for (int round = 0; round < options.rounds; ++round) {
        // vipsthumbnail, 160 pixels on the long side: one run on each core,
        // each on its share of the files, as the list reads on every core.
        const fs::path outDir = options.cache.string() + "-vips";
        std::error_code ec;
        fs::create_directories(outDir, ec);
        const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
        std::vector<std::vector<std::string>> args(cores);
        for (auto& share : args)
            share = {"--size", "160x120", "-o", (outDir / "%s.jpg").string()};
        size_t fileIndex = 0;
        for (const auto& entry : fs::directory_iterator(options.cache))
            args[fileIndex++ % cores].push_back(entry.path().string());
        std::vector<fw::LaunchResult> runs(cores);
        const auto vipsStart = Clock::now();
        {
            std::vector<std::thread> launches;
            for (unsigned k = 0; k < cores; ++k)
                if (args[k].size() > 4)
                    launches.emplace_back([&, k] { runs[k] = fw::LaunchProgram(options.vips, args[k], fw::LaunchWait::Yes); });
            for (std::thread& t : launches)
                t.join();
        }
        vipsTimes.push_back(std::chrono::duration<double>(Clock::now() - vipsStart).count());
        fs::remove_all(outDir, ec);
        const bool failed = std::any_of(runs.begin(), runs.begin() + std::min<size_t>(cores, fileIndex),
                                        [](const fw::LaunchResult& r) { return !r.started || r.exitCode != 0; });
        if (failed) {
            std::fprintf(stderr, "vipsthumbnail (%s) did not run; install libvips-tools\n", options.vips.c_str());
            return 1;
        }

        // The list: LoadFolder, the listing in the background, then the
        // thumbnails through the event loop.
        fw::CThumnailListView list;
        list.SetMode(fw::kListPlain);
        list.resize(300, 800);
        list.show();
        QApplication::processEvents();
        const auto start = Clock::now();
        list.LoadFolder(options.cache.string());
        double longest = std::chrono::duration<double>(Clock::now() - start).count();
        auto allLoaded = [&] {
            if (list.IsFilling() || list.GetItemCount() != options.count)
                return false;
            for (int i = 0; i < list.GetItemCount(); ++i)
                if (!list.ItemHasImage(i))
                    return false;
            return true;
        };
        while (!allLoaded()) {
            const auto stepStart = Clock::now();
            QApplication::processEvents(QEventLoop::AllEvents);
            longest = std::max(longest, std::chrono::duration<double>(Clock::now() - stepStart).count());
            if (!list.IsFilling() && list.GetItemCount() != options.count) {
                std::fprintf(stderr, "the list holds %d pictures, the folder %d\n", list.GetItemCount(), options.count);
                return 1;
            }
            if (!list.IsFilling() && list.GetLoadQueueLength() == 0 && !allLoaded()) {
                std::fprintf(stderr, "a picture did not load\n");
                return 1;
            }
        }
        ours.push_back(std::chrono::duration<double>(Clock::now() - start).count());
        longestPass.push_back(longest * 1000);
    }
    const double vips = fwbench::SpreadOf(vipsTimes).median, list = fwbench::SpreadOf(ours).median;
    const fwbench::Spread ratio = fwbench::RatiosOf(ours, vipsTimes);
    const int n = options.count;
    std::printf("%d JPEGs of %dx%d, %d rounds (medians)\n", n, kWidth, kHeight, options.rounds);
    std::printf("%-40s %8.3f s  %6.2f ms/picture\n", "vipsthumbnail 160 px", vips, vips * 1000 / n);
    std::printf("%-40s %8.3f s  %6.2f ms/picture\n", "photo list, listed and every thumbnail shown", list,
                list * 1000 / n);
    std::printf("longest pass of the window's loop: %s ms min/median/max\n",
                fwbench::Text(fwbench::SpreadOf(longestPass), "%.1f").c_str());
    std::printf("ratio of the pairs: %s min/median/max (goal <= 1.0: %s)\n", fwbench::Text(ratio, "%.3f").c_str(),
                fwbench::MetText(ratio.median <= 1.0));
    std::printf("memory: peak %.0f MB resident\n", fwbench::PeakResidentMb());
    std::printf("ratio %.3f\n", ratio.median);
    return 0;
}
