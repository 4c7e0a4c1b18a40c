/*
 * Runs the whole desktop program inside a test, against a lab server and an upload service of its
 * own, and works it as a customer would. SetUp builds a folder tree for the one scenario, points
 * the program's environment variables into it and starts the server and the service; StartProgram
 * then opens the main window. The helpers send mouse and key events to widgets or run script in
 * the web page, and wait through WaitUntil, which keeps the event loop turning so that page,
 * timers and dialogs go on. Modal dialogs are answered from DialogClicker's timer, so a handler
 * has to be in place before the click that opens its dialog. TearDown takes the parts down with
 * the program first, while its closing questions can still be answered.
 */
#include "scenario.h"

#include "common/labcopy.h"
#include "common/ownaccount.h"

#include "app/wiring/programwiring.h"
#include "catalogue/catalogtimes.h"
#include "controls/dlgmessagebox.h"
#include "controls/dragdrop.h"
#include "controls/dunmerelistctrl.h"
#include "controls/thumbnailitem.h"
#include "controls/tooltipcontrols.h"
#include "delivery/usbdialogs.h"
#include "core/shared/atomicfile.h"
#include "ordering/windows/onlineview.h"
#include "photos/fileopendlg.h"
#include "photos/photodialogs.h"
#include "photos/selectphotosview.h"
#include "photos/thumbnaillistview.h"
#include "platform/profilestore.h"
#include "platform/qt/nestedloops.h"
#include "platform/servicecontrol.h"
#include "productviews/dlgprodsave.h"
#include "service/uploadjob.h"
#include "productviews/productbaseview.h"
#include "productviews/toolview.h"
#include "spread/windows/prodpict.h"
#include "spread/windows/prodspread.h"
#include "spread/windows/prodtext.h"
#include "tools/calc/labcalculation.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDragEnterEvent>
#include <QTreeWidget>
#include <QDropEvent>
#include <QPlainTextEdit>
#include <QLineEdit>
#include <QContextMenuEvent>
#include <QEventLoop>
#include <QImage>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QMimeData>
#include <QMouseEvent>
#include <QScrollBar>
#include <QTest>
#include <QTimer>
#include <QWebEnginePage>
#include <QWebEngineView>

#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>
#include <sys/wait.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <iterator>
#include <memory>
#include <regex>
#include <set>

#include "common/labappenv.h"
#include "common/qtapp.h"

// The service gets this environment through execve, so the folder variables SetUp sets reach it
// without being passed one by one.
extern char** environ;

namespace fs = std::filesystem;

