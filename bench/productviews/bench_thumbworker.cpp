// The spread thumbnail worker on 40 new album spreads whose 80 photos
// (12 megapixels, with EXIF thumbnails; 80 files of their own, the same
// pixels in each) are all still being created: from
// the first AddJob to the last result taken. Its floor does the same work
// by a plain route in a process of its own, on one thread as the worker
// has: each photo copied into a fresh folder (turned losslessly by
// libjpeg-turbo where the worker turns it to its frame; an unturned copy
// with the photo's times and mode, as the worker's keep them; written to a
// temporary file, synced and renamed, the folder synced once a spread, as
// the worker keeps a product's files), each frame's symbol read once a run, each
// photo's EXIF thumbnail found in the file's bytes and decoded by
// libjpeg-turbo, and the part each frame shows drawn where the frame lies
// on a bitmap of the worker's thumbnail size. The plan (which photo goes
// where, turned or not) comes from a first run of the worker, which is not
// counted; the floor has a run not counted too. Each round then times the
// worker between two runs of the floor, one at normal priority (the
// worker's) and one on a thread below normal (the program's other
// background threads'), the one going first changing
// each round, so that each pair runs back to back and each side goes first
// as often. Printed: the pairs' ratios to the normal floor as
// min/median/max, the median CPU time of each side, the peak memory,
// "ratio <median of the ratios>" (goal at most 1.25) and "goals: met" or
// what was missed; beside it, with no goal, the ratios to the floor below
// normal, which on a machine whose every core is busy shows what that
// priority alone would cost the worker.
//
//   bench_thumbworker [rounds]

#include "bench/common/filesyncer.h"
#include "bench/common/floorprocess.h"
#include "bench/common/rounds.h"
#include "bench/spread/spreadsources.h"
#include "catalogue/effectlib.h"
#include "catalogue/proddef.h"
#include "catalogue/symbollib.h"
#include "common/exifjpeg.h"
#include "common/qtapp.h"
#include "common/tempdir.h"
#include "core/imagefile.h"
#include "platform/qt/postmessage.h"
#include "platform/threadpriority.h"
#include "productviews/productviewmessages.h"
#include "productviews/spreadthumbworker.h"
#include "spread/prodspreadstate.h"
#include "spread/prodspreadthumb.h"
#include "spread/spreadxml.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QEventLoop>
#include <QImage>
#include <QPainter>
#include <QTransform>

#include <turbojpeg.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace fw;
using namespace fw::spreadxml;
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

// One 12-megapixel camera picture with its EXIF thumbnail, in count files
// whose bytes differ.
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
    const std::string pixels = Encode(image, 85);
    fs::create_directories(folder);
    std::vector<std::string> paths;
    for (int i = 0; i < count; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "camera_%03d.jpg", i);
        // Each photo a file of its own, as a camera's are (its own picture
        // id): the worker keeps one copy of equal bytes, and the floor copies
        // every photo.
        const std::string jpeg = fwtest::WithExifBlock(pixels, [&](Exiv2::ExifData& exif) {
            exif["Exif.Photo.ImageUniqueID"] = "FWBENCH" + std::to_string(100000 + i);
            Exiv2::ExifThumb(exif).setJpegThumbnail(reinterpret_cast<const Exiv2::byte*>(thumb.data()),
                                                    static_cast<long>(thumb.size()));
        });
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
    std::vector<std::unique_ptr<CXmlNode>>* results = nullptr;
    QEventLoop loop;
    bool event(QEvent* e) override
    {
        if (AsMessageEvent(e)) {
            CThumbJob job;
            while (worker->TakeFinishedJob(job)) {
                ++taken;
                if (results)
                    results->push_back(std::move(job.result));
            }
            if (taken >= kSpreads)
                loop.quit();
            return true;
        }
        return QObject::event(e);
    }
};

