/*
 * Checks what is read from a picture file and how it is put into words. CPictureFacts loads a file
 * into named values; ColourCountText, ShutterSpeedText and BuildCameraFields turn such values into
 * text, and CPicInfoDlg shows the outcome. The tests build their own files, from whole pictures
 * with chosen EXIF tags to headers cut short and entries that are not regular files, so each
 * expected text can be worked out from what was written.
 */
#include "photos/picinfodlg.h"
#include "photos/picturefacts.h"

#include "browsingfixture.h"
#include "common/exifjpeg.h"
#include "common/oddentries.h"
#include "controls/appaccess.h"

#include <gtest/gtest.h>

#include <QBuffer>

#include <fstream>

using namespace fw;
using fwtest::BrowsingFixture;
namespace fs = std::filesystem;

namespace {

// Encodes in memory, so a test can insert or change blocks before the bytes become a file.
std::string JpegBytes(int w, int h)
{
    QImage image(w, h, QImage::Format_RGB32);
    image.fill(qRgb(90, 120, 200));
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "JPEG", 90);
    return bytes.toStdString();
}

void WriteFile(const fs::path& path, const std::string& bytes)
{
    // The unnamed stream closes at the end of the statement, so the bytes are in the file when the
    // function returns. An existing file is replaced.
    std::ofstream(path, std::ios::binary) << bytes;
}

// Has the plain function form that BuildCameraFields takes for looking up its labels, so the tests
// compare with the same texts.
std::string Text(const std::string& key)
{
    return AppText(key).toStdString();
}

} // namespace

TEST(PictureFacts, ShutterSpeedTexts)
{
    // Times below one second become a fraction: 1 / 0.008 = 125. A decimal comma is read like a
    // point. Zero, negative values and text that is no number are passed through with the unit
    // added.
    const std::pair<const char*, const char*> cases[] = {
        {"0.008", "1/125 s"}, {"0,004", "1/250 s"}, {"2", "2 s"}, {"0.5", "1/2 s"}, {"1", "1 s"},
        {"30", "30 s"},       {"abc", "abc s"},     {"0", "0 s"}, {"-1", "-1 s"},
    };
    for (auto [in, out] : cases)
        EXPECT_EQ(ShutterSpeedText(in), out) << in;
}

TEST(PictureFacts, ColourCountsOfEveryDepth)
{
    BrowsingFixture f;
    // The count is 2 to the power of bits times samples: 8 × 3 = 24 gives 16777216, and 0 × 0
    // gives 1. At 16 × 4 = 64 the number no longer fits a 64-bit integer, so the power itself is
    // written.
    EXPECT_EQ(ColourCountText(8, 3), "16777216");
    EXPECT_EQ(ColourCountText(0, 0), "1");
    EXPECT_EQ(ColourCountText(16, 3), "281474976710656");
    EXPECT_EQ(ColourCountText(16, 4), "2^64");

    WriteFile(f.dir / "photo.jpg", JpegBytes(20, 10));
    const std::string gif = f.Gif("indexed.gif");
    QImage rgba(8, 8, QImage::Format_ARGB32);
    rgba.fill(qRgba(10, 20, 30, 128));
    rgba.save(QString::fromStdString((f.dir / "rgba.png").string()), "PNG");
    QImage deep(8, 8, QImage::Format_RGBX64);
    deep.fill(QColor(10, 20, 30));
    deep.save(QString::fromStdString((f.dir / "deep.png").string()), "PNG");
    QImage deepAlpha(8, 8, QImage::Format_RGBA64);
    deepAlpha.fill(QColor(10, 20, 30, 100));
    deepAlpha.save(QString::fromStdString((f.dir / "deepalpha.png").string()), "PNG");

    const std::pair<std::string, std::string> cases[] = {
        {(f.dir / "photo.jpg").string(), "16777216"},
        {gif, "256"},
        {(f.dir / "rgba.png").string(), "4294967296"},
        {(f.dir / "deep.png").string(), "281474976710656"},
        {(f.dir / "deepalpha.png").string(), "2^64"},
    };
    for (const auto& [path, colours] : cases) {
        // New facts for every file, so no value from the one before can fill a gap.
        CPictureFacts facts;
        ASSERT_TRUE(facts.Load(path)) << path;
        EXPECT_EQ(ColourCountText(facts.GetInt("BITSPERSAMPLE"), facts.GetInt("SAMPLESPERPIXEL")), colours)
            << path;
    }
}

