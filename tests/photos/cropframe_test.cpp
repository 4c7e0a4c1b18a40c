#include "photos/cropframe.h"
#include "photos/imageview.h"
#include "photos/redeye.h"

#include "common/qtapp.h"
#include "common/qtinput.h"
#include "syntheticeye.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

using namespace fw;

namespace fw {

// Frames in failure messages.
void PrintTo(const CropRect& r, std::ostream* out)
{
    *out << "(" << r.left << "," << r.top << ")-(" << r.right << "," << r.bottom << ")";
}

} // namespace fw

TEST(CropFrame, FirstFrameOfAFormat)
{
    struct Case {
        const char* format;
        int width, height;
        CropFrameResult::Status status;
        CropRect frame;
        bool portrait;
    };
    const Case cases[] = {
        // l = (1800 + 3000) / 2, s = l / 1.5, centred.
        {"10 x 15|2|3|1800|1200", 3000, 2000, CropFrameResult::kOk, {300, 200, 2700, 1800}, false},
        {"10 x 15|2|3|1200|1800", 2000, 3000, CropFrameResult::kOk, {200, 300, 1800, 2700}, true},
        // Decimal commas; the short side raised to its minimum.
        {"Panorama|1|3,0|700|800", 3000, 2000, CropFrameResult::kOk, {450, 650, 2550, 1350}, false},
        // The short side cut to the picture, the long side after it.
        {"Square|1|1|1000|100", 3000, 2000, CropFrameResult::kOk, {500, 0, 2500, 2000}, false},
        // Free: halfway between the minimum and the picture on both sides.
        {"Free|0|0|800|600", 3000, 2000, CropFrameResult::kOk, {550, 350, 2450, 1650}, false},
        // Free with the short side at its minimum: the whole picture.
        {"Free|0|0|2500|2000", 3000, 2000, CropFrameResult::kOk, {0, 0, 3000, 2000}, false},
        {"Free|0|0|2000|2000", 2000, 2000, CropFrameResult::kOk, {0, 0, 2000, 2000}, false},
        // The picture is smaller than the minimums.
        {"10 x 15|2|3|1800|1200", 1000, 800, CropFrameResult::kTooSmall, {}, false},
        // At the ratio the minimum cannot be reached inside the picture.
        {"Square|1|1|2800|100", 3000, 2000, CropFrameResult::kTooSmall, {}, false},
        // Raised to the short minimum the long side outgrows the picture.
        {"Wide|1|2|2900|1600", 3000, 2000, CropFrameResult::kTooSmall, {}, false},
        // Fewer than four '|'.
        {"10 x 15|2|3|1800", 3000, 2000, CropFrameResult::kBadFormat, {}, false},
        {"", 3000, 2000, CropFrameResult::kBadFormat, {}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.format << " on " << c.width << "x" << c.height);
        const CropFrameResult r = ComputeCropFrame(c.format, c.width, c.height);
        EXPECT_EQ(r.status, c.status);
        if (c.status == CropFrameResult::kOk) {
            EXPECT_EQ(r.frame, c.frame);
            EXPECT_EQ(r.portrait, c.portrait);
        }
    }
    const CropFrameResult print = ComputeCropFrame("10 x 15|2|3|1200|1800", 3000, 2000);
    EXPECT_DOUBLE_EQ(print.ratio, 1.5);
    EXPECT_EQ(print.minLongSide, 1800);
    EXPECT_EQ(print.minShortSide, 1200);
    EXPECT_EQ(ComputeCropFrame("Free|0|0|1|1", 30, 20).ratio, 0.0);
    EXPECT_EQ(CropFormatName("10 x 15|2|3|1800|1200"), "10 x 15");
    EXPECT_EQ(CropFormatName("plain"), "plain");
}

