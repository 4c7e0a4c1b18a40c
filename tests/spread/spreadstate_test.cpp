#include "spread/prodspreadstate.h"

#include "catalogue/proddef.h"
#include "catalogue/symbollib.h"
#include "common/exifjpeg.h"
#include "common/qtapp.h"
#include "common/settledfile.h"
#include "common/tempdir.h"
#include "core/filehelpers.h"
#include "core/imagefile.h"
#include "core/shared/xmlfile.h"
#include "photos/imagefilters.h"
#include "spread/spreadqueries.h"
#include "spread/spreadxml.h"

#include <QBuffer>
#include <QImageReader>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <set>
#include <thread>
#include <tuple>
#include <utility>

namespace {

using namespace fw;

class SpreadState : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        fwtest::LabApp();
        const auto lab = fwtest::LabFolder();
        s_catalogue = new CProdDef;
        s_catalogue->SetLocation(CContentFolders::InDataFolder(lab), false);
        ASSERT_EQ(s_catalogue->LoadFile(lab / "products.ini", false), 0);
        auto symbols = std::make_shared<CSymbolLib>();
        symbols->SetLocation(CContentFolders::InDataFolder(lab), false);
        ASSERT_EQ(symbols->LoadFile(lab / "symbols.ini", false), 0);
        CProdSpreadState::SetSymbolLibrary(symbols);
    }
    static void TearDownTestSuite()
    {
        CProdSpreadState::SetSymbolLibrary(nullptr);
        delete s_catalogue;
        s_catalogue = nullptr;
    }

    void SetUp() override
    {
        ASSERT_EQ(s_catalogue->GetProductTypeByCode("ALB-A4", m_type), 0);
        ASSERT_EQ(m_type.GetPredefProd(1, m_summer), 0);
        m_landscape = (m_dir.path() / "land.jpg").string();
        m_portrait = (m_dir.path() / "port.png").string();
        QImage land(300, 200, QImage::Format_RGB32);
        land.fill(qRgb(30, 160, 40));
        ASSERT_EQ(SaveImageAsJpeg(land, m_landscape, 90), 0);
        QImage port(200, 300, QImage::Format_RGB32);
        port.fill(qRgb(40, 60, 200));
        ASSERT_EQ(SaveImageAsPng(port, m_portrait), 0);
        m_folder = m_dir.path() / "product";
        std::filesystem::create_directories(m_folder);
    }

    // The summer album's inner spread (templates 1 and 4) with one photo
    // (the landscape JPEG unless named).
    std::unique_ptr<CXmlNode> NewInnerSpread(CProdSpreadState& state, const std::string& photo = {})
    {
        CProdSpreadState::PhotoList cover, other{{1, photo.empty() ? m_landscape : photo}};
        EXPECT_EQ(state.InitFromDefinitions(&m_type, &m_summer, 2, 0, cover, other), 1);
        std::unique_ptr<CXmlNode> node;
        CXmlNode* saved = state.SaveToXml(node);
        EXPECT_EQ(saved, node.get());
        return node;
    }

    // A new inner spread whose photo is finished into a folder, as read back.
    SpreadRecord FinishedInnerSpread(const std::filesystem::path& folder, const std::string& photo = {})
    {
        CProdSpreadState maker;
        auto node = NewInnerSpread(maker, photo);
        std::mutex lock;
        CProdSpreadState state;
        state.SetLock(&lock);
        state.LoadFromXml(&m_type, &m_summer, node.get());
        EXPECT_EQ(state.FinishCreatingPhotos(folder.string()), node.get());
        SpreadRecord r;
        ReadSpreadXml(node.get(), r);
        return r;
    }

    static inline CProdDef* s_catalogue = nullptr;
    CProdDefType m_type;
    CProdDefPredefProd m_summer;
    fwtest::TempDir m_dir;
    std::string m_landscape;
    std::string m_portrait;
    std::filesystem::path m_folder;
};

TEST_F(SpreadState, NewSpreadFromDefinitionsPlacesPhotosAndSymbolsAndCounts)
{
    CProdSpreadState state;
    CProdSpreadState::PhotoList cover{{1, m_portrait}}, other{{4, m_landscape}};
    ASSERT_EQ(state.InitFromDefinitions(&m_type, &m_summer, 2, 0, cover, other), 1);
    EXPECT_TRUE(other.empty());
    EXPECT_EQ(cover.size(), 1u);    // not a cover spread
    EXPECT_EQ(state.GetPageTemplate(1).m_id.m_value, 1);
    EXPECT_EQ(state.GetPageTemplate(2).m_id.m_value, 4);
    ASSERT_TRUE(state.GetPageBackground(1));
    EXPECT_EQ(state.GetPageBackground(1)->m_id.m_value, 2);
    EXPECT_EQ(state.GetPageStretched(1), 1);
    EXPECT_EQ(state.GetSpreadWidth(), 420);
    EXPECT_EQ(state.GetSpreadHeight(), 297);

    // The photos ran out before page 2, but its sun symbol is still placed.
    const auto& page2 = state.GetPhotoTable(2);
    ASSERT_EQ(page2.count(2), 1u);
    EXPECT_EQ(std::filesystem::path(page2.at(2).fileName).filename(), "sym_sun.png");
    EXPECT_EQ(page2.count(1), 0u);

    std::unique_ptr<CXmlNode> node;
    CXmlNode* saved = state.SaveToXml(node);
    ASSERT_TRUE(saved);
    ASSERT_EQ(saved, node.get());
    SpreadRecord r;
    ASSERT_EQ(ReadSpreadXml(node.get(), r), 0);
    EXPECT_EQ(r.spreadId, 2);
    EXPECT_EQ(r.predefSpreadId, 2);
    EXPECT_EQ(r.numEmptyPics, 1);     // page 2's picture; symbols never count
    EXPECT_EQ(r.numEmptyTexts, 1);    // the caption
    // 300 x 200 cropped to the 180 x 230 mm frame: 156 x 200 pixels -> 22 dpi.
    EXPECT_EQ(r.lowestDpi, 22);
    ASSERT_EQ(r.pages.size(), 2u);
    EXPECT_EQ(r.pages[0].background, 2);
    EXPECT_EQ(r.pages[0].backgroundName, "Sand");
    EXPECT_EQ(r.pages[0].texts.at(0).state.hAlign, "center");
    EXPECT_EQ(r.pages[0].photos.at(0).fileName, m_landscape);
    EXPECT_EQ(r.pages[0].photos[0].creating, 1);
    EXPECT_EQ(r.pages[1].photos.at(1).symbol, 1);

    // A kept element is what SaveToXml gives back, untouched.
    CProdSpreadState attached;
    attached.LoadFromXml(&m_type, &m_summer, node.get());
    std::unique_ptr<CXmlNode> none;
    EXPECT_EQ(attached.SaveToXml(none), node.get());
    EXPECT_FALSE(none);
}

