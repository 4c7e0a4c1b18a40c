// The spread editing window: moved frames, timers, painting layers, load
// and save round trips, commands and content operations.

#include "spread/windows/spreadfixture.h"

#include "controls/dlgmessagebox.h"
#include "platform/qt/postmessage.h"
#include "spread/spreadqueries.h"
#include "spread/spreadxml.h"
#include "spread/windows/prodmenus.h"
#include "spread/windows/prodmessages.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QMenu>
#include <QMouseEvent>
#include <QMimeData>
#include <QTest>

#include <gtest/gtest.h>

#include <climits>
#include <filesystem>

namespace {

using namespace fw;
using fwtest::AddPhoto;
using fwtest::AddText;
using fwtest::MakePhoto;
using fwtest::MakeSpreadNode;
using fwtest::PageSpec;
using fwtest::SpreadFixture;
namespace fs = std::filesystem;

// The free album's inner spread: both pages the free page (template 5).
std::unique_ptr<CXmlNode> FreeSpread()
{
    // The arguments are the spread definition and the predefined spread. Each PageSpec then gives
    // predefined page, template and background, so {2, 5, 1} is predefined page 2 on template 5
    // with background 1. A 0 in a predefined slot means that none is named.
    return MakeSpreadNode(2, 2, {PageSpec{2, 5, 1}, PageSpec{2, 5, 1}});
}

// Its third spread keeps one page in style (template 1).
std::unique_ptr<CXmlNode> StyleSpread()
{
    // Page 1 uses style template 1 and page 2 the free template 5. That mix lets the move test
    // drag a frame of a free page while the spread as a whole still counts as style layout.
    return MakeSpreadNode(2, 3, {PageSpec{3, 1, 3}, PageSpec{2, 5, 1}});
}

// Looks up a picture item in the page's live template. The result stays null when the id is
// absent, which the delete test relies on. The pointer leads into the template itself, so a caller
// that needs the values from before a change must copy the item first.
const CProdDefCtrl* ImageItem(CProdSpread& spread, int page, int id)
{
    CProdDefCtrl* item = nullptr;
    spread.GetPageTemplate(page).FindImageItem(id, item);
    return item;
}

// ---- Structure and layout ------------------------------------------------------------------

TEST(CProdSpread, LoadsFramesOfBothPagesWithTheirIds)
{
    // Control ids carry kind and page in their thousands: 21000 + n is picture n of page 1 and
    // 22000 + n picture n of page 2, while 23000 + n and 24000 + n are the texts of pages 1 and 2.
    // Symbol places share the picture numbers, so 21003 is picture 3 of page 1.
    SpreadFixture f;
    ASSERT_EQ(f.Load(FreeSpread().get()), 0);
    EXPECT_EQ(f.spread.GetPageCount(), 2);
    EXPECT_EQ(f.spread.PictEntries().size(), 8u);   // two photos and two symbol places a page
    EXPECT_EQ(f.spread.TextEntries().size(), 2u);
    EXPECT_NE(f.spread.FindById(21001), nullptr);
    EXPECT_NE(f.spread.FindById(22004), nullptr);
    EXPECT_NE(f.spread.FindById(24001), nullptr);
    EXPECT_EQ(f.spread.GetPageOfCtrlId(22002), 2);
    EXPECT_EQ(f.spread.GetPageOfCtrlId(23001), 1);
    // An id in page 1's range is not enough: no frame 99 exists, so the answer is -1 and not page
    // 1.
    EXPECT_EQ(f.spread.GetPageOfCtrlId(21099), -1);
    EXPECT_EQ(f.spread.GetLayoutStyle(-1), kLayoutFree);
    EXPECT_TRUE(f.spread.IsFreeLayout(-1));
    // The symbol place with a default symbol holds it; the other stays empty.
    EXPECT_FALSE(f.spread.FindPict(1, 3)->IsEmpty());
    EXPECT_TRUE(f.spread.FindPict(1, 4)->IsEmpty());
    // Only photo frames count as empty pictures: two on each of two pages make 4. The symbol place
    // 4 of page 1 is empty as well and would raise the number if symbols were counted.
    EXPECT_EQ(f.spread.CountEmptyPictures(), 4);
    EXPECT_EQ(f.spread.CountEmptyTexts(), 2);

    // Loading into the same window replaces the earlier spread. One style page is enough to make
    // the whole spread report style layout, although its second page still uses the free template.
    ASSERT_EQ(f.Load(StyleSpread().get()), 0);
    EXPECT_EQ(f.spread.GetLayoutStyle(-1), kLayoutStyle);
    EXPECT_EQ(f.Load(MakeSpreadNode(99, 2, {PageSpec{}}).get()), -1);   // no such spread definition
}

// A page without a predefined page (a first page laid out from its spread
// definition) is laid out from its template; a page naming a predefined
// page that the design no longer holds stays empty.
TEST(CProdSpread, PageWithoutPredefinedPageIsLaidOutFromItsTemplate)
{
    SpreadFixture f;
    // Predefined page 0 names none, so template 3 and background 3 come straight from the page
    // node.
    ASSERT_EQ(f.Load(MakeSpreadNode(1, 1, {PageSpec{0, 3, 3}}).get()), 0);
    EXPECT_EQ(f.spread.GetPageTemplateId(1), 3);
    EXPECT_EQ(f.spread.GetPageBackgroundId(1), 3);
    EXPECT_NE(f.spread.FindPict(1, 1), nullptr);
    ASSERT_EQ(f.Load(MakeSpreadNode(2, 2, {PageSpec{0, 5, 1}, PageSpec{99, 5, 1}}).get()), 0);
    EXPECT_EQ(f.spread.GetPageTemplateId(1), 5);
    // The page node does name template 5, but its reference to the unknown predefined page 99
    // takes precedence. Template 5 is not used as a fallback, so the id is 0 and no frames are
    // created.
    EXPECT_EQ(f.spread.GetPageTemplateId(2), 0);
    EXPECT_EQ(f.spread.FindPict(2, 1), nullptr);
}

// A spread of no predefined spread (an added spread, a set's sheet) opens
// with its pages and pictures; one naming a predefined spread the design no
// longer holds does not.
TEST(CProdSpread, SpreadWithoutPredefinedSpreadOpensWithItsPages)
{
    SpreadFixture f;
    auto node = MakeSpreadNode(2, 0, {PageSpec{0, 5, 1}, PageSpec{0, 5, 1}});
    AddPhoto(GetSpreadPageNode(node.get(), 1), 1, MakePhoto(f.productFolder / "000001.jpg", 400, 300, Qt::red), 400,
             300);
    // The load has to accept predefined spread 0 and still read the pages' own content. The
    // picture is named by its full path here and must show in frame 1.
    ASSERT_EQ(f.Load(node.get()), 0);
    EXPECT_EQ(f.spread.GetPageTemplateId(1), 5);
    EXPECT_EQ(f.spread.GetPageTemplateId(2), 5);
    ASSERT_NE(f.spread.FindPict(1, 1), nullptr);
    EXPECT_FALSE(f.spread.FindPict(1, 1)->IsEmpty());
    // Same spread definition and same kind of page; only the predefined spread 77 differs from the
    // case above, so the failure comes from that reference alone.
    EXPECT_EQ(f.Load(MakeSpreadNode(2, 77, {PageSpec{0, 5, 1}}).get()), -1);
}

TEST(CProdSpread, ClickOnTheRightHalfMakesPage2Current)
{
    SpreadFixture f;
    ASSERT_EQ(f.Load(FreeSpread().get()), 0);
    // The two pages share a window 840 pixels wide, 420 each. The boundary column x = 420 still
    // belongs to page 1, and page 2 begins at 421.
    EXPECT_EQ(f.spread.PageAtPoint(420, 10), 1);
    EXPECT_EQ(f.spread.PageAtPoint(421, 10), 2);
    QMouseEvent press(QEvent::MouseButtonPress, QPointF(800, 580), QPointF(800, 580), Qt::LeftButton,
                      Qt::LeftButton, Qt::NoModifier);
    // sendEvent runs the window's mouse handler before it returns, so the current page can be
    // checked at once without running the event loop.
    QCoreApplication::sendEvent(&f.spread, &press);
    EXPECT_EQ(f.spread.GetCurrentPage(), 2);
}

// One row of the move table. "changes" says whether the move must reach the page's template item
// at all, and "pixels" whether the pixel fields are recomputed along with the millimetres.
struct MoveCase {
    const char* what;
    bool free;
    int dpi;
    int width;          // window width (0: a window without size)
    bool changes;
    bool pixels;
};

TEST(CProdSpread, OnCtrlMovedTable)
{
    const MoveCase cases[] = {
        {"free layout", true, 300, 840, true, true},
        {"dpi 0: millimetres only", true, 0, 840, true, false},
        {"fixed layout", false, 300, 840, false, false},
        {"window without size", true, 300, 0, false, false},
    };
    for (const MoveCase& c : cases) {
        SpreadFixture f(3, c.width, c.width ? 594 : 0);
        // The resolution is set on the window's own product type, so the catalogue and the other
        // rows keep theirs. Each row also builds a fresh fixture, which keeps one row's move out
        // of the next.
        f.spread.GetProductType().m_dpi.m_value = c.dpi;
        ASSERT_EQ(f.Load(c.free ? FreeSpread().get() : StyleSpread().get()), 0) << c.what;
        // A frame of page 2 (free in both spreads).
        const int id = 22001;
        CProdCtrl* control = f.spread.FindById(id);
        ASSERT_NE(control, nullptr) << c.what;
        // Copied by value, because ImageItem hands out a pointer into the live template and the
        // move below may rewrite that very item.
        const CProdDefCtrl before = *ImageItem(f.spread, 2, 1);
        // Plants a value that a recorded move would replace. Reading 3 afterwards proves that the
        // move was ignored, and reading 2 that it was recorded.
        f.spread.SetModified(3);
        // Moved to x = 520 (page 2 starts at 420), y = 100, 200 x 150, turned 15 degrees.
        control->SetGeometry(520, 100, 200, 150, 15);
        f.spread.OnCtrlMoved(id);
        const CProdDefCtrl* after = ImageItem(f.spread, 2, 1);
        // A move is dropped when the spread's layout is fixed, even for a frame on its free page,
        // and when the window has no size, since a zero scale cannot turn pixels into millimetres.
        // Both must leave the item and the modified state alone.
        if (!c.changes) {
            EXPECT_EQ(after->m_left.m_value, before.m_left.m_value) << c.what;
            EXPECT_EQ(after->m_width.m_value, before.m_width.m_value) << c.what;
            EXPECT_EQ(f.spread.GetModified(), 3) << c.what;
            continue;
        }
        // sx = 840 / 2 / 210 = 2, sy = 594 / 297 = 2.
        EXPECT_DOUBLE_EQ(after->m_left.m_value, 50.0) << c.what;
        // Pixels are divided by the scale of 2 after taking off the page's own start: left (520 -
        // 420) / 2 = 50, top 100 / 2 = 50, width 200 / 2 = 100, height 150 / 2 = 75. Without the
        // subtraction a frame on page 2 would be stored 210 mm too far right.
        EXPECT_DOUBLE_EQ(after->m_top.m_value, 50.0) << c.what;
        EXPECT_DOUBLE_EQ(after->m_width.m_value, 100.0) << c.what;
        EXPECT_DOUBLE_EQ(after->m_height.m_value, 75.0) << c.what;
        EXPECT_DOUBLE_EQ(after->m_rotate.m_value, 15.0) << c.what;
        if (c.pixels) {
            EXPECT_EQ(after->m_leftPx.m_value, 590) << c.what;     // trunc(300 x 50 / 25.4)
            EXPECT_EQ(after->m_widthPx.m_value, 1181) << c.what;
            // 300 x 75 / 25.4 is 885.8, so this value tells truncation from rounding, which would
            // give 886.
            EXPECT_EQ(after->m_heightPx.m_value, 885) << c.what;
        } else {
            // With dpi 0 there is no factor from millimetres to pixels. The old pixel values stay
            // as they were and are not overwritten with 0.
            EXPECT_EQ(after->m_leftPx.m_value, before.m_leftPx.m_value) << c.what;
        }
        EXPECT_EQ(f.spread.GetPageTemplate(2).m_customized.m_value, 1) << c.what;
        // The window's frame entry holds an item of its own beside the one in the page template.
        // Both must take the new position, or code reading the entry would still see the old
        // place.
        EXPECT_EQ(f.spread.FindPictEntry(2, 1)->item.m_left.m_value, 50.0) << c.what;
        EXPECT_EQ(f.spread.GetModified(), 2) << c.what;
    }
}

TEST(CProdSpread, SelectMessageCarriesTheIdAndIgnoresAGoneControl)
{
    SpreadFixture f;
    ASSERT_EQ(f.Load(FreeSpread().get()), 0);
    PostWindowMessage(&f.spread, kMsgProdSelectCtrl, 22002, 0);
    PostWindowMessage(&f.spread, kMsgProdSelectCtrl, 21777, 0);   // no such control: ignored
    // The posted messages wait in the queue until this call. The second id belongs to no frame, so
    // its handler has to look the id up, find nothing and leave the selection on 22002.
    QCoreApplication::processEvents();
    EXPECT_EQ(f.spread.GetSelected(), f.spread.FindById(22002));
    ASSERT_TRUE(f.notices.WaitFor(1, 30000));
    size_t selections = 0;
    for (const auto& m : f.notices.got)
        selections += m.message == kMsgSpreadSelectionChanged;
    // A lower bound only: the load or the second message may add notices of their own, and this
    // test does not fix how many arrive.
    EXPECT_GE(selections, 1u);
}

// ---- Timers ---------------------------------------------------------------------------------

TEST(CProdSpread, TwoQuickBackgroundChangesGiveOneFullReload)
{
    SpreadFixture f;
    ASSERT_EQ(f.Load(FreeSpread().get()), 0);
    // Stops a timer that the load may have started. The timer found active below must then have
    // been started by ApplyBackground.
    f.spread.Timers().KillTimer(kTimerProdFullBackgrounds);
    f.spread.ApplyBackground(1, 3, std::string(), 0);
    f.spread.ApplyBackground(1, 1, std::string(), 0);
    EXPECT_TRUE(f.spread.Timers().IsActive(kTimerProdFullBackgrounds));
    f.spread.OnTimer(kTimerProdFullBackgrounds);   // fired at once, not waited for
    // The handler stops its own timer, so two changes in quick succession end in a single full
    // load. That load uses the background set last: 3 was replaced by 1 before the timer ran.
    EXPECT_FALSE(f.spread.Timers().IsActive(kTimerProdFullBackgrounds));
    EXPECT_EQ(f.spread.GetPageBackgroundId(1), 1);
    // The full-size picture replaced the quick one.
    EXPECT_GT(f.spread.GetPageBackgroundBitmap(1).width(), 32);
}

TEST(CProdSpread, ChangeNoticeReachesTheContainerOnlyWhileNoticesAreOn)
{
    SpreadFixture f;
    ASSERT_EQ(f.Load(FreeSpread().get()), 0);
    QCoreApplication::processEvents();
    // The queue is drained first and the list cleared after it, so notices from the load are not
    // counted. The exact count of 1 below depends on this order.
    f.notices.got.clear();
    f.spread.SetNotificationSwitch(1);
    f.spread.OnTimer(kTimerProdChangeNotice);
    QCoreApplication::processEvents();
    ASSERT_EQ(f.notices.got.size(), 1u);
    EXPECT_EQ(f.notices.got[0].message, kMsgSpreadChangeNotice);
    f.spread.SetNotificationSwitch(0);
    f.spread.OnTimer(kTimerProdChangeNotice);
    QCoreApplication::processEvents();
    // The count stays at 1: with the switch off the same timer call adds nothing, even after the
    // queue has been run.
    EXPECT_EQ(f.notices.got.size(), 1u);
}

TEST(CProdSpread, SameTooltipIsNotSentTwice)
{
    SpreadFixture f;
    f.spread.SetToolTip("Drop a photo", 21001);
    f.spread.SetToolTip("Drop a photo", 21001);
    // The counter goes up only when the text really changes. The repeated text leaves it at 1, and
    // clearing the text counts as a change and brings it to 2.
    EXPECT_EQ(f.spread.GetToolTipChanges(), 1);
    f.spread.SetToolTip("", 21001);
    EXPECT_EQ(f.spread.GetToolTipChanges(), 2);
}

// ---- Painting layers -----------------------------------------------------------------------

TEST(CProdSpread, MaskBackgroundLiesOverPicturesAndUnderTexts)
{
    SpreadFixture f;
    auto node = FreeSpread();
    const std::string red = MakePhoto(f.dir / "red.jpg", 400, 300, QColor(230, 20, 20));
    AddPhoto(GetSpreadPageNode(node.get(), 1), 1, red, 400, 300);
    AddPhoto(GetSpreadPageNode(node.get(), 2), 1, red, 400, 300);
    // Overrides the background in the XML before the load, so only page 2 gets the mask and page 1
    // keeps its plain background for comparison.
    GetSpreadPageNode(node.get(), 2)->SetChildInt("background", 4);   // the window mask
    ASSERT_EQ(f.Load(node.get()), 0);
    f.spread.OnTimer(kTimerProdFullBackgrounds);
    // A selection would draw its handles into the image and could cover the sampled pixels.
    f.spread.Deselect();
    const QImage shot = f.spread.PaintToImage();
    // Frame 1 lies at 20..140 x 30..120 mm, x 2 pixels a millimetre.
    const QPoint inFrame1(40 * 2 + 10, 60 * 2);
    EXPECT_GT(qRed(shot.pixel(inFrame1)), 150) << "page 1: the picture over its plain background";
    // Page 2's mask is opaque at its top 12% and transparent below.
    const QPoint underMask(420 + 40 * 2, 31 * 2);
    // Both samples lie inside the picture, which spans 30 to 120 mm from the top. The mask's
    // opaque part ends at 0.12 x 297 = 35.6 mm, so the sample at 31 mm meets the mask and the one
    // at 110 mm the picture showing through.
    const QPoint throughWindow(420 + 60 * 2, 110 * 2);
    // The bit mask drops the low four bits of each channel, which leaves room for small colour
    // differences from scaling. Red 110 is 0x6E, so values from 0x60 to 0x6F pass.
    EXPECT_EQ(QColor(shot.pixel(underMask)).rgb() & 0xF0F0F0, QColor(110, 40, 60).rgb() & 0xF0F0F0)
        << "page 2: the mask covers the picture";
    EXPECT_GT(qRed(shot.pixel(throughWindow)), 150) << "page 2: the picture shows through the window";
    // The active-page marker around page 1.
    EXPECT_EQ(QColor(shot.pixel(3, 300)), f.spread.ActivePageColor());
}

TEST(CProdSpread, PictureOfAFreePageWithHandles)
{
    SpreadFixture f;
    auto node = FreeSpread();
    const std::string photo = MakePhoto(f.dir / "sea.jpg", 400, 300, QColor(40, 120, 200));
    AddPhoto(GetSpreadPageNode(node.get(), 1), 1, photo, 400, 300);
    AddText(GetSpreadPageNode(node.get(), 1), 1, "Summer by the sea");
    ASSERT_EQ(f.Load(node.get()), 0);
    // The picture shows the photo, not its place before its preview came.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !f.spread.HasPreviewsToCome(); }, 20000));
    f.spread.Select(f.spread.FindById(21001));
    const QImage shot = f.spread.grab().toImage();
    EXPECT_FALSE(shot.isNull());
    // The selection frame's handles on a free page are drawn around the frame.
    const CProdCtrl* frame = f.spread.FindById(21001);
    EXPECT_TRUE(f.spread.GetTracker().IsVisible());
    // Compares the frame's corner, where the selection is drawn, with a point 20 pixels further in
    // that shows only the picture. Equal colours would mean that no handle was painted.
    EXPECT_NE(QColor(shot.pixel(frame->GetX(), frame->GetY())), QColor(shot.pixel(frame->GetX() + 20, frame->GetY() + 20)));
    // The image is kept for looking at only when BuildFile gives a path. An empty path skips the
    // saving, and the result of the test does not depend on it.
    if (const std::string file = fwtest::BuildFile("spreadwindow.png"); !file.empty())
        shot.save(QString::fromStdString(file));
}

// ---- Load and save -------------------------------------------------------------------------

TEST(CProdSpread, RoundTripThroughAFreshWindow)
{
    SpreadFixture f;
    auto node = FreeSpread();
    const std::string outside = MakePhoto(f.dir / "camera" / "beach.jpg", 600, 400, QColor(200, 160, 60));
    AddPhoto(GetSpreadPageNode(node.get(), 1), 1, outside, 600, 400);
    AddText(GetSpreadPageNode(node.get(), 2), 1, "Two lines\nof text");
    ASSERT_EQ(f.Load(node.get()), 0);
    // Moves the view away from its default, so a save or load that lost the stored view and fell
    // back to the default would show up in the comparisons below.
    f.spread.FindPict(1, 1)->Pan(-30, 0);
    const PictViewRect view = f.spread.FindPict(1, 1)->GetVisibleImageRect();

    std::unique_ptr<CXmlNode> saved = f.spread.SaveToXml(f.productFolder.string());
    ASSERT_NE(saved, nullptr);
    EXPECT_TRUE(f.spread.GetSaveErrors().empty());
    SpreadRecord record;
    ReadSpreadXml(saved.get(), record);
    ASSERT_EQ(record.pages.size(), 2u);
    // The outside picture was copied once into the product folder.
    const SpreadPhotoFrame* photo = fwtest::SavedPhoto(record, 0, 1);
    ASSERT_NE(photo, nullptr);
    // The frame now refers to the copy by its bare name, relative to the product folder, while the
    // original name keeps the full path of the photo outside. A bare name lets the spread be read
    // again from whichever folder it is loaded with.
    EXPECT_EQ(photo->fileName, "000001.jpg");
    EXPECT_EQ(photo->originalFileName, outside);
    EXPECT_EQ(photo->viewLeft, view.left);
    EXPECT_EQ(photo->viewRight, view.right);
    // The symbol's library file is named as it is, never copied.
    for (const SpreadPhotoFrame& p : record.pages[0].photos) {
        if (p.symbol && !p.fileName.empty()) {
            EXPECT_TRUE(fs::path(p.fileName).is_absolute()) << p.fileName;
        }
    }
    int files = 0;
    for ([[maybe_unused]] const auto& e : fs::directory_iterator(f.productFolder))
        ++files;
    EXPECT_EQ(files, 1);

    // A fresh window shows the same frames.
    SpreadFixture g;
    // LoadFromXml is called directly to pass the first fixture's product folder. The saved names
    // are bare and would not be found in the second fixture's own folder.
    ASSERT_EQ(g.spread.LoadFromXml(f.productFolder.string(), saved.get()), 0);
    CProdPict* again = g.spread.FindPict(1, 1);
    ASSERT_FALSE(again->IsEmpty());
    EXPECT_EQ(again->GetFileName(), (f.productFolder / "000001.jpg").string());
    EXPECT_EQ(again->GetVisibleImageRect(), view);
    CProdText* text = g.spread.FindText(2, 1);
    EXPECT_EQ(text->GetText(), "Two lines\nof text");
    EXPECT_DOUBLE_EQ(text->GetFontSize(), 10.5);
    EXPECT_EQ(text->GetHAlign(), 2);
    EXPECT_EQ(text->GetVAlign(), 2);

    // Saved again unchanged: nothing is written.
    const auto stamp = fs::last_write_time(f.productFolder / "000001.jpg");
    std::unique_ptr<CXmlNode> second = g.spread.SaveToXml(f.productFolder.string());
    EXPECT_EQ(fs::last_write_time(f.productFolder / "000001.jpg"), stamp);
    // The counter is reused, so it must start at 0 again. A count of 2 here would mean that the
    // second save had copied a picture which already lay in the folder.
    files = 0;
    for ([[maybe_unused]] const auto& e : fs::directory_iterator(f.productFolder))
        ++files;
    EXPECT_EQ(files, 1);
}

// A sepia picture's spread saved into another product's folder (the
// product saved as a new one) takes its pre-colour backup along: the first
// product may delete that file or give its number to another picture.
TEST(CProdSpread, ASpreadSavedIntoANewFolderTakesItsBackupAlong)
{
    SpreadFixture f;
    auto node = FreeSpread();
    MakePhoto(f.productFolder / "000001.jpg", 600, 400, QColor(160, 130, 90));
    MakePhoto(f.productFolder / "000002.jpg", 600, 400, QColor(40, 90, 200));
    CXmlNode* photo = AddPhoto(GetSpreadPageNode(node.get(), 1), 1, "000001.jpg", 600, 400);
    photo->SetChildText(spreadxml::kBackupFileName, "000002.jpg");
    photo->SetChildText(spreadxml::kColorManipulation, "sepia");
    ASSERT_EQ(f.Load(node.get()), 0);
    // The XML names the backup by its bare name; after the load the control holds the full path.
    // The later check that this path has moved to the new folder needs this starting point.
    ASSERT_EQ(f.spread.FindPict(1, 1)->GetBackupFileName(), (f.productFolder / "000002.jpg").string());

    const fs::path copy = f.dir / "Products" / "000002";
    fs::create_directories(copy);
    // The first round copies both files out of the old product folder. The second saves into the
    // folder where they already lie, and must reuse them instead of taking new numbers.
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        std::unique_ptr<CXmlNode> saved = f.spread.SaveToXml(copy.string());
        ASSERT_NE(saved, nullptr);
        EXPECT_TRUE(f.spread.GetSaveErrors().empty());
        SpreadRecord record;
        ReadSpreadXml(saved.get(), record);
        const SpreadPhotoFrame* frame = fwtest::SavedPhoto(record, 0, 1);
        ASSERT_NE(frame, nullptr);
        // A path equals its own file name only when it has no folder part, so this checks that the
        // saved name is bare.
        EXPECT_EQ(fs::path(frame->backupFileName).filename().string(), frame->backupFileName);
        EXPECT_EQ(fs::path(frame->fileName).filename().string(), frame->fileName);
        // Comparing bytes shows that the backup was copied as a file and not decoded and
        // compressed again, which would lose quality.
        EXPECT_EQ(fwtest::ReadFileBytes((copy / frame->backupFileName).string()),
                  fwtest::ReadFileBytes((f.productFolder / "000002.jpg").string()));
        // The save also points the control at the new copy. Otherwise the second round would take
        // the old product's backup again and leave a third file in the folder.
        EXPECT_EQ(f.spread.FindPict(1, 1)->GetBackupFileName(), (copy / frame->backupFileName).string());
        // Saved again: the two files it holds, no more.
        int files = 0;
        for ([[maybe_unused]] const auto& e : fs::directory_iterator(copy))
            ++files;
        EXPECT_EQ(files, 2);
    }
}

