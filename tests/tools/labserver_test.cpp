// The lab server and the HTTP client against each other on 127.0.0.1.

#include "tools/labserver.h"

#include "tools/laborder.h"

#include "platform/httpclient.h"

#include "common/fuzzfixture.h"
#include "common/tempdir.h"
#include "common/testcertificates.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <mutex>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using fw::CHttpClient;
using fw::CLabServer;
using fw::HttpFormPart;
using fw::HttpStage;
using fw::LabFault;
namespace fs = std::filesystem;

// Bytes that trip naive multipart handling: CR LF, dashes, NUL, high bytes.
std::string AwkwardBytes(size_t n)
{
    std::string s;
    static constexpr char kSeed[] = "\r\n--\0\xff\xfe boundary\r\n\r\n";
    const std::string seed(kSeed, sizeof kSeed - 1);   // the embedded NUL included, the final one not
    while (s.size() < n)
        s += seed + std::to_string(s.size());
    s.resize(n);
    return s;
}

class LabServerTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(lab.Start()); }


    fwtest::TempDir dir;
    CLabServer lab;
};

TEST_F(LabServerTest, MultipartUploadIsRecordedByteExact)
{
    const std::string picture = AwkwardBytes(300000);
    ASSERT_TRUE(fwtest::WriteFileBytes(dir / "p.jpg", picture));
    CHttpClient http;
    http.SetUserAgent("Agent Text/1.0");
    ASSERT_TRUE(http.AddHeader("X-Test: yes"));
    auto r = http.PostMultipart(lab.Url("/upload"),
                                {HttpFormPart::Field("uploadsessionid", "s&1=2"),
                                 HttpFormPart::Field("note", "line\r\n--x"),
                                 HttpFormPart::File("picture", dir / "p.jpg", "a \"b\".jpg", "image/jpeg")});
    ASSERT_TRUE(r.Ok()) << r.error;
    EXPECT_EQ("OK", r.body);

    auto uploads = lab.Uploads();
    ASSERT_EQ(1u, uploads.size());
    const auto& u = uploads[0];
    EXPECT_EQ("Agent Text/1.0", u.Header("User-Agent"));
    EXPECT_EQ("yes", u.Header("x-test"));
    EXPECT_EQ("s&1=2", u.Field("uploadsessionid"));
    EXPECT_EQ("line\r\n--x", u.Field("note"));
    ASSERT_NE(nullptr, u.FilePart());
    EXPECT_EQ(picture, u.FilePart()->content);
    // The quote cannot end the header value early.
    EXPECT_EQ("a %22b%22.jpg", u.FilePart()->fileName);
    EXPECT_EQ("image/jpeg", u.FilePart()->contentType);
}

TEST_F(LabServerTest, FormPostAndGet)
{
    CHttpClient http;
    auto r = http.PostForm(lab.Url("/finalize"), {{"uploadsessionid", "a&b=c d"}, {"status", "deliverycompleted"}});
    ASSERT_TRUE(r.Ok()) << r.error;
    auto f = lab.Finalizes();
    ASSERT_EQ(1u, f.size());
    EXPECT_EQ("a&b=c d", f[0].Field("uploadsessionid"));
    EXPECT_EQ("uploadsessionid=a%26b%3Dc%20d&status=deliverycompleted", f[0].body);

    EXPECT_EQ(400, http.PostForm(lab.Url("/finalize"), {{"status", "x"}}).status);
    EXPECT_EQ(400, http.PostMultipart(lab.Url("/upload"), {HttpFormPart::Field("a", "b")}).status);
    auto g = http.Get(lab.Url("/nothing"));
    EXPECT_TRUE(g.Completed());
    EXPECT_EQ(404, g.status);
    EXPECT_EQ(4u, lab.RequestCount());
    EXPECT_EQ(1u, lab.Finalizes().size());
}

