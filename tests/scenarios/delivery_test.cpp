// The stick, disc and upload roads from the cart to the lab: an order the lab
// took payment for is delivered once, as the same order, even when the
// customer stops on the way, changes the cart or quits; a disc that holds an
// order is never written over; an order the upload service cannot take is
// not left unsaid.

#include "scenario.h"

#include "common/filesizelimit.h"
#include "common/handedover.h"
#include "common/smalldisk.h"
#include "common/tempdir.h"

#include "app/framewrightdoc.h"
#include "controls/dlgmessagebox.h"
#include "controls/skinnedlabel.h"
#include "controls/tooltipcontrols.h"
#include "core/shared/xmlfile.h"
#include "delivery/burnview.h"
#include "delivery/discviewbase.h"
#include "delivery/orderrender.h"
#include "delivery/renderpagesview.h"
#include "delivery/usbdialogs.h"
#include "ordering/basket.h"
#include "ordering/order.h"
#include "ordering/paidorder.h"
#include "ordering/scriptexternal.h"
#include "ordering/windows/onlineview.h"
#include "productviews/dlgprodsave.h"
#include "productviews/productbaseview.h"
#include "productviews/toolview.h"

#include <QAbstractButton>
#include <QApplication>
#include <QImage>
#include <QLineEdit>
#include <QPointer>
#include <QProgressBar>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>
#include <QWebEngineView>

#include <algorithm>
#include <map>
#include <memory>
#include <optional>

#include <signal.h>
#include <sys/wait.h>

namespace fs = std::filesystem;

namespace {

using fwtest::AnswerPageQuestion;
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
    bool BoxShown(const char* key) const
    {
        const std::string text = Text(key).toStdString();
        return std::find(m_dialogs->boxes.begin(), m_dialogs->boxes.end(), text) != m_dialogs->boxes.end();
    }
    // The road ends on the thank-you page, which gives the customer the
    // numbers the lab gave the order.
    bool OrderDone()
    {
        fw::CFramewrightDoc* doc = Frame()->GetDocument();
        std::string given;
        const bool done = WaitUntil([&] {
            std::vector<std::string> numbers;
            doc->GetOrderNumbers(numbers);
            if (!numbers.empty())
                given = fw::CScriptExternal::JoinOrderNumbers(numbers);
            return PageName() == "orderdone.htm" && doc->GetBasket().Products().empty();
        }, 180000);
        if (!done)
            return false;
        EXPECT_FALSE(given.empty());
        const QString thanks = QString::fromStdString(App().GetContentText("ORDERDONE_TITLE"));
        EXPECT_TRUE(WaitUntil([&] {
            return Js(QStringLiteral("document.querySelector('#numbers b').textContent")).toString().toStdString() ==
                       given &&
                   Js(QStringLiteral("document.querySelector('h1').textContent")).toString() == thanks;
        }, 10000)) << given << " not on the page: "
                   << Js(QStringLiteral("document.body.innerText")).toString().toStdString();
        return true;
    }
    // The stick's dialogs: the first preparation is cancelled, later ones go
    // on; the selection takes the first stick once one is listed.
    void AnswerStickDialogs(int& prepared)
    {
        m_dialogs->Add([this, &prepared](QWidget* w) {
            auto* dialog = qobject_cast<fw::DlgPrepareUSB*>(w);
            if (!dialog)
                return false;
            ++prepared;
            m_stickAskedOverNothing.push_back(StandsOverNothing(dialog));
            QAbstractButton* button = ButtonWithText(dialog, Text(prepared == 1 ? "BUTTON_CANCEL" : "BUTTON_GOON"));
            if (!button)
                return false;
            Click(button);
            return true;
        });
        m_dialogs->Add(AnswerFirstStick);
    }
    // Where the dialog stands over the pages' area, that area shows nothing
    // (no page the customer could take for the one to answer, no Pay button).
    bool StandsOverNothing(QWidget* dialog) const
    {
        auto* online = qobject_cast<fw::COnlineView*>(Web());
        QWidget* area = online && online->parentWidget() ? online->parentWidget() : Web();
        const QRect box = dialog->frameGeometry();
        const QRect under = QRect(area->mapFromGlobal(box.topLeft()), box.size()).intersected(area->rect());
        if (under.isEmpty())
            return false;
        const QImage shown = area->grab(under).toImage();
        for (int y = 0; y < shown.height(); ++y)
            for (int x = 0; x < shown.width(); ++x)
                if ((shown.pixel(x, y) & 0xFFFFFF) != 0xFFFFFF)
                    return false;
        return true;
    }
    // The program started with the order going onto a stick, whose
    // dialogs count into prepared.
    bool StartOnTheStickRoad(int& prepared)
    {
        UseOrderMethod("burnonusb");
        if (!StartProgram())
            return false;
        AnswerStickDialogs(prepared);
        return true;
    }
    // The cart, and its Check out as far as the lab's payment page (signing
    // in on the way).
    bool OpenThePaymentPage()
    {
        const auto paymentShown = [&] {
            return Js(QStringLiteral("document.getElementById('payment')!==null")).toBool();
        };
        return OpenTheCart() && CheckOut(false, paymentShown) && WaitUntil(paymentShown, 60000);
    }
    // Pay on the payment page, then Cancel at the stick's first question:
    // back at the cart.
    bool PayOnThePageAndCancelTheStick(const int& prepared)
    {
        return ClickElement(QStringLiteral("document.getElementById('pay')")) &&
               WaitUntil([&] { return prepared == 1 && PageName() == "shoppingcart.htm"; }, 120000);
    }
    // Pay, then Cancel at the stick's question: back at the cart, paid.
    bool PayAndCancelTheStick(const int& prepared)
    {
        return OpenTheCart() && CheckOut(true) &&
               WaitUntil([&] { return prepared == 1 && PageName() == "shoppingcart.htm"; }, 120000) &&
               BoxShown("ORDER_MSGBOX_PAID_NOT_DELIVERED");
    }
    // The cart page's word on a paid order that waits.
    bool CartSaysPaid()
    {
        return WaitUntil([&] {
            return PageName() == "shoppingcart.htm" &&
                   Js(QStringLiteral("(function(){var p=document.getElementById('paid');"
                                     "return p&&!p.hidden&&p.textContent.length>0;})()"))
                       .toBool();
        }, 30000);
    }
    int CardQuantity() const
    {
        for (const fw::CBasketProduct& p : Frame()->GetDocument()->GetBasket().Products())
            if (p.m_nClassification == 6)
                return p.m_nQuantity;
        return -1;
    }
    // The customer types a new quantity into the card's line of the cart;
    // a question the page asks first (a paid line) is answered Yes, its
    // text in asked.
    bool TypeCardQuantity(int quantity, std::string* asked = nullptr)
    {
        const QString field = QStringLiteral("[...document.querySelectorAll('#lines input.quantity')].filter("
                                             "function(i){return i.value==='%1';})[0]")
                                  .arg(CardQuantity());
        if (!ClickElement(field))
            return false;
        QWidget* surface = Web()->focusProxy() ? Web()->focusProxy() : Web();
        QTest::keyClick(surface, Qt::Key_A, Qt::ControlModifier);
        TypeText(surface, QString::number(quantity));
        QTest::keyClick(surface, Qt::Key_Tab);
        if (asked && !AnswerPageQuestion(fw::IDYES, asked))
            return false;
        return WaitUntil([&] { return CardQuantity() == quantity; }, 20000);
    }
    // A text of the content pages with its %1, %2 … filled in.
    QString ContentText(const char* key, const QStringList& values) const
    {
        QString text = QString::fromStdString(App().GetContentText(key)).replace(QStringLiteral("\\n"), QStringLiteral("\n"));
        for (int i = 0; i < values.size(); ++i)
            text.replace(QStringLiteral("%") + QString::number(i + 1), values[i]);
        return text;
    }
    QString PaidNumbers() const
    {
        return QString::fromStdString(
            fw::CScriptExternal::JoinOrderNumbers(Frame()->GetDocument()->GetOnlineOrderState().paidOrderNumbers));
    }
    QString PaidWord()
    {
        return Js(QStringLiteral("document.getElementById('paid').textContent")).toString();
    }
    // What the lab received: one import and one payment, one session,
    // finalized once.
    void ExpectOnePaidOrderDelivered() const
    {
        EXPECT_EQ(LabRequests("POST", "/import"), 1u);
        EXPECT_EQ(LabRequests("POST", "/payment"), 1u);
        EXPECT_EQ(m_desk->Sessions().size(), 1u);
        EXPECT_EQ(m_desk->Finalized(), m_desk->Sessions());
    }
    // The order file on the stick, readable.
    std::string StickOrder() const
    {
        std::string order = fwtest::ReadFileBytes(Root() / "stick" / App().GetConfigValue("USB_OUT_PATH") /
                                                  fw::kOrderFileName);
        return order.find("<Quantity>") != std::string::npos ? order : fw::ScrambleText(order);
    }
    // The paid card of the cart: its folder and its name.
    fs::path PaidCard(QString& name) const
    {
        for (const fw::CBasketProduct& p : Frame()->GetDocument()->GetBasket().Products())
            if (p.m_nClassification == 6) {
                name = QString::fromStdString(p.m_strTitle);
                return p.m_strPath;
            }
        return {};
    }
    // Every file of a folder with its bytes.
    static std::map<std::string, std::string> FolderBytes(const fs::path& folder)
    {
        std::map<std::string, std::string> files;
        std::error_code ec;
        for (const auto& entry : fs::directory_iterator(folder, ec))
            if (entry.is_regular_file())
                files[entry.path().filename().string()] = fwtest::ReadFileBytes(entry.path());
        return files;
    }
    // The files a folder held before, each with the bytes it had then.
    static bool StillHolds(const fs::path& folder, const std::map<std::string, std::string>& before)
    {
        const std::map<std::string, std::string> now = FolderBytes(folder);
        return std::all_of(before.begin(), before.end(), [&](const auto& file) {
            const auto it = now.find(file.first);
            return it != now.end() && it->second == file.second;
        });
    }
    // From the start page, Saved products, the product of that name opened
    // in its designer.
    fw::CProductBaseView* OpenSaved(const QString& name)
    {
        if (!ClickElement(QStringLiteral("document.getElementById('home')")) || !WaitForPage("default.htm") ||
            !ClickElement(QStringLiteral("document.getElementById('saved')")) || !WaitForPage("saved.htm"))
            return nullptr;
        const QString open = QStringLiteral("[...document.querySelectorAll('#products tr')].filter(function(r){"
                                            "return r.querySelector('b').textContent==='%1';})[0]"
                                            ".querySelector('button.open')")
                                 .arg(name);
        if (!WaitUntil([&] { return Js(open + QStringLiteral("!==undefined")).toBool(); }, 30000) || !ClickElement(open))
            return nullptr;
        fw::CProductBaseView* view = nullptr;
        if (!WaitUntil([&] { return (view = qobject_cast<fw::CProductBaseView*>(Frame()->GetMainView())) != nullptr &&
                                    Tools() && Tools()->IsProductMode() && view->GetSpreadCount() > 0; },
                       60000))
            return nullptr;
        return view;
    }
    // The record of the order the lab has, as the file on disk holds it
    // (read without touching the file); not whole when there is none.
    fw::CPaidOrderRecord RecordOnDisk() const
    {
        const fs::path file = fs::path(Frame()->GetDocument()->GetBasket().GetFolder()) / fw::kPaidOrderFile;
        const std::string bytes = fwtest::ReadFileBytes(file);
        for (bool scrambled : {false, true}) {
            fw::CPaidOrderRecord record = fw::ReadPaidOrderBytes(bytes, scrambled);
            if (record.whole)
                return record;
        }
        return {};
    }
    // For each stick question: whether it stood over nothing.
    std::vector<bool> m_stickAskedOverNothing;
};

