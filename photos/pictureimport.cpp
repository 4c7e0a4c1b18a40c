/*
 * Brings pictures in from folders, removable drives, scanners and cameras, and from a hand-over
 * file that is polled by timer. Each road ends at the host, which is told to load a folder, show a
 * list or take an image. A drive copy runs on one worker thread: PostCopyMessage carries its
 * reports to event(), m_Flags.bContinue tells it to stop, and m_CopyThread stays joinable until
 * OnCopyFinished joins it. Scanner pictures are requested by AcquireFrom and arrive through
 * ImageTransferred. Questions to the user go through replaceable seams.
 */
#include "photos/pictureimport.h"

#include "controls/dlgmessagebox.h"
#include "core/filehelpers.h"
#include "core/framewrightapp.h"
#include "core/shared/atomicfile.h"
#include "core/shared/keyvaluefile.h"
#include "photos/folderlister.h"
#include "photos/importdialogs.h"
#include "photos/photobrowsing.h"
#include "platform/qt/nestedloops.h"
#include "platform/qt/postmessage.h"
#include "platform/qt/timerids.h"
#include "platform/specialfolders.h"

#include <QApplication>
#include <QBuffer>
#include <QEventLoop>
#include <QImageWriter>
#include <QTimer>
#include <QTimerEvent>

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <syslog.h>
#include <system_error>
#include <thread>

namespace fw {

namespace fs = std::filesystem;

namespace {

// The seams used when no others are set: each question opens its real dialog. The dialog's fields
// are copied out whatever the result, so callers have to check for IDOK before using them.
class CRealImportRoadSeams : public IImportRoadSeams {
public:
    bool IsRemovable(const std::string& folder) override { return IsRemovableDrive(folder); }
    int AskOpenRemovable(QWidget* parent, bool& copyFirst) override
    {
        DlgAskOpenRemovable dialog(parent);
        const int result = dialog.exec();
        copyFirst = dialog.m_bCopyFirst != 0;
        return result;
    }
    int CopyWhere(QWidget* parent, std::string& target) override
    {
        DlgCopyWhere dialog(parent);
        const int result = dialog.exec();
        target = dialog.m_strTargetFolder;
        return result;
    }
    int SelectSource(QWidget* parent, CTwain& twain, DeviceChoice& choice) override
    {
        // Sources are looked up again before the dialog exists, so it starts from the current
        // list.
        twain.RefreshSources();
        DlgSelectUSBSrc dialog(parent);
        dialog.m_pOwner = &twain;
        const int result = dialog.exec();
        choice.selection = dialog.m_strSelection;
        choice.copyFirst = dialog.m_bCopyFirst != 0;
        choice.sourceChosen = dialog.m_bSourceChosen != 0;
        return result;
    }
};

// One slot shared by the getter and the setter; null means the real dialogs are in use.
IImportRoadSeams*& RoadSeamsSlot()
{
    static IImportRoadSeams* seams = nullptr;
    return seams;
}

// Looks at the name itself without following a link, so a dangling link still counts as a name in
// use. The error code keeps a failed lookup from throwing.
bool ExistsPath(const fs::path& p)
{
    std::error_code ec;
    return fs::exists(fs::symlink_status(p, ec));
}

} // namespace

IImportRoadSeams& ImportRoadSeams()
{
    static CRealImportRoadSeams real;
    return RoadSeamsSlot() ? *RoadSeamsSlot() : real;
}

// The pointer is kept, not owned: the object has to outlive its use here, and nullptr brings the
// real dialogs back.
void SetImportRoadSeams(IImportRoadSeams* seams)
{
    RoadSeamsSlot() = seams;
}

// Returns the path written, or "" when encoding, writing or the final rename fails.
std::string SaveScannedPicture(const std::string& folder, int number, const QImage& image)
{
    char name[32];
    std::snprintf(name, sizeof name, "%04d.jpg", number);
    fs::path path = fs::path(folder) / name;
    if (ExistsPath(path)) {
        // Number 7 tries "0007.jpg", then "0007_1.jpg", "0007_2.jpg" and so on. With all 9999 in
        // use, path is left on a taken name and the decision falls to CommitNoReplace.
        for (int i = 1; i <= 9999; ++i) {
            std::snprintf(name, sizeof name, "%04d_%d.jpg", number, i);
            path = fs::path(folder) / name;
            if (!ExistsPath(path))
                break;
        }
    }
    // Encoded in memory, written beside and renamed, so the list never reads
    // half a picture; a name that turned up meanwhile is never replaced.
    QByteArray bytes;
    {
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::WriteOnly);
        QImageWriter writer(&buffer, "jpeg");
        writer.setQuality(95);
        if (!writer.write(image))
            return {};
    }
    CReplacementFile out(path);
    if (!out.Write(bytes.constData(), static_cast<size_t>(bytes.size())) || !out.CommitNoReplace())
        return {};
    return path.string();
}

