#include "core/pictureshrink.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <algorithm>
#include <cstdint>
#include <vector>

namespace fw {

namespace {

// Sums are taken by 16-bit multiplies keeping the high half. Down, a byte
// is taken doubled (b * 257, one unpack) and its weights are 1 << 15 to the
// whole, shrunk by 256 / 257 to match: a column sum has 7 fraction bits
// (255 << 7 and a half per tap still fit 16 bits). Across, weights are
// 1 << 16 to the whole and a new pixel's sum has 7 fraction bits again. A
// weight of 1 across, past 16 bits, is kept as the largest that fits, a
// loss the halves given back make good.
constexpr int64_t kOneDownTimes257 = int64_t{1} << 23;
constexpr int64_t kOneAcross = 1 << 16;
constexpr int kSumBits = 7;
// Each truncated product loses up to one unit of 1 / 128 of a level (a
// white pixel's nearly one, a black pixel's none), half a unit given back
// a tap; so that a plain colour, black or white, stays exactly that colour,
// the taps down and across together stay below 128 units.
constexpr int kMostTaps = 120;

#if defined(__SSE2__)
// A 128-bit constant kept aligned in a vector.
struct alignas(16) Lanes {
    uint16_t lane[8];

    __m128i Get() const { return _mm_load_si128(reinterpret_cast<const __m128i*>(lane)); }
};
#endif

// Which source pixels each new pixel covers, and by how much of itself: the
// same number for each new pixel (the last ones may weigh nothing), so that
// the loops over them run alike. Across, they are taken two at a time.
struct Taps {
    int from = 0, to = 0;
    int count = 0;                  // source pixels a new pixel takes
    std::vector<size_t> first;      // a new pixel's first source pixel
    std::vector<uint16_t> weight;   // count a new pixel, summing to 1
#if defined(__SSE2__)
    // The weights as the SIMD code multiplies by them: paired, a pair's two
    // weights each four times; else each weight eight times.
    std::vector<Lanes> lanes;
#endif