// A first spread of one page (the cover, which the catalogue also marks
// as the first spread) is that page: it takes its predefined page and the
// cover photo. Of a first spread of two pages only the right page is
// designed; the left one is the inside of the cover.
TEST_F(SpreadState, FirstSpreadTakesItsPredefinedPageUnlessItOpensOnTheCoversInside)
{
    CProdSpreadState state;
    CProdSpreadState::PhotoList cover{{1, m_portrait}}, other{{1, m_landscape}};
    ASSERT_EQ(state.InitFromDefinitions(&m_type, &m_summer, 1, 0, cover, other), 1);
    ASSERT_EQ(state.GetSpreadDef()->m_onFirstPage.m_value, 1);
    EXPECT_EQ(state.GetPageCount(), 1);
    ASSERT_TRUE(state.GetPredefPage(1));
    EXPECT_EQ(state.GetPredefPage(1)->m_id.m_value, 1);
    EXPECT_EQ(state.GetPageTemplate(1).m_id.m_value, 3);
    ASSERT_TRUE(state.GetPageBackground(1));
    EXPECT_EQ(state.GetPageBackground(1)->m_id.m_value, 3);
    EXPECT_TRUE(cover.empty());
    EXPECT_EQ(other.size(), 1u);
    std::unique_ptr<CXmlNode> node;
    ASSERT_TRUE(state.SaveToXml(node));
    SpreadRecord r;
    ASSERT_EQ(ReadSpreadXml(node.get(), r), 0);
    ASSERT_EQ(r.pages.size(), 1u);
    EXPECT_EQ(r.pages[0].predefPageId, 1);
    EXPECT_EQ(r.pages[0].templateId, 3);
    EXPECT_EQ(r.numEmptyPics, 0);

    // The inner spread as a first spread of two pages.
    CProdDefType type = m_type;
    for (CProdDefSpread& s : type.m_spreads)
        if (s.m_id.m_value == 2)
            s.m_onFirstPage.SetValue(1);
    CProdSpreadState first;
    CProdSpreadState::PhotoList none;
    ASSERT_EQ(first.InitFromDefinitions(&type, &m_summer, 2, 0, none, none), 1);
    EXPECT_EQ(first.GetPageCount(), 2);
    EXPECT_EQ(first.GetPredefPage(1), nullptr);
    ASSERT_TRUE(first.GetPredefPage(2));
    EXPECT_EQ(first.GetPredefPage(2)->m_id.m_value, 3);
    EXPECT_EQ(first.GetPageTemplate(2).m_id.m_value, 4);
}

TEST_F(SpreadState, MissingDefinitionsFail)
{
    CProdSpreadState state;
    CProdSpreadState::PhotoList cover, other{{1, m_landscape}};
    EXPECT_EQ(state.InitFromDefinitions(&m_type, &m_summer, 99, 0, cover, other), 0);
    EXPECT_EQ(state.InitFromDefinitions(&m_type, &m_summer, 0, 42, cover, other), 0);
    EXPECT_FALSE(state.IsLoaded());
    std::unique_ptr<CXmlNode> node;
    EXPECT_EQ(state.SaveToXml(node), nullptr);
    EXPECT_EQ(other.size(), 1u);
    EXPECT_EQ(state.SetPageBackground(1, 1, 0), -1);
}