TEST_F(LabServerTest, FaultsOnRequest)
{
    ASSERT_TRUE(fwtest::WriteFileBytes(dir / "p.jpg", AwkwardBytes(200000)));
    const std::vector<HttpFormPart> parts = {HttpFormPart::Field("uploadsessionid", "s"),
                                             HttpFormPart::File("picture", dir / "p.jpg", "p.jpg", "image/jpeg")};
    CHttpClient http;
    http.SetConnectTimeoutMs(2000);
    http.SetTotalTimeoutMs(10000);

    // An error status for the next two requests only, with its body kept.
    LabFault error;
    error.status = 503;
    error.body = "busy";
    lab.FailNext(2, error);
    for (int i = 0; i < 2; ++i) {
        auto r = http.PostMultipart(lab.Url("/upload"), parts);
        EXPECT_TRUE(r.Completed());
        EXPECT_EQ(503, r.status);
        EXPECT_EQ("busy", r.body);
    }
    EXPECT_TRUE(http.PostMultipart(lab.Url("/upload"), parts).Ok());

    // A cut connection, before any body and halfway through it: never an answer.
    for (uint64_t after : {uint64_t {0}, uint64_t {100000}}) {
        LabFault cut;
        cut.cut = true;
        cut.cutAfterBytes = after;
        lab.SetFault("/upload", cut);
        auto r = http.PostMultipart(lab.Url("/upload"), parts);
        EXPECT_FALSE(r.Completed()) << after;
        EXPECT_TRUE(r.stage == HttpStage::Send || r.stage == HttpStage::Receive) << after << " " << r.error;
    }
    lab.ClearFaults();

    // A delay longer than the client waits.
    LabFault slow;
    slow.delayMs = 3000;
    lab.SetFault("/finalize", slow);
    CHttpClient impatient;
    impatient.SetTotalTimeoutMs(500);
    auto r = impatient.PostForm(lab.Url("/finalize"), {{"uploadsessionid", "s"}, {"status", "x"}});
    EXPECT_EQ(HttpStage::Receive, r.stage) << r.error;
    lab.ClearFaults();

    EXPECT_TRUE(http.PostMultipart(lab.Url("/upload"), parts).Ok());
    EXPECT_EQ(2u, lab.Uploads().size());
}

TEST_F(LabServerTest, StoresPicturesUnderPlainNamesOnly)
{
    lab.SetStoreFolder(dir / "store");
    ASSERT_TRUE(fwtest::WriteFileBytes(dir / "p.jpg", "JPEGDATA"));
    CHttpClient http;
    for (const char* name : {"good.jpg", "../evil.jpg"}) {
        auto r = http.PostMultipart(lab.Url("/upload"),
                                    {HttpFormPart::Field("uploadsessionid", "../../s"),
                                     HttpFormPart::File("picture", dir / "p.jpg", name, "image/jpeg")});
        ASSERT_TRUE(r.Ok()) << r.error;
    }
    EXPECT_EQ("JPEGDATA", fwtest::ReadFileBytes(dir / "store" / "no-session" / "good.jpg"));
    EXPECT_FALSE(fs::exists(dir / "evil.jpg"));
    EXPECT_FALSE(fs::exists(dir / "store" / "evil.jpg"));
    size_t files = 0;
    for (auto& e : fs::recursive_directory_iterator(dir / "store"))
        files += e.is_regular_file();
    EXPECT_EQ(2u, files);
}

TEST(HttpClient, RefusesBadAddressesWithoutTraffic)
{
    CHttpClient http;
    for (const char* url : {"ftp://127.0.0.1/x", "file:///etc/passwd", "127.0.0.1/upload", "", "http://", "http://a b/"}) {
        EXPECT_EQ(HttpStage::Url, http.Get(url).stage) << url;
        EXPECT_EQ(HttpStage::Url, http.PostBody(url, "x", "text/plain").stage) << url;
    }
    EXPECT_FALSE(http.AddHeader("X-A: b\r\nX-Injected: c"));
    EXPECT_FALSE(http.AddHeader("no colon"));
}

TEST(HttpClient, NoServerIsAConnectFailure)
{
    // Take a free port and close it again: nothing listens there.
    int port;
    {
        CLabServer lab;
        ASSERT_TRUE(lab.Start());
        port = lab.Port();
    }
    CHttpClient http;
    http.SetConnectTimeoutMs(2000);
    auto r = http.PostBody("http://127.0.0.1:" + std::to_string(port) + "/x", "x", "text/plain");
    EXPECT_EQ(HttpStage::Connect, r.stage) << r.error;
}

// Certificates for 127.0.0.1 and for another name.
class TlsTest : public fwtest::TestCertificates {};