// ---- CPictureImport --------------------------------------------------------------

CPictureImport::CPictureImport(IImportHost& host, fs::path handOverFile, QObject* parent)
    : QObject(parent),
      m_Host(host),
      m_HandOverFile(std::move(handOverFile)),
      m_pTimers(std::make_unique<CTimerIds>(this))
{
    // Thread start and file removal are called through these members, so another function can be
    // put in without a change to StartCopy or DeleteHandOverFile.
    m_StartThread = [](std::function<void()> body) { return std::thread(std::move(body)); };
    // The error is dropped here because DeleteHandOverFile checks for the file itself afterwards.
    m_RemoveFile = [](const fs::path& file) {
        std::error_code ec;
        fs::remove(file, ec);
    };
}

CPictureImport::~CPictureImport()
{
    m_pTimers->KillAll();
    // A question the copy thread waits for is answered No or Cancel, so the
    // join below cannot wait for a box nobody will show.
    m_Flags.bContinue = 0;
    if (m_pThreadPrompt)
        m_pThreadPrompt->Close();
    // The thread body uses this object, its flags and its prompt, so it must end before they are
    // destroyed. Destroying a std::thread that is still joinable would also terminate the program.
    if (m_CopyThread.joinable())
        m_CopyThread.join();
    CloseProgress();
}

void CPictureImport::OnInitialUpdate(bool ownTimer)
{
    m_bOwnTimer = ownTimer;
    // The scanner library opens at the first scanner command, not with the panel.
    SetParentWindow(m_Host.Window());
    if (ExistsPath(m_HandOverFile)) {
        CKeyValueFile table;
        table.Load(m_HandOverFile);
        table.Close();
        // A second start's picture was meant for an earlier run; the
        // camera agent's form is handled on the first tick.
        if (!table.HasKey("twaincameramanufacturer"))
            DeleteHandOverFile();
    }
    // Without a timer of its own the panel does not poll; OnHandOverTimer then has to be called
    // from outside.
    if (m_bOwnTimer)
        m_pTimers->SetTimer(kTimerHandOver, kHandOverPeriodMs);
}

int CPictureImport::Message(const std::string& textKey, const std::string& captionKey)
{
    return ImportDialogSeams().MessageBox(m_Host.Window(), textKey, captionKey, MB_OK);
}

// Result 129 leads on to the device dialog and IDOK to the chosen folder; any other result ends
// the command. A folder on a removable drive may be copied first, and then the copy's target is
// what gets listed.
void CPictureImport::GetPictures()
{
    // Asked once and kept, so the request and the last step below agree even if the editor's state
    // changes while the dialog is open.
    const bool editor = m_Host.IsPhotoEditorActive();
    if (editor)
        m_Host.SettlePhotoEditor();
    OpenPicturesRequest request;
    const std::vector<std::string> recent = m_Host.RecentFolders();
    request.folder = recent.empty() ? GetSpecialFolderPath(SpecialFolder::UserPictures) : recent.front();
    request.viewStyle = ImportDialogSeams().GetProfileInt("GetPictures", "viewstyle", 4);
    request.editorMode = editor;
    const int result = PhotoBrowserSeams().OpenPictures(m_Host.Window(), request);
    // This and the saved view style apply after a cancelled dialog too, as both come before the
    // result is looked at.
    m_Host.SetCurrentPicture(std::string());
    ImportDialogSeams().WriteProfileInt("GetPictures", "viewstyle", request.viewStyle);
    if (result == 129) {
        ImportFromDevice();
        return;
    }
    if (result != IDOK)
        return;
    IImportRoadSeams& seams = ImportRoadSeams();
    // Comes before the check for an empty selection: a copy works from the folder, so it needs no
    // chosen pictures.
    if (seams.IsRemovable(request.folder)) {
        bool copyFirst = true;
        if (seams.AskOpenRemovable(m_Host.Window(), copyFirst) != IDOK)
            return;
        if (copyFirst) {
            std::string target;
            if (seams.CopyWhere(m_Host.Window(), target) != IDOK)
                return;
            StartCopy(request.folder, target);
            return;
        }
    }
    if (request.pictures.empty()) {
        Message("GETPICTURES_NOPICTURES", "");
        return;
    }
    std::vector<std::string> pictures = request.pictures;
    std::sort(pictures.begin(), pictures.end(), PictureNameLess);
    m_Host.ShowPictures(pictures);
    m_Host.AddRecentFolder(request.folder);
    if (editor && !request.singlePicture.empty())
        m_Host.SetCurrentPicture(request.singlePicture);
}