// Cancel on the stick's first dialog after Pay: the cart comes back with a
// word that the order is paid; the next check-out delivers that same order.
// The customer signs in for the first time on the way: the order that went
// to the lab and the cart's next build must still be the same order.
TEST_F(DeliveryScenario, AStickOrderCancelledAfterPaymentIsFinishedAsTheSameOrder)
{
    int prepared = 0;
    ASSERT_TRUE(StartOnTheStickRoad(prepared));

    // The lab's payment page says what the customer pays.
    ASSERT_TRUE(OpenThePaymentPage()) << PageName();
    EXPECT_FALSE(Js(QStringLiteral("document.getElementById('amount').textContent")).toString().isEmpty());
    ASSERT_TRUE(PayOnThePageAndCancelTheStick(prepared))
        << PageName() << " " << ::testing::PrintToString(m_dialogs->boxes);
    EXPECT_TRUE(BoxShown("ORDER_MSGBOX_PAID_NOT_DELIVERED")) << ::testing::PrintToString(m_dialogs->boxes);
    // The question came over an empty area, not over the payment page.
    EXPECT_EQ(m_stickAskedOverNothing, std::vector<bool> {true});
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
    Picture("scenario_stick_done.png");

    // One order at the lab, paid once, delivered once.
    EXPECT_EQ(LabRequests("POST", "/import"), 1u);
    EXPECT_EQ(LabRequests("POST", "/payment"), 1u);
    EXPECT_EQ(m_desk->Sessions().size(), 1u);
    EXPECT_EQ(m_desk->Finalized(), m_desk->Sessions());
    const fs::path order = Root() / "stick" / App().GetConfigValue("USB_OUT_PATH");
    EXPECT_TRUE(fs::exists(order / fw::kOrderFileName));
    EXPECT_EQ(m_stickAskedOverNothing, std::vector<bool>(2, true));
    EXPECT_TRUE(m_dialogs->unhandled.empty()) << m_dialogs->unhandled.front();
}

// The lab asks another amount than the cart's own calculation: the record
// of the order holds what the lab asks, from its payment page on and once
// paid. Closing the window on the payment page says the order may be paid.
TEST_F(DeliveryScenario, TheRecordHoldsWhatTheLabAsksAndClosingOnThePaymentPageSaysSo)
{
    fw::LabOrderOptions options = m_desk->GetOptions();
    options.amount = [](const std::string&) { return std::string("23.45"); };
    m_desk->SetOptions(options);
    int prepared = 0;
    ASSERT_TRUE(StartOnTheStickRoad(prepared));
    ASSERT_TRUE(OpenThePaymentPage()) << PageName();
    // The amount and the lab's number of the order, as its page shows them.
    ASSERT_TRUE(WaitUntil([&] {
        const fw::CPaidOrderRecord record = RecordOnDisk();
        return record.state.importAmount == "23.45 \xE2\x82\xAC" && record.state.importNumber == "1";
    }, 30000)) << RecordOnDisk().state.importAmount << " " << RecordOnDisk().state.importNumber;
    EXPECT_EQ(RecordOnDisk().state.paidMethod, 0);

    // Cancel stays on the payment page.
    m_dialogs->boxes.clear();
    m_dialogs->boxAnswer = fw::IDCANCEL;
    EXPECT_FALSE(Frame()->close());
    EXPECT_TRUE(BoxShown("ORDER_MSGBOX_IMPORTED_ON_CLOSE")) << ::testing::PrintToString(m_dialogs->boxes);
    EXPECT_TRUE(Frame()->isVisible());
    m_dialogs->boxAnswer = fw::IDYES;

    ASSERT_TRUE(PayOnThePageAndCancelTheStick(prepared))
        << PageName() << " " << ::testing::PrintToString(m_dialogs->boxes);
    const fw::CPaidOrderRecord paid = RecordOnDisk();
    EXPECT_EQ(paid.state.paidMethod, fw::kOrderMethodUsb);
    EXPECT_EQ(paid.state.importAmount, "23.45 \xE2\x82\xAC");
    EXPECT_TRUE(m_dialogs->unhandled.empty()) << m_dialogs->unhandled.front();
}