TEST_F(TlsTest, CertificateNameIsVerified)
{
    for (const std::string name : {"good", "wrong"}) {
        CLabServer lab;
        ASSERT_TRUE(lab.StartTls(dir / (name + ".pem"), dir / (name + ".key")));
        CHttpClient http;
        http.SetConnectTimeoutMs(5000);
        http.SetCaFile(dir / "ca.pem");
        auto r = http.PostForm(lab.Url("/finalize"), {{"uploadsessionid", "s"}, {"status", "x"}});
        if (name == "good") {
            EXPECT_TRUE(r.Ok()) << r.error;
        } else {
            EXPECT_EQ(HttpStage::Connect, r.stage) << r.error;
            EXPECT_TRUE(lab.Finalizes().empty());
        }
        // Without the test authority nothing is trusted.
        CHttpClient plain;
        EXPECT_EQ(HttpStage::Connect, plain.Get(lab.Url("/x")).stage);
    }
}

// Sends raw request bytes (which ask to close the connection) and reads the
// answer until the server closes; the answer so far when nothing comes for 10 s.
std::string RawExchange(int port, const std::string& request)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    std::string answer;
    if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        if (fd >= 0)
            ::close(fd);
        return answer;
    }
    timeval tv{10, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
    char buffer[4096];
    for (ssize_t n; (n = ::recv(fd, buffer, sizeof buffer, 0)) > 0 || (n < 0 && errno == EINTR);)
        if (n > 0)
            answer.append(buffer, static_cast<size_t>(n));
    ::close(fd);
    return answer;
}

// A range asked of a file in a proxy request was cut twice, by the server and
// again by the library from the request it had parsed: the answer held the
// wrong bytes and its worker thread spun for ever on the rest (found by fuzzing).
TEST_F(LabServerTest, RangeOfAFileThroughTheProxyFormIsServedOnce)
{
    lab.AddFile("/files/digits.bin", "0123456789");
    const std::string answer = RawExchange(
        lab.Port(), "GET http://127.0.0.1:1/files/digits.bin HTTP/1.1\r\nHost: x\r\nRange: bytes=3-7\r\n"
                    "Connection: close\r\n\r\n");
    EXPECT_EQ(answer.rfind("HTTP/1.1 206", 0), 0u) << answer;
    EXPECT_NE(answer.find("Content-Range: bytes 3-7/10"), std::string::npos);
    EXPECT_TRUE(answer.ends_with("\r\n\r\n34567")) << answer;

    // The fuzzer's request: a proxy request for the version record with a range.
    ASSERT_TRUE(fwtest::WriteFileBytes(dir / "version.xml", "<version>{server}</version>"));
    lab.SetPublishFolder(dir.path());
    std::string request = fwtest::FuzzFixture("labserver/proxy-request-with-range.txt");
    ASSERT_EQ(request.rfind("GET http://12./version.xml HTTP/1.1", 0), 0u);
    request.insert(request.size() - 2, "Connection: close\r\n");
    for (int i = 0; i < 10; ++i)
        EXPECT_EQ(RawExchange(lab.Port(), request).rfind("HTTP/1.1 ", 0), 0u);
}

// The sample lab names every address of its server, and the connection check,
// on the one port the sample lab server program takes by default.
TEST(SampleLab, NamesEveryServerAddressOnTheLabServersDefaultPort)
{
    const char* source = std::getenv("FW_SOURCE_DIR");
    ASSERT_TRUE(source && *source);
    const fs::path lab = fs::path(source) / "samples" / "lab";
    auto values = [](const fs::path& file) {
        std::map<std::string, std::string> found;
        std::ifstream in(file);
        for (std::string line; std::getline(in, line);) {
            const size_t eq = line.find('=');
            if (!line.empty() && line[0] != '#' && eq != std::string::npos)
                found[line.substr(0, eq)] = line.substr(eq + 1);
        }
        return found;
    };
    const auto config = values(lab / "config.ini");
    const std::string server = "http://127.0.0.1:" + std::to_string(fw::kSampleLabPort);
    const std::map<std::string, std::string> expected = {{"ONLINE_CALCULATION_URL", "/calculate"},
                                                         {"UPDATE_PRICE_URL", "/pricelist.xml"},
                                                         {"ONLINE_REGISTER_URL", "/register"},
                                                         {"ONLINE_IMPORTORDER_URL", "/import"},
                                                         {"ONLINE_RESUMEORDER_URL", "/resume"},
                                                         {"URL_VERSION_CONTROL", "/version.xml"}};
    for (const auto& [key, path] : expected) {
        const auto it = config.find(key);
        ASSERT_NE(it, config.end()) << key;
        EXPECT_EQ(it->second, server + path) << key;
    }
    EXPECT_EQ(values(lab / "language.ini")["CHECKNET_SERVER"], server + "/");
}

