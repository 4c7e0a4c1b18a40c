#pragma once
// What the order render benchmarks share: photo-like pictures made large,
// a product file scaled with them, the host of an order, one render job run
// to its end and the floor of a render: each spread's pictures decoded at
// the scale they are drawn at by libjpeg-turbo, the part each shows turned
// upright, given its frame's effect (the mask scaled into its alpha, the
// image drawn over it), scaled and composited where it lies on a bitmap of
// the spread's print size, the spread's texts drawn over them by the
// toolkit's own text drawing, its pages encoded by libjpeg-turbo and its masks saved as
// PNG at zlib's fastest level, unfiltered, each cut picture decoded and its cut encoded, each uncut
// JPEG copied, on every core, each thread taking the next item with its
// codecs and buffers reused, each file synced to disk by a thread of its
// own while the work goes on (the render has its files on disk before it
// reports them, syncing while its workers draw). The threads
// and their buffers are made anew each round, as the render's are; the
// buffers of pictures and bitmaps are mapped on huge pages where the system
// gives them, as the render's large blocks are. The floor runs in a process
// of its own (the benchmark started again with "--floor"), with the
// machine's default allocator settings, from a plan the benchmark writes.

#include "bench/common/rounds.h"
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
#include "spread/textlayout.h"
#include "bench/common/filesyncer.h"
#include "bench/common/floorprocess.h"
#include "bench/common/turboscale.h"
#include "bench/spread/spreadsources.h"

#include <QBuffer>
#include <QGuiApplication>
#include <QImage>
#include <QImageWriter>
#include <QPainter>
#include <QTransform>

#include <png.h>
#include <turbojpeg.h>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <deque>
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

// The CPU time this process has used, all its threads, in ms: beside the
// wall time it shows the work done, whatever else the machine runs.
inline double CpuMs()
{
    rusage use {};
    getrusage(RUSAGE_SELF, &use);
    return (use.ru_utime.tv_sec + use.ru_stime.tv_sec) * 1e3 + (use.ru_utime.tv_usec + use.ru_stime.tv_usec) / 1e3;
}

using fwbench::Median;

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

// A buffer of bytes mapped on its own, on huge pages where the system gives
// them (as the render's large blocks are); it grows, never shrinks, and is
// reused by its owner.
class HugeBuffer {
public:
    HugeBuffer() = default;
    HugeBuffer(const HugeBuffer&) = delete;
    HugeBuffer& operator=(const HugeBuffer&) = delete;
    ~HugeBuffer() { Release(); }

    unsigned char* data() { return m_data; }
    const unsigned char* data() const { return m_data; }
    size_t size() const { return m_size; }

