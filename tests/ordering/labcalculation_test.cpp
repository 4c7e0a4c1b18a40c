#include "tools/calc/labcalculation.h"

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <map>

#include <gtest/gtest.h>

#include "common/qtapp.h"
#include "common/tempdir.h"
#include "core/shared/atomicfile.h"
#include "core/shared/xmlfile.h"
#include "ordering/ordercalculation.h"
#include "ordering/shoppingcart.h"
#include "orderfixture.h"
#include "platform/httpclient.h"
#include "tools/labserver.h"

namespace fw {
namespace {

namespace fs = std::filesystem;

// The demo: the sample saved products and their basket, the sample lab's
// catalogue, the lab server pricing from the sample price list.
class DemoBasketTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        const fs::path lab = fwtest::LabFolder();
        fs::copy(lab / "Products", dir / "Products", fs::copy_options::recursive);
        std::string basket;
        ASSERT_TRUE(ReadFileBytes(dir / "Products" / "basket.dat", basket));
        for (size_t at; (at = basket.find("{products}")) != std::string::npos;)
            basket.replace(at, 10, (dir / "Products").string());
        ASSERT_EQ(WriteFileAtomically(dir / "Products" / "basket.dat", basket), 0);

        store.SetLocation(CContentFolders::InDataFolder(lab), false);
        ASSERT_EQ(store.LoadFile(lab / "products.ini", false), 0);
        this->basket.SetFolder((dir / "Products").string());
        this->basket.SetScrambled(false);
        this->basket.SetProdDef(&store);
        this->basket.Load();
        AddCalculationRoute(server, lab / "pricelist.xml");
        ASSERT_TRUE(server.Start());
    }

    XmlPlatformScope xml;
    fwtest::TempDir dir;
    CProdDefStore store;
    CBasket basket;
    fwtest::FakeOrderHost host;
    CLabServer server;
};

TEST_F(DemoBasketTest, IsPricedByTheLabServer)
{
    ASSERT_EQ(basket.Products().size(), 2u);
    EXPECT_EQ(basket.GetActionCode(), "SPRING");
    COrder order(basket, store, host);
    COrderCalculation result;
    ASSERT_EQ(CalculateOrderOnline(order, result, server.Url("/calculate"), "probe"), 1);
    ASSERT_EQ(result.getNumOrderlines(), 2);
    EXPECT_EQ(result.getOrderlineProductcode(0), "WEB-ALB-A4-SOFT");
    EXPECT_DOUBLE_EQ(result.getOrderitemUnitprice(0, 0), 19.95);   // up to 20 pages
    EXPECT_EQ(result.getOrderlineProductcode(1), "WEB-CARD-A6");
    EXPECT_EQ(result.getOrderitemQuantity(1, 0), 5);
    EXPECT_DOUBLE_EQ(result.getOrderitemUnitprice(1, 0), 1.95);
    EXPECT_EQ(result.getOrderitemExternalid(1, 0), "6f1c1d1e-0002-4a5b-9c00-000000000002");
    EXPECT_DOUBLE_EQ(result.getProducttotal(), 29.70);
    EXPECT_EQ(result.getNumPromotions(), 1);
    EXPECT_DOUBLE_EQ(result.getPromotionAmount(0), -2.97);
    EXPECT_DOUBLE_EQ(result.getTotal(), 32.68);
    EXPECT_EQ(result.getAdvantageAmount(0), "5 %");
    EXPECT_EQ(result.getNumErrors(), 0);
    ASSERT_EQ(server.Requests().size(), 1u);
    EXPECT_EQ(server.Requests()[0].body, order.GetXmlText());
    // The lab's payment page asks for the same total, written as the cart writes it.
    EXPECT_EQ(OrderAmountOf(fwtest::LabFolder() / "pricelist.xml")(order.GetXmlText()), "32.68");

    // Errors on request: the header only, the last result stays.
    basket.SetActionCode("ERROR");
    COrderCalculation errors;
    EXPECT_EQ(CalculateOrderOnline(order, errors, server.Url("/calculate"), "probe"), 0);
    EXPECT_EQ(errors.getNumErrors(), 2);
    EXPECT_EQ(errors.getErrorCode(0), 101);
}

