#include "productviews/dlgcreateproduct.h"

#include "controls/appaccess.h"
#include "controls/skinnedlabel.h"
#include "controls/tooltipcontrols.h"
#include "ordering/windows/browserdialog.h"
#include "productviews/newproduct.h"

#include "ui_dlgcreateproduct.h"

#include <QRadioButton>
#include <QStyle>

namespace fw {

CDlgCreateProduct::CDlgCreateProduct(QWidget* parent)
    : CBaseDlg(parent), m_ui(std::make_unique<Ui::DlgCreateProduct>())
{
    m_ui->setupUi(GetClient());
    connect(m_ui->buttonOK, &QAbstractButton::clicked, this, [this] { OnOK(); });
    connect(m_ui->buttonCancel, &QAbstractButton::clicked, this, [this] { OnCancel(); });
    connect(m_ui->radio1502, &QRadioButton::clicked, this, [this] { m_nFillChoice = 1; });
    connect(m_ui->radio1528, &QRadioButton::clicked, this, [this] { m_nFillChoice = 0; });
    connect(m_ui->button1531, &QAbstractButton::clicked, this, [this] { OnHelp(); });
}

CDlgCreateProduct::~CDlgCreateProduct() = default;

QLabel* CDlgCreateProduct::PagesLabel() const { return m_ui->label1529; }
QLabel* CDlgCreateProduct::PhotosLabel() const { return m_ui->label1530; }
QLabel* CDlgCreateProduct::HintLabel() const { return m_ui->label1172; }
QLabel* CDlgCreateProduct::HintIcon() const { return m_ui->icon1364; }
QRadioButton* CDlgCreateProduct::AutoFillButton() const { return m_ui->radio1502; }
QRadioButton* CDlgCreateProduct::ManualFillButton() const { return m_ui->radio1528; }

std::string CDlgCreateProduct::PutNumber(const std::string& text, int number)
{
    const size_t at = text.find("%d");
    if (at == std::string::npos)
        return text;
    return text.substr(0, at) + std::to_string(number) + text.substr(at + 2);
}

std::string CDlgCreateProduct::MakeHint(int coverFrames, int otherFrames, int extraFrames, int least, int selected,
                                        bool kindFree)
{
    const int missing = coverFrames + otherFrames - selected;
    if (selected < least && least < coverFrames + otherFrames) {
        const std::string atLeast = AppText("DIALOG_CREATE_PRODUCT_FEWPHOTOS_LEAST").toStdString();
        if (!atLeast.empty())
            return PutNumber(atLeast, least - selected);
    }
    if (missing >= 1)
        return PutNumber(AppText("DIALOG_CREATE_PRODUCT_FEWPHOTOS").toStdString(), missing);
    if (coverFrames + otherFrames + extraFrames < selected && kindFree)
        return AppText("DIALOG_CREATE_PRODUCT_MANYPHOTOS").toStdString();
    return {};
}

std::string CDlgCreateProduct::PagesText()
{
    const std::string label = AppText("DIALOG_CREATE_PRODUCT_NOPAGES").toStdString();
    int pages = 0;
    int least = 0;
    if (!CountPagesOfNewAlbum(pages, least))
        return label + " " + std::to_string(CountOrderPagesOfNewProduct());
    // An album counts its pages as the designer and the cart do; with fewer
    // than its type's least it is made and charged as that least number,
    // which the customer learns here rather than at the cart.
    std::string text = label + " " + std::to_string(pages);
    if (pages < least) {
        const std::string charged = PutNumber(AppText("DIALOG_CREATE_PRODUCT_MINIMUM_PAGES").toStdString(), least);
        if (!charged.empty())
            text += " " + charged;
    }
    return text;
}

bool CDlgCreateProduct::OnInitDialog()
{
    CBaseDlg::OnInitDialog();
    m_ui->radio1502->setChecked(m_nFillChoice == 1);
    m_ui->radio1528->setChecked(m_nFillChoice == 0);
    m_ui->radio1502->setText(AppText("DIALOG_CREATE_PRODUCT_LABEL_AUTOFILL"));
    m_ui->radio1528->setText(AppText("DIALOG_CREATE_PRODUCT_LABEL_MANUALLYFILL"));
    m_ui->radio1502->setFont(m_fontNormal);
    m_ui->radio1528->setFont(m_fontNormal);
    setWindowTitle(AppText("DIALOG_CREATE_PRODUCT_TITLE"));

    SetupLabel(m_ui->label1061, "DIALOG_CREATE_PRODUCT_HEAD", true, true);
    SetupLabel(m_ui->label1119, "DIALOG_CREATE_PRODUCT_BODY", false, true);
    m_ui->label1119->setWordWrap(true);
    for (CSkinnedLabel* label : {m_ui->label1529, m_ui->label1530, m_ui->label1172}) {
        label->setFont(m_fontNormal);
        label->SetBkColor(m_crBackground);
        label->SetTextColor(m_crBodyText);
    }
    // The hint in orange-red.
    m_ui->label1172->SetTextColor(0x3FFF);

    m_ui->buttonCancel->SetSkin(AppButtonSkin("BUTTON_BLUEGRAYBACK"));
    SetupButton(m_ui->buttonOK, "DIALOG_CREATE_PRODUCT_NEXT", "DIALOG_CREATE_PRODUCT_NEXT_TOOLTIP", true, false, false,
                kRowRight);
    SetupButton(m_ui->buttonCancel, "DIALOG_CREATE_PRODUCT_CANCEL", "DIALOG_CREATE_PRODUCT_CANCEL_TOOLTIP", false, false,
                false, kRowLeft);

    const QIcon icon = style()->standardIcon(QStyle::SP_MessageBoxWarning);
    if (!icon.isNull())
        m_ui->icon1364->setPixmap(icon.pixmap(32, 32));

    m_ui->label1529->setText(QString::fromStdString(PagesText()));
    m_ui->label1530->setText(AppText("DIALOG_CREATE_PRODUCT_SELECTED") + QStringLiteral(" %1").arg(m_nSelectedPhotos));

    const std::string hint =
        MakeHint(CountPhotoFramesOfNewProduct(1), CountPhotoFramesOfNewProduct(0), CountExtraPhotoFramesOfNewProduct(),
                 WantedPhotosOfNewProduct().least, m_nSelectedPhotos, IsNewProductKindFree());
    m_ui->label1172->setText(QString::fromStdString(hint));
    m_ui->label1172->setVisible(!hint.empty());
    m_ui->icon1364->setVisible(!hint.empty());

    EqualizeButtonWidths();
    LayoutButtonRows();
    SetupRoundedButton(m_ui->button1531, "help.png", "DIALOG_CREATE_PRODUCT_HELP_TOOLTIP");
    return true;
}

void CDlgCreateProduct::OnHelp()
{
    ShowHelp();
}

void CDlgCreateProduct::ShowHelp()
{
    BrowserDialog dialog(this);
    dialog.m_strPage = "createprodhelp_popup.htm";
    dialog.m_nPageWidth = 720;
    dialog.m_nPageHeight = 350;
    dialog.exec();
}

} // namespace fw
