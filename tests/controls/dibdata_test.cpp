/*
 * Checks how CDibData takes over, describes, builds and gives back a bitmap held as one memory
 * block: a 40-byte header, then colour masks or a colour table, then the rows. Small helpers build
 * such blocks by hand, so that each test can set the header and the total size separately. Attach
 * must either accept a block and work out offsets, masks and rows, or refuse it and stay empty.
 * Detach hands the block back and empties the object, which can then take another. The last error
 * is static and shared by all objects, so the refusal tests reset it to None before the call they
 * check.
 */
#include "controls/dibdata.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

using fw::CDibData;
using fw::DibError;
using fw::DibInfoHeader;

// Fields not set here stay zero. A negative height is passed through and means that the rows are
// stored from the top down.
DibInfoHeader Header(int width, int height, int bitCount, uint32_t compression = fw::kDibRgb,
                     uint32_t colorsUsed = 0)
{
    DibInfoHeader h{};
    h.size = 40;
    h.width = width;
    h.height = height;
    h.planes = 1;
    h.bitCount = static_cast<uint16_t>(bitCount);
    h.compression = compression;
    h.colorsUsed = colorsUsed;
    return h;
}

// Everything after the header is zero, which gives zero masks and a black colour table. totalSize
// must be at least the header's size, since the copy does not check it.
QByteArray Block(const DibInfoHeader& h, size_t totalSize)
{
    QByteArray block(static_cast<qsizetype>(totalSize), '\0');
    std::memcpy(block.data(), &h, sizeof h);
    return block;
}

// Copies the bytes because an offset need not be aligned for a 32-bit read. The caller must keep
// offset + 4 within the block.
uint32_t U32At(const QByteArray& block, size_t offset)
{
    uint32_t v;
    std::memcpy(&v, block.constData() + offset, 4);
    return v;
}

TEST(DibData, RowTableStartsAtTheTopRow)
{
    // 24 bits, 3 x 2: rows of 9 bytes padded to 12.
    CDibData bottomUp;
    ASSERT_TRUE(bottomUp.Attach(Block(Header(3, 2, 24), 40 + 24)));
    // In a bottom-up bitmap the top row is stored last, so row 0 begins one padded row, 12 bytes,
    // after the start of the bits.
    EXPECT_EQ(bottomUp.GetRow(0), bottomUp.GetBits() + 12);
    EXPECT_EQ(bottomUp.GetRow(1), bottomUp.GetBits());
    EXPECT_EQ(bottomUp.GetRow(2), nullptr);
    EXPECT_EQ(bottomUp.GetBitsOffset(), 40);
    EXPECT_EQ(bottomUp.GetRedMask(), 0xFF0000u);
    EXPECT_EQ(bottomUp.GetRedShift(), 16);

    CDibData topDown;
    ASSERT_TRUE(topDown.Attach(Block(Header(3, -2, 24), 40 + 24)));
    EXPECT_EQ(topDown.GetRow(0), topDown.GetBits());
    EXPECT_EQ(topDown.GetRow(1), topDown.GetBits() + 12);
}

TEST(DibData, ZeroBitFieldMasksGetTheDefaultsWrittenIn)
{
    CDibData dib;
    // The block holds the header, three masks of 4 bytes and two rows of 2 * 2 = 4 bytes, so the
    // bits start at 40 + 12 = 52.
    ASSERT_TRUE(dib.Attach(Block(Header(2, 2, 16, fw::kDibBitfields), 40 + 12 + 8)));
    EXPECT_EQ(dib.GetBitsOffset(), 52);
    EXPECT_EQ(dib.GetGreenShift(), 5);
    // The default green mask 0x03E0 has five bits, so 8 - 5 = 3 bits of a channel are lost.
    EXPECT_EQ(dib.GetGreenLoss(), 3);
    const QByteArray back = dib.Detach();
    EXPECT_TRUE(dib.IsEmpty());
    // The defaults are in the block itself, so whoever receives it after Detach can read the masks
    // there.
    EXPECT_EQ(U32At(back, 40), 0x7C00u);
    EXPECT_EQ(U32At(back, 44), 0x03E0u);
    EXPECT_EQ(U32At(back, 48), 0x001Fu);

    // 5-6-5 masks given by the block are taken as they are.
    QByteArray rgb565 = Block(Header(2, 2, 16, fw::kDibBitfields), 40 + 12 + 8);
    const uint32_t masks[3] = {0xF800, 0x07E0, 0x001F};
    std::memcpy(rgb565.data() + 40, masks, 12);
    ASSERT_TRUE(dib.Attach(rgb565));
    // The green mask 0x07E0 has six bits, so only 8 - 6 = 2 are lost.
    EXPECT_EQ(dib.GetGreenLoss(), 2);
    EXPECT_EQ(dib.GetRedShift(), 11);
}

