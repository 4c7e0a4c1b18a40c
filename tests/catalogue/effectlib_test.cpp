/*
 * Takes effects from an ini file to painted pixels: a library is loaded, an effect is copied out
 * by id and category, and that copy changes a photo in place or draws a preview. Two helpers do
 * the loading and the copying and record a failure themselves, so the tests can chain them.
 * SetLocation comes before Load, because Load gets a bare file name, while LoadFile gets a path.
 * Pixel checks rely on 32-bit ARGB with colours not multiplied by alpha, so expected values can be
 * compared exactly.
 */
#include <gtest/gtest.h>

#include <QImage>
#include <QPainter>

#include "catalogue/effectlib.h"
#include "core/picturebuffers.h"
#include "catalogue_support.h"
#include "common/tempdir.h"

using namespace fw;
using fwtest::Fixture;
using fwtest::SampleLab;

namespace {

// Uses EXPECT because ASSERT contains a plain return, which does not compile in a function with a
// result. After a failed load the test is marked failed but still runs on.
CEffectLib SampleEffects()
{
    CEffectLib lib;
    lib.SetLocation(CContentFolders::InDataFolder(SampleLab()), false);
    EXPECT_EQ(lib.Load("effects.ini"), 0);
    return lib;
}

// GetEffect returns the effect's position in its category, or -1 when the id or the category is
// unknown. The effect is handed back by value, so it can be used after a temporary library has
// gone.
CEffectLibEffect Effect(const CEffectLib& lib, int id, int category)
{
    CEffectLibEffect e;
    EXPECT_GE(lib.GetEffect(id, category, e), 0) << id << "/" << category;
    return e;
}

// A new QImage has undefined pixels, so fill has to run before anything reads them.
QImage Filled(int w, int h, QRgb argb)
{
    QImage image(w, h, QImage::Format_ARGB32);
    image.fill(argb);
    return image;
}

} // namespace

TEST(EffectLib, SampleLoadsAndLooksUp)
{
    const CEffectLib lib = SampleEffects();
    ASSERT_EQ(lib.GetCategoryCount(), 2);
    CEffectLibCategory category;
    ASSERT_EQ(lib.GetCategoryById(2, category), 0);
    EXPECT_EQ(category.m_title.m_value, "Vintage");
    // Ids and indices differ here: id 2 exists, but with two categories the last index is 1, so
    // index 2 is already past the end.
    EXPECT_EQ(lib.GetCategoryByIndex(2, category), -1);
    EXPECT_EQ(lib.GetCategoryByIndex(-1, category), -1);
    EXPECT_EQ(lib.GetCategoryById(3, category), -1);

    CEffectLibEffect e;
    // The result is the position within category 1, so the effect with id 2 sits second, at index
    // 1.
    EXPECT_EQ(lib.GetEffect(2, 1, e), 1);
    EXPECT_EQ(e.m_image.m_value, "fx_frame_image.png");
    EXPECT_EQ(e.Folder(), SampleLab() / "effects");
    EXPECT_EQ(e.GetSize(), QSize(64, 64));
}

TEST(EffectLib, ReadingRulesAndIndices)
{
    fwtest::CaptureCatalogueOutput out;
    CEffectLib lib;
    ASSERT_EQ(lib.LoadFile(Fixture("effects_edge.ini"), false), 0);
    ASSERT_EQ(lib.GetCategoryCount(), 2);   // "Category" and the stray "effect" ignored
    CEffectLibEffect e;
    EXPECT_EQ(lib.GetEffect(5, 1, e), 2);   // third effect; "Effect" was skipped
    EXPECT_EQ(e.m_image.m_value, "c.png");   // the first with the id
    EXPECT_EQ(lib.GetEffect(7, 1, e), -1);   // only in category 2
    EXPECT_EQ(lib.GetEffect(7, 2, e), 0);
    EXPECT_EQ(lib.GetEffect(1, 9, e), -1);
    EXPECT_EQ(lib.GetCategoryAt(0)->IndexOfEffect(-1), -1);

    fwtest::RecordingSink sink;
    lib.QueueContentFiles(sink);
    // image then mask of each effect; the name outside the folder is refused.
    EXPECT_EQ(sink.files.size(), 9u);
    // Each of the first two effects adds an image and a mask, entries 0 to 3, so the third effect
    // starts at 2 * 2 = 4.
    EXPECT_EQ(sink.files[4].fileName, "c.png");
    EXPECT_EQ(sink.files[5].fileName, "c_mask.png");
    EXPECT_EQ(sink.files[5].fileSize, "3");
    EXPECT_EQ(sink.files[5].folderName, "effects");
    EXPECT_EQ(out.log.size(), 1u);
}

