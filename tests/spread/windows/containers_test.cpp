// The spread container and the product preview: their layout over the
// product picture, zoom, panning and relays.

#include "common/labcatalogue.h"
#include "common/qtapp.h"
#include "platform/qt/postmessage.h"
#include "spread/prodspreadmodel.h"
#include "spread/spreadqueries.h"
#include "spread/windows/fakeview.h"
#include "spread/windows/spreadfixture.h"
#include "spread/windows/prodpreviewcontainer.h"
#include "spread/windows/prodspreadcontainer.h"
#include "spread/windows/spreadfit.h"
#include "spread/windows/prodmessages.h"

#include <QCoreApplication>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>

namespace {

using namespace fw;

// Uses EXPECT because ASSERT cannot be used in a function that returns a value. For an unknown
// code the test is marked as failed and continues with whatever the lookup left in the type.
CProdDefType LabType(const std::string& code)
{
    CProdDefType type;
    EXPECT_EQ(fwtest::LabCatalogue().GetProductTypeByCode(code, type), 0) << code;
    return type;
}

// The position is in the target's own coordinates and the global one is derived from it. sendEvent
// delivers at once and takes no ownership, so the event can live on the stack. For a move, button
// is NoButton and the held button goes into buttons.
void SendMouse(QWidget* target, QEvent::Type type, QPoint at, Qt::MouseButton button, Qt::MouseButtons buttons)
{
    QMouseEvent event(type, QPointF(at), target->mapToGlobal(QPointF(at)), button, buttons, Qt::NoModifier);
    QCoreApplication::sendEvent(target, &event);
}

// ---- The shared fit -----------------------------------------------------------

struct FitCase {
    const char* what;
    SpreadFitInput in;
    QRect picture;
    QRect spread;
    bool ignored;
};

TEST(SpreadFit, Table)
{
    // The first case fits 420 x 297 into 1000 pixels: 1000 * 297 / 420 = 707. For the pair, 650 -
    // 50 = 600 high gives 600 * 420 / 297 = 848 wide, centred at (1000 - 848) / 2 = 76. With the
    // picture, its work area is 160 of 200 wide, so the spread gets 800 of the 1000 pixels and
    // starts at 100. The offsets 60 + 50 exceed a 100 wide picture and are dropped. Without a
    // usable size the result is an empty rectangle at the middle of the box.
    const FitCase cases[] = {
        // A landscape page is limited by the width.
        {"landscape page", {0, 0, 1000, 800, 420, 297, false, {}, 0, 0, 0, 0},
         QRect(0, 10, 1000, 707), QRect(0, 10, 1000, 707), false},
        // A pair of tall pages by the available height (box height - 50).
        {"tall page pair", {0, 0, 1000, 650, 210, 297, true, {}, 0, 0, 0, 0},
         QRect(76, 10, 848, 600), QRect(76, 10, 848, 600), false},
        // With a picture whose work area is inside 10% margins: the picture is
        // shrunk to the box and the spread sits over its work area.
        {"picture with offsets", {0, 0, 1000, 800, 420, 297, false, QSize(200, 100), 20, 10, 20, 10},
         QRect(0, 10, 1000, 706), QRect(100, 80, 800, 565), false},
        // Offsets that leave no room count as 0: the spread covers the picture.
        {"offsets without room", {0, 0, 1000, 800, 420, 297, false, QSize(100, 100), 60, 0, 50, 0},
         QRect(0, 10, 1000, 707), QRect(0, 10, 1000, 707), true},
        {"no page size", {0, 0, 1000, 800, 0, 297, false, {}, 0, 0, 0, 0},
         QRect(500, 10, 0, 0), QRect(500, 10, 0, 0), false},
        {"box lower than the label room", {0, 0, 400, 30, 420, 297, false, {}, 0, 0, 0, 0},
         QRect(200, 10, 0, 0), QRect(200, 10, 0, 0), false},
    };
    for (const FitCase& c : cases) {
        const SpreadFit fit = FitSpreadOnPicture(c.in);
        EXPECT_EQ(fit.picture, c.picture) << c.what;
        EXPECT_EQ(fit.spread, c.spread) << c.what;
        EXPECT_EQ(fit.offsetsIgnored, c.ignored) << c.what;
    }
}

TEST(SpreadFit, PanPositionStaysInRange)
{
    // The position is the start plus the way dragged: 100 + 50 - 20 = 130. The next two lines
    // would give 1040 and -40 and are held at 2000 - 1000 = 1000 and at 0.
    EXPECT_EQ(PanScrollPosition(100, 50, 20, 2000, 1000), 130);
    EXPECT_EQ(PanScrollPosition(990, 50, 0, 2000, 1000), 1000);
    EXPECT_EQ(PanScrollPosition(10, 0, 50, 2000, 1000), 0);
    EXPECT_EQ(PanScrollPosition(0, 0, -50, 800, 1000), 0);   // nothing to scroll
    // Fractions are cut off: 801 * 1.5 = 1201.5 becomes 1201.
    EXPECT_EQ(ZoomedScrollSize(150, 801, 600), QSize(1201, 900));
}

// ---- Spread container ------------------------------------------------------------

// Stands in for the spread window: a light grey page.
class PlainWindow : public QWidget {
protected:
    void paintEvent(QPaintEvent*) override { QPainter(this).fillRect(rect(), QColor(250, 250, 250)); }
};

struct ContainerFixture {
    explicit ContainerFixture(const char* code = "CAL-A3", int spreadId = 1)
    {
        fwtest::LabApp();
        // The product type has to be in the model before a spread of that type can be chosen.
        model.SetProductType(LabType(code));
        model.SetSpreadDef(spreadId);
        container.SetProductView(&view);
        container.resize(1000, 800);
        spread = new PlainWindow;
        container.AdoptSpreadWindow(spread, &model);
        spread->show();
        container.show();
        // Delivers the pending show and resize events, so the layout is settled before a test
        // reads it.
        QCoreApplication::processEvents();
    }
    fwtest::FakeProductView view;
    CProdSpreadModel model;
    // Declared after the view and the model it points to, so it is destroyed before them.
    CProdSpreadContainer container;
    QWidget* spread = nullptr;
};

TEST(CProdSpreadContainer, LandscapePageFitsTheWidthAtZoom100)
{
    ContainerFixture f;
    EXPECT_EQ(f.container.AreaRect(), QRect(0, 0, 1000, 800));
    // The width decides: 1000 * 297 / 420 = 707 pixels high, below a margin of 10.
    EXPECT_EQ(f.container.SpreadRect(), QRect(0, 10, 1000, 707));
    EXPECT_EQ(f.spread->geometry(), QRect(0, 10, 1000, 707));
    EXPECT_EQ(f.container.ImageRect(), f.container.SpreadRect());   // no product picture
    EXPECT_FALSE(f.container.StartPan(QPoint(100, 100)));           // nothing to scroll
}

TEST(CProdSpreadContainer, ProductPictureFramesTheWorkArea)
{
    ContainerFixture f("ALB-A4", 2);
    QImage product(400, 300, QImage::Format_RGB32);   // work offsets 20 on every side
    product.fill(QColor(90, 60, 40));
    // Remembered to show that taking the picture away later restores this exact place.
    const QRect bare = f.container.SpreadRect();
    // A new picture places the spread at once (the view changes it with
    // the spread's cover or the customer's choice of cover).
    f.container.SetProductImage(&product);
    const QRect image = f.container.ImageRect();
    const QRect spread = f.container.SpreadRect();
    EXPECT_EQ(image.top(), 10);
    // At least 40 pixels under the picture stay free within the container's height of 800.
    EXPECT_LE(image.bottom() + 1, 800 - 40);
    // The offset is scaled from the picture's own pixels to the shown width and cut to a whole
    // number. A picture shown 800 wide would turn 20 of 400 into 40.
    EXPECT_EQ(spread.left() - image.left(), static_cast<int>(image.width() * 20.0 / 400));
    EXPECT_EQ(spread.top() - image.top(), static_cast<int>(image.height() * 20.0 / 300));
    EXPECT_TRUE(image.contains(spread));
    EXPECT_EQ(f.spread->geometry(), spread);
    f.container.SetProductImage(nullptr);
    EXPECT_EQ(f.container.SpreadRect(), bare);
    EXPECT_EQ(f.spread->geometry(), bare);
}

TEST(CProdSpreadContainer, SameZoomDoesNotRelayout)
{
    ContainerFixture f;
    // The zoom is already 100 here. Counting layouts shows both that repeating it does no work and
    // that a real change lays out exactly once.
    const int layouts = f.container.LayoutCount();
    f.container.SetZoom(100);
    EXPECT_EQ(f.container.LayoutCount(), layouts);
    f.container.SetZoom(200);
    EXPECT_EQ(f.container.LayoutCount(), layouts + 1);
}

TEST(CProdSpreadContainer, PanningStopsAtTheScrollLimits)
{
    ContainerFixture f;
    f.container.SetZoom(200);
    QWidget* vp = f.container.viewport();
    // Read after zooming, because scroll bars that appear would take room from the viewport and
    // change the limits checked below.
    const QSize client = vp->size();
    const QSize scroll = f.container.AreaRect().size();
    ASSERT_GT(scroll.width(), client.width());

    ASSERT_TRUE(f.container.StartPan(QPoint(500, 400)));
    EXPECT_TRUE(f.container.IsPanning());
    SendMouse(vp, QEvent::MouseMove, QPoint(450, 380), Qt::NoButton, Qt::LeftButton);
    // The pointer went 50 to the left and 20 up, so the content follows it and the scroll position
    // grows by the same amounts.
    EXPECT_EQ(f.container.ScrollPosition(), QPoint(50, 20));
    // SpreadRect is given in the coordinates of the whole scroll area, while the child window is
    // placed in the viewport. The difference between them is the scroll position.
    EXPECT_EQ(f.spread->geometry().topLeft(), f.container.SpreadRect().topLeft() - QPoint(50, 20));
    // Far beyond the end: held at scroll size - client size.
    SendMouse(vp, QEvent::MouseMove, QPoint(-5000, -5000), Qt::NoButton, Qt::LeftButton);
    EXPECT_EQ(f.container.ScrollPosition(),
              QPoint(scroll.width() - client.width(), scroll.height() - client.height()));
    SendMouse(vp, QEvent::MouseMove, QPoint(5000, 5000), Qt::NoButton, Qt::LeftButton);
    EXPECT_EQ(f.container.ScrollPosition(), QPoint(0, 0));
    SendMouse(vp, QEvent::MouseButtonRelease, QPoint(0, 0), Qt::LeftButton, Qt::NoButton);
    EXPECT_FALSE(f.container.IsPanning());
}

TEST(CProdSpreadContainer, RelaysNoticesAndButtonsToTheView)
{
    ContainerFixture f;
    PostWindowMessage(&f.container, kMsgSpreadChangeNotice);
    PostWindowMessage(&f.container, kMsgSpreadSelectionChanged);
    // Posted messages wait in the event queue, so nothing reaches the view until the queue is run.
    QCoreApplication::processEvents();
    ASSERT_TRUE(f.container.PrevButton()->isVisible());
    ASSERT_TRUE(f.container.NextButton()->isVisible());
    f.container.PrevButton()->click();
    f.container.NextButton()->click();
    const std::vector<std::string> want = {"RefreshCurrentSpread", "OnSpreadZoomChanged", "SelectPrevSpread",
                                           "SelectNextSpread"};
    // The whole list is compared, so a missing, doubled or reordered relay fails as well as a
    // wrong one.
    EXPECT_EQ(f.view.calls, want);

    // The buttons sit under the picture, at its left and right edges.
    const QRect image = f.container.ImageRect();
    // QRect::bottom() is the last row inside the rectangle, so adding 1 gives the first row below
    // it, and 10 more is the gap.
    EXPECT_EQ(f.container.PrevButton()->pos(), QPoint(image.left(), image.bottom() + 1 + 10));
    EXPECT_EQ(f.container.NextButton()->geometry().right() + 1, image.right() + 1);
    EXPECT_FALSE(f.container.PrevButton()->NormalImage().isNull());

    f.view.showButtons = false;
    // The view's answer takes effect when the layout is made again.
    f.container.RecalcLayout();
    EXPECT_FALSE(f.container.PrevButton()->isVisible());
}

TEST(CProdSpreadContainer, PictureInTheBuildFolder)
{
    ContainerFixture f("ALB-A4", 2);
    QImage product(400, 300, QImage::Format_RGB32);
    product.fill(QColor(90, 60, 40));
    f.container.SetProductImage(&product);
    f.container.SetPageLabels("Page 2", "Page 3");
    f.container.RecalcLayout();
    // grab draws the container together with its child widgets, so the shot also contains the
    // spread window.
    const QImage shot = f.container.grab().toImage();
    const QRect image = f.container.ImageRect();
    // The picture around the spread, the spread window over its work area.
    EXPECT_EQ(QColor(shot.pixel(image.left() + 2, image.top() + 2)), QColor(90, 60, 40));
    // This colour is painted by PlainWindow, which proves that the spread window lies above the
    // product picture.
    EXPECT_EQ(QColor(shot.pixel(f.container.SpreadRect().center())), QColor(250, 250, 250));
    // An empty name means that no picture is to be kept. The saved file is for looking at and no
    // check depends on it.
    if (const std::string file = fwtest::BuildFile("spreadcontainer.png"); !file.empty())
        shot.save(QString::fromStdString(file));
}

// ---- Product preview ---------------------------------------------------------------

std::unique_ptr<CXmlNode> MakeSpread(int spreadId, int template1, int template2)
{
    auto spread = std::make_unique<CXmlNode>("spread");
    spread->AddChildInt("spreadid", spreadId);
    spread->AddChild("page")->AddChildInt("templateid", template1);
    // A second template of 0 leaves the second page out, which makes a spread of one page as the
    // cover needs.
    if (template2 > 0)
        spread->AddChild("page")->AddChildInt("templateid", template2);
    return spread;
}

struct PreviewFixture {
    PreviewFixture()
    {
        fwtest::LabApp();
        // The type, constellation and folders are filled in before OnInitialUpdate, the last step
        // of the setup, and the window already has its size and is visible by then.
        preview.m_ProductType = LabType("ALB-A4");
        EXPECT_EQ(preview.m_ProductType.GetConstellation(1, preview.m_Constellation), 0);
        preview.m_strConstellationsFolder = (fwtest::LabFolder() / "constellations").string();
        preview.m_strProductFolder = fwtest::LabFolder().string();
        preview.resize(800, 600);
        preview.show();
        QCoreApplication::processEvents();
        preview.OnInitialUpdate();
    }
    CProdPreviewContainer preview;
    // The inner spread has two pages with templates 1 and 2; the cover below is spread 1 with the
    // single template 3.
    std::unique_ptr<CXmlNode> inner = MakeSpread(2, 1, 2);
    std::unique_ptr<CXmlNode> cover = MakeSpread(1, 3, 0);
};

TEST(CProdPreviewContainer, Zoom100LeavesRoomForLabelsAndNothingToDrag)
{
    PreviewFixture f;
    f.preview.ShowSpread(f.inner.get());
    // The scroll size equals the window, so there is nowhere to drag to and the press below must
    // not start a drag.
    EXPECT_EQ(f.preview.ScrollSize(), QSize(800, 600));
    EXPECT_EQ(f.preview.PictureRect().top(), 10);
    EXPECT_GE(600 - (f.preview.PictureRect().bottom() + 1), 40);
    EXPECT_TRUE(f.preview.PictureRect().contains(f.preview.SpreadRect()));
    EXPECT_EQ(f.preview.m_ProductType.m_render.m_value, 1);
    SendMouse(f.preview.viewport(), QEvent::MouseButtonPress, QPoint(100, 100), Qt::LeftButton, Qt::LeftButton);
    EXPECT_FALSE(f.preview.IsDragging());
}

TEST(CProdPreviewContainer, Zoom200RendersAtTheShownSizeAndDragsInRange)
{
    PreviewFixture f;
    f.preview.ShowSpread(f.inner.get());
    // The render count and bitmap size are taken before zooming, to tell a stretched bitmap from a
    // newly rendered one.
    const int renders = f.preview.RenderCount();
    const QSize rendered = f.preview.SpreadBitmap().size();
    f.preview.SetZoom(200);
    EXPECT_EQ(f.preview.RenderCount(), renders);               // stretched, not rendered again
    EXPECT_EQ(f.preview.SpreadBitmap().size(), rendered);
    EXPECT_EQ(f.preview.SpreadRect().size(), f.preview.RenderSize());
    // The bitmap made at zoom 100 already has the size shown at 200, so zooming in needs no new
    // rendering and loses no detail.
    EXPECT_EQ(rendered, f.preview.RenderSize());

    QWidget* vp = f.preview.viewport();
    SendMouse(vp, QEvent::MouseButtonPress, QPoint(400, 300), Qt::LeftButton, Qt::LeftButton);
    ASSERT_TRUE(f.preview.IsDragging());
    SendMouse(vp, QEvent::MouseMove, QPoint(300, 250), Qt::NoButton, Qt::LeftButton);
    // From (400, 300) to (300, 250) the pointer moves 100 left and 50 up, which becomes the scroll
    // position.
    EXPECT_EQ(f.preview.ScrollPosition(), QPoint(100, 50));
    SendMouse(vp, QEvent::MouseMove, QPoint(-9000, -9000), Qt::NoButton, Qt::LeftButton);
    const QSize client = vp->size();
    // The end of the range is the scroll size less the visible size in each direction, however far
    // the pointer goes.
    EXPECT_EQ(f.preview.ScrollPosition(), QPoint(f.preview.ScrollSize().width() - client.width(),
                                                 f.preview.ScrollSize().height() - client.height()));
    SendMouse(vp, QEvent::MouseButtonRelease, QPoint(0, 0), Qt::LeftButton, Qt::NoButton);
    EXPECT_FALSE(f.preview.IsDragging());

    const QRect before = f.preview.SpreadRect();
    f.preview.SetZoom(200);   // the same value: nothing
    EXPECT_EQ(f.preview.SpreadRect(), before);
}

TEST(CProdPreviewContainer, CoverUsesCoverPictureOffsetsAndOverlay)
{
    PreviewFixture f;
    ASSERT_FALSE(f.preview.PreviewPicture().isNull());
    ASSERT_FALSE(f.preview.CoverPreviewPicture().isNull());
    f.preview.ShowSpread(f.cover.get());
    const QRect picture = f.preview.PictureRect();
    // The offset of 15 counts in pixels of this picture, so its width is needed to scale it. Of a
    // picture 90 wide shown at 450, the offset would take 75.
    const QSize coverPicture = f.preview.CoverPreviewPicture().size();
    // The picture keeps the cover picture's offsets (15 of 90 x 120).
    EXPECT_EQ(f.preview.SpreadRect().left() - picture.left(), static_cast<int>(picture.width() * 15.0 / coverPicture.width()));
    // The cover overlay shades only the spine beside the page: the rendering's
    // corner shows as it does on an inner page without an overlay.
    const QColor coverCorner(f.preview.SpreadBitmap().pixel(3, 3));
    // This replaces the rendered bitmap, so the cover's corner colour had to be copied before the
    // call.
    f.preview.ShowSpread(f.inner.get());   // constellation 1 has no overlay for inner pages
    EXPECT_EQ(coverCorner, QColor(f.preview.SpreadBitmap().pixel(3, 3)));
    // Inner pages take the ordinary preview picture and its own offset of 10, not the cover's 15.
    EXPECT_EQ(f.preview.SpreadRect().left() - f.preview.PictureRect().left(),
              static_cast<int>(f.preview.PictureRect().width() * 10.0 / f.preview.PreviewPicture().width()));
}

TEST(CProdPreviewContainer, TransparentSpreadHasNoFrame)
{
    PreviewFixture f;
    f.preview.ShowSpread(f.inner.get());
    // With an ordinary spread the corner pixel belongs to the frame and is opaque.
    EXPECT_EQ(f.preview.SpreadBitmap().pixel(0, 0), 0xFFD3D1DDu);
    if (const std::string file = fwtest::BuildFile("productpreview.png"); !file.empty())
        f.preview.grab().save(QString::fromStdString(file));

    f.preview.m_ProductType.m_transparentSpread.m_value = 1;
    // The flag takes effect when the spread is shown again; the corner then has no frame and is
    // fully transparent.
    f.preview.ShowSpread(f.inner.get());
    EXPECT_EQ(qAlpha(f.preview.SpreadBitmap().pixel(0, 0)), 0);
}

} // namespace