TEST(DibData, FullColourTableOfTheDepthIsRequired)
{
    // 8 bits with 16 colours used: the bits start after 64 bytes of table,
    // yet the block must hold room for all 256 entries.
    const DibInfoHeader h = Header(4, 2, 8, fw::kDibRgb, 16);
    CDibData dib;
    CDibData::SetLastError(DibError::None);
    // The table takes 16 * 4 = 64 bytes and the two rows 8, so this block holds all that the
    // header describes. It is still refused, because 256 * 4 = 1024 bytes of table are required.
    EXPECT_FALSE(dib.Attach(Block(h, 40 + 64 + 8)));
    EXPECT_EQ(CDibData::GetLastError(), DibError::InvalidParameter);
    ASSERT_TRUE(dib.Attach(Block(h, 40 + 8 + 1024)));
    EXPECT_EQ(dib.GetBitsOffset(), 40 + 64);
    EXPECT_EQ(dib.GetBits(), reinterpret_cast<uchar*>(dib.GetHeader()) + 104);
    EXPECT_EQ(dib.GetColorCount(), 16);
}

TEST(DibData, RefusesBadBlocksWithTheirReason)
{
    CDibData dib;
    CDibData::SetLastError(DibError::None);
    EXPECT_FALSE(dib.Attach(QByteArray()));
    EXPECT_EQ(CDibData::GetLastError(), DibError::InvalidHandle);

    CDibData::SetLastError(DibError::None);
    // One byte short of a header: there is a block, so the reason differs from that of an empty
    // one.
    EXPECT_FALSE(dib.Attach(QByteArray(39, '\0')));
    EXPECT_EQ(CDibData::GetLastError(), DibError::InvalidParameter);

    DibInfoHeader wrongSize = Header(1, 1, 24);
    wrongSize.size = 108;
    // Besides plain bad values, these hold sizes whose product does not fit in 64 bits, a height
    // that cannot be negated in 32 bits, and a colour count whose table size overflows 32 bits.
    const DibInfoHeader hostile[] = {
        wrongSize,
        Header(0, 1, 24),
        Header(-5, 1, 24),
        Header(1, 1, 0),
        Header(1, 1, 64),
        Header(0x7FFFFFFF, 0x7FFFFFFF, 32),
        Header(0x7FFFFFFF, INT32_MIN, 32),
        Header(1, 1, 8, fw::kDibRgb, 0xFFFFFFFF),
    };
    for (const DibInfoHeader& h : hostile) {
        CDibData::SetLastError(DibError::None);
        // 4096 bytes are ample for the 1 x 1 images, so those are refused for their header and not
        // for a short block.
        EXPECT_FALSE(dib.Attach(Block(h, 4096))) << h.width << "x" << h.height << "x" << h.bitCount;
        EXPECT_EQ(CDibData::GetLastError(), DibError::InvalidParameter);
    }
    EXPECT_TRUE(dib.IsEmpty());

    // A second block is refused while one is held, without a new error.
    ASSERT_TRUE(dib.Attach(Block(Header(1, 1, 32), 44)));
    CDibData::SetLastError(DibError::None);
    EXPECT_FALSE(dib.Attach(Block(Header(1, 1, 32), 44)));
    EXPECT_EQ(CDibData::GetLastError(), DibError::None);

    CDibData empty;
    EXPECT_TRUE(empty.Detach().isNull());
    EXPECT_TRUE(empty.IsEmpty());
}