// A spread loaded before its window has a size (a designer not shown yet):
// the stored views are what a save writes back and what the frames show
// once laid out; an empty stored view (older files) shows the default.
TEST(CProdSpread, ViewsLoadedBeforeTheWindowHasASizeAreKeptAndShown)
{
    SpreadFixture f(3, 0, 0);
    auto node = FreeSpread();
    MakePhoto(f.productFolder / "000001.jpg", 600, 400, QColor(200, 160, 60));
    MakePhoto(f.productFolder / "000002.jpg", 600, 400, QColor(60, 160, 200));
    // The view is 300 x 225, the same 4:3 as the 120 x 90 mm frame, so laying the frame out later
    // has no need to trim or widen it.
    const PictViewRect stored{100, 50, 400, 275};   // the free frame's 4:3
    fw::CXmlNode* first = AddPhoto(GetSpreadPageNode(node.get(), 1), 1, "000001.jpg", 600, 400);
    first->SetChildInt("viewleft", stored.left);
    first->SetChildInt("viewtop", stored.top);
    first->SetChildInt("viewright", stored.right);
    first->SetChildInt("viewbottom", stored.bottom);
    AddPhoto(GetSpreadPageNode(node.get(), 2), 1, "000002.jpg", 0, 0);
    ASSERT_EQ(f.Load(node.get()), 0);

    std::unique_ptr<CXmlNode> saved = f.spread.SaveToXml(f.productFolder.string());
    SpreadRecord record;
    ReadSpreadXml(saved.get(), record);
    ASSERT_EQ(record.pages.size(), 2u);
    // Takes a zero-based index into the record's pages, while FindPict counts pages from 1. If the
    // frame is missing it returns an empty record, so the checks below fail on the file name.
    auto frameOf = [&](int page) {
        for (const SpreadPhotoFrame& p : record.pages[page].photos)
            if (p.id == 1)
                return p;
        return SpreadPhotoFrame{};
    };
    const SpreadPhotoFrame a = frameOf(0);
    const SpreadPhotoFrame b = frameOf(1);
    EXPECT_EQ(a.fileName, "000001.jpg");
    EXPECT_EQ(b.fileName, "000002.jpg");
    EXPECT_EQ((PictViewRect{a.viewLeft, a.viewTop, a.viewRight, a.viewBottom}), stored);
    // Even without a window size the save must write a usable rectangle for the frame whose stored
    // view was empty, and not write the empty one back.
    EXPECT_GT(b.viewRight - b.viewLeft, 0);
    EXPECT_GT(b.viewBottom - b.viewTop, 0);

    // Giving the window its size lays the frames out, and only then can the stored views be turned
    // into a zoom and an offset. The checks below expect no view to be pending after this.
    f.spread.SetGeometry(10, 10, 840, 594, 0);
    for (int page : {1, 2}) {
        CProdPict* pict = f.spread.FindPict(page, 1);
        ASSERT_NE(pict, nullptr);
        EXPECT_FALSE(pict->IsViewPending()) << page;
        EXPECT_GT(pict->GetView().CurZoom(), 0.0) << page;
        const PictViewRect shown = pict->GetVisibleImageRect();
        EXPECT_GT(shown.Width(), 0) << page;
        EXPECT_GT(shown.Height(), 0) << page;
    }
    const PictViewRect shown = f.spread.FindPict(1, 1)->GetVisibleImageRect();
    // The view passes through whole display pixels, so it comes back slightly moved. The frame is
    // 240 pixels wide and shows 300 picture pixels, so one display pixel is worth 1.25 of them;
    // the two edges together may be off by 4.
    EXPECT_LE(std::abs(shown.left - stored.left) + std::abs(shown.right - stored.right), 4);
    EXPECT_LE(std::abs(shown.top - stored.top) + std::abs(shown.bottom - stored.bottom), 4);
}

