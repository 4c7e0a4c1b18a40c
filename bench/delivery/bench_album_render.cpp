// The order render at a customer's scale: an album of the sample album's
// layouts grown to about 100 pages (the cover and 50 double spreads), every
// frame holding a 24-megapixel camera photo (made by the benchmark and kept
// in the build tree; a third of them carry an EXIF orientation tag), against
// the floor measured in the same run on all cores (the same floor as
// bench_order_render). Before it, the same album cut to about 10 pages is
// rendered as the memory reference: the peak resident memory of each render
// is measured on its own (the process's peak reset before it).
//
//   bench_album_render [pages] [reference pages] [--cache DIR]
//
// Prints time per page, peak memory of both renders and their ratio (goal:
// at most 1.25), and last "ratio R", the render against the floor.

#include "bench/delivery/orderfloor.h"

#include <malloc.h>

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

// An EXIF block holding only an orientation tag of value 1 (upright).
std::string OrientationBlock()
{
    const unsigned char tiff[] = {'I', 'I', 42, 0, 8, 0, 0, 0,            // header, first IFD at 8
                                  1, 0,                                  // one entry
                                  0x12, 0x01, 3, 0, 1, 0, 0, 0, 1, 0, 0, 0,   // orientation, SHORT, 1
                                  0, 0, 0, 0};                           // no next IFD
    std::string block = "Exif";
    block.append(2, '\0');
    block.append(reinterpret_cast<const char*>(tiff), sizeof tiff);
    const size_t length = block.size() + 2;
    return std::string("\xFF\xE1", 2) + static_cast<char>(length >> 8) + static_cast<char>(length & 0xFF) + block;
}

// A photo-like picture: soft colour fields with grain.
bool MakePhoto(const fs::path& file, const Shape& shape, uint32_t seed, bool tagged)
{
    const int w = shape.width, h = shape.height;
    std::vector<unsigned char> pixels(static_cast<size_t>(w) * h * 3);
    const int a = static_cast<int>(Hash(seed) % 120), b = static_cast<int>(Hash(seed + 1) % 120);
    for (int y = 0; y < h; ++y) {
        unsigned char* row = pixels.data() + static_cast<size_t>(y) * w * 3;
        for (int x = 0; x < w; ++x) {
            const uint32_t grain = Hash(static_cast<uint32_t>(y) * 65599u + static_cast<uint32_t>(x) + seed);
            row[x * 3] = static_cast<unsigned char>(std::clamp(a + x * 120 / w + int(grain & 15) - 7, 0, 255));
            row[x * 3 + 1] = static_cast<unsigned char>(std::clamp(b + y * 120 / h + int((grain >> 8) & 15) - 7, 0, 255));
            row[x * 3 + 2] = static_cast<unsigned char>(
                std::clamp(60 + ((x / 300 + y / 200) % 2) * 90 + int((grain >> 16) & 15) - 7, 0, 255));
        }
    }
    tjhandle tj = tjInitCompress();
    unsigned char* out = nullptr;
    unsigned long size = 0;
    const bool ok = tjCompress2(tj, pixels.data(), w, 0, h, TJPF_RGB, &out, &size, TJSAMP_420, 92, 0) == 0;
    if (ok) {
        std::string bytes(reinterpret_cast<const char*>(out), size);
        if (tagged)
            bytes.insert(2, OrientationBlock());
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
    return std::string(shape.name) + "_" + std::to_string(variant) + ".jpg";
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
    for (const Shape& shape : kShapes)
        for (int v = 0; v < kVariants; ++v)
            if (!fs::exists(cache / PhotoName(shape, v), ec))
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
                if (!MakePhoto(cache / PhotoName(*job.shape, job.variant), *job.shape, seed, job.variant % 3 == 0))
                    failed = true;
            }
        });
    for (std::thread& t : threads)
        t.join();
    return !failed;
}

// The sample album grown to the cover and spreads double spreads, each frame
// given a 24-megapixel photo of its own picture's shape, its cut scaled along.
bool MakeAlbum(const fs::path& sample, const fs::path& photos, const fs::path& folder, int spreads)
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
                fs::remove(folder / name, ec);
                fs::create_hard_link(photos / pool, folder / name, ec);
                if (ec)
                    fs::copy_file(photos / pool, folder / name, ec);
                photo->SetChildText("filename", name);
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

// Peak resident memory since the last reset, in MB; the reset.
double PeakMb()
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmHWM:", 0) == 0)
            return std::atof(line.c_str() + 6) / 1024.0;
    return 0;
}

void ResetPeak()
{
    malloc_trim(0);
    std::ofstream("/proc/self/clear_refs") << "5";
}

struct AlbumRun {
    RenderRun run;
    double peakMb = 0;
    int pages = 0;
};

bool RenderAlbum(const fs::path& work, const fs::path& lab, const fs::path& photos, CProdDefStore& store,
                 int spreads, const std::string& name, AlbumRun& result, std::vector<FloorItem>* floor)
{
    const fs::path folder = work / "Products" / "Album" / name;
    if (!MakeAlbum(lab / "Products" / "Album" / "000001", photos, folder, spreads)) {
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
    CRenderJobSettings settings = SettingsFor(parts, work / ("order-" + name));
    ResetPeak();
    result.run = RunRender(std::move(settings));
    result.peakMb = PeakMb();
    if (result.run.end != kMsgRenderDone) {
        std::fprintf(stderr, "bench_album_render: the render ended with 0x%X\n", result.run.end);
        return false;
    }
    result.pages = static_cast<int>(result.run.records.size());
    if (floor)
        *floor = FloorItems(parts, result.run, work);
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    int pages = 100;
    int referencePages = 10;
    fs::path cache = fs::path(FW_BENCH_CACHE_DIR) / "album";
    std::vector<int> numbers;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--cache") == 0 && i + 1 < argc)
            cache = argv[++i];
        else if (std::atoi(argv[i]) > 0)
            numbers.push_back(std::atoi(argv[i]));
        else {
            std::fprintf(stderr, "usage: %s [pages] [reference pages] [--cache DIR]\n", argv[0]);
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
    AlbumRun small, big;
    std::vector<FloorItem> items;
    if (!RenderAlbum(work.path(), lab, cache, store, spreadsFor(referencePages), "small", small, nullptr)
        || !RenderAlbum(work.path(), lab, cache, store, spreadsFor(pages), "big", big, &items))
        return 1;
    fs::remove_all(work / "order-small");
    const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
    const double floor = RunFloor(items, 2 * cores);

    std::printf("Order render of a %d-page album of 24-megapixel photos, %u cores\n", big.pages, cores);
    std::printf("%-32s %10s %10s %12s\n", "", "ms", "ms/page", "peak MB");
    std::printf("%-32s %10.1f %10.1f %12.0f\n", ("render, " + std::to_string(small.pages) + " pages").c_str(),
                small.run.ms, small.run.ms / std::max(1, small.pages), small.peakMb);
    std::printf("%-32s %10.1f %10.1f %12.0f\n", ("render, " + std::to_string(big.pages) + " pages").c_str(),
                big.run.ms, big.run.ms / std::max(1, big.pages), big.peakMb);
    std::printf("%-32s %10.1f %10.1f\n", "floor on all cores", floor, floor / std::max(1, big.pages));
    std::printf("memory ratio %.2f (%d pages / %d pages, goal: at most 1.25)\n",
                small.peakMb > 0 ? big.peakMb / small.peakMb : 0.0, big.pages, small.pages);
    std::printf("goal: at most 1.25\n");
    std::printf("ratio %.2f\n", floor > 0 ? big.run.ms / floor : 0.0);
    return 0;
}
