// The spread thumbnail worker on 40 new album spreads whose 80 photos
// (12 megapixels, with EXIF thumbnails) are all still being created: from
// the first AddJob to the last result taken. Beside it, the floor measured
// in the same run: the same spreads finished (FinishCreatingPhotos) into a
// fresh folder and rendered by one renderer at the same size and flags, in
// a loop on this thread. The rounds take turns; the ratios of each round's
// pair are printed as min/median/max, then the peak memory; the last line
// is "ratio <median of the ratios>", goal at most 1.25. The worker runs
// below normal priority: the floor is also run on a thread at the worker's
// priority, and the worker's ratio to that is printed beside (no goal), since
// on a machine whose every core is busy the priority alone costs a share.
//
//   bench_thumbworker [rounds]

#include "catalogue/effectlib.h"
#include "catalogue/symbollib.h"
#include "common/exifjpeg.h"
#include "catalogue/proddef.h"
#include "common/qtapp.h"
#include "platform/threadpriority.h"
#include "common/tempdir.h"
#include "bench/common/rounds.h"
#include "platform/qt/postmessage.h"
#include "productviews/productviewmessages.h"
#include "productviews/spreadthumbworker.h"
#include "spread/prodspreadstate.h"
#include "spread/prodspreadthumb.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QEventLoop>
#include <QImage>
#include <QPainter>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace fw;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int kSpreads = 40;
constexpr int kPhotosPerSpread = 2;
constexpr int kThumbWidth = 128;
constexpr int kThumbHeight = 64;

using fwbench::Median;

std::string Encode(const QImage& image, int quality)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "JPEG", quality);
    return bytes.toStdString();
}

// One 12-megapixel camera picture with its EXIF thumbnail, in count copies.
std::vector<std::string> MakePhotos(const fs::path& folder, int count)
{
    QImage image(4000, 3000, QImage::Format_RGB32);
    QPainter p(&image);
    QLinearGradient g(0, 0, 4000, 3000);
    g.setColorAt(0, QColor(30, 90, 160));
    g.setColorAt(1, QColor(230, 180, 60));
    p.fillRect(image.rect(), g);
    p.end();
    const std::string thumb = Encode(image.scaled(160, 120), 80);
    const std::string jpeg = fwtest::WithExifBlock(Encode(image, 85), [&](Exiv2::ExifData& exif) {
        Exiv2::ExifThumb(exif).setJpegThumbnail(reinterpret_cast<const Exiv2::byte*>(thumb.data()),
                                                static_cast<long>(thumb.size()));
    });
    fs::create_directories(folder);
    std::vector<std::string> paths;
    for (int i = 0; i < count; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "camera_%03d.jpg", i);
        std::ofstream(folder / name, std::ios::binary) << jpeg;
        paths.push_back((folder / name).string());
    }
    return paths;
}

std::vector<std::unique_ptr<CXmlNode>> MakeSpreads(const CProdDefType& type, const CProdDefPredefProd& predef,
                                                   const std::vector<std::string>& photos)
{
    std::vector<std::unique_ptr<CXmlNode>> spreads;
    for (int i = 0; i < kSpreads; ++i) {
        CProdSpreadState state;
        CProdSpreadState::PhotoList cover, inner;
        for (int k = 0; k < kPhotosPerSpread; ++k)
            inner[k] = photos[static_cast<size_t>(i * kPhotosPerSpread + k)];
        state.InitFromDefinitions(&type, &predef, 2, 2, cover, inner);
        spreads.push_back(state.WriteNewXml());
    }
    return spreads;
}

class Receiver : public QObject {
public:
    CSpreadThumbWorker* worker = nullptr;
    int taken = 0;
    QEventLoop loop;
    bool event(QEvent* e) override
    {
        if (AsMessageEvent(e)) {
            CThumbJob job;
            while (worker->TakeFinishedJob(job))
                ++taken;
            if (taken >= kSpreads)
                loop.quit();
            return true;
        }
        return QObject::event(e);
    }
};

double RunWorker(const fs::path& folder, const CProdDefType& type, const CProdDefPredefProd& predef,
                 const std::vector<std::unique_ptr<CXmlNode>>& spreads)
{
    fs::create_directories(folder);
    std::mutex lock;
    CSpreadThumbWorker worker(lock);
    worker.SetDefinitions(type, predef);
    worker.SetProductFolder(folder.string());
    worker.SetThumbnailSize(kThumbWidth, kThumbHeight);
    Receiver receiver;
    receiver.worker = &worker;
    worker.SetTargetWindow(&receiver);
    const auto start = Clock::now();
    for (const auto& spread : spreads)
        worker.AddJob(spread.get(), true);
    receiver.loop.exec();
    const auto end = Clock::now();
    worker.Stop();
    return std::chrono::duration<double, std::milli>(end - start).count();
}

