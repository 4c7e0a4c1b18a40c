/*
 * Keeps one window's controls in an ordered set and decides which of them paints, gets a mouse
 * message, is hovered or is selected. Capture, hover and selection are plain pointers beside the
 * set, so each is checked with Contains before a control is called through it. That check reads
 * the control's keys, so a control must go through ForgetControl while it is still alive.
 */
#include "spread/windows/prodctrlhost.h"

#include "controls/windowlessitem.h"

#include <QPainter>

namespace fw {

// Controls with equal kind, z key and id count as one set element, so a second one is refused. A
// picture (kind 1) with z key 9 still sorts below a text (kind 2) with z key 0, because the z key
// decides only within a kind.
bool ProdCtrlOrder::operator()(const CProdCtrl* a, const CProdCtrl* b) const
{
    if (a->GetKind() != b->GetKind())
        return a->GetKind() < b->GetKind();
    if (a->GetZKey() != b->GetZKey())
        return a->GetZKey() < b->GetZKey();
    return a->GetId() < b->GetId();
}

CProdCtrlHost::CProdCtrlHost() = default;

CProdCtrlHost::~CProdCtrlHost()
{
    // Controls that outlive the host must not reach back into it.
    for (CProdCtrl* c : m_Controls)
        if (c->m_pOwner == this)
            c->m_pOwner = nullptr;
    m_Controls.clear();
    // The frame may have left the set through RemoveAll and still name this host, so it is cleared
    // apart from the loop; its own destructor runs after this body.
    m_Tracker.m_pOwner = nullptr;
    m_pCaptured = m_pHover = m_pSelected = nullptr;
}

void CProdCtrlHost::CreateTracker()
{
    if (Contains(&m_Tracker))
        return;
    m_Tracker.Create(0, 0, 5, 5, 0, 0, this, 0);
    m_Tracker.SetVisible(false);
}

bool CProdCtrlHost::IsFreeLayout(int)
{
    return false;
}

void CProdCtrlHost::RemoveAll()
{
    m_Controls.clear();
}

void CProdCtrlHost::Remove(CProdCtrl* control)
{
    // Only this very control: another one with the same key stays.
    if (Contains(control))
        m_Controls.erase(control);
}

void CProdCtrlHost::ForgetControl(CProdCtrl* control)
{
    Remove(control);
    if (m_pCaptured == control)
        m_pCaptured = nullptr;
    if (m_pHover == control) {
        m_pHover = nullptr;
        m_nHoverActive = 0;
    }
    if (m_pSelected == control)
        m_pSelected = nullptr;
    if (m_Tracker.GetTarget() == control)
        m_Tracker.Release();
}

bool CProdCtrlHost::Add(CProdCtrl* control)
{
    if (!control)
        return false;
    return m_Controls.insert(control).second;
}

bool CProdCtrlHost::Contains(const CProdCtrl* control) const
{
    if (!control)
        return false;
    // The lookup matches by key alone; the pointer comparison then tells this control from another
    // with equal keys.
    auto it = m_Controls.find(const_cast<CProdCtrl*>(control));
    return it != m_Controls.end() && *it == control;
}

CProdCtrl* CProdCtrlHost::FindById(int id) const
{
    for (CProdCtrl* c : m_Controls)
        if (c->GetId() == id)
            return c;
    return nullptr;
}

void CProdCtrlHost::PaintControls(QPainter& painter, const QRect* clip, int kind)
{
    for (CProdCtrl* c : m_Controls)
        if (c->IsVisible() && (kind == 0 || c->GetKind() == kind))
            c->Paint(painter, clip);
}

void CProdCtrlHost::PaintTracker(QPainter& painter)
{
    if (m_Tracker.IsVisible())
        m_Tracker.Paint(painter, nullptr);
}

void CProdCtrlHost::SetCapture(CProdCtrl* control)
{
    m_pCaptured = control;
}

void CProdCtrlHost::ReleaseCapture(CProdCtrl* control)
{
    if (m_pCaptured == control)
        m_pCaptured = nullptr;
}

void CProdCtrlHost::SetHover(CProdCtrl* control)
{
    if (control == m_pHover || (m_bFrameProbe && control == &m_Tracker))
        return;
    if (m_pHover && m_nHoverActive) {
        // Cleared before the call, so that a SetHover made from inside OnMouseLeave does not send
        // the leave a second time.
        m_nHoverActive = 0;
        if (Contains(m_pHover))
            m_pHover->OnMouseLeave();
    }
    m_pHover = nullptr;
    if (control && Contains(control)) {
        m_pHover = control;
        m_nHoverActive = 1;
    }
}

int CProdCtrlHost::RouteMouse(ProdMouseMsg& msg, int x, int y)
{
    if (m_Tracker.IsVisible()) {
        // The frame sees every message first; one it declines must not
        // take the hover from the control below it.
        m_bFrameProbe = true;
        m_Tracker.DispatchMouse(msg, x, y);
        m_bFrameProbe = false;
        if (msg.result != 0) {
            SetHover(&m_Tracker);
            return 1;
        }
    }
    // A captured control gets the message even when the point lies outside it; one that has left
    // the set is passed over and the hit test decides.
    if (m_pCaptured && Contains(m_pCaptured)) {
        m_pCaptured->DispatchMouse(msg, x, y);
        return 1;
    }
    for (auto it = m_Controls.rbegin(); it != m_Controls.rend(); ++it) {
        CProdCtrl* c = *it;
        if (c->IsVisible() && c->HitRegion(x, y)) {
            c->DispatchMouse(msg, x, y);
            return 1;
        }
    }
    msg.control = nullptr;
    switch (msg.message) {
    case kWmMouseMove:
        OnMouseMove(msg.keyFlags, x, y);
        break;
    case kWmLButtonDown:
        OnLButtonDown(msg.keyFlags, x, y);
        break;
    case kWmLButtonUp:
        OnLButtonUp(msg.keyFlags, x, y);
        break;
    case kWmLButtonDblClk:
        OnLButtonDblClk(msg.keyFlags, x, y);
        break;
    case kWmRButtonDown:
        OnRButtonDown(msg.keyFlags, x, y);
        break;
    case kWmRButtonUp:
        OnRButtonUp(msg.keyFlags, x, y);
        break;
    // Other messages, such as kMsgProdDrop, end here without a handler. The answer is 1 on every
    // path, so only msg.control shows whether a control took the message.
    default:
        break;
    }
    return 1;
}

void CProdCtrlHost::Select(CProdCtrl* control)
{
    if (control == m_pSelected)
        return;
    if (m_pSelected && Contains(m_pSelected))
        m_pSelected->SetSelected(false);
    m_pSelected = nullptr;
    if (!Contains(control))
        return;
    m_pSelected = control;
    control->SetSelected(true);
    m_Tracker.Attach(control);
}

void CProdCtrlHost::Deselect()
{
    if (m_pSelected && Contains(m_pSelected))
        m_pSelected->SetSelected(false);
    m_pSelected = nullptr;
    m_Tracker.Release();
}

CProdCtrl* CProdCtrlHost::GetSelected()
{
    // RemoveAll leaves the pointer in place, but a call made before the control is put back drops
    // the selection for good.
    if (m_pSelected && !Contains(m_pSelected))
        m_pSelected = nullptr;
    return m_pSelected;
}

} // namespace fw
