// The product dialogs: naming a product, choosing a cover, the preview.

#include "common/labappenv.h"
#include "productviewfixture.h"
#include "productviews/dlgasktext.h"
#include "productviews/dlgchangehardcover.h"
#include "spread/windows/prodspread.h"
#include "spread/windows/prodtext.h"
#include "productviews/dlgprodsave.h"
#include "productviews/dlgproductpreview.h"
#include "productviews/store/savedproducts.h"
#include "spread/windows/prodpreviewcontainer.h"
#include "storefixture.h"
#include "controls/dlgmessagebox.h"
#include "controls/skinnedlabel.h"
#include "controls/tooltipcontrols.h"
#include "common/qtinput.h"

#include <QApplication>
#include <QComboBox>
#include <QTimer>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>

#include <gtest/gtest.h>

#include <deque>

#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

using namespace fw;
using fwtest::ProductSpec;
using fwtest::StoreFixture;
using fwtest::TestProductView;
using fwtest::ViewFixture;

namespace {

const auto* const kEnv = ::testing::AddGlobalTestEnvironment(new fwtest::LabAppEnvironment);

class TestSaveDlg : public CDlgProdSave {
public:
    std::deque<int> answers;
    std::vector<std::string> asked;

protected:
    int Ask(const CMessageBoxParams& params) override
    {
        asked.push_back(params.body);
        if (answers.empty())
            return 6;
        const int a = answers.front();
        answers.pop_front();
        return a;
    }
};

} // namespace

TEST(SaveDialog, NameRulesDecideModeAndRefusals)
{
    StoreFixture f;
    const std::string own = f.Write(1, {.name = "Mine", .package = "PK", .guid = "OWN"});
    f.Write(2, {.name = "Parent", .package = "PK", .guid = "PARENT"});
    f.Write(3, {.name = "Other", .package = "X", .guid = "OTHER"});
    f.Write(4, {.name = "Linked", .package = "Y", .guid = "L", .parent = "Z"});
    f.list->Rescan();
    struct Case {
        const char* what;
        std::string start, name, folder, parent;
        std::deque<int> answers;
        int accepted, mode;
        std::vector<std::string> asked;
    };
    const Case cases[] = {
        {"empty", "Mine", "", own, "", {}, 0, 0, {"DIALOG_PRODSAVE_MSG_NAME_MISSING_BODY"}},
        {"only case changed", "Mine", "MINE", own, "", {}, 1, 1, {}},
        {"renamed, keep old (no)", "Mine", "Fresh", own, "", {7}, 1, 2, {"DIALOG_PRODSAVE_MSG_ASK_RENAME_BODY"}},
        {"renamed, yes", "Mine", "Fresh", own, "", {6}, 1, 1, {"DIALOG_PRODSAVE_MSG_ASK_RENAME_BODY"}},
        {"never saved clashes with nobody", "", "Other", "", "", {}, 1, 1, {}},
        {"clash, overwrite no", "", "other", own, "", {7}, 0, 1, {"DIALOG_PRODSAVE_MSG_ASK_OVERWRITE_BODY"}},
        {"clash, overwrite yes", "", "Other", own, "", {6}, 1, 1, {"DIALOG_PRODSAVE_MSG_ASK_OVERWRITE_BODY"}},
        {"clash with a linked product", "", "Linked", own, "", {}, 0, 1, {"DIALOG_PRODSAVE_MSG_NAME_EXISTS_BODY"}},
        {"linked named like its parent", "Mine", "Parent", own, "PARENT", {}, 0, 1,
         {"DIALOG_PRODSAVE_MSG_LINKED_SAME_NAME_AS_PARENT_BODY"}},
        {"linked named like another", "Mine", "Other", own, "PARENT", {}, 0, 1, {"DIALOG_PRODSAVE_MSG_NAME_EXISTS_BODY"}},
        {"linked renamed: no question", "Mine", "Fresh", own, "PARENT", {}, 1, 1, {}},
    };
    for (const Case& c : cases) {
        TestSaveDlg dlg;
        dlg.m_pSavedProducts = f.list.get();
        dlg.m_nClassification = 2;
        dlg.m_strOwnFolder = c.folder;
        dlg.m_strPackageGuid = "PK";
        dlg.m_strParentGuid = c.parent;
        dlg.m_strName = c.start;
        dlg.InitDialog();
        dlg.answers = c.answers;
        dlg.NameEdit()->setText(QString::fromStdString(c.name));
        dlg.OnAction(0);
        EXPECT_EQ(dlg.result() == 1, c.accepted == 1) << c.what;
        if (c.accepted) {
            EXPECT_EQ(dlg.m_nSaveMode, c.mode) << c.what;
        }
        EXPECT_EQ(dlg.asked, c.asked) << c.what;
    }
    TestSaveDlg shown;
    shown.m_strName = "Holiday";
    shown.InitDialog();
    if (const std::string file = fwtest::BuildPicture("dlgprodsave.png"); !file.empty())
        shown.grab().save(QString::fromStdString(file));
}

