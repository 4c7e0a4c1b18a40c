// The sample lab's content pages in the engine with the program's page
// objects behind window.external: the products page lists the catalogue,
// the cart page lists and prices the basket and checks out, the order-done
// page shows the numbers and reports the order done.

#include "ordering/scriptexternal.h"
#include "ordering/windows/custompage.h"

#include <QWebEngineProfile>

#include <algorithm>
#include <fstream>

#include <gtest/gtest.h>

#include "bridgefixture.h"
#include "common/qtapp.h"
#include "common/tempdir.h"
#include "core/shared/atomicfile.h"
#include "core/shared/xmlfile.h"
#include "ordering/onlineorder.h"
#include "ordering/ordercalculation.h"
#include "ordering/productdefinitions.h"
#include "ordering/shoppingcart.h"
#include "ordering/uploadjobs.h"
#include "orderfixture.h"
#include "productviews/store/savedproducts.h"
#include "service/uploadjob.h"

namespace fw {
namespace {

namespace fs = std::filesystem;
using fwtest::RunJs;

const char kPriced[] = R"(<Response><Header><Error Code="0"/></Header><Body><Type>ordercalculationresponse</Type>
<Ordercalculation><Orderlines>
<Orderline Productcode="WEB-ALB-A4-SOFT"><Orderitem Externalid="6f1c1d1e-0001-4a5b-9c00-000000000002" Quantity="1"
 Free="0" Unitprice="19,95"/></Orderline>
<Orderline Productcode="WEB-CARD-A6"><Orderitem Externalid="6f1c1d1e-0002-4a5b-9c00-000000000002" Quantity="5"
 Free="1" Unitprice="1,95"/></Orderline></Orderlines>
<Promotions><Promotion><Description>Spring</Description><Amount>-2,97</Amount></Promotion></Promotions>
<Total><ProductTotal>29.70</ProductTotal><Shipment>4.95</Shipment><Handling>1.00</Handling>
<Total>32.68</Total><Vat>5.22</Vat></Total></Ordercalculation></Body></Response>)";

// The page as the program makes it, noting the calls that came as prompts
// (reads); the others are requests, which a script sees.
class ReadingPage : public CCustomWebPage {
public:
    using CCustomWebPage::CCustomWebPage;
    QStringList prompted;

protected:
    bool javaScriptPrompt(const QUrl& origin, const QString& message, const QString& value, QString* result) override
    {
        prompted.append(QUrl::fromPercentEncoding(value.toUtf8()));
        return CCustomWebPage::javaScriptPrompt(origin, message, value, result);
    }
};

// The demo's basket and the sample catalogue behind the pages.
struct SamplePages : ICartDocument, IScriptExternalDocument, ISavedProductsHost {
    SamplePages()
    {
        fwtest::LabApp();
        const fs::path lab = fwtest::LabFolder();
        fs::copy(lab / "content", content, fs::copy_options::recursive);
        fs::copy(lab / "Products", dir / "Products", fs::copy_options::recursive);
        std::string text;
        ReadFileBytes(dir / "Products" / "basket.dat", text);
        for (size_t at; (at = text.find("{products}")) != std::string::npos;)
            text.replace(at, 10, (dir / "Products").string());
        WriteFileAtomically(dir / "Products" / "basket.dat", text);
        store.SetLocation(CContentFolders::InDataFolder(lab), false);
        store.LoadFile(lab / "products.ini", false);
        basket.SetFolder((dir / "Products").string());
        basket.SetScrambled(false);
        basket.SetProdDef(&store);
        basket.Load();
        definitions->Build(*store.Get());
        saved->Rescan();

        SetScriptExternalDocument(this);
        // The pages' questions are this test's to answer: a box the program
        // installed for an earlier test's view would wait for a person.
        SetScriptMessageBox([this](const std::string& text, const std::string&, bool, std::function<void(bool)> done) {
            questions.push_back(text);
            done(yes);
        });
        external->SetHost(&commands);
        profile = new QWebEngineProfile();
        page = new ReadingPage(profile, external, content);
    }
    ~SamplePages() override
    {
        delete page;
        delete profile;
        SetScriptMessageBox(nullptr);
        SetScriptExternalDocument(nullptr);
    }
    bool Load(const char* name)
    {
        return fwtest::LoadAndWait(*page, QUrl::fromLocalFile(QString::fromStdString((content / name).string())));
    }

