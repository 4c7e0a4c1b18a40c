// The render pages view: progress, the job file, the hand-over into the
// service's "input" folder and the wake-up, and what stays when any of it fails.

#include "common/handedover.h"
#include "common/qtapp.h"
#include "controls/dlgmessagebox.h"
#include "common/scopedenv.h"
#include "common/smalldisk.h"
#include "common/stubservice.h"
#include "common/tempdir.h"
#include "controls/appaccess.h"
#include "controls/dlgmessagebox.h"
#include "delivery/fakedeliverydoc.h"
#include "delivery/deliverydocument.h"
#include "delivery/orderhandover.h"
#include "delivery/orderrender.h"
#include "delivery/renderpagesview.h"
#include "delivery/viewtestutil.h"
#include "platform/qt/postmessage.h"
#include "service/uploadjob.h"

#include <QApplication>
#include <QCoreApplication>
#include <QLabel>

#include <gtest/gtest.h>

#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fcntl.h>
#include <grp.h>
#include <sys/socket.h>
#include <sys/un.h>

#include <cerrno>
#include <cstdio>
#include <fstream>
#include <functional>
#include <initializer_list>
#include <memory>
#include <set>

namespace {

using namespace fw;
namespace fs = std::filesystem;

fs::path BuildFolder()
{
    const char* dir = std::getenv("FW_BINARY_DIR");
    return dir ? fs::path(dir) : fs::current_path();
}

std::string ReadAll(const fs::path& p)
{
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The upload service's list of the asker's jobs, naming these sessions, with
// what it says beside them.
std::string JobList(std::initializer_list<const char*> sessions, const UploadJobListNotes& notes = {})
{
    std::vector<UploadJobSummary> jobs;
    for (const char* session : sessions) {
        UploadJobSummary job;
        job.session = session;
        jobs.push_back(job);
    }
    return FormatUploadJobSummaries(jobs, servicecontrol_wire::kMaxQueryAnswer, notes);
}

UploadJobListNotes CutShort()
{
    UploadJobListNotes notes;
    notes.whole = false;
    return notes;
}

UploadJobListNotes CannotOpen(const std::string& folder)
{
    UploadJobListNotes notes;
    notes.unreadableFolder = folder;
    notes.logPlace = "/var/log/dockferry.log";
    return notes;
}

// A socket file left behind by a killed service: nobody listens on it.
void LeaveDeadServiceSocket()
{
    const fs::path socketPath = ServiceControlSocketPath("Dockferry");
    fs::create_directories(socketPath.parent_path());
    const int fd = ::socket(AF_UNIX, SOCK_SEQPACKET, 0);
    sockaddr_un addr {};
    addr.sun_family = AF_UNIX;
    std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", socketPath.c_str());
    EXPECT_EQ(0, ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr));
    ::close(fd);
}

COrderImage Page(const std::string& id, bool mask)
{
    COrderImage r;
    r.m_strExternalId = id;
    r.m_strTargetFile = id + ".jpg";
    r.m_strPageKey = "2_ALB_1_0.jpg";
    r.m_bMask = mask;
    return r;
}

// The document's side: an order folder with three rendered files.
class FakeDocument : public fwtest::FakeDeliveryDoc {
public:
    FakeDocument()
    {
        fs::create_directories(order);
        std::ofstream(order / "p1.jpg") << "page one";
        std::ofstream(order / "p1.png") << "mask one";
        std::ofstream(order / "p2.jpg") << "page two";   // its mask is missing
        std::ofstream(order / "pic.jpg") << "picture";
        std::ofstream(order / kOrderFileName) << "<order/>";
        records = {Page("p1", true), Page("p2", true), Page("pic", false)};
        records[2].m_strSourcePath = "/home/user/Pictures/pic.jpg";
        records[2].m_strPageKey.clear();
        session = "S-1001";
        prepareResult = 3;
    }
    int PrepareOrderFolder(QObject* target) override
    {
        ++prepared;
        this->target = target;
        return prepareResult;
    }
    std::string GetOrderFolder() const override { return folder; }
    void ForgetOrderFolder() override { folder.clear(); }
    std::string GetUploadUrl() const override { return "http://127.0.0.1:1/upload"; }
    std::string GetFinalizeUrl() const override { return "http://127.0.0.1:1/finalize"; }
    std::string GetUploadServiceFolder() const override { return service.string(); }
    void CopyRenderedPages(std::deque<COrderImage>& out) const override { out = records; }
    void OnOrderDelivered() override { ++delivered; }
    void DeleteOrderFolder() override { ++deleted; }