    // size bytes, their contents kept only while the buffer does not grow.
    bool resize(size_t size)
    {
        if (size > m_capacity) {
            Release();
            constexpr size_t kHuge = size_t {2} << 20;
            const size_t capacity = (size + kHuge - 1) & ~(kHuge - 1);
            // Room to start on a huge page's boundary; the rest given back.
            void* mapped = mmap(nullptr, capacity + kHuge, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
            if (mapped == MAP_FAILED)
                return false;
            const auto start = reinterpret_cast<uintptr_t>(mapped);
            const uintptr_t aligned = (start + kHuge - 1) & ~(kHuge - 1);
            if (aligned > start)
                munmap(mapped, aligned - start);
            if (const size_t tail = start + capacity + kHuge - (aligned + capacity))
                munmap(reinterpret_cast<void*>(aligned + capacity), tail);
            madvise(reinterpret_cast<void*>(aligned), capacity, MADV_HUGEPAGE);
            m_data = reinterpret_cast<unsigned char*>(aligned);
            m_capacity = capacity;
        }
        m_size = size;
        return true;
    }

private:
    void Release()
    {
        if (m_data)
            munmap(m_data, m_capacity);
        m_data = nullptr;
        m_capacity = m_size = 0;
    }

    unsigned char* m_data = nullptr;
    size_t m_capacity = 0;
    size_t m_size = 0;
};

// The whole file in buffer, read by read(2); the buffer is reused by its
// caller, so a thread reads every picture into one allocation.
inline bool ReadInto(const std::string& path, HugeBuffer& buffer)
{
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    struct stat info {};
    bool ok = fstat(fd, &info) == 0;
    const size_t size = ok ? static_cast<size_t>(info.st_size) : 0;
    ok = ok && buffer.resize(size);
    size_t done = 0;
    while (ok && done < size) {
        const ssize_t n = read(fd, buffer.data() + done, size - done);
        if (n < 0 && errno == EINTR)
            continue;
        ok = n > 0;
        done += ok ? static_cast<size_t>(n) : 0;
    }
    close(fd);
    return ok;
}

// What a floor thread keeps from one picture to the next: its codecs, the
// file's bytes and the decoded pixels.
struct FloorThreadState {
    tjhandle decoder = tjInitDecompress();
    tjhandle encoder = tjInitCompress();
    HugeBuffer file;
    HugeBuffer pixels;
    HugeBuffer bitmap;   // the spread's print bitmap
    FloorThreadState() = default;
    FloorThreadState(const FloorThreadState&) = delete;
    FloorThreadState& operator=(const FloorThreadState&) = delete;
    ~FloorThreadState()
    {
        tjDestroy(decoder);
        tjDestroy(encoder);
    }
};

inline FloorThreadState& ThisThreadsState()
{
    thread_local FloorThreadState state;
    return state;
}

// The source decoded at the decoder's smallest scale that still gives the
// size it is drawn at, as stored (not turned), into the thread's reused
// pixels: the image shares them and lives until the thread's next decode.
// Null when it cannot be read. Its full size as stored in *stored, its
// orientation tag in *orientation.
QImage DecodeAtScale(const Source& source, QSize* stored = nullptr, int* orientation = nullptr)
{
    FloorThreadState& state = ThisThreadsState();
    if (!ReadInto(source.path, state.file))
        return QImage();
    const auto* data = state.file.data();
    const auto size = static_cast<unsigned long>(state.file.size());
    const int tag = PictureOrientationOfBytes(
        QByteArray::fromRawData(reinterpret_cast<const char*>(data), static_cast<int>(state.file.size())));
    const bool across = tag >= 5 && tag <= 8;
    if (orientation)
        *orientation = tag;
    int width = 0, height = 0, subsamp = 0, colorspace = 0;
    if (tjDecompressHeader3(state.decoder, data, size, &width, &height, &subsamp, &colorspace) != 0)
        return QImage();
    if (stored)
        *stored = QSize(width, height);
    // The sizes asked for are upright; a picture stored across is turned.
    const int minW = across ? source.minHeight : source.minWidth;
    const int minH = across ? source.minWidth : source.minHeight;
    const QSize best = TurboScaledSize(width, height, minW, minH);
    const int bestW = best.width(), bestH = best.height();
    const size_t bytes = static_cast<size_t>(bestW) * 4 * bestH;
    if (state.pixels.size() < bytes && !state.pixels.resize(bytes))
        return QImage();
    if (tjDecompress2(state.decoder, data, size, state.pixels.data(), bestW, bestW * 4, bestH, TJPF_BGRX, 0) != 0)
        return QImage();
    return QImage(state.pixels.data(), bestW, bestH, bestW * 4, QImage::Format_RGB32);
}

// Where a stored picture's pixels lie upright, for its orientation tag.
inline QTransform UprightTransform(int orientation, int width, int height)
{
    const qreal w = width, h = height;
    switch (orientation) {
    case 2: return QTransform(-1, 0, 0, 1, w, 0);
    case 3: return QTransform(-1, 0, 0, -1, w, h);
    case 4: return QTransform(1, 0, 0, -1, 0, h);
    case 5: return QTransform(0, 1, 1, 0, 0, 0);
    case 6: return QTransform(0, 1, -1, 0, h, 0);
    case 7: return QTransform(0, -1, -1, 0, h, w);
    case 8: return QTransform(0, -1, 1, 0, 0, w);
    default: return QTransform();
    }
}

// A cut of a picture: decoded whole and its part encoded.
void CutFloor(const std::string& path, const QRect& crop, const fs::path& target)
{
    const QImage pixels = DecodeAtScale({path, 1 << 30, 1 << 30, QRect(), QRect()});
    if (pixels.isNull())
        return;
    FloorThreadState& state = ThisThreadsState();
    unsigned char* out = nullptr;
    unsigned long size = 0;
    const QRect r = crop & pixels.rect();
    if (tjCompress2(state.encoder, pixels.constScanLine(r.top()) + static_cast<size_t>(r.left()) * 4, r.width(),
                    static_cast<int>(pixels.bytesPerLine()), r.height(), TJPF_BGRX, &out, &size, TJSAMP_420,
                    kPictureQuality, 0)
        == 0)
        WriteBytes(target.string(), out, size);
    tjFree(out);
}

// A mask as 8-bit grey PNG by libpng at zlib's fastest level, its rows
// unfiltered: the plain fast way (filters cost more than they save there).
void EncodeFastPng(const QImage& mask, const fs::path& target)
{
    const QImage grey = mask.format() == QImage::Format_Grayscale8 ? mask
                                                                   : mask.convertToFormat(QImage::Format_Grayscale8);
    std::FILE* file = std::fopen(target.c_str(), "wb");
    if (!file)
        return;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    if (png && info && setjmp(png_jmpbuf(png)) == 0) {
        png_init_io(png, file);
        png_set_IHDR(png, info, static_cast<png_uint_32>(grey.width()), static_cast<png_uint_32>(grey.height()), 8,
                     PNG_COLOR_TYPE_GRAY, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
        png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_FILTER_NONE);
        png_set_compression_level(png, 1);
        png_write_info(png, info);
        for (int y = 0; y < grey.height(); ++y)
            png_write_row(png, grey.constScanLine(y));
        png_write_end(png, info);
    }
    png_destroy_write_struct(&png, &info);
    std::fflush(file);
    if (const int fd = dup(fileno(file)); fd >= 0)
        SyncAndClose(fd);
    std::fclose(file);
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
    double cpuMs = 0;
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
    const double cpu = CpuMs();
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
    run.cpuMs = CpuMs() - cpu;
    return run;
}

// The floor's work items: prepare reads what an item takes from the render's
// output (its masks; not part of the floor), work is the floor's work.
struct FloorItem {
    std::function<void()> prepare;
    std::function<void()> work;
};

// Prepares every item, once: what they read stays for all rounds.
inline void PrepareFloor(const std::vector<FloorItem>& items)
{
    for (const FloorItem& item : items)
        if (item.prepare)
            item.prepare();
}

// The prepared items on every core, each thread taking the next item; the
// time of the work in ms, its CPU time in *cpuMs.
inline double RunFloor(const std::vector<FloorItem>& items, double* cpuMs = nullptr)
{
    std::vector<std::function<void()>> work;
    for (const FloorItem& item : items)
        work.push_back(item.work);
    const double cpu = CpuMs();
    const auto start = Clock::now();
    {
        FileSyncer syncer;
        FileSyncer::Current() = &syncer;
        RunOnAllCores(work);
        syncer.Finish();
        FileSyncer::Current() = nullptr;
    }
    const double ms = Ms(start, Clock::now());
    if (cpuMs)
        *cpuMs = CpuMs() - cpu;
    return ms;
}

// A frame's effect: the files of its mask (put into the picture's alpha)
// and of its image (drawn over the picture), each empty when it has none.
struct FloorEffect {
    std::string mask;
    std::string image;
};
// A text block as the render draws it: its text in a font of a pixel size,
// aligned in its box, the box centred in its place and turned with it.
struct FloorText {
    std::string text;               // UTF-8
    TextBlockFormat format;         // its size taken from pixelSize
    double pixelSize = 0;
    QRect rect;                     // where it lies on the spread's bitmap
    QSize box;                      // the size it takes there
    double angle = 0;
};

// What the floor does for an order, as plain data it reads from a file.
struct FloorSpread {
    QSize size;                     // the print bitmap
    int pages = 1;                  // its halves written as pages
    std::vector<Source> sources;
    std::vector<FloorEffect> effects; // per source
    std::vector<FloorText> texts;
    std::vector<std::string> masks; // per page, the render's mask (empty: none)
};
struct FloorPicture {
    std::string source;
    QRect crop;                     // empty: copied whole
    std::string target;             // its name in the floor's folder
};
struct FloorPlan {
    std::vector<FloorSpread> spreads;
    std::vector<FloorPicture> pictures;
};

// A spread's frame effects (per source) and its texts, read as the render
// reads them.
inline void SpreadExtras(CProdSpreadThumb& planner, const std::string& folder, const CXmlNode* spread,
                         FloorSpread& item)
{
    CProdThumbItemSet pictures, texts;
    for (int page = 1; page <= 2; ++page) {
        CProdDefTemplate tmpl;
        int isMask = 0;
        planner.SetupPage(GetSpreadPageNode(spread, page), page, tmpl, isMask, pictures, texts);
    }
    item.effects.assign(item.sources.size(), FloorEffect());
    const CEffectLibStore* store = CProdSpreadThumb::GetEffectLibrary();
    const auto library = store ? store->Get() : nullptr;
    for (const CProdThumbItem& entry : pictures)
        for (const auto& child : entry.pageNode->Children()) {
            if (!library || child->Name() != "photo" || child->GetChildInt("id") != entry.item.m_id.m_value
                || entry.item.m_readOnly.m_value != 0)
                continue;
            SpreadPhotoFrame frame;
            ReadSpreadPhotoFrame(child.get(), frame);
            CEffectLibEffect effect;
            if (frame.fileName.empty() || library->GetEffect(frame.effectId, frame.effectCategoryId, effect) == -1)
                continue;
            const auto file = [&](const std::string& name) {
                return name.empty() ? std::string() : MakeContentPath(effect.Folder(), name).string();
            };
            const std::string path = ResolvePhotoPath(folder, frame.fileName);
            const QRect rect = ThumbItemRect(entry.item, entry.page, planner.GetLayoutWidth());
            for (size_t k = 0; k < item.sources.size(); ++k)
                if (item.sources[k].path == path && item.sources[k].rect == rect)
                    item.effects[k] = {file(effect.m_mask.m_value), file(effect.m_image.m_value)};
        }
    for (const CProdThumbItem& entry : texts)
        for (const auto& child : entry.pageNode->Children()) {
            if (child->Name() != "text" || child->GetChildInt("id") != entry.item.m_id.m_value)
                continue;
            const CXmlNode* stateNode = child->FindChild("state");
            if (!stateNode)
                continue;
            SpreadTextState state;
            ReadSpreadTextState(stateNode, state);
            const int phWidth = static_cast<int>(std::clamp(state.phWidth, -1.0e6, 1.0e6));
            const int phHeight = static_cast<int>(std::clamp(state.phHeight, -1.0e6, 1.0e6));
            const QRect rect = ThumbItemRect(entry.item, entry.page, planner.GetLayoutWidth(), entry.item.m_scaleX,
                                             entry.item.m_scaleY, phWidth, phHeight);
            const QSize nominal = TextBlockBitmapSize(phWidth, phHeight, kTextPixelsPerMmHigh);
            if (state.text.empty() || nominal.isEmpty() || rect.width() < 1 || rect.height() < 1)
                continue;
            const double scale = std::min(static_cast<double>(rect.width()) / nominal.width(),
                                          static_cast<double>(rect.height()) / nominal.height());
            FloorText text;
            text.text = state.text;
            text.format = TextBlockFormatOf(state);
            text.pixelSize = TextPixelSize(state.fontSize, kTextPixelsPerMmHigh) * scale;
            text.rect = rect;
            text.box = QSize(std::max(1, static_cast<int>(std::lround(nominal.width() * scale))),
                             std::max(1, static_cast<int>(std::lround(nominal.height() * scale))));
            text.angle = entry.item.m_rotate.m_value;
            item.texts.push_back(std::move(text));
        }
}

// The plan for what the run made: per spread its sources, where they lie
// and its masks; per picture its cut or copy.
inline FloorPlan MakeFloorPlan(const OrderParts& parts, const RenderRun& run, const fs::path& work)
{
    FloorPlan plan;
    std::map<std::string, std::vector<const COrderImage*>> pagesByProduct;
    for (const COrderImage& r : run.records)
        if (!r.m_strPageKey.empty())
            pagesByProduct[r.m_strPageKey.substr(0, r.m_strPageKey.rfind('_'))].push_back(&r);
    BasketProductSet products;
    parts.basket.GetOrderProducts(products);
    auto catalogue = parts.store.Get();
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
        const std::string key = COrder::MakeImageFileName(p, 0);
        const std::vector<const COrderImage*>& pages = pagesByProduct[key.substr(0, key.rfind('_'))];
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
            FloorSpread item;
            item.size = printSize;
            item.pages = 0;
            item.sources = SpreadSources(*planner, p.m_strPath, spread.get());
            SpreadExtras(*planner, p.m_strPath, spread.get(), item);
            for (const auto& page : spread->Children()) {
                if (page->Name() != "page" || page->GetChildInt("templateid") <= 0 || pageIndex >= pages.size())
                    continue;
                const COrderImage& r = *pages[pageIndex++];
                ++item.pages;
                item.masks.push_back(r.m_bMask ? (run.folder / (r.m_strExternalId + ".png")).string() : std::string());
            }
            if (item.pages > 0)
                plan.spreads.push_back(std::move(item));
        }
    }
    const CRenderJobSettings pictureSettings = SettingsFor(parts, work / "floor-pictures");
    for (const auto& [key, image] : pictureSettings.pictures) {
        if (!image.m_strPageKey.empty())
            continue;
        const COrderCrop crop = pictureSettings.crops.at(key);
        const bool whole = crop.right <= crop.left || crop.bottom <= crop.top;
        plan.pictures.push_back({image.m_strSourcePath,
                                 whole ? QRect() : QRect(QPoint(crop.left, crop.top), QPoint(crop.right - 1, crop.bottom - 1)),
                                 image.m_strTargetFile});
    }
    return plan;
}

