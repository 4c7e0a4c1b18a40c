#include "productviews/dlgaskstartmonth.h"

#include "controls/skinnedlabel.h"
#include "controls/tooltipcontrols.h"

#include "ui_dlgaskstartmonth.h"

#include <QComboBox>

namespace fw {

CDlgAskStartMonth::CDlgAskStartMonth(QWidget* parent)
    : CBaseDlg(parent), m_ui(std::make_unique<Ui::DlgAskStartMonth>())
{
    m_ui->setupUi(GetClient());
    connect(m_ui->buttonOK, &QAbstractButton::clicked, this, [this] { OnOK(); });
    connect(m_ui->buttonCancel, &QAbstractButton::clicked, this, [this] { OnCancel(); });
}

CDlgAskStartMonth::~CDlgAskStartMonth() = default;

QComboBox* CDlgAskStartMonth::Combo() const { return m_ui->combo1329; }

bool CDlgAskStartMonth::OnInitDialog()
{
    CBaseDlg::OnInitDialog();
    SetupLabel(m_ui->label1069, "DIALOG_ASKSTARTMONTH_HEAD", true, true);
    SetupButton(m_ui->buttonOK, "BUTTON_OK", "", true, false, false, kRowRight);
    SetupButton(m_ui->buttonCancel, "BUTTON_CANCEL", "", false, false, false, kRowRight);
    LayoutButtonRows();
    m_ui->combo1329->clear();
    m_ui->combo1329->addItems(m_Months);
    m_ui->combo1329->setCurrentIndex(m_nSelected >= 0 && m_nSelected < m_Months.size() ? m_nSelected : -1);
    return true;
}

void CDlgAskStartMonth::OnOK()
{
    m_nSelected = m_ui->combo1329->currentIndex();
    CBaseDlg::OnOK();
}

} // namespace fw
