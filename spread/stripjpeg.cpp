#include "spread/stripjpeg.h"

#include "core/jpegerrors.h"
#include "spread/sidebyside.h"

#include <turbojpeg.h>

#include <algorithm>
#include <iterator>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <thread>

namespace fw {

namespace {

// 4:2:0 codes 16 x 16 pixels a unit.
constexpr int kMcu = kJpegStripUnitRows;
// Pictures below twice this many pixels are encoded at once: threads would
// cost more than they save.
constexpr long long kMinStripPixels = 512LL * 1024;
// Strips hold at most about this many pixels, so that the threads share a
// page evenly (a print page is 8.7 million).
constexpr long long kMaxStripPixels = 256LL * 1024;
constexpr unsigned kMaxThreads = 8;

// One strip's JPEG. The encoder writes into the buffer given; when that
// is too small it moves to a larger one of its own, which jpeg then names.
struct Strip {
    unsigned char* jpeg = nullptr;
    unsigned long size = 0;
    unsigned char* given = nullptr;
    int result = -1;

    Strip() = default;
    Strip(const Strip&) = delete;
    Strip& operator=(const Strip&) = delete;
    ~Strip() { Release(); }

    void Release()
    {
        if (jpeg != given)
            std::free(jpeg);
        std::free(given);
        jpeg = given = nullptr;
        size = 0;
    }
};

// The encoder's colour space for a TurboJPEG pixel format (JCS_UNKNOWN:
// none taken here).
J_COLOR_SPACE ColourSpaceOf(int pixelFormat)
{
    switch (pixelFormat) {
    case TJPF_RGB: return JCS_EXT_RGB;
    case TJPF_BGR: return JCS_EXT_BGR;
    case TJPF_RGBX: return JCS_EXT_RGBX;
    case TJPF_BGRX: return JCS_EXT_BGRX;
    case TJPF_XBGR: return JCS_EXT_XBGR;
    case TJPF_XRGB: return JCS_EXT_XRGB;
    case TJPF_RGBA: return JCS_EXT_RGBA;
    case TJPF_BGRA: return JCS_EXT_BGRA;
    case TJPF_ABGR: return JCS_EXT_ABGR;
    case TJPF_ARGB: return JCS_EXT_ARGB;
    default: return JCS_UNKNOWN;
    }
}

// Row y of a strip, rows counted from its top: a pointer to pixels in the
// pixel format; line may be written and returned.
using StripRow = const unsigned char* (*)(const void* context, int y, unsigned char* line);

// One strip as a baseline JPEG with 4:2:0 subsampling, encoded as
// TurboJPEG encodes it (the fast integer transform below quality 96), its
// rows taken a row at a time, so no copy of the strip is made.
int EncodeOne(StripRow row, const void* context, unsigned char* line, int width, int height, int pixelFormat,
              int quality, Strip& strip)
{
    strip.result = -1;
    const J_COLOR_SPACE space = ColourSpaceOf(pixelFormat);
    if (space == JCS_UNKNOWN)
        return -1;
    jpeg_compress_struct info;
    JpegErrors errors;
    info.err = QuietJumpingErrors(errors);
    // The strip, not this frame, holds the output: it outlives a jump. The
    // buffer given holds four bits a pixel, more than a photo's strip
    // takes at the usual qualities, so it is seldom outgrown and copied.
    strip.Release();
    const size_t guess = static_cast<size_t>(width) * static_cast<size_t>(height) / 2 + 16384;
    strip.given = strip.jpeg = static_cast<unsigned char*>(std::malloc(guess));
    if (!strip.given)
        return -1;
    strip.size = static_cast<unsigned long>(guess);
    if (setjmp(errors.jump)) {
        jpeg_destroy_compress(&info);
        return -1;
    }
    jpeg_create_compress(&info);
    jpeg_mem_dest(&info, &strip.jpeg, &strip.size);
    info.image_width = static_cast<JDIMENSION>(width);
    info.image_height = static_cast<JDIMENSION>(height);
    info.in_color_space = space;
    info.input_components = tjPixelSize[pixelFormat];
    jpeg_set_defaults(&info);
    jpeg_set_quality(&info, quality, TRUE);
    info.dct_method = quality >= 96 ? JDCT_ISLOW : JDCT_FASTEST;
    jpeg_set_colorspace(&info, JCS_YCbCr);
    info.comp_info[0].h_samp_factor = 2;
    info.comp_info[0].v_samp_factor = 2;
    for (int c = 1; c < 3; ++c)
        info.comp_info[c].h_samp_factor = info.comp_info[c].v_samp_factor = 1;
    jpeg_start_compress(&info, TRUE);
    for (int y = 0; y < height; ++y) {
        JSAMPROW rows[1] = {const_cast<JSAMPROW>(row(context, y, line))};
        jpeg_write_scanlines(&info, rows, 1);
    }
    jpeg_finish_compress(&info);
    jpeg_destroy_compress(&info);
    strip.result = strip.jpeg && strip.size > 0 ? 0 : -1;
    return strip.result;
}

// Where the parts of one encoded strip lie; its coded data runs from
// headerEnd to the end-of-image marker, the last two bytes.
struct Parts {
    size_t scanAt = 0;      // the scan header's marker
    size_t headerEnd = 0;   // first byte of coded data
    size_t heightAt = 0;    // offset of the frame header's 2-byte height
};

bool SplitJpeg(const unsigned char* p, size_t n, Parts& parts)
{
    if (n < 4 || p[0] != 0xFF || p[1] != 0xD8 || p[n - 2] != 0xFF || p[n - 1] != 0xD9)
        return false;
    size_t at = 2;
    bool frame = false;
    while (at + 4 <= n) {
        if (p[at] != 0xFF)
            return false;
        const unsigned char marker = p[at + 1];
        const size_t length = (static_cast<size_t>(p[at + 2]) << 8) | p[at + 3];
        if (length < 2 || at + 2 + length > n)
            return false;
        if (marker == 0xDD)
            return false;   // restarts of its own: cannot be joined
        if (marker == 0xC0) {
            if (length < 8)
                return false;
            parts.heightAt = at + 5;
            frame = true;
        } else if (marker >= 0xC1 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC) {
            return false;   // only baseline frames are joined
        }
        if (marker == 0xDA) {
            parts.scanAt = at;
            parts.headerEnd = at + 2 + length;
            return frame && parts.headerEnd <= n - 2;
        }
        at += 2 + length;
    }
    return false;
}

// Rows top .. top + rows - 1 from the pixels as they are, or by row,
// which may convert them into a line of its own.
struct RowsFrom {
    const unsigned char* pixels = nullptr;
    int pitch = 0;
    const JpegRowSource* row = nullptr;

