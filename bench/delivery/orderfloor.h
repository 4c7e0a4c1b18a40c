#pragma once
// What the order render benchmarks share: photo-like pictures made large,
// a product file scaled with them, the host of an order, one render job run
// to its end and the floor of a render: each spread's pictures decoded at
// the scale they are drawn at, its pages encoded by libjpeg-turbo and its
// masks saved as PNG at zlib's fastest level, each cut picture decoded and
// its cut encoded, each uncut JPEG copied, all on every core.

#include "catalogue/contentfiles.h"
#include "catalogue/effectlib.h"
#include "catalogue/proddef.h"
#include "common/messagereceiver.h"
#include "common/qtapp.h"
#include "common/tempdir.h"
#include "core/imagefile.h"
#include "core/shared/atomicfile.h"
#include "core/shared/xmlfile.h"
#include "core/shared/xmlscanner.h"
#include "delivery/orderrender.h"
#include "ordering/basket.h"
#include "ordering/order.h"
#include "spread/prodspreadthumb.h"
#include "spread/spreadqueries.h"
#include "spread/spreadrender.h"
#include "spread/spreadxml.h"
#include "bench/spread/spreadsources.h"

#include <QBuffer>
#include <QImage>
#include <QImageWriter>
#include <QPainter>

#include <turbojpeg.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

namespace fwbench::render {

using namespace fw;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int kPageQuality = 90;
constexpr int kPictureQuality = 92;


double Ms(Clock::time_point from, Clock::time_point to)
{
    return std::chrono::duration<double, std::milli>(to - from).count();
}

double Median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? 0.0 : v[v.size() / 2];
}

