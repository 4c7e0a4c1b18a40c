/*
 * Draws one spread, described in XML or held by a live window, into a reusable bitmap and hands it
 * out as image copies, scaled thumbnails or JPEG and PNG page files. RenderSpread and AttachSpread
 * sort the template items of both pages into sets, then paint backgrounds, photos, mask
 * backgrounds and texts in that order. DrawTracked records the rectangles painted, so the next
 * rendering knows which pixels are stale, and ReadyArea clears those shortly before they are
 * painted over. FlushPending must run before the pixels are read. Photos and text blocks are
 * prepared on several threads but painted on one.
 */
#include "spread/prodspreadthumb.h"

#include "catalogue/effectlib.h"
#include "spread/attachedspread.h"
#include "spread/picturebudget.h"
#include "spread/sidebyside.h"
#include "core/imagefile.h"
#include "core/picturebuffers.h"
#include "core/shared/xmlnode.h"
#include "spread/spreadqueries.h"
#include "spread/spreadxml.h"
#include "spread/textlayout.h"

#include <QPainter>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <future>
#include <system_error>
#include <tuple>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace fw {

namespace {

// One store serves all instances and is not owned here, so it has to outlive the renderings that
// use it. It is atomic because ApplyFrameEffect loads it on the threads that read photos, while
// SetEffectLibrary may store another.
std::atomic<const CEffectLibStore*> g_effectLibrary{nullptr};

constexpr QRgb kFrameColor = 0xFFD3D1DDu;
// Larger bitmaps cannot be painted by the raster engine.
constexpr int kMaxBitmapSide = 32767;
// More drawings than this since a clear: the next clear takes the whole.
constexpr size_t kMaxDrawnRects = 64;
// Bitmaps from this size on are cleared with stores that bypass the cache:
// a print spread is much larger than it, and twice as fast so.
constexpr qsizetype kStreamClearBytes = 16 << 20;
// Clears from this size on run in bands side by side: starting the threads
// costs less than a tenth of the clear.
constexpr long long kBandClearBytes = 4 << 20;
constexpr unsigned kMaxClearThreads = 8;
// Bitmaps up to this size are cleared whole after a rendering: one run of
// stores costs less than the union of what was drawn, ragged in bands.
constexpr qsizetype kWholeClearBytes = 128 << 10;

// Fills n bytes at p with one value. With stream set, SSE2 stores that bypass the cache do the
// bulk and memset does the tail; without it memset does the whole. Streamed stores are weakly
// ordered, so the caller has to issue a store fence before other threads use the memory, as
// ClearArea does.
void FillBytes(uchar* p, size_t n, uchar byte, bool stream)
{
#if defined(__SSE2__)
    if (stream) {
        // The streaming store needs a 16-byte aligned address, so single bytes are written up to
        // the next boundary: an address ending in hex 5 takes 11 of them. From an aligned start,
        // 200 bytes then make three rounds of 64, and the last 8 are left to memset.
        for (; (reinterpret_cast<uintptr_t>(p) & 15) != 0 && n > 0; ++p, --n)
            *p = byte;
        const __m128i v = _mm_set1_epi8(static_cast<char>(byte));
        for (; n >= 64; p += 64, n -= 64) {
            _mm_stream_si128(reinterpret_cast<__m128i*>(p), v);
            _mm_stream_si128(reinterpret_cast<__m128i*>(p + 16), v);
            _mm_stream_si128(reinterpret_cast<__m128i*>(p + 32), v);
            _mm_stream_si128(reinterpret_cast<__m128i*>(p + 48), v);
        }
    }
#else
    (void)stream;
#endif
    std::memset(p, byte, n);
}

std::string Format(const char* format, int value, const std::string& text)
{
    // A text longer than 511 characters is cut off by snprintf, never written past the buffer.
    char buffer[512];
    std::snprintf(buffer, sizeof buffer, format, value, text.c_str());
    return buffer;
}

// The path is put in by replacing the first "%s", not by printf: a path of any length fits, and a
// percent sign within it is not taken for a format. A format without "%s" comes back unchanged.
std::string FormatPath(const char* format, const std::string& path)
{
    std::string text(format);
    const size_t at = text.find("%s");
    if (at != std::string::npos)
        text.replace(at, 2, path);
    return text;
}

const char kBadCropMessage[] = "RenderPicture(): Could not clone bitmap for selpic for file %s.";

// Why a frame's picture did not load, in the words of the renderer that
// asked; empty for a picture that loaded.
std::string PhotoLoadFailureText(PhotoLoadResult result, const std::string& path, const std::string& fileName,
                                 const char* notFoundMessage, const char* unreadableMessage)
{
    switch (result) {
    case PhotoLoadResult::Ok:
        break;
    case PhotoLoadResult::NotFound:
        // ResolvePhotoPath may have given no path at all; the name from the XML is then the one
        // thing that tells which photo is meant.
        return FormatPath(notFoundMessage, path.empty() ? fileName : path);
    case PhotoLoadResult::Unreadable:
        return FormatPath(unreadableMessage, path);
    case PhotoLoadResult::BadCrop:
        return FormatPath(kBadCropMessage, path);
    }
    return {};
}

// An image of that size, cleared; null when it cannot be made.
QImage NewBitmap(int width, int height, QRgb fill)
{
    if (width < 1 || height < 1 || width > kMaxBitmapSide || height > kMaxBitmapSide)
        return {};
    QImage image(width, height, QImage::Format_ARGB32_Premultiplied);
    if (!image.isNull())
        image.fill(QColor::fromRgba(fill));
    return image;
}

// A picture read at least as large as needed for minW x minH (never above
// its own size).
QImage LoadPictureAtLeast(const std::string& path, int minW, int minH)
{
    int width = 0;
    int height = 0;
    int colors = 0;
    if (GetImageFileInfo(path, width, height, colors) != 0 || width < 1 || height < 1)
        return {};
    // The larger of the two ratios is taken so that both sides reach the size asked for. A 4000 x
    // 2000 picture wanted for 1000 x 1000 gives 0.25 and 0.5, so it is read at 2000 x 1000. The
    // cap of 1.0 keeps a small picture from being enlarged, and rounding up keeps a side from
    // ending one pixel short.
    const double scale = std::min(1.0, std::max(static_cast<double>(minW) / width,
                                                 static_cast<double>(minH) / height));
    return LoadImageScaled(path, std::max(1, static_cast<int>(std::ceil(width * scale))),
                           std::max(1, static_cast<int>(std::ceil(height * scale))), false);
}

} // namespace

// This order is the drawing order: a lower z-index is painted first and so lies underneath, and on
// a tie page 1 comes before page 2, then the lower id. Two entries equal in all three count as the
// same one, so a set keeps the first and refuses the second.
bool CProdThumbItem::operator<(const CProdThumbItem& other) const
{
    if (item.m_zIndex.m_value != other.item.m_zIndex.m_value)
        return item.m_zIndex.m_value < other.item.m_zIndex.m_value;
    if (page != other.page)
        return page < other.page;
    return item.m_id.m_value < other.item.m_id.m_value;
}

CProdSpreadThumb::CProdSpreadThumb()
    : m_colors(ThumbColors::FromConfiguration())
{
    m_shadeColor = MakeColorRef(0xE0, 0xE0, 0xE0);
}

CProdSpreadThumb::~CProdSpreadThumb() = default;

void CProdSpreadThumb::SetEffectLibrary(const CEffectLibStore* store)
{
    g_effectLibrary.store(store);
}

const CEffectLibStore* CProdSpreadThumb::GetEffectLibrary()
{
    return g_effectLibrary.load();
}

// Takes the page's size in pixels from the type, or works it out from the page size and the
// resolution when either side is missing. Both sides are then worked out anew, so the two never
// come from different sources. A spread too large for the raster engine gives 0 x 0, not a reduced
// size.
QSize CProdSpreadThumb::GetPrintBitmapSize(const CProdDefType& type, const CProdDefTemplate* tmpl,
                                           const CProdDefSpread* spread)
{
    const long long pages = type.GetPagesPerSpread(spread) == 2 ? 2 : 1;
    long long width = type.GetPageWidthPx(tmpl, spread);
    long long height = type.GetPageHeightPx(tmpl, spread);
    if (width < 1 || height < 1) {
        // The arithmetic is done in 64 bits and the division drops the remainder: a page width of
        // 210 at 300 dpi gives 210 * 300 / 15 = 4200 pixels, and two pages side by side 8400.
        const long long dpi = type.m_highDpi.m_value;
        width = static_cast<long long>(type.GetPageWidth(tmpl, spread)) * dpi / 15;
        height = static_cast<long long>(type.GetPageHeight(tmpl, spread)) * dpi / 15;
    }
    width *= pages;
    if (width < 1 || height < 1 || width > kMaxBitmapSide || height > kMaxBitmapSide)
        return {0, 0};
    return {static_cast<int>(width), static_cast<int>(height)};
}

// This colour fills the bitmap GetScaledBitmap makes, around and beneath the scaled picture. The
// rendering itself does not use it: SizeBitmap clears that to white or to transparent.
void CProdSpreadThumb::SetBackgroundColor(ColorRef color)
{
    m_backgroundColor = ArgbFromColorRef(color, 255);
}

