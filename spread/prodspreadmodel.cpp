/*
 * Keeps the state of one spread being edited: a checked copy of the product type, a template and a
 * background for each of two pages, and the stacking order of their items. Setting the product
 * type comes first; choosing a spread then clears the backgrounds, picks the templates and lays
 * them out, handing each item's pixel rectangle to hooks that are empty here. Backgrounds come
 * from the catalogue or from a file, either at full size or through an image cache that worker
 * threads can fill ahead. Changes of z-index reorder the items of both pages together. The log
 * sink is shared by the whole process and has its own mutex.
 */
#include "spread/prodspreadmodel.h"

#include <climits>

#include <QPainter>

#include <algorithm>
#include <thread>
#include <cmath>
#include <cstdio>
#include <condition_variable>
#include <mutex>
#include <vector>

#include "core/filehelpers.h"
#include "core/imagefile.h"
#include "core/shared/filehelpers.h"
#include "spread/sidebyside.h"

namespace fw {

// ---- Log ------------------------------------------------------------------------

namespace {

// Held while the sink runs, so messages from several threads come one after another. A sink must
// therefore not call LogSpread or SetSpreadLogSink itself.
std::mutex g_logMutex;
SpreadLogSink g_logSink;

// Bounds of catalogue geometry: far beyond any real product, small enough
// that pixel sizes and their products stay inside int.
constexpr int kMaxMillimetres = 10000;
// 30000 x 30000 is 900 million and fits an int; the same area at four bytes a pixel would not, so
// byte counts need a wider type.
constexpr int kMaxPixels = 30000;
constexpr int kMaxDpi = 10000;
constexpr double kMaxItemValue = 1.0e6;

bool InRange(int value, int low, int high)
{
    return value >= low && value <= high;
}

// The bound is on the magnitude, so negative values pass: an item may begin left of or above its
// page.
bool SaneReal(double value)
{
    return std::isfinite(value) && std::fabs(value) <= kMaxItemValue;
}

// Stops at the first unusable item and names it in reason; when all items pass, reason is left as
// it was.
bool CheckItems(const std::deque<CProdDefCtrl>& items, std::string& reason, const CProdDefTemplate& tmpl)
{
    for (const CProdDefCtrl& item : items) {
        if (!SaneReal(item.m_left.m_value) || !SaneReal(item.m_top.m_value)
            || !SaneReal(item.m_width.m_value) || !SaneReal(item.m_height.m_value)
            || !SaneReal(item.m_rotate.m_value) || !SaneReal(item.m_fontSize.m_value)) {
            reason = "template " + std::to_string(tmpl.m_id.m_value) + " has an item "
                   + std::to_string(item.m_id.m_value) + " with an unusable size or position";
            return false;
        }
    }
    return true;
}

// Truncation toward zero of a value already rounded by +0.5, kept inside int.
int RoundToInt(double value)
{
    // Halves go up, also below zero: 2.5 gives 3, -2.5 gives -2, and -1.2 becomes -0.7 and then 0.
    const double r = std::trunc(value + 0.5);
    // NaN and infinity end here, because converting them to int is undefined.
    if (!std::isfinite(r))
        return 0;
    // Both bounds are exact as doubles and are the ends of the int range, so the cast stays
    // defined however large the value.
    return static_cast<int>(std::clamp(r, -2147483648.0, 2147483647.0));
}

// Reads at full size and past the cache. The result has the same pixel format as the cache's
// pictures, so callers can take either; a null image means the file could not be read.
QImage LoadFullImage(const std::string& path)
{
    QImage image = ReadPictureUpright(path);
    if (image.isNull() || image.height() <= 0)
        return {};
    return image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
}

} // namespace

void SetSpreadLogSink(SpreadLogSink sink)
{
    // Waits for a message being written, so once this returns the old sink is no longer running.
    // An empty sink sends later messages to stderr.
    std::lock_guard lock(g_logMutex);
    g_logSink = std::move(sink);
}

void LogSpread(const std::string& text)
{
    std::lock_guard lock(g_logMutex);
    if (g_logSink)
        g_logSink(text);
    else
        std::fprintf(stderr, "%s\n", text.c_str());
}

// The gate in front of SetProductType: the layout code divides and multiplies by these values
// without checking them all again. The first failed test sets reason and ends the check; a usable
// type leaves reason empty.
bool CheckProductTypeGeometry(const CProdDefType& type, std::string& reason)
{
    reason.clear();
    if (!InRange(type.m_width.m_value, 1, kMaxMillimetres) || !InRange(type.m_height.m_value, 1, kMaxMillimetres)) {
        reason = "page size " + std::to_string(type.m_width.m_value) + " x "
               + std::to_string(type.m_height.m_value) + " is not usable";
        return false;
    }
    if (!InRange(type.m_pagesPerSpread.m_value, 1, 2)) {
        reason = "pagesperspread " + std::to_string(type.m_pagesPerSpread.m_value) + " is not 1 or 2";
        return false;
    }
    // Zero passes here and for the dpi values, while the page size above must be at least 1.
    if (!InRange(type.m_widthPx.m_value, 0, kMaxPixels) || !InRange(type.m_heightPx.m_value, 0, kMaxPixels)) {
        reason = "print size in pixels is out of range";
        return false;
    }
    if (!InRange(type.m_dpi.m_value, 0, kMaxDpi) || !InRange(type.m_lowDpi.m_value, 0, kMaxDpi)
        || !InRange(type.m_highDpi.m_value, 0, kMaxDpi)) {
        reason = "dpi values are out of range";
        return false;
    }
    // Zero is allowed, as LayoutTemplate uses the work height only when it is above 0.
    if (!InRange(type.m_workHeight.m_value, 0, kMaxMillimetres)) {
        reason = "workheight is out of range";
        return false;
    }
    const int offsets[] = {
        type.m_workLeftOffset.m_value, type.m_workTopOffset.m_value, type.m_workRightOffset.m_value,
        type.m_workBottomOffset.m_value, type.m_previewLeftOffset.m_value, type.m_previewTopOffset.m_value,
        type.m_previewRightOffset.m_value, type.m_previewBottomOffset.m_value,
        type.m_workLeftOffsetCover.m_value, type.m_workTopOffsetCover.m_value,
        type.m_workRightOffsetCover.m_value, type.m_workBottomOffsetCover.m_value,
        type.m_previewLeftOffsetCover.m_value, type.m_previewTopOffsetCover.m_value,
        type.m_previewRightOffsetCover.m_value, type.m_previewBottomOffsetCover.m_value,
        type.m_marginLeftPx.m_value, type.m_marginTopPx.m_value, type.m_marginRightPx.m_value,
        type.m_marginBottomPx.m_value,
    };
    for (int offset : offsets) {
        if (!InRange(offset, 0, kMaxPixels)) {
            reason = "an offset or margin is negative or out of range";
            return false;
        }
    }
    for (const CProdDefTemplate& tmpl : type.m_templates) {
        // A template may give 0 as its size; LayoutTemplate tests the page size it ends up with
        // before dividing by it.
        if (!InRange(tmpl.m_width.m_value, 0, kMaxMillimetres) || !InRange(tmpl.m_height.m_value, 0, kMaxMillimetres)
            || !InRange(tmpl.m_widthPx.m_value, 0, kMaxPixels) || !InRange(tmpl.m_heightPx.m_value, 0, kMaxPixels)) {
            reason = "template " + std::to_string(tmpl.m_id.m_value) + " has a size out of range";
            return false;
        }
        if (!CheckItems(tmpl.m_imageItems, reason, tmpl) || !CheckItems(tmpl.m_textItems, reason, tmpl))
            return false;
    }
    return true;
}

// ---- Image cache ------------------------------------------------------------------

// The files being read by the prefetch's workers; a slot is read by whoever
// claims it first, a pool thread or the owner wanting it, and the owner
// takes a slot once it is marked read.
struct CProdImageCache::Prefetching {
    // A slot goes from kWaiting to kReading when claimed and to kRead when its entry is stored.
    // LeavePrefetch turns the slots still waiting into kLeft, which nobody claims.
    enum : char { kWaiting, kReading, kRead, kLeft };
    // Not changed once the workers start, which is why it is read without the lock.
    std::vector<std::string> names;
    // Written under the lock by whoever claimed the slot. After kRead no worker touches the entry
    // again, so the owner can move it out without holding the lock.
    std::vector<Entry> read;
    std::vector<char> state;     // under lock
    std::vector<char> taken;     // the owner's
    // Runs on the thread that read the slot, which can be the owner's, and also after a file that
    // gave no picture. It must not call IsReading or GetImage, which would lock the same mutex
    // again.
    std::function<void()> onRead;   // under lock
    mutable std::mutex lock;
    std::condition_variable ready;

