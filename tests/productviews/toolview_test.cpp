// The tool panel beside a product view on the sample lab: the content
// panes, the panel's tabs and keys, the pictures it takes over, and the
// product view applying the panes' content.

#include "app/mainframe.h"
#include "common/boxanswers.h"
#include "common/labappenv.h"
#include "catalogue/effectlib.h"
#include "catalogue/symbollib.h"
#include "controls/appaccess.h"
#include "controls/dragdrop.h"
#include "controls/dunmerelistctrl.h"
#include "core/framewrightapp.h"
#include "photos/photobrowsing.h"
#include "photos/thumbnaillistview.h"
#include "platform/qt/postmessage.h"
#include "productviewfixture.h"
#include "productviews/productviewmessages.h"
#include "productviews/toolview.h"
#include "spread/prodspreadstate.h"
#include "spread/spreadqueries.h"
#include "spread/windows/prodspread.h"


#include <QComboBox>
#include <QMenu>
#include <QPainter>
#include <QScrollBar>

#include <gtest/gtest.h>

#include <QTest>

#include <chrono>
#include <fstream>
#include <set>

namespace fs = std::filesystem;
using namespace fw;
using fwtest::TestProductView;
using fwtest::ViewFixture;
using fwtest::WaitUntil;

namespace {

const auto* const kEnv = ::testing::AddGlobalTestEnvironment(new fwtest::LabAppEnvironment);

// A tool panel and a product view that know each other, as in the frame.
struct Panel {
    explicit Panel(int predef = 3)
    {
        // As the start-up gives it.
        CEffectLibEffect::SetSharedPreviewBackdrop(AppSkinBitmap("effectbackground.jpg"));
        tools = std::make_unique<CToolView>();
        tools->resize(296, 760);
        tools->OnInitialUpdate();
        tools->SetMainViewFinder([this]() -> CBaseView* { return view; });
        view = &f.OpenNew(predef);
        view->SetToolPanel(tools.get());
        Settle();
    }
    ~Panel()
    {
        if (view)
            view->SetToolPanel(nullptr);
        tools.reset();
    }
    // Runs the posted messages and the panel's 100 ms update.
    void Settle()
    {
        const int before = tools->UpdateCount();
        WaitUntil([&] { return tools->UpdateCount() > before; }, 3000);
        QCoreApplication::processEvents();
    }
    ViewFixture f;
    TestProductView* view = nullptr;
    std::unique_ptr<CToolView> tools;
};

} // namespace


namespace {

// The list entry's record as the drag carries it.
CDragItemRecord DragOf(CListPane& pane, int index)
{
    CDragItemRecord record;
    SetDragRunner([&](QObject*, QMimeData* data, const QPixmap&, DropEffect) {
        record.FromBytes(data->data(QString::fromLatin1(pane.Format())));
        return kDropEffectCopy;
    });
    pane.OnBeginDrag(index);
    SetDragRunner({});
    return record;
}

// Posted messages of the view that reach its apply handlers.
void RunPosted()
{
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();
}

// A page of a spread without its template, as a saved product may have it;
// the spread is shown in the editor afterwards.
void DropPageTemplate(TestProductView& view, int index, int page)
{
    view.SelectSpread(index == 0 ? 1 : 0);
    CXmlNode* pageNode = GetSpreadPageNode(view.GetSpreadNode(index), page);
    ASSERT_NE(pageNode, nullptr);
    pageNode->SetChildInt("templateid", 0);
    view.SelectSpread(index);
    ASSERT_LE(view.GetSpread()->GetPageTemplateId(page), 0);
}

QImage Beside(QWidget& left, QWidget& right)
{
    const QImage a = left.grab().toImage(), b = right.grab().toImage();
    QImage out(a.width() + b.width(), std::max(a.height(), b.height()), QImage::Format_RGB32);
    out.fill(Qt::white);
    QPainter p(&out);
    p.drawImage(0, 0, a);
    p.drawImage(a.width(), 0, b);
    return out;
}

} // namespace

