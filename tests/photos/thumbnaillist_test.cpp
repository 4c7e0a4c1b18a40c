#include "photos/thumbnaillistview.h"

#include "browsingfixture.h"
#include "common/oddentries.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDropEvent>
#include <QMimeData>
#include <QScrollBar>
#include <QTest>

#include <memory>

using namespace fw;
using fwtest::BrowsingFixture;
using fwtest::Load;
using fwtest::Names;
namespace fs = std::filesystem;

namespace {

struct ListFixture : BrowsingFixture {
    std::unique_ptr<CThumnailListView> list;

    explicit ListFixture(int mode = kListToolPanel)
    {
        list = std::make_unique<CThumnailListView>();
        list->SetMode(mode);
        list->resize(260, 600);
        list->show();
    }
};

std::vector<int> Selected(const CThumnailListView& list)
{
    std::vector<int> s;
    for (int i = 0; i < list.GetItemCount(); ++i)
        if (list.IsItemSelected(i))
            s.push_back(i);
    return s;
}

} // namespace

TEST(ThumbnailList, FolderOrderAndPictureFilter)
{
    ListFixture f;
    for (const char* name : {"a.jpg", "B.jpg", "photo.JPEG", "photo.jpe", "clip.mov", "sub/c.png", ".hidden/d.png"})
        f.Picture(name, 40, 30, "PNG");
    ASSERT_TRUE(Load(*f.list, f.dir.path().string()));
    // Byte order puts capitals first; .jpe and movies are no pictures here.
    EXPECT_EQ(Names(*f.list), (std::vector<std::string> {"B.jpg", "a.jpg", "photo.JPEG"}));

    // The tree form: the folder's pictures, then its sub-folders in name
    // order; dot-folders and links to folders are skipped.
    fs::create_directory_symlink(f.dir / "sub", f.dir / "link");
    f.Picture("sub/deeper/e.gif", 40, 30, "PNG");
    ASSERT_TRUE(Load(*f.list, f.dir.path().string() + "/"));
    std::vector<std::string> tree = Names(*f.list);
    ASSERT_EQ(tree.size(), 5u);
    std::sort(tree.begin(), tree.begin() + 3);
    EXPECT_EQ(tree, (std::vector<std::string> {"B.jpg", "a.jpg", "photo.JPEG", "c.png", "e.gif"}));

    // "/" alone is never walked; an empty name leaves the list as it is.
    f.list->LoadFolder("/");
    EXPECT_FALSE(f.list->IsFilling());
    EXPECT_EQ(f.list->GetItemCount(), 0);
    ASSERT_TRUE(Load(*f.list, f.dir.path().string()));
    f.list->LoadFolder("");
    EXPECT_EQ(f.list->GetItemCount(), 3);
}

// A picture comes before its numbered copies, when the folder is read and
// when a copy comes later; the extension decides only between equal names.
TEST(ThumbnailList, ANameComesBeforeItsNumberedCopies)
{
    ListFixture f;
    for (const char* name : {"IMG_0002 (2).JPG", "IMG_0002b.JPG", "IMG_0002.PNG", "IMG_0002.JPG", "IMG_0001.JPG"})
        f.Picture(std::string("camera/") + name, 40, 30, "PNG");
    const std::string folder = (f.dir / "camera").string();
    ASSERT_TRUE(Load(*f.list, folder));
    EXPECT_EQ(Names(*f.list), (std::vector<std::string> {"IMG_0001.JPG", "IMG_0002.JPG", "IMG_0002.PNG",
                                                          "IMG_0002 (2).JPG", "IMG_0002b.JPG"}));
    f.Picture("camera/IMG_0002 (3).JPG", 40, 30, "PNG");
    fs::remove(f.dir / "camera" / "IMG_0002.PNG");
    EXPECT_TRUE(f.list->RefreshFolder());
    ASSERT_TRUE(fwtest::ListFilled(*f.list));
    EXPECT_EQ(Names(*f.list), (std::vector<std::string> {"IMG_0001.JPG", "IMG_0002.JPG", "IMG_0002 (2).JPG",
                                                          "IMG_0002 (3).JPG", "IMG_0002b.JPG"}));
    // A dot in a folder's name is no extension.
    EXPECT_TRUE(PictureNameLess("/a.b/x.jpg", "/a.b/x (2).jpg"));
    EXPECT_FALSE(PictureNameLess("/a.b/x (2).jpg", "/a.b/x.jpg"));
    EXPECT_FALSE(PictureNameLess("/p/x.jpg", "/p/x.jpg"));
}

