#pragma once
// The window in which the user edits one spread: the page backgrounds, the
// picture frames and text blocks of the page templates as windowless
// controls with a selection frame, the page marker, the commands of the
// context menus, the clipboard, and the operations that put content into
// the spread (templates, backgrounds, predefined pages, effects, photos,
// drops). It is at once the base window, the spread model and the control
// host; drops reach it through a drop target it owns.
//
// Every edit sets the modified state to 2 and schedules a change notice:
// 500 ms after the last change the parent (the spread container) hears of
// it, and it tells the product view.

#include "controls/dragdrop.h"
#include "spread/attachedspread.h"
#include "spread/prodspreadmodel.h"
#include "spread/spreadxml.h"
#include "spread/windows/prodbasewnd.h"
#include "spread/windows/prodctrlhost.h"

#include <QColor>
#include <QImage>
#include <QPoint>
#include <QPointer>

#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

class QMenu;

namespace fw {

class CProdPict;
class CProdText;
class CProdSpread;
class IProductViewLink;

// Control ids: pictures 21000 + item id (page 1) and 22000 + item id (page
// 2), texts 23000 + item id and 24000 + item id.
constexpr int ProdPictCtrlId(int page, int itemId) { return (page == 2 ? 22000 : 21000) + itemId; }
constexpr int ProdTextCtrlId(int page, int itemId) { return (page == 2 ? 24000 : 23000) + itemId; }


// One frame of the window: the control and the template item it was made
// from.
struct ProdSpreadEntry {
    int kind = 0;          // kProdKindText or kProdKindPicture
    int page = 1;
    int itemId = 0;        // "id"
    bool remove = false;   // marked by a layout's begin hooks
    int orgId = 0;         // "orgid"
    std::unique_ptr<CProdCtrl> control;
    CProdDefCtrl item;
};

// The drop target of a spread window: it keeps the point and keys of the
// drop under way and hands each hook to the window.
class CProdSpreadDropTarget : public CPictureDropTarget {
public:
    explicit CProdSpreadDropTarget(CProdSpread& spread) : m_spread(spread) {}

    DropEffect DragOver(uint32_t keyState, QPoint point, DropEffect effect) override;
    bool Drop(const QMimeData* data, uint32_t keyState, QPoint point, DropEffect effect,
              bool fromThisProgram) override;
    void OnDropImage(int32_t sourceWindow, int kind, int id, const std::string& text, int32_t extra,
                     int symbol) override;
    void OnDropTemplate(int32_t sourceWindow, int kind, int id) override;
    void OnDropBackground(int32_t sourceWindow, int kind, int id) override;
    void OnDropTheme(int32_t sourceWindow, int kind, int id) override;
    void OnDropPredefPage(int32_t sourceWindow, int kind, int id) override;
    void OnDropEffect(int32_t sourceWindow, int kind, int id) override;

    QPoint Point() const { return m_point; }
    uint32_t KeyState() const { return m_keyState; }

private:
    CProdSpread& m_spread;
    QPoint m_point;
    uint32_t m_keyState = 0;
};

class CProdSpread : public CProdBaseWnd, public CProdSpreadModel, public CProdCtrlHost, public IAttachedSpread {
public:
    CProdSpread();
    ~CProdSpread() override;

