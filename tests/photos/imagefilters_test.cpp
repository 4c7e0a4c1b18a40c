#include "photos/imagefilters.h"

#include <gtest/gtest.h>

#include <array>
#include <thread>
#include <vector>

using namespace fw;

namespace {

// A grey picture, one pixel per level, with alpha 200 so a changed alpha shows.
QImage GreyRow(const std::vector<int>& levels, QImage::Format format = QImage::Format_ARGB32)
{
    QImage image(static_cast<int>(levels.size()), 1, format);
    for (int x = 0; x < image.width(); ++x)
        image.setPixel(x, 0, qRgba(levels[x], levels[x], levels[x], 200));
    return image;
}

// 10 x 10 unless told, levels given by count, filled in order.
QImage GreyBlock(const std::vector<std::pair<int, int>>& countAndLevel, int width = 10, int height = 10)
{
    QImage image(width, height, QImage::Format_RGB32);
    int i = 0;
    for (const auto& [count, level] : countAndLevel)
        for (int n = 0; n < count; ++n, ++i)
            image.setPixel(i % width, i / width, qRgb(level, level, level));
    return image;
}

QImage TwoByTwo()
{
    QImage image(2, 2, QImage::Format_ARGB32);
    image.setPixel(0, 0, qRgba(10, 20, 30, 255));
    image.setPixel(1, 0, qRgba(255, 255, 255, 255));
    image.setPixel(0, 1, qRgba(0, 0, 0, 255));
    image.setPixel(1, 1, qRgba(200, 100, 40, 128));
    return image;
}

void ExpectPixels(const QImage& image, const std::vector<QRgb>& expected)
{
    ASSERT_EQ(image.width() * image.height(), static_cast<int>(expected.size()));
    for (int i = 0; i < static_cast<int>(expected.size()); ++i) {
        const QRgb p = image.pixel(i % image.width(), i / image.width());
        ASSERT_EQ(p, expected[i]) << "pixel " << i << ": " << qRed(p) << "," << qGreen(p) << "," << qBlue(p)
                                  << "," << qAlpha(p);
    }
}

} // namespace

TEST(AutoLevels, LevelTables)
{
    struct Case {
        const char* name;
        QImage image;
        std::vector<int> expected;   // grey levels, in pixel order
    };
    std::vector<int> clipped;   // 0, 255, then 49 x 100 and 49 x 200
    clipped.push_back(0);
    clipped.push_back(255);
    clipped.insert(clipped.end(), 49, 0);     // 100 is the low level
    clipped.insert(clipped.end(), 49, 254);   // 200 the high one: the top is 254
    std::vector<int> unclipped{0};
    unclipped.insert(unclipped.end(), 98, 127);   // 128 * 254 / 255
    unclipped.push_back(254);
    // A photo's size, where the count takes neighbours in pairs: 802 pixels
    // are one percent of 401 x 200, so one pixel more or less at either end
    // moves a level.
    const std::vector<std::pair<int, int>> edge{{802, 10}, {1, 11}, {78594, 128}, {1, 249}, {802, 250}};
    std::vector<int> edgeLevels;
    for (const auto& [count, level] : edge)
        edgeLevels.insert(edgeLevels.end(), count, level <= 11 ? 0 : level == 128 ? 124 : level == 249 ? 254 : 255);
    const Case cases[] = {
        // Under 100 pixels nothing is clipped: the darkest and brightest
        // levels present span the range.
        {"gradient", GreyRow({50, 100, 150, 200}), {0, 84, 169, 254}},
        // One percent clipped from each end; levels outside go to 0 and 255.
        {"clipped", GreyBlock({{1, 0}, {1, 255}, {49, 100}, {49, 200}}), clipped},
        // Clipping leaves one level: the range is taken again unclipped.
        {"clip meets", GreyBlock({{1, 0}, {98, 128}, {1, 255}}), unclipped},
        // Levels 11 and 249: (128 - 11) * 254 / 238 is 124.
        {"photo-sized edge", GreyBlock(edge, 401, 200), edgeLevels},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QImage image = c.image;
        ASSERT_EQ(AutoLevels(image), 1);
        const bool alpha = c.image.hasAlphaChannel();
        std::vector<QRgb> expected;
        for (int v : c.expected)
            expected.push_back(qRgba(v, v, v, alpha ? 200 : 255));
        ExpectPixels(image, expected);
    }
}

