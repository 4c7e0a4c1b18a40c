/*
 * Keeps the zoom and offset with which a frame shows part of an image, and converts between image
 * pixels and the pixels of the zoomed display. SetImageSize comes first, then Setup, which zooms
 * to a stored view or to the default one, or waits for ApplyPendingSetup when the frame has no
 * size yet. Zoom changes end in ApplyZoom, which asks the m_makeDisplay callback for the new
 * display before it stores anything. m_touched records whether the view was changed after Setup,
 * which decides what GetLayoutView reports.
 */
#include "spread/windows/pictview.h"

#include "spread/spreadxml.h"

#include <algorithm>
#include <cmath>

namespace fw {

namespace {

// Rounds halves up; meant for values that are not negative, since the cast cuts towards zero.
int R(double v)
{
    return static_cast<int>(v + 0.5);
}

int T(double v)
{
    return static_cast<int>(v);
}

} // namespace

int PictViewDpi(const PictViewRect& view, int phWidthMm, int phHeightMm, int fill)
{
    return PlacedPictureDpi(view.Width(), view.Height(), phWidthMm, phHeightMm, fill != 0);
}

// A dpi equal to a limit belongs to the better level: with limits 100 and 200, 100 is medium and
// 200 is good.
int PictQualityLevel(int dpi, int lowDpi, int highDpi)
{
    if (dpi < lowDpi)
        return kQualityBad;
    if (dpi < highDpi)
        return kQualityMedium;
    return kQualityGood;
}

void CPictView::SetImageSize(int width, int height)
{
    m_imageWidth = std::max(0, width);
    m_imageHeight = std::max(0, height);
    m_viewValid = false;
    m_pending.reset();
    m_setupPending = false;
}

// With m_touched set, GetLayoutView goes to the visible rectangle, now a default one, instead of a
// view asked for earlier.
void CPictView::Clear()
{
    m_asked.reset();
    m_touched = true;
    m_imageWidth = m_imageHeight = 0;
    m_minZoom = m_zoom = m_maxZoom = 0;
    m_displayWidth = m_displayHeight = 0;
    m_offsetX = m_offsetY = 0;
    m_viewValid = false;
    m_pending.reset();
    m_setupPending = false;
}

// Filling takes the larger ratio so the frame is covered, fitting the smaller so everything shows.
// For 800 x 400 in a frame of 400 x 300 the ratios are 0.5 and 0.75: filling gives a 600 x 300
// display, fitting 400 x 200. Both arguments must be above zero.
double CPictView::ZoomFor(double width, double height) const
{
    const double rw = m_frameWidth / width;
    const double rh = m_frameHeight / height;
    return m_fill ? std::max(rw, rh) : std::min(rw, rh);
}

void CPictView::ComputeZoomLimits()
{
    m_minZoom = ZoomFor(m_imageWidth, m_imageHeight);
    m_maxZoom = 10.0 * m_minZoom;
    if (!(m_maxZoom > m_minZoom))
        m_maxZoom = m_minZoom;
    // Ten times a large frame's zoom can ask for gigabytes of display.
    const double pixels = static_cast<double>(m_imageWidth) * m_imageHeight;
    // Display pixels grow with the square of the zoom, hence the root. The factor 0.999 leaves
    // room for rounding the sides up; the limit still does not drop below the minimum zoom.
    const double bound = std::sqrt(static_cast<double>(kMaxDisplayPixels) / pixels) * 0.999;
    if (m_maxZoom > bound)
        m_maxZoom = std::max(m_minZoom, bound);
}

void CPictView::Setup(int fill, const PictViewRect* view)
{
    m_fill = fill;
    m_viewValid = false;
    // An empty view (files of older versions) shows what a new frame shows.
    if (view && (view->Width() <= 0 || view->Height() <= 0))
        view = nullptr;
    m_pending.reset();
    m_setupPending = false;
    // Kept even without an image or frame size, so that GetLayoutView can hand back exactly what
    // was asked for.
    m_asked = view ? std::optional<PictViewRect>(*view) : std::nullopt;
    m_touched = false;
    if (!HasImage())
        return;
    // While this is set, the zoom and offset methods leave m_touched alone. The guard object
    // clears it on every return path below.
    m_inSetup = true;
    struct SetupEnd {
        bool& inSetup;
        ~SetupEnd() { inSetup = false; }
    } end{m_inSetup};
    // Zero offsets and zoom keep ApplyZoom from carrying over the position of the previous view.
    m_offsetX = m_offsetY = 0;
    m_zoom = 0;
    if (m_frameWidth <= 0 || m_frameHeight <= 0) {
        // A frame not laid out yet: the view is taken once it has a size,
        // and until then it is what a save stores.
        m_setupPending = true;
        if (view)
            m_pending = *view;
        return;
    }
    ComputeZoomLimits();

    if (view) {
        ZoomToRect(*view, true);
        return;
    }
    ZoomToRect(DefaultRect(), true);
}

bool CPictView::ApplyPendingSetup()
{
    if (!m_setupPending || m_frameWidth <= 0 || m_frameHeight <= 0)
        return false;
    // A copy is needed because Setup resets m_pending before it reads the view it was given.
    const std::optional<PictViewRect> view = m_pending;
    Setup(m_fill, view ? &*view : nullptr);
    return true;
}

// The whole image, or when filling, the centred part with the frame's proportions. For 800 x 400
// in a square frame the width becomes 400, from 200 to 600.
PictViewRect CPictView::DefaultRect() const
{
    PictViewRect rect{0, 0, m_imageWidth, m_imageHeight};
    if (m_fill && m_frameWidth > 0 && m_frameHeight > 0) {
        const double s = static_cast<double>(m_frameWidth) / m_frameHeight;
        if (static_cast<double>(m_imageWidth) / m_imageHeight > s) {
            const int width = T(m_imageHeight * s);
            rect.left = (m_imageWidth - width) / 2;
            rect.right = rect.left + width;
        } else {
            const int height = T(m_imageWidth / s);
            rect.top = (m_imageHeight - height) / 2;
            rect.bottom = rect.top + height;
        }
    }
    return rect;
}

bool CPictView::ZoomToRect(const PictViewRect& rect, bool remember)
{
    if (!m_inSetup)
        m_touched = true;
    if (rect.Width() <= 0 || rect.Height() <= 0 || !HasImage())
        return false;
    // SetZoomFactor also returns false when nothing changes, so a failed display is recognised by
    // this flag rather than by the result.
    m_displayFailed = false;
    SetZoomFactor(ZoomFor(rect.Width(), rect.Height()), remember);
    if (m_displayFailed)
        return false;
    // Uses m_zoom after limiting, which may differ from the zoom the rectangle called for.
    SetOffset(T(rect.left * m_zoom), T(rect.top * m_zoom));
    if (remember) {
        // The rectangle is kept as it was asked for only while the frame
        // shows it (up to the rounding of display pixels): one of another
        // shape, or beyond the zoom limits, shows a different part, and
        // that part is what the page is printed with.
        const PictViewRect shown = GetVisibleImageRect();
        // One display pixel covers 1 / m_zoom image pixels; at zoom 0.25 that is 4, giving a slack
        // of 5.
        const int slack = static_cast<int>(std::ceil(1.0 / m_zoom)) + 1;
        if (std::abs(shown.left - rect.left) <= slack && std::abs(shown.top - rect.top) <= slack &&
            std::abs(shown.right - rect.right) <= slack && std::abs(shown.bottom - rect.bottom) <= slack)
            m_view = rect;
        m_viewValid = true;
    }
    return true;
}

bool CPictView::SetZoomFactor(double z, bool recompute)
{
    if (!m_inSetup)
        m_touched = true;
    if (!HasImage())
        return false;
    // Refreshes the minimum for the current frame size but keeps the upper limit as it was.
    if (recompute && m_frameWidth > 0 && m_frameHeight > 0) {
        const double max = m_maxZoom;
        ComputeZoomLimits();
        m_maxZoom = max;
    }
    z = std::min(std::max(z, m_minZoom), m_maxZoom);
    // With recompute the display is made again even at the same zoom, since the frame may have
    // changed.
    if (z == m_zoom && !recompute)
        return false;
    return ApplyZoom(z);
}

bool CPictView::ApplyZoom(double z)
{
    if (!m_inSetup)
        m_touched = true;
    if (!HasImage() || !(z > 0.0))
        return false;
    m_viewValid = false;
    const int nw = std::max(1, R(z * m_imageWidth));
    const int nh = std::max(1, R(z * m_imageHeight));
    if (static_cast<long long>(nw) * nh > kMaxDisplayPixels) {
        m_displayFailed = true;
        return false;
    }
    // Centres an axis that had no offset; otherwise scales the offset so the same image point
    // stays at the frame's edge. An offset of 100 at zoom 0.5 becomes 200 at zoom 1, within the
    // display's bounds.
    auto offset = [&](int size, int frame, int old) {
        if (size <= frame)
            return 0;
        int value = (old < 1 || !(m_zoom > 0.0)) ? (size - frame) / 2 : T(z * old / m_zoom);
        return std::clamp(value, 0, size - frame);
    };
    const int ox = offset(nw, m_frameWidth, m_offsetX);
    const int oy = offset(nh, m_frameHeight, m_offsetY);
    // The members below change only after this succeeds, so on failure zoom, display size and
    // offsets still describe the previous display.
    if (m_makeDisplay && !m_makeDisplay(nw, nh, z)) {
        m_displayFailed = true;
        return false;
    }
    m_zoom = z;
    m_displayWidth = nw;
    m_displayHeight = nh;
    m_offsetX = ox;
    m_offsetY = oy;
    return true;
}

bool CPictView::SetOffset(int x, int y)
{
    if (!m_inSetup)
        m_touched = true;
    m_viewValid = false;
    // A display smaller than the frame has an upper bound of 0, which pins it to offset 0.
    x = std::clamp(x, 0, std::max(0, m_displayWidth - m_frameWidth));
    y = std::clamp(y, 0, std::max(0, m_displayHeight - m_frameHeight));
    if (x == m_offsetX && y == m_offsetY)
        return false;
    m_offsetX = x;
    m_offsetY = y;
    return true;
}

bool CPictView::Pan(int dx, int dy)
{
    if (dx == 0 && dy == 0)
        return false;
    // Subtracting makes the picture follow the movement: a dx of 10 lowers the offset by 10 and
    // uncovers more on the left.
    return SetOffset(m_offsetX - dx, m_offsetY - dy);
}

double CPictView::GetZoom() const
{
    // Also keeps the division below from meeting equal limits. With limits 0.2 and 2.0, a zoom of
    // 1.1 gives 50 percent.
    if (!HasImage() || m_zoom <= m_minZoom)
        return 0.0;
    if (m_zoom >= m_maxZoom)
        return 100.0;
    return (m_zoom - m_minZoom) * 100.0 / (m_maxZoom - m_minZoom);
}

bool CPictView::SetZoom(double percent)
{
    if (!m_inSetup)
        m_touched = true;
    double z = m_minZoom + (m_maxZoom - m_minZoom) * percent * 0.01;
    z = std::max(std::min(z, m_maxZoom), m_minZoom);
    if (z == m_zoom)
        return false;
    m_viewValid = false;
    return ApplyZoom(z);
}

// While a setup is waiting, this answers with the view it will apply. Otherwise the rectangle is
// worked out once and cached until zoom or offset calls clear m_viewValid.
PictViewRect CPictView::GetVisibleImageRect()
{
    if (m_setupPending && HasImage())
        return m_pending ? *m_pending : DefaultRect();
    if (m_viewValid)
        return m_view;
    if (!HasImage() || !(m_zoom > 0.0))
        return {};
    const double q = 1.0 / m_zoom;
    // Offset 100 with a frame width of 400 at zoom 0.5 gives 200 to 1000, cut at the image's edge.
    m_view.left = R(m_offsetX * q);
    m_view.top = R(m_offsetY * q);
    m_view.right = std::min(R((m_offsetX + m_frameWidth) * q), m_imageWidth);
    m_view.bottom = std::min(R((m_offsetY + m_frameHeight) * q), m_imageHeight);
    m_viewValid = true;
    return m_view;
}

// False, with view left alone, means the default view was asked for and nothing has changed it. An
// untouched view comes back as given, free of rounding.
bool CPictView::GetLayoutView(PictViewRect& view)
{
    if (!m_touched) {
        if (!m_asked)
            return false;
        view = *m_asked;
        return true;
    }
    view = GetVisibleImageRect();
    return true;
}

// The part of the display to draw, in display pixels; empty when there is nothing to show.
QRect CPictView::GetDisplayCrop() const
{
    const int width = std::min(m_frameWidth, m_displayWidth - m_offsetX);
    const int height = std::min(m_frameHeight, m_displayHeight - m_offsetY);
    if (width <= 0 || height <= 0)
        return {};
    return QRect(m_offsetX, m_offsetY, width, height);
}

} // namespace fw
