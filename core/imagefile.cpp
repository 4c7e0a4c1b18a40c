#include "core/imagefile.h"
#include "core/jpegerrors.h"
#include "core/picturebuffers.h"
#include "core/pictureshrink.h"

#include "core/shared/atomicfile.h"
#include "platform/fdio.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#include <QBuffer>
#include <QColorSpace>
#include <QFile>
#include <QFileInfo>
#include <QFont>
#include <QFontMetricsF>
#include <QBuffer>
#include <QIcon>
#include <QImageIOHandler>
#include <QImageReader>
#include <QImageWriter>
#include <QPainter>
#include <QPainterPath>
#include <QPen>
#include <QPixmap>

#include <exiv2/exiv2.hpp>
#include <turbojpeg.h>

#include <csetjmp>
#include <cstdlib>
#include <jpeglib.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <mutex>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fw {

namespace fs = std::filesystem;

namespace {

// The EXIF block and the frame header of a camera file sit well inside this.
constexpr size_t kHeaderPrefix = 256 * 1024;
// The EXIF block comes first, within its segment's 64 KB.
constexpr size_t kOrientationPrefix = 128 * 1024;
// A file larger than this has this much of its start read first: a JPEG's
// headers up to the image data (a full EXIF segment with its thumbnail)
// mostly end within it, and the rest of kHeaderPrefix is read only when
// they do not.
constexpr size_t kJpegHeadFirst = 72 * 1024;

struct TjHandle {
    explicit TjHandle(tjhandle h) : handle(h) {}
    ~TjHandle()
    {
        if (handle)
            tjDestroy(handle);
    }
    TjHandle(const TjHandle&) = delete;
    TjHandle& operator=(const TjHandle&) = delete;
    tjhandle handle;
};

struct TjBuffer {
    ~TjBuffer() { tjFree(data); }
    unsigned char* data = nullptr;
    unsigned long size = 0;
};

void QuietExiv2()
{
    static std::once_flag once;
    std::call_once(once, [] {
        Exiv2::LogMsg::setLevel(Exiv2::LogMsg::mute);
        Exiv2::XmpParser::initialize();  // its lazy set-up is not thread-safe
    });
}

QString ToQString(const std::string& path)
{
    return QString::fromUtf8(path.data(), static_cast<qsizetype>(path.size()));
}

// Reads up to limit bytes from the start of the regular file open at fd
// (everything for 0) without moving its position; complete tells whether
// that was the whole file.
bool ReadOpenedStart(int fd, size_t limit, std::string& bytes, bool& complete)
{
    bytes.clear();
    complete = false;
    struct stat info {};
    if (fd < 0 || fstat(fd, &info) != 0)
        return false;
    constexpr size_t kStep = 65536;
    const size_t guess = S_ISREG(info.st_mode) && info.st_size > 0 ? static_cast<size_t>(info.st_size) : kStep;
    bytes.resize(limit ? std::min(limit, guess) : guess);
    size_t done = 0;
    for (;;) {
        if (done == bytes.size()) {
            if (limit && done >= limit)
                break;
            // Longer than it said (or than the first guess): on by steps.
            bytes.resize(done + (limit ? std::min(kStep, limit - done) : kStep));
        }
        const ssize_t n = ::pread(fd, bytes.data() + done, bytes.size() - done, static_cast<off_t>(done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            bytes.resize(done);
            return false;
        }
        if (n == 0) {
            complete = true;
            break;
        }
        done += static_cast<size_t>(n);
    }
    bytes.resize(done);
    char more = 0;
    if (!complete)
        complete = ::pread(fd, &more, 1, static_cast<off_t>(done)) == 0;
    return true;
}

// The same from the file at path, opened for it. Without followLink a link
// in the path's last place is not read.
bool ReadFileStart(const std::string& path, size_t limit, std::string& bytes, bool& complete, bool followLink = true)
{
    bytes.clear();
    complete = false;
    // Never waits on a pipe or a device named like a picture.
    const int fd = OpenRegularFile(path.c_str(), followLink);
    if (fd < 0)
        return false;
    const bool read = ReadOpenedStart(fd, limit, bytes, complete);
    ::close(fd);
    return read;
}

bool LooksLikeJpeg(std::string_view bytes)
{
    return bytes.size() > 3 && static_cast<unsigned char>(bytes[0]) == 0xFF
        && static_cast<unsigned char>(bytes[1]) == 0xD8 && static_cast<unsigned char>(bytes[2]) == 0xFF;
}

// The TIFF data of the JPEG's EXIF segment, when it lies within bytes.
bool FindExifBlock(std::string_view bytes, size_t& offset, size_t& size)
{
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
    const size_t n = bytes.size();
    size_t pos = 2;
    while (pos + 4 <= n) {
        if (p[pos] != 0xFF)
            return false;
        const unsigned char marker = p[pos + 1];
        if (marker == 0xFF) {  // fill byte
            ++pos;
            continue;
        }
        if (marker == 0xDA || marker == 0xD9)
            return false;  // image data begins: no EXIF before it
        if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) {
            pos += 2;
            continue;
        }
        const size_t length = (static_cast<size_t>(p[pos + 2]) << 8) | p[pos + 3];
        if (length < 2 || pos + 2 + length > n)
            return false;
        if (marker == 0xE1 && length >= 8 && std::equal(p + pos + 4, p + pos + 10, "Exif\0\0")) {
            offset = pos + 10;
            size = length - 8;
            return true;
        }
        pos += 2 + length;
    }
    return false;
}

// The orientation tag (0x0112) of the first IFD of TIFF data; 1 when it is
// missing, out of range or the data is damaged.
int TiffOrientation(const unsigned char* tiff, size_t size)
{
    if (size < 8)
        return 1;
    bool little = false;
    if (tiff[0] == 'I' && tiff[1] == 'I')
        little = true;
    else if (tiff[0] != 'M' || tiff[1] != 'M')
        return 1;
    const auto u16 = [&](size_t at) {
        return little ? static_cast<unsigned>(tiff[at] | (tiff[at + 1] << 8))
                      : static_cast<unsigned>((tiff[at] << 8) | tiff[at + 1]);
    };
    const auto u32 = [&](size_t at) {
        return little ? (uint32_t{tiff[at]} | (uint32_t{tiff[at + 1]} << 8) | (uint32_t{tiff[at + 2]} << 16)
                         | (uint32_t{tiff[at + 3]} << 24))
                      : ((uint32_t{tiff[at]} << 24) | (uint32_t{tiff[at + 1]} << 16) | (uint32_t{tiff[at + 2]} << 8)
                         | uint32_t{tiff[at + 3]});
    };
    if (u16(2) != 42)
        return 1;
    const size_t ifd = u32(4);
    if (ifd < 8 || ifd > size - 2)
        return 1;
    const size_t count = u16(ifd);
    for (size_t i = 0; i < count; ++i) {
        const size_t entry = ifd + 2 + 12 * i;
        if (entry + 12 > size)
            return 1;
        if (u16(entry) != 0x0112)
            continue;
        const unsigned type = u16(entry + 2);
        const uint32_t value = type == 3 ? u16(entry + 8) : type == 4 ? u32(entry + 8) : 0;
        return value >= 1 && value <= 8 ? static_cast<int>(value) : 1;
    }
    return 1;
}

// The orientation tag of JPEG bytes (their EXIF block lying within them).
int JpegOrientation(std::string_view bytes)
{
    size_t offset = 0;
    size_t size = 0;
    if (!FindExifBlock(bytes, offset, size))
        return 1;
    return TiffOrientation(reinterpret_cast<const unsigned char*>(bytes.data()) + offset, size);
}

int OrientationOfTransformation(QImageIOHandler::Transformations t)
{
    switch (static_cast<int>(t)) {
    case QImageIOHandler::TransformationMirror: return 2;
    case QImageIOHandler::TransformationRotate180: return 3;
    case QImageIOHandler::TransformationFlip: return 4;
    case QImageIOHandler::TransformationFlipAndRotate90: return 5;
    case QImageIOHandler::TransformationRotate90: return 6;
    case QImageIOHandler::TransformationMirrorAndRotate90: return 7;
    case QImageIOHandler::TransformationRotate270: return 8;
    default: return 1;
    }
}

// How an orientation maps stored pixels to upright ones, as the matrix
// upright = [a b; c d] * stored about the picture's centre, y downwards.
struct OrientMatrix {
    int a, b, c, d;
    bool operator==(const OrientMatrix&) const = default;
};

constexpr OrientMatrix kOrientMatrices[9] = {
    {1, 0, 0, 1},                                           // (unused)
    {1, 0, 0, 1},   {-1, 0, 0, 1}, {-1, 0, 0, -1}, {1, 0, 0, -1},  // 1..4
    {0, 1, 1, 0},   {0, -1, 1, 0}, {0, -1, -1, 0}, {0, 1, -1, 0},  // 5..8
};

// The lossless transform that makes a picture of each orientation upright.
constexpr int kOrientOps[9] = {TJXOP_NONE,      TJXOP_NONE, TJXOP_HFLIP, TJXOP_ROT180,    TJXOP_VFLIP,
                               TJXOP_TRANSPOSE, TJXOP_ROT90, TJXOP_TRANSVERSE, TJXOP_ROT270};

int ValidOrientation(int orientation)
{
    return orientation >= 1 && orientation <= 8 ? orientation : 1;
}

// The orientation whose upright picture, turned degrees clockwise, is what
// a picture of orientation shows after the turn.
int TurnedOrientation(int orientation, int degrees)
{
    const OrientMatrix& m = kOrientMatrices[ValidOrientation(orientation)];
    const OrientMatrix& t = kOrientMatrices[degrees == 90 ? 6 : degrees == 180 ? 3 : degrees == 270 ? 8 : 1];
    const OrientMatrix product{t.a * m.a + t.b * m.c, t.a * m.b + t.b * m.d, t.c * m.a + t.d * m.c,
                               t.c * m.b + t.d * m.d};
    for (int o = 1; o <= 8; ++o)
        if (kOrientMatrices[o] == product)
            return o;
    return 1;
}

// The stored pixel that shows at p of the upright picture; stored is the
// stored picture's size.
QPoint StoredPoint(const QPoint& p, const QSize& stored, int orientation)
{
    const int w = stored.width();
    const int h = stored.height();
    switch (orientation) {
    case 2: return {w - 1 - p.x(), p.y()};
    case 3: return {w - 1 - p.x(), h - 1 - p.y()};
    case 4: return {p.x(), h - 1 - p.y()};
    case 5: return {p.y(), p.x()};
    case 6: return {p.y(), h - 1 - p.x()};
    case 7: return {w - 1 - p.y(), h - 1 - p.x()};
    case 8: return {w - 1 - p.y(), p.x()};
    default: return p;
    }
}

QRect StoredRect(const QRect& upright, const QSize& stored, int orientation)
{
    const QPoint a = StoredPoint(upright.topLeft(), stored, orientation);
    const QPoint b = StoredPoint(upright.bottomRight(), stored, orientation);
    return QRect(QPoint(std::min(a.x(), b.x()), std::min(a.y(), b.y())),
                 QPoint(std::max(a.x(), b.x()), std::max(a.y(), b.y())));
}

// The embedded JPEG thumbnail of a JPEG file's EXIF block (IFD1's
// JPEGInterchangeFormat and its length), as a part of bytes; empty when there
// is none or it does not lie wholly within the block. Only IFD0's entry count
// and IFD1 are read: a full EXIF parse costs more than decoding the thumbnail.
std::string_view EmbeddedThumbnail(std::string_view bytes)
{
    size_t offset = 0;
    size_t size = 0;
    if (!FindExifBlock(bytes, offset, size) || size < 8)
        return {};
    const auto* tiff = reinterpret_cast<const unsigned char*>(bytes.data()) + offset;
    bool little = false;
    if (tiff[0] == 'I' && tiff[1] == 'I')
        little = true;
    else if (tiff[0] != 'M' || tiff[1] != 'M')
        return {};
    // Reads past the block give 0, which no check below accepts.
    const auto u16 = [&](uint64_t at) -> uint32_t {
        if (at + 2 > size)
            return 0;
        return little ? static_cast<uint32_t>(tiff[at] | (tiff[at + 1] << 8))
                      : static_cast<uint32_t>((tiff[at] << 8) | tiff[at + 1]);
    };
    const auto u32 = [&](uint64_t at) -> uint32_t {
        if (at + 4 > size)
            return 0;
        return little ? u16(at) | (u16(at + 2) << 16) : (u16(at) << 16) | u16(at + 2);
    };
    if (u16(2) != 42)
        return {};
    const uint64_t ifd0 = u32(4);
    if (ifd0 < 8 || ifd0 + 2 > size)
        return {};
    const uint64_t ifd1 = u32(ifd0 + 2 + 12 * uint64_t{u16(ifd0)});
    if (ifd1 < 8 || ifd1 + 2 > size)
        return {};
    uint64_t start = 0;
    uint64_t length = 0;
    uint32_t compression = 6;  // a thumbnail without the tag is taken as JPEG
    for (uint64_t i = 0, count = u16(ifd1); i < count; ++i) {
        const uint64_t entry = ifd1 + 2 + 12 * i;
        if (entry + 12 > size)
            return {};
        const uint32_t type = u16(entry + 2);
        const uint32_t value = type == 3 ? u16(entry + 8) : type == 4 ? u32(entry + 8) : 0;
        switch (u16(entry)) {
        case 0x0103: compression = value; break;
        case 0x0201: start = value; break;
        case 0x0202: length = value; break;
        default: break;
        }
    }
    if (compression != 6 || start == 0 || length == 0 || start > size || length > size - start)
        return {};
    return bytes.substr(offset + start, length);
}

// A damaged or hostile header may claim up to 65535 x 65535 pixels, for
// which the JPEG library would allocate gigabytes before it finds that the
// data is missing. Pictures beyond this (far above any camera's) are not
// decoded or turned by it.
constexpr int64_t kMaxJpegPixels = int64_t{1} << 27;

bool JpegHeader(tjhandle tj, const unsigned char* data, size_t size, int& width, int& height,
                int* colorspace = nullptr)
{
    int subsamp = 0;
    int space = 0;
    if (colorspace == nullptr)
        colorspace = &space;
    return tjDecompressHeader3(tj, data, static_cast<unsigned long>(size), &width, &height, &subsamp, colorspace)
            == 0
        && width > 0 && height > 0 && int64_t{width} * height <= kMaxJpegPixels;
}

bool JpegHeader(tjhandle tj, std::string_view bytes, int& width, int& height, int* colorspace = nullptr)
{
    return JpegHeader(tj, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), width, height,
                      colorspace);
}

