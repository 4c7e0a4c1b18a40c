// The selection frame: its hit test, the drags that move, resize and turn
// it (driven through the host's routing as the window would), the page
// check, the one change notice at the end, and its look.

#include "prodfixture.h"

#include "spread/windows/prodmessages.h"
#include "spread/windows/prodtracker.h"

#include "controls/appaccess.h"

#include <gtest/gtest.h>

#include <QPainter>

#include <cstdlib>
#include <filesystem>
#include <vector>

using namespace fw;
using fwtest::HostFixture;
using fwtest::TestCtrl;

namespace {

// A 800 x 400 two-page window with one selected picture at 100, 100,
// 200 x 100.
struct FrameFixture : HostFixture {
    FrameFixture(int x = 100, int y = 100, int w = 200, int h = 100, double angle = 0)
    {
        target = Add(kProdKindPicture, 21001, x, y, w, h, 0, angle);
        wnd->Select(target);
    }
    CProdTracker& Frame() { return wnd->GetTracker(); }
    // Button down at the first point, moves through the rest, up at the last.
    void Drag(const std::vector<QPoint>& path)
    {
        wnd->Route(kWmLButtonDown, path.front().x(), path.front().y(), kMkLButton);
        for (size_t i = 1; i < path.size(); ++i)
            wnd->Route(kWmMouseMove, path[i].x(), path[i].y(), kMkLButton);
    }
    void Up()
    {
        const QPoint at = wnd->GetTracker().GetCurMousePoint();
        wnd->Route(kWmLButtonUp, at.x(), at.y());
        wnd->Deliver();
    }

    TestCtrl* target = nullptr;
};

QColor ConfigColor(const char* key)
{
    return ToQColor(AppConfigColor(key));
}

} // namespace

TEST(CProdTracker, HitTestFindsHandlesAndTheMoveBand)
{
    struct Case {
        QPoint local;
        int kind;         // free layout, no effect
        int kindEffect;   // free layout, target with an effect
        Qt::CursorShape cursor;
    };
    const Case cases[] = {
        {{0, 0}, kTrackTopLeft, kTrackTopLeft, Qt::SizeFDiagCursor},
        {{200, 0}, kTrackTopRight, kTrackTopRight, Qt::SizeBDiagCursor},
        {{0, 100}, kTrackBottomLeft, kTrackBottomLeft, Qt::SizeBDiagCursor},
        {{200, 100}, kTrackBottomRight, kTrackBottomRight, Qt::SizeFDiagCursor},
        {{100, 0}, kTrackTop, kTrackMove, Qt::SizeVerCursor},
        {{0, 50}, kTrackLeft, kTrackMove, Qt::SizeHorCursor},
        {{200, 50}, kTrackRight, kTrackNone, Qt::SizeHorCursor},
        {{100, 100}, kTrackBottom, kTrackNone, Qt::SizeVerCursor},
        {{100, -35}, kTrackRotate, kTrackRotate, Qt::SizeHorCursor},
        {{40, 5}, kTrackMove, kTrackMove, Qt::SizeAllCursor},
        {{14, 70}, kTrackMove, kTrackMove, Qt::SizeAllCursor},
        {{185, 70}, kTrackMove, kTrackMove, Qt::SizeAllCursor},
        {{16, 70}, kTrackNone, kTrackNone, Qt::ArrowCursor},
        {{184, 70}, kTrackNone, kTrackNone, Qt::ArrowCursor},
        {{100, 50}, kTrackNone, kTrackNone, Qt::ArrowCursor},
    };
    FrameFixture f;
    for (const Case& c : cases) {
        f.target->SetEffect(0);
        f.wnd->setCursor(Qt::ArrowCursor);
        EXPECT_EQ(f.Frame().HitTest(c.local.x(), c.local.y()), c.kind != kTrackNone ? 1 : 0) << c.local.x() << "," << c.local.y();
        EXPECT_EQ(f.Frame().GetDragKind(), c.kind) << c.local.x() << "," << c.local.y();
        EXPECT_EQ(f.wnd->cursor().shape(), c.cursor) << c.local.x() << "," << c.local.y();
        // With an effect only proportional resizing is offered.
        f.target->SetEffect(7);
        f.Frame().HitTest(c.local.x(), c.local.y());
        EXPECT_EQ(f.Frame().GetDragKind(), c.kindEffect) << c.local.x() << "," << c.local.y();
        f.Frame().HitTest(100, 50);
    }
    // Nothing is hit on a fixed layout.
    f.wnd->free1 = f.wnd->free2 = false;
    for (const Case& c : cases) {
        EXPECT_EQ(f.Frame().HitTest(c.local.x(), c.local.y()), 0);
        EXPECT_EQ(f.Frame().GetDragKind(), kTrackNone);
    }
}

