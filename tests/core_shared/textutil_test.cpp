/*
 * Checks the text helpers of the fw namespace: reading numbers and compact timestamps, splitting
 * and converting strings, and producing version and GUID texts. The number and timestamp tests
 * depend on process-wide state, the C locale and the TZ variable. GermanLocale and TimestampTest
 * therefore save that state, change it, and put it back when the test ends, also after a failed
 * assertion. The remaining tests need no set-up and compare results with literal values, so they
 * can run in any order.
 */
#include "core/shared/textutil.h"

#include <gtest/gtest.h>

#include <atomic>
#include <clocale>
#include <cstdlib>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace {

// ---------------------------------------------------------------------------
// ParseNumber

TEST(ParseNumber, CommaOrPointAsDecimalPoint)
{
    EXPECT_DOUBLE_EQ(fw::ParseNumber("1,5"), 1.5);
    EXPECT_DOUBLE_EQ(fw::ParseNumber("1.5"), 1.5);
    // Leading blanks are skipped and reading stops at the first character that no longer belongs
    // to the number, so a unit behind it does no harm.
    EXPECT_DOUBLE_EQ(fw::ParseNumber("  -2,25 cm"), -2.25);
    EXPECT_DOUBLE_EQ(fw::ParseNumber("+3"), 3.0);
    EXPECT_DOUBLE_EQ(fw::ParseNumber(",5"), 0.5);
    EXPECT_DOUBLE_EQ(fw::ParseNumber("7."), 7.0);
    EXPECT_DOUBLE_EQ(fw::ParseNumber("1e3"), 1000.0);
    EXPECT_DOUBLE_EQ(fw::ParseNumber("1.234,5"), 1.234);  // every ',' becomes '.'; reading stops at the second point
    // Text without a number gives 0, so a caller cannot tell it from a written "0".
    EXPECT_EQ(fw::ParseNumber(""), 0.0);
    EXPECT_EQ(fw::ParseNumber("abc"), 0.0);
    EXPECT_EQ(fw::ParseNumber("   "), 0.0);
}

// Sets the process locale to German for the test's lifetime and restores it.
class GermanLocale {
public:
    // Called with a null name, setlocale only reports the current locale and changes nothing.
    GermanLocale()
    {
        const char* all = std::setlocale(LC_ALL, nullptr);
        // The returned text belongs to the C library and a later setlocale may overwrite it, so it
        // is copied before the switch below.
        m_saved = all ? all : "C";
        // If the locale is not installed, setlocale returns null and leaves the old one in place;
        // ok() then tells the test.
        m_ok = std::setlocale(LC_ALL, "de_DE.UTF-8") != nullptr;
        if (m_ok)
            std::setlocale(LC_NUMERIC, "de_DE.UTF-8");
    }
    // Runs on every way out of the test, including the return that a failed ASSERT makes.
    ~GermanLocale() { std::setlocale(LC_ALL, m_saved.c_str()); }
    bool ok() const { return m_ok; }

private:
    std::string m_saved;
    bool m_ok = false;
};

TEST(ParseNumber, IndependentOfAGermanLocale)
{
    GermanLocale german;
    // Without the German locale the checks below would pass under "C" as well and prove nothing,
    // so the test stops here.
    ASSERT_TRUE(german.ok()) << "de_DE.UTF-8 is not installed (scripts/install-deps.sh installs it)";
    // The locale really is in effect: the C library now reads ',' as the point.
    ASSERT_DOUBLE_EQ(std::strtod("1,5", nullptr), 1.5);
    // In this locale the point ends the number, so strtod reads just the 1. A parser built on
    // plain strtod would fail the same way.
    ASSERT_DOUBLE_EQ(std::strtod("1.5", nullptr), 1.0);

    EXPECT_DOUBLE_EQ(fw::ParseNumber("1,5"), 1.5);
    EXPECT_DOUBLE_EQ(fw::ParseNumber("1.5"), 1.5);
    EXPECT_DOUBLE_EQ(fw::ParseNumber("2.50"), 2.5);

    // Threads parse at once; nothing switches the process-wide locale.
    std::atomic<int> wrong {0};
    std::vector<std::thread> threads;
    // Each thread reads its own number in both spellings: t = 2 gives "2.25" for even i and "2,25"
    // for odd i. A quarter is exact in binary, so comparing with != is correct.
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&wrong, t] {
            for (int i = 0; i < 20000; ++i) {
                const std::string text = std::to_string(t) + (i % 2 ? "," : ".") + "25";
                if (fw::ParseNumber(text) != t + 0.25)
                    ++wrong;
            }
        });
    // The threads must be finished before the counter is read and before GermanLocale switches the
    // process locale back.
    for (auto& th : threads)
        th.join();
    EXPECT_EQ(wrong.load(), 0);
    const char* numeric = std::setlocale(LC_NUMERIC, nullptr);
    ASSERT_NE(numeric, nullptr);
    EXPECT_STREQ(numeric, "de_DE.UTF-8");  // left as the user set it
}