namespace {

// count pictures linked to one small JPEG, named IMG_00000.JPG on.
std::vector<std::string> LinkedPictures(BrowsingFixture& f, const std::string& sub, int count)
{
    const std::string source = f.Picture(sub + "-source.dat", 32, 24, "JPEG");
    fs::create_directories(f.dir / sub);
    std::vector<std::string> names;
    for (int i = 0; i < count; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "IMG_%05d.JPG", i);
        fs::create_hard_link(source, f.dir / sub / name);
        names.emplace_back(name);
    }
    return names;
}

} // namespace

// A camera's folder is read away from the window: the list grows step by
// step in folder order, and a click while it grows selects its picture.
TEST(ThumbnailList, ALargeFolderFillsInStepsWhileTheListAnswers)
{
    ListFixture f;
    const std::vector<std::string> names = LinkedPictures(f, "camera", 20000);
    CThumnailListView& l = *f.list;
    l.LoadFolder((f.dir / "camera").string());
    EXPECT_TRUE(l.IsFilling());
    EXPECT_EQ(l.GetItemCount(), 0);

    bool clicked = false, partial = false;
    QImage filling;
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            if (!l.IsFilling() || l.GetItemCount() == 0)
                return !l.IsFilling();
            partial = true;
            if (!clicked) {
                // A person clicks the first picture as soon as it shows.
                QTest::mouseClick(l.viewport(), Qt::LeftButton, {},
                                  l.GetItem(0)->GetRectInHost().center() + l.GetForm()->pos());
                clicked = true;
            }
            if (filling.isNull() && l.IsItemSelected(0) && l.ItemHasImage(0))
                filling = l.grab().toImage();
            return false;
        },
        30000));
    EXPECT_TRUE(partial) << "the list was filled in one go";
    ASSERT_EQ(Names(l), names);
    for (int i = 0; i < l.GetItemCount(); ++i)
        ASSERT_EQ(l.GetItem(i)->GetCommandId(), kThumbnailItemIdBase + i) << i;
    ASSERT_TRUE(clicked);
    EXPECT_EQ(Selected(l), std::vector<int> {0});
    EXPECT_EQ(l.GetAnchor(), 0);
    // The whole folder can be scrolled to.
    const QSize cell = l.CellSize();
    EXPECT_LE(l.GetItem(19999)->GetPosition().y() + cell.height(), l.ScrollSize().height());
    if (filling.isNull()) {
        ASSERT_TRUE(QTest::qWaitFor([&] { return l.ItemHasImage(0); }, 20000));
        QApplication::processEvents();
        filling = l.grab().toImage();
    }
    if (const std::string out = BrowsingFixture::OutputPath("thumbnaillist-filling.png"); !out.empty())
        filling.save(QString::fromStdString(out));
}

namespace {

std::vector<QRect> Cells(const CThumnailListView& list)
{
    std::vector<QRect> cells;
    for (int i = 0; i < list.GetItemCount(); ++i)
        cells.push_back(list.GetItem(i)->GetRectInHost());
    return cells;
}

} // namespace

