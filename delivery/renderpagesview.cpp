#include "delivery/renderpagesview.h"

#include "controls/appaccess.h"
#include "controls/diskfull.h"
#include "controls/dlgmessagebox.h"
#include "controls/offscreendc.h"
#include "delivery/deliverydocument.h"
#include "delivery/orderhandover.h"
#include "delivery/orderrender.h"
#include "platform/qt/postmessage.h"
#include "service/uploadjob.h"

#include <QApplication>
#include <QPainter>
#include <QProgressBar>
#include <QResizeEvent>
#include <QScrollBar>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <mutex>
#include <system_error>
#include <thread>

namespace fw {

namespace fs = std::filesystem;

namespace {

constexpr int kMinWidth = 700;
constexpr int kMinHeight = 500;
constexpr int kPanelTop = 50;
constexpr int kProgressId = 1066;

} // namespace

// The worker that asks the service, owned by the view.
struct CRenderPagesView::ServiceQuery {
    std::atomic<bool> cancel {false};
    // Held while posting, so that nothing is posted once the view stops it.
    std::mutex lock;
    QObject* view = nullptr;
    std::thread thread;
    // Where the service said its events go; read once the worker has ended.
    std::string logPlace;

    void Run(const std::string& session)
    {
        uintptr_t answer = kServiceNotRunning;
        const int woken = WakeUploadService(&cancel);
        // A socket that takes the wake-up and says nothing in time is a
        // service at work (or starting), not a stopped one.
        if (woken == ETIMEDOUT || woken == EBUSY)
            answer = kServiceBusy;
        // A service that has not come to the order yet, or whose answer its
        // time cut short, is asked again a little later: only a folder it
        // says it cannot open is a fault.
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(kAskForMs);
        while (woken == 0 && !cancel) {
            switch (AskUploadServiceForOrder(session, &cancel, &logPlace)) {
            case ServiceOrderAnswer::Listed: answer = kServiceHasOrder; break;
            case ServiceOrderAnswer::CannotOpen: answer = kServiceCannotOpen; break;
            case ServiceOrderAnswer::NotYet: answer = kServiceNotYet; break;
            case ServiceOrderAnswer::NoAnswer: answer = kServiceBusy; break;
            }
            if (answer == kServiceHasOrder || answer == kServiceCannotOpen ||
                std::chrono::steady_clock::now() + std::chrono::milliseconds(kAskAgainMs) >= end)
                break;
            for (int waited = 0; waited < kAskAgainMs && !cancel; waited += 50)
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        std::lock_guard guard(lock);
        if (!cancel)
            PostWindowMessage(view, kMsgRenderPagesServiceAnswer, answer);
    }
    void Stop()
    {
        {
            std::lock_guard guard(lock);
            cancel = true;
        }
        if (thread.joinable())
            thread.join();
    }
};

CRenderPagesView::CRenderPagesView(QWidget* parent) : CBaseView(parent)
{
    m_strTitle = AppText("RENDER_PAGES_TITLE");
    m_strIntro = AppText("RENDER_PAGES_INTROTEXT");
    m_crPanel = AppConfigColor("TOOLVIEW_BGCOLOR");
    m_crText = AppConfigColor("MAINFRM_BKCOLOR");
    m_szMinimum = QSize(kMinWidth, kMinHeight);
    m_pProgress = new QProgressBar(GetForm());
    m_pProgress->setProperty("controlId", kProgressId);
    m_pProgress->setTextVisible(false);
    m_pProgress->setRange(0, 100);
    m_pProgress->setValue(0);
    m_pProgress->resize(338, 23);   // 225 x 14 dialog units
}

CRenderPagesView::~CRenderPagesView()
{
    StopAskingService();
}

IDeliveryDocument* CRenderPagesView::Document() const
{
    return GetDeliveryDocument();
}

int CRenderPagesView::GetProgress() const
{
    return m_pProgress->value();
}

void CRenderPagesView::ShowFailure()
{
    ShowNotice(this, "RENDER_PAGES_CANT_PREPARE");
}

void CRenderPagesView::Fail(int error, uint64_t megabytes)
{
    if (m_bLeaving)
        return;
    m_bLeaving = true;
    const bool diskFull = IsDiskFullError(error);
    // The notice belongs to the window: the cart's page closes this view.
    if (diskFull) {
        // The customer's own disk: the room to make there, and the way on,
        // not the lab.
        IDeliveryDocument* doc = Document();
        ShowNoticeText(window(),
                       doc ? RenderDiskFullText(*doc, megabytes) : OrderDiskFullText(std::string(), megabytes));
    } else {
        ShowNotice(window(), "RENDER_PAGES_CANT_PREPARE");
    }
    PostWindowMessage(this, kMsgRenderPagesLeave, diskFull ? 1 : 0);
}

void CRenderPagesView::OnLeave(bool diskFull)
{
    IDeliveryDocument* doc = Document();
    if (!doc)
        return;
    doc->DeleteOrderFolder();
    // The paid order is held: this shows the cart, which says it waits.
    // After a full disk the customer knows why and what to do: straight to
    // the cart, without the word that sends them to the lab.
    if (diskFull)
        doc->ShowHtmlPage("shoppingcart.htm");
    else
        doc->NavigateOnlineView(kOnlineStateImport);
}

QString ServiceLogText(const std::string& logPlace)
{
    if (logPlace == "journal")
        return AppText("UPLOAD_LOG_JOURNAL");
    if (logPlace == "syslog")
        return AppText("UPLOAD_LOG_SYSLOG");
    if (!logPlace.empty() && logPlace[0] == '/')
        return AppText("UPLOAD_LOG_FILE").replace(QStringLiteral("%1"), QString::fromStdString(logPlace));
    return AppText("UPLOAD_LOG_OUTPUT");
}

void ShowUploadServiceNotRunning(QWidget* parent, bool orderNotSent)
{
    static const QString kName = QStringLiteral("uploadServiceNotRunning");
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* box = qobject_cast<DlgMessageBox*>(w); box && box->objectName() == kName)
            box->close();
    CMessageBoxParams params;
    if (orderNotSent) {
        params.body = (AppText("UPLOAD_ORDER_NOT_SENT") + QStringLiteral("\n\n") + AppText("UPLOAD_SERVICE_NOT_RUNNING"))
                          .toStdString();
        params.bodyIsKey = false;
        params.headIsKey = false;
    } else {
        params.body = "UPLOAD_SERVICE_NOT_RUNNING";
        params.head = "UPLOAD_SERVICE_NOT_RUNNING_HEAD";
    }
    params.buttonSet = MB_OK;
    // Not modal: no second event loop inside a message.
    if (DlgMessageBox* box = ShowMessageBoxModeless(params, parent))
        box->setObjectName(kName);
}

void CRenderPagesView::ShowNotice(QWidget* parent, const std::string& key, const std::string& moreKey,
                                  const QString& insert)
{
    QString body = AppText(key);
    if (!insert.isNull())
        body.replace(QStringLiteral("%1"), insert);
    if (!moreKey.empty())
        body += QStringLiteral("\n\n") + AppText(moreKey);
    ShowNoticeText(parent, body.toStdString());
}

void CRenderPagesView::ShowNoticeText(QWidget* parent, const std::string& text)
{
    // Not modal: no second event loop inside a message of the render.
    CMessageBoxParams params;
    params.body = text;
    params.bodyIsKey = false;
    params.headIsKey = false;
    params.buttonSet = MB_OK;
    ShowMessageBoxModeless(params, parent);
}

void CRenderPagesView::SetPercent(int percent)
{
    m_pProgress->setValue(percent);
    m_strPercent = QString::asprintf("%d%%", percent);
    GetForm()->update(m_rcPercent);
}

void CRenderPagesView::OnInitialUpdate()
{
    CBaseView::OnInitialUpdate();
    m_bLeaving = false;
    m_pProgress->setRange(0, 100);
    m_pProgress->setValue(0);
    LayoutControls();
    IDeliveryDocument* doc = Document();
    // An order the service would not take is not rendered for it.
    if (!doc || !IsUsableUploadSession(doc->GetUploadSession()) || doc->PrepareOrderFolder(this) < 0)
        Fail();
}

void CRenderPagesView::LayoutControls()
{
    const int width = std::max(GetForm()->width(), kMinWidth);
    const int height = std::max(GetForm()->height(), kMinHeight);
    m_rcPanel = QRect(QPoint(0, kPanelTop), QPoint(width - 1, height - 1));
    const int x = 15 - horizontalScrollBar()->value();
    const int y = m_rcPanel.top() + 120 - verticalScrollBar()->value();
    m_pProgress->move(x, y);
    m_rcPercent = QRect(QPoint(x, y + m_pProgress->height() + 5), m_pProgress->size());
}

void CRenderPagesView::resizeEvent(QResizeEvent* e)
{
    CBaseView::resizeEvent(e);
    LayoutControls();
}

void CRenderPagesView::OnDraw(QPainter& painter)
{
    QRect r = GetForm()->rect();
    r.setRight(std::max(r.right(), kMinWidth - 1));
    r.setBottom(std::max(r.bottom(), kMinHeight - 1));
    COffscreenDC dc(&painter, &r);
    QPainter& p = *dc;
    p.fillRect(r, ToQColor(m_crFrame));
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::TextAntialiasing);
    FillRoundedRectShadowed(p, m_crPanel, m_rcPanel);
    // A white fade down from the panel's top.
    for (int i = 0; i < 150 && m_rcPanel.top() + i <= m_rcPanel.bottom(); ++i) {
        p.setPen(QColor(255, 255, 255, 150 - i));
        p.drawLine(m_rcPanel.left(), m_rcPanel.top() + i, m_rcPanel.right(), m_rcPanel.top() + i);
    }
    const QString face = QString::fromStdString(AppConfigValue("NORM_FONT"));
    QFont head(face);
    head.setPixelSize(15);
    head.setBold(true);
    QFont body(face);
    body.setPixelSize(11);
    body.setBold(true);
    p.setFont(head);
    p.setPen(ToQColor(m_crHeadText));
    p.drawText(QRect(5, 10, m_rcPanel.width(), 30), Qt::AlignLeft | Qt::AlignTop, m_strTitle);
    p.setFont(body);
    p.setPen(ToQColor(m_crText));
    p.drawText(QRect(15, m_rcPanel.top() + 20, m_rcPanel.width() - 30, 100), Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap,
               m_strIntro);
    p.drawText(m_rcPercent, Qt::AlignCenter, m_strPercent);
}