    fwtest::TempDir dir;
    fs::path order = dir / "MVCD-order";
    fs::path service = dir / "Dockferry";
    std::string folder = order.string();
    std::deque<COrderImage> records;
    QObject* target = nullptr;
    int prepared = 0;
    int delivered = 0;
    int deleted = 0;
};

// The notices shown since the last look, as the keys of their texts; each
// is closed once read.
std::vector<std::string> NoticesShown()
{
    static const char* const keys[] = {"UPLOAD_ORDER_NOT_SENT",     "UPLOAD_ORDER_NOT_TAKEN",
                                       "UPLOAD_ORDER_SERVICE_BUSY", "UPLOAD_ORDER_NOT_YET",
                                       "RENDER_PAGES_CANT_PREPARE", "RENDER_PAGES_DISK_FULL"};
    QCoreApplication::processEvents();
    std::vector<std::string> shown;
    for (QWidget* w : QApplication::topLevelWidgets()) {
        auto* box = qobject_cast<DlgMessageBox*>(w);
        if (!box || !box->isVisible())
            continue;
        std::string key = "?" + box->m_strBody.toStdString();
        for (const char* k : keys)
            if (box->m_strBody.contains(AppText(k).section(QStringLiteral("%1"), 0, 0)))
                key = k;
        shown.push_back(key);
        box->close();
    }
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    return shown;
}

class RenderPagesViewTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        fwtest::LabApp();
        view.resize(800, 600);
    }
    void Send(uint32_t message, uintptr_t w = 0) { SendWindowMessage(&view, message, w, 0); }
    // Runs the posted hand-over step and waits for the service's answer.
    static void Settle(CRenderPagesView& v)
    {
        for (int i = 0; i < 5; ++i)
            QCoreApplication::processEvents();
        EXPECT_TRUE(fwtest::WaitUntil([&] { return !v.IsAskingService(); }));
    }

    fwtest::TempDir runtime;
    fwtest::ScopedEnv runtimeEnv {"FW_SERVICE_RUNTIME_DIR", runtime.path().string()};
    FakeDocument doc;
    fwtest::RegisteredDocument registered {&doc};
    CRenderPagesView view;
};

