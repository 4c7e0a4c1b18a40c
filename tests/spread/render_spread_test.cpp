#include "spread/prodspreadthumb.h"
#include "spread/picturebudget.h"

#include "catalogue/effectlib.h"
#include "catalogue/proddef.h"
#include "common/labalbum.h"
#include "common/labcatalogue.h"
#include "common/qtapp.h"
#include "common/settledfile.h"
#include "common/tempdir.h"
#include "core/imagefile.h"
#include "core/shared/xmlfile.h"
#include "spread/spreadqueries.h"
#include "spread/spreadxml.h"

#include <QFile>
#include <QPainter>

#include <chrono>
#include <filesystem>

#include <mutex>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace {

using namespace fw;

CEffectLibStore& Effects()
{
    static CEffectLibStore store;
    static const bool loaded = [] {
        store.SetLocation(CContentFolders::InDataFolder(fwtest::LabFolder()), false);
        return store.LoadFile(fwtest::LabFolder() / "effects.ini", false) == 0;
    }();
    EXPECT_TRUE(loaded);
    return store;
}

using fwtest::AlbumFolder;
using fwtest::AlbumSpreads;

bool Near(QRgb actual, QRgb expected, int tolerance = 40)
{
    return std::abs(qRed(actual) - qRed(expected)) <= tolerance
        && std::abs(qGreen(actual) - qGreen(expected)) <= tolerance
        && std::abs(qBlue(actual) - qBlue(expected)) <= tolerance;
}

// Pixels of the area that are drawn darker (or, with light, brighter) than
// the threshold: the letters of a text.
QRect InkBox(const QImage& image, const QRect& area, bool light, int threshold)
{
    QRect box;
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x) {
            const QRgb p = image.pixel(x, y);
            const int level = qGray(p);
            if (qAlpha(p) > 128 && (light ? level > threshold : level < threshold))
                box |= QRect(x, y, 1, 1);
        }
    return box;
}

const QRgb kRed = qRgb(220, 30, 30), kGreen = qRgb(30, 180, 60), kBlue = qRgb(30, 60, 220);
const QRgb kCyan = qRgb(20, 200, 210), kMagenta = qRgb(200, 40, 190), kYellow = qRgb(240, 220, 30);
const QRgb kOrange = qRgb(245, 140, 20), kPurple = qRgb(110, 40, 150);

class RenderSpreadTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        fwtest::LabApp();
        ASSERT_EQ(fwtest::LabCatalogue().GetProductTypeByCode("ALB-A4", album), 0);
        spreads = AlbumSpreads();
        ASSERT_EQ(spreads.size(), 3u);
        SetSpreadLogSink([this](const std::string& line) {
            std::lock_guard<std::mutex> lock(logMutex);
            log.push_back(line);
        });
        CProdSpreadThumb::SetEffectLibrary(&Effects());
    }
    void TearDown() override
    {
        SetSpreadLogSink(nullptr);
        CProdSpreadThumb::SetEffectLibrary(nullptr);
    }

    // A renderer for the album at 2 pixels per millimetre.
    void Prepare(CProdSpreadThumb& thumb, int width, int height)
    {
        ASSERT_EQ(thumb.SetProductType(album), 0);
        thumb.SetContentFolders(CContentFolders::InDataFolder(fwtest::LabFolder()));
        thumb.PrepareBitmap(width, height);
    }

    CProdDefType album;
    std::vector<std::unique_ptr<CXmlNode>> spreads;
    std::mutex logMutex;
    std::vector<std::string> log;
    fwtest::TempDir dir;
};

TEST_F(RenderSpreadTest, CoverPlacesItsPictureAndCentresItsTitleGivenByName)
{
    CProdSpreadThumb thumb;
    Prepare(thumb, 880, 606);   // cover: one page of 440 x 303 mm
    ASSERT_EQ(thumb.RenderSpread(AlbumFolder().string(), spreads[0].get(), 0), 0);
    const QImage& out = thumb.m_renderBitmap;

    // The upright picture (cyan, magenta, yellow bands) fitted into its
    // square frame at (480, 80, 360, 360): 240 wide, centred.
    EXPECT_TRUE(Near(out.pixel(660, 100), kCyan));
    EXPECT_TRUE(Near(out.pixel(660, 260), kMagenta));
    EXPECT_TRUE(Near(out.pixel(660, 420), kYellow));
    EXPECT_TRUE(Near(out.pixel(500, 260), qRgb(25, 50, 105), 30));   // deep blue page
    EXPECT_TRUE(Near(out.pixel(800, 260), qRgb(25, 50, 105), 30));

    // "center" / "middle" as the edit state writes them: white title in the
    // middle of its block (480, 470, 360, 60).
    const QRect ink = InkBox(out, QRect(480, 470, 360, 60), true, 200);
    ASSERT_FALSE(ink.isEmpty());
    EXPECT_NEAR(ink.center().x(), 660, 6);
    EXPECT_NEAR(ink.center().y(), 500, 6);
}

