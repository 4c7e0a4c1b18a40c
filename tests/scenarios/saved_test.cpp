// A customer keeps two week planners under names of their own, finds both on
// the saved-products page, opens each from there and deletes one of them.

#include "scenario.h"

#include "common/filesizelimit.h"

#include "controls/dlgmessagebox.h"
#include "core/shared/xmlnode.h"
#include "photos/thumbnaillistview.h"
#include "app/framewrightdoc.h"
#include "ordering/basket.h"
#include "productviews/dlgprodsave.h"
#include "productviews/dlgproductpreview.h"
#include "productviews/productbaseview.h"
#include "productviews/store/productfile.h"
#include "productviews/toolview.h"
#include "spread/windows/prodpict.h"
#include "spread/windows/prodpreviewcontainer.h"
#include "spread/windows/prodspread.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDialog>
#include <QPointer>
#include <QLineEdit>
#include <QTest>
#include <QImage>
#include <QWebEngineView>

#include <algorithm>
#include <map>
#include <set>
#include <memory>
#include <optional>

namespace fs = std::filesystem;

namespace {

using fwtest::Scenario;
using fwtest::WaitUntil;

class SavedProducts : public Scenario {
protected:
    void SetUp() override
    {
        Scenario::SetUp();
        if (HasFatalFailure())
            return;
        // The save dialog gets the name of the moment, typed; the start-month
        // dialog keeps what it proposes.
        m_dialogs->Add([this](QWidget* w) {
            auto* save = qobject_cast<fw::CDlgProdSave*>(w);
            if (!save)
                return false;
            ++saveDialogs;
            QLineEdit* edit = save->findChild<QLineEdit*>();
            namesOffered.push_back(edit ? edit->text().toStdString() : std::string());
            if (edit) {
                edit->selectAll();
                TypeText(edit, typedName);
            }
            // Enter in the name field, or the Save button.
            if (pressEnter && edit)
                QTest::keyClick(edit, Qt::Key_Return);
            else
                Click(save->SaveButton());
            return true;
        });
        AcceptNewProductDialogs();
    }

    // The product's name as its file holds it.
    static std::string NameInFile(const fs::path& folder)
    {
        std::unique_ptr<fw::CXmlNode> root;
        if (fw::LoadProductFile(folder, false, root) != 0 || !root)
            return "(no file)";
        return root->GetChildText("name");
    }

    // A new product of a design with pictures dragged into the free frames of
    // its current spread (the first one only unless every one).
    fw::CProductBaseView* Design(const QString& product, const QString& design, bool everyFrame)
    {
        fw::CProductBaseView* view = OpenDesign(product, design);
        if (!view)
            return nullptr;
        fw::CToolView* tools = Tools();
        if (!WaitUntil([&] { return tools->IsProductMode() && tools->GetItemCount() == 6; }, 30000))
            return nullptr;
        fw::CProdSpread* spread = view->GetSpread();
        std::vector<fw::CProdPict*> frames;
        for (fw::CProdCtrl* c : spread->GetControls())
            if (auto* f = dynamic_cast<fw::CProdPict*>(c); f && f->IsVisible() && !f->IsSymbol() && f->IsEmpty())
                frames.push_back(f);
        if (!everyFrame && frames.size() > 1)
            frames.resize(1);
        int photo = 0;
        for (fw::CProdPict* frame : frames) {
            fw::CThumnailListView* list = tools->GetThumbnailList();
            Drag(list->viewport(), ItemPoint(list, photo++ % 6), spread, frame->GetRect().center());
        }
        EXPECT_EQ(view->GetModifiedState(), 2) << "pictures dragged in change the product";
        return view;
    }

    // The view's Save button, and the dialog answered with that name typed.
    fs::path Save(fw::CProductBaseView* view, const QString& name)
    {
        typedName = name;
        const int dialogs = saveDialogs;
        QAbstractButton* save = ButtonWithText(view, Text("BUTTON_SAVE"));
        if (!save)
            return {};
        Click(save);
        if (!WaitUntil([&] { return saveDialogs > dialogs && view->GetModifiedState() == 3; }, 60000))
            return {};
        return view->GetProductFolder();
    }

