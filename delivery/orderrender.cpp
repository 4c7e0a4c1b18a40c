#include "delivery/orderrender.h"

#include "controls/diskfull.h"
#include "core/allocatortuning.h"
#include "core/filehelpers.h"
#include "core/imagefile.h"
#include "core/picturebuffers.h"
#include "core/shared/atomicfile.h"
#include "core/shared/xmlscanner.h"
#include "platform/qt/postmessage.h"
#include "spread/picturebudget.h"
#include "spread/prodspreadthumb.h"
#include "spread/savedcopies.h"
#include "spread/spreadqueries.h"
#include "spread/spreadrender.h"
#include "spread/spreadxml.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QImage>
#include <QImageReader>
#include <QImageWriter>
#include <QPainter>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <set>
#include <system_error>
#include <thread>
#include <vector>

namespace fw {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kGuidMarker = "|:guid:|";
constexpr std::string_view kAutoSizeMarker = "|:autosize:|";
constexpr std::string_view kManuSizeMarker = "|:manusize:|";

// What a page's background and a mask take a pixel before any is written,
// for the room an order asks for: a plain or stretched background page
// comes to 0.016 to 0.019 bytes a pixel at the pages' quality, a mask
// (mostly long runs) to 0.005 to 0.006.
constexpr double kBackgroundBytesPerPixel = 0.019;
constexpr double kMaskBytesPerPixel = 0.006;

bool StartsWith(std::string_view text, std::string_view prefix)
{
    return text.size() >= prefix.size() && text.substr(0, prefix.size()) == prefix;
}

// Byte for byte, through a temporary file beside the target; -1 with errno
// that of the step that failed.
int CopyFileExactly(const std::string& source, const std::string& target)
{
    const fs::path part = target + ".part";
    std::error_code ec;
    fs::remove(part, ec);
    const auto fail = [&](const std::error_code& why) {
        std::error_code ignored;
        fs::remove(part, ignored);
        errno = why.value();
        return -1;
    };
    if (!fs::copy_file(source, part, fs::copy_options::overwrite_existing, ec))
        return fail(ec);
    fs::rename(part, target, ec);
    if (ec)
        return fail(ec);
    return 0;
}

// The picture upright, or the part clip of it.
QImage LoadPicture(const std::string& path, const QRect& clip = QRect())
{
    // A cut from a JPEG decodes only the part it needs.
    if (!clip.isNull()) {
        QImage cut = DecodeJpegRect(path, clip);
        if (!cut.isNull())
            return cut;
    }
    const int orientation = ReadPictureOrientation(path);
    QImageReader reader(QString::fromStdString(path));
    reader.setAutoTransform(false);
    if (orientation != 1) {
        const QImage whole = OrientImage(reader.read(), orientation);
        return clip.isNull() ? whole : whole.copy(clip);
    }
    if (!clip.isNull())
        reader.setClipRect(clip);
    return reader.read();
}

// A cut at its own size as JPEG: 32-bit pixels go to the encoder as they
// are, in strips side by side.
int SaveCutAsJpeg(const QImage& cut, const std::string& target, int quality)
{
    if (cut.format() == QImage::Format_RGB32 || cut.format() == QImage::Format_ARGB32_Premultiplied)
        return SaveJpegRegion(cut, cut.rect(), false, target, quality);
    return SaveImageAsJpeg(cut, target, quality);
}

// The cut, shrunk when a smaller size is asked for that is more than 10 %
// below it, saved as JPEG.
int SaveCut(const QImage& cut, const std::string& target, int quality, int width, int height)
{
    if (cut.isNull())
        return -1;
    if (width > 0 && height > 0 && width < cut.width() && height < cut.height()) {
        const double f = std::min(static_cast<double>(cut.width()) / width, static_cast<double>(cut.height()) / height);
        if (f > 1.1) {
            const int w = static_cast<int>(cut.width() * (1.0 / f));
            const int h = static_cast<int>(cut.height() * (1.0 / f));
            if (w < 1 || h < 1)
                return -1;
            QImage scaled(w, h, QImage::Format_ARGB32);
            if (scaled.isNull())
                return -1;
            scaled.fill(Qt::white);
            QPainter painter(&scaled);
            painter.setRenderHint(QPainter::SmoothPixmapTransform, true);
            painter.drawImage(QRect(0, 0, w, h), cut);
            painter.end();
            return SaveImageAsJpeg(scaled, target, quality);
        }
    }
    return SaveCutAsJpeg(cut, target, quality);
}

QSize PictureSize(const std::string& path)
{
    QImageReader reader(QString::fromStdString(path));
    reader.setAutoTransform(false);
    return OrientedSize(reader.size(), ReadPictureOrientation(path));
}

} // namespace

