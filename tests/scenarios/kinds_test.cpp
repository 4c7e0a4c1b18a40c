// Every kind of product the sample lab sells, new from its design: photos
// dragged into its frames, Into the cart, the name typed into the save
// dialog that asks for it, and the basket holds the product.

#include "scenario.h"

#include "controls/dunmerelistctrl.h"
#include "catalogue/cataloguerecord.h"
#include "core/shared/xmlscanner.h"
#include "ordering/basket.h"
#include "photos/thumbnaillistview.h"
#include "productviews/agendaview.h"
#include "productviews/albumview.h"
#include "productviews/cardview.h"
#include "productviews/dlgprodsave.h"
#include "productviews/productbaseview.h"
#include "productviews/toolview.h"
#include "spread/windows/prodpict.h"
#include "spread/windows/prodspread.h"
#include "spread/windows/prodtext.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCursor>
#include <QPointer>
#include <QTimer>
#include <QWebEnginePage>
#include <QWebEngineView>
#include <QDialog>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QScrollBar>

#include <memory>

#include "app/framewrightdoc.h"

namespace fs = std::filesystem;

namespace {

using fwtest::Scenario;
using fwtest::WaitUntil;

struct Kind {
    const char* product;   // the start page's card (a pattern)
    const char* design;    // the designs page's card
    const char* view;      // the designer's class
    int classification;    // of the saved product
    const char* name;      // typed into the save dialog
    const char* picture;
};

void PrintTo(const Kind& k, std::ostream* os) { *os << k.product; }

class KindScenario : public Scenario, public ::testing::WithParamInterface<Kind> {
protected:
    // Clicks the spread list's entry, as a person picks a page.
    static bool PickSpread(fw::CProductBaseView* view, int index)
    {
        fw::DunmereListCtrl* list = view->GetSpreadList();
        if (!list || !list->isVisible() || index >= list->GetItemCount())
            return index == view->GetCurrentSpread();
        list->EnsureVisible(index);
        const QPoint at = list->GetItem(index)->GetRectInHost().center() -
                          QPoint(list->horizontalScrollBar()->value(), list->verticalScrollBar()->value());
        Click(list->viewport(), at);
        return WaitUntil([&] { return view->GetCurrentSpread() == index && view->GetSpread(); }, 10000);
    }
    // Drags pictures of the panel's list into every empty photo frame of the
    // spread; the number of frames filled.
    int FillFrames(fw::CProdSpread* spread, int first)
    {
        fw::CThumnailListView* list = Tools()->GetThumbnailList();
        std::vector<fw::CProdPict*> frames;
        for (fw::CProdCtrl* c : spread->GetControls())
            if (auto* p = dynamic_cast<fw::CProdPict*>(c); p && p->IsVisible() && !p->IsSymbol() && p->IsEmpty())
                frames.push_back(p);
        int filled = 0;
        for (size_t i = 0; i < frames.size(); ++i) {
            const int photo = (first + static_cast<int>(i)) % list->GetItemCount();
            Drag(list->viewport(), ItemPoint(list, photo), spread, frames[i]->GetRect().center());
            filled += frames[i]->IsEmpty() ? 0 : 1;
        }
        return filled;
    }
    int saveDialogs = 0;
    int startMonthDialogs = 0;
};

TEST_P(KindScenario, NewFromItsDesignFilledAndIntoTheCart)
{
    const Kind kind = GetParam();
    const QString name = QString::fromUtf8(kind.name);
    ASSERT_TRUE(StartProgram());
    AnswerSaveDialog(name, &saveDialogs);
    AcceptNewProductDialogs([this](QWidget* w) { startMonthDialogs += w->inherits("fw::CDlgAskStartMonth") ? 1 : 0; });

    fw::CProductBaseView* view = OpenDesign(QString::fromLatin1(kind.product), QString::fromLatin1(kind.design));
    ASSERT_NE(view, nullptr) << "no designer: " << PageName() << " " << ::testing::PrintToString(m_dialogs->boxes);
    EXPECT_STREQ(view->metaObject()->className(), kind.view);
    fw::CToolView* tools = Tools();
    ASSERT_NE(tools, nullptr);
    ASSERT_TRUE(WaitUntil([&] { return tools->IsProductMode(); }, 10000));
    ASSERT_TRUE(WaitUntil([&] { return tools->GetItemCount() == 6; }, 30000)) << tools->GetItemCount();
    if (kind.classification == 5) {
        EXPECT_TRUE(WaitUntil([&] { return startMonthDialogs == 1; }, 10000)) << "the start month is asked for";
    }

    // Every spread, picked in the list, gets pictures in its frames and words
    // in its empty texts.
    int filled = 0;
    for (int i = 0; i < view->GetSpreadCount(); ++i) {
        ASSERT_TRUE(PickSpread(view, i)) << "spread " << i;
        filled += FillFrames(view->GetSpread(), i);
        EXPECT_EQ(TypeTexts(view->GetSpread(), QStringLiteral("Hej")), 0) << "text frames left empty";
    }
    EXPECT_GT(filled, 0);
    EXPECT_EQ(view->GetModifiedState(), 2);
    ASSERT_TRUE(PickSpread(view, std::min(1, view->GetSpreadCount() - 1)));
    Picture(kind.picture);

    // Into the cart asks for the name of the new product and puts it in.
    QAbstractButton* cart = ButtonWithText(view, Text("PRODUCTVIEW_BUTTON_NEXT"));
    ASSERT_NE(cart, nullptr);
    // What a person sees each time the program looks up until the cart page
    // has loaded: no wait cursor over a window that asks; once the product
    // is saved, the wait cursor until the page is there.
    struct Seen {
        bool wait;
        bool asking;   // a modal window is open
        bool saved;
        bool loaded;
    };
    std::vector<Seen> seen;
    bool loaded = false;
    const QPointer<fw::CProductBaseView> designer = view;
    QTimer watch;
    watch.setInterval(0);
    QObject::connect(&watch, &QTimer::timeout, [&] {
        const QCursor* cursor = QApplication::overrideCursor();
        seen.push_back({cursor && cursor->shape() == Qt::WaitCursor, QApplication::activeModalWidget() != nullptr,
                        !designer || designer->GetModifiedState() == 3, loaded});
    });
    const QMetaObject::Connection loads =
        QObject::connect(Web()->page(), &QWebEnginePage::loadFinished, [&](bool) { loaded = true; });
    watch.start();
    Click(cart);
    ASSERT_TRUE(WaitForPage("shoppingcart.htm", 60000)) << PageName() << " " << ::testing::PrintToString(m_dialogs->boxes);
    EXPECT_TRUE(WaitUntil([&] { return loaded && !QApplication::overrideCursor(); }, 30000))
        << "the wait cursor stays after the cart page loaded";
    watch.stop();
    QObject::disconnect(loads);
    int waiting = 0, idle = 0;
    for (const Seen& look : seen) {
        if (look.asking) {
            EXPECT_FALSE(look.wait) << "a wait cursor over a window that asks";
        } else if (look.saved && !look.loaded) {
            ++waiting;
            idle += look.wait ? 0 : 1;
        }
    }
    EXPECT_EQ(idle, 0) << "no busy sign while the cart comes: " << idle << " of " << waiting << " looks";
    EXPECT_GT(waiting, 0) << "the cart page came without a wait";
    EXPECT_EQ(saveDialogs, 1);
    const fs::path folder = view->GetProductFolder();
    ASSERT_FALSE(folder.empty());
    EXPECT_EQ(folder.parent_path(), fs::path(Frame()->GetDocument()->GetProductTypeFolder(kind.classification)));
    std::unique_ptr<fw::CXmlNode> product;
    ASSERT_EQ(fw::LoadXmlFileWithScanner(folder / "product.dat", product,
                                         fw::IsProdXmlScrambled(App().GetConfigValue("ENCRYPT_PROD_XML"))),
              0);
    EXPECT_EQ(product->GetChildText("name"), kind.name);
    EXPECT_EQ(product->GetChildText("classification"), std::to_string(kind.classification));

    const fw::CBasketProduct entry = Frame()->GetDocument()->GetBasket().Find(view->BasketKey());
    EXPECT_EQ(entry.GetQuantity(), 1);
    EXPECT_EQ(entry.GetTitle(), kind.name);
    EXPECT_EQ(entry.GetPath(), folder.string());
    EXPECT_TRUE(WaitUntil([&] { return Js("document.body.innerText").toString().contains(name); }, 30000))
        << "the cart page lists it by its name";
    Picture(std::string("scenario_cart_") + kind.picture);
    EXPECT_TRUE(m_dialogs->unhandled.empty()) << m_dialogs->unhandled.front();
}

std::string KindName(const ::testing::TestParamInfo<Kind>& info)
{
    static const char* const names[] = {"Album", "SquareBook", "Card", "WeekPlanner", "WallCalendar"};
    return names[info.index];
}

INSTANTIATE_TEST_SUITE_P(
    SampleLab, KindScenario,
    ::testing::Values(
        Kind{"Photo album", "empty", "fw::CAlbumViewMorvane", 2, "Sommer på Fanø", "scenario_kind_album.png"},
        Kind{"Square", "Sixteen", "fw::CAlbumViewMorvane", 2, "Kvadrat 2026", "scenario_kind_square.png"},
        Kind{"Greeting card", "every day", "fw::CCardViewMorvane", 6, "Grüße", "scenario_kind_card.png"},
        Kind{"Week planner", "every spread", "fw::CAgendaViewMorvane", 5, "Året rundt", "scenario_kind_planner.png"},
        Kind{"Wall calendar", "every page", "fw::CAgendaViewMorvane", 5, "Væg 2027", "scenario_kind_calendar.png"}),
    KindName);

} // namespace