// The smallest of the decoder's scales up to 1 (n / 8) at which a JPEG of
// width x height is still at least minWidth x minHeight; 8 when none is.
int JpegEighthsAtLeast(int width, int height, int minWidth, int minHeight)
{
    for (int n = 1; n < 8; ++n)
        if ((width * n + 7) / 8 >= minWidth && (height * n + 7) / 8 >= minHeight)
            return n;
    return 8;
}

QSize JpegScaled(int width, int height, int eighths)
{
    return QSize((width * eighths + 7) / 8, (height * eighths + 7) / 8);
}

// Decodes a JPEG at the smallest of the decoder's own scales that is still at
// least minWidth x minHeight. Null when the decoder cannot (CMYK, damage).
// halvings: only from the scales 1, 1/2, 1/4 and 1/8, whose fast code more
// than pays for the larger picture of a small JPEG (a camera's thumbnail).
QImage DecodeJpegAtLeast(std::string_view bytes, int minWidth, int minHeight, bool halvings = false)
{
    TjHandle tj(tjInitDecompress());
    int width = 0;
    int height = 0;
    if (!tj.handle || !JpegHeader(tj.handle, bytes, width, height))
        return {};
    int eighths = JpegEighthsAtLeast(width, height, minWidth, minHeight);
    if (halvings)
        eighths = static_cast<int>(std::bit_ceil(static_cast<unsigned>(eighths)));
    const QSize best = JpegScaled(width, height, eighths);
    const int bestW = best.width();
    const int bestH = best.height();
    QImage image = NewPictureImage(QSize(bestW, bestH));
    if (image.isNull())
        return {};
#if Q_BYTE_ORDER == Q_LITTLE_ENDIAN
    const int pixelFormat = TJPF_BGRX;
#else
    const int pixelFormat = TJPF_XRGB;
#endif
    const auto decode = [&] {
        return tjDecompress2(tj.handle, reinterpret_cast<const unsigned char*>(bytes.data()),
                             static_cast<unsigned long>(bytes.size()), image.bits(), bestW,
                             static_cast<int>(image.bytesPerLine()), bestH, pixelFormat, 0)
            == 0;
    };
    if (!decode()) {
        // Warnings (such as a few missing bytes at the end) still give a picture.
        if (tjGetErrorCode(tj.handle) != TJERR_WARNING)
            return {};
        // An error after a warning is reported as a warning too, and leaves
        // the rows after it unwritten: decoded again onto white, they show
        // white instead of whatever the memory held.
        image.fill(Qt::white);
        decode();
    }
    return image;
}

// A picture stored turned is decoded this many rows at a time.
constexpr int kTurnedBandRows = 16;

// out[i] = in[count - 1 - i]: a row mirrored across.
void MirrorRow(const uint32_t* in, int count, uint32_t* out)
{
    int i = 0;
#if defined(__SSE2__)
    for (; i + 4 <= count; i += 4) {
        const __m128i four = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + count - 4 - i));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), _mm_shuffle_epi32(four, _MM_SHUFFLE(0, 1, 2, 3)));
    }
#endif
    for (; i < count; ++i)
        out[i] = in[count - 1 - i];
}