TEST(CProdTracker, EdgeDragsStopAtTenAndFollowAgainWhenTheMouseComesBack)
{
    FrameFixture f;
    // Right edge at owner (300, 150).
    f.Drag({{300, 150}, {105, 150}});
    EXPECT_EQ(f.Frame().GetWidth(), 10);
    EXPECT_EQ(f.Frame().GetRequestedWidth(), 5);
    f.wnd->Route(kWmMouseMove, 55, 150, kMkLButton);  // requested -45: held at 10
    EXPECT_EQ(f.Frame().GetWidth(), 10);
    f.wnd->Route(kWmMouseMove, 115, 150, kMkLButton);  // requested 15
    EXPECT_EQ(f.Frame().GetWidth(), 15);
    // Only the frame moves while the button is held.
    EXPECT_EQ(f.target->GetWidth(), 200);
    f.Up();
    EXPECT_EQ(f.target->GetRect(), QRect(100, 100, 15, 100));
    EXPECT_EQ(f.Frame().GetRect(), f.target->GetRect());
    EXPECT_EQ(f.wnd->CountPosted(kMsgProdCtrlMoved), 1);
    EXPECT_EQ(f.wnd->posted.back().second, 21001u);
    EXPECT_EQ(f.target->changes, 1);
    // The reference size is the size before the drag.
    EXPECT_EQ(f.target->GetReferenceWidth(), 200);
}

TEST(CProdTracker, LeftAndTopEdgesKeepTheOppositeSide)
{
    FrameFixture f;
    f.Drag({{100, 150}, {150, 150}});
    f.Up();
    EXPECT_EQ(f.target->GetRect(), QRect(150, 100, 150, 100));
    f.Drag({{225, 100}, {225, 170}});
    f.Up();
    EXPECT_EQ(f.target->GetRect(), QRect(150, 170, 150, 30));
    EXPECT_EQ(f.wnd->CountPosted(kMsgProdCtrlMoved), 2);
}

TEST(CProdTracker, CornerDragsResizeAboutTheOppositeCornerWithADeadZone)
{
    {
        FrameFixture f;
        // Bottom right, anchored at the top-left corner.
        f.Drag({{300, 200}, {105, 150}});
        EXPECT_EQ(f.Frame().GetRect(), QRect(100, 100, 200, 100));  // within 10 of the anchor
        f.wnd->Route(kWmMouseMove, 250, 150, kMkLButton);
        // L = |(150, 50)| = 158.1; 158.1 x 200 / 223.6 -> 141, x 100 / 223.6 -> 70.
        EXPECT_EQ(f.Frame().GetRect(), QRect(100, 100, 141, 70));
        f.Up();
        EXPECT_EQ(f.target->GetRect(), QRect(100, 100, 141, 70));
    }
    {
        FrameFixture f;
        // Top left, anchored at the bottom-right corner.
        f.Drag({{100, 100}, {295, 150}});
        EXPECT_EQ(f.Frame().GetRect(), QRect(100, 100, 200, 100));
        f.wnd->Route(kWmMouseMove, 200, 170, kMkLButton);
        // L = |(100, 30)| = 104.4 -> 93 x 46, its corner 0 at 200 - 93, 100 - 46 local.
        EXPECT_EQ(f.Frame().GetRect(), QRect(207, 154, 93, 46));
        f.Up();
        EXPECT_EQ(f.target->GetRect(), QRect(207, 154, 93, 46));
    }
}

