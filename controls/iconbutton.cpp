/*
 * Paints a push button from its state: pressed, hover, focus and disabled decide the colours,
 * border, picture and caption position. SetBitmaps keys the pictures in advance and can derive the
 * pressed one, so a repaint derives a picture only for the disabled look. The colour setters edit
 * a table that paintEvent reads, and enterEvent and leaveEvent keep the hover flag it uses.
 * Drawing goes through a COffscreenDC, which completes its work when paintEvent returns.
 */
#include "controls/iconbutton.h"

#include "controls/appaccess.h"
#include "controls/offscreendc.h"
#include "controls/roundedbutton.h"

#include <QApplication>
#include <QMouseEvent>
#include <QPainter>
#include <QStyle>

#include <algorithm>

namespace fw {

namespace {

ColorRef FromQColor(const QColor& c)
{
    return MakeColorRef(c.red(), c.green(), c.blue());
}

// Works on a converted copy, so keyed stays as it was. A mode other than kDarker gives gray.
QImage Derived(const QImage& keyed, CIconButton::Derive how)
{
    // This format keeps colours unmultiplied by alpha, so the channels can be scaled without
    // touching the alpha value.
    QImage out = keyed.convertToFormat(QImage::Format_ARGB32);
    for (int y = 0; y < out.height(); ++y) {
        auto* line = reinterpret_cast<QRgb*>(out.scanLine(y));
        for (int x = 0; x < out.width(); ++x) {
            const QRgb p = line[x];
            if (qAlpha(p) == 0)
                continue;
            // Darker keeps 75 percent of each channel, so 200 becomes 150. Gray weighs the
            // channels by brightness: pure red gives 0.299 * 255 = 76.245, cut to 76.
            if (how == CIconButton::kDarker) {
                line[x] = qRgba(qRed(p) * 75 / 100, qGreen(p) * 75 / 100, qBlue(p) * 75 / 100, qAlpha(p));
            } else {
                const int g = static_cast<int>(0.299 * qRed(p) + 0.587 * qGreen(p) + 0.114 * qBlue(p));
                line[x] = qRgba(g, g, g, qAlpha(p));
            }
        }
    }
    return out;
}

} // namespace

CIconButton::CIconButton(QWidget* parent) : QAbstractButton(parent)
{
    const ColorRef face = FromQColor(palette().color(QPalette::Button));
    const ColorRef text = FromQColor(palette().color(QPalette::ButtonText));
    // Even entries are backgrounds and odd ones the matching text colours, hence the step of two.
    for (int i = 0; i < BTNST_MAX_COLORS; i += 2) {
        m_crColors[i] = face;
        m_crColors[i + 1] = text;
    }
    setMouseTracking(true);
}

int CIconButton::SetBitmaps(const QImage& normal, ColorRef tNormal, const QImage& pressed, ColorRef tPressed,
                            const QImage& hover, ColorRef tHover, Derive derivePressed)
{
    // Clearing first keeps an old pressed or hover picture from outliving its normal one. Passing
    // a null normal picture thus removes all three and still returns 0.
    for (QImage& p : m_Pictures)
        p = QImage();
    if (normal.isNull()) {
        update();
        return 0;
    }
    if (normal.width() <= 0 || normal.height() <= 0)
        return 1;
    m_Pictures[0] = KeyOutColor(normal, tNormal);
    // Deriving from the keyed picture keeps its transparent pixels transparent; the pressed
    // argument is ignored in this case.
    if (derivePressed != kOwnPicture)
        m_Pictures[1] = Derived(m_Pictures[0], derivePressed);
    else if (!pressed.isNull())
        m_Pictures[1] = KeyOutColor(pressed, tPressed);
    if (!hover.isNull())
        m_Pictures[2] = KeyOutColor(hover, tHover);
    update();
    return 0;
}

int CIconButton::SetColor(int index, ColorRef color, bool repaint)
{
    if (index < 0 || index >= BTNST_MAX_COLORS)
        return 3;
    m_crColors[index] = color;
    if (repaint)
        update();
    return 0;
}

int CIconButton::OffsetColor(int index, int shade, bool repaint)
{
    if (index < 0 || index >= BTNST_MAX_COLORS)
        return 3;
    if (shade < -255 || shade > 255)
        return 5;
    const ColorRef c = m_crColors[index];
    const int r = c & 0xFF, g = (c >> 8) & 0xFF, b = (c >> 16) & 0xFF;
    // One offset for all three channels, cut so that none leaves 0..255, keeps their differences.
    // With (200, 100, 50), shade 100 is cut to 55 and gives (255, 155, 105); shade -100 is cut to
    // -50 and gives (150, 50, 0).
    int offset;
    if (shade > 0)
        offset = std::min({shade, 255 - r, 255 - g, 255 - b});
    else
        offset = std::max({shade, -r, -g, -b});
    m_crColors[index] = MakeColorRef(r + offset, g + offset, b + offset);
    if (repaint)
        update();
    return 0;
}

int CIconButton::SetDrawBorder(bool draw, bool repaint)
{
    m_bDrawBorder = draw;
    if (repaint)
        update();
    return 0;
}

void CIconButton::SetTooltipText(const QString& text, bool activate)
{
    m_ToolTip.Create(this, m_dwToolTipStyle);
    if (!m_ToolTip.HasTool() || m_ToolTip.GetText() != text)
        m_ToolTip.AddTool(text);
    m_ToolTip.Activate(activate);
}

int CIconButton::SetTooltipBalloon()
{
    // Only records the flag; it reaches the tooltip with the next Create call, made by
    // SetTooltipText or event.
    m_dwToolTipStyle |= CToolTipCtrl::kBalloonStyle;
    return 0;
}

void CIconButton::SizeToContent()
{
    if (m_Pictures[0].isNull())
        return;
    // The extra pixels leave room for the picture when a press shifts it.
    resize(m_Pictures[0].width() + m_nPressedOffsetX, m_Pictures[0].height() + m_nPressedOffsetY);
    m_nImageMarginX = m_nImageMarginY = 0;
}

bool CIconButton::event(QEvent* e)
{
    m_ToolTip.Create(this, m_dwToolTipStyle);
    if (e->type() == QEvent::ToolTip)
        return m_ToolTip.HandleToolTipEvent(e);
    return QAbstractButton::event(e);
}

void CIconButton::mouseDoubleClickEvent(QMouseEvent* e)
{
    // A double click acts as a second click.
    mousePressEvent(e);
}

void CIconButton::enterEvent(QEnterEvent* e)
{
    QAbstractButton::enterEvent(e);
    // Hover begins only on an enabled button. paintEvent checks for disabled again, because the
    // button may be disabled while the mouse is still on it.
    if (!m_bMouseOnButton && isEnabled()) {
        m_bMouseOnButton = true;
        update();
    }
}

void CIconButton::leaveEvent(QEvent* e)
{
    QAbstractButton::leaveEvent(e);
    if (m_bMouseOnButton) {
        m_bMouseOnButton = false;
        update();
    }
}

void CIconButton::paintEvent(QPaintEvent*)
{
    QPainter target(this);
    QRect rc = rect();
    // Declared after target so that it is destroyed first, while target is still active and can be
    // drawn on or restored.
    COffscreenDC dc(&target, &rc);
    QPainter& p = *dc;
    const bool pressed = isDown() || (isCheckable() && isChecked());
    const bool focused = hasFocus();
    const bool disabled = !isEnabled();
    const bool hover = m_bMouseOnButton && !disabled;

    // Background.
    if (!m_bIsFlat && focused) {
        p.setPen(Qt::black);
        // A one pixel outline extends one pixel beyond the rectangle's width and height, so both
        // are reduced to stay inside. Shrinking rc afterwards keeps the background and border off
        // this frame.
        p.drawRect(rc.adjusted(0, 0, -1, -1));
        rc.adjust(1, 1, -1, -1);
    }
    // Pressed and hover share the same colours and take precedence over focus.
    const int bk = (pressed || hover) ? BTNST_COLOR_BK_IN : focused ? BTNST_COLOR_BK_FOCUS : BTNST_COLOR_BK_OUT;
    p.fillRect(rc, ToQColor(m_crColors[bk]));

    // Border: sunken when pressed, raised under the mouse (flat) or always.
    const QColor light = palette().color(QPalette::Light);
    const QColor dark = palette().color(QPalette::Dark);
    // The second colour is drawn last and so owns the bottom left and top right corners, where the
    // lines meet.
    auto frame3d = [&](const QColor& tl, const QColor& br) {
        const QRect r = rc.adjusted(0, 0, -1, -1);
        p.setPen(tl);
        p.drawLine(r.topLeft(), r.topRight());
        p.drawLine(r.topLeft(), r.bottomLeft());
        p.setPen(br);
        p.drawLine(r.bottomLeft(), r.bottomRight());
        p.drawLine(r.topRight(), r.bottomRight());
    };
    // m_bDrawBorder matters only for the flat look; otherwise a frame is drawn in either state,
    // plain dark when pressed.
    if (pressed) {
        if (!m_bIsFlat)
            frame3d(dark, dark);
        else if (m_bDrawBorder)
            frame3d(dark, light);
    } else if (!m_bIsFlat || (hover && m_bDrawBorder)) {
        frame3d(light, dark);
    }

    // Picture and caption.
    const int shift = pressed && !isCheckable() ? 1 : 0;
    QRect captionRect = rc;
    const QImage* pic = nullptr;
    if (!m_Pictures[0].isNull()) {
        pic = &m_Pictures[0];
        // Without a pressed picture, a pressed button falls back to the hover picture if the mouse
        // is on it, else to the normal one.
        if (pressed && !m_Pictures[1].isNull())
            pic = &m_Pictures[1];
        else if (hover && !m_Pictures[2].isNull())
            pic = &m_Pictures[2];
        // Alone, the picture is centred; beside a caption it sits at the left margin. With rc
        // starting at 0, a margin of 3 and a picture 16 wide, the picture starts at 3 and the
        // caption area at 22.
        int x = text().isEmpty() ? rc.left() + (rc.width() - pic->width()) / 2 : rc.left() + m_nImageMarginX;
        const int y = rc.top() + (rc.height() - pic->height()) / 2;
        if (!text().isEmpty())
            captionRect.setLeft(x + pic->width() + m_nImageMarginX);
        if (disabled && m_bShowDisabledBitmap) {
            QImage gray = Derived(*pic, kGray);
            p.setOpacity(0.5);
            p.drawImage(x, y, gray);
            p.setOpacity(1.0);
        } else {
            p.drawImage(x + shift * m_nPressedOffsetX, y + shift * m_nPressedOffsetY, *pic);
        }
    }
    if (!text().isEmpty()) {
        captionRect.translate(shift * m_nPressedOffsetX, shift * m_nPressedOffsetY);
        p.setFont(font());
        if (disabled) {
            // A light copy one pixel down and right beneath the dark text makes the disabled
            // caption look engraved.
            p.setPen(palette().color(QPalette::Light));
            p.drawText(captionRect.translated(1, 1), Qt::AlignCenter | Qt::TextWordWrap, text());
            p.setPen(palette().color(QPalette::Dark));
        } else {
            const int fg = (pressed || hover) ? BTNST_COLOR_FG_IN : focused ? BTNST_COLOR_FG_FOCUS : BTNST_COLOR_FG_OUT;
            p.setPen(ToQColor(m_crColors[fg]));
        }
        p.drawText(captionRect, Qt::AlignCenter | Qt::TextWordWrap, text());
    }
    if (focused && !m_bIsFlat) {
        p.setPen(QPen(palette().color(QPalette::WindowText), 1, Qt::DotLine));
        p.drawRect(rect().adjusted(3, 3, -4, -4));
    }
}

} // namespace fw