// Makes the bitmap to render into, on the memory of the previous one where that fits. The pixels
// of a reused block are whatever was drawn last; m_storeZero tells SizeBitmap whether they are
// fresh zeros instead. Gives a null image when the size is out of range or memory is short.
QImage CProdSpreadThumb::NewRenderBitmap(int width, int height)
{
    // The old bitmap has to go first: it holds a share of m_store, and while it does, the use
    // count below stays above 1 and the memory could never be reused.
    m_renderBitmap = QImage();
    if (width < 1 || height < 1 || width > kMaxBitmapSide || height > kMaxBitmapSide)
        return {};
    const size_t bytes = static_cast<size_t>(width) * static_cast<size_t>(height) * 4;
    // The pixels are taken over only when no image outside holds them, and
    // a small bitmap does not keep a print spread's memory alive.
    m_storeZero = false;
    // A block of 4,000,000 bytes serves bitmaps from 1,000,000 bytes up to its full size; a
    // smaller or larger one gets a block of its own. A use count above 1 means that another image
    // still shows these pixels, and drawing into them would change it.
    if (!m_store || m_store.use_count() > 1 || m_storeBytes < bytes || m_storeBytes / 4 > bytes) {
        m_store.reset();
        m_storeBytes = 0;
        // Zeroed memory: a large block comes fresh from the system, whose
        // pages are zero until written, and zero is transparent.
        m_store = std::shared_ptr<uchar[]>(NewLargeBlock(bytes), [bytes](uchar* p) { FreeLargeBlock(p, bytes); });
        if (!m_store)
            return {};
        m_storeBytes = bytes;
        m_storeZero = true;
    }
    // The image owns a share of the block through this heap-held pointer, which Qt deletes when
    // the last QImage sharing the pixels is gone. The block therefore outlives m_store if an image
    // does. A null image has taken nothing over, so the holder is deleted here instead.
    auto* hold = new std::shared_ptr<uchar[]>(m_store);
    QImage image(
        m_store.get(), width, height, static_cast<qsizetype>(width) * 4, QImage::Format_ARGB32_Premultiplied,
        [](void* info) { delete static_cast<std::shared_ptr<uchar[]>*>(info); }, hold);
    if (image.isNull())
        delete hold;
    return image;
}

// Sets the region to the fill chosen by SizeBitmap, leaving m_pending and m_drawn alone: the
// callers keep those in step. Parts of the region outside the bitmap are cut off, so a caller may
// pass more than the bitmap holds.
void CProdSpreadThumb::ClearArea(const QRegion& region)
{
    if (region.isEmpty() || m_renderBitmap.isNull())
        return;
    if (m_renderBitmap.format() != QImage::Format_ARGB32_Premultiplied) {
        QPainter painter(&m_renderBitmap);
        // Source mode replaces the pixels. With the default mode a transparent fill would be
        // blended over them and leave the old drawing in place.
        painter.setCompositionMode(QPainter::CompositionMode_Source);
        for (const QRect& rect : region)
            painter.fillRect(rect, QColor::fromRgba(m_clearedFill));
        return;
    }
    // Byte-wise: both whites are one repeated byte premultiplied.
    const uchar byte = qAlpha(m_clearedFill) ? 0xFF : 0x00;
    // The choice depends on the size of the whole bitmap, not of the area: from 16 MB on, such as
    // 2048 x 2048 pixels, even a small clear is streamed.
    const bool stream = m_renderBitmap.sizeInBytes() >= kStreamClearBytes;
    // Taken once, before the bands start: bits() may detach the image, which must not happen while
    // several threads write through the pointer.
    uchar* bits = m_renderBitmap.bits();
    const size_t pitch = static_cast<size_t>(m_renderBitmap.bytesPerLine());
    std::vector<QRect> areas;
    long long pixels = 0;
    // The span starts out inverted, top below bottom, so that the first area sets both ends. The
    // bands later divide just the rows between them, not the whole height.
    int spanTop = m_renderBitmap.height();
    int spanBottom = -1;
    for (const QRect& rect : region) {
        const QRect area = rect.intersected(m_renderBitmap.rect());
        if (!area.isEmpty()) {
            areas.push_back(area);
            pixels += static_cast<long long>(area.width()) * area.height();
            spanTop = std::min(spanTop, area.top());
            spanBottom = std::max(spanBottom, area.bottom());
        }
    }
    if (areas.empty())
        return;
    // Rows first..last of every area; whole-width rows are one run.
    const auto clearRows = [&](int first, int last) {
        for (const QRect& area : areas) {
            const int top = std::max(first, area.top());
            const int bottom = std::min(last, area.bottom());
            if (top > bottom)
                continue;
            // With no gap between the rows, they are filled in one go. In a bitmap 1000 pixels
            // wide, whose lines are 4000 bytes, rows 10 to 19 are a single run of 40000 bytes
            // starting at byte 40000.
            if (area.left() == 0 && area.width() * 4 == static_cast<int>(pitch)) {
                FillBytes(bits + top * pitch, static_cast<size_t>(bottom - top + 1) * pitch, byte, stream);
                continue;
            }
            for (int y = top; y <= bottom; ++y)
                FillBytes(bits + y * pitch + static_cast<size_t>(area.left()) * 4,
                          static_cast<size_t>(area.width()) * 4, byte, stream);
        }
#if defined(__SSE2__)
        if (stream)
            _mm_sfence();   // the streamed stores are seen before the bitmap is handed on
#endif
    };
    // A print page's clear is bound by memory writes, which one core cannot
    // fill: bands of the rows it reaches are cleared side by side.
    const unsigned cores = SideBySideThreads();
    const int rows = spanBottom - spanTop + 1;
    const int bands = pixels * 4 >= kBandClearBytes ? static_cast<int>(std::clamp(cores, 1u, kMaxClearThreads)) : 1;
    // Rounded up so that the bands reach the last row: 100 rows in 8 bands make 13 a band, and the
    // last band gets the 9 left over. With few rows the later bands start beyond the span, where
    // clearRows finds its top below its bottom and does nothing. No row belongs to two bands, so
    // the threads never write the same pixels.
    const int rowsPerBand = (rows + bands - 1) / bands;
    RunSideBySide(static_cast<size_t>(bands), static_cast<unsigned>(bands), [&](size_t band) {
        const int first = spanTop + static_cast<int>(band) * rowsPerBand;
        clearRows(first, std::min(spanBottom, first + rowsPerBand - 1));
    });
}

// Clears what is still stale. Whatever hands out, scales or saves the pixels needs this first, or
// parts no drawing reached would still show the previous rendering.
void CProdSpreadThumb::FlushPending()
{
    if (m_pending.isEmpty())
        return;
    // The clear itself changes the bitmap's key. The new key is adopted only if the old one was
    // known; otherwise something else has drawn on the bitmap, and the mismatch must stay so that
    // SizeBitmap clears the whole.
    const bool tracked = m_renderBitmap.cacheKey() == m_drawnKey;
    ClearArea(m_pending);
    m_pending = QRegion();
    if (tracked)
        m_drawnKey = m_renderBitmap.cacheKey();
}

// Called just before bounds is painted, clears the stale pixels in it. The part that an opaque
// source will cover is left uncleared and noted in m_covered, for DrawTracked to clear if the
// picture is not painted after all. An empty cover means that everything stale in bounds is
// cleared, as a drawing that blends with what lies beneath needs.
void CProdSpreadThumb::ReadyArea(const QRect& bounds, const QRect& cover, const QImage& source)
{
    m_covered = QRegion();
    if (m_pending.isEmpty())
        return;
    QRegion stale = m_pending.intersected(bounds);
    if (stale.isEmpty())
        return;
    // What an opaque picture paints over needs no clearing first.
    if (!cover.isEmpty() && stale.intersects(cover) && IsOpaqueImage(source)) {
        // The covered part leaves m_pending at once, although its pixels are still old: left
        // there, the closing FlushPending would wipe out the picture just painted.
        m_covered = stale.intersected(cover);
        stale -= m_covered;
        m_pending -= m_covered;
    }
    ClearArea(stale);
    m_pending -= stale;
}

// Runs one drawing on m_renderBitmap and keeps the records for the next clear. bounds must hold
// every pixel that draw may touch, because a large bitmap is later cleared just where the recorded
// rectangles lie. draw is given the hook that clears stale pixels and has to call it before it
// paints; a result other than 0 means that the picture was not painted.
template <typename Draw>
int CProdSpreadThumb::DrawTracked(const QRect& bounds, Draw draw)
{
    // Has to be compared before draw runs, as drawing changes the key. If the keys differ already,
    // something has drawn on the bitmap unrecorded, and neither key nor rectangle is kept, so that
    // the next SizeBitmap clears everything.
    const bool tracked = m_renderBitmap.cacheKey() == m_drawnKey;
    m_covered = QRegion();
    const BeforePaint ready = [this](const QRect& area, const QRect& cover, const QImage& source) {
        ReadyArea(area, cover, source);
    };
    const int result = draw(ready);
    if (result != 0)
        ClearArea(m_covered);   // left uncleared for a picture that was not painted
    m_covered = QRegion();
    if (tracked && !m_renderBitmap.isNull()) {
        const QRect area = bounds.intersected(m_renderBitmap.rect());
        if (m_drawn.size() >= kMaxDrawnRects)
            m_drawn.assign(1, m_renderBitmap.rect());
        else if (!area.isEmpty())
            m_drawn.push_back(area);
        m_drawnKey = m_renderBitmap.cacheKey();
    }
    return result;
}

