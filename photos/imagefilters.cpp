#include "photos/imagefilters.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

#if defined(__x86_64__)
// GCC 12's AVX-512 headers start vectors from a self-initialised
// "undefined" value, which -Wmaybe-uninitialized reports at every use.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#include <immintrin.h>
#pragma GCC diagnostic pop
#endif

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

bool HasAvx2()
{
#if defined(__x86_64__)
    static const bool avx2 = __builtin_cpu_supports("avx2");
    return avx2;
#else
    return false;
#endif
}

bool HasAvx512()
{
#if defined(__x86_64__)
    static const bool avx512 = __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw");
    return avx512;
#else
    return false;
#endif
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

// Stretching Y keeps each colour's Cb and Cr, with the same arithmetic as
// RgbToYCbCr and YCbCrToRgb. Cb and Cr come from the colour's distance to
// Y, and since the new Y times 1000 is a whole number of thousandths, each
// output is the new Y plus a floored share of Cb and Cr (the clamp to 0
// absorbs truncation toward zero). Indexed by that distance + 255, each
// entry holds red's (or blue's) own share in levels + 256 in its low nine
// bits and its share of green, in thousandths, above them.
struct ChromaShares {
    std::array<int32_t, 511> ofRed;
    std::array<int32_t, 511> ofBlue;
};

// floor(v / 1000) for v >= 0 and below 2^18 + 8, in a multiply and shifts
// that vectorise: v / 8 / 125 with 125 as a reciprocal (checked exact).
constexpr uint32_t Div1000(uint32_t v)
{
    return ((v >> 3) * 33555u) >> 22;
}
// The green shares' sum lies within +-136000.
constexpr int kGreenBias = 136000;

ChromaShares MakeChromaShares()
{
    const auto floorDiv1000 = [](int v) { return static_cast<int>(static_cast<unsigned>(v + 1000000) / 1000u) - 1000; };
    ChromaShares shares{};
    for (int d = -255; d <= 255; ++d) {
        const int cb = Clamp255((d * 565 + 128000) / 1000) - 128;
        const int cr = Clamp255((d * 713 + 128000) / 1000) - 128;
        shares.ofRed[d + 255] = -714 * cr * 512 + floorDiv1000(1403 * cr) + 256;
        shares.ofBlue[d + 255] = -344 * cb * 512 + floorDiv1000(1770 * cb) + 256;
    }
    return shares;
}

// Four counts side by side: neighbouring pixels of one level would
// otherwise wait on each other's increment.
using LumaCounts = std::array<std::array<uint32_t, 256>, 4>;

// Y's weights: in 1/1024 for the histogram, in 1/1000 (exact) for the stretch.
constexpr int kCountRed = 306, kCountGreen = 601, kCountBlue = 117;
constexpr int kLumaRed = 299, kLumaGreen = 587, kLumaBlue = 114;

uint32_t HistogramLuma(QRgb p)
{
    return (kCountRed * qRed(p) + kCountGreen * qGreen(p) + kCountBlue * qBlue(p)) >> 10;
}

void CountLumaPixels(const QRgb* line, int from, int to, LumaCounts& counts)
{
    int x = from;
    for (; x + 4 <= to; x += 4)
        for (int k = 0; k < 4; ++k)
            ++counts[k][HistogramLuma(line[x + k])];
    for (; x < to; ++x)
        ++counts[0][HistogramLuma(line[x])];
}

void StretchLumaPixels(QRgb* line, int from, int to, const int32_t* levels, const ChromaShares& shares)
{
    for (int x = from; x < to; ++x) {
        const QRgb p = line[x];
        const int r = qRed(p), g = qGreen(p), b = qBlue(p);
        const int luma = static_cast<int>(Div1000(static_cast<uint32_t>(kLumaRed * r + kLumaGreen * g + kLumaBlue * b)));
        const int level = levels[luma];
        const int32_t red = shares.ofRed[r - luma + 255];
        const int32_t blue = shares.ofBlue[b - luma + 255];
        const int green = static_cast<int>(Div1000(static_cast<uint32_t>((red >> 9) + (blue >> 9) + kGreenBias)));
        const auto clamped = [](int v) { return static_cast<uint32_t>(Clamp255(v)); };
        line[x] = (p & 0xFF000000u) | clamped(level + (red & 511) - 256) << 16
                  | clamped(level + green - kGreenBias / 1000) << 8 | clamped(level + (blue & 511) - 256);
    }
}

#if defined(__x86_64__)
#define FW_AVX2 __attribute__((target("avx2"), always_inline)) inline

FW_AVX2 __m256i Div1000x8(__m256i v)
{
    return _mm256_srli_epi32(_mm256_mullo_epi32(_mm256_srli_epi32(v, 3), _mm256_set1_epi32(33555)), 22);
}

FW_AVX2 __m256i ClampLevelx8(__m256i v)
{
    return _mm256_min_epi32(_mm256_max_epi32(v, _mm256_setzero_si256()), _mm256_set1_epi32(255));
}

// Eight pixels at a time; a camera picture has millions. Each returns how
// many pixels it did (whole groups of eight).
__attribute__((target("avx2"))) int CountLumaAvx2(const QRgb* line, int width, LumaCounts& counts)
{
    const __m256i lowBytes = _mm256_set1_epi32(0x00FF00FF);
    const __m256i blueRedWeights = _mm256_set1_epi32(kCountRed << 16 | kCountBlue);
    const __m256i greenWeight = _mm256_set1_epi32(kCountGreen);
    alignas(32) uint32_t lumas[8];
    int x = 0;
    for (; x + 8 <= width; x += 8) {
        const __m256i p = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(line + x));
        const __m256i sum = _mm256_add_epi32(_mm256_madd_epi16(_mm256_and_si256(p, lowBytes), blueRedWeights),
                                             _mm256_madd_epi16(_mm256_and_si256(_mm256_srli_epi32(p, 8), lowBytes),
                                                               greenWeight));
        _mm256_store_si256(reinterpret_cast<__m256i*>(lumas), _mm256_srli_epi32(sum, 10));
        for (int k = 0; k < 8; ++k)
            ++counts[k & 3][lumas[k]];
    }
    return x;
}