// Closing the window while the order is prepared and copied onto the stick
// says why the window stays and that Cancel stops the delivery; the order
// goes on and is delivered once. Left unanswered, that word goes when the
// copy ends: it never stands over the thank-you.
TEST_F(DeliveryScenario, ClosingTheWindowDuringTheStickDeliverySaysWhyItStays)
{
    UseOrderMethod("burnonusb");
    ASSERT_TRUE(StartProgram());
    m_dialogs->Add(AnswerGoOnToTheStick);
    m_dialogs->Add(AnswerFirstStick);
    const std::string told = Text("BURN_MSGBOX_BUSY_ON_CLOSE").toStdString();
    // A copy: the handler outlives this body.
    m_dialogs->Add([told, dialogs = m_dialogs.get()](QWidget* w) {
        auto* box = qobject_cast<fw::DlgMessageBox*>(w);
        if (!box || box->m_strBody.toStdString() != told)
            return false;
        fwtest::WindowPicture(box, "scenario_close_during_stick_delivery.png");
        dialogs->boxes.push_back(told);
        return true;
    });
    const auto standsOpen = [&told] {
        for (QWidget* w : QApplication::topLevelWidgets()) {
            auto* box = qobject_cast<fw::DlgMessageBox*>(w);
            if (box && box->isVisible() && box->m_strBody.toStdString() == told)
                return true;
        }
        return false;
    };
    ASSERT_TRUE(OpenTheCart() && CheckOut(true)) << PageName();
    // The window's close button, while the delivery runs.
    bool closeRefused = false, closed = false;
    ASSERT_TRUE(WaitUntil([&] {
        // Left open, the word stands until the copy ends: asked once.
        if (closed)
            return true;
        auto* view = qobject_cast<fw::CBurnView*>(Frame()->GetMainView());
        if (!view || view->IsFinished())
            return false;
        closed = true;
        closeRefused = !Frame()->close();
        return true;
    }, 120000)) << PageName();
    EXPECT_TRUE(closeRefused);
    EXPECT_TRUE(BoxShown("BURN_MSGBOX_BUSY_ON_CLOSE")) << ::testing::PrintToString(m_dialogs->boxes);
    EXPECT_TRUE(Frame()->isVisible());
    ASSERT_TRUE(OrderDone()) << PageName() << " " << ::testing::PrintToString(m_dialogs->boxes);
    EXPECT_FALSE(standsOpen());
    ExpectOnePaidOrderDelivered();
    EXPECT_TRUE(m_dialogs->unhandled.empty()) << m_dialogs->unhandled.front();
}

// Pay, Cancel at the stick, then the card taken below its least quantity:
// Check out still delivers the paid order as paid (the customer's Yes);
// No keeps the cart, and nothing below the least quantity reaches the lab.
TEST_F(DeliveryScenario, APaidOrderIsDeliveredFromACartBelowTheLeastQuantity)
{
    int prepared = 0;
    ASSERT_TRUE(StartOnTheStickRoad(prepared));
    ASSERT_EQ(CardQuantity(), 5);
    ASSERT_TRUE(PayAndCancelTheStick(prepared)) << PageName() << " " << ::testing::PrintToString(m_dialogs->boxes);
    ASSERT_TRUE(CartSaysPaid());
    std::string asked;
    ASSERT_TRUE(TypeCardQuantity(3, &asked));
    EXPECT_FALSE(Frame()->GetDocument()->GetShoppingCart().AreMinimumQuantitiesMet());

    m_dialogs->boxes.clear();
    m_dialogs->boxAnswer = fw::IDNO;
    ASSERT_TRUE(CheckOut(false, [&] { return BoxShown("ORDER_MSGBOX_PAID_CART_CHANGED"); }))
        << PageName() << " " << ::testing::PrintToString(m_dialogs->boxes);
    ASSERT_TRUE(CartSaysPaid()) << PageName();
    EXPECT_EQ(CardQuantity(), 3);
    EXPECT_EQ(prepared, 1);

    m_dialogs->boxes.clear();
    m_dialogs->boxAnswer = fw::IDYES;
    ASSERT_TRUE(CheckOut(false, [&] { return prepared == 2; })) << PageName();
    ASSERT_TRUE(OrderDone()) << PageName() << " " << ::testing::PrintToString(m_dialogs->boxes);
    EXPECT_TRUE(BoxShown("ORDER_MSGBOX_PAID_CART_CHANGED"));
    ExpectOnePaidOrderDelivered();
    EXPECT_NE(StickOrder().find("<Quantity>5</Quantity>"), std::string::npos);
    EXPECT_EQ(StickOrder().find("<Quantity>3</Quantity>"), std::string::npos);
    for (const std::string& order : m_desk->Orders())
        EXPECT_EQ(order.find("<Quantity>3</Quantity>"), std::string::npos);
    EXPECT_TRUE(m_dialogs->unhandled.empty()) << m_dialogs->unhandled.front();
}

