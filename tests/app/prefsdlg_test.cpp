/*
 * Checks the preferences from the dialog's fields down to where the values are kept: a profile
 * file for the ordinary ones, a secret store for the password and a marker file for the camera
 * agent. The first fixture gives each test its own folders and an in-memory store, and its tests
 * call the dialog, the load and save functions and the agent choice separately. The second fixture
 * also redirects the program folder and runs the whole command. There the user's part is prepared
 * with WhenOpen before the command starts, because the dialog is modal. Throughout, the password
 * must not turn up in the profile or in an error text.
 */
#include "app/prefsdlg.h"
#include "app/singleinstance.h"

#include "common/qtapp.h"
#include "common/qtinput.h"
#include "common/readonlyfolder.h"
#include "common/tempdir.h"
#include "controls/appaccess.h"
#include "controls/dlgmessagebox.h"
#include "controls/skinnedlabel.h"
#include "controls/tooltipcontrols.h"
#include "app/secretstore.h"
#include "platform/profilestore.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QGroupBox>
#include <QLineEdit>
#include <QTimer>

#include <cstdlib>
#include <functional>
#include <optional>

namespace fs = std::filesystem;

namespace {

using fwtest::WhenOpen;

// A private profile folder, an in-memory secret store and a program folder
// of its own for every test.
class PrefsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        fwtest::LabApp();
        if (const char* old = std::getenv("FW_CONFIG_DIR"))
            m_oldConfig = old;
        setenv("FW_CONFIG_DIR", (m_dir / "config").c_str(), 1);
        fs::create_directories(m_dir / "program");
        // The store is a member of the fixture, so TearDown has to unregister it before the
        // fixture is destroyed.
        fw::SetSecretStore(&m_secrets);
    }
    void TearDown() override
    {
        fw::SetSecretStore(nullptr);
        if (m_oldConfig)
            setenv("FW_CONFIG_DIR", m_oldConfig->c_str(), 1);
        else
            unsetenv("FW_CONFIG_DIR");
    }

    fs::path Program() const { return m_dir / "program"; }
    // Made afresh at each call from the current FW_CONFIG_DIR, so it is meant for use after SetUp
    // has set that variable. ProfileBytes reads the file itself and so sees what was really
    // written.
    fw::ProfileStore Profile() const { return fw::ProfileStore(fw::UserProfilePath("Dunmere", "Framewright")); }
    std::string ProfileBytes() const { return fwtest::ReadFileBytes(Profile().Path()); }
    void AddAgent()
    {
        fwtest::WriteFileBytes(Program() / "Agent", "#!/bin/sh\ntouch agent-started\n");
        fs::permissions(Program() / "Agent", fs::perms::owner_all);
    }

    fwtest::TempDir m_dir;
    fw::CMemorySecretStore m_secrets;
    // Empty when the variable was not set at all, which TearDown answers with unsetenv; a variable
    // set to an empty string is restored as such.
    std::optional<std::string> m_oldConfig;
};