TEST(CropFrame, LargestFrameOfAnOrientation)
{
    const CropFrameResult portrait = ComputeOrientedFrame(true, 1.5, 1800, 1200, 3000, 2000);
    ASSERT_EQ(portrait.status, CropFrameResult::kOk);
    EXPECT_EQ(portrait.frame, (CropRect {833, 0, 2166, 2000}));
    const CropFrameResult landscape = ComputeOrientedFrame(false, 1.5, 1800, 1200, 3000, 2000);
    EXPECT_EQ(landscape.frame, (CropRect {0, 0, 3000, 2000}));
    const CropFrameResult wide = ComputeOrientedFrame(false, 2.0, 100, 50, 3000, 2000);
    EXPECT_EQ(wide.frame, (CropRect {0, 250, 3000, 1750}));
    EXPECT_EQ(ComputeOrientedFrame(true, 1.5, 2100, 1200, 3000, 2000).status, CropFrameResult::kTooSmall);
}

// A product frame's shape keeps its own orientation whatever the picture's,
// and takes as much of the picture as it can.
TEST(CropFrame, FirstFrameOfAFramesShape)
{
    struct Case {
        double w, h;
        int width, height;
        CropFrameResult::Status status;
        CropRect frame;
    };
    const Case cases[] = {
        {100, 150, 3000, 2000, CropFrameResult::kOk, {833, 0, 2166, 2000}},
        {200, 100, 2000, 3000, CropFrameResult::kOk, {0, 1000, 2000, 2000}},
        {170, 170, 3000, 2000, CropFrameResult::kOk, {500, 0, 2500, 2000}},
        {120, 90, 3000, 2000, CropFrameResult::kOk, {167, 0, 2833, 2000}},
        {0, 90, 3000, 2000, CropFrameResult::kBadFormat, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.w << "x" << c.h << " on " << c.width << "x" << c.height);
        const CropFrameResult r = ComputeShapeFrame(c.w, c.h, c.width, c.height);
        ASSERT_EQ(r.status, c.status);
        if (c.status == CropFrameResult::kOk) {
            EXPECT_EQ(r.frame, c.frame);
            EXPECT_EQ(r.portrait, c.h > c.w);
        }
    }
}

namespace {

// A 400 x 400 picture at 100 % in a 600 x 500 view: picture pixel p lies at
// view (p.x + 100, p.y + 50). The frame 300 x 200 at (50, 100), ratio 1.5.
struct DragFixture {
    fw::CFramewrightApp& app = fwtest::LabApp();
    CImageView view;
    CCropFrameDrag drag {&view};
    int tooSmall = 0;
    int ended = 0;
    int changed = 0;
    bool lastPortrait = false;

    DragFixture()
    {
        QImage image(400, 400, QImage::Format_RGB32);
        image.fill(qRgb(90, 120, 150));
        view.Model().SetImage(image);
        view.resize(600, 500);
        view.show();
        view.SetZoom(100);
        view.SetOption("SELECTRECT", "1");
        drag.onTooSmall = [this] { ++tooSmall; };
        drag.onDragEnded = [this] { ++ended; };
        drag.onFrameChanged = [this](const CropRect& r) {
            ++changed;
            lastPortrait = r.IsPortrait();
        };
        drag.Enable({50, 100, 350, 300}, 1.5, 60, 40);
    }
    static QPoint V(int x, int y) { return {x + 100, y + 50}; }
    void Press(QPoint p) { fwtest::SendMouse(view.viewport(), QEvent::MouseButtonPress, Qt::LeftButton, p); }
    void Move(QPoint p) { fwtest::SendMouse(view.viewport(), QEvent::MouseMove, Qt::LeftButton, p); }
    void Release(QPoint p) { fwtest::SendMouse(view.viewport(), QEvent::MouseButtonRelease, Qt::LeftButton, p); }
    CropRect Selection() const { return CropRect::FromQRect(view.Model().Selection()); }
};

} // namespace