// Stored rows [first, first + count) of a cut cutWidth wide and cutHeight
// high (rows of 32-bit pixels, rowBytes apart), written where they show once
// turned upright by the orientation tag.
void PutOrientedRows(const unsigned char* rows, size_t rowBytes, int first, int count, int cutWidth, int cutHeight,
                     int orientation, unsigned char* bits, size_t pitch)
{
    const auto at = [&](int x, int y) { return reinterpret_cast<uint32_t*>(bits + pitch * static_cast<size_t>(y)) + x; };
    const auto row = [&](int r) { return reinterpret_cast<const uint32_t*>(rows + rowBytes * static_cast<size_t>(r)); };
    if (orientation >= 2 && orientation <= 4) {
        // Rows stay rows, mirrored across and/or put upside down.
        const bool across = orientation != 4;
        for (int r = 0; r < count; ++r) {
            const int y = orientation == 2 ? first + r : cutHeight - 1 - (first + r);
            uint32_t* out = at(0, y);
            const uint32_t* in = row(r);
            if (across)
                MirrorRow(in, cutWidth, out);
            else
                std::copy(in, in + cutWidth, out);
        }
        return;
    }
    // Rows become columns: the band's rows are written side by side into
    // each upright row, four upright rows at a time where the band is full.
    const bool columnFromTop = orientation == 5 || orientation == 8;   // stored row y is upright column y
    const bool rowFromTop = orientation == 5 || orientation == 6;      // stored column x is upright row x
    if (count < 1 || count > kTurnedBandRows)
        return;
    // The band's rows in the order they lie side by side in an upright row.
    const uint32_t* in[kTurnedBandRows];
    for (int r = 0; r < count; ++r)
        in[r] = row(columnFromTop ? r : count - 1 - r);
    const int left = columnFromTop ? first : cutHeight - first - count;
    // Upright row of stored column sx.
    const auto line = [&](int sx) { return at(left, rowFromTop ? sx : cutWidth - 1 - sx); };
    int sx = 0;
#if defined(__SSE2__)
    if (count == kTurnedBandRows) {
        for (; sx + 4 <= cutWidth; sx += 4) {
            uint32_t* const out[4] = {line(sx), line(sx + 1), line(sx + 2), line(sx + 3)};
            for (int r = 0; r < kTurnedBandRows; r += 4) {
                const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in[r] + sx));
                const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in[r + 1] + sx));
                const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in[r + 2] + sx));
                const __m128i d = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in[r + 3] + sx));
                const __m128i ab0 = _mm_unpacklo_epi32(a, b), ab1 = _mm_unpackhi_epi32(a, b);
                const __m128i cd0 = _mm_unpacklo_epi32(c, d), cd1 = _mm_unpackhi_epi32(c, d);
                _mm_storeu_si128(reinterpret_cast<__m128i*>(out[0] + r), _mm_unpacklo_epi64(ab0, cd0));
                _mm_storeu_si128(reinterpret_cast<__m128i*>(out[1] + r), _mm_unpackhi_epi64(ab0, cd0));
                _mm_storeu_si128(reinterpret_cast<__m128i*>(out[2] + r), _mm_unpacklo_epi64(ab1, cd1));
                _mm_storeu_si128(reinterpret_cast<__m128i*>(out[3] + r), _mm_unpackhi_epi64(ab1, cd1));
            }
        }
    }
#endif
    for (; sx < cutWidth; ++sx) {
        uint32_t* out = line(sx);
        for (int r = 0; r < count; ++r)
            out[r] = in[r][sx];
    }
}

// Decodes a part of a JPEG of width x height, scaled by eighths / 8, into
// 32-bit pixels (bits, pitch bytes a row); the part is given in the scaled
// picture's pixels. Columns are cut to the decoder's blocks, rows above are
// skipped, rows below never decoded. False on any error and for pictures
// that are not YCbCr, grey or RGB (CMYK has no 32-bit output), or whose size
// is not width x height.
bool DecodeJpegRows(const unsigned char* data, size_t size, int width, int height, int eighths, int left, int top,
                    int cutWidth, int cutHeight, unsigned char* bits, size_t pitch, int orientation)
{
    jpeg_decompress_struct info;
    JpegErrors errors;
    info.err = QuietJumpingErrors(errors);
    unsigned char* volatile line = nullptr;
    if (setjmp(errors.jump)) {
        jpeg_destroy_decompress(&info);
        std::free(line);
        return false;
    }
    jpeg_create_decompress(&info);
    jpeg_mem_src(&info, data, static_cast<unsigned long>(size));
    if (jpeg_read_header(&info, TRUE) != JPEG_HEADER_OK || static_cast<int>(info.image_width) != width
        || static_cast<int>(info.image_height) != height
        || (info.jpeg_color_space != JCS_YCbCr && info.jpeg_color_space != JCS_GRAYSCALE
            && info.jpeg_color_space != JCS_RGB)) {
        jpeg_destroy_decompress(&info);
        return false;
    }
#if Q_BYTE_ORDER == Q_LITTLE_ENDIAN
    info.out_color_space = JCS_EXT_BGRX;
#else
    info.out_color_space = JCS_EXT_XRGB;
#endif
    info.scale_num = static_cast<unsigned>(eighths);
    info.scale_denom = 8;
    jpeg_start_decompress(&info);
    if (left < 0 || top < 0 || cutWidth < 1 || cutHeight < 1
        || static_cast<JDIMENSION>(left + cutWidth) > info.output_width
        || static_cast<JDIMENSION>(top + cutHeight) > info.output_height) {
        jpeg_destroy_decompress(&info);
        return false;
    }
    const int scaledWidth = static_cast<int>(info.output_width);
    // Smoothed upsampling takes the edges of a cropped decode for the
    // picture's own: one column more on each side keeps them out of the cut.
    const int from = std::max(0, left - 1);
    JDIMENSION x = static_cast<JDIMENSION>(from);
    JDIMENSION w = static_cast<JDIMENSION>(std::min(scaledWidth, left + cutWidth + 1) - from);
    if (x > 0 || w < info.output_width)
        jpeg_crop_scanline(&info, &x, &w);
    // A picture stored turned is decoded a band of rows at a time and each
    // band put where it shows upright: no second copy of the whole.
    const bool turned = orientation >= 2 && orientation <= 8;
    const int band = turned ? kTurnedBandRows : 1;
    const size_t lineBytes = static_cast<size_t>(info.output_width) * 4;
    line = static_cast<unsigned char*>(std::malloc(lineBytes * static_cast<size_t>(band)));
    if (!line) {
        jpeg_destroy_decompress(&info);
        return false;
    }
    if (top > 0 && jpeg_skip_scanlines(&info, static_cast<JDIMENSION>(top)) != static_cast<JDIMENSION>(top)) {
        jpeg_destroy_decompress(&info);
        std::free(line);
        return false;
    }
    const size_t skip = static_cast<size_t>(left - static_cast<int>(x)) * 4;
    for (int y = 0; y < cutHeight; y += band) {
        const int count = std::min(band, cutHeight - y);
        for (int r = 0; r < count; ++r) {
            JSAMPROW row = line + lineBytes * static_cast<size_t>(r);
            if (jpeg_read_scanlines(&info, &row, 1) != 1) {
                jpeg_destroy_decompress(&info);
                std::free(line);
                return false;
            }
            if (!turned)
                std::memcpy(bits + pitch * static_cast<size_t>(y + r), row + skip, static_cast<size_t>(cutWidth) * 4);
        }
        if (turned)
            PutOrientedRows(line + skip, lineBytes, y, count, cutWidth, cutHeight, orientation, bits, pitch);
    }
    jpeg_abort_decompress(&info);
    jpeg_destroy_decompress(&info);
    std::free(line);
    return true;
}

// DecodeJpegAtLeast for a picture stored turned: decoded upright straight
// away, without a turned copy of the whole picture. minWidth x minHeight
// are in stored pixels.
QImage DecodeJpegUprightAtLeast(std::string_view bytes, int minWidth, int minHeight, int orientation)
{
    TjHandle tj(tjInitDecompress());
    int width = 0;
    int height = 0;
    if (orientation < 2 || orientation > 8 || !tj.handle || !JpegHeader(tj.handle, bytes, width, height))
        return OrientImage(DecodeJpegAtLeast(bytes, minWidth, minHeight), orientation);
    const int eighths = JpegEighthsAtLeast(width, height, minWidth, minHeight);
    const QSize stored = JpegScaled(width, height, eighths);
    QImage image = NewPictureImage(OrientedSize(stored, orientation));
    if (!image.isNull()
        && DecodeJpegRows(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), width, height, eighths,
                          0, 0, stored.width(), stored.height(), image.bits(),
                          static_cast<size_t>(image.bytesPerLine()), orientation))
        return image;
    // What the row decoder cannot read (CMYK, damage) the whole decoder may.
    return OrientImage(DecodeJpegAtLeast(bytes, minWidth, minHeight), orientation);
}

