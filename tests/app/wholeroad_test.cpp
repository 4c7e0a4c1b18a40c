// The whole road of an order: the demo's saved products in the cart page,
// checked out on the sample lab's pages, rendered, handed to a real upload
// service and uploaded by it. The lab ends up with every file of the order
// as it was rendered, and one finalize.

#include "app/appprofile.h"
#include "app/documentdelivery.h"
#include "app/framewrightdoc.h"
#include "app/mainframe.h"
#include "app/prefsdlg.h"
#include "app/secretstore.h"
#include "core/shared/atomicfile.h"
#include "core/shared/xmlfile.h"
#include "controls/appaccess.h"
#include "controls/skinnedlabel.h"
#include "controls/tooltipcontrols.h"
#include "delivery/burnview.h"
#include "delivery/orderrender.h"
#include "delivery/renderpagesview.h"
#include "delivery/usbdialogs.h"
#include "platform/qt/volumes.h"
#include "platform/profilestore.h"
#include "platform/servicecontrol.h"
#include "service/uploadjob.h"
#include "tools/laborder.h"
#include "tools/labserver.h"

#include <QAbstractButton>
#include <QApplication>
#include <QEventLoop>
#include <QLabel>
#include <QPointer>
#include <QProgressBar>
#include <QTreeWidget>
#include <QTimer>
#include <QWebEnginePage>

#include <gtest/gtest.h>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <fstream>
#include <map>

#include "catalogue/catalogtimes.h"
#include "common/labcopy.h"
#include "common/ownaccount.h"
#include "common/qtapp.h"
#include "common/tempdir.h"
#include "common/webwait.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;

using fwtest::RunJs;
using fwtest::WaitFor;

