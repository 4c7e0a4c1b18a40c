// The spread editor's window on a two-page spread of six 12-MP JPEGs in a
// 1600 x 1000 window:
// - opening it until painted with the previews (goal under 100 ms): the
//   window paints the spread at once and each preview as it is read, so
//   this is the moment of the first paint after which the window shows all
//   six photos (checked each round); the spread's own first paint is shown
//   beside it. The first round in a fresh process also pays the program's
//   one-time set-up (fonts, decoders, threads), which a customer's running
//   program has done, and is shown on its own line, outside the median;
// - opening it until painted at full quality, its timers fired at once,
//   against the floor measured round for round in a process of its own:
//   decoding the same six files at full size to 32-bit pixels with
//   libjpeg-turbo alone, on as many threads as the editor may use for them
//   (goal: a ratio of at most 1.5), the one going first switched each round;
// - one pan step of a picture and the repaint (goal under 16 ms).
// Medians hold the goals; min/median/max are printed.
//
//   bench_editor [rounds]

#include "bench/common/goals.h"
#include "catalogue/proddef.h"
#include "catalogue/symbollib.h"
#include "common/qtapp.h"
#include "common/tempdir.h"
#include "spread/prodspreadstate.h"
#include "spread/windows/prodmessages.h"
#include "spread/windows/prodpict.h"
#include "spread/windows/prodspread.h"

#include <QApplication>
#include <QTimer>
#include <QWidget>

#include <turbojpeg.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <atomic>
#include <vector>

namespace {

using namespace fw;
using Clock = std::chrono::steady_clock;

constexpr int kWidth = 4000;    // 12 MP
constexpr int kHeight = 3000;
constexpr int kWindowWidth = 1600;
constexpr int kWindowHeight = 1000;

double Ms(Clock::time_point from, Clock::time_point to)
{
    return std::chrono::duration<double, std::milli>(to - from).count();
}

using fwbench::Median;

std::string ReadFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A camera-like picture: smooth gradients with some detail, so the JPEG has
// the size of a real one.
void WritePhoto(const std::string& path, int seed)
{
    std::vector<unsigned char> rgb(static_cast<size_t>(kWidth) * kHeight * 3);
    for (int y = 0; y < kHeight; ++y) {
        unsigned char* row = rgb.data() + static_cast<size_t>(y) * kWidth * 3;
        for (int x = 0; x < kWidth; ++x) {
            row[x * 3] = static_cast<unsigned char>((x * 255 / kWidth + seed * 40) & 0xFF);
            row[x * 3 + 1] = static_cast<unsigned char>((y * 255 / kHeight) ^ ((x >> 3) & 0x1F));
            row[x * 3 + 2] = static_cast<unsigned char>(((x + y) >> 4) * (seed + 1) & 0xFF);
        }
    }
    tjhandle tj = tjInitCompress();
    unsigned char* out = nullptr;
    unsigned long size = 0;
    tjCompress2(tj, rgb.data(), kWidth, 0, kHeight, TJPF_RGB, &out, &size, TJSAMP_420, 90, 0);
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(out), static_cast<std::streamsize>(size));
    tjFree(out);
    tjDestroy(tj);
}

// The floor: the six files decoded at full size to 32-bit pixels, side by
// side on as many threads as the editor reads them with (one a file, at most
// one a core).
double DecodeFloor(const std::vector<std::string>& files)
{
    const auto start = Clock::now();
    std::atomic<size_t> next {0};
    std::vector<std::thread> threads;
    const size_t count = std::min<size_t>(files.size(), std::max(1u, std::thread::hardware_concurrency()));
    for (size_t t = 0; t < count; ++t)
        threads.emplace_back([&] {
            tjhandle tj = tjInitDecompress();
            for (size_t i; (i = next++) < files.size();) {
                const std::string bytes = ReadFile(files[i]);
                int width = 0, height = 0, subsamp = 0, colorspace = 0;
                if (tjDecompressHeader3(tj, reinterpret_cast<const unsigned char*>(bytes.data()),
                                        static_cast<unsigned long>(bytes.size()), &width, &height, &subsamp,
                                        &colorspace)
                    != 0)
                    continue;
                std::vector<unsigned char> pixels(static_cast<size_t>(width) * height * 4);
                tjDecompress2(tj, reinterpret_cast<const unsigned char*>(bytes.data()),
                              static_cast<unsigned long>(bytes.size()), pixels.data(), width, width * 4, height,
                              TJPF_BGRA, 0);
            }
            tjDestroy(tj);
        });
    for (std::thread& t : threads)
        t.join();
    return Ms(start, Clock::now());
}