namespace {

using namespace fw;

TEST(CProdSpreadContainer, EditPhotoWorksOnACopyAndLoadsTheResult)
{
    fwtest::SpreadFixture f;   // for the libraries and a photo folder
    const std::string photo = fwtest::MakePhoto(f.dir / "camera" / "edit.jpg", 160, 120, QColor(20, 20, 200));
    CProdSpreadContainer container;
    CProdSpread& spread = f.PrepareContainer(container);
    auto node = fwtest::MakeSpreadNode(2, 2, {fwtest::PageSpec{2, 5, 1}, fwtest::PageSpec{2, 5, 1}});
    fwtest::AddPhoto(GetSpreadPageNode(node.get(), 1), 1, photo, 160, 120);
    ASSERT_EQ(spread.LoadFromXml(f.productFolder.string(), node.get()), 0);
    // Control 21001 is frame 1 on page 1. The edit message names no picture, so the selection
    // decides which one is edited.
    spread.Select(spread.FindById(21001));

    std::string edited;
    QSizeF shape;
    // Stands in for the photo editor. The hook is static and captures local variables by
    // reference, so it must be cleared before the test returns. It overwrites the file it is given
    // with plain yellow and reports whether saving worked.
    CProdSpreadContainer::SetEditPhotoHook([&edited, &shape](const std::string& path, int, QSizeF frameShape) {
        edited = path;
        shape = frameShape;
        QImage image(160, 120, QImage::Format_RGB32);
        image.fill(QColor(250, 250, 0));
        return image.save(QString::fromStdString(path), "JPEG");
    });
    // Set to a different value beforehand, so the 2 checked later can be told apart from what was
    // there.
    spread.SetModified(3);
    PostWindowMessage(&container, kMsgContainerEditPhoto);
    QCoreApplication::processEvents();
    CProdSpreadContainer::SetEditPhotoHook(nullptr);

    // If the hook never ran, the path would be empty and the checks below would prove nothing.
    ASSERT_FALSE(edited.empty());
    EXPECT_NE(edited, photo);
    // The crop is offered the frame's own shape, in the template's millimetres.
    EXPECT_EQ(shape, QSizeF(120, 90));
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::path(edited).parent_path()));   // the copy's folder is gone
    CProdPict* pict = spread.FindPict(1, 1);
    // Although the edited copy was loaded, the picture still names the user's own photo as its
    // original.
    EXPECT_EQ(pict->GetOriginalFileName(), photo);
    EXPECT_EQ(spread.GetModified(), 2);
    const QImage visible = pict->CopyVisibleToBitmap();
    // The yellow from the hook has a green value of 250 and the blue photo one of 20, so this
    // shows that the edited picture was loaded. The wide margin allows for JPEG loss.
    EXPECT_GT(qGreen(visible.pixel(visible.width() / 2, visible.height() / 2)), 200);
    // The photo the user picked is untouched.
    EXPECT_EQ(QImage(QString::fromStdString(photo)).pixelColor(120, 60).blue() > 150, true);
}

} // namespace