std::string ReadBytes(const fs::path& p)
{
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The upload service as a console program; killed at the end.
class ServiceProcess {
public:
    explicit ServiceProcess(const std::string& program)
    {
        std::string path = program;
        // On this test's user, whatever accounts the machine has.
        std::string debug = "-debug", account = fwtest::OwnAccountSwitch();
        char* argv[] = {path.data(), debug.data(), account.data(), nullptr};
        if (::posix_spawn(&m_pid, path.c_str(), nullptr, nullptr, argv, environ) != 0)
            m_pid = -1;
    }
    ~ServiceProcess()
    {
        if (m_pid > 0) {
            ::kill(m_pid, SIGKILL);
            ::waitpid(m_pid, nullptr, 0);
        }
    }
    bool Started() const { return m_pid > 0; }

private:
    pid_t m_pid = -1;
};

// The dialogs on the road: the stick's two are answered as the customer
// does (go on; the one stick offered, then OK); any other is a failure, noted
// and closed.
class DialogWatch {
public:
    DialogWatch()
    {
        QObject::connect(&m_timer, &QTimer::timeout, [this] { Look(); });
        m_timer.start(200);
    }
    std::vector<std::string> failures;
    int stickDialogs = 0;

private:
    void Look()
    {
        QWidget* modal = QApplication::activeModalWidget();
        if (!modal)
            return;
        if (auto* select = qobject_cast<fw::DlgSelectUSB*>(modal); select && select->List()->topLevelItemCount() == 1) {
            // OK pressed, the order's room still being checked.
            if (select->IsCheckingRoom())
                return;
            ++stickDialogs;
            select->List()->setCurrentItem(select->List()->topLevelItem(0));
            select->OkButton()->click();
            return;
        }
        if (qobject_cast<fw::DlgPrepareUSB*>(modal)) {
            for (QAbstractButton* button : modal->findChildren<QAbstractButton*>()) {
                if (button->isVisible() && button->text() == fw::AppText("BUTTON_GOON")) {
                    ++stickDialogs;
                    button->click();
                    return;
                }
            }
        }
        QStringList texts;
        for (QLabel* label : modal->findChildren<QLabel*>())
            texts << label->text();
        failures.push_back(modal->metaObject()->className() + std::string(": ") + texts.join(' ').toStdString());
        modal->close();
    }

    QTimer m_timer;
};

class WholeRoadTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The program's start-up registers the views the pages open.
        fw::RegisterDeliveryViews();
        fw::CFramewrightApp& app = fwtest::LabApp();
        m_savedData = app.m_strDataFolder;
        m_savedUser = app.m_strUserFolder;
        m_savedService = app.m_strUploadServiceFolder;
        for (const char* name : {"FW_APPDATA_DIR", "FW_CONFIG_DIR", "FW_SERVICE_RUNTIME_DIR", "FW_COMMON_CONFIG_DIR"}) {
            fs::create_directories(m_dir / name);
            setenv(name, (m_dir / name).c_str(), 1);
        }
        setenv("FW_EVENT_LOG_FILE", (m_dir / "events.log").c_str(), 1);

        // The lab's downloads in the data folder, as the demo seeds them.
        const fs::path lab = fwtest::LabFolder();
        fwtest::SeedLabDownloads(m_data);
        // The demo's saved products and basket.
        ASSERT_TRUE(fwtest::SeedLabCustomer(m_user));

        app.m_strDataFolder = m_data.string();
        app.m_strUserFolder = m_user.string();
        app.m_strUploadServiceFolder = m_service.string();
        app.LoadContentTexts();

        // The customer's login, and the lab's addresses.
        fw::SetSecretStore(&m_secrets);
        std::string error;
        ASSERT_EQ(m_secrets.StoreSecret(fw::kLoginPasswordSecret, "Sup3r S3cret", error), 0);
        fw::GetAppProfile().SetString("Prefs", "username", "anna@example.com");
        m_desk = fw::AddOrderRoutes(m_lab, lab / "content");
        ASSERT_TRUE(m_lab.Start());
        app.m_Config.SetValue("ONLINE_REGISTER_URL", m_lab.Url("/register"));
        app.m_Config.SetValue("ONLINE_IMPORTORDER_URL", m_lab.Url("/import"));

        // The upload service on the shared folder.
        fw::ProfileStore(fw::ServiceParametersPath("Dockferry")).SetString("Settings", "DataPath", m_service.string());
    }
    void TearDown() override
    {
        fw::CFramewrightApp& app = fwtest::LabApp();
        app.m_Config.SetValue("ONLINE_REGISTER_URL", "");
        app.m_Config.SetValue("ONLINE_IMPORTORDER_URL", "");
        app.m_strDataFolder = m_savedData;
        app.m_strUserFolder = m_savedUser;
        app.m_strUploadServiceFolder = m_savedService;
        app.LoadContentTexts();
        fw::SetSecretStore(nullptr);
        for (const char* name :
             {"FW_APPDATA_DIR", "FW_CONFIG_DIR", "FW_SERVICE_RUNTIME_DIR", "FW_COMMON_CONFIG_DIR", "FW_EVENT_LOG_FILE",
              fw::kUsbStickFoldersVariable})
            unsetenv(name);
    }

    fw::XmlPlatformScope m_xml;
    fwtest::TempDir m_dir;
    fs::path m_data = m_dir / "data";
    fs::path m_user = m_dir / "user";
    fs::path m_service = m_dir / "service";
    std::string m_savedData, m_savedUser, m_savedService;
    fw::CMemorySecretStore m_secrets;
    fw::CLabServer m_lab;
    std::shared_ptr<fw::CLabOrderDesk> m_desk;

    // The lab's version record in the data folder, naming the lab server, so
    // the program fetches the catalogue's content files it finds out of date.
    void PublishTheLabsContent()
    {
        std::string record = ReadBytes(fwtest::LabFolder() / "version.xml");
        std::string server = m_lab.Url("/");
        server.pop_back();
        for (size_t at; (at = record.find("{server}")) != std::string::npos;)
            record.replace(at, 8, server);
        // The sample's comment holds "--", which an XML comment may not.
        if (const size_t from = record.find("<!--"), to = record.find("-->");
            from != std::string::npos && to != std::string::npos)
            record.erase(from, to + 3 - from);
        ASSERT_EQ(fw::WriteFileAtomically(m_data / "version.xml", record), 0);
        m_lab.SetPublishFolder(fwtest::LabFolder());
    }

    // One customer's way through the program.
    struct Road {
        std::unique_ptr<fw::CFramewrightDoc> doc;
        std::unique_ptr<fw::CMainFrame> frame;
        fw::COnlineView* web = nullptr;
        QString loaded;          // the page last loaded in the top web view
        std::string numbers;     // the order's numbers as the lab gave them
        DialogWatch dialogs;
        // The frame (and its views) go before the document.
        ~Road()
        {
            frame.reset();
            doc.reset();
        }
    };
    void CheckOut(Road& road);
    void ExpectTheOrderDone(Road& road, const QString& page);
    void RunTheWholeRoad();

    // Set while the update queue holds the catalogue's files: the road ends
    // with all of them fetched.
    bool m_bContentOutOfDate = false;
};

