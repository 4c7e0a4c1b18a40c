// The editor's context menus as a user meets them: a right click on a
// frame, a text or the bare page opens the menu of that thing; the item
// chosen by its text does what the text says.

#include "spread/windows/prodmenus.h"

#include "common/labappenv.h"
#include "controls/thumbnailitem.h"
#include "spread/spreadqueries.h"
#include "spread/windows/pictfakes.h"
#include "spread/windows/spreadfixture.h"

#include <QAction>
#include <QClipboard>
#include <QGuiApplication>
#include <QMenu>
#include <QMouseEvent>

#include <functional>

#include <gtest/gtest.h>

namespace {

using namespace fw;

// Registered while globals initialise, so it is in place before any test runs. GoogleTest owns the
// environment object and deletes it; the pointer exists only to make the call happen at namespace
// scope.
const auto* const kLabApp = ::testing::AddGlobalTestEnvironment(new fwtest::LabAppEnvironment);

// Sends press and release straight to the widget, so both handlers have run by the time this
// returns. The release carries no held buttons, as Qt reports the state after the event.
void RightClick(QWidget& w, QPoint at)
{
    QMouseEvent down(QEvent::MouseButtonPress, QPointF(at), w.mapToGlobal(QPointF(at)), Qt::RightButton,
                     Qt::RightButton, Qt::NoModifier);
    QCoreApplication::sendEvent(&w, &down);
    QMouseEvent up(QEvent::MouseButtonRelease, QPointF(at), w.mapToGlobal(QPointF(at)), Qt::RightButton,
                   Qt::NoButton, Qt::NoModifier);
    QCoreApplication::sendEvent(&w, &up);
}

TEST(ProdMenus, TheItemChosenByItsTextDoesWhatItSays)
{
    using fwtest::SpreadFixture;
    struct Case {
        const char* text;        // what the user reads in the menu
        int target;              // control id right-clicked; 0: the bare left page
        // Called twice per case: with 0 before the click, when it must be false, and with 10000
        // afterwards, when it must be true.
        std::function<bool(SpreadFixture&, int waitMs)> done;   // waitMs: for posted results
    };
    const Case cases[] = {
        {"Empty", 21001, [](SpreadFixture& f, int) { return f.spread.FindPict(1, 1)->IsEmpty(); }},
        {"Delete", 21001, [](SpreadFixture& f, int) { return f.spread.FindById(21001) == nullptr; }},
        {"Bring to front", 21001, [](SpreadFixture& f, int) {
             // IsSelectedTop asks about the selection, so the control is selected first. The check
             // before the menu therefore leaves 21001 selected when the right click arrives.
             f.spread.Select(f.spread.FindById(21001));
             return f.spread.IsSelectedTop();
         }},
        {"Cut", 23001, [](SpreadFixture& f, int) {
             // An empty text alone would not tell a cut from a plain clearing, so the clipboard
             // must hold the words too.
             return f.spread.FindText(1, 1)->IsEmpty() && QGuiApplication::clipboard()->text() == "Hello";
         }},
        {"Remove the photos of this page", 0, [](SpreadFixture& f, int) { return f.spread.CountFilledPictures(1) == 0; }},
        {"Remove the background of this page", 0,
         [](SpreadFixture& f, int) { return f.spread.GetPageBackgroundId(1) == 0; }},
        {"Add a text", 0, [](SpreadFixture& f, int) { return f.spread.TextEntries().size() == 3; }},
        {"Add pages", 0, [](SpreadFixture& f, int waitMs) {
             // The result is a message to the view, hence the wait; back() is read only once
             // WaitFor has succeeded.
             return f.viewMessages.WaitFor(1, waitMs) && f.viewMessages.got.back().message == 0x4E5u;
         }},
    };
    for (const Case& c : cases) {
        // Each case builds its own spread, because the commands change or remove what the next
        // case needs.
        SpreadFixture f;
        auto node = fwtest::MakeSpreadNode(2, 2, {fwtest::PageSpec{2, 5, 1}, fwtest::PageSpec{2, 5, 1}});
        const std::string photo = fwtest::MakePhoto(f.dir / "p.jpg", 200, 150, QColor(10, 200, 10));
        fwtest::AddPhoto(GetSpreadPageNode(node.get(), 1), 1, photo, 200, 150);
        fwtest::AddText(GetSpreadPageNode(node.get(), 1), 1, "Hello");
        ASSERT_EQ(f.Load(node.get()), 0);
        ASSERT_GT(f.spread.CountFilledPictures(1), 0);
        ASSERT_GT(f.spread.GetPageBackgroundId(1), 0);
        ASSERT_FALSE(c.done(f, 0)) << c.text << ": already so before the menu";

        QStringList shown;
        // Stands in for the user: it notes every entry's text and returns the matching action, or
        // null for a menu closed without a choice.
        SetProdMenuRunner([&](QMenu& menu, const QPoint&) -> QAction* {
            for (QAction* action : menu.actions())
                if (!action->isSeparator())
                    shown << action->text();
            for (QAction* action : menu.actions())
                if (action->text() == QString::fromUtf8(c.text))
                    return action;
            return nullptr;
        });
        // The bare page: its lower left corner, clear of every frame.
        QPoint at(8, f.spread.height() - 8);
        if (c.target)
            at = f.spread.FindById(c.target)->GetRect().center();
        RightClick(f.spread, at);
        // The runner holds references to this round's locals, so it is removed before the
        // assertion below can leave the test.
        SetProdMenuRunner({});
        ASSERT_TRUE(shown.contains(QString::fromUtf8(c.text))) << c.text << " not in " << shown.join(", ").toStdString();
        // A chosen command is posted rather than run on the spot, so the queue is emptied before
        // looking at the result.
        QCoreApplication::processEvents();
        EXPECT_TRUE(c.done(f, 10000)) << c.text;
    }
}

TEST(TrackProdMenu, PostsTheChosenEnabledCommand)

{
    fwtest::LabApp();
    fwtest::RecordingWnd wnd;
    auto menu = CreateProdMenu(kMenuProdSpread);
    EnableProdMenuItem(*menu, kCmdProdSpreadAddText, false);
    int pick = kCmdProdSpreadAddText;
    // pick is captured by reference: changing it later changes the choice without installing a new
    // runner.
    SetProdMenuRunner([&](QMenu& m, const QPoint&) { return FindProdMenuItem(m, pick); });
    EXPECT_EQ(TrackProdMenu(*menu, QPoint(10, 10), &wnd), 0);
    pick = kCmdProdSpreadRemovePhotos;
    EXPECT_EQ(TrackProdMenu(*menu, QPoint(10, 10), &wnd), kCmdProdSpreadRemovePhotos);
    SetProdMenuRunner({});
    // Delivery waits until both calls are done, so a single message shows that the disabled choice
    // posted nothing.
    wnd.Deliver();
    ASSERT_EQ(wnd.got.size(), 1u);
    EXPECT_EQ(wnd.got[0].message, kMsgCommand);
    EXPECT_EQ(wnd.got[0].w, static_cast<MsgWParam>(kCmdProdSpreadRemovePhotos));
}

} // namespace
