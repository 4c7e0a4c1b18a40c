// The control host: routing to the topmost visible control, capture, the
// frame's ring, hover order, painting order, keys and the selection.

#include "prodfixture.h"

#include <gtest/gtest.h>

#include <QPainter>

using namespace fw;
using fwtest::CallLog;
using fwtest::HostFixture;
using fwtest::TestCtrl;

TEST(CProdCtrlHost, RoutesToTheTopmostVisibleControl)
{
    HostFixture f;
    f.Add(kProdKindPicture, 21001, 100, 100, 200, 100, 5);
    f.Add(kProdKindPicture, 21002, 150, 120, 200, 100, 5);  // same z, higher id
    f.Add(kProdKindText, 23001, 320, 150, 100, 100, 0);     // a text with a lower z
    TestCtrl* hidden = f.Add(kProdKindPicture, 21009, 90, 90, 60, 60, 9);
    hidden->SetVisible(false);
    f.Add(kProdKindPicture, 21010, 500, 100, 50, 50, 1, 90);  // turned: spans y 50..100

    struct Case {
        QPoint at;
        const char* taker;  // the last log line (a leave of the previous control may come first)
        int id;             // the record's control id, 0 for none
    };
    const Case cases[] = {
        {{120, 110}, "21001:RDown", 21001},  // only the first picture
        {{200, 150}, "21002:RDown", 21002},  // equal z: the higher id is on top
        {{330, 160}, "23001:RDown", 23001},  // texts over pictures whatever their z
        {{110, 110}, "21001:RDown", 21001},  // the hidden picture does not stop the walk
        {{520, 70}, "21010:RDown", 21010},   // inside the turned outline
        {{520, 120}, "host:RDown", 0},       // below it: nobody
        {{700, 300}, "host:RDown", 0},
    };
    for (const Case& c : cases) {
        f.log.clear();
        const ProdMouseMsg msg = f.wnd->Route(kWmRButtonDown, c.at.x(), c.at.y());
        ASSERT_FALSE(f.log.empty()) << c.at.x() << "," << c.at.y();
        EXPECT_EQ(f.log.back(), c.taker) << c.at.x() << "," << c.at.y();
        EXPECT_EQ(msg.control ? msg.control->GetId() : 0, c.id) << c.at.x() << "," << c.at.y();
    }
    // Every button message reaches the window's own handler when nobody takes it.
    const std::pair<uint32_t, const char*> own[] = {
        {kWmMouseMove, "host:Move"}, {kWmLButtonDown, "host:LDown"}, {kWmLButtonUp, "host:LUp"},
        {kWmLButtonDblClk, "host:DblClk"}, {kWmRButtonDown, "host:RDown"}, {kWmRButtonUp, "host:RUp"},
    };
    for (const auto& [message, line] : own) {
        f.log.clear();
        f.wnd->Route(message, 700, 300);
        EXPECT_EQ(f.log, CallLog{line});
    }
}

TEST(CProdCtrlHost, CaptureTakesEverythingUntilReleased)
{
    HostFixture f;
    TestCtrl* a = f.Add(kProdKindPicture, 21001, 100, 100, 100, 100);
    f.Add(kProdKindPicture, 21002, 500, 100, 100, 100);
    f.wnd->Route(kWmLButtonDown, 150, 150);
    ASSERT_EQ(f.wnd->GetCaptured(), a);
    f.log.clear();
    f.wnd->Route(kWmMouseMove, 550, 150);
    f.wnd->Route(kWmMouseMove, 700, 350);
    EXPECT_EQ(f.log, (CallLog{"21001:Move", "21001:Move"}));
    EXPECT_EQ(a->lastLocal, QPoint(600, 250));
    f.wnd->Route(kWmLButtonUp, 700, 350);
    EXPECT_EQ(f.wnd->GetCaptured(), nullptr);
    f.log.clear();
    f.wnd->Route(kWmMouseMove, 550, 150);
    EXPECT_EQ(f.log.back(), "21002:Move");
    // Only the holder releases a capture.
    f.wnd->SetCapture(a);
    f.wnd->ReleaseCapture(f.ctrls[1].get());
    EXPECT_EQ(f.wnd->GetCaptured(), a);
}

