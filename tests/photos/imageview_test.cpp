/*
 * Drives an image view widget through its public calls and synthetic mouse events, and checks the
 * zoom, scrolling, selection, drawing, cursor and in-memory exchange it ends up with. Tests share
 * a fixture that puts a plain green picture into the view's model, sizes and shows the view, then
 * tells it the picture changed. Mouse events go to the viewport, whose coordinates are turned into
 * picture pixels by the current zoom and scroll, and the resulting selection is read back from the
 * model. Expected numbers therefore depend on the zoom and scroll set earlier in the same test.
 */
#include "photos/imageview.h"

#include "common/qtapp.h"
#include "common/qtinput.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include <QSignalSpy>

using namespace fw;

namespace {

// 200 x 100 picture in a 400 x 300 view without scroll bars.
struct ViewFixture {
    // Members are built in the order they stand here, and Qt needs its application object before
    // the first widget, so this one must stay above the view.
    fw::CFramewrightApp& app = fwtest::LabApp();   // before any widget
    CImageView view;
    ViewFixture(QSize picture = QSize(200, 100))
    {
        QImage image(picture, QImage::Format_RGB32);
        image.fill(qRgb(0, 160, 0));
        view.Model().SetImage(image);
        view.resize(400, 300);
        view.show();   // lays out the viewport
        // The picture went straight into the model, so the view is told separately.
        view.PictureChanged();
    }
};

} // namespace

// Checks both directions of the mapping. View to picture rounds down and picture to view rounds
// up, so a picture pixel maps to the first view pixel that shows it: at 250 %, picture row 1
// starts at 2.5, which becomes 3, and view row 3 leads back to 3 / 2.5 = 1.2, row 1.
TEST(ImageView, MappingAtZoomsFittedAndScrolled)
{
    ViewFixture f;
    CImageView& v = f.view;
    ASSERT_EQ(v.viewport()->size(), QSize(400, 300));
    struct Case {
        double zoom;
        QPoint scroll;
        QRect picture;      // where the picture lies in the view
        QPoint view;        // a view point...
        QPoint atPicture;   // ...and the picture pixel under it
        QPoint pictureBack; // a picture pixel...
        QPoint viewBack;    // ...and its view point
    };
    // Centring is half the spare room: at 10 % the picture is 20 wide, so its left is (400 - 20) /
    // 2 = 190. There column 199 starts at 209.9 and maps to 210, one past the last view column the
    // picture covers. At 250 % the width is 500, which leaves 500 - 400 = 100 to scroll; the
    // height of 250 fits, so a vertical scroll has no effect.
    const Case cases[] = {
        // Smaller than the view: centred.
        {10, {0, 0}, QRect(190, 145, 20, 10), {191, 154}, {10, 90}, {199, 99}, {210, 155}},
        {100, {0, 0}, QRect(100, 100, 200, 100), {100, 299}, {0, 199}, {50, 20}, {150, 120}},
        // Wider than the view: scrolls across, centred down.
        {250, {0, 0}, QRect(0, 25, 500, 250), {7, 25}, {2, 0}, {2, 1}, {5, 28}},
        {250, {100, 0}, QRect(-100, 25, 500, 250), {0, 274}, {40, 99}, {40, 99}, {0, 273}},
        // Scrolling stops at the picture's end.
        {250, {1000, 50}, QRect(-100, 25, 500, 250), {399, 26}, {199, 0}, {199, 0}, {398, 25}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.zoom << "% scrolled " << c.scroll.x());
        v.SetZoom(c.zoom);
        // Zoom comes first because the scroll range depends on it.
        v.ScrollTo(c.scroll.x(), c.scroll.y());
        EXPECT_EQ(v.PictureRectInView(), c.picture);
        EXPECT_EQ(QPoint(v.ViewToPictureX(c.view.x()), v.ViewToPictureY(c.view.y())), c.atPicture);
        EXPECT_EQ(QPoint(v.PictureToViewX(c.pictureBack.x()), v.PictureToViewY(c.pictureBack.y())), c.viewBack);
    }

    // Fitting takes the smaller ratio, here 400 / 200 = 2 rather than 300 / 100 = 3, so the whole
    // picture stays visible.
    v.SetFit(true);
    EXPECT_DOUBLE_EQ(v.Zoom(), 200.0);
    EXPECT_EQ(v.PictureRectInView(), QRect(0, 50, 400, 200));
    EXPECT_EQ(v.ViewToPictureY(50), 0);
    EXPECT_EQ(v.ViewToPictureX(399), 199);
    // Fitting follows the size.
    v.resize(100, 300);
    EXPECT_DOUBLE_EQ(v.Zoom(), 50.0);
    EXPECT_EQ(v.PictureRectInView(), QRect(0, 125, 100, 50));
    // A zoom ends fitting and is kept in 5..500.
    v.SetZoom(5);
    EXPECT_FALSE(v.IsFit());
    EXPECT_DOUBLE_EQ(v.Zoom(), 5.0);
    v.SetZoom(1);
    EXPECT_DOUBLE_EQ(v.Zoom(), 5.0);
    v.SetZoom(900);
    EXPECT_DOUBLE_EQ(v.Zoom(), 500.0);
    // Takes the fitting zoom once, 100 / 200, without turning on the mode that follows later
    // resizes.
    v.FitNow();
    EXPECT_FALSE(v.IsFit());
    EXPECT_DOUBLE_EQ(v.Zoom(), 50.0);
}

