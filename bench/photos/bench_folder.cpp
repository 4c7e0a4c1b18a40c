// Showing a folder of many pictures in the photo list: folders of 1,000,
// 6,000 and 12,000 small JPEGs, each listed by LoadFolder in a shown list
// of the tool panel's size. The window is blocked for LoadFolder and the
// event loop pass after it (layout, the first paint, the first queued
// thumbnail). Beside each, the same folder listed bare in the same run
// (names read, picture names kept and sorted), the floor of any listing.
// Each size's first round is not counted, the median of the others is.
// Prints each size's blocked time and its ratio to the floor, then the
// growth of the blocked time from 6,000 to 12,000 files (goal: blocked at
// most 100 ms at 12,000; growth at most 2.0).
//
//   bench_folder [rounds] [--cache DIR]

#include "common/qtapp.h"
#include "core/filehelpers.h"
#include "photos/thumbnaillistview.h"

#include <QApplication>
#include <QBuffer>
#include <QImage>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#ifndef FW_BENCH_CACHE_DIR
#define FW_BENCH_CACHE_DIR "bench-cache"
#endif

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

double Ms(Clock::time_point from, Clock::time_point to)
{
    return std::chrono::duration<double, std::milli>(to - from).count();
}

double Median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? 0.0 : v[v.size() / 2];
}

std::string SmallJpeg()
{
    QImage image(64, 48, QImage::Format_RGB32);
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            image.setPixel(x, y, qRgb(x * 4, y * 5, 120));
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "JPEG", 85);
    return bytes.toStdString();
}

// The folder with exactly count pictures (a few other files among them).
bool Prepare(const fs::path& folder, int count, const std::string& jpeg)
{
    std::error_code ec;
    fs::create_directories(folder, ec);
    for (int i = 0; i < count; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "IMG_%05d.JPG", i + 1);
        const fs::path file = folder / name;
        if (fs::exists(file, ec))
            continue;
        std::ofstream(file, std::ios::binary) << jpeg;
        if (!fs::exists(file, ec))
            return false;
    }
    std::ofstream(folder / "notes.txt") << "not a picture\n";
    for (const auto& entry : fs::directory_iterator(folder, ec)) {
        int number = 0;
        if (std::sscanf(entry.path().filename().c_str(), "IMG_%d.JPG", &number) == 1 && number > count)
            fs::remove(entry.path(), ec);
    }
    return true;
}

// The bare listing: every name read, the pictures kept and sorted.
double BareListing(const fs::path& folder, size_t& found)
{
    const auto start = Clock::now();
    std::set<std::string> paths;
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        std::error_code typeEc;
        if (it->is_directory(typeEc))
            continue;
        std::string path = (folder / it->path().filename()).string();
        if (fw::IsPictureFile(path))
            paths.insert(std::move(path));
    }
    found = paths.size();
    return Ms(start, Clock::now());
}

} // namespace

int main(int argc, char** argv)
{
    int rounds = 5;
    fs::path cache = fs::path(FW_BENCH_CACHE_DIR) / "folder";
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--cache" && i + 1 < argc)
            cache = argv[++i];
        else if (std::atoi(argv[i]) > 0)
            rounds = std::atoi(argv[i]);
        else {
            std::fprintf(stderr, "usage: %s [rounds] [--cache DIR]\n", argv[0]);
            return 2;
        }
    }
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    fwtest::LabApp();
    const std::string jpeg = SmallJpeg();
    const std::vector<int> sizes = {1000, 6000, 12000};

    std::printf("Photo list showing a folder, %d rounds each, median\n", rounds);
    std::printf("%8s %12s %12s %12s %8s %14s\n", "files", "blocked ms", "(LoadFolder)", "listing ms", "ratio",
                "longest step");
    std::vector<double> blocked;
    for (int count : sizes) {
        const fs::path folder = cache / std::to_string(count);
        if (!Prepare(folder, count, jpeg)) {
            std::fprintf(stderr, "could not write the pictures into %s\n", folder.c_str());
            return 1;
        }
        std::vector<double> times, loads, floors, steps;
        // A first round warms the caches and the heap and is not counted.
        for (int round = -1; round < rounds; ++round) {
            size_t found = 0;
            floors.push_back(BareListing(folder, found));

            fw::CThumnailListView list;
            list.SetMode(fw::kListPlain);
            list.resize(300, 800);
            list.show();
            QApplication::processEvents();
            const auto start = Clock::now();
            list.LoadFolder(folder.string());
            loads.push_back(Ms(start, Clock::now()));
            QApplication::processEvents();
            times.push_back(Ms(start, Clock::now()));
            if (list.GetItemCount() != static_cast<int>(found)) {
                std::fprintf(stderr, "the list holds %d pictures, the folder %zu\n", list.GetItemCount(), found);
                return 1;
            }
            // The window keeps answering while the thumbnails come: a few
            // queued loads and a scroll to the end.
            double longest = 0;
            for (int i = 0; i < 5; ++i) {
                const auto stepStart = Clock::now();
                list.OnLoadNextThumbnail();
                QApplication::processEvents();
                longest = std::max(longest, Ms(stepStart, Clock::now()));
            }
            const auto scrollStart = Clock::now();
            list.ScrollBy(0, list.ScrollSize().height());
            QApplication::processEvents();
            longest = std::max(longest, Ms(scrollStart, Clock::now()));
            steps.push_back(longest);
            if (round < 0) {
                times.clear();
                loads.clear();
                floors.clear();
                steps.clear();
            }
        }
        blocked.push_back(Median(times));
        const double floor = Median(floors);
        std::printf("%8d %12.1f %12.1f %12.1f %8.2f %14.1f\n", count, blocked.back(), Median(loads), floor,
                    floor > 0 ? blocked.back() / floor : 0.0, Median(steps));
    }
    std::printf("goal: blocked at most 100 ms at 12000 files, growth at most 2.0\n");
    std::printf("growth 6000 -> 12000 files: %.2f\n", blocked[1] > 0 ? blocked[2] / blocked[1] : 0.0);
    return 0;
}
