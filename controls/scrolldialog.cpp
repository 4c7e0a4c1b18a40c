/*
 * Keeps a client widget inside a window frame and scrolls the controls in it. Scroll bar actions
 * become scroll codes, OnVScroll and OnHScroll turn a code into a step, and Scroll limits the step
 * and moves the client's children. Positions and maxima count scroll units, while content sizes
 * and the content offset are pixels. The scroll range is worked out only after OnInitDialog has
 * run, and each later client resize returns to the top left.
 */
#include "controls/scrolldialog.h"

#include "controls/captionpainter.h"

#include <QPainter>
#include <QScrollBar>

#include <algorithm>

namespace fw {

namespace {
constexpr int kColumn = 8;
constexpr int kLine = 4;
} // namespace

CDialogClient::CDialogClient(CScrollDialog* owner) : QWidget(owner), m_pOwner(owner) {}

void CDialogClient::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    m_pOwner->OnEraseBkgnd(p);
}

void CDialogClient::resizeEvent(QResizeEvent* e)
{
    QWidget::resizeEvent(e);
    m_pOwner->OnClientSize(width(), height());
}

CScrollDialog::CScrollDialog(QWidget* parent) : QDialog(parent)
{
    setWindowFlags(Qt::Dialog | Qt::FramelessWindowHint);
    // Created before the bars so that they stack above it; they overlap its edges.
    m_pClient = new CDialogClient(this);
    // A virtual call in a constructor reaches only this class's version. An overridden origin
    // takes effect at the first resizeEvent.
    m_pClient->move(ClientOrigin());
    m_pVBar = new QScrollBar(Qt::Vertical, this);
    m_pHBar = new QScrollBar(Qt::Horizontal, this);
    m_pVBar->hide();
    m_pHBar->hide();
    // Qt emits this signal with sliderPosition already moved but value not yet updated, so the
    // thumb case reads sliderPosition. Scroll then sets the bar to its own position, which
    // replaces Qt's step sizes.
    connect(m_pVBar, &QScrollBar::actionTriggered, this, [this](int action) {
        if (m_bSyncingBars)
            return;
        switch (action) {
        case QAbstractSlider::SliderSingleStepSub: OnVScroll(SB_LINEUP); break;
        case QAbstractSlider::SliderSingleStepAdd: OnVScroll(SB_LINEDOWN); break;
        case QAbstractSlider::SliderPageStepSub: OnVScroll(SB_PAGEUP); break;
        case QAbstractSlider::SliderPageStepAdd: OnVScroll(SB_PAGEDOWN); break;
        case QAbstractSlider::SliderMove: OnVScroll(SB_THUMBTRACK, m_pVBar->sliderPosition()); break;
        default: break;
        }
    });
    connect(m_pHBar, &QScrollBar::actionTriggered, this, [this](int action) {
        if (m_bSyncingBars)
            return;
        switch (action) {
        case QAbstractSlider::SliderSingleStepSub: OnHScroll(SB_LINEUP); break;
        case QAbstractSlider::SliderSingleStepAdd: OnHScroll(SB_LINEDOWN); break;
        case QAbstractSlider::SliderPageStepSub: OnHScroll(SB_PAGEUP); break;
        case QAbstractSlider::SliderPageStepAdd: OnHScroll(SB_PAGEDOWN); break;
        case QAbstractSlider::SliderMove: OnHScroll(SB_THUMBTRACK, m_pHBar->sliderPosition()); break;
        default: break;
        }
    });
}

QPoint CScrollDialog::ClientOrigin() const
{
    return QPoint(CCaptionPainter::kFrameWidth, CCaptionPainter::kFrameWidth + CCaptionPainter::kCaptionHeight);
}

QSize CScrollDialog::FrameExtra() const
{
    const QPoint o = ClientOrigin();
    // Takes the right frame to be as wide as the origin's x. An origin of (4, 30) with a frame
    // width of 4 gives 8 x 34.
    return QSize(2 * o.x(), o.y() + CCaptionPainter::kFrameWidth);
}

void CScrollDialog::SetClientSize(int width, int height)
{
    const QSize extra = FrameExtra();
    // The client follows in resizeEvent, which Qt holds back until showing if the dialog is
    // hidden.
    resize(width + extra.width(), height + extra.height());
}

void CScrollDialog::InitDialog()
{
    if (m_bInitCalled)
        return;
    // Set before the call, so an OnInitDialog that shows the dialog does not start itself again.
    m_bInitCalled = true;
    OnInitDialog();
}

void CScrollDialog::setVisible(bool visible)
{
    // Runs before the window appears, so that it is first shown at its final size.
    if (visible)
        InitDialog();
    QDialog::setVisible(visible);
}

bool CScrollDialog::OnInitDialog()
{
    // The template may have sized the client; the window goes around it.
    if (m_pClient->width() > 0 && m_pClient->height() > 0)
        SetClientSize(m_pClient->width(), m_pClient->height());
    m_nHPos = m_nVPos = 0;
    m_ptContentOffset = QPoint();
    // The content starts out exactly as large as the client, so nothing scrolls yet. This replaces
    // any earlier SetContentSize, which therefore belongs after this call. An override has to call
    // this version or set m_bInitialised itself, or the bars stay hidden.
    m_nContentWidth = m_pClient->width();
    m_nContentHeight = m_pClient->height();
    m_bInitialised = true;
    return true;
}

void CScrollDialog::OnEraseBkgnd(QPainter&) {}

