#include "app/appstartup.h"

#include "catalogue/cataloguerecord.h"
#include "catalogue/effectlib.h"
#include "controls/dlgmessagebox.h"
#include "controls/roundedbutton.h"
#include "controls/skinnedradiobutton.h"
#include "controls/thumbnailitem.h"
#include "app/appprofile.h"
#include "app/documentdelivery.h"
#include "app/framewrightdoc.h"
#include "app/mainframe.h"
#include "app/packageinstall.h"
#include "app/pagecommands.h"
#include "app/photobrowserhost.h"
#include "app/photoeditorhost.h"
#include "photos/mainview.h"
#include "app/prefsdlg.h"
#include "app/singleinstance.h"
#include "app/splashwnd.h"
#include "catalogue/cataloguerecord.h"
#include "core/filehelpers.h"
#include "core/framewrightapp.h"
#include "core/shared/xmlfile.h"
#include "delivery/bitsmanager.h"
#include "delivery/checknet.h"
#include "ordering/windows/pagehost.h"
#include "photos/imagefilters.h"
#include "photos/picturemodel.h"
#include "platform/qt/postmessage.h"
#include "spread/prodspreadmodel.h"
#include "spread/prodspreadstate.h"
#include "photos/photobrowsing.h"
#include "spread/windows/prodpict.h"

#include <QApplication>
#include <QAbstractEventDispatcher>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMessageBox>
#include <QTimer>
#include <QWebEnginePage>
#include <QWebEngineView>

#include <cstdio>
#include <cstdlib>
#include <system_error>