TEST_F(RenderPagesViewTest, ProgressCountsFilesAndHandsTheOrderOver)
{
    fwtest::StubService service(SERVICE_RUNNING);
    ASSERT_TRUE(service.ok());
    service.AnswerQueries(JobList({"S-0999", "S-1001"}));
    // "input" as the service makes it.
    fs::create_directories(doc.service / "input");
    ASSERT_EQ(0, ::chmod((doc.service / "input").c_str(), 03733));
    view.OnInitialUpdate();
    EXPECT_EQ(1, doc.prepared);
    EXPECT_EQ(&view, doc.target);
    EXPECT_EQ("0%", view.GetPercentText().toStdString());

    // A file before the count moves only the counter.
    Send(kMsgRenderImageReady);
    EXPECT_EQ(1, view.GetDone());
    EXPECT_EQ(0, view.GetProgress());
    Send(kMsgRenderCount, 3);
    EXPECT_EQ(0, view.GetDone());
    const char* expected[] = {"34%", "68%", "100%"};
    for (const char* text : expected) {
        Send(kMsgRenderImageReady);
        EXPECT_EQ(text, view.GetPercentText().toStdString());
    }
    EXPECT_EQ(100, view.GetProgress());
    view.show();
    view.grab().save(QString::fromStdString((BuildFolder() / "renderpagesview.png").string()));

    const fs::path order = doc.order;
    Send(kMsgRenderDone);
    // The job file, read back before the hand-over step runs.
    CUploadJob job;
    ASSERT_EQ(1, job.Load(order / "upload.dat"));
    EXPECT_EQ("S-1001", job.GetSession());
    EXPECT_EQ("http://127.0.0.1:1/upload", job.GetUrl());
    EXPECT_EQ("http://127.0.0.1:1/finalize", job.GetFinalizeUrl());
    const auto& files = job.GetFiles();
    ASSERT_EQ(4u, files.size());
    EXPECT_EQ("p1.jpg", files[0].filename);
    EXPECT_EQ(0, files[0].ismask);
    EXPECT_EQ("p1.png", files[1].filename);
    EXPECT_EQ(1, files[1].ismask);
    EXPECT_EQ("p1", files[1].external_itemid);
    EXPECT_EQ("p2.jpg", files[2].filename);   // no mask file, no mask entry
    EXPECT_EQ("pic.jpg", files[3].filename);
    EXPECT_EQ("/home/user/Pictures/pic.jpg", files[3].orgfilename);

    Settle(view);
    // Under a name nobody could take first, never the session's.
    const fs::path handed = fwtest::HandedOverFolder(doc.service / "input", "S-1001");
    ASSERT_TRUE(fs::is_directory(handed));
    EXPECT_EQ(std::string::npos, handed.filename().string().find("S-1001"));
    EXPECT_FALSE(fwtest::HasHandOverUnderWay(doc.service / "input"));
    EXPECT_FALSE(fs::exists(order));
    EXPECT_EQ("page one", ReadAll(handed / "p1.jpg"));
    EXPECT_EQ("picture", ReadAll(handed / "pic.jpg"));
    EXPECT_TRUE(fs::exists(handed / "upload.dat"));
    // As the service takes it: the folder 2770, the files 0660.
    struct stat st {};
    ASSERT_EQ(0, ::stat(handed.c_str(), &st));
    EXPECT_EQ(02770u, st.st_mode & 07777);
    ASSERT_EQ(0, ::stat((handed / "p1.jpg").c_str(), &st));
    EXPECT_EQ(0660u, st.st_mode & 07777);
    EXPECT_TRUE(doc.folder.empty());
    EXPECT_EQ(std::vector<uint32_t> {SERVICE_CONTROL_SCAN_JOBS}, service.Controls());
    EXPECT_EQ(std::vector<std::string> {"upload.htm"}, doc.pages);
    EXPECT_EQ(std::vector<uint32_t> {SERVICE_QUERY_UPLOAD_JOBS}, service.Queries());
    EXPECT_TRUE(NoticesShown().empty());
    EXPECT_EQ(1, doc.delivered);
}