void CRenderPagesView::OnAllPagesRendered()
{
    SetPercent(100);
    IDeliveryDocument* doc = Document();
    if (!doc) {
        PostWindowMessage(this, kMsgRenderPagesHandOver, 1);
        return;
    }
    CUploadJob job;
    job.SetUrl(doc->GetUploadUrl());
    job.SetFinalizeUrl(doc->GetFinalizeUrl());
    job.SetSession(doc->GetUploadSession());
    const fs::path folder(doc->GetOrderFolder());
    std::deque<COrderImage> pages;
    doc->CopyRenderedPages(pages);
    for (const COrderImage& page : pages) {
        CUploadJobFile file;
        file.filename = page.m_strExternalId + ".jpg";
        file.orgfilename = page.m_strSourcePath;
        file.external_itemid = page.m_strExternalId;
        job.AddFile(file);
        std::error_code ec;
        if (page.m_bMask && fs::is_regular_file(folder / (page.m_strExternalId + ".png"), ec)) {
            CUploadJobFile mask;
            mask.filename = page.m_strExternalId + ".png";
            mask.orgfilename = page.m_strSourcePath;
            mask.external_itemid = page.m_strExternalId;
            mask.ismask = 1;
            job.AddFile(mask);
        }
    }
    errno = 0;
    const bool saved = !folder.empty() && job.Save(folder / kUploadJobFileName) == 1;
    PostWindowMessage(this, kMsgRenderPagesHandOver, saved ? 0 : 1, saved ? 0 : errno);
}

