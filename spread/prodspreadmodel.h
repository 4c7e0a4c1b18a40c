#pragma once
// The data half of one spread: a private copy of the product type, the
// spread definition being shown, one working template per page, the page
// backgrounds, an optional spread-wide background and a small image cache.
// Laying out a page template calls factory hooks that a derived class
// supplies (the editing window makes controls, the renderer paints).
//
// Pages are 1 (left, or the only page) and 2 (right); every operation that
// takes a page treats any value other than 2 as page 1.
//
// Plain data on QImage: no widgets, so a model may live on a worker thread.
// One thread uses a model at a time.

#include <QImage>
#include <QRect>

#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "catalogue/contentfiles.h"
#include "catalogue/proddefpredefprod.h"
#include "catalogue/proddefrecords.h"
#include "catalogue/proddeftemplate.h"
#include "catalogue/proddeftype.h"

namespace fw {

// ---- Log of the spread code -------------------------------------------------

// Diagnostic lines of the spread classes ("CProdSpreadModel: ...",
// "CProdSpreadThumb: ..."). Standard error until the application sets its
// log; may be called from any thread.
using SpreadLogSink = std::function<void(const std::string&)>;
void SetSpreadLogSink(SpreadLogSink sink);
void LogSpread(const std::string& text);

// ---- Catalogue checks -------------------------------------------------------

// Whether the geometry of a product type can be laid out and rendered
// without dividing by zero or overflowing: positive page size, one or two
// pages a spread, print sizes and offsets within bounds, every template's
// size sane. False with a reason for the log.
bool CheckProductTypeGeometry(const CProdDefType& type, std::string& reason);

// ---- Image cache --------------------------------------------------------------

// Small previews (at most 160 x 120, 120 x 160 for upright pictures) of
// files, checked against the file's length on every lookup.
class CProdImageCache {
public:
    static constexpr int kMaxWidth = 160;
    static constexpr int kMaxHeight = 120;

    CProdImageCache() = default;
    CProdImageCache(const CProdImageCache&) = delete;
    CProdImageCache& operator=(const CProdImageCache&) = delete;
    ~CProdImageCache() { LeavePrefetch(); }

    // The preview, or a null image when the file cannot be read. The result
    // is the caller's (shared until written to); the cache keeps its own.
    // A failed load is remembered but retried on the next lookup. A file
    // still being prefetched is waited for.
    QImage GetImage(const std::string& fileName);
    // Starts reading the previews of files not cached yet, several at once
    // on the window's picture threads (StartWindowPictureWork), and returns:
    // the caller goes on with its own work while they decode, and GetImage
    // finds them. Off the window's thread nothing starts. onRead, when
    // given, is called on a worker's thread as each file is read, never
    // after the prefetch was left: it may post a notice to the window.
    // A prefetch still running is left first.
    void Prefetch(const std::vector<std::string>& fileNames, std::function<void()> onRead = {});
    // Whether the prefetch is still reading the file (GetImage would wait).
    bool IsReading(const std::string& fileName) const;
    // Keeps what the prefetch has read and leaves the rest: nothing is
    // waited for, no worker starts on a file left, onRead is not called again.
    void LeavePrefetch();
    void Clear()
    {
        LeavePrefetch();
        m_entries.clear();
    }
    size_t Size() const { return m_entries.size(); }

private:
    struct Entry {
        uint64_t size = 0;
        QImage bitmap;
    };
    struct Prefetching;
    static Entry LoadEntry(const std::string& fileName);
    // Moves what the prefetch read of the file (or of all files) into the
    // entries; wait: reads a file no worker took yet and waits for one being
    // read, else only what is read already is taken.
    void TakePrefetched(const std::string* fileName, bool wait);
    std::map<std::string, Entry> m_entries;
    std::shared_ptr<Prefetching> m_prefetching;
};

// ---- The model ------------------------------------------------------------------

class CProdSpreadModel {
public:
    CProdSpreadModel();
    virtual ~CProdSpreadModel();
    CProdSpreadModel(const CProdSpreadModel&) = delete;
    CProdSpreadModel& operator=(const CProdSpreadModel&) = delete;

    // ---- Virtual operations (base behaviour) ----

    // Copies the product type. A type whose geometry would divide by zero
    // or overflow (CheckProductTypeGeometry) is refused: -1, the reason
    // logged and the model's type left as it was. 0 when taken.
    virtual int SetProductType(const CProdDefType& type);
    // The same, taking a copy the caller no longer needs.
    int SetProductType(CProdDefType&& type);
    // Copies the type's template into the page and lays it out; a missing
    // template leaves the page as it was.
    virtual void SetPageTemplate(int page, int templateId);
    // No spread definition, no page backgrounds, no predefined ids; the
    // templates, the predefined product and the spread background stay.
    virtual void Reset();
    // Page background from the catalogue. quick: nonzero forces the small
    // preview, 0 takes the quick-background setting.
    virtual void SetPageBackground(int backgroundId, int page, int stretched, int quick);
    // Page background from a picture file.
    virtual void SetPageBackgroundFile(const std::string& fileName, int page, int stretched,
                                       int quick);
    virtual void FreePageBackgrounds();
    // Records the size and reloads both page backgrounds quickly, from the
    // catalogue or from their picture files.
    virtual void SetSize(int width, int height);
    virtual void CreateTextItem(const QRect& rect, double angle, int page, int id, int orgId,
                                CProdDefCtrl& item);
    virtual void CreatePictItem(const QRect& rect, double angle, int page, int id, int orgId,
                                CProdDefCtrl& item);
    virtual void BeginTextItems(int page);
    virtual void BeginPictItems(int page);
    virtual void EndLayout();
    virtual void OnPageBackgroundSet(int page);

