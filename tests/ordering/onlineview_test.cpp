#include "ordering/windows/onlineview.h"

#include "ordering/windows/scriptbridge.h"

#include <algorithm>
#include <chrono>
#include <future>
#include <thread>

#include <signal.h>

#include <QApplication>
#include <QLabel>
#include <QMessageBox>
#include <QTimer>
#include <QWebEngineLoadingInfo>
#include <QWebEngineProfile>
#include <QWebEngineUrlRequestInterceptor>

#include <gtest/gtest.h>

#include "bridgefixture.h"
#include "recordingframe.h"
#include "recordingorderdocument.h"
#include "common/qtapp.h"
#include "common/tempdir.h"
#include "controls/dlgmessagebox.h"
#include "tools/labserver.h"

namespace fw {
namespace {

namespace fs = std::filesystem;

constexpr const char* kAccountAnswer =
    "<?xml version=\"1.0\"?><Response><Header><Error Code=\"0\"></Error></Header>"
    "<Body><Type>AuthenticatedResponse</Type><Account><Email>ann@example.org</Email>"
    "<Password>s3cret</Password><Name>Ann</Name></Account></Body></Response>";

struct FakeOrder : fwtest::RecordingOrderDocument, IOnlineRequestSource {
    // IOnlineOrderDocument
    std::string GetConfigValue(std::string_view key) const override
    {
        auto it = config.find(std::string(key));
        return it == config.end() ? std::string() : it->second;
    }
    bool FolderExists(const std::string&) const override { return false; }
    bool CreateFolder(const std::string&) override { return false; }
    // IOnlineRequestSource
    std::string GetLoginUser() const override { return user; }
    std::string GetLoginPassword() const override { return password; }
    bool HasCdWriter() override { return false; }
    void SetHasCdWriter(const std::string& text) override { cdWriter = text; }
    std::string GetOrderXmlText() const override
    {
        return "<?xml version=\"1.0\" encoding=\"UTF-8\"?><XmlZivOrder><Hascdwriter>" + cdWriter +
               "</Hascdwriter></XmlZivOrder>";
    }
    std::string GetFinalizeUrl() const override { return state.finalizeUrl; }

    std::map<std::string, std::string> config;
    std::string cdWriter;
};

// The view with its questions answered by the test.
class TestOnlineView : public COnlineView {
public:
    using COnlineView::COnlineView;
    int AskMessageBox(const std::string& textKey, const std::string&, uint32_t) override
    {
        asked.push_back(textKey);
        return IDNO;
    }
    void ShowErrorText(const std::string& text) override { errors.push_back(text); }
    void ShowPlainMessage(const std::string& text) override { errors.push_back(text); }
    std::vector<std::string> asked, errors;
};

struct OnlineFixture {
    explicit OnlineFixture(int loadTimeoutMs = COnlineView::kDefaultLoadTimeoutMs)
    {
        CFramewrightApp& app = fwtest::LabApp();
        savedData = app.m_strDataFolder;
        app.m_strDataFolder = dir.path().string();
        fs::create_directories(dir / "content");
        for (const char* page : {"default.htm", "shoppingcart.htm"})
            fwtest::WriteFileBytes(dir / "content" / page,
                                   "<html><script>function OnLoadExternal() {}</script><body>page</body></html>");
        EXPECT_TRUE(server.Start());
        order.config["ONLINE_REGISTER_URL"] = server.Url("/register");
        order.config["ONLINE_IMPORTORDER_URL"] = server.Url("/import");
        COnlineView::Links links;
        links.document = &order;
        links.requests = &order;
        links.progVersion = "6.0";
        links.loadTimeoutMs = loadTimeoutMs;
        links.frame = &frame;
        links.loginUser = [this] { return loginUser; };
        links.log = [this](const std::string& text) { log += text + "\n"; };
        links.canLeaveMainView = [this] {
            ++leaveAsked;
            return mayLeave;
        };
        view = std::make_unique<TestOnlineView>(links);
        view->resize(640, 480);
        // Shown, as in the window: what is not shown is not covered.
        view->show();
        QObject::connect(view->Page(), &QWebEnginePage::loadFinished, [this](bool ok) {
            if (ok)
                loaded = view->Page()->url().fileName();
        });
        // What the engine told of each load, for a failure's message.
        QObject::connect(view->Page(), &QWebEnginePage::loadingChanged, [this](const QWebEngineLoadingInfo& info) {
            loads += std::to_string(int(info.status())) + " " + info.url().toString().toStdString() + " " +
                     std::to_string(int(info.errorDomain())) + "/" + std::to_string(info.errorCode()) + " " +
                     info.errorString().toStdString() + "\n";
        });
        // The start page, loaded (the address changes before the document).
        EXPECT_TRUE(fwtest::WaitFor([&] { return loaded == "default.htm"; }));
    }
    ~OnlineFixture()
    {
        view.reset();
        fwtest::LabApp().m_strDataFolder = savedData;
    }
    void Answer(const std::string& path, const std::string& xml, int status = 200)
    {
        server.AddRoute(path == "/import" ? "POST" : "GET", path, [xml, status](const LabRequest&, LabAnswer& a) {
            a.status = status;
            a.body = xml;
            a.contentType = "text/xml";
        });
    }

