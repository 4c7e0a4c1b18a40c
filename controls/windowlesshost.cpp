/*
 * Lets one real widget host a tree of windowless items. Mouse input comes in as client points, is
 * shifted by the scroll position and goes through the root item, after which the message names the
 * item it reached. The core remembers the item under the mouse so that it can send it a leave
 * call, and the root remembers the one holding the capture. RemoveChild clears both, so neither
 * goes on naming an item that has left the tree.
 */
#include "controls/windowlesshost.h"

namespace fw {

void CWindowlessRootItem::SetToolTip(const char* text, int id)
{
    m_pCore->SetHostToolTip(text, id);
}

QWidget* CWindowlessRootItem::GetHostWnd()
{
    return m_pCore->Window();
}

void CWindowlessRootItem::SetPosition(int x, int y)
{
    m_pCore->Window()->move(x, y);
    m_x = x;
    m_y = y;
}

void CWindowlessRootItem::SetSize(int cx, int cy)
{
    m_pCore->Window()->resize(cx, cy);
    m_cx = cx;
    m_cy = cy;
}

void CWindowlessRootItem::RemoveChild(CWindowlessItem* item)
{
    if (item && item == m_pCaptured)
        ReleaseCapture(item);
    m_pCore->ForgetItem(item);
    m_Children.erase(item);
}

void CWindowlessRootItem::SetCapture(CWindowlessItem* item)
{
    // A new holder replaces the old one without asking, and null simply frees the capture.
    if (m_pCaptured)
        ReleaseCapture(m_pCaptured);
    m_pCaptured = item;
}

void CWindowlessRootItem::ReleaseCapture(CWindowlessItem* item)
{
    if (m_pCaptured == item)
        m_pCaptured = nullptr;
}

CWindowlessItem* CWindowlessRootItem::GetCapture()
{
    return m_pCaptured;
}

CWindowlessHostCore::CWindowlessHostCore(QWidget* window) : m_pWindow(window), m_Root(this) {}

uint32_t CWindowlessHostCore::KeyFlags(const QMouseEvent* e)
{
    uint32_t flags = 0;
    // buttons() is the state after the event, so a release no longer counts the button just let
    // go.
    const Qt::MouseButtons buttons = e->buttons();
    if (buttons & Qt::LeftButton)
        flags |= kMkLButton;
    if (buttons & Qt::RightButton)
        flags |= kMkRButton;
    if (buttons & Qt::MiddleButton)
        flags |= kMkMButton;
    if (e->modifiers() & Qt::ShiftModifier)
        flags |= kMkShift;
    if (e->modifiers() & Qt::ControlModifier)
        flags |= kMkControl;
    return flags;
}

void CWindowlessHostCore::HandleButton(uint32_t message, QPoint client, uint32_t keyFlags)
{
    // Items work in content coordinates: client y 40 in a host scrolled by 300 becomes 340.
    const QPoint content = client + HostScrollPosition(m_pWindow);
    WindowlessMouseMsg msg;
    msg.message = message;
    msg.keyFlags = keyFlags;
    m_Root.RouteMouse(msg, content.x(), content.y());
}

void CWindowlessHostCore::HandleMouseMove(QPoint client, uint32_t keyFlags)
{
    const QPoint content = client + HostScrollPosition(m_pWindow);
    WindowlessMouseMsg msg;
    msg.message = kWmMouseMove;
    msg.keyFlags = keyFlags;
    m_Root.RouteMouse(msg, content.x(), content.y());
    CWindowlessItem* target = msg.target;
    if (target && target != m_pHovered) {
        if (m_pHovered && m_bLeavePending) {
            m_bLeavePending = false;
            // The hover state is cleared before the call, so an OnMouseLeave that removes the item
            // or leads back here does not cause a second leave call.
            CWindowlessItem* left = m_pHovered;
            m_pHovered = nullptr;
            left->OnMouseLeave();
        }
        // The root is not stored as hovered; it gets its tool tip below instead.
        if (target != &m_Root) {
            m_pHovered = target;
            m_bLeavePending = true;
        }
    }
    if (target == &m_Root)
        m_Root.SetToolTip(m_Root.GetToolTipText().c_str(), m_Root.GetId());
}

void CWindowlessHostCore::HandleMouseLeave()
{
    if (m_pHovered && m_bLeavePending) {
        m_bLeavePending = false;
        CWindowlessItem* left = m_pHovered;
        m_pHovered = nullptr;
        left->OnMouseLeave();
    }
}

void CWindowlessHostCore::EnsureToolTip()
{
    if (m_ToolTip.Exists())
        return;
    m_ToolTip.Create(m_pWindow, CToolTipCtrl::kBalloonStyle);
    m_ToolTip.AddTool(QString());
    m_ToolTip.Activate(false);
}

bool CWindowlessHostCore::HandleToolTipEvent(QEvent* e)
{
    EnsureToolTip();
    return m_ToolTip.HandleToolTipEvent(e);
}

void CWindowlessHostCore::SetHostToolTip(const char* text, int id)
{
    // Moves over the root come here again and again, and the same id returns at once. A new text
    // under that id is therefore taken only after another id has come in between.
    if (id == m_nCurrentToolTipId)
        return;
    EnsureToolTip();
    m_nCurrentToolTipId = id;
    if (!text || !*text) {
        m_ToolTip.Activate(false);
        return;
    }
    m_ToolTip.DelTool();
    m_ToolTip.AddTool(QString::fromUtf8(text));
    m_ToolTip.Activate(true);
}

void CWindowlessHostCore::ForgetItem(CWindowlessItem* item)
{
    if (item && item == m_pHovered) {
        m_pHovered = nullptr;
        m_bLeavePending = false;
    }
}

} // namespace fw
