// The photo editor on a camera-sized picture (6000 x 4000, a generated JPEG
// of 4:2:0 at quality 92), each line beside its floor measured in the same
// run, round for round, in a process of its own on one thread and on the
// same processor, as the editor's work runs on one:
// - opening it and painting it fitted at 1600 x 1000, against libjpeg-turbo
//   decoding it to 32-bit pixels (goal 1.5);
// - auto-fix, sepia and brightness, against one pass of a 256-entry table
//   over the same channels (goal 3);
// - saving it as JPEG, against libjpeg-turbo encoding the pixels (goal 1.3).
// The floor decodes into one buffer kept from round to round, the file read
// with read(2): a fresh 96 MB buffer each round would time page faults.
// The one going first is switched each round, so both sides meet the same
// load. Each line prints the min/median/max of the rounds' ratios (the goal
// holds for the median); then the peak memory of the program, the machine's
// load average and the goals line.
//
//   bench_photoeditor [rounds]

#include "bench/common/goals.h"
#include "common/qtapp.h"
#include "common/tempdir.h"
#include "photos/imagefilters.h"
#include "photos/imageview.h"

#include <QImage>
#include <QPainter>

#include <turbojpeg.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

namespace {

using namespace fw;
using Clock = std::chrono::steady_clock;

constexpr int kWidth = 6000;
constexpr int kHeight = 4000;
constexpr int kQuality = 92;
constexpr double kGoal = 3.0;

using fwbench::Median;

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
// The size is read once: QImage::width() is a call the loop would
// otherwise make for every pixel.
void TablePass(QImage& image, const std::array<uint8_t, 256>& table)
{
    const int width = image.width();
    const int height = image.height();
    for (int y = 0; y < height; ++y) {
        auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < width; ++x) {
            const QRgb p = line[x];
            line[x] = qRgba(table[qRed(p)], table[qGreen(p)], table[qBlue(p)], qAlpha(p));
        }
    }
}

template <class Work>
double TimeRounds(int rounds, Work work)
{
    std::vector<double> times;
    for (int i = 0; i < rounds; ++i) {
        const auto start = Clock::now();
        work();
        times.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    }
    return Median(times);
}

std::string EncodeJpeg(const QImage& rgb32)
{
    tjhandle tj = tjInitCompress();
    unsigned char* out = nullptr;
    unsigned long size = 0;
    tjCompress2(tj, rgb32.constBits(), rgb32.width(), static_cast<int>(rgb32.bytesPerLine()), rgb32.height(),
                TJPF_BGRX, &out, &size, TJSAMP_420, kQuality, 0);
    std::string bytes(reinterpret_cast<const char*>(out), size);
    tjFree(out);
    tjDestroy(tj);
    return bytes;
}

// The file read with read(2) and decoded into pixels kept from the last round.
void DecodeJpeg(const std::string& path, std::string& bytes, std::vector<unsigned char>& pixels, tjhandle tj)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    struct stat st {};
    if (fd < 0 || ::fstat(fd, &st) != 0) {
        if (fd >= 0)
            ::close(fd);
        return;
    }
    bytes.resize(static_cast<size_t>(st.st_size));
    size_t got = 0;
    for (ssize_t n; got < bytes.size() && (n = ::read(fd, bytes.data() + got, bytes.size() - got)) > 0;)
        got += static_cast<size_t>(n);
    ::close(fd);
    pixels.resize(static_cast<size_t>(kWidth) * kHeight * 4);
    tjDecompress2(tj, reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<unsigned long>(got),
                  pixels.data(), kWidth, kWidth * 4, kHeight, TJPF_BGRX, 0);
}

struct Pair {
    std::vector<double> ms;
    std::vector<double> floor;
};

