#include "photos/picinfodlg.h"

#include "controls/appaccess.h"
#include "controls/skinnedlabel.h"
#include "controls/tooltipcontrols.h"
#include "core/filehelpers.h"
#include "photos/picturefacts.h"

#include <QFontMetrics>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTimer>

#include <ctime>
#include <filesystem>

namespace fw {

namespace {

constexpr const char* kLabelKeys[] = {"PICTUREINFO_DIALOG_PICTURE",  "PICTUREINFO_DIALOG_LOCATION",
                                      "PICTUREINFO_DIALOG_TYPE",     "PICTUREINFO_DIALOG_DIMENSION",
                                      "PICTUREINFO_DIALOG_NCOLORS",  "PICTUREINFO_DIALOG_FILESIZE",
                                      "PICTUREINFO_DIALOG_FILEDATE", "PICTUREINFO_DIALOG_CAPTION",
                                      "PICTUREINFO_DIALOG_CAMFIELDS"};
constexpr int kValueIds[] = {1099, 1100, 1101, 1103, 1105, 1107, 1109};

std::string LanguageText(const std::string& key)
{
    return AppText(key).toStdString();
}

std::string TimeText(std::time_t t)
{
    char buffer[32] = {};
    std::tm tm {};
    localtime_r(&t, &tm);
    std::strftime(buffer, sizeof buffer, "%Y-%m-%d %H:%M:%S", &tm);
    return buffer;
}

} // namespace

CPicInfoDlg::CPicInfoDlg(QWidget* parent) : CBaseDlg(parent)
{
    m_strTitleKey = "PICTUREINFO_DIALOG";
    QWidget* client = GetClient();
    for (int i = 0; i < 9; ++i) {
        auto* label = new CSkinnedLabel(client);
        CSkinnedLabel* value = nullptr;
        if (i < 7) {
            value = new CSkinnedLabel(client);
            value->setProperty("controlId", kValueIds[i]);
        }
        m_Rows.emplace_back(label, value);
    }
    m_pCaption = new QLineEdit(client);
    m_pCaption->hide();
    m_pCamera = new QPlainTextEdit(client);
    m_pCamera->setReadOnly(true);
    m_pOk = new CTooltipBitmapButton(client);
    connect(m_pOk, &QAbstractButton::clicked, this, [this] { OnOK(); });
}

QString CPicInfoDlg::ValueText(int id) const
{
    for (const auto& [label, value] : m_Rows)
        if (value && value->property("controlId").toInt() == id)
            return value->text();
    return {};
}

QString CPicInfoDlg::CameraFields() const
{
    return m_pCamera->toPlainText();
}

bool CPicInfoDlg::OnInitDialog()
{
    CBaseDlg::OnInitDialog();
    if (m_strPath.empty()) {
        QTimer::singleShot(0, this, [this] { done(1); });
        return true;
    }
    CPictureFacts facts;
    facts.Load(m_strPath);

    const int width = 520;
    const int labelWidth = 150;
    int y = 20;
    for (size_t i = 0; i < m_Rows.size(); ++i) {
        auto [label, value] = m_Rows[i];
        label->setText(AppText(kLabelKeys[i]) + QStringLiteral(":"));
        label->setFont(m_fontNormal);
        label->SetTextColor(m_crBodyText);
        label->SetBkColor(m_crBackground);
        label->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        label->setGeometry(20, y, labelWidth, 20);
        if (value) {
            value->setFont(m_fontNormal);
            value->SetTextColor(m_crBodyText);
            value->SetBkColor(m_crBackground);
            value->setGeometry(labelWidth + 30, y, width - labelWidth - 50, 20);
        }
        y += i == 7 ? 24 : 24;
    }
    const std::string file = facts.Get("FILENAME");
    const std::filesystem::path path(file);
    auto set = [this](int index, const std::string& text) {
        m_Rows[static_cast<size_t>(index)].second->setText(QString::fromStdString(text));
    };
    set(0, path.filename().string());
    {
        CSkinnedLabel* location = m_Rows[1].second;
        const QFontMetrics metrics(location->font());
        location->setText(metrics.elidedText(QString::fromStdString(GetPathFolder(file)), Qt::ElideMiddle,
                                             location->width()));
    }
    char size[64];
    std::snprintf(size, sizeof size, "%.1f KB", static_cast<double>(GetFileLength(file)) / 1024.0);
    std::string sizeText = size;
    // The program's own numbers never follow the user's locale.
    for (char& c : sizeText)
        if (c == ',')
            c = '.';
    set(5, sizeText);
    set(6, TimeText(GetFileModifiedTime(file)));
    set(2, facts.Get("FILETYPESTR"));
    set(3, facts.Get("WIDTH") + " x " + facts.Get("HEIGHT") + " ");
    set(4, ColourCountText(facts.GetInt("BITSPERSAMPLE"), facts.GetInt("SAMPLESPERPIXEL")));
    m_strCaption = facts.Get("EXIF_UserComment");
    m_pCaption->setText(QString::fromStdString(m_strCaption));
    const int cameraTop = y - 24;
    m_pCamera->setGeometry(labelWidth + 30, cameraTop, width - labelWidth - 50, 140);
    m_pCamera->setFont(m_fontNormal);
    if (facts.GetInt("EXIF_HASEXIF") > 0)
        m_pCamera->setPlainText(QString::fromStdString(BuildCameraFields(facts, &LanguageText)));
    SetupButton(m_pOk, "BUTTON_CLOSE", "PICTUREINFO_DIALOG_TOOLTIP_OK", true, false, false, kRowRight);
    m_nButtonRowTop = cameraTop + 140 + 20;
    SetClientSize(width, m_nButtonRowTop + m_pOk->height() + 20);
    LayoutButtonRows();
    return true;
}

} // namespace fw