// The worker's run; the finished spreads, in the order given, in *results.
double RunWorker(const fs::path& folder, const CProdDefType& type, const CProdDefPredefProd& predef,
                 const std::vector<std::unique_ptr<CXmlNode>>& spreads,
                 std::vector<std::unique_ptr<CXmlNode>>* results = nullptr)
{
    fs::create_directories(folder);
    std::mutex lock;
    CSpreadThumbWorker worker(lock);
    worker.SetDefinitions(type, predef);
    worker.SetProductFolder(folder.string());
    worker.SetThumbnailSize(kThumbWidth, kThumbHeight);
    Receiver receiver;
    receiver.worker = &worker;
    receiver.results = results;
    worker.SetTargetWindow(&receiver);
    const auto start = Clock::now();
    for (const auto& spread : spreads)
        worker.AddJob(spread.get(), true);
    receiver.loop.exec();
    const auto end = Clock::now();
    worker.Stop();
    return std::chrono::duration<double, std::milli>(end - start).count();
}

// ---- The floor ----

// What the floor does for one photo: copy (or turn) source into the
// folder, and draw the view of its thumbnail into rect.
struct FloorPhoto {
    std::string source;
    int turn = 0;       // degrees the copy is turned by: 0, 90 or 270; -1: a symbol, drawn, not copied
    QSize full;         // the copy's size, upright
    QRect rect;         // where it lies on the thumbnail
    QRect view;         // the part of the copy shown there
};
struct FloorSpread {
    QSize size;
    std::vector<FloorPhoto> photos;
};

// The plan from the worker's finished spreads: each photo's copy and turn,
// and where it lies on a thumbnail of the size the worker draws.
std::vector<FloorSpread> MakePlan(const fs::path& folder, const CProdDefType& type, const CProdDefPredefProd& predef,
                                  const std::vector<std::unique_ptr<CXmlNode>>& results)
{
    std::vector<FloorSpread> plan;
    std::mutex lock;
    CProdSpreadState state;
    state.SetLock(&lock);
    CProdSpreadThumb planner;
    planner.m_lowResolution = 1;
    CProdDefType renderType = type;
    renderType.m_render.SetValue(1);
    planner.SetProductType(renderType);
    for (const auto& result : results) {
        if (!result)
            continue;
        auto copy = result->Clone();
        state.LoadFromXml(&type, &predef, copy.get());
        int w = state.GetSpreadWidth(), h = state.GetSpreadHeight();
        state.Clear();
        if (w > kThumbWidth || h > kThumbHeight) {
            const double scale = std::min(double(kThumbWidth) / w, double(kThumbHeight) / h);
            w = std::max(1, int(w * scale));
            h = std::max(1, int(h * scale));
        }
        planner.PrepareBitmap(w, h);
        // Each copy's original and size, by the copy's path; a symbol is its own.
        struct Original {
            std::string path;
            QSize size;
            bool symbol = false;
        };
        std::map<std::string, Original> originals;
        for (const auto& page : result->Children())
            for (const auto& photo : page->Children())
                if (photo->Name() == kPhoto && !photo->GetChildText(kFileName).empty()) {
                    const std::string path = ResolvePhotoPath(folder.string(), photo->GetChildText(kFileName));
                    const bool symbol = photo->GetChildInt(kSymbol) != 0;
                    originals[path] = {symbol ? path : photo->GetChildText(kOriginalFileName),
                                       QSize(photo->GetChildInt(kWidth), photo->GetChildInt(kHeight)), symbol};
                }
        FloorSpread spread;
        spread.size = QSize(w, h);
        for (const fwbench::Source& source : fwbench::SpreadSources(planner, folder.string(), result.get())) {
            const auto it = originals.find(source.path);
            if (it == originals.end())
                continue;
            int sw = 0, sh = 0, colors = 0;
            GetImageFileInfo(it->second.path, sw, sh, colors);
            const QSize full = it->second.size;
            const bool turned = full.width() == sh && full.height() == sw && sw != sh;
            const int turn = it->second.symbol ? -1 : !turned ? 0 : type.m_autoRotateImages.m_value == 2 ? 270 : 90;
            spread.photos.push_back({it->second.path, turn, full, source.rect, source.view});
        }
        plan.push_back(std::move(spread));
    }
    return plan;
}

