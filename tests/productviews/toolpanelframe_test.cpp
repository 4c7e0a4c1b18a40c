// The main window with its real tool panel: the photo list of a folder
// beside the photo editor and beside a product, laid out over the Photos
// page and drawn with its thumbnails.

#include "app/mainframe.h"
#include "app/photobrowserhost.h"
#include "app/photoeditorhost.h"
#include "common/labappenv.h"
#include "photos/mainview.h"
#include "photos/thumbnaillistview.h"
#include "productviewfixture.h"
#include "productviews/albumview.h"
#include "productviews/registerviews.h"
#include "productviews/toolview.h"

#include <gtest/gtest.h>

#include <QTest>

#include <QCoreApplication>
#include <QImage>
#include <QPointer>
#include <QScrollBar>

#include <cstdlib>

namespace fs = std::filesystem;
using namespace fw;
using fwtest::WaitUntil;

namespace {

const auto* const kEnv = ::testing::AddGlobalTestEnvironment(new fwtest::LabAppEnvironment);

const QColor kColours[] = {QColor(200, 40, 40), QColor(40, 160, 60), QColor(40, 60, 200), QColor(220, 200, 30)};
constexpr int kPictures = 4;

// The frame as the program makes it, its tool panel the registered one,
// with a folder of four pictures as the newest recent folder.
class FramePanel {
public:
    FramePanel()
    {
        RegisterToolViewClass();
        RegisterProductViews();
        CFramewrightApp& app = fwtest::LabApp();
        app.m_Config.SetValue("TOP_HEIGHT", "120");
        fs::create_directories(pictures);
        for (int i = 0; i < kPictures; ++i) {
            QImage image(160, 120, QImage::Format_RGB32);
            image.fill(kColours[i]);
            image.save(QString::fromStdString((pictures / ("pic" + std::to_string(i) + ".jpg")).string()), "JPEG");
        }
        f.doc->AddRecentFolder(pictures.string());
        frame = new CMainFrame(f.doc.get());
        frame->Client()->resize(1200, 800);
        editorHost = std::make_unique<CPhotoEditorHost>(f.doc.get(), frame);
        browserHost = std::make_unique<CPhotoBrowserHost>(f.doc.get(), frame);
        SetPhotoEditorHost(editorHost.get());
        SetPhotoBrowserHost(browserHost.get());
        created = frame->OnCreateClient();
        frame->resize(1200, 800);
        frame->show();
        tools = qobject_cast<CToolView*>(frame->GetToolView());
    }
    ~FramePanel()
    {
        delete frame.data();
        SetPhotoEditorHost(nullptr);
        SetPhotoBrowserHost(nullptr);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        fwtest::LabApp().m_Config.SetValue("TOP_HEIGHT", "");
    }
    CThumnailListView* List() const { return tools ? tools->GetThumbnailList() : nullptr; }