TEST(ToolPanel, BackgroundsFollowTheSpreadAndItsThemes)
{
    Panel p;
    CBackgroundListPane& bg = p.tools->Backgrounds();
    // The cover's fixed template takes the backgrounds that allow it ("Sand"
    // does not), and no cell for no background.
    p.view->SelectSpread(0);
    EXPECT_EQ(bg.Refresh(-1, false, true), 1);
    EXPECT_EQ(bg.EntryCount(), 3);
    // Inner pages with template 5 on both pages: "Sand" allows only 1 and 4,
    // so one theme; the page backgrounds in position order and the cell
    // standing for no background last (templates are not fixed here).
    p.view->SelectSpread(1);
    ASSERT_EQ(bg.Refresh(-1, false, true), 1);
    ASSERT_EQ(bg.Combo()->count(), 1);
    EXPECT_EQ(bg.Combo()->itemText(0), "Classic");
    ASSERT_EQ(bg.EntryCount(), 4);
    const std::vector<int> ids = {DragOf(bg, 0).m_nId, DragOf(bg, 1).m_nId, DragOf(bg, 2).m_nId, DragOf(bg, 3).m_nId};
    EXPECT_EQ(ids, (std::vector<int>{1, 3, 4, 0}));
    EXPECT_EQ(DragOf(bg, 0).m_nKind, kDragKindBackground);
    // Template 1 on the left page lets "Sand" in: two themes, the left
    // page's background theme first; choosing the other moves it up.
    p.view->SelectSpread(2);
    ASSERT_EQ(bg.Refresh(-1, false, true), 1);
    ASSERT_EQ(bg.Combo()->count(), 2);
    EXPECT_EQ(bg.Combo()->itemText(0), "Classic");
    bg.Combo()->setCurrentIndex(1);
    p.tools->OnComboChange(CToolView::kPageBackgrounds);
    EXPECT_EQ(bg.Combo()->itemText(0), "Summer");
    EXPECT_EQ(bg.Combo()->currentIndex(), 0);
    ASSERT_EQ(bg.EntryCount(), 2);
    EXPECT_EQ(DragOf(bg, 0).m_nId, 2);
    // A probe counts and renders nothing; the next refresh fills anew.
    EXPECT_EQ(bg.Refresh(-1, true, false), 1);
    EXPECT_EQ(bg.EntryCount(), 0);
    EXPECT_EQ(bg.Refresh(-1, false, false), 1);
    EXPECT_EQ(bg.EntryCount(), 4);
}

TEST(ToolPanel, RefilledListShowsWhatAFillIntoAnEmptyOneShows)
{
    Panel p;
    CBackgroundListPane& bg = p.tools->Backgrounds();
    DunmereListCtrl* list = bg.List();
    ASSERT_NE(list, nullptr);
    auto pictures = [&] {
        std::vector<QImage> out;
        for (int i = 0; i < list->GetItemCount(); ++i)
            out.push_back(list->GetItem(i)->GetImage());
        return out;
    };
    // The shown theme filled again into an emptied list: the reference.
    auto freshFill = [&] {
        const std::vector<QImage> refilled = pictures();
        list->DeleteAllItems();
        p.tools->OnComboChange(CToolView::kPageBackgrounds);
        EXPECT_EQ(pictures(), refilled);
    };
    p.view->SelectSpread(2);
    ASSERT_EQ(bg.Refresh(-1, false, true), 1);
    ASSERT_EQ(bg.Combo()->count(), 2);
    const int classic = list->GetItemCount();
    ASSERT_GT(classic, 2);
    // A cell pressed (chosen, holding the mouse) and a scrolled list, then
    // "Summer": fewer cells, other pictures in the cells kept.
    CStripItem* pressed = list->GetItem(1);
    pressed->OnLButtonDown(5, 5);
    ASSERT_EQ(pressed->GetCapture(), pressed);
    list->verticalScrollBar()->setValue(list->verticalScrollBar()->maximum());
    bg.Combo()->setCurrentIndex(1);
    p.tools->OnComboChange(CToolView::kPageBackgrounds);
    ASSERT_EQ(bg.EntryCount(), 2);
    EXPECT_EQ(list->GetItemCount(), 2);
    EXPECT_EQ(list->GetSelectedCount(), 0);
    EXPECT_EQ(pressed->GetCapture(), nullptr);
    EXPECT_EQ(list->verticalScrollBar()->value(), 0);
    EXPECT_EQ(DragOf(bg, 0).m_nId, 2);
    freshFill();
    // Back to "Classic": the two cells kept and more added.
    bg.Combo()->setCurrentIndex(1);
    p.tools->OnComboChange(CToolView::kPageBackgrounds);
    EXPECT_EQ(list->GetItemCount(), classic);
    EXPECT_EQ(bg.EntryCount(), classic);
    freshFill();
    // A probe leaves no cell behind.
    EXPECT_EQ(bg.Refresh(-1, true, false), 1);
    EXPECT_EQ(list->GetItemCount(), 0);
}

TEST(ToolPanel, TemplatesByPhotoFrameCount)
{
    Panel p;
    p.view->SelectSpread(1);
    CTemplateListPane& tpl = p.tools->Templates();
    ASSERT_EQ(tpl.Refresh(-1, false, true), 1);
    // Allowed are 1, 2, 4 and 5 (not the cover template 3): one, two, one
    // and two frames.
    ASSERT_EQ(tpl.Combo()->count(), 3);
    EXPECT_EQ(tpl.Combo()->itemText(0), AppText("TOOLVIEW_TEMPLATES_LABEL_ALL_IMAGES"));
    EXPECT_TRUE(tpl.Combo()->itemText(1).startsWith("1 "));
    EXPECT_TRUE(tpl.Combo()->itemText(2).startsWith("2 "));
    EXPECT_EQ(tpl.EntryCount(), 4);
    tpl.Combo()->setCurrentIndex(2);
    p.tools->OnComboChange(CToolView::kPageTemplate);
    ASSERT_EQ(tpl.EntryCount(), 2);
    EXPECT_EQ(DragOf(tpl, 0).m_nKind, kDragKindTemplate);
    std::set<int> two = {DragOf(tpl, 0).m_nId, DragOf(tpl, 1).m_nId};
    EXPECT_EQ(two, (std::set<int>{2, 5}));
}

