#include "core/picturebuffers.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace {

using fw::KeptPictureBytes;
using fw::NewPictureImage;
using fw::PictureBufferReuse;

const QSize kPicture(2000, 1500);   // 12 MB at 32 bits

TEST(PictureBuffers, APictureLetGoLendsItsBufferToTheNextOfAboutItsSizeWhileReuseLasts)
{
    const uchar* first = nullptr;
    {
        PictureBufferReuse reuse(64u << 20);
        {
            QImage a = NewPictureImage(kPicture);
            ASSERT_FALSE(a.isNull());
            EXPECT_EQ(a.format(), QImage::Format_RGB32);
            a.fill(Qt::red);
            first = a.constBits();
        }
        EXPECT_GE(KeptPictureBytes(), static_cast<size_t>(kPicture.width()) * kPicture.height() * 4);
        // A little smaller still fits; the pixels are the new picture's own.
        QImage b = NewPictureImage(QSize(1900, 1500));
        ASSERT_FALSE(b.isNull());
        EXPECT_EQ(b.constBits(), first);
        EXPECT_EQ(KeptPictureBytes(), 0u);
        b.fill(Qt::blue);
        EXPECT_EQ(b.pixel(1899, 1499), QColor(Qt::blue).rgb());
        // A picture of a quarter the size does not hold a buffer four times its own.
        QImage c = NewPictureImage(QSize(1000, 1500));
        EXPECT_NE(c.constBits(), first);
    }
    // Once reuse ends nothing is kept, and a picture let go afterwards is freed.
    EXPECT_EQ(KeptPictureBytes(), 0u);
}

TEST(PictureBuffers, AFilesBytesShareTheKeptBuffersWhileReuseLastsAndAreFreedWithoutIt)
{
    const size_t fileBytes = 9u << 20;   // a camera's photo
    {
        PictureBufferReuse reuse(64u << 20);
        const unsigned char* first = nullptr;
        {
            fw::PictureBytes bytes;
            ASSERT_TRUE(bytes.Resize(fileBytes));
            bytes.data()[fileBytes - 1] = 7;
            first = bytes.data();
            // Shrinking keeps the buffer; the view is the size asked for.
            ASSERT_TRUE(bytes.Resize(100));
            EXPECT_EQ(bytes.data(), first);
            EXPECT_EQ(bytes.View().size(), 100u);
        }
        EXPECT_GE(KeptPictureBytes(), fileBytes);
        fw::PictureBytes next;
        ASSERT_TRUE(next.Resize(fileBytes - 4096));
        EXPECT_EQ(next.data(), first);
        EXPECT_EQ(KeptPictureBytes(), 0u);
        // Small files stay with the allocator.
        fw::PictureBytes small;
        ASSERT_TRUE(small.Resize(1000));
        EXPECT_EQ(KeptPictureBytes(), 0u);
    }
    EXPECT_EQ(KeptPictureBytes(), 0u);
    fw::PictureBytes outside;
    ASSERT_TRUE(outside.Resize(fileBytes));
    outside.data()[0] = 1;
    EXPECT_EQ(KeptPictureBytes(), 0u);
}

TEST(PictureBuffers, PicturesOutliveTheReuseAndNothingIsKeptBeyondItsLimitOrWithoutIt)
{
    QImage survivor;
    {
        PictureBufferReuse reuse(16u << 20);   // room for one
        survivor = NewPictureImage(kPicture);
        survivor.fill(Qt::green);
        QImage a = NewPictureImage(kPicture);
        QImage b = NewPictureImage(kPicture);
        a = QImage();
        b = QImage();
        EXPECT_LE(KeptPictureBytes(), 16u << 20);
        EXPECT_GT(KeptPictureBytes(), 0u);
    }
    EXPECT_EQ(KeptPictureBytes(), 0u);
    EXPECT_EQ(survivor.pixel(10, 10), QColor(Qt::green).rgb());
    survivor = QImage();
    EXPECT_EQ(KeptPictureBytes(), 0u);

    // Without reuse a picture is an ordinary image.
    QImage plain = NewPictureImage(kPicture);
    ASSERT_FALSE(plain.isNull());
    plain = QImage();
    EXPECT_EQ(KeptPictureBytes(), 0u);
}

TEST(PictureBuffers, LargeBlocksComeZeroedAndWholeAndTheLargeOnesStartOnAHugePage)
{
    constexpr size_t kHuge = size_t {2} << 20;
    for (const size_t bytes : {size_t {1}, size_t {4096}, kHuge - 1, kHuge, (size_t {40} << 20) + 123}) {
        SCOPED_TRACE(bytes);
        unsigned char* block = fw::NewLargeBlock(bytes);
        ASSERT_NE(block, nullptr);
        // Zero is what a render bitmap takes for cleared (transparent).
        for (const size_t at : {size_t {0}, bytes / 2, bytes - 1})
            EXPECT_EQ(block[at], 0);
        block[0] = 1;
        block[bytes - 1] = 2;
        EXPECT_EQ(block[bytes - 1], 2);
        if (bytes >= kHuge) {
            EXPECT_EQ(reinterpret_cast<uintptr_t>(block) % kHuge, 0u);
        }
        fw::FreeLargeBlock(block, bytes);
    }
    EXPECT_EQ(fw::NewLargeBlock(0), nullptr);
    fw::FreeLargeBlock(nullptr, 123);
}

} // namespace