TEST(DibData, CreateDibReportsItsPreconditions)
{
    CDibData dib;
    EXPECT_TRUE(dib.CreateDIB(nullptr).isNull());
    EXPECT_EQ(CDibData::GetLastError(), DibError::InvalidParameter);
    const QImage none;
    EXPECT_TRUE(dib.CreateDIB(&none).isNull());
    EXPECT_EQ(CDibData::GetLastError(), DibError::InvalidHandle);

    // The pixels are left unset, since only the colour table is read from the result.
    QImage image(5, 3, QImage::Format_Indexed8);
    image.setColorTable({qRgb(1, 2, 3), qRgb(4, 5, 6)});
    // Starts as true, so the false found afterwards must have been written by the call.
    bool copied = true;
    const QByteArray block = dib.CreateDIB(&image, &copied);
    ASSERT_FALSE(block.isNull());
    EXPECT_FALSE(copied);
    EXPECT_TRUE(dib.IsEmpty());  // only the block is made
    // Entry 1 lies 4 bytes into the table. Its top byte is zero, so the alpha of 255 that qRgb
    // sets is not carried over.
    EXPECT_EQ(U32At(block, 40 + 4), 0x040506u);

    ASSERT_TRUE(dib.CreateFromBitmap(image));
    // The object now holds a block, and even a valid image is refused until it is empty again.
    EXPECT_TRUE(dib.CreateDIB(&image).isNull());
    EXPECT_EQ(CDibData::GetLastError(), DibError::AlreadyInitialized);
}

TEST(DibData, BitmapsRoundTripThroughEveryDepth)
{
    // The odd widths, 7 and 9, make rows that need padding: at 24 bits, 21 bytes are padded to 24.
    // The factors keep each channel below 256.
    QImage colours(7, 5, QImage::Format_RGB32);
    for (int y = 0; y < 5; ++y)
        for (int x = 0; x < 7; ++x)
            colours.setPixel(x, y, qRgb(x * 36, y * 60, (x + y) * 20));
    QImage indexed(7, 5, QImage::Format_Indexed8);
    indexed.setColorTable({qRgb(255, 0, 0), qRgb(0, 255, 0), qRgb(0, 0, 255)});
    QImage mono(9, 3, QImage::Format_Mono);
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 9; ++x) {
            // The loop runs over the nine columns of the mono picture, and the remainder keeps x
            // inside the seven of this one.
            indexed.setPixel(x % 7, y, static_cast<uint>((x + y) % 3));
            mono.setPixel(x, y, static_cast<uint>((x * y) % 2));
        }

    const struct {
        const char* what;
        QImage image;
        int bits;
    } cases[] = {
        {"RGB32", colours, 32},
        {"ARGB32", colours.convertToFormat(QImage::Format_ARGB32), 32},
        {"RGB888", colours.convertToFormat(QImage::Format_RGB888), 24},
        {"RGB16", colours.convertToFormat(QImage::Format_RGB16), 16},
        {"RGB555", colours.convertToFormat(QImage::Format_RGB555), 16},
        {"Indexed8", indexed, 8},
        {"Grayscale8", colours.convertToFormat(QImage::Format_Grayscale8), 8},
        {"Mono", mono, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        CDibData dib;
        ASSERT_TRUE(dib.CreateFromBitmap(c.image, true));
        EXPECT_EQ(dib.GetBitsPerPixel(), c.bits);
        EXPECT_GT(dib.GetHeader()->height, 0);  // stored bottom-up
        EXPECT_EQ(dib.GetBits() - reinterpret_cast<uchar*>(dib.GetHeader()), dib.GetBitsOffset());
        // The source is converted to RGB32 as well, so colour bits already lost in a 16-bit source
        // don't count. Widening 5 or 6 bits back to 8 must therefore match Qt's own result
        // exactly.
        EXPECT_EQ(dib.ToImage(), c.image.convertToFormat(QImage::Format_RGB32));
    }
}

} // namespace
