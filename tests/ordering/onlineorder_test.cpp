/*
 * Checks how an online order talks to the lab, from the text of each request to what the program
 * does with each answer. The first tests call the free functions that encode, build and mask
 * requests, reading their input from a fake source. The later ones run the order object between a
 * fake view and a fake document, which write down what it asks of them as short texts in order. A
 * test sets the view's state, feeds one XML answer or method code, and compares the recorded
 * calls, the document's state and the saves made. The state must be set before the answer is
 * given, because the same answer leads to different actions in different states.
 */
#include "ordering/onlineorder.h"

#include <algorithm>
#include <map>
#include <memory>
#include <set>
#include <vector>

#include <gtest/gtest.h>

#include "core/shared/xmlfile.h"
#include "core/shared/xmlnode.h"
#include "recordingorderdocument.h"

namespace fw {
namespace {

// ---- Requests -------------------------------------------------------------------

TEST(OnlineRequest, EncodesTheLogin)
{
    // Letters and digits pass; the punctuation in these cases is encoded, even "-", "_" and "~",
    // which plain URL encoding leaves alone. Space, tab and line feed each become "+". Text is
    // encoded byte by byte, so the two UTF-8 bytes C3 A9 give "%C3%A9". An "&Pwd=" typed into the
    // login must come out encoded, or it would begin a parameter of its own.
    const std::pair<const char*, const char*> cases[] = {
        {"anna.berg@example.com", "anna%2Eberg%40example%2Ecom"},
        {"a b\tc\nd", "a+b+c+d"},
        {"Pass-1_~", "Pass%2D1%5F%7E"},
        {"\xC3\xA9", "%C3%A9"},
        {"&Pwd=x", "%26Pwd%3Dx"},
        {"", ""},
    };
    for (const auto& [text, encoded] : cases)
        EXPECT_EQ(UrlEncodeLogin(text), encoded) << text;
}

TEST(OnlineRequest, BuildsTheRegisterAddress)
{
    // Where the login must be withheld, expected equals configured: the address comes back
    // unchanged, not emptied.
    struct Case {
        const char* configured;
        const char* user;
        const char* password;
        const char* expected;
    };
    const Case cases[] = {
        {"https://lab.example/register", "a@b.c", "p w", "https://lab.example/register?Email=a%40b%2Ec&Pwd=p+w"},
        {"https://lab.example/register?lang=en", "u", "p", "https://lab.example/register?lang=en&Email=u&Pwd=p"},
        {"http://127.0.0.1:8080/register", "u", "p", "http://127.0.0.1:8080/register?Email=u&Pwd=p"},
        {"http://localhost/r?x=1", "u", "p", "http://localhost/r?x=1&Email=u&Pwd=p"},
        {"http://[::1]:9/r", "u", "p", "http://[::1]:9/r?Email=u&Pwd=p"},
        // The "?" must stand after the second character.
        {"?a", "u", "p", "?a"},   // no web address: never the login
        // Not without both, and never in clear to another machine.
        {"https://lab.example/register", "u", "", "https://lab.example/register"},
        {"https://lab.example/register", "", "p", "https://lab.example/register"},
        {"http://lab.example/register", "u", "p", "http://lab.example/register"},
        {"http://127.0.0.1.evil.example/r", "u", "p", "http://127.0.0.1.evil.example/r"},
        {"http://user@lab.example/r", "u", "p", "http://user@lab.example/r"},
        {"ftp://127.0.0.1/r", "u", "p", "ftp://127.0.0.1/r"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(MakeRegisterUrl(c.configured, c.user, c.password), c.expected) << c.configured;
    // The "?" at index 0 or 1 counts as none.
    EXPECT_EQ(MakeRegisterUrl("https://x/?", "u", "p"), "https://x/?&Email=u&Pwd=p");
}

TEST(OnlineRequest, MasksSecretsInLogs)
{
    // Where a secret ends depends on the text around it: at "&" in an address, at the closing tag
    // in XML, at a space in plain text. The name matches in either case and stays as written. An
    // empty <Password/> has no value, so the mask must not run on into the Email element behind
    // it.
    const std::pair<const char*, const char*> cases[] = {
        {"URL=https://x/r?Email=a&Pwd=secret&x=1", "URL=https://x/r?Email=a&Pwd=***&x=1"},
        {"URL=https://x/r?Email=a&pwd=secret", "URL=https://x/r?Email=a&pwd=***"},
        {"<Account><Email>a</Email><Password>s3cr3t</Password></Account>",
         "<Account><Email>a</Email><Password>***</Password></Account>"},
        {"<Password/><Email>a</Email>", "<Password/><Email>a</Email>"},
        {"password=abc def", "password=*** def"},
        {"nothing here", "nothing here"},
    };
    for (const auto& [text, masked] : cases)
        EXPECT_EQ(MaskSecretsForLog(text), masked) << text;
}

// Answers from plain public fields, so a test changes the configuration, the login or the finalize
// address between two requests without building a new source.
class FakeRequestSource : public IOnlineRequestSource {
public:
    // A key that was not set reads as an empty string, the same as an address configured empty.
    std::string GetConfigValue(std::string_view key) const override
    {
        auto it = config.find(std::string(key));
        return it == config.end() ? std::string() : it->second;
    }
    std::string GetLoginUser() const override { return user; }
    std::string GetLoginPassword() const override { return password; }
    bool HasCdWriter() override { return writer; }
    // Keeps the current value for the order text and a history in writes. The history is needed
    // because the value is put back afterwards, so the end state alone would not show that it was
    // ever set.
    void SetHasCdWriter(const std::string& text) override
    {
        hasCdWriter = text;
        writes.push_back(text);
    }
    // Uses the value held at the moment of the call. A request text with "1" in it therefore
    // proves it was read after the flag was set and before it was removed.
    std::string GetOrderXmlText() const override { return "<XmlZivOrder><Hascdwriter>" + hasCdWriter + "</Hascdwriter>"; }
    std::string GetFinalizeUrl() const override { return finalize; }

    std::string finalize = "http://127.0.0.1/finalize?s=1";
    // The resume address is left out here; the test that asks about an imported order adds it
    // itself.
    std::map<std::string, std::string> config {{"ONLINE_REGISTER_URL", "http://127.0.0.1/register"},
                                               {"ONLINE_IMPORTORDER_URL", "http://127.0.0.1/import"}};
    // The password is a word that appears nowhere else in these requests, so searching the log
    // text for it finds a leak and nothing else.
    std::string user = "u@x.y", password = "secret";
    bool writer = true;
    std::string hasCdWriter;
    std::vector<std::string> writes;
};

// Register and finalize are sent without post data, import posts the order text. One source serves
// the whole test, so its fields carry over from one step to the next.
TEST(OnlineRequest, MakesTheRequestOfEachState)
{
    FakeRequestSource source;
    COnlineRequest r = MakeOnlineRequest(STATE_REGISTER, source);
    EXPECT_EQ(r.url, "http://127.0.0.1/register?Email=u%40x%2Ey&Pwd=secret");
    EXPECT_FALSE(r.post);
    // The request address holds the real password while its log text must not; the next check
    // makes sure the address was logged in masked form and not just dropped.
    EXPECT_EQ(r.logText.find("secret"), std::string::npos) << r.logText;
    EXPECT_NE(r.logText.find("Request sent:\r\nURL=http://127.0.0.1/register?Email=u%40x%2Ey&Pwd=***"),
              std::string::npos);

    r = MakeOnlineRequest(STATE_IMPORT, source);
    EXPECT_EQ(r.url, "http://127.0.0.1/import");
    EXPECT_TRUE(r.post);
    EXPECT_EQ(r.postData, "<XmlZivOrder><Hascdwriter>1</Hascdwriter>");
    EXPECT_EQ(source.writes, (std::vector<std::string> {"1", ""}));   // set for the text, removed again
    EXPECT_NE(r.logText.find("POSTDATA=<XmlZivOrder>"), std::string::npos);
    // Without a CD writer the flag is written as "0", not left out.
    source.writer = false;
    EXPECT_EQ(MakeOnlineRequest(STATE_IMPORT, source).postData, "<XmlZivOrder><Hascdwriter>0</Hascdwriter>");

    r = MakeOnlineRequest(STATE_FINALIZE, source);
    EXPECT_EQ(r.url, "http://127.0.0.1/finalize?s=1");
    EXPECT_FALSE(r.post);
    // The finalize address comes from the lab's answer: only a web address
    // is taken, anything else sends nothing.
    for (const char* bad : {"file:///home/u/.ssh/id_rsa", "javascript:alert(1)", "fwexternal://t/m/0/x", ""}) {
        // An empty url is how a refused request shows. The reason goes into the log text, so each
        // refused address must leave both.
        source.finalize = bad;
        r = MakeOnlineRequest(STATE_FINALIZE, source);
        EXPECT_TRUE(r.url.empty()) << bad;
        EXPECT_NE(r.logText.find("Finalize address is no web address"), std::string::npos) << bad;
    }
    EXPECT_TRUE(MakeOnlineRequest(STATE_NONE, source).url.empty());
}

// ---- Answers --------------------------------------------------------------------

class FakeView : public IOnlineOrderView {
public:
    // The state is just what the test sets. The navigation calls below record the state they were
    // asked for but do not change this field, so a test that needs the next state has to set it
    // itself.
    int32_t GetOnlineState() const override { return state; }
    // The page stands in quotes so that an empty page, as in "navigate '' STATE_IMPORT", stays
    // visible in the expected text.
    void Navigate(const std::string& page, int32_t s) override { Do("navigate '" + page + "' " + OnlineStateName(s)); }
    // Recorded under another word than Navigate, so a test fails if a deferred change of page
    // becomes an immediate one or the other way round.
    void NavigateLater(const std::string& page, int32_t s) override
    {
        Do("later '" + page + "' " + OnlineStateName(s));
    }
    void RepeatRequest() override { Do("repeat"); }
    void PostToView(uint32_t message, int32_t wParam) override
    {
        // The longest text fits: 7 characters of "post 0x", 8 hex digits, a space and 11
        // characters for the smallest 32-bit number make 27, plus the end mark 28 of 32.
        char text[32];
        std::snprintf(text, sizeof text, "post 0x%X %d", message, wParam);
        Do(text);
    }
    void NavigateBlank() override { Do("blank"); }
    // Log lines go into a list of their own. If they stood among the calls, each new log line
    // would break the tests that compare the whole call list.
    void LogState(const std::string& text) override { log.push_back(text); }
    void ShowErrorText(const std::string& text) override { Do("error text '" + text + "'"); }
    void ShowPlainMessage(const std::string& text) override { Do("message '" + text + "'"); }
    // The question is recorded before the answer is drawn, so the list keeps the order in which
    // the customer was asked. The last number is the style: 4 goes with the questions that are
    // answered here, 0 with plain notices.
    int AskMessageBox(const std::string& textKey, const std::string& captionKey, uint32_t style) override
    {
        Do("ask " + textKey + " '" + captionKey + "' " + std::to_string(style));
        return NextAnswer();
    }
    // Has "with" in its text, which tells a question carrying a value from one that has just a
    // caption.
    int AskMessageBoxWith(const std::string& textKey, const std::string& value, uint32_t style) override
    {
        Do("ask " + textKey + " with '" + value + "' " + std::to_string(style));
        return NextAnswer();
    }
    // Joins the values with "|" and records them through the single-value form, so {"2", "36.73
    // EUR"} reads '2|36.73 EUR'. The bar is added once something is there: an empty first value
    // would leave no trace, and {"", "x"} would read 'x'.
    int AskMessageBoxWithValues(const std::string& textKey, const std::vector<std::string>& values,
                                uint32_t style) override
    {
        std::string joined;
        for (const std::string& value : values)
            joined += (joined.empty() ? "" : "|") + value;
        return AskMessageBoxWith(textKey, joined, style);
    }
    // The answers given in turn, then answer.
    int NextAnswer()
    {
        // With answers {6, 7} the first question gets 6 and the second 7; a third would get the
        // value of answer, which is 6 unless the test changes it.
        if (answers.empty())
            return answer;
        const int next = answers.front();
        answers.erase(answers.begin());
        return next;
    }
    // Used up from the front as questions are asked, so the entries must stand in the order of the
    // questions.
    std::vector<int> answers;
    int RunPrepareUsbDialog() override
    {
        Do("prepare usb");
        return prepareResult;
    }
    int RunSelectUsbDialog(std::string& drive) override
    {
        Do("select usb");
        // The sticks chosen one after the other; the last one again after them.
        const size_t n = selected++;
        // With two drives the first dialog gives drive 0, the second drive 1, and a third drive 1
        // again. The list must not be empty: size() - 1 would wrap around and the index would run
        // past the end.
        drive = drives[std::min(n, drives.size() - 1)];
        // A result list shorter than the number of dialogs falls back to selectResult. {1, 2}
        // accepts the first stick and cancels the second dialog.
        return n < selectResults.size() ? selectResults[n] : selectResult;
    }
    void Do(const std::string& what) { calls.push_back(what); }
    // Counts whole texts, not parts of them: "post 0x467 1" does not count "post 0x467 2".
    size_t Count(const std::string& what) const { return std::count(calls.begin(), calls.end(), what); }
    // A part of a line is enough, so the tests can name a short piece such as "Bad XML" and do not
    // depend on the rest of the line.
    bool LogHas(const std::string& text) const
    {
        for (const std::string& line : log)
            if (line.find(text) != std::string::npos)
                return true;
        return false;
    }

    int32_t state = STATE_NONE;
    // 6 is Yes and 7 is No in these tests. The default of Yes means a test that sets nothing
    // agrees to each question.
    int answer = 6;
    // For both stick dialogs 1 goes on and 2 is the customer's cancel.
    int prepareResult = 1;
    int selectResult = 1;
    std::vector<int> selectResults;
    std::vector<std::string> drives {"/media/stick"};
    size_t selected = 0;
    // One list for navigation, posts, questions and dialogs, so comparing it checks their order
    // among each other as well.
    std::vector<std::string> calls;
    std::vector<std::string> log;
};

// A document whose disk work is pretended. Each step that can fail writes down its argument first
// and then returns a switch the test sets, so a failed attempt is on record just like a successful
// one.
class FakeOrderDocument : public fwtest::RecordingOrderDocument {
public:
    // The login starts as "old" so that a test can tell a login that was emptied from one that was
    // never touched.
    FakeOrderDocument()
    {
        user = "old";
        password = "old";
    }
    // "ZivOrder" is the folder name put behind the chosen drive. An empty resumeUrl stands for a
    // lab that cannot be asked about an earlier order.
    std::string GetConfigValue(std::string_view key) const override
    {
        return key == "USB_OUT_PATH" ? "ZivOrder" : key == "ONLINE_RESUMEORDER_URL" ? resumeUrl : std::string();
    }
    // Records the import id as it stands in the state at this moment. An empty entry would show
    // that the record was written before the id was made.
    bool OnOrderImporting() override
    {
        recorded.push_back(state.importId);
        return recordWorks;
    }
    // The numbers are handed out even when nothing is unread; the return value alone says whether
    // they matter.
    bool HasUnreadPaidOrders(std::string& n) override
    {
        n = unreadNumbers;
        return unread;
    }
    // Clears the flag as well as counting, so a second check-out in the same test would no longer
    // be told of the record.
    void SettleUnreadPaidOrders() override
    {
        unread = false;
        ++settled;
    }
    std::string resumeUrl = "http://127.0.0.1/resume";
    std::vector<std::string> recorded;   // the import id each time an import was recorded
    bool recordWorks = true;
    bool unread = false;
    std::string unreadNumbers;
    int settled = 0;
    // Knows just the folders a test put into existing. CreateFolder does not add to that set, so a
    // folder made during a test still reads as absent.
    bool FolderExists(const std::string& folder) const override { return existing.count(folder) != 0; }
    bool CreateFolder(const std::string& folder) override
    {
        created.push_back(folder);
        return createWorks;
    }
    // emptyWorks set to false stands for a folder that holds another order's files, which the
    // document refuses to clear.
    bool EmptyPaidOrderFolder(const std::string& folder) override
    {
        emptied.push_back(folder);
        return emptyWorks;
    }
    // Writes the folder and the current import id as one text, so the test sees that the id
    // existed by the time the folder was marked.
    bool MarkPaidOrderFolder(const std::string& folder) override
    {
        marked.push_back(folder + " " + state.importId);
        return markWorks;
    }
    std::vector<std::string> marked;   // the folder and the id it was marked with
    bool markWorks = true;
    void OnPaidOrderChanged() override { kept.push_back(state.paidMethod); }
    bool IsCartBelowMinimum() const override { return belowMinimum; }
    bool belowMinimum = false;
    // Counts the attempt even when restoring fails, so restores says how often it was tried, not
    // how often it worked.
    bool RestorePaidCart() override
    {
        ++restores;
        return restoreWorks;
    }

    // 0 stands for a save without a paid order: either a record was let go, or details were added
    // to an import that is not paid yet. {5, 0} thus reads as paid for delivery by stick, then
    // cleared.
    std::vector<int> kept;   // the paid method each time the paid order was kept
    int restores = 0;
    bool restoreWorks = true;
    std::set<std::string> existing;
    std::vector<std::string> created;
    bool createWorks = true;
    std::vector<std::string> emptied;
    bool emptyWorks = true;
};

// Members are built in the order they are declared and destroyed in reverse. The view and the
// document must stand before the order, which is built from them, and the XML scope before
// everything that parses.
struct World {
    XmlPlatformScope xml;
    FakeView view;
    FakeOrderDocument doc;
    COnlineOrder order {view, doc};

    // Plays one answer of the lab: sets the state, parses the text and hands the tree over. The
    // parameter xml hides the member of the same name. The tree is freed on return, so a test can
    // look only at what the order stored or called.
    void Answer(const std::string& xml, int32_t state)
    {
        view.state = state;
        std::unique_ptr<CXmlNode> root;
        // A text that does not parse ends this helper, not the test that called it. The order then
        // gets no answer, and the checks after the call fail as well.
        ASSERT_EQ(LoadXmlBuffer(xml, root), 0) << xml;
        order.OnResponse(root.get());
    }
};

// The body goes in as written. The default header reports no error; an empty header string leaves
// the Error element out altogether, which is a case of its own.
std::string Response(const std::string& body, const std::string& header = R"(<Error Code="0"></Error>)")
{
    return "<?xml version=\"1.0\"?><Response><Header>" + header + "</Header><Body>" + body + "</Body></Response>";
}

// Holds one customer value besides the login, so a test can see that ordinary fields are stored
// while the password is kept apart.
const char kAccount[] = "<Account><Email>anna@example.com</Email><Password>pw!</Password>"
                        "<savelogin>1</savelogin></Account>";
// Complete for an upload: a plain session word and web addresses for both upload and finalizing.
// Without any one of them the order would be refused. The two order numbers make a list rather
// than a single value.
const char kOrderInfo[] = "<Orderinfo><Ordermethod>Upload</Ordermethod><Uploadsessionid>S123</Uploadsessionid>"
                          "<Paymentmethod>invoice</Paymentmethod><Uploadurl>http://127.0.0.1/upload</Uploadurl>"
                          "<Finalizeorderurl>http://127.0.0.1/finalize</Finalizeorderurl>"
                          "<Ordernumber>A1</Ordernumber><Ordernumber>A2</Ordernumber></Orderinfo>";

TEST(OnlineOrder, ActsByStateAndTypeInAnyCase)
{
    // What each state does with each type; types are written in mixed case.
    struct Case {
        int32_t state;
        const char* type;
        const char* body;
        const char* expected;   // the first call after the answer is read
        const char* logged;
    };
    // An account counts in the register state, a created order in import and finalize, a confirmed
    // order in finalize alone. A cancel leads to the cart, except in finalize, where it posts
    // method code 6 to import again. In STATE_NONE these answers do nothing but show the blank
    // page. The quoted type is in small letters because it is lowered before it is compared.
    const Case cases[] = {
        {STATE_REGISTER, "AuthenticatedResponse", kAccount, "post 0x466 0", nullptr},
        {STATE_REGISTER, "OrderCreatedPaymentHandledResponse", kOrderInfo, "message 'Unknown response type: \"ordercreatedpaymenthandledresponse\"'", "Unknowm response"},
        {STATE_REGISTER, "OrderConfirmedResponse", "<Orderpaymentinfo/>", "message 'Unknown response type: \"orderconfirmedresponse\"'", "Unknowm response"},
        {STATE_REGISTER, "CanceledResponse", "", "later 'shoppingcart.htm' STATE_NONE", "Canceled response"},
        {STATE_REGISTER, "Other", "", "message 'Unknown response type: \"other\"'", "Unknowm response"},
        {STATE_IMPORT, "AUTHENTICATEDRESPONSE", kAccount, "message 'Unknown response type: \"authenticatedresponse\"'", "Unknown response"},
        {STATE_IMPORT, "orderCreatedPaymentHandledResponse", kOrderInfo, "post 0x464 3", nullptr},
        {STATE_IMPORT, "OrderConfirmedResponse", "<Orderpaymentinfo/>", "message 'Unknown response type: \"orderconfirmedresponse\"'", "Unknown response"},
        {STATE_IMPORT, "canceledResponse", "", "later 'shoppingcart.htm' STATE_NONE", "Canceled response"},
        {STATE_IMPORT, "Other", "", "message 'Unknown response type: \"other\"'", "Unknown response"},
        {STATE_FINALIZE, "AuthenticatedResponse", kAccount, "message 'Unknown response type: \"authenticatedresponse\"'", "Unknowm response"},
        {STATE_FINALIZE, "OrderCreatedPaymentHandledResponse", kOrderInfo, "post 0x464 3", nullptr},
        {STATE_FINALIZE, "OrderConfirmedResponse", "<Orderpaymentinfo/>", "post 0x464 1", nullptr},
        {STATE_FINALIZE, "CanceledResponse", "", "post 0x464 6", "Canceled response"},
        {STATE_FINALIZE, "Other", "", "message 'Unknown response type: \"other\"'", "Unknowm response"},
        {STATE_NONE, "AuthenticatedResponse", kAccount, "blank", nullptr},
        {STATE_NONE, "OrderCreatedPaymentHandledResponse", kOrderInfo, "blank", nullptr},
        {STATE_NONE, "OrderConfirmedResponse", "<Orderpaymentinfo/>", "blank", nullptr},
        {STATE_NONE, "CanceledResponse", "", "blank", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(OnlineStateName(c.state)) + " " + c.type);
        World w;
        w.Answer(Response(std::string("<Type>") + c.type + "</Type>" + c.body), c.state);
        // front() and back() of an empty list are undefined, so the test has to stop here if
        // nothing was called.
        ASSERT_FALSE(w.view.calls.empty());
        EXPECT_EQ(w.view.calls.front(), c.expected);
        // Every answer ends on the blank page; an unknown type asks once.
        EXPECT_EQ(w.view.calls.back(), "blank");
        // True where the expected text begins with "message", since searching backwards from
        // position 0 can match only there. Those are the rows with a type the state does not take,
        // and the repeat question is posted for them alone.
        const bool unknown = std::string(c.expected).rfind("message", 0) == 0;
        EXPECT_EQ(w.view.Count("post 0x467 1"), unknown ? 1u : 0u);
        if (c.logged) {
            EXPECT_TRUE(w.view.LogHas(c.logged));
        }
    }
}

TEST(OnlineOrder, ReadsTheHeader)
{
    struct Case {
        const char* name;
        std::string answer;
        std::vector<std::string> calls;
        const char* logged;
    };
    // A missing Error element and a negative code count as a broken answer, post 2, and the type
    // is not acted on. A positive code shows its text and posts 1. Code 0 goes on to the type,
    // even when it brings a text, which is shown first with its outer blanks trimmed. A code that
    // is no number counts as 0. Under another root the header is not found at all.
    const Case cases[] = {
        {"code 0 with a text: shown, then on by type",
         Response("<Type>CanceledResponse</Type>", R"(<Error Code="0">  Your voucher
has expired.  </Error>)"),
         {"error text 'Your voucher\nhas expired.'", "later 'shoppingcart.htm' STATE_NONE", "blank"}, nullptr},
        {"no error element", Response("<Type>CanceledResponse</Type>", ""), {"post 0x467 2", "blank"},
         "Bad XML, can't find //Response/Header/Error or the error code is negative"},
        {"a negative code", Response("<Type>CanceledResponse</Type>", R"(<Error Code="-5"/>)"),
         {"post 0x467 2", "blank"}, "Bad XML"},
        {"a positive code with a text", Response("<Type>CanceledResponse</Type>", R"(<Error Code="17">No.</Error>)"),
         {"error text 'No.'", "post 0x467 1", "blank"}, "XML-parser returned error code = 17"},
        {"a code that is no number", Response("<Type>CanceledResponse</Type>", R"(<Error Code="x"/>)"),
         {"later 'shoppingcart.htm' STATE_NONE", "blank"}, nullptr},
        {"no type", Response(""), {"post 0x467 1", "blank"}, "Could not find XML node //Response/Body/Type"},
        {"an empty type", Response("<Type> </Type>"), {"post 0x467 1", "blank"},
         "Could not read response type from response"},
        {"another root", "<Answer><Header><Error Code=\"0\"/></Header></Answer>", {"post 0x467 2", "blank"}, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        World w;
        // The import state is used throughout because a cancel there has a plain result, the way
        // to the cart. Seeing that call proves the header let the answer through.
        w.Answer(c.answer, STATE_IMPORT);
        EXPECT_EQ(w.view.calls, c.calls);
        if (c.logged) {
            EXPECT_TRUE(w.view.LogHas(c.logged));
        }
    }
}

TEST(OnlineOrder, StoresTheAccountWithoutItsPassword)
{
    World w;
    w.Answer(Response(std::string("<Type>authenticatedresponse</Type>") + kAccount), STATE_REGISTER);
    // The whole map is compared, so a password that slipped in among the customer's values would
    // fail here. It belongs in the login alone, checked two lines on.
    EXPECT_EQ(w.doc.customer, (std::map<std::string, std::string> {{"Email", "anna@example.com"}, {"savelogin", "1"}}));
    EXPECT_EQ(w.doc.user, "anna@example.com");
    EXPECT_EQ(w.doc.password, "pw!");
    // Looks through each log line for the password. The check after the loop makes sure the answer
    // was really logged, in masked form; an empty log would pass the loop on its own.
    for (const std::string& line : w.view.log)
        EXPECT_EQ(line.find("pw!"), std::string::npos) << line;
    EXPECT_TRUE(w.view.LogHas("<Password>***</Password>"));

    // No e-mail: the stored user name is emptied.
    World other;
    // One value is enough for the account to be accepted. The login is then replaced as a whole:
    // both parts go from "old" to empty and the normal step follows.
    other.Answer(Response("<Type>AuthenticatedResponse</Type><Account><Name>x</Name></Account>"), STATE_REGISTER);
    EXPECT_EQ(other.doc.user, "");
    EXPECT_EQ(other.doc.password, "");
    EXPECT_EQ(other.view.calls.front(), "post 0x466 0");
}

TEST(OnlineOrder, AnAccountMustHoldValues)
{
    // A missing Account element and one without values end the same way: the error question is
    // posted and no login is stored.
    for (const char* body : {"", "<Account/>"}) {
        SCOPED_TRACE(body);
        World w;
        w.doc.customer["kept"] = "x";
        w.Answer(Response(std::string("<Type>AuthenticatedResponse</Type>") + body), STATE_REGISTER);
        EXPECT_EQ(w.view.calls, (std::vector<std::string> {"post 0x467 1", "blank"}));
        EXPECT_EQ(w.doc.logins, 0);
    }
}

TEST(OnlineOrder, TakesTheOrderInfo)
{
    // The first four texts go into the answer as they are. logged is null where no log line is
    // checked.
    struct Case {
        const char* name;
        std::string method, session, upload, finalize;
        const char* expected;
        const char* logged;
    };
    // The method is matched in any case, but an unknown one is logged as the lab wrote it. An
    // upload needs a session that is a plain word, without path or dot, and web addresses for
    // upload and finalizing. Disc and stick are accepted with both addresses empty, as nothing is
    // sent.
    const Case cases[] = {
        {"upload with a capital U", "Upload", "S123", "http://127.0.0.1/upload", "https://lab/f", "post 0x464 3", nullptr},
        {"disc", "BurnOnCD", "S123", "", "", "post 0x464 4", nullptr},
        {"stick", "burnonusb", "S123", "", "", "post 0x464 5", nullptr},
        {"unknown method as received", "ByPigeon", "S123", "", "", "post 0x467 1", "Unknown Ordermethod=ByPigeon"},
        {"upload with a session that is a path", "upload", "../x", "http://h/u", "http://h/f", "post 0x467 1", nullptr},
        {"upload with a dotted session", "upload", "a.tmp", "http://h/u", "http://h/f", "post 0x467 1", nullptr},
        {"upload with an empty session", "upload", "", "http://h/u", "http://h/f", "post 0x467 1", nullptr},
        {"upload to a file address", "upload", "S1", "file:///etc/u", "http://h/f", "post 0x467 1", nullptr},
        {"upload finalized nowhere", "upload", "S1", "http://h/u", "", "post 0x467 1", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        World w;
        w.Answer(Response("<Type>ordercreatedpaymenthandledresponse</Type><Orderinfo><Ordermethod>" + c.method +
                          "</Ordermethod><Uploadsessionid>" + c.session +
                          "</Uploadsessionid><Paymentmethod>card</Paymentmethod><Uploadurl>" + c.upload +
                          "</Uploadurl><Finalizeorderurl>" + c.finalize +
                          "</Finalizeorderurl><Ordernumber>N1</Ordernumber><Ordernumber>N2</Ordernumber>"
                          "<Ordernumber>N3</Ordernumber></Orderinfo>"),
                 STATE_IMPORT);
        // One reaction and then the blank page, so two calls in all. A refused upload posts the
        // error question in place of the method, not in addition to it.
        EXPECT_EQ(w.view.calls.front(), c.expected);
        EXPECT_EQ(w.view.calls.size(), 2u);
        // Numbers, session, payment method and finalize address are stored in the refused cases
        // too. The lab may have charged by then, and these values are what can still be told to
        // the customer.
        EXPECT_EQ(w.doc.numbers, (std::vector<std::string> {"N1", "N2", "N3"}));
        EXPECT_EQ(w.doc.state.uploadSession, c.session);
        EXPECT_EQ(w.doc.state.paymentMethod, "card");
        EXPECT_EQ(w.doc.state.finalizeUrl, c.finalize);
        if (c.logged) {
            EXPECT_TRUE(w.view.LogHas(c.logged));
        }
    }
    World none;
    none.Answer(Response("<Type>ordercreatedpaymenthandledresponse</Type>"), STATE_IMPORT);
    EXPECT_EQ(none.view.calls, (std::vector<std::string> {"post 0x467 1", "blank"}));
    EXPECT_TRUE(none.view.LogHas("Could not find XML node //Response/Body/Orderinfo"));

    // A confirmed answer without its payment element does not finish the order. It is treated as
    // an error, so the paid state is not reported on an incomplete answer.
    World unconfirmed;
    unconfirmed.Answer(Response("<Type>orderconfirmedresponse</Type>"), STATE_FINALIZE);
    EXPECT_EQ(unconfirmed.view.calls, (std::vector<std::string> {"post 0x467 1", "blank"}));
}

TEST(OnlineOrder, FollowsTheOrderMethod)
{
    struct Case {
        int code;
        int32_t state;
        std::vector<std::string> calls;
        int deliveryKind;
    };
    // 1 is done, 3 upload, 4 disc and 6 import again. Upload and disc also set the delivery kind,
    // 3 and 2; the others leave it at 0. Codes 2 and 7 call nothing, so an unused code is harmless
    // here. The disc page opens at once, the rest are deferred.
    const Case cases[] = {
        {1, STATE_FINALIZE, {"later 'orderdone.htm' STATE_NONE"}, 0},
        {3, STATE_IMPORT, {"later 'renderpages.htm' STATE_IMPORT"}, 3},
        {4, STATE_IMPORT, {"navigate 'burning.htm' STATE_IMPORT"}, 2},
        {6, STATE_FINALIZE, {"later '' STATE_IMPORT"}, 0},
        {2, STATE_IMPORT, {}, 0},
        {7, STATE_IMPORT, {}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code);
        World w;
        w.view.state = c.state;
        w.order.OnOrderMethod(c.code);
        EXPECT_EQ(w.view.calls, c.calls);
        EXPECT_EQ(w.doc.state.deliveryKind, c.deliveryKind);
    }
}

TEST(OnlineOrder, PreparesTheUsbStick)
{
    struct Case {
        const char* name;
        int prepare, select;
        bool exists, createWorks;
        std::vector<std::string> calls;
        const char* folder;
    };
    // The drive, a slash and the configured folder name. The order must build exactly this text,
    // or the fake document would not recognise the folder as existing.
    const std::string folder = "/media/stick/ZivOrder";
    // Each way out goes back to the import state with an empty page. A folder that cannot be made
    // is told first and leaves no folder noted, so nothing later would copy into it.
    const Case cases[] = {
        {"preparation cancelled", 2, 1, false, true, {"prepare usb", "navigate '' STATE_IMPORT"}, ""},
        {"selection cancelled", 1, 2, false, true, {"prepare usb", "select usb", "navigate '' STATE_IMPORT"}, ""},
        // Another stick is asked for; the customer gives up there.
        {"an order already on the stick", 1, 1, true, true,
         {"prepare usb", "select usb", "ask BURN_MSGBOX_USB_NOT_EMPTY_ORDER '' 0", "select usb",
          "navigate '' STATE_IMPORT"},
         ""},
        {"the folder cannot be made", 1, 1, false, false,
         {"prepare usb", "select usb", "ask BURN_MSGBOX_USB_CANT_CREATE_ORDERDIR '' 0", "navigate '' STATE_IMPORT"},
         ""},
        {"made", 1, 1, false, true, {"prepare usb", "select usb", "navigate 'burning.htm' STATE_IMPORT"},
         "/media/stick/ZivOrder"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        World w;
        w.view.state = STATE_IMPORT;
        w.view.prepareResult = c.prepare;
        w.view.selectResult = c.select;
        // Accepts the first stick and cancels the second dialog. With 1 for both, the fake would
        // offer the same full stick again, as it repeats its last drive.
        if (c.exists)
            w.view.selectResults = {1, 2};
        if (c.exists)
            w.doc.existing.insert(folder);
        w.doc.createWorks = c.createWorks;
        w.order.OnOrderMethod(kOrderMethodUsb);
        EXPECT_EQ(w.view.calls, c.calls);
        // The delivery kind is set even when the customer cancels at the first dialog. The folder,
        // in contrast, is noted only in the case that reaches the burning page.
        EXPECT_EQ(w.doc.state.deliveryKind, kDeliveryUsb);
        EXPECT_EQ(w.doc.state.usbOrderFolder, c.folder);
    }
}

// A stick that holds an order is left as it is: the customer chooses another,
// and the order goes there.
TEST(OnlineOrder, AStickHoldingAnOrderAsksForAnother)
{
    World w;
    w.view.state = STATE_IMPORT;
    // The first dialog gives the full stick, the second the new one. One notice between the two is
    // expected, and no question whether to overwrite.
    w.view.drives = {"/media/old", "/media/new"};
    w.doc.existing.insert("/media/old/ZivOrder");
    w.order.OnOrderMethod(kOrderMethodUsb);
    EXPECT_EQ(w.view.calls, (std::vector<std::string> {"prepare usb", "select usb",
                                                       "ask BURN_MSGBOX_USB_NOT_EMPTY_ORDER '' 0", "select usb",
                                                       "navigate 'burning.htm' STATE_IMPORT"}));
    EXPECT_EQ(w.doc.state.usbOrderFolder, "/media/new/ZivOrder");
}

// The paid order's own folder on the stick, where a stop cut the copy short,
// takes the order again; it is kept with the paid order before anything is
// copied. A folder the document will not empty (another order's) and a
// folder of no paid order are left as they are.
TEST(OnlineOrder, APaidOrdersCutCopyOnTheStickIsWrittenAgain)
{
    const std::string own = "/media/stick/ZivOrder";
    // No notice between choosing the stick and burning: the customer is not bothered about the
    // order's own unfinished copy.
    const std::vector<std::string> again {"prepare usb", "select usb", "navigate 'burning.htm' STATE_IMPORT"};
    const std::vector<std::string> another {"prepare usb", "select usb", "ask BURN_MSGBOX_USB_NOT_EMPTY_ORDER '' 0",
                                            "select usb", "navigate 'burning.htm' STATE_IMPORT"};
    struct Case {
        const char* name;
        int paidMethod;
        std::string noted;
        bool emptyWorks;
        std::vector<std::string> calls;
        std::string folder;
        std::vector<int> kept;
    };
    // Reuse needs three things at once: an order is paid, the folder noted with it is the one on
    // this stick, and the document agrees to empty it. Each later row takes away one of them and
    // must end on the new stick.
    const Case cases[] = {
        {"the paid order's own copy", kOrderMethodUsb, own, true, again, own, {kOrderMethodUsb}},
        {"another order's files", kOrderMethodUsb, own, false, another, "/media/new/ZivOrder", {kOrderMethodUsb}},
        {"another folder noted", kOrderMethodUsb, "/media/other/ZivOrder", true, another, "/media/new/ZivOrder",
         {kOrderMethodUsb}},
        {"no paid order", 0, own, true, another, "/media/new/ZivOrder", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        World w;
        w.view.state = STATE_IMPORT;
        w.view.drives = {"/media/stick", "/media/new"};
        // The folder is on the first stick in each case, so the rows differ only in whom it
        // belongs to.
        w.doc.existing.insert(own);
        w.doc.state.paidMethod = c.paidMethod;
        w.doc.state.usbOrderFolder = c.noted;
        w.doc.state.importId = "1d";
        w.doc.emptyWorks = c.emptyWorks;
        w.order.OnOrderMethod(kOrderMethodUsb);
        EXPECT_EQ(w.view.calls, c.calls);
        EXPECT_EQ(w.doc.state.usbOrderFolder, c.folder);
        // One save per paid order, holding the method. With no paid order there is nothing to
        // keep, so the list stays empty although the copy goes ahead.
        EXPECT_EQ(w.doc.kept, c.kept);
        // The folder the copy goes into is marked as this order's first.
        EXPECT_EQ(w.doc.marked, c.paidMethod ? std::vector<std::string> {c.folder + " 1d"} : std::vector<std::string>());
        // Only the folder made for this copy is made; the own one is reused.
        EXPECT_EQ(w.doc.created, c.folder == own ? std::vector<std::string>() : std::vector<std::string> {c.folder});
    }
}

// A folder that cannot take the paid order's mark gets nothing of the
// order: the customer is told and back at the import's state. A record of
// an older version, without an import id, gets one to mark the folder with.
TEST(OnlineOrder, AStickFolderIsMarkedWithThePaidOrderBeforeTheCopy)
{
    for (bool works : {false, true}) {
        SCOPED_TRACE(works ? "marked" : "not marked");
        World w;
        w.view.state = STATE_IMPORT;
        // A paid order with no import id, as an older record would leave it. The id is made on the
        // way to marking the folder.
        w.doc.state.paidMethod = kOrderMethodUsb;
        w.doc.markWorks = works;
        w.order.OnOrderMethod(kOrderMethodUsb);
        // The next checks read marked[0], so the test must stop here if no folder was marked.
        ASSERT_EQ(w.doc.marked.size(), 1u);
        EXPECT_EQ(w.doc.state.importId.size(), 32u);
        EXPECT_EQ(w.doc.marked[0], "/media/stick/ZivOrder " + w.doc.state.importId);
        const std::vector<std::string> calls = works
            ? std::vector<std::string> {"prepare usb", "select usb", "navigate 'burning.htm' STATE_IMPORT"}
            : std::vector<std::string> {"prepare usb", "select usb", "ask BURN_MSGBOX_USB_CANT_CREATE_ORDERDIR '' 0",
                                        "navigate '' STATE_IMPORT"};
        EXPECT_EQ(w.view.calls, calls);
        // The folder is noted and the order saved only after the mark succeeded. A noted folder
        // without a mark could later be taken for this order's own copy.
        EXPECT_EQ(w.doc.state.usbOrderFolder, works ? "/media/stick/ZivOrder" : "");
        EXPECT_EQ(w.doc.kept, works ? std::vector<int> {kOrderMethodUsb} : std::vector<int>());
    }
}

// Once the lab took payment, stopping the delivery must not lead to a second
// import (a second order, charged again): the customer is sent to the cart
// and the next check-out delivers the same order.
TEST(OnlineOrder, APaidOrderIsDeliveredNotImportedAgain)
{
    // Brings an order to the paid state the way the program does: the import is noted, then the
    // order-created answer comes in. The view's calls are cleared so a test sees just what
    // follows, but the document's saves are not, so kept begins with the method code.
    const auto paid = [](World& w, const char* method) {
        w.order.NoteImport(R"(<XmlZivOrder><ImageFile ExternalId="g1" IsCover="1"/></XmlZivOrder>)");
        w.Answer(Response(std::string("<Type>ordercreatedpaymenthandledresponse</Type><Orderinfo><Ordermethod>") +
                          method + "</Ordermethod><Uploadsessionid>S1</Uploadsessionid>"
                                   "<Uploadurl>http://127.0.0.1/u</Uploadurl><Finalizeorderurl>http://127.0.0.1/f"
                                   "</Finalizeorderurl><Ordernumber>N1</Ordernumber></Orderinfo>"),
                 STATE_IMPORT);
        w.view.calls.clear();
    };
    struct Case {
        const char* method;
        int code;
    };
    for (const Case& c : {Case {"burnonusb", kOrderMethodUsb}, Case {"burnoncd", kOrderMethodDisc},
                          Case {"upload", kOrderMethodUpload}}) {
        SCOPED_TRACE(c.method);
        World w;
        // Before payment there is nothing to hold, and false lets the caller go on as usual.
        EXPECT_FALSE(w.order.HoldPaidOrder());
        paid(w, c.method);
        // Delivery stopped: told, and back to the cart.
        EXPECT_TRUE(w.order.HoldPaidOrder());
        EXPECT_EQ(w.view.calls, (std::vector<std::string> {"ask ORDER_MSGBOX_PAID_NOT_DELIVERED '' 0",
                                                            "later 'shoppingcart.htm' STATE_NONE"}));
        // Checked out again with the same cart (built again: new picture
        // GUIDs, no numbers): the same order's delivery, with its numbers.
        w.view.calls.clear();
        // Building the cart again loses the numbers. Clearing them here shows that the paid order
        // brings its own back.
        w.doc.numbers.clear();
        EXPECT_TRUE(w.order.ResumePaidOrder(R"(<XmlZivOrder><ImageFile ExternalId="g2" IsCover="1"/></XmlZivOrder>)"));
        EXPECT_EQ(w.view.calls, (std::vector<std::string> {"post 0x464 " + std::to_string(c.code)}));
        EXPECT_EQ(w.doc.numbers, (std::vector<std::string> {"N1"}));
        // Delivered: nothing is held any more, on disk either.
        w.order.OnOrderMethod(kOrderMethodDone);
        EXPECT_FALSE(w.order.HasPaidOrder());
        // Two saves in all: the method when the lab took payment and 0 on delivery. Holding and
        // resuming in between write nothing.
        EXPECT_EQ(w.doc.kept, (std::vector<int> {c.code, 0}));
    }

    // A cart changed after payment is never imported unasked: the customer
    // chooses between the paid order as paid and the cart as it is.
    const std::string changedCart = R"(<XmlZivOrder><ImageFile ExternalId="g1" IsCover="0"/></XmlZivOrder>)";
    const std::string question = "ask ORDER_MSGBOX_PAID_CART_CHANGED '' 4";
    {
        World w;
        paid(w, "burnonusb");
        EXPECT_EQ(w.doc.kept, (std::vector<int> {kOrderMethodUsb}));
        // No to the question: the changed cart stays as it is, nothing is restored, and the paid
        // order waits for the next check-out. The result is still true, which tells the caller not
        // to import.
        w.view.answer = 7;
        EXPECT_TRUE(w.order.ResumePaidOrder(changedCart));
        EXPECT_EQ(w.view.calls, (std::vector<std::string> {question, "later 'shoppingcart.htm' STATE_NONE"}));
        EXPECT_EQ(w.doc.restores, 0);
        EXPECT_TRUE(w.order.HasPaidOrder());
    }
    {
        World w;
        paid(w, "burnonusb");
        w.doc.numbers.clear();
        // The default answer is Yes, so the cart is put back as it was paid and the delivery by
        // stick, code 5, starts with the stored number.
        EXPECT_TRUE(w.order.ResumePaidOrder(changedCart));
        EXPECT_EQ(w.view.calls, (std::vector<std::string> {question, "post 0x464 5"}));
        EXPECT_EQ(w.doc.restores, 1);
        EXPECT_EQ(w.doc.numbers, (std::vector<std::string> {"N1"}));
        EXPECT_TRUE(w.order.HasPaidOrder());
    }
    {
        // What was paid for is gone: only the customer's Yes lets it go.
        World w;
        // Both questions get the default Yes: the first asks for the paid order, restoring it
        // fails, and the second lets it go. Only then is the result false, which leaves the way
        // open for a new import.
        paid(w, "burnonusb");
        w.doc.restoreWorks = false;
        EXPECT_FALSE(w.order.ResumePaidOrder(changedCart));
        EXPECT_EQ(w.view.calls, (std::vector<std::string> {question, "ask ORDER_MSGBOX_PAID_CART_GONE '' 4"}));
        EXPECT_FALSE(w.order.HasPaidOrder());
        EXPECT_EQ(w.doc.kept, (std::vector<int> {kOrderMethodUsb, 0}));
    }
    {
        // An emptied cart makes no order: the paid one is delivered unasked,
        // and where it cannot be, the customer is told and nothing is let go.
        World w;
        // An empty text is not a changed cart, so the question about changes must not appear here.
        paid(w, "burnonusb");
        EXPECT_TRUE(w.order.ResumePaidOrder(""));
        EXPECT_EQ(w.view.calls, (std::vector<std::string> {"post 0x464 5"}));
        EXPECT_EQ(w.doc.restores, 1);
        World gone;
        paid(gone, "burnonusb");
        gone.doc.restoreWorks = false;
        // True although nothing is delivered: the check-out is dealt with, and the paid order
        // stays for a later try.
        EXPECT_TRUE(gone.order.ResumePaidOrder(""));
        EXPECT_EQ(gone.view.calls, (std::vector<std::string> {"ask ORDER_MSGBOX_PAID_CANNOT_DELIVER '' 0",
                                                               "later 'shoppingcart.htm' STATE_NONE"}));
        EXPECT_TRUE(gone.order.HasPaidOrder());
    }

    World cancelledByLab;
    paid(cancelledByLab, "burnonusb");
    // The lab's own request to import again ends the paid order. If it were still held, the next
    // check-out would deliver the old one instead.
    cancelledByLab.order.OnOrderMethod(kOrderMethodReimport);
    EXPECT_FALSE(cancelledByLab.order.HasPaidOrder());

    // A stick dialog cancelled after payment goes to the cart, not to an import.
    World stick;
    paid(stick, "burnonusb");
    stick.view.prepareResult = 2;
    stick.view.state = STATE_IMPORT;
    stick.order.OnOrderMethod(kOrderMethodUsb);
    EXPECT_EQ(stick.view.calls, (std::vector<std::string> {"prepare usb", "navigate '' STATE_IMPORT"}));
    // Giving up at the stick leaves the paid order held. That is what keeps the import state it
    // returns to from sending the cart a second time.
    EXPECT_TRUE(stick.order.HasPaidOrder());
}

TEST(OnlineOrder, AsksWhetherToRepeat)
{
    struct Case {
        int32_t state;
        int answer;
        const char* after;
    };
    // Yes sends the last request again. No leaves register and import for the cart, but after
    // finalize the order already exists at the lab, so the way leads to the import state instead.
    const Case cases[] = {
        {STATE_REGISTER, 6, "repeat"},
        {STATE_IMPORT, 6, "repeat"},
        {STATE_REGISTER, 7, "later 'shoppingcart.htm' STATE_NONE"},
        {STATE_IMPORT, 7, "later 'shoppingcart.htm' STATE_NONE"},
        {STATE_FINALIZE, 7, "later '' STATE_IMPORT"},
    };
    for (const Case& c : cases) {
        World w;
        w.view.state = c.state;
        w.view.answer = c.answer;
        w.order.OnErrorQuestion();
        // The blank page comes before the question, so the failed page is gone while the customer
        // decides. The same text key serves the three states.
        EXPECT_EQ(w.view.calls,
                  (std::vector<std::string> {"blank", "ask ONLINE_REGISTER_ERROR 'DLG_ALL_MSGBOX_ERROR_HEAD' 4", c.after}));
    }
}

// ---- An imported order that may be paid --------------------------------------------

const char kCart[] = R"(<XmlZivOrder><ImageFile ExternalId="g1" IsCover="1"/></XmlZivOrder>)";
// Differs from kCart in the picture's ExternalId alone, which is new each time a cart is built. It
// must count as the same cart.
const char kCartBuiltAgain[] = R"(<XmlZivOrder><ImageFile ExternalId="g9" IsCover="1"/></XmlZivOrder>)";
// Keeps the ExternalId but changes IsCover, a real change to the order. It must count as another
// cart, even though the picture id is equal.
const char kChangedCart[] = R"(<XmlZivOrder><ImageFile ExternalId="g1" IsCover="0"/></XmlZivOrder>)";

// A complete answer for an upload, so the method is the single thing a test has to vary.
// "burnoncd" and "burnonusb" do not need the addresses but accept them.
std::string OrderCreated(const char* method = "upload")
{
    return Response(std::string("<Type>ordercreatedpaymenthandledresponse</Type><Orderinfo><Ordermethod>") + method +
                    "</Ordermethod><Uploadsessionid>S1</Uploadsessionid><Uploadurl>http://127.0.0.1/u</Uploadurl>"
                    "<Finalizeorderurl>http://127.0.0.1/f</Finalizeorderurl><Ordernumber>N1</Ordernumber>"
                    "</Orderinfo>");
}

// The import is recorded before it goes, under an id the lab gets with it;
// without its record nothing goes out.
TEST(ImportedOrder, IsRecordedBeforeTheImportGoes)
{
    World w;
    // The address already has a query, so the id must be joined with "&" and not with a second
    // "?".
    std::string url = "http://127.0.0.1/import?lang=en";
    ASSERT_TRUE(w.order.NoteImport(kCart, &url));
    const std::string id = w.doc.state.importId;
    EXPECT_EQ(id.size(), 32u);
    // Exactly one record, and under the same id that goes to the lab. With two different ids the
    // lab could not be asked about this order later.
    EXPECT_EQ(w.doc.recorded, (std::vector<std::string> {id}));
    EXPECT_EQ(url, "http://127.0.0.1/import?lang=en&Importid=" + id);
    EXPECT_EQ(w.doc.state.paidOrderKey, COnlineOrder::OrderKey(kCart));
    // Imported and paid exclude each other. Between sending the import and the lab's answer the
    // order is only imported, and whether it was charged is not known.
    EXPECT_TRUE(w.order.HasImportedOrder());
    EXPECT_FALSE(w.order.HasPaidOrder());

    // The order-created answer turns it into the paid order, same key.
    w.Answer(OrderCreated(), STATE_IMPORT);
    EXPECT_TRUE(w.order.HasPaidOrder());
    EXPECT_FALSE(w.order.HasImportedOrder());
    EXPECT_EQ(w.doc.state.paidOrderKey, COnlineOrder::OrderKey(kCart));
    // Noting the import does not show up here, as it is recorded through its own step. The one
    // entry is the save made when payment was learned.
    EXPECT_EQ(w.doc.kept, (std::vector<int> {kOrderMethodUpload}));

    World full;
    // The record cannot be written, as on a full disk. The address must stay without an id, the
    // state must hold no import, and the customer is told and sent back to the cart.
    full.doc.recordWorks = false;
    url = "http://127.0.0.1/import";
    EXPECT_FALSE(full.order.NoteImport(kCart, &url));
    EXPECT_EQ(url, "http://127.0.0.1/import");
    EXPECT_FALSE(full.order.HasImportedOrder());
    EXPECT_EQ(full.view.calls, (std::vector<std::string> {"ask ORDER_MSGBOX_IMPORT_NOT_KEPT '' 0",
                                                          "later 'shoppingcart.htm' STATE_NONE"}));

    // Leaving the payment page: not paid, and the record goes.
    World left;
    // Cancelling on the payment page drops the import record. The single 0 is the save that clears
    // it, so it does not come back at the next start.
    ASSERT_TRUE(left.order.NoteImport(kCart));
    left.Answer(Response("<Type>canceledresponse</Type>"), STATE_IMPORT);
    EXPECT_FALSE(left.order.HasImportedOrder());
    EXPECT_EQ(left.doc.kept, (std::vector<int> {0}));
}

// A check-out with an imported order on record never imports that cart
// again: the lab is asked for the order, or the customer decides.
TEST(ImportedOrder, ACheckOutAsksTheLabOrTheCustomerBeforeAnyImport)
{
    // Moving to STATE_RESUME is how the lab gets asked; the request itself is made later, from
    // that state.
    const std::string later = "later '' STATE_RESUME";
    const std::string cart = "later 'shoppingcart.htm' STATE_NONE";
    const std::string changed = "ask ORDER_MSGBOX_IMPORTED_CART_CHANGED '' 4";
    const std::string letGo = "ask ORDER_MSGBOX_IMPORTED_LET_GO '' 4";
    // answers are given in the order of the questions, mayImport is the result the caller acts on,
    // and restores counts attempts, including failed ones.
    struct Case {
        const char* name;
        const char* cartNow;
        bool labCanTell;
        bool restoreWorks;
        std::vector<int> answers;
        bool mayImport;
        std::vector<std::string> calls;
        int restores;
        bool stillImported;
    };
    // An import is allowed in two rows, both after a Yes to letting the earlier order go. In
    // "changed, gone, let go" the first 6 asks for the old cart, restoring fails, and the second 6
    // gives it up, so the record is gone too. In the other rows the record stays, whatever the
    // customer answers.
    const Case cases[] = {
        {"same cart", kCartBuiltAgain, true, true, {}, false, {later}, 0, true},
        {"changed, back to it", kChangedCart, true, true, {6}, false, {changed, later}, 1, true},
        {"changed, kept", kChangedCart, true, true, {7}, false, {changed, cart}, 0, true},
        {"changed, gone, let go", kChangedCart, true, false, {6, 6}, true, {changed, letGo}, 1, false},
        {"changed, gone, kept", kChangedCart, true, false, {6, 7}, false, {changed, letGo, cart}, 1, true},
        {"lab cannot tell, let go", kCart, false, true, {6}, true, {letGo}, 0, false},
        {"lab cannot tell, kept", kCart, false, true, {7}, false, {letGo, cart}, 0, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        World w;
        ASSERT_TRUE(w.order.NoteImport(kCart));
        w.doc.restoreWorks = c.restoreWorks;
        // Without a configured address the lab cannot be asked, so the customer has to decide
        // instead, even with an unchanged cart.
        if (!c.labCanTell)
            w.doc.resumeUrl.clear();
        w.view.answers = c.answers;
        // The cart's text is passed as a function, so the order can fetch it when it needs it for
        // comparing.
        EXPECT_EQ(w.order.MayImport([&] { return std::string(c.cartNow); }), c.mayImport);
        EXPECT_EQ(w.view.calls, c.calls);
        EXPECT_EQ(w.doc.restores, c.restores);
        EXPECT_EQ(w.order.HasImportedOrder(), c.stillImported);
    }

    // With nothing on record the import is allowed at once and the customer sees no question.
    World none;
    EXPECT_TRUE(none.order.MayImport([] { return std::string(kCart); }));
    EXPECT_TRUE(none.view.calls.empty());
}

// What the lab answers about an imported order: paid (delivered as paid),
// never received (imported now), or left on its payment page.
TEST(ImportedOrder, TheLabsAnswerOnIt)
{
    World paid;
    ASSERT_TRUE(paid.order.NoteImport(kCart));
    paid.doc.state.importedOrderText.clear();   // as after a start
    paid.Answer(OrderCreated("burnoncd"), STATE_RESUME);
    EXPECT_TRUE(paid.order.HasPaidOrder());
    // The key must be the one noted with the import. The text was cleared above, so a key worked
    // out anew from it would be wrong and the next check-out would take the cart for a changed
    // one.
    EXPECT_EQ(paid.doc.state.paidOrderKey, COnlineOrder::OrderKey(kCart));
    EXPECT_EQ(paid.doc.numbers, (std::vector<std::string> {"N1"}));
    EXPECT_EQ(paid.view.calls, (std::vector<std::string> {"post 0x464 4", "blank"}));

    // A lab that does not know the order says nothing of its payment: the
    // record stays, and the customer, told the order's number and amount,
    // decides; only Yes imports the cart anew.
    for (int answer : {6, 7}) {
        SCOPED_TRACE(answer);
        World unknown;
        ASSERT_TRUE(unknown.order.NoteImport(kCart));
        // The number comes from a web page with blanks around it and is trimmed: the question
        // shows '2', not ' 2 '.
        unknown.order.NoteChargedAmount("36.73 EUR", " 2 ");
        // Noting the amount made a save of its own. Clearing the list leaves just what the lab's
        // answer causes.
        unknown.doc.kept.clear();
        unknown.view.answer = answer;
        unknown.Answer(Response("<Type>ordernotfoundresponse</Type>"), STATE_RESUME);
        EXPECT_EQ(unknown.order.HasImportedOrder(), answer != 6);
        // Yes drops the record and saves that; No writes nothing, because the record stays exactly
        // as it was.
        EXPECT_EQ(unknown.doc.kept, answer == 6 ? std::vector<int> {0} : std::vector<int> {});
        EXPECT_EQ(unknown.view.calls,
                  (std::vector<std::string> {"ask ORDER_MSGBOX_IMPORTED_NOT_FOUND with '2|36.73 EUR' 4",
                                             answer == 6 ? "later '' STATE_IMPORT" : "later 'shoppingcart.htm' STATE_NONE",
                                             "blank"}));
    }
    {
        // Nothing seen of the order: the customer is told so, not shown blanks.
        World unseen;
        ASSERT_TRUE(unseen.order.NoteImport(kCart));
        unseen.view.answer = 7;
        unseen.Answer(Response("<Type>ordernotfoundresponse</Type>"), STATE_RESUME);
        // A dash stands in for a number and an amount that were never seen, so the sentence shown
        // has no gaps.
        EXPECT_EQ(unseen.view.calls.front(), "ask ORDER_MSGBOX_IMPORTED_NOT_FOUND with '-|-' 4");
        EXPECT_TRUE(unseen.order.HasImportedOrder());
    }
    {
        // The lab charged but named no road this program takes: its numbers
        // and session are kept with the order at once, and told later.
        World strange;
        ASSERT_TRUE(strange.order.NoteImport(kCart));
        // The method is unknown, so the order does not become a paid one and the save carries
        // method 0. It stays on record as imported, because a charge may have been made all the
        // same.
        strange.Answer(OrderCreated("bypigeon"), STATE_IMPORT);
        EXPECT_TRUE(strange.order.HasImportedOrder());
        EXPECT_EQ(strange.doc.kept, (std::vector<int> {0}));
        EXPECT_EQ(strange.doc.state.uploadSession, "S1");
        strange.view.calls.clear();
        strange.view.answer = 7;
        strange.Answer(Response("<Type>ordernotfoundresponse</Type>"), STATE_RESUME);
        // No number was read from the payment page here. The order number from the lab's answer
        // takes its place, while the amount stays unknown.
        EXPECT_EQ(strange.view.calls.front(), "ask ORDER_MSGBOX_IMPORTED_NOT_FOUND with 'N1|-' 4");
    }

    World left;
    ASSERT_TRUE(left.order.NoteImport(kCart));
    // The lab knows the order but it was left unpaid on the payment page. Dropping the record is
    // right here, unlike for an order the lab does not know.
    left.Answer(Response("<Type>canceledresponse</Type>"), STATE_RESUME);
    EXPECT_FALSE(left.order.HasImportedOrder());
    EXPECT_EQ(left.view.calls, (std::vector<std::string> {"later 'shoppingcart.htm' STATE_NONE", "blank"}));

    // The question goes to the configured address with the import id.
    FakeRequestSource source;
    // Adds an import id to the fake. The plain source below has none, and without an id there is
    // no order to ask about, so no address is made.
    struct IdSource : FakeRequestSource {
        std::string GetImportId() const override { return "ab12"; }
    } withId;
    withId.config["ONLINE_RESUMEORDER_URL"] = "http://127.0.0.1/resume";
    EXPECT_EQ(MakeOnlineRequest(STATE_RESUME, withId).url, "http://127.0.0.1/resume?Importid=ab12");
    source.config["ONLINE_RESUMEORDER_URL"] = "http://127.0.0.1/resume";
    EXPECT_TRUE(MakeOnlineRequest(STATE_RESUME, source).url.empty());
    // The configured address must be a web address as well; a correct id does not help a file
    // address.
    withId.config["ONLINE_RESUMEORDER_URL"] = "file:///etc/passwd";
    EXPECT_TRUE(MakeOnlineRequest(STATE_RESUME, withId).url.empty());
}

// A record that could not be read is told before any import, with what
// could be recovered of it; No goes back to the cart.
TEST(ImportedOrder, AnUnreadRecordIsToldBeforeTheImport)
{
    for (int answer : {6, 7}) {
        World w;
        w.doc.unread = true;
        w.doc.unreadNumbers = "FW-1001, FW-1002";
        w.view.answer = answer;
        // Yes allows the import and settles the unread record, so it is not told again. No allows
        // nothing and leaves it unsettled, to be told at the next check-out.
        EXPECT_EQ(w.order.MayImport([] { return std::string(kCart); }), answer == 6);
        std::vector<std::string> calls {"ask ORDER_MSGBOX_RECORD_UNREAD_CHECKOUT with 'FW-1001, FW-1002' 4"};
        if (answer != 6)
            calls.push_back("later 'shoppingcart.htm' STATE_NONE");
        EXPECT_EQ(w.view.calls, calls);
        EXPECT_EQ(w.doc.settled, answer == 6 ? 1 : 0);
    }
}

// A cart below a least quantity is never imported, whichever road leads
// to the import; a paid order is not let go for it either.
TEST(ImportedOrder, NothingBelowALeastQuantityIsImported)
{
    const std::string told = "ask ORDER_MSGBOX_BELOW_MINIMUM '' 0";
    const std::string cart = "later 'shoppingcart.htm' STATE_NONE";
    {
        World w;
        w.doc.belowMinimum = true;
        EXPECT_FALSE(w.order.MayImport([] { return std::string(kCart); }));
        EXPECT_EQ(w.view.calls, (std::vector<std::string> {told, cart}));
        // The refusal comes before anything is recorded, so no import is left behind that the lab
        // never received.
        EXPECT_TRUE(w.doc.recorded.empty());
    }
    {
        // An imported order the lab cannot tell of: not let go for it.
        World w;
        ASSERT_TRUE(w.order.NoteImport(kCart));
        w.doc.resumeUrl.clear();
        w.doc.belowMinimum = true;
        // The least quantity is checked before the question about letting the earlier order go.
        // Otherwise a Yes would give up the record for a cart that cannot be imported anyway.
        EXPECT_FALSE(w.order.MayImport([] { return std::string(kCart); }));
        EXPECT_EQ(w.view.calls, (std::vector<std::string> {told, cart}));
        EXPECT_TRUE(w.order.HasImportedOrder());
    }
    {
        // The paid order's cart is gone and the cart is below: the paid order
        // stays, and nothing is imported.
        World w;
        ASSERT_TRUE(w.order.NoteImport(kCart));
        w.Answer(OrderCreated("burnonusb"), STATE_IMPORT);
        w.view.calls.clear();
        w.doc.restoreWorks = false;
        w.doc.belowMinimum = true;
        // The customer asks for the paid cart, but it cannot be restored. Normally the next
        // question would offer to let the paid order go; below the least quantity that would leave
        // the customer with no order at all, so it is only told that delivery is not possible.
        EXPECT_TRUE(w.order.ResumePaidOrder(kChangedCart));
        EXPECT_EQ(w.view.calls, (std::vector<std::string> {"ask ORDER_MSGBOX_PAID_CART_CHANGED '' 4",
                                                            "ask ORDER_MSGBOX_PAID_CANNOT_DELIVER '' 0", cart}));
        EXPECT_TRUE(w.order.HasPaidOrder());
    }
}

// What the lab's payment page asks is kept with the imported order, and
// stays once it is paid; a page without an amount changes nothing.
TEST(ImportedOrder, KeepsTheAmountTheLabAsks)
{
    // With its currency where the page shows one beside it.
    const std::pair<const char*, const char*> amounts[] = {
        {"23.45 \xE2\x82\xAC", "23.45 \xE2\x82\xAC"}, {"EUR 1,234.50.", "EUR 1,234.50"}, {"$7", "$ 7"},
        {"  7 ", "7"}, {"", ""}, {"free", ""}, {"Total: 9.90", "9.90"}, {"A 5", "5"}, {"5 EURO", "5"},
        {"<b>3 EUR</b>", "3 EUR"},
    };
    // A currency is a sign or a word of three capitals beside the number: "EURO" has four letters
    // and "A" one, so both are dropped and the bare number stays. "$7" gains a blank and becomes
    // "$ 7". A full stop at the end goes, the separators inside "1,234.50" stay. Text without a
    // digit gives an empty amount.
    for (const auto& [shown, amount] : amounts)
        EXPECT_EQ(COnlineOrder::AmountOf(shown), amount) << shown;

    // The lab's number of the order is kept as a plain word, never as
    // whatever the page holds there.
    const std::pair<const char*, const char*> numbers[] = {
        {" 12 ", "12"}, {"FW-1001", "FW-1001"}, {"A/7.b#2_x", "A/7.b#2_x"}, {"1 2", ""}, {"<b>", ""},
        {"123456789012345678901234567890123", ""}, {"", ""},
    };
    // Outer blanks are trimmed, but a blank inside, markup or too great a length, here 33 digits,
    // makes the whole number empty. It is not cut short, since part of a number could name another
    // order.
    for (const auto& [shown, number] : numbers)
        EXPECT_EQ(COnlineOrder::LabNumberOf(shown), number) << shown;

    World w;
    w.order.NoteChargedAmount("23.45 EUR", "7");   // no import: nothing to note
    EXPECT_TRUE(w.doc.kept.empty());
    ASSERT_TRUE(w.order.NoteImport(kCart));
    // A new import starts without an amount, so one left from an earlier order is not told for
    // this one.
    EXPECT_TRUE(w.doc.state.importAmount.empty());
    w.order.NoteChargedAmount("");
    w.order.NoteChargedAmount("23.45 EUR");
    w.order.NoteChargedAmount("23.45 EUR");
    EXPECT_EQ(w.doc.state.importAmount, "23.45 EUR");
    // Three calls but one save: the empty text is ignored, the first amount is stored, and the
    // same amount again changes nothing. A payment page that loads repeatedly thus does not write
    // each time.
    EXPECT_EQ(w.doc.kept, (std::vector<int> {0}));
    w.order.NoteChargedAmount("23.45 EUR", "7");
    w.order.NoteChargedAmount("23.45 EUR", "7");
    EXPECT_EQ(w.doc.state.importNumber, "7");
    // The number is new while the amount is not, and that alone is worth one more save. Repeating
    // both adds none.
    EXPECT_EQ(w.doc.kept, (std::vector<int> {0, 0}));
    w.Answer(OrderCreated(), STATE_IMPORT);
    EXPECT_EQ(w.doc.state.importAmount, "23.45 EUR");
    // The third save is the payment itself, with the upload method. The amount noted before must
    // still be in the state, as the lab's answer does not bring one.
    EXPECT_EQ(w.doc.kept, (std::vector<int> {0, 0, kOrderMethodUpload}));
}

} // namespace
} // namespace fw
