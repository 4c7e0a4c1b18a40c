// Showing a folder of camera photos in the photo list: folders of 6,000,
// 12,000 and 24,000 24-megapixel JPEGs (hard links to one file, so that
// the disk holds two), once all with an embedded EXIF thumbnail of 160 x
// 107 and once all without, each opened by LoadFolder in a shown list of
// the tool panel's size. What the customer meets is the window's loop held
// up: each figure is the longest single pass of that loop (the call that
// starts the work counts as one), median of the rounds (the first round of
// each folder is not counted):
// - floor: the longest pass of the shown list's loop for a second in the
//   same round when each pass computes 5 ms and nothing else (a step's
//   share): what this machine, loaded as it is, makes of such a step;
// - open: from LoadFolder until every picture is an item (goal <= 100 ms),
//   and how long that fill took;
// - step: the second after, while thumbnails arrive, with a scroll to the
//   end half way (goal <= 16 ms), and the thumbnails shown in that second;
// - add one: a picture that sorts first (every item moves up one) linked
//   into the shown folder, RefreshFolder until it is an item (goal <= 50
//   ms); the selected picture must stay selected.
// Beside them, the same folder listed bare on this thread (names read,
// picture names kept and sorted): what a listing on the window's thread
// alone would hold it.
//
//   bench_folder [rounds] [--cache DIR]

#include "common/exifjpeg.h"
#include "common/qtapp.h"
#include "core/filehelpers.h"
#include "photos/thumbnaillistview.h"

#include <QApplication>
#include <QBuffer>
#include <QImage>

#include <exiv2/exiv2.hpp>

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

std::string JpegBytes(const QImage& image, int quality)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "JPEG", quality);
    return bytes.toStdString();
}

// A 6000 x 4000 photo with detail in every block (a plain one decodes far
// faster than a camera's), with or without an embedded thumbnail.
std::string CameraJpeg(bool thumbnail)
{
    QImage image(6000, 4000, QImage::Format_RGB32);
    uint32_t seed = 2463534242u;
    for (int y = 0; y < image.height(); ++y) {
        auto* row = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < image.width(); ++x) {
            seed ^= seed << 13, seed ^= seed >> 17, seed ^= seed << 5;
            const int n = static_cast<int>(seed & 31);
            row[x] = qRgb((x / 24 + n) & 255, (y / 16 + n) & 255, ((x + y) / 40 + n) & 255);
        }
    }
    const std::string jpeg = JpegBytes(image, 90);
    if (!thumbnail)
        return jpeg;
    const std::string thumb = JpegBytes(image.scaled(160, 107, Qt::IgnoreAspectRatio, Qt::SmoothTransformation), 85);
    return fwtest::WithExifBlock(jpeg, [&](Exiv2::ExifData& exif) {
        exif["Exif.Image.Make"] = "BenchCamera";
        exif["Exif.Photo.PixelXDimension"] = uint32_t(6000);
        exif["Exif.Photo.PixelYDimension"] = uint32_t(4000);
        Exiv2::ExifThumb(exif).setJpegThumbnail(reinterpret_cast<const Exiv2::byte*>(thumb.data()),
                                                static_cast<long>(thumb.size()));
    });
}

std::string Name(int number)
{
    char name[32];
    std::snprintf(name, sizeof name, "IMG_%05d.JPG", number);
    return name;
}

