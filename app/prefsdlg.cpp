#include "app/prefsdlg.h"

#include "app/singleinstance.h"

#include "controls/appaccess.h"
#include "controls/dlgmessagebox.h"
#include "controls/skinnedlabel.h"
#include "controls/tooltipcontrols.h"
#include "app/appprofile.h"
#include "app/secretstore.h"
#include "core/framewrightapp.h"
#include "core/shared/keyvaluefile.h"
#include "platform/profilestore.h"

#include "ui_prefsdlg.h"

#include <QCheckBox>
#include <QGroupBox>
#include <QLineEdit>

#include <system_error>

namespace fw {

namespace fs = std::filesystem;

namespace {

constexpr const char* kSection = "Prefs";
constexpr const char* kAutoDetect = "autodetect";
constexpr const char* kUsername = "username";
constexpr const char* kPassword = "password";

bool AgentPresent(const fs::path& programFolder)
{
    std::error_code ec;
    return !programFolder.empty() && fs::is_regular_file(programFolder / kCameraAgentProgram, ec);
}

void LogFailure(const std::string& text)
{
    if (const CFramewrightApp* app = GetFramewrightApp())
        app->WriteLog("CDlgMorvanePreferences: " + text);
}

} // namespace

CDlgMorvanePreferences::CDlgMorvanePreferences(QWidget* parent)
    : CBaseDlg(parent), m_ui(std::make_unique<Ui::DlgMorvanePreferences>())
{
    m_ui->setupUi(GetClient());
    if (const CFramewrightApp* app = GetFramewrightApp())
        m_ProgramFolder = app->m_strProgramFolder;
    m_AgentMarker = CameraAgentMarkerPath();
    connect(m_ui->buttonOK, &QAbstractButton::clicked, this, [this] { OnOK(); });
    connect(m_ui->buttonCancel, &QAbstractButton::clicked, this, [this] { OnCancel(); });
}

CDlgMorvanePreferences::~CDlgMorvanePreferences() = default;

QCheckBox* CDlgMorvanePreferences::AutoDetectCheck() const { return m_ui->check1199; }
QLineEdit* CDlgMorvanePreferences::UsernameEdit() const { return m_ui->edit1150; }
QLineEdit* CDlgMorvanePreferences::PasswordEdit() const { return m_ui->edit1076; }
QGroupBox* CDlgMorvanePreferences::LoginGroup() const { return m_ui->group1146; }
QGroupBox* CDlgMorvanePreferences::AgentGroup() const { return m_ui->group1246; }
CSkinnedLabel* CDlgMorvanePreferences::UsernameLabel() const { return m_ui->label1149; }
CSkinnedLabel* CDlgMorvanePreferences::PasswordLabel() const { return m_ui->label1151; }
CTooltipBitmapButton* CDlgMorvanePreferences::OkButton() const { return m_ui->buttonOK; }
CTooltipBitmapButton* CDlgMorvanePreferences::CancelButton() const { return m_ui->buttonCancel; }

void CDlgMorvanePreferences::StyleControls()
{
    for (QWidget* w : {static_cast<QWidget*>(m_ui->group1146), static_cast<QWidget*>(m_ui->group1246),
                       static_cast<QWidget*>(m_ui->check1199)}) {
        w->setFont(m_fontNormal);
        QPalette palette = w->palette();
        palette.setColor(QPalette::WindowText, ToQColor(m_crBodyText));
        palette.setColor(QPalette::Window, ToQColor(m_crBackground));
        w->setPalette(palette);
    }
    // A plain frame: the style's tinted group box would set the labels'
    // panel colour off.
    const QString frame = QStringLiteral("QGroupBox { border: 1px solid %1; border-radius: 3px; margin-top: 1.4em; }"
                                         "QGroupBox::title { subcontrol-origin: margin; left: 0px; padding: 0px; }")
                              .arg(ToQColor(m_crFrame).name());
    m_ui->group1146->setStyleSheet(frame);
    m_ui->group1246->setStyleSheet(frame);
    for (CSkinnedLabel* label : {m_ui->label1149, m_ui->label1151}) {
        label->setFont(m_fontNormal);
        label->SetTextColor(m_crBodyText);
        label->SetBkColor(m_crBackground);
    }
    for (QLineEdit* edit : {m_ui->edit1150, m_ui->edit1076})
        edit->setFont(m_fontNormal);
}

bool CDlgMorvanePreferences::OnInitDialog()
{
    CBaseDlg::OnInitDialog();

    // Values into the controls.
    m_ui->check1199->setChecked(m_bAutoDetect);
    m_ui->edit1150->setText(QString::fromStdString(m_strUsername));
    m_ui->edit1076->setText(QString::fromStdString(m_strPassword));

    // Cancel joins the right row after OK, so it stands left of it.
    SetupButton(m_ui->buttonOK, "BUTTON_OK", "", true, false, false, kRowRight);
    SetupButton(m_ui->buttonCancel, "BUTTON_CANCEL", "", false, false, false, kRowRight);

    StyleControls();
    m_ui->group1146->setTitle(AppText("DLGPREFS_LOGINFRM"));
    m_ui->label1149->setText(AppText("DLGPREFS_USERNAME"));
    m_ui->label1151->setText(AppText("DLGPREFS_PASSWORD"));
    m_ui->group1246->setTitle(AppText("DLGPREFS_AGENTFRM"));
    m_ui->check1199->setText(AppText("DLGPREFS_AUTODETECT"));

    if (!AgentPresent(m_ProgramFolder)) {
        // Without the agent there is nothing to switch: drop that group and
        // pull the buttons up into its place.
        const int top = m_ui->group1246->y();
        m_ui->buttonOK->move(m_ui->buttonOK->x(), top);
        m_ui->buttonCancel->move(m_ui->buttonCancel->x(), top);
        m_ui->group1246->hide();
        m_ui->check1199->hide();
        const int width = GetClient()->width();
        const int height = m_ui->buttonCancel->y() + m_ui->buttonCancel->height() + 10;
        SetClientSize(width, height);
        SetContentSize(width, height);
    }

    EqualizeButtonWidths();
    LayoutButtonRows();
    m_ui->edit1150->setFocus();
    return true;
}

void CDlgMorvanePreferences::OnOK()
{
    // Controls back into the values.
    m_bAutoDetect = m_ui->check1199->isChecked();
    m_strUsername = m_ui->edit1150->text().toStdString();
    m_strPassword = m_ui->edit1076->text().toStdString();
    CBaseDlg::OnOK();
}

int LoadPreferences(const ProfileStore& profile, ISecretStore& secrets, CPreferences& prefs, std::string& error)
{
    prefs.autoDetect = profile.GetInt(kSection, kAutoDetect, 1) == 1;
    prefs.username = profile.GetString(kSection, kUsername, "");
    prefs.password.clear();
    const int found = secrets.LoadSecret(kLoginPasswordSecret, prefs.password, error);
    if (found < 0) {
        prefs.password.clear();
        return -1;
    }
    return 0;
}

int SavePreferences(ProfileStore& profile, ISecretStore& secrets, const CPreferences& before,
                    const CPreferences& after, std::string& error)
{
    int result = kPrefsSaved;
    std::string profileError;
    if (profile.SetInt(kSection, kAutoDetect, after.autoDetect ? 1 : 0) != 0 ||
        profile.SetString(kSection, kUsername, after.username) != 0)
        profileError = "The profile could not be written: " + profile.Path().string();
    // The password never lives in the profile.
    if (profile.FindValue(kSection, kPassword) && profile.DeleteValue(kSection, kPassword) != 0 &&
        profileError.empty())
        profileError = "A password could not be removed from the profile: " + profile.Path().string();

    std::string secretError;
    if (after.password != before.password) {
        const int stored = after.password.empty()
                               ? secrets.RemoveSecret(kLoginPasswordSecret, secretError)
                               : secrets.StoreSecret(kLoginPasswordSecret, after.password, secretError);
        if (stored != 0)
            result = kPrefsPasswordFailed;
    }

    if (!profileError.empty()) {
        error = profileError;
        return kPrefsProfileFailed;
    }
    if (result != kPrefsSaved)
        error = secretError;
    return result;
}

int ApplyCameraAgentChoice(const fs::path& programFolder, const fs::path& marker, bool autoDetect)
{
    if (marker.empty())
        return -1;
    std::error_code ec;
    if (autoDetect) {
        fs::remove(marker, ec);
        const int removed = ec ? -1 : 0;
        if (AgentPresent(programFolder))
            LaunchProgram(programFolder / kCameraAgentProgram, false);
        return removed;
    }
    if (fs::exists(marker, ec))
        return 0;
    fs::create_directories(marker.parent_path(), ec);
    CKeyValueFile file;
    const int created = file.Create(marker);
    file.Close();
    return created == 0 ? 0 : -1;
}

int RunPreferencesCommand(QWidget* parent)
{
    ProfileStore profile = GetAppProfile();
    ISecretStore& secrets = GetSecretStore();

    CPreferences before;
    std::string error;
    if (LoadPreferences(profile, secrets, before, error) != 0)
        LogFailure(error);

    CDlgMorvanePreferences dlg(parent);
    dlg.m_bAutoDetect = before.autoDetect;
    dlg.m_strUsername = before.username;
    dlg.m_strPassword = before.password;
    if (dlg.exec() != IDOK)
        return 0;

    CPreferences after;
    after.autoDetect = dlg.m_bAutoDetect;
    after.username = dlg.m_strUsername;
    after.password = dlg.m_strPassword;
    const int saved = SavePreferences(profile, secrets, before, after, error);
    if (saved == kPrefsProfileFailed) {
        LogFailure(error);
        ShowMessageBox("DLGPREFS_SAVE_FAILED", "DLG_ALL_MSGBOX_ERROR_HEAD", MB_OK);
    } else if (saved == kPrefsPasswordFailed) {
        LogFailure(error);
        ShowMessageBox("DLGPREFS_PASSWORD_NOT_KEPT", "DLG_ALL_MSGBOX_ERROR_HEAD", MB_OK);
    }
    if (ApplyCameraAgentChoice(dlg.m_ProgramFolder, dlg.m_AgentMarker, after.autoDetect) != 0)
        LogFailure("The camera agent's marker could not be changed");
    return saved == kPrefsSaved ? 1 : saved;
}

} // namespace fw