// Readies the bitmap for a new rendering without clearing it: the stale pixels are put in
// m_pending, to be cleared by ReadyArea or FlushPending. How much is stale depends on the case:
// everything for a new size, a changed fill or an untracked change, otherwise what was drawn since
// the last time.
void CProdSpreadThumb::SizeBitmap(int width, int height)
{
    const QRgb fill = m_transparentBackground ? 0x00FFFFFFu : 0xFFFFFFFFu;
    if (m_renderBitmap.isNull() || width != m_layoutWidth || height != m_layoutHeight) {
        SetLayoutSize(width, height);
        m_renderBitmap = NewRenderBitmap(width, height);
        // A fresh zeroed bitmap is already cleared to transparent.
        const bool cleared = m_storeZero && qPremultiply(fill) == 0;
        // Zeroed memory can stand in for a transparent clear, as transparent white is 0 once
        // premultiplied. An opaque page needs its white written, and a reused block holds old
        // pixels, so for both the whole is stale.
        m_pending = cleared ? QRegion() : QRegion(m_renderBitmap.rect());
        m_drawn.clear();
    } else if (m_renderBitmap.cacheKey() != m_drawnKey || fill != m_clearedFill) {
        // Either a drawing went past DrawTracked or the fill changed between white and
        // transparent. In both cases the rectangles in m_drawn no longer tell which pixels are
        // wrong.
        m_pending = QRegion(m_renderBitmap.rect());
        m_drawn.clear();
    } else if (m_renderBitmap.sizeInBytes() <= kWholeClearBytes) {
        // The rest is still cleared: clearing it again changes nothing.
        if (!m_drawn.empty())
            m_pending = QRegion(m_renderBitmap.rect());
        m_drawn.clear();
    } else {
        // Only what the last rendering drew is stale.
        for (const QRect& rect : m_drawn)
            m_pending += rect;
        m_drawn.clear();
    }
    m_drawnKey = m_renderBitmap.cacheKey();
    m_clearedFill = fill;
    // Drawing over an opaque page never lowers its alpha.
    m_bitmapOpaque = !m_transparentBackground;
}

// For a caller that wants a bitmap cleared at once: SizeBitmap alone leaves old pixels in place
// until they are flushed.
void CProdSpreadThumb::PrepareBitmap(int width, int height)
{
    SizeBitmap(width, height);
    FlushPending();
}

// Starts a new rendering at the current layout size. The pixels are marked stale but not yet
// cleared, so whoever calls this has to see to a FlushPending on each way out; RenderSpread and
// AttachSpread do it with a guard object, ClearRender at once.
void CProdSpreadThumb::ResetRender()
{
    // Dropped, not cleared: RenderTexts makes a new layer when the first text needs one, and
    // SavePageFile takes a missing layer to mean that there was no text.
    m_textLayerBitmap = QImage();
    SizeBitmap(m_layoutWidth, m_layoutHeight);
    // Lets DrawFrame put the border on once more, since the one drawn on the last rendering is now
    // stale.
    m_frameDrawn = 0;
    for (int page = 1; page <= 2; ++page) {
        CProdDefTemplate& tmpl = GetPageTemplate(page);
        tmpl.ResetFields();
        tmpl.m_imageItems.clear();
        tmpl.m_textItems.clear();
    }
}

void CProdSpreadThumb::ClearRender()
{
    ResetRender();
    FlushPending();
}

void CProdSpreadThumb::Reset()
{
    ClearRender();
}

void CProdSpreadThumb::LogMessage(const std::string& text) const
{
    LogSpread("CProdSpreadThumb: " + text);
}

int CProdSpreadThumb::DrawImageInRect(QImage& target, const QImage& picture, const QRect& rect,
                                      double angle)
{
    // Just the render bitmap has records to keep. The text layer is another target of this method,
    // and it is drawn on directly because it starts out cleared.
    if (&target != &m_renderBitmap)
        return fw::DrawImageInRect(target, picture, rect, angle, m_highQuality != 0);
    return DrawTracked(ImageInRectBounds(rect, angle), [&](const BeforePaint& ready) {
        return fw::DrawImageInRect(target, picture, rect, angle, m_highQuality != 0, ready);
    });
}

int CProdSpreadThumb::PageCount() const
{
    return GetPageCount();
}

QRect CProdSpreadThumb::PageArea(int page) const
{
    return PageArea(page, PageCount());
}

QRect CProdSpreadThumb::PageArea(int page, int pageCount) const
{
    if (pageCount < 2)
        return QRect(0, 0, m_layoutWidth, m_layoutHeight);
    // The odd column of an uneven width goes to page 2: a layout 101 wide gives page 1 the columns
    // 0 to 49 and page 2 the columns 50 to 100.
    const int half = m_layoutWidth / 2;
    return page == 2 ? QRect(half, 0, m_layoutWidth - half, m_layoutHeight)
                     : QRect(0, 0, half, m_layoutHeight);
}

// ---- Spread from XML ------------------------------------------------------------------

bool CProdSpreadThumb::SetupPage(const CXmlNode* pageNode, int page, CProdDefTemplate& tmpl,
                                 int& isMask, CProdThumbItemSet& pictures, CProdThumbItemSet& texts)
{
    std::optional<CProdDefTemplate> ownLayout;
    const CProdDefTemplate* used =
        SetupPageFor(m_productType, GetSpreadDef(), pageNode, page, ownLayout, isMask, pictures, texts);
    // A page's own layout can be moved out because it is local to this call; the type's template
    // is shared and has to be copied. Without a usable template, tmpl is left as it was.
    if (used)
        tmpl = ownLayout ? std::move(*ownLayout) : *used;
    return used != nullptr;
}

namespace {

// Whether the page holds a child of that name for the template item id:
// only those items are drawn.
bool PageHoldsItem(const CXmlNode* pageNode, const char* name, int id)
{
    for (const auto& child : pageNode->Children())
        if (child->Name() == name && child->GetChildInt(spreadxml::kId) == id)
            return true;
    return false;
}

} // namespace

// Finds the page's template and enters its items into the two sets, with the scale that turns page
// units into pixels. The result points either into type or into ownLayout, so the caller keeps
// both while it uses it. The entries hold copies of the items and need neither, but they do point
// to pageNode. Null means that the page has no template or no usable page size, and nothing has
// been added.
const CProdDefTemplate* CProdSpreadThumb::SetupPageFor(const CProdDefType& type, const CProdDefSpread* spread,
                                                       const CXmlNode* pageNode, int page,
                                                       std::optional<CProdDefTemplate>& ownLayout, int& isMask,
                                                       CProdThumbItemSet& pictures, CProdThumbItemSet& texts)
{
    // A page with a layout of its own is drawn from a copy: it must never
    // reach the type's template and so the pages rendered after this one.
    const CProdDefTemplate* tmpl = FindPageTemplate(pageNode, type, ownLayout);
    if (!tmpl)
        return nullptr;

    const int pageWidth = m_productType.GetPageWidth(tmpl, nullptr);
    const int pageHeight = type.GetPageHeight(tmpl, nullptr);
    const int workHeight = type.m_workHeight.m_value;
    const int heightUnits = (m_workHeightMode && workHeight > 0) ? workHeight : pageHeight;
    if (pageWidth <= 0 || heightUnits <= 0) {
        LogMessage("SetupPage(): template " + std::to_string(tmpl->m_id.m_value) + " has no page size.");
        return nullptr;
    }
    // The layout spans the whole spread, so with two pages each has half of its width: 800 pixels
    // over a page width of 200 give 4.0, halved to 2.0 pixels a unit. The height is shared by both
    // pages and is not halved.
    double sx = static_cast<double>(m_layoutWidth) / pageWidth;
    const double sy = static_cast<double>(m_layoutHeight) / heightUnits;
    if (spread && type.GetPagesPerSpread(spread) == 2)
        sx /= 2.0;

    isMask = pageNode->GetChildInt(spreadxml::kBackgroundIsMask);
    // An item is copied once, straight into its entry: a template item is
    // a record of many fields. An entry an earlier rendering left takes the
    // item's values, which costs less than making the record anew.
    auto add = [&](const CProdDefCtrl& source, const char* name, CProdThumbItemSet& set) {
        if (!PageHoldsItem(pageNode, name, source.m_id.m_value))
            return;
        if (m_spareItems.empty()) {
            set.emplace(page, pageNode, source, sx, sy);
            return;
        }
        CProdThumbItemSet::node_type node = std::move(m_spareItems.back());
        m_spareItems.pop_back();
        CProdThumbItem& entry = node.value();
        // Page, id and z-index decide the place in the set, so they may be changed only while the
        // node is outside it. Every field is set anew, since a spare still holds the item and the
        // page pointer of an earlier rendering.
        entry.page = page;
        entry.pageNode = pageNode;
        entry.item = source;
        entry.item.m_scaleX = sx;
        entry.item.m_scaleY = sy;
        auto added = set.insert(std::move(node));
        // The set already holds an equal entry. It hands the node back, which returns to the
        // spares.
        if (!added.inserted)
            m_spareItems.push_back(std::move(added.node));
    };
    for (const CProdDefCtrl& item : tmpl->m_imageItems)
        add(item, spreadxml::kPhoto, pictures);
    for (const CProdDefCtrl& item : tmpl->m_textItems)
        add(item, spreadxml::kText, texts);
    return tmpl;
}

