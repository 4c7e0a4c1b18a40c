#include "app/mainframe.h"

#include "catalogue/contentfiles.h"
#include "controls/appaccess.h"
#include "controls/baseview.h"
#include "controls/dlgmessagebox.h"
#include "app/contentloaderthread.h"
#include "app/framewrightdoc.h"
#include "core/framewrightapp.h"
#include "core/imagefile.h"
#include "delivery/checknet.h"
#include "delivery/orderhandover.h"
#include "app/documentdelivery.h"
#include "delivery/usbdialogs.h"
#include "app/pagecommands.h"
#include "platform/qt/nestedloops.h"
#include "platform/qt/postmessage.h"
#include "photos/thumbnaillistview.h"

#include <QApplication>
#include <QTimer>
#include <QCloseEvent>
#include <QDialog>
#include <QPainter>
#include <QPainterPath>
#include <QRegion>
#include <QTimerEvent>
#include <QUrl>
#include <QWebEngineHistory>
#include <QWebEnginePage>
#include <QWebEngineView>

#include <cstdlib>
#include <map>
#include <mutex>

namespace fw {

namespace fs = std::filesystem;

namespace {

std::map<std::string, CachedViewSlot, std::less<>>& CachedViewClasses()
{
    static std::map<std::string, CachedViewSlot, std::less<>> classes = {
        {"fw::CSelectPhotosView", CachedViewSlot::PhotoSelection},
        {"fw::CAlbumViewMorvane", CachedViewSlot::Product},
        {"fw::CAgendaViewMorvane", CachedViewSlot::Product},
        {"fw::CCardViewMorvane", CachedViewSlot::Product},
    };
    return classes;
}

std::map<std::string, const QMetaObject*, std::less<>>& ViewClasses()
{
    static std::map<std::string, const QMetaObject*, std::less<>> classes;
    return classes;
}

void SetControlId(QWidget* widget, int id)
{
    if (widget)
        widget->setProperty("controlId", id);
}

// The client area: hands painting and resizing to the frame.
class CFrameClient : public QWidget {
public:
    explicit CFrameClient(CMainFrame* frame) : QWidget(frame), m_pFrame(frame)
    {
        setAttribute(Qt::WA_OpaquePaintEvent);
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        m_pFrame->PaintClient(painter);
    }
    void resizeEvent(QResizeEvent*) override
    {
        m_pFrame->RecalcPaneLayout();
        update();
    }

private:
    CMainFrame* m_pFrame;
};

// The content package's page of that name; empty for a name that leaves
// the content folder.
QUrl ContentPageUrl(const std::string& page)
{
    const CFramewrightApp* app = GetFramewrightApp();
    if (!app || app->m_strDataFolder.empty())
        return {};
    const fs::path file = MakeContentPath(fs::path(app->m_strDataFolder) / "content", page);
    if (file.empty())
        return {};
    return QUrl::fromLocalFile(QString::fromStdString(file.string()));
}

} // namespace

void RegisterCachedViewClass(std::string_view className, CachedViewSlot slot)
{
    CachedViewClasses()[std::string(className)] = slot;
}

CachedViewSlot CachedViewSlotOf(const QMetaObject* viewClass)
{
    const auto& classes = CachedViewClasses();
    for (const QMetaObject* m = viewClass; m; m = m->superClass()) {
        auto it = classes.find(std::string_view(m->className()));
        if (it != classes.end())
            return it->second;
    }
    return CachedViewSlot::None;
}

void RegisterViewClass(const QMetaObject* viewClass)
{
    if (viewClass)
        ViewClasses()[viewClass->className()] = viewClass;
}

const QMetaObject* FindViewClass(std::string_view className)
{
    const auto& classes = ViewClasses();
    auto it = classes.find(className);
    return it == classes.end() ? nullptr : it->second;
}

int ControlIdOf(const QWidget* widget)
{
    return widget ? widget->property("controlId").toInt() : 0;
}

CMainFrame::CMainFrame(CFramewrightDoc* document, QWidget* parent)
    : QMainWindow(parent), m_pDocument(document), m_pClient(new CFrameClient(this)), m_Timers(this)
{
    setCentralWidget(m_pClient);
    m_pClient->setObjectName(QStringLiteral("FrameClient"));
    if (const CFramewrightApp* app = GetFramewrightApp()) {
        m_crBackground = app->GetConfigQColor("MAINFRM_BKCOLOR");
        // The edge gradient is the skin image tiled into a 10-pixel strip.
        const QImage skin = app->LoadSkinBitmap("mainframegradient.png");
        if (!skin.isNull()) {
            m_Gradient = QImage(10, skin.height(), QImage::Format_ARGB32_Premultiplied);
            m_Gradient.fill(Qt::transparent);
            QPainter p(&m_Gradient);
            p.fillRect(QRect(0, 0, 10, skin.height()), QBrush(skin));
        }
    }
    m_nPollPeriod = 5000;
}

CMainFrame::~CMainFrame()
{
    OnDestroy();
}

int CMainFrame::TopHeight() const
{
    const CFramewrightApp* app = GetFramewrightApp();
    return app ? std::atoi(app->GetConfigValue("TOP_HEIGHT").c_str()) : 0;
}

bool CMainFrame::OnCreateOnlineView()
{
    if (m_pOnlineView)
        return true;
    const QRect client = m_pClient->rect();
    m_pOnlineView = CreateOnlineView();
    if (!m_pOnlineView)
        return false;
    SetControlId(m_pOnlineView, kOnlineViewId);
    m_pOnlineView->setGeometry(QRect(QPoint(client.left(), client.top()), QPoint(client.right(), TopHeight())));
    m_pOnlineView->show();
    connect(m_pOnlineView, &QWebEngineView::loadFinished, this, &CMainFrame::StartPageDone,
            Qt::SingleShotConnection);
    QTimer::singleShot(kStartPagePatienceMs, this, &CMainFrame::StartPageDone);
    ShowHtmlPage("default.htm");
    // No start page to wait for (none in the content folder).
    if (m_pOnlineView->url().isEmpty() && m_pOnlineView->page()->requestedUrl().isEmpty())
        StartPageDone();
    return true;
}

void CMainFrame::AfterStartPage(std::function<void()> step)
{
    if (m_bStartPageDone || !m_pOnlineView) {
        step();
        return;
    }
    m_AfterStartPage.push_back(std::move(step));
}

void CMainFrame::StartPageDone()
{
    if (m_bStartPageDone)
        return;
    m_bStartPageDone = true;
    // From the loop: a step may open a box with a loop of its own, and the
    // page's load signal has other receivers still to be told.
    QTimer::singleShot(0, this, [this] {
        std::vector<std::function<void()>> steps;
        steps.swap(m_AfterStartPage);
        for (auto& step : steps)
            if (!m_bDestroyed)
                step();
    });
}

bool CMainFrame::OnCreateClient()
{
    if (!OnCreateOnlineView())
        return false;
    const int top = TopHeight();
    const QRect client = m_pClient->rect();

    // The tool panel lives above this library: it is found by its class name.
    const QMetaObject* panel = FindViewClass("fw::CToolView");
    QObject* made = panel ? panel->newInstance(Q_ARG(QWidget*, m_pClient)) : nullptr;
    m_pToolView = qobject_cast<CBaseView*>(made);
    if (!m_pToolView) {
        delete made;
        return false;
    }
    SetControlId(m_pToolView, kToolViewId);
    m_pToolView->setGeometry(QRect(QPoint(client.left(), top), QPoint(296, client.bottom())));
    m_pToolView->OnInitialUpdate();

    ShowPanes(1, 0, 0);
    m_Timers.SetTimer(kStartupTimerId, 2000);
    m_Timers.SetTimer(kPollTimerId, m_nPollPeriod);
    PostWindowMessage(this, kMsgFrameCreated);
    return true;
}

void CMainFrame::ShowCached(CBaseView* view)
{
    m_pMainView = view;
    SetControlId(view, kMainViewId);
    view->show();
    PostWindowMessage(view, kMsgViewShownAgain, 0, 0);
}

int CMainFrame::SwitchView(const QMetaObject* viewClass)
{
    const CachedViewSlot slot = viewClass ? CachedViewSlotOf(viewClass) : CachedViewSlot::None;
    if (viewClass) {
        if (slot == CachedViewSlot::PhotoSelection || slot == CachedViewSlot::Product) {
            QPointer<CBaseView>& other =
                slot == CachedViewSlot::PhotoSelection ? m_pCachedProductView : m_pCachedPhotoSelectionView;
            QPointer<CBaseView>& same =
                slot == CachedViewSlot::PhotoSelection ? m_pCachedPhotoSelectionView : m_pCachedProductView;
            if (other) {
                other->hide();
                SetControlId(other, kHiddenViewId);
                if (m_pMainView == other)
                    m_pMainView = nullptr;
            }
            // The cached product view stands for the product being designed,
            // whatever designer class was asked for.
            if (same) {
                ShowCached(same);
                return 1;
            }
        } else {
            if (!CanDropCachedProductView())
                return 0;
            DestroyCachedViews();
        }
    }

    if (m_pMainView && m_pMainView != m_pCachedProductView && m_pMainView != m_pCachedPhotoSelectionView)
        DestroyView(m_pMainView);
    if (!viewClass)
        return 1;

    QObject* made = viewClass->newInstance(Q_ARG(QWidget*, m_pClient));
    auto* view = qobject_cast<CBaseView*>(made);
    if (!view) {
        delete made;
        return 0;
    }
    m_pMainView = view;
    SetControlId(view, kMainViewId);
    view->setGeometry(m_pClient->rect());
    view->show();
    // Initialised once the caller has set the panes, as a posted message would.
    QMetaObject::invokeMethod(
        view, [view] { view->OnInitialUpdate(); }, Qt::QueuedConnection);
    m_bMainShown = true;

    if (slot == CachedViewSlot::Product)
        m_pCachedProductView = view;
    else if (slot == CachedViewSlot::PhotoSelection)
        m_pCachedPhotoSelectionView = view;
    return 1;
}

void CMainFrame::ShowPanes(int top, int left, int main)
{
    m_bTopShown = top != 0;
    m_bLeftShown = left != 0;
    m_bMainShown = main != 0;
    RecalcPaneLayout();
    if (m_pOnlineView)
        m_pOnlineView->setVisible(m_bTopShown);
    if (m_pToolView)
        m_pToolView->setVisible(m_bLeftShown);
    if (m_pMainView)
        m_pMainView->setVisible(m_bMainShown);
    m_pClient->update();
}

bool CMainFrame::IsPaneVisible(bool shown, QWidget* pane) const
{
    return shown && pane;
}

void CMainFrame::RecalcPaneLayout()
{
    const int topHeight = TopHeight();
    const QRect c = m_pClient->rect();
    const int L = c.left(), T = c.top(), R = c.left() + c.width(), B = c.top() + c.height();
    const bool top = IsPaneVisible(m_bTopShown, m_pOnlineView);
    const bool left = IsPaneVisible(m_bLeftShown, m_pToolView);
    const bool main = IsPaneVisible(m_bMainShown, m_pMainView);

    // Rectangles as (left, top)-(right, bottom), right and bottom outside.
    auto place = [](QWidget* w, int x1, int y1, int x2, int y2) { w->setGeometry(x1, y1, x2 - x1, y2 - y1); };
    if (top) {
        if (left || main)
            place(m_pOnlineView, L, T, R, topHeight);
        else
            place(m_pOnlineView, L, T, R, B);
    }
    const int lowerTop = top ? topHeight : T;
    if (left)
        place(m_pToolView, L + 20, lowerTop, main ? 316 : R, B - 20);
    if (main)
        place(m_pMainView, left ? 326 : L + 20, lowerTop, R - 20, B - 20);
}

void CMainFrame::PaintClient(QPainter& painter)
{
    const bool left = IsPaneVisible(m_bLeftShown, m_pToolView);
    const bool main = IsPaneVisible(m_bMainShown, m_pMainView);
    const int W = m_pClient->width(), V = m_pClient->height();
    if (!left && !main) {
        painter.fillRect(0, 0, W, V, Qt::white);
        return;
    }
    const int H = TopHeight();
    QRegion clip(0, H, W, V - H);
    clip -= QRegion(20, H, W - 40, V - 20 - H);
    if (left && main)
        clip += QRegion(316, H, 10, V - H);
    painter.save();
    painter.setClipRegion(clip);
    painter.setCompositionMode(QPainter::CompositionMode_Source);
    painter.fillRect(0, H, W, V - H, QColor(255, 255, 255, 0));
    painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
    const int g = m_Gradient.height();
    if (g > 0) {
        painter.drawImage(QRect(0, H, 10, g), m_Gradient);
        painter.drawImage(QRect(W - 10, H, 10, g), m_Gradient);
    }
    painter.fillRect(10, H, 10, g, Qt::white);
    painter.fillRect(W - 20, H, 10, g, Qt::white);
    if (H + g < V) {
        painter.fillRect(0, H + g, 10, V - H - g, m_crBackground);
        painter.fillRect(W - 10, H + g, 10, V - H - g, m_crBackground);
        painter.fillRect(0, V - 10, W, 10, m_crBackground);
        painter.fillRect(8, V - 22, 14, 14, m_crBackground);
        painter.fillRect(W - 22, V - 22, 14, 14, m_crBackground);
        painter.setRenderHint(QPainter::Antialiasing);
        FillRoundedRect(painter, qRgb(255, 255, 255), 10, H - 16, W - 19, V - H + 7, 16);
    }
    painter.restore();
}

int CMainFrame::ShowHtmlPage(const std::string& page)
{
    if (!m_pOnlineView)
        return 0;
    if (page != "product.htm" && page != "selectphotos.htm") {
        if (!CanDropCachedProductView())
            return 0;
        DestroyCachedViews();
    }
    const QUrl url = ContentPageUrl(page);
    if (url.isEmpty())
        return 0;
    m_pOnlineView->Navigate(page, STATE_NONE);
    return 1;
}

int CMainFrame::NavigateOnlineView(int requestState)
{
    if (!m_pOnlineView)
        return 0;
    m_pOnlineView->Navigate("", requestState);
    return 1;
}

COnlineView* CMainFrame::CreateOnlineView()
{
    CFramewrightApp* app = GetFramewrightApp();
    COnlineView::Links links;
    links.frame = &GetFramePageCommands();
    if (CFramewrightDoc* doc = m_pDocument) {
        links.document = &doc->GetOnlineOrderDocument();
        links.makeRequest = [doc](int32_t state) {
            return doc->MakeOnlineRequest(state, [] { return CheckForCdWriter(); });
        };
        links.loginUser = [doc] { return doc->GetCustomer().username(); };
    }
    QPointer<CMainFrame> self(this);
    links.canLeaveMainView = [self] { return !self || self->CanLeaveMainView() != 0; };
    links.runPrepareUsb = [self] {
        DlgPrepareUSB dlg(self);
        return dlg.exec();
    };
    links.bindUploadSession = [](const std::string& session, const std::atomic<bool>* cancel) {
        return BindUploadSession(session, cancel);
    };
    links.runSelectUsb = [self](std::string& drive) {
        DlgSelectUSB dlg(GetDeliveryDocument(), self);
        const int answer = dlg.exec();
        drive = dlg.m_strDrive;
        return answer;
    };
    links.closeMainView = [self] {
        if (self)
            self->SwitchView(nullptr);
    };
    if (app) {
        links.log = [app](const std::string& text) { app->WriteLog(text); };
        links.progVersion = app->GetConfigValue("PROGVERSION");
    }
    auto* view = new COnlineView(std::move(links), m_pClient);
    view->setObjectName(QStringLiteral("OnlineView"));
    return view;
}

void CMainFrame::BrowserGoBack()
{
    // Going back during a request to the lab would leave the order half sent.
    if (m_pOnlineView && m_pOnlineView->GetOnlineState() == STATE_NONE)
        m_pOnlineView->back();
}

bool CMainFrame::CanBrowserGoBack() const
{
    return m_pOnlineView && m_pOnlineView->GetOnlineState() == STATE_NONE && m_pOnlineView->history()->canGoBack();
}

int CMainFrame::SwitchViewForPage(const QMetaObject* viewClass)
{
    const int switched = SwitchView(viewClass);
    m_pViewOfPage = switched ? m_pMainView : nullptr;
    return switched;
}

void CMainFrame::LeavePhotoEditor()
{
    if (!m_pOnlineView || m_pOnlineView->GetOnlineState() != STATE_NONE)
        return;
    // Opened beside a page that is still shown: back one page.
    if (m_pMainView && m_pMainView == m_pViewOfPage && CanBrowserGoBack()) {
        BrowserGoBack();
        return;
    }
    // Opened from outside the pages (a picture handed over by a second
    // start): the page on show is where the customer was, and loading it
    // again brings back its view (the product being designed).
    ReloadShownPageLater();
}

void CMainFrame::LeavePhotoSelection()
{
    if (!m_pOnlineView || m_pOnlineView->GetOnlineState() != STATE_NONE)
        return;
    if (m_pOnlineView->url() == ContentPageUrl("selectphotos.htm") && CanBrowserGoBack()) {
        BrowserGoBack();
        return;
    }
    // The history behind the page on show is not where the customer came
    // from.
    ReloadShownPageLater();
}

void CMainFrame::ReloadShownPageLater()
{
    // From the event loop: leaving destroys the view whose button asked.
    // A lab's page is not asked again: the start page instead.
    QTimer::singleShot(0, this, [this] {
        const QUrl shown = m_pOnlineView ? m_pOnlineView->url() : QUrl();
        if (!shown.isEmpty() && shown == ContentPageUrl(shown.fileName().toStdString()))
            m_pOnlineView->reload();
        else
            ShowHtmlPage("default.htm");
    });
}

int CMainFrame::CanLeaveMainView()
{
    return m_pMainView && m_pMainView->QueryLeave() != 0 ? 0 : 1;
}

int CMainFrame::CanDropCachedProductView()
{
    const QPointer<CBaseView> designer = m_pCachedProductView;
    if (!designer)
        return 1;
    // The customer sees the product the question is about; the photo
    // selection it hides behind stays cached.
    if (m_pMainView != designer) {
        if (m_pMainView && m_pMainView == m_pCachedPhotoSelectionView) {
            m_pMainView->hide();
            SetControlId(m_pMainView, kHiddenViewId);
            m_pMainView = nullptr;
        } else {
            DestroyView(m_pMainView);
        }
        ShowCached(designer);
        ShowPanes(1, 1, 1);
    }
    return designer && designer->QueryLeave() != 0 ? 0 : 1;
}

void CMainFrame::DestroyView(QPointer<CBaseView>& view)
{
    if (!view)
        return;
    QPointer<CBaseView> doomed = view.data();
    view = nullptr;
    doomed->hide();
    // Later: the view may be the one whose handler asked for the switch, or
    // the one whose dialog or menu is still running.
    WhenNestedLoopsEnd(this, [doomed] {
        if (doomed)
            doomed->deleteLater();
    });
}

void CMainFrame::DestroyCachedViews()
{
    for (QPointer<CBaseView>* slot : {&m_pCachedProductView, &m_pCachedPhotoSelectionView}) {
        if (!*slot)
            continue;
        if (m_pMainView == *slot)
            m_pMainView = nullptr;
        DestroyView(*slot);
    }
}

bool CMainFrame::IsPhotoEditorActive() const
{
    return m_pMainView && m_pMainView->GetViewKind() == 6;
}

CBaseView* CMainFrame::GetPhotoEditorView() const
{
    return IsPhotoEditorActive() ? m_pMainView.data() : nullptr;
}

CBaseView* CMainFrame::GetProductView() const
{
    if (!m_pMainView)
        return nullptr;
    const int kind = m_pMainView->GetViewKind();
    return kind == 20 || kind == 31 || kind == 32 ? m_pMainView.data() : nullptr;
}

void CMainFrame::closeEvent(QCloseEvent* e)
{
    // A dialog, menu or progress loop may still run on the stack of a view,
    // its widgets the view's children: it is ended as its Cancel would end
    // it, and the window closes once it has returned.
    if (IsNestedLoopRunning()) {
        e->ignore();
        EndNestedLoops();
        if (!m_bClosePending) {
            m_bClosePending = true;
            WhenNestedLoopsEnd(this, [this] {
                m_bClosePending = false;
                close();
            });
        }
        return;
    }
    // The view tells the user itself why it must stay; a designer hidden
    // behind another view is asked too.
    if ((m_pMainView && m_pMainView->QueryClose() != 0) || !CanDropCachedProductView()) {
        e->ignore();
        return;
    }
    // A paid order that waits for its delivery stays with the cart, and so
    // does an order the lab may have been paid for (its payment page open
    // or left): the customer hears so, and may stay to finish it now.
    if (m_pDocument && !m_bDestroyed) {
        const char* question = m_pDocument->HasPaidOrder()       ? "ORDER_MSGBOX_PAID_ON_CLOSE"
                               : m_pDocument->HasImportedOrder() ? "ORDER_MSGBOX_IMPORTED_ON_CLOSE"
                                                                 : nullptr;
        if (question) {
            // The question goes with its reason: an order whose delivery
            // ends while it is open (a stick's copy finishing) no longer
            // waits, and the close the customer asked for goes on.
            QTimer watch;
            connect(&watch, &QTimer::timeout, this, [this, question] {
                if (m_pDocument->HasPaidOrder() || m_pDocument->HasImportedOrder())
                    return;
                auto* box = qobject_cast<DlgMessageBox*>(QApplication::activeModalWidget());
                if (box && box->m_strBody == AppText(question))
                    box->done(IDOK);
            });
            watch.start(200);
            if (MessageBox(question, "", MB_OKCANCEL) == IDCANCEL) {
                e->ignore();
                return;
            }
        }
    }
    if (m_pDocument && !m_bDestroyed)
        m_pDocument->OnCloseDocument();
    OnDestroy();
    e->accept();
}

void CMainFrame::OnDestroy()
{
    if (m_bDestroyed)
        return;
    m_bDestroyed = true;
    m_Timers.KillAll();
    DestroyCachedViews();
    // Views first, while the document still exists.
    delete m_pMainView.data();
    delete m_pToolView.data();
    delete m_pOnlineView.data();
    m_Gradient = QImage();
    StopContentLoader();
    // Notices left open would keep the program running after its window.
    for (QDialog* notice : findChildren<QDialog*>(Qt::FindDirectChildrenOnly))
        if (!notice->isModal())
            notice->close();
}

bool CMainFrame::focusNextPrevChild(bool next)
{
    // A view that hides while it holds the focus hands it on as Tab would,
    // and the page would take that for the customer tabbing in: its first
    // button focused and scrolled into sight, while the page is only the
    // header's height, which leaves it scrolled to its end once it grows.
    // The page gets the focus as a click on it gives it, nothing inside
    // chosen; a Tab key (its widget still shown) moves on as ever.
    QWidget* focus = QApplication::focusWidget();
    if (focus && !focus->isVisible() && m_pOnlineView && m_pOnlineView->isVisible()) {
        m_pOnlineView->setFocus(Qt::OtherFocusReason);
        return true;
    }
    return QMainWindow::focusNextPrevChild(next);
}

bool CMainFrame::event(QEvent* e)
{
    if (CMessageEvent* m = AsMessageEvent(e)) {
        const int w = static_cast<int>(m->WParam());
        const int l = static_cast<int>(m->LParam());
        switch (m->Message()) {
        case kMsgFrameCreated:
            AfterStartPage([this] { OnUploadServiceCheck(); });
            return true;
        case kMsgProductsNotLoaded: m->SetResult(OnProductsNotLoaded()); return true;
        case kMsgCheckForUpdate: m->SetResult(OnCheckForUpdate()); return true;
        case kMsgDownloadFailed: m->SetResult(OnDownloadFailed(w, l)); return true;
        case kMsgDownloadTransferred: m->SetResult(OnDownloadTransferred(w, l)); return true;
        case kMsgConnectionResult:
            // Known at once; only what it shows or fetches waits.
            if (CFramewrightApp* app = GetFramewrightApp())
                app->m_bOnline = w != 0;
            AfterStartPage([this, online = w != 0] { OnConnectionResult(online); });
            return true;
        default: break;
        }
    }
    return QMainWindow::event(e);
}

void CMainFrame::timerEvent(QTimerEvent* e)
{
    switch (m_Timers.IdOf(e)) {
    case kStartupTimerId:
        m_Timers.KillTimer(kStartupTimerId);
        OnStartupTimer();
        return;
    case kPollTimerId:
        m_Timers.KillTimer(kPollTimerId);
        OnPollTimer();
        // The step may have changed the period.
        if (!m_bDestroyed)
            m_Timers.SetTimer(kPollTimerId, m_nPollPeriod);
        return;
    default:
        QMainWindow::timerEvent(e);
    }
}

} // namespace fw