// The resolution judged is the one the lab prints at: the pixels shown over
// the size they are placed at. A picture placed whole fits its frame and
// leaves a band; a filled frame is covered, its scarcer side decides. Every
// counter (a new spread's record, a stored spread's lowest photo) and the
// frame's rule agree; the lab's symbols are not judged.
TEST_F(SpreadState, ResolutionIsThePlacedPicturesPixelsOverItsPlacedSize)
{
    // The summer album's inner spread: template 1 (180 x 230 mm, filled) on
    // the left, template 4 (180 x 240 mm, whole, and a 40 x 40 mm symbol) on
    // the right.
    struct View {
        int left = 0, top = 0, right = 0, bottom = 0;
        int Width() const { return right - left; }
    };
    struct Case {
        const char* what;
        int page;
        int w, h;
        View view;   // empty: as placed (whole, or cut to a filled frame)
        int dpi;
    };
    const Case cases[] = {
        // 180 x 135 mm placed: 1600 px over 180 mm, not 1200 over 240.
        {"whole, taller frame", 2, 1600, 1200, {}, 225},
        {"whole, small picture", 2, 800, 600, {}, 112},
        // 80 x 240 mm placed: the height decides.
        {"whole, portrait in a wider frame", 2, 600, 1800, {}, 190},
        {"cut to a part", 2, 1600, 1200, {400, 300, 1200, 900}, 112},
        // Covered: 939 x 1200 px of it over 180 x 230 mm.
        {"filled, wider picture", 1, 1600, 1200, {}, 132},
        {"filled, taller picture", 1, 1200, 3000, {}, 169},
        {"filled, its own part", 1, 1600, 1200, {400, 0, 1339, 1200}, 132},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const CProdDefTemplate* tmpl = nullptr;
        ASSERT_EQ(m_type.FindTemplate(c.page == 1 ? 1 : 4, tmpl), 0);
        const CProdDefCtrl& frame = tmpl->m_imageItems.front().m_id.m_value == 1 ? tmpl->m_imageItems.front()
                                                                                  : tmpl->m_imageItems.back();
        const double fw = frame.m_width.m_value, fh = frame.m_height.m_value;
        const int fill = frame.m_fill.m_value;
        ASSERT_EQ(fill, c.page == 1 ? 1 : 0);

        const bool placed = c.view.Width() <= 0;
        if (placed) {
            CProdSpreadState::PhotoRecord record{"a.jpg", c.w, c.h, kTrueColorCount};
            EXPECT_EQ(record.GetPhotoDpi(fw, fh, fill), c.dpi);
        }
        // A stored spread with that photo, and the lab's symbol beside it
        // (a tiny picture: it would be the lowest if it were judged).
        auto spread = std::make_unique<CXmlNode>("spread");
        spread->AddChildInt("spreadid", 2);
        for (int page = 1; page <= 2; ++page) {
            CXmlNode* p = spread->AddChild("page");
            p->AddChildInt("templateid", page == 1 ? 1 : 4);
            CXmlNode* photo = p->AddChild("photo");
            photo->AddChildInt("id", 1);
            photo->AddChildInt("orgid", 1);
            photo->AddChildInt("fill", page == 1 ? 1 : 0);
            photo->AddChildInt("symbol", 0);
            if (page != c.page)
                continue;
            photo->AddTextChild("filename", "000001.jpg");
            photo->AddChildInt("width", c.w);
            photo->AddChildInt("height", c.h);
            photo->AddChildInt("viewleft", c.view.left);
            photo->AddChildInt("viewtop", c.view.top);
            photo->AddChildInt("viewright", c.view.right);
            photo->AddChildInt("viewbottom", c.view.bottom);
            if (page == 2) {
                CXmlNode* symbol = p->AddChild("photo");
                symbol->AddChildInt("id", 2);
                symbol->AddChildInt("orgid", 2);
                symbol->AddChildInt("symbol", 1);
                symbol->AddTextChild("filename", "sun.png");
                symbol->AddChildInt("width", 8);
                symbol->AddChildInt("height", 8);
            }
        }
        const SpreadLowestPhoto lowest = FindLowestResolutionPhoto(spread.get(), m_type);
        EXPECT_EQ(lowest.dpi, c.dpi);
        EXPECT_EQ(lowest.page, c.page);
    }
    // A picture or frame without size is not known.
    for (const auto& [w, h, fw, fh] : {std::tuple{3000, 2000, 0.5, 100.0}, std::tuple{3000, 2000, 100.0, 0.0},
                                       std::tuple{0, 0, 100.0, 100.0}}) {
        CProdSpreadState::PhotoRecord record{"a.jpg", w, h, kTrueColorCount};
        EXPECT_EQ(record.GetPhotoDpi(fw, fh, 1), 0);
    }
    CProdSpreadState::PhotoRecord nameless{"", 3000, 2000, kTrueColorCount};
    EXPECT_EQ(nameless.GetPhotoDpi(100, 100, 0), 0);
}

TEST_F(SpreadState, FinishingCopiesTurnsAndCropsPhotos)
{
    // A type that asks for pictures turned to their frames.
    m_type.m_autoRotateImages.m_value = 1;
    CProdSpreadState maker;
    auto node = NewInnerSpread(maker);
    // A second photo whose file has gone: it becomes an empty frame.
    CXmlNode* page2 = GetSpreadPageNode(node.get(), 2);
    CXmlNode* lost = page2->CollectElements("photo").at(0);
    lost->SetChildText("filename", (m_dir.path() / "gone.jpg").string());

    std::mutex lock;
    CProdSpreadState state;
    state.SetLock(&lock);
    state.LoadFromXml(&m_type, &m_summer, node.get());
    EXPECT_EQ(state.HasCreatingPhotos(), 1);
    ASSERT_EQ(state.FinishCreatingPhotos(m_folder.string()), node.get());
    EXPECT_EQ(state.HasCreatingPhotos(), 0);
    EXPECT_TRUE(state.IsChanged());
    EXPECT_TRUE(node->CollectElements("page/photo/creating").empty());

    SpreadRecord r;
    ReadSpreadXml(node.get(), r);
    const SpreadPhotoFrame& placed = r.pages.at(0).photos.at(0);
    // Turned to the frame: landscape into an upright frame.
    EXPECT_EQ(placed.fileName, "000001.jpg");
    EXPECT_TRUE(std::filesystem::exists(m_folder / "000001.jpg"));
    EXPECT_EQ(placed.width, 200);
    EXPECT_EQ(placed.height, 300);
    // Filled into 180 x 230 mm: 200 x 255 visible, centred.
    EXPECT_EQ(placed.viewLeft, 0);
    EXPECT_EQ(placed.viewTop, 22);
    EXPECT_EQ(placed.viewRight, 200);
    EXPECT_EQ(placed.viewBottom, 277);
    EXPECT_EQ(placed.originalFileName, m_landscape);
    EXPECT_EQ(placed.colors, kTrueColorCount);

    const SpreadPhotoFrame& gone = r.pages.at(1).photos.at(0);
    EXPECT_TRUE(gone.fileName.empty());
    EXPECT_TRUE(gone.originalFileName.empty());
    // The symbol keeps its library path and is not copied.
    const SpreadPhotoFrame& sun = r.pages[1].photos.at(1);
    EXPECT_EQ(std::filesystem::path(sun.fileName).filename(), "sym_sun.png");
    EXPECT_FALSE(std::filesystem::exists(m_folder / "000002.jpg"));
    // Counters recomputed: the lost photo is an empty frame now, and the
    // turned picture fills its frame better (200 x 255 visible: 28 dpi).
    EXPECT_EQ(r.numEmptyPics, 1);
    EXPECT_EQ(r.lowestDpi, 28);
}

