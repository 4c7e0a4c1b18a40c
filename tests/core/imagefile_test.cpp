#include "core/imagefile.h"
#include "core/picturebuffers.h"

#include "common/exifjpeg.h"
#include "common/filesizelimit.h"
#include "common/fuzzfixture.h"
#include "common/labappenv.h"
#include "common/obeyfilepermissions.h"
#include "common/tempdir.h"

#include <gtest/gtest.h>

#include <QFont>
#include <QGuiApplication>
#include <QBuffer>
#include <QImageReader>
#include <QPainter>
#include <QTransform>

#include <exiv2/exiv2.hpp>
#include <turbojpeg.h>

#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using fwtest::ReadFileBytes;
using fwtest::TempDir;
using fwtest::WriteFileBytes;

// Fonts need a GUI application: the program's own, on the offscreen platform.
const auto* const kLabAppEnvironment = ::testing::AddGlobalTestEnvironment(new fwtest::LabAppEnvironment);

// JPEG bytes of an RGB32 image, encoded by the JPEG library directly so the
// test controls the subsampling.
std::string EncodeJpeg(const QImage& image, int subsamp = TJSAMP_420, int quality = 90)
{
    const QImage rgb = image.convertToFormat(QImage::Format_RGB888);
    tjhandle tj = tjInitCompress();
    unsigned char* out = nullptr;
    unsigned long size = 0;
    const int rc = tjCompress2(tj, rgb.constBits(), rgb.width(), static_cast<int>(rgb.bytesPerLine()),
                               rgb.height(), TJPF_RGB, &out, &size, subsamp, quality, 0);
    std::string bytes = rc == 0 ? std::string(reinterpret_cast<char*>(out), size) : std::string();
    tjFree(out);
    tjDestroy(tj);
    return bytes;
}

QImage Decode(const fs::path& path)
{
    QImageReader reader(QString::fromStdString(path.string()));
    reader.setAutoTransform(false);
    return reader.read().convertToFormat(QImage::Format_RGB32);
}

// Pseudo-random texture: a re-encoding would never give these pixels back.
QImage NoisyImage(int width, int height, unsigned seed = 1)
{
    QImage image(width, height, QImage::Format_RGB32);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            seed = seed * 1103515245u + 12345u;
            image.setPixel(x, y, qRgb((x * 4 + (seed >> 16)) & 0xFF, (y * 5) & 0xFF, (seed >> 8) & 0xFF));
        }
    return image;
}

// Constant 8 x 8 blocks decode exactly the same in any orientation.
QImage BlockImage(int width, int height)
{
    QImage image(width, height, QImage::Format_RGB32);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const int bx = x / 8;
            const int by = y / 8;
            image.setPixel(x, y, qRgb(bx * 37 % 256, by * 53 % 256, (bx + by) * 29 % 256));
        }
    return image;
}

QImage Solid(int width, int height, QRgb color)
{
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(color);
    return image;
}

// Adds an EXIF block like a camera writes it, with an optional thumbnail.
std::string WithExif(const std::string& jpeg, int width, int height, const std::string& thumbnail)
{
    return fwtest::WithExifBlock(jpeg, [&](Exiv2::ExifData& exif) {
        exif["Exif.Image.Make"] = "TestCam";
        exif["Exif.Image.Orientation"] = uint16_t(1);
        exif["Exif.Photo.PixelXDimension"] = uint32_t(width);
        exif["Exif.Photo.PixelYDimension"] = uint32_t(height);
        if (!thumbnail.empty())
            Exiv2::ExifThumb(exif).setJpegThumbnail(reinterpret_cast<const Exiv2::byte*>(thumbnail.data()),
                                                    static_cast<long>(thumbnail.size()));
    });
}

Exiv2::ExifData ReadExif(const fs::path& path)
{
    auto image = Exiv2::ImageFactory::open(path.string());
    image->readMetadata();
    return image->exifData();
}

std::set<std::string> Listing(const fs::path& folder)
{
    std::set<std::string> names;
    for (const auto& e : fs::directory_iterator(folder))
        names.insert(e.path().filename().string());
    return names;
}

// --- Saving ------------------------------------------------------------------

TEST(ImageFileSave, JpegQualityIsPassedAndZeroMeansDefault)
{
    TempDir dir;
    const QImage image = NoisyImage(96, 64);
    ASSERT_EQ(fw::SaveImageAsJpeg(image, (dir / "q95.jpg").string(), 95), 0);
    ASSERT_EQ(fw::SaveImageAsJpeg(image, (dir / "q20.jpg").string(), 20), 0);
    ASSERT_EQ(fw::SaveImageAsJpeg(image, (dir / "q0.jpg").string(), 0), 0);
    ASSERT_EQ(fw::SaveImageAsJpeg(image, (dir / "q75.jpg").string(), 75), 0);

    EXPECT_GT(fs::file_size(dir / "q95.jpg"), fs::file_size(dir / "q20.jpg") * 2);
    EXPECT_EQ(ReadFileBytes(dir / "q0.jpg"), ReadFileBytes(dir / "q75.jpg"));
    EXPECT_EQ(Decode(dir / "q95.jpg").size(), image.size());
    EXPECT_EQ(Listing(dir.path()), (std::set<std::string>{"q0.jpg", "q20.jpg", "q75.jpg", "q95.jpg"}));
}

TEST(ImageFileSave, FailuresLeaveTheOldFile)
{
    TempDir dir;
    const fs::path file = dir / "keep.jpg";
    WriteFileBytes(file, "old bytes");
    EXPECT_EQ(fw::SaveImageAsJpeg(QImage(), file.string(), 90), -1);
    EXPECT_EQ(fw::SaveImageAsPng(QImage(), file.string()), -1);
    EXPECT_EQ(ReadFileBytes(file), "old bytes");
    EXPECT_EQ(fw::SaveImageAsPng(Solid(4, 4, qRgb(1, 2, 3)), (dir / "missing" / "a.png").string()), -1);
    EXPECT_EQ(Listing(dir.path()), std::set<std::string>{"keep.jpg"});
}

// Saving the same picture again leaves the file alone (an unchanged
// product's thumbnails are not written and synced at every save); other
// bytes replace it.
TEST(ImageFileSave, TheSameBytesAreNotWrittenAgain)
{
    TempDir dir;
    const fs::path file = dir / "thumb_0.png";
    const QImage image = NoisyImage(64, 48);
    ASSERT_EQ(fw::SaveImageAsPng(image, file.string()), 0);
    struct stat first {};
    ASSERT_EQ(::stat(file.c_str(), &first), 0);
    ASSERT_EQ(fw::SaveImageAsPng(image, file.string()), 0);
    struct stat again {};
    ASSERT_EQ(::stat(file.c_str(), &again), 0);
    EXPECT_EQ(again.st_ino, first.st_ino) << "replaced by the same bytes";
    ASSERT_EQ(fw::SaveImageAsPng(Solid(64, 48, qRgb(1, 2, 3)), file.string()), 0);
    ASSERT_EQ(::stat(file.c_str(), &again), 0);
    EXPECT_NE(again.st_ino, first.st_ino);
    EXPECT_EQ(Decode(file).pixel(5, 5), qRgb(1, 2, 3));
    EXPECT_EQ(Listing(dir.path()), std::set<std::string>{"thumb_0.png"});
}

TEST(ImageFileSave, PngKeepsAlphaAndAlphaChannelSavesAsGrey)
{
    TempDir dir;
    QImage image(16, 8, QImage::Format_ARGB32);
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 16; ++x)
            image.setPixel(x, y, qRgba(200, 100, 50, x * 16 + y));

    ASSERT_EQ(fw::SaveImageAsPng(image, (dir / "a.png").string()), 0);
    const QImage back = QImage(QString::fromStdString((dir / "a.png").string()))
                            .convertToFormat(QImage::Format_ARGB32);
    EXPECT_EQ(back, image);

    ASSERT_EQ(fw::SaveAlphaChannelAsPng(image, (dir / "mask.png").string()), 0);
    const QImage mask(QString::fromStdString((dir / "mask.png").string()));
    ASSERT_EQ(mask.size(), image.size());
    EXPECT_TRUE(mask.isGrayscale());
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 16; ++x)
            ASSERT_EQ(qGray(mask.pixel(x, y)), x * 16 + y) << x << "," << y;

    ASSERT_EQ(fw::SaveAlphaChannelAsPng(Solid(5, 5, qRgb(9, 9, 9)), (dir / "opaque.png").string()), 0);
    const QImage opaque(QString::fromStdString((dir / "opaque.png").string()));
    EXPECT_EQ(opaque.pixel(0, 0), qRgb(255, 255, 255));
    EXPECT_EQ(opaque.pixel(4, 4), qRgb(255, 255, 255));
    EXPECT_EQ(fw::SaveAlphaChannelAsPng(QImage(), (dir / "none.png").string()), -1);
}

