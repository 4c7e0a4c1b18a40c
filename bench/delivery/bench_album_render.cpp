// The order render at a customer's scale: an album of the sample album's
// layouts grown to about 100 pages (the cover and 50 double spreads), every
// frame holding a 24-megapixel photo of 8 to 9 MB as a camera's are (made by
// the benchmark and kept in the build tree; some carry an EXIF orientation
// tag, most of those with their pixels stored turned as cameras store
// them), against its one floor: a program of libjpeg-turbo and the
// toolkit's painting drawing the same pages in a process of its own on all
// cores (the floor of bench_order_render), its large buffers on huge pages
// as the render's. Both sides make their threads and buffers anew each
// round and map their large buffers on huge pages where the system gives
// them. A first pair of render and floor is not counted; in each counted
// round after it the render is paired with a round of the floor, the one
// going first changing each round. Before them, the same album cut to about
// 10 pages is rendered as the memory reference: the peak resident memory of
// each render is measured on its own (the process's peak reset before it).
//
//   bench_album_render [pages] [reference pages] [--rounds N] [--cache DIR]
//
// Prints min/median/max over the rounds of the render's time, its peak
// memory against the reference's (goal: at most 1.25), the render's CPU
// time against the floor's (goal: at most 1.0) and "ratio", the render's
// time against the floor's (goal: at most 1.0), then "goals: met" or those
// missed. Then probes the first round's pages of the big album: each
// frame's photo must show its four quarters' colours where they belong,
// whatever its tag, and the floor's pages must show what the render's show;
// the benchmark fails if not.

#include "bench/delivery/orderfloor.h"
#include "bench/common/rounds.h"

#include <cstdlib>
#include <cstring>

#ifndef FW_BENCH_CACHE_DIR
#define FW_BENCH_CACHE_DIR "bench-cache"
#endif