// A restarted sample lab goes on from the numbers its store holds: an order
// never gets a number an earlier run handed out, and no session can be told
// from the ones before it (each carries 128 random bits).
TEST(SampleLabOrders, ARestartedLabNeverHandsOutAUsedNumberAndSessionsCannotBeGuessed)
{
    fwtest::TempDir store;
    std::vector<std::string> first;
    {
        fw::CLabOrderDesk desk;
        desk.SetStoreFolder(store.path());
        for (int i = 0; i < 2; ++i)
            first.push_back(desk.NewSession(desk.AddOrder("order")));
        ASSERT_EQ(2u, first.size());
        EXPECT_EQ("LAB0001-", first[0].substr(0, 8));
        EXPECT_EQ("LAB0002-", first[1].substr(0, 8));
        // Nothing of the first's random part is in the second's.
        EXPECT_EQ(40u, first[0].size());
        EXPECT_EQ(std::string::npos, first[1].find(first[0].substr(8, 8)));
    }
    // Pictures of a still older run, and something that is no session.
    fs::create_directories(store / "LAB0007-0123456789abcdef0123456789abcdef");
    fs::create_directories(store / "no-session");

    fw::CLabOrderDesk restarted;
    restarted.SetStoreFolder(store.path());
    const int order = restarted.AddOrder("the next order");
    EXPECT_EQ(8, order);
    EXPECT_EQ("the next order", restarted.OrderBody(order));
    EXPECT_EQ("order", restarted.OrderBody(1));
    const std::string session = restarted.NewSession(order);
    EXPECT_EQ("LAB0008-", session.substr(0, 8));
    EXPECT_TRUE(fs::is_directory(store / session));
    for (const std::string& used : first)
        EXPECT_NE(used, session);
}

// An order paid before the lab restarted is finalized after it: the session
// its store holds is known; a session it never made, or a name that is no
// session, is not.
TEST(SampleLabOrders, ARestartedLabFinalizesAnOrderPaidBefore)
{
    fwtest::TempDir store;
    std::string paid;
    {
        fw::CLabOrderDesk desk;
        desk.SetStoreFolder(store.path());
        paid = desk.NewSession(desk.AddOrder("order"));
    }
    const std::string never = "LAB0099-0123456789abcdef0123456789abcdef";
    fs::create_directories(store / "LAB0099" / never);

    CLabServer lab;
    const std::shared_ptr<fw::CLabOrderDesk> desk = fw::AddOrderRoutes(lab, {});
    desk->SetStoreFolder(store.path());
    ASSERT_TRUE(lab.Start());
    CHttpClient http;
    const auto finalize = [&](const std::string& session) {
        const auto r = http.Get(lab.Url("/finalize?session=" + session));
        EXPECT_TRUE(r.Ok()) << session << ": " << r.error;
        return r.body;
    };
    EXPECT_NE(finalize(paid).find("orderconfirmedresponse"), std::string::npos);
    for (const std::string& other : {never, "LAB0099%2F" + never,
                                     std::string("..%2F") + paid, std::string("LAB")})
        EXPECT_NE(finalize(other).find("Unknown upload session"), std::string::npos) << other;
    EXPECT_EQ(std::vector<std::string> {paid}, desk->Finalized());
}