// JPEG keeps no alpha: a picture's clear parts are saved as the paper they
// lie on, not as the black its encoder would write; opaque parts and the
// picture's dots per metre stay.
TEST(ImageFileSave, JpegLaysClearPartsOnWhite)
{
    TempDir dir;
    for (const QImage::Format format : {QImage::Format_ARGB32, QImage::Format_ARGB32_Premultiplied}) {
        QImage image(32, 32, QImage::Format_ARGB32);
        image.fill(qRgba(0, 0, 0, 0));
        for (int y = 16; y < 32; ++y)
            for (int x = 0; x < 32; ++x)
                image.setPixel(x, y, qRgba(20, 40, 200, 255));
        image.setDotsPerMeterX(11811);
        image.setDotsPerMeterY(11811);
        image = image.convertToFormat(format);
        const std::string path = (dir / ("clear" + std::to_string(format) + ".jpg")).string();
        ASSERT_EQ(fw::SaveImageAsJpeg(image, path, 95), 0) << format;
        const QImage back(QString::fromStdString(path));
        ASSERT_FALSE(back.isNull()) << format;
        EXPECT_GE(qGray(back.pixel(8, 4)), 245) << format << ": clear part";
        EXPECT_LE(qRed(back.pixel(8, 28)), 40) << format;
        EXPECT_GE(qBlue(back.pixel(8, 28)), 180) << format << ": opaque part";
        EXPECT_EQ(back.dotsPerMeterX(), 11811) << format;
    }
}

TEST(ImageFileSave, FindImageEncoderMatchesMimeTypesExactly)
{
    QByteArray format;
    EXPECT_GE(fw::FindImageEncoder("image/jpeg", &format), 0);
    EXPECT_TRUE(format == "jpeg" || format == "jpg") << format.constData();
    EXPECT_GE(fw::FindImageEncoder("image/png", &format), 0);
    EXPECT_EQ(format, "png");
    EXPECT_EQ(fw::FindImageEncoder("image/x-no-such-type", &format), -1);
    EXPECT_EQ(fw::FindImageEncoder("IMAGE/JPEG", nullptr), -1);
}

// --- Lossless rotation -------------------------------------------------------

TEST(ImageFileRotate, TurnsPixelsExactlyClockwise)
{
    TempDir dir;
    const QImage original = BlockImage(64, 48);
    const fs::path file = dir / "blocks.jpg";
    WriteFileBytes(file, EncodeJpeg(original, TJSAMP_444, 95));
    const QImage decoded = Decode(file);

    ASSERT_EQ(fw::RotateJpegLossless(file.string(), 90), 0);
    EXPECT_EQ(Decode(file), decoded.transformed(QTransform().rotate(90)));
    ASSERT_EQ(fw::RotateJpegLossless(file.string(), 270), 0);
    EXPECT_EQ(Decode(file), decoded);
    EXPECT_EQ(Listing(dir.path()), std::set<std::string>{"blocks.jpg"});
}

TEST(ImageFileRotate, CameraJpegWithExifStaysLosslessAndKeepsItsMetadata)
{
    TempDir dir;
    const QImage original = NoisyImage(96, 64);
    const std::string thumb = EncodeJpeg(NoisyImage(48, 32, 7));
    const fs::path file = dir / "camera.jpg";
    WriteFileBytes(file, WithExif(EncodeJpeg(original), 96, 64, thumb));
    const QImage decoded = Decode(file);
    ::chmod(file.c_str(), 0640);

    ASSERT_EQ(fw::RotateJpegLossless(file.string(), 90), 0);
    EXPECT_EQ(Decode(file).size(), QSize(64, 96));
    Exiv2::ExifData exif = ReadExif(file);
    EXPECT_EQ(exif["Exif.Image.Make"].toString(), "TestCam");
    EXPECT_EQ(exif["Exif.Photo.PixelXDimension"].toLong(), 64);
    EXPECT_EQ(exif["Exif.Photo.PixelYDimension"].toLong(), 96);
    Exiv2::DataBuf turnedThumb = Exiv2::ExifThumbC(exif).copy();
    QImage thumbImage;
    ASSERT_TRUE(thumbImage.loadFromData(turnedThumb.pData_, static_cast<int>(turnedThumb.size_)));
    EXPECT_EQ(thumbImage.size(), QSize(32, 48));
    struct stat st;
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u);

    // Three more quarter turns: a decoded and re-encoded picture would drift.
    for (int i = 0; i < 3; ++i)
        ASSERT_EQ(fw::RotateJpegLossless(file.string(), 90), 0);
    EXPECT_EQ(Decode(file), decoded);
    EXPECT_EQ(Listing(dir.path()), std::set<std::string>{"camera.jpg"});
}

TEST(ImageFileRotate, PartialEdgeBlocksFailInsteadOfLosingPixels)
{
    TempDir dir;
    // 4:2:0 blocks are 16 x 16: 61 x 45 has partial blocks on both edges,
    // and a turn either way would move one of them to the top or left.
    const fs::path file = dir / "odd.jpg";
    const std::string bytes = EncodeJpeg(NoisyImage(61, 45));
    WriteFileBytes(file, bytes);
    for (int degrees : {90, 270}) {
        EXPECT_EQ(fw::RotateJpegLossless(file.string(), degrees), -1) << degrees;
        EXPECT_EQ(ReadFileBytes(file), bytes);
    }
    EXPECT_EQ(Listing(dir.path()), std::set<std::string>{"odd.jpg"});

    // 64 x 45 of flat 8 x 8 blocks (4:4:4: turned blocks decode to the same
    // pixels): the partial bottom row survives a turn that moves it right,
    // not one that moves it left.
    const std::string wide = EncodeJpeg(BlockImage(64, 45), TJSAMP_444, 95);
    WriteFileBytes(file, wide);
    const QImage decoded = Decode(file);
    EXPECT_EQ(fw::RotateJpegLossless(file.string(), 90), -1);
    EXPECT_EQ(ReadFileBytes(file), wide);
    ASSERT_EQ(fw::RotateJpegLossless(file.string(), 270), 0);
    EXPECT_EQ(Decode(file), decoded.transformed(QTransform().rotate(270)));
}

TEST(ImageFileRotate, FailuresKeepTheOriginal)
{
    TempDir dir;
    const fs::path file = dir / "photo.jpg";
    const std::string bytes = EncodeJpeg(NoisyImage(32, 32));
    WriteFileBytes(file, bytes);

    EXPECT_EQ(fw::RotateJpegLossless(file.string(), 180), -1);
    EXPECT_EQ(fw::RotateJpegLossless(file.string(), 0), -1);
    EXPECT_EQ(fw::RotateJpegLossless((dir / "missing.jpg").string(), 90), -1);

    // The disk is full: the turn fails, the picture stays, nothing is left.
    {
        fwtest::FileSizeLimit full(64);
        ASSERT_TRUE(full.Ok());
        EXPECT_EQ(fw::RotateJpegLossless(file.string(), 90), -1);
    }
    EXPECT_EQ(ReadFileBytes(file), bytes);
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);

    const fs::path broken = dir / "broken.jpg";
    WriteFileBytes(broken, bytes.substr(0, 40));
    EXPECT_EQ(fw::RotateJpegLossless(broken.string(), 90), -1);
    EXPECT_EQ(ReadFileBytes(broken), bytes.substr(0, 40));

    EXPECT_EQ(Listing(dir.path()), (std::set<std::string>{"broken.jpg", "photo.jpg"}));
}

