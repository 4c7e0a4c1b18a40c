#include "spread/spreadrender.h"

#include "common/exifjpeg.h"
#include "common/qtapp.h"
#include "common/tempdir.h"
#include "core/imagefile.h"

#include <QPainter>
#include <QTransform>

#include <fstream>
#include <functional>
#include <filesystem>
#include <ctime>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace {

// Opaque colours compared with some room for JPEG and resampling.
bool Near(QRgb actual, QRgb expected, int tolerance = 40)
{
    return qAlpha(actual) > 200 && std::abs(qRed(actual) - qRed(expected)) <= tolerance
        && std::abs(qGreen(actual) - qGreen(expected)) <= tolerance
        && std::abs(qBlue(actual) - qBlue(expected)) <= tolerance;
}

QImage Canvas(int w, int h)
{
    QImage image(w, h, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::white);
    return image;
}

// Four quadrants: red, green / blue, yellow.
QImage Quadrants(int w, int h)
{
    QImage image(w, h, QImage::Format_RGB32);
    QPainter p(&image);
    p.fillRect(0, 0, w / 2, h / 2, Qt::red);
    p.fillRect(w / 2, 0, w - w / 2, h / 2, Qt::green);
    p.fillRect(0, h / 2, w / 2, h - h / 2, Qt::blue);
    p.fillRect(w / 2, h / 2, w - w / 2, h - h / 2, Qt::yellow);
    return image;
}

// Pixels of page's region whose alpha the mask PNG at path does not hold;
// -1 when the mask is not a grey picture of the region's size.
int MaskMismatches(const std::string& path, const QImage& page, const QRect& region)
{
    const QImage alpha(QString::fromStdString(path));
    if (alpha.size() != region.size() || alpha.format() != QImage::Format_Grayscale8)
        return -1;
    int wrong = 0;
    for (int y = 0; y < region.height(); ++y)
        for (int x = 0; x < region.width(); ++x)
            wrong += alpha.constScanLine(y)[x] != qAlpha(page.pixel(region.x() + x, region.y() + y));
    return wrong;
}

class RenderPrimitivesTest : public ::testing::Test {
protected:
    void SetUp() override { fwtest::LabApp(); }
    fwtest::TempDir dir;
};

TEST_F(RenderPrimitivesTest, PictureIsFittedAndCentredInItsRectangle)
{
    QImage target = Canvas(300, 300);
    QImage wide(100, 50, QImage::Format_ARGB32);
    wide.fill(Qt::red);
    // 100 x 50 into 200 x 200: enlarged to 200 x 100, centred vertically.
    ASSERT_EQ(fw::DrawImageInRect(target, wide, QRect(50, 50, 200, 200), 0.0, true), 0);
    EXPECT_TRUE(Near(target.pixel(150, 150), qRgb(255, 0, 0)));
    EXPECT_TRUE(Near(target.pixel(52, 102), qRgb(255, 0, 0)));
    EXPECT_TRUE(Near(target.pixel(150, 95), qRgb(255, 255, 255), 1));
    EXPECT_TRUE(Near(target.pixel(150, 205), qRgb(255, 255, 255), 1));
    // Failures leave the target alone.
    EXPECT_EQ(fw::DrawImageInRect(target, QImage(), QRect(0, 0, 10, 10), 0.0, false), -1);
    QImage none;
    EXPECT_EQ(fw::DrawImageInRect(none, wide, QRect(0, 0, 10, 10), 0.0, false), -1);
}