// Every pixel of band within JPEG's noise of colour.
bool IsBarColoured(const QImage& image, const QRect& band, QRgb colour)
{
    constexpr int kNoise = 28;
    for (int y = band.top(); y <= band.bottom(); ++y)
        for (int x = band.left(); x <= band.right(); ++x) {
            const QRgb c = image.pixel(x, y);
            if (std::abs(qRed(c) - qRed(colour)) > kNoise || std::abs(qGreen(c) - qGreen(colour)) > kNoise
                || std::abs(qBlue(c) - qBlue(colour)) > kNoise)
                return false;
        }
    return true;
}

// A band of the thumbnail that is one colour throughout (JPEG's noise
// allowed): a bar the camera padded the picture with. Its colour in bar.
bool IsBar(const QImage& image, const QRect& band, QRgb& bar)
{
    if (band.isEmpty())
        return false;
    int64_t sum[3] = {0, 0, 0};
    for (int y = band.top(); y <= band.bottom(); ++y)
        for (int x = band.left(); x <= band.right(); ++x) {
            const QRgb c = image.pixel(x, y);
            sum[0] += qRed(c), sum[1] += qGreen(c), sum[2] += qBlue(c);
        }
    const int64_t n = int64_t{band.width()} * band.height();
    bar = qRgb(int(sum[0] / n), int(sum[1] / n), int(sum[2] / n));
    return IsBarColoured(image, band, bar);
}

// An embedded thumbnail cut to the upright picture's shape: cameras pad a
// 3:2 picture into a 4:3 thumbnail with bars, or crop it to fill one. Bars
// (bands of one colour at both ends) go whole, whatever their split;
// otherwise the part of the picture's shape in the middle is kept. Null
// when it is not usable: of the other orientation (an older tool left it
// unturned), of a shape too far from the picture's, or too small for a
// result of size.
QImage ThumbnailOfShape(const QImage& thumb, QSize picture, QSize size)
{
    if (thumb.isNull() || picture.isEmpty() || size.isEmpty())
        return {};
    const double pictureRatio = double(picture.width()) / picture.height();
    const double thumbRatio = double(thumb.width()) / thumb.height();
    if (std::abs(thumbRatio - pictureRatio) < 0.02 * pictureRatio)
        return thumb.width() >= size.width() && thumb.height() >= size.height() ? thumb : QImage();
    if ((pictureRatio > 1.02 && thumbRatio < 0.98) || (pictureRatio < 0.98 && thumbRatio > 1.02)
        || std::max(thumbRatio, pictureRatio) / std::min(thumbRatio, pictureRatio) > 1.4)
        return {};
    // Cut along x when the thumbnail is wider than the picture, else along y.
    const bool alongX = thumbRatio > pictureRatio;
    const int extent = alongX ? thumb.width() : thumb.height();
    const int across = alongX ? thumb.height() : thumb.width();
    const int kept = std::clamp(int(std::lround(alongX ? across * pictureRatio : across / pictureRatio)), 1, extent);
    if ((alongX ? QSize(kept, across) : QSize(across, kept)).boundedTo(size) != size)
        return {};
    const int spare = extent - kept;
    const auto line = [&](int i) { return alongX ? QRect(i, 0, 1, across) : QRect(0, i, across, 1); };
    const auto barLines = [&](int first, int step) {
        QRgb colour = 0;
        int n = 0;
        if (IsBar(thumb, line(first), colour))
            while (n < spare / 2 + 2 && IsBarColoured(thumb, line(first + step * n), colour))
                ++n;
        return n;
    };
    const int lead = barLines(0, 1);
    const int trail = barLines(extent - 1, -1);
    int from = spare / 2;
    int length = kept;
    if (lead > 0 && trail > 0 && lead + trail >= spare - 1) {
        // Bars: what lies between them, its middle when a row is over.
        length = std::min(kept, extent - lead - trail);
        from = lead + (extent - lead - trail - length) / 2;
    }
    return thumb.copy(alongX ? QRect(from, 0, length, across) : QRect(0, from, across, length));
}

// One picture file, its header read. Sizes are those of the upright
// picture; what is decoded is turned upright by the orientation tag.
struct Picture {
    std::unique_ptr<COpenedPicture> file;  // every read goes through it
    std::string path;                      // the opened file's own name
    QByteArray suffix;                     // the picture name's, for Qt's reader
    std::string bytes;  // the file's start, or all of a small one
    PictureBytes whole; // the whole file, once needed and larger than the start
    bool haveWhole = false;
    bool complete = false;  // the bytes Data() gives are the whole file
    bool jpeg = false;
    int orientation = 1;
    int width = 0;
    int height = 0;

    // The size as stored in the file.
    QSize Stored(QSize upright) const { return OrientedSize(upright, orientation); }

    bool Open(const std::string& p)
    {
        file = std::make_unique<COpenedPicture>(p);
        if (!file->IsOpen())
            return false;
        path = file->Path();
        suffix = QFileInfo(ToQString(p)).suffix().toLower().toLatin1();
        struct stat info {};
        const bool large = fstat(file->Fd(), &info) == 0 && S_ISREG(info.st_mode)
            && static_cast<uint64_t>(info.st_size) > kJpegHeadFirst;
        if (!ReadOpenedStart(file->Fd(), large ? kJpegHeadFirst : kHeaderPrefix, bytes, complete))
            return false;
        jpeg = LooksLikeJpeg(bytes);
        TjHandle tj(jpeg ? tjInitDecompress() : nullptr);
        const tjhandle decoder = tj.handle;
        const bool measured = large && !complete && decoder && JpegHeader(decoder, bytes, width, height);
        if (large && !complete && !measured && !ReadOpenedStart(file->Fd(), kHeaderPrefix, bytes, complete))
            return false;
        if (jpeg) {
            if (decoder && (measured || JpegHeader(decoder, bytes, width, height)
                            || (!complete && ReadAll() && JpegHeader(decoder, Data(), width, height)))) {
                orientation = JpegOrientation(Data());
                SetUpright();
                return true;
            }
            jpeg = false;  // let Qt try: it may know better
        }
        QByteArray held;
        QBuffer buffer;
        QImageReader reader;
        SetUpReader(reader, buffer, held);
        QSize size = reader.size();
        if (!size.isValid()) {
            QImage image = reader.read();
            size = image.size();
        }
        orientation = OrientationOfTransformation(reader.transformation());
        width = size.width();
        height = size.height();
        SetUpright();
        return width > 0 && height > 0;
    }

    // A JPEG from its headers (JpegHeadLength's), without the file: as Open
    // finds it, whose first read holds them; only what they hold can be
    // drawn from it (see FromThumbnail).
    bool OpenHead(std::string_view head, uintmax_t fileSize)
    {
        if (head.empty() || JpegHeadLength(head) != head.size() || head.size() > fileSize)
            return false;
        bytes.assign(head);
        complete = head.size() == fileSize;
        jpeg = true;
        TjHandle tj(tjInitDecompress());
        if (!tj.handle || !JpegHeader(tj.handle, bytes, width, height))
            return false;
        orientation = JpegOrientation(Data());
        SetUpright();
        return width > 0 && height > 0;
    }

    // Qt's reader of the picture, not turned: on the bytes when they hold the
    // whole file (no new opening of it), else on the file. The content
    // decides the format (a PNG named .jpg is a PNG); the name's suffix only
    // where the content names none.
    void SetUpReader(QImageReader& reader, QBuffer& buffer, QByteArray& held) const
    {
        reader.setAutoTransform(false);
        if (complete) {
            const std::string_view all = Data();
            held = QByteArray::fromRawData(all.data(), static_cast<qsizetype>(all.size()));
            buffer.setBuffer(&held);
            if (buffer.open(QIODevice::ReadOnly)) {
                const QByteArray byContent = QImageReader::imageFormat(&buffer);
                reader.setDevice(&buffer);
                reader.setFormat(byContent.isEmpty() ? suffix : byContent);
                return;
            }
        }
        const QByteArray byContent = QImageReader::imageFormat(ToQString(path));
        reader.setFileName(ToQString(path));
        reader.setFormat(byContent.isEmpty() ? suffix : byContent);
    }

    void SetUpright()
    {
        const QSize upright = OrientedSize(QSize(width, height), orientation);
        width = upright.width();
        height = upright.height();
    }

    std::string_view Data() const { return haveWhole ? whole.View() : std::string_view(bytes); }

