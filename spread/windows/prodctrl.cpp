/*
 * Implements a rotatable control that has no widget of its own and works through its owner's
 * window for repainting, cursor and messages. Position, size and angle yield cached corners, a hit
 * region and bounds in owner coordinates, which have to be renewed together when the geometry
 * changes. Painting goes from Paint through Draw to Render, which builds an upright image once and
 * keeps it until the look is freed; rotation is left to the painter. DispatchMouse turns owner
 * coordinates into local ones and picks the handler, and the handlers keep the selection, drag and
 * hover state.
 */
#include "spread/windows/prodctrl.h"

#include "controls/appaccess.h"
#include "controls/windowlessitem.h"
#include "platform/qt/postmessage.h"
#include "spread/windows/prodbasewnd.h"
#include "spread/windows/prodctrlhost.h"
#include "spread/windows/prodmessages.h"

#include <QMouseEvent>
#include <QPainter>

#include <algorithm>
#include <cmath>

namespace fw {

namespace {
constexpr double kDegToRad = 0.017453292519944444;
constexpr double kPi = 3.141592653592;
constexpr double kHalfPi = 1.570796326795;
} // namespace

uint32_t ProdMouseKeyFlags(const QMouseEvent& event)
{
    // buttons() holds the buttons still down, so on a release the released one is missing from the
    // flags.
    uint32_t flags = 0;
    const Qt::MouseButtons b = event.buttons();
    if (b & Qt::LeftButton)
        flags |= kMkLButton;
    if (b & Qt::RightButton)
        flags |= kMkRButton;
    if (b & Qt::MiddleButton)
        flags |= kMkMButton;
    if (event.modifiers() & Qt::ShiftModifier)
        flags |= kMkShift;
    if (event.modifiers() & Qt::ControlModifier)
        flags |= kMkControl;
    return flags;
}

CProdCtrl::CProdCtrl()
{
    m_crBorder = AppConfigColor("MAINFRM_BKCOLOR");
    m_crHoverBorder = m_crBorder;
}

CProdCtrl::~CProdCtrl()
{
    if (m_pOwner)
        m_pOwner->ForgetControl(this);
}

// ---- Geometry --------------------------------------------------------------------

void CProdCtrl::ComputeCorners()
{
    m_radians = m_angle * kDegToRad;
    m_cos = m_angle == 0 ? 1.0 : std::cos(m_radians);
    m_sin = m_angle == 0 ? 0.0 : std::sin(m_radians);
    m_corners = ProdCorners(m_x, m_y, m_width, m_height, m_angle);
    m_hitRegion = QRegion(ProdOutline(m_corners), Qt::WindingFill);
}

void CProdCtrl::UpdateBounds()
{
    // The margin of 4 covers the border ring, which reaches 2 pixels outside the outline. setLeft
    // and setTop move just that edge: a box from -3 to 60 becomes 0 to 60.
    QRect box = m_hitRegion.boundingRect().adjusted(-4, -4, 4, 4);
    box.setLeft(std::max(box.left(), 0));
    box.setTop(std::max(box.top(), 0));
    m_rcBounds = box;
}

int CProdCtrl::Create(int x, int y, int width, int height, double angle, int zKey, CProdCtrlHost* owner, int id)
{
    m_x = x;
    m_y = y;
    m_width = width;
    m_height = height;
    m_nRequestedWidth = width;
    m_nRequestedHeight = height;
    m_nReferenceWidth = width;
    m_nReferenceHeight = height;
    m_angle = angle;
    m_nZKey = zKey;
    m_nId = id;
    m_pOwner = owner;
    m_nPainted = 0;
    m_nVisible = 1;
    ComputeCorners();
    UpdateBounds();
    // The id and z key must be in place before Add; SetId and SetZKey take the control out of the
    // set to change them.
    if (owner)
        owner->Add(this);
    return 1;
}

// Invalidates before and after the change so that both the old and the new place are repainted.
// The look has the old size and must go, or Render would hand it out again.
void CProdCtrl::SetGeometry(int x, int y, int width, int height, double angle)
{
    Invalidate();
    m_x = x;
    m_y = y;
    m_width = width;
    m_height = height;
    m_nRequestedWidth = width;
    m_nRequestedHeight = height;
    m_angle = angle;
    ComputeCorners();
    UpdateBounds();
    FreeLook();
    Invalidate();
}

// SetGeometry leaves the reference size alone, so it stays at the last committed size until this
// call.
void CProdCtrl::CommitSize()
{
    m_nReferenceWidth = m_width;
    m_nReferenceHeight = m_height;
}

void CProdCtrl::ToOwner(QPoint& p) const
{
    const int lx = p.x(), ly = p.y();
    p = QPoint(m_x + ProdRound(lx * m_cos + ly * m_sin), m_y - ProdRound(lx * m_sin - ly * m_cos));
}

// Inverse of ToOwner by polar form: distance and direction from the rotation point, with the angle
// added back. At (10, 200) and 90 degrees, owner (10, 100) has dx = 0 and dy = -100, so the
// direction is -90; plus 90 that is 0, giving (100, 0). The result is truncated, not rounded.
void CProdCtrl::ToLocal(QPoint& p) const
{
    const int dx = p.x() - m_x;
    const int dy = p.y() - m_y;
    if (m_angle == 0) {
        p = QPoint(dx, dy);
        return;
    }
    const double r = std::sqrt(double(dx) * dx + double(dy) * dy);
    double dir;
    if (dx == 0)
        dir = dy > 0 ? kHalfPi : -kHalfPi;
    else {
        // atan covers just -90 to 90 degrees, so points left of the rotation point need half a
        // turn added.
        dir = std::atan(double(dy) / dx);
        if (dx < 0)
            dir += kPi;
    }
    p = QPoint(static_cast<int>(r * std::cos(dir + m_radians)), static_cast<int>(r * std::sin(dir + m_radians)));
}

QPolygon CProdCtrl::GetOutline() const
{
    return ProdOutline(m_corners);
}

bool CProdCtrl::HitRegion(int x, int y) const
{
    return m_hitRegion.contains(QPoint(x, y));
}

// The edges do not count: with a width of 100, x may be 1 to 99.
bool CProdCtrl::IsInsideLocal(int x, int y) const
{
    return x > 0 && x < m_width && y > 0 && y < m_height;
}

// ---- Keys --------------------------------------------------------------------------

bool CProdCtrl::SetId(int id)
{
    if (id == m_nId)
        return true;
    const bool inSet = m_pOwner && m_pOwner->Contains(this);
    // The control leaves the set before its id changes and is added again afterwards, so the owner
    // does not hold it during the change. Outside a set the id is just stored and the answer is
    // true.
    if (inSet)
        m_pOwner->Remove(this);
    m_nId = id;
    return !inSet || m_pOwner->Add(this);
}

bool CProdCtrl::SetZKey(int zKey)
{
    if (zKey == m_nZKey)
        return true;
    const bool inSet = m_pOwner && m_pOwner->Contains(this);
    if (inSet)
        m_pOwner->Remove(this);
    // Changed while the control is out of the set, as in SetId.
    m_nZKey = zKey;
    return !inSet || m_pOwner->Add(this);
}

// ---- Owner -------------------------------------------------------------------------

CProdBaseWnd* CProdCtrl::GetOwnerWnd() const
{
    return m_pOwner ? m_pOwner->GetHostWnd() : nullptr;
}

bool CProdCtrl::PostToOwner(uint32_t message, uintptr_t wParam, intptr_t lParam) const
{
    CProdBaseWnd* wnd = GetOwnerWnd();
    return wnd && PostWindowMessage(wnd, message, wParam, lParam);
}

void CProdCtrl::InvalidateOwnerRegion(const QRegion& region) const
{
    if (CProdBaseWnd* wnd = GetOwnerWnd())
        wnd->update(region);
}

bool CProdCtrl::IsOwnerReadOnly() const
{
    return m_pOwner && m_pOwner->IsReadOnly();
}

QPoint CProdCtrl::ClientToScreen(QPoint p) const
{
    CProdBaseWnd* wnd = GetOwnerWnd();
    return wnd ? wnd->mapToGlobal(p) : p;
}

QRect CProdCtrl::ClientToScreen(QRect r) const
{
    CProdBaseWnd* wnd = GetOwnerWnd();
    return wnd ? r.translated(wnd->mapToGlobal(QPoint(0, 0))) : r;
}

void CProdCtrl::CaptureMouse()
{
    if (m_pOwner)
        m_pOwner->SetCapture(this);
}

void CProdCtrl::ReleaseMouse()
{
    if (m_pOwner)
        m_pOwner->ReleaseCapture(this);
}

void CProdCtrl::ScheduleChangeNotice()
{
    if (CProdBaseWnd* wnd = GetOwnerWnd())
        wnd->ScheduleChangeNotice();
}

void CProdCtrl::SetCursor(const QCursor& cursor)
{
    CProdBaseWnd* wnd = GetOwnerWnd();
    if (!wnd)
        return;
    // Saved on the first call only; a second call would otherwise store the control's own cursor
    // and OnMouseLeave would bring that back.
    if (!m_savedCursor)
        m_savedCursor = wnd->cursor();
    wnd->setCursor(cursor);
}

void CProdCtrl::ResetCursorToArrow()
{
    if (!m_savedCursor)
        return;
    if (CProdBaseWnd* wnd = GetOwnerWnd())
        wnd->setCursor(Qt::ArrowCursor);
    m_savedCursor.reset();
}

void CProdCtrl::NotifyChanged()
{
    if (m_pOwner)
        PostToOwner(kMsgProdCtrlMoved, static_cast<uintptr_t>(m_nId), 0);
}

// ---- State ---------------------------------------------------------------------------

void CProdCtrl::SetVisible(bool visible)
{
    const int v = visible ? 1 : 0;
    if (v == m_nVisible)
        return;
    m_nVisible = v;
    Invalidate();
}

void CProdCtrl::SetSelected(bool selected)
{
    const int v = selected ? 1 : 0;
    if (v == m_nSelected)
        return;
    m_nSelected = v;
    // Here the look is rebuilt at the next Draw; otherwise the cached one stays and just its
    // border is drawn again.
    if (m_pOwner && m_pOwner->IsFreeLayout(-1) && !IsSymbol())
        FreeLook();
    InvalidateBorder();
}

// Takes over appearance and effect settings; position, size, id, z key and owner remain this
// control's own.
void CProdCtrl::CopyFrom(const CProdCtrl& other)
{
    m_nHover = other.m_nHover;
    m_nTransparent = other.m_nTransparent;
    m_crEmptyFill = other.m_crEmptyFill;
    m_crFill = other.m_crFill;
    m_crBorder = other.m_crBorder;
    m_crHoverBorder = other.m_crHoverBorder;
    m_radians = other.m_radians;
    SetSymbol(other.m_nSymbol);
    m_nPlaceholderWidth = other.m_nPlaceholderWidth;
    m_nPlaceholderHeight = other.m_nPlaceholderHeight;
    m_nIgnoreEmpty = other.m_nIgnoreEmpty;
    SetTextAndImage(other.m_nTextAndImage);
    m_strOrgType = other.m_strOrgType;
    m_strColorManipulation = other.m_strColorManipulation;
    m_nFill = other.m_nFill;
    m_nAutoFix = other.m_nAutoFix;
    m_nEffectId = other.m_nEffectId;
    m_nEffectCategoryId = other.m_nEffectCategoryId;
}

// The base takes no drops: DropContent, DropEffect and OnDragOver answer 0 as well.
int CProdCtrl::CanAcceptDrop(int)
{
    return 0;
}

int CProdCtrl::Detach()
{
    m_strTooltip.clear();
    if (m_pOwner)
        m_pOwner->Remove(this);
    FreeLook();
    return 1;
}

int CProdCtrl::DropContent(const std::string&, const QImage*, int, int)
{
    return 0;
}

int CProdCtrl::DropEffect(uint32_t)
{
    return 0;
}

// ---- Invalidation ---------------------------------------------------------------------

void CProdCtrl::Invalidate()
{
    m_nPainted = 0;
    if (!m_pOwner || !m_nVisible)
        return;
    // The hit region alone would miss the outer 2 pixels of the border ring.
    InvalidateBorder();
    InvalidateOwnerRegion(m_hitRegion);
}

void CProdCtrl::InvalidateBorder()
{
    m_nPainted = 0;
    if (!m_pOwner || !m_nVisible)
        return;
    auto ring = [this](int l, int t, int r, int b) {
        QPolygon poly;
        for (QPoint p : {QPoint(l, t), QPoint(r, t), QPoint(r, b), QPoint(l, b)})
            poly << OwnerOf(p);
        return QRegion(poly, Qt::WindingFill);
    };
    // For a 100 x 50 control the band runs from local (-2, -2) to (102, 52) with (2, 2) to (98,
    // 48) cut out, and it turns with the control. The inside is not marked for repainting.
    const QRegion outer = ring(-2, -2, m_width + 2, m_height + 2);
    const QRegion inner = ring(2, 2, m_width - 2, m_height - 2);
    InvalidateOwnerRegion(outer.subtracted(inner));
}

// ---- Look and painting -----------------------------------------------------------------

QImage* CProdCtrl::Render()
{
    if (!m_look.isNull())
        return &m_look;
    if (m_width + 2 <= 0 || m_height + 2 <= 0)
        return nullptr;
    // One spare pixel on each side: a 100 x 50 control gets a 102 x 52 image, and local (0, 0) is
    // its pixel (1, 1).
    QImage look(m_width + 2, m_height + 2, QImage::Format_ARGB32_Premultiplied);
    if (look.isNull())
        return nullptr;
    look.fill(Qt::transparent);
    // An empty control is filled even when it is transparent.
    if (IsEmpty()) {
        QPainter p(&look);
        p.fillRect(QRect(1, 1, m_width, m_height), ToQColor(m_crEmptyFill));
    } else if (!m_nTransparent) {
        QPainter p(&look);
        p.fillRect(QRect(1, 1, m_width, m_height), ToQColor(m_crFill));
    }
    m_look = look;
    return &m_look;
}

// Strokes into the cached look at each Draw, so a changed hover state shows without a new Render.
void CProdCtrl::DrawBorder()
{
    if (IsSymbol() || IsOwnerReadOnly() || m_look.isNull())
        return;
    QPainter p(&m_look);
    p.setPen(QPen(ToQColor(m_nHover ? m_crHoverBorder : m_crBorder), 1));
    p.setBrush(Qt::NoBrush);
    // A stroked rectangle covers size + 1: the outline lies on local 0 and
    // width (the look's pixels 1 and width + 1).
    p.drawRect(QRect(1, 1, m_width, m_height));
}

// Expects the painter's origin at the control's corner, as Paint sets it. A look that cannot be
// made still counts as painted.
void CProdCtrl::Draw(QPainter& painter)
{
    if (m_look.isNull() && !Render()) {
        m_nPainted = 1;
        return;
    }
    DrawBorder();
    painter.drawImage(QRect(-1, -1, m_width + 2, m_height + 2), m_look);
    m_nPainted = 1;
}

void CProdCtrl::Paint(QPainter& painter, const QRect* clip)
{
    if (clip && !clip->intersects(m_rcBounds))
        return;
    painter.save();
    painter.translate(m_x, m_y);
    if (m_angle != 0) {
        // QPainter turns clockwise for positive angles, while the control's angle counts
        // counter-clockwise.
        painter.rotate(static_cast<float>(-m_angle));
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
    }
    Draw(painter);
    painter.restore();
}

// ---- Mouse --------------------------------------------------------------------------------

int CProdCtrl::DispatchMouse(ProdMouseMsg& msg, int x, int y)
{
    m_ptCurMouse = QPoint(x, y);
    const QPoint local = LocalOf(QPoint(x, y));
    if (m_pOwner)
        m_pOwner->SetHover(this);
    const uint32_t f = msg.keyFlags;
    const int lx = local.x(), ly = local.y();
    switch (msg.message) {
    case kWmMouseMove:
        msg.result = OnMouseMove(f, lx, ly);
        break;
    case kWmLButtonDown:
        // A press starts from zero movement; for other messages the handler still sees the
        // position of the message before.
        m_ptPrevMouse = m_ptCurMouse;
        msg.result = OnLButtonDown(f, lx, ly);
        break;
    case kWmLButtonUp:
        msg.result = OnLButtonUp(f, lx, ly);
        break;
    case kWmLButtonDblClk:
        msg.result = OnLButtonDblClk(f, lx, ly);
        break;
    case kWmRButtonDown:
        msg.result = OnRButtonDown(f, lx, ly);
        break;
    case kWmRButtonUp:
        msg.result = OnRButtonUp(f, lx, ly);
        break;
    case kMsgProdDragOver:
        msg.result = OnDragOver(f, lx, ly);
        break;
    // An unknown message leaves msg.result as it was, yet the control is still reported as the
    // target.
    default:
        break;
    }
    m_ptPrevMouse = m_ptCurMouse;
    msg.control = this;
    return 1;
}

int CProdCtrl::OnLButtonDown(uint32_t, int x, int y)
{
    if (IsSymbol())
        return 0;
    // Without an owner the press is consumed but starts no drag.
    if (!m_pOwner)
        return 1;
    m_pOwner->Select(this);
    CaptureMouse();
    m_ptDragStart = QPoint(x, y);
    m_nDragging = 1;
    m_pOwner->NotifySelectionChanged();
    return 1;
}

int CProdCtrl::OnLButtonUp(uint32_t, int, int)
{
    if (m_nDragging) {
        ReleaseMouse();
        m_nDragging = 0;
        m_nDragKind = 0;
    }
    return 1;
}

int CProdCtrl::OnLButtonDblClk(uint32_t, int, int)
{
    return 1;
}

int CProdCtrl::OnRButtonDown(uint32_t, int, int)
{
    return 1;
}

int CProdCtrl::OnRButtonUp(uint32_t, int, int)
{
    return 1;
}

int CProdCtrl::OnMouseMove(uint32_t, int, int)
{
    if (!m_nHover)
        OnHoverStart();
    if (m_pOwner)
        m_pOwner->SetToolTip(m_strTooltip, m_nId);
    return 1;
}

// Ends what OnMouseMove and SetCursor began: the hover border and the borrowed window cursor.
int CProdCtrl::OnMouseLeave()
{
    if (m_nHover)
        OnHoverEnd();
    if (m_savedCursor) {
        if (CProdBaseWnd* wnd = GetOwnerWnd())
            wnd->setCursor(*m_savedCursor);
        m_savedCursor.reset();
    }
    return 1;
}

int CProdCtrl::OnDragOver(uint32_t, int, int)
{
    return 0;
}

void CProdCtrl::OnHoverStart()
{
    if (m_nHover)
        return;
    m_nHover = 1;
    InvalidateBorder();
}

void CProdCtrl::OnHoverEnd()
{
    if (!m_nHover)
        return;
    m_nHover = 0;
    InvalidateBorder();
}

} // namespace fw