TEST(CropFrameDrag, HandlesAndCursors)
{
    DragFixture f;
    ASSERT_EQ(f.view.viewport()->size(), QSize(600, 500));
    EXPECT_FALSE(f.view.UserSelects());   // the frame keeps its ratio
    EXPECT_EQ(f.Selection(), (CropRect {50, 100, 350, 300}));
    struct Case {
        QPoint at;
        CCropFrameDrag::Handle handle;
        short cursor;
    };
    const Case cases[] = {
        {f.V(200, 200), CCropFrameDrag::kMove, CImageView::kCursorMove},
        {f.V(52, 200), CCropFrameDrag::kLeft, CImageView::kCursorSizeWe},
        {f.V(347, 200), CCropFrameDrag::kRight, CImageView::kCursorSizeWe},
        {f.V(200, 98), CCropFrameDrag::kTop, CImageView::kCursorSizeNs},
        {f.V(200, 303), CCropFrameDrag::kBottom, CImageView::kCursorSizeNs},
        {f.V(50, 100), CCropFrameDrag::kCornerNwSe, CImageView::kCursorSizeNwse},
        {f.V(350, 300), CCropFrameDrag::kCornerNwSe, CImageView::kCursorSizeNwse},
        {f.V(350, 100), CCropFrameDrag::kCornerNeSw, CImageView::kCursorSizeNesw},
        {f.V(50, 300), CCropFrameDrag::kCornerNeSw, CImageView::kCursorSizeNesw},
        // Outside the frame: nothing.
        {f.V(20, 20), CCropFrameDrag::kNone, CImageView::kCursorArrow},
        {f.V(46, 200), CCropFrameDrag::kNone, CImageView::kCursorArrow},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.at.x() << "," << c.at.y());
        f.Press(c.at);
        EXPECT_EQ(f.drag.CurrentHandle(), c.handle);
        EXPECT_EQ(f.view.CursorCode(), c.cursor);
        f.Release(c.at);
        EXPECT_FALSE(f.drag.IsDragging());
        EXPECT_EQ(f.view.CursorCode(), CImageView::kCursorArrow);
    }
    // No press started a selection of the view's own.
    EXPECT_EQ(f.Selection(), (CropRect {50, 100, 350, 300}));
    EXPECT_EQ(f.changed, 0);
}

TEST(CropFrameDrag, MoveStopsAtThePictureAndFollowsBack)
{
    DragFixture f;
    f.Press(f.V(200, 200));
    f.Move(f.V(220, 190));
    EXPECT_EQ(f.Selection(), (CropRect {70, 90, 370, 290}));
    // Far right: the frame stops at the edge...
    f.Move(f.V(390, 190));
    EXPECT_EQ(f.Selection(), (CropRect {100, 90, 400, 290}));
    // ...and follows again as soon as the mouse comes back.
    f.Move(f.V(380, 190));
    EXPECT_EQ(f.Selection(), (CropRect {90, 90, 390, 290}));
    f.Release(f.V(380, 190));
    EXPECT_EQ(f.ended, 1);
    EXPECT_EQ(f.drag.Frame(), (CropRect {90, 90, 390, 290}));
}

TEST(CropFrameDrag, EdgeFlipsTheOrientationWhenTheOtherSideNoLongerFits)
{
    DragFixture f;
    // The right edge: the height follows the width, centred on the old centre.
    f.Press(f.V(350, 200));
    ASSERT_EQ(f.drag.CurrentHandle(), CCropFrameDrag::kRight);
    f.Move(f.V(380, 200));
    EXPECT_EQ(f.Selection(), (CropRect {50, 90, 380, 310}));
    f.Release(f.V(380, 200));

    // The bottom edge down to 380: 280 high would need 420 wide, more than
    // the picture; 280 / 1.5 fits, so the frame turns portrait.
    f.drag.Enable({50, 100, 350, 300}, 1.5, 60, 40);
    f.Press(f.V(200, 300));
    ASSERT_EQ(f.drag.CurrentHandle(), CCropFrameDrag::kBottom);
    f.Move(f.V(200, 380));
    EXPECT_EQ(f.Selection(), (CropRect {107, 100, 293, 380}));
    EXPECT_TRUE(f.lastPortrait);
    f.Release(f.V(200, 380));
    EXPECT_EQ(f.tooSmall, 0);
    if (const char* build = std::getenv("FW_BINARY_DIR"))
        f.view.grab().save(QString::fromStdString((std::filesystem::path(build) / "crop-frame.png").string()));
}

