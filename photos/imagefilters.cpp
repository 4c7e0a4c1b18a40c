#include "photos/imagefilters.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

namespace fw {

namespace {

int Clamp255(int v)
{
    return std::clamp(v, 0, 255);
}

// The pixel loops read and write 32-bit (A)RGB without premultiplied alpha.
bool ToRgb32(QImage& image)
{
    if (image.isNull())
        return false;
    if (image.format() != QImage::Format_ARGB32 && image.format() != QImage::Format_RGB32)
        image = image.convertToFormat(image.hasAlphaChannel() ? QImage::Format_ARGB32 : QImage::Format_RGB32);
    return !image.isNull();
}

// One output channel of a colour matrix as three lookups and a constant, in
// 1/4096 of a level.
constexpr int kFix = 4096;
constexpr int kLimit = 1 << 28;   // keeps a sum of five entries inside int

int FixEntry(double value)
{
    return static_cast<int>(std::clamp(std::lround(value * kFix), -static_cast<long>(kLimit),
                                       static_cast<long>(kLimit)));
}

} // namespace

// ---- Colour matrix ----------------------------------------------------------------

void ColorMatrix::SetIdentity()
{
    for (int r = 0; r < 5; ++r)
        for (int c = 0; c < 5; ++c)
            m[r][c] = r == c ? 1.0f : 0.0f;
}

int ColorMatrix::Multiply(const ColorMatrix* other, int order)
{
    if (!other)
        return 2;
    const ColorMatrix self = *this;
    const ColorMatrix right = *other;
    const ColorMatrix& a = order == 1 ? self : right;
    const ColorMatrix& b = order == 1 ? right : self;
    for (int r = 0; r < 5; ++r) {
        for (int c = 0; c < 4; ++c) {
            float sum = 0.0f;
            for (int k = 0; k < 5; ++k)
                sum += a.m[r][k] * b.m[k][c];
            m[r][c] = sum;
        }
    }
    return 0;
}

int ColorMatrix::Scale(float r, float g, float b, float a, int order)
{
    ColorMatrix scale;
    scale.m[0][0] = r;
    scale.m[1][1] = g;
    scale.m[2][2] = b;
    scale.m[3][3] = a;
    return Multiply(&scale, order);
}

int ColorMatrix::Translate(float r, float g, float b, float a, int order)
{
    ColorMatrix shift;
    shift.m[4][0] = r;
    shift.m[4][1] = g;
    shift.m[4][2] = b;
    shift.m[4][3] = a;
    return Multiply(&shift, order);
}

// ---- Colour conversions -----------------------------------------------------------

// In thousandths, so the truncation is that of the exact value (integer
// division truncates toward zero).
uint32_t RgbToYCbCr(uint32_t rgb)
{
    const int r = (rgb >> 16) & 0xFF;
    const int g = (rgb >> 8) & 0xFF;
    const int b = rgb & 0xFF;
    const int y = Clamp255((299 * r + 587 * g + 114 * b) / 1000);
    const int cb = Clamp255(((b - y) * 565 + 128000) / 1000);
    const int cr = Clamp255(((r - y) * 713 + 128000) / 1000);
    return static_cast<uint32_t>(y << 16 | cb << 8 | cr);
}

uint32_t YCbCrToRgb(uint32_t ycbcr)
{
    const int y = (ycbcr >> 16) & 0xFF;
    const int cb = ((ycbcr >> 8) & 0xFF) - 128;
    const int cr = (ycbcr & 0xFF) - 128;
    const int r = Clamp255((1000 * y + 1403 * cr) / 1000);
    const int g = Clamp255((1000 * y - 344 * cb - 714 * cr) / 1000);
    const int b = Clamp255((1000 * y + 1770 * cb) / 1000);
    return static_cast<uint32_t>(r << 16 | g << 8 | b);
}

uint32_t ParseRgbText(std::string_view text)
{
    uint32_t fields[3] = {0, 0, 0};
    size_t field = 0;
    for (char ch : text) {
        if (ch == ',') {
            ++field;
        } else if (ch >= '0' && ch <= '9' && field < 3) {
            fields[field] = (fields[field] * 10 + static_cast<uint32_t>(ch - '0')) & 0xFF;
        }
    }
    return fields[0] << 16 | fields[1] << 8 | fields[2];
}

uint32_t ParseRgbText(const char* text)
{
    return text ? ParseRgbText(std::string_view(text)) : 0;
}

// ---- Levels -----------------------------------------------------------------------

namespace {

// Low and high levels: the first level from each end whose running count
// passes clip; 255 and 0 when none does.
void FindLevels(const std::array<int64_t, 256>& histogram, int64_t clip, int& low, int& high)
{
    low = 255;
    int64_t count = 0;
    for (int i = 0; i <= 254; ++i) {
        count += histogram[i];
        if (count > clip) {
            low = i;
            break;
        }
    }
    high = 0;
    count = 0;
    for (int j = 255; j >= 1; --j) {
        count += histogram[j];
        if (count > clip) {
            high = j;
            break;
        }
    }
}

} // namespace

int AutoLevels(QImage& image)
{
    if (!ToRgb32(image))
        return 0;
    const int width = image.width();
    const int height = image.height();
    // Four counts side by side: neighbouring pixels of one level would
    // otherwise wait on each other's increment.
    std::array<std::array<uint32_t, 256>, 4> counts{};
    for (int y = 0; y < height; ++y) {
        const auto* line = reinterpret_cast<const QRgb*>(image.constScanLine(y));
        int x = 0;
        for (; x + 4 <= width; x += 4)
            for (int k = 0; k < 4; ++k) {
                const QRgb p = line[x + k];
                ++counts[k][(306 * qRed(p) + 601 * qGreen(p) + 117 * qBlue(p)) >> 10];
            }
        for (; x < width; ++x) {
            const QRgb p = line[x];
            ++counts[0][(306 * qRed(p) + 601 * qGreen(p) + 117 * qBlue(p)) >> 10];
        }
    }
    std::array<int64_t, 256> histogram{};
    for (int v = 0; v < 256; ++v)
        histogram[v] = int64_t {counts[0][v]} + counts[1][v] + counts[2][v] + counts[3][v];
    int low = 0;
    int high = 0;
    FindLevels(histogram, static_cast<int64_t>(width) * height / 100, low, high);
    if (low == high) {
        FindLevels(histogram, 0, low, high);
        if (low == high)
            return 1;
    }
    // The stretched range tops out at 254.
    std::array<int, 256> table{};
    for (int v = 0; v < 256; ++v) {
        if (v < low)
            table[v] = 0;
        else if (v > high)
            table[v] = 255;
        else
            table[v] = (v - low) * 254 / (high - low);
    }
    // The same arithmetic as RgbToYCbCr and YCbCrToRgb, in tables: Cb and Cr
    // come from the colour's distance to Y, so red is a function of Y and
    // red alone, blue of Y and blue, and green the new Y's share plus one
    // term each for Cb and Cr. A camera picture has millions of pixels.
    std::vector<uint8_t> redOf(256 * 256);
    std::vector<uint8_t> blueOf(256 * 256);
    std::array<int, 256> greenOfY{};
    std::array<int, 511> greenOfB{};
    std::array<int, 511> greenOfR{};
    for (int d = -255; d <= 255; ++d) {
        greenOfB[d + 255] = -344 * (Clamp255((d * 565 + 128000) / 1000) - 128);
        greenOfR[d + 255] = -714 * (Clamp255((d * 713 + 128000) / 1000) - 128);
    }
    for (int luma = 0; luma < 256; ++luma) {
        const int level = table[luma];
        greenOfY[luma] = 1000 * level;
        for (int c = 0; c < 256; ++c) {
            const int cb = Clamp255(((c - luma) * 565 + 128000) / 1000);
            const int cr = Clamp255(((c - luma) * 713 + 128000) / 1000);
            redOf[luma << 8 | c] = static_cast<uint8_t>(Clamp255((1000 * level + 1403 * (cr - 128)) / 1000));
            blueOf[luma << 8 | c] = static_cast<uint8_t>(Clamp255((1000 * level + 1770 * (cb - 128)) / 1000));
        }
    }
    for (int y = 0; y < height; ++y) {
        auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < width; ++x) {
            const QRgb p = line[x];
            const int r = qRed(p), g = qGreen(p), b = qBlue(p);
            const int luma = (299 * r + 587 * g + 114 * b) / 1000;
            const int green = Clamp255((greenOfY[luma] + greenOfB[b - luma + 255] + greenOfR[r - luma + 255]) / 1000);
            line[x] = (p & 0xFF000000u) | static_cast<uint32_t>(redOf[luma << 8 | r]) << 16
                      | static_cast<uint32_t>(green) << 8 | blueOf[luma << 8 | b];
        }
    }
    return 1;
}