// Handed over, the order is the service's to send: when the service is not
// running, cannot open its folders, is too busy to answer, or has not come to
// the order yet (its list whole or cut short by its time), the customer is
// told which. Only a folder the service says it cannot open is a fault;
// before "not yet" the service is asked again a little later.
TEST_F(RenderPagesViewTest, TheCustomerHearsWhenTheServiceDoesNotHaveTheOrder)
{
    enum class Service { None, Dead, Running, Silent };
    struct Case {
        const char* name;
        Service service;
        std::string jobs;   // what the running service lists
        std::vector<std::string> messages;
        int queryError = 0;
        bool startBoxOpen = false;   // the start's box of a stopped service left open
    };
    for (const Case& c :
         {Case {"no service", Service::None, {}, {"UPLOAD_ORDER_NOT_SENT"}},
          Case {"no service, told at the start too", Service::None, {}, {"UPLOAD_ORDER_NOT_SENT"}, 0, true},
          Case {"socket left by a killed service", Service::Dead, {}, {"UPLOAD_ORDER_NOT_SENT"}},
          Case {"another order listed", Service::Running, JobList({"S-0999"}), {"UPLOAD_ORDER_NOT_YET"}},
          Case {"a list its time cut short", Service::Running, JobList({"S-0999"}, CutShort()), {"UPLOAD_ORDER_NOT_YET"}},
          Case {"a folder it cannot open", Service::Running, JobList({"S-0999"}, CannotOpen("/srv/d/input")),
                {"UPLOAD_ORDER_NOT_TAKEN"}},
          Case {"the order listed", Service::Running, JobList({"S-1001"}), {}},
          Case {"the order listed beside a folder it cannot open", Service::Running,
                JobList({"S-1001"}, CannotOpen("/srv/d/done")), {}},
          Case {"too busy to answer", Service::Running, {}, {"UPLOAD_ORDER_SERVICE_BUSY"}, EBUSY},
          Case {"silent at the wake-up", Service::Silent, {}, {"UPLOAD_ORDER_SERVICE_BUSY"}}}) {
        SCOPED_TRACE(c.name);
        fwtest::TempDir run;
        fwtest::ScopedEnv runEnv("FW_SERVICE_RUNTIME_DIR", run.path().string());
        std::unique_ptr<fwtest::StubService> service;
        if (c.service == Service::Dead)
            LeaveDeadServiceSocket();
        if (c.service == Service::Running) {
            service = std::make_unique<fwtest::StubService>(SERVICE_RUNNING);
            ASSERT_TRUE(service->ok());
            service->AnswerQueries(c.jobs);
            if (c.queryError)
                service->AnswerQueriesWithError(c.queryError);
        }
        if (c.service == Service::Silent) {
            service = std::make_unique<fwtest::StubService>(SERVICE_RUNNING);
            ASSERT_TRUE(service->ok());
            service->Hold();
        }
        if (c.startBoxOpen)
            ShowUploadServiceNotRunning(nullptr, false);
        FakeDocument order;
        fwtest::RegisteredDocument registered(&order);
        CRenderPagesView handing;
        handing.OnInitialUpdate();
        SendWindowMessage(&handing, kMsgRenderDone, 0, 0);
        Settle(handing);
        EXPECT_EQ(c.messages, NoticesShown());
        if (service && c.service == Service::Running) {
            EXPECT_EQ(std::vector<uint32_t> {SERVICE_CONTROL_SCAN_JOBS}, service->Controls());
            const std::vector<uint32_t> queries = service->Queries();
            ASSERT_FALSE(queries.empty());
            EXPECT_EQ(std::vector<uint32_t>(queries.size(), SERVICE_QUERY_UPLOAD_JOBS), queries);
            // Asked again before "not yet" or "busy"; an answer that has the
            // order, or names a fault, is taken at once.
            const bool final = c.messages.empty() || c.messages[0] == "UPLOAD_ORDER_NOT_TAKEN";
            if (final)
                EXPECT_EQ(1u, queries.size());
            else
                EXPECT_LT(1u, queries.size());
        }
        // The order lies with the service whatever it does, and the page of
        // orders follows.
        EXPECT_FALSE(fwtest::HandedOverFolder(order.service / "input", "S-1001").empty());
        EXPECT_EQ(std::vector<std::string> {"upload.htm"}, order.pages);
        EXPECT_EQ(1, order.delivered);
    }
}

