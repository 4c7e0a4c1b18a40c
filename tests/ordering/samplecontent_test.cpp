// The sample lab's content pages in the engine with the program's page
// objects behind window.external: the products page lists the catalogue,
// the cart page lists and prices the basket and checks out, the order-done
// page shows the numbers and reports the order done.

#include "ordering/scriptexternal.h"
#include "ordering/windows/custompage.h"

#include <QWebEngineProfile>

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
#include "orderfixture.h"

namespace fw {
namespace {

namespace fs = std::filesystem;
using fwtest::RunJs;

const char kPriced[] = R"(<Response><Header><Error Code="0"/></Header><Body><Type>ordercalculationresponse</Type>
<Ordercalculation><Total><ProductTotal>29.70</ProductTotal><Shipment>4.95</Shipment><Handling>1.00</Handling>
<Total>32.68</Total><Vat>5.22</Vat></Total></Ordercalculation></Body></Response>)";

// The demo's basket and the sample catalogue behind the pages.
struct SamplePages : ICartDocument, IScriptExternalDocument {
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
        std::unique_ptr<CXmlNode> root;
        LoadXmlBuffer(kPriced, root);
        priced.Parse(root.get());

        SetScriptExternalDocument(this);
        external->SetHost(&commands);
        profile = new QWebEngineProfile();
        page = new CCustomWebPage(profile, external, content);
    }
    ~SamplePages() override
    {
        delete page;
        delete profile;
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
        *calculation = std::move(priced);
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
    void GetOrderNumbers(std::vector<std::string>& out) const override { out = {"FW-1001", "FW-1002"}; }
    std::string GetRegistryVariable(const std::string&) const override { return {}; }
    void SetRegistryVariable(const std::string&, const std::string&) override {}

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
    COrderCalculation priced;
    std::shared_ptr<COrderCalculation> calculation = std::make_shared<COrderCalculation>();
    std::shared_ptr<CShoppingCart> cart = std::make_shared<CShoppingCart>(*this);
    std::shared_ptr<CProductDefinitions> definitions = std::make_shared<CProductDefinitions>();
    std::shared_ptr<CScriptExternal> external = std::make_shared<CScriptExternal>(&fwtest::LabApp());
    QWebEngineProfile* profile = nullptr;
    CCustomWebPage* page = nullptr;
    int calculations = 0, done = 0;
    std::vector<int> navigated;
};

TEST(SampleContent, TheProductsPageListsTheCatalogue)
{
    SamplePages pages;
    ASSERT_TRUE(pages.Load("default.htm"));
    EXPECT_EQ(RunJs(*pages.page, "document.querySelectorAll('#products .card').length").toInt(),
              pages.definitions->numProductTypes());
    RunJs(*pages.page, "document.querySelector('#products button').click()");
    EXPECT_EQ(pages.commands.queued, std::vector<std::string> {"EPOpenHTMLPage"});
    EXPECT_EQ(pages.commands.arguments.back(), std::vector<std::string> {"designs.htm"});
    EXPECT_EQ(fwtest::LabApp().GetSetting("productcode"), pages.definitions->getProductType(0)->productcode());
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

TEST(SampleContent, TheCartPageListsPricesAndChecksOut)
{
    SamplePages pages;
    ASSERT_TRUE(pages.Load("shoppingcart.htm"));
    EXPECT_EQ(RunJs(*pages.page, "document.querySelectorAll('#lines tr').length").toInt(), 2);
    EXPECT_EQ(pages.calculations, 1);
    EXPECT_EQ(RunJs(*pages.page, "document.getElementById('CART_TOTAL').textContent").toString(),
              QString::fromUtf8("32.68 \u20ac"));
    EXPECT_EQ(RunJs(*pages.page, "document.getElementById('actioncode').value").toString(), "SPRING");

    // A quantity below one is refused and the page shows what the cart kept.
    RunJs(*pages.page, "setQuantity(1, 0, 0)");
    EXPECT_EQ(pages.cart->getQuantity(1, 0), 5);
    EXPECT_EQ(RunJs(*pages.page, "document.querySelectorAll('#lines input')[1].value").toString(), "5");

    RunJs(*pages.page, "document.getElementById('checkout').click()");
    EXPECT_EQ(pages.navigated, std::vector<int> {STATE_REGISTER});
}

TEST(SampleContent, TheOrderDonePageShowsTheNumbers)
{
    SamplePages pages;
    ASSERT_TRUE(pages.Load("orderdone.htm"));
    EXPECT_EQ(RunJs(*pages.page, "document.querySelector('#numbers b').textContent").toString(), "FW-1001, FW-1002");
    EXPECT_EQ(pages.done, 1);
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