// The folder with exactly count pictures, all links to source (a few other
// files among them).
bool Prepare(const fs::path& folder, int count, const fs::path& source)
{
    std::error_code ec;
    fs::create_directories(folder, ec);
    for (int i = 0; i < count; ++i) {
        const fs::path file = folder / Name(i + 1);
        if (fs::exists(file, ec))
            continue;
        fs::create_hard_link(source, file, ec);
        if (ec)
            return false;
    }
    std::ofstream(folder / "notes.txt") << "not a picture\n";
    for (const auto& entry : fs::directory_iterator(folder, ec)) {
        int number = 0;
        if (std::sscanf(entry.path().filename().c_str(), "IMG_%d.JPG", &number) == 1 && (number > count || number == 0))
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

int ShownThumbnails(const fw::CThumnailListView& list)
{
    int n = 0;
    for (int i = 0; i < list.GetItemCount(); ++i)
        n += list.ItemHasImage(i) != 0;
    return n;
}

// The longest pass of the window's loop until done says so (or limit ms).
template <typename Done>
double LongestPass(Done done, double limitMs, double* took = nullptr)
{
    double longest = 0;
    const auto start = Clock::now();
    while (!done() && Ms(start, Clock::now()) < limitMs) {
        const auto pass = Clock::now();
        QApplication::processEvents();
        longest = std::max(longest, Ms(pass, Clock::now()));
    }
    if (took)
        *took = Ms(start, Clock::now());
    return longest;
}

struct Figures {
    std::vector<double> floor, open, filled, listing, step, shown, add;
};

} // namespace

int main(int argc, char** argv)
{
    int rounds = 3;
    fs::path cache = fs::path(FW_BENCH_CACHE_DIR) / "camera-folder";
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
    const std::vector<int> sizes = {6000, 12000, 24000};

    std::printf("Photo list showing a folder of 24-MP camera JPEGs: longest pass of the window's loop in ms, "
                "median of %d rounds\n",
                rounds);
    std::printf("%-9s %6s %6s %7s %9s %8s %7s %8s %8s\n", "thumbnail", "files", "floor", "open", "filled ms",
                "listing", "step", "shown/s", "add one");
    bool met = true;
    for (const bool embedded : {true, false}) {
        const fs::path source = cache / (embedded ? "source-with-thumbnail.jpg" : "source-plain.jpg");
        std::error_code ec;
        fs::create_directories(cache, ec);
        if (!fs::exists(source, ec)) {
            std::ofstream(source, std::ios::binary) << CameraJpeg(embedded);
            if (!fs::exists(source, ec)) {
                std::fprintf(stderr, "could not write %s\n", source.c_str());
                return 1;
            }
        }
        for (int count : sizes) {
            const fs::path folder = cache / ((embedded ? "exif-" : "plain-") + std::to_string(count));
            if (!Prepare(folder, count, source)) {
                std::fprintf(stderr, "could not link the pictures into %s\n", folder.c_str());
                return 1;
            }
            Figures fig;
            for (int round = -1; round < rounds; ++round) {
                size_t found = 0;
                const double listing = BareListing(folder, found);

                fw::CThumnailListView list;
                list.SetMode(fw::kListToolPanel);
                list.resize(260, 800);
                list.show();
                QApplication::processEvents();
                double floor = 0;
                for (const auto begin = Clock::now(); Ms(begin, Clock::now()) < 1000;) {
                    const auto pass = Clock::now();
                    while (Ms(pass, Clock::now()) < 5) {
                    }
                    QApplication::processEvents();
                    floor = std::max(floor, Ms(pass, Clock::now()));
                }

                auto start = Clock::now();
                list.LoadFolder(folder.string());
                double open = Ms(start, Clock::now());
                double filled = 0;
                open = std::max(open, LongestPass([&] { return !list.IsFilling(); }, 60000, &filled));
                if (list.GetItemCount() != static_cast<int>(found)) {
                    std::fprintf(stderr, "the list holds %d pictures, the folder %zu\n", list.GetItemCount(),
                                 found);
                    return 1;
                }
                // The window's loop for a second while thumbnails arrive,
                // with a scroll to the end half way.
                const auto second = Clock::now();
                const double before = LongestPass([&] { return Ms(second, Clock::now()) >= 500; }, 1000);
                list.ScrollBy(0, list.ScrollSize().height());
                const double step = std::max(before, LongestPass([] { return false; }, 500));
                const int shown = ShownThumbnails(list);

                // One more picture, sorting first, in the shown folder; the
                // customer's selection stays on its picture.
                list.SelectItem(5);
                const std::string selected = list.GetItemFileName(5);
                const fs::path added = folder / Name(0);
                fs::create_hard_link(source, added, ec);
                start = Clock::now();
                list.RefreshFolder();
                double add = Ms(start, Clock::now());
                add = std::max(add, LongestPass([&] { return !list.IsFilling(); }, 60000));
                fs::remove(added, ec);
                if (list.GetItemCount() != count + 1 || list.GetItemFileName(0) != added.string() ||
                    list.GetItemFileName(6) != selected || !list.IsItemSelected(6) || list.GetSelectedCount() != 1) {
                    std::fprintf(stderr,
                                 "the added picture was not shown in its place with the selection kept: %d items, "
                                 "first %s, selected %d\n",
                                 list.GetItemCount(), list.GetItemFileName(0).c_str(), list.GetSelectedCount());
                    return 1;
                }
                if (round < 0)
                    continue;
                fig.floor.push_back(floor);
                fig.open.push_back(open);
                fig.filled.push_back(filled);
                fig.listing.push_back(listing);
                fig.step.push_back(step);
                fig.shown.push_back(shown);
                fig.add.push_back(add);
            }
            const double open = Median(fig.open), step = Median(fig.step), add = Median(fig.add);
            std::printf("%-9s %6d %6.1f %7.1f %9.1f %8.1f %7.1f %8.0f %8.1f\n", embedded ? "embedded" : "none",
                        count, Median(fig.floor), open, Median(fig.filled), Median(fig.listing), step,
                        Median(fig.shown), add);
            met = met && open <= 100 && step <= 16 && add <= 50;
        }
    }
    std::printf("goals: open <= 100 ms, step <= 16 ms, add one <= 50 ms: %s\n", met ? "met" : "missed");
    return 0;
}