// Indexes inside the recent list load that folder, and the one past its end opens the full dialog:
// with three folders, 0 to 2 load and 3 calls GetPictures.
void CPictureImport::OnRecentFolderSelected(int index)
{
    if (index < 0)
        return;   // the box reports no choice
    m_Host.SetCurrentPicture(std::string());
    // A local copy, so AddRecentFolder can reorder the host's list without disturbing the folder
    // picked here.
    const std::vector<std::string> recent = m_Host.RecentFolders();
    if (index < static_cast<int>(recent.size())) {
        const std::string folder = recent[static_cast<size_t>(index)];
        m_Host.LoadFolder(folder);
        m_Host.AddRecentFolder(folder);
        return;
    }
    GetPictures();
}

// The selection is a product name when a source was chosen, otherwise a drive's folder. A source
// always needs a target, whatever copyFirst says; a drive needs one only when it is to be copied.
void CPictureImport::ImportFromDevice()
{
    IImportRoadSeams& seams = ImportRoadSeams();
    DeviceChoice choice;
    if (seams.SelectSource(m_Host.Window(), *this, choice) != IDOK || choice.selection.empty())
        return;
    if (!choice.sourceChosen && !choice.copyFirst) {
        // Viewed in place: the drive's whole tree.
        std::string folder = choice.selection;
        // The folder gets exactly one closing slash if it has none: "/media/card" becomes
        // "/media/card/".
        if (folder.empty() || folder.back() != '/')
            folder += '/';
        m_Host.LoadFolder(folder);
        m_Host.AddRecentFolder(folder);
        return;
    }
    std::string target;
    if (seams.CopyWhere(m_Host.Window(), target) != IDOK)
        return;
    if (choice.sourceChosen) {
        AcquireFrom(choice.selection, target);
        return;
    }
    // Let the closed dialogs be painted away before the copy starts.
    {
        CNestedLoopScope pumping;
        // Clicks and keys stay queued meanwhile, so no second command can start between the
        // dialogs and the copy.
        QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
    }
    StartCopy(choice.selection, target);
}

// Looks the product up among the sources and requests its pictures, which arrive in
// ImageTransferred. Returns false, after a message, when the source is not found or refuses.
bool CPictureImport::AcquireFrom(const std::string& product, const std::string& target)
{
    bool found = false;
    if (IsReady() || InitTwain(m_Host.Window())) {
        if (Sources().empty())
            RefreshSources();
        // The walk moves the current source along. Leaving the loop at the match keeps it current,
        // and the lines below depend on that.
        for (bool more = GetFirstSource(); more; more = GetNextSource())
            if (CurrentSource().product == product) {
                found = true;
                break;
            }
    }
    if (!found) {
        Message("TWAIN_ERROR", "");
        return false;
    }
    // Folder, counter and sink have to be set before Acquire, because ImageTransferred reads them
    // as soon as a picture arrives.
    m_strTwainFolder = target;
    m_nTwainImageCount = 0;
    m_bHostSink = m_Host.BeginTransfer(target);
    if (!Acquire(TransferCountForFamily(CurrentSource().family))) {
        Message("TWAIN_ERROR", "");
        return false;
    }
    return true;
}