TEST(EffectLib, FailedReloadKeepsAGoodLibrary)
{
    // Three ways to fail: a wrong format version, broken content and a file that is not there.
    // Each starts from a freshly loaded library, so one failure cannot hide another.
    for (const char* bad : {"products_v2.ini", "products_broken.ini", "missing.ini"}) {
        SCOPED_TRACE(bad);
        fwtest::CaptureCatalogueOutput out;
        CEffectLib lib = SampleEffects();
        EXPECT_EQ(lib.LoadFile(Fixture(bad), false), -1);
        EXPECT_EQ(lib.GetCategoryCount(), 2);
        if (std::string(bad) == "products_v2.ini") {
            EXPECT_EQ(out.messages, std::vector<std::string>{"Format version of effectlib must be 3"});
        }
    }

    CEffectLibStore store;
    store.SetLocation(CContentFolders::InDataFolder(SampleLab()), false);
    ASSERT_EQ(store.Load("effects.ini"), 0);
    const auto held = store.Get();
    fwtest::CaptureCatalogueOutput out;
    EXPECT_EQ(store.LoadFile(Fixture("products_v2.ini"), false), -1);
    // Comparing the handles, not the contents, shows that a failed load publishes nothing, not
    // even an equal copy.
    EXPECT_EQ(store.Get(), held);
    ASSERT_EQ(store.LoadFile(Fixture("effects_edge.ini"), false), 0);
    EXPECT_EQ(held->GetCategoryCount(), 2);   // a reader's library stays as it was
    // Both files hold two categories, so the effects in the first one tell that the new library is
    // in place.
    EXPECT_EQ(store.Get()->GetCategoryAt(0)->m_effects.size(), 4u);
}

TEST(EffectLib, ApplyMaskThenImage)
{
    const CEffectLib lib = SampleEffects();
    const QRgb red = qRgba(200, 10, 20, 255);

    // Round mask and a white 6-pixel frame, both scaled to twice their size.
    QImage photo = Filled(128, 128, red);
    // At twice the size the 6-pixel frame is 12 pixels wide, so (14, 14) is just inside its
    // opening. From the centre that point is about 50 pixels off both ways, a distance of about
    // 70, which is beyond the ellipse's radius of 64. The other three points mirror it, since 127
    // - 14 = 113.
    ASSERT_TRUE(Effect(lib, 2, 1).Apply(photo));
    EXPECT_EQ(photo.format(), QImage::Format_ARGB32);
    // Outside the ellipse and inside the frame's opening: transparent.
    for (const QPoint corner : {QPoint(14, 14), QPoint(113, 14), QPoint(14, 113), QPoint(113, 113)})
        EXPECT_EQ(qAlpha(photo.pixel(corner)), 0) << corner.x() << "," << corner.y();
    // This pixel also lies outside the ellipse. It is opaque only because the mask is applied
    // first and the frame painted afterwards; in the reverse order the mask would clear the
    // frame's corners.
    EXPECT_EQ(photo.pixel(1, 1), qRgba(255, 255, 255, 255));   // the frame covers the corner
    EXPECT_EQ(photo.pixel(64, 64), red);       // the frame image is transparent there
    EXPECT_EQ(photo.pixel(40, 70), red);
    EXPECT_EQ(photo.pixel(4, 64), qRgba(255, 255, 255, 255));   // frame drawn over the photo

    // Mask only: colours stay, the edges fade out.
    QImage soft = Filled(64, 64, red);
    ASSERT_TRUE(Effect(lib, 1, 1).Apply(soft));
    EXPECT_EQ(qAlpha(soft.pixel(0, 32)), 0);
    EXPECT_EQ(soft.pixel(32, 32), red);
    const QRgb edge = soft.pixel(6, 32);
    EXPECT_GT(qAlpha(edge), 0);
    EXPECT_LT(qAlpha(edge), 255);
    // Red still reads 200 at partial alpha, because the mask changes alpha alone and the colour is
    // not scaled by it.
    EXPECT_EQ(qRed(edge), 200);

    // Image only: the photo keeps its alpha and gets the frame over it.
    QImage half = Filled(200, 100, qRgba(0, 0, 255, 128));
    ASSERT_TRUE(Effect(lib, 2, 2).Apply(half));
    EXPECT_EQ(half.pixel(100, 50), qRgba(0, 0, 255, 128));
    EXPECT_EQ(half.pixel(2, 50), qRgba(120, 80, 40, 255));

    // Another format is taken as ARGB.
    QImage rgb(64, 64, QImage::Format_RGB32);
    // RGB32 has no usable alpha, so Apply has to change the format before the mask can make (7, 7)
    // transparent. That pixel is one past the 6-pixel frame and outside the circle of radius 32.
    rgb.fill(qRgb(1, 2, 3));
    ASSERT_TRUE(Effect(lib, 2, 1).Apply(rgb));
    EXPECT_EQ(qAlpha(rgb.pixel(7, 7)), 0);
}