int CopyOrderPicture(const std::string& source, const std::string& target, int quality, int width, int height)
{
    if (source == target)
        return 0;
    std::string_view rest = source;
    if (StartsWith(rest, kGuidMarker)) {
        rest.remove_prefix(kGuidMarker.size());
        const size_t bar = rest.find('|');
        if (bar == std::string_view::npos || bar == 0)
            return -1;
        rest.remove_prefix(bar + 1);
    }
    if (StartsWith(rest, kAutoSizeMarker))
        return AutoCropPicture(std::string(rest.substr(kAutoSizeMarker.size())), target, quality, width, height);
    if (StartsWith(rest, kManuSizeMarker))
        return ManualCropPicture(std::string(rest.substr(kManuSizeMarker.size())), target, quality, width, height);

    const std::string path(rest);
    // The lab gets every picture upright: a tagged one is turned, without
    // decoding where its size allows.
    const bool upright = ReadPictureOrientation(path) == 1;
    if ((width < 1 || height < 1) && IsJpegFile(path) && upright)
        return CopyFileExactly(path, target);
    if ((width < 1 || height < 1) && IsJpegFile(path) && WriteJpegUpright(path, target) == 0)
        return 0;
    const QImage picture = LoadPicture(path);
    if (picture.isNull())
        return -1;
    if (width < 1 || height < 1)
        return SaveImageAsJpeg(picture, target, quality);
    QImage sized(width, height, QImage::Format_ARGB32);
    if (sized.isNull())
        return -1;
    sized.fill(Qt::white);
    QPainter painter(&sized);
    painter.setRenderHint(QPainter::SmoothPixmapTransform, true);
    painter.drawImage(QRect(0, 0, width, height), picture);
    painter.end();
    return SaveImageAsJpeg(sized, target, quality);
}

int AutoCropPicture(const std::string& path, const std::string& target, int quality, int width, int height)
{
    if (path == target)
        return 0;
    const QSize size = PictureSize(path);
    if (!size.isValid() || size.isEmpty())
        return -1;
    const int w = size.width();
    const int h = size.height();
    const int longSide = std::max(w, h);
    const int shortSide = std::min(w, h);
    int newLong = longSide;
    int newShort = shortSide;
    if (static_cast<double>(longSide) / shortSide > 1.5)
        newLong = static_cast<int>(shortSide * 1.5);
    else
        newShort = static_cast<int>(longSide * 0.6666666666666666);
    // The long side stays along the picture's longer axis; a square is
    // taken as portrait.
    const bool landscape = w > h;
    const int cutW = landscape ? newLong : newShort;
    const int cutH = landscape ? newShort : newLong;
    if (cutW == w && cutH == h)
        return CopyOrderPicture(path, target, quality, width, height);
    const QRect rect((w - cutW) / 2, (h - cutH) / 2, cutW, cutH);
    return SaveCut(LoadPicture(path, rect), target, quality, width, height);
}

int ManualCropPicture(const std::string& spec, const std::string& target, int quality, int width, int height)
{
    int values[4] = {0, 0, 0, 0};
    size_t pos = 0;
    values[0] = std::atoi(spec.c_str());
    for (int i = 1; i <= 4; ++i) {
        const size_t bar = spec.find('|', pos);
        if (bar == std::string::npos)
            return -1;
        pos = bar + 1;
        if (i < 4)
            values[i] = std::atoi(spec.c_str() + pos);
    }
    const std::string path = spec.substr(pos);
    const QSize size = PictureSize(path);
    if (!size.isValid() || size.isEmpty())
        return -1;
    const QRect rect(values[0], values[1], values[2] - values[0], values[3] - values[1]);
    // A rectangle that leaves the picture cannot be cut.
    if (rect.width() < 1 || rect.height() < 1 || !QRect(QPoint(0, 0), size).contains(rect))
        return -1;
    return SaveCut(LoadPicture(path, rect), target, quality, width, height);
}

int CropOrderPicture(const std::string& source, const COrderCrop& crop, const std::string& target, int quality)
{
    const QSize size = PictureSize(source);
    if (!size.isValid() || size.isEmpty())
        return -1;
    const QRect whole(QPoint(0, 0), size);
    QRect rect = QRect(QPoint(crop.left, crop.top), QPoint(crop.right - 1, crop.bottom - 1)) & whole;
    if (crop.right <= crop.left || crop.bottom <= crop.top || rect.isEmpty() || rect == whole)
        return CopyOrderPicture(source, target, quality, 0, 0);
    const QImage cut = LoadPicture(source, rect);
    if (cut.isNull() || cut.size() != rect.size())
        return -1;
    return SaveCutAsJpeg(cut, target, quality);
}

int RenderSpreadPage(const std::string& folder, const CXmlNode* spread, CProdSpreadThumb& renderer,
                     const CProdDefType& type, int pageFlag)
{
    const CProdDefSpread* def = nullptr;
    if (!spread || type.FindSpread(GetSpreadId(spread), def) != 0)
        return -1;
    const CProdDefTemplate* tmpl = GetSpreadPageTemplate(spread, type);
    const QSize size = CProdSpreadThumb::GetPrintBitmapSize(type, tmpl, def);
    if (size.isEmpty())
        return -1;
    // The page files say the resolution they are printed at: their pixels
    // over the page's millimetres.
    const int pages = type.GetPagesPerSpread(def) == 2 ? 2 : 1;
    const int pageMm = type.GetPageWidth(tmpl, def);
    renderer.m_savedPageDpi =
        pageMm > 0 ? static_cast<int>(std::lround(size.width() / pages * 25.4 / pageMm)) : 0;
    // The renderer keeps its copy of the type while it stays the same.
    const CProdDefType& current = renderer.GetProductType();
    if (current.m_render.m_value != 2 || current.m_id.m_value != type.m_id.m_value
        || current.m_productCode.m_value != type.m_productCode.m_value) {
        CProdDefType forOrder = type;
        forOrder.m_render.m_value = 2;
        renderer.SetProductType(forOrder);
    }
    renderer.m_highQuality = 1;
    renderer.m_transparentBackground = pageFlag == 0 ? 1 : 0;
    renderer.SizeBitmap(size.width(), size.height());
    return renderer.RenderSpread(folder, spread, pageFlag);
}

