#pragma once
// The view in which the customer designs one product: a strip of spread
// thumbnails above the spread editor, a column of page and picture
// controls, and the back, preview, save, fill, cover and next buttons. One
// spread node per strip entry; only the current spread lives in the editor.
// Thumbnails of new or filled spreads come from the background worker.
//
// The album, agenda and card views derive from it and load their products
// (LoadProduct); the base answers of the thirteen hooks are here.

#include "catalogue/proddeftype.h"
#include "controls/baseview.h"
#include "controls/thumbnailitem.h"
#include "core/shared/xmlnode.h"
#include "ordering/basket.h"
#include "ordering/productdefinitions.h"
#include "ordering/productordercheck.h"
#include "spread/prodspreadstate.h"
#include "spread/prodspreadthumb.h"
#include "spread/windows/productviewlink.h"

#include <QImage>
#include <QPointer>
#include <QSize>

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

class QFileSystemWatcher;
class QLabel;
class QProgressBar;
class QTimer;

namespace fw {

class CDlgSpreadProgress;
class CFramewrightApp;
class CFramewrightDoc;
class CMessageEvent;
class CProdSpread;
class CProdSpreadContainer;
class CSavedProducts;
class CSpreadThumbWorker;
class CToolView;
class CFocusMark;
class CTooltipBitmapButton;
class CTooltipRoundedButton;
class DunmereListCtrl;
class IPhotoListAccess;
struct ListNotify;

// Set by the create-product dialog: the next new product is filled with the
// photo list's pictures; cleared by every finished load.
extern int g_autoFillNewProduct;

// What the save dialog is given and answers.
struct ProductSaveRequest {
    int classification = 0;
    std::string name;
    std::string folder;
    std::string packageGuid, productGuid, parentGuid;
    // Answers.
    std::string chosenName;
    int saveMode = 0;   // 1 in this folder, 2 as a new product
};

class CProductBaseView : public CBaseView,
                         public IProductViewLink,
                         public IProductViewInfo,
                         public CProductMenuFacts {
    Q_OBJECT

public:
    // The two popups of the cart (page, cancel allowed, size); by default the
    // lab's page in the HTML dialog.
    using PopupRunner = std::function<void(const std::string& page, bool cancelAllowed, QSize size)>;
    static void SetPopupRunner(PopupRunner runner);
    static void RunPopup(const std::string& page, bool cancelAllowed, QSize size);

    explicit CProductBaseView(QWidget* parent = nullptr);
    ~CProductBaseView() override;

    // ---- Identity and state ----
    int GetKind() const { return m_nKind; }
    const std::string& GetProductFolder() const { return m_strProductFolder; }
    void SetProductFolder(const std::string& folder) { m_strProductFolder = folder; }
    const std::string& GetPackageGuid() const { return m_strPackageGuid; }
    const std::string& GetProductGuid() const { return m_strProductGuid; }
    const std::string& GetParentGuid() const { return m_strParentGuid; }
    int GetProductObliged() const { return m_nProductObliged; }
    const CProdDefType& GetProductType() const { return m_ProductType; }
    const CProdDefPredefProd& GetPredefProd() const { return m_PredefProd; }
    const CProdDefConstellation& GetConstellation() const { return m_Constellation; }
    int GetTheme() const { return m_nTheme; }
    // The layout style of the current spread as a whole (0 fixed or unknown,
    // 1 "style", 2 "free", 3 none); the tool panel shows its tabs by it.
    int GetBackgroundMode() const { return m_nBackgroundMode; }
    // The spread window's modified state: 1 new, 2 changed, 3 saved.
    // The notice a save by the Save button shows (hidden when none is shown).
    const QLabel* SavedNotice() const { return m_pSavedNotice; }
    int GetModifiedState() const;
    void SetModifiedState(int state);
    bool GetSkipLeaveQuestion() const { return m_bSkipLeaveQuestion; }
    void SetSkipLeaveQuestion(bool skip) { m_bSkipLeaveQuestion = skip; }
    CSpreadThumbWorker& GetWorker() { return *m_pWorker; }
    std::mutex& GetLock() { return m_Lock; }
    DunmereListCtrl* GetSpreadList() const { return m_pSpreadList; }
    CProdSpreadContainer* GetContainer() const { return m_pContainer; }
    CProdSpread* GetSpread() const;
    int GetCurrentSpread() const { return m_nCurrentSpread; }
    CXmlNode* GetSpreadNode(int index) const;
    CDlgSpreadProgress* GetProgressDialog() const { return m_pProgressDlg; }

    // ---- IProductViewInfo (the current-product object) ----
    std::string GetProductTypeTitle() const override;
    std::string GetProductName() const override { return m_strProductName; }
    int32_t GetProductSaveStatus() const override { return GetModifiedState(); }
    int32_t GetProductTypeClassification() const override { return m_ProductType.m_classification.m_value; }

    // ---- CProductMenuFacts ----
    const CProdDefType* GetMenuProductType() const override;
    int GetMenuSpreadDefinitionId() const override;
    bool IsBackgroundFree() override { return m_nBackgroundMode == 2; }
    int GetSpreadCount() override;

    // ---- IProductViewLink (the spread editor) ----
    void RefreshCurrentSpread() override;
    void OnSpreadZoomChanged() override;
    void SelectPrevSpread() override;
    void SelectNextSpread() override;
    bool ShowsSpreadButtons() const override { return m_nPageLabels != 0; }
    bool CanAddPage() override { return false; }
    bool CanDeletePage() override { return false; }
    bool CanApplyBackground(int backgroundId, int page) override;

    // ---- The hooks of the derived views ----
    virtual void LayoutChildren();
    // Tab's way through the controls, by where they are now.
    void ArrangeTabOrder();
    // Places buttons at the head of the right-hand column from (x, y) and
    // answers the y below them; the album's page buttons go there.
    virtual int PlaceColumnHeadButtons(int x, int y) { (void)x; return y; }
    virtual void ApplyTheme(int themeId) { (void)themeId; }
    virtual double GetEmptyPhotoShare();
    virtual void MoveDraggedSpread() {}
    virtual void WriteStartMonth(CXmlNode& productNode) { (void)productNode; }
    virtual void LoadProduct();
    virtual int CheckBeforeOrder(int silent) { (void)silent; return 0; }
    virtual int GetOrderPageCount() { return 0; }
    virtual void OnSpreadChanged();
    // Adds the type's inner spreads at index (-1: at the end), their frames
    // taking pictures out of pictures; the last new entry, -1 when refused.
    virtual int AddPagesAt(int index, CProdSpreadState::PhotoList& pictures)
    {
        (void)index;
        (void)pictures;
        return -1;
    }
    // Frames that the pages an album may still add would bring.
    int CountExtraPhotoFrames();
    // The photos the product takes as it stands, the range the photo
    // selection shows: its least leaves Into the cart nothing to say about
    // empty frames.
    PhotoRange WantedPhotos();
    // The pictures a filling puts on cover spreads, of the two it was given.
    CProdSpreadState::PhotoList& CoverPicturesOf(CProdSpreadState::PhotoList& cover,
                                                 CProdSpreadState::PhotoList& inner) const;
    // The names of the pictures a filling left out, one a line (the first few).
    static std::string LeftOutPictures(const CProdSpreadState::PhotoList& cover,
                                       const CProdSpreadState::PhotoList& inner);
    // A new product filled on its making: the chosen photos that did not
    // fit are selected in the photo list for one more filling (true), which
    // offers an album pages for them and names what is left out.
    bool SelectLeftOverPhotos();
    int GetAutoFillSpreadPos() const { return m_nAutoFillSpreadPos; }
    // Re-marks the used photos of the photo list in 500 ms.
    void MarkUsedPhotosSoon()
    {
        if (!m_nMarkTimer)
            m_nMarkTimer = startTimer(500);
    }

    // ---- Places the tool panel's content reaches ----
    // The tool panel (the main frame's unless set).
    void SetToolPanel(CToolView* panel) { m_pToolPanel = panel; }
    CToolView* GetToolPanel() const;
    // The apply messages (mode bits in wParam; lParam as each one's sender
    // gives it: the background's is read from the tool panel).
    virtual void OnApplySymbol(uintptr_t mode, intptr_t ids);
    virtual void OnApplyBackground(uintptr_t mode, intptr_t unused);
    virtual void OnApplyTemplate(uintptr_t mode, intptr_t templateId);
    virtual void OnApplyPredefPage(uintptr_t mode, intptr_t predefPageId);
    virtual void OnApplyEffect(uintptr_t mode, intptr_t ids);
    void ApplyBackgroundToAll(int id, const std::string& name, bool isTemplate, int stretch);
    void ApplyPredefinedPageToAll(int predefPageId);
    void ApplySymbolsToAll(const std::string& file);
    // The page the "current page" modes address.
    int CurrentApplyPage();
    int CountSymbolFrames();
    intptr_t OnThumbnailEdit(uintptr_t index, intptr_t) override;
    // A picture of the photo list was turned: the frames showing it follow.
    intptr_t OnThumbnailTurned(uintptr_t index, intptr_t left) override;
    // Turns the picture of every frame whose picture is the file path, on
    // every spread, as the customer turned that file.
    void TurnPictureInProduct(const std::string& path, bool left);
    // The customer changed the picture path outside the product (edited it,
    // or made a new picture of it, newPath): every frame showing it shows
    // newPath's picture, read anew.
    void ReplacePictureInProduct(const std::string& path, const std::string& newPath);
    // The photos chosen before and not now (taken out of the selection on
    // the photos page) leave the frames holding them, which stay empty.
    void TakeOutPhotosNoLongerChosen(const std::vector<std::pair<std::string, int>>& before,
                                     const std::vector<std::pair<std::string, int>>& now);
    // Fills the empty frames with the photo list's or the stored pictures
    // (mode bits: 1 do not ask, 2 the stored pictures, quietly).
    virtual void OnAutoFill(uintptr_t mode);
    virtual void OnApplyThemeMessage(uintptr_t spreadDefId, intptr_t themeId) { (void)spreadDefId; ApplyTheme(static_cast<int>(themeId)); }
    // Posts a message to the tool panel (the application's key target) when it is there.
    static bool PostToToolView(uint32_t message, uintptr_t wParam, intptr_t lParam);
    // Pans the selected picture (the move buttons: up, right, down, left).
    void OnMovePicture(int dx, int dy);

    // ---- Dragging a spread entry (the album view enables it) ----
    bool IsSpreadMovable(int index) const;
    void OnSpreadListBeginDrag(int index);
    bool IsDragging() const { return m_bDragging; }
    int GetDraggedIndex() const { return m_nDragIndex; }
    int GetDropIndex() const { return m_nDropIndex; }

    // ---- CBaseView ----
    void OnDraw(QPainter& painter) override;
    void OnInitialUpdate() override;
    void showEvent(QShowEvent* e) override;
    void hideEvent(QHideEvent* e) override;
    // Asked before the view is left: the skip flag lets it go once and stay
    // cached; otherwise the customer's answer to AskBeforeLeaving. Once let
    // go (saved or given up) the view asks no more and is never shown again
    // from the frame's cache.
    int QueryLeave() override;
    // The question before leaving: 0 leave, -1 stay.
    int AskBeforeLeaving();
    // The customer has let the product go (saved or given up).
    bool IsLetGo() const { return m_bLetGo; }
    intptr_t OnThumbnailFolderLoaded(uintptr_t, intptr_t) override;
    // A double click in the photo list places that photo (the designer views
    // fill it with the tool panel's thumbnail info); always 0.

    // ---- Loading ----
    bool PrepareProduct(std::unique_ptr<CXmlNode>& product, std::string& error);
    void BuildSpreadList(const CXmlNode* product);
    void FinishLoading(std::unique_ptr<CXmlNode>& node);
    // The spread entry first into the editor as the current spread.
    void ShowFirstSpread(CProdSpread& spread, CXmlNode* first);
    // Inserts at index (incremented) the entry of node (owned by the list
    // from now on) with the picture of thumbFile; without a file, the edit
    // state's spread rendered now and queued for the worker. The entry's
    // node, or null when nothing could be inserted.
    CXmlNode* InsertSpreadEntry(int& index, const std::string& caption, std::unique_ptr<CXmlNode> node,
                                const std::string& thumbFile);
    void ApplyConstellation();
    void OnLoadFailed();
    // Fetches the content files the product needs that are not on disk yet
    // (the download dialog); false with the error when that failed.
    virtual bool EnsureProductContent(std::string& error);

    // ---- Spreads ----
    void SelectSpread(int index);
    // Empties the spread list, its nodes and their jobs.
    void ClearSpreadList();
    int CountPages();
    int CountCoverPages();
    int CountPhotoFrames();
    void GetPageNumbers(int index, int& left, int& right);
    std::string GetSpreadTitle(int spreadDefId) const;
    static std::string GetMonthName(int month, bool shortName);
    void UpdatePageLabels(int keep);
    const QString& GetPageLabel(int i) const { return m_PageLabels[i]; }
    int CountEmptyPhotoFrames(bool select);
    bool AreAllTextsFilled();
    // -2 when a photo is at or below the low resolution, -1 below the high
    // one, else 0; the weakest photo's page and name, and the other low
    // photos' pages, are kept for the question.
    int CheckLowestDpi(bool select);
    // The question's detail: the weakest photo of that spread with its page
    // and resolution, then how many other photos print below a good print
    // and on which pages.
    std::string LowResolutionText(int weakestSpread);
    // Where a page of a spread is for the customer: "Page 12", or the
    // spread's title where it has no number (a cover, a card's parts).
    std::string PlaceOf(int spread, int page);
    // The empty texts that stop a card's order, a line each: their place
    // and name.
    std::string EmptyTextsText();
    // The picture files the product's photo frames hold (their copies and
    // the customer's originals), with the editor's spread written back first
    // when asked.
    std::set<std::string> PlacedPictureFiles(bool refresh);
    const std::string& GetLowestPhotoText() const { return m_strLowestPhoto; }
    // The order check of the photo products: too many empty photo frames
    // stop the order, many ask first; then the weakest spread's quality.
    int CheckEmptyFramesAndQuality(int silent);
    // The question about a low quality (CheckLowestDpi's answer); 1 to order.
    int AskLowQuality(int dpi);
    bool WaitForThumbnails();
    void MarkUsedPhotos();
    void OnThumbnailReady();
    // The load progress bar: done x 10000 / total (0 without a total).
    void SetProgress(int total, int done);
    void AddProgress(int steps);
    QProgressBar* GetLoadProgressBar() const { return m_pProgress; }
    void Log(const std::string& text) const;

    // ---- The product's own photos in its folder ----
    // A photo a frame names in the product folder whose file is not there.
    struct GonePhoto {
        std::string name;        // its file name in the product folder
        std::string original;    // the customer's picture it was made from (its file name)
        int spread = -1;
        std::string renamedTo;   // the same file under another name in the folder, if so
        bool held = false;       // a frame of the shown spread still holds it: a save writes it again
    };
    std::vector<GonePhoto> FindGonePhotos();
    // A line for each: page, picture, and where it went when renamed.
    std::string GonePhotosText(const std::vector<GonePhoto>& photos);
    // Watches the product folder: photos gone from it are named once the
    // designer shows (also those a saved product names but lacks).
    void WatchProductFolder();
    void CheckProductPhotos();
    // A file as a rename leaves it: same device, inode, size and time.
    struct FileStamp {
        uint64_t device = 0, inode = 0, size = 0;
        int64_t modified = 0;
        bool operator==(const FileStamp&) const = default;
    };
    // Photos renamed in the folder take their names back (the product's
    // bytes, nothing left behind); those taken back.
    std::vector<GonePhoto> TakeBackRenamedPhotos();
    // Names the gone photos (none: true): MB_OK tells, MB_YESNO asks to go on.
    bool AskAboutGonePhotos(const char* bodyKey, uint32_t style);

    // The photos chosen for the product on the photos page (path, 1 for
    // the cover), as the panel got them; they stay the product's while the
    // panel shows a folder. Taken from the panel whenever it holds them.
    const std::vector<std::pair<std::string, int>>& GetChosenPhotos() const { return m_ChosenPhotos; }
    void TakeChosenPhotos();
    // The changes were given up: the numbered pictures made for them since
    // the last save (a fill's copies) go; those the saved file names stay.
    void DropUnsavedPictures();

    // ---- Saving, leaving and the cart ----
    // True when "product.dat" was written.
    bool SaveProduct();
    bool SaveAsNewProduct();
    // The product page's heading says the product's name as it is now.
    void ShowNameOnProductPage();
    // Copies of the obliged linked products (the album's thank-you card) of
    // the product of those GUIDs, made this product's.
    void CopyObligedProducts(const std::string& formerGuid, const std::string& formerPackage);
    void OnSave();
    void OnAddToCart();
    void OnBack();
    void OnGotoParent();
    void OnPreview();
    void OnChooseConstellation();
    // The fill button: asks the view itself to fill the product.
    void PostAutoFill();
    void OnEditPhotoCommand();
    void AddLinkedProductToBasket(const CProdDefType& linkedType, int obliged);
    void RemoveFromBasket();
    CBasketProduct BasketKey() const;
    // The save dialog's request for this product, under its present name.
    ProductSaveRequest SaveRequest() const;
    const std::string& GetTitle() const { return m_strTitle; }
    // The two light panels behind the right-hand column (page controls,
    // then picture controls); empty before the layout.
    QRect GetPageControlsPanel() const;
    // The ring around the control that has the keys.
    CFocusMark* GetFocusMark() const { return m_pFocusMark; }
    QRect GetPictureControlsPanel() const;
    // A skinned button with its skin, text and tool tip from the language
    // file, named for finding (objectName) and wired to handler (when given).
    CTooltipBitmapButton* CreateSkinnedButton(const char* name, const char* skin, const std::string& textKey,
                                              const std::string& tooltipKey, void (CProductBaseView::*handler)());

protected:
    // Seams the tests replace: questions, the save dialog, the photo list,
    // showing a content page and dropping this view from the main frame.
    // A detail, when given, follows the body's text on lines of its own.
    virtual int AskUser(const std::string& bodyKey, const std::string& headKey, uint32_t style,
                        const std::string& detail = {});
    // The word after a save by the Save button: the product's name, for a moment.
    void ShowSavedNotice();
    virtual bool RunSaveDialog(ProductSaveRequest& request);
    // The save dialog's answer, taken only with a name and a save mode.
    bool AskSaveName(ProductSaveRequest& request);
    // The change-cover dialog; true with the chosen id after OK.
    virtual bool RunCoverDialog(int& constellationId);
    // The preview dialog, filled (runs it modally).
    virtual void RunPreviewDialog(class DlgProductPreview& dialog);
    virtual IPhotoListAccess* GetPhotoList() const;
    virtual void ShowContentPage(const std::string& page);
    virtual void ForgetThisView();
    virtual CSavedProducts* GetSavedProducts() const;
    // Whether the product on show belongs to a paid order not delivered yet.
    bool IsPaidProduct() const;
    // After a failed save (errno error): the customer is told, a full disk
    // with the room to make for bytesToWrite and a retry, and without a
    // word of a saved version on a first save. True: try again.
    bool AskSaveAgain(int error, bool firstSave, uint64_t bytesToWrite);
    // What a save's thumbnails may take.
    uint64_t SpreadThumbnailBytes();
    virtual CBasket* GetBasket() const;

    bool event(QEvent* e) override;
    bool eventFilter(QObject* watched, QEvent* e) override;
    void timerEvent(QTimerEvent* e) override;
    void resizeEvent(QResizeEvent* e) override;
    virtual bool OnMessage(CMessageEvent& message);
    void OnSpreadListItemChanged(const ListNotify& notify);
    void mouseMoveEvent(QMouseEvent* e) override;
    void mouseReleaseEvent(QMouseEvent* e) override;
    bool m_bDragEnabled = false;
    bool m_bDragging = false;
    bool m_bMovingSpread = false;
    int m_nDragIndex = -1;
    int m_nDropIndex = -1;
    int m_nAutoScroll = 0;
    int m_nAutoScrollTimer = 0;
    QLabel* m_pDragImage = nullptr;
    void OnDestroy();

    int m_nKind = 0;
    std::string m_strKeyPrefix;
    std::string m_strSubFolder;
    int m_nThumbWidth = 64;
    int m_nThumbHeight = 64;
    std::string m_strProductFolder;
    std::string m_strProductName;
    std::string m_strLowestPhoto;   // "Page 3: IMG_0001.JPG" of the last resolution check
    std::string m_strPackageGuid;
    std::string m_strProductGuid;
    std::string m_strParentGuid;
    int m_nProductObliged = 0;
    CProdDefConstellation m_Constellation;
    CProdDefType m_ProductType;
    CProdDefPredefProd m_PredefProd;
    int m_nTheme = 0;
    int m_nAutoFillSpreadPos = 0;
    std::map<int, std::string> m_CoverPhotos;
    std::map<int, std::string> m_InnerPhotos;
    int m_nBackgroundMode = 3;
    bool m_bLoading = false;
    bool m_bLoaded = false;
    int m_nProgressTotal = 0;
    int m_nProgressDone = 0;
    int m_nLastPageWidth = 0;
    int m_nLastPageHeight = 0;
    int m_nLastPageCount = 0;
    int m_nCurrentSpread = -1;
    bool m_bDestroying = false;
    bool m_bApplyingToAll = false;
    int m_nPageLabels = 1;
    bool m_bSkipLeaveQuestion = false;
    bool m_bLetGo = false;
    // The folder this view made for a new product; it goes with the view
    // unless the product was saved into it.
    std::string m_strMadeFolder;
    std::string m_strTitle;
    QString m_PageLabels[2];
    QRect m_rcListPanel, m_rcMainPanel, m_rcEditor;
    int m_nRightColumnWidth = 12;
    QImage m_InnerSpreadImage, m_CoverSpreadImage;

    std::mutex m_Lock;
    std::unique_ptr<CSpreadThumbWorker> m_pWorker;
    CProdSpreadThumb m_Renderer;
    CProdSpreadState m_State;
    DunmereListCtrl* m_pSpreadList = nullptr;
    CProdSpreadContainer* m_pContainer = nullptr;
    QProgressBar* m_pProgress = nullptr;
    CDlgSpreadProgress* m_pProgressDlg = nullptr;
    CTooltipBitmapButton* m_pGotoParent = nullptr;
    CFocusMark* m_pFocusMark = nullptr;
    CTooltipBitmapButton* m_pChooseConstellation = nullptr;
    CTooltipBitmapButton* m_pPreviewButton = nullptr;
    CTooltipBitmapButton* m_pSaveButton = nullptr;
    // Says for a moment, over the editor, that the product was saved.
    QLabel* m_pSavedNotice = nullptr;
    CTooltipRoundedButton* m_pNextButton = nullptr;
    CTooltipBitmapButton* m_pBackButton = nullptr;
    CTooltipBitmapButton* m_pEditPhotoButton = nullptr;
    CTooltipBitmapButton* m_pAutoButton = nullptr;
    CTooltipRoundedButton* m_pMoveButtons[4] = {};   // up, right, down, left
    class CLogarithmicSliderCtrl* m_pPageZoom = nullptr;
    class CSkinnedSliderCtrl* m_pPictureZoom = nullptr;

private:
    template <class Step>
    void WalkSpreads(Step&& step);
    // Runs change on every frame that shows the picture path: those of the
    // shown spread first, then of the other spreads that name it.
    template <class Change>
    void ChangeFramesShowing(const std::string& path, Change&& change);
    CToolView* m_pToolPanel = nullptr;
    void ReplaceEntryNode(int index, std::unique_ptr<CXmlNode> node);
    int m_nLoadTimer = 0;
    // The application's count of open dialogs holds this view once.
    bool m_bDialogCounted = false;
    bool m_bStarted = false;   // its initial update has run
    void CountAsDialog(bool counted);
    int m_nMarkTimer = 0;
    // The product folder's watch, and what was told of it.
    void RecordPhotoFiles();
    QFileSystemWatcher* m_pFolderWatch = nullptr;
    QTimer* m_pPhotoCheck = nullptr;
    std::set<std::string> m_ToldGone;
    std::map<std::string, FileStamp> m_PhotoFileIds;
    bool m_bGoneAsked = false;   // Into the cart asked already: its save tells no more
    std::vector<std::pair<std::string, int>> m_ChosenPhotos;
    bool m_bDropUnsaved = false;
};

} // namespace fw