bool Report(const char* name, const Pair& p, double goal, fwbench::Goals& goals)
{
    const fwbench::Spread ratio = fwbench::RatiosOf(p.ms, p.floor);
    goals.Check(!p.floor.empty() && *std::min_element(p.floor.begin(), p.floor.end()) > 0,
                std::string(name) + "'s floor did not answer");
    std::printf("%-12s %.1f ms against its floor's %.1f ms (medians): %sx min/median/max (goal: at most %.1fx, %s)\n",
                name, fwbench::SpreadOf(p.ms).median, fwbench::SpreadOf(p.floor).median, fwbench::Text(ratio).c_str(),
                goal, fwbench::MetText(ratio.median <= goal));
    char what[96];
    std::snprintf(what, sizeof what, "%s over %.1f times its floor", name, goal);
    return goals.Check(ratio.median <= goal, what);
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

// The floor's process: the same picture made again, its file named by the
// benchmark; each request is one round of that floor.
int ServeFloors(const std::string& path)
{
    QImage picture = MakePicture();
    std::array<uint8_t, 256> table{};
    for (int v = 0; v < 256; ++v)
        table[v] = static_cast<uint8_t>(255 - v);
    std::string bytes;
    std::vector<unsigned char> pixels;
    tjhandle tj = tjInitDecompress();
    const int rc = fwbench::ServeFloor([&](const std::string& request) {
        if (request == "decode")
            return std::to_string(TimeRounds(1, [&] { DecodeJpeg(path, bytes, pixels, tj); }));
        if (request == "table")
            return std::to_string(TimeMs(picture, [&table](QImage& image) { TablePass(image, table); }, 1));
        if (request == "encode")
            return std::to_string(TimeRounds(1, [&picture] { EncodeJpeg(picture); }));
        return std::string("unknown");
    });
    tjDestroy(tj);
    return rc;
}

// Each round of work beside a round of its floor in the floor's process,
// the floor first in odd rounds.
Pair TimeAgainst(fwbench::FloorProcess& floor, const char* request, int rounds, const std::function<double()>& round)
{
    Pair p;
    for (int i = 0; i < rounds; ++i) {
        if (i % 2)
            p.floor.push_back(floor.Time(request));
        p.ms.push_back(round());
        if (i % 2 == 0)
            p.floor.push_back(floor.Time(request));
    }
    return p;
}

} // namespace

int main(int argc, char** argv)
{
    if (fwbench::IsFloorRun(argc, argv))
        return argc > 2 ? ServeFloors(argv[2]) : 2;
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    fwbench::PinToThisProcessor();
    fwtest::LabApp();
    fwtest::TempDir dir;
    const QImage picture = MakePicture();
    const std::string path = (dir.path() / "camera.jpg").string();
    {
        const std::string bytes = EncodeJpeg(picture);
        std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    }
    fwbench::FloorProcess floors;
    if (!floors.Start({path})) {
        std::fprintf(stderr, "bench_photoeditor: the floor's process could not be started\n");
        return 1;
    }
    fwbench::Goals goals;

    CImageView view;
    view.resize(1600, 1000);
    view.show();   // lays the viewport out at its size
    view.SetFit(true);
    QImage screen(1600, 1000, QImage::Format_RGB32);
    const Pair open = TimeAgainst(floors, "decode", rounds, [&] {
        return TimeRounds(1, [&] {
            view.Open(path);
            QPainter painter(&screen);
            view.viewport()->render(&painter);
        });
    });
    if (view.viewport()->size() != QSize(1600, 1000) || view.Zoom() > 26.0)
        std::printf("the view was not fitted at 1600 x 1000\n");
    Report("open+paint", open, 1.5, goals);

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
    for (const auto& filter : filters) {
        const Pair p = TimeAgainst(floors, "table", rounds, [&] { return TimeMs(picture, filter.work, 1); });
        Report(filter.name, p, kGoal, goals);
    }

    CPictureModel model;
    model.SetImage(picture);
    model.SetJpegQuality(kQuality);
    const std::string saved = (dir.path() / "saved.jpg").string();
    const Pair save = TimeAgainst(floors, "encode", rounds, [&] { return TimeRounds(1, [&] { model.Save(saved); }); });
    Report("save", save, 1.3, goals);
    std::printf("memory: peak %.0f MB resident (the picture and its copies)\n", fwbench::PeakResidentMb());
    std::printf("%d rounds, load average %s\n", rounds, fwbench::LoadText().c_str());
    return goals.Print();
}