    const uint16_t* Weights(size_t i) const { return weight.data() + i * static_cast<size_t>(count); }
};

void MakeTaps(int from, int to, bool paired, Taps& taps)
{
    taps.from = from;
    taps.to = to;
    // Measured in 1/to of a source pixel: new pixel i covers
    // [i * from, (i + 1) * from), source pixel j covers [j * to, (j + 1) * to).
    const int64_t f = from, t = to;
    // Weights are (one / split) to the whole.
    const int64_t one = paired ? kOneAcross : kOneDownTimes257;
    const int64_t split = paired ? f : f * 257;
    const auto start = [&](int64_t i) { return static_cast<int>(i * f / t); };
    const auto end = [&](int64_t i) { return static_cast<int>(((i + 1) * f + t - 1) / t); };
    int covered = 1;
    for (int i = 0; i < to; ++i)
        covered = std::max(covered, end(i) - start(i));
    taps.count = paired ? (covered + 1) & ~1 : covered;
    taps.first.clear();
    taps.first.reserve(static_cast<size_t>(to));
    taps.weight.assign(static_cast<size_t>(to) * static_cast<size_t>(taps.count), 0);
    for (int i = 0; i < to; ++i) {
        // Kept within the source: a last pixel's taps may start before it.
        const int first = std::min(start(i), from - covered);
        taps.first.push_back(static_cast<size_t>(first));
        uint16_t* w = taps.weight.data() + static_cast<size_t>(i) * static_cast<size_t>(taps.count);
        // Each weight is the step between rounded running totals, so that
        // they sum to exactly 1 however many there are.
        int64_t share = 0, done = 0;
        for (int k = 0; k < covered; ++k) {
            const int64_t lo = std::max(i * f, (first + k) * t);
            const int64_t hi = std::min((i + 1) * f, (first + k + 1) * t);
            share += std::max<int64_t>(hi - lo, 0);
            const int64_t total = (share * one + split / 2) / split;
            w[k] = static_cast<uint16_t>(std::min<int64_t>(total - done, 0xFFFF));
            done = total;
        }
    }
#if defined(__SSE2__)
    taps.lanes.resize(paired ? taps.weight.size() / 2 : taps.weight.size());
    for (size_t i = 0; i < taps.lanes.size(); ++i)
        for (size_t l = 0; l < 8; ++l)
            taps.lanes[i].lane[l] = paired ? taps.weight[2 * i + l / 4] : taps.weight[i];
#endif
}

// The taps of the last sizes shrunk on this thread, made anew only when the
// sizes change: a list of photos shrinks them all alike.
const Taps& TapsFor(int from, int to, bool paired)
{
    thread_local Taps across, down;
    Taps& taps = paired ? across : down;
    if (taps.from != from || taps.to != to)
        MakeTaps(from, to, paired, taps);
    return taps;
}

bool IsOpaque(const QImage& image)
{
    if (image.format() == QImage::Format_RGB32)
        return true;
    if (image.format() != QImage::Format_ARGB32 && image.format() != QImage::Format_ARGB32_Premultiplied)
        return false;
    for (int y = 0; y < image.height(); ++y) {
        const QRgb* row = reinterpret_cast<const QRgb*>(image.constScanLine(y));
        for (int x = 0; x < image.width(); ++x)
            if (qAlpha(row[x]) != 255)
                return false;
    }
    return true;
}

// The high half of a 16-bit product, as the SIMD multiply keeps it.
inline int MulHigh(unsigned a, unsigned b)
{
    return static_cast<int>((a * b) >> 16);
}

// Source pixels [from, to) summed down their columns: column[4 * x + c] is
// channel c's sum, with 7 fraction bits. Each truncated product loses half a
// unit on average, given back by starting from half a unit a tap.
void SumColumnsScalar(const uint8_t* const* rows, const uint16_t* w, int taps, int from, int to, uint16_t* column)
{
    for (int x = from; x < to; ++x) {
        for (int c = 0; c < 4; ++c) {
            int sum = taps / 2;
            for (int k = 0; k < taps; ++k)
                sum += MulHigh(rows[k][4 * x + c] * 257u, w[k]);
            column[4 * x + c] = static_cast<uint16_t>(sum);
        }
    }
}

QRgb SumAcrossScalar(const uint16_t* column, const uint16_t* w, int taps)
{
    QRgb p = 0xFF000000u;
    for (int c = 0; c < 3; ++c) {
        int sum = (1 << (kSumBits - 1)) + taps / 2;
        for (int k = 0; k < taps; ++k)
            sum += MulHigh(column[4 * k + c], w[k]);
        p |= static_cast<QRgb>(std::min(sum >> kSumBits, 255)) << (8 * c);
    }
    return p;
}

#if defined(__SSE2__)

// Four source pixels at a time; returns how many were done. Fixed, when not
// 0, is taps, known when compiled so that the loop over them unrolls.
template <int Fixed>
int SumColumns(const uint8_t* const* rows, const Lanes* weights, int taps, int width, uint16_t* column)
{
    const int n = Fixed ? Fixed : taps;
    const __m128i start = _mm_set1_epi16(static_cast<short>(n / 2));
    int x = 0;
    for (; x + 8 <= width; x += 8) {
        __m128i lo = start, hi = start, lo2 = start, hi2 = start;
#pragma GCC unroll 8
        for (int k = 0; k < n; ++k) {
            const __m128i w = weights[k].Get();
            const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(rows[k] + 4 * x));
            const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(rows[k] + 4 * x + 16));
            lo = _mm_add_epi16(lo, _mm_mulhi_epu16(_mm_unpacklo_epi8(a, a), w));
            hi = _mm_add_epi16(hi, _mm_mulhi_epu16(_mm_unpackhi_epi8(a, a), w));
            lo2 = _mm_add_epi16(lo2, _mm_mulhi_epu16(_mm_unpacklo_epi8(b, b), w));
            hi2 = _mm_add_epi16(hi2, _mm_mulhi_epu16(_mm_unpackhi_epi8(b, b), w));
        }
        _mm_storeu_si128(reinterpret_cast<__m128i*>(column + 4 * x), lo);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(column + 4 * x + 8), hi);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(column + 4 * x + 16), lo2);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(column + 4 * x + 24), hi2);
    }
    for (; x + 4 <= width; x += 4) {
        __m128i lo = start, hi = start;
#pragma GCC unroll 8
        for (int k = 0; k < n; ++k) {
            const __m128i w = weights[k].Get();
            const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(rows[k] + 4 * x));
            lo = _mm_add_epi16(lo, _mm_mulhi_epu16(_mm_unpacklo_epi8(a, a), w));
            hi = _mm_add_epi16(hi, _mm_mulhi_epu16(_mm_unpackhi_epi8(a, a), w));
        }
        _mm_storeu_si128(reinterpret_cast<__m128i*>(column + 4 * x), lo);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(column + 4 * x + 8), hi);
    }
    return x;
}

// Two new pixels' channel sums, as 16-bit lanes with kSumBits fraction
// bits. A multiply takes two source pixels, each by its own weight; the
// two halves are added at the end. Fixed, when not 0, is pairs.
template <int Fixed>
inline __m128i SumTwo(const uint16_t* column, const size_t* first, const Lanes* weights, int pairs, __m128i start)
{
    const int n = Fixed ? Fixed : pairs;
    const uint16_t* ca = column + 4 * first[0];
    const uint16_t* cb = column + 4 * first[1];
    const Lanes* wa = weights;
    const Lanes* wb = weights + n;
    __m128i a = _mm_mulhi_epu16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(ca)), wa[0].Get());
    __m128i b = _mm_mulhi_epu16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(cb)), wb[0].Get());
#pragma GCC unroll 8
    for (int p = 1; p < n; ++p) {
        a = _mm_add_epi16(a, _mm_mulhi_epu16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(ca + 8 * p)),
                                             wa[p].Get()));
        b = _mm_add_epi16(b, _mm_mulhi_epu16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(cb + 8 * p)),
                                             wb[p].Get()));
    }
    const __m128i sum = _mm_add_epi16(_mm_add_epi16(_mm_unpacklo_epi64(a, b), _mm_unpackhi_epi64(a, b)), start);
    return _mm_srli_epi16(sum, kSumBits);
}