TEST(EffectLib, ADecodedPhotoTakesItsEffectInItsOwnBuffer)
{
    // A decoder's photo lives in a buffer the toolkit does not own; the
    // effect goes on there rather than on a converted copy.
    const CEffectLib lib = SampleEffects();
    // At four bytes a pixel the photo below needs 2000 * 1500 * 4 = 12,000,000 bytes, well under
    // the 64 MiB given here.
    fw::PictureBufferReuse reuse(64u << 20);
    QImage photo = fw::NewPictureImage(QSize(2000, 1500));
    ASSERT_FALSE(photo.isNull());
    photo.fill(qRgb(200, 10, 20));
    // The address is taken after fill, which may itself detach the image, and through constBits,
    // because bits() would make a private copy of shared data and spoil the comparison.
    const uchar* bits = photo.constBits();
    ASSERT_TRUE(Effect(lib, 1, 1).Apply(photo));
    EXPECT_EQ(photo.format(), QImage::Format_ARGB32);
    EXPECT_EQ(photo.constBits(), bits);
    EXPECT_EQ(qAlpha(photo.pixel(0, 750)), 0);
    EXPECT_EQ(photo.pixel(1000, 750), qRgba(200, 10, 20, 255));
}

// Builds the expected result independently: the mask is painted in one piece at the photo's size,
// and its alpha is compared with what Apply produced, pixel by pixel and without tolerance.
TEST(EffectLib, ALargePicturesMaskIsTheMaskScaledToItWhole)
{
    const CEffectLib lib = SampleEffects();
    const CEffectLibEffect soft = Effect(lib, 1, 1);
    const QImage mask(QString::fromStdString((SampleLab() / "effects" / "fx_soft_mask.png").string()));
    ASSERT_FALSE(mask.isNull());
    // Taller than one band of rows, and one row over it.
    for (const QSize size : {QSize(257, 300), QSize(300, 129), QSize(40, 1000)}) {
        QImage photo(size, QImage::Format_RGB32);
        // The colour encodes the position, so a shifted row or a blended neighbour would show up.
        // The & 0xFF keeps each part in one byte: column 256 starts again at 0.
        for (int y = 0; y < size.height(); ++y)
            for (int x = 0; x < size.width(); ++x)
                photo.setPixel(x, y, qRgb(x & 0xFF, y & 0xFF, 77));
        // QImage copies share their pixels until one is written, so Apply must detach the photo
        // before it changes anything.
        const QImage held = photo;   // another holder's copy stays as it was
        QImage whole(size, QImage::Format_ARGB32);
        // Painting over full transparency leaves the mask's own alpha in the result; undefined
        // pixels would mix into it.
        whole.fill(Qt::transparent);
        {
            // The inner block ends the painter before the image is read.
            QPainter painter(&whole);
            painter.setRenderHint(QPainter::Antialiasing);
            // Smooth scaling decides the interpolated alpha values, so the reference needs it for
            // an exact match.
            painter.setRenderHint(QPainter::SmoothPixmapTransform);
            painter.drawImage(QRect(QPoint(0, 0), size), mask);
        }
        ASSERT_TRUE(soft.Apply(photo));
        ASSERT_EQ(photo.format(), QImage::Format_ARGB32);
        // Mismatches are counted and checked once; a check per pixel could print 257 * 300 =
        // 77,100 failures for the first size.
        int differing = 0;
        for (int y = 0; y < size.height(); ++y)
            for (int x = 0; x < size.width(); ++x)
                if (photo.pixel(x, y) != qRgba(x & 0xFF, y & 0xFF, 77, qAlpha(whole.pixel(x, y))))
                    ++differing;
        EXPECT_EQ(differing, 0) << size.width() << "x" << size.height();
        EXPECT_EQ(qAlpha(photo.pixel(0, 0)), 0);
        // The other holder's stored bytes stay, where the photo turned clear.
        EXPECT_EQ(held.format(), QImage::Format_RGB32);
        // For RGB32, pixel() reports alpha as 255 whatever is stored, so the raw scan line is read
        // to notice a cleared alpha byte.
        EXPECT_EQ(reinterpret_cast<const QRgb*>(held.constScanLine(0))[0], qRgb(0, 0, 77));
    }
}

