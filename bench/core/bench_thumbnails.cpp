// Thumbnails of camera-size JPEGs: our scaled loader beside vipsthumbnail on
// the same files, the floor: a well-made program of its own, its process
// started for every round, on the one processor ours runs on and with one
// thread of its own (VIPS_CONCURRENCY=1), as ours uses one. Paired rounds,
// the one going first switched each round; min/median/max of each side's ms
// a picture and of the ratio ours / vipsthumbnail (below 1 means faster).
// Goals (medians): the decoder-scaled load and MakeThumbnailHBitmap at most
// 1.5 times vipsthumbnail's time, the load that may take the embedded
// thumbnail at most 0.5 times.
//
//   bench_thumbnails [--count N] [--size PX] [--cache DIR] [--vips PATH] [--rounds N]
//
// The pictures (about 12 megapixels, an EXIF block with a 160 x 120
// thumbnail, as cameras write them) are generated once into the cache folder.

#include "bench/common/goals.h"
#include "common/exifjpeg.h"
#include "core/imagefile.h"
#include "platform/launch.h"

#include <QCoreApplication>
#include <QImage>

#include <exiv2/exiv2.hpp>
#include <turbojpeg.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#ifndef FW_BENCH_CACHE_DIR
#define FW_BENCH_CACHE_DIR "bench-cache"
#endif

namespace fs = std::filesystem;