    fwtest::ViewFixture f;
    fwtest::TempDir dir;
    fs::path pictures = dir / "pictures";
    QPointer<CMainFrame> frame;
    std::unique_ptr<CPhotoEditorHost> editorHost;
    std::unique_ptr<CPhotoBrowserHost> browserHost;
    bool created = false;
    CToolView* tools = nullptr;
};

QWidget* ControlOf(CToolView& tools, int id)
{
    for (QWidget* w : tools.GetForm()->findChildren<QWidget*>())
        if (w->property("controlId").toInt() == id)
            return w;
    return nullptr;
}

// The list fills the Photos page from under the slider down to the rows
// below it (or the panel's foot), and every picture of the folder shows as
// a thumbnail in its colour.
void ExpectPhotosPageWithThumbnails(CToolView& tools, int floor)
{
    CThumnailListView* list = tools.GetThumbnailList();
    ASSERT_NE(list, nullptr);
    ASSERT_TRUE(list->isVisible());
    QWidget* slider = ControlOf(tools, CToolView::kIdSlider);
    ASSERT_TRUE(slider && slider->isVisible());
    const QRect client = tools.viewport()->rect();
    // The slider lies inside the panel, between the buttons above and the list.
    EXPECT_TRUE(client.contains(slider->geometry())) << slider->geometry().x() << "," << slider->geometry().width();
    EXPECT_GT(slider->width(), client.width() / 2);
    const QRect area = list->geometry();
    EXPECT_GT(area.top(), slider->geometry().bottom());
    EXPECT_LE(area.top() - slider->geometry().bottom(), 40);
    EXPECT_TRUE(client.contains(area)) << area.x() << "," << area.y() << " " << area.width() << "x" << area.height();
    EXPECT_GE(area.width(), client.width() - 20);
    EXPECT_GE(area.bottom(), floor - 25) << "down to " << floor;
    EXPECT_LT(area.bottom(), floor);

    // A view that starts reads its folder again, away from the window.
    ASSERT_TRUE(WaitUntil([&] { return !list->IsFilling() && list->GetItemCount() == kPictures; }, 30000))
        << list->GetItemCount();
    // Thumbnails arrive from the readers.
    ASSERT_TRUE(QTest::qWaitFor([&] { return list->GetLoadQueueLength() == 0; }, 10000));
    QCoreApplication::processEvents();
    const QImage shot = list->viewport()->grab().toImage();
    const QPoint scroll(list->horizontalScrollBar()->value(), list->verticalScrollBar()->value());
    int shown = 0;
    for (int i = 0; i < kPictures; ++i) {
        const QRect cell = list->GetItem(i)->GetRectInHost().translated(-scroll);
        const std::string name = fs::path(list->GetItemFileName(i)).filename().string();
        const QColor want = kColours[name[3] - '0'];
        const QColor got = shot.pixelColor(cell.center() * shot.devicePixelRatio());
        const bool drawn = list->viewport()->rect().contains(cell) && list->ItemHasImage(i) &&
                           std::abs(got.red() - want.red()) < 40 && std::abs(got.green() - want.green()) < 40 &&
                           std::abs(got.blue() - want.blue()) < 40;
        EXPECT_TRUE(drawn) << name << " at " << cell.x() << "," << cell.y();
        shown += drawn ? 1 : 0;
    }
    EXPECT_EQ(shown, kPictures);
}

} // namespace

TEST(ToolPanelInTheFrame, PhotoListBesideTheEditorAndBesideAProduct)
{
    FramePanel p;
    ASSERT_TRUE(p.created);
    ASSERT_NE(p.tools, nullptr) << "the registered panel, not the frame's plain one";
    ASSERT_TRUE(WaitUntil([&] { return p.List() && p.List()->GetItemCount() == kPictures; }, 30000));

    // The demo started with a picture: the editor, the folder in the panel.
    ASSERT_EQ(p.frame->SwitchView(&CMainView::staticMetaObject), 1);
    p.frame->ShowPanes(1, 1, 1);
    auto* editor = dynamic_cast<CMainView*>(p.frame->GetMainView());
    ASSERT_NE(editor, nullptr);
    ASSERT_TRUE(WaitUntil([&] { return !editor->GetPath().empty() && p.tools->AreThumbnailsShown(); }, 30000));
    EXPECT_FALSE(p.tools->IsProductMode());
    QCoreApplication::processEvents();
    EXPECT_FALSE(ControlOf(*p.tools, CToolView::kIdSelectAll)->isVisible());
    ExpectPhotosPageWithThumbnails(*p.tools, p.tools->viewport()->height());
    if (const std::string file = fwtest::BuildPicture("photo-browser.png"); !file.empty())
        p.frame->grab().save(QString::fromStdString(file));

    // A new album beside it: the same list between the selection buttons
    // and Add photos.
    CFramewrightApp& app = fwtest::LabApp();
    app.SetSetting("product_folder", "");
    app.SetSetting("productcode", "ALB-A4");
    app.SetSetting("predefprodid", "3");
    app.SetSetting("product_classification", "2");
    ASSERT_EQ(p.frame->SwitchView(&CAlbumViewMorvane::staticMetaObject), 1);
    p.frame->ShowPanes(1, 1, 1);
    ASSERT_TRUE(WaitUntil([&] { return p.tools->IsProductMode() && p.tools->AreThumbnailsShown(); }, 30000));
    QCoreApplication::processEvents();
    QWidget* addPhotos = ControlOf(*p.tools, CToolView::kIdAddPhotos);
    ASSERT_TRUE(addPhotos && addPhotos->isVisible());
    EXPECT_LT(ControlOf(*p.tools, CToolView::kIdSelectAll)->geometry().bottom(),
              ControlOf(*p.tools, CToolView::kIdSlider)->y());
    ExpectPhotosPageWithThumbnails(*p.tools, addPhotos->y());
    if (const std::string file = fwtest::BuildPicture("toolpanel_frame_album.png"); !file.empty())
        p.frame->grab().save(QString::fromStdString(file));
}