TEST(EffectLib, ApplyWithoutPicturesChangesNothing)
{
    fwtest::CaptureCatalogueOutput out;
    CEffectLib lib;
    lib.SetLocation(CContentFolders::InDataFolder(SampleLab()), false);
    ASSERT_EQ(lib.LoadFile(Fixture("effects_edge.ini"), false), 0);
    for (const auto& [id, category] : {std::pair{1, 1}, std::pair{7, 2}}) {
        QImage photo = Filled(8, 8, qRgba(1, 2, 3, 255));
        // Cheap to keep: it shares the photo's pixels, and a write to the photo would detach it
        // and leave this one as the reference.
        const QImage before = photo;
        EXPECT_FALSE(Effect(lib, id, category).Apply(photo));
        EXPECT_EQ(photo, before);
        EXPECT_TRUE(Effect(lib, id, category).CreatePreview(50, 50, 0xFFFFFFFF).isNull());
    }
    // The "../effects/..." name was refused although the file exists.
    EXPECT_FALSE(out.log.empty());
    // A default QImage is null. The effect used here does have its pictures, so the refusal comes
    // from the photo.
    QImage null;
    EXPECT_FALSE(Effect(SampleEffects(), 2, 1).Apply(null));
}

// A preview fits the effect's picture into the given box with its proportions kept, and is never
// larger than the picture itself.
TEST(EffectLib, PreviewSizes)
{
    fwtest::TempDir dir;
    // The pixels are left undefined on purpose: just the dimensions of these files matter.
    ASSERT_TRUE(QImage(200, 100, QImage::Format_ARGB32).save(QString::fromStdString((dir / "wide.png").string())));
    ASSERT_TRUE(QImage(1000, 2, QImage::Format_ARGB32).save(QString::fromStdString((dir / "thin.png").string())));
    ASSERT_TRUE(QImage(30, 60, QImage::Format_ARGB32).save(QString::fromStdString((dir / "mask.png").string())));

    struct Case {
        const char* image;
        const char* mask;
        int maxW, maxH;
        QSize expected;
    };
    // The scale is the smallest of 1, maxW / width and maxH / height. For 200x100 in a 200x10 box
    // that is 10 / 100 = 0.1, giving 20x10. For 1000x2 in 100x100 it is 0.1 too, and the height of
    // 0.2 becomes 1. The 30x60 mask in 15x100 gives 0.5, so 15x30.
    const Case cases[] = {
        {"wide.png", "", 100, 100, QSize(100, 50)},
        {"wide.png", "", 400, 400, QSize(200, 100)},   // never enlarged
        {"wide.png", "", 200, 10, QSize(20, 10)},
        {"thin.png", "", 100, 100, QSize(100, 1)},     // the height is raised to 1
        {"missing.png", "mask.png", 15, 100, QSize(15, 30)},   // size from the mask
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.image) + " " + std::to_string(c.maxW));
        CEffectLibEffect e;
        // The effect is built by hand, without a library, so it needs its folder before the names
        // can be resolved.
        e.SetFolder(dir.path());
        e.m_image.m_value = c.image;
        e.m_mask.m_value = c.mask;
        const QImage preview = e.CreatePreview(c.maxW, c.maxH, qRgba(10, 20, 30, 255));
        ASSERT_FALSE(preview.isNull());
        EXPECT_EQ(preview.size(), c.expected);
    }

    // The colour, then the backdrop, under the effect.
    const CEffectLibEffect frame = Effect(SampleEffects(), 2, 2);
    const QImage plain = frame.CreatePreview(100, 100, qRgba(10, 20, 30, 255));
    EXPECT_EQ(plain.pixel(50, 25), qRgba(10, 20, 30, 255));
    // The backdrop is only 4x4 yet reaches (50, 25), so it is spread over the preview and hides
    // the plain colour.
    const QImage withBackdrop = frame.CreatePreview(100, 100, qRgba(10, 20, 30, 255),
                                                    Filled(4, 4, qRgba(0, 255, 0, 255)));
    EXPECT_EQ(withBackdrop.pixel(50, 25), qRgba(0, 255, 0, 255));
    EXPECT_TRUE(frame.CreatePreview(0, 100, 0).isNull());

    CEffectLibEffect none;
    // Without any picture the size is 0x0, not the invalid -1x-1 of a default QSize.
    EXPECT_EQ(none.GetSize(), QSize(0, 0));
}