// ---- The job ----

// Lives on the target's thread and hands messages on while the target
// exists; the worker threads post to it, never to the target itself.
class CRenderJob::Relay : public QObject {
public:
    explicit Relay(QObject* target) : m_target(target) {}
    bool event(QEvent* e) override
    {
        if (CMessageEvent* m = AsMessageEvent(e)) {
            if (m_target)
                PostWindowMessage(m_target, m->Message(), m->WParam(), m->LParam());
            return true;
        }
        return QObject::event(e);
    }

private:
    QPointer<QObject> m_target;
};

struct CRenderJob::Task {
    enum Kind { Spread, Picture, Fail } kind = Fail;
    size_t index = 0;   // in the job's tasks
    // Spread: the product, its file (shared by its spreads), the spread and
    // the index of its first page in the product.
    const CBasketProduct* product = nullptr;
    const CProdDefType* type = nullptr;
    std::shared_ptr<const CXmlNode> file;
    const CXmlNode* spread = nullptr;
    const CProdDefSpread* spreadDef = nullptr;
    int firstPage = 0;
    // Picture: its entry.
    std::string key;
    const COrderImage* image = nullptr;
    // Result.
    std::vector<COrderImage> records;
    int code = 0;
    int error = 0;   // errno of the write that failed it
    bool done = false;
    bool synced = false;   // its files are on disk
};

CRenderJob::CRenderJob(CRenderJobSettings settings, QObject* target, std::function<void(const COrderImage&)> queue)
    : m_settings(std::move(settings)), m_queue(std::move(queue))
{
    if (target)
        m_pRelay.reset(new Relay(target));
}

CRenderJob::~CRenderJob()
{
    RequestStop();
    Join();
    // Messages posted to the relay before the end still reach the target:
    // the relay goes after them.
    if (m_pRelay)
        m_pRelay.release()->deleteLater();
}

void CRenderJob::Start()
{
    m_thread = std::thread([this] { Run(); });
}

void CRenderJob::RequestStop()
{
    int expected = 0;
    if (m_stop.compare_exchange_strong(expected, 1)) {
        std::lock_guard<std::mutex> lock(m_taskLock);
        m_taskDone.notify_all();
    }
}

void CRenderJob::Join()
{
    if (m_thread.joinable())
        m_thread.join();
}

bool CRenderJob::JoinFor(std::chrono::milliseconds timeout)
{
    if (!m_thread.joinable())
        return true;
    {
        std::unique_lock<std::mutex> lock(m_taskLock);
        if (!m_taskDone.wait_for(lock, timeout, [this] { return m_finished.load(); }))
            return false;
    }
    m_thread.join();
    return true;
}

void CRenderJob::Detach()
{
    if (m_thread.joinable())
        m_thread.detach();
}

void CRenderJob::Post(uint32_t message, uintptr_t wParam, intptr_t lParam)
{
    if (m_pRelay)
        PostWindowMessage(m_pRelay.get(), message, wParam, lParam);
}

uint64_t CRenderJob::EstimateBytes(uint64_t clusterBytes, const std::atomic<bool>* cancel)
{
    if (m_tasks.empty())
        BuildTasks(false);
    const OrderBytes count = CountOrderBytes(clusterBytes, cancel);
    return count.found + count.left;
}

void CRenderJob::BuildTasks(bool forRun)
{
    if (m_settings.mode != 2) {
        for (const auto& [product, type] : m_settings.products) {
            if (!type || product.m_nClassification == 1 || type->m_render.m_value == 0
                || type->m_render.m_value == 3)
                continue;
            std::unique_ptr<CXmlNode> root;
            if (LoadXmlFileWithScanner(fs::path(product.GetPath()) / "product.dat", root,
                                       m_settings.scrambledProducts) != 0) {
                auto fail = std::make_unique<Task>();
                fail->kind = Task::Fail;
                fail->code = -1;
                fail->done = true;
                m_tasks.push_back(std::move(fail));
                m_firstPicture = m_tasks.size();
                return;   // nothing after a failure is delivered
            }
            if (forRun)
                KeepSavedCopyReading(product.GetPath(), *root);
            std::shared_ptr<const CXmlNode> file(std::move(root));
            int pageIndex = 0;
            for (const auto& child : file->Children()) {
                if (child->Name() != "spread")
                    continue;
                const CProdDefSpread* def = nullptr;
                if (type->FindSpread(child->GetChildInt("spreadid"), def) != 0)
                    continue;
                auto task = std::make_unique<Task>();
                task->kind = Task::Spread;
                task->product = &product;
                task->type = type;
                task->file = file;
                task->spread = child.get();
                task->spreadDef = def;
                task->firstPage = pageIndex;
                for (const auto& page : child->Children())
                    if (page->Name() == "page" && page->GetChildInt("templateid") > 0)
                        ++pageIndex;
                m_tasks.push_back(std::move(task));
            }
        }
    }
    m_firstPicture = m_tasks.size();
    for (const auto& [key, image] : m_settings.pictures) {
        const std::string target = (fs::path(m_settings.orderFolder) / image.m_strTargetFile).string();
        if (target == key || !image.m_strPageKey.empty())
            continue;   // a page: the product pass writes it
        auto task = std::make_unique<Task>();
        task->kind = Task::Picture;
        task->key = key;
        task->image = &image;
        m_tasks.push_back(std::move(task));
    }
}