// One value a line; a path to its line's end.
inline bool WriteFloorPlan(const FloorPlan& plan, const fs::path& file)
{
    std::ofstream out(file);
    auto rect = [&](const QRect& r) { out << r.x() << ' ' << r.y() << ' ' << r.width() << ' ' << r.height() << '\n'; };
    out << plan.spreads.size() << '\n';
    for (const FloorSpread& s : plan.spreads) {
        out << s.size.width() << ' ' << s.size.height() << ' ' << s.pages << ' ' << s.sources.size() << '\n';
        for (size_t k = 0; k < s.sources.size(); ++k) {
            const Source& source = s.sources[k];
            out << source.path << '\n' << source.minWidth << ' ' << source.minHeight << '\n';
            rect(source.rect);
            rect(source.view);
            const FloorEffect effect = k < s.effects.size() ? s.effects[k] : FloorEffect();
            out << effect.mask << '\n' << effect.image << '\n';
        }
        out << s.texts.size() << '\n';
        for (const FloorText& t : s.texts) {
            // Texts may hold line breaks: written as hex.
            out << QByteArray::fromStdString(t.text).toHex().toStdString() << '\n'
                << QByteArray::fromStdString(t.format.fontFamily).toHex().toStdString() << '\n';
            const TextBlockFormat& f = t.format;
            out << t.pixelSize << ' ' << f.bold << ' ' << f.italic << ' ' << f.underline << ' ' << f.strikeout << ' '
                << f.color << ' ' << f.hAlign << ' ' << f.vAlign << ' ' << t.angle << ' ' << t.box.width() << ' '
                << t.box.height() << '\n';
            rect(t.rect);
        }
        for (const std::string& mask : s.masks)
            out << mask << '\n';
    }
    out << plan.pictures.size() << '\n';
    for (const FloorPicture& p : plan.pictures) {
        out << p.source << '\n' << p.target << '\n';
        rect(p.crop);
    }
    return static_cast<bool>(out);
}