std::string PlanText(const std::vector<FloorSpread>& plan)
{
    std::ostringstream out;
    auto rect = [&](const QRect& r) { out << r.x() << ' ' << r.y() << ' ' << r.width() << ' ' << r.height() << '\n'; };
    out << plan.size() << '\n';
    for (const FloorSpread& s : plan) {
        out << s.size.width() << ' ' << s.size.height() << ' ' << s.photos.size() << '\n';
        for (const FloorPhoto& p : s.photos) {
            out << p.source << '\n' << p.turn << ' ' << p.full.width() << ' ' << p.full.height() << '\n';
            rect(p.rect);
            rect(p.view);
        }
    }
    return out.str();
}

std::vector<FloorSpread> ReadPlan(const fs::path& file)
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
    std::vector<FloorSpread> plan(std::strtoul(line().c_str(), nullptr, 10));
    for (FloorSpread& s : plan) {
        int w = 0, h = 0;
        size_t photos = 0;
        std::sscanf(line().c_str(), "%d %d %zu", &w, &h, &photos);
        s.size = QSize(w, h);
        for (size_t k = 0; k < photos && in; ++k) {
            FloorPhoto p;
            p.source = line();
            std::sscanf(line().c_str(), "%d %d %d", &p.turn, &w, &h);
            p.full = QSize(w, h);
            p.rect = rect();
            p.view = rect();
            s.photos.push_back(std::move(p));
        }
    }
    return plan;
}

bool ReadBytes(const std::string& path, std::vector<unsigned char>& bytes, struct stat& info)
{
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0 || fstat(fd, &info) != 0) {
        if (fd >= 0)
            close(fd);
        return false;
    }
    bytes.resize(static_cast<size_t>(info.st_size));
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = read(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        done += static_cast<size_t>(n);
    }
    close(fd);
    return done == bytes.size();
}

// The JPEG thumbnail an EXIF block holds (IFD1's JPEGInterchangeFormat and
// its length), found in the file's bytes; null and 0 when there is none.
const unsigned char* ExifThumbnail(const std::vector<unsigned char>& bytes, size_t& length)
{
    length = 0;
    const unsigned char* d = bytes.data();
    const size_t n = bytes.size();
    for (size_t pos = 2; pos + 4 <= n && d[pos] == 0xFF;) {
        const int marker = d[pos + 1];
        const size_t size = static_cast<size_t>(d[pos + 2]) << 8 | d[pos + 3];
        if (marker == 0xDA || marker == 0xD9 || pos + 2 + size > n)
            break;
        if (marker == 0xE1 && size > 16 && std::memcmp(d + pos + 4, "Exif\0\0", 6) == 0) {
            const unsigned char* tiff = d + pos + 10;
            const size_t tn = size - 8;
            const bool little = tiff[0] == 'I';
            auto u16 = [&](size_t at) -> uint32_t {
                if (at + 2 > tn)
                    return 0;
                return little ? tiff[at] | tiff[at + 1] << 8 : tiff[at] << 8 | tiff[at + 1];
            };
            auto u32 = [&](size_t at) -> uint32_t {
                if (at + 4 > tn)
                    return 0;
                return little ? u16(at) | u16(at + 2) << 16 : u16(at) << 16 | u16(at + 2);
            };
            const uint32_t ifd0 = u32(4);
            const uint32_t ifd1 = u32(ifd0 + 2 + 12 * u16(ifd0));
            if (ifd1 == 0)
                return nullptr;
            uint32_t offset = 0, count = 0;
            for (uint32_t e = 0, entries = u16(ifd1); e < entries; ++e) {
                const size_t at = ifd1 + 2 + 12 * e;
                if (u16(at) == 0x0201)
                    offset = u32(at + 8);
                else if (u16(at) == 0x0202)
                    count = u32(at + 8);
            }
            if (offset == 0 || count == 0 || offset + count > tn)
                return nullptr;
            length = count;
            return tiff + offset;
        }
        pos += 2 + size;
    }
    return nullptr;
}