    fwtest::TempDir dir;
    std::string savedData;
    RecordingFrame frame;
    CLabServer server;
    FakeOrder order;
    std::string log;
    int leaveAsked = 0;
    bool mayLeave = true;
    QString loaded;
    std::string loads;
    std::string loginUser;   // the user name Options holds
    std::unique_ptr<TestOnlineView> view;
};

TEST(OnlineView, RegisterAnswerIsReadAndTheImportPostsTheOrder)
{
    OnlineFixture f;
    f.Answer("/register", kAccountAnswer);
    f.Answer("/import", "<Response><Header><Error Code=\"0\"/></Header><Body><Type>CanceledResponse</Type></Body></Response>");
    // The answers are read, never shown: the start page's picture covers
    // the view from each request until the next page has loaded.
    std::vector<bool> coveredAtAnswer;
    QObject::connect(f.view.get(), &COnlineView::answerHandled,
                     [&] { coveredAtAnswer.push_back(f.view->IsAnswerCovered()); });
    ASSERT_TRUE(fwtest::WaitFor([&] { return !f.view->IsAnswerCovered(); }));
    f.view->Navigate("", STATE_REGISTER);
    EXPECT_TRUE(f.view->IsAnswerCovered());
    ASSERT_TRUE(fwtest::WaitFor([&] { return f.order.logins == 1; }));
    EXPECT_EQ(f.order.user, "ann@example.org");
    EXPECT_EQ(f.order.customer["Name"], "Ann");
    // The account answer leads to the import: a POST of the order XML,
    // without a content type, with the lab's agent text.
    ASSERT_TRUE(fwtest::WaitFor([&] { return f.server.RequestCount() >= 2; }));
    ASSERT_TRUE(fwtest::WaitFor([&] { return f.view->GetOnlineState() == STATE_NONE; }));
    const std::vector<LabRequest> requests = f.server.Requests();
    const LabRequest* import = nullptr;
    for (const LabRequest& r : requests)
        if (r.path == "/import")
            import = &r;
    ASSERT_NE(import, nullptr);
    EXPECT_EQ(import->method, "POST");
    EXPECT_NE(import->body.find("<Hascdwriter>0</Hascdwriter>"), std::string::npos) << import->body;
    EXPECT_EQ(import->Header("content-type"), "");
    EXPECT_NE(import->Header("user-agent").find(" Kestrel_ZIV ("), std::string::npos) << import->Header("user-agent");
    EXPECT_EQ(import->Header("user-agent"), f.view->GetAgentText());
    // The canceled import goes back to the cart.
    ASSERT_TRUE(fwtest::WaitFor([&] { return f.view->url().fileName() == "shoppingcart.htm"; }));
    ASSERT_TRUE(fwtest::WaitFor([&] { return !f.view->IsAnswerCovered(); }));
    EXPECT_EQ(coveredAtAnswer, std::vector<bool>({true, true}));
    EXPECT_EQ(f.log.find("s3cret"), std::string::npos) << f.log;
    EXPECT_NE(f.log.find("Response received:"), std::string::npos);
}

// The lab's sign-in form shown for the register request gets the user name
// from Options in its empty "Email" field, taken as text; a page of another
// origin gets nothing.
TEST(OnlineView, TheLabsSignInFormGetsTheUserNameOnItsOwnPageOnly)
{
    OnlineFixture f;
    f.loginUser = "o'Neil\"</script>\\@example.org";
    std::string form = "<html><body><form><input id=\"Email\" name=\"Email\"><input id=\"Other\" name=\"Other\">"
                       "</form></body></html>";
    f.server.AddRoute("GET", "/register", [&form](const LabRequest&, LabAnswer& a) {
        a.body = form;
        a.contentType = "text/html";
    });
    const auto value = [&](const char* id) {
        return fwtest::RunJs(*f.view->Page(), QStringLiteral("(document.getElementById('%1') || {}).value || ''").arg(id))
            .toString()
            .toStdString();
    };
    f.view->Navigate("", STATE_REGISTER);
    ASSERT_TRUE(fwtest::WaitFor([&] { return value("Email") == f.loginUser; })) << value("Email");
    EXPECT_EQ(value("Other"), "");
    // A page of the lab is for the customer: shown, not covered.
    EXPECT_TRUE(fwtest::WaitFor([&] { return !f.view->IsAnswerCovered(); }));

    // What the lab filled in itself stays.
    form = "<html><body><form><input id=\"Email\" name=\"Email\" value=\"lab@example.org\"></form>"
           "<p id=\"done\"></p></body></html>";
    f.view->Navigate("", STATE_REGISTER);
    ASSERT_TRUE(fwtest::WaitFor([&] { return value("Email") == "lab@example.org"; }));
    fwtest::WaitFor([] { return false; }, 300);   // a fill would have come by now
    EXPECT_EQ(value("Email"), "lab@example.org");

    // A form of another server that the register page leads to.
    CLabServer other;
    ASSERT_TRUE(other.Start());
    other.AddRoute("GET", "/form", [](const LabRequest&, LabAnswer& a) {
        a.body = "<html><body><input id=\"Email\" name=\"Email\"><p id=\"there\">x</p></body></html>";
        a.contentType = "text/html";
    });
    form = "<html><script>location.href = '" + other.Url("/form") + "';</script></html>";
    f.view->Navigate("", STATE_REGISTER);
    ASSERT_TRUE(fwtest::WaitFor([&] { return value("there") == "" && other.RequestCount() >= 1 &&
                                             fwtest::RunJs(*f.view->Page(), "document.getElementById('there') !== null")
                                                 .toBool(); }));
    fwtest::WaitFor([] { return false; }, 300);   // a fill would have come by now
    EXPECT_EQ(value("Email"), "");
}

TEST(OnlineView, ServerErrorAsksOnceAndNoGoesBackToTheCart)
{
    OnlineFixture f;
    // An error page in the answer's own form is still an error: one question.
    f.Answer("/register",
             "<Response><Header><Error Code=\"0\"/></Header><Body><Type>AuthenticatedResponse</Type></Body></Response>",
             500);
    f.view->Navigate("", STATE_REGISTER);
    ASSERT_TRUE(fwtest::WaitFor([&] { return f.view->url().fileName() == "shoppingcart.htm"; }));
    ASSERT_EQ(f.view->asked.size(), 1u);
    EXPECT_EQ(f.view->asked[0], "ONLINE_REGISTER_ERROR");
    EXPECT_NE(f.log.find("HTTP return code 500 for"), std::string::npos) << f.log;
}

// The lab's page goes blank for good when its renderer ends: the customer is
// told once and is back in a working cart.
TEST(OnlineView, ARendererEndedDuringCheckOutTellsTheCustomerAndGoesBackToTheCart)
{
    OnlineFixture f;
    f.server.AddRoute("GET", "/register", [](const LabRequest&, LabAnswer& a) {
        a.body = "<html><body><form><input id=\"Email\" name=\"Email\"></form></body></html>";
        a.contentType = "text/html";
    });
    f.view->Navigate("", STATE_REGISTER);
    ASSERT_TRUE(fwtest::WaitFor([&] {
        return fwtest::RunJs(*f.view->Page(), "document.getElementById('Email') !== null").toBool();
    }));
    const qint64 renderer = f.view->Page()->renderProcessPid();
    ASSERT_GT(renderer, 0);
    ::kill(static_cast<pid_t>(renderer), SIGKILL);

    ASSERT_TRUE(fwtest::WaitFor([&] { return f.loaded == "shoppingcart.htm"; }));
    EXPECT_EQ(f.view->asked, std::vector<std::string>({"ONLINE_PAGE_ENDED"}));
    EXPECT_EQ(f.view->GetOnlineState(), STATE_NONE);
    // A live page again, shown.
    EXPECT_EQ(fwtest::RunJs(*f.view->Page(), "document.body.textContent").toString(), QStringLiteral("page"));
    EXPECT_TRUE(fwtest::WaitFor([&] { return !f.view->IsAnswerCovered(); }));
    EXPECT_NE(f.log.find("The page's renderer ended"), std::string::npos) << f.log;
}

TEST(OnlineView, ALabPageThatDoesNotLoadInTimeGoesBackToTheCart)
{
    OnlineFixture f(3000);
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    f.server.AddRoute("GET", "/register", [released](const LabRequest&, LabAnswer& a) {
        released.wait_for(std::chrono::seconds(60));
        a.body = "<html><body>late</body></html>";
        a.contentType = "text/html";
    });
    f.view->Navigate("", STATE_REGISTER);
    ASSERT_TRUE(fwtest::WaitFor([&] { return f.loaded == "shoppingcart.htm"; }));
    release.set_value();
    ASSERT_FALSE(f.view->asked.empty());
    EXPECT_EQ(f.view->asked[0], "ONLINE_PAGE_TIMEOUT");
    EXPECT_EQ(f.view->GetOnlineState(), STATE_NONE);
    EXPECT_NE(f.log.find("The page did not load within 3 s"), std::string::npos) << f.log;
}

TEST(OnlineView, AnswersFromAnotherOriginAreIgnored)
{
    OnlineFixture f;
    CLabServer other;
    ASSERT_TRUE(other.Start());
    other.AddRoute("GET", "/answer.xml", [](const LabRequest&, LabAnswer& a) {
        a.body = kAccountAnswer;
        a.contentType = "text/xml";
    });
    // The register address sends the browser on to another server's answer.
    f.server.AddRoute("GET", "/register", [&other](const LabRequest&, LabAnswer& a) {
        a.body = "<html><script>location.href = '" + other.Url("/answer.xml") + "';</script></html>";
        a.contentType = "text/html";
    });
    f.view->Navigate("", STATE_REGISTER);
    ASSERT_TRUE(fwtest::WaitFor([&] { return other.RequestCount() >= 1; }));
    ASSERT_TRUE(fwtest::WaitFor([&] { return f.log.find("Ignored an XML document") != std::string::npos; }));
    EXPECT_EQ(f.order.logins, 0);
}

// A judge of requests before the page's own that takes its time over one
// path. The engine follows a redirect while the judges look at it, so its
// connection reaches the engine's gate first.
class SlowJudge : public QWebEngineUrlRequestInterceptor {
public:
    SlowJudge(QString path, QObject* parent) : QWebEngineUrlRequestInterceptor(parent), m_path(std::move(path)) {}
    void interceptRequest(QWebEngineUrlRequestInfo& info) override
    {
        if (info.requestUrl().path() == m_path)
            std::this_thread::sleep_for(std::chrono::milliseconds(500));
    }

private:
    QString m_path;
};

// The lab answers the register request with a redirect to a sign-in host of
// its own: the hop belongs to the program's request and is shown without a
// question, however late the requests are judged.
TEST(OnlineView, TheLabsRedirectOfTheRegisterRequestIsFollowed)
{
    OnlineFixture f;
    f.view->Page()->profile()->setUrlRequestInterceptor(new SlowJudge(QStringLiteral("/signin"), f.view.get()));
    const std::string signIn = "http://localhost:" + std::to_string(f.server.Port()) + "/signin";
    f.server.AddRoute("GET", "/register", [signIn](const LabRequest&, LabAnswer& a) {
        a.status = 302;
        a.headers = {{"Location", signIn}};
    });
    f.server.AddRoute("GET", "/signin", [](const LabRequest&, LabAnswer& a) {
        a.body = "<html><body><p id=\"signin\">sign in</p></body></html>";
        a.contentType = "text/html";
    });
    auto signInRequests = [&] {
        int n = 0;
        for (const LabRequest& r : f.server.Requests())
            n += r.path == "/signin";
        return n;
    };

    const int leaveAsked = f.leaveAsked;
    f.view->Navigate("", STATE_REGISTER);
    const auto signInShown = [&] {
        return f.view->url().toString().toStdString() == signIn &&
               fwtest::RunJs(*f.view->Page(), "document.getElementById('signin') !== null").toBool();
    };
    fwtest::WaitFor([&] { return !f.view->asked.empty() || signInShown(); });
    ASSERT_TRUE(signInShown()) << f.view->url().toString().toStdString() << "\n"
                               << f.log << f.loads << ::testing::PrintToString(f.view->asked);
    EXPECT_EQ(signInRequests(), 1);
    EXPECT_EQ(f.leaveAsked, leaveAsked + 1);   // the request's own question only
    EXPECT_TRUE(f.view->asked.empty());
    EXPECT_TRUE(f.view->errors.empty());
}

// A frame of the lab's page (its payment) sent on to another host of the
// lab's is followed there, however late the requests are judged.
TEST(OnlineView, AFrameOfTheLabsPageFollowsItsRedirect)
{
    OnlineFixture f;
    f.view->Page()->profile()->setUrlRequestInterceptor(new SlowJudge(QStringLiteral("/bank"), f.view.get()));
    const std::string bank = "http://localhost:" + std::to_string(f.server.Port()) + "/bank";
    f.server.AddRoute("GET", "/register", [&f](const LabRequest&, LabAnswer& a) {
        a.body = "<html><body><iframe src=\"" + f.server.Url("/pay") + "\"></iframe></body></html>";
        a.contentType = "text/html";
    });
    f.server.AddRoute("GET", "/pay", [bank](const LabRequest&, LabAnswer& a) {
        a.status = 302;
        a.headers = {{"Location", bank}};
    });
    f.server.AddRoute("GET", "/bank", [](const LabRequest&, LabAnswer& a) {
        a.body = "<html><body>bank</body></html>";
        a.contentType = "text/html";
    });
    auto asked = [&](const std::string& path) {
        const std::vector<LabRequest> requests = f.server.Requests();
        return std::any_of(requests.begin(), requests.end(), [&](const LabRequest& r) { return r.path == path; });
    };

    f.view->Navigate("", STATE_REGISTER);
    ASSERT_TRUE(fwtest::WaitFor([&] { return asked("/pay"); }));
    EXPECT_TRUE(fwtest::WaitFor([&] { return asked("/bank"); })) << f.log << f.loads;
}

// The same redirect met by the content page's own road is judged: the page
// goes to the lab, the lab's hop elsewhere is refused and the page stays.
TEST(OnlineView, AContentPagesRoadThroughTheLabsRedirectStaysShut)
{
    OnlineFixture f;
    f.server.AddRoute("GET", "/register", [&f](const LabRequest&, LabAnswer& a) {
        a.status = 302;
        a.headers = {{"Location", "http://localhost:" + std::to_string(f.server.Port()) + "/signin"}};
    });
    auto count = [&](const char* path) {
        int n = 0;
        for (const LabRequest& r : f.server.Requests())
            n += r.path == path;
        return n;
    };
    fwtest::RunJs(*f.view->Page(), "location.href = '" + QString::fromStdString(f.server.Url("/register")) + "'; true");
    ASSERT_TRUE(fwtest::WaitFor([&] { return count("/register") == 1; }));
    fwtest::WaitFor([] { return false; }, 1000);
    EXPECT_EQ(count("/signin"), 0);
    EXPECT_EQ(f.view->url().fileName(), "default.htm");
}

TEST(OnlineView, PageNamesStayInTheContentFolderAndOnlyLocalPagesGetTheBridge)
{
    OnlineFixture f;
    f.view->Navigate("../secret.htm", STATE_NONE);
    EXPECT_NE(f.log.find("Not a page of the content folder: ../secret.htm"), std::string::npos);
    EXPECT_EQ(f.view->url().fileName(), "default.htm");
    EXPECT_EQ(fwtest::RunJs(*f.view->Page(), "typeof window.external.getText").toString(), "function");
}

// A page that does not take the window over shows it alone, once it is
// known to be such a page; a page already left by then (the customer went
// back to the photos) lays nothing out, or the next page, which keeps the
// designer and the photos below it, would find them dropped.
TEST(OnlineView, APageLeftBeforeItWasJudgedLaysNothingOut)
{
    OnlineFixture f;
    fwtest::WriteFileBytes(f.dir / "content" / "alone.htm", "<html><body>alone</body></html>");
    fwtest::WriteFileBytes(f.dir / "content" / "keeps.htm",
                           "<html><script>function OnLoadExternal() {}</script><body>keeps</body></html>");
    const auto destroyed = [&] { return std::count(f.frame.calls.begin(), f.frame.calls.end(), "destroy cached"); };
    for (const bool goOn : {true, false}) {
        QMetaObject::Connection next;
        if (goOn)
            next = QObject::connect(f.view->Page(), &QWebEnginePage::loadFinished, f.view.get(), [&] {
                if (f.view->Page()->url().fileName() == "alone.htm")
                    f.view->Navigate("keeps.htm", STATE_NONE);
            });
        f.frame.calls.clear();
        f.view->Navigate("alone.htm", STATE_NONE);
        const QString last = goOn ? "keeps.htm" : "alone.htm";
        ASSERT_TRUE(fwtest::WaitFor([&] { return f.loaded == last && !f.view->IsAnswerCovered(); })) << goOn;
        QObject::disconnect(next);
        // Left alone, the page is judged; gone on from, the judgement that
        // would come is given time to come.
        EXPECT_EQ(fwtest::WaitFor([&] { return destroyed() > 0; }, goOn ? 1000 : 60000), !goOn) << goOn;
        EXPECT_EQ(destroyed(), goOn ? 0 : 1) << goOn;
    }
}

// A page still loading when the program asks for the next: the window was
// busy when the page's script came and the page ended its load. The engine
// may then report that end after the next page was asked for, and neither
// the start nor the end of the next page, which may show with its scripts
// not yet run when that end is handled. The next page is judged once it has
// loaded: one that keeps the views below it keeps them, one that does not
// take the window over shows alone, once. The engine reports so about every
// other time, in a view new to it: rounds in new views.
TEST(OnlineView, ThePageAskedForIsJudgedThoughTheEndOfThePageLeftComesAfter)
{
    for (const bool keeps : {true, true, false, true, true, false}) {
        OnlineFixture f;
        std::promise<void> open;
        std::shared_future<void> gate = open.get_future().share();
        f.server.AddRoute("GET", "/held.js", [gate](const LabRequest&, LabAnswer& a) {
            gate.wait_for(std::chrono::seconds(30));
            a.contentType = "text/javascript";
            a.body = "var held = 1;";
        });
        LabFault late;
        late.delayMs = 1500;
        f.server.AddFile("/late.js", "var late = 1;");
        f.server.SetFault("/late.js", late);
        const std::string lateScript = "<script src=\"" + f.server.Url("/late.js") + "\"></script>";
        fwtest::WriteFileBytes(f.dir / "content" / "loading.htm",
                               "<html><script>function OnLoadExternal() {}</script><body><script src=\"" +
                                   f.server.Url("/held.js") + "\"></script></body></html>");
        fwtest::WriteFileBytes(f.dir / "content" / "keeps.htm",
                               "<html><body>" + lateScript + "<script>function OnLoadExternal() {}</script></body></html>");
        fwtest::WriteFileBytes(f.dir / "content" / "alone.htm", "<html><body>" + lateScript + "</body></html>");
        const auto destroyed = [&] { return std::count(f.frame.calls.begin(), f.frame.calls.end(), "destroy cached"); };
        const QString next = keeps ? "keeps.htm" : "alone.htm";

        f.view->Navigate("loading.htm", STATE_NONE);
        ASSERT_TRUE(fwtest::WaitFor([&] { return f.server.WaitForStarted(1, 10); })) << keeps;
        f.frame.calls.clear();
        open.set_value();
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        f.view->Navigate(next.toStdString(), STATE_NONE);
        ASSERT_TRUE(fwtest::WaitFor([&] {
            return f.view->url().fileName() == next && !f.view->IsAnswerCovered() &&
                   fwtest::RunJs(*f.view->Page(), "typeof late").toString() == "number";
        }, 30000)) << keeps;
        // A judgement that would come is given time to come.
        EXPECT_EQ(fwtest::WaitFor([&] { return destroyed() > 0; }, keeps ? 1000 : 30000), !keeps) << keeps;
        fwtest::WaitFor([] { return false; }, 500);
        EXPECT_EQ(destroyed(), keeps ? 0 : 1) << keeps;
    }
}

// A script address stays in the page; any other address asks first, even
// one that carries "javascript:" in its path or query.
TEST(OnlineView, OnlyAScriptAddressSkipsTheLeaveQuestion)
{
    OnlineFixture f;
    const auto& accept = f.view->Page()->m_fnAcceptNavigation;
    ASSERT_TRUE(accept);
    const auto link = QWebEnginePage::NavigationTypeLinkClicked;
    f.mayLeave = false;
    struct Case {
        const char* url;
        bool mainFrame;
        bool asks;
    };
    const Case cases[] = {
        {"javascript:void(0)", true, false},
        {"JavaScript:lab.page('x')", true, false},
        {"http://127.0.0.1:1/next?back=javascript:history.back()", true, true},
        {"http://127.0.0.1:1/javascript:/x", true, true},
        {"file:///tmp/javascript:x.htm", true, true},
        {"http://127.0.0.1:1/frame", false, false},
    };
    for (const Case& c : cases) {
        const int before = f.leaveAsked;
        const bool accepted = accept(QUrl(c.url), link, c.mainFrame);
        EXPECT_EQ(f.leaveAsked - before, c.asks ? 1 : 0) << c.url;
        EXPECT_EQ(accepted, !c.asks) << c.url;   // the main view may not be left
    }
}

// A server's text in the plain message box: as typed, no markup, no link.
TEST(OnlineView, AServerTextShowsAsPlainText)
{
    OnlineFixture f;
    const std::string text = "Unknown response type: \"<a href=\"https://evil.example/\">pay here</a><b>!</b>\"";
    QString shown;
    Qt::TextFormat format = Qt::RichText;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        for (QWidget* w : QApplication::topLevelWidgets()) {
            auto* box = qobject_cast<QMessageBox*>(w);
            auto* label = box ? box->findChild<QLabel*>(QStringLiteral("qt_msgbox_label")) : nullptr;
            if (!label || !box->isVisible())
                continue;
            shown = label->text();
            format = label->textFormat();
            box->accept();
        }
    });
    poll.start(10);
    f.view->COnlineView::ShowPlainMessage(text);
    EXPECT_EQ(shown.toStdString(), text);
    EXPECT_EQ(format, Qt::PlainText);
}

TEST(OnlineView, SameOrigin)
{
    const QUrl request("http://127.0.0.1:8080/register?Email=a");
    EXPECT_TRUE(COnlineView::IsSameOrigin(QUrl("http://127.0.0.1:8080/x.xml"), request));
    EXPECT_FALSE(COnlineView::IsSameOrigin(QUrl("http://127.0.0.1:8081/x.xml"), request));
    EXPECT_FALSE(COnlineView::IsSameOrigin(QUrl("https://127.0.0.1:8080/x.xml"), request));
    EXPECT_FALSE(COnlineView::IsSameOrigin(QUrl("http://localhost:8080/x.xml"), request));
    EXPECT_FALSE(COnlineView::IsSameOrigin(QUrl("file:///tmp/x.xml"), QUrl("file:///tmp/y")));
    EXPECT_TRUE(COnlineView::IsSameOrigin(QUrl("https://lab.example/a"), QUrl("https://LAB.example:443/b")));
}

} // namespace
} // namespace fw
