// The album and card designers, automatic filling and the new-product dialogs.

#include "designerfixture.h"
#include "controls/appaccess.h"
#include "controls/dunmerelistctrl.h"
#include "controls/skinnedsliderctrl.h"
#include "productviews/dlgaskstartmonth.h"
#include "productviews/dlgcreateproduct.h"
#include "productviews/registerviews.h"
#include "app/mainframe.h"
#include "spread/windows/prodspreadcontainer.h"

#include <QComboBox>
#include <QGuiApplication>
#include <QScreen>
#include <QLabel>
#include <QAbstractButton>
#include <QRadioButton>

#include <gtest/gtest.h>

#include <algorithm>

using namespace fw;
using namespace fwtest;

namespace {

using Album = Scripted<CAlbumViewMorvane>;
using Card = Scripted<CCardViewMorvane>;

std::vector<int> SpreadIds(CProductBaseView& view)
{
    std::vector<int> ids;
    for (int i = 0; i < view.GetSpreadCount(); ++i)
        ids.push_back(GetSpreadId(view.GetSpreadNode(i)));
    return ids;
}

// Gives the album n spreads per click and a page limit relative to its pages now.
void SetLimits(Album& album, int n, int roomPages, int minPages = 0)
{
    album.m_ProductType.m_numSpreadsToAdd.SetValue(n);
    album.m_ProductType.m_maxPages.SetValue(album.CountPages() + roomPages);
    album.m_ProductType.m_minPages.SetValue(minPages);
}

// The photo list's pictures of group 0, selected ones only when asked.
class SelectingPhotoList : public FakePhotoList {
public:
    // Pictures chosen for the cover (group 1); the rest are group 0.
    std::set<int> coverGroup;
    void CollectFileNames(std::map<int, std::string>& out, int group, int selectedOnly) const override
    {
        for (size_t i = 0; i < files.size(); ++i) {
            const int index = static_cast<int>(i);
            if ((coverGroup.count(index) ? 1 : 0) != group)
                continue;
            if (selectedOnly != 1 || selected.count(index))
                out[index] = files[i];
        }
    }
};

std::string SamplePhoto(int n)
{
    char leaf[16];
    std::snprintf(leaf, sizeof leaf, "%06d.jpg", n);
    return (LabFolder() / "Products" / "Album" / "000001" / leaf).string();
}

} // namespace

TEST(AlbumView, AddsWithinTheLimitsAtTheRightPlace)
{
    ViewFixture f;
    std::unique_ptr<Album> holder;
    Album& album = OpenView(f, holder, "ALB-A4", 3, 2);
    ASSERT_EQ(album.GetSpreadCount(), 3);
    EXPECT_EQ(album.GetViewKind(), 20);
    EXPECT_EQ(album.GetAutoFillSpreadPos(), 2);   // the last inner predefined spread
    const int pages = album.CountPages();

    // Two spreads of two pages do not fit into two more pages.
    SetLimits(album, 2, 2);
    album.UpdatePageButtons();
    EXPECT_FALSE(album.CanAddPage());
    EXPECT_FALSE(album.GetAddPageButton()->isEnabled());
    CProdSpreadState::PhotoList none;
    EXPECT_EQ(album.AddPagesAt(0, none), -1);
    EXPECT_EQ(album.GetSpreadCount(), 3);

    // Four more pages: two spreads, before the first inner spread although the cover is selected.
    SetLimits(album, 2, 4);
    album.SelectSpread(0);
    album.SetModifiedState(3);
    const std::vector<int> before = SpreadIds(album);
    EXPECT_EQ(album.AddPagesAt(0, none), 2);
    EXPECT_EQ(album.GetSpreadCount(), 5);
    EXPECT_EQ(album.CountPages(), pages + 4);
    EXPECT_EQ(album.GetModifiedState(), 2);
    EXPECT_EQ(album.GetCurrentSpread(), 0);
    EXPECT_EQ(SpreadIds(album)[0], before[0]);
    EXPECT_EQ(SpreadIds(album)[3], before[1]);
    EXPECT_FALSE(album.CanAddPage());
    // Captions count pages after the cover.
    EXPECT_EQ(album.GetSpreadList()->GetItem(1)->GetCaption(), "Page 1 - 2");

    // After an inner spread: right behind it; the current entry moves with it.
    SetLimits(album, 1, 2);
    album.SelectSpread(4);
    EXPECT_EQ(album.AddPagesAt(3, none), 4);
    EXPECT_EQ(album.GetCurrentSpread(), 5);
    album.GetWorker().Resume();
}

TEST(AlbumView, PageButtonsKeepClearOfTheCoverChoice)
{
    ViewFixture f;
    std::unique_ptr<Album> holder;
    // The sample album offers three covers: the cover choice is shown.
    Album& album = OpenView(f, holder, "ALB-A4", 1, 2);
    QAbstractButton* cover = nullptr;
    for (QAbstractButton* b : album.findChildren<QAbstractButton*>())
        if (b->text() == AppText("PRODUCTVIEW_CHOOSE_CONSTELLATION"))
            cover = b;
    ASSERT_NE(cover, nullptr);
    ASSERT_FALSE(cover->isHidden());
    EXPECT_FALSE(album.GetAddPageButton()->geometry().intersects(cover->geometry()));
    EXPECT_FALSE(album.GetDeletePageButton()->geometry().intersects(cover->geometry()));
    EXPECT_FALSE(album.GetDeletePageButton()->geometry().intersects(album.GetAddPageButton()->geometry()));
}

TEST(AlbumView, TwoSpreadsPerClickUpToTwentyPages)
{
    ViewFixture f;
    // 18 of 20 pages: two more spreads would make 22.
    std::unique_ptr<Album> longer;
    Album& full = OpenView(f, longer, "ALB-SQ", 2, 2);
    ASSERT_EQ(full.CountPages(), 18);
    EXPECT_FALSE(full.CanAddPage());
    EXPECT_FALSE(full.GetAddPageButton()->isEnabled());
    EXPECT_TRUE(full.GetDeletePageButton()->isEnabled());
    full.SelectSpread(3);
    full.OnAddPage();
    EXPECT_EQ(full.CountPages(), 18);

    // 16 pages: one click adds two spreads, then the limit is reached.
    std::unique_ptr<Album> holder;
    Album& album = OpenView(f, holder, "ALB-SQ", 1, 2);
    ASSERT_EQ(album.CountPages(), 16);
    EXPECT_TRUE(album.GetAddPageButton()->isEnabled());
    album.SelectSpread(6);
    album.OnAddPage();
    EXPECT_EQ(album.CountPages(), 20);
    EXPECT_EQ(album.GetSpreadCount(), 10);
    EXPECT_EQ(album.GetCurrentSpread(), 6);
    EXPECT_FALSE(album.GetAddPageButton()->isEnabled());
    EXPECT_TRUE(WaitUntil([&] { return album.GetWorker().GetJobCount() == 0; }));
    // Removing goes back by two spreads.
    album.answers = {6};
    album.OnDeletePage();
    EXPECT_EQ(album.CountPages(), 16);
    EXPECT_TRUE(album.GetAddPageButton()->isEnabled());
}