// The floor's run over the plan into folder: its time in ms, -1 when a
// photo could not be copied or its thumbnail not drawn.
double RunFloorPlan(const std::vector<FloorSpread>& plan, const fs::path& folder, std::vector<QImage>& thumbnails)
{
    const auto start = Clock::now();
    fs::create_directories(folder);
    tjhandle decoder = tjInitDecompress();
    tjhandle turner = tjInitTransform();
    std::vector<unsigned char> bytes, pixels;
    thumbnails.clear();
    bool ok = true;
    int number = 0;
    std::map<std::string, QImage> symbols;   // read once a run, as the renderer keeps them
    for (const FloorSpread& spread : plan) {
        QImage bitmap(spread.size, QImage::Format_RGB32);
        bitmap.fill(Qt::white);
        QPainter painter(&bitmap);
        for (const FloorPhoto& photo : spread.photos) {
            if (photo.turn < 0) {
                auto it = symbols.find(photo.source);
                if (it == symbols.end())
                    it = symbols.emplace(photo.source, QImage(QString::fromStdString(photo.source))).first;
                double fw = photo.view.width(), fh = photo.view.height();
                ScaleSizeToFit(fw, fh, photo.rect.width(), photo.rect.height(), true);
                painter.drawImage(QRectF(photo.rect.x() + (photo.rect.width() - fw) / 2,
                                         photo.rect.y() + (photo.rect.height() - fh) / 2, fw, fh),
                                  it->second, QRectF(photo.view));
                continue;
            }
            char name[32];
            std::snprintf(name, sizeof name, "%06d.jpg", ++number);
            const std::string target = (folder / name).string();
            struct stat source {};
            if (!ReadBytes(photo.source, bytes, source)) {
                ok = false;
                continue;
            }
            if (photo.turn == 0) {
                ok = fwbench::ReplaceBytes(target, bytes.data(), bytes.size(), false, &source) && ok;
            } else {
                unsigned char* out = nullptr;
                unsigned long size = 0;
                tjtransform turn {};
                turn.op = photo.turn == 90 ? TJXOP_ROT90 : TJXOP_ROT270;
                turn.options = TJXOPT_TRIM;
                ok = tjTransform(turner, bytes.data(), bytes.size(), 1, &out, &size, &turn, 0) == 0
                    && fwbench::ReplaceBytes(target, out, size, false) && ok;
                tjFree(out);
            }
            size_t length = 0;
            const unsigned char* thumb = ExifThumbnail(bytes, length);
            int w = 0, h = 0, subsamp = 0, colorspace = 0;
            if (!thumb || tjDecompressHeader3(decoder, thumb, length, &w, &h, &subsamp, &colorspace) != 0) {
                ok = false;
                continue;
            }
            pixels.resize(static_cast<size_t>(w) * h * 4);
            if (tjDecompress2(decoder, thumb, length, pixels.data(), w, w * 4, h, TJPF_BGRX, 0) != 0) {
                ok = false;
                continue;
            }
            QImage small(pixels.data(), w, h, w * 4, QImage::Format_RGB32);
            if (photo.turn != 0)
                small = small.transformed(QTransform().rotate(photo.turn));
            // The view in the thumbnail's pixels, fitted in its frame and centred.
            const double f = static_cast<double>(small.width()) / std::max(1, photo.full.width());
            const QRectF view(photo.view.x() * f, photo.view.y() * f, photo.view.width() * f,
                              photo.view.height() * f);
            double fw = view.width(), fh = view.height();
            ScaleSizeToFit(fw, fh, photo.rect.width(), photo.rect.height(), true);
            painter.drawImage(QRectF(photo.rect.x() + (photo.rect.width() - fw) / 2,
                                     photo.rect.y() + (photo.rect.height() - fh) / 2, fw, fh),
                              small, view);
        }
        painter.end();
        // Once a spread, as the worker syncs its new names before it tells them.
        if (std::any_of(spread.photos.begin(), spread.photos.end(), [](const FloorPhoto& p) { return p.turn >= 0; }))
            ok = fwbench::SyncFolder(folder.string()) && ok;
        thumbnails.push_back(std::move(bitmap));
    }
    tjDestroy(decoder);
    tjDestroy(turner);
    const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    return ok ? ms : -1;
}