TEST_F(RenderSpreadTest, ManyTextsOfAPageAreEachDrawnInTheirOrder)
{
    // The title repeated, more times than the texts made side by side at
    // once: copy k ends 10 px further right (right-aligned, its block 5 mm
    // wider), red and green in turn; a last yellow copy lies on the first.
    CXmlNode* page = GetSpreadPageNode(spreads[0].get(), 1);
    ASSERT_NE(page, nullptr);
    const CXmlNode* title = page->FindChild("text");
    ASSERT_NE(title, nullptr);
    const std::unique_ptr<CXmlNode> model = title->Clone();
    page->RemoveChildren("text");
    const int copies = static_cast<int>(std::min(2u * std::max(1u, std::thread::hardware_concurrency()) + 3u, 30u));
    const auto add = [&](int k, const char* color) {
        CXmlNode* state = page->AppendChild(model->Clone())->FindChild("state");
        state->SetChildText("text", "I");
        state->SetChildText("fontsize", "12.00");
        state->SetChildText("fontcolor", color);
        state->SetChildText("halign", "right");
        state->SetChildText("phwidth", std::to_string(40 + 5 * k) + ".00");
    };
    for (int k = 0; k < copies; ++k)
        add(k, k % 2 ? "00FF00" : "FF0000");
    add(0, "FFFF00");

    CProdSpreadThumb thumb;
    Prepare(thumb, 880, 606);
    ASSERT_EQ(thumb.RenderSpread(AlbumFolder().string(), spreads[0].get(), 0), 0);
    const QImage& out = thumb.m_renderBitmap;
    const auto count = [&](int k, QRgb color) {
        const int right = 480 + (40 + 5 * k) * 2;
        int n = 0;
        for (int y = 470; y < 530; ++y)
            for (int x = right - 10; x < right; ++x)
                n += Near(out.pixel(x, y), color, 20);
        return n;
    };
    for (int k = 1; k < copies; ++k)
        EXPECT_GT(count(k, k % 2 ? qRgb(0, 255, 0) : qRgb(255, 0, 0)), 3) << "copy " << k;
    EXPECT_GT(count(0, qRgb(255, 255, 0)), 3);
    EXPECT_EQ(count(0, qRgb(255, 0, 0)), 0);
}

TEST_F(RenderSpreadTest, InnerSpreadCutsThePictureAndShiftsTheSecondPage)
{
    CProdSpreadThumb thumb;
    Prepare(thumb, 840, 594);
    ASSERT_EQ(thumb.RenderSpread(AlbumFolder().string(), spreads[1].get(), 0), 0);
    const QImage& out = thumb.m_renderBitmap;

    // Left page: only columns 143..456 of the red|green|blue picture, filling
    // the frame (30, 30, 360, 460): red at its left edge, blue at its right.
    EXPECT_TRUE(Near(out.pixel(40, 260), kRed));
    EXPECT_TRUE(Near(out.pixel(210, 260), kGreen));
    EXPECT_TRUE(Near(out.pixel(380, 260), kBlue));
    // Right page from x = 420: the checkered square in (450, 80, 360, 480),
    // fitted to 360 x 360 from y = 140; sand above and below it.
    EXPECT_TRUE(Near(out.pixel(455, 145), kOrange));
    EXPECT_TRUE(Near(out.pixel(500, 145), kPurple));
    EXPECT_TRUE(Near(out.pixel(600, 110), qRgb(235, 213, 160), 20));
    // The empty read-only symbol frame shows nothing but the background.
    EXPECT_TRUE(Near(out.pixel(760, 50), qRgb(238, 216, 165), 20));

    // Caption: numbers 1 / 1, centred in (30, 510, 360, 50), dark grey.
    const QRect ink = InkBox(out, QRect(30, 510, 360, 50), false, 100);
    ASSERT_FALSE(ink.isEmpty());
    EXPECT_NEAR(ink.center().x(), 210, 6);
    EXPECT_NEAR(ink.center().y(), 535, 6);
}

TEST_F(RenderSpreadTest, LastSpreadEffectMaskOwnLayoutAndMissingPicture)
{
    CProdSpreadThumb thumb;
    Prepare(thumb, 840, 594);
    EXPECT_EQ(thumb.RenderSpread(AlbumFolder().string(), spreads[2].get(), 0), -1);
    const QImage& out = thumb.m_renderBitmap;

    // The green|yellow picture behind the soft mask in (30, 300, 360, 260),
    // fitted to 360 x 240 from y = 310: solid inside, faded to the white page
    // at its edges.
    EXPECT_TRUE(Near(out.pixel(120, 430), kGreen));
    EXPECT_TRUE(Near(out.pixel(300, 430), kYellow));
    EXPECT_TRUE(Near(out.pixel(31, 430), qRgb(255, 255, 255), 30));
    // The sepia-toned picture above it, drawn as it is on file.
    EXPECT_FALSE(Near(out.pixel(210, 130), qRgb(255, 255, 255), 30));

    // The right page's own layout puts its frame at (510, 120, 240, 240), but
    // the picture is missing: the page stays white, one line is logged.
    EXPECT_TRUE(Near(out.pixel(630, 240), qRgb(255, 255, 255), 2));
    std::lock_guard<std::mutex> lock(logMutex);
    ASSERT_EQ(log.size(), 1u);
    EXPECT_NE(log[0].find("CProdSpreadThumb: RenderPicture(): File "), std::string::npos);
    EXPECT_NE(log[0].find("000099.jpg not found."), std::string::npos);

    // "right" / "bottom" as numbers: the caption at the bottom right.
    const QRect ink = InkBox(out, QRect(450, 510, 360, 50), false, 100);
    ASSERT_FALSE(ink.isEmpty());
    EXPECT_GT(ink.right(), 770);
    EXPECT_GT(ink.bottom(), 550);
}