TEST(ToolPanel, MenusGreyWhatTheSpreadCannotTake)
{
    Panel p;
    std::map<int, bool> enabled;
    int answer = 0;
    p.tools->SetMenuRunner([&](QMenu& menu, QPoint) {
        enabled.clear();
        for (QAction* a : menu.actions())
            enabled[a->data().toInt()] = a->isEnabled();
        return answer;
    });
    p.view->SelectSpread(2);
    p.tools->SelectTab(CToolView::kPageSymbols);
    // Template 5 on the right page holds both symbol frames.
    p.tools->Symbols().OnRightClick(0, {});
    EXPECT_EQ(enabled, (std::map<int, bool>{{32971, true}, {32972, true}, {32973, true}, {32974, true}}));
    // With template 1 on both pages there are none on this spread.
    p.view->GetSpread()->SetPageTemplate(2, 1);
    p.tools->Symbols().OnRightClick(0, {});
    EXPECT_FALSE(enabled[32971]);
    EXPECT_FALSE(enabled[32972]);
    EXPECT_FALSE(enabled[32973]);
    // Only the right page template missing: RIGHT and BOTH are grey.
    DropPageTemplate(*p.view, 2, 2);
    p.tools->Backgrounds().Refresh(-1, false, true);
    p.tools->Backgrounds().OnRightClick(0, {});
    EXPECT_EQ(enabled, (std::map<int, bool>{{32981, true}, {32982, false}, {32983, false}, {32984, true}}));
    // A right click beside the items opens nothing.
    enabled.clear();
    p.tools->Backgrounds().OnRightClick(-1, {});
    EXPECT_TRUE(enabled.empty());
}

TEST(ToolPanel, PackedIdsAndEffectDrags)
{
    int32_t packed = 0;
    int c = 0, i = 0;
    struct Case {
        int category, item;
        bool fits;
    } cases[] = {{1, 2, true}, {0xFFFF, 0xFFFF, true}, {0x10000, 1, false}, {1, 0x10000, false}, {-1, 1, false}};
    for (const Case& k : cases) {
        SCOPED_TRACE(k.category);
        EXPECT_EQ(PackCategoryItem(k.category, k.item, packed), k.fits);
        if (k.fits) {
            UnpackCategoryItem(static_cast<uint32_t>(packed), c, i);
            EXPECT_EQ(std::pair(c, i), std::pair(k.category, k.item));
        }
        // The apply messages carry both ids whole.
        UnpackApplyIds(PackApplyIds(k.category + 70000, k.item + 70000), c, i);
        EXPECT_EQ(std::pair(c, i), std::pair(k.category + 70000, k.item + 70000));
    }
    Panel p;
    p.tools->Effects().Reload();
    ASSERT_EQ(p.tools->Effects().RefreshFromCombo(false), 1);
    const CDragItemRecord record = DragOf(p.tools->Effects(), 0);
    EXPECT_EQ(record.m_nKind, kDragKindEffect);
    UnpackCategoryItem(static_cast<uint32_t>(record.m_nId), c, i);
    EXPECT_GT(c, 0);
    EXPECT_GT(i, 0);
}

TEST(ToolPanel, EffectPreviewsArePreparedOnePerStep)
{
    Panel p;
    CEffectListPane& effects = p.tools->Effects();
    effects.Reload();
    const int start = effects.CachedCount();
    int steps = 0;
    while (effects.FillStep()) {
        ++steps;
        EXPECT_LE(effects.CachedCount(), start + steps);
        ASSERT_LT(steps, 100);
    }
    EXPECT_GT(effects.CachedCount(), 0);
    EXPECT_EQ(effects.FillStep(), 0);
}

