/*
 * Renders the order into a private temporary folder and uploads the finished files one by one on a
 * worker thread, while the view's own thread moves from step to step through posted messages and
 * timers. Start launches the render job, OnRenderImage queues each finished page, and NextPicture,
 * OnResult and PictureDone form a loop until the queue is empty and rendering has ended; then
 * AllUploaded and Finish move on. The queue is touched under the document's lock. Cancelling while
 * a file is under way goes through AskAbort and StopWorker, which sets m_bClosing so that late
 * messages start nothing.
 */
#include "delivery/uploadview.h"

#include "controls/appaccess.h"
#include "controls/basedlg.h"
#include "controls/skinnedlabel.h"
#include "controls/tooltipcontrols.h"
#include "core/filehelpers.h"
#include "delivery/deliverydocument.h"
#include "delivery/mediamessages.h"
#include "platform/qt/postmessage.h"
#include "service/httppostclient.h"

#include <QProgressBar>
#include <QTimerEvent>

#include <chrono>
#include <cstdlib>
#include <filesystem>

namespace fw {

namespace fs = std::filesystem;

namespace {

// These must differ from each other, since timerEvent tells the timers apart by them.
constexpr int kStartTimer = 235;
constexpr int kQueueTimer = 888;
constexpr int kRenderEndTimer = 666;
constexpr int kLeaveTimer = 761;

// Shared by the whole process, not kept per view. It stays 1 between two successful pictures and
// drops to 0 when the queue runs empty, an upload fails or the worker is stopped.
std::atomic<int> g_uploadBusy{0};

// A folder only this user can enter, with an unguessable name.
std::string MakePrivateTempFolder()
{
    std::error_code ec;
    fs::path base = fs::temp_directory_path(ec);
    if (ec || base.empty())
        return {};
    // mkdtemp needs the six X at the end; it replaces them in place and creates the folder, so
    // pattern then holds the real name. An empty string reports any failure.
    std::string pattern = (base / "MVCDXXXXXX").string();
    if (pattern.size() > 250)
        return {};
    if (!::mkdtemp(pattern.data()))
        return {};
    return pattern;
}

} // namespace

// The search starts at the second character, so "7.png" is a mask but ".png" alone is not. The
// match is case-sensitive and may lie anywhere in the name: "7.png.jpg" counts too.
int IsMaskFileName(const std::string& fileName)
{
    return fileName.size() > 1 && fileName.find(".png", 1) != std::string::npos ? 1 : 0;
}

// Runs on the worker thread and reaches the view only by posting messages. The shared pointer
// keeps the task alive here; the raw target stays valid because the view joins the thread before
// it goes.
void UploadPictureThread(std::shared_ptr<CUploadPictureTask> task)
{
    // What the upload needs, copied before anything can change it.
    const std::string url = task->uploadUrl, localPath = task->localPath, fileName = task->fileName,
                      session = task->session, agent = task->agent, orgFileName = task->orgFileName,
                      externalItemId = task->externalItemId;
    const int mask = task->mask;
    QObject* target = task->target;

    int result = 0;
    {
        // The inner scope ends the client before the result is published, so nothing of the
        // transfer is left when the view hears of it.
        CHttpPostClient client(agent);
        client.SetCancelFlag(&task->abort);
        client.SetPictureSentCallback([target](uint64_t bytes) {
            PostWindowMessage(target, kMsgUploadBytesSent, 0, static_cast<MsgLParam>(bytes));
        });
        const int r = client.UploadPicture(url, fileName, localPath, orgFileName, session, externalItemId, mask);
        switch (r) {
        case kUploadOk: result = 0; break;
        case kUploadBadUrl: result = 1; break;
        case kUploadNotStarted: result = 2; break;
        case kUploadPartsFailed: result = 3; break;
        case kUploadFileUnreadable: result = 4; break;
        case kUploadRefused: result = 6; break;
        case kUploadAborted: result = 7; break;
        default: result = 5; break;
        }
        // An error after the abort flag was raised is reported as aborted, whatever the client
        // called it. An upload that still succeeded keeps its 0.
        if (result != 0 && task->abort)
            result = 7;
    }
    task->result = result;
    // State 0 means running, 1 asked to stop, 2 ended. The result is stored first, so that it is
    // in place when the state says ended.
    task->state = 2;
    if (target)
        PostWindowMessage(target, kMsgUploadResult, static_cast<MsgWParam>(result));
}

bool CUploadView::IsUploadBusy()
{
    return g_uploadBusy != 0;
}

// The document is fetched once and may be null; the methods test it before use.
CUploadView::CUploadView(QWidget* parent)
    : CBaseView(parent),
      m_pDocument(GetDeliveryDocument()),
      m_pStatus(new CSkinnedLabel(GetForm())),
      m_pPercent(new CSkinnedLabel(GetForm())),
      m_pProgress(new QProgressBar(GetForm())),
      m_pCancel(new CTooltipBitmapButton(GetForm())),
      m_Timers(this)
{
    setObjectName(QStringLiteral("CUploadView"));
    connect(m_pCancel, &QAbstractButton::clicked, this, [this] { OnCancel(); });
}

CUploadView::~CUploadView()
{
    // The worker goes first: it reads files from the folder and posts to this view. A std::thread
    // destroyed while still joinable would also end the program.
    StopWorker();
    if (!m_strTempFolder.empty()) {
        // The render job writes into the folder: it goes once the job has ended.
        if (m_pDocument && m_pDocument->IsRenderJobRunning()) {
            m_pDocument->CancelRenderJob();
            m_pDocument->WaitForRenderJob();
        }
        DeleteFolderTree(m_strTempFolder, false);
        m_strTempFolder.clear();
    }
}

int CUploadView::Ask(const CMessageBoxParams& params)
{
    return ShowMessageBoxEx(params);
}

int CUploadView::AskKey(const std::string& body, uint32_t style)
{
    CMessageBoxParams p;
    p.body = body;
    // Only the low four bits, the button set, are passed on; other style bits are dropped.
    p.buttonSet = static_cast<int>(style & 0xF);
    return Ask(p);
}

void CUploadView::SetStatusKey(const char* key)
{
    m_pStatus->setText(AppText(key));
    m_pStatus->adjustSize();
}

void CUploadView::OnInitialUpdate()
{
    CBaseView::OnInitialUpdate();
    m_bFinished = 0;
    m_bAllRendered = 0;
    m_nUploaded = 0;
    for (CSkinnedLabel* label : {m_pStatus, m_pPercent}) {
        label->setFont(m_fontNormal);
        label->SetTextColor(m_crBodyText);
        label->SetBkColor(m_crBackground);
    }
    GetForm()->setMinimumSize(690, 615);
    window()->setWindowTitle(AppText("UPLOAD_TITLE"));
    SetupButton(m_pCancel, "BUTTON_CANCEL", "", false, false, false);
    m_pStatus->setGeometry(80, 80, 500, 20);
    m_pProgress->setGeometry(80, 110, 400, 20);
    m_pProgress->setTextVisible(false);
    m_pPercent->setGeometry(80, 140, 200, 20);
    m_pCancel->move(80, 180);

    m_strTempFolder = MakePrivateTempFolder();
    if (!m_strTempFolder.empty()) {
        // The bar counts hundredths of a percent, the scale OnResult computes its position in.
        m_pProgress->setRange(0, 10000);
        m_pProgress->setValue(0);
        m_pPercent->setText(QStringLiteral("0 %"));
        m_Timers.SetTimer(kStartTimer, 1000);
        return;
    }
    // No folder of our own: no other place is taken instead.
    AskKey("UPLOAD_ERROR_CANT_CREATE_FOLDER", MB_OK);
    // Nothing is under way yet, so this takes the direct path of OnCancel: the notice, then the
    // way back once no render job is running.
    OnCancel();
}

void CUploadView::Start()
{
    m_bFinished = 0;
    m_nBytesDone = 0;
    m_nCurrentSize = 0;
    // Differs from the 0 bytes done, so the first failure is retried without a question; see
    // OnResult.
    m_nFailureMark = 1;
    if (m_pDocument) {
        std::lock_guard guard(m_pDocument->Lock());
        m_Queue.clear();
    }
    SetStatusKey("UPLOAD_STATUS_PREPARE");
    // A missing document gives -1 and so shares the path of a render job that could not start. The
    // job reports its pages to this view by message.
    const int started = m_pDocument ? m_pDocument->RenderOrder(m_strTempFolder, false, this) : -1;
    if (started < 0) {
        AskKey("UPLOAD_ERROR_CANT_PREPARE", MB_OK);
        OnCancel();
        return;
    }
    SetStatusKey("UPLOAD_STATUS_CONNECT");
    // The first look into the queue comes half a second later. If no page is ready by then,
    // NextPicture and PictureDone keep the polling going.
    m_Timers.SetTimer(kQueueTimer, 500);
}

// Takes one page for each message. For external id "7" the mask is "7.png"; it is queued right
// behind its page, and only if the renderer really left that file in the folder.
void CUploadView::OnRenderImage()
{
    COrderImage image;
    if (!m_pDocument || !m_pDocument->PopRenderedPage(image))
        return;
    std::lock_guard guard(m_pDocument->Lock());
    m_Queue.push_back({image.m_strTargetFile, image.m_strSourcePath, image.m_strExternalId});
    std::error_code ec;
    const std::string mask = image.m_strExternalId + ".png";
    if (image.m_bMask && fs::exists(fs::path(m_strTempFolder) / mask, ec))
        m_Queue.push_back({mask, image.m_strSourcePath, image.m_strExternalId});
}

void CUploadView::NextPicture()
{
    if (m_bClosing || !m_pDocument)
        return;
    {
        std::lock_guard guard(m_pDocument->Lock());
        if (m_Queue.empty()) {
            g_uploadBusy = 0;
            // An empty queue is not yet the end: PictureDone decides whether to wait for more
            // pages or to finish.
            PostWindowMessage(this, kMsgUploadPictureDone);
            return;
        }
    }
    m_pCancel->show();
    g_uploadBusy = 1;
    {
        std::lock_guard guard(m_pDocument->Lock());
        m_Current = m_Queue.front();
        m_Queue.pop_front();
    }
    // From here on the file is out of the queue and held only in m_Current, from which OnResult
    // puts it back after a failure.
    const std::string local = m_strTempFolder + "/" + m_Current.fileName;
    m_nBytesSent = 0;
    m_nCurrentSize = CHttpPostClient::GetLocalFileSize(local);

    auto task = std::make_shared<CUploadPictureTask>();
    task->mask = IsMaskFileName(m_Current.fileName);
    task->target = this;
    task->uploadUrl = m_pDocument->GetUploadUrl();
    task->localPath = local;
    task->fileName = m_Current.fileName;
    task->session = m_pDocument->GetUploadSession();
    task->agent = AppText("MAIN_WINDOW_TITLE").toStdString();
    task->orgFileName = m_Current.orgFileName;
    task->externalItemId = m_Current.externalItemId;
    // The view keeps its own reference, through which StopWorker raises the abort flag and
    // OnResult learns whether the file was a mask.
    m_pTask = task;
    // Assigning to a std::thread that is still joinable would end the program, so an earlier
    // thread is joined first.
    if (m_Worker.joinable())
        m_Worker.join();
    m_Worker = std::thread(UploadPictureThread, task);
}

void CUploadView::PictureDone()
{
    bool empty = true;
    if (m_pDocument) {
        std::lock_guard guard(m_pDocument->Lock());
        empty = m_Queue.empty();
    }
    // Both conditions are needed: the queue can run empty while pages are still being rendered,
    // and rendering can end while files still wait.
    if (empty && m_bAllRendered) {
        PostWindowMessage(this, kMsgUploadAllDone);
        g_uploadBusy = 0;
        return;
    }
    // The size moves into the total just once: it is zeroed here, so an idle round through the
    // queue timer adds nothing.
    m_nBytesDone += m_nCurrentSize;
    m_nCurrentSize = 0;
    if (empty)
        m_Timers.SetTimer(kQueueTimer, 500);
    else
        PostWindowMessage(this, kMsgUploadNext);
}

void CUploadView::OnResult(int result)
{
    // Posting the result is the thread's last act, so this join is short.
    if (m_Worker.joinable())
        m_Worker.join();
    const bool wasMask = m_pTask && m_pTask->mask;
    m_pTask.reset();
    // A result that arrives while an abort is being confirmed starts nothing.
    if (m_bClosing)
        return;
    if (result == 0) {
        // Masks are sent as extra files but do not count, because the total announced by the
        // renderer is measured against pages.
        if (!wasMask) {
            ++m_nUploaded;
            if (m_nTotal != 0) {
                // With 3 of 8 pages done this gives 30000 / 8 = 3750, shown as "37 %". The 64-bit
                // product avoids an overflow, and the test above a division by zero.
                const int pos = static_cast<int>(static_cast<int64_t>(m_nUploaded) * 10000 / m_nTotal);
                m_pProgress->setValue(pos);
                m_pPercent->setText(QStringLiteral("%1 %").arg(pos / 100));
            }
        }
        PostWindowMessage(this, kMsgUploadPictureDone);
        return;
    }
    g_uploadBusy = 0;
    if (m_pDocument) {
        std::lock_guard guard(m_pDocument->Lock());
        // Back to the front, so that the retry sends the same file before the others.
        m_Queue.push_front(m_Current);
    }
    // Asks only if nothing was completed since the last failure. First failure at 0 bytes: the
    // mark is 1, so it becomes 0 and the file is sent again. A second one at 0 matches and asks.
    // After further progress the next failure again gets one silent retry.
    if (m_nBytesDone == m_nFailureMark) {
        PostWindowMessage(this, kMsgUploadAskRetry);
    } else {
        m_nFailureMark = m_nBytesDone;
        PostWindowMessage(this, kMsgUploadNext);
    }
}

void CUploadView::AskRetry()
{
    if (m_bClosing)
        return;
    CMessageBoxParams p;
    p.body = "UPLOAD_ERROR_RETRY";
    p.buttonSet = MB_YESNO;
    // An unattended computer goes on by itself: when the countdown runs out, the box answers yes
    // and the upload is tried again.
    p.countdown = 60;
    p.countdownResult = IDYES;
    p.defaultButton = 1;
    if (Ask(p) == IDYES)
        PostWindowMessage(this, kMsgUploadNext);
    else
        OnCancel();
}

// While an upload is under way this only posts the question, and nothing stops until AskAbort has
// a yes. Otherwise it cancels rendering and polls every 250 ms, so that the page changes only
// after the job has ended.
void CUploadView::OnCancel()
{
    if (g_uploadBusy == 1) {
        PostWindowMessage(this, kMsgUploadAskAbort);
        return;
    }
    m_pCancel->hide();
    AskKey("TRANSFER_ABORTED", MB_OK);
    if (m_pDocument)
        m_pDocument->CancelRenderJob();
    m_Timers.SetTimer(kRenderEndTimer, 250);
}

void CUploadView::AskAbort()
{
    // Registers m_pMessageBox for the open box. The upload goes on behind the question, and if it
    // completes, Finish uses this pointer to close the box.
    SetMessageBoxHandleTarget(&m_pMessageBox);
    const int answer = AskKey("UPLOAD_ABORT", MB_YESNO);
    SetMessageBoxHandleTarget(nullptr);
    if (answer != IDYES)
        return;
    StopWorker();
    g_uploadBusy = 0;
    // The upload may have completed while the question was open; then there is nothing to abort
    // and the order is finished normally.
    if (m_bFinished) {
        Finish();
        return;
    }
    if (m_pDocument)
        m_pDocument->CancelRenderJob();
    // Queued, so it runs after this handler has returned. As the busy flag is now 0, OnCancel
    // takes its direct path and does not ask again.
    QMetaObject::invokeMethod(this, [this] { OnCancel(); }, Qt::QueuedConnection);
}

// Blocks the view's thread until the worker has ended. It may be called repeatedly: without a task
// and a joinable thread it only resets flags and the cursor.
void CUploadView::StopWorker()
{
    m_pMessageBox = nullptr;
    // Set before the join, so that a result the worker has already posted finds the view closing
    // and starts no further upload.
    m_bClosing = 1;
    if (m_pTask) {
        // Only a running task is told to stop; one that has ended keeps its state and is just
        // joined.
        if (m_pTask->state == 0) {
            m_pTask->state = 1;
            m_pTask->abort = true;
        }
        // The worker ends soon after the flag: its transfer checks it.
        if (m_Worker.joinable())
            m_Worker.join();
        m_pTask.reset();
    } else if (m_Worker.joinable()) {
        m_Worker.join();
    }
    g_uploadBusy = 0;
    SetArrowCursor();
}

void CUploadView::AllUploaded()
{
    SetStatusKey("UPLOAD_FINISH_UPLOAD");
    // Set before Finish, so that CanLeave lets the page change through without asking.
    m_bFinished = 1;
    if (!m_bClosing)
        Finish();
}

void CUploadView::Finish()
{
    if (m_pDocument)
        m_pDocument->ClearOrderPicturePaths();
    if (m_pMessageBox) {
        SendWindowMessage(m_pMessageBox, kMsgBoxClose);
        m_pMessageBox = nullptr;
        // The page change waits for a timer, because AskAbort is still inside its message box and
        // has to return first. The target is kept in m_nEndState for kMsgMediaLeave.
        m_nEndState = kOnlineStateFinalize;
        m_Timers.SetTimer(kLeaveTimer, 1500);
        return;
    }
    if (m_pDocument)
        m_pDocument->NavigateOnlineView(kOnlineStateFinalize);
}

// Returns 0 when the view may go and -1 when it must stay. Rendering counts as work in progress
// too, even if no file is being sent.
int CUploadView::CanLeave()
{
    if (g_uploadBusy == 0 && !(m_pDocument && m_pDocument->IsRenderJobRunning()))
        return 0;
    if (m_bFinished)
        return 0;
    if (AskKey("UPLOAD_ABORT", MB_YESNO) != IDYES)
        return -1;
    if (m_pDocument)
        m_pDocument->CancelRenderJob();
    StopWorker();
    // Checked again, because the last upload may have completed while the question was open.
    // Finish then brings about the page change itself, so this one is refused. Otherwise the
    // render job is waited for, as it writes into the view's folder.
    if (!m_bFinished) {
        if (m_pDocument)
            m_pDocument->WaitForRenderJob();
        return 0;
    }
    return -1;
}

bool CUploadView::event(QEvent* e)
{
    CMessageEvent* m = AsMessageEvent(e);
    if (!m)
        return CBaseView::event(e);
    switch (m->Message()) {
    case kMsgUploadStart: Start(); return true;
    case kMsgUploadNext: NextPicture(); return true;
    case kMsgUploadPictureDone: PictureDone(); return true;
    case kMsgUploadAskAbort: AskAbort(); return true;
    case kMsgUploadAskRetry: AskRetry(); return true;
    case kMsgUploadResult: OnResult(static_cast<int>(m->WParam())); return true;
    // Adds up for the current file only; NextPicture starts again from 0.
    case kMsgUploadBytesSent: m_nBytesSent += m->LParam(); return true;
    case kMsgUploadAllDone: AllUploaded(); return true;
    case kMsgUploadRenderEnded:
        if (m_pDocument)
            m_pDocument->NavigateOnlineView(kOnlineStateImport);
        return true;
    case kMsgMediaLeave:
        if (m_pDocument)
            m_pDocument->NavigateOnlineView(m_nEndState);
        return true;
    case kMsgRenderCount: m_nTotal = static_cast<int>(m->WParam()); return true;
    case kMsgRenderImageReady: OnRenderImage(); return true;
    // Only the flag is set. PictureDone reads it on its next round, which the queue timer brings
    // about even if the last page has already been sent.
    case kMsgRenderDone: m_bAllRendered = 1; return true;
    case kMsgRenderStopped: StopWorker(); return true;
    case kMsgRenderFailed: {
        // Stopped before the box opens, so that no further upload starts while the customer reads
        // it.
        StopWorker();
        CMessageBoxParams p;
        p.body = "PREPARE_FAILED";
        p.head = "DLG_ALL_MSGBOX_ERROR_HEAD";
        p.buttonSet = MB_OK;
        Ask(p);
        if (m_pDocument)
            m_pDocument->NavigateOnlineView(kOnlineStateImport);
        return true;
    }
    default: return CBaseView::event(e);
    }
}

void CUploadView::timerEvent(QTimerEvent* e)
{
    switch (m_Timers.IdOf(e)) {
    case kStartTimer:
        // The timers repeat, so each that should fire once is ended at its first tick. The
        // render-end timer is left running until the job has finished.
        m_Timers.KillTimer(kStartTimer);
        PostWindowMessage(this, kMsgUploadStart);
        return;
    case kQueueTimer:
        m_Timers.KillTimer(kQueueTimer);
        PostWindowMessage(this, kMsgUploadNext);
        return;
    case kRenderEndTimer:
        if (!m_pDocument || m_pDocument->IsRenderJobFinished()) {
            m_Timers.KillTimer(kRenderEndTimer);
            PostWindowMessage(this, kMsgUploadRenderEnded);
        }
        return;
    case kLeaveTimer:
        m_Timers.KillTimer(kLeaveTimer);
        PostWindowMessage(this, kMsgMediaLeave);
        return;
    default:
        CBaseView::timerEvent(e);
    }
}

} // namespace fw