TEST(CProdCtrlHost, FrameRingEatsClicksOutsideTheSelectedControl)
{
    for (bool free : {true, false}) {
        HostFixture f;
        f.wnd->free1 = f.wnd->free2 = free;
        TestCtrl* a = f.Add(kProdKindPicture, 21001, 200, 100, 200, 100, 5);
        f.Add(kProdKindPicture, 21002, 100, 50, 400, 300, 1);  // lies under a and its ring
        f.wnd->Select(a);
        ASSERT_TRUE(f.wnd->GetTracker().IsVisible());
        // On the ring outside a's outline, away from every handle.
        f.log.clear();
        ProdMouseMsg msg = f.wnd->Route(kWmLButtonDown, 192, 125);
        EXPECT_EQ(msg.control, &f.wnd->GetTracker()) << free;
        EXPECT_TRUE(f.log.empty()) << free << " " << (f.log.empty() ? "" : f.log.front());
        // The middle of a reaches a (a right click through the frame).
        f.log.clear();
        f.wnd->Route(kWmRButtonDown, 300, 150);
        EXPECT_EQ(f.log, CallLog{"21001:RDown"}) << free;
        f.log.clear();
        msg = f.wnd->Route(kWmMouseMove, 300, 150);
        EXPECT_EQ(msg.control, a) << free;
        // Beyond the ring the picture below gets it.
        f.log.clear();
        msg = f.wnd->Route(kWmRButtonDown, 150, 150);
        EXPECT_EQ(msg.control ? msg.control->GetId() : 0, 21002) << free;
    }
}

TEST(CProdCtrlHost, LeaveReachesTheOldControlBeforeTheNewOneMoves)
{
    HostFixture f;
    TestCtrl* a = f.Add(kProdKindPicture, 21001, 100, 100, 100, 100);
    TestCtrl* b = f.Add(kProdKindPicture, 21002, 200, 100, 100, 100);
    f.wnd->Route(kWmMouseMove, 150, 150);
    f.wnd->Route(kWmMouseMove, 160, 150);
    f.wnd->Route(kWmMouseMove, 250, 150);
    EXPECT_EQ(f.log, (CallLog{"21001:Move", "21001:Move", "21001:Leave", "21002:Move"}));
    EXPECT_FALSE(a->IsHovering());
    EXPECT_TRUE(b->IsHovering());
    EXPECT_EQ(f.wnd->GetHover(), b);
    // The window clears the hover when the mouse is over nothing.
    f.wnd->SetHover(nullptr);
    EXPECT_FALSE(b->IsHovering());
    EXPECT_FALSE(f.wnd->IsHoverActive());
}

TEST(CProdCtrlHost, SelectedControlKeepsItsHoverUnderTheFrame)
{
    HostFixture f;
    TestCtrl* a = f.Add(kProdKindPicture, 21001, 100, 100, 200, 200);
    f.wnd->Select(a);
    f.log.clear();
    // The frame is offered each move first and declines the middle.
    f.wnd->Route(kWmMouseMove, 200, 200);
    f.wnd->Route(kWmMouseMove, 205, 200);
    EXPECT_EQ(f.log, (CallLog{"21001:Move", "21001:Move"}));
    EXPECT_EQ(f.wnd->GetHover(), a);
}

TEST(CProdCtrlHost, PaintsByKindThenZThenId)
{
    HostFixture f;
    f.Add(kProdKindText, 23001, 0, 0, 10, 10, 0);
    f.Add(kProdKindPicture, 21005, 0, 0, 10, 10, 2);
    f.Add(kProdKindPicture, 21009, 0, 0, 10, 10, 1);
    f.Add(kProdKindPicture, 21001, 0, 0, 10, 10, 2);
    TestCtrl* hidden = f.Add(kProdKindPicture, 21002, 0, 0, 10, 10, 1);
    hidden->SetVisible(false);
    QImage img(50, 50, QImage::Format_ARGB32);
    QPainter p(&img);
    f.log.clear();
    f.wnd->PaintControls(p, nullptr, 0);
    EXPECT_EQ(f.log, (CallLog{"21009:Draw", "21001:Draw", "21005:Draw", "23001:Draw"}));
    f.log.clear();
    f.wnd->PaintControls(p, nullptr, kProdKindText);
    EXPECT_EQ(f.log, CallLog{"23001:Draw"});
}

