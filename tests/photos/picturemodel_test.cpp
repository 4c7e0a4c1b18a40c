/*
 * Checks CPictureModel against real files: type detection, loading, saving, undo, turning,
 * cropping and replacing the pixels. Small pictures come from Sample() or kGif, go to a temporary
 * folder, and are opened through the model, whose type, size, depth and pixels are then compared.
 * Operations report 0 for success and -1 for failure, apart from ReplaceImage, which returns a
 * bool. Several tests keep one model through many steps, so each step starts from the picture the
 * step before left behind.
 */
#include "photos/picturemodel.h"

#include "common/exifjpeg.h"
#include "common/qtapp.h"
#include "common/tempdir.h"

#include <gtest/gtest.h>

#include <fstream>

using namespace fw;

namespace {

// 3 x 2, every pixel its own colour.
QImage Sample()
{
    // Red steps 0, 80, 160 across and green 0, 200 down, so pixel (2, 1) is (160, 200, 30). The
    // unequal sides make a quarter turn show in the size too.
    QImage image(3, 2, QImage::Format_RGB32);
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 3; ++x)
            image.setPixel(x, y, qRgb(x * 80, y * 200, 30));
    return image;
}

void WriteBytes(const std::filesystem::path& path, const std::string& bytes)
{
    // The temporary stream closes at the end of the statement, so the bytes are on disk before a
    // caller opens the file. Binary mode keeps newline bytes in the GIF data from being
    // translated.
    std::ofstream(path, std::ios::binary) << bytes;
}

// A 1 x 1 GIF.
const std::string kGif("GIF89a\x01\x00\x01\x00\x80\x00\x00\xff\xff\xff\x00\x00\x00"
                       "!\xf9\x04\x01\x00\x00\x00\x00,\x00\x00\x00\x00\x01\x00\x01\x00\x00\x02\x02" "D\x01\x00;",
                       43);

} // namespace

TEST(PictureModel, FileTypeFromContent)
{
    fwtest::LabApp();
    fwtest::TempDir dir;
    const auto pngNamedJpeg = dir.path() / "really-png.jpg";
    // The format is given explicitly because Qt would otherwise choose it from the .jpg suffix and
    // write a real JPEG.
    ASSERT_TRUE(Sample().save(QString::fromStdString(pngNamedJpeg.string()), "png"));
    const auto jpeg = dir.path() / "photo.JPG";
    ASSERT_TRUE(Sample().save(QString::fromStdString(jpeg.string()), "jpeg"));
    const auto gif = dir.path() / "anim.gif";
    WriteBytes(gif, kGif);
    const auto text = dir.path() / "notes.png";
    WriteBytes(text, "not a picture");

    EXPECT_EQ(CPictureModel::DetectFileType(pngNamedJpeg.string()), CPictureModel::kFilePng);
    EXPECT_EQ(CPictureModel::DetectFileType(gif.string()), CPictureModel::kFileGif);
    EXPECT_EQ(CPictureModel::DetectFileType(text.string()), CPictureModel::kFileNone);
    EXPECT_EQ(CPictureModel::DetectFileType((dir.path() / "missing.jpg").string()), CPictureModel::kFileNone);

    CPictureModel model;
    ASSERT_EQ(model.Open(jpeg.string()), 0);
    EXPECT_EQ(model.FileType(), CPictureModel::kFileJpeg);
    EXPECT_EQ(model.BitsPerPixel(), 24);
    EXPECT_EQ(model.Open(gif.string()), 0);
    EXPECT_EQ(model.FileType(), CPictureModel::kFileGif);
    EXPECT_EQ(model.Width(), 1);
    // A file that is no picture leaves the shown one alone.
    EXPECT_EQ(model.Open(text.string()), -1);
    // These values belong to the GIF opened before, so a failed Open must not reset the type or
    // size first.
    EXPECT_EQ(model.FileType(), CPictureModel::kFileGif);
    EXPECT_EQ(model.Width(), 1);
}

