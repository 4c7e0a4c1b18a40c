// The customer opens the lab's price list from the start page: every product
// the catalogue sells is priced, in the lab's currency, and so is shipping.

#include "scenario.h"

#include "controls/tooltipcontrols.h"
#include "ordering/windows/dlghtmlpricelist.h"

#include <QImage>
#include <QWebEnginePage>
#include <QWebEngineView>

#include <memory>

namespace {

using fwtest::Scenario;
using fwtest::WaitUntil;

// The text of what a web view shows; "" when the page gave nothing.
QString ShownText(QWebEngineView* view)
{
    auto text = std::make_shared<QString>();
    auto answered = std::make_shared<bool>(false);
    view->page()->runJavaScript(QStringLiteral("document.body ? document.body.innerText : ''"),
                                [text, answered](const QVariant& v) {
                                    *text = v.toString();
                                    *answered = true;
                                });
    WaitUntil([&] { return *answered; }, 10000);
    return *text;
}

TEST_F(Scenario, ThePriceListPricesEveryProductAndShipping)
{
    ASSERT_TRUE(StartProgram());
    ASSERT_TRUE(WaitForPage("default.htm"));
    QString shown;
    bool closed = false;
    bool drawn = false;
    m_dialogs->Add([&](QWidget* w) {
        auto* dialog = qobject_cast<fw::CDlgHtmlPricelist*>(w);
        if (!dialog)
            return false;
        WaitUntil([&] { return (shown = ShownText(dialog->Browser())).contains(QStringLiteral("per order")); }, 60000);
        // On screen, not only in the page: the headings' colour is drawn.
        drawn = WaitUntil(
            [&] {
                const QImage picture = dialog->grab().toImage().convertToFormat(QImage::Format_RGB32);
                int heading = 0;
                for (int y = 0; y < picture.height(); ++y)
                    for (int x = 0; x < picture.width(); ++x)
                        heading += picture.pixel(x, y) == qRgb(29, 79, 145);
                return heading > 1000;
            },
            30000);
        fwtest::WindowPicture(dialog, "scenario_pricelist.png");
        Click(dialog->CloseButton());
        closed = WaitUntil([&] { return !dialog->isVisible(); }, 10000);
        return true;
    });
    ASSERT_TRUE(ClickElement(QStringLiteral("document.getElementById('prices')")));
    ASSERT_TRUE(WaitUntil([&] { return closed; }, 90000)) << shown.toStdString();

    EXPECT_TRUE(drawn);
    EXPECT_TRUE(shown.contains(QStringLiteral("All prices in EUR"))) << shown.toStdString();
    // What the catalogue sells, each with its price; a product it does not
    // sell is left out.
    for (const char* line : {"Photo album A4, hard cover\tWEB-ALB-A4\t24,95 for 20 pages",
                             "Photo album A4, soft cover\tWEB-ALB-A4-SOFT\t19,95", "Square photo book\tWEB-ALB-SQ\t22,95",
                             "Week planner A5\tWEB-AGD-A5\t14,95 each", "Gift bag\tWEB-BAG-9\t4,50 each",
                             "Greeting card A6\tWEB-CARD-A6\t1,95 each"})
        EXPECT_TRUE(shown.contains(QString::fromUtf8(line))) << line << "\n" << shown.toStdString();
    EXPECT_FALSE(shown.contains(QStringLiteral("WEB-POSTER-A1")));
    // Shipping.
    EXPECT_TRUE(shown.contains(QStringLiteral("WEB-ALB-A4_PARCEL\t4,95 per order"))) << shown.toStdString();
    EXPECT_TRUE(shown.contains(QStringLiteral("WEB-P10x15_POST\t1,95 per order")));
    EXPECT_FALSE(shown.contains(QStringLiteral("WEB-CARGO")));
}

} // namespace
