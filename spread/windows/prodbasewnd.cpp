/*
 * Places a child widget on the bounding box of a possibly turned rectangle, masks it to the
 * polygon and tracks whether the mouse is over it. SetGeometry stores the unturned rectangle and
 * has ComputeCorners derive the window-relative corners and the hit region, on which masking,
 * repainting and hit testing of a turned window rely. Hover starts with a mouse move inside the
 * shape and ends when a timer tick finds the cursor outside. The corner, outline and rounding
 * functions also serve the windowless controls.
 */
#include "spread/windows/prodbasewnd.h"

#include "controls/appaccess.h"
#include "spread/windows/prodmessages.h"

#include <QCursor>
#include <QMouseEvent>
#include <QTimerEvent>

#include <algorithm>
#include <cmath>

namespace fw {

namespace {
constexpr double kDegToRad = 0.017453292519944444;
} // namespace

int ProdRound(double v)
{
    // Adding 0.5 and truncating would pull negative terms toward zero and
    // turned corners inward by up to a pixel on each axis; halves go up.
    return static_cast<int>(std::floor(v + 0.5));
}

// A 100 x 50 rectangle at (10, 200) turned by 90 degrees has cw = 0, sw = 100, sh = 50 and ch = 0,
// which gives the corners (10, 200), (10, 100), (60, 200) and (60, 100).
std::array<QPoint, 4> ProdCorners(int x, int y, int width, int height, double angle)
{
    if (angle == 0)
        return {QPoint(x, y), QPoint(x + width, y), QPoint(x, y + height), QPoint(x + width, y + height)};
    const double a = angle * kDegToRad;
    const double c = std::cos(a);
    const double s = std::sin(a);
    const int cw = ProdRound(c * width);
    const int sw = ProdRound(s * width);
    const int sh = ProdRound(s * height);
    const int ch = ProdRound(c * height);
    return {QPoint(x, y), QPoint(x + cw, y - sw), QPoint(x + sh, y + ch), QPoint(x + cw + sh, y - sw + ch)};
}

QPolygon ProdOutline(const std::array<QPoint, 4>& corners)
{
    QPolygon poly;
    // The corners are stored row by row; walking them as 0, 1, 2, 3 would cross the shape
    // diagonally.
    poly << corners[0] << corners[1] << corners[3] << corners[2] << corners[0];
    return poly;
}

CProdBaseWnd::CProdBaseWnd(QWidget* parent) : QWidget(parent), m_Timers(this)
{
    m_crFrame = AppConfigColor("MAINFRM_BKCOLOR");
    setObjectName(QStringLiteral("DunmereProdWnd"));
    // Moves without a button held drive hover; the derived window paints
    // every pixel itself.
    setMouseTracking(true);
    setAttribute(Qt::WA_NoSystemBackground);
}

CProdBaseWnd::~CProdBaseWnd() = default;

bool CProdBaseWnd::Create(int x, int y, int width, int height, double angle, QWidget* parent, int id)
{
    if (!parent)
        return false;
    m_nId = id;
    if (parentWidget() != parent)
        setParent(parent);
    SetGeometry(x, y, width, height, angle);
    // setParent hides a widget, so it must be shown again.
    show();
    return true;
}

// The box is found in the parent's coordinates, then its top-left is subtracted from each corner.
// For 100 x 50 at (10, 200) and 90 degrees the box starts at (10, 100), so corner 0 becomes (0,
// 100).
QRect CProdBaseWnd::ComputeCorners()
{
    m_radians = m_angle * kDegToRad;
    m_cos = m_angle == 0 ? 1.0 : std::cos(m_radians);
    m_sin = m_angle == 0 ? 0.0 : std::sin(m_radians);
    const std::array<QPoint, 4> owner = ProdCorners(m_x, m_y, m_width, m_height, m_angle);
    int minX = owner[0].x(), minY = owner[0].y(), maxX = minX, maxY = minY;
    for (const QPoint& p : owner) {
        minX = std::min(minX, p.x());
        minY = std::min(minY, p.y());
        maxX = std::max(maxX, p.x());
        maxY = std::max(maxY, p.y());
    }
    for (size_t i = 0; i < owner.size(); ++i)
        m_corners[i] = owner[i] - QPoint(minX, minY);
    m_hitRegion = QRegion(ProdOutline(m_corners), Qt::WindingFill);
    return QRect(minX, minY, maxX - minX, maxY - minY);
}

void CProdBaseWnd::SetGeometry(int x, int y, int width, int height, double angle)
{
    m_x = x;
    m_y = y;
    m_width = width;
    m_height = height;
    m_angle = angle;
    // The window is the box of the turned rectangle, masked to it.
    setGeometry(ComputeCorners());
    // ComputeCorners has just renewed m_hitRegion. Without clearMask a window turned back to 0
    // degrees would stay cut to its old polygon.
    if (IsRotated())
        setMask(m_hitRegion);
    else
        clearMask();
    update();
}

void CProdBaseWnd::OnMouseEnter()
{
    if (m_bHover)
        return;
    m_bHover = true;
    m_Timers.SetTimer(kTimerProdHover, kProdHoverPollMs);
    InvalidateFrame();
}

void CProdBaseWnd::OnMouseLeave()
{
    if (!m_bHover)
        return;
    m_Timers.KillTimer(kTimerProdHover);
    m_bHover = false;
    InvalidateFrame();
}

void CProdBaseWnd::InvalidateFrame()
{
    // The sides of a turned frame run slantwise, so the whole polygon is repainted; an upright
    // frame needs just four one-pixel strips.
    if (IsRotated()) {
        update(m_hitRegion);
        return;
    }
    const QRect r = rect();
    update(QRect(r.left(), r.top(), 1, r.height()));
    update(QRect(r.right(), r.top(), 1, r.height()));
    update(QRect(r.left(), r.top(), r.width(), 1));
    update(QRect(r.left(), r.bottom(), r.width(), 1));
}

void CProdBaseWnd::InvalidateAll()
{
    if (IsRotated())
        update(m_hitRegion);
    else
        update();
}

void CProdBaseWnd::ScheduleChangeNotice()
{
    if (!m_nNotify)
        return;
    // Stopping the running timer first restarts the wait: changes at 0, 300 and 400 ms lead to one
    // expiry at about 900 ms.
    m_Timers.KillTimer(kTimerProdChangeNotice);
    m_Timers.SetTimer(kTimerProdChangeNotice, kProdChangeNoticeMs);
}

bool CProdBaseWnd::IsInside(QPoint client) const
{
    if (IsRotated())
        return m_hitRegion.contains(client);
    return rect().contains(client);
}

QPoint CProdBaseWnd::CursorClientPos() const
{
    return mapFromGlobal(QCursor::pos());
}

void CProdBaseWnd::OnTimer(int id)
{
    if (id == kTimerProdChangeNotice)
        m_Timers.KillTimer(kTimerProdChangeNotice);
}

void CProdBaseWnd::timerEvent(QTimerEvent* event)
{
    const int id = m_Timers.IdOf(event);
    if (id == kTimerProdHover) {
        // The poll is handled here and does not reach OnTimer. A tick that comes after hover has
        // ended just stops the timer.
        if (!m_bHover)
            m_Timers.KillTimer(kTimerProdHover);
        else if (!IsInside(CursorClientPos()))
            OnMouseLeave();
        return;
    }
    if (id >= 0) {
        OnTimer(id);
        return;
    }
    QWidget::timerEvent(event);
}

void CProdBaseWnd::mouseMoveEvent(QMouseEvent* event)
{
    const QPoint p = event->position().toPoint();
    // Outside the turned polygon the window is not there.
    if (IsRotated() && !m_hitRegion.contains(p)) {
        // Swallowed without ending hover; the poll notices that the cursor has left the polygon.
        event->accept();
        return;
    }
    if (!m_bHover)
        OnMouseEnter();
    // Nothing further happens to a move here; it does not go on to the parent.
    event->accept();
}

} // namespace fw
