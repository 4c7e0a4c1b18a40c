// The main frame's deferred start-up work and background updating: the
// version check and what follows from it, the catalogue files fed to the
// background downloads one at a time, the price-list refresh, the offline
// notice and the upload service probe.

#include "app/mainframe.h"

#include "controls/appaccess.h"
#include "controls/basedlg.h"
#include "controls/dlgmessagebox.h"
#include "app/appstartup.h"
#include "app/contentloaderthread.h"
#include "app/framewrightdoc.h"
#include "app/packageinstall.h"
#include "catalogue/cataloguerecord.h"
#include "core/filehelpers.h"
#include "core/framewrightapp.h"
#include "core/shared/xmlfile.h"
#include "delivery/httpdownloaddlg.h"
#include "delivery/renderpagesview.h"
#include "delivery/updatequeue.h"
#include "platform/httpclient.h"
#include "platform/qt/postmessage.h"
#include "platform/servicecontrol.h"

#include <QApplication>
#include <QCursor>

#include <cstring>
#include <system_error>
#include <vector>

namespace fw {

namespace fs = std::filesystem;

namespace {

// Ages are in seconds, the unit DropOldJobs compares: 3600 is one hour, 1209600 is 14 days. A job
// exactly that old still stays.
constexpr int kCheckForUpdateMaxAge = 3600;
constexpr int kUpdateProductsMaxAge = 1209600;
constexpr int kProductContentMaxAge = 3600;

// Turns a time into 14 local-time digits, such as 20240131094500. The version check and the
// catalogue files use it as the job's version text, having no real version to give.
std::string LocalStamp(std::time_t when)
{
    std::tm local {};
    localtime_r(&when, &local);
    char text[32];
    std::strftime(text, sizeof text, "%Y%m%d%H%M%S", &local);
    return text;
}

fs::path DataFolder()
{
    const CFramewrightApp* app = GetFramewrightApp();
    return app ? fs::path(app->m_strDataFolder) : fs::path();
}

// The first "%s" of a language text becomes value; the value is never read
// as a format.
std::string FillFirstPlace(std::string text, const std::string& value)
{
    // Only the first place is filled: "Version %s" with "7" gives "Version 7". A text without the
    // place comes back unchanged.
    if (const size_t at = text.find("%s"); at != std::string::npos)
        text.replace(at, 2, value);
    return text;
}

// Searches depth first, the node itself included, and stops at the first match. The root counts as
// depth 0 and nodes below depth 64 are not looked at, which bounds the recursion on a deeply
// nested download.
bool HoldsElement(const CXmlNode* node, const std::string& name, int depth = 0)
{
    if (!node || depth > 64)
        return false;
    if (node->Name() == name)
        return true;
    for (const auto& child : node->Children())
        if (HoldsElement(child.get(), name, depth + 1))
            return true;
    return false;
}

// The destructor puts the cursor back, so every way out of the enclosing scope restores it. Qt
// stacks override cursors, so each one set needs exactly one restore.
class CWaitCursor {
public:
    CWaitCursor() { QApplication::setOverrideCursor(Qt::WaitCursor); }
    ~CWaitCursor()
    {
        QApplication::restoreOverrideCursor();
        SetArrowCursor();
    }
};

} // namespace

std::string VersionCheckUrl(const std::string& configured, std::time_t now)
{
    // "v.xml" becomes "v.xml?nocache=1700000000", and "v.xml?a=1" becomes
    // "v.xml?a=1&nocache=1700000000". The changing number makes each request address new, so a
    // cache holding an earlier answer does not match it.
    const char* separator = configured.find('?') != std::string::npos ? "&" : "?";
    return configured + separator + "nocache=" + std::to_string(static_cast<int>(now));
}

bool IsUsablePriceList(const fs::path& file)
{
    std::unique_ptr<CXmlNode> root;
    if (LoadXmlFile(file, root) != 0 || !root)
        return false;
    // Either kind of category is enough, at any level HoldsElement reaches. Parsing alone would
    // not do, since an error page can be well-formed too.
    return HoldsElement(root.get(), "PriceListCategoryData") ||
           HoldsElement(root.get(), "PriceListShipmentProductCategoryData");
}

int CMainFrame::MessageBox(const std::string& body, const std::string& head, uint32_t style, bool bodyIsKey)
{
    // With bodyIsKey true the body names a language text. AskProgramUpdate passes false, because
    // it has already looked up its text and filled in the version.
    return ShowMessageBox(body, head, style, bodyIsKey);
}

void CMainFrame::OnHandOverWritten()
{
    if (!m_pToolView || !PostWindowMessage(m_pToolView, kMsgHandOverWaiting))
        Log("A picture was handed over, but there is no tool panel to show it");
}

void CMainFrame::Log(const std::string& text)
{
    if (const CFramewrightApp* app = GetFramewrightApp())
        app->WriteLog("CMainFrame: " + text);
}

void CMainFrame::DropOldJobs(const std::string& name, int maxAge)
{
    // The old jobs are gathered first and removed afterwards, so that no job is taken away while
    // the loop is still walking the manager's jobs.
    std::vector<CBitsJob*> old;
    for (CBitsJob* job : m_BitsManager.Jobs())
        if (job->GetDisplayName() == name && job->GetAgeSeconds() > maxAge)
            old.push_back(job);
    for (CBitsJob* job : old) {
        job->Cancel();
        job->Remove();
    }
}

void CMainFrame::StopContentLoader()
{
    if (m_pContentLoader) {
        // The thread is stopped before its object is released. The pointer is null afterwards, so
        // a second call does nothing, and OnStartupTimer would create a new loader only while
        // m_bDestroyed is false.
        m_pContentLoader->Stop();
        m_pContentLoader.reset();
    }
}

// ---- Timers --------------------------------------------------------------------

void CMainFrame::OnStartupTimer()
{
    // Posted, not called, so the message box opens from the message loop and does not hold up the
    // loader and the version check started below.
    if (m_pDocument && m_pDocument->GetBasket().HasLeftOutProducts())
        PostWindowMessage(this, kMsgProductsNotLoaded);
    if (!m_pContentLoader && !m_bDestroyed) {
        m_pContentLoader = CWorkerThread::Create<CContentLoaderThread>(DataFolder());
        if (m_pContentLoader)
            m_pContentLoader->Wake();
    }
    PostWindowMessage(this, kMsgCheckForUpdate);
}

void CMainFrame::OnPollTimer()
{
    // The view and the render job are asked again on each tick, because either may have become
    // busy since the package arrived. The flag is cleared before installing, so a failed
    // installation is not repeated on every following tick.
    if (m_bProductsInstallPending && CanReloadProducts() && (!m_pDocument || m_pDocument->IsRenderJobFinished())) {
        m_bProductsInstallPending = false;
        InstallProducts(true);
    }
    DownloadNextContentFile();
}

int CMainFrame::OnProductsNotLoaded()
{
    MessageBox("MSG_SOME_PRODUCTS_NOT_LOADED", "", MB_OK);
    return 0;
}

// ---- Version check ---------------------------------------------------------------

int CMainFrame::OnCheckForUpdate()
{
    const CFramewrightApp* app = GetFramewrightApp();
    if (!app)
        return 0;
    // The job list is loaded before anything is searched, so the jobs it holds count too: a
    // version check up to an hour old is left to finish, an older one is cancelled and replaced by
    // a new one.
    m_BitsManager.LoadJobList(fs::path(app->m_strUserFolder) / kBitsJobListFileName, this);
    DropOldJobs(kJobCheckForUpdate, kCheckForUpdateMaxAge);
    if (m_BitsManager.FindJobByName(kJobCheckForUpdate))
        return 0;
    const std::time_t now = std::time(nullptr);
    const std::string url = VersionCheckUrl(app->GetConfigValue("URL_VERSION_CONTROL"), now);
    // No lab address configured: nothing to ask.
    if (!IsHttpUrl(url))
        return 0;
    CBitsJob* job = m_BitsManager.CreateJob(kJobCheckForUpdate, LocalStamp(now), kBitsKindCheckForUpdate);
    if (!job)
        return 0;
    // The download goes to "!version.xml". OnDownloadTransferred renames it to version.xml only
    // after it has loaded, so an unreadable answer leaves the previous file alone.
    job->AddFile(url, DataFolder() / "!version.xml");
    job->SetNotify(this);
    job->SetPriority(3);
    job->Resume();
    return 0;
}

int CMainFrame::OnDownloadTransferred(int kind, int eventNumber)
{
    CFramewrightApp* app = GetFramewrightApp();
    if (!app)
        return 0;
    const fs::path data = DataFolder();
    switch (kind) {
    case kBitsKindCheckForUpdate: {
        CVersionInfo info;
        if (!info.Load(data / "!version.xml"))
            return 0;
        // A failed rename is only logged: the decisions below use the info already in memory, not
        // the renamed file.
        std::error_code ec;
        fs::rename(data / "!version.xml", data / "version.xml", ec);
        if (ec)
            Log("version.xml could not be replaced: " + ec.message());
        // Suppose 6 is available and 4 is the oldest supported. Program 5 gets a notice and goes
        // on to the products and content checks; program 3 must update, so the return skips both.
        if (info.programversion > app->m_strProgramVersion) {
            const bool mandatory = app->m_strProgramVersion < info.lastsupportedversion;
            if (AskProgramUpdate(info.programversion, mandatory, info.programurl))
                return 0;
        }
        if (m_pDocument && info.productsversion > m_pDocument->GetProductsVersion())
            StartProductsDownload(info.productsversion, info.productsurl, info.productscontenturl,
                                  info.productsbgurl);
        // This comes last because it runs a dialog until the download is over, while the products
        // download above is only started and goes on in the background.
        if (info.contentversion > app->m_strContentVersion)
            DownloadContentPackage(info.contentversion, info.contenturl);
        return 0;
    }
    case kBitsKindUpdateProducts:
        if (!CanReloadProducts())
            return 0;   // installed at the next start
        // The render job reads the catalogue's files: the swap waits for its end.
        if (m_pDocument && !m_pDocument->IsRenderJobFinished()) {
            // OnPollTimer picks the flag up and installs once the render job has ended and the
            // main view allows it.
            m_bProductsInstallPending = true;
            Log("Products update waits for the order being rendered.");
            return 0;
        }
        InstallProducts(true);
        return 0;
    case 4:
        // Installs under the same two conditions as a products update but without reloading, so
        // the document keeps the catalogue it has in memory.
        if (CanReloadProducts() && (!m_pDocument || m_pDocument->IsRenderJobFinished()))
            InstallProducts(false);
        return 0;
    case kBitsKindProductContent:
        // The end of the job is now being handled, so DownloadNextContentFile may take the next
        // file. OnDownloadFailed clears the flag too; without that, one failure would hold the
        // queue for up to an hour.
        m_bContentFileUnsettled = false;
        if (m_pDocument)
            for (const std::string& name : m_BitsManager.GetJobEvent(eventNumber))
                m_pDocument->GetUpdateQueue().OnJobTransferred(name);
        return 0;
    default:
        return 0;
    }
}

int CMainFrame::OnDownloadFailed(int kind, int eventNumber)
{
    const std::vector<std::string> names = m_BitsManager.GetJobEvent(eventNumber);
    if (kind == kBitsKindProductContent)
        m_bContentFileUnsettled = false;
    if (kind == kBitsKindProductContent && m_pDocument)
        for (const std::string& name : names)
            m_pDocument->GetUpdateQueue().OnJobFailed(name);
    std::string text = "OnBitsDownloadFailed (w=" + std::to_string(kind) + ", l=" + std::to_string(eventNumber) + ")";
    if (m_pDocument)
        for (const std::string& name : names)
            text += "\r\nFile: " + name;
    Log(text);
    return 0;
}

void CMainFrame::InstallProducts(bool reload)
{
    CWaitCursor wait;
    const CFramewrightApp* app = GetFramewrightApp();
    const bool scrambled = IsProdXmlScrambled(app ? app->GetConfigValue("ENCRYPT_PROD_XML") : std::string());
    const bool installed = fw::InstallProductPackages(DataFolder(), scrambled);
    // The catalogue is read again only when a package really went in; otherwise the document keeps
    // what it has loaded.
    if (reload && installed && m_pDocument)
        m_pDocument->LoadProductContent();
}

int CMainFrame::CanReloadProducts()
{
    // Without a main view nothing is working with the products, so a reload is allowed.
    if (!m_pMainView)
        return 1;
    switch (m_pMainView->GetViewKind()) {
    // These view kinds block a reload and any other kind permits it. A new view that holds on to
    // products or an order must be added here, or the catalogue could be swapped while it is open.
    case 3: case 10: case 15: case 20: case 30: case 31: case 32: case 35: case 36: case 37: case 42:
        return 0;
    default:
        return 1;
    }
}

// ---- Catalogue files -------------------------------------------------------------

void CMainFrame::DownloadNextContentFile()
{
    // Each call starts from the slow period of 5 s; only the paths that wait for a file or have
    // just started one shorten it to 250 ms.
    m_nPollPeriod = 5000;
    DropOldJobs(kJobProductContent, kProductContentMaxAge);
    if (!m_pDocument || m_BitsManager.FindJobByName(kJobProductContent))
        return;
    // A finished job leaves the list before its end reaches this window.
    if (m_bContentFileUnsettled && std::time(nullptr) - m_tContentFileStarted <= kProductContentMaxAge) {
        // In that gap the job is no longer found by name, yet the queue has not heard of its end.
        // For a file started at second 1000 this keeps waiting up to second 4600; from 4601 on the
        // end is taken as lost and the queue moves on.
        m_nPollPeriod = 250;
        return;
    }
    m_bContentFileUnsettled = false;
    CProductsUpdateQueue& queue = m_pDocument->GetUpdateQueue();
    CUpdateFileInfo entry;
    if (!queue.GetNextFile(entry))
        return;
    const fs::path local = queue.GetLocalPath(entry);
    const std::string url = queue.GetRemoteUrl(entry);
    if (local.empty() || url.empty())
        return;
    std::error_code ec;
    fs::create_directories(local.parent_path(), ec);

    CBitsJob* job =
        m_BitsManager.CreateJob(kJobProductContent, LocalStamp(std::time(nullptr)), kBitsKindProductContent);
    if (!job)
        return;
    // The old file stays until the new one is whole: the download replaces it then.
    job->AddFile(url, local);
    // The thumbnail travels in the same job as its file. When its path or address is empty it is
    // left out and the file itself is still fetched.
    if (!entry.thumbnail.empty()) {
        const fs::path thumbLocal = queue.GetLocalPath(entry, true);
        const std::string thumbUrl = queue.GetRemoteUrl(entry, true);
        if (!thumbLocal.empty() && !thumbUrl.empty())
            job->AddFile(thumbUrl, thumbLocal);
    }
    job->SetNotify(this);
    // Only priority 3 is passed on; any other value runs as 2.
    job->SetPriority(entry.priority == 3 ? 3 : 2);
    job->Resume();
    m_bContentFileUnsettled = true;
    m_tContentFileStarted = std::time(nullptr);
    m_nPollPeriod = 250;
}

// ---- Products, program and content updates ----------------------------------

void CMainFrame::StartProductsDownload(const std::string& version, const std::string& url, const std::string&,
                                       const std::string&)
{
    // Jobs for an older version are cancelled one after another. With a job for 5 running, a
    // request for 6 replaces it, while another request for 5 leaves the loop and ends at the check
    // below. The loop relies on Remove taking the job out of the name search.
    while (CBitsJob* job = m_BitsManager.FindJobByName(kJobUpdateProducts)) {
        if (!(job->GetVersion() < version))
            break;
        job->Cancel();
        job->Remove();
    }
    DropOldJobs(kJobUpdateProducts, kUpdateProductsMaxAge);
    const fs::path target = DataFolder() / "prod.zip";
    // An existing prod.zip is a package already fetched and not yet installed, so it is not
    // downloaded again.
    if (m_BitsManager.FindJobByName(kJobUpdateProducts) || FileExists(target) || !IsHttpUrl(url))
        return;
    CBitsJob* job = m_BitsManager.CreateJob(kJobUpdateProducts, version, kBitsKindUpdateProducts);
    if (!job)
        return;
    job->AddFile(url, target);
    job->SetNotify(this);
    job->SetPriority(3);
    job->Resume();
}

int CMainFrame::AskProgramUpdate(const std::string& version, bool mandatory, const std::string&)
{
    const CFramewrightApp* app = GetFramewrightApp();
    // Without the application object the body stays empty and no box appears, but the result still
    // tells the caller whether the update is required.
    const std::string body =
        app ? FillFirstPlace(app->GetText(mandatory ? "SOFTWARE_MUSTUPDATE_BODY" : "SOFTWARE_UPDATE_BODY"), version)
            : std::string();
    Log("Program version " + version + " is available" + (mandatory ? " and required." : "."));
    if (!body.empty())
        MessageBox(body, "SOFTWARE_UPDATE_HEAD", MB_OK, false);
    // A program too old for the lab's data fetches none of it.
    return mandatory ? 1 : 0;
}

void CMainFrame::DownloadContentPackage(const std::string&, const std::string& url)
{
    CFramewrightApp* app = GetFramewrightApp();
    if (!app)
        return;
    const fs::path target = DataFolder() / "content.zip";
    CHttpDownloadDlg dlg(this);
    dlg.m_strURL = url;
    dlg.m_strLocalFile = target.string();
    dlg.m_strTitle = app->GetText("DOWNLOADING_CONTENT_UPDATE");
    std::error_code ec;
    // The old file is removed first, so that finding one after the dialog means this download
    // delivered it.
    fs::remove(target, ec);
    if (dlg.exec() != 1 || !FileExists(target))
        return;
    const bool installed =
        GetAppStartup() ? GetAppStartup()->InstallContentPackage() : fw::InstallContentPackage(DataFolder());
    if (installed) {
        // The texts are loaded here only when there is no start-up object, which otherwise handles
        // the installation itself.
        if (!GetAppStartup())
            app->LoadContentTexts();
        // The version is read from the installed package, not taken from the announced one, so the
        // next check compares against what is really in the folder.
        app->m_strContentVersion = CFramewrightApp::ReadVersionFile(DataFolder() / "content" / "cub_version.dat");
    }
}

// ---- Connection ------------------------------------------------------------------

int CMainFrame::OnConnectionResult(bool online)
{
    CFramewrightApp* app = GetFramewrightApp();
    if (!app)
        return 0;
    app->m_bOnline = online;
    if (!online) {
        if (!app->GetText("INTERNET_NOT_FOUND_BODY").empty())
            MessageBox("INTERNET_NOT_FOUND_BODY", "INTERNET_NOT_FOUND_HEAD", MB_OK);
        return 0;
    }

    const fs::path priceList = DataFolder() / "pricelist.xml";
    // The division drops the remainder: 89999 seconds count as 24 hours and keep the list, 90000
    // count as 25 and fetch a new one. A file dated in the future gives a negative age and is
    // kept.
    const int64_t ageHours =
        (static_cast<int64_t>(std::time(nullptr)) - static_cast<int64_t>(GetFileModifiedTime(priceList))) / 3600;
    if (ageHours <= 24)
        return 0;
    const std::string url = app->GetConfigValue("UPDATE_PRICE_URL");
    // The new list is downloaded under its own name and takes the place of pricelist.xml only
    // after the check below, so a broken download cannot destroy the list in use.
    const fs::path target = DataFolder() / "!!pricelist.xml";
    std::error_code ec;
    fs::remove(target, ec);
    if (url.empty())
        return 0;
    CHttpDownloadDlg dlg(this);
    dlg.m_strURL = url;
    dlg.m_strLocalFile = target.string();
    dlg.m_strTitle = app->GetText("DOWNLOADING_PRICELIST");
    if (dlg.exec() != 1 || !FileExists(target))
        return 0;
    if (!IsUsablePriceList(target)) {
        Log("The downloaded price list is not one; the old one stays.");
        fs::remove(target, ec);
        return 0;
    }
    fs::rename(target, priceList, ec);
    if (ec) {
        Log("pricelist.xml could not be replaced: " + ec.message());
        fs::remove(target, ec);
        return 0;
    }
    // Reached only after the rename succeeded, so the prices in memory change together with the
    // file on disk.
    if (m_pDocument)
        m_pDocument->GetPriceList().Load(priceList);
    return 0;
}

// ---- Upload service ----------------------------------------------------------------

int CMainFrame::OnUploadServiceCheck()
{
    ServiceStatus status;
    const int error = SendServiceControl(kUploadServiceName, SERVICE_CONTROL_SCAN_JOBS, &status);
    // Both are needed: the control must have been delivered and the service must report that it is
    // running. A delivered control with another state also leads to the notice, but without the
    // error line in the log.
    if (error == 0 && status.currentState == SERVICE_RUNNING)
        return 0;
    if (error != 0)
        Log(std::string("Upload service control failed: ") + std::strerror(error));
    // Shown without waiting for it: the probe runs as the message loop starts,
    // and a loop of its own there would hold up everything queued behind it.
    ShowUploadServiceNotRunning(this, false);
    Log("Upload service not running.");
    return 0;
}

} // namespace fw