// A frame that keeps its orientation (a product frame's shape) grows to the
// largest the picture holds where another would turn, and its corner
// follows the mouse both ways.
TEST(CropFrameDrag, AKeptOrientationNeverTurns)
{
    DragFixture f;
    f.drag.Enable({50, 100, 350, 300}, 1.5, 1, 1, true);
    f.Press(f.V(200, 300));
    ASSERT_EQ(f.drag.CurrentHandle(), CCropFrameDrag::kBottom);
    f.Move(f.V(200, 380));
    EXPECT_EQ(f.Selection(), (CropRect {0, 100, 400, 366}));
    f.Release(f.V(200, 380));

    f.drag.Enable({50, 100, 350, 300}, 1.5, 1, 1, true);
    f.Press(f.V(350, 300));
    ASSERT_EQ(f.drag.CurrentHandle(), CCropFrameDrag::kCornerNwSe);
    // Mostly downwards: another frame would turn upright here.
    f.Move(f.V(100, 250));
    EXPECT_EQ(f.Selection(), (CropRect {50, 100, 275, 250}));
    f.Move(f.V(100, 390));
    EXPECT_EQ(f.Selection(), (CropRect {0, 100, 400, 366}));
    f.Release(f.V(100, 390));
    EXPECT_FALSE(f.lastPortrait);
    EXPECT_EQ(f.tooSmall, 0);
}

TEST(CropFrameDrag, CornerClampsToThePicture)
{
    DragFixture f;
    f.Press(f.V(350, 300));
    ASSERT_EQ(f.drag.CurrentHandle(), CCropFrameDrag::kCornerNwSe);
    // Far outside the view: the point stays in the view, the frame in the
    // picture at its ratio.
    f.Move(QPoint(900, 800));
    EXPECT_EQ(f.Selection(), (CropRect {0, 100, 400, 366}));
    f.Release(QPoint(900, 800));
    const CropRect r = f.drag.Frame();
    EXPECT_GE(r.left, 0);
    EXPECT_LE(r.right, 400);
    EXPECT_LE(r.bottom, 400);
    EXPECT_NEAR(static_cast<double>(r.Width()) / r.Height(), 1.5, 0.01);

    // The top-left corner towards the top-left: fixed bottom-right corner.
    f.drag.Enable({50, 100, 350, 300}, 1.5, 60, 40);
    f.Press(f.V(50, 100));
    f.Move(f.V(20, 30));
    // 330 x 270 from the mouse: the wider side leads, 330 x 220.
    EXPECT_EQ(f.Selection(), (CropRect {20, 80, 350, 300}));
    f.Release(f.V(20, 30));
}

TEST(CropFrameDrag, TooSmallTellsOnceThenMoves)
{
    DragFixture f;
    // Towards the fixed corner below the minimum: the frame stays and the
    // drag goes on.
    f.Press(f.V(350, 300));
    f.Move(f.V(60, 110));
    EXPECT_EQ(f.tooSmall, 0);
    EXPECT_TRUE(f.drag.IsDragging());
    EXPECT_EQ(f.Selection(), (CropRect {50, 100, 350, 300}));
    f.Move(f.V(60, 112));
    EXPECT_EQ(f.tooSmall, 0);
    // The message once, when the mouse lets go.
    f.Release(f.V(60, 112));
    EXPECT_EQ(f.tooSmall, 1);
    EXPECT_FALSE(f.drag.IsDragging());

    // Again: no second message, the drag carries the frame instead.
    f.Press(f.V(350, 300));
    f.Move(f.V(60, 110));
    EXPECT_EQ(f.tooSmall, 1);
    EXPECT_EQ(f.drag.CurrentHandle(), CCropFrameDrag::kMove);
    f.Move(f.V(100, 150));
    EXPECT_EQ(f.Selection(), (CropRect {90, 140, 390, 340}));
    f.Release(f.V(100, 150));

    // Once the user has dealt with the picture the message shows again.
    f.drag.ResetTooSmall();
    f.Press(f.V(390, 340));
    f.Move(f.V(100, 150));
    EXPECT_EQ(f.tooSmall, 1);
    f.Release(f.V(100, 150));
    EXPECT_EQ(f.tooSmall, 2);
}