    // A new week planner with a picture in its first spread, saved by name.
    fs::path DesignAndSave(const QString& name)
    {
        fw::CProductBaseView* view =
            Design(QStringLiteral("AGD-A5|planner|agenda"), QStringLiteral("week on every"), false);
        return view ? Save(view, name) : fs::path();
    }

    // The Products link of the product page, as a person leaves the designer.
    bool LeaveForTheStartPage() { return ClickElement(QStringLiteral("document.getElementById('home')")) && WaitForPage("default.htm"); }

    // The saved-products page's rows by the names they show.
    QStringList SavedNames() const
    {
        return Js(QStringLiteral("[...document.querySelectorAll('#products tr.product b')].map(function(b){return b.textContent;})"))
            .toStringList();
    }
    QString SavedButton(const QString& name, const char* kind) const
    {
        return QStringLiteral("[...document.querySelectorAll('#products tr.product')].filter(function(r){"
                              "return r.querySelector('b').textContent===%1;}).map(function(r){"
                              "return r.querySelector('button.%2');})[0]")
            .arg(QStringLiteral("'") + name + QStringLiteral("'"), QString::fromLatin1(kind));
    }
    bool OpenSavedPage()
    {
        return ClickElement(QStringLiteral("document.getElementById('saved')")) && WaitForPage("saved.htm");
    }

    // Clicks a page element that asks its own question (a box that leaves
    // the page running) and answers it by its button; the question's text,
    // or "" when none showed. Boxes already open are someone else's.
    std::string ClickAndAnswer(const QString& element, int answer)
    {
        const auto boxes = [] {
            std::vector<fw::DlgMessageBox*> open;
            for (QWidget* w : QApplication::topLevelWidgets())
                if (auto* b = qobject_cast<fw::DlgMessageBox*>(w); b && b->isVisible() && !b->isModal())
                    open.push_back(b);
            return open;
        };
        const std::vector<fw::DlgMessageBox*> before = boxes();
        if (!ClickElement(element))
            return {};
        fw::DlgMessageBox* box = nullptr;
        WaitUntil(
            [&] {
                for (fw::DlgMessageBox* b : boxes())
                    if (std::find(before.begin(), before.end(), b) == before.end())
                        box = b;
                return box != nullptr;
            },
            30000);
        if (!box)
            return {};
        const std::string body = box->m_strBody.toStdString();
        for (int id : {1013, 1032, 1035})
            if (box->AnswerOf(id) == answer && box->Button(id) && box->Button(id)->isVisible()) {
                Click(box->Button(id));
                break;
            }
        return body;
    }

    // The questions a designer asks before it is left, of those seen.
    std::vector<std::string> LeaveQuestions() const
    {
        std::vector<std::string> asked;
        for (const std::string& body : m_dialogs->boxes)
            if (QString::fromStdString(body) == Text("PRODUCTVIEW_ASK_SAVE_BODY") ||
                QString::fromStdString(body) == Text("PRODUCTVIEW_ASK_SAVE_CHANGE_BODY"))
                asked.push_back(body);
        return asked;
    }