TEST(ToolPanel, TabsFollowTheBackgroundMode)
{
    Panel p;
    auto shown = [&] {
        std::vector<int> tabs;
        for (int t = 0; t < CToolView::kPages; ++t)
            if (p.tools->IsTabShown(t))
                tabs.push_back(t);
        return tabs;
    };
    using V = CToolView;
    // Mode 2 ("free"): backgrounds and templates with entries, effects and symbols.
    p.view->SelectSpread(1);
    p.Settle();
    EXPECT_EQ(p.view->GetBackgroundMode(), 2);
    EXPECT_EQ(shown(), (std::vector<int>{V::kPagePhotos, V::kPageBackgrounds, V::kPageEffects, V::kPageSymbols,
                                         V::kPageTemplate}));
    p.tools->SelectTab(V::kPageTemplate);
    // Mode 1 ("style"): predefined pages only; the active tab went away.
    p.view->SelectSpread(2);
    p.Settle();
    EXPECT_EQ(p.view->GetBackgroundMode(), 1);
    EXPECT_EQ(shown(), (std::vector<int>{V::kPagePhotos, V::kPagePredef}));
    EXPECT_EQ(p.tools->GetActiveTab(), V::kPagePhotos);
    // Mode 0 (the cover's fixed template): its backgrounds only.
    p.view->SelectSpread(0);
    p.Settle();
    EXPECT_EQ(p.view->GetBackgroundMode(), 0);
    EXPECT_EQ(shown(), (std::vector<int>{V::kPagePhotos, V::kPageBackgrounds}));
    // The photo editor leaves only the photos.
    p.tools->OnViewKind(6);
    EXPECT_EQ(shown(), (std::vector<int>{V::kPagePhotos}));
    EXPECT_TRUE(p.tools->Button(V::kIdBrowse)->isVisibleTo(p.tools->GetForm()));
    for (int id : {V::kIdAddPhotos, V::kIdSelectAll, V::kIdSelectNone, V::kIdApply})
        EXPECT_FALSE(p.tools->Button(id)->isVisibleTo(p.tools->GetForm())) << id;
    // Back beside a product and again: the pages are refilled, never added again.
    p.tools->OnViewKind(1);
    EXPECT_TRUE(p.tools->Button(V::kIdAddPhotos)->isVisibleTo(p.tools->GetForm()));
    p.tools->OnViewKind(6);
    p.tools->OnViewKind(1);
    EXPECT_EQ(p.tools->GetPageCount(), CToolView::kPages);
    EXPECT_TRUE(p.tools->Button(V::kIdAddPhotos)->isVisibleTo(p.tools->GetForm()));
    EXPECT_FALSE(p.tools->Button(V::kIdBrowse)->isVisibleTo(p.tools->GetForm()));
}

TEST(ToolPanel, BurstOfSpreadChangesUpdatesOnce)
{
    Panel p;
    const int before = p.tools->UpdateCount();
    for (int n = 0; n < 3; ++n)
        PostWindowMessage(p.tools.get(), toolmsg::kSelectionChanged, 2, 0);
    ASSERT_TRUE(WaitUntil([&] { return p.tools->UpdateCount() > before; }, 30000));
    // Another 300 ms bring no second update.
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(300);
    WaitUntil([&] { return std::chrono::steady_clock::now() >= end; }, 1000);
    EXPECT_EQ(p.tools->UpdateCount(), before + 1);
}

TEST(ToolPanel, PicturesBesideTheAlbumOnEachTab)
{
    Panel p;
    // A folder of photos in the list, as the customer has one.
    fwtest::TempDir dir;
    for (int i = 0; i < 5; ++i) {
        QImage photo(160, 120, QImage::Format_RGB32);
        photo.fill(QColor::fromHsv(70 * i, 160, 210));
        photo.save(QString::fromStdString((dir / ("photo" + std::to_string(i) + ".jpg")).string()), "JPEG");
    }
    CThumnailListView* list = p.tools->GetThumbnailList();
    list->LoadFolder(dir.path().string());
    p.view->SelectSpread(1);
    p.Settle();
    p.tools->show();
    p.view->show();
    QCoreApplication::processEvents();
    // The list fills the Photos page between the slider and Add photos, and
    // the photos of the first rows are there in it.
    const QWidget* addPhotos = p.tools->Button(CToolView::kIdAddPhotos);
    const QWidget* slider = p.tools->GetForm()->findChild<QSlider*>();
    ASSERT_TRUE(list->isVisible() && addPhotos->isVisible() && slider && slider->isVisible());
    EXPECT_TRUE(p.tools->viewport()->rect().contains(slider->geometry()));
    EXPECT_GT(list->y(), slider->geometry().bottom());
    EXPECT_GT(list->geometry().bottom(), addPhotos->y() - 25);
    EXPECT_LT(list->geometry().bottom(), addPhotos->y());
    EXPECT_GT(list->height(), 300);
    // The folder is listed on a reader thread; on a busy machine it comes a while after the show.
    ASSERT_TRUE(QTest::qWaitFor([&] { return list->GetItemCount() == 5; }, 30000)) << list->GetItemCount();
    ASSERT_TRUE(QTest::qWaitFor([&] { return list->GetLoadQueueLength() == 0; }, 30000));
    for (int i = 0; i < 4; ++i) {
        EXPECT_TRUE(list->ItemHasImage(i));
        EXPECT_TRUE(list->viewport()->rect().contains(list->GetItem(i)->GetRectInHost())) << i;
    }
    struct Shot {
        int tab;
        const char* file;
    } shots[] = {{CToolView::kPagePhotos, "toolpanel_photos.png"},
                 {CToolView::kPageBackgrounds, "toolpanel_backgrounds.png"},
                 {CToolView::kPageTemplate, "toolpanel_templates.png"},
                 {CToolView::kPageEffects, "toolpanel_effects.png"},
                 {CToolView::kPageSymbols, "toolpanel_symbols.png"}};
    for (const Shot& s : shots) {
        p.tools->SelectTab(s.tab);
        QCoreApplication::processEvents();
        const QImage picture = Beside(*p.tools, *p.view);
        EXPECT_FALSE(picture.isNull());
        const std::string file = fwtest::BuildPicture(s.file);
        if (!file.empty())
            picture.save(QString::fromStdString(file));
    }
    p.view->SelectSpread(2);
    p.Settle();
    p.tools->SelectTab(CToolView::kPagePredef);
    if (const std::string file = fwtest::BuildPicture("toolpanel_predefpages.png"); !file.empty())
        Beside(*p.tools, *p.view).save(QString::fromStdString(file));
    EXPECT_GT(p.tools->PredefPages().EntryCount(), 0);
}