TEST(AlbumView, DeletesBackingUpOverTheRunAndRefusesCoversAndLimits)
{
    ViewFixture f;
    std::unique_ptr<Album> holder;
    Album& album = OpenView(f, holder, "ALB-A4", 3, 2);
    ASSERT_EQ(album.GetSpreadCount(), 3);
    // The cover cannot be removed.
    album.SelectSpread(0);
    album.OnDeletePage();
    EXPECT_EQ(album.asked, std::vector<std::string>{"ALBUMVIEW_CANNOT_DELETE_FIRST"});
    EXPECT_EQ(album.GetSpreadCount(), 3);

    // Two per click, the last inner spread selected: it and the one before go.
    SetLimits(album, 2, 0, 0);
    album.SelectSpread(2);
    album.asked.clear();
    album.answers = {6};
    album.OnDeletePage();
    EXPECT_EQ(album.asked, std::vector<std::string>{"ALBUMVIEW_ASK_DELETE_PAGE_BODY"});
    EXPECT_EQ(album.GetSpreadCount(), 1);
    EXPECT_EQ(album.GetCurrentSpread(), 0);
    EXPECT_EQ(album.GetModifiedState(), 2);

    // Below the minimum nothing goes.
    std::unique_ptr<Album> second;
    Album& other = OpenView(f, second, "ALB-A4", 3, 2);
    SetLimits(other, 1, 0, other.CountPages());
    other.SelectSpread(1);
    EXPECT_FALSE(other.CanDeletePage());
    EXPECT_EQ(other.DeletePages(), -1);
    EXPECT_EQ(other.GetSpreadCount(), 3);
}

TEST(AlbumView, MovesInnerSpreadsOnly)
{
    ViewFixture f;
    std::unique_ptr<Album> holder;
    Album& album = OpenView(f, holder, "ALB-A4", 3, 2);
    const std::vector<int> before = SpreadIds(album);
    // The cover in the editor; the last inner spread carries a mark.
    album.SelectSpread(0);
    CXmlNode* second = album.GetSpreadNode(2);
    second->AddTextChild("mark", "moved");
    // A drop on the cover does nothing.
    album.SetDraggedSpread(2, 0);
    album.MoveDraggedSpread();
    EXPECT_EQ(SpreadIds(album), before);
    EXPECT_EQ(album.GetSpreadNode(2)->GetChildText("mark"), "moved");
    album.SetModifiedState(3);
    album.SetDraggedSpread(2, 1);
    album.MoveDraggedSpread();
    EXPECT_EQ(album.GetSpreadNode(1)->GetChildText("mark"), "moved");
    EXPECT_EQ(album.GetCurrentSpread(), 1);
    EXPECT_EQ(album.GetModifiedState(), 2);
    EXPECT_EQ(album.GetSpreadList()->GetItem(1)->GetCaption(), "Page 1 - 2");
}

TEST(AlbumView, OrderCheckAtItsThresholds)
{
    ViewFixture f;
    std::unique_ptr<Album> holder;
    Album& album = OpenView(f, holder, "ALB-A4", 3, 2);
    SetLimits(album, 1, 0);   // its pages inside the type's range
    struct Case {
        double share;
        int silent;
        std::deque<int> answers;
        int result;
        std::vector<std::string> asked;
    };
    // The new album has no photos: nothing to judge for resolution (its
    // symbols are the lab's).
    const Case cases[] = {
        {0.8, 1, {}, 0, {}},
        {0.8, 0, {}, 0, {"PRODUCTVIEW_TOO_MANY_EMPTY_CANNOT_ORDER_BODY"}},
        {0.79, 1, {}, 1, {}},
        {0.2, 1, {}, 1, {}},
        {0.2, 0, {7}, 0, {"PRODUCTVIEW_MANY_EMPTY_IMAGES_BODY"}},
        {0.2, 0, {6}, 1, {"PRODUCTVIEW_MANY_EMPTY_IMAGES_BODY"}},
        {0.19, 1, {}, 1, {}},
    };
    for (const Case& c : cases) {
        album.share = c.share;
        album.asked.clear();
        album.answers = c.answers;
        EXPECT_EQ(album.CheckBeforeOrder(c.silent), c.result) << c.share << " " << c.silent;
        EXPECT_EQ(album.asked, c.asked) << c.share << " " << c.silent;
    }
}

