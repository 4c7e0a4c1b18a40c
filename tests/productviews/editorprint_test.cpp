// What the editor shows of a picture is what the lab receives: a spread is
// rendered as the order renders it and compared, frame by frame, with the
// editor's own drawing of it.

#include "common/labappenv.h"
#include "delivery/orderrender.h"
#include "productviewfixture.h"
#include "spread/prodspreadthumb.h"
#include "spread/spreadqueries.h"
#include "spread/windows/prodpict.h"
#include "spread/windows/prodspread.h"

#include <QCoreApplication>
#include <QImage>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>

namespace fs = std::filesystem;
using namespace fw;
using fwtest::TestProductView;
using fwtest::ViewFixture;

namespace {

const auto* const kEnv = ::testing::AddGlobalTestEnvironment(new fwtest::LabAppEnvironment);

void Settle()
{
    for (int i = 0; i < 5; ++i)
        QCoreApplication::processEvents();
}

// Red grows to the right, green downwards: any other cut of the picture
// shows at the frame's edges.
std::string WriteGradient(const fs::path& file)
{
    QImage picture(1200, 800, QImage::Format_RGB32);
    for (int y = 0; y < picture.height(); ++y)
        for (int x = 0; x < picture.width(); ++x)
            picture.setPixel(x, y, qRgb(x * 255 / 1199, y * 255 / 799, 128));
    picture.save(QString::fromStdString(file.string()), "JPEG", 95);
    return file.string();
}

int Distance(QRgb a, QRgb b)
{
    return std::max({std::abs(qRed(a) - qRed(b)), std::abs(qGreen(a) - qGreen(b)), std::abs(qBlue(a) - qBlue(b))});
}

// The frame's picture in the editor against the same frame of the order's
// page, at the same places relative to the frame (clear of the marker in
// its top left corner and of the selection's edge).
void ExpectSamePicture(TestProductView& view, int spreadIndex, int page, int itemId, const char* step)
{
    SCOPED_TRACE(step);
    CProdSpread* spread = view.GetSpread();
    CProdPict* pict = spread->FindPict(page, itemId);
    ASSERT_NE(pict, nullptr);
    ASSERT_FALSE(pict->IsEmpty());
    const QImage editor = spread->PaintToImage().convertToFormat(QImage::Format_RGB32);
    const QRect shown = pict->GetRect();

    view.RefreshCurrentSpread();
    const CXmlNode* node = view.GetSpreadNode(spreadIndex);
    CProdSpreadThumb renderer;
    ASSERT_EQ(RenderSpreadPage(view.GetProductFolder(), node, renderer, view.GetProductType(), 1), 0);
    const QImage print = renderer.GetBitmapCopy().convertToFormat(QImage::Format_RGB32);
    const CProdDefTemplate& tmpl = spread->GetPageTemplate(page);
    const CProdDefCtrl* item = nullptr;
    for (const CProdDefCtrl& i : tmpl.m_imageItems)
        if (i.m_id.m_value == itemId)
            item = &i;
    ASSERT_NE(item, nullptr);
    const double pageWidth = print.width() / 2.0;
    const double sx = pageWidth / tmpl.m_width.m_value, sy = print.height() / static_cast<double>(tmpl.m_height.m_value);
    const QRectF printed((page - 1) * pageWidth + item->m_left.m_value * sx, item->m_top.m_value * sy,
                         item->m_width.m_value * sx, item->m_height.m_value * sy);

    const std::pair<double, double> probes[] = {{0.04, 0.5}, {0.04, 0.9}, {0.5, 0.1},  {0.5, 0.5},
                                                {0.5, 0.9},  {0.96, 0.1}, {0.96, 0.5}, {0.96, 0.9}};
    for (const auto& [fx, fy] : probes) {
        const QRgb a = editor.pixel(shown.x() + static_cast<int>(fx * shown.width()),
                                    shown.y() + static_cast<int>(fy * shown.height()));
        const QRgb b = print.pixel(static_cast<int>(printed.x() + fx * printed.width()),
                                   static_cast<int>(printed.y() + fy * printed.height()));
        EXPECT_LE(Distance(a, b), 40) << "at " << fx << ", " << fy << ": editor " << QColor(a).name().toStdString()
                                      << ", order " << QColor(b).name().toStdString();
    }
}

} // namespace

TEST(EditorAndOrder, APictureIsPrintedAsTheEditorShowsItAfterItsLayoutChanges)
{
    ViewFixture f;
    TestProductView& view = f.OpenNew(2);
    view.resize(1100, 800);
    view.show();
    ASSERT_TRUE(view.WaitForThumbnails());
    view.SelectSpread(1);
    Settle();
    CProdSpread* spread = view.GetSpread();
    ASSERT_NE(spread, nullptr);
    spread->PlacePhoto(WriteGradient(f.dir.path() / "gradient.jpg"));
    Settle();
    int page = 0;
    for (int p : {1, 2})
        if (CProdPict* pict = spread->FindPict(p, 1); pict && !pict->IsEmpty())
            page = p;
    ASSERT_GT(page, 0);
    ExpectSamePicture(view, 1, page, 1, "as placed");

    // Another layout: the frame of "Free page" is wide where the first was tall.
    ASSERT_EQ(spread->ApplyTemplate(page, 5), 5);
    Settle();
    ExpectSamePicture(view, 1, page, 1, "after the template change");

    // A layout that fits the picture without covering, then the design's
    // ready-made page of one covering picture.
    ASSERT_EQ(spread->ApplyTemplate(page, 2), 2);
    Settle();
    ExpectSamePicture(view, 1, page, 1, "after two pictures");
    ASSERT_EQ(spread->ApplyPredefinedPage(page, 2), 2);
    Settle();
    ASSERT_EQ(spread->GetPageTemplateId(page), 1);
    ExpectSamePicture(view, 1, page, 1, "after the ready-made page");

    // Saved when the frame had another shape (the lab has changed the
    // layout since): the whole picture, which the covering frame cuts.
    view.SelectSpread(0);
    Settle();
    CXmlNode* photo = nullptr;
    for (const auto& child : GetSpreadPageNode(view.GetSpreadNode(1), page)->Children())
        if (child->Name() == "photo" && child->GetChildInt("id") == 1)
            photo = child.get();
    ASSERT_NE(photo, nullptr);
    photo->SetChildInt("viewleft", 0);
    photo->SetChildInt("viewtop", 0);
    photo->SetChildInt("viewright", photo->GetChildInt("width"));
    photo->SetChildInt("viewbottom", photo->GetChildInt("height"));
    view.SelectSpread(1);
    Settle();
    spread = view.GetSpread();
    ExpectSamePicture(view, 1, page, 1, "after a view of another shape was loaded");
}