namespace {

using namespace fw;
using namespace fwbench::render;
namespace fs = std::filesystem;

constexpr int kVariants = 6;

struct Shape {
    const char* name;
    int width;
    int height;
};
// The three shapes of the sample's photos at 24 megapixels.
constexpr Shape kShapes[] = {{"landscape", 6000, 4000}, {"portrait", 4000, 6000}, {"square", 4896, 4896}};

uint32_t Hash(uint32_t x)
{
    x ^= x >> 16;
    x *= 0x7feb352du;
    x ^= x >> 15;
    x *= 0x846ca68bu;
    x ^= x >> 16;
    return x;
}

// An EXIF block holding only an orientation tag.
std::string OrientationBlock(int orientation)
{
    const unsigned char tiff[] = {'I', 'I', 42, 0, 8, 0, 0, 0,            // header, first IFD at 8
                                  1, 0,                                  // one entry
                                  0x12, 0x01, 3, 0, 1, 0, 0, 0,          // orientation, SHORT, 1 value
                                  static_cast<unsigned char>(orientation), 0, 0, 0,
                                  0, 0, 0, 0};                           // no next IFD
    std::string block = "Exif";
    block.append(2, '\0');
    block.append(reinterpret_cast<const char*>(tiff), sizeof tiff);
    const size_t length = block.size() + 2;
    return std::string("\xFF\xE1", 2) + static_cast<char>(length >> 8) + static_cast<char>(length & 0xFF) + block;
}

// The tag each variant of a shape carries (0: none): the turned ones are
// stored as a camera stores them, their pixels turned against the tag.
constexpr int kVariantTags[kVariants] = {0, 6, 1, 8, 3, 0};

// The grain's spread and the JPEG quality: a camera's 24-megapixel photo
// holds 8 to 9 MB, and a smoother one decodes faster than a camera's does.
constexpr int kGrain = 16;
constexpr int kPhotoQuality = 92;

// The colour each quarter of a photo shows upright (left to right, top to
// bottom): what the pages are probed for.
constexpr int kQuarterColours[4][3] = {{200, 45, 45}, {45, 190, 45}, {45, 60, 200}, {205, 195, 40}};

int Quarter(int x, int y, int w, int h)
{
    return (x >= w / 2 ? 1 : 0) + (y >= h / 2 ? 2 : 0);
}

// The upright position of a stored pixel of a photo tagged so.
void UprightOf(int orientation, int sx, int sy, int w, int h, int& x, int& y)
{
    switch (orientation) {
    case 3: x = w - 1 - sx; y = h - 1 - sy; break;   // stored upside down
    case 6: x = w - 1 - sy; y = sx; break;           // shown turned a quarter clockwise
    case 8: x = sy; y = h - 1 - sx; break;           // shown turned a quarter anticlockwise
    default: x = sx; y = sy; break;
    }
}

// A photo-like picture: its four quarters in their colours, soft shading
// and grain; w x h upright, stored turned as its tag says.
bool MakePhoto(const fs::path& file, const Shape& shape, uint32_t seed, int tag)
{
    const int w = shape.width, h = shape.height;
    const bool across = tag >= 5 && tag <= 8;
    const int sw = across ? h : w, sh = across ? w : h;
    std::vector<unsigned char> pixels(static_cast<size_t>(sw) * sh * 3);
    const int a = static_cast<int>(Hash(seed) % 30), b = static_cast<int>(Hash(seed + 1) % 30);
    for (int sy = 0; sy < sh; ++sy) {
        unsigned char* row = pixels.data() + static_cast<size_t>(sy) * sw * 3;
        for (int sx = 0; sx < sw; ++sx) {
            int x = 0, y = 0;
            UprightOf(tag, sx, sy, w, h, x, y);
            const uint32_t grain = Hash(static_cast<uint32_t>(y) * 65599u + static_cast<uint32_t>(x) + seed);
            const int* c = kQuarterColours[Quarter(x, y, w, h)];
            const int shade = a + x * 20 / w - b - y * 20 / h;
            for (int k = 0; k < 3; ++k)
                row[sx * 3 + k] = static_cast<unsigned char>(
                    std::clamp(c[k] + shade + int((grain >> (8 * k)) & (2 * kGrain - 1)) - kGrain + 1, 0, 255));
        }
    }
    tjhandle tj = tjInitCompress();
    unsigned char* out = nullptr;
    unsigned long size = 0;
    const bool ok = tjCompress2(tj, pixels.data(), sw, 0, sh, TJPF_RGB, &out, &size, TJSAMP_420, kPhotoQuality, 0) == 0;
    if (ok) {
        std::string bytes(reinterpret_cast<const char*>(out), size);
        if (tag != 0)
            bytes.insert(2, OrientationBlock(tag));
        const fs::path temp = file.string() + ".part";
        std::ofstream(temp, std::ios::binary) << bytes;
        std::error_code ec;
        fs::rename(temp, file, ec);
    }
    tjFree(out);
    tjDestroy(tj);
    return ok && fs::exists(file);
}

std::string PhotoName(const Shape& shape, int variant)
{
    return std::string(shape.name) + "_" + std::to_string(variant) + "_tag" + std::to_string(kVariantTags[variant])
        + ".jpg";
}

double MeanPhotoMb(const fs::path& cache)
{
    double bytes = 0;
    int count = 0;
    std::error_code ec;
    for (const Shape& shape : kShapes)
        for (int v = 0; v < kVariants; ++v)
            if (const uintmax_t size = fs::file_size(cache / PhotoName(shape, v), ec); !ec) {
                bytes += static_cast<double>(size);
                ++count;
            }
    return count ? bytes / count / 1e6 : 0.0;
}

bool PreparePhotos(const fs::path& cache)
{
    std::error_code ec;
    fs::create_directories(cache, ec);
    struct Job {
        const Shape* shape;
        int variant;
    };
    std::vector<Job> missing;
    // A photo of an older make, smoother and smaller than a camera's, is made again.
    constexpr uintmax_t kCameraBytes = 7'500'000;
    for (const Shape& shape : kShapes)
        for (int v = 0; v < kVariants; ++v)
            if (const uintmax_t size = fs::file_size(cache / PhotoName(shape, v), ec); ec || size < kCameraBytes)
                missing.push_back({&shape, v});
    if (missing.empty())
        return true;
    std::printf("making %zu photos of 24 megapixels in %s ...\n", missing.size(), cache.c_str());
    std::fflush(stdout);
    std::atomic<size_t> next {0};
    std::atomic<bool> failed {false};
    std::vector<std::thread> threads;
    for (unsigned t = 0; t < std::max(1u, std::thread::hardware_concurrency() / 2); ++t)
        threads.emplace_back([&] {
            for (size_t k; (k = next++) < missing.size();) {
                const Job& job = missing[k];
                const uint32_t seed = static_cast<uint32_t>((job.shape - kShapes) * 100 + job.variant + 1);
                if (!MakePhoto(cache / PhotoName(*job.shape, job.variant), *job.shape, seed,
                               kVariantTags[job.variant]))
                    failed = true;
            }
        });
    for (std::thread& t : threads)
        t.join();
    return !failed;
}

// The sample album grown to the cover and spreads double spreads, each frame
// given a 24-megapixel photo of its own picture's shape, its cut scaled along.
// The frames name their photos by path in the customer's folder pictures:
// the product's own copies are upright without a tag, while pictures
// elsewhere are read with theirs.
bool MakeAlbum(const fs::path& sample, const fs::path& photos, const fs::path& folder, const fs::path& pictures,
               int spreads)
{
    std::unique_ptr<CXmlNode> root;
    if (LoadXmlFileWithScanner(sample / "product.dat", root, false) != 0)
        return false;
    std::vector<const CXmlNode*> inner;   // the double spreads to repeat
    const CXmlNode* cover = nullptr;
    auto album = std::make_unique<CXmlNode>(root->Name());
    for (const auto& child : root->Children()) {
        if (child->Name() != "spread") {
            album->AppendChild(child->Clone());
            continue;
        }
        if (!cover)
            cover = child.get();
        else
            inner.push_back(child.get());
    }
    if (!cover || inner.empty())
        return false;
    std::error_code ec;
    fs::create_directories(folder, ec);
    fs::create_directories(pictures, ec);
    int frame = 0;
    auto givePhotos = [&](CXmlNode& spread) {
        for (const auto& page : spread.Children())
            for (const auto& photo : page->Children()) {
                if (photo->Name() != "photo" || photo->GetChildText("filename").empty())
                    continue;
                const int w = photo->GetChildInt("width"), h = photo->GetChildInt("height");
                if (w <= 0 || h <= 0)
                    continue;
                const Shape& shape = w > h ? kShapes[0] : w < h ? kShapes[1] : kShapes[2];
                const double f = static_cast<double>(shape.width) / w;
                const std::string name = "frame" + std::to_string(frame) + ".jpg";
                const std::string pool = PhotoName(shape, frame % kVariants);
                ++frame;
                // One file per frame, as a customer's album has: a hard link
                // to the pool's photo, a copy where none can be made.
                fs::remove(pictures / name, ec);
                fs::create_hard_link(photos / pool, pictures / name, ec);
                if (ec)
                    fs::copy_file(photos / pool, pictures / name, ec);
                photo->SetChildText("filename", fs::absolute(pictures / name).string());
                for (const char* field : {"viewleft", "viewtop", "viewright", "viewbottom", "width", "height"})
                    photo->SetChildInt(field, static_cast<int>(std::lround(photo->GetChildInt(field) * f)));
            }
    };
    CXmlNode* first = album->AppendChild(cover->Clone());
    givePhotos(*first);
    for (int i = 0; i < spreads; ++i) {
        CXmlNode* spread = album->AppendChild(inner[static_cast<size_t>(i) % inner.size()]->Clone());
        givePhotos(*spread);
    }
    return SaveXmlFileLatin1(folder / "product.dat", album.get(), false) == 0;
}

// The frames of the rendered album whose photos show upright.
struct UprightCheck {
    int frames = 0;   // probed
    int turned = 0;   // of them, photos stored turned against their tag
    std::vector<std::string> wrong;
};
UprightCheck CheckUpright(const OrderParts& parts, const RenderRun& run);

// Each round's render of an album: its time, CPU time and peak memory.
struct AlbumRuns {
    std::vector<double> ms, cpuMs, peakMb;
    int pages = 0;
};

// Called before each round's render with the round, and after it with the
// render, the order and the round; false stops the rounds.
using BeforeRender = std::function<bool(int round)>;
using AfterRender = std::function<bool(const OrderParts&, const RenderRun&, int round)>;

bool RenderAlbum(const fs::path& work, const fs::path& lab, const fs::path& photos, CProdDefStore& store,
                 int spreads, const std::string& name, int rounds, AlbumRuns& result, const BeforeRender& before,
                 const AfterRender& after)
{
    const fs::path folder = work / "Products" / "Album" / name;
    if (!MakeAlbum(lab / "Products" / "Album" / "000001", photos, folder, work / ("photos-" + name), spreads)) {
        std::fprintf(stderr, "bench_album_render: the album could not be made\n");
        return false;
    }
    CBasket basket;
    basket.SetScrambled(false);
    CBasketProduct p;
    p.m_nClassification = 2;
    p.m_strProductCode = "ALB-A4";
    p.m_nProductId = 1;
    p.m_strPath = folder.string();
    p.m_strProductGuid = "album-" + name;
    p.m_nQuantity = 1;
    p.m_nConstellation = 0;
    basket.Put(p);
    Host host;
    COrder order(basket, store, host);
    if (!order.BuildXml()) {
        std::fprintf(stderr, "bench_album_render: the order could not be built: %s\n", order.GetLastError().c_str());
        return false;
    }
    OrderParts parts {basket, store, order};
    for (int round = 0; round < rounds; ++round) {
        // The first round's output stays: the floor reads its masks.
        const fs::path output = work / ("order-" + name + (round ? "-" + std::to_string(round) : std::string()));
        CRenderJobSettings settings = SettingsFor(parts, output);
        if (before && !before(round))
            return false;
        fwbench::ResetPeakResident();
        const RenderRun run = RunRender(std::move(settings));
        result.peakMb.push_back(fwbench::PeakResidentMb());
        if (run.end != kMsgRenderDone) {
            std::fprintf(stderr, "bench_album_render: the render ended with 0x%X\n", run.end);
            return false;
        }
        result.ms.push_back(run.ms);
        result.cpuMs.push_back(run.cpuMs);
        result.pages = static_cast<int>(run.records.size());
        if (after && !after(parts, run, round))
            return false;
        if (round > 0)
            fs::remove_all(output);
    }
    return true;
}

// Each frame of the rendered album without effect or turn is probed in its photo's quarters (where its view
// shows them and nothing else lies over them) for the quarter's colour.

int NearestQuarter(QRgb c)
{
    int best = 0;
    long bestDistance = -1;
    for (int q = 0; q < 4; ++q) {
        const long dr = qRed(c) - kQuarterColours[q][0], dg = qGreen(c) - kQuarterColours[q][1],
                   db = qBlue(c) - kQuarterColours[q][2];
        const long d = dr * dr + dg * dg + db * db;
        if (bestDistance < 0 || d < bestDistance) {
            best = q;
            bestDistance = d;
        }
    }
    return best;
}

QRgb Average(const QImage& image, int cx, int cy)
{
    long r = 0, g = 0, b = 0, n = 0;
    for (int y = cy - 3; y <= cy + 3; ++y)
        for (int x = cx - 3; x <= cx + 3; ++x)
            if (image.valid(x, y)) {
                const QRgb c = image.pixel(x, y);
                r += qRed(c);
                g += qGreen(c);
                b += qBlue(c);
                ++n;
            }
    return n ? qRgb(int(r / n), int(g / n), int(b / n)) : 0;
}

UprightCheck CheckUpright(const OrderParts& parts, const RenderRun& run)
{
    UprightCheck check;
    std::vector<const COrderImage*> pages;
    for (const COrderImage& r : run.records)
        if (!r.m_strPageKey.empty())
            pages.push_back(&r);
    BasketProductSet products;
    parts.basket.GetOrderProducts(products);
    auto catalogue = parts.store.Get();
    size_t pageIndex = 0;
    for (const CBasketProduct& p : products) {
        const CProdDefType* type = nullptr;
        if (FindBasketProductType(*catalogue, p, type) != 0)
            continue;
        std::unique_ptr<CXmlNode> file;
        if (LoadXmlFileWithScanner(fs::path(p.m_strPath) / "product.dat", file, false) != 0)
            continue;
        CProdDefType orderType = *type;
        orderType.m_render.m_value = 2;
        CProdSpreadThumb planner;
        planner.SetProductType(orderType);
        planner.SetContentFolders(catalogue->Folders());
        for (const auto& spread : file->Children()) {
            const CProdDefSpread* def = nullptr;
            if (spread->Name() != "spread" || orderType.FindSpread(GetSpreadId(spread.get()), def) != 0)
                continue;
            const QSize printSize = CProdSpreadThumb::GetPrintBitmapSize(orderType, GetSpreadPageTemplate(spread.get(), orderType), def);
            if (printSize.isEmpty())
                continue;
            planner.SizeBitmap(printSize.width(), printSize.height());
            planner.SetSpreadDefId(GetSpreadId(spread.get()));
            const bool twoPages = orderType.GetPagesPerSpread(def) == 2;
            // The page files of this spread, by page number.
            QImage pageImage[3];
            int k = 0;
            for (const auto& page : spread->Children()) {
                if (page->Name() != "page")
                    continue;
                ++k;
                if (page->GetChildInt("templateid") <= 0 || pageIndex >= pages.size() || k > 2)
                    continue;
                pageImage[k] = QImage(QString::fromStdString((run.folder / pages[pageIndex++]->m_strTargetFile).string()));
            }
            CProdThumbItemSet pictures, texts;
            for (int page = 1; page <= 2; ++page) {
                CProdDefTemplate tmpl;
                int isMask = 0;
                planner.SetupPage(GetSpreadPageNode(spread.get(), page), page, tmpl, isMask, pictures, texts);
            }
            const int half = printSize.width() / 2;
            for (const CProdThumbItem& entry : pictures) {
                for (const auto& child : entry.pageNode->Children()) {
                    if (child->Name() != "photo" || child->GetChildInt("id") != entry.item.m_id.m_value)
                        continue;
                    SpreadPhotoFrame frame;
                    ReadSpreadPhotoFrame(child.get(), frame);
                    if (frame.fileName.empty() || frame.effectId != 0 || !frame.colorManipulation.empty()
                        || entry.item.m_rotate.m_value != 0 || frame.width < 1 || frame.height < 1)
                        continue;
                    const QRect view(QPoint(frame.viewLeft, frame.viewTop),
                                     QPoint(frame.viewRight - 1, frame.viewBottom - 1));
                    const QRect rect = ThumbItemRect(entry.item, entry.page, planner.GetLayoutWidth());
                    if (view.width() < 8 || view.height() < 8 || rect.width() < 8 || rect.height() < 8)
                        continue;
                    int probes = 0, matches = 0;
                    for (int q = 0; q < 4; ++q) {
                        const QRect quarter((q & 1) ? frame.width / 2 : 0, (q & 2) ? frame.height / 2 : 0,
                                            frame.width - frame.width / 2, frame.height - frame.height / 2);
                        const QRect part = view & quarter;
                        if (part.width() < view.width() / 8 || part.height() < view.height() / 8)
                            continue;
                        const QPoint at(rect.left() + (part.center().x() - view.left()) * rect.width() / view.width(),
                                        rect.top() + (part.center().y() - view.top()) * rect.height() / view.height());
                        bool covered = false;
                        for (const CProdThumbItemSet* set : {&pictures, &texts})
                            for (const CProdThumbItem& other : *set)
                                if (&other != &entry
                                    && ThumbItemRect(other.item, other.page, planner.GetLayoutWidth())
                                           .adjusted(-8, -8, 8, 8)
                                           .contains(at))
                                    covered = true;
                        const int pageNumber = twoPages && at.x() >= half ? 2 : 1;
                        const QImage& image = pageImage[pageNumber];
                        if (covered || image.isNull())
                            continue;
                        ++probes;
                        if (NearestQuarter(Average(image, at.x() - (pageNumber == 2 ? half : 0), at.y())) == q)
                            ++matches;
                    }
                    if (probes == 0)
                        continue;
                    const int tag = ReadPictureOrientation(ResolvePhotoPath(p.m_strPath, frame.fileName));
                    ++check.frames;
                    if (tag != 1)
                        ++check.turned;
                    if (matches * 2 <= probes)
                        check.wrong.push_back(frame.fileName + " (tag " + std::to_string(tag) + ", "
                                              + std::to_string(matches) + " of " + std::to_string(probes)
                                              + " quarters in place)");
                }
            }
        }
    }
    return check;
}


// The floor's pages beside the render's: each frame's inside, sampled,
// must show the same pixels on both (the floor does the render's work, not
// less). The frames whose mean difference, summed over the channels, is
// above kFloorDifference.
constexpr double kFloorDifference = 24.0;

struct FloorCheck {
    int frames = 0;
    double largest = 0;   // the largest frame's mean difference, summed over the channels
    std::string largestFrame;
    int pages = 0;
    double largestPage = 0;   // the same over whole pages
    std::vector<std::string> differing;
};

// The mean difference, summed over the channels, of two pictures' pixels in
// rect, sampled every 7 pixels.
double MeanDifference(const QImage& a, const QImage& b, const QRect& rect)
{
    double sum = 0;
    long samples = 0;
    for (int y = rect.top(); y <= rect.bottom(); y += 7)
        for (int x = rect.left(); x <= rect.right(); x += 7) {
            if (!a.valid(x, y) || !b.valid(x, y))
                continue;
            const QRgb p = a.pixel(x, y), q = b.pixel(x, y);
            sum += std::abs(qRed(p) - qRed(q)) + std::abs(qGreen(p) - qGreen(q)) + std::abs(qBlue(p) - qBlue(q));
            ++samples;
        }
    return samples ? sum / samples : 255.0 * 3;
}

FloorCheck CompareWithFloor(const FloorPlan& plan, const RenderRun& run, const fs::path& floorFolder)
{
    FloorCheck check;
    std::vector<const COrderImage*> pages;
    for (const COrderImage& r : run.records)
        if (!r.m_strPageKey.empty())
            pages.push_back(&r);
    size_t pageIndex = 0;
    for (size_t i = 0; i < plan.spreads.size(); ++i) {
        const FloorSpread& spread = plan.spreads[i];
        const int half = spread.pages == 2 ? spread.size.width() / 2 : spread.size.width();
        for (int page = 0; page < spread.pages && pageIndex < pages.size(); ++page, ++pageIndex) {
            const QImage floor(QString::fromStdString(
                (floorFolder / (std::to_string(i) + "_" + std::to_string(page) + ".jpg")).string()));
            const QImage render(QString::fromStdString((run.folder / pages[pageIndex]->m_strTargetFile).string()));
            ++check.pages;
            check.largestPage = std::max(check.largestPage, MeanDifference(floor, render, render.rect()));
            for (const Source& source : spread.sources) {
                const QRect inside = (source.rect.translated(-page * half, 0) & QRect(0, 0, half, spread.size.height()))
                                         .adjusted(4, 4, -4, -4);
                if (inside.width() < 8 || inside.height() < 8)
                    continue;
                ++check.frames;
                const double difference = MeanDifference(floor, render, inside);
                if (difference > check.largest)
                    check.largestFrame = fs::path(source.path).filename().string() + " on page "
                        + std::to_string(pageIndex + 1);
                check.largest = std::max(check.largest, difference);
                if (difference > kFloorDifference)
                    check.differing.push_back(fs::path(source.path).filename().string() + " on page "
                                              + std::to_string(pageIndex + 1) + " (mean difference "
                                              + std::to_string(static_cast<int>(difference)) + ")");
            }
        }
    }
    return check;
}
} // namespace