// Renders a spread from its XML. The return is -1 when the spread or its definition is missing,
// and also when one or more photos failed, in which case the rest is drawn all the same. A page
// without a usable template is left blank and does not count as a failure.
int CProdSpreadThumb::RenderSpread(const std::string& folder, const CXmlNode* spread, int textLayer)
{
    m_textLayer = textLayer;
    // Stale pixels are cleared as drawings reach them, the rest at the end.
    ResetRender();
    // The destructor flushes on every way out, the early returns included, so a failed rendering
    // leaves a cleared bitmap and not the previous spread.
    struct Flush {
        CProdSpreadThumb& thumb;
        ~Flush() { thumb.FlushPending(); }
    } flush{*this};
    if (!spread)
        return -1;

    m_spreadDefId = spread->GetChildInt(spreadxml::kSpreadId);
    if (!GetSpreadDef()) {
        LogMessage(Format("RenderSpread(): Spread with id = %d not found in product type with product code = %s.",
                          m_spreadDefId, m_productType.m_productCode.m_value));
        return -1;
    }

    CProdThumbItemSet pictures;
    CProdThumbItemSet texts;
    // These stay alive until the end of the method because the templates below may point into
    // them, and a mask background still needs its page's template after the photos.
    std::optional<CProdDefTemplate> ownLayouts[2];
    const CProdDefTemplate* templates[2] = {nullptr, nullptr};
    const CXmlNode* pageNodes[2] = {nullptr, nullptr};
    int isMask[2] = {0, 0};
    for (int page = 1; page <= 2; ++page) {
        pageNodes[page - 1] = GetSpreadPageNode(spread, page);
        templates[page - 1] = SetupPageFor(m_productType, GetSpreadDef(), pageNodes[page - 1], page,
                                           ownLayouts[page - 1], isMask[page - 1], pictures, texts);
    }

    for (int page = 1; page <= 2; ++page)
        if (templates[page - 1] && isMask[page - 1] == 0)
            RenderPageBackground(page, pageNodes[page - 1], *templates[page - 1]);
    const int failures = RenderPhotos(folder, pictures);
    // A mask background lies over the photos.
    for (int page = 1; page <= 2; ++page)
        if (templates[page - 1] && isMask[page - 1] != 0)
            RenderPageBackground(page, pageNodes[page - 1], *templates[page - 1]);
    RenderTexts(texts);
    DrawSpreadOverlay();
    KeepSpareItems(pictures);
    KeepSpareItems(texts);
    return failures == 0 ? 0 : -1;
}

void CProdSpreadThumb::KeepSpareItems(CProdThumbItemSet& items)
{
    // Taking a node out of the set frees no memory, so SetupPageFor can use it again for the next
    // spread. Pointers to these entries must be out of use by now; the page pointers inside go
    // stale and are overwritten on reuse.
    while (!items.empty())
        m_spareItems.push_back(items.extract(items.begin()));
}

void CProdSpreadThumb::DrawSpreadOverlay()
{
    const QImage& overlay = GetSpreadBackgroundBitmap();
    if (overlay.isNull() || m_renderBitmap.isNull())
        return;
    DrawTracked(m_renderBitmap.rect(), [&](const BeforePaint& ready) {
        DrawStretchedBackground(m_renderBitmap, overlay, m_renderBitmap.rect(), 0, 0, m_highQuality != 0, ready);
        return 0;
    });
}

// ---- Spread from a live window ---------------------------------------------------------

int CProdSpreadThumb::AttachSpread(const IAttachedSpread& window, const CXmlNode* spread, const std::string& folder)
{
    m_textLayer = 0;
    // Kept for RenderAttachedPicture, which reads a photo's file itself when the window has no
    // picture of it yet.
    m_attachedFolder = folder;
    ResetRender();
    struct Flush {
        CProdSpreadThumb& thumb;
        ~Flush() { thumb.FlushPending(); }
    } flush{*this};
    if (!spread)
        return -1;

    const CProdDefType& type = window.GetAttachedProductType();
    m_spreadDefId = spread->GetChildInt(spreadxml::kSpreadId);
    const CProdDefSpread* definition = nullptr;
    if (type.FindSpread(m_spreadDefId, definition) != 0 || !definition) {
        LogMessage(Format("AttachSpread(): Spread with id = %d not found in product type with product code = %s.",
                          m_spreadDefId, m_productType.m_productCode.m_value));
        return -1;
    }

    // The pages' own layouts are read into copies: the window's type stays
    // as the window made it.
    CProdThumbItemSet pictures;
    CProdThumbItemSet texts;
    for (int page = 1; page <= 2; ++page) {
        std::optional<CProdDefTemplate> ownLayout;
        int isMask = 0;
        const CProdDefTemplate* tmpl = SetupPageFor(type, definition, GetSpreadPageNode(spread, page), page,
                                                    ownLayout, isMask, pictures, texts);
        // The own layout ends with this pass of the loop, so the height is noted now for the
        // backgrounds drawn later. 0 stands for a page without a usable template.
        m_attachedPageHeights[page - 1] = tmpl ? type.GetPageHeight(tmpl, nullptr) : 0;
    }
    DrawAttachedBackgrounds(window, definition, 0);
    const int failures = RenderAttachedPhotos(window, pictures);
    DrawAttachedBackgrounds(window, definition, 1);
    RenderAttachedTexts(window, texts);
    KeepSpareItems(pictures);
    KeepSpareItems(texts);
    return failures == 0 ? 0 : -1;
}

// Called twice: with mask 0 before the photos and with mask 1 after them. Each call paints the
// pages whose background is of that kind and passes over the others.
void CProdSpreadThumb::DrawAttachedBackgrounds(const IAttachedSpread& window, const CProdDefSpread* spread,
                                               int mask)
{
    if (m_renderBitmap.isNull())
        return;
    const CProdDefType& type = window.GetAttachedProductType();
    const int pageCount = spread && type.GetPagesPerSpread(spread) == 2 ? 2 : 1;
    const int workHeight = m_workHeightMode ? type.m_workHeight.m_value : 0;
    for (int page = 1; page <= pageCount; ++page) {
        const QImage bitmap = window.GetAttachedPageBackground(page);
        if (bitmap.isNull() || (window.GetAttachedPageIsMask(page) != 0) != (mask != 0))
            continue;
        const QRect area = PageArea(page, pageCount);
        // A page without a noted height falls back to the height the type gives for the spread's
        // definition.
        const int pageHeight = m_attachedPageHeights[page - 1] > 0 ? m_attachedPageHeights[page - 1]
                                                                   : type.GetPageHeight(nullptr, spread);
        DrawTracked(area, [&](const BeforePaint& ready) {
            DrawStretchedBackground(m_renderBitmap, bitmap, area, workHeight > 0 ? workHeight : 0, pageHeight,
                                    m_highQuality != 0, ready);
            if (workHeight > 0) {
                // The fade is drawn without the hook, over whatever the area holds. Stale pixels
                // the background did not reach must be gone by then, or the fade would be laid
                // over the previous rendering.
                ReadyArea(area, QRect(), QImage());
                DrawWorkHeightFade(m_renderBitmap, area, ArgbFromColorRef(window.GetAttachedShadeColor(), 255));
            }
            return 0;
        });
    }
}

// Returns the number of photos that could not be drawn, going through the set in drawing order.
// The item's id picks the photo nodes of its page.
int CProdSpreadThumb::RenderAttachedPhotos(const IAttachedSpread& window, const CProdThumbItemSet& pictures)
{
    int failures = 0;
    for (const CProdThumbItem& entry : pictures) {
        if (!entry.pageNode)
            continue;
        for (const auto& child : entry.pageNode->Children()) {
            if (child->Name() != spreadxml::kPhoto
                || child->GetChildInt(spreadxml::kId) != entry.item.m_id.m_value)
                continue;
            if (RenderAttachedPicture(window, entry.page, child.get(), entry.item) != 0)
                ++failures;
        }
    }
    return failures;
}

// Draws one frame as the window shows it: the window's own crop if there is one, else the photo's
// file, else a placeholder. A frame that the template fixes stays blank when the window reports it
// empty. -1 means that the window knows no such frame or that the drawing failed; a placeholder
// counts as success.
int CProdSpreadThumb::RenderAttachedPicture(const IAttachedSpread& window, int page, const CXmlNode* photo,
                                            const CProdDefCtrl& item)
{
    AttachedPicture picture;
    // RenderPicture below answers 0 for a photo without a file name although it draws nothing. The
    // name is therefore tested first, or an empty frame would end there and never get its
    // placeholder.
    if (!window.GetAttachedPicture(page, item.m_id.m_value, picture))
        return -1;
    // A photo the window is still loading (just placed, or its copy still
    // being made) has no picture yet: its file has, so the frame does not
    // show as empty. One that cannot be read shows as the window has it.
    if (picture.crop.isNull() && photo && !m_attachedFolder.empty()
        && !photo->GetChildText(spreadxml::kFileName).empty()
        && RenderPicture(m_attachedFolder, page, photo, item) == 0)
        return 0;
    if (picture.empty && item.m_readOnly.m_value != 0)
        return 0;
    if (picture.crop.isNull()) {
        DrawPlaceholder(item, page, m_colors.emptyPicture, true);
        return 0;
    }
    QImage crop = picture.crop.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    return DrawFramePicture(crop, item, page, picture.effectId, picture.effectCategoryId);
}

