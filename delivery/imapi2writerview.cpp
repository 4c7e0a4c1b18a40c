/*
 * Burns a rendered order to disc on a worker thread while a view shows the progress. The thread
 * opens the recorder and posts that it is ready; the view then has the order prepared and
 * rendered, stores it in the shared control and moves the go flag from 1 to 2. Status records come
 * back through a queue that the view drains on a posted message, while questions run on the view's
 * thread and hold the burn thread until answered. A flag of 0 leads to the common end: the thread
 * posts its last message, and the view joins or detaches it and leaves.
 */
#include "delivery/imapi2writerview.h"

#include "controls/appaccess.h"
#include "controls/dlgmessagebox.h"
#include "controls/tooltipcontrols.h"
#include "delivery/deliverydocument.h"
#include "delivery/dvdwriterview.h"
#include "delivery/mediamessages.h"
#include "platform/qt/postmessage.h"

#include <QCoreApplication>
#include <QProgressBar>
#include <QThread>
#include <QTimerEvent>

#include <chrono>
#include <filesystem>
#include <system_error>

namespace fw {

namespace fs = std::filesystem;

namespace {

void Sleep(int ms)
{
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

int KindOfPhase(BurnerPhase phase)
{
    switch (phase) {
    case BurnerPhase::Validating: return kBurnValidating;
    case BurnerPhase::Formatting: return kBurnFormatting;
    case BurnerPhase::Initializing: return kBurnInitializing;
    case BurnerPhase::Calibrating: return kBurnCalibrating;
    case BurnerPhase::Writing: return kBurnWriting;
    case BurnerPhase::Finalizing: return kBurnFinalizing;
    case BurnerPhase::Completed: return kBurnCompleted;
    }
    // Reached only for a value outside the listed phases; it is then shown as preparation.
    return kBurnValidating;
}

} // namespace

// ---- CBurnControl ----------------------------------------------------------------------

void CBurnControl::SetTarget(QObject* target, uint32_t statusMessage)
{
    std::lock_guard guard(m_Lock);
    m_pTarget = target;
    m_nStatusMessage = statusMessage;
}

void CBurnControl::SetAsk(std::function<int(const std::string&, const std::string&, uint32_t)> ask)
{
    std::lock_guard guard(m_Lock);
    m_fnAsk = std::move(ask);
}

// Queues the record and posts one message for it under the same lock, so the target cannot be
// detached between the check and the post. Without a target or message number the record is
// dropped, not kept for later.
void CBurnControl::Push(const CBurnStatus& status)
{
    std::lock_guard guard(m_Lock);
    if (!m_nStatusMessage || !m_pTarget)
        return;
    m_Queue.push_back(status);
    PostWindowMessage(m_pTarget, m_nStatusMessage);
}

// Returns false on an empty queue and leaves out untouched, so the caller can loop until it fails.
bool CBurnControl::Pop(CBurnStatus& out)
{
    std::lock_guard guard(m_Lock);
    if (m_Queue.empty())
        return false;
    out = m_Queue.front();
    m_Queue.pop_front();
    return true;
}

bool CBurnControl::Post(uint32_t message, uintptr_t wParam)
{
    std::lock_guard guard(m_Lock);
    return m_pTarget && PostWindowMessage(m_pTarget, message, wParam);
}

// Runs the question on the target's thread and returns its answer. The answer starts as IDCANCEL,
// so each path that asks nothing counts as a refusal.
int CBurnControl::Ask(const std::string& body, const std::string& head, uint32_t style)
{
    QObject* target = nullptr;
    {
        // The lock covers only this read. Held across the question, it would block the view's
        // thread in Pop or in the lambda below, which takes the same non-recursive mutex.
        std::lock_guard guard(m_Lock);
        target = m_pTarget;
    }
    if (!target)
        return IDCANCEL;
    int answer = IDCANCEL;
    auto ask = [this, &answer, &body, &head, style] {
        std::function<int(const std::string&, const std::string&, uint32_t)> fn;
        {
            std::lock_guard guard(m_Lock);
            // The target may have been detached while the question was queued, so it is checked
            // again here.
            if (!m_pTarget)
                return;
            // The callback is copied out so that it runs without the lock; it can stay open as
            // long as the user thinks.
            fn = m_fnAsk;
        }
        answer = fn ? fn(body, head, style) : ShowMessageBox(body, head, style);
    };
    // A blocking queued call to the caller's own thread would deadlock, so there the question is
    // run directly. The lambda may hold references to locals because both ways return only after
    // it is done.
    if (QThread::currentThread() == target->thread())
        ask();
    else
        QMetaObject::invokeMethod(target, ask, Qt::BlockingQueuedConnection);
    return answer;
}

void CBurnControl::SetOrder(const std::string& folder, const std::string& label, const std::string& discFolder)
{
    std::lock_guard guard(m_Lock);
    m_strOrderFolder = folder;
    m_strLabel = label;
    m_strDiscFolder = discFolder;
}

void CBurnControl::GetOrder(std::string& folder, std::string& label, std::string& discFolder)
{
    std::lock_guard guard(m_Lock);
    folder = m_strOrderFolder;
    label = m_strLabel;
    discFolder = m_strDiscFolder;
}

void CBurnControl::SetThreadEnded()
{
    {
        std::lock_guard guard(m_Lock);
        m_bEnded = true;
    }
    m_Ended.notify_all();
}

// The flag is tested before waiting, so an end signalled earlier is still seen. A timeout of 0
// just reports whether the thread has ended.
bool CBurnControl::WaitThreadEnded(int timeoutMs)
{
    std::unique_lock lock(m_Lock);
    return m_Ended.wait_for(lock, std::chrono::milliseconds(timeoutMs), [this] { return m_bEnded; });
}

// ---- CDiscBurnEngine ---------------------------------------------------------------------

CDiscBurnEngine::CDiscBurnEngine(CBurnControl& owner, std::unique_ptr<IBurner> burner)
    : m_Owner(owner), m_pBurner(burner ? std::move(burner) : MakeBurner())
{
}

CDiscBurnEngine::~CDiscBurnEngine()
{
    m_pBurner->Close(false);
}

// Sleeps in slices so that a stop is noticed within about 100 ms: 250 ms becomes 100, 100 and 50,
// with the flag read before each slice and once more at the end. With 0 ms it only reads the flag.
bool CDiscBurnEngine::Wait(int ms)
{
    for (int waited = 0; waited < ms; waited += 100) {
        if (m_Owner.m_nGo == 0)
            return false;
        Sleep(std::min(100, ms - waited));
    }
    return m_Owner.m_nGo != 0;
}

// Takes the first drive found and fails if it cannot be opened or does not write. On success the
// drive's names are kept and pushed to the view as a record.
bool CDiscBurnEngine::Initialize()
{
    const std::vector<BurnerDriveInfo> drives = m_pBurner->ScanDrives();
    if (drives.empty() || !m_pBurner->Open(drives[0].address))
        return false;
    const BurnerDriveInfo& d = m_pBurner->Drive();
    if (!d.writer)
        return false;
    m_strDrivePath = d.address;
    m_strVendorId = d.vendor;
    m_strProductId = d.product;
    m_strProductRevision = d.revision;
    m_pBurner->LoadTray();
    CBurnStatus found;
    found.kind = kBurnRecorderFound;
    found.drivePath = m_strDrivePath;
    found.vendorId = m_strVendorId;
    found.productId = m_strProductId;
    found.productRevision = m_strProductRevision;
    m_Owner.Push(found);
    return true;
}

// With no disc, media is kMediaNone and blank stays "Not blank". Whatever is neither None nor Cd
// is treated as DVD, which later also selects the speed cap.
void CDiscBurnEngine::ReadDiscState(std::string& media, std::string& blank)
{
    media = kMediaNone;
    blank = "Not blank";
    const BurnerMedia m = m_pBurner->GetMedia();
    if (m == BurnerMedia::None)
        return;
    if (m_pBurner->IsBlank())
        blank = "Blank";
    media = m == BurnerMedia::Cd ? kMediaCd : kMediaDvd;
}

int CDiscBurnEngine::WaitForBlankDisc()
{
    std::string media, blank;
    for (;;) {
        m_pBurner->LoadTray();
        if (!Wait(m_nDiscWaitMs))
            return 0;
        ReadDiscState(media, blank);
        // An empty drive gets a second tray load and wait before the user is asked, so with the
        // default 2000 ms the question comes after about 4 seconds.
        if (media == kMediaNone) {
            m_pBurner->LoadTray();
            if (!Wait(m_nDiscWaitMs))
                return 0;
            ReadDiscState(media, blank);
            if (media == kMediaNone) {
                if (m_Owner.Ask("BURN_MSGBOX_NO_DISC_IN_WRITER", "", MB_OKCANCEL) == IDOK)
                    continue;
                return 0;
            }
        }
        if (blank == "Blank")
            return 1;
        // A disc that is not blank is pushed out before the question, so the user can swap it;
        // after OK the loop loads the tray and checks from the start.
        m_pBurner->Eject();
        if (m_Owner.Ask("BURN_MSGBOX_IMPORT_FAIL", "BURN_MSGBOX_IMPORT_FAIL_HEAD", MB_OKCANCEL) != IDOK)
            return 0;
    }
}

int CDiscBurnEngine::Burn(const std::string& orderFolder, const std::string& label, const std::string& discFolder)
{
    if (!WaitForBlankDisc())
        return 0;
    std::string media, blank;
    ReadDiscState(media, blank);

    // Counts the regular files directly in the folder, without links, to give the view a total for
    // its progress. Errors on a single entry go to e2, so they skip that entry and do not end the
    // loop through ec.
    m_nTotalFiles = 0;
    std::error_code ec;
    for (fs::directory_iterator it(orderFolder, ec), end; !ec && it != end; it.increment(ec)) {
        std::error_code e2;
        if (!it->is_symlink(e2) && it->is_regular_file(e2))
            ++m_nTotalFiles;
    }
    m_nFilesAdded = 0;
    const BurnerResult built = m_pBurner->BuildImage(orderFolder, discFolder, label, [this](int added, int) {
        m_nFilesAdded = added;
        CBurnStatus s;
        s.kind = kBurnFileAdded;
        s.filesAdded = m_nFilesAdded;
        s.totalFiles = m_nTotalFiles;
        m_Owner.Push(s);
    });
    if (built != BurnerResult::Ok) {
        m_Owner.Ask(built == BurnerResult::TooBig ? "BURN_ORDER_TOO_BIG" : "BURN_FAILED_CD",
                    "DLG_ALL_MSGBOX_ERROR_HEAD", MB_OK);
        return 0;
    }

    // Lowers the drive's speed to the cap but does not raise it; a speed of 0 or less leaves it
    // alone. For a CD, 7200 KB/s is 3515 sectors per second, above 1200, so 2457 KB/s is set. That
    // rounds back to 1199 sectors, within the cap.
    const int cap = media == kMediaCd ? kCdSectorSpeedCap : kDvdSectorSpeedCap;
    const int current = m_pBurner->GetMaxWriteSpeed();
    if (current > 0 && KbPerSecondToSectors(current) > cap)
        m_pBurner->SetWriteSpeed(SectorsToKbPerSecond(cap));

    // No phase maps to -1, so the first callback is reported whatever its phase.
    int lastKind = -1;
    int64_t lastWritten = -1;
    const BurnerResult written = m_pBurner->Write([&](const BurnerProgress& p) {
        const int kind = KindOfPhase(p.phase);
        const int64_t done = p.lastSector - p.startSector;
        // Reports a change of phase, and within writing a change of the sector count, so repeated
        // callbacks with the same state do not fill the queue.
        if (kind != lastKind || (kind == kBurnWriting && done != lastWritten)) {
            CBurnStatus s;
            s.kind = kind;
            if (kind == kBurnWriting) {
                s.sectorsWritten = done;
                s.sectorCount = p.sectorCount;
            }
            m_Owner.Push(s);
            lastKind = kind;
            lastWritten = done;
        }
        // Checked on each callback, outside the report condition, so a stop works even while the
        // progress stands still.
        if (m_Owner.m_nGo == 0)
            m_pBurner->Cancel();
    });
    switch (written) {
    case BurnerResult::Ok:
        m_pBurner->Eject();
        return 1;
    // A cancelled write ends without a message, unlike other failures, since the stop was asked
    // for.
    case BurnerResult::Cancelled:
        return 0;
    default:
        m_Owner.Ask("BURN_FAILED_CD", "DLG_ALL_MSGBOX_ERROR_HEAD", MB_OK);
        return 0;
    }
}

// Takes the control by value, so its share keeps the control alive even after the view is gone.
// The go flag is polled every 50 ms.
void Imapi2BurnThread(std::shared_ptr<CBurnControl> control, int discWaitMs)
{
    int result = 0;
    {
        CDiscBurnEngine engine(*control);
        engine.m_nDiscWaitMs = discWaitMs;
        const bool ok = engine.Initialize();
        control->Post(kMsgBurnEngineReady, ok ? 1 : 0);
        if (ok) {
            while (control->m_nGo == 1)
                Sleep(50);
            if (control->m_nGo == 2) {
                std::string folder, label, discFolder;
                control->GetOrder(folder, label, discFolder);
                result = engine.Burn(folder, label, discFolder);
                // Lets the loop below fall through after a burn, whatever its result.
                control->m_nGo = 0;
            }
        }
    }
    // After a failed Initialize the thread waits here until the view has shown its error and
    // cleared the flag, so the end message does not overtake the error.
    while (control->m_nGo != 0)
        Sleep(50);
    // The message goes out before the ended flag is set; the view's ThreadEnded waits for that
    // flag before it joins.
    control->Post(kMsgBurnThreadEnded, result);
    control->SetThreadEnded();
}

// Looks at the first drive only, however many there are, and requires it to write and to have an
// address, vendor and product.
bool IsImapi2RecorderAvailable()
{
    std::unique_ptr<IBurner> burner = MakeBurner();
    const std::vector<BurnerDriveInfo> drives = burner->ScanDrives();
    if (drives.empty() || !burner->Open(drives[0].address))
        return false;
    const BurnerDriveInfo& d = burner->Drive();
    const bool ok = d.writer && !d.address.empty() && !d.vendor.empty() && !d.product.empty();
    burner->Close(false);
    return ok;
}

// Differs from the check above in two ways: there must be exactly one drive, and whether it writes
// is not tested.
bool IsImapiRecorderAvailable()
{
    std::unique_ptr<IBurner> burner = MakeBurner();
    const std::vector<BurnerDriveInfo> drives = burner->ScanDrives();
    if (drives.size() != 1 || !burner->Open(drives[0].address))
        return false;
    const BurnerDriveInfo& d = burner->Drive();
    const bool ok = !d.address.empty() && !d.vendor.empty() && !d.product.empty();
    burner->Close(false);
    return ok;
}

// ---- CIMAPI2WriterView ---------------------------------------------------------------------

CIMAPI2WriterView::CIMAPI2WriterView(QWidget* parent)
    : CDiscViewBase(parent), m_pControl(std::make_shared<CBurnControl>())
{
    setObjectName(QStringLiteral("CIMAPI2WriterView"));
}

CIMAPI2WriterView::~CIMAPI2WriterView()
{
    // Detaching comes first, so that the thread posts nothing more to this view and new questions
    // answer Cancel; the callback holds this and is dropped next.
    m_pControl->SetTarget(nullptr, 0);
    m_pControl->SetAsk(nullptr);
    m_pControl->m_nGo = 0;
    // Destroying a joinable std::thread terminates the program, so it has to be joined or
    // detached. The wait of 0 only reads the ended flag, so closing the view does not hang on a
    // running burn.
    if (m_Thread.joinable()) {
        // The thread holds the control itself: it may finish on its own.
        if (m_pControl->WaitThreadEnded(0))
            m_Thread.join();
        else
            m_Thread.detach();
    }
}

void CIMAPI2WriterView::OnInitialUpdate()
{
    CDiscViewBase::OnInitialUpdate();
    // Flag, target and callback are in place before the thread starts, as it may post its first
    // record at once.
    m_pControl->m_nGo = 1;
    m_pControl->SetTarget(this, kMsgBurnStatus);
    m_pControl->SetAsk([this](const std::string& body, const std::string& head, uint32_t style) {
        return Ask(body, head, style);
    });
    try {
        m_Thread = std::thread(Imapi2BurnThread, m_pControl, m_nDiscWaitMs);
    } catch (const std::system_error&) {
        // If no thread can be created, the view takes the same end as after a failed burn.
        // m_Thread is not joinable then, so ThreadEnded skips its wait.
        m_pControl->SetThreadEnded();
        ThreadEnded(false);
    }
}

// Drains the whole queue on one message; messages for records already taken find it empty and do
// nothing.
void CIMAPI2WriterView::TakeStatus()
{
    CBurnStatus s;
    while (m_pControl->Pop(s)) {
        switch (s.kind) {
        case kBurnRecorderFound:
            SetStatus(QString::fromStdString(s.drivePath + " " + s.vendorId + " " + s.productId + " " +
                                             s.productRevision));
            break;
        // Building the image fills the first half of the bar: 10 of 40 files give ceil(12.5 + 0.5)
        // = 13.
        case kBurnFileAdded:
            if (s.totalFiles > 0)
                SetProgress(ScaledProgress(s.filesAdded, s.totalFiles, 50, 0));
            break;
        case kBurnValidating:
        case kBurnFormatting:
        case kBurnInitializing:
        case kBurnCalibrating:
            SetStatus(AppText("BURN_MSG_LOAD_DISC"));
            // Cancel was disabled while the image was built and comes back here, unless a stop is
            // already under way.
            m_pCancel->setEnabled(m_pControl->m_nGo != 0);
            break;
        // Writing fills the second half: 3000 of 12000 sectors give ceil(12.5 + 50 + 0.5) = 63.
        case kBurnWriting:
            if (s.sectorCount > 0)
                SetProgress(ScaledProgress(s.sectorsWritten, s.sectorCount, 50, 50));
            SetStatus(AppText("BURN_PAGE_HEAD_CD"));
            m_pCancel->setEnabled(m_pControl->m_nGo != 0);
            break;
        case kBurnFinalizing:
        case kBurnCompleted:
            // A disc written faster than it is asked about ends full all the same.
            if (s.kind == kBurnCompleted)
                SetProgress(100);
            SetStatus(AppText("BURN_MSG_WRITE_END"));
            m_pCancel->setEnabled(false);
            break;
        default:
            break;
        }
    }
}

// Common end for success, failure and stop. The short timer set here leads through timerEvent and
// kMsgMediaLeave to Leave.
void CIMAPI2WriterView::ThreadEnded(bool written)
{
    if (written) {
        m_nOnlineState = kOnlineStateFinalize;
    } else {
        SetStatus(AppText("BURN_MSG_FAIL"));
        SetProgress(m_pProgress->value());   // no longer busy
    }
    if (m_Thread.joinable()) {
        if (m_pControl->WaitThreadEnded(m_nThreadWaitMs))
            m_Thread.join();
        else
            m_Thread.detach();   // it holds the control; nothing of the view
    }
    m_Timers.SetTimer(kLeaveTimerDisc, 100);
    m_bFinished = true;
}

// Only raises the stop; the thread notices it in its waits or in the write callback, and the view
// finishes when kMsgBurnThreadEnded arrives.
void CIMAPI2WriterView::StopWriting()
{
    m_pControl->m_nGo = 0;
}

bool CIMAPI2WriterView::event(QEvent* e)
{
    CMessageEvent* m = AsMessageEvent(e);
    if (!m)
        return CDiscViewBase::event(e);
    const MsgWParam w = m->WParam();
    switch (m->Message()) {
    case kMsgBurnEngineReady:
        if (w == 1) {
            // A missing document counts as a failed preparation. Clearing the flag after the error
            // lets the waiting thread end.
            const int prepared = m_pDocument ? m_pDocument->PrepareOrderFolder(this) : -1;
            if (prepared >= 0) {
                m_nPhase = 1;
            } else {
                Ask("UPLOAD_ERROR_CANT_PREPARE", "DLG_ALL_MSGBOX_ERROR_HEAD", MB_OK);
                m_pControl->m_nGo = 0;
            }
        } else {
            Ask("BURN_CANT_INIT_ASPI", "DLG_ALL_MSGBOX_ERROR_HEAD", MB_OK);
            m_pControl->m_nGo = 0;
        }
        return true;
    case kMsgRenderCount: OnRenderCount(static_cast<int>(w)); return true;
    case kMsgRenderImageReady: OnRenderImage(); return true;
    case kMsgRenderDone:
        m_nPhase = 2;
        PostWindowMessage(this, kMsgStartBurn);
        return true;
    case kMsgRenderStopped: m_pControl->m_nGo = 0; return true;
    case kMsgRenderFailed:
        TellRenderFailed(static_cast<int>(w), static_cast<uint64_t>(m->LParam()));
        m_pControl->m_nGo = 0;
        return true;
    case kMsgStartBurn:
        // The order must be stored before the flag becomes 2, because the thread reads it as soon
        // as it sees that value.
        m_pControl->SetOrder(m_pDocument ? m_pDocument->GetOrderFolder() : std::string(),
                             CutVolumeLabel(AppText("CD_LABEL").toStdString()), AppConfigValue("CD_OUT_PATH"));
        // A stop raised before this message stays in force; setting 2 regardless would start the
        // burn after all.
        if (m_pControl->m_nGo != 0)
            m_pControl->m_nGo = 2;
        ShowWriting();
        m_pCancel->setEnabled(false);
        return true;
    case kMsgBurnStatus: TakeStatus(); return true;
    case kMsgBurnThreadEnded: ThreadEnded(w == 1); return true;
    case kMsgMediaLeave: Leave(); return true;
    default: return CDiscViewBase::event(e);
    }
}

void CIMAPI2WriterView::timerEvent(QTimerEvent* e)
{
    if (m_Timers.IdOf(e) == kLeaveTimerDisc) {
        // Killed before posting, so that the leave message is sent once and not on each further
        // tick.
        m_Timers.KillTimer(kLeaveTimerDisc);
        PostWindowMessage(this, kMsgMediaLeave);
        return;
    }
    CDiscViewBase::timerEvent(e);
}

} // namespace fw
