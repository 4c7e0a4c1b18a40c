#pragma once
// The panel on the left of the main window. Beside the photo editor it
// shows the photo list of a folder; beside a product it also shows the
// content tabs (backgrounds, predefined pages, templates, effects, symbols)
// that fit the selected spread. It hosts the thumbnail list, routes the
// panes' notifications, takes the pictures a scanner or camera hands over
// and forwards keys to the photo list and the editor.
//
// The main frame makes it by its registered class name ("fw::CToolView").

#include "controls/baseview.h"
#include "platform/qt/timerids.h"
#include "productviews/photolistaccess.h"
#include "productviews/toolpanes.h"

#include <QImage>
#include <QPointer>
#include <QRect>

#include <array>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

class QComboBox;

namespace fw {

class CLogarithmicSliderCtrl;
class CMessageEvent;
class CPictureImport;
class CToolViewImportHost;
class CProductBaseView;
class CSkinnedLabel;
class CThumnailListView;
class CTooltipBitmapButton;
class CTooltipComboBox;
class DunmereListCtrl;

namespace toolmsg {
inline constexpr uint32_t kViewKind = 0x4DA;
inline constexpr uint32_t kProductLoaded = 0x4DD;
inline constexpr uint32_t kSelectionChanged = 0x4DE;
inline constexpr uint32_t kKey = 0x5BC;
inline constexpr uint32_t kReloadTransferFolder = 0x5BD;
inline constexpr uint32_t kShowThumbnails = 0x5BE;
inline constexpr uint32_t kGetPictures = 0x5BF;
inline constexpr uint32_t kDeselectItem = 0x4C9;
inline constexpr uint32_t kSelectItem = 0x4CD;
inline constexpr uint32_t kCopyStep = 0x979;
inline constexpr uint32_t kCopyDone = 0x97A;
inline constexpr uint32_t kCopyCancel = 0x97B;

inline constexpr int kTimerAgentPoll = 1;
inline constexpr int kTimerSymbols = 2;
inline constexpr int kTimerEffects = 3;
inline constexpr int kTimerUpdate = 1246;
} // namespace toolmsg

class CToolView : public CBaseView, public IToolPaneHost, public IPhotoListAccess {
    Q_OBJECT

public:
    enum Page { kPagePhotos = 0, kPageBackgrounds, kPagePredef, kPageEffects, kPageSymbols, kPageTemplate, kPages };
    enum Control {
        kIdBrowse = 1336, kIdSelectAll = 1032, kIdSelectNone = 1035, kIdAddPhotos = 1516, kIdApply = 1522,
        kIdApplyLeft = 1517, kIdApplyRight = 1518, kIdApplyTop = 1527, kIdApplyBottom = 1536,
        kIdRotateLeft = 1039, kIdRotateRight = 1042, kIdThumbList = 111, kIdSlider = 1304,
        kIdRecentFolders = 1015
    };
    // Tab button ids in page order.
    static constexpr std::array<int, kPages> kTabIds{1511, 1512, 1519, 1513, 1514, 1515};

    Q_INVOKABLE explicit CToolView(QWidget* parent = nullptr);
    ~CToolView() override;

    int GetViewKind() override { return 9; }
    void OnInitialUpdate() override;
    void OnDraw(QPainter& painter) override;
    void LayoutControls() override;

    // ---- Commands and messages (public so the frame and tests drive them) ----
    void OnCommand(int id);
    void SelectTab(int page);
    // 0x4DA: the main view of that kind starts.
    void OnViewKind(int viewKind);
    // 0x4DD: a product was loaded.
    void OnProductLoaded();
    // Timer 1246, 100 ms after the last 0x4DE.
    void UpdateControls();
    // 0x5BE.
    void ShowThumbnails(bool show);
    // 0x5BC: a forwarded key (Qt key code and modifiers). Always 0.
    int OnKey(int key, int modifiers);
    void OnComboChange(int page);
    // A list notification of a pane list (kind: kNmDblClk, kNmRClick, kLvnBeginDrag).
    void OnPaneNotify(DunmereListCtrl* list, int code, int index, QPoint screen);

    // ---- Operations of other classes ----
    void GetBackgroundSelection(BackgroundSelection& out) const;
    void ApplyPictureAsBackground(const std::string& path, int mode);
    // 0 for a bad index; else 1 with the path, selection and picture facts.
    int GetThumbnailInfo(int index, std::string& file, int& selected, int& width, int& height, int& colors) const;

    // ---- Pictures handed over by a scanner or camera ----
    enum class SinkResult { Saved, Ignored, NoFreeName, SaveFailed };
    // Folder and counter of the next transfer, set by the import before it starts.
    void SetTransferTarget(const std::string& folder, int counter);
    const std::string& GetTransferFolder() const { return m_strTransferFolder; }
    int GetTransferCounter() const { return m_nTransferCounter; }
    // Saves one transferred picture as "<counter>.jpg" (or "<counter>_<n>.jpg"),
    // never over an existing file. A failure ends the transfer (IsTransferEnded)
    // and is reported through the message box seam.
    SinkResult OnImageTransferred(const QImage& image, std::string* savedAs = nullptr);
    bool IsTransferEnded() const { return m_bTransferEnded; }

    // ---- The recent-folder box (1015) ----
    // Its rows: the document's recent folders, newest first, then the row
    // that opens the picture open dialog. Refilled after every road and
    // before it opens.
    void FillRecentFolders();
    // The user chose that row (-1: none, which does nothing).
    void OnRecentFolderSelected(int index);
    QComboBox* RecentFolderBox() const;