namespace {

// Calls fn(entry, state, width, height, rect) for each text of the set that
// has a state: the block keeps the size it was given, in whole millimetres.
template <class Fn>
void ForEachTextBlock(const CProdThumbItemSet& texts, int layoutWidth, Fn fn)
{
    for (const CProdThumbItem& entry : texts) {
        if (!entry.pageNode)
            continue;
        for (const auto& child : entry.pageNode->Children()) {
            if (child->Name() != spreadxml::kText
                || child->GetChildInt(spreadxml::kId) != entry.item.m_id.m_value)
                continue;
            const CXmlNode* stateNode = child->FindChild(spreadxml::kState);
            if (!stateNode)
                continue;
            SpreadTextState state;
            ReadSpreadTextState(stateNode, state);
            // Casting a double beyond the range of int is undefined, so the value is clamped
            // first. The cast drops the fraction, 52.9 becoming 52. Zero and negative sizes are
            // still handed on, and fn has to deal with them.
            const int phWidth = static_cast<int>(std::clamp(state.phWidth, -1.0e6, 1.0e6));
            const int phHeight = static_cast<int>(std::clamp(state.phHeight, -1.0e6, 1.0e6));
            const QRect rect = ThumbItemRect(entry.item, entry.page, layoutWidth, entry.item.m_scaleX,
                                             entry.item.m_scaleY, phWidth, phHeight);
            fn(entry, state, phWidth, phHeight, rect);
        }
    }
}

} // namespace

// The window lays out its own texts, and this places the finished images in the frames. A text
// whose state is negative is left out, as is one in state 1 that the template fixes.
void CProdSpreadThumb::RenderAttachedTexts(const IAttachedSpread& window, const CProdThumbItemSet& texts)
{
    ForEachTextBlock(texts, m_layoutWidth, [&](const CProdThumbItem& entry, const SpreadTextState&, int, int,
                                                const QRect& rect) {
        const int textState = window.GetAttachedTextState(entry.page, entry.item.m_id.m_value);
        if (textState < 0 || (textState == 1 && entry.item.m_readOnly.m_value != 0))
            return;
        const QImage look = window.RenderAttachedText(entry.page, entry.item.m_id.m_value);
        if (!look.isNull())
            DrawImageInRect(m_renderBitmap, look, rect, entry.item.m_rotate.m_value);
    });
}

// ---- Backgrounds ------------------------------------------------------------------------

void CProdSpreadThumb::RenderPageBackground(int page, const CXmlNode* pageNode, const CProdDefTemplate& tmpl)
{
    if (!pageNode)
        return;
    const int id = pageNode->GetChildInt(spreadxml::kBackground);
    const std::string fileName = pageNode->GetChildText(spreadxml::kBackgroundFileName);
    const int stretched = pageNode->GetChildInt(spreadxml::kBackgroundStretched);
    // Order output never carries the lab's own backgrounds, only pictures.
    if (m_productType.m_render.m_value == 2 && fileName.empty())
        return;
    // Neither a catalogue id nor a picture file: the page has no background. Where both are given,
    // the id wins and the file name is not used.
    if (id < 1 && fileName.empty()) {
        FreePageBackgrounds();
        return;
    }
    if (id < 1)
        SetPageBackgroundFile(fileName, page, stretched, 0);
    else
        SetPageBackground(id, page, stretched, 0);

    // This refers to the bitmap loaded just above and must not be used after FreePageBackgrounds
    // at the end, which is why the drawing comes in between.
    const QImage& bitmap = GetPageBackgroundBitmap(page);
    if (!bitmap.isNull()) {
        const QRect area = PageArea(page);
        const bool workHeight = m_workHeightMode && m_productType.m_workHeight.m_value > 0;
        DrawTracked(area, [&](const BeforePaint& ready) {
            DrawStretchedBackground(m_renderBitmap, bitmap, area, workHeight ? m_productType.m_workHeight.m_value : 0,
                                    m_productType.GetPageHeight(&tmpl, nullptr), m_highQuality != 0, ready);
            if (workHeight) {
                ReadyArea(area, QRect(), QImage());
                DrawWorkHeightFade(m_renderBitmap, area, ArgbFromColorRef(m_shadeColor, 255));
            }
            return 0;
        });
    }
    FreePageBackgrounds();
}

// Paints the catalogue background over the whole bitmap as a single page. An entry whose picture
// cannot be read is passed over, and the search goes on, so a later entry with the same id can
// still be drawn. Without a template there is no work height to respect.
void CProdSpreadThumb::DrawCatalogueBackgrounds(int backgroundId, const CProdDefTemplate* tmpl)
{
    if (backgroundId < 1 || m_renderBitmap.isNull())
        return;
    const bool workHeight = tmpl && m_workHeightMode && m_productType.m_workHeight.m_value > 0;
    for (const CProdDefBackground& background : m_productType.m_backgrounds) {
        if (background.m_id.m_value != backgroundId)
            continue;
        const std::filesystem::path path = MakeContentPath(GetContentFolders().backgrounds,
                                                           background.m_fileName.m_value);
        if (path.empty() || GetContentFolders().backgrounds.empty())
            continue;
        const QImage picture = LoadPictureAtLeast(path.string(), m_renderBitmap.width(), m_renderBitmap.height());
        if (picture.isNull())
            continue;
        DrawTracked(m_renderBitmap.rect(), [&](const BeforePaint& ready) {
            DrawStretchedBackground(m_renderBitmap, picture, m_renderBitmap.rect(),
                                    workHeight ? m_productType.m_workHeight.m_value : 0,
                                    tmpl ? m_productType.GetPageHeight(tmpl, nullptr) : 0, m_highQuality != 0, ready);
            return 0;
        });
    }
}

// ---- Pictures -------------------------------------------------------------------------------

struct CProdSpreadThumb::LoadedPicture {
    // What LoadPicture hands to DrawLoadedPicture, often from one thread to another. An empty file
    // name in frame together with the result Ok means an empty frame, which is no failure.
    // RenderPhotos fills in budgeted and gives those bytes back once the picture has been drawn
    // and freed.
    SpreadPhotoFrame frame;
    std::string path;
    QImage picture;
    PhotoLoadResult result = PhotoLoadResult::Ok;
    bool effectApplied = false;   // the frame's effect is in picture already
    size_t budgeted = 0;          // bytes taken from the picture budget
};

namespace {

// The frame's effect from the shared library, on the picture; fixed
// template pictures get none.
void ApplyFrameEffect(QImage& picture, const CProdDefCtrl& item, int effectId, int effectCategoryId)
{
    if (item.m_readOnly.m_value != 0)
        return;
    // Without a store, a library or a matching effect the picture stays as it is and no failure is
    // reported. This runs on several threads at once, so each works on a picture of its own and
    // looks up the library for itself.
    if (const CEffectLibStore* store = g_effectLibrary.load()) {
        if (const auto library = store->Get()) {
            CEffectLibEffect effect;
            if (library->GetEffect(effectId, effectCategoryId, effect) != -1)
                effect.Apply(picture);
        }
    }
}

} // namespace