TEST(ImageFileRotate, ReadOnlyFolderFailsTheRotationAndKeepsTheOriginal)
{
    TempDir dir;
    const fs::path file = dir / "photo.jpg";
    const std::string bytes = EncodeJpeg(NoisyImage(32, 32));
    WriteFileBytes(file, bytes);
    fs::permissions(dir.path(), fs::perms::owner_read | fs::perms::owner_exec);
    {
        fwtest::ObeyFilePermissions asUser;
        if (!asUser.ok())
            GTEST_SKIP() << "cannot give up root's permission override on this thread";
        EXPECT_EQ(fw::RotateJpegLossless(file.string(), 90), -1);
    }
    fs::permissions(dir.path(), fs::perms::owner_all);
    EXPECT_EQ(ReadFileBytes(file), bytes);
    EXPECT_EQ(Listing(dir.path()), std::set<std::string>{"photo.jpg"});
}

// --- Loading scaled ----------------------------------------------------------

// Left half red, right half blue: shows the scale and the channel order.
QImage TwoColours(int width, int height)
{
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(qRgb(220, 0, 0));
    QPainter(&image).fillRect(width / 2, 0, width - width / 2, height, qRgb(0, 0, 220));
    return image;
}

void ExpectTwoColours(const QImage& image)
{
    const QRgb left = image.pixel(image.width() / 8, image.height() / 2);
    const QRgb right = image.pixel(image.width() * 7 / 8, image.height() / 2);
    EXPECT_GT(qRed(left), 180);
    EXPECT_LT(qBlue(left), 40);
    EXPECT_GT(qBlue(right), 180);
    EXPECT_LT(qRed(right), 40);
}

TEST(ImageFileLoad, FitsIntoTheBoxWithoutEnlarging)
{
    TempDir dir;
    const QImage landscape = TwoColours(3000, 2000);
    const QImage portrait = TwoColours(2000, 3000);
    WriteFileBytes(dir / "landscape.jpg", EncodeJpeg(landscape));
    WriteFileBytes(dir / "portrait.jpg", EncodeJpeg(portrait));
    ASSERT_TRUE(landscape.save(QString::fromStdString((dir / "landscape.png").string())));
    // Content decides over the name; a file beyond the header's read goes to Qt by its name.
    fs::copy_file(dir / "landscape.png", dir / "png-named.jpg");
    ASSERT_TRUE(TwoColours(600, 400).save(QString::fromStdString((dir / "large.bmp").string())));
    ASSERT_GT(fs::file_size(dir / "large.bmp"), 256u * 1024);
    // Large JPEGs whose frame header lies behind 128 KB and behind 320 KB of
    // application segments, past a first short read of the file's start.
    const std::string jpeg = EncodeJpeg(landscape);
    for (const auto& [name, segments] : {std::pair{"late.jpg", 2}, std::pair{"later.jpg", 5}}) {
        std::string padded = jpeg.substr(0, 2);
        for (int i = 0; i < segments; ++i)
            padded += std::string("\xFF\xEF\xFF\xFF", 4) + std::string(65533, 'x');
        padded += jpeg.substr(2);
        if (padded.size() <= 256u * 1024)
            padded += std::string(256 * 1024, '\0');  // after the end of the image
        WriteFileBytes(dir / name, padded);
    }

    const struct {
        const char* file;
        int boxW, boxH;
        QSize expected;
    } cases[] = {
        {"landscape.jpg", 300, 400, {300, 200}},
        {"portrait.jpg", 400, 300, {200, 300}},
        {"portrait.jpg", 300, 400, {266, 400}},
        {"landscape.png", 300, 400, {300, 200}},
        {"png-named.jpg", 300, 400, {300, 200}},
        {"large.bmp", 300, 400, {300, 200}},
        {"late.jpg", 300, 400, {300, 200}},
        {"later.jpg", 300, 400, {300, 200}},
        {"landscape.jpg", 5000, 5000, {3000, 2000}},  // never enlarged
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.file) + " " + std::to_string(c.boxW) + "x" + std::to_string(c.boxH));
        const QImage image = fw::LoadImageScaled((dir / c.file).string(), c.boxW, c.boxH, true);
        ASSERT_FALSE(image.isNull());
        EXPECT_EQ(image.size(), c.expected);
        EXPECT_EQ(image.format(), QImage::Format_ARGB32);
        ExpectTwoColours(image);
    }
    WriteFileBytes(dir / "text.jpg", "not a picture at all");
    EXPECT_TRUE(fw::LoadImageScaled((dir / "text.jpg").string(), 100, 100, true).isNull());
    EXPECT_TRUE(fw::LoadImageScaled((dir / "missing.jpg").string(), 100, 100, true).isNull());
    EXPECT_TRUE(fw::LoadImageScaled((dir / "landscape.jpg").string(), 100, 0, true).isNull());
}

TEST(ImageFileLoad, AtLeastStopsAtTheDecodersScaleAndKeepsOpaquePixels32Bit)
{
    TempDir dir;
    WriteFileBytes(dir / "landscape.jpg", EncodeJpeg(TwoColours(3000, 2000)));
    ASSERT_TRUE(TwoColours(300, 200).save(QString::fromStdString((dir / "small.png").string())));
    const struct {
        const char* file;
        int minW, minH;
        QSize expected;
    } cases[] = {
        {"landscape.jpg", 750, 500, {750, 500}},     // 1/4 exactly
        {"landscape.jpg", 751, 400, {1125, 750}},    // the next scale up, 3/8; not resampled to the box
        {"landscape.jpg", 100, 100, {375, 250}},     // 1/8, the smallest
        {"landscape.jpg", 9000, 9000, {3000, 2000}}, // never enlarged
        {"small.png", 50, 50, {300, 200}},           // other formats whole
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.file) + " " + std::to_string(c.minW) + "x" + std::to_string(c.minH));
        const QImage image = fw::LoadImageAtLeast((dir / c.file).string(), c.minW, c.minH);
        ASSERT_FALSE(image.isNull());
        EXPECT_EQ(image.size(), c.expected);
        EXPECT_EQ(image.format(), QImage::Format_RGB32);
        ExpectTwoColours(image);
    }
    EXPECT_TRUE(fw::LoadImageAtLeast((dir / "missing.jpg").string(), 10, 10).isNull());
    EXPECT_TRUE(fw::LoadImageAtLeast((dir / "landscape.jpg").string(), 0, 10).isNull());
}

// Whatever a damaged file left behind on its thread, the next picture
// decodes as it does on a thread that never met one.
TEST(ImageFileLoad, ADamagedJpegLeavesTheThreadsDecoderAsNew)
{
    TempDir dir;
    const std::string good = EncodeJpeg(NoisyImage(640, 480));
    WriteFileBytes(dir / "good.jpg", good);
    const std::string path = (dir / "good.jpg").string();
    QImage fresh;
    std::thread([&] { fresh = fw::LoadImageAtLeast(path, 200, 150); }).join();
    ASSERT_FALSE(fresh.isNull());

    std::string precision = good;   // 12-bit samples, refused at the header
    const size_t sof = precision.find("\xFF\xC0");
    ASSERT_NE(sof, std::string::npos);
    precision[sof + 4] = 12;
    std::string scrambled = good;   // the scan's data garbled: read with warnings
    for (size_t i = good.size() / 2; i < good.size() - 2; i += 7)
        scrambled[i] = static_cast<char>(scrambled[i] ^ 0x5A);
    const std::pair<const char*, std::string> damaged[] = {
        {"headers cut", good.substr(0, 12)},
        {"12-bit", precision},
        {"cut in the scan", good.substr(0, good.size() / 2)},
        {"garbled scan", scrambled},
    };
    for (const auto& [what, bytes] : damaged) {
        SCOPED_TRACE(what);
        WriteFileBytes(dir / "bad.jpg", bytes);
        QSize size;
        bool gray = false;
        fw::JpegSizeOfBytes(bytes, size, gray);
        fw::LoadImageAtLeast((dir / "bad.jpg").string(), 200, 150);
        fw::LoadImageScaled((dir / "bad.jpg").string(), 120, 80, true);
        const QImage again = fw::LoadImageAtLeast(path, 200, 150);
        ASSERT_EQ(again.size(), fresh.size());
        EXPECT_TRUE(again.convertToFormat(fresh.format()) == fresh);
        ASSERT_TRUE(fw::JpegSizeOfBytes(good, size, gray));
        EXPECT_EQ(size, QSize(640, 480));
    }
}