__attribute__((target("avx2"))) int StretchLumaAvx2(QRgb* line, int width, const int32_t* levels,
                                                    const ChromaShares& shares)
{
    const __m256i lowBytes = _mm256_set1_epi32(0x00FF00FF);
    const __m256i blueRedWeights = _mm256_set1_epi32(kLumaRed << 16 | kLumaBlue);
    const __m256i greenWeight = _mm256_set1_epi32(kLumaGreen);
    const __m256i distance = _mm256_set1_epi32(255);
    const __m256i ownMask = _mm256_set1_epi32(511);
    const __m256i ownBias = _mm256_set1_epi32(256);
    const __m256i greenBias = _mm256_set1_epi32(kGreenBias);
    const __m256i greenLevels = _mm256_set1_epi32(kGreenBias / 1000);
    const __m256i top = _mm256_set1_epi32(255);
    const __m256i alphaMask = _mm256_set1_epi32(static_cast<int>(0xFF000000u));
    int x = 0;
    for (; x + 8 <= width; x += 8) {
        const __m256i p = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(line + x));
        const __m256i blueRed = _mm256_and_si256(p, lowBytes);
        const __m256i greenAlpha = _mm256_and_si256(_mm256_srli_epi32(p, 8), lowBytes);
        const __m256i luma = Div1000x8(_mm256_add_epi32(_mm256_madd_epi16(blueRed, blueRedWeights),
                                                      _mm256_madd_epi16(greenAlpha, greenWeight)));
        const __m256i level = _mm256_i32gather_epi32(levels, luma, 4);
        const __m256i red = _mm256_i32gather_epi32(
            shares.ofRed.data(), _mm256_add_epi32(_mm256_sub_epi32(_mm256_srli_epi32(blueRed, 16), luma), distance), 4);
        const __m256i blue = _mm256_i32gather_epi32(
            shares.ofBlue.data(),
            _mm256_add_epi32(_mm256_sub_epi32(_mm256_and_si256(blueRed, top), luma), distance), 4);
        const __m256i levelLessBias = _mm256_sub_epi32(level, ownBias);
        const __m256i r = ClampLevelx8(_mm256_add_epi32(levelLessBias, _mm256_and_si256(red, ownMask)));
        const __m256i b = ClampLevelx8(_mm256_add_epi32(levelLessBias, _mm256_and_si256(blue, ownMask)));
        const __m256i greenShare = Div1000x8(
            _mm256_add_epi32(_mm256_add_epi32(_mm256_srai_epi32(red, 9), _mm256_srai_epi32(blue, 9)), greenBias));
        const __m256i g = ClampLevelx8(_mm256_sub_epi32(_mm256_add_epi32(level, greenShare), greenLevels));
        const __m256i out = _mm256_or_si256(
            _mm256_or_si256(_mm256_and_si256(p, alphaMask), _mm256_slli_epi32(r, 16)),
            _mm256_or_si256(_mm256_slli_epi32(g, 8), b));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(line + x), out);
    }
    return x;
}
#undef FW_AVX2