// The sample album prints photos as they were taken: a landscape photo in
// an upright frame stays landscape, a byte copy of the camera's file.
TEST_F(SpreadState, TheSampleAlbumKeepsPhotosAsTaken)
{
    EXPECT_EQ(m_type.m_autoRotateImages.m_value, 0);
    const SpreadRecord r = FinishedInnerSpread(m_folder);
    ASSERT_FALSE(r.pages.empty());
    ASSERT_FALSE(r.pages.at(0).photos.empty());
    const SpreadPhotoFrame& placed = r.pages.at(0).photos.at(0);
    EXPECT_EQ(placed.width, 300);
    EXPECT_EQ(placed.height, 200);
    EXPECT_EQ(fwtest::ReadFileBytes(m_folder / placed.fileName), fwtest::ReadFileBytes(m_landscape));
}

// A grey camera photo is copied as it is and recorded with the grey picture's
// colour count, measured from the bytes read for the copy.
TEST_F(SpreadState, AGreyPhotoIsRecordedWithItsColourCount)
{
    QImage grey(300, 200, QImage::Format_Grayscale8);
    grey.fill(90);
    ASSERT_TRUE(grey.save(QString::fromStdString(m_landscape), "JPEG"));
    const SpreadRecord r = FinishedInnerSpread(m_folder);
    ASSERT_FALSE(r.pages.empty());
    ASSERT_FALSE(r.pages.at(0).photos.empty());
    const SpreadPhotoFrame& placed = r.pages.at(0).photos.at(0);
    EXPECT_EQ(placed.width, 300);
    EXPECT_EQ(placed.height, 200);
    EXPECT_EQ(placed.colors, 256);
    EXPECT_EQ(fwtest::ReadFileBytes(m_folder / placed.fileName), fwtest::ReadFileBytes(m_landscape));
}

// A copy into a folder that holds copies already takes the first free number
// and replaces nothing; no temporary file stays and the copy keeps the
// camera file's time.
TEST_F(SpreadState, CopiesTakeTheFirstFreeNumberAndReplaceNothing)
{
    for (const char* name : {"000001.jpg", "000003.jpg"})
        ASSERT_TRUE(fwtest::WriteFileBytes(m_folder / name, "kept"));
    const auto taken = std::filesystem::last_write_time(m_landscape) - std::chrono::hours(24);
    std::filesystem::last_write_time(m_landscape, taken);
    const SpreadRecord r = FinishedInnerSpread(m_folder);
    ASSERT_FALSE(r.pages.empty());
    ASSERT_FALSE(r.pages.at(0).photos.empty());
    EXPECT_EQ(r.pages.at(0).photos.at(0).fileName, "000002.jpg");
    EXPECT_EQ(fwtest::ReadFileBytes(m_folder / "000002.jpg"), fwtest::ReadFileBytes(m_landscape));
    EXPECT_EQ(std::filesystem::last_write_time(m_folder / "000002.jpg"), taken);
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(m_folder))
        names.insert(entry.path().filename().string());
    EXPECT_EQ(names, (std::set<std::string> {"000001.jpg", "000002.jpg", "000003.jpg"}));
    for (const char* name : {"000001.jpg", "000003.jpg"})
        EXPECT_EQ(fwtest::ReadFileBytes(m_folder / name), "kept");
}

// A numbered picture another writer makes while a spread's photos are copied
// is passed over and kept; the copies still take the lowest numbers free.
TEST_F(SpreadState, NamesMadeByAnotherWriterDuringFinishingAreKept)
{
    CProdSpreadState maker;
    const std::string second = (m_dir.path() / "land2.jpg").string();
    QImage land(300, 200, QImage::Format_RGB32);
    land.fill(qRgb(160, 30, 40));
    ASSERT_EQ(SaveImageAsJpeg(land, second, 90), 0);
    CProdSpreadState::PhotoList cover, other{{1, m_landscape}, {2, second}};
    ASSERT_EQ(maker.InitFromDefinitions(&m_type, &m_summer, 2, 0, cover, other), 1);   // a photo a page
    std::unique_ptr<CXmlNode> node;
    maker.SaveToXml(node);
    ASSERT_TRUE(node);
    std::mutex lock;
    CProdSpreadState state;
    state.SetLock(&lock);
    state.LoadFromXml(&m_type, &m_summer, node.get());
    int asked = 0;
    state.FinishCreatingPhotos(m_folder.string(), [&] {
        if (++asked == 2) {   // after the first copy
            std::lock_guard guard(lock);
            for (const char* name : {"000002.jpg", "000003.jpg"})
                EXPECT_TRUE(fwtest::WriteFileBytes(m_folder / name, "kept"));
        }
        return false;
    });
    SpreadRecord r;
    ReadSpreadXml(node.get(), r);
    EXPECT_EQ(r.pages.at(0).photos.at(0).fileName, "000001.jpg");
    EXPECT_EQ(r.pages.at(1).photos.at(0).fileName, "000004.jpg");
    for (const char* name : {"000002.jpg", "000003.jpg"})
        EXPECT_EQ(fwtest::ReadFileBytes(m_folder / name), "kept");
    EXPECT_EQ(fwtest::ReadFileBytes(m_folder / "000004.jpg"), fwtest::ReadFileBytes(second));
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(m_folder))
        names.insert(entry.path().filename().string());
    EXPECT_EQ(names, (std::set<std::string> {"000001.jpg", "000002.jpg", "000003.jpg", "000004.jpg"}));
}