// Frames open at once and show their previews as they are read, side by
// side, drawn as a frame opened from a preview read before draws it; the full
// pictures replace them when the timer fires, each in its own frame, beside a
// frame emptied meanwhile, which stays empty.
TEST(CProdSpread, PreviewsFirstThenEachFrameItsOwnFullPicture)
{
    SpreadFixture f;
    auto node = FreeSpread();
    const QColor colours[4] = {QColor(200, 40, 40), QColor(40, 200, 40), QColor(40, 40, 200), QColor(200, 200, 40)};
    for (int k = 0; k < 4; ++k) {
        const std::string name = "00000" + std::to_string(k + 1) + ".jpg";
        MakePhoto(f.productFolder / name, 1200, 900, colours[k]);
        // k / 2 + 1 is the page and k % 2 + 1 the frame, so k = 0 to 3 fills (1,1), (1,2), (2,1)
        // and (2,2). Each file has its own colour, which would reveal a picture delivered to the
        // wrong frame.
        AddPhoto(GetSpreadPageNode(node.get(), k / 2 + 1), k % 2 + 1, name, 1200, 900);
    }
    ASSERT_EQ(f.Load(node.get()), 0);
    // The full pictures' timer is fired by hand below, not while waiting.
    f.spread.Timers().KillTimer(kTimerProdFullPictures);
    for (int k = 0; k < 4; ++k) {
        CProdPict* pict = f.spread.FindPict(k / 2 + 1, k % 2 + 1);
        ASSERT_NE(pict, nullptr);
        EXPECT_TRUE(pict->IsShowingPreview()) << k;
        EXPECT_FALSE(pict->IsEmpty()) << k;
    }
    // The wait runs the event loop, through which finished previews reach the window. It gives up
    // after 20 seconds, so a lost preview fails the test and does not hang it.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !f.spread.HasPreviewsToCome(); }, 20000));
    std::vector<QImage> arrived;
    for (int k = 0; k < 4; ++k) {
        CProdPict* pict = f.spread.FindPict(k / 2 + 1, k % 2 + 1);
        EXPECT_TRUE(pict->IsShowingPreview()) << k;
        arrived.push_back(pict->GetDisplayImage());
        const QColor middle = arrived.back().pixelColor(arrived.back().width() / 2, arrived.back().height() / 2);
        // The colours are compared with a tolerance of 12, because JPEG compression and scaling
        // shift them a little.
        EXPECT_NEAR(middle.red(), colours[k].red(), 12) << k;
        EXPECT_NEAR(middle.green(), colours[k].green(), 12) << k;
        EXPECT_NEAR(middle.blue(), colours[k].blue(), 12) << k;
    }
    // Opened again, the previews are read already and drawn at once.
    ASSERT_EQ(f.Load(node.get()), 0);
    // This is checked without running the event loop in between, so the previews must have been
    // ready during the load itself. The images are then compared exactly, pixel for pixel, with
    // those that arrived late.
    ASSERT_FALSE(f.spread.HasPreviewsToCome());
    for (int k = 0; k < 4; ++k)
        EXPECT_EQ(f.spread.FindPict(k / 2 + 1, k % 2 + 1)->GetDisplayImage(), arrived[k]) << k;

    // Its file gone empty before the timer: the frame empties.
    CProdPict* broken = f.spread.FindPict(2, 2);
    // The file still exists but holds no bytes, so the failure comes from reading the picture and
    // not from a missing file. SetImageFile reports -1 and must leave the frame empty, not showing
    // its old preview.
    fs::resize_file(f.productFolder / "000004.jpg", 0);
    ASSERT_EQ(broken->SetImageFile((f.productFolder / "000004.jpg").string(), "", "", 0, 0, 1, nullptr), -1);

    // One call completes the waiting frames. The loop below covers only the first three, since the
    // fourth was emptied and must not stop the others or be filled again.
    f.spread.OnTimer(kTimerProdFullPictures);
    for (int k = 0; k < 3; ++k) {
        CProdPict* pict = f.spread.FindPict(k / 2 + 1, k % 2 + 1);
        EXPECT_FALSE(pict->IsShowingPreview()) << k;
        EXPECT_EQ(pict->GetWorkingImage().size(), QSize(1200, 900)) << k;
        const QImage& display = pict->GetDisplayImage();
        ASSERT_FALSE(display.isNull()) << k;
        const QColor right = display.pixelColor(display.width() * 3 / 4, display.height() / 2);
        EXPECT_NEAR(right.red(), colours[k].red(), 12) << k;
        EXPECT_NEAR(right.green(), colours[k].green(), 12) << k;
        EXPECT_NEAR(right.blue(), colours[k].blue(), 12) << k;
    }
    EXPECT_TRUE(broken->IsEmpty());
}