int CProdSpreadThumb::RenderPhotos(const std::string& folder, const CProdThumbItemSet& pictures)
{
    // The frames' photos in drawing order.
    std::vector<std::pair<const CProdThumbItem*, const CXmlNode*>> photos;
    for (const CProdThumbItem& entry : pictures) {
        if (!entry.pageNode)
            continue;
        for (const auto& child : entry.pageNode->Children())
            if (child->Name() == spreadxml::kPhoto && child->GetChildInt(spreadxml::kId) == entry.item.m_id.m_value)
                photos.emplace_back(&entry, child.get());
    }
    // Pictures at full size are read side by side (reading them is most of a
    // page's time), a few ahead of the one being drawn, and drawn one after
    // the other, in order. With a budget, each picture waits for room, in
    // drawing order, before it is decoded.
    const size_t kReadAhead = static_cast<size_t>(std::max(1, m_readAhead));
    const bool sideBySide = !m_fromThumbnails && !m_lowResolution && photos.size() > 1;
    // Declared before reading on purpose: locals are destroyed in reverse order, and the future of
    // a started thread waits for it in its destructor. The threads are thus finished before turn
    // goes away, even when this method is left early.
    std::atomic<size_t> turn {0};
    std::vector<std::future<LoadedPicture>> reading(photos.size());
    // Called once for each index: first for those up to the read-ahead, then one more with each
    // picture drawn. With a read-ahead of 3 and 5 photos, 0 to 2 start at once, drawing photo 0
    // starts 3, drawing photo 1 starts 4, and later calls lie past the end.
    auto startReading = [&](size_t k) {
        if (!sideBySide || k >= photos.size())
            return;
        const CProdThumbItem* entry = photos[k].first;
        const CXmlNode* node = photos[k].second;
        // The first is read on this thread when it is drawn: it would only
        // wait for a thread to start.
        const auto policy = k == 0 ? std::launch::deferred : std::launch::async;
        try {
            reading[k] = std::async(policy, [this, &folder, &turn, entry, node, k] {
                if (!m_pictureBudget)
                    return LoadPicture(folder, entry->page, node, entry->item);
                // The hook sets both numbers just before decoding. If decoding takes 60 MB and the
                // picture keeps 20, then 60 are taken, 40 given back once it is read, and the last
                // 20 after it is drawn.
                size_t taken = 0;
                size_t kept = 0;
                LoadedPicture loaded = LoadPicture(folder, entry->page, node, entry->item,
                                                   [&](size_t decoding, size_t keeps) {
                                                       m_pictureBudget->Take(decoding, turn, k);
                                                       taken = decoding;
                                                       kept = std::min(keeps, decoding);
                                                   });
                // The hook was not called or asked for nothing, as with an empty frame or a
                // missing file. The turn has to be passed on, or the pictures behind this one
                // would wait for it for ever.
                if (taken == 0)
                    m_pictureBudget->Pass(turn, k);
                // What the decoding needed beside the picture is free again.
                m_pictureBudget->Give(taken - kept);
                loaded.budgeted = kept;
                return loaded;
            });
        } catch (const std::system_error&) {
            // No thread to be had: this one is read when it is drawn.
        }
    };
    for (size_t k = 0; k < kReadAhead; ++k)
        startReading(k);
    int failures = 0;
    for (size_t i = 0; i < photos.size(); ++i) {
        startReading(i + kReadAhead);
        const CProdThumbItem& entry = *photos[i].first;
        const CXmlNode* photo = photos[i].second;
        const bool readOnly = entry.item.m_readOnly.m_value != 0;
        int result;
        if (m_fromThumbnails) {
            // A fixed picture is not looked for among the held thumbnails. It takes the same way
            // as one that failed there: the low-resolution reader gets the second try, and its
            // result is the one that counts.
            result = readOnly ? -1 : RenderPictureFromThumb(folder, entry.page, photo, entry.item);
            if (result != 0)
                result = RenderPictureLowRes(folder, entry.page, photo, entry.item);
        } else if (m_lowResolution) {
            result = RenderPictureLowRes(folder, entry.page, photo, entry.item);
        } else if (reading[i].valid()) {
            size_t budgeted = 0;
            {
                // The inner block frees the picture before its bytes go back to the budget. The
                // other way round, the next picture could be decoded while this one still takes up
                // memory.
                LoadedPicture loaded = reading[i].get();
                budgeted = loaded.budgeted;
                result = DrawLoadedPicture(loaded, entry.page, entry.item);
            }
            if (m_pictureBudget)
                m_pictureBudget->Give(budgeted);
        } else {
            // Not read ahead (no thread was to be had): its turn passes.
            if (m_pictureBudget && sideBySide)
                m_pictureBudget->Pass(turn, i);
            result = RenderPicture(folder, entry.page, photo, entry.item);
        }
        if (result != 0)
            ++failures;
    }
    return failures;
}

// Puts the effect on picture itself, so the caller passes one it no longer needs unchanged.
int CProdSpreadThumb::DrawFramePicture(QImage& picture, const CProdDefCtrl& item, int page, int effectId,
                                       int effectCategoryId)
{
    ApplyFrameEffect(picture, item, effectId, effectCategoryId);
    return DrawImageInRect(m_renderBitmap, picture, ThumbItemRect(item, page, m_layoutWidth),
                           item.m_rotate.m_value);
}

void CProdSpreadThumb::DrawPlaceholder(const CProdDefCtrl& item, int page, QRgb fill, bool outline)
{
    const QRect rect = ThumbItemRect(item, page, m_layoutWidth);
    const QImage placeholder = MakeFramePlaceholder(rect.width(), rect.height(), fill, outline, m_colors.outline);
    if (!placeholder.isNull())
        DrawImageInRect(m_renderBitmap, placeholder, rect, item.m_rotate.m_value);
}

// Reads one photo for its frame without drawing or logging. It runs on several threads at once in
// RenderPhotos, so it must not change the object. beforeDecode is passed on in high quality alone;
// otherwise it is never called, and RenderPhotos passes the turn instead.
CProdSpreadThumb::LoadedPicture CProdSpreadThumb::LoadPicture(const std::string& folder, int page,
                                                              const CXmlNode* photo, const CProdDefCtrl& item,
                                                              const DecodeBytesHook& beforeDecode) const
{
    LoadedPicture loaded;
    SpreadPhotoFrame& frame = loaded.frame;
    ReadSpreadPhotoFrame(photo, frame);
    // Empty frames are invisible in print.
    if (frame.fileName.empty())
        return loaded;
    loaded.path = ResolvePhotoPath(folder, frame.fileName);
    const QRect rect = ThumbItemRect(item, page, m_layoutWidth);
    // A photo without a stored view (one still being made) shows whole.
    const bool noView = frame.viewLeft == 0 && frame.viewTop == 0 && frame.viewRight == 0
        && frame.viewBottom == 0;
    // In print quality the drawing shrinks what it is given with care (area
    // averaging beyond a small step), so the picture is left at the decoder's
    // scale; otherwise it is resampled to the frame here.
    const bool wholePicture = item.m_readOnly.m_value != 0 || noView;
    loaded.result = m_highQuality
        ? LoadFramePictureAtLeast(loaded.path, frame.viewLeft, frame.viewTop, frame.viewRight, frame.viewBottom,
                                  rect.size(), wholePicture, loaded.picture, beforeDecode)
        : LoadFramePicture(loaded.path, frame.viewLeft, frame.viewTop, frame.viewRight, frame.viewBottom,
                           rect.size(), wholePicture, loaded.picture);
    // The effect only needs the picture: it is put on where the picture is
    // read, side by side with the others.
    if (loaded.result == PhotoLoadResult::Ok) {
        ApplyFrameEffect(loaded.picture, item, frame.effectId, frame.effectCategoryId);
        loaded.effectApplied = true;
    }
    return loaded;
}

// The second half of RenderPicture, run on the drawing thread, since it paints the shared bitmap
// and logs. An empty frame answers 0 with nothing drawn.
int CProdSpreadThumb::DrawLoadedPicture(LoadedPicture& loaded, int page, const CProdDefCtrl& item)
{
    if (loaded.frame.fileName.empty())
        return 0;
    if (loaded.result != PhotoLoadResult::Ok) {
        LogMessage(PhotoLoadFailureText(loaded.result, loaded.path, loaded.frame.fileName,
                                        "RenderPicture(): File %s not found.",
                                        "RenderPicture(): Bitmap for file %s has GetLastStatus() != Ok."));
        return -1;
    }
    if (loaded.effectApplied)
        return DrawImageInRect(m_renderBitmap, loaded.picture, ThumbItemRect(item, page, m_layoutWidth),
                               item.m_rotate.m_value);
    return DrawFramePicture(loaded.picture, item, page, loaded.frame.effectId, loaded.frame.effectCategoryId);
}

int CProdSpreadThumb::RenderPicture(const std::string& folder, int page, const CXmlNode* photo,
                                    const CProdDefCtrl& item)
{
    LoadedPicture loaded = LoadPicture(folder, page, photo, item);
    return DrawLoadedPicture(loaded, page, item);
}

// True when the frame has a photo to load. On false the frame is dealt with already, by a
// placeholder or on purpose by nothing, so both callers then return 0 and no second reader is
// tried.
bool CProdSpreadThumb::ReadThumbnailFrame(const CXmlNode* photo, const CProdDefCtrl& item, int page,
                                          SpreadPhotoFrame& frame)
{
    ReadSpreadPhotoFrame(photo, frame);
    if (!frame.fileName.empty())
        return true;
    // Empty frames show as placeholders in thumbnails, unless the template fixes them.
    if (item.m_readOnly.m_value == 0)
        DrawPlaceholder(item, page, m_colors.emptyPicture, true);
    return false;
}

// Symbols recur across spreads, so the last few pictures cut for a frame are kept. One is used
// again only for the same path, fill and frame size, and while the file's stamp still matches. The
// list runs from the longest unused to the latest used, and with 8 entries kept the first one
// makes way.
PhotoLoadResult CProdSpreadThumb::LoadSymbolLowRes(const std::string& path, const CProdDefCtrl& item, QImage& out)
{
    const bool fill = item.m_fill.m_value != 0;
    const double frameWidth = item.m_width.m_value;
    const double frameHeight = item.m_height.m_value;
    // The stamp is read before the picture and checked again after it. If the file changed in
    // between, the picture may show either version, so it is used this once but not kept.
    FileStamp stamp;
    if (!ReadFileStamp(path, stamp))
        return LoadFramePictureLowRes(path, fill, frameWidth, frameHeight, out);
    for (auto it = m_keptSymbols.begin(); it != m_keptSymbols.end(); ++it) {
        if (it->path != path || it->fill != fill || it->frameWidth != frameWidth || it->frameHeight != frameHeight)
            continue;
        // The file has been replaced since, so the kept picture is out of date. The loop must end
        // here, as erasing makes the iterator invalid; the new picture is then read and kept
        // below.
        if (!it->file.SameFile(stamp)) {
            m_keptSymbols.erase(it);
            break;
        }
        out = it->picture;
        // Moves the entry found to the end as the latest used: with A B C D, finding B gives A C D
        // B. out is filled before this, because afterwards the iterator points to another entry.
        std::rotate(it, it + 1, m_keptSymbols.end());
        return PhotoLoadResult::Ok;
    }
    const PhotoLoadResult loaded = LoadFramePictureLowRes(path, fill, frameWidth, frameHeight, out);
    // Kept only when the picture shows the file as stamped.
    if (loaded != PhotoLoadResult::Ok || !FileStampHolds(path, stamp))
        return loaded;
    constexpr size_t kKeptSymbols = 8;
    if (m_keptSymbols.size() >= kKeptSymbols)
        m_keptSymbols.erase(m_keptSymbols.begin());
    m_keptSymbols.push_back({path, stamp, fill, frameWidth, frameHeight, out});
    return loaded;
}