int AutoFixImage(QImage& image)
{
    return AutoLevels(image);
}

// ---- Colour matrix on pixels ------------------------------------------------------

int ApplyColorMatrix(QImage& image, const ColorMatrix& matrix, float gamma)
{
    if (!ToRgb32(image))
        return 0;
    // tables[k][c][v]: input channel k (r, g, b, a) at level v into output c.
    std::vector<std::array<std::array<int, 256>, 3>> tables(4);
    int base[3];
    for (int c = 0; c < 3; ++c) {
        base[c] = FixEntry(255.0 * matrix.m[4][c]);
        for (int k = 0; k < 4; ++k)
            for (int v = 0; v < 256; ++v)
                tables[k][c][v] = FixEntry(static_cast<double>(v) * matrix.m[k][c]);
    }
    // Clamped sums in 1/16 of a level, through gamma, to a level.
    constexpr int kSteps = 255 * 16;
    std::vector<uint8_t> levels(kSteps + 1);
    for (int i = 0; i <= kSteps; ++i) {
        const double x = static_cast<double>(i) / kSteps;
        const double out = gamma == 1.0f ? x : std::pow(x, static_cast<double>(gamma));
        levels[i] = static_cast<uint8_t>(std::clamp(std::lround(out * 255.0), 0L, 255L));
    }
    const bool useAlpha = matrix.m[3][0] != 0.0f || matrix.m[3][1] != 0.0f || matrix.m[3][2] != 0.0f;
    const auto level = [&](int sum) { return levels[std::clamp(sum, 0, 255 * kFix) >> 8]; };
    const int width = image.width();
    bool diagonal = !useAlpha;
    for (int k = 0; k < 3; ++k)
        for (int c = 0; c < 3; ++c)
            diagonal = diagonal && (k == c || matrix.m[k][c] == 0.0f);
    if (diagonal) {
        // Each channel from itself alone (brightness, contrast): one table
        // per channel holds the whole result.
        std::array<std::array<uint8_t, 256>, 3> out{};
        for (int c = 0; c < 3; ++c)
            for (int v = 0; v < 256; ++v)
                out[c][v] = level(base[c] + tables[c][c][v]);
        for (int y = 0; y < image.height(); ++y) {
            auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
            for (int x = 0; x < width; ++x) {
                const QRgb p = line[x];
                line[x] = (p & 0xFF000000u) | static_cast<uint32_t>(out[0][qRed(p)]) << 16
                          | static_cast<uint32_t>(out[1][qGreen(p)]) << 8 | out[2][qBlue(p)];
            }
        }
        return 1;
    }
    // The three outputs of an input level side by side, so one pixel's sums
    // are four additions of four lanes.
    using Lanes = int32_t __attribute__((vector_size(16)));
    std::vector<std::array<Lanes, 256>> lanes(4);
    for (int k = 0; k < 4; ++k)
        for (int v = 0; v < 256; ++v)
            lanes[k][v] = Lanes {tables[k][0][v], tables[k][1][v], tables[k][2][v], 0};
    const Lanes start {base[0], base[1], base[2], 0};
    const Lanes low {0, 0, 0, 0};
    const Lanes high {255 * kFix, 255 * kFix, 255 * kFix, 0};
    for (int y = 0; y < image.height(); ++y) {
        auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < width; ++x) {
            const QRgb p = line[x];
            const int a = qAlpha(p);
            Lanes sum = start + lanes[0][qRed(p)] + lanes[1][qGreen(p)] + lanes[2][qBlue(p)];
            if (useAlpha)
                sum += lanes[3][a];
            sum = sum < low ? low : sum;
            sum = sum > high ? high : sum;
            sum >>= 8;
            line[x] = qRgba(levels[sum[0]], levels[sum[1]], levels[sum[2]], a);
        }
    }
    return 1;
}