// Two free pages of three frames each, every frame holding one photo.
std::unique_ptr<CXmlNode> MakeSpread(const std::vector<std::string>& files)
{
    auto spread = std::make_unique<CXmlNode>("spread");
    spread->AddChildInt("spreadid", 2);
    spread->AddChildInt("predefspreadid", 2);
    for (int page = 0; page < 2; ++page) {
        CXmlNode* node = spread->AddChild("page");
        node->AddChildInt("predefpageid", 2);
        node->AddChildInt("templateid", 5);
        node->AddChildInt("background", 1);
        CXmlNode* own = node->AddChild("template");
        for (int i = 0; i < 3; ++i) {
            CXmlNode* image = own->AddChild("image");
            image->AddChildInt("id", i + 1);
            image->AddChildInt("left", 15);
            image->AddChildInt("top", 15 + i * 90);
            image->AddChildInt("width", 180);
            image->AddChildInt("height", 85);
            image->AddChildInt("zindex", i + 1);
            image->AddChildInt("fill", 1);
        }
        for (int i = 0; i < 3; ++i) {
            CXmlNode* photo = node->AddChild("photo");
            photo->AddChildInt("id", i + 1);
            photo->AddChildInt("orgid", i + 1);
            photo->AddChildInt("fill", 1);
            photo->AddTextChild("filename", files[static_cast<size_t>(page * 3 + i)]);
            photo->AddTextChild("originalfilename", files[static_cast<size_t>(page * 3 + i)]);
            photo->AddChildInt("viewleft", 0);
            photo->AddChildInt("viewtop", 375);
            photo->AddChildInt("viewright", kWidth);
            photo->AddChildInt("viewbottom", kHeight - 375);
        }
    }
    return spread;
}

class BenchSpread : public CProdSpread {
public:
    using CProdSpread::OnTimer;
    // The window's own paints, as the toolkit asks for them.
    int paints = 0;
    Clock::time_point firstPaint, paintedAll;
    bool allShown = false;

protected:
    void paintEvent(QPaintEvent* event) override
    {
        CProdSpread::paintEvent(event);
        if (paints++ == 0)
            firstPaint = Clock::now();
        if (!allShown && !HasPreviewsToCome()) {
            allShown = true;
            paintedAll = Clock::now();
        }
    }
};

} // namespace