// A window closed while its previews are read: the readers finish on their
// own and nothing reaches the window gone.
TEST(CProdSpread, ClosedWhilePreviewsAreRead)
{
    // This folder is declared outside the inner block, so the photos outlive the first window and
    // can be copied again for the second one.
    fwtest::TempDir keep;
    auto node = FreeSpread();
    {
        // The block ends right after the load, without waiting for the previews, so the window is
        // destroyed while its reads may still be running.
        SpreadFixture f;
        for (int k = 0; k < 4; ++k) {
            const std::string name = "00000" + std::to_string(k + 1) + ".jpg";
            fs::copy_file(MakePhoto(keep / name, 2000, 1500, QColor(40 * k, 90, 200)), f.productFolder / name);
            AddPhoto(GetSpreadPageNode(node.get(), k / 2 + 1), k % 2 + 1, name, 2000, 1500);
        }
        ASSERT_EQ(f.Load(node.get()), 0);
    }
    // The readers' notices, had any been posted, would come now.
    QTest::qWait(500);
    SpreadFixture g;
    for (int k = 0; k < 4; ++k) {
        const std::string name = "00000" + std::to_string(k + 1) + ".jpg";
        fs::copy_file(keep / name, g.productFolder / name);
    }
    ASSERT_EQ(g.Load(node.get()), 0);
    // A fresh window must still get its previews, which shows that closing the first one did not
    // leave the reading stuck.
    EXPECT_TRUE(QTest::qWaitFor([&] { return !g.spread.HasPreviewsToCome(); }, 20000));
}

