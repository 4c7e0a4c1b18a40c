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
#include "spread/spreadqueries.h"
#include "spread/windows/prodpreviewcontainer.h"
#include "storefixture.h"
#include "controls/appaccess.h"
#include "controls/dlgmessagebox.h"
#include "controls/skinnedsliderctrl.h"
#include "controls/skinnedlabel.h"
#include "controls/tooltipcontrols.h"
#include "common/qtinput.h"

#include <QApplication>
#include <QComboBox>
#include <QFontMetrics>
#include <QTest>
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

// This initializer runs during static initialization, so the environment is registered before
// GoogleTest starts running tests. GoogleTest takes ownership of the object passed in, so nothing
// here may delete it.
const auto* const kEnv = ::testing::AddGlobalTestEnvironment(new fwtest::LabAppEnvironment);

// Replaces the modal message box with a script: replies come from the front of answers and each
// question's body key is logged in asked. A test can then compare the exact sequence of questions
// without a box blocking it.
class TestSaveDlg : public CDlgProdSave {
public:
    std::deque<int> answers;
    std::vector<std::string> asked;

protected:
    int Ask(const CMessageBoxParams& params) override
    {
        asked.push_back(params.body);
        // Once the script is used up the reply is 6, the value the table below uses for yes. An
        // unexpected question therefore cannot stall the test, but it still lands in asked and
        // fails the comparison there.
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
    // The folder returned for the product's own save is what later marks the dialog as editing an
    // already saved product. Rows that pass an empty folder stand for a product that was never
    // saved.
    const std::string own = f.Write(1, {.name = "Mine", .package = "PK", .guid = "OWN"});
    f.Write(2, {.name = "Parent", .package = "PK", .guid = "PARENT"});
    f.Write(3, {.name = "Other", .package = "X", .guid = "OTHER"});
    f.Write(4, {.name = "Linked", .package = "Y", .guid = "L", .parent = "Z"});
    f.list->Rescan();
    struct Case {
        const char* what;
        std::string start, name, folder, parent;
        std::deque<int> answers;
        // Here accepted means that the dialog ended with result 1. The mode is compared only for
        // accepted rows, so the 1 in a refused row such as "clash, overwrite no" is not checked.
        int accepted, mode;
        std::vector<std::string> asked;
    };
    // Typing "Fresh" over "Mine" asks the rename question: 7 gives mode 2, 6 gives mode 1. Names
    // are compared without regard to case, so "MINE" asks nothing and "other" clashes with
    // "Other". Without a parent GUID a clash with "Other" can be overwritten, but with one it is
    // refused outright, as the empty answers in those rows show.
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
        // A linked product asks as every product does.
        {"linked renamed, yes", "Mine", "Fresh", own, "PARENT", {6}, 1, 1, {"DIALOG_PRODSAVE_MSG_ASK_RENAME_BODY"}},
        {"linked renamed, keep old (no)", "Mine", "Fresh", own, "PARENT", {7}, 1, 2,
         {"DIALOG_PRODSAVE_MSG_ASK_RENAME_BODY"}},
    };
    for (const Case& c : cases) {
        TestSaveDlg dlg;
        dlg.m_pSavedProducts = f.list.get();
        dlg.m_nClassification = 2;
        dlg.m_strOwnFolder = c.folder;
        dlg.m_strPackageGuid = "PK";
        dlg.m_strParentGuid = c.parent;
        dlg.m_strName = c.start;
        // The starting name goes in before InitDialog and the typed name after it, which keeps the
        // two apart. The rename rows depend on the dialog still knowing the name it was opened
        // with.
        dlg.InitDialog();
        dlg.answers = c.answers;
        dlg.NameEdit()->setText(QString::fromStdString(c.name));
        dlg.OnAction(0);
        EXPECT_EQ(dlg.result() == 1, c.accepted == 1) << c.what;
        // A refused dialog has made no final choice of mode, so comparing it would test a leftover
        // value.
        if (c.accepted) {
            EXPECT_EQ(dlg.m_nSaveMode, c.mode) << c.what;
        }
        EXPECT_EQ(dlg.asked, c.asked) << c.what;
    }
    // This dialog is rendered only for its picture and never has its name checked, so it needs no
    // saved products list. When BuildPicture returns an empty path, no image is written and the
    // test result is unaffected.
    TestSaveDlg shown;
    shown.m_strName = "Holiday";
    shown.InitDialog();
    if (const std::string file = fwtest::BuildPicture("dlgprodsave.png"); !file.empty())
        shown.grab().save(QString::fromStdString(file));
}