// Values travel from the members to the fields when the dialog is shown, and back to the members
// when OK is clicked. The agent script is there so that the detection group is shown.
TEST_F(PrefsTest, DialogShowsValuesMasksPasswordAndCopiesBack)
{
    fw::CFramewrightApp& app = fwtest::LabApp();
    AddAgent();
    fw::CDlgMorvanePreferences dlg;
    dlg.m_ProgramFolder = Program();
    dlg.m_bAutoDetect = false;
    dlg.m_strUsername = "jane@example.org";
    dlg.m_strPassword = "pa55 wörd";
    dlg.show();
    ASSERT_TRUE((QCoreApplication::processEvents(), dlg.isVisible()));

    EXPECT_FALSE(dlg.AutoDetectCheck()->isChecked());
    EXPECT_EQ(dlg.UsernameEdit()->text(), "jane@example.org");
    EXPECT_EQ(dlg.PasswordEdit()->text(), QString::fromUtf8("pa55 wörd"));
    EXPECT_EQ(dlg.PasswordEdit()->echoMode(), QLineEdit::Password);
    // displayText is what the field draws, text is what it holds; with the password masked the two
    // must differ.
    EXPECT_NE(dlg.PasswordEdit()->displayText(), dlg.PasswordEdit()->text());

    EXPECT_EQ(dlg.LoginGroup()->title(), app.GetQText("DLGPREFS_LOGINFRM"));
    EXPECT_EQ(dlg.AgentGroup()->title(), app.GetQText("DLGPREFS_AGENTFRM"));
    EXPECT_EQ(dlg.UsernameLabel()->text(), app.GetQText("DLGPREFS_USERNAME"));
    EXPECT_EQ(dlg.PasswordLabel()->text(), app.GetQText("DLGPREFS_PASSWORD"));
    EXPECT_EQ(dlg.AutoDetectCheck()->text(), app.GetQText("DLGPREFS_AUTODETECT"));
    EXPECT_EQ(dlg.OkButton()->text(), app.GetQText("BUTTON_OK"));
    EXPECT_EQ(dlg.CancelButton()->text(), app.GetQText("BUTTON_CANCEL"));
    EXPECT_TRUE(dlg.OkButton()->IsDefault());
    EXPECT_FALSE(dlg.CancelButton()->IsDefault());

    // The masked field draws no character of the password.
    QImage field = dlg.PasswordEdit()->grab().toImage();
    // The same text is drawn once unmasked for comparison: if both pictures were equal, the mask
    // would hide nothing.
    dlg.PasswordEdit()->setEchoMode(QLineEdit::Normal);
    EXPECT_NE(dlg.PasswordEdit()->grab().toImage(), field);
    dlg.PasswordEdit()->setEchoMode(QLineEdit::Password);

    dlg.AutoDetectCheck()->setChecked(true);
    dlg.UsernameEdit()->setText("joe");
    dlg.PasswordEdit()->setText("new secret");
    fwtest::Click(dlg.OkButton());
    // OK ends the dialog with 1 and Cancel with 2.
    EXPECT_EQ(dlg.result(), 1);
    EXPECT_TRUE(dlg.m_bAutoDetect);
    EXPECT_EQ(dlg.m_strUsername, "joe");
    EXPECT_EQ(dlg.m_strPassword, "new secret");
}

TEST_F(PrefsTest, CancelKeepsTheValues)
{
    fw::CDlgMorvanePreferences dlg;
    dlg.m_ProgramFolder = Program();
    dlg.m_strUsername = "kept";
    dlg.show();
    dlg.UsernameEdit()->setText("changed");
    fwtest::Click(dlg.CancelButton());
    EXPECT_EQ(dlg.result(), 2);
    // The field was changed but the member was not, since a cancelled dialog does not copy its
    // fields back.
    EXPECT_EQ(dlg.m_strUsername, "kept");
}

// With the agent the detection group sits between the login group and the
// buttons; without it the group goes and the dialog is shorter.
TEST_F(PrefsTest, LayoutWithAndWithoutCameraAgent)
{
    int heightWith = 0;
    // The round with the agent has to come first, because it records the height that the second
    // round must stay below.
    for (bool agent : {true, false}) {
        SCOPED_TRACE(agent ? "agent" : "no agent");
        if (agent)
            AddAgent();
        else
            fs::remove(Program() / "Agent");
        // A new dialog for each round, made after the agent file was added or removed, so that it
        // finds the folder in its final state.
        fw::CDlgMorvanePreferences dlg;
        dlg.m_ProgramFolder = Program();
        dlg.show();
        ASSERT_TRUE((QCoreApplication::processEvents(), dlg.isVisible()));
        QWidget* ok = dlg.OkButton();
        QWidget* cancel = dlg.CancelButton();
        EXPECT_LT(cancel->x() + cancel->width(), ok->x()) << "Cancel stands left of OK";
        EXPECT_EQ(ok->width(), cancel->width());
        EXPECT_EQ(ok->y(), cancel->y());
        EXPECT_GT(ok->y(), dlg.LoginGroup()->geometry().bottom());
        EXPECT_EQ(dlg.AgentGroup()->isVisible(), agent);
        EXPECT_EQ(dlg.AutoDetectCheck()->isVisible(), agent);
        if (agent) {
            EXPECT_GT(ok->y(), dlg.AgentGroup()->geometry().bottom());
            heightWith = dlg.height();
        } else {
            // Without the group the buttons move up to exactly where it would have begun.
            EXPECT_EQ(ok->y(), dlg.AgentGroup()->y());
            // The client area ends 10 pixels below the buttons: with Cancel at y 150 and 25 high,
            // it is 185 high.
            EXPECT_EQ(dlg.GetClient()->height(), cancel->y() + cancel->height() + 10);
            EXPECT_LT(dlg.height(), heightWith);
        }
    }
}