// ---- Keys, pictures handed over ----

TEST(ToolPanel, ArrowKeysWrapAroundTheThumbnails)
{
    Panel p;
    CThumnailListView* list = p.tools->GetThumbnailList();
    ASSERT_NE(list, nullptr);
    QCoreApplication::processEvents();
    fwtest::TempDir dir;
    std::vector<std::string> files;
    for (const char* name : {"a.jpg", "b.jpg", "c.jpg"}) {
        QImage picture(30, 20, QImage::Format_RGB32);
        picture.fill(Qt::darkGreen);
        files.push_back((dir.path() / name).string());
        ASSERT_TRUE(picture.save(QString::fromStdString(files.back())));
    }
    list->AddFile(files[0]);
    // With one thumbnail the arrows do nothing.
    p.tools->OnKey(Qt::Key_Right, 0);
    EXPECT_EQ(list->GetLastMarkedIndex(), -1);
    list->AddFile(files[1]);
    list->AddFile(files[2]);
    list->MarkItem(2);
    p.tools->OnKey(Qt::Key_Right, 0);
    EXPECT_EQ(list->GetLastMarkedIndex(), 0);
    p.tools->OnKey(Qt::Key_Left, 0);
    EXPECT_EQ(list->GetLastMarkedIndex(), 2);
    const int columns = list->GetColumns();
    list->UnmarkAll();
    list->MarkItem(0);
    p.tools->OnKey(Qt::Key_Up, 0);
    EXPECT_EQ(list->GetLastMarkedIndex(), (3 - columns % 3) % 3);
    // Ctrl with an arrow is the editor's, which is not there.
    const int marked = list->GetLastMarkedIndex();
    p.tools->OnKey(Qt::Key_Right, Qt::ControlModifier);
    EXPECT_EQ(list->GetLastMarkedIndex(), marked);
}

TEST(ToolPanel, TransferredPicturesNeverOverwrite)
{
    Panel p;
    fwtest::TempDir dir;
    fwtest::BoxAnswers answers;
    QImage image(40, 30, QImage::Format_RGB32);
    image.fill(Qt::red);
    auto touch = [](const fs::path& f) { std::ofstream(f) << "x"; };
    touch(dir.path() / "0001.jpg");
    touch(dir.path() / "0001_1.jpg");
    p.tools->SetTransferTarget(dir.path().string(), 0);
    std::string saved;
    EXPECT_EQ(p.tools->OnImageTransferred(QImage()), CToolView::SinkResult::Ignored);
    EXPECT_EQ(p.tools->OnImageTransferred(image, &saved), CToolView::SinkResult::Saved);
    EXPECT_EQ(fs::path(saved).filename(), "0001_2.jpg");
    EXPECT_EQ(p.tools->OnImageTransferred(image, &saved), CToolView::SinkResult::Saved);
    EXPECT_EQ(fs::path(saved).filename(), "0002.jpg");
    EXPECT_TRUE(answers.boxes.empty());

    // Every name of number 3 taken: the transfer ends, nothing is written over.
    touch(dir.path() / "0003.jpg");
    for (int n = 1; n <= 9999; ++n)
        touch(dir.path() / ("0003_" + std::to_string(n) + ".jpg"));
    EXPECT_EQ(p.tools->OnImageTransferred(image), CToolView::SinkResult::NoFreeName);
    EXPECT_EQ(fs::file_size(dir.path() / "0003_9999.jpg"), 1u);
    EXPECT_TRUE(p.tools->IsTransferEnded());
    EXPECT_EQ(p.tools->OnImageTransferred(image), CToolView::SinkResult::Ignored);
    ASSERT_EQ(answers.boxes.size(), 1u);
    EXPECT_TRUE(answers.boxes[0].modal);
    EXPECT_EQ(answers.boxes[0].head, AppText("TOOLVIEW_TRANSFER_HEAD"));
    EXPECT_EQ(answers.boxes[0].body, AppText("TOOLVIEW_TRANSFER_NO_NAME"));

    // A save that fails is reported and ends the transfer.
    p.tools->SetTransferTarget((dir.path() / "gone" / "deeper").string(), 0);
    EXPECT_EQ(p.tools->OnImageTransferred(image), CToolView::SinkResult::SaveFailed);
    EXPECT_TRUE(p.tools->IsTransferEnded());
    ASSERT_EQ(answers.boxes.size(), 2u);
    EXPECT_EQ(answers.boxes[1].body, AppText("TOOLVIEW_TRANSFER_SAVE_FAILED"));
}