TEST(AutoLevels, FlatNullAndColour)
{
    QImage flat(12, 12, QImage::Format_ARGB32);
    flat.fill(qRgba(90, 140, 30, 77));
    QImage fixed = flat;
    EXPECT_EQ(AutoFixImage(fixed), 1);
    EXPECT_EQ(fixed, flat);

    QImage null;
    EXPECT_EQ(AutoLevels(null), 0);

    // A colour keeps its Cb and Cr while Y is stretched: (255,0,0) has Y 76,
    // Cb 85, Cr 255; with levels 0..76 its Y becomes 254.
    QImage colour(2, 1, QImage::Format_RGB888);
    colour.setPixel(0, 0, qRgb(0, 0, 0));
    colour.setPixel(1, 0, qRgb(255, 0, 0));
    ASSERT_EQ(AutoLevels(colour), 1);
    EXPECT_EQ(colour.format(), QImage::Format_RGB32);
    EXPECT_EQ(colour.pixel(0, 0), qRgb(0, 0, 0));
    EXPECT_EQ(colour.pixel(1, 0) & 0xFFFFFF, YCbCrToRgb(254u << 16 | 85 << 8 | 255));
}

// Every colour's way through Y, Cb and Cr: the stretched Y with the
// colour's own Cb and Cr, each step truncated as the conversions do. Two
// colour cubes make less than one percent of the picture, greys of 40 and
// 200 the rest, so the levels are 40 and 200.
TEST(AutoLevels, ColoursKeepTheirChromaExactly)
{
    std::vector<QRgb> colours;
    for (int start : {0, 8})
        for (int r = start; r < 256; r += 17)
            for (int g = start; g < 256; g += 17)
                for (int b = start; b < 256; b += 17)
                    colours.push_back(qRgb(r, g, b));
    QImage image(900, 900, QImage::Format_RGB32);
    const int total = image.width() * image.height();
    ASSERT_LT(static_cast<int>(colours.size()) * 100, total);
    for (int i = 0; i < total; ++i) {
        const int grey = i % 2 ? 40 : 200;
        image.setPixel(i % image.width(), i / image.width(),
                       i < static_cast<int>(colours.size()) ? colours[i] : qRgb(grey, grey, grey));
    }
    ASSERT_EQ(AutoLevels(image), 1);
    for (int i = 0; i < static_cast<int>(colours.size()); ++i) {
        const uint32_t ycc = RgbToYCbCr(colours[i] & 0xFFFFFF);
        const int y = static_cast<int>(ycc >> 16);
        const int level = y < 40 ? 0 : y > 200 ? 255 : (y - 40) * 254 / 160;
        const uint32_t expected = 0xFF000000u | YCbCrToRgb(static_cast<uint32_t>(level) << 16 | (ycc & 0xFFFF));
        const QRgb got = image.pixel(i % image.width(), i / image.width());
        ASSERT_EQ(got, expected) << "colour " << qRed(colours[i]) << "," << qGreen(colours[i]) << ","
                                 << qBlue(colours[i]);
    }
}

// Every colour once, in a picture of camera size and an odd width, each
// pixel against the conversions with levels counted here, pixel by pixel:
// the histogram of neighbouring pairs and the stretch in wide lanes give
// what one colour at a time gives.
TEST(AutoLevels, EveryColourInACameraSizedPicture)
{
    const int width = 4099;   // rows end off the lanes' step
    const int total = 1 << 24;
    QImage image(width, (total + width - 1) / width, QImage::Format_RGB32);
    image.fill(qRgb(0, 0, 0));
    // Colours in a scrambled order, so neighbours differ as in a busy photo.
    for (int i = 0; i < total; ++i)
        reinterpret_cast<QRgb*>(image.scanLine(i / width))[i % width] =
            0xFF000000u | ((static_cast<uint32_t>(i) * 2654435761u) & 0xFFFFFF);
    const QImage source = image;
    ASSERT_EQ(AutoLevels(image), 1);

    std::array<int64_t, 256> histogram{};
    for (int y = 0; y < source.height(); ++y)
        for (int x = 0; x < width; ++x) {
            const QRgb p = reinterpret_cast<const QRgb*>(source.constScanLine(y))[x];
            ++histogram[(306 * qRed(p) + 601 * qGreen(p) + 117 * qBlue(p)) >> 10];
        }
    const int64_t clip = static_cast<int64_t>(width) * source.height() / 100;
    int low = 0;
    for (int64_t count = 0; (count += histogram[low]) <= clip;)
        ++low;
    int high = 255;
    for (int64_t count = 0; (count += histogram[high]) <= clip;)
        --high;
    ASSERT_LT(low, high);
    for (int y = 0; y < source.height(); ++y)
        for (int x = 0; x < width; ++x) {
            const uint32_t ycc = RgbToYCbCr(reinterpret_cast<const QRgb*>(source.constScanLine(y))[x] & 0xFFFFFF);
            const int v = static_cast<int>(ycc >> 16);
            const int level = v < low ? 0 : v > high ? 255 : (v - low) * 254 / (high - low);
            const uint32_t expected = 0xFF000000u | YCbCrToRgb(static_cast<uint32_t>(level) << 16 | (ycc & 0xFFFF));
            ASSERT_EQ(reinterpret_cast<const QRgb*>(image.constScanLine(y))[x], expected) << "at " << x << "," << y;
        }
}

