// Showing a folder of camera photos in the photo list: folders of 6,000,
// 12,000 and 24,000 24-megapixel JPEGs (hard links to one file, so that
// the disk holds two) of three kinds: with an embedded EXIF thumbnail of
// the photo's shape (160 x 107), with a camera's 160 x 120 one (the 3:2
// photo between black bars), and without; each opened by LoadFolder in a
// shown list of the tool panel's size. Rounds go in pairs, one with the
// baseline's step and one without, which goes first switched from pair to
// pair (the first round of each folder is not counted; min/median/max of
// the others are printed):
// - baseline, in the rounds with the step: a step of about 5 ms of
//   computing (the same work each time) run every 50 ms on the window's
//   thread the whole fill long, from LoadFolder until the thumbnails near
//   the view at the end are held and a second more, with the readers at
//   work: its longest and 95th percentile on the wall clock, what this
//   machine, loaded as it is, makes of such a step. The step takes a tenth
//   of a core, several times what the list's passes take, and a thread
//   that has used its share waits longer for a core: the list's figures
//   come from the rounds without it. Where the step alone takes longer
//   than a goal allows a pass, the goal is out of this machine's reach at
//   its load, and the last lines say so;
// - core wait, on core: of the list's passes above 16 ms, the shares the
//   window's thread spent waiting for a core and on one (from the thread's
//   schedstat and its CPU clock);
// - open: the longest pass from LoadFolder until every picture is an item
//   (goal <= 100 ms);
// - passes: every pass of the window's loop that did something (0.1 ms or
//   more) over the whole fill: from LoadFolder until those in view are
//   shown, then scrolled to the end until those there are and every
//   picture near the view is read, then a second more: the 95th percentile
//   (goal <= 16 ms) and the longest (goal <= 50 ms); the loop sleeps when
//   a pass finds nothing to do, as the program's does;
//   shown: the thumbnails held once those near the view are read;
// - add one: a picture that sorts first (every item moves up one) linked
//   into the shown folder, RefreshFolder until it is an item (goal <= 50
//   ms); the selected picture must stay selected;
// - memory: the peak resident memory of the round (from LoadFolder until
//   the thumbnails near the view are all held, at most 20 s) against what
//   holding every thumbnail would add (160 x 107 at 4 bytes a pixel each):
//   goal at 24,000 photos and more, at most a quarter of that and what was
//   resident before (a smaller folder's bound is the same memory);
// - first in view: from LoadFolder until the thumbnails in view are shown;
//   at the end: from the scroll to the end until those there are (-1:
//   not within 20 s).
// Beside them, the same folder listed bare on this thread (names read,
// picture names kept and sorted): what a listing on the window's thread
// alone would hold it.
//
//   bench_folder [rounds (4)] [--cache DIR] [--sizes N,N,...] [--kind 160x107|160x120|none]

#include "bench/common/rounds.h"
#include "common/exifjpeg.h"
#include "common/qtapp.h"
#include "core/filehelpers.h"
#include "photos/thumbnaillistview.h"

#include <QApplication>
#include <QBuffer>
#include <QImage>
#include <QPainter>

#include <exiv2/exiv2.hpp>

#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <thread>
#include <tuple>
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

std::string JpegBytes(const QImage& image, int quality)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "JPEG", quality);
    return bytes.toStdString();
}

enum class Thumb { Exact, Barred, None };

const char* KindName(Thumb kind)
{
    return kind == Thumb::Exact ? "160x107" : kind == Thumb::Barred ? "160x120" : "none";
}

