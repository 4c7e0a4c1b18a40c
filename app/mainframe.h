#pragma once
// The program's main window: the top web view along the top, the tool
// panel on the left and one switchable main view, laid out by hand in the
// client area. The HTML pages decide which main view is shown and which
// panes are visible; the frame creates, caches, shows and destroys the
// views.
//
// Main views are switched by class: any CBaseView subclass with Q_OBJECT
// and a constructor `Q_INVOKABLE explicit CMyView(QWidget* parent)`. The
// photo selection view and the product designer view are kept hidden in a
// cache while the user goes back and forth between the two.

#include "controls/baseview.h"
#include "delivery/bitsmanager.h"
#include "ordering/windows/onlineview.h"
#include "platform/qt/timerids.h"

#include <QImage>
#include <QMainWindow>
#include <QPointer>
#include <QWebEngineView>

#include <cstdint>
#include <ctime>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace fw {

class CContentLoaderThread;
class CFramewrightDoc;

// Control ids of the panes; a cached view that is not shown has -1.
constexpr int kOnlineViewId = 111;
constexpr int kToolViewId = 112;
constexpr int kMainViewId = 113;
constexpr int kHiddenViewId = -1;

// Messages of the frame and its views.
constexpr uint32_t kMsgViewShownAgain = 0x4E7;   // to a cached view shown again
constexpr uint32_t kMsgFrameCreated = 0x4EA;     // to the frame, once it is created: the service probe
constexpr uint32_t kMsgProductsNotLoaded = 0x4D8; // basket products were left out while loading
constexpr uint32_t kMsgCheckForUpdate = 0x4EB;    // fetch the lab's version file
constexpr uint32_t kMsgForwardedKey = 0x5BC;     // key press forwarded to the tool panel
constexpr uint32_t kMsgHandOverWaiting = 0x5C3;  // to the tool panel: a hand-over file waits to be read

// Timers of the frame: the start-up work after 2 s and the download polling.
constexpr int kStartupTimerId = 54323;
constexpr int kPollTimerId = 54324;

// Which cache a view class lives in. The photo selection view
// ("fw::CSelectPhotosView") and the album, agenda and card designers
// ("fw::CAlbumViewMorvane", "fw::CAgendaViewMorvane",
// "fw::CCardViewMorvane") are known; RegisterCachedViewClass adds others.
enum class CachedViewSlot { None, PhotoSelection, Product };
void RegisterCachedViewClass(std::string_view className, CachedViewSlot slot);
CachedViewSlot CachedViewSlotOf(const QMetaObject* viewClass);

// The main views the page commands switch to, by class name
// ("fw::CMainView", "fw::CUploadView" ...): each view's code registers its
// class; a name nobody registered finds nothing.
void RegisterViewClass(const QMetaObject* viewClass);
const QMetaObject* FindViewClass(std::string_view className);

// The control id a pane or view carries (property "controlId"); 0 for none.
int ControlIdOf(const QWidget* widget);

// Background download jobs of the frame.
inline constexpr const char* kJobCheckForUpdate = "QXR_CheckForUpdate";
inline constexpr const char* kJobUpdateProducts = "QXR_UpdateProducts";
inline constexpr const char* kJobProductContent = "QXR_ProductContent";
// The service the probe wakes.
inline constexpr const char* kUploadServiceName = "Dockferry";

// The version file's address: the configured one with "nocache=<seconds>"
// after "?", or after "&" when the address has a query already.
std::string VersionCheckUrl(const std::string& configured, std::time_t now);
// A downloaded price list is taken only when it parses and holds price list
// categories (an error page of a proxy is neither).
bool IsUsablePriceList(const std::filesystem::path& file);

class CMainFrame : public QMainWindow {
    Q_OBJECT

public:
    explicit CMainFrame(CFramewrightDoc* document, QWidget* parent = nullptr);
    ~CMainFrame() override;

