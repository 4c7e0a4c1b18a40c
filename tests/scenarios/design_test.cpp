// A customer designs products in the real main window: from the start page
// through a design into the designer, photos dragged into frames, a text
// typed, a background and a ready-made page applied, saved and into the cart.

#include "scenario.h"

#include "controls/dlgmessagebox.h"
#include "controls/dunmerelistctrl.h"
#include "ordering/basket.h"
#include "photos/selectphotosview.h"
#include "photos/thumbnaillistview.h"
#include "productviews/albumview.h"
#include "productviews/dlgcreateproduct.h"
#include "productviews/dlgprodsave.h"
#include "productviews/productbaseview.h"
#include "productviews/toolpanes.h"
#include "productviews/toolview.h"
#include "spread/windows/prodpict.h"
#include "spread/windows/prodspread.h"
#include "spread/windows/prodtext.h"

#include <QAbstractButton>
#include <QColor>
#include <QImage>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QRadioButton>
#include <QScrollBar>

#include <algorithm>
#include <memory>

#include "app/framewrightdoc.h"

namespace fs = std::filesystem;

namespace {

using fwtest::Scenario;
using fwtest::WaitUntil;

class DesignScenario : public Scenario {
protected:
    // Drags the n-th picture of the tool panel's photo list onto the frame.
    bool DragPhotoInto(int photo, fw::CProdSpread* spread, fw::CProdPict* frame)
    {
        fw::CThumnailListView* list = Tools() ? Tools()->GetThumbnailList() : nullptr;
        if (!list || photo >= list->GetItemCount())
            return false;
        Drag(list->viewport(), ItemPoint(list, photo), spread, frame->GetRect().center());
        return !frame->IsEmpty();
    }
    // The spread's empty photo frames, symbols left out.
    static std::vector<fw::CProdPict*> EmptyFrames(fw::CProdSpread* spread)
    {
        std::vector<fw::CProdPict*> frames;
        for (fw::CProdCtrl* c : spread->GetControls())
            if (auto* pict = dynamic_cast<fw::CProdPict*>(c); pict && pict->IsVisible() && !pict->IsSymbol() &&
                                                               pict->IsEmpty())
                frames.push_back(pict);
        return frames;
    }
    // Clicks the spread list's entry of that spread, as a person picks a page.
    static bool PickSpread(fw::CProductBaseView* view, int index)
    {
        fw::DunmereListCtrl* list = view->GetSpreadList();
        if (list && list->isVisible() && index < list->GetItemCount()) {
            list->EnsureVisible(index);
            const QPoint at = list->GetItem(index)->GetRectInHost().center() -
                              QPoint(list->horizontalScrollBar()->value(), list->verticalScrollBar()->value());
            Click(list->viewport(), at);
        } else if (index != view->GetCurrentSpread()) {
            return false;
        }
        return WaitUntil([&] { return view->GetCurrentSpread() == index && view->GetSpread(); }, 10000);
    }
    // Drags an entry of a pane (the first by default) onto a point of the spread.
    bool DragPaneEntryOnto(fw::CListPane& pane, int tab, fw::CProdSpread* spread, QPoint at, int entry = 0)
    {
        fw::CToolView* tools = Tools();
        if (!tools->IsTabShown(tab))
            return false;
        Click(tools->Tab(tab));
        if (!WaitUntil([&] { return pane.EntryCount() > 0; }, 10000))
            return false;
        fw::DunmereListCtrl* list = pane.List();
        entry = std::min(entry, pane.EntryCount() - 1);
        list->EnsureVisible(entry);
        const QPoint from = list->GetItem(entry)->GetRectInHost().center() -
                            QPoint(list->horizontalScrollBar()->value(), list->verticalScrollBar()->value());
        Drag(list->viewport(), from, spread, at);
        return true;
    }
    // Fills the empty photo frames of the spread from the panel's list.
    int FillFrames(fw::CProdSpread* spread, int first)
    {
        int filled = 0;
        const std::vector<fw::CProdPict*> frames = EmptyFrames(spread);
        for (size_t i = 0; i < frames.size(); ++i)
            filled += DragPhotoInto((first + static_cast<int>(i)) % 6, spread, frames[i]) ? 1 : 0;
        return filled;
    }
    int saveDialogs = 0;
};

// One road per kind of product: designed on its first spreads, saved by
// its Save button, then Into the cart.
struct Road {
    const char* product;   // the start page's card
    const char* design;    // the designs page's card
    const char* name;      // typed into the save dialog
    bool everySpread;      // ordered only when every frame and text is filled
    const char* picture;
};

class DesignRoad : public DesignScenario, public ::testing::WithParamInterface<Road> {};

TEST_P(DesignRoad, DesignedSavedAndIntoTheCart)
{
    const Road road = GetParam();
    ASSERT_TRUE(StartProgram());
    Picture("scenario_start.png");
    AnswerSaveDialog(QString::fromUtf8(road.name), &saveDialogs);
    AcceptNewProductDialogs();

    fw::CProductBaseView* view = OpenDesign(QString::fromLatin1(road.product), QString::fromLatin1(road.design));
    ASSERT_NE(view, nullptr) << PageName();
    fw::CToolView* tools = Tools();
    ASSERT_NE(tools, nullptr);
    ASSERT_TRUE(WaitUntil([&] { return tools->IsProductMode(); }, 10000));
    // The customer's pictures folder is in the panel.
    ASSERT_TRUE(WaitUntil([&] { return tools->GetItemCount() == 6; }, 30000)) << tools->GetItemCount();
    // The folder box above it names that folder.
    EXPECT_EQ(tools->RecentFolderBox()->currentText().toStdString(), PicturesFolder().string());

    const int spreads = road.everySpread ? view->GetSpreadCount() : std::min(2, view->GetSpreadCount());
    // A ready-made page dragged onto the last spread to be designed, before
    // its frames are filled.
    ASSERT_TRUE(PickSpread(view, spreads - 1));
    {
        fw::CProdSpread* spread = view->GetSpread();
        const int page = spread->PageAtPoint(spread->width() / 4, spread->height() / 2);
        const int before = spread->GetPagePredefPageId(page);
        if (DragPaneEntryOnto(tools->PredefPages(), fw::CToolView::kPagePredef, spread,
                              QPoint(spread->width() / 4, spread->height() / 2))) {
            EXPECT_TRUE(WaitUntil([&] { return view->GetSpread()->GetPagePredefPageId(page) > 0; }, 10000));
            EXPECT_EQ(view->GetModifiedState(), 2) << "ready-made page " << before << " -> "
                                                   << view->GetSpread()->GetPagePredefPageId(page);
        }
        Click(tools->Tab(fw::CToolView::kPagePhotos));
    }
    int filled = 0;
    for (int i = spreads - 1; i >= 0; --i) {
        ASSERT_TRUE(PickSpread(view, i)) << "spread " << i;
        fw::CProdSpread* spread = view->GetSpread();
        filled += FillFrames(spread, i);
        TypeTexts(spread, QStringLiteral("Tak for sidst"));
        EXPECT_TRUE(EmptyFrames(spread).empty()) << "spread " << i << " keeps empty frames";
    }
    EXPECT_GT(filled, 0);
    fw::CProdSpread* spread = view->GetSpread();
    // A background other than the page's dragged onto the left page.
    const QPoint onPage(spread->width() / 4, spread->height() / 2);
    const int page = spread->PageAtPoint(onPage.x(), onPage.y());
    const int backgroundBefore = spread->GetPageBackgroundId(page);
    if (tools->IsTabShown(fw::CToolView::kPageBackgrounds)) {
        for (int entry = 0; entry < 3 && view->GetSpread()->GetPageBackgroundId(page) == backgroundBefore; ++entry)
            DragPaneEntryOnto(tools->Backgrounds(), fw::CToolView::kPageBackgrounds, spread, onPage, entry);
        EXPECT_NE(view->GetSpread()->GetPageBackgroundId(page), backgroundBefore) << "background";
    }
    EXPECT_EQ(view->GetModifiedState(), 2);
    Picture(road.picture);

    // Saved by its button under the typed name.
    QAbstractButton* save = ButtonWithText(view, Text("BUTTON_SAVE"));
    ASSERT_NE(save, nullptr);
    Click(save);
    ASSERT_TRUE(WaitUntil([&] { return view->GetModifiedState() == 3; }, 30000));
    EXPECT_EQ(saveDialogs, 1);
    // The customer is told, by the product's name, that it is saved.
    EXPECT_TRUE(WaitUntil([&] { return view->SavedNotice() && view->SavedNotice()->isVisible(); }, 10000));
    if (view->SavedNotice()) {
        EXPECT_TRUE(view->SavedNotice()->text().contains(QString::fromUtf8(road.name)))
            << view->SavedNotice()->text().toStdString();
    }
    Picture(std::string("scenario_saved_") + road.picture);
    const fs::path folder = view->GetProductFolder();
    EXPECT_TRUE(fs::exists(folder / "product.dat"));

    // Into the cart: the saved product goes in as it is.
    QAbstractButton* cart = ButtonWithText(view, Text("PRODUCTVIEW_BUTTON_NEXT"));
    ASSERT_NE(cart, nullptr);
    const fw::CBasketProduct key = view->BasketKey();
    Click(cart);
    ASSERT_TRUE(WaitForPage("shoppingcart.htm", 60000)) << PageName() << " " << ::testing::PrintToString(m_dialogs->boxes);
    fw::CBasket& basket = Frame()->GetDocument()->GetBasket();
    const fw::CBasketProduct entry = basket.Find(key);
    EXPECT_EQ(entry.GetQuantity(), 1);
    EXPECT_EQ(entry.GetTitle(), road.name);
    EXPECT_EQ(entry.GetPath(), folder.string());
    // The cart page lists it by its name.
    EXPECT_TRUE(WaitUntil(
        [&] { return Js("document.body.innerText").toString().contains(QString::fromUtf8(road.name)); }, 30000));
    // Priced, every line shows its price, a line the lab adds too.
    ASSERT_TRUE(ClickElement(QStringLiteral("document.getElementById('calculate')")));
    const QString emptyPrices = QStringLiteral(
        "Array.from(document.querySelectorAll('#lines td.price')).filter(c => !c.textContent.trim()).length");
    EXPECT_TRUE(WaitUntil([&] { return !Js(QStringLiteral("document.getElementById('totals').innerText")).toString().isEmpty() &&
                                       Js(emptyPrices).toInt() == 0; },
                          60000))
        << Js(QStringLiteral("document.getElementById('lines').innerText")).toString().toStdString();
    Picture(std::string("scenario_cart_") + road.picture);
    EXPECT_EQ(saveDialogs, 1) << "a saved product goes into the cart without a second save";
    EXPECT_TRUE(m_dialogs->unhandled.empty()) << m_dialogs->unhandled.front();
}

// The sample's album type is made with 20 to 60 pages; its empty design
// holds two besides the cover. The create box, the designer's page numbers
// and the cart count the same two pages, and the box says, as the cart and
// the question before the cart do, that the album is charged as 20.
TEST_F(DesignScenario, AnAlbumShorterThanItsTypeCountsItsPagesAlikeFromTheCreateBoxToTheCart)
{
    ASSERT_TRUE(StartProgram());
    AnswerSaveDialog(QStringLiteral("Kort album"), &saveDialogs);
    TakeAllInThePictureDialog();
    // The create box: what it says of the pages; the customer fills by hand.
    QString box;
    m_dialogs->Add([&](QWidget* w) {
        auto* dialog = qobject_cast<fw::CDlgCreateProduct*>(w);
        if (!dialog)
            return false;
        box = dialog->PagesLabel()->text();
        QRadioButton* byHand = dialog->ManualFillButton();
        Click(byHand, QPoint(8, byHand->height() / 2));   // on its circle
        if (QAbstractButton* next = ButtonWithText(w, Text("DIALOG_CREATE_PRODUCT_NEXT")))
            Click(next);
        else
            dialog->accept();
        return true;
    });
    fw::CSelectPhotosView* select = ChooseMyPictures(QStringLiteral("ALB-A4|album"), QStringLiteral("empty"), 6);
    ASSERT_NE(select, nullptr) << PageName();
    EXPECT_GT(select->List()->GetCoverCount(), 0) << "an album's cover box";
    EXPECT_EQ(select->IntroText(), Text("SELECTPHOTO_INTROTEXT"));
    Click(select->Control(fw::CSelectPhotosView::kIdContinue));
    fw::CProductBaseView* view = nullptr;
    ASSERT_TRUE(WaitUntil([&] { return (view = qobject_cast<fw::CProductBaseView*>(Frame()->GetMainView())) &&
                                       view->isVisible() && view->GetSpread(); },
                          60000))
        << PageName();
    EXPECT_EQ(box, Text("DIALOG_CREATE_PRODUCT_NOPAGES") + QStringLiteral(" 2 (charged as 20 pages, the least the lab makes)"));
    ASSERT_TRUE(WaitUntil([&] { return Tools()->IsProductMode() && Tools()->GetItemCount() == 6; }, 30000));

    ASSERT_TRUE(WaitUntil([&] { return view->GetSpreadCount() > 0; }, 30000));
    ASSERT_EQ(view->GetSpreadCount(), 2) << ::testing::PrintToString(m_dialogs->boxes);
    for (int i = 0; i < view->GetSpreadCount(); ++i) {
        ASSERT_TRUE(PickSpread(view, i)) << "spread " << i;
        FillFrames(view->GetSpread(), i);
    }
    const QString page = Text("PRODUCTVIEW_PAGE");
    EXPECT_EQ(view->GetPageLabel(0), page + QStringLiteral(" 1 / 2"));
    EXPECT_EQ(view->GetPageLabel(1), page + QStringLiteral(" 2 / 2"));
    Picture("scenario_album_short.png");

    const fw::CBasketProduct key = view->BasketKey();
    QAbstractButton* cart = ButtonWithText(view, Text("PRODUCTVIEW_BUTTON_NEXT"));
    ASSERT_NE(cart, nullptr);
    Click(cart);
    ASSERT_TRUE(WaitForPage("shoppingcart.htm", 60000)) << PageName() << " " << ::testing::PrintToString(m_dialogs->boxes);
    EXPECT_EQ(std::count(m_dialogs->boxes.begin(), m_dialogs->boxes.end(),
                         Text("PRODUCTVIEW_TOO_FEW_PAGES_BODY").toStdString()),
              1)
        << ::testing::PrintToString(m_dialogs->boxes);
    EXPECT_EQ(Frame()->GetDocument()->GetBasket().Find(key).GetPages(), 2);
    // Its line: two pages, charged as twenty.
    const QString line = QStringLiteral("[...document.querySelectorAll('#lines tr')].filter(function(r){"
                                        "return r.innerText.indexOf('Kort album')>=0;})[0]");
    ASSERT_TRUE(WaitUntil([&] { return Js(line + QStringLiteral("!=null")).toBool(); }, 30000));
    EXPECT_EQ(Js(line + QStringLiteral(".cells[1].textContent")).toString(), QStringLiteral("2"));
    EXPECT_TRUE(Js(line + QStringLiteral(".innerText")).toString().contains(QStringLiteral("Charged as 20 pages")))
        << Js(line + QStringLiteral(".innerText")).toString().toStdString();
    Picture("scenario_cart_album_short.png");
    EXPECT_TRUE(m_dialogs->unhandled.empty()) << m_dialogs->unhandled.front();
}

// The photo selection counts a product's photos as its designer does: the
// page's range, for the product about to be made and again after Back from
// its designer, calls the chosen photos too few, enough or too many exactly
// when the designer does (its filling names the photos left out; Into the
// cart asks about empty frames). Back lands under the product's own title.
struct PhotoCount {
    const char* name;
    const char* product;
    const char* design;
    int pictures;
    int least, most;     // the page's range after Back from the designer
    const char* title;   // the page's heading there
};

class PhotoCountRoad : public DesignScenario, public ::testing::WithParamInterface<PhotoCount> {
protected:
    enum Verdict { kTooFew, kEnough, kTooMany };
    static Verdict PageVerdict(fw::CSelectPhotosView* select)
    {
        const int chosen = select->List()->GetItemCount();
        return chosen < select->WantedMinimum() ? kTooFew : chosen > select->WantedMaximum() ? kTooMany : kEnough;
    }
    bool Told(const char* key) const
    {
        const std::string text = Text(key).toStdString();
        return std::any_of(m_dialogs->boxes.begin(), m_dialogs->boxes.end(),
                           [&](const std::string& body) { return body.rfind(text, 0) == 0; });
    }
};

TEST_P(PhotoCountRoad, ThePhotoSelectionCountsAsTheDesignerDoes)
{
    const PhotoCount row = GetParam();
    // The pictures folder holds the photos chosen: the first of the six,
    // and more of the same size.
    for (int i = row.pictures; i < 6; ++i)
        fs::remove(PicturesFolder() / ("photo" + std::to_string(i + 1) + ".jpg"));
    for (int i = 6; i < row.pictures; ++i) {
        QImage photo(1800, 1200, QImage::Format_RGB32);
        photo.fill(QColor::fromHsv(i * 37 % 360, 160, 200));
        ASSERT_TRUE(photo.save(QString::fromStdString((PicturesFolder() / ("photo" + std::to_string(i + 1) + ".jpg")).string()),
                               "JPEG", 90));
    }
    ASSERT_TRUE(StartProgram());
    TakeAllInThePictureDialog();
    AcceptNewProductDialogs();   // filled automatically, as proposed
    AnswerSaveDialog(QStringLiteral("Counted"));

    fw::CSelectPhotosView* select =
        ChooseMyPictures(QString::fromLatin1(row.product), QString::fromLatin1(row.design), row.pictures);
    ASSERT_NE(select, nullptr) << PageName();
    const Verdict before = PageVerdict(select);
    const QString footerBefore = select->FooterText();
    Click(select->Control(fw::CSelectPhotosView::kIdContinue));
    fw::CProductBaseView* view = nullptr;
    ASSERT_TRUE(WaitUntil([&] { return (view = qobject_cast<fw::CProductBaseView*>(Frame()->GetMainView())) &&
                                       view->isVisible() && view->GetSpread() && view->GetModifiedState() == 2; },
                          60000))
        << PageName();

    // Back: the photos under the product's title, counted by the designer.
    QAbstractButton* back = ButtonWithText(view, Text("BUTTON_BACK"));
    ASSERT_NE(back, nullptr);
    Click(back);
    ASSERT_TRUE(WaitForPage("selectphotos.htm")) << PageName();
    ASSERT_TRUE(WaitUntil([&] { return Frame()->GetMainView() == select && select->isVisible(); }, 30000));
    EXPECT_EQ(select->List()->GetItemCount(), row.pictures);
    EXPECT_EQ(select->WantedMinimum(), row.least) << select->FooterText().toStdString();
    EXPECT_EQ(select->WantedMaximum(), row.most) << select->FooterText().toStdString();
    EXPECT_TRUE(WaitUntil([&] {
        return Js(QStringLiteral("document.getElementById('title').textContent")).toString() ==
               QString::fromLatin1(row.title);
    }, 10000)) << Js(QStringLiteral("document.getElementById('title').textContent")).toString().toStdString();
    Picture(std::string("scenario_photo_count_") + row.name + ".png");
    const Verdict after = PageVerdict(select);

    // Continue: the same designer; Into the cart gives its word on the frames.
    Click(select->Control(fw::CSelectPhotosView::kIdContinue));
    ASSERT_TRUE(WaitUntil([&] { return Frame()->GetMainView() == view && view->isVisible(); }, 30000)) << PageName();
    QAbstractButton* cart = ButtonWithText(view, Text("PRODUCTVIEW_BUTTON_NEXT"));
    ASSERT_NE(cart, nullptr);
    Click(cart);
    const Verdict designer =
        Told("PRODUCTVIEW_TOO_MANY_PICTURES") ? kTooMany
        : Told("PRODUCTVIEW_MANY_EMPTY_IMAGES_BODY") || Told("PRODUCTVIEW_TOO_MANY_EMPTY_CANNOT_ORDER_BODY") ||
                Told("PRODUCTVIEW_NOT_FULL_BODY")
            ? kTooFew
            : kEnough;
    EXPECT_EQ(before, designer) << "before the design: " << footerBefore.toStdString() << "; "
                                << ::testing::PrintToString(m_dialogs->boxes);
    EXPECT_EQ(after, designer) << "after Back: " << select->FooterText().toStdString() << "; "
                               << ::testing::PrintToString(m_dialogs->boxes);
    EXPECT_TRUE(m_dialogs->unhandled.empty()) << m_dialogs->unhandled.front();
}

INSTANTIATE_TEST_SUITE_P(
    EveryKind, PhotoCountRoad,
    ::testing::Values(
        // 24 pages grown for 24 photos, the cover left empty: enough.
        PhotoCount{"album24", "ALB-A4|album", "empty", 24, 21, 59, "Photo album A4"},
        // Two photos for the cover and two pages: too few.
        PhotoCount{"album2", "ALB-A4|album", "empty", 2, 3, 59, "Photo album A4"},
        // One front: five of six left out.
        PhotoCount{"card6", "CARD-A6|card", "every day", 6, 1, 1, "Greeting card"},
        // 53 weeks and the cover: six are far too few.
        PhotoCount{"planner6", "AGD-A5|planner|agenda", "week on every", 6, 109, 135, "Week planner"}),
    [](const ::testing::TestParamInfo<PhotoCount>& info) { return std::string(info.param.name); });

INSTANTIATE_TEST_SUITE_P(
    EveryKind, DesignRoad,
    ::testing::Values(Road{"ALB-A4|album", "empty", "Søndervig 2024", false, "scenario_album.png"},
                      Road{"CARD-A6|card", "every day", "Grüße aus Köln", true, "scenario_card.png"},
                      Road{"AGD-A5|planner|agenda", "week on every", "Året rundt", true, "scenario_agenda.png"}),
    [](const ::testing::TestParamInfo<Road>& info) {
        return std::string(info.index == 0 ? "Album" : info.index == 1 ? "Card" : "Agenda");
    });

} // namespace
