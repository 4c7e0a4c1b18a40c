// Order rendering of the sample album at print size (300 dpi), one spread at
// a time as the order render does: each round renders the spreads in order
// with one renderer and writes each spread's pages as JPEG side by side, as
// the order render writes them. Beside each page it prints the floor
// measured in the same round in a process of its own, on every core as the
// renderer reads its pictures side by side and writes its pages in strips:
// decoding the spread's source pictures at the scale they are needed (the
// JPEG decoder's own scaling), one a core, writing the spread's pixels once
// (a white page, in bands, one a core), plus encoding the pages' pixels
// (read back from the pages the render wrote) in strips, one a core, with
// libjpeg-turbo alone, and writing them to files that are on the disk
// before they count, as the render's pages are. A spread's pages share its
// time equally. The goal is a ratio within 1.5.
//
// Then a spread-list thumbnail (the list's 90 x 64, low resolution, quick
// backgrounds) as the thumbnail worker renders it; the goal is under 50 ms.
//
// Last, "goals: met" or the goals missed.
//
//   bench_render [rounds]

#include "bench/common/goals.h"
#include "bench/common/rounds.h"
#include "catalogue/effectlib.h"
#include "catalogue/proddef.h"
#include "common/qtapp.h"
#include "common/tempdir.h"
#include "core/imagefile.h"
#include "core/shared/xmlfile.h"
#include "spread/prodspreadthumb.h"
#include "spread/sidebyside.h"
#include "spread/spreadqueries.h"
#include "spread/spreadrender.h"
#include "spread/spreadxml.h"
#include "bench/common/floorprocess.h"
#include "bench/common/turboscale.h"
#include "bench/spread/spreadsources.h"

#include <turbojpeg.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <thread>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