TEST(CProdSpread, PhotoNamesCannotClimbOutOfTheProductFolder)
{
    SpreadFixture f;
    // The file is put where "../secret.jpg" leads from the product folder. It exists and can be
    // read, so an empty frame means that the name was refused and not that the picture was
    // missing.
    MakePhoto(f.dir / "Products" / "secret.jpg", 40, 30, QColor(0, 0, 0));
    auto node = FreeSpread();
    AddPhoto(GetSpreadPageNode(node.get(), 1), 1, "../secret.jpg", 40, 30);
    ASSERT_EQ(f.Load(node.get()), 0);
    EXPECT_TRUE(f.spread.FindPict(1, 1)->IsEmpty());
}

TEST(CProdSpread, CustomisedPageKeepsItsFramesWhenTheTemplateLeftTheCatalogue)
{
    SpreadFixture f;
    ASSERT_EQ(f.Load(FreeSpread().get()), 0);
    // Customise: move a frame, save (the page carries its own layout).
    CProdCtrl* control = f.spread.FindById(21001);
    control->SetGeometry(100, 100, 120, 80, 0);
    f.spread.OnCtrlMoved(21001);
    std::unique_ptr<CXmlNode> saved = f.spread.SaveToXml(f.productFolder.string());
    // The template's id no longer names a catalogue template.
    GetSpreadPageNode(saved.get(), 1)->SetChildInt("templateid", 77);
    SpreadFixture g;
    ASSERT_EQ(g.Load(saved.get()), 0);
    EXPECT_NE(g.spread.FindById(21001), nullptr);
    // The position went through millimetres and back: at 2 pixels a millimetre 100 becomes 50 and
    // 100 again, and the size 120 x 80 becomes 60 x 40 and returns unchanged.
    EXPECT_EQ(g.spread.FindById(21001)->GetRect(), QRect(100, 100, 120, 80));
    // The frames that were not moved come back too: a customised page saves its whole layout, not
    // just the changed item.
    EXPECT_EQ(g.spread.PictEntries().size(), 8u);
}

// ---- Commands ------------------------------------------------------------------------------