double RunFloor(const fs::path& folder, const CProdDefType& type, const CProdDefPredefProd& predef,
                const std::vector<std::unique_ptr<CXmlNode>>& spreads)
{
    fs::create_directories(folder);
    std::mutex lock;
    CProdSpreadThumb renderer;
    renderer.m_lowResolution = 1;
    renderer.m_highQuality = 0;
    renderer.m_quickBackgrounds = 1;
    CProdDefType renderType = type;
    renderType.m_render.SetValue(1);
    renderer.SetProductType(renderType);
    CProdSpreadState state;
    state.SetLock(&lock);
    const auto start = Clock::now();
    for (const auto& spread : spreads) {
        auto copy = spread->Clone();
        state.LoadFromXml(&type, &predef, copy.get());
        state.FinishCreatingPhotos(folder.string());
        double w = state.GetSpreadWidth(), h = state.GetSpreadHeight();
        const int pages = std::max(1, state.GetPageCount());
        state.Clear();
        const double scale = std::min(1.0, std::min(kThumbWidth / w, kThumbHeight / h));
        renderer.PrepareBitmap(std::max(1, int(w * scale)), std::max(1, int(h * scale)));
        renderer.RenderSpread(folder.string(), copy.get(), 0);
        const QImage bitmap = renderer.DetachBitmap(pages);
        (void)bitmap;
    }
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// The floor on a thread of its own at the worker's priority.
double RunFloorBelowNormal(const fs::path& folder, const CProdDefType& type, const CProdDefPredefProd& predef,
                           const std::vector<std::unique_ptr<CXmlNode>>& spreads)
{
    double ms = 0;
    std::thread thread([&] {
        LowerCurrentThreadPriority(CWorkerThread::kNicerSteps);
        ms = RunFloor(folder, type, predef, spreads);
    });
    thread.join();
    return ms;
}

} // namespace

int main(int argc, char** argv)
{
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    fwtest::LabApp();
    auto symbols = std::make_shared<CSymbolLib>();
    symbols->SetLocation(CContentFolders::InDataFolder(fwtest::LabFolder()), false);
    symbols->LoadFile(fwtest::LabFolder() / "symbols.ini", false);
    CProdSpreadState::SetSymbolLibrary(symbols);
    CProdDefType type;
    CProdDefPredefProd predef;
    CProdDef catalogue;
    catalogue.SetLocation(CContentFolders::InDataFolder(fwtest::LabFolder()), false);
    if (catalogue.LoadFile(fwtest::LabFolder() / "products.ini", false) != 0 ||
        catalogue.GetProductTypeByCode("ALB-A4", type) != 0 || type.GetPredefProd(1, predef) != 0) {
        std::fprintf(stderr, "the sample album is missing\n");
        return 1;
    }
    fwtest::TempDir dir;
    const auto photos = MakePhotos(dir / "camera", kSpreads * kPhotosPerSpread);
    const auto spreads = MakeSpreads(type, predef, photos);
    std::vector<double> worker, floor, nicerFloor;
    for (int r = 0; r < rounds; ++r) {
        const fs::path round = dir / ("round" + std::to_string(r));
        worker.push_back(RunWorker(round / "worker", type, predef, spreads));
        floor.push_back(RunFloor(round / "floor", type, predef, spreads));
        nicerFloor.push_back(RunFloorBelowNormal(round / "floor-below-normal", type, predef, spreads));
        std::printf("round %d: worker %.1f ms, floor %.1f ms, floor below normal %.1f ms\n", r + 1, worker.back(),
                    floor.back(), nicerFloor.back());
        std::error_code ec;
        fs::remove_all(round, ec);
    }
    const double w = Median(worker), f = Median(floor);
    const fwbench::Spread ratio = fwbench::RatiosOf(worker, floor);
    std::printf("median: worker %.1f ms, floor %.1f ms for %d spreads\n", w, f, kSpreads);
    std::printf("ratio of the pairs: %s min/median/max (goal <= 1.25: %s)\n", fwbench::Text(ratio, "%.3f").c_str(),
                fwbench::MetText(ratio.median <= 1.25));
    std::printf("ratio to the floor at the worker's priority: %s min/median/max\n",
                fwbench::Text(fwbench::RatiosOf(worker, nicerFloor), "%.3f").c_str());
    std::printf("memory: peak %.0f MB resident\n", fwbench::PeakResidentMb());
    std::printf("ratio %.3f\n", ratio.median);
    CProdSpreadState::SetSymbolLibrary(nullptr);
    return 0;
}