// Enter in the name field is the Save button: the typed name is taken and
// checked, never the dialog closed with the name it opened with.
TEST(SaveDialog, EnterSavesUnderTheTypedNameOnlyOnceItIsChecked)
{
    StoreFixture f;
    f.list->Rescan();
    TestSaveDlg dlg;
    dlg.m_pSavedProducts = f.list.get();
    dlg.m_nClassification = 5;
    dlg.InitDialog();
    QTest::keyClick(dlg.NameEdit(), Qt::Key_Return);
    EXPECT_EQ(dlg.asked, std::vector<std::string>{"DIALOG_PRODSAVE_MSG_NAME_MISSING_BODY"});
    // The refusal must leave the dialog usable, because the same object receives the typed name
    // and the second Enter below.
    EXPECT_NE(dlg.result(), 1) << "an empty name closes nothing";
    QTest::keyClicks(dlg.NameEdit(), QStringLiteral("Week R1"));
    QTest::keyClick(dlg.NameEdit(), Qt::Key_Return);
    EXPECT_EQ(dlg.result(), 1);
    EXPECT_EQ(dlg.m_strName, "Week R1");
    EXPECT_EQ(dlg.m_nSaveMode, 1);
    // 0 is the action number the other tests pass to OnAction, so this ties the Enter key to the
    // same path as the Save button.
    EXPECT_EQ(dlg.m_nPressed, 0);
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
        // Tells a box that was really shown and answered apart from an OnAction that returned
        // without asking. In the second case the captions and the heading would be empty for a
        // different reason.
        bool answered = false;
        // OnAction blocks while the modal box is open, so nothing after that call could press a
        // button. The timer fires inside the box's own event loop, and its handler answers the
        // box, which lets OnAction return.
        auto* timer = new QTimer;
        timer->setInterval(10);
        // The loop's press is a structured binding, which a C++17 lambda cannot capture directly,
        // so it is copied through an init-capture. The locals captured by reference are still
        // alive when the handler runs, because OnAction is then still on the stack.
        QObject::connect(timer, &QTimer::timeout, [&, timer, press = press] {
            // A tick can come before the box is up, or while some other widget is the active modal
            // one. The cast then gives null and the next tick, 10 ms later, tries again.
            auto* box = qobject_cast<DlgMessageBox*>(QApplication::activeModalWidget());
            if (!box)
                return;
            // The timer is stopped before the click so that it cannot answer twice. It is released
            // with deleteLater because this code runs inside the timer's own signal, where
            // deleting it at once would be invalid.
            timer->stop();
            timer->deleteLater();
            // Only visible buttons are collected, in this order of ids. The two captions expected
            // below therefore also prove that the third button is hidden.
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

// Name + Enter + Enter: the "Replace it?" question's Enter keeps the other
// saved product, the name is asked again.
TEST(SaveDialog, EnterOnTheReplaceQuestionKeepsTheOtherProduct)
{
    StoreFixture f;
    const std::string own = f.Write(1, {.name = "Mine", .package = "PK", .guid = "OWN"});
    f.Write(3, {.name = "Other", .package = "X", .guid = "OTHER"});
    f.list->Rescan();
    CDlgProdSave dlg;
    dlg.m_pSavedProducts = f.list.get();
    dlg.m_nClassification = 2;
    dlg.m_strOwnFolder = own;
    // The dialog opens with an empty name but with an own folder, as in the table's overwrite
    // rows. The clash then raises just the overwrite question, with no rename question ahead of
    // it.
    dlg.InitDialog();
    QString body;
    auto* timer = new QTimer;
    timer->setInterval(10);
    QObject::connect(timer, &QTimer::timeout, [&, timer] {
        auto* box = qobject_cast<DlgMessageBox*>(QApplication::activeModalWidget());
        if (!box)
            return;
        timer->stop();
        timer->deleteLater();
        body = box->BodyLabel()->text();
        // The key goes to the box itself and not to a particular button, so the box's own handling
        // of Enter decides the answer.
        QTest::keyClick(box, Qt::Key_Return);
    });
    timer->start();
    dlg.NameEdit()->setText(QStringLiteral("Other"));
    // This call returns only after the timer's handler has answered the box, so body is filled in
    // by the time it is checked.
    QTest::keyClick(dlg.NameEdit(), Qt::Key_Return);
    EXPECT_EQ(body, AppText("DIALOG_PRODSAVE_MSG_ASK_OVERWRITE_BODY"));
    EXPECT_NE(dlg.result(), 1) << "Enter replaced the other product";
}

TEST(CoverDialog, OneEntryPerShortTitleAndTheCurrentSelected)
{
    fwtest::AlbumDefs defs;
    const CProdDefType& type = defs.type;   // constellation 3 shares its short title with 1
    ASSERT_EQ(type.m_constellations.size(), 3u);
    struct Case { int current; int chosen; };
    // Covers 2 and 1 have entries of their own and stay chosen. Cover 3 has no entry because of
    // the shared title, so the choice becomes 1, and the unknown id 99 also ends at 1. Three
    // constellations give two entries in each case.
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

TEST(CoverDialog, ShowsThePictureOfTheChosenCover)
{
    fwtest::AlbumDefs defs;
    CDlgChangeHardcover dlg;
    dlg.m_nChosenId = 2;
    dlg.m_ProductType = defs.type;
    dlg.m_strConstellationsFolder = (fwtest::LabFolder() / "constellations").string();
    dlg.InitDialog();
    // The middle of the picture: the body of the closed album in the cover's colour.
    auto middle = [&dlg] {
        QLabel* picture = dlg.Picture();
        const QImage shot = dlg.grab().toImage();
        return shot.pixelColor(picture->mapTo(&dlg, picture->rect().center()));
    };
    // Each channel may differ by at most 11, which leaves room for scaling and shading. For an
    // expected 220, the values 209 to 231 pass and 208 fails.
    auto near = [](QColor a, QColor b) {
        return std::abs(a.red() - b.red()) < 12 && std::abs(a.green() - b.green()) < 12 &&
               std::abs(a.blue() - b.blue()) < 12;
    };
    EXPECT_TRUE(near(middle(), QColor(220, 220, 235))) << middle().name().toStdString();
    // The entry is looked up by the constellation id stored as its data, not by its position. The
    // chosen id must follow the selection at once, without the dialog being closed.
    dlg.Combo()->setCurrentIndex(dlg.Combo()->findData(1));
    EXPECT_EQ(dlg.m_nChosenId, 1);
    EXPECT_TRUE(near(middle(), QColor(70, 60, 50))) << middle().name().toStdString();
}

namespace {

// The preview of the sample album's saved spreads with their pictures, at
// its second spread.
void PreviewTheSampleAlbum(DlgProductPreview& dlg, const fwtest::AlbumDefs& defs)
{
    dlg.m_ProductType = defs.type;
    dlg.m_ProductType.GetConstellation(1, dlg.m_Constellation);
    const auto folder = fwtest::LabFolder() / "Products" / "Album" / "000001";
    std::unique_ptr<CXmlNode> product;
    ASSERT_EQ(LoadProductFile(folder, false, product), 0);
    // The nodes belong to product, which is destroyed when this function returns. The dialog
    // outlives it, so it is given clones.
    for (const CXmlNode* spread : product->CollectElements("spread"))
        dlg.m_Spreads.push_back(spread->Clone());
    // Three spreads give the indices 0 to 2, and the navigation test relies on 2 being the last
    // one.
    ASSERT_EQ(dlg.m_Spreads.size(), 3u);
    dlg.m_strProductFolder = folder.string();
    dlg.m_nCurrent = 1;
    dlg.InitDialog();
}

} // namespace

TEST(PreviewDialog, NavigationStaysInsideTheSpreads)
{
    fwtest::AlbumDefs defs(1);
    DlgProductPreview dlg;
    // A fatal assertion inside the helper only leaves the helper. This wrapper stops the test as
    // well, so it does not go on with a half filled dialog.
    ASSERT_NO_FATAL_FAILURE(PreviewTheSampleAlbum(dlg, defs));
    // The dialog starts at index 1 of 0 to 2, so there is a spread on both sides and the buttons
    // for both directions must be enabled.
    dlg.ShowFirstSpread();
    EXPECT_TRUE(dlg.FirstButton()->isEnabled());
    EXPECT_TRUE(dlg.NextButton()->isEnabled());
    dlg.Last();
    EXPECT_EQ(dlg.m_nCurrent, 2);
    EXPECT_FALSE(dlg.NextButton()->isEnabled());
    EXPECT_FALSE(dlg.LastButton()->isEnabled());
    // Calling Next directly bypasses the disabled button, so this checks that the method itself
    // stops at index 2.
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

namespace {

// Pixels of the image's rectangle near the colour.
int CountNear(const QImage& image, const QRect& area, QColor colour, int tolerance)
{
    int n = 0;
    // QRect's bottom and right are the last row and column inside the rectangle, hence <=. A 20 by
    // 20 area visits exactly 400 pixels, so a full match equals width times height.
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x) {
            const QColor c = image.pixelColor(x, y);
            // The && chain yields 0 or 1, which is added to the count. A pixel counts only if all
            // three channels are within the tolerance: with 2, a channel of 100 accepts 98 to 102.
            n += std::abs(c.red() - colour.red()) <= tolerance && std::abs(c.green() - colour.green()) <= tolerance &&
                 std::abs(c.blue() - colour.blue()) <= tolerance;
        }
    return n;
}

} // namespace

TEST(PreviewDialog, HeaderBandSkinnedButtonsAndASharpFirstSpread)
{
    fwtest::AlbumDefs defs(1);
    DlgProductPreview dlg;
    ASSERT_NO_FATAL_FAILURE(PreviewTheSampleAlbum(dlg, defs));
    // The first spread, shown by the timer while the dialog is still hidden,
    // is rendered for the size it is shown at, not stretched up.
    dlg.ShowFirstSpread();
    const CProdPreviewContainer* preview = dlg.Container();
    // Without this lower bound an empty rectangle would let the two size comparisons below pass
    // without proving anything.
    ASSERT_GT(preview->SpreadRect().width(), 100);
    EXPECT_GE(preview->SpreadBitmap().width(), preview->SpreadRect().width());
    EXPECT_GE(preview->SpreadBitmap().height(), preview->SpreadRect().height());

    struct Skin {
        CTooltipBitmapButton* button;
        const char* skin;
        const char* tooltip;
    };
    // First and Previous share one skin, as do Next and Last, so only the tooltip tells the
    // buttons of a pair apart.
    for (const Skin& b : {Skin{dlg.FirstButton(), "BUTTON_BLUEBACK", "PREVIEW_FIRST_TOOLTIP"},
                          Skin{dlg.PrevButton(), "BUTTON_BLUEBACK", "PREVIEW_PREV_TOOLTIP"},
                          Skin{dlg.NextButton(), "BUTTON_BLUECONTINUE", "PREVIEW_NEXT_TOOLTIP"},
                          Skin{dlg.LastButton(), "BUTTON_BLUECONTINUE", "PREVIEW_LAST_TOOLTIP"}}) {
        EXPECT_EQ(b.button->GetSkin(), AppButtonSkin(b.skin)) << b.skin;
        EXPECT_EQ(b.button->ToolTip().GetText(), AppText(b.tooltip));
    }

    const QImage shot = dlg.grab().toImage();
    // The band and the notice strip are given in client coordinates while the shot covers the
    // whole dialog. Both are shifted by the client's origin before they are used on the image.
    const QPoint client = dlg.GetClient()->mapTo(&dlg, QPoint(0, 0));
    // The band behind the buttons in the view colour, between Previous and the slider.
    const QRect band = dlg.NavigationBand().translated(client);
    // The sample starts 8 pixels right of the Previous button and 4 below its top. All 400 of its
    // pixels must have the view colour.
    const QRect gap(dlg.PrevButton()->mapTo(&dlg, QPoint(dlg.PrevButton()->width() + 8, 4)), QSize(20, 20));
    EXPECT_EQ(CountNear(shot, gap, ToQColor(AppConfigColor("VIEW_BGCOLOR")), 2), gap.width() * gap.height());
    EXPECT_TRUE(band.contains(gap));
    // Both notice texts, in the header colour, one after the other above the band.
    const QRect strip = dlg.NoticeStrip().translated(client);
    EXPECT_LT(strip.bottom(), band.top());
    // The first notice is measured in 11 pixel bold to find where the second one begins. If the
    // dialog draws the notices in another font, this font has to change with it, or the two
    // samples below no longer separate the texts.
    QFont bold(QString::fromStdString(AppConfigValue("NORM_FONT")));
    bold.setPixelSize(11);
    bold.setBold(true);
    const int first = QFontMetrics(bold).horizontalAdvance(AppText("PREVIEW_NOTICE_TEXT1"));
    ASSERT_GT(first, 10);
    const QColor ink = ToQColor(AppConfigColor("MAINFRM_BKCOLOR"));
    EXPECT_GT(CountNear(shot, QRect(strip.left(), strip.top(), first, strip.height()), ink, 60), 20);
    EXPECT_GT(CountNear(shot, QRect(strip.left() + first + 5, strip.top(), 200, strip.height()), ink, 60), 20);
    // The right end of the strip must hold no ink. This shows that the strip's background is not
    // itself counted as ink, which would make the two checks above meaningless.
    EXPECT_EQ(CountNear(shot, QRect(strip.right() - 30, strip.top(), 30, strip.height()), ink, 60), 0);
    // The slider shows its blue knob.
    CLogarithmicSliderCtrl* zoom = dlg.Zoom();
    // The dialog is never shown here, so isVisible would be false for its children. isVisibleTo
    // asks whether the slider would appear if the dialog did.
    ASSERT_TRUE(zoom->isVisibleTo(&dlg));
    const QImage knob = AppSkinBitmap("slider_blue_knob.png");
    ASSERT_FALSE(knob.isNull());
    const QPoint knobCentre = zoom->mapTo(&dlg, zoom->ThumbRect().center());
    // The area is a single pixel, so the count is 1 when the thumb's centre matches the centre of
    // the knob picture and 0 otherwise.
    EXPECT_EQ(CountNear(shot, QRect(knobCentre, QSize(1, 1)), knob.pixelColor(knob.width() / 2, knob.height() / 2), 16),
              1);
    if (const std::string file = fwtest::BuildPicture("dlgproductpreview_first.png"); !file.empty())
        shot.save(QString::fromStdString(file));
}

TEST(PreviewDialog, ShowsTheBackgroundAppliedJustBefore)
{
    ViewFixture f;
    const std::string folder = f.CopySampleAlbum(2);
    TestProductView& view = f.OpenSaved(folder);
    view.SelectSpread(1);
    // "Deep blue" on the left page, then the preview at once.
    ASSERT_NE(GetPageBackgroundId(view.GetSpreadNode(1), 1), 3);
    ASSERT_EQ(view.GetSpread()->ApplyBackground(1, 3, std::string(), 0), 1);
    int blue = 0, area = 0;
    // The handler runs inside OnPreview and works on the dialog the view has prepared. It leaves
    // its counts in the locals outside, which are checked after the call returns.
    view.onPreview = [&](DlgProductPreview& dlg) {
        dlg.InitDialog();
        dlg.ShowFirstSpread();
        EXPECT_EQ(dlg.m_nCurrent, 1);
        const QImage shot = dlg.Container()->grab().toImage();
        const QRect spread = dlg.Container()->SpreadRect();
        const QRect left(spread.left(), spread.top(), spread.width() / 2, spread.height());
        area = left.width() * left.height();
        for (int y = left.top(); y <= left.bottom(); ++y)
            for (int x = left.left(); x <= left.right(); ++x) {
                const QColor c = shot.pixelColor(x, y);
                // A pixel counts as blue when blue leads red by more than 40 and green by more
                // than 30, and red is below 60. So (30, 60, 120) counts, while (70, 100, 200)
                // fails on its red.
                blue += c.blue() > c.red() + 40 && c.blue() > c.green() + 30 && c.red() < 60;
            }
        if (const std::string file = fwtest::BuildPicture("dlgproductpreview_background.png"); !file.empty())
            shot.save(QString::fromStdString(file));
    };
    view.OnPreview();
    // Without this check a handler that never ran would show up only as a zero area.
    ASSERT_EQ(view.previews, 1);
    ASSERT_GT(area, 0);
    // The page's free parts (frames cover the rest) in the background's blue.
    EXPECT_GT(blue, area / 10);
}

TEST(PreviewDialog, NoSpreadsShowsNothingAndNavigationIsOff)
{
    fwtest::AlbumDefs defs;
    DlgProductPreview dlg;
    dlg.m_ProductType = defs.type;
    // Index 3 is out of range for an empty list. Neither showing the first spread nor Next or Last
    // may try to render a spread from it.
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
// The empty override keeps the warning itself out of the test. Warnings() still reaches 1 with it,
// so the count is kept outside WarnFull.
class TestTextDlg : public DlgAskTextMorvane {
protected:
    void WarnFull() override {}
};
} // namespace

TEST(TextDialog, PlacesItselfBesideTheElement)
{
    const QSize dlg(400, 300), screen(1280, 800);
    struct Case { QRect element; QPoint at; };
    // The first two cases align right edges: 500 + 200 - 400 = 300. Above gives y = 119; for the
    // second element it would be -181, so the dialog goes below at 171. The tall elements leave no
    // room below, since 721 + 300 exceeds 800. Left gives 600 - 400 - 1 = 199, right gives 100 +
    // 100 + 1 = 201. The last is too wide for either side, so x = (1280 - 400) / 2 = 440.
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
    // The entry keeps ownership of the control and the dialog only gets a raw pointer to it, so
    // the spread must stay loaded while the dialog is used.
    auto* text = dynamic_cast<CProdText*>(spread->TextEntries().front()->control.get());
    ASSERT_NE(text, nullptr);
    TestTextDlg dlg;
    dlg.m_pText = text;
    text->GetFormat(dlg.m_Format);
    // Both formats start out equal to the block's own, so the dialog opens with no pending format
    // change.
    dlg.m_StartFormat = dlg.m_Format;
    dlg.m_strText = text->GetText();
    dlg.InitDialog();
    EXPECT_EQ(dlg.Edit()->toPlainText().toStdString(), text->GetText());
    // The text change is signalled synchronously, so the block can be checked on the next line
    // without running an event loop.
    dlg.Edit()->setPlainText(QStringLiteral("Autumn"));
    EXPECT_EQ(text->GetText(), "Autumn");
    EXPECT_EQ(dlg.Warnings(), 0);
    // 600 wide letters are more than the block can hold. The warning must appear once, and the
    // block must still receive the text without truncation.
    const std::string longText(600, 'W');
    dlg.Edit()->setPlainText(QString::fromStdString(longText));
    EXPECT_EQ(dlg.Warnings(), 1);
    EXPECT_EQ(text->GetText(), longText) << "applied in full";
    // Alignment and a white colour: the block takes it, the field stays readable.
    dlg.HAlignCombo()->setCurrentIndex(2);
    // setCurrentIndex does not emit QComboBox's activated signal, which is reserved for the user's
    // choice. The handler is called directly so that index 2 reaches the block either way.
    dlg.OnAlignment();
    EXPECT_EQ(text->GetHAlign(), 2);
    dlg.ApplyChosenFont(QFont(QStringLiteral("Verdana"), 14), QColor(255, 255, 255));
    EXPECT_EQ(text->GetFontColor(), MakeColorRef(255, 255, 255));
    // Only the block takes the white. The field must use some other colour, and which one is left
    // open here.
    EXPECT_NE(dlg.EditTextColor(), QColor(255, 255, 255));
    dlg.Edit()->setPlainText(QStringLiteral("Summer 2024"));
    if (const std::string file = fwtest::BuildPicture("dlgasktext.png"); !file.empty())
        dlg.grab().save(QString::fromStdString(file));
}