TEST_F(RenderSpreadTest, OwnLayoutOfOnePageNeverReachesAnother)
{
    // The last spread's right page with a picture that exists.
    auto last = spreads[2]->Clone();
    CXmlNode* page2 = GetSpreadPageNode(last.get(), 2);
    ASSERT_NE(page2, nullptr);
    for (const auto& child : page2->Children())
        if (child->Name() == "photo")
            child->SetChildText("filename", "000003.jpg");

    CProdSpreadThumb thumb;
    Prepare(thumb, 840, 594);
    ASSERT_EQ(thumb.RenderSpread(AlbumFolder().string(), last.get(), 0), 0);
    // Moved frame (510, 120, 240, 240) showing columns 100..480 of the
    // checker (cells of 60; the view's 500 is past the picture): 228 wide
    // from x = 516, purple first, orange from picture column 120.
    EXPECT_TRUE(Near(thumb.m_renderBitmap.pixel(512, 125), qRgb(255, 255, 255), 2));
    EXPECT_TRUE(Near(thumb.m_renderBitmap.pixel(522, 125), kPurple));
    EXPECT_TRUE(Near(thumb.m_renderBitmap.pixel(535, 125), kOrange));
    EXPECT_TRUE(Near(thumb.m_renderBitmap.pixel(470, 40), qRgb(255, 255, 255), 2));

    // The same renderer, then the inner spread whose left page uses the same
    // template without a layout of its own: the catalogue's frame again.
    ASSERT_EQ(thumb.RenderSpread(AlbumFolder().string(), spreads[1].get(), 0), 0);
    EXPECT_TRUE(Near(thumb.m_renderBitmap.pixel(40, 260), kRed));
}

TEST_F(RenderSpreadTest, BackgroundStretchedOverTwoPagesAndMaskOverPhotos)
{
    // A background picture: left half red, right half blue, with a
    // transparent window in the lower half.
    QImage bg(200, 100, QImage::Format_ARGB32);
    bg.fill(Qt::transparent);
    {
        QPainter p(&bg);
        p.fillRect(0, 0, 100, 50, QColor(255, 0, 0));
        p.fillRect(100, 0, 100, 50, QColor(0, 0, 255));
    }
    const std::string bgFile = (dir / "bg.png").string();
    ASSERT_EQ(SaveImageAsPng(bg, bgFile), 0);

    for (int mask : {0, 1}) {
        auto inner = spreads[1]->Clone();
        for (int page = 1; page <= 2; ++page) {
            CXmlNode* node = GetSpreadPageNode(inner.get(), page);
            node->SetChildInt("background", 0);
            node->SetChildText("backgroundfilename", bgFile);
            node->SetChildInt("backgroundstretched", 1);
            node->SetChildInt("backgroundismask", mask);
        }
        CProdSpreadThumb thumb;
        Prepare(thumb, 840, 594);
        ASSERT_EQ(thumb.RenderSpread(AlbumFolder().string(), inner.get(), 0), 0);
        const QImage& out = thumb.m_renderBitmap;
        // One picture over both pages: red on the left page, blue on the right.
        EXPECT_TRUE(Near(out.pixel(10, 10), qRgb(255, 0, 0), 2)) << mask;
        EXPECT_TRUE(Near(out.pixel(410, 10), qRgb(255, 0, 0), 2)) << mask;
        EXPECT_TRUE(Near(out.pixel(430, 10), qRgb(0, 0, 255), 2)) << mask;
        EXPECT_TRUE(Near(out.pixel(830, 10), qRgb(0, 0, 255), 2)) << mask;
        // The picture's top at (40, 100): under the background, or covered by
        // it when the background is a mask; its lower part shows through.
        if (mask) {
            EXPECT_TRUE(Near(out.pixel(40, 100), qRgb(255, 0, 0), 2));
        } else {
            EXPECT_TRUE(Near(out.pixel(40, 100), kRed));
        }
        EXPECT_TRUE(Near(out.pixel(210, 400), kGreen)) << mask;
    }
}

TEST_F(RenderSpreadTest, ThumbnailsShowPlaceholdersForEmptyFrames)
{
    auto inner = spreads[1]->Clone();
    CXmlNode* page1 = GetSpreadPageNode(inner.get(), 1);
    for (const auto& child : page1->Children()) {
        if (child->Name() == "photo")
            child->RemoveChildren("filename");
        if (child->Name() == "text")
            child->FindChild("state")->SetChildText("text", "");
    }
    const ThumbColors colors = ThumbColors::FromConfiguration();
    for (int lowRes : {0, 1}) {
        CProdSpreadThumb thumb;
        thumb.m_lowResolution = lowRes;
        thumb.m_quickBackgrounds = lowRes;
        Prepare(thumb, 840, 594);
        ASSERT_EQ(thumb.RenderSpread(AlbumFolder().string(), inner.get(), 0), 0);
        const QImage& out = thumb.m_renderBitmap;
        if (lowRes) {
            // Empty picture frame: filled and outlined; empty text: filled only.
            EXPECT_EQ(out.pixel(210, 260), colors.emptyPicture);
            EXPECT_EQ(out.pixel(30, 260), colors.outline);
            EXPECT_EQ(out.pixel(210, 535), colors.emptyText);
            EXPECT_EQ(out.pixel(30, 535), colors.emptyText);
            // The picture of the other page from its small version.
            EXPECT_TRUE(Near(out.pixel(455, 145), kOrange));
        } else {
            // In print an empty frame leaves no mark.
            EXPECT_TRUE(Near(out.pixel(210, 260), qRgb(232, 209, 155), 20));
            EXPECT_TRUE(Near(out.pixel(210, 535), qRgb(213, 184, 124), 20));
        }
    }
}

