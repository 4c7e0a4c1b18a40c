// The customer looks through the designs of every product on the start
// page: each design shows its picture.

#include "scenario.h"

#include <QWebEngineView>

namespace {

using fwtest::Scenario;
using fwtest::WaitUntil;

// Walks the start page by button index: opens a product, waits for its design cards, checks their
// images, saves a screenshot and goes home before the next index. Page content is read through Js,
// so each button is looked up again after every return. ASSERT ends the walk at once, while a
// failed picture check lets the remaining products run.
TEST_F(Scenario, EveryDesignShowsItsPicture)
{
    ASSERT_TRUE(StartProgram());
    ASSERT_TRUE(WaitForPage("default.htm"));
    ASSERT_TRUE(WaitUntil([&] { return Js("document.querySelectorAll('#products button').length").toInt() > 0; },
                          30000));
    const int products = Js("document.querySelectorAll('#products button').length").toInt();
    ASSERT_GE(products, 4);
    int designs = 0;
    for (int i = 0; i < products; ++i) {
        const QString button = QStringLiteral("document.querySelectorAll('#products button')[%1]").arg(i);
        ASSERT_TRUE(WaitUntil([&] { return Js(button + QStringLiteral("!=null")).toBool(); }, 30000)) << i;
        const std::string product =
            Js(button + QStringLiteral(".closest('.card').querySelector('h2').textContent")).toString().toStdString();
        ASSERT_TRUE(ClickElement(button)) << product;
        ASSERT_TRUE(WaitForPage("designs.htm")) << product;
        // Needed before the picture check below, because every() is true for an empty list and
        // would pass with no cards.
        ASSERT_TRUE(WaitUntil([&] { return Js("document.querySelectorAll('#designs .card').length").toInt() > 0; },
                              30000))
            << product;
        const int cards = Js("document.querySelectorAll('#designs .card').length").toInt();
        // Every card's picture is there and drawn, not a broken image.
        EXPECT_TRUE(WaitUntil(
            [&] {
                // A broken image also reports complete as true; only a naturalWidth above 0 shows
                // that it was decoded.
                return Js("[...document.querySelectorAll('#designs .card')].every(function (c) {"
                          " var i = c.querySelector('img'); return i && i.complete && i.naturalWidth > 0; })")
                    .toBool();
            },
            30000))
            << product << ": "
            << Js("[...document.querySelectorAll('#designs .card')].filter(function (c) {"
                  " var i = c.querySelector('img'); return !(i && i.complete && i.naturalWidth > 0); })"
                  ".map(function (c) { return c.querySelector('h2').textContent; }).join(', ')")
                   .toString()
                   .toStdString();
        designs += cards;
        // Numbered from 1, so index 0 gives scenario_designs_1.png.
        Picture("scenario_designs_" + std::to_string(i + 1) + ".png");
        ASSERT_TRUE(ClickElement(QStringLiteral("document.getElementById('home')")));
        ASSERT_TRUE(WaitForPage("default.htm"));
    }
    // The sum over all products, so a single product may have fewer than 10.
    EXPECT_GE(designs, 10);
}

} // namespace
