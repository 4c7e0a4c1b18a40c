#include "productviews/dlgspreadprogress.h"

#include "controls/appaccess.h"
#include "controls/skinnedlabel.h"
#include "controls/tooltipcontrols.h"

#include "ui_dlgspreadprogress.h"

#include <QProgressBar>

namespace fw {

CDlgSpreadProgress::CDlgSpreadProgress(QWidget* parent)
    : CBaseDlg(parent), m_ui(std::make_unique<Ui::DlgSpreadProgress>())
{
    m_ui->setupUi(GetClient());
    connect(m_ui->buttonCancel, &QAbstractButton::clicked, this, [this] { OnCancel(); });
    SetProgress(0, 0);
}

CDlgSpreadProgress::~CDlgSpreadProgress() = default;

QProgressBar* CDlgSpreadProgress::ProgressBar() const { return m_ui->progress1066; }
CSkinnedLabel* CDlgSpreadProgress::PercentLabel() const { return m_ui->static1370; }
CSkinnedLabel* CDlgSpreadProgress::MessageLabel() const { return m_ui->static1005; }
CTooltipBitmapButton* CDlgSpreadProgress::CancelButton() const { return m_ui->buttonCancel; }

void CDlgSpreadProgress::SetProgress(int finished, int total)
{
    m_nDone = finished;
    m_nTotal = total;
    if (!m_bInitialised)
        return;
    const int position = total > 0 ? static_cast<int>(static_cast<long long>(finished) * 10000 / total) : 0;
    m_ui->progress1066->setValue(position);
    m_ui->static1370->setText(QStringLiteral("%1 %").arg(position / 100));
    if (total > 0 && finished == total)
        done(1);
}

bool CDlgSpreadProgress::OnInitDialog()
{
    m_strTitleKey = "DIALOG_SPREAD_PROCESS_PROGRESS_TITLE";
    CBaseDlg::OnInitDialog();
    auto colours = [this](QLabel* label) {
        label->setFont(m_fontNormal);
        QPalette p = label->palette();
        p.setColor(QPalette::Window, ToQColor(m_crBackground));
        p.setColor(QPalette::WindowText, ToQColor(m_crBodyText));
        label->setPalette(p);
    };
    colours(m_ui->static1005);
    m_ui->static1005->setText(AppText("DIALOG_SPREAD_PROCESS_PROGRESS_MSG"));
    colours(m_ui->static1370);
    m_ui->static1370->setText(QString());
    SetupButton(m_ui->buttonCancel, "BUTTON_CANCEL", "", false, false, false, kRowRight);
    LayoutButtonRows();
    QPalette bar = m_ui->progress1066->palette();
    bar.setColor(QPalette::Highlight, ToQColor(m_crBodyText));
    m_ui->progress1066->setPalette(bar);
    m_ui->progress1066->setRange(0, 10000);
    m_bInitialised = true;
    SetProgress(m_nDone, m_nTotal);
    return true;
}

} // namespace fw
