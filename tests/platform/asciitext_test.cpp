/*
 * Checks that case folding changes only the letters A to Z, and that hex digits give 0 to 15 and
 * other characters -1.
 */
#include "platform/asciitext.h"

#include <gtest/gtest.h>

namespace fw {
namespace {

TEST(AsciiText, FoldsOnlyAsciiLetters)
{
    EXPECT_EQ(ToLowerAscii("Content-TYPE@[`{Z"), "content-type@[`{z");
    EXPECT_EQ(ToLowerAscii("\xC3\x84\xC4"), "\xC3\x84\xC4");   // UTF-8 and Latin-1 bytes stay
    EXPECT_TRUE(EqualsNoCaseAscii("Install", "iNSTALL"));
    EXPECT_FALSE(EqualsNoCaseAscii("install", "instal"));
    // In Latin-1 these bytes are one letter in two cases, yet they must compare as different.
    EXPECT_FALSE(EqualsNoCaseAscii("\xC4", "\xE4"));
}

TEST(AsciiText, HexDigitValues)
{
    const struct {
        char c;
        int value;
    } cases[] = {{'0', 0}, {'9', 9}, {'a', 10}, {'F', 15}, {'f', 15}, {'g', -1}, {'G', -1},
                 {'/', -1}, {':', -1}, {'@', -1}, {'`', -1}, {'\xC1', -1}};
    for (const auto& c : cases)
        EXPECT_EQ(HexDigitValue(c.c), c.value) << c.c;
}

} // namespace
} // namespace fw
