#pragma once
// A window that hosts windowless controls and records what reaches it, and
// a control that records its handlers: enough of a spread window to drive
// the base window, the controls, the host and the selection frame.

#include "common/qtapp.h"
#include "controls/appaccess.h"
#include "controls/windowlessitem.h"
#include "platform/qt/postmessage.h"
#include "spread/windows/prodbasewnd.h"
#include "spread/windows/prodctrl.h"
#include "spread/windows/prodctrlhost.h"

#include <QCoreApplication>
#include <QWidget>

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace fwtest {

// Records of handler calls, shared by the host and its controls, in order:
// "<id>:<what>" for controls, "host:<what>" for the host.
using CallLog = std::vector<std::string>;

class TestHostWnd : public fw::CProdBaseWnd, public fw::CProdCtrlHost {
public:
    explicit TestHostWnd(QWidget* parent) : fw::CProdBaseWnd(parent) {}

    // Free-layout answers for pages 1 and 2; -1 asks for both.
    bool free1 = true;
    bool free2 = true;
    bool twoPages = true;
    // The spread as a whole; unset: both pages free.
    std::optional<bool> freeAll;
    bool readOnly = false;
    CallLog* log = nullptr;
    std::vector<std::pair<uint32_t, uintptr_t>> posted;
    std::vector<std::pair<std::string, int>> tooltips;
    int selectionNotices = 0;
    std::vector<int> timers;
    // Where the hover poll finds the cursor; the real cursor when unset.
    std::optional<QPoint> pollCursor;

    fw::CProdBaseWnd* GetHostWnd() override { return this; }
    bool IsReadOnly() override { return readOnly; }
    bool IsFreeLayout(int page) override
    {
        if (page == 1)
            return free1;
        if (page == 2)
            return free2;
        return freeAll ? *freeAll : free1 && (!twoPages || free2);
    }
    int PageAtPoint(int x, int) override { return twoPages && x > width() / 2 ? 2 : 1; }
    void SetToolTip(const std::string& text, int id) override { tooltips.emplace_back(text, id); }
    void NotifySelectionChanged() override { ++selectionNotices; }

    void OnLButtonDown(uint32_t, int, int) override { Log("LDown"); }
    void OnLButtonUp(uint32_t, int, int) override { Log("LUp"); }
    void OnLButtonDblClk(uint32_t, int, int) override { Log("DblClk"); }
    void OnRButtonDown(uint32_t, int, int) override { Log("RDown"); }
    void OnRButtonUp(uint32_t, int, int) override { Log("RUp"); }
    void OnMouseMove(uint32_t, int, int) override { Log("Move"); }

    // Routes one message; the record as it came back.
    fw::ProdMouseMsg Route(uint32_t message, int x, int y, uint32_t flags = 0)
    {
        fw::ProdMouseMsg msg;
        msg.message = message;
        msg.keyFlags = flags;
        RouteMouse(msg, x, y);
        return msg;
    }
    // Delivers what was posted to this window.
    void Deliver() { QCoreApplication::sendPostedEvents(this); }
    int CountPosted(uint32_t message) const
    {
        int n = 0;
        for (const auto& p : posted)
            n += p.first == message ? 1 : 0;
        return n;
    }

protected:
    bool event(QEvent* e) override
    {
        if (fw::CMessageEvent* m = fw::AsMessageEvent(e)) {
            posted.emplace_back(m->Message(), m->WParam());
            return true;
        }
        return fw::CProdBaseWnd::event(e);
    }
    QPoint CursorClientPos() const override { return pollCursor ? *pollCursor : fw::CProdBaseWnd::CursorClientPos(); }
    void OnTimer(int id) override
    {
        fw::CProdBaseWnd::OnTimer(id);
        timers.push_back(id);
    }

private:
    void Log(const char* what)
    {
        if (log)
            log->push_back(std::string("host:") + what);
    }
};

class TestCtrl : public fw::CProdCtrl {
public:
    explicit TestCtrl(int kind, CallLog* log = nullptr) : m_log(log) { m_nKind = kind; }

    bool empty = true;
    bool IsEmpty() override { return empty; }
    void Empty() override { empty = true; }

    int OnLButtonDown(uint32_t f, int x, int y) override
    {
        Log("LDown", x, y);
        return fw::CProdCtrl::OnLButtonDown(f, x, y);
    }
    int OnLButtonUp(uint32_t f, int x, int y) override
    {
        Log("LUp", x, y);
        return fw::CProdCtrl::OnLButtonUp(f, x, y);
    }
    int OnRButtonDown(uint32_t, int x, int y) override
    {
        Log("RDown", x, y);
        return 1;
    }
    int OnMouseMove(uint32_t f, int x, int y) override
    {
        Log("Move", x, y);
        return fw::CProdCtrl::OnMouseMove(f, x, y);
    }
    int OnMouseLeave() override
    {
        Log("Leave", 0, 0);
        return fw::CProdCtrl::OnMouseLeave();
    }
    void NotifyChanged() override
    {
        ++changes;
        fw::CProdCtrl::NotifyChanged();
    }
    void Draw(QPainter& painter) override
    {
        Log("Draw", 0, 0);
        fw::CProdCtrl::Draw(painter);
    }
    void SetKind(int kind) { m_nKind = kind; }
    QSize maxSize{0, 0};
    QSize GetMaxSize() override { return maxSize; }
    void SetEffect(int id) { m_nEffectId = id; }
    int changes = 0;
    QPoint lastLocal;

private:
    void Log(const char* what, int x, int y)
    {
        lastLocal = QPoint(x, y);
        if (m_log)
            m_log->push_back(std::to_string(GetId()) + ":" + what);
    }
    CallLog* m_log;
};

// A parent widget with a host window filling it.
struct HostFixture {
    explicit HostFixture(int width = 800, int height = 400)
    {
        LabApp();
        parent = std::make_unique<QWidget>();
        parent->resize(width, height);
        wnd = new TestHostWnd(parent.get());
        wnd->Create(0, 0, width, height, 0, parent.get(), 1);
        wnd->log = &log;
        wnd->CreateTracker();
    }
    ~HostFixture()
    {
        // Controls go before the window that hosts them.
        ctrls.clear();
        parent.reset();
    }
    TestCtrl* Add(int kind, int id, int x, int y, int w, int h, int z = 0, double angle = 0)
    {
        auto c = std::make_unique<TestCtrl>(kind, &log);
        c->Create(x, y, w, h, angle, z, wnd, id);
        ctrls.push_back(std::move(c));
        return ctrls.back().get();
    }

    CallLog log;
    std::unique_ptr<QWidget> parent;
    TestHostWnd* wnd = nullptr;
    std::vector<std::unique_ptr<TestCtrl>> ctrls;
};

} // namespace fwtest