// One state finishing spread after spread into a folder: a number another
// writer takes between two spreads is passed over and kept. Kept for a
// thumbnail, each plain copy comes with its headers as written and its
// stamp; a photo the product held already brings none.
TEST_F(SpreadState, SpreadAfterSpreadKeepsAnotherWritersNamesAndHoldsEachNewCopy)
{
    const std::string second = (m_dir.path() / "land2.jpg").string();
    QImage land(300, 200, QImage::Format_RGB32);
    land.fill(qRgb(160, 30, 40));
    ASSERT_EQ(SaveImageAsJpeg(land, second, 90), 0);
    std::mutex lock;
    CProdSpreadState state;
    state.SetLock(&lock);
    state.KeepFreshCopies(true);
    const auto finish = [&](const std::string& photo) {
        CProdSpreadState maker;
        CProdSpreadState::PhotoList cover, other{{1, photo}};
        EXPECT_EQ(maker.InitFromDefinitions(&m_type, &m_summer, 2, 0, cover, other), 1);
        std::unique_ptr<CXmlNode> node = maker.WriteNewXml();
        state.LoadFromXml(&m_type, &m_summer, node.get());
        state.FinishCreatingPhotos(m_folder.string());
        state.Clear();
        SpreadRecord r;
        ReadSpreadXml(node.get(), r);
        return r.pages.at(0).photos.at(0).fileName;
    };
    EXPECT_EQ(finish(m_landscape), "000001.jpg");
    std::vector<FreshCopy> fresh = state.TakeFreshCopies();
    ASSERT_EQ(fresh.size(), 1u);
    const std::string copy = fwtest::ReadFileBytes(m_folder / "000001.jpg");
    EXPECT_EQ(fresh[0].size, copy.size());
    EXPECT_EQ(fresh[0].head, copy.substr(0, JpegHeadLength(copy)));
    FileStamp stamp;
    ASSERT_TRUE(ReadFileStamp((m_folder / "000001.jpg").string(), stamp));
    EXPECT_TRUE(fresh[0].stamp.SameFile(stamp));

    ASSERT_TRUE(fwtest::WriteFileBytes(m_folder / "000002.jpg", "kept"));
    EXPECT_EQ(finish(second), "000003.jpg");
    EXPECT_EQ(fwtest::ReadFileBytes(m_folder / "000002.jpg"), "kept");
    EXPECT_EQ(fwtest::ReadFileBytes(m_folder / "000003.jpg"), fwtest::ReadFileBytes(second));
    EXPECT_EQ(state.TakeFreshCopies().size(), 1u);

    EXPECT_EQ(finish(m_landscape), "000001.jpg") << "held already";
    EXPECT_TRUE(state.TakeFreshCopies().empty());
}

// A photo the product holds already is copied once however often it is
// placed: the same file again, the same photo from another folder, and a
// turned (tagged) photo written upright the same way, spread after spread.
TEST_F(SpreadState, APhotoTheProductHoldsIsNotCopiedAgain)
{
    const std::filesystem::path dated = m_dir.path() / "2024-07-01";
    std::filesystem::create_directories(dated);
    const std::string again = (dated / "land.jpg").string();
    std::filesystem::copy_file(m_landscape, again);
    const std::string tagged = (m_dir.path() / "tagged.jpg").string();
    ASSERT_TRUE(fwtest::WriteFileBytes(tagged, fwtest::TaggedQuartersJpeg(6, 200, 300)));
    const std::string taggedAgain = (dated / "tagged.jpg").string();
    std::filesystem::copy_file(tagged, taggedAgain);
    std::set<std::string> files;
    for (const auto& [first, second] : {std::pair{m_landscape, tagged}, std::pair{m_landscape, again},
                                        std::pair{again, taggedAgain}, std::pair{taggedAgain, tagged}}) {
        CProdSpreadState maker;
        CProdSpreadState::PhotoList cover, other{{1, first}, {2, second}};
        ASSERT_EQ(maker.InitFromDefinitions(&m_type, &m_summer, 2, 0, cover, other), 1);
        std::unique_ptr<CXmlNode> node;
        maker.SaveToXml(node);
        ASSERT_TRUE(node);
        CProdSpreadState state;
        state.LoadFromXml(&m_type, &m_summer, node.get());
        state.FinishCreatingPhotos(m_folder.string());
        SpreadRecord r;
        ReadSpreadXml(node.get(), r);
        for (const SpreadPage& page : r.pages)
            for (const SpreadPhotoFrame& photo : page.photos)
                if (!photo.symbol && !photo.fileName.empty())
                    files.insert(photo.fileName);
    }
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(m_folder))
        names.insert(entry.path().filename().string());
    EXPECT_EQ(names, (std::set<std::string>{"000001.jpg", "000002.jpg"}));
    EXPECT_EQ(files, names);
}

// A phone photo held upright and stored on its side goes into the product as
// an upright copy with the tag reset (turned without decoding), measured and
// cropped upright; the album's turn to the frame sees it as the portrait it is.
TEST_F(SpreadState, FinishingTaggedPhotosCopiesThemUpright)
{
    for (int orientation = 1; orientation <= 8; ++orientation) {
        SCOPED_TRACE("orientation " + std::to_string(orientation));
        m_landscape = (m_dir.path() / ("phone" + std::to_string(orientation) + ".jpg")).string();
        ASSERT_TRUE(fwtest::WriteFileBytes(m_landscape, fwtest::TaggedQuartersJpeg(orientation, 192, 256)));
        const std::filesystem::path folder = m_dir.path() / ("product" + std::to_string(orientation));
        std::filesystem::create_directories(folder);
        const SpreadRecord r = FinishedInnerSpread(folder);
        ASSERT_FALSE(r.pages.empty());
        ASSERT_FALSE(r.pages.at(0).photos.empty());
        const SpreadPhotoFrame& placed = r.pages.at(0).photos.at(0);
        ASSERT_EQ(placed.fileName, "000001.jpg");
        EXPECT_EQ(placed.width, 192);
        EXPECT_EQ(placed.height, 256);
        EXPECT_LE(placed.viewRight, 192);
        EXPECT_LE(placed.viewBottom, 256);
        const std::string copy = (folder / "000001.jpg").string();
        EXPECT_EQ(ReadPictureOrientation(copy), 1);
        QImageReader reader(QString::fromStdString(copy));
        reader.setAutoTransform(false);
        EXPECT_EQ(fwtest::QuartersMismatch(reader.read()), "");
        EXPECT_NE(fwtest::ReadFileBytes(copy).find("TestPhone"), std::string::npos);
    }
}

// The application's filters, installed for one test as the start-up does.
struct InstalledPhotoFilters {
    InstalledPhotoFilters()
    {
        CProdSpreadState::SetImageFilters([](QImage& image) { AutoFixImage(image); },
                                          [](QImage& image) { MakeSepiaImage(&image); },
                                          [](QImage& image) { MakeGrayImage(&image); });
    }
    ~InstalledPhotoFilters() { CProdSpreadState::SetImageFilters({}, {}, {}); }
};