    // ---- Seams ----
    // Who the main view is (default: the main frame's main view).
    using ViewFinder = std::function<CBaseView*()>;
    void SetMainViewFinder(ViewFinder finder) { m_fnMainView = std::move(finder); }
    // Runs a pane's context menu; answers the chosen command or 0.
    using MenuRunner = std::function<int(QMenu& menu, QPoint screen)>;
    void SetMenuRunner(MenuRunner runner) { m_fnMenu = std::move(runner); }

    // ---- IToolPaneHost ----
    CProductBaseView* PaneProductView() const override;
    bool PostToMainView(uint32_t message, uintptr_t wParam, intptr_t lParam) override;
    int RunPaneMenu(QMenu& menu, QPoint screen) override;

    // ---- IPhotoListAccess over the thumbnail list ----
    int GetItemCount() const override;
    std::string GetItemFileName(int index) const override;
    bool IsItemSelected(int index) const override;
    void SelectItem(int index) override;
    void DeselectAll() override;
    void MarkItem(int index) override;
    void UnmarkItem(int index) override;
    std::set<int> GetMarkedItems() const override;
    void FindItemsByFileName(const std::string& path, std::vector<int>& indices) const override;
    void CollectFileNames(std::map<int, std::string>& out, int group, int selected) const override;

    // ---- Parts, for the frame and tests ----
    CThumnailListView* GetThumbnailList() const { return m_pThumbList; }
    // The picture import behind the browse button and the hand-over poll.
    CPictureImport* Import() const { return m_pImport.get(); }
    CBackgroundListPane& Backgrounds() { return m_Backgrounds; }
    CPredefPageListPane& PredefPages() { return m_PredefPages; }
    CTemplateListPane& Templates() { return m_Templates; }
    CEffectListPane& Effects() { return m_Effects; }
    CSymbolListPane& Symbols() { return m_Symbols; }
    CListPane* PaneOf(int page);
    QWidget* Tab(int page) const;
    bool IsTabShown(int page) const;
    int GetActiveTab() const { return m_nActiveTab; }
    QWidget* Button(int id) const;
    int UpdateCount() const { return m_nUpdates; }
    bool AreThumbnailsShown() const { return m_bThumbnailsShown; }
    bool IsProductMode() const { return m_bProductMode; }

protected:
    bool event(QEvent* e) override;
    bool eventFilter(QObject* watched, QEvent* e) override;
    void timerEvent(QTimerEvent* e) override;
    void resizeEvent(QResizeEvent* e) override;
    void mousePressEvent(QMouseEvent* e) override;
    bool OnMessage(CMessageEvent& message);
    void OnDestroy();

private:
    CBaseView* MainView() const;
    // The size the panel's controls are laid out in.
    QSize ClientSize() const;
    void FitSliderArea(int clientWidth);
    CBaseView* PhotoEditor() const;
    CTooltipBitmapButton* MakeButton(int id, const char* skin, const char* text, const char* tooltip);
    void SetTabSkins();
    void FillPages(bool productMode);
    int RefreshPane(int page, bool probe);
    void PostToEditor(int command);
    void ShowMessage(const std::string& bodyKey, const std::string& headKey);

    CTimerIds m_Timers;
    CTooltipBitmapButton* m_pBrowse = nullptr;
    CTooltipBitmapButton* m_pSelectAll = nullptr;
    CTooltipBitmapButton* m_pSelectNone = nullptr;
    CTooltipBitmapButton* m_pAddPhotos = nullptr;
    CTooltipBitmapButton* m_pApply = nullptr;
    CTooltipBitmapButton* m_pApplyLeft = nullptr;
    CTooltipBitmapButton* m_pApplyRight = nullptr;
    CTooltipBitmapButton* m_pApplyTop = nullptr;
    CTooltipBitmapButton* m_pApplyBottom = nullptr;
    std::array<CTooltipBitmapButton*, kPages> m_Tabs{};
    std::array<QComboBox*, kPages> m_Combos{};
    std::array<CSkinnedLabel*, kPages> m_Labels{};
    std::array<DunmereListCtrl*, kPages> m_Lists{};
    std::array<int, kPages> m_PageIndex{};
    CLogarithmicSliderCtrl* m_pSlider = nullptr;
    CTooltipComboBox* m_pRecent = nullptr;
    CThumnailListView* m_pThumbList = nullptr;

    CTemplateListPane m_Templates;
    CBackgroundListPane m_Backgrounds;
    CPredefPageListPane m_PredefPages;
    CEffectListPane m_Effects;
    CSymbolListPane m_Symbols;

    QImage m_SmallThumb, m_LargeThumb, m_SliderKnob;
    QRect m_rcSlider;
    int m_nContentWidth = 280;
    int m_nBottomRows = 0;
    int m_nActiveTab = kPagePhotos;
    bool m_bThumbnailsShown = false;
    bool m_bProductMode = false;
    int m_nUpdates = 0;
    std::string m_strTransferFolder;
    int m_nTransferCounter = 0;
    bool m_bTransferEnded = false;
    ViewFinder m_fnMainView;
    MenuRunner m_fnMenu;
    friend class CToolViewImportHost;
    std::unique_ptr<CToolViewImportHost> m_pImportHost;
    std::unique_ptr<CPictureImport> m_pImport;
};

// Makes the frame find the tool view by its class name, and gives the photo
// list its way to the product views.
void RegisterToolViewClass();
void InstallProductViewsLink();

} // namespace fw
