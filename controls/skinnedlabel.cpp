/*
 * Paints a label's pixmap or text on a flat colour in place of QLabel's own drawing, and posts
 * left clicks to the parent as a window message. The label's alignment and word wrap still decide
 * the layout, translated into painter flags.
 */
#include "controls/skinnedlabel.h"

#include "controls/appaccess.h"
#include "platform/qt/postmessage.h"

#include <QMouseEvent>
#include <QPainter>

namespace fw {

CSkinnedLabel::CSkinnedLabel(QWidget* parent) : QLabel(parent)
{
    // Painted as plain text: measured and handled as such too, whatever the
    // text looks like (texts of pages and servers end up here).
    setTextFormat(Qt::PlainText);
    // Taken from the palette once; later palette changes do not reach it.
    const QColor face = palette().color(QPalette::Button);
    m_crBackground = MakeColorRef(face.red(), face.green(), face.blue());
}

void CSkinnedLabel::SetBkColor(ColorRef color)
{
    m_crBackground = color;
    repaint();
}

void CSkinnedLabel::SetTextColor(ColorRef color)
{
    m_crText = color;
    repaint();
}

int CSkinnedLabel::DrawFlags() const
{
    int flags = 0;
    const Qt::Alignment a = alignment();
    if (a & Qt::AlignHCenter)
        flags |= Qt::AlignHCenter;
    else if (a & Qt::AlignRight)
        flags |= Qt::AlignRight;
    else
        flags |= Qt::AlignLeft;
    if (!wordWrap() && (a & Qt::AlignVCenter))
        flags |= Qt::AlignVCenter | Qt::TextSingleLine;
    else
        flags |= Qt::AlignTop | Qt::TextWordWrap;
    return flags;
}

bool CSkinnedLabel::event(QEvent* e)
{
    // Runs ahead of each event, so a tooltip style assigned after construction is the one passed
    // on.
    m_ToolTip.Create(this, m_dwTooltipStyle);
    if (e->type() == QEvent::ToolTip)
        return m_ToolTip.HandleToolTipEvent(e);
    return QLabel::event(e);
}

void CSkinnedLabel::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.fillRect(rect(), ToQColor(m_crBackground));
    const QPixmap pm = pixmap();
    // A pixmap replaces the text and is drawn unscaled.
    if (!pm.isNull()) {
        p.drawPixmap(0, 0, pm);
        return;
    }
    p.setRenderHint(QPainter::TextAntialiasing);
    p.setFont(font());
    p.setPen(ToQColor(m_crText));
    p.drawText(contentsRect(), DrawFlags(), text());
}

void CSkinnedLabel::mousePressEvent(QMouseEvent* e)
{
    if (e->button() == Qt::LeftButton && parentWidget() && m_nClickMessage != 0) {
        const QPoint pos = e->position().toPoint();
        // The masks keep a negative coordinate from spilling into the other half. Position (10, 5)
        // gives 0x5000A.
        const MsgLParam lParam = (pos.x() & 0xFFFF) | ((pos.y() & 0xFFFF) << 16);
        PostWindowMessage(parentWidget(), m_nClickMessage, m_nClickWParam, lParam);
    }
    QLabel::mousePressEvent(e);
}

void CSkinnedLabel::mouseDoubleClickEvent(QMouseEvent* e)
{
    // A double click thus posts twice, once for each press.
    mousePressEvent(e);
}

} // namespace fw