// The disc road twice on one image: the second order asks for a blank disc
// and the first order stays on the image.
TEST_F(DeliveryScenario, ASecondDiscOrderIsNeverWrittenOverTheFirst)
{
    UseOrderMethod("burnoncd");
    ASSERT_TRUE(StartProgram());
    const fs::path image = Root() / "disc.iso";
    // Every value the disc view's bar takes, in order.
    std::vector<int> bar;
    QTimer watch;
    QObject::connect(&watch, &QTimer::timeout, [&] {
        auto* view = qobject_cast<fw::CDiscViewBase*>(Frame()->GetMainView());
        if (!view || view->property("fwBarWatched").toBool())
            return;
        view->setProperty("fwBarWatched", true);
        QObject::connect(view->Progress(), &QProgressBar::valueChanged, view, [&bar](int v) { bar.push_back(v); });
    });
    watch.start(1);

    ASSERT_TRUE(OpenTheCart());
    ASSERT_TRUE(CheckOut(true)) << PageName();
    ASSERT_TRUE(OrderDone()) << PageName() << " " << ::testing::PrintToString(m_dialogs->boxes);
    watch.stop();
    // Once the pages are made the bar starts again for the disc, moves while
    // it is written and ends full.
    const auto writing = std::find(bar.rbegin(), bar.rend(), 0);
    ASSERT_NE(writing, bar.rend()) << ::testing::PrintToString(bar);
    EXPECT_TRUE(std::any_of(bar.rbegin(), writing, [](int v) { return v > 0 && v < 100; }))
        << ::testing::PrintToString(bar);
    EXPECT_EQ(bar.back(), 100) << ::testing::PrintToString(bar);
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

// Pay, Cancel at the stick, then a changed cart: the customer is asked
// before anything goes to the lab. No keeps the cart and orders nothing;
// Yes delivers the paid order as it was paid, and nothing is paid twice.
TEST_F(DeliveryScenario, APaidOrderIsDeliveredAsPaidWhenTheCartChanged)
{
    int prepared = 0;
    ASSERT_TRUE(StartOnTheStickRoad(prepared));
    ASSERT_EQ(CardQuantity(), 5);
    ASSERT_TRUE(PayAndCancelTheStick(prepared)) << PageName() << " " << ::testing::PrintToString(m_dialogs->boxes);
    ASSERT_TRUE(CartSaysPaid());

    // The paid card stays in Saved products whatever the customer answers
    // there: the paid order is made of it.
    fs::path card;
    QString cardName;
    for (const fw::CBasketProduct& p : Frame()->GetDocument()->GetBasket().Products())
        if (p.m_nClassification == 6) {
            card = p.m_strPath;
            cardName = QString::fromStdString(p.m_strTitle);
        }
    ASSERT_TRUE(fs::exists(card / "product.dat")) << card;
    ASSERT_TRUE(ClickElement(QStringLiteral("document.getElementById('home')")) && WaitForPage("default.htm"));
    ASSERT_TRUE(ClickElement(QStringLiteral("document.getElementById('saved')")) && WaitForPage("saved.htm"));
    const QString deleteCard = QStringLiteral("[...document.querySelectorAll('#products tr')].filter(function(r){"
                                              "return r.querySelector('b').textContent==='%1';})[0]"
                                              ".querySelector('button.delete')")
                                   .arg(cardName);
    // Its Delete says why it stays, with no question whose yes could not be done.
    const size_t boxesBefore = m_dialogs->boxes.size();
    ASSERT_TRUE(ClickElement(deleteCard));
    ASSERT_TRUE(WaitUntil([&] { return Js(QStringLiteral("document.getElementById('notice').hidden")) == false; },
                          30000));
    EXPECT_EQ(m_dialogs->boxes.size(), boxesBefore) << ::testing::PrintToString(m_dialogs->boxes);
    EXPECT_TRUE(fs::exists(card / "product.dat")) << card;
    ASSERT_TRUE(ClickElement(QStringLiteral("document.getElementById('cart')")) && WaitForPage("shoppingcart.htm"));
    ASSERT_TRUE(CartSaysPaid());

    // The change says what becomes of the paid order before it is made, and
    // the cart says so after it.
    const QString paidLine = ContentText("CART_PAID_LINE_CHANGE", {cardName, PaidNumbers(), QStringLiteral("5")});
    EXPECT_EQ(PaidWord(), ContentText("CART_PAID", {PaidNumbers()}));
    std::string asked;
    const size_t signIns = LabRequests("GET", "/register");
    ASSERT_TRUE(TypeCardQuantity(7, &asked));
    EXPECT_EQ(QString::fromStdString(asked), paidLine);
    ASSERT_TRUE(WaitUntil([&] { return PaidWord() == ContentText("CART_PAID_CHANGED", {PaidNumbers()}); }, 20000))
        << PaidWord().toStdString();
    // Where the question stands, nothing of the lab's pages shows.
    std::vector<bool> askedOverNothing;
    m_dialogs->Add([&](QWidget* w) {
        auto* box = qobject_cast<fw::DlgMessageBox*>(w);
        if (box && box->m_strBody == Text("ORDER_MSGBOX_PAID_CART_CHANGED"))
            askedOverNothing.push_back(StandsOverNothing(box));
        return false;
    });
    m_dialogs->boxes.clear();
    m_dialogs->boxAnswer = fw::IDNO;
    ASSERT_TRUE(CheckOut(false, [&] { return BoxShown("ORDER_MSGBOX_PAID_CART_CHANGED"); })) << PageName();
    ASSERT_TRUE(WaitUntil([&] { return BoxShown("ORDER_MSGBOX_PAID_CART_CHANGED"); }, 60000))
        << ::testing::PrintToString(m_dialogs->boxes);
    ASSERT_TRUE(CartSaysPaid()) << PageName();
    EXPECT_EQ(CardQuantity(), 7);
    EXPECT_EQ(prepared, 1);
    EXPECT_EQ(LabRequests("POST", "/import"), 1u);
    // The picture once the cart itself shows, not the sign-in page before it.
    auto* online = qobject_cast<fw::COnlineView*>(Web());
    WaitUntil([&] { return online && !online->IsAnswerCovered(); }, 10000);
    Picture("scenario_paid_cart_changed.png");

    m_dialogs->boxes.clear();
    m_dialogs->boxAnswer = fw::IDYES;
    ASSERT_TRUE(CheckOut(false, [&] { return prepared == 2; })) << PageName();
    ASSERT_TRUE(OrderDone()) << PageName() << " " << ::testing::PrintToString(m_dialogs->boxes);
    EXPECT_TRUE(BoxShown("ORDER_MSGBOX_PAID_CART_CHANGED"));
    EXPECT_EQ(askedOverNothing, std::vector<bool>(2, true));
    ExpectOnePaidOrderDelivered();
    // The lab has the paid order: neither check-out asked for the password.
    EXPECT_EQ(LabRequests("GET", "/register"), signIns);
    // The stick holds the order as paid: five cards, not seven.
    const std::string order = StickOrder();
    EXPECT_NE(order.find("<Quantity>5</Quantity>"), std::string::npos);
    EXPECT_EQ(order.find("<Quantity>7</Quantity>"), std::string::npos);
    ASSERT_EQ(m_desk->Orders().size(), 1u);
    EXPECT_NE(m_desk->Orders().front().find("<Quantity>5</Quantity>"), std::string::npos);
    EXPECT_TRUE(m_dialogs->unhandled.empty()) << m_dialogs->unhandled.front();
}

// Pay, Cancel at the stick, then the paid card opened and changed: saving it
// under its name is refused and leaves its folder as paid; another name
// saves the changes as a new product, and so does leaving with Yes. The
// next check-out delivers the card as it was paid.
TEST_F(DeliveryScenario, APaidProductIsNotChangedBeforeItsDelivery)
{
    int prepared = 0;
    ASSERT_TRUE(StartOnTheStickRoad(prepared));
    ASSERT_TRUE(PayAndCancelTheStick(prepared)) << PageName() << " " << ::testing::PrintToString(m_dialogs->boxes);
    QString cardName;
    const fs::path card = PaidCard(cardName);
    ASSERT_TRUE(fs::exists(card / "product.dat")) << card;
    const std::map<std::string, std::string> paidBytes = FolderBytes(card);

    // Each save dialog: the name as it is first (refused, the dialog stays),
    // then a name of its own.
    const QStringList newNames {QStringLiteral("Card for Grandma"), QStringLiteral("Card for Grandpa")};
    std::vector<bool> refusedInDialog;
    m_dialogs->Add([&](QWidget* w) {
        auto* dialog = qobject_cast<fw::CDlgProdSave*>(w);
        if (!dialog)
            return false;
        // Clicked from a timer of its own: the question the click brings up
        // is answered meanwhile.
        QTimer::singleShot(0, dialog, [&, save = QPointer<fw::CDlgProdSave>(dialog)] {
            Click(save->SaveButton());
            refusedInDialog.push_back(save && save->isVisible());
            if (!save || !save->isVisible() || refusedInDialog.size() > static_cast<size_t>(newNames.size()))
                return;
            save->NameEdit()->selectAll();
            TypeText(save->NameEdit(), newNames[static_cast<int>(refusedInDialog.size()) - 1]);
            Click(save->SaveButton());
        });
        return true;
    });

    fw::CProductBaseView* view = OpenSaved(cardName);
    ASSERT_NE(view, nullptr) << PageName();
    ASSERT_EQ(fs::path(view->GetProductFolder()), card);
    ASSERT_TRUE(ChangeDesign(view));
    m_dialogs->boxes.clear();
    QAbstractButton* saveButton = ButtonWithText(view, Text("BUTTON_SAVE"));
    ASSERT_NE(saveButton, nullptr);
    Click(saveButton);
    ASSERT_TRUE(WaitUntil([&] { return view->GetModifiedState() == 3; }, 60000))
        << ::testing::PrintToString(m_dialogs->boxes);
    EXPECT_EQ(refusedInDialog, std::vector<bool> {true});
    EXPECT_TRUE(BoxShown("PRODUCTVIEW_PAID_NOT_SAVED_BODY")) << ::testing::PrintToString(m_dialogs->boxes);
    EXPECT_FALSE(BoxShown("PRODUCTVIEW_ASK_REMOVE_FROM_CART_BODY"));
    const fs::path grandma = view->GetProductFolder();
    EXPECT_NE(grandma, card);
    EXPECT_TRUE(fs::exists(grandma / "product.dat"));
    EXPECT_TRUE(StillHolds(card, paidBytes));
    EXPECT_TRUE(fs::exists(card / "product.dat"));
    Picture("scenario_paid_product_saved_as_new.png");

    // Changed again and left: Yes to saving names a new product too.
    view = OpenSaved(cardName);
    ASSERT_NE(view, nullptr) << PageName();
    ASSERT_TRUE(ChangeDesign(view));
    m_dialogs->boxes.clear();
    m_dialogs->boxAnswer = fw::IDYES;
    ASSERT_TRUE(ClickElement(QStringLiteral("document.getElementById('cart')")) && WaitForPage("shoppingcart.htm"))
        << PageName() << " " << ::testing::PrintToString(m_dialogs->boxes);
    EXPECT_TRUE(BoxShown("PRODUCTVIEW_ASK_SAVE_CHANGE_BODY")) << ::testing::PrintToString(m_dialogs->boxes);
    EXPECT_EQ(refusedInDialog, (std::vector<bool> {true, true}));
    EXPECT_TRUE(StillHolds(card, paidBytes));
    EXPECT_EQ(FolderBytes(card).count("product.dat"), 1u);

    // Check-out delivers the card as paid, once.
    ASSERT_TRUE(CartSaysPaid());
    ASSERT_TRUE(CheckOut(false, [&] { return prepared == 2; })) << PageName();
    ASSERT_TRUE(OrderDone()) << PageName() << " " << ::testing::PrintToString(m_dialogs->boxes);
    ExpectOnePaidOrderDelivered();
    EXPECT_NE(StickOrder().find("<Quantity>5</Quantity>"), std::string::npos);
    EXPECT_TRUE(StillHolds(card, paidBytes));
    EXPECT_TRUE(m_dialogs->unhandled.empty()) << m_dialogs->unhandled.front();
}

// The close's question of a paid order goes when the order is delivered
// while it is open (a stick's copy finishing): it would stand over the
// thank-you saying the order is not delivered. The close goes on.
TEST_F(DeliveryScenario, TheCloseQuestionGoesWhenThePaidOrderIsDeliveredMeanwhile)
{
    int prepared = 0;
    ASSERT_TRUE(StartOnTheStickRoad(prepared));
    ASSERT_TRUE(PayAndCancelTheStick(prepared)) << PageName() << " " << ::testing::PrintToString(m_dialogs->boxes);
    // Shared: the handler outlives this body.
    const auto asked = std::make_shared<bool>(false);
    m_dialogs->Add([this, asked](QWidget* w) {
        auto* box = qobject_cast<fw::DlgMessageBox*>(w);
        if (!box || box->m_strBody != Text("ORDER_MSGBOX_PAID_ON_CLOSE") || *asked)
            return false;
        *asked = true;
        Frame()->GetDocument()->OnOrderDelivered();
        // A question left standing stays the close, and the test fails.
        QTimer::singleShot(30000, box, [box] { box->done(fw::IDCANCEL); });
        return true;
    });
    EXPECT_TRUE(Frame()->close());
    EXPECT_TRUE(*asked);
    for (QWidget* w : QApplication::topLevelWidgets()) {
        if (auto* box = qobject_cast<fw::DlgMessageBox*>(w)) {
            EXPECT_FALSE(box->isVisible()) << box->m_strBody.toStdString();
        }
    }
}

// Pay, Cancel at the stick, quit, start again: closing says that an order
// waits; the paid order is on disk with the cart; the next start's cart says
// so and its check-out delivers that order, not a second one.
TEST_F(DeliveryScenario, APaidOrderOutlivesAQuitAndIsDeliveredAfterTheStart)
{
    int prepared = 0;
    ASSERT_TRUE(StartOnTheStickRoad(prepared));
    ASSERT_TRUE(PayAndCancelTheStick(prepared)) << PageName() << " " << ::testing::PrintToString(m_dialogs->boxes);
    const fs::path paid = fs::path(Frame()->GetDocument()->GetBasket().GetFolder()) / fw::kPaidOrderFile;
    EXPECT_TRUE(fs::exists(paid));

    // Cancel stays; OK closes.
    m_dialogs->boxes.clear();
    m_dialogs->boxAnswer = fw::IDCANCEL;
    EXPECT_FALSE(Frame()->close());
    EXPECT_TRUE(BoxShown("ORDER_MSGBOX_PAID_ON_CLOSE")) << ::testing::PrintToString(m_dialogs->boxes);
    EXPECT_TRUE(Frame()->isVisible());
    m_dialogs->boxAnswer = fw::IDOK;
    EXPECT_TRUE(Frame()->close());
    m_startup->ExitInstance();
    m_startup.reset();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    ASSERT_TRUE(fs::exists(paid));

    m_dialogs->boxAnswer = fw::IDYES;
    ASSERT_TRUE(StartProgram());
    ASSERT_TRUE(OpenTheCart());
    ASSERT_TRUE(CartSaysPaid());
    Picture("scenario_paid_after_start.png");
    ASSERT_TRUE(CheckOut(false, [&] { return prepared == 2; })) << PageName();
    ASSERT_TRUE(OrderDone()) << PageName() << " " << ::testing::PrintToString(m_dialogs->boxes);
    ExpectOnePaidOrderDelivered();
    EXPECT_FALSE(fs::exists(paid));
    EXPECT_NE(StickOrder().find("<Quantity>5</Quantity>"), std::string::npos);
    EXPECT_TRUE(m_dialogs->unhandled.empty()) << m_dialogs->unhandled.front();
}

// Pay, Cancel at the stick, then every line of the paid order taken out of
// the cart: each question says the line belongs to the paid order; the empty
// cart still says the order waits, and one Check out, without signing in
// again, delivers it as it was paid.
TEST_F(DeliveryScenario, APaidOrderIsDeliveredFromAnEmptiedCart)
{
    int prepared = 0;
    ASSERT_TRUE(StartOnTheStickRoad(prepared));
    ASSERT_TRUE(PayAndCancelTheStick(prepared)) << PageName() << " " << ::testing::PrintToString(m_dialogs->boxes);
    ASSERT_TRUE(CartSaysPaid());
    const size_t signIns = LabRequests("GET", "/register");

    const auto lines = [&] { return Js(QStringLiteral("document.querySelectorAll('#lines tr').length")).toInt(); };
    std::vector<std::string> asked;
    while (lines() > 0) {
        const int before = lines();
        const QString name = Js(QStringLiteral("document.querySelector('#lines tr b').textContent")).toString();
        ASSERT_TRUE(ClickElement(QStringLiteral("document.querySelector('#lines button.secondary')")));
        std::string question;
        ASSERT_TRUE(AnswerPageQuestion(fw::IDYES, &question));
        asked.push_back(question);
        EXPECT_EQ(QString::fromStdString(question),
                  ContentText("CART_PAID_LINE_REMOVE", {name, PaidNumbers()}));
        ASSERT_TRUE(WaitUntil([&] { return lines() < before; }, 20000));
    }
    ASSERT_FALSE(asked.empty());
    EXPECT_TRUE(Frame()->GetDocument()->GetBasket().Products().empty());
    ASSERT_TRUE(CartSaysPaid());
    EXPECT_EQ(PaidWord(), ContentText("CART_PAID_CHANGED", {PaidNumbers()}));
    Picture("scenario_paid_cart_emptied.png");

    m_dialogs->boxes.clear();
    ASSERT_TRUE(CheckOut(false, [&] { return prepared == 2; })) << PageName();
    ASSERT_TRUE(OrderDone()) << PageName() << " " << ::testing::PrintToString(m_dialogs->boxes);
    // Nothing of the customer's was undone: no question before the delivery.
    EXPECT_FALSE(BoxShown("ORDER_MSGBOX_PAID_CART_CHANGED")) << ::testing::PrintToString(m_dialogs->boxes);
    ExpectOnePaidOrderDelivered();
    EXPECT_EQ(LabRequests("GET", "/register"), signIns);
    EXPECT_NE(StickOrder().find("<Quantity>5</Quantity>"), std::string::npos);
    EXPECT_TRUE(m_dialogs->unhandled.empty()) << m_dialogs->unhandled.front();
}

// Pay on the upload road, and the disk fills while the pages are made: the
// customer is told and taken back to the cart, which says the paid order
// waits, and no page of the failed try stays. With room again, one Check out
// delivers every page once, paid once.
TEST_F(DeliveryScenario, AFullDiskDuringTheRenderLeadsBackToTheCartAndOneCheckOutDelivers)
{
    ASSERT_TRUE(StartProgram());
    ASSERT_TRUE(OpenThePaymentPage()) << PageName();
    const fs::path temp = Root() / "tmp";
    const auto orderFolders = [&] {
        size_t n = 0;
        std::error_code ec;
        for (const auto& entry : fs::directory_iterator(temp, ec))
            n += entry.path().filename().string().rfind("MVCD-", 0) == 0;
        return n;
    };
    const auto failureNotice = [] {
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* box = qobject_cast<fw::DlgMessageBox*>(w);
                box && box->isVisible() && box->m_strBody == Text("RENDER_PAGES_CANT_PREPARE"))
                return box;
        return static_cast<fw::DlgMessageBox*>(nullptr);
    };
    // The disk fills once the render has written its first page, whatever
    // the machine's speed, and has room again when the customer reads that
    // the paid order waits. A full disk holds for the whole process: the web
    // engine's own buffers could not be made under it either. Filled once
    // only: the render's folder may still stand a moment after the room
    // came back.
    std::optional<fwtest::FileSizeLimit> full;
    bool filled = false;
    const auto aPageWritten = [&] {
        std::error_code ec;
        for (const auto& folder : fs::directory_iterator(temp, ec))
            if (folder.path().filename().string().rfind("MVCD-", 0) == 0)
                for (const auto& file : fs::directory_iterator(folder.path(), ec))
                    if (file.path().extension() == ".jpg")
                        return true;
        return false;
    };
    QTimer watch;
    QObject::connect(&watch, &QTimer::timeout, [&] {
        if (!filled && aPageWritten()) {
            full.emplace(4096);
            filled = true;
        }
    });
    watch.start(1);
    m_dialogs->Add([&](QWidget* w) {
        auto* box = qobject_cast<fw::DlgMessageBox*>(w);
        if (box && box->m_strBody == Text("ORDER_MSGBOX_PAID_NOT_DELIVERED") && full) {
            EXPECT_TRUE(full->Ok());
            full.reset();
        }
        return false;
    });
    ASSERT_TRUE(ClickElement(QStringLiteral("document.getElementById('pay')")));
    ASSERT_TRUE(WaitUntil([&] { return BoxShown("ORDER_MSGBOX_PAID_NOT_DELIVERED"); }, 180000))
        << PageName() << " " << ::testing::PrintToString(m_dialogs->boxes);
    watch.stop();
    ASSERT_FALSE(full);
    ASSERT_TRUE(CartSaysPaid()) << PageName();
    fw::DlgMessageBox* notice = failureNotice();
    ASSERT_NE(notice, nullptr);
    // The cart has the window again, not the pane above the render view.
    EXPECT_TRUE(WaitUntil([&] { return Web()->isVisible() && Web()->height() > Frame()->height() / 2; }, 30000))
        << Web()->height() << " of " << Frame()->height();
    // The picture once the cart's word on the paid order shows under the
    // header (dark text where the page before had none).
    WaitUntil([&] {
        const QImage shown = Web()->grab(QRect(30, 90, 700, 40)).toImage();
        for (int y = 0; y < shown.height(); ++y)
            for (int x = 0; x < shown.width(); ++x)
                if (qGray(shown.pixel(x, y)) < 140)
                    return true;
        return false;
    }, 20000);
    Picture("scenario_render_disk_full.png");
    for (int id : {1013, 1032, 1035})
        if (notice->AnswerOf(id) == fw::IDOK && notice->Button(id) && notice->Button(id)->isVisible()) {
            Click(notice->Button(id));
            break;
        }
    EXPECT_TRUE(WaitUntil([&] { return failureNotice() == nullptr; }, 10000));
    EXPECT_EQ(orderFolders(), 0u);
    EXPECT_TRUE(Frame()->GetDocument()->HasPaidOrder());
    ASSERT_EQ(m_desk->Sessions().size(), 1u);
    const std::string session = m_desk->Sessions().front();
    EXPECT_TRUE(LabReceived(session).empty());

    ASSERT_TRUE(CheckOut(false, [&] { return PageName() != "shoppingcart.htm"; })) << PageName();
    ExpectTheServiceSentTheOrderOnce(session);
    EXPECT_EQ(LabRequests("POST", "/import"), 1u);
    EXPECT_EQ(LabRequests("POST", "/payment"), 1u);
    EXPECT_EQ(m_desk->Sessions().size(), 1u);
    EXPECT_TRUE(WaitUntil([&] { return !Frame()->GetDocument()->HasPaidOrder(); }, 60000));
    EXPECT_EQ(orderFolders(), 0u);
    EXPECT_TRUE(m_dialogs->unhandled.empty()) << m_dialogs->unhandled.front();
}