TEST_F(RenderSpreadTest, ThumbnailsDrawASymbolFileChangedBetweenRendersAnew)
{
    // Every frame of the spread shows one symbol file: filled on the left
    // page, at two sizes whole on the right. The same spread with photos in
    // place of symbols is drawn from the file each time.
    auto withSymbols = spreads[1]->Clone();
    const std::filesystem::path symbol = dir / "symbol.png";
    for (int page = 1; page <= 2; ++page)
        for (const auto& child : GetSpreadPageNode(withSymbols.get(), page)->Children())
            if (child->Name() == "photo") {
                child->SetChildInt("symbol", 1);
                child->SetChildText("filename", symbol.string());
            }
    auto withPhotos = withSymbols->Clone();
    for (int page = 1; page <= 2; ++page)
        for (const auto& child : GetSpreadPageNode(withPhotos.get(), page)->Children())
            if (child->Name() == "photo")
                child->SetChildInt("symbol", 0);
    // A white stripe on its right, so that a picture cut for one frame's
    // shape differs from the other's.
    auto picture = [](QRgb color) {
        QImage image(200, 160, QImage::Format_ARGB32);
        image.fill(color);
        QPainter(&image).fillRect(170, 0, 30, 160, Qt::white);
        return image;
    };
    auto render = [&](CProdSpreadThumb& thumb, const CXmlNode* spread) {
        thumb.m_lowResolution = 1;
        thumb.m_quickBackgrounds = 1;
        Prepare(thumb, 840, 594);
        EXPECT_EQ(thumb.RenderSpread(AlbumFolder().string(), spread, 0), 0);
    };

    // First drawn, replaced by another file (another inode), rewritten in
    // place (a later time), and left alone: the renderer that keeps the
    // symbols draws each state as it is read anew.
    struct Change {
        const char* how;
        QRgb color;
    };
    const Change changes[] = {
        {"first", kRed}, {"renamed over", kBlue}, {"rewritten", kGreen}, {"unchanged", kGreen}};
    CProdSpreadThumb keeping;
    for (const Change& change : changes) {
        const std::string how = change.how;
        if (how == "first") {
            ASSERT_EQ(SaveImageAsPng(picture(change.color), symbol.string()), 0);
        } else if (how == "renamed over") {
            ASSERT_EQ(SaveImageAsPng(picture(change.color), (dir / "new.png").string()), 0);
            std::filesystem::rename(dir / "new.png", symbol);
        } else if (how == "rewritten") {
            const auto before = std::filesystem::last_write_time(symbol);
            QFile file(QString::fromStdString(symbol.string()));
            ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
            ASSERT_TRUE(picture(change.color).save(&file, "PNG"));
            file.close();
            // A clock tick may be coarser than two writes.
            std::filesystem::last_write_time(symbol, before + std::chrono::seconds(1));
        }
        // Settled, so that the keeping renderer may keep what it reads.
        ASSERT_TRUE(fwtest::WaitUntilSettled(symbol.string())) << how;
        render(keeping, withSymbols.get());
        CProdSpreadThumb reading;
        render(reading, withPhotos.get());
        EXPECT_TRUE(Near(reading.m_renderBitmap.pixel(630, 320), change.color)) << how;
        EXPECT_EQ(keeping.m_renderBitmap, reading.m_renderBitmap) << how;
    }
}

TEST_F(RenderSpreadTest, OrderOutputLeavesOutCatalogueBackgroundsAndKeepsTextsApart)
{
    CProdDefType order = album;
    order.m_render.m_value = 2;
    CProdSpreadThumb thumb;
    thumb.m_highQuality = 1;
    ASSERT_EQ(thumb.SetProductType(order), 0);
    thumb.SetContentFolders(CContentFolders::InDataFolder(fwtest::LabFolder()));
    thumb.PrepareBitmap(840, 594);
    ASSERT_EQ(thumb.RenderSpread(AlbumFolder().string(), spreads[1].get(), 1), 0);
    EXPECT_EQ(thumb.m_renderBitmap.pixel(600, 110), 0xFFFFFFFFu);   // no sand
    EXPECT_TRUE(Near(thumb.m_renderBitmap.pixel(40, 260), kRed));
    // The caption went to the text layer.
    EXPECT_TRUE(InkBox(thumb.m_renderBitmap, QRect(30, 510, 360, 50), false, 100).isEmpty());
    ASSERT_FALSE(thumb.m_textLayerBitmap.isNull());
    EXPECT_FALSE(InkBox(thumb.m_textLayerBitmap, QRect(30, 510, 360, 50), false, 100).isEmpty());

    // Each page with its text layer; the right page has no text, and still
    // gets its (empty) layer file.
    for (int page : {1, 2}) {
        const std::string jpg = (dir / (page == 1 ? "p1.jpg" : "p2.jpg")).string();
        const std::string png = (dir / (page == 1 ? "p1.png" : "p2.png")).string();
        ASSERT_EQ(thumb.SaveToFile(jpg, page, 90, png, 2), 0) << page;
        const QImage picture(QString::fromStdString(jpg));
        const QImage layer(QString::fromStdString(png));
        ASSERT_EQ(picture.size(), QSize(420, 594));
        ASSERT_EQ(layer.size(), QSize(420, 594));
        const QRect ink = InkBox(layer, layer.rect(), false, 100);
        EXPECT_EQ(ink.isEmpty(), page == 2) << page;
        if (page == 2) {
            EXPECT_EQ(qAlpha(layer.pixel(200, 300)), 0);
        }
    }
}