// A 10 x 10 picture would need 300 / 10 = 3000 % to fill the height; the limit of 500 % holds for
// fitting too, leaving 50 x 50 centred.
TEST(ImageView, FitNeverBlowsUpPastTheLargestZoom)
{
    ViewFixture f(QSize(10, 10));
    f.view.SetFit(true);
    EXPECT_DOUBLE_EQ(f.view.Zoom(), 500.0);
    EXPECT_EQ(f.view.PictureRectInView(), QRect(175, 125, 50, 50));
}

// The spies count over the whole test, so each expected count includes the earlier drags. Press
// and release signals come with or without the selection option; only the finished signal depends
// on it.
TEST(ImageView, UserDragsARectangleSelection)
{
    ViewFixture f;
    CImageView& v = f.view;
    // Puts the picture's corner at view (-100, 25), the origin for all the mouse points below.
    v.SetZoom(250);
    v.ScrollTo(100, 0);
    QSignalSpy downs(&v, &CImageView::mouseDown);
    QSignalSpy ups(&v, &CImageView::mouseUp);
    QSignalSpy finished(&v, &CImageView::selectionFinished);
    QSignalSpy clicks(&v, &CImageView::clicked);
    QWidget* port = v.viewport();

    // Without the option a drag selects nothing.
    fwtest::SendMouse(port, QEvent::MouseButtonPress, Qt::LeftButton, QPoint(5, 30));
    fwtest::SendMouse(port, QEvent::MouseButtonRelease, Qt::LeftButton, QPoint(60, 60));
    EXPECT_FALSE(v.Model().HasSelection());
    EXPECT_EQ(finished.count(), 0);
    ASSERT_EQ(downs.count(), 1);
    EXPECT_EQ(downs.at(0).at(0).toInt(), 0);
    EXPECT_EQ(downs.at(0).at(2).toInt(), 5);
    EXPECT_EQ(downs.at(0).at(3).toInt(), 30);

    ASSERT_TRUE(v.SetOption("SELECTRECT", "1"));
    EXPECT_FALSE(v.SetOption("NOSUCH", "1"));
    // View (5, 30) is picture (42, 2); (27, 37) is (50, 4); dragged up-left
    // from the far corner, both corner pixels belong to it.
    fwtest::SendMouse(port, QEvent::MouseButtonPress, Qt::LeftButton, QPoint(27, 37));
    fwtest::SendMouse(port, QEvent::MouseMove, Qt::LeftButton, QPoint(15, 33));
    EXPECT_TRUE(v.Model().HasSelection());
    fwtest::SendMouse(port, QEvent::MouseButtonRelease, Qt::LeftButton, QPoint(5, 30));
    // The release point itself sets the last corner, with no move event needed there. A rectangle
    // made from two points includes both, so this one is 9 x 3 pixels.
    EXPECT_EQ(v.Model().Selection(), QRect(QPoint(42, 2), QPoint(50, 4)));
    EXPECT_EQ(finished.count(), 1);
    EXPECT_EQ(ups.count(), 2);
    EXPECT_EQ(clicks.count(), 2);

    // A drag past the picture's edge is clipped to it.
    fwtest::SendMouse(port, QEvent::MouseButtonPress, Qt::LeftButton, QPoint(390, 200));
    fwtest::SendMouse(port, QEvent::MouseButtonRelease, Qt::LeftButton, QPoint(399, 299));
    // View x 399 is (399 + 100) / 2.5 = 199.6, column 199; y 299 would be row 109 and is cut to
    // 99.
    EXPECT_EQ(v.Model().Selection(), QRect(QPoint(196, 70), QPoint(199, 99)));
}