// The notices as the customer sees them: the fault names where the service
// logs on this machine, as the service says it; the command to start it
// stays on one line.
TEST_F(RenderPagesViewTest, NoticesNameTheServicesLogAndKeepTheCommandWhole)
{
    struct Case {
        const char* picture;
        std::string jobs;   // empty: no service
        QString says;
        QString saysNot;
        QString line;       // a line that stands whole, never broken
    };
    UploadJobListNotes journal = CannotOpen("/srv/d/input");
    journal.logPlace = "journal";
    const Case cases[] = {
        {"renderpages_notice_cannotopen.png", JobList({}, CannotOpen("/srv/d/input")), QStringLiteral("the file"),
         QStringLiteral("journal"), QStringLiteral("/var/log/dockferry.log")},
        {"renderpages_notice_cannotopen_journal.png", JobList({}, journal), QStringLiteral("the system journal"),
         QStringLiteral("%1"), QStringLiteral("journalctl -u Dockferry.service")},
        {"renderpages_notice_notrunning.png", {}, QStringLiteral("as root"), QStringLiteral("%1"),
         QStringLiteral("sudo dockferry -start")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.picture);
        fwtest::TempDir run;
        fwtest::ScopedEnv runEnv("FW_SERVICE_RUNTIME_DIR", run.path().string());
        std::unique_ptr<fwtest::StubService> service;
        if (!c.jobs.empty()) {
            service = std::make_unique<fwtest::StubService>(SERVICE_RUNNING);
            ASSERT_TRUE(service->ok());
            service->AnswerQueries(c.jobs);
        }
        FakeDocument order;
        fwtest::RegisteredDocument registered(&order);
        QWidget window;
        window.resize(800, 600);
        auto* handing = new CRenderPagesView(&window);
        window.show();
        handing->OnInitialUpdate();
        SendWindowMessage(handing, kMsgRenderDone, 0, 0);
        Settle(*handing);
        DlgMessageBox* box = nullptr;
        ASSERT_TRUE(fwtest::WaitUntil([&] {
            QCoreApplication::processEvents();
            for (QWidget* w : QApplication::topLevelWidgets())
                if (auto* b = qobject_cast<DlgMessageBox*>(w); b && b->isVisible())
                    box = b;
            return box != nullptr;
        }));
        QLabel* body = nullptr;
        std::string texts;
        for (QLabel* label : box->findChildren<QLabel*>()) {
            texts += label->text().toStdString() + "|";
            if (label->text().contains(c.says))
                body = label;
        }
        ASSERT_NE(nullptr, body) << c.says.toStdString() << " not in " << texts;
        EXPECT_FALSE(body->text().contains(c.saysNot)) << body->text().toStdString();
        // The command or file is a line of its own, and it fits the label's
        // width: it is never broken.
        int whole = 0;
        for (const QString& line : body->text().split(QLatin1Char('\n'))) {
            if (line.trimmed() == c.line) {
                ++whole;
                EXPECT_LE(body->fontMetrics().horizontalAdvance(line), body->contentsRect().width());
            }
        }
        EXPECT_EQ(1, whole) << body->text().toStdString();
        box->grab().save(QString::fromStdString((BuildFolder() / c.picture).string()));
        box->close();
        QCoreApplication::processEvents();
    }
}

// The service is asked off the window's thread. A view that goes before it
// answers (the customer closes the window) stops asking: it hears nothing,
// shows no page, and leaves no worker behind to ask on.
TEST_F(RenderPagesViewTest, AViewGoneBeforeTheServiceAnswersStopsAskingIt)
{
    fwtest::StubService service(SERVICE_RUNNING);
    ASSERT_TRUE(service.ok());
    service.AnswerQueries(JobList({"S-1001"}));
    service.Hold();
    FakeDocument order;
    fwtest::RegisteredDocument registered(&order);
    auto handing = std::make_unique<CRenderPagesView>();
    handing->OnInitialUpdate();
    SendWindowMessage(handing.get(), kMsgRenderDone, 0, 0);
    // Handed over and woken; the window's thread runs on while the service is silent.
    ASSERT_TRUE(fwtest::WaitUntil([&] { return !service.Controls().empty(); }));
    EXPECT_FALSE(fwtest::HandedOverFolder(order.service / "input", "S-1001").empty());
    EXPECT_TRUE(handing->IsAskingService());
    EXPECT_TRUE(order.pages.empty());

    // Gone, the view has ended its worker: nobody waits for the answer.
    handing.reset();
    EXPECT_TRUE(service.HeldAskerGone());
    service.Release();
    for (int i = 0; i < 5; ++i)
        QCoreApplication::processEvents();
    EXPECT_TRUE(NoticesShown().empty());
    EXPECT_TRUE(order.pages.empty());
    EXPECT_EQ(1, order.delivered);
}