// A fill lays out only the items it adds or moves, step by step, scrolled
// or not; the grid it leaves is the one a whole layout makes, and the view
// scrolled to mid-fill shows its thumbnails.
TEST(ThumbnailList, AStepByStepFillLeavesTheGridAWholeLayoutMakes)
{
    ListFixture f;
    // Wide enough for three columns until the scroll bar takes its part.
    f.list->resize(350, 600);
    const int count = 3000;
    LinkedPictures(f, "camera", count);
    CThumnailListView& l = *f.list;
    l.LoadFolder((f.dir / "camera").string());
    // Scrolled, mid-fill where the machine allows, once the grid laid out so
    // far reaches that far: a customer cannot scroll past it either.
    ASSERT_TRUE(QTest::qWaitFor([&] { return l.verticalScrollBar()->maximum() >= 2000; }, 20000));
    l.ScrollBy(0, 2000);
    ASSERT_TRUE(fwtest::ListFilled(l));
    ASSERT_EQ(l.GetItemCount(), count);
    const auto wholeLayout = [&] {
        const std::vector<QRect> before = Cells(l);
        l.LayoutItems();
        return before == Cells(l);
    };
    EXPECT_TRUE(wholeLayout());
    const QSize cell = l.CellSize();
    EXPECT_EQ(l.GetItem(1)->GetPosition(), QPoint(cell.width() + 5, 0)) << "the grid has its columns";
    EXPECT_EQ(l.GetItem(count - 1)->GetRectInHost().bottom() + 1, l.ScrollSize().height());

    // Pictures that come mid-folder move the ones after them.
    const fs::path folder = f.dir / "camera";
    fs::create_hard_link(folder / "IMG_01500.JPG", folder / "IMG_01500a.JPG");
    fs::create_hard_link(folder / "IMG_00000.JPG", folder / "IMG_00000a.JPG");
    fs::remove(folder / "IMG_02000.JPG");
    ASSERT_TRUE(l.RefreshFolder());
    ASSERT_TRUE(fwtest::ListFilled(l));
    ASSERT_EQ(l.GetItemCount(), count + 1);
    EXPECT_EQ(l.GetItemFileName(1), (folder / "IMG_00000a.JPG").string());
    EXPECT_EQ(l.GetItemFileName(1502), (folder / "IMG_01500a.JPG").string());
    EXPECT_TRUE(wholeLayout());

    const auto viewShown = [&] {
        const QRect view(-l.GetForm()->pos(), l.viewport()->size());
        for (int i = 0; i < l.GetItemCount(); ++i)
            if (l.GetItem(i)->GetRectInHost().intersects(view) && !l.ItemHasImage(i))
                return false;
        return true;
    };
    EXPECT_EQ(l.verticalScrollBar()->value(), 2000) << "the view stays where it was scrolled to";
    EXPECT_TRUE(QTest::qWaitFor(viewShown, 20000));
}

// A folder of any size holds thumbnails only for the part near the view:
// the cells in view are read first, the far ones not at all, and a part
// scrolled away from lets its thumbnails go and reads them again when it
// comes back.
TEST(ThumbnailList, OnlyThePartNearTheViewHoldsThumbnails)
{
    ListFixture f;
    const int count = CThumnailListView::kHeldThumbnails + 600;
    LinkedPictures(f, "camera", count);
    CThumnailListView& l = *f.list;
    ASSERT_TRUE(Load(l, (f.dir / "camera").string()));
    ASSERT_EQ(l.GetItemCount(), count);
    const auto viewShown = [&] {
        const QRect view(-l.GetForm()->pos(), l.viewport()->size());
        int seen = 0;
        for (int i = 0; i < count; ++i)
            if (l.GetItem(i)->GetRectInHost().intersects(view) && ++seen && !l.ItemHasImage(i))
                return false;
        return seen > 0;
    };
    ASSERT_TRUE(QTest::qWaitFor(viewShown, 20000));
    ASSERT_TRUE(QTest::qWaitFor([&] { return l.GetLoadQueueLength() == 0; }, 30000));
    EXPECT_EQ(l.GetHeldThumbnailCount(), CThumnailListView::kHeldThumbnails);
    EXPECT_TRUE(l.ItemHasImage(CThumnailListView::kHeldThumbnails - 1));
    EXPECT_FALSE(l.ItemHasImage(count - 1));

    l.ScrollBy(0, l.ScrollSize().height());
    ASSERT_TRUE(QTest::qWaitFor(viewShown, 20000));
    ASSERT_TRUE(QTest::qWaitFor([&] { return l.GetLoadQueueLength() == 0; }, 30000));
    EXPECT_EQ(l.GetHeldThumbnailCount(), CThumnailListView::kHeldThumbnails);
    EXPECT_TRUE(l.ItemHasImage(count - 1));
    EXPECT_FALSE(l.ItemHasImage(0)) << "the top let its thumbnail go";

    l.ScrollBy(0, -l.ScrollSize().height());
    EXPECT_TRUE(QTest::qWaitFor([&] { return l.ItemHasImage(0); }, 20000)) << "read again when it comes back";
}