// ---- Applying ----

TEST(ToolPanel, TemplateOnTheCurrentPageTakesThePageWithATemplate)
{
    Panel p;
    DropPageTemplate(*p.view, 1, 1);
    CProdSpread* spread = p.view->GetSpread();
    spread->SetCurrentPage(1);
    PostWindowMessage(p.view, viewmsg::kTemplate, 8, 2);
    RunPosted();
    EXPECT_EQ(spread->GetPageTemplateId(2), 2);
    EXPECT_LE(spread->GetPageTemplateId(1), 0);
    EXPECT_EQ(p.view->GetModifiedState(), 2);
}

TEST(ToolPanel, UnknownEffectChangesNothing)
{
    Panel p;
    p.view->SelectSpread(1);
    CProdSpread* spread = p.view->GetSpread();
    p.view->SetModifiedState(1);
    PostWindowMessage(p.view, viewmsg::kEffect, 2, PackApplyIds(999, 1));
    RunPosted();
    EXPECT_FALSE(spread->HasEffects(-1));
    EXPECT_EQ(p.view->GetModifiedState(), 1);
    // A known one reaches every picture of the page.
    p.tools->Effects().Reload();
    ASSERT_EQ(p.tools->Effects().RefreshFromCombo(false), 1);
    const CDragItemRecord record = DragOf(p.tools->Effects(), 0);
    int c = 0, e = 0;
    UnpackCategoryItem(static_cast<uint32_t>(record.m_nId), c, e);
    spread->SetCurrentPage(1);
    PostWindowMessage(p.view, viewmsg::kEffect, 2, PackApplyIds(c, e));
    RunPosted();
    EXPECT_TRUE(spread->HasEffects(1));
}

TEST(ToolPanel, SymbolWithoutItsFrameAsks)
{
    Panel p;
    p.view->SelectSpread(2);
    CProdSpread* spread = p.view->GetSpread();
    std::shared_ptr<const CSymbolLib> lib = CProdSpreadState::GetSymbolLibrary();
    ASSERT_TRUE(lib);
    const CSymbolLibCategory* category = lib->GetCategoryAt(0);
    ASSERT_TRUE(category && !category->m_symbols.empty());
    const intptr_t ids = PackApplyIds(category->m_id.m_value, category->m_symbols[0].m_id.m_value);
    // The upper frame is on the right page only: found from the left one.
    spread->SetCurrentPage(1);
    PostWindowMessage(p.view, viewmsg::kSymbol, 1, ids);
    RunPosted();
    EXPECT_TRUE(p.view->asked.empty());
    // Without symbol frames the user hears of it.
    spread->SetPageTemplate(2, 1);
    PostWindowMessage(p.view, viewmsg::kSymbol, 3, ids);
    RunPosted();
    EXPECT_EQ(p.view->asked, (std::vector<std::string>{"PRODUCTVIEW_CANNOT_APPLY_SYMBOL_BODY"}));
    // An unknown symbol does nothing.
    PostWindowMessage(p.view, viewmsg::kSymbol, 3, PackApplyIds(category->m_id.m_value, 9999));
    RunPosted();
    EXPECT_EQ(p.view->asked.size(), 1u);
}