TEST(YCbCr, TruncationAndClamping)
{
    struct Case {
        uint32_t in;
        uint32_t out;
    };
    const Case toYcc[] = {
        // Y = 76.245 -> 76; Cb = 85.06 -> 85; Cr = 255.63 -> 255.
        {0xFF0000, 76u << 16 | 85 << 8 | 255},
        // Y = 29.07 -> 29; Cb = 255.69 -> 255; Cr = 107.32 -> 107.
        {0x0000FF, 29u << 16 | 255 << 8 | 107},
        {0x808080, 128u << 16 | 128 << 8 | 128},
        {0xFFFFFF, 255u << 16 | 128 << 8 | 128},
    };
    for (const Case& c : toYcc)
        EXPECT_EQ(RgbToYCbCr(c.in), c.out) << std::hex << c.in;

    const Case toRgb[] = {
        // G = 100.688 -> 100 (truncated, not rounded); B = 96.46 -> 96.
        {100u << 16 | 126 << 8 | 128, 100u << 16 | 100 << 8 | 96},
        // B = -1.77 truncates to -1, then clamps to 0.
        {0u << 16 | 127 << 8 | 128, 0x000000},
        // R = 433.2 clamps to 255; G = 164.3 -> 164.
        {255u << 16 | 128 << 8 | 255, 255u << 16 | 164 << 8 | 255},
        // R = -179.6 -> 0; G = 91.39 -> 91.
        {0u << 16 | 128 << 8 | 0, 0u << 16 | 91 << 8 | 0},
    };
    for (const Case& c : toRgb)
        EXPECT_EQ(YCbCrToRgb(c.in), c.out) << std::hex << c.in;
}

TEST(ParseRgbText, Fields)
{
    struct Case {
        const char* text;
        uint32_t rgb;
    };
    const Case cases[] = {
        {"255,128,0", 0xFF8000},
        {"300,1,1", 44u << 16 | 1 << 8 | 1},
        {"7", 0x070000},
        {"", 0},
        {"a1b,2", 0x010200},
        {" 10 , 20 , 30 ", 0x0A141E},
        {"1,2,3,4", 0x010203},
        {",,9", 0x000009},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ParseRgbText(c.text), c.rgb) << '"' << c.text << '"';
    EXPECT_EQ(ParseRgbText(static_cast<const char*>(nullptr)), 0u);
}

TEST(ColorMatrix, OrderAndFifthColumn)
{
    // Appended: scale first, then shift: r * 2 + 0.1.
    ColorMatrix append;
    append.Scale(2, 1, 1, 1, 1);
    append.Translate(0.1f, 0, 0, 0, 1);
    EXPECT_FLOAT_EQ(append.m[0][0], 2.0f);
    EXPECT_FLOAT_EQ(append.m[4][0], 0.1f);
    // Prepended shift: shift first, then scale: (r + 0.1) * 2.
    ColorMatrix prepend;
    prepend.Scale(2, 1, 1, 1, 1);
    prepend.Translate(0.1f, 0, 0, 0, 0);
    EXPECT_FLOAT_EQ(prepend.m[0][0], 2.0f);
    EXPECT_FLOAT_EQ(prepend.m[4][0], 0.2f);

    ColorMatrix m;
    m.m[0][4] = 5.0f;
    m.m[0][1] = 3.0f;
    EXPECT_EQ(m.Multiply(nullptr, 1), 2);
    EXPECT_FLOAT_EQ(m.m[0][1], 3.0f);
    ColorMatrix twice;
    twice.Scale(2, 2, 2, 2, 1);
    twice.m[0][4] = 7.0f;
    EXPECT_EQ(m.Multiply(&twice, 1), 0);
    EXPECT_FLOAT_EQ(m.m[0][1], 6.0f);
    EXPECT_FLOAT_EQ(m.m[0][4], 5.0f);   // this matrix's fifth column stays
    EXPECT_EQ(m.Multiply(&m, 0), 0);    // with itself
    EXPECT_FLOAT_EQ(m.m[0][0], 4.0f);
}

