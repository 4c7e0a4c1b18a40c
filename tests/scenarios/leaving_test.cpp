// A customer leaves a product that was changed: by the designer's Back, by
// the page's Products link, by closing the main window, and by going from
// the photos to the photo editor. Each road asks before the work is lost
// (or keeps the designer for the customer's return), the answers do what
// they say, and no product folder is left without its product.

#include "scenario.h"

#include "app/framewrightdoc.h"
#include "controls/dlgmessagebox.h"
#include "photos/fileopendlg.h"
#include "photos/mainview.h"
#include "photos/selectphotosview.h"
#include "photos/thumbnaillistview.h"
#include "productviews/dlgprodsave.h"
#include "productviews/productbaseview.h"
#include "productviews/store/savedproducts.h"
#include "productviews/toolview.h"
#include "spread/windows/prodpict.h"
#include "spread/windows/prodspread.h"

#include <QAbstractButton>
#include <QDialog>
#include <QLineEdit>
#include <QPointer>
#include <QTest>

#include <cstdlib>
#include <functional>

namespace fs = std::filesystem;

namespace {

using fwtest::Scenario;
using fwtest::WaitUntil;

class LeavingScenario : public Scenario {
protected:
    void SetUp() override
    {
        Scenario::SetUp();
        if (HasFatalFailure())
            return;
        // The leave question's picture, the first time it shows in a scenario.
        m_dialogs->Add([this](QWidget* w) {
            auto* box = qobject_cast<fw::DlgMessageBox*>(w);
            const char* build = std::getenv("FW_BINARY_DIR");
            if (box && box->m_strBody == Text("PRODUCTVIEW_ASK_SAVE_BODY") && !questionPictured && build && *build) {
                questionPictured = true;
                box->grab().save(QString::fromStdString((fs::path(build) / "scenario_leaving_question.png").string()));
            }
            return false;
        });
        AnswerSaveDialog(QString::fromUtf8(savedName), &saveDialogs);
        // The create-product and start-month dialogs keep what they propose;
        // the picture dialog takes the whole pictures folder.
        AcceptNewProductDialogs();
        TakeAllInThePictureDialog();
    }

    fw::CProductBaseView* Designer() const { return qobject_cast<fw::CProductBaseView*>(Frame()->GetMainView()); }
    fw::CSelectPhotosView* SelectionView() const
    {
        return qobject_cast<fw::CSelectPhotosView*>(Frame()->GetMainView());
    }
    std::string MainViewName() const
    {
        fw::CBaseView* main = Frame()->GetMainView();
        return main ? main->metaObject()->className() : "no main view";
    }
    fs::path KindFolder(int kind) const { return Frame()->GetDocument()->GetProductTypeFolder(kind); }

    // The product folders of a kind folder that hold no product: left behind.
    static std::vector<std::string> FoldersWithoutProduct(const fs::path& kindFolder)
    {
        std::vector<std::string> empty;
        std::error_code ec;
        for (const auto& entry : fs::directory_iterator(kindFolder, ec))
            if (entry.is_directory() && !fs::exists(entry.path() / "product.dat"))
                empty.push_back(entry.path().filename().string());
        return empty;
    }

    // The designer is gone from the window and the frame's cache (its
    // object goes later, with the event loop).
    bool Dropped(const QPointer<fw::CProductBaseView>& view) const
    {
        return !view || (Frame()->GetMainView() != view.data() && Frame()->GetCachedProductView() != view.data() &&
                         !view->isVisible());
    }

    // Clicks a link of the page until something shows, as a person clicks
    // again when a click on a busy machine showed nothing; false when
    // nothing shows or the page went elsewhere without it.
    bool ClickLinkUntil(const QString& element, const std::function<bool()>& shown,
                        const std::function<bool()>& unchanged)
    {
        for (int attempt = 0; attempt < 3; ++attempt) {
            if (!ClickElement(element))
                return false;
            if (WaitUntil(shown, 10000))
                return true;
            if (!unchanged())
                return false;
        }
        return false;
    }
    bool Asked() const { return !m_dialogs->boxes.empty(); }

