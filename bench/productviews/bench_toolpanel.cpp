// The tool panel's background and template panes filled (forced) on the
// sample album whose type is grown to 300 backgrounds and 300 templates
// (records sharing the lab's pictures). Beside it, the floor measured in the
// same run in a process of its own on the same processor, set up the same
// way: one renderer on the same type drawing the same previews at the same
// cell sizes in a loop, on one thread as the panes fill on one, and keeping
// them until its next round as the panes keep theirs; the two sides take
// turns to go first. min/median/max of each side and of the rounds' ratios.
// Then the slowest step of the effect pane's cache filling. Goals: the panes
// at most 1.2 times the floor (the median), an effect step under 16 ms.
//
//   bench_toolpanel [rounds]

#include "bench/common/goals.h"
#include "catalogue/effectlib.h"
#include "common/qtapp.h"
#include "controls/appaccess.h"
#include "core/imagefile.h"
#include "productviews/productviewfixture.h"
#include "productviews/toolview.h"
#include "spread/prodspreadthumb.h"
#include "spread/windows/prodspread.h"

#include <QCoreApplication>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

using namespace fw;
using Clock = std::chrono::steady_clock;

constexpr int kCount = 300;

using fwbench::Median;

double Ms(Clock::time_point a, Clock::time_point b)
{
    return std::chrono::duration<double, std::milli>(b - a).count();
}

// Grows the type to kCount backgrounds and templates, every one usable on
// the inner spreads.
void Grow(CProdDefType& type)
{
    const CProdDefBackground bg = type.m_backgrounds.front();
    const CProdDefTemplate tmpl = type.m_templates.front();
    for (int id = static_cast<int>(type.m_backgrounds.size()) + 1; id <= kCount; ++id) {
        CProdDefBackground& b = type.m_backgrounds.emplace_back(bg);
        b.m_id.SetValue(1000 + id);
        b.m_position.SetValue(id);
    }
    for (int id = static_cast<int>(type.m_templates.size()) + 1; id <= kCount; ++id) {
        CProdDefTemplate& t = type.m_templates.emplace_back(tmpl);
        t.m_id.SetValue(1000 + id);
        t.m_position.SetValue(id);
    }
    for (CProdDefSpread& s : type.m_spreads) {
        s.m_allowedBackgrounds.m_values.clear();
        s.m_allowedTemplates.m_values.clear();
    }
}

} // namespace

