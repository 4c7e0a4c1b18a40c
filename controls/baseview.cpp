#include "controls/baseview.h"

#include "controls/appaccess.h"
#include "controls/offscreendc.h"
#include "controls/tooltipcontrols.h"
#include "platform/qt/postmessage.h"

#include <QApplication>
#include <QGuiApplication>
#include <QPrintDialog>
#include <QPrinter>
#include <QScreen>
#include <QFontMetrics>
#include <QLabel>
#include <QPainter>
#include <QResizeEvent>

#include <algorithm>

namespace fw {

void CViewPage::Add(QWidget* control)
{
    if (control && m_Controls.insert(control).second)
        m_Guards.emplace_back(control);
}

void CViewPage::Show()
{
    if (m_bVisible)
        return;
    m_bVisible = true;
    for (const QPointer<QWidget>& w : m_Guards)
        if (w)
            w->show();
}

void CViewPage::Hide()
{
    if (!m_bVisible)
        return;
    m_bVisible = false;
    for (const QPointer<QWidget>& w : m_Guards)
        if (w)
            w->hide();
}

CViewForm::CViewForm(CBaseView* owner) : QWidget(owner), m_pOwner(owner) {}

void CViewForm::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    m_pOwner->OnDraw(p);
}

CBaseView::CBaseView(QWidget* parent) : QScrollArea(parent)
{
    m_crBackground = AppConfigColor("VIEW_BGCOLOR");
    m_crFrame = AppConfigColor("VIEW_BGFRAMECOLOR");
    m_crFlap = AppConfigColor("VIEW_FLAPCOLOR");
    m_crHeadText = AppConfigColor("VIEW_HDCOLOR");
    m_crBodyText = AppConfigColor("VIEW_TXCOLOR");
    m_crButtonText = AppConfigColor("VIEW_BUTTON_TEXT_COLOR");
    MakeConfigFonts(m_fontButton, m_fontHead, m_fontNormal, 400);
    setFrameShape(QFrame::NoFrame);
    m_pForm = new CViewForm(this);
    setWidget(m_pForm);
    setWidgetResizable(true);
}

CBaseView::~CBaseView() = default;

void CBaseView::OnInitialUpdate()
{
    m_szMinimum = QSize(800, 600);
    m_pForm->setMinimumSize(m_szMinimum);
}

void CBaseView::OnDraw(QPainter& painter)
{
    QRect r = m_pForm->rect();
    r.setRight(std::max(r.right(), m_szMinimum.width() - 1));
    r.setBottom(std::max(r.bottom(), m_szMinimum.height() - 1));
    COffscreenDC dc(&painter, &r);
    QPainter& p = *dc;
    p.fillRect(r, ToQColor(m_crFrame));
    p.setRenderHint(QPainter::Antialiasing);
    const QRect panel = r.adjusted(m_nMarginLeft, m_nMarginTop, -m_nMarginRight, -m_nMarginBottom);
    FillRoundedRectShadowed(p, m_crBackground, panel);
}

intptr_t CBaseView::RepostSize(uintptr_t, intptr_t)
{
    QApplication::postEvent(this, new QResizeEvent(size(), size()));
    return 0;
}

bool CBaseView::event(QEvent* e)
{
    if (CMessageEvent* m = AsMessageEvent(e)) {
        switch (m->Message()) {
        case kMsgThumbnailEdit: m->SetResult(OnThumbnailEdit(m->WParam(), m->LParam())); return true;
        case kMsgThumbnailFolderLoaded: m->SetResult(OnThumbnailFolderLoaded(m->WParam(), m->LParam())); return true;
        case kMsgThumbnailRenaming: m->SetResult(OnThumbnailRenaming(m->WParam(), m->LParam())); return true;
        case kMsgThumbnailTurned: m->SetResult(OnThumbnailTurned(m->WParam(), m->LParam())); return true;
        case kMsgRepostSize: m->SetResult(RepostSize(m->WParam(), m->LParam())); return true;
        default: break;
        }
    }
    return QScrollArea::event(e);
}