    // The whole file read, once: into a reused buffer, not cleared first.
    bool ReadAll()
    {
        if (complete)
            return true;
        const int fd = file->Fd();
        struct stat info {};
        if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_size <= 0
            || !whole.Resize(static_cast<size_t>(info.st_size)))
            return ReadFileStart(path, 0, bytes, complete) && complete;
        // pread: the descriptor's position is left alone.
        size_t done = 0;
        while (done < whole.size()) {
            const ssize_t n = ::pread(fd, whole.data() + done, whole.size() - done, static_cast<off_t>(done));
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0)
                return false;
            if (n == 0)
                break;   // shorter than it was: what is there is the whole
            done += static_cast<size_t>(n);
        }
        char more = 0;
        if (done == whole.size() && ::pread(fd, &more, 1, static_cast<off_t>(done)) != 0)
            return ReadFileStart(path, 0, bytes, complete) && complete;   // it grew meanwhile
        whole.Resize(done);
        haveWhole = complete = true;
        return true;
    }

    // The embedded thumbnail's part for a result of size, upright; null when
    // there is none fit for it.
    QImage FromThumbnail(QSize size) const
    {
        if (!jpeg)
            return {};
        const std::string_view thumbBytes = EmbeddedThumbnail(Data());
        if (thumbBytes.empty())
            return {};
        // The camera stores its thumbnail as it stores the picture.
        const QSize stored = Stored(size);
        const QImage thumb =
            OrientImage(DecodeJpegAtLeast(thumbBytes, stored.width(), stored.height(), true), orientation);
        return ThumbnailOfShape(thumb, QSize(width, height), size);
    }

    // The picture upright and at least size where the decoder can (the
    // embedded thumbnail's part when asked for and fit, else the JPEG at the
    // decoder's least scale that holds size), else read whole.
    QImage Source(QSize size, bool useEmbeddedThumbnail)
    {
        const QSize stored = Stored(size);
        QImage source = useEmbeddedThumbnail ? FromThumbnail(size) : QImage();
        if (source.isNull() && jpeg && ReadAll())
            source = DecodeJpegUprightAtLeast(Data(), stored.width(), stored.height(), orientation);
        if (source.isNull())
            source = ReadWhole();
        return source;
    }

    // The picture scaled to exactly size, as ARGB32.
    QImage Scaled(QSize size, bool useEmbeddedThumbnail)
    {
        return Fitted(Source(size, useEmbeddedThumbnail), size);
    }

    // The picture at least least (of its shape) and at most most, for a
    // caller that draws it smaller still: as the decoder gives it where that
    // fits, so that it is not averaged twice. As ARGB32.
    QImage Covering(QSize least, QSize most, bool useEmbeddedThumbnail)
    {
        return Within(Source(least, useEmbeddedThumbnail), least, most);
    }

    static QImage Within(QImage source, QSize least, QSize most)
    {
        if (source.isNull() || source.width() < least.width() || source.height() < least.height()
            || source.width() > most.width() || source.height() > most.height())
            return Fitted(std::move(source), least);
        // A decoded photo's pixels are opaque ARGB already (alpha 0xFF).
        if (source.format() == QImage::Format_RGB32 && source.reinterpretAsFormat(QImage::Format_ARGB32))
            return source;
        return source.convertToFormat(QImage::Format_ARGB32);
    }

    // source made exactly size, as ARGB32.
    static QImage Fitted(QImage source, QSize size)
    {
        if (source.isNull())
            return {};
        if (source.size() != size)
            source = ResizePicture(source, size);
        return source.convertToFormat(QImage::Format_ARGB32);
    }

    // The whole picture, upright.
    QImage ReadWhole() const
    {
        QByteArray held;
        QBuffer buffer;
        QImageReader reader;
        SetUpReader(reader, buffer, held);
        return OrientImage(reader.read(), orientation);
    }

    // The picture at the decoder's nearest scale holding size, unconverted
    // where it is already 32-bit.
    QImage AtLeast(QSize size)
    {
        const QImage source = Source(size, false);
        if (source.isNull())
            return {};
        switch (source.format()) {
        case QImage::Format_RGB32:
        case QImage::Format_ARGB32:
        case QImage::Format_ARGB32_Premultiplied:
            return source;
        default:
            return source.convertToFormat(source.hasAlphaChannel() ? QImage::Format_ARGB32 : QImage::Format_RGB32);
        }
    }
};

int SaveImage(const QImage& image, const std::string& path, const char* format, int quality)
{
    if (image.isNull())
        return -1;
    // Encoded in memory first: the writer never opens a name on the disk.
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, format);
    if (quality > 0)
        writer.setQuality(std::min(quality, 100));
    const bool jpeg = std::strcmp(format, "jpeg") == 0;
    if (!writer.write(jpeg ? FlattenedOnWhite(image) : image))
        return -1;
    // A read-only picture stays as it is, as it would for a plain overwrite
    // (the mode bits too: root passes every access test).
    struct stat old {};
    const bool exists = ::lstat(path.c_str(), &old) == 0 && S_ISREG(old.st_mode);
    if (exists && ((old.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0 || ::access(path.c_str(), W_OK) != 0))
        return -1;
    // A file that holds these bytes already is left alone: saving an
    // unchanged product again writes (and syncs) none of its pictures.
    if (exists && old.st_size == static_cast<off_t>(bytes.size())) {
        std::string held;
        if (ReadFileBytes(path, held) && held.size() == static_cast<size_t>(bytes.size()) &&
            std::memcmp(held.data(), bytes.constData(), held.size()) == 0)
            return 0;
    }
    return ReplaceRegularFile(path, bytes.constData(), static_cast<size_t>(bytes.size()));
}

// A lossless turn of JPEG bytes. With allowTrim, partial edge blocks are
// dropped when the turn cannot keep them; without, such a picture fails.
bool TransformJpeg(const unsigned char* data, unsigned long size, int op, TjBuffer& out, bool allowTrim)
{
    TjHandle tj(tjInitTransform());
    int width = 0;
    int height = 0;
    if (!tj.handle || !JpegHeader(tj.handle, data, size, width, height))
        return false;
    for (int options : {TJXOPT_PERFECT, TJXOPT_TRIM}) {
        if (options == TJXOPT_TRIM && !allowTrim)
            break;
        tjtransform xform{};
        xform.op = op;
        xform.options = options;
        tjFree(out.data);
        out.data = nullptr;
        out.size = 0;
        if (tjTransform(tj.handle, data, size, 1, &out.data, &out.size, &xform, 0) == 0)
            return true;
    }
    return false;
}

// Resets the orientation tags of the metadata, for pixels that now stand
// upright. True when one was changed.
bool ResetOrientation(Exiv2::Image& image)
{
    bool changed = false;
    Exiv2::ExifData& exif = image.exifData();
    auto it = exif.findKey(Exiv2::ExifKey("Exif.Image.Orientation"));
    if (it != exif.end() && it->toLong() != 1) {
        *it = uint16_t(1);
        changed = true;
    }
    Exiv2::XmpData& xmp = image.xmpData();
    auto x = xmp.findKey(Exiv2::XmpKey("Xmp.tiff.Orientation"));
    if (x != xmp.end()) {
        xmp.erase(x);
        changed = true;
    }
    return changed;
}

// Reads the whole of an exiv2 image's (memory) data.
bool ImageBytes(Exiv2::Image& image, std::vector<unsigned char>& out)
{
    Exiv2::BasicIo& io = image.io();
    if (io.open() != 0)
        return false;
    const long size = static_cast<long>(io.size());
    std::vector<unsigned char> result(static_cast<size_t>(std::max(size, 0L)));
    io.seek(0, Exiv2::BasicIo::beg);
    const long got = io.read(result.data(), size);
    io.close();
    if (got != size || size <= 0)
        return false;
    out.swap(result);
    return true;
}

// Turns the EXIF block's pixel dimensions and thumbnail along with the
// picture, and resets its orientation tag. The bytes stay as they are when
// anything goes wrong; false then only when a turning tag is left behind,
// which would turn the picture a second time.
bool TurnExif(std::vector<unsigned char>& jpeg, int op)
{
    const bool tagged = JpegOrientation(std::string(jpeg.begin(), jpeg.end())) != 1;
    QuietExiv2();
    try {
        auto image = Exiv2::ImageFactory::open(jpeg.data(), static_cast<long>(jpeg.size()));
        if (!image.get())
            return !tagged;
        image->readMetadata();
        bool changed = ResetOrientation(*image);
        Exiv2::ExifData& exif = image->exifData();

        TjHandle tj(tjInitDecompress());
        int width = 0;
        int height = 0;
        const std::string asString(jpeg.begin(), jpeg.end());
        if (!exif.empty() && tj.handle && JpegHeader(tj.handle, asString, width, height)) {
            for (auto [key, value] : {std::pair{"Exif.Photo.PixelXDimension", width},
                                      std::pair{"Exif.Photo.PixelYDimension", height}}) {
                auto it = exif.findKey(Exiv2::ExifKey(key));
                if (it != exif.end()) {
                    it->setValue(std::to_string(value));
                    changed = true;
                }
            }
        }

        Exiv2::ExifThumbC thumbC(exif);
        Exiv2::DataBuf thumb = thumbC.copy();
        if (thumb.size_ > 0) {
            TjBuffer turned;
            if (std::string(thumbC.mimeType()) == "image/jpeg"
                && TransformJpeg(thumb.pData_, static_cast<unsigned long>(thumb.size_), op, turned, true))
                Exiv2::ExifThumb(exif).setJpegThumbnail(turned.data, static_cast<long>(turned.size));
            else
                Exiv2::ExifThumb(exif).erase();  // a wrong thumbnail is worse than none
            changed = true;
        }
        if (!changed)
            return !tagged;
        image->writeMetadata();
        std::vector<unsigned char> result;
        if (!ImageBytes(*image, result))
            return !tagged;
        jpeg.swap(result);
        return JpegOrientation(std::string(jpeg.begin(), jpeg.end())) == 1;
    } catch (...) {
        return !tagged;
    }
}

