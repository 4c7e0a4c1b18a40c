// The program stopped dead (as kill -9 leaves it) at each instant from the
// import to the lab's answer, then started again on the same folders: the
// start says that an order may be paid, and one check-out ends in one
// payment and one delivery, never a second import of the cart.

#include "scenario.h"

#include "app/framewrightdoc.h"
#include "ordering/basket.h"
#include "ordering/paidorder.h"

namespace fs = std::filesystem;

namespace {

using fwtest::Scenario;
using fwtest::WaitUntil;

enum Instant { AfterTheImport, OnThePaymentPage, AfterThePaymentsPost };

class StopAt : public Scenario, public ::testing::WithParamInterface<Instant> {};

// Upload road: a stop after the import, on the payment page, and right after
// the payment's POST (the lab charges, the program never hears of it).
TEST_P(StopAt, EndsInOnePaymentAndOneDelivery)
{
    const Instant instant = GetParam();
    ASSERT_TRUE(StartProgram());
    ASSERT_TRUE(OpenTheCart());
    const fs::path record = fs::path(Frame()->GetDocument()->GetBasket().GetFolder()) / fw::kPaidOrderFile;

    ASSERT_TRUE(CheckOut(false)) << PageName();
    if (instant == AfterTheImport) {
        ASSERT_TRUE(WaitUntil([&] { return m_desk->Orders().size() == 1; }));
    } else {
        ASSERT_TRUE(WaitUntil([&] { return Js(QStringLiteral("document.getElementById('pay')!==null")).toBool(); }));
    }
    if (instant == AfterThePaymentsPost) {
        // The lab charges, and holds its answer until the program is
        // gone; the program is stopped as the POST reaches the lab.
        fw::LabFault hold;
        hold.delayMs = 15000;
        m_lab.SetFault("/payment", hold);
        const size_t before = m_lab.StartedCount();
        ASSERT_TRUE(ClickElement(QStringLiteral("document.getElementById('pay')")));
        ASSERT_TRUE(WaitUntil([&] { return m_lab.StartedCount() > before; }));
    }
    // Whatever the instant, the order the lab has is on disk already.
    ASSERT_TRUE(fs::exists(record));
    TakeTheDisk();
    StopDead();
    m_lab.ClearFaults();
    if (instant == AfterThePaymentsPost) {
        ASSERT_TRUE(WaitUntil([&] { return m_desk->Sessions().size() == 1; }));
    }

    ASSERT_TRUE(StartProgram());
    App().m_strLogFile = (Root() / "program.log").string();
    ASSERT_TRUE(StartSaysAnOrderMayBePaid());
    ASSERT_TRUE(OpenTheCart());
    Picture("scenario_stop_cart_after_start.png");
    // A paid order goes on to its delivery; an unpaid one to its own
    // payment page, where the customer pays (again, should the page still
    // be laid out as the click came).
    ASSERT_TRUE(CheckOut(false, [&] { return PageName() != "shoppingcart.htm"; })) << PageName();
    const auto payPage = [&] { return Js(QStringLiteral("document.getElementById('pay')!==null")).toBool(); };
    if (instant != AfterThePaymentsPost) {
        ASSERT_TRUE(WaitUntil(payPage)) << PageName();
        for (int click = 0; click < 5 && payPage(); ++click) {
            ClickElement(QStringLiteral("document.getElementById('pay')"));
            WaitUntil([&] { return !payPage(); }, 15000);
        }
    }
    ASSERT_TRUE(WaitUntil([&] { return m_desk->Sessions().size() == 1; }, 60000))
        << PageName() << "\n" << fwtest::ReadFileBytes(Root() / "program.log");
    ExpectTheServiceSentTheOrderOnce(m_desk->Sessions().front());
    EXPECT_EQ(LabRequests("POST", "/import"), 1u);
    EXPECT_EQ(m_desk->Orders().size(), 1u);
    EXPECT_EQ(m_desk->Sessions().size(), 1u);
    ASSERT_TRUE(WaitUntil([&] { return PageName() == "upload.htm" || PageName() == "orderdone.htm"; }, 180000))
        << PageName() << "\n" << fwtest::ReadFileBytes(Root() / "program.log");
    EXPECT_FALSE(fs::exists(record));
    EXPECT_TRUE(m_dialogs->unhandled.empty()) << m_dialogs->unhandled.front();
}

std::string InstantName(const ::testing::TestParamInfo<Instant>& info)
{
    static const char* const names[] = {"AfterTheImport", "OnThePaymentPage", "AfterThePaymentsPost"};
    return names[info.param];
}

INSTANTIATE_TEST_SUITE_P(Upload, StopAt, ::testing::Values(AfterTheImport, OnThePaymentPage, AfterThePaymentsPost),
                         InstantName);

} // namespace