// The program on the lab, the customer's check-out and payment, up to the
// delivery view the lab's order method opens.
void WholeRoadTest::CheckOut(Road& road)
{
    road.doc = std::make_unique<fw::CFramewrightDoc>(fwtest::LabApp());
    ASSERT_TRUE(road.doc->OnNewDocument());
    if (m_bContentOutOfDate) {
        ASSERT_TRUE(road.doc->GetUpdateQueue().IsValid());
        EXPECT_FALSE(road.doc->GetUpdateQueue().GetEntries().empty());
    }
    road.frame = std::make_unique<fw::CMainFrame>(road.doc.get());
    ASSERT_TRUE(road.frame->OnCreateClient());
    road.frame->resize(1000, 700);
    road.frame->show();
    road.web = road.frame->GetOnlineView();
    ASSERT_NE(road.web, nullptr);
    fw::COnlineView* web = road.web;
    ASSERT_TRUE(WaitFor([&] { return web->url().fileName() == "default.htm"; }, 60000));
    QObject::connect(web->Page(), &QWebEnginePage::loadFinished, [&road](bool ok) {
        if (ok)
            road.loaded = road.web->Page()->url().fileName();
    });

    // The cart page holds the two saved products; check-out goes to the lab.
    ASSERT_EQ(road.frame->ShowHtmlPage("shoppingcart.htm"), 1);
    ASSERT_TRUE(WaitFor([&] { return road.loaded == "shoppingcart.htm"; }, 60000));
    EXPECT_EQ(RunJs(*web->Page(), "window.external.shoppingCart.getNumItems()").toInt(), 2);
    EXPECT_TRUE(RunJs(*web->Page(), "window.external.gotoCheckOut()").toBool());

    // The lab's payment page: the customer pays by card.
    ASSERT_TRUE(WaitFor([&] { return road.loaded == "import"; }, 60000))
        << road.loaded.toStdString() << " " << ::testing::PrintToString(road.dialogs.failures);
    ASSERT_TRUE(WaitFor(
        [&] { return RunJs(*web->Page(), "document.getElementById('payment') !== null").toBool(); }, 30000));
    RunJs(*web->Page(), "document.getElementById('Paymentmethod').value = 'card';"
                        "document.getElementById('payment').submit(); true");
    ASSERT_TRUE(WaitFor([&] { return m_desk->Sessions().size() == 1; }, 60000))
        << road.loaded.toStdString() << " " << ::testing::PrintToString(road.dialogs.failures);
    std::vector<std::string> numbers;
    ASSERT_TRUE(WaitFor([&] {
        road.doc->GetOrderNumbers(numbers);
        return !numbers.empty();
    }));
    for (const std::string& number : numbers)
        road.numbers += (road.numbers.empty() ? "" : ", ") + number;
}

// Every road ends alike: the page on top thanks the customer with the
// order's numbers, and the cart is empty, on disc too.
void WholeRoadTest::ExpectTheOrderDone(Road& road, const QString& page)
{
    ASSERT_TRUE(WaitFor([&] { return road.loaded == page; }, 60000)) << road.loaded.toStdString();
    QWebEnginePage& shown = *road.web->Page();
    EXPECT_TRUE(WaitFor([&] { return RunJs(shown, "document.querySelector('#numbers b').textContent").toString() ==
                                     QString::fromStdString(road.numbers); }, 10000))
        << RunJs(shown, "document.body.innerText").toString().toStdString();
    EXPECT_TRUE(RunJs(shown, "var t = document.getElementById('thanks'); !t || !t.hidden").toBool());
    EXPECT_TRUE(road.doc->GetBasket().Products().empty());
    const std::string onDisc = ReadBytes(m_user / "Products" / "basket.dat");
    EXPECT_NE(onDisc.find("<basket>"), std::string::npos);
    EXPECT_EQ(onDisc.find("<product>"), std::string::npos) << onDisc;
    std::vector<std::string> left;
    road.doc->GetOrderNumbers(left);
    EXPECT_TRUE(left.empty());
}

