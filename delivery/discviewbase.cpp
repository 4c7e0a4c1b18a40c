/*
 * Draws the texts, progress bar and Cancel button of a disc view and carries its work from the
 * first page rendered to the way out. The derived view drives it: it sets the phase, the finished
 * flag and the online state, and feeds in the render counts. Cancel reads the phase to choose
 * between the document's render job and the derived view's writer. Leave comes last, since it
 * picks the next page from the online state and the disk-full flag gathered on the way.
 */
#include "delivery/discviewbase.h"

#include "controls/appaccess.h"
#include "controls/diskfull.h"
#include "controls/dlgmessagebox.h"
#include "controls/tooltipcontrols.h"
#include "delivery/deliverydocument.h"
#include "delivery/mediamessages.h"

#include <QPainter>
#include <QDialog>
#include <QProgressBar>
#include <QResizeEvent>

namespace fw {

CDiscViewBase::CDiscViewBase(QWidget* parent)
    : CBaseView(parent),
      m_pDocument(GetDeliveryDocument()),
      m_pProgress(new QProgressBar(GetForm())),
      m_pCancel(new CTooltipBitmapButton(GetForm())),
      m_Timers(this)
{
    m_pProgress->setRange(0, 100);
    m_pProgress->setValue(0);
    m_pProgress->setTextVisible(false);
    connect(m_pCancel, &QAbstractButton::clicked, this, [this] { OnCancel(); });
}

void CDiscViewBase::OnCancel()
{
    // The phase is read only after the answer, so if it changes while the question stands, the
    // stop goes to whatever is running by then.
    if (Ask("BURN_MSGBOX_ABORT_BURN_CD", "DLG_ALL_MSGBOX_WARNING_HEAD", MB_YESNO) != IDYES)
        return;
    // Disabled at once, so a second click can't send another stop.
    m_pCancel->setEnabled(false);
    if (m_nPhase == 1) {
        if (m_pDocument)
            m_pDocument->CancelRenderJob();
    } else {
        StopWriting();
    }
}

int CDiscViewBase::QueryClose()
{
    if (m_bFinished)
        return 0;
    // The box is reached through m_pBusyNotice while it stands open, so that Leave can close it if
    // the work ends first. The target is cleared afterwards to keep later boxes out of that
    // pointer.
    SetMessageBoxHandleTarget(&m_pBusyNotice);
    Ask("BURN_MSGBOX_BUSY_ON_CLOSE", "DLG_ALL_MSGBOX_WARNING_HEAD", MB_OK);
    SetMessageBoxHandleTarget(nullptr);
    return -1;
}

int CDiscViewBase::Ask(const std::string& body, const std::string& head, uint32_t style, bool bodyIsKey)
{
    return ShowMessageBox(body, head, style, bodyIsKey);
}

void CDiscViewBase::OnInitialUpdate()
{
    CBaseView::OnInitialUpdate();
    m_nPhase = 0;
    m_bDiskFull = false;
    m_szMinimum = QSize(700, 500);
    GetForm()->setMinimumSize(700, 500);
    m_nMarginTop = 50;
    SetupButton(m_pCancel, "BUTTON_CANCEL", "", false, true, false);
    m_strHead = AppText("PREPARE_ORDER_HEAD");
    m_strIntro = AppText("RENDER_PAGES_INTROTEXT");
    m_strStatus = QStringLiteral("0%");
    m_nOnlineState = 2;
    // There is nothing to cancel yet; OnRenderCount enables the button once rendering reports its
    // total.
    m_pCancel->setEnabled(false);
    LayoutControls();
}

void CDiscViewBase::LayoutControls()
{
    // With a form of 700 by 500 and a margin of 50, the panel starts at y 50 and is 410 high,
    // which puts the bar at y 170.
    const QRect panel(0, m_nMarginTop, GetForm()->width(), GetForm()->height() - 40 - m_nMarginTop);
    m_pProgress->setGeometry(panel.left() + 15, panel.top() + 120, 400, 20);
    m_pCancel->move(panel.left() + 15, panel.bottom() - m_pCancel->height() - 10);
}

void CDiscViewBase::resizeEvent(QResizeEvent* e)
{
    CBaseView::resizeEvent(e);
    LayoutControls();
}

void CDiscViewBase::OnDraw(QPainter& painter)
{
    CBaseView::OnDraw(painter);
    const int left = 15;
    int top = m_nMarginTop + 15;
    QFont head = m_fontHead;
    head.setPixelSize(15);
    head.setBold(true);
    painter.setFont(head);
    painter.setPen(ToQColor(m_crHeadText));
    painter.drawText(QRect(left, top, 660, 24), Qt::AlignLeft | Qt::AlignVCenter, m_strHead);
    QFont intro = m_fontNormal;
    intro.setPixelSize(11);
    intro.setBold(true);
    painter.setFont(intro);
    painter.setPen(ToQColor(m_crBodyText));
    painter.drawText(QRect(left, top + 30, 660, 60), Qt::AlignLeft | Qt::TextWordWrap, m_strIntro);
    // The status line follows the bar's real position, so moving the bar in LayoutControls moves
    // the text with it.
    const QRect bar = m_pProgress->geometry();
    painter.setFont(m_fontNormal);
    painter.drawText(QRect(bar.left(), bar.bottom() + 5, 660, 20), Qt::AlignLeft | Qt::AlignVCenter, m_strStatus);
}

void CDiscViewBase::SetStatus(const QString& text)
{
    if (text.isEmpty())
        return;
    m_strStatus = text;
    GetForm()->update();
}

void CDiscViewBase::SetHead(const QString& text)
{
    m_strHead = text;
    GetForm()->update(QRect(0, 0, 400, 400));
}

void CDiscViewBase::ShowWriting()
{
    m_strIntro = AppText("BURN_PAGE_INTROTEXT_CD");
    m_strHead = AppText("BURN_PAGE_HEAD_CD");
    m_pProgress->setValue(0);
    // A QProgressBar whose minimum and maximum are both 0 shows as busy; SetProgress recognises
    // this by the maximum and restores 0 to 100.
    m_pProgress->setRange(0, 0);
    SetStatus(AppText("BURN_MSG_LOAD_DISC"));
}

void CDiscViewBase::SetProgress(int percent)
{
    if (m_pProgress->maximum() != 100)
        m_pProgress->setRange(0, 100);
    m_pProgress->setValue(percent);
}

void CDiscViewBase::Leave()
{
    // The pointer is null when no notice is open, and the cast then yields null too.
    if (auto* notice = qobject_cast<QDialog*>(m_pBusyNotice.data()))
        notice->done(IDOK);
    if (!m_pDocument)
        return;
    if (m_nOnlineState == kOnlineStateFinalize) {
        m_pDocument->OnOrderDelivered();
        m_pDocument->ShowHtmlPage("orderdone.htm");
    } else if (m_bDiskFull) {
        // The customer knows why and what to do: the failed try's pages go
        // (they hold the room asked for), and the cart shows the paid order
        // waiting, without the word that sends them to the lab.
        m_pDocument->DeleteOrderFolder();
        m_pDocument->ShowHtmlPage("shoppingcart.htm");
    } else {
        m_pDocument->NavigateOnlineView(m_nOnlineState);
    }
}

void CDiscViewBase::TellRenderFailed(int error, uint64_t megabytes)
{
    // The flag is kept for Leave. It needs a document, because the disk-full text is built from
    // it.
    m_bDiskFull = m_pDocument && IsDiskFullError(error);
    if (m_bDiskFull)
        Ask(RenderDiskFullText(*m_pDocument, megabytes), "DLG_ALL_MSGBOX_ERROR_HEAD", MB_OK, false);
    else
        Ask("PREPARE_FAILED", "DLG_ALL_MSGBOX_ERROR_HEAD", MB_OK);
}

void CDiscViewBase::OnRenderCount(int total)
{
    m_nTotal = total;
    m_nDone = 0;
    m_pCancel->setEnabled(true);
}

void CDiscViewBase::OnRenderImage()
{
    // The page is taken out of the document and dropped, as this view only needs to count it.
    COrderImage dropped;
    if (m_pDocument)
        m_pDocument->PopRenderedPage(dropped);
    ++m_nDone;
    // Pages that come before a total above 0 is known are counted but don't move the bar.
    if (m_nTotal > 0)
        SetProgress(RenderProgress(m_nDone, m_nTotal));
}

} // namespace fw