namespace fw {

namespace fs = std::filesystem;

std::string g_strBackgroundsFolder;
std::string g_strConstellationsFolder;
std::string g_strEffectsFolder;
std::string g_strPredefProdsFolder;
std::string g_strProductTypesFolder;
std::string g_strSymbolsFolder;

fs::path FindUploadServiceFolder(const fs::path& sharedDataRoot, const std::string& firm)
{
    // The installed service says where its folder is; without it (tests, the
    // demo) it is the folder beside the data folder.
    const ProfileStore parameters(ServiceParametersPath(kUploadServiceName));
    const fs::path dataPath = parameters.GetString("Settings", "DataPath");
    if (dataPath.is_absolute())
        return dataPath.lexically_normal();
    return sharedDataRoot / firm / kUploadServiceName;
}

fs::path ResolveLogFile(const std::string& configured, const fs::path& userFolder)
{
    if (configured.empty())
        return {};
    const fs::path file(configured);
    // A bare name would land in whatever folder the program was started from.
    return file.is_absolute() || userFolder.empty() ? file : userFolder / file;
}

namespace {

CAppStartup* g_pStartup = nullptr;

// FIRMID and CONFIGID become folder names: one plain name each.
bool IsPlainFolderName(const std::string& name)
{
    return IsPlainContentName(name) && name.find_first_of("/\\") == std::string::npos;
}

// Makes the folder and its parents; an existing folder is fine.
bool MakeFolders(const fs::path& p, std::string& why)
{
    std::error_code ec;
    fs::create_directories(p, ec);
    if (fs::is_directory(p))
        return true;
    why = ec ? ec.message() : "not a folder";
    return false;
}

// Prints once the start page is up, with the version and what the page
// shows, and ends the program: lets a script measure the start-up and see
// what a user would see. A notice shown meanwhile (no connection to the lab's
// server, say) is a window of its own and, modal, runs a loop of its own:
// every window is closed and every loop left, as if the user had answered.
void QuitWhenShown(CMainFrame* frame, const std::string& version)
{
    auto shown = [version] {
        std::printf("framewright: main window shown (version %s)\n", version.c_str());
        std::fflush(stdout);
    };
    auto close = [frame] {
        QTimer::singleShot(0, frame, [frame] {
            frame->close();
            QApplication::closeAllWindows();
            QCoreApplication::quit();
        });
    };
    QWebEngineView* view = frame->GetOnlineView();
    // The view's own address follows only once the load has begun.
    if (!view || (view->url().isEmpty() && view->page()->requestedUrl().isEmpty())) {
        QTimer::singleShot(0, frame, [shown, close] {
            shown();
            close();
        });
        return;
    }
    QObject::connect(
        view, &QWebEngineView::loadFinished, frame,
        [view, shown, close](bool ok) {
            shown();
            const QUrl url = view->url().isEmpty() ? view->page()->requestedUrl() : view->url();
            std::printf("framewright: start page %s %s\n", url.toString().toUtf8().constData(),
                        ok ? "loaded" : "failed");
            view->page()->runJavaScript(QStringLiteral("document.body ? document.body.innerText : ''"),
                                        [close](const QVariant& text) {
                                            std::printf("framewright: start page text: %s\n",
                                                        text.toString().simplified().toUtf8().constData());
                                            std::fflush(stdout);
                                            close();
                                        });
        },
        Qt::SingleShotConnection);
}

void ShowCatalogueError(const std::string& text)
{
    CMessageBoxParams params;
    params.body = text;
    params.bodyIsKey = false;
    params.head = "DLG_ALL_MSGBOX_ERROR_HEAD";
    params.buttonSet = MB_OK;
    params.defaultButton = 1;
    CAppStartup* startup = GetAppStartup();
    ShowMessageBoxModeless(params, startup ? startup->GetMainFrame() : nullptr);
}

} // namespace

void InstallCatalogueSinks(CFramewrightApp& app)
{
    CFramewrightApp* target = &app;
    SetCatalogueMessageSink([target](const std::string& text) {
        target->WriteLog("Catalogue: " + text);
        // Catalogues load on any thread and in the middle of the start-up:
        // the box comes up once the loop runs and waits for nobody.
        QMetaObject::invokeMethod(target, [text] { ShowCatalogueError(text); }, Qt::QueuedConnection);
    });
    SetCatalogueLogSink([target](const std::string& text) { target->WriteLog(text); });
    SetSpreadLogSink([target](const std::string& text) { target->WriteLog(text); });
}

void RemoveCatalogueSinks()
{
    SetCatalogueMessageSink(nullptr);
    SetCatalogueLogSink(nullptr);
    SetSpreadLogSink(nullptr);
}

CAppStartup* GetAppStartup()
{
    return g_pStartup;
}

void ShowStartupMessage(const std::string& text, const std::string& caption, bool error)
{
    std::fprintf(stderr, "%s%s%s\n", caption.c_str(), caption.empty() ? "" : ": ", text.c_str());
    const QString platform = QGuiApplication::platformName();
    if (platform == QLatin1String("offscreen") || platform == QLatin1String("minimal"))
        return;   // nobody could see or close the box
    QMessageBox box(error ? QMessageBox::Critical : QMessageBox::Warning, QString::fromStdString(caption),
                    QString::fromStdString(text), QMessageBox::Ok);
    box.exec();
}

CAppStartup::CAppStartup(CFramewrightApp& app, QObject* parent) : QObject(parent), m_App(app)
{
    g_pStartup = this;
}

CAppStartup::~CAppStartup()
{
    ExitInstance();
    if (g_pStartup == this)
        g_pStartup = nullptr;
}

bool CAppStartup::FixFolders(const std::string& firm, const std::string& config)
{
    const fs::path program(m_App.m_strProgramFolder);
    // The shared data folder is the user's own data location unless it is
    // redirected: a catalogue that another user could write would be theirs.
    std::string common = GetSpecialFolderPath(SpecialFolder::CommonAppData);
    std::string user = GetSpecialFolderPath(SpecialFolder::UserAppData);
    const fs::path a = common.empty() ? program : fs::path(common);
    const fs::path u = user.empty() ? program : fs::path(user);

    m_App.m_strDataFolder = (a / firm / config).string();
    m_App.m_strUserFolder = (u / firm / config).string();
    m_App.m_strUploadServiceFolder = FindUploadServiceFolder(a, firm).string();
    // The user's own: saved products hold copies of the customer's photos,
    // the basket and paid order what was bought.
    for (const fs::path& root : {a, u}) {
        std::error_code ec;
        if (!MakePrivateFolders(root, fs::path(firm) / config, ec)) {
            const fs::path folder = root / firm / config;
            ShowStartupMessage("The folder " + folder.string() + " cannot be created: " +
                                   (ec ? ec.message() : std::string("not a folder")),
                               "", true);
            return false;
        }
    }
    // The service's own folder is made by its installation; the one beside
    // the data folder (no service installed) is made here, as a convenience.
    if (m_App.m_strUploadServiceFolder == (a / firm / kUploadServiceName).string()) {
        std::string why;
        MakeFolders(m_App.m_strUploadServiceFolder, why);
    }
    return true;
}

namespace {
// The frame whose main view the thumbnail menus ask about.
QPointer<CMainFrame> g_pMenuFrame;
} // namespace

void CAppStartup::LoadSharedSkins()
{
    CEffectLibEffect::SetSharedPreviewBackdrop(m_App.LoadSkinBitmap("effectbackground.jpg"));
    CProdPict::SetSharedImages(m_App.LoadSkinBitmap("good.png"), m_App.LoadSkinBitmap("medium.png"),
                               m_App.LoadSkinBitmap("bad.png"), QImage());
    CThumbnailItem::SetDropShadowImage(m_App.LoadSkinBitmap("dropshadow.png"));
    CThumbnailItem::SetMarkedImage(m_App.LoadSkinBitmap("marked.png"));
    QFont caption(QString::fromStdString(m_App.GetConfigValue("NORM_FONT")));
    caption.setPixelSize(9);
    caption.setBold(true);
    CThumbnailItem::SetCaptionFont(caption);
    CThumbnailItem::SetMainViewGetter([]() -> CBaseView* { return g_pMenuFrame ? g_pMenuFrame->GetMainView() : nullptr; });
    // A picture frame's "File information" shows the photo list's dialog.
    CProdPict::SetFileInfoHook([](const std::string& file) {
        PhotoBrowserSeams().ShowPictureInfo(QApplication::activeWindow(), file);
    });
    CSkinnedRadiobutton::SetSkinImages(m_App.LoadSkinBitmap("checked.png"), m_App.LoadSkinBitmap("unchecked.png"));
    auto bmp = [this](const char* name) { return m_App.LoadSkinHBitmap(name); };
    CRoundedButton::SetNormalBitmaps(bmp("lnr.bmp"), bmp("mnr.bmp"), bmp("rnr.bmp"));
    CRoundedButton::SetPressedBitmaps(bmp("lnp.bmp"), bmp("mnp.bmp"), bmp("rnp.bmp"));
    CRoundedButton::SetDefaultBitmaps(bmp("ldr.bmp"), bmp("mdr.bmp"), bmp("rdr.bmp"));
    CRoundedButton::SetDefaultPressedBitmaps(bmp("ldp.bmp"), bmp("mdp.bmp"), bmp("rdp.bmp"));
    CRoundedButton::SetGrayBitmaps(bmp("lgr.bmp"), bmp("mgr.bmp"), bmp("rgr.bmp"));
}

void CAppStartup::ReleaseSharedSkins()
{
    CProdPict::FreeSharedImages();
    CProdPict::SetFileInfoHook(nullptr);
    CThumbnailItem::SetMainViewGetter(nullptr);
    CThumbnailItem::ReleaseSkin();
    CThumbnailItem::FreeSharedFont();
    CRoundedButton::ReleaseBitmaps();
    CSkinnedRadiobutton::ReleaseSkinImages();
    m_App.FreeButtonSkins();
}

bool CAppStartup::InitInstance()
{
    // The product views get the application here once they exist.
    m_App.m_strProgramFolder = GetProgramFolder();
    const fs::path program(m_App.m_strProgramFolder);
    m_App.ReadConfiguration();

    const std::string firm = m_App.GetConfigValue("FIRMID");
    const std::string config = m_App.GetConfigValue("CONFIGID");
    if (firm.empty() || config.empty()) {
        ShowStartupMessage("Missing FIRMID or CONFIGID in config.ini.", "", true);
        return false;
    }
    if (!IsPlainFolderName(firm) || !IsPlainFolderName(config)) {
        ShowStartupMessage("Invalid FIRMID or CONFIGID in config.ini.", "", true);
        return false;
    }
    if (!FixFolders(firm, config))
        return false;
    // The log is open from here, so that the start-up's own failures reach it.
    m_App.m_strLogFile = ResolveLogFile(m_App.GetConfigValue("LOG_FILE"), m_App.m_strUserFolder).string();
    InstallCatalogueSinks(m_App);
    m_bSinksInstalled = true;
    m_App.LoadContentTexts();

    const CContentFolders folders = CContentFolders::InDataFolder(m_App.m_strDataFolder);
    g_strBackgroundsFolder = folders.backgrounds.string();
    g_strPredefProdsFolder = folders.predefProds.string();
    g_strProductTypesFolder = folders.productTypes.string();
    g_strConstellationsFolder = folders.constellations.string();
    g_strSymbolsFolder = folders.symbols.string();
    g_strEffectsFolder = folders.effects.string();

    // The lock decides: while another copy holds it, this start never goes
    // on as a first copy, however long that copy takes to answer.
    m_pInstance = std::make_unique<CSingleInstance>();
    if (const int claim = m_pInstance->Claim(); claim != 0) {
        const QStringList args = QCoreApplication::arguments();
        const std::string picture = args.size() > 1 ? args.at(1).toStdString() : std::string();
        std::string why;
        if (claim < 0)
            why = "it did not answer within " + std::to_string(CSingleInstance::kClaimBoundMs / 1000) + " s";
        else if (!picture.empty())
            WriteHandOverFile(m_pInstance->Folder(), picture, &why);
        if (!why.empty()) {
            // The picture would be lost without a word: say so and fail.
            const std::string text = picture.empty()
                                         ? "The running copy could not be brought forward: " + why
                                         : "The picture " + picture + " could not be handed to the running copy: " + why;
            m_App.WriteLog("CAppStartup: " + text);
            ShowStartupMessage(text, "", true);
            return false;
        }
        if (!picture.empty())
            m_pInstance->NotifyHandOver();
        m_bHandedOver = true;
        return false;
    }
    m_App.m_bOnline = false;
    // The pages' hosts: alert and confirm in the skinned box, without a
    // loop inside the engine's call; the top web view's commands act on
    // whichever main window there is (GetFramePageCommands).
    InstallScriptMessageBox();
    GetFramePageCommands();

    CSplashWnd::EnableSplash(true);
    CSplashWnd::ShowSplash(nullptr, false);

    if (XmlPlatformInitialize() != 0) {
        ShowStartupMessage("Error during Xerces-c Initialization.\n  Exception message:\n", "", true);
        return false;
    }
    m_App.m_bXmlInitialised = true;
    InitBitsLock();
    InitCheckNetLock();
    m_bLocksMade = true;

    InstallMessageBoxFilePrompt();

    CleanUpHandOverFile(m_pInstance->Folder());
    CleanUpBitsJobs();
    // A new user's first start: the lab's catalogue and pages come from the
    // program folder, where the package lays them; downloads then replace them.
    const int seeded = SeedDataFolder(program, m_App.m_strDataFolder);
    if (seeded != 0) {
        m_App.WriteLog(seeded < 0 ? "CAppStartup: the data folder could not be filled from " + (program / "lab").string()
                                  : "CAppStartup: the data folder was filled from " + (program / "lab").string());
        m_App.LoadContentTexts();
    }
    SyncDataFile("pricelist.xml");
    SyncDataFile("promotion.jpg");
    InstallContentPackage();
    InstallProductPackages();

    m_App.m_strProgramVersion = CFramewrightApp::ReadVersionFile(program / "prg_version.dat");
    m_App.m_strContentVersion =
        CFramewrightApp::ReadVersionFile(fs::path(m_App.m_strDataFolder) / "content" / "cub_version.dat");

    m_pCheckNet = std::make_unique<CCheckNet>();
    // The lab keeps the address of the connection check with its texts.
    m_pCheckNet->SetServer(m_App.GetText("CHECKNET_SERVER"));

    const std::string title = m_App.GetText("MAIN_WINDOW_TITLE");
    if (!m_pInstance->StartListening()) {
        ShowStartupMessage("Error activating previous instance.", title, true);
        return false;
    }
    m_App.m_atomWindowClass = 1;
    connect(m_pInstance.get(), &CSingleInstance::activateRequested, this, &CAppStartup::BringMainFrameForward);
    connect(m_pInstance.get(), &CSingleInstance::handOverWritten, this, &CAppStartup::TakeHandOver);

    ProfileStore profile = GetAppProfile();
    if (profile.GetInt("Prefs", "autodetect", 1) == 1) {
        std::error_code ec;
        fs::remove(CameraAgentMarkerPath(m_pInstance->Folder()), ec);
        if (FileExists(program / kCameraAgentProgram))
            LaunchProgram(program / kCameraAgentProgram, false);
    }

    // The web engine first: its start waits for its own processes, and the
    // page they load waits for them again; the catalogue is read meanwhile on
    // a thread of its own, and the rest below is done while the start page
    // comes up. Nothing the page reads from the program is asked for before
    // this start-up has returned to the event loop.
    m_pDocument = std::make_unique<CFramewrightDoc>(m_App);
    m_pDocument->ReadCatalogueAhead();
    m_pMainFrame = new CMainFrame(m_pDocument.get());
    g_pMenuFrame = m_pMainFrame;
    m_pMainFrame->setAttribute(Qt::WA_DeleteOnClose, false);
    if (!m_pMainFrame->OnCreateOnlineView())
        return false;

    // Before any worker thread reads pictures: camera pictures are large.
    CPictureModel::AllowLargePictures();
    // The spreads' photos are coloured and fixed by the editor's own filters.
    CProdSpreadState::SetImageFilters([](QImage& image) { AutoFixImage(image); },
                                      [](QImage& image) { MakeSepiaImage(&image); },
                                      [](QImage& image) { MakeGrayImage(&image); });
    LoadSharedSkins();
    m_bSkinsLoaded = true;
    m_App.CreateStandardButtonSkins();
    CRoundedButton::SetBackgroundColor(m_App.GetConfigColor("VIEW_BGCOLOR"));
    CRoundedButton::SetHoverTextColor(m_App.GetConfigColor("BUTTON_HOVER_TEXT_COLOR"));
    CRoundedButton::SetNormalTextColor(m_App.GetConfigColor("BUTTON_NORMAL_TEXT_COLOR"));
    CRoundedButton::SetDefaultTextColor(m_App.GetConfigColor("BUTTON_NORMAL_TEXT_COLOR"));
    CRoundedButton::SetPressedTextColor(m_App.GetConfigColor("BUTTON_PRESSED_TEXT_COLOR"));
    CRoundedButton::SetDisabledTextColor(m_App.GetConfigColor("BUTTON_DISABLED_TEXT_COLOR"));

    // The document, then the rest of the frame's panes.
    const QStringList args = QCoreApplication::arguments();
    const bool opened = args.size() > 1 && !args.at(1).isEmpty()
                            ? m_pDocument->OnOpenDocument(args.at(1).toStdString())
                            : m_pDocument->OnNewDocument();
    if (!opened)
        return false;
    if (!m_pMainFrame->OnCreateClient())
        return false;
    m_pPhotoEditorHost = std::make_unique<CPhotoEditorHost>(m_pDocument.get(), m_pMainFrame);
    SetPhotoEditorHost(m_pPhotoEditorHost.get());
    m_pPhotoBrowserHost = std::make_unique<CPhotoBrowserHost>(m_pDocument.get(), m_pMainFrame);
    SetPhotoBrowserHost(m_pPhotoBrowserHost.get());
    // A picture given on the command line opens in the photo editor, beside
    // the pictures of its folder in the tool panel.
    if (const std::string& opened = m_pDocument->GetOpenedPath(); !opened.empty() && IsPictureFile(opened)) {
        m_pDocument->SetCurrentPicturePath(opened);
        m_pDocument->SetCurrentPictureShown(false);
        m_pMainFrame->SwitchView(&CMainView::staticMetaObject);
        m_pMainFrame->ShowPanes(1, 1, 1);
    }

    m_pMainFrame->setWindowTitle(QString::fromStdString(title));
    m_pMainFrame->showMaximized();

    m_App.installEventFilter(this);
    m_bFilterInstalled = true;
    if (QAbstractEventDispatcher* dispatcher = QAbstractEventDispatcher::instance())
        connect(dispatcher, &QAbstractEventDispatcher::aboutToBlock, this, &CAppStartup::OnIdle);

    profile.SetString("Settings", "PathToProg", m_App.m_strProgramFolder);
    m_App.m_bShowExtensions = profile.GetInt("Prefs", "hideext", 1) == 0;
    SetShowFileExtensions(m_App.m_bShowExtensions);
    // Without a configured server there is nothing to check (and no notice).
    if (!m_pCheckNet->GetServer().empty()) {
        m_pCheckNet->AddListener(m_pMainFrame, kMsgConnectionResult);
        m_pCheckNet->Start(0);
    }

    profile.SetString("Customer", "promotion", "");
    profile.SetString("Customer", "com-e-mail", profile.GetString("Customer", "com-e-mail", "yes"));

    if (const char* quit = std::getenv("FW_QUIT_AFTER_START"); quit && *quit && *quit != '0')
        QuitWhenShown(m_pMainFrame, m_App.m_strProgramVersion);
    return true;
}

int CAppStartup::ExitInstance()
{
    if (m_bExited)
        return 0;
    m_bExited = true;
    if (m_bFilterInstalled) {
        m_App.removeEventFilter(this);
        m_bFilterInstalled = false;
    }
    if (QAbstractEventDispatcher* dispatcher = QAbstractEventDispatcher::instance())
        disconnect(dispatcher, nullptr, this, nullptr);

    // Ended without a close (the session went away): close as the user would.
    if (m_pMainFrame && m_pMainFrame->isVisible())
        m_pMainFrame->close();
    // Views go before the document, the document (and its render job)
    // before what the start-up set up.
    delete m_pMainFrame.data();
    SetPhotoEditorHost(nullptr);
    m_pPhotoEditorHost.reset();
    SetPhotoBrowserHost(nullptr);
    m_pPhotoBrowserHost.reset();
    m_pDocument.reset();
    CSplashWnd::HideSplash();

    if (m_pCheckNet) {
        m_pCheckNet->Stop();
        m_pCheckNet.reset();
    }
    if (m_App.m_bXmlInitialised) {
        XmlPlatformTerminate();
        m_App.m_bXmlInitialised = false;
    }
    if (m_App.m_atomWindowClass) {
        m_App.m_atomWindowClass = 0;
    }
    if (m_pInstance)
        m_pInstance->Release();
    if (m_bSinksInstalled) {
        RemoveCatalogueSinks();
        m_bSinksInstalled = false;
    }
    // Only what this start-up set up: the skins may be another's.
    if (m_bSkinsLoaded) {
        ReleaseSharedSkins();
        m_bSkinsLoaded = false;
    }
    if (m_bLocksMade) {
        DeleteCheckNetLock();
        DeleteBitsLock();
        m_bLocksMade = false;
    }
    return 0;
}

bool CAppStartup::SyncDataFile(const std::string& name)
{
    return fw::SyncDataFile(m_App.m_strProgramFolder, m_App.m_strDataFolder, name);
}

bool CAppStartup::InstallContentPackage()
{
    if (!fw::InstallContentPackage(m_App.m_strDataFolder))
        return false;
    m_App.LoadContentTexts();
    return true;
}

bool CAppStartup::InstallProductPackages()
{
    return fw::InstallProductPackages(m_App.m_strDataFolder,
                                      IsProdXmlScrambled(m_App.GetConfigValue("ENCRYPT_PROD_XML")));
}

void CAppStartup::CleanUpBitsJobs()
{
    // What ended while the program was away: transferred jobs put their
    // files in place, failed ones are cancelled; running ones go on.
    CBitsManager manager;
    for (const char* name : {kJobCheckForUpdate, kJobUpdateProducts, kJobProductContent})
        manager.FinishJobsByName(name);
}

void CAppStartup::BringMainFrameForward()
{
    if (!m_pMainFrame)
        return;
    // Back as it was before it was minimised (maximised, as it starts).
    if (m_pMainFrame->isMinimized())
        m_pMainFrame->setWindowState(m_pMainFrame->windowState() & ~Qt::WindowMinimized);
    m_pMainFrame->show();
    m_pMainFrame->raise();
    m_pMainFrame->activateWindow();
    // A desktop that keeps other programs from taking the focus still shows
    // that the window wants attention.
    QApplication::alert(m_pMainFrame);
}

void CAppStartup::TakeHandOver()
{
    // One reader of the file: the tool panel, as for the camera agent's.
    if (m_pMainFrame)
        m_pMainFrame->OnHandOverWritten();
}

void CAppStartup::OnIdle()
{
    if (m_pCheckNet)
        m_pCheckNet->Poll();
}

// The web engine's quick widget hands key events to its window while that
// window is being destroyed; the filter only asks the receiver whether it is
// a widget (a flag of its private data, still there), so the type check of
// that call is left out.
__attribute__((no_sanitize("vptr"))) bool CAppStartup::eventFilter(QObject* watched, QEvent* e)
{
    const QEvent::Type type = e->type();
    if (type != QEvent::KeyPress && type != QEvent::KeyRelease)
        return false;
    // Qt hands a key event to the window and then to each widget it
    // propagates to: only the widget deliveries count.
    if (!watched->isWidgetType())
        return false;
    auto* key = static_cast<QKeyEvent*>(e);
    const bool down = type == QEvent::KeyPress;
    switch (key->key()) {
    case Qt::Key_Shift: m_App.m_bShiftDown = down; break;
    case Qt::Key_Control: m_App.m_bCtrlDown = down; break;
    case Qt::Key_Alt: m_App.m_bAltDown = down; break;
    default: break;
    }
    if (!down)
        return false;

    if (m_pMainFrame) {
        if (key->key() == Qt::Key_F5 && !(key->modifiers() & Qt::AltModifier))
            return true;
        if ((key->modifiers() & Qt::AltModifier) &&
            (key->key() == Qt::Key_Left || key->key() == Qt::Key_Right || key->key() == Qt::Key_Home))
            return true;
    }

    // An open menu or modal window keeps its keys (its own loop never
    // passed them on).
    QWidget* target = m_App.m_hKeyTarget;
    if (target && m_App.m_nOpenDialogs == 0 && watched != target && m_App.m_bKeyForwarding &&
        !QApplication::activePopupWidget() && !QApplication::activeModalWidget()) {
        PostWindowMessage(target, kMsgForwardedKey, static_cast<MsgWParam>(key->key()),
                          static_cast<MsgLParam>(key->modifiers().toInt()));
        return true;
    }
    return false;
}

} // namespace fw
