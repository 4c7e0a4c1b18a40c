/*
 * Checks how a price calculation's XML answer is read and how an order is posted to obtain one.
 * The same sample answer serves both: the first test parses it directly, and the fixture tests get
 * it back from a local server's /calc route. CalculationTest holds the basket, order, result and
 * server, and its Calculate helper sends the order and collects the log lines. As result is one
 * object kept across calls, a test can see what a failed call leaves in it.
 */
#include "ordering/ordercalculation.h"

#include <cstdlib>
#include <filesystem>

#include <gtest/gtest.h>

#include "core/shared/xmlfile.h"
#include "orderfixture.h"
#include "tools/labserver.h"

namespace fw {
namespace {

namespace fs = std::filesystem;
using fwtest::FixturePage;
using fwtest::FixtureSpread;
using fwtest::MakeProduct;
using fwtest::OrderWorld;

// Decimal commas and points are mixed, a Warning stands between two Errors, Total occurs twice,
// and unknown elements sit among known ones; the expected counts and amounts below depend on these
// details.
const char kAnswer[] = R"(<?xml version="1.0" encoding="UTF-8"?>
<Answer>
  <Header><Error Code="12">Voucher expired</Error><Warning Code="3">Late</Warning><Error Code="40">Second</Error></Header>
  <Body>
    <Type>Calculation</Type>
    <Ordercalculation>
      <Orderlines>
        <Orderline Productcode="WEB-CARD">
          <Orderitem Addedbyadvantage="0" Externalid="a" Free="1" Fromcredit="2" Quantity="3" Unitprice="1,95"/>
          <Other/>
          <Orderitem Addedbyadvantage="1" Externalid="b" Quantity="1" Unitprice="0.5"/>
        </Orderline>
        <Orderline Productcode="WEB-ALB"/>
      </Orderlines>
      <Total><ProductTotal>1</ProductTotal><Total>99</Total></Total>
      <Total><ProductTotal>12,40</ProductTotal><Shipment>4,95</Shipment><ShipmentDiscount>1</ShipmentDiscount>
        <Handling>0,5</Handling><HandlingDiscount>0.25</HandlingDiscount><Total>16,6</Total>
        <DiscountOnTotal>2</DiscountOnTotal></Total>
      <Promotions><Promotion><Description>Spring</Description><Amount>-2,00</Amount></Promotion></Promotions>
      <AdvantagesOnNextOrder><AdvantageOnNextOrder><Description>Next time</Description><Amount>5,00 EUR</Amount>
      </AdvantageOnNextOrder></AdvantagesOnNextOrder>
      <Unknown/>
    </Ordercalculation>
  </Body>
</Answer>
)";

// The tree lives until the end of the caller's full expression, so Parse(Tree(x).get()) is valid,
// but getters used later must not depend on the nodes. EXPECT is used because ASSERT cannot stand
// in a function that returns a value.
std::unique_ptr<CXmlNode> Tree(const std::string& text)
{
    std::unique_ptr<CXmlNode> root;
    EXPECT_EQ(LoadXmlBuffer(text, root), 0);
    return root;
}

TEST(OrderCalculation, ReadsTheAnswer)
{
    XmlPlatformScope xml;
    COrderCalculation c;
    ASSERT_EQ(c.Parse(Tree(kAnswer).get()), 1);
    EXPECT_EQ(c.getType(), "Calculation");
    EXPECT_EQ(c.getNumErrors(), 2);
    // The Warning with code 3 is skipped, so index 1 is the second Error, 40.
    EXPECT_EQ(c.getErrorCode(1), 40);
    EXPECT_EQ(c.getErrorText(0), "Voucher expired");
    EXPECT_DOUBLE_EQ(c.getProducttotal(), 12.4);   // the second Total wins
    EXPECT_DOUBLE_EQ(c.getShipment(), 4.95);
    EXPECT_DOUBLE_EQ(c.getShipmentDiscount(), 1.0);
    EXPECT_DOUBLE_EQ(c.getHandling(), 0.5);
    EXPECT_DOUBLE_EQ(c.getHandlingDiscount(), 0.25);
    EXPECT_DOUBLE_EQ(c.getTotal(), 16.6);
    EXPECT_DOUBLE_EQ(c.getDiscountOnTotal(), 2.0);
    EXPECT_DOUBLE_EQ(c.getVat(), 0.0);
    ASSERT_EQ(c.getNumOrderlines(), 2);
    EXPECT_EQ(c.getOrderlineProductcode(0), "WEB-CARD");
    EXPECT_EQ(c.getNumOrderitems(0), 2);
    EXPECT_EQ(c.getNumOrderitems(1), 0);
    EXPECT_EQ(c.getOrderitemQuantity(0, 0), 3);
    EXPECT_EQ(c.getOrderitemFree(0, 0), 1);
    EXPECT_EQ(c.getOrderitemFromcredit(0, 0), 2);
    EXPECT_EQ(c.getOrderitemAddedbyadvantage(0, 1), 1);
    EXPECT_DOUBLE_EQ(c.getOrderitemUnitprice(0, 0), 1.95);
    EXPECT_EQ(c.getOrderitemExternalid(0, 1), "b");
    EXPECT_EQ(c.getNumPromotions(), 1);
    // A promotion's amount becomes a number, "-2,00" giving -2.0, while an advantage's amount
    // stays text with its currency.
    EXPECT_DOUBLE_EQ(c.getPromotionAmount(0), -2.0);
    EXPECT_EQ(c.getPromotionDescription(0), "Spring");
    EXPECT_EQ(c.getNumAdvantages(), 1);
    EXPECT_EQ(c.getAdvantageAmount(0), "5,00 EUR");
    EXPECT_EQ(c.getAdvantageDescription(0), "Next time");

    // Positions outside their lists give neutral values.
    for (int bad : {-1, 2, 100}) {
        EXPECT_EQ(c.getErrorCode(bad), 0);
        EXPECT_EQ(c.getErrorText(bad), "");
        EXPECT_EQ(c.getOrderlineProductcode(bad), "");
        EXPECT_EQ(c.getNumOrderitems(bad), 0);
        EXPECT_EQ(c.getOrderitemQuantity(bad, 0), 0);
        EXPECT_EQ(c.getOrderitemQuantity(0, bad), 0);
        EXPECT_DOUBLE_EQ(c.getOrderitemUnitprice(0, bad), 0.0);
        EXPECT_EQ(c.getOrderitemExternalid(bad, bad), "");
        EXPECT_DOUBLE_EQ(c.getPromotionAmount(bad), 0.0);
        EXPECT_EQ(c.getAdvantageAmount(bad), "");
    }
    EXPECT_EQ(c.getOrderitemQuantity(0, 5), 0);

    // Errors without a calculation: 0, the errors stay readable.
    EXPECT_EQ(c.Parse(Tree("<A><Header><Error Code=\"7\">No</Error></Header><Body><Type>X</Type></Body></A>").get()), 0);
    // The same object held two errors and two order lines before, so these counts also show that
    // Parse drops the earlier answer.
    EXPECT_EQ(c.getNumErrors(), 1);
    EXPECT_EQ(c.getType(), "X");
    EXPECT_EQ(c.getNumOrderlines(), 0);
    EXPECT_EQ(c.Parse(Tree("<html><body>down</body></html>").get()), 0);
    // Well-formed XML is not enough: the page loads as a tree, yet it is not taken for an answer.
    EXPECT_FALSE(COrderCalculation::IsAnswer(Tree("<html><body>down</body></html>").get()));
}

// A basket worth ordering, a lab server with a calculation address, and a
// private temporary folder to see that no answer file stays.
class CalculationTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Copied at once, because setenv may invalidate the pointer getenv returned. Unset and
        // empty both end up as an empty string, which TearDown turns into unset.
        const char* old = std::getenv("TMPDIR");
        m_savedTmp = old ? old : "";
        fs::create_directories(w.dir / "tmp");
        setenv("TMPDIR", (w.dir / "tmp").c_str(), 1);
        fwtest::WriteProductFile(w.Folder("card"), 6, 0, {FixtureSpread {1, {FixturePage {}}}});
        w.basket.Put(MakeProduct(6, "CARD", 1, w.Folder("card"), "card-1"));
        // The route reads answer when a request arrives, so a test changes the reply by assigning
        // the member, without a new route.
        lab.AddRoute("POST", "/calc", [this](const LabRequest&, LabAnswer& a) {
            a.contentType = "text/xml";
            a.body = answer;
        });
        ASSERT_TRUE(lab.Start());
    }
    void TearDown() override
    {
        lab.Stop();
        if (m_savedTmp.empty())
            unsetenv("TMPDIR");
        else
            setenv("TMPDIR", m_savedTmp.c_str(), 1);
    }
    bool TempEmpty() const { return fs::is_empty(w.dir / "tmp"); }
    int Calculate(const std::string& url, long timeoutMs = 10000)
    {
        return CalculateOrderOnline(order, result, url, MakeLabAgentText("Mozilla/5.0 Probe", "7.1"), [this](const std::string& l) {
            log.push_back(l);
        }, timeoutMs);
    }

    // Members are built in this order and destroyed in reverse: the XML scope outlasts the rest,
    // and order needs w's basket, store and host to exist.
    XmlPlatformScope xml;
    OrderWorld w;
    COrder order {w.basket, w.store, w.host};
    COrderCalculation result;
    std::string answer = kAnswer;
    std::vector<std::string> log;
    std::string m_savedTmp;
    // Last, so it stops (and a request still being answered ends) before the
    // answer it reads goes.
    CLabServer lab;
};

