/*
 * Shrinks generated pictures with fw::ShrinkOpaquePicture and compares the results with Qt's
 * smooth scaling, with a plain colour, or with the null image that stands for a refusal. Noise and
 * gradients come from two generators, so no picture files are needed. LargestDifference turns a
 * comparison into one number, where -1 means the pictures cannot be compared.
 */
#include "core/pictureshrink.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <string>

namespace {

// Seeded arithmetic makes the noise, so a seed gives the same picture in every run and a failure
// can be repeated. The unsigned state wraps on overflow by definition.
QImage RandomPicture(QSize size, uint32_t seed)
{
    QImage image(size, QImage::Format_RGB32);
    uint32_t state = seed * 2654435761u + 1;
    for (int y = 0; y < size.height(); ++y) {
        QRgb* row = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < size.width(); ++x) {
            state = state * 1664525u + 1013904223u;
            // The low bits of such a generator repeat after few steps, so the upper 24 become the
            // colour; the top byte makes the pixel opaque.
            row[x] = 0xFF000000u | (state >> 8);
        }
    }
    return image;
}

// Red rises with x and green with y, while blue falls from 255 to 0 wherever x + y reaches a
// multiple of 256, which puts hard edges into larger pictures.
QImage GradientPicture(QSize size)
{
    QImage image(size, QImage::Format_RGB32);
    for (int y = 0; y < size.height(); ++y)
        for (int x = 0; x < size.width(); ++x)
            image.setPixel(x, y, qRgb(x * 255 / size.width(), y * 255 / size.height(), (x + y) % 256));
    return image;
}

// The largest difference of any colour channel between two pictures of one
// size, or -1 when they differ in size or one has a pixel not opaque.
int LargestDifference(const QImage& a, const QImage& b)
{
    if (a.size() != b.size())
        return -1;
    int largest = 0;
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x) {
            const QRgb p = a.pixel(x, y), q = b.pixel(x, y);
            if (qAlpha(p) != 255 || qAlpha(q) != 255)
                return -1;
            largest = std::max({largest, std::abs(qRed(p) - qRed(q)), std::abs(qGreen(p) - qGreen(q)),
                                std::abs(qBlue(p) - qBlue(q))});
        }
    return largest;
}

TEST(PictureShrink, MatchesSmoothScalingWithinOnePerChannel)
{
    const struct {
        QSize from, to;
    } cases[] = {
        {{160, 120}, {106, 80}},  {{500, 375}, {160, 120}}, {{301, 203}, {97, 31}},  {{64, 48}, {1, 1}},
        {{1, 57}, {1, 5}},        {{57, 1}, {13, 1}},       {{37, 29}, {37, 11}},    {{37, 29}, {10, 29}},
        {{640, 480}, {7, 200}},   {{33, 17}, {32, 16}},     {{1000, 750}, {31, 23}},   {{3, 3}, {2, 2}},
    };
    for (const auto& c : cases) {
        for (const QImage& source : {RandomPicture(c.from, static_cast<uint32_t>(c.from.width())),
                                     GradientPicture(c.from)}) {
            const QImage shrunk = fw::ShrinkOpaquePicture(source, c.to);
            const QImage qt = source.scaled(c.to, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
            ASSERT_EQ(shrunk.format(), QImage::Format_ARGB32);
            // A mismatch of size or opacity gives -1, which would pass the upper bound below, so
            // it is ruled out first.
            EXPECT_GE(LargestDifference(shrunk, qt), 0);
            EXPECT_LE(LargestDifference(shrunk, qt), 1)
                << c.from.width() << "x" << c.from.height() << " -> " << c.to.width() << "x" << c.to.height();
        }
    }
}

// A weighted mean of equal values is that value, so no tolerance is given: weights that do not add
// up to one would show as a changed shade.
TEST(PictureShrink, PlainColourStaysExactlyThatColour)
{
    for (const QRgb colour : {qRgb(0, 0, 0), qRgb(255, 255, 255), qRgb(13, 200, 97), qRgb(255, 1, 128)}) {
        QImage source(QSize(61, 47), QImage::Format_RGB32);
        source.fill(colour);
        for (const QSize to : {QSize(1, 1), QSize(40, 30), QSize(61, 5), QSize(7, 47)}) {
            const QImage shrunk = fw::ShrinkOpaquePicture(source, to);
            ASSERT_EQ(shrunk.size(), to);
            for (int y = 0; y < to.height(); ++y)
                for (int x = 0; x < to.width(); ++x)
                    ASSERT_EQ(shrunk.pixel(x, y), colour) << x << "," << y;
        }
    }
}

TEST(PictureShrink, OpaqueArgbIsShrunkAndOthersAreRefused)
{
    const QImage opaque = RandomPicture(QSize(50, 40), 7).convertToFormat(QImage::Format_ARGB32);
    EXPECT_LE(LargestDifference(fw::ShrinkOpaquePicture(opaque, QSize(20, 10)),
                                opaque.scaled(QSize(20, 10), Qt::IgnoreAspectRatio, Qt::SmoothTransformation)),
              1);

    QImage seeThrough = opaque;
    // One translucent pixel among 2000 is enough for a refusal. setPixel detaches the shared copy,
    // so opaque keeps its pixels.
    seeThrough.setPixel(3, 4, qRgba(10, 20, 30, 128));
    EXPECT_TRUE(fw::ShrinkOpaquePicture(seeThrough, QSize(20, 10)).isNull());
    EXPECT_TRUE(fw::ShrinkOpaquePicture(opaque.convertToFormat(QImage::Format_RGB888), QSize(20, 10)).isNull());
    EXPECT_TRUE(fw::ShrinkOpaquePicture(opaque, QSize(51, 10)).isNull());
    EXPECT_TRUE(fw::ShrinkOpaquePicture(opaque, QSize(20, 41)).isNull());
    EXPECT_TRUE(fw::ShrinkOpaquePicture(opaque, QSize(0, 10)).isNull());
    // 300 columns to 2 is 150 to one and is refused; 640 to 7, about 91 to one, is accepted in the
    // comparison above.
    EXPECT_TRUE(fw::ShrinkOpaquePicture(RandomPicture(QSize(300, 2), 1), QSize(2, 2)).isNull());
    EXPECT_TRUE(fw::ShrinkOpaquePicture(QImage(), QSize(1, 1)).isNull());
}

} // namespace
