/*
 * Works out crop frames in picture pixels and drags a frame whose sides keep a fixed ratio. The
 * free functions turn a format text or a shape, plus the picture's size, into a centred frame and
 * a status; their ratio is long side over short side, so orientation is held apart from it. The
 * drag class filters the viewport's mouse events: a press picks a handle, moves go in picture
 * pixels to the move, edge or corner step, and a release ends the drag. New frames pass through
 * SetFrame to the view's selection and the callback. Nothing is dragged before Enable gets a ratio
 * above 0.
 */
#include "photos/cropframe.h"

#include "core/shared/textutil.h"
#include "photos/imageview.h"

#include <QEvent>
#include <QMouseEvent>

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace fw {

namespace {

// Compared after the frame's edges are converted to view coordinates, so the grab zone stays
// equally wide on screen at any zoom.
constexpr int kNear = 3;   // view pixels

int Truncate(double v)
{
    return static_cast<int>(v);
}

} // namespace

// The order of a and b does not matter: 10 by 15 and 15 by 10 both give 1.5. The free test comes
// first because it also keeps a zero out of the division.
double CropFormat::Ratio() const
{
    if (IsFree())
        return 0.0;
    return std::max(a, b) / std::min(a, b);
}

// The two minimums may stand in either order: 600|900 and 900|600 both give 900 for the long side
// and 600 for the short one. A minimum that is no number becomes 0 through atoi and so sets no
// limit.
bool ParseCropFormat(std::string_view text, CropFormat& out)
{
    if (std::count(text.begin(), text.end(), '|') < 4)
        return false;
    const std::vector<std::string> parts = SplitText(text, "|");
    CropFormat format;
    format.name = parts[0];
    format.a = ParseNumber(parts[1]);
    format.b = ParseNumber(parts[2]);
    const int first = std::atoi(parts[3].c_str());
    const int second = std::atoi(parts[4].c_str());
    format.minLongSide = std::max(first, second);
    format.minShortSide = std::min(first, second);
    out = format;
    return true;
}

std::string CropFormatName(std::string_view text)
{
    return std::string(text.substr(0, text.find('|')));
}

// Calculates along the picture's long and short side and turns the result into x and y only at the
// end, so one calculation serves upright and wide pictures. An unreadable text or an empty picture
// leaves the status at kBadFormat; a too-small result still carries the ratio and the minimums.
CropFrameResult ComputeCropFrame(std::string_view formatText, int width, int height)
{
    CropFrameResult result;
    CropFormat format;
    if (!ParseCropFormat(formatText, format) || width <= 0 || height <= 0)
        return result;
    result.ratio = format.Ratio();
    result.minLongSide = format.minLongSide;
    result.minShortSide = format.minShortSide;
    const int L = std::max(width, height);
    const int S = std::min(width, height);
    if (S < format.minShortSide || L < format.minLongSide) {
        result.status = CropFrameResult::kTooSmall;
        return result;
    }
    int l = 0, longStart = 0, s = 0, shortStart = 0;
    if (result.ratio == 0.0) {
        // Halfway between the minimum and the picture: a minimum of 600 on a long side of 3000
        // gives 1800, starting at 600.
        l = format.minLongSide < L ? (format.minLongSide + L) / 2 : L;
        longStart = (L - l) / 2;
        if (format.minShortSide < S) {
            s = (format.minShortSide + S) / 2;
            shortStart = (S - s) / 2;
            if (s < format.minShortSide) {
                s = S;
                shortStart = 0;
            }
        } else {
            // The short side is exactly at its minimum here, so there is no room to shrink and the
            // frame takes the whole picture.
            l = L;
            longStart = 0;
            s = S;
            shortStart = 0;
        }
    } else {
        l = format.minLongSide < L ? (format.minLongSide + L) / 2 : L;
        s = Truncate(l / result.ratio);
        // The long side leads until the short side leaves its range. On 4000 x 1000 with ratio 1.5
        // and minimum 600, l starts at 2300 and s at 1533; s is cut to 1000 and l becomes 1500.
        if (s > S) {
            s = S;
            l = Truncate(S * result.ratio);
        } else if (s < format.minShortSide) {
            s = format.minShortSide;
            l = Truncate(format.minShortSide * result.ratio);
        }
        // A frame raised to the minimum may outgrow the picture: it cannot
        // hold the format either.
        if (l < format.minLongSide || s < format.minShortSide || l > L || s > S) {
            result.status = CropFrameResult::kTooSmall;
            return result;
        }
        longStart = (L - l) / 2;
        shortStart = (S - s) / 2;
    }
    // A square picture counts as wide here, so portrait stays false.
    if (height > width) {
        result.frame = {shortStart, longStart, shortStart + s, longStart + l};
        result.portrait = true;
    } else {
        result.frame = {longStart, shortStart, longStart + l, shortStart + s};
        result.portrait = false;
    }
    result.status = CropFrameResult::kOk;
    return result;
}

// Starts with the full side along the frame's long direction and falls back to the other side if
// that overflows. Upright at 1.5 on 3000 x 2000 gives h = 2000 and w = 1333, placed at x = 833, y
// = 0. A ratio of 0, as a free format has, returns kBadFormat.
CropFrameResult ComputeOrientedFrame(bool portrait, double ratio, int minLongSide, int minShortSide, int width,
                                     int height)
{
    CropFrameResult result;
    result.ratio = ratio;
    result.minLongSide = minLongSide;
    result.minShortSide = minShortSide;
    result.portrait = portrait;
    if (ratio <= 0.0 || width <= 0 || height <= 0)
        return result;
    int w = 0, h = 0;
    if (!portrait) {
        w = width;
        h = Truncate(width / ratio);
        if (h > height) {
            h = height;
            w = Truncate(height * ratio);
        }
    } else {
        h = height;
        w = Truncate(height / ratio);
        if (w > width) {
            w = width;
            h = Truncate(width * ratio);
        }
    }
    if (std::max(w, h) < minLongSide || std::min(w, h) < minShortSide) {
        result.status = CropFrameResult::kTooSmall;
        return result;
    }
    const int x = w >= width ? 0 : Truncate((width - w) * 0.5);
    const int y = h >= height ? 0 : Truncate((height - h) * 0.5);
    result.frame = {x, y, x + w, y + h};
    result.status = CropFrameResult::kOk;
    return result;
}

CropFrameResult ComputeShapeFrame(double shapeWidth, double shapeHeight, int width, int height)
{
    // Written as "not greater than" so that NaN is refused too; infinite sides would make the
    // ratio useless.
    if (!(shapeWidth > 0.0) || !(shapeHeight > 0.0) || !std::isfinite(shapeWidth) || !std::isfinite(shapeHeight))
        return {};
    const double ratio = std::max(shapeWidth, shapeHeight) / std::min(shapeWidth, shapeHeight);
    // A pixel at least: the frame never vanishes.
    return ComputeOrientedFrame(shapeHeight > shapeWidth, ratio, 1, 1, width, height);
}

// ---- Dragging -------------------------------------------------------------------

CCropFrameDrag::CCropFrameDrag(CImageView* view, QObject* parent)
    : QObject(parent), m_view(view)
{
    // Mouse events of a scrolling view arrive at its viewport, not at the view itself. m_view is a
    // plain pointer that is not cleared, so the view must outlive this object.
    if (m_view)
        m_view->viewport()->installEventFilter(this);
}

CCropFrameDrag::~CCropFrameDrag()
{
    if (m_view)
        m_view->viewport()->removeEventFilter(this);
}

// A ratio of 0 switches dragging off and leaves the old frame and the view's selection as they
// are. A running drag is dropped without onDragEnded. m_tooSmallShown is kept; only ResetTooSmall
// clears it.
void CCropFrameDrag::Enable(const CropRect& frame, double ratio, int minLongSide, int minShortSide,
                            bool keepOrientation)
{
    m_enabled = ratio > 0.0 && m_view;
    m_ratio = ratio;
    m_minLong = minLongSide;
    m_minShort = minShortSide;
    m_keepOrientation = keepOrientation;
    m_keptPortrait = frame.Height() > frame.Width();
    m_handle = kNone;
    if (!m_enabled)
        return;
    // The frame keeps its ratio: the view's own free selection stays off.
    m_view->SetOption("SELECTRECT", "0");
    // Set directly and not through SetFrame, so onFrameChanged does not fire for the starting
    // frame.
    m_frame = frame;
    m_view->Model().SetSelection(frame.ToQRect());
    m_view->viewport()->update();
}

// The selection stays on the view, and onDragEnded is not called.
void CCropFrameDrag::Disable()
{
    m_enabled = false;
    m_handle = kNone;
}

// Only moves during a drag are swallowed, so the view does not act on them as well; presses and
// releases are handled here and still passed on. A second press during a drag is ignored.
bool CCropFrameDrag::eventFilter(QObject* watched, QEvent* event)
{
    if (!m_enabled || !m_view || watched != m_view->viewport())
        return false;
    switch (event->type()) {
    case QEvent::MouseButtonPress: {
        auto* e = static_cast<QMouseEvent*>(event);
        if (e->button() == Qt::LeftButton && !IsDragging())
            MouseDown(e->position().toPoint());
        break;
    }
    case QEvent::MouseMove:
        if (IsDragging()) {
            MouseMove(static_cast<QMouseEvent*>(event)->position().toPoint());
            return true;
        }
        break;
    case QEvent::MouseButtonRelease:
        if (IsDragging() && static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton)
            MouseUp();
        break;
    default:
        break;
    }
    return false;
}

// Picks the handle from the distances to the four edges in view pixels, then notes in picture
// pixels what has to stay put. A press more than kNear outside the frame starts nothing.
void CCropFrameDrag::MouseDown(const QPoint& p)
{
    if (!m_enabled || m_view->Model().IsEmpty())
        return;
    const int vl = m_view->PictureToViewX(m_frame.left);
    const int vr = m_view->PictureToViewX(m_frame.right);
    const int vt = m_view->PictureToViewY(m_frame.top);
    const int vb = m_view->PictureToViewY(m_frame.bottom);
    if (p.x() < vl - kNear || p.x() > vr + kNear || p.y() < vt - kNear || p.y() > vb + kNear)
        return;
    // On a very small frame both opposite edges can be near, and the closer one wins: edges at 100
    // and 104 with a press at 103 give distances 3 and 1, so the right edge is taken. A tie goes
    // to left or top.
    const int dl = std::abs(p.x() - vl), dr = std::abs(p.x() - vr);
    const int dt = std::abs(p.y() - vt), db = std::abs(p.y() - vb);
    // 0 none, else the nearer edge of each direction.
    const int across = (dl <= kNear || dr <= kNear) ? (dl <= dr ? kLeft : kRight) : 0;
    const int down = (dt <= kNear || db <= kNear) ? (dt <= db ? kTop : kBottom) : 0;
    const QPoint pp(m_view->ViewToPictureX(p.x()), m_view->ViewToPictureY(p.y()));
    if (across && down) {
        // The handle names only the diagonal, which is enough for the cursor; m_fixedCorner,
        // opposite the grabbed one, tells the two corners of a diagonal apart.
        if (down == kTop && across == kLeft) {
            m_handle = kCornerNwSe;
            m_fixedCorner = kFixedBottomRight;
        } else if (down == kBottom && across == kRight) {
            m_handle = kCornerNwSe;
            m_fixedCorner = kFixedTopLeft;
        } else if (down == kTop) {
            m_handle = kCornerNeSw;
            m_fixedCorner = kFixedBottomLeft;
        } else {
            m_handle = kCornerNeSw;
            m_fixedCorner = kFixedTopRight;
        }
    } else if (across) {
        m_handle = static_cast<Handle>(across);
        // Stored once for the whole drag, so DoEdge measures from the same line even after the
        // mouse has crossed it.
        m_fixedEdge = across == kLeft ? m_frame.right : m_frame.left;
    } else if (down) {
        m_handle = static_cast<Handle>(down);
        m_fixedEdge = down == kTop ? m_frame.bottom : m_frame.top;
    } else {
        m_handle = kMove;
    }
    m_offset = QPoint(std::clamp(pp.x() - m_frame.left, 0, m_frame.Width()),
                      std::clamp(pp.y() - m_frame.top, 0, m_frame.Height()));
    short cursor = CImageView::kCursorArrow;
    switch (m_handle) {
    case kMove:
        cursor = CImageView::kCursorMove;
        break;
    case kLeft:
    case kRight:
        cursor = CImageView::kCursorSizeWe;
        break;
    case kTop:
    case kBottom:
        cursor = CImageView::kCursorSizeNs;
        break;
    case kCornerNeSw:
        cursor = CImageView::kCursorSizeNesw;
        break;
    case kCornerNwSe:
        cursor = CImageView::kCursorSizeNwse;
        break;
    default:
        break;
    }
    m_view->SetCursorCode(cursor);
    m_view->SetSelectionColors(Qt::black, Qt::black);
}

void CCropFrameDrag::MouseMove(const QPoint& viewPoint)
{
    if (!m_enabled || !IsDragging())
        return;
    const QSize port = m_view->viewport()->size();
    // While a button is held, positions outside the viewport still arrive; they are pulled back to
    // its border. The inner max keeps the clamp's bounds in order for a viewport of size 0. The
    // picture point may still lie outside the picture, which the steps below handle.
    const QPoint v(std::clamp(viewPoint.x(), 0, std::max(0, port.width() - 1)),
                   std::clamp(viewPoint.y(), 0, std::max(0, port.height() - 1)));
    const QPoint p(m_view->ViewToPictureX(v.x()), m_view->ViewToPictureY(v.y()));
    switch (m_handle) {
    case kMove:
        DoMove(p);
        break;
    case kLeft:
    case kRight:
    case kTop:
    case kBottom:
        DoEdge(p);
        break;
    case kCornerNeSw:
    case kCornerNwSe:
        DoCorner(p);
        break;
    default:
        break;
    }
}

void CCropFrameDrag::MouseUp()
{
    // A frame below the minimum is told once the mouse lets go: a message
    // in the middle of a drag would end it under the user's hand.
    const bool tooSmall = m_tooSmallPending;
    // Cleared before the callbacks run. The flag is not taken back during a drag, so a frame that
    // dipped below the minimum is reported even if it grew again before the release.
    m_tooSmallPending = false;
    if (IsDragging())
        EndDrag();
    if (tooSmall)
        ReportTooSmall();
}

void CCropFrameDrag::EndDrag()
{
    // Reset before the callback, so IsDragging() is already false inside onDragEnded.
    m_handle = kNone;
    m_view->SetCursorCode(CImageView::kCursorArrow);
    m_view->SetSelectionColors(Qt::black, Qt::white);
    if (onDragEnded)
        onDragEnded();
}

// Compares long with long and short with short, so turning a frame does not change the answer:
// with minimums 900 and 600, 600 x 900 passes and 850 x 700 fails.
bool CCropFrameDrag::IsTooSmall(int w, int h) const
{
    return std::max(w, h) < m_minLong || std::min(w, h) < m_minShort;
}

bool CCropFrameDrag::ReportTooSmall()
{
    if (m_tooSmallShown)
        return false;
    // Set before the callbacks, so a message that runs its own event loop cannot be raised a
    // second time from within.
    m_tooSmallShown = true;
    if (IsDragging())
        EndDrag();
    if (onTooSmall)
        onTooSmall();
    return true;
}

// Shifts rather than shrinks: a frame 200 wide at 900 in a picture 1000 wide moves to 800. The
// edge and corner steps have already limited the size to the picture, so the ratio survives.
CropRect CCropFrameDrag::PushInside(CropRect r) const
{
    const int W = m_view->Model().Width();
    const int H = m_view->Model().Height();
    const int w = std::min(r.Width(), W);
    const int h = std::min(r.Height(), H);
    r.left = std::clamp(r.left, 0, W - w);
    r.top = std::clamp(r.top, 0, H - h);
    r.right = r.left + w;
    r.bottom = r.top + h;
    return r;
}

// The callback comes last, when Frame() and the view's selection already agree.
void CCropFrameDrag::SetFrame(const CropRect& frame)
{
    m_frame = frame;
    CPictureModel& model = m_view->Model();
    model.ClearSelection();
    model.SetSelection(frame.ToQRect());
    m_view->viewport()->update();
    if (onFrameChanged)
        onFrameChanged(m_frame);
}

// Turns a running edge or corner drag into a move. The mouse may be outside the frame by now, so
// its offset is clamped to the nearest point in it.
void CCropFrameDrag::StartMove(const QPoint& p)
{
    m_handle = kMove;
    m_view->SetCursorCode(CImageView::kCursorMove);
    m_offset = QPoint(std::clamp(p.x() - m_frame.left, 0, m_frame.Width()),
                      std::clamp(p.y() - m_frame.top, 0, m_frame.Height()));
}

void CCropFrameDrag::DoMove(const QPoint& p)
{
    const int W = m_view->Model().Width();
    const int H = m_view->Model().Height();
    const int w = m_frame.Width();
    const int h = m_frame.Height();
    CropRect r {p.x() - m_offset.x(), p.y() - m_offset.y(), 0, 0};
    // At a picture edge the frame stops and the mouse's place in it is
    // taken anew, so it follows again at once on the way back.
    if (r.left < 0 || r.left > W - w) {
        r.left = std::clamp(r.left, 0, std::max(0, W - w));
        m_offset.setX(std::clamp(p.x() - r.left, 0, w));
    }
    if (r.top < 0 || r.top > H - h) {
        r.top = std::clamp(r.top, 0, std::max(0, H - h));
        m_offset.setY(std::clamp(p.y() - r.top, 0, h));
    }
    r.right = r.left + w;
    r.bottom = r.top + h;
    // An unchanged place is not set again, which spares a repaint and a callback.
    if (!(r == m_frame))
        SetFrame(r);
}

// The mouse sets the side across the dragged edge, the ratio gives the other. At 1.5 a wide frame
// dragged to width 750 becomes 500 high; an upright one dragged to width 400 becomes 600 high.
void CCropFrameDrag::DoEdge(const QPoint& p)
{
    const int W = m_view->Model().Width();
    const int H = m_view->Model().Height();
    const bool vertical = m_handle == kLeft || m_handle == kRight;   // the edge runs up and down
    const int mouse = vertical ? p.x() : p.y();
    const int limit = vertical ? W : H;
    const int otherLimit = vertical ? H : W;
    int length = std::min(std::abs(mouse - m_fixedEdge), limit);
    // The side that follows: vertical edges move the width, the height
    // follows it, and the other way round.
    const bool portrait = m_keepOrientation ? m_keptPortrait : m_frame.IsPortrait();
    const bool followerIsLonger = vertical ? portrait : !portrait;
    int other = Truncate(followerIsLonger ? length * m_ratio : length / m_ratio);
    if (other > otherLimit && m_keepOrientation) {
        // The largest frame of its orientation that the picture holds.
        other = otherLimit;
        // Upright at 1.5 on 3000 x 2000 with the width dragged to 1500: the height would be 2250,
        // so it is held at 2000 and the width becomes 1333.
        length = Truncate(followerIsLonger ? other / m_ratio : other * m_ratio);
    } else if (other > otherLimit) {
        // Without a kept orientation the frame turns instead: the same drag to 1500 gives a height
        // of 1000, and the next move sees a wide frame. If that does not fit either, the old frame
        // stays.
        other = Truncate(followerIsLonger ? length / m_ratio : length * m_ratio);
        if (other > otherLimit)
            return;
    }
    const int w = vertical ? length : other;
    const int h = vertical ? other : length;
    if (IsTooSmall(w, h)) {
        // Until the message has been shown, the frame just stops at its last allowed size and the
        // report waits for the release; afterwards the drag goes on as a move.
        if (m_tooSmallShown)
            StartMove(p);
        else
            m_tooSmallPending = true;
        return;
    }
    CropRect r;
    if (vertical) {
        r.left = mouse >= m_fixedEdge ? m_fixedEdge : m_fixedEdge - w;
        // The centre comes from the current frame, not from the drag's start, so a shift made by
        // PushInside carries on into the following moves.
        const int centre = (m_frame.top + m_frame.bottom) / 2;
        r.top = centre - h / 2;
    } else {
        r.top = mouse >= m_fixedEdge ? m_fixedEdge : m_fixedEdge - h;
        const int centre = (m_frame.left + m_frame.right) / 2;
        r.left = centre - w / 2;
    }
    r.right = r.left + w;
    r.bottom = r.top + h;
    SetFrame(PushInside(r));
}

// Sizes the frame from the mouse's distances to the opposite corner: one side leads, the other
// follows by the ratio, and both are cut to the picture before the minimum is checked.
void CCropFrameDrag::DoCorner(const QPoint& p)
{
    const int W = m_view->Model().Width();
    const int H = m_view->Model().Height();
    const int fx = (m_fixedCorner == kFixedTopLeft || m_fixedCorner == kFixedBottomLeft) ? m_frame.left : m_frame.right;
    const int fy = (m_fixedCorner == kFixedTopLeft || m_fixedCorner == kFixedTopRight) ? m_frame.top : m_frame.bottom;
    int w = std::abs(p.x() - fx);
    int h = std::abs(p.y() - fy);
    // The longer distance leads, so a free-turning frame changes orientation when the mouse
    // crosses the diagonal. Equal distances count as upright.
    bool wide = h < w;
    if (m_keepOrientation) {
        // The frame keeps its orientation and reaches the mouse both ways.
        wide = !m_keptPortrait;
        // At 1.5 with distances 500 and 490, the width is raised to 735 so that the height still
        // reaches 490; from 500 alone it would be 333.
        if (wide)
            w = std::max(w, Truncate(h * m_ratio));
        else
            h = std::max(h, Truncate(w * m_ratio));
    }
    if (wide) {
        w = std::min(w, W);
        h = Truncate(w / m_ratio);
        // In a picture 1000 high, a width of 1800 at 1.5 asks for a height of 1200; it is cut to
        // 1000 and the width to 1500.
        if (h > H) {
            h = H;
            w = Truncate(H * m_ratio);
        }
    } else {
        h = std::min(h, H);
        w = Truncate(h / m_ratio);
        if (w > W) {
            w = W;
            h = Truncate(W * m_ratio);
        }
    }
    if (IsTooSmall(w, h)) {
        if (m_tooSmallShown)
            StartMove(p);
        else
            m_tooSmallPending = true;
        return;
    }
    CropRect r;
    r.left = p.x() >= fx ? fx : fx - w;
    r.top = p.y() >= fy ? fy : fy - h;
    r.right = r.left + w;
    r.bottom = r.top + h;
    SetFrame(PushInside(r));
}

} // namespace fw
