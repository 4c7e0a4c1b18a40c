/*
 * Holds one text for a widget and shows it through QToolTip on the widget's tool-tip event.
 */
#include "controls/tooltipctrl.h"

#include <QHelpEvent>
#include <QToolTip>
#include <QWidget>

namespace fw {

void CToolTipCtrl::Create(QWidget* owner, uint32_t style)
{
    if (m_created)
        return;
    m_owner = owner;
    m_style = style;
    m_created = true;
    m_active = false;
    m_maxWidth = 400;
}

bool CToolTipCtrl::HandleToolTipEvent(QEvent* event)
{
    if (!event || event->type() != QEvent::ToolTip || !m_owner)
        return false;
    auto* help = static_cast<QHelpEvent*>(event);
    // Nothing to show: a tip still open is hidden, and true tells the caller that the event is
    // dealt with.
    if (!m_created || !m_active || !m_hasTool || m_text.isEmpty()) {
        QToolTip::hideText();
        event->ignore();
        return true;
    }
    // Rich text wraps; the table cell caps the width.
    QString html = QStringLiteral("<table width=\"%1\"><tr><td>%2</td></tr></table>")
                       .arg(m_maxWidth)
                       .arg(m_text.toHtmlEscaped().replace(QLatin1Char('\n'), QLatin1String("<br>")));
    // A short text skips the table, which would stretch the tip to the full width for a text of,
    // say, 120 pixels.
    if (m_owner->fontMetrics().horizontalAdvance(m_text) < m_maxWidth)
        html = m_text;
    QToolTip::showText(help->globalPos(), html, m_owner);
    return true;
}

} // namespace fw