void CRenderPagesView::OnHandOver(uintptr_t saveFailed, int error)
{
    IDeliveryDocument* doc = Document();
    if (saveFailed != 0 || !doc) {
        // Nothing went to the service. The pages go with the failed try, so
        // after a full disk only the job file's room is missing.
        Fail(error, doc && IsDiskFullError(error) ? MegabytesToFree(doc->GetOrderFolder(), 0, error) : 0);
        return;
    }
    CUploadJob job;
    const int32_t numFiles =
        job.Load(fs::path(doc->GetOrderFolder()) / kUploadJobFileName) == 1 ? job.GetFileCount() : 0;
    const HandOverResult result =
        HandOverOrderFolder(doc->GetOrderFolder(), doc->GetUploadServiceFolder(), doc->GetUploadSession());
    if (result != HandOverResult::Done) {
        Fail();
        return;
    }
    // The folder is the service's now.
    doc->ForgetOrderFolder();
    doc->OnOrderHandedOver(doc->GetUploadSession(), numFiles);
    doc->OnOrderDelivered();
    // A service that is not running takes the order at its next start; the
    // customer learns whether the service has it, and if not, what to do.
    AskServiceForOrder(doc->GetUploadSession());
}

void CRenderPagesView::AskServiceForOrder(const std::string& session)
{
    StopAskingService();
    m_pServiceQuery = std::make_unique<ServiceQuery>();
    m_pServiceQuery->view = this;
    m_bAskingService = true;
    try {
        m_pServiceQuery->thread = std::thread(&ServiceQuery::Run, m_pServiceQuery.get(), session);
    } catch (const std::system_error&) {
        m_pServiceQuery->Run(session);
    }
}

