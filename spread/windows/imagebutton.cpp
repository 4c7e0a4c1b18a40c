/*
 * Draws a button from up to three pictures, choosing one at paint time from the button's pressed
 * and hover state. Pictures arrive through SetImages, directly or from LoadSkinImages, and the
 * normal one sets the size.
 */
#include "spread/windows/imagebutton.h"

#include "controls/appaccess.h"

#include <QPainter>

namespace fw {

CImageTooltipButton::CImageTooltipButton(QWidget* parent) : CTooltipBitmapButton(parent)
{
    SetDrawText(false);
}

void CImageTooltipButton::SetImages(QImage normal, QImage pressed, QImage hover)
{
    m_normal = std::move(normal);
    m_pressed = std::move(pressed);
    m_hover = std::move(hover);
    if (!m_normal.isNull())
        resize(m_normal.size());
    update();
}

void CImageTooltipButton::LoadSkinImages(const std::string& file)
{
    const std::string pressed = "1" + file;
    const std::string hover = "2" + file;
    // A variant the skin lacks is passed as a null image, which paintEvent takes as a sign to stay
    // with normal.
    SetImages(AppSkinBitmap(file), AppSkinImageExists(pressed) ? AppSkinBitmap(pressed) : QImage(),
              AppSkinImageExists(hover) ? AppSkinBitmap(hover) : QImage());
}

QSize CImageTooltipButton::sizeHint() const
{
    return m_normal.isNull() ? CTooltipBitmapButton::sizeHint() : m_normal.size();
}

void CImageTooltipButton::paintEvent(QPaintEvent* event)
{
    if (m_normal.isNull()) {
        CTooltipBitmapButton::paintEvent(event);
        return;
    }
    const QImage* image = &m_normal;
    // Pressed is tested first, so it wins while the mouse is also over the button.
    if (isDown() && !m_pressed.isNull())
        image = &m_pressed;
    else if (IsHover() && !m_hover.isNull())
        image = &m_hover;
    QPainter painter(this);
    // The background shows through transparent parts of the picture.
    painter.fillRect(rect(), ToQColor(GetBkColor()));
    painter.drawImage(QRect(QPoint(0, 0), size()), *image);
}

} // namespace fw
