/*
 * Draws a radio button from two images shared by all instances, with the caption to their right.
 * Qt's checked state is mirrored in m_bChecked through the toggled signal, and painting and
 * GetCheck read that copy.
 */
#include "controls/skinnedradiobutton.h"

#include "controls/appaccess.h"
#include "controls/offscreendc.h"
#include "controls/stringconv.h"

#include <QPainter>

namespace fw {

namespace {
QImage& CheckedImage()
{
    static QImage image;
    return image;
}
QImage& UncheckedImage()
{
    static QImage image;
    return image;
}
} // namespace

CSkinnedRadiobutton::CSkinnedRadiobutton(QWidget* parent) : QAbstractButton(parent)
{
    setCheckable(true);
    setAutoExclusive(true);
    connect(this, &QAbstractButton::toggled, this, [this](bool on) {
        m_bChecked = on;
        update();
    });
}

void CSkinnedRadiobutton::SetSkinImages(const QImage& checked, const QImage& unchecked)
{
    // Existing buttons show the new images only at their next repaint.
    CheckedImage() = checked;
    UncheckedImage() = unchecked;
}

void CSkinnedRadiobutton::ReleaseSkinImages()
{
    CheckedImage() = QImage();
    UncheckedImage() = QImage();
}

void CSkinnedRadiobutton::SetCheck(int state)
{
    // Saved so that the caller's setting survives. While it is off, Qt's auto-exclusion does not
    // uncheck the siblings either.
    const bool exclusive = autoExclusive();
    setAutoExclusive(false);  // unchecking must work on a lone button too
    setChecked(state != 0);
    setAutoExclusive(exclusive);
    // Keeps the copy right even when signals are blocked and toggled is not delivered.
    m_bChecked = state != 0;
    update();
}

void CSkinnedRadiobutton::nextCheckState()
{
    // A click on a checked button leaves it checked, where the base class would toggle it.
    if (!isChecked())
        setChecked(true);
}

void CSkinnedRadiobutton::paintEvent(QPaintEvent*)
{
    QPainter target(this);
    // Has to precede the surface below, which fills with the target's background.
    target.setBackground(palette().window());
    const QRect rc = rect();
    COffscreenDC dc(&target, &rc);
    QPainter& p = *dc;
    p.setRenderHints(QPainter::Antialiasing | QPainter::TextAntialiasing);
    const QImage& image = m_bChecked ? CheckedImage() : UncheckedImage();
    if (!image.isNull())
        p.drawImage(rc.topLeft(), image);
    QFont font(ToQString(m_strFontName));
    font.setPixelSize(11);
    p.setFont(font);
    p.setPen(ToQColor(m_crText));
    // The first 20 pixels are kept for the image.
    p.drawText(QRect(rc.left() + 20, rc.top(), rc.width() - 20, rc.height()), Qt::AlignLeft | Qt::AlignVCenter,
               text());
}

} // namespace fw
