#pragma once
// A window that hosts windowless items: one root item bound to the window,
// under which every cell is created. The host turns the window's mouse
// events into item events (with hover, leave and a capture of its own),
// shows one shared tooltip for the item under the mouse and paints the
// items through the root.
//
// CWindowlessHost<TBase> is the mixin over a scroll area (the thumbnail list
// over QAbstractScrollArea, the photo thumbnail view over CBaseView); its
// state lives in CWindowlessHostCore, which is the same for every base.

#include "controls/tooltipctrl.h"
#include "controls/windowlessitem.h"

#include <QAbstractScrollArea>
#include <QEvent>
#include <QFont>
#include <QMouseEvent>
#include <QScrollArea>
#include <QWidget>

#include <memory>
#include <string>
#include <type_traits>
#include <utility>

namespace fw {

class CWindowlessHostCore;

// The root item of a host: its window operations act on the host window.
class CWindowlessRootItem : public CWindowlessItem {
public:
    explicit CWindowlessRootItem(CWindowlessHostCore* core) : m_pCore(core) {}

    void SetToolTip(const char* text, int id) override;
    QWidget* GetHostWnd() override;
    void SetPosition(int x, int y) override;
    void SetSize(int cx, int cy) override;
    void RemoveChild(CWindowlessItem* item) override;
    void SetCapture(CWindowlessItem* item) override;
    void ReleaseCapture(CWindowlessItem* item) override;
    CWindowlessItem* GetCapture() override;

    // Text and font fields double as the host's.
    void StoreText(const std::string& text) { m_strText = text; }
    const std::string& StoredText() const { return m_strText; }
    void StoreFont(const QFont* font) { m_pFont = font; }

private:
    CWindowlessHostCore* m_pCore;
    CWindowlessItem* m_pCaptured = nullptr;
};

class CWindowlessHostCore {
public:
    explicit CWindowlessHostCore(QWidget* window);
    CWindowlessHostCore(const CWindowlessHostCore&) = delete;
    CWindowlessHostCore& operator=(const CWindowlessHostCore&) = delete;

    QWidget* Window() const { return m_pWindow; }
    CWindowlessRootItem& Root() { return m_Root; }
    CWindowlessItem* GetHovered() const { return m_pHovered; }
    CWindowlessItem* GetCaptured() { return m_Root.GetCapture(); }
    bool IsLeavePending() const { return m_bLeavePending; }
    CToolTipCtrl& ToolTip() { return m_ToolTip; }
    int GetCurrentToolTipId() const { return m_nCurrentToolTipId; }

    // A button message at a point in client coordinates.
    void HandleButton(uint32_t message, QPoint client, uint32_t keyFlags);
    void HandleMouseMove(QPoint client, uint32_t keyFlags);
    void HandleMouseLeave();
    // A QEvent::ToolTip of the window.
    bool HandleToolTipEvent(QEvent* e);
    void EnsureToolTip();
    // The root's tooltip request.
    void SetHostToolTip(const char* text, int id);
    // An item leaves the root: hover and capture forget it.
    void ForgetItem(CWindowlessItem* item);

    static uint32_t KeyFlags(const QMouseEvent* e);

private:
    QWidget* m_pWindow;
    CWindowlessRootItem m_Root;
    CWindowlessItem* m_pHovered = nullptr;
    bool m_bLeavePending = false;
    CToolTipCtrl m_ToolTip;
    int m_nCurrentToolTipId = 0;
};

template <class TBase>
class CWindowlessHost : public TBase {
    static_assert(std::is_base_of_v<QAbstractScrollArea, TBase>, "the host is a scroll area");

public:
    template <class... Args>
    explicit CWindowlessHost(Args&&... args) : TBase(std::forward<Args>(args)...), m_Host(this)
    {
        this->viewport()->setMouseTracking(true);
        if (auto* area = dynamic_cast<QScrollArea*>(static_cast<QAbstractScrollArea*>(this)); area && area->widget())
            area->widget()->setMouseTracking(true);
    }

    // The parent that owners pass to Create for every cell.
    CWindowlessItem& GetRootItem() { return m_Host.Root(); }
    CWindowlessHostCore& GetHostCore() { return m_Host; }

    virtual void SetText(const std::string& text)
    {
        m_Host.Root().StoreText(text);
        this->setWindowTitle(QString::fromStdString(text));
    }
    virtual std::string GetText()
    {
        m_Host.Root().StoreText(this->windowTitle().toStdString());
        return m_Host.Root().StoredText();
    }
    virtual void SetFont(const QFont* font)
    {
        m_Host.Root().StoreFont(font);
        this->setFont(font ? *font : QFont());
        this->viewport()->update();
    }

protected:
    void mousePressEvent(QMouseEvent* e) override
    {
        const uint32_t msg = e->button() == Qt::RightButton ? kWmRButtonDown
                           : e->button() == Qt::LeftButton  ? kWmLButtonDown
                                                            : 0;
        if (msg)
            m_Host.HandleButton(msg, e->position().toPoint(), CWindowlessHostCore::KeyFlags(e));
        // Accepted, so the release comes here wherever the mouse is then.
        e->accept();
    }
    void mouseReleaseEvent(QMouseEvent* e) override
    {
        const uint32_t msg = e->button() == Qt::RightButton ? kWmRButtonUp
                           : e->button() == Qt::LeftButton  ? kWmLButtonUp
                                                            : 0;
        if (msg)
            m_Host.HandleButton(msg, e->position().toPoint(), CWindowlessHostCore::KeyFlags(e));
        e->accept();
    }
    void mouseDoubleClickEvent(QMouseEvent* e) override
    {
        if (e->button() == Qt::LeftButton)
            m_Host.HandleButton(kWmLButtonDblClk, e->position().toPoint(), CWindowlessHostCore::KeyFlags(e));
        else if (e->button() == Qt::RightButton)
            m_Host.HandleButton(kWmRButtonDown, e->position().toPoint(), CWindowlessHostCore::KeyFlags(e));
        e->accept();
    }
    void mouseMoveEvent(QMouseEvent* e) override
    {
        m_Host.HandleMouseMove(e->position().toPoint(), CWindowlessHostCore::KeyFlags(e));
        e->accept();
    }
    bool viewportEvent(QEvent* e) override
    {
        m_Host.EnsureToolTip();
        if (e->type() == QEvent::Leave)
            m_Host.HandleMouseLeave();
        else if (e->type() == QEvent::ToolTip)
            return m_Host.HandleToolTipEvent(e);
        return TBase::viewportEvent(e);
    }

    CWindowlessHostCore m_Host;
};

} // namespace fw