// A lab never forgets an order it took or charged: restarted on its store it
// answers for them as before (the same session, no second charge), never
// hands out their numbers again, and takes nothing it could not keep.
TEST(SampleLabOrders, ARestartedLabAnswersForTheOrdersItTookAndCharged)
{
    const std::string document = "<XmlZivOrder><Orderline/><Orderline/></XmlZivOrder>";
    fwtest::TempDir store;
    std::string paidSession;
    {
        CLabServer lab;
        const std::shared_ptr<fw::CLabOrderDesk> desk = fw::AddOrderRoutes(lab, {});
        desk->SetStoreFolder(store.path());
        ASSERT_TRUE(lab.Start());
        CHttpClient http;   // closed before the lab stops
        for (const char* id : {"paid1", "open2"}) {
            const auto page = http.PostBody(lab.Url(std::string("/import?Importid=") + id), document, "");
            ASSERT_TRUE(page.Ok()) << page.error;
        }
        const auto paid = http.PostForm(lab.Url("/payment"), {{"order", "1"}, {"Paymentmethod", "card"}});
        ASSERT_TRUE(paid.Ok()) << paid.error;
        ASSERT_EQ(desk->Sessions().size(), 1u);
        paidSession = desk->Sessions().front();
    }
    // A record cut short, and one of another kind, are no orders; their
    // numbers are not handed out again.
    ASSERT_TRUE(fwtest::WriteFileBytes(store / "order-7", "Sample lab order\nimportid=cut7"));
    ASSERT_TRUE(fwtest::WriteFileBytes(store / "order-8", "Another file\nimportid=other8\n\n<XmlZivOrder/>"));

    CLabServer lab;
    const std::shared_ptr<fw::CLabOrderDesk> desk = fw::AddOrderRoutes(lab, {});
    desk->SetStoreFolder(store.path());
    ASSERT_TRUE(lab.Start());
    CHttpClient http;
    const auto get = [&](const std::string& path) {
        const auto r = http.Get(lab.Url(path));
        EXPECT_TRUE(r.Ok()) << path << ": " << r.error;
        return r.body;
    };
    const std::string paid = get("/resume?Importid=paid1");
    EXPECT_NE(paid.find("ordercreatedpaymenthandledresponse"), std::string::npos) << paid;
    EXPECT_NE(paid.find("<Uploadsessionid>" + paidSession + "</Uploadsessionid>"), std::string::npos) << paid;
    EXPECT_NE(paid.find("<Paymentmethod>card</Paymentmethod>"), std::string::npos) << paid;
    EXPECT_NE(paid.find("<Ordernumber>FW-1002</Ordernumber>"), std::string::npos) << paid;
    const std::string open = get("/resume?Importid=open2");
    EXPECT_NE(open.find("Order <b id=\"order\">2</b>"), std::string::npos) << open;
    EXPECT_NE(open.find("id=\"pay\""), std::string::npos) << open;
    for (const char* unknown : {"cut7", "other8"})
        EXPECT_NE(get(std::string("/resume?Importid=") + unknown).find("ordernotfoundresponse"), std::string::npos)
            << unknown;
    EXPECT_NE(get("/finalize?session=" + paidSession).find("orderconfirmedresponse"), std::string::npos);

    // Paying the paid order again charges nothing; the open one is charged once.
    const auto again = http.PostForm(lab.Url("/payment"), {{"order", "1"}, {"Paymentmethod", "invoice"}});
    EXPECT_NE(again.body.find("<Uploadsessionid>" + paidSession + "</Uploadsessionid>"), std::string::npos);
    ASSERT_TRUE(http.PostForm(lab.Url("/payment"), {{"order", "2"}, {"Paymentmethod", "card"}}).Ok());
    ASSERT_EQ(desk->Sessions().size(), 2u);
    EXPECT_EQ(desk->Sessions().front(), paidSession);
    EXPECT_EQ(desk->Orders(), (std::vector<std::string> {document, document}));

    // What the lab cannot keep it does not take: an import whose record
    // cannot be written, a payment whose record cannot be written.
    fs::create_directories(store / "order-9");
    const auto refused = http.PostBody(lab.Url("/import?Importid=lost9"), document, "");
    EXPECT_EQ(refused.status, 500);
    EXPECT_NE(get("/resume?Importid=lost9").find("ordernotfoundresponse"), std::string::npos);
    ASSERT_TRUE(http.PostBody(lab.Url("/import?Importid=kept10"), document, "").Ok());
    EXPECT_NE(get("/resume?Importid=kept10").find("Order <b id=\"order\">10</b>"), std::string::npos);
    fs::remove(store / "order-10");
    fs::create_directories(store / "order-10");
    EXPECT_EQ(http.PostForm(lab.Url("/payment"), {{"order", "10"}, {"Paymentmethod", "card"}}).status, 500);
    EXPECT_NE(get("/resume?Importid=kept10").find("id=\"pay\""), std::string::npos);
    EXPECT_EQ(desk->Sessions().size(), 2u);
}

