// The cart as a customer meets it before paying: each line priced by the
// lab, a promotion code the lab does not know named, the lab's sign-in form
// filled with the user name from Options, a way back to the cart from the
// lab's sign-in and payment pages, and an empty cart refused at check-out.
// A product's linked line goes with it and is never charged unseen; a linked
// card reaches the lab as the card it is. A product changed after it went
// into the cart is shown and checked at check-out as it is saved now.

#include "scenario.h"

#include "common/qtapp.h"

#include "app/framewrightdoc.h"
#include "catalogue/cataloguerecord.h"
#include "controls/dlgmessagebox.h"
#include "controls/tooltipcontrols.h"
#include "core/framewrightapp.h"
#include "core/shared/xmlfile.h"
#include "core/shared/xmlscanner.h"
#include "ordering/basket.h"
#include "ordering/onlineorder.h"
#include "photos/thumbnaillistview.h"
#include "productviews/albumview.h"
#include "productviews/productbaseview.h"
#include "productviews/toolview.h"
#include "spread/windows/prodpict.h"
#include "spread/windows/prodspread.h"
#include "tools/calc/labcalculation.h"

#include <QAbstractButton>
#include <QApplication>
#include <QLineEdit>
#include <QPointer>
#include <QTest>
#include <QWebEngineView>

#include <algorithm>

namespace fs = std::filesystem;

namespace {

using fwtest::AnswerPageQuestion;
using fwtest::Scenario;
using fwtest::WaitUntil;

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

    // The cart: every line carries its price once the lab priced it; the
    // seeded album carries the gift bag the lab adds to every album.
    ASSERT_TRUE(ClickElement(QStringLiteral("document.getElementById('cart')")));
    ASSERT_TRUE(WaitForPage("shoppingcart.htm"));
    ASSERT_TRUE(WaitUntil([&] { return Js("document.querySelectorAll('#lines tr').length").toInt() == 3; }, 30000));
    ASSERT_TRUE(ClickElement(QStringLiteral("document.getElementById('calculate')")));
    ASSERT_TRUE(WaitUntil([&] { return !text("document.getElementById('price_1_0').textContent").isEmpty(); }, 60000));
    EXPECT_EQ(text("document.getElementById('price_0_0').textContent"), QString::fromUtf8("19.95 \u20ac"));
    EXPECT_EQ(text("document.getElementById('price_0_1').textContent"), QString::fromUtf8("4.50 \u20ac"));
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
    ASSERT_TRUE(WaitUntil([&] { return Js("document.querySelectorAll('#lines tr').length").toInt() == 3; }, 30000));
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
    ASSERT_TRUE(WaitUntil([&] { return Js("document.querySelectorAll('#lines tr').length").toInt() == 3; }, 30000));
    EXPECT_EQ(m_desk->Orders().size(), 1u);
    EXPECT_TRUE(m_desk->Sessions().empty());
    EXPECT_EQ(doc->GetBasket().Products().size(), 3u);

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
    ASSERT_TRUE(WaitUntil([&] { return Js("document.querySelectorAll('#lines tr').length").toInt() == 2; }, 30000));
    EXPECT_EQ(doc->GetBasket().Products().size(), 2u);