// A folder left before its list was full shows nothing of it afterwards,
// however far its reading or its items had come.
TEST(ThumbnailList, AFolderSwitchedAwayMidFillLeavesNothingBehind)
{
    ListFixture f;
    LinkedPictures(f, "old", 20000);
    for (int i = 0; i < 5; ++i)
        f.Picture("new/n" + std::to_string(i) + ".png", 30, 30, "PNG");
    CThumnailListView& l = *f.list;
    for (const bool itemsShown : {false, true}) {
        l.LoadFolder((f.dir / "old").string());
        if (itemsShown) {
            ASSERT_TRUE(QTest::qWaitFor([&] { return l.GetItemCount() > 0; }, 20000));
        }
        ASSERT_TRUE(l.IsFilling());
        ASSERT_TRUE(Load(l, (f.dir / "new").string()));
        ASSERT_TRUE(QTest::qWaitFor([&] { return l.GetLoadQueueLength() == 0; }, 20000));
        // Whatever the old reading still had in flight is gone for good.
        QTest::qWait(50);
        EXPECT_EQ(Names(l), (std::vector<std::string> {"n0.png", "n1.png", "n2.png", "n3.png", "n4.png"}))
            << itemsShown;
        EXPECT_EQ(l.ShownFolder(), (f.dir / "new").string());
    }
}

// A folder read again shows pictures added and gone since in their places;
// the others keep their thumbnails, selection and ids in order. A list
// gathered otherwise, a drive's tree and a folder that went away stay as
// they are.
TEST(ThumbnailList, RefreshFolderFollowsTheFolderItShows)
{
    ListFixture f;
    const fs::path folder = f.dir / "camera";
    f.Picture("camera/b.jpg", 40, 30, "PNG");
    f.Picture("camera/d.jpg", 40, 30, "PNG");
    f.Picture("camera/e.jpg", 40, 30, "PNG");
    ASSERT_TRUE(Load(*f.list, folder.string()));
    ASSERT_TRUE(QTest::qWaitFor([&] { return f.list->GetLoadQueueLength() == 0; }, 10000));
    f.list->OnItemLButtonDown(2, 0);
    f.list->OnItemLButtonUp(2, 0);
    CThumbnailItem* kept = f.list->GetItem(2);

    // The pictures that came and went change; the one that stayed keeps its
    // thumbnail and selection, and the list stays in folder order.
    f.Picture("camera/a.jpg", 40, 30, "PNG");
    f.Picture("camera/c.jpg", 40, 30, "PNG");
    fs::remove(folder / "d.jpg");
    EXPECT_TRUE(f.list->RefreshFolder());
    ASSERT_TRUE(fwtest::ListFilled(*f.list));
    EXPECT_EQ(Names(*f.list), (std::vector<std::string> {"a.jpg", "b.jpg", "c.jpg", "e.jpg"}));
    EXPECT_EQ(f.list->GetItem(3), kept);
    EXPECT_TRUE(f.list->ItemHasImage(3));
    EXPECT_EQ(Selected(*f.list), std::vector<int> {3});
    EXPECT_EQ(f.list->GetAnchor(), 3);
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(f.list->GetItem(i)->GetCommandId(), kThumbnailItemIdBase + i) << i;
    EXPECT_TRUE(QTest::qWaitFor([&] { return f.list->ItemHasImage(0) && f.list->ItemHasImage(2); }, 10000));

    // A picture deleted through the list while the folder is read again
    // stays out, whichever came first.
    EXPECT_TRUE(f.list->RefreshFolder());
    fs::remove(folder / "b.jpg");
    f.list->RemoveItem(1);
    ASSERT_TRUE(fwtest::ListFilled(*f.list));
    EXPECT_EQ(Names(*f.list), (std::vector<std::string> {"a.jpg", "c.jpg", "e.jpg"}));

    // A picture that comes while the folder is still being read shows too.
    f.list->LoadFolder(folder.string());
    f.Picture("camera/0.jpg", 40, 30, "PNG");
    EXPECT_TRUE(f.list->RefreshFolder());
    ASSERT_TRUE(fwtest::ListFilled(*f.list));
    EXPECT_EQ(Names(*f.list), (std::vector<std::string> {"0.jpg", "a.jpg", "c.jpg", "e.jpg"}));

    fs::remove_all(folder);
    EXPECT_TRUE(f.list->RefreshFolder());
    ASSERT_TRUE(fwtest::ListFilled(*f.list));
    EXPECT_EQ(f.list->GetItemCount(), 4);

    f.Picture("tree/e.jpg", 40, 30, "PNG");
    ASSERT_TRUE(Load(*f.list, (f.dir / "tree").string() + "/"));
    f.Picture("tree/f.jpg", 40, 30, "PNG");
    EXPECT_FALSE(f.list->RefreshFolder());
    EXPECT_EQ(f.list->GetItemCount(), 1);

    ASSERT_TRUE(Load(*f.list, (f.dir / "tree").string()));
    f.list->Clear();
    f.list->AddFile((f.dir / "tree" / "e.jpg").string());
    EXPECT_FALSE(f.list->RefreshFolder());
    EXPECT_EQ(f.list->GetItemCount(), 1);
}

