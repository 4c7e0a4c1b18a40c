#include "app/aboutdlg.h"

#include "controls/appaccess.h"
#include "controls/skinnedlabel.h"
#include "controls/tooltipcontrols.h"
#include "core/framewrightapp.h"

#include "ui_aboutdlg.h"

#include <QPlainTextEdit>

namespace fw {

namespace {

QString PlainLines(QString text)
{
    text.replace(QLatin1String("\r\n"), QLatin1String("\n"));
    return text;
}

} // namespace

QString AboutBodyText()
{
    QString body = PlainLines(AppText("ABOUT_DLG_BODY"));
    const QString versionLine = PlainLines(AppText("ABOUT_DLG_VERSION"));
    if (versionLine.isEmpty())
        return body;
    QString program, content;
    if (const CFramewrightApp* app = GetFramewrightApp()) {
        program = QString::fromStdString(app->m_strProgramVersion);
        content = QString::fromStdString(app->m_strContentVersion);
    }
    if (!body.isEmpty())
        body += QLatin1String("\n\n");
    return body + FillPlaces(versionLine, {program, content});
}

CAboutDlg::CAboutDlg(QWidget* parent) : CBaseDlg(parent), m_ui(std::make_unique<Ui::AboutDlg>())
{
    m_ui->setupUi(GetClient());
    connect(m_ui->buttonOK, &QAbstractButton::clicked, this, [this] { OnOK(); });
}

CAboutDlg::~CAboutDlg() = default;

CSkinnedLabel* CAboutDlg::HeadStatic() const
{
    return m_ui->static1061;
}

QPlainTextEdit* CAboutDlg::BodyEdit() const
{
    return m_ui->edit1152;
}

CTooltipBitmapButton* CAboutDlg::OkButton() const
{
    return m_ui->buttonOK;
}

bool CAboutDlg::OnInitDialog()
{
    CBaseDlg::OnInitDialog();

    SetupLabel(m_ui->static1061, "ABOUT_DLG_HEAD", true, true);

    QPlainTextEdit* body = m_ui->edit1152;
    body->setFont(m_fontNormal);
    QPalette palette = body->palette();
    palette.setColor(QPalette::Base, ToQColor(m_crBackground));
    palette.setColor(QPalette::Text, ToQColor(m_crBodyText));
    body->setPalette(palette);
    body->setPlainText(AboutBodyText());

    SetupButton(m_ui->buttonOK, "BUTTON_CLOSE", "", true, false, false, kRowRight);
    LayoutButtonRows();
    return true;
}

void ShowAboutDialog(QWidget* parent)
{
    CAboutDlg dlg(parent);
    dlg.exec();
}

} // namespace fw