namespace {

constexpr int kWidth = 4000;
constexpr int kHeight = 3000;

struct Options {
    int count = 200;
    int size = 160;
    fs::path cache = fs::path(FW_BENCH_CACHE_DIR) / "thumbnails";
    fs::path vips = "/usr/bin/vipsthumbnail";
    int rounds = 3;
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

// A smooth scene of soft colour fields with hard-edged objects and fine
// sensor-like grain: it compresses roughly like a photograph.
std::vector<unsigned char> ScenePixels(int width, int height, uint32_t seed)
{
    constexpr int kGridW = 17;
    constexpr int kGridH = 13;
    int grid[kGridH][kGridW][3];
    for (int gy = 0; gy < kGridH; ++gy)
        for (int gx = 0; gx < kGridW; ++gx)
            for (int c = 0; c < 3; ++c)
                grid[gy][gx][c] = static_cast<int>(Hash(seed * 7919u + gy * 131u + gx * 17u + c) % 200) + 28;
    struct Box {
        int x0, y0, x1, y1, r, g, b;
    };
    std::vector<Box> boxes;
    for (int i = 0; i < 40; ++i) {
        const uint32_t h = Hash(seed * 31u + i);
        const int x0 = static_cast<int>(h % width);
        const int y0 = static_cast<int>((h >> 12) % height);
        const int w = 50 + static_cast<int>(Hash(h) % 600);
        const int hh = 50 + static_cast<int>(Hash(h + 1) % 600);
        boxes.push_back({x0, y0, x0 + w, y0 + hh, static_cast<int>(Hash(h + 2) % 256),
                         static_cast<int>(Hash(h + 3) % 256), static_cast<int>(Hash(h + 4) % 256)});
    }
    std::vector<unsigned char> pixels(static_cast<size_t>(width) * height * 3);
    const double sx = double(kGridW - 1) / width;
    const double sy = double(kGridH - 1) / height;
    for (int y = 0; y < height; ++y) {
        const double fy = y * sy;
        const int gy = static_cast<int>(fy);
        const int ty = static_cast<int>((fy - gy) * 256);
        unsigned char* row = pixels.data() + static_cast<size_t>(y) * width * 3;
        for (int x = 0; x < width; ++x) {
            const double fx = x * sx;
            const int gx = static_cast<int>(fx);
            const int tx = static_cast<int>((fx - gx) * 256);
            const uint32_t grain = Hash(static_cast<uint32_t>(y) * 65599u + x + seed);
            for (int c = 0; c < 3; ++c) {
                const int top = grid[gy][gx][c] * (256 - tx) + grid[gy][gx + 1][c] * tx;
                const int bottom = grid[gy + 1][gx][c] * (256 - tx) + grid[gy + 1][gx + 1][c] * tx;
                int v = (top * (256 - ty) + bottom * ty) >> 16;
                v += static_cast<int>((grain >> (c * 8)) & 15) - 7;
                row[x * 3 + c] = static_cast<unsigned char>(std::clamp(v, 0, 255));
            }
        }
    }
    for (const Box& b : boxes)
        for (int y = b.y0; y < std::min(b.y1, height); ++y)
            for (int x = b.x0; x < std::min(b.x1, width); ++x) {
                unsigned char* p = pixels.data() + (static_cast<size_t>(y) * width + x) * 3;
                const int shade = ((x - b.x0) + (y - b.y0)) / 8 % 24;
                p[0] = static_cast<unsigned char>(std::min(255, b.r + shade));
                p[1] = static_cast<unsigned char>(std::min(255, b.g + shade));
                p[2] = static_cast<unsigned char>(std::min(255, b.b + shade));
            }
    return pixels;
}

std::string Compress(tjhandle tj, const unsigned char* rgb, int width, int height, int quality)
{
    unsigned char* out = nullptr;
    unsigned long size = 0;
    std::string bytes;
    if (tjCompress2(tj, rgb, width, 0, height, TJPF_RGB, &out, &size, TJSAMP_420, quality, 0) == 0)
        bytes.assign(reinterpret_cast<char*>(out), size);
    tjFree(out);
    return bytes;
}

std::string WithCameraExif(const std::string& jpeg, const std::string& thumbnail, int index)
{
    return fwtest::WithExifBlock(jpeg, [&](Exiv2::ExifData& exif) {
        exif["Exif.Image.Make"] = "Bench";
        exif["Exif.Image.Model"] = "Camera 12";
        exif["Exif.Image.Orientation"] = uint16_t(1);
        exif["Exif.Image.DateTime"] = "2024:05:06 07:08:" + std::to_string(10 + index % 50);
        exif["Exif.Photo.PixelXDimension"] = uint32_t(kWidth);
        exif["Exif.Photo.PixelYDimension"] = uint32_t(kHeight);
        Exiv2::ExifThumb(exif).setJpegThumbnail(reinterpret_cast<const Exiv2::byte*>(thumbnail.data()),
                                                static_cast<long>(thumbnail.size()));
    });
}

bool MakePicture(const fs::path& file, int index)
{
    tjhandle tj = tjInitCompress();
    const std::vector<unsigned char> pixels = ScenePixels(kWidth, kHeight, static_cast<uint32_t>(index + 1));
    const std::string jpeg = Compress(tj, pixels.data(), kWidth, kHeight, 95);
    // The camera's thumbnail: every 25th pixel of every 25th row.
    std::vector<unsigned char> small(160 * 120 * 3);
    for (int y = 0; y < 120; ++y)
        for (int x = 0; x < 160; ++x)
            std::copy_n(&pixels[(static_cast<size_t>(y) * 25 * kWidth + x * 25) * 3], 3, &small[(y * 160 + x) * 3]);
    const std::string thumbnail = Compress(tj, small.data(), 160, 120, 85);
    tjDestroy(tj);
    if (jpeg.empty() || thumbnail.empty())
        return false;
    const std::string bytes = WithCameraExif(jpeg, thumbnail, index);
    const fs::path temp = file.string() + ".part";
    {
        std::ofstream out(temp, std::ios::binary | std::ios::trunc);
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        if (!out)
            return false;
    }
    std::error_code ec;
    fs::rename(temp, file, ec);
    return !ec;
}

std::vector<fs::path> PreparePictures(const Options& options)
{
    std::error_code ec;
    fs::create_directories(options.cache, ec);
    std::vector<fs::path> files;
    std::vector<int> missing;
    for (int i = 0; i < options.count; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "IMG_%04d.JPG", i + 1);
        files.push_back(options.cache / name);
        if (!fs::exists(files.back()))
            missing.push_back(i);
    }
    if (!missing.empty()) {
        std::printf("generating %zu pictures of %dx%d into %s ...\n", missing.size(), kWidth, kHeight,
                    options.cache.c_str());
        std::fflush(stdout);
        std::atomic<size_t> next{0};
        std::atomic<bool> failed{false};
        std::vector<std::thread> workers;
        const unsigned threads = std::max(1u, std::thread::hardware_concurrency());
        for (unsigned t = 0; t < threads; ++t)
            workers.emplace_back([&] {
                for (size_t k = next++; k < missing.size(); k = next++)
                    if (!MakePicture(files[missing[k]], missing[k]))
                        failed = true;
            });
        for (auto& w : workers)
            w.join();
        if (failed)
            return {};
    }
    return files;
}

// Reads every file once so that both sides start from the page cache.
void WarmCache(const std::vector<fs::path>& files)
{
    std::vector<char> buffer(1 << 20);
    for (const auto& f : files) {
        std::ifstream in(f, std::ios::binary);
        while (in.read(buffer.data(), static_cast<std::streamsize>(buffer.size())))
            ;
    }
}

bool ParseOptions(int argc, char** argv, Options& options)
{
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const bool hasValue = i + 1 < argc;
        if (arg == "--count" && hasValue)
            options.count = std::atoi(argv[++i]);
        else if (arg == "--size" && hasValue)
            options.size = std::atoi(argv[++i]);
        else if (arg == "--cache" && hasValue)
            options.cache = argv[++i];
        else if (arg == "--vips" && hasValue)
            options.vips = argv[++i];
        else if (arg == "--rounds" && hasValue)
            options.rounds = std::atoi(argv[++i]);
        else
            return false;
    }
    return options.count > 0 && options.size > 0 && options.rounds > 0;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);  // image format plug-ins
    Options options;
    if (!ParseOptions(argc, argv, options)) {
        std::fprintf(stderr, "usage: %s [--count N] [--size PX] [--cache DIR] [--vips PATH] [--rounds N]\n",
                     argv[0]);
        return 2;
    }
    Exiv2::LogMsg::setLevel(Exiv2::LogMsg::mute);
    const std::vector<fs::path> files = PreparePictures(options);
    if (files.empty()) {
        std::fprintf(stderr, "could not generate the pictures in %s\n", options.cache.c_str());
        return 1;
    }
    WarmCache(files);
    const int n = static_cast<int>(files.size());
    std::printf("%d JPEGs of %dx%d, thumbnails of %d px\n", n, kWidth, kHeight, options.size);

    // Both sides on this one processor; vipsthumbnail with one worker thread.
    fwbench::PinToThisProcessor();
    ::setenv("VIPS_CONCURRENCY", "1", 1);
    // vipsthumbnail takes every file in one run, as it would in a batch.
    const fs::path outDir = options.cache / "vips-out";
    std::vector<std::string> args = {"--size", std::to_string(options.size), "-o", (outDir / "%s.v").string()};
    for (const auto& f : files)
        args.push_back(f.string());
    const auto runVips = [&] {
        fs::create_directories(outDir);
        const double ms = fwbench::TimeMs([&] {
            const fw::LaunchResult r = fw::LaunchProgram(options.vips, args, fw::LaunchWait::Yes);
            return r.started && r.exitCode == 0;
        });
        std::error_code ec;
        fs::remove_all(outDir, ec);
        return ms;
    };

    struct Side {
        const char* name;
        std::function<QImage(const fs::path&)> load;
        double goal;
        std::vector<double> ms;
        int bad = 0;
    };
    std::vector<Side> sides;
    sides.push_back({"LoadImageScaled, decoder scaling", [&](const fs::path& f) {
        return fw::LoadImageScaled(f.string(), options.size, options.size, false);
    }, 1.5, {}});
    sides.push_back({"LoadImageScaled, embedded thumbnail allowed", [&](const fs::path& f) {
        return fw::LoadImageScaled(f.string(), options.size, options.size, true);
    }, 0.5, {}});
    sides.push_back({"MakeThumbnailHBitmap", [&](const fs::path& f) {
        return fw::MakeThumbnailHBitmap(f.string(), options.size, options.size);
    }, 1.5, {}});
    const auto runOurs = [&](Side& side) {
        side.ms.push_back(fwbench::TimeMs([&] {
            for (const auto& f : files) {
                const QImage image = side.load(f);
                if (image.isNull() || std::max(image.width(), image.height()) != options.size)
                    ++side.bad;
            }
            return true;
        }));
    };
    std::vector<double> vips;
    for (int r = 0; r < options.rounds; ++r) {
        if (r % 2)
            vips.push_back(runVips());
        for (Side& side : sides)
            runOurs(side);
        if (r % 2 == 0)
            vips.push_back(runVips());
    }
    if (*std::min_element(vips.begin(), vips.end()) <= 0) {
        std::fprintf(stderr, "vipsthumbnail (%s) did not run; install libvips-tools\n", options.vips.c_str());
        return 1;
    }
    const auto perPicture = [n](std::vector<double> ms) {
        for (double& v : ms)
            v /= n;
        return fwbench::Text(fwbench::SpreadOf(ms));
    };
    std::printf("%d paired rounds (min/median/max), load average %s\n", options.rounds, fwbench::LoadText().c_str());
    std::printf("%-44s %22s %18s\n", "", "ms/picture", "ratio");
    std::printf("%-44s %22s\n", "vipsthumbnail (floor)", perPicture(vips).c_str());
    fwbench::Goals goals;
    for (const Side& side : sides) {
        const fwbench::Spread ratio = fwbench::RatiosOf(side.ms, vips);
        std::printf("%-44s %22s %18s  goal: at most %.2f, %s%s\n", side.name, perPicture(side.ms).c_str(),
                    fwbench::Text(ratio, "%.3f").c_str(), side.goal, fwbench::MetText(ratio.median <= side.goal),
                    side.bad ? "  (WRONG RESULTS)" : "");
        goals.Check(side.bad == 0, std::string(side.name) + " wrong size");
        goals.Check(ratio.median <= side.goal, std::string(side.name) + " over its ratio");
    }
    return goals.Print();
}