TEST_F(CalculationTest, PostsTheOrderAndReadsTheAnswer)
{
    ASSERT_EQ(Calculate(lab.Url("/calc")), 1);
    EXPECT_DOUBLE_EQ(result.getTotal(), 16.6);
    ASSERT_EQ(lab.Requests().size(), 1u);
    const LabRequest r = lab.Requests()[0];
    EXPECT_EQ(r.method, "POST");
    EXPECT_EQ(r.Header("content-type"), "text/xml");
    EXPECT_EQ(r.Header("user-agent"), "Mozilla/5.0 Probe Kestrel_ZIV (6.0.52.0; 7.1)");
    EXPECT_EQ(r.body, order.GetXmlText());
    // The basket entry says CARD; the catalogue's web code is what goes out.
    EXPECT_NE(r.body.find("<ProductCode>WEB-CARD</ProductCode>"), std::string::npos);
    EXPECT_TRUE(TempEmpty());
    EXPECT_EQ(MakeLabAgentText("A", "B"), "A Kestrel_ZIV (6.0.52.0; B)");
}

TEST_F(CalculationTest, FailuresKeepTheLastResult)
{
    ASSERT_EQ(Calculate(lab.Url("/calc")), 1);
    // Started and stopped just to get an address where nothing listens any longer.
    CLabServer closed;
    ASSERT_TRUE(closed.Start());
    const std::string refused = closed.Url("/calc");
    closed.Stop();

    struct Case {
        const char* name;
        std::function<void()> arrange;
        std::string url;
        long timeoutMs;
    };
    // The first HTML page is well-formed but no answer; the second has an unclosed br and fails as
    // XML. The slow reply takes 3000 ms against a limit of 300 ms; as it comes last, no later case
    // assigns answer while that request may still be running.
    const Case cases[] = {
        {"status 500", [this] { LabFault error; error.status = 500; lab.FailNext(1, error); }, lab.Url("/calc"), 10000},
        {"refused", [] {}, refused, 10000},
        {"HTML error page", [this] { answer = "<html><body><h1>Proxy error</h1></body></html>"; }, lab.Url("/calc"), 10000},
        {"not XML", [this] { answer = "<html><br></html>"; }, lab.Url("/calc"), 10000},
        {"time-out", [this] { LabFault slow; slow.delayMs = 3000; lab.FailNext(1, slow); }, lab.Url("/calc"), 300},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Reset before arrange, since two cases replace the answer and the time-out case would
        // otherwise start from the broken page.
        answer = kAnswer;
        c.arrange();
        log.clear();
        EXPECT_EQ(Calculate(c.url, c.timeoutMs), 0);
        EXPECT_DOUBLE_EQ(result.getTotal(), 16.6);
        EXPECT_EQ(result.getNumErrors(), 2);
        EXPECT_EQ(log.size(), 1u);
        EXPECT_TRUE(TempEmpty());
    }
}

TEST_F(CalculationTest, NothingToOrderSendsNothing)
{
    w.basket.Clear();
    EXPECT_EQ(Calculate(lab.Url("/calc")), 0);
    EXPECT_EQ(lab.RequestCount(), 0u);
    EXPECT_TRUE(TempEmpty());
}

} // namespace
} // namespace fw
