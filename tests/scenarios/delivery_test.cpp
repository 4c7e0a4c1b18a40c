// The stick and disc roads from the cart to the lab: an order the lab took
// payment for is delivered once, as the same order, even when the customer
// stops on the way; a disc that holds an order is never written over.

#include "scenario.h"

#include "common/tempdir.h"

#include "app/framewrightdoc.h"
#include "controls/dlgmessagebox.h"
#include "controls/tooltipcontrols.h"
#include "delivery/orderrender.h"
#include "delivery/usbdialogs.h"
#include "ordering/basket.h"
#include "ordering/order.h"
#include "productviews/productbaseview.h"
#include "productviews/toolview.h"

#include <QAbstractButton>
#include <QTreeWidget>

#include <algorithm>

namespace fs = std::filesystem;

namespace {

using fwtest::Scenario;
using fwtest::WaitUntil;

class DeliveryScenario : public Scenario {
protected:
    void UseOrderMethod(const char* method)
    {
        fw::LabOrderOptions options = m_desk->GetOptions();
        options.orderMethod = method;
        m_desk->SetOptions(options);
    }
    size_t LabRequests(const char* method, const char* path) const
    {
        const std::vector<fw::LabRequest> requests = m_lab.Requests();
        return static_cast<size_t>(std::count_if(requests.begin(), requests.end(), [&](const fw::LabRequest& r) {
            return r.method == method && r.path == path;
        }));
    }
    bool BoxShown(const char* key) const
    {
        const std::string text = Text(key).toStdString();
        return std::find(m_dialogs->boxes.begin(), m_dialogs->boxes.end(), text) != m_dialogs->boxes.end();
    }
    bool OpenTheCart()
    {
        return ClickElement(QStringLiteral("document.getElementById('cart')")) && WaitForPage("shoppingcart.htm") &&
               WaitUntil([&] { return Js(QStringLiteral("document.querySelectorAll('#lines tr').length")).toInt() >= 1; },
                         30000);
    }
    bool OrderDone()
    {
        fw::CFramewrightDoc* doc = Frame()->GetDocument();
        return WaitUntil([&] { return PageName() == "orderdone.htm" && doc->GetBasket().Products().empty(); }, 180000);
    }
};

// Cancel on the stick's first dialog after Pay: the cart comes back with a
// word that the order is paid; the next check-out delivers that same order.
// The customer signs in for the first time on the way: the order that went
// to the lab and the cart's next build must still be the same order.
TEST_F(DeliveryScenario, AStickOrderCancelledAfterPaymentIsFinishedAsTheSameOrder)
{
    UseOrderMethod("burnonusb");
    ASSERT_TRUE(StartProgram());
    int prepared = 0;
    m_dialogs->Add([&](QWidget* w) {
        auto* dialog = qobject_cast<fw::DlgPrepareUSB*>(w);
        if (!dialog)
            return false;
        ++prepared;
        QAbstractButton* button = ButtonWithText(dialog, Text(prepared == 1 ? "BUTTON_CANCEL" : "BUTTON_GOON"));
        if (!button)
            return false;
        Click(button);
        return true;
    });
    m_dialogs->Add([](QWidget* w) {
        auto* dialog = qobject_cast<fw::DlgSelectUSB*>(w);
        if (!dialog)
            return false;
        if (dialog->List()->topLevelItemCount() == 0) {
            w->setProperty("fwScenarioSeen", false);   // looked at again once the sticks are listed
            return true;
        }
        dialog->List()->setCurrentItem(dialog->List()->topLevelItem(0));
        Click(dialog->OkButton());
        return true;
    });

    ASSERT_TRUE(OpenTheCart());
    // The lab's payment page says what the customer pays.
    const auto paymentShown = [&] { return Js(QStringLiteral("document.getElementById('payment')!==null")).toBool(); };
    ASSERT_TRUE(CheckOut(false, paymentShown)) << PageName();
    ASSERT_TRUE(WaitUntil(paymentShown, 60000)) << PageName();
    EXPECT_FALSE(Js(QStringLiteral("document.getElementById('amount').textContent")).toString().isEmpty());
    ASSERT_TRUE(ClickElement(QStringLiteral("document.getElementById('pay')")));
    ASSERT_TRUE(WaitUntil([&] { return prepared == 1 && PageName() == "shoppingcart.htm"; }, 120000))
        << PageName() << " " << ::testing::PrintToString(m_dialogs->boxes);
    EXPECT_TRUE(BoxShown("ORDER_MSGBOX_PAID_NOT_DELIVERED")) << ::testing::PrintToString(m_dialogs->boxes);
    ASSERT_EQ(m_desk->Orders().size(), 1u);
    // The order names the account the customer just signed in with.
    EXPECT_NE(m_desk->Orders().front().find("<AccountEmail>anna@example.com</AccountEmail>"), std::string::npos);
    EXPECT_EQ(m_desk->Sessions().size(), 1u);
    EXPECT_FALSE(Frame()->GetDocument()->GetBasket().Products().empty());
    // The cart as it was, priced again.
    ASSERT_TRUE(WaitUntil([&] { return !Js(QStringLiteral("document.getElementById('price_0_0') ? "
                                                          "document.getElementById('price_0_0').textContent : ''"))
                                            .toString()
                                            .isEmpty(); },
                          60000));
    // The picture once the window shows the cart (its dark header band), not
    // the page before it.
    WaitUntil([&] { return qBlue(Frame()->grab().toImage().pixel(5, 30)) < 200; }, 10000);
    Picture("scenario_stick_cancelled.png");
    ASSERT_TRUE(CheckOut(false, [&] { return prepared == 2; })) << PageName();
    ASSERT_TRUE(OrderDone()) << PageName() << " " << ::testing::PrintToString(m_dialogs->boxes);

    // One order at the lab, paid once, delivered once.
    EXPECT_EQ(LabRequests("POST", "/import"), 1u);
    EXPECT_EQ(LabRequests("POST", "/payment"), 1u);
    EXPECT_EQ(m_desk->Sessions().size(), 1u);
    EXPECT_EQ(m_desk->Finalized(), m_desk->Sessions());
    const fs::path order = Root() / "stick" / App().GetConfigValue("USB_OUT_PATH");
    EXPECT_TRUE(fs::exists(order / fw::kOrderFileName));
    EXPECT_TRUE(m_dialogs->unhandled.empty()) << m_dialogs->unhandled.front();
}

// The disc road twice on one image: the second order asks for a blank disc
// and the first order stays on the image.
TEST_F(DeliveryScenario, ASecondDiscOrderIsNeverWrittenOverTheFirst)
{
    UseOrderMethod("burnoncd");
    ASSERT_TRUE(StartProgram());
    const fs::path image = Root() / "disc.iso";

    ASSERT_TRUE(OpenTheCart());
    ASSERT_TRUE(CheckOut(true)) << PageName();
    ASSERT_TRUE(OrderDone()) << PageName() << " " << ::testing::PrintToString(m_dialogs->boxes);
    const std::string first = fwtest::ReadFileBytes(image);
    ASSERT_FALSE(first.empty());

    // A saved product into the cart, checked out and paid.
    ASSERT_TRUE(ClickElement(QStringLiteral("document.getElementById('home')")));
    ASSERT_TRUE(WaitForPage("default.htm"));
    ASSERT_TRUE(ClickElement(QStringLiteral("document.getElementById('saved')")));
    ASSERT_TRUE(WaitForPage("saved.htm"));
    ASSERT_TRUE(WaitUntil([&] { return Js(QStringLiteral("document.querySelector('#products button.open')!==null")).toBool(); },
                          30000));
    ASSERT_TRUE(ClickElement(QStringLiteral("document.querySelector('#products button.open')")));
    fw::CProductBaseView* view = nullptr;
    ASSERT_TRUE(WaitUntil([&] { return (view = qobject_cast<fw::CProductBaseView*>(Frame()->GetMainView())) != nullptr; },
                          60000));
    // Loaded: the panel shows the product's tools and the spreads are there.
    ASSERT_TRUE(WaitUntil([&] { return Tools() && Tools()->IsProductMode() && view->GetSpreadCount() > 0; }, 60000));
    QAbstractButton* intoCart = nullptr;
    ASSERT_TRUE(WaitUntil([&] { return (intoCart = ButtonWithText(view, Text("PRODUCTVIEW_BUTTON_NEXT"))) != nullptr; },
                          30000));
    Click(intoCart);
    ASSERT_TRUE(WaitForPage("shoppingcart.htm", 120000))
        << PageName() << " " << ::testing::PrintToString(m_dialogs->boxes) << " "
        << ::testing::PrintToString(m_dialogs->unhandled);
    ASSERT_TRUE(WaitUntil([&] { return Js(QStringLiteral("document.querySelectorAll('#lines tr').length")).toInt() >= 1; },
                          30000));

    // The disc is not blank: the customer gives up, back to the cart.
    m_dialogs->boxes.clear();
    m_dialogs->boxAnswer = fw::IDCANCEL;
    ASSERT_TRUE(CheckOut(true)) << PageName();
    ASSERT_TRUE(WaitUntil([&] { return BoxShown("BURN_MSGBOX_IMPORT_FAIL"); }, 180000))
        << PageName() << " " << ::testing::PrintToString(m_dialogs->boxes);
    ASSERT_TRUE(WaitUntil([&] { return PageName() == "shoppingcart.htm"; }, 60000)) << PageName();
    EXPECT_TRUE(BoxShown("ORDER_MSGBOX_PAID_NOT_DELIVERED")) << ::testing::PrintToString(m_dialogs->boxes);
    EXPECT_TRUE(fwtest::ReadFileBytes(image) == first) << "the first order's disc was written over";
    EXPECT_EQ(m_desk->Sessions().size(), 2u);
    EXPECT_FALSE(Frame()->GetDocument()->GetBasket().Products().empty());
    Picture("scenario_disc_not_blank.png");
}

} // namespace