    // ---- Creation and hosting ----
    // Records the layout size, creates the window (hidden until the
    // container shows it), registers the drop target with every format and
    // makes the selection frame. False when the window cannot be created.
    bool CreateSpread(int x, int y, int width, int height, QWidget* parent, int id);
    void SetProductView(IProductViewLink* view) { m_pView = view; }
    IProductViewLink* GetProductView() const { return m_pView; }
    // The product view's picture of the product (not owned; may be null).
    void SetProductImage(const QImage* image) { m_pProductImage = image; }
    void SetReadOnly(int readOnly) { m_nReadOnly = readOnly; }
    int GetReadOnly() const { return m_nReadOnly; }
    void SetClickForward(int on) { m_nClickForward = on; }
    // Called with the parent's client point of a left click no control took.
    void SetPanStarter(std::function<void(QPoint)> starter) { m_panStarter = std::move(starter); }
    void SetFileLock(std::mutex* lock) { m_pFileLock = lock; }
    // Who hears the change and selection notices (the container; the
    // parent widget unless set). The product view is its parent.
    void SetNoticeTarget(QObject* target) { m_pNoticeTarget = target; }
    QObject* NoticeTarget() const;
    QObject* ViewTarget() const;
    std::mutex* GetFileLock() const { return m_pFileLock; }
    void SetDrawFrame(int on) { m_nDrawFrame = on; }
    int GetStatus() const { return m_nStatus; }
    void SetStatus(int status) { m_nStatus = status; }
    CProdSpreadDropTarget& DropTarget() { return m_DropTarget; }
    const QColor& ActivePageColor() const { return m_activePageColor; }

    // ---- Notifications ----
    void NotifySelectionChanged() override;
    void NotifySpreadChanged(intptr_t value);
    void NotifyTheme(int themeId);

    // ---- Pages ----
    int GetCurrentPage() const { return m_nCurrentPage; }
    void SetCurrentPage(int page);
    int PageAtPoint(int x, int y) override;
    void InvalidatePageMarker(int page);

    // ---- Selected picture ----
    CProdPict* GetSelectedPict();
    void SetSelectedPictZoom(int position);
    int GetSelectedPictZoom();
    void PanSelectedPict(int dx, int dy);

    // ---- Queries over the controls ----
    int CountPictures(bool includeSymbols);
    CProdPict* GetFirstPicture(bool includeSymbols);
    int CountFilledPictures(int page);
    int CountEmptyPictures();
    int CountEmptyTexts();
    int GetLowestDpi();
    bool HasEffects(int page);
    bool HasPictureNamed(const std::string& name, int page) override;
    bool IsEmpty() override;
    int GetAutoRotateImages() override;
    bool IsCoverSpread(int spreadId) const;
    bool IsFirstPageSpread(int spreadId) const;
    bool IsOtherPageSpread(int spreadId) const;
    bool IsLastPageSpread(int spreadId) const;
    int GetPageOfCtrlId(int id) const;
    QSize PrintPxToWindow(const CProdCtrl* control, int x, int y) override;

    // ---- Layout ----
    // 0 not applicable, 1 "style", 2 "free", 3 no template (page 1, 2 or -1).
    int GetLayoutStyle(int page) const;
    bool IsFreeLayout(int page) override;
    void SwitchSpreadDefVariant(int themeId);
    // Scales and x offset of a page as the model's layout uses them; false
    // when the page width or height is not positive (nothing can be placed).
    bool GetPageScale(int page, double& sx, double& sy, int& xOffset) const;
    void RelayoutControls();
    void SetTextItemSize(CProdText* text, double widthMm, double heightMm);
    void SetGeometry(int x, int y, int width, int height, double angle) override;
    void SyncCtrlOrder();
    void FreePaintCache();

    // ---- Entries ----
    const std::deque<std::unique_ptr<ProdSpreadEntry>>& TextEntries() const { return m_texts; }
    const std::deque<std::unique_ptr<ProdSpreadEntry>>& PictEntries() const { return m_picts; }
    ProdSpreadEntry* FindEntry(const CProdCtrl* control);
    ProdSpreadEntry* FindPictEntry(int page, int itemId);
    ProdSpreadEntry* FindTextEntry(int page, int itemId);
    CProdPict* FindPict(int page, int itemId);
    CProdText* FindText(int page, int itemId);