inline bool ReadFloorPlan(const fs::path& file, FloorPlan& plan)
{
    std::ifstream in(file);
    auto line = [&] {
        std::string text;
        std::getline(in, text);
        return text;
    };
    auto rect = [&] {
        int x = 0, y = 0, w = 0, h = 0;
        std::sscanf(line().c_str(), "%d %d %d %d", &x, &y, &w, &h);
        return QRect(x, y, w, h);
    };
    const size_t spreads = std::strtoul(line().c_str(), nullptr, 10);
    for (size_t i = 0; i < spreads && in; ++i) {
        FloorSpread s;
        int w = 0, h = 0;
        size_t sources = 0;
        std::sscanf(line().c_str(), "%d %d %d %zu", &w, &h, &s.pages, &sources);
        s.size = QSize(w, h);
        for (size_t k = 0; k < sources && in; ++k) {
            Source source;
            source.path = line();
            std::sscanf(line().c_str(), "%d %d", &source.minWidth, &source.minHeight);
            source.rect = rect();
            source.view = rect();
            s.sources.push_back(std::move(source));
            FloorEffect effect;
            effect.mask = line();
            effect.image = line();
            s.effects.push_back(std::move(effect));
        }
        const size_t texts = std::strtoul(line().c_str(), nullptr, 10);
        for (size_t k = 0; k < texts && in; ++k) {
            FloorText t;
            t.text = QByteArray::fromHex(QByteArray::fromStdString(line())).toStdString();
            t.format.fontFamily = QByteArray::fromHex(QByteArray::fromStdString(line())).toStdString();
            int boxW = 0, boxH = 0;
            TextBlockFormat& f = t.format;
            std::sscanf(line().c_str(), "%lf %d %d %d %d %u %d %d %lf %d %d", &t.pixelSize, &f.bold, &f.italic,
                        &f.underline, &f.strikeout, &f.color, &f.hAlign, &f.vAlign, &t.angle, &boxW, &boxH);
            t.box = QSize(boxW, boxH);
            t.rect = rect();
            s.texts.push_back(std::move(t));
        }
        for (int k = 0; k < s.pages && in; ++k)
            s.masks.push_back(line());
        plan.spreads.push_back(std::move(s));
    }
    const size_t pictures = std::strtoul(line().c_str(), nullptr, 10);
    for (size_t i = 0; i < pictures && in; ++i) {
        FloorPicture p;
        p.source = line();
        p.target = line();
        p.crop = rect();
        plan.pictures.push_back(std::move(p));
    }
    return static_cast<bool>(in) || in.eof();
}

