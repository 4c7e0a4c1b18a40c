// The photo list filling itself from a folder of camera-size JPEGs without
// embedded thumbnails (about 12 megapixels each) until every item has its
// thumbnail, against its floor: a plain program in a process of its own
// that lists the same folder and, on every core, each thread taking the
// next file, reads each picture whole, decodes it by libjpeg-turbo at the
// smallest DCT scale that still covers the list's 160 x 120 box and scales
// it smoothly into the box, keeping the thumbnails in memory as the list
// does (it writes no file). Both make their threads anew each round; the
// two take turns round by round, the one going first changing each round.
// The folder is listed in the background: the list's time runs until the
// listing is done, the list holds every picture and every thumbnail is
// shown (a list that holds fewer is a failure). Prints the times, the
// ratios of the pairs as min/median/max, the longest pass of the window's
// loop, the peak memory, "ratio <median list / floor>" and last "goals: met"
// or what was missed (the ratio's goal: at most 1.0). The list's readers run
// at the normal priority, as the floor's threads do.
//
//   bench_photolist [--count N] [--rounds N] [--cache DIR]

#include "bench/common/floorprocess.h"
#include "bench/common/rounds.h"
#include "common/qtapp.h"
#include "core/filehelpers.h"
#include "photos/thumbnaillistview.h"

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

// The floor's side: "--floor <folder>"; each request lists the folder and
// makes every picture's thumbnail, answering the ms it took.
double ThumbnailFolder(const fs::path& folder, std::vector<QImage>& thumbnails)
{
    const auto start = Clock::now();
    std::vector<std::string> paths;
    for (const auto& entry : fs::directory_iterator(folder))
        if (fw::IsPictureFile(entry.path().string()))
            paths.push_back(entry.path().string());
    thumbnails.assign(paths.size(), QImage());
    std::atomic<size_t> next {0};
    std::vector<std::thread> threads;
    for (unsigned t = 0; t < std::max(1u, std::thread::hardware_concurrency()); ++t)
        threads.emplace_back([&] {
            tjhandle decoder = tjInitDecompress();
            std::vector<unsigned char> bytes;
            std::vector<unsigned char> pixels;
            for (size_t k; (k = next++) < paths.size();) {
                std::ifstream in(paths[k], std::ios::binary | std::ios::ate);
                bytes.resize(static_cast<size_t>(in.tellg()));
                in.seekg(0);
                in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
                int w = 0, h = 0, subsamp = 0, colorspace = 0;
                if (tjDecompressHeader3(decoder, bytes.data(), bytes.size(), &w, &h, &subsamp, &colorspace) != 0)
                    continue;
                // The box's size in the picture's shape, and the smallest scale covering it.
                QSize box = QSize(w, h).scaled(160, 120, Qt::KeepAspectRatio);
                int sw = w, sh = h, count = 0;
                const tjscalingfactor* factors = tjGetScalingFactors(&count);
                for (int i = 0; i < count; ++i) {
                    const int fw = TJSCALED(w, factors[i]), fh = TJSCALED(h, factors[i]);
                    if (fw >= box.width() && fh >= box.height() && fw <= sw && fh <= sh)
                        sw = fw, sh = fh;
                }
                pixels.resize(static_cast<size_t>(sw) * sh * 4);
                if (tjDecompress2(decoder, bytes.data(), bytes.size(), pixels.data(), sw, sw * 4, sh, TJPF_BGRX, 0)
                    != 0)
                    continue;
                thumbnails[k] = QImage(pixels.data(), sw, sh, sw * 4, QImage::Format_RGB32)
                                    .scaled(box, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
            }
            tjDestroy(decoder);
        });
    for (std::thread& t : threads)
        t.join();
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

int ServeFloor(const fs::path& folder)
{
    std::vector<QImage> thumbnails;
    return fwbench::ServeFloor([&](const std::string&) {
        const double ms = ThumbnailFolder(folder, thumbnails);
        const bool all = std::all_of(thumbnails.begin(), thumbnails.end(), [](const QImage& i) { return !i.isNull(); });
        return all ? std::to_string(ms) : std::string("-1");
    });
}

} // namespace

int main(int argc, char** argv)
{
    if (fwbench::IsFloorRun(argc, argv))
        return argc > 2 ? ServeFloor(argv[2]) : 2;
    Options options;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--count" && i + 1 < argc)
            options.count = std::atoi(argv[++i]);
        else if (arg == "--rounds" && i + 1 < argc)
            options.rounds = std::atoi(argv[++i]);
        else if (arg == "--cache" && i + 1 < argc)
            options.cache = argv[++i];
        else {
            std::fprintf(stderr, "usage: %s [--count N] [--rounds N] [--cache DIR]\n", argv[0]);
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

    fwbench::FloorProcess floor;
    if (!floor.Start({options.cache.string()})) {
        std::fprintf(stderr, "the floor's process does not start\n");
        return 1;
    }
    std::vector<double> floorTimes, ours, longestPass;
    for (int round = 0; round < options.rounds; ++round) {
        const auto floorRound = [&] {
            const double ms = floor.Time();
            if (ms < 0)
                return false;
            floorTimes.push_back(ms / 1000);
            return true;
        };
        const bool floorFirst = round % 2 == 1;
        if (floorFirst && !floorRound()) {
            std::fprintf(stderr, "the floor did not make every thumbnail\n");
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
            const double pass = std::chrono::duration<double>(Clock::now() - stepStart).count();
            longest = std::max(longest, pass);
            // A pass that found nothing to do sleeps, as the program's loop
            // sleeps until something comes: a loop that polled would hold a
            // core the readers need.
            if (pass < 1e-4)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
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
        if (!floorFirst && !floorRound()) {
            std::fprintf(stderr, "the floor did not make every thumbnail\n");
            return 1;
        }
    }
    floor.Stop();
    const double floorMedian = fwbench::SpreadOf(floorTimes).median, list = fwbench::SpreadOf(ours).median;
    const fwbench::Spread ratio = fwbench::RatiosOf(ours, floorTimes);
    const int n = options.count;
    std::printf("%d JPEGs of %dx%d, %d paired rounds (medians), load average %s\n", n, kWidth, kHeight,
                options.rounds, fwbench::LoadText().c_str());
    std::printf("floor: a plain program in its own process listing the folder and decoding each picture by "
                "libjpeg-turbo at DCT scale into the 160 x 120 box on every core, first in every other round\n");
    std::printf("%-40s %8.3f s  %6.2f ms/picture\n", "floor", floorMedian, floorMedian * 1000 / n);
    std::printf("%-40s %8.3f s  %6.2f ms/picture\n", "photo list, listed and every thumbnail shown", list,
                list * 1000 / n);
    std::printf("longest pass of the window's loop: %s ms min/median/max\n",
                fwbench::Text(fwbench::SpreadOf(longestPass), "%.1f").c_str());
    std::printf("ratio of the pairs: %s min/median/max (goal <= 1.0: %s)\n", fwbench::Text(ratio, "%.3f").c_str(),
                fwbench::MetText(ratio.median <= 1.0));
    std::printf("memory: peak %.0f MB resident\n", fwbench::PeakResidentMb());
    std::printf("ratio %.3f\n", ratio.median);
    std::printf("goals: %s\n", ratio.median <= 1.0 ? "met" : "missed: ratio to the floor");
    return 0;
}