    // The pictures of each page, by their sizes, as the product's file holds
    // them (a file that is missing shows nothing) and as the designer shows
    // them, spread by spread.
    using PagePictures = std::map<int, std::multiset<std::string>>;
    static std::string SizeText(int w, int h) { return std::to_string(w) + "x" + std::to_string(h); }
    void ExpectPicturesAsSaved(fw::CProductBaseView* view, const std::string& name, bool& firstPictured)
    {
        const fs::path folder = view->GetProductFolder();
        std::unique_ptr<fw::CXmlNode> root;
        ASSERT_EQ(fw::LoadProductFile(folder, fw::IsProdXmlScrambled(App().GetConfigValue("ENCRYPT_PROD_XML")), root),
                  0)
            << name;
        const std::vector<fw::CXmlNode*> spreads = root->CollectElements("spread");
        ASSERT_EQ(view->GetSpreadCount(), static_cast<int>(spreads.size())) << name;
        for (size_t i = 0; i < spreads.size(); ++i) {
            PagePictures saved;
            int page = 0;
            for (const auto& child : spreads[i]->Children()) {
                if (child->Name() != "page")
                    continue;
                ++page;
                for (const auto& photo : child->Children()) {
                    const std::string file = photo->Name() == "photo" ? photo->GetChildText("filename") : "";
                    if (file.empty() || photo->GetChildInt("symbol") != 0 || !fs::exists(folder / file))
                        continue;
                    saved[page].insert(SizeText(photo->GetChildInt("width"), photo->GetChildInt("height")));
                }
            }
            if (i == 0)
                firstPictured = !saved.empty();
            // Spreads without pictures are passed over, but for the first.
            if (saved.empty() && i > 0)
                continue;
            if (!PickSpread(view, static_cast<int>(i)))
                view->SelectSpread(static_cast<int>(i));
            PagePictures shown;
            const auto placed = [&] {
                shown.clear();
                fw::CProdSpread* spread = view->GetSpread();
                if (!spread || view->GetCurrentSpread() != static_cast<int>(i))
                    return false;
                for (const auto& entry : spread->PictEntries())
                    if (auto* pict = dynamic_cast<fw::CProdPict*>(entry->control.get());
                        pict && !pict->IsSymbol() && !pict->IsEmpty())
                        shown[entry->page].insert(SizeText(pict->GetImageWidth(), pict->GetImageHeight()));
                return shown == saved;
            };
            EXPECT_TRUE(WaitUntil(placed, 20000))
                << name << ", spread " << i << ": saved " << ::testing::PrintToString(saved) << ", shown "
                << ::testing::PrintToString(shown);
        }
        PickSpread(view, 0);
    }

    // The preview of the first spread shows its page, not a blank one: its
    // pictures when it has some, else at least its words.
    void ExpectFirstPagePreviewed(fw::CProductBaseView* view, const std::string& name, bool pictured)
    {
        if (!PickSpread(view, 0))
            view->SelectSpread(0);
        ASSERT_TRUE(WaitUntil([&] { return view->GetCurrentSpread() == 0 && view->GetSpread(); }, 10000)) << name;
        struct Seen {
            bool wanted = true, previewed = false;
            QImage shown;
        };
        const auto seen = std::make_shared<Seen>();
        m_dialogs->Add([seen](QWidget* w) {
            auto* preview = qobject_cast<fw::DlgProductPreview*>(w);
            if (!preview || !seen->wanted)
                return false;
            seen->wanted = false;
            fw::CProdPreviewContainer* container = preview->Container();
            if (container && WaitUntil([&] { return container->isVisible() && container->RenderCount() > 0; }, 60000)) {
                container->viewport()->repaint();
                const QRect page = container->SpreadRect().translated(-container->ScrollPosition());
                seen->shown = container->viewport()->grab(page).toImage().convertToFormat(QImage::Format_RGB32);
            }
            seen->previewed = true;
            preview->accept();
            return true;
        });
        QAbstractButton* button = ButtonWithText(view, Text("PRODUCTVIEW_PREVIEW"));
        ASSERT_NE(button, nullptr) << name;
        Click(button);
        EXPECT_TRUE(WaitUntil([&] { return seen->previewed; }, 60000)) << name;
        seen->wanted = false;
        const QImage shown = seen->shown;
        ASSERT_FALSE(shown.isNull()) << name;
        // Blank is one colour over nearly all of the page.
        std::map<QRgb, int> colours;
        for (int y = 0; y < shown.height(); y += 2)
            for (int x = 0; x < shown.width(); x += 2)
                ++colours[shown.pixel(x, y) & 0xF0F0F0];
        int most = 0, all = 0;
        for (const auto& [colour, n] : colours) {
            most = std::max(most, n);
            all += n;
        }
        EXPECT_LT(most, pictured ? all * 9 / 10 : all * 99 / 100) << name << ": the preview of page 1 is blank";
    }

