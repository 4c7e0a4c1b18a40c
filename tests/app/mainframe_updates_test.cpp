// The main frame's updating against the lab server on 127.0.0.1: the version
// file and a newer products package (installed only while no order renders),
// catalogue files fed to the background downloads, program versions
// announced, the price-list refresh and the offline notice, and the upload
// service probe against a stub service on its control socket.

#include "app/contentloaderthread.h"
#include "app/framewrightdoc.h"
#include "app/mainframe.h"
#include "controls/appaccess.h"
#include "core/filehelpers.h"
#include "core/shared/xmlfile.h"
#include "platform/qt/postmessage.h"
#include "platform/servicecontrol.h"
#include "tools/labserver.h"

#include "common/boxanswers.h"
#include "common/labcopy.h"
#include "common/qtapp.h"
#include "common/stubservice.h"
#include "common/tempdir.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineView>

#include <gtest/gtest.h>

#include <minizip/zip.h>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <future>
#include <mutex>
#include <sstream>
#include <thread>

namespace fwtest_updates {

// A main view whose kind the test sets.
class KindView : public fw::CBaseView {
    Q_OBJECT
public:
    // The tests hand SwitchView only this class's staticMetaObject, not an instance. Qt can
    // construct a view from a meta-object only through a constructor marked Q_INVOKABLE.
    Q_INVOKABLE explicit KindView(QWidget* parent) : fw::CBaseView(parent) {}
    int GetViewKind() override { return kind; }
    // Static, because the tests do not construct the view themselves and need a place to set its
    // kind beforehand. SetUp puts it back to 0, so a kind does not carry over into the next test.
    static inline int kind = 0;
};

} // namespace fwtest_updates