// Pay on the upload road with the disk of the program's temporary folder
// full to the last byte, then check out again with room for a page or two:
// each time the customer learns which disk is full and about how much room
// the order needs there, nobody sends them to the lab, and the cart says the
// paid order waits. With just the room named made, one Check out delivers
// every page once, paid once.
TEST_F(DeliveryScenario, AFullDiskNamesTheRoomTheOrderNeedsAndOneCheckOutDeliversOnceItIsMade)
{
    fwtest::SmallDisk disk(Root() / "tmp", 256 << 20);
    if (!disk.Ok())
        GTEST_SKIP() << "a small disk cannot be mounted here (not root)";
    ASSERT_TRUE(StartProgram());
    ASSERT_TRUE(OpenThePaymentPage()) << PageName();
    const QString named =
        QStringLiteral("The disk holding %1 is full: about ").arg(QString::fromStdString((Root() / "tmp").string()));
    // The notice of a full disk, answered once the cart says the paid order
    // waits; the room it names.
    const auto toldTheRoom = [&](const char* picture) -> uint64_t {
        QPointer<fw::DlgMessageBox> notice;
        const bool told = WaitUntil([&] {
            for (QWidget* w : QApplication::topLevelWidgets())
                if (auto* box = qobject_cast<fw::DlgMessageBox*>(w);
                    box && box->isVisible() && box->m_strBody.startsWith(named))
                    notice = box;
            return notice != nullptr;
        }, 180000);
        EXPECT_TRUE(told) << PageName() << " " << ::testing::PrintToString(m_dialogs->boxes);
        if (!told)
            return 0;
        const QString body = notice->m_strBody;
        bool number = false;
        const uint64_t megabytes = body.mid(named.size()).section(QLatin1Char(' '), 0, 0).toULongLong(&number);
        EXPECT_TRUE(number) << body.toStdString();
        EXPECT_TRUE(body.endsWith(QStringLiteral(" MB more are needed.\n\n") + Text("RENDER_PAGES_DISK_FULL")))
            << body.toStdString();
        EXPECT_TRUE(CartSaysPaid()) << PageName();
        EXPECT_FALSE(BoxShown("ORDER_MSGBOX_PAID_NOT_DELIVERED")) << ::testing::PrintToString(m_dialogs->boxes);
        EXPECT_FALSE(BoxShown("RENDER_PAGES_CANT_PREPARE")) << ::testing::PrintToString(m_dialogs->boxes);
        fwtest::WindowPicture(notice, picture);
        if (QAbstractButton* ok = ButtonWithText(notice, Text("BUTTON_OK")))
            Click(ok);
        EXPECT_TRUE(WaitUntil([&] { return notice == nullptr || !notice->isVisible(); }, 10000));
        // The failed try's pages went.
        std::error_code ec;
        for (const auto& entry : fs::directory_iterator(Root() / "tmp", ec))
            EXPECT_NE(entry.path().filename().string().rfind("MVCD-", 0), 0u) << entry.path();
        return megabytes;
    };

    // Full to the last byte: not even the order file fits.
    ASSERT_TRUE(disk.Fill(0));
    ASSERT_TRUE(ClickElement(QStringLiteral("document.getElementById('pay')")));
    const uint64_t whole = toldTheRoom("scenario_render_disk_full_named.png");
    ASSERT_GT(whole, 0u);
    EXPECT_TRUE(Frame()->GetDocument()->HasPaidOrder());
    ASSERT_EQ(m_desk->Sessions().size(), 1u);
    const std::string session = m_desk->Sessions().front();
    EXPECT_TRUE(LabReceived(session).empty());

    // Some room made, but only for a page or two of the album.
    disk.FreeAll();
    ASSERT_TRUE(disk.Fill(640 << 10));
    m_dialogs->boxes.clear();
    ASSERT_TRUE(CheckOut(false, [&] { return PageName() != "shoppingcart.htm"; })) << PageName();
    const uint64_t rest = toldTheRoom("scenario_render_disk_full_again.png");
    ASSERT_GT(rest, 0u);
    EXPECT_LE(rest, whole);
    EXPECT_TRUE(LabReceived(session).empty());

    // The room named, and no more: the order fits.
    ASSERT_TRUE(disk.Free(rest << 20));
    ASSERT_TRUE(CheckOut(false, [&] { return PageName() != "shoppingcart.htm"; })) << PageName();
    ExpectTheServiceSentTheOrderOnce(session);
    EXPECT_EQ(LabRequests("POST", "/import"), 1u);
    EXPECT_EQ(LabRequests("POST", "/payment"), 1u);
    EXPECT_TRUE(WaitUntil([&] { return !Frame()->GetDocument()->HasPaidOrder(); }, 60000));
    uint64_t received = 0;
    for (const auto& [name, bytes] : LabReceived(session))
        received += bytes.size();
    // The room asked for on the full disk is what the order took, with a
    // margin: not ten times as much.
    EXPECT_GE(whole << 20, received);
    EXPECT_LE(whole << 20, 3 * received + (2u << 20)) << whole << " MB for an order of " << received << " bytes";
    EXPECT_TRUE(m_dialogs->unhandled.empty()) << m_dialogs->unhandled.front();
}