TEST(ToolPanel, BackgroundToAllSkipsPagesWithoutTemplateAndComesBack)
{
    Panel p;
    // The last spread loses its right page template.
    DropPageTemplate(*p.view, 2, 2);
    ASSERT_EQ(GetPageTemplateId(p.view->GetSpreadNode(2), 2), 0);
    const int rightBefore = GetPageBackgroundId(p.view->GetSpreadNode(2), 2);
    p.view->SelectSpread(1);
    p.tools->SelectTab(CToolView::kPageBackgrounds);
    // "Deep blue" is the second entry; apply it to every spread.
    ASSERT_EQ(DragOf(p.tools->Backgrounds(), 1).m_nId, 3);
    p.tools->Backgrounds().OnDoubleClick(1);   // both pages of this spread
    RunPosted();
    p.tools->Backgrounds().OnMenuCommand(32984);   // all spreads
    RunPosted();
    EXPECT_EQ(GetPageBackgroundId(p.view->GetSpreadNode(1), 1), 3);
    EXPECT_EQ(GetPageBackgroundId(p.view->GetSpreadNode(1), 2), 3);
    EXPECT_EQ(GetPageBackgroundId(p.view->GetSpreadNode(2), 1), 3);
    EXPECT_EQ(GetPageBackgroundId(p.view->GetSpreadNode(2), 2), rightBefore);
    EXPECT_EQ(GetPageBackgroundId(p.view->GetSpreadNode(0), 1), 3);   // the cover's template allows it
    // The remembered spread is current and in the editor again.
    EXPECT_EQ(p.view->GetCurrentSpread(), 1);
    EXPECT_EQ(p.view->GetSpread()->GetPageBackgroundId(1), 3);
    EXPECT_EQ(p.view->GetSpread()->GetSpreadDefId(), GetSpreadId(p.view->GetSpreadNode(1)));
}

TEST(ToolPanel, TemplateToAllAndWalksEndWhereTheyStarted)
{
    Panel p;
    p.view->SelectSpread(2);
    p.view->GetSpread()->SetCurrentPage(1);
    PostWindowMessage(p.view, viewmsg::kTemplate, 7, 2);
    RunPosted();
    for (int i : {1, 2}) {
        EXPECT_EQ(GetPageTemplateId(p.view->GetSpreadNode(i), 1), 2) << i;
        EXPECT_EQ(GetPageTemplateId(p.view->GetSpreadNode(i), 2), 2) << i;
    }
    // The cover allows only its own template.
    EXPECT_NE(GetPageTemplateId(p.view->GetSpreadNode(0), 1), 2);
    EXPECT_EQ(p.view->GetCurrentSpread(), 2);
    EXPECT_EQ(p.view->GetSpread()->GetPageTemplateId(1), 2);
}


TEST(ToolPanel, FoundByItsClassNameAndTakesTheKeys)
{
    fwtest::LabApp();
    RegisterToolViewClass();
    const QMetaObject* panelClass = FindViewClass("fw::CToolView");
    ASSERT_NE(panelClass, nullptr);
    QWidget parent;
    std::unique_ptr<QObject> made(panelClass->newInstance(Q_ARG(QWidget*, &parent)));
    auto* panel = qobject_cast<CToolView*>(made.get());
    ASSERT_NE(panel, nullptr);
    EXPECT_EQ(panel->GetViewKind(), 9);
    panel->OnInitialUpdate();
    EXPECT_EQ(fwtest::LabApp().m_hKeyTarget.data(), panel);
    made.reset();
    EXPECT_EQ(fwtest::LabApp().m_hKeyTarget.data(), nullptr);
}

TEST(ToolPanel, ThumbnailsShownByTheProductViewAndAddPhotosLeavesOnce)
{
    Panel p;
    // The product view asked for the thumbnails when it started.
    EXPECT_TRUE(p.tools->AreThumbnailsShown());
    EXPECT_TRUE(p.tools->IsProductMode());
    PostWindowMessage(p.tools.get(), toolmsg::kShowThumbnails, 0, 0);
    RunPosted();
    EXPECT_FALSE(p.tools->AreThumbnailsShown());
    EXPECT_FALSE(p.tools->GetThumbnailList()->isVisibleTo(p.tools->GetForm()));
    PostWindowMessage(p.tools.get(), toolmsg::kShowThumbnails, 1, 0);
    RunPosted();
    EXPECT_TRUE(p.tools->AreThumbnailsShown());
    EXPECT_FALSE(p.view->GetSkipLeaveQuestion());
    p.tools->OnCommand(CToolView::kIdAddPhotos);
    EXPECT_TRUE(p.view->GetSkipLeaveQuestion());
}

TEST(ToolPanel, EditedThumbnailGoesIntoTheEditor)
{
    Panel p;
    fwtest::TempDir dir;
    QImage picture(300, 200, QImage::Format_RGB32);
    picture.fill(Qt::darkCyan);
    const std::string file = (dir.path() / "photo.jpg").string();
    ASSERT_TRUE(picture.save(QString::fromStdString(file)));
    p.tools->GetThumbnailList()->AddFile(file);
    std::string path;
    int selected = -1, width = 0, height = 0, colors = 0;
    ASSERT_EQ(p.tools->GetThumbnailInfo(0, path, selected, width, height, colors), 1);
    EXPECT_EQ(path, file);
    EXPECT_EQ(std::pair(width, height), std::pair(300, 200));
    EXPECT_EQ(p.tools->GetThumbnailInfo(1, path, selected, width, height, colors), 0);
    EXPECT_EQ(p.tools->GetThumbnailInfo(-1, path, selected, width, height, colors), 0);

    p.view->SelectSpread(1);
    CProdSpread* spread = p.view->GetSpread();
    const int filled = spread->CountFilledPictures(-1);
    PostWindowMessage(p.view, kMsgThumbnailEdit, 0, 0);
    RunPosted();
    EXPECT_EQ(spread->CountFilledPictures(-1), filled + 1);
    // An index beyond the list places nothing.
    PostWindowMessage(p.view, kMsgThumbnailEdit, 5, 0);
    RunPosted();
    EXPECT_EQ(spread->CountFilledPictures(-1), filled + 1);
}

