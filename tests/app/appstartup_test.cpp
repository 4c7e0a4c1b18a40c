#include "app/appstartup.h"

#include "common/qtapp.h"
#include "app/mainframe.h"
#include "platform/qt/postmessage.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QKeyEvent>
#include <QWidget>

namespace {

// The start-up's key hook without a start-up.
class KeyHook : public fw::CAppStartup {
public:
    KeyHook() : fw::CAppStartup(fwtest::LabApp()) {}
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

    app.m_hKeyTarget = &target;
    app.m_bKeyForwarding = true;
    EXPECT_TRUE(hook.Deliver(&focus, QEvent::KeyPress, Qt::Key_A));
    // Keys meant for the target itself are its own.
    EXPECT_FALSE(hook.Deliver(&target, QEvent::KeyPress, Qt::Key_B));
    ++app.m_nOpenDialogs;
    EXPECT_FALSE(hook.Deliver(&focus, QEvent::KeyPress, Qt::Key_C));
    --app.m_nOpenDialogs;
    app.m_bKeyForwarding = false;
    EXPECT_FALSE(hook.Deliver(&focus, QEvent::KeyPress, Qt::Key_D));
    app.m_hKeyTarget = nullptr;

    QCoreApplication::sendPostedEvents(&target);
    EXPECT_EQ(target.forwarded, 1);
    EXPECT_EQ(target.lastKey, Qt::Key_A);
}

} // namespace