// ---------------------------------------------------------------------------
// ParseCompactTimestamp

// Runs the test under a fixed time zone with daylight saving (a POSIX rule,
// so no zone database is needed) and restores TZ afterwards.
class TimestampTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The value is copied before setenv runs, because the pointer from getenv may not outlive
        // a change of the variable.
        if (const char* tz = std::getenv("TZ")) {
            m_hadTz = true;
            m_savedTz = tz;
        }
        setenv("TZ", "CET-1CEST,M3.5.0,M10.5.0/3", 1);
        // The C library takes over a changed TZ here; localtime_r is not required to look at the
        // variable itself.
        tzset();
    }
    void TearDown() override
    {
        // A variable that was unset is removed again rather than left empty, since the two can
        // mean different zones.
        if (m_hadTz)
            setenv("TZ", m_savedTz.c_str(), 1);
        else
            unsetenv("TZ");
        tzset();
    }
    // Turns the time back into local wall-clock text in the same zone, so expectations can be
    // written as dates instead of seconds.
    static std::string Local(std::time_t t)
    {
        std::tm tm {};
        localtime_r(&t, &tm);
        char buf[32];
        std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &tm);
        return buf;
    }

private:
    bool m_hadTz = false;
    std::string m_savedTz;
};

TEST_F(TimestampTest, ReadsTheFixedFieldsAsLocalTime)
{
    EXPECT_EQ(Local(fw::ParseCompactTimestamp("20101231235958")), "2010-12-31 23:59:58");
    // Summer time is decided by the system: the hour stays as written.
    EXPECT_EQ(Local(fw::ParseCompactTimestamp("20080715123456")), "2008-07-15 12:34:56");
    // Absolute values pin the zone offset, which Local() would hide: two hours ahead of UTC in
    // July, one hour in January.
    EXPECT_EQ(fw::ParseCompactTimestamp("20080715123456"), 1216118096);  // 10:34:56 UTC
    EXPECT_EQ(fw::ParseCompactTimestamp("20080115123456"), 1200396896);  // 11:34:56 UTC
}

TEST_F(TimestampTest, ReplacesOutOfRangeFields)
{
    // Empty text reads as zero in each field. Year 0 becomes 2008, month 0 and day 0 become 1, and
    // a time of zero is valid as it is.
    EXPECT_EQ(Local(fw::ParseCompactTimestamp("")), "2008-01-01 00:00:00");
    // A year that is not accepted is replaced by 2008 alone; month, day and time stay. 1999 and
    // 2101 are outside, 2100 is still inside.
    EXPECT_EQ(Local(fw::ParseCompactTimestamp("19990505101010")), "2008-05-05 10:10:10");
    EXPECT_EQ(Local(fw::ParseCompactTimestamp("21010505101010")), "2008-05-05 10:10:10");
    EXPECT_EQ(Local(fw::ParseCompactTimestamp("21000505101010")), "2100-05-05 10:10:10");
    EXPECT_EQ(Local(fw::ParseCompactTimestamp("20101305101010")), "2010-01-05 10:10:10");
    EXPECT_EQ(Local(fw::ParseCompactTimestamp("20100500101010")), "2010-05-01 10:10:10");
    EXPECT_EQ(Local(fw::ParseCompactTimestamp("20100532101010")), "2010-05-01 10:10:10");
    // Hour 24 is accepted and carries into the next day, while hour 25 in the next line is out of
    // range and becomes 0.
    EXPECT_EQ(Local(fw::ParseCompactTimestamp("20100505240000")), "2010-05-06 00:00:00");
    EXPECT_EQ(Local(fw::ParseCompactTimestamp("20100505256060")), "2010-05-05 00:00:00");
    // Minute 60 becomes 0 without adding an hour, so the time is 10:00:00 and not 11:00:00.
    EXPECT_EQ(Local(fw::ParseCompactTimestamp("20100505106000")), "2010-05-05 10:00:00");
    EXPECT_EQ(Local(fw::ParseCompactTimestamp("20101231240000")), "2011-01-01 00:00:00");
}

