// The windowless control: corners, coordinate conversion, bounds, look and
// border pixels, painting under rotation, cursor keeping, keys in the set.

#include "prodfixture.h"

#include "spread/windows/prodmessages.h"

#include <gtest/gtest.h>

#include <QPainter>

#include <cmath>

using namespace fw;
using fwtest::HostFixture;
using fwtest::TestCtrl;

namespace {

QColor ConfigColor(const char* key)
{
    return ToQColor(AppConfigColor(key));
}

} // namespace

TEST(CProdCtrl, CornersAndBounds)
{
    struct Case {
        int x, y, w, h;
        double angle;
        QPoint c0, c1, c2, c3;
        QRect box;  // region box before the 4-pixel margin
    };
    const Case cases[] = {
        {10, 20, 100, 50, 0, {10, 20}, {110, 20}, {10, 70}, {110, 70}, QRect(10, 20, 100, 50)},
        // Turned a quarter counter-clockwise: the top edge points up.
        {200, 200, 100, 50, 90, {200, 200}, {200, 100}, {250, 200}, {250, 100}, QRect(200, 100, 50, 100)},
        // Negative terms round to the nearest integer too: a half turn keeps the size.
        {100, 100, 40, 20, 180, {100, 100}, {60, 100}, {100, 80}, {60, 80}, QRect(60, 80, 40, 20)},
        // 30 degrees: cos w = 86.6 -> 87, sin w = 50, sin h = 25, cos h = 43.3 -> 43.
        {300, 300, 100, 50, 30, {300, 300}, {387, 250}, {325, 343}, {412, 293}, QRect(300, 250, 112, 93)},
    };
    fwtest::LabApp();
    for (const Case& c : cases) {
        TestCtrl ctrl(kProdKindPicture);
        ctrl.Create(c.x, c.y, c.w, c.h, c.angle, 0, nullptr, 21001);
        const auto& k = ctrl.GetCorners();
        EXPECT_EQ(k[0], c.c0) << c.angle;
        EXPECT_EQ(k[1], c.c1) << c.angle;
        EXPECT_EQ(k[2], c.c2) << c.angle;
        EXPECT_EQ(k[3], c.c3) << c.angle;
        // Corner 3 is corner 1 + corner 2 - corner 0 with the same rounded terms.
        EXPECT_EQ(k[3], k[1] + k[2] - k[0]);
        if (c.angle == 0 || c.angle == 90 || c.angle == 180) {
            EXPECT_EQ(ctrl.GetRegion().boundingRect(), c.box) << c.angle;
        }
        EXPECT_EQ(ctrl.GetBounds(), ctrl.GetRegion().boundingRect().adjusted(-4, -4, 4, 4)) << c.angle;
        const QPolygon outline = ctrl.GetOutline();
        ASSERT_EQ(outline.size(), 5);
        EXPECT_EQ(outline[2], k[3]);
        EXPECT_EQ(outline[3], k[2]);
        EXPECT_EQ(outline[4], k[0]);
    }
    // The margin stops at the window's edge.
    TestCtrl edge(kProdKindPicture);
    edge.Create(1, 2, 30, 30, 0, 0, nullptr, 21002);
    EXPECT_EQ(edge.GetBounds().left(), 0);
    EXPECT_EQ(edge.GetBounds().top(), 0);
}

TEST(CProdCtrl, ToLocalAndToOwner)
{
    fwtest::LabApp();
    for (double angle : {0.0, 15.0, 30.0, 45.0, 90.0, 135.0, 180.0, 225.0, 270.0, 333.0, -20.0}) {
        TestCtrl ctrl(kProdKindPicture);
        ctrl.Create(300, 200, 120, 80, angle, 0, nullptr, 21001);
        QPoint c1 = ctrl.GetCorners()[1];
        ctrl.ToLocal(c1);
        EXPECT_NEAR(c1.x(), 120, 1) << angle;
        EXPECT_NEAR(c1.y(), 0, 1) << angle;
        const QPoint c3 = ctrl.LocalOf(ctrl.GetCorners()[3]);
        EXPECT_NEAR(c3.x(), 120, 1) << angle;
        EXPECT_NEAR(c3.y(), 80, 1) << angle;
        // Local to owner and back lands within a pixel or two (truncation).
        for (QPoint p : {QPoint(10, 10), QPoint(60, 40), QPoint(-15, 90)}) {
            const QPoint back = ctrl.LocalOf(ctrl.OwnerOf(p));
            EXPECT_LE((back - p).manhattanLength(), 2) << angle << " " << p.x() << "," << p.y();
        }
    }
    // Left of corner 0 on the unrotated x axis is negative local x.
    TestCtrl turned(kProdKindPicture);
    turned.Create(300, 200, 120, 80, 30, 0, nullptr, 21001);
    EXPECT_LT(turned.LocalOf(QPoint(280, 200)).x(), 0);
    // Straight above corner 0 (dx = 0) takes the -pi/2 direction.
    TestCtrl flat(kProdKindPicture);
    flat.Create(300, 200, 120, 80, 90, 0, nullptr, 21001);
    const QPoint up = flat.LocalOf(QPoint(300, 150));
    EXPECT_NEAR(up.x(), 50, 1);
    EXPECT_NEAR(up.y(), 0, 1);
}