// The lab's answer to an order of some lines and a promotion code: what the
// page shows (shipping, promotions, a word on the code).
TEST(LabCalculation, ShipsAtTheDearestShipmentAndNamesAnUnknownCode)
{
    XmlPlatformScope xml;
    struct Case {
        std::vector<std::string> codes;
        std::string promocode;
        double shipment;
        int promotions;
        std::string error;   // a part of the only error text; "" for none
    };
    const Case cases[] = {
        {{"WEB-P10x15"}, "", 1.95, 0, ""},                    // the prints' own letter post
        {{"WEB-P10x15", "WEB-ALB-A4-SOFT"}, "", 4.95, 0, ""},  // an album needs the parcel
        {{"WEB-CARD-A6"}, "spring", 4.95, 1, ""},             // no own shipment: the parcel; any case
        {{"WEB-CARD-A6"}, "WINTER24", 4.95, 0, "\"WINTER24\" is not known"},
    };
    for (const Case& c : cases) {
        std::string order = "<XmlZivOrder><Promocode>" + c.promocode + "</Promocode>";
        for (const std::string& code : c.codes)
            order += "<Orderline><ProductCode>" + code + "</ProductCode><OrderItem ExternalId=\"g-" + code +
                     "\"><Quantity>2</Quantity></OrderItem></Orderline>";
        order += "</XmlZivOrder>";
        const std::string answer = CalculateOrderAnswer(order, fwtest::LabFolder() / "pricelist.xml");
        std::unique_ptr<CXmlNode> root;
        ASSERT_EQ(LoadXmlBuffer(answer, root), 0) << answer;
        COrderCalculation result;
        ASSERT_EQ(result.Parse(root.get()), 1) << answer;
        EXPECT_DOUBLE_EQ(result.getShipment(), c.shipment) << c.codes.size() << " " << c.promocode;
        EXPECT_EQ(result.getNumPromotions(), c.promotions) << c.promocode;
        EXPECT_EQ(result.getNumOrderlines(), static_cast<int>(c.codes.size()));
        if (c.error.empty()) {
            EXPECT_EQ(result.getNumErrors(), 0) << c.promocode;
        } else {
            ASSERT_EQ(result.getNumErrors(), 1) << c.promocode;
            EXPECT_NE(result.getErrorText(0).find(c.error), std::string::npos) << result.getErrorText(0);
        }
        EXPECT_NEAR(result.getTotal(), result.getProducttotal() + c.shipment + 1.00 + (c.promotions ?
                    -0.10 * result.getProducttotal() : 0.0), 0.006) << c.promocode;
    }
}

// The summer sample with its cover and `pages` inner pages: copies of its
// first two-page spread, the last cut to one page for an odd count.
std::string AlbumWithPages(const std::string& sample, int pages)
{
    const size_t first = sample.find("<spread>");
    const size_t end = sample.rfind("</spread>") + 9;
    std::vector<std::string> spreads;
    for (size_t at = first; at < end;) {
        const size_t close = sample.find("</spread>", at) + 9;
        spreads.push_back(sample.substr(at, close - at));
        at = close;
    }
    std::string body = spreads.at(0);
    for (int left = pages; left > 0; left -= 2) {
        std::string spread = spreads.at(1);
        if (left == 1) {
            const size_t second = spread.find("<page>", spread.find("<page>") + 1);
            spread.erase(second, spread.find("</page>", second) + 7 - second);
        }
        body += spread;
    }
    return sample.substr(0, first) + body + sample.substr(end);
}

// The cart over the test's basket, as the document gives it.
struct CartOver : ICartDocument {
    CartOver(CBasket& b, const CProdDefStore& s) : basket(b), store(s) {}
    CBasket& GetCartBasket() override { return basket; }
    std::shared_ptr<const CProdDef> GetCartCatalogue() const override { return store.Get(); }
    bool AreProductFilesScrambled() const override { return false; }
    int CalculateCartOnline() override { return 0; }
    std::shared_ptr<COrderCalculation> GetCartCalculation() override { return nullptr; }
    void SetCartSetting(const std::string&, const std::string&) override {}
    CBasket& basket;
    const CProdDefStore& store;
};