namespace {

namespace fs = std::filesystem;
using fw::CMainFrame;

// Reads the bytes unchanged. A file that cannot be opened gives an empty string, not an error, so
// a test that depends on a file being there or gone asks fs::exists as well.
std::string ReadAll(const fs::path& file)
{
    std::ifstream in(file, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// Replaces the whole file and creates its parent folders where needed. The stream is a temporary,
// so it is flushed and closed by the end of the statement and the next line can already read or
// serve the file.
void Write(const fs::path& file, const std::string& text)
{
    fs::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << text;
}

// Packs name and content pairs into a new archive held in memory only by the caller. True means
// that each entry and the closing of the archive succeeded.
bool MakeZip(const fs::path& path, const std::vector<std::pair<std::string, std::string>>& entries)
{
    zipFile zf = zipOpen64(path.c_str(), APPEND_STATUS_CREATE);
    if (!zf)
        return false;
    bool ok = true;
    for (const auto& [name, data] : entries) {
        zip_fileinfo fi {};
        // The && chain stops at the first failure: once ok is false, no later entry is opened or
        // written.
        ok = ok &&
             zipOpenNewFileInZip64(zf, name.c_str(), &fi, nullptr, 0, nullptr, 0, nullptr, Z_DEFLATED,
                                   Z_DEFAULT_COMPRESSION, 0) == ZIP_OK &&
             zipWriteInFileInZip(zf, data.data(), static_cast<unsigned>(data.size())) == ZIP_OK &&
             zipCloseFileInZip(zf) == ZIP_OK;
    }
    // zipClose stands first so that it runs even when an entry has failed. The other way round, &&
    // would skip it and leave the handle open.
    return zipClose(zf, nullptr) == ZIP_OK && ok;
}

// Runs the event loop until done() or the time is up.
bool WaitUntil(const std::function<bool()>& done, int timeoutMs = 20000)
{
    // The steady clock keeps the limit independent of changes to the system time.
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    // The condition is tested before the clock, so one that already holds returns true without
    // running a single event, even with a limit of 0.
    while (!done()) {
        if (std::chrono::steady_clock::now() >= end)
            return false;
        // Downloads and posted messages make progress only while events are processed, so a plain
        // sleep here would never see done() change when it depends on them. One pass takes about
        // 20 ms at most, which keeps the overrun past the limit small unless a handler itself
        // blocks.
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

// A render job without a thread. It reports whatever the test's flag says, so the test decides at
// which moment the order counts as rendered.
class FakeRenderJob : public fw::IRenderJob {
public:
    explicit FakeRenderJob(std::atomic<bool>& finished) : m_finished(finished) {}
    void RequestCancel() override {}
    bool IsFinished() const override { return m_finished.load(); }
    // Sets the flag instead of waiting, so a document that goes while its job is unfinished is not
    // held up, and IsFinished is true afterwards.
    void Join() override { m_finished = true; }

private:
    std::atomic<bool>& m_finished;
};

// Gives each test its own data, user and publish folders and its own lab server, while app is a
// reference to an object that lives on. Whatever a test changes in app is therefore saved first
// and put back in TearDown. Tests publish files, call MakeFrame, then call the frame's timer and
// check methods directly and wait with WaitUntil.
class MainFrameUpdatesTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(xml.ok());
        // The variables are set before any document or frame exists, so the places they name lie
        // in the temporary folder from the start. Each subfolder is named after its variable.
        for (const char* name : {"FW_APPDATA_DIR", "FW_CONFIG_DIR", "FW_SERVICE_RUNTIME_DIR"}) {
            const fs::path place = dir / name;
            fs::create_directories(place);
            setenv(name, place.c_str(), 1);
        }
        data = dir / "data";
        user = dir / "user";
        pub = dir / "pub";
        fs::create_directories(user);
        // Only the three catalogue files are copied, not the pictures and other files they name.
        // The update queue thus has missing files to fetch.
        for (const char* name : {"products.ini", "effects.ini", "symbols.ini"})
            Write(data / name, ReadAll(fwtest::LabFolder() / name));
        fs::create_directories(pub);
        lab.SetPublishFolder(pub);
        ASSERT_TRUE(lab.Start());

        // The order matters: TearDown reads these four back by index, 0 to 3.
        saved = {app.m_strDataFolder, app.m_strUserFolder, app.m_strProgramVersion, app.m_strContentVersion};
        app.m_strDataFolder = data.string();
        app.m_strUserFolder = user.string();
        // The baseline of the version comparisons. The stamps are 14 digits of equal length, so
        // 20250101000000 and 20990101000000 count as newer, and a record repeating this value does
        // not.
        app.m_strProgramVersion = "20240101000000";
        app.m_strContentVersion = "20240101000000";
        // The addresses are asked of the server only after it has started.
        SetConfig("URL_VERSION_CONTROL", lab.Url("/version.xml"));
        SetConfig("UPDATE_PRICE_URL", lab.Url("/pricelist.xml"));
        fwtest_updates::KindView::kind = 0;
    }

    void TearDown() override
    {
        // The frame was built with a plain pointer to the document, so it has to go first. Both go
        // before the application's folders and versions are restored, so neither sees the old
        // values while it ends.
        frame.reset();
        doc.reset();
        for (auto& [key, value] : savedConfig)
            app.m_Config.SetValue(key, value);
        app.m_strDataFolder = saved[0];
        app.m_strUserFolder = saved[1];
        app.m_strProgramVersion = saved[2];
        app.m_strContentVersion = saved[3];
        for (const char* name : {"FW_APPDATA_DIR", "FW_CONFIG_DIR", "FW_SERVICE_RUNTIME_DIR"})
            unsetenv(name);
    }

    // Notes the present value before overwriting it. Settings changed through app.m_Config
    // directly would not be restored after the test.
    void SetConfig(const std::string& key, const std::string& value)
    {
        savedConfig.emplace_back(key, app.GetConfigValue(key));
        app.m_Config.SetValue(key, value);
    }

    void PutSampleCardInTheBasket();
    // Plays a program start: a new document reads the folders as they are now, then a new frame is
    // put on it. Calling it again within a test stands for the next start. The old frame goes
    // before the old document because it points to it.
    void MakeFrame()
    {
        frame.reset();
        doc.reset();
        doc = std::make_unique<fw::CFramewrightDoc>(app);
        ASSERT_TRUE(doc->OnNewDocument());
        frame = std::make_unique<CMainFrame>(doc.get());
    }

    // Wraps the fields as they are given. A {server} in them is written out literally; nothing on
    // this side fills in the address.
    void PublishVersion(const std::string& fields)
    {
        Write(pub / "version.xml", "<?xml version=\"1.0\"?>\n<version>" + fields + "</version>\n");
    }

    // Compares the full path exactly, over the requests recorded since the server started or since
    // the last ClearRecords.
    bool Requested(const std::string& path) const
    {
        for (const fw::LabRequest& r : lab.Requests())
            if (r.path == path)
                return true;
        return false;
    }

    fw::CFramewrightApp& app = fwtest::LabApp();
    fw::XmlPlatformScope xml;
    fwtest::TempDir dir;
    fs::path data, user, pub;
    fw::CLabServer lab;
    // What a fake render job reports; it outlives the document, which joins
    // its job when it goes.
    std::atomic<bool> rendered {false};
    // Declared before the frame, so that the frame is destroyed first even without TearDown.
    std::unique_ptr<fw::CFramewrightDoc> doc;
    std::unique_ptr<CMainFrame> frame;
    fwtest::BoxAnswers answers;
    // Refers into answers and so must be declared after it.
    std::vector<fwtest::BoxAnswers::Box>& boxes = answers.boxes;
    std::vector<std::string> saved;
    std::vector<std::pair<std::string, std::string>> savedConfig;
};

TEST(VersionCheckUrl, NoCacheGoesAfterTheQueryMarkOrTheLastParameter)
{
    EXPECT_EQ(fw::VersionCheckUrl("http://lab/version.xml", 1700000000),
              "http://lab/version.xml?nocache=1700000000");
    // An address that already has a query is continued with an ampersand, any other with a
    // question mark. The value is the time in the form the caller gives it, so successive checks
    // ask for different addresses and a cache cannot answer with an old record.
    EXPECT_EQ(fw::VersionCheckUrl("http://lab/v.php?firm=3", 12), "http://lab/v.php?firm=3&nocache=12");
    EXPECT_EQ(fw::VersionCheckUrl("", 5), "?nocache=5");
}

TEST_F(MainFrameUpdatesTest, NewerProductsPackageIsInstalledOnceNoOrderRendersThenItsFilesAreFetched)
{
    // The program version equals the one SetUp gave the application, so nothing is announced. Only
    // the products are newer: 20990101000000 against 20240601120000 in the lab's catalogue.
    PublishVersion("<programversion>20240101000000</programversion>"
                   "<productsversion>20990101000000</productsversion>"
                   "<productsurl>{server}/prod.zip</productsurl>"
                   "<productsbgurl>{server}/content</productsbgurl>");
    std::string products = ReadAll(fwtest::LabFolder() / "products.ini");
    const size_t at = products.find("20240601120000");
    // If the sample catalogue gets another version stamp, the test stops here instead of calling
    // replace with an invalid position.
    ASSERT_NE(at, std::string::npos);
    products.replace(at, 14, "20990101000000");
    ASSERT_TRUE(MakeZip(pub / "prod.zip", {{"products.ini", products}}));
    fs::create_directories(pub / "content");
    // The record's productsbgurl points to this folder, so the files that the new catalogue misses
    // can be fetched from it after the installation.
    for (const char* folder : {"backgrounds", "constellations", "effects", "predefprods", "producttypes", "symbols"})
        fs::copy(fwtest::LabFolder() / folder, pub / "content" / folder, fs::copy_options::recursive);

    MakeFrame();
    ASSERT_EQ(doc->GetProductsVersion(), "20240601120000");
    // Set before the check, with the flag still false, so the package arrives while an order is
    // rendering.
    doc->SetRenderJob(std::make_unique<FakeRenderJob>(rendered));

    frame->OnCheckForUpdate();
    ASSERT_TRUE(WaitUntil([&] { return frame->IsProductsInstallPending(); }));
    // The record has reached its final name and nothing is left under the name with the
    // exclamation mark.
    EXPECT_TRUE(fs::exists(data / "version.xml"));
    EXPECT_FALSE(fs::exists(data / "!version.xml"));
    EXPECT_TRUE(fs::exists(data / "prod.zip"));
    // While the order renders nothing changes.
    frame->OnPollTimer();
    EXPECT_TRUE(frame->IsProductsInstallPending());
    EXPECT_EQ(doc->GetProductsVersion(), "20240601120000");

    rendered = true;
    // Installs, reloads, and starts on the first of the reloaded catalogue's
    // files, which are missing here.
    frame->OnPollTimer();
    // No events are processed between the poll and these checks: installing, reloading the
    // catalogue and removing the package all happen inside that one call.
    EXPECT_FALSE(frame->IsProductsInstallPending());
    EXPECT_EQ(doc->GetProductsVersion(), "20990101000000");
    EXPECT_FALSE(fs::exists(data / "prod.zip"));
    EXPECT_TRUE(boxes.empty());

    fw::CProductsUpdateQueue& queue = doc->GetUpdateQueue();
    ASSERT_TRUE(queue.IsValid());
    ASSERT_FALSE(queue.GetEntries().empty());
    // A copy, because the entry leaves the queue once its file has arrived and a reference would
    // then no longer be valid.
    const fw::CUpdateFileInfo first = queue.GetEntries().front();
    const size_t before = queue.GetEntries().size();
    // Having just started a file, the frame polls again after 250 ms. The next poll finds that job
    // still listed, starts no other, and the period goes to 5000 ms.
    EXPECT_EQ(frame->GetPollPeriod(), 250);
    ASSERT_NE(frame->GetBitsManager().FindJobByName(fw::kJobProductContent), nullptr);
    frame->OnPollTimer();   // one job at a time
    EXPECT_EQ(frame->GetPollPeriod(), 5000);
    // One finished file takes exactly one entry off the queue, and its job is gone from the
    // manager as well.
    ASSERT_TRUE(WaitUntil([&] { return queue.GetEntries().size() == before - 1; }));
    EXPECT_EQ(ReadAll(data / first.folder / first.filename),
              ReadAll(fwtest::LabFolder() / first.folder / first.filename));
    EXPECT_EQ(frame->GetBitsManager().FindJobByName(fw::kJobProductContent), nullptr);
}

TEST_F(MainFrameUpdatesTest, ProductsPackageWaitsForTheNextStartWhileTheUserDesignsAProduct)
{
    PublishVersion("<productsversion>20990101000000</productsversion><productsurl>{server}/prod.zip</productsurl>");
    // The content differs from the effects.ini in the data folder, so an installation that went
    // ahead would show in that file.
    ASSERT_TRUE(MakeZip(pub / "prod.zip", {{"effects.ini", "<effects/>"}}));
    MakeFrame();
    // Set before the switch, so the view has this kind from its first moment in the frame.
    fwtest_updates::KindView::kind = 20;
    ASSERT_EQ(frame->SwitchView(&fwtest_updates::KindView::staticMetaObject), 1);
    EXPECT_EQ(frame->CanReloadProducts(), 0);
    frame->OnCheckForUpdate();
    // Both conditions are needed. The job alone is also absent before the version file has been
    // read, and the package alone may be there while its job is still being finished.
    ASSERT_TRUE(WaitUntil([&] { return fs::exists(data / "prod.zip") && !frame->GetBitsManager().FindJobByName(fw::kJobUpdateProducts); }));
    // Delivers what the finished download may still have posted, so an installation wrongly marked
    // as pending would be seen below.
    QCoreApplication::processEvents();
    EXPECT_FALSE(frame->IsProductsInstallPending());
    EXPECT_EQ(ReadAll(data / "effects.ini"), ReadAll(fwtest::LabFolder() / "effects.ini"));

    fwtest_updates::KindView::kind = 6;   // the photo editor
    ASSERT_EQ(frame->SwitchView(nullptr), 1);
    ASSERT_EQ(frame->SwitchView(&fwtest_updates::KindView::staticMetaObject), 1);
    EXPECT_EQ(frame->CanReloadProducts(), 1);
}

TEST_F(MainFrameUpdatesTest, NewerProgramIsAnnouncedAndNeverFetched)
{
    struct Case {
        const char* lastSupported;
        bool productsFetched;
    };
    // The application is at 20240101000000. With 20230101000000 as the last supported version it
    // is still supported, and the products are fetched beside the announcement. With
    // 20250101000000 it is too old, and only the announcement comes.
    for (const Case& c : {Case {"20230101000000", true}, Case {"20250101000000", false}}) {
        SCOPED_TRACE(c.lastSupported);
        PublishVersion(std::string("<programversion>20250101000000</programversion>") +
                       "<lastsupportedversion>" + c.lastSupported + "</lastsupportedversion>" +
                       "<programurl>{server}/setup.bin</programurl>"
                       "<productsversion>20990101000000</productsversion>"
                       "<productsurl>{server}/prod.zip</productsurl>");
        // Boxes and requests are counted per case; without clearing them, the first case's request
        // for the package would make the second one fail.
        boxes.clear();
        lab.ClearRecords();
        MakeFrame();
        frame->OnCheckForUpdate();
        ASSERT_TRUE(WaitUntil([&] { return !boxes.empty(); }));
        EXPECT_EQ(boxes[0].head, fw::AppText("SOFTWARE_UPDATE_HEAD"));
        EXPECT_TRUE(boxes[0].body.contains("20250101000000")) << boxes[0].body.toStdString();
        // The products download (the lab has no package: it fails) runs to its
        // end before the next case: a job still listed when this frame goes
        // would be taken up again by the next frame's version check.
        ASSERT_TRUE(WaitUntil([&] { return !frame->GetBitsManager().FindJobByName(fw::kJobUpdateProducts); }));
        // The result is left unused because the next line decides. Where a request is expected
        // there are 20 seconds for it; where none is, half a second gives a wrong one the chance
        // to appear.
        WaitUntil([&] { return Requested("/prod.zip"); }, c.productsFetched ? 20000 : 500);
        EXPECT_EQ(Requested("/prod.zip"), c.productsFetched);
        EXPECT_FALSE(Requested("/setup.bin"));
        EXPECT_FALSE(fs::exists(data / "program_update.exe"));
    }
}

TEST_F(MainFrameUpdatesTest, NewerContentPackageComesWithTheDialogAndIsInstalled)
{
    PublishVersion("<contentversion>20990101000000</contentversion><contenturl>{server}/content.zip</contenturl>");
    // The entry names are relative to the content folder: default.htm in the package ends up as
    // content/default.htm in the data folder.
    ASSERT_TRUE(MakeZip(pub / "content.zip", {{"default.htm", "<p>new start page</p>"},
                                              {"cub_version.dat", "20990101000000"}}));
    Write(data / "content" / "default.htm", "<p>old start page</p>");
    MakeFrame();
    frame->OnCheckForUpdate();
    // The version held by the application is the sign waited for; the page and the removed package
    // are checked once it has changed.
    ASSERT_TRUE(WaitUntil([&] { return app.m_strContentVersion == "20990101000000"; }));
    EXPECT_EQ(ReadAll(data / "content" / "default.htm"), "<p>new start page</p>");
    EXPECT_FALSE(fs::exists(data / "content.zip"));
    EXPECT_TRUE(boxes.empty());
}

TEST_F(MainFrameUpdatesTest, SampleLabsRecordFindsNothingNewerAndLeadsToTheSampleFiles)
{
    // The demo: the lab server publishes the sample lab; the data folder is
    // seeded from it without a version record, here with one background
    // missing; the program and its content carry no version files.
    lab.SetPublishFolder(fwtest::LabFolder());
    const fs::path demo = fwtest::CopyLabData(dir / "demo");
    fs::remove(demo / "version.xml");
    fs::remove(demo / "backgrounds" / "bg_sand.png");
    app.m_strDataFolder = demo.string();
    app.m_strProgramVersion = fw::CFramewrightApp::ReadVersionFile(dir / "prg_version.dat");
    app.m_strContentVersion = fw::CFramewrightApp::ReadVersionFile(demo / "content" / "cub_version.dat");

    MakeFrame();
    // Without a version record nothing says where missing files could come from, so the queue is
    // not valid although a background is missing.
    EXPECT_FALSE(doc->GetUpdateQueue().IsValid());
    frame->OnCheckForUpdate();
    ASSERT_TRUE(WaitUntil([&] {
        return fs::exists(demo / "version.xml") && !frame->GetBitsManager().FindJobByName(fw::kJobCheckForUpdate);
    }));
    fw::CVersionInfo record;
    ASSERT_EQ(record.Load(demo / "version.xml"), 1);
    // The address in the stored record is the server's root, so the sample lab's folders are found
    // directly below it.
    EXPECT_EQ(record.productsbgurl, lab.Url(""));
    EXPECT_EQ(record.productsversion, doc->GetProductsVersion());
    // Nothing newer: no package asked for, nothing announced.
    QCoreApplication::processEvents();
    EXPECT_FALSE(frame->GetBitsManager().FindJobByName(fw::kJobUpdateProducts));
    for (const fw::LabRequest& r : lab.Requests())
        EXPECT_EQ(r.path, "/version.xml");
    EXPECT_TRUE(boxes.empty());

    // At the next start the record names where the missing file comes from.
    MakeFrame();
    fw::CProductsUpdateQueue& queue = doc->GetUpdateQueue();
    ASSERT_TRUE(queue.IsValid());
    // Only the background removed above is missing, so the rest of the copied catalogue adds no
    // entry.
    ASSERT_EQ(queue.GetEntries().size(), 1u);
    EXPECT_EQ(queue.GetEntries().front().filename, "bg_sand.png");
    frame->OnPollTimer();
    ASSERT_TRUE(WaitUntil([&] { return queue.GetEntries().empty(); }));
    EXPECT_EQ(ReadAll(demo / "backgrounds" / "bg_sand.png"),
              ReadAll(fwtest::LabFolder() / "backgrounds" / "bg_sand.png"));
}

TEST_F(MainFrameUpdatesTest, PriceListIsReplacedOnlyByAUsableNewerOne)
{
    struct Case {
        const char* name;
        std::string served;
        int ageHours;
        bool replaced;
        bool asked;
    };
    const std::string good =
        "<?xml version=\"1.0\"?><PriceList><PriceListCategoryData><Products/></PriceListCategoryData></PriceList>";
    // A list 48 hours old is asked for again, one of 2 hours is not. The error page is well formed
    // but is no price list, and the broken answer has the right root but lacks its closing tags;
    // both must leave the old file in place.
    const Case cases[] = {
        {"stale, good answer", good, 48, true, true},
        {"stale, error page", "<html><body>Proxy error</body></html>", 48, false, true},
        {"stale, broken", "<PriceList><PriceListCategoryData>", 48, false, true},
        {"fresh", good, 2, false, false},
    };
    MakeFrame();
    EXPECT_EQ(doc->GetPriceList().GetTree(), nullptr);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Write(pub / "pricelist.xml", c.served);
        Write(data / "pricelist.xml", "old");
        // Done after writing, since writing sets the time to now. For 48 hours the file is dated
        // back by 172800 seconds.
        fw::SetFileTimes(data / "pricelist.xml", std::time(nullptr) - c.ageHours * 3600);
        lab.ClearRecords();
        // Starts each case offline, so that the call is seen to set the flag.
        app.m_bOnline = false;
        // The checks follow without processing events, so the request and the replacement must be
        // complete when the call returns.
        EXPECT_EQ(frame->OnConnectionResult(true), 0);
        EXPECT_TRUE(app.m_bOnline);
        EXPECT_EQ(ReadAll(data / "pricelist.xml"), c.replaced ? c.served : "old");
        if (c.replaced) {   // the document's price list is the new one
            EXPECT_NE(doc->GetPriceList().GetTree(), nullptr);
        }
        // Holds for the refused answers too: no partial or unusable download stays behind.
        EXPECT_FALSE(fs::exists(data / "!!pricelist.xml"));
        EXPECT_EQ(Requested("/pricelist.xml"), c.asked);
    }
    // A refused price list is passed over silently; only the missing connection below brings up a
    // box.
    EXPECT_TRUE(boxes.empty());
    frame->OnConnectionResult(false);
    EXPECT_FALSE(app.m_bOnline);
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_TRUE(boxes[0].modal);
    EXPECT_EQ(boxes[0].body, fw::AppText("INTERNET_NOT_FOUND_BODY"));
    EXPECT_EQ(boxes[0].head, fw::AppText("INTERNET_NOT_FOUND_HEAD"));
}

using fwtest::StubService;

TEST_F(MainFrameUpdatesTest, ServiceProbeWakesTheRunningServiceAndWarnsOtherwise)
{
    MakeFrame();
    struct Case {
        const char* name;
        int state;   // -1: no service
        bool warned;
    };
    for (const Case& c : {Case {"running", 4, false}, Case {"paused", 7, true}, Case {"none", -1, true}}) {
        SCOPED_TRACE(c.name);
        boxes.clear();
        std::unique_ptr<StubService> service;
        if (c.state >= 0) {
            service = std::make_unique<StubService>(static_cast<uint32_t>(c.state));
            ASSERT_TRUE(service->ok());
        }
        EXPECT_EQ(frame->OnUploadServiceCheck(), 0);
        if (service) {
            // The paused service gets the control code as well. The probe sends it regardless of
            // the state, and the warning depends on what comes back.
            EXPECT_EQ(service->Controls(), std::vector<uint32_t> {fw::SERVICE_CONTROL_SCAN_JOBS});
        }
        // The warning waits for no answer: it is open as the probe returns.
        answers.Poll();
        ASSERT_EQ(boxes.size(), c.warned ? 1u : 0u);
        if (c.warned) {
            EXPECT_FALSE(boxes[0].modal);
            EXPECT_EQ(boxes[0].body, fw::AppText("UPLOAD_SERVICE_NOT_RUNNING"));
            EXPECT_EQ(boxes[0].head, fw::AppText("UPLOAD_SERVICE_NOT_RUNNING_HEAD"));
        }
        service.reset();
        // The socket file is cleared after the stub has gone, so the last case starts with no
        // service to connect to. Removing a file that is not there is no error.
        fs::remove(fw::ServiceControlSocketPath(fw::kUploadServiceName));
    }
}

TEST_F(MainFrameUpdatesTest, StartupTimerWalksTheContentFoldersOnce)
{
    MakeFrame();
    frame->OnStartupTimer();
    fw::CContentLoaderThread* loader = frame->GetContentLoader();
    ASSERT_NE(loader, nullptr);
    // The folders are walked in the background, hence the wait for the count.
    ASSERT_TRUE(WaitUntil([&] { return loader->FoldersDone() == 6; }));
    // A second call must keep the same loader; a new one would walk the folders again.
    frame->OnStartupTimer();
    EXPECT_EQ(frame->GetContentLoader(), loader);
}

// Eats the private messages posted to the frame and keeps their numbers.
class MessageTap : public QObject {
public:
    std::vector<uint32_t> messages;
    // Returning true stops a private message here, so the frame does not act on it. Other events
    // return false and reach the frame as usual.
    bool eventFilter(QObject*, QEvent* e) override
    {
        if (auto* m = fw::AsMessageEvent(e)) {
            messages.push_back(m->Message());
            return true;
        }
        return false;
    }
};

// The sample card, five times, in the user's basket.
void MainFrameUpdatesTest::PutSampleCardInTheBasket()
{
    // The basket is read when a document is made, so the callers run this before they create one.
    // The entry names the copied card by its full path.
    const fs::path card = user / "Products" / "Card" / "000001";
    fs::create_directories(card.parent_path());
    fs::copy(fwtest::LabFolder() / "Products" / "Card" / "000001", card, fs::copy_options::recursive);
    Write(user / "Products" / "basket.dat",
          "<basket><actioncode></actioncode><product><productcode>CARD-A6</productcode>"
          "<classification>6</classification><productid>1</productid><path>" + card.string() +
              "</path><constellation>0</constellation><quantity>5</quantity><productguid>c1</productguid></product>"
              "</basket>");
}

TEST_F(MainFrameUpdatesTest, OrderIsPricedOnlineWithTheBrowsersAgent)
{
    PutSampleCardInTheBasket();
    lab.AddRoute("POST", "/calc", [](const fw::LabRequest&, fw::LabAnswer& a) {
        // The total is written with a decimal comma; 9,75 must be read as 9.75.
        a.body = "<A><Body><Type>T</Type><Ordercalculation><Total><Total>9,75</Total></Total>"
                 "</Ordercalculation></Body></A>";
    });
    SetConfig("ONLINE_CALCULATION_URL", lab.Url("/calc"));
    SetConfig("PROGVERSION", "demo 1");

    // Without a main window there is no browser to ask.
    doc = std::make_unique<fw::CFramewrightDoc>(app);
    ASSERT_TRUE(doc->OnNewDocument());
    EXPECT_EQ(doc->CalculateOrderOnline(), 0);
    EXPECT_EQ(lab.RequestCount(), 0u);

    MakeFrame();
    // A frame alone is not enough: until OnCreateClient has made the web view, the call returns 0.
    EXPECT_EQ(doc->CalculateOrderOnline(), 0);   // no top web view yet
    ASSERT_TRUE(frame->OnCreateClient());
    ASSERT_EQ(doc->GetBasket().Products().size(), 1u);
    ASSERT_EQ(doc->CalculateOrderOnline(), 1);
    EXPECT_DOUBLE_EQ(doc->GetOrderCalculation().getTotal(), 9.75);
    // Exactly one request in all, so the two calls that returned 0 sent nothing.
    ASSERT_EQ(lab.Requests().size(), 1u);
    // The engine's own agent: the view's profile carries the lab's text.
    const std::string browser = frame->GetOnlineView()->GetEngineUserAgent();
    EXPECT_FALSE(browser.empty());
    // The agent sent is the browser's own followed by the lab's text, whose last part is the
    // PROGVERSION set above.
    EXPECT_EQ(lab.Requests()[0].Header("user-agent"), browser + " Kestrel_ZIV (6.0.52.0; demo 1)");
    EXPECT_EQ(lab.Requests()[0].body, doc->GetOrderXmlText());
}

TEST_F(MainFrameUpdatesTest, PagesWaitForThePriceWithoutHoldingTheWindow)
{
    PutSampleCardInTheBasket();
    // The lab answers only when the test lets it.
    auto asked = std::make_shared<std::atomic<int>>(0);
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    lab.AddRoute("POST", "/calc", [released, asked](const fw::LabRequest&, fw::LabAnswer& a) {
        ++*asked;
        // The limit lets the handler end even if the test never releases it.
        released.wait_for(std::chrono::seconds(30));
        a.body = "<A><Body><Type>T</Type><Ordercalculation><Total><Total>4,50</Total></Total>"
                 "</Ordercalculation></Body></A>";
    });
    SetConfig("ONLINE_CALCULATION_URL", lab.Url("/calc"));
    doc = std::make_unique<fw::CFramewrightDoc>(app);
    ASSERT_TRUE(doc->OnNewDocument());
    MakeFrame();
    ASSERT_TRUE(frame->OnCreateClient());

    // Hides the fixture's member of the same name; here it collects the results passed to the two
    // callbacks.
    std::vector<int> answers;
    // Two pages ask before the first answer is there. Both callbacks must run with 1, from a
    // single request.
    doc->CalculateOrderOnlineLater([&](int r) { answers.push_back(r); });
    doc->CalculateOrderOnlineLater([&](int r) { answers.push_back(r); });
    // The event loop runs while the lab thinks.
    ASSERT_TRUE(WaitUntil([&] { return *asked == 1; }));
    QCoreApplication::processEvents();
    EXPECT_TRUE(answers.empty());
    release.set_value();
    ASSERT_TRUE(WaitUntil([&] { return answers.size() == 2u; }));
    EXPECT_EQ(answers, (std::vector<int>{1, 1}));
    EXPECT_DOUBLE_EQ(doc->GetOrderCalculation().getTotal(), 4.5);
    EXPECT_EQ(*asked, 1);   // the second page took the first answer
}

TEST_F(MainFrameUpdatesTest, DocumentEndsWhileThePriceIsAsked)
{
    PutSampleCardInTheBasket();
    auto asked = std::make_shared<std::atomic<int>>(0);
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    lab.AddRoute("POST", "/calc", [released, asked](const fw::LabRequest&, fw::LabAnswer& a) {
        ++*asked;
        released.wait_for(std::chrono::seconds(60));
        a.body = "<A/>";
    });
    SetConfig("ONLINE_CALCULATION_URL", lab.Url("/calc"));
    doc = std::make_unique<fw::CFramewrightDoc>(app);
    ASSERT_TRUE(doc->OnNewDocument());
    MakeFrame();
    ASSERT_TRUE(frame->OnCreateClient());
    bool answered = false;
    doc->CalculateOrderOnlineLater([&](int) { answered = true; });
    // The document must end during an open request, not before it has reached the server.
    ASSERT_TRUE(WaitUntil([&] { return *asked == 1; }));
    // The document cancels the request and waits for its thread; no answer
    // reaches a page afterwards.
    QElapsedTimer t;
    t.start();
    frame.reset();
    doc.reset();
    // Well below the lab's minute: the end did not wait for its answer.
    EXPECT_LT(t.elapsed(), 30000);
    // Lets the handler finish, so the lab server need not sit out the minute when the fixture
    // ends.
    release.set_value();
    // A callback still queued would run now and set the flag before it is checked.
    QCoreApplication::processEvents();
    EXPECT_FALSE(answered);
}

TEST_F(MainFrameUpdatesTest, StartupTimerReportsBasketProductsLeftOut)
{
    // The empty basket is the counter-check: the message must come only when a product was left
    // out.
    for (bool leftOut : {false, true}) {
        SCOPED_TRACE(leftOut);
        fs::create_directories(user / "Products");
        Write(user / "Products" / "basket.dat",
              std::string("<basket><actioncode></actioncode>") +
                  (leftOut ? "<product><classification>9</classification><productcode>NO-SUCH-TYPE</productcode>"
                             "<constellation>0</constellation></product>"
                           : "") +
                  "</basket>");
        MakeFrame();
        EXPECT_EQ(doc->GetBasket().HasLeftOutProducts(), leftOut);
        MessageTap tap;
        frame->installEventFilter(&tap);
        frame->OnStartupTimer();
        // Delivers only the private messages already posted to the frame. The event loop does not
        // run, so no timer or other event can add to what the tap collects.
        QCoreApplication::sendPostedEvents(frame.get(), fw::CMessageEvent::EventType());
        frame->removeEventFilter(&tap);
        // The message must have been posted exactly once; a repeated one would not count as
        // posted.
        const bool posted = std::count(tap.messages.begin(), tap.messages.end(), fw::kMsgProductsNotLoaded) == 1;
        EXPECT_EQ(posted, leftOut);
    }
}

} // namespace

#include "mainframe_updates_test.moc"