// The JPEG bytes with their pixels turned by op (only when no edge block is
// lost), the EXIF block turned along and the orientation tag reset.
bool TurnJpegBytes(const std::string& bytes, int op, std::vector<unsigned char>& out)
{
    TjBuffer turned;
    if (!TransformJpeg(reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<unsigned long>(bytes.size()),
                       op, turned, false))
        return false;
    out.assign(turned.data, turned.data + turned.size);
    return TurnExif(out, op);
}

// Puts bytes in place of the existing picture path by its own name, keeping
// its permissions and owner; a name that is no longer a regular file is
// refused. The original stays on any failure.
bool ReplaceFile(const fs::path& path, const std::vector<unsigned char>& bytes)
{
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0)
        return false;
    return ReplaceRegularFile(path, bytes.data(), bytes.size()) == 0;
}

QColor FromColorRef(ColorRef color)
{
    return QColor::fromRgb(ArgbFromColorRef(color, 255));
}

} // namespace

COpenedPicture::COpenedPicture(const std::string& path, bool followLink)
    : m_fd(OpenRegularFile(path.c_str(), followLink))
{
    if (m_fd >= 0)
        m_strPath = "/proc/self/fd/" + std::to_string(m_fd);
}

COpenedPicture::~COpenedPicture()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

bool IsTrueColor(QImage::Format format)
{
    switch (format) {
    case QImage::Format_RGB888:
    case QImage::Format_BGR888:
    case QImage::Format_RGB32:
    case QImage::Format_ARGB32:
    case QImage::Format_ARGB32_Premultiplied:
    case QImage::Format_RGBX8888:
    case QImage::Format_RGBA8888:
    case QImage::Format_RGBA8888_Premultiplied:
    case QImage::Format_BGR30:
    case QImage::Format_A2BGR30_Premultiplied:
    case QImage::Format_RGB30:
    case QImage::Format_A2RGB30_Premultiplied:
    case QImage::Format_RGBX64:
    case QImage::Format_RGBA64:
    case QImage::Format_RGBA64_Premultiplied:
    case QImage::Format_RGBX16FPx4:
    case QImage::Format_RGBA16FPx4:
    case QImage::Format_RGBA16FPx4_Premultiplied:
    case QImage::Format_RGBX32FPx4:
    case QImage::Format_RGBA32FPx4:
    case QImage::Format_RGBA32FPx4_Premultiplied:
        return true;
    default:
        return false;
    }
}

int FindImageEncoder(const QString& mimeType, QByteArray* format)
{
    const QList<QByteArray> mimeTypes = QImageWriter::supportedMimeTypes();
    for (qsizetype i = 0; i < mimeTypes.size(); ++i) {
        if (QString::fromLatin1(mimeTypes[i]) != mimeType)
            continue;
        if (format) {
            const QList<QByteArray> formats = QImageWriter::imageFormatsForMimeType(mimeTypes[i]);
            *format = formats.isEmpty() ? QByteArray() : formats.first();
        }
        return static_cast<int>(i);
    }
    return -1;
}

QImage FlattenedOnWhite(const QImage& image)
{
    if (image.isNull() || !image.hasAlphaChannel())
        return image;
    QImage flat(image.size(), QImage::Format_RGB32);
    if (flat.isNull())
        return {};
    flat.setDotsPerMeterX(image.dotsPerMeterX());
    flat.setDotsPerMeterY(image.dotsPerMeterY());
    flat.setColorSpace(image.colorSpace());
    flat.fill(Qt::white);
    QPainter painter(&flat);
    painter.drawImage(0, 0, image);
    painter.end();
    return flat;
}

int SaveImageAsJpeg(const QImage& image, const std::string& path, int quality)
{
    return SaveImage(image, path, "jpeg", quality);
}

int SaveImageAsPng(const QImage& image, const std::string& path)
{
    return SaveImage(image, path, "png", 0);
}

int RotateJpegLossless(const std::string& path, int degrees)
{
    if (degrees != 90 && degrees != 270)
        return -1;
    // The picture's own name is turned: a link is neither read nor written.
    std::string bytes;
    bool complete = false;
    if (!ReadFileStart(path, 0, bytes, complete, false) || !complete || !LooksLikeJpeg(bytes))
        return -1;
    // The turn of what shows: the tag's own turn and the user's in one.
    const int op = kOrientOps[TurnedOrientation(JpegOrientation(bytes), degrees)];
    std::vector<unsigned char> result;
    if (!TurnJpegBytes(bytes, op, result))
        return -1;
    return ReplaceFile(path, result) ? 0 : -1;
}

int WriteJpegUpright(const std::string& source, const std::string& target)
{
    std::string bytes;
    bool complete = false;
    if (!ReadFileStart(source, 0, bytes, complete) || !complete || !LooksLikeJpeg(bytes))
        return -1;
    const int orientation = JpegOrientation(bytes);
    std::vector<unsigned char> result;
    if (orientation == 1 || !TurnJpegBytes(bytes, kOrientOps[orientation], result))
        return -1;
    CReplacementFile file{fs::path(target)};
    return file.Write(result.data(), result.size()) && file.Commit() ? 0 : -1;
}

int EstimateJpegQuality(const std::string& path)
{
    // The tables stand in the header, before the picture's data.
    std::string bytes;
    bool complete = false;
    if (!ReadFileStart(path, 1024 * 1024, bytes, complete) || !LooksLikeJpeg(bytes))
        return 0;
    // The luminance table every common encoder scales by its quality, in
    // natural order.
    static const int kBase[64] = {16, 11, 10, 16, 24,  40,  51,  61,  12, 12, 14, 19, 26,  58,  60,  55,
                                  14, 13, 16, 24, 40,  57,  69,  56,  14, 17, 22, 29, 51,  87,  80,  62,
                                  18, 22, 37, 56, 68,  109, 103, 77,  24, 35, 55, 64, 81,  104, 113, 92,
                                  49, 64, 78, 87, 103, 121, 120, 101, 72, 92, 95, 98, 112, 100, 103, 99};
    jpeg_decompress_struct info;
    JpegErrors errors;
    info.err = QuietJumpingErrors(errors);
    if (setjmp(errors.jump)) {
        jpeg_destroy_decompress(&info);
        return 0;
    }
    jpeg_create_decompress(&info);
    jpeg_mem_src(&info, reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<unsigned long>(bytes.size()));
    long sum = 0;
    if (jpeg_read_header(&info, TRUE) == JPEG_HEADER_OK && info.quant_tbl_ptrs[0])
        for (int i = 0; i < 64; ++i)
            sum += info.quant_tbl_ptrs[0]->quantval[i];
    jpeg_destroy_decompress(&info);
    if (sum <= 0)
        return 0;
    long baseSum = 0;
    for (int v : kBase)
        baseSum += v;
    // The scale in percent, undone as the encoders set it: 5000 / q below
    // quality 50, 200 - 2 q from there.
    const double scale = 100.0 * static_cast<double>(sum) / static_cast<double>(baseSum);
    const double quality = scale <= 100.0 ? (200.0 - scale) / 2.0 : 5000.0 / scale;
    return std::clamp(static_cast<int>(std::lround(quality)), 1, 100);
}

int ClearJpegOrientationTag(const std::string& path)
{
    // Most pictures carry no turning tag: the file's start tells.
    std::string head;
    bool whole = false;
    if (!ReadFileStart(path, kOrientationPrefix, head, whole) || !LooksLikeJpeg(head) || JpegOrientation(head) == 1)
        return 0;
    std::string bytes;
    bool complete = false;
    if (!ReadFileStart(path, 0, bytes, complete, false) || !complete)
        return -1;
    if (!LooksLikeJpeg(bytes) || JpegOrientation(bytes) == 1)
        return 0;
    QuietExiv2();
    try {
        auto image = Exiv2::ImageFactory::open(reinterpret_cast<const Exiv2::byte*>(bytes.data()),
                                               static_cast<long>(bytes.size()));
        if (!image.get())
            return -1;
        image->readMetadata();
        ResetOrientation(*image);
        image->writeMetadata();
        std::vector<unsigned char> result;
        if (!ImageBytes(*image, result) || JpegOrientation(std::string(result.begin(), result.end())) != 1)
            return -1;
        return ReplaceFile(path, result) ? 1 : -1;
    } catch (...) {
        return -1;
    }
}

int ReadPictureOrientation(const std::string& path)
{
    const COpenedPicture file(path);
    std::string bytes;
    bool complete = false;
    if (!file.IsOpen() || !ReadOpenedStart(file.Fd(), kOrientationPrefix, bytes, complete))
        return 1;
    if (LooksLikeJpeg(bytes))
        return JpegOrientation(bytes);
    if (complete)
        return PictureOrientationOfBytes(QByteArray::fromRawData(bytes.data(), static_cast<qsizetype>(bytes.size())));
    QImageReader reader(ToQString(file.Path()));
    reader.setDecideFormatFromContent(true);
    return OrientationOfTransformation(reader.transformation());
}