// Baskets the cart shows and the lab prices: every line the cart shows is
// what the lab charges for it, the total is the sum of the shown lines, and
// the album is priced by the price list's page rule on its pages without
// the cover (20 included, then 0.80 for each two pages begun).
TEST_F(DemoBasketTest, EveryShownLineIsWhatTheLabChargesAndTheTotalIsTheirSum)
{
    struct Case {
        int pages;
        const char* promocode;
        int albums;
        int cards;          // 0: no card; the least made is 5
        long long album;    // the album line, in cents
    };
    const Case cases[] = {
        {16, "", 1, 5, 1995},
        {20, "SPRING", 1, 0, 1995},
        {21, "SPRING", 1, 0, 2075},   // a discount of half a cent
        {24, "", 2, 3, 2 * 2155},     // a card below its least number
        {60, "SPRING", 1, 5, 3595},
    };
    const fs::path album = dir / "Products" / "Album" / "000001";
    std::string sample;
    ASSERT_TRUE(ReadFileBytes(album / "product.dat", sample));
    const BasketProductSet seeded = basket.Products();
    const fs::path priceList = fwtest::LabFolder() / "pricelist.xml";
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.pages << " pages " << c.promocode);
        ASSERT_EQ(WriteFileAtomically(album / "product.dat", AlbumWithPages(sample, c.pages)), 0);
        basket.Clear();
        for (CBasketProduct p : seeded) {
            if (p.GetClassification() == 6 && c.cards == 0)
                continue;
            p.SetQuantity(p.GetClassification() == 6 ? c.cards : c.albums);
            basket.Put(p);   // the album as the seeded basket has it: 4 pages, no bag
        }
        basket.SetActionCode(c.promocode);
        CartOver doc(basket, store);
        CShoppingCart cart(doc);
        cart.Rebuild();
        ASSERT_EQ(cart.getNumItems(), c.cards ? 2 : 1);
        ASSERT_EQ(cart.getNumProducts(0), 2);   // the album and its bag
        EXPECT_EQ(cart.getPages(0, 0), c.pages);
        EXPECT_EQ(cart.getQuantity(0, 1), c.albums);
        EXPECT_EQ(cart.AreMinimumQuantitiesMet(), c.cards != 3);

        COrder order(basket, store, host);
        COrderCalculation result;
        ASSERT_EQ(CalculateOrderOnline(order, result, server.Url("/calculate"), "probe"), 1);
        // What the page shows on a line: its quantity times its unit price.
        std::map<std::string, long long> charged;
        for (int l = 0; l < result.getNumOrderlines(); ++l)
            for (int i = 0; i < result.getNumOrderitems(l); ++i)
                charged[result.getOrderitemExternalid(l, i)] =
                    std::llround(result.getOrderitemQuantity(l, i) * result.getOrderitemUnitprice(l, i) * 100);
        long long lines = 0;
        for (int item = 0; item < cart.getNumItems(); ++item)
            for (int prod = 0; prod < cart.getNumProducts(item); ++prod) {
                ASSERT_EQ(charged.count(cart.getProductGuid(item, prod)), 1u) << item << " " << prod;
                lines += charged[cart.getProductGuid(item, prod)];
            }
        EXPECT_EQ(charged.size(), static_cast<size_t>(cart.getNumItems() + 1));   // nothing charged unseen
        EXPECT_EQ(charged[cart.getProductGuid(0, 0)], c.album);
        EXPECT_EQ(charged[cart.getProductGuid(0, 1)], 450LL * c.albums);
        const auto cents = [](double amount) { return std::llround(amount * 100); };
        EXPECT_EQ(cents(result.getProducttotal()), lines);
        long long discount = 0;
        if (*c.promocode) {
            ASSERT_EQ(result.getNumPromotions(), 1);
            discount = (lines + 5) / 10;
            EXPECT_EQ(cents(result.getPromotionAmount(0)), -discount);
        }
        const long long total = lines - discount + cents(result.getShipment()) + cents(result.getHandling());
        EXPECT_EQ(cents(result.getTotal()), total);
        // The lab's payment page asks for that total.
        char amount[32];
        std::snprintf(amount, sizeof amount, "%lld.%02lld", total / 100, total % 100);
        EXPECT_EQ(OrderAmountOf(priceList)(order.GetXmlText()), amount);
    }
}

TEST_F(DemoBasketTest, AnythingButAnOrderIsRefused)
{
    EXPECT_EQ(CalculateOrderAnswer("<other/>", fwtest::LabFolder() / "pricelist.xml"), "");
    EXPECT_EQ(CalculateOrderAnswer("not xml", fwtest::LabFolder() / "pricelist.xml"), "");
    EXPECT_EQ(OrderAmountOf(fwtest::LabFolder() / "pricelist.xml")("not xml"), "");
    CHttpClient client;
    EXPECT_EQ(client.PostBody(server.Url("/calculate"), "<x/>", "text/xml").status, 400);
}

} // namespace
} // namespace fw
