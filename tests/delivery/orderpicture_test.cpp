// Order pictures: copies, automatic and manual cuts, the order's crop rectangles.

#include "common/exifjpeg.h"
#include "common/qtapp.h"
#include "common/tempdir.h"
#include "core/imagefile.h"
#include "delivery/orderrender.h"
#include "edgepicture.h"

#include <QColor>
#include <QImage>
#include <QImageReader>

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>

namespace {

using namespace fw;

std::string ReadAll(const std::filesystem::path& p)
{
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A picture whose left 'edge' columns are red, the top 'edge' rows green and
// the rest blue, so a cut shows where it began.
std::string MakePicture(const fwtest::TempDir& dir, const std::string& name, int w, int h, int edgeX = 0,
                        int edgeY = 0)
{
    const std::string path = (dir / name).string();
    EXPECT_TRUE(fwtest::WriteEdgePicture(path, w, h, edgeX, edgeY));
    return path;
}

QSize SizeOf(const std::string& path)
{
    return QImageReader(QString::fromStdString(path)).size();
}

bool IsJpegBytes(const std::string& bytes)
{
    return bytes.size() > 3 && static_cast<unsigned char>(bytes[0]) == 0xFF
           && static_cast<unsigned char>(bytes[1]) == 0xD8;
}

// Near blue (JPEG blurs a few pixels at the edges).
bool IsBlue(QRgb c)
{
    return qBlue(c) > 180 && qRed(c) < 80 && qGreen(c) < 80;
}

class OrderPictureTest : public ::testing::Test {
protected:
    void SetUp() override { fwtest::LabApp(); }
    fwtest::TempDir dir;
};

TEST_F(OrderPictureTest, AutoSizeTable)
{
    struct Case {
        int w, h;            // source
        int reqW, reqH;      // requested size
        int outW, outH;      // result
        int cutX, cutY;      // where the cut starts in the source
    };
    const Case cases[] = {
        {4000, 2000, 0, 0, 3000, 2000, 500, 0},        // too wide: the long side is cut
        {2000, 2000, 0, 0, 1333, 2000, 333, 0},        // square: taken as portrait
        {4000, 2000, 1500, 1000, 1500, 1000, 500, 0},  // f = 2: shrunk
        {4000, 2000, 2800, 1900, 3000, 2000, 500, 0},  // f about 1.05: left as cut
        {2000, 4000, 0, 0, 2000, 3000, 0, 500},        // portrait: the height is cut
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h) + " asked " + std::to_string(c.reqW));
        const std::string source = MakePicture(dir, "src.jpg", c.w, c.h, c.cutX, c.cutY);
        const std::string target = (dir / "out.jpg").string();
        ASSERT_EQ(0, CopyOrderPicture("|:autosize:|" + source, target, 90, c.reqW, c.reqH));
        EXPECT_EQ(QSize(c.outW, c.outH), SizeOf(target));
        // The red or green edge is cut away: the result's corner is blue.
        const QImage out(QString::fromStdString(target));
        EXPECT_TRUE(IsBlue(out.pixel(2, 2))) << std::hex << out.pixel(2, 2);
    }
}

TEST_F(OrderPictureTest, AutoSizeOfA32PictureIsAPlainCopy)
{
    const std::string source = MakePicture(dir, "src.jpg", 300, 200);
    const std::string target = (dir / "out.jpg").string();
    ASSERT_EQ(0, CopyOrderPicture("|:autosize:|" + source, target, 90, 0, 0));
    EXPECT_EQ(ReadAll(source), ReadAll(target));
}

TEST_F(OrderPictureTest, JpegIsCopiedByteForBytePngIsReencoded)
{
    const std::string jpeg = MakePicture(dir, "a.jpg", 120, 80);
    ASSERT_EQ(0, CopyOrderPicture(jpeg, (dir / "a-out.jpg").string(), 50, 0, 0));
    EXPECT_EQ(ReadAll(jpeg), ReadAll(dir / "a-out.jpg"));

    const std::string png = MakePicture(dir, "b.png", 120, 80);
    ASSERT_EQ(0, CopyOrderPicture(png, (dir / "b-out.jpg").string(), 50, 0, 0));
    EXPECT_TRUE(IsJpegBytes(ReadAll(dir / "b-out.jpg")));
    EXPECT_EQ(QSize(120, 80), SizeOf((dir / "b-out.jpg").string()));

    // A requested size is drawn into exactly that size.
    ASSERT_EQ(0, CopyOrderPicture(jpeg, (dir / "c-out.jpg").string(), 50, 60, 30));
    EXPECT_EQ(QSize(60, 30), SizeOf((dir / "c-out.jpg").string()));
    // The same name is nothing to do.
    EXPECT_EQ(0, CopyOrderPicture(jpeg, jpeg, 50, 0, 0));
}

TEST_F(OrderPictureTest, GuidAndManualSizeMarkers)
{
    const std::string source = MakePicture(dir, "src.jpg", 400, 300, 10, 20);
    const std::string target = (dir / "out.jpg").string();
    ASSERT_EQ(0, CopyOrderPicture("|:guid:|1234-abcd|" + source, target, 90, 0, 0));
    EXPECT_EQ(ReadAll(source), ReadAll(target));
    ASSERT_EQ(0, CopyOrderPicture("|:guid:|x|" "|:manusize:|10|20|110|70|" + source, target, 90, 0, 0));
    EXPECT_EQ(QSize(100, 50), SizeOf(target));
    EXPECT_TRUE(IsBlue(QImage(QString::fromStdString(target)).pixel(1, 1)));

    // Broken markers fail and leave the target alone.
    std::filesystem::remove(target);
    for (const std::string& bad : {"|:guid:|" + source, "|:guid:||" + source, "|:manusize:|10|20|110" + source,
                                   "|:manusize:|-5|0|50|50|" + source, "|:manusize:|50|50|10|10|" + source,
                                   "|:manusize:|0|0|500|50|" + source, std::string("|:autosize:|/no/such.jpg"),
                                   std::string("/no/such.png")}) {
        SCOPED_TRACE(bad);
        EXPECT_EQ(-1, CopyOrderPicture(bad, target, 90, 0, 0));
        EXPECT_FALSE(std::filesystem::exists(target));
    }
}

