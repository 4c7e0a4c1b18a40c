#include "photos/selectphotosview.h"

#include "browsingfixture.h"
#include "controls/appaccess.h"
#include "photos/fileopendlg.h"
#include "photos/pictureimport.h"
#include "platform/qt/postmessage.h"

#include <gtest/gtest.h>

#include <memory>

using namespace fw;
using fwtest::BrowsingFixture;
namespace fs = std::filesystem;

namespace {

// The product views' side as a script: an album with 1 cover frame, 20
// inner frames and 10 more on the pages still to add.
class AlbumLink : public IProductViewsLink {
public:
    int cover = 1, inner = 20, extra = 10;
    int queued = 0;
    bool createOk = true;
    bool hasProduct = true;
    int createdWithCount = -1;
    int autoFill = -1;
    std::vector<ProductPhoto> designerPhotos;
    void CountWantedPhotos(CBaseView* designer, int& least, int& most) override
    {
        least = designer ? 7 : cover + inner;
        most = designer ? 10 : cover + inner + extra;
    }
    std::vector<ProductPhoto> GetPhotoItems(CBaseView*) override { return designerPhotos; }
    void ApplyPictureAsBackground(const std::string&, int) override {}
    int CountCoverSlotsOfNewProduct() override { return cover; }
    bool HasNewProduct() override { return hasProduct; }
    void QueueNewProductContent() override { ++queued; }
    void SetAutoFillNewProduct(int choice) override { autoFill = choice; }
    bool CreateProduct(QWidget*, int photos, int& fill) override
    {
        createdWithCount = photos;
        fill = 0;
        return createOk;
    }
};

// A cached designer that may refuse to be left.
class DesignerView : public CBaseView {
public:
    int answer = 0;
    int asked = 0;
    int QueryLeave() override
    {
        ++asked;
        return answer;
    }
    int GetViewKind() override { return 20; }
};

struct SelectFixture : BrowsingFixture {
    AlbumLink link;
    std::unique_ptr<CThumnailListView> toolList = std::make_unique<CThumnailListView>();
    std::unique_ptr<CSelectPhotosView> view;

    SelectFixture()
    {
        SetProductViewsLink(&link);
        toolList->SetMode(kListToolPanel);
        host.toolList = toolList.get();
        view = std::make_unique<CSelectPhotosView>();
        host.selection = view.get();
        view->resize(1000, 640);
        view->show();
        view->OnInitialUpdate();
        QCoreApplication::processEvents();
    }
    ~SelectFixture()
    {
        view.reset();
        SetProductViewsLink(nullptr);
    }
    void AddByDialog(const std::vector<std::string>& names)
    {
        seams.open = [this, names](OpenPicturesRequest& request) {
            request.pictures.clear();
            for (const std::string& n : names)
                request.pictures.push_back(Picture(n, 60, 40, "PNG"));
            request.folder = dir.path().string();
            request.viewStyle = 3;
            return 1;
        };
        view->OnAddPhotos();
    }
};

} // namespace

TEST(SelectPhotos, WantedCountsAndTheCoverSlot)
{
    SelectFixture f;
    f.app.m_LanguageTexts.SetValue("SELECTPHOTO_SIZEINFO1", "Between");
    EXPECT_EQ(f.view->WantedMinimum(), 21);
    EXPECT_EQ(f.view->WantedMaximum(), 31);
    EXPECT_TRUE(f.view->FooterText().contains(QStringLiteral(" 21 ")));
    EXPECT_TRUE(f.view->FooterText().contains(QStringLiteral(" 31 ")));
    EXPECT_EQ(f.view->List()->GetCoverCount(), 1);

    // A designer cached by the frame: its own counts.
    DesignerView designer;
    f.host.product = &designer;
    f.view->ComputeWantedCounts();
    EXPECT_EQ(f.view->WantedMinimum(), 7);
    EXPECT_EQ(f.view->WantedMaximum(), 10);
    f.host.product = nullptr;

    // A product of one number of photos (a card) says it once.
    for (int n : {1, 3}) {
        f.link.cover = n;
        f.link.inner = f.link.extra = 0;
        f.view->ComputeWantedCounts();
        EXPECT_TRUE(f.view->FooterText().startsWith(n == 1 ? QStringLiteral("This product takes 1 photo.")
                                                          : QStringLiteral("This product takes 3 photos.")))
            << f.view->FooterText().toStdString();
    }

    // My pictures before any product: no counts to tell.
    f.link.cover = f.link.inner = f.link.extra = 0;
    f.view->ComputeWantedCounts();
    EXPECT_EQ(f.view->FooterText(), AppText("SELECTPHOTO_NUMBERIMAGES"));
}