TEST_F(RenderSpreadTest, TransparentBackgroundSavesWhiteJpegAndItsAlpha)
{
    CProdDefType order = album;
    order.m_render.m_value = 2;
    CProdSpreadThumb thumb;
    thumb.m_transparentBackground = 1;
    ASSERT_EQ(thumb.SetProductType(order), 0);
    thumb.PrepareBitmap(840, 594);
    ASSERT_EQ(thumb.RenderSpread(AlbumFolder().string(), spreads[1].get(), 0), 0);
    const std::string jpg = (dir / "all.jpg").string();
    const std::string alpha = (dir / "all.png").string();
    ASSERT_EQ(thumb.SaveToFile(jpg, 1, 90, alpha, 1), 0);
    const QImage picture(QString::fromStdString(jpg));
    const QImage mask(QString::fromStdString(alpha));
    ASSERT_EQ(picture.size(), QSize(840, 594));
    EXPECT_TRUE(Near(picture.pixel(600, 110), qRgb(255, 255, 255), 3));
    EXPECT_TRUE(Near(picture.pixel(40, 260), kRed));
    EXPECT_EQ(qGray(mask.pixel(600, 110)), 0);
    EXPECT_EQ(qGray(mask.pixel(40, 260)), 255);
    // Nothing to save without a bitmap; a folder that cannot be written fails.
    EXPECT_NE(thumb.SaveToFile((dir / "missing" / "x.jpg").string(), 1, 90, "", 1), 0);
    CProdSpreadThumb empty;
    EXPECT_EQ(empty.SaveToFile((dir / "e.jpg").string(), 1, 90, "", 1), -1);
}

TEST_F(RenderSpreadTest, PagesOfOneRenderingAreSavedSideBySide)
{
    CProdDefType order = album;
    order.m_render.m_value = 2;
    CProdSpreadThumb thumb;
    thumb.m_transparentBackground = 1;
    ASSERT_EQ(thumb.SetProductType(order), 0);
    thumb.SizeBitmap(840, 594);
    ASSERT_EQ(thumb.RenderSpread(AlbumFolder().string(), spreads[1].get(), 0), 0);
    const auto file = [&](const char* name) { return (dir / name).string(); };
    std::vector<int> results;
    EXPECT_EQ(thumb.SavePagesToFiles({{1, file("l.jpg"), file("l.png")},
                                      {2, file("r.jpg"), std::string()},
                                      {2, (dir / "missing" / "x.jpg").string(), file("x.png")}},
                                     90, 2, &results),
              -1);
    EXPECT_EQ(results, (std::vector<int>{0, 0, -1}));
    // Each page as SaveToFile writes it alone.
    ASSERT_EQ(thumb.SaveToFile(file("l1.jpg"), 1, 90, file("l1.png"), 2), 0);
    ASSERT_EQ(thumb.SaveToFile(file("r1.jpg"), 2, 90, std::string(), 2), 0);
    EXPECT_EQ(fwtest::ReadFileBytes(dir / "l.jpg"), fwtest::ReadFileBytes(dir / "l1.jpg"));
    EXPECT_EQ(fwtest::ReadFileBytes(dir / "l.png"), fwtest::ReadFileBytes(dir / "l1.png"));
    EXPECT_EQ(fwtest::ReadFileBytes(dir / "r.jpg"), fwtest::ReadFileBytes(dir / "r1.jpg"));
    const QImage left(QString::fromStdString(file("l.jpg")));
    const QImage mask(QString::fromStdString(file("l.png")));
    ASSERT_EQ(left.size(), QSize(420, 594));
    ASSERT_EQ(mask.size(), QSize(420, 594));
    EXPECT_TRUE(Near(left.pixel(40, 260), kRed));
    EXPECT_EQ(qGray(mask.pixel(40, 260)), 255);
    // The fresh bitmap's untouched part is transparent: white in the JPEG.
    const QImage right(QString::fromStdString(file("r.jpg")));
    EXPECT_TRUE(Near(right.pixel(180, 110), qRgb(255, 255, 255), 3));
    EXPECT_FALSE(std::filesystem::exists(dir / "r.png"));
}