TEST(CProdTracker, SizeLimitsOfTheTarget)
{
    FrameFixture f(100, 100, 100, 50);
    f.target->maxSize = QSize(150, 80);
    f.Drag({{200, 125}, {300, 125}});  // requested 200: shown at the limit
    EXPECT_EQ(f.Frame().GetWidth(), 150);
    EXPECT_EQ(f.Frame().GetMaxSizeTaken(), QSize(150, 80));
    f.wnd->Route(kWmMouseMove, 350, 125, kMkLButton);  // both beyond the limit: held
    EXPECT_EQ(f.Frame().GetWidth(), 150);
    f.wnd->Route(kWmMouseMove, 230, 125, kMkLButton);  // requested 130
    EXPECT_EQ(f.Frame().GetWidth(), 130);
    f.Up();
    // A corner drag beyond the limit changes nothing.
    f.Drag({{230, 150}, {500, 300}});
    EXPECT_EQ(f.Frame().GetRect(), QRect(100, 100, 130, 50));
}

TEST(CProdTracker, SnapAngle)
{
    const std::pair<double, double> cases[] = {
        {90.0, 90},    // 91 before snapping
        {92.6, 94},    // ceiling of 93.1, too far to snap
        {45.2, 46},    {45.0, 46}, {0.3, 0}, {1.4, 2}, {178.7, 180}, {268.9, 270}, {358.9, 0}, {300.0, 301},
    };
    for (const auto& [raw, angle] : cases)
        EXPECT_EQ(CProdTracker::SnapAngle(raw), angle) << raw;
}

TEST(CProdTracker, RotationTurnsTheTopTowardTheMouseAboutTheCentre)
{
    struct Case {
        QPoint mouse;
        double angle;
        QPoint corner0;
    };
    // Centre (200, 150). Exactly left gives 91 before snapping: 90.
    const Case cases[] = {
        {{50, 150}, 90, {149, 251}},
        {{200, 20}, 0, {99, 101}},    // above: ceiling(0.5) = 1 snaps to 0
        {{200, 300}, 180, {299, 201}},
        {{350, 150}, 270, {249, 51}},
    };
    for (const Case& c : cases) {
        FrameFixture f;
        // The rotation handle sits 35 above the middle of the top edge.
        f.Drag({{200, 65}, c.mouse});
        EXPECT_EQ(f.Frame().GetAngle(), c.angle) << c.mouse.x() << "," << c.mouse.y();
        EXPECT_EQ(QPoint(f.Frame().GetX(), f.Frame().GetY()), c.corner0) << c.mouse.x() << "," << c.mouse.y();
        EXPECT_EQ(f.Frame().GetWidth(), 200);
        f.Up();
        EXPECT_EQ(f.target->GetAngle(), c.angle);
        EXPECT_EQ(f.wnd->CountPosted(kMsgProdCtrlMoved), 1);
        // The centre stays within a pixel or two.
        const QPoint centre = f.target->OwnerOf(QPoint(100, 50));
        EXPECT_LE((centre - QPoint(200, 150)).manhattanLength(), 3) << c.mouse.x() << "," << c.mouse.y();
    }
}

