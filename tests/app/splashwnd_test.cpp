/*
 * Tests the splash window through its static functions, which manage one current window for the
 * whole program. Showing works only while the splash is enabled, and the second argument of
 * ShowSplash leaves out the closing timer. The window goes away by its timer, by HideSplash or by
 * the first key or mouse press, which is swallowed before the window below gets it. Because
 * enabling and the current window are shared state, the fixture sets and clears both around each
 * test.
 */
#include "app/splashwnd.h"

#include "common/qtapp.h"
#include "common/qtinput.h"
#include "common/tempdir.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QCoreApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <vector>

namespace {

// A window that counts what input reaches it.
class InputCounter : public QWidget {
public:
    int keys = 0;
    int presses = 0;

protected:
    void keyPressEvent(QKeyEvent*) override { ++keys; }
    void mousePressEvent(QMouseEvent*) override { ++presses; }
};

class SplashTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Called for its effect: the Qt application must exist before any widget is created.
        fwtest::LabApp();
        fw::CSplashWnd::EnableSplash(true);
    }
    void TearDown() override
    {
        fw::CSplashWnd::HideSplash();
        fw::CSplashWnd::EnableSplash(false);
        // Deferred deletes normally wait for an event loop, so they are sent by hand here to keep
        // a closed splash from living on into the next test.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
};

TEST_F(SplashTest, NothingUntilEnabled)
{
    // Takes back what SetUp enabled.
    fw::CSplashWnd::EnableSplash(false);
    fw::CSplashWnd::ShowSplash(nullptr, false);
    EXPECT_EQ(fw::CSplashWnd::Current(), nullptr);
}

TEST_F(SplashTest, ShowsThePictureAtItsSizeOnce)
{
    fw::CFramewrightApp& app = fwtest::LabApp();
    const QImage picture = app.LoadSkinBitmap("splash.png");
    ASSERT_FALSE(picture.isNull());

    fw::CSplashWnd::ShowSplash(nullptr, false);
    fw::CSplashWnd* splash = fw::CSplashWnd::Current();
    ASSERT_NE(splash, nullptr);
    EXPECT_TRUE(splash->isVisible());
    EXPECT_TRUE(splash->isWindow());
    EXPECT_EQ(splash->size(), picture.size());
    EXPECT_EQ(splash->windowTitle(), app.GetQText("MAIN_WINDOW_TITLE"));
    EXPECT_TRUE(splash->IsTimerRunning());

    // Asks for no timer this time. The first window had one, so a timer still running shows that
    // the open splash was left alone.
    fw::CSplashWnd::ShowSplash(nullptr, true);
    EXPECT_EQ(fw::CSplashWnd::Current(), splash) << "a second splash while one is open";
    EXPECT_TRUE(splash->IsTimerRunning()) << "the second call must not change the first";

    // The window is the picture.
    const QImage shot = splash->grab().toImage().convertToFormat(QImage::Format_ARGB32_Premultiplied);
    ASSERT_EQ(shot.size(), picture.size());
    // Samples two opposite corners, the centre and one point off the centre lines, which would
    // show a shifted or scaled picture. For a picture of 300 by 200 these are (0,0), (299,199),
    // (150,100) and (100,7).
    for (const QPoint p : {QPoint(0, 0), QPoint(picture.width() - 1, picture.height() - 1),
                           QPoint(picture.width() / 2, picture.height() / 2), QPoint(picture.width() / 3, 7)})
        EXPECT_EQ(shot.pixel(p), picture.pixel(p)) << p.x() << "," << p.y();
}

TEST_F(SplashTest, ClosesOnItsTimerAndMayShowAgain)
{
    fw::CSplashWnd::ShowSplash(nullptr, false);
    // The guarded pointer turns null when the window is destroyed, so the test can tell closing
    // from deletion.
    QPointer<fw::CSplashWnd> splash = fw::CSplashWnd::Current();
    ASSERT_TRUE(splash);
    // Closing comes in two steps: first the splash stops being the current one, later the object
    // itself is deleted.
    EXPECT_TRUE(fwtest::WaitFor([&] { return fw::CSplashWnd::Current() == nullptr; }, 10000));
    EXPECT_TRUE(fwtest::WaitFor([&] { return splash.isNull(); }, 30000)) << "the window deletes itself";

    fw::CSplashWnd::ShowSplash(nullptr, true);
    EXPECT_NE(fw::CSplashWnd::Current(), nullptr);
}

TEST_F(SplashTest, WithoutTimerStaysUntilInput)
{
    fw::CSplashWnd::ShowSplash(nullptr, true);
    fw::CSplashWnd* splash = fw::CSplashWnd::Current();
    ASSERT_NE(splash, nullptr);
    EXPECT_FALSE(splash->IsTimerRunning());
    // The condition is never true, so this simply runs the event loop for 50 ms, in which nothing
    // may close the splash.
    fwtest::WaitFor([] { return false; }, 50);
    EXPECT_EQ(fw::CSplashWnd::Current(), splash);
}