    // Reads slot i, claimed by the caller.
    void Read(size_t i)
    {
        // The slow reading happens outside the lock, so other workers can claim and deliver slots
        // meanwhile.
        Entry entry = LoadEntry(names[i]);
        {
            std::lock_guard<std::mutex> hold(lock);
            read[i] = std::move(entry);
            state[i] = kRead;
            // Under the lock: once the owner left, no notice goes out.
            if (onRead)
                onRead();
        }
        ready.notify_all();
    }

    // Claims the first waiting slot; false when none is left.
    bool ClaimNext(size_t& i)
    {
        // Testing and marking under one lock keeps two threads from reading the same slot. Slots
        // are handed out in the order the names were given.
        std::lock_guard<std::mutex> hold(lock);
        for (i = 0; i < state.size(); ++i)
            if (state[i] == kWaiting) {
                state[i] = kReading;
                return true;
            }
        return false;
    }
};

// Touches no member of a cache object, so a worker can still run it after the cache has let go of
// the prefetch.
CProdImageCache::Entry CProdImageCache::LoadEntry(const std::string& fileName)
{
    Entry entry;
    // The length is taken before the picture is read: if the file grows meanwhile, the stored
    // length no longer matches and GetImage reads it again.
    entry.size = GetFileLength(fileName);
    entry.bitmap = LoadImageScaled(fileName, kMaxWidth, kMaxHeight, true);
    if (!entry.bitmap.isNull() && entry.bitmap.format() != QImage::Format_ARGB32_Premultiplied)
        entry.bitmap = entry.bitmap.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    return entry;
}

QImage CProdImageCache::GetImage(const std::string& fileName)
{
    // A file the prefetch has in hand is waited for, or read right here, so it is not decoded
    // twice.
    TakePrefetched(&fileName, true);
    const uint64_t size = GetFileLength(fileName);
    auto it = m_entries.find(fileName);
    // An entry counts as current while the file still has the length stored with it.
    if (it != m_entries.end() && it->second.size == size && !it->second.bitmap.isNull())
        return it->second.bitmap;
    Entry entry = LoadEntry(fileName);
    // Shares its pixels with the entry stored below; Qt copies them only when one side is changed.
    QImage result = entry.bitmap;
    // A failed read is stored as well, but its null bitmap never passes the test above, so the
    // next call tries the file again.
    m_entries[fileName] = std::move(entry);
    return result;
}

bool CProdImageCache::IsReading(const std::string& fileName) const
{
    if (!m_prefetching)
        return false;
    const Prefetching& p = *m_prefetching;
    std::lock_guard<std::mutex> hold(p.lock);
    // A slot no worker has claimed yet counts as being read too. A slot already read does not,
    // since GetImage can then take it without waiting.
    for (size_t i = 0; i < p.names.size(); ++i)
        if (!p.taken[i] && p.names[i] == fileName && p.state[i] != Prefetching::kRead)
            return true;
    return false;
}

// Moves slots of the prefetch into the cache, for one name or, with a null fileName, for all.
// Without wait only finished slots are taken; with it the call returns once the named file has
// been read. Belongs to the owner's thread, as taken has no lock.
void CProdImageCache::TakePrefetched(const std::string* fileName, bool wait)
{
    if (!m_prefetching)
        return;
    Prefetching& p = *m_prefetching;
    for (size_t i = 0; i < p.names.size(); ++i) {
        if (p.taken[i] || (fileName && p.names[i] != *fileName))
            continue;
        std::unique_lock<std::mutex> hold(p.lock);
        if (!wait && p.state[i] != Prefetching::kRead)
            continue;
        if (p.state[i] == Prefetching::kWaiting) {
            // No worker came for it yet: read here rather than wait.
            p.state[i] = Prefetching::kReading;
            // Read locks the same mutex to store its result, so it must be free here. The slot is
            // already marked as claimed, which keeps the workers off it.
            hold.unlock();
            p.Read(i);
            hold.lock();
        }
        // Passes at once when the slot was read just above or was finished before; otherwise a
        // worker has it and will notify.
        p.ready.wait(hold, [&] { return p.state[i] == Prefetching::kRead; });
        hold.unlock();
        p.taken[i] = 1;
        // A read without a picture is dropped, and GetImage then loads the file itself.
        if (!p.read[i].bitmap.isNull())
            m_entries[p.names[i]] = std::move(p.read[i]);
    }
}

// Starts reading files in the background; results reach the cache only when GetImage or
// LeavePrefetch takes them. There is one prefetch at a time: the earlier one is left first, and
// its finished pictures are kept.
void CProdImageCache::Prefetch(const std::vector<std::string>& fileNames, std::function<void()> onRead)
{
    LeavePrefetch();
    std::vector<std::string> missing;
    for (const std::string& name : fileNames) {
        auto it = m_entries.find(name);
        // Leaves out empty names, names given twice and pictures the cache holds at the file's
        // present length.
        if (name.empty() || std::find(missing.begin(), missing.end(), name) != missing.end() ||
            (it != m_entries.end() && !it->second.bitmap.isNull() && it->second.size == GetFileLength(name)))
            continue;
        missing.push_back(name);
    }
    // With nothing to read, onRead is never called, so a caller must not count on a notice.
    if (missing.empty())
        return;
    auto p = std::make_shared<Prefetching>();
    p->names = std::move(missing);
    p->read.resize(p->names.size());
    p->state.assign(p->names.size(), Prefetching::kWaiting);
    p->taken.assign(p->names.size(), 0);
    p->onRead = std::move(onRead);
    // One worker a file, at most one a core; the workers share the state
    // with the cache, which may leave it before they end.
    const unsigned workers = std::max(1u, std::min<unsigned>(std::thread::hardware_concurrency(),
                                                              static_cast<unsigned>(p->names.size())));
    // On 8 cores, 3 files get 3 workers and 20 files get 8. The core count may be reported as 0,
    // which still gives one worker.
    for (unsigned w = 0; w < workers; ++w) {
        const bool started = StartWindowPictureWork([p] {
            for (size_t i; p->ClaimNext(i);)
                p->Read(i);
        });
        if (!started)
            return;   // each file is read when it is asked for
    }
    m_prefetching = std::move(p);
}

// Lets go of a running prefetch without waiting for it. Finished pictures are kept, while a file
// being read just now is finished by its worker and its result dropped.
void CProdImageCache::LeavePrefetch()
{
    if (!m_prefetching)
        return;
    TakePrefetched(nullptr, false);
    {
        Prefetching& p = *m_prefetching;
        std::lock_guard<std::mutex> hold(p.lock);
        // Cleared under the lock that Read holds during the call, so no notice can arrive after
        // this function returns.
        p.onRead = nullptr;
        for (char& state : p.state)
            if (state == Prefetching::kWaiting)
                state = Prefetching::kLeft;
    }
    // The workers hold shared pointers of their own, so the state lives until the last of them
    // ends.
    m_prefetching.reset();
}

// ---- Model ----------------------------------------------------------------------

CProdSpreadModel::CProdSpreadModel() = default;

CProdSpreadModel::~CProdSpreadModel()
{
    // The qualified name says which version runs: in a destructor the derived part is already
    // gone.
    CProdSpreadModel::Reset();
}

namespace {

bool AcceptsProductType(const CProdDefType& type)
{
    std::string reason;
    if (CheckProductTypeGeometry(type, reason))
        return true;
    LogSpread("CProdSpreadModel: product type \"" + type.m_productCode.m_value + "\" refused: " + reason);
    return false;
}

} // namespace

// Returns -1 and keeps the present type when the new one is refused. The spread id and page
// templates are not touched and still stem from the former type until SetSpreadDef runs.
int CProdSpreadModel::SetProductType(const CProdDefType& type)
{
    if (!AcceptsProductType(type))
        return -1;
    m_productType = type;
    return 0;
}

int CProdSpreadModel::SetProductType(CProdDefType&& type)
{
    // Checked before anything is moved, so a refused type stays whole with the caller.
    if (!AcceptsProductType(type))
        return -1;
    m_productType = std::move(type);
    return 0;
}

// The page gets its own copy of the template, so scales and z-indexes changed later do not reach
// the product type. Nothing is laid out when the id is not found.
void CProdSpreadModel::SetPageTemplate(int page, int templateId)
{
    CProdDefTemplate& tmpl = m_pageTemplates[PageIndex(page)];
    if (m_productType.GetTemplate(templateId, tmpl) == 0)
        LayoutTemplate(tmpl, page);
}

// The page templates and the spread-wide background picture stay as they are.
void CProdSpreadModel::Reset()
{
    ClearPageBackground(1);
    ClearPageBackground(2);
    m_spreadDefId = 0;
    m_predefSpreadId = 0;
    m_predefPageIds[0] = m_predefPageIds[1] = 0;
}

void CProdSpreadModel::ClearPageBackground(int page)
{
    m_backgrounds[PageIndex(page)] = PageBackground{};
}

QImage CProdSpreadModel::MakePageBitmap(const QImage& source, int page, int stretched)
{
    if (source.isNull())
        return {};
    // The copy gives the page pixels of its own, not shared with the picture in the cache.
    if (!stretched)
        return source.convertToFormat(QImage::Format_ARGB32_Premultiplied).copy();
    // A stretched picture spans both pages and each takes its half. At 1001 pixels wide the left
    // page gets columns 0 to 499, the right one 500 to 999, and the last column is dropped.
    const int half = source.width() / 2;
    if (half < 1)
        return {};
    const int x = PageIndex(page) == 1 ? half : 0;
    return source.copy(x, 0, half, source.height()).convertToFormat(QImage::Format_ARGB32_Premultiplied);
}

std::filesystem::path CProdSpreadModel::QuickBackgroundPath(const std::filesystem::path& backgroundsFolder,
                                                            const std::string& fileName)
{
    if (fileName.empty())
        return {};
    // The ending is added to the whole name: "sky.jpg" becomes "sky.jpg_thbm.png".
    return MakeContentPath(backgroundsFolder, fileName + "_thbm.png");
}

// Fills in only the bitmap and the stretched flag; the caller adds id, name and path to the record
// returned. The page must have been cleared before, as old values of those fields would stay. Null
// means there was no usable picture.
CProdSpreadModel::PageBackground* CProdSpreadModel::SetPageBitmap(int page, const QImage& source, int stretched)
{
    if (source.isNull())
        return nullptr;
    PageBackground& bg = m_backgrounds[PageIndex(page)];
    bg.bitmap = MakePageBitmap(source, page, stretched);
    if (bg.bitmap.isNull())
        return nullptr;
    bg.stretched = stretched;
    return &bg;
}

void CProdSpreadModel::SetPageBackground(int backgroundId, int page, int stretched, int quick)
{
    // Always start from a clean page: a load that failed earlier must not
    // leave its id behind.
    ClearPageBackground(page);
    // Only a spread of two pages can share one picture; a single page shows it whole.
    if (GetPageCount() != 2)
        stretched = 0;
    // A quick of 0 does not force the full size: it leaves the choice to the model's own setting.
    if (!quick)
        quick = m_quickBackgrounds;
    const CProdDefBackground* background = nullptr;
    // Id 0 and unknown ids are the way to an empty page: it stays cleared, and the hook is still
    // told.
    if (backgroundId == 0 || m_productType.FindBackground(backgroundId, background) != 0 || !background) {
        OnPageBackgroundSet(page);
        return;
    }
    const std::string& fileName = background->m_fileName.m_value;
    if (m_folders.backgrounds.empty())
        return;
    const std::filesystem::path full = MakeContentPath(m_folders.backgrounds, fileName);
    if (full.empty()) {
        LogSpread("CProdSpreadModel: background " + std::to_string(backgroundId) + " names no usable file: \""
                  + fileName + "\"");
        return;
    }
    std::string path = full.string();
    QImage source;
    if (quick) {
        const std::filesystem::path thumb = QuickBackgroundPath(m_folders.backgrounds, fileName);
        // Without a small version the full file is read, though still through the cache, which
        // scales it down to its own bounds.
        if (!thumb.empty() && FileExists(thumb))
            path = thumb.string();
        source = m_cache.GetImage(path);
    } else {
        source = LoadFullImage(path);
    }
    PageBackground* bg = SetPageBitmap(page, source, stretched);
    if (!bg)
        return;
    // Set only after the picture has loaded, so a page never shows an id whose picture failed.
    bg->id = backgroundId;
    bg->name = background->m_name.m_value;
    bg->path = path;
    bg->isMask = background->m_isMask.m_value;
    OnPageBackgroundSet(page);
}

void CProdSpreadModel::SetPageBackgroundFile(const std::string& fileName, int page, int stretched, int quick)
{
    ClearPageBackground(page);
    if (GetPageCount() != 2)
        stretched = 0;
    if (!quick)
        quick = m_quickBackgrounds;
    // Called with the page already cleared and the new picture not loaded yet; SetPageBackground
    // calls it after loading.
    OnPageBackgroundSet(page);
    std::string path = fileName;
    // A bare name is a picture of the lab's backgrounds; a path is the
    // customer's own picture.
    if (!fileName.empty() && std::filesystem::path(fileName).filename().string() == fileName) {
        // "sky.jpg" equals its own last part and is looked up in the backgrounds folder, while
        // "trip/sky.jpg" is used as given. With no such folder set the path becomes empty and the
        // page stays clear.
        const std::filesystem::path full =
            m_folders.backgrounds.empty() ? std::filesystem::path() : MakeContentPath(m_folders.backgrounds, fileName);
        path = full.string();
    }
    if (path.empty() || !FileExists(path))
        return;
    const QImage source = quick ? m_cache.GetImage(path) : LoadFullImage(path);
    PageBackground* bg = SetPageBitmap(page, source, stretched);
    if (!bg)
        return;
    // Keeps the name as the caller gave it, so SetSize can pass it in again and have it resolved
    // the same way.
    bg->fileName = fileName;
    bg->path = path;
    bg->isMask = 0;
}

void CProdSpreadModel::FreePageBackgrounds()
{
    ClearPageBackground(1);
    ClearPageBackground(2);
}

// Stores the new size and loads both backgrounds again, in the quick form whatever form they had
// before.
void CProdSpreadModel::SetSize(int width, int height)
{
    m_sizeWidth = width;
    m_sizeHeight = height;
    for (int page = 1; page <= 2; ++page) {
        // Copies: the loaders clear the page first.
        const PageBackground old = m_backgrounds[PageIndex(page)];
        // A page filled from a file has a fileName and one from the catalogue an id, never both,
        // since each loader clears the page first.
        if (!old.fileName.empty())
            SetPageBackgroundFile(old.fileName, page, old.stretched, 1);
        else
            SetPageBackground(old.id, page, old.stretched, 1);
    }
}

// Empty here, so the model works without any controls. LayoutTemplate calls them in a fixed order:
// pictures, texts, then EndLayout.
void CProdSpreadModel::CreateTextItem(const QRect&, double, int, int, int, CProdDefCtrl&) {}
void CProdSpreadModel::CreatePictItem(const QRect&, double, int, int, int, CProdDefCtrl&) {}
void CProdSpreadModel::BeginTextItems(int) {}
void CProdSpreadModel::BeginPictItems(int) {}
void CProdSpreadModel::EndLayout() {}
void CProdSpreadModel::OnPageBackgroundSet(int) {}

// ---- Layout ------------------------------------------------------------------------

const CProdDefSpread* CProdSpreadModel::GetSpreadDef() const
{
    const CProdDefSpread* spread = nullptr;
    // Looked up on each call rather than kept, so no pointer outlives a change of the product
    // type.
    if (m_productType.FindSpread(m_spreadDefId, spread) != 0)
        return nullptr;
    return spread;
}

int CProdSpreadModel::GetPageCount() const
{
    const CProdDefSpread* spread = GetSpreadDef();
    // With no valid spread the model counts as one page, so callers never see 0.
    if (!spread)
        return 1;
    return m_productType.GetPagesPerSpread(spread) == 2 ? 2 : 1;
}

int CProdSpreadModel::LayoutTemplate(CProdDefTemplate& tmpl, int page)
{
    const CProdDefSpread* spread = GetSpreadDef();
    // The renderer measures pages without the spread definition; so must we,
    // or the two would place items differently.
    const int pageWidth = m_productType.GetPageWidth(&tmpl, nullptr);
    const int pageHeight = m_productType.GetPageHeight(&tmpl, nullptr);
    // Also guards the divisions below.
    if (pageWidth <= 0 || pageHeight <= 0) {
        LogSpread("CProdSpreadModel: template " + std::to_string(tmpl.m_id.m_value)
                  + " has no page size; nothing laid out");
        return 0;
    }
    double sx = static_cast<double>(m_layoutWidth) / pageWidth;
    double sy = static_cast<double>(m_layoutHeight) / pageHeight;
    // The layout height then shows only the work height. For a page 300 high with a work height of
    // 200 and a layout of 600, sy is 3 instead of 2, and items below 200 fall outside.
    if (m_workHeightMode && m_productType.m_workHeight.m_value > 0)
        sy = static_cast<double>(m_layoutHeight) / m_productType.m_workHeight.m_value;
    if (spread && m_productType.GetPagesPerSpread(spread) == 2)
        sx /= 2.0;
    // The layout area holds both pages side by side. With 1000 pixels and pages 200 wide, sx is 5
    // and then halved to 2.5; an item at 20 on page 2 lands at 50 + 500 = 550.
    const int xOffset = PageIndex(page) == 1 ? m_layoutWidth / 2 : 0;

    auto place = [&](CProdDefCtrl& item, bool text) {
        item.m_scaleX = sx;
        item.m_scaleY = sy;
        // Position and size are rounded separately, so a right edge can be a pixel off the scaled
        // one: at sx 2.5, left 1 and width 1 give 3 + 3 = 6, not 5.
        const QRect rect(RoundToInt(sx * item.m_left.m_value) + xOffset, RoundToInt(sy * item.m_top.m_value),
                         RoundToInt(sx * item.m_width.m_value), RoundToInt(sy * item.m_height.m_value));
        const int id = item.m_id.m_value;
        if (text)
            CreateTextItem(rect, item.m_rotate.m_value, page, id, id, item);
        else
            CreatePictItem(rect, item.m_rotate.m_value, page, id, id, item);
    };
    BeginPictItems(page);
    for (CProdDefCtrl& item : tmpl.m_imageItems)
        place(item, false);
    BeginTextItems(page);
    for (CProdDefCtrl& item : tmpl.m_textItems)
        place(item, true);
    EndLayout();
    return 0;
}

// Keeps the page's layout across a change of spread: a template of the same name is preferred to
// the spread's default if the spread allows it. With default 3 and a template 7 of that name, the
// result is 7, or 3 when 7 is not allowed. A default of 0 stays 0.
int CProdSpreadModel::FindAllowedTemplateByName(int defaultId, const std::string& name) const
{
    if (name.empty() || defaultId == 0)
        return defaultId;
    const CProdDefSpread* spread = GetSpreadDef();
    if (!spread)
        return defaultId;
    for (const CProdDefTemplate& tmpl : m_productType.m_templates) {
        const int id = tmpl.m_id.m_value;
        // An empty list of allowed templates allows all of them.
        const bool allowed = spread->m_allowedTemplates.m_values.empty() || spread->m_allowedTemplates.Contains(id);
        if (allowed && tmpl.m_name.m_value == name)
            return id == -1 ? defaultId : id;
    }
    return defaultId;
}

int CProdSpreadModel::SetSpreadDef(int spreadId)
{
    // Read first, because SetPageTemplate below overwrites the templates these names come from.
    const std::string name1 = m_pageTemplates[0].m_name.m_value;
    const std::string name2 = m_pageTemplates[1].m_name.m_value;
    Reset();
    // Stays at -1 when the id is unknown; the backgrounds are then cleared, but the page templates
    // are still the former ones.
    m_spreadDefId = -1;
    const CProdDefSpread* spread = nullptr;
    if (m_productType.FindSpread(spreadId, spread) != 0 || !spread)
        return -1;
    // Must be set before the calls below: the search by name and the layout both get the spread
    // through GetSpreadDef.
    m_spreadDefId = spreadId;
    const int left = FindAllowedTemplateByName(spread->m_templateLeft.m_value, name1);
    if (m_productType.GetPagesPerSpread(spread) == 2) {
        const int right = FindAllowedTemplateByName(spread->m_templateRight.m_value, name2);
        SetPageTemplate(1, left);
        SetPageTemplate(2, right);
    } else {
        SetPageTemplate(1, left);
    }
    return 0;
}

// ---- Pages -----------------------------------------------------------------------

int CProdSpreadModel::GetPageTemplateId(int page) const { return m_pageTemplates[PageIndex(page)].m_id.m_value; }
int CProdSpreadModel::GetPageBackgroundId(int page) const { return m_backgrounds[PageIndex(page)].id; }
int CProdSpreadModel::GetPagePredefPageId(int page) const { return m_predefPageIds[PageIndex(page)]; }
void CProdSpreadModel::SetPagePredefPageId(int page, int id) { m_predefPageIds[PageIndex(page)] = id; }
std::string CProdSpreadModel::GetPageBackgroundFileName(int page) const { return m_backgrounds[PageIndex(page)].fileName; }
std::string CProdSpreadModel::GetPageBackgroundName(int page) const { return m_backgrounds[PageIndex(page)].name; }
std::string CProdSpreadModel::GetPageBackgroundPath(int page) const { return m_backgrounds[PageIndex(page)].path; }
int CProdSpreadModel::GetPageBackgroundStretched(int page) const { return m_backgrounds[PageIndex(page)].stretched; }
int CProdSpreadModel::GetPageBackgroundIsMask(int page) const { return m_backgrounds[PageIndex(page)].isMask; }
// Refers to the page's own bitmap, so it changes as soon as the page is cleared or loaded again.
const QImage& CProdSpreadModel::GetPageBackgroundBitmap(int page) const { return m_backgrounds[PageIndex(page)].bitmap; }
// A z-index changed through this reference does not move the item in its list; call SortAllItems
// afterwards.
CProdDefTemplate& CProdSpreadModel::GetPageTemplate(int page) { return m_pageTemplates[PageIndex(page)]; }
const CProdDefTemplate& CProdSpreadModel::GetPageTemplate(int page) const { return m_pageTemplates[PageIndex(page)]; }

namespace {
// Picks the template that decides the page size: the left page's, or the right one's when a
// two-page spread has none on the left. Null when neither counts, an id of 0 meaning no template.
const CProdDefTemplate* SizeTemplate(const CProdDefTemplate (&templates)[2], int pageCount)
{
    const CProdDefTemplate* tmpl = &templates[0];
    if (pageCount == 2 && templates[0].m_id.m_value == 0)
        tmpl = &templates[1];
    return tmpl->m_id.m_value == 0 ? nullptr : tmpl;
}
} // namespace

int CProdSpreadModel::GetPageWidth() const
{
    // Passes the spread definition, which LayoutTemplate leaves out, so the two widths need not be
    // equal.
    return m_productType.GetPageWidth(SizeTemplate(m_pageTemplates, GetPageCount()), GetSpreadDef());
}

int CProdSpreadModel::GetPageHeight() const
{
    return m_productType.GetPageHeight(SizeTemplate(m_pageTemplates, GetPageCount()), GetSpreadDef());
}

void CProdSpreadModel::SetPagePredefPage(const CProdDefPredefProd& predefProd, int predefPageId, int page)
{
    const CProdDefPredefPage* predefPage = nullptr;
    if (predefProd.FindPage(predefPageId, predefPage) != 0 || !predefPage)
        return;
    // The template goes first, because the background below is set only on a page that has one.
    if (predefPage->m_templateId.m_value > 0)
        SetPageTemplate(page, predefPage->m_templateId.m_value);
    if (GetPageTemplateId(page) > 0 && predefPage->m_background.m_value > 0)
        SetPageBackground(predefPage->m_background.m_value, page, predefPage->m_backgroundStretched.m_value, 1);
    // Noted even when the page names no template or background; an unknown page id returned above
    // and changed nothing.
    m_predefPageIds[PageIndex(page)] = predefPageId;
}

void CProdSpreadModel::SetSpreadBackgroundFile(const std::string& fileName)
{
    // The same file is not read twice. To have it read again, call with an empty name first, which
    // drops the picture.
    if (fileName == m_spreadBackgroundFileName && !fileName.empty())
        return;
    m_spreadBackground = QImage();
    m_spreadBackgroundFileName.clear();
    if (fileName.empty() || !FileExists(fileName))
        return;
    QImage image = LoadFullImage(fileName);
    if (image.isNull())
        return;
    m_spreadBackground = std::move(image);
    // Set only after a successful load, so a file that failed is tried again on the next call.
    m_spreadBackgroundFileName = fileName;
}

// ---- Z-order --------------------------------------------------------------------

CProdDefCtrl* CProdSpreadModel::FindItem(int itemId, int page, bool text)
{
    CProdDefTemplate& tmpl = m_pageTemplates[PageIndex(page)];
    CProdDefCtrl* item = nullptr;
    const int found = text ? tmpl.FindTextItem(itemId, item) : tmpl.FindImageItem(itemId, item);
    // The pointer leads into the template's list and is good only until the next sort or change of
    // template.
    return found == 0 ? item : nullptr;
}

// Compares with the items of the same kind on both pages, not just the item's own. Items sharing
// the edge value all count: with 1, 4 and 4, both 4s are on top.
bool CProdSpreadModel::IsEdgeItem(int itemId, int page, bool text, bool top)
{
    const CProdDefCtrl* item = FindItem(itemId, page, text);
    if (!item)
        return false;
    bool any = false;
    int edge = 0;
    for (const CProdDefTemplate& tmpl : m_pageTemplates) {
        for (const CProdDefCtrl& other : text ? tmpl.m_textItems : tmpl.m_imageItems) {
            const int z = other.m_zIndex.m_value;
            // The first item sets the edge whatever its value, so negative z-indexes need no
            // special start value.
            if (!any || (top ? z > edge : z < edge))
                edge = z;
            any = true;
        }
    }
    return any && item->m_zIndex.m_value == edge;
}

bool CProdSpreadModel::IsTopTextItem(int itemId, int page) { return IsEdgeItem(itemId, page, true, true); }
bool CProdSpreadModel::IsTopPictItem(int itemId, int page) { return IsEdgeItem(itemId, page, false, true); }
bool CProdSpreadModel::IsBottomTextItem(int itemId, int page) { return IsEdgeItem(itemId, page, true, false); }
bool CProdSpreadModel::IsBottomPictItem(int itemId, int page) { return IsEdgeItem(itemId, page, false, false); }

// Orders two lists by z-index as one stack, then gives each list its own items back. With 5 and 1
// in listA and 3 in listB the joint order is 1, 3, 5, which leaves 1, 5 and 3.
void CProdSpreadModel::SortTemplateItems(std::deque<CProdDefCtrl>& listA, std::deque<CProdDefCtrl>& listB)
{
    struct Tagged {
        int tag;
        CProdDefCtrl* item;
    };
    std::vector<Tagged> all;
    all.reserve(listA.size() + listB.size());
    for (CProdDefCtrl& item : listA)
        all.push_back({1, &item});
    for (CProdDefCtrl& item : listB)
        all.push_back({2, &item});
    std::stable_sort(all.begin(), all.end(), [](const Tagged& a, const Tagged& b) {
        if (a.item->m_zIndex.m_value != b.item->m_zIndex.m_value)
            return a.item->m_zIndex.m_value < b.item->m_zIndex.m_value;
        // At equal z-index the first list goes before the second, and the stable sort keeps the
        // order within a list.
        return a.tag < b.tag;
    });
    // Built aside, because the tagged pointers lead into the old lists, which must stay in place
    // until the last item is out.
    std::deque<CProdDefCtrl> newA;
    std::deque<CProdDefCtrl> newB;
    for (const Tagged& t : all) {
        std::deque<CProdDefCtrl>& target = t.tag == 1 ? newA : newB;
        target.emplace_back();
        // Swaps the contents instead of copying them. Each item ends up at a new address, so
        // pointers and references taken before the sort must not be used after it.
        target.back().Swap(*t.item);
    }
    listA.swap(newA);
    listB.swap(newB);
}

void CProdSpreadModel::SortAllItems()
{
    // Pictures and texts are separate stacks, and a z-index is compared only within its own kind.
    SortTemplateItems(m_pageTemplates[0].m_imageItems, m_pageTemplates[1].m_imageItems);
    SortTemplateItems(m_pageTemplates[0].m_textItems, m_pageTemplates[1].m_textItems);
}

void CProdSpreadModel::SetTextItemZIndex(int itemId, int page, int zIndex)
{
    if (CProdDefCtrl* item = FindItem(itemId, page, true))
        item->m_zIndex.m_value = zIndex;
    SortTemplateItems(m_pageTemplates[0].m_textItems, m_pageTemplates[1].m_textItems);
}

void CProdSpreadModel::SetPictItemZIndex(int itemId, int page, int zIndex)
{
    if (CProdDefCtrl* item = FindItem(itemId, page, false))
        item->m_zIndex.m_value = zIndex;
    SortTemplateItems(m_pageTemplates[0].m_imageItems, m_pageTemplates[1].m_imageItems);
}

// Moves an item one z-index up or down, trading places with whatever holds that value on either
// page. Of 1, 2, 3, stepping the first forward gives 2, 1, 3. Across a gap, as in 1 and 5, it
// becomes 2 and the order stays.
void CProdSpreadModel::StepItemZIndex(int itemId, int page, bool forward, bool text)
{
    CProdDefCtrl* item = FindItem(itemId, page, text);
    if (!item)
        return;
    // An item brought to the front or back holds the extreme value: a step
    // past it would overflow, and the item is at that edge already.
    if (forward ? item->m_zIndex.m_value == INT_MAX : item->m_zIndex.m_value == INT_MIN)
        return;
    const int step = forward ? 1 : -1;
    item->m_zIndex.m_value += step;
    // Equals the item's former value plus step, so taking step off the others gives them that
    // former value and cannot overflow.
    const int z = item->m_zIndex.m_value;
    for (CProdDefTemplate& tmpl : m_pageTemplates)
        for (CProdDefCtrl& other : text ? tmpl.m_textItems : tmpl.m_imageItems)
            if (&other != item && other.m_zIndex.m_value == z)
                other.m_zIndex.m_value -= step;
    // The sort moves the items, so item must not be used from here on.
    if (text)
        SortTemplateItems(m_pageTemplates[0].m_textItems, m_pageTemplates[1].m_textItems);
    else
        SortTemplateItems(m_pageTemplates[0].m_imageItems, m_pageTemplates[1].m_imageItems);
}

void CProdSpreadModel::StepTextItemZIndex(int itemId, int page, bool forward) { StepItemZIndex(itemId, page, forward, true); }
void CProdSpreadModel::StepPictItemZIndex(int itemId, int page, bool forward) { StepItemZIndex(itemId, page, forward, false); }

} // namespace fw