// The bitmap's pixels as a JPEG shows them: clear ones white, the others
// in their own colour.
inline void FlattenForJpeg(QImage& bitmap)
{
    const auto flatten = [](QRgb& p) {
        if ((p >> 24) != 0xFF)
            p = (p >> 24) == 0 ? 0xFFFFFFFFu : qUnpremultiply(p) | 0xFF000000u;
    };
    const int width = bitmap.width(), height = bitmap.height();
    const qsizetype pitch = bitmap.bytesPerLine();
    uchar* bits = bitmap.bits();
    for (int y = 0; y < height; ++y) {
        auto* row = reinterpret_cast<QRgb*>(bits + y * pitch);
        int x = 0;
        // Four at a time where they are all opaque or all clear.
        for (; x + 4 <= width; x += 4) {
            QRgb* p = row + x;
            if (((p[0] & p[1] & p[2] & p[3]) >> 24) == 0xFF)
                continue;
            if (((p[0] | p[1] | p[2] | p[3]) >> 24) == 0) {
                p[0] = p[1] = p[2] = p[3] = 0xFFFFFFFFu;
                continue;
            }
            for (int i = 0; i < 4; ++i)
                flatten(p[i]);
        }
        for (; x < width; ++x)
            flatten(row[x]);
    }
}

