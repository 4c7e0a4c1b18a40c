/*
 * Encodes synthetic pictures as JPEG over several threads and checks that the result decodes to
 * the same pixels as one tjCompress2 call. The same picture goes in once as a buffer and once row
 * by row through a callback, and both files must match byte for byte. A restart interval marker in
 * the file tells whether the encoder split the picture. The later tests cover refused arguments
 * and the density written into the header, which QImage reads back.
 */
#include "spread/stripjpeg.h"

#include <gtest/gtest.h>
#include <turbojpeg.h>

#include <QImage>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

namespace {

// Smooth gradients with noise: every strip boundary has detail to lose.
std::vector<unsigned char> Picture(int width, int height)
{
    // The cast comes first so that the whole product is computed as size_t and not as int.
    std::vector<unsigned char> pixels(static_cast<size_t>(width) * height * 4);
    uint32_t seed = 12345;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            // A linear congruential step from a fixed seed: unsigned overflow wraps by definition,
            // so each run draws the same noise. The top byte is used because the low bits of such
            // a generator repeat quickly.
            seed = seed * 1664525u + 1013904223u;
            unsigned char* p = &pixels[(static_cast<size_t>(y) * width + x) * 4];
            // The max keeps a picture one pixel wide from dividing by zero. At width 2480 the last
            // x gives 2479 * 255 / 2479 = 255, so the gradient spans the full range.
            p[0] = static_cast<unsigned char>((x * 255) / std::max(1, width - 1));
            p[1] = static_cast<unsigned char>((y * 255) / std::max(1, height - 1));
            p[2] = static_cast<unsigned char>(seed >> 24);
            p[3] = 0xFF;
        }
    return pixels;
}

// Returns four bytes per pixel, or an empty vector when the header or the data cannot be decoded.
// The buffer is sized after the header is read, since the dimensions are not known before.
std::vector<unsigned char> Decode(const std::vector<unsigned char>& jpeg, int& width, int& height)
{
    tjhandle tj = tjInitDecompress();
    int subsamp = 0;
    int colorspace = 0;
    std::vector<unsigned char> pixels;
    if (tjDecompressHeader3(tj, jpeg.data(), static_cast<unsigned long>(jpeg.size()), &width, &height, &subsamp,
                            &colorspace)
        == 0) {
        pixels.resize(static_cast<size_t>(width) * height * 4);
        if (tjDecompress2(tj, jpeg.data(), static_cast<unsigned long>(jpeg.size()), pixels.data(), width, 0, height,
                          TJPF_BGRX, 0)
            != 0)
            pixels.clear();
    }
    tjDestroy(tj);
    return pixels;
}

// Looks for FF DD, the marker that defines a restart interval. Inside compressed data an FF is
// followed by 00 or by a restart marker D0 to D7, so picture data cannot imitate it. Writing the
// bound as i + 1 keeps an empty vector from wrapping around.
bool HasRestartInterval(const std::vector<unsigned char>& jpeg)
{
    for (size_t i = 0; i + 1 < jpeg.size(); ++i)
        if (jpeg[i] == 0xFF && jpeg[i + 1] == 0xDD)
            return true;
    return false;
}

TEST(StripJpeg, DecodesExactlyAsOneEncoding)
{
    struct Case {
        int width;
        int height;
        unsigned threads;
        // The expected outcome, not an input: whether the encoder should have cut the picture into
        // strips.
        bool split;
        int quality = 90;
    };
    const Case cases[] = {
        {2480, 1754, 4, true},    // print page, strips of whole unit rows
        {1999, 1001, 3, true},    // odd sizes: the last strip and column are partial
        {9000, 400, 4, true},     // wide and low: the last strip is shorter
        {4000, 2000, 7, true},    // an odd number of strips
        {1200, 1200, 1, false},   // one thread encodes at once
        {300, 200, 8, false},     // too small to be worth threads
        // Noise at the best quality: each strip outgrows its first buffer.
        {1200, 1000, 3, true, 100},
        {900, 700, 1, false, 100},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height) + " on "
                     + std::to_string(c.threads));
        const std::vector<unsigned char> pixels = Picture(c.width, c.height);
        std::vector<unsigned char> joined;
        ASSERT_EQ(fw::EncodeJpegInStrips(pixels.data(), c.width, c.width * 4, c.height, TJPF_BGRX, c.quality,
                                         joined, c.threads),
                  0);
        // For 1200 x 1000 the bound is 600000 bytes, half a byte per pixel, which proves that the
        // noise really made a large file.
        if (c.quality == 100) {
            EXPECT_GT(joined.size(), static_cast<size_t>(c.width) * c.height / 2);
        }
        EXPECT_EQ(HasRestartInterval(joined), c.split);
        // Rows handed over one by one give the same file, whether a row is
        // taken where it stands or copied into the line first.
        std::vector<unsigned char> fromRows;
        // The callback keeps no state between rows: it reads the picture and writes at most the
        // line it is given.
        ASSERT_EQ(fw::EncodeJpegRowsInStrips(
                      [&](int y, unsigned char* line) -> const unsigned char* {
                          const unsigned char* row = pixels.data() + static_cast<size_t>(y) * c.width * 4;
                          if (y % 3 == 0)
                              return row;
                          std::copy_n(row, c.width * 4, line);
                          return line;
                      },
                      c.width, c.height, TJPF_BGRX, c.quality, fromRows, c.threads),
                  0);
        EXPECT_TRUE(fromRows == joined);

        tjhandle tj = tjInitCompress();
        // With a null buffer TurboJPEG allocates the output itself, so it must be released with
        // tjFree once the bytes are copied.
        unsigned char* single = nullptr;
        unsigned long size = 0;
        ASSERT_EQ(tjCompress2(tj, pixels.data(), c.width, c.width * 4, c.height, TJPF_BGRX, &single, &size,
                              TJSAMP_420, c.quality, 0),
                  0);
        const std::vector<unsigned char> reference(single, single + size);
        tjFree(single);
        tjDestroy(tj);
        // Encoded at once, the file is TurboJPEG's own, byte for byte.
        if (!c.split) {
            EXPECT_TRUE(joined == reference);
        }

        int w1 = 0, h1 = 0, w2 = 0, h2 = 0;
        const std::vector<unsigned char> fromJoined = Decode(joined, w1, h1);
        const std::vector<unsigned char> fromSingle = Decode(reference, w2, h2);
        // Two failed decodes would both be empty and compare equal below, so this has to stop the
        // test first.
        ASSERT_FALSE(fromJoined.empty());
        EXPECT_EQ(w1, c.width);
        EXPECT_EQ(h1, c.height);
        // JPEG is lossy, so the source pixels cannot serve as the yardstick; the decoded reference
        // does.
        EXPECT_TRUE(fromJoined == fromSingle);
    }
}