// The lab tells an imported order by the id it came with: its payment page
// while it is not paid, its order-created answer (the same session) once it
// is, and that it has no such order otherwise; a second payment of a paid
// order charges nothing.
TEST(SampleLabOrders, AnImportedOrderIsAskedForByItsId)
{
    CLabServer lab;
    const std::shared_ptr<fw::CLabOrderDesk> desk = fw::AddOrderRoutes(lab, {});
    ASSERT_TRUE(lab.Start());
    CHttpClient http;
    const auto resume = [&](const std::string& id) {
        const auto r = http.Get(lab.Url("/resume?Importid=" + id));
        EXPECT_TRUE(r.Ok()) << r.error;
        return r.body;
    };
    const auto pay = [&] {
        const auto r = http.PostForm(lab.Url("/payment"), {{"order", "1"}, {"Paymentmethod", "card"}});
        EXPECT_TRUE(r.Ok()) << r.error;
        return r.body;
    };
    EXPECT_NE(resume("ab12").find("ordernotfoundresponse"), std::string::npos);
    ASSERT_TRUE(http.PostBody(lab.Url("/import?Importid=ab12"), "<XmlZivOrder><Orderline/></XmlZivOrder>", "").Ok());
    EXPECT_NE(resume("ab12").find("id=\"pay\""), std::string::npos);
    EXPECT_NE(resume("ab13").find("ordernotfoundresponse"), std::string::npos);
    EXPECT_NE(resume("").find("ordernotfoundresponse"), std::string::npos);

    const std::string paid = pay();
    ASSERT_EQ(1u, desk->Sessions().size());
    const std::string session = "<Uploadsessionid>" + desk->Sessions()[0] + "</Uploadsessionid>";
    ASSERT_NE(paid.find(session), std::string::npos) << paid;
    const std::string again = resume("ab12");
    EXPECT_NE(again.find("ordercreatedpaymenthandledresponse"), std::string::npos) << again;
    EXPECT_NE(again.find(session), std::string::npos) << again;
    EXPECT_NE(again.find("<Ordernumber>FW-1001</Ordernumber>"), std::string::npos) << again;
    EXPECT_NE(pay().find(session), std::string::npos);
    EXPECT_EQ(1u, desk->Sessions().size());
}

// ---- the sample lab's store ----

// An order document naming three distinct pictures (one of them twice).
const char kThreePictureOrder[] =
    "<XmlZivOrder><Orderline><OrderItem ExternalId=\"item\"><ImageFile ExternalId=\"g1\" IsCover=\"1\"/>"
    "<ImageFile ExternalId=\"g2\" IsCover=\"0\"/><ImageFile ExternalId=\"g1\" IsCover=\"0\"/>"
    "<ImageFile ExternalId=\"g3\" IsCover=\"0\"/></OrderItem></Orderline></XmlZivOrder>";

// A lab with its order desk on a store, and the requests a program and the
// service send it.
struct StoredLab {
    explicit StoredLab(const fs::path& store)
    {
        lab.SetStoreFolder(store);
        desk = fw::AddOrderRoutes(lab, {});
        desk->SetStoreFolder(store);
        lab.SetLogger([this](const std::string& line) {
            std::lock_guard lock(logMutex);
            log += line + "\n";
        });
    }
    bool Start() { return lab.Start(); }
    // Imports and pays kThreePictureOrder; its session.
    std::string PaidSession()
    {
        if (!http.PostBody(lab.Url("/import?Importid=imp"), kThreePictureOrder, "").Ok())
            return {};
        const int order = desk->OrderOfImport("imp");
        http.PostForm(lab.Url("/payment"), {{"order", std::to_string(order)}, {"Paymentmethod", "card"}});
        return desk->SessionOfOrder(order);
    }
    int Upload(const fs::path& picture, const std::string& name, const std::string& session)
    {
        return http.PostMultipart(lab.Url("/upload"), {HttpFormPart::Field("uploadsessionid", session),
                                                       HttpFormPart::Field("ismask", "0"),
                                                       HttpFormPart::File("picture", picture, name, "image/jpeg")})
            .status;
    }
    int Finalize(const std::string& session)
    {
        return http.PostForm(lab.Url("/finalize"), {{"uploadsessionid", session}, {"status", "deliverycompleted"}})
            .status;
    }
    std::string Log()
    {
        std::lock_guard lock(logMutex);
        return log;
    }

    CLabServer lab;
    std::shared_ptr<fw::CLabOrderDesk> desk;
    CHttpClient http;
    std::mutex logMutex;
    std::string log;
};