void CBaseView::SetupButton(CTooltipBitmapButton* button, const std::string& textKey, const std::string& tooltipKey,
                            bool isDefault, bool disabled, bool keepSize)
{
    SetupButtonWithTexts(button, AppText(textKey), AppText(tooltipKey), isDefault, disabled, keepSize);
}

void CBaseView::SetupButtonWithTexts(CTooltipBitmapButton* button, const QString& text, const QString& tooltip,
                                     bool isDefault, bool disabled, bool keepSize)
{
    if (button)
        SetupSkinnedButton(*button, m_fontButton, m_crBackground, text, tooltip, isDefault, disabled, keepSize);
}

void CBaseView::SetupRoundedButton(CTooltipRoundedButton* button, const std::string& imageName,
                                   const std::string& tooltipKey)
{
    if (button)
        SetupImageButton(*button, m_fontButton, m_crBackground, imageName, AppText(tooltipKey));
}

void CBaseView::SizeControlToText(QWidget* control, bool fitHeight)
{
    if (!control)
        return;
    QString text = control->windowTitle();
    if (auto* label = qobject_cast<QLabel*>(control))
        text = label->text();
    else if (auto* b = qobject_cast<QAbstractButton*>(control))
        text = b->text();
    const QFontMetrics fm(control->font());
    const QRect box = fm.boundingRect(QRect(0, 0, 10000, 10000), Qt::AlignLeft | Qt::AlignTop, text);
    control->resize(box.width() + 1, fitHeight ? box.height() : control->height());
}

int CBaseView::AddPage(const std::string& name)
{
    m_Pages.push_back(std::make_unique<CViewPage>(name));
    if (m_Pages.size() == 1)
        m_Pages.front()->Show();
    return static_cast<int>(m_Pages.size()) - 1;
}

void CBaseView::AddToPage(int index, QWidget* control)
{
    if (index >= 0 && index < GetPageCount())
        m_Pages[static_cast<size_t>(index)]->Add(control);
}

int CBaseView::GetActivePage() const
{
    for (size_t i = 0; i < m_Pages.size(); ++i)
        if (m_Pages[i]->IsVisible())
            return static_cast<int>(i);
    return -1;
}

void CBaseView::ShowPage(int index)
{
    if (index == GetActivePage() || index < 0 || index >= GetPageCount())
        return;
    for (auto& page : m_Pages)
        if (page->IsVisible())
            page->Hide();
    m_Pages[static_cast<size_t>(index)]->Show();
    m_pForm->update(QRect(0, m_nMarginTop, m_pForm->width(), m_pForm->height()));
}

void CBaseView::ClearPages()
{
    for (auto& page : m_Pages)
        page->Clear();
}

} // namespace fw

namespace fw {

void CBaseView::OnPreparePrinting(QPrintDialog& dialog)
{
    dialog.setMinMax(1, 1);
    dialog.setOption(QAbstractPrintDialog::PrintSelection, false);
}

void CBaseView::OnPrepareDC(QPainter& painter, const QPaintDevice& device)
{
    const QScreen* screen = QGuiApplication::primaryScreen();
    const double screenX = screen ? screen->logicalDotsPerInchX() : 96.0;
    const double screenY = screen ? screen->logicalDotsPerInchY() : 96.0;
    if (screenX > 0 && screenY > 0)
        painter.scale(device.logicalDpiX() / screenX, device.logicalDpiY() / screenY);
}

void CBaseView::OnPrint(QPainter& painter)
{
    if (!m_PrintImage.isNull())
        painter.drawImage(QPoint(0, 0), m_PrintImage);
}

int CBaseView::PrintTo(QPaintDevice& device)
{
    if (m_PrintImage.isNull())
        return -1;
    QPainter painter;
    if (!painter.begin(&device))
        return -1;
    OnPrepareDC(painter, device);
    OnPrint(painter);
    return painter.end() ? 0 : -1;
}

int CBaseView::Print()
{
    if (m_PrintImage.isNull())
        return -1;
    QPrinter printer;
    QPrintDialog dialog(&printer, this);
    OnPreparePrinting(dialog);
    if (dialog.exec() != QDialog::Accepted)
        return -1;
    return PrintTo(printer);
}

} // namespace fw
