#include "controls/windowlessitem.h"

#include <QAbstractScrollArea>
#include <QPainter>
#include <QScrollArea>
#include <QScrollBar>
#include <QWidget>

namespace fw {

namespace {

// Never repeats within a run: it keys the shared tooltip.
int g_nextItemId = 0;

} // namespace

QPoint HostScrollPosition(QWidget* host)
{
    auto* area = dynamic_cast<QAbstractScrollArea*>(host);
    if (!area)
        return {};
    return QPoint(area->horizontalScrollBar()->value(), area->verticalScrollBar()->value());
}

QWidget* HostClientWidget(QWidget* host)
{
    if (auto* area = dynamic_cast<QAbstractScrollArea*>(host))
        return area->viewport();
    return host;
}

CWindowlessItem::CWindowlessItem() : m_nId(++g_nextItemId) {}

CWindowlessItem::~CWindowlessItem()
{
    m_Children.clear();
}

bool CWindowlessItem::RouteMouse(WindowlessMouseMsg& msg, int x, int y)
{
    if (CWindowlessItem* captured = GetCapture(); captured && m_Children.count(captured))
        return captured->RouteMouse(msg, x - captured->m_x, y - captured->m_y);
    for (CWindowlessItem* child : m_Children) {
        if (x >= child->m_x && x < child->m_x + child->m_cx && y >= child->m_y && y < child->m_y + child->m_cy
            && child->IsVisible())
            return child->RouteMouse(msg, x - child->m_x, y - child->m_y);
    }
    msg.target = this;
    switch (msg.message) {
    case kWmMouseMove: OnMouseMove(msg.keyFlags, x, y); break;
    case kWmLButtonDown: OnLButtonDown(x, y); break;
    case kWmLButtonUp: OnLButtonUp(x, y); break;
    case kWmLButtonDblClk: OnLButtonDblClk(x, y); break;
    case kWmRButtonDown: OnRButtonDown(x, y); break;
    case kWmRButtonUp: OnRButtonUp(x, y); break;
    default: break;
    }
    return true;
}

void CWindowlessItem::NotifyParent(intptr_t a, intptr_t b)
{
    if (m_pParent)
        m_pParent->NotifyParent(a, b);
}

void CWindowlessItem::SetToolTip(const char* text, int)
{
    m_strToolTip = text ? text : "";
}

void CWindowlessItem::SetBkColor(ColorRef color)
{
    m_crBackground = color;
    Invalidate();
}

void CWindowlessItem::SetTextColor(ColorRef color)
{
    m_crText = color;
    Invalidate();
}

void CWindowlessItem::SetCommandId(int id)
{
    m_nCommandId = id;
}

bool CWindowlessItem::Destroy()
{
    SetToolTip(nullptr, 0);
    if (m_pParent)
        m_pParent->RemoveChild(this);
    return true;
}

QWidget* CWindowlessItem::GetHostWnd()
{
    return nullptr;
}

void CWindowlessItem::SetPosition(int x, int y)
{
    Invalidate();
    m_x = x;
    m_y = y;
    Invalidate();
}

void CWindowlessItem::SetData(int data1, int data2)
{
    m_nData1 = data1;
    m_nData2 = data2;
}

void CWindowlessItem::SetSize(int cx, int cy)
{
    Invalidate();
    m_cx = cx;
    m_cy = cy;
    Invalidate();
}

void CWindowlessItem::SetText(const std::string& text)
{
    m_strText = text;
    Invalidate();
}

std::string CWindowlessItem::GetText()
{
    return m_strText;
}

void CWindowlessItem::SetFont(const QFont* font)
{
    m_pFont = font;
    Invalidate();
}

void CWindowlessItem::InvalidateContentRect(const QRect& content)
{
    QWidget* host = FindHostWnd();
    if (!host || content.isEmpty())
        return;
    // A scroll area with a form under it scrolls the form: the form's
    // coordinates are the content coordinates.
    if (auto* area = dynamic_cast<QScrollArea*>(host); area && area->widget()) {
        // Only the part in view: the form is as large as all the content,
        // and a dirty region built of thousands of cells out of view costs
        // more with every cell added. Scrolling paints what comes into view.
        QWidget* form = area->widget();
        const QRect visible(-form->pos(), area->viewport()->size());
        const QRect part = content & visible;
        if (!part.isEmpty())
            form->update(part);
        return;
    }
    HostClientWidget(host)->update(content.translated(-HostScrollPosition(host)));
}

void CWindowlessItem::Invalidate()
{
    if (!m_bCreated)
        return;
    InvalidateContentRect(GetRectInHost());
}

void CWindowlessItem::InvalidateRect(const QRect* r)
{
    if (!m_bCreated || !r)
        return;
    QWidget* host = FindHostWnd();
    if (!host)
        return;
    // Through the rectangle in the host, so a nested item repaints where it
    // is drawn.
    const QRect host_rect = GetRectInHost();
    InvalidateContentRect(r->translated(host_rect.topLeft()));
}

void CWindowlessItem::GetClientRect(QRect* r)
{
    if (r)
        *r = QRect(0, 0, m_cx, m_cy);
}

void CWindowlessItem::ClientToScreen(QRect* r)
{
    QWidget* host = FindHostWnd();
    if (!r || !host)
        return;
    r->moveTopLeft(HostClientWidget(host)->mapToGlobal(r->topLeft()) + QPoint(m_x, m_y));
}

void CWindowlessItem::ClientToScreen(QPoint* p)
{
    QWidget* host = FindHostWnd();
    if (!p || !host)
        return;
    *p = HostClientWidget(host)->mapToGlobal(*p) + QPoint(m_x, m_y);
}

void CWindowlessItem::ScreenToClient(QRect* r)
{
    QWidget* host = FindHostWnd();
    if (!r || !host)
        return;
    r->moveTopLeft(HostClientWidget(host)->mapFromGlobal(r->topLeft()) - QPoint(m_x, m_y));
}

void CWindowlessItem::ScreenToClient(QPoint* p)
{
    QWidget* host = FindHostWnd();
    if (!p || !host)
        return;
    *p = HostClientWidget(host)->mapFromGlobal(*p) - QPoint(m_x, m_y);
}

bool CWindowlessItem::Show(int cmd)
{
    if (cmd == kSwShow) {
        SetToolTip(m_strToolTip.c_str(), 0);
        if (!m_bVisible) {
            m_bVisible = true;
            Invalidate();
        }
        return true;
    }
    if (cmd == kSwHide) {
        SetToolTip(nullptr, 0);
        if (m_bVisible) {
            m_bVisible = false;
            Invalidate();
        }
        return false;
    }
    return true;
}

bool CWindowlessItem::IsVisible()
{
    return m_bVisible;
}

void CWindowlessItem::RemoveChild(CWindowlessItem* item)
{
    m_Children.erase(item);
    if (m_pParent)
        m_pParent->RemoveChild(item);
}

void CWindowlessItem::Draw(QPainter* painter)
{
    if (!painter)
        return;
    painter->fillRect(GetRectInHost(), QColor::fromRgba(ArgbFromColorRef(m_crBackground, 255)));
    DrawChildren(painter, nullptr);
}

void CWindowlessItem::SetCapture(CWindowlessItem* item)
{
    if (m_pParent)
        m_pParent->SetCapture(item ? item : this);
}

void CWindowlessItem::ReleaseCapture(CWindowlessItem*)
{
    if (m_pParent)
        m_pParent->ReleaseCapture(this);
}

CWindowlessItem* CWindowlessItem::GetCapture()
{
    return m_pParent ? m_pParent->GetCapture() : nullptr;
}

void CWindowlessItem::OnLButtonDown(int, int) {}
void CWindowlessItem::OnLButtonUp(int, int) {}
void CWindowlessItem::OnLButtonDblClk(int, int) {}
void CWindowlessItem::OnRButtonDown(int, int) {}
void CWindowlessItem::OnRButtonUp(int, int) {}

void CWindowlessItem::OnMouseMove(uint32_t, int, int)
{
    if (!m_pParent)
        return;
    GetTopItem()->SetToolTip(m_strToolTip.c_str(), m_nId);
}

void CWindowlessItem::OnMouseLeave() {}

bool CWindowlessItem::Create(int x, int y, int cx, int cy, CWindowlessItem* parent, int commandId)
{
    m_nCommandId = commandId;
    m_x = x;
    m_y = y;
    m_cx = cx;
    m_cy = cy;
    m_pParent = parent;
    if (parent)
        parent->m_Children.insert(this);
    m_bCreated = true;
    return true;
}

QRect CWindowlessItem::GetRectInHost()
{
    QRect r(m_x, m_y, m_cx, m_cy);
    if (GetHostWnd())
        return r;
    for (CWindowlessItem* up = m_pParent; up && !up->GetHostWnd(); up = up->m_pParent)
        r.translate(up->m_x, up->m_y);
    return r;
}

void CWindowlessItem::DrawChildren(QPainter* painter, const QRect* clip)
{
    for (CWindowlessItem* child : m_Children) {
        if (!child->IsVisible())
            continue;
        if (clip && !clip->intersects(child->GetRectInHost()))
            continue;
        child->Draw(painter);
    }
}

QWidget* CWindowlessItem::FindHostWnd()
{
    for (CWindowlessItem* item = this; item; item = item->m_pParent)
        if (QWidget* host = item->GetHostWnd())
            return host;
    return nullptr;
}

CWindowlessItem* CWindowlessItem::GetTopItem()
{
    CWindowlessItem* top = this;
    while (top->m_pParent)
        top = top->m_pParent;
    return top;
}

} // namespace fw