TEST_F(SpreadState, FinishingColouredPhotosKeepsABackup)
{
    InstalledPhotoFilters filters;
    CProdSpreadState maker;
    CProdSpreadState::PhotoList cover, other{{1, m_landscape}, {2, m_portrait}};
    ASSERT_EQ(maker.InitFromDefinitions(&m_type, &m_summer, 0, 3, cover, other), 1);   // templates 2 and 1
    std::unique_ptr<CXmlNode> node;
    maker.SaveToXml(node);
    ASSERT_TRUE(node);
    CProdSpreadState state;
    state.LoadFromXml(&m_type, &m_summer, node.get());
    state.FinishCreatingPhotos(m_folder.string());

    SpreadRecord r;
    ReadSpreadXml(node.get(), r);
    // Template 2 lists picture 1 (sepia) before picture 2 (zindex order).
    const SpreadPhotoFrame& toned = r.pages.at(0).photos.at(0);
    EXPECT_EQ(toned.colorManipulation, "sepia");
    ASSERT_FALSE(toned.backupFileName.empty());
    const QImage backup(QString::fromStdString((m_folder / toned.backupFileName).string()));
    const QImage result(QString::fromStdString((m_folder / toned.fileName).string()));
    ASSERT_FALSE(backup.isNull());
    ASSERT_FALSE(result.isNull());
    EXPECT_GT(qGreen(backup.pixel(10, 10)), qRed(backup.pixel(10, 10)));   // the green original
    EXPECT_GT(qRed(result.pixel(10, 10)), qBlue(result.pixel(10, 10)));     // brown
    // The portrait PNG into the landscape frame: saved as JPEG, as taken.
    const SpreadPhotoFrame& second = r.pages[0].photos.at(1);
    EXPECT_TRUE(IsJpegFile(m_folder / second.fileName));
    EXPECT_EQ(second.width, 200);
    EXPECT_TRUE(second.backupFileName.empty());
}

// A customer's PNG with clear parts (a cut-out) goes into the product as
// JPEG: what is clear shows, and prints, as white paper, not black.
TEST_F(SpreadState, APictureWithClearPartsIsCopiedOntoWhite)
{
    const std::string cutOut = (m_dir.path() / "cutout.png").string();
    QImage picture(300, 200, QImage::Format_ARGB32);
    picture.fill(qRgba(0, 0, 0, 0));
    for (int y = 0; y < 200; ++y)
        for (int x = 150; x < 300; ++x)
            picture.setPixel(x, y, qRgba(220, 180, 20, 255));
    ASSERT_EQ(SaveImageAsPng(picture, cutOut), 0);
    const SpreadRecord r = FinishedInnerSpread(m_folder, cutOut);
    const SpreadPhotoFrame& placed = r.pages.at(0).photos.at(0);
    ASSERT_TRUE(IsJpegFile(m_folder / placed.fileName));
    const QImage copy(QString::fromStdString((m_folder / placed.fileName).string()));
    ASSERT_EQ(copy.size(), QSize(300, 200));
    EXPECT_GE(qGray(copy.pixel(40, 100)), 245) << "the clear half";
    EXPECT_GE(qRed(copy.pixel(260, 100)), 200) << "the opaque half";
    EXPECT_LE(qBlue(copy.pixel(260, 100)), 60);
}

TEST_F(SpreadState, FinishingStopsBetweenPhotosAndALaterCallDoesTheRest)
{
    CProdSpreadState maker;
    CProdSpreadState::PhotoList cover, other{{1, m_landscape}, {2, m_portrait}, {3, m_landscape}};
    ASSERT_EQ(maker.InitFromDefinitions(&m_type, &m_summer, 0, 3, cover, other), 1);   // three frames
    std::unique_ptr<CXmlNode> node;
    maker.SaveToXml(node);
    ASSERT_TRUE(node);
    ASSERT_EQ(node->CollectElements("page/photo/creating").size(), 3u);
    auto numbered = [&] {
        std::set<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(m_folder))
            names.insert(entry.path().filename().string());
        return names;
    };
    auto referenced = [&] {
        std::set<std::string> names;
        SpreadRecord r;
        ReadSpreadXml(node.get(), r);
        for (const auto& page : r.pages)
            for (const auto& photo : page.photos) {
                if (!photo.creating && !photo.fileName.empty())
                    names.insert(photo.fileName);
                if (!photo.backupFileName.empty())
                    names.insert(photo.backupFileName);
            }
        return names;
    };

    CProdSpreadState state;
    state.LoadFromXml(&m_type, &m_summer, node.get());
    int asked = 0;
    state.FinishCreatingPhotos(m_folder.string(), [&] { return ++asked > 1; });
    EXPECT_EQ(asked, 2) << "asked before each photo, and no further once it said stop";
    EXPECT_EQ(state.HasCreatingPhotos(), 1);
    EXPECT_EQ(node->CollectElements("page/photo/creating").size(), 2u);
    SpreadRecord half;
    ReadSpreadXml(node.get(), half);
    const std::string first = half.pages.at(0).photos.at(0).fileName;
    EXPECT_EQ(half.pages[0].photos[0].creating, 0);
    EXPECT_EQ(half.pages[0].photos.at(1).fileName, m_portrait) << "untouched";
    // Only the finished photo's files are in the folder, whole.
    EXPECT_EQ(numbered(), referenced());
    for (const std::string& name : numbered())
        EXPECT_FALSE(QImage(QString::fromStdString((m_folder / name).string())).isNull()) << name;

    state.FinishCreatingPhotos(m_folder.string());
    EXPECT_EQ(state.HasCreatingPhotos(), 0);
    SpreadRecord done;
    ReadSpreadXml(node.get(), done);
    EXPECT_EQ(done.pages.at(0).photos.at(0).fileName, first) << "not made twice";
    EXPECT_EQ(numbered(), referenced());
    EXPECT_EQ(referenced().size(), 4u);   // three photos and the sepia one's backup
}