// A full disk where the order is made ready, on each road: the customer
// learns which disk is full and about how much room the order needs, the cart
// says the paid order waits, and nobody sends them to the lab. With just the
// room named made (on a disk full to the last byte again), one Check out
// delivers the order once, paid once; the room named is what the order took,
// with a margin.
struct FullDiskRow {
    const char* name;
    const char* method;
    const char* disk;   // the full one: the program's temporary folder, or the stick
};

class FullDiskRoad : public DeliveryScenario, public ::testing::WithParamInterface<FullDiskRow> {};

TEST_P(FullDiskRoad, NamesTheDiskAndTheRoomAndDeliversOnceWhenItIsMade)
{
    const std::string method = GetParam().method;
    const bool stickFull = std::string(GetParam().disk) == "stick";
    fwtest::SmallDisk disk(Root() / GetParam().disk, 256 << 20);
    if (!disk.Ok())
        GTEST_SKIP() << "a small disk cannot be mounted here (not root)";
    UseOrderMethod(method.c_str());
    ASSERT_TRUE(StartProgram());
    const QString named = QStringLiteral("The disk holding %1 is full: about ")
                              .arg(QString::fromStdString((Root() / GetParam().disk).string()));
    // A stick short of room is told when it is chosen: the choice stays
    // open, the customer makes the room named there and goes on.
    QString stickTold;
    uint64_t stickRoom = 0;
    if (method == "burnonusb") {
        m_dialogs->Add(AnswerGoOnToTheStick);
        m_dialogs->Add([&](QWidget* w) {
            auto* dialog = qobject_cast<fw::DlgSelectUSB*>(w);
            if (!dialog)
                return false;
            const bool listed = dialog->List()->topLevelItemCount() > 0;
            AnswerFirstStick(w);
            // The order's room comes from the chooser's own thread.
            EXPECT_TRUE(WaitUntil([&] { return dialog->isHidden() || !dialog->IsCheckingRoom(); }, 120000));
            if (!listed || dialog->isHidden())
                return true;
            stickTold = dialog->BodyLabel()->text();
            fwtest::WindowPicture(dialog, "scenario_disk_full_stick_chosen.png");
            EXPECT_TRUE(stickTold.startsWith(named) && stickTold.endsWith(QStringLiteral(" MB more are needed.")))
                << stickTold.toStdString();
            stickRoom = stickTold.mid(named.size()).section(QLatin1Char(' '), 0, 0).toULongLong();
            disk.FreeAll();
            EXPECT_TRUE(disk.Fill(0) && disk.Free(stickRoom << 20));
            Click(dialog->OkButton());
            return true;
        });
    }
    const fs::path stickOrder = Root() / "stick" / App().GetConfigValue("USB_OUT_PATH");
    const fs::path disc = Root() / "disc.iso";
    // The notice (beside the window, or a box the view asks), answered; the
    // room it names.
    const auto toldTheRoom = [&]() -> uint64_t {
        QString body;
        const bool told = WaitUntil([&] {
            for (const std::string& text : m_dialogs->boxes)
                if (QString::fromStdString(text).startsWith(named))
                    body = QString::fromStdString(text);
            for (QWidget* w : QApplication::topLevelWidgets())
                if (auto* box = qobject_cast<fw::DlgMessageBox*>(w);
                    box && box->isVisible() && box->m_strBody.startsWith(named)) {
                    body = box->m_strBody;
                    fwtest::WindowPicture(box, ("scenario_disk_full_" + method + ".png").c_str());
                    if (QAbstractButton* ok = ButtonWithText(box, Text("BUTTON_OK")))
                        Click(ok);
                }
            return !body.isEmpty();
        }, 180000);
        EXPECT_TRUE(told) << PageName() << " " << ::testing::PrintToString(m_dialogs->boxes);
        if (!told)
            return 0;
        bool number = false;
        const uint64_t megabytes = body.mid(named.size()).section(QLatin1Char(' '), 0, 0).toULongLong(&number);
        EXPECT_TRUE(number) << body.toStdString();
        EXPECT_TRUE(body.endsWith(QStringLiteral(" MB more are needed.\n\n") + Text("RENDER_PAGES_DISK_FULL")))
            << body.toStdString();
        EXPECT_TRUE(CartSaysPaid()) << PageName();
        for (const char* general : {"ORDER_MSGBOX_PAID_NOT_DELIVERED", "RENDER_PAGES_CANT_PREPARE", "PREPARE_FAILED"})
            EXPECT_FALSE(BoxShown(general)) << general << " " << ::testing::PrintToString(m_dialogs->boxes);
        return megabytes;
    };

    ASSERT_TRUE(OpenThePaymentPage()) << PageName();
    ASSERT_TRUE(disk.Fill(0));
    ASSERT_TRUE(ClickElement(QStringLiteral("document.getElementById('pay')")));
    if (stickFull) {
        ASSERT_TRUE(OrderDone()) << PageName() << " " << ::testing::PrintToString(m_dialogs->boxes);
        ASSERT_FALSE(stickTold.isEmpty());
        ExpectOnePaidOrderDelivered();
        uint64_t orderBytes = 0;
        for (const auto& [name, bytes] : FolderBytes(stickOrder))
            orderBytes += bytes.size();
        EXPECT_LE(stickRoom << 20, 3 * orderBytes + (2u << 20)) << stickRoom << " MB for an order of " << orderBytes;
        EXPECT_TRUE(m_dialogs->unhandled.empty()) << m_dialogs->unhandled.front();
        return;
    }
    const uint64_t megabytes = toldTheRoom();
    ASSERT_GT(megabytes, 0u);
    ASSERT_EQ(m_desk->Sessions().size(), 1u);
    const std::string session = m_desk->Sessions().front();
    // Nothing went anywhere: not to the lab, the stick or the disc.
    EXPECT_TRUE(LabReceived(session).empty());
    EXPECT_TRUE(m_desk->Finalized().empty());
    EXPECT_FALSE(fs::exists(stickOrder / fw::kOrderFileName));
    EXPECT_TRUE(fwtest::ReadFileBytes(disc).empty());
    EXPECT_TRUE(Frame()->GetDocument()->HasPaidOrder());

    // The room named and no more, on a disk full to the last byte again.
    disk.FreeAll();
    ASSERT_TRUE(disk.Fill(0));
    ASSERT_TRUE(disk.Free(megabytes << 20));
    m_dialogs->boxes.clear();
    ASSERT_TRUE(CheckOut(false, [&] { return PageName() != "shoppingcart.htm"; })) << PageName();
    uint64_t orderBytes = 0;
    if (method == "upload") {
        ExpectTheServiceSentTheOrderOnce(session);
        EXPECT_TRUE(WaitUntil([&] { return !Frame()->GetDocument()->HasPaidOrder(); }, 60000));
        for (const auto& [name, bytes] : LabReceived(session))
            orderBytes += bytes.size();
    } else {
        ASSERT_TRUE(OrderDone()) << PageName() << " " << ::testing::PrintToString(m_dialogs->boxes);
        EXPECT_FALSE(Frame()->GetDocument()->HasPaidOrder());
        if (method == "burnonusb") {
            EXPECT_EQ(m_desk->Finalized(), m_desk->Sessions());
            for (const auto& [name, bytes] : FolderBytes(stickOrder))
                orderBytes += bytes.size();
        } else {
            orderBytes = fwtest::ReadFileBytes(disc).size();
        }
    }
    EXPECT_EQ(LabRequests("POST", "/import"), 1u);
    EXPECT_EQ(LabRequests("POST", "/payment"), 1u);
    EXPECT_EQ(m_desk->Sessions().size(), 1u);
    EXPECT_LE(megabytes << 20, 3 * orderBytes + (2u << 20)) << megabytes << " MB for an order of " << orderBytes;
    EXPECT_TRUE(m_dialogs->unhandled.empty()) << m_dialogs->unhandled.front();
}