void CScrollDialog::resizeEvent(QResizeEvent* e)
{
    QDialog::resizeEvent(e);
    const QSize extra = FrameExtra();
    // The client goes first because the bars are placed from its geometry.
    m_pClient->setGeometry(QRect(ClientOrigin(), QSize(std::max(0, width() - extra.width()),
                                                       std::max(0, height() - extra.height()))));
    PlaceScrollBars();
}

void CScrollDialog::OnClientSize(int, int)
{
    if (!m_bInitialised)
        return;
    ResetScroll();
    RecomputeScroll();
}

void CScrollDialog::ResetScroll()
{
    // Moves the children back by what scrolling has shifted them: a vertical position of 5 means
    // 20 pixels down. It needs the old positions, so it comes before they are zeroed.
    if (m_nHPos != 0 || m_nVPos != 0)
        m_pClient->scroll(m_nHPos * kColumn, m_nVPos * kLine);
    m_nHPos = m_nVPos = 0;
    m_ptContentOffset = QPoint();
    m_bSyncingBars = true;
    m_pVBar->setValue(0);
    m_pHBar->setValue(0);
    m_bSyncingBars = false;
}

void CScrollDialog::RecomputeScroll()
{
    // Whole units, negative when the content is smaller than the client. Content 300 high in a
    // client of 250 gives 50 / 4 = 12.
    m_nHOverflow = (m_nContentWidth - m_pClient->width()) / kColumn;
    m_nVOverflow = (m_nContentHeight - m_pClient->height()) / kLine;
    m_nHMax = std::max(0, m_nHOverflow);
    m_nVMax = std::max(0, m_nVOverflow);
    // Limits the position without moving the children, so callers run ResetScroll first.
    m_nHPos = std::min(m_nHPos, m_nHMax);
    m_nVPos = std::min(m_nVPos, m_nVMax);
    m_bSyncingBars = true;
    m_pVBar->setRange(0, m_nVMax);
    m_pHBar->setRange(0, m_nHMax);
    m_pVBar->setValue(m_nVPos);
    m_pHBar->setValue(m_nHPos);
    m_bSyncingBars = false;
    PlaceScrollBars();
}

void CScrollDialog::PlaceScrollBars()
{
    const QRect c = m_pClient->geometry();
    const int vw = m_pVBar->sizeHint().width();
    const int hh = m_pHBar->sizeHint().height();
    // The bars lie over the client instead of shrinking it, so showing one causes no further
    // client resize. QRect::right() is the last column inside, hence the + 1.
    m_pVBar->setGeometry(c.right() + 1 - vw, c.top(), vw, c.height());
    m_pHBar->setGeometry(c.left(), c.bottom() + 1 - hh, c.width(), hh);
    m_pVBar->setVisible(m_bInitialised && m_nVMax > 0);
    m_pHBar->setVisible(m_bInitialised && m_nHMax > 0);
}

void CScrollDialog::SetContentSize(int width, int height)
{
    m_nContentWidth = width;
    m_nContentHeight = height;
    if (!m_bInitialised)
        return;
    ResetScroll();
    RecomputeScroll();
    m_pClient->update();
}

void CScrollDialog::Scroll(bool vertical, int step)
{
    int& pos = vertical ? m_nVPos : m_nHPos;
    const int max = vertical ? m_nVMax : m_nHMax;
    // Keeps the position within 0 to max. At position 3 of 12, a step of 20 becomes 9 and a step
    // of -5 becomes -3.
    step = std::clamp(step, -pos, max - pos);
    if (step == 0)
        return;
    pos += step;
    const int unit = vertical ? kLine : kColumn;
    // Content moves against the scroll direction: 9 lines down shift it by -36 pixels.
    const int pixels = -step * unit;
    if (vertical) {
        m_pClient->scroll(0, pixels);
        m_ptContentOffset.ry() += pixels;
    } else {
        m_pClient->scroll(pixels, 0);
        m_ptContentOffset.rx() += pixels;
    }
    m_bSyncingBars = true;
    (vertical ? m_pVBar : m_pHBar)->setValue(pos);
    m_bSyncingBars = false;
}

void CScrollDialog::OnVScroll(int code, int trackPos)
{
    int step = 0;
    switch (code) {
    case SB_LINEUP: step = -1; break;
    case SB_LINEDOWN: step = 1; break;
    // A vertical page is the whole overflow, so one page reaches the end; Scroll cuts off any
    // excess. Horizontal pages are a fixed 8 columns, or 64 pixels.
    case SB_PAGEUP: step = -std::max(1, m_nVOverflow); break;
    case SB_PAGEDOWN: step = std::max(1, m_nVOverflow); break;
    case SB_THUMBTRACK: step = trackPos - m_nVPos; break;
    case SB_TOP: step = -m_nVPos; break;
    case SB_BOTTOM: step = m_nVMax - m_nVPos; break;
    // Other codes, such as SB_ENDSCROLL, leave the step at 0, which Scroll ignores.
    default: break;
    }
    Scroll(true, step);
}

void CScrollDialog::OnHScroll(int code, int trackPos)
{
    int step = 0;
    switch (code) {
    case SB_LINEUP: step = -1; break;
    case SB_LINEDOWN: step = 1; break;
    case SB_PAGEUP: step = -8; break;
    case SB_PAGEDOWN: step = 8; break;
    case SB_THUMBTRACK: step = trackPos - m_nHPos; break;
    case SB_TOP: step = -m_nHPos; break;
    case SB_BOTTOM: step = m_nHMax - m_nHPos; break;
    default: break;
    }
    Scroll(false, step);
}

} // namespace fw