    // Creates the top pane and sends it to the start page, which starts the
    // web engine's processes; the start-up calls it before the rest of its
    // work, which then runs while they come up. False when it cannot be made.
    bool OnCreateOnlineView();
    // Creates the top pane (unless OnCreateOnlineView did) and the left one,
    // shows the top one, starts the timers and posts kMsgFrameCreated. False
    // when a pane cannot be made. No main view yet: the first page asks for one.
    bool OnCreateClient();

    // Makes a view of that class the main view (a cached one is shown again
    // and gets kMsgViewShownAgain); null only removes a main view that is
    // not cached. 1, or 0 when the view cannot be made.
    int SwitchView(const QMetaObject* viewClass);
    void ShowPanes(int top, int left, int main);
    void RecalcPaneLayout();
    // Shows a page of the content package in the top web view; any page but
    // "product.htm" and "selectphotos.htm" drops the cached views first.
    int ShowHtmlPage(const std::string& page);
    // The top web view sends the online request of that state; 1, or 0
    // without the view.
    int NavigateOnlineView(int requestState);
    // Back in the top web view, only while it sends no request to the lab.
    void BrowserGoBack();
    // Whether BrowserGoBack would go anywhere.
    bool CanBrowserGoBack() const;
    // A page's command switches the main view: the page it came from is
    // where the view's Close leads back to.
    int SwitchViewForPage(const QMetaObject* viewClass);
    // The photo editor's Close: back one page when a page opened it, else
    // (a picture handed over or given at start) the start page.
    void LeavePhotoEditor();
    // The photo selection's Back: from its own page (a designer's Add
    // photos) back one page; opened over the page on show (My pictures on
    // the start page), that page again without it.
    void LeavePhotoSelection();
    // 0 when the main view refuses to be left.
    int CanLeaveMainView();
    // Before the cached views are dropped for another view, page or the
    // close: a cached designer is shown and asked as leaving it asks. 0 when
    // the customer stays in it (it is the main view then).
    int CanDropCachedProductView();
    void DestroyCachedViews();
    // Product views call this when they must not be shown again.
    void ForgetProductView() { m_pCachedProductView = nullptr; }

    COnlineView* GetOnlineView() const { return m_pOnlineView; }
    CBaseView* GetToolView() const { return m_pToolView; }
    CBaseView* GetMainView() const { return m_pMainView; }
    CBaseView* GetPhotoListView() const { return m_pPhotoListView; }
    // The tool panel hands over its photo list here.
    void SetPhotoListView(CBaseView* view) { m_pPhotoListView = view; }
    // A second start has written its hand-over file: the tool panel reads
    // it now (its poll would within a second), shows the folder and hands
    // the picture to the editor.
    void OnHandOverWritten();
    CBaseView* GetCachedProductView() const { return m_pCachedProductView; }
    CBaseView* GetCachedPhotoSelectionView() const { return m_pCachedPhotoSelectionView; }
    bool IsPhotoEditorActive() const;
    CBaseView* GetPhotoEditorView() const;
    CBaseView* GetProductView() const;

    CFramewrightDoc* GetDocument() const { return m_pDocument; }
    // The client area the panes live in.
    QWidget* Client() const { return m_pClient; }
    bool IsTopShown() const { return m_bTopShown; }
    bool IsLeftShown() const { return m_bLeftShown; }
    bool IsMainShown() const { return m_bMainShown; }

    // Paints the white panel and border around the lower panes.
    void PaintClient(QPainter& painter);

    // ---- Start-up work, updates and the service probe ---------------------
    // Message handlers (each answers 0) and the steps they take; public so
    // that the start-up and tests can drive them.