TEST(RedEye, RuleAndDiameters)
{
    EXPECT_TRUE(IsRedEyePixel(200, 60, 60));    // 40000 / 7201 = 5.55
    EXPECT_FALSE(IsRedEyePixel(100, 70, 70));   // 10000 / 9801 = 1.02
    EXPECT_FALSE(IsRedEyePixel(0, 0, 0));
    EXPECT_TRUE(IsRedEyePixel(2, 0, 0));        // 4 / 1
    struct Case {
        int step, width, diameter;
    };
    for (const Case& c : {Case {5, 800, 400}, Case {1, 800, 80}, Case {9, 800, 720}, Case {1, 15, 0},
                          Case {3, 333, 98}})
        EXPECT_EQ(RedEyeDiameter(c.step, c.width), c.diameter) << c.step << " " << c.width;
    EXPECT_EQ(RedEyeDiameterOfRect(10, 10), 13);

    // Inside the circle red pixels turn grey (green + blue) / 3; a pixel
    // outside it and one not red enough stay.
    QImage image(20, 20, QImage::Format_ARGB32);
    image.fill(qRgba(200, 60, 60, 180));
    image.setPixel(10, 10, qRgba(100, 70, 70, 255));
    EXPECT_EQ(RemoveRedEye(image, QRect(5, 5, 10, 10)), 80 - 1);
    EXPECT_EQ(image.pixel(9, 9), qRgba(40, 40, 40, 180));
    EXPECT_EQ(image.pixel(10, 10), qRgba(100, 70, 70, 255));
    EXPECT_EQ(image.pixel(5, 5), qRgba(200, 60, 60, 180));   // a corner of the box, outside the circle
    EXPECT_EQ(image.pixel(2, 9), qRgba(200, 60, 60, 180));
    // A circle over the edge: only the picture's part.
    QImage edge(10, 10, QImage::Format_RGB32);
    edge.fill(qRgb(250, 0, 0));
    EXPECT_GT(RemoveRedEye(edge, QRect(-5, -5, 10, 10)), 0);
    EXPECT_EQ(edge.pixel(0, 0), qRgb(0, 0, 0));
    EXPECT_EQ(edge.pixel(9, 9), qRgb(250, 0, 0));
}

namespace {

int RedPixels(const QImage& image)
{
    int n = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            n += IsRedEyePixel(qRed(image.pixel(x, y)), qGreen(image.pixel(x, y)), qBlue(image.pixel(x, y)));
    return n;
}

} // namespace