TEST(CProdCtrl, SetGeometryKeepsReferenceSizeAndKey)
{
    HostFixture f;
    TestCtrl* c = f.Add(kProdKindPicture, 21003, 50, 60, 100, 80, 7);
    c->Render();
    ASSERT_NE(c->GetLook(), nullptr);
    c->SetGeometry(70, 80, 140, 90, 12);
    EXPECT_EQ(c->GetRect(), QRect(70, 80, 140, 90));
    EXPECT_EQ(c->GetRequestedWidth(), 140);
    EXPECT_EQ(c->GetReferenceWidth(), 100);
    EXPECT_EQ(c->GetReferenceHeight(), 80);
    EXPECT_EQ(c->GetZKey(), 7);
    EXPECT_EQ(c->GetLook(), nullptr);
    c->CommitSize();
    EXPECT_EQ(c->GetReferenceWidth(), 140);
    EXPECT_TRUE(f.wnd->Contains(c));
}

TEST(CProdCtrl, LookAndBorderPixels)
{
    HostFixture f;
    TestCtrl* c = f.Add(kProdKindPicture, 21001, 5, 5, 20, 10);
    const QColor border = ConfigColor("MAINFRM_BKCOLOR");
    auto paint = [&] {
        QImage img(40, 30, QImage::Format_ARGB32);
        img.fill(Qt::black);
        QPainter p(&img);
        c->Paint(p, nullptr);
        return img;
    };
    QImage img = paint();
    EXPECT_TRUE(c->IsPainted());
    // Empty: white inside, the outline on local 0 and width / height.
    EXPECT_EQ(img.pixelColor(10, 10), QColor(Qt::white));
    EXPECT_EQ(img.pixelColor(5, 5), border);
    EXPECT_EQ(img.pixelColor(25, 15), border);
    EXPECT_EQ(img.pixelColor(26, 10), QColor(Qt::black));
    // Filled and opaque: the fill colour.
    c->empty = false;
    c->FreeLook();
    img = paint();
    EXPECT_EQ(img.pixelColor(10, 10), QColor(0xE0, 0xE0, 0xE0));
    // Transparent: nothing but the border.
    c->SetTransparent(1);
    c->FreeLook();
    img = paint();
    EXPECT_EQ(img.pixelColor(10, 10), QColor(Qt::black));
    EXPECT_EQ(img.pixelColor(5, 5), border);
    // No border for symbols or on a read-only window.
    c->SetTransparent(0);
    c->SetSymbol(1);
    c->FreeLook();
    img = paint();
    EXPECT_EQ(img.pixelColor(5, 5), QColor(0xE0, 0xE0, 0xE0));
    c->SetSymbol(0);
    f.wnd->readOnly = true;
    c->FreeLook();
    img = paint();
    EXPECT_EQ(img.pixelColor(5, 5), QColor(0xE0, 0xE0, 0xE0));
}

TEST(CProdCtrl, PaintsTurnedAndSkipsOutsideTheClip)
{
    HostFixture f;
    // Local (lx, ly) lands at (x + ly, y - lx) at 90 degrees.
    TestCtrl* c = f.Add(kProdKindPicture, 21001, 20, 40, 30, 10, 0, 90);
    c->empty = false;
    QImage img(80, 80, QImage::Format_ARGB32);
    img.fill(Qt::black);
    {
        QPainter p(&img);
        c->Paint(p, nullptr);
    }
    EXPECT_EQ(img.pixelColor(25, 25), QColor(0xE0, 0xE0, 0xE0));  // local (15, 5)
    EXPECT_EQ(img.pixelColor(40, 25), QColor(Qt::black));          // beyond the height
    EXPECT_EQ(img.pixelColor(25, 45), QColor(Qt::black));          // below corner 0
    // A clip that misses the bounds draws nothing.
    c->Invalidate();
    QImage other(80, 80, QImage::Format_ARGB32);
    other.fill(Qt::black);
    QPainter p(&other);
    const QRect clip(60, 60, 10, 10);
    c->Paint(p, &clip);
    EXPECT_FALSE(c->IsPainted());
    EXPECT_EQ(other.pixelColor(25, 25), QColor(Qt::black));
}