// The thumbnail worker keeps one state for all its spreads. A symbol file
// changed between two spreads is measured again, even when its length and
// its modification time stay as they were; a removed one empties its frame.
TEST_F(SpreadState, ASymbolChangedBetweenSpreadsIsMeasuredAnew)
{
    auto pngBytes = [](const QImage& image) {
        QByteArray bytes;
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::WriteOnly);
        EXPECT_TRUE(image.save(&buffer, "PNG"));
        return bytes.toStdString();
    };
    QImage wide(40, 20, QImage::Format_RGB32);
    wide.fill(qRgb(200, 120, 10));
    QImage tall(20, 40, QImage::Format_Indexed8);
    tall.setColorTable({qRgb(0, 0, 0), qRgb(255, 255, 255)});
    tall.fill(1);
    std::string wideBytes = pngBytes(wide);
    std::string tallBytes = pngBytes(tall);
    // Padded past the picture's end to one length.
    const size_t length = std::max(wideBytes.size(), tallBytes.size());
    wideBytes.resize(length, '\0');
    tallBytes.resize(length, '\0');

    enum class Change { RewrittenInPlace, RenamedOver, Removed };
    const std::pair<Change, const char*> changes[] = {
        {Change::RewrittenInPlace, "rewritten.png"}, {Change::RenamedOver, "renamed.png"}, {Change::Removed, "removed.png"}};
    for (const auto& [change, name] : changes)
        ASSERT_TRUE(fwtest::WriteFileBytes(m_dir / name, wideBytes));
    // Old enough that what is measured of them may be kept.
    for (const auto& [change, name] : changes)
        ASSERT_TRUE(fwtest::WaitUntilSettled((m_dir / name).string())) << name;

    for (const auto& [change, name] : changes) {
        SCOPED_TRACE(name);
        const std::filesystem::path symbol = m_dir / name;
        CProdSpreadState state;
        auto finishSymbol = [&] {
            CProdSpreadState maker;
            auto node = NewInnerSpread(maker);
            for (CXmlNode* photo : node->CollectElements("page/photo"))
                if (photo->GetChildInt("symbol") != 0)
                    photo->SetChildText("filename", symbol.string());
            state.LoadFromXml(&m_type, &m_summer, node.get());
            state.FinishCreatingPhotos(m_folder.string());
            SpreadRecord r;
            ReadSpreadXml(node.get(), r);
            return r.pages.at(1).photos.at(1);
        };
        const SpreadPhotoFrame before = finishSymbol();
        ASSERT_EQ(before.symbol, 1);
        EXPECT_EQ(before.fileName, symbol.string());
        EXPECT_EQ(before.width, 40);
        EXPECT_EQ(before.height, 20);
        EXPECT_EQ(before.colors, kTrueColorCount);

        const auto modified = std::filesystem::last_write_time(symbol);
        if (change == Change::RewrittenInPlace) {
            ASSERT_TRUE(fwtest::WriteFileBytes(symbol, tallBytes));
            std::filesystem::last_write_time(symbol, modified);
        } else if (change == Change::RenamedOver) {
            const std::filesystem::path replacement = m_dir / "replacement.png";
            ASSERT_TRUE(fwtest::WriteFileBytes(replacement, tallBytes));
            std::filesystem::last_write_time(replacement, modified);
            std::filesystem::rename(replacement, symbol);
        } else {
            std::filesystem::remove(symbol);
        }

        const SpreadPhotoFrame after = finishSymbol();
        if (change == Change::Removed) {
            EXPECT_TRUE(after.fileName.empty());
            continue;
        }
        ASSERT_EQ(std::filesystem::file_size(symbol), length);
        EXPECT_EQ(after.fileName, symbol.string());
        EXPECT_EQ(after.width, 20);
        EXPECT_EQ(after.height, 40);
        EXPECT_EQ(after.colors, 256);
    }
}

TEST_F(SpreadState, InPlaceBackgroundTextsFillingAndCollecting)
{
    CProdSpreadState maker;
    auto node = NewInnerSpread(maker);
    CProdSpreadState state;
    state.LoadFromXml(&m_type, &m_summer, node.get());

    // Background by id: id and name follow, the file background is dropped.
    GetSpreadPageNode(node.get(), 1)->SetChildText("backgroundfilename", "/old/picture.jpg");
    ASSERT_EQ(state.SetPageBackground(3, 1, 0), 0);
    const CXmlNode* page1 = GetSpreadPageNode(node.get(), 1);
    EXPECT_EQ(page1->GetChildInt("background"), 3);
    EXPECT_EQ(page1->GetChildText("backgroundname"), "Deep blue");
    EXPECT_EQ(page1->GetChildText("backgroundfilename"), "");
    EXPECT_EQ(page1->GetChildInt("backgroundstretched"), 0);
    ASSERT_EQ(state.SetPageBackground(999, 2, 1), 0);
    EXPECT_EQ(GetSpreadPageNode(node.get(), 2)->GetChildInt("background"), 0);
    EXPECT_EQ(GetSpreadPageNode(node.get(), 2)->GetChildText("backgroundname"), "");
    EXPECT_EQ(state.SetPageBackground(1, 3, 0), -1);

    // Texts by name: only the named ones, and the counters follow.
    EXPECT_EQ(node->GetChildInt("numemptytexts"), 1);
    state.SetTextByName("caption", "Sea & sun", 2);    // page 2 has no caption
    EXPECT_EQ(node->GetChildInt("numemptytexts"), 1);
    state.SetTextByName("caption", "Sea & sun", -1);
    EXPECT_EQ(node->FindElement("page/text/state")->GetChildText("text"), "Sea & sun");
    EXPECT_EQ(node->GetChildInt("numemptytexts"), 0);

    // Filling the empty frame; the symbol is never replaced.
    CProdSpreadState::PhotoList cover, other{{7, m_portrait}, {8, m_landscape}};
    state.FillEmptyFrames(cover, other);
    ASSERT_EQ(other.size(), 1u);
    const CXmlNode* filled = GetSpreadPageNode(node.get(), 2)->CollectElements("photo").at(0);
    EXPECT_EQ(filled->GetChildText("filename"), m_portrait);
    EXPECT_EQ(filled->GetChildInt("creating"), 1);
    EXPECT_EQ(filled->GetChildInt("width"), 200);
    EXPECT_EQ(node->GetChildInt("numemptypics"), 0);

    // Collecting appends after the list's last number; symbols are not photos.
    CProdSpreadState::PhotoList collected{{5, "/x.jpg"}};
    state.CollectPhotoFiles(cover, collected);
    ASSERT_EQ(collected.size(), 3u);
    EXPECT_EQ(collected.at(5), "/x.jpg");
    EXPECT_EQ(collected.at(6), m_landscape);
    EXPECT_EQ(collected.at(7), m_portrait);
    EXPECT_TRUE(cover.empty());
}