TEST_F(TimestampTest, DayPastTheMonthEndRollsOver)
{
    // Days up to 31 pass the range check whatever the month, and the surplus moves on: February
    // 2008 has 29 days, so the 30th is 1 March. February 2009 has 28, so the 31st is 3 March.
    EXPECT_EQ(Local(fw::ParseCompactTimestamp("20080230120000")), "2008-03-01 12:00:00");
    EXPECT_EQ(Local(fw::ParseCompactTimestamp("20090231120000")), "2009-03-03 12:00:00");
    EXPECT_EQ(Local(fw::ParseCompactTimestamp("20100431000000")), "2010-05-01 00:00:00");
}

TEST_F(TimestampTest, MissingOrNonNumericPartsReadAsZero)
{
    EXPECT_EQ(Local(fw::ParseCompactTimestamp("2010")), "2010-01-01 00:00:00");
    // The seventh digit is a day field cut short, read as 1. In the next line the ninth digit is
    // the hour in the same way.
    EXPECT_EQ(Local(fw::ParseCompactTimestamp("2010061")), "2010-06-01 00:00:00");
    EXPECT_EQ(Local(fw::ParseCompactTimestamp("201006151")), "2010-06-15 01:00:00");
    EXPECT_EQ(Local(fw::ParseCompactTimestamp("abcdefghijklmn")), "2008-01-01 00:00:00");
    // The month "xx" reads as 0 and is then replaced by 1; the hour "hh" reads as 0 and stays.
    EXPECT_EQ(Local(fw::ParseCompactTimestamp("2010xx15hh3030")), "2010-01-15 00:30:30");
    EXPECT_EQ(Local(fw::ParseCompactTimestamp("201006157x3x3x")), "2010-06-15 07:03:03");  // read as atoi does
}

// ---------------------------------------------------------------------------
// SplitText, ExpandLineBreaks, AnsiToWide

using Pieces = std::vector<std::string>;

TEST(SplitText, PiecesBetweenSeparators)
{
    // An empty piece between two separators is kept, but a separator at the end of the text opens
    // no further piece.
    EXPECT_EQ(fw::SplitText("a;;b;", ";"), (Pieces {"a", "", "b"}));
    // Empty text gives no piece at all, not one empty piece.
    EXPECT_EQ(fw::SplitText("", ";"), Pieces {});
    EXPECT_EQ(fw::SplitText("abc", ""), (Pieces {"abc"}));
    EXPECT_EQ(fw::SplitText("abc", ";"), (Pieces {"abc"}));
    EXPECT_EQ(fw::SplitText(";a", ";"), (Pieces {"", "a"}));
    EXPECT_EQ(fw::SplitText(";", ";"), (Pieces {""}));
    EXPECT_EQ(fw::SplitText(";;", ";"), (Pieces {"", ""}));
    // The search goes on behind each match, so of the three dashes the first two separate and the
    // third starts the last piece.
    EXPECT_EQ(fw::SplitText("a--b---c", "--"), (Pieces {"a", "b", "-c"}));
    EXPECT_EQ(fw::SplitText("x\r\ny\r\n", "\r\n"), (Pieces {"x", "y"}));
}