TEST(ImageFileLoad, ACameraSizedFileReadIntoAReusedBufferDecodesAsWithoutReuse)
{
    TempDir dir;
    // Noise at 4:4:4 makes a file of camera size, read into a kept buffer
    // under reuse: the second picture reads into the first one's bytes.
    const std::string bytes = EncodeJpeg(NoisyImage(1800, 1400, 3), TJSAMP_444, 98);
    ASSERT_GT(bytes.size(), 4u << 20);
    const fs::path big = dir / "big.jpg";
    const fs::path other = dir / "other.jpg";
    WriteFileBytes(big, bytes);
    WriteFileBytes(other, EncodeJpeg(NoisyImage(1800, 1400, 4), TJSAMP_444, 98));
    const QRect cut(101, 333, 900, 700);
    const QImage whole = fw::LoadImageAtLeast(big.string(), 1800, 1400);
    const QImage part = fw::DecodeJpegRect(other.string(), cut);
    ASSERT_EQ(whole.size(), QSize(1800, 1400));
    ASSERT_EQ(part.size(), cut.size());
    fw::PictureBufferReuse reuse(64u << 20);
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        EXPECT_TRUE(fw::LoadImageAtLeast(big.string(), 1800, 1400) == whole);
        EXPECT_TRUE(fw::DecodeJpegRect(other.string(), cut) == part);
    }
}

TEST(ImageFileLoad, JpegRectDecodesExactlyTheCutOfTheWholePicture)
{
    TempDir dir;
    // Noise in every subsampling: a cut that starts inside a block, skips
    // rows or stops early must still give the whole decode's pixels.
    for (int subsamp : {TJSAMP_420, TJSAMP_422, TJSAMP_444, TJSAMP_GRAY}) {
        SCOPED_TRACE(subsamp);
        const fs::path file = dir / ("n" + std::to_string(subsamp) + ".jpg");
        WriteFileBytes(file, EncodeJpeg(NoisyImage(300, 200, 7), subsamp));
        const QImage whole = fw::LoadImageAtLeast(file.string(), 300, 200);   // the whole, by the same decoder
        ASSERT_EQ(whole.size(), QSize(300, 200));
        for (const QRect& rect : {QRect(0, 0, 300, 200), QRect(37, 21, 101, 77), QRect(16, 16, 32, 32),
                                  QRect(250, 150, 50, 50), QRect(0, 199, 300, 1), QRect(299, 0, 1, 200),
                                  QRect(1, 1, 298, 198), QRect(15, 17, 2, 3), QRect(33, 47, 200, 100)}) {
            SCOPED_TRACE(std::to_string(rect.x()) + "," + std::to_string(rect.y()) + " " +
                         std::to_string(rect.width()) + "x" + std::to_string(rect.height()));
            const QImage cut = fw::DecodeJpegRect(file.string(), rect);
            ASSERT_EQ(cut.size(), rect.size());
            EXPECT_EQ(cut.format(), QImage::Format_RGB32);
            EXPECT_TRUE(cut == whole.copy(rect));
        }
    }
    // At the decoder's scales, the cut of the whole picture at that scale.
    const std::string file = (dir / "n2.jpg").string();
    for (const QSize& min : {QSize(150, 100), QSize(200, 120), QSize(40, 30), QSize(260, 10)}) {
        const QSize scaled = fw::JpegSizeAtLeast(file, min.width(), min.height());
        const QImage whole = fw::LoadImageAtLeast(file, min.width(), min.height());
        ASSERT_EQ(whole.size(), scaled);
        for (const QRect& rect : {QRect(QPoint(0, 0), scaled), QRect(7, 5, scaled.width() / 2, scaled.height() / 3),
                                  QRect(scaled.width() - 9, scaled.height() - 4, 9, 4)}) {
            SCOPED_TRACE(std::to_string(scaled.width()) + " " + std::to_string(rect.x()) + "," +
                         std::to_string(rect.y()));
            EXPECT_TRUE(fw::DecodeJpegRect(file, rect, scaled) == whole.copy(rect));
        }
    }
    EXPECT_EQ(fw::JpegSizeAtLeast(file, 151, 10), QSize(188, 125));   // 5/8 of 300 x 200
    EXPECT_TRUE(fw::DecodeJpegRect(file, QRect(0, 0, 10, 10), QSize(299, 200)).isNull());   // no such scale
    EXPECT_TRUE(fw::DecodeJpegRect(file, QRect(100, 0, 51, 10), QSize(150, 100)).isNull());
    EXPECT_TRUE(fw::DecodeJpegRect(file, QRect(250, 150, 51, 50)).isNull());   // leaves the picture
    EXPECT_TRUE(fw::DecodeJpegRect(file, QRect(10, 10, 0, 5)).isNull());
    ASSERT_TRUE(NoisyImage(40, 30).save(QString::fromStdString((dir / "p.png").string())));
    EXPECT_TRUE(fw::DecodeJpegRect((dir / "p.png").string(), QRect(0, 0, 10, 10)).isNull());   // not a JPEG
    EXPECT_FALSE(fw::JpegSizeAtLeast((dir / "p.png").string(), 10, 10).isValid());
    // A file cut short decodes what it has (as a full decode does), without
    // reading past its bytes.
    std::string cut = EncodeJpeg(NoisyImage(300, 200, 7));
    cut.resize(cut.size() / 3);
    WriteFileBytes(dir / "cut.jpg", cut);
    EXPECT_EQ(fw::DecodeJpegRect((dir / "cut.jpg").string(), QRect(0, 150, 300, 50)).size(), QSize(300, 50));
}

TEST(ImageFileLoad, TaggedJpegDecodesUprightAsTheStoredPictureTurned)
{
    // Odd sizes, so that no turn can hide behind a symmetry or a block edge.
    TempDir dir;
    const std::string stored = EncodeJpeg(NoisyImage(203, 141, 5), TJSAMP_420);
    WriteFileBytes(dir / "plain.jpg", stored);
    for (int orientation = 1; orientation <= 8; ++orientation) {
        SCOPED_TRACE(orientation);
        const fs::path file = dir / ("o" + std::to_string(orientation) + ".jpg");
        WriteFileBytes(file, fwtest::WithExifBlock(stored, [&](Exiv2::ExifData& exif) {
                           exif["Exif.Image.Orientation"] = uint16_t(orientation);
                       }));
        for (const QSize& min : {QSize(203, 141), QSize(90, 90), QSize(30, 30)}) {
            const QSize upright = fw::OrientedSize(min, orientation);
            const QImage expected =
                fw::OrientImage(fw::LoadImageAtLeast((dir / "plain.jpg").string(), min.width(), min.height()),
                                orientation);
            const QImage whole = fw::LoadImageAtLeast(file.string(), upright.width(), upright.height());
            ASSERT_EQ(whole.size(), expected.size());
            EXPECT_TRUE(whole == expected);
            const QSize scaled = fw::JpegSizeAtLeast(file.string(), upright.width(), upright.height());
            ASSERT_EQ(scaled, expected.size());
            for (const QRect& rect : {QRect(QPoint(0, 0), scaled), QRect(3, 5, scaled.width() / 2, scaled.height() / 3),
                                      QRect(scaled.width() - 7, scaled.height() - 4, 7, 4)}) {
                SCOPED_TRACE(std::to_string(scaled.width()) + " " + std::to_string(rect.x()) + "," +
                             std::to_string(rect.y()));
                EXPECT_TRUE(fw::DecodeJpegRect(file.string(), rect, scaled) == expected.copy(rect));
            }
        }
    }
}