TEST(PictureFacts, ExifTableAndTheDialog)
{
    BrowsingFixture f;
    const std::string jpeg = fwtest::WithExifBlock(JpegBytes(64, 48), [](Exiv2::ExifData& exif) {
        exif["Exif.Image.Make"] = "Kestrel";
        exif["Exif.Image.XResolution"] = Exiv2::URational(72, 1);
        exif["Exif.Image.YResolution"] = Exiv2::URational(72, 1);
        // In EXIF, unit 2 means inches, which is why the text below reads "72 dpi".
        exif["Exif.Image.ResolutionUnit"] = uint16_t(2);
        exif["Exif.Photo.ExposureTime"] = Exiv2::URational(1, 125);
        exif["Exif.Photo.FNumber"] = Exiv2::URational(28, 10);
        // 65535 is the EXIF value for an uncalibrated colour space, so the "not RGB" text is
        // expected.
        exif["Exif.Photo.ColorSpace"] = uint16_t(65535);
        exif["Exif.Photo.DateTimeOriginal"] = "2024:06:01 12:00:00";
    });
    const fs::path path = f.dir / "camera.jpg";
    WriteFile(path, jpeg);

    CPictureFacts facts;
    ASSERT_TRUE(facts.Load(path.string()));
    EXPECT_EQ(facts.Get("EXIF_ExposureTime"), "0.008");
    EXPECT_EQ(facts.Get("WIDTH"), "64");
    EXPECT_EQ(facts.GetInt("EXIF_HASEXIF"), 1);
    const std::string fields = BuildCameraFields(facts, &Text);
    // Each field is a label, a colon, the value and a CR LF. Searching with the line end included
    // makes sure that nothing follows the value.
    EXPECT_NE(fields.find(Text("PICTUREINFO_DIALOG_CAMFIELD_MODEL") + ": Kestrel\r\n"), std::string::npos) << fields;
    EXPECT_NE(fields.find(": 72 dpi\r\n"), std::string::npos) << fields;
    EXPECT_NE(fields.find(": 1/125 s\r\n"), std::string::npos) << fields;
    EXPECT_NE(fields.find(": F2.8\r\n"), std::string::npos) << fields;
    EXPECT_NE(fields.find(": " + Text("PICTUREINFO_DIALOG_CAMFIELD_COLORSPACENOTRGB")), std::string::npos);
    EXPECT_EQ(fields.find(Text("PICTUREINFO_DIALOG_CAMFIELD_SOFTWARE") + ":"), std::string::npos)
        << "empty fields are left out";

    // Unit 1: the resolution alone.
    CPictureFacts plain;
    WriteFile(f.dir / "unit1.jpg", fwtest::WithExifBlock(JpegBytes(8, 8), [](Exiv2::ExifData& exif) {
                  exif["Exif.Image.XResolution"] = Exiv2::URational(72, 1);
                  exif["Exif.Image.ResolutionUnit"] = uint16_t(1);
              }));
    plain.Load((f.dir / "unit1.jpg").string());
    // The line end directly after 72 is what rules out "72 dpi" here.
    EXPECT_NE(BuildCameraFields(plain, &Text).find(": 72\r\n"), std::string::npos);

    CPicInfoDlg dialog;
    dialog.m_strPath = path.string();
    // Fills the values without showing the dialog, so the path has to be set before it.
    dialog.InitDialog();
    EXPECT_EQ(dialog.ValueText(CPicInfoDlg::kIdName), "camera.jpg");
    // The blank at the end belongs to the dialog's text.
    EXPECT_EQ(dialog.ValueText(CPicInfoDlg::kIdDimension), "64 x 48 ");
    EXPECT_EQ(dialog.ValueText(CPicInfoDlg::kIdColors), "16777216");
    EXPECT_TRUE(dialog.CameraFields().contains(QStringLiteral("1/125 s")));
    dialog.show();
    // Lets the pending layout and paint events run before the window is grabbed.
    QCoreApplication::processEvents();
    if (const std::string out = BrowsingFixture::OutputPath("pictureinfo.png"); !out.empty())
        dialog.grab().save(QString::fromStdString(out));
}

// A camera's portrait stored on its side is the size it shows: upright.
TEST(PictureFacts, TheDialogShowsTheUprightSize)
{
    BrowsingFixture f;
    for (int orientation = 1; orientation <= 8; ++orientation) {
        const fs::path path = f.dir / ("tagged" + std::to_string(orientation) + ".jpg");
        // The size passed is the upright one. Orientations 5 to 8 store the picture on its side,
        // as 64 x 48, yet the dialog has to give 48 x 64 for all eight.
        WriteFile(path, fwtest::TaggedQuartersJpeg(orientation, 48, 64));
        CPicInfoDlg dialog;
        dialog.m_strPath = path.string();
        dialog.InitDialog();
        EXPECT_EQ(dialog.ValueText(CPicInfoDlg::kIdDimension), "48 x 64 ") << "orientation " << orientation;
    }
}