// A frame's effect on the part of a picture it shows: the mask, scaled
// over it, keeps as much of each pixel as its alpha says; the image is
// drawn over it.
inline void ApplyEffect(QImage& picture, const QRectF& shown, const FloorEffect& effect)
{
    const QImage mask = effect.mask.empty() ? QImage() : QImage(QString::fromStdString(effect.mask));
    const QImage image = effect.image.empty() ? QImage() : QImage(QString::fromStdString(effect.image));
    if (mask.isNull() && image.isNull())
        return;
    picture.convertTo(QImage::Format_ARGB32_Premultiplied);
    QPainter painter(&picture);
    painter.setRenderHint(QPainter::SmoothPixmapTransform, true);
    if (!mask.isNull()) {
        painter.setCompositionMode(QPainter::CompositionMode_DestinationIn);
        painter.drawImage(shown, mask);
        painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
    }
    if (!image.isNull())
        painter.drawImage(shown, image);
}

// A text block by the toolkit's own text drawing, its box centred in its
// place and turned about its centre.
inline void DrawText(QPainter& painter, const FloorText& text)
{
    QFont font(QString::fromStdString(text.format.fontFamily));
    font.setPixelSize(std::max(1, static_cast<int>(std::lround(text.pixelSize))));
    font.setBold(text.format.bold != 0);
    font.setItalic(text.format.italic != 0);
    font.setUnderline(text.format.underline != 0);
    font.setStrikeOut(text.format.strikeout != 0);
    font.setHintingPreference(QFont::PreferNoHinting);
    const int hAlign = text.format.hAlign, vAlign = text.format.vAlign;
    const int h = hAlign == 1 ? Qt::AlignHCenter : hAlign == 2 ? Qt::AlignRight : Qt::AlignLeft;
    const int v = vAlign == 1 ? Qt::AlignVCenter : vAlign == 2 ? Qt::AlignBottom : Qt::AlignTop;
    painter.save();
    painter.setRenderHint(QPainter::TextAntialiasing, true);
    painter.setFont(font);
    painter.setPen(QColor::fromRgb(text.format.color));
    painter.translate(QRectF(text.rect).center());
    painter.rotate(text.angle);
    // A sixth of the em free at both ends of a line, as the stored layouts have.
    const double inset = text.pixelSize / 6.0;
    const QRectF box(-text.box.width() / 2.0 + inset, -text.box.height() / 2.0, text.box.width() - 2 * inset,
                     text.box.height());
    painter.drawText(box, h | v | Qt::TextWordWrap, QString::fromStdString(text.text));
    painter.restore();
}

