#pragma once
// The desktop program's start-up and shut-down around the one application
// object: configuration and language, the data, user and upload-service
// folders, the single running copy, the skins, the downloaded packages, the
// document and the main frame; key tracking and forwarding, the idle step,
// and the shut-down in order.
//
//   CFramewrightApp app(argc, argv);
//   CAppStartup startup(app);
//   int rc = startup.InitInstance() ? RunMainLoop() : startup.ExitCode();
//   startup.ExitInstance();

#include "catalogue/contentfiles.h"
#include "app/mainframe.h"

#include <QObject>
#include <QPointer>

#include <filesystem>
#include <memory>
#include <string>

namespace fw {

class CCheckNet;
class CFramewrightApp;
class CFramewrightDoc;
class CPhotoBrowserHost;
class CPhotoEditorHost;
class CSingleInstance;

// The content folders of the data folder, filled by the start-up; empty
// before.
extern std::string g_strBackgroundsFolder;
extern std::string g_strConstellationsFolder;
extern std::string g_strEffectsFolder;
extern std::string g_strPredefProdsFolder;
extern std::string g_strProductTypesFolder;
extern std::string g_strSymbolsFolder;

class CAppStartup : public QObject {
    Q_OBJECT

public:
    explicit CAppStartup(CFramewrightApp& app, QObject* parent = nullptr);
    // Runs ExitInstance when it has not run.
    ~CAppStartup() override;

    // The start-up; false ends the program without a main window (after a
    // message, or quietly when a running copy took over).
    bool InitInstance();
    // The shut-down: frame, document, then what the start-up set up.
    int ExitInstance();
    // The process exit code after a false InitInstance: 0 when a running
    // copy took over, 1 when the start-up failed.
    int ExitCode() const { return m_bHandedOver ? 0 : 1; }
    bool HandedOver() const { return m_bHandedOver; }

    CFramewrightDoc* GetDocument() const { return m_pDocument.get(); }
    // The connection check; null before the start-up made it and after the shut-down.
    CCheckNet* GetCheckNet() const { return m_pCheckNet.get(); }
    CMainFrame* GetMainFrame() const { return m_pMainFrame; }

    // The installers for the data folder (also after a download finished).
    bool SyncDataFile(const std::string& name);
    // Reloads the content texts when new content came in.
    bool InstallContentPackage();
    bool InstallProductPackages();
    // Settles background downloads left from an earlier run.
    void CleanUpBitsJobs();

protected:
    // Key tracking, swallowed keys and key forwarding for the whole program.
    bool eventFilter(QObject* watched, QEvent* e) override;

private:
    bool FixFolders(const std::string& firm, const std::string& config);
    void LoadSharedSkins();
    void ReleaseSharedSkins();
    void OnIdle();
    void BringMainFrameForward();
    void TakeHandOver();

    CFramewrightApp& m_App;
    std::unique_ptr<CSingleInstance> m_pInstance;
    std::unique_ptr<CFramewrightDoc> m_pDocument;
    QPointer<CMainFrame> m_pMainFrame;
    std::unique_ptr<CCheckNet> m_pCheckNet;
    std::unique_ptr<CPhotoEditorHost> m_pPhotoEditorHost;
    std::unique_ptr<CPhotoBrowserHost> m_pPhotoBrowserHost;
    bool m_bHandedOver = false;
    bool m_bExited = false;
    bool m_bFilterInstalled = false;
    bool m_bSkinsLoaded = false;
    bool m_bLocksMade = false;
    bool m_bSinksInstalled = false;
};

// The upload service's data folder: the "DataPath" of its installed
// parameters when that is an absolute path, else <shared data root>/<firm>/Dockferry.
std::filesystem::path FindUploadServiceFolder(const std::filesystem::path& sharedDataRoot, const std::string& firm);
// The configured LOG_FILE; a relative name is taken in the user's folder
// (never the program's, which the user may not write). Empty: no log.
std::filesystem::path ResolveLogFile(const std::string& configured, const std::filesystem::path& userFolder);

// The catalogue's messages go to the log and into a skinned box (shown
// from the user-interface thread once its loop runs), its log lines to the
// log, and so do the spread code's; RemoveCatalogueSinks puts standard
// error back.
void InstallCatalogueSinks(CFramewrightApp& app);
void RemoveCatalogueSinks();

// The start-up object while it exists.
CAppStartup* GetAppStartup();

// A message of the start-up without the skinned box: on standard error, and
// in a plain message box when there is a screen to show it on.
void ShowStartupMessage(const std::string& text, const std::string& caption, bool error);

} // namespace fw