// At 100 % the picture's corner lies at view (100, 100), so the selection covers view columns 110
// to 159 and rows 110 to 149. Column 160 must already be plain picture.
TEST(ImageView, DrawsPictureBackgroundAndSelectionFrame)
{
    ViewFixture f;
    CImageView& v = f.view;
    v.SetBackgroundColor(QColor(10, 20, 30));
    v.SetSelectionColors(QColor(255, 0, 0), QColor(0, 0, 255));
    v.Model().SetSelection(QRect(10, 10, 50, 40));
    v.SetZoom(100);
    const QImage shot = v.viewport()->grab().toImage().convertToFormat(QImage::Format_RGB32);
    EXPECT_EQ(shot.pixel(5, 5), qRgb(10, 20, 30));
    EXPECT_EQ(shot.pixel(100 + 5, 100 + 5), qRgb(0, 160, 0));
    EXPECT_EQ(shot.pixel(100 + 30, 100 + 30), qRgb(0, 160, 0));
    // The frame lies on the selection's outer pixels, in one of its colours.
    for (QPoint p : {QPoint(110, 110), QPoint(159, 130), QPoint(130, 149)}) {
        const QRgb c = shot.pixel(p);
        // Either colour passes, so the test does not fix which of the two falls on a given pixel.
        EXPECT_TRUE(c == qRgb(255, 0, 0) || c == qRgb(0, 0, 255)) << p.x() << "," << p.y() << " " << std::hex << c;
    }
    EXPECT_EQ(shot.pixel(160, 130), qRgb(0, 160, 0));
    // Saves a picture to look at only when the variable is set; no check depends on it.
    if (const char* build = std::getenv("FW_BINARY_DIR"))
        v.grab().save(QString::fromStdString((std::filesystem::path(build) / "imageview.png").string()));
}

// The cursor is read from the viewport, the child widget that covers the picture area.
TEST(ImageView, CursorCodes)
{
    ViewFixture f;
    f.view.SetCursorCode(CImageView::kCursorRedEye);
    EXPECT_EQ(f.view.viewport()->cursor().shape(), Qt::CrossCursor);
    f.view.SetCursorCode(CImageView::kCursorMove);
    EXPECT_EQ(f.view.viewport()->cursor().shape(), Qt::SizeAllCursor);
    f.view.SetCursorCode(CImageView::kCursorArrow);
    EXPECT_EQ(f.view.viewport()->cursor().shape(), Qt::ArrowCursor);
}

TEST(ImageView, PictureOutAndInInMemory)
{
    ViewFixture f;
    CImageView& v = f.view;
    EXPECT_TRUE(CopyImageControlBitmap(nullptr).isNull());
    QImage out = CopyImageControlBitmap(&v);
    ASSERT_EQ(out.format(), QImage::Format_ARGB32);
    EXPECT_EQ(out.size(), QSize(200, 100));
    EXPECT_EQ(out.pixel(3, 3), qRgb(0, 160, 0));
    // The copy is the caller's: changing it leaves the view's picture.
    out.fill(Qt::red);
    EXPECT_EQ(v.Model().Image().pixel(3, 3), qRgb(0, 160, 0));

    // Back in, exactly: a half-transparent pixel and a fine pattern survive.
    QImage edited(30, 20, QImage::Format_ARGB32);
    for (int y = 0; y < 20; ++y)
        for (int x = 0; x < 30; ++x)
            edited.setPixel(x, y, (x + y) % 2 ? qRgba(255, 255, 255, 255) : qRgba(0, 0, 0, 255));
    // Shows up a detour through premultiplied pixels: 200 at alpha 128 would be stored as 100 and
    // come back as 199.
    edited.setPixel(0, 0, qRgba(200, 100, 40, 128));
    // Set so that the successful load below can be seen to drop it.
    v.Model().SetSelection(QRect(1, 1, 5, 5));
    // A null picture or a null view is refused with -1, and the picture already shown stays.
    EXPECT_EQ(LoadBitmapIntoImageControl(&v, QImage()), -1);
    EXPECT_EQ(LoadBitmapIntoImageControl(nullptr, edited), -1);
    EXPECT_EQ(v.Model().Width(), 200);
    ASSERT_EQ(LoadBitmapIntoImageControl(&v, edited), 0);
    EXPECT_EQ(CopyImageControlBitmap(&v), edited);
    EXPECT_FALSE(v.Model().HasSelection());
    // The view's layout follows the load by itself; unlike in the fixture, the caller does not
    // report a change.
    EXPECT_EQ(v.PictureRectInView().size(), QSize(30, 20));

    CImageView empty;
    EXPECT_TRUE(CopyImageControlBitmap(&empty).isNull());
}
