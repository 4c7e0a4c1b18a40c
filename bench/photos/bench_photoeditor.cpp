// The photo editor's filters on a camera-sized picture (6000 x 4000), each
// beside the floor measured in the same run on the same thread: one pass of
// a 256-entry table over the same channels. Goal: a ratio of at most 3.
//
//   bench_photoeditor [rounds]

#include "photos/imagefilters.h"

#include <QImage>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <vector>

namespace {

using namespace fw;
using Clock = std::chrono::steady_clock;

constexpr int kWidth = 6000;
constexpr int kHeight = 4000;
constexpr double kGoal = 3.0;

double Median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// A photo-like picture: smooth gradients with a little noise.
QImage MakePicture()
{
    QImage image(kWidth, kHeight, QImage::Format_RGB32);
    unsigned seed = 7;
    for (int y = 0; y < kHeight; ++y) {
        auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < kWidth; ++x) {
            seed = seed * 1103515245u + 12345u;
            const int noise = static_cast<int>((seed >> 16) & 15);
            line[x] = qRgb(std::min(255, 30 + x * 180 / kWidth + noise), std::min(255, 40 + y * 150 / kHeight + noise),
                           std::min(255, 60 + (x + y) % 120 + noise));
        }
    }
    return image;
}

// The floor: each colour channel through a 256-entry table, alpha kept.
void TablePass(QImage& image, const std::array<uint8_t, 256>& table)
{
    for (int y = 0; y < image.height(); ++y) {
        auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < image.width(); ++x) {
            const QRgb p = line[x];
            line[x] = qRgba(table[qRed(p)], table[qGreen(p)], table[qBlue(p)], qAlpha(p));
        }
    }
}

double TimeMs(const QImage& source, const std::function<void(QImage&)>& work, int rounds)
{
    std::vector<double> times;
    for (int i = 0; i < rounds; ++i) {
        QImage image = source.copy();   // outside the timing
        const auto start = Clock::now();
        work(image);
        times.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    }
    return Median(times);
}

} // namespace

int main(int argc, char** argv)
{
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    const QImage picture = MakePicture();
    std::array<uint8_t, 256> table{};
    for (int v = 0; v < 256; ++v)
        table[v] = static_cast<uint8_t>(255 - v);
    const double floor = TimeMs(picture, [&table](QImage& image) { TablePass(image, table); }, rounds);
    std::printf("table pass, %d x %d: %.1f ms (the floor)\n", kWidth, kHeight, floor);

    ColorMatrix brightness;
    brightness.Scale(1.2f, 1.2f, 1.2f, 1, 0);
    brightness.Translate(0.1f, 0.1f, 0.1f, 0, 1);
    const struct {
        const char* name;
        std::function<void(QImage&)> work;
    } filters[] = {
        {"auto-fix", [](QImage& image) { AutoFixImage(image); }},
        {"sepia", [](QImage& image) { MakeSepiaImage(&image); }},
        {"brightness", [&brightness](QImage& image) { ApplyColorMatrix(image, brightness, 1.2f); }},
    };
    bool met = true;
    for (const auto& filter : filters) {
        const double ms = TimeMs(picture, filter.work, rounds);
        const double ratio = ms / floor;
        met = met && ratio <= kGoal;
        std::printf("%-10s %.1f ms, %.2fx the table pass (goal: at most %.1fx)\n", filter.name, ms, ratio, kGoal);
    }
    return met ? 0 : 1;
}
