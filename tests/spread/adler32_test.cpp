#include "spread/adler32.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdint>
#include <string>
#include <vector>

namespace {

// Runs of the largest byte push the sums furthest before they are reduced;
// noise and zeros beside them.
std::vector<unsigned char> Bytes(size_t size, int kind)
{
    std::vector<unsigned char> bytes(size);
    uint32_t seed = 2463534242u;
    for (size_t i = 0; i < size; ++i) {
        seed ^= seed << 13;
        seed ^= seed >> 17;
        seed ^= seed << 5;
        bytes[i] = kind == 0 ? 0xFF : kind == 1 ? 0x00 : static_cast<unsigned char>(seed >> 24);
    }
    return bytes;
}

TEST(Adler32, GivesZlibsSumForEveryLengthAndStart)
{
    // Lengths about the 16-byte steps and about the 5552-byte runs between
    // reductions, and a mask band's.
    const size_t sizes[] = {0, 1, 15, 16, 17, 31, 33, 5551, 5552, 5553, 5568, 11104, 11120, 39696, 100003};
    for (int kind = 0; kind < 3; ++kind)
        for (size_t size : sizes) {
            // One byte more than summed: an empty run is at an address too,
            // which zlib tells from none.
            const std::vector<unsigned char> bytes = Bytes(size + 1, kind);
            // A new stream, and one carried on from sums near their limit.
            for (const uint32_t start : {1u, 0xFFF0FFF0u, 0x12345678u}) {
                const uint32_t expected
                    = static_cast<uint32_t>(adler32(start, bytes.data(), static_cast<uInt>(size)));
                EXPECT_EQ(fw::Adler32(start, bytes.data(), size), expected)
                    << "kind " << kind << ", " << size << " bytes, from " << std::hex << start;
            }
        }
}

TEST(Adler32, DataAtAnyAlignmentGivesTheSameSum)
{
    const std::vector<unsigned char> bytes = Bytes(4096 + 16, 2);
    for (size_t offset = 0; offset < 16; ++offset) {
        const uint32_t expected = static_cast<uint32_t>(adler32(1, bytes.data() + offset, 4096));
        EXPECT_EQ(fw::Adler32(1, bytes.data() + offset, 4096), expected) << "offset " << offset;
    }
}

} // namespace
