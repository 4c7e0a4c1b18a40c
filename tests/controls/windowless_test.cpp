// Windowless items in a host window: routing by place and capture, hover and
// leave, the shared tooltip, removal, showing and hiding, repaint requests.

#include "controls/windowlesshost.h"

#include <gtest/gtest.h>

#include <QAbstractScrollArea>
#include <QCoreApplication>
#include <QMouseEvent>
#include <QScrollBar>

#include <string>
#include <vector>

using namespace fw;

namespace {

// Items append here in the order they are called, so a test can check the sequence across several
// items and not just the calls one item got.
std::vector<std::string> g_log;

class LoggingItem : public CWindowlessItem {
public:
    explicit LoggingItem(std::string name) : m_name(std::move(name)) {}
    void OnLButtonDown(int x, int y) override { Log("down", x, y); }
    void OnLButtonUp(int x, int y) override { Log("up", x, y); }
    void OnRButtonDown(int x, int y) override { Log("rdown", x, y); }
    void OnMouseMove(uint32_t flags, int x, int y) override
    {
        // The base handler runs first and the entry is written after it returns. The order
        // expected in the hover test, the new item's move before the old item's leave, would come
        // out reversed if the base handler itself sent the leave.
        CWindowlessItem::OnMouseMove(flags, x, y);
        Log("move", x, y);
    }
    void OnMouseLeave() override { g_log.push_back(m_name + " leave"); }

private:
    void Log(const char* what, int x, int y)
    {
        g_log.push_back(m_name + " " + what + " " + std::to_string(x) + "," + std::to_string(y));
    }
    std::string m_name;
};

using Host = CWindowlessHost<QAbstractScrollArea>;

// Gives each test an empty log and a shown 300 by 200 host. Events go through sendEvent, which
// delivers them before it returns, so the log can be checked straight after Send or Leave.
struct HostFixture {
    HostFixture()
    {
        g_log.clear();
        host.resize(300, 200);
        host.show();
    }
    // pos is in viewport coordinates, not scrolled content. button is the one that changed and
    // buttons the ones held after the event, so a press passes the button twice and a release
    // leaves buttons at its default.
    void Send(QEvent::Type type, QPoint pos, Qt::MouseButton button = Qt::NoButton,
              Qt::MouseButtons buttons = Qt::NoButton)
    {
        QMouseEvent e(type, QPointF(pos), host.viewport()->mapToGlobal(QPointF(pos)), button, buttons,
                      Qt::NoModifier);
        QCoreApplication::sendEvent(host.viewport(), &e);
    }
    void Leave()
    {
        QEvent e(QEvent::Leave);
        QCoreApplication::sendEvent(host.viewport(), &e);
    }
    Host host;
};

} // namespace

TEST(WindowlessItem, NewItemsAndTheirGeometry)
{
    LoggingItem a("a"), b("b");
    // Declarators are initialized from left to right, so a is built before b and ids must grow
    // with creation.
    EXPECT_GT(b.GetId(), a.GetId());
    EXPECT_FALSE(a.IsVisible());
    EXPECT_FALSE(a.IsCreated());
    EXPECT_EQ(a.GetParent(), nullptr);
    a.Invalidate();  // never created: nothing to repaint, no crash
    EXPECT_TRUE(a.Destroy());

    HostFixture f;
    CWindowlessItem outer;
    outer.Create(40, 30, 100, 80, &f.host.GetRootItem(), 5);
    CWindowlessItem inner;
    inner.Create(10, 20, 30, 30, &outer, 6);
    EXPECT_EQ(outer.GetRectInHost(), QRect(40, 30, 100, 80));
    // Positions are relative to the parent: 40 + 10 and 30 + 20 give 50,50 in the host.
    EXPECT_EQ(inner.GetRectInHost(), QRect(50, 50, 30, 30));
    EXPECT_EQ(inner.FindHostWnd(), &f.host);
    EXPECT_EQ(f.host.GetRootItem().GetRectInHost().topLeft(), QPoint(0, 0));
    QPoint p(0, 0);
    outer.ClientToScreen(&p);
    // The point 0,0 of outer is 40,30 in the viewport, and the way back must cancel it exactly.
    EXPECT_EQ(p, f.host.viewport()->mapToGlobal(QPoint(40, 30)));
    outer.ScreenToClient(&p);
    EXPECT_EQ(p, QPoint(0, 0));
    // The child goes first, while its parent still lives, so the parent's list can be seen to drop
    // it.
    inner.Destroy();
    EXPECT_TRUE(outer.GetChildren().empty());
    outer.Destroy();
}