void CRenderPagesView::StopAskingService()
{
    if (!m_pServiceQuery)
        return;
    m_pServiceQuery->Stop();
    m_pServiceQuery.reset();
}

void CRenderPagesView::OnServiceAnswer(uintptr_t answer)
{
    if (!m_bAskingService)
        return;
    m_bAskingService = false;
    // The worker has posted its last: it ends at once.
    const std::string logPlace = m_pServiceQuery ? m_pServiceQuery->logPlace : std::string();
    StopAskingService();
    // The notice belongs to the window: the next page closes this view.
    if (answer == kServiceNotRunning)
        ShowUploadServiceNotRunning(window(), true);
    else if (answer == kServiceCannotOpen)
        ShowNotice(window(), "UPLOAD_ORDER_NOT_TAKEN", {}, ServiceLogText(logPlace));
    else if (answer == kServiceNotYet)
        ShowNotice(window(), "UPLOAD_ORDER_NOT_YET");
    else if (answer == kServiceBusy)
        ShowNotice(window(), "UPLOAD_ORDER_SERVICE_BUSY");
    if (IDeliveryDocument* doc = Document()) {
        doc->OnHandedOverOrderTold(doc->GetUploadSession());
        doc->ShowHtmlPage("upload.htm");
    }
}

bool CRenderPagesView::event(QEvent* e)
{
    if (CMessageEvent* m = AsMessageEvent(e)) {
        switch (m->Message()) {
        case kMsgRenderCount:
            m_nTotal = static_cast<int>(m->WParam());
            m_nDone = 0;
            SetPercent(0);
            m->SetResult(0);
            return true;
        case kMsgRenderImageReady:
            ++m_nDone;
            if (m_nTotal > 0)
                SetPercent(std::min(100, static_cast<int>(std::ceil(m_nDone * 100.0 / m_nTotal + 0.5))));
            m->SetResult(0);
            return true;
        case kMsgRenderStopped:
            ShowFailure();
            m->SetResult(0);
            return true;
        case kMsgRenderFailed:
            Fail(static_cast<int>(m->WParam()), static_cast<uint64_t>(std::max<intptr_t>(0, m->LParam())));
            m->SetResult(0);
            return true;
        case kMsgRenderPagesLeave:
            OnLeave(m->WParam() != 0);
            m->SetResult(0);
            return true;
        case kMsgRenderDone:
            OnAllPagesRendered();
            m->SetResult(0);
            return true;
        case kMsgRenderPagesHandOver:
            OnHandOver(m->WParam(), static_cast<int>(m->LParam()));
            m->SetResult(0);
            return true;
        case kMsgRenderPagesServiceAnswer:
            OnServiceAnswer(m->WParam());
            m->SetResult(0);
            return true;
        default:
            break;
        }
    }
    return CBaseView::event(e);
}

} // namespace fw