std::unique_ptr<CProdSpreadThumb> CRenderJob::TakeRenderer(bool wait)
{
    std::unique_lock<std::mutex> lock(m_taskLock);
    const auto ready = [this] {
        return m_stop.load() != 0
            || (m_slotsTaken < m_rendererSlots && (!m_freeRenderers.empty() || m_renderersMade < m_renderersLimit));
    };
    if (wait)
        m_taskDone.wait(lock, ready);
    if (m_stop.load() != 0 || !ready())
        return nullptr;
    ++m_slotsTaken;
    if (!m_freeRenderers.empty()) {
        std::unique_ptr<CProdSpreadThumb> renderer = std::move(m_freeRenderers.back());
        m_freeRenderers.pop_back();
        return renderer;
    }
    ++m_renderersMade;
    lock.unlock();
    auto renderer = std::make_unique<CProdSpreadThumb>();
    if (m_settings.catalogue)
        renderer->SetContentFolders(m_settings.catalogue->Folders());
    renderer->m_readAhead = m_readAhead;
    renderer->m_pictureBudget = m_pictureBudget.get();
    // Pages are synced to disk by the results loop before they are reported
    // (Run), not one by one while a renderer waits.
    renderer->m_syncSavedFiles = 0;
    return renderer;
}

void CRenderJob::ReturnRenderer(std::unique_ptr<CProdSpreadThumb> renderer)
{
    {
        std::lock_guard<std::mutex> lock(m_taskLock);
        m_freeRenderers.push_back(std::move(renderer));
    }
    m_taskDone.notify_all();
}

bool CRenderJob::TakeSlot()
{
    std::unique_lock<std::mutex> lock(m_taskLock);
    m_taskDone.wait(lock, [this] { return m_stop.load() != 0 || m_slotsTaken < m_rendererSlots; });
    if (m_stop.load() != 0)
        return false;
    ++m_slotsTaken;
    return true;
}

void CRenderJob::ReleaseSlot()
{
    {
        std::lock_guard<std::mutex> lock(m_taskLock);
        --m_slotsTaken;
    }
    m_taskDone.notify_all();
}

CRenderJob::Task* CRenderJob::NextTask(std::unique_ptr<CProdSpreadThumb>& renderer)
{
    const size_t spreads = m_firstPicture;
    const size_t pictures = m_tasks.size() - m_firstPicture;
    const auto nextSpread = [&]() -> Task* {
        const size_t index = m_nextSpread.fetch_add(1);
        if (index < spreads)
            return m_tasks[index].get();
        ReleaseSlot();
        ReturnRenderer(std::move(renderer));
        return nullptr;
    };
    // A spread when a renderer is free; else a picture to cut or copy
    // meanwhile, rather than waiting; else the next renderer to come back.
    if (m_nextSpread.load() < spreads && (renderer = TakeRenderer(false)))
        if (Task* task = nextSpread())
            return task;
    if (m_nextPicture.load() < pictures) {
        const size_t index = m_nextPicture.fetch_add(1);
        if (index < pictures)
            return m_tasks[m_firstPicture + index].get();
    }
    if (m_nextSpread.load() < spreads && (renderer = TakeRenderer(true)))
        return nextSpread();
    return nullptr;
}

void CRenderJob::RunPictureTask(Task& task)
{
    const fs::path folder(m_settings.orderFolder);
    if (task.kind == Task::Picture) {
        const COrderImage& image = *task.image;
        const std::string target = (folder / image.m_strTargetFile).string();
        auto crop = m_settings.crops.find(task.key);
        errno = 0;
        const int rc = crop != m_settings.crops.end()
                           ? CropOrderPicture(image.m_strSourcePath, crop->second, target, m_settings.pictureQuality)
                           : CopyOrderPicture(image.m_strSourcePath, target, m_settings.pictureQuality, 0, 0);
        if (rc != 0) {
            task.code = -1;
            task.error = errno;
            return;
        }
        std::error_code ec;
        fs::permissions(target, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read
                                    | fs::perms::others_read, ec);
        task.records.push_back(image);
    }
}