TEST(PictureFacts, SizesMissingFilesAndDamagedBlocks)
{
    BrowsingFixture f;
    // 1536 bytes: a PNG with trailing bytes, which readers ignore.
    const std::string png = f.Picture("size.png", 4, 4, "PNG");
    {
        std::ofstream out(png, std::ios::binary | std::ios::app);
        // Fills up to exactly 1536 bytes, which is 1.5 × 1024. The PNG has to be smaller than
        // that, or the subtraction would wrap round.
        out << std::string(1536 - fs::file_size(png), '\0');
    }
    ASSERT_EQ(fs::file_size(png), 1536u);
    CPicInfoDlg sized;
    sized.m_strPath = png;
    sized.InitDialog();
    EXPECT_EQ(sized.ValueText(CPicInfoDlg::kIdFileSize), "1.5 KB");

    CPicInfoDlg missing;
    missing.m_strPath = (f.dir / "gone.jpg").string();
    missing.InitDialog();
    EXPECT_EQ(missing.ValueText(CPicInfoDlg::kIdFileSize), "0.0 KB");
    // With no facts loaded both numbers are 0, and 2 to the power of 0 is 1.
    EXPECT_EQ(missing.ValueText(CPicInfoDlg::kIdColors), "1");
    EXPECT_TRUE(missing.CameraFields().isEmpty());

    // An EXIF block cut short: no camera facts, no failure.
    std::string jpeg = JpegBytes(16, 16);
    // The block's own length is right: 0x20 = 32 = 2 + 6 + 4 + 14 + 6. The damage is inside: the
    // directory announces five entries but holds less than one, and the Make tag claims 0xFFFFFFFF
    // characters. Explicit lengths keep the zero bytes in the strings.
    const std::string app1 = std::string("\xFF\xE1\x00\x20", 4) + "Exif" + std::string(2, '\0') + "MM\x00\x2A"
                             + std::string("\x00\x00\x00\x08\x00\x05\x01\x0F\x00\x02\xFF\xFF\xFF\xFF", 14)
                             + std::string(6, '\x7F');
    // Offset 2 is just behind the JPEG start marker, where an EXIF block belongs.
    jpeg.insert(2, app1);
    WriteFile(f.dir / "damaged.jpg", jpeg);
    CPictureFacts facts;
    EXPECT_TRUE(facts.Load((f.dir / "damaged.jpg").string()));
    EXPECT_EQ(facts.Get("WIDTH"), "16");
    EXPECT_EQ(facts.Get("EXIF_Make"), "");

    // Headers cut short or made of noise: facts or none, never a crash.
    const std::string cuts[] = {std::string("\xFF\xD8\xFF\xC0\x00", 5), std::string("\x89PNG\r\n\x1A\n", 8),
                                std::string("GIF89a", 6), std::string("BM", 2),
                                std::string("\xFF\xD8\xFF\xE1\xFF\xFF" "Exif\0\0II*\0", 16)};
    int n = 0;
    for (const std::string& bytes : cuts) {
        const fs::path cut = f.dir / ("cut" + std::to_string(n++) + ".jpg");
        WriteFile(cut, bytes);
        CPictureFacts partial;
        // Whether loading succeeds is left open; what counts is that it returns and that the
        // colour text can still be made.
        partial.Load(cut.string());
        EXPECT_EQ(ColourCountText(partial.GetInt("BITSPERSAMPLE"), partial.GetInt("SAMPLESPERPIXEL")).empty(), false);
    }
}

// The information is read only from a regular file: a pipe, a socket, a
// device or a link is no subject, and none of them makes the reader wait.
TEST(PictureFacts, OnlyRegularFilesAreRead)
{
    BrowsingFixture f;
    // A second folder, so that a link in the first one leads out of it to a real picture.
    fwtest::TempDir outside;
    WriteFile(outside / "secret.jpg", JpegBytes(8, 8));
    WriteFile(f.dir / "real.jpg", JpegBytes(8, 8));
    ASSERT_TRUE(fwtest::MakeOddEntries(f.dir.path(), outside / "secret.jpg", outside.path()));
    // Made after the odd entries, because the pipe it watches has to exist. It is asked at the end
    // whether the reader got stuck there.
    fwtest::PipeWatchdog watchPipe(f.dir / "pipe.jpg");

    CPictureFacts real;
    // A regular file in the same folder has to load, so the refusals below cannot come from the
    // folder.
    EXPECT_TRUE(real.Load((f.dir / "real.jpg").string()));
    EXPECT_EQ(real.Get("WIDTH"), "8");
    for (const fwtest::OddEntry& odd : fwtest::OddEntries()) {
        CPictureFacts facts;
        EXPECT_FALSE(facts.Load((f.dir / odd.name).string())) << odd.what;
        // The name is kept even when loading is refused, while the values from the content stay
        // empty.
        EXPECT_EQ(facts.Get("FILENAME"), (f.dir / odd.name).string()) << odd.what;
        EXPECT_EQ(facts.Get("WIDTH"), "") << odd.what;
    }
    EXPECT_FALSE(watchPipe.Fired()) << "the reader waited on a pipe";
}