TEST_F(SpreadState, TextsByNameBeforeWritingAndOwnLayoutsStayOnTheirPage)
{
    CProdSpreadState state;
    CProdSpreadState::PhotoList cover, other;
    ASSERT_EQ(state.InitFromDefinitions(&m_type, &m_summer, 0, 3, cover, other), 1);   // templates 2 and 1
    state.SetTextByName("caption", "Last page", -1);
    std::unique_ptr<CXmlNode> node;
    state.SaveToXml(node);
    EXPECT_EQ(GetSpreadPageNode(node.get(), 1)->FindChild("text"), nullptr);   // template 2 has no text block
    EXPECT_EQ(GetSpreadPageNode(node.get(), 2)->FindElement("text/state")->GetChildText("text"), "Last page");

    // A page with its own layout: its copy has the moved frame, the type's
    // template and any other page using it do not.
    CXmlNode* page2 = GetSpreadPageNode(node.get(), 2);
    CXmlNode* own = page2->AddChild("template");
    CXmlNode* image = own->AddChild("image");
    image->AddChildInt("id", 1);
    image->AddChildDouble("left", 70.0);
    image->AddChildDouble("width", 50.0);
    CProdDefTemplate copy;
    ASSERT_EQ(GetPageTemplateCopy(page2, m_type, copy), 0);
    ASSERT_EQ(copy.m_imageItems.size(), 1u);
    EXPECT_DOUBLE_EQ(copy.m_imageItems[0].m_left.m_value, 70.0);
    EXPECT_TRUE(copy.m_textItems.empty());
    EXPECT_EQ(copy.m_customized.m_value, 1);

    // The state attached to the element reads that page from its own layout,
    // also once the type has lost its template; without a layout, a lost
    // template leaves the page with none.
    CProdSpreadState loaded;
    loaded.LoadFromXml(&m_type, &m_summer, node.get());
    EXPECT_EQ(loaded.GetPageTemplate(1).m_id.m_value, 2);
    EXPECT_EQ(loaded.GetPageTemplate(1).m_customized.m_value, 0);
    ASSERT_EQ(loaded.GetPageTemplate(2).m_imageItems.size(), 1u);
    EXPECT_DOUBLE_EQ(loaded.GetPageTemplate(2).m_imageItems[0].m_left.m_value, 70.0);
    EXPECT_TRUE(loaded.GetPageTemplate(2).m_textItems.empty());
    EXPECT_EQ(loaded.GetPageTemplate(2).m_customized.m_value, 1);
    page2->SetChildInt("templateid", 55);
    loaded.LoadFromXml(&m_type, &m_summer, node.get());
    EXPECT_EQ(loaded.GetPageTemplate(2).m_id.m_value, 55);
    EXPECT_DOUBLE_EQ(loaded.GetPageTemplate(2).m_imageItems.at(0).m_left.m_value, 70.0);
    page2->RemoveChild(own);
    loaded.LoadFromXml(&m_type, &m_summer, node.get());
    EXPECT_EQ(loaded.GetPageTemplate(2).m_id.m_value, 0);
    EXPECT_TRUE(loaded.GetPageTemplate(2).m_imageItems.empty());
    EXPECT_EQ(loaded.GetSpreadWidth(), 420);

    const CProdDefTemplate* original = nullptr;
    ASSERT_EQ(m_type.FindTemplate(1, original), 0);
    EXPECT_DOUBLE_EQ(original->m_imageItems.at(0).m_left.m_value, 15.0);
    EXPECT_EQ(original->m_textItems.size(), 1u);

    auto other2 = std::make_unique<CXmlNode>("page");
    other2->AddChildInt("templateid", 1);
    CProdDefTemplate plain;
    ASSERT_EQ(GetPageTemplateCopy(other2.get(), m_type, plain), 0);
    EXPECT_DOUBLE_EQ(plain.m_imageItems.at(0).m_left.m_value, 15.0);
    other2->SetChildInt("templateid", 55);
    EXPECT_EQ(GetPageTemplateCopy(other2.get(), m_type, plain), -1);
}

TEST(SpreadQueries, ElementQueries)
{
    auto spread = std::make_unique<CXmlNode>("spread");
    EXPECT_EQ(GetSpreadId(nullptr), -1);
    EXPECT_EQ(GetSpreadId(spread.get()), 0);
    CXmlNode* page = spread->AddChild("page");
    page->AddChildInt("background", 4);
    page->AddChildInt("templateid", 2);
    auto addPhoto = [&](int symbol, int ignore, const char* name) {
        CXmlNode* photo = page->AddChild("photo");
        photo->AddChildInt("symbol", symbol);
        photo->AddChildInt("ignoreempty", ignore);
        photo->AddTextChild("name", name);
    };
    addPhoto(0, 0, "");
    addPhoto(1, 0, "symbol_up");
    addPhoto(1, 0, "other");
    addPhoto(0, 1, "");
    EXPECT_EQ(CountSpreadPhotoFrames(spread.get()), 1);
    EXPECT_EQ(CountSpreadSymbols(spread.get()), 1);
    EXPECT_EQ(GetPageBackgroundId(spread.get(), 1), 4);
    EXPECT_EQ(GetPageBackgroundId(spread.get(), 2), -1);
    EXPECT_EQ(GetPageTemplateId(spread.get(), 1), 2);
    EXPECT_EQ(GetPageTemplateId(nullptr, 1), -1);
}

} // namespace
