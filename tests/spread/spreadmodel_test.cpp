/*
 * Checks the spread model against a lab catalogue: where a layout puts items, which templates and
 * backgrounds each page holds, how picture z order changes, and how the image cache notices a
 * changed file. RecordingModel stands in for a real view by overriding the model's item callbacks
 * and keeping what they receive. The tests share one order of calls: product type, then layout
 * size, then spread definition, and only then backgrounds or z steps. Tests that load backgrounds
 * also give the model its content folders first, and the fixture builds these in a temporary
 * folder with a picture of its own.
 */
#include "spread/prodspreadmodel.h"

#include "catalogue/proddef.h"
#include "common/labcatalogue.h"
#include "common/qtapp.h"
#include "common/tempdir.h"
#include "core/imagefile.h"
#include "spread/spreadqueries.h"

#include <QPainter>

#include <fstream>

#include <gtest/gtest.h>

namespace {

using namespace fw;

// Uses EXPECT because gtest's ASSERT macros work only in functions returning void. After a failed
// lookup the test therefore runs on with whatever the type then holds. The result is a copy, so a
// test may alter it freely.
CProdDefType LabType(const std::string& code)
{
    CProdDefType type;
    EXPECT_EQ(fwtest::LabCatalogue().GetProductTypeByCode(code, type), 0) << code;
    return type;
}

// One item as the model handed it to a callback. An id alone does not identify it: a picture and a
// caption can both have id 1, and so can items on both pages, so look up by text, page and id
// together.
struct Placed {
    bool text;
    int page;
    int id;
    QRect rect;
    double scaleX;
};

// Turns the model's layout callbacks into plain records. The values are copied out of the item
// during the call, so a record stays valid when the model later changes or re-sorts its items.
class RecordingModel : public CProdSpreadModel {
public:
    void CreateTextItem(const QRect& rect, double, int page, int id, int, CProdDefCtrl& item) override
    {
        placed.push_back({true, page, id, rect, item.m_scaleX});
    }
    void CreatePictItem(const QRect& rect, double, int page, int id, int, CProdDefCtrl& item) override
    {
        placed.push_back({false, page, id, rect, item.m_scaleX});
    }
    void EndLayout() override { ++layouts; }

