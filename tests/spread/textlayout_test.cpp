/*
 * Renders text blocks and judges font, colour, alignment, wrapping and fit by the pixels that were
 * drawn. Block sizes are given in millimetres and multiplied by pixels per millimetre, so one
 * block can be compared at screen and print resolution. InkBox reduces each image to the rectangle
 * its text covers, and most checks compare such rectangles. The fixture asks for the application
 * object before each test because Qt fonts need one.
 */
#include "spread/textlayout.h"

#include "common/qtapp.h"

#include <QFontInfo>
#include <QRect>

#include <gtest/gtest.h>

namespace {

using fw::TextBlockFormat;

// Bounding box of the pixels drawn in (alpha above half).
QRect InkBox(const QImage& image)
{
    // A null QRect united with another gives the other, so the first inked pixel starts the box
    // and an image without ink returns an empty one. The threshold leaves out faint antialiased
    // edges.
    QRect box;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (qAlpha(image.pixel(x, y)) > 128)
                box |= QRect(x, y, 1, 1);
    return box;
}

class TextLayoutTest : public ::testing::Test {
protected:
    void SetUp() override { fwtest::LabApp(); }
};

TEST_F(TextLayoutTest, PixelSizesAndBitmapSizesFollowTheResolution)
{
    // 12 points are 12 * 25.4 / 72 = 4.233 mm, which gives 16.93 pixels at 4 per mm and 42.33 at
    // 10 per mm.
    EXPECT_NEAR(fw::TextPixelSize(12.0, fw::kTextPixelsPerMmScreen), 16.93, 0.01);
    EXPECT_NEAR(fw::TextPixelSize(12.0, fw::kTextPixelsPerMmHigh), 42.33, 0.01);
    EXPECT_EQ(fw::TextBlockBitmapSize(50, 20, 4.0), QSize(200, 80));
    EXPECT_EQ(fw::TextBlockBitmapSize(50, 20, 10.0), QSize(500, 200));
    // Stored sizes come from files: nothing silly is allocated for them.
    EXPECT_TRUE(fw::TextBlockBitmapSize(0, 20, 4.0).isEmpty());
    EXPECT_TRUE(fw::TextBlockBitmapSize(-5, 20, 4.0).isEmpty());
    // This would be 20,000,000 pixels wide, so an empty size is expected instead.
    EXPECT_TRUE(fw::TextBlockBitmapSize(2000000, 20, 10.0).isEmpty());
    EXPECT_TRUE(fw::RenderTextBlock("x", {}, 0, 10, 4.0).isNull());
}

TEST_F(TextLayoutTest, WindowsFacesMapToMetricCompatibleFonts)
{
    TextBlockFormat format;
    format.fontFamily = "Arial";
    // QFontInfo names the font that was actually matched, whereas QFont would just repeat the
    // requested family.
    EXPECT_EQ(QFontInfo(fw::MakeTextBlockFont(format, 20.0)).family(), "Liberation Sans");
    format.fontFamily = "Times New Roman";
    EXPECT_EQ(QFontInfo(fw::MakeTextBlockFont(format, 20.0)).family(), "Liberation Serif");
}

TEST_F(TextLayoutTest, TextIsDrawnInItsColourAndAligned)
{
    struct Case {
        int hAlign, vAlign;
    } cases[] = {{0, 0}, {1, 1}, {2, 2}, {0, 2}, {2, 0}};
    for (const Case& c : cases) {
        TextBlockFormat format;
        format.fontFamily = "Arial";
        format.fontSize = 12.0;
        format.color = qRgb(200, 0, 0);
        format.hAlign = c.hAlign;
        format.vAlign = c.vAlign;
        const QImage image = fw::RenderTextBlock("Hello", format, 80, 40, 4.0);
        ASSERT_EQ(image.size(), QSize(320, 160));
        const QRect ink = InkBox(image);
        ASSERT_FALSE(ink.isEmpty()) << c.hAlign << c.vAlign;
        const int midX = ink.center().x();
        const int midY = ink.center().y();
        // On the 320 x 160 bitmap the tolerance of 40 gives the bands 0 to 80, 120 to 200 and 240
        // to 320. They do not overlap, so a wrong alignment cannot pass for another; the same
        // holds for the vertical bands.
        const int expectX = c.hAlign == 0 ? 40 : c.hAlign == 1 ? 160 : 280;
        const int expectY = c.vAlign == 0 ? 12 : c.vAlign == 1 ? 80 : 148;
        EXPECT_NEAR(midX, expectX, 40) << c.hAlign << c.vAlign;
        EXPECT_NEAR(midY, expectY, 10) << c.hAlign << c.vAlign;
        // Solid strokes carry the font colour; the rest stays transparent.
        EXPECT_EQ(qAlpha(image.pixel(0, 0)), 0);
        bool solidRed = false;
        // Antialiased edges carry partial alpha, so one fully opaque pixel in the exact colour is
        // enough.
        for (int x = ink.left(); x <= ink.right() && !solidRed; ++x)
            for (int y = ink.top(); y <= ink.bottom() && !solidRed; ++y) {
                const QColor px = QColor::fromRgba(image.pixel(x, y));
                solidRed = px.alpha() == 255 && px.red() == 200 && px.green() == 0;
            }
        EXPECT_TRUE(solidRed);
    }
}

TEST_F(TextLayoutTest, LineBreaksAreTheSameAtScreenAndPrintResolution)
{
    TextBlockFormat format;
    format.fontFamily = "Verdana";
    format.fontSize = 14.0;
    const QString text = "A longer caption that has to wrap over several lines of its block";
    const QImage screen = fw::RenderTextBlock(text, format, 60, 40, 4.0);
    const QImage print = fw::RenderTextBlock(text, format, 60, 40, 10.0);
    const QRect a = InkBox(screen);
    const QRect b = InkBox(print);
    ASSERT_FALSE(a.isEmpty());
    // 14 points at 4 pixels per mm are about 19.8 pixels, so ink taller than 39.5 cannot be a
    // single line. Without wrapping the comparison below would say nothing about line breaks.
    ASSERT_GT(a.height(), 2 * fw::TextPixelSize(14.0, 4.0));   // wrapped
    // Print has 10 / 4 = 2.5 times the screen's pixels per millimetre.
    EXPECT_NEAR(b.width() / 2.5, a.width(), 4.0);
    EXPECT_NEAR(b.height() / 2.5, a.height(), 4.0);
}

TEST_F(TextLayoutTest, ScaledOutputKeepsTheLayoutOfItsResolution)
{
    TextBlockFormat format;
    format.fontFamily = "Verdana";
    format.fontSize = 14.0;
    const QString text = "A longer caption that has to wrap over several lines of its block";
    const QImage laidOut = fw::RenderTextBlock(text, format, 60, 40, 10.0);
    const QImage scaled = fw::RenderTextBlock(text, format, 60, 40, 10.0, 0x00FFFFFFu, 0.5);
    // 60 x 40 mm at 10 pixels per mm is 600 x 400, halved by the scale.
    ASSERT_EQ(scaled.size(), QSize(300, 200));
    const QRect a = InkBox(laidOut);
    const QRect b = InkBox(scaled);
    EXPECT_NEAR(b.width() * 2.0, a.width(), 4.0);
    EXPECT_NEAR(b.height() * 2.0, a.height(), 4.0);
    EXPECT_TRUE(fw::RenderTextBlock(text, format, 60, 40, 10.0, 0, 0.0).isNull());
}

TEST_F(TextLayoutTest, LineBreaksInTheTextAreKept)
{
    TextBlockFormat format;
    format.fontFamily = "Arial";
    const QRect one = InkBox(fw::RenderTextBlock("Ab", format, 80, 40, 4.0));
    const QRect two = InkBox(fw::RenderTextBlock("Ab\r\nAb", format, 80, 40, 4.0));
    const QRect three = InkBox(fw::RenderTextBlock("Ab\nAb\rAb", format, 80, 40, 4.0));
    EXPECT_EQ(one.width(), two.width());
    EXPECT_GT(two.height(), one.height() * 2 - 2);
    // Two lines plus half a line is exceeded if \n and a lone \r each break the line while \r\n
    // counts as one break.
    EXPECT_GT(three.height(), two.height() + one.height() / 2);
}

TEST_F(TextLayoutTest, FitTest)
{
    TextBlockFormat format;
    format.fontFamily = "Arial";
    format.fontSize = 12.0;
    EXPECT_TRUE(fw::TextBlockFits("", format, 1, 1));
    EXPECT_TRUE(fw::TextBlockFits("Short", format, 50, 20));
    EXPECT_TRUE(fw::TextBlockFits("Two words\nand a line", format, 50, 20));
    // Fails by height: two lines of 12 points need at least 8.47 mm and the block has 8.
    EXPECT_FALSE(fw::TextBlockFits("Far too many words for a small block of text to hold", format, 30, 8));
    // Fails by width: the word has no place to break, so the 40 mm of height do not help.
    EXPECT_FALSE(fw::TextBlockFits("Unbreakablewordthatiswiderthantheblock", format, 30, 40));
    EXPECT_FALSE(fw::TextBlockFits("x", format, 0, 20));
}

} // namespace