// The editor's full picture: the decoder's own 32-bit pixels are the ones
// the toolkit's reader gives, upright by the tag; a grey photo is left to
// the reader, which keeps it grey.
TEST(ImageFileLoad, ColourJpegDecodedWholeIsTheToolkitReadersPicture)
{
    const std::string stored = EncodeJpeg(NoisyImage(203, 141, 5), TJSAMP_420);
    for (const int orientation : {1, 3, 6, 8}) {
        SCOPED_TRACE(orientation);
        const std::string bytes = fwtest::WithExifBlock(stored, [&](Exiv2::ExifData& exif) {
            exif["Exif.Image.Orientation"] = uint16_t(orientation);
        });
        QByteArray held = QByteArray::fromStdString(bytes);
        QBuffer buffer(&held);
        buffer.open(QIODevice::ReadOnly);
        QImageReader reader(&buffer);
        reader.setAutoTransform(false);
        const QImage expected = fw::OrientImage(reader.read(), orientation).convertToFormat(QImage::Format_RGB32);
        const QImage decoded = fw::DecodeColorJpegUpright(bytes, orientation);
        ASSERT_EQ(decoded.size(), expected.size());
        EXPECT_TRUE(decoded == expected);
    }
    QImage grey(40, 30, QImage::Format_Grayscale8);
    grey.fill(128);
    EXPECT_TRUE(fw::DecodeColorJpegUpright(fwtest::JpegBytesOf(grey), 1).isNull());
    EXPECT_TRUE(fw::DecodeColorJpegUpright(stored.substr(0, 100), 1).isNull());
}

TEST(ImageFileLoad, EmbeddedThumbnailWhenLargeEnoughCutToThePicturesShape)
{
    TempDir dir;
    const std::string picture = EncodeJpeg(Solid(1600, 1200, qRgb(220, 0, 0)));
    const std::string greenThumb = EncodeJpeg(Solid(160, 120, qRgb(0, 220, 0)));
    const std::string wideThumb = EncodeJpeg(Solid(160, 90, qRgb(0, 220, 0)));
    WriteFileBytes(dir / "thumb.jpg", WithExif(picture, 1600, 1200, greenThumb));
    WriteFileBytes(dir / "othershape.jpg", WithExif(picture, 1600, 1200, wideThumb));
    // IFD1 marking its thumbnail uncompressed, and one whose length runs past the block.
    WriteFileBytes(dir / "uncompressed.jpg", fwtest::WithExifBlock(picture, [&](Exiv2::ExifData& exif) {
        Exiv2::ExifThumb(exif).setJpegThumbnail(reinterpret_cast<const Exiv2::byte*>(greenThumb.data()),
                                                static_cast<long>(greenThumb.size()));
        exif["Exif.Thumbnail.Compression"] = uint16_t(1);
    }));
    std::string overrun = WithExif(picture, 1600, 1200, greenThumb);
    for (const std::string_view entry : {std::string_view("\x02\x02\x00\x04\x00\x00\x00\x01", 8),
                                         std::string_view("\x02\x02\x04\x00\x01\x00\x00\x00", 8)})
        if (const size_t at = overrun.find(entry); at != std::string::npos)
            overrun[at + 8] = overrun[at + 11] = '\x7f';
    ASSERT_NE(overrun, WithExif(picture, 1600, 1200, greenThumb));
    WriteFileBytes(dir / "overrun.jpg", overrun);

    const struct {
        const char* file;
        int box;
        bool useThumb;
        bool green;
    } cases[] = {
        {"thumb.jpg", 160, true, true},
        {"thumb.jpg", 100, true, true},
        {"thumb.jpg", 160, false, false},
        {"thumb.jpg", 400, true, false},  // thumbnail smaller than asked
        {"othershape.jpg", 160, true, false},  // too small once cut to 4:3
        {"uncompressed.jpg", 160, true, false},
        {"overrun.jpg", 160, true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.file) + " " + std::to_string(c.box) + (c.useThumb ? " thumb" : ""));
        const QImage image = fw::LoadImageScaled((dir / c.file).string(), c.box, c.box, c.useThumb);
        ASSERT_EQ(image.width(), c.box);
        const QRgb centre = image.pixel(image.width() / 2, image.height() / 2);
        EXPECT_EQ(qGreen(centre) > 180, c.green);
        EXPECT_EQ(qRed(centre) > 180, !c.green);
    }

    const QImage thumb = fw::MakeThumbnailHBitmap((dir / "thumb.jpg").string(), 160, 160);
    ASSERT_EQ(thumb.size(), QSize(160, 160));
    EXPECT_EQ(thumb.pixel(80, 5), qRgb(255, 255, 255));  // white above the centred picture
    EXPECT_GT(qGreen(thumb.pixel(80, 80)), 180);
    EXPECT_TRUE(fw::MakeThumbnailHBitmap((dir / "missing.jpg").string(), 160, 160).isNull());
}

// A camera's 160 x 120 thumbnail of a 3:2 photo: the picture padded with
// bars, or cropped to fill it. Either way the thumbnail is used, cut to 3:2
// with no bar left; one of the other orientation is not.
TEST(ImageFileLoad, CameraThumbnailOfAnotherShapeIsCutToThePicture)
{
    TempDir dir;
    const std::string photo = EncodeJpeg(Solid(1500, 1000, qRgb(220, 0, 0)));
    QImage barred = Solid(160, 120, qRgb(0, 0, 0));
    QPainter(&barred).fillRect(QRect(0, 7, 160, 107), qRgb(0, 220, 0));
    // The parts a 3:2 cut drops show a blue pattern of the photo.
    QImage filled = Solid(160, 120, qRgb(0, 220, 0));
    for (int y : {0, 1, 2, 3, 4, 5, 113, 114, 115, 116, 117, 118, 119})
        for (int x = 0; x < 160; ++x)
            filled.setPixel(x, y, (x / 4) % 2 ? qRgb(0, 0, 230) : qRgb(0, 0, 120));
    WriteFileBytes(dir / "barred.jpg", WithExif(photo, 1500, 1000, EncodeJpeg(barred, TJSAMP_444, 95)));
    WriteFileBytes(dir / "filled.jpg", WithExif(photo, 1500, 1000, EncodeJpeg(filled, TJSAMP_444, 95)));
    const std::string portrait = EncodeJpeg(Solid(1000, 1500, qRgb(220, 0, 0)));
    WriteFileBytes(dir / "unturned.jpg", WithExif(portrait, 1000, 1500, EncodeJpeg(barred)));

    for (const char* file : {"barred.jpg", "filled.jpg"}) {
        SCOPED_TRACE(file);
        const QImage image = fw::LoadImageScaled((dir / file).string(), 160, 120, true);
        ASSERT_EQ(image.size(), QSize(160, 106));
        // Green to every edge: the thumbnail, no bar and no cut-away part.
        for (const QPoint p : {QPoint(80, 0), QPoint(80, 105), QPoint(0, 53), QPoint(159, 53), QPoint(80, 53)}) {
            const QRgb c = image.pixel(p);
            EXPECT_TRUE(qGreen(c) > 160 && qRed(c) < 80 && qBlue(c) < 80)
                << p.x() << "," << p.y() << " " << qRed(c) << " " << qGreen(c) << " " << qBlue(c);
        }
    }
    const QImage image = fw::LoadImageScaled((dir / "unturned.jpg").string(), 160, 120, true);
    ASSERT_EQ(image.size(), QSize(80, 120));
    EXPECT_GT(qRed(image.pixel(40, 60)), 180) << "the photo itself, not a thumbnail of the other orientation";
}