// A row of new pixels, four and then two at a time; returns how many were
// done.
template <int Fixed>
int SumRow(const uint16_t* column, const size_t* first, const Lanes* weights, int pairs, int width, QRgb* line)
{
    const int n = Fixed ? Fixed : pairs;
    const size_t step = static_cast<size_t>(n);
    const __m128i start = _mm_set1_epi16(static_cast<short>((1 << (kSumBits - 1)) + n));
    const __m128i opaque = _mm_set1_epi32(static_cast<int>(0xFF000000u));
    int x = 0;
    for (; x + 4 <= width; x += 4) {
        const size_t i = static_cast<size_t>(x);
        const __m128i ab = SumTwo<Fixed>(column, first + i, weights + i * step, n, start);
        const __m128i cd = SumTwo<Fixed>(column, first + i + 2, weights + (i + 2) * step, n, start);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(line + x), _mm_or_si128(_mm_packus_epi16(ab, cd), opaque));
    }
    for (; x + 2 <= width; x += 2) {
        const size_t i = static_cast<size_t>(x);
        const __m128i ab = SumTwo<Fixed>(column, first + i, weights + i * step, n, start);
        _mm_storel_epi64(reinterpret_cast<__m128i*>(line + x), _mm_or_si128(_mm_packus_epi16(ab, ab), opaque));
    }
    return x;
}

// The pass with its count fixed where it is a small one.
template <template <int> class Pass, typename... Args>
int WithCount(int count, Args... args)
{
    switch (count) {
    case 1: return Pass<1>::Run(args...);
    case 2: return Pass<2>::Run(args...);
    case 3: return Pass<3>::Run(args...);
    case 4: return Pass<4>::Run(args...);
    case 5: return Pass<5>::Run(args...);
    case 6: return Pass<6>::Run(args...);
    default: return Pass<0>::Run(args...);
    }
}

template <int Fixed>
struct ColumnsPass {
    static int Run(const uint8_t* const* rows, const Lanes* weights, int taps, int width, uint16_t* column)
    {
        return SumColumns<Fixed>(rows, weights, taps, width, column);
    }
};

template <int Fixed>
struct RowPass {
    static int Run(const uint16_t* column, const size_t* first, const Lanes* weights, int pairs, int width, QRgb* line)
    {
        return SumRow<Fixed>(column, first, weights, pairs, width, line);
    }
};

#endif

} // namespace

QImage ShrinkOpaquePicture(const QImage& source, QSize size)
{
    if (size.isEmpty() || source.isNull() || size.width() > source.width() || size.height() > source.height()
        || !IsOpaque(source))
        return {};
    const int sourceWidth = source.width();
    const Taps& across = TapsFor(sourceWidth, size.width(), true);
    const Taps& down = TapsFor(source.height(), size.height(), false);
    if (across.count + down.count > kMostTaps)
        return {};
    QImage out(size, QImage::Format_ARGB32);
    if (out.isNull())
        return {};
    // Down each column first, into one row of the source's width; then
    // across that row. The row has room for the pixel a padded tap past
    // its end reads (weighing nothing).
    std::vector<uint16_t> column(4 * (static_cast<size_t>(sourceWidth) + 2), 0);
    std::vector<const uint8_t*> rows(static_cast<size_t>(down.count));
    const uint8_t* const in = source.constBits();
    const size_t inPitch = static_cast<size_t>(source.bytesPerLine());
    uint8_t* const bits = out.bits();
    const size_t pitch = static_cast<size_t>(out.bytesPerLine());
    for (int y = 0; y < size.height(); ++y) {
        const size_t row = static_cast<size_t>(y);
        for (size_t k = 0; k < rows.size(); ++k)
            rows[k] = in + inPitch * (down.first[row] + k);
        int done = 0;
#if defined(__SSE2__)
        done = WithCount<ColumnsPass>(down.count, static_cast<const uint8_t* const*>(rows.data()),
                                      static_cast<const Lanes*>(down.lanes.data() + row * rows.size()), down.count,
                                      sourceWidth, column.data());
#endif
        SumColumnsScalar(rows.data(), down.Weights(row), down.count, done, sourceWidth, column.data());

        QRgb* line = reinterpret_cast<QRgb*>(bits + pitch * row);
        int x = 0;
#if defined(__SSE2__)
        x = WithCount<RowPass>(across.count / 2, static_cast<const uint16_t*>(column.data()),
                               static_cast<const size_t*>(across.first.data()),
                               static_cast<const Lanes*>(across.lanes.data()), across.count / 2, size.width(), line);
#endif
        for (; x < size.width(); ++x) {
            const size_t i = static_cast<size_t>(x);
            line[x] = SumAcrossScalar(column.data() + 4 * across.first[i], across.Weights(i), across.count);
        }
    }
    return out;
}

QImage ResizePicture(const QImage& source, QSize size)
{
    if (source.isNull() || size.isEmpty())
        return {};
    QImage shrunk = ShrinkOpaquePicture(source, size);
    return shrunk.isNull() ? source.scaled(size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation) : shrunk;
}

} // namespace fw