TEST(ToolPanel, PhotoListPutsAPictureAsBackgroundThroughThePanel)
{
    Panel p;
    InstallProductViewsLink();
    ASSERT_NE(ProductViewsLink(), nullptr);
    fwtest::TempDir dir;
    QImage picture(120, 160, QImage::Format_RGB32);
    picture.fill(Qt::darkMagenta);
    const std::string file = (dir.path() / "beach.jpg").string();
    ASSERT_TRUE(picture.save(QString::fromStdString(file)));
    // Template 5 on both pages of the inner spread is a free layout.
    p.view->SelectSpread(1);
    ProductViewsLink()->ApplyPictureAsBackground(file, 1);
    RunPosted();
    BackgroundSelection selection;
    p.tools->GetBackgroundSelection(selection);
    EXPECT_EQ(selection.name, file);
    EXPECT_EQ(selection.backgroundId, 0);
    EXPECT_EQ(p.view->GetSpread()->GetPageBackgroundFileName(1), file);
    EXPECT_NE(p.view->GetSpread()->GetPageBackgroundFileName(2), file);
}

TEST(ToolPanel, PredefinedPageThemeChoiceOnlyWithSeveralThemes)
{
    Panel p;
    p.view->SelectSpread(2);
    p.Settle();
    p.tools->SelectTab(CToolView::kPagePredef);
    CPredefPageListPane& pages = p.tools->PredefPages();
    ASSERT_GT(pages.EntryCount(), 0);
    EXPECT_EQ(DragOf(pages, 0).m_nKind, kDragKindPredefPage);
    const bool several = pages.Combo()->count() > 1;
    EXPECT_EQ(pages.Combo()->isVisibleTo(p.tools->GetForm()), several);
}

TEST(ToolPanel, NothingIsAppliedBeforeAnEntryIsChosen)
{
    Panel p;
    p.view->SelectSpread(1);
    p.tools->SelectTab(CToolView::kPageBackgrounds);
    const int inner = GetPageBackgroundId(p.view->GetSpreadNode(1), 1);
    const int last = GetPageBackgroundId(p.view->GetSpreadNode(2), 1);
    ASSERT_GT(inner, 0);
    // "All spreads" with no entry chosen yet, and a double click beside the entries.
    p.tools->Backgrounds().OnMenuCommand(32984);
    p.tools->Backgrounds().OnDoubleClick(99);
    RunPosted();
    EXPECT_EQ(GetPageBackgroundId(p.view->GetSpreadNode(1), 1), inner);
    EXPECT_EQ(GetPageBackgroundId(p.view->GetSpreadNode(2), 1), last);
}

// Ready-made pages lists what fits the selected spread: the design's cover
// page only for the cover, never for an inner page (it would give the page
// the cover's size); the editor refuses it there as well.
TEST(ToolPanel, ReadyMadePagesOfferOnlyWhatFitsTheSpread)
{
    Panel p;
    CPredefPageListPane& pages = p.tools->PredefPages();
    auto listed = [&] {
        std::set<int> ids;
        for (int i = 0; i < pages.EntryCount(); ++i)
            ids.insert(DragOf(pages, i).m_nId);
        return ids;
    };
    p.view->SelectSpread(2);
    p.Settle();
    p.tools->SelectTab(CToolView::kPagePredef);
    ASSERT_EQ(pages.Refresh(-1, false, true), 1);
    EXPECT_EQ(listed(), (std::set<int>{2, 3}));
    CProdSpread* spread = p.view->GetSpread();
    const int before = spread->GetPageTemplateId(1);
    EXPECT_EQ(spread->ApplyPredefinedPage(1, 1), 0);
    EXPECT_EQ(spread->GetPageTemplateId(1), before);
    EXPECT_EQ(spread->ApplyPredefinedPage(1, 2), 2);
    EXPECT_EQ(spread->GetPageTemplateId(1), 5);

    // An inner page for every spread passes the cover by.
    PostWindowMessage(p.view, viewmsg::kPredefPage, 7, 3);
    RunPosted();
    EXPECT_EQ(GetPageTemplateId(p.view->GetSpreadNode(1), 1), 1);
    EXPECT_EQ(GetPageTemplateId(p.view->GetSpreadNode(0), 1), 3);

    p.view->SelectSpread(0);
    p.Settle();
    ASSERT_EQ(pages.Refresh(-1, false, true), 1);
    EXPECT_EQ(listed(), (std::set<int>{1}));
}