    // ICartDocument
    CBasket& GetCartBasket() override { return basket; }
    std::shared_ptr<const CProdDef> GetCartCatalogue() const override { return store.Get(); }
    bool AreProductFilesScrambled() const override { return false; }
    int CalculateCartOnline() override
    {
        ++calculations;
        std::unique_ptr<CXmlNode> root;
        LoadXmlBuffer(answer, root);
        calculation->Parse(root.get());
        return 1;
    }
    std::shared_ptr<COrderCalculation> GetCartCalculation() override { return calculation; }
    void SetCartSetting(const std::string&, const std::string&) override {}

    // IScriptExternalDocument
    ScriptObjectPtr GetScriptObject(std::string_view property) override
    {
        if (property == "shoppingCart")
            return cart;
        if (property == "productDefinitions")
            return definitions;
        if (property == "savedProducts")
            return saved;
        if (property == "upload")
            return upload;
        return nullptr;
    }
    bool AreMinimumQuantitiesMet() override { return cart->AreMinimumQuantitiesMet(); }
    bool BuildOrderXml() override { return true; }
    int NavigateOnlineView(int state) override
    {
        navigated.push_back(state);
        return 1;
    }
    void InitShoppingCart() override { cart->Rebuild(); }
    int OnOrderDone() override
    {
        ++done;
        return 0;
    }
    void GetOrderNumbers(std::vector<std::string>& out) const override { out = orderNumbers; }
    std::vector<std::string> orderNumbers = {"FW-1001", "FW-1002"};
    std::string GetRegistryVariable(const std::string&) const override { return {}; }
    void SetRegistryVariable(const std::string&, const std::string&) override {}

    // ISavedProductsHost
    std::string GetKindFolder(int classification) const override
    {
        const char* kind = classification == 2 ? "Album" : classification == 5 ? "Agenda" : classification == 6 ? "Card" : "";
        return *kind ? (dir / "Products" / kind).string() : std::string();
    }
    std::shared_ptr<const CProdDef> GetCatalogue() const override { return store.Get(); }
    CBasket* GetBasket() const override { return const_cast<CBasket*>(&basket); }
    bool IsProductFileScrambled() const override { return false; }
    std::vector<std::string> GetPaidProductFolders() const override { return paidFolders; }
    std::vector<std::string> paidFolders;

    struct Commands : IScriptCommandQueue {
        void QueueCommand(const std::string& name, const std::vector<std::string>& args) override
        {
            queued.push_back(name);
            arguments.push_back(args);
        }
        std::vector<std::string> queued;
        std::vector<std::vector<std::string>> arguments;
    } commands;