    // Cancel on the save question: the designer still shows, its change unsaved.
    void ExpectStayed(const fw::CProductBaseView* view) const
    {
        EXPECT_EQ(Designer(), view);
        EXPECT_TRUE(view->isVisible());
        EXPECT_EQ(view->GetModifiedState(), 2);
    }

    // Clicks the designer's button that shows that text.
    bool ClickButton(fw::CProductBaseView* view, const char* key)
    {
        QAbstractButton* button = ButtonWithText(view, Text(key));
        if (!button)
            return false;
        Click(button);
        return true;
    }

    // The questions asked since the last call, by their language keys' texts.
    std::vector<std::string> TakeQuestions()
    {
        std::vector<std::string> asked;
        asked.swap(m_dialogs->boxes);
        return asked;
    }
    static std::string Question(const char* key) { return Text(key).toStdString(); }

    bool questionPictured = false;
    int saveDialogs = 0;
    const char* savedName = "Til mormor";
};

using Questions = std::vector<std::string>;

// Back from a changed card, opened from the start page: asked; Cancel keeps
// the card as it is, No drops it and its folder, Yes saves it under the
// typed name before the page before shows.
TEST_F(LeavingScenario, BackFromAChangedDesignAsksFirst)
{
    ASSERT_TRUE(StartProgram());
    const QString card = QStringLiteral("CARD-A6|card");
    const QString design = QStringLiteral("every day");
    const fs::path cards = KindFolder(6);
    QPointer<fw::CProductBaseView> view = OpenDesign(card, design);
    ASSERT_TRUE(view) << PageName();
    ASSERT_TRUE(ChangeDesign(view));
    const fs::path first = view->GetProductFolder();
    ASSERT_TRUE(fs::is_directory(first));

    const Questions saveQuestion = {Question("PRODUCTVIEW_ASK_SAVE_BODY")};
    m_dialogs->boxAnswer = fw::IDCANCEL;
    ASSERT_TRUE(ClickButton(view, "BUTTON_BACK"));
    ASSERT_TRUE(WaitUntil([&] { return !m_dialogs->boxes.empty(); }, 20000)) << "Back asks nothing";
    QTest::qWait(500);
    EXPECT_EQ(TakeQuestions(), saveQuestion);
    ASSERT_TRUE(view);
    ExpectStayed(view);
    EXPECT_EQ(PageName(), "product.htm");
    Picture("scenario_leaving_stayed.png");

    m_dialogs->boxAnswer = fw::IDNO;
    ASSERT_TRUE(ClickButton(view, "BUTTON_BACK"));
    ASSERT_TRUE(WaitForPage("designs.htm")) << PageName();
    EXPECT_EQ(TakeQuestions(), saveQuestion);
    EXPECT_TRUE(WaitUntil([&] { return Dropped(view); }, 20000)) << "the dropped designer stays";
    EXPECT_FALSE(fs::exists(first));
    EXPECT_EQ(FoldersWithoutProduct(cards), std::vector<std::string>());

    // Again, and Yes: saved under the typed name, then the page before.
    ASSERT_TRUE(WaitUntil([&] { return Js(DesignButton(design) + QStringLiteral("!=null")).toBool(); }, 30000));
    ASSERT_TRUE(ClickElement(DesignButton(design)) && WaitForPage("product.htm"));
    ASSERT_TRUE(WaitUntil(
        [&] { return (view = Designer()) && view->isVisible() && view->GetSpread() && view->GetSpreadCount() > 0; }));
    ASSERT_TRUE(ChangeDesign(view));
    const fs::path second = view->GetProductFolder();
    m_dialogs->boxAnswer = fw::IDYES;
    ASSERT_TRUE(ClickButton(view, "BUTTON_BACK"));
    ASSERT_TRUE(WaitForPage("designs.htm")) << PageName();
    EXPECT_EQ(TakeQuestions(), saveQuestion);
    EXPECT_EQ(saveDialogs, 1);
    EXPECT_TRUE(fs::exists(second / "product.dat"));
    fw::CSavedProduct saved;
    ASSERT_TRUE(Frame()->GetDocument()->GetSavedProducts().FindByFolder(second.string(), saved));
    EXPECT_EQ(saved.m_strName, savedName);
    EXPECT_EQ(FoldersWithoutProduct(cards), std::vector<std::string>());
    EXPECT_TRUE(m_dialogs->unhandled.empty()) << m_dialogs->unhandled.front();
}

// The page's Products link and closing the main window ask the same: Cancel
// stays, No drops the new product and its folder, Yes on closing saves.
TEST_F(LeavingScenario, TheProductsLinkAndClosingTheWindowAskFirst)
{
    ASSERT_TRUE(StartProgram());
    const QString card = QStringLiteral("CARD-A6|card");
    const QString design = QStringLiteral("every day");
    const Questions saveQuestion = {Question("PRODUCTVIEW_ASK_SAVE_BODY")};
    const fs::path cards = KindFolder(6);
    QPointer<fw::CProductBaseView> view = OpenDesign(card, design);
    ASSERT_TRUE(view) << PageName();
    ASSERT_TRUE(ChangeDesign(view));
    const fs::path first = view->GetProductFolder();

    const QString products = QStringLiteral("document.getElementById('home')");
    m_dialogs->boxAnswer = fw::IDCANCEL;
    const auto onTheDesign = [&] { return PageName() == "product.htm" && Designer() == view.data(); };
    ASSERT_TRUE(ClickLinkUntil(products, [&] { return Asked(); }, onTheDesign)) << "the Products link asks nothing";
    QTest::qWait(500);
    EXPECT_EQ(TakeQuestions(), saveQuestion);
    EXPECT_EQ(PageName(), "product.htm");
    EXPECT_EQ(Designer(), view.data());

    m_dialogs->boxAnswer = fw::IDNO;
    ASSERT_TRUE(ClickLinkUntil(products, [&] { return Asked(); }, onTheDesign)) << "the Products link asks nothing";
    ASSERT_TRUE(WaitForPage("default.htm")) << PageName();
    EXPECT_EQ(TakeQuestions(), saveQuestion);
    EXPECT_TRUE(WaitUntil([&] { return Dropped(view); }, 20000)) << "the dropped designer stays";
    EXPECT_FALSE(fs::exists(first));
    EXPECT_EQ(FoldersWithoutProduct(cards), std::vector<std::string>());

    // Closing the window: Cancel keeps it open on the designer; Yes saves.
    view = OpenDesign(card, design);
    ASSERT_TRUE(view) << PageName();
    ASSERT_TRUE(ChangeDesign(view));
    const fs::path second = view->GetProductFolder();
    m_dialogs->boxAnswer = fw::IDCANCEL;
    EXPECT_FALSE(Frame()->close());
    EXPECT_EQ(TakeQuestions(), saveQuestion);
    EXPECT_TRUE(Frame()->isVisible());
    EXPECT_EQ(Designer(), view.data());
    EXPECT_FALSE(fs::exists(second / "product.dat"));

    m_dialogs->boxAnswer = fw::IDYES;
    EXPECT_TRUE(Frame()->close());
    EXPECT_EQ(TakeQuestions(), saveQuestion);
    EXPECT_EQ(saveDialogs, 1);
    EXPECT_TRUE(fs::exists(second / "product.dat"));
    EXPECT_EQ(FoldersWithoutProduct(cards), std::vector<std::string>());
    EXPECT_TRUE(m_dialogs->unhandled.empty()) << m_dialogs->unhandled.front();
}

// A product begun with chosen photos: Back goes to the photos and keeps the
// designer, and Continue brings it back with the work, unasked. Edit or
// Products on the photos page would drop it: the designer shows (no picture
// of the photos over it) and asks; Cancel stays in it, No drops it and its
// folder.
TEST_F(LeavingScenario, BackToThePhotosKeepsTheDesignerAndEditAsksFirst)
{
    ASSERT_TRUE(StartProgram());
    const fs::path albums = KindFolder(2);
    ASSERT_TRUE(ClickElement(DesignButton(QStringLiteral("ALB-A4|album"))));
    ASSERT_TRUE(WaitForPage("designs.htm")) << PageName();
    ASSERT_TRUE(ClickWithMyPictures(QStringLiteral("empty")));
    fw::CSelectPhotosView* select = nullptr;
    ASSERT_TRUE(WaitUntil([&] { return (select = SelectionView()) && select->isVisible() && select->List(); }, 20000));
    Click(select->Control(fw::CSelectPhotosView::kIdAddLarge));
    ASSERT_TRUE(WaitUntil([&] { return select->List()->GetItemCount() == 6; }, 30000));
    Click(select->Control(fw::CSelectPhotosView::kIdContinue));
    QPointer<fw::CProductBaseView> view;
    ASSERT_TRUE(WaitUntil(
        [&] { return (view = Designer()) && view->isVisible() && view->GetSpread() && view->GetSpreadCount() > 0; }))
        << PageName();
    // Filled with the photos (its question about more pages answered Yes),
    // or changed by hand.
    if (!WaitUntil([&] { return view->GetModifiedState() == 2; }, 20000)) {
        ASSERT_TRUE(ChangeDesign(view));
    }
    ASSERT_EQ(view->GetModifiedState(), 2);
    QTest::qWait(300);
    TakeQuestions();
    const int emptyFrames = view->CountEmptyPhotoFrames(false);
    const fs::path folder = view->GetProductFolder();

    // Back: the photos, no question; the designer waits hidden.
    ASSERT_TRUE(ClickButton(view, "BUTTON_BACK"));
    ASSERT_TRUE(WaitForPage("selectphotos.htm")) << PageName();
    ASSERT_TRUE(WaitUntil([&] { return SelectionView() == select && select->isVisible(); }, 60000))
        << "main view " << MainViewName() << " " << Frame()->GetMainView() << ", the photos' view " << select
        << ", the designer " << view.data() << ", page " << PageName();
    EXPECT_EQ(TakeQuestions(), Questions());
    ASSERT_TRUE(view);
    EXPECT_EQ(Frame()->GetCachedProductView(), view.data());
    EXPECT_TRUE(fs::is_directory(folder));

    // Continue: the same designer with the work, unasked.
    Click(select->Control(fw::CSelectPhotosView::kIdContinue));
    ASSERT_TRUE(WaitUntil([&] { return Designer() == view.data() && view->isVisible(); }, 30000)) << PageName();
    EXPECT_EQ(view->GetModifiedState(), 2);
    EXPECT_EQ(view->CountEmptyPhotoFrames(false), emptyFrames);
    EXPECT_EQ(TakeQuestions(), Questions());

    // Back again, then Edit on the photos page: the designer shows and asks.
    const Questions saveQuestion = {Question("PRODUCTVIEW_ASK_SAVE_BODY")};
    ASSERT_TRUE(ClickButton(view, "BUTTON_BACK"));
    ASSERT_TRUE(WaitForPage("selectphotos.htm")) << PageName();
    ASSERT_TRUE(WaitUntil([&] { return SelectionView() == select && select->isVisible(); }, 20000));
    const QString edit = QStringLiteral("document.getElementById('edit')");
    const auto onThePhotos = [&] { return SelectionView() == select; };
    m_dialogs->boxAnswer = fw::IDCANCEL;
    ASSERT_TRUE(ClickLinkUntil(edit, [&] { return Asked(); }, onThePhotos))
        << "Edit drops the designer unasked: " << MainViewName() << ", " << PageName();
    QTest::qWait(500);
    EXPECT_EQ(TakeQuestions(), saveQuestion);
    ASSERT_TRUE(view);
    ExpectStayed(view);
    EXPECT_EQ(view->CountEmptyPhotoFrames(false), emptyFrames);
    EXPECT_EQ(qobject_cast<fw::CMainView*>(Frame()->GetMainView()), nullptr);

    // Back, then the page's Products: the question stands over the designer
    // itself, not over a picture of the photos left.
    ASSERT_TRUE(ClickButton(view, "BUTTON_BACK"));
    ASSERT_TRUE(WaitUntil([&] { return SelectionView() == select && select->isVisible(); }, 20000));
    bool designerInSight = false;
    m_dialogs->Add([&](QWidget* w) {
        if (qobject_cast<fw::DlgMessageBox*>(w) && view)
            designerInSight = Designer() == view.data() && view->isVisible() &&
                              !Frame()->GetOnlineView()->IsAnswerCovered();
        return false;
    });
    ASSERT_TRUE(ClickLinkUntil(QStringLiteral("document.getElementById('home')"), [&] { return Asked(); }, onThePhotos))
        << "Products drops the designer unasked: " << MainViewName() << ", " << PageName();
    EXPECT_EQ(TakeQuestions(), saveQuestion);
    EXPECT_TRUE(designerInSight);
    ASSERT_TRUE(view);
    ExpectStayed(view);
    Picture("scenario_leaving_products_cancelled.png");

    // Back to the photos once more, Edit, No: the editor, the product gone.
    ASSERT_TRUE(ClickButton(view, "BUTTON_BACK"));
    ASSERT_TRUE(WaitUntil([&] { return SelectionView() == select && select->isVisible(); }, 20000));
    m_dialogs->boxAnswer = fw::IDNO;
    ASSERT_TRUE(ClickLinkUntil(edit, [&] { return Asked(); }, onThePhotos))
        << "Edit drops the designer unasked: " << MainViewName() << ", " << PageName();
    ASSERT_TRUE(WaitUntil(
        [&] {
            auto* editor = qobject_cast<fw::CMainView*>(Frame()->GetMainView());
            return editor && editor->isVisible();
        },
        20000))
        << "Edit shows no editor";
    EXPECT_EQ(TakeQuestions(), saveQuestion);
    EXPECT_TRUE(WaitUntil([&] { return Dropped(view); }, 20000)) << "the dropped designer stays";
    EXPECT_FALSE(fs::exists(folder));
    EXPECT_EQ(FoldersWithoutProduct(albums), std::vector<std::string>());
    EXPECT_TRUE(m_dialogs->unhandled.empty()) << m_dialogs->unhandled.front();
}

} // namespace

