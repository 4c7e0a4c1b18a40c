/*
 * Draws a push button from skin images and keeps the state that picks them. Mouse, enter, leave
 * and enabled-change events update the hover flag, the setters change skin, colour and disabled
 * state, and both ask for a repaint. Painting has CurrentPart turn that state into one skin part,
 * then lays down background, ends, mirrored middle, caption and disabled wash in that order.
 */
#include "controls/dunmerebitmapbutton.h"

#include "controls/appaccess.h"
#include "controls/offscreendc.h"

#include <QFontMetricsF>
#include <QMouseEvent>
#include <QPainter>
#include <QTextOption>

#include <cmath>

namespace fw {

// Builds a block of two by two copies, each mirrored against its neighbour so that edges meet
// without a seam, and repeats it as a brush from the top-left corner. A tile 10 wide asked for 35
// gives plain, mirrored, plain, then the first 5 columns of a mirrored copy. A null tile or an
// empty size gives a null image.
QImage TileFlipped(const QImage& tile, int width, int height)
{
    if (tile.isNull() || width <= 0 || height <= 0)
        return QImage();
    const int tw = tile.width();
    const int th = tile.height();
    QImage block(2 * tw, 2 * th, QImage::Format_ARGB32_Premultiplied);
    block.fill(Qt::transparent);
    {
        QPainter p(&block);
        const QImage t = tile.convertToFormat(QImage::Format_ARGB32_Premultiplied);
        p.drawImage(0, 0, t);
        p.drawImage(tw, 0, t.mirrored(true, false));
        p.drawImage(0, th, t.mirrored(false, true));
        p.drawImage(tw, th, t.mirrored(true, true));
    }
    QImage out(width, height, QImage::Format_ARGB32_Premultiplied);
    out.fill(Qt::transparent);
    QPainter p(&out);
    p.fillRect(out.rect(), QBrush(block));
    return out;
}

CDunmereBitmapButton::CDunmereBitmapButton(QWidget* parent) : QAbstractButton(parent)
{
    // Without tracking, moves arrive only while a button is held, and TrackHover would miss plain
    // movement.
    setMouseTracking(true);
    setAttribute(Qt::WA_Hover, false);
}

QSize CDunmereBitmapButton::sizeHint() const
{
    return size().isValid() && !size().isEmpty() ? size() : QSize(75, 23);
}

void CDunmereBitmapButton::SetSkin(CButtonSkin* skin)
{
    if (skin == m_pSkin)
        return;
    // Only the pointer is kept and the button never deletes it, so the skin must outlive its use
    // here.
    m_pSkin = skin;
    update();
}

void CDunmereBitmapButton::SetDefault(bool isDefault)
{
    if (isDefault == m_bDefault)
        return;
    m_bDefault = isDefault;
    update();
}

void CDunmereBitmapButton::SetDisabled(bool disabled)
{
    if (disabled == m_bDisabled)
        return;
    m_bDisabled = disabled;
    setEnabled(!disabled);
    if (disabled)
        m_bHover = false;
    update();
}

void CDunmereBitmapButton::SetBkColor(ColorRef color)
{
    m_crBackground = color;
    update();
}

void CDunmereBitmapButton::SetSize(int width, int height)
{
    resize(width < 0 ? this->width() : width, height < 0 ? this->height() : height);
}

void CDunmereBitmapButton::SizeToSkin()
{
    CButtonSkinPart* part = m_pSkin ? m_pSkin->GetPart(CButtonSkin::kNormal) : nullptr;
    if (!part)
        return;
    int extra = 14;
    int height = this->height();
    if (!part->Left().isNull() && !part->Right().isNull()) {
        extra = part->Left().width() + part->Right().width();
        // The extra row leaves room for the pressed look, which shifts everything down by one
        // pixel.
        height = part->Left().height() + 1;
    }
    if (!part->HasResources())
        return;
    QFontMetricsF fm(part->Font());
    const QRectF box = fm.boundingRect(QRectF(0, 0, 1000, 80), Qt::AlignCenter, text());
    const int measured = static_cast<int>(box.width());
    // Integer division cuts to tens after 15 is added, which leaves 6 to 15 pixels of slack: 43
    // for the caption plus 14 makes 57, then 72, then 70.
    int width = (measured + extra + 15) / 10 * 10;
    if (width < 50)
        width = 50;
    resize(width, height);
}

// Disabled wins over pressed, and pressed over hover. A missing pressed part falls back to hover,
// and any missing part to normal, while the pressed flag stays set so the one-pixel shift still
// shows. Without a skin the flag is not written, so callers must initialise it.
CButtonSkinPart* CDunmereBitmapButton::CurrentPart(bool* pressedOut) const
{
    if (!m_pSkin)
        return nullptr;
    bool pressed = isDown();
    CButtonSkinPart* part = nullptr;
    auto get = [&](int state) { return m_pSkin->GetPart(state); };
    if (m_bDisabled) {
        part = get(CButtonSkin::kDisabled);
        pressed = false;
    } else if (pressed) {
        part = get(CButtonSkin::kPressed);
        if (!part)
            part = get(CButtonSkin::kHover);
    } else if (m_bHover) {
        part = get(CButtonSkin::kHover);
    }
    if (!part)
        part = get(CButtonSkin::kNormal);
    if (pressedOut)
        *pressedOut = pressed;
    return part;
}

void CDunmereBitmapButton::paintEvent(QPaintEvent*)
{
    QPainter target(this);
    const QRect rc = rect();
    COffscreenDC dc(&target, &rc);
    QPainter& p = *dc;
    bool pressed = false;
    CButtonSkinPart* part = CurrentPart(&pressed);
    if (!part)
        return;
    const QColor bg = ToQColor(m_crBackground);
    p.setRenderHint(QPainter::TextAntialiasing);
    p.fillRect(rc, bg);
    if (part->IsRounded()) {
        // White goes down first and the rounded shape over it; the plain fill from 8 pixels down
        // squares the lower corners, so white is left only at the upper ones.
        p.fillRect(rc, Qt::white);
        FillRoundedRectColor(p, m_crBackground, rc);
        FillRectColor(p, m_crBackground, QRect(rc.left(), rc.top() + 8, rc.width(), rc.height() - 8));
    }

    const int W = rc.width();
    const int off = pressed ? 1 : 0;
    int spanStart = 0;
    int spanEnd = 0;
    if (!part->Left().isNull() && !part->Right().isNull()) {
        const int lw = part->Left().width();
        const int rw = part->Right().width();
        p.drawImage(off, off, part->Left());
        p.drawImage(W - rw - 1 + off, off, part->Right());
        spanStart = lw + off;
        spanEnd = W - rw - 1 + off;
    }
    // With a width of 100 and ends of 7 each, the middle runs from 7 to 92, or 8 to 93 when
    // pressed: 85 either way.
    const int span = spanEnd - spanStart;
    if (span > 0 && span < W && !part->Middle().isNull())
        p.drawImage(spanStart, off, TileFlipped(part->Middle(), span, part->Middle().height()));

    if (part->HasResources() && !text().isEmpty()) {
        const QRectF layout(spanStart, off, span, part->Right().height());
        QFont font = part->Font();
        if (m_bFitText) {
            auto fits = [&](const QFont& f) {
                QFontMetricsF fm(f);
                const QRectF box = fm.boundingRect(QRectF(0, 0, 10000, 10000), Qt::AlignLeft | Qt::AlignTop, text());
                const bool oneLine = !text().contains(QLatin1Char('\n'));
                return oneLine && box.width() < layout.width() && box.height() < layout.height();
            };
            // Tries one pixel less each time until the caption is strictly smaller than the span
            // both ways, and stops at 3 even if it still does not fit.
            int size = part->FontSize();
            while (!fits(font) && size > 3) {
                --size;
                font.setPixelSize(size);
            }
        }
        p.setFont(font);
        p.setPen(part->TextBrush().color());
        p.drawText(layout, Qt::AlignCenter | Qt::TextSingleLine, text());
    }
    if (m_bDisabled)
        p.fillRect(rc, ToQColor(m_crBackground, 150));
}

void CDunmereBitmapButton::TrackHover(bool leftDown)
{
    if (!m_bHover && !m_bDisabled && !leftDown) {
        m_bHover = true;
        update();
    }
}

void CDunmereBitmapButton::mouseMoveEvent(QMouseEvent* event)
{
    QAbstractButton::mouseMoveEvent(event);
    // While a button is held Qt keeps sending moves from outside the widget, and those must not
    // light it up.
    if (rect().contains(event->position().toPoint()))
        TrackHover(event->buttons() & Qt::LeftButton);
}

void CDunmereBitmapButton::enterEvent(QEnterEvent* event)
{
    QAbstractButton::enterEvent(event);
    TrackHover(false);
}

void CDunmereBitmapButton::leaveEvent(QEvent* event)
{
    QAbstractButton::leaveEvent(event);
    if (m_bHover) {
        m_bHover = false;
        update();
    }
}

void CDunmereBitmapButton::changeEvent(QEvent* event)
{
    QAbstractButton::changeEvent(event);
    // Catches disabling that bypasses SetDisabled, such as through a disabled parent.
    if (event->type() == QEvent::EnabledChange && !isEnabled() && m_bHover) {
        m_bHover = false;
        update();
    }
}

} // namespace fw