// Only regular files become items, in the folder and in the tree: a pipe
// named like a picture never blocks the window, and no link is followed.
TEST(ThumbnailList, OnlyRegularFilesBecomeItems)
{
    ListFixture f;
    fwtest::TempDir outside;
    f.Picture("real.jpg", 40, 30, "PNG");
    f.Picture("sub/deep.jpg", 40, 30, "PNG");
    const std::string secret = (outside / "secret.jpg").string();
    ASSERT_TRUE(QImage(8, 8, QImage::Format_RGB32).save(QString::fromStdString(secret), "PNG"));
    ASSERT_TRUE(fwtest::MakeOddEntries(f.dir.path(), secret, outside.path()));
    ASSERT_TRUE(fwtest::MakeOddEntries(f.dir / "sub", secret, outside.path()));
    fwtest::PipeWatchdog watchPipe(f.dir / "pipe.jpg"), watchDeepPipe(f.dir / "sub" / "pipe.jpg");

    ASSERT_TRUE(Load(*f.list, f.dir.path().string()));
    EXPECT_EQ(Names(*f.list), std::vector<std::string>{"real.jpg"});
    ASSERT_TRUE(Load(*f.list, f.dir.path().string() + "/"));
    EXPECT_EQ(Names(*f.list), (std::vector<std::string>{"real.jpg", "deep.jpg"}));
    EXPECT_FALSE(watchPipe.Fired() || watchDeepPipe.Fired()) << "the list waited on a pipe";
}

// No thumbnail is read while a folder opens: each comes from the readers
// and shows when the window's loop takes it. A list loaded anew before they
// came shows only its own.
TEST(ThumbnailList, ThumbnailsArriveFromTheReaders)
{
    ListFixture f;
    for (int i = 0; i < 10; ++i) {
        f.Picture("old/p" + std::to_string(i) + ".png", 30, 30, "PNG");
        f.Picture("new/p" + std::to_string(i) + ".jpg", 64, 48);
    }
    f.list->LoadFolder((f.dir / "old").string());
    // Opening the folder decodes nothing: whatever it lists has no picture
    // until the window's loop takes one from the readers.
    f.list->LoadFolder((f.dir / "new").string());
    for (int i = 0; i < f.list->GetItemCount(); ++i)
        EXPECT_FALSE(f.list->ItemHasImage(i)) << i;
    ASSERT_TRUE(fwtest::ListFilled(*f.list));
    ASSERT_EQ(f.list->GetItemCount(), 10);
    // Readers may have delivered some while the list filled; the others wait.
    int shown = 0;
    for (int i = 0; i < 10; ++i)
        shown += f.list->ItemHasImage(i) ? 1 : 0;
    EXPECT_EQ(f.list->GetLoadQueueLength() + shown, 10);
    EXPECT_TRUE(QTest::qWaitFor([&] { return f.list->GetLoadQueueLength() == 0; }, 10000));
    for (int i = 0; i < 10; ++i) {
        ASSERT_TRUE(f.list->ItemHasImage(i)) << i;
        // The box is 160 x 120 whatever the cell: a 64 x 48 picture is not enlarged.
        EXPECT_EQ(f.list->GetItemImage(i)->size(), QSize(64, 48)) << i;
    }
}

