/*
 * Builds, takes over and decodes packed DIBs: one block holding a header, optional colour masks, a
 * colour table and the pixel rows. ComputeLayout derives the sizes and offsets from the header for
 * building and reading alike, so both agree on where the parts lie. Attach checks a block, takes
 * it and sets pointers into it, with the row pointers running from the top of the picture down;
 * ToImage reads through these. CreateFromBitmap has CreateDIB lay out the block, fills in the
 * pixels and ends in Attach. Failures leave a code per thread, which a later success does not
 * reset.
 */
#include "controls/dibdata.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <limits>
#include <new>

namespace fw {

namespace {

thread_local DibError t_lastError = DibError::None;

constexpr uint64_t kHeaderSize = sizeof(DibInfoHeader);
constexpr uint64_t kMasksSize = 12;

// Where the parts of a packed DIB lie, as its header describes them. Every
// figure is 64-bit so hostile headers cannot wrap around.
struct Layout {
    // While this is false the other figures may be partly filled and must not be used.
    bool valid = false;
    uint64_t bits = 0;  // bit count x planes
    int roundedBits = 0;
    uint64_t stride = 0;
    uint64_t rows = 0;
    uint64_t imageSize = 0;
    bool bitfields = false;
    uint64_t colorCount = 0;
    uint64_t bitsOffset = 0;
    // The smallest block size that holds everything the header promises.
    uint64_t required = 0;
};

Layout ComputeLayout(const DibInfoHeader& h)
{
    Layout l;
    l.bits = uint64_t(h.bitCount) * h.planes;
    if (l.bits == 0 || l.bits > 32 || h.width <= 0)
        return l;
    // Takes the next usual depth up, so 5 bits become 8.
    for (int b : {1, 2, 4, 8, 16, 24, 32})
        if (uint64_t(b) >= l.bits) {
            l.roundedBits = b;
            break;
        }
    // Rows are padded to whole 32-bit words: 5 pixels of 24 bits fill 15 bytes and take 16.
    l.stride = (l.bits * uint64_t(h.width) + 31) / 32 * 4;
    // Widened before the sign is flipped, because the lowest 32-bit height has no positive
    // counterpart in 32 bits.
    l.rows = static_cast<uint64_t>(h.height < 0 ? -int64_t(h.height) : int64_t(h.height));
    // Dividing the limit avoids a product that could overflow.
    if (l.rows != 0 && l.stride > (uint64_t(1) << 40) / l.rows)
        return l;  // far beyond any block we could hold
    l.imageSize = l.stride * l.rows;
    l.bitfields = h.compression == kDibBitfields;
    // Zero colours used means the full table up to 8 bits, and no table for deeper pixels.
    l.colorCount = h.colorsUsed != 0 ? h.colorsUsed : (l.bits <= 8 ? uint64_t(1) << l.bits : 0);
    l.bitsOffset = kHeaderSize + (l.bitfields ? kMasksSize : 0) + 4 * l.colorCount;
    // The full table of the depth is asked for even when fewer colours are used.
    l.required = kHeaderSize + l.imageSize + (l.bitfields ? kMasksSize : 0)
               + (l.bits <= 8 ? 4 * (uint64_t(1) << l.bits) : 0);
    // A header may claim more colours than its depth has, say 300 at 8 bits. The pixels then start
    // later than the full table of 256 suggests, and the block must reach that far too.
    l.required = std::max(l.required, l.bitsOffset + l.imageSize);
    l.valid = true;
    return l;
}

uint32_t ReadU32(const uchar* p)
{
    uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}

void WriteU32(uchar* p, uint32_t v)
{
    std::memcpy(p, &v, 4);
}

// A mask's value scaled to 0..255; narrow fields repeat their bits downwards.
int Expand(uint32_t pixel, uint32_t mask, int shift)
{
    // The bit count serves as the field's width, so the mask's bits are taken to be adjacent.
    const int width = std::popcount(mask);
    if (width == 0)
        return 0;
    const uint64_t v = (pixel & mask) >> shift;
    if (width >= 8)
        return static_cast<int>(v >> (width - 8));
    // The 5-bit value 22 becomes 176, and 176 | 176 >> 5 gives 181. Repeating the bits makes the
    // largest value, 31, come out as 255 and not 248.
    uint32_t r = static_cast<uint32_t>(v) << (8 - width);
    for (int filled = width; filled < 8; filled *= 2)
        r |= r >> filled;
    return static_cast<int>(r & 0xFF);
}

// How an image of a given format is stored as a DIB.
struct Plan {
    // The defaults serve each format PlanFor does not name: it is stored as 32 bits with these
    // masks.
    int bits = 32;
    QImage::Format format = QImage::Format_ARGB32;
    uint32_t masks[3] = {0xFF0000, 0x00FF00, 0x0000FF};
    std::vector<uint32_t> colors;
};

Plan PlanFor(const QImage& image)
{
    Plan p;
    switch (image.format()) {
    case QImage::Format_Mono:
    case QImage::Format_MonoLSB:
        p.bits = 1;
        // Both bit orders are stored with the leftmost pixel in the highest bit, which is how
        // ToImage reads them.
        p.format = QImage::Format_Mono;
        break;
    case QImage::Format_Indexed8:
        p.bits = 8;
        p.format = QImage::Format_Indexed8;
        break;
    case QImage::Format_Grayscale8:
        p.bits = 8;
        p.format = QImage::Format_Grayscale8;
        // A DIB has no grey format, so the greys become a colour table: entry 0x80 is 0x808080.
        for (uint32_t i = 0; i < 256; ++i)
            p.colors.push_back(i * 0x010101u);
        break;
    case QImage::Format_RGB555:
        p.bits = 16;
        p.format = QImage::Format_RGB555;
        p.masks[0] = 0x7C00;
        p.masks[1] = 0x03E0;
        p.masks[2] = 0x001F;
        break;
    case QImage::Format_RGB16:
        p.bits = 16;
        p.format = QImage::Format_RGB16;
        p.masks[0] = 0xF800;
        p.masks[1] = 0x07E0;
        p.masks[2] = 0x001F;
        break;
    case QImage::Format_RGB888:
    case QImage::Format_BGR888:
        p.bits = 24;
        p.format = QImage::Format_BGR888;  // a DIB row is blue, green, red
        break;
    default:
        break;
    }
    if (p.bits == 1 || image.format() == QImage::Format_Indexed8) {
        for (QRgb c : image.colorTable())
            p.colors.push_back(c & 0xFFFFFF);
        if (p.bits == 1 && p.colors.empty())
            p.colors = {0x000000, 0xFFFFFF};
    }
    return p;
}

} // namespace

CDibData::~CDibData()
{
    Clear();
}

DibError CDibData::GetLastError()
{
    return t_lastError;
}

void CDibData::SetLastError(DibError error)
{
    t_lastError = error;
}

// The row, header and table pointers all point into the block, so they are reset along with it.
void CDibData::Clear()
{
    m_block = QByteArray();
    m_header = nullptr;
    m_bits = nullptr;
    m_rows.clear();
    m_rows.shrink_to_fit();
    m_colorTable = nullptr;
    m_bitsPerPixel = 0;
    m_colorCount = 0;
    m_redMask = m_greenMask = m_blueMask = 0;
    m_redShift = m_greenShift = m_blueShift = 0;
    m_redLoss = m_greenLoss = m_blueLoss = 0;
}

// The shift is the number of zero bits below the field, the loss how many bits it lacks of 8:
// 0x07E0 gives shift 5 and loss 2. A zero mask gets shift 0 and loss 8, and a field wider than 8
// bits a negative loss.
void CDibData::SetMasks(uint32_t red, uint32_t green, uint32_t blue)
{
    m_redMask = red;
    m_greenMask = green;
    m_blueMask = blue;
    m_redShift = static_cast<int16_t>(red ? std::countr_zero(red) : 0);
    m_greenShift = static_cast<int16_t>(green ? std::countr_zero(green) : 0);
    m_blueShift = static_cast<int16_t>(blue ? std::countr_zero(blue) : 0);
    m_redLoss = static_cast<int16_t>(8 - std::popcount(red));
    m_greenLoss = static_cast<int16_t>(8 - std::popcount(green));
    m_blueLoss = static_cast<int16_t>(8 - std::popcount(blue));
}

void CDibData::SetDefaultMasks(int bitsPerPixel)
{
    if (bitsPerPixel == 16)
        SetMasks(0x7C00, 0x03E0, 0x001F);
    else if (bitsPerPixel == 24 || bitsPerPixel == 32)
        SetMasks(0xFF0000, 0x00FF00, 0x0000FF);
}

// Refuses when a DIB is already held, without setting an error. The block is taken only after all
// checks and the row table's allocation, so a failure leaves the object empty.
bool CDibData::Attach(QByteArray dib)
{
    if (m_header)
        return false;
    if (dib.isNull()) {
        SetLastError(DibError::InvalidHandle);
        return false;
    }
    if (uint64_t(dib.size()) < kHeaderSize) {
        // A block too short for a header does not overwrite an error recorded earlier.
        if (GetLastError() == DibError::None)
            SetLastError(DibError::InvalidParameter);
        return false;
    }
    DibInfoHeader h;
    std::memcpy(&h, dib.constData(), sizeof h);
    const Layout l = ComputeLayout(h);
    if (h.size != kHeaderSize || !l.valid || uint64_t(dib.size()) < l.required) {
        SetLastError(DibError::InvalidParameter);
        return false;
    }
    try {
        m_rows.resize(l.rows);
    } catch (const std::bad_alloc&) {
        SetLastError(DibError::OutOfMemory);
        return false;
    }

    m_block = std::move(dib);
    // The non-const data() gives this array its own copy if the bytes are shared, so it has to
    // come before any pointer into the block is kept.
    uchar* base = reinterpret_cast<uchar*>(m_block.data());
    m_header = reinterpret_cast<DibInfoHeader*>(base);
    m_bitsPerPixel = l.roundedBits;
    if (l.bitfields) {
        uchar* masks = base + kHeaderSize;
        const uint32_t red = ReadU32(masks);
        const uint32_t green = ReadU32(masks + 4);
        if (red != 0 || green != 0) {
            SetMasks(red, green, ReadU32(masks + 8));
        } else {
            // With red and green both zero the depth's default masks apply. They are written back
            // so that the block and the members agree, also after Detach.
            SetDefaultMasks(m_bitsPerPixel);
            WriteU32(masks, m_redMask);
            WriteU32(masks + 4, m_greenMask);
            WriteU32(masks + 8, m_blueMask);
        }
    } else {
        SetDefaultMasks(m_bitsPerPixel);
    }
    m_colorCount = static_cast<int>(std::min<uint64_t>(l.colorCount, std::numeric_limits<int>::max()));
    m_colorTable = l.colorCount ? reinterpret_cast<uint32_t*>(base + kHeaderSize + (l.bitfields ? kMasksSize : 0))
                                : nullptr;
    m_bits = base + l.bitsOffset;
    for (uint64_t i = 0; i < l.rows; ++i) {
        // A positive height stores the bottom row first: of 3 rows, row 0 is the one stored at
        // index 2. Otherwise the rows already run from the top.
        const uint64_t stored = h.height > 0 ? l.rows - 1 - i : i;
        m_rows[i] = m_bits + stored * l.stride;
    }
    return true;
}

QByteArray CDibData::Detach()
{
    if (!m_header)
        return {};
    // Moved out before Clear, which would otherwise release it.
    QByteArray block = std::move(m_block);
    Clear();
    return block;
}

bool CDibData::DeleteObject()
{
    Clear();
    return true;
}

// Returns a block with header, masks and colour table set but the pixels still zero, which
// bitsCopied reports as false. The object itself stays empty; a null block means failure.
QByteArray CDibData::CreateDIB(const QImage* bitmap, bool* bitsCopied)
{
    if (!bitmap) {
        SetLastError(DibError::InvalidParameter);
        return {};
    }
    if (m_header) {
        SetLastError(DibError::AlreadyInitialized);
        return {};
    }
    if (bitmap->isNull()) {
        SetLastError(DibError::InvalidHandle);
        return {};
    }
    const Plan plan = PlanFor(*bitmap);
    DibInfoHeader h{};
    h.size = kHeaderSize;
    h.width = bitmap->width();
    h.height = bitmap->height();
    h.planes = 1;
    h.bitCount = static_cast<uint16_t>(plan.bits);
    // 16-bit pixels need their masks, since 5-5-5 and 5-6-5 layouts share that depth.
    h.compression = plan.bits == 16 || plan.bits == 32 ? kDibBitfields : kDibRgb;
    h.xPelsPerMeter = bitmap->dotsPerMeterX();
    h.yPelsPerMeter = bitmap->dotsPerMeterY();
    h.colorsUsed = plan.bits <= 8 ? 1u << plan.bits : 0;
    const Layout l = ComputeLayout(h);
    if (!l.valid || l.required > uint64_t(std::numeric_limits<qsizetype>::max())) {
        SetLastError(DibError::InvalidParameter);
        return {};
    }
    h.imageSize = static_cast<uint32_t>(l.imageSize);
    QByteArray block;
    try {
        // The zero fill also covers row padding and colour entries the image does not supply.
        block = QByteArray(static_cast<qsizetype>(l.required), '\0');
    } catch (const std::bad_alloc&) {
        SetLastError(DibError::OutOfMemory);
        return {};
    }
    uchar* base = reinterpret_cast<uchar*>(block.data());
    std::memcpy(base, &h, sizeof h);
    uchar* next = base + kHeaderSize;
    if (l.bitfields) {
        for (uint32_t mask : plan.masks) {
            WriteU32(next, mask);
            next += 4;
        }
    }
    // The bound keeps an overlong colour table from running into the pixels.
    for (size_t i = 0; i < plan.colors.size() && i < l.colorCount; ++i)
        WriteU32(next + 4 * i, plan.colors[i]);
    if (bitsCopied)
        *bitsCopied = false;
    return block;
}

bool CDibData::CreateFromBitmap(const QImage* bitmap, bool compress)
{
    (void)compress;  // run-length coding is not produced; see the header
    QByteArray block = CreateDIB(bitmap, nullptr);
    if (block.isNull())
        return false;
    // The bitmap cannot be null here, as CreateDIB returns no block for one. The same image yields
    // the same plan, so the pixels match the header.
    const Plan plan = PlanFor(*bitmap);
    const QImage source = bitmap->convertToFormat(plan.format);
    DibInfoHeader h;
    std::memcpy(&h, block.constData(), sizeof h);
    const Layout l = ComputeLayout(h);
    // Only the bytes that hold pixels are copied, as the padding of a QImage row need not match
    // the DIB's.
    const size_t rowBytes = (size_t(plan.bits) * size_t(source.width()) + 7) / 8;
    uchar* bits = reinterpret_cast<uchar*>(block.data()) + l.bitsOffset;
    // CreateDIB sets a positive height, so the top row goes last in the block.
    for (int y = 0; y < source.height(); ++y)
        std::memcpy(bits + (l.rows - 1 - uint64_t(y)) * l.stride, source.constScanLine(y), rowBytes);
    return Attach(std::move(block));
}

int CDibData::GetBitsOffset() const
{
    if (!m_header)
        return 0;
    const Layout l = ComputeLayout(*m_header);
    return static_cast<int>(m_header->size + (l.bitfields ? kMasksSize : 0) + 4 * l.colorCount);
}

uchar* CDibData::GetRow(int row) const
{
    return row >= 0 && row < GetRowCount() ? m_rows[size_t(row)] : nullptr;
}

QImage CDibData::ToImage() const
{
    // Run-length coded rows have no fixed length, so the row pointers would not fit them.
    if (!m_header || m_header->compression == kDibRle8 || m_header->compression == kDibRle4)
        return {};
    // This is the header's own depth, not the rounded one: a 5-bit DIB can be attached but yields
    // a null image.
    const int bits = m_header->bitCount * m_header->planes;
    if (bits != 1 && bits != 2 && bits != 4 && bits != 8 && bits != 16 && bits != 24 && bits != 32)
        return {};
    const int width = m_header->width;
    QImage image(width, GetRowCount(), QImage::Format_RGB32);
    if (image.isNull())
        return {};
    for (int y = 0; y < image.height(); ++y) {
        const uchar* row = m_rows[size_t(y)];
        QRgb* out = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < width; ++x) {
            if (bits <= 8) {
                const size_t bit = size_t(x) * bits;
                // The leftmost pixel sits in the highest bits. At 4 bits, pixel 3 starts at bit
                // 12, so byte 1 is shifted by 0 and its low half is the index.
                const int index = (row[bit / 8] >> (8 - bits - int(bit % 8))) & ((1 << bits) - 1);
                // An index beyond the colour table turns black instead of reading past it.
                out[x] = index < m_colorCount ? 0xFF000000u | (m_colorTable[index] & 0xFFFFFF) : 0xFF000000u;
            } else if (bits == 24) {
                const uchar* p = row + size_t(x) * 3;
                out[x] = qRgb(p[2], p[1], p[0]);
            } else {
                const uint32_t px = bits == 16 ? uint32_t(row[2 * x]) | uint32_t(row[2 * x + 1]) << 8
                                               : ReadU32(row + size_t(x) * 4);
                out[x] = qRgb(Expand(px, m_redMask, m_redShift), Expand(px, m_greenMask, m_greenShift),
                              Expand(px, m_blueMask, m_blueShift));
            }
        }
    }
    return image;
}

} // namespace fw
