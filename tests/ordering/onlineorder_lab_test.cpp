// The online order against the sample lab server, without a browser: the
// demo's cart priced by the lab, then check-out through register, import,
// payment and finalize, driven by the requests and answers of the online
// order and plain HTTP in place of the top web view.

#include "ordering/onlineorder.h"

#include <deque>
#include <filesystem>
#include <map>
#include <regex>

#include <gtest/gtest.h>

#include "common/qtapp.h"
#include "common/tempdir.h"
#include "core/shared/atomicfile.h"
#include "core/shared/xmlfile.h"
#include "ordering/ordercalculation.h"
#include "ordering/shoppingcart.h"
#include "orderfixture.h"
#include "platform/httpclient.h"
#include "tools/calc/labcalculation.h"
#include "tools/laborder.h"
#include "tools/labserver.h"

namespace fw {
namespace {

namespace fs = std::filesystem;

// The space and the ampersand need escaping in an address or in XML. The log check looks for the
// two words on their own, which escaping leaves as they are.
constexpr const char* kPassword = "Sup3r S3cret&x";
constexpr const char* kEmail = "anna@example.com";

// The top web view as far as the order needs it: the stored page and state,
// posted messages in a queue, pages "shown" by name, answers handed to the
// order; an HTML payment page is paid by posting its form, as the customer
// would.
class LabDrivenView : public IOnlineOrderView, public IOnlineRequestSource, public IOnlineOrderDocument {
public:
    // Keeps references only, so the lab and the order must outlive the view.
    LabDrivenView(CLabServer& lab, COrder& order) : m_Lab(lab), m_Order(order) {}

    // ---- IOnlineOrderView
    int32_t GetOnlineState() const override { return state; }
    // Page and state are stored first because Send() reads them. An empty page means "send the
    // request of this state"; a name means "show this page".
    void Navigate(const std::string& p, int32_t s) override
    {
        page = p;
        state = s;
        Send();
    }
    // Only stores the target and leaves the sending to Run(). The message carries neither page nor
    // state, so a later call before it is handled changes what is sent.
    void NavigateLater(const std::string& p, int32_t s) override
    {
        page = p;
        state = s;
        messages.push_back({kMsgSendLater, 0});
    }
    // Page and state are unchanged, so the same request is built and sent again.
    void RepeatRequest() override { Send(); }
    void PostToView(uint32_t message, int32_t wParam) override { messages.push_back({message, wParam}); }
    void NavigateBlank() override {}
    void LogState(const std::string& text) override
    {
        // Written with the current state in front and kept, so that the tests can search the lines
        // for the password.
        log.push_back(std::string("COnlineView: (state=") + OnlineStateName(state) + ") " + text);
    }
    void ShowErrorText(const std::string& text) override { shown.push_back(text); }
    void ShowPlainMessage(const std::string& text) override { shown.push_back(text); }
    // Gives the prepared answers in turn: 6 is Yes, 7 is No. With none left it answers No, so a
    // question the test didn't plan for can't repeat a request.
    int AskMessageBox(const std::string& textKey, const std::string&, uint32_t) override
    {
        asked.push_back(textKey);
        const int answer = answers.empty() ? 7 : answers.front();
        if (!answers.empty())
            answers.pop_front();
        return answer;
    }
    // 2 is the answer of a cancelled dialog; the same goes for the next one.
    int RunPrepareUsbDialog() override { return 2; }
    int RunSelectUsbDialog(std::string&) override { return 2; }

    // ---- IOnlineRequestSource
    std::string GetConfigValue(std::string_view key) const override
    {
        // Only the register and import addresses are configured here. The finalize address comes
        // from the order state, and any other key gives an empty text.
        if (key == "ONLINE_REGISTER_URL")
            return m_Lab.Url("/register");
        if (key == "ONLINE_IMPORTORDER_URL")
            return m_Lab.Url("/import");
        return {};
    }
    std::string GetLoginUser() const override { return user; }
    std::string GetLoginPassword() const override { return password; }
    // Without a writer the imported order must say 0 for "Hascdwriter", which the check-out test
    // looks for at the desk.
    bool HasCdWriter() override { return false; }
    // Changes the same order whose XML GetOrderXmlText() gives out, so the text has to be set
    // before the XML is taken for the import.
    void SetHasCdWriter(const std::string& text) override { m_Order.SetHasCdWriter(text); }
    std::string GetOrderXmlText() const override { return m_Order.GetXmlText(); }
    std::string GetFinalizeUrl() const override { return orderState.finalizeUrl; }