int PictureOrientationOfBytes(const QByteArray& bytes)
{
    const std::string_view head(bytes.constData(),
                                static_cast<size_t>(std::min<qsizetype>(bytes.size(), kOrientationPrefix)));
    if (LooksLikeJpeg(head))
        return JpegOrientation(head);
    QByteArray copy = bytes;  // shares the data
    QBuffer buffer(&copy);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    return OrientationOfTransformation(reader.transformation());
}

QImage OrientImage(const QImage& image, int orientation)
{
    if (image.isNull())
        return image;
    switch (orientation) {
    case 2: return image.mirrored(true, false);
    case 3: return image.mirrored(true, true);
    case 4: return image.mirrored(false, true);
    case 5: return image.transformed(QTransform().rotate(90)).mirrored(true, false);
    case 6: return image.transformed(QTransform().rotate(90));
    case 7: return image.transformed(QTransform().rotate(90)).mirrored(false, true);
    case 8: return image.transformed(QTransform().rotate(270));
    default: return image;
    }
}

QSize OrientedSize(const QSize& size, int orientation)
{
    return orientation >= 5 && orientation <= 8 ? size.transposed() : size;
}

QImage ReadPictureUpright(const std::string& path, bool contentOnly)
{
    const COpenedPicture file(path);
    if (!file.IsOpen())
        return {};
    QImageReader reader(ToQString(file.Path()));
    // The opened file has no name of its own: the picture's name suggests
    // the format, unless only the content may say.
    if (!contentOnly)
        reader.setFormat(QFileInfo(ToQString(path)).suffix().toLower().toLatin1());
    reader.setAutoTransform(false);
    return OrientImage(reader.read(), ReadPictureOrientation(file.Path()));
}

bool CopyJpegExif(const std::string& source, std::vector<unsigned char>& jpeg)
{
    // Read through a descriptor of a regular file, like every picture.
    std::string sourceBytes;
    bool complete = false;
    if (!ReadFileStart(source, 0, sourceBytes, complete) || !complete)
        return false;
    QuietExiv2();
    try {
        auto from = Exiv2::ImageFactory::open(reinterpret_cast<const Exiv2::byte*>(sourceBytes.data()),
                                              static_cast<long>(sourceBytes.size()));
        if (!from.get())
            return false;
        from->readMetadata();
        Exiv2::ExifData exif = from->exifData();
        if (exif.empty())
            return false;
        Exiv2::ExifThumb(exif).erase();
        if (auto it = exif.findKey(Exiv2::ExifKey("Exif.Image.Orientation")); it != exif.end())
            *it = uint16_t(1);
        TjHandle tj(tjInitDecompress());
        int width = 0;
        int height = 0;
        const std::string asString(jpeg.begin(), jpeg.end());
        if (!tj.handle || !JpegHeader(tj.handle, asString, width, height))
            return false;
        for (auto [key, value] : {std::pair{"Exif.Photo.PixelXDimension", width},
                                  std::pair{"Exif.Photo.PixelYDimension", height}}) {
            auto it = exif.findKey(Exiv2::ExifKey(key));
            if (it != exif.end())
                it->setValue(std::to_string(value));
        }
        auto image = Exiv2::ImageFactory::open(jpeg.data(), static_cast<long>(jpeg.size()));
        if (!image.get())
            return false;
        image->readMetadata();
        image->setExifData(exif);
        image->writeMetadata();
        Exiv2::BasicIo& io = image->io();
        if (io.open() != 0)
            return false;
        const long size = static_cast<long>(io.size());
        std::vector<unsigned char> result(static_cast<size_t>(size));
        io.seek(0, Exiv2::BasicIo::beg);
        const long got = io.read(result.data(), size);
        io.close();
        if (got != size || size <= 0)
            return false;
        jpeg.swap(result);
        return true;
    } catch (...) {
        return false;
    }
}

int GetImageFileInfo(const std::string& path, int& width, int& height, int& colors)
{
    // Read through a descriptor known to be a regular file: a pipe named
    // like a picture would block the reader's own open.
    const COpenedPicture file(path);
    if (!file.IsOpen())
        return -1;
    QImageReader reader(ToQString(file.Path()));
    reader.setAutoTransform(false);
    QSize size = reader.size();
    QImage::Format format = reader.imageFormat();
    if (!size.isValid() || format == QImage::Format_Invalid) {
        const QImage image = reader.read();
        if (image.isNull())
            return -1;
        size = image.size();
        format = image.format();
    }
    size = OrientedSize(size, ReadPictureOrientation(file.Path()));
    width = size.width();
    height = size.height();
    colors = IsTrueColor(format) ? 16777216 : 256;
    return 0;
}

namespace {

// The size an opened picture is drawn at in the box.
QSize FittedSize(const Picture& picture, int boxWidth, int boxHeight, bool turnBox)
{
    if (turnBox && boxWidth > boxHeight && picture.width < picture.height)
        std::swap(boxWidth, boxHeight);
    // A portrait picture in a landscape box is bound by the box's height
    // whether or not the box is turned, so the result always fits the box.
    double w = picture.width;
    double h = picture.height;
    ScaleSizeToFit(w, h, boxWidth, boxHeight, false);
    return QSize(static_cast<int>(w), static_cast<int>(h));
}

// The least of the picture's shape that covers cover, where that is
// smaller than fit both ways; else empty.
QSize CoveringSize(const Picture& picture, QSize fit, QSize cover)
{
    if (cover.isEmpty() || picture.width <= 0 || picture.height <= 0)
        return {};
    const double scale = std::max(static_cast<double>(cover.width()) / picture.width,
                                  static_cast<double>(cover.height()) / picture.height);
    const QSize least(static_cast<int>(std::ceil(picture.width * scale)),
                      static_cast<int>(std::ceil(picture.height * scale)));
    return least.width() < fit.width() && least.height() < fit.height() ? least : QSize();
}

QImage LoadScaled(const std::string& path, int boxWidth, int boxHeight, bool useEmbeddedThumbnail, bool turnBox,
                  QSize cover = {})
{
    if (boxWidth <= 0 || boxHeight <= 0)
        return {};
    Picture picture;
    if (!picture.Open(path) || picture.height <= 0)
        return {};
    const QSize fit = FittedSize(picture, boxWidth, boxHeight, turnBox);
    if (const QSize least = CoveringSize(picture, fit, cover); !least.isEmpty())
        return picture.Covering(least, fit, useEmbeddedThumbnail);
    return picture.Scaled(fit, useEmbeddedThumbnail);
}

} // namespace

size_t JpegHeadLength(std::string_view jpeg)
{
    const auto at = [&](size_t i) { return static_cast<unsigned char>(jpeg[i]); };
    if (jpeg.size() < 4 || at(0) != 0xFF || at(1) != 0xD8)
        return 0;
    const size_t limit = std::min(jpeg.size(), kJpegHeadFirst);
    size_t i = 2;
    while (i + 4 <= limit) {
        if (at(i) != 0xFF)
            return 0;
        const unsigned marker = at(i + 1);
        if (marker == 0xFF) {   // fill byte
            ++i;
            continue;
        }
        if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD8)) {   // no length of their own
            i += 2;
            continue;
        }
        if (marker == 0xD9)
            return 0;
        const size_t end = i + 2 + (static_cast<size_t>(at(i + 2)) << 8 | at(i + 3));
        if (end < i + 4 || end > limit)
            return 0;
        if (marker == 0xDA)
            return end;
        i = end;
    }
    return 0;
}

QImage LoadThumbnailScaledFromHead(std::string_view head, uintmax_t fileSize, int boxWidth, int boxHeight,
                                   QSize cover)
{
    if (boxWidth <= 0 || boxHeight <= 0)
        return {};
    Picture picture;
    if (!picture.OpenHead(head, fileSize) || picture.height <= 0)
        return {};
    const QSize size = FittedSize(picture, boxWidth, boxHeight, false);
    if (const QSize least = CoveringSize(picture, size, cover); !least.isEmpty())
        return Picture::Within(picture.FromThumbnail(least), least, size);
    return Picture::Fitted(picture.FromThumbnail(size), size);
}

QImage DecodeColorJpegUpright(std::string_view bytes, int orientation)
{
    QSize size;
    bool gray = false;
    if (!JpegSizeOfBytes(bytes, size, gray) || gray)
        return {};
    return DecodeJpegUprightAtLeast(bytes, size.width(), size.height(), orientation);
}

QImage LoadImageScaled(const std::string& path, int boxWidth, int boxHeight, bool useEmbeddedThumbnail, QSize cover)
{
    return LoadScaled(path, boxWidth, boxHeight, useEmbeddedThumbnail, false, cover);
}

QImage LoadImageScaledTurned(const std::string& path, int boxWidth, int boxHeight, bool useEmbeddedThumbnail)
{
    return LoadScaled(path, boxWidth, boxHeight, useEmbeddedThumbnail, true);
}