namespace {

// Pixels of the red half of the test pictures within rect of the shot.
int RedPixelsIn(const QImage& shot, const QRect& rect)
{
    int n = 0;
    const QRect r = rect & shot.rect();
    for (int y = r.top(); y <= r.bottom(); ++y)
        for (int x = r.left(); x <= r.right(); ++x) {
            const QRgb c = shot.pixel(x, y);
            n += qRed(c) > 150 && qGreen(c) < 90 && qBlue(c) < 90;
        }
    return n;
}

} // namespace

TEST(ThumbnailList, ALongFolderIsOneGridPaintedWhereverItIsScrolledTo)
{
    ListFixture f(kListPlain);
    for (int i = 0; i < 80; ++i)
        f.Picture("p" + std::to_string(100 + i) + ".png", 40, 30, "PNG");
    ASSERT_TRUE(Load(*f.list, f.dir.path().string()));
    ASSERT_EQ(f.list->GetItemCount(), 80);
    // One grid in folder order, every cell inside the scroll size.
    const QSize cell = f.list->CellSize();
    for (int i = 1; i < 80; ++i) {
        const QPoint a = f.list->GetItem(i - 1)->GetPosition(), b = f.list->GetItem(i)->GetPosition();
        EXPECT_TRUE((b.y() == a.y() && b.x() > a.x()) || (b.y() > a.y() && b.x() == 0)) << i;
        EXPECT_EQ(f.list->GetItem(i)->GetSize(), cell) << i;
    }
    const QPoint last = f.list->GetItem(79)->GetPosition();
    EXPECT_LE(last.y() + cell.height(), f.list->ScrollSize().height());
    ASSERT_GT(f.list->ScrollSize().height(), 3 * f.list->viewport()->height());

    // Thumbnails that arrive out of view repaint nothing; scrolled to, they show.
    ASSERT_TRUE(QTest::qWaitFor([&] { return f.list->GetLoadQueueLength() == 0; }, 10000));
    QApplication::processEvents();
    auto seen = [&](int i) {
        const QRect inView = f.list->GetItem(i)->GetRectInHost().translated(f.list->GetForm()->pos());
        return RedPixelsIn(f.list->viewport()->grab().toImage(), inView);
    };
    EXPECT_GT(seen(0), 100);
    f.list->ScrollBy(0, f.list->ScrollSize().height());
    QApplication::processEvents();
    EXPECT_GT(seen(79), 100);
    EXPECT_EQ(seen(0), 0);
    // A cell reloaded while in view is read ahead of the others and drawn again.
    f.list->ReloadItemImage(78, true);
    EXPECT_TRUE(QTest::qWaitFor([&] { return f.list->GetLoadQueueLength() == 0; }, 10000));
    QApplication::processEvents();
    EXPECT_GT(seen(78), 100);
}