void CRenderJob::RenderSpreadTask(Task& task, CProdSpreadThumb& renderer)
{
    const fs::path folder(m_settings.orderFolder);
    // Pages are found by their key among the order's files.
    const CBasketProduct& product = *task.product;
    const int pages = task.type->GetPagesPerSpread(task.spreadDef) == 2 ? 2 : 1;
    struct Page {
        int k = 0;             // 1 left, 2 right
        bool maskMode = false; // no background picture: the page goes with a mask
        int isMask = 0;        // its texts are the mask
        COrderImage record;
    };
    std::vector<Page> list;
    int missing = 0;
    int k = 0;
    int n = task.firstPage;
    for (const auto& page : task.spread->Children()) {
        if (page->Name() != "page")
            continue;
        ++k;
        if (page->GetChildInt("templateid") <= 0)
            continue;
        const std::string pageKey = COrder::MakeImageFileName(product, n++);
        const COrderImage* entry = nullptr;
        for (const auto& [key, image] : m_settings.pictures)
            if (image.m_strPageKey == pageKey) {
                entry = &image;
                break;
            }
        if (!entry) {
            missing = -1;
            break;
        }
        Page p;
        p.k = k;
        p.maskMode = page->GetChildText("backgroundfilename").empty();
        p.isMask = page->GetChildInt("backgroundismask");
        p.record.m_nClassification = product.m_nClassification;
        p.record.m_strTargetFile = entry->m_strExternalId + ".jpg";
        p.record.m_strExternalId = entry->m_strExternalId;
        p.record.m_strPageKey = pageKey;
        p.record.m_nCover = task.spreadDef->m_isCover.m_value;
        p.record.m_bMask = p.maskMode;
        list.push_back(std::move(p));
    }

    // Pages in a row that need the same rendering share it; its pages are
    // then written side by side. A mask-mode page goes with its mask: the
    // text layer when its texts are the mask, else the rendering's alpha.
    const auto sameRendering = [](const Page& a, const Page& b) {
        return a.maskMode == b.maskMode && (!a.maskMode || a.isMask == b.isMask);
    };
    // The renderer holds a drawing slot while it draws; its pages are
    // written without one, while the next spread is drawn.
    bool drawing = true;
    size_t first = 0;
    while (first < list.size()) {
        if (m_stop.load() != 0 || (!drawing && !TakeSlot()))
            break;
        drawing = true;
        size_t end = first + 1;
        while (end < list.size() && sameRendering(list[first], list[end]))
            ++end;
        const Page& lead = list[first];
        if (RenderSpreadPage(product.GetPath(), task.spread, renderer, *task.type,
                             lead.maskMode ? lead.isMask != 0 : 0)
            != 0) {
            task.code = -3;
            break;
        }
        ReleaseSlot();
        drawing = false;
        std::vector<CProdSpreadThumb::PageFiles> files;
        for (size_t i = first; i < end; ++i) {
            const std::string& id = list[i].record.m_strExternalId;
            files.push_back({list[i].k, (folder / (id + ".jpg")).string(),
                             list[i].maskMode ? (folder / (id + ".png")).string() : std::string()});
        }
        std::vector<int> results;
        if (renderer.SavePagesToFiles(files, m_settings.pageQuality, pages, &results) != 0)
            task.error = errno;
        for (size_t i = first; i < end && task.code == 0; ++i) {
            if (results[i - first] != 0)
                task.code = -3;
            else
                task.records.push_back(list[i].record);
        }
        if (task.code != 0)
            break;
        first = end;
    }
    if (drawing)
        ReleaseSlot();
    if (task.code != 0 || m_stop.load() != 0)
        return;
    task.code = missing;
}

void CRenderJob::Work(int)
{
    for (;;) {
        if (m_stop.load() != 0)
            return;
        std::unique_ptr<CProdSpreadThumb> renderer;
        Task* next = NextTask(renderer);
        if (!next)
            return;
        Task& task = *next;
        if (!task.done && task.kind == Task::Spread && renderer)
            RenderSpreadTask(task, *renderer);   // gives its slot back
        else if (renderer)
            ReleaseSlot();
        if (!task.done && task.kind == Task::Picture)
            RunPictureTask(task);
        if (renderer)
            ReturnRenderer(std::move(renderer));
        {
            std::lock_guard<std::mutex> lock(m_taskLock);
            task.done = true;
            m_toSync.push_back(task.index);
        }
        m_taskDone.notify_all();
    }
}

void CRenderJob::SyncFinished()
{
    const fs::path orderFolder(m_settings.orderFolder);
    size_t left = m_tasks.size();
    const size_t trimEvery = static_cast<size_t>(std::max(1, m_workers));
    size_t trimDue = 0;
    std::vector<size_t> batch;
    std::unique_lock<std::mutex> lock(m_taskLock);
    while (left > 0) {
        m_taskDone.wait(lock, [this] { return m_stop.load() != 0 || !m_toSync.empty(); });
        if (m_stop.load() != 0)
            return;
        batch.swap(m_toSync);
        m_toSync.clear();
        lock.unlock();
        // Every file of the batch, then the folders that got their names.
        bool ok = true;
        std::set<fs::path> folders;
        for (size_t i = 0; ok && i < batch.size(); ++i)
            for (const COrderImage& record : m_tasks[batch[i]]->records) {
                const fs::path file = orderFolder / record.m_strTargetFile;
                // A page that goes with a mask has it beside it.
                ok = SyncFileData(file)
                    && (record.m_strPageKey.empty() || !record.m_bMask
                        || SyncFileData(orderFolder / (record.m_strExternalId + ".png")));
                if (!ok)
                    break;
                folders.insert(file.parent_path());
            }
        for (const fs::path& folder : folders)
            ok = ok && SyncFolderEntries(folder);
        const int error = ok ? 0 : errno;
        lock.lock();
        if (!ok) {
            m_syncFailed = true;
            m_syncError = error;
            m_taskDone.notify_all();
            return;
        }
        // The heaps of the workers' arenas keep what a task freed; given
        // back here, off the workers, the render's memory stays that of the
        // tasks in work however long the order is. Once for as many tasks
        // as there are workers, and at the end: each release makes every
        // core the workers run on drop its address cache, and the next
        // buffers fault their pages in again.
        trimDue += batch.size();
        if (trimDue >= trimEvery || batch.size() == left) {
            ReleaseFreeHeapMemory();
            trimDue = 0;
        }
        for (size_t i : batch)
            m_tasks[i]->synced = true;
        left -= batch.size();
        batch.clear();
        m_taskDone.notify_all();
    }
}