    QString typedName;
    bool pressEnter = false;
    std::vector<std::string> namesOffered;
    int saveDialogs = 0;
};

TEST_F(SavedProducts, TwoPlannersKeptUnderTheirNamesReopenedAndOneDeleted)
{
    ASSERT_TRUE(StartProgram());

    // The first planner, named and saved with Enter, and left: nothing more
    // is asked.
    pressEnter = true;
    fw::CProductBaseView* view =
        Design(QStringLiteral("AGD-A5|planner|agenda"), QStringLiteral("week on every"), false);
    ASSERT_NE(view, nullptr);
    const fs::path first = Save(view, QStringLiteral("Sommer R1"));
    ASSERT_FALSE(first.empty());
    EXPECT_EQ(NameInFile(first), "Sommer R1");
    // A moment later (the full pictures are in) it is still saved.
    WaitUntil([] { return false; }, 1500);
    EXPECT_EQ(view->GetModifiedState(), 3);
    // Saved again at once: the dialog offers its name, Enter keeps it.
    EXPECT_EQ(Save(view, QString()), first);
    EXPECT_EQ(namesOffered, (std::vector<std::string>{"", "Sommer R1"}));
    EXPECT_EQ(NameInFile(first), "Sommer R1");
    EXPECT_EQ(view->GetProductName(), "Sommer R1");
    ASSERT_TRUE(LeaveForTheStartPage());
    EXPECT_TRUE(LeaveQuestions().empty()) << LeaveQuestions().front();
    EXPECT_EQ(saveDialogs, 2);

    // The second one, of the same kind, under another name by its Save
    // button: the first stays. Its name's 8-bit bytes in the file ("\xDF\xBD")
    // also form UTF-8; it still reads back as typed.
    pressEnter = false;
    const QString winter = QString::fromUtf8("Vinter Ma\u00df\u00bd");
    const std::string winterUtf8 = winter.toStdString();
    const fs::path second = DesignAndSave(winter);
    ASSERT_FALSE(second.empty());
    EXPECT_NE(second, first);
    EXPECT_EQ(NameInFile(second), winterUtf8);
    EXPECT_EQ(NameInFile(first), "Sommer R1") << "saving the second planner lost the first";
    ASSERT_TRUE(LeaveForTheStartPage());
    EXPECT_TRUE(LeaveQuestions().empty()) << LeaveQuestions().front();
    EXPECT_EQ(saveDialogs, 3);

    // Both on the saved-products page, beside the sample's planner.
    ASSERT_TRUE(OpenSavedPage());
    ASSERT_TRUE(WaitUntil([&] { return SavedNames().contains(winter); }, 30000))
        << SavedNames().join(QStringLiteral(", ")).toStdString();
    EXPECT_TRUE(SavedNames().contains(QStringLiteral("Sommer R1")));
    EXPECT_TRUE(SavedNames().contains(QStringLiteral("Planner sample")));
    Picture("scenario_saved.png");

    // Each opens from there, the right one each time.
    for (const auto& [name, folder] : {std::pair{QStringLiteral("Sommer R1"), first}, std::pair{winter, second}}) {
        ASSERT_TRUE(ClickElement(SavedButton(name, "open"))) << name.toStdString();
        ASSERT_TRUE(WaitForPage("product.htm"));
        fw::CProductBaseView* view = nullptr;
        ASSERT_TRUE(WaitUntil(
            [&] {
                view = qobject_cast<fw::CProductBaseView*>(Frame()->GetMainView());
                return view && view->isVisible() && view->GetSpread() && view->GetProductFolder() == folder.string();
            },
            60000))
            << name.toStdString();
        EXPECT_EQ(view->GetProductName(), name.toStdString());
        EXPECT_EQ(view->GetModifiedState(), 3);
        ASSERT_TRUE(LeaveForTheStartPage());
        ASSERT_TRUE(OpenSavedPage());
    }
    EXPECT_TRUE(LeaveQuestions().empty()) << LeaveQuestions().front();

    // The first one deleted there, its question answered Yes.
    const std::string question = ClickAndAnswer(SavedButton(QStringLiteral("Sommer R1"), "delete"), fw::IDYES);
    EXPECT_NE(question.find("Sommer R1"), std::string::npos) << question;
    ASSERT_TRUE(WaitUntil([&] { return !SavedNames().contains(QStringLiteral("Sommer R1")); }, 30000));
    EXPECT_EQ(PageName(), "saved.htm");
    EXPECT_FALSE(fs::exists(first));
    EXPECT_TRUE(SavedNames().contains(winter));
    EXPECT_EQ(NameInFile(second), winterUtf8);
    Picture("scenario_saved_deleted.png");
    EXPECT_EQ(saveDialogs, 3);
    EXPECT_TRUE(m_dialogs->unhandled.empty()) << m_dialogs->unhandled.front();
}

// A product in the cart is deleted only after a question that says so; its
// line goes with it. One that is not in the cart is asked about plainly.
TEST_F(SavedProducts, DeletingAProductInTheCartSaysSo)
{
    ASSERT_TRUE(StartProgram());
    ASSERT_TRUE(OpenSavedPage());
    const QString summer = QStringLiteral("Summer sample");
    ASSERT_TRUE(WaitUntil([&] { return SavedNames().contains(summer); }, 30000));
    const std::string inCart = Js(QStringLiteral("lab.text('SAVED_DELETE_IN_CART')")).toString().toStdString();
    ASSERT_FALSE(inCart.empty());
    fw::CBasket& basket = Frame()->GetDocument()->GetBasket();
    const size_t lines = basket.Products().size();

    std::string question = ClickAndAnswer(SavedButton(summer, "delete"), fw::IDNO);
    EXPECT_NE(question.find(inCart), std::string::npos) << question;
    EXPECT_TRUE(SavedNames().contains(summer));
    EXPECT_EQ(basket.Products().size(), lines);

    question = ClickAndAnswer(SavedButton(summer, "delete"), fw::IDYES);
    EXPECT_NE(question.find(inCart), std::string::npos) << question;
    ASSERT_TRUE(WaitUntil([&] { return !SavedNames().contains(summer); }, 30000));
    EXPECT_LT(basket.Products().size(), lines);
    for (const fw::CBasketProduct& p : basket.Products())
        EXPECT_NE(p.GetTitle(), "Summer sample");

    // The free sample is in no cart: nothing of the cart is said.
    question = ClickAndAnswer(SavedButton(QStringLiteral("Free sample"), "delete"), fw::IDNO);
    EXPECT_FALSE(question.empty());
    EXPECT_EQ(question.find(inCart), std::string::npos) << question;

    // The cart goes to the lab as an order that may be paid: its birthday
    // card is held. Its Delete says why at once, with no question whose yes
    // would be refused.
    fw::CFramewrightDoc* doc = Frame()->GetDocument();
    doc->GetOnlineOrderState().importId = "0123456789abcdef0123456789abcdef";
    ASSERT_TRUE(doc->KeepImportedOrder());
    // The page lists the products anew, as when the customer comes to it.
    Js(QStringLiteral("list()"));
    const QString birthday = QStringLiteral("Birthday sample");
    ASSERT_TRUE(WaitUntil([&] { return SavedNames().contains(birthday); }, 30000));
    const size_t asked = m_dialogs->boxes.size();
    ASSERT_TRUE(ClickElement(SavedButton(birthday, "delete")));
    const QString held = Js(QStringLiteral("lab.text('SAVED_PAID_NOT_DELETED')")).toString();
    ASSERT_FALSE(held.isEmpty());
    EXPECT_TRUE(WaitUntil(
        [&] { return Js(QStringLiteral("document.getElementById('notice').textContent")).toString() == held; },
        30000));
    EXPECT_EQ(m_dialogs->boxes.size(), asked);
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* box = qobject_cast<fw::DlgMessageBox*>(w); box && box->isVisible())
            ADD_FAILURE() << "asked: " << box->m_strBody.toStdString();
    EXPECT_TRUE(SavedNames().contains(birthday));
    Picture("scenario_saved_held.png");
    EXPECT_TRUE(m_dialogs->unhandled.empty()) << m_dialogs->unhandled.front();
}

} // namespace