TEST(PictureModel, SaveByExtension)
{
    fwtest::LabApp();
    fwtest::TempDir dir;
    CPictureModel model;
    EXPECT_EQ(model.Save((dir.path() / "empty.png").string()), -1);
    model.SetImage(Sample());

    const auto png = dir.path() / "out.PNG";
    ASSERT_EQ(model.Save(png.string()), 0);
    CPictureModel back;
    ASSERT_EQ(back.Open(png.string()), 0);
    EXPECT_EQ(back.FileType(), CPictureModel::kFilePng);
    // QImage equality also compares the pixel format, so the loaded picture is brought to
    // Sample()'s format first. PNG is lossless, so the pixels must then match exactly.
    EXPECT_EQ(back.Image().convertToFormat(QImage::Format_RGB32), Sample());

    const auto bmp = dir.path() / "out.bmp";
    ASSERT_EQ(model.Save(bmp.string()), 0);
    EXPECT_EQ(CPictureModel::DetectFileType(bmp.string()), CPictureModel::kFileBmp);

    model.SetJpegQuality(100);
    model.SetJpegQuality(0);   // ignored
    // An out-of-range quality is dropped, not clamped: the 100 set before it stays.
    EXPECT_EQ(model.JpegQuality(), 100);
    const auto jpeg = dir.path() / "out.jpeg";
    ASSERT_EQ(model.Save(jpeg.string()), 0);
    EXPECT_EQ(CPictureModel::DetectFileType(jpeg.string()), CPictureModel::kFileJpeg);

    EXPECT_EQ(model.Save((dir.path() / "out.xyz").string()), -1);
    // The refusal must come before the target is created, or an empty file would be left behind.
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "out.xyz"));
    // Writes that cannot happen fail.
    std::filesystem::create_directory(dir.path() / "old.png.dir");
    EXPECT_EQ(model.Save((dir.path() / "no-folder" / "x.png").string()), -1);
    EXPECT_EQ(model.Save((dir.path() / "old.png.dir").string()), -1);
}

TEST(PictureModel, UndoSelectionCropTurnGrey)
{
    fwtest::LabApp();
    CPictureModel model;
    EXPECT_EQ(model.RestoreUndo(), -1);
    EXPECT_EQ(model.Turn(90), -1);
    model.SetImage(Sample());
    model.SaveUndo();
    ASSERT_EQ(model.ToGray(), 0);
    // Before the conversion this pixel is (160, 0, 30), so red can equal green only once it is
    // grey.
    EXPECT_EQ(qRed(model.Image().pixel(2, 0)), qGreen(model.Image().pixel(2, 0)));
    ASSERT_EQ(model.RestoreUndo(), 0);
    EXPECT_EQ(model.Image(), Sample());

    // Counter-clockwise: the top-left pixel goes to the bottom-left.
    ASSERT_EQ(model.Turn(90), 0);
    // A 3 x 2 picture becomes 2 x 3, and pixel (x, y) moves to (y, 2 - x): (0, 0) lands on (0, 2)
    // and (2, 1) on (1, 0).
    EXPECT_EQ(model.Image().size(), QSize(2, 3));
    EXPECT_EQ(model.Image().pixel(0, 2), Sample().pixel(0, 0));
    EXPECT_EQ(model.Image().pixel(1, 0), Sample().pixel(2, 1));
    ASSERT_EQ(model.Turn(270), 0);
    EXPECT_EQ(model.Image(), Sample());
    ASSERT_EQ(model.Turn(180), 0);
    EXPECT_EQ(model.Image().pixel(0, 0), Sample().pixel(2, 1));
    EXPECT_EQ(model.Turn(45), -1);
    // The second half turn undoes the first, the refused 45 degrees having changed nothing. The
    // crop below relies on the picture being Sample() again.
    model.Turn(180);

    // The selection is clipped to the picture; one outside is none.
    EXPECT_EQ(model.Crop(), -1);
    model.SetSelection(QRect(-5, 5, 2, 2));
    EXPECT_FALSE(model.HasSelection());
    model.SetSelection(QRect(1, 0, 10, 10), CPictureModel::kSelectEllipse);
    // From column 1 and row 0 only columns 1 to 2 and rows 0 to 1 lie inside the picture, so 10 x
    // 10 shrinks to 2 x 2.
    EXPECT_EQ(model.Selection(), QRect(1, 0, 2, 2));
    EXPECT_EQ(model.SelectionShapeKind(), CPictureModel::kSelectEllipse);
    ASSERT_EQ(model.Crop(), 0);
    EXPECT_FALSE(model.HasSelection());
    // An ellipse crops to its whole bounding rectangle, corners included, and the crop uses up the
    // selection.
    EXPECT_EQ(model.Image(), Sample().copy(1, 0, 2, 2));
}