TEST(ThumbnailList, SelectionWithTheMouse)
{
    ListFixture f;
    for (int i = 0; i < 10; ++i)
        f.Picture("p" + std::to_string(i) + ".png", 8, 8);
    ASSERT_TRUE(Load(*f.list, f.dir.path().string()));
    CThumnailListView& l = *f.list;
    auto click = [&](int i, uint32_t flags) {
        l.OnItemLButtonDown(i, flags);
        l.OnItemLButtonUp(i, flags);
    };
    struct Step {
        int index;
        uint32_t flags;
        std::vector<int> selected;
    };
    const Step steps[] = {
        {3, 0, {3}},
        {6, kMkShift, {3, 4, 5, 6}},           // shift after a click on 3
        {1, kMkShift, {1, 2, 3}},              // and the other way
        {2, kMkControl, {1, 3}},               // ctrl takes one out
        {7, kMkControl, {1, 3, 7}},            // and one in
        {5, 0, {5}},
    };
    for (const Step& s : steps) {
        click(s.index, s.flags);
        EXPECT_EQ(Selected(l), s.selected) << "click on " << s.index;
    }
    // A press inside a group keeps it until the button comes up.
    l.SelectRange(2, 5);
    l.OnItemLButtonDown(4, 0);
    EXPECT_EQ(Selected(l), (std::vector<int> {2, 3, 4, 5}));
    l.OnItemLButtonUp(4, 0);
    EXPECT_EQ(Selected(l), (std::vector<int> {4}));

    // A right click outside the selection makes its picture the selection
    // (the menu's commands act on it alone); inside a group the group stays.
    auto rightClick = [&](int i) {
        QTest::mouseClick(l.viewport(), Qt::RightButton, {},
                          l.GetItem(i)->GetRectInHost().center() + l.GetForm()->pos());
    };
    l.SelectRange(0, 1);
    rightClick(3);
    EXPECT_EQ(Selected(l), (std::vector<int> {3}));
    l.SelectRange(1, 3);
    rightClick(2);
    EXPECT_EQ(Selected(l), (std::vector<int> {1, 2, 3}));

    // No stale anchor: after a refill a Shift click selects only its item.
    click(9, 0);
    EXPECT_EQ(l.GetAnchor(), 9);
    for (int i = 0; i < 3; ++i)
        fs::remove(f.dir / ("p" + std::to_string(i) + ".png"));
    l.LoadFolder(f.dir.path().string());
    EXPECT_EQ(l.GetAnchor(), -1);
    ASSERT_TRUE(fwtest::ListFilled(l));
    click(2, kMkShift);
    EXPECT_EQ(Selected(l), (std::vector<int> {2}));
    // Removing items below the anchor's index leaves no anchor at the count.
    click(6, 0);
    l.RemoveItem(0);
    EXPECT_EQ(l.GetAnchor(), -1);
}

TEST(ThumbnailList, CoverZoneTakesTwoAndCtrlDropCopies)
{
    ListFixture f(kListSelection);
    f.list->OnInitialUpdate();
    f.list->SetItemSpacing(10);
    f.list->SetCoverCount(2);
    f.list->SetShowNames(true);
    f.list->SetSelectionColor(MakeColorRef(255, 255, 255));
    f.list->SetThumbSize(80, 80);
    for (int i = 0; i < 5; ++i)
        f.list->AddFile(f.Picture("s" + std::to_string(i) + ".png", 60, 40));
    f.list->LayoutItems();
    ASSERT_FALSE(f.list->CoverRegion().isEmpty());
    EXPECT_TRUE(f.list->GetItemsOfGroup(1).empty());

    // Three photos dropped on the first cover slot: two stay in the zone,
    // the third leads the other photos.
    f.list->SelectItem(0);
    f.list->SelectItem(1);
    f.list->SelectItem(2);
    const QRect text = f.list->TextCellRect();
    const QPoint slot(text.right() + 20, text.top() + 20);
    ASSERT_TRUE(f.list->CoverRegion().contains(slot));
    f.list->OnDropImage(slot, false);
    EXPECT_EQ(f.list->GetItemsOfGroup(1).size(), 2u);
    EXPECT_EQ(f.list->GetItemCount(), 5);
    std::map<int, std::string> cover;
    f.list->CollectFileNames(cover, 1, -1);
    EXPECT_EQ(cover.size(), 2u);
    EXPECT_EQ(f.list->GetItem(2)->GetData1(), 0);
    EXPECT_TRUE(f.list->FullCellRect().isValid());

    // Ctrl: copies at the drop point, the first ones stay where they were.
    f.list->SelectItem(3);
    f.list->SelectItem(4);
    const std::vector<std::string> before = Names(*f.list);
    const QRect last = f.list->GetItem(4)->GetRectInHost();
    f.list->OnDropImage(last.center() + QPoint(0, 200), true);
    ASSERT_EQ(f.list->GetItemCount(), 7);
    std::vector<std::string> after = Names(*f.list);
    EXPECT_TRUE(std::equal(before.begin(), before.end(), after.begin()));
    EXPECT_EQ(f.list->GetSelectedCount(), 0);

    f.list->resize(330, 420);
    f.list->LayoutItems();
    QCoreApplication::processEvents();
    if (const std::string out = BrowsingFixture::OutputPath("photolist-coverzone.png"); !out.empty())
        f.list->grab().save(QString::fromStdString(out));
}