    // ---- IOnlineOrderDocument
    COnlineOrderState& GetOnlineOrderState() override { return orderState; }
    void SetOrderNumbers(const std::vector<std::string>& numbers) override { m_Order.SetOrderNumbers(numbers); }
    void ClearCustomerValues() override { customer.clear(); }
    void SetCustomerValue(const std::string& name, const std::string& value) override { customer[name] = value; }
    // Replaces the login that GetLoginUser() and GetLoginPassword() give to later requests.
    void StoreLogin(const std::string& u, const std::string& p) override
    {
        user = u;
        password = p;
    }
    bool FolderExists(const std::string&) const override { return false; }
    bool CreateFolder(const std::string&) override { return false; }

    // Runs the posted messages until a page is shown or nothing is left.
    void Run(COnlineOrder& order)
    {
        // The limit of 100 messages ends a run in which handlers keep posting new ones, such as a
        // request that fails and is repeated again and again.
        for (int guard = 0; guard < 100 && !messages.empty(); ++guard) {
            // The message is copied and removed before it is handled, since the handlers add to
            // the same queue.
            const auto [message, wParam] = messages.front();
            messages.pop_front();
            switch (message) {
            case kMsgOrderMethod: order.OnOrderMethod(wParam); break;
            // An empty page with the import state queues one more message, so the import goes out
            // on a later turn of this loop.
            case kMsgReimport: NavigateLater("", STATE_IMPORT); break;
            case kMsgOrderError: order.OnErrorQuestion(); break;
            case kMsgSendLater: Send(); break;
            default: break;
            }
        }
    }