// Every failure is told once, nothing reaches the service, and the customer
// goes back to the cart (the import's state, where the paid order is held)
// after the failed try's pages went.
TEST_F(RenderPagesViewTest, AFailureIsToldAndLeadsBackToTheCartWithoutItsPages)
{
    struct Case {
        const char* what;
        std::function<void(FakeDocument&, CRenderPagesView&)> fail;
    };
    const Case cases[] = {
        {"the order folder cannot be prepared",
         [](FakeDocument& d, CRenderPagesView& v) {
             d.prepareResult = -1;
             v.OnInitialUpdate();
         }},
        {"the render failed (a picture that cannot be read)",
         [](FakeDocument&, CRenderPagesView& v) {
             v.OnInitialUpdate();
             SendWindowMessage(&v, kMsgRenderFailed, 0, 0);
             SendWindowMessage(&v, kMsgRenderFailed, 0, 0);   // told once all the same
         }},
        {"upload.dat cannot be saved",
         [](FakeDocument& d, CRenderPagesView& v) {
             v.OnInitialUpdate();
             fs::create_symlink("/dev/null", d.order / "upload.dat");
             SendWindowMessage(&v, kMsgRenderDone, 0, 0);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FakeDocument d;
        fwtest::RegisteredDocument registered(&d);
        CRenderPagesView v;
        c.fail(d, v);
        Settle(v);
        EXPECT_EQ(std::vector<std::string> {"RENDER_PAGES_CANT_PREPARE"}, NoticesShown());
        EXPECT_EQ(1, d.deleted);
        EXPECT_EQ(std::vector<int> {kOnlineStateImport}, d.navigations);
        EXPECT_TRUE(fwtest::HandedOverFolder(d.service / "input", "S-1001").empty());
        EXPECT_FALSE(fwtest::HasHandOverUnderWay(d.service / "input"));
        EXPECT_EQ(0, d.delivered);
    }
    // A render stopped (the program closes, a new try begins) is told, and
    // the way it goes is left to whoever stopped it.
    view.OnInitialUpdate();
    Send(kMsgRenderStopped);
    Settle(view);
    EXPECT_EQ(std::vector<std::string> {"RENDER_PAGES_CANT_PREPARE"}, NoticesShown());
    EXPECT_TRUE(doc.navigations.empty());
    EXPECT_EQ(0, doc.deleted);
}

// A full disk is the customer's own: the notice names the disk and the
// room to make on it and sends nobody to the lab, and the way leads straight
// to the cart (where the paid order waits) after the failed try's pages went.
TEST_F(RenderPagesViewTest, AFullDiskNamesTheRoomAndLeadsStraightToTheCart)
{
    for (const int error : {ENOSPC, EDQUOT}) {
        SCOPED_TRACE(error);
        FakeDocument d;
        fwtest::RegisteredDocument registered(&d);
        CRenderPagesView v;
        v.resize(800, 600);
        v.show();
        v.OnInitialUpdate();
        SendWindowMessage(&v, kMsgRenderFailed, static_cast<uintptr_t>(error), 45);
        SendWindowMessage(&v, kMsgRenderFailed, static_cast<uintptr_t>(error), 45);   // told once all the same
        std::vector<fw::DlgMessageBox*> boxes;
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* box = qobject_cast<fw::DlgMessageBox*>(w); box && box->isVisible())
                boxes.push_back(box);
        ASSERT_EQ(1u, boxes.size());
        const std::string body = boxes.front()->m_strBody.toStdString();
        EXPECT_EQ("The disk holding " + d.dir.path().string() + " is full: about 45 MB more are needed.\n\n" +
                      AppText("RENDER_PAGES_DISK_FULL").toStdString(),
                  body);
        EXPECT_EQ(std::string::npos, body.find("lab"));
        if (error == ENOSPC)
            boxes.front()->grab().save(QString::fromStdString((BuildFolder() / "renderpages_disk_full.png").string()));
        Settle(v);
        EXPECT_EQ(1, d.deleted);
        EXPECT_TRUE(d.navigations.empty());
        EXPECT_EQ(std::vector<std::string> {"shoppingcart.htm"}, d.pages);
        EXPECT_EQ(0, d.delivered);
        boxes.front()->done(fw::IDOK);
    }

    // The job file is the last thing written before the hand-over: a full
    // disk there is told the same way, and nothing reaches the service.
    FakeDocument d;
    fwtest::SmallDisk disk(d.order, 1 << 20);
    if (!disk.Ok())
        GTEST_SKIP() << "a small disk cannot be mounted here (not root)";
    ASSERT_TRUE(disk.Fill(0));
    fwtest::RegisteredDocument registered(&d);
    CRenderPagesView v;
    v.OnInitialUpdate();
    SendWindowMessage(&v, kMsgRenderDone, 0, 0);
    Settle(v);
    EXPECT_EQ(std::vector<std::string> {"RENDER_PAGES_DISK_FULL"}, NoticesShown());
    EXPECT_TRUE(fwtest::HandedOverFolder(d.service / "input", "S-1001").empty());
    EXPECT_EQ(std::vector<std::string> {"shoppingcart.htm"}, d.pages);
    EXPECT_EQ(0, d.delivered);
}

TEST_F(RenderPagesViewTest, ABadSessionIsRefusedBeforeAnythingIsTouched)
{
    for (const std::string session : {"", "..", "../x", "a/b", ".hidden", "order.tmp", "x\ny"}) {
        SCOPED_TRACE(session);
        doc.session = session;
        doc.prepared = 0;
        view.OnInitialUpdate();
        EXPECT_EQ(0, doc.prepared);   // not even rendered
        EXPECT_EQ(std::vector<std::string> {"RENDER_PAGES_CANT_PREPARE"}, NoticesShown());
        // A hand-over reached anyhow refuses too.
        EXPECT_EQ(HandOverResult::BadSession, HandOverOrderFolder(doc.folder, doc.service.string(), session));
    }
    EXPECT_FALSE(fs::exists(doc.service / "input"));
    EXPECT_TRUE(fs::exists(doc.order / "p1.jpg"));
}

TEST(OrderHandOverTest, AFailedMoveLeavesInputUntouchedAndTheOrderWhole)
{
    fwtest::TempDir dir;
    const fs::path order = dir / "order";
    const fs::path service = dir / "service";
    fs::create_directories(order);
    std::ofstream(order / "a.jpg") << "A";
    std::ofstream(order / "upload.dat") << "<uploadjob><session>S-1</session></uploadjob>";
    // The service takes no link: the hand-over does not give it one.
    fs::create_symlink("/etc/passwd", order / "link.jpg");
    EXPECT_EQ(HandOverResult::MoveFailed, HandOverOrderFolder(order.string(), service.string(), "S-1"));
    EXPECT_TRUE(fs::is_empty(service / "input"));
    EXPECT_EQ("A", ReadAll(order / "a.jpg"));
    EXPECT_TRUE(fs::exists(order / "upload.dat"));
    EXPECT_TRUE(fs::is_symlink(order / "link.jpg"));

    // Without it the order goes.
    fs::remove(order / "link.jpg");
    std::string name;
    ASSERT_EQ(HandOverResult::Done, HandOverOrderFolder(order.string(), service.string(), "S-1", &name));
    EXPECT_EQ("A", ReadAll(service / "input" / name / "a.jpg"));
    EXPECT_EQ(service / "input" / name, fwtest::HandedOverFolder(service / "input", "S-1"));
    EXPECT_FALSE(fs::exists(order));

    // An order folder that is not there moves nothing.
    EXPECT_EQ(HandOverResult::MoveFailed, HandOverOrderFolder((dir / "none").string(), service.string(), "S-2"));
    EXPECT_EQ(1, std::distance(fs::directory_iterator(service / "input"), fs::directory_iterator()));
}

// Names another user leaves in "input" do not stand in the way: the session's
// name, its ".tmp", and a hundred names of the form the hand-over once took.
// The order goes under a name of its own, drawn anew each time, and what
// was there stays as it was.
TEST(OrderHandOverTest, NamesLeftInInputDoNotStandInTheWay)
{
    fwtest::TempDir dir;
    const fs::path input = dir / "service" / "input";
    fs::create_directories(input / "S-1");
    std::ofstream(input / "S-1" / "upload.dat") << "theirs";
    std::ofstream(input / "S-1.tmp") << "";
    for (int n = 2; n <= 100; ++n)
        std::ofstream(input / ("S-1_" + std::to_string(n) + ".tmp")) << "";
    std::set<std::string> names;
    for (int i = 0; i < 2; ++i) {
        const fs::path order = dir / ("order" + std::to_string(i));
        fs::create_directories(order);
        std::ofstream(order / "a.jpg") << "A" << i;
        std::string name;
        ASSERT_EQ(HandOverResult::Done, HandOverOrderFolder(order.string(), (dir / "service").string(), "S-1", &name));
        EXPECT_EQ("A" + std::to_string(i), ReadAll(input / name / "a.jpg"));
        EXPECT_EQ(std::string::npos, name.find("S-1")) << name;
        names.insert(name);
    }
    EXPECT_EQ(2u, names.size());
    EXPECT_EQ("theirs", ReadAll(input / "S-1" / "upload.dat"));
    EXPECT_EQ(103, std::distance(fs::directory_iterator(input), fs::directory_iterator()));
}

// A desktop user outside the service's group hands over into the service's
// "input": the order gets the service's group, 2770 and 0660, and the
// service's user can read every file.
TEST(OrderHandOverTest, ADesktopUserHandsOverInTheServicesGroup)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to act as the desktop user and the service";
    // getpwnam answers in one static record: the values are taken at once.
    const passwd* desktop = ::getpwnam("nobody");
    if (!desktop)
        GTEST_SKIP() << "needs the user nobody";
    const uid_t desktopUid = desktop->pw_uid;
    const gid_t desktopGid = desktop->pw_gid;
    const passwd* service = ::getpwnam("daemon");
    if (!service || service->pw_gid == desktopGid || service->pw_uid == 0 || desktopUid == 0)
        GTEST_SKIP() << "needs the users nobody and daemon in different groups";
    const uid_t serviceUid = service->pw_uid;
    const gid_t serviceGid = service->pw_gid;
    fwtest::TempDir dir;
    ASSERT_EQ(0, ::chmod(dir.path().c_str(), 0755));
    const fs::path data = dir / "data";
    const fs::path input = data / "input";
    const fs::path home = dir / "home";   // the desktop user's, like its temporary folder
    const fs::path order = home / "order";
    fs::create_directories(input);
    fs::create_directories(order);
    ASSERT_EQ(0, ::chown(home.c_str(), desktopUid, desktopGid));
    ASSERT_EQ(0, ::chown(data.c_str(), serviceUid, serviceGid));
    ASSERT_EQ(0, ::chown(input.c_str(), serviceUid, serviceGid));
    ASSERT_EQ(0, ::chmod(input.c_str(), 03733));
    ASSERT_EQ(0, ::chown(order.c_str(), desktopUid, desktopGid));
    ASSERT_EQ(0, ::chmod(order.c_str(), 0700));

    auto runAs = [](uid_t uid, gid_t gid, const std::function<int()>& work) {
        const pid_t child = ::fork();
        if (child == 0) {
            if (::setgroups(0, nullptr) != 0 || ::setgid(gid) != 0 || ::setuid(uid) != 0)
                ::_exit(255);
            ::_exit(work() & 0xff);
        }
        int status = 0;
        ::waitpid(child, &status, 0);
        return WIFEXITED(status) ? WEXITSTATUS(status) : 254;
    };
    const int handed = runAs(desktopUid, desktopGid, [&] {
        ::umask(022);
        std::ofstream(order / "page.jpg") << "page bytes";
        std::ofstream(order / "upload.dat") << "<uploadjob><session>S-7</session></uploadjob>";
        return static_cast<int>(HandOverOrderFolder(order.string(), data.string(), "S-7"));
    });
    ASSERT_EQ(static_cast<int>(HandOverResult::Done), handed);
    const fs::path taken = fwtest::HandedOverFolder(input, "S-7");
    ASSERT_FALSE(taken.empty());
    struct stat st {};
    ASSERT_EQ(0, ::lstat(taken.c_str(), &st));
    EXPECT_EQ(serviceGid, st.st_gid);
    EXPECT_EQ(02770u, st.st_mode & 07777);
    for (const char* name : {"page.jpg", "upload.dat"}) {
        ASSERT_EQ(0, ::lstat((taken / name).c_str(), &st)) << name;
        EXPECT_EQ(serviceGid, st.st_gid) << name;
        EXPECT_EQ(0660u, st.st_mode & 07777) << name;
        EXPECT_EQ(1u, st.st_nlink) << name;
    }
    EXPECT_FALSE(fs::exists(order));
    // The service's user reads the order and may write its job file.
    const int serviceSees = runAs(serviceUid, serviceGid, [&] {
        std::ifstream in(taken / "page.jpg");
        std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        const int fd = ::open((taken / "new.part").c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
        return (bytes == "page bytes" ? 0 : 1) | (fd >= 0 ? 0 : 2);
    });
    EXPECT_EQ(0, serviceSees);
}

} // namespace