// A thumbnail drawn from a copy's headers, held from writing it, is the one
// read back from the file; where the file's own road would not use the
// embedded thumbnail, or the headers run past the first read, there is none.
TEST(ImageFileLoad, ThumbnailFromHeadersIsTheOneReadFromTheFile)
{
    TempDir dir;
    const std::string greenThumb = EncodeJpeg(Solid(160, 120, qRgb(0, 220, 0)));
    // Past the first read (72 KB): a comment segment before the frame header.
    std::string farHeaders = WithExif(EncodeJpeg(NoisyImage(400, 300)), 400, 300, greenThumb);
    const std::string comment = "\xFF\xFE\xFF\xF0" + std::string(0xFFEE, 'c');
    farHeaders.insert(2, comment + comment);
    const struct {
        const char* file;
        std::string bytes;
        bool fromHead;
    } cases[] = {
        {"thumb.jpg", WithExif(EncodeJpeg(NoisyImage(1600, 1200)), 1600, 1200, greenThumb), true},
        {"small.jpg", WithExif(EncodeJpeg(Solid(320, 240, qRgb(220, 0, 0))), 320, 240, greenThumb), true},
        {"turned.jpg", fwtest::TaggedQuartersJpeg(6, 1200, 900, true), true},
        {"nothumb.jpg", EncodeJpeg(NoisyImage(1600, 1200)), false},
        {"toosmall.jpg", WithExif(EncodeJpeg(NoisyImage(1600, 1200)), 1600, 1200,
                                  EncodeJpeg(Solid(40, 30, qRgb(0, 220, 0)))), false},
        {"farheaders.jpg", farHeaders, false},
        {"png.jpg", std::string("\x89PNG\r\n\x1a\n", 8) + std::string(100, '\0'), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        WriteFileBytes(dir / c.file, c.bytes);
        const size_t head = fw::JpegHeadLength(c.bytes);
        const QImage fromHead = fw::LoadThumbnailScaledFromHead(std::string_view(c.bytes).substr(0, head),
                                                                c.bytes.size(), 120, 80);
        EXPECT_EQ(!fromHead.isNull(), c.fromHead);
        if (!c.fromHead)
            continue;
        EXPECT_LT(head, c.bytes.size());
        const QImage fromFile = fw::LoadImageScaled((dir / c.file).string(), 120, 80, true);
        ASSERT_EQ(fromHead.size(), fromFile.size());
        EXPECT_TRUE(fromHead == fromFile);
        // Any less than the headers is refused, not guessed at.
        EXPECT_TRUE(fw::LoadThumbnailScaledFromHead(std::string_view(c.bytes).substr(0, head - 1), c.bytes.size(),
                                                    120, 80).isNull());
    }
}

TEST(ImageFileInfo, SizeAndColourCount)
{
    TempDir dir;
    WriteFileBytes(dir / "colour.jpg", EncodeJpeg(NoisyImage(40, 30)));
    QImage grey = NoisyImage(20, 10).convertToFormat(QImage::Format_Grayscale8);
    ASSERT_TRUE(grey.save(QString::fromStdString((dir / "grey.jpg").string())));
    QImage indexed = NoisyImage(12, 9).convertToFormat(QImage::Format_Indexed8);
    ASSERT_TRUE(indexed.save(QString::fromStdString((dir / "indexed.png").string())));
    QImage alpha(7, 5, QImage::Format_ARGB32);
    alpha.fill(qRgba(1, 2, 3, 4));
    ASSERT_TRUE(alpha.save(QString::fromStdString((dir / "alpha.png").string())));

    const struct {
        const char* file;
        int width, height, colors;
    } cases[] = {
        {"colour.jpg", 40, 30, 16777216},
        {"grey.jpg", 20, 10, 256},
        {"indexed.png", 12, 9, 256},
        {"alpha.png", 7, 5, 16777216},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        int w = 0, h = 0, colors = 0;
        ASSERT_EQ(fw::GetImageFileInfo((dir / c.file).string(), w, h, colors), 0);
        EXPECT_EQ(w, c.width);
        EXPECT_EQ(h, c.height);
        EXPECT_EQ(colors, c.colors);
        // A JPEG's bytes in memory measure as its file does.
        const std::string bytes = ReadFileBytes(dir / c.file);
        QSize size;
        bool gray = false;
        const bool jpeg = std::string_view(c.file).ends_with(".jpg");
        ASSERT_EQ(fw::JpegSizeOfBytes(bytes, size, gray), jpeg);
        ASSERT_FALSE(fw::JpegSizeOfBytes(std::string_view(bytes).substr(0, 12), size, gray));
        if (jpeg) {
            EXPECT_EQ(size, QSize(c.width, c.height));
            EXPECT_EQ(gray, c.colors == 256);
        }
    }
    int w = 0, h = 0, colors = 0;
    EXPECT_EQ(fw::GetImageFileInfo((dir / "missing.png").string(), w, h, colors), -1);
}

// --- Sizes, drawing and bitmaps ----------------------------------------------

TEST(ImageFileScale, ScaleSizeToFit)
{
    const struct {
        double w, h, maxW, maxH;
        bool always;
        double expectW, expectH;
    } cases[] = {
        {10, 5000, 100, 100, false, 1, 100},  // the width is raised to 1
        {3000, 2000, 300, 400, false, 300, 200},
        {50, 20, 100, 100, false, 50, 20},  // small enough: untouched
        {50, 20, 100, 100, true, 100, 40},  // always: enlarged to touch the box
    };
    for (const auto& c : cases) {
        double w = c.w, h = c.h;
        fw::ScaleSizeToFit(w, h, c.maxW, c.maxH, c.always);
        EXPECT_DOUBLE_EQ(w, c.expectW) << c.w << "x" << c.h;
        EXPECT_DOUBLE_EQ(h, c.expectH) << c.w << "x" << c.h;
    }
}

TEST(ImageFileDraw, RoundedRectanglesStayInsideAndRoundTheirCorners)
{
    QImage image(60, 50, QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    {
        QPainter painter(&image);
        // The corner is cut to the smaller side of the rectangle.
        fw::FillRoundedRectWithShadow(painter, qRgba(200, 100, 40, 255), 10, 10, 40, 30, 100);
    }
    EXPECT_EQ(image.pixel(30, 25), qRgba(200, 100, 40, 255));
    EXPECT_EQ(qAlpha(image.pixel(11, 11)), 0);  // rounded away
    EXPECT_EQ(qAlpha(image.pixel(9, 25)), 0);   // nothing outside
    EXPECT_EQ(qAlpha(image.pixel(50, 25)), 0);
    EXPECT_EQ(image.pixel(47, 25), qRgba(200, 100, 40, 255));
    EXPECT_EQ(image.pixel(48, 25), qRgba(100, 50, 20, 127));  // the darker right edge
    EXPECT_EQ(image.pixel(30, 38), qRgba(100, 50, 20, 127));  // and bottom edge

    EXPECT_EQ(fw::ArgbFromColorRef(fw::MakeColorRef(1, 2, 3), 0x80), 0x80010203u);
}

TEST(ImageFileDraw, TransparencyMaskAndTextWidth)
{
    QImage bitmap(3, 1, QImage::Format_RGB32);
    bitmap.setPixel(0, 0, qRgb(255, 0, 255));
    bitmap.setPixel(1, 0, qRgb(10, 20, 30));
    bitmap.setPixel(2, 0, qRgb(255, 0, 255));
    const QImage mask = fw::CreateTransparencyMask(bitmap, fw::MakeColorRef(255, 0, 255));
    ASSERT_EQ(mask.size(), bitmap.size());
    EXPECT_EQ(mask.pixel(0, 0), qRgb(255, 255, 255));
    EXPECT_EQ(mask.pixel(1, 0), qRgb(0, 0, 0));
    EXPECT_EQ(bitmap.pixel(0, 0), qRgb(0, 0, 0));
    EXPECT_EQ(bitmap.pixel(1, 0), qRgb(10, 20, 30));

    if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance()))
        GTEST_SKIP() << "another test made a non-GUI application first";
    const QFont font("Liberation Sans", 12);
    EXPECT_EQ(fw::MeasureTextWidth("Wide", nullptr), 0);
    const int wide = fw::MeasureTextWidth("WWWW", &font);
    const int narrow = fw::MeasureTextWidth("iiii", &font);
    EXPECT_GT(narrow, 0);
    EXPECT_GT(wide, narrow);
}