// The picture dialog's Cameras: the device choice opens, and what it brings
// (a card viewed in place, or copied into a folder) joins the selection.
TEST(SelectPhotos, CamerasOpenTheDeviceChoiceAndItsPicturesJoinTheSelection)
{
    struct Devices : IImportRoadSeams {
        DeviceChoice choice;
        std::string target;
        int chosen = 0;
        bool IsRemovable(const std::string&) override { return false; }
        int AskOpenRemovable(QWidget*, bool&) override { return IDCANCEL; }
        int CopyWhere(QWidget*, std::string& t) override
        {
            t = target;
            return IDOK;
        }
        int SelectSource(QWidget*, CTwain&, DeviceChoice& c) override
        {
            ++chosen;
            c = choice;
            return IDOK;
        }
    } devices;
    SetImportRoadSeams(&devices);
    SelectFixture f;
    f.Picture("card/DCIM/a.jpg", 60, 40, "JPG");
    f.Picture("card/DCIM/b.jpg", 60, 40, "JPG");
    f.seams.open = [](OpenPicturesRequest&) { return static_cast<int>(CFileOpenDlg::kResultCamera); };

    devices.choice = {(f.dir / "card").string(), false, false};
    f.view->OnAddPhotos();
    EXPECT_EQ(devices.chosen, 1);
    EXPECT_EQ(fwtest::Names(*f.view->List()), (std::vector<std::string> {"a.jpg", "b.jpg"}));
    EXPECT_TRUE(f.view->Control(CSelectPhotosView::kIdContinue)->isVisible());

    // Copied first: the copies join, the pictures already chosen stay once.
    std::filesystem::create_directories(f.dir / "copied");
    devices.choice = {(f.dir / "card/DCIM").string(), true, false};
    devices.target = (f.dir / "copied").string();
    f.view->OnAddPhotos();
    ASSERT_NE(f.view->Import(), nullptr);
    ASSERT_TRUE(f.view->Import()->WaitForCopy(30000));
    QCoreApplication::processEvents();
    EXPECT_EQ(f.view->List()->GetItemCount(), 4);
    EXPECT_EQ(f.view->List()->GetItemFileName(3), (f.dir / "copied" / "b.jpg").string());
    SetImportRoadSeams(nullptr);
}