namespace {

// Into the cart of a product never saved: its name is asked (Enter in the
// field), it is saved under it and goes into the cart.
TEST_F(SavedProducts, ANewProductGoesIntoTheCartUnderTheNameItIsGiven)
{
    ASSERT_TRUE(StartProgram());
    fw::CProductBaseView* view = Design(QStringLiteral("ALB-A4|album"), QStringLiteral("empty"), true);
    ASSERT_NE(view, nullptr);
    // The rest of the album's spreads filled too, so that it may be ordered.
    for (int s = 1; s < view->GetSpreadCount(); ++s) {
        view->SelectSpread(s);
        ASSERT_TRUE(WaitUntil([&] { return view->GetCurrentSpread() == s && view->GetSpread(); }, 10000));
        fw::CProdSpread* spread = view->GetSpread();
        std::vector<fw::CProdPict*> frames;
        for (fw::CProdCtrl* c : spread->GetControls())
            if (auto* f = dynamic_cast<fw::CProdPict*>(c); f && f->IsVisible() && !f->IsSymbol() && f->IsEmpty())
                frames.push_back(f);
        int photo = s;
        for (fw::CProdPict* frame : frames) {
            fw::CThumnailListView* list = Tools()->GetThumbnailList();
            Drag(list->viewport(), ItemPoint(list, photo++ % 6), spread, frame->GetRect().center());
        }
    }
    ASSERT_EQ(view->GetModifiedState(), 2);
    typedName = QStringLiteral("Ferie R3");
    pressEnter = true;
    QAbstractButton* cart = ButtonWithText(view, Text("PRODUCTVIEW_BUTTON_NEXT"));
    ASSERT_NE(cart, nullptr);
    Click(cart);
    ASSERT_TRUE(WaitForPage("shoppingcart.htm", 60000)) << PageName() << " " << ::testing::PrintToString(m_dialogs->boxes);
    EXPECT_EQ(saveDialogs, 1);
    EXPECT_EQ(namesOffered, std::vector<std::string>{""});
    const fs::path folder = view->GetProductFolder();
    EXPECT_EQ(NameInFile(folder), "Ferie R3");
    const fw::CBasketProduct entry = Frame()->GetDocument()->GetBasket().Find(view->BasketKey());
    EXPECT_EQ(entry.GetQuantity(), 1);
    EXPECT_EQ(entry.GetTitle(), "Ferie R3");
    EXPECT_EQ(entry.GetPath(), folder.string());
    EXPECT_TRUE(WaitUntil([&] { return Js("document.body.innerText").toString().contains(QStringLiteral("Ferie R3")); }, 30000));
    EXPECT_TRUE(m_dialogs->unhandled.empty()) << m_dialogs->unhandled.front();
}

} // namespace