    // Emptied, the cart refuses to check out, with a word, and asks nothing
    // of the lab. The album takes its bag along.
    ASSERT_TRUE(ClickElement(QStringLiteral("document.querySelector('#lines button.secondary')")));
    ASSERT_TRUE(AnswerPageQuestion(6));
    ASSERT_TRUE(WaitUntil([&] { return Js("document.querySelectorAll('#lines tr').length").toInt() == 0; }, 30000));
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

namespace {

using fwtest::Scenario;
using fwtest::WaitUntil;

class CartLines : public Scenario {
protected:
    // The cart line of the product of that name: "item_entry", as the page
    // names its price cell; "" when it is not shown.
    QString Line(const QString& name) const
    {
        return Js(QStringLiteral("(function(){var c=lab.ext().shoppingCart;for(var i=0;i<c.getNumItems();++i)"
                                 "for(var j=0;j<c.getNumProducts(i);++j)if(c.getName(i,j)===%1)return i+'_'+j;"
                                 "return '';})()")
                      .arg(QStringLiteral("'") + name + QStringLiteral("'")))
            .toString();
    }
    int Lines() const { return Js(QStringLiteral("document.querySelectorAll('#lines tr').length")).toInt(); }
    bool OpenSaved(const QString& name)
    {
        const QString open = QStringLiteral("[...document.querySelectorAll('#products tr.product')].filter(function(r){"
                                            "return r.querySelector('b').textContent===%1;}).map(function(r){"
                                            "return r.querySelector('button.open');})[0]")
                                 .arg(QStringLiteral("'") + name + QStringLiteral("'"));
        if (PageName() != "default.htm" &&
            !(ClickElement(QStringLiteral("document.getElementById('home')")) && WaitForPage("default.htm")))
            return false;
        return ClickElement(QStringLiteral("document.getElementById('saved')")) && WaitForPage("saved.htm") &&
               WaitUntil([&] { return Js(open + QStringLiteral("!=null")).toBool(); }, 30000) && ClickElement(open);
    }
    // The designer of the product just opened, loaded, sends it into the cart.
    bool IntoTheCart(const std::string& page = "shoppingcart.htm")
    {
        fw::CProductBaseView* view = nullptr;
        QAbstractButton* button = nullptr;
        const bool loaded = WaitUntil(
            [&] {
                view = qobject_cast<fw::CProductBaseView*>(Frame()->GetMainView());
                return view && view->isVisible() && Tools() && Tools()->IsProductMode() && view->GetSpreadCount() > 0 &&
                       (button = ButtonWithText(view, Text("PRODUCTVIEW_BUTTON_NEXT"))) != nullptr;
            },
            60000);
        if (!loaded)
            return false;
        Click(button);
        return WaitUntil([&] { return PageName() == page && Frame()->GetMainView() != view; }, 120000);
    }
};

// The summer album goes into the cart with the gift bag the lab adds to it;
// the album is deleted from the saved products; the bag goes with it and the
// card ordered next is all the lab receives and charges.
TEST_F(CartLines, ADeletedProductTakesItsLinkedLineAndTheLabGetsOnlyWhatTheCartShows)
{
    ASSERT_TRUE(StartProgram());
    fw::CFramewrightDoc* doc = Frame()->GetDocument();
    const auto bags = [doc] {
        return std::count_if(doc->GetBasket().Products().begin(), doc->GetBasket().Products().end(),
                             [](const fw::CBasketProduct& p) { return p.GetProductCode() == "BAG-9"; });
    };

    ASSERT_TRUE(OpenSaved(QStringLiteral("Summer sample")));
    ASSERT_TRUE(IntoTheCart()) << PageName() << " " << ::testing::PrintToString(m_dialogs->boxes);
    ASSERT_TRUE(WaitUntil([&] { return Lines() == 3; }, 30000)) << Lines();
    ASSERT_EQ(bags(), 1);
    // The bag's line names the album it comes with by the customer's name,
    // and offers no Remove of its own.
    const QString bagLine = Js(QStringLiteral("document.querySelectorAll('#lines tr')[1].innerText")).toString();
    EXPECT_TRUE(bagLine.contains(QStringLiteral("\"Summer sample\""))) << bagLine.toStdString();
    EXPECT_EQ(Js(QStringLiteral("document.querySelectorAll('#lines tr')[1].querySelector('button')===null")).toBool(),
              true);
    // The bag offers no quantity of its own: it follows the album's. Two
    // albums typed make two bags, and nothing else changes.
    EXPECT_TRUE(Js(QStringLiteral("document.querySelectorAll('#lines tr')[1].querySelector('input')===null")).toBool());
    const auto quantityOf = [doc](const std::string& code) {
        for (const fw::CBasketProduct& p : doc->GetBasket().Products())
            if (p.GetProductCode() == code)
                return p.GetQuantity();
        return -1;
    };
    const int cards = quantityOf("CARD-A6");
    const QString albumQuantity = QStringLiteral("document.querySelectorAll('#lines tr')[0].querySelector('input.quantity')");
    ASSERT_TRUE(ClickElement(albumQuantity));
    ASSERT_TRUE(Js(albumQuantity + QStringLiteral(".select(); true")).toBool());
    TypeText(Web()->focusProxy() ? Web()->focusProxy() : Web(), QStringLiteral("2"));
    QTest::keyClick(Web()->focusProxy() ? Web()->focusProxy() : Web(), Qt::Key_Tab);
    ASSERT_TRUE(WaitUntil([&] { return quantityOf("BAG-9") == 2; }, 30000)) << quantityOf("BAG-9");
    ASSERT_TRUE(WaitUntil([&] {
        return Js(QStringLiteral("document.querySelectorAll('#lines tr')[1].querySelector('span.quantity').textContent"))
                   .toString() == QStringLiteral("2");
    }, 30000));
    EXPECT_EQ(quantityOf("ALB-A4"), 2);
    EXPECT_EQ(quantityOf("CARD-A6"), cards);
    EXPECT_EQ(bags(), 1);
    Picture("scenario_cart_linked_line.png");

    // The album deleted from the saved products: its bag goes with it.
    ASSERT_TRUE(ClickElement(QStringLiteral("document.getElementById('home')")));
    ASSERT_TRUE(WaitForPage("default.htm"));
    ASSERT_TRUE(ClickElement(QStringLiteral("document.getElementById('saved')")));
    ASSERT_TRUE(WaitForPage("saved.htm"));
    const QString remove = QStringLiteral("[...document.querySelectorAll('#products tr.product')].filter(function(r){"
                                          "return r.querySelector('b').textContent==='Summer sample';}).map(function(r){"
                                          "return r.querySelector('button.delete');})[0]");
    ASSERT_TRUE(WaitUntil([&] { return Js(remove + QStringLiteral("!=null")).toBool(); }, 30000));
    ASSERT_TRUE(ClickElement(remove));
    ASSERT_TRUE(AnswerPageQuestion(fw::IDYES));
    ASSERT_TRUE(WaitUntil([&] { return Js(remove + QStringLiteral("==null")).toBool(); }, 30000));
    EXPECT_EQ(bags(), 0);
    EXPECT_EQ(doc->GetBasket().Products().size(), 1u);
    EXPECT_EQ(fwtest::ReadFileBytes(fs::path(doc->GetBasket().GetFilePath())).find("BAG-9"), std::string::npos);

    // The card is what is left and what is ordered: the lab receives it
    // alone and asks for the total the cart showed.
    ASSERT_TRUE(ClickElement(QStringLiteral("document.getElementById('cart')")));
    ASSERT_TRUE(WaitForPage("shoppingcart.htm"));
    ASSERT_TRUE(WaitUntil([&] { return Lines() == 1 && !Line(QStringLiteral("Birthday sample")).isEmpty(); }, 30000));
    const auto total = [this] {
        return Js(QStringLiteral("document.getElementById('CART_TOTAL') ? "
                                 "document.getElementById('CART_TOTAL').textContent : ''")).toString();
    };
    ASSERT_TRUE(WaitUntil([&] { return !total().isEmpty(); }, 60000));
    const QString shown = total();
    const auto paymentShown = [&] { return Js(QStringLiteral("document.getElementById('payment')!==null")).toBool(); };
    ASSERT_TRUE(CheckOut(false, paymentShown)) << PageName();
    ASSERT_TRUE(WaitUntil(paymentShown, 60000)) << PageName();
    EXPECT_EQ(Js(QStringLiteral("document.getElementById('amount').textContent")).toString(), shown);
    ASSERT_EQ(m_desk->Orders().size(), 1u);
    const std::string order = m_desk->Orders().front();
    EXPECT_EQ(order.find("WEB-BAG-9"), std::string::npos) << order;
    EXPECT_EQ(order.find("WEB-ALB"), std::string::npos) << order;
    EXPECT_NE(order.find("<ProductCode>WEB-CARD-A6</ProductCode>"), std::string::npos) << order;
    ASSERT_TRUE(ClickElement(QStringLiteral("document.getElementById('pay')")));
    EXPECT_TRUE(WaitUntil([&] { return m_desk->Sessions().size() == 1; }, 60000));
    EXPECT_TRUE(m_dialogs->unhandled.empty()) << m_dialogs->unhandled.front();
}

// The wedding album goes into the cart with its thank-you card: the card is
// a line of its own with the least number the lab makes and its price, and
// reaches the lab as the card it is, front and inside, on its own order line.
TEST_F(CartLines, TheWeddingCardReachesTheLabAsACardWithItsQuantityAndPrice)
{
    ASSERT_TRUE(StartProgram());
    ASSERT_TRUE(OpenSaved(QStringLiteral("Wedding sample")));
    // The album first, then its card, each sent on by its Into the cart.
    ASSERT_TRUE(IntoTheCart("product.htm")) << PageName() << " " << ::testing::PrintToString(m_dialogs->boxes);
    ASSERT_TRUE(IntoTheCart()) << PageName() << " " << ::testing::PrintToString(m_dialogs->boxes);
    QString card;
    ASSERT_TRUE(WaitUntil([&] { return !(card = Line(QStringLiteral("Wedding thank-you"))).isEmpty(); }, 30000));
    const auto cell = [&](const QString& line) {
        return Js(QStringLiteral("document.getElementById('price_%1').textContent").arg(line)).toString();
    };
    const QString row = QStringLiteral("document.getElementById('price_%1').parentNode").arg(card);
    const QString text = Js(row + QStringLiteral(".innerText")).toString();
    EXPECT_TRUE(text.contains(QStringLiteral("\"Wedding sample\""))) << text.toStdString();
    EXPECT_FALSE(text.contains(QStringLiteral("at least"))) << text.toStdString();
    EXPECT_EQ(Js(row + QStringLiteral(".querySelector('input.quantity').value")).toString(), QStringLiteral("5"));
    ASSERT_TRUE(WaitUntil([&] { return !cell(card).isEmpty(); }, 60000));
    EXPECT_EQ(cell(card), QString::fromUtf8("9.75 \u20ac"));
    Picture("scenario_cart_wedding.png");

    const auto paymentShown = [&] { return Js(QStringLiteral("document.getElementById('payment')!==null")).toBool(); };
    ASSERT_TRUE(CheckOut(false, paymentShown)) << PageName();
    ASSERT_TRUE(WaitUntil(paymentShown, 60000)) << PageName();
    ASSERT_EQ(m_desk->Orders().size(), 1u);
    std::unique_ptr<fw::CXmlNode> order;
    ASSERT_EQ(fw::LoadXmlBuffer(m_desk->Orders().front(), order, nullptr, "order"), 0);
    // The item of a product by its id, with the code of its line.
    const auto item = [&](const std::string& id, std::string& code) -> const fw::CXmlNode* {
        for (const auto& line : order->Children())
            for (const auto& i : line->Children())
                if (i->Name() == "OrderItem" && i->GetAttribute("ExternalId") == id) {
                    code = line->GetChildText("ProductCode");
                    return i.get();
                }
        return nullptr;
    };
    const auto pictures = [](const fw::CXmlNode* i) {
        return std::count_if(i->Children().begin(), i->Children().end(),
                             [](const auto& c) { return c->Name() == "ImageFile"; });
    };
    std::string code;
    const fw::CXmlNode* thankYou = item("6f1c1d1e-0011-4a5b-9c00-000000000002", code);
    ASSERT_NE(thankYou, nullptr) << m_desk->Orders().front();
    EXPECT_EQ(code, "WEB-CARD-A6");
    EXPECT_EQ(thankYou->GetChildInt("Quantity"), 5);
    EXPECT_EQ(pictures(thankYou), 3);   // the front and both inside pages
    const fw::CXmlNode* album = item("6f1c1d1e-0010-4a5b-9c00-000000000002", code);
    ASSERT_NE(album, nullptr) << m_desk->Orders().front();
    EXPECT_EQ(code, "WEB-ALB-A4");
    EXPECT_EQ(pictures(album), 1);   // its cover alone
    // The lab prices the card as a card.
    const std::string answer = fw::CalculateOrderAnswer(m_desk->Orders().front(), fwtest::LabFolder() / "pricelist.xml");
    EXPECT_NE(answer.find("Externalid=\"6f1c1d1e-0011-4a5b-9c00-000000000002\" Free=\"0\" Fromcredit=\"0\" "
                          "Quantity=\"5\" Unitprice=\"1,95\""),
              std::string::npos)
        << answer;
    EXPECT_TRUE(m_dialogs->unhandled.empty()) << m_dialogs->unhandled.front();
}

// The summer album goes into the cart, is opened again, gets eighteen pages
// more, mostly left empty, and another picture on its cover, and is saved. The cart
// shows it as saved now (pages, price by the page rule, no "charged as"
// word); check-out asks about its empty frames as Into the cart would, a No
// keeps the customer in the cart, and after a Yes the lab receives the
// album the cart showed and asks for the total it showed.
TEST_F(CartLines, AProductChangedInTheCartIsShownAndCheckedAsSavedNow)
{
    ASSERT_TRUE(StartProgram());
    fw::CFramewrightDoc* doc = Frame()->GetDocument();
    ASSERT_TRUE(OpenSaved(QStringLiteral("Summer sample")));
    ASSERT_TRUE(IntoTheCart()) << PageName() << " " << ::testing::PrintToString(m_dialogs->boxes);
    ASSERT_TRUE(WaitUntil([&] { return Lines() == 3; }, 30000)) << Lines();
    const auto row = [this] {
        const QString line = Line(QStringLiteral("Summer sample"));
        return line.isEmpty() ? QString()
                              : Js(QStringLiteral("document.getElementById('price_%1').parentNode.innerText").arg(line))
                                    .toString();
    };
    const auto cell = [this](int column) {
        return Js(QStringLiteral("document.getElementById('price_%1').parentNode.children[%2].textContent")
                      .arg(Line(QStringLiteral("Summer sample")))
                      .arg(column))
            .toString();
    };
    EXPECT_EQ(cell(1), QStringLiteral("4"));
    EXPECT_TRUE(row().contains(QStringLiteral("Charged as 20 pages"))) << row().toStdString();

    // Opened again from the saved products: eighteen pages more, mostly left
    // empty, and another of its pictures dragged onto the cover.
    ASSERT_TRUE(OpenSaved(QStringLiteral("Summer sample")));
    fw::CAlbumViewMorvane* view = nullptr;
    ASSERT_TRUE(WaitUntil([&] {
        view = qobject_cast<fw::CAlbumViewMorvane*>(Frame()->GetMainView());
        return view && view->isVisible() && Tools() && Tools()->IsProductMode() && view->GetSpreadCount() == 3 &&
               Tools()->GetThumbnailList()->GetItemCount() > 1;
    }, 60000));
    const fs::path folder = view->GetProductFolder();
    const auto coverFile = [&] {
        std::unique_ptr<fw::CXmlNode> product;
        if (fw::LoadXmlFileWithScanner(folder / "product.dat", product,
                                       fw::IsProdXmlScrambled(App().GetConfigValue("ENCRYPT_PROD_XML"))) != 0)
            return std::string();
        const fw::CXmlNode* spread = product->FindChild("spread");
        const fw::CXmlNode* page = spread ? spread->FindChild("page") : nullptr;
        const fw::CXmlNode* photo = page ? page->FindChild("photo") : nullptr;
        return photo ? fs::path(photo->GetChildText("filename")).filename().string() : std::string();
    };
    const std::string cover = coverFile();
    ASSERT_FALSE(cover.empty());
    ASSERT_TRUE(PickSpread(view, 1));
    fw::CTooltipBitmapButton* add = view->GetAddPageButton();
    ASSERT_TRUE(add && add->isVisible());
    while (view->GetSpreadCount() < 12) {
        const int count = view->GetSpreadCount();
        ASSERT_TRUE(add->isEnabled());
        Click(add);
        ASSERT_TRUE(WaitUntil([&] { return view->GetSpreadCount() > count; }, 10000)) << "adding pages";
    }
    // A few of the new frames filled: more than a fifth stays empty, as
    // Into the cart asks about, less than it refuses.
    for (int spread = 3; view->GetEmptyPhotoShare() >= 0.75 && spread < view->GetSpreadCount(); ++spread) {
        ASSERT_TRUE(PickSpread(view, spread));
        ASSERT_TRUE(ChangeDesign(view));
    }
    ASSERT_TRUE(PickSpread(view, 0));
    ASSERT_GE(view->GetEmptyPhotoShare(), 0.2);
    ASSERT_LT(view->GetEmptyPhotoShare(), 0.8);
    fw::CThumnailListView* thumbs = Tools()->GetThumbnailList();
    int other = -1;
    for (int i = 0; i < thumbs->GetItemCount() && other < 0; ++i)
        if (fs::path(thumbs->GetItemFileName(i)).filename() != cover)
            other = i;
    ASSERT_GE(other, 0);
    fw::CProdPict* frame = view->GetSpread()->GetFirstPicture(false);
    ASSERT_NE(frame, nullptr);
    Drag(thumbs->viewport(), ItemPoint(thumbs, other), view->GetSpread(), frame->GetRect().center());
    ASSERT_FALSE(SaveWithButton(view, QStringLiteral("Summer sample")).empty());
    EXPECT_NE(coverFile(), cover);

    // The cart: the album as saved now, priced by its 22 pages.
    ASSERT_TRUE(ClickElement(QStringLiteral("document.getElementById('home')")));
    ASSERT_TRUE(WaitForPage("default.htm"));
    ASSERT_TRUE(ClickElement(QStringLiteral("document.getElementById('cart')")));
    ASSERT_TRUE(WaitForPage("shoppingcart.htm"));
    ASSERT_TRUE(WaitUntil([&] { return Lines() == 3 && cell(1) == QStringLiteral("22"); }, 30000)) << cell(1).toStdString();
    EXPECT_FALSE(row().contains(QStringLiteral("Charged as"))) << row().toStdString();
    ASSERT_TRUE(WaitUntil([&] { return !cell(3).isEmpty(); }, 60000));
    EXPECT_EQ(cell(3), QString::fromUtf8("20.75 \u20ac"));   // 19.95 and one step of two pages
    const auto total = [this] {
        return Js(QStringLiteral("document.getElementById('CART_TOTAL') ? "
                                 "document.getElementById('CART_TOTAL').textContent : ''")).toString();
    };
    ASSERT_TRUE(WaitUntil([&] { return !total().isEmpty(); }, 60000));
    const QString shown = total();
    Picture("scenario_cart_changed_album.png");

    // Check-out asks about the empty frames, naming the album; No stays.
    ASSERT_TRUE(ClickElement(QStringLiteral("document.getElementById('checkout')")));
    std::string asked;
    ASSERT_TRUE(AnswerPageQuestion(fw::IDNO, &asked)) << PageName();
    EXPECT_NE(asked.find(Text("PRODUCTVIEW_MANY_EMPTY_IMAGES_BODY").toStdString()), std::string::npos) << asked;
    EXPECT_NE(asked.find("Summer sample"), std::string::npos) << asked;
    ASSERT_TRUE(WaitUntil([&] { return PageName() == "shoppingcart.htm"; }, 10000));
    EXPECT_TRUE(m_desk->Orders().empty());
    // Yes goes on to the lab; asked once, it is not asked again.
    // Yes to each question (a picture of the new pages may be asked about
    // too) goes on to the lab's sign-in.
    ASSERT_TRUE(ClickElement(QStringLiteral("document.getElementById('checkout')")));
    const auto shownBox = []() -> QWidget* {
        for (QWidget* w : QApplication::topLevelWidgets())
            if (qobject_cast<fw::DlgMessageBox*>(w) && w->isVisible())
                return w;
        return nullptr;
    };
    const auto signIn = [&] { return Js(QStringLiteral("document.getElementById('login')!==null")).toBool(); };
    int questions = 0;
    while (!signIn()) {
        ASSERT_TRUE(WaitUntil([&] { return signIn() || shownBox(); }, 60000)) << PageName();
        if (QPointer<QWidget> box = shownBox()) {
            ASSERT_TRUE(AnswerPageQuestion(fw::IDYES)) << PageName();
            ASSERT_LT(++questions, 4);
            ASSERT_TRUE(WaitUntil([&] { return !box || !box->isVisible(); }, 10000));
        }
    }
    EXPECT_GE(questions, 1);
    ASSERT_TRUE(ClickElement(QStringLiteral("document.getElementById('back')")));
    ASSERT_TRUE(WaitForPage("shoppingcart.htm")) << PageName();
    ASSERT_TRUE(WaitUntil([&] { return Lines() == 3; }, 30000));
    const auto paymentShown = [&] { return Js(QStringLiteral("document.getElementById('payment')!==null")).toBool(); };
    ASSERT_TRUE(CheckOut(false, paymentShown)) << PageName() << " " << ::testing::PrintToString(m_dialogs->boxes);
    ASSERT_TRUE(WaitUntil(paymentShown, 60000)) << PageName();
    EXPECT_EQ(Js(QStringLiteral("document.getElementById('amount').textContent")).toString(), shown);
    ASSERT_FALSE(m_desk->Orders().empty());
    std::unique_ptr<fw::CXmlNode> order;
    ASSERT_EQ(fw::LoadXmlBuffer(m_desk->Orders().back(), order, nullptr, "order"), 0);
    int pages = 0, covers = 0;
    for (const auto& line : order->Children())
        for (const auto& item : line->Children())
            if (item->Name() == "OrderItem" && item->GetAttribute("ExternalId") == "6f1c1d1e-0001-4a5b-9c00-000000000002")
                for (const auto& file : item->Children())
                    if (file->Name() == "ImageFile")
                        ++(file->GetAttribute("IsCover") == "1" ? covers : pages);
    EXPECT_EQ(pages, 22);
    EXPECT_EQ(covers, 1);
    const fw::CBasketProduct album = [&] {
        for (const fw::CBasketProduct& p : doc->GetBasket().Products())
            if (p.GetTitle() == "Summer sample")
                return p;
        return fw::CBasketProduct();
    }();
    EXPECT_EQ(album.GetPages(), 22);
    EXPECT_TRUE(m_dialogs->unhandled.empty()) << m_dialogs->unhandled.front();
}

} // namespace