// CPU time this process has used so far, in ms.
double ProcessCpuMs()
{
    timespec t {};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

// The floor's process: "--floor <plan>"; "run <folder>" runs the plan on
// this thread, "nicer <folder>" on a thread below normal; each
// answers "<ms> <CPU ms>". Its folders stay until the benchmark ends (see
// the rounds).
int ServeThumbFloor(const fs::path& planFile)
{
    const std::vector<FloorSpread> plan = ReadPlan(planFile);
    std::vector<QImage> thumbnails;
    return fwbench::ServeFloor([&](const std::string& request) {
        const bool nicer = request.rfind("nicer ", 0) == 0;
        const fs::path folder = request.substr(request.find(' ') + 1);
        double ms = -1;
        const double cpu = ProcessCpuMs();
        if (!nicer) {
            ms = RunFloorPlan(plan, folder, thumbnails);
        } else {
            std::thread thread([&] {
                LowerCurrentThreadPriority(CWorkerThread::kNicerSteps);
                ms = RunFloorPlan(plan, folder, thumbnails);
            });
            thread.join();
        }
        return std::to_string(ms) + " " + std::to_string(ProcessCpuMs() - cpu);
    });
}

// One run of the floor: its ms and CPU ms, both negative when it failed.
struct Timed {
    double ms = -1;
    double cpu = -1;
};

Timed AskFloor(fwbench::FloorProcess& floor, const std::string& request)
{
    Timed t;
    if (std::sscanf(floor.Ask(request).c_str(), "%lf %lf", &t.ms, &t.cpu) != 2 || t.ms < 0)
        return {};
    return t;
}

} // namespace

