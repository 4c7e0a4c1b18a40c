// The program stopped dead (as kill -9 leaves it) at each instant from the
// import to the lab's answer, on each road, then started again on the same
// folders, with the lab running on or (as the demo's next run has it)
// restarted on its store: the start says that an order may be paid, and one
// check-out ends in one payment and one delivery, never a second import of
// the cart. A lab that no longer knows the order gets no new import before
// the customer, told the order's number and amount, says so.

#include "scenario.h"

#include "app/framewrightdoc.h"
#include "controls/appaccess.h"
#include "controls/dlgmessagebox.h"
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
enum Lab { RunsOn, Restarted };

class StopAt : public Scenario, public ::testing::WithParamInterface<std::tuple<Road, Instant, Lab>> {
protected:
    // The lab holds its answer to the request on path until the program is
    // gone: what reaches it is taken (or charged) after the stop. Returns
    // once the request has reached the lab.
    bool HoldTheAnswer(const char* path, const std::function<void()>& send)
    {
        fw::LabFault hold;
        hold.delayMs = 15000;
        m_lab.SetFault(path, hold);
        const size_t before = m_lab.StartedCount(path);
        send();
        return WaitUntil([&] { return m_lab.StartedCount(path) > before; });
    }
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
            const bool asked = AnswerGoOnToTheStick(w);
            m_stickAsked += asked ? 1 : 0;
            return asked;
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

