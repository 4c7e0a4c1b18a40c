#pragma once
// The drawing surface of the owner-drawn painters: everything drawn through
// it during one paint lands in the target at once, clipped to the painted
// rectangle, on a fill of the target's background.
//
// Widgets are already double-buffered by Qt and printers and recordings must
// get the real drawing, so for those the surface draws straight into the
// target (clipped, with the target's state saved and restored). Only images
// and pixmaps get an off-screen buffer, copied in one block at the end.

#include <QImage>
#include <QRect>

#include <memory>

class QPainter;

namespace fw {

class COffscreenDC {
public:
    // target: an active painter. rect: the area to paint in the target's
    // logical coordinates, or null for the target's clip box (the whole
    // device when it does not clip).
    explicit COffscreenDC(QPainter* target, const QRect* rect = nullptr);
    // Copies the drawing into the target (buffered mode) and restores it.
    ~COffscreenDC();
    COffscreenDC(const COffscreenDC&) = delete;
    COffscreenDC& operator=(const COffscreenDC&) = delete;

    // Draw with this painter; it uses the target's coordinates.
    QPainter* GetPainter() const { return m_painter; }
    QPainter* operator->() const { return m_painter; }
    QPainter& operator*() const { return *m_painter; }

    // True when drawing goes into an off-screen buffer.
    bool IsMemory() const { return m_memory; }
    // The painted rectangle in the target's logical coordinates.
    const QRect& GetRect() const { return m_rect; }

private:
    QPainter* m_target;
    QPainter* m_painter = nullptr;
    std::unique_ptr<QPainter> m_bufferPainter;
    QImage m_buffer;
    QRect m_rect;
    QRect m_deviceRect;  // m_rect in the target device's coordinates
    bool m_memory = false;
};

} // namespace fw