// A 6000 x 4000 photo with detail in every block (a plain one decodes far
// faster than a camera's), with an embedded thumbnail of its shape, with a
// camera's 4:3 one (the photo between black bars), or without.
std::string CameraJpeg(Thumb kind)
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
    if (kind == Thumb::None)
        return jpeg;
    QImage small = image.scaled(160, 107, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    if (kind == Thumb::Barred) {
        QImage barred(160, 120, QImage::Format_RGB32);
        barred.fill(Qt::black);
        QPainter(&barred).drawImage(0, 7, small);
        small = barred;
    }
    const std::string thumb = JpegBytes(small, 85);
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

// The window's loop, pass by pass. When a pass finds nothing to do the
// loop sleeps a millisecond, as the program's loop sleeps until something
// comes: a loop that polled without sleeping would keep the window's
// thread on a core all the time, and the system would then share the core
// out with the readers as it does between busy threads.
//
// While it records, a step of about 5 ms of computing (the same work each
// time, measured on this thread's CPU clock) runs every 50 ms in the loop,
// the whole fill long: its time on the wall clock is the baseline, what
// this machine, loaded as it is and with the readers at work, makes of
// such a step on the window's thread.
class WindowLoop {
public:
    WindowLoop()
    {
        const std::string stat = "/proc/self/task/" + std::to_string(static_cast<long>(::syscall(SYS_gettid)))
            + "/schedstat";
        m_schedstat = ::open(stat.c_str(), O_RDONLY | O_CLOEXEC);
        m_stepWork = Calibrate();
    }
    ~WindowLoop()
    {
        if (m_schedstat >= 0)
            ::close(m_schedstat);
    }
    WindowLoop(const WindowLoop&) = delete;
    WindowLoop& operator=(const WindowLoop&) = delete;

    // Recording passes and steps from now on, or no more.
    void Record(bool on) { m_recording = on; }
    // Running the baseline's step while recording, or not.
    void RunStep(bool on) { m_stepping = on; }

    // Runs the loop until done says so or limitMs have passed; the ms it ran.
    template <typename Done>
    double RunUntil(Done done, double limitMs)
    {
        const auto start = Clock::now();
        while (!done() && Ms(start, Clock::now()) < limitMs) {
            if (m_recording && m_stepping && Ms(m_lastStep, Clock::now()) >= 50) {
                const auto step = Clock::now();
                Step(m_stepWork);
                m_lastStep = Clock::now();
                steps.push_back(Ms(step, m_lastStep));
            }
            const uint64_t waited = WaitedNs();
            const double ran = ThreadCpuMs();
            const auto pass = Clock::now();
            QApplication::processEvents();
            const double ms = Ms(pass, Clock::now());
            // Only passes that did something: an idle pass takes microseconds.
            if (ms < 0.1) {
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
                continue;
            }
            if (m_recording) {
                passes.push_back(ms);
                ranMs.push_back(ThreadCpuMs() - ran);
                waitedMs.push_back(static_cast<double>(WaitedNs() - waited) / 1e6);
            }
        }
        return Ms(start, Clock::now());
    }

    void Clear()
    {
        passes.clear();
        ranMs.clear();
        waitedMs.clear();
        steps.clear();
    }

    std::vector<double> passes;     // the list's, in ms
    std::vector<double> ranMs;      // of each, the time the thread ran on a core
    std::vector<double> waitedMs;   // of each, the time the thread waited for a core
    std::vector<double> steps;      // the baseline's, in ms

private:
    static void Step(uint64_t work)
    {
        uint64_t x = 88172645463325252ull;
        for (uint64_t i = 0; i < work; ++i) {
            x ^= x << 13;
            x ^= x >> 7;
            x ^= x << 17;
        }
        s_sink = x;
    }

    static double ThreadCpuMs()
    {
        timespec t {};
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
        return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
    }

    // The work that takes 5 ms of this thread's CPU time, from the fastest
    // of a few tries counted on the CPU clock.
    static uint64_t Calibrate()
    {
        double perMs = 0;
        for (int i = 0; i < 5; ++i) {
            constexpr uint64_t kTry = 2'000'000;
            const double start = ThreadCpuMs();
            Step(kTry);
            perMs = std::max(perMs, kTry / std::max(1e-3, ThreadCpuMs() - start));
        }
        return static_cast<uint64_t>(perMs * 5);
    }

    // The time this thread has waited for a core so far (schedstat's second
    // figure, counted when it gets one), in ns; 0 where the system does not
    // keep it. Its time on a core comes from the thread's CPU clock:
    // schedstat's first figure lags by up to a scheduler tick.
    uint64_t WaitedNs()
    {
        char text[96];
        const ssize_t n = m_schedstat >= 0 ? ::pread(m_schedstat, text, sizeof text - 1, 0) : -1;
        unsigned long long run = 0, wait = 0;
        if (n <= 0)
            return 0;
        text[n] = '\0';
        return std::sscanf(text, "%llu %llu", &run, &wait) == 2 ? wait : 0;
    }

    static inline volatile uint64_t s_sink = 0;
    int m_schedstat = -1;
    uint64_t m_stepWork = 0;
    bool m_recording = false;
    bool m_stepping = false;
    Clock::time_point m_lastStep = Clock::now();
};

double Longest(const std::vector<double>& passes)
{
    return passes.empty() ? 0.0 : *std::max_element(passes.begin(), passes.end());
}

double Percentile95(std::vector<double> passes)
{
    if (passes.empty())
        return 0.0;
    std::sort(passes.begin(), passes.end());
    return passes[std::min(passes.size() - 1, passes.size() * 95 / 100)];
}

// The items whose cells show in the list's view hold their thumbnails.
bool InViewShown(fw::CThumnailListView& list)
{
    const QRect view(-list.GetForm()->pos(), list.viewport()->size());
    for (int i = 0; i < list.GetItemCount(); ++i) {
        const QRect cell = list.GetItem(i)->GetRectInHost();
        if (cell.top() > view.bottom())
            break;
        if (cell.intersects(view) && !list.ItemHasImage(i))
            return false;
    }
    return list.GetItemCount() > 0;
}

struct Figures {
    std::vector<double> floor, floorP95, waited, ran, cpuP95, open, listing, p95, longest, shown, add, peak, first, atEnd;
};

std::string Cell(const std::vector<double>& v, const char* format = "%.1f")
{
    return fwbench::Text(fwbench::SpreadOf(v), format);
}

} // namespace