void WholeRoadTest::RunTheWholeRoad()
{
    const char* binary = std::getenv("FW_BINARY_DIR");
    ASSERT_NE(binary, nullptr);
    ServiceProcess service((fs::path(binary) / "service" / "dockferry").string());
    ASSERT_TRUE(service.Started());
    ASSERT_TRUE(WaitFor([] { return fw::QueryServiceState("Dockferry") == fw::SERVICE_RUNNING; }, 30000));

    Road road;
    CheckOut(road);
    if (HasFatalFailure())
        return;
    fw::CFramewrightDoc* doc = road.doc.get();
    fw::CMainFrame* frame = road.frame.get();

    // The order is rendered and handed over; the page on top tells the
    // customer it is on its way.
    const std::string session = m_desk->Sessions()[0];
    EXPECT_TRUE(WaitFor([&] { return qobject_cast<fw::CRenderPagesView*>(frame->GetMainView()) != nullptr; }, 60000));
    const fs::path done = m_service / "done" / session;
    ASSERT_TRUE(WaitFor([&] { return fs::exists(done / "upload.dat"); }, 120000))
        << ReadBytes(m_dir / "events.log") << ::testing::PrintToString(road.dialogs.failures);
    ExpectTheOrderDone(road, "upload.htm");
    EXPECT_TRUE(doc->m_strOrderTempFolder.empty());
    // The order is among those on their way.
    EXPECT_TRUE(WaitFor([&] { return RunJs(*road.web->Page(), "document.getElementById('jobs').rows.length").toInt() >= 1; },
                        10000));
    EXPECT_TRUE(RunJs(*road.web->Page(), "document.getElementById('none').hidden").toBool());
    EXPECT_TRUE(road.dialogs.failures.empty()) << ::testing::PrintToString(road.dialogs.failures);

    // Every file the service was handed went to the lab once, byte for byte.
    fw::CUploadJob job;
    ASSERT_EQ(1, job.Load(done / "upload.dat"));
    const std::vector<fw::LabRequest> uploads = m_lab.Uploads();
    ASSERT_EQ(static_cast<size_t>(job.GetFileCount()), uploads.size());
    std::map<std::string, std::string> received;
    for (const fw::LabRequest& upload : uploads) {
        const fw::LabPart* part = upload.FilePart();
        ASSERT_NE(part, nullptr);
        EXPECT_EQ(upload.Field("uploadsessionid"), session);
        EXPECT_TRUE(received.emplace(part->fileName, part->content).second) << part->fileName;
    }
    for (const fw::CUploadJobFile& file : job.GetFiles()) {
        ASSERT_TRUE(received.count(file.filename)) << file.filename;
        EXPECT_EQ(ReadBytes(done / file.filename), received.at(file.filename)) << file.filename;
    }
    // Those are all of the order's pages: the album's and the card's.
    ASSERT_FALSE(doc->GetOrder().Images().empty());
    for (const auto& [key, image] : doc->GetOrder().Images())
        EXPECT_TRUE(received.count(image.m_strTargetFile)) << key;
    ASSERT_EQ(1u, m_lab.Finalizes().size());
    EXPECT_EQ(m_lab.Finalizes()[0].Field("uploadsessionid"), session);

    if (m_bContentOutOfDate) {
        // Beside the order, the background downloads brought the catalogue's
        // files up to date, one after the other. On a busy machine a file can
        // take seconds, so the bound is on a stall, not on the whole queue.
        size_t left = doc->GetUpdateQueue().GetEntries().size();
        while (left > 0 && WaitFor([&] { return doc->GetUpdateQueue().GetEntries().size() < left; }, 90000))
            left = doc->GetUpdateQueue().GetEntries().size();
        EXPECT_EQ(left, 0u) << left << " files still queued, none fetched for 90 s";
    }

    frame->grab().save(QString::fromStdString((fs::path(binary) / "wholeroad.png").string()));
}

TEST_F(WholeRoadTest, TheCartsOrderReachesTheLabThroughTheUploadService)
{
    fw::StampCatalogueTimes(m_data);
    RunTheWholeRoad();
}

