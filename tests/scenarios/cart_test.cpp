// The cart as a customer meets it before paying: each line priced by the
// lab, a promotion code the lab does not know named, the lab's sign-in form
// filled with the user name from Options, a way back to the cart from the
// lab's sign-in and payment pages, and an empty cart refused at check-out.

#include "scenario.h"

#include "app/framewrightdoc.h"
#include "controls/dlgmessagebox.h"
#include "controls/tooltipcontrols.h"
#include "ordering/basket.h"
#include "ordering/onlineorder.h"

#include <QAbstractButton>
#include <QApplication>
#include <QLineEdit>
#include <QTest>
#include <QWebEngineView>

namespace {

using fwtest::Scenario;
using fwtest::WaitUntil;

// The pages' questions are message boxes beside the window: clicks the
// button of a shown one that gives the answer (its text in asked, when
// given); false when none showed.
bool AnswerPageQuestion(int answer, std::string* asked = nullptr)
{
    QWidget* button = nullptr;
    WaitUntil(
        [&] {
            for (QWidget* w : QApplication::topLevelWidgets())
                if (auto* box = qobject_cast<fw::DlgMessageBox*>(w); box && box->isVisible())
                    for (int id : {1013, 1032, 1035})
                        if (box->AnswerOf(id) == answer && box->Button(id) && box->Button(id)->isVisible()) {
                            button = box->Button(id);
                            if (asked)
                                *asked = box->m_strBody.toStdString();
                        }
            return button != nullptr;
        },
        30000);
    if (!button)
        return false;
    Scenario::Click(button);
    return true;
}

TEST_F(Scenario, TheCartIsPricedByLineAndTheCustomerTurnsBackFromTheLabsPages)
{
    ASSERT_TRUE(StartProgram());
    const auto surface = [this] { return Web()->focusProxy() ? Web()->focusProxy() : Web(); };
    const auto text = [this](const char* script) { return Js(QString::fromLatin1(script)).toString(); };
    fw::CFramewrightDoc* doc = Frame()->GetDocument();

    // Options: the customer's user name, no password kept.
    int options = 0;
    m_dialogs->Add([&options](QWidget* w) {
        if (!w->inherits("fw::CDlgMorvanePreferences"))
            return false;
        ++options;
        if (auto* user = w->findChild<QLineEdit*>(QStringLiteral("edit1150"))) {
            user->selectAll();
            TypeText(user, QStringLiteral("anna@example.com"));
        }
        if (auto* ok = w->findChild<QAbstractButton*>(QStringLiteral("buttonOK")))
            Click(ok);
        return true;
    });
    ASSERT_TRUE(ClickElement(QStringLiteral("document.getElementById('options')")));
    ASSERT_TRUE(WaitUntil([&] { return options == 1 && doc->GetCustomer().username() == "anna@example.com"; }, 30000))
        << options << " " << doc->GetCustomer().username();

    // The cart: every line carries its price once the lab priced it.
    ASSERT_TRUE(ClickElement(QStringLiteral("document.getElementById('cart')")));
    ASSERT_TRUE(WaitForPage("shoppingcart.htm"));
    ASSERT_TRUE(WaitUntil([&] { return Js("document.querySelectorAll('#lines tr').length").toInt() == 2; }, 30000));
    ASSERT_TRUE(ClickElement(QStringLiteral("document.getElementById('calculate')")));
    ASSERT_TRUE(WaitUntil([&] { return !text("document.getElementById('price_1_0').textContent").isEmpty(); }, 60000));
    EXPECT_EQ(text("document.getElementById('price_0_0').textContent"), QString::fromUtf8("19.95 \u20ac"));
    EXPECT_EQ(text("document.getElementById('price_1_0').textContent"), QString::fromUtf8("9.75 \u20ac"));
    EXPECT_EQ(text("document.getElementById('CART_SHIPMENT').textContent"), QString::fromUtf8("4.95 \u20ac"));
    EXPECT_EQ(text("document.getElementById('errors').textContent"), "");

    // A promotion code the lab does not know is named; nothing comes off.
    ASSERT_TRUE(ClickElement(QStringLiteral("document.getElementById('actioncode')")));
    ASSERT_TRUE(Js("document.getElementById('actioncode').select(); true").toBool());
    TypeText(surface(), QStringLiteral("WINTER24"));
    ASSERT_TRUE(ClickElement(QStringLiteral("document.getElementById('calculate')")));
    ASSERT_TRUE(WaitUntil([&] { return text("document.getElementById('errors').textContent").contains("WINTER24"); },
                          60000))
        << text("document.getElementById('errors').textContent").toStdString();
    EXPECT_TRUE(text("document.getElementById('errors').textContent").contains("not known"));
    EXPECT_EQ(doc->GetBasket().GetActionCode(), "WINTER24");
    EXPECT_EQ(Js("document.querySelectorAll('#totals tr').length").toInt(), 5);   // no promotion line
    Picture("scenario_cart_prices.png");

    // Check-out: the lab's sign-in form holds the user name from Options;
    // the customer turns back to the cart.
    ASSERT_TRUE(ClickElement(QStringLiteral("document.getElementById('checkout')")));
    ASSERT_TRUE(WaitUntil([&] { return Js("document.getElementById('login')!==null").toBool(); }, 60000))
        << PageName();
    ASSERT_TRUE(WaitUntil([&] { return text("document.getElementById('Email').value") == "anna@example.com"; }, 10000))
        << text("document.getElementById('Email').value").toStdString();
    Picture("scenario_signin.png");
    ASSERT_TRUE(ClickElement(QStringLiteral("document.getElementById('back')")));
    ASSERT_TRUE(WaitForPage("shoppingcart.htm")) << PageName();
    ASSERT_TRUE(WaitUntil([&] { return Js("document.querySelectorAll('#lines tr').length").toInt() == 2; }, 30000));
    EXPECT_EQ(Frame()->GetOnlineView()->GetOnlineState(), fw::STATE_NONE);

    // Again, signed in this time; from the payment page back to the cart:
    // nothing was paid, the cart keeps its products.
    ASSERT_TRUE(ClickElement(QStringLiteral("document.getElementById('checkout')")));
    ASSERT_TRUE(WaitUntil([&] { return text("document.getElementById('Email') ? document.getElementById('Email').value"
                                            " : ''") == "anna@example.com"; },
                          60000))
        << PageName();
    ASSERT_TRUE(ClickElement(QStringLiteral("document.getElementById('Pwd')")));
    TypeText(surface(), QStringLiteral("Sup3r S3cret"));
    ASSERT_TRUE(WaitUntil([&] { return text("document.getElementById('Pwd').value") == "Sup3r S3cret"; }, 10000));
    ASSERT_TRUE(ClickElement(QStringLiteral("document.getElementById('signin')")));
    ASSERT_TRUE(WaitUntil([&] { return Js("document.getElementById('payment')!==null").toBool(); }, 60000))
        << PageName();
    Picture("scenario_payment.png");
    ASSERT_TRUE(ClickElement(QStringLiteral("document.getElementById('back')")));
    ASSERT_TRUE(WaitForPage("shoppingcart.htm")) << PageName();
    ASSERT_TRUE(WaitUntil([&] { return Js("document.querySelectorAll('#lines tr').length").toInt() == 2; }, 30000));
    EXPECT_EQ(m_desk->Orders().size(), 1u);
    EXPECT_TRUE(m_desk->Sessions().empty());
    EXPECT_EQ(doc->GetBasket().Products().size(), 2u);

    // None of a product typed into its quantity: the customer is asked
    // whether it goes, by its name. Kept, the line shows the quantity it had
    // (never a silent 1); on Yes it goes.
    const QString quantity = QStringLiteral("document.querySelectorAll('#lines input.quantity')[1]");
    const QString had = text("document.querySelectorAll('#lines input.quantity')[1].value");
    const QString name = text("lineName(1, 0)");
    ASSERT_FALSE(had.isEmpty());
    ASSERT_NE(had, "1");
    const auto quantities = [doc] {
        std::vector<int> all;
        for (const fw::CBasketProduct& p : doc->GetBasket().Products())
            all.push_back(p.GetQuantity());
        return all;
    };
    const std::vector<int> kept = quantities();
    const auto typeNone = [&] {
        ASSERT_TRUE(ClickElement(quantity));
        ASSERT_TRUE(Js(quantity + QStringLiteral(".select(); true")).toBool());
        TypeText(surface(), QStringLiteral("0"));
        QTest::keyClick(surface(), Qt::Key_Tab);   // leaving the field commits it
    };
    typeNone();
    std::string asked;
    ASSERT_TRUE(AnswerPageQuestion(fw::IDNO, &asked)) << PageName();
    EXPECT_NE(QString::fromStdString(asked).indexOf(name), -1) << asked;
    ASSERT_TRUE(WaitUntil([&] { return text("document.querySelectorAll('#lines input.quantity')[1].value") == had; },
                          10000))
        << text("document.querySelectorAll('#lines input.quantity')[1].value").toStdString();
    EXPECT_EQ(quantities(), kept);
    typeNone();
    ASSERT_TRUE(AnswerPageQuestion(fw::IDYES));
    ASSERT_TRUE(WaitUntil([&] { return Js("document.querySelectorAll('#lines tr').length").toInt() == 1; }, 30000));
    EXPECT_EQ(doc->GetBasket().Products().size(), 1u);

    // Emptied, the cart refuses to check out, with a word, and asks nothing
    // of the lab.
    for (int left = 1; left > 0; --left) {
        ASSERT_TRUE(ClickElement(QStringLiteral("document.querySelector('#lines button.secondary')")));
        ASSERT_TRUE(AnswerPageQuestion(6));
        ASSERT_TRUE(WaitUntil(
            [&] { return Js("document.querySelectorAll('#lines tr').length").toInt() == left - 1; }, 30000));
    }
    EXPECT_TRUE(doc->GetBasket().Products().empty());
    EXPECT_FALSE(text("document.getElementById('empty').hidden ? 'hidden' : ''") == "hidden");
    const size_t requests = m_lab.Requests().size();
    ASSERT_TRUE(ClickElement(QStringLiteral("document.getElementById('checkout')")));
    ASSERT_TRUE(WaitUntil([&] { return text("document.getElementById('checkoutword').hidden ? '' : "
                                            "document.getElementById('checkoutword').textContent") ==
                                       text("lab.text('CART_CHECKOUT_EMPTY')"); },
                          10000));
    EXPECT_EQ(PageName(), "shoppingcart.htm");
    EXPECT_EQ(m_lab.Requests().size(), requests);
    Picture("scenario_cart_empty.png");
}

} // namespace