TEST_F(RenderSpreadTest, ReusedBitmapIsClearedAfterEveryKindOfDrawing)
{
    CProdSpreadThumb thumb;
    Prepare(thumb, 840, 594);
    ASSERT_EQ(thumb.RenderSpread(AlbumFolder().string(), spreads[1].get(), 0), 0);
    thumb.PrepareBitmap(840, 594);
    EXPECT_EQ(thumb.m_renderBitmap.pixel(40, 260), 0xFFFFFFFFu);

    ASSERT_EQ(thumb.RenderSpread(AlbumFolder().string(), spreads[1].get(), 0), 0);
    auto unknown = spreads[1]->Clone();
    unknown->SetChildInt("spreadid", 77);
    EXPECT_EQ(thumb.RenderSpread("", unknown.get(), 0), -1);
    EXPECT_EQ(thumb.m_renderBitmap.pixel(40, 260), 0xFFFFFFFFu);

    // The frame alone, then the transparent clear of the same bitmap.
    thumb.DrawFrame(2);
    thumb.m_transparentBackground = 1;
    thumb.PrepareBitmap(840, 594);
    EXPECT_EQ(qAlpha(thumb.m_renderBitmap.pixel(0, 0)), 0);
    EXPECT_EQ(qAlpha(thumb.m_renderBitmap.pixel(420, 100)), 0);
}

TEST_F(RenderSpreadTest, OneRendererForAWholeOrderDrawsAsFreshOnes)
{
    // A page background, a turned picture and a frame, sizes growing and
    // shrinking, the transparent clear: each rendering of the reused
    // renderer, cleared lazily as the order does, must equal a new
    // renderer's, whatever came before. Order output, so no catalogue
    // background hides what a clear left.
    CProdDefType order = album;
    order.m_render.m_value = 2;
    auto turned = spreads[2]->Clone();
    CXmlNode* own = GetSpreadPageNode(turned.get(), 2)->FindChild("template");
    ASSERT_NE(own, nullptr);
    own->FindChild("image")->SetChildInt("rotate", 30);
    GetSpreadPageNode(turned.get(), 2)->FindChild("photo")->SetChildText("filename", "000003.jpg");
    auto pictureBackground = spreads[1]->Clone();
    QImage bg(50, 40, QImage::Format_RGB32);
    bg.fill(QColor(10, 120, 90));
    const std::string bgFile = (dir / "bg.png").string();
    ASSERT_EQ(SaveImageAsPng(bg, bgFile), 0);
    CXmlNode* page2 = GetSpreadPageNode(pictureBackground.get(), 2);
    page2->SetChildInt("background", 0);
    page2->SetChildText("backgroundfilename", bgFile);

    struct Step {
        const CXmlNode* spread;
        QSize size;
        int transparent;
        bool frame;
    };
    const Step steps[] = {
        {spreads[1].get(), {840, 594}, 0, false}, {turned.get(), {840, 594}, 0, true},
        {spreads[1].get(), {840, 594}, 0, false}, {spreads[0].get(), {880, 606}, 0, false},
        {pictureBackground.get(), {840, 594}, 0, false}, {turned.get(), {840, 594}, 1, false},
        {spreads[2].get(), {840, 594}, 1, false}, {spreads[1].get(), {420, 297}, 0, false},
        {spreads[0].get(), {880, 606}, 0, true},
        // Thumbnail sizes: small enough to be cleared whole.
        {spreads[1].get(), {128, 90}, 0, true}, {turned.get(), {128, 90}, 0, false},
        {spreads[2].get(), {128, 90}, 0, false}, {spreads[0].get(), {128, 90}, 1, true},
        {spreads[1].get(), {128, 90}, 1, false},
        // Print sizes: the clears are large enough to run in bands side by side.
        {turned.get(), {3360, 2376}, 0, true}, {spreads[1].get(), {3360, 2376}, 0, false},
        {spreads[0].get(), {3520, 2424}, 1, false}, {spreads[2].get(), {3360, 2376}, 0, false},
    };
    auto render = [&](CProdSpreadThumb& thumb, const Step& step, bool lazy = false) {
        thumb.m_transparentBackground = step.transparent;
        if (lazy)
            thumb.SizeBitmap(step.size.width(), step.size.height());
        else
            thumb.PrepareBitmap(step.size.width(), step.size.height());
        thumb.RenderSpread(AlbumFolder().string(), step.spread, 0);
        if (step.frame)
            thumb.DrawFrame(2);
    };
    auto setUp = [&](CProdSpreadThumb& thumb) {
        thumb.m_highQuality = 1;
        ASSERT_EQ(thumb.SetProductType(order), 0);
        thumb.SetContentFolders(CContentFolders::InDataFolder(fwtest::LabFolder()));
    };
    CProdSpreadThumb reused;
    setUp(reused);
    int index = 0;
    for (const Step& step : steps) {
        render(reused, step, true);
        CProdSpreadThumb fresh;
        setUp(fresh);
        render(fresh, step);
        EXPECT_EQ(reused.m_renderBitmap, fresh.m_renderBitmap) << index;
        ++index;
    }
    // The turned picture is drawn turned.
    CProdSpreadThumb plain;
    setUp(plain);
    render(plain, steps[6]);
    render(reused, steps[5]);
    EXPECT_NE(QImage(reused.m_renderBitmap).copy(420, 0, 420, 594), plain.m_renderBitmap.copy(420, 0, 420, 594));
}

