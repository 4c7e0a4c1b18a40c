/*
 * Tests start-up helpers one at a time, without running a whole start-up: the key filter, the
 * lookup of the upload service's folder, the log file's place and the catalogue's message sinks.
 * The key tests feed events straight into the filter and read the outcome from the application's
 * flags and from a widget that counts messages. The sink test calls from a second thread and lets
 * the main thread's event loop bring up the box. Application fields changed here are put back by
 * the tests, as the object is shared.
 */
#include "app/appstartup.h"

#include "catalogue/cataloguerecord.h"
#include "common/qtapp.h"
#include "common/tempdir.h"
#include "common/scopedenv.h"
#include "app/mainframe.h"
#include "controls/dlgmessagebox.h"
#include "platform/profilestore.h"
#include "platform/qt/postmessage.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QCoreApplication>
#include <QKeyEvent>
#include <QWidget>

#include <chrono>
#include <cstdlib>
#include <optional>
#include <thread>

namespace {

// The start-up's key hook without a start-up.
class KeyHook : public fw::CAppStartup {
public:
    KeyHook() : fw::CAppStartup(fwtest::LabApp()) {}
    // Calls the filter directly, so the result tells whether the hook swallowed the key; the event
    // is not sent on to the widget.
    bool Deliver(QWidget* to, QEvent::Type type, int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
    {
        QKeyEvent e(type, key, modifiers);
        return eventFilter(to, &e);
    }
};

// The tool panel's place: counts forwarded keys.
class KeyTarget : public QWidget {
public:
    int forwarded = 0;
    int lastKey = 0;

protected:
    bool event(QEvent* e) override
    {
        // Counts forwarded-key messages only, with the key code in wparam; other events take the
        // normal widget path.
        if (fw::CMessageEvent* m = fw::AsMessageEvent(e); m && m->Message() == fw::kMsgForwardedKey) {
            ++forwarded;
            lastKey = static_cast<int>(m->WParam());
            return true;
        }
        return QWidget::event(e);
    }
};

TEST(KeyHook, TracksModifiersAndForwardsKeysOnlyWhileNoDialogIsOpen)
{
    fw::CFramewrightApp& app = fwtest::LabApp();
    KeyHook hook;
    QWidget focus;
    KeyTarget target;

    // A modifier press is noted in the application's flag, yet returned as false so that the
    // focused widget still gets it.
    EXPECT_FALSE(hook.Deliver(&focus, QEvent::KeyPress, Qt::Key_Shift));
    EXPECT_TRUE(app.m_bShiftDown);
    hook.Deliver(&focus, QEvent::KeyRelease, Qt::Key_Shift);
    EXPECT_FALSE(app.m_bShiftDown);
    hook.Deliver(&focus, QEvent::KeyPress, Qt::Key_Control);
    EXPECT_TRUE(app.m_bCtrlDown);
    hook.Deliver(&focus, QEvent::KeyRelease, Qt::Key_Control);

    // Without a main window nothing is swallowed.
    EXPECT_FALSE(hook.Deliver(&focus, QEvent::KeyPress, Qt::Key_F5));
    EXPECT_FALSE(hook.Deliver(&focus, QEvent::KeyPress, Qt::Key_Left, Qt::AltModifier));

    // A target together with the forwarding flag makes the hook take keys; the checks below then
    // remove one condition at a time.
    app.m_hKeyTarget = &target;
    app.m_bKeyForwarding = true;
    EXPECT_TRUE(hook.Deliver(&focus, QEvent::KeyPress, Qt::Key_A));
    // Keys meant for the target itself are its own.
    EXPECT_FALSE(hook.Deliver(&target, QEvent::KeyPress, Qt::Key_B));
    // Raised and lowered by hand to stand for an open dialog, which must keep its own keys.
    ++app.m_nOpenDialogs;
    EXPECT_FALSE(hook.Deliver(&focus, QEvent::KeyPress, Qt::Key_C));
    --app.m_nOpenDialogs;
    app.m_bKeyForwarding = false;
    EXPECT_FALSE(hook.Deliver(&focus, QEvent::KeyPress, Qt::Key_D));
    // The target is a local widget while the application object lives on, so the pointer must not
    // stay behind.
    app.m_hKeyTarget = nullptr;

    // Forwarded keys arrive as posted events, so the counter stays 0 until they are delivered
    // here. Only Key_A may have been posted; B, C or D would raise the count or replace the last
    // key.
    QCoreApplication::sendPostedEvents(&target);
    EXPECT_EQ(target.forwarded, 1);
    EXPECT_EQ(target.lastKey, Qt::Key_A);
}

} // namespace

namespace {

namespace fs = std::filesystem;

using fwtest::ScopedEnv;

TEST(AppStartupFolders, UploadServiceFolderIsTheInstalledServicesDataPath)
{
    fwtest::TempDir dir;
    // Set before the first lookup, so that a service installed on the test machine does not answer
    // it.
    ScopedEnv etc("FW_COMMON_CONFIG_DIR", (dir / "etc").string());
    const fs::path shared = dir / "share";
    // No service installed (tests, the demo): beside the data folder.
    EXPECT_EQ(fw::FindUploadServiceFolder(shared, "SampleLab"), shared / "SampleLab" / "Dockferry");

    fw::ProfileStore parameters(fw::ServiceParametersPath("Dockferry"));
    ASSERT_EQ(parameters.SetString("Settings", "DataPath", "/var/lib/dockferry"), 0);
    EXPECT_EQ(fw::FindUploadServiceFolder(shared, "SampleLab"), fs::path("/var/lib/dockferry"));
    // A relative path is no folder the service could use either.
    ASSERT_EQ(parameters.SetString("Settings", "DataPath", "dockferry"), 0);
    EXPECT_EQ(fw::FindUploadServiceFolder(shared, "SampleLab"), shared / "SampleLab" / "Dockferry");
}

TEST(AppStartupFolders, LogFileNamedBareGoesToTheUsersFolder)
{
    // No name gives no path, a bare name is placed in the given folder, and an absolute path stays
    // as it is.
    EXPECT_EQ(fw::ResolveLogFile("", "/home/u/data"), fs::path());
    EXPECT_EQ(fw::ResolveLogFile("fw.log", "/home/u/data"), fs::path("/home/u/data/fw.log"));
    EXPECT_EQ(fw::ResolveLogFile("/var/log/fw.log", "/home/u/data"), fs::path("/var/log/fw.log"));
}

TEST(CatalogueSinks, MessagesFromAnyThreadReachASkinnedBoxAndTheLog)
{
    fw::CFramewrightApp& app = fwtest::LabApp();
    fwtest::TempDir dir;
    const std::string savedLog = app.m_strLogFile;
    // Pointed at the temporary folder before the sinks are installed, so the messages below land
    // in a file the test can read.
    app.m_strLogFile = (dir / "fw.log").string();
    fw::InstallCatalogueSinks(app);

    // Widgets belong to the main thread, so a message from this thread can become a box only once
    // the main thread handles events.
    std::thread loader([] {
        fw::ShowCatalogueMessage("Format version of products definition must be 3");
        fw::LogCatalogue("products.ini: 2 records skipped");
    });
    loader.join();
    fw::DlgMessageBox* shown = nullptr;
    // Up to 200 rounds with 10 ms of sleep, roughly two seconds, before the box counts as missing.
    for (int i = 0; i < 200 && !shown; ++i) {
        QCoreApplication::processEvents();
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* box = qobject_cast<fw::DlgMessageBox*>(w); box && box->isVisible())
                shown = box;
        if (!shown)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // Done before the assertion, which would leave the test early and keep the sinks installed for
    // later tests.
    fw::RemoveCatalogueSinks();
    ASSERT_NE(shown, nullptr) << "no box for the catalogue's message";
    EXPECT_EQ(shown->m_strBody, "Format version of products definition must be 3");
    EXPECT_EQ(shown->m_strHead, app.GetQText("DLG_ALL_MSGBOX_ERROR_HEAD"));
    shown->close();
    const std::string log = fwtest::ReadFileBytes(dir / "fw.log");
    EXPECT_NE(log.find("Catalogue: Format version of products definition must be 3"), std::string::npos) << log;
    EXPECT_NE(log.find("products.ini: 2 records skipped"), std::string::npos) << log;
    app.m_strLogFile = savedLog;
}

} // namespace
