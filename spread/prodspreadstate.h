#pragma once
// One spread of a product outside any window: the catalogue definitions it
// is made of, the photos and texts chosen for its frames, and its "spread"
// element. Used two ways:
//  - built from the definitions (InitFromDefinitions), then written as a new
//    element (SaveToXml);
//  - attached to an existing element (LoadFromXml); the in-place operations
//    then change that element directly.
//
// The state points into the product type and predefined product it is given
// and into the attached element; the caller keeps all three alive. One
// thread uses a state at a time.

#include <QImage>
#include <QSize>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "catalogue/proddefpredefprod.h"
#include "catalogue/proddefrecords.h"
#include "catalogue/proddeftemplate.h"
#include "catalogue/proddeftype.h"
#include "catalogue/symbollib.h"
#include "core/filehelpers.h"
#include "core/shared/xmlnode.h"
#include "spread/spreadrender.h"

namespace fw {

// The JPEG quality a product's copy of a picture is written at when it
// cannot be a byte copy or a lossless turn (a crop, an edit, a colour
// treatment): the higher of the qualities the order's rendering writes at
// and the source file's own (source may be empty or no JPEG).
int ProductCopyQuality(const std::string& source);

class CProdSpreadState {
public:
    struct PhotoRecord {
        std::string fileName;   // full path
        int width = 0;          // pixels
        int height = 0;
        int colors = 0;         // 16777216 or 256

        // Effective resolution in a frame of w x h millimetres: the visible
        // part (cropped to the frame's shape when fill is set) over the size it
        // is placed at (PlacedPictureDpi). 0 when it cannot be known
        // (no file, frame or picture without size).
        int GetPhotoDpi(double frameWidthMm, double frameHeightMm, int fill) const;
    };
    // Photos to place: number -> picture path; the lowest number comes
    // first, and a photo taken is removed.
    using PhotoList = std::map<int, std::string>;
    using PhotoTable = std::map<int32_t, PhotoRecord>;
    using TextTable = std::map<int32_t, std::string>;
    using ImageFilter = std::function<void(QImage&)>;

    CProdSpreadState();
    ~CProdSpreadState();
    CProdSpreadState(const CProdSpreadState&) = delete;
    CProdSpreadState& operator=(const CProdSpreadState&) = delete;

    // The document's symbol library, read by every state (set once at start).
    static void SetSymbolLibrary(std::shared_ptr<const CSymbolLib> library);
    static std::shared_ptr<const CSymbolLib> GetSymbolLibrary();
    // Picture filters for finishing photos, installed by the application
    // (the photo library's); a null filter leaves the picture as it is.
    static void SetImageFilters(ImageFilter autoFix, ImageFilter sepia, ImageFilter gray);
    // Runs the installed filters on image: auto-fix first, then sepia or
    // grey. False when a filter asked for is not installed (the picture
    // then lacks that treatment).
    static bool ApplyImageFilters(QImage& image, bool autoFix, bool sepia, bool gray);

    // Taken while a numbered picture file is chosen in the product folder.
    void SetLock(std::mutex* lock) { m_lock = lock; }

    void Clear();
    // Attaches to an element (null: only Clear).
    void LoadFromXml(const CProdDefType* type, const CProdDefPredefProd* predefProd, CXmlNode* spread);
    // 1 on success, 0 when the predefined spread or the spread definition
    // is missing (the state then stays not loaded).
    int InitFromDefinitions(const CProdDefType* type, const CProdDefPredefProd* predefProd,
                            int predefSpreadId, int spreadId, PhotoList& coverPhotos,
                            PhotoList& otherPhotos);

    int GetPageCount() const;
    int GetSpreadWidth() const;    // millimetres
    int GetSpreadHeight() const;

    // Not loaded: null. Attached: the kept element itself. Otherwise a new
    // element in the edit state's form, handed over in created.
    CXmlNode* SaveToXml(std::unique_ptr<CXmlNode>& created) const;
    // The new element alone, whatever is attached (null when not loaded).
    std::unique_ptr<CXmlNode> WriteNewXml() const;