    // Nothing clears this list, so the records of successive layouts pile up in it. A test that
    // wants the items of one setup needs a fresh model.
    std::vector<Placed> placed;
    int layouts = 0;
};

// Captures the spread log while it lives.
struct LogCapture {
    // The sink holds a pointer to this object, so the object must stay where it was built. The
    // destructor body takes the sink away before the vector of lines is destroyed. There is one
    // sink at a time: ending an inner capture would also silence an outer one.
    LogCapture() { SetSpreadLogSink([this](const std::string& t) { lines.push_back(t); }); }
    ~LogCapture() { SetSpreadLogSink(nullptr); }
    std::vector<std::string> lines;
};

// Each axis has its own scale. On a 1000 x 700 inner spread a page gets 500 pixels for 210 mm
// across and 700 for 297 mm down, so 15 mm becomes trunc(35.71 + 0.5) = 36 pixels across but
// trunc(35.35 + 0.5) = 35 down. The cover gets 880 / 440 = 606 / 303 = 2 pixels per mm. At width
// 1001 the integer half is still 500, so page 2 keeps the same rectangle.
TEST(SpreadModel, LayoutGeometryOfOneAndTwoPageSpreads)
{
    struct Case {
        const char* name;
        int spreadId;
        int width, height;
        bool text;
        int page, id;
        QRect rect;
    };
    // Album A4 (210 x 297 mm): inner spreads have two pages, the cover one
    // page of 440 x 303 mm. Rounding: trunc(scale * mm + 0.5).
    const Case cases[] = {
        {"inner, left picture", 2, 1000, 700, false, 1, 1, QRect(36, 35, 429, 542)},
        {"inner, left caption", 2, 1000, 700, true, 1, 1, QRect(36, 601, 429, 59)},
        {"inner, right picture from the second template", 2, 1000, 700, false, 2, 1, QRect(500 + 36, 35, 429, 306)},
        {"odd width: page 2 starts at width / 2", 2, 1001, 700, false, 2, 1, QRect(500 + 36, 35, 429, 306)},
        {"cover: one page, no halving", 1, 880, 606, false, 1, 1, QRect(480, 80, 360, 360)},
        {"cover title", 1, 880, 606, true, 1, 1, QRect(480, 470, 360, 60)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new model for each case, so that the records hold nothing from the case before.
        RecordingModel model;
        ASSERT_EQ(model.SetProductType(LabType("ALB-A4")), 0);
        model.SetLayoutSize(c.width, c.height);
        ASSERT_EQ(model.SetSpreadDef(c.spreadId), 0);
        bool found = false;
        // The loop does not stop at the first match: if an item was recorded more than once, each
        // record must have the expected rectangle. The flag catches the opposite case, an item
        // that was not placed at all, where no check inside the loop would run.
        for (const Placed& p : model.placed)
            if (p.text == c.text && p.page == c.page && p.id == c.id) {
                EXPECT_EQ(p.rect, c.rect);
                EXPECT_GT(p.scaleX, 0.0);
                found = true;
            }
        EXPECT_TRUE(found);
    }
}

// One model goes through several definitions in turn, so each expectation depends on the switches
// before it. Page templates survive a switch when the new definition allows them and are replaced
// when it does not.
TEST(SpreadModel, SpreadDefinitionSwitchKeepsTemplatesByName)
{
    RecordingModel model;
    ASSERT_EQ(model.SetProductType(LabType("ALB-A4")), 0);
    model.SetLayoutSize(1000, 700);
    ASSERT_EQ(model.SetSpreadDef(2), 0);    // templates 1 and 2
    EXPECT_EQ(model.GetPageTemplateId(1), 1);
    EXPECT_EQ(model.GetPageTemplateId(2), 2);
    EXPECT_EQ(model.GetPageCount(), 2);
    EXPECT_EQ(model.GetPageWidth(), 210);
    // "Last pages" would give 2 / 1, but allows every template: the names stay.
    ASSERT_EQ(model.SetSpreadDef(3), 0);
    EXPECT_EQ(model.GetPageTemplateId(1), 1);
    EXPECT_EQ(model.GetPageTemplateId(2), 2);
    // The cover allows only its own template.
    ASSERT_EQ(model.SetSpreadDef(1), 0);
    EXPECT_EQ(model.GetPageTemplateId(1), 3);

    // A definition the type lacks: -1, id -1, templates kept, backgrounds gone.
    model.SetContentFolders(CContentFolders::InDataFolder(fwtest::LabFolder()));
    // The background has to be loaded before the failing switch; otherwise the null bitmap and id
    // 0 expected afterwards would prove nothing.
    model.SetPageBackground(3, 1, 0, 1);
    ASSERT_FALSE(model.GetPageBackgroundBitmap(1).isNull());
    EXPECT_EQ(model.SetSpreadDef(99), -1);
    EXPECT_EQ(model.GetSpreadDefId(), -1);
    EXPECT_EQ(model.GetPageTemplateId(1), 3);
    EXPECT_EQ(model.GetPageBackgroundId(1), 0);
    EXPECT_TRUE(model.GetPageBackgroundBitmap(1).isNull());
}

// Page sizes and page counts act as divisors in the layout, so a bad type has to be stopped in
// SetProductType. A refusal returns -1, writes one log line naming the product code and leaves the
// former type in place.
TEST(SpreadModel, ProductTypesThatWouldDivideByZeroAreRefused)
{
    const CProdDefType good = LabType("ALB-A4");
    struct Case {
        const char* name;
        // A plain function pointer is enough here because the lambdas capture nothing.
        void (*spoil)(CProdDefType&);
    };
    // Each case spoils one field of an otherwise good type, so a refusal can be traced to that
    // field. The print width of 2000000000 still fits a 32-bit int, so it takes a range limit to
    // refuse it, not a test for a negative number.
    const Case cases[] = {
        {"zero page width", [](CProdDefType& t) { t.m_width.m_value = 0; }},
        {"negative page height", [](CProdDefType& t) { t.m_height.m_value = -297; }},
        {"no pages per spread", [](CProdDefType& t) { t.m_pagesPerSpread.m_value = 0; }},
        {"huge print width", [](CProdDefType& t) { t.m_widthPx.m_value = 2000000000; }},
        {"negative offset", [](CProdDefType& t) { t.m_workLeftOffset.m_value = -5; }},
        {"item of infinite width",
         [](CProdDefType& t) { t.m_templates[0].m_imageItems[0].m_width.m_value = 1.0 / 0.0; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CProdDefType bad = good;
        c.spoil(bad);
        LogCapture log;
        RecordingModel model;
        // The good type goes in first, so there is something to keep when the bad one is refused.
        // It must log nothing itself, as exactly one line is expected in total.
        ASSERT_EQ(model.SetProductType(good), 0);
        EXPECT_EQ(model.SetProductType(bad), -1);
        ASSERT_EQ(log.lines.size(), 1u);
        EXPECT_NE(log.lines[0].find("ALB-A4"), std::string::npos);
        // The model keeps the type it had.
        EXPECT_EQ(model.GetProductType().m_width.m_value, 210);
        EXPECT_EQ(model.GetProductType().m_pagesPerSpread.m_value, 2);
    }
}

// Gives each test its own backgrounds folder and a product type whose first two backgrounds point
// at chosen file names. The tests get their model from Model(), which completes the setup in the
// needed order.
class SpreadModelBackgrounds : public ::testing::Test {
protected:
    void SetUp() override
    {
        fwtest::LabApp();
        m_folders = CContentFolders::InDataFolder(m_dir.path());
        std::filesystem::create_directories(m_folders.backgrounds);
        // Left half red, right half blue, 101 pixels wide (odd).
        QImage split(101, 40, QImage::Format_RGB32);
        split.fill(Qt::red);
        // The painter is a temporary, so it finishes at the end of this statement, before the
        // image is saved. Blue covers columns 50 to 100, which is 51 of the 101.
        QPainter(&split).fillRect(50, 0, 51, 40, Qt::blue);
        ASSERT_EQ(SaveImageAsPng(split, (m_folders.backgrounds / "split.png").string()), 0);
        m_type = LabType("ALB-A4");
        // Only the file names change, in the fixture's own copy of the type. The catalogue names
        // stay, so background 1 is still called "White" although it now shows the split picture.
        m_type.m_backgrounds[0].m_fileName.m_value = "split.png";   // id 1
        m_type.m_backgrounds[1].m_fileName.m_value = "../escape.png";   // id 2
    }

    // Each call replaces the fixture's model and destroys the one before, so references to the
    // former model or its bitmaps must not be used after a second call. The content folders are
    // set before any background can be asked for.
    RecordingModel& Model(int spreadId)
    {
        m_model = std::make_unique<RecordingModel>();
        m_model->SetContentFolders(m_folders);
        EXPECT_EQ(m_model->SetProductType(m_type), 0);
        m_model->SetLayoutSize(800, 600);
        EXPECT_EQ(m_model->SetSpreadDef(spreadId), 0);
        return *m_model;
    }

    // Members are destroyed in reverse order, so the model goes before the folder its pictures
    // come from.
    fwtest::TempDir m_dir;
    CContentFolders m_folders;
    CProdDefType m_type;
    std::unique_ptr<RecordingModel> m_model;
};

// Halving 101 columns gives 101 / 2 = 50 per page: the left page takes columns 0 to 49, the right
// one 50 to 99, and column 100 is left out. The colour edge lies at column 50, so a split that is
// off by one shows up in the corner pixels.
TEST_F(SpreadModelBackgrounds, StretchedBackgroundIsSplitOverTwoPages)
{
    RecordingModel& model = Model(2);
    model.SetPageBackground(1, 1, 1, 0);
    model.SetPageBackground(1, 2, 1, 0);
    const QImage& left = model.GetPageBackgroundBitmap(1);
    const QImage& right = model.GetPageBackgroundBitmap(2);
    ASSERT_EQ(left.size(), QSize(50, 40));
    ASSERT_EQ(right.size(), QSize(50, 40));    // from x = 50; the odd column is dropped
    EXPECT_EQ(left.pixel(0, 0), qRgb(255, 0, 0));
    EXPECT_EQ(left.pixel(49, 39), qRgb(255, 0, 0));
    EXPECT_EQ(right.pixel(0, 0), qRgb(0, 0, 255));
    EXPECT_EQ(model.GetPageBackgroundStretched(2), 1);
    EXPECT_EQ(model.GetPageBackgroundName(1), "White");
    // The file name getter answers only for backgrounds set from a picture file; one chosen by
    // catalogue id leaves it empty.
    EXPECT_TRUE(model.GetPageBackgroundFileName(1).empty());

    // One page: stretching is not possible, the whole picture is used.
    RecordingModel& cover = Model(1);
    cover.SetPageBackground(1, 1, 1, 0);
    EXPECT_EQ(cover.GetPageBackgroundBitmap(1).size(), QSize(101, 40));
    // The request for stretching is dropped, not just ignored while drawing: the page reports 0
    // although 1 was passed.
    EXPECT_EQ(cover.GetPageBackgroundStretched(1), 0);
}

TEST_F(SpreadModelBackgrounds, QuickBackgroundsUseTheDownloadedThumbnailOrTheCache)
{
    RecordingModel& model = Model(2);
    // No "_thbm.png" yet: the full file through the cache, at most 160 x 120.
    model.SetPageBackground(1, 1, 0, 1);
    EXPECT_EQ(model.GetPageBackgroundPath(1), (m_folders.backgrounds / "split.png").string());
    EXPECT_LE(model.GetPageBackgroundBitmap(1).width(), 160);
    // With the thumbnail beside it (file name + "_thbm.png"), that is used.
    QImage thumb(10, 4, QImage::Format_RGB32);
    thumb.fill(Qt::green);
    ASSERT_EQ(SaveImageAsPng(thumb, (m_folders.backgrounds / "split.png_thbm.png").string()), 0);
    // The same call as before now finds another file, so the thumbnail is looked for each time a
    // background is set. The thumbnail is all green, a colour the full picture lacks, so the pixel
    // shows which file was read.
    model.SetPageBackground(1, 1, 0, 1);
    EXPECT_EQ(model.GetPageBackgroundPath(1), (m_folders.backgrounds / "split.png_thbm.png").string());
    EXPECT_EQ(model.GetPageBackgroundBitmap(1).pixel(0, 0), qRgb(0, 255, 0));
}

TEST_F(SpreadModelBackgrounds, NamesLeavingTheBackgroundsFolderAreRefused)
{
    LogCapture log;
    RecordingModel& model = Model(2);
    // Background 2 has the name that climbs out of the folder. The page ends up with id 0, as if
    // it had no background, and the log names the refused file.
    model.SetPageBackground(2, 1, 0, 0);
    EXPECT_TRUE(model.GetPageBackgroundBitmap(1).isNull());
    EXPECT_EQ(model.GetPageBackgroundId(1), 0);
    ASSERT_FALSE(log.lines.empty());
    EXPECT_NE(log.lines.back().find("../escape.png"), std::string::npos);
    // An absolute name needs refusing as well: joining one to a folder with the std::filesystem
    // slash operator drops the folder and yields the absolute path alone.
    EXPECT_TRUE(CProdSpreadModel::QuickBackgroundPath(m_folders.backgrounds, "/etc/passwd").empty());
}

// The two pages cover both sources of a background: page 1 is restored from its catalogue id and
// stretch flag, page 2 from its stored file path. Freeing the backgrounds must then clear both
// kinds.
TEST_F(SpreadModelBackgrounds, SetSizeReloadsCatalogueAndFileBackgrounds)
{
    RecordingModel& model = Model(2);
    model.SetPageBackground(1, 1, 1, 0);
    const std::string file = (m_folders.backgrounds / "split.png").string();
    model.SetPageBackgroundFile(file, 2, 0, 0);
    ASSERT_EQ(model.GetPageBackgroundFileName(2), file);
    model.SetSize(400, 300);
    EXPECT_EQ(model.GetPageBackgroundId(1), 1);
    EXPECT_EQ(model.GetPageBackgroundStretched(1), 1);
    EXPECT_FALSE(model.GetPageBackgroundBitmap(1).isNull());
    // The picture-file background is loaded again from its file.
    EXPECT_EQ(model.GetPageBackgroundFileName(2), file);
    EXPECT_FALSE(model.GetPageBackgroundBitmap(2).isNull());
    EXPECT_EQ(model.GetSizeWidth(), 400);

    model.FreePageBackgrounds();
    EXPECT_TRUE(model.GetPageBackgroundFileName(2).empty());
    EXPECT_EQ(model.GetPageBackgroundId(1), 0);
    model.SetPageBackgroundFile((m_folders.backgrounds / "missing.png").string(), 1, 0, 0);
    EXPECT_TRUE(model.GetPageBackgroundBitmap(1).isNull());
}

// A page background stored by its bare name is the lab's picture of that
// name: it is drawn, and the name is what a save writes back; a name that
// climbs out of the backgrounds folder names nothing.
TEST_F(SpreadModelBackgrounds, ABareFileNameIsAPictureOfTheLabsBackgrounds)
{
    RecordingModel& model = Model(2);
    model.SetPageBackgroundFile("split.png", 1, 0, 0);
    EXPECT_EQ(model.GetPageBackgroundBitmap(1).size(), QSize(101, 40));
    // The page keeps two forms of the name: the bare one as it was given, and the path resolved in
    // the backgrounds folder, from which the picture is read.
    EXPECT_EQ(model.GetPageBackgroundFileName(1), "split.png");
    EXPECT_EQ(model.GetPageBackgroundPath(1), (m_folders.backgrounds / "split.png").string());
    model.SetPageBackgroundFile("..", 2, 0, 0);
    EXPECT_TRUE(model.GetPageBackgroundBitmap(2).isNull());
    EXPECT_TRUE(model.GetPageBackgroundFileName(2).empty());
}

// The cache compares the file's length with the one it loaded, not its content. The steps cover a
// hit, a change of equal length, a change of length and a file that did not exist at first.
TEST(SpreadModelCache, ValidatedByFileLength)
{
    fwtest::LabApp();
    fwtest::TempDir dir;
    const std::string path = (dir.path() / "p.png").string();
    QImage red(20, 10, QImage::Format_RGB32);
    red.fill(Qt::red);
    ASSERT_EQ(SaveImageAsPng(red, path), 0);
    CProdImageCache cache;
    QImage first = cache.GetImage(path);
    ASSERT_EQ(first.pixel(0, 0), qRgb(255, 0, 0));
    // QImage shares pixel data between copies until one is written to, so this fill detaches the
    // caller's image and leaves the cached one red.
    first.fill(Qt::black);   // the caller's copy; the cache keeps its own
    EXPECT_EQ(cache.GetImage(path).pixel(0, 0), qRgb(255, 0, 0));

    // Another picture of exactly the same length is not noticed.
    QImage blue(20, 10, QImage::Format_RGB32);
    blue.fill(Qt::blue);
    const std::string other = (dir.path() / "q.png").string();
    ASSERT_EQ(SaveImageAsPng(blue, other), 0);
    // The length of a PNG depends on how its pixels compress, so equal lengths for red and blue
    // are not certain. The check runs only when they are equal, and it then expects the old red
    // picture.
    if (std::filesystem::file_size(other) == std::filesystem::file_size(path)) {
        std::filesystem::copy_file(other, path, std::filesystem::copy_options::overwrite_existing);
        EXPECT_EQ(cache.GetImage(path).pixel(0, 0), qRgb(255, 0, 0));
    }
    // One of another length is reloaded.
    QImage big(40, 30, QImage::Format_RGB32);
    big.fill(Qt::green);
    ASSERT_EQ(SaveImageAsPng(big, path), 0);
    EXPECT_EQ(cache.GetImage(path).pixel(0, 0), qRgb(0, 255, 0));
    // A failed load is retried next time.
    const std::string late = (dir.path() / "late.png").string();
    // The null result must not be remembered for this path, or the call after the file is saved
    // would return null again.
    EXPECT_TRUE(cache.GetImage(late).isNull());
    ASSERT_EQ(SaveImageAsPng(red, late), 0);
    EXPECT_FALSE(cache.GetImage(late).isNull());
}

// Both pages' pictures form one stacking order, though each page keeps its own list. The steps
// build on one another: page 2's picture 2 goes from 2 to 3, then page 1's picture goes from 1 to
// 2 and, by a swap, to 3, which puts the other back at 2.
TEST(SpreadModel, ZOrderStepsSwapNeighboursAcrossPages)
{
    RecordingModel model;
    ASSERT_EQ(model.SetProductType(LabType("ALB-A4")), 0);
    model.SetLayoutSize(1000, 700);
    ASSERT_EQ(model.SetSpreadDef(2), 0);
    // Page 1 (template 1): picture 1 at z 1. Page 2 (template 2): pictures 1 (z 1) and 2 (z 2).
    EXPECT_TRUE(model.IsTopPictItem(2, 2));
    EXPECT_FALSE(model.IsTopPictItem(1, 1));
    // Page 2's picture 1 also has z 1, so sharing the lowest value does not stop this picture from
    // being the bottom one.
    EXPECT_TRUE(model.IsBottomPictItem(1, 1));
    EXPECT_FALSE(model.IsTopPictItem(42, 1));

    // The topmost item forward: it alone rises.
    model.StepPictItemZIndex(2, 2, true);
    CProdDefCtrl* item = nullptr;
    ASSERT_EQ(model.GetPageTemplate(2).FindImageItem(2, item), 0);
    EXPECT_EQ(item->m_zIndex.m_value, 3);
    ASSERT_EQ(model.GetPageTemplate(2).FindImageItem(1, item), 0);
    EXPECT_EQ(item->m_zIndex.m_value, 1);

    // Two steps of page 1's picture: the first reaches a free zindex, the
    // second meets page 2's picture, which moves down in its place.
    model.StepPictItemZIndex(1, 1, true);
    model.StepPictItemZIndex(1, 1, true);
    // The pointer leads into the template's own list, which the z steps keep sorted, so the item
    // is looked up again after them.
    ASSERT_EQ(model.GetPageTemplate(1).FindImageItem(1, item), 0);
    EXPECT_EQ(item->m_zIndex.m_value, 3);
    ASSERT_EQ(model.GetPageTemplate(2).FindImageItem(2, item), 0);
    EXPECT_EQ(item->m_zIndex.m_value, 2);
    // Lists stay sorted by zindex.
    const auto& page2 = model.GetPageTemplate(2).m_imageItems;
    EXPECT_LE(page2[0].m_zIndex.m_value, page2[1].m_zIndex.m_value);

    // Negative values are accepted, and the list is sorted again at once: the picture moves to the
    // front of its page.
    model.SetPictItemZIndex(2, 2, -4);
    EXPECT_EQ(model.GetPageTemplate(2).m_imageItems.front().m_id.m_value, 2);
    EXPECT_TRUE(model.IsBottomPictItem(2, 2));
}

// Items are sorted by zindex but stay in the list they came from. List a has z 5 and 1 and ends as
// ids 2, 1; list b has z 1 and 0 and ends as ids 4, 3. Both keep their two items.
TEST(SpreadModel, SortKeepsTiesInListThenFormerOrder)
{
    std::deque<CProdDefCtrl> a(2), b(2);
    a[0].m_id.m_value = 1; a[0].m_zIndex.m_value = 5;
    a[1].m_id.m_value = 2; a[1].m_zIndex.m_value = 1;
    b[0].m_id.m_value = 3; b[0].m_zIndex.m_value = 1;
    b[1].m_id.m_value = 4; b[1].m_zIndex.m_value = 0;
    CProdSpreadModel::SortTemplateItems(a, b);
    ASSERT_EQ(a.size(), 2u);
    ASSERT_EQ(b.size(), 2u);
    EXPECT_EQ(a[0].m_id.m_value, 2);
    EXPECT_EQ(a[1].m_id.m_value, 1);
    EXPECT_EQ(b[0].m_id.m_value, 4);
    EXPECT_EQ(b[1].m_id.m_value, 3);
}

// A predefined page is found by its id within the given product and applied to one page of the
// spread. It sets that page's template and background together and is remembered by its id. An
// unknown id leaves the earlier choice standing.
TEST(SpreadModel, PredefinedPageBringsTemplateAndBackground)
{
    RecordingModel model;
    model.SetContentFolders(CContentFolders::InDataFolder(fwtest::LabFolder()));
    const CProdDefType type = LabType("ALB-A4");
    ASSERT_EQ(model.SetProductType(type), 0);
    model.SetLayoutSize(1000, 700);
    ASSERT_EQ(model.SetSpreadDef(2), 0);
    CProdDefPredefProd summer;
    ASSERT_EQ(type.GetPredefProd(1, summer), 0);
    model.SetPagePredefPage(summer, 3, 2);     // template 4, sand
    EXPECT_EQ(model.GetPageTemplateId(2), 4);
    EXPECT_EQ(model.GetPageBackgroundId(2), 2);
    EXPECT_EQ(model.GetPagePredefPageId(2), 3);
    model.SetPagePredefPage(summer, 77, 2);    // unknown: nothing changes
    EXPECT_EQ(model.GetPagePredefPageId(2), 3);
}

} // namespace