TEST(ThumbnailList, FindsExactPathsOnly)
{
    ListFixture f;
    f.list->AddFile(f.Picture("Pics/A.JPG"));
    f.list->AddFile(f.Picture("Pics/a.jpg"));
    std::set<int> found;
    f.list->FindItemsByFileName((f.dir / "Pics/A.JPG").string(), found);
    EXPECT_EQ(found, (std::set<int> {0}));
    f.list->FindItemsByFileName((f.dir / "pics/a.jpg").string(), found);
    EXPECT_TRUE(found.empty());
}

TEST(ThumbnailList, RemovingMovesTheEditorToTheSameIndexOrTheLast)
{
    ListFixture f;
    for (int i = 0; i < 4; ++i)
        f.list->AddFile(f.Picture("r" + std::to_string(i) + ".png", 20, 10));
    f.editorHost.list = f.list.get();
    CMainView editor(nullptr);
    editor.resize(900, 600);
    editor.OnInitialUpdate();
    f.host.mainView = &editor;

    ASSERT_EQ(editor.LoadPicture(f.list->GetItemFileName(1)), 0);
    EXPECT_EQ(f.list->GetLastMarkedIndex(), 1);
    f.list->SelectItem(1);
    f.list->RemoveSelectedAndShowNext();
    EXPECT_EQ(fs::path(editor.GetPath()).filename(), "r2.png");

    editor.LoadPicture(f.list->GetItemFileName(2));
    f.list->DeselectAll();
    f.list->SelectItem(2);
    f.list->RemoveSelectedAndShowNext();
    EXPECT_EQ(fs::path(editor.GetPath()).filename(), "r2.png") << "the last one stays shown: r3 was removed";
    EXPECT_EQ(f.list->GetItemCount(), 2);
    f.host.mainView = nullptr;
}

TEST(ThumbnailList, DoubleClickOpensInTheEditorOrTheEditDialog)
{
    ListFixture f;
    f.list->AddFile(f.Picture("d0.png"));
    CMainView editor(nullptr);
    editor.OnInitialUpdate();
    f.editorHost.list = f.list.get();
    f.host.mainView = &editor;
    f.list->OnItemDblClk(0);
    EXPECT_TRUE(QTest::qWaitFor([&] { return !editor.GetPath().empty(); }, 30000));
    f.host.mainView = nullptr;

    ListFixture s(kListSelection);
    const std::string picture = s.Picture("d1.png");
    s.list->AddFile(picture);
    std::string edited;
    s.seams.edit = [&](const std::string& path) {
        edited = path;
        return false;
    };
    s.list->OnItemDblClk(0);
    EXPECT_EQ(edited, picture);
    EXPECT_TRUE(s.seams.ownPicture) << "the dialog would write the file unasked";
}

TEST(ThumbnailList, ADropOnTheSelectionListMovesItsSelection)
{
    ListFixture f(kListSelection);
    f.list->OnInitialUpdate();
    f.list->resize(400, 300);
    for (int i = 0; i < 3; ++i)
        f.list->AddFile(f.Picture("m" + std::to_string(i) + ".png", 30, 20, "PNG"));
    f.list->LayoutItems();
    f.list->SelectItem(0);
    const QPoint target = f.list->GetItem(2)->GetRectInHost().center();
    QMimeData data;
    data.setData(QString::fromLatin1(DragFormatName(kDragFormatImage)), QByteArray("x"));
    // The drag enters first: the drop goes where the entry was taken.
    QDragEnterEvent enter(target, Qt::MoveAction, &data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(f.list->viewport(), &enter);
    ASSERT_TRUE(enter.isAccepted());
    QDropEvent drop(QPointF(target), Qt::MoveAction, &data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(f.list->viewport(), &drop);
    EXPECT_EQ(Names(*f.list), (std::vector<std::string> {"m1.png", "m2.png", "m0.png"}));
    EXPECT_EQ(f.list->GetSelectedCount(), 0);
}
