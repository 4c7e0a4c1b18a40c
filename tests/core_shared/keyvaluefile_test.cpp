/*
 * Checks the XOR scrambling routine and the key/value file class that uses it, through loading,
 * lookup, changing and saving. Expected files are built by hand, passed through the local Scramble
 * when keys are in play, and entries are compared as an ordered list, so the order among equal
 * keys counts. The class holds two things that the tests move apart: its entries, which loads add
 * to and Close keeps, and its open file, which Save needs and which must come from Create or
 * LoadForUpdate. Setting both key texts switches the same calls to the scrambled form.
 */
#include "core/shared/keyvaluefile.h"
#include "core/shared/scramble.h"

#include "common/fuzzfixture.h"
#include "common/tempdir.h"

#include <gtest/gtest.h>

#include <csignal>
#include <string>
#include <utility>
#include <vector>

#include <sys/resource.h>
#include <unistd.h>

namespace {

using Entries = std::vector<std::pair<std::string, std::string>>;
using fwtest::ReadFileBytes;
using fwtest::TempDir;
using fwtest::WriteFileBytes;

const std::string kKeyA = "Ab3De6Gh9J";
const std::string kKeyB = "k2Lm5No8Pq";

// Scrambling twice with the same keys gives the text back, so this serves for both directions. The
// extra byte takes the terminator, which ScrambleBuffer writes for non-empty keys even at length
// 0; an empty text therefore returns empty.
std::string Scramble(std::string_view plain, const std::string& a = kKeyA, const std::string& b = kKeyB)
{
    std::string out(plain.size() + 1, '\x55');
    fw::ScrambleBuffer(plain.data(), out.data(), a, b, static_cast<int32_t>(plain.size()));
    out.pop_back();  // the terminator
    return out;
}

// Copies the entries in key order, equal keys in the order they were added, so that a comparison
// also checks the order.
Entries EntriesOf(const fw::CKeyValueFile& f)
{
    return Entries(f.Entries().begin(), f.Entries().end());
}

void SetKeys(fw::CKeyValueFile& f)
{
    f.SetFirstKeyText(kKeyA);
    f.SetSecondKeyText(kKeyB);
}

// ---------------------------------------------------------------------------
// ScrambleBuffer

TEST(ScrambleBuffer, XorsWithBothRunningKeysAndTerminates)
{
    const std::string src = "hello";
    // Five bytes of text, one for the terminator and two guard bytes; the first guard must still
    // hold 0xEE afterwards.
    unsigned char dst[8];
    std::fill(std::begin(dst), std::end(dst), 0xEE);
    EXPECT_EQ(fw::ScrambleBuffer(src.data(), dst, "ab", "xyz", 5), 0);
    const std::string a = "ab", b = "xyz";
    // At i = 2 the keys give a[0] = 'a' and b[2] = 'z', so the byte is 'l' ^ 'a' ^ 'z'; at i = 3
    // they give 'b' and 'x'.
    for (size_t i = 0; i < 5; ++i)
        EXPECT_EQ(dst[i], static_cast<unsigned char>(src[i] ^ a[i % 2] ^ b[i % 3])) << i;
    EXPECT_EQ(dst[5], 0);
    EXPECT_EQ(dst[6], 0xEE);
}

TEST(ScrambleBuffer, RoundTripsAndKeyOrderDoesNotMatter)
{
    std::string src;
    // 7 and 256 share no factor, so the first 256 steps already give every byte value, NUL
    // included.
    for (int i = 0; i < 1000; ++i)
        src += static_cast<char>(i * 7);
    const std::string once = Scramble(src);
    EXPECT_NE(once, src);
    EXPECT_EQ(Scramble(once), src);
    EXPECT_EQ(Scramble(src, kKeyB, kKeyA), once);
    const std::string withProgramKeys = Scramble(src, fw::FirstKeyText(), fw::SecondKeyText());
    EXPECT_EQ(Scramble(withProgramKeys, fw::FirstKeyText(), fw::SecondKeyText()), src);
}

// Byte for byte as the Part describes it: two running indices.
std::string NaiveScramble(std::string_view src, const std::string& a, const std::string& b)
{
    // Neither key may be empty, as the steps below divide by its size. The last byte stays NUL and
    // stands for the terminator.
    std::string out(src.size() + 1, '\0');
    size_t ia = 0, ib = 0;
    for (size_t i = 0; i < src.size(); ++i) {
        out[i] = static_cast<char>(src[i] ^ a[ia] ^ b[ib]);
        ia = (ia + 1) % a.size();
        ib = (ib + 1) % b.size();
    }
    return out;
}

TEST(ScrambleBuffer, SameAsTwoRunningIndicesForAnyKeyLengths)
{
    std::string src;
    for (int i = 0; i < 20000; ++i)
        src += static_cast<char>((i * 131) ^ (i >> 3));
    // The sizes vary the common period: 7 and 11 characters repeat together after 77 bytes, 4001
    // and 4003 only after 16016003. With "xyz" and "uvwxyz" the keys agree at positions 3 to 5 of
    // each six, so those bytes pass unchanged.
    const std::vector<std::pair<std::string, std::string>> keys = {
        {kKeyA, kKeyB}, {"a", "b"}, {"abcdefg", "hijklmnopqr"}, {"xyz", "uvwxyz"},
        {std::string(4000, 'p') + "q", std::string(4002, 'r') + "s"},  // period beyond one block
        {std::string(4096, 'k'), "z"}};
    for (const auto& [a, b] : keys) {
        for (size_t len : {size_t(1), size_t(9), size_t(4095), size_t(4096), size_t(4097), src.size()}) {
            // The 0x55 fill makes a missing terminator differ from the NUL at the end of the naive
            // result.
            std::string out(len + 1, '\x55');
            fw::ScrambleBuffer(src.data(), out.data(), a, b, static_cast<int32_t>(len));
            ASSERT_EQ(out, NaiveScramble(src.substr(0, len), a, b)) << a.size() << "/" << b.size() << " " << len;
        }
    }
}

TEST(ScrambleBuffer, KeyStreamOfTwoTenCharacterKeysRepeatsEveryTenBytes)
{
    // XOR with zero leaves the key stream itself in the output.
    const std::string zeros(40, '\0');
    const std::string stream = Scramble(zeros);
    EXPECT_EQ(stream.substr(0, 10), stream.substr(10, 10));
    EXPECT_EQ(stream.substr(0, 10), stream.substr(30, 10));
}

TEST(ScrambleBuffer, EmptyKeyTextIsAPlainCopyWithoutTerminator)
{
    const char src[] = "abc";
    char dst[5] = {'x', 'x', 'x', 'x', 'x'};
    EXPECT_EQ(fw::ScrambleBuffer(src, dst, "", kKeyB, 3), 0);
    EXPECT_EQ(std::string(dst, 5), "abcxx");
    std::fill(std::begin(dst), std::end(dst), 'x');
    EXPECT_EQ(fw::ScrambleBuffer(src, dst, kKeyA, "", 3), 0);
    EXPECT_EQ(std::string(dst, 5), "abcxx");
}

TEST(ScrambleBuffer, ZeroOrNegativeLengthWritesOnlyTheTerminator)
{
    char dst[3] = {'x', 'x', 'x'};
    fw::ScrambleBuffer("abc", dst, kKeyA, kKeyB, 0);
    EXPECT_EQ(std::string(dst, 3), std::string("\0xx", 3));
    // Set again, since the first call has already put a NUL here, which would hide a missing
    // write.
    dst[0] = 'x';
    fw::ScrambleBuffer("abc", dst, kKeyA, kKeyB, -5);
    EXPECT_EQ(std::string(dst, 3), std::string("\0xx", 3));
}

TEST(ScrambleBuffer, ProgramKeyTextsAreTenLettersOrDigits)
{
    for (const std::string* k : {&fw::FirstKeyText(), &fw::SecondKeyText()}) {
        ASSERT_EQ(k->size(), 10u);
        for (char c : *k)
            EXPECT_TRUE(std::isalnum(static_cast<unsigned char>(c))) << *k;
    }
}

// ---------------------------------------------------------------------------
// Both readers over one table of files

struct ReaderCase {
    const char* name;
    std::string bytes;
    Entries plain;      // what the plain reader gives
    Entries scrambled;  // what the scrambled reader gives for the same text scrambled
};

// Both readers drop CRs, split a line at its first '=' and skip lines without one. The plain
// reader also trims blanks and control bytes, accepts a last line without LF and stops or splits
// at byte 255. The scrambled reader keeps blanks, needs the LF and takes byte 255 as text. So
// "a=1\nlast=x" gives two entries in the first and one in the second.
std::vector<ReaderCase> ReaderCases()
{
    // With "k=" in front the line has 5000 characters. The plain reader keeps 4096 of them, thus
    // 4094 of the value, and the other 904 make no entry; the scrambled reader keeps the whole
    // line.
    const std::string x4998(4998, 'x');
    // Literals such as "\xDF" "e" are split because a hex escape takes every hex digit after it.
    // The NUL case needs its length of 10, or the string would end at the NUL; scrambled, its text
    // ends there as "a=1" without an LF and gives nothing.
    std::vector<ReaderCase> cases = {
        {"empty file", "", {}, {}},
        {"two lines", "a=1\r\nb=2\r\n", {{"a", "1"}, {"b", "2"}}, {{"a", "1"}, {"b", "2"}}},
        {"LF only", "a=1\nb=2\n", {{"a", "1"}, {"b", "2"}}, {{"a", "1"}, {"b", "2"}}},
        {"blanks around key and value", "  key  =  value \t\r\n",
         {{"key", "value"}}, {{"  key  ", "  value \t"}}},
        {"control bytes trimmed, high bytes kept", "\x01k\x1f=v\xA0\x7f\n",
         {{"k", "v\xC2\xA0\x7f"}}, {{"\x01k\x1f", "v\xC2\xA0\x7f"}}},
        {"empty key", "=v\n", {{"", "v"}}, {{"", "v"}}},
        {"empty value", "k=\n", {{"k", ""}}, {{"k", ""}}},
        {"no separator", "noseparator\nk=v\n", {{"k", "v"}}, {{"k", "v"}}},
        {"comments and empty lines", "#c=1\r\n;d=2\r\n\r\n\n", {}, {}},
        {"blank before '#'", " #k=v\n", {{"#k", "v"}}, {{" #k", "v"}}},
        {"value with separators", "a = b = c\n", {{"a", "b = c"}}, {{"a ", " b = c"}}},
        {"sorted by bytes", "ab=1\nB=2\na=3\n", {{"B", "2"}, {"a", "3"}, {"ab", "1"}},
         {{"B", "2"}, {"a", "3"}, {"ab", "1"}}},
        {"duplicate keys keep read order", "k=2\na=0\nk=1\n", {{"a", "0"}, {"k", "2"}, {"k", "1"}},
         {{"a", "0"}, {"k", "2"}, {"k", "1"}}},
        {"last line without LF", "a=1\nlast=x", {{"a", "1"}, {"last", "x"}}, {{"a", "1"}}},
        {"255 at line start ends plain reading", "a=1\n\xFFz=2\nb=3\n", {{"a", "1"}},
         {{"a", "1"}, {"b", "3"}, {"\xC3\xBFz", "2"}}},
        {"255 inside a line splits it", "a=1\xFFx=2\n", {{"a", "1"}, {"x", "2"}}, {{"a", "1\xC3\xBFx=2"}}},
        {"CR-only line ends are one line", "a=1\rb=2\rc=3\r", {{"a", "1b=2c=3"}}, {}},
        {"CR-only ends with a final LF", "a=1\rb=2\r\n", {{"a", "1b=2"}}, {{"a", "1b=2"}}},
        {"5000-character line", "k=" + x4998 + "\nn=1\n", {{"k", x4998.substr(0, 4094)}, {"n", "1"}},
         {{"k", x4998}, {"n", "1"}}},
        {"Windows-1252 decoded", "Gr\xFC\xDF" "e=\x80 5\n", {{"Gr\xC3\xBC\xC3\x9F" "e", "\xE2\x82\xAC 5"}},
         {{"Gr\xC3\xBC\xC3\x9F" "e", "\xE2\x82\xAC 5"}}},
        {"UTF-8 kept", "Gr\xC3\xBC\xC3\x9F" "e=\xE2\x82\xAC\n", {{"Gr\xC3\xBC\xC3\x9F" "e", "\xE2\x82\xAC"}},
         {{"Gr\xC3\xBC\xC3\x9F" "e", "\xE2\x82\xAC"}}},
        {"decoded per key and value", "\xE9=\xC3\xA9\n", {{"\xC3\xA9", "\xC3\xA9"}}, {{"\xC3\xA9", "\xC3\xA9"}}},
        {"NUL ends a line and the scrambled text", std::string("a=1\0b\nc=2\n", 10), {{"a", "1"}, {"c", "2"}},
         {}},
    };
    return cases;
}

TEST(KeyValueFileReaders, TableThroughBothReaders)
{
    TempDir dir;
    for (const ReaderCase& c : ReaderCases()) {
        SCOPED_TRACE(c.name);
        const auto plainPath = dir / "plain.ini";
        const auto scrambledPath = dir / "scrambled.ini";
        ASSERT_TRUE(WriteFileBytes(plainPath, c.bytes));
        ASSERT_TRUE(WriteFileBytes(scrambledPath, Scramble(c.bytes)));

        // Fresh objects for each case, since a load adds to the entries already there.
        fw::CKeyValueFile plain;
        EXPECT_EQ(plain.IsScrambled(), 0);
        // The result is the number of entries read, not 0 for success.
        EXPECT_EQ(plain.Load(plainPath), static_cast<int32_t>(c.plain.size()));
        EXPECT_EQ(EntriesOf(plain), c.plain);

        fw::CKeyValueFile scrambled;
        SetKeys(scrambled);
        EXPECT_EQ(scrambled.IsScrambled(), 1);
        EXPECT_EQ(scrambled.Load(scrambledPath), static_cast<int32_t>(c.scrambled.size()));
        EXPECT_EQ(EntriesOf(scrambled), c.scrambled);
    }
}

TEST(KeyValueFileReaders, OneKeyTextIsNotScrambled)
{
    fw::CKeyValueFile f;
    // Either text alone leaves the object in plain mode; both must be set before a scrambled file
    // is loaded.
    f.SetFirstKeyText(kKeyA);
    EXPECT_EQ(f.IsScrambled(), 0);
    f.SetSecondKeyText(kKeyB);
    EXPECT_EQ(f.IsScrambled(), 1);
}

TEST(KeyValueFileReaders, PlainReaderReadsAcrossItsBufferSteps)
{
    // Lines straddling the 4096-byte read steps; the comment line puts the
    // first step's end between a CR and its LF.
    std::string bytes = "#" + std::string(41, 'x') + "\r\n";
    // The comment line has 44 bytes and entry i has 10 + i % 37. The first 146 entries add 4053,
    // which makes 4097 bytes: the CR is byte 4096 and its LF opens the next step.
    Entries expected;
    for (int i = 0; i < 800; ++i) {
        // Counting from 1000 keeps four digits, so byte order equals numeric order and the
        // expected list needs no sorting.
        const std::string key = "key" + std::to_string(1000 + i);
        const std::string value(static_cast<size_t>(i % 37), static_cast<char>('a' + i % 26));
        bytes += key + "=" + value + "\r\n";
        expected.emplace_back(key, value);
    }
    TempDir dir;
    ASSERT_TRUE(WriteFileBytes(dir / "big.ini", bytes));
    fw::CKeyValueFile f;
    EXPECT_EQ(f.Load(dir / "big.ini"), 800);
    EXPECT_EQ(EntriesOf(f), expected);
}

TEST(KeyValueFileReaders, LoadingTwoFilesKeepsTheUnion)
{
    TempDir dir;
    WriteFileBytes(dir / "a.ini", "a=1\nk=first\n");
    WriteFileBytes(dir / "b.ini", "b=2\nk=second\n");
    fw::CKeyValueFile f;
    EXPECT_EQ(f.Load(dir / "a.ini"), 2);
    EXPECT_EQ(f.Load(dir / "b.ini"), 2);
    // Equal keys from different files both stay, the earlier file's first, so a lookup still gives
    // its value.
    EXPECT_EQ(EntriesOf(f), (Entries {{"a", "1"}, {"b", "2"}, {"k", "first"}, {"k", "second"}}));
    EXPECT_EQ(f.FileName(), dir / "b.ini");
    f.Clear();
    EXPECT_TRUE(f.Entries().empty());
    EXPECT_EQ(f.Load(dir / "a.ini"), 2);
    EXPECT_EQ(f.Entries().size(), 2u);
}

TEST(KeyValueFileReaders, MissingFileOrFolderFailsAndKeepsEntries)
{
    TempDir dir;
    fw::CKeyValueFile f;
    f.AddValue("keep", "me");
    EXPECT_EQ(f.Load(dir / "missing.ini"), -1);
    EXPECT_EQ(f.LoadForUpdate(dir / "missing.ini"), -1);
    EXPECT_EQ(f.Load(dir.path()), -1);
    SetKeys(f);
    EXPECT_EQ(f.Load(dir / "missing.ini"), -1);
    EXPECT_FALSE(f.IsOpen());
    EXPECT_EQ(EntriesOf(f), (Entries {{"keep", "me"}}));
    EXPECT_EQ(f.ReadScrambled(), -1);  // no file open
    // With no file open the plain reader reports no entries read, where the scrambled one reports
    // a failure.
    EXPECT_EQ(f.ReadPlain(), 0);
}

// ---------------------------------------------------------------------------
// Lookups and changes

TEST(KeyValueFile, LookupsGiveTheFirstAddedValue)
{
    fw::CKeyValueFile f;
    EXPECT_EQ(f.GetValue("k"), "");
    EXPECT_EQ(f.HasKey("k"), 0);
    // Many equal keys with neighbours, so the tree is deep enough that any
    // equal element could be found first.
    for (int i = 0; i < 64; ++i) {
        f.AddValue("j" + std::to_string(i), "x");
        f.AddValue("k", std::to_string(i));
        f.AddValue("l" + std::to_string(i), "y");
    }
    EXPECT_EQ(f.GetValue("k"), "0");
    EXPECT_EQ(f.HasKey("k"), 1);
    EXPECT_EQ(f.HasKey("K"), 0);
    EXPECT_EQ(f.GetValue("K"), "");
    EXPECT_EQ(f.Entries().count("k"), 64u);

    // Replaces all 64 entries of the key with a single one.
    f.SetValue("k", "only");
    EXPECT_EQ(f.Entries().count("k"), 1u);
    EXPECT_EQ(f.GetValue("k"), "only");
    f.SetValue("new", "v");
    EXPECT_EQ(f.GetValue("new"), "v");
}

TEST(KeyValueFile, ValueReferenceStaysWhileItsEntryLives)
{
    fw::CKeyValueFile f;
    f.AddValue("a", "alpha");
    // The reference points into the entry itself, not to a copy. A hundred additions must neither
    // move nor change it; removing the entry ends its life.
    const std::string& v = f.GetValue("a");
    for (int i = 0; i < 100; ++i)
        f.AddValue("b" + std::to_string(i), "x");
    EXPECT_EQ(v, "alpha");
    EXPECT_EQ(&v, &f.GetValue("a"));
}

// ---------------------------------------------------------------------------
// Writing

TEST(KeyValueFileSave, CreateAddSaveWritesSortedCrLfLines)
{
    TempDir dir;
    fw::CKeyValueFile f;
    ASSERT_EQ(f.Create(dir / "new.ini"), 0);
    f.AddValue("b", "2");
    f.AddValue("a", "1");
    f.AddValue("b", "0");
    f.AddValue("", "empty key");
    f.AddValue("Gr\xC3\xBC\xC3\x9F" "e", "");
    EXPECT_EQ(f.Save(), 0);
    EXPECT_TRUE(f.IsOpen());  // the file stays open
    // The file is read while f still has it open, so Save must not leave bytes behind in a buffer.
    // Keys sort by byte: the empty one first, then 'G' (0x47) before 'a' (0x61).
    EXPECT_EQ(ReadFileBytes(dir / "new.ini"),
              "=empty key\r\nGr\xC3\xBC\xC3\x9F" "e=\r\na=1\r\nb=2\r\nb=0\r\n");
}

TEST(KeyValueFileSave, ScrambledSaveIsTheWholeTextScrambledOnce)
{
    TempDir dir;
    {
        fw::CKeyValueFile f;
        SetKeys(f);
        ASSERT_EQ(f.Create(dir / "s.ini"), 0);
        f.AddValue("k", "v");
        f.AddValue("  spaced ", " value ");
        EXPECT_EQ(f.Save(), 0);
    }
    // The key stream runs on across line ends: the first line has 19 bytes, so "k" is the 20th and
    // meets key position 9, not 0.
    const std::string plain = "  spaced = value \r\nk=v\r\n";
    EXPECT_EQ(ReadFileBytes(dir / "s.ini"), Scramble(plain));

    fw::CKeyValueFile back;
    SetKeys(back);
    EXPECT_EQ(back.Load(dir / "s.ini"), 2);
    EXPECT_EQ(EntriesOf(back), (Entries {{"  spaced ", " value "}, {"k", "v"}}));
}

TEST(KeyValueFileSave, SaveOfFewerEntriesCutsTheFile)
{
    TempDir dir;
    for (bool scrambled : {false, true}) {
        SCOPED_TRACE(scrambled ? "scrambled" : "plain");
        const auto path = dir / (scrambled ? "s.ini" : "p.ini");
        // 42 bytes, against 5 for the new text: without a cut, 37 old bytes would follow it.
        const std::string old = "a=1111111111\r\nb=2222222222\r\nc=3333333333\r\n";
        WriteFileBytes(path, scrambled ? Scramble(old) : old);

        fw::CKeyValueFile f;
        if (scrambled)
            SetKeys(f);
        ASSERT_EQ(f.LoadForUpdate(path), 3);
        f.Clear();
        f.AddValue("x", "1");
        EXPECT_EQ(f.Save(), 0);
        f.Close();
        EXPECT_EQ(ReadFileBytes(path), scrambled ? Scramble("x=1\r\n") : std::string("x=1\r\n"));

        // An empty table empties the file.
        ASSERT_EQ(f.LoadForUpdate(path), 1);
        // x=1 was still held when the file was loaded again, so it was there twice; Clear removes
        // both.
        f.Clear();
        EXPECT_EQ(f.Save(), 0);
        EXPECT_EQ(ReadFileBytes(path), "");
    }
}

TEST(KeyValueFileSave, SaveKeepsDuplicatesInReadOrderAndSavesTwice)
{
    TempDir dir;
    WriteFileBytes(dir / "d.ini", "k=2\nk=1\na=0\n");
    fw::CKeyValueFile f;
    ASSERT_EQ(f.LoadForUpdate(dir / "d.ini"), 3);
    EXPECT_EQ(f.GetValue("k"), "2");
    EXPECT_EQ(f.Save(), 0);
    EXPECT_EQ(ReadFileBytes(dir / "d.ini"), "a=0\r\nk=2\r\nk=1\r\n");
    f.SetValue("k", "3");
    EXPECT_EQ(f.Save(), 0);  // a second Save rewrites from the first byte
    EXPECT_EQ(ReadFileBytes(dir / "d.ini"), "a=0\r\nk=3\r\n");
}

TEST(KeyValueFileSave, Windows1252FileIsSavedAsUtf8)
{
    TempDir dir;
    WriteFileBytes(dir / "w.ini", "Gr\xFC\xDF" "e=\x80\n");
    fw::CKeyValueFile f;
    // Decoding happens on loading: the entries hold UTF-8, and Save writes them as they are
    // without going back to the source encoding.
    ASSERT_EQ(f.LoadForUpdate(dir / "w.ini"), 1);
    EXPECT_EQ(f.Save(), 0);
    EXPECT_EQ(ReadFileBytes(dir / "w.ini"), "Gr\xC3\xBC\xC3\x9F" "e=\xE2\x82\xAC\r\n");
}

TEST(KeyValueFileSave, EntryLongerThanTheLineBufferIsWrittenWhole)
{
    TempDir dir;
    // The first line comes to 3000 + 1 + 5000 + 2 = 8003 bytes. Scrambled, the next one starts at
    // key position 3, so a lost or repeated byte shows there too.
    const std::string key(3000, 'k'), value(5000, 'v');
    for (bool scrambled : {false, true}) {
        const auto path = dir / (scrambled ? "s.ini" : "p.ini");
        {
            fw::CKeyValueFile f;
            if (scrambled)
                SetKeys(f);
            ASSERT_EQ(f.Create(path), 0);
            f.AddValue(key, value);
            f.AddValue("z", "1");
            EXPECT_EQ(f.Save(), 0);
        }
        const std::string plain = key + "=" + value + "\r\nz=1\r\n";
        EXPECT_EQ(ReadFileBytes(path), scrambled ? Scramble(plain) : plain);
    }
}

TEST(KeyValueFileSave, RoundTripOfManyEntries)
{
    TempDir dir;
    fw::CKeyValueFile out;
    SetKeys(out);
    ASSERT_EQ(out.Create(dir / "r.ini"), 0);
    // Each key gets five values, such as those numbered 7, 1007, 2007, 3007 and 4007 for key7, and
    // their order must survive the file.
    for (int i = 0; i < 5000; ++i)
        out.AddValue("key" + std::to_string(i % 1000), "value " + std::to_string(i) + " \xC3\xA9");
    ASSERT_EQ(out.Save(), 0);
    out.Close();
    fw::CKeyValueFile in;
    SetKeys(in);
    EXPECT_EQ(in.Load(dir / "r.ini"), 5000);
    EXPECT_EQ(EntriesOf(in), EntriesOf(out));
}

TEST(KeyValueFileSave, CreateFailsOnAnExistingFileAndLeavesItUntouched)
{
    TempDir dir;
    WriteFileBytes(dir / "x.ini", "a=1\n");
    fw::CKeyValueFile f;
    ASSERT_EQ(f.Create(dir / "new.ini"), 0);
    // Create takes only a path that is not in use, so it cannot wipe an existing file.
    EXPECT_NE(f.Create(dir / "x.ini"), 0);
    EXPECT_FALSE(f.IsOpen());  // the earlier file was closed first
    // A failed Create leaves the name of the earlier file, although that file is no longer open.
    EXPECT_EQ(f.FileName(), dir / "new.ini");
    f.AddValue("b", "2");
    EXPECT_EQ(f.Save(), -1);
    EXPECT_EQ(ReadFileBytes(dir / "x.ini"), "a=1\n");
    EXPECT_NE(f.Create(dir / "nofolder" / "y.ini"), 0);
}

TEST(KeyValueFileSave, CreatedEmptyMarkerFile)
{
    TempDir dir;
    {
        fw::CKeyValueFile f;
        EXPECT_EQ(f.Create(dir / "noagent.txt"), 0);
    }
    EXPECT_TRUE(std::filesystem::exists(dir / "noagent.txt"));
    EXPECT_EQ(std::filesystem::file_size(dir / "noagent.txt"), 0u);
}

TEST(KeyValueFileSave, SaveWithoutAnOpenFileFails)
{
    TempDir dir;
    fw::CKeyValueFile f;
    f.AddValue("a", "1");
    EXPECT_EQ(f.Save(), -1);
    WriteFileBytes(dir / "a.ini", "a=1\n");
    ASSERT_EQ(f.LoadForUpdate(dir / "a.ini"), 1);
    f.Close();
    // The added entry and the loaded one have the same key and value, and both count.
    EXPECT_EQ(f.Entries().size(), 2u);  // entries outlive Close
    EXPECT_EQ(f.Save(), -1);
}

TEST(KeyValueFileSave, SaveAfterReadOnlyLoadFails)
{
    TempDir dir;
    for (bool scrambled : {false, true}) {
        SCOPED_TRACE(scrambled ? "scrambled" : "plain");
        const std::string bytes = scrambled ? Scramble("a=1\r\n") : std::string("a=1\r\n");
        WriteFileBytes(dir / "ro.ini", bytes);
        fw::CKeyValueFile f;
        if (scrambled)
            SetKeys(f);
        ASSERT_EQ(f.Load(dir / "ro.ini"), 1);
        f.AddValue("b", "2");
        EXPECT_EQ(f.Save(), -1);
        EXPECT_EQ(ReadFileBytes(dir / "ro.ini"), bytes);
        // Nothing to write still fails: the cut of a read-only file fails.
        f.Clear();
        EXPECT_EQ(f.Save(), -1);
        EXPECT_EQ(ReadFileBytes(dir / "ro.ini"), bytes);
    }
}

// Writes cut short by a file size limit are reported, not taken for success.
TEST(KeyValueFileSave, ShortWriteIsReported)
{
    TempDir dir;
    rlimit saved {};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
    // By default the first write over the limit would end the whole test program by signal;
    // ignored, it fails with an error instead.
    auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    for (bool scrambled : {false, true}) {
        SCOPED_TRACE(scrambled ? "scrambled" : "plain");
        fw::CKeyValueFile f;
        if (scrambled)
            SetKeys(f);
        ASSERT_EQ(f.Create(dir / (scrambled ? "s.ini" : "p.ini")), 0);
        // Each line has at least 57 bytes, so the text passes 114000 bytes, far over the limit of
        // 4096.
        for (int i = 0; i < 2000; ++i)
            f.AddValue("key" + std::to_string(i), std::string(50, 'v'));
        rlimit small = saved;
        // Only the soft limit goes down, as a lowered hard limit could not be raised again without
        // privileges.
        small.rlim_cur = 4096;
        ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
        const int32_t result = f.Save();
        // Lifted before the checks, since it holds for the whole process and would also cut a test
        // report written to a file.
        setrlimit(RLIMIT_FSIZE, &saved);
        EXPECT_EQ(result, -1);
        EXPECT_LE(std::filesystem::file_size(dir / (scrambled ? "s.ini" : "p.ini")), 4096u);
    }
    std::signal(SIGXFSZ, oldHandler);
}

// ---------------------------------------------------------------------------
// Inputs found by fuzzing

// A line beginning with blanks and then '#' or ';' gives a key that begins
// with the mark; written back as it stands it was a comment and the entry was lost.
TEST(KeyValueFileFuzzInputs, KeyBeginningWithACommentMarkSurvivesSaveAndLoad)
{
    TempDir dir;
    const std::string input = fwtest::FuzzFixture("keyvaluefile/blank-before-comment-mark.ini");
    ASSERT_FALSE(input.empty());
    ASSERT_TRUE(WriteFileBytes(dir / "input.ini", input + "\n\t;semi=colon\n"));
    fw::CKeyValueFile first;
    ASSERT_GT(first.Load(dir / "input.ini"), 0);
    EXPECT_EQ(first.GetValue("#x"), "y");
    EXPECT_EQ(first.GetValue(";semi"), "colon");

    // A new object is filled entry by entry, since one loaded read-only cannot save.
    fw::CKeyValueFile writer;
    ASSERT_EQ(writer.Create(dir / "copy.ini"), 0);
    for (const auto& [key, value] : first.Entries())
        writer.AddValue(key, value);
    ASSERT_EQ(writer.Save(), 0);
    // Save puts a blank before the mark: the line is then no comment, and the plain reader trims
    // the blank off again.
    EXPECT_NE(ReadFileBytes(dir / "copy.ini").find("\r\n #x=y\r\n"), std::string::npos);

    fw::CKeyValueFile second;
    EXPECT_EQ(second.Load(dir / "copy.ini"), static_cast<int32_t>(first.Entries().size()));
    EXPECT_EQ(EntriesOf(second), EntriesOf(first));
}

} // namespace
