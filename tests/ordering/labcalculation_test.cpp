#include "tools/calc/labcalculation.h"

#include <filesystem>

#include <gtest/gtest.h>

#include "common/qtapp.h"
#include "common/tempdir.h"
#include "core/shared/atomicfile.h"
#include "core/shared/xmlfile.h"
#include "ordering/ordercalculation.h"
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