INSTANTIATE_TEST_SUITE_P(Roads, FullDiskRoad,
                         ::testing::Values(FullDiskRow {"Upload", "upload", "tmp"},
                                           FullDiskRow {"Stick", "burnonusb", "tmp"},
                                           FullDiskRow {"StickItself", "burnonusb", "stick"},
                                           FullDiskRow {"Disc", "burnoncd", "tmp"}),
                         [](const ::testing::TestParamInfo<FullDiskRow>& info) { return info.param.name; });

// Pay with the upload service stopped: the order is handed over and kept,
// and the customer is told that it is not on its way, why, and what to do;
// the page of orders says the service does not have it. Once the service is
// started, the order goes to the lab once, as it was paid.
TEST_F(DeliveryScenario, PayingWithTheServiceStoppedSaysSoAndTheOrderGoesOnceItStarts)
{
    UseOrderMethod("upload");
    ASSERT_TRUE(StartProgram());
    ASSERT_GT(m_servicePid, 0);
    ::kill(m_servicePid, SIGTERM);
    ::waitpid(m_servicePid, nullptr, 0);
    m_servicePid = -1;

    ASSERT_TRUE(OpenTheCart());
    ASSERT_TRUE(CheckOut(true)) << PageName();
    const QString expected = Text("UPLOAD_ORDER_NOT_SENT") + QStringLiteral("\n\n") + Text("UPLOAD_SERVICE_NOT_RUNNING");
    std::vector<std::string> shown;
    QPointer<fw::DlgMessageBox> notice = fwtest::WaitForMessageBox(expected, 180000, &shown);
    ASSERT_TRUE(notice) << PageName() << " " << ::testing::PrintToString(shown);
    ASSERT_TRUE(WaitForPage("upload.htm"));
    ASSERT_TRUE(notice) << "the notice went with the page before it";
    // The page of orders never says that there is none: it lists the order,
    // or says that the service has not taken it.
    const QString session = QString::fromStdString(m_desk->Sessions().empty() ? "?" : m_desk->Sessions().front());
    ASSERT_TRUE(WaitUntil([&] {
        return Js(QStringLiteral("document.getElementById('jobs').textContent")).toString().contains(session) ||
               Js(QStringLiteral("document.getElementById('none').textContent")).toString() == Text("UPLOAD_NOT_TAKEN");
    }, 30000)) << Js(QStringLiteral("document.body.innerText")).toString().toStdString();
    EXPECT_TRUE(Js(QStringLiteral("document.getElementById('none').hidden")).toBool() ||
                Js(QStringLiteral("document.getElementById('none').textContent")).toString() == Text("UPLOAD_NOT_TAKEN"));
    fwtest::WindowPicture(notice, "scenario_upload_service_stopped.png");
    ASSERT_TRUE(notice) << "the notice went before the customer read it";
    // The numbers the customer was given for the order.
    const QString numbers = Js(QStringLiteral("document.querySelector('#numbers b').textContent")).toString();
    EXPECT_FALSE(numbers.isEmpty());
    QAbstractButton* ok = ButtonWithText(notice, Text("BUTTON_OK"));
    ASSERT_NE(ok, nullptr);
    Click(ok);

    // Paid once; the order waits whole in the service's folder.
    EXPECT_EQ(LabRequests("POST", "/import"), 1u);
    EXPECT_EQ(LabRequests("POST", "/payment"), 1u);
    ASSERT_EQ(m_desk->Sessions().size(), 1u);
    EXPECT_FALSE(fwtest::HandedOverFolder(Root() / "service" / "input", m_desk->Sessions().front()).empty());
    EXPECT_TRUE(m_desk->Finalized().empty());
    EXPECT_TRUE(Frame()->GetDocument()->GetBasket().Products().empty());
    EXPECT_FALSE(Frame()->GetDocument()->HasPaidOrder());
    EXPECT_TRUE(m_dialogs->unhandled.empty()) << m_dialogs->unhandled.front();

    // Quit and start again, the service still stopped: the page of orders
    // lists the order from the program's own record, by the customer's
    // numbers, as waiting, and says why.
    EXPECT_TRUE(Frame()->close());
    m_startup->ExitInstance();
    m_startup.reset();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    ASSERT_TRUE(StartProgram());
    ASSERT_TRUE(ClickUntilPage(QStringLiteral("document.getElementById('orders')"), "upload.htm")) << PageName();
    const QString jobs = QStringLiteral("document.getElementById('jobs').innerText");
    const auto pageText = [&](const char* key) {
        return Js(QStringLiteral("lab.text('%1')").arg(QLatin1String(key))).toString();
    };
    ASSERT_TRUE(WaitUntil([&] { return Js(jobs).toString().contains(numbers); }, 30000))
        << Js(QStringLiteral("document.body.innerText")).toString().toStdString();
    const QString listed = Js(jobs).toString();
    EXPECT_TRUE(listed.contains(session)) << listed.toStdString();
    EXPECT_TRUE(listed.contains(pageText("UPLOAD_STATUS_0"))) << listed.toStdString();
    EXPECT_TRUE(listed.contains(pageText("UPLOAD_WHY_NOSERVICE"))) << listed.toStdString();
    EXPECT_TRUE(Js(QStringLiteral("document.getElementById('none').hidden")).toBool());
    Picture("scenario_orders_waiting.png");

    // The customer starts the service as told: the order goes, once, and
    // the page says it is done.
    StartService();
    ASSERT_FALSE(HasFatalFailure());
    ExpectTheServiceSentTheOrderOnce(m_desk->Sessions().front());
    EXPECT_EQ(LabRequests("POST", "/import"), 1u);
    EXPECT_EQ(LabRequests("POST", "/payment"), 1u);
    EXPECT_TRUE(WaitUntil([&] {
        const QString now = Js(jobs).toString();
        return now.contains(numbers) && now.contains(pageText("UPLOAD_STATUS_3")) &&
               !now.contains(pageText("UPLOAD_WHY_NOSERVICE"));
    }, 60000)) << Js(jobs).toString().toStdString();
}

