/*
 * Checks conversion between UTF-8, Windows-1252 and the XML parser's UTF-16 strings, and number
 * text that must not follow the user's locale. Inputs outside ASCII are written as byte escapes,
 * so they do not depend on the encoding of the source. Badly encoded text is expected to give a
 * defined result, a replacement or the byte itself, not an error.
 */
#include "core/shared/textencoding.h"
#include "core/shared/xmlparser.h"

#include <clocale>
#include <gtest/gtest.h>

namespace {

TEST(TextEncoding, DecodesWindows1252OnlyWhenNotUtf8)
{
    EXPECT_EQ(fw::DecodeFileText("Gr\xC3\xBC\xC3\x9F" "e"), "Gr\xC3\xBC\xC3\x9F" "e");  // already UTF-8
    EXPECT_EQ(fw::DecodeFileText("Gr\xFC\xDF" "e"), "Gr\xC3\xBC\xC3\x9F" "e");           // 1252
    EXPECT_EQ(fw::DecodeFileText("\x80"), "\xE2\x82\xAC");                               // euro sign
    EXPECT_EQ(fw::DecodeFileText("\x81"), "\xEF\xBF\xBD");                               // undefined byte
    // 0xC0 0xAF would spell '/' (0x2F) in two bytes, and the sequence after it the surrogate
    // U+D800.
    EXPECT_FALSE(fw::IsValidUtf8("\xC0\xAF"));  // overlong
    EXPECT_FALSE(fw::IsValidUtf8("\xED\xA0\x80"));  // surrogate
    EXPECT_TRUE(fw::IsValidUtf8("\xEF\xBF\xBD"));
}

TEST(TextEncoding, Cp1252RoundTrip)
{
    const std::string text = "\xC3\xA9 \xC3\x9F \xE2\x82\xAC \xE2\x80\x9C\xE2\x80\x9D \xC5\xA0";
    EXPECT_EQ(fw::Utf8ToCp1252(text), "\xE9 \xDF \x80 \x93\x94 \x8A");
    EXPECT_EQ(fw::Cp1252ToUtf8(fw::Utf8ToCp1252(text)), text);
    EXPECT_EQ(fw::Utf8ToCp1252("\xC2\x81 \xE4\xB8\xAD"), "? ?");  // C1 control, not in the code page
    // A lone 0xE9 is not valid UTF-8 and passes through as it stands, while valid characters
    // without a place in the code page become '?'.
    EXPECT_EQ(fw::Utf8ToCp1252("a\xE9"), "a\xE9");
}

// Runs of plain ASCII are taken whole: the bytes around and between them,
// at either end, still convert one by one.
TEST(TextEncoding, MixedTextConvertsAtEveryPosition)
{
    const struct {
        std::string cp1252;
        std::string utf8;
    } cases[] = {
        {"", ""},
        {"plain", "plain"},
        {"\xE9t\xE9", "\xC3\xA9t\xC3\xA9"},
        {"ab\x80\x80" "cd", "ab\xE2\x82\xAC\xE2\x82\xAC" "cd"},
        {"x\x81", "x\xEF\xBF\xBD"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(fw::Cp1252ToUtf8(c.cp1252), c.utf8) << c.cp1252;

    const struct {
        std::string utf8;
        bool dropControls;
        // Compared in UTF-16 units: U+1F4F7 becomes the pair D83D DCF7.
        std::u16string xml;
    } xml[] = {
        {"", false, u""},
        {"a\tb\x01" "c", true, u"a\tbc"},
        {"a\x01", false, u"a\x01"},
        {"\xC3\xA9t\xE2\x82\xAC", false, u"\u00E9t\u20AC"},
        {"x\xF0\x9F\x93\xB7y", false, u"x\U0001F4F7y"},
        {"\xE9z", false, u"\u00E9z"},   // a stray 8-bit byte, as Latin-1
    };
    for (const auto& c : xml) {
        const fw::XmlString got = fw::Utf8ToXml(c.utf8, c.dropControls);
        EXPECT_EQ(std::u16string(got.begin(), got.end()), c.xml) << c.utf8;
    }
}

TEST(TextEncoding, NumbersIgnoreTheUserLocale)
{
    const char* old = std::setlocale(LC_NUMERIC, nullptr);
    // Copied, because a later setlocale call may overwrite the text behind the returned pointer.
    const std::string saved = old ? old : "C";
    // Where this locale is installed, its decimal comma would turn 2.50 into 2,50 in a function
    // that follows it.
    const bool german = std::setlocale(LC_NUMERIC, "de_DE.UTF-8") != nullptr;
    EXPECT_EQ(fw::FormatDoubleC(2.5, 2), "2.50");
    EXPECT_EQ(fw::FormatDoubleShortestC(0.1), "0.1");
    EXPECT_DOUBLE_EQ(*fw::ParseDoubleC("  2.5xyz"), 2.5);
    EXPECT_EQ(*fw::ParseIntC(" -42;"), -42);
    EXPECT_FALSE(fw::ParseDoubleC("abc").has_value());
    // Restored before the skip, which returns from the test at once.
    std::setlocale(LC_NUMERIC, saved.c_str());
    if (!german)
        GTEST_SKIP() << "de_DE locale not installed; checked under the C locale only";
}

} // namespace
