// The tool panel's background pane filled for the selected spread of
// products of the sample lab: which themes its combo box offers in which
// order, and which backgrounds the list then shows.

#include "common/labappenv.h"
#include "controls/dragdrop.h"
#include "designerfixture.h"
#include "productviews/newproduct.h"
#include "productviews/toolview.h"

#include <QComboBox>

#include <gtest/gtest.h>

using namespace fw;

namespace {

const auto* const kEnv = ::testing::AddGlobalTestEnvironment(new fwtest::LabAppEnvironment);

// The background ids of the list's cells, in order (0: no background).
std::vector<int> CellIds(CBackgroundListPane& pane)
{
    std::vector<int> ids;
    for (int i = 0; i < pane.EntryCount(); ++i) {
        SetDragRunner([&](QObject*, QMimeData* data, const QPixmap&, DropEffect) {
            CDragItemRecord record;
            if (record.FromBytes(data->data(QString::fromLatin1(pane.Format()))) == 0)
                ids.push_back(record.m_nId);
            return kDropEffectNone;
        });
        pane.OnBeginDrag(i);
    }
    SetDragRunner({});
    return ids;
}

std::vector<std::string> ComboTexts(QComboBox* combo)
{
    std::vector<std::string> texts;
    for (int i = 0; i < combo->count(); ++i)
        texts.push_back(combo->itemText(i).toStdString());
    return texts;
}

// The agendas' "today" for one test.
struct AgendaInJanuary2026 {
    AgendaInJanuary2026() { SetAgendaClock([] { return AgendaToday{2026, 1}; }); }
    ~AgendaInJanuary2026() { SetAgendaClock({}); }
};

} // namespace

TEST(BackgroundPane, ThemesAndBackgroundsOfTheSelectedSpread)
{
    struct Case {
        const char* what;
        const char* code;
        int predef, kind, spread;
        int choose;   // combo entry chosen after the fill, -1 none
        std::vector<std::string> themes;
        std::vector<int> cells;
    } const cases[] = {
        {"an agenda lists no backgrounds", "AGD-A5", 1, 5, 1, -1, {}, {}},
        // "Paper" has no theme and is never listed; no page background
        // names a theme, so the catalogue's order holds; the inner pages'
        // templates may change, so the cell for no background ends the list.
        {"themes in catalogue order", "ALB-SQ", 1, 2, 0, -1, {"Summer", "Classic", "Winter"}, {3, 0}},
        {"the third theme chosen comes first", "ALB-SQ", 1, 2, 0, 2, {"Winter", "Summer", "Classic"}, {4, 0}},
        {"the second theme chosen comes first", "ALB-SQ", 1, 2, 0, 1, {"Classic", "Summer", "Winter"}, {2, 0}},
    };
    const AgendaInJanuary2026 today;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fwtest::ViewFixture f;
        CToolView tools;
        tools.resize(296, 760);
        tools.OnInitialUpdate();
        std::unique_ptr<CProductBaseView> holder;
        CProductBaseView* view = nullptr;
        if (c.kind == 5) {
            std::unique_ptr<fwtest::ScriptedAgenda> agenda;
            view = &fwtest::OpenView(f, agenda, c.code, c.predef, c.kind);
            holder = std::move(agenda);
        } else {
            view = &f.OpenNew(c.predef, c.code, c.kind);
        }
        tools.SetMainViewFinder([view]() -> CBaseView* { return view; });
        view->SetToolPanel(&tools);
        ASSERT_GT(view->GetSpreadCount(), c.spread);
        view->SelectSpread(c.spread);

        CBackgroundListPane& pane = tools.Backgrounds();
        pane.Reload();
        const bool any = !c.cells.empty();
        // A probe counts and renders nothing; the fill that follows lists.
        EXPECT_EQ(pane.Refresh(-1, true, false), any ? 1 : 0);
        EXPECT_EQ(pane.EntryCount(), 0);
        EXPECT_EQ(pane.Refresh(-1, false, false), any ? 1 : 0);
        if (c.choose >= 0) {
            ASSERT_LT(c.choose, pane.Combo()->count());
            pane.Combo()->setCurrentIndex(c.choose);
            tools.OnComboChange(CToolView::kPageBackgrounds);
        }
        EXPECT_EQ(ComboTexts(pane.Combo()), c.themes);
        if (any) {
            EXPECT_EQ(pane.Combo()->currentIndex(), 0);
        }
        EXPECT_EQ(CellIds(pane), c.cells);
        view->SetToolPanel(nullptr);
        holder.reset();
    }
}
