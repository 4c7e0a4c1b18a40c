// The preview shows a page as the lab receives it: a saved album opened from
// the saved-products page, its inner spread previewed, and what the preview
// shows compared with the page the order renders of the same spread.

#include "scenario.h"

#include "app/framewrightdoc.h"
#include "catalogue/cataloguerecord.h"
#include "catalogue/proddef.h"
#include "core/shared/xmlnode.h"
#include "productviews/dlgproductpreview.h"
#include "productviews/productbaseview.h"
#include "productviews/store/productfile.h"
#include "spread/prodspreadthumb.h"
#include "spread/windows/prodpreviewcontainer.h"

#include <QAbstractButton>
#include <QImage>
#include <QPointer>

#include <memory>

namespace fs = std::filesystem;

namespace {

using fwtest::Scenario;
using fwtest::WaitUntil;

// The mean colour of a box given in fractions of a picture.
QColor MeanColour(const QImage& picture, QRectF box)
{
    const QRect area(int(box.left() * picture.width()), int(box.top() * picture.height()),
                     std::max(1, int(box.width() * picture.width())), std::max(1, int(box.height() * picture.height())));
    long long r = 0, g = 0, b = 0, n = 0;
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x) {
            const QColor c = picture.pixelColor(x, y);
            r += c.red();
            g += c.green();
            b += c.blue();
            ++n;
        }
    return n ? QColor(int(r / n), int(g / n), int(b / n)) : QColor();
}

int Distance(QColor a, QColor b)
{
    return std::max({std::abs(a.red() - b.red()), std::abs(a.green() - b.green()), std::abs(a.blue() - b.blue())});
}

TEST_F(Scenario, ThePreviewShowsThePageAsTheOrderRendersIt)
{
    ASSERT_TRUE(StartProgram());
    // The summer album: soft cover, an inner spread of two pictures whose
    // frames begin 15 mm inside the pages.
    ASSERT_TRUE(ClickElement(QStringLiteral("document.getElementById('saved')")) && WaitForPage("saved.htm"));
    const QString open = QStringLiteral("[...document.querySelectorAll('#products tr.product')].filter(function(r){"
                                        "return r.querySelector('b').textContent==='Summer sample';})"
                                        ".map(function(r){return r.querySelector('button.open');})[0]");
    ASSERT_TRUE(WaitUntil([&] { return Js(open + QStringLiteral("!=null")).toBool(); }, 30000));
    ASSERT_TRUE(ClickElement(open));
    ASSERT_TRUE(WaitForPage("product.htm"));
    fw::CProductBaseView* view = nullptr;
    ASSERT_TRUE(WaitUntil(
        [&] {
            view = qobject_cast<fw::CProductBaseView*>(Frame()->GetMainView());
            return view && view->isVisible() && view->GetSpread() && view->GetProductName() == "Summer sample";
        },
        60000));
    view->SelectSpread(1);
    ASSERT_TRUE(WaitUntil([&] { return view->GetCurrentSpread() == 1 && view->GetSpread(); }, 10000));

    // The page as the order renders it, from the product's file.
    const fs::path folder = view->GetProductFolder();
    std::unique_ptr<fw::CXmlNode> product;
    ASSERT_EQ(fw::LoadProductFile(folder, fw::IsProdXmlScrambled(App().GetConfigValue("ENCRYPT_PROD_XML")), product), 0);
    const std::vector<fw::CXmlNode*> spreads = product->CollectElements("spread");
    ASSERT_GE(spreads.size(), 2u);
    fw::CFramewrightDoc* doc = Frame()->GetDocument();
    fw::CProdDefType type;
    ASSERT_EQ(doc->GetProdDef().Get()->GetProductType(product->GetChildText("productcode"), 2, type), 0);
    fw::CProdSpreadThumb renderer;
    ASSERT_EQ(doc->RenderSpreadPage(folder.string(), spreads[1], renderer, type, 0), 0);
    const QImage ordered = renderer.GetBitmapCopy();
    ASSERT_FALSE(ordered.isNull());

    // The preview, on that spread: what it shows in its page rectangle.
    QImage shown;
    bool previewed = false;
    m_dialogs->Add([&](QWidget* w) {
        auto* preview = qobject_cast<fw::DlgProductPreview*>(w);
        if (!preview)
            return false;
        previewed = true;
        fw::CProdPreviewContainer* container = preview->Container();
        if (container && WaitUntil([&] { return container->isVisible() && container->RenderCount() > 0; }, 60000)) {
            container->viewport()->repaint();
            const QRect page = container->SpreadRect().translated(-container->ScrollPosition());
            shown = container->viewport()->grab(page).toImage();
            fwtest::WindowPicture(preview, "scenario_preview.png");
        }
        preview->accept();
        return true;
    });
    QAbstractButton* button = ButtonWithText(view, Text("PRODUCTVIEW_PREVIEW"));
    ASSERT_NE(button, nullptr);
    Click(button);
    ASSERT_TRUE(WaitUntil([&] { return previewed; }, 60000));
    ASSERT_FALSE(shown.isNull());

    // Inside the pictures, near the pages' outer edges (8 % of a page in,
    // where the frames have begun) and in their middles, the preview shows
    // what the lab prints. Boxes are fractions of the spread.
    const QRectF boxes[] = {{0.038, 0.3, 0.006, 0.3}, {0.2, 0.3, 0.05, 0.2}, {0.956, 0.3, 0.006, 0.3},
                            {0.8, 0.4, 0.05, 0.2}};
    for (const QRectF& box : boxes) {
        const QColor want = MeanColour(ordered.convertToFormat(QImage::Format_RGB32), box);
        const QColor got = MeanColour(shown.convertToFormat(QImage::Format_RGB32), box);
        EXPECT_LE(Distance(want, got), 24) << "at " << box.left() << "," << box.top() << ": lab "
                                           << want.name().toStdString() << ", preview " << got.name().toStdString();
    }
    EXPECT_TRUE(m_dialogs->unhandled.empty()) << m_dialogs->unhandled.front();
}

} // namespace