// Draws a frame from a small version of its photo. Symbols come through the kept list, other
// photos through the reader, which is also given the fresh copies and the frame's size in pixels.
// A failure is logged here and leaves the frame without a picture.
int CProdSpreadThumb::RenderPictureLowRes(const std::string& folder, int page, const CXmlNode* photo,
                                          const CProdDefCtrl& item)
{
    SpreadPhotoFrame frame;
    if (!ReadThumbnailFrame(photo, item, page, frame))
        return 0;
    const std::string path = ResolvePhotoPath(folder, frame.fileName);
    QImage picture;
    const PhotoLoadResult loaded = frame.symbol
        ? LoadSymbolLowRes(path, item, picture)
        : LoadFramePictureLowRes(path, item.m_fill.m_value != 0, item.m_width.m_value, item.m_height.m_value,
                                 picture, m_freshCopies, ThumbItemRect(item, page, m_layoutWidth).size());
    if (loaded != PhotoLoadResult::Ok) {
        LogMessage(PhotoLoadFailureText(loaded, path, frame.fileName, "RenderPictureLowRes(): File %s not found.",
                                        "RenderPictureLowRes(): Bitmap for file %s cannot be loaded from thumbnail."));
        return -1;
    }
    return DrawFramePicture(picture, item, page, frame.effectId, frame.effectCategoryId);
}

int CProdSpreadThumb::RenderPictureFromThumb(const std::string& folder, int page, const CXmlNode* photo,
                                             const CProdDefCtrl& item)
{
    // Tested before the frame is read: the caller goes on to RenderPictureLowRes after -1, and
    // that draws an empty frame's placeholder. Drawn here as well, it would be painted twice.
    if (!m_thumbnailSource)
        return -1;
    SpreadPhotoFrame frame;
    if (!ReadThumbnailFrame(photo, item, page, frame))
        return 0;
    const std::string path = ResolvePhotoPath(folder, frame.fileName);
    std::error_code ec;
    if (path.empty() || !std::filesystem::exists(path, ec)) {
        LogMessage(FormatPath("RenderPictureFromThumb(): File %s not found.", path.empty() ? frame.fileName : path));
        return -1;
    }
    // No picture held for this path is nothing out of the ordinary, so it is not logged; the -1
    // sends RenderPhotos to the low-resolution reader.
    const QImage held = m_thumbnailSource(path);
    if (held.isNull())
        return -1;
    QImage picture = item.m_fill.m_value != 0
        ? CutFillAspect(held, item.m_width.m_value, item.m_height.m_value)
        : held.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    if (picture.isNull()) {
        LogMessage(FormatPath(kBadCropMessage, path));
        return -1;
    }
    return DrawFramePicture(picture, item, page, frame.effectId, frame.effectCategoryId);
}

// ---- Texts --------------------------------------------------------------------------------------

void CProdSpreadThumb::RenderTexts(const CProdThumbItemSet& texts)
{
    const bool thumbnailMode = m_lowResolution || m_fromThumbnails;
    const double pixelsPerMm = m_highQuality ? kTextPixelsPerMmHigh : kTextPixelsPerMmScreen;
    // Each block is laid out on a bitmap of its own: a core's worth of them
    // are made side by side, then drawn one after the other in their order.
    struct Block {
        QRect rect;
        double angle = 0.0;
        QString text;
        TextBlockFormat format;
        int phWidth = 0;
        int phHeight = 0;
        double scale = 1.0;
        QImage image;
    };
    const unsigned cores = SideBySideThreads();
    std::vector<Block> blocks;
    // Lays out the collected blocks on several threads, each writing just its own element, then
    // paints them here one by one. Painting stays on this thread, as it changes the bitmap and its
    // records. A placeholder has its image already and no text, so it skips the layout and goes
    // onto the render bitmap even when texts have a layer of their own.
    const auto drawBlocks = [&] {
        RunSideBySide(blocks.size(), cores, [&](size_t i) {
            Block& b = blocks[i];
            if (!b.text.isEmpty())
                b.image = RenderTextBlock(b.text, b.format, b.phWidth, b.phHeight, pixelsPerMm, 0x00FFFFFFu, b.scale);
        });
        for (const Block& b : blocks) {
            if (b.image.isNull())
                continue;
            if (m_textLayer && !b.text.isEmpty()) {
                if (m_textLayerBitmap.isNull())
                    m_textLayerBitmap = NewBitmap(m_layoutWidth, m_layoutHeight, 0x00FFFFFFu);
                DrawImageInRect(m_textLayerBitmap, b.image, b.rect, b.angle);
            } else {
                DrawImageInRect(m_renderBitmap, b.image, b.rect, b.angle);
            }
        }
        blocks.clear();
    };
    ForEachTextBlock(texts, m_layoutWidth, [&](const CProdThumbItem& entry, const SpreadTextState& state,
                                                int phWidth, int phHeight, const QRect& rect) {
        Block block;
        block.rect = rect;
        block.angle = entry.item.m_rotate.m_value;
        // An empty text shows as a box in thumbnails and as nothing at full size.
        if (state.text.empty()) {
            if (!thumbnailMode)
                return;
            block.image = MakeFramePlaceholder(rect.width(), rect.height(), m_colors.emptyText, false, 0);
        } else {
            block.format = TextBlockFormatOf(state);

            // Laid out at the block's own resolution, drawn at the size it
            // takes on this bitmap: no resampling of the letters.
            const QSize nominal = TextBlockBitmapSize(phWidth, phHeight, pixelsPerMm);
            if (nominal.isEmpty() || rect.width() < 1 || rect.height() < 1)
                return;
            block.text = QString::fromStdString(state.text);
            block.phWidth = phWidth;
            block.phHeight = phHeight;
            // The smaller ratio keeps the whole block within its frame: a block of 400 x 100
            // pixels in a frame of 200 x 60 gives 0.5 and 0.6, so it is laid out at 0.5.
            block.scale = std::min(static_cast<double>(rect.width()) / nominal.width(),
                                   static_cast<double>(rect.height()) / nominal.height());
        }
        blocks.push_back(std::move(block));
        // Drawing in batches limits how many text images are held at once. Ten blocks on four
        // threads go as 4, 4 and 2, the last by the call after the loop. The batches follow the
        // set's order, so overlapping texts still stack correctly.
        if (blocks.size() >= cores)
            drawBlocks();
    });
    drawBlocks();
}

// ---- Template placeholders, template and background pictures ---------------------------------

void CProdSpreadThumb::CreateTextItem(const QRect& rect, double angle, int, int, int, CProdDefCtrl& item)
{
    if (m_hideTexts || item.m_readOnly.m_value != 0)
        return;
    const QImage box = MakeFramePlaceholder(rect.width(), rect.height(), m_colors.emptyText, true, m_colors.outline);
    if (!box.isNull())
        DrawImageInRect(m_renderBitmap, box, rect, angle);
}

void CProdSpreadThumb::CreatePictItem(const QRect& rect, double angle, int, int, int, CProdDefCtrl& item)
{
    if (item.m_readOnly.m_value != 0)
        return;
    const QImage box = MakeFramePlaceholder(rect.width(), rect.height(), m_colors.emptyPicture, true,
                                            m_colors.outline);
    if (!box.isNull())
        DrawImageInRect(m_renderBitmap, box, rect, angle);
}

// A width or height below 1 asks for the rendering at its own size. In both cases the border is
// drawn for a single page, without a fold.
QImage CProdSpreadThumb::ResultBitmap(int width, int height)
{
    if (width >= 1 && height >= 1)
        return GetScaledBitmap(width, height, 1);
    DrawFrame(1);
    return GetBitmapCopy();
}

// Shows an empty template: the background first, then the template set as page 1. An unknown
// template gives a null image before anything has been changed.
QImage CProdSpreadThumb::RenderTemplate(int templateId, int backgroundId, int width, int height)
{
    CProdDefTemplate tmpl;
    if (m_productType.GetTemplate(templateId, tmpl) != 0)
        return {};
    ResetRender();
    // One page over the whole bitmap, whatever the type says.
    const int pagesPerSpread = m_productType.m_pagesPerSpread.m_value;
    m_productType.m_pagesPerSpread.m_value = 1;
    DrawCatalogueBackgrounds(backgroundId, &tmpl);
    SetPageTemplate(1, templateId);
    FlushPending();
    QImage result = ResultBitmap(width, height);
    m_productType.m_pagesPerSpread.m_value = pagesPerSpread;
    return result;
}

QImage CProdSpreadThumb::RenderBackground(int backgroundId, int width, int height)
{
    ResetRender();
    const int pagesPerSpread = m_productType.m_pagesPerSpread.m_value;
    m_productType.m_pagesPerSpread.m_value = 1;
    DrawCatalogueBackgrounds(backgroundId, nullptr);
    FlushPending();
    QImage result = ResultBitmap(width, height);
    m_productType.m_pagesPerSpread.m_value = pagesPerSpread;
    return result;
}

// ---- Results ------------------------------------------------------------------------------------