int main(int argc, char** argv)
{
    if (fwbench::IsFloorRun(argc, argv)) {
        const std::vector<std::string> files(argv + 2, argv + argc);
        return fwbench::ServeFloor([&](const std::string&) { return std::to_string(DecodeFloor(files)); });
    }
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    fwtest::LabApp();
    CProdDef catalogue;
    catalogue.SetLocation(CContentFolders::InDataFolder(fwtest::LabFolder()), false);
    if (catalogue.LoadFile(fwtest::LabFolder() / "products.ini", false) != 0) {
        std::fprintf(stderr, "bench_editor: the sample catalogue cannot be read\n");
        return 1;
    }
    CProdDefType type;
    catalogue.GetProductTypeByCode("ALB-A4", type);
    CProdDefPredefProd predef;
    type.GetPredefProd(3, predef);

    fwtest::TempDir dir;
    std::vector<std::string> files;
    for (int i = 0; i < 6; ++i) {
        files.push_back((dir / ("photo" + std::to_string(i) + ".jpg")).string());
        WritePhoto(files.back(), i);
    }
    const std::unique_ptr<CXmlNode> node = MakeSpread(files);
    fwbench::FloorProcess floorProcess;
    if (!floorProcess.Start(files)) {
        std::fprintf(stderr, "bench_editor: the floor's process could not be started\n");
        return 1;
    }
    QWidget parent;
    parent.resize(kWindowWidth + 20, kWindowHeight + 20);
    parent.show();

    std::vector<double> previews, spreadsShown, fulls, floors, pans;
    double coldPreview = 0;
    bool everyPhotoShown = true;
    // Wakes the event loop while the window waits for previews.
    QTimer tick;
    tick.start(20);
    // Round 0 is the fresh process's first open.
    for (int round = 0; round <= rounds; ++round) {
        // The floor goes first in even rounds, after the editor in odd ones.
        if (round % 2 == 0) {
            const double floorMs = floorProcess.Time();
            if (round > 0)
                floors.push_back(floorMs);
        }

        BenchSpread spread;
        spread.SetProductType(type);
        spread.m_predefProd = predef;
        spread.SetContentFolders(CContentFolders::InDataFolder(fwtest::LabFolder()));
        spread.CreateSpread(0, 0, kWindowWidth, kWindowHeight, &parent, 21002);
        const auto start = Clock::now();
        spread.show();
        spread.LoadFromXml(dir.path().string(), node.get());
        // The window paints the spread at once and each preview as it comes,
        // as the toolkit asks it to, until a paint found all six shown.
        while (!spread.allShown && Clock::now() - start < std::chrono::seconds(20))
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        const double spreadShown = Ms(start, spread.firstPaint);
        const double shown = Ms(start, spread.paintedAll);
        for (int page = 1; page <= 2; ++page)
            for (int item = 1; item <= 3; ++item) {
                CProdPict* pict = spread.FindPict(page, item);
                everyPhotoShown = everyPhotoShown && spread.allShown && pict && !pict->IsAwaitingPreview()
                                  && !pict->IsEmpty() && !pict->GetDisplayImage().isNull();
            }
        spread.hide();
        if (round == 0) {
            coldPreview = shown;
        } else {
            previews.push_back(shown);
            spreadsShown.push_back(spreadShown);
        }
        // The preview timer fired at once: the full pictures replace the previews.
        spread.OnTimer(kTimerProdFullPictures);
        QImage painted = spread.PaintToImage();
        if (round > 0)
            fulls.push_back(Ms(start, Clock::now()));

        CProdPict* pict = spread.FindPict(1, 2);
        spread.Select(pict);
        pict->SetZoom(40);
        spread.PaintToImage();
        std::vector<double> steps;
        for (int i = 0; i < 20; ++i) {
            const auto t = Clock::now();
            spread.PanSelectedPict(i % 2 ? 6 : -6, 3);
            spread.PaintToImage();
            steps.push_back(Ms(t, Clock::now()));
        }
        if (round > 0)
            pans.push_back(Median(steps));
        if (round % 2)
            floors.push_back(floorProcess.Time());
    }

    const fwbench::Spread preview = fwbench::SpreadOf(previews);
    const fwbench::Spread pan = fwbench::SpreadOf(pans);
    const fwbench::Spread ratio = fwbench::RatiosOf(fulls, floors);
    std::printf("%d rounds (min/median/max), load average %s\n", rounds, fwbench::LoadText().c_str());
    std::printf("first open in a fresh process, with its one-time set-up: %.1f ms\n", coldPreview);
    std::printf("first paint with previews: %s ms (goal: under 100 ms, %s); the spread before them: %s ms\n",
                fwbench::Text(preview, "%.1f").c_str(), fwbench::MetText(preview.median < 100),
                fwbench::Text(fwbench::SpreadOf(spreadsShown), "%.1f").c_str());
    std::printf("pan step in a %d x %d window: %s ms (goal: under 16 ms, %s)\n", kWindowWidth, kWindowHeight,
                fwbench::Text(pan).c_str(), fwbench::MetText(pan.median < 16));
    std::printf("painted at full quality: %s ms; floor (six full decodes, libjpeg-turbo, %zu threads): %s ms\n",
                fwbench::Text(fwbench::SpreadOf(fulls), "%.1f").c_str(),
                std::min<size_t>(files.size(), std::max(1u, std::thread::hardware_concurrency())),
                fwbench::Text(fwbench::SpreadOf(floors), "%.1f").c_str());
    std::printf("ratio %s (goal: at most 1.50, %s)\n", fwbench::Text(ratio).c_str(),
                fwbench::MetText(ratio.median <= 1.5));
    fwbench::Goals goals;
    goals.Check(floors.size() == fulls.size() && !floors.empty() && *std::min_element(floors.begin(), floors.end()) > 0,
                "the floor did not answer");
    goals.Check(everyPhotoShown, "a photo was not shown with the previews");
    goals.Check(preview.median < 100, "first paint with previews over 100 ms");
    goals.Check(pan.median < 16, "pan step over 16 ms");
    goals.Check(ratio.median <= 1.5, "full quality over 1.5 times the floor");
    return goals.Print();
}