TEST(WindowlessHost, RoutesByPlaceVisibilityAndCapture)
{
    HostFixture f;
    LoggingItem a("a"), b("b"), hidden("hidden");
    a.Create(10, 10, 50, 50, &f.host.GetRootItem(), 1);
    b.Create(30, 30, 50, 50, &f.host.GetRootItem(), 2);   // overlaps a
    // Covers the whole host but is not shown, so it would catch every event if routing ignored
    // visibility.
    hidden.Create(0, 0, 300, 200, &f.host.GetRootItem(), 3);
    a.ShowItem();
    b.ShowItem();
    // Overlapping siblings: the one first in identity order gets the event.
    const std::string first = &a < &b ? "a" : "b";
    // The point 40,40 lies in both items. Their addresses on the stack are not fixed, so the
    // expected item and its local point, 30,30 for a or 10,10 for b, are worked out at run time.
    const QPoint firstAt = &a < &b ? QPoint(10, 10) : QPoint(30, 30);
    f.Send(QEvent::MouseButtonPress, QPoint(40, 40), Qt::RightButton, Qt::RightButton);
    ASSERT_EQ(g_log.size(), 1u);
    EXPECT_EQ(g_log[0], first + " rdown " + std::to_string(40 - firstAt.x()) + "," + std::to_string(40 - firstAt.y()));

    // b takes the capture: the button-up over a still goes to b.
    g_log.clear();
    b.SetCapture(nullptr);
    EXPECT_EQ(f.host.GetHostCore().GetCaptured(), &b);
    // The point 15,15 lies in a alone. Measured from b's origin at 30,30 it becomes -15,-15, so a
    // captured item must cope with negative coordinates.
    f.Send(QEvent::MouseButtonRelease, QPoint(15, 15), Qt::LeftButton);
    EXPECT_EQ(g_log, (std::vector<std::string>{"b up -15,-15"}));
    // Removing the captured item clears the capture.
    b.Destroy();
    EXPECT_EQ(f.host.GetHostCore().GetCaptured(), nullptr);
    g_log.clear();
    // This point was inside b, which ended at 79, but lies beyond a, which ends at 59.
    f.Send(QEvent::MouseButtonPress, QPoint(70, 70), Qt::LeftButton, Qt::LeftButton);
    EXPECT_TRUE(g_log.empty());  // only the hidden item and the root lie there

    a.Destroy();
    hidden.Destroy();
}

