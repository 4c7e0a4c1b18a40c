// The order render of the sample order (the summer album, the greeting card
// and a set of cut pictures) with every picture at 12 megapixels: the time
// from starting the render job (what RenderOrder starts) to its last message
// 0x560, against the floor measured in the same run on all cores: each
// spread's sources decoded at the scale they are drawn at, each page encoded
// by libjpeg-turbo, each mask saved as PNG at zlib's fastest level, each cut
// picture decoded and its cut encoded, each uncut JPEG copied.
//
//   bench_order_render [rounds]
//
// The last line reads "ratio R" (goal: at most 1.25).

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

namespace {

using namespace fw;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int kPageQuality = 90;
constexpr int kPictureQuality = 92;

const char kPictureSetType[] = R"(
  <producttype>
    <id>90</id><classification>6</classification><productdescription>Picture set</productdescription>
    <productcode>SET-PIC</productcode><webprodcode>WEB-SET-PIC</webprodcode>
    <pagesperspread>1</pagesperspread><render>3</render>
    <widthpx>1240</widthpx><heightpx>1748</heightpx><width>105</width><height>148</height><highdpi>300</highdpi>
    <spread><id>1</id><name>Sheet</name><theme>1</theme><position>1</position></spread>
  </producttype>
)";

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

} // namespace

