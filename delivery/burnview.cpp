/*
 * Takes an order from rendering to finished files on a stick. The first update has the document
 * render into the order folder; the render's messages move the bar, and its end starts a worker
 * thread that copies the files. That thread shares with the view a go-on flag and a locked list of
 * written files, and reports back by posted messages. The endings meet in EndWork, which cleans
 * the stick unless the copy succeeded and starts the timer that hands control back to the
 * document.
 */
#include "delivery/burnview.h"

#include "controls/appaccess.h"
#include "controls/diskfull.h"
#include "controls/dlgmessagebox.h"
#include "controls/skinnedlabel.h"
#include "controls/tooltipcontrols.h"
#include "core/filehelpers.h"
#include "delivery/deliverydocument.h"
#include "delivery/mediamessages.h"
#include "delivery/usbdialogs.h"
#include "ordering/paidorder.h"
#include "platform/qt/postmessage.h"

#include <QLineEdit>
#include <QDialog>
#include <QProgressBar>
#include <QResizeEvent>

#include <algorithm>

namespace fw {

namespace fs = std::filesystem;

namespace {

// One USB copy at a time in the whole program.
std::atomic<int> g_copyRunning{0};

} // namespace

// The document is fetched once, here, so it must be registered before the view is made. With none,
// and m_pDocument not set from outside, OnInitialUpdate ends the work as failed.
CBurnView::CBurnView(QWidget* parent)
    : CBaseView(parent),
      m_pDocument(GetDeliveryDocument()),
      m_pHead(new CSkinnedLabel(GetForm())),
      m_pEdit(new QLineEdit(GetForm())),
      m_pProgress(new QProgressBar(GetForm())),
      m_pPercent(new CSkinnedLabel(GetForm())),
      m_pCancel(new CTooltipBitmapButton(GetForm())),
      m_Timers(this)
{
    setObjectName(QStringLiteral("CBurnView"));
    // Runs on the copy thread. Any result other than Done counts as a failure and ends the whole
    // copy.
    m_fnCopyFile = [](const fs::path& from, const fs::path& to) {
        return CopyFileWithPrompt(from, to, true) == FileOpResult::Done;
    };
    m_fnReadSpace = [](const std::string& path, VolumeInfo& info) { return ReadVolumeSpace(path, info); };
    connect(m_pCancel, &QAbstractButton::clicked, this, [this] { OnCancel(); });
}

CBurnView::~CBurnView()
{
    // The view cannot be left while the thread works; a program that ends
    // anyway stops it first.
    m_nGoOn = 0;
    // The thread uses this object's members, so it must end before they go. It looks at the flag
    // only between files, so the join can last as long as one file's copy.
    if (m_Thread.joinable())
        m_Thread.join();
}

int CBurnView::Ask(const std::string& body, const std::string& head, uint32_t style, bool bodyIsKey)
{
    return ShowMessageBox(body, head, style, bodyIsKey, true);
}

// Answers 0 when the window may close and -1 when it must stay. The box is reachable through
// m_pBusyNotice while it is open, so EndWork can shut it if the work ends first.
int CBurnView::QueryClose()
{
    if (m_bFinished)
        return 0;
    SetMessageBoxHandleTarget(&m_pBusyNotice);
    Ask("BURN_MSGBOX_BUSY_ON_CLOSE", "DLG_ALL_MSGBOX_WARNING_HEAD", MB_OK);
    // Without this a later message box could be taken for the busy notice and be closed by
    // EndWork.
    SetMessageBoxHandleTarget(nullptr);
    return -1;
}

void CBurnView::OnInitialUpdate()
{
    CBaseView::OnInitialUpdate();
    // Phase 0 is before the render, 1 while it runs, 2 once it is done and the copy may run.
    // OnCancel chooses what to stop by it.
    m_nPhase = 0;
    m_bDiskFull = false;
    m_szMinimum = QSize(690, 605);
    GetForm()->setMinimumSize(690, 615);
    SetupButton(m_pCancel, "BUTTON_CANCEL", "", false, false, false);

    const bool usb = m_pDocument && m_pDocument->GetDeliveryKind() == kDeliveryKindUsb;
    m_pHead->setFont(m_fontHead);
    m_pHead->SetTextColor(m_crHeadText);
    m_pHead->SetBkColor(m_crBackground);
    // Wide enough for either text it will show.
    m_pHead->setText(AppText(usb ? "BURN_PAGE_HEAD_USB" : "BURN_PAGE_HEAD_CD"));
    m_pHead->adjustSize();
    const int width = m_pHead->width();
    m_pHead->setText(AppText("PREPARE_ORDER_HEAD"));
    m_pHead->adjustSize();
    // The render's end changes only the text, not the size, so the wider of the two widths is kept
    // from the start.
    m_pHead->resize(std::max(width, m_pHead->width()), m_pHead->height());
    m_pHead->move(80, 80);
    // Qt's bottom() is top plus height minus 1: a head 30 high at 80 ends at 109, so the next row
    // starts at 119.
    int y = m_pHead->geometry().bottom() + 10;
    m_pEdit->setGeometry(80, y, 400, 22);
    m_pEdit->setVisible(!usb);
    if (!usb)
        y = m_pEdit->geometry().bottom() + 10;
    m_pProgress->setGeometry(80, y, 400, 20);
    m_pProgress->setRange(0, 100);
    m_pProgress->setValue(0);
    m_pProgress->setTextVisible(false);
    m_pPercent->setFont(m_fontNormal);
    m_pPercent->SetTextColor(m_crBodyText);
    m_pPercent->SetBkColor(m_crBackground);
    m_pPercent->setGeometry(80, m_pProgress->geometry().bottom() + 10, 200, 20);
    m_pPercent->setText(QString());

    // Only a negative answer is a failure; 0 pictures still counts as a started render.
    const int prepared = m_pDocument ? m_pDocument->PrepareOrderFolder(this) : -1;
    if (prepared >= 0) {
        m_nPhase = 1;
        return;
    }
    Ask("UPLOAD_ERROR_CANT_PREPARE", "DLG_ALL_MSGBOX_ERROR_HEAD", MB_OK);
    EndWork(2);
}

// Call it only when no copy thread is running any more, or files could still reach the stick after
// the clean-up. State 3 is the only one that leaves the files there.
void CBurnView::EndWork(int onlineState)
{
    if (auto* notice = qobject_cast<QDialog*>(m_pBusyNotice.data()))
        notice->done(IDOK);
    m_nOnlineState = onlineState;
    if (onlineState != 3)
        TakeBackFromStick();
    // From here QueryLeave and QueryClose let the view go, and Cancel does nothing.
    m_bFinished = true;
    m_Timers.SetTimer(kLeaveTimerUsb, 1500);
}

// Removes only files this order recorded, so others in the folder stay. The swap empties the list,
// so a second call finds nothing to delete.
void CBurnView::TakeBackFromStick()
{
    if (!m_pDocument || m_pDocument->GetDeliveryKind() != kDeliveryKindUsb)
        return;
    std::vector<fs::path> written;
    {
        std::lock_guard guard(m_WrittenLock);
        written.swap(m_Written);
    }
    std::error_code ec;
    for (const fs::path& file : written)
        fs::remove(file, ec);
    // The order's folder was made for this order: gone when it holds nothing
    // else than the order's mark.
    const std::string folder = m_pDocument->GetUsbOrderFolder();
    if (folder.empty() || !fs::is_directory(folder, ec))
        return;
    const fs::path mark = fs::path(folder) / kPaidOrderMarkFile;
    // An empty folder passes as well, and removing a mark that is not there is no error. If the
    // listing breaks off, ec keeps the folder from being taken for empty.
    bool onlyMark = true;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
        onlyMark = onlyMark && it->path() == mark;
    if (!ec && onlyMark) {
        fs::remove(mark, ec);
        fs::remove(folder, ec);
    }
}

void CBurnView::StartCopy()
{
    const std::string source = m_pDocument ? m_pDocument->GetOrderFolder() : std::string();
    const std::string target = m_pDocument ? m_pDocument->GetUsbOrderFolder() : std::string();
    // The stick may have filled since it was chosen: look again.
    VolumeInfo room;
    // When the room cannot be read the copy goes ahead unchecked. Otherwise sizes are counted in
    // the stick's clusters: three files of 5000 bytes need 24576 bytes with clusters of 4096, not
    // 15000.
    const bool known = !target.empty() && m_fnReadSpace(target, room);
    const uint64_t needed = FolderSizeOnDrive(source, known ? room.clusterBytes : 0);
    if (known && room.availableBytes < needed) {
        // The stick's own room, as a full disk anywhere else is told.
        Ask(OrderDiskFullText(fs::path(target).parent_path().string(),
                              MegabytesToAskForMeasured(needed, room.availableBytes, room.clusterBytes)),
            "DLG_ALL_MSGBOX_ERROR_HEAD", MB_OK, false);
        m_bDiskFull = true;
        EndWork(2);
        return;
    }
    // The exchange tests and claims the slot in one step, so two views cannot both get it. The
    // refused one must not reset it: it belongs to the running copy, which frees it at its end.
    if (g_copyRunning.exchange(1) != 0) {
        Ask("BURN_FAILED_USB", "DLG_ALL_MSGBOX_ERROR_HEAD", MB_OK);
        EndWork(2);
        return;
    }
    // Set before the thread starts, because a 0 seen ahead of the first file ends the copy as
    // failed.
    m_nGoOn = 1;
    // Assigning to a std::thread that is still joinable would end the program.
    if (m_Thread.joinable())
        m_Thread.join();
    m_Thread = std::thread(&CBurnView::CopyThread, this, source, target);
}

// Works on its own copies of both paths, so it never asks the document anything. Success and
// failure both end in one kMsgUsbCopyEnded, which the view waits for.
void CBurnView::CopyThread(std::string source, std::string target)
{
    struct Entry {
        fs::path path;
        uint64_t size;
    };
    std::vector<Entry> files;
    std::error_code ec;
    for (fs::directory_iterator it(source, ec), end; !ec && it != end; it.increment(ec)) {
        std::error_code e2;
        if (it->is_symlink(e2) || !it->is_regular_file(e2))
            continue;   // subfolders stay behind
        files.push_back({it->path(), it->file_size(e2)});
    }
    // A directory listing has no fixed order; sorting makes the copy order the same each time.
    std::sort(files.begin(), files.end(), [](const Entry& a, const Entry& b) { return a.path < b.path; });
    uint64_t total = 0;
    for (const Entry& e : files)
        total += e.size;

    uint64_t done = 0;
    // ec still holds the listing's result: a listing that broke off fails the copy rather than
    // delivering part of the order.
    bool ok = !ec;
    for (const Entry& e : files) {
        // A stop counts as a failure, so the view takes the files copied so far off the stick
        // again.
        if (!ok || m_nGoOn == 0) {
            ok = false;
            break;
        }
        const fs::path to = fs::path(target) / e.path.filename();
        if (!m_fnCopyFile(e.path, to)) {
            ok = false;
            break;
        }
        {
            std::lock_guard guard(m_WrittenLock);
            m_Written.push_back(to);
        }
        std::error_code e3;
        // The result in e3 is not looked at, so a file system that refuses these rights does not
        // fail the copy.
        fs::permissions(to, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                                fs::perms::others_read, fs::perm_options::replace, e3);
        done += e.size;
        // Progress goes by bytes, not files: sizes 100, 200 and 700 report 10, 30 and 100. A total
        // of 0 reports 100 instead of dividing by zero.
        PostWindowMessage(this, kMsgUsbCopyProgress, total ? static_cast<MsgWParam>(done * 100 / total) : 100);
    }
    if (ok) {
        // The copy is whole: its order file names it from now on.
        fs::remove(fs::path(target) / kPaidOrderMarkFile, ec);
        PostWindowMessage(this, kMsgUsbCopyProgress, 100);
        PostWindowMessage(this, kMsgUsbCopyEnded, 1);
    } else {
        PostWindowMessage(this, kMsgUsbCopyEnded, 0);
    }
    // The view joins this thread before it acts on the ended message, so the slot is free by the
    // time the view leaves.
    g_copyRunning = 0;
}

// Only asks the work to stop. The view ends later, when kMsgRenderStopped or kMsgUsbCopyEnded
// arrives; in phase 0 nothing runs that could send one, so it ends at once.
void CBurnView::OnCancel()
{
    if (m_bFinished)
        return;
    const bool copying = m_Thread.joinable() && m_nGoOn != 0 && m_nPhase == 2;
    if (!copying && m_nPhase == 0) {
        EndWork(2);
        return;
    }
    if (m_pDocument && m_pDocument->GetDeliveryKind() == kDeliveryKindUsb) {
        if (Ask("BURN_MSGBOX_ABORT_BURN_USB", "DLG_ALL_MSGBOX_WARNING_HEAD", MB_YESNO) != IDYES)
            return;
    }
    m_bUserStopped = true;
    // Read after the question, since the render can finish while the box is open and the stop must
    // then go to the copy.
    if (m_nPhase == 1) {
        if (m_pDocument)
            m_pDocument->CancelRenderJob();
    } else {
        m_nGoOn = 0;
    }
    m_pCancel->setEnabled(false);
}

bool CBurnView::event(QEvent* e)
{
    CMessageEvent* m = AsMessageEvent(e);
    if (!m)
        return CBaseView::event(e);
    const MsgWParam w = m->WParam();
    switch (m->Message()) {
    case kMsgRenderCount:
        m_nTotal = static_cast<int>(w);
        m_nDone = 0;
        return true;
    // Each message stands for one queued record. It is taken and dropped to keep the queue from
    // growing, as the copy reads the folder itself.
    case kMsgRenderImageReady: {
        COrderImage dropped;
        if (m_pDocument)
            m_pDocument->PopRenderedPage(dropped);
        ++m_nDone;
        if (m_nTotal > 0)
            m_pProgress->setValue(RenderProgress(m_nDone, m_nTotal));
        return true;
    }
    case kMsgRenderDone:
        m_pProgress->setValue(0);
        // Set before StartCopy, so that a Cancel from now on reaches the copy's flag and not the
        // finished render job.
        m_nPhase = 2;
        m_pCancel->setEnabled(true);
        if (m_pDocument && m_pDocument->GetDeliveryKind() == kDeliveryKindUsb) {
            m_pHead->setText(AppText("BURN_PAGE_HEAD_USB"));
            StartCopy();
        }
        return true;
    case kMsgUsbCopyProgress:
        m_pProgress->setValue(static_cast<int>(std::min<MsgWParam>(w, 100)));
        m_pPercent->setText(QStringLiteral("%1 %").arg(static_cast<int>(w)));
        return true;
    case kMsgUsbCopyEnded:
        // Joined before EndWork, so the list of written files is final when they are taken back.
        if (m_Thread.joinable())
            m_Thread.join();
        if (w == 1) {
            m_bCopySucceeded = true;
            EndWork(3);
        } else {
            Ask("BURN_FAILED_USB", m_bUserStopped ? "" : "DLG_ALL_MSGBOX_ERROR_HEAD", MB_OK);
            EndWork(2);
        }
        return true;
    case kMsgRenderStopped:
        EndWork(2);
        return true;
    case kMsgRenderFailed:
        // True only with a document, which is what allows the dereference below.
        m_bDiskFull = m_pDocument && IsDiskFullError(static_cast<int>(w));
        if (m_bDiskFull)
            Ask(RenderDiskFullText(*m_pDocument, static_cast<uint64_t>(m->LParam())), "DLG_ALL_MSGBOX_ERROR_HEAD",
                MB_OK, false);
        else
            Ask("PREPARE_FAILED", "DLG_ALL_MSGBOX_ERROR_HEAD", MB_OK);
        EndWork(2);
        return true;
    case kMsgMediaLeave:
        if (!m_pDocument)
            return true;
        // After a full disk the customer knows why and what to do: the
        // failed try's pages go (they hold the room asked for), and the cart
        // shows the paid order waiting, without the word that sends them to
        // the lab.
        if (m_bDiskFull) {
            m_pDocument->DeleteOrderFolder();
            m_pDocument->ShowHtmlPage("shoppingcart.htm");
        } else {
            m_pDocument->NavigateOnlineView(m_nOnlineState);
        }
        return true;
    default:
        return CBaseView::event(e);
    }
}

void CBurnView::timerEvent(QTimerEvent* e)
{
    if (m_Timers.IdOf(e) == kLeaveTimerUsb) {
        // Stopped first, so the view leaves only once.
        m_Timers.KillTimer(kLeaveTimerUsb);
        PostWindowMessage(this, kMsgMediaLeave);
        return;
    }
    CBaseView::timerEvent(e);
}

void CBurnView::resizeEvent(QResizeEvent* e)
{
    CBaseView::resizeEvent(e);
    const QSize size = GetForm()->size();
    // Keeps Cancel 40 pixels off the right and bottom edges: a 100 by 30 button in a 690 by 615
    // form goes to 550, 545.
    m_pCancel->move(size.width() - 40 - m_pCancel->width(), size.height() - 40 - m_pCancel->height());
}

} // namespace fw