void CPictureImport::ImageTransferred(const QImage& image)
{
    if (image.isNull())
        return;
    // Counts before saving, so the first picture is 0001.jpg and a failed save still uses up its
    // number. Null images are not counted.
    ++m_nTwainImageCount;
    if (m_bHostSink) {
        // When the host accepted the transfer it gets the image directly, and no file is written
        // here.
        m_Host.TakeTransferred(image);
        return;
    }
    if (SaveScannedPicture(m_strTwainFolder, m_nTwainImageCount, image).empty())
        return;
    // Repeated after each saved picture, so the list grows while the scanner is still working.
    m_Host.LoadFolder(m_strTwainFolder);
    m_Host.AddRecentFolder(m_strTwainFolder);
}

bool CPictureImport::StartCopy(const std::string& source, const std::string& target)
{
    // Joinable stays true after the thread's work has ended, until OnCopyFinished joins it. A new
    // copy therefore cannot start before the last one's result has been handled.
    if (m_CopyThread.joinable()) {
        // One copy at a time: the running one's progress comes forward.
        if (m_pCopyProgress) {
            m_pCopyProgress->show();
            m_pCopyProgress->raise();
            m_pCopyProgress->activateWindow();
        }
        return false;
    }
    // Counted before the thread starts, since the progress box needs its total up front.
    const int total = CountPictureFiles(source);
    CloseProgress();
    m_pCopyProgress = new CDlgCopyProgress(this, m_Host.Window());
    m_pCopyProgress->InitDialog();
    m_pCopyProgress->Start(total);
    m_pCopyProgress->show();
    m_strCopySource = source;
    m_strCopyTarget = target;
    if (!m_pThreadPrompt)
        m_pThreadPrompt = std::make_unique<CCopyThreadPrompt>(m_pCopyPrompt);
    m_pThreadPrompt->Reopen();
    // Set before the thread exists: set later, it could wipe out a cancel or let the thread see an
    // old 0 and stop at once.
    m_Flags.bContinue = 1;
    try {
        // The thread gets its own copies of the paths.
        m_CopyThread = m_StartThread([this, source = fs::path(source), target = fs::path(target),
                                      prompt = m_pThreadPrompt.get()] {
            CopyThreadProc(*this, m_Flags, source, target, prompt);
        });
    } catch (const std::system_error&) {
    }
    // Covers both a system_error from the thread start and a starter that returned no thread. No
    // finish message will come in either case, so flags and progress box are reset here.
    if (!m_CopyThread.joinable()) {
        m_Flags.bRunning = 0;
        m_Flags.bContinue = 0;
        CloseProgress();
        Message("GETPICTURES_CAMERAS_COULD_NOT_COPY", "DLG_ALL_MSGBOX_ERROR_HEAD");
        return false;
    }
    return true;
}

// Called for the copy thread, this turns a report into a message for event(), so the progress box
// is not touched from the worker.
void CPictureImport::PostCopyMessage(uint32_t message, uintptr_t wParam)
{
    PostWindowMessage(this, message, wParam);
}

void CPictureImport::OnCopyFinished(int code)
{
    // Joined before anything else: this ends the wait in WaitForCopy and lets the next StartCopy
    // through.
    if (m_CopyThread.joinable())
        m_CopyThread.join();
    CloseProgress();
    // Any other code, such as one for a cancelled copy, just closes the progress box without a
    // message or a new list.
    if (code == kCopyDone) {
        m_Host.LoadFolder(m_strCopyTarget);
        m_Host.AddRecentFolder(m_strCopyTarget);
    } else if (code == kCopyFailed) {
        Message("GETPICTURES_CAMERAS_COULD_NOT_COPY", "DLG_ALL_MSGBOX_ERROR_HEAD");
    }
}

void CPictureImport::CloseProgress()
{
    if (m_pCopyProgress) {
        m_pCopyProgress->hide();
        delete m_pCopyProgress;
        // Cleared so that a step message still in the queue finds no box and is ignored by
        // event().
        m_pCopyProgress = nullptr;
    }
}

// Returns true once no copy is left, at once if there was none. On a timeout it returns false and
// the copy goes on.
bool CPictureImport::WaitForCopy(int timeoutMs)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    CNestedLoopScope pumping;
    // Events have to be handled while waiting: the thread is joined by the finish message, so
    // without them joinable would stay true until the deadline.
    while (m_CopyThread.joinable() && std::chrono::steady_clock::now() < deadline)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    return !m_CopyThread.joinable();
}