namespace {

int MakeMatrixImage(QImage* image, const float (&rows)[3][3])
{
    if (!image || image->isNull())
        return 0;
    // Taken over, not copied: a camera picture is large. 32-bit RGB is
    // 32-bit ARGB with opaque alpha, so it needs no conversion.
    QImage work = std::move(*image);
    if (work.format() == QImage::Format_RGB32) {
        work.reinterpretAsFormat(QImage::Format_ARGB32);
    } else if (work.format() != QImage::Format_ARGB32) {
        QImage converted = work.convertToFormat(QImage::Format_ARGB32);
        if (converted.isNull()) {
            *image = std::move(work);
            return 0;
        }
        work = std::move(converted);
    }
    ColorMatrix matrix;
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c)
            matrix.m[r][c] = rows[r][c];
    ApplyColorMatrix(work, matrix);
    *image = std::move(work);
    return 1;
}

} // namespace

int MakeSepiaImage(QImage* image)
{
    static constexpr float kSepia[3][3] = {
        {0.393f, 0.349f, 0.272f},
        {0.769f, 0.686f, 0.534f},
        {0.189f, 0.168f, 0.131f},
    };
    return MakeMatrixImage(image, kSepia);
}

int MakeGrayImage(QImage* image)
{
    static constexpr float kGray[3][3] = {
        {0.3f, 0.3f, 0.3f},
        {0.59f, 0.59f, 0.59f},
        {0.11f, 0.11f, 0.11f},
    };
    return MakeMatrixImage(image, kGray);
}

} // namespace fw
