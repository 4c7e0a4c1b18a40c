/*
 * Provides a small child control that reports mouse clicks to its parent as posted messages, and a
 * picture control that loads, scales, centres and frames an image. Setters store state and request
 * a repaint, and the picture's paint handler reads that state afresh each time. A picture can be
 * scaled once on loading or at every paint, and the two are independent.
 */
#include "controls/dunmerectrl.h"

#include "controls/appaccess.h"
#include "core/imagefile.h"
#include "platform/qt/postmessage.h"

#include <QMouseEvent>
#include <QPainter>

namespace fw {

CDunmereCtrl::CDunmereCtrl(QWidget* parent) : QWidget(parent)
{
    setWindowTitle(QStringLiteral("DunmereCtrl"));
}

bool CDunmereCtrl::Create(int x, int y, int cx, int cy, QWidget* parent, uint32_t id)
{
    m_nCtrlId = id;
    // Reparenting hides a widget and geometry is relative to the parent, so placing and showing
    // come after it.
    if (parent != parentWidget())
        setParent(parent);
    setGeometry(x, y, cx, cy);
    show();
    return true;
}

void CDunmereCtrl::SetBkColor(ColorRef color, bool redraw)
{
    m_crBackground = color;
    if (redraw)
        update();
}

void CDunmereCtrl::SetTag(uintptr_t value, bool redraw)
{
    m_nTag = value;
    if (redraw)
        update();
}

void CDunmereCtrl::mousePressEvent(QMouseEvent* e)
{
    // A message number of 0 means that the click is not reported; it then goes to the default
    // handling, as do other mouse buttons.
    const uint32_t msg = e->button() == Qt::LeftButton ? m_nLeftClickMsg
                       : e->button() == Qt::RightButton ? m_nRightClickMsg
                                                        : 0;
    if (msg != 0 && parentWidget()) {
        PostWindowMessage(parentWidget(), msg, m_nCtrlId, 0);
        e->accept();
        return;
    }
    QWidget::mousePressEvent(e);
}

int SimplePictureCtrl::SetImage(const QImage& image)
{
    // A null image is refused, so the picture already shown stays.
    if (image.isNull())
        return -1;
    m_Image = image;
    update();
    return 0;
}

void SimplePictureCtrl::SetScaleToFit(bool scale)
{
    if (scale == m_bScaleToFit)
        return;
    m_bScaleToFit = scale;
    update();
}

int SimplePictureCtrl::LoadImage(const QString& path, bool fitToWindow)
{
    // The path is stored before reading, so it changes even when loading fails.
    m_strPath = path;
    QImage loaded = ReadPictureUpright(path.toStdString());
    // An unreadable file is a failure; the picture shown so far stays.
    if (loaded.isNull())
        return -1;
    if (fitToWindow) {
        double w = loaded.width();
        double h = loaded.height();
        // Scales to the control's size at this moment; the larger original is not kept, so growing
        // the control later brings back no detail.
        ScaleSizeToFit(w, h, width(), height(), false);
        QImage fitted(static_cast<int>(w), static_cast<int>(h), QImage::Format_ARGB32_Premultiplied);
        // A side that scales below one pixel truncates to 0, which makes the image null.
        if (fitted.isNull())
            return -1;
        fitted.fill(Qt::transparent);
        QPainter p(&fitted);
        p.setRenderHint(QPainter::SmoothPixmapTransform);
        p.drawImage(fitted.rect(), loaded);
        p.end();
        loaded = fitted;
    } else {
        loaded = loaded.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    }
    return SetImage(loaded);
}

void SimplePictureCtrl::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    if (!m_bTransparent)
        p.fillRect(rect(), ToQColor(m_crBackground));
    if (!m_Image.isNull()) {
        if (m_bScaleToFit) {
            double w = m_Image.width();
            double h = m_Image.height();
            ScaleSizeToFit(w, h, width(), height(), false);
            const int iw = static_cast<int>(w);
            const int ih = static_cast<int>(h);
            // Centres the picture, with an odd pixel going to the right: 151 in a width of 200
            // starts at 24 and leaves 25.
            const int x = width() > iw ? (width() - iw) / 2 : 0;
            const int y = height() > ih ? (height() - ih) / 2 : 0;
            p.setRenderHint(QPainter::SmoothPixmapTransform);
            p.drawImage(QRect(x, y, iw, ih), m_Image);
        } else {
            p.drawImage(0, 0, m_Image);
        }
    }
    if (m_nFrameWidth > 0) {
        QPen pen(ToQColor(m_crFrame), m_nFrameWidth);
        pen.setJoinStyle(Qt::MiterJoin);
        p.setPen(pen);
        p.setBrush(Qt::NoBrush);
        // An outline one pixel wide covers one more pixel than the rectangle's size, hence the
        // minus 1: at width 100 it touches columns 0 and 99.
        p.drawRect(QRect(0, 0, width() - 1, height() - 1));
    }
}

} // namespace fw
