// The editor's context menus: items in order with their command ids as
// action data, texts from the language file (or their own), greying, and
// the chosen command posted to the window.

#include "spread/windows/prodmenus.h"

#include "common/labappenv.h"
#include "controls/thumbnailitem.h"
#include "spread/windows/pictfakes.h"

#include <QAction>
#include <QMenu>

#include <gtest/gtest.h>

namespace {

using namespace fw;

const auto* const kLabApp = ::testing::AddGlobalTestEnvironment(new fwtest::LabAppEnvironment);

std::vector<int> Commands(QMenu& menu)
{
    std::vector<int> out;
    for (QAction* action : menu.actions())
        if (!action->isSeparator()) {
            out.push_back(action->data().toInt());
            EXPECT_FALSE(action->text().isEmpty());
        }
    return out;
}

TEST(CreateProdMenu, ItemsCarryTheirCommandIds)
{
    fwtest::LabApp();
    struct Case {
        int menu;
        std::vector<int> commands;
    };
    const Case cases[] = {
        {kMenuProdPict, {32962, 32963, 32964, 32965, 32966, 32967, 32968, 32931, 32932, 32933, 32952, 33010, 32969}},
        {kMenuProdText, {32962, 32963, 32964, 32965, 32966, 32967, 32968, 32939, 32969}},
        {kMenuProdSymbol, {32933, 32977, 32978, 32979, 32980}},
        {kMenuProdSpread, {32956, 32957, 32959, 32960, 32961, 33009, 33007}},
    };
    for (const Case& c : cases) {
        auto menu = CreateProdMenu(c.menu);
        ASSERT_NE(menu, nullptr);
        EXPECT_EQ(Commands(*menu), c.commands) << c.menu;
    }
    EXPECT_EQ(CreateProdMenu(999), nullptr);
}

TEST(TrackProdMenu, PostsTheChosenEnabledCommand)
{
    fwtest::LabApp();
    fwtest::RecordingWnd wnd;
    auto menu = CreateProdMenu(kMenuProdSpread);
    EnableProdMenuItem(*menu, kCmdProdSpreadAddText, false);
    int pick = kCmdProdSpreadAddText;
    SetProdMenuRunner([&](QMenu& m, const QPoint&) { return FindProdMenuItem(m, pick); });
    EXPECT_EQ(TrackProdMenu(*menu, QPoint(10, 10), &wnd), 0);
    pick = kCmdProdSpreadRemovePhotos;
    EXPECT_EQ(TrackProdMenu(*menu, QPoint(10, 10), &wnd), kCmdProdSpreadRemovePhotos);
    SetProdMenuRunner({});
    wnd.Deliver();
    ASSERT_EQ(wnd.got.size(), 1u);
    EXPECT_EQ(wnd.got[0].message, kMsgCommand);
    EXPECT_EQ(wnd.got[0].w, static_cast<MsgWParam>(kCmdProdSpreadRemovePhotos));
}

} // namespace
