/*
 * Displays the picture of a CPictureModel in a scroll area's viewport at the percentage in m_zoom.
 * Changes to the zoom, the fit mode, the widget size or the picture run through UpdateLayout,
 * which refits if asked and then sets the scroll bar ranges. Painting and the coordinate mapping
 * both start from Origin and Scale, so what is drawn and what the mouse hits agree. A left-button
 * drag is kept in picture pixels and written into the model as its selection, which paintEvent
 * then frames.
 */
#include "photos/imageview.h"

#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>

#include <algorithm>
#include <cmath>

namespace fw {

namespace {

// These limits bind SetZoom. Fitting may go below the lower one, because UpdateLayout clamps its
// result to 0.01 instead.
constexpr double kMinZoom = 5.0;
constexpr double kMaxZoom = 500.0;

// The left button shares 0 with the buttons not listed here.
int ButtonCode(Qt::MouseButton button)
{
    switch (button) {
    case Qt::RightButton:
        return 1;
    case Qt::MiddleButton:
        return 2;
    default:
        return 0;
    }
}

// The order is fixed whatever was pressed first: Alt and Shift together give "shift+alt". Without
// one of the three modifiers the text is empty.
QString ShiftText(Qt::KeyboardModifiers modifiers)
{
    QStringList parts;
    if (modifiers & Qt::ShiftModifier)
        parts << QStringLiteral("shift");
    if (modifiers & Qt::ControlModifier)
        parts << QStringLiteral("ctrl");
    if (modifiers & Qt::AltModifier)
        parts << QStringLiteral("alt");
    return parts.join(QLatin1Char('+'));
}

} // namespace

CImageView::CImageView(QWidget* parent)
    : QAbstractScrollArea(parent)
{
    setFrameShape(QFrame::NoFrame);
    // Hiding the bars does not disable them: UpdateLayout still sets their ranges, so ScrollTo
    // moves the picture with no bar on screen.
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    viewport()->setMouseTracking(true);
    SetCursorCode(kCursorArrow);
}

int CImageView::Open(const std::string& path)
{
    if (m_model.Open(path) != 0)
        return -1;
    PictureChanged();
    return 0;
}

void CImageView::PictureChanged()
{
    // m_dragStart is a pixel of the previous picture, so a drag still running must not go on over
    // the new one.
    m_dragging = false;
    UpdateLayout();
    viewport()->update();
}

void CImageView::SetZoom(double percent)
{
    // Fitting has to stop before UpdateLayout runs, or the fitted value would overwrite the zoom
    // set here. A request for 1000 ends as 500.
    m_fit = false;
    m_zoom = std::clamp(percent, kMinZoom, kMaxZoom);
    UpdateLayout();
    viewport()->update();
}

// Switching fitting off leaves m_zoom at the last fitted value, so the picture does not jump.
void CImageView::SetFit(bool fit)
{
    m_fit = fit;
    UpdateLayout();
    viewport()->update();
}

void CImageView::FitNow()
{
    const bool fit = m_fit;
    // UpdateLayout computes a new zoom only while m_fit is set, so it is raised for this one call.
    // If it was off before, a later resize keeps the zoom found here.
    m_fit = true;
    UpdateLayout();
    m_fit = fit;
    viewport()->update();
}

bool CImageView::SetOption(const std::string& name, const std::string& value)
{
    // A value other than "1" counts as off.
    const bool on = value == "1";
    if (name == "SCROLL") {
        const auto policy = on ? Qt::ScrollBarAsNeeded : Qt::ScrollBarAlwaysOff;
        setHorizontalScrollBarPolicy(policy);
        setVerticalScrollBarPolicy(policy);
        UpdateLayout();
        return true;
    }
    // Ends a running drag, but a selection already in the model stays there.
    if (name == "SELECTRECT") {
        m_userSelects = on;
        m_dragging = false;
        return true;
    }
    return false;
}

// The scroll bars clamp the values to their ranges, so a picture that fits the viewport stays at
// 0.
void CImageView::ScrollTo(int x, int y)
{
    horizontalScrollBar()->setValue(x);
    verticalScrollBar()->setValue(y);
    viewport()->update();
}

QPoint CImageView::ScrollPosition() const
{
    return {horizontalScrollBar()->value(), verticalScrollBar()->value()};
}

QSize CImageView::DisplayedSize() const
{
    // Each side is at least one pixel: a 1000 x 1 picture at 10 % is 100 x 1, although 0.1 rounds
    // to 0.
    if (m_model.IsEmpty())
        return {0, 0};
    return {std::max(1, static_cast<int>(std::lround(m_model.Width() * Scale()))),
            std::max(1, static_cast<int>(std::lround(m_model.Height() * Scale())))};
}

// A picture smaller than the viewport is centred; a larger one scrolls.
QPoint CImageView::Origin() const
{
    // The axes are decided separately. In a viewport 1000 wide, a picture shown 400 wide starts at
    // 300, while one 1500 wide scrolled to 200 starts at -200.
    const QSize shown = DisplayedSize();
    const QSize port = viewport()->size();
    const int x = shown.width() < port.width() ? (port.width() - shown.width()) / 2 : -horizontalScrollBar()->value();
    const int y = shown.height() < port.height() ? (port.height() - shown.height()) / 2
                                                 : -verticalScrollBar()->value();
    return {x, y};
}

QRect CImageView::PictureRectInView() const
{
    return QRect(Origin(), DisplayedSize());
}

// Rounds down, not toward zero, so a point just left of the picture gets a negative pixel. With
// the origin at 300 and 200 % zoom, view x 299 gives -0.5 and so -1; truncation would give pixel
// 0. The result is not limited to the picture.
int CImageView::ViewToPictureX(int x) const
{
    return static_cast<int>(std::floor((x - Origin().x()) * 100.0 / m_zoom));
}

int CImageView::ViewToPictureY(int y) const
{
    return static_cast<int>(std::floor((y - Origin().y()) * 100.0 / m_zoom));
}

// Gives the left edge of the picture pixel: at 200 %, pixel 3 starts 6 view pixels after the
// origin.
int CImageView::PictureToViewX(int x) const
{
    return static_cast<int>(std::lround(x * Scale())) + Origin().x();
}

int CImageView::PictureToViewY(int y) const
{
    return static_cast<int>(std::lround(y * Scale())) + Origin().y();
}

void CImageView::UpdateLayout()
{
    if (m_fit && !m_model.IsEmpty()) {
        // Fitting never shows scroll bars, so the whole widget is the room.
        const QSize room = viewport()->size().isEmpty() ? size() : maximumViewportSize();
        // The tighter side decides: 4000 x 3000 in a room of 800 x 800 gives min(0.2, 0.267), a
        // zoom of 20. The lower clamp keeps m_zoom above zero, since the view-to-picture mapping
        // divides by it.
        const double fit = std::min(static_cast<double>(room.width()) / m_model.Width(),
                                    static_cast<double>(room.height()) / m_model.Height()) * 100.0;
        // Small pictures are not blown up past the largest zoom.
        m_zoom = std::clamp(fit, 0.01, kMaxZoom);
    }
    const QSize shown = DisplayedSize();
    const QSize port = viewport()->size();
    // The range is the hidden part: 1500 shown in 1000 scrolls from 0 to 500. A picture that fits
    // gets 0 to 0, which also brings the value back to 0.
    horizontalScrollBar()->setRange(0, std::max(0, shown.width() - port.width()));
    horizontalScrollBar()->setPageStep(port.width());
    verticalScrollBar()->setRange(0, std::max(0, shown.height() - port.height()));
    verticalScrollBar()->setPageStep(port.height());
}

void CImageView::SetSelectionColors(const QColor& first, const QColor& second)
{
    m_frameColors[0] = first;
    m_frameColors[1] = second;
    viewport()->update();
}

void CImageView::SetBackgroundColor(const QColor& color)
{
    m_background = color;
    viewport()->update();
}

void CImageView::SetCursorCode(short code)
{
    // The code is stored even when the switch does not know it; such a code shows the arrow, and
    // CursorCode still returns it.
    m_cursorCode = code;
    Qt::CursorShape shape = Qt::ArrowCursor;
    switch (code) {
    case kCursorSizeNwse:
        shape = Qt::SizeFDiagCursor;
        break;
    case kCursorSizeNesw:
        shape = Qt::SizeBDiagCursor;
        break;
    case kCursorSizeWe:
        shape = Qt::SizeHorCursor;
        break;
    case kCursorSizeNs:
        shape = Qt::SizeVerCursor;
        break;
    case kCursorMove:
        shape = Qt::SizeAllCursor;
        break;
    case kCursorRedEye:
        shape = Qt::CrossCursor;
        break;
    default:
        break;
    }
    viewport()->setCursor(shape);
}

void CImageView::paintEvent(QPaintEvent*)
{
    QPainter painter(viewport());
    painter.fillRect(viewport()->rect(), m_background);
    if (m_model.IsEmpty())
        return;
    const QRect target = PictureRectInView();
    // Only the visible part is scaled: a camera picture at 500 % is large.
    const QRect visible = target.intersected(viewport()->rect());
    if (visible.isEmpty())
        return;
    // Maps the visible part back to picture pixels. At 500 % with the picture starting at -1000,
    // the viewport's left edge is picture x 200. Fractions are kept so that scrolling at high zoom
    // does not shift the picture.
    const QRectF source((visible.x() - target.x()) / Scale(), (visible.y() - target.y()) / Scale(),
                        visible.width() / Scale(), visible.height() / Scale());
    // Smoothing applies only when shrinking; from 100 % up the single pixels keep sharp edges.
    painter.setRenderHint(QPainter::SmoothPixmapTransform, m_zoom < 100.0);
    painter.drawImage(QRectF(visible), m_model.Image(), source);

    if (m_model.HasSelection()) {
        // Columns 10 to 19 at 200 % with the origin at 0 fill view pixels 20 to 39. The frame
        // rectangle runs from 20 to 38, and its stroke ends on 39.
        const QRect sel = m_model.Selection();
        // A stroked rectangle covers one pixel more than its size: the frame
        // stays on the selection's outer pixels.
        const QRect frame(QPoint(PictureToViewX(sel.left()), PictureToViewY(sel.top())),
                          QPoint(PictureToViewX(sel.right() + 1) - 2, PictureToViewY(sel.bottom() + 1) - 2));
        // A solid line in the first colour, dashes of the second over it:
        // seen on light and dark pictures alike.
        painter.setBrush(Qt::NoBrush);
        // The solid line must come first, as it would cover the dashes.
        for (int i = 0; i < 2; ++i) {
            QPen pen(m_frameColors[i], 1, i == 0 ? Qt::SolidLine : Qt::DashLine);
            pen.setCosmetic(true);
            painter.setPen(pen);
            if (m_model.SelectionShapeKind() == CPictureModel::kSelectEllipse)
                painter.drawEllipse(frame);
            else
                painter.drawRect(frame);
        }
    }
}

void CImageView::resizeEvent(QResizeEvent* event)
{
    QAbstractScrollArea::resizeEvent(event);
    // The base class handles the event first. While fitting is on, this call also finds the new
    // zoom.
    UpdateLayout();
}

void CImageView::scrollContentsBy(int, int)
{
    // Origin reads the scroll bars at paint time, so a repaint is all that scrolling needs.
    viewport()->update();
}

// The drag may go in either direction: a start at (10, 10) and an end at (7, 12) give columns 7 to
// 10 and rows 10 to 12, which is 4 x 3 pixels. A press and release on the same pixel selects that
// one pixel.
QRect CImageView::SelectionFromDrag(const QPoint& end) const
{
    const QPoint a = m_dragStart;
    const QPoint b(ViewToPictureX(end.x()), ViewToPictureY(end.y()));
    // Both corners' pixels belong to the selection.
    return QRect(QPoint(std::min(a.x(), b.x()), std::min(a.y(), b.y())),
                 QPoint(std::max(a.x(), b.x()), std::max(a.y(), b.y())));
}

void CImageView::mousePressEvent(QMouseEvent* event)
{
    const QPoint p = event->position().toPoint();
    // Sent before the old selection is cleared, so a directly connected receiver still sees it.
    // m_userSelects is read afterwards, so a change made by that receiver counts for this press.
    emit mouseDown(ButtonCode(event->button()), ShiftText(event->modifiers()), p.x(), p.y());
    if (m_userSelects && event->button() == Qt::LeftButton && !m_model.IsEmpty()) {
        m_dragging = true;
        m_dragStart = QPoint(ViewToPictureX(p.x()), ViewToPictureY(p.y()));
        m_model.ClearSelection();
        viewport()->update();
    }
}

void CImageView::mouseMoveEvent(QMouseEvent* event)
{
    if (!m_dragging)
        return;
    m_model.SetSelection(SelectionFromDrag(event->position().toPoint()));
    viewport()->update();
}

void CImageView::mouseReleaseEvent(QMouseEvent* event)
{
    const QPoint p = event->position().toPoint();
    // Noted before m_dragging is reset, because selectionFinished is sent further down. Releasing
    // another button leaves the drag running.
    const bool selecting = m_dragging && event->button() == Qt::LeftButton;
    if (selecting) {
        m_dragging = false;
        m_model.SetSelection(SelectionFromDrag(p));
        viewport()->update();
    }
    // The final selection is already in the model when mouseUp goes out. selectionFinished
    // follows, then clicked, which a drag also sends if it ends inside the viewport.
    emit mouseUp(ButtonCode(event->button()), ShiftText(event->modifiers()), p.x(), p.y());
    if (selecting)
        emit selectionFinished();
    if (event->button() == Qt::LeftButton && viewport()->rect().contains(p))
        emit clicked();
}

QImage CopyImageControlBitmap(const CImageView* view)
{
    if (!view || view->Model().IsEmpty())
        return {};
    return view->Model().Image().convertToFormat(QImage::Format_ARGB32);
}

int LoadBitmapIntoImageControl(CImageView* view, const QImage& image)
{
    if (!view || !view->Model().ReplaceImage(image))
        return -1;
    // Needed only after a successful replacement. It keeps the current zoom unless fitting is on.
    view->PictureChanged();
    return 0;
}

} // namespace fw