TEST_F(RenderPrimitivesTest, EnlargedPicturesArePaintedAsTheyAreGiven)
{
    // Enlarging goes through the premultiplied form for speed: the pixels
    // must be those of painting the picture itself, partly transparent ones too.
    QImage picture(37, 23, QImage::Format_ARGB32);
    for (int y = 0; y < picture.height(); ++y)
        for (int x = 0; x < picture.width(); ++x)
            picture.setPixel(x, y, qRgba(x * 7, y * 11, (x * y) & 255, y < 20 ? 255 : 40 * (x % 6)));
    // The last one is large enough to be painted in bands.
    for (const QRect& rect : {QRect(5, 7, 370, 230), QRect(3, 2, 80, 120), QRect(0, 0, 291, 133),
                              QRect(-9, 5, 1310, 801)}) {
        QImage target = Canvas(1300, 800);
        ASSERT_EQ(fw::DrawImageInRect(target, picture, rect, 0.0, true), 0);
        double w = picture.width();
        double h = picture.height();
        fw::ScaleSizeToFit(w, h, rect.width(), rect.height(), true);
        QImage expected = Canvas(1300, 800);
        QPainter painter(&expected);
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        painter.drawImage(QRectF(rect.x() + std::max(0, static_cast<int>((rect.width() - w) * 0.5)),
                                 rect.y() + std::max(0, static_cast<int>((rect.height() - h) * 0.5)), w, h),
                          picture);
        painter.end();
        EXPECT_EQ(target, expected) << rect.width();
    }
}

TEST_F(RenderPrimitivesTest, PaintingInBandsGivesThePixelsOfOnePainter)
{
    // Every kind of drawing a page is painted in bands with, over a page that
    // is not plain (blending shows), compared with one painter over the whole
    // page. (Smoothed turned edges and nearest scaling are not painted in
    // bands: the raster engine's result for them depends on the clip.)
    QImage picture(613, 419, QImage::Format_ARGB32_Premultiplied);
    for (int y = 0; y < picture.height(); ++y)
        for (int x = 0; x < picture.width(); ++x) {
            const int a = (x / 3 + y / 5) % 7 == 0 ? 90 : 255;
            picture.setPixel(x, y, qPremultiply(qRgba((x * 13) & 255, (y * 7) & 255, (x ^ y) & 255, a)));
        }
    QImage page(1500, 1100, QImage::Format_ARGB32_Premultiplied);
    for (int y = 0; y < page.height(); ++y)
        for (int x = 0; x < page.width(); ++x)
            page.setPixel(x, y, qRgb(255 - x % 200, 255 - y % 150, 200));
    using Paint = std::function<void(QPainter&)>;
    const auto turned = [&](double angle, bool smooth) {
        return Paint([&picture, angle, smooth](QPainter& p) {
            p.setRenderHint(QPainter::SmoothPixmapTransform, smooth);
            p.translate(700.3, 520.6);
            p.rotate(-angle);
            p.scale(1.7, 1.9);
            p.drawImage(QPointF(-300.0, -200.0), picture);
        });
    };
    const struct {
        const char* name;
        QRect area;
        Paint paint;
    } cases[] = {
        {"as it is", QRect(101, 203, 613, 419), [&](QPainter& p) { p.drawImage(QPoint(101, 203), picture); }},
        {"enlarged", QRect(-50, 10, 1540, 1060), [&](QPainter& p) {
             p.setRenderHint(QPainter::SmoothPixmapTransform);
             p.drawImage(QRectF(-49.5, 10.25, 1530.7, 1046.3), picture);
         }},
        {"shrunk", QRect(300, 300, 500, 400), [&](QPainter& p) {
             p.setRenderHint(QPainter::SmoothPixmapTransform);
             p.drawImage(QRectF(300.4, 300.6, 500.2, 341.9), picture);
         }},
        {"part of it stretched", QRect(0, 0, 1500, 1100), [&](QPainter& p) {
             p.setRenderHint(QPainter::SmoothPixmapTransform);
             p.drawImage(QRectF(0, 0, 1500, 1100), picture, QRectF(0, 0, 613, 300));
         }},
        {"turned", QRect(0, 0, 1500, 1100), turned(-33.0, true)},
        {"turned a right angle", QRect(0, 0, 1500, 1100), turned(90.0, false)},
    };
    for (const auto& c : cases) {
        QImage expected = page.copy();
        ASSERT_TRUE(fw::PaintInBands(expected, c.area, 1, c.paint));
        for (unsigned bands : {2u, 3u, 8u, 64u}) {
            QImage banded = page.copy();
            ASSERT_TRUE(fw::PaintInBands(banded, c.area, bands, c.paint));
            EXPECT_TRUE(banded == expected) << c.name << ", " << bands << " bands";
        }
    }
    QImage none;
    EXPECT_FALSE(fw::PaintInBands(none, QRect(0, 0, 10, 10), 4, [](QPainter&) {}));
}