namespace fwtest {

namespace {

// The program's own wiring, before the application object exists.
const bool g_wired = [] {
    fw::WireProgram();
    return true;
}();

// The pointer is kept only so that the registration runs while the file's globals are initialised,
// before the tests start. GoogleTest owns the environment and deletes it.
const auto* const kEnvironment = ::testing::AddGlobalTestEnvironment(new LabAppEnvironment);

// A file that cannot be opened gives an empty string, the same as an empty file, so callers to
// whom the difference matters check the result. Binary mode keeps the bytes as they are for
// comparing.
std::string ReadBytes(const fs::path& file)
{
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The key has to begin a line, and the value ends before a carriage return:
// "A=1\r\nFIRMID=lab\r\n" asked for FIRMID gives "lab". The first matching line counts. A missing
// key and an empty value both give an empty string. The key goes into the pattern unescaped, so it
// must hold no regex characters.
std::string ConfigValue(const std::string& text, const std::string& key)
{
    std::smatch m;
    const std::regex line("(^|\n)" + key + "=([^\r\n]*)");
    return std::regex_search(text, m, line) ? m[2].str() : std::string();
}

// A path an environment variable names; empty when it names none.
fs::path EnvPath(const char* name)
{
    const char* value = std::getenv(name);
    return value && *value ? fs::path(value) : fs::path();
}

// The variables SetUp sets, for TearDown to unset. A name added to SetUp and not here would carry
// one scenario's folder over into the next.
constexpr const char* kEnvNames[] = {
    "FW_PROGRAM_DIR", "FW_COMMON_APPDATA_DIR", "FW_APPDATA_DIR",         "FW_CONFIG_DIR", "FW_PICTURES_DIR",
    "FW_TEMP_DIR",    "FW_COMMON_CONFIG_DIR",  "FW_SERVICE_RUNTIME_DIR", "FW_DESKTOP_DIR", "FW_DOCUMENTS_DIR",
    "FW_USB_STICKS",  "FW_DISC_DRIVE",
};

// Where the current drag goes when the mouse lets go.
struct PendingDrop {
    // Becomes null if the widget is destroyed during the drag; CarryDrag then reports that nothing
    // was dropped.
    QPointer<QWidget> target;
    QPoint at;
};
// Filled by Drag before its first event, read by CarryDrag while the program's drag runs, and
// cleared again at the end. There is one for the whole process, so drags cannot be nested.
PendingDrop g_drop;

// The desktop's part of a drag: enter, move and drop on the widget under the
// point where the mouse lets go.
fw::DropEffect CarryDrag(QObject*, QMimeData* data, const QPixmap&, fw::DropEffect allowed)
{
    QWidget* target = g_drop.target;
    if (!target)
        return fw::kDropEffectNone;
    // childAt gives the innermost child, which often takes no drops itself. The loop climbs to the
    // nearest ancestor that does and carries the point along: (3, 4) in a child placed at (10, 5)
    // becomes (13, 9) in its parent. When no ancestor accepts drops, the events go to the topmost
    // widget and its refusal ends the drag.
    QWidget* child = target->childAt(g_drop.at);
    QWidget* receiver = child ? child : target;
    QPoint at = receiver->mapFrom(target, g_drop.at);
    while (receiver && !receiver->acceptDrops() && receiver->parentWidget()) {
        at = receiver->mapToParent(at);
        receiver = receiver->parentWidget();
    }
    Qt::DropActions actions;
    if (allowed & fw::kDropEffectCopy)
        actions |= Qt::CopyAction;
    if (allowed & fw::kDropEffectMove)
        actions |= Qt::MoveAction;
    // Each stage is sent only when the one before was accepted, as a desktop does it. A refusal at
    // any stage returns "none", which is what the code that began the drag sees.
    QDragEnterEvent enter(at, actions, data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(receiver, &enter);
    if (!enter.isAccepted())
        return fw::kDropEffectNone;
    QDragMoveEvent move(at, actions, data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(receiver, &move);
    if (!move.isAccepted())
        return fw::kDropEffectNone;
    QDropEvent drop(QPointF(at), actions, data, Qt::NoButton, Qt::NoModifier);
    // The drop carries the action the receiver settled on during the move, so a widget that chose
    // between copy and move finds its own choice again.
    drop.setDropAction(move.dropAction());
    QApplication::sendEvent(receiver, &drop);
    if (!drop.isAccepted())
        return fw::kDropEffectNone;
    return drop.dropAction() == Qt::MoveAction ? fw::kDropEffectMove : fw::kDropEffectCopy;
}

// The held buttons are those down after the event: a press includes its own button, a release no
// longer does. The event is handled before this returns, and it goes straight to the given widget,
// whatever window may lie over it.
void SendMouse(QWidget* w, QEvent::Type type, QPoint at, Qt::MouseButton button, Qt::MouseButtons held)
{
    QMouseEvent e(type, QPointF(at), w->mapToGlobal(QPointF(at)), button, held, Qt::NoModifier);
    QApplication::sendEvent(w, &e);
}

} // namespace

// The condition is tested at once, then every 10 ms, and once more for the result, so it may be
// called again after it was already true and has to bear that. The time limit only ends this loop:
// a condition that itself waits, as one with Js in it does, can hold the return back beyond it.
bool WaitUntil(const std::function<bool()>& done, int timeoutMs)
{
    QEventLoop loop;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
        if (done())
            loop.quit();
    });
    poll.start(10);
    // Tied to the loop object, so a limit that falls due after this wait is over finds no receiver
    // and does nothing.
    QTimer::singleShot(timeoutMs, &loop, &QEventLoop::quit);
    if (!done()) {
        // The scenario's waits stand for the program's main loop.
        fw::CMainLoopScope main;
        loop.exec();
    }
    return done();
}

// ---- Dialogs ---------------------------------------------------------------

DialogClicker::DialogClicker() : m_pTimer(new QTimer)
{
    // The lambda holds this object's address. The destructor deletes the timer, which ends the
    // connection before the object is gone.
    QObject::connect(m_pTimer, &QTimer::timeout, [this] { Poll(); });
    m_pTimer->start(30);
}

DialogClicker::~DialogClicker()
{
    delete m_pTimer;
}

// Offers each visible modal dialog to the handlers in turn, and the first that returns true has
// dealt with it. A message box none of them took is noted in boxes and given boxAnswer; another
// dialog none took is noted by class name in unhandled and stays open. Boxes that are not modal
// are passed over here: AnswerPageQuestion is for those.
void DialogClicker::Poll()
{
    for (QWidget* w : QApplication::topLevelWidgets()) {
        // Marked on the widget: a later dialog may get a freed one's address.
        if (!w->isVisible() || !w->isModal() || w->property("fwScenarioSeen").toBool())
            continue;
        // Set before the handlers run, so that a handler can take the mark off again and have the
        // same dialog offered at the next poll. AnswerFirstStick does so while its list is still
        // empty.
        w->setProperty("fwScenarioSeen", true);
        bool taken = false;
        for (const Handler& handler : m_handlers)
            if ((taken = handler(w)))
                break;
        if (taken)
            continue;
        if (auto* box = qobject_cast<fw::DlgMessageBox*>(w)) {
            boxes.push_back(box->m_strBody.toStdString());
            // The button that gives the answer, clicked as a person would.
            for (int id : {1013, 1032, 1035}) {
                if (box->AnswerOf(id) == boxAnswer && box->Button(id) && box->Button(id)->isVisible()) {
                    Scenario::Click(box->Button(id));
                    taken = true;
                    break;
                }
            }
            // With no visible button for the answer, the box is closed with it directly, so the
            // code waiting on the box still gets a result and goes on.
            if (!taken)
                box->done(boxAnswer);
            continue;
        }
        // A progress dialog shows on a slow machine and closes by itself.
        if (w->inherits("fw::CDlgSpreadProgress"))
            continue;
        unhandled.push_back(w->metaObject()->className());
    }
}

// ---- The program ------------------------------------------------------------

void Scenario::SetUp()
{
    // The order of the steps matters. The lab server runs before its addresses are written into
    // the configuration, and the variables and the service's settings are in place before the
    // service starts, since it takes the environment it is started with. The program itself is not
    // started here, so a scenario can still change files before it calls StartProgram.
    const fs::path lab = LabFolder();
    ASSERT_FALSE(lab.empty());
    const fs::path root = Root();
    const fs::path packaged = EnvPath("FW_SCENARIO_PROGRAM_DIR");
    m_labStore = EnvPath("FW_SCENARIO_LAB_STORE");
    // A program folder as it is names its own lab server.
    ASSERT_EQ(packaged.empty(), m_labStore.empty())
        << "FW_SCENARIO_PROGRAM_DIR and FW_SCENARIO_LAB_STORE go together";
    if (PackagedLab()) {
        ASSERT_TRUE(fs::is_regular_file(packaged / "config.ini")) << packaged << " is no program folder";
        ASSERT_TRUE(fs::is_directory(m_labStore)) << m_labStore;
        // The packaged folder is used where it lies, not copied, so the rewriting of config.ini
        // and language.ini further down is left out for it.
        m_program = packaged;
    } else {
        // Program folder: the configuration, the language file, the skins
        // and the price list's look.
        m_program = root / "program";
        fs::create_directories(m_program);
        for (const char* name : {"config.ini", "language.ini", "pricelist.xsl", "pricelist.css"})
            fs::copy_file(lab / name, m_program / name);
        fs::copy(lab / "bitmaps", m_program / "bitmaps", fs::copy_options::recursive);
    }
    const std::string config = ReadBytes(m_program / "config.ini");
    const std::string firm = ConfigValue(config, "FIRMID");
    // Only FIRMID is required. With CONFIGID empty, the data and user folders end at the firm's
    // folder.
    const std::string configId = ConfigValue(config, "CONFIGID");
    ASSERT_FALSE(firm.empty());

    // The shared data folder as the lab's downloads leave it; from a
    // package, a new user's first start fills it from the program folder.
    m_data = root / "common" / firm / configId;
    if (!PackagedLab()) {
        fwtest::SeedLabDownloads(m_data);
        fw::StampCatalogueTimes(m_data);
    }

    // The customer's folder with the sample saved products and basket.
    m_user = root / "user" / firm / configId;
    ASSERT_TRUE(fwtest::SeedLabCustomer(m_user));

    // The customer's pictures: camera-sized, each its own colour.
    m_pictures = root / "pictures";
    fs::create_directories(m_pictures);
    // Hues 0, 57, 114, 171, 228 and 285, far enough apart to tell the photos from each other on a
    // screenshot. The remainder would first matter for an eighth photo, where 7 * 57 = 399 becomes
    // 39.
    for (int i = 0; i < 6; ++i) {
        QImage photo(1800, 1200, QImage::Format_RGB32);
        photo.fill(QColor::fromHsv(i * 57 % 360, 200, 220));
        photo.save(QString::fromStdString((m_pictures / ("photo" + std::to_string(i + 1) + ".jpg")).string()), "JPEG",
                   90);
    }

    if (!PackagedLab()) {
        // The sample lab server, as the demo runs it.
        m_lab.SetPublishFolder(lab);
        m_lab.SetStoreFolder(root / "lab");
        fw::AddCalculationRoute(m_lab, lab / "pricelist.xml");
        fw::LabOrderOptions orders;
        orders.amount = fw::OrderAmountOf(lab / "pricelist.xml");
        m_desk = fw::AddOrderRoutes(m_lab, lab / "content", orders);
        m_desk->SetStoreFolder(root / "lab");
        ASSERT_TRUE(m_lab.Start());
        // Every lab address on this server (the sample names its default port).
        std::string configured = ReadBytes(m_program / "config.ini");
        for (const auto& [key, path] : {std::pair<std::string, const char*>{"ONLINE_CALCULATION_URL", "/calculate"},
                                        {"UPDATE_PRICE_URL", "/pricelist.xml"},
                                        {"ONLINE_REGISTER_URL", "/register"},
                                        {"ONLINE_IMPORTORDER_URL", "/import"},
                                        {"ONLINE_RESUMEORDER_URL", "/resume"},
                                        {"URL_VERSION_CONTROL", "/version.xml"}}) {
            // The first group takes in the line break before the key, and $1 puts it back. The key
            // starts with a letter, so the digit after the dollar cannot run on into a longer
            // group number. The match stops before a carriage return, which leaves the file's line
            // ends alone. A key the file lacks is appended after a line break of its own, as the
            // last line may have none.
            const std::regex line("(^|\n)" + key + "=[^\r\n]*");
            const std::string value = key + "=" + m_lab.Url(path);
            if (std::regex_search(configured, line))
                configured = std::regex_replace(configured, line, "$1" + value);
            else
                configured += "\n" + value + "\n";
        }
        ASSERT_EQ(fw::WriteFileAtomically(m_program / "config.ini", configured), 0);
        std::string language = ReadBytes(m_program / "language.ini");
        // Replaced only where the line exists; unlike the keys above, a missing one is not added.
        language = std::regex_replace(language, std::regex("(^|\n)CHECKNET_SERVER=[^\r\n]*"),
                                      "$1CHECKNET_SERVER=" + m_lab.Url("/"));
        ASSERT_EQ(fw::WriteFileAtomically(m_program / "language.ini", language), 0);
    }

    // Every location of the program inside the scenario's folder.
    const std::pair<const char*, fs::path> places[] = {
        {"FW_PROGRAM_DIR", m_program},           {"FW_COMMON_APPDATA_DIR", root / "common"},
        {"FW_APPDATA_DIR", root / "user"},       {"FW_CONFIG_DIR", root / "config"},
        {"FW_PICTURES_DIR", m_pictures},         {"FW_TEMP_DIR", root / "tmp"},
        {"FW_COMMON_CONFIG_DIR", root / "etc"},  {"FW_SERVICE_RUNTIME_DIR", root / "run"},
        {"FW_DESKTOP_DIR", root / "desktop"},    {"FW_DOCUMENTS_DIR", root / "documents"},
        {"FW_USB_STICKS", root / "stick"},
    };
    for (const auto& [name, place] : places) {
        fs::create_directories(place);
        setenv(name, place.c_str(), 1);
    }
    // A file, not a folder, so it stays out of the list above, whose loop would create a folder of
    // that name.
    setenv("FW_DISC_DRIVE", ("stdio:" + (root / "disc.iso").string()).c_str(), 1);
    // The service learns its data folder from its settings, not from a variable of its own.
    // TakeTheDisk and ExpectTheServiceSentTheOrderOnce look for the same folder, so the three have
    // to agree.
    fw::ProfileStore(fw::ServiceParametersPath("Dockferry")).SetString("Settings", "DataPath", (root / "service").string());
    fs::create_directories(root / "service");
    BeforeTheServiceStarts();
    // A failed ASSERT returns only from the function it stands in. Without this check, and the one
    // after StartService, SetUp would carry on after the failure.
    if (HasFatalFailure())
        return;

    StartService();
    if (HasFatalFailure())
        return;

    m_dialogs = std::make_unique<DialogClicker>();
    fw::SetDragRunner(&CarryDrag);
}

// Starts the service as a child process and returns once it answers that it is running. StopDead
// calls it again after putting the folders back, so it may rely only on what is still in place
// then: the environment and the folders. It fails with ASSERT, so callers have to check for a
// fatal failure themselves.
void Scenario::StartService()
{
    // The upload service beside the program, on the same folders; the
    // program asks it once as it starts, so it must be listening by then.
    std::string service = EnvPath("FW_SCENARIO_DOCKFERRY").string();
    if (service.empty()) {
        const char* build = std::getenv("FW_BINARY_DIR");
        ASSERT_TRUE(build && *build);
        service = (fs::path(build) / "service" / "dockferry").string();
    }
    ASSERT_EQ(::access(service.c_str(), X_OK), 0) << service << " cannot be run";
    // On this test's user, whatever accounts the machine has.
    std::string debug = "-debug", account = OwnAccountSwitch();
    // Put together before the fork, because in the child of a process with several threads only a
    // few calls are allowed until execve. The strings own the writable characters that argv points
    // to and have to live until then.
    char* argv[] = {service.data(), debug.data(), account.data(), nullptr};
    // The service ends with the test program, even one that crashed.
    m_servicePid = ::fork();
    // The child never comes back into the test. If execve fails, _exit leaves without running the
    // parent's exit handlers or flushing its buffers a second time, and the wait below reports it
    // as "exit 127".
    if (m_servicePid == 0) {
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        ::execve(argv[0], argv, environ);
        ::_exit(127);
    }
    ASSERT_GT(m_servicePid, 0);
    // Listening is not enough: the program's first question must find it
    // running. A service that ended is not waited for.
    int serviceStatus = 0;
    bool serviceEnded = false;
    ASSERT_TRUE(WaitUntil(
        [&] {
            if (::waitpid(m_servicePid, &serviceStatus, WNOHANG) == m_servicePid) {
                serviceEnded = true;
                // waitpid has collected the process, so its number is dropped. The system may hand
                // the number to another process, which TearDown must not signal.
                m_servicePid = -1;
                return true;
            }
            fw::ServiceStatus status;
            return fw::SendServiceControl("Dockferry", fw::SERVICE_CONTROL_INTERROGATE, &status) == 0 &&
                   status.currentState == fw::SERVICE_RUNNING;
        },
        30000))
        << "the upload service did not start";
    ASSERT_FALSE(serviceEnded) << "the upload service ended as it started ("
                               << (WIFEXITED(serviceStatus) ? "exit " : "signal ")
                               << (WIFEXITED(serviceStatus) ? WEXITSTATUS(serviceStatus) : WTERMSIG(serviceStatus))
                               << "); what it printed is above";
}

// The program ends first, while DialogClicker, the service and the lab are still there for what it
// asks and sends on closing. The parts are checked before use because SetUp may have stopped
// halfway.
void Scenario::TearDown()
{
    if (m_startup) {
        // Leaving drops whatever the scenario left unsaved.
        if (m_dialogs)
            m_dialogs->boxAnswer = fw::IDNO;
        m_startup->ExitInstance();
        m_startup.reset();
        // Carries out the deleteLater calls the closing program left behind. Otherwise those
        // objects would live on into the next scenario, as no event loop runs in between.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    fw::SetDragRunner({});
    m_dialogs.reset();
    // SIGTERM lets the service close by itself, and the wait has no time limit. That way this
    // scenario's service is gone before the next one starts its own.
    if (m_servicePid > 0) {
        ::kill(m_servicePid, SIGTERM);
        ::waitpid(m_servicePid, nullptr, 0);
    }
    m_lab.Stop();
    for (const char* name : kEnvNames)
        unsetenv(name);
}

// Returns true only once a person could begin: the splash gone, the start page loaded and at least
// one product button on it. The buttons are waited for separately, since a complete document need
// not have them yet.
bool Scenario::StartProgram()
{
    m_startup = std::make_unique<fw::CAppStartup>(App());
    if (!m_startup->InitInstance())
        return false;
    fw::CMainFrame* frame = Frame();
    if (!frame)
        return false;
    // A desktop of its own size: the offscreen screen is small.
    frame->setWindowState(Qt::WindowNoState);
    frame->resize(1280, 900);
    // The splash takes the first click to go away: a person waits for it.
    const auto splashShown = [] {
        for (QWidget* w : QApplication::topLevelWidgets())
            if (w->isVisible() && w->inherits("fw::CSplashWnd"))
                return true;
        return false;
    };
    return WaitUntil([&] { return !splashShown(); }) && WaitForPage("default.htm") &&
           WaitUntil([this] { return Js("document.querySelectorAll('#products button').length").toInt() > 0; });
}

fw::CFramewrightApp& Scenario::App() const
{
    return LabApp();
}

// Null before StartProgram and again after StopDead. Web, Tools, PageName and Js pass this on as
// null or an empty result, so waits on them simply time out.
fw::CMainFrame* Scenario::Frame() const
{
    return m_startup ? m_startup->GetMainFrame() : nullptr;
}

QWebEngineView* Scenario::Web() const
{
    fw::CMainFrame* frame = Frame();
    return frame ? frame->GetOnlineView() : nullptr;
}

std::string Scenario::PageName() const
{
    QWebEngineView* web = Web();
    return web ? web->url().fileName().toStdString() : std::string();
}

// Script runs only once the name fits, so the page being left is not questioned. A page of that
// name that is already loaded satisfies the wait at once; a reload of the same page cannot be
// waited for this way.
bool Scenario::WaitForPage(const std::string& name, int timeoutMs) const
{
    return WaitUntil(
        [&] {
            return PageName() == name && Js("document.readyState").toString() == QLatin1String("complete");
        },
        timeoutMs);
}

// Turns the engine's asynchronous reply into a return value. The event loop runs meanwhile, so
// dialogs may be answered and views replaced before it returns. The result is an invalid QVariant
// when there is no web view or no reply within 30 seconds, and callers see that as an empty
// string, zero or false.
QVariant Scenario::Js(const QString& script) const
{
    QWebEngineView* web = Web();
    if (!web)
        return {};
    // A reply may come after the wait gave up (a page's own question box holds the script): it lands in a
    // shared answer, never in this frame.
    struct Answer {
        bool done = false;
        QVariant value;
    };
    auto answer = std::make_shared<Answer>();
    web->page()->runJavaScript(script, [answer](const QVariant& v) {
        answer->value = v;
        answer->done = true;
    });
    WaitUntil([&] { return answer->done; }, 30000);
    return answer->value;
}

// Takes a script expression, not an element, and evaluates it anew at each try. An expression that
// yields nothing makes it fail at once, without waiting for the element, so callers wait for late
// ones first. True means that the click was sent, not that the page acted on it.
bool Scenario::ClickElement(const QString& elementExpression) const
{
    fw::COnlineView* web = Frame() ? Frame()->GetOnlineView() : nullptr;
    if (!web)
        return false;
    // A person clicks what the window shows: the page uncovered, and laid
    // out at the view's size (the view grows for a page once it has loaded).
    if (!WaitUntil([&] { return !web->IsAnswerCovered(); }, 30000))
        return false;
    const double zoom = web->page()->zoomFactor();
    QVariantList at;
    const bool laidOut = WaitUntil(
        [&] {
            at = Js(QStringLiteral("(function(){var e=(%1);if(!e)return null;"
                                   "e.scrollIntoView({block:'center'});"
                                   "var r=e.getBoundingClientRect();"
                                   "return [r.left+r.width/2,r.top+r.height/2,innerWidth,innerHeight];})()")
                        .arg(elementExpression))
                     .toList();
            // An answer without four numbers means there is no element and ends the wait.
            // Otherwise the page's inner size times the zoom has to match the view: at zoom 1.25,
            // a page 800 wide fits a view of 1000. Two pixels are allowed for rounding.
            return at.size() != 4 || (std::abs(at[2].toDouble() * zoom - web->width()) < 2 &&
                                      std::abs(at[3].toDouble() * zoom - web->height()) < 2);
        },
        10000);
    if (at.size() != 4 || !laidOut)
        return false;
    // The page measures in its own units and the widget in pixels: a middle at (200, 100) with
    // zoom 1.25 is clicked at (250, 125).
    const QPoint point(qRound(at[0].toDouble() * zoom), qRound(at[1].toDouble() * zoom));
    // The web view hands its input to an inner widget, its focus proxy. Events sent to the view
    // itself might not reach the page.
    QWidget* surface = web->focusProxy() ? web->focusProxy() : web;
    // A person's click lands in the active window.
    QApplication::setActiveWindow(web->window());
    // The engine takes a press only where the pointer already is.
    QTest::mouseMove(surface, point);
    QTest::qWait(50);
    QTest::mousePress(surface, Qt::LeftButton, Qt::NoModifier, point);
    QTest::qWait(30);
    QTest::mouseRelease(surface, Qt::LeftButton, Qt::NoModifier, point);
    return true;
}

bool Scenario::ClickUntilPage(const QString& elementExpression, const std::string& page) const
{
    // A page whose pictures are still coming in may move the element under
    // the pointer: a click that left the page where it was is made again.
    const std::string from = PageName();
    for (int attempt = 0; attempt < 3; ++attempt) {
        if (!ClickElement(elementExpression))
            return false;
        // Any change of name ends the tries, and WaitForPage then decides whether it was the right
        // page; a click that led elsewhere is not repeated. Going from a page to one of the same
        // name therefore always fails here.
        if (WaitUntil([&] { return PageName() != from; }, 15000))
            return WaitForPage(page);
    }
    return false;
}

// Builds script text for ClickElement or Js. The pattern is a regular expression that ignores
// case, so "ALB-A4|album" finds either word in a card's heading; a slash in it would end the
// expression. Without a match the result is undefined, which a "!=null" test also catches. Product
// cards and design cards are built alike, so it serves both pages.
QString Scenario::DesignButton(const QString& headingPattern)
{
    return QStringLiteral("[...document.querySelectorAll('.card')].filter(function(c){"
                          "var h=c.querySelector('h2');return h&&/%1/i.test(h.textContent);})"
                          ".map(function(c){return c.querySelector('button');})[0]")
        .arg(headingPattern);
}

// Goes from the products page to the designs page and on to the designer. A product that opens
// dialogs on the way needs their handlers set first, as with AcceptNewProductDialogs.
fw::CProductBaseView* Scenario::OpenDesign(const QString& product, const QString& design)
{
    if (!ClickUntilPage(DesignButton(product), "designs.htm"))
        return nullptr;
    if (!WaitUntil([&] { return Js(DesignButton(design) + QStringLiteral("!=null")).toBool(); }, 30000) ||
        !ClickUntilPage(DesignButton(design), "product.htm"))
        return nullptr;
    fw::CProductBaseView* view = nullptr;
    WaitUntil(
        [&] {
            // Cast anew at each poll, because the main view may still be another one, or be
            // replaced, while the product loads.
            view = qobject_cast<fw::CProductBaseView*>(Frame()->GetMainView());
            return view && view->isVisible() && view->GetSpreadCount() > 0 && view->GetSpread();
        },
        60000);
    return view;
}

fw::CToolView* Scenario::Tools() const
{
    return Frame() ? qobject_cast<fw::CToolView*>(Frame()->GetToolView()) : nullptr;
}

// Looks the wording up in the program's own language file, so buttons and questions are found in
// whatever language it is set to.
QString Scenario::Text(const char* key)
{
    return QString::fromStdString(fw::GetFramewrightApp()->GetText(key));
}

QAbstractButton* Scenario::ButtonWithText(QWidget* in, const QString& text)
{
    for (QAbstractButton* b : in->findChildren<QAbstractButton*>())
        if (b->isVisible() && b->text() == text)
            return b;
    return nullptr;
}

// Items are placed in the whole list, while clicks go to its visible part: a middle at (50, 700)
// with the list scrolled down by 600 is clicked at (50, 100). An item scrolled out of sight gives
// a point outside the viewport, which is why PickSpread brings it into view first. The index is
// not checked.
QPoint Scenario::ItemPoint(fw::CThumnailListView* list, int index)
{
    return list->GetItem(index)->GetRectInHost().center() -
           QPoint(list->horizontalScrollBar()->value(), list->verticalScrollBar()->value());
}

// A negative x stands for the middle of the widget. Both events are handled before this returns,
// so a click that opens a dialog with a loop of its own comes back only after that dialog was
// answered.
void Scenario::Click(QWidget* widget, QPoint at)
{
    if (at.x() < 0)
        at = widget->rect().center();
    SendMouse(widget, QEvent::MouseButtonPress, at, Qt::LeftButton, Qt::LeftButton);
    SendMouse(widget, QEvent::MouseButtonRelease, at, Qt::LeftButton, Qt::NoButton);
}

void Scenario::DoubleClick(QWidget* widget, QPoint at)
{
    if (at.x() < 0)
        at = widget->rect().center();
    Click(widget, at);
    SendMouse(widget, QEvent::MouseButtonDblClick, at, Qt::LeftButton, Qt::LeftButton);
    SendMouse(widget, QEvent::MouseButtonRelease, at, Qt::LeftButton, Qt::NoButton);
}

void Scenario::TypeText(QWidget* widget, const QString& text)
{
    // A keyboard of the customer's language: letters beyond ASCII come as
    // the text of their key.
    for (const QChar ch : text) {
        if (ch.unicode() < 0x80) {
            QTest::keyClick(widget, ch.toLatin1());
            continue;
        }
        // Sent as an unknown key that carries its text, which is what input fields insert. The
        // loop goes by UTF-16 units, so a character outside the basic plane arrives as two key
        // presses.
        QKeyEvent press(QEvent::KeyPress, Qt::Key_unknown, Qt::NoModifier, QString(ch));
        QApplication::sendEvent(widget, &press);
        QKeyEvent release(QEvent::KeyRelease, Qt::Key_unknown, Qt::NoModifier, QString(ch));
        QApplication::sendEvent(widget, &release);
    }
}

void Scenario::Drag(QWidget* source, QPoint from, QWidget* target, QPoint to)
{
    // Set before the press, because the control starts its drag inside one of the moves below and
    // CarryDrag then runs within that event. The whole drop is over when that move returns.
    // Nothing is reported back, so callers look at the target to see whether it worked.
    g_drop = {target, to};
    SendMouse(source, QEvent::MouseButtonPress, from, Qt::LeftButton, Qt::LeftButton);
    // Away from the press in steps, well past any control's drag threshold.
    QPoint at = from;
    // Four steps of 12 pixels leave the pointer 48 to the right and 48 down from the press.
    for (int step = 0; step < 4; ++step) {
        at += QPoint(12, 12);
        SendMouse(source, QEvent::MouseMove, at, Qt::NoButton, Qt::LeftButton);
    }
    SendMouse(source, QEvent::MouseButtonRelease, at, Qt::LeftButton, Qt::NoButton);
    g_drop = {};
}

bool Scenario::ChooseFromContextMenu(QWidget* widget, QPoint at, const QString& entry)
{
    // The menu runs its own loop: it is answered from a timer, as a person
    // reads it and clicks.
    bool chosen = false;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        for (QWidget* w : QApplication::topLevelWidgets()) {
            auto* menu = qobject_cast<QMenu*>(w);
            if (!menu || !menu->isVisible())
                continue;
            for (QAction* a : menu->actions()) {
                if (a->isSeparator() || a->text() != entry)
                    continue;
                // Stopping the timer is also the sign, read at the end of the function, that a
                // menu came and was dealt with. It is stopped before the entry is chosen, since
                // the command behind it may run an event loop of its own.
                poll.stop();
                chosen = a->isEnabled();
                if (!chosen) {
                    menu->close();
                    return;
                }
                // The entry under the pointer, taken as the menu takes it.
                menu->setActiveAction(a);
                QTest::keyClick(menu, Qt::Key_Return);
                if (menu->isVisible())
                    menu->close();
                return;
            }
            // The menu lacks the entry. It is closed so that its loop ends, and the result stays
            // false, the same as for an entry that is greyed out.
            poll.stop();
            menu->close();
            return;
        }
    });
    poll.start(30);
    // As the desktop sends a right click to the widget under the pointer:
    // press, release, then the menu request.
    if (QWidget* child = widget->childAt(at)) {
        at = child->mapFrom(widget, at);
        widget = child;
    }
    // The press may already destroy the widget or bring up the menu. The later events are sent
    // only while the widget exists, and the menu request only while no menu has been answered yet.
    QPointer<QWidget> target = widget;
    SendMouse(widget, QEvent::MouseButtonPress, at, Qt::RightButton, Qt::RightButton);
    if (target)
        SendMouse(widget, QEvent::MouseButtonRelease, at, Qt::RightButton, Qt::NoButton);
    if (target && poll.isActive()) {
        QContextMenuEvent event(QContextMenuEvent::Mouse, at, widget->mapToGlobal(at));
        QApplication::sendEvent(widget, &event);
    }
    WaitUntil([&] { return !poll.isActive(); }, 10000);
    // Ends the timer when no menu came within the ten seconds.
    poll.stop();
    return chosen;
}

void Scenario::AcceptNewProductDialogs(std::function<void(QWidget*)> seen)
{
    m_dialogs->Add([seen = std::move(seen)](QWidget* w) {
        if (!w->inherits("fw::CDlgCreateProduct") && !w->inherits("fw::CDlgAskStartMonth"))
            return false;
        // The caller's function may answer the dialog and so destroy it; the pointer is then null
        // and the dialog is not touched again.
        QPointer<QDialog> dialog = qobject_cast<QDialog*>(w);
        if (seen)
            seen(w);
        // What seen answered itself stays answered.
        if (dialog && dialog->isVisible())
            dialog->accept();
        return true;
    });
}

std::filesystem::path Scenario::SaveWithButton(fw::CProductBaseView* view, const QString& name)
{
    AnswerSaveDialog(name);
    QAbstractButton* save = ButtonWithText(view, Text("BUTTON_SAVE"));
    if (!save)
        return {};
    Click(save);
    if (!WaitUntil([&] { return view->GetModifiedState() == 3; }, 60000))
        return {};
    return view->GetProductFolder();
}

// The handler stays with m_dialogs after this returns, so the counter behind asked has to live as
// long as the handler does.
void Scenario::AnswerSaveDialog(const QString& name, int* asked)
{
    m_dialogs->Add([name, asked](QWidget* w) {
        auto* save = qobject_cast<fw::CDlgProdSave*>(w);
        if (!save)
            return false;
        if (asked)
            ++*asked;
        if (QLineEdit* edit = save->findChild<QLineEdit*>()) {
            // Selecting everything first makes the typed name replace the one offered. With an
            // empty name nothing is typed, and the offered one stays.
            edit->selectAll();
            TypeText(edit, name);
        }
        Click(save->SaveButton());
        return true;
    });
}

bool Scenario::ChangeDesign(fw::CProductBaseView* view)
{
    fw::CThumnailListView* list = Tools() ? Tools()->GetThumbnailList() : nullptr;
    if (!list || !WaitUntil([&] { return list->GetItemCount() > 0; }, 30000))
        return false;
    // An empty frame first; a design without one gets a photo over another.
    fw::CProdSpread* spread = view->GetSpread();
    fw::CProdPict* target = nullptr;
    for (fw::CProdCtrl* c : spread->GetControls()) {
        auto* pict = dynamic_cast<fw::CProdPict*>(c);
        if (!pict || !pict->IsVisible() || pict->IsSymbol())
            continue;
        // Takes the first usable frame, then exchanges it once for the first empty one. With
        // frames filled, empty, empty, the second is chosen: the third no longer replaces it,
        // because the target is already empty.
        if (!target || (pict->IsEmpty() && !target->IsEmpty()))
            target = pict;
    }
    if (!target)
        return false;
    Drag(list->viewport(), ItemPoint(list, 0), spread, target->GetRect().center());
    // The drop fills the frame before Drag returns, but the product's state may follow later, so
    // only that is waited for. State 2 is what the scenarios expect after a change, 3 after a
    // save.
    return !target->IsEmpty() && WaitUntil([&] { return view->GetModifiedState() == 2; }, 10000);
}

// Returns how many of the empty texts did not take the typing, so 0 means that all were filled.
// The texts are gathered beforehand, because filling one changes which of them count as empty.
int Scenario::TypeTexts(fw::CProdSpread* spread, const QString& text)
{
    std::vector<fw::CProdText*> texts;
    for (fw::CProdCtrl* c : spread->GetControls())
        if (auto* t = dynamic_cast<fw::CProdText*>(c); t && t->IsVisible() && !t->IsSymbol() && t->GetText().empty())
            texts.push_back(t);
    int left = 0;
    for (fw::CProdText* t : texts) {
        // The handler outlives this pass of the loop, so it shares the flag instead of referring
        // to a local. Once set, the flag makes the handler refuse further dialogs and leaves them
        // to the handler of the next text.
        auto answered = std::make_shared<bool>(false);
        m_dialogs->Add([answered, text](QWidget* w) {
            if (*answered || !w->inherits("fw::DlgAskTextMorvane"))
                return false;
            *answered = true;
            if (auto* edit = w->findChild<QPlainTextEdit*>())
                TypeText(edit, text);
            if (auto* ok = w->findChild<QAbstractButton*>(QStringLiteral("buttonOK")))
                Click(ok);
            return true;
        });
        DoubleClick(spread, t->GetRect().center());
        if (!WaitUntil([&] { return *answered && !t->GetText().empty(); }, 10000))
            ++left;
    }
    return left;
}

void Scenario::TakeAllInThePictureDialog(std::function<void(fw::CFileOpenDlg*)> seen)
{
    m_dialogs->Add([seen = std::move(seen)](QWidget* w) {
        auto* dialog = qobject_cast<fw::CFileOpenDlg*>(w);
        if (!dialog)
            return false;
        QAbstractButton* ok = nullptr;
        // The wait runs inside the handler while the dialog is still filling. If its button never
        // shows within 20 seconds, the dialog is rejected below, so the program is not left
        // hanging in it. The caller's function sees the dialog in both cases, before it is
        // answered.
        if (WaitUntil([&] { return dialog->IsOkShown(); }, 20000))
            ok = ButtonWithText(dialog, Text("BUTTON_GETSELECTED"));
        if (seen)
            seen(dialog);
        if (ok)
            Click(ok);
        else
            dialog->reject();
        return true;
    });
}

// Clicks the cart's checkout button, signs in if the page asks for it and, when pay is set, goes
// on to press Pay. The onward condition is a further way to end the first wait, for a checkout
// that shows neither the sign-in nor the payment. With pay unset it returns right after the
// sign-in click, and the caller waits for what follows.
bool Scenario::CheckOut(bool pay, const std::function<bool()>& onward)
{
    // Keys go to the page's surface, which a new page may replace.
    const auto surface = [this] { return Web()->focusProxy() ? Web()->focusProxy() : Web(); };
    const auto shows = [this](const char* id) {
        return Js(QStringLiteral("document.getElementById('%1')!==null").arg(QLatin1String(id))).toBool();
    };
    if (!ClickElement(QStringLiteral("document.getElementById('checkout')")))
        return false;
    if (!WaitUntil([&] { return shows("login") || shows("payment") || (onward && onward()); }, 60000))
        return false;
    if (shows("login")) {
        // Keys reach a field once the page has moved its focus there; a field
        // the keys missed is cleared and typed again, as a person would.
        const auto typeInto = [&](const char* id, const QString& text) {
            const QString field = QStringLiteral("document.getElementById('%1')").arg(QLatin1String(id));
            for (int attempt = 0; attempt < 3; ++attempt) {
                if (!ClickElement(field))
                    return false;
                if (!WaitUntil([&] { return Js(QStringLiteral("document.activeElement ? document.activeElement.id : ''"))
                                                .toString() == QLatin1String(id); },
                               10000))
                    continue;
                // Clears whatever an earlier try, or the page itself, left in the field, so the
                // comparison below is with this text alone. A try that never got the focus also
                // counts as one of the three.
                QTest::keyClick(surface(), Qt::Key_A, Qt::ControlModifier);
                QTest::keyClick(surface(), Qt::Key_Backspace);
                TypeText(surface(), text);
                if (WaitUntil([&] { return Js(field + QStringLiteral(".value")).toString() == text; }, 10000))
                    return true;
            }
            return false;
        };
        // The form may come with the stored user name filled in.
        if (Js(QStringLiteral("document.getElementById('Email').value")).toString().isEmpty() &&
            !typeInto("Email", QStringLiteral("anna@example.com")))
            return false;
        if (!typeInto("Pwd", QStringLiteral("Sup3r S3cret")) ||
            !ClickElement(QStringLiteral("document.getElementById('signin')")))
            return false;
    }
    if (!pay)
        return true;
    return WaitUntil([&] { return shows("payment"); }, 60000) &&
           ClickElement(QStringLiteral("document.getElementById('pay')"));
}

void Scenario::AnswerReplaceQuestion(bool yes, int* asked, std::string* text)
{
    m_dialogs->Add([yes, asked, text](QWidget* w) {
        auto* question = qobject_cast<fw::DlgAskReplaceOrg*>(w);
        if (!question)
            return false;
        if (asked)
            ++*asked;
        // The picture is taken before the answer, since the dialog is gone afterwards. The labels'
        // words are added to text without clearing it, so a second question adds to the first.
        WindowPicture(question, "scenario_replace_question.png");
        if (text)
            for (QLabel* label : question->findChildren<QLabel*>())
                *text += label->text().toStdString() + "\n";
        if (yes)
            Click(question->YesButton());
        else
            QTest::keyClick(question, Qt::Key_Return);
        return true;
    });
}

// Waits for the exact number of pictures, so a list still filling is not taken for ready, and one
// that holds more makes it fail.
fw::CProductBaseView* Scenario::OpenEmptyAlbum(int pictures)
{
    AcceptNewProductDialogs();
    fw::CProductBaseView* view = OpenDesign(QStringLiteral("ALB-A4|album"), QStringLiteral("empty"));
    if (!view || !Tools() || !WaitUntil([&] { return Tools()->IsProductMode(); }, 10000) ||
        !WaitUntil([&] { return Tools()->GetItemCount() == pictures; }, 30000))
        return nullptr;
    return view;
}

bool Scenario::OpenPhotosPage()
{
    QAbstractButton* add = Tools() ? ButtonWithText(Tools(), Text("TOOLVIEW_ADDPHOTOS")) : nullptr;
    if (!add)
        return false;
    Click(add);
    return WaitForPage("selectphotos.htm");
}

// The pointers belong to the spread and hold only as long as it keeps these controls, so the
// frames are asked for again after another spread is picked.
std::vector<fw::CProdPict*> Scenario::PhotoFrames(fw::CProdSpread* spread, bool emptyOnly)
{
    std::vector<fw::CProdPict*> frames;
    for (fw::CProdCtrl* c : spread->GetControls())
        if (auto* pict = dynamic_cast<fw::CProdPict*>(c);
            pict && pict->IsVisible() && !pict->IsSymbol() && (!emptyOnly || pict->IsEmpty()))
            frames.push_back(pict);
    return frames;
}

// Works through the list as a person would: scrolls the entry into view, clicks it and waits until
// the view has that spread. False for an index outside the list or a view without one, where a
// caller may turn to SelectSpread instead.
bool Scenario::PickSpread(fw::CProductBaseView* view, int index)
{
    fw::DunmereListCtrl* list = view->GetSpreadList();
    if (!list || index < 0 || index >= list->GetItemCount())
        return false;
    list->EnsureVisible(index);
    const QPoint at = list->GetItem(index)->GetRectInHost().center() -
                      QPoint(list->horizontalScrollBar()->value(), list->verticalScrollBar()->value());
    Click(list->viewport(), at);
    return WaitUntil([&] { return view->GetCurrentSpread() == index && view->GetSpread(); }, 10000);
}

bool Scenario::ClickWithMyPictures(const QString& titlePattern)
{
    const QString link = QStringLiteral("[...document.querySelectorAll('.card')].filter(function(c){"
                                        "var h=c.querySelector('h2');return h&&/%1/i.test(h.textContent);})"
                                        ".map(function(c){return c.querySelector('a.pictures');})[0]")
                             .arg(titlePattern);
    return WaitUntil([&] { return Js(link + QStringLiteral("!=null")).toBool(); }, 30000) && ClickElement(link);
}

fw::CSelectPhotosView* Scenario::ChooseMyPictures(const QString& product, const QString& design, int pictures)
{
    if (!ClickUntilPage(DesignButton(product), "designs.htm") || !ClickWithMyPictures(design))
        return nullptr;
    fw::CSelectPhotosView* select = nullptr;
    if (!WaitUntil([&] { return (select = qobject_cast<fw::CSelectPhotosView*>(Frame()->GetMainView())) &&
                                select->isVisible() && select->List(); },
                   20000))
        return nullptr;
    QWidget* add = select->Control(fw::CSelectPhotosView::kIdAddLarge);
    if (!WaitUntil([&] { return add->isVisible(); }, 10000))
        return nullptr;
    Click(add);
    return WaitUntil([&] { return select->List()->GetItemCount() == pictures; }, 30000) ? select : nullptr;
}

void Scenario::Picture(const std::string& name) const
{
    WindowPicture(Frame(), name);
}

// Saves into the build folder and does nothing when there is no window or FW_BINARY_DIR is unset;
// no scenario fails for want of a picture. A later picture of the same name replaces the earlier
// one.
void WindowPicture(QWidget* window, const std::string& name)
{
    const char* build = std::getenv("FW_BINARY_DIR");
    if (window && build && *build)
        window->grab().save(QString::fromStdString((fs::path(build) / name).string()));
}

std::vector<std::string> Scenario::LabSessions() const
{
    if (!PackagedLab())
        return m_desk ? m_desk->Sessions() : std::vector<std::string>();
    // The package's server makes a folder in its store for each session it
    // hands out.
    std::set<std::string> sessions;
    std::error_code ec;
    for (fs::directory_iterator it(m_labStore, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        // Searching backwards from position 0 can only match at the start, so "LAB12" counts and
        // "XLAB12" does not. A store that cannot be read gives an empty list instead of an
        // exception.
        if (name.rfind("LAB", 0) == 0 && it->is_directory(ec))
            sessions.insert(name);
    }
    return {sessions.begin(), sessions.end()};
}

// Gives each file's bytes by its name. The test's own server hands over everything uploaded to it,
// so there an upload for another session, or a second one of the same name, fails the test. With a
// package, only the session's own folder is read.
std::map<std::string, std::string> Scenario::LabReceived(const std::string& session) const
{
    std::map<std::string, std::string> received;
    if (PackagedLab()) {
        // The package's server keeps a session's pictures under its name.
        std::error_code ec;
        for (fs::directory_iterator it(m_labStore / session, ec), end; !ec && it != end; it.increment(ec))
            received.emplace(it->path().filename().string(), ReadBytes(it->path()));
        return received;
    }
    for (const fw::LabRequest& upload : m_lab.Uploads()) {
        const fw::LabPart* part = upload.FilePart();
        if (!part) {
            ADD_FAILURE() << "an upload without a file";
            continue;
        }
        EXPECT_EQ(upload.Field("uploadsessionid"), session);
        EXPECT_TRUE(received.emplace(part->fileName, part->content).second) << part->fileName << " came twice";
    }
    return received;
}

// For a question the page asks while the program runs on, which DialogClicker passes over as not
// modal. It waits up to 30 seconds for a visible box with a button for the answer and clicks it;
// the box's words go to asked when that is given.
bool AnswerPageQuestion(int answer, std::string* asked)
{
    QWidget* button = nullptr;
    WaitUntil(
        [&] {
            for (QWidget* w : QApplication::topLevelWidgets())
                if (auto* box = qobject_cast<fw::DlgMessageBox*>(w); box && box->isVisible())
                    for (int id : {1013, 1032, 1035})
                        if (box->AnswerOf(id) == answer && box->Button(id) && box->Button(id)->isVisible()) {
                            button = box->Button(id);
                            if (asked)
                                *asked = box->m_strBody.toStdString();
                        }
            return button != nullptr;
        },
        30000);
    if (!button)
        return false;
    Scenario::Click(button);
    return true;
}

// Finds the box by its exact words and leaves it open for the caller to answer. Other boxes seen
// meanwhile go into shown, once for each wording, to explain a failure. The result is null when
// the box did not come in time or has closed again.
fw::DlgMessageBox* WaitForMessageBox(const QString& body, int timeoutMs, std::vector<std::string>* shown)
{
    QPointer<fw::DlgMessageBox> found;
    WaitUntil(
        [&] {
            for (QWidget* w : QApplication::topLevelWidgets())
                if (auto* box = qobject_cast<fw::DlgMessageBox*>(w); box && box->isVisible()) {
                    if (box->m_strBody == body)
                        found = box;
                    else if (shown && std::find(shown->begin(), shown->end(), box->m_strBody.toStdString()) ==
                                          shown->end())
                        shown->push_back(box->m_strBody.toStdString());
                }
            return found != nullptr;
        },
        timeoutMs);
    return found;
}

// ---- Stops ------------------------------------------------------------------

namespace {

// Regular files and folders of from, as they stand and with their modes,
// into to.
void CopyTree(const fs::path& from, const fs::path& to)
{
    fs::create_directories(to);
    fs::permissions(to, fs::status(from).permissions());
    for (const auto& entry : fs::recursive_directory_iterator(from)) {
        // With from "/a" and an entry "/a/b/c.dat", the target is "b/c.dat" under to. A folder is
        // listed before its contents, so it exists by the time its files are copied. Entries that
        // are neither file nor folder, such as sockets, are passed over.
        const fs::path target = to / entry.path().lexically_relative(from);
        if (entry.is_directory()) {
            fs::create_directories(target);
            fs::permissions(target, entry.status().permissions());
        } else if (entry.is_regular_file()) {
            fs::copy_file(entry.path(), target, fs::copy_options::overwrite_existing);
        }
    }
}

} // namespace

size_t Scenario::LabRequests(const char* method, const char* path) const
{
    const std::vector<fw::LabRequest> requests = m_lab.Requests();
    return static_cast<size_t>(std::count_if(requests.begin(), requests.end(), [&](const fw::LabRequest& r) {
        return r.method == method && r.path == path;
    }));
}

// Shaped as a handler for DialogClicker: false means the dialog is not taken, also when the button
// does not show, and it is then offered to the next handler.
bool Scenario::AnswerGoOnToTheStick(QWidget* w)
{
    auto* dialog = qobject_cast<fw::DlgPrepareUSB*>(w);
    QAbstractButton* goOn = dialog ? ButtonWithText(dialog, Text("BUTTON_GOON")) : nullptr;
    if (goOn)
        Click(goOn);
    return goOn != nullptr;
}

bool Scenario::AnswerFirstStick(QWidget* w)
{
    auto* dialog = qobject_cast<fw::DlgSelectUSB*>(w);
    if (!dialog)
        return false;
    if (dialog->List()->topLevelItemCount() == 0) {
        w->setProperty("fwScenarioSeen", false);   // looked at again once the sticks are listed
        return true;
    }
    dialog->List()->setCurrentItem(dialog->List()->topLevelItem(0));
    Click(dialog->OkButton());
    return true;
}

bool Scenario::OpenTheCart()
{
    return ClickElement(QStringLiteral("document.getElementById('cart')")) && WaitForPage("shoppingcart.htm") &&
           WaitUntil([&] { return Js(QStringLiteral("document.querySelectorAll('#lines tr').length")).toInt() >= 1; },
                     30000);
}

// Copies the folders as they are at this instant, for StopDead to put back. The service's folders
// are copied only when it is to die as well. An earlier copy is thrown away, so only the last
// instant taken counts.
void Scenario::TakeTheDisk(bool theService)
{
    const fs::path stopped = Root() / "stopped";
    fs::remove_all(stopped);
    m_taken.clear();
    m_taken.emplace_back(Root() / "user", stopped / "user");
    m_tookTheService = theService;
    if (theService) {
        m_taken.emplace_back(Root() / "service", stopped / "service");
        m_taken.emplace_back(Root() / "tmp", stopped / "tmp");
    }
    for (const auto& [folder, copy] : m_taken)
        CopyTree(folder, copy);
}

// Makes it look as if the program had been cut off at the moment of TakeTheDisk. It cannot be
// killed within the test's own process, so it is closed in the usual way and the folders are then
// put back, which undoes whatever the closing wrote. Without TakeTheDisk before it, nothing is put
// back.
void Scenario::StopDead()
{
    const int answer = m_dialogs->boxAnswer;
    // Questions asked on closing are answered OK; the scenario's own answer is set again
    // afterwards.
    m_dialogs->boxAnswer = fw::IDOK;
    if (m_tookTheService && m_servicePid > 0) {
        // Nothing of the service may move its folders on past the instant.
        ::kill(m_servicePid, SIGKILL);
        ::waitpid(m_servicePid, nullptr, 0);
        m_servicePid = -1;
    }
    Frame()->close();
    m_startup->ExitInstance();
    m_startup.reset();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    m_dialogs->boxAnswer = answer;
    for (const auto& [folder, copy] : m_taken) {
        // Emptied first, so that files made after the copy was taken do not survive. The service,
        // if it was stopped, starts only after this and finds the folders as they were.
        fs::remove_all(folder);
        CopyTree(copy, folder);
    }
    if (m_tookTheService)
        StartService();
    m_taken.clear();
    m_tookTheService = false;
}

bool Scenario::StartSaysAnOrderMayBePaid()
{
    fw::DlgMessageBox* notice = WaitForMessageBox(Text("ORDER_MSGBOX_IMPORTED_AT_START"), 30000);
    if (!notice)
        return false;
    WindowPicture(notice, "scenario_stop_order_may_be_paid.png");
    QAbstractButton* ok = ButtonWithText(notice, Text("BUTTON_OK"));
    if (!ok)
        return false;
    Click(ok);
    return true;
}

// Port, options and store are taken from the running server, because the program's configuration
// already names its address and must find it there again. With lost set, the server gets a
// different store folder and so begins without the earlier orders. A package's server is not run
// from here, hence the check.
void Scenario::RestartTheLab(bool lost)
{
    ASSERT_FALSE(PackagedLab());
    const int port = m_lab.Port();
    const fw::LabOrderOptions options = m_desk->GetOptions();
    m_lab.Stop();
    const fs::path store = Root() / (lost ? "lab-afresh" : "lab");
    m_lab.SetStoreFolder(store);
    m_desk = fw::AddOrderRoutes(m_lab, LabFolder() / "content", options);
    m_desk->SetStoreFolder(store);
    ASSERT_TRUE(m_lab.Start(port)) << "the lab server did not start again on port " << port;
}

void Scenario::ExpectTheServiceSentTheOrderOnce(const std::string& session) const
{
    const fs::path service = Root() / "service";
    const fs::path done = service / "done" / session;
    // The job moves from the upload folder to the done folder. Both are looked at, so a move that
    // is only half finished does not count as sent.
    ASSERT_TRUE(WaitUntil([&] { return fs::exists(done / "upload.dat") && !fs::exists(service / "upload" / session); },
                          180000))
        << "the service did not send " << session;
    EXPECT_EQ(std::vector<std::string> {session}, LabSessions());
    fw::CUploadJob job;
    ASSERT_EQ(1, job.Load(done / "upload.dat"));
    EXPECT_EQ(fw::kUploadJobCompleted, job.GetStatus());
    EXPECT_TRUE(job.IsFinalized());
    const std::map<std::string, std::string> received = LabReceived(session);
    ASSERT_GT(job.GetFileCount(), 0);
    // Equal counts, together with every file of the job found by name, leave no room for a file
    // too many on the lab's side.
    ASSERT_EQ(static_cast<size_t>(job.GetFileCount()), received.size());
    for (const fw::CUploadJobFile& file : job.GetFiles()) {
        ASSERT_TRUE(received.count(file.filename)) << file.filename;
        EXPECT_EQ(ReadBytes(done / file.filename), received.at(file.filename)) << file.filename;
    }
    // Only the test's own server can be asked for its orders and closing requests. There must be
    // exactly one of each, so an order finished twice fails here.
    if (!PackagedLab()) {
        EXPECT_EQ(1u, m_desk->Orders().size());
        const std::vector<fw::LabRequest> finalizes = m_lab.Finalizes();
        ASSERT_EQ(1u, finalizes.size());
        EXPECT_EQ(session, finalizes[0].Field("uploadsessionid"));
        EXPECT_EQ("deliverycompleted", finalizes[0].Field("status"));
    }
    // The folder has to exist too: is_empty throws for a missing one, and the test fails with
    // that.
    EXPECT_TRUE(fs::is_empty(service / "failed"));
}

} // namespace fwtest