// Wherever on the pupil the click lands and however large the square under
// it, the first circle takes all of the pupil's red and nothing else.
TEST(RedEye, TheFirstCircleCoversThePupil)
{
    const fwtest::SyntheticEye eye(400, 300, {200, 150}, 30);
    const int red = RedPixels(eye.image);
    ASSERT_GT(red, 2000);
    struct Case {
        const char* where;
        QPoint click;
        int square;
    };
    const Case cases[] = {
        {"catch light, zoomed in", eye.centre + QPoint(-10, -10), 8},
        {"middle, zoomed in", eye.centre, 4},
        {"middle, far out", eye.centre, 40},
        {"near the edge", eye.centre + QPoint(26, 0), 6},
        {"on the iris beside it", eye.centre + QPoint(0, 33), 16},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.where);
        const QRect square(c.click.x() - c.square / 2, c.click.y() - c.square / 2, c.square, c.square);
        const RedEyeArea area = RedEyeAreaAt(eye.image, c.click, square);
        ASSERT_FALSE(area.piece.isEmpty());
        EXPECT_TRUE(area.piece.contains(square));
        // The dialog's middle step is this circle: the piece is twice it.
        EXPECT_EQ(area.piece.width(), 2 * area.circle.width());
        EXPECT_EQ(RedEyeDiameter(5, area.piece.width()), area.circle.width());
        EXPECT_LT(area.circle.width(), 2 * eye.pupil + 20);
        QImage piece = eye.image.copy(area.piece);
        EXPECT_EQ(RemoveRedEye(piece, area.circle), red);
        QImage fixed = eye.image;
        for (int y = 0; y < piece.height(); ++y)
            for (int x = 0; x < piece.width(); ++x)
                fixed.setPixel(area.piece.left() + x, area.piece.top() + y, piece.pixel(x, y));
        EXPECT_EQ(RedPixels(fixed), 0);
    }
    // Two eyes close together, a click between them nearer the left one:
    // only its red is taken.
    fwtest::SyntheticEye pair(300, 200, {100, 100}, 12);
    const fwtest::SyntheticEye right(300, 200, {170, 100}, 12);
    const int leftRed = RedPixels(pair.image);
    for (int y = 0; y < 200; ++y)
        for (int x = 135; x < 300; ++x)
            pair.image.setPixel(x, y, right.image.pixel(x, y));
    const RedEyeArea nearer = RedEyeAreaAt(pair.image, {124, 100}, QRect(104, 80, 40, 40));
    QImage both = pair.image.copy(nearer.piece);
    EXPECT_EQ(RemoveRedEye(both, nearer.circle), leftRed);
    EXPECT_FALSE(nearer.circle.translated(nearer.piece.topLeft()).contains(right.centre));
    // No red near the click: the square is the circle.
    const QRect skin(20, 20, 16, 16);
    const RedEyeArea none = RedEyeAreaAt(eye.image, skin.center(), skin);
    EXPECT_EQ(none.circle.translated(none.piece.topLeft()), skin);
    EXPECT_TRUE(RedEyeAreaAt(eye.image, {5, 5}, QRect()).piece.isEmpty());
    // Near the picture's edge the piece is clipped; the circle stays whole.
    const fwtest::SyntheticEye corner(200, 150, {25, 25}, 12);
    const RedEyeArea clipped = RedEyeAreaAt(corner.image, {25, 25}, QRect(20, 20, 10, 10));
    EXPECT_EQ(clipped.piece.topLeft(), QPoint(0, 0));
    QImage piece = corner.image.copy(clipped.piece);
    EXPECT_EQ(RemoveRedEye(piece, clipped.circle), RedPixels(corner.image));
}

TEST(RedEye, SquareUnderTheClickAtZoomAndScroll)
{
    fwtest::LabApp();
    CImageView view;
    QImage image(200, 100, QImage::Format_RGB32);
    image.fill(Qt::white);
    view.Model().SetImage(image);
    view.resize(400, 300);
    view.show();
    view.SetOption("SCROLL", "0");
    view.SetZoom(250);
    view.ScrollTo(100, 0);
    // 500 x 250 shown: across scrolled by 100, down centred at 25.
    ASSERT_EQ(view.PictureRectInView(), QRect(-100, 25, 500, 250));
    const QPoint click(150, 125);
    const QRect square = RedEyeSquareAt(view, click);
    const QPoint under(view.ViewToPictureX(click.x()), view.ViewToPictureY(click.y()));
    EXPECT_EQ(under, QPoint(100, 40));
    // 16 view pixels are 6.4 picture pixels here, around the click.
    EXPECT_EQ(square, QRect(QPoint(96, 36), QPoint(102, 42)));
    EXPECT_TRUE(square.contains(under));
    // Near the picture's corner the square is clipped to it.
    view.ScrollTo(0, 0);
    EXPECT_EQ(RedEyeSquareAt(view, QPoint(2, 27)), QRect(QPoint(0, 0), QPoint(3, 3)));
    // Beside the picture: nothing.
    EXPECT_TRUE(RedEyeSquareAt(view, QPoint(200, 5)).isEmpty());

    // Shown on the view as the editor would select it.
    view.ScrollTo(100, 0);
    view.Model().SetSelection(square);
    if (const char* build = std::getenv("FW_BINARY_DIR"))
        view.grab().save(QString::fromStdString((std::filesystem::path(build) / "redeye-square.png").string()));
}