#define FW_AVX512 __attribute__((target("avx512f,avx512bw"), always_inline)) inline

FW_AVX512 __m512i Div1000x16(__m512i v)
{
    return _mm512_srli_epi32(_mm512_mullo_epi32(_mm512_srli_epi32(v, 3), _mm512_set1_epi32(33555)), 22);
}

// floor(v / 1000) for v >= 0 and below 511992: v / 8 / 125 with a finer
// reciprocal whose product still fits 32 bits there (checked exact).
FW_AVX512 __m512i Div1000Widex16(__m512i v)
{
    return _mm512_srli_epi32(_mm512_mullo_epi32(_mm512_srli_epi32(v, 3), _mm512_set1_epi32(67109)), 23);
}

FW_AVX512 __m512i ClampLevelx16(__m512i v)
{
    return _mm512_min_epi32(_mm512_max_epi32(v, _mm512_setzero_si512()), _mm512_set1_epi32(255));
}

FW_AVX512 __m512i LumaSumx16(__m512i p, int red, int green, int blue)
{
    const __m512i lowBytes = _mm512_set1_epi32(0x00FF00FF);
    return _mm512_add_epi32(_mm512_madd_epi16(_mm512_and_si512(p, lowBytes), _mm512_set1_epi32(red << 16 | blue)),
                            _mm512_madd_epi16(_mm512_and_si512(_mm512_srli_epi32(p, 8), lowBytes),
                                              _mm512_set1_epi32(green)));
}

// Cr (weight 713) or Cb (565) of a colour's distance to Y, less 128, as
// RgbToYCbCr truncates and clamps it: a sum at 256000 or above clamps to
// 255 anyway, so it is cut there and stays in Div1000's range.
FW_AVX512 __m512i Chromax16(__m512i distance, int weight)
{
    __m512i v = _mm512_add_epi32(_mm512_mullo_epi32(distance, _mm512_set1_epi32(weight)), _mm512_set1_epi32(128000));
    v = _mm512_min_epi32(_mm512_max_epi32(v, _mm512_setzero_si512()), _mm512_set1_epi32(255999));
    return _mm512_sub_epi32(Div1000x16(v), _mm512_set1_epi32(128));
}

// floor(v / 1000) for v above -1000 * bias.
FW_AVX512 __m512i FloorShare1000x16(__m512i v, int bias)
{
    return _mm512_sub_epi32(Div1000Widex16(_mm512_add_epi32(v, _mm512_set1_epi32(bias * 1000))),
                            _mm512_set1_epi32(bias));
}

// Sixteen pixels at a time where the processor has the width: each
// luminance pair of neighbours counted once in a table of pairs, half the
// increments of one count a pixel; the table is summed up afterwards.
__attribute__((target("avx512f,avx512bw"))) int CountLumaPairsAvx512(const QRgb* line, int width, uint32_t* pairs)
{
    alignas(64) uint64_t index[8];
    int x = 0;
    for (; x + 16 <= width; x += 16) {
        const __m512i p = _mm512_loadu_si512(line + x);
        const __m512i luma = _mm512_srli_epi32(LumaSumx16(p, kCountRed, kCountGreen, kCountBlue), 10);
        // Each 64-bit lane: the first pixel's level << 8 | the second's.
        const __m512i pair = _mm512_or_si512(_mm512_and_si512(_mm512_slli_epi64(luma, 8), _mm512_set1_epi64(0xFF00)),
                                             _mm512_srli_epi64(luma, 32));
        _mm512_store_si512(index, pair);
        for (int k = 0; k < 8; ++k)
            ++pairs[index[k]];
    }
    return x;
}