TEST(WindowlessHost, HoverLeaveAndTheSharedTooltip)
{
    HostFixture f;
    CWindowlessHostCore& core = f.host.GetHostCore();
    LoggingItem a("a"), b("b"), quiet("quiet");
    a.Create(0, 0, 50, 50, &f.host.GetRootItem(), 1);
    b.Create(100, 0, 50, 50, &f.host.GetRootItem(), 2);
    quiet.Create(200, 0, 50, 50, &f.host.GetRootItem(), 3);
    a.SetToolTip("tip a", 0);
    b.SetToolTip("tip b", 0);
    a.ShowItem();
    b.ShowItem();
    quiet.ShowItem();

    f.Send(QEvent::MouseMove, QPoint(10, 10));
    EXPECT_EQ(core.GetHovered(), &a);
    EXPECT_EQ(core.ToolTip().GetText(), "tip a");
    EXPECT_TRUE(core.ToolTip().IsActive());
    EXPECT_EQ(core.GetCurrentToolTipId(), a.GetId());

    g_log.clear();
    f.Send(QEvent::MouseMove, QPoint(110, 10));
    // A second move inside b must not make a hear the leave again.
    f.Send(QEvent::MouseMove, QPoint(120, 20));
    // The move reaches b first; then a hears that the mouse left it, once.
    EXPECT_EQ(g_log, (std::vector<std::string>{"b move 10,10", "a leave", "b move 20,20"}));
    EXPECT_EQ(core.GetHovered(), &b);
    EXPECT_EQ(core.ToolTip().GetText(), "tip b");

    // An item without tooltip text switches the tooltip off.
    f.Send(QEvent::MouseMove, QPoint(210, 10));
    EXPECT_FALSE(core.ToolTip().IsActive());
    // Coming back to b from quiet must turn the tooltip on again, so switching it off is not
    // lasting.
    f.Send(QEvent::MouseMove, QPoint(110, 10));
    EXPECT_TRUE(core.ToolTip().IsActive());

    // Over empty space: leave, and the root's empty text hides the tooltip.
    g_log.clear();
    f.Send(QEvent::MouseMove, QPoint(80, 100));
    EXPECT_EQ(g_log, (std::vector<std::string>{"b leave"}));
    EXPECT_EQ(core.GetHovered(), nullptr);
    EXPECT_FALSE(core.ToolTip().IsActive());

    // Leaving the window.
    f.Send(QEvent::MouseMove, QPoint(10, 10));
    g_log.clear();
    f.Leave();
    EXPECT_EQ(g_log, (std::vector<std::string>{"a leave"}));
    // The first leave already cleared the hovered item, so nobody is left to tell and the log
    // stays at one entry.
    f.Leave();
    EXPECT_EQ(g_log.size(), 1u);

    // A removed hovered item hears nothing more.
    f.Send(QEvent::MouseMove, QPoint(10, 10));
    a.Destroy();
    EXPECT_EQ(core.GetHovered(), nullptr);
    g_log.clear();
    f.Leave();
    EXPECT_TRUE(g_log.empty());

    // Hiding empties the tooltip text for good.
    b.HideItem();
    EXPECT_FALSE(b.IsVisible());
    b.ShowItem();
    EXPECT_TRUE(b.IsVisible());
    EXPECT_EQ(b.GetToolTipText(), "");
    EXPECT_TRUE(b.Show(3));
    b.Destroy();
    quiet.Destroy();
}

TEST(WindowlessHost, ScrolledPointsAreContentPoints)
{
    HostFixture f;
    // The range comes first because a scroll bar clamps its value to the current range.
    f.host.verticalScrollBar()->setRange(0, 500);
    f.host.verticalScrollBar()->setValue(120);
    LoggingItem a("a");
    a.Create(0, 150, 50, 50, &f.host.GetRootItem(), 1);
    a.ShowItem();
    // Viewport y 40 plus the scroll offset 120 is content y 160, which is 10 below the item's top
    // at 150.
    f.Send(QEvent::MouseButtonPress, QPoint(5, 40), Qt::LeftButton, Qt::LeftButton);
    EXPECT_EQ(g_log, (std::vector<std::string>{"a down 5,10"}));
    a.Destroy();
}

TEST(WindowlessHost, TextAndFont)
{
    HostFixture f;
    f.host.SetText("Pictures");
    EXPECT_EQ(f.host.GetText(), "Pictures");
    EXPECT_EQ(f.host.windowTitle(), "Pictures");
    QFont font("Arial");
    font.setPixelSize(17);
    f.host.SetFont(&font);
    // The root item returns the very pointer passed in, while the widget's own font takes over the
    // pixel size.
    EXPECT_EQ(f.host.GetRootItem().GetFont(), &font);
    EXPECT_EQ(f.host.font().pixelSize(), 17);
}