    // ---- Load and save ----
    // A new "spread" element in the editor's form. The pictures are written
    // into the product folder; failures are collected in saveErrors (empty
    // when everything was written).
    std::unique_ptr<CXmlNode> SaveToXml(const std::string& productFolder);
    const std::vector<std::string>& GetSaveErrors() const { return m_saveErrors; }
    // The frames' previews are read on other threads meanwhile: the spread
    // shows at once and each preview as it is read (HasPreviewsToCome).
    int LoadFromXml(const std::string& productFolder, const CXmlNode* spread);
    // Whether a frame still shows the place of a preview being read.
    bool HasPreviewsToCome() const;
    void LoadTextFromXml(int page, int id, int orgId, int itemId, const CXmlNode* text);
    void LoadPictFromXml(int page, int id, int orgId, int itemId, const CXmlNode* photo);
    int OnRevertPictToText(int controlId);
    void Reset() override;

    // ---- Model overrides ----
    void SetPageTemplate(int page, int templateId) override;
    void SetPageBackground(int backgroundId, int page, int stretched, int quick) override;
    void SetPageBackgroundFile(const std::string& fileName, int page, int stretched, int quick) override;
    void CreateTextItem(const QRect& rect, double angle, int page, int id, int orgId, CProdDefCtrl& item) override;
    void CreatePictItem(const QRect& rect, double angle, int page, int id, int orgId, CProdDefCtrl& item) override;
    void BeginTextItems(int page) override;
    void BeginPictItems(int page) override;
    void EndLayout() override;

    // ---- Host overrides ----
    CProdBaseWnd* GetHostWnd() override { return this; }
    bool IsReadOnly() override { return m_nReadOnly != 0; }
    int GetModified() override { return m_nModified; }
    void SetModified(int state) override { m_nModified = state; }
    void SetToolTip(const std::string& text, int id) override;
    const std::string& GetToolTipText() const { return m_strToolTip; }
    int GetToolTipId() const { return m_nToolTipId; }
    int GetToolTipChanges() const { return m_nToolTipChanges; }
    bool IsSelectedTop() override;
    bool IsSelectedBottom() override;
    void OnCtrlMoved(int id) override;
    CProdSpreadModel* GetSpreadModel() override { return this; }
    void OnLButtonDown(uint32_t flags, int x, int y) override;
    void OnLButtonUp(uint32_t, int, int) override {}
    void OnLButtonDblClk(uint32_t, int, int) override {}
    void OnRButtonDown(uint32_t flags, int x, int y) override;
    void OnRButtonUp(uint32_t, int, int) override {}
    void OnMouseMove(uint32_t flags, int x, int y) override;

    // ---- Commands ----
    void OnCommand(int id);
    // The spread menu for a right click at a client point (nothing while
    // read-only). The menu is shown through the menu runner.
    void OnContextMenu(int x, int y);
    // The spread menu with its items enabled for page.
    std::unique_ptr<QMenu> BuildSpreadMenu(int page);

    void CopyToClipboard();
    void PasteFromClipboard();
    void ChangeZOrder(int command);
    void DeleteSelected();
    void EmptySelected();
    void RemovePhotos(int page);
    void AddTextBlock();
    int AddPictureFrame(bool fitTemplate);
    void SetMenuPoint(QPoint point, const std::string& file = {}, int symbol = 0);
    QPoint GetMenuPoint() const { return m_ptMenu; }
    const std::string& GetMenuFile() const { return m_strMenuFile; }

    // ---- Applying content ----
    int ApplyTemplate(int page, int templateId);
    int ApplyPredefinedPage(int page, int predefPageId);
    int ApplyBackground(int page, int backgroundId, const std::string& fileName, int stretched);
    int FitTemplateToBackground(int page);
    void ApplyEffect(int effectId, int categoryId, int page);
    void SetTextByName(const std::string& name, const std::string& text, int page);
    void SetPictureByName(const std::string& name, const std::string& file, int page);
    void PlacePhoto(const std::string& file);