    // ---- Layout and spread definition ----

    // Lays the template's items out on the page's part of the layout area,
    // calling the hooks. Always 0.
    int LayoutTemplate(CProdDefTemplate& tmpl, int page);
    // Switches to another spread definition, keeping page templates of the
    // same name where the new definition allows them. 0, or -1 (and the id
    // -1) when the type lacks the definition.
    int SetSpreadDef(int spreadId);
    int FindAllowedTemplateByName(int defaultId, const std::string& name) const;
    // The current spread definition in the type copy; null when none.
    const CProdDefSpread* GetSpreadDef() const;
    // 1 or 2 (the definition's page count; 1 without a definition).
    int GetPageCount() const;

    // ---- Pages ----

    int GetPageTemplateId(int page) const;
    int GetPageBackgroundId(int page) const;
    int GetPagePredefPageId(int page) const;
    void SetPagePredefPageId(int page, int id);
    std::string GetPageBackgroundFileName(int page) const;
    std::string GetPageBackgroundName(int page) const;
    std::string GetPageBackgroundPath(int page) const;
    int GetPageBackgroundStretched(int page) const;
    int GetPageBackgroundIsMask(int page) const;
    // The page's background picture; null when there is none.
    const QImage& GetPageBackgroundBitmap(int page) const;
    CProdDefTemplate& GetPageTemplate(int page);
    const CProdDefTemplate& GetPageTemplate(int page) const;
    // Page size in millimetres for the current spread definition.
    int GetPageWidth() const;
    int GetPageHeight() const;
    // Applies a predefined page: its template, then its background.
    void SetPagePredefPage(const CProdDefPredefProd& predefProd, int predefPageId, int page);

    // ---- Spread-wide background ----

    void SetSpreadBackgroundFile(const std::string& fileName);
    const QImage& GetSpreadBackgroundBitmap() const { return m_spreadBackground; }
    const std::string& GetSpreadBackgroundFileName() const { return m_spreadBackgroundFileName; }

    // ---- Z-order ----

    bool IsTopTextItem(int itemId, int page);
    bool IsTopPictItem(int itemId, int page);
    bool IsBottomTextItem(int itemId, int page);
    bool IsBottomPictItem(int itemId, int page);
    void SetTextItemZIndex(int itemId, int page, int zIndex);
    void SetPictItemZIndex(int itemId, int page, int zIndex);
    void StepTextItemZIndex(int itemId, int page, bool forward);
    void StepPictItemZIndex(int itemId, int page, bool forward);
    // Both lists sorted together by zindex (ties: list A first, then former
    // order), then split back.
    static void SortTemplateItems(std::deque<CProdDefCtrl>& listA, std::deque<CProdDefCtrl>& listB);
    void SortAllItems();

    // ---- Settings and plain members ----

    // Where catalogue backgrounds are found.
    void SetContentFolders(const CContentFolders& folders) { m_folders = folders; }
    const CContentFolders& GetContentFolders() const { return m_folders; }
    const CProdDefType& GetProductType() const { return m_productType; }
    CProdDefType& GetProductType() { return m_productType; }
    int GetSpreadDefId() const { return m_spreadDefId; }
    void SetSpreadDefId(int id) { m_spreadDefId = id; }
    void SetLayoutSize(int width, int height) { m_layoutWidth = width; m_layoutHeight = height; }
    int GetLayoutWidth() const { return m_layoutWidth; }
    int GetLayoutHeight() const { return m_layoutHeight; }
    int GetSizeWidth() const { return m_sizeWidth; }
    int GetSizeHeight() const { return m_sizeHeight; }
    CProdImageCache& GetImageCache() { return m_cache; }

    // The quick-background file of a catalogue background: the background's
    // file name followed by "_thbm.png" in the same folder, as the
    // downloader stores it. Empty for a name that is not a plain relative name.
    static std::filesystem::path QuickBackgroundPath(const std::filesystem::path& backgroundsFolder,
                                                     const std::string& fileName);

    int m_predefSpreadId = 0;
    bool m_workHeightMode = false;
    uint32_t m_shadeColor = 0;        // 0x00BBGGRR
    int m_quickBackgrounds = 0;
    CProdDefPredefProd m_predefProd;

protected:
    struct PageBackground {
        int id = 0;
        std::string path;
        std::string name;
        std::string fileName;
        QImage bitmap;
        int stretched = 0;
        int isMask = 0;
    };
    static int PageIndex(int page) { return page == 2 ? 1 : 0; }
    void ClearPageBackground(int page);
    // The page's part of a source picture: its half when stretched.
    static QImage MakePageBitmap(const QImage& source, int page, int stretched);
    // Gives the page its bitmap from source; null, the page left without
    // one, when there is no picture.
    PageBackground* SetPageBitmap(int page, const QImage& source, int stretched);

    CProdImageCache m_cache;
    int m_sizeWidth = 0;
    int m_sizeHeight = 0;
    int m_spreadDefId = 0;
    CProdDefTemplate m_pageTemplates[2];
    PageBackground m_backgrounds[2];
    QImage m_spreadBackground;
    std::string m_spreadBackgroundFileName;
    int m_predefPageIds[2] = {0, 0};
    int m_layoutWidth = 0;
    int m_layoutHeight = 0;
    CProdDefType m_productType;
    CContentFolders m_folders;

private:
    CProdDefCtrl* FindItem(int itemId, int page, bool text);
    bool IsEdgeItem(int itemId, int page, bool text, bool top);
    void StepItemZIndex(int itemId, int page, bool forward, bool text);
};

} // namespace fw