namespace {

// The bytes the part of a photo a frame shows takes in a page, made as the
// render makes it: decoded at the least scale that still holds the pixels
// it is drawn at, cut to the part shown, drawn at that size and encoded at
// the pages' quality. How a photo's detail comes out at another size is not
// told by its file's bytes: a camera's grain is gone once shrunk, where a
// sharp photo keeps most of its detail. -1 when it cannot be read.
double EncodedPhotoBytes(const std::string& path, const QSize& size, const QRect& view, const QSize& drawn,
                         int quality)
{
    if (view.isEmpty() || drawn.isEmpty() || size.isEmpty())
        return -1;
    const double shrink = std::min(1.0, static_cast<double>(drawn.width()) / view.width());
    const QImage picture = LoadImageAtLeast(path, std::max(1, static_cast<int>(std::ceil(size.width() * shrink))),
                                            std::max(1, static_cast<int>(std::ceil(size.height() * shrink))));
    if (picture.isNull())
        return -1;
    const double sx = static_cast<double>(picture.width()) / size.width();
    const double sy = static_cast<double>(picture.height()) / size.height();
    const QRect part = QRect(static_cast<int>(view.left() * sx), static_cast<int>(view.top() * sy),
                             std::max(1, static_cast<int>(std::lround(view.width() * sx))),
                             std::max(1, static_cast<int>(std::lround(view.height() * sy))))
                           .intersected(picture.rect());
    if (part.isEmpty())
        return -1;
    const QImage image = picture.copy(part)
                             .scaled(drawn, Qt::IgnoreAspectRatio, Qt::SmoothTransformation)
                             .convertToFormat(QImage::Format_RGB32);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, "jpg");
    writer.setQuality(quality > 0 ? std::min(quality, 100) : 75);
    if (image.isNull() || !writer.write(image))
        return -1;
    return static_cast<double>(bytes.size());
}

// The bytes a page's file takes before it is written, as the render makes
// it: each photo's part shown fitted into its frame, the rest of the page
// at what a background takes.
double EstimatePageBytes(const std::string& productFolder, const CXmlNode& page, const CProdDefType& type,
                         const CProdDefSpread* spreadDef, const QSize& pageSize, int quality)
{
    CProdDefTemplate tmpl;
    const bool laidOut = GetPageTemplateCopy(&page, type, tmpl) == 0;
    const double pageMmWide = laidOut ? type.GetPageWidth(&tmpl, spreadDef) : 0;
    const double pageMmHigh = laidOut ? type.GetPageHeight(&tmpl, spreadDef) : 0;
    const double pagePixels = static_cast<double>(pageSize.width()) * pageSize.height();
    double bytes = 0;
    double covered = 0;
    for (const auto& child : page.Children()) {
        if (child->Name() != spreadxml::kPhoto)
            continue;
        SpreadPhotoFrame frame;
        ReadSpreadPhotoFrame(child.get(), frame);
        if (frame.IsEmpty())
            continue;
        const std::string path = ResolvePhotoPath(productFolder, frame.fileName);
        std::error_code ec;
        const uint64_t fileBytes = path.empty() ? 0 : fs::file_size(path, ec);
        if (ec || fileBytes == 0)
            continue;
        const QSize size = PictureSize(path);
        if (size.width() < 1 || size.height() < 1)
            continue;
        QRect view = QRect(QPoint(frame.viewLeft, frame.viewTop), QPoint(frame.viewRight, frame.viewBottom))
                         .intersected(QRect(QPoint(0, 0), size));
        // A photo without a stored view shows whole.
        if (view.width() <= 1 || view.height() <= 1)
            view = QRect(QPoint(0, 0), size);
        // The frame in the page's pixels; one the layout does not name
        // is taken as the page.
        QSizeF box(pageSize);
        CProdDefCtrl* item = nullptr;
        if (laidOut && (tmpl.FindImageItem(frame.orgId, item) != 0 || !item))
            tmpl.FindImageItem(frame.id, item);
        if (item && pageMmWide > 0 && pageMmHigh > 0 && item->m_width.m_value > 0 && item->m_height.m_value > 0)
            box = QSizeF(std::min<double>(pageSize.width(), pageSize.width() * item->m_width.m_value / pageMmWide),
                         std::min<double>(pageSize.height(), pageSize.height() * item->m_height.m_value / pageMmHigh));
        // The part shown is fitted into the frame, as the render draws it.
        const double fit = std::min(box.width() / view.width(), box.height() / view.height());
        const QSize drawn(std::max(1, static_cast<int>(std::lround(view.width() * fit))),
                          std::max(1, static_cast<int>(std::lround(view.height() * fit))));
        const double drawnPixels = static_cast<double>(drawn.width()) * drawn.height();
        double photo = EncodedPhotoBytes(path, size, view, drawn, quality);
        // Unreadable here: its file's bytes for the pixels drawn.
        if (photo < 0)
            photo = static_cast<double>(fileBytes) / (static_cast<double>(size.width()) * size.height()) *
                    std::min(drawnPixels, static_cast<double>(view.width()) * view.height());
        bytes += photo;
        covered += drawnPixels;
    }
    return bytes + std::max(0.0, pagePixels - covered) * kBackgroundBytesPerPixel;
}

} // namespace