// A service that takes the wake-up and answers nothing: while the program
// waits for it, the window paints and answers; once the service goes on,
// the page of orders follows and the order reaches the lab once.
TEST_F(DeliveryScenario, TheWindowGoesOnWhileTheServiceDoesNotAnswer)
{
    UseOrderMethod("upload");
    ASSERT_TRUE(StartProgram());
    ASSERT_TRUE(OpenTheCart());
    // Held: its socket takes requests, nothing answers them.
    ASSERT_EQ(0, ::kill(m_servicePid, SIGSTOP));
    struct Resume {
        pid_t pid;
        ~Resume() { ::kill(pid, SIGCONT); }
    } resume {m_servicePid};
    ASSERT_TRUE(CheckOut(true)) << PageName();

    // Handed over, the service asked and silent.
    QPointer<fw::CRenderPagesView> view;
    std::string session;
    ASSERT_TRUE(WaitUntil(
        [&] {
            view = qobject_cast<fw::CRenderPagesView*>(Frame()->GetMainView());
            session = m_desk->Sessions().empty() ? std::string() : m_desk->Sessions().front();
            return view && view->IsAskingService() && !session.empty() &&
                   !fwtest::HandedOverFolder(Root() / "service" / "input", session).empty();
        },
        180000))
        << PageName();
    // The window paints meanwhile.
    bool paintedWhileAsking = false;
    struct PaintSeen : QObject {
        std::function<void()> seen;
        bool eventFilter(QObject*, QEvent* e) override
        {
            if (e->type() == QEvent::Paint)
                seen();
            return false;
        }
    } filter;
    filter.seen = [&] { paintedWhileAsking = paintedWhileAsking || (view && view->IsAskingService()); };
    view->GetForm()->installEventFilter(&filter);
    view->GetForm()->update();
    EXPECT_TRUE(WaitUntil([&] { return paintedWhileAsking || !view || !view->IsAskingService(); }, 60000));
    EXPECT_TRUE(paintedWhileAsking) << "the window did not paint while the service was silent";
    if (view)
        view->GetForm()->removeEventFilter(&filter);

    // The service goes on: the page of orders, and the order at the lab once.
    ASSERT_EQ(0, ::kill(m_servicePid, SIGCONT));
    ASSERT_TRUE(WaitForPage("upload.htm", 60000)) << PageName();
    ExpectTheServiceSentTheOrderOnce(session);
    EXPECT_EQ(LabRequests("POST", "/import"), 1u);
    EXPECT_EQ(LabRequests("POST", "/payment"), 1u);
    EXPECT_TRUE(Frame()->GetDocument()->GetBasket().Products().empty());
}

} // namespace
