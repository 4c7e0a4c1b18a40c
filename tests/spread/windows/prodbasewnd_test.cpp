// The base window: its place and mask when turned, hover found by moves
// and lost by polling, and one change notice for a burst of changes.

#include "prodfixture.h"

#include "common/qtinput.h"
#include "spread/windows/prodmessages.h"

#include <gtest/gtest.h>

#include <QMouseEvent>

#include <algorithm>

using namespace fw;
using fwtest::TestHostWnd;

namespace {

// The application exists before the first widget member.
struct AppFirst {
    AppFirst() { fwtest::LabApp(); }
};

struct WndFixture : AppFirst {
    WndFixture()
    {
        parent.resize(600, 500);
        wnd = new TestHostWnd(&parent);
    }
    void Move(QPoint p)
    {
        QMouseEvent e(QEvent::MouseMove, QPointF(p), wnd->mapToGlobal(QPointF(p)), Qt::NoButton, Qt::NoButton,
                      Qt::NoModifier);
        QApplication::sendEvent(wnd, &e);
    }
    int Count(int timer) const { return int(std::count(wnd->timers.begin(), wnd->timers.end(), timer)); }

    QWidget parent;
    TestHostWnd* wnd = nullptr;
};

} // namespace

TEST(CProdBaseWnd, TurnedWindowSitsAtItsBoxMaskedToItsPolygon)
{
    WndFixture f;
    ASSERT_TRUE(f.wnd->Create(200, 200, 100, 50, 90, &f.parent, 7));
    EXPECT_EQ(f.wnd->GetId(), 7);
    EXPECT_EQ(f.wnd->geometry(), QRect(200, 100, 50, 100));
    const auto& k = f.wnd->GetCorners();
    EXPECT_EQ(k[0], QPoint(0, 100));
    EXPECT_EQ(k[1], QPoint(0, 0));
    EXPECT_EQ(k[2], QPoint(50, 100));
    EXPECT_EQ(k[3], QPoint(50, 0));
    EXPECT_FALSE(f.wnd->mask().isEmpty());
    // At 45 degrees the box's corners lie outside the polygon.
    f.wnd->SetGeometry(200, 200, 100, 100, 45);
    EXPECT_EQ(f.wnd->geometry().size(), QSize(142, 142));
    EXPECT_FALSE(f.wnd->GetHitRegion().contains(QPoint(2, 2)));
    EXPECT_TRUE(f.wnd->GetHitRegion().contains(QPoint(70, 70)));
    // Unturned: no mask, the plain rectangle.
    f.wnd->SetGeometry(10, 20, 300, 200, 0);
    EXPECT_EQ(f.wnd->geometry(), QRect(10, 20, 300, 200));
    EXPECT_TRUE(f.wnd->mask().isEmpty());
    EXPECT_FALSE(WndFixture().wnd->Create(0, 0, 10, 10, 0, nullptr, 1));
}

TEST(CProdBaseWnd, HoverStartsOnAMoveInsideAndEndsByPolling)
{
    WndFixture f;
    f.wnd->Create(200, 200, 100, 100, 45, &f.parent, 1);
    // In the box but outside the polygon: dropped.
    f.Move(QPoint(2, 2));
    EXPECT_FALSE(f.wnd->IsHovering());
    EXPECT_FALSE(f.wnd->Timers().IsActive(kTimerProdHover));
    f.wnd->pollCursor = QPoint(70, 70);
    f.Move(QPoint(70, 70));
    EXPECT_TRUE(f.wnd->IsHovering());
    EXPECT_TRUE(f.wnd->Timers().IsActive(kTimerProdHover));
    // The poll finds the cursor outside the polygon and ends the hover.
    f.wnd->pollCursor = QPoint(2, 2);
    EXPECT_TRUE(fwtest::WaitFor([&] { return !f.wnd->IsHovering(); }, 30000));
    EXPECT_FALSE(f.wnd->Timers().IsActive(kTimerProdHover));
}

TEST(CProdBaseWnd, OneChangeNoticeForABurst)
{
    WndFixture f;
    f.wnd->Create(0, 0, 300, 200, 0, &f.parent, 1);
    f.wnd->ScheduleChangeNotice();
    f.wnd->ScheduleChangeNotice();
    f.wnd->ScheduleChangeNotice();
    EXPECT_TRUE(f.wnd->Timers().IsActive(kTimerProdChangeNotice));
    EXPECT_TRUE(fwtest::WaitFor([&] { return f.Count(kTimerProdChangeNotice) > 0; }, 30000));
    // It fires once: the base stops it.
    EXPECT_FALSE(f.wnd->Timers().IsActive(kTimerProdChangeNotice));
    EXPECT_EQ(f.Count(kTimerProdChangeNotice), 1);
    // Notifications off: nothing is scheduled.
    f.wnd->SetNotificationSwitch(0);
    f.wnd->ScheduleChangeNotice();
    EXPECT_FALSE(f.wnd->Timers().IsActive(kTimerProdChangeNotice));
}