namespace {

using namespace fw;

// A crop the customer chose is placed as cropped: one of the frame's shape
// fills it exactly, any other is shown whole rather than cut again.
TEST(CProdSpreadContainer, ACropIsPlacedAsTheCustomerCutIt)
{
    fwtest::SpreadFixture f;
    const std::string photo = fwtest::MakePhoto(f.dir / "camera" / "crop.jpg", 1200, 900, QColor(200, 40, 40));
    struct Frame {
        const char* name;
        double w, h;
    };
    struct Crop {
        const char* name;
        int w, h;   // 0: the frame's shape
    };
    // Three frames and five crops give 15 combinations, each with a container of its own so that
    // no state carries over.
    const Frame frames[] = {{"portrait", 60, 90}, {"landscape", 90, 60}, {"square", 80, 80}};
    const Crop crops[] = {{"frame shape", 0, 0}, {"square", 600, 600}, {"10 x 15 upright", 400, 600},
                          {"10 x 15 across", 600, 400}, {"panorama", 900, 300}};
    for (const Frame& frame : frames)
        for (const Crop& crop : crops) {
            SCOPED_TRACE(std::string(frame.name) + " frame, " + crop.name + " crop");
            CProdSpreadContainer container;
            CProdSpread& spread = f.PrepareContainer(container);
            container.show();
            QCoreApplication::processEvents();
            // A page of its own layout: one picture frame that fills.
            auto node = fwtest::MakeSpreadNode(2, 2, {fwtest::PageSpec{2, 5, 1}, fwtest::PageSpec{2, 5, 1}});
            CXmlNode* page = GetSpreadPageNode(node.get(), 1);
            // A template inside the page gives it a layout of its own, so each frame size can be
            // tried without changing the product.
            CXmlNode* own = page->AddChild("template");
            CXmlNode* image = own->AddChild("image");
            image->AddChildInt("id", 1);
            image->AddTextChild("left", "20.00");
            image->AddTextChild("top", "20.00");
            image->AddTextChild("width", QString::number(frame.w, 'f', 2).toStdString());
            image->AddTextChild("height", QString::number(frame.h, 'f', 2).toStdString());
            image->AddChildInt("zindex", 1);
            image->AddChildInt("fill", 1);
            fwtest::AddPhoto(page, 1, photo, 1200, 900)->AddChildInt("fill", 1);
            ASSERT_EQ(spread.LoadFromXml(f.productFolder.string(), node.get()), 0);
            container.RecalcLayout();
            QCoreApplication::processEvents();
            CProdPict* pict = spread.FindPict(1, 1);
            ASSERT_NE(pict, nullptr);
            // The starting point for each crop: the frame fills, so a 0 found later was set by
            // placing the crop.
            ASSERT_EQ(pict->GetFill(), 1);
            // The frame on the page has its template's shape.
            EXPECT_NEAR(double(pict->GetWidth()) / pict->GetHeight(), frame.w / frame.h, 0.03);
            spread.Select(pict);
            QSize cut;
            CProdSpreadContainer::SetEditPhotoHook([&](const std::string& path, int, QSizeF shape) {
                // The frame's shape times 10 gives a 60 x 90 frame a crop of 600 x 900 pixels.
                cut = crop.w ? QSize(crop.w, crop.h) : QSize(qRound(shape.width() * 10), qRound(shape.height() * 10));
                QImage image(cut, QImage::Format_RGB32);
                image.fill(QColor(40, 200, 40));
                return image.save(QString::fromStdString(path), "JPEG");
            });
            PostWindowMessage(&container, kMsgContainerEditPhoto);
            QCoreApplication::processEvents();
            // The hook refers to variables of this pass, so it has to go before they do.
            CProdSpreadContainer::SetEditPhotoHook(nullptr);
            // Matching sizes prove that the cut picture was loaded and the 1200 x 900 photo
            // replaced.
            ASSERT_EQ(QSize(pict->GetImageWidth(), pict->GetImageHeight()), cut);
            // What the page shows and the lab gets is the whole crop (up to
            // the rounding of the frame's pixels on the screen).
            const PictViewRect shown = pict->GetVisibleImageRect();
            // One percent of slack for the screen's rounding: 6 pixels for a crop 600 wide.
            const int dx = cut.width() / 100, dy = cut.height() / 100;
            EXPECT_LE(std::abs(shown.left), dx);
            EXPECT_LE(std::abs(shown.top), dy);
            EXPECT_GE(shown.right, cut.width() - dx);
            EXPECT_GE(shown.bottom, cut.height() - dy);
            // Of the frame's shape it still fills the frame.
            if (!crop.w) {
                EXPECT_EQ(pict->GetFill(), 1);
            }
            // A crop with fixed numbers can still match its frame, such as 600 x 600 in the square
            // or 400 x 600 in the 60 x 90 one. Where the picture still fills, the checks for a
            // whole placement do not apply.
            if (pict->GetFill() != 0)
                continue;
            // Placed whole, it stays so once saved and opened again; another
            // picture dropped into the frame later fills it as any frame does.
            const std::unique_ptr<CXmlNode> saved = spread.SaveToXml(f.productFolder.string());
            ASSERT_EQ(spread.LoadFromXml(f.productFolder.string(), saved.get()), 0);
            container.RecalcLayout();
            // Loading may replace the controls, so the picture is looked up again instead of using
            // the earlier pointer.
            pict = spread.FindPict(1, 1);
            ASSERT_NE(pict, nullptr);
            ASSERT_EQ(QSize(pict->GetImageWidth(), pict->GetImageHeight()), cut);
            EXPECT_EQ(pict->GetFill(), 0);
            // Dropping another picture ends the whole placement: the frame fills again. In the 60
            // x 90 frame the 1200 x 900 photo can then show a part of about 600 x 900.
            ASSERT_EQ(pict->DropContent(photo, nullptr, 1, 0), 1);
            EXPECT_EQ(pict->GetFill(), 1);
            const PictViewRect filled = pict->GetVisibleImageRect();
            // A frame is filled without distortion when the visible part has the frame's
            // proportions.
            EXPECT_NEAR(double(filled.right - filled.left) / (filled.bottom - filled.top), frame.w / frame.h, 0.03);
        }
}

TEST(IsCropOfAnotherShape, TurnsAndTheFramesShapeAreNoOtherShape)
{
    EXPECT_FALSE(IsCropOfAnotherShape(QSize(4000, 3000), QSize(4000, 3000), QSizeF(60, 90)));   // not cut
    EXPECT_FALSE(IsCropOfAnotherShape(QSize(4000, 3000), QSize(3000, 4000), QSizeF(60, 90)));   // turned
    // 2000 / 3000 equals 60 / 90, so the photo was cut but fits the frame exactly.
    EXPECT_FALSE(IsCropOfAnotherShape(QSize(4000, 3000), QSize(2000, 3000), QSizeF(60, 90)));   // the frame's shape
    // A square cut matches neither the 4:3 original, upright or turned, nor the 2:3 frame.
    EXPECT_TRUE(IsCropOfAnotherShape(QSize(4000, 3000), QSize(3000, 3000), QSizeF(60, 90)));
    // Without a known original size no crop can be recognised, so the answer is false.
    EXPECT_FALSE(IsCropOfAnotherShape(QSize(), QSize(3000, 3000), QSizeF(60, 90)));
}

} // namespace