TEST(SaveDialog, RenameQuestionNamesWhatEachAnswerDoes)
{
    // The real box: its buttons read "Rename" and "New product", and the
    // second keeps the saved product by saving a new one.
    StoreFixture f;
    const std::string own = f.Write(1, {.name = "Mine", .package = "PK", .guid = "OWN"});
    f.list->Rescan();
    // The box's second button (No), then its first (Yes).
    for (const auto& [press, mode] : std::vector<std::pair<int, int>>{{1032, 2}, {1013, 1}}) {
        CDlgProdSave dlg;
        dlg.m_pSavedProducts = f.list.get();
        dlg.m_nClassification = 2;
        dlg.m_strOwnFolder = own;
        dlg.m_strName = "Mine";
        dlg.InitDialog();
        dlg.NameEdit()->setText(QStringLiteral("Autumn"));
        QStringList captions;
        QString head;
        bool answered = false;
        auto* timer = new QTimer;
        timer->setInterval(10);
        QObject::connect(timer, &QTimer::timeout, [&, timer, press = press] {
            auto* box = qobject_cast<DlgMessageBox*>(QApplication::activeModalWidget());
            if (!box)
                return;
            timer->stop();
            timer->deleteLater();
            for (int id : {1013, 1032, 1035})
                if (box->Button(id)->isVisible())
                    captions << box->Button(id)->text();
            head = box->HeadLabel()->text();
            if (press == 1032) {
                if (const std::string file = fwtest::BuildPicture("dlgprodsave_rename.png"); !file.empty())
                    box->grab().save(QString::fromStdString(file));
            }
            answered = true;
            fwtest::Click(box->Button(press));
        });
        timer->start();
        dlg.OnAction(0);
        ASSERT_TRUE(answered);
        EXPECT_EQ(captions, (QStringList{QStringLiteral("Rename"), QStringLiteral("New product")}));
        EXPECT_EQ(head, QStringLiteral("New name"));
        EXPECT_EQ(dlg.result(), 1);
        EXPECT_EQ(dlg.m_nSaveMode, mode) << press;
        EXPECT_EQ(dlg.m_strName, "Autumn");
    }
}

TEST(CoverDialog, OneEntryPerShortTitleAndTheCurrentSelected)
{
    fwtest::AlbumDefs defs;
    const CProdDefType& type = defs.type;   // constellation 3 shares its short title with 1
    ASSERT_EQ(type.m_constellations.size(), 3u);
    struct Case { int current; int chosen; };
    for (const Case& c : {Case{2, 2}, Case{1, 1}, Case{3, 1}, Case{99, 1}}) {
        CDlgChangeHardcover dlg;
        dlg.m_nChosenId = c.current;
        dlg.m_ProductType = type;
        dlg.m_strConstellationsFolder = (fwtest::LabFolder() / "constellations").string();
        dlg.InitDialog();
        EXPECT_EQ(dlg.Combo()->count(), 2) << c.current;
        EXPECT_EQ(dlg.Combo()->itemText(0), QStringLiteral("Hard cover"));
        EXPECT_EQ(dlg.m_nChosenId, c.chosen) << c.current;
        const std::string file = fwtest::BuildPicture("dlgchangehardcover.png");
        if (c.current == 2 && !file.empty())
            dlg.grab().save(QString::fromStdString(file));
    }
}

TEST(PreviewDialog, NavigationStaysInsideTheSpreads)
{
    fwtest::AlbumDefs defs(1);
    DlgProductPreview dlg;
    dlg.m_ProductType = defs.type;
    dlg.m_ProductType.GetConstellation(1, dlg.m_Constellation);
    // The sample album's saved spreads with their pictures.
    const auto folder = fwtest::LabFolder() / "Products" / "Album" / "000001";
    std::unique_ptr<CXmlNode> product;
    ASSERT_EQ(LoadProductFile(folder, false, product), 0);
    for (const CXmlNode* spread : product->CollectElements("spread"))
        dlg.m_Spreads.push_back(spread->Clone());
    ASSERT_EQ(dlg.m_Spreads.size(), 3u);
    dlg.m_strProductFolder = folder.string();
    dlg.m_nCurrent = 1;
    dlg.InitDialog();
    dlg.ShowFirstSpread();
    EXPECT_TRUE(dlg.FirstButton()->isEnabled());
    EXPECT_TRUE(dlg.NextButton()->isEnabled());
    dlg.Last();
    EXPECT_EQ(dlg.m_nCurrent, 2);
    EXPECT_FALSE(dlg.NextButton()->isEnabled());
    EXPECT_FALSE(dlg.LastButton()->isEnabled());
    dlg.Next();
    EXPECT_EQ(dlg.m_nCurrent, 2);
    dlg.Prev();
    EXPECT_TRUE(dlg.NextButton()->isEnabled());
    if (const std::string file = fwtest::BuildPicture("dlgproductpreview.png"); !file.empty())
        dlg.grab().save(QString::fromStdString(file));
    dlg.First();
    EXPECT_EQ(dlg.m_nCurrent, 0);
    EXPECT_FALSE(dlg.PrevButton()->isEnabled());
    EXPECT_GT(dlg.Container()->RenderCount(), 0);
}