TEST(CProdTracker, MovesStopBeforeAPageWithoutFreeLayout)
{
    FrameFixture f;
    f.wnd->freeAll = true;
    f.wnd->free2 = false;
    const int r = f.Frame().GetHandleSize();
    // The band along the top edge; steps of 50 to the right.
    std::vector<QPoint> path{{150, 105}};
    int expected = 100;
    bool stopped = false;
    for (int step = 1; step <= 5; ++step) {
        path.emplace_back(150 + 50 * step, 105);
        // The frame's top-right handle area (its box's right edge less r)
        // must stay on page 1 (x <= 400).
        if (!stopped && 100 + 50 * step + 200 + 10 - r <= 400)
            expected = 100 + 50 * step;
        else
            stopped = true;
    }
    ASSERT_TRUE(stopped);
    f.Drag(path);
    EXPECT_EQ(f.Frame().GetX(), expected);
    f.Up();
    EXPECT_EQ(f.target->GetX(), expected);
    EXPECT_EQ(f.wnd->CountPosted(kMsgProdCtrlMoved), 1);
}

TEST(CProdTracker, FixedLayoutOffersNoDrag)
{
    FrameFixture f;
    f.wnd->free1 = f.wnd->free2 = false;
    f.log.clear();
    f.Drag({{150, 105}, {250, 105}, {300, 200}});
    EXPECT_FALSE(f.Frame().IsDragging());
    EXPECT_EQ(f.Frame().GetRect(), QRect(100, 100, 200, 100));
    f.Up();
    EXPECT_EQ(f.target->GetRect(), QRect(100, 100, 200, 100));
    EXPECT_EQ(f.wnd->CountPosted(kMsgProdCtrlMoved), 0);
}

TEST(CProdTracker, LookShowsHandlesOnlyOnFreeLayouts)
{
    fwtest::LabApp();
    const QColor free = ConfigColor("MAINFRM_BKCOLOR");
    auto paint = [](FrameFixture& f) {
        QImage img(800, 400, QImage::Format_ARGB32);
        img.fill(Qt::white);
        QPainter p(&img);
        f.wnd->PaintControls(p, nullptr, kProdKindPicture);
        f.wnd->PaintTracker(p);
        return img;
    };
    // The sample skin has a handle picture (a red dot): handles show its centre.
    auto handleColor = [&free](FrameFixture& f) {
        if (!f.Frame().HasHandleImage())
            return free;
        const QImage dot = AppSkinBitmap("markerdot.png");
        return dot.pixelColor(dot.width() / 2, dot.height() / 2);
    };
    {
        FrameFixture f;
        const QImage img = paint(f);
        const QColor handle = handleColor(f);
        EXPECT_EQ(img.pixelColor(100, 100), handle);  // corner handle
        if (!f.Frame().HasHandleImage()) {
            EXPECT_EQ(img.pixelColor(102, 102), free);
        }
        EXPECT_EQ(img.pixelColor(200, 65), handle);   // rotation handle
        EXPECT_EQ(img.pixelColor(200, 80), free);     // its stem
        EXPECT_NE(img.pixelColor(102, 150), QColor(Qt::white));  // left edge handle
        EXPECT_EQ(img.pixelColor(150, 150), QColor(Qt::white));
        // With an effect the edge handles go.
        f.target->SetEffect(3);
        f.Frame().FreeLook();
        EXPECT_EQ(paint(f).pixelColor(102, 150), QColor(Qt::white));
    }
    {
        FrameFixture f;
        f.wnd->free1 = f.wnd->free2 = false;
        const QImage img = paint(f);
        EXPECT_EQ(img.pixelColor(102, 102), QColor(Qt::white));
        EXPECT_EQ(img.pixelColor(200, 65), QColor(Qt::white));
        EXPECT_EQ(img.pixelColor(200, 80), QColor(Qt::white));
        EXPECT_EQ(img.pixelColor(200, 100), ConfigColor("ACTIVE_PAGE_COLOR"));  // the plain outline
    }
    {
        // A turned picture with its frame, for the eye.
        FrameFixture f(300, 220, 240, 140, 20);
        f.target->empty = false;
        const QImage img = paint(f);
        EXPECT_EQ(img.pixelColor(f.Frame().GetCorners()[3]), handleColor(f));
        if (const char* build = std::getenv("FW_BINARY_DIR"))
            img.save(QString::fromStdString((std::filesystem::path(build) / "prodtracker.png").string()));
    }
}
