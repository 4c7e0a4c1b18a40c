#pragma once
// The preferences dialog (the lab login and the automatic camera and card
// detection) and the command that runs it: values from the user profile and
// the keyring, written back when the user confirms, and the camera agent's
// marker file.

#include "controls/basedlg.h"

#include <filesystem>
#include <memory>
#include <string>

class QCheckBox;
class QGroupBox;
class QLineEdit;

namespace Ui {
class DlgMorvanePreferences;
}

namespace fw {

class CSkinnedLabel;
class CTooltipBitmapButton;
class ISecretStore;
class ProfileStore;

// The camera agent in the program folder; without it the detection choice
// is not offered.
inline constexpr const char* kCameraAgentProgram = "Agent";
// The password's name in the secret store.
inline constexpr const char* kLoginPasswordSecret = "Prefs/password";

class CDlgMorvanePreferences : public CBaseDlg {
    Q_OBJECT

public:
    explicit CDlgMorvanePreferences(QWidget* parent = nullptr);
    ~CDlgMorvanePreferences() override;

    // Set by the caller before the dialog runs; after OK they hold what the
    // user entered.
    bool m_bAutoDetect = true;
    std::string m_strUsername;
    std::string m_strPassword;
    // Where the camera agent is looked for (the program folder).
    std::filesystem::path m_ProgramFolder;
    // The agent's marker, present while detection is off; in a folder the
    // user can write (CameraAgentMarkerPath).
    std::filesystem::path m_AgentMarker;

    QCheckBox* AutoDetectCheck() const;
    QLineEdit* UsernameEdit() const;
    QLineEdit* PasswordEdit() const;
    QGroupBox* LoginGroup() const;
    QGroupBox* AgentGroup() const;
    CSkinnedLabel* UsernameLabel() const;
    CSkinnedLabel* PasswordLabel() const;
    CTooltipBitmapButton* OkButton() const;
    CTooltipBitmapButton* CancelButton() const;

protected:
    bool OnInitDialog() override;
    void OnOK() override;

private:
    void StyleControls();
    std::unique_ptr<Ui::DlgMorvanePreferences> m_ui;
};

// The values the dialog edits.
struct CPreferences {
    bool autoDetect = true;
    std::string username;
    std::string password;
};

// Prefs\autodetect (default 1) and Prefs\username from the profile, the
// password from the secret store. 0; -1 when the secret store could not be
// asked (the password is then empty and error says why).
int LoadPreferences(const ProfileStore& profile, ISecretStore& secrets, CPreferences& prefs, std::string& error);

enum PreferencesSaveResult { kPrefsSaved = 0, kPrefsProfileFailed = -1, kPrefsPasswordFailed = -2 };

// Writes Prefs\autodetect and Prefs\username, removes a password the profile
// may hold in clear, and hands the password to the secret store when it
// differs from before (an emptied one is removed). When the secret store
// fails the password is kept nowhere. A profile failure is reported before a
// password failure; error says why.
int SavePreferences(ProfileStore& profile, ISecretStore& secrets, const CPreferences& before,
                    const CPreferences& after, std::string& error);

// After a confirmed dialog: detection on deletes the marker file and starts
// the camera agent of the program folder (without waiting) when it is there;
// off creates the empty marker. 0, or -1 when the marker could not be made
// or removed.
int ApplyCameraAgentChoice(const std::filesystem::path& programFolder, const std::filesystem::path& marker,
                           bool autoDetect);

// The preferences command: fills the dialog from the user profile and the
// program's secret store, runs it, and on OK saves, tells the user about a
// failed save and applies the camera agent choice. 0 when cancelled, 1 when
// saved, else the PreferencesSaveResult of the failed save.
int RunPreferencesCommand(QWidget* parent = nullptr);

} // namespace fw
