// The program stopped dead (as kill -9 leaves it) at each instant from the
// import to the lab's answer, on each road, then started again on the same
// folders: the start says that an order may be paid, and one check-out ends
// in one payment and one delivery, never a second import of the cart.

#include "scenario.h"

#include "app/framewrightdoc.h"
#include "controls/tooltipcontrols.h"
#include "delivery/orderrender.h"
#include "delivery/usbdialogs.h"
#include "ordering/basket.h"
#include "ordering/paidorder.h"

#include <QAbstractButton>
#include <QTreeWidget>

#include <algorithm>
#include <system_error>
#include <tuple>

namespace fs = std::filesystem;

namespace {

using fwtest::Scenario;
using fwtest::WaitUntil;

enum Road { Upload, Stick, Disc };
enum Instant { AfterTheImport, OnThePaymentPage, AfterThePaymentsPost };

class StopAt : public Scenario, public ::testing::WithParamInterface<std::tuple<Road, Instant>> {
protected:
    // The road's order method at the lab; the stick's dialogs go on with
    // the first stick listed, counted in m_stickAsked.
    void TakeTheRoad(Road road)
    {
        fw::LabOrderOptions options = m_desk->GetOptions();
        options.orderMethod = road == Stick ? "burnonusb" : road == Disc ? "burnoncd" : "upload";
        m_desk->SetOptions(options);
        if (road != Stick)
            return;
        m_dialogs->Add([this](QWidget* w) {
            auto* dialog = qobject_cast<fw::DlgPrepareUSB*>(w);
            QAbstractButton* goOn = dialog ? ButtonWithText(dialog, Text("BUTTON_GOON")) : nullptr;
            if (!goOn)
                return false;
            ++m_stickAsked;
            Click(goOn);
            return true;
        });
        m_dialogs->Add(AnswerFirstStick);
    }
    bool BoxShown(const char* key) const
    {
        const std::string text = Text(key).toStdString();
        return std::find(m_dialogs->boxes.begin(), m_dialogs->boxes.end(), text) != m_dialogs->boxes.end();
    }
    // What the lab got and the questions asked, for a failure's message.
    std::string WhatHappened() const
    {
        std::string text = PageName() + "\n";
        for (const fw::LabRequest& r : m_lab.Requests())
            text += r.method + " " + r.path + " " + std::to_string(r.status) + "\n";
        for (const std::string& box : m_dialogs->boxes)
            text += "asked: " + box + "\n";
        return text + fwtest::ReadFileBytes(Root() / "program.log");
    }
    int m_stickAsked = 0;
};

TEST_P(StopAt, EndsInOnePaymentAndOneDelivery)
{
    const Road road = std::get<0>(GetParam());
    const Instant instant = std::get<1>(GetParam());
    TakeTheRoad(road);
    ASSERT_TRUE(StartProgram());
    ASSERT_TRUE(OpenTheCart());
    const fs::path record = fs::path(Frame()->GetDocument()->GetBasket().GetFolder()) / fw::kPaidOrderFile;
    const auto payPage = [&] { return Js(QStringLiteral("document.getElementById('pay')!==null")).toBool(); };

    ASSERT_TRUE(CheckOut(false)) << PageName();
    if (instant == AfterTheImport) {
        ASSERT_TRUE(WaitUntil([&] { return m_desk->Orders().size() == 1; }));
    } else {
        ASSERT_TRUE(WaitUntil(payPage));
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
    // payment page, where the customer pays once.
    ASSERT_TRUE(CheckOut(false, [&] { return PageName() != "shoppingcart.htm"; })) << PageName();
    if (instant != AfterThePaymentsPost) {
        ASSERT_TRUE(WaitUntil(payPage)) << WhatHappened();
        ASSERT_TRUE(ClickElement(QStringLiteral("document.getElementById('pay')"))) << WhatHappened();
    }
    ASSERT_TRUE(WaitUntil([&] { return m_desk->Sessions().size() == 1; }, 60000)) << WhatHappened();
    const std::string session = m_desk->Sessions().front();

    if (road == Upload) {
        ExpectTheServiceSentTheOrderOnce(session);
        ASSERT_TRUE(WaitUntil([&] { return PageName() == "upload.htm" || PageName() == "orderdone.htm"; }, 180000))
            << WhatHappened();
    } else {
        fw::CFramewrightDoc* doc = Frame()->GetDocument();
        ASSERT_TRUE(WaitUntil([&] { return PageName() == "orderdone.htm" && doc->GetBasket().Products().empty(); },
                              180000))
            << WhatHappened();
    }
    if (road == Stick) {
        // One stick asked for, the order written on it once and reported
        // to the lab once.
        EXPECT_EQ(m_stickAsked, 1);
        EXPECT_EQ(m_desk->Finalized(), std::vector<std::string> {session});
        EXPECT_FALSE(BoxShown("BURN_MSGBOX_USB_NOT_EMPTY_ORDER"));
        EXPECT_TRUE(fs::exists(Root() / "stick" / App().GetConfigValue("USB_OUT_PATH") / fw::kOrderFileName));
    }
    if (road == Disc) {
        // One disc written; none was found holding an order already.
        EXPECT_FALSE(BoxShown("BURN_MSGBOX_IMPORT_FAIL"));
        std::error_code ec;
        EXPECT_GT(fs::file_size(Root() / "disc.iso", ec), 0u) << ec.message();
    }
    // One import, one payment, one order at the lab.
    EXPECT_EQ(LabRequests("POST", "/import"), 1u);
    EXPECT_EQ(LabRequests("POST", "/payment"), 1u);
    EXPECT_EQ(m_desk->Orders().size(), 1u);
    EXPECT_EQ(m_desk->Sessions().size(), 1u);
    EXPECT_FALSE(fs::exists(record));
    EXPECT_TRUE(m_dialogs->unhandled.empty()) << m_dialogs->unhandled.front();
}

std::string CaseName(const ::testing::TestParamInfo<std::tuple<Road, Instant>>& info)
{
    static const char* const roads[] = {"Upload", "Stick", "Disc"};
    static const char* const instants[] = {"AfterTheImport", "OnThePaymentPage", "AfterThePaymentsPost"};
    return std::string(roads[std::get<0>(info.param)]) + "_" + instants[std::get<1>(info.param)];
}

INSTANTIATE_TEST_SUITE_P(Roads, StopAt,
                         ::testing::Combine(::testing::Values(Upload, Stick, Disc),
                                            ::testing::Values(AfterTheImport, OnThePaymentPage, AfterThePaymentsPost)),
                         CaseName);

} // namespace