// Cb and Cr worked out in lanes rather than gathered from the share
// tables: at sixteen lanes the arithmetic is cheaper than three gathers.
__attribute__((target("avx512f,avx512bw"))) int StretchLumaAvx512(QRgb* line, int width, const int32_t* levels)
{
    const __m512i top = _mm512_set1_epi32(255);
    const __m512i alphaMask = _mm512_set1_epi32(static_cast<int>(0xFF000000u));
    int x = 0;
    for (; x + 16 <= width; x += 16) {
        const __m512i p = _mm512_loadu_si512(line + x);
        const __m512i luma = Div1000x16(LumaSumx16(p, kLumaRed, kLumaGreen, kLumaBlue));
        const __m512i level = _mm512_i32gather_epi32(luma, levels, 4);
        const __m512i cr = Chromax16(_mm512_sub_epi32(_mm512_and_si512(_mm512_srli_epi32(p, 16), top), luma), 713);
        const __m512i cb = Chromax16(_mm512_sub_epi32(_mm512_and_si512(p, top), luma), 565);
        // The shares' biases keep each sum above zero: |1403 cr| < 180000,
        // |1770 cb| < 227000, |714 cr + 344 cb| < 137000.
        const __m512i r = ClampLevelx16(
            _mm512_add_epi32(level, FloorShare1000x16(_mm512_mullo_epi32(cr, _mm512_set1_epi32(1403)), 180)));
        const __m512i b = ClampLevelx16(
            _mm512_add_epi32(level, FloorShare1000x16(_mm512_mullo_epi32(cb, _mm512_set1_epi32(1770)), 227)));
        const __m512i greenSum = _mm512_add_epi32(_mm512_mullo_epi32(cr, _mm512_set1_epi32(-714)),
                                                  _mm512_mullo_epi32(cb, _mm512_set1_epi32(-344)));
        const __m512i g = ClampLevelx16(_mm512_add_epi32(level, FloorShare1000x16(greenSum, 137)));
        const __m512i out = _mm512_or_si512(_mm512_or_si512(_mm512_and_si512(p, alphaMask), _mm512_slli_epi32(r, 16)),
                                            _mm512_or_si512(_mm512_slli_epi32(g, 8), b));
        _mm512_storeu_si512(line + x, out);
    }
    return x;
}
#undef FW_AVX512
#endif

void CountLumaRow(const QRgb* line, int width, LumaCounts& counts)
{
    int done = 0;
#if defined(__x86_64__)
    if (HasAvx2())
        done = CountLumaAvx2(line, width, counts);
#endif
    CountLumaPixels(line, done, width, counts);
}

void StretchLumaRow(QRgb* line, int width, const int32_t* levels, const ChromaShares& shares)
{
    int done = 0;
#if defined(__x86_64__)
    if (HasAvx512())
        done = StretchLumaAvx512(line, width, levels);
    else if (HasAvx2())
        done = StretchLumaAvx2(line, width, levels, shares);
#endif
    StretchLumaPixels(line, done, width, levels, shares);
}

// The count of each level of Y (weights in 1/1024) over the picture.
std::array<int64_t, 256> LumaHistogram(const QImage& image)
{
    const int width = image.width();
    const int height = image.height();
    LumaCounts counts{};
    std::vector<uint32_t> pairs;
#if defined(__x86_64__)
    // The pairs' table costs its clearing and summing: worth it on a photo,
    // not on an icon. Pairs of a picture within the reader's limit fit 32 bits.
    if (HasAvx512() && static_cast<int64_t>(width) * height >= (int64_t {1} << 16))
        pairs.assign(size_t {1} << 16, 0);
#endif
    for (int y = 0; y < height; ++y) {
        const auto* line = reinterpret_cast<const QRgb*>(image.constScanLine(y));
        int done = 0;
#if defined(__x86_64__)
        if (!pairs.empty())
            done = CountLumaPairsAvx512(line, width, pairs.data());
#endif
        if (done == 0)
            CountLumaRow(line, width, counts);
        else
            CountLumaPixels(line, done, width, counts);
    }
    std::array<int64_t, 256> histogram{};
    for (int v = 0; v < 256; ++v)
        histogram[v] = int64_t {counts[0][v]} + counts[1][v] + counts[2][v] + counts[3][v];
    if (!pairs.empty()) {
        for (int first = 0; first < 256; ++first) {
            const uint32_t* row = pairs.data() + first * 256;
            int64_t sum = 0;
            for (int second = 0; second < 256; ++second) {
                sum += row[second];
                histogram[second] += row[second];
            }
            histogram[first] += sum;
        }
    }
    return histogram;
}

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
    const std::array<int64_t, 256> histogram = LumaHistogram(image);
    int low = 0;
    int high = 0;
    FindLevels(histogram, static_cast<int64_t>(width) * height / 100, low, high);
    if (low == high) {
        FindLevels(histogram, 0, low, high);
        if (low == high)
            return 1;
    }
    // The stretched range tops out at 254.
    std::array<int32_t, 256> table{};
    for (int v = 0; v < 256; ++v) {
        if (v < low)
            table[v] = 0;
        else if (v > high)
            table[v] = 255;
        else
            table[v] = (v - low) * 254 / (high - low);
    }
    const ChromaShares shares = MakeChromaShares();
    for (int y = 0; y < height; ++y)
        StretchLumaRow(reinterpret_cast<QRgb*>(image.scanLine(y)), width, table.data(), shares);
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