    // Timer kStartupTimerId: the content loader and the version check.
    void OnStartupTimer();
    // Timer kPollTimerId: a products package waiting for its moment, then
    // the next catalogue file.
    void OnPollTimer();
    int OnProductsNotLoaded();
    int OnDownloadFailed(int kind, int eventNumber);
    int OnDownloadTransferred(int kind, int eventNumber);
    int OnUploadServiceCheck();
    int OnCheckForUpdate();
    int OnConnectionResult(bool online);
    // Runs the step once the first page has loaded (or failed, or has not
    // within kStartPagePatienceMs); at once after that. The start-up's
    // notices wait for it: built while the page loads, they held up the
    // page's own start on this thread, and the page is what they stand over.
    void AfterStartPage(std::function<void()> step);
    static constexpr int kStartPagePatienceMs = 5000;

    void DownloadNextContentFile();
    void StartProductsDownload(const std::string& version, const std::string& url, const std::string& contentUrl,
                               const std::string& backgroundUrl);
    // Tells the user of a newer program version; 1 when the user must
    // update first (nothing else is fetched then). Downloaded programs are
    // never run: the system's package manager installs them.
    int AskProgramUpdate(const std::string& version, bool mandatory, const std::string& url);
    void DownloadContentPackage(const std::string& version, const std::string& url);
    // 0 while the main view works with products or an order.
    int CanReloadProducts();
    void Log(const std::string& text);

    CBitsManager& GetBitsManager() { return m_BitsManager; }
    int GetPollPeriod() const { return m_nPollPeriod; }
    // A products package is in, waiting for the render job to end.
    bool IsProductsInstallPending() const { return m_bProductsInstallPending; }
    CContentLoaderThread* GetContentLoader() const { return m_pContentLoader.get(); }

protected:
    void closeEvent(QCloseEvent* e) override;
    bool event(QEvent* e) override;
    void timerEvent(QTimerEvent* e) override;
    bool focusNextPrevChild(bool next) override;

private:
    // The top web view on the document and the program's main window.
    COnlineView* CreateOnlineView();
    int TopHeight() const;
    bool IsPaneVisible(bool shown, QWidget* pane) const;
    // Hides and deletes a view; the pointer is cleared.
    void DestroyView(QPointer<CBaseView>& view);
    // Leaving a view that was opened over the page on show: that content
    // page loaded again (it brings back its own view), else the start page.
    void ReloadShownPageLater();
    void OnDestroy();
    void ShowCached(CBaseView* view);
    int MessageBox(const std::string& body, const std::string& head, uint32_t style, bool bodyIsKey = true);
    // Cancels and removes the jobs of that name older than maxAge seconds.
    void DropOldJobs(const std::string& name, int maxAge);
    // Installs a waiting products package and reloads the catalogue.
    void InstallProducts(bool reload);
    void StopContentLoader();
    void StartPageDone();

    CFramewrightDoc* m_pDocument;
    QWidget* m_pClient;
    QPointer<CBaseView> m_pToolView;
    QPointer<COnlineView> m_pOnlineView;
    QColor m_crBackground;
    QImage m_Gradient;
    CBitsManager m_BitsManager;
    int m_nPollPeriod = 5000;
    // The catalogue file whose download ended but whose end is not handled
    // yet, and when it began: fetching it again meanwhile would leave the new
    // copy without the catalogue's time.
    std::time_t m_tContentFileStarted = 0;
    bool m_bContentFileUnsettled = false;
    bool m_bTopShown = false;
    bool m_bLeftShown = false;
    bool m_bMainShown = false;
    std::unique_ptr<CContentLoaderThread> m_pContentLoader;
    QPointer<CBaseView> m_pCachedProductView;
    QPointer<CBaseView> m_pCachedPhotoSelectionView;
    QPointer<CBaseView> m_pMainView;
    QPointer<CBaseView> m_pViewOfPage;   // the main view a page's command made
    QPointer<CBaseView> m_pPhotoListView;
    CTimerIds m_Timers;
    bool m_bDestroyed = false;
    bool m_bStartPageDone = false;
    std::vector<std::function<void()>> m_AfterStartPage;
    // A close asked for while a nested loop ran waits for it to return.
    bool m_bClosePending = false;
    bool m_bProductsInstallPending = false;
};

} // namespace fw
