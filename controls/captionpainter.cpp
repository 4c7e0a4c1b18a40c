/*
 * Keeps one rendered caption per activation state and draws again only what a change made stale.
 * Install hooks the window, whose events then reach WindowProc; title and settings changes end in
 * Invalidate, which drops both pictures. PaintCaption refills an empty picture by sending the
 * paint message, which the owner answers by calling DrawCaption with the record. m_szCaption holds
 * the size the pictures were made for, and m_bActive picks between them.
 */
#include "controls/captionpainter.h"

#include "controls/appaccess.h"
#include "controls/stringconv.h"
#include "platform/qt/postmessage.h"

#include <QApplication>
#include <QEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QStyle>

namespace fw {

void CCaptionPainter::Install(QWidget* window, uint32_t paintMessage)
{
    m_nPaintMsg = paintMessage;
    if (window)
        m_strTitle = window->windowTitle();
    HookWindow(window);
    // An empty size never equals a real caption's, so the next PaintCaption discards pictures made
    // for an earlier window.
    m_szCaption = QSize();
}

void CCaptionPainter::SetTitle(const QString& title)
{
    if (title == m_strTitle)
        return;
    m_strTitle = title;
    Invalidate();
}

QRect CCaptionPainter::CaptionRect() const
{
    if (!m_pWndHooked)
        return QRect();
    const int w = m_pWndHooked->width();
    return QRect(kFrameWidth, kFrameWidth, w - 2 * kFrameWidth, kCaptionHeight - 1);
}

QRect CCaptionPainter::CloseBoxRect() const
{
    const QRect cap = CaptionRect();
    const int box = kCaptionHeight;
    // QRect::right() is the last pixel inside, hence the + 1. In a window 200 pixels wide the box
    // starts at 197 - 22 = 175 and, once trimmed, is 20 wide and 17 high.
    QRect r(cap.right() + 1 - box, cap.top(), box, cap.height());
    return r.adjusted(0, 2, -2, -2);
}

void CCaptionPainter::Invalidate()
{
    m_szCaption = QSize();
    m_bmCaption[0] = m_bmCaption[1] = QPixmap();
    if (m_pWndHooked)
        m_pWndHooked->update(CaptionRect());
}

void CCaptionPainter::UpdateActive()
{
    if (!m_pWndHooked)
        return;
    // A disabled window counts as inactive even while it is the active one. The pictures are kept,
    // since each state has its own.
    const bool active = m_pWndHooked->isEnabled() && m_pWndHooked->isActiveWindow();
    if (active == m_bActive)
        return;
    m_bActive = active;
    m_pWndHooked->update(CaptionRect());
}

bool CCaptionPainter::WindowProc(QEvent* event)
{
    QWidget* w = m_pWndHooked;
    switch (event->type()) {
    case QEvent::WindowTitleChange:
        // The caption shows what the window says now (a countdown, say).
        SetTitle(w->windowTitle());
        break;
    case QEvent::ActivationChange:
    case QEvent::EnabledChange:
        UpdateActive();
        break;
    case QEvent::PaletteChange:
    case QEvent::StyleChange:
    case QEvent::ApplicationPaletteChange:
        m_szCaption = QSize();
        // The null record tells the owner that settings changed and no drawing is wanted;
        // DrawCaption ignores it. The pictures are dropped afterwards, so the next paint shows
        // what the owner changed.
        SendWindowMessage(w, m_nPaintMsg, 0, 0);
        Invalidate();
        break;
    case QEvent::MouseButtonPress: {
        auto* me = static_cast<QMouseEvent*>(event);
        const QPoint pos = me->position().toPoint();
        // The close box lies inside the caption band, so it is tested first; otherwise a press on
        // it would start a drag.
        if (me->button() == Qt::LeftButton && CloseBoxRect().contains(pos)) {
            w->close();
            return true;
        }
        if (me->button() == Qt::LeftButton && CaptionRect().contains(pos)) {
            m_bDragging = true;
            // A press at global (510, 305) on a window at (500, 300) stores (10, 5); a pointer at
            // (610, 405) then moves the window to (600, 400).
            m_ptDrag = me->globalPosition().toPoint() - w->frameGeometry().topLeft();
            return true;
        }
        break;
    }
    case QEvent::MouseMove:
        if (m_bDragging) {
            auto* me = static_cast<QMouseEvent*>(event);
            w->move(me->globalPosition().toPoint() - m_ptDrag);
            return true;
        }
        break;
    case QEvent::MouseButtonRelease:
        if (m_bDragging) {
            m_bDragging = false;
            return true;
        }
        break;
    default:
        break;
    }
    return false;
}

void CCaptionPainter::PaintCaption(QPainter& painter)
{
    if (!m_pWndHooked || m_pWndHooked->isMinimized())
        return;
    const QRect cap = CaptionRect();
    if (cap.isEmpty())
        return;
    if (cap.size() != m_szCaption) {
        m_bmCaption[0] = m_bmCaption[1] = QPixmap();
        m_szCaption = cap.size();
    }
    QPixmap& bm = m_bmCaption[m_bActive ? 1 : 0];
    if (bm.isNull()) {
        bm = QPixmap(cap.size());
        bm.fill(Qt::black);
        QPainter mem(&bm);
        // The record and its painter live on this stack, so the owner must draw before the message
        // returns and keep neither.
        CaptionPaintRecord record{cap.width(), cap.height(), &mem, m_bActive};
        ++m_nDraws;
        SendWindowMessage(m_pWndHooked, m_nPaintMsg, m_bActive ? 1 : 0, reinterpret_cast<MsgLParam>(&record));
    }
    painter.drawPixmap(cap.topLeft(), bm);
}

void CCaptionPainter::DrawCaption(const CaptionPaintRecord* record)
{
    if (!record || !record->dc)
        return;
    QPainter& p = *record->dc;
    p.fillRect(QRect(0, 0, record->width, record->height), ToQColor(m_crCaption));

    // The close box, in caption coordinates.
    const QRect closeBox = CloseBoxRect().translated(-CaptionRect().topLeft());
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    if (!m_imgClose.isNull()) {
        p.drawImage(closeBox, m_imgClose);
    } else {
        const QStyle* style = m_pWndHooked ? m_pWndHooked->style() : QApplication::style();
        const QIcon icon = style->standardIcon(QStyle::SP_TitleBarCloseButton);
        icon.paint(&p, closeBox);
    }

    p.setRenderHints(QPainter::Antialiasing | QPainter::TextAntialiasing);
    QFont font(ToQString(m_strFontFace));
    font.setBold(true);
    font.setPixelSize(12);
    p.setFont(font);
    p.setPen(Qt::white);
    p.drawText(QRectF(20.0, 6.0, record->width - 20.0, record->height - 6.0), Qt::AlignLeft | Qt::AlignVCenter,
               m_strTitle);
}

} // namespace fw