    fwtest::TempDir dir;
    fs::path content = dir / "content";
    CProdDefStore store;
    CBasket basket;
    std::string answer = kPriced;   // what the lab answers the next calculation
    std::vector<std::string> questions;   // what the pages asked or said, in order
    bool yes = false;                     // the answer to the next question
    std::shared_ptr<COrderCalculation> calculation = std::make_shared<COrderCalculation>();
    std::shared_ptr<CShoppingCart> cart = std::make_shared<CShoppingCart>(*this);
    std::shared_ptr<CProductDefinitions> definitions = std::make_shared<CProductDefinitions>();
    std::shared_ptr<CSavedProducts> saved = std::make_shared<CSavedProducts>(static_cast<const ISavedProductsHost&>(*this));
    std::shared_ptr<CUploadJobs> upload = std::make_shared<CUploadJobs>(dir / "service");
    std::shared_ptr<CScriptExternal> external = std::make_shared<CScriptExternal>(&fwtest::LabApp());
    QWebEngineProfile* profile = nullptr;
    ReadingPage* page = nullptr;
    int calculations = 0, done = 0;
    std::vector<int> navigated;
};

// The start page offers the products that have a road into a designer (a
// design), each with its Design button; prints and the gift bag have none
// and are not offered.
TEST(SampleContent, TheProductsPageListsTheCatalogue)
{
    SamplePages pages;
    ASSERT_TRUE(pages.Load("default.htm"));
    std::vector<std::string> designable;
    for (int32_t t = 0; t < pages.definitions->numProductTypes(); ++t)
        if (pages.definitions->getProductType(t)->numPredefinedProducts() > 0)
            designable.push_back(pages.definitions->getProductType(t)->title());
    ASSERT_GE(designable.size(), 4u);
    const QString titles =
        RunJs(*pages.page, "Array.from(document.querySelectorAll('#products .card h2')).map(function (h) {"
                           " return h.textContent; }).join('|')")
            .toString();
    EXPECT_EQ(titles.toStdString(), [&] {
        std::string all;
        for (const std::string& t : designable)
            all += (all.empty() ? "" : "|") + t;
        return all;
    }());
    EXPECT_EQ(RunJs(*pages.page, "document.querySelectorAll('#products .card button').length").toInt(),
              static_cast<int>(designable.size()));
    // Each with its picture.
    EXPECT_EQ(RunJs(*pages.page, "document.querySelectorAll('#products .card img').length").toInt(),
              static_cast<int>(designable.size()));
    // Each call into the program is a round trip: the page asks for every
    // value once (the same call twice is a value asked again), and only
    // reads, each the short way.
    pages.page->prompted.clear();
    const QStringList sent = RunJs(*pages.page, R"JS((function () {
        var sent = [], open = XMLHttpRequest.prototype.open;
        XMLHttpRequest.prototype.open = function (method, url) {
          sent.push(decodeURIComponent(url).replace(/^[a-z]+:\/\/[^\/]*\//, ""));
          return open.apply(this, arguments);
        };
        try { listProducts(); showDue(); } finally { XMLHttpRequest.prototype.open = open; }
        return sent;
      })())JS").toStringList();
    EXPECT_TRUE(sent.isEmpty()) << sent.join(QLatin1Char(' ')).toStdString();
    QStringList calls = pages.page->prompted;
    EXPECT_GT(calls.size(), pages.definitions->numProductTypes());
    calls.sort();
    EXPECT_EQ(std::adjacent_find(calls.begin(), calls.end()), calls.end()) << calls.join(QLatin1Char(' ')).toStdString();
    RunJs(*pages.page, "document.querySelector('#products button').click()");
    EXPECT_EQ(pages.commands.queued, std::vector<std::string> {"EPOpenHTMLPage"});
    EXPECT_EQ(pages.commands.arguments.back(), std::vector<std::string> {"designs.htm"});
    EXPECT_EQ(fwtest::LabApp().GetSetting("productcode"), pages.definitions->getProductType(0)->productcode());

    // My pictures gathers pictures for no product yet: a design chosen
    // before is forgotten.
    fwtest::LabApp().SetSetting("predefprodid", "2");
    fwtest::LabApp().SetSetting("product_folder", "/somewhere/Album/000001");
    pages.commands.queued.clear();
    RunJs(*pages.page, "document.getElementById('photos').click()");
    EXPECT_EQ(pages.commands.queued, std::vector<std::string> {"EPOpenSelectPhotos"});
    EXPECT_EQ(fwtest::LabApp().GetSetting("predefprodid"), "");
    EXPECT_EQ(fwtest::LabApp().GetSetting("product_folder"), "");
    fwtest::LabApp().ClearSettings();
}

// A product's page lists its designs; a design starts a new product (a
// saved one chosen before is forgotten) and the product page opens it.
TEST(SampleContent, ADesignOpensANewProductThroughTheProductPage)
{
    SamplePages pages;
    CFramewrightApp& app = fwtest::LabApp();
    const auto album = pages.definitions->getProductTypeByProductCode("ALB-A4");
    ASSERT_TRUE(album);
    ASSERT_GE(album->numPredefinedProducts(), 2);
    app.SetSetting("productcode", "ALB-A4");
    app.SetSetting("product_folder", "/somewhere/Album/000001");
    ASSERT_TRUE(pages.Load("designs.htm"));
    EXPECT_EQ(RunJs(*pages.page, "document.getElementById('title').textContent").toString().toStdString(),
              album->title());
    EXPECT_EQ(RunJs(*pages.page, "document.querySelectorAll('#designs button').length").toInt(),
              album->numPredefinedProducts());
    RunJs(*pages.page, "document.querySelectorAll('#designs button')[1].click()");
    EXPECT_EQ(app.GetSetting("predefprodid"), std::to_string(album->getPredefinedProduct(1)->id()));
    EXPECT_EQ(app.GetSetting("product_folder"), "");
    EXPECT_EQ(pages.commands.arguments.back(), std::vector<std::string> {"product.htm"});

    pages.commands.queued.clear();
    ASSERT_TRUE(pages.Load("product.htm"));
    EXPECT_EQ(pages.commands.queued, std::vector<std::string> {"EPOpenProduct"});

    // A product without designs says so.
    app.SetSetting("productcode", "PRINT-10x15");
    ASSERT_TRUE(pages.Load("designs.htm"));
    EXPECT_EQ(RunJs(*pages.page, "document.querySelectorAll('#designs button').length").toInt(), 0);
    EXPECT_EQ(RunJs(*pages.page, "document.getElementById('intro').textContent").toString(),
              "This product has no designs yet.");
    app.ClearSettings();
}

// Every design of the sample catalogue has its picture, and the designs
// page shows it.
TEST(SampleContent, EveryDesignHasItsPicture)
{
    SamplePages pages;
    CFramewrightApp& app = fwtest::LabApp();
    int designs = 0;
    for (int32_t t = 0; t < pages.definitions->numProductTypes(); ++t) {
        const auto type = pages.definitions->getProductType(t);
        for (int32_t p = 0; p < type->numPredefinedProducts(); ++p) {
            const auto design = type->getPredefinedProduct(p);
            ++designs;
            EXPECT_FALSE(design->previewImagePath().empty()) << type->productcode() << " " << design->title();
            EXPECT_TRUE(fs::is_regular_file(design->previewImagePath())) << design->previewImagePath();
            EXPECT_GT(design->previewImageWidth(), 0) << design->previewImagePath();
        }
        if (type->numPredefinedProducts() == 0)
            continue;
        app.SetSetting("productcode", type->productcode());
        ASSERT_TRUE(pages.Load("designs.htm"));
        EXPECT_EQ(RunJs(*pages.page, "document.querySelectorAll('#designs .card img').length").toInt(),
                  type->numPredefinedProducts())
            << type->productcode();
    }
    EXPECT_GE(designs, 10);
    app.ClearSettings();
}

TEST(SampleContent, TheCartPageListsPricesAndChecksOut)
{
    SamplePages pages;
    ASSERT_TRUE(pages.Load("shoppingcart.htm"));
    // The seeded album, the gift bag the lab adds to it, the cards.
    EXPECT_EQ(RunJs(*pages.page, "document.querySelectorAll('#lines tr').length").toInt(), 3);
    EXPECT_EQ(pages.calculations, 1);
    EXPECT_EQ(RunJs(*pages.page, "document.getElementById('CART_TOTAL').textContent").toString(),
              QString::fromUtf8("32.68 \u20ac"));
    EXPECT_EQ(RunJs(*pages.page, "document.getElementById('actioncode').value").toString(), "SPRING");

    // A quantity below one asks whether the line goes; kept, the page shows
    // what the cart kept.
    RunJs(*pages.page, "setQuantity(1, 0, 0)");
    ASSERT_EQ(pages.questions.size(), 1u);
    EXPECT_EQ(pages.cart->getQuantity(1, 0), 5);
    EXPECT_EQ(RunJs(*pages.page, "document.querySelectorAll('#lines input')[1].value").toString(), "5");

    RunJs(*pages.page, "document.getElementById('checkout').click()");
    EXPECT_EQ(pages.navigated, std::vector<int> {STATE_REGISTER});
}

// The saved-products page lists the customer's products with their linked
// ones below them; Open names the product for the product page, Delete asks
// first and deletes only on Yes.
TEST(SampleContent, TheSavedProductsPageOpensAndDeletes)
{
    SamplePages pages;
    CFramewrightApp& app = fwtest::LabApp();
    const std::vector<std::string>& questions = pages.questions;
    ASSERT_TRUE(pages.Load("saved.htm"));
    const auto names = [&] {
        return RunJs(*pages.page, "[...document.querySelectorAll('#products tr b')].map(function(b){return b.textContent;})")
            .toStringList();
    };
    // Albums by folder number with the wedding album's card below it, the
    // planner, then the cards.
    EXPECT_EQ(names(), (QStringList{"Summer sample", "Free sample", "Wedding sample", "Wedding thank-you",
                                    "Planner sample", "Birthday sample", "Cut sample", "Sea sample"}));
    EXPECT_TRUE(RunJs(*pages.page, "document.getElementById('none').hidden").toBool());
    const auto button = [&](int row, const char* kind) {
        return QStringLiteral("document.querySelectorAll('#products tr')[%1].querySelector('button.%2').click()")
            .arg(row)
            .arg(QString::fromLatin1(kind));
    };
    RunJs(*pages.page, button(4, "open"));
    EXPECT_EQ(app.GetSetting("product_folder"), (pages.dir / "Products" / "Agenda" / "000001").string());
    EXPECT_EQ(app.GetSetting("product_classification"), "5");
    EXPECT_EQ(pages.commands.arguments.back(), std::vector<std::string>{"product.htm"});

    // The card is part of a paid order that waits for its delivery: the
    // album that takes it along stays, and the page says why.
    const fs::path wedding = pages.dir / "Products" / "Album" / "000010";
    pages.paidFolders = {(pages.dir / "Products" / "Card" / "000002").string()};
    pages.yes = true;
    RunJs(*pages.page, button(2, "delete"));
    EXPECT_TRUE(fs::exists(wedding));
    EXPECT_TRUE(fs::exists(pages.dir / "Products" / "Card" / "000002"));
    EXPECT_FALSE(RunJs(*pages.page, "document.getElementById('notice').hidden").toBool());
    EXPECT_NE(RunJs(*pages.page, "document.getElementById('notice').textContent").toString().indexOf("paid for"), -1);
    // Its Delete now says so at once, with no question.
    pages.questions.clear();
    RunJs(*pages.page, button(2, "delete"));
    EXPECT_TRUE(pages.questions.empty());
    EXPECT_TRUE(fs::exists(wedding));
    // The order delivered, the page listed again: Delete asks.
    pages.paidFolders.clear();
    pages.yes = false;
    RunJs(*pages.page, "list()");

    // No keeps it; Yes deletes the album and its linked card, which the
    // question names.
    RunJs(*pages.page, button(2, "delete"));
    ASSERT_EQ(questions.size(), 1u);
    EXPECT_NE(questions[0].find("\"Wedding sample\" and \"Wedding thank-you\""), std::string::npos) << questions[0];
    EXPECT_TRUE(fs::exists(wedding));
    pages.yes = true;
    RunJs(*pages.page, button(2, "delete"));
    EXPECT_FALSE(fs::exists(wedding));
    EXPECT_FALSE(fs::exists(pages.dir / "Products" / "Card" / "000002"));
    EXPECT_EQ(names(), (QStringList{"Summer sample", "Free sample", "Planner sample", "Birthday sample", "Cut sample",
                                    "Sea sample"}));
    EXPECT_TRUE(RunJs(*pages.page, "document.getElementById('notice').hidden").toBool());

    // A product whose file went away meanwhile stays, and the page says so.
    fs::remove(pages.dir / "Products" / "Album" / "000001" / "product.dat");
    RunJs(*pages.page, button(0, "delete"));
    EXPECT_EQ(questions.back().find(" and "), std::string::npos) << questions.back();
    EXPECT_FALSE(RunJs(*pages.page, "document.getElementById('notice').hidden").toBool());
    EXPECT_TRUE(fs::exists(pages.dir / "Products" / "Album" / "000001"));
    app.ClearSettings();
}

// The start page sends the customer to the saved products once one of them
// nears its last order date, and says so otherwise once one is past it.
TEST(SampleContent, TheStartPageWarnsOfSavedProductsNearTheirLastOrderDate)
{
    SamplePages pages;
    // The sample albums warn from 2030-11-01 and end on 2030-12-31.
    for (const auto& [today, shown] : {std::pair("20301031", ""),
                                       std::pair("20301101", "Some of your saved products can be ordered only a little longer."),
                                       std::pair("20310101", "Some of your saved products can no longer be ordered.")}) {
        pages.saved->SetTodayClock([day = std::string(today)] { return day; });
        ASSERT_TRUE(pages.Load("default.htm"));
        EXPECT_EQ(RunJs(*pages.page, "document.getElementById('due').hidden").toBool(), !*shown) << today;
        EXPECT_EQ(RunJs(*pages.page, "document.querySelector('#due a').textContent").toString().toStdString(), shown)
            << today;
    }
    pages.commands.queued.clear();
    RunJs(*pages.page, "document.querySelector('#due a').click()");
    EXPECT_EQ(pages.commands.arguments.back(), std::vector<std::string>{"saved.htm"});
}

// Each line shows what the lab charges for it (free copies not charged); a
// code the lab gave no promotion for is named; an empty cart is refused
// with a word and no request.
TEST(SampleContent, TheCartShowsLinePricesAWordOnTheCodeAndRefusesAnEmptyCheckOut)
{
    SamplePages pages;
    ASSERT_TRUE(pages.Load("shoppingcart.htm"));
    const auto text = [&](const char* script) { return RunJs(*pages.page, script).toString(); };
    EXPECT_EQ(text("document.getElementById('price_0_0').textContent"), QString::fromUtf8("19.95 \u20ac"));
    EXPECT_EQ(text("document.getElementById('price_1_0').textContent"), QString::fromUtf8("7.80 \u20ac"));
    EXPECT_EQ(text("document.getElementById('errors').textContent"), "");
    EXPECT_EQ(text("document.querySelectorAll('#totals tr')[1].innerText"), QString::fromUtf8("Spring\t-2.97 \u20ac"));

    // The customer types a code the lab does not know (shown as typed, signs
    // and all); the lab answers without a word.
    const auto replaced = [](std::string in, const std::string& what, const std::string& by) {
        return in.replace(in.find(what), what.size(), by);
    };
    pages.answer = replaced(kPriced, "<Promotion><Description>Spring</Description><Amount>-2,97</Amount></Promotion>", "");
    RunJs(*pages.page, "var c = document.getElementById('actioncode'); c.value = 'WINTER$&24';"
                       "c.dispatchEvent(new Event('change')); document.getElementById('calculate').click()");
    EXPECT_EQ(pages.basket.GetActionCode(), "WINTER$&24");
    EXPECT_EQ(text("document.getElementById('errors').textContent"),
              "The promotion code \"WINTER$&24\" is not known; no promotion was given.");
    // A lab that says so itself is shown as it says it.
    pages.answer = replaced(pages.answer, "<Error Code=\"0\"/>", "<Error Code=\"0\">No such code.</Error>");
    RunJs(*pages.page, "document.getElementById('calculate').click()");
    EXPECT_EQ(text("document.getElementById('errors').textContent"), "No such code.");

    // Emptied, the cart refuses to check out with a word.
    EXPECT_TRUE(text("document.getElementById('checkoutword').hidden ? 'hidden' : ''") == "hidden");
    RunJs(*pages.page, "cart.removeProduct(0, 0); cart.removeProduct(0, 0); show(); calculate()");
    EXPECT_EQ(RunJs(*pages.page, "document.querySelectorAll('#lines tr').length").toInt(), 0);
    RunJs(*pages.page, "document.getElementById('checkout').click()");
    EXPECT_TRUE(pages.navigated.empty());
    EXPECT_EQ(text("document.getElementById('checkoutword').hidden ? '' : "
                   "document.getElementById('checkoutword').textContent"),
              "Your shopping cart is empty: put a product into it before you check out.");
}

TEST(SampleContent, TheOrderDonePageShowsTheNumbers)
{
    SamplePages pages;
    ASSERT_TRUE(pages.Load("orderdone.htm"));
    EXPECT_EQ(RunJs(*pages.page, "document.querySelector('#numbers b').textContent").toString(), "FW-1001, FW-1002");
    EXPECT_EQ(RunJs(*pages.page, "document.querySelector('main').innerText").toString().trimmed(),
              "Your order numbers:\n\nFW-1001, FW-1002");
    EXPECT_EQ(pages.done, 1);

    // A lab that gave no numbers: the page thanks, and announces none.
    pages.orderNumbers.clear();
    ASSERT_TRUE(pages.Load("orderdone.htm"));
    EXPECT_EQ(RunJs(*pages.page, "document.body.innerText").toString().trimmed(), "Thank you for your order\nProducts");
    EXPECT_EQ(pages.done, 2);
}

// An order the upload service no longer knows (its records were deleted) is
// told as the program last saw it: handed over then, last seen uploading, so
// many pictures sent; its state not known, never failed.
TEST(SampleContent, TheOrdersPageTellsWhatWasLastSeenOfAnOrderTheServiceForgot)
{
    SamplePages pages;
    pages.orderNumbers.clear();
    // The page's own texts, as the program reads them from the content.
    struct ContentTexts {
        explicit ContentTexts(const fs::path& data) : saved(fwtest::LabApp().m_strDataFolder)
        {
            fwtest::LabApp().m_strDataFolder = data.string();
            fwtest::LabApp().LoadContentTexts();
        }
        ~ContentTexts()
        {
            fwtest::LabApp().m_strDataFolder = saved;
            fwtest::LabApp().LoadContentTexts();
        }
        std::string saved;
    } texts(pages.dir.path());
    const int64_t handed = 1717243200;
    HandedOverOrder forgotten {"LAB-4001", {"FW-4001"}, handed, 270};
    forgotten.status = 1;
    forgotten.numUploadedFiles = 37;
    forgotten.lastUpdated = handed + 60;
    forgotten.gone = true;
    const fs::path record = pages.dir / kHandedOverFile;
    ASSERT_TRUE(SaveHandedOverOrders(record, {forgotten}));
    pages.upload->SetRecordFile(record);
    ASSERT_TRUE(pages.Load("upload.htm"));
    const auto text = [&](const char* key) {
        const QString t = RunJs(*pages.page, QStringLiteral("lab.text('%1')").arg(QLatin1String(key))).toString();
        EXPECT_NE(t, QLatin1String(key));
        return t;
    };
    const QString why = text("UPLOAD_WHY_GONE_SEEN")
                            .replace(QStringLiteral("%1"), QString::fromStdString(FormatUploadDisplayTime(handed)))
                            .replace(QStringLiteral("%2"), text("UPLOAD_STATUS_1"));
    const QString row = RunJs(*pages.page, "document.getElementById('jobs').innerText").toString();
    for (const QString& part : {QStringLiteral("FW-4001"), QStringLiteral("37 / 270"),
                                QString::fromStdString(FormatUploadDisplayTime(handed + 60)), text("UPLOAD_STATUS_6"), why})
        EXPECT_TRUE(row.contains(part)) << part.toStdString() << " in " << row.toStdString();
    EXPECT_FALSE(row.contains(text("UPLOAD_STATUS_4"))) << row.toStdString();
    EXPECT_FALSE(row.contains(QLatin1String("%"))) << row.toStdString();
}

TEST(SampleContent, PagesBelowAViewAnswerTheProgramsCall)
{
    SamplePages pages;
    for (const char* name : {"product.htm", "selectphotos.htm", "renderpages.htm", "burning.htm",
                             "createprodhelp_popup.htm"}) {
        ASSERT_TRUE(pages.Load(name)) << name;
        EXPECT_EQ(RunJs(*pages.page, "typeof OnLoadExternal").toString(), "function") << name;
    }
    // The product page opens the designer below it, the photos page the
    // photo selection.
    EXPECT_EQ(pages.commands.queued, (std::vector<std::string> {"EPOpenProduct", "EPOpenSelectPhotos",
                                                                "EPOpenRenderPages", "EPOpenBurning"}));
    ASSERT_TRUE(pages.Load("createprodhelp_popup.htm"));
    RunJs(*pages.page, "document.getElementById('close').click()");
    EXPECT_EQ(pages.commands.queued.back(), "EPCloseHTMLDialog");
}

// The pages that stay above a view show all they have within the top pane's
// height: no part of them hides under the view, and no empty band of the
// pane lies between their header and the view.
TEST(SampleContent, PagesAboveAViewFillTheTopPaneExactly)
{
    std::ifstream config(fwtest::LabFolder() / "config.ini");
    int top = 0;
    for (std::string line; std::getline(config, line);)
        if (line.rfind("TOP_HEIGHT=", 0) == 0)
            top = std::atoi(line.c_str() + 11);
    ASSERT_GT(top, 0);
    SamplePages pages;
    for (const char* name : {"product.htm", "selectphotos.htm", "renderpages.htm", "burning.htm"}) {
        ASSERT_TRUE(pages.Load(name)) << name;
        // The product page names the product under its title.
        RunJs(*pages.page, "var n = document.getElementById('name'); if (n) n.textContent = 'Søndervig 2024';");
        EXPECT_EQ(RunJs(*pages.page, "document.querySelector('header').getBoundingClientRect().height").toDouble(),
                  top)
            << name;
        const double lowest = RunJs(*pages.page, "Math.max(...[...document.body.querySelectorAll('*')]"
                                                 ".filter(function(e){return e.getClientRects().length > 0;})"
                                                 ".map(function(e){return e.getBoundingClientRect().bottom;}))")
                                  .toDouble();
        EXPECT_LE(lowest, top) << name;
    }
}

} // namespace
} // namespace fw