namespace {

// Every product the sample lists on the saved-products page (album, card,
// linked card, planner, picture set) and a calendar saved beside them opens
// in its designer, the right one each time, without a word of failure, with
// each page's pictures as its file holds them and a first page to preview.
TEST_F(SavedProducts, EverySavedSampleProductOpens)
{
    ASSERT_TRUE(StartProgram());
    // The sample keeps no wall calendar: one is made with a picture and
    // saved beside the others.
    fw::CProductBaseView* calendar = Design(QStringLiteral("Wall calendar"), QStringLiteral("every page"), false);
    ASSERT_NE(calendar, nullptr);
    ASSERT_FALSE(Save(calendar, QStringLiteral("Kalender R5")).empty());
    ASSERT_TRUE(LeaveForTheStartPage());
    ASSERT_TRUE(OpenSavedPage());
    QStringList names;
    ASSERT_TRUE(WaitUntil([&] { return (names = SavedNames()).contains(QStringLiteral("Cut sample")) &&
                                       names.contains(QStringLiteral("Kalender R5")); }, 30000))
        << names.join(QStringLiteral(", ")).toStdString();
    // Each shows its picture, as a save leaves one.
    const QString unpictured = QStringLiteral("[...document.querySelectorAll('#products tr.product')].filter(function(r){"
                                              "var i=r.querySelector('img');return !i||!i.complete||i.naturalWidth==0;})"
                                              ".map(function(r){return r.querySelector('b').textContent;})");
    EXPECT_TRUE(WaitUntil([&] { return Js(unpictured + QStringLiteral(".length")).toInt() == 0; }, 30000))
        << Js(unpictured + QStringLiteral(".join(', ')")).toString().toStdString();
    Picture("scenario_saved_samples.png");
    const std::string failed = Text("PRODUCTVIEW_COULD_NOT_LOAD").toStdString();
    for (const QString& name : names) {
        if (!Js(SavedButton(name, "open") + QStringLiteral("!=null")).toBool())
            continue;   // a linked product is opened through its parent
        const size_t boxes = m_dialogs->boxes.size();
        ASSERT_TRUE(ClickElement(SavedButton(name, "open"))) << name.toStdString();
        ASSERT_TRUE(WaitForPage("product.htm")) << name.toStdString();
        fw::CProductBaseView* view = nullptr;
        const bool opened = WaitUntil(
            [&] {
                view = qobject_cast<fw::CProductBaseView*>(Frame()->GetMainView());
                return (view && view->isVisible() && view->GetSpread() &&
                        view->GetProductName() == name.toStdString()) ||
                       std::find(m_dialogs->boxes.begin() + static_cast<long>(boxes), m_dialogs->boxes.end(),
                                 failed) != m_dialogs->boxes.end();
            },
            60000);
        EXPECT_TRUE(opened && view && view->GetProductName() == name.toStdString())
            << name.toStdString() << " did not open: " << ::testing::PrintToString(m_dialogs->boxes);
        if (opened && view && view->GetProductName() == name.toStdString()) {
            EXPECT_GT(view->GetSpreadCount(), 0) << name.toStdString();
            EXPECT_EQ(view->GetModifiedState(), 3) << name.toStdString();
            bool pictured = false;
            ExpectPicturesAsSaved(view, name.toStdString(), pictured);
            ExpectFirstPagePreviewed(view, name.toStdString(), pictured);
        }
        ASSERT_TRUE(WaitUntil([&] { return PageName() == "product.htm" || PageName() == "default.htm"; }, 30000));
        if (PageName() == "product.htm") {
            ASSERT_TRUE(LeaveForTheStartPage()) << name.toStdString();
        }
        ASSERT_TRUE(OpenSavedPage());
        ASSERT_TRUE(WaitUntil([&] { return SavedNames() == names; }, 30000)) << name.toStdString();
    }
    EXPECT_TRUE(LeaveQuestions().empty()) << LeaveQuestions().front();
    EXPECT_TRUE(m_dialogs->unhandled.empty()) << m_dialogs->unhandled.front();
}

} // namespace

