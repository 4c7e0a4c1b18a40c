#include "productviews/dlgprodsave.h"

#include "controls/appaccess.h"
#include "controls/dlgmessagebox.h"
#include "controls/skinnedlabel.h"
#include "controls/tooltipcontrols.h"
#include "core/filehelpers.h"
#include "productviews/store/savedproducts.h"

#include "ui_dlgprodsave.h"

#include <QLineEdit>

namespace fw {

namespace {
constexpr int kYes = 6;
std::string Upper(std::string s)
{
    MakeUpperLatin1(s);
    return s;
}
} // namespace

CDlgProdSave::CDlgProdSave(QWidget* parent) : CBaseDlg(parent), m_ui(std::make_unique<Ui::DlgProdSave>())
{
    m_ui->setupUi(GetClient());
    connect(m_ui->buttonSave, &QAbstractButton::clicked, this, [this] { OnAction(0); });
    connect(m_ui->buttonNewProd, &QAbstractButton::clicked, this, [this] { OnAction(1); });
    connect(m_ui->buttonOrder, &QAbstractButton::clicked, this, [this] { OnAction(2); });
    connect(m_ui->buttonCancel, &QAbstractButton::clicked, this, [this] { OnCancel(); });
}

CDlgProdSave::~CDlgProdSave() = default;

QLineEdit* CDlgProdSave::NameEdit() const { return m_ui->edit1068; }
CTooltipBitmapButton* CDlgProdSave::SaveButton() const { return m_ui->buttonSave; }
CTooltipBitmapButton* CDlgProdSave::CancelButton() const { return m_ui->buttonCancel; }

bool CDlgProdSave::OnInitDialog()
{
    CBaseDlg::OnInitDialog();
    m_strStartName = m_strName;
    SetupLabel(m_ui->static1069, "DIALOG_PRODSAVE_HEAD", true, false);
    m_ui->edit1068->setText(QString::fromStdString(m_strName));
    m_ui->edit1068->setFont(m_fontNormal);
    struct Button {
        CTooltipBitmapButton* button;
        int shown;
        const char* text;
        const char* tip;
        bool isDefault;
    };
    for (const Button& b : {Button{m_ui->buttonSave, m_nShowSave, "DIALOG_PRODSAVE_SAVE", "DIALOG_PRODSAVE_TOOLTIP_SAVE", true},
                            Button{m_ui->buttonNewProd, m_nShowNewProduct, "DIALOG_PRODSAVE_NEWPROD",
                                   "DIALOG_PRODSAVE_TOOLTIP_NEWPROD", m_nShowOrder == 0},
                            Button{m_ui->buttonOrder, m_nShowOrder, "DIALOG_PRODSAVE_ORDER", "DIALOG_PRODSAVE_TOOLTIP_ORDER", true},
                            Button{m_ui->buttonCancel, 1, "DIALOG_PRODSAVE_CANCEL", "DIALOG_PRODSAVE_TOOLTIP_CANCEL", false}}) {
        if (b.shown) {
            SetupButton(b.button, b.text, b.tip, b.isDefault, false, false, kRowRight);
        } else {
            b.button->hide();
        }
    }
    LayoutButtonRows();
    m_ui->edit1068->setFocus();
    return false;
}

int CDlgProdSave::Ask(const CMessageBoxParams& params)
{
    return ShowMessageBoxEx(params);
}

int CDlgProdSave::Ask(const std::string& bodyKey, const std::string& headKey, int style, int defaultButton)
{
    CMessageBoxParams params;
    params.body = bodyKey;
    params.head = headKey;
    params.buttonSet = style;
    params.defaultButton = defaultButton;
    return Ask(params);
}

void CDlgProdSave::OnAction(int button)
{
    m_strName = m_ui->edit1068->text().toStdString();
    if (!ValidateName()) {
        m_ui->edit1068->setFocus();
        return;
    }
    m_nPressed = button;
    done(1);
}

void CDlgProdSave::OnOK()
{
    // The last default button set up wins, as the buttons are laid out.
    if (m_nShowOrder)
        OnAction(2);
    else if (m_nShowNewProduct)
        OnAction(1);
    else if (m_nShowSave)
        OnAction(0);
}

void CDlgProdSave::OnCancel()
{
    m_nSaveMode = 0;
    m_nPressed = 0;
    done(2);
}

int CDlgProdSave::ValidateName()
{
    if (m_strName.empty()) {
        Ask("DIALOG_PRODSAVE_MSG_NAME_MISSING_BODY", "DIALOG_PRODSAVE_MSG_NAME_MISSING_HEAD", MB_OK);
        return 0;
    }
    m_nSaveMode = 1;
    const std::string now = Upper(m_strName);
    const std::string before = Upper(m_strStartName);
    // A product without a folder clashes with nobody.
    SavedProductPtr other;
    if (m_pSavedProducts && !m_strOwnFolder.empty())
        other = m_pSavedProducts->FindSameName(m_strName, m_strOwnFolder, m_nClassification);
    // A product of a paid order that waits for its delivery is neither
    // saved over nor replaced: only a new product under another name.
    if (m_pSavedProducts && !m_strOwnFolder.empty())
        for (const std::string& folder : m_pSavedProducts->SameNameFolders(m_strName, m_strOwnFolder, m_nClassification))
            if (m_pSavedProducts->IsPaidProduct(folder)) {
                Ask("DIALOG_PRODSAVE_MSG_PAID_NAME_BODY", "PRODUCTVIEW_PAID_HEAD", MB_OK);
                return 0;
            }
    const bool ownPaid = m_pSavedProducts && m_pSavedProducts->IsPaidProduct(m_strOwnFolder);
    if (ownPaid && now == before) {
        Ask("PRODUCTVIEW_PAID_NOT_SAVED_BODY", "PRODUCTVIEW_PAID_HEAD", MB_OK);
        return 0;
    }
    if (ownPaid)
        m_nSaveMode = 2;
    // A linked product never takes another product's name.
    if (!m_strParentGuid.empty() && other) {
        const bool parent = other->m_strProductGuid == m_strParentGuid && other->m_strPackageGuid == m_strPackageGuid;
        Ask(parent ? "DIALOG_PRODSAVE_MSG_LINKED_SAME_NAME_AS_PARENT_BODY" : "DIALOG_PRODSAVE_MSG_NAME_EXISTS_BODY",
            "DIALOG_PRODSAVE_MSG_ASK_OVERWRITE_HEAD", MB_OK);
        return 0;
    }
    // A new name asks whether the saved product is renamed or kept beside a
    // new one, a linked product's too: its parent keeps the one it has.
    if (!ownPaid && now != before && !before.empty()) {
        // The buttons say what each answer does: No keeps the saved product
        // and saves a new one.
        CMessageBoxParams rename;
        rename.body = "DIALOG_PRODSAVE_MSG_ASK_RENAME_BODY";
        rename.head = "DIALOG_PRODSAVE_MSG_ASK_RENAME_HEAD";
        rename.buttonSet = MB_YESNO;
        rename.defaultButton = 1;
        rename.firstCaption = "DIALOG_PRODSAVE_MSG_ASK_RENAME_YES";
        rename.secondCaption = "DIALOG_PRODSAVE_MSG_ASK_RENAME_NO";
        if (Ask(rename) != kYes)
            m_nSaveMode = 2;
    }
    if (other) {
        if (!other->m_strParentGuid.empty()) {
            Ask("DIALOG_PRODSAVE_MSG_NAME_EXISTS_BODY", "DIALOG_PRODSAVE_MSG_ASK_OVERWRITE_HEAD", MB_OK);
            return 0;
        }
        // Replacing deletes the other product: Enter keeps it.
        if (Ask("DIALOG_PRODSAVE_MSG_ASK_OVERWRITE_BODY", "DIALOG_PRODSAVE_MSG_ASK_OVERWRITE_HEAD", MB_YESNO, 2) != kYes)
            return 0;
    }
    return 1;
}

} // namespace fw