// More photos for a changed design: the designer's Add photos shows the
// photos page with the design's photos; its Back returns to the same
// designer, unasked, under the product page with its cart link.
TEST_F(LeavingScenario, AddPhotosAndBackReturnToTheDesignUnasked)
{
    ASSERT_TRUE(StartProgram());
    QPointer<fw::CProductBaseView> view = OpenDesign(QStringLiteral("ALB-A4|album"), QStringLiteral("empty"));
    ASSERT_TRUE(view) << PageName();
    ASSERT_TRUE(ChangeDesign(view));
    TakeQuestions();
    fw::CThumnailListView* panel = Tools()->GetThumbnailList();
    const int panelPhotos = panel->GetItemCount();
    ASSERT_GT(panelPhotos, 0);

    ASSERT_TRUE(OpenPhotosPage()) << PageName();
    fw::CSelectPhotosView* select = nullptr;
    ASSERT_TRUE(WaitUntil([&] { return (select = SelectionView()) && select->isVisible() && select->List(); }, 20000));
    EXPECT_TRUE(WaitUntil([&] { return select->List()->GetItemCount() == panelPhotos; }, 30000))
        << select->List()->GetItemCount() << " of " << panelPhotos;
    EXPECT_EQ(select->List()->GetItemFileName(0), panel->GetItemFileName(0));

    Click(select->Control(fw::CSelectPhotosView::kIdBack));
    ASSERT_TRUE(WaitForPage("product.htm")) << PageName();
    ASSERT_TRUE(WaitUntil([&] { return Designer() == view.data() && view->isVisible(); }, 20000)) << MainViewName();
    EXPECT_EQ(TakeQuestions(), Questions());
    EXPECT_EQ(view->GetModifiedState(), 2);
    EXPECT_TRUE(Js(QStringLiteral("document.getElementById('cart') !== null")).toBool());
    Picture("scenario_leaving_add_photos_back.png");
}