CRenderJob::OrderBytes CRenderJob::CountOrderBytes(uint64_t clusterBytes, const std::atomic<bool>* cancel) const
{
    const fs::path folder(m_settings.orderFolder);
    const auto onDrive = [clusterBytes](uint64_t bytes) {
        return clusterBytes > 0 ? (bytes + clusterBytes - 1) / clusterBytes * clusterBytes : bytes;
    };
    const auto sizeOf = [](const fs::path& file, uint64_t& bytes) {
        std::error_code ec;
        bytes = fs::file_size(file, ec);
        return !ec;
    };
    std::map<std::string, const COrderImage*> pageEntries;
    for (const auto& [key, image] : m_settings.pictures)
        if (!image.m_strPageKey.empty())
            pageEntries.emplace(image.m_strPageKey, &image);
    OrderBytes count;
    // Pages (and masks) written tell how the render's files come out beside
    // their estimates: those left are taken at their estimates so corrected.
    struct Tally {
        double writtenBytes = 0, writtenEstimate = 0, leftEstimate = 0;
        uint64_t Left() const
        {
            const double ratio = writtenEstimate > 0 ? writtenBytes / writtenEstimate : 1.0;
            return static_cast<uint64_t>(std::ceil(leftEstimate * ratio));
        }
    } pages, masks;
    const auto tell = [&](Tally& tally, const fs::path& file, double estimate) {
        uint64_t bytes = 0;
        if (sizeOf(file, bytes)) {
            count.found += onDrive(bytes);
            tally.writtenBytes += static_cast<double>(bytes);
            tally.writtenEstimate += estimate;
        } else {
            tally.leftEstimate += estimate;
            ++count.leftFiles;
        }
    };
    uint64_t bytes = 0;
    if (sizeOf(folder / kOrderFileName, bytes)) {
        count.found += onDrive(bytes);
    } else if (m_settings.orderFileBytes > 0) {
        count.left += m_settings.orderFileBytes;
        ++count.leftFiles;
    }
    // Each page left is decoded and encoded to be estimated: the pages are
    // gathered here and estimated on every core, as the render itself runs,
    // then told in order.
    struct PageCount {
        const CXmlNode* page;
        const Task* task;
        QSize pageSize;
        fs::path file;
        bool mask;
        double estimate = 0;
    };
    std::vector<PageCount> pageCounts;
    for (const auto& task : m_tasks) {
        if (task->kind == Task::Picture) {
            if (sizeOf(folder / task->image->m_strTargetFile, bytes)) {
                count.found += onDrive(bytes);
            } else if (sizeOf(task->image->m_strSourcePath, bytes)) {
                count.left += bytes;   // a cut or a turned copy takes no more than its source
                ++count.leftFiles;
            }
            continue;
        }
        if (task->kind != Task::Spread)
            continue;
        const int perSpread = task->type->GetPagesPerSpread(task->spreadDef) == 2 ? 2 : 1;
        const QSize spread = CProdSpreadThumb::GetPrintBitmapSize(
            *task->type, GetSpreadPageTemplate(task->spread, *task->type), task->spreadDef);
        const QSize pageSize(std::max(0, spread.width() / perSpread), std::max(0, spread.height()));
        int n = task->firstPage;
        for (const auto& page : task->spread->Children()) {
            if (page->Name() != "page" || page->GetChildInt("templateid") <= 0)
                continue;
            auto entry = pageEntries.find(COrder::MakeImageFileName(*task->product, n++));
            if (entry == pageEntries.end())
                continue;
            const COrderImage& image = *entry->second;
            pageCounts.push_back({page.get(), task.get(), pageSize, folder / (image.m_strExternalId + ".jpg"),
                                  image.m_bMask});
        }
    }
    std::atomic<size_t> next{0};
    const auto estimatePages = [&] {
        // A chooser closed meanwhile ends the count between two pages.
        for (size_t i; (i = next.fetch_add(1)) < pageCounts.size();) {
            if (cancel && cancel->load())
                return;
            PageCount& c = pageCounts[i];
            c.estimate = EstimatePageBytes(c.task->product->GetPath(), *c.page, *c.task->type, c.task->spreadDef,
                                           c.pageSize, m_settings.pageQuality);
        }
    };
    const size_t helpers = std::min<size_t>(pageCounts.size() > 1 ? pageCounts.size() - 1 : 0,
                                            std::max(1u, std::thread::hardware_concurrency()) - 1);
    std::vector<std::thread> threads;
    for (size_t t = 0; t < helpers; ++t) {
        try {
            threads.emplace_back(estimatePages);
        } catch (const std::system_error&) {
            break;   // fewer threads: this one estimates the rest
        }
    }
    estimatePages();
    for (std::thread& t : threads)
        t.join();
    for (const PageCount& c : pageCounts) {
        tell(pages, c.file, c.estimate);
        if (c.mask)
            tell(masks, fs::path(c.file).replace_extension(".png"),
                 static_cast<double>(c.pageSize.width()) * c.pageSize.height() * kMaskBytesPerPixel);
    }
    // A file not written yet ends, on average, half a cluster past its bytes.
    count.left += pages.Left() + masks.Left() + count.leftFiles * (clusterBytes / 2);
    return count;
}

void CRenderJob::End(uint32_t message)
{
    m_endMessage.store(message);
    m_stop.store(2);
    {
        std::lock_guard<std::mutex> lock(m_taskLock);
        m_taskDone.notify_all();
    }
}