TEST(PictureModel, ReplacedPixelsKeepTheFileType)
{
    fwtest::LabApp();
    fwtest::TempDir dir;
    const auto gif = dir.path() / "a.gif";
    WriteBytes(gif, kGif);
    CPictureModel model;
    ASSERT_EQ(model.Open(gif.string()), 0);
    // A null image is refused and the GIF stays loaded.
    EXPECT_FALSE(model.ReplaceImage(QImage()));
    EXPECT_EQ(model.Width(), 1);
    ASSERT_TRUE(model.ReplaceImage(Sample()));
    EXPECT_EQ(model.FileType(), CPictureModel::kFileGif);
    EXPECT_EQ(model.Image(), Sample());
    // Unlike ReplaceImage, SetImage starts a picture that came from no file, so the type is reset.
    model.SetImage(Sample());
    EXPECT_EQ(model.FileType(), CPictureModel::kFileNone);
}

TEST(PictureModel, CameraPictureOver33MegapixelsOpens)
{
    fwtest::LabApp();
    fwtest::TempDir dir;
    const auto path = dir.path() / "camera.jpg";
    {
        // 7000 x 5000 at 32 bits is 140 MB of pixels.
        QImage big(7000, 5000, QImage::Format_RGB32);
        big.fill(qRgb(90, 120, 200));
        ASSERT_TRUE(big.save(QString::fromStdString(path.string()), "jpeg", 50));
    }
    // The source image went out of scope with the block, so its pixels are not held in memory
    // while the model decodes its own copy.
    CPictureModel model;
    ASSERT_EQ(model.Open(path.string()), 0);
    EXPECT_EQ(model.Image().size(), QSize(7000, 5000));
}

TEST(PictureModel, PhotosOpenUprightWhateverTheirTagAndGreyStaysGrey)
{
    fwtest::LabApp();
    fwtest::TempDir dir;
    // One model serves all the files, so a turn or depth left over from the previous picture would
    // show in the next. Tag 1 comes round again after the turned ones for that reason.
    CPictureModel model;
    // Opened one after the other, as a customer goes through a folder: each
    // shows its own pixels, upright.
    for (const int tag : {1, 6, 3, 8, 1}) {
        SCOPED_TRACE(tag);
        const auto path = dir.path() / ("tag" + std::to_string(tag) + ".jpg");
        WriteBytes(path, fwtest::TaggedQuartersJpeg(tag, 1800, 1200));
        ASSERT_EQ(model.Open(path.string()), 0);
        // The size is the same for each tag: the quarter-turn tags 6 and 8 must not come out as
        // 1200 x 1800.
        EXPECT_EQ(model.Image().size(), QSize(1800, 1200));
        EXPECT_EQ(model.FileType(), CPictureModel::kFileJpeg);
        EXPECT_EQ(model.BitsPerPixel(), 24);
        EXPECT_EQ(fwtest::QuartersMismatch(model.Image()), "");
    }
    const auto grey = dir.path() / "grey.jpg";
    QImage greyPicture(1800, 1200, QImage::Format_Grayscale8);
    greyPicture.fill(128);
    ASSERT_TRUE(greyPicture.save(QString::fromStdString(grey.string()), "jpeg"));
    ASSERT_EQ(model.Open(grey.string()), 0);
    // The depth follows the new file, although the model has just shown 24-bit pictures.
    EXPECT_EQ(model.BitsPerPixel(), 8);
}