// A 1.5 kB file whose frame header claims 32768 x 32768 pixels (found by
// fuzzing): turning it had the JPEG library allocate and fill gigabytes
// before the missing data failed it. Such a picture is refused at once.
TEST(ImageFileRotate, HugeFrameHeaderIsRefusedWithoutTheMemory)
{
    TempDir dir;
    const std::string bytes = fwtest::FuzzFixture("imagefile/huge-frame-header.jpg");
    ASSERT_EQ(bytes.size(), 1476u);
    const fs::path file = dir / "huge.jpg";
    WriteFileBytes(file, bytes);

    rusage before {};
    ::getrusage(RUSAGE_SELF, &before);
    EXPECT_EQ(fw::RotateJpegLossless(file.string(), 90), -1);
    EXPECT_EQ(ReadFileBytes(file), bytes);
    rusage after {};
    ::getrusage(RUSAGE_SELF, &after);
    // The peak resident size (kB) grew by far less than the picture would need.
    EXPECT_LT(after.ru_maxrss - before.ru_maxrss, 256L * 1024);

    // Shown from its embedded thumbnail or not at all, never decoded whole.
    const QImage scaled = fw::LoadImageScaled(file.string(), 96, 64, true);
    EXPECT_TRUE(scaled.isNull() || (scaled.width() <= 96 && scaled.height() <= 64));
}

// An embedded thumbnail whose decoding fails after a warning (found by
// fuzzing): the library reports a warning and writes no row. The thumbnail
// shows white, the same on every load, never the memory it was given.
TEST(ImageFileLoad, AThumbnailThatFailsAfterAWarningShowsWhite)
{
    TempDir dir;
    const std::string bytes = fwtest::FuzzFixture("imagefile/thumbnail-fails-after-a-warning.jpg");
    ASSERT_EQ(bytes.size(), 1476u);
    WriteFileBytes(dir / "broken.jpg", bytes);
    const QImage fromHead = fw::LoadThumbnailScaledFromHead(std::string_view(bytes).substr(0, fw::JpegHeadLength(bytes)),
                                                            bytes.size(), 96, 64);
    for (const QImage& image : {fw::LoadImageScaled((dir / "broken.jpg").string(), 96, 64, true), fromHead}) {
        ASSERT_FALSE(image.isNull());
        int other = 0;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x)
                other += image.pixel(x, y) != qRgb(255, 255, 255);
        EXPECT_EQ(other, 0);
    }
}

} // namespace

// Every picture writer here puts a fresh file in place: a link planted under
// a temporary name the writer might use is never written through, and the
// picture stays a file.
TEST(ImageFileWriters, PlantedLinksAreNeverWrittenThrough)
{
    TempDir dir;
    WriteFileBytes(dir / "victim.txt", "victim");
    const fs::path jpeg = dir / "photo.jpg", png = dir / "photo.png";
    WriteFileBytes(jpeg, EncodeJpeg(NoisyImage(32, 32)));
    for (const fs::path& picture : {jpeg, png})
        for (const char* suffix : {".tmp.tmp", ".tmp", ".part"})
            fs::create_symlink(dir / "victim.txt", picture.string() + suffix);
    QImage image(16, 8, QImage::Format_RGB32);
    image.fill(Qt::red);

    EXPECT_EQ(fw::RotateJpegLossless(jpeg.string(), 90), 0);
    EXPECT_EQ(fw::SaveImageAsPng(image, png.string()), 0);
    EXPECT_EQ(fw::SaveImageAsJpeg(image, jpeg.string(), 90), 0);
    EXPECT_EQ(ReadFileBytes(dir / "victim.txt"), "victim");
    for (const fs::path& picture : {jpeg, png})
        EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(picture))) << picture;
    EXPECT_EQ(QImage(QString::fromStdString(png.string())).size(), QSize(16, 8));

    // A full disk keeps the old picture under every writer (another picture:
    // the same one is not written again).
    const std::string pngBytes = ReadFileBytes(png), jpegBytes = ReadFileBytes(jpeg);
    image.fill(Qt::blue);
    {
        fwtest::FileSizeLimit full(16);
        ASSERT_TRUE(full.Ok());
        EXPECT_EQ(fw::SaveImageAsPng(image, png.string()), -1);
        EXPECT_EQ(fw::SaveImageAsJpeg(image, jpeg.string(), 90), -1);
    }
    EXPECT_EQ(ReadFileBytes(png), pngBytes);
    EXPECT_EQ(ReadFileBytes(jpeg), jpegBytes);
}

// --- EXIF orientation ------------------------------------------------------------

// Every reading of a tagged camera photo shows it upright, at its upright size:
// whole, scaled, from its embedded thumbnail, cut, and as the list's thumbnail.
TEST(ImageFileOrientation, EveryTagReadsUpright)
{
    TempDir dir;
    for (int orientation = 1; orientation <= 8; ++orientation) {
        SCOPED_TRACE("orientation " + std::to_string(orientation));
        const fs::path file = dir / ("photo" + std::to_string(orientation) + ".jpg");
        WriteFileBytes(file, fwtest::TaggedQuartersJpeg(orientation, 192, 144, true));
        const std::string path = file.string();

        // Qt's own reading of the tag agrees with the table the photo is made by.
        QImageReader qt(QString::fromStdString(path));
        qt.setAutoTransform(true);
        EXPECT_EQ(fwtest::QuartersMismatch(qt.read()), "");

        EXPECT_EQ(fw::ReadPictureOrientation(path), orientation);
        int width = 0;
        int height = 0;
        int colors = 0;
        ASSERT_EQ(fw::GetImageFileInfo(path, width, height, colors), 0);
        EXPECT_EQ(QSize(width, height), QSize(192, 144));
        EXPECT_EQ(fwtest::QuartersMismatch(fw::ReadPictureUpright(path)), "");

        const QImage scaled = fw::LoadImageScaled(path, 96, 96, false);
        EXPECT_EQ(scaled.size(), QSize(96, 72));
        EXPECT_EQ(fwtest::QuartersMismatch(scaled), "");
        // The embedded thumbnail is stored as the picture is, and turned the same.
        const QImage fromThumb = fw::LoadImageScaled(path, 64, 64, true);
        EXPECT_EQ(fromThumb.size(), QSize(64, 48));
        EXPECT_EQ(fwtest::QuartersMismatch(fromThumb, QRect(), fwtest::kThumbQuarters), "");
        const QImage listThumb = fw::MakeThumbnailHBitmap(path, 64, 64);
        EXPECT_EQ(fwtest::QuartersMismatch(listThumb, QRect(0, 8, 64, 48), fwtest::kThumbQuarters), "");

        // The decoder's scales are eighths: 3/8 holds 40 x 40, 7/8 holds 150 x 20.
        const QImage atLeast = fw::LoadImageAtLeast(path, 40, 40);
        EXPECT_EQ(atLeast.size(), QSize(72, 54));
        EXPECT_EQ(fwtest::QuartersMismatch(atLeast), "");
        EXPECT_EQ(fw::JpegSizeAtLeast(path, 40, 40), QSize(72, 54));
        EXPECT_EQ(fw::JpegSizeAtLeast(path, 150, 20), QSize(168, 126));

        // A cut in the upright picture: the middle, holding a part of each
        // quarter, at full scale and at half.
        EXPECT_EQ(fwtest::QuartersMismatch(fw::DecodeJpegRect(path, QRect(48, 36, 96, 72))), "");
        const QImage half = fw::DecodeJpegRect(path, QRect(24, 18, 48, 36), QSize(96, 72));
        EXPECT_EQ(half.size(), QSize(48, 36));
        EXPECT_EQ(fwtest::QuartersMismatch(half), "");
        // Just the top-right quarter.
        const QImage corner = fw::DecodeJpegRect(path, QRect(104, 8, 80, 56));
        ASSERT_FALSE(corner.isNull());
        EXPECT_TRUE(fwtest::NearColor(corner.pixel(0, 0), fwtest::kQuarters[1]));
        EXPECT_TRUE(fwtest::NearColor(corner.pixel(79, 55), fwtest::kQuarters[1]));
    }
}