TEST(CProdCtrlHost, KeysAreUniqueAndContainsMeansThisControl)
{
    HostFixture f;
    TestCtrl* a = f.Add(kProdKindPicture, 21001, 0, 0, 10, 10, 3);
    TestCtrl twin(kProdKindPicture);
    twin.Create(50, 50, 10, 10, 0, 3, nullptr, 21001);
    EXPECT_FALSE(f.wnd->Add(&twin));
    EXPECT_TRUE(f.wnd->Contains(a));
    EXPECT_FALSE(f.wnd->Contains(&twin));
    // Removing the twin leaves the original in place.
    f.wnd->Remove(&twin);
    EXPECT_TRUE(f.wnd->Contains(a));
    EXPECT_EQ(f.wnd->FindById(21001), a);
    EXPECT_EQ(f.wnd->FindById(4711), nullptr);
    // The frame is an element of kind 3, last in the order.
    EXPECT_EQ(*std::prev(f.wnd->GetControls().end()), &f.wnd->GetTracker());
}

TEST(CProdCtrlHost, SelectAttachesTheFrameAndDeselectHidesIt)
{
    HostFixture f;
    TestCtrl* a = f.Add(kProdKindPicture, 21001, 120, 80, 160, 90, 0, 15);
    TestCtrl* b = f.Add(kProdKindText, 23001, 400, 80, 100, 50);
    CProdTracker& frame = f.wnd->GetTracker();
    EXPECT_FALSE(frame.IsVisible());
    f.wnd->Select(a);
    EXPECT_TRUE(a->IsSelected());
    EXPECT_EQ(frame.GetTarget(), a);
    EXPECT_TRUE(frame.IsVisible());
    EXPECT_EQ(frame.GetRect(), a->GetRect());
    EXPECT_EQ(frame.GetAngle(), 15);
    f.wnd->Select(b);
    EXPECT_FALSE(a->IsSelected());
    EXPECT_TRUE(b->IsSelected());
    EXPECT_EQ(frame.GetTarget(), b);
    f.wnd->Deselect();
    EXPECT_FALSE(b->IsSelected());
    EXPECT_EQ(f.wnd->GetSelected(), nullptr);
    EXPECT_EQ(frame.GetTarget(), nullptr);
    EXPECT_FALSE(frame.IsVisible());
    // A control outside the set is not selected.
    TestCtrl loose(kProdKindPicture);
    loose.Create(0, 0, 10, 10, 0, 0, nullptr, 21099);
    f.wnd->Select(&loose);
    EXPECT_EQ(f.wnd->GetSelected(), nullptr);
    EXPECT_FALSE(loose.IsSelected());
    // A new z key puts the selected control back in place, still selected.
    f.wnd->Select(a);
    EXPECT_TRUE(a->SetZKey(4));
    EXPECT_EQ(f.wnd->GetSelected(), a);
    EXPECT_EQ(frame.GetTarget(), a);
    // So does emptying the set and filling it again, as a reorder does.
    const CProdCtrlHost::ControlSet copy = f.wnd->GetControls();
    f.wnd->RemoveAll();
    EXPECT_TRUE(f.wnd->GetControls().empty());
    for (CProdCtrl* c : copy)
        f.wnd->Add(c);
    EXPECT_EQ(f.wnd->GetSelected(), a);
    EXPECT_EQ(frame.GetTarget(), a);
    EXPECT_TRUE(frame.IsVisible());
    // A selected control that leaves the set is no longer the selection.
    f.wnd->Remove(a);
    EXPECT_EQ(f.wnd->GetSelected(), nullptr);
}