void CRenderJob::Run()
{
    Post(kMsgRenderCount, m_settings.pictures.size());
    BuildTasks();
    // The order file met a full disk: nothing is rendered, and the customer
    // hears what the whole order needs there.
    if (m_settings.orderFileError != 0) {
        End(kMsgRenderFailed);
        Report(kMsgRenderFailed, m_settings.orderFileError);
        return;
    }
    for (size_t t = 0; t < m_tasks.size(); ++t) {
        m_tasks[t]->index = t;
        if (m_tasks[t]->done)
            m_toSync.push_back(t);   // failed before it began
    }

    const int cores = std::max(1, static_cast<int>(std::thread::hardware_concurrency()));
    int count = m_settings.workers > 0 ? m_settings.workers : cores;
    // The workers and the threads that write their pages free buffers of
    // up to tens of megabytes. With an arena a worker, and the program's
    // fixed sizes (the allocator would otherwise raise the size it maps from
    // at the first such buffer, and memory kept grew with the order), the
    // buffers below them (pictures decoded at scale, file bytes, strips and
    // their rows) are reused across spreads.
    TuneAllocator(count);
    count = std::clamp(count, 1, std::max(1, static_cast<int>(m_tasks.size())));
    // Spreads are drawn on renderers for half the cores and one: each reads
    // its pictures side by side and writes its pages in strips on several
    // threads. A spread holds few pictures (the sample album's at most
    // three), so fewer renderers left cores idle while the last picture of
    // each was read. Workers beyond them wait for a renderer, or cut and
    // copy pictures.
    m_rendererSlots = std::clamp(m_settings.renderers > 0 ? m_settings.renderers : cores / 2 + 1, 1, count);
    // Each renderer reads at least three pictures ahead (such a spread's
    // photos at once), more where the renderers are few beside the cores:
    // pictures are most of a spread's work, and the budget bounds what they
    // hold.
    m_readAhead = std::max(3, (cores + m_rendererSlots - 1) / m_rendererSlots);
    // One renderer more than the slots: while a spread's pages are written
    // the next one is drawn.
    m_renderersLimit = m_rendererSlots + 1;
    // The pictures read ahead would otherwise hold what chance gathers at
    // once; the budget leaves about 30 MB of pictures in work for each core.
    // A camera's 24-megapixel photo decoded at the size a print page shows
    // it takes 20 to 35 with its file's bytes, so about as many pictures
    // decode at a time as there are cores, and the renderers draw and encode
    // in between. With 20 MB the decodes waited for room and cores stood
    // idle about a tenth of the time. What the heaps hold free is given back
    // as tasks are synced, so a long order's render holds little more than
    // a short one's.
    const size_t pictureBytes =
        m_settings.pictureBytes > 0 ? m_settings.pictureBytes : static_cast<size_t>(cores) * (30u << 20);
    m_pictureBudget = std::make_unique<CPictureBudget>(pictureBytes);
    // Pictures decoded one after the other reuse each other's buffers, as
    // many as the budget holds.
    PictureBufferReuse reuse(pictureBytes);
    m_workers = count;
    std::vector<std::thread> workers;
    for (int i = 0; i < count; ++i)
        workers.emplace_back([this, i] { Work(i); });

    // Each task's files are synced to disk by a thread of its own as it
    // finishes, while the workers go on: only the order's own files (a sync
    // of the whole file system would wait for whatever else the machine has
    // written), and never holding a worker.
    std::thread syncer([this] { SyncFinished(); });

    // The results go on in task order, as one thread would have made them.
    // What a result names is on disk before it is told.
    uint32_t end = kMsgRenderDone;
    int error = 0;   // of the write that failed the run
    for (size_t t = 0; t < m_tasks.size(); ++t) {
        Task& task = *m_tasks[t];
        bool syncFailed = false;
        {
            std::unique_lock<std::mutex> lock(m_taskLock);
            m_taskDone.wait(lock, [&] { return (task.done && task.synced) || m_syncFailed || m_stop.load() != 0; });
            syncFailed = !task.synced && m_syncFailed;
            if (syncFailed)
                error = m_syncError;
        }
        if (m_stop.load() != 0) {
            end = kMsgRenderStopped;
            break;
        }
        if (syncFailed) {
            end = kMsgRenderFailed;
            break;
        }
        bool stopped = false;
        for (const COrderImage& record : task.records) {
            if (m_stop.load() != 0) {
                stopped = true;
                break;
            }
            if (m_pRelay) {
                m_queue(record);
                Post(kMsgRenderImageReady, 0);
            }
        }
        if (stopped) {
            end = kMsgRenderStopped;
            break;
        }
        if (task.code != 0) {
            end = kMsgRenderFailed;
            error = task.error;
            break;
        }
    }
    if (end == kMsgRenderDone && m_stop.load() != 0)
        end = kMsgRenderStopped;
    // No worker writes into the folder once the end is told.
    End(end);
    for (std::thread& worker : workers)
        worker.join();
    syncer.join();
    Report(end, error);
}

void CRenderJob::Report(uint32_t end, int error)
{
    // A full disk is told with the room the order still needs there: the
    // workers have ended, so what is on disk is what the next try finds
    // freed (the failed try's files go) or no longer has to write.
    uint64_t megabytes = 0;
    if (end == kMsgRenderFailed && IsDiskFullError(error))
        megabytes = MegabytesToFree(m_settings.orderFolder, CountOrderBytes(0).left, error);
    Post(end, end == kMsgRenderFailed ? static_cast<uintptr_t>(error) : 0, static_cast<intptr_t>(megabytes));
    std::lock_guard<std::mutex> lock(m_taskLock);
    m_finished.store(true);
    m_taskDone.notify_all();
}

} // namespace fw