TEST_F(RenderPrimitivesTest, RotationTurnsAboutTheTopLeftCornerCounterClockwise)
{
    for (bool hq : {false, true}) {
        QImage target = Canvas(400, 400);
        // Top half red, bottom half blue.
        QImage picture(100, 50, QImage::Format_ARGB32);
        picture.fill(Qt::blue);
        QPainter(&picture).fillRect(0, 0, 100, 25, Qt::red);
        ASSERT_EQ(fw::DrawImageInRect(target, picture, QRect(100, 200, 100, 50), 90.0, hq), 0);
        // The top edge now runs upward from (100, 200), the left edge to the right.
        EXPECT_TRUE(Near(target.pixel(110, 150), qRgb(255, 0, 0))) << hq;
        EXPECT_TRUE(Near(target.pixel(140, 150), qRgb(0, 0, 255))) << hq;
        EXPECT_TRUE(Near(target.pixel(150, 225), qRgb(255, 255, 255), 1)) << hq;
        EXPECT_TRUE(Near(target.pixel(125, 90), qRgb(255, 255, 255), 1)) << hq;
    }
}

TEST_F(RenderPrimitivesTest, PlaceholderIsFilledWithAnOptionalBorder)
{
    const QImage plain = fw::MakeFramePlaceholder(20, 10, 0xFF102030u, false, 0xFFFF0000u);
    ASSERT_EQ(plain.size(), QSize(20, 10));
    EXPECT_EQ(plain.pixel(0, 0), 0xFF102030u);
    const QImage framed = fw::MakeFramePlaceholder(20, 10, 0xFF102030u, true, 0xFFFF0000u);
    EXPECT_EQ(framed.pixel(0, 5), 0xFFFF0000u);
    EXPECT_EQ(framed.pixel(19, 5), 0xFFFF0000u);
    EXPECT_EQ(framed.pixel(10, 0), 0xFFFF0000u);
    EXPECT_EQ(framed.pixel(10, 9), 0xFFFF0000u);
    EXPECT_EQ(framed.pixel(10, 5), 0xFF102030u);
    EXPECT_TRUE(fw::MakeFramePlaceholder(0, 10, 0, false, 0).isNull());
}