    if (instant == AfterTheImport) {
        // The import reaches the lab, which answers only once the program is gone.
        ASSERT_TRUE(HoldTheAnswer("/import", [&] { ASSERT_TRUE(CheckOut(false)); })) << PageName();
        EXPECT_FALSE(payPage());
    } else {
        ASSERT_TRUE(CheckOut(false)) << PageName();
        ASSERT_TRUE(WaitUntil(payPage));
    }
    if (instant == AfterThePaymentsPost) {
        // The lab charges as the program stops, and its answer never comes.
        ASSERT_TRUE(HoldTheAnswer("/payment", [&] {
            ASSERT_TRUE(ClickElement(QStringLiteral("document.getElementById('pay')")));
        }));
    }
    // Whatever the instant, the order the lab has is on disk already.
    ASSERT_TRUE(fs::exists(record));
    TakeTheDisk();
    StopDead();
    m_lab.ClearFaults();
    if (std::get<2>(GetParam()) == Restarted) {
        RestartTheLab();
        ASSERT_FALSE(HasFatalFailure());
    }
    // What the lab was held at, it took.
    ASSERT_TRUE(WaitUntil([&] { return m_desk->Orders().size() == 1; }));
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

std::string CaseName(const ::testing::TestParamInfo<std::tuple<Road, Instant, Lab>>& info)
{
    static const char* const roads[] = {"Upload", "Stick", "Disc"};
    static const char* const instants[] = {"AfterTheImport", "OnThePaymentPage", "AfterThePaymentsPost"};
    return std::string(roads[std::get<0>(info.param)]) + "_" + instants[std::get<1>(info.param)] +
           (std::get<2>(info.param) == Restarted ? "_LabRestarted" : "");
}

INSTANTIATE_TEST_SUITE_P(Roads, StopAt,
                         ::testing::Combine(::testing::Values(Upload, Stick, Disc),
                                            ::testing::Values(AfterTheImport, OnThePaymentPage, AfterThePaymentsPost),
                                            ::testing::Values(RunsOn)),
                         CaseName);
// The demo stops its lab with the program: the lab's next run answers for
// what the last one took and charged.
INSTANTIATE_TEST_SUITE_P(LabRestarted, StopAt,
                         ::testing::Values(std::make_tuple(Upload, AfterTheImport, Restarted),
                                           std::make_tuple(Upload, OnThePaymentPage, Restarted),
                                           std::make_tuple(Upload, AfterThePaymentsPost, Restarted),
                                           std::make_tuple(Disc, AfterThePaymentsPost, Restarted)),
                         CaseName);

// A lab that no longer knows an order the customer may have paid: the record
// stays, the customer is told its number and amount at each check-out, and
// the cart is imported anew only on the customer's yes.
class StopWithALabThatForgets : public StopAt {};

TEST_F(StopWithALabThatForgets, TellsTheCustomerAndImportsOnlyOnYes)
{
    ASSERT_TRUE(StartProgram());
    ASSERT_TRUE(OpenTheCart());
    fw::CFramewrightDoc* doc = Frame()->GetDocument();
    const fs::path record = fs::path(doc->GetBasket().GetFolder()) / fw::kPaidOrderFile;
    ASSERT_TRUE(CheckOut(false)) << PageName();
    // The payment page's number and amount are on record before Pay.
    ASSERT_TRUE(WaitUntil([&] {
        return !doc->GetOnlineOrderState().importAmount.empty() && !doc->GetOnlineOrderState().importNumber.empty();
    }));
    const std::string number = doc->GetOnlineOrderState().importNumber;
    const std::string amount = doc->GetOnlineOrderState().importAmount;
    EXPECT_EQ(number, "1");
    // The amount as the page asks it, with its currency.
    EXPECT_NE(amount.find("\xE2\x82\xAC"), std::string::npos) << amount;
    ASSERT_TRUE(HoldTheAnswer("/payment", [&] { ASSERT_TRUE(ClickElement(QStringLiteral("document.getElementById('pay')"))); }));
    TakeTheDisk();
    StopDead();
    m_lab.ClearFaults();
    RestartTheLab(true);
    ASSERT_FALSE(HasFatalFailure());

    ASSERT_TRUE(StartProgram());
    App().m_strLogFile = (Root() / "program.log").string();
    ASSERT_TRUE(StartSaysAnOrderMayBePaid());
    doc = Frame()->GetDocument();
    const std::string told = fw::FillPlaces(Text("ORDER_MSGBOX_IMPORTED_NOT_FOUND"),
                                            {QString::fromStdString(number), QString::fromStdString(amount)})
                                 .toStdString();
    const auto toldTimes = [this, told] {
        return std::count(m_dialogs->boxes.begin(), m_dialogs->boxes.end(), told);
    };
    // No: nothing is imported, the order stays on record, the cart shows.
    // The handler outlives this body: the close at tear-down asks too.
    m_dialogs->Add([told, toldTimes](QWidget* w) {
        auto* box = qobject_cast<fw::DlgMessageBox*>(w);
        if (box && box->m_strBody.toStdString() == told && toldTimes() == 0)
            fwtest::WindowPicture(box, "scenario_stop_lab_does_not_know_the_order.png");
        return false;
    });
    m_dialogs->boxAnswer = fw::IDNO;
    ASSERT_TRUE(OpenTheCart());
    ASSERT_TRUE(CheckOut(false, [&] { return toldTimes() == 1; })) << WhatHappened();
    ASSERT_TRUE(WaitForPage("shoppingcart.htm")) << WhatHappened();
    EXPECT_EQ(LabRequests("POST", "/import"), 1u);
    EXPECT_TRUE(doc->HasImportedOrder());
    EXPECT_TRUE(fs::exists(record));
    // The cart says that order stays, by its number and amount.
    const QString imported = QStringLiteral("(function () { var p = document.getElementById('imported');"
                                            " return p && !p.hidden ? p.textContent : ''; })()");
    EXPECT_TRUE(WaitUntil([&] {
        const QString shown = Js(imported).toString();
        return shown.contains(QString::fromStdString(amount)) && shown.contains(QString::fromStdString(number));
    }, 30000)) << Js(imported).toString().toStdString();

    // Yes: the cart goes to the lab as a new order, paid there once.
    m_dialogs->boxAnswer = fw::IDYES;
    ASSERT_TRUE(CheckOut(false, [&] { return toldTimes() == 2; })) << WhatHappened();
    ASSERT_TRUE(WaitUntil([&] { return Js(QStringLiteral("document.getElementById('pay')!==null")).toBool(); }))
        << WhatHappened();
    EXPECT_EQ(LabRequests("POST", "/import"), 2u);
    EXPECT_EQ(m_desk->Orders().size(), 1u);
    EXPECT_EQ(LabRequests("POST", "/payment"), 1u);
    EXPECT_TRUE(m_dialogs->unhandled.empty()) << m_dialogs->unhandled.front();
}

} // namespace