bool CPictureImport::event(QEvent* e)
{
    if (CMessageEvent* message = AsMessageEvent(e)) {
        switch (message->Message()) {
        case kMsgCopyStep:
            if (m_pCopyProgress)
                m_pCopyProgress->Step(static_cast<int>(message->WParam()));
            return true;
        case kMsgCopyFinished:
            OnCopyFinished(static_cast<int>(message->WParam()));
            return true;
        case kMsgCopyCancel:
            // This only asks the thread to stop; the join and the clean-up still wait for its
            // finish message.
            m_Flags.bContinue = 0;
            return true;
        default:
            break;
        }
    }
    return QObject::event(e);
}

void CPictureImport::timerEvent(QTimerEvent* e)
{
    if (m_pTimers->IdOf(e) == kTimerHandOver)
        OnHandOverTimer();
    else
        QObject::timerEvent(e);
}

void CPictureImport::Log(const std::string& text) const
{
    if (const CFramewrightApp* app = GetFramewrightApp())
        app->WriteLog("CPictureImport: " + text);
}

// Tries five times with 200 ms after each failure, so a file that will not go blocks the caller
// for about a second. Success is judged by the name being gone.
bool CPictureImport::DeleteHandOverFile()
{
    for (int i = 0; i < 5; ++i) {
        m_RemoveFile(m_HandOverFile);
        if (!ExistsPath(m_HandOverFile))
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    return false;
}

void CPictureImport::OnHandOverTimer()
{
    // Stopped while the file is handled and started again at the end, since the folder question
    // runs its own event loop, in which another tick could enter here again.
    m_pTimers->KillTimer(kTimerHandOver);
    struct stat st{};
    if (::stat(m_HandOverFile.c_str(), &st) == 0) {
        // A file that could not be deleted is recognised by the same modification time and size; a
        // change in either makes it count as new.
        const bool handledBefore = m_bHandledKnown && st.st_mtime == m_HandledTime &&
                                   static_cast<uintmax_t>(st.st_size) == m_HandledSize;
        CKeyValueFile table;
        // A second start renames its file into place, so what is there is whole.
        if (!handledBefore && table.LoadForUpdate(m_HandOverFile) >= 0) {
            table.Close();
            // Deleted before its contents are acted on, as the question below may stay open for
            // long. The values are already in table, which is still read after Close.
            if (!DeleteHandOverFile()) {
                // Left in place: remember it so it is not handled every second.
                m_bHandledKnown = true;
                m_HandledTime = st.st_mtime;
                m_HandledSize = static_cast<uintmax_t>(st.st_size);
                syslog(LOG_WARNING, "hand-over file %s cannot be deleted; handled once",
                       m_HandOverFile.c_str());
            } else {
                // With the file gone, the next one has to be handled even if its time and size
                // happen to match.
                m_bHandledKnown = false;
            }
            // The presence of this key alone tells the two forms apart: a camera's pictures to
            // fetch, or a folder and file to show.
            if (table.HasKey("twaincameramanufacturer")) {
                const std::string product = table.GetValue("twaincameraproductname");
                Log("camera agent's pictures from " + product + ": asked where to copy them");
                std::string target;
                if (ImportRoadSeams().CopyWhere(m_Host.Window(), target) == IDOK)
                    AcquireFrom(product, target);
            } else {
                const std::string folder = table.GetValue("path");
                const std::string file = table.GetValue("file");
                // An empty file name clears the current picture. Folder and file are independent:
                // without a folder the list stays as it is, and without a file no picture is
                // opened.
                m_Host.SetCurrentPicture(file);
                if (!folder.empty()) {
                    m_Host.LoadFolder(folder);
                    m_Host.AddRecentFolder(folder);
                }
                if (!file.empty())
                    m_Host.OpenCurrentPicture();
                // The list logs how many it shows once its folder is read.
                Log("picture handed over: " + file +
                    (folder.empty() ? std::string("; the list stays") : "; the list reads " + folder));
            }
        }
    } else {
        // No file is there, so what was remembered about an undeletable one no longer applies.
        m_bHandledKnown = false;
    }
    if (m_bOwnTimer)
        m_pTimers->SetTimer(kTimerHandOver, kHandOverPeriodMs);
}

} // namespace fw