// The floor's work for a spread: its sources composited on its print
// bitmap, its pages encoded and its masks saved.
inline void SpreadFloor(const FloorSpread& spread, const std::vector<QImage>& masks, const fs::path& target)
{
    // Each thread keeps its bitmap's memory, as a renderer does.
    FloorThreadState& state = ThisThreadsState();
    const int line = spread.size.width() * 4;
    if (!state.bitmap.resize(static_cast<size_t>(line) * spread.size.height()))
        return;
    // Drawn on a clear bitmap as the render's order pages are: a frame's
    // effect leaves its pixels their colour and gives its page's mask the
    // alpha.
    QImage bitmap(state.bitmap.data(), spread.size.width(), spread.size.height(), line,
                  QImage::Format_ARGB32_Premultiplied);
    bitmap.fill(Qt::transparent);
    {
        QPainter painter(&bitmap);
        painter.setRenderHint(QPainter::SmoothPixmapTransform, true);
        for (size_t k = 0; k < spread.sources.size(); ++k) {
            const Source& source = spread.sources[k];
            QSize stored;
            int orientation = 1;
            const QImage picture = DecodeAtScale(source, &stored, &orientation);
            if (picture.isNull())
                continue;
            // The view in the decoded picture's upright pixels.
            const QTransform upright = UprightTransform(orientation, picture.width(), picture.height());
            const QRectF whole = upright.mapRect(QRectF(picture.rect()));
            const bool across = orientation >= 5 && orientation <= 8;
            const int fullWidth = across ? stored.height() : stored.width();
            const double f = whole.width() / std::max(1, fullWidth);
            const QRectF view = (source.view.isEmpty() ? whole
                                                       : QRectF(source.view.x() * f, source.view.y() * f,
                                                                source.view.width() * f, source.view.height() * f))
                & whole;
            // Only the stored pixels the view shows are turned.
            const QRect part = upright.inverted().mapRect(view).toAlignedRect() & picture.rect();
            if (part.isEmpty())
                continue;
            const QImage cut(picture.constScanLine(part.top()) + static_cast<size_t>(part.left()) * 4, part.width(),
                             part.height(), picture.bytesPerLine(), QImage::Format_RGB32);
            QImage turned = orientation == 1 ? cut : OrientImage(cut, orientation);
            const QPointF origin = upright.mapRect(QRectF(part)).topLeft();
            const FloorEffect* effect = k < spread.effects.size() ? &spread.effects[k] : nullptr;
            if (effect && (!effect->mask.empty() || !effect->image.empty()))
                ApplyEffect(turned, view.translated(-origin), *effect);
            // The view keeps its shape: fitted in the frame and centred.
            double fw = view.width(), fh = view.height();
            ScaleSizeToFit(fw, fh, source.rect.width(), source.rect.height(), true);
            const QRectF frame(source.rect.x() + std::trunc((source.rect.width() - fw) / 2),
                               source.rect.y() + std::trunc((source.rect.height() - fh) / 2), fw, fh);
            painter.drawImage(frame, turned, view.translated(-origin));
        }
        for (const FloorText& text : spread.texts)
            DrawText(painter, text);
    }
    const int half = spread.pages == 2 ? spread.size.width() / 2 : spread.size.width();
    FlattenForJpeg(bitmap);
    for (int page = 0; page < spread.pages; ++page) {
        const QRect part(page * half, 0, half, spread.size.height());
        unsigned char* out = nullptr;
        unsigned long size = 0;
        if (tjCompress2(state.encoder, bitmap.constScanLine(0) + static_cast<size_t>(part.left()) * 4, part.width(),
                        static_cast<int>(bitmap.bytesPerLine()), part.height(), TJPF_BGRX, &out, &size, TJSAMP_420,
                        kPageQuality, 0)
            == 0)
            WriteBytes(target.string() + "_" + std::to_string(page) + ".jpg", out, size);
        tjFree(out);
        if (static_cast<size_t>(page) < masks.size() && !masks[static_cast<size_t>(page)].isNull())
            EncodeFastPng(masks[static_cast<size_t>(page)], target.string() + "_" + std::to_string(page) + ".png");
    }
}