    // Empty while a request is to be sent, otherwise the page to show.
    std::string page;
    int32_t state = STATE_NONE;
    std::deque<std::pair<uint32_t, int32_t>> messages;
    std::vector<std::string> pagesShown;
    std::vector<std::string> log, shown, asked;
    std::deque<int> answers;
    std::string user = kEmail, password = kPassword;
    COnlineOrderState orderState;
    std::map<std::string, std::string> customer;
    // Set by the fixture after construction: the online order takes the view in its constructor,
    // so the view has to exist first. Send() uses it without a check.
    COnlineOrder* order = nullptr;

private:
    // Either notes the page as shown or makes the state's request and sorts the answer. A payment
    // form is first posted, and the answer to that takes its place; then a failure queues the
    // error question, an HTML page counts as shown, and anything else must be XML and goes to the
    // order.
    void Send()
    {
        if (!page.empty()) {
            pagesShown.push_back(page);
            return;
        }
        // A state that has no request gives an empty address; nothing is sent or logged then.
        const COnlineRequest request = MakeOnlineRequest(state, *this);
        if (request.url.empty())
            return;
        LogState(request.logText);
        CHttpClient http;
        HttpResult result = request.post ? http.PostBody(request.url, request.postData, "")
                                         : http.Get(request.url);
        // The payment page: the customer pays with the form's first choices.
        if (result.Ok() && result.body.find("<form id=\"payment\"") != std::string::npos) {
            std::vector<std::pair<std::string, std::string>> fields;
            // Matches only fields written with type, name and value in this order. They are posted
            // back as found, followed by the chosen payment method.
            const std::regex hidden(R"re(<input type="hidden" name="([^"]+)" value="([^"]*)">)re");
            for (std::sregex_iterator it(result.body.begin(), result.body.end(), hidden), end; it != end; ++it)
                fields.emplace_back((*it)[1], (*it)[2]);
            fields.emplace_back("Paymentmethod", "card");
            std::smatch action;
            // A failed ASSERT leaves only Send(), not the test, so the payment isn't posted when
            // the form has no action.
            ASSERT_TRUE(std::regex_search(result.body, action, std::regex(R"re(action="([^"]+)")re")));
            // The action is a path on the lab server. The new answer replaces the page and goes
            // through the same checks below.
            result = http.PostForm(m_Lab.Url(action[1].str()), fields);
        }
        if (!result.Ok()) {
            // The address is masked because it can hold the login, and these lines are searched
            // for the password.
            LogState("HTTP return code " + std::to_string(result.status) + " for " + MaskSecretsForLog(request.url));
            // Posted and not called, so the question is asked from Run() after this request has
            // returned.
            messages.push_back({kMsgOrderError, 3});
            return;
        }
        // Another lab page (the login form) is shown for the customer.
        if (result.body.rfind("<!DOCTYPE html>", 0) == 0) {
            // The order isn't told and no message is posted, so Run() ends here, as with a
            // customer who has yet to fill in the form.
            pagesShown.push_back("lab page");
            return;
        }
        std::unique_ptr<CXmlNode> root;
        ASSERT_EQ(LoadXmlBuffer(result.body, root), 0) << result.body;
        // The handler may navigate and so come back into Send() before it returns; the parsed tree
        // lives until then.
        order->OnResponse(root.get());
    }

    CLabServer& m_Lab;
    COrder& m_Order;
};

// The demo's saved products and basket, the sample lab's catalogue, the lab
// server with its calculation and order routes.
class LabOrderTest : public ::testing::Test {
protected:
    // Works on a copy of the sample products, as the basket file has to be rewritten for the place
    // it lies in.
    void SetUp() override
    {
        const fs::path lab = fwtest::LabFolder();
        fs::copy(lab / "Products", dir / "Products", fs::copy_options::recursive);
        std::string text;
        ASSERT_TRUE(ReadFileBytes(dir / "Products" / "basket.dat", text));
        // "{products}" is 10 characters long. Each turn searches from the start and replaces one,
        // until none is left; a folder path that held the mark itself would keep this going
        // forever.
        for (size_t at; (at = text.find("{products}")) != std::string::npos;)
            text.replace(at, 10, (dir / "Products").string());
        ASSERT_EQ(WriteFileAtomically(dir / "Products" / "basket.dat", text), 0);
        store.SetLocation(CContentFolders::InDataFolder(lab), false);
        ASSERT_EQ(store.LoadFile(lab / "products.ini", false), 0);
        // Folder, file format and catalogue are set before Load(), which reads the basket with
        // them.
        basket.SetFolder((dir / "Products").string());
        basket.SetScrambled(false);
        basket.SetProdDef(&store);
        basket.Load();
        ASSERT_EQ(basket.Products().size(), 2u);

        AddCalculationRoute(server, lab / "pricelist.xml");
        // The desk is kept to read what the lab received and to set its options and faults.
        desk = AddOrderRoutes(server, lab / "content");
        // Routes and logger are in place before Start(), so the first request already finds them.
        server.SetLogger([this](const std::string& line) { labLog.push_back(line); });
        ASSERT_TRUE(server.Start());
        // Needed before any request, since an XML answer is handed on through this pointer.
        view.order = &online;
    }

    // Check-out: the order is built and the register request sent.
    void CheckOut()
    {
        // The XML must be built before the import sends it. A failed ASSERT here ends only this
        // helper; the test goes on and fails at its own checks.
        ASSERT_TRUE(order.BuildXml()) << order.GetLastError();
        // The empty page makes this send at once; Run() then handles what the answer has posted.
        view.Navigate("", STATE_REGISTER);
        view.Run(online);
    }

    // Searches the lines of both sides, the view's and the lab server's.
    void ExpectNoPasswordLogged() const
    {
        for (const auto* lines : {&view.log, &labLog})
            for (const std::string& line : *lines) {
                EXPECT_EQ(line.find("Sup3r"), std::string::npos) << line;
                EXPECT_EQ(line.find("S3cret"), std::string::npos) << line;
            }
    }

    // Members are made from top to bottom, and the last three depend on this: the order refers to
    // basket, store and host, the view to server and order, the online order to the view. Keep
    // their order when adding one.
    XmlPlatformScope xml;
    fwtest::TempDir dir;
    CProdDefStore store;
    CBasket basket;
    fwtest::FakeOrderHost host;
    CLabServer server;
    std::shared_ptr<CLabOrderDesk> desk;
    std::vector<std::string> labLog;
    COrder order {basket, store, host};
    LabDrivenView view {server, order};
    COnlineOrder online {view, view};
};

TEST_F(LabOrderTest, TheCartIsPricedByTheLab)
{
    // Ties the cart to the order and the lab: the cart asks for a calculation, the answer is
    // written into the shared result, and the cart reads its total from there.
    struct CartDocument : ICartDocument {
        CBasket* basket;
        const CProdDefStore* store;
        COrder* order;
        std::string url;
        std::shared_ptr<COrderCalculation> result = std::make_shared<COrderCalculation>();
        CBasket& GetCartBasket() override { return *basket; }
        std::shared_ptr<const CProdDef> GetCartCatalogue() const override { return store->Get(); }
        bool AreProductFilesScrambled() const override { return false; }
        int CalculateCartOnline() override { return CalculateOrderOnline(*order, *result, url, "probe"); }
        std::shared_ptr<COrderCalculation> GetCartCalculation() override { return result; }
        void SetCartSetting(const std::string&, const std::string&) override {}
    } doc;
    doc.basket = &basket;
    doc.store = &store;
    doc.order = &order;
    doc.url = server.Url("/calculate");
    // Made only after the document's pointers and address are filled in.
    CShoppingCart cart(doc);
    // Still two items afterwards: the gift bag joins the album's item and makes none of its own.
    cart.Rebuild();
    EXPECT_EQ(cart.getNumItems(), 2);
    EXPECT_TRUE(cart.AreMinimumQuantitiesMet());
    // The three lines make 34.20; less 3.42 that is 30.78, and with 4.95 and 1.00 the total is
    // 36.73.
    ASSERT_TRUE(cart.calculatePrices());
    // 19.95 the album, 4.50 its gift bag the cart added, 9.75 the cards; 10 %
    // off, 4.95 shipment, 1.00 handling.
    EXPECT_DOUBLE_EQ(cart.calculatedPriceResponse()->getTotal(), 36.73);
}

TEST_F(LabOrderTest, ChecksOutThroughRegisterImportAndFinalize)
{
    CheckOut();
    // Register, import, payment: the upload road with the lab's addresses.
    ASSERT_EQ(view.pagesShown, std::vector<std::string> {"renderpages.htm"});
    EXPECT_TRUE(view.asked.empty());
    EXPECT_EQ(view.orderState.deliveryKind, kDeliveryUpload);
    ASSERT_EQ(desk->Sessions().size(), 1u);
    // The session the order keeps must be the one the desk opened, as finalize is later checked
    // against it.
    EXPECT_EQ(view.orderState.uploadSession, desk->Sessions()[0]);
    EXPECT_EQ(view.orderState.uploadUrl, server.Url("/upload"));
    EXPECT_EQ(view.orderState.paymentMethod, "card");
    std::vector<std::string> numbers;
    order.GetOrderNumbers(numbers);
    EXPECT_EQ(numbers, (std::vector<std::string> {"FW-1001", "FW-1002"}));   // one per order line
    // The login came back with the account; the order went without "Hascdwriter".
    EXPECT_EQ(view.customer["Email"], kEmail);
    // The password must not appear among the customer values, while the login kept for later
    // requests stays as it was.
    EXPECT_EQ(view.customer.count("Password"), 0u);
    EXPECT_EQ(view.password, kPassword);
    ASSERT_EQ(desk->Orders().size(), 1u);
    EXPECT_NE(desk->Orders()[0].find("<Hascdwriter>0</Hascdwriter>"), std::string::npos);
    // The element belongs to the imported text only; the order's own XML is without it again.
    EXPECT_EQ(order.GetXmlText().find("Hascdwriter"), std::string::npos);

    // The delivery view is done: finalize, and the order is done.
    view.pagesShown.clear();
    // Started by hand: here the upload page is only noted by name, so no delivery runs that would
    // lead on to finalize.
    view.Navigate("", STATE_FINALIZE);
    view.Run(online);
    EXPECT_EQ(view.pagesShown, std::vector<std::string> {"orderdone.htm"});
    // Equal lists mean that the one session was finalized exactly once.
    EXPECT_EQ(desk->Finalized(), desk->Sessions());
    // The order numbers stay for the done page.
    order.GetOrderNumbers(numbers);
    EXPECT_EQ(numbers.size(), 2u);
    ExpectNoPasswordLogged();
}

TEST_F(LabOrderTest, ADiscOrderGoesToTheBurningPage)
{
    LabOrderOptions options;
    options.orderMethod = "burnoncd";
    // Set before the check-out, because the desk's answers depend on it; the method alone turns
    // the upload into a disc order.
    desk->SetOptions(options);
    CheckOut();
    EXPECT_EQ(view.pagesShown, std::vector<std::string> {"burning.htm"});
    EXPECT_EQ(view.orderState.deliveryKind, kDeliveryDisc);
}

TEST_F(LabOrderTest, AFailedImportAsksOnceAndYesRepeats)
{
    LabFault fault;
    fault.status = 500;
    // Fails one request to "/import" only. Register passes, the import gets status 500, the
    // question is answered with Yes, and the second import goes through to the payment.
    server.FailNext(1, fault, "/import");
    view.answers = {6};
    CheckOut();
    EXPECT_EQ(view.asked, std::vector<std::string> {"ONLINE_REGISTER_ERROR"});
    EXPECT_EQ(view.pagesShown, std::vector<std::string> {"renderpages.htm"});
    EXPECT_EQ(desk->Orders().size(), 1u);   // the repeated import
    ExpectNoPasswordLogged();
}

TEST_F(LabOrderTest, NoReturnsToTheCart)
{
    LabFault fault;
    fault.status = 500;
    server.FailNext(1, fault, "/import");
    view.answers = {7};
    CheckOut();
    EXPECT_EQ(view.asked, std::vector<std::string> {"ONLINE_REGISTER_ERROR"});
    EXPECT_EQ(view.pagesShown, std::vector<std::string> {"shoppingcart.htm"});
    // The failed request never reached the desk, so no order was counted.
    EXPECT_TRUE(desk->Orders().empty());
}

TEST_F(LabOrderTest, AnswerErrorsAndCancels)
{
    // The lab refuses the payment with a message: shown, then asked once.
    desk->SetNextFault("payment", {12, "Card declined", false});
    // The import has passed by the time the payment is refused, so the desk already holds one
    // order.
    view.answers = {7};
    CheckOut();
    EXPECT_EQ(view.shown, std::vector<std::string> {"Card declined"});
    EXPECT_EQ(view.asked.size(), 1u);
    EXPECT_EQ(view.pagesShown, std::vector<std::string> {"shoppingcart.htm"});

    // A cancelled finalize imports again.
    view.pagesShown.clear();
    view.asked.clear();
    view.shown.clear();
    // Starts at the import without a new register request; the order's XML and the login are still
    // there from the check-out.
    view.Navigate("", STATE_IMPORT);
    view.Run(online);
    ASSERT_EQ(view.pagesShown, std::vector<std::string> {"renderpages.htm"});
    // No code and no text, only the cancel mark: the order goes back to the import without asking
    // the customer.
    desk->SetNextFault("finalize", {0, "", true});
    view.pagesShown.clear();
    view.Navigate("", STATE_FINALIZE);
    view.Run(online);
    EXPECT_EQ(view.pagesShown, std::vector<std::string> {"renderpages.htm"});   // re-imported
    EXPECT_EQ(desk->Orders().size(), 3u);   // refused, imported, imported again
    EXPECT_TRUE(view.asked.empty());
}

// The user name is still set, but without a password neither is sent: the register request must
// have no query at all.
TEST_F(LabOrderTest, WithoutALoginTheLabAsksForOne)
{
    view.password.clear();
    CheckOut();
    // The lab shows its login form; nothing is asked.
    EXPECT_TRUE(view.asked.empty());
    EXPECT_EQ(view.pagesShown, std::vector<std::string> {"lab page"});
    ASSERT_FALSE(server.Requests().empty());
    EXPECT_EQ(server.Requests().back().path, "/register");
    EXPECT_TRUE(server.Requests().back().query.empty());
}

TEST_F(LabOrderTest, TheContentPackageIsTheSamplesContent)
{
    CHttpClient http;
    const HttpResult result = http.Get(server.Url("/content.zip"));
    ASSERT_TRUE(result.Ok());
    // A zip archive stores its file names uncompressed, so they can be found in the raw bytes
    // without unpacking.
    for (const char* page : {"default.htm", "shoppingcart.htm", "orderdone.htm", "renderpages.htm", "burning.htm",
                             "upload.htm", "product.htm", "createprodhelp_popup.htm", "text.ini"})
        EXPECT_NE(result.body.find(page), std::string::npos) << page;
}

} // namespace
} // namespace fw