// An album outside its type's page range: more pages are refused, fewer are
// ordered only when the customer takes the least number's price.
TEST(AlbumView, OrderCheckTellsOfPagesOutsideTheTypesRange)
{
    ViewFixture f;
    std::unique_ptr<Album> holder;
    Album& album = OpenView(f, holder, "ALB-A4", 3, 2);
    const int pages = album.GetOrderPageCount();
    ASSERT_GT(pages, 0);
    album.share = 0.1;
    struct Case {
        const char* name;
        int least, most, silent;
        std::deque<int> answers;
        int result;
        std::vector<std::string> asked;
    };
    const Case cases[] = {
        {"too many pages", 0, pages - 1, 0, {}, 0, {"PRODUCTVIEW_TOO_MANY_PAGES_BODY"}},
        {"too many pages, silent", 0, pages - 1, 1, {}, 0, {}},
        {"too few pages, taken", pages + 1, 0, 0, {6}, 1, {"PRODUCTVIEW_TOO_FEW_PAGES_BODY"}},
        {"too few pages, declined", pages + 1, 0, 0, {7}, 0, {"PRODUCTVIEW_TOO_FEW_PAGES_BODY"}},
        {"too few pages, silent", pages + 1, 0, 1, {}, 1, {}},
        {"the range's ends", pages, pages, 0, {}, 1, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        album.m_ProductType.m_minPages.SetValue(c.least);
        album.m_ProductType.m_maxPages.SetValue(c.most);
        album.asked.clear();
        album.answers = c.answers;
        EXPECT_EQ(album.CheckBeforeOrder(c.silent), c.result);
        EXPECT_EQ(album.asked, c.asked);
    }
}

TEST(CardView, NeedsEveryTextAndFrameFilled)
{
    ViewFixture f;
    std::unique_ptr<Card> holder;
    Card& card = OpenView(f, holder, "CARD-A6", 1, 6);
    ASSERT_EQ(card.GetSpreadCount(), 2);
    EXPECT_EQ(card.GetViewKind(), 32);
    EXPECT_FALSE(card.CanAddPage());
    CProdSpreadState::PhotoList none;
    EXPECT_EQ(card.AddPagesAt(0, none), -1);
    // A new card: empty texts and an empty frame; only the texts are named,
    // each by its part of the card and its name.
    EXPECT_EQ(card.CheckBeforeOrder(0), 0);
    EXPECT_EQ(card.asked, std::vector<std::string>{"PRODUCTVIEW_MISSING_TEXTS_BODY"});
    EXPECT_EQ(card.details, std::vector<std::string>{"Front: greeting\nInside: message"});
    card.asked.clear();
    EXPECT_EQ(card.CheckBeforeOrder(1), 0);
    EXPECT_TRUE(card.asked.empty());
    // The album accepts the same emptiness silently up to 80 %.
    std::unique_ptr<Album> albumHolder;
    Album& album = OpenView(f, albumHolder, "ALB-A4", 3, 2);
    album.share = 0.5;
    EXPECT_EQ(album.CheckBeforeOrder(1), 1);
}

// The resolution check judges the customer's photos, never the lab's
// 48 px sun symbol, and names the photo it means and its page.
TEST(AlbumView, ResolutionCheckJudgesTheCustomersPhotosAndNamesTheWeakOne)
{
    const auto jpeg = [](const std::filesystem::path& path, int w, int h) {
        QImage image(w, h, QImage::Format_RGB888);
        image.fill(QColor(90, 140, 200));
        EXPECT_TRUE(image.save(QString::fromStdString(path.string()), "JPEG", 80));
        return path.string();
    };
    ViewFixture f;
    const std::string large = jpeg(f.dir / "DSC_4000.JPG", 3600, 3600);
    const std::string small = jpeg(f.dir / "IMG_0640.JPG", 640, 480);
    for (bool withSmall : {false, true}) {
        SCOPED_TRACE(withSmall ? "one small photo" : "only large photos");
        std::unique_ptr<Album> holder;
        SelectingPhotoList photos;
        Album& album = OpenView(f, holder, "ALB-A4", 1, 2);   // the summer album: a sun on its inner spread
        album.photos = &photos;
        bool sun = false;
        for (int i = 0; i < album.GetSpreadCount(); ++i)
            for (const CXmlNode* photo : album.GetSpreadNode(i)->CollectElements("page/photo"))
                sun = sun || (photo->GetChildInt("symbol") != 0 && !photo->GetChildText("filename").empty());
        ASSERT_TRUE(sun) << "the design's symbol is placed";
        CProdSpreadState::PhotoList cover{{0, large}}, inner;
        for (int i = 0; i < 40; ++i)
            inner[i] = withSmall && i == 1 ? small : large;
        album.m_CoverPhotos = cover;
        album.m_InnerPhotos = inner;
        album.OnAutoFill(3);
        ASSERT_EQ(album.CountEmptyPhotoFrames(false), 0);
        // Seen from another spread and from the one in the editor alike.
        for (int shown : {0, 1}) {
            album.SelectSpread(shown);
            album.asked.clear();
            album.details.clear();
            EXPECT_EQ(album.AskLowQuality(album.CheckLowestDpi(false)), 1);
            if (!withSmall) {
                EXPECT_TRUE(album.asked.empty()) << album.asked.front() << " " << album.details.front();
                continue;
            }
            ASSERT_EQ(album.asked, std::vector<std::string>{"PRODUCTVIEW_BAD_QUALITY_BODY"});
            EXPECT_NE(album.details.front().find("IMG_0640.JPG"), std::string::npos) << album.details.front();
            EXPECT_NE(album.details.front().find("Page "), std::string::npos) << album.details.front();
        }
    }
}

// Three low photos on three pages, the weakest on the last of them and a
// photo below the low resolution before it: the question names the weakest
// first, then how many others are low and where.
TEST(AlbumView, ResolutionQuestionNamesTheWeakestAndTheOtherLowPhotos)
{
    const auto jpeg = [](const std::filesystem::path& path, int w, int h) {
        QImage image(w, h, QImage::Format_RGB888);
        image.fill(QColor(200, 140, 90));
        EXPECT_TRUE(image.save(QString::fromStdString(path.string()), "JPEG", 80));
        return path.string();
    };
    ViewFixture f;
    const std::string large = jpeg(f.dir / "DSC_4000.JPG", 3600, 3600);
    std::unique_ptr<Album> holder;
    SelectingPhotoList photos;
    Album& album = OpenView(f, holder, "ALB-A4", 3, 2);
    album.photos = &photos;
    CProdSpreadState::PhotoList inner;
    for (int i = 0; i < 12; ++i)
        inner[i] = large;
    inner[0] = jpeg(f.dir / "IMG_0113.JPG", 640, 480);
    inner[2] = jpeg(f.dir / "IMG_0133.JPG", 1200, 900);
    inner[4] = jpeg(f.dir / "IMG_0085.JPG", 400, 300);
    album.m_CoverPhotos = {{0, large}};
    album.m_InnerPhotos = inner;
    album.OnAutoFill(3);
    ASSERT_EQ(album.CountEmptyPhotoFrames(false), 0);
    album.SelectSpread(0);
    album.asked.clear();
    album.details.clear();
    EXPECT_EQ(album.AskLowQuality(album.CheckLowestDpi(true)), 1);
    ASSERT_EQ(album.asked, std::vector<std::string>{"PRODUCTVIEW_BAD_QUALITY_BODY"});
    EXPECT_EQ(album.details.front(),
              "Page 3: IMG_0085.JPG (33 dpi)\n\n2 more photos have a low resolution, on:\nPage 1, Page 2");
    EXPECT_EQ(album.GetCurrentSpread(), 2);
}

TEST(AutoFill, AsksFillsAndOffersPagesForTheRest)
{
    ViewFixture f;
    std::unique_ptr<Album> holder;
    SelectingPhotoList photos;
    for (int i = 1; i <= 6; ++i)
        photos.files.push_back(SamplePhoto(i));
    Album& album = OpenView(f, holder, "ALB-A4", 3, 2);
    album.photos = &photos;
    const int frames = album.CountEmptyPhotoFrames(false);
    ASSERT_GT(frames, 0);

    // Nothing selected.
    album.OnAutoFill(0);
    EXPECT_EQ(album.asked, std::vector<std::string>{"PRODUCTVIEW_AUTOFILL_NO_PICTURES_SELECTED"});
    EXPECT_TRUE(WaitUntil([&] { return album.GetWorker().GetJobCount() == 0; }));
    // Stored maps empty and quiet: nothing at all.
    album.asked.clear();
    album.OnAutoFill(2);
    EXPECT_TRUE(album.asked.empty());

    // No to the question changes nothing.
    photos.selected = {0, 1};
    album.answers = {7};
    album.OnAutoFill(0);
    EXPECT_EQ(album.asked, std::vector<std::string>{"PRODUCTVIEW_ASK_AUTOFILL_BODY"});
    EXPECT_EQ(album.CountEmptyPhotoFrames(false), frames);
    EXPECT_TRUE(WaitUntil([&] { return album.GetWorker().GetJobCount() == 0; }));

    // All six: the frames take what fits, the album offers pages for the rest.
    for (int i = 0; i < 6; ++i)
        photos.selected.insert(i);
    album.asked.clear();
    album.answers = {6, 6};
    album.OnAutoFill(0);
    const int spreads = album.GetSpreadCount();
    if (frames < 6) {
        EXPECT_EQ(album.asked, (std::vector<std::string>{"PRODUCTVIEW_ASK_AUTOFILL_BODY",
                                                         "ALBUMVIEW_TOO_MANY_PICTURES_ASK_ADD"}));
        EXPECT_GT(spreads, 3);
    }
    // Six pictures went into the frames there were and into the added pages.
    EXPECT_EQ(album.CountPhotoFrames() - album.CountEmptyPhotoFrames(false), 6);
    EXPECT_TRUE(photos.selected.empty());
    EXPECT_TRUE(WaitUntil([&] { return album.GetWorker().GetJobCount() == 0; }));
    EXPECT_EQ(album.GetModifiedState(), 2);
}

// Select all and fill: each chosen picture not yet in the product is placed
// once, before any picture already placed goes in a second time.
TEST(AutoFill, NewPicturesFirstThenPlacedOnesAgain)
{
    ViewFixture f;
    const auto uses = [](Album& album) {
        std::map<std::string, int> count;
        for (int i = 0; i < album.GetSpreadCount(); ++i)
            for (const CXmlNode* photo : album.GetSpreadNode(i)->CollectElements("page/photo"))
                if (photo->GetChildInt("symbol") == 0 && !photo->GetChildText("originalfilename").empty())
                    ++count[photo->GetChildText("originalfilename")];
        return count;
    };
    for (int spare : {0, 1}) {
        SCOPED_TRACE(spare ? "a frame to spare" : "as many new pictures as free frames");
        std::unique_ptr<Album> holder;
        SelectingPhotoList photos;
        Album& album = OpenView(f, holder, "ALB-A4", 3, 2);
        album.photos = &photos;
        // Two pictures placed already.
        album.m_CoverPhotos = {{0, SamplePhoto(1)}};
        album.m_InnerPhotos = {{0, SamplePhoto(2)}};
        album.OnAutoFill(3);
        ASSERT_EQ(uses(album).size(), 2u);
        const int free = album.CountEmptyPhotoFrames(false);
        ASSERT_GT(free, 2);
        // They come first in the list, then as many new ones as there are
        // free frames (one fewer with a frame to spare); all selected.
        photos.files = {SamplePhoto(1), SamplePhoto(2)};
        for (int i = 0; i < free - spare; ++i) {
            const std::filesystem::path copy = f.dir / ("new_" + std::to_string(i) + ".jpg");
            std::filesystem::copy_file(SamplePhoto(3 + i % 4), copy);
            photos.files.push_back(copy.string());
        }
        for (int i = 0; i < static_cast<int>(photos.files.size()); ++i)
            photos.selected.insert(i);
        album.answers = {6, 7};
        album.asked.clear();
        album.OnAutoFill(0);
        const std::map<std::string, int> count = uses(album);
        for (size_t i = 2; i < photos.files.size(); ++i)
            EXPECT_EQ(count.count(photos.files[i]) ? count.at(photos.files[i]) : 0, 1) << photos.files[i];
        const int again = count.at(SamplePhoto(1)) + count.at(SamplePhoto(2)) - 2;
        EXPECT_EQ(again, spare);
        EXPECT_EQ(album.CountEmptyPhotoFrames(false), 0);
        // Nothing was left out: the placed pictures are in the product.
        EXPECT_EQ(album.asked, std::vector<std::string>{"PRODUCTVIEW_ASK_AUTOFILL_BODY"});
        for (size_t i = 2; i < photos.files.size(); ++i)
            std::filesystem::remove(photos.files[i]);
    }
}

// Filled from the chosen photos, then again from a dated folder holding the
// same files: the product holds each photo once, however often it is placed,
// in the spread on show and in the others alike.
TEST(AutoFill, AFillFromTheSameFilesElsewhereCopiesNothingTwice)
{
    ViewFixture f;
    std::unique_ptr<Album> holder;
    SelectingPhotoList photos;
    const std::filesystem::path dated = f.dir / "2024-07-01";
    std::filesystem::create_directories(dated);
    for (int i = 1; i <= 6; ++i) {
        photos.files.push_back(SamplePhoto(i));
        std::filesystem::copy_file(SamplePhoto(i), dated / std::filesystem::path(SamplePhoto(i)).filename());
    }
    Album& album = OpenView(f, holder, "ALB-A4", 3, 2);
    album.photos = &photos;
    for (const bool fromDated : {false, true}) {
        if (fromDated)
            for (std::string& file : photos.files)
                file = (dated / std::filesystem::path(file).filename()).string();
        for (int i = 0; i < 6; ++i)
            photos.selected.insert(i);
        album.answers = {6, 6};
        album.OnAutoFill(0);
        ASSERT_TRUE(WaitUntil([&] { return album.GetWorker().GetJobCount() == 0; }));
    }
    ASSERT_TRUE(album.SaveProduct());
    std::map<std::string, std::vector<std::string>> byContent;
    for (const auto& entry : std::filesystem::directory_iterator(album.GetProductFolder())) {
        const std::string name = entry.path().filename().string();
        if (name.size() == 10 && name.substr(6) == ".jpg" && name.find_first_not_of("0123456789") == 6)
            byContent[fwtest::ReadFileBytes(entry.path())].push_back(name);
    }
    EXPECT_EQ(byContent.size(), 6u);
    for (const auto& [bytes, names] : byContent)
        EXPECT_EQ(names.size(), 1u) << ::testing::PrintToString(names);
}

// Photos renamed or deleted in their folder since they were chosen are left
// out of a fill, and the customer is told which; the others are placed.
TEST(AutoFill, PhotosGoneFromTheirFolderAreNamed)
{
    ViewFixture f;
    std::unique_ptr<Album> holder;
    SelectingPhotoList photos;
    for (int i = 1; i <= 4; ++i) {
        const std::filesystem::path copy = f.dir / ("IMG_000" + std::to_string(i) + ".JPG");
        std::filesystem::copy_file(SamplePhoto(i), copy);
        photos.files.push_back(copy.string());
        photos.selected.insert(i - 1);
    }
    std::filesystem::rename(photos.files[1], f.dir / "renamed.jpg");
    std::filesystem::remove(photos.files[3]);
    Album& album = OpenView(f, holder, "ALB-A4", 3, 2);
    album.photos = &photos;
    const int frames = album.CountEmptyPhotoFrames(false);
    album.answers = {6, 7};
    album.OnAutoFill(0);
    ASSERT_FALSE(album.asked.empty());
    EXPECT_EQ(album.asked.back(), "PRODUCTVIEW_AUTOFILL_MISSING_PICTURES");
    EXPECT_EQ(album.details.back(), "IMG_0002.JPG\nIMG_0004.JPG");
    EXPECT_EQ(album.CountEmptyPhotoFrames(false), frames - 2);
    EXPECT_TRUE(WaitUntil([&] { return album.GetWorker().GetJobCount() == 0; }));
}

TEST(AutoFill, AddingPagesEndsWhenAPagePlacesNothing)
{
    ViewFixture f;
    std::unique_ptr<Album> holder;
    SelectingPhotoList photos;
    photos.files = {SamplePhoto(1)};
    Album& album = OpenView(f, holder, "ALB-A4", 3, 2);
    album.photos = &photos;
    // Inner spreads without templates: an added spread has no frame and no page.
    for (CProdDefSpread& s : album.m_ProductType.m_spreads) {
        s.m_templateLeft.SetValue(0);
        s.m_templateRight.SetValue(0);
    }
    for (CProdDefPredefSpread& s : album.m_PredefProd.m_spreads) {
        s.m_pageLeft.SetValue(0);
        s.m_pageRight.SetValue(0);
    }
    // Every frame is taken already: the one picture, not yet in the
    // album, is left over.
    CProdSpreadState::PhotoList cover, inner;
    for (int i = 0; i < 40; ++i)
        inner[i] = SamplePhoto(2 + i % 5);
    cover[0] = SamplePhoto(2);
    album.m_InnerPhotos = inner;
    album.m_CoverPhotos = cover;
    album.OnAutoFill(3);
    ASSERT_EQ(album.CountEmptyPhotoFrames(false), 0);
    const int spreads = album.GetSpreadCount();
    photos.selected = {0};
    album.answers = {6, 6};
    album.asked.clear();
    album.OnAutoFill(0);
    EXPECT_EQ(album.asked, (std::vector<std::string>{"PRODUCTVIEW_ASK_AUTOFILL_BODY",
                                                     "ALBUMVIEW_TOO_MANY_PICTURES_ASK_ADD"}));
    // One round, and it returned.
    EXPECT_LE(album.GetSpreadCount(), spreads + 1);
}

TEST(AutoFill, LeftoversOfACardAreReported)
{
    ViewFixture f;
    std::unique_ptr<Card> holder;
    SelectingPhotoList photos;
    for (int i = 1; i <= 6; ++i)
        photos.files.push_back(SamplePhoto(i));
    photos.selected = {0, 1, 2, 3, 4, 5};
    photos.coverGroup = {0};   // the front's picture
    Card& card = OpenView(f, holder, "CARD-A6", 1, 6);
    card.photos = &photos;
    card.OnAutoFill(1);
    EXPECT_EQ(card.asked, std::vector<std::string>{"PRODUCTVIEW_TOO_MANY_PICTURES"});
    EXPECT_EQ(card.CountEmptyPhotoFrames(false), 0);
}

TEST(StartMonthDialog, OkReturnsTheChoiceCancelKeepsIt)
{
    LabApp();
    for (bool ok : {true, false}) {
        CDlgAskStartMonth dlg;
        dlg.m_Months = {"Jan 2010", "Feb 2010", "Mar 2010"};
        dlg.m_nSelected = 1;
        dlg.InitDialog();
        // The question shows whole, wrapped within its label.
        const auto* head = dlg.findChild<QLabel*>("label1069");
        ASSERT_NE(head, nullptr);
        const QRect needed = QFontMetrics(head->font()).boundingRect(
            QRect(0, 0, head->width(), 1000), Qt::TextWordWrap, head->text());
        EXPECT_LE(needed.height(), head->height()) << head->text().toStdString();
        EXPECT_LE(head->geometry().bottom(), dlg.Combo()->geometry().top());
        EXPECT_EQ(dlg.Combo()->count(), 3);
        EXPECT_EQ(dlg.Combo()->currentIndex(), 1);
        dlg.Combo()->setCurrentIndex(2);
        if (ok) {
            if (const std::string file = BuildPicture("dlgaskstartmonth.png"); !file.empty())
                dlg.grab().save(QString::fromStdString(file));
            dlg.accept();
            EXPECT_EQ(dlg.result(), 1);
            EXPECT_EQ(dlg.m_nSelected, 2);
        } else {
            dlg.reject();
            EXPECT_EQ(dlg.result(), 2);
            EXPECT_EQ(dlg.m_nSelected, 1);
        }
    }
}

TEST(CreateProductDialog, HintsForTooFewAndTooManyPhotos)
{
    LabApp();
    // Below the least the photo selection names, the photos up to it;
    // above it, those that fill every frame; a product that needs every
    // frame filled (least = frames) says so.
    EXPECT_EQ(CDlgCreateProduct::MakeHint(4, 20, 0, 20, 20, false), "Select 4 more photos to fill every frame.");
    EXPECT_EQ(CDlgCreateProduct::MakeHint(35, 100, 0, 109, 100, false),
              "Select at least 9 more photos for this product.");
    EXPECT_EQ(CDlgCreateProduct::MakeHint(35, 100, 0, 109, 109, false), "Select 26 more photos to fill every frame.");
    EXPECT_EQ(CDlgCreateProduct::MakeHint(4, 20, 6, 20, 31, true),
              "More photos are selected than fit into the product.");
    EXPECT_EQ(CDlgCreateProduct::MakeHint(4, 20, 6, 20, 31, false), "");
    EXPECT_EQ(CDlgCreateProduct::MakeHint(4, 20, 8, 20, 31, true), "");
    EXPECT_EQ(CDlgCreateProduct::MakeHint(4, 20, 0, 20, 24, true), "");
    // A text is no format: only the number goes in.
    EXPECT_EQ(CDlgCreateProduct::PutNumber("%s needs %d more, 100%", 4), "%s needs 4 more, 100%");
    EXPECT_EQ(CDlgCreateProduct::PutNumber("no number", 4), "no number");
}

TEST(CreateProductDialog, ShowsTheNewProductsCountsAndTheChoice)
{
    ViewFixture f;
    CFramewrightApp& app = LabApp();
    app.SetSetting("product_classification", "2");
    app.SetSetting("productcode", "ALB-A4");
    app.SetSetting("predefprodid", "3");
    const int frames = CountPhotoFramesOfNewProduct(0) + CountPhotoFramesOfNewProduct(1);
    ASSERT_GT(frames, 1);
    for (bool ok : {true, false}) {
        CDlgCreateProduct dlg;
        dlg.m_nFillChoice = 1;
        dlg.m_nSelectedPhotos = frames - 1;
        dlg.InitDialog();
        EXPECT_TRUE(dlg.AutoFillButton()->isChecked());
        // The cover aside, as the designer and the cart count an album's pages.
        EXPECT_EQ(dlg.PagesLabel()->text(),
                  QStringLiteral("Number of pages: 4 (charged as 20 pages, the least the lab makes)"));
        EXPECT_EQ(dlg.PhotosLabel()->text(), QStringLiteral("Selected photos: %1").arg(frames - 1));
        EXPECT_EQ(dlg.HintLabel()->text(), QStringLiteral("Select 1 more photos to fill every frame."));
        EXPECT_FALSE(dlg.HintLabel()->isHidden());
        dlg.ManualFillButton()->click();
        EXPECT_EQ(dlg.m_nFillChoice, 0);
        if (ok) {
            if (const std::string file = BuildPicture("dlgcreateproduct.png"); !file.empty())
                dlg.grab().save(QString::fromStdString(file));
            dlg.accept();
            EXPECT_EQ(dlg.result(), 1);
        } else {
            dlg.reject();
            EXPECT_EQ(dlg.result(), 2);
        }
    }
    CDlgCreateProduct enough;
    enough.m_nSelectedPhotos = frames;
    enough.InitDialog();
    EXPECT_TRUE(enough.HintLabel()->isHidden());
    EXPECT_TRUE(enough.HintIcon()->isHidden());

    // An album of at least its type's pages says no more; other products
    // count every page with a layout but the cover's, as the cart does.
    struct Case {
        const char* classification;
        const char* code;
        const char* predef;
        const char* pages;
    };
    for (const Case& c : {Case{"2", "ALB-SQ", "1", "Number of pages: 15"},
                          Case{"6", "CARD-A6", "1", "Number of pages: 2"},
                          Case{"5", "AGD-A5", "1", "Number of pages: 134"}}) {
        SCOPED_TRACE(c.code);
        app.SetSetting("product_classification", c.classification);
        app.SetSetting("productcode", c.code);
        app.SetSetting("predefprodid", c.predef);
        EXPECT_EQ(CDlgCreateProduct::PagesText(), c.pages);
    }
}

TEST(ProductViews, TheFrameFindsTheDesignersByClassName)
{
    LabApp();
    RegisterProductViews();
    struct Case {
        const char* name;
        int kind;
    };
    for (const Case& c : {Case{"fw::CAlbumViewMorvane", 20}, Case{"fw::CAgendaViewMorvane", 31},
                          Case{"fw::CCardViewMorvane", 32}}) {
        const QMetaObject* meta = FindViewClass(c.name);
        ASSERT_NE(meta, nullptr) << c.name;
        EXPECT_EQ(CachedViewSlotOf(meta), CachedViewSlot::Product) << c.name;
        QWidget parent;
        std::unique_ptr<QObject> made(meta->newInstance(Q_ARG(QWidget*, &parent)));
        auto* view = qobject_cast<CBaseView*>(made.get());
        ASSERT_NE(view, nullptr) << c.name;
        EXPECT_EQ(view->GetViewKind(), c.kind) << c.name;
        made.release();   // the parent owns it
    }
}

namespace {

// No two controls of the view's form that show lie over each other.
std::vector<std::string> Overlapping(CProductBaseView& view)
{
    QWidget* form = view.GetForm();
    std::vector<QWidget*> shown;
    for (QWidget* w : form->findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
        if (w->isVisibleTo(form) && (qobject_cast<QAbstractButton*>(w) || qobject_cast<QComboBox*>(w)))
            shown.push_back(w);
    std::vector<std::string> pairs;
    auto name = [](QWidget* w) {
        const auto* b = qobject_cast<QAbstractButton*>(w);
        return (b && !b->text().isEmpty() ? b->text() : w->objectName()).toStdString();
    };
    for (size_t a = 0; a < shown.size(); ++a)
        for (size_t b = a + 1; b < shown.size(); ++b)
            if (shown[a]->geometry().intersects(shown[b]->geometry()))
                pairs.push_back(name(shown[a]) + " / " + name(shown[b]));
    return pairs;
}

} // namespace

TEST(ProductViews, ButtonsKeepClearOfEachOtherOnALowView)
{
    // The height the demo's main view has on an 800-pixel screen, and the tests' own.
    for (const QSize size : {QSize(1260, 620), QSize(1000, 760)}) {
        ViewFixture f;
        std::unique_ptr<Album> album;
        OpenView(f, album, "ALB-A4", 2, 2).resize(size);
        album->show();
        album->WaitForThumbnails();
        QCoreApplication::processEvents();
        ASSERT_FALSE(album->findChild<QAbstractButton*>("addPage")->isHidden());
        EXPECT_EQ(Overlapping(*album), std::vector<std::string>{}) << size.height();

        struct Today {
            Today() { SetAgendaClock([] { return AgendaToday{2010, 1}; }); }
            ~Today() { SetAgendaClock({}); }
        } today;
        std::unique_ptr<ScriptedAgenda> agenda;
        OpenView(f, agenda, "AGD-A5", 1, 5).resize(size);
        agenda->show();
        agenda->WaitForThumbnails();
        QCoreApplication::processEvents();
        ASSERT_FALSE(agenda->GetStartMonthCombo()->isHidden());
        auto* months = qobject_cast<CTooltipComboBox*>(agenda->GetStartMonthCombo());
        ASSERT_NE(months, nullptr);
        EXPECT_EQ(months->ToolTip().GetText(), AppText("AGENDAVIEW_TOOLTIP_STARTMONTH"));
        EXPECT_TRUE(months->m_dwTooltipStyle & CToolTipCtrl::kBalloonStyle);
        EXPECT_EQ(Overlapping(*agenda), std::vector<std::string>{}) << size.height();
    }
}

TEST(ProductViews, PageLabelsAreOnScreenAsSoonAsASpreadIsChosen)
{
    // What the screen holds (the window's backing store, painted only where
    // something asked for it) must be what a full repaint draws: the labels
    // of the spread just chosen, none of the one before.
    struct Case {
        const char* code;
        int predef, kind;
        std::vector<std::pair<QString, QString>> labels;   // per spread
    };
    const Case cases[] = {
        {"ALB-A4", 3, 2, {{"Cover", ""}, {"Page 1 / 4", "Page 2 / 4"}, {"Page 3 / 4", "Page 4 / 4"}, {"Cover", ""}}},
        {"CARD-A6", 1, 6, {{"Front", ""}, {"Page 1 / 2", "Page 2 / 2"}, {"Front", ""}}},
    };
    for (const Case& c : cases) {
        ViewFixture f;
        std::unique_ptr<Album> album;
        std::unique_ptr<Card> card;
        CProductBaseView& view = c.kind == 2 ? static_cast<CProductBaseView&>(OpenView(f, album, c.code, c.predef, 2))
                                             : static_cast<CProductBaseView&>(OpenView(f, card, c.code, c.predef, 6));
        view.show();
        view.WaitForThumbnails();
        QCoreApplication::processEvents();
        CProdSpreadContainer* container = view.GetContainer();
        for (size_t n = 0; n < c.labels.size(); ++n) {
            const int spread = static_cast<int>(n) % view.GetSpreadCount();
            view.SelectSpread(spread);
            for (int i = 0; i < 5; ++i)
                QCoreApplication::processEvents();
            const std::string what = std::string(c.code) + " spread " + std::to_string(spread);
            EXPECT_EQ(view.GetPageLabel(0), c.labels[n].first) << what;
            EXPECT_EQ(view.GetPageLabel(1), c.labels[n].second) << what;
            const QImage screen = QGuiApplication::primaryScreen()->grabWindow(view.winId()).toImage();
            const QImage full = view.grab().toImage();
            const QRect image = container->ImageRect();
            const QRect strip(container->viewport()->mapTo(&view, QPoint(image.left(), image.bottom() + 1)),
                              QSize(image.width(), 40));
            int ink = 0, stale = 0;
            for (int y = strip.top(); y <= strip.bottom(); ++y)
                for (int x = strip.left(); x <= strip.right(); ++x) {
                    const QColor drawn = full.pixelColor(x, y);
                    ink += drawn.lightness() < 160;
                    stale += screen.pixel(x, y) != full.pixel(x, y);
                }
            EXPECT_GT(ink, 20) << what;
            EXPECT_EQ(stale, 0) << what;
            if (c.kind == 6 && spread == 1)
                screen.save(QString::fromStdString(BuildPicture("cardview_inside_labels.png")));
        }
    }
}

TEST(ProductViews, ButtonsCarryTheirSkinsAndTipsAndTheColumnIsDrawnWithItsLabels)
{
    ViewFixture f;
    std::unique_ptr<Album> holder;
    Album& album = OpenView(f, holder, "ALB-A4", 3, 2);
    album.show();
    album.WaitForThumbnails();
    QCoreApplication::processEvents();
    struct Button {
        const char* name;
        const char* skin;   // null: a rounded button
        const char* tip;
        const char* text;
        bool typeMayName = false;   // the product type may give its own text and tip
    };
    const Button buttons[] = {
        {"addPage", "BUTTON_BLUE", "ALBUMVIEW_TOOLTIP_ADDPAGE", "ALBUMVIEW_ADDPAGE", true},
        {"deletePage", "BUTTON_BLUE", "ALBUMVIEW_TOOLTIP_DELETE_PAGE", "ALBUMVIEW_DELETE_PAGE", true},
        {"editPhoto", "BUTTON_BLUE", "PRODUCTVIEW_TOOLTIP_EDIT_PHOTO", "PRODUCTVIEW_EDIT_PHOTO"},
        {"autoFill", "BUTTON_BLUE", "PRODUCTVIEW_TOOLTIP_AUTOFILL", "PRODUCTVIEW_AUTOFILL"},
        {"chooseConstellation", "BUTTON_BLUE", "PRODUCTVIEW_TOOLTIP_CHOOSE_CONSTELLATION",
         "PRODUCTVIEW_CHOOSE_CONSTELLATION"},
        {"preview", "BUTTON_BLUE", "PRODUCTVIEW_TOOLTIP_PREVIEW", "PRODUCTVIEW_PREVIEW"},
        {"save", "BUTTON_BLUE", "PRODUCTVIEW_TOOLTIP_BUTTON_SAVE", "BUTTON_SAVE"},
        {"back", "BUTTON_BLUEGRAYBACK", "PRODUCTVIEW_TOOLTIP_BUTTON_BACK", "BUTTON_BACK"},
        {"gotoParent", "BUTTON_BLUEGRAY", "PRODUCTVIEW_TOOLTIP_BUTTON_GOTO_PARENT", "PRODUCTVIEW_BUTTON_GOTO_PARENT"},
        {"next", nullptr, "PRODUCTVIEW_TOOLTIP_BUTTON_NEXT", "PRODUCTVIEW_BUTTON_NEXT"},
        {"moveUp", nullptr, "PRODUCTVIEW_TOOLTIP_GOUP", nullptr},
        {"moveRight", nullptr, "PRODUCTVIEW_TOOLTIP_GORIGHT", nullptr},
        {"moveDown", nullptr, "PRODUCTVIEW_TOOLTIP_GODOWN", nullptr},
        {"moveLeft", nullptr, "PRODUCTVIEW_TOOLTIP_GOLEFT", nullptr},
    };
    for (const Button& b : buttons) {
        auto* button = album.findChild<QAbstractButton*>(QString::fromLatin1(b.name));
        ASSERT_NE(button, nullptr) << b.name;
        // Every key the view asks for is in the sample language file.
        EXPECT_FALSE(AppText(b.tip).isEmpty()) << b.tip;
        if (b.text) {
            EXPECT_FALSE(AppText(b.text).isEmpty()) << b.text;
            if (!b.typeMayName) {
                EXPECT_EQ(button->text(), AppText(b.text)) << b.name;
            }
        }
        if (auto* skinned = qobject_cast<CTooltipBitmapButton*>(button)) {
            ASSERT_NE(b.skin, nullptr) << b.name;
            EXPECT_EQ(skinned->GetSkin(), AppButtonSkin(b.skin)) << b.name;
            EXPECT_FALSE(skinned->ToolTip().GetText().isEmpty()) << b.name;
            if (!b.typeMayName) {
                EXPECT_EQ(skinned->ToolTip().GetText(), AppText(b.tip)) << b.name;
            }
        } else {
            auto* rounded = qobject_cast<CTooltipRoundedButton*>(button);
            ASSERT_NE(rounded, nullptr) << b.name;
            EXPECT_EQ(b.skin, nullptr) << b.name;
            EXPECT_EQ(rounded->ToolTip().GetText(), AppText(b.tip)) << b.name;
        }
    }

    // Two light panels behind the column, the frame colour between them,
    // and a label above the page zoom, the move buttons and the photo zoom.
    QWidget* form = album.GetForm();
    const QImage shot = form->grab().toImage();
    const QRect page = album.GetPageControlsPanel();
    const QRect picture = album.GetPictureControlsPanel();
    ASSERT_FALSE(page.isEmpty());
    ASSERT_FALSE(picture.isEmpty());
    const QColor light = ToQColor(AppConfigColor("VIEW_LIGHT_BGCOLOR"));
    EXPECT_EQ(shot.pixelColor(page.left() + 4, page.center().y()), light);
    EXPECT_EQ(shot.pixelColor(picture.left() + 4, picture.center().y()), light);
    EXPECT_EQ(shot.pixelColor(page.center().x(), page.bottom() + 6), ToQColor(album.m_crFrame));
    auto ink = [&](QWidget* below, int space) {
        const QRect box(page.left(), below->y() - space, page.width(), space);
        int n = 0;
        for (int y = box.top(); y <= box.bottom(); ++y)
            for (int x = box.left(); x <= box.right(); ++x)
                n += shot.pixelColor(x, y).lightness() < 140;
        return n;
    };
    EXPECT_GT(ink(album.findChild<QAbstractButton*>("moveUp"), 25), 20);
    for (auto* slider : form->findChildren<CSkinnedSliderCtrl*>()) {
        EXPECT_TRUE(page.contains(slider->geometry()) || picture.contains(slider->geometry()));
        EXPECT_GT(ink(slider, 20), 20);
    }
    EXPECT_TRUE(picture.contains(album.findChild<QAbstractButton*>("editPhoto")->geometry()));
    EXPECT_TRUE(page.contains(album.GetAddPageButton()->geometry()));
    shot.save(QString::fromStdString(BuildPicture("albumview_column.png")));
}

// Every saved sample product opened, looked through spread by spread and
// saved, three times over: it holds the same pictures and the same crops to
// the pixel each time.
TEST(Designers, ASampleSavedAgainUnchangedKeepsItsPicturesAndCrops)
{
    // Each photo frame's picture (its bytes) and crop, spread by spread.
    const auto pictures = [](const std::filesystem::path& folder) {
        std::vector<std::string> out;
        std::unique_ptr<CXmlNode> root;
        if (LoadProductFile(folder, false, root) != 0 || !root)
            return out;
        int spread = 0;
        for (const CXmlNode* s : root->CollectElements("spread")) {
            for (const CXmlNode* photo : s->CollectElements("page/photo")) {
                const std::string file = photo->GetChildText("filename");
                if (photo->GetChildInt("symbol") != 0 || file.empty())
                    continue;
                std::string line = std::to_string(spread) + " #" + photo->GetChildText("id") + " ";
                {
                    const std::string bytes = fwtest::ReadFileBytes(folder / file);
                    line += std::to_string(bytes.size()) + "/" + std::to_string(std::hash<std::string>()(bytes));
                    // The part shown as the lab cuts it: inside the picture, the
                    // whole of it for an empty view.
                    const int w = photo->GetChildInt("width"), h = photo->GetChildInt("height");
                    int l = std::clamp(photo->GetChildInt("viewleft"), 0, w);
                    int t = std::clamp(photo->GetChildInt("viewtop"), 0, h);
                    int r = std::clamp(photo->GetChildInt("viewright"), 0, w);
                    int b = std::clamp(photo->GetChildInt("viewbottom"), 0, h);
                    if (r <= l || b <= t)
                        l = t = 0, r = w, b = h;
                    for (int v : {w, h, l, t, r, b})
                        line += " " + std::to_string(v);
                }
                out.push_back(line);
            }
            ++spread;
        }
        std::sort(out.begin(), out.end());
        return out;
    };
    struct Sample {
        const char* kind;
        int classification;
        const char* leaf;
    };
    for (const Sample& s : {Sample{"Album", 2, "000001"}, Sample{"Album", 2, "000002"}, Sample{"Album", 2, "000010"},
                            Sample{"Card", 6, "000001"}, Sample{"Card", 6, "000002"}, Sample{"Card", 6, "000003"},
                            Sample{"Card", 6, "000004"}, Sample{"Agenda", 5, "000001"}}) {
        SCOPED_TRACE(std::string(s.kind) + "/" + s.leaf);
        ViewFixture f;
        const std::filesystem::path folder = f.KindFolder(s.classification) / s.leaf;
        std::filesystem::copy(fwtest::LabFolder() / "Products" / s.kind / s.leaf, folder, std::filesystem::copy_options::recursive);
        // The picture the summer album misses on purpose, as the demo gives it.
        if (std::filesystem::exists(folder / "000006.jpg") && !std::filesystem::exists(folder / "000099.jpg"))
            std::filesystem::copy_file(folder / "000006.jpg", folder / "000099.jpg");
        f.doc->GetSavedProducts().Rescan();
        std::vector<std::string> before = pictures(folder);
        ASSERT_FALSE(before.empty());
        // Saved as it is, as a new product (a copy), and the copy again, in
        // designers of the sizes a screen gives.
        std::filesystem::path saved = folder;
        for (const QSize size : {QSize(1000, 760), QSize(800, 560), QSize(1900, 1000)}) {
            SCOPED_TRACE(size.width());
            std::unique_ptr<Album> album;
            std::unique_ptr<Card> card;
            std::unique_ptr<ScriptedAgenda> agenda;
            fw::CProductBaseView* view =
                s.classification == 2 ? static_cast<fw::CProductBaseView*>(&OpenView(f, album, "", 0, 2, saved.string()))
                : s.classification == 6 ? static_cast<fw::CProductBaseView*>(&OpenView(f, card, "", 0, 6, saved.string()))
                                        : static_cast<fw::CProductBaseView*>(&OpenView(f, agenda, "", 0, 5, saved.string()));
            view->resize(size);
            view->show();
            QCoreApplication::processEvents();
            ASSERT_GT(view->GetSpreadCount(), 0);
            for (int i = 0; i < view->GetSpreadCount(); ++i) {
                view->SelectSpread(i);
                QCoreApplication::processEvents();
            }
            ASSERT_TRUE(view->WaitForThumbnails());
            ASSERT_TRUE(size.width() == 800 ? view->SaveAsNewProduct() : view->SaveProduct());
            saved = view->GetProductFolder();
            // The set's views are of other shapes than its frames on purpose:
            // the first save stores what the frames show, as they print.
            if (size.width() == 1000 && std::string(s.leaf) == "000003" && s.classification == 6)
                before = pictures(saved);
            EXPECT_EQ(pictures(saved), before);
        }
    }
}