    int HasCreatingPhotos() const;
    // Copies, turns and colours the photos still marked "creating" into the
    // product folder, then recounts. The kept element, or null. When stop
    // answers true (asked before each photo), the rest keep "creating" for a
    // later call; a photo under way is always finished whole. Copies take
    // the lowest numbers free of the folder's names as this state first
    // listed them and made since (a name another writer took meanwhile is
    // passed over). The folder's new names are synced to disk once, before
    // it returns.
    CXmlNode* FinishCreatingPhotos(const std::string& productFolder, const std::function<bool()>& stop = {});
    // With keep, each plain copy FinishCreatingPhotos makes is also held
    // with its headers, for a thumbnail drawn at once; taken (and
    // dropped) by TakeFreshCopies or the next call.
    void KeepFreshCopies(bool keep) { m_keepFreshCopies = keep; }
    std::vector<FreshCopy> TakeFreshCopies() { return std::move(m_freshCopies); }
    void FillEmptyFrames(PhotoList& coverPhotos, PhotoList& otherPhotos);
    // 0, or -1 when not loaded or the page is not 1 or 2.
    int SetPageBackground(int backgroundId, int page, int stretched);
    void SetTextByName(const std::string& name, const std::string& text, int page);
    void CollectPhotoFiles(PhotoList& coverPhotos, PhotoList& otherPhotos) const;
    // Recounts "numemptytexts", "numemptypics" and "lowestdpi" on the kept
    // element; returns it (null without one).
    CXmlNode* RebuildNode();

    // ---- Read access ----
    bool IsLoaded() const { return m_loaded != 0; }
    bool IsChanged() const { return m_changed != 0; }
    CXmlNode* GetNode() const { return m_node; }
    const CProdDefSpread* GetSpreadDef() const { return m_spreadDef; }
    const CProdDefPredefSpread* GetPredefSpread() const { return m_predefSpread; }
    const CProdDefPredefPage* GetPredefPage(int page) const { return m_predefPages[Index(page)]; }
    const CProdDefTemplate& GetPageTemplate(int page) const { return Template(Index(page)); }
    const CProdDefBackground* GetPageBackground(int page) const { return m_backgrounds[Index(page)]; }
    int GetPageStretched(int page) const { return m_stretched[Index(page)]; }
    const PhotoTable& GetPhotoTable(int page) const { return m_photos[Index(page)]; }
    const TextTable& GetTextTable(int page) const { return m_texts[Index(page)]; }

private:
    static int Index(int page) { return page == 2 ? 1 : 0; }
    // A page's template; an empty one when it has none.
    const CProdDefTemplate& Template(int i) const;
    void ApplyPredefPage(int page, int predefPageId);
    void FillPagePhotos(int page, PhotoList& photos);
    // False when stop ended it early.
    bool FinishPagePhotos(int page, CXmlNode* pageNode, const std::string& productFolder,
                          const std::function<bool()>& stop);
    bool FinishPhoto(CXmlNode* photo, const CProdDefCtrl& item, const std::string& productFolder);
    // A symbol's upright size and colour count; false when it cannot be read.
    bool MeasureSymbol(const std::string& path, QSize& size, int& colors);
    void FillPageEmptyFrames(CXmlNode* pageNode, PhotoList& photos);
    void SetPageTextByName(int page, const std::string& name, const std::string& text);
    bool PageHasCreatingPhotos(int page, const CXmlNode* pageNode) const;
    void CollectPagePhotoFiles(const CXmlNode* pageNode, PhotoList& photos) const;
    const CProdDefTemplate* SizeTemplate() const;

    const CProdDefType* m_type = nullptr;
    const CProdDefPredefProd* m_predefProd = nullptr;
    const CProdDefPredefSpread* m_predefSpread = nullptr;
    const CProdDefSpread* m_spreadDef = nullptr;
    const CProdDefPredefPage* m_predefPages[2] = {nullptr, nullptr};
    // The type's own template, or the page's layout of its own in
    // m_ownLayouts; only read, so the type's record is shared, never copied.
    const CProdDefTemplate* m_templates[2] = {nullptr, nullptr};
    std::optional<CProdDefTemplate> m_ownLayouts[2];
    const CProdDefBackground* m_backgrounds[2] = {nullptr, nullptr};
    int32_t m_stretched[2] = {0, 0};
    PhotoTable m_photos[2];
    TextTable m_texts[2];
    CXmlNode* m_node = nullptr;
    int32_t m_loaded = 0;
    int32_t m_changed = 0;
    std::mutex* m_lock = nullptr;
    // Plain copies renamed into the product folder since it was last synced.
    bool m_unsyncedCopies = false;
    // The product folder's numbered names, listed once and kept up with its
    // plain copies (empty: not listed).
    std::vector<bool> m_takenNumbers;
    std::string m_takenFolder;   // the folder m_takenNumbers was listed for
    bool m_keepFreshCopies = false;
    std::vector<FreshCopy> m_freshCopies;

    // The lab's symbols come back in spread after spread: a symbol's
    // measurements are kept while the file at its path is still the one
    // measured. Kept over Clear, for the state's whole life.
    struct MeasuredSymbol {
        FileStamp file;
        QSize size;
        int colors = 0;
    };
    std::map<std::string, MeasuredSymbol> m_measuredSymbols;
};

} // namespace fw