TEST_F(RenderSpreadTest, WorkerThreadsRenderTheSameAsTheMainThread)
{
    auto render = [this](const CXmlNode* spread, QImage& out) {
        CProdSpreadThumb thumb;
        thumb.m_highQuality = 1;
        thumb.SetProductType(album);
        thumb.SetContentFolders(CContentFolders::InDataFolder(fwtest::LabFolder()));
        thumb.PrepareBitmap(840, 594);
        thumb.RenderSpread(AlbumFolder().string(), spread, 0);
        out = thumb.DetachBitmap(2);
    };
    QImage expected[2];
    render(spreads[0].get(), expected[0]);
    render(spreads[1].get(), expected[1]);
    QImage results[4];
    std::vector<std::thread> workers;
    for (int i = 0; i < 4; ++i)
        workers.emplace_back([&, i] { render(spreads[i % 2].get(), results[i]); });
    for (std::thread& worker : workers)
        worker.join();
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(results[i], expected[i % 2]) << i;
}

TEST_F(RenderSpreadTest, RenderersSharingATightPictureBudgetDrawTheSame)
{
    // A budget smaller than any picture: each goes alone, in turn, even a
    // missing one (the last spread's), and nothing waits for ever.
    CPictureBudget budget(1);
    auto render = [this](const CXmlNode* spread, CPictureBudget* shared, QImage& out, int& result) {
        CProdSpreadThumb thumb;
        thumb.m_highQuality = 1;
        thumb.m_readAhead = 3;
        thumb.m_pictureBudget = shared;
        thumb.SetProductType(album);
        thumb.SetContentFolders(CContentFolders::InDataFolder(fwtest::LabFolder()));
        thumb.PrepareBitmap(840, 594);
        result = thumb.RenderSpread(AlbumFolder().string(), spread, 0);
        out = thumb.DetachBitmap(2);
    };
    QImage expected[2];
    int expectedResult[2] = {};
    for (int k = 0; k < 2; ++k)
        render(spreads[k + 1].get(), nullptr, expected[k], expectedResult[k]);
    ASSERT_EQ(expectedResult[0], 0);
    ASSERT_EQ(expectedResult[1], -1);
    QImage results[6];
    int codes[6] = {};
    std::vector<std::thread> workers;
    for (int i = 0; i < 6; ++i)
        workers.emplace_back([&, i] { render(spreads[i % 2 + 1].get(), &budget, results[i], codes[i]); });
    for (std::thread& worker : workers)
        worker.join();
    for (int i = 0; i < 6; ++i) {
        EXPECT_EQ(codes[i], expectedResult[i % 2]) << i;
        EXPECT_EQ(results[i], expected[i % 2]) << i;
    }
    EXPECT_EQ(budget.Held(), 0u);
}

TEST(PictureBudget, HoldsAtMostItsLimitAndLetsAPictureTooLargeGoAlone)
{
    // Three renderers' pictures, each renderer's in turn; sizes around half
    // the limit, and now and then one larger than it.
    constexpr size_t kLimit = 100;
    CPictureBudget budget(kLimit);
    std::atomic<size_t> most {0};
    std::atomic<bool> wrong {false};
    std::vector<std::thread> renderers;
    for (int r = 0; r < 3; ++r)
        renderers.emplace_back([&, r] {
            std::atomic<size_t> turn {0};
            for (size_t k = 0; k < 40; ++k) {
                const size_t bytes = (k + static_cast<size_t>(r)) % 13 == 0 ? 3 * kLimit : 30 + (k * 7 + r * 11) % 40;
                budget.Take(bytes, turn, k);
                const size_t held = budget.Held();
                if (held > kLimit && held != bytes)
                    wrong = true;
                most = std::max(most.load(), held);
                std::this_thread::sleep_for(std::chrono::microseconds(200));
                budget.Give(bytes);
                EXPECT_EQ(turn.load(), k + 1);
            }
        });
    for (std::thread& t : renderers)
        t.join();
    EXPECT_FALSE(wrong.load());
    EXPECT_GT(most.load(), kLimit / 2);   // side by side, not one at a time
    EXPECT_EQ(budget.Held(), 0u);
}

TEST_F(RenderSpreadTest, UnknownSpreadAndExtraPages)
{
    CProdSpreadThumb thumb;
    Prepare(thumb, 840, 594);
    auto unknown = spreads[1]->Clone();
    unknown->SetChildInt("spreadid", 77);
    EXPECT_EQ(thumb.RenderSpread("", unknown.get(), 0), -1);
    EXPECT_EQ(thumb.m_renderBitmap.pixel(210, 260), 0xFFFFFFFFu);
    {
        std::lock_guard<std::mutex> lock(logMutex);
        ASSERT_EQ(log.size(), 1u);
        EXPECT_EQ(log[0], "CProdSpreadThumb: RenderSpread(): Spread with id = 77 not found in product type "
                          "with product code = ALB-A4.");
    }
    EXPECT_EQ(thumb.RenderSpread("", nullptr, 0), -1);

    // A third page is ignored.
    auto three = spreads[1]->Clone();
    auto extra = GetSpreadPageNode(three.get(), 1)->Clone();
    extra->SetChildInt("templateid", 2);
    three->AppendChild(std::move(extra));
    ASSERT_EQ(thumb.RenderSpread(AlbumFolder().string(), three.get(), 0), 0);
    EXPECT_TRUE(Near(thumb.m_renderBitmap.pixel(40, 260), kRed));
}

