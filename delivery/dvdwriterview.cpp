/*
 * Finds a drive that writes, has the order rendered into its folder and burns that folder to a
 * disc. CDiscWriterControl turns the view's requests into IBurner calls, runs the write on its own
 * thread and queues numbered events back to the view's thread. CDVDWriterView moves on by
 * messages: render done leads to StartBurn, a timer to DiscChecked, and the writer's events to the
 * end. An ending sets m_bFinished and posts kMsgMediaLeave, which runs Leave. AddFiles has to come
 * before LayoutSize and StartWrite, since both depend on the image it builds.
 */
#include "delivery/dvdwriterview.h"

#include "controls/appaccess.h"
#include "controls/dlgmessagebox.h"
#include "controls/tooltipcontrols.h"
#include "delivery/deliverydocument.h"
#include "delivery/mediamessages.h"
#include "platform/qt/postmessage.h"

#include <QProgressBar>
#include <QTimerEvent>

#include <algorithm>
#include <cstdio>
#include <limits>

namespace fw {

namespace {

constexpr int kDiscCheckTimer = 762;
constexpr int kDriveVendor = 26, kDriveProduct = 27, kDriveRevision = 28;

} // namespace

std::string MediaTextOfCode(int code)
{
    if ((code >= 0 && code <= 3) || code == 9 || code == 10 || code == 252)
        return kMediaDvd;
    if (code == 253 || code == 255)
        return kMediaCd;
    // Codes not listed count as no disc, among them the 254 that CDiscWriterControl gives for a
    // medium that is neither CD nor DVD.
    return kMediaNone;
}

int CappedWriteSpeed(int driveSpeed, const std::string& mediaText)
{
    // A drive that reports 8000 is asked for 2816 on a CD and 5540 on a DVD; one that reports 2000
    // keeps 2000. Text other than kMediaCd gets the DVD cap.
    return std::min(driveSpeed, mediaText == kMediaCd ? kCdSpeedCap : kDvdSpeedCap);
}

// ---- CDiscWriterControl -------------------------------------------------------------

CDiscWriterControl::CDiscWriterControl() : m_pBurner(MakeBurner()) {}

CDiscWriterControl::~CDiscWriterControl()
{
    // Destroying a joinable std::thread ends the program, and the thread uses this object and its
    // burner. So the write is cancelled and waited for before the members go.
    if (m_Writer.joinable()) {
        m_pBurner->Cancel();
        m_Writer.join();
    }
}

void CDiscWriterControl::SetEventHandler(QObject* context, WriterEventHandler handler)
{
    m_pContext = context;
    m_fnHandler = std::move(handler);
}

void CDiscWriterControl::Post(int event, std::vector<int64_t> args)
{
    if (!m_pContext || !m_fnHandler)
        return;
    // The copy travels with the queued call, so running the event doesn't read m_fnHandler again.
    // Qt runs it on the context's thread and drops it if the context is destroyed first.
    WriterEventHandler handler = m_fnHandler;
    QMetaObject::invokeMethod(
        m_pContext.data(), [handler, event, args] { handler(event, args); }, Qt::QueuedConnection);
}

bool CDiscWriterControl::Init(bool)
{
    // Nothing to prepare: the drives are scanned when first counted.
    return true;
}

int CDiscWriterControl::DriveCount()
{
    // The scan runs once and its list is kept. It never starts while the write thread exists,
    // because it closes the burner that thread works with.
    if (!m_bScanned && !m_Writer.joinable()) {
        m_pBurner->Close(false);
        m_Drives = m_pBurner->ScanDrives();
        // Drive numbers are positions in m_Drives, so a new list makes the old choice meaningless.
        m_nDrive = -1;
        m_bScanned = true;
    }
    return static_cast<int>(m_Drives.size());
}

bool CDiscWriterControl::TestDrive(int drive)
{
    // DriveCount fills m_Drives on first use, so this check must come before the list is indexed.
    if (drive < 0 || drive >= DriveCount())
        return false;
    // A drive that is already open is kept, which makes repeated tests of the same one cheap.
    if (m_nDrive == drive && m_pBurner->IsOpen())
        return true;
    if (!m_pBurner->Open(m_Drives[drive].address))
        return false;
    m_nDrive = drive;
    return true;
}

bool CDiscWriterControl::IsWriter(int drive)
{
    return drive >= 0 && drive < DriveCount() && m_Drives[drive].writer;
}

std::string CDiscWriterControl::DriveText(int which, int drive)
{
    if (drive < 0 || drive >= DriveCount())
        return {};
    // Once the drive is open, the burner's own record replaces the one from the scan.
    const BurnerDriveInfo& d = m_nDrive == drive && m_pBurner->IsOpen() ? m_pBurner->Drive() : m_Drives[drive];
    return which == kDriveVendor ? d.vendor : which == kDriveProduct ? d.product : d.revision;
}

bool CDiscWriterControl::LoadDisc(bool in)
{
    // No drive is chosen until TestDrive has opened one, so loading or ejecting before that fails.
    if (m_nDrive < 0)
        return false;
    if (in) {
        if (!m_pBurner->IsOpen() && !m_pBurner->Open(m_Drives[m_nDrive].address))
            return false;
        m_pBurner->LoadTray();
    } else if (!m_Writer.joinable()) {
        m_pBurner->Eject();
    }
    return true;
}

int CDiscWriterControl::MediaCode()
{
    // These values must match MediaTextOfCode: 253 reads back as CD, 0 as DVD and 254 as no disc.
    switch (m_pBurner->GetMedia()) {
    case BurnerMedia::Cd: return 253;
    case BurnerMedia::Dvd: return 0;
    default: return 254;
    }
}

int CDiscWriterControl::NotBlank()
{
    return m_pBurner->IsBlank() ? 0 : 1;
}

bool CDiscWriterControl::AddFiles(const std::string& pattern, const std::string& discFolder)
{
    std::string folder = pattern;
    for (const char* tail : {"/*.*", "\\*.*"})
        if (folder.size() >= 4 && folder.compare(folder.size() - 4, 4, tail) == 0)
            folder.resize(folder.size() - 4);
    std::string inside = discFolder;
    // Leading separators go, so "/a" and "//a" both become "a".
    while (!inside.empty() && (inside.front() == '/' || inside.front() == '\\'))
        inside.erase(inside.begin());
    int files = 0;
    // The callback overwrites the count each time, so the last number reported stays in m_nFiles
    // and later goes out with kEvEnded. It refers to a local variable and is valid only during
    // this call.
    const BurnerResult r = m_pBurner->BuildImage(folder, inside, "", [&files](int n, int) { files = n; });
    m_nFiles = files;
    // Too big for the disc is told by comparing the layout with the room.
    return r == BurnerResult::Ok || r == BurnerResult::TooBig;
}

int64_t CDiscWriterControl::LayoutSize()
{
    return m_pBurner->GetImageSectors();
}

int64_t CDiscWriterControl::DiscRoom()
{
    const int64_t room = m_pBurner->GetFreeSectors();
    // A room of 0 or less becomes the largest value, so the size comparison in DiscChecked can't
    // reject the order and the write is tried.
    return room > 0 ? room : std::numeric_limits<int64_t>::max();
}

int CDiscWriterControl::MaxWriteSpeed()
{
    return m_pBurner->GetMaxWriteSpeed();
}

bool CDiscWriterControl::SetWriteSpeed(int speed)
{
    m_pBurner->SetWriteSpeed(speed);
    return true;
}

void CDiscWriterControl::PutLabel(const std::string& label)
{
    m_pBurner->SetVolumeLabel(label);
}

bool CDiscWriterControl::StartWrite()
{
    // One control writes once: m_Writer stays joinable until the destructor joins it, even after
    // the write has ended, so a second start is refused. An open drive and a built image are
    // needed too.
    if (m_Writer.joinable() || !m_pBurner->IsOpen() || m_pBurner->GetImageSectors() <= 0)
        return false;
    // Copied so that the thread doesn't read m_nFiles, which belongs to the calling thread.
    const int files = m_nFiles;
    m_Writer = std::thread([this, files] {
        Post(kEvWriteStarting, {});
        // Starting from Completed makes a first Validating or Initializing phase count as a
        // change, so kEvLoadDisc is posted for it.
        BurnerPhase last = BurnerPhase::Completed;
        int lastPercent = -1;
        const BurnerResult r = m_pBurner->Write([&](const BurnerProgress& p) {
            if (p.phase != last && (p.phase == BurnerPhase::Validating || p.phase == BurnerPhase::Initializing))
                Post(kEvLoadDisc, {});
            if (p.phase == BurnerPhase::Writing && p.sectorCount > 0) {
                // With start sector 1000, last sector 1500 and a count of 2000, this gives 500 *
                // 100 / 2000 = 25, sent as {0, 25, 100}.
                const int percent = static_cast<int>((p.lastSector - p.startSector) * 100 / p.sectorCount);
                // Posting only when the whole percent changes keeps the event queue short, however
                // often the burner reports.
                if (percent != lastPercent)
                    Post(kEvWriting, {0, percent, 100});
                lastPercent = percent;
            }
            if (p.phase == BurnerPhase::Finalizing && last != BurnerPhase::Finalizing)
                Post(kEvWriteEnd, {0});
            last = p.phase;
        });
        switch (r) {
        // The view takes two equal numbers as success, so a good write sends the file count twice.
        case BurnerResult::Ok: Post(kEvEnded, {files, files}); break;
        case BurnerResult::Cancelled: Post(kEvStopped, {}); break;
        default: Post(kEvFailed, {0, 0, 0, 0}); break;
        }
    });
    return true;
}

void CDiscWriterControl::StopWrite()
{
    // This only asks: the write thread posts kEvStopped once Write returns Cancelled. It is called
    // while Write runs on the other thread, so a burner's Cancel has to allow that.
    m_pBurner->Cancel();
}

// ---- CDlgCheckWriter -----------------------------------------------------------------

CDlgCheckWriter::CDlgCheckWriter(QWidget* parent, std::unique_ptr<IDvdWriterControl> control)
    : CBaseDlg(parent),
      m_pControl(control ? std::move(control) : std::make_unique<CDiscWriterControl>()),
      m_pOk(new CTooltipBitmapButton(GetClient()))
{
    setObjectName(QStringLiteral("CDlgCheckWriter"));
}

CDlgCheckWriter::~CDlgCheckWriter() = default;

bool CDlgCheckWriter::OnInitDialog()
{
    CBaseDlg::OnInitDialog();
    setWindowTitle(QString());
    SetupButton(m_pOk, "BUTTON_CLOSE", "", true, false, false, kRowRight);
    LayoutButtonRows();
    m_bWriterFound = 0;
    m_pControl->Init(false);
    int n = m_pControl->DriveCount();
    for (int i = 0; i < n; ++i) {
        // TestDrive comes first because it opens the drive; the search ends at the first one that
        // opens and writes.
        if (m_pControl->TestDrive(i) && m_pControl->IsWriter(i)) {
            m_bWriterFound = 1;
            break;
        }
        // The count is read again after each drive that doesn't serve, so the loop keeps to the
        // control's current number.
        n = m_pControl->DriveCount();
    }
    // Ends while it opens: the caller only wants the answer.
    QMetaObject::invokeMethod(this, [this] { done(IDOK); }, Qt::QueuedConnection);
    return true;
}

// ---- CDVDWriterView ----------------------------------------------------------------------

CDVDWriterView::CDVDWriterView(QWidget* parent) : CDiscViewBase(parent)
{
    setObjectName(QStringLiteral("CDVDWriterView"));
}

CDVDWriterView::~CDVDWriterView() = default;

void CDVDWriterView::SetControl(std::unique_ptr<IDvdWriterControl> control)
{
    m_pControl = std::move(control);
}

void CDVDWriterView::OnInitialUpdate()
{
    CDiscViewBase::OnInitialUpdate();
    // A control given through SetControl before this point is kept.
    if (!m_pControl)
        m_pControl = std::make_unique<CDiscWriterControl>();
    m_pControl->SetEventHandler(
        this, [this](int event, const std::vector<int64_t>& args) { OnWriterEvent(event, args); });

    m_pControl->Init(false);
    int n = m_pControl->DriveCount();
    for (int i = 0; i < n; ++i) {
        if (m_pControl->TestDrive(i) && m_pControl->IsWriter(i)) {
            SetStatus(QString::fromStdString(m_pControl->DriveText(kDriveVendor, i) + ": " +
                                             m_pControl->DriveText(kDriveProduct, i) + " " +
                                             m_pControl->DriveText(kDriveRevision, i)));
            // A missing document counts as a failed preparation. After a failure the customer is
            // told and the loop goes on to the next drive.
            const int prepared = m_pDocument ? m_pDocument->PrepareOrderFolder(this) : -1;
            if (prepared >= 0) {
                // From here Cancel stops the render job. Returning leaves the view waiting for the
                // render messages handled in event().
                m_nPhase = 1;
                return;
            }
            Ask("UPLOAD_ERROR_CANT_PREPARE", "DLG_ALL_MSGBOX_ERROR_HEAD", MB_OK);
        }
        n = m_pControl->DriveCount();
    }
    // No writer, or none could take the order.
    m_bWriting = false;
    // Set before the message is posted, so QueryLeave and QueryClose already allow the way out
    // when Leave changes the page.
    m_bFinished = true;
    PostWindowMessage(this, kMsgMediaLeave);
}

void CDVDWriterView::GiveUp()
{
    // The online state is left alone, so Leave doesn't report the order as delivered.
    m_pControl->LoadDisc(false);
    m_bWriting = false;
    m_bFinished = true;
    PostWindowMessage(this, kMsgMediaLeave);
}

void CDVDWriterView::EndWithFailure(const char* key)
{
    Ask(key, "DLG_ALL_MSGBOX_ERROR_HEAD", MB_OK);
    GiveUp();
}

void CDVDWriterView::StartBurn()
{
    ShowWriting();
    m_nDiscTry = 0;
    m_pControl->LoadDisc(true);
    // The drive gets time to recognise the disc before DiscChecked asks for its medium.
    m_Timers.SetTimer(kDiscCheckTimer, m_nDiscWaitMs);
}

void CDVDWriterView::ReadDisc()
{
    m_strMedia = MediaTextOfCode(m_pControl->MediaCode());
    m_strBlank = m_pControl->NotBlank() == 0 ? "Blank" : "Not blank";
}

// The timer step after the tray was closed: look at the disc.
void CDVDWriterView::DiscChecked()
{
    ReadDisc();
    if (m_strMedia == kMediaNone) {
        // The first look that finds no disc is repeated without a word; only the second asks the
        // customer. With a wait of 2000 ms the question comes after about 4 seconds, and OK sets
        // the count back for two more looks.
        if (m_nDiscTry == 0) {
            m_nDiscTry = 1;
            m_pControl->LoadDisc(true);
            m_Timers.SetTimer(kDiscCheckTimer, m_nDiscWaitMs);
            return;
        }
        if (Ask("BURN_MSGBOX_NO_DISC_IN_WRITER", "", MB_OKCANCEL) == IDOK) {
            m_nDiscTry = 0;
            m_pControl->LoadDisc(true);
            m_Timers.SetTimer(kDiscCheckTimer, m_nDiscWaitMs);
            return;
        }
        GiveUp();
        return;
    }
    if (m_strBlank != "Blank") {
        // The tray opens before the question, so the customer can change the disc while the box
        // stands; OK then draws it in and starts the wait again.
        m_pControl->LoadDisc(false);
        if (Ask("BURN_MSGBOX_IMPORT_FAIL", "BURN_MSGBOX_IMPORT_FAIL_HEAD", MB_OKCANCEL) == IDOK) {
            m_nDiscTry = 0;
            m_pControl->LoadDisc(true);
            m_Timers.SetTimer(kDiscCheckTimer, m_nDiscWaitMs);
            return;
        }
        GiveUp();
        return;
    }

    const std::string folder = m_pDocument ? m_pDocument->GetOrderFolder() : std::string();
    if (!m_pControl->AddFiles(folder + "/*.*", "/" + AppConfigValue("CD_OUT_PATH"))) {
        EndWithFailure("BURN_FAILED_CD");
        return;
    }
    // Both sides are in sectors. AddFiles lets an image that is too big pass, so that this test
    // can name the real reason instead of a general failure.
    if (m_pControl->LayoutSize() > m_pControl->DiscRoom()) {
        EndWithFailure("BURN_ORDER_TOO_BIG");
        return;
    }
    // The cap depends on the medium, so this has to follow ReadDisc.
    m_pControl->SetWriteSpeed(CappedWriteSpeed(m_pControl->MaxWriteSpeed(), m_strMedia));
    // CDiscWriterControl ignores PutOption, Set66 and Query39; these calls matter only to another
    // control, which gets them before the write starts.
    m_pControl->PutOption(11, 0);
    m_pControl->PutOption(13, 1);
    m_pControl->PutLabel(CutVolumeLabel(AppText("CD_LABEL").toStdString()));
    m_pControl->PutOption(16, 1);
    m_pControl->PutOption(14, 1);
    m_pControl->Set66(m_pControl->Query39(36));
    m_pControl->PutOption(20, 0);
    m_pControl->PutOption(21, 1);
    m_pControl->PutOption(12, 0);
    m_pCancel->setEnabled(true);
    // kEvWriting enables Cancel only while this is true, so it is set before the write can send
    // events, and taken back below if the start is refused.
    m_bWriting = true;
    if (!m_pControl->StartWrite()) {
        Ask("BURN_FAILED_CD", "DLG_ALL_MSGBOX_ERROR_HEAD", MB_OK);
        m_pCancel->setEnabled(false);
        m_bWriting = false;
        GiveUp();
    }
}

void CDVDWriterView::OnWriterEvent(int event, const std::vector<int64_t>& args)
{
    // Events carry different numbers of values; one that is absent reads as 0.
    auto arg = [&args](size_t i) { return i < args.size() ? args[i] : 0; };
    // 25 of 100 gives 25. A zero or negative value on either side gives 0, which also avoids
    // dividing by zero.
    auto ratio = [](int64_t a, int64_t b) { return a > 0 && b > 0 ? static_cast<int>(a * 100 / b) : 0; };
    switch (event) {
    case kEvWriteStarting:
    case kEvWriteStarting2:
        // Cancel stays off from here until the first kEvWriting.
        m_pCancel->setEnabled(false);
        break;
    case kEvStopped:
        // The customer asked for this stop, so no message is shown.
        m_pCancel->setEnabled(false);
        m_pControl->LoadDisc(false);
        m_bFinished = true;
        PostWindowMessage(this, kMsgMediaLeave);
        break;
    case kEvLoadDisc:
        SetStatus(AppText("BURN_MSG_LOAD_DISC"));
        break;
    case kEvWriting:
        // The status text is set only in the first half of the write; after that the last one
        // stays.
        if (arg(1) < 50)
            SetStatus(AppText("BURN_PAGE_HEAD_CD"));
        SetProgress(ratio(arg(1), arg(2)));
        // Writing has begun: it may be stopped now.
        if (m_bWriting && !m_bFinished)
            m_pCancel->setEnabled(true);
        break;
    case kEvWriteEnd:
        m_pCancel->setEnabled(false);
        SetStatus(AppText("BURN_MSG_WRITE_END"));
        break;
    case kEvFailed:
        SetStatus(AppText("BURN_MSG_FAIL"));
        SetProgress(m_pProgress->value());   // no longer busy
        Ask("BURN_FAILED_CD", "", MB_OK);
        m_pControl->LoadDisc(false);
        m_bFinished = true;
        PostWindowMessage(this, kMsgMediaLeave);
        break;
    case kEvProgress:
        SetProgress(static_cast<int>(std::clamp<int64_t>(arg(0), 0, 100)));
        break;
    case kEvVerify:
        SetStatus(AppText("BURN_MSG_VERIFY"));
        SetHead(AppText("BURN_MSG_VERIFY"));
        break;
    case kEvProgress2:
        SetProgress(ratio(arg(5), arg(6)));
        break;
    case kEvEnded:
        // Only this state makes Leave report the order as delivered. A good write of 12 files
        // arrives as 12 and 12; unequal numbers end like a failure.
        if (arg(0) == arg(1))
            m_nOnlineState = kOnlineStateFinalize;
        else
            Ask("BURN_FAILED_CD", "", MB_OK);
        m_pControl->LoadDisc(false);
        m_bFinished = true;
        PostWindowMessage(this, kMsgMediaLeave);
        break;
    default:
        break;
    }
}

void CDVDWriterView::StopWriting()
{
    m_pControl->StopWrite();
}

bool CDVDWriterView::event(QEvent* e)
{
    CMessageEvent* m = AsMessageEvent(e);
    // Events that aren't posted window messages go to the base class, as do messages not listed
    // below.
    if (!m)
        return CDiscViewBase::event(e);
    switch (m->Message()) {
    case kMsgRenderCount: OnRenderCount(static_cast<int>(m->WParam())); return true;
    case kMsgRenderImageReady: OnRenderImage(); return true;
    case kMsgRenderDone:
        // Phase 2 has to be set before the burn starts, since it sends Cancel to StopWriting
        // instead of the finished render job.
        m_nPhase = 2;
        PostWindowMessage(this, kMsgStartBurn);
        return true;
    case kMsgRenderStopped:
        m_pControl->LoadDisc(false);
        m_bWriting = false;
        m_bFinished = true;
        PostWindowMessage(this, kMsgMediaLeave);
        return true;
    case kMsgRenderFailed:
        // The error and the megabytes come with the message. Telling the customer first also sets
        // the disk-full flag that Leave needs.
        TellRenderFailed(static_cast<int>(m->WParam()), static_cast<uint64_t>(m->LParam()));
        m_pControl->LoadDisc(false);
        m_bWriting = false;
        m_bFinished = true;
        PostWindowMessage(this, kMsgMediaLeave);
        return true;
    case kMsgStartBurn: StartBurn(); return true;
    case kMsgMediaLeave: Leave(); return true;
    default: return CDiscViewBase::event(e);
    }
}

void CDVDWriterView::timerEvent(QTimerEvent* e)
{
    if (m_Timers.IdOf(e) == kDiscCheckTimer) {
        // Qt timers repeat, so this one is stopped before the disc is looked at. DiscChecked may
        // start it again under the same number, and killing it afterwards would lose that new
        // wait.
        m_Timers.KillTimer(kDiscCheckTimer);
        DiscChecked();
        return;
    }
    CDiscViewBase::timerEvent(e);
}

} // namespace fw
