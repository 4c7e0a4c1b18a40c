/*
 * Joins a window's page commands to one script host and supplies what its pages need from the
 * application: the hosts and folders they may reach, a shared profile, and the box behind alert
 * and confirm. Hosts and folders are read afresh at each call, so a caller holds a snapshot.
 * Without an application the folders come back empty.
 */
#include "ordering/windows/pagehost.h"

#include "controls/dlgmessagebox.h"
#include "core/framewrightapp.h"
#include "ordering/windows/scriptbridge.h"

#include <QApplication>
#include <QPointer>
#include <QWebEngineProfile>

namespace fw {

CPageHostLink::CPageHostLink(CScriptHost& host)
    : queue(host), external(std::make_shared<CScriptExternal>(GetFramewrightApp()))
{
    // The external object keeps the address of this link's own queue, so the link must stay where
    // it was built.
    external->SetHost(&queue);
}

CPageHostLink::~CPageHostLink()
{
    // A page may still hold the object (a waiting call): it no longer queues.
    external->SetHost(nullptr);
}

QStringList LabHosts(const std::function<std::string(std::string_view)>& config)
{
    const CFramewrightApp* app = GetFramewrightApp();
    std::vector<std::string> addresses;
    for (const char* key : {"ONLINE_CALCULATION_URL", "ONLINE_REGISTER_URL", "ONLINE_IMPORTORDER_URL",
                            "ONLINE_RESUMEORDER_URL", "UPDATE_PRICE_URL", "URL_VERSION_CONTROL"})
        addresses.push_back(config ? config(key) : app ? app->GetConfigValue(key) : std::string());
    // Unset values drop out here, as only http and https addresses count; two addresses on one
    // host give one entry.
    return HostsOfAddresses(addresses);
}

std::vector<std::filesystem::path> PictureFolders()
{
    std::vector<std::filesystem::path> folders;
    if (const CFramewrightApp* app = GetFramewrightApp()) {
        if (!app->m_strDataFolder.empty())
            folders.emplace_back(app->m_strDataFolder);
        if (!app->m_strUserFolder.empty())
            folders.push_back(std::filesystem::path(app->m_strUserFolder) / "Products");
    }
    return folders;
}

std::filesystem::path ContentFolder()
{
    const CFramewrightApp* app = GetFramewrightApp();
    if (!app || app->m_strDataFolder.empty())
        return {};
    return std::filesystem::path(app->m_strDataFolder) / "content";
}

QWebEngineProfile* DialogPageProfile()
{
    // The application owns the profile; the guarded pointer turns null when it goes, instead of
    // dangling.
    static QPointer<QWebEngineProfile> profile;
    if (!profile && qApp) {
        profile = new QWebEngineProfile(qApp);
        profile->setHttpCacheType(QWebEngineProfile::NoCache);
    }
    return profile;
}

void InstallScriptMessageBox()
{
    static bool installed = false;
    if (installed)
        return;
    installed = true;
    SetScriptMessageBox([](const std::string& text, const std::string& head, bool yesNo,
                           std::function<void(bool)> done) {
        CMessageBoxParams params;
        params.body = text;
        params.head = head;
        params.bodyIsKey = false;
        params.headIsKey = false;
        params.buttonSet = yesNo ? MB_YESNO : MB_OK;
        params.defaultButton = 1;
        DlgMessageBox* box = ShowMessageBoxModeless(params, QApplication::activeWindow());
        // With no box nobody could answer, so the waiting call is ended at once, a confirm as
        // refused.
        if (!box) {
            done(false);
            return;
        }
        QObject::connect(box, &QDialog::finished, box, [done, yesNo](int result) {
            // A confirm is true only for Yes, so closing the box counts as No; an alert is true
            // however it closes.
            done(yesNo ? result == IDYES : true);
        });
    });
}

} // namespace fw