int main(int argc, char** argv)
{
    if (fwbench::IsFloorRun(argc, argv))
        return ServeFloorPlan(argc, argv);
    int pages = 100;
    int referencePages = 10;
    int rounds = 3;
    fs::path cache = fs::path(FW_BENCH_CACHE_DIR) / "album";
    std::vector<int> numbers;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--cache") == 0 && i + 1 < argc)
            cache = argv[++i];
        else if (std::strcmp(argv[i], "--rounds") == 0 && i + 1 < argc)
            rounds = std::max(1, std::atoi(argv[++i]));
        else if (std::atoi(argv[i]) > 0)
            numbers.push_back(std::atoi(argv[i]));
        else {
            std::fprintf(stderr, "usage: %s [pages] [reference pages] [--rounds N] [--cache DIR]\n", argv[0]);
            return 2;
        }
    }
    if (!numbers.empty())
        pages = numbers[0];
    if (numbers.size() > 1)
        referencePages = numbers[1];
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    fwtest::LabApp();
    const fs::path lab = fwtest::LabFolder();
    XmlPlatformScope xml;
    if (!PreparePhotos(cache)) {
        std::fprintf(stderr, "bench_album_render: the photos could not be made in %s\n", cache.c_str());
        return 1;
    }
    fwtest::TempDir work;
    CProdDefStore store;
    store.SetLocation(CContentFolders::InDataFolder(lab), false);
    if (store.LoadFile(lab / "products.ini", false) != 0) {
        std::fprintf(stderr, "bench_album_render: the sample catalogue could not be read\n");
        return 1;
    }
    CEffectLibStore effects;
    effects.SetLocation(CContentFolders::InDataFolder(lab), false);
    effects.LoadFile(lab / "effects.ini", false);
    CProdSpreadThumb::SetEffectLibrary(&effects);

    // The cover and double spreads: pages - 1 rounded up to pairs.
    const auto spreadsFor = [](int n) { return std::max(1, n / 2); };
    AlbumRuns small, big;
    if (!RenderAlbum(work.path(), lab, cache, store, spreadsFor(referencePages), "small", 1, small, nullptr,
                     nullptr))
        return 1;
    fs::remove_all(work / "order-small");
    // Round 0 of the big album is a pair not counted: its render makes the
    // masks the floor reads and is probed, its floor's pages are compared
    // with the render's, and both have read the photos once. In the counted
    // rounds after it the floor goes first in odd rounds, second in even ones.
    FloorPlan plan;
    UprightCheck upright;
    FloorCheck sameWork;
    fwbench::FloorProcess floorProcess;
    std::vector<double> floorMs, floorCpuMs;
    const auto floorRound = [&](int round) {
        double ms = 0, cpu = 0;
        if (!AskFloor(floorProcess, ms, cpu)) {
            std::fprintf(stderr, "bench_album_render: the floor's process gave no answer\n");
            return false;
        }
        if (round > 0) {
            floorMs.push_back(ms);
            floorCpuMs.push_back(cpu);
        }
        return true;
    };
    const auto floorFirst = [](int round) { return round % 2 == 1; };
    const auto beforeRender = [&](int round) { return !floorFirst(round) || floorRound(round); };
    const auto afterRender = [&](const OrderParts& parts, const RenderRun& run, int round) {
        if (round == 0) {
            plan = MakeFloorPlan(parts, run, work.path());
            upright = CheckUpright(parts, run);
            if (!StartFloor(floorProcess, plan, work.path())) {
                std::fprintf(stderr, "bench_album_render: the floor's process could not be started\n");
                return false;
            }
        }
        if (!floorFirst(round) && !floorRound(round))
            return false;
        if (round == 0)
            sameWork = CompareWithFloor(plan, run, work.path() / "floor");
        return true;
    };
    if (!RenderAlbum(work.path(), lab, cache, store, spreadsFor(pages), "big", rounds + 1, big, beforeRender,
                     afterRender))
        return 1;
    floorProcess.Stop();
    // The uncounted round's figures go.
    for (std::vector<double>* figures : {&big.ms, &big.cpuMs, &big.peakMb})
        figures->erase(figures->begin());

    const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
    const double smallPeak = small.peakMb.empty() ? 0.0 : small.peakMb.front();
    std::vector<double> memoryRatios;
    for (double peak : big.peakMb)
        memoryRatios.push_back(smallPeak > 0 ? peak / smallPeak : 0.0);
    const fwbench::Spread ratio = fwbench::RatiosOf(big.ms, floorMs);
    const fwbench::Spread memory = fwbench::SpreadOf(memoryRatios);
    std::printf("Order render of a %d-page album of 24-megapixel photos of %.1f MB on average, %u cores, %d paired "
                "rounds (min/median/max), load average %s\n",
                big.pages, MeanPhotoMb(cache), cores, rounds, fwbench::LoadText().c_str());
    std::printf("%-34s %20s %20s %20s\n", "", "ms", "CPU ms", "peak MB");
    std::printf("%-34s %20s %20s %20.0f\n", ("render, " + std::to_string(small.pages) + " pages").c_str(),
                fwbench::Text(fwbench::SpreadOf(small.ms), "%.0f").c_str(),
                fwbench::Text(fwbench::SpreadOf(small.cpuMs), "%.0f").c_str(), smallPeak);
    std::printf("%-34s %20s %20s %20s\n", ("render, " + std::to_string(big.pages) + " pages").c_str(),
                fwbench::Text(fwbench::SpreadOf(big.ms), "%.0f").c_str(),
                fwbench::Text(fwbench::SpreadOf(big.cpuMs), "%.0f").c_str(),
                fwbench::Text(fwbench::SpreadOf(big.peakMb), "%.0f").c_str());
    std::printf("%-34s %20s %20s\n", "floor", fwbench::Text(fwbench::SpreadOf(floorMs), "%.0f").c_str(),
                fwbench::Text(fwbench::SpreadOf(floorCpuMs), "%.0f").c_str());
    std::printf("floor (one): a libjpeg-turbo program in its own process drawing the same pages (photos, frame "
                "effects and texts; DCT scaling, all cores, threads and buffers made anew each round as the render's, "
                "its large buffers on huge pages as the render's, "
                "each file synced to disk by a thread of its own while the work goes on), first in every "
                "other round\n");
    const fwbench::Spread cpuRatio = fwbench::RatiosOf(big.cpuMs, floorCpuMs);
    const bool memoryMet = memory.median <= 1.25, timeMet = ratio.median <= 1.0, cpuMet = cpuRatio.median <= 1.0;
    std::printf("memory ratio %s (%d pages / %d pages, goal: at most 1.25, %s)\n", fwbench::Text(memory).c_str(),
                big.pages, small.pages, fwbench::MetText(memoryMet));
    std::printf("CPU time ratio %s (render / floor, goal: at most 1.00, %s)\n", fwbench::Text(cpuRatio).c_str(),
                fwbench::MetText(cpuMet));
    std::printf("ratio %s (render / floor, goal: at most 1.00, %s)\n", fwbench::Text(ratio).c_str(),
                fwbench::MetText(timeMet));
    std::string missed;
    for (const auto& [met, what] : {std::pair<bool, const char*> {memoryMet, "memory ratio"},
                                    {cpuMet, "CPU time ratio"},
                                    {timeMet, "time ratio"}})
        if (!met)
            missed += std::string(missed.empty() ? "" : ", ") + what;
    std::printf("goals: %s\n", missed.empty() ? "met" : ("missed: " + missed).c_str());
    std::printf("upright: %d frames probed, %d of them photos stored turned against their tag, %zu not upright\n",
                upright.frames, upright.turned, upright.wrong.size());
    std::printf("floor's pages: %d frames compared with the render's, %zu differ (largest mean difference %.1f "
                "a channel, %s); %d whole pages, largest mean difference %.1f a channel\n",
                sameWork.frames, sameWork.differing.size(), sameWork.largest / 3, sameWork.largestFrame.c_str(),
                sameWork.pages, sameWork.largestPage / 3);
    if (sameWork.frames == 0 || !sameWork.differing.empty()) {
        for (const std::string& frame : sameWork.differing)
            std::fprintf(stderr, "bench_album_render: the floor drew otherwise: %s\n", frame.c_str());
        std::fprintf(stderr, "bench_album_render: FAILED: the floor must draw the render's pages\n");
        return 1;
    }
    if (upright.frames == 0 || upright.turned == 0 || !upright.wrong.empty()) {
        for (const std::string& frame : upright.wrong)
            std::fprintf(stderr, "bench_album_render: not upright on its page: %s\n", frame.c_str());
        std::fprintf(stderr, "bench_album_render: FAILED: the photos must render upright whatever their tag\n");
        return 1;
    }
    return 0;
}