int main(int argc, char** argv)
{
    const bool floorRun = fwbench::IsFloorRun(argc, argv);
    const int rounds = !floorRun && argc > 1 ? std::max(1, std::atoi(argv[1])) : 7;
    if (!floorRun)
        fwbench::PinToThisProcessor();
    fwtest::LabApp();
    CEffectLibEffect::SetSharedPreviewBackdrop(AppSkinBitmap("effectbackground.jpg"));
    int rc = 0;
    {
        fwtest::ViewFixture f;
        CToolView tools;
        tools.resize(296, 760);
        tools.OnInitialUpdate();
        fwtest::TestProductView* view = &f.OpenNew();
        tools.SetMainViewFinder([view]() -> CBaseView* { return view; });
        view->SetToolPanel(&tools);
        QCoreApplication::processEvents();
        // The new product's thumbnails are made first: nothing runs beside the rounds.
        view->WaitForThumbnails();
        QCoreApplication::processEvents();
        Grow(view->m_ProductType);
        view->SelectSpread(1);
        tools.Backgrounds().Reload();
        tools.Templates().Reload();

        // The floor: the same previews from one renderer.
        CProdSpreadThumb floor;
        CProdDefType renderType = tools.Backgrounds().Type();
        renderType.m_render.SetValue(1);
        floor.SetContentFolders(CContentFolders::InDataFolder(fwtest::LabApp().m_strDataFolder));
        floor.SetProductType(renderType);
        floor.SetBackgroundColor(AppConfigColor("TOOLVIEW_BGCOLOR"));
        const CProdDefSpread* def = nullptr;
        renderType.FindSpread(view->GetSpread()->GetSpreadDefId(), def);
        auto fit = [&](const CProdDefTemplate* t, int cell) {
            double w = renderType.GetPageWidth(t, def), h = renderType.GetPageHeight(t, def);
            ScaleSizeToFit(w, h, cell, cell, true);
            return QSize(static_cast<int>(w), static_cast<int>(h));
        };
        const CProdDefTemplate* left = nullptr;
        renderType.FindTemplate(view->GetSpread()->GetPageTemplateId(1), left);
        int drawn = 0;
        // The previews are kept until the next round, as the panes keep
        // theirs until they are filled again.
        std::vector<QImage> kept;
        auto runFloor = [&] {
            const auto t0 = Clock::now();
            kept.clear();
            drawn = 0;
            const QSize bgSize = fit(left, 230);
            for (const CProdDefBackground& b : renderType.m_backgrounds) {
                floor.PrepareBitmap(bgSize.width(), bgSize.height());
                kept.push_back(floor.RenderBackground(b.m_id.m_value, bgSize.width(), bgSize.height()));
                drawn += !kept.back().isNull();
            }
            for (const CProdDefTemplate& t : renderType.m_templates) {
                const QSize size = fit(&t, 110);
                floor.PrepareBitmap(size.width(), size.height());
                kept.push_back(floor.RenderTemplate(t.m_id.m_value, 0, size.width(), size.height()));
                drawn += !kept.back().isNull();
            }
            return Ms(t0, Clock::now());
        };
        if (floorRun) {
            rc = fwbench::ServeFloor([&](const std::string&) {
                const double ms = runFloor();
                return std::to_string(ms) + " " + std::to_string(drawn);
            });
            view->SetToolPanel(nullptr);
        } else {
            fwbench::FloorProcess floorProcess;
            if (!floorProcess.Start({})) {
                std::fprintf(stderr, "bench_toolpanel: the floor's process could not be started\n");
                return 1;
            }
            std::vector<double> panes, floors;
            int entries = 0;
            std::vector<double> ratios;
            // Who goes first alternates, and each round's two times give one
            // ratio: load that comes and goes hits both sides of a round alike.
            for (int r = 0; r < rounds; ++r) {
                auto runPanes = [&] {
                    const auto t0 = Clock::now();
                    entries = tools.Backgrounds().Refresh(-1, false, true) ? tools.Backgrounds().EntryCount() : 0;
                    tools.Templates().Refresh(-1, false, true);
                    entries += tools.Templates().EntryCount();
                    return Ms(t0, Clock::now());
                };
                auto askFloor = [&] {
                    const std::string reply = floorProcess.Ask("run");
                    drawn = 0;
                    double ms = -1;
                    std::sscanf(reply.c_str(), "%lf %d", &ms, &drawn);
                    return ms;
                };
                double p = 0, fl = 0;
                if (r % 2 == 0) {
                    p = runPanes();
                    fl = askFloor();
                } else {
                    fl = askFloor();
                    p = runPanes();
                }
                panes.push_back(p);
                floors.push_back(fl);
                ratios.push_back(p / std::max(0.001, fl));
                std::printf("round %d: panes %.1f ms (%d entries), floor %.1f ms (%d pictures)\n", r + 1, p, entries,
                            fl, drawn);
            }
            double slowest = 0;
            int steps = 0;
            tools.Effects().Reload();
            for (;;) {
                auto t0 = Clock::now();
                const int more = tools.Effects().FillStep();
                slowest = std::max(slowest, Ms(t0, Clock::now()));
                if (!more)
                    break;
                ++steps;
            }
            const fwbench::Spread ratio = fwbench::SpreadOf(ratios);
            std::printf("load average %s; min/median/max of %d rounds\n", fwbench::LoadText().c_str(), rounds);
            std::printf("panes %s ms, floor %s ms\n", fwbench::Text(fwbench::SpreadOf(panes), "%.1f").c_str(),
                        fwbench::Text(fwbench::SpreadOf(floors), "%.1f").c_str());
            std::printf("ratio %s (panes / floor, goal: at most 1.20, %s)\n", fwbench::Text(ratio, "%.3f").c_str(),
                        fwbench::MetText(ratio.median <= 1.2));
            std::printf("effect steps %d, slowest %.2f ms (goal < 16, %s)\n", steps, slowest,
                        fwbench::MetText(slowest < 16));
            view->SetToolPanel(nullptr);
            fwbench::Goals goals;
            goals.Check(entries >= kCount && drawn >= 2 * kCount, "panes or floor drew too few");
            goals.Check(ratio.median <= 1.2, "panes over 1.2 times the floor");
            goals.Check(slowest < 16, "an effect step over 16 ms");
            goals.Print();
        }
    }
    fwtest::EndLabApp();
    return rc;
}
