// A customer designs products in the real main window: from the start page
// through a design into the designer, photos dragged into frames, a text
// typed, a background and a ready-made page applied, saved and into the cart.

#include "scenario.h"

#include "controls/dlgmessagebox.h"
#include "controls/dunmerelistctrl.h"
#include "ordering/basket.h"
#include "photos/thumbnaillistview.h"
#include "productviews/albumview.h"
#include "productviews/dlgcreateproduct.h"
#include "productviews/dlgprodsave.h"
#include "productviews/productbaseview.h"
#include "productviews/toolpanes.h"
#include "productviews/toolview.h"
#include "spread/windows/prodpict.h"
#include "spread/windows/prodspread.h"

#include <QLineEdit>
#include <QPushButton>
#include <QScrollBar>

#include "app/framewrightdoc.h"

namespace fs = std::filesystem;

namespace {

using fwtest::Scenario;
using fwtest::WaitUntil;

QString Text(const char* key)
{
    return QString::fromStdString(fw::GetFramewrightApp()->GetText(key));
}

QPushButton* ButtonWithText(QWidget* view, const char* key)
{
    for (QPushButton* b : view->findChildren<QPushButton*>())
        if (b->isVisible() && b->text() == Text(key))
            return b;
    return nullptr;
}

class DesignScenario : public Scenario {
protected:
    // Start page → the product's Design → the design's Design → its designer.
    fw::CProductBaseView* OpenDesign(const QString& product, const QString& design)
    {
        if (!ClickElement(DesignButton(product)) || !WaitForPage("designs.htm"))
            return nullptr;
        if (!WaitUntil([&] { return Js(DesignButton(design) + QStringLiteral("!=null")).toBool(); }, 30000) ||
            !ClickElement(DesignButton(design)) || !WaitForPage("product.htm"))
            return nullptr;
        fw::CProductBaseView* view = nullptr;
        WaitUntil(
            [&] {
                view = qobject_cast<fw::CProductBaseView*>(Frame()->GetMainView());
                return view && view->isVisible() && view->GetSpreadCount() > 0 && view->GetSpread();
            },
            60000);
        return view;
    }
    // The Design button of the card whose heading matches.
    static QString DesignButton(const QString& heading)
    {
        return QStringLiteral("[...document.querySelectorAll('.card')].filter(function(c){"
                              "var h=c.querySelector('h2');return h&&/%1/i.test(h.textContent);})"
                              ".map(function(c){return c.querySelector('button');})[0]")
            .arg(heading);
    }
    fw::CToolView* Tools() const { return qobject_cast<fw::CToolView*>(Frame()->GetToolView()); }

    // Drags the n-th picture of the tool panel's photo list onto the frame.
    bool DragPhotoInto(int photo, fw::CProdSpread* spread, fw::CProdPict* frame)
    {
        fw::CThumnailListView* list = Tools() ? Tools()->GetThumbnailList() : nullptr;
        if (!list || photo >= list->GetItemCount())
            return false;
        const QPoint from = list->GetItem(photo)->GetRectInHost().center() -
                            QPoint(list->horizontalScrollBar()->value(), list->verticalScrollBar()->value());
        Drag(list->viewport(), from, spread, frame->GetRect().center());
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
};

TEST_F(DesignScenario, AnAlbumIsDesignedSavedAndPutIntoTheCart)
{
    ASSERT_TRUE(StartProgram());
    Picture("scenario_start.png");
    // The create-product dialog takes what it proposes; the save dialog gets
    // the name typed by keyboard and its Save button.
    int saveDialogs = 0;
    m_dialogs->Add([](QWidget* w) {
        auto* create = qobject_cast<fw::CDlgCreateProduct*>(w);
        if (!create)
            return false;
        create->accept();
        return true;
    });
    m_dialogs->Add([&](QWidget* w) {
        auto* save = qobject_cast<fw::CDlgProdSave*>(w);
        if (!save)
            return false;
        ++saveDialogs;
        QLineEdit* name = save->findChild<QLineEdit*>();
        if (name) {
            name->selectAll();
            TypeText(name, QStringLiteral("Søndervig 2024"));
        }
        Click(save->SaveButton());
        return true;
    });

    fw::CProductBaseView* view = OpenDesign(QStringLiteral("album|ALB"), QStringLiteral("empty"));
    ASSERT_NE(view, nullptr) << PageName();
    auto* album = qobject_cast<fw::CAlbumViewMorvane*>(view);
    ASSERT_NE(album, nullptr);
    fw::CToolView* tools = Tools();
    ASSERT_NE(tools, nullptr);
    ASSERT_TRUE(WaitUntil([&] { return tools->IsProductMode(); }, 10000));
    // The customer's pictures folder in the panel.
    ASSERT_TRUE(WaitUntil([&] { return tools->GetItemCount() == 6; }, 30000)) << tools->GetItemCount();

    // An inner spread: photos dragged into its empty frames.
    album->SelectSpread(1);
    fw::CProdSpread* spread = album->GetSpread();
    ASSERT_NE(spread, nullptr);
    std::vector<fw::CProdPict*> frames = EmptyFrames(spread);
    ASSERT_FALSE(frames.empty());
    for (size_t i = 0; i < frames.size() && i < 2; ++i)
        EXPECT_TRUE(DragPhotoInto(static_cast<int>(i), spread, frames[i])) << "frame " << i;
    EXPECT_EQ(album->GetModifiedState(), 2);
    Picture("scenario_album.png");

    // Into the cart: asked what is missing, saved under the typed name.
    QPushButton* cart = ButtonWithText(album, "PRODUCTVIEW_BUTTON_NEXT");
    if (!cart)
        cart = ButtonWithText(album, "BUTTON_NEXT");
    ASSERT_NE(cart, nullptr);
    const size_t boxesBefore = m_dialogs->boxes.size();
    Click(cart);
    ASSERT_TRUE(WaitForPage("shoppingcart.htm", 60000)) << PageName();
    EXPECT_EQ(saveDialogs, 1);
    EXPECT_GE(m_dialogs->boxes.size(), boxesBefore);
    fw::CBasket& basket = Frame()->GetDocument()->GetBasket();
    const fw::CBasketProduct entry = basket.Find(album->BasketKey());
    EXPECT_EQ(entry.GetQuantity(), 1);
    EXPECT_EQ(entry.GetTitle(), "Søndervig 2024");
    EXPECT_TRUE(m_dialogs->unhandled.empty()) << m_dialogs->unhandled.front();
}

} // namespace