int main(int argc, char** argv)
{
    int rounds = 4;
    fs::path cache = fs::path(FW_BENCH_CACHE_DIR) / "camera-folder";
    std::vector<int> sizes = {6000, 12000, 24000};
    std::vector<Thumb> kinds = {Thumb::Exact, Thumb::Barred, Thumb::None};
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--cache" && i + 1 < argc) {
            cache = argv[++i];
        } else if (arg == "--sizes" && i + 1 < argc) {
            sizes.clear();
            for (const char* p = argv[++i]; *p;) {
                char* end = nullptr;
                const long n = std::strtol(p, &end, 10);
                if (end == p || n <= 0)
                    return 2;
                sizes.push_back(static_cast<int>(n));
                p = *end == ',' ? end + 1 : end;
            }
        } else if (arg == "--kind" && i + 1 < argc) {
            const std::string kind = argv[++i];
            kinds = {kind == "160x107" ? Thumb::Exact : kind == "160x120" ? Thumb::Barred : Thumb::None};
        } else if (std::atoi(argv[i]) > 0) {
            rounds = std::atoi(argv[i]);
        } else {
            std::fprintf(stderr, "usage: %s [rounds] [--cache DIR] [--sizes N,N,...] [--kind 160x107|160x120|none]\n", argv[0]);
            return 2;
        }
    }
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    fwtest::LabApp();
    constexpr double kThumbnailMb = 160.0 * 107 * 4 / (1024 * 1024);

    std::printf("Photo list showing a folder of 24-MP camera JPEGs, %d rounds: min/median/max, times in ms, "
                "memory in MB, load average %s\n",
                rounds, fwbench::LoadText().c_str());
    std::printf("baseline: a 5-ms step of computing every 50 ms on the window's thread, the whole fill long, "
                "with the readers at work (its longest and its 95th percentile), in every other round; the list's figures come "
                "from the rounds without it; core wait, on core: of the passes "
                "above 16 ms, the shares the window's thread waited for a core and ran on one; passes on core: the "
                "95th percentile of the passes' time on a core\n");
    std::printf("%-8s %6s %15s %15s %15s %15s %15s %15s %15s %15s %15s %15s %15s %12s %12s %15s %8s %9s\n",
                "embedded", "files", "5-ms step", "step p95", "core wait %", "on core %", "open", "passes p95",
                "passes on core", "longest pass", "add one",
                "first in view", "at the end", "shown", "peak memory", "listing", "all held", "goal mem");
    bool openMet = true, p95Met = true, longestMet = true, addMet = true, memoryMet = true;
    double stepLongest = 0, stepP95 = 0;   // the baseline's medians, at the folder where they were worst
    for (const Thumb kind : kinds) {
        const std::string tag = kind == Thumb::Exact ? "exact" : kind == Thumb::Barred ? "barred" : "plain";
        const fs::path source = cache / ("source-" + tag + ".jpg");
        std::error_code ec;
        fs::create_directories(cache, ec);
        if (!fs::exists(source, ec)) {
            std::ofstream(source, std::ios::binary) << CameraJpeg(kind);
            if (!fs::exists(source, ec)) {
                std::fprintf(stderr, "could not write %s\n", source.c_str());
                return 1;
            }
        }
        for (int count : sizes) {
            const fs::path folder = cache / (tag + "-" + std::to_string(count));
            if (!Prepare(folder, count, source)) {
                std::fprintf(stderr, "could not link the pictures into %s\n", folder.c_str());
                return 1;
            }
            Figures fig;
            double before = 0;
            for (int round = -1; round < rounds; ++round) {
                size_t found = 0;
                const double listing = BareListing(folder, found);

                fw::CThumnailListView list;
                list.SetMode(fw::kListToolPanel);
                list.resize(260, 800);
                list.show();
                WindowLoop loop;
                loop.RunUntil([] { return false; }, 200);
                // Pairs (0, 1), (2, 3), ...: the step in the first of the
                // first pair, in the second of the next, and so on.
                const bool stepRound = round >= 0 && (round % 2 == 0) == (round / 2 % 2 == 0);
                loop.RunStep(stepRound);

                // The whole fill is recorded: from LoadFolder until the
                // pictures near the view at the end are held, and a second more.
                fwbench::ResetPeakResident();
                before = fwbench::ResidentMb();
                loop.Record(true);
                auto start = Clock::now();
                list.LoadFolder(folder.string());
                double open = Ms(start, Clock::now());
                loop.RunUntil([&] { return !list.IsFilling(); }, 60000);
                open = std::max(open, Longest(loop.passes));
                if (list.GetItemCount() != static_cast<int>(found)) {
                    std::fprintf(stderr, "the list holds %d pictures, the folder %zu\n", list.GetItemCount(),
                                 found);
                    return 1;
                }
                loop.RunUntil([&] { return InViewShown(list); }, 20000);
                const double first = InViewShown(list) ? Ms(start, Clock::now()) : -1;
                list.ScrollBy(0, list.ScrollSize().height());
                const auto scrolled = Clock::now();
                loop.RunUntil([&] { return InViewShown(list); }, 20000);
                const double atEnd = InViewShown(list) ? Ms(scrolled, Clock::now()) : -1;
                loop.RunUntil([&] { return list.GetLoadQueueLength() == 0; }, 20000);
                const double peak = fwbench::PeakResidentMb();
                const int shown = list.GetHeldThumbnailCount();
                loop.RunUntil([] { return false; }, 1000);
                loop.Record(false);
                // Of the long passes (above 16 ms), the shares the window's
                // thread spent waiting for a core and on one (the rest it
                // slept, on a lock or a page).
                double longMs = 0, longWaited = 0, longRan = 0;
                for (size_t i = 0; i < loop.passes.size(); ++i)
                    if (loop.passes[i] > 16) {
                        longMs += loop.passes[i];
                        longWaited += loop.waitedMs[i];
                        longRan += loop.ranMs[i];
                    }
                const std::vector<double> passes = loop.passes;
                const std::vector<double> passesRan = loop.ranMs;
                const std::vector<double> steps = loop.steps;
                loop.Clear();

                // One more picture, sorting first, in the shown folder; the
                // customer's selection stays on its picture.
                list.SelectItem(5);
                const std::string selected = list.GetItemFileName(5);
                const fs::path added = folder / Name(0);
                fs::create_hard_link(source, added, ec);
                loop.Record(true);
                start = Clock::now();
                list.RefreshFolder();
                double add = Ms(start, Clock::now());
                loop.RunUntil([&] { return !list.IsFilling(); }, 60000);
                loop.Record(false);
                add = std::max(add, Longest(loop.passes));
                loop.Clear();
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
                if (stepRound) {
                    fig.floor.push_back(Longest(steps));
                    fig.floorP95.push_back(Percentile95(steps));
                    continue;
                }
                fig.waited.push_back(longMs > 0 ? 100 * longWaited / longMs : 0);
                fig.ran.push_back(longMs > 0 ? 100 * longRan / longMs : 0);
                fig.cpuP95.push_back(Percentile95(passesRan));
                fig.open.push_back(open);
                fig.listing.push_back(listing);
                fig.p95.push_back(Percentile95(passes));
                fig.longest.push_back(Longest(passes));
                fig.shown.push_back(shown);
                fig.add.push_back(add);
                fig.peak.push_back(peak);
                fig.first.push_back(first);
                fig.atEnd.push_back(atEnd);
            }
            const double allHeld = count * kThumbnailMb;
            const bool memoryCounts = count >= 24000;
            const double memoryGoal = (before + allHeld) / 4;
            std::printf("%-8s %6d %15s %15s %15s %15s %15s %15s %15s %15s %15s %15s %15s %12s %12s %15s %8.0f %9.0f\n",
                        KindName(kind), count, Cell(fig.floor).c_str(), Cell(fig.floorP95).c_str(),
                        Cell(fig.waited, "%.0f").c_str(), Cell(fig.ran, "%.0f").c_str(), Cell(fig.open).c_str(),
                        Cell(fig.p95).c_str(), Cell(fig.cpuP95).c_str(),
                        Cell(fig.longest).c_str(), Cell(fig.add).c_str(), Cell(fig.first, "%.0f").c_str(),
                        Cell(fig.atEnd, "%.0f").c_str(), Cell(fig.shown, "%.0f").c_str(),
                        Cell(fig.peak, "%.0f").c_str(), Cell(fig.listing).c_str(), allHeld,
                        memoryCounts ? memoryGoal : 0.0);
            std::fflush(stdout);
            stepLongest = std::max(stepLongest, fwbench::SpreadOf(fig.floor).median);
            stepP95 = std::max(stepP95, fwbench::SpreadOf(fig.floorP95).median);
            openMet = openMet && fwbench::SpreadOf(fig.open).median <= 100;
            p95Met = p95Met && fwbench::SpreadOf(fig.p95).median <= 16;
            longestMet = longestMet && fwbench::SpreadOf(fig.longest).median <= 50;
            addMet = addMet && fwbench::SpreadOf(fig.add).median <= 50;
            memoryMet = memoryMet && (!memoryCounts || fwbench::SpreadOf(fig.peak).median <= memoryGoal);
        }
    }
    std::printf("goals (medians): open <= 100 ms %s; passes p95 <= 16 ms %s; longest pass <= 50 ms %s; add one <= 50 "
                "ms %s; peak memory at 24,000 <= a quarter of every thumbnail held %s\n",
                fwbench::MetText(openMet), fwbench::MetText(p95Met), fwbench::MetText(longestMet),
                fwbench::MetText(addMet), fwbench::MetText(memoryMet));
    // The baseline beside each goal it can be held against: a pass of the
    // list cannot be expected to take less than the machine makes of a
    // 5-ms step.
    const auto reach = [](double step, double goal) { return step <= goal ? "within reach" : "out of reach"; };
    std::printf("baseline against the goals (medians, worst folder): 5-ms step's longest %.1f ms beside open <= 100 "
                "ms: %s, longest pass <= 50 ms and add one <= 50 ms: %s; step p95 %.1f ms beside passes p95 <= 16 "
                "ms: %s\n",
                stepLongest, reach(stepLongest, 100), reach(stepLongest, 50), stepP95, reach(stepP95, 16));
    std::string missed;
    for (const auto& [met, what, step, goal] : {std::tuple<bool, const char*, double, double> {openMet, "open", stepLongest, 100},
                                                {p95Met, "passes p95", stepP95, 16},
                                                {longestMet, "longest pass", stepLongest, 50},
                                                {addMet, "add one", stepLongest, 50},
                                                {memoryMet, "peak memory", 0, 1}})
        if (!met)
            missed += std::string(missed.empty() ? "" : ", ") + what
                + (step > goal ? " (beyond this machine at its load: its 5-ms step alone took longer)" : "");
    std::printf("goals: %s\n", missed.empty() ? "met" : ("missed: " + missed).c_str());
    return 0;
}
