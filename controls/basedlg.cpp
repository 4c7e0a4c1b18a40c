#include "controls/basedlg.h"

#include "controls/appaccess.h"
#include "controls/controlrow.h"
#include "controls/offscreendc.h"
#include "controls/stringconv.h"
#include "controls/skinnedlabel.h"
#include "controls/tooltipcontrols.h"
#include "platform/qt/postmessage.h"

#include <QAbstractButton>
#include <QApplication>
#include <QGuiApplication>
#include <QFontMetrics>
#include <QHideEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QRegion>

#include <algorithm>

namespace fw {

namespace {

QString WidgetText(QWidget* w)
{
    if (auto* label = qobject_cast<QLabel*>(w))
        return label->text();
    if (auto* button = qobject_cast<QAbstractButton*>(w))
        return button->text();
    return w->windowTitle();
}

QRegion RoundedRegion(int width, int height)
{
    QPainterPath path;
    path.addRoundedRect(QRectF(0, 0, width, height), 8, 8);
    return QRegion(path.toFillPolygon().toPolygon());
}

} // namespace

void ShowWaitCursor()
{
    QApplication::setOverrideCursor(Qt::WaitCursor);
}

void SetArrowCursor()
{
    while (QApplication::overrideCursor())
        QApplication::restoreOverrideCursor();
}

CBaseDlg::CBaseDlg(QWidget* parent) : CScrollDialog(parent)
{
    m_crBackground = AppConfigColor("DIALOG_BGCOLOR");
    m_crFrame = AppConfigColor("DIALOG_BGFRMCOLOR");
    m_crHeadText = AppConfigColor("DIALOG_HEADCOLOR");
    m_crBodyText = AppConfigColor("DIALOG_TEXTCOLOR");
    m_crButtonText = AppConfigColor("DIALOG_BUTTON_TEXT_COLOR");
    m_crButtonBackground = AppConfigColor("DIALOG_BUTTON_BGCOLOR");
    m_crGrayNormal = AppConfigColor("BUTTON_GRAY_NORMAL_COLOR");
    m_crGrayPressed = AppConfigColor("BUTTON_GRAY_PRESSED_COLOR");
    m_crGrayHover = AppConfigColor("BUTTON_GRAY_HOVER_COLOR");
    m_crWhiteNormal = AppConfigColor("BUTTON_WHITE_NORMAL_COLOR");
    m_crWhitePressed = AppConfigColor("BUTTON_WHITE_PRESSED_COLOR");
    m_crWhiteHover = AppConfigColor("BUTTON_WHITE_HOVER_COLOR");
    MakeConfigFonts(m_fontButton, m_fontHead, m_fontNormal, 500);
    m_imgClose = AppSkinBitmap("close.png");
}

CBaseDlg::~CBaseDlg()
{
    m_CaptionPainter.HookWindow(nullptr);
    if (m_bCounted)
        AppDialogClosed();
}

// An open dialog holds the application's keys; once closed it no longer
// counts, though its owner may keep it for later.
void CBaseDlg::hideEvent(QHideEvent* e)
{
    CScrollDialog::hideEvent(e);
    if (m_bCounted && !e->spontaneous()) {
        AppDialogClosed();
        m_bCounted = false;
    }
}

bool CBaseDlg::OnInitDialog()
{
    m_RightButtons.clear();
    m_LeftButtons.clear();
    if (!m_bCounted) {
        AppDialogOpened();
        m_bCounted = true;
    }
    CScrollDialog::OnInitDialog();
    setWindowTitle(AppText(m_strTitleKey.empty() ? "MAIN_WINDOW_TITLE" : m_strTitleKey));
    UpdateWindowRegion();
    m_CaptionPainter.m_crCaption = m_crFrame;
    m_CaptionPainter.m_strFontFace = AppConfigValue("NORM_FONT");
    m_CaptionPainter.m_imgClose = m_imgClose;
    m_CaptionPainter.Install(this, kMsgCaptionPaint);
    return true;
}

void CBaseDlg::UpdateWindowRegion()
{
    // Platforms without window shapes (offscreen tests) only complain.
    const QString platform = QGuiApplication::platformName();
    if (platform == QLatin1String("offscreen") || platform == QLatin1String("minimal"))
        return;
    setMask(RoundedRegion(width(), height()));
}

void CBaseDlg::resizeEvent(QResizeEvent* e)
{
    CScrollDialog::resizeEvent(e);
    if (m_bInitialised)
        UpdateWindowRegion();
}

bool CBaseDlg::event(QEvent* e)
{
    if (CMessageEvent* m = AsMessageEvent(e); m && m->Message() == kMsgCaptionPaint) {
        m_CaptionPainter.DrawCaption(reinterpret_cast<const CaptionPaintRecord*>(m->LParam()));
        m->SetResult(0);
        return true;
    }
    return CScrollDialog::event(e);
}

void CBaseDlg::paintEvent(QPaintEvent*)
{
    // The frame: everything outside the client area in the frame colour.
    QPainter p(this);
    const QColor frame = ToQColor(m_crFrame);
    const int W = width();
    const int H = height();
    const int C = ClientOrigin().y();
    p.fillRect(QRect(0, 0, 20, C), frame);
    p.fillRect(QRect(W - 20, 0, 20, C), frame);
    p.fillRect(QRect(0, 0, W, 6), frame);
    QPen pen(frame, 8.0);
    pen.setJoinStyle(Qt::MiterJoin);
    p.setPen(pen);
    p.setBrush(Qt::NoBrush);
    p.drawRect(QRectF(4, C, W - 4 - 4, H - C - 4));
    p.fillRect(QRect(0, 0, W, C), frame);
    m_CaptionPainter.PaintCaption(p);
}

QRect CBaseDlg::PanelRect() const
{
    QRect r(m_ptContentOffset, QSize(m_nContentWidth, m_nContentHeight));
    return r.adjusted(m_nMarginLeft, m_nMarginTop, -m_nMarginRight, -m_nMarginBottom);
}

void CBaseDlg::OnEraseBkgnd(QPainter& painter)
{
    const QRect all = GetClient()->rect();
    COffscreenDC dc(&painter, &all);
    QPainter& p = *dc;
    p.fillRect(all, ToQColor(m_crFrame));
    p.setRenderHint(QPainter::Antialiasing);
    const QRect panel = PanelRect();
    FillRoundedRectShadowed(p, m_crBackground, panel);
}

void CBaseDlg::OnOK()
{
    done(1);
}

void CBaseDlg::OnCancel()
{
    done(2);
}

void CBaseDlg::keyPressEvent(QKeyEvent* e)
{
    if (e->modifiers() == Qt::NoModifier || e->modifiers() == Qt::KeypadModifier) {
        switch (e->key()) {
        case Qt::Key_Return:
        case Qt::Key_Enter:
            OnEnter();
            return;
        case Qt::Key_Escape:
            OnCancel();
            return;
        default:
            break;
        }
    }
    CScrollDialog::keyPressEvent(e);
}

CDunmereBitmapButton* CBaseDlg::DefaultButton() const
{
    // The rows first, in the order they were set up, then any other button;
    // the last shown default one is the one that reads as the default.
    std::vector<CDunmereBitmapButton*> buttons;
    for (const auto* row : {&m_LeftButtons, &m_RightButtons})
        for (QWidget* w : *row)
            if (auto* b = qobject_cast<CDunmereBitmapButton*>(w))
                buttons.push_back(b);
    for (CDunmereBitmapButton* b : findChildren<CDunmereBitmapButton*>())
        if (std::find(buttons.begin(), buttons.end(), b) == buttons.end())
            buttons.push_back(b);
    CDunmereBitmapButton* found = nullptr;
    for (CDunmereBitmapButton* b : buttons)
        if (b->IsDefault() && b->isVisibleTo(this))
            found = b;
    return found;
}

void CBaseDlg::OnEnter()
{
    // Enter does what the default button does: its click runs whatever the
    // dialog wired to it. A disabled default button does nothing.
    if (CDunmereBitmapButton* button = DefaultButton()) {
        if (button->isEnabled())
            button->click();
        return;
    }
    OnOK();
}

void CBaseDlg::SetupButton(CTooltipBitmapButton* button, const std::string& textKey, const std::string& tooltipKey,
                           bool isDefault, bool disabled, bool keepSize, int row)
{
    if (!button)
        return;
    SetupSkinnedButton(*button, m_fontButton, m_crBackground, AppText(textKey), AppText(tooltipKey), isDefault,
                       disabled, keepSize);
    if (row == kRowLeft)
        m_LeftButtons.push_back(button);
    else if (row == kRowRight)
        m_RightButtons.push_back(button);
}

void CBaseDlg::ConnectOkCancel(QAbstractButton* ok, QAbstractButton* cancel)
{
    connect(ok, &QAbstractButton::clicked, this, [this] { OnOK(); });
    connect(cancel, &QAbstractButton::clicked, this, [this] { OnCancel(); });
}

void CBaseDlg::SetupOkCancel(CTooltipBitmapButton* ok, CTooltipBitmapButton* cancel, const std::string& okKey)
{
    SetupButton(ok, okKey, "", true, false, false, kRowRight);
    SetupButton(cancel, "BUTTON_CANCEL", "", false, false, false, kRowRight);
}

void CBaseDlg::SetupRoundedButton(CTooltipRoundedButton* button, const std::string& imageName,
                                  const std::string& tooltipKey)
{
    if (button)
        SetupImageButton(*button, m_fontButton, m_crBackground, imageName, AppText(tooltipKey));
}

void CBaseDlg::SetupLabel(QWidget* label, const std::string& textKey, bool head, bool keepSize)
{
    auto* skinned = qobject_cast<CSkinnedLabel*>(label);
    if (!skinned)
        return;
    skinned->setText(AppText(textKey));
    skinned->setFont(head ? m_fontHead : m_fontNormal);
    skinned->SetTextColor(head ? m_crHeadText : m_crBodyText);
    skinned->SetBkColor(m_crBackground);
    if (!keepSize)
        SizeControlToText(skinned, true, 0);
}

void CBaseDlg::SizeControlToText(QWidget* control, bool wrap, int extraWidth)
{
    if (!control)
        return;
    const QFontMetrics fm(control->font());
    const QString text = WidgetText(control);
    if (wrap) {
        QRect area = control->rect();
        area.setHeight(area.height() + 250);
        const QRect needed = fm.boundingRect(area, Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap, text);
        control->resize(needed.width(), needed.height());
    } else {
        control->resize(fm.horizontalAdvance(text) + extraWidth + 1, control->height());
    }
    control->update();
}

void CBaseDlg::EqualizeButtonWidths()
{
    if (m_LeftButtons.empty() && m_RightButtons.empty())
        return;
    int widest = 0;
    for (const auto* rows : {&m_LeftButtons, &m_RightButtons})
        for (QWidget* b : *rows)
            widest = std::max(widest, b->width());
    for (const auto* rows : {&m_LeftButtons, &m_RightButtons})
        for (QWidget* b : *rows)
            b->resize(widest, b->height());
}

void CBaseDlg::LayoutButtonRows()
{
    m_nButtonRowsBottom = m_nButtonRowTop;
    if (m_LeftButtons.empty() && m_RightButtons.empty())
        return;
    QWidget* reference = !m_RightButtons.empty() ? m_RightButtons.front() : m_LeftButtons.front();
    const int y = m_nButtonRowTop >= 0 ? m_nButtonRowTop : reference->y();
    if (!m_LeftButtons.empty()) {
        QWidget* first = m_LeftButtons.front();
        first->move(m_nMarginLeft + 15, y);
        CControlRow row;
        for (size_t i = 1; i < m_LeftButtons.size(); ++i)
            row.Add(m_LeftButtons[i]);
        row.PlaceRightOf(first);
    }
    if (!m_RightButtons.empty()) {
        QWidget* first = m_RightButtons.front();
        first->move(GetClient()->width() - m_nMarginRight - first->width() - 15, y);
        CControlRow row;
        for (size_t i = 1; i < m_RightButtons.size(); ++i)
            row.Add(m_RightButtons[i]);
        row.PlaceLeftOf(first);
    }
    if (m_nButtonRowTop >= 0)
        m_nButtonRowsBottom = m_nButtonRowTop + reference->height();
}

} // namespace fw