namespace {

// The square book begins with two pages side by side: its saved product's
// picture on the saved-products page is the first page, whole, with the
// frame on all four sides.
TEST_F(SavedProducts, ASavedProductsPictureShowsItsWholeFirstPage)
{
    ASSERT_TRUE(StartProgram());
    fw::CProductBaseView* view = Design(QStringLiteral("Square"), QStringLiteral("Sixteen"), true);
    ASSERT_NE(view, nullptr) << PageName();
    ASSERT_FALSE(Save(view, QStringLiteral("Kvadrat")).empty());
    ASSERT_TRUE(LeaveForTheStartPage());
    ASSERT_TRUE(OpenSavedPage());
    const QString img = QStringLiteral("[...document.querySelectorAll('#products tr.product')].filter(function(r){"
                                       "return r.querySelector('b').textContent==='Kvadrat';}).map(function(r){"
                                       "return r.querySelector('img');})[0]");
    ASSERT_TRUE(WaitUntil([&] { return Js(img + QStringLiteral("&&") + img + QStringLiteral(".complete&&") + img +
                                          QStringLiteral(".naturalWidth>0")).toBool(); },
                          30000));
    const QVariantList box = Js(QStringLiteral("(function(){var r=%1.getBoundingClientRect();"
                                               "return [r.left,r.top,r.width,r.height];})()").arg(img)).toList();
    ASSERT_EQ(box.size(), 4);
    const QRect shown(qRound(box[0].toDouble()), qRound(box[1].toDouble()), qRound(box[2].toDouble()),
                      qRound(box[3].toDouble()));
    ASSERT_EQ(shown.size(), QSize(64, 64));
    const auto isFrame = [](QRgb c) {
        return std::abs(qRed(c) - 0xD3) < 20 && std::abs(qGreen(c) - 0xD1) < 20 && std::abs(qBlue(c) - 0xDD) < 20;
    };
    const int middleY = shown.center().y(), middleX = shown.center().x();
    // Painted once its left edge shows.
    QImage page;
    ASSERT_TRUE(WaitUntil([&] { return isFrame((page = Web()->grab().toImage()).pixel(shown.left(), middleY)); },
                          20000));
    Picture("scenario_saved_thumbnail.png");
    for (const QPoint edge : {QPoint(shown.left(), middleY), QPoint(shown.right(), middleY),
                              QPoint(middleX, shown.top()), QPoint(middleX, shown.bottom())})
        EXPECT_TRUE(isFrame(page.pixel(edge))) << edge.x() << "," << edge.y() << " " << std::hex << page.pixel(edge);
    EXPECT_TRUE(m_dialogs->unhandled.empty()) << m_dialogs->unhandled.front();
}

// A saved card changed while the disk is full: the copy of its new photo
// cannot be written and the customer is asked; with room again, Retry and
// Save finish the save: the product file holds the change, and the designer
// has nothing left unsaved.
TEST_F(SavedProducts, RetryAfterAFullDiskFinishesTheSave)
{
    ASSERT_TRUE(StartProgram());
    QPointer<fw::CProductBaseView> view = OpenDesign(QStringLiteral("CARD-A6|card"), QStringLiteral("every day"));
    ASSERT_TRUE(view) << PageName();
    ASSERT_TRUE(ChangeDesign(view));
    typedName = "Full disk";
    QAbstractButton* save = ButtonWithText(view, Text("BUTTON_SAVE"));
    ASSERT_NE(save, nullptr);
    Click(save);
    ASSERT_TRUE(WaitUntil([&] { return view->GetModifiedState() == 3; }, 60000));
    const fs::path file = fs::path(view->GetProductFolder()) / "product.dat";
    const std::string before = fwtest::ReadFileBytes(file);
    ASSERT_FALSE(before.empty());

    // Changed on the first spread while the disk is full, then another
    // spread picked: the first one's photo is finished in the background.
    // The customer makes room at the question and answers Retry.
    struct Room {
        std::optional<fwtest::FileSizeLimit> full;
        std::vector<std::string> asked;
    };
    auto room = std::make_shared<Room>();
    m_dialogs->Add([room](QWidget* w) {
        auto* box = qobject_cast<fw::DlgMessageBox*>(w);
        if (!box)
            return false;
        room->asked.push_back(box->m_strBody.toStdString());
        room->full.reset();
        for (int id : {1013, 1032, 1035})
            if (box->AnswerOf(id) == fw::IDRETRY && box->Button(id) && box->Button(id)->isVisible()) {
                Click(box->Button(id));
                return true;
            }
        return false;
    });
    room->full.emplace(16);
    ASSERT_TRUE(room->full->Ok());
    ASSERT_TRUE(ChangeDesign(view));
    ASSERT_GT(view->GetSpreadCount(), 1);
    ASSERT_TRUE(PickSpread(view, 1));
    Click(save);
    ASSERT_TRUE(WaitUntil([&] { return !room->asked.empty() && view && view->GetModifiedState() == 3; }, 60000))
        << ::testing::PrintToString(room->asked);
    room->full.reset();
    // One question, the copy's; no word that the save failed.
    EXPECT_EQ(room->asked.size(), 1u) << ::testing::PrintToString(room->asked);
    EXPECT_NE(fwtest::ReadFileBytes(file), before);
    EXPECT_TRUE(m_dialogs->unhandled.empty()) << m_dialogs->unhandled.front();
}

} // namespace