TEST(CProdSpread, StackingOrderStaysAtTheEdgesWithoutOverflow)
{
    SpreadFixture f;
    ASSERT_EQ(f.Load(FreeSpread().get()), 0);
    f.spread.Select(f.spread.FindById(21001));
    f.spread.OnCommand(kCmdProdBringToFront);
    EXPECT_EQ(ImageItem(f.spread, 1, 1)->m_zIndex.m_value, INT_MAX);
    EXPECT_TRUE(f.spread.IsSelectedTop());
    f.spread.OnCommand(kCmdProdBringToFront);
    f.spread.OnCommand(kCmdProdBringForward);
    // Both commands must stop at the limit. Adding 1 to INT_MAX is signed overflow, which C++
    // leaves undefined and which in practice tends to wrap to the very bottom of the stack.
    EXPECT_EQ(ImageItem(f.spread, 1, 1)->m_zIndex.m_value, INT_MAX);
    EXPECT_EQ(f.spread.FindById(21001)->GetZKey(), INT_MAX);
    EXPECT_TRUE(f.spread.IsSelectedTop());

    f.spread.OnCommand(kCmdProdBringToBack);
    f.spread.OnCommand(kCmdProdBringBackward);
    // The same rule at the other end: one step back from INT_MIN stays at INT_MIN and does not
    // wrap to the front.
    EXPECT_EQ(ImageItem(f.spread, 1, 1)->m_zIndex.m_value, INT_MIN);
    EXPECT_TRUE(f.spread.IsSelectedBottom());
    EXPECT_EQ(f.spread.GetPageTemplate(1).m_customized.m_value, 1);
    EXPECT_EQ(f.spread.GetModified(), 2);

    // A frame added after that still comes out on top, at the edge.
    f.spread.OnCommand(kCmdProdBringToFront);
    f.spread.SetMenuPoint(QPoint(200, 300));
    ASSERT_EQ(f.spread.AddPictureFrame(false), 1);
    // With a frame already at INT_MAX there is no higher value to give, so the new frame shares
    // it. It is the last item in the list, which is why back() finds it.
    EXPECT_EQ(f.spread.GetPageTemplate(1).m_imageItems.back().m_zIndex.m_value, INT_MAX);
}

TEST(CProdSpread, ClipboardCopiesAndPastesByKind)
{
    SpreadFixture f;
    auto node = FreeSpread();
    const std::string photo = MakePhoto(f.dir / "p.jpg", 200, 150, QColor(10, 200, 10));
    AddPhoto(GetSpreadPageNode(node.get(), 1), 1, photo, 200, 150);
    AddText(GetSpreadPageNode(node.get(), 1), 1, "Hello");
    ASSERT_EQ(f.Load(node.get()), 0);
    QClipboard* clipboard = QGuiApplication::clipboard();

    // Cut of a text: its text on the clipboard, an empty block left.
    f.spread.Select(f.spread.FindById(23001));
    f.spread.OnCommand(kCmdProdCut);
    EXPECT_EQ(clipboard->text(), "Hello");
    EXPECT_TRUE(f.spread.FindText(1, 1)->IsEmpty());
    // Paste of text into a picture does nothing.
    f.spread.Select(f.spread.FindById(22001));
    f.spread.OnCommand(kCmdProdPaste);
    EXPECT_TRUE(f.spread.FindPict(2, 1)->IsEmpty());

    // Copy of a picture, pasted into another frame; pasted into a text: nothing.
    f.spread.Select(f.spread.FindById(21001));
    f.spread.OnCommand(kCmdProdCopy);
    ASSERT_TRUE(clipboard->mimeData()->hasImage());
    f.spread.Select(f.spread.FindById(23001));
    f.spread.OnCommand(kCmdProdPaste);
    EXPECT_TRUE(f.spread.FindText(1, 1)->IsEmpty());
    f.spread.Select(f.spread.FindById(22001));
    f.spread.OnCommand(kCmdProdPaste);
    EXPECT_FALSE(f.spread.FindPict(2, 1)->IsEmpty());
    // A pasted picture comes from the clipboard's image and has no file behind it, so its name is
    // empty until a save writes one.
    EXPECT_EQ(f.spread.FindPict(2, 1)->GetFileName(), "");

    // Cut of a picture leaves an empty frame.
    f.spread.Select(f.spread.FindById(21001));
    f.spread.OnCommand(kCmdProdCut);
    EXPECT_TRUE(f.spread.FindPict(1, 1)->IsEmpty());
}

TEST(CProdSpread, DeleteRemovesTheFrameEmptyKeepsIt)
{
    SpreadFixture f;
    ASSERT_EQ(f.Load(FreeSpread().get()), 0);
    // A named symbol place of the template is only emptied.
    ASSERT_FALSE(f.spread.FindPict(1, 3)->IsEmpty());
    f.spread.Select(f.spread.FindById(21003));
    f.spread.OnCommand(kCmdProdPictEmpty);
    EXPECT_TRUE(f.spread.FindPict(1, 3)->IsEmpty());
    // Emptying takes the symbol out of the control but leaves the template's item, so the place
    // can be filled again.
    ASSERT_NE(ImageItem(f.spread, 1, 3), nullptr);

    // A symbol the user placed goes with its frame.
    const fs::path sun = fwtest::LabFolder() / "symbols" / "sym_sun.png";
    // The menu point also carries a picture file and a symbol flag, which AddPictureFrame uses to
    // create a symbol frame that is already filled.
    f.spread.SetMenuPoint(QPoint(300, 400), sun.string(), 1);
    ASSERT_EQ(f.spread.AddPictureFrame(false), 1);
    const int added = f.spread.GetPageTemplate(1).GetMaxImageItemId();
    CProdPict* symbol = f.spread.FindPict(1, added);
    ASSERT_NE(symbol, nullptr);
    EXPECT_TRUE(symbol->IsSymbol());
    EXPECT_FALSE(symbol->IsEmpty());
    f.spread.Select(symbol);
    // For a symbol placed by the user this command removes the control as well. The local pointer
    // must not be used after it, so the checks look the frame up by number.
    f.spread.OnCommand(kCmdProdPictEmpty);
    EXPECT_EQ(f.spread.FindPict(1, added), nullptr);
    EXPECT_EQ(ImageItem(f.spread, 1, added), nullptr);

    // Delete takes a photo frame and its item out.
    f.spread.Select(f.spread.FindById(22002));
    f.spread.OnCommand(kCmdProdDelete);
    EXPECT_EQ(f.spread.FindById(22002), nullptr);
    EXPECT_EQ(ImageItem(f.spread, 2, 2), nullptr);
    // The selection has to be dropped together with the frame, or it would point at a control that
    // is gone.
    EXPECT_EQ(f.spread.GetSelected(), nullptr);
}

TEST(CProdSpread, AddTextNeedsATemplateAndDpi)
{
    SpreadFixture f;
    ASSERT_EQ(f.Load(FreeSpread().get()), 0);
    f.spread.SetMenuPoint(QPoint(100, 200));
    f.spread.OnCommand(kCmdProdSpreadAddText);
    ASSERT_EQ(f.spread.TextEntries().size(), 3u);
    const CProdDefCtrl& item = f.spread.GetPageTemplate(1).m_textItems.back();
    EXPECT_EQ(item.m_id.m_value, 2);
    EXPECT_DOUBLE_EQ(item.m_left.m_value, 50.0);
    // A new text block takes half the page width, 210 / 2 = 105 mm. Its left edge is the menu
    // point's x, 100 / 2 = 50 mm.
    EXPECT_DOUBLE_EQ(item.m_width.m_value, 105.0);
    EXPECT_EQ(item.m_fontFamily.m_value, "Verdana");

    f.spread.GetProductType().m_dpi.m_value = 0;
    // The menu point is given again so that the missing resolution is the only difference from the
    // first attempt, which did add a block.
    f.spread.SetMenuPoint(QPoint(100, 200));
    f.spread.OnCommand(kCmdProdSpreadAddText);
    EXPECT_EQ(f.spread.TextEntries().size(), 3u);
}