TEST_F(PrefsTest, LoadDefaultsThenRoundTrip)
{
    fw::ProfileStore profile = Profile();
    fw::CPreferences prefs;
    // Filled with values that differ from the defaults, to show that loading overwrites them even
    // when the profile holds nothing.
    prefs.autoDetect = false;
    prefs.username = "x";
    prefs.password = "y";
    std::string error;
    EXPECT_EQ(fw::LoadPreferences(profile, m_secrets, prefs, error), 0);
    EXPECT_TRUE(prefs.autoDetect);
    EXPECT_EQ(prefs.username, "");
    EXPECT_EQ(prefs.password, "");

    fw::CPreferences after{false, "jane", "s3cret!"};
    // Saving takes the values before and after the change, and by comparing them it can tell
    // whether the password needs to be stored again.
    EXPECT_EQ(fw::SavePreferences(profile, m_secrets, prefs, after, error), fw::kPrefsSaved);
    // The fallback 7 would come back if the key were missing, so 0 proves that the value was
    // written.
    EXPECT_EQ(profile.GetInt("Prefs", "autodetect", 7), 0);
    EXPECT_EQ(profile.GetString("Prefs", "username"), "jane");
    EXPECT_FALSE(profile.FindValue("Prefs", "password"));
    EXPECT_EQ(ProfileBytes().find("s3cret!"), std::string::npos) << "no password in the profile";
    EXPECT_EQ(m_secrets.m_secrets.at(fw::kLoginPasswordSecret), "s3cret!");

    fw::CPreferences loaded;
    EXPECT_EQ(fw::LoadPreferences(profile, m_secrets, loaded, error), 0);
    EXPECT_FALSE(loaded.autoDetect);
    EXPECT_EQ(loaded.username, "jane");
    EXPECT_EQ(loaded.password, "s3cret!");

    // Unchanged password: the keyring is left alone; emptied: removed.
    const int stores = m_secrets.m_nStores;
    EXPECT_EQ(fw::SavePreferences(profile, m_secrets, loaded, loaded, error), fw::kPrefsSaved);
    // An unchanged count means no write to the store took place, although the other values were
    // saved.
    EXPECT_EQ(m_secrets.m_nStores, stores);
    fw::CPreferences emptied = loaded;
    emptied.password.clear();
    EXPECT_EQ(fw::SavePreferences(profile, m_secrets, loaded, emptied, error), fw::kPrefsSaved);
    EXPECT_TRUE(m_secrets.m_secrets.empty());
}

// The password is empty both before and after, so the clear entry must go even when the password
// itself did not change.
TEST_F(PrefsTest, ClearPasswordInProfileIsRemovedOnSave)
{
    fw::ProfileStore profile = Profile();
    ASSERT_EQ(profile.SetString("Prefs", "password", "old-clear"), 0);
    std::string error;
    fw::CPreferences before, after;
    after.username = "u";
    EXPECT_EQ(fw::SavePreferences(profile, m_secrets, before, after, error), fw::kPrefsSaved);
    EXPECT_EQ(ProfileBytes().find("old-clear"), std::string::npos);
}