// Whether an account that is not the lab's can open path (as root: the
// account "nobody" in a child process).
bool AnotherAccountCanRead(const fs::path& path)
{
    if (::geteuid() != 0) {
        // The test's own account is the lab's: the mode bits tell.
        struct stat st {};
        return ::stat(path.c_str(), &st) != 0 || (st.st_mode & 077) != 0;
    }
    const pid_t child = ::fork();
    if (child == 0) {
        if (::setgid(65534) != 0 || ::setuid(65534) != 0)
            ::_exit(2);
        const int fd = ::open(path.c_str(), O_RDONLY);
        ::_exit(fd >= 0 ? 0 : 1);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// The customers' pictures, e-mail addresses and sessions are the lab
// account's alone, whatever the umask, also in a store an earlier run left
// open; the log it prints names no session.
TEST(SampleLabStore, IsTheLabAccountsAloneAndItsLogNamesNoSession)
{
    fwtest::TempDir dir;
    const fs::path store = dir / "store";
    // An earlier run's store under a loose umask.
    fs::create_directories(store / "LAB0001-0123456789abcdef0123456789abcdef");
    ASSERT_TRUE(fwtest::WriteFileBytes(store / "LAB0001-0123456789abcdef0123456789abcdef" / "old.jpg", "OLD"));
    for (const auto& entry : fs::recursive_directory_iterator(store))
        fs::permissions(entry.path(), entry.is_directory() ? fs::perms(0755) : fs::perms(0644));
    fs::permissions(store, fs::perms(0755));
    ASSERT_TRUE(fwtest::WriteFileBytes(dir / "p.jpg", "JPEGDATA"));

    const mode_t umaskBefore = ::umask(0);
    std::string session;
    fs::path record;
    std::string log;
    {
        StoredLab lab(store);
        ASSERT_TRUE(lab.Start());
        session = lab.PaidSession();
        ASSERT_FALSE(session.empty());
        record = store / ("order-" + std::to_string(lab.desk->OrderOfSession(session)));
        for (const char* name : {"g1.jpg", "g1.png", "g2.jpg", "g3.jpg"})
            EXPECT_EQ(200, lab.Upload(dir / "p.jpg", name, session)) << name;
        EXPECT_EQ(200, lab.Finalize(session));
        log = lab.Log();
    }
    ::umask(umaskBefore);

    EXPECT_EQ(std::string::npos, log.find(session)) << log;
    EXPECT_EQ(std::string::npos, log.find(session.substr(8))) << log;
    EXPECT_NE(std::string::npos, log.find("POST /finalize -> 200")) << log;
    size_t files = 0;
    EXPECT_EQ(fs::perms(0700), fs::status(store).permissions() & fs::perms::mask);
    for (const auto& entry : fs::recursive_directory_iterator(store)) {
        const fs::perms mode = entry.symlink_status().permissions() & fs::perms::mask;
        EXPECT_EQ(entry.is_directory() ? fs::perms(0700) : fs::perms(0600), mode) << entry.path();
        files += entry.is_regular_file();
    }
    EXPECT_EQ(6u, files);   // the old picture, order-1, four new pictures
    for (const fs::path& path : {record, store / session / "g2.jpg"}) {
        ASSERT_TRUE(fs::is_regular_file(path)) << path;
        EXPECT_FALSE(AnotherAccountCanRead(path)) << path;
    }
}

// A small file system the test mounts (as root), unmounted with the object.
class SmallMount {
public:
    SmallMount(const fs::path& at, const std::string& options) : m_at(at)
    {
        fs::create_directories(at);
        if (::geteuid() == 0 && ::mount("tmpfs", at.c_str(), "tmpfs", 0, options.c_str()) == 0)
            m_mounted = true;
    }
    ~SmallMount()
    {
        if (m_mounted)
            ::umount2(m_at.c_str(), MNT_DETACH);
    }
    bool Mounted() const { return m_mounted; }
    bool ReadOnly(bool on) const
    {
        return ::mount(nullptr, m_at.c_str(), nullptr, MS_REMOUNT | (on ? MS_RDONLY : 0), "size=1m") == 0;
    }

private:
    fs::path m_at;
    bool m_mounted = false;
};

// A lab answers "OK" only for a picture it keeps, and takes the report of a
// delivered order only once it has the order whole: on a full store and a
// read-only one, every picture it could not keep is refused (and kept once
// sent again with room), and the finalize is refused until then.
void ExpectRefusedWhatItCannotKeep(bool full)
{
    fwtest::TempDir dir;
    const fs::path store = dir / "mnt" / "store";
    SmallMount mount(dir / "mnt", "size=1m");
    // Root writes into a folder without write permission: as root the
    // store is a small tmpfs, full or remounted read-only.
    if (!mount.Mounted() && (full || ::geteuid() == 0))
        GTEST_SKIP() << "needs root and a tmpfs it may mount";
    StoredLab lab(store);
    ASSERT_TRUE(lab.Start());
    const std::string session = lab.PaidSession();
    ASSERT_FALSE(session.empty());
    const std::string picture = AwkwardBytes(300000);
    ASSERT_TRUE(fwtest::WriteFileBytes(dir / "p.jpg", picture));

    // No room, or no writing, before the second picture.
    EXPECT_EQ(200, lab.Upload(dir / "p.jpg", "g1.jpg", session));
    if (full) {
        const std::string filler(560000, 'x');
        std::ofstream(dir / "mnt" / "filler", std::ios::binary) << filler;
    } else if (mount.Mounted()) {
        ASSERT_TRUE(mount.ReadOnly(true)) << std::strerror(errno);
    } else {
        fs::permissions(store / session, fs::perms(0500));
    }
    for (const char* name : {"g2.jpg", "g3.jpg"})
        EXPECT_EQ(500, lab.Upload(dir / "p.jpg", name, session)) << name;
    EXPECT_EQ(409, lab.Finalize(session));
    EXPECT_EQ(1u, lab.lab.Uploads().size());
    EXPECT_TRUE(lab.lab.Finalizes().empty());
    // What it kept is whole; nothing of the rest is left behind.
    std::vector<std::string> kept;
    for (const auto& entry : fs::directory_iterator(store / session))
        kept.push_back(entry.path().filename().string());
    EXPECT_EQ(std::vector<std::string> {"g1.jpg"}, kept);
    EXPECT_EQ(picture, fwtest::ReadFileBytes(store / session / "g1.jpg"));

    // Room again: sent again, kept, and the order is whole.
    if (full)
        fs::remove(dir / "mnt" / "filler");
    else if (mount.Mounted())
        ASSERT_TRUE(mount.ReadOnly(false)) << std::strerror(errno);
    else
        fs::permissions(store / session, fs::perms(0700));
    EXPECT_EQ(200, lab.Upload(dir / "p.jpg", "g2.jpg", session));
    EXPECT_EQ(409, lab.Finalize(session));
    EXPECT_EQ(200, lab.Upload(dir / "p.jpg", "g3.jpg", session));
    EXPECT_EQ(200, lab.Finalize(session));
    EXPECT_EQ(1u, lab.lab.Finalizes().size());
    EXPECT_NE(fwtest::ReadFileBytes(store / "order-1").find("\nfinalized=deliverycompleted\n"), std::string::npos);
}

TEST(SampleLabStore, RefusesWhatItCannotKeepOnAReadOnlyStore)
{
    ExpectRefusedWhatItCannotKeep(false);
}

TEST(SampleLabStore, RefusesWhatItCannotKeepOnAFullStore)
{
    ExpectRefusedWhatItCannotKeep(true);
}

// One lab a store: a second lab on it is refused while the first holds it.
// A store the earlier sample lab wrote (sessions "LAB" with the order's
// number and a count) is read: numbers go on after it, and its sessions are
// still finalized.
TEST(SampleLabStore, OneLabAStoreAndAnEarlierStoreIsRead)
{
    fwtest::TempDir store;
    {
        fw::CLabStoreLock first;
        ASSERT_TRUE(first.Take(store.path()));
        fw::CLabStoreLock second;
        EXPECT_FALSE(second.Take(store.path()));
        EXPECT_EQ(EWOULDBLOCK, errno);
        first.Release();
        EXPECT_TRUE(second.Take(store.path()));
    }

    for (const char* session : {"LAB00030001", "LAB00050002"})
        fs::create_directories(store / session);
    CLabServer lab;
    const std::shared_ptr<fw::CLabOrderDesk> desk = fw::AddOrderRoutes(lab, {});
    desk->SetStoreFolder(store.path());
    ASSERT_TRUE(lab.Start());
    EXPECT_EQ(6, desk->AddOrder("<XmlZivOrder/>"));
    CHttpClient http;
    const auto confirmed = [&](const std::string& session) {
        return http.Get(lab.Url("/finalize?session=" + session)).body.find("orderconfirmedresponse") !=
               std::string::npos;
    };
    EXPECT_TRUE(confirmed("LAB00050002"));
    EXPECT_FALSE(confirmed("LAB00070001"));
}

} // namespace