void CProdSpreadThumb::DrawFrame(int pages)
{
    // Comes before the test below, so the callers get cleared pixels even when the border is there
    // already. It also leaves nothing stale under the lines, which is why the drawings below can
    // ignore their hook.
    FlushPending();
    if (m_frameDrawn)
        return;
    m_frameDrawn = 1;
    if (m_renderBitmap.isNull())
        return;
    const int width = m_renderBitmap.width();
    const int height = m_renderBitmap.height();
    const QRgb edge = qPremultiply(kFrameColor);
    // One bits() a line, inside its tracked drawing: each call may detach
    // the image and so change its key.
    auto column = [&](int x) {
        // The border goes through DrawTracked like any other drawing. Written directly, it would
        // change the key unrecorded, and the next rendering would have to clear the whole bitmap.
        DrawTracked(QRect(x, 0, 1, height), [&](const BeforePaint&) {
            uchar* at = m_renderBitmap.bits() + static_cast<size_t>(x) * 4;
            const size_t pitch = static_cast<size_t>(m_renderBitmap.bytesPerLine());
            for (int y = 0; y < height; ++y, at += pitch)
                *reinterpret_cast<QRgb*>(at) = edge;
            return 0;
        });
    };
    auto row = [&](int y) {
        DrawTracked(QRect(0, y, width, 1), [&](const BeforePaint&) {
            auto* line = reinterpret_cast<QRgb*>(m_renderBitmap.scanLine(y));
            std::fill(line, line + width, edge);
            return 0;
        });
    };
    // The fold is each page's edge: a page cut out of the spread (the
    // product's thumbnail) keeps its whole border.
    if (pages == 2) {
        // On a bitmap 800 wide the fold takes the columns 399 and 400: the last of page 1 and the
        // first of page 2. A bitmap one pixel wide has no column left of the fold.
        if (width / 2 >= 1)
            column(width / 2 - 1);
        column(width / 2);
    }
    row(0);
    row(height - 1);
    column(0);
    column(width - 1);
}

QImage CProdSpreadThumb::GetBitmapCopy() const
{
    // A deep copy: the next rendering cannot change an image handed out, and the memory in m_store
    // stays free for reuse.
    return m_renderBitmap.isNull() ? QImage() : m_renderBitmap.copy();
}

QImage CProdSpreadThumb::DetachBitmap(int pages)
{
    if (m_renderBitmap.isNull())
        return {};
    DrawFrame(pages);
    return GetBitmapCopy();
}

// Gives the rendering with its border, fitted into width x height and centred on the background
// colour. At the same size it is a plain copy, in which transparent parts stay transparent and the
// background colour is not used.
QImage CProdSpreadThumb::GetScaledBitmap(int width, int height, int pages)
{
    if (m_renderBitmap.isNull())
        return {};
    DrawFrame(pages);
    if (m_renderBitmap.width() == width && m_renderBitmap.height() == height)
        return GetBitmapCopy();
    QImage result = NewBitmap(width, height, m_backgroundColor);
    if (result.isNull())
        return {};
    double fw = m_renderBitmap.width();
    double fh = m_renderBitmap.height();
    ScaleSizeToFit(fw, fh, width, height, false);
    // Half of the space left over goes before the picture: 400 x 200 within 400 x 400 gives ox 0
    // and oy 100. Anything below 1, a negative value included, becomes 0.
    int ox = static_cast<int>((width - fw) * 0.5);
    int oy = static_cast<int>((height - fh) * 0.5);
    if (ox < 1)
        ox = 0;
    if (oy < 1)
        oy = 0;
    // A long, thin spread can shrink to less than one pixel across; at least one is kept so that
    // there is something to draw.
    const QSize size(std::max(1, static_cast<int>(fw)), std::max(1, static_cast<int>(fh)));
    QPainter painter(&result);
    if (size == m_renderBitmap.size()) {
        painter.drawImage(QPoint(ox, oy), m_renderBitmap);
    } else {
        painter.drawImage(QPoint(ox, oy),
                          m_renderBitmap.scaled(size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation));
    }
    return result;
}

int CProdSpreadThumb::SaveToFile(const std::string& fileName, int page, int quality,
                                 const std::string& secondFile, int pages)
{
    return SavePagesToFiles({PageFiles{page, fileName, secondFile}}, quality, pages);
}

// Writes one part of a page and returns 0 on success. SavePagesToFiles runs several of these at
// once on the same bitmap, so it must only read the object. The second file holds the text layer
// when there is one, else the page's alpha.
int CProdSpreadThumb::SavePageFile(const QRect& region, PagePart part, const PageFiles& files, int quality) const
{
    const bool sync = m_syncSavedFiles != 0;
    if (part == PagePart::JpegAndAlpha)
        return SaveJpegAndAlphaPngRegion(m_renderBitmap, region, files.jpeg, files.second, quality, sync,
                                         m_savedPageDpi);
    if (part == PagePart::Jpeg)
        return SaveJpegRegion(m_renderBitmap, region, m_bitmapOpaque, files.jpeg, quality, sync, m_savedPageDpi);
    if (m_textLayer) {
        // The order expects the text layer beside every page: an empty
        // one when the page has no text.
        QImage textLayer = m_textLayerBitmap.isNull() ? NewBitmap(region.width(), region.height(), 0x00000000u)
                                                      : m_textLayerBitmap.copy(region);
        if (textLayer.isNull())
            return -1;
        return SaveImageAsPng(textLayer, files.second);
    }
    return SaveAlphaPngRegion(m_renderBitmap, region, files.second, sync);
}

// Saves the pages side by side and returns the first failure in the order of files, 0 when there
// is none. On a failure errno is set to match. results, if given, gets one value per file and is
// set to -1 up front, so an early return leaves every file marked as failed.
int CProdSpreadThumb::SavePagesToFiles(const std::vector<PageFiles>& files, int quality, int pages,
                                       std::vector<int>* results)
{
    if (results)
        results->assign(files.size(), -1);
    FlushPending();
    // Marked as drawn without being drawn: the border is not added for the files, nor to copies
    // taken later from the same rendering.
    m_frameDrawn = 1;
    if (m_renderBitmap.isNull())
        return -1;

    // Each page's JPEG and second file; the pages of one rendering are
    // independent, and encoding is most of their time.
    struct Part {
        Part(size_t f, const QRect& r, PagePart w) : file(f), region(r), what(w) {}
        size_t file;
        QRect region;
        PagePart what;
        int result = -1;
        int error = 0;   // errno of a failed write, taken on the thread that wrote
        std::future<std::pair<int, int>> running;
    };
    std::vector<Part> parts;
    for (size_t i = 0; i < files.size(); ++i) {
        QRect region = m_renderBitmap.rect();
        if (pages == 2) {
            const int half = m_renderBitmap.width() / 2;
            if (half < 1)
                continue;   // stays failed
            // Both pages get the same width here, half of the bitmap rounded down, so their files
            // come out equally large.
            region = QRect(files[i].page == 2 ? half : 0, 0, half, m_renderBitmap.height());
        }
        // The combined writer makes the JPEG and the alpha file together. It fits only when the
        // second file is the alpha of a bitmap that may be transparent; a text layer or an opaque
        // page is written as two separate parts.
        if (files[i].second.empty()) {
            parts.emplace_back(i, region, PagePart::Jpeg);
        } else if (!m_textLayer && !m_bitmapOpaque) {
            parts.emplace_back(i, region, PagePart::JpegAndAlpha);
        } else {
            parts.emplace_back(i, region, PagePart::Jpeg);
            parts.emplace_back(i, region, PagePart::Second);
        }
    }
    auto run = [this, &files, quality](const Part& part) {
        // errno belongs to the thread, so it is cleared, used and read on the same one and travels
        // back with the result. Without the clearing, an error left over from earlier work could
        // be reported for this write.
        errno = 0;
        const int result = SavePageFile(part.region, part.what, files[part.file], quality);
        return std::pair(result, result != 0 ? errno : 0);
    };
    // Starts at 1 because part 0 is written on this thread in the loop below. The threads hold
    // references into parts, which must therefore not grow any more.
    for (size_t k = 1; k < parts.size(); ++k) {
        try {
            parts[k].running = std::async(std::launch::async, run, std::cref(parts[k]));
        } catch (const std::system_error&) {
            // No thread to be had: it is written below, on this one.
        }
    }
    for (size_t k = 0; k < parts.size(); ++k)
        std::tie(parts[k].result, parts[k].error) = parts[k].running.valid() ? parts[k].running.get() : run(parts[k]);

    std::vector<int> byFile(files.size(), 0);
    std::vector<int> errors(files.size(), 0);
    std::vector<bool> any(files.size(), false);
    for (const Part& part : parts) {
        any[part.file] = true;
        // A file's first failing part decides its result and error; later parts do not overwrite
        // it. If the JPEG failed and the second file was written, the file still counts as failed.
        if (byFile[part.file] == 0) {
            byFile[part.file] = part.result;
            errors[part.file] = part.error;
        }
    }
    int first = 0;
    int error = 0;
    // A file without any part, its page being too narrow to cut out, turns into -1 with error 0.
    // With two files giving 0 and -1, the return is -1 and errno comes from the second.
    for (size_t i = 0; i < files.size(); ++i) {
        if (!any[i])
            byFile[i] = -1;
        if (first == 0) {
            first = byFile[i];
            error = errors[i];
        }
    }
    if (results)
        *results = byFile;
    // A full disk is told as the write that met it said.
    if (first != 0)
        errno = error;
    return first;
}

} // namespace fw