// On the stick's road the order is rendered with its progress on show,
// copied onto the stick, finalized with the lab, and ends like the others.
TEST_F(WholeRoadTest, TheCartsOrderGoesOntoAUsbStick)
{
    fw::StampCatalogueTimes(m_data);
    fw::LabOrderOptions options = m_desk->GetOptions();
    options.orderMethod = "burnonusb";
    m_desk->SetOptions(options);
    const fs::path stick = m_dir / "stick";
    fs::create_directories(stick);
    setenv(fw::kUsbStickFoldersVariable, stick.c_str(), 1);

    Road road;
    CheckOut(road);
    if (HasFatalFailure())
        return;

    // While the order renders, the copy view shows its head and progress
    // below the page on top.
    fw::CMainFrame* frame = road.frame.get();
    QPointer<fw::CBurnView> view;
    ASSERT_TRUE(WaitFor([&] { return (view = qobject_cast<fw::CBurnView*>(frame->GetMainView())) != nullptr; }, 60000))
        << road.loaded.toStdString() << " " << ::testing::PrintToString(road.dialogs.failures);
    EXPECT_EQ(road.dialogs.stickDialogs, 2);
    // Each rendered file moves the bar while the render runs (before the
    // copy starts again from 0).
    std::vector<int> rendering;
    QObject::connect(view->Progress(), &QProgressBar::valueChanged, view, [&rendering, v = view.data()](int value) {
        if (v->GetPhase() == 1 && value > 0)
            rendering.push_back(value);
    });
    ASSERT_TRUE(WaitFor([&] { return !view || view->GetPhase() >= 1; }, 60000));
    // The page on top says what goes on; below it the copy view shows its
    // head and bar.
    ASSERT_TRUE(WaitFor([&] { return road.loaded == "burning.htm"; }, 60000)) << road.loaded.toStdString();
    EXPECT_EQ(RunJs(*road.web->Page(), "document.querySelector('h1').textContent").toString(),
              QString::fromStdString(fwtest::LabApp().GetContentText("BURNING_TITLE")));
    ASSERT_TRUE(view);
    EXPECT_TRUE(view->isVisible());
    EXPECT_TRUE(view->Progress()->isVisible());
    EXPECT_TRUE(view->HeadLabel()->isVisible());
    EXPECT_FALSE(view->HeadLabel()->text().isEmpty());
    EXPECT_GT(view->height(), 200);
    EXPECT_TRUE(frame->IsMainShown());
    const QImage shot = frame->grab().toImage();
    if (const char* binary = std::getenv("FW_BINARY_DIR"))
        shot.save(QString::fromStdString((fs::path(binary) / "usbroad.png").string()));
    const QRect pane(view->mapTo(frame, QPoint(0, 0)), view->size());
    int coloured = 0;
    for (int y = pane.top(); y <= pane.bottom(); y += 4)
        for (int x = pane.left(); x <= pane.right(); x += 4)
            coloured += shot.pixel(x, y) != qRgb(255, 255, 255);
    EXPECT_GT(coloured, 100) << "the copy view is blank";
    ASSERT_TRUE(WaitFor([&] { return !view || view->GetPhase() == 2 || view->IsFinished(); }, 120000));
    EXPECT_FALSE(rendering.empty());
    EXPECT_TRUE(std::is_sorted(rendering.begin(), rendering.end())) << ::testing::PrintToString(rendering);

    ExpectTheOrderDone(road, "orderdone.htm");
    EXPECT_TRUE(road.dialogs.failures.empty()) << ::testing::PrintToString(road.dialogs.failures);
    // The stick holds the order, and the lab finalized it.
    const fs::path order = stick / fwtest::LabApp().GetConfigValue("USB_OUT_PATH");
    EXPECT_TRUE(fs::exists(order / fw::kOrderFileName));
    EXPECT_FALSE(road.doc->GetOrder().Images().empty());
    for (const auto& [key, image] : road.doc->GetOrder().Images())
        EXPECT_TRUE(fs::exists(order / image.m_strTargetFile)) << key;
    EXPECT_EQ(m_desk->Finalized().size(), 1u);
}

// A fresh checkout gives the lab's content files times of their own, which
// the catalogue does not record.
TEST_F(WholeRoadTest, ContentFilesWithTimesOfTheirOwnDoNotHoldTheOrderUp)
{
    PublishTheLabsContent();
    m_bContentOutOfDate = true;
    RunTheWholeRoad();
}

} // namespace