TEST(CProdSpread, SpreadMenuAsksTheViewAndPostsPageCommands)
{
    SpreadFixture f;
    ASSERT_EQ(f.Load(FreeSpread().get()), 0);
    f.view.canAddPage = true;
    f.view.canDeletePage = false;
    std::unique_ptr<QMenu> menu = f.spread.BuildSpreadMenu(1);
    ASSERT_NE(menu, nullptr);
    EXPECT_TRUE(FindProdMenuItem(*menu, kCmdProdSpreadAddPage)->isEnabled());
    EXPECT_FALSE(FindProdMenuItem(*menu, kCmdProdSpreadDeletePage)->isEnabled());
    EXPECT_TRUE(FindProdMenuItem(*menu, kCmdProdSpreadAddImage)->isEnabled());
    // No photo has been placed yet, so there is nothing to remove and the entry is grey. The
    // background entry is active because the page has background 1.
    EXPECT_FALSE(FindProdMenuItem(*menu, kCmdProdSpreadRemovePhotos)->isEnabled());
    EXPECT_TRUE(FindProdMenuItem(*menu, kCmdProdSpreadRemoveBackground)->isEnabled());
    f.spread.OnCommand(kCmdProdSpreadAddPage);
    ASSERT_TRUE(f.viewMessages.WaitFor(1, 30000));
    EXPECT_EQ(f.viewMessages.got.back().message, 0x4E5u);

    ASSERT_EQ(f.Load(StyleSpread().get()), 0);
    menu = f.spread.BuildSpreadMenu(1);
    // A style layout has a fixed set of frames, so adding a picture frame is not offered.
    EXPECT_FALSE(FindProdMenuItem(*menu, kCmdProdSpreadAddImage)->isEnabled());
}

// ---- Content -------------------------------------------------------------------------------

TEST(CProdSpread, PlacePhotoFillsFramesInPageTopLeftOrder)
{
    SpreadFixture f;
    ASSERT_EQ(f.Load(FreeSpread().get()), 0);
    const std::string a = MakePhoto(f.dir / "a.jpg", 120, 90, QColor(200, 0, 0));
    const std::string b = MakePhoto(f.dir / "b.jpg", 120, 90, QColor(0, 200, 0));
    // Each placement starts with nothing selected, so the order of the frames alone decides where
    // the photo goes.
    f.spread.Deselect();
    f.spread.PlacePhoto(a);
    EXPECT_EQ(f.spread.FindPict(1, 1)->GetFileName(), a);   // top 30 mm before top 140 mm
    f.spread.Deselect();
    f.spread.PlacePhoto(b);
    EXPECT_EQ(f.spread.FindPict(1, 2)->GetFileName(), b);
    // Page 2 next, then, with every frame full, a new frame on the free layout.
    for (int i = 0; i < 2; ++i) {
        f.spread.Deselect();
        f.spread.PlacePhoto(a);
    }
    // The current page follows the photo: after page 1's two frames are full, the next placement
    // moves on to page 2.
    EXPECT_EQ(f.spread.GetCurrentPage(), 2);
    EXPECT_EQ(f.spread.CountFilledPictures(-1), 4);
    f.spread.Deselect();
    f.spread.PlacePhoto(b);
    EXPECT_EQ(f.spread.CountFilledPictures(-1), 5);
}

TEST(CProdSpread, PlacePhotoPrefersTheFirstOfTwoFramesAtOnePlace)
{
    SpreadFixture f;
    auto node = MakeSpreadNode(2, 2, {PageSpec{2, 5, 1}});
    CXmlNode* own = GetSpreadPageNode(node.get(), 1)->AddChild("template");
    // The two frames differ only in their ids, and the higher id comes first in the XML. That
    // separates the order in the document from the order of ids.
    for (int id : {7, 3}) {
        CXmlNode* image = own->AddChild("image");
        image->AddChildInt("id", id);
        image->AddTextChild("left", "20.4");
        image->AddTextChild("top", "30.7");
        image->AddChildInt("width", 50);
        image->AddChildInt("height", 40);
        image->AddChildInt("zindex", 1);
    }
    ASSERT_EQ(f.Load(node.get()), 0);
    f.spread.Deselect();
    const std::string a = MakePhoto(f.dir / "a.jpg", 120, 90, QColor(200, 0, 0));
    f.spread.PlacePhoto(a);
    // On a tie in page, top and left, the frame listed first wins. An ordering that compared ids
    // or did not keep equal items in place could choose frame 3.
    EXPECT_FALSE(f.spread.FindPict(1, 7)->IsEmpty());
    EXPECT_TRUE(f.spread.FindPict(1, 3)->IsEmpty());
}

TEST(CProdSpread, FullStyleSpreadTakesNoPhoto)
{
    SpreadFixture f(1);   // the summer album: template-bound pages
    auto node = MakeSpreadNode(2, 2, {PageSpec{2, 1, 2}, PageSpec{3, 4, 2}});
    const std::string a = MakePhoto(f.dir / "a.jpg", 120, 90, QColor(200, 0, 0));
    AddPhoto(GetSpreadPageNode(node.get(), 1), 1, a, 120, 90);
    AddPhoto(GetSpreadPageNode(node.get(), 2), 1, a, 120, 90);
    ASSERT_EQ(f.Load(node.get()), 0);
    ASSERT_EQ(f.spread.GetLayoutStyle(-1), kLayoutStyle);
    const int before = f.spread.CountPictures(true);
    f.spread.Deselect();
    f.spread.PlacePhoto(a);
    // With the frames full a style spread ignores the photo, whereas the free layout adds a frame
    // for it. The count including the new photo therefore stays as it was.
    EXPECT_EQ(f.spread.CountPictures(true), before);
}

TEST(CProdSpread, DropMovesWithinTheSpreadAndCopiesWithCtrl)
{
    SpreadFixture f;
    auto node = FreeSpread();
    const std::string a = MakePhoto(f.dir / "a.jpg", 120, 90, QColor(200, 0, 0));
    AddPhoto(GetSpreadPageNode(node.get(), 1), 1, a, 120, 90);
    ASSERT_EQ(f.Load(node.get()), 0);
    // The handle tells DropHook which window the drag came from. Since it is this spread's own,
    // the id 21001 can be matched to a frame here, which a move needs in order to empty it.
    const int32_t self = DragWindowHandle(&f.spread);
    const QPoint onFrame2 = f.spread.FindById(21002)->GetRect().center();
    const QPoint onFrame1 = f.spread.FindById(21001)->GetRect().center();

    // Onto the frame it came from: nothing.
    f.spread.DropHook(self, kDragKindPagePicture, 21001, a, nullptr, 0, onFrame1, false);
    EXPECT_FALSE(f.spread.FindPict(1, 1)->IsEmpty());
    // With Ctrl: a copy, not tied to the file.
    f.spread.DropHook(self, kDragKindPagePicture, 21001, a, nullptr, 0, onFrame2, true);
    EXPECT_FALSE(f.spread.FindPict(1, 1)->IsEmpty());
    EXPECT_FALSE(f.spread.FindPict(1, 2)->IsEmpty());
    EXPECT_EQ(f.spread.FindPict(1, 2)->GetFileName(), "");
    // Without: a move, the source emptied.
    const QPoint onPage2Frame = f.spread.FindById(22001)->GetRect().center();
    f.spread.DropHook(self, kDragKindPagePicture, 21001, a, nullptr, 0, onPage2Frame, false);
    EXPECT_TRUE(f.spread.FindPict(1, 1)->IsEmpty());
    EXPECT_FALSE(f.spread.FindPict(2, 1)->IsEmpty());
    EXPECT_EQ(f.spread.GetSelected(), f.spread.FindById(22001));
}

// A list's tile dropped after its file was renamed or deleted: the frame
// stays empty and the customer is told, instead of nothing happening.
TEST(CProdSpread, DropOfAPictureGoneFromItsFolderIsTold)
{
    SpreadFixture f;
    ASSERT_EQ(f.Load(FreeSpread().get()), 0);
    const std::string gone = MakePhoto(f.dir / "gone.jpg", 120, 90, QColor(0, 0, 200));
    std::filesystem::remove(gone);
    std::vector<std::string> told;
    // The hook is static and captures the local list by reference, so it must be replaced before
    // this test returns. The last line does that with one that shows a message box.
    CProdSpread::SetNoticeHook([&told](const std::string&, const std::string& body) { told.push_back(body); });
    const QPoint onFrame1 = f.spread.FindById(21001)->GetRect().center();
    // Source handle 0 stands for a drag that did not start in a spread, so no frame here is
    // treated as its origin.
    f.spread.DropHook(0, 1, 0, gone, nullptr, 0, onFrame1, false);
    EXPECT_TRUE(f.spread.FindPict(1, 1)->IsEmpty());
    EXPECT_EQ(told, std::vector<std::string> {"PRODUCTVIEW_PICTURE_GONE_BODY"});
    // A picture that is there is placed without a word.
    const std::string here = MakePhoto(f.dir / "here.jpg", 120, 90, QColor(0, 200, 0));
    f.spread.DropHook(0, 1, 0, here, nullptr, 0, onFrame1, false);
    EXPECT_FALSE(f.spread.FindPict(1, 1)->IsEmpty());
    EXPECT_EQ(told.size(), 1u);
    CProdSpread::SetNoticeHook([](const std::string& head, const std::string& body) { ShowMessageBox(body, head, 0); });
}

