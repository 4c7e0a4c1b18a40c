#include "productviews/dlgchangehardcover.h"

#include "controls/tooltipcontrols.h"

#include "ui_dlgchangehardcover.h"

#include <QComboBox>
#include <QImageReader>
#include <QLabel>

#include <filesystem>
#include <map>

namespace fw {

CDlgChangeHardcover::CDlgChangeHardcover(QWidget* parent)
    : CBaseDlg(parent), m_ui(std::make_unique<Ui::DlgChangeHardcover>())
{
    m_ui->setupUi(GetClient());
    connect(m_ui->buttonOK, &QAbstractButton::clicked, this, [this] { OnOK(); });
    connect(m_ui->buttonCancel, &QAbstractButton::clicked, this, [this] { OnCancel(); });
    connect(m_ui->combo1438, &QComboBox::currentIndexChanged, this, [this] { OnSelectionChanged(); });
}

CDlgChangeHardcover::~CDlgChangeHardcover() = default;

QComboBox* CDlgChangeHardcover::Combo() const { return m_ui->combo1438; }
QLabel* CDlgChangeHardcover::Picture() const { return m_ui->picture; }

bool CDlgChangeHardcover::OnInitDialog()
{
    CBaseDlg::OnInitDialog();
    SetupButton(m_ui->buttonOK, "BUTTON_OK", "", true, false, false, kRowRight);
    SetupButton(m_ui->buttonCancel, "BUTTON_CANCEL", "", false, false, false, kRowRight);
    EqualizeButtonWidths();
    LayoutButtonRows();
    const int current = m_nChosenId;
    // One entry per short title, in byte order of the titles.
    std::map<std::string, int> byTitle;
    for (int i = 0; i < m_ProductType.GetConstellationCount(); ++i) {
        CProdDefConstellation c;
        if (m_ProductType.GetConstellationByIndex(i, c) == 0)
            byTitle.emplace(c.m_shortTitle.m_value, c.m_id.m_value);
    }
    QComboBox* combo = m_ui->combo1438;
    const QSignalBlocker block(combo);
    combo->clear();
    for (const auto& [title, id] : byTitle)
        combo->addItem(QString::fromStdString(title), id);
    combo->setCurrentIndex(combo->count() > 0 ? 0 : -1);
    if (const int at = combo->findData(current); at >= 0)
        combo->setCurrentIndex(at);
    OnSelectionChanged();
    return true;
}

void CDlgChangeHardcover::OnSelectionChanged()
{
    const int index = m_ui->combo1438->currentIndex();
    if (index < 0)
        return;
    m_nChosenId = m_ui->combo1438->itemData(index).toInt();
    CProdDefConstellation c;
    if (m_ProductType.GetConstellation(m_nChosenId, c) != 0)
        return;
    const std::string& file = c.PictureFile(CProdDefConstellation::kIntro);
    QImageReader reader(QString::fromStdString((std::filesystem::path(m_strConstellationsFolder) / file).string()));
    reader.setDecideFormatFromContent(true);
    const QImage image = file.empty() ? QImage() : reader.read();
    m_ui->picture->setPixmap(image.isNull() ? QPixmap()
                                            : QPixmap::fromImage(image.scaled(200, 200, Qt::KeepAspectRatio,
                                                                              Qt::SmoothTransformation)));
}

} // namespace fw