TEST(StripJpeg, RefusesWhatCannotBeEncoded)
{
    // Starts filled, so the emptiness check below shows that a refused call clears the output.
    std::vector<unsigned char> out{1, 2, 3};
    const std::vector<unsigned char> pixels(16, 0);
    EXPECT_EQ(fw::EncodeJpegInStrips(nullptr, 2, 8, 2, TJPF_BGRX, 90, out), -1);
    EXPECT_TRUE(out.empty());
    EXPECT_EQ(fw::EncodeJpegInStrips(pixels.data(), 0, 8, 2, TJPF_BGRX, 90, out), -1);
    // JPEG stores the height in 16 bits, so 65535 is the limit. The buffer holds just 2 x 2
    // pixels, hence the refusal has to come before any row is read.
    EXPECT_EQ(fw::EncodeJpegInStrips(pixels.data(), 2, 8, 70000, TJPF_BGRX, 90, out), -1);
    EXPECT_EQ(fw::EncodeJpegInStrips(pixels.data(), 2, 8, 2, TJPF_GRAY, 90, out), -1);
    EXPECT_EQ(fw::EncodeJpegInStrips(pixels.data(), 2, 8, 2, -1, 90, out), -1);
    EXPECT_EQ(fw::EncodeJpegInStrips(pixels.data(), 2, 0, 2, TJPF_BGRX, 90, out), 0);   // rows follow each other
    out = {1};
    EXPECT_EQ(fw::EncodeJpegRowsInStrips(nullptr, 2, 2, TJPF_BGRX, 90, out), -1);
    EXPECT_TRUE(out.empty());
    EXPECT_EQ(fw::EncodeJpegRowsInStrips([](int, unsigned char* line) { return line; }, 2, 0, TJPF_BGRX, 90, out), -1);
}

} // namespace

// The resolution a page declares: set in the JFIF header the encoder wrote,
// or in one added when the JPEG has none.
TEST(StripJpeg, DensityIsWrittenIntoTheHeader)
{
    std::vector<unsigned char> pixels(16 * 16 * 4, 0x80);
    std::vector<unsigned char> jpeg;
    ASSERT_EQ(fw::EncodeJpegInStrips(pixels.data(), 16, 0, 16, TJPF_BGRX, 90, jpeg), 0);
    std::vector<unsigned char> bare = jpeg;
    // After the two bytes of the start marker comes FF E0 and a big-endian length that counts
    // itself but not the marker. A length of 16 therefore erases bytes 2 to 19, and the next
    // segment follows the start marker directly.
    if (bare.size() > 4 && bare[2] == 0xFF && bare[3] == 0xE0)
        bare.erase(bare.begin() + 2, bare.begin() + 4 + (bare[4] << 8 | bare[5]));
    for (std::vector<unsigned char>* file : {&jpeg, &bare}) {
        ASSERT_TRUE(fw::SetJpegDensity(*file, 300));
        QImage image;
        ASSERT_TRUE(image.loadFromData(file->data(), static_cast<int>(file->size()), "JPEG"));
        // The header's 300 dpi becomes a whole number of dots per metre, 11811, which converts
        // back to 299.9994; hence the rounding.
        EXPECT_EQ(qRound(image.dotsPerMeterX() * 0.0254), 300);
        EXPECT_EQ(qRound(image.dotsPerMeterY() * 0.0254), 300);
        EXPECT_EQ(image.size(), QSize(16, 16));
    }
    std::vector<unsigned char> notJpeg {1, 2, 3, 4};
    EXPECT_FALSE(fw::SetJpegDensity(notJpeg, 300));
    // The file is a valid JPEG here, so the zero density alone causes the refusal.
    EXPECT_FALSE(fw::SetJpegDensity(jpeg, 0));
}
