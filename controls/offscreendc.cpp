/*
 * Gives the caller a painter for one rectangle and finishes the job on destruction. For an image
 * or pixmap, drawing goes to a buffer that the destructor copies back; for other devices, such as
 * widgets, it goes straight to the target under a clip. The target painter must therefore stay
 * active for as long as this object lives.
 */
#include "controls/offscreendc.h"

#include <QPaintDevice>
#include <QPainter>

namespace fw {

COffscreenDC::COffscreenDC(QPainter* target, const QRect* rect) : m_target(target)
{
    QPaintDevice* device = target && target->isActive() ? target->device() : nullptr;
    if (!device) {
        m_painter = target;  // drawing on an inactive painter does nothing
        // A null m_target tells the destructor there is nothing to copy or restore.
        m_target = nullptr;
        return;
    }
    const QTransform toDevice = target->combinedTransform();
    if (rect)
        m_rect = *rect;
    else if (target->hasClipping())
        m_rect = target->clipBoundingRect().toAlignedRect();
    else
        m_rect = toDevice.inverted().mapRect(QRect(0, 0, device->width(), device->height()));

    const int type = device->devType();
    if (type == QInternal::Image || type == QInternal::Pixmap) {
        m_deviceRect = toDevice.mapRect(m_rect);
        const qreal dpr = device->devicePixelRatioF();
        // The buffer is sized in physical pixels: a 10 by 10 area at ratio 2 needs 20 by 20. An
        // empty area gives a null image and so falls back to direct drawing.
        m_buffer = QImage((QSizeF(m_deviceRect.size()) * dpr).toSize(), QImage::Format_ARGB32_Premultiplied);
        m_memory = !m_buffer.isNull();
    }
    if (m_memory) {
        m_buffer.setDevicePixelRatio(device->devicePixelRatioF());
        m_bufferPainter = std::make_unique<QPainter>(&m_buffer);
        // The target's transform comes first, then the shift, so callers keep their coordinates
        // while the area's device corner, say (30, 20), lands at the buffer's (0, 0).
        m_bufferPainter->setTransform(toDevice
                                      * QTransform::fromTranslate(-m_deviceRect.x(), -m_deviceRect.y()));
        // A painter on the buffer starts from defaults; give it the target's tools.
        m_bufferPainter->setPen(target->pen());
        m_bufferPainter->setBrush(target->brush());
        m_bufferPainter->setBrushOrigin(target->brushOrigin());
        m_bufferPainter->setFont(target->font());
        m_bufferPainter->setBackground(target->background());
        m_bufferPainter->setBackgroundMode(target->backgroundMode());
        m_bufferPainter->setRenderHints(target->renderHints());
        m_painter = m_bufferPainter.get();
    } else {
        // Paired with restore() in the destructor, so the caller's own saves and restores in
        // between must balance.
        target->save();
        target->setClipRect(m_rect, Qt::IntersectClip);
        m_painter = target;
    }
    m_painter->fillRect(m_rect, target->background());
}

COffscreenDC::~COffscreenDC()
{
    if (!m_target)
        return;
    if (!m_memory) {
        m_target->restore();
        return;
    }
    // Painting on the buffer has to end before it is used as a source.
    m_bufferPainter->end();
    m_target->save();
    // m_deviceRect is already in device coordinates, so applying the transforms again would
    // misplace the copy.
    m_target->setWorldMatrixEnabled(false);
    m_target->setViewTransformEnabled(false);
    // Source mode replaces the target's pixels, alpha included, instead of blending over them.
    m_target->setCompositionMode(QPainter::CompositionMode_Source);
    m_target->drawImage(m_deviceRect.topLeft(), m_buffer);
    m_target->restore();
}

} // namespace fw