// Each closing input is swallowed: the window below does not see it; the
// next one reaches it.
TEST_F(SplashTest, FirstKeyOrClickClosesAndIsSwallowed)
{
    struct Case {
        const char* name;
        std::function<void(QWidget*)> send;
        // Points to the counter that this kind of input raises, so one loop can check keys and
        // mouse buttons alike.
        int InputCounter::*counter;
    };
    const std::vector<Case> cases = {
        {"key", [](QWidget* w) { fwtest::KeyPress(w, Qt::Key_A); }, &InputCounter::keys},
        {"left", [](QWidget* w) { fwtest::SendMouse(w, QEvent::MouseButtonPress, Qt::LeftButton); },
         &InputCounter::presses},
        {"right", [](QWidget* w) { fwtest::SendMouse(w, QEvent::MouseButtonPress, Qt::RightButton); },
         &InputCounter::presses},
        {"middle", [](QWidget* w) { fwtest::SendMouse(w, QEvent::MouseButtonPress, Qt::MiddleButton); },
         &InputCounter::presses},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        InputCounter below;
        below.resize(100, 100);
        below.show();
        // Shown without a timer, so that only the input can have closed it.
        fw::CSplashWnd::ShowSplash(nullptr, true);
        ASSERT_NE(fw::CSplashWnd::Current(), nullptr);

        // Moving the mouse closes nothing.
        fwtest::SendMouse(&below, QEvent::MouseMove, Qt::NoButton);
        EXPECT_NE(fw::CSplashWnd::Current(), nullptr);

        // The event is sent to the window below, not to the splash, so the splash has to catch
        // input meant for other windows. The same input sent twice must leave the counter at 0 and
        // then at 1.
        c.send(&below);
        EXPECT_EQ(fw::CSplashWnd::Current(), nullptr);
        EXPECT_EQ(below.*c.counter, 0);
        c.send(&below);
        EXPECT_EQ(below.*c.counter, 1);
        fwtest::SendMouse(&below, QEvent::MouseButtonRelease, Qt::LeftButton);
        // Deletes the closed splash before the next case opens its own.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
}

TEST_F(SplashTest, PreTranslateAppMessage)
{
    QKeyEvent key(QEvent::KeyPress, Qt::Key_B, Qt::NoModifier);
    EXPECT_FALSE(fw::CSplashWnd::PreTranslateAppMessage(&key)) << "no splash, nothing to swallow";

    fw::CSplashWnd::ShowSplash(nullptr, true);
    QMouseEvent move(QEvent::MouseMove, QPointF(1, 1), QPointF(1, 1), Qt::NoButton, Qt::NoButton, Qt::NoModifier);
    EXPECT_FALSE(fw::CSplashWnd::PreTranslateAppMessage(&move));
    // A press on the window frame, such as the title bar, counts as a closing click too.
    QMouseEvent nonClient(QEvent::NonClientAreaMouseButtonPress, QPointF(1, 1), QPointF(1, 1), Qt::LeftButton,
                          Qt::LeftButton, Qt::NoModifier);
    EXPECT_TRUE(fw::CSplashWnd::PreTranslateAppMessage(&nonClient));
    EXPECT_EQ(fw::CSplashWnd::Current(), nullptr);
    // The same key is no longer swallowed, since the click has already closed the splash.
    EXPECT_FALSE(fw::CSplashWnd::PreTranslateAppMessage(&key));
}

TEST_F(SplashTest, NoWindowWithoutPicture)
{
    fw::CFramewrightApp& app = fwtest::LabApp();
    fwtest::TempDir dir;
    std::filesystem::create_directories(dir / "bitmaps");
    // The file exists but cannot be decoded, unlike the missing folder used in the first round.
    fwtest::WriteFileBytes(dir / "bitmaps" / "splash.png", "not a picture");
    const std::string saved = app.m_strProgramFolder;
    for (bool unreadable : {false, true}) {
        if (!unreadable)
            app.m_strProgramFolder = (dir / "missing").string();
        else
            app.m_strProgramFolder = dir.path().string();
        fw::CSplashWnd::ShowSplash(nullptr, false);
        EXPECT_EQ(fw::CSplashWnd::Current(), nullptr) << unreadable;
    }
    // Must be put back before the next call, which needs the real picture, and because the
    // application is shared with the other tests.
    app.m_strProgramFolder = saved;
    fw::CSplashWnd::ShowSplash(nullptr, true);
    EXPECT_NE(fw::CSplashWnd::Current(), nullptr) << "a failed attempt leaves no splash behind";
}

TEST_F(SplashTest, CentredOverItsOwner)
{
    QWidget owner;
    owner.setGeometry(100, 100, 900, 700);
    owner.show();
    fw::CSplashWnd::ShowSplash(&owner, true);
    fw::CSplashWnd* splash = fw::CSplashWnd::Current();
    ASSERT_NE(splash, nullptr);
    EXPECT_TRUE(splash->isWindow());
    // One pixel of difference is allowed because centres are rounded to whole pixels. An owner
    // without a frame covers x from 100 to 999, and its centre 549.5 becomes 549.
    EXPECT_LE(std::abs(splash->geometry().center().x() - owner.frameGeometry().center().x()), 1);
    EXPECT_LE(std::abs(splash->geometry().center().y() - owner.frameGeometry().center().y()), 1);
    // The owner is a local and is destroyed before TearDown runs, so the splash is closed while
    // its owner still exists.
    fw::CSplashWnd::HideSplash();
}

} // namespace