// Turning a tagged photo turns what shows: the tag's turn and the user's are
// put in the pixels together and the tag is reset, so it is never applied twice.
TEST(ImageFileOrientation, LosslessTurnsComposeWithTheTag)
{
    TempDir dir;
    // Upright quarters turned a quarter clockwise, and anticlockwise.
    const fwtest::Quarters right = {fwtest::kQuarters[2], fwtest::kQuarters[0], fwtest::kQuarters[3],
                                    fwtest::kQuarters[1]};
    const fwtest::Quarters left = {fwtest::kQuarters[1], fwtest::kQuarters[3], fwtest::kQuarters[0],
                                   fwtest::kQuarters[2]};
    for (int orientation = 1; orientation <= 8; ++orientation) {
        for (int degrees : {90, 270}) {
            SCOPED_TRACE("orientation " + std::to_string(orientation) + " turned " + std::to_string(degrees));
            const fs::path file = dir / "photo.jpg";
            WriteFileBytes(file, fwtest::TaggedQuartersJpeg(orientation, 192, 144, true));
            ASSERT_EQ(fw::RotateJpegLossless(file.string(), degrees), 0);
            EXPECT_EQ(fw::ReadPictureOrientation(file.string()), 1);
            const QImage stored = Decode(file);  // the tag is reset: the pixels stand as they show
            EXPECT_EQ(stored.size(), QSize(144, 192));
            EXPECT_EQ(fwtest::QuartersMismatch(stored, QRect(), degrees == 90 ? right : left), "");
            const Exiv2::ExifData exif = ReadExif(file);
            EXPECT_EQ(exif.findKey(Exiv2::ExifKey("Exif.Photo.PixelXDimension"))->toLong(), 144);
            EXPECT_EQ(fwtest::QuartersMismatch(fw::LoadImageScaled(file.string(), 48, 48, true), QRect(),
                                               degrees == 90 ? std::array{fwtest::kThumbQuarters[2],
                                                                          fwtest::kThumbQuarters[0],
                                                                          fwtest::kThumbQuarters[3],
                                                                          fwtest::kThumbQuarters[1]}
                                                             : std::array{fwtest::kThumbQuarters[1],
                                                                          fwtest::kThumbQuarters[3],
                                                                          fwtest::kThumbQuarters[0],
                                                                          fwtest::kThumbQuarters[2]}),
                      "");
        }
    }
}

// The copy a product takes is upright with its tag reset, without decoding
// where the picture's blocks allow; an untagged photo needs no such copy.
TEST(ImageFileOrientation, UprightCopyAndClearedTag)
{
    TempDir dir;
    for (int orientation = 1; orientation <= 8; ++orientation) {
        SCOPED_TRACE("orientation " + std::to_string(orientation));
        const fs::path source = dir / "camera.jpg";
        const fs::path copy = dir / "copy.jpg";
        WriteFileBytes(source, fwtest::TaggedQuartersJpeg(orientation, 192, 144));
        const std::string before = ReadFileBytes(source);
        fs::remove(copy);
        if (orientation == 1) {
            EXPECT_EQ(fw::WriteJpegUpright(source.string(), copy.string()), -1);
            EXPECT_FALSE(fs::exists(copy));
            EXPECT_EQ(fw::ClearJpegOrientationTag(source.string()), 0);
            continue;
        }
        ASSERT_EQ(fw::WriteJpegUpright(source.string(), copy.string()), 0);
        EXPECT_EQ(ReadFileBytes(source), before);
        EXPECT_EQ(fw::ReadPictureOrientation(copy.string()), 1);
        EXPECT_EQ(ReadExif(copy)["Exif.Image.Make"].toString(), "TestPhone");
        EXPECT_EQ(fwtest::QuartersMismatch(Decode(copy)), "");

        // An old copy read as stored keeps that reading once its tag is cleared.
        const QImage stored = Decode(source);
        EXPECT_EQ(fw::ClearJpegOrientationTag(source.string()), 1);
        EXPECT_EQ(fw::ReadPictureOrientation(source.string()), 1);
        EXPECT_EQ(fw::ReadPictureUpright(source.string()).convertToFormat(QImage::Format_RGB32), stored);
        EXPECT_EQ(fw::ClearJpegOrientationTag(source.string()), 0);
    }
    // A picture whose blocks a turn would cut is not copied this way.
    const fs::path odd = dir / "odd.jpg";
    WriteFileBytes(odd, fwtest::TaggedQuartersJpeg(6, 190, 142));
    EXPECT_EQ(fw::WriteJpegUpright(odd.string(), (dir / "oddcopy.jpg").string()), -1);
    EXPECT_FALSE(fs::exists(dir / "oddcopy.jpg"));
    EXPECT_EQ(fw::ClearJpegOrientationTag((dir / "missing.jpg").string()), 0);

    // The editor's save puts the source's EXIF block on upright pixels: tag reset.
    std::vector<unsigned char> saved;
    const std::string upright = fwtest::JpegBytesOf(fwtest::QuartersImage(192, 144, fwtest::kQuarters));
    saved.assign(upright.begin(), upright.end());
    WriteFileBytes(dir / "tagged.jpg", fwtest::TaggedQuartersJpeg(6, 192, 144));
    ASSERT_TRUE(fw::CopyJpegExif((dir / "tagged.jpg").string(), saved));
    WriteFileBytes(dir / "saved.jpg", std::string(saved.begin(), saved.end()));
    EXPECT_EQ(fw::ReadPictureOrientation((dir / "saved.jpg").string()), 1);
    EXPECT_EQ(ReadExif(dir / "saved.jpg")["Exif.Image.Make"].toString(), "TestPhone");
}

// Damaged EXIF blocks never turn a picture or stop its reading.
TEST(ImageFileOrientation, DamagedOrOddTagsReadAsUpright)
{
    TempDir dir;
    const std::string plain = fwtest::JpegBytesOf(fwtest::QuartersImage(64, 48, fwtest::kQuarters));
    // An EXIF segment by hand: byte order, IFD offset, one entry.
    const auto withTiff = [&](const std::string& tiff) {
        const std::string body = std::string("Exif\0\0", 6) + tiff;
        const size_t length = body.size() + 2;
        std::string app1 = "\xFF\xE1";
        app1 += static_cast<char>(length >> 8);
        app1 += static_cast<char>(length & 0xFF);
        return plain.substr(0, 2) + app1 + body + plain.substr(2);
    };
    const std::string entry6 = std::string("\x12\x01\x03\x00\x01\x00\x00\x00\x06\x00\x00\x00", 12);
    const struct {
        const char* name;
        std::string bytes;
        int orientation;
    } cases[] = {
        {"good", withTiff(std::string("II*\0\x08\0\0\0\x01\0", 10) + entry6), 6},
        {"big-endian", withTiff(std::string("MM\0*\0\0\0\x08\0\x01\x01\x12\0\x03\0\0\0\x01\0\x03\0\0", 22)), 3},
        {"value 9", withTiff(std::string("II*\0\x08\0\0\0\x01\0\x12\x01\x03\0\x01\0\0\0\x09\0\0\0", 22)), 1},
        {"ifd outside", withTiff(std::string("II*\0\xF0\0\0\0\x01\0", 10) + entry6), 1},
        {"entries cut", withTiff(std::string("II*\0\x08\0\0\0\x05\0", 10) + entry6), 6},
        {"count past end", withTiff(std::string("II*\0\x08\0\0\0\x09\0", 10) + entry6.substr(0, 8)), 1},
        {"no tiff", withTiff("XX"), 1},
        {"not 42", withTiff(std::string("II+\0\x08\0\0\0\x01\0", 10) + entry6), 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path file = dir / "odd.jpg";
        WriteFileBytes(file, c.bytes);
        EXPECT_EQ(fw::ReadPictureOrientation(file.string()), c.orientation);
        int w = 0, h = 0, colors = 0;
        ASSERT_EQ(fw::GetImageFileInfo(file.string(), w, h, colors), 0);
        EXPECT_EQ(QSize(w, h), c.orientation >= 5 ? QSize(48, 64) : QSize(64, 48));
        EXPECT_FALSE(fw::LoadImageScaled(file.string(), 32, 32, true).isNull());
    }
    // Other formats have no tag of their own here: read as stored.
    ASSERT_TRUE(fwtest::QuartersImage(64, 48, fwtest::kQuarters).save(QString::fromStdString((dir / "p.png").string())));
    EXPECT_EQ(fw::ReadPictureOrientation((dir / "p.png").string()), 1);
    EXPECT_EQ(fw::ReadPictureOrientation((dir / "missing.png").string()), 1);
    EXPECT_EQ(fwtest::QuartersMismatch(fw::LoadImageScaled((dir / "p.png").string(), 64, 64, false)), "");
}