    // Drop hooks (point in client coordinates).
    void DropHook(int32_t sourceWindow, int kind, int sourceId, const std::string& file, const QImage* bitmap,
                  int symbol, QPoint point, bool ctrl);
    void DropTemplate(int id, QPoint point);
    void DropBackground(int id, QPoint point);
    void DropTheme(int themeId);
    void DropPredefPage(int id, QPoint point);
    void DropEffectAt(uint32_t packed, QPoint point);
    fw::DropEffect DragOverFeedback(int dragKind, QPoint point, fw::DropEffect effect);

    // Shows a notice box (head key, body key); the default one is skinned.
    using NoticeHook = std::function<void(const std::string& headKey, const std::string& bodyKey)>;
    static void SetNoticeHook(NoticeHook hook);

    // ---- Window read by the renderer ----
    const CProdDefType& GetAttachedProductType() const override { return m_productType; }
    QImage GetAttachedPageBackground(int page) const override;
    int GetAttachedPageIsMask(int page) const override;
    ColorRef GetAttachedShadeColor() const override { return m_shadeColor; }
    bool GetAttachedPicture(int page, int itemId, AttachedPicture& out) const override;
    int GetAttachedTextState(int page, int itemId) const override;
    QImage RenderAttachedText(int page, int itemId) const override;

    // The picture of the spread window as painted (for tests and the README).
    QImage PaintToImage();

protected:
    bool event(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    // The keyboard's way to what the mouse and the view's buttons do: the
    // arrows move the photo inside the selected frame as the move buttons
    // do, Page Up / Page Down go to the previous / next spread, Delete
    // empties the selected frame or text, Enter edits the selected text,
    // Escape drops the selection, Ctrl+C / Ctrl+X / Ctrl+V copy, cut and
    // paste as the context menus do.
    void keyPressEvent(QKeyEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void OnTimer(int id) override;

private:
    friend class CProdSpreadDropTarget;

    void Paint(QPainter& painter, const QRect& update);
    // The model's size follows the window's; controls are placed anew and
    // keep the part of their pictures they show.
    void ApplyLayoutSize(int width, int height);
    void RouteButton(uint32_t message, QMouseEvent* event);
    void OnSelectCtrl(int id);
    void ShowArrivedPreviews();
    void RemoveEntry(std::deque<std::unique_ptr<ProdSpreadEntry>>& queue, ProdSpreadEntry* entry);
    void MarkCustomized();
    void AfterEdit();
    void ReloadFullBackgrounds();
    QRect ItemWindowRect(const CProdDefCtrl& item, int page, double width, double height) const;
    void FillPhotoRecord(ProdSpreadEntry& entry, SpreadPhotoFrame& photo, const std::string& productFolder);
    void FillTextRecord(ProdSpreadEntry& entry, SpreadTextFrame& text);
    void ApplyTextFormat(CProdText* text, const CProdDefCtrl& item);

    int m_nReadOnly = 0;
    int m_nStatus = 0;
    int m_nModified = 0;
    int m_nClickForward = 0;
    int m_nDrawFrame = 1;
    int m_nCurrentPage = 1;
    bool m_bRelayout = false;
    QColor m_activePageColor;
    ColorRef m_crViewBackground = 0xFFFFFF;
    const QImage* m_pProductImage = nullptr;
    std::deque<std::unique_ptr<ProdSpreadEntry>> m_texts;
    std::deque<std::unique_ptr<ProdSpreadEntry>> m_picts;
    QPoint m_ptMenu;
    std::string m_strMenuFile;
    int m_nMenuSymbol = 0;
    // Times the full pictures were put off for previews still being read.
    int m_nFullPicturesDeferred = 0;
    QImage m_backgroundCache;
    QImage m_spreadImageCache;
    std::mutex* m_pFileLock = nullptr;
    IProductViewLink* m_pView = nullptr;
    QPointer<QObject> m_pNoticeTarget;
    std::function<void(QPoint)> m_panStarter;
    std::string m_strToolTip;
    int m_nToolTipId = 0;
    int m_nToolTipChanges = 0;
    std::vector<std::string> m_saveErrors;
    CProdSpreadDropTarget m_DropTarget{*this};
};

} // namespace fw