TEST_F(RenderPrimitivesTest, PhotoPaths)
{
    struct Case {
        const char* folder;
        const char* name;
        const char* expected;
    } cases[] = {
        {"/p/000001", "000003.jpg", "/p/000001/000003.jpg"},
        {"", "000003.jpg", "000003.jpg"},
        {"/p/000001", "/home/u/pic.jpg", "/home/u/pic.jpg"},
        {"/p/000001", "C:\\pics\\a.jpg", "C:\\pics\\a.jpg"},
        {"/p/000001", "../../etc/passwd", ""},
        {"/p/000001", "sub/../x.jpg", ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(fw::ResolvePhotoPath(c.folder, c.name), c.expected) << c.name;
}

TEST_F(RenderPrimitivesTest, FramePictureIsCutAndDecodedAtTheNeededScale)
{
    const std::string path = (dir / "q.jpg").string();
    ASSERT_EQ(fw::SaveImageAsJpeg(Quadrants(800, 600), path, 95), 0);

    QImage out;
    // The whole picture for a frame of its own size.
    ASSERT_EQ(fw::LoadFramePicture(path, 0, 0, 800, 600, QSize(800, 600), false, out),
              fw::PhotoLoadResult::Ok);
    EXPECT_EQ(out.size(), QSize(800, 600));
    // The top-right quadrant for a small frame: decoded small, cut in proportion.
    ASSERT_EQ(fw::LoadFramePicture(path, 400, 0, 800, 300, QSize(100, 75), false, out),
              fw::PhotoLoadResult::Ok);
    EXPECT_LE(out.width(), 110);
    EXPECT_GE(out.width(), 99);
    EXPECT_TRUE(Near(out.pixel(out.width() / 2, out.height() / 2), qRgb(0, 255, 0)));
    EXPECT_TRUE(Near(out.pixel(2, 2), qRgb(0, 255, 0)));
    EXPECT_TRUE(Near(out.pixel(out.width() - 3, out.height() - 3), qRgb(0, 255, 0)));
    // Read-only frames ignore the view.
    ASSERT_EQ(fw::LoadFramePicture(path, 400, 0, 800, 300, QSize(800, 600), true, out),
              fw::PhotoLoadResult::Ok);
    EXPECT_EQ(out.size(), QSize(800, 600));
    // A view past the picture is clipped; one wholly outside is refused.
    ASSERT_EQ(fw::LoadFramePicture(path, 400, 300, 5000, 5000, QSize(400, 300), false, out),
              fw::PhotoLoadResult::Ok);
    EXPECT_TRUE(Near(out.pixel(200, 150), qRgb(255, 255, 0)));
    EXPECT_EQ(fw::LoadFramePicture(path, 900, 0, 1000, 100, QSize(100, 100), false, out),
              fw::PhotoLoadResult::BadCrop);
    EXPECT_EQ(fw::LoadFramePicture(path, 300, 0, 100, 100, QSize(100, 100), false, out),
              fw::PhotoLoadResult::BadCrop);

    EXPECT_EQ(fw::LoadFramePicture((dir / "none.jpg").string(), 0, 0, 1, 1, QSize(1, 1), false, out),
              fw::PhotoLoadResult::NotFound);
    std::ofstream((dir / "bad.jpg").string()) << "not a picture";
    EXPECT_EQ(fw::LoadFramePicture((dir / "bad.jpg").string(), 0, 0, 1, 1, QSize(1, 1), false, out),
              fw::PhotoLoadResult::Unreadable);
    EXPECT_EQ(fw::LoadFramePictureLowRes((dir / "bad.jpg").string(), false, 1, 1, out),
              fw::PhotoLoadResult::Unreadable);
}

TEST_F(RenderPrimitivesTest, FramePictureAtLeastStaysAtTheDecodersScaleForTheDrawingToFinish)
{
    const std::string path = (dir / "q.jpg").string();
    ASSERT_EQ(fw::SaveImageAsJpeg(Quadrants(800, 600), path, 95), 0);

    // The top-right quadrant for a 120 x 90 frame: 0.3 of the picture is
    // needed, the decoder gives 3/8 and the cut is left at that.
    QImage out;
    ASSERT_EQ(fw::LoadFramePictureAtLeast(path, 400, 0, 800, 300, QSize(120, 90), false, out),
              fw::PhotoLoadResult::Ok);
    EXPECT_EQ(out.size(), QSize(150, 113));
    EXPECT_EQ(out.format(), QImage::Format_RGB32);
    EXPECT_TRUE(Near(out.pixel(2, 2), qRgb(0, 255, 0)));
    EXPECT_TRUE(Near(out.pixel(out.width() - 3, out.height() - 3), qRgb(0, 255, 0)));
    // Drawn into the frame, it fills it.
    QImage target = Canvas(200, 150);
    ASSERT_EQ(fw::DrawImageInRect(target, out, QRect(40, 30, 120, 90), 0.0, true), 0);
    EXPECT_TRUE(Near(target.pixel(42, 32), qRgb(0, 255, 0)));
    EXPECT_TRUE(Near(target.pixel(157, 117), qRgb(0, 255, 0)));
    EXPECT_EQ(target.pixel(38, 28), 0xFFFFFFFFu);
    // The cut shares the decoded pixels; writing to it writes to its own.
    out.setPixel(0, 0, qRgb(1, 2, 3));
    EXPECT_EQ(out.pixel(0, 0), qRgb(1, 2, 3));
    // A frame as large as the picture gets it at full scale.
    ASSERT_EQ(fw::LoadFramePictureAtLeast(path, 0, 0, 800, 600, QSize(800, 600), false, out),
              fw::PhotoLoadResult::Ok);
    EXPECT_EQ(out.size(), QSize(800, 600));
    EXPECT_EQ(fw::LoadFramePictureAtLeast(path, 900, 0, 1000, 100, QSize(100, 100), false, out),
              fw::PhotoLoadResult::BadCrop);
    EXPECT_EQ(fw::LoadFramePictureAtLeast((dir / "none.jpg").string(), 0, 0, 1, 1, QSize(1, 1), false, out),
              fw::PhotoLoadResult::NotFound);
}

TEST_F(RenderPrimitivesTest, TransparentRegionIsWrittenWhiteAndItsAlphaAsGreyPng)
{
    // Left: opaque red; middle: half-transparent green; right: transparent.
    QImage image(120, 60, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    for (int y = 0; y < 60; ++y)
        for (int x = 0; x < 80; ++x)
            image.setPixel(x, y, x < 40 ? qRgb(255, 0, 0) : qPremultiply(qRgba(0, 255, 0, 128 + x % 7)));
    const std::string jpg = (dir / "r.jpg").string();
    ASSERT_EQ(fw::SaveJpegRegion(image, QRect(10, 0, 110, 60), false, jpg, 95), 0);
    const QImage picture(QString::fromStdString(jpg));
    ASSERT_EQ(picture.size(), QSize(110, 60));
    EXPECT_TRUE(Near(picture.pixel(10, 30), qRgb(255, 0, 0), 8));
    EXPECT_TRUE(Near(picture.pixel(50, 30), qRgb(0, 255, 0), 8));   // its own colour, not mixed with white
    EXPECT_TRUE(Near(picture.pixel(100, 30), qRgb(255, 255, 255), 3));

    const std::string png = (dir / "r.png").string();
    const QRect region(30, 5, 77, 50);
    ASSERT_EQ(fw::SaveAlphaPngRegion(image, region, png), 0);
    const QImage mask(QString::fromStdString(png));
    ASSERT_EQ(mask.size(), region.size());
    ASSERT_EQ(mask.format(), QImage::Format_Grayscale8);
    bool same = true;
    for (int y = 0; y < region.height(); ++y)
        for (int x = 0; x < region.width(); ++x)
            same = same && mask.constScanLine(y)[x] == qAlpha(image.pixel(region.x() + x, region.y() + y));
    EXPECT_TRUE(same);

    // Regions outside the image and folders that cannot be written fail
    // and leave nothing behind.
    EXPECT_EQ(fw::SaveAlphaPngRegion(image, QRect(100, 0, 21, 10), (dir / "x.png").string()), -1);
    EXPECT_EQ(fw::SaveAlphaPngRegion(image, region, (dir / "missing" / "x.png").string()), -1);
    EXPECT_EQ(fw::SaveAlphaPngRegion(QImage(), region, (dir / "x.png").string()), -1);
    EXPECT_FALSE(std::filesystem::exists(dir / "x.png"));
}

TEST_F(RenderPrimitivesTest, TransparentPartsOfAPageAreEncodedAsTheirOwnColoursOrWhite)
{
    // Rows wholly opaque (taken as they stand), rows that turn transparent
    // or half transparent part-way, on a page large enough to be encoded
    // in strips: the file equals that of the colours written out by hand.
    QImage page(1600, 800, QImage::Format_ARGB32_Premultiplied);
    QImage meant(page.size(), QImage::Format_RGB32);
    for (int y = 0; y < page.height(); ++y)
        for (int x = 0; x < page.width(); ++x) {
            const QRgb colour = qRgb((x * 7) & 255, (y * 3) & 255, (x + y) & 255);
            const int band = y / 100;
            int alpha = 255;
            if (band == 1 && x >= 1500)
                alpha = 0;                       // opaque for most of the row
            else if (band == 3 && x % 5 == 4)
                alpha = 128;                     // one pixel in five half transparent
            else if (band == 5 && x < 3)
                alpha = 0;                       // transparent from the start
            page.setPixel(x, y, qPremultiply(qRgba(qRed(colour), qGreen(colour), qBlue(colour), alpha)));
            const QRgb stored = page.pixel(x, y);
            meant.setPixel(x, y, alpha == 0 ? 0xFFFFFFFFu : alpha == 255 ? stored : (qUnpremultiply(stored) | 0xFF000000u));
        }
    const std::string fromPage = (dir / "page.jpg").string(), fromMeant = (dir / "meant.jpg").string();
    ASSERT_EQ(fw::SaveJpegRegion(page, page.rect(), false, fromPage, 90), 0);
    ASSERT_EQ(fw::SaveJpegRegion(meant, meant.rect(), true, fromMeant, 90), 0);
    std::ifstream a(fromPage, std::ios::binary), b(fromMeant, std::ios::binary);
    const std::string bytesA((std::istreambuf_iterator<char>(a)), {}), bytesB((std::istreambuf_iterator<char>(b)), {});
    EXPECT_NE(bytesA.find("\xFF\xDD"), std::string::npos);   // joined strips carry a restart interval
    EXPECT_TRUE(bytesA == bytesB);

    // The page with its mask read from the same rows: the same JPEG, and the
    // alpha exactly, for the whole page and a part whose rows start and end
    // inside the encoder's units.
    const auto bytesOf = [](const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        return std::string((std::istreambuf_iterator<char>(in)), {});
    };
    for (const QRect& region : {page.rect(), QRect(7, 3, 1590, 789)}) {
        SCOPED_TRACE(region.height());
        const std::string alone = (dir / "alone.jpg").string(), withMask = (dir / "with.jpg").string();
        const std::string mask = (dir / "with.png").string();
        ASSERT_EQ(fw::SaveJpegRegion(page, region, false, alone, 90), 0);
        ASSERT_EQ(fw::SaveJpegAndAlphaPngRegion(page, region, withMask, mask, 90), 0);
        EXPECT_TRUE(bytesOf(alone) == bytesOf(withMask));
        EXPECT_EQ(MaskMismatches(mask, page, region), 0);
    }
    EXPECT_EQ(fw::SaveJpegAndAlphaPngRegion(page, page.rect(), (dir / "p.jpg").string(),
                                            (dir / "missing" / "p.png").string(), 90),
              -1);
}

TEST_F(RenderPrimitivesTest, MaskBandsAlikeOrClearReadBackAsTheirOwnRows)
{
    // Clear pages with a few pixels showing (one the only one of its band,
    // in the last column, past whole steps of 16; faint ones) and frames,
    // whose bands are alike but for a pixel here and there. Pages of one
    // width and of another follow each other, so bands of the same size and
    // of other sizes come in turn on the threads.
    struct Mark {
        int x, y, alpha;
    };
    struct Case {
        int width, height;
        QRect frame;   // opaque
        std::vector<Mark> marks;
    };
    const std::vector<Case> cases = {
        {1203, 700, QRect(0, 160, 1203, 16), {{1202, 40, 1}, {17, 300, 255}, {600, 699, 9}}},
        {1203, 700, QRect(), {}},
        {1203, 700, QRect(100, 32, 300, 600), {{250, 200, 254}, {399, 480, 0}, {1202, 500, 3}}},
        {998, 530, QRect(0, 0, 998, 530), {{0, 0, 2}, {997, 529, 128}, {500, 260, 255}}},
        {1203, 700, QRect(100, 32, 300, 600), {{5, 650, 200}}},
    };
    for (size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(i);
        const Case& c = cases[i];
        QImage page(c.width, c.height, QImage::Format_ARGB32_Premultiplied);
        page.fill(Qt::transparent);
        for (int y = c.frame.top(); y <= c.frame.bottom(); ++y)
            for (int x = c.frame.left(); x <= c.frame.right(); ++x)
                page.setPixel(x, y, qRgb(10, 200, 30));
        for (const Mark& m : c.marks)
            page.setPixel(m.x, m.y, qPremultiply(qRgba(90, 20, 200, m.alpha)));
        const std::string jpg = (dir / "bands.jpg").string(), png = (dir / "bands.png").string();
        ASSERT_EQ(fw::SaveJpegAndAlphaPngRegion(page, page.rect(), jpg, png, 90), 0);
        EXPECT_EQ(MaskMismatches(png, page, page.rect()), 0);
    }
}

TEST_F(RenderPrimitivesTest, LowResolutionPictureAndFillCut)
{
    const std::string path = (dir / "q.jpg").string();
    ASSERT_EQ(fw::SaveImageAsJpeg(Quadrants(600, 400), path, 95), 0);
    QImage out;
    ASSERT_EQ(fw::LoadFramePictureLowRes(path, false, 10, 10, out), fw::PhotoLoadResult::Ok);
    EXPECT_EQ(out.size(), QSize(120, 80));
    ASSERT_EQ(fw::LoadFramePictureLowRes(path, true, 50, 50, out), fw::PhotoLoadResult::Ok);
    EXPECT_EQ(out.size(), QSize(80, 80));   // the centre square, from x = 20

    QImage tall(80, 120, QImage::Format_ARGB32);
    tall.fill(Qt::black);
    EXPECT_EQ(fw::CutFillAspect(tall, 2, 1).size(), QSize(80, 40));
    EXPECT_EQ(fw::CutFillAspect(tall, 0, 1).size(), QSize(80, 120));   // no division by zero
}

// A copy's low-resolution picture drawn from the headers held since it was
// written is the one its file gives; once the file is no longer the one
// stamped (rewritten, replaced, gone), the file decides.
TEST_F(RenderPrimitivesTest, LowResolutionPictureFromAFreshCopyWhileTheFileIsTheOneWritten)
{
    const std::string path = (dir / "000001.jpg").string();
    const std::string written = fwtest::TaggedQuartersJpeg(1, 600, 400, true);
    ASSERT_TRUE(fwtest::WriteFileBytes(path, written));
    fw::FreshCopy fresh;
    ASSERT_TRUE(fw::ReadFileStamp(path, fresh.stamp));
    fresh.size = written.size();
    fresh.head = written.substr(0, fw::JpegHeadLength(written));
    ASSERT_FALSE(fresh.head.empty());

    // Drawn smaller than the low-resolution box, only what covers the frame
    // is made, by both roads alike.
    for (const bool fill : {false, true}) {
        QSize whole;
        for (const QSize drawn : {QSize(), QSize(25, 20), QSize(15, 12), QSize(500, 400)}) {
            SCOPED_TRACE(testing::Message() << "fill " << fill << ", drawn " << drawn.width() << "x" << drawn.height());
            QImage fromFile, fromHead;
            ASSERT_EQ(fw::LoadFramePictureLowRes(path, fill, 50, 40, fromFile, {}, drawn), fw::PhotoLoadResult::Ok);
            ASSERT_EQ(fw::LoadFramePictureLowRes(path, fill, 50, 40, fromHead, {fresh}, drawn), fw::PhotoLoadResult::Ok);
            EXPECT_TRUE(fromHead == fromFile);
            EXPECT_EQ(fwtest::QuartersMismatch(fromHead, {}, fwtest::kThumbQuarters), "");
            if (drawn.isEmpty()) {
                whole = fromHead.size();
                continue;
            }
            // Fitted in the frame or cut to it, it still covers what is
            // drawn, up to the box's size; drawn larger, it is the box's.
            if (drawn.width() >= whole.width()) {
                EXPECT_EQ(fromHead.size(), whole);
                continue;
            }
            const QSize shown = fill ? drawn : fromHead.size().scaled(drawn, Qt::KeepAspectRatio);
            EXPECT_GE(fromHead.width(), shown.width());
            EXPECT_GE(fromHead.height(), shown.height());
            EXPECT_LT(fromHead.width(), whole.width());
            EXPECT_LT(fromHead.height(), whole.height());
        }
    }

    // Rewritten in place and replaced by another file: the new picture shows.
    QImage out;
    // The same bytes but for the orientation tag: shown turned half round.
    std::string other = written;
    bool retagged = false;
    for (const std::string_view entry : {std::string_view("\x12\x01\x03\x00\x01\x00\x00\x00\x01\x00", 10),
                                         std::string_view("\x01\x12\x00\x03\x00\x00\x00\x01\x00\x01", 10)})
        if (const size_t at = other.find(entry); at != std::string::npos) {
            other[at + (entry[0] == '\x12' ? 8 : 9)] = '\x03';
            retagged = true;
        }
    ASSERT_TRUE(retagged);
    // File times move in clock ticks: the rewrite comes a tick later, as any
    // other writer's would.
    for (timespec now {}; clock_gettime(CLOCK_REALTIME_COARSE, &now) == 0
                          && now.tv_sec * 1000000000LL + now.tv_nsec <= fresh.stamp.changedNs;)
        std::this_thread::yield();
    {
        std::fstream rewrite(path, std::ios::in | std::ios::out | std::ios::binary);
        rewrite.write(other.data(), static_cast<std::streamsize>(other.size()));
    }
    ASSERT_EQ(fw::LoadFramePictureLowRes(path, false, 50, 40, out, {fresh}), fw::PhotoLoadResult::Ok);
    QImage expected;
    ASSERT_EQ(fw::LoadFramePictureLowRes(path, false, 50, 40, expected), fw::PhotoLoadResult::Ok);
    EXPECT_TRUE(out == expected);
    EXPECT_EQ(fwtest::QuartersMismatch(out.transformed(QTransform().rotate(180)), {}, fwtest::kThumbQuarters), "");
    ASSERT_TRUE(fwtest::WriteFileBytes(dir / "other.jpg", fwtest::JpegBytesOf(fwtest::QuartersImage(600, 400, fwtest::kQuarters))));
    std::filesystem::rename(dir / "other.jpg", path);
    ASSERT_EQ(fw::LoadFramePictureLowRes(path, false, 50, 40, out, {fresh}), fw::PhotoLoadResult::Ok);
    EXPECT_EQ(fwtest::QuartersMismatch(out), "") << "the photo itself: the new file has no thumbnail";
    std::filesystem::remove(path);
    EXPECT_EQ(fw::LoadFramePictureLowRes(path, false, 50, 40, out, {fresh}), fw::PhotoLoadResult::NotFound);
}

TEST_F(RenderPrimitivesTest, StretchedBackgroundWithWorkHeightCutAndFade)
{
    QImage background(100, 200, QImage::Format_ARGB32);
    background.fill(Qt::blue);
    QPainter(&background).fillRect(0, 0, 100, 100, Qt::red);

    QImage whole = Canvas(300, 300);
    fw::DrawStretchedBackground(whole, background, QRect(0, 0, 150, 300), 0, 0, true);
    EXPECT_TRUE(Near(whole.pixel(75, 50), qRgb(255, 0, 0)));
    EXPECT_TRUE(Near(whole.pixel(75, 250), qRgb(0, 0, 255)));
    EXPECT_TRUE(Near(whole.pixel(200, 150), qRgb(255, 255, 255), 1));

    // Work height of half the page: only the red top half, over the whole area.
    QImage cut = Canvas(300, 300);
    fw::DrawStretchedBackground(cut, background, QRect(150, 0, 150, 300), 150, 300, false);
    EXPECT_TRUE(Near(cut.pixel(225, 280), qRgb(255, 0, 0)));
    fw::DrawWorkHeightFade(cut, QRect(150, 0, 150, 300), qRgb(0xE0, 0xE0, 0xE0));
    EXPECT_TRUE(Near(cut.pixel(225, 299), qRgb(0xE0, 0xE0, 0xE0), 2));
    EXPECT_TRUE(Near(cut.pixel(225, 200), qRgb(255, 0, 0), 2));
    EXPECT_TRUE(Near(cut.pixel(100, 299), qRgb(255, 255, 255), 1));
}

} // namespace