namespace {

using fwbench::Source;
using fwbench::SpreadSources;

using namespace fw;
using Clock = std::chrono::steady_clock;

constexpr int kQuality = 90;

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

// Runs the tasks on every core, on threads kept for the floor's whole run as
// the renderer keeps its own (starting threads for every step would put
// their cost on the floor alone); the wall time in ms.
double OnAllCores(size_t count, const std::function<void(size_t)>& task)
{
    const auto start = Clock::now();
    RunSideBySide(count, std::max(1u, std::thread::hardware_concurrency()), task);
    return Ms(start, Clock::now());
}

// Floor part 1: read and decode every source at the decoder's smallest
// scale that still gives the needed size.
double DecodeFloor(const std::vector<Source>& sources)
{
    return OnAllCores(sources.size(), [&](size_t k) {
        const Source& source = sources[k];
        tjhandle tj = tjInitDecompress();
        const std::string bytes = ReadFile(source.path);
        int width = 0, height = 0, subsamp = 0, colorspace = 0;
        if (tjDecompressHeader3(tj, reinterpret_cast<const unsigned char*>(bytes.data()),
                                static_cast<unsigned long>(bytes.size()), &width, &height, &subsamp, &colorspace)
            == 0) {
            const QSize best = TurboScaledSize(width, height, source.minWidth, source.minHeight);
            const int bestW = best.width(), bestH = best.height();
            std::vector<unsigned char> pixels(static_cast<size_t>(bestW) * bestH * 4);
            tjDecompress2(tj, reinterpret_cast<const unsigned char*>(bytes.data()),
                          static_cast<unsigned long>(bytes.size()), pixels.data(), bestW, bestW * 4, bestH, TJPF_BGRX,
                          0);
        }
        tjDestroy(tj);
    });
}

// Floor part 2: encode the spread's pages as they stand in memory, in
// strips of whole 16-row units, one a core per page, all pages' strips side
// by side (the render writes a spread's pages side by side too), and write
// each page to a file durably, side by side, as the render writes its pages.
double EncodeFloor(const std::vector<QImage>& pages, const std::string& file)
{
    const auto start = Clock::now();
    const int cores = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
    struct Strip {
        size_t page;
        int top, height;
        std::vector<unsigned char> bytes;
    };
    std::vector<Strip> strips;
    for (size_t p = 0; p < pages.size(); ++p) {
        const int rows = std::max(16, (pages[p].height() / cores + 15) / 16 * 16);
        for (int top = 0; top < pages[p].height(); top += rows)
            strips.push_back({p, top, std::min(rows, pages[p].height() - top), {}});
    }
    OnAllCores(strips.size(), [&](size_t k) {
        Strip& strip = strips[k];
        const QImage& pixels = pages[strip.page];
        tjhandle tj = tjInitCompress();
        unsigned char* out = nullptr;
        unsigned long size = 0;
        if (tjCompress2(tj, pixels.constScanLine(strip.top), pixels.width(), static_cast<int>(pixels.bytesPerLine()),
                        strip.height, TJPF_BGRX, &out, &size, TJSAMP_420, kQuality, 0)
            == 0)
            strip.bytes.assign(out, out + size);
        tjFree(out);
        tjDestroy(tj);
    });
    // Each page written as every order page must be: to a file of its own,
    // on the disk before it counts (a page lost in a crash after the order
    // was reported rendered would be missing from the upload), then named.
    OnAllCores(pages.size(), [&](size_t p) {
        const std::string name = file + std::to_string(p) + ".jpg";
        const int fd = ::open((name + ".part").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (fd < 0)
            return;
        for (const Strip& strip : strips)
            if (strip.page == p && ::write(fd, strip.bytes.data(), strip.bytes.size()) < 0)
                break;
        ::fdatasync(fd);
        ::close(fd);
        std::rename((name + ".part").c_str(), name.c_str());
    });
    return Ms(start, Clock::now());
}

// Floor part 3: the spread's pixels written once (a white page), in bands
// of rows, one a core, into memory kept from request to request as the
// renderer keeps its bitmap.
double FillFloor(size_t rowBytes, int rows)
{
    static std::vector<unsigned char> page;
    if (page.size() < rowBytes * rows)
        page.resize(rowBytes * rows);
    const int cores = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
    const int band = std::max(1, (rows + cores - 1) / cores);
    return OnAllCores(static_cast<size_t>((rows + band - 1) / band), [&](size_t k) {
        const int top = static_cast<int>(k) * band;
        std::memset(page.data() + rowBytes * top, 0xFF, rowBytes * std::min(band, rows - top));
    });
}

// The floor's process: each request names a file of the spread's sources
// (path, then "width height" a line) and its pages' files after a line
// "pages"; the answer is the time of the decode and the spread's fill, then
// each page's share of the spread's encode.
std::string ServeSpreadFloor(const std::string& request)
{
    std::ifstream in(request);
    std::vector<Source> sources;
    std::vector<QImage> pages;
    std::string line;
    bool inPages = false;
    while (std::getline(in, line)) {
        if (line == "pages") {
            inPages = true;
        } else if (inPages) {
            pages.push_back(QImage(QString::fromStdString(line)).convertToFormat(QImage::Format_RGB32));
        } else {
            Source source;
            source.path = line;
            std::getline(in, line);
            std::sscanf(line.c_str(), "%d %d", &source.minWidth, &source.minHeight);
            sources.push_back(std::move(source));
        }
    }
    int spreadWidth = 0, spreadHeight = 0;
    for (const QImage& page : pages) {
        spreadWidth += page.width();
        spreadHeight = std::max(spreadHeight, page.height());
    }
    const double decode = DecodeFloor(sources);
    std::string reply = std::to_string(decode + FillFloor(static_cast<size_t>(spreadWidth) * 4, spreadHeight));
    // Each page counts its share of the spread's encode.
    const double encode = EncodeFloor(pages, request + ".page");
    for (size_t p = 0; p < pages.size(); ++p)
        reply += " " + std::to_string(encode / static_cast<double>(pages.size()));
    return reply;
}

} // namespace

int main(int argc, char** argv)
{
    if (fwbench::IsFloorRun(argc, argv))
        return fwbench::ServeFloor(ServeSpreadFloor);
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    fwtest::LabApp();
    const std::filesystem::path lab = fwtest::LabFolder();
    const std::filesystem::path albumFolder = lab / "Products" / "Album" / "000001";
    const std::string folder = albumFolder.string();

    XmlPlatformScope xml;
    CProdDef catalogue;
    catalogue.SetLocation(CContentFolders::InDataFolder(lab), false);
    CProdDefType album;
    std::unique_ptr<CXmlNode> product;
    if (catalogue.LoadFile(lab / "products.ini", false) != 0 || catalogue.GetProductTypeByCode("ALB-A4", album) != 0
        || LoadXmlFile(albumFolder / "product.dat", product) != 0) {
        std::fprintf(stderr, "bench_render: the sample lab could not be read\n");
        return 1;
    }
    CEffectLibStore effects;
    effects.SetLocation(CContentFolders::InDataFolder(lab), false);
    effects.LoadFile(lab / "effects.ini", false);
    CProdSpreadThumb::SetEffectLibrary(&effects);
    SetSpreadLogSink([](const std::string&) {});   // the sample's missing picture is expected

    std::vector<const CXmlNode*> spreads;
    for (const auto& child : product->Children())
        if (child->Name() == "spread")
            spreads.push_back(child.get());

    fwtest::TempDir out;
    fwbench::FloorProcess floorProcess;
    if (!floorProcess.Start({})) {
        std::fprintf(stderr, "bench_render: the floor's process could not be started\n");
        return 1;
    }
    CProdDefType orderType = album;
    orderType.m_render.m_value = 2;

    std::printf("Order pages of the sample album at 300 dpi, JPEG quality %d, median of %d rounds\n", kQuality,
                rounds);
    std::printf("%-8s %-5s %-11s %10s %10s %7s\n", "spread", "page", "size", "render ms", "floor ms", "ratio");
    double totalRender = 0.0;
    double totalFloor = 0.0;
    // One renderer for the whole order, its type set before every spread:
    // the print bitmap is kept while the size stays.
    CProdSpreadThumb thumb;
    thumb.m_highQuality = 1;
    thumb.SetContentFolders(CContentFolders::InDataFolder(lab));
    // The spreads in order, again in every round: each render follows a
    // different spread, as in an order, not a repeat of itself.
    struct Timings {
        const CXmlNode* spread = nullptr;
        QSize size;
        int pages = 1;
        std::vector<double> render;
        std::vector<double> decode;
        std::vector<double> save[2];
        std::vector<double> encode[2];
    };
    std::vector<Timings> order;
    for (const CXmlNode* spread : spreads) {
        const CProdDefSpread* def = nullptr;
        if (orderType.FindSpread(spread->GetChildInt("spreadid"), def) != 0)
            continue;
        Timings timings;
        timings.spread = spread;
        timings.size = CProdSpreadThumb::GetPrintBitmapSize(orderType, GetSpreadPageTemplate(spread, orderType), def);
        timings.pages = orderType.GetPagesPerSpread(def) == 2 ? 2 : 1;
        order.push_back(std::move(timings));
    }
    for (int round = 0; round < rounds; ++round) {
        for (Timings& t : order) {
            auto start = Clock::now();
            thumb.SetProductType(orderType);
            thumb.SizeBitmap(t.size.width(), t.size.height());
            thumb.RenderSpread(folder, t.spread, 0);
            t.render.push_back(Ms(start, Clock::now()));
            // The spread's pages written side by side, as the order render
            // writes them; each page counts half of that time.
            std::vector<CProdSpreadThumb::PageFiles> files;
            for (int page = 1; page <= t.pages; ++page)
                files.push_back({page, (out / ("page" + std::to_string(page) + ".jpg")).string(), std::string()});
            start = Clock::now();
            thumb.SavePagesToFiles(files, kQuality, t.pages);
            const double saved = Ms(start, Clock::now());
            for (int page = 1; page <= t.pages; ++page)
                t.save[page - 1].push_back(saved / t.pages);

            // The floor of the same spread, measured in the same round.
            const std::vector<Source> sources = SpreadSources(thumb, folder, t.spread);
            const std::string request = (out / "floor.txt").string();
            {
                std::ofstream list(request);
                for (const Source& source : sources)
                    list << source.path << '\n' << source.minWidth << ' ' << source.minHeight << '\n';
                list << "pages\n";
                for (int page = 1; page <= t.pages; ++page)
                    list << (out / ("page" + std::to_string(page) + ".jpg")).string() << '\n';
            }
            double decode = -1, encode[2] = {-1, -1};
            std::sscanf(floorProcess.Ask(request).c_str(), "%lf %lf %lf", &decode, &encode[0], &encode[1]);
            t.decode.push_back(decode);
            for (int page = 1; page <= t.pages; ++page)
                t.encode[page - 1].push_back(encode[page - 1]);
        }
    }
    int index = 0;
    for (const Timings& t : order) {
        ++index;
        const double render = Median(t.render);
        const double decode = Median(t.decode);
        for (int page = 1; page <= t.pages; ++page) {
            const double mine = render / t.pages + Median(t.save[page - 1]);
            const double floor = decode / t.pages + Median(t.encode[page - 1]);
            totalRender += mine;
            totalFloor += floor;
            char sizeText[32];
            std::snprintf(sizeText, sizeof sizeText, "%dx%d", t.size.width() / t.pages, t.size.height());
            std::printf("%-8d %-5d %-11s %10.1f %10.1f %7.2f\n", index, page, sizeText, mine, floor,
                        floor > 0 ? mine / floor : 0.0);
        }
    }
    fwbench::Goals goals;
    const double ratio = totalFloor > 0 ? totalRender / totalFloor : 0.0;
    const bool ratioMet = goals.Check(totalFloor > 0 && ratio <= 1.5, "order pages' ratio to the floor");
    std::printf("%-8s %-5s %-11s %10.1f %10.1f %7.2f   (goal: at most 1.50, %s)\n", "all", "", "", totalRender,
                totalFloor, ratio, fwbench::MetText(ratioMet));

    // Spread-list thumbnails: height 64, width from the page's aspect, two pages.
    const int thumbHeight = 64;
    const int thumbWidth = static_cast<int>(static_cast<double>(album.GetPageWidth(nullptr, nullptr)) * thumbHeight
                                            / album.GetPageHeight(nullptr, nullptr))
        * 2;
    std::printf("\nSpread-list thumbnails %dx%d (low resolution, quick backgrounds), median of %d rounds\n",
                thumbWidth, thumbHeight, rounds);
    std::printf("%-8s %14s %14s\n", "spread", "new ms", "reused ms");
    CProdSpreadThumb worker;
    worker.m_lowResolution = 1;
    worker.m_quickBackgrounds = 1;
    worker.SetProductType(album);
    worker.SetContentFolders(CContentFolders::InDataFolder(lab));
    double worst = 0.0;
    index = 0;
    for (const CXmlNode* spread : spreads) {
        ++index;
        std::vector<double> fresh;
        std::vector<double> reused;
        for (int round = 0; round < rounds; ++round) {
            auto start = Clock::now();
            {
                CProdSpreadThumb thumb;
                thumb.m_lowResolution = 1;
                thumb.m_quickBackgrounds = 1;
                thumb.SetProductType(album);
                thumb.SetContentFolders(CContentFolders::InDataFolder(lab));
                thumb.PrepareBitmap(thumbWidth, thumbHeight);
                thumb.RenderSpread(folder, spread, 0);
                const QImage bitmap = thumb.DetachBitmap(2);
            }
            fresh.push_back(Ms(start, Clock::now()));
            start = Clock::now();
            worker.PrepareBitmap(thumbWidth, thumbHeight);
            worker.RenderSpread(folder, spread, 0);
            const QImage bitmap = worker.DetachBitmap(2);
            reused.push_back(Ms(start, Clock::now()));
        }
        worst = std::max({worst, Median(fresh), Median(reused)});
        std::printf("%-8d %14.2f %14.2f\n", index, Median(fresh), Median(reused));
    }
    std::printf("worst %.2f ms (goal: under 50 ms, %s)\n", worst,
                fwbench::MetText(goals.Check(worst < 50.0, "thumbnail time")));
    CProdSpreadThumb::SetEffectLibrary(nullptr);
    SetSpreadLogSink(nullptr);
    return goals.Print();
}