int main(int argc, char** argv)
{
    if (fwbench::IsFloorRun(argc, argv))
        return argc > 2 ? ServeThumbFloor(argv[2]) : 2;
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 21;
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
    // The first run, not counted, gives the floor its plan.
    std::vector<std::unique_ptr<CXmlNode>> results;
    RunWorker(dir / "plan", type, predef, spreads, &results);
    const std::vector<FloorSpread> plan = MakePlan(dir / "plan", type, predef, results);
    size_t planned = 0;
    for (const FloorSpread& s : plan)
        planned += std::count_if(s.photos.begin(), s.photos.end(), [](const FloorPhoto& p) { return p.turn >= 0; });
    if (plan.size() != static_cast<size_t>(kSpreads) || planned != static_cast<size_t>(kSpreads * kPhotosPerSpread)) {
        std::fprintf(stderr, "the worker's spreads give a plan of %zu spreads and %zu photos\n", plan.size(), planned);
        return 1;
    }
    // The worker copies every photo, as the floor does.
    const auto copies = std::count_if(fs::directory_iterator(dir / "plan"), fs::directory_iterator(),
                                      [](const fs::directory_entry& e) { return e.path().extension() == ".jpg"; });
    if (copies != kSpreads * kPhotosPerSpread) {
        std::fprintf(stderr, "the worker made %td copies of %d photos\n", copies, kSpreads * kPhotosPerSpread);
        return 1;
    }
    std::ofstream(dir / "plan.txt") << PlanText(plan);
    fwbench::FloorProcess floorProcess;
    if (!floorProcess.Start({(dir / "plan.txt").string()})) {
        std::fprintf(stderr, "the floor's process does not start\n");
        return 1;
    }
    // One round not counted on each side, so that neither side's first
    // round pays for loading code, filling caches or faulting in memory.
    // No folder is removed until the end: a file system may pass over the
    // slots of files deleted moments before when it makes new ones (this
    // machine's does, for half a minute), so a round's clean-up would slow
    // the next rounds, and the side that makes more files the most.
    if (AskFloor(floorProcess, "run " + (dir / "warm-up" / "floor").string()).ms < 0 ||
        AskFloor(floorProcess, "nicer " + (dir / "warm-up" / "floor-below-normal").string()).ms < 0) {
        std::fprintf(stderr, "the floor did not copy and draw every photo\n");
        return 1;
    }
    RunWorker(dir / "warm-up" / "worker", type, predef, spreads);
    std::vector<double> worker, floor, nicerFloor, workerCpu, floorCpu;
    for (int r = 0; r < rounds; ++r) {
        const fs::path round = dir / ("round" + std::to_string(r));
        // The worker stands between the two floors, so that each pair is
        // timed back to back; which floor comes first changes each round,
        // and with it which of each pair goes first.
        const bool floorFirst = r % 2 == 1;
        const std::string first = floorFirst ? "run " + (round / "floor").string()
                                             : "nicer " + (round / "floor-below-normal").string();
        const std::string last = floorFirst ? "nicer " + (round / "floor-below-normal").string()
                                            : "run " + (round / "floor").string();
        const Timed before = AskFloor(floorProcess, first);
        const double cpu = ProcessCpuMs();
        const double ms = RunWorker(round / "worker", type, predef, spreads);
        const double spent = ProcessCpuMs() - cpu;
        const Timed after = AskFloor(floorProcess, last);
        if (before.ms < 0 || after.ms < 0)
            break;
        const Timed& plain = floorFirst ? before : after;
        worker.push_back(ms);
        workerCpu.push_back(spent);
        floor.push_back(plain.ms);
        floorCpu.push_back(plain.cpu);
        nicerFloor.push_back((floorFirst ? after : before).ms);
        std::printf("round %d: worker %.1f ms (CPU %.1f), floor %.1f ms (CPU %.1f), floor below normal %.1f ms\n",
                    r + 1, worker.back(), spent, floor.back(), plain.cpu, nicerFloor.back());
    }
    floorProcess.Stop();
    if (floor.size() != static_cast<size_t>(rounds) || worker.size() != static_cast<size_t>(rounds)) {
        std::fprintf(stderr, "the floor did not copy and draw every photo\n");
        return 1;
    }
    const double w = Median(worker), f = Median(floor);
    const fwbench::Spread ratio = fwbench::RatiosOf(worker, floor);
    std::printf("floor: a plain program in its own process on one thread, copying each photo (turned by "
                "libjpeg-turbo where the worker turns it, else with its times and mode; synced, renamed into place, the folder synced once a spread) and drawing its EXIF "
                "thumbnail where its frame lies; a round of each not counted first, then first in every other round; load "
                "average %s\n",
                fwbench::LoadText().c_str());
    std::printf("median: worker %.1f ms, floor %.1f ms for %d spreads; CPU worker %.1f ms, floor %.1f ms\n", w, f,
                kSpreads, Median(workerCpu), Median(floorCpu));
    std::printf("ratio of the pairs: %s min/median/max (goal <= 1.25: %s)\n", fwbench::Text(ratio, "%.3f").c_str(),
                fwbench::MetText(ratio.median <= 1.25));
    std::printf("ratio to the floor below normal priority: %s min/median/max\n",
                fwbench::Text(fwbench::RatiosOf(worker, nicerFloor), "%.3f").c_str());
    std::printf("memory: peak %.0f MB resident\n", fwbench::PeakResidentMb());
    std::printf("ratio %.3f\n", ratio.median);
    std::printf("goals: %s\n", ratio.median <= 1.25 ? "met" : "missed: ratio to the floor");
    CProdSpreadState::SetSymbolLibrary(nullptr);
    return 0;
}