TEST(ExpandLineBreaks, BackslashNBecomesCrLf)
{
    EXPECT_EQ(fw::ExpandLineBreaks(""), "");
    // The input holds a backslash and the letter n as two characters, not a line feed.
    EXPECT_EQ(fw::ExpandLineBreaks("one\\ntwo"), "one\r\ntwo");
    EXPECT_EQ(fw::ExpandLineBreaks("\\n\\n"), "\r\n\r\n");
    // Before a character other than n the backslash is dropped and the character stays.
    EXPECT_EQ(fw::ExpandLineBreaks("a\\tb"), "atb");
    EXPECT_EQ(fw::ExpandLineBreaks("a\\\\nb"), "a\\nb");  // an escaped backslash is kept
    EXPECT_EQ(fw::ExpandLineBreaks("end\\"), "end");
    // The dropped backslash stands before a two-byte UTF-8 character, whose bytes must both
    // survive.
    EXPECT_EQ(fw::ExpandLineBreaks("\\\xC3\xA9"), "\xC3\xA9");
    EXPECT_EQ(fw::ExpandLineBreaks("no escapes"), "no escapes");
}

TEST(AnsiToWide, OneWideCharacterPerCodePoint)
{
    EXPECT_EQ(fw::AnsiToWide(""), L"");
    EXPECT_EQ(fw::AnsiToWide("abc"), L"abc");
    // The literal is split because the letter e is a hex digit and would otherwise be taken into
    // the escape before it.
    EXPECT_EQ(fw::AnsiToWide("Gr\xC3\xBC\xC3\x9F" "e \xE2\x82\xAC"), L"Gr\u00FC\u00DFe \u20AC");
    // Expects a single element, which holds where wchar_t has 32 bits, as on Linux; with 16 bits
    // this code point would need two.
    EXPECT_EQ(fw::AnsiToWide("\xF0\x9F\x93\xB7"), std::wstring(1, static_cast<wchar_t>(0x1F4F7)));
    // The byte FF cannot occur in UTF-8; it becomes one U+FFFD and reading continues with the b.
    EXPECT_EQ(fw::AnsiToWide("a\xFF" "b"), L"a\uFFFDb");
}

// ---------------------------------------------------------------------------
// Version and GUID texts

TEST(SoftwareVersion, Text)
{
    EXPECT_EQ(fw::GetSoftwareVersionText(), "6.0.52.0");
}

TEST(Guid, TextForm)
{
    fw::Guid g;
    g.data1 = 0x0123ABCD;
    g.data2 = 0x4567;
    g.data3 = 0x89EF;
    // The first two bytes form the fourth group and the other six the last one. Digits are lower
    // case and leading zeros are kept.
    g.data4 = {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF};
    EXPECT_EQ(fw::GuidToString(g), "0123abcd-4567-89ef-0123-456789abcdef");
    EXPECT_EQ(fw::GuidToString(fw::Guid {}), "00000000-0000-0000-0000-000000000000");
}

TEST(Guid, NewGuidsAreRandomVersionFour)
{
    // The fixed 4 is the version digit; the fourth group starts with 8, 9, a or b because its top
    // two bits hold the variant.
    const std::regex form("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
    std::set<std::string> seen;
    for (int i = 0; i < 1000; ++i) {
        const std::string text = fw::CreateGuidText();
        ASSERT_EQ(text.size(), 36u);
        EXPECT_TRUE(std::regex_match(text, form)) << text;
        seen.insert(text);
    }
    EXPECT_EQ(seen.size(), 1000u);

    // A batch runs over several refills of its randomness.
    fw::CGuidBatch batch;
    for (int i = 0; i < 1000; ++i) {
        const std::string text = batch.Next();
        ASSERT_TRUE(std::regex_match(text, form)) << text;
        seen.insert(text);
    }
    // The same set collects both sources, so 2000 entries also mean that no batch text repeats one
    // from CreateGuidText.
    EXPECT_EQ(seen.size(), 2000u);
}

} // namespace