std::string ReadFile(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

class Host : public IOrderHost {
public:
    std::string GetOrderConfigValue(std::string_view key) const override
    {
        return key == "ENCRYPT_PROD_XML" ? "no" : key == "PROGVERSION" ? "7.1" : "";
    }
    std::string GetCustomerValue(std::string_view) const override { return "C-1"; }
    void LogOrder(const std::string& text) const override { std::fprintf(stderr, "order: %s\n", text.c_str()); }
};

// A photo-like picture of about 12 megapixels from a small one: scaled up,
// with fine grain so that it encodes and decodes like a photograph.
double MakeTwelveMegapixels(const fs::path& small, const fs::path& target)
{
    QImage source(QString::fromStdString(small.string()));
    if (source.isNull()) {
        source = QImage(600, 400, QImage::Format_RGB32);
        source.fill(QColor(90, 140, 200));
    }
    const double f = std::sqrt(12.0e6 / (static_cast<double>(source.width()) * source.height()));
    QImage big = source.convertToFormat(QImage::Format_RGB32)
                     .scaled(static_cast<int>(source.width() * f), static_cast<int>(source.height() * f),
                             Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    uint32_t seed = 2463534242u;
    for (int y = 0; y < big.height(); ++y) {
        auto* line = reinterpret_cast<QRgb*>(big.scanLine(y));
        for (int x = 0; x < big.width(); ++x) {
            seed ^= seed << 13;
            seed ^= seed >> 17;
            seed ^= seed << 5;
            const int n = static_cast<int>(seed & 15) - 8;
            const QRgb c = line[x];
            line[x] = qRgb(std::clamp(qRed(c) + n, 0, 255), std::clamp(qGreen(c) + n, 0, 255),
                           std::clamp(qBlue(c) + n, 0, 255));
        }
    }
    big.save(QString::fromStdString(target.string()), "JPEG", 92);
    return f;
}

// The photos of a product file scaled with their pictures.
void ScaleProductFile(const fs::path& folder, const std::map<std::string, double>& factors)
{
    std::unique_ptr<CXmlNode> root;
    if (LoadXmlFileWithScanner(folder / "product.dat", root, false) != 0)
        return;
    for (const auto& spread : root->Children())
        for (const auto& page : spread->Children())
            for (const auto& photo : page->Children()) {
                if (photo->Name() != "photo")
                    continue;
                auto it = factors.find(photo->GetChildText("filename"));
                if (it == factors.end())
                    continue;
                for (const char* field : {"viewleft", "viewtop", "viewright", "viewbottom", "width", "height"})
                    if (photo->FindChild(field))
                        photo->SetChildInt(field, static_cast<int>(photo->GetChildInt(field) * it->second));
            }
    SaveXmlFileLatin1(folder / "product.dat", root.get(), false);
}

std::map<std::string, double> UpscaleFolder(const fs::path& folder, const std::vector<std::string>& extra)
{
    std::map<std::string, double> factors;
    std::vector<std::string> names = extra;
    for (const auto& entry : fs::directory_iterator(folder))
        if (entry.path().extension() == ".jpg")
            names.push_back(entry.path().filename().string());
    std::mutex lock;
    std::vector<std::thread> threads;
    for (const std::string& name : names)
        threads.emplace_back([&, name] {
            const fs::path file = folder / name;
            const fs::path small = fs::exists(file) ? file : folder / "000001.jpg";
            const fs::path temp = folder / (name + ".big.jpg");
            const double f = MakeTwelveMegapixels(small, temp);
            std::lock_guard<std::mutex> guard(lock);
            factors[name] = f;
        });
    for (std::thread& t : threads)
        t.join();
    for (const std::string& name : names)
        fs::rename(folder / (name + ".big.jpg"), folder / name);
    return factors;
}

// ---- The floor ----

using fwbench::Source;
using fwbench::SpreadSources;

void DecodeAtScale(tjhandle tj, const Source& source, const QRect& crop = QRect())
{
    const std::string bytes = ReadFile(source.path);
    int width = 0, height = 0, subsamp = 0, colorspace = 0;
    const auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
    if (tjDecompressHeader3(tj, data, static_cast<unsigned long>(bytes.size()), &width, &height, &subsamp, &colorspace)
        != 0)
        return;
    int count = 0;
    const tjscalingfactor* factors = tjGetScalingFactors(&count);
    int bestW = width, bestH = height;
    for (int i = 0; i < count && crop.isNull(); ++i) {
        const int w = TJSCALED(width, factors[i]);
        const int h = TJSCALED(height, factors[i]);
        if (w >= source.minWidth && h >= source.minHeight && w <= bestW && h <= bestH) {
            bestW = w;
            bestH = h;
        }
    }
    std::vector<unsigned char> pixels(static_cast<size_t>(bestW) * bestH * 4);
    tjDecompress2(tj, data, static_cast<unsigned long>(bytes.size()), pixels.data(), bestW, bestW * 4, bestH,
                  TJPF_BGRX, 0);
    if (!crop.isNull()) {
        tjhandle enc = tjInitCompress();
        unsigned char* out = nullptr;
        unsigned long size = 0;
        const QRect r = crop & QRect(0, 0, bestW, bestH);
        tjCompress2(enc, pixels.data() + (static_cast<size_t>(r.top()) * bestW + r.left()) * 4, r.width(), bestW * 4,
                    r.height(), TJPF_BGRX, &out, &size, TJSAMP_420, kPictureQuality, 0);
        std::ofstream(source.path + ".floor", std::ios::binary).write(reinterpret_cast<char*>(out),
                                                                      static_cast<std::streamsize>(size));
        tjFree(out);
        tjDestroy(enc);
    }
}

void EncodeJpeg(const QImage& pixels, int quality, const fs::path& target)
{
    tjhandle tj = tjInitCompress();
    unsigned char* out = nullptr;
    unsigned long size = 0;
    tjCompress2(tj, pixels.constBits(), pixels.width(), static_cast<int>(pixels.bytesPerLine()), pixels.height(),
                TJPF_BGRX, &out, &size, TJSAMP_420, quality, 0);
    std::ofstream(target, std::ios::binary).write(reinterpret_cast<char*>(out), static_cast<std::streamsize>(size));
    tjFree(out);
    tjDestroy(tj);
}

void EncodeFastPng(const QImage& mask, const fs::path& target)
{
    QImageWriter writer(QString::fromStdString(target.string()), "png");
    writer.setQuality(89);   // zlib level (100 - 89) * 9 / 91 = 1
    writer.write(mask);
}

// Runs the items on every core; the wall time in ms.
double RunOnAllCores(const std::vector<std::function<void()>>& items)
{
    const auto start = Clock::now();
    std::atomic<size_t> next {0};
    std::vector<std::thread> threads;
    const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
    for (unsigned i = 0; i < cores; ++i)
        threads.emplace_back([&] {
            for (size_t k; (k = next.fetch_add(1)) < items.size();)
                items[k]();
        });
    for (std::thread& t : threads)
        t.join();
    return Ms(start, Clock::now());
}

// What an order render needs beside its folder.
struct OrderParts {
    CBasket& basket;
    CProdDefStore& store;
    COrder& order;
};

inline CRenderJobSettings SettingsFor(const OrderParts& parts, const fs::path& folder)
{
    fs::create_directories(folder);
    CRenderJobSettings s;
    s.orderFolder = folder.string();
    s.pictureQuality = kPictureQuality;
    s.pageQuality = kPageQuality;
    parts.order.GetImagesInFolder(s.orderFolder, s.pictures);
    parts.order.CopyImagesTo(s.crops);
    s.catalogue = parts.store.Get();
    s.scrambledProducts = false;
    BasketProductSet products;
    parts.basket.GetOrderProducts(products);
    for (const CBasketProduct& p : products) {
        const CProdDefType* type = nullptr;
        if (FindBasketProductType(*s.catalogue, p, type) != 0)
            type = nullptr;
        s.products.emplace_back(p, type);
    }
    return s;
}

struct RenderRun {
    double ms = 0;
    uint32_t end = 0;
    fs::path folder;
    std::vector<COrderImage> records;
};

// One render job from its start to its last message, as RenderOrder runs it.
inline RenderRun RunRender(CRenderJobSettings settings)
{
    RenderRun run;
    run.folder = settings.orderFolder;
    fwtest::MessageReceiver view;
    std::mutex lock;
    CRenderJob job(std::move(settings), &view, [&](const COrderImage& r) {
        std::lock_guard<std::mutex> guard(lock);
        run.records.push_back(r);
    });
    const auto start = Clock::now();
    job.Start();
    while (run.end == 0) {
        // Sleeps until the job posts: a polling loop would take a core
        // from the job that the floor has.
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        for (const auto& m : view.got)
            if (m.message == kMsgRenderDone || m.message == kMsgRenderFailed || m.message == kMsgRenderStopped)
                run.end = m.message;
    }
    run.ms = Ms(start, Clock::now());
    job.Join();
    return run;
}

// The floor's work items for what the run made: per spread its sources,
// pages and masks; per picture its cut or copy. Its files go to work/floor.
// A floor item: prepare reads the rendered pages the item encodes again
// (not part of the floor), work is the floor's work.
struct FloorItem {
    std::function<void()> prepare;
    std::function<void()> work;
};

// The items on every core, chunk items at a time (0: all at once), each
// chunk prepared before it runs; the time of the work in ms.
inline double RunFloor(const std::vector<FloorItem>& items, size_t chunk = 0)
{
    if (chunk == 0)
        chunk = std::max<size_t>(1, items.size());
    double total = 0;
    for (size_t first = 0; first < items.size(); first += chunk) {
        const size_t end = std::min(items.size(), first + chunk);
        std::vector<std::function<void()>> work;
        for (size_t i = first; i < end; ++i) {
            if (items[i].prepare)
                items[i].prepare();
            work.push_back(items[i].work);
        }
        total += RunOnAllCores(work);
    }
    return total;
}

inline std::vector<FloorItem> FloorItems(const OrderParts& parts, const RenderRun& run, const fs::path& work)
{
    CBasket& basket = parts.basket;
    CProdDefStore& store = parts.store;
    const std::vector<COrderImage>& records = run.records;
    const fs::path& lastFolder = run.folder;
    std::vector<FloorItem> items;
    const fs::path floorFolder = work / "floor";
    fs::create_directories(floorFolder);
    std::map<std::string, std::vector<const COrderImage*>> pagesByProduct;
    for (const COrderImage& r : records)
        if (!r.m_strPageKey.empty())
            pagesByProduct[r.m_strPageKey.substr(0, r.m_strPageKey.rfind('_'))].push_back(&r);
    BasketProductSet products;
    basket.GetOrderProducts(products);
    auto catalogue = store.Get();
    for (const CBasketProduct& p : products) {
        const CProdDefType* type = nullptr;
        if (FindBasketProductType(*catalogue, p, type) != 0 || type->m_render.m_value != 1)
            continue;
        std::unique_ptr<CXmlNode> file;
        LoadXmlFileWithScanner(fs::path(p.m_strPath) / "product.dat", file, false);
        auto planner = std::make_unique<CProdSpreadThumb>();
        CProdDefType orderType = *type;
        orderType.m_render.m_value = 2;
        planner->SetProductType(orderType);
        planner->SetContentFolders(catalogue->Folders());
        const std::vector<const COrderImage*>& pages =
            pagesByProduct[COrder::MakeImageFileName(p, 0).substr(0, COrder::MakeImageFileName(p, 0).rfind('_'))];
        size_t pageIndex = 0;
        for (const auto& spread : file->Children()) {
            if (spread->Name() != "spread")
                continue;
            // Sized as the render sizes its renderer, so every frame has its
            // printed size and each picture is decoded at the scale it is drawn at.
            const CProdDefSpread* def = nullptr;
            if (orderType.FindSpread(GetSpreadId(spread.get()), def) != 0)
                continue;
            const QSize printSize = CProdSpreadThumb::GetPrintBitmapSize(orderType, GetSpreadPageTemplate(spread.get(), orderType), def);
            if (printSize.isEmpty())
                continue;
            planner->SizeBitmap(printSize.width(), printSize.height());
            std::vector<Source> sources = SpreadSources(*planner, p.m_strPath, spread.get());
            std::vector<std::pair<fs::path, fs::path>> made;   // page, mask (empty: none)
            for (const auto& page : spread->Children()) {
                if (page->Name() != "page" || page->GetChildInt("templateid") <= 0 || pageIndex >= pages.size())
                    continue;
                const COrderImage& r = *pages[pageIndex++];
                made.emplace_back(lastFolder / r.m_strTargetFile,
                                  r.m_bMask ? lastFolder / (r.m_strExternalId + ".png") : fs::path());
            }
            // Page pixels and masks, read by prepare and let go by the work.
            auto outputs = std::make_shared<std::vector<std::pair<QImage, QImage>>>();
            const std::string id = std::to_string(items.size());
            FloorItem item;
            item.prepare = [made, outputs] {
                outputs->clear();
                for (const auto& [pageFile, maskFile] : made) {
                    QImage pixels = QImage(QString::fromStdString(pageFile.string())).convertToFormat(QImage::Format_RGB32);
                    QImage mask;
                    if (!maskFile.empty())
                        mask = QImage(QString::fromStdString(maskFile.string()));
                    outputs->emplace_back(pixels, mask);
                }
            };
            item.work = [sources, outputs, id, floorFolder] {
                tjhandle tj = tjInitDecompress();
                for (const Source& s : sources)
                    DecodeAtScale(tj, s);
                tjDestroy(tj);
                int n = 0;
                for (const auto& [pixels, mask] : *outputs) {
                    EncodeJpeg(pixels, kPageQuality, floorFolder / (id + "_" + std::to_string(n) + ".jpg"));
                    if (!mask.isNull())
                        EncodeFastPng(mask, floorFolder / (id + "_" + std::to_string(n) + ".png"));
                    ++n;
                }
                outputs->clear();
            };
            items.push_back(std::move(item));
        }
    }
    const CRenderJobSettings pictureSettings = SettingsFor(parts, work / "floor-pictures");
    for (const auto& [key, image] : pictureSettings.pictures) {
        if (!image.m_strPageKey.empty())
            continue;
        const COrderCrop crop = pictureSettings.crops.at(key);
        const std::string source = image.m_strSourcePath;
        const fs::path target = floorFolder / image.m_strTargetFile;
        const bool whole = crop.right <= crop.left || crop.bottom <= crop.top;
        items.push_back({nullptr, [source, crop, target, whole] {
                             if (whole) {
                                 std::ofstream(target, std::ios::binary) << ReadFile(source);
                                 return;
                             }
                             tjhandle tj = tjInitDecompress();
                             DecodeAtScale(tj, {source, 1, 1},
                                           QRect(QPoint(crop.left, crop.top), QPoint(crop.right - 1, crop.bottom - 1)));
                             tjDestroy(tj);
                         }});
    }
    return items;
}

} // namespace fwbench::render