// Without a keyring the load reports -1 and the save reports the password as failed, but the other
// values are still written. The typed password must not fall back into the profile or be quoted in
// the error.
TEST_F(PrefsTest, NoKeyringFailsAndKeepsThePasswordNowhere)
{
    m_secrets.m_bAvailable = false;
    fw::ProfileStore profile = Profile();
    fw::CPreferences before;
    std::string error;
    EXPECT_EQ(fw::LoadPreferences(profile, m_secrets, before, error), -1);
    EXPECT_FALSE(error.empty());
    EXPECT_EQ(before.password, "");

    fw::CPreferences after{true, "jane", "typed-secret"};
    error.clear();
    EXPECT_EQ(fw::SavePreferences(profile, m_secrets, before, after, error), fw::kPrefsPasswordFailed);
    EXPECT_FALSE(error.empty());
    EXPECT_EQ(error.find("typed-secret"), std::string::npos);
    EXPECT_TRUE(m_secrets.m_secrets.empty());
    EXPECT_EQ(ProfileBytes().find("typed-secret"), std::string::npos);
    EXPECT_EQ(profile.GetString("Prefs", "username"), "jane") << "the other values are saved";
}

TEST_F(PrefsTest, UnwritableProfileIsReported)
{
    // A file where the profile's folder should be.
    fwtest::WriteFileBytes(m_dir / "config", "x");
    // The config path is now a file, so the folder for the profile cannot be created beneath it
    // and the save has to fail.
    fw::ProfileStore profile = Profile();
    std::string error;
    fw::CPreferences before, after;
    after.username = "u";
    EXPECT_EQ(fw::SavePreferences(profile, m_secrets, before, after, error), fw::kPrefsProfileFailed);
    EXPECT_FALSE(error.empty());
}

TEST_F(PrefsTest, CameraAgentMarkerLivesWhereTheUserCanWrite)
{
    AddAgent();
    // An installed program folder is read-only for its user.
    fwtest::ReadOnlyFolder readOnly(Program());
    // Where write access cannot be withheld the check would prove nothing, so the test is skipped
    // with the reason given.
    if (!readOnly.Ok())
        GTEST_SKIP() << readOnly.Why();
    const fs::path marker = fw::CameraAgentMarkerPath();
    EXPECT_EQ(marker, m_dir / "config" / "Dunmere" / "noagent.txt");
    // False switches detection off by creating an empty marker file, and doing it twice is no
    // error. True removes the marker again.
    EXPECT_EQ(fw::ApplyCameraAgentChoice(Program(), marker, false), 0);
    ASSERT_TRUE(fs::exists(marker));
    EXPECT_EQ(fs::file_size(marker), 0u);
    EXPECT_EQ(fw::ApplyCameraAgentChoice(Program(), marker, false), 0) << "an existing marker is fine";
    EXPECT_FALSE(fs::exists(Program() / "noagent.txt"));

    EXPECT_EQ(fw::ApplyCameraAgentChoice(Program(), marker, true), 0);
    EXPECT_FALSE(fs::exists(marker));
}

TEST_F(PrefsTest, CameraAgentIsStartedFromTheProgramFolder)
{
    AddAgent();
    EXPECT_EQ(fw::ApplyCameraAgentChoice(Program(), fw::CameraAgentMarkerPath(), true), 0);
    // The agent runs as a process of its own, so its file may appear only some time after the call
    // has returned.
    EXPECT_TRUE(fwtest::WaitFor([&] { return fs::exists(Program() / "agent-started"); }, 10000))
        << "the agent is started in the program folder";
}

// The whole command with a user at the dialog: a modal run driven from a
// timer, as the program's event loop would deliver the clicks.
class PrefsCommandTest : public PrefsTest {
protected:
    void SetUp() override
    {
        PrefsTest::SetUp();
        fw::CFramewrightApp& app = fwtest::LabApp();
        m_savedProgram = app.m_strProgramFolder;
        // The command finds the program folder through the application and not through a
        // parameter, so it is redirected here and put back in TearDown.
        app.m_strProgramFolder = Program().string();
    }
    void TearDown() override
    {
        fwtest::LabApp().m_strProgramFolder = m_savedProgram;
        PrefsTest::TearDown();
    }