TEST_F(OrderPictureTest, CropRectanglesAreClampedAndEmptyMeansWhole)
{
    const std::string source = MakePicture(dir, "src.jpg", 400, 300, 100, 50);
    const std::string target = (dir / "out.jpg").string();
    struct Case {
        COrderCrop crop;
        QSize size;
        bool exact;   // the source's own bytes
    };
    const Case cases[] = {
        {{100, 50, 300, 250}, {200, 200}, false},   // inside
        {{300, 200, 600, 500}, {100, 100}, false},  // partly outside: clamped
        {{-50, -50, 100, 100}, {100, 100}, false},  // partly before the start
        {{0, 0, 0, 0}, {400, 300}, true},           // empty: the whole picture
        {{0, 0, 400, 300}, {400, 300}, true},       // the whole picture
        {{500, 500, 600, 600}, {400, 300}, true},   // wholly outside: the whole picture
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.crop.left) + "," + std::to_string(c.crop.top));
        std::filesystem::remove(target);
        ASSERT_EQ(0, CropOrderPicture(source, c.crop, target, 90));
        EXPECT_EQ(c.size, SizeOf(target));
        EXPECT_EQ(c.exact, ReadAll(source) == ReadAll(target));
    }
    // The inside cut starts where the red and green edges end.
    ASSERT_EQ(0, CropOrderPicture(source, {100, 50, 300, 250}, target, 90));
    EXPECT_TRUE(IsBlue(QImage(QString::fromStdString(target)).pixel(2, 2)));

    // A picture that cannot be read is a failure, not a delivery.
    std::ofstream(dir / "broken.jpg") << "not a picture";
    EXPECT_EQ(-1, CropOrderPicture((dir / "broken.jpg").string(), {0, 0, 10, 10}, target, 90));
    EXPECT_EQ(-1, CropOrderPicture((dir / "missing.jpg").string(), {0, 0, 0, 0}, target, 90));
    // A target that cannot be written is one too.
    EXPECT_EQ(-1, CropOrderPicture(source, {0, 0, 10, 10}, (dir / "no" / "out.jpg").string(), 90));
}

} // namespace

namespace {

// The lab prints what it gets: every order picture of a tagged camera photo
// is upright with its tag reset, cut in the upright picture; a copy at its
// own size is turned without decoding where the blocks allow.
TEST_F(OrderPictureTest, TaggedPhotosReachTheLabUpright)
{
    const fwtest::Quarters green = {fwtest::kQuarters[1], fwtest::kQuarters[1], fwtest::kQuarters[1],
                                    fwtest::kQuarters[1]};
    for (int orientation = 1; orientation <= 8; ++orientation) {
        SCOPED_TRACE("orientation " + std::to_string(orientation));
        const std::string source = (dir / ("phone" + std::to_string(orientation) + ".jpg")).string();
        ASSERT_TRUE(fwtest::WriteFileBytes(source, fwtest::TaggedQuartersJpeg(orientation, 192, 144)));
        const auto stored = [](const std::string& path) {
            QImageReader reader(QString::fromStdString(path));
            reader.setAutoTransform(false);
            return reader.read();
        };

        const std::string copy = (dir / "copy.jpg").string();
        ASSERT_EQ(CopyOrderPicture(source, copy, 90, 0, 0), 0);
        EXPECT_EQ(ReadPictureOrientation(copy), 1);
        EXPECT_EQ(fwtest::QuartersMismatch(stored(copy)), "");
        EXPECT_NE(ReadAll(copy).find("TestPhone"), std::string::npos) << "the camera's file, turned losslessly";

        const std::string sized = (dir / "sized.jpg").string();
        ASSERT_EQ(CopyOrderPicture(source, sized, 90, 96, 72), 0);
        EXPECT_EQ(SizeOf(sized), QSize(96, 72));
        EXPECT_EQ(fwtest::QuartersMismatch(stored(sized)), "");

        // The top-right quarter, by the order's crop and by a manual cut.
        const std::string cut = (dir / "cut.jpg").string();
        ASSERT_EQ(CropOrderPicture(source, COrderCrop{104, 8, 184, 64}, cut, 90), 0);
        EXPECT_EQ(SizeOf(cut), QSize(80, 56));
        EXPECT_EQ(fwtest::QuartersMismatch(stored(cut), QRect(), green), "");
        const std::string manual = (dir / "manual.jpg").string();
        ASSERT_EQ(CopyOrderPicture("|:manusize:|104|8|184|64|" + source, manual, 90, 0, 0), 0);
        EXPECT_EQ(SizeOf(manual), QSize(80, 56));
        EXPECT_EQ(fwtest::QuartersMismatch(stored(manual), QRect(), green), "");
        // 3:2 from the upright 4:3: the cut takes the upright picture's width.
        const std::string autoCut = (dir / "auto.jpg").string();
        ASSERT_EQ(CopyOrderPicture("|:autosize:|" + source, autoCut, 90, 0, 0), 0);
        EXPECT_EQ(SizeOf(autoCut), QSize(192, 128));
        EXPECT_EQ(fwtest::QuartersMismatch(stored(autoCut)), "");
    }
}

} // namespace
