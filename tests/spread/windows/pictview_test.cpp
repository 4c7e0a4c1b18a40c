#include "spread/windows/pictview.h"

#include <gtest/gtest.h>

namespace {

using fw::CPictView;
using fw::PictViewRect;

CPictView MakeView(int frameW, int frameH, int imageW, int imageH, int fill, const PictViewRect* rect = nullptr)
{
    CPictView view;
    view.SetFrameSize(frameW, frameH);
    view.SetImageSize(imageW, imageH);
    view.Setup(fill, rect);
    return view;
}

TEST(CPictView, SetupTable)
{
    struct Case {
        int frameW, frameH, imageW, imageH, fill;
        double minZoom;
        int displayW, displayH;
        PictViewRect view;
        int offsetX, offsetY;
    };
    const Case cases[] = {
        // A landscape picture covering a square frame: centred, sides cut.
        {300, 300, 3000, 2000, 1, 0.15, 450, 300, {500, 0, 2500, 2000}, 75, 0},
        // The same fitting inside: the whole picture, no offset.
        {300, 300, 3000, 2000, 0, 0.1, 300, 200, {0, 0, 3000, 2000}, 0, 0},
        // An upright picture covering a landscape frame: top and bottom cut.
        {400, 200, 1000, 2000, 1, 0.4, 400, 800, {0, 750, 1000, 1250}, 0, 300},
        // A picture smaller than its frame is enlarged to it.
        {400, 400, 100, 100, 1, 4.0, 400, 400, {0, 0, 100, 100}, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.frameW << "x" << c.frameH << " " << c.imageW << "x" << c.imageH
                                        << " fill " << c.fill);
        CPictView view = MakeView(c.frameW, c.frameH, c.imageW, c.imageH, c.fill);
        EXPECT_DOUBLE_EQ(view.MinZoom(), c.minZoom);
        EXPECT_DOUBLE_EQ(view.CurZoom(), c.minZoom);
        EXPECT_DOUBLE_EQ(view.MaxZoom(), 10 * c.minZoom);
        EXPECT_EQ(view.DisplayWidth(), c.displayW);
        EXPECT_EQ(view.DisplayHeight(), c.displayH);
        EXPECT_EQ(view.GetVisibleImageRect(), c.view);
        EXPECT_EQ(view.OffsetX(), c.offsetX);
        EXPECT_EQ(view.OffsetY(), c.offsetY);
        // Computed afresh from the offset, the view names the same pixels.
        view.InvalidateViewRect();
        EXPECT_EQ(view.GetVisibleImageRect(), c.view);
    }
}

TEST(CPictView, StoredViewIsRestored)
{
    const PictViewRect stored{1000, 500, 2000, 1500};
    CPictView view = MakeView(300, 300, 3000, 2000, 1, &stored);
    EXPECT_DOUBLE_EQ(view.CurZoom(), 0.3);
    EXPECT_EQ(view.OffsetX(), 300);
    EXPECT_EQ(view.OffsetY(), 150);
    EXPECT_EQ(view.GetVisibleImageRect(), stored);
    view.InvalidateViewRect();
    EXPECT_EQ(view.GetVisibleImageRect(), stored);
}

// A stored view of another shape than its frame (the frame's layout
// changed since): a covering frame shows only part of it, a fitting frame
// more, and the view that is saved and printed is what the frame shows.
TEST(CPictView, StoredViewOfAnotherShapeGivesWayToWhatTheFrameShows)
{
    const PictViewRect square{500, 0, 2500, 2000};
    {
        CPictView view = MakeView(400, 200, 3000, 2000, 1, &square);
        EXPECT_DOUBLE_EQ(view.CurZoom(), 0.2);
        EXPECT_EQ(view.GetVisibleImageRect(), (PictViewRect{500, 0, 2500, 1000}));
        view.InvalidateViewRect();
        EXPECT_EQ(view.GetVisibleImageRect(), (PictViewRect{500, 0, 2500, 1000}));
    }
    {
        CPictView view = MakeView(400, 200, 3000, 2000, 0, &square);
        EXPECT_DOUBLE_EQ(view.CurZoom(), 0.1);
        EXPECT_EQ(view.GetVisibleImageRect(), (PictViewRect{0, 0, 3000, 2000}));
    }
    // Within a display pixel the stored view stays as it was.
    const PictViewRect nearly{501, 0, 2501, 2000};
    CPictView view = MakeView(300, 300, 3000, 2000, 1, &nearly);
    EXPECT_EQ(view.GetVisibleImageRect(), nearly);
}

// A frame laid out for a moment in another shape (the window's first
// layout) shows less of the stored view; laid out again, it sets up the view
// it was given, not that passing part. Once the customer moves the picture,
// the part shown is the view.
TEST(CPictView, ALayoutOfAMomentDoesNotCutTheView)
{
    const PictViewRect stored{143, 0, 456, 400};
    CPictView view = MakeView(307, 382, 600, 400, 1, &stored);
    EXPECT_NE(view.GetVisibleImageRect(), stored);
    PictViewRect again;
    ASSERT_TRUE(view.GetLayoutView(again));
    EXPECT_EQ(again, stored);
    view.SetFrameSize(299, 382);
    view.Setup(1, &again);
    EXPECT_EQ(view.GetVisibleImageRect(), stored);
    ASSERT_TRUE(view.GetLayoutView(again));
    EXPECT_EQ(again, stored);
    // A default view is made anew for the frame's shape.
    CPictView fresh = MakeView(300, 300, 3000, 2000, 1);
    EXPECT_FALSE(fresh.GetLayoutView(again));
    // Moved by the customer: the part shown.
    ASSERT_TRUE(view.Pan(-10, 0));
    ASSERT_TRUE(view.GetLayoutView(again));
    EXPECT_EQ(again, view.GetVisibleImageRect());
    EXPECT_NE(again, stored);
}

TEST(CPictView, SliderAndPan)
{
    CPictView view = MakeView(300, 300, 3000, 2000, 1);
    EXPECT_DOUBLE_EQ(view.GetZoom(), 0.0);
    EXPECT_TRUE(view.SetZoom(100));
    EXPECT_DOUBLE_EQ(view.CurZoom(), 1.5);
    EXPECT_DOUBLE_EQ(view.GetZoom(), 100.0);
    EXPECT_FALSE(view.SetZoom(100));
    EXPECT_TRUE(view.SetZoom(50));
    EXPECT_DOUBLE_EQ(view.CurZoom(), 0.15 * 5.5);
    EXPECT_NEAR(view.GetZoom(), 50.0, 1e-9);

    // Back at the minimum; dragging right shows more of the left side.
    view.SetZoom(0);
    EXPECT_DOUBLE_EQ(view.CurZoom(), 0.15);
    const int start = view.OffsetX();
    EXPECT_TRUE(view.Pan(10, 0));
    EXPECT_EQ(view.OffsetX(), start - 10);
    EXPECT_TRUE(view.Pan(1000, 1000));
    EXPECT_EQ(view.OffsetX(), 0);
    EXPECT_EQ(view.OffsetY(), 0);
    EXPECT_FALSE(view.Pan(5, 5));
    EXPECT_FALSE(view.Pan(0, 0));
    EXPECT_TRUE(view.Pan(-1000, 0));
    EXPECT_EQ(view.OffsetX(), 150);
}

TEST(CPictView, ZoomKeepsTheLeftEdgePoint)
{
    CPictView view = MakeView(300, 300, 3000, 2000, 1);
    // At the minimum the left edge shows picture column 500; zoomed to 0.3
    // the same column stays at the edge.
    ASSERT_TRUE(view.ApplyZoom(0.3));
    EXPECT_EQ(view.OffsetX(), 150);
    EXPECT_EQ(view.GetVisibleImageRect().left, 500);
}

TEST(CPictView, DpiAndQuality)
{
    EXPECT_EQ(fw::PictViewDpi({0, 0, 800, 600}, 100, 75, 0), 203);
    EXPECT_EQ(fw::PictViewDpi({0, 0, 800, 600}, 0, 75, 0), 0);
    // Fitted whole into a taller frame: placed 100 x 75 mm all the same.
    EXPECT_EQ(fw::PictViewDpi({0, 0, 800, 600}, 100, 150, 0), 203);
    // Covering a frame, the scarcer side decides.
    EXPECT_EQ(fw::PictViewDpi({0, 0, 800, 300}, 100, 75, 1), 101);
    EXPECT_EQ(fw::PictQualityLevel(0, 150, 250), fw::kQualityBad);
    EXPECT_EQ(fw::PictQualityLevel(150, 150, 250), fw::kQualityMedium);
    EXPECT_EQ(fw::PictQualityLevel(250, 150, 250), fw::kQualityGood);
}

// A large frame: ten times its zoom would make a display of several
// hundred megabytes. The highest zoom stays within the bound, and a display
// that cannot be made leaves the view as it was.
TEST(CPictView, DisplayImageIsBounded)
{
    CPictView view = MakeView(1600, 1000, 4000, 3000, 1);
    EXPECT_DOUBLE_EQ(view.MinZoom(), 0.4);
    EXPECT_LT(view.MaxZoom(), 4.0);
    ASSERT_TRUE(view.SetZoom(100));
    EXPECT_LE(static_cast<long long>(view.DisplayWidth()) * view.DisplayHeight(), fw::kMaxDisplayPixels);

    view.SetZoom(0);
    const int offsetX = view.OffsetX();
    const double zoom = view.CurZoom();
    view.SetMakeDisplay([](int, int, double) { return false; });
    EXPECT_FALSE(view.SetZoom(60));
    EXPECT_DOUBLE_EQ(view.CurZoom(), zoom);
    EXPECT_EQ(view.DisplayWidth(), 1600);
    EXPECT_EQ(view.OffsetX(), offsetX);
    EXPECT_FALSE(view.ApplyZoom(zoom * 100));
    EXPECT_DOUBLE_EQ(view.CurZoom(), zoom);
}

} // namespace