inline std::vector<FloorItem> FloorItemsOf(const FloorPlan& plan, const fs::path& floorFolder)
{
    fs::create_directories(floorFolder);
    std::vector<FloorItem> items;
    for (size_t i = 0; i < plan.spreads.size(); ++i) {
        const FloorSpread* spread = &plan.spreads[i];
        auto masks = std::make_shared<std::vector<QImage>>();
        const fs::path target = floorFolder / std::to_string(i);
        items.push_back({[spread, masks] {
                             masks->clear();
                             for (const std::string& mask : spread->masks)
                                 masks->push_back(mask.empty() ? QImage() : QImage(QString::fromStdString(mask)));
                         },
                         [spread, masks, target] { SpreadFloor(*spread, *masks, target); }});
    }
    for (const FloorPicture& p : plan.pictures) {
        const fs::path target = floorFolder / p.target;
        items.push_back({nullptr, [&p, target] {
                             if (!p.crop.isEmpty()) {
                                 CutFloor(p.source, p.crop, target);
                                 return;
                             }
                             FloorThreadState& state = ThisThreadsState();
                             if (ReadInto(p.source, state.file))
                                 WriteBytes(target.string(), state.file.data(), state.file.size());
                         }});
    }
    return items;
}

// The floor's process: "--floor <plan> <folder>"; each request runs the
// whole floor once and answers its time and its CPU time in ms.
inline int ServeFloorPlan(int argc, char** argv)
{
    if (argc < 4)
        return 2;
    // Texts are drawn with the toolkit's fonts, which want an application.
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    int appArgc = 1;
    QGuiApplication app(appArgc, argv);
    FloorPlan plan;
    if (!ReadFloorPlan(argv[2], plan)) {
        std::fprintf(stderr, "floor: the plan %s could not be read\n", argv[2]);
        return 1;
    }
    const std::vector<FloorItem> items = FloorItemsOf(plan, argv[3]);
    PrepareFloor(items);
    return fwbench::ServeFloor([&](const std::string&) {
        double cpu = 0;
        const double ms = RunFloor(items, &cpu);
        return std::to_string(ms) + " " + std::to_string(cpu);
    });
}

// One round of the floor in its process: its time and CPU time in ms.
inline bool AskFloor(fwbench::FloorProcess& process, double& ms, double& cpuMs)
{
    ms = cpuMs = -1;
    return std::sscanf(process.Ask("run").c_str(), "%lf %lf", &ms, &cpuMs) == 2;
}

// Starts the floor's process for the plan, its files going to work/floor.
inline bool StartFloor(fwbench::FloorProcess& process, const FloorPlan& plan, const fs::path& work)
{
    const fs::path file = work / "floor-plan.txt";
    return WriteFloorPlan(plan, file) && process.Start({file.string(), (work / "floor").string()});
}

} // namespace fwbench::render