QImage LoadImageAtLeast(const std::string& path, int minWidth, int minHeight)
{
    if (minWidth <= 0 || minHeight <= 0)
        return {};
    Picture picture;
    if (!picture.Open(path))
        return {};
    return picture.AtLeast(QSize(std::min(minWidth, picture.width), std::min(minHeight, picture.height)));
}

QImage DecodeJpegRect(const std::string& path, const QRect& rect, const QSize& scaled)
{
    if (rect.isEmpty())
        return {};
    Picture picture;
    if (!picture.Open(path) || !picture.jpeg)
        return {};
    // The decoder's scale that gives the picture that size.
    int eighths = 8;
    if (scaled.isValid()) {
        eighths = 0;
        for (int n = 1; n <= 8 && eighths == 0; ++n)
            if (JpegScaled(picture.width, picture.height, n) == scaled)
                eighths = n;
        if (eighths == 0)
            return {};
    }
    const QSize size = JpegScaled(picture.width, picture.height, eighths);
    if (!QRect(QPoint(0, 0), size).contains(rect) || !picture.ReadAll())
        return {};
    // The part of the stored picture that shows as rect once upright.
    const QSize stored = picture.Stored(QSize(picture.width, picture.height));
    const QRect part = StoredRect(rect, picture.Stored(size), picture.orientation);
    QImage image = NewPictureImage(OrientedSize(part.size(), picture.orientation));
    if (image.isNull()
        || !DecodeJpegRows(reinterpret_cast<const unsigned char*>(picture.Data().data()), picture.Data().size(),
                           stored.width(), stored.height(), eighths, part.x(), part.y(), part.width(), part.height(),
                           image.bits(), static_cast<size_t>(image.bytesPerLine()), picture.orientation))
        return {};
    return image;
}

QSize JpegSizeAtLeast(const std::string& path, int minWidth, int minHeight)
{
    Picture picture;
    if (minWidth <= 0 || minHeight <= 0 || !picture.Open(path) || !picture.jpeg)
        return {};
    // As DecodeJpegAtLeast chooses among the decoder's scales up to 1, on
    // the stored picture.
    const QSize least = picture.Stored(QSize(std::min(minWidth, picture.width), std::min(minHeight, picture.height)));
    const QSize stored = picture.Stored(QSize(picture.width, picture.height));
    const int eighths = JpegEighthsAtLeast(stored.width(), stored.height(), least.width(), least.height());
    return OrientedSize(JpegScaled(stored.width(), stored.height(), eighths), picture.orientation);
}

bool JpegSizeOfBytes(std::string_view bytes, QSize& size, bool& gray)
{
    TjHandle tj(tjInitDecompress());
    int width = 0;
    int height = 0;
    int colorspace = 0;
    if (!tj.handle || !JpegHeader(tj.handle, bytes, width, height, &colorspace))
        return false;
    size = QSize(width, height);
    gray = colorspace == TJCS_GRAY;
    return true;
}

QImage MakeThumbnailHBitmap(const std::string& path, int width, int height)
{
    const QImage thumb = LoadImageScaled(path, width, height, true);
    if (thumb.isNull())
        return {};
    QImage result(width, height, QImage::Format_RGB32);
    if (result.isNull())
        return {};
    result.fill(Qt::white);
    const int dx = width - thumb.width() < 2 ? 0 : (width - thumb.width()) / 2;
    const int dy = height - thumb.height() < 2 ? 0 : (height - thumb.height()) / 2;
    QPainter painter(&result);
    painter.drawImage(dx, dy, thumb);
    return result;
}

int SaveAlphaChannelAsPng(const QImage& bitmap, const std::string& path)
{
    if (bitmap.isNull() || bitmap.width() == 0 || bitmap.height() == 0)
        return -1;
    const QImage source = bitmap.convertToFormat(QImage::Format_ARGB32);
    QImage mask(source.size(), QImage::Format_Grayscale8);
    if (mask.isNull())
        return -1;
    for (int y = 0; y < source.height(); ++y) {
        const auto* in = reinterpret_cast<const QRgb*>(source.constScanLine(y));
        uchar* out = mask.scanLine(y);
        for (int x = 0; x < source.width(); ++x)
            out[x] = static_cast<uchar>(qAlpha(in[x]));
    }
    return SaveImageAsPng(mask, path);
}

void FillRoundedRect(QPainter& painter, QRgb argb, int x, int y, int width, int height, int corner)
{
    const int c = std::min({corner, width, height});
    // The 20-pixel corners of the skins were drawn one pixel wider on three sides.
    const int s = c == 20 ? 21 : c;
    const int right = c == 20 ? x + width - 22 : x + width - c - 1;
    const int bottom = c == 20 ? y + height - 22 : y + height - c - 1;
    QPainterPath path;
    const QRectF topLeft(x, y, c, c);
    path.arcMoveTo(topLeft, 180);
    path.arcTo(topLeft, 180, -90);
    path.arcTo(QRectF(right, y, s, s), 90, -90);
    path.arcTo(QRectF(right, bottom, s, s), 0, -90);
    path.arcTo(QRectF(x, bottom, s, s), 270, -90);
    path.closeSubpath();
    painter.fillPath(path, QColor::fromRgba(argb));
}

void FillRoundedRectColor(QPainter& painter, ColorRef color, const QRect& rect)
{
    FillRoundedRect(painter, ArgbFromColorRef(color, 255), rect.x(), rect.y(), rect.width(),
                    rect.height(), 16);
}

void FillRoundedRectWithShadow(QPainter& painter, QRgb argb, int x, int y, int width, int height,
                               int corner)
{
    const QRgb half = qRgba(qRed(argb) / 2, qGreen(argb) / 2, qBlue(argb) / 2, qAlpha(argb) / 2);
    FillRoundedRect(painter, half, x, y, width, height, corner);
    FillRoundedRect(painter, argb, x, y, width - 1, height - 1, corner);
}

void FillRoundedRectShadowed(QPainter& painter, ColorRef color, const QRect& rect)
{
    FillRoundedRectWithShadow(painter, ArgbFromColorRef(color, 255), rect.x(), rect.y(),
                              rect.width(), rect.height(), 16);
}

void FillRectColor(QPainter& painter, ColorRef color, const QRect& rect)
{
    painter.fillRect(rect, FromColorRef(color));
}

void DrawDottedLine(QPainter& painter, ColorRef color, int x1, int y1, int x2, int y2)
{
    painter.save();
    QPen pen(FromColorRef(color));
    pen.setCosmetic(true);
    pen.setWidth(1);
    pen.setDashPattern({3, 3});
    painter.setPen(pen);
    painter.setBrush(Qt::NoBrush);
    painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
    painter.setRenderHint(QPainter::Antialiasing, false);
    painter.drawLine(x1, y1, x2, y2);
    painter.restore();
}

int MeasureTextWidth(const QString& text, const QFont* font)
{
    if (!font)
        return 0;
    const QFontMetricsF metrics(*font);
    const QRectF box = metrics.boundingRect(QRectF(0, 0, 10000, 1000), 0, text);
    return static_cast<int>(box.width() + 0.99);
}

QImage IconToBitmap(const QIcon& icon, int width, int height)
{
    if (icon.isNull() || width <= 0 || height <= 0)
        return {};
    const QSize size = icon.actualSize(QSize(width, height));
    const QPixmap pixmap = icon.pixmap(size);
    if (pixmap.isNull())
        return {};
    QImage result(width, height, QImage::Format_RGB32);
    result.fill(Qt::white);
    QPainter painter(&result);
    painter.drawPixmap((width - size.width()) / 2, (height - size.height()) / 2, pixmap);
    return result;
}

QImage CreateTransparencyMask(QImage& bitmap, ColorRef color)
{
    if (bitmap.isNull())
        return {};
    if (bitmap.format() != QImage::Format_RGB32 && bitmap.format() != QImage::Format_ARGB32)
        bitmap.convertTo(bitmap.hasAlphaChannel() ? QImage::Format_ARGB32 : QImage::Format_RGB32);
    const QRgb key = ArgbFromColorRef(color, 0) & 0xFFFFFF;
    QImage mask(bitmap.size(), QImage::Format_Mono);
    mask.setColorTable({qRgb(0, 0, 0), qRgb(255, 255, 255)});
    mask.fill(0);
    for (int y = 0; y < bitmap.height(); ++y) {
        auto* line = reinterpret_cast<QRgb*>(bitmap.scanLine(y));
        for (int x = 0; x < bitmap.width(); ++x) {
            if ((line[x] & 0xFFFFFF) == key) {
                mask.setPixel(x, y, 1);
                line[x] &= 0xFF000000;
            }
        }
    }
    return mask;
}

QImage CopyBitmap(const QImage& bitmap)
{
    return bitmap.copy();
}

void ScaleSizeToFit(double& width, double& height, double maxWidth, double maxHeight, bool always)
{
    const double rw = width / maxWidth;
    const double rh = height / maxHeight;
    if (rw <= 1 && rh <= 1 && !always)
        return;
    const double factor = 1.0 / std::max(rw, rh);
    width = std::max(width * factor, 1.0);
    height = std::max(height * factor, 1.0);
}

} // namespace fw
