/*
 * Runs the window helpers on real Qt objects and checks both the return value, 1 for done and 0
 * for nothing changed, and the state left behind. LabApp() comes first in each test because Qt
 * widgets need an application object.
 */
#include "core/windowutil.h"

#include "common/qtapp.h"

#include <QAction>
#include <QMenu>
#include <QWidget>

#include <gtest/gtest.h>

namespace {

TEST(WindowUtil, MoveAndResizeKeepTheOtherHalf)
{
    fwtest::LabApp();
    QWidget w;
    w.setGeometry(10, 20, 300, 200);
    EXPECT_EQ(fw::MoveWindowTo(&w, 40, 50), 1);
    EXPECT_EQ(w.pos(), QPoint(40, 50));
    EXPECT_EQ(w.size(), QSize(300, 200));
    EXPECT_EQ(fw::ResizeWindowTo(&w, 120, 90), 1);
    EXPECT_EQ(w.pos(), QPoint(40, 50));
    EXPECT_EQ(w.size(), QSize(120, 90));
    EXPECT_EQ(fw::MoveWindowTo(nullptr, 1, 1), 0);
    EXPECT_EQ(fw::ResizeWindowTo(nullptr, 1, 1), 0);
}

// The last argument decides how the number is read: true takes it as a position, false looks for
// the action whose data holds it, such as 4711 here.
TEST(WindowUtil, LocalizeMenuItemByPositionOrCommand)
{
    fwtest::LabApp();
    QMenu menu;
    QAction* first = menu.addAction("first");
    QAction* second = menu.addAction("second");
    second->setData(4711);

    EXPECT_EQ(fw::LocalizeMenuItem(&menu, 0, "MAIN_WINDOW_TITLE", true), 1);
    EXPECT_EQ(first->text(), "Framewright");
    // An action without data reads as 0, so a change by position must not have stored a command.
    EXPECT_EQ(first->data().toInt(), 0);

    EXPECT_EQ(fw::LocalizeMenuItem(&menu, 4711, "ABOUT_DLG_HEAD", false), 1);
    EXPECT_EQ(second->text(), "About Framewright");

    // A key without text, an unknown command and a position past the end leave the menu alone.
    EXPECT_EQ(fw::LocalizeMenuItem(&menu, 1, "NO_SUCH_KEY", true), 0);
    EXPECT_EQ(fw::LocalizeMenuItem(&menu, 99, "MAIN_WINDOW_TITLE", false), 0);
    EXPECT_EQ(fw::LocalizeMenuItem(&menu, 5, "MAIN_WINDOW_TITLE", true), 0);
    EXPECT_EQ(second->text(), "About Framewright");
}

} // namespace