TEST(CProdSpread, ReadOnlySpreadRefusesDropsButTakesEffects)
{
    SpreadFixture f;
    auto node = FreeSpread();
    const std::string a = MakePhoto(f.dir / "a.jpg", 120, 90, QColor(200, 0, 0));
    AddPhoto(GetSpreadPageNode(node.get(), 1), 1, a, 120, 90);
    f.spread.SetReadOnly(1);
    ASSERT_EQ(f.Load(node.get()), 0);
    const QPoint onFrame2 = f.spread.FindById(21002)->GetRect().center();
    f.spread.DropHook(0, 1, 0, a, nullptr, 0, onFrame2, false);
    EXPECT_TRUE(f.spread.FindPict(1, 2)->IsEmpty());
    f.spread.DropTemplate(1, onFrame2);
    EXPECT_EQ(f.spread.GetPageTemplateId(1), 5);
    f.spread.DropBackground(3, onFrame2);
    EXPECT_EQ(f.spread.GetPageBackgroundId(1), 1);
    QCoreApplication::processEvents();
    // Messages from the load are delivered and cleared first, so the list being empty after the
    // theme drop shows that the drop itself posted nothing.
    f.viewMessages.got.clear();
    f.spread.DropTheme(2);
    QCoreApplication::processEvents();
    EXPECT_TRUE(f.viewMessages.got.empty());
    // Effect 1 of category 1, packed: effect in the high 16 bits.
    f.spread.DropEffectAt((1u << 16) | 1u, f.spread.FindById(21001)->GetRect().center());
    EXPECT_EQ(f.spread.FindPict(1, 1)->GetEffectId(), 1);
    EXPECT_TRUE(f.spread.FindText(1, 1)->IsSymbol());   // texts read-only too
}

TEST(CProdSpread, ThemeDropReachesTheProductView)
{
    SpreadFixture f;
    ASSERT_EQ(f.Load(FreeSpread().get()), 0);
    QCoreApplication::processEvents();
    f.viewMessages.got.clear();
    f.spread.DropTheme(2);
    ASSERT_TRUE(f.viewMessages.WaitFor(1, 30000));
    EXPECT_EQ(f.viewMessages.got[0].message, kMsgProductApplyTheme);
    EXPECT_EQ(f.viewMessages.got[0].w, 2u);
    EXPECT_EQ(f.viewMessages.got[0].l, 2);
}

TEST(CProdSpread, BackgroundRulesOfAlbumsAndCards)
{
    {
        SpreadFixture f;
        ASSERT_EQ(f.Load(FreeSpread().get()), 0);
        // "Sand" allows templates 1 and 4 only: refused on the free page.
        EXPECT_EQ(f.spread.ApplyBackground(1, 2, std::string(), 0), 0);
        EXPECT_EQ(f.spread.GetPageBackgroundId(1), 1);
        // Background 3 is accepted on this page elsewhere in these tests, so the refusal that
        // follows comes from the product view alone. The view's answer does not hold back the
        // template change after it.
        f.view.canApplyBackground = false;
        EXPECT_EQ(f.spread.ApplyBackground(1, 3, std::string(), 0), 0);
        EXPECT_EQ(f.spread.ApplyTemplate(1, 1), 1);
        EXPECT_EQ(f.spread.GetPageTemplateId(1), 1);
    }
    {
        // A card: the night background suits only the two-picture front.
        fwtest::LabApp();
        fw::CProdDefType card;
        ASSERT_EQ(fwtest::LabCatalogue().GetProductTypeByCode("CARD-A6", card), 0);
        SpreadFixture f;
        f.spread.SetProductType(card);
        // The product type and its predefined product are put into the window before the load,
        // because the spread's ids are resolved against them.
        card.GetPredefProd(1, f.spread.m_predefProd);
        ASSERT_EQ(f.Load(MakeSpreadNode(1, 1, {PageSpec{1, 1, 1}}).get()), 0);
        EXPECT_EQ(f.spread.ApplyBackground(1, 2, std::string(), 0), 1);
        EXPECT_EQ(f.spread.GetPageBackgroundId(1), 2);
        // On a card the background wins: the page moves from template 1 to 3, which suits it. In
        // the album above, the same kind of mismatch left the page as it was and refused the
        // background.
        EXPECT_EQ(f.spread.GetPageTemplateId(1), 3);
    }
}

} // namespace

namespace {

using namespace fw;
using fwtest::AddPhoto;
using fwtest::MakePhoto;
using fwtest::MakeSpreadNode;
using fwtest::PageSpec;
using fwtest::SpreadFixture;
namespace fs = std::filesystem;

TEST(CProdSpread, SaveThatCannotCopyAPictureTellsAndKeepsTheReadableName)
{
    SpreadFixture f;
    auto node = MakeSpreadNode(2, 2, {PageSpec{2, 5, 1}, PageSpec{2, 5, 1}});
    const std::string outside = MakePhoto(f.dir / "camera" / "a.jpg", 120, 90, QColor(200, 0, 0));
    AddPhoto(GetSpreadPageNode(node.get(), 1), 1, outside, 120, 90);
    ASSERT_EQ(f.Load(node.get()), 0);
    // A product folder that cannot take files: no numbered name is free.
    std::unique_ptr<CXmlNode> saved = f.spread.SaveToXml((f.dir / "missing").string());
    // A failed copy is reported in the error list, but SaveToXml still returns the spread, so one
    // picture does not cost the customer the rest of the save.
    ASSERT_EQ(f.spread.GetSaveErrors().size(), 1u);
    SpreadRecord record;
    ReadSpreadXml(saved.get(), record);
    const SpreadPhotoFrame* photo = fwtest::SavedPhoto(record, 0, 1);
    ASSERT_NE(photo, nullptr);
    // Falls back to the full path of the photo outside. A numbered name would refer to a file that
    // was not written, and the next load would show an empty frame.
    EXPECT_EQ(photo->fileName, outside);
}

TEST(GetPageTemplateCopy, CustomisedPageWithoutItsCatalogueTemplateUsesItsOwnLayout)
{
    // The lambda returns a value, so it uses EXPECT_EQ: gtest's ASSERT macros leave the function
    // with a plain return and compile only where the return type is void.
    const CProdDefType type = [] {
        CProdDefType t;
        EXPECT_EQ(fwtest::LabCatalogue().GetProductTypeByCode("ALB-A4", t), 0);
        return t;
    }();
    CXmlNode page("page");
    page.AddChildInt("templateid", 77);
    CProdDefTemplate out;
    // Template 77 is not in the catalogue and the page has no layout of its own yet, so there is
    // nothing to copy and the call reports -1.
    EXPECT_EQ(GetPageTemplateCopy(&page, type, out), -1);
    CXmlNode* own = page.AddChild("template");
    own->AddChildInt("width", 210);
    own->AddChildInt("height", 297);
    CXmlNode* image = own->AddChild("image");
    image->AddChildInt("id", 4);
    image->AddChildInt("width", 50);
    ASSERT_EQ(GetPageTemplateCopy(&page, type, out), 0);
    // The copy keeps the id the page names, although no catalogue template has it, and is marked
    // as customised because its items come from the page itself.
    EXPECT_EQ(out.m_id.m_value, 77);
    ASSERT_EQ(out.m_imageItems.size(), 1u);
    EXPECT_EQ(out.m_imageItems[0].m_id.m_value, 4);
    EXPECT_EQ(out.m_customized.m_value, 1);
}

} // namespace
