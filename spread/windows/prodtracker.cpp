/*
 * Draws and drives a rotatable selection frame laid over another control, the target. Attach
 * copies the target's geometry, and HitTest turns a local point into a drag kind that the mouse
 * handlers and Drag share. During a drag the changes go into the frame's own position, size and
 * angle while the target keeps its old geometry, which ResizeCorner and Rotate use as their fixed
 * reference. OnLButtonUp then hands the result to the target and notifies it. The painted look is
 * cached and depends on size, so a resize has to drop it, while a move or rotation can keep it.
 */
#include "spread/windows/prodtracker.h"

#include "controls/appaccess.h"
#include "spread/windows/prodbasewnd.h"
#include "spread/windows/prodctrlhost.h"

#include <QPainter>

#include <algorithm>
#include <cmath>

namespace fw {

namespace {
constexpr double kDegToRad = 0.017453292519944444;
// Used by Rotate, while FrameToOwner uses kDegToRad. The two part in the 13th significant digit, a
// difference far below a pixel at screen sizes.
constexpr double kRotateDegToRad = 0.017453292519955556;
constexpr double kRadToDeg = 57.29577951304208;

double Distance(double x1, double y1, double x2, double y2)
{
    return std::sqrt((x1 - x2) * (x1 - x2) + (y1 - y2) * (y1 - y2));
}
} // namespace

CProdTracker::CProdTracker()
{
    m_nKind = kProdKindTracker;
    m_crFree = AppConfigColor("MAINFRM_BKCOLOR");
    m_crFixed = AppConfigColor("ACTIVE_PAGE_COLOR");
    // The marker's width becomes the handle size, which also sets the hit radius, the margins of
    // the look and the hole in the hit region. Without a usable image the default of 10 stays and
    // Render paints dots instead.
    m_handleImage = AppSkinBitmap("markerdot.png");
    if (!m_handleImage.isNull() && m_handleImage.width() > 0)
        m_nHandleSize = m_handleImage.width();
    else
        m_handleImage = QImage();
}

CProdTracker::~CProdTracker()
{
    FreeLook();
}

// A missing target, or one without an owner, counts as fixed, so HitTest and Drag refuse to act
// and Render draws the bare outline. A true result therefore also guarantees that m_pTarget is not
// null.
bool CProdTracker::TargetIsFree() const
{
    return m_pTarget && m_pTarget->GetOwner() && m_pTarget->GetOwner()->IsFreeLayout(-1);
}

// Maps a frame point to owner coordinates with y pointing down, so positive angles turn
// counterclockwise on screen. At 90 degrees the local point (10, 0) lands 10 pixels above the
// frame's origin.
QPoint CProdTracker::FrameToOwner(int lx, int ly) const
{
    const double a = m_angle * kDegToRad;
    const double c = std::cos(a);
    const double s = std::sin(a);
    return QPoint(m_x + ProdRound(lx * c + ly * s), m_y - ProdRound(lx * s - ly * c));
}

// ---- Attachment ---------------------------------------------------------------------

void CProdTracker::Release()
{
    // The target is a borrowed pointer that the destructor leaves alone. Nothing here learns when
    // the control goes away, so the frame must be released or attached elsewhere before its target
    // is destroyed.
    m_pTarget = nullptr;
    Empty();
    Invalidate();
    SetVisible(false);
}

void CProdTracker::Attach(CProdCtrl* control)
{
    Release();
    if (!control)
        return;
    // Set before the geometry, so that whatever asks TargetIsFree from here on judges the new
    // control.
    m_pTarget = control;
    SetGeometry(control->GetX(), control->GetY(), control->GetWidth(), control->GetHeight(), control->GetAngle());
    SetVisible(true);
}

// ---- Region and look -----------------------------------------------------------------

void CProdTracker::UpdateBounds()
{
    // The region is a ring with a tower for the rotation handle, each point turned with the frame.
    // With the default sizes a 200 by 100 frame spans -10 to 210 across and -10 to 110 down, the
    // tower covers x 85 to 115 up to y -55, and the hole runs from (10, 10) to (190, 90), leaving
    // the target's middle outside the region.
    const int m = m_nRingMargin, r = m_nHandleSize, s = m_nStemLength;
    const int w = m_width, h = m_height, c = w / 2;
    QPolygon outer;
    for (QPoint p : {QPoint(-2 * m, -2 * m), QPoint(c - r - m, -2 * m), QPoint(c - r - m, -2 * m - r - s),
                     QPoint(c + r + m, -2 * m - r - s), QPoint(c + r + m, -2 * m), QPoint(w + 2 * m, -2 * m),
                     QPoint(w + 2 * m, h + 2 * m), QPoint(-2 * m, h + 2 * m), QPoint(-2 * m, -2 * m)})
        outer << FrameToOwner(p.x(), p.y());
    QPolygon inner;
    for (QPoint p : {QPoint(r, r), QPoint(w - r, r), QPoint(w - r, h - r), QPoint(r, h - r), QPoint(r, r)})
        inner << FrameToOwner(p.x(), p.y());
    m_hitRegion = QRegion(outer, Qt::WindingFill).subtracted(QRegion(inner, Qt::WindingFill));
    m_rcBounds = m_hitRegion.boundingRect();
}

QImage* CProdTracker::Render()
{
    if (!m_look.isNull())
        return &m_look;
    // The picture is unrotated, with a handle's width to spare around the frame and the stem above
    // it. With the defaults a 200 by 100 frame needs 220 by 155 pixels, its top left corner at
    // (10, 45).
    const int r = m_nHandleSize, s = m_nStemLength, w = m_width, h = m_height;
    if (w + 2 * r <= 0 || h + s + 2 * r <= 0)
        return nullptr;
    QImage look(w + 2 * r, h + s + 2 * r, QImage::Format_ARGB32_Premultiplied);
    if (look.isNull())
        return nullptr;
    look.fill(Qt::transparent);
    const bool free = TargetIsFree();
    const QColor colour = ToQColor(m_pTarget && free ? m_crFree : m_crFixed);
    QPainter p(&look);
    p.setPen(QPen(colour, 1));
    p.setBrush(Qt::NoBrush);
    p.drawRect(QRect(r, r + s, w, h));
    if (free) {
        auto handle = [&](int cx, int cy) {
            const QRect box(cx - r / 2, cy - r / 2, r, r);
            if (!m_handleImage.isNull()) {
                p.drawImage(box, m_handleImage);
            } else {
                p.save();
                p.setRenderHint(QPainter::Antialiasing);
                p.setPen(Qt::NoPen);
                p.setBrush(colour);
                p.drawEllipse(box);
                p.restore();
            }
        };
        const int top = r + s;
        handle(r, top);
        handle(r + w, top);
        handle(r, top + h);
        handle(r + w, top + h);
        p.drawLine(r + w / 2, top, r + w / 2, r);
        handle(r + w / 2, r);
        // Edge handles change one side alone and so alter the proportions; they are offered just
        // for effect id 0. HitTest applies the same condition, and the two must agree or a handle
        // would be visible but dead.
        if (m_pTarget->GetEffectId() == 0) {
            handle(r + w / 2, top);
            handle(r, top + h / 2);
            handle(r + w, top + h / 2);
            handle(r + w / 2, top + h);
        }
    }
    p.end();
    m_look = look;
    return &m_look;
}

void CProdTracker::Draw(QPainter& painter)
{
    if (m_look.isNull() && !Render()) {
        MarkPainted();
        return;
    }
    // Shifts the picture so that its pixel (r, r + s), the frame's corner in Render, falls on the
    // local origin.
    painter.drawImage(QPoint(-m_nHandleSize, -(m_nHandleSize + m_nStemLength)), m_look);
    MarkPainted();
}

// ---- Hit test and mouse ------------------------------------------------------------------

int CProdTracker::HitTest(int x, int y)
{
    // Besides answering, a hit test sets m_nDragKind, which the next button press relies on. A
    // fixed target clears it, so no drag can start.
    if (!TargetIsFree()) {
        m_nDragKind = kTrackNone;
        return 0;
    }
    const int r = m_nHandleSize, w = m_width, h = m_height;
    const bool noEffect = m_pTarget->GetEffectId() == 0;
    struct Test {
        bool hit;
        int kind;
        Qt::CursorShape cursor;
    };
    // The order is the priority, as the first hit wins: corners, edges, rotation, then the move
    // band that runs beneath them. The radius is the full handle size, twice that of the drawn
    // dot, so near misses still grab.
    const Test tests[] = {
        {Distance(x, y, 0, 0) <= r, kTrackTopLeft, Qt::SizeFDiagCursor},
        {Distance(x, y, w, 0) <= r, kTrackTopRight, Qt::SizeBDiagCursor},
        {Distance(x, y, 0, h) <= r, kTrackBottomLeft, Qt::SizeBDiagCursor},
        {Distance(x, y, w, h) <= r, kTrackBottomRight, Qt::SizeFDiagCursor},
        {noEffect && Distance(x, y, w / 2, 0) <= r, kTrackTop, Qt::SizeVerCursor},
        {noEffect && Distance(x, y, 0, h / 2) <= r, kTrackLeft, Qt::SizeHorCursor},
        {noEffect && Distance(x, y, w, h / 2) <= r, kTrackRight, Qt::SizeHorCursor},
        {noEffect && Distance(x, y, w / 2, h) <= r, kTrackBottom, Qt::SizeVerCursor},
        {Distance(x, y, w / 2, -m_nStemLength) <= r, kTrackRotate, Qt::SizeHorCursor},
        {x >= 0 && x < w && y >= 0 && y < h
             && (x < kMoveBand || y < kMoveBand || x >= w - kMoveBand || y >= h - kMoveBand),
         kTrackMove, Qt::SizeAllCursor},
    };
    for (const Test& t : tests) {
        if (t.hit) {
            SetCursor(QCursor(t.cursor));
            m_nDragKind = t.kind;
            return 1;
        }
    }
    ResetCursorToArrow();
    m_nDragKind = kTrackNone;
    return 0;
}

int CProdTracker::OnLButtonDown(uint32_t, int x, int y)
{
    if (!HitTest(x, y))
        return 0;
    if (m_pTarget) {
        // The limits and the free state of both pages are read once here and hold for the whole
        // drag; Drag and the resize steps use these copies.
        const QSize max = m_pTarget->GetMaxSize();
        m_nMaxWidth = max.width();
        m_nMaxHeight = max.height();
        if (m_pOwner) {
            m_nPage1Free = m_pOwner->IsFreeLayout(1) ? 1 : 0;
            m_nPage2Free = m_pOwner->IsFreeLayout(2) ? 1 : 0;
        }
    }
    CaptureMouse();
    m_ptDragStart = QPoint(x, y);
    m_nDragging = 1;
    return 1;
}

int CProdTracker::OnMouseMove(uint32_t, int x, int y)
{
    // The hit test is skipped during a drag, so the kind chosen at the press stays in force even
    // when the pointer passes over another handle.
    if (m_nDragging) {
        if (m_nDragKind != kTrackNone)
            Drag(x, y);
        return 1;
    }
    return HitTest(x, y);
}

int CProdTracker::OnLButtonUp(uint32_t, int, int)
{
    if (!m_nDragging)
        return 0;
    ReleaseMouse();
    m_nDragging = 0;
    m_nDragKind = kTrackNone;
    if (m_pTarget) {
        // Target and geometry are copied first, so the values passed on are those of the drag's
        // last step even if one of the calls changes this frame. The notification comes last, when
        // target and frame agree again.
        CProdCtrl* target = m_pTarget;
        const int x = m_x, y = m_y, w = m_width, h = m_height;
        const double angle = m_angle;
        target->CommitSize();
        target->SetGeometry(x, y, w, h, angle);
        SetGeometry(x, y, w, h, angle);
        target->NotifyChanged();
    }
    return 1;
}

int CProdTracker::OnRButtonDown(uint32_t flags, int x, int y)
{
    // The point is passed on unconverted, because frame and target share the same geometry outside
    // a drag and thus the same local coordinates.
    if (m_pTarget && IsInsideLocal(x, y))
        return m_pTarget->OnRButtonDown(flags, x, y);
    return 0;
}

int CProdTracker::OnRButtonUp(uint32_t flags, int x, int y)
{
    if (m_pTarget && IsInsideLocal(x, y))
        return m_pTarget->OnRButtonUp(flags, x, y);
    return 0;
}

// ---- Dragging -------------------------------------------------------------------------------

int CProdTracker::UpdateSize(int current, int requestedBefore, int requestedAfter, int maximum)
{
    // The requested size follows the mouse without limits, and the edge rests while it stays
    // beyond one. With a maximum of 200, a request going from 190 to 215 gives 200, from 215 to
    // 230 changes nothing, and from 205 to 195 gives 195. A maximum of 0 means no limit.
    if ((maximum > 0 && maximum < requestedBefore && maximum < requestedAfter)
        || (requestedBefore < kMinSize && requestedAfter < kMinSize))
        return current;
    int size = std::max(requestedAfter, kMinSize);
    if (maximum > 0)
        size = std::min(size, maximum);
    return size;
}

void CProdTracker::ResizeLeft(int delta)
{
    const int q0 = m_nRequestedWidth;
    m_nRequestedWidth -= delta;
    const int old = m_width;
    m_width = UpdateSize(m_width, q0, m_nRequestedWidth, m_nMaxWidth);
    // Moves by the change really applied, not by delta, so the edge stops when the size does. A
    // width of 100 with a delta of 95 requests 5, gets 10, and shifts x by 90.
    m_x += old - m_width;
}

void CProdTracker::ResizeRight(int delta)
{
    const int q0 = m_nRequestedWidth;
    m_nRequestedWidth += delta;
    m_width = UpdateSize(m_width, q0, m_nRequestedWidth, m_nMaxWidth);
}

void CProdTracker::ResizeTop(int delta)
{
    const int q0 = m_nRequestedHeight;
    m_nRequestedHeight -= delta;
    const int old = m_height;
    m_height = UpdateSize(m_height, q0, m_nRequestedHeight, m_nMaxHeight);
    m_y += old - m_height;
}

void CProdTracker::ResizeBottom(int delta)
{
    const int q0 = m_nRequestedHeight;
    m_nRequestedHeight += delta;
    m_height = UpdateSize(m_height, q0, m_nRequestedHeight, m_nMaxHeight);
}

void CProdTracker::ResizeCorner(QPoint local, int kind)
{
    // A positive height also keeps the diagonal D above zero for the divisions below.
    if (!m_pTarget || m_pTarget->GetHeight() <= 0)
        return;
    // The pointer goes through owner coordinates into the target's system. The target stays put
    // during the drag, so each step starts from the original size and rounding errors do not add
    // up.
    const QPoint p = m_pTarget->LocalOf(OwnerOf(local));
    const int px = p.x(), py = p.y();
    const int W = m_pTarget->GetWidth(), H = m_pTarget->GetHeight();
    const double D = std::sqrt(double(W) * W + double(H) * H);
    QPoint anchor;
    bool tooClose = false;
    switch (kind) {
    case kTrackTopLeft:
        anchor = QPoint(W, H);
        tooClose = W - px < kMinSize || H - py < kMinSize;
        break;
    case kTrackTopRight:
        anchor = QPoint(0, H);
        tooClose = px < kMinSize || H - py < kMinSize;
        break;
    case kTrackBottomLeft:
        anchor = QPoint(W, 0);
        tooClose = W - px < kMinSize || py < kMinSize;
        break;
    case kTrackBottomRight:
        anchor = QPoint(0, 0);
        tooClose = px < kMinSize || py < kMinSize;
        break;
    default:
        return;
    }
    if (tooClose)
        return;
    // The pointer's distance from the opposite corner becomes the new diagonal, which keeps the
    // proportions. For a 400 by 300 target D is 500, so a distance of 250 gives 200 by 150.
    const double L = Distance(px, py, anchor.x(), anchor.y());
    const int nw = static_cast<int>(L * W / D);
    const int nh = static_cast<int>(L * H / D);
    m_nRequestedWidth = nw;
    m_nRequestedHeight = nh;
    // A step beyond either maximum is dropped whole; clamping one side would break the
    // proportions.
    if ((m_nMaxWidth > 0 && nw > m_nMaxWidth) || (m_nMaxHeight > 0 && nh > m_nMaxHeight))
        return;
    // The new top left corner in the target's coordinates, chosen so that the anchor stays still.
    // Shrinking 400 by 300 to 200 by 150 from the top left puts it at (200, 150).
    QPoint corner;
    switch (kind) {
    case kTrackTopLeft:
        corner = QPoint(W - nw, H - nh);
        break;
    case kTrackTopRight:
        corner = QPoint(0, H - nh);
        break;
    case kTrackBottomLeft:
        corner = QPoint(W - nw, 0);
        break;
    default:
        corner = QPoint(0, 0);
        break;
    }
    m_pTarget->ToOwner(corner);
    SetGeometry(corner.x(), corner.y(), nw, nh, m_angle);
}

double CProdTracker::SnapAngle(double raw)
{
    // The angle is whole by now, so the tests below catch a difference of one degree at most. A
    // raw 87.6 becomes 89 and snaps to 90, while 87.5 becomes 88 and stays.
    double angle = std::ceil(raw + 0.5);
    if (std::fabs(angle) < 2)
        angle = 0;
    else if (std::fabs(angle - 90) < 2)
        angle = 90;
    else if (std::fabs(angle - 180) < 2)
        angle = 180;
    else if (std::fabs(angle - 270) < 2)
        angle = 270;
    else if (std::fabs(angle - 360) < 2)
        angle = 0;
    return angle;
}

void CProdTracker::Rotate(QPoint local)
{
    if (!m_pTarget)
        return;
    const int W = m_pTarget->GetWidth(), H = m_pTarget->GetHeight();
    const QPoint centre = m_pTarget->OwnerOf(QPoint(W / 2, H / 2));
    const QPoint mouse = OwnerOf(local);
    const int cx = centre.x(), cy = centre.y(), mx = mouse.x(), my = mouse.y();
    double raw;
    // Straight above or below the centre the slope would divide by zero. Elsewhere angles grow
    // counterclockwise from the top: a pointer level with the centre gives 90 on the left and 270
    // on the right.
    if (mx == cx) {
        raw = cy - my <= 0 ? 180 : 0;
    } else {
        const double l = std::atan(double(cy - my) / double(cx - mx)) * kRadToDeg;
        raw = cx - mx >= 0 ? 90 - l : 270 - l;
    }
    const double angle = SnapAngle(raw);
    const double a = angle * kRotateDegToRad;
    const double sn = std::sin(a), cs = std::cos(a);
    const double hw = std::ceil(W * 0.5), hh = std::ceil(H * 0.5);
    m_angle = angle;
    // Turning about the centre moves the top left corner, so it is worked back from the centre by
    // the rotated half diagonal.
    m_x = cx - static_cast<int>(std::ceil(sn * hh + cs * hw + 0.5));
    m_y = cy + static_cast<int>(std::ceil(sn * hw - cs * hh + 0.5));
}

void CProdTracker::Drag(int x, int y)
{
    if (!m_pTarget || !TargetIsFree())
        return;
    const int sx = m_x, sy = m_y, sw = m_width, sh = m_height;
    const double sa = m_angle;
    // Marks the old area for repainting before the geometry changes, as UpdateBounds replaces the
    // region.
    InvalidateOwnerRegion(m_hitRegion);
    // Moves and edge drags add up mouse steps, whereas corners and rotation work from the
    // pointer's current position.
    const QPoint delta = m_ptCurMouse - m_ptPrevMouse;
    switch (m_nDragKind) {
    case kTrackMove:
        m_x += delta.x();
        m_y += delta.y();
        break;
    case kTrackLeft:
        ResizeLeft(delta.x());
        break;
    case kTrackRight:
        ResizeRight(delta.x());
        break;
    case kTrackTop:
        ResizeTop(delta.y());
        break;
    case kTrackBottom:
        ResizeBottom(delta.y());
        break;
    case kTrackTopLeft:
    case kTrackTopRight:
    case kTrackBottomLeft:
    case kTrackBottomRight:
        ResizeCorner(QPoint(x, y), m_nDragKind);
        break;
    case kTrackRotate:
        Rotate(QPoint(x, y));
        break;
    default:
        break;
    }
    ComputeCorners();
    UpdateBounds();
    const int r = m_nHandleSize;
    const QRect& b = m_rcBounds;
    auto allowed = [this](int page) {
        if (page == 1)
            return m_nPage1Free != 0;
        if (page == 2)
            return m_nPage2Free != 0;
        return true;
    };
    // The step is judged at the two upper corners of the bounding box, drawn in by a handle's
    // size. Page numbers other than 1 and 2 do not block it.
    const int p1 = m_pOwner ? m_pOwner->PageAtPoint(b.left() + r, b.top() + r) : 0;
    const int p2 = m_pOwner ? m_pOwner->PageAtPoint(b.left() + b.width() - r, b.top() + r) : 0;
    if (allowed(p1) && allowed(p2)) {
        // Relies on the corner and edge kinds being numbered in one run, 2 to 9.
        if (m_nDragKind >= kTrackTopLeft && m_nDragKind <= kTrackBottom)
            FreeLook();
        InvalidateOwnerRegion(m_hitRegion);
    } else {
        // A refused step restores the saved geometry and then its corners and bounds. The cached
        // look was not dropped and still fits the old size.
        m_x = sx;
        m_y = sy;
        m_width = sw;
        m_height = sh;
        m_angle = sa;
        ComputeCorners();
        UpdateBounds();
    }
    m_ptDragStart = QPoint(x, y);
}

} // namespace fw