TEST(SelectPhotos, EmptyAndFilledAndContentQueuedOnce)
{
    SelectFixture f;
    EXPECT_FALSE(f.view->Control(CSelectPhotosView::kIdContinue)->isVisible());
    EXPECT_FALSE(f.view->Control(CSelectPhotosView::kIdRemove)->isVisible());
    EXPECT_FALSE(f.view->Control(CSelectPhotosView::kIdSelectAll)->isVisible());
    EXPECT_TRUE(f.view->Control(CSelectPhotosView::kIdAddLarge)->isVisible());
    // The cover box shows with the first photo: until then the intro does not speak of it.
    ASSERT_GT(f.view->List()->GetCoverCount(), 0);
    ASSERT_FALSE(AppText("SELECTPHOTO_INTROTEXT_NOCOVER").isEmpty());
    EXPECT_EQ(f.view->IntroText(), AppText("SELECTPHOTO_INTROTEXT_NOCOVER"));
    if (const std::string out = BrowsingFixture::OutputPath("selectphotos-empty.png"); !out.empty())
        f.view->grab().save(QString::fromStdString(out));

    f.AddByDialog({"one.png"});
    EXPECT_EQ(f.view->List()->GetItemCount(), 1);
    EXPECT_EQ(f.view->IntroText(), AppText("SELECTPHOTO_INTROTEXT"));
    EXPECT_TRUE(f.view->Control(CSelectPhotosView::kIdContinue)->isVisible());
    EXPECT_TRUE(f.view->Control(CSelectPhotosView::kIdRemove)->isVisible());
    EXPECT_FALSE(f.view->Control(CSelectPhotosView::kIdAddLarge)->isVisible());
    EXPECT_EQ(f.host.recent, (std::vector<std::string> {f.dir.path().string()}));
    EXPECT_EQ(f.editorHost.profile["GetPictures\nviewstyle"], 3);

    f.AddByDialog({"two.png", "three.png", "four.png"});
    EXPECT_EQ(f.view->List()->GetItemCount(), 4);
    EXPECT_EQ(f.link.queued, 1) << "the product's content is queued once per view";

    // OK with no pictures tells the user.
    f.seams.open = [](OpenPicturesRequest&) { return 1; };
    f.view->OnAddPhotos();
    EXPECT_EQ(f.questions.boxes, (std::vector<std::string> {"GETPICTURES_NOPICTURES"}));

    f.view->SetThumbnailSize(50);
    EXPECT_EQ(f.view->List()->GetThumbSize(), QSize(50, 50));
    f.view->SetThumbnailSize(118);
    QCoreApplication::processEvents();
    if (const std::string out = BrowsingFixture::OutputPath("selectphotos.png"); !out.empty())
        f.view->grab().save(QString::fromStdString(out));

    f.view->List()->SelectAll();
    f.view->OnRemove();
    EXPECT_EQ(f.view->List()->GetItemCount(), 0);
    EXPECT_TRUE(f.view->Control(CSelectPhotosView::kIdAddLarge)->isVisible());
}

// On a small and a large screen the painted texts keep clear of the
// controls: Back and Continue beside the footer panel, the row of links and
// Remove before the counts, the move hint before the size slider.
TEST(SelectPhotos, TextsClearOfTheControlsOnSmallAndLargeScreens)
{
    SelectFixture f;
    f.AddByDialog({"one.png", "two.png"});
    for (const QSize size : {QSize(1004, 600), QSize(1900, 900)}) {
        SCOPED_TRACE(size.width());
        f.view->resize(size);
        QCoreApplication::processEvents();
        const QRect footer = f.view->FooterPanel();
        const QRect counts = f.view->CountsRect();
        for (int id : {CSelectPhotosView::kIdBack, CSelectPhotosView::kIdContinue}) {
            EXPECT_FALSE(f.view->Control(id)->geometry().intersects(footer)) << id;
        }
        for (int id : {CSelectPhotosView::kIdMarkLabel, CSelectPhotosView::kIdSelectAll,
                       CSelectPhotosView::kIdFooterLabel, CSelectPhotosView::kIdSelectNone,
                       CSelectPhotosView::kIdRemove}) {
            const QRect control = f.view->Control(id)->geometry();
            EXPECT_TRUE(footer.contains(control.center())) << id;
            EXPECT_FALSE(control.intersects(counts)) << id;
        }
        // Room for the counts, in two lines at most.
        EXPECT_GE(counts.width(), 230);
        const QRect slider = f.view->Control(CSelectPhotosView::kIdSlider)->geometry();
        EXPECT_LT(f.view->HintRect().right(), slider.left() - 40) << "the hint runs into the size images";
        EXPECT_FALSE(f.view->HintRect().intersects(f.view->IntroRect()));
        if (const std::string out =
                BrowsingFixture::OutputPath("selectphotos-" + std::to_string(size.width()) + ".png");
            !out.empty())
            f.view->grab().save(QString::fromStdString(out));
    }
}

