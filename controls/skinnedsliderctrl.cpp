/*
 * Draws a horizontal slider with a rounded channel and a custom thumb, leaving geometry and mouse
 * handling to Qt's style. The logarithmic variant keeps its value range apart from the slider's
 * positions and converts between them with base-10 logarithms.
 */
#include "controls/skinnedsliderctrl.h"

#include "core/imagefile.h"

#include <QPainter>
#include <QStyle>
#include <QStyleOptionSlider>

#include <algorithm>
#include <cmath>

namespace fw {

CSkinnedSliderCtrl::CSkinnedSliderCtrl(QWidget* parent) : QSlider(Qt::Horizontal, parent) {}

void CSkinnedSliderCtrl::SetChannelColor(QRgb argb)
{
    m_crChannel = argb;
    update();
}

void CSkinnedSliderCtrl::SetThumbImage(const QImage& image)
{
    m_imgThumb = image;
    update();
}

QRect CSkinnedSliderCtrl::ThumbRect() const
{
    QStyleOptionSlider opt;
    initStyleOption(&opt);
    // Asks the style for the handle, so the drawn thumb sits where Qt expects the mouse.
    return style()->subControlRect(QStyle::CC_Slider, &opt, QStyle::SC_SliderHandle, this);
}

void CSkinnedSliderCtrl::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QStyleOptionSlider opt;
    initStyleOption(&opt);
    const QRect groove = style()->subControlRect(QStyle::CC_Slider, &opt, QStyle::SC_SliderGroove, this);

    // Channel: a bar 8 high centred on the groove, "-" at its left, "+" at its right.
    const int W = groove.width() - 1;
    // A groove centre at row 9 gives top 5, so the bar covers rows 5 to 12.
    const int top = groove.center().y() - 4;
    FillRoundedRect(p, m_crChannel, groove.left(), top, W, 8, 4);
    QFont font(QStringLiteral("Verdana"));
    font.setPixelSize(8);
    font.setBold(true);
    p.setFont(font);
    p.setPen(QColor::fromRgba(m_crSign));
    // Each sign gets its own half, inset by 2: with W = 100, "-" has offsets 2 to 50 and "+" has
    // 50 to 98.
    p.drawText(QRectF(groove.left() + 2, top, W / 2.0 - 2, 8.0), Qt::AlignLeft | Qt::AlignVCenter,
               QStringLiteral("-"));
    p.drawText(QRectF(groove.left() + W / 2.0, top, W / 2.0 - 2, 8.0), Qt::AlignRight | Qt::AlignVCenter,
               QStringLiteral("+"));

    // Thumb: the picture, or a circle outlined in the channel colour.
    const QRect rc = ThumbRect();
    // One pixel less than the shorter side, so that the circle's outline fits inside the handle.
    const int side = std::min(rc.width() - 1, rc.height() - 1);
    const QRect square(rc.left(), rc.top(), side, side);
    if (!m_imgThumb.isNull()) {
        p.drawImage(square, m_imgThumb);
    } else {
        p.setPen(QPen(QColor::fromRgba(m_crChannel), 1.0));
        p.setBrush(Qt::NoBrush);
        p.drawEllipse(square);
    }
}

void CLogarithmicSliderCtrl::SetRange(int minValue, int maxValue, int steps)
{
    m_nMinValue = minValue;
    m_nMaxValue = maxValue;
    // setRange may pull the current position into the new range, and that must not reach listeners
    // as a value change.
    blockSignals(true);
    setRange(0, steps);
    blockSignals(false);
}

bool CLogarithmicSliderCtrl::SetValue(int value)
{
    // A range the logarithms cannot take places nothing.
    if (value < m_nMinValue || value > m_nMaxValue || m_nMinValue <= 0)
        return false;
    const int span = maximum() - minimum();
    const double lmin = std::log10(static_cast<double>(m_nMinValue));
    const double lmax = std::log10(static_cast<double>(m_nMaxValue));
    int pos = 0;
    // Divides the logarithmic distance by the size of one step and rounds. For 10 to 1000 in 100
    // steps, value 100 gives (2 - 1) / 0.02 = 50.
    if (span > 0 && lmax > lmin)
        pos = static_cast<int>((std::log10(static_cast<double>(value)) - lmin) / ((lmax - lmin) / span) + 0.5);
    // Signals are not blocked here, so a changed position emits valueChanged.
    setValue(std::max(0, pos));
    return true;
}

int CLogarithmicSliderCtrl::GetValue() const
{
    // Guard against ranges the logarithms cannot take.
    if (m_nMinValue <= 0 || m_nMaxValue <= 0)
        return m_nMinValue;
    const int span = maximum() - minimum();
    const double lmin = std::log10(static_cast<double>(m_nMinValue));
    const double lmax = std::log10(static_cast<double>(m_nMaxValue));
    const double exponent = span > 0 ? lmin + value() * (lmax - lmin) / span : lmin;
    // Truncates, so a value need not come back exactly. In the same range 200 is placed at 65,
    // which reads as 10^2.3, or 199.
    const int v = static_cast<int>(std::pow(10.0, exponent));
    // Rounding in pow can land just under the minimum and truncate to one less; the clamp restores
    // it. The minimum must not exceed the maximum.
    return std::clamp(v, m_nMinValue, m_nMaxValue);
}

} // namespace fw