TEST(PreviewDialog, NoSpreadsShowsNothingAndNavigationIsOff)
{
    fwtest::AlbumDefs defs;
    DlgProductPreview dlg;
    dlg.m_ProductType = defs.type;
    dlg.m_nCurrent = 3;
    dlg.InitDialog();
    dlg.ShowFirstSpread();
    dlg.Next();
    dlg.Last();
    EXPECT_EQ(dlg.Container()->RenderCount(), 0);
    for (auto* b : {dlg.FirstButton(), dlg.PrevButton(), dlg.NextButton(), dlg.LastButton()})
        EXPECT_FALSE(b->isEnabled());
}

namespace {
class TestTextDlg : public DlgAskTextMorvane {
protected:
    void WarnFull() override {}
};
} // namespace

TEST(TextDialog, PlacesItselfBesideTheElement)
{
    const QSize dlg(400, 300), screen(1280, 800);
    struct Case { QRect element; QPoint at; };
    for (const Case& c : {Case{QRect(500, 400, 200, 50), QPoint(300, 400 - 300 - 1 + 20)},      // room above
                          Case{QRect(500, 100, 200, 50), QPoint(300, 150 + 20 + 1)},             // below
                          Case{QRect(600, 100, 100, 600), QPoint(199, 250)},                     // left beside
                          Case{QRect(100, 100, 100, 600), QPoint(201, 250)},                     // right beside
                          Case{QRect(100, 100, 1100, 600), QPoint(440, 250)}})                   // centred
        EXPECT_EQ(DlgAskTextMorvane::PlaceBeside(dlg, c.element, screen, 20), c.at) << c.element.x();
}

TEST(TextDialog, ChangesShowOnTheBlockAndAFullTextWarnsButIsApplied)
{
    ViewFixture f;
    const std::string folder = f.CopySampleAlbum();
    TestProductView& view = f.OpenSaved(folder);
    CProdSpread* spread = view.GetSpread();
    ASSERT_NE(spread, nullptr);
    ASSERT_FALSE(spread->TextEntries().empty());
    auto* text = dynamic_cast<CProdText*>(spread->TextEntries().front()->control.get());
    ASSERT_NE(text, nullptr);
    TestTextDlg dlg;
    dlg.m_pText = text;
    text->GetFormat(dlg.m_Format);
    dlg.m_StartFormat = dlg.m_Format;
    dlg.m_strText = text->GetText();
    dlg.InitDialog();
    EXPECT_EQ(dlg.Edit()->toPlainText().toStdString(), text->GetText());
    dlg.Edit()->setPlainText(QStringLiteral("Autumn"));
    EXPECT_EQ(text->GetText(), "Autumn");
    EXPECT_EQ(dlg.Warnings(), 0);
    const std::string longText(600, 'W');
    dlg.Edit()->setPlainText(QString::fromStdString(longText));
    EXPECT_EQ(dlg.Warnings(), 1);
    EXPECT_EQ(text->GetText(), longText) << "applied in full";
    // Alignment and a white colour: the block takes it, the field stays readable.
    dlg.HAlignCombo()->setCurrentIndex(2);
    dlg.OnAlignment();
    EXPECT_EQ(text->GetHAlign(), 2);
    dlg.ApplyChosenFont(QFont(QStringLiteral("Verdana"), 14), QColor(255, 255, 255));
    EXPECT_EQ(text->GetFontColor(), MakeColorRef(255, 255, 255));
    EXPECT_NE(dlg.EditTextColor(), QColor(255, 255, 255));
    dlg.Edit()->setPlainText(QStringLiteral("Summer 2024"));
    if (const std::string file = fwtest::BuildPicture("dlgasktext.png"); !file.empty())
        dlg.grab().save(QString::fromStdString(file));
}