TEST(CProdCtrl, CursorIsKeptAndRestoredOnLeave)
{
    HostFixture f;
    TestCtrl* c = f.Add(kProdKindPicture, 21001, 10, 10, 50, 50);
    f.wnd->setCursor(Qt::CrossCursor);
    c->SetCursor(QCursor(Qt::PointingHandCursor));
    c->SetCursor(QCursor(Qt::SizeAllCursor));
    EXPECT_EQ(f.wnd->cursor().shape(), Qt::SizeAllCursor);
    c->OnMouseLeave();
    // The cursor from before the first change comes back.
    EXPECT_EQ(f.wnd->cursor().shape(), Qt::CrossCursor);
    EXPECT_FALSE(c->HasSavedCursor());
}

TEST(CProdCtrl, ButtonDownSelectsCapturesAndTellsTheWindow)
{
    HostFixture f;
    TestCtrl* c = f.Add(kProdKindPicture, 21001, 10, 10, 50, 50);
    TestCtrl* sym = f.Add(kProdKindPicture, 21002, 100, 10, 50, 50);
    sym->SetSymbol(1);
    f.wnd->Route(kWmLButtonDown, 120, 30);
    EXPECT_EQ(f.wnd->GetSelected(), nullptr);
    EXPECT_EQ(f.wnd->GetCaptured(), nullptr);
    f.wnd->Route(kWmLButtonDown, 30, 30);
    EXPECT_EQ(f.wnd->GetSelected(), c);
    EXPECT_EQ(f.wnd->GetCaptured(), c);
    EXPECT_TRUE(c->IsDragging());
    EXPECT_EQ(c->GetDragStart(), QPoint(20, 20));
    EXPECT_EQ(f.wnd->selectionNotices, 1);
    f.wnd->Route(kWmLButtonUp, 30, 30);
    EXPECT_EQ(f.wnd->GetCaptured(), nullptr);
    EXPECT_FALSE(c->IsDragging());
    // The move handler starts hover and names the control's tooltip.
    c->SetTooltip("tip");
    f.wnd->Route(kWmMouseMove, 31, 31);
    EXPECT_TRUE(c->IsHovering());
    ASSERT_FALSE(f.wnd->tooltips.empty());
    EXPECT_EQ(f.wnd->tooltips.back(), std::make_pair(std::string("tip"), 21001));
}

TEST(CProdCtrl, NotifyChangedPostsTheId)
{
    HostFixture f;
    TestCtrl* c = f.Add(kProdKindText, 23004, 10, 10, 50, 50);
    c->NotifyChanged();
    f.wnd->Deliver();
    ASSERT_EQ(f.wnd->posted.size(), 1u);
    EXPECT_EQ(f.wnd->posted[0], std::make_pair(kMsgProdCtrlMoved, uintptr_t(23004)));
}

TEST(CProdCtrl, KeyChangesKeepTheSetOrdered)
{
    HostFixture f;
    TestCtrl* a = f.Add(kProdKindPicture, 21001, 0, 0, 10, 10, 1);
    TestCtrl* b = f.Add(kProdKindPicture, 21002, 0, 0, 10, 10, 2);
    EXPECT_TRUE(a->SetZKey(3));
    EXPECT_TRUE(f.wnd->Contains(a));
    // Now above b (the frame, kind 3, stays last).
    const std::vector<CProdCtrl*> order(f.wnd->GetControls().begin(), f.wnd->GetControls().end());
    ASSERT_EQ(order.size(), 3u);
    EXPECT_EQ(order[0], b);
    EXPECT_EQ(order[1], a);
    // The key of another control: refused, the control stays out.
    EXPECT_FALSE(b->SetId(21001) && b->SetZKey(3));
    EXPECT_TRUE(f.wnd->Contains(a));
    EXPECT_FALSE(f.wnd->Contains(b));
    EXPECT_EQ(f.wnd->FindById(21001), a);
}

TEST(CProdCtrl, DeletedControlLeavesTheHostClean)
{
    HostFixture f;
    TestCtrl* a = f.Add(kProdKindPicture, 21001, 100, 100, 100, 100);
    f.wnd->Route(kWmLButtonDown, 150, 150);
    ASSERT_EQ(f.wnd->GetCaptured(), a);
    ASSERT_EQ(f.wnd->GetHover(), a);
    ASSERT_EQ(f.wnd->GetTracker().GetTarget(), a);
    f.ctrls.clear();
    EXPECT_EQ(f.wnd->GetCaptured(), nullptr);
    EXPECT_EQ(f.wnd->GetHover(), nullptr);
    EXPECT_EQ(f.wnd->PeekSelected(), nullptr);
    EXPECT_EQ(f.wnd->GetTracker().GetTarget(), nullptr);
    EXPECT_FALSE(f.wnd->GetTracker().IsVisible());
    // Messages on its old place reach the window.
    f.log.clear();
    f.wnd->Route(kWmLButtonUp, 150, 150);
    EXPECT_EQ(f.log, fwtest::CallLog{"host:LUp"});
}