TEST(ImageFilters, SepiaGreyBrightnessOnFourPixels)
{
    QImage sepia = TwoByTwo();
    ASSERT_EQ(MakeSepiaImage(&sepia), 1);
    // (10,20,30): 24.98, 22.25, 17.33; white: 344, 306, 238.9; (200,100,40):
    // 163.06, 145.12, 113.04.
    ExpectPixels(sepia, {qRgba(25, 22, 17, 255), qRgba(255, 255, 239, 255), qRgba(0, 0, 0, 255),
                         qRgba(163, 145, 113, 128)});

    QImage grey = TwoByTwo();
    ASSERT_EQ(MakeGrayImage(&grey), 1);
    // 3 + 11.8 + 3.3; 255; 0; 60 + 59 + 4.4.
    ExpectPixels(grey, {qRgba(18, 18, 18, 255), qRgba(255, 255, 255, 255), qRgba(0, 0, 0, 255),
                        qRgba(123, 123, 123, 128)});

    // Contrast 0.8, brightness +0.2, then gamma 1.5: x = v / 255 * 0.8 + 0.2.
    ColorMatrix brightness;
    brightness.Scale(0.8f, 0.8f, 0.8f, 1, 0);
    brightness.Translate(0.2f, 0.2f, 0.2f, 0, 1);
    QImage plain = GreyRow({0, 100, 200, 255});
    ASSERT_EQ(ApplyColorMatrix(plain, brightness), 1);
    ExpectPixels(plain, {qRgba(51, 51, 51, 200), qRgba(131, 131, 131, 200), qRgba(211, 211, 211, 200),
                         qRgba(255, 255, 255, 200)});
    QImage gamma = GreyRow({0, 100, 200, 255});
    ASSERT_EQ(ApplyColorMatrix(gamma, brightness, 1.5f), 1);
    // 22.8, 93.9, 191.9, 255.
    ExpectPixels(gamma, {qRgba(23, 23, 23, 200), qRgba(94, 94, 94, 200), qRgba(192, 192, 192, 200),
                         qRgba(255, 255, 255, 200)});
}

// A matrix whose alpha row adds to a colour is no per-channel table: the
// alpha of each pixel counts.
TEST(ImageFilters, AlphaRowFeedsColour)
{
    ColorMatrix matrix;
    matrix.m[3][0] = 0.5f;
    QImage image(2, 1, QImage::Format_ARGB32);
    image.setPixel(0, 0, qRgba(100, 50, 0, 200));
    image.setPixel(1, 0, qRgba(100, 50, 0, 0));
    ASSERT_EQ(ApplyColorMatrix(image, matrix), 1);
    ExpectPixels(image, {qRgba(200, 50, 0, 200), qRgba(100, 50, 0, 0)});
}

TEST(ImageFilters, ConvertedCopyAndNull)
{
    QImage rgb(3, 2, QImage::Format_RGB888);
    rgb.fill(qRgb(10, 20, 30));
    ASSERT_EQ(MakeSepiaImage(&rgb), 1);
    EXPECT_EQ(rgb.format(), QImage::Format_ARGB32);
    EXPECT_EQ(rgb.size(), QSize(3, 2));

    QImage opaque(2, 2, QImage::Format_RGB32);
    opaque.fill(qRgb(10, 20, 30));
    ASSERT_EQ(MakeSepiaImage(&opaque), 1);
    EXPECT_EQ(opaque.format(), QImage::Format_ARGB32);
    EXPECT_EQ(opaque.pixel(1, 1), qRgba(25, 22, 17, 255));

    // Premultiplied pixels are read as their colour, not as the stored bytes.
    QImage premultiplied(1, 1, QImage::Format_ARGB32_Premultiplied);
    premultiplied.setPixel(0, 0, qPremultiply(qRgba(200, 100, 40, 128)));
    ASSERT_EQ(MakeGrayImage(&premultiplied), 1);
    const QRgb p = premultiplied.pixel(0, 0);
    EXPECT_NEAR(qRed(p), 123, 1);
    EXPECT_EQ(qAlpha(p), 128);

    QImage null;
    EXPECT_EQ(MakeSepiaImage(&null), 0);
    EXPECT_EQ(MakeGrayImage(nullptr), 0);
    EXPECT_EQ(ApplyColorMatrix(null, ColorMatrix()), 0);
}

TEST(ImageFilters, WorkerThreadsGiveTheSameResults)
{
    QImage source(64, 48, QImage::Format_RGB32);
    for (int y = 0; y < source.height(); ++y)
        for (int x = 0; x < source.width(); ++x)
            source.setPixel(x, y, qRgb(40 + x * 2, 60 + y * 3, (x * y) % 200));
    const auto run = [&source] {
        QImage image = source.copy();
        AutoFixImage(image);
        MakeSepiaImage(&image);
        MakeGrayImage(&image);
        return image;
    };
    const QImage expected = run();
    std::vector<QImage> results(4);
    std::vector<std::thread> threads;
    for (QImage& result : results)
        threads.emplace_back([&result, &run] { result = run(); });
    for (std::thread& t : threads)
        t.join();
    for (const QImage& result : results)
        EXPECT_EQ(result, expected);
}