    struct At {
        const RowsFrom* from;
        int top;
    };

    static const unsigned char* Row(const void* context, int y, unsigned char* line)
    {
        const auto* at = static_cast<const At*>(context);
        if (at->from->pixels)
            return at->from->pixels + static_cast<ptrdiff_t>(at->top + y) * at->from->pitch;
        return (*at->from->row)(at->top + y, line);
    }

    // line (of width pixels) is kept between the strips of one thread.
    int Encode(int width, int top, int rows, int pixelFormat, int quality, std::unique_ptr<unsigned char[]>& line,
               Strip& strip) const
    {
        if (!pixels && !line) {
            line.reset(new (std::nothrow) unsigned char[static_cast<size_t>(width) * 4]);
            if (!line)
                return strip.result = -1;
        }
        const At at {this, top};
        return EncodeOne(&Row, &at, line.get(), width, rows, pixelFormat, quality, strip);
    }
};

int EncodeInStrips(const RowsFrom& from, int width, int height, int pixelFormat, int quality,
                   std::vector<unsigned char>& out, unsigned threads)
{
    out.clear();
    if (width < 1 || height < 1 || height > 65535 || width > 65535)
        return -1;
    quality = std::clamp(quality, 1, 100);
    if (threads == 0)
        threads = std::clamp(std::thread::hardware_concurrency(), 1u, kMaxThreads);

    const int mcuColumns = (width + kMcu - 1) / kMcu;
    const int mcuRows = (height + kMcu - 1) / kMcu;
    // Every strip but the last holds the same whole rows of units, and a
    // restart interval counts at most 65535 units.
    const long long unitRowPixels = static_cast<long long>(kMcu) * width;
    int rowsPerStrip = (mcuRows + static_cast<int>(threads) - 1) / static_cast<int>(threads);
    rowsPerStrip = std::min<long long>(rowsPerStrip, (kMaxStripPixels + unitRowPixels - 1) / unitRowPixels);
    rowsPerStrip = std::min(rowsPerStrip, 65535 / mcuColumns);
    const int strips = rowsPerStrip > 0 ? (mcuRows + rowsPerStrip - 1) / rowsPerStrip : 0;

    if (threads < 2 || strips < 2 || unitRowPixels * mcuRows < 2 * kMinStripPixels) {
        Strip whole;
        std::unique_ptr<unsigned char[]> line;
        if (from.Encode(width, 0, height, pixelFormat, quality, line, whole) != 0)
            return -1;
        out.assign(whole.jpeg, whole.jpeg + whole.size);
        return 0;
    }

    std::vector<Strip> parts(static_cast<size_t>(strips));
    // Never more threads than asked, even when the interval limit makes
    // more strips: each takes every n-th strip.
    const int workers = std::min(static_cast<int>(threads), strips);
    const auto encodeFrom = [&](int first) {
        std::unique_ptr<unsigned char[]> line;
        for (int i = first; i < strips; i += workers) {
            const int top = i * rowsPerStrip * kMcu;
            from.Encode(width, top, std::min(rowsPerStrip * kMcu, height - top), pixelFormat, quality, line,
                        parts[i]);
        }
    };
    RunSideBySide(static_cast<size_t>(workers), static_cast<unsigned>(workers),
                  [&](size_t first) { encodeFrom(static_cast<int>(first)); });

    std::vector<Parts> layout(parts.size());
    for (size_t i = 0; i < parts.size(); ++i)
        if (parts[i].result != 0 || !SplitJpeg(parts[i].jpeg, parts[i].size, layout[i]))
            return -1;
    // Every strip must carry the same tables; only the height may differ.
    const unsigned char* head = parts[0].jpeg;
    const size_t headLength = layout[0].headerEnd;
    for (size_t i = 1; i < parts.size(); ++i) {
        const unsigned char* other = parts[i].jpeg;
        if (layout[i].headerEnd != headLength || layout[i].heightAt != layout[0].heightAt
            || std::memcmp(head, other, layout[0].heightAt) != 0
            || std::memcmp(head + layout[0].heightAt + 2, other + layout[0].heightAt + 2,
                           headLength - layout[0].heightAt - 2)
                != 0)
            return -1;
    }

    size_t total = headLength + 6 + 2;
    for (size_t i = 0; i < parts.size(); ++i)
        total += parts[i].size - layout[i].headerEnd;
    out.reserve(total);

    // The header up to the scan, the restart interval, then the scan header.
    const size_t scanAt = layout[0].scanAt;
    out.insert(out.end(), head, head + scanAt);
    out[layout[0].heightAt] = static_cast<unsigned char>(height >> 8);
    out[layout[0].heightAt + 1] = static_cast<unsigned char>(height & 0xFF);
    const int interval = rowsPerStrip * mcuColumns;
    const unsigned char restart[6] = {0xFF, 0xDD, 0x00, 0x04, static_cast<unsigned char>(interval >> 8),
                                      static_cast<unsigned char>(interval & 0xFF)};
    out.insert(out.end(), restart, restart + 6);
    out.insert(out.end(), head + scanAt, head + headLength);
    for (size_t i = 0; i < parts.size(); ++i) {
        if (i > 0) {
            out.push_back(0xFF);
            out.push_back(static_cast<unsigned char>(0xD0 + ((i - 1) & 7)));
        }
        const unsigned char* data = parts[i].jpeg;
        out.insert(out.end(), data + layout[i].headerEnd, data + parts[i].size - 2);
    }
    out.push_back(0xFF);
    out.push_back(0xD9);
    return 0;
}

} // namespace

int EncodeJpegInStrips(const unsigned char* pixels, int width, int pitch, int height, int pixelFormat, int quality,
                       std::vector<unsigned char>& out, unsigned threads)
{
    if (!pixels || ColourSpaceOf(pixelFormat) == JCS_UNKNOWN) {
        out.clear();
        return -1;
    }
    if (pitch == 0)
        pitch = width * tjPixelSize[pixelFormat];
    return EncodeInStrips(RowsFrom{pixels, pitch, nullptr}, width, height, pixelFormat, quality, out, threads);
}

int EncodeJpegRowsInStrips(const JpegRowSource& row, int width, int height, int pixelFormat, int quality,
                           std::vector<unsigned char>& out, unsigned threads)
{
    if (!row) {
        out.clear();
        return -1;
    }
    return EncodeInStrips(RowsFrom{nullptr, 0, &row}, width, height, pixelFormat, quality, out, threads);
}

bool SetJpegDensity(std::vector<unsigned char>& jpeg, int dpi)
{
    if (dpi < 1 || dpi > 0xFFFF || jpeg.size() < 4 || jpeg[0] != 0xFF || jpeg[1] != 0xD8)
        return false;
    const unsigned char hi = static_cast<unsigned char>(dpi >> 8);
    const unsigned char lo = static_cast<unsigned char>(dpi & 0xFF);
    static const unsigned char kJfif[] = {'J', 'F', 'I', 'F', 0};
    if (jpeg.size() >= 20 && jpeg[2] == 0xFF && jpeg[3] == 0xE0 && std::equal(kJfif, kJfif + 5, jpeg.begin() + 6)) {
        jpeg[13] = 1;   // dots per inch
        jpeg[14] = hi;
        jpeg[15] = lo;
        jpeg[16] = hi;
        jpeg[17] = lo;
        return true;
    }
    const unsigned char app0[] = {0xFF, 0xE0, 0, 16, 'J', 'F', 'I', 'F', 0, 1, 1, 1, hi, lo, hi, lo, 0, 0};
    jpeg.insert(jpeg.begin() + 2, std::begin(app0), std::end(app0));
    return true;
}

} // namespace fw
