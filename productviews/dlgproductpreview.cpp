#include "productviews/dlgproductpreview.h"

#include "controls/appaccess.h"
#include "controls/skinnedsliderctrl.h"
#include "controls/tooltipcontrols.h"
#include "core/imagefile.h"
#include "spread/windows/prodpreviewcontainer.h"

#include "ui_dlgproductpreview.h"

#include <QCoreApplication>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QPainter>
#include <QResizeEvent>
#include <QScreen>
#include <QTimerEvent>

namespace fw {

DlgProductPreview::DlgProductPreview(QWidget* parent)
    : CBaseDlg(parent), m_ui(std::make_unique<Ui::DlgProductPreview>())
{
    m_ui->setupUi(GetClient());
    connect(m_ui->buttonFirst, &QAbstractButton::clicked, this, [this] { First(); });
    connect(m_ui->buttonPrev, &QAbstractButton::clicked, this, [this] { Prev(); });
    connect(m_ui->buttonNext, &QAbstractButton::clicked, this, [this] { Next(); });
    connect(m_ui->buttonLast, &QAbstractButton::clicked, this, [this] { Last(); });
    connect(m_ui->buttonClose, &QAbstractButton::clicked, this, [this] { OnOK(); });
}

DlgProductPreview::~DlgProductPreview() = default;

CTooltipBitmapButton* DlgProductPreview::FirstButton() const { return m_ui->buttonFirst; }
CTooltipBitmapButton* DlgProductPreview::PrevButton() const { return m_ui->buttonPrev; }
CTooltipBitmapButton* DlgProductPreview::NextButton() const { return m_ui->buttonNext; }
CTooltipBitmapButton* DlgProductPreview::LastButton() const { return m_ui->buttonLast; }

bool DlgProductPreview::OnInitDialog()
{
    m_strTitleKey = "PREVIEW_TITLE";
    CBaseDlg::OnInitDialog();
    m_strNotice1 = AppText("PREVIEW_NOTICE_TEXT1");
    m_strNotice2 = AppText("PREVIEW_NOTICE_TEXT2");
    m_crView = AppConfigColor("VIEW_BGCOLOR");
    m_crNotice = AppConfigColor("MAINFRM_BKCOLOR");
    m_fontNotice = QFont(QString::fromStdString(AppConfigValue("NORM_FONT")));
    m_fontNotice.setPixelSize(11);
    m_fontNoticeBold = m_fontNotice;
    m_fontNoticeBold.setBold(true);
    // Backwards in blue with the arrow to the left, onwards to the right.
    m_ui->buttonFirst->SetSkin(AppButtonSkin("BUTTON_BLUEBACK"));
    m_ui->buttonPrev->SetSkin(AppButtonSkin("BUTTON_BLUEBACK"));
    m_ui->buttonNext->SetSkin(AppButtonSkin("BUTTON_BLUECONTINUE"));
    m_ui->buttonLast->SetSkin(AppButtonSkin("BUTTON_BLUECONTINUE"));
    SetupButton(m_ui->buttonFirst, "PREVIEW_FIRST", "PREVIEW_FIRST_TOOLTIP", false, false, false, kRowNone);
    SetupButton(m_ui->buttonPrev, "PREVIEW_PREV", "PREVIEW_PREV_TOOLTIP", false, false, false, kRowNone);
    SetupButton(m_ui->buttonNext, "PREVIEW_NEXT", "PREVIEW_NEXT_TOOLTIP", false, false, false, kRowNone);
    SetupButton(m_ui->buttonLast, "PREVIEW_LAST", "PREVIEW_LAST_TOOLTIP", false, false, false, kRowNone);
    SetupButton(m_ui->buttonClose, "PREVIEW_CLOSE", "PREVIEW_CLOSE_TOOLTIP", true, false, false, kRowNone);
    // The navigation buttons sit on the band's colour, not the panel's.
    for (CTooltipBitmapButton* b : {m_ui->buttonFirst, m_ui->buttonPrev, m_ui->buttonNext, m_ui->buttonLast})
        b->SetBkColor(m_crView);
    m_pZoom = new CLogarithmicSliderCtrl(GetClient());
    m_pZoom->setOrientation(Qt::Horizontal);
    m_pZoom->SetThumbImage(AppSkinBitmap("slider_blue_knob.png"));
    m_pZoom->SetChannelColor(ArgbFromColorRef(m_crNotice, 255));
    m_pZoom->SetRange(100, 200, 100);
    m_pZoom->SetValue(100);
    m_pZoom->show();
    connect(m_pZoom, &QAbstractSlider::valueChanged, this, [this] {
        if (m_pContainer)
            m_pContainer->SetZoom(m_pZoom->GetValue());
    });
    // The whole screen.
    if (QScreen* screen = QGuiApplication::primaryScreen()) {
        const QSize extra = FrameExtra();
        const QSize size = screen->geometry().size() - extra;
        SetClientSize(size.width(), size.height());
        SetContentSize(size.width(), size.height());
        move(screen->geometry().topLeft());
    }
    m_pContainer = new CProdPreviewContainer(GetClient());
    m_pContainer->m_ProductType = m_ProductType;
    m_pContainer->m_Constellation = m_Constellation;
    m_pContainer->m_strProductFolder = m_strProductFolder;
    // Placed first: the container lays its picture out for its size.
    LayoutControls();
    m_pContainer->OnInitialUpdate();
    m_pContainer->hide();
    if (m_nCurrent < 0 || m_nCurrent >= static_cast<int>(m_Spreads.size()))
        m_nCurrent = 0;
    UpdateButtons();
    m_nTimer = startTimer(10);
    return true;
}

void DlgProductPreview::timerEvent(QTimerEvent* e)
{
    if (e->timerId() == m_nTimer) {
        killTimer(m_nTimer);
        m_nTimer = 0;
        ShowFirstSpread();
        return;
    }
    CBaseDlg::timerEvent(e);
}

void DlgProductPreview::ShowFirstSpread()
{
    // A product without spreads shows nothing.
    if (!m_pContainer || m_Spreads.empty())
        return;
    m_pContainer->ShowSpread(m_Spreads[static_cast<size_t>(m_nCurrent)].get());
    m_pContainer->show();
}

void DlgProductPreview::ShowIndex(int index)
{
    if (index < 0 || index >= static_cast<int>(m_Spreads.size()))
        return;
    m_nCurrent = index;
    if (m_pContainer) {
        m_pContainer->ShowSpread(m_Spreads[static_cast<size_t>(index)].get());
        m_pContainer->show();
    }
    UpdateButtons();
}

void DlgProductPreview::UpdateButtons()
{
    const int count = static_cast<int>(m_Spreads.size());
    const bool navigate = count >= 2;
    m_ui->buttonFirst->setEnabled(navigate && m_nCurrent > 0);
    m_ui->buttonPrev->setEnabled(navigate && m_nCurrent > 0);
    m_ui->buttonNext->setEnabled(navigate && m_nCurrent < count - 1);
    m_ui->buttonLast->setEnabled(navigate && m_nCurrent < count - 1);
}

void DlgProductPreview::resizeEvent(QResizeEvent* e)
{
    CBaseDlg::resizeEvent(e);
    LayoutControls();
}

QRect DlgProductPreview::NavigationBand() const
{
    const QRect client = GetClient()->rect();
    return QRect(QPoint(client.left() + m_nMarginLeft + 42, client.top() + m_nMarginTop + 57),
                 QPoint(client.right() - m_nMarginRight - 42, client.top() + m_nMarginTop + 107));
}

QRect DlgProductPreview::NoticeStrip() const
{
    const QRect band = NavigationBand();
    return QRect(band.left() + 12, GetClient()->rect().top() + m_nMarginTop, band.width() - 24, 57);
}

void DlgProductPreview::LayoutControls()
{
    if (!m_pContainer || !m_pZoom)
        return;
    const QRect client = GetClient()->rect();
    const QRect band = NavigationBand();
    const QRect preview(QPoint(client.left() + m_nMarginLeft + 54, client.top() + m_nMarginTop + 119),
                        QPoint(client.right() - m_nMarginRight - 54, client.bottom() - m_nMarginBottom - 65));
    auto centreY = [&](QWidget* w) { return band.center().y() - w->height() / 2; };
    m_ui->buttonFirst->move(band.left() + 12, centreY(m_ui->buttonFirst));
    m_ui->buttonPrev->move(m_ui->buttonFirst->geometry().right() + 10, centreY(m_ui->buttonPrev));
    m_ui->buttonLast->move(band.right() - 12 - m_ui->buttonLast->width(), centreY(m_ui->buttonLast));
    m_ui->buttonNext->move(m_ui->buttonLast->x() - 10 - m_ui->buttonNext->width(), centreY(m_ui->buttonNext));
    m_pZoom->setGeometry(band.center().x() - 100, centreY(m_pZoom) + 7, 200, 24);
    m_pContainer->setGeometry(preview);
    // Told at once even while hidden (Qt would wait until it shows): the
    // first spread is rendered for this size, not stretched up from a
    // default one.
    QResizeEvent resize(preview.size(), preview.size());
    QCoreApplication::sendEvent(m_pContainer, &resize);
    m_ui->buttonClose->move(client.right() - m_nMarginRight - 20 - m_ui->buttonClose->width(),
                            client.bottom() - m_nMarginBottom - 20 - m_ui->buttonClose->height());
    GetClient()->update();
}

void DlgProductPreview::OnEraseBkgnd(QPainter& painter)
{
    CBaseDlg::OnEraseBkgnd(painter);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::TextAntialiasing);
    const QRect band = NavigationBand();
    FillRoundedRect(painter, ArgbFromColorRef(m_crView, 255), band.x(), band.y(), band.width(), band.height(), 16);
    // "Preview:" in bold, then what it means, in one line above the band.
    const QRect strip = NoticeStrip();
    painter.setPen(ToQColor(m_crNotice));
    painter.setFont(m_fontNoticeBold);
    painter.drawText(strip, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, m_strNotice1);
    const int shift = QFontMetrics(m_fontNoticeBold).horizontalAdvance(m_strNotice1) + 5;
    painter.setFont(m_fontNotice);
    painter.drawText(strip.adjusted(shift, 0, 0, 0), Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
                     m_strNotice2);
}

} // namespace fw
