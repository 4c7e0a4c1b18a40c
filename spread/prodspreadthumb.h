#pragma once
// The off-screen spread renderer: draws a spread from its XML, a template or
// a background into a 32-bit ARGB image without any window. Used for the
// order's page images at print size, the spread list's thumbnails, the
// product thumbnail, the tool panel's pictures and the preview.
//
// Calling order: set the product type, the content folders and the flags,
// PrepareBitmap or SizeBitmap (size), render (RenderSpread, RenderTemplate or
// RenderBackground), then take the result (DetachBitmap, GetBitmapCopy,
// GetScaledBitmap, SaveToFile). Every render starts from a cleared bitmap,
// so one renderer serves many spreads. One thread uses a renderer at a time.

#include "core/filehelpers.h"
#include "core/imagefile.h"
#include "spread/prodspreadmodel.h"
#include "spread/spreadrender.h"

#include <QImage>
#include <QRegion>
#include <QSize>

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace fw {

struct SpreadPhotoFrame;

class CEffectLibStore;
class CPictureBudget;
class CXmlNode;
class IAttachedSpread;

// One template item of one page, as drawn in one rendering. Ordered by
// zindex, then page, then item id; an equal entry is not added twice.
struct CProdThumbItem {
    CProdThumbItem() = default;
    CProdThumbItem(int page, const CXmlNode* pageNode, const CProdDefCtrl& source, double scaleX, double scaleY)
        : page(page), pageNode(pageNode), item(source)
    {
        item.m_scaleX = scaleX;
        item.m_scaleY = scaleY;
    }

    int page = 1;
    const CXmlNode* pageNode = nullptr;   // the page element, not owned
    CProdDefCtrl item;                    // a copy carrying its x and y scale

    bool operator<(const CProdThumbItem& other) const;
};
using CProdThumbItemSet = std::set<CProdThumbItem>;

class CProdSpreadThumb : public CProdSpreadModel {
public:
    CProdSpreadThumb();
    ~CProdSpreadThumb() override;

    // The effect library the frames' effects come from (the document's);
    // null: pictures are drawn without effects. Shared by all renderers.
    static void SetEffectLibrary(const CEffectLibStore* store);
    static const CEffectLibStore* GetEffectLibrary();

    // The print bitmap of a spread for the order: the pixel page size of
    // its page template (a cover's differs from the inner pages') times the
    // page count, else millimetres x "highdpi" / 15 in integer arithmetic.
    // (0, 0) when that is not a usable size.
    static QSize GetPrintBitmapSize(const CProdDefType& type, const CProdDefTemplate* tmpl,
                                    const CProdDefSpread* spread);

    // ---- Settings ----
    // Photos just copied, whose low-resolution pictures the next renderings
    // draw from the bytes held (an empty list: read every file).
    void SetFreshCopies(std::vector<FreshCopy> copies) { m_freshCopies = std::move(copies); }
    void SetBackgroundColor(ColorRef color);
    void SetHideTexts(int hide) { m_hideTexts = hide; }

    // A cleared bitmap of that size (transparent white with the transparent
    // flag, else opaque white); a new one only when the size changes.
    void PrepareBitmap(int width, int height);
    // The bitmap at that size for a rendering that follows at once, which
    // clears it only where its pictures do not cover it (the order's way:
    // a print spread is 70 MB). Its pixels are undefined until then.
    void SizeBitmap(int width, int height);
    // Cleared bitmap, no text layer, frame not drawn, empty page templates.
    // Backgrounds, spread definition and product type stay.
    void ClearRender();
    // Rendering starts from a cleared bitmap: Reset clears as ClearRender.
    void Reset() override;

    // ---- Rendering ----
    // Renders a spread element. folder: the product's folder, for photo
    // file names without a folder. With textLayer, texts go to a separate
    // layer image (SaveToFile writes it as the second file). 0 when the
    // spread definition exists and every photo was drawn; -1 otherwise.
    int RenderSpread(const std::string& folder, const CXmlNode* spread, int textLayer);
    // Renders a spread from the live editing window showing it: the
    // window's backgrounds, the pictures' visible parts and the texts' looks
    // in the layout the element names. 0 / -1 as RenderSpread; -1 for a
    // null element. A photo the window has not loaded yet is drawn from its
    // file in folder (none given: its empty frame is drawn).
    int AttachSpread(const IAttachedSpread& window, const CXmlNode* spread, const std::string& folder = {});
    // A template's item placeholders over a catalogue background (id 0:
    // none), as a W x H picture; null when the type has no such template.
    QImage RenderTemplate(int templateId, int backgroundId, int width, int height);
    // A catalogue background as a W x H picture.
    QImage RenderBackground(int backgroundId, int width, int height);

    // ---- Results ----
    // The frame in ARGB 0xFFD3D1DD, with the fold line for two pages; at
    // most once per rendering.
    void DrawFrame(int pages);
    // A deep copy of the render bitmap; null when there is none.
    QImage GetBitmapCopy() const;
    // DrawFrame (pages), then a copy.
    QImage DetachBitmap(int pages);
    // The rendering fitted into W x H (shrunk only) and centred on the
    // background colour; the frame drawn first.
    QImage GetScaledBitmap(int width, int height, int pages);
    // Writes the rendering (or, for pages 2, one page of it: page 2 the
    // right half) as JPEG with quality 1..100 (0: the encoder's default)
    // and, when secondFile is given, beside it the text layer as PNG (a fully
    // transparent one when no text was drawn) with the text-layer flag, else
    // the alpha channel as a grey PNG at zlib's fastest level. 0, or the
    // first failing result (the JPEG's before the PNG's).
    int SaveToFile(const std::string& fileName, int page, int quality, const std::string& secondFile,
                   int pages);
    // SaveToFile for several pages of one rendering, every file written on
    // its own thread. results (when given) gets each page's result in order:
    // 0, or the first failing one of its two files. Returns the first
    // failing result in page order (with errno that of its file's write),
    // else 0.
    struct PageFiles {
        int page = 1;
        std::string jpeg;
        std::string second;   // empty: none
    };
    int SavePagesToFiles(const std::vector<PageFiles>& files, int quality, int pages,
                         std::vector<int>* results = nullptr);

    // The drawing primitive with this renderer's quality.
    int DrawImageInRect(QImage& target, const QImage& picture, const QRect& rect, double angle);
    void LogMessage(const std::string& text) const;

    // ---- Steps of RenderSpread (public for their users and tests) ----
    // Looks the page's template up (with the page's own layout, on a copy),
    // computes its scales and adds the items the page holds a photo or a
    // text for to the two sets. False when the page has no usable template.
    bool SetupPage(const CXmlNode* pageNode, int page, CProdDefTemplate& tmpl, int& isMask,
                   CProdThumbItemSet& pictures, CProdThumbItemSet& texts);
    void RenderPageBackground(int page, const CXmlNode* pageNode, const CProdDefTemplate& tmpl);
    int RenderPhotos(const std::string& folder, const CProdThumbItemSet& pictures);
    int RenderPicture(const std::string& folder, int page, const CXmlNode* photo, const CProdDefCtrl& item);
    // RenderPicture in two halves: the picture read at the size it is drawn
    // at (no member changes, so any thread may), then drawn.
    struct LoadedPicture;
    LoadedPicture LoadPicture(const std::string& folder, int page, const CXmlNode* photo, const CProdDefCtrl& item,
                              const DecodeBytesHook& beforeDecode = {}) const;
    int DrawLoadedPicture(LoadedPicture& loaded, int page, const CProdDefCtrl& item);
    int RenderPictureLowRes(const std::string& folder, int page, const CXmlNode* photo,
                            const CProdDefCtrl& item);
    int RenderPictureFromThumb(const std::string& folder, int page, const CXmlNode* photo,
                               const CProdDefCtrl& item);
    void RenderTexts(const CProdThumbItemSet& texts);
    void DrawSpreadOverlay();
    // ---- Steps of AttachSpread ----
    // The window's page backgrounds whose mask flag equals mask.
    void DrawAttachedBackgrounds(const IAttachedSpread& window, const CProdDefSpread* spread, int mask);
    int RenderAttachedPhotos(const IAttachedSpread& window, const CProdThumbItemSet& pictures);
    int RenderAttachedPicture(const IAttachedSpread& window, int page, const CXmlNode* photo,
                              const CProdDefCtrl& item);
    void RenderAttachedTexts(const IAttachedSpread& window, const CProdThumbItemSet& texts);

    // ---- Flags, set directly by the users before rendering ----
    int m_highQuality = 0;           // print quality: area-averaged shrinking, smooth turned edges
    int m_transparentBackground = 0;
    int m_hideTexts = 0;             // no text placeholders in template pictures
    int m_textLayer = 0;             // set by RenderSpread
    int m_lowResolution = 0;         // photos from embedded thumbnails, placeholders for empty frames
    int m_fromThumbnails = 0;        // photos from m_thumbnailSource, else as low resolution
    // Full-size pictures read ahead of the one being drawn: each holds its
    // pixels until drawn, so renderers that run side by side read fewer.
    int m_readAhead = 4;
    // Shared by renderers working side by side: what their read-ahead holds.
    CPictureBudget* m_pictureBudget = nullptr;
    QRgb m_backgroundColor = 0xFFFFFFFFu;
    int m_frameDrawn = 0;
    // 0: the pages and masks SaveToFile writes are not synced to disk one
    // by one; the caller syncs them before it reports them.
    int m_syncSavedFiles = 1;
    // The resolution the saved page JPEGs declare (dots per inch); 0 none.
    int m_savedPageDpi = 0;

    // Pictures already in memory (the photo list's thumbnails) by file path;
    // a null image when there is none. Used in from-thumbnails mode.
    std::function<QImage(const std::string& path)> m_thumbnailSource;

    QImage m_renderBitmap;
    QImage m_textLayerBitmap;

protected:
    // Template placeholders while a template is laid out (RenderTemplate).
    void CreateTextItem(const QRect& rect, double angle, int page, int id, int orgId,
                        CProdDefCtrl& item) override;
    void CreatePictItem(const QRect& rect, double angle, int page, int id, int orgId,
                        CProdDefCtrl& item) override;

private:
    // SetupPage against a type (the window's for AttachSpread) whose spread
    // definition says the page count. Returns the template the page is
    // drawn with: the type's own, or ownLayout where the page has a layout
    // of its own; null when there is none.
    const CProdDefTemplate* SetupPageFor(const CProdDefType& type, const CProdDefSpread* spread,
                                         const CXmlNode* pageNode, int page,
                                         std::optional<CProdDefTemplate>& ownLayout, int& isMask,
                                         CProdThumbItemSet& pictures, CProdThumbItemSet& texts);
    // The entries of a rendering's item sets, kept for the next one.
    void KeepSpareItems(CProdThumbItemSet& items);
    QRect PageArea(int page, int pageCount) const;
    QRect PageArea(int page) const;
    int PageCount() const;
    void DrawPlaceholder(const CProdDefCtrl& item, int page, QRgb fill, bool outline);
    // Reads a photo's frame; false (and a placeholder drawn) when it holds no picture.
    bool ReadThumbnailFrame(const CXmlNode* photo, const CProdDefCtrl& item, int page, SpreadPhotoFrame& frame);
    int DrawFramePicture(QImage& picture, const CProdDefCtrl& item, int page, int effectId,
                         int effectCategoryId);
    void DrawCatalogueBackgrounds(int backgroundId, const CProdDefTemplate* tmpl);
    QImage ResultBitmap(int width, int height);
    // The files of a page of the rendering: its JPEG, its second file, or
    // both where the second is the page's alpha (read with the JPEG's rows).
    // Only reads the renderer, so several run at once.
    enum class PagePart { Jpeg, Second, JpegAndAlpha };
    int SavePageFile(const QRect& region, PagePart part, const PageFiles& files, int quality) const;
    QImage NewRenderBitmap(int width, int height);
    void ResetRender();
    void ClearArea(const QRegion& region);
    void FlushPending();
    void ReadyArea(const QRect& bounds, const QRect& cover, const QImage& source);
    template <typename Draw>
    int DrawTracked(const QRect& bounds, Draw draw);

    // A symbol's low-resolution picture, kept from spread to spread while
    // its file stays as it was read (or loaded anew when it changed).
    PhotoLoadResult LoadSymbolLowRes(const std::string& path, const CProdDefCtrl& item, QImage& out);

    ThumbColors m_colors;
    // The lab's symbols recur on spread after spread; a photo never does,
    // so only symbols are kept, a few, the one used last at the back.
    struct KeptSymbol {
        std::string path;
        FileStamp file;   // replaced or rewritten, the file differs
        bool fill = false;
        double frameWidth = 0.0;
        double frameHeight = 0.0;
        QImage picture;
    };
    std::vector<KeptSymbol> m_keptSymbols;
    std::vector<FreshCopy> m_freshCopies;
    // Item entries of earlier renderings, to be filled again.
    std::vector<CProdThumbItemSet::node_type> m_spareItems;
    // Page heights of the templates of the spread being attached, for the
    // work-height cut of the window's backgrounds; 0 when a page has none.
    int m_attachedPageHeights[2] = {0, 0};
    std::string m_attachedFolder;   // during AttachSpread
    QRgb m_clearedFill = 0;
    bool m_bitmapOpaque = false;  // cleared opaque: every pixel stays opaque
    // The render bitmap's pixels, kept while the size changes: fresh memory
    // costs a page fault every 4 KB of a 70 MB print spread.
    std::shared_ptr<uchar[]> m_store;
    size_t m_storeBytes = 0;
    bool m_storeZero = false;   // the bitmap was just made on zeroed memory
    // What was drawn since the last clear, so the next clear touches only
    // that. Valid while the bitmap's key is m_drawnKey: any other change
    // of the bitmap leaves the key behind and the whole is cleared.
    std::vector<QRect> m_drawn;
    qint64 m_drawnKey = 0;
    // Pixels left from before, not cleared yet: a rendering clears them as
    // its drawings reach them and the rest when it ends.
    QRegion m_pending;
    QRegion m_covered;   // the part of them the drawing under way paints over
};

} // namespace fw