TEST(SelectPhotos, ContinueAndLeaving)
{
    SelectFixture f;
    f.AddByDialog({"a.png", "b.png"});

    // Continue for a new product: the dialog gets the photo count, the tool
    // panel's list takes the photos, the product page opens.
    f.view->OnContinue();
    EXPECT_EQ(f.link.createdWithCount, 2);
    EXPECT_EQ(f.link.autoFill, 0);
    EXPECT_EQ(f.toolList->GetItemCount(), 2);
    EXPECT_EQ(f.host.pages, (std::vector<std::string> {"product.htm"}));

    // After Continue the next switch is not intercepted...
    DesignerView designer;
    f.host.product = &designer;
    EXPECT_EQ(f.view->CanLeave(), 0);
    EXPECT_EQ(f.host.productShown, 0);
    // ...later the cached designer comes back and answers for itself.
    designer.answer = 1;
    EXPECT_EQ(f.view->CanLeave(), 1);
    EXPECT_EQ(f.host.productShown, 1);
    EXPECT_EQ(designer.asked, 1);
    f.host.product = nullptr;

    // A cancelled create-product dialog changes nothing.
    SelectFixture g;
    g.AddByDialog({"c.png"});
    g.link.createOk = false;
    g.view->OnContinue();
    EXPECT_FALSE(g.view->IsContinuing());
    EXPECT_TRUE(g.host.pages.empty());
}

TEST(SelectPhotos, RefillsFromTheDesignerWhenShownAgain)
{
    SelectFixture f;
    DesignerView designer;
    f.host.product = &designer;
    // The designer's photos: one chosen for the cover, and two renamed or
    // deleted in their folder meanwhile.
    const std::string gone = (f.dir.path() / "IMG_0012.JPG").string();
    f.link.designerPhotos = {{f.Picture("d1.png", 30, 20, "PNG"), {}},
                             {f.Picture("cover.png", 30, 20, "PNG"), {}, 1},
                             {gone, {}},
                             {(f.dir.path() / "IMG_0013.JPG").string(), {}},
                             {f.Picture("d2.png", 30, 20, "PNG"), {}}};
    f.view->List()->OnInitialUpdate();
    f.questions.boxes.clear();
    SendWindowMessage(f.view.get(), kMsgReloadFromOwner);
    EXPECT_EQ(f.view->List()->GetItemCount(), 3);
    EXPECT_EQ(f.view->WantedMinimum(), 7);
    // The cover's photo is in the cover box again.
    const std::vector<CThumbnailItem*> cover = f.view->List()->GetItemsOfGroup(1);
    ASSERT_EQ(cover.size(), 1u);
    EXPECT_EQ(fs::path(cover.front()->GetPath()).filename(), "cover.png");
    // The gone photos are named, once the view shows.
    QCoreApplication::processEvents();
    ASSERT_EQ(f.questions.boxes.size(), 1u);
    EXPECT_NE(f.questions.boxes.front().find("IMG_0012.JPG\nIMG_0013.JPG"), std::string::npos) << f.questions.boxes.front();
    f.host.product = nullptr;
}

// Photos gathered before any product was chosen: Continue asks nothing and
// takes them to the products; the next selection for a product starts with
// them, once. Back to a cached designer is a return, not a leave.
TEST(SelectPhotos, PicturesForNoProductGoAlongToTheNextProduct)
{
    SelectFixture f;
    f.link.hasProduct = false;
    f.AddByDialog({"a.png", "b.png"});
    const std::vector<std::string> names = {f.view->List()->GetItemFileName(0), f.view->List()->GetItemFileName(1)};
    f.view->OnContinue();
    EXPECT_EQ(f.link.createdWithCount, -1);
    EXPECT_EQ(f.host.pages, (std::vector<std::string> {"default.htm"}));
    EXPECT_EQ(f.view->CanLeave(), 0);

    SelectFixture next;
    ASSERT_EQ(next.view->List()->GetItemCount(), 2);
    EXPECT_EQ(next.view->List()->GetItemFileName(0), names[0]);
    EXPECT_EQ(next.view->List()->GetItemFileName(1), names[1]);
    SelectFixture later;
    EXPECT_EQ(later.view->List()->GetItemCount(), 0);

    DesignerView designer;
    later.host.product = &designer;
    later.view->OnCommand(CSelectPhotosView::kIdBack);
    EXPECT_EQ(later.view->CanLeave(), 0);
    EXPECT_EQ(designer.asked, 0);
    later.host.product = nullptr;
}