    std::string m_savedProgram;
};

TEST_F(PrefsCommandTest, ConfirmSavesAndCreatesMarker)
{
    AddAgent();
    ASSERT_EQ(Profile().SetString("Prefs", "username", "before"), 0);
    // Put straight into the map, as if kept by an earlier session.
    m_secrets.m_secrets[fw::kLoginPasswordSecret] = "old";
    // Must be arranged before the command is run, since the command returns only when the dialog
    // has closed.
    WhenOpen<fw::CDlgMorvanePreferences>([](fw::CDlgMorvanePreferences* dlg) {
        EXPECT_EQ(dlg->UsernameEdit()->text(), "before");
        EXPECT_EQ(dlg->PasswordEdit()->text(), "old");
        EXPECT_TRUE(dlg->AutoDetectCheck()->isChecked());
        dlg->AutoDetectCheck()->setChecked(false);
        dlg->PasswordEdit()->setText("new");
        fwtest::Click(dlg->OkButton());
    });
    EXPECT_EQ(fw::RunPreferencesCommand(), 1);
    EXPECT_EQ(Profile().GetInt("Prefs", "autodetect", 1), 0);
    EXPECT_EQ(m_secrets.m_secrets.at(fw::kLoginPasswordSecret), "new");
    EXPECT_TRUE(fs::exists(fw::CameraAgentMarkerPath()));
    // Detection was switched off, so the command must leave a marker and not start the agent.
    EXPECT_FALSE(fs::exists(Program() / "agent-started"));
}

TEST_F(PrefsCommandTest, CancelTouchesNothing)
{
    // The marker exists beforehand, so that a cancelled dialog which removed it would be noticed.
    fs::create_directories(fw::CameraAgentMarkerPath().parent_path());
    fwtest::WriteFileBytes(fw::CameraAgentMarkerPath(), "");
    WhenOpen<fw::CDlgMorvanePreferences>([](fw::CDlgMorvanePreferences* dlg) {
        dlg->UsernameEdit()->setText("ignored");
        dlg->PasswordEdit()->setText("ignored");
        fwtest::Click(dlg->CancelButton());
    });
    EXPECT_EQ(fw::RunPreferencesCommand(), 0);
    // The profile file did not exist before, and cancelling must not even create it.
    EXPECT_FALSE(fs::exists(Profile().Path()));
    EXPECT_EQ(m_secrets.m_nStores, 0);
    EXPECT_TRUE(fs::exists(fw::CameraAgentMarkerPath()));
}

TEST_F(PrefsCommandTest, NoKeyringTellsTheUser)
{
    m_secrets.m_bAvailable = false;
    QString shownBody;
    WhenOpen<fw::CDlgMorvanePreferences>([&](fw::CDlgMorvanePreferences* dlg) {
        dlg->UsernameEdit()->setText("jane");
        dlg->PasswordEdit()->setText("typed-secret");
        // The message box opens while the click on OK is being handled, so its handler has to be
        // in place before that click.
        WhenOpen<fw::DlgMessageBox>([&](fw::DlgMessageBox* box) {
            shownBody = box->BodyLabel()->text();
            box->done(fw::IDOK);
        });
        fwtest::Click(dlg->OkButton());
    });
    // A failed save returns its own code in place of the 1 that a confirmed dialog gives.
    EXPECT_EQ(fw::RunPreferencesCommand(), fw::kPrefsPasswordFailed);
    EXPECT_EQ(shownBody, fwtest::LabApp().GetQText("DLGPREFS_PASSWORD_NOT_KEPT"));
    EXPECT_TRUE(m_secrets.m_secrets.empty());
    EXPECT_EQ(ProfileBytes().find("typed-secret"), std::string::npos);
    EXPECT_EQ(Profile().GetString("Prefs", "username"), "jane");
}

} // namespace