TEST_F(RenderSpreadTest, FrameScaledCopiesAndDetach)
{
    CProdSpreadThumb thumb;
    Prepare(thumb, 840, 594);
    ASSERT_EQ(thumb.RenderSpread(AlbumFolder().string(), spreads[1].get(), 0), 0);
    const QImage first = thumb.DetachBitmap(2);
    const QImage second = thumb.DetachBitmap(2);
    ASSERT_FALSE(first.isNull());
    EXPECT_EQ(first.pixel(0, 100), 0xFFD3D1DDu);
    EXPECT_EQ(first.pixel(419, 100), 0xFFD3D1DDu);   // the fold edges both pages
    EXPECT_EQ(first.pixel(420, 100), 0xFFD3D1DDu);
    EXPECT_EQ(first.pixel(839, 593), 0xFFD3D1DDu);
    EXPECT_EQ(first, second);

    // Larger than the bitmap: kept at its size, centred on the background colour.
    thumb.SetBackgroundColor(MakeColorRef(0, 255, 0));
    const QImage big = thumb.GetScaledBitmap(1000, 700, 2);
    ASSERT_EQ(big.size(), QSize(1000, 700));
    EXPECT_EQ(big.pixel(5, 5), 0xFF00FF00u);
    EXPECT_EQ(big.pixel(80, 53), 0xFFD3D1DDu);
    // Smaller: shrunk with its aspect kept, bands above and below.
    const QImage small = thumb.GetScaledBitmap(210, 210, 2);
    ASSERT_EQ(small.size(), QSize(210, 210));
    EXPECT_EQ(small.pixel(100, 5), 0xFF00FF00u);
    EXPECT_TRUE(Near(small.pixel(12, 105), kRed, 60));

    // Saving after a rendering without the frame leaves it out.
    ASSERT_EQ(thumb.RenderSpread(AlbumFolder().string(), spreads[1].get(), 0), 0);
    const std::string jpg = (dir / "noframe.jpg").string();
    ASSERT_EQ(thumb.SaveToFile(jpg, 1, 95, "", 1), 0);
    EXPECT_FALSE(Near(QImage(QString::fromStdString(jpg)).pixel(0, 100), 0xFFD3D1DDu, 3));
}

TEST_F(RenderSpreadTest, TemplateAndBackgroundPictures)
{
    CProdSpreadThumb thumb;
    Prepare(thumb, 420, 594);
    const ThumbColors colors = ThumbColors::FromConfiguration();

    const QImage tmpl = thumb.RenderTemplate(1, 2, 0, 0);
    ASSERT_EQ(tmpl.size(), QSize(420, 594));
    EXPECT_EQ(tmpl.pixel(210, 260), colors.emptyPicture);
    EXPECT_EQ(tmpl.pixel(30, 260), colors.outline);
    EXPECT_EQ(tmpl.pixel(210, 535), colors.emptyText);
    EXPECT_TRUE(Near(tmpl.pixel(210, 10), qRgb(240, 220, 170), 20));   // sand
    EXPECT_EQ(thumb.GetProductType().m_pagesPerSpread.m_value, 2);

    thumb.SetHideTexts(1);
    const QImage noTexts = thumb.RenderTemplate(1, 0, 0, 0);
    EXPECT_EQ(noTexts.pixel(210, 535), 0xFFFFFFFFu);
    // Read-only items never get a placeholder: the sun of template 4.
    const QImage sun = thumb.RenderTemplate(4, 0, 0, 0);
    EXPECT_EQ(sun.pixel(360, 60), 0xFFFFFFFFu);
    EXPECT_TRUE(thumb.RenderTemplate(99, 0, 0, 0).isNull());

    const QImage blue = thumb.RenderBackground(3, 42, 59);
    ASSERT_EQ(blue.size(), QSize(42, 59));
    EXPECT_TRUE(Near(blue.pixel(21, 29), qRgb(20, 40, 90), 30));
    EXPECT_EQ(thumb.GetProductType().m_pagesPerSpread.m_value, 2);
}

TEST_F(RenderSpreadTest, PrintSizeOfTheOrder)
{
    const CProdDefSpread* inner = nullptr;
    const CProdDefSpread* cover = nullptr;
    const CProdDefTemplate* innerPage = nullptr;
    const CProdDefTemplate* coverPage = nullptr;
    ASSERT_EQ(album.FindSpread(2, inner), 0);
    ASSERT_EQ(album.FindSpread(1, cover), 0);
    ASSERT_EQ(album.FindTemplate(1, innerPage), 0);
    ASSERT_EQ(album.FindTemplate(3, coverPage), 0);
    EXPECT_EQ(CProdSpreadThumb::GetPrintBitmapSize(album, innerPage, inner), QSize(4960, 3508));
    // The cover template is wider than an inner page: its own size counts.
    EXPECT_EQ(CProdSpreadThumb::GetPrintBitmapSize(album, coverPage, cover), QSize(5197, 3579));
    EXPECT_EQ(CProdSpreadThumb::GetPrintBitmapSize(album, nullptr, cover), QSize(2480, 3508));
    CProdDefType noPixels = album;
    noPixels.m_widthPx.m_value = 0;
    EXPECT_EQ(CProdSpreadThumb::GetPrintBitmapSize(noPixels, nullptr, inner), QSize(2 * 210 * 300 / 15, 297 * 300 / 15));
    noPixels.m_highDpi.m_value = 0;
    EXPECT_TRUE(CProdSpreadThumb::GetPrintBitmapSize(noPixels, nullptr, inner).isEmpty());
}

} // namespace