int main(int argc, char** argv)
{
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    fwtest::LabApp();
    const fs::path lab = fwtest::LabFolder();
    XmlPlatformScope xml;
    fwtest::TempDir work;

    std::string catalogueText = ReadFile(lab / "products.ini");
    catalogueText.insert(catalogueText.rfind("</productdefinitions>"), kPictureSetType);
    WriteFileAtomically(work / "products.ini", catalogueText);
    CProdDefStore store;
    store.SetLocation(CContentFolders::InDataFolder(lab), false);
    if (store.LoadFile(work / "products.ini", false) != 0) {
        std::fprintf(stderr, "bench_order_render: the sample catalogue could not be read\n");
        return 1;
    }
    CEffectLibStore effects;
    effects.SetLocation(CContentFolders::InDataFolder(lab), false);
    effects.LoadFile(lab / "effects.ini", false);
    CProdSpreadThumb::SetEffectLibrary(&effects);

    // The sample album and card, every picture at 12 megapixels (the album's
    // missing picture made too), and a set of cut pictures.
    const fs::path album = work / "Products" / "Album" / "000001";
    const fs::path card = work / "Products" / "Card" / "000001";
    const fs::path set = work / "Products" / "Card" / "000002";
    fs::create_directories(album.parent_path());
    fs::create_directories(card.parent_path());
    fs::copy(lab / "Products" / "Album" / "000001", album, fs::copy_options::recursive);
    fs::copy(lab / "Products" / "Card" / "000001", card, fs::copy_options::recursive);
    ScaleProductFile(album, UpscaleFolder(album, {"000099.jpg"}));
    ScaleProductFile(card, UpscaleFolder(card, {}));
    fs::create_directories(set);
    fs::copy_file(album / "000001.jpg", set / "000001.jpg");
    fs::copy_file(album / "000003.jpg", set / "000002.jpg");
    {
        CXmlNode root("product");
        root.AddChildInt("classification", 6);
        CXmlNode* page = root.AddChild("spread")->AddChild("page");
        const int crops[][5] = {{1, 500, 300, 3500, 2500}, {1, 3000, 2000, 6000, 5000}, {2, 0, 0, 0, 0},
                                {1, 500, 300, 3500, 2500}, {2, 1000, 1000, 3000, 2000}};
        for (const auto& c : crops) {
            CXmlNode* photo = page->AddChild("photo");
            photo->AddTextChild("filename", c[0] == 1 ? "000001.jpg" : "000002.jpg");
            photo->AddChildInt("viewleft", c[1]);
            photo->AddChildInt("viewtop", c[2]);
            photo->AddChildInt("viewright", c[3]);
            photo->AddChildInt("viewbottom", c[4]);
        }
        root.FindChild("spread")->AddChildInt("spreadid", 1);
        SaveXmlFileLatin1(set / "product.dat", &root, false);
    }

    CBasket basket;
    basket.SetScrambled(false);
    auto product = [](int classification, const std::string& code, int id, const fs::path& path, const char* guid) {
        CBasketProduct p;
        p.m_nClassification = classification;
        p.m_strProductCode = code;
        p.m_nProductId = id;
        p.m_strPath = path.string();
        p.m_strProductGuid = guid;
        p.m_nQuantity = 1;
        p.m_nConstellation = 0;
        return p;
    };
    basket.Put(product(2, "ALB-A4", 1, album, "album-1"));
    basket.Put(product(6, "CARD-A6", 2, card, "card-1"));
    basket.Put(product(6, "SET-PIC", 3, set, "set-1"));
    Host host;
    COrder order(basket, store, host);
    if (!order.BuildXml()) {
        std::fprintf(stderr, "bench_order_render: the order could not be built: %s\n", order.GetLastError().c_str());
        return 1;
    }

    auto settingsFor = [&](const fs::path& folder) {
        fs::create_directories(folder);
        CRenderJobSettings s;
        s.orderFolder = folder.string();
        s.pictureQuality = kPictureQuality;
        s.pageQuality = kPageQuality;
        order.GetImagesInFolder(s.orderFolder, s.pictures);
        order.CopyImagesTo(s.crops);
        s.catalogue = store.Get();
        s.scrambledProducts = false;
        BasketProductSet products;
        basket.GetOrderProducts(products);
        for (const CBasketProduct& p : products) {
            const CProdDefType* type = nullptr;
            if (FindBasketProductType(*s.catalogue, p, type) != 0)
                type = nullptr;
            s.products.emplace_back(p, type);
        }
        return s;
    };

    std::printf("Order render of the sample order, pictures at 12 megapixels, %u cores, median of %d rounds\n",
                std::max(1u, std::thread::hardware_concurrency()), rounds);
    std::vector<double> renderTimes;
    std::vector<COrderImage> records;
    fs::path lastFolder;
    size_t files = 0;
    for (int round = 0; round < rounds; ++round) {
        lastFolder = work / ("order" + std::to_string(round));
        fwtest::MessageReceiver view;
        std::mutex lock;
        std::vector<COrderImage> queued;
        CRenderJob job(settingsFor(lastFolder), &view, [&](const COrderImage& r) {
            std::lock_guard<std::mutex> guard(lock);
            queued.push_back(r);
        });
        const auto start = Clock::now();
        job.Start();
        uint32_t end = 0;
        while (end == 0) {
            // Sleeps until the job posts: a polling loop would take a core
            // from the job that the floor has.
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
            for (const auto& m : view.got)
                if (m.message == kMsgRenderDone || m.message == kMsgRenderFailed || m.message == kMsgRenderStopped)
                    end = m.message;
        }
        renderTimes.push_back(Ms(start, Clock::now()));
        job.Join();
        if (end != kMsgRenderDone) {
            std::fprintf(stderr, "bench_order_render: the render ended with 0x%X\n", end);
            return 1;
        }
        records = queued;
        files = queued.size();
    }

    // The floor's work items: per spread its sources, pages and masks; per
    // picture its cut or copy.
    std::vector<std::function<void()>> items;
    std::vector<std::unique_ptr<CXmlNode>> productFiles;
    const fs::path floorFolder = work / "floor";
    fs::create_directories(floorFolder);
    std::map<std::string, std::vector<const COrderImage*>> pagesByProduct;
    for (const COrderImage& r : records)
        if (!r.m_strPageKey.empty())
            pagesByProduct[r.m_strPageKey.substr(0, r.m_strPageKey.rfind('_'))].push_back(&r);
    BasketProductSet products;
    basket.GetOrderProducts(products);
    auto catalogue = store.Get();
    std::vector<std::unique_ptr<CProdSpreadThumb>> planners;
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
            std::vector<Source> sources = SpreadSources(*planner, p.m_strPath, spread.get());
            std::vector<std::pair<QImage, QImage>> outputs;   // page pixels, mask
            for (const auto& page : spread->Children()) {
                if (page->Name() != "page" || page->GetChildInt("templateid") <= 0 || pageIndex >= pages.size())
                    continue;
                const COrderImage& r = *pages[pageIndex++];
                QImage pixels = QImage(QString::fromStdString((lastFolder / r.m_strTargetFile).string()))
                                    .convertToFormat(QImage::Format_RGB32);
                QImage mask;
                if (r.m_bMask)
                    mask = QImage(QString::fromStdString((lastFolder / (r.m_strExternalId + ".png")).string()));
                outputs.emplace_back(pixels, mask);
            }
            const std::string id = std::to_string(items.size());
            items.push_back([sources, outputs, id, floorFolder] {
                tjhandle tj = tjInitDecompress();
                for (const Source& s : sources)
                    DecodeAtScale(tj, s);
                tjDestroy(tj);
                int n = 0;
                for (const auto& [pixels, mask] : outputs) {
                    EncodeJpeg(pixels, kPageQuality, floorFolder / (id + "_" + std::to_string(n) + ".jpg"));
                    if (!mask.isNull())
                        EncodeFastPng(mask, floorFolder / (id + "_" + std::to_string(n) + ".png"));
                    ++n;
                }
            });
        }
        productFiles.push_back(std::move(file));
        planners.push_back(std::move(planner));
    }
    const CRenderJobSettings pictureSettings = settingsFor(work / "floor-pictures");
    for (const auto& [key, image] : pictureSettings.pictures) {
        if (!image.m_strPageKey.empty())
            continue;
        const COrderCrop crop = pictureSettings.crops.at(key);
        const std::string source = image.m_strSourcePath;
        const fs::path target = floorFolder / image.m_strTargetFile;
        const bool whole = crop.right <= crop.left || crop.bottom <= crop.top;
        items.push_back([source, crop, target, whole] {
            if (whole) {
                std::ofstream(target, std::ios::binary) << ReadFile(source);
                return;
            }
            tjhandle tj = tjInitDecompress();
            DecodeAtScale(tj, {source, 1, 1}, QRect(QPoint(crop.left, crop.top), QPoint(crop.right - 1, crop.bottom - 1)));
            tjDestroy(tj);
        });
    }
    std::vector<double> floorTimes;
    for (int round = 0; round < rounds; ++round)
        floorTimes.push_back(RunOnAllCores(items));

    const double render = Median(renderTimes);
    const double floor = Median(floorTimes);
    std::printf("%-28s %10s\n", "", "ms");
    std::printf("%-28s %10.1f   (%zu files)\n", "render job to 0x560", render, files);
    std::printf("%-28s %10.1f   (%zu work items)\n", "floor on all cores", floor, items.size());
    std::printf("goal: at most 1.25\n");
    std::printf("ratio %.2f\n", floor > 0 ? render / floor : 0.0);
    return 0;
}
