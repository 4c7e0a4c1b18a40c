/*
 * Shows a label as an underlined link and acts when the left button is released over it. Enter,
 * move and leave events maintain one hover flag, which selects the text colour in paintEvent. A
 * click either posts a message to the parent or goes through OpenUrl, which hands an address to
 * the desktop only after IsWebAddress accepts it.
 */
#include "controls/linklabel.h"

#include "controls/appaccess.h"
#include "platform/qt/postmessage.h"

#include <QDesktopServices>
#include <QMouseEvent>
#include <QPainter>
#include <QUrl>

namespace fw {

CLinkLabel::CLinkLabel(QWidget* parent) : QLabel(parent)
{
    QFont f = font();
    f.setUnderline(true);
    setFont(f);
    setCursor(Qt::PointingHandCursor);
    setMouseTracking(true);
}

void CLinkLabel::changeEvent(QEvent* e)
{
    QLabel::changeEvent(e);
    // setFont sends another FontChange event; testing for the underline ends the recursion after
    // one round.
    if (e->type() == QEvent::FontChange && !font().underline()) {
        QFont f = font();
        f.setUnderline(true);
        setFont(f);
    }
}

bool CLinkLabel::IsWebAddress(const QString& address)
{
    const QUrl url(address.trimmed(), QUrl::StrictMode);
    // An address typed without a scheme parses as a path with no host, so it is refused here.
    if (!url.isValid() || url.host().isEmpty())
        return false;
    const QString scheme = url.scheme().toLower();
    return scheme == QLatin1String("http") || scheme == QLatin1String("https");
}

bool CLinkLabel::OpenUrl(const QString& address)
{
    // A link opens web pages only, never a local file or a program.
    if (!IsWebAddress(address))
        return false;
    return QDesktopServices::openUrl(QUrl(address.trimmed(), QUrl::StrictMode));
}

void CLinkLabel::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.fillRect(rect(), ToQColor(m_crBackground));
    p.setRenderHint(QPainter::TextAntialiasing);
    p.setFont(font());
    p.setPen(ToQColor(CurrentTextColor()));
    int flags = (alignment() & Qt::AlignHCenter) ? Qt::AlignHCenter
              : (alignment() & Qt::AlignRight)   ? Qt::AlignRight
                                                 : Qt::AlignLeft;
    // Vertical centring applies only to unwrapped text on one line. Other combinations start at
    // the top and wrap, even with wordWrap() off.
    if (!wordWrap() && (alignment() & Qt::AlignVCenter))
        flags |= Qt::AlignVCenter | Qt::TextSingleLine;
    else
        flags |= Qt::AlignTop | Qt::TextWordWrap;
    p.drawText(contentsRect(), flags, text());
}

void CLinkLabel::StartHover()
{
    // Mouse moves arrive in quick succession; returning early limits the repaint to the first one.
    if (m_bHovering)
        return;
    m_bHovering = true;
    update();
}

void CLinkLabel::mouseMoveEvent(QMouseEvent* e)
{
    QLabel::mouseMoveEvent(e);
    StartHover();
}

void CLinkLabel::enterEvent(QEnterEvent* e)
{
    QLabel::enterEvent(e);
    StartHover();
}

void CLinkLabel::leaveEvent(QEvent* e)
{
    QLabel::leaveEvent(e);
    if (m_bHovering) {
        m_bHovering = false;
        update();
    }
}

void CLinkLabel::mouseReleaseEvent(QMouseEvent* e)
{
    QLabel::mouseReleaseEvent(e);
    // Letting go outside the label cancels the click, since the widget where the press began still
    // receives the release.
    if (e->button() != Qt::LeftButton || !rect().contains(e->position().toPoint()))
        return;
    if (m_bNotifyParent) {
        if (parentWidget())
            PostWindowMessage(parentWidget(), kMsgLinkClicked, static_cast<MsgWParam>(m_nCtrlId), 0);
    } else {
        OpenUrl(m_strLink);
    }
    update();
}

} // namespace fw
