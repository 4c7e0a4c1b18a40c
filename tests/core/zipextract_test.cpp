/*
 * Builds zip archives with minizip, unpacks them with fw::ExtractZipToFolder and checks that a
 * package is taken whole or not at all. Success returns 0 and replaces the target folder; failure
 * returns -1 and must leave the old content, the archive and the surrounding folder as they were.
 * MakeZip writes ordinary archives and MakeLyingZip one whose headers understate its data. The
 * fixture gives each test a fresh folder with an old target to lose, and the last tests cover the
 * size limit, given by the caller or taken from the free space.
 */
#include "core/zipextract.h"

#include "common/tempdir.h"

#include <gtest/gtest.h>
#include <minizip/zip.h>

#include <ctime>
#include <set>
#include <string>
#include <vector>

#include <sys/inotify.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

namespace {

namespace fs = std::filesystem;
using fwtest::ReadFileBytes;
using fwtest::TempDir;
using fwtest::WriteFileBytes;

// Tests fill this by position, so the order of the fields matters: {"x", data, 0, date} stores the
// data uncompressed with that date.
struct Entry {
    std::string name;
    std::string data;
    int method = Z_DEFLATED;
    // Zero makes MakeZip use its own fixed date, 2020-01-02 03:04:06.
    uint32_t dosDate = 0;
    unsigned long unixMode = 0;  // non-zero: stored as made by Unix with this mode
    // Sets only the flag in the header; the data itself is written in the clear.
    bool encryptedFlag = false;
};

// Packs a date the way zip headers hold it, with the month counted from 1 and the year from 1980.
// Seconds are halved to fit five bits: 10 is stored as 5 and comes back as 10, but 11 would come
// back as 10 too.
uint32_t DosDate(int year, int month, int day, int hour, int minute, int second)
{
    return (static_cast<uint32_t>(year - 1980) << 25) | (static_cast<uint32_t>(month) << 21)
         | (static_cast<uint32_t>(day) << 16) | (static_cast<uint32_t>(hour) << 11)
         | (static_cast<uint32_t>(minute) << 5) | static_cast<uint32_t>(second / 2);
}

// Once a step fails, ok stays false and the && chain skips the remaining entries, but the archive
// is still closed.
bool MakeZip(const fs::path& path, const std::vector<Entry>& entries)
{
    zipFile zf = zipOpen64(path.c_str(), APPEND_STATUS_CREATE);
    if (!zf)
        return false;
    bool ok = true;
    for (const Entry& e : entries) {
        zip_fileinfo fi{};
        fi.dosDate = e.dosDate ? e.dosDate : DosDate(2020, 1, 2, 3, 4, 6);
        // The upper 16 bits of the external attributes carry the Unix mode; the 3 in the high byte
        // of madeBy tells a reader to take them that way.
        fi.external_fa = e.unixMode << 16;
        const unsigned long madeBy = e.unixMode ? (3u << 8) | 20 : 20;
        ok = ok
          && zipOpenNewFileInZip4_64(zf, e.name.c_str(), &fi, nullptr, 0, nullptr, 0, nullptr,
                                     e.method, e.method ? Z_DEFAULT_COMPRESSION : 0, 0, -MAX_WBITS,
                                     DEF_MEM_LEVEL, Z_DEFAULT_STRATEGY, nullptr, 0, madeBy,
                                     e.encryptedFlag ? 1 : 0, 0)
                 == ZIP_OK
          && zipWriteInFileInZip(zf, e.data.data(), static_cast<unsigned>(e.data.size())) == ZIP_OK
          && zipCloseFileInZip(zf) == ZIP_OK;
    }
    // zipClose stands before ok so that it runs, and frees the handle, even after a failed entry.
    return zipClose(zf, nullptr) == ZIP_OK && ok;
}

// One entry whose deflated data inflates to all of data while the archive
// announces only its first `announced` bytes, with their CRC or data's.
bool MakeLyingZip(const fs::path& path, const std::string& data, unsigned long announced, bool crcOfAll)
{
    z_stream zs{};
    if (deflateInit2(&zs, 9, Z_DEFLATED, -MAX_WBITS, DEF_MEM_LEVEL, Z_DEFAULT_STRATEGY) != Z_OK)
        return false;
    // deflateBound gives the worst-case size, so one deflate call with Z_FINISH can take in the
    // whole input; the string is then cut to the bytes produced.
    std::string packed(deflateBound(&zs, data.size()), '\0');
    zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    zs.avail_in = static_cast<uInt>(data.size());
    zs.next_out = reinterpret_cast<Bytef*>(packed.data());
    zs.avail_out = static_cast<uInt>(packed.size());
    const bool deflated = deflate(&zs, Z_FINISH) == Z_STREAM_END;
    packed.resize(zs.total_out);
    deflateEnd(&zs);
    const auto* bytes = reinterpret_cast<const Bytef*>(data.data());
    // With announced at 10 and crcOfAll false, the checksum covers the first ten bytes only and so
    // agrees with the announced size.
    const uLong crc = crc32(0, bytes, static_cast<uInt>(crcOfAll ? data.size() : announced));

    zipFile zf = zipOpen64(path.c_str(), APPEND_STATUS_CREATE);
    if (!zf)
        return false;
    zip_fileinfo fi{};
    fi.dosDate = DosDate(2020, 1, 2, 3, 4, 6);
    // The final 1 opens the entry in raw mode: minizip copies the packed bytes untouched and takes
    // size and CRC from the closing call, which is what lets the header disagree with the data.
    const bool ok = deflated
                 && zipOpenNewFileInZip2(zf, "bomb.bin", &fi, nullptr, 0, nullptr, 0, nullptr, Z_DEFLATED, 9, 1)
                        == ZIP_OK
                 && zipWriteInFileInZip(zf, packed.data(), static_cast<unsigned>(packed.size())) == ZIP_OK
                 && zipCloseFileInZipRaw(zf, announced, crc) == ZIP_OK;
    return zipClose(zf, nullptr) == ZIP_OK && ok;
}

// Names directly in a folder, to see that nothing else appeared beside the target.
std::set<std::string> Listing(const fs::path& folder)
{
    std::set<std::string> names;
    for (const auto& e : fs::directory_iterator(folder))
        names.insert(e.path().filename().string());
    return names;
}

// Every test starts with a target that already holds old.txt, so a failed unpack has something to
// damage.
class ZipExtractTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        fs::create_directories(target);
        WriteFileBytes(target / "old.txt", "old content");
    }
    // Expects exactly the target and package.zip in the outer folder, so it suits only tests that
    // put nothing else there and have written the archive.
    void ExpectOldContentIntact()
    {
        EXPECT_EQ(Listing(target), std::set<std::string>{"old.txt"});
        EXPECT_EQ(ReadFileBytes(target / "old.txt"), "old content");
        // Neither a staging folder nor an escaped file beside the target.
        EXPECT_EQ(Listing(dir.path()), (std::set<std::string>{"content", "package.zip"}));
    }

    // Declared before target and archive, whose initialisers use it; members are initialised in
    // this order.
    TempDir dir;
    fs::path target = dir / "content";
    fs::path archive = dir / "package.zip";
};

TEST_F(ZipExtractTest, GoodPackageReplacesTargetWithEntriesAndDates)
{
    // The explicit length keeps the leading zero byte, which would otherwise end the string. The
    // 12 bytes are four binary ones, seven characters and the literal's closing zero.
    std::string binary("\x00\x01\xff\x7f binary", 12);
    ASSERT_TRUE(MakeZip(archive, {
                                     {"readme.txt", std::string(5000, 'r')},
                                     {"sub/deeper/file.bin", binary, 0, DosDate(2019, 5, 6, 7, 8, 10)},
                                     {"emptyfolder/", ""},
                                     {"./", ""},
                                     {"caf\xe9.txt", "code page name"},
                                     {"back\\slash\\name.txt", "windows separators"},
                                     {"./dot/./x.txt", "dots"},
                                     {"readme.txt", "second copy of the same name"},
                                 }));
    // Remembered because unpacking must not change the working directory of the process.
    const fs::path cwd = fs::current_path();

    ASSERT_EQ(fw::ExtractZipToFolder(archive.string(), target.string()), 0);

    EXPECT_EQ(ReadFileBytes(target / "readme.txt"), std::string(5000, 'r'));  // first one wins
    EXPECT_EQ(ReadFileBytes(target / "sub/deeper/file.bin"), binary);
    EXPECT_TRUE(fs::is_directory(target / "emptyfolder"));
    EXPECT_EQ(ReadFileBytes(target / "back/slash/name.txt"), "windows separators");
    EXPECT_EQ(ReadFileBytes(target / "dot/x.txt"), "dots");
    // The single byte E9 in the entry's name must become the two UTF-8 bytes C3 A9 on disk.
    EXPECT_EQ(ReadFileBytes(target / "caf\xc3\xa9.txt"), "code page name");
    EXPECT_FALSE(fs::exists(target / "old.txt"));
    EXPECT_EQ(Listing(dir.path()), (std::set<std::string>{"content", "package.zip"}));
    EXPECT_EQ(fs::current_path(), cwd);

    // Zip dates carry no time zone, so the expected time is built as local time. tm counts years
    // from 1900 and months from 0, hence 119 and 4 for May 2019; -1 leaves daylight saving to
    // mktime.
    std::tm tm{};
    tm.tm_year = 119;
    tm.tm_mon = 4;
    tm.tm_mday = 6;
    tm.tm_hour = 7;
    tm.tm_min = 8;
    tm.tm_sec = 10;
    tm.tm_isdst = -1;
    struct stat st;
    ASSERT_EQ(::stat((target / "sub/deeper/file.bin").c_str(), &st), 0);
    EXPECT_EQ(st.st_mtime, std::mktime(&tm));
}

TEST_F(ZipExtractTest, EmptyArchiveLeavesEmptyTargetAndMissingParentsAreCreated)
{
    ASSERT_TRUE(MakeZip(archive, {}));
    ASSERT_EQ(fw::ExtractZipToFolder(archive.string(), target.string()), 0);
    EXPECT_TRUE(Listing(target).empty());

    const fs::path deep = dir / "a" / "b" / "c";
    // The trailing slash must not matter, and a and b have to be created on the way to c.
    ASSERT_EQ(fw::ExtractZipToFolder(archive.string(), deep.string() + "/"), 0);
    EXPECT_TRUE(fs::is_directory(deep));
}

TEST_F(ZipExtractTest, MissingOrTruncatedArchiveCreatesNothing)
{
    ASSERT_TRUE(MakeZip(archive, {{"a.txt", std::string(3000, 'a')}, {"b.txt", "b"}}));
    std::string bytes = ReadFileBytes(archive);
    // A zip's central directory lies at its end, so half the file has lost the list of entries.
    WriteFileBytes(archive, bytes.substr(0, bytes.size() / 2));

    const fs::path fresh = dir / "new" / "folder";
    EXPECT_EQ(fw::ExtractZipToFolder(archive.string(), fresh.string()), -1);
    EXPECT_EQ(fw::ExtractZipToFolder((dir / "missing.zip").string(), fresh.string()), -1);
    // Even the missing parent must not appear when the archive cannot be read.
    EXPECT_FALSE(fs::exists(dir / "new"));
    EXPECT_EQ(fw::ExtractZipToFolder(archive.string(), target.string()), -1);
    ExpectOldContentIntact();
    EXPECT_EQ(ReadFileBytes(archive), bytes.substr(0, bytes.size() / 2));  // kept for a retry
}

// Flips one byte of an entry's stored or compressed data inside the archive.
void CorruptData(const fs::path& archive, const std::string& marker, size_t offsetInMarker)
{
    std::string bytes = ReadFileBytes(archive);
    size_t pos = bytes.find(marker);
    // A failed ASSERT leaves only this helper; the calling test goes on.
    ASSERT_NE(pos, std::string::npos);
    bytes[pos + offsetInMarker] ^= 0x20;
    WriteFileBytes(archive, bytes);
}

TEST_F(ZipExtractTest, CrcErrorFailsAndKeepsOldContent)
{
    // Method 0 stores the second entry uncompressed, so its text can be found in the archive. The
    // flipped bit turns a C into c and leaves the length alone, so only the checksum can tell. The
    // sound first entry must not reach the target either.
    ASSERT_TRUE(MakeZip(archive, {{"first.txt", "fine"},
                                  {"second.txt", "CRC-CHECKED-CONTENT-0123456789", 0}}));
    CorruptData(archive, "CRC-CHECKED-CONTENT", 4);

    EXPECT_EQ(fw::ExtractZipToFolder(archive.string(), target.string()), -1);
    ExpectOldContentIntact();
    EXPECT_TRUE(fs::exists(archive));
}

TEST_F(ZipExtractTest, DamagedDeflateStreamFails)
{
    std::string text;
    // The changing numbers keep the compressed stream long enough to cover the bytes damaged
    // below. Data starts at offset 35, so 40 to 59 lie inside the stream and the header stays
    // intact.
    for (int i = 0; i < 2000; ++i)
        text += "line " + std::to_string(i * 7919 % 1000) + "\n";
    ASSERT_TRUE(MakeZip(archive, {{"a.txt", text}}));
    std::string bytes = ReadFileBytes(archive);
    // The local header of the only entry is 30 bytes plus its 5-character name.
    for (size_t i = 40; i < 60; ++i)
        bytes[i] = static_cast<char>(bytes[i] ^ 0x5A);
    WriteFileBytes(archive, bytes);

    EXPECT_EQ(fw::ExtractZipToFolder(archive.string(), target.string()), -1);
    ExpectOldContentIntact();
}

// Each bad entry sits between two good ones, and the whole package must fail, not just that entry.
// One step up from the target lands in the fixture's folder, which the listing covers; two steps
// up, as in the backslash case, land in its parent, so that place is checked separately. The
// symbolic link entry holds the link's destination as its data.
TEST_F(ZipExtractTest, EntriesReachingOutsideFailThePackage)
{
    const std::string absolute = (dir / "abs-escape.txt").string();
    const struct {
        const char* what;
        Entry entry;
    } cases[] = {
        {"parent", {"../escape.txt", "x"}},
        {"parent inside", {"a/../../escape.txt", "x"}},
        {"backslash parent", {"..\\..\\escape.txt", "x"}},
        {"absolute", {absolute, "x"}},
        {"drive letter", {"C:\\escape.txt", "x"}},
        {"drive relative", {"c:escape.txt", "x"}},
        {"symbolic link", {"link", dir.path().string(), Z_DEFLATED, 0, S_IFLNK | 0777}},
        {"encrypted", {"secret.txt", "x", Z_DEFLATED, 0, 0, true}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(MakeZip(archive, {{"good.txt", "good"}, c.entry, {"after.txt", "after"}}));
        EXPECT_EQ(fw::ExtractZipToFolder(archive.string(), target.string()), -1);
        ExpectOldContentIntact();
        EXPECT_FALSE(fs::exists(absolute));
        EXPECT_FALSE(fs::exists(dir.path().parent_path() / "escape.txt"));
    }
}

// Entry a takes the name as a file, so a/b.txt has no folder to go into. Unlike a repeated file
// name, where the first copy wins, this fails the package.
TEST_F(ZipExtractTest, FileUnderAFileEntryFails)
{
    ASSERT_TRUE(MakeZip(archive, {{"a", "plain file"}, {"a/b.txt", "cannot live under a file"}}));
    EXPECT_EQ(fw::ExtractZipToFolder(archive.string(), target.string()), -1);
    ExpectOldContentIntact();
}

TEST_F(ZipExtractTest, TargetThatIsAFileIsNotReplaced)
{
    ASSERT_TRUE(MakeZip(archive, {{"a.txt", "a"}}));
    const fs::path file = dir / "plain";
    WriteFileBytes(file, "keep");
    EXPECT_EQ(fw::ExtractZipToFolder(archive.string(), file.string()), -1);
    EXPECT_EQ(ReadFileBytes(file), "keep");
    // Listed by hand because the extra file plain would fail ExpectOldContentIntact.
    EXPECT_EQ(Listing(dir.path()), (std::set<std::string>{"content", "package.zip", "plain"}));
}

constexpr uint64_t kMiB = 1 << 20;

TEST_F(ZipExtractTest, PackageLargerThanItsLimitFailsBeforeAnythingIsWritten)
{
    // 3 MiB of zeros in a zip of a few KiB.
    ASSERT_TRUE(MakeZip(archive, {{"a.bin", std::string(kMiB, '\0')},
                                  {"b.bin", std::string(kMiB, '\0')},
                                  {"sub/c.bin", std::string(kMiB, '\0')}}));
    // Non-blocking, so the read further down returns at once with an error when no event is
    // waiting. The watch starts after the archive is written, otherwise creating package.zip would
    // count as an event.
    const int watch = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    ASSERT_GE(watch, 0);
    ASSERT_GE(inotify_add_watch(watch, dir.path().c_str(), IN_CREATE), 0);

    // Each entry is only 1 MiB, so the limit has to apply to the sum: 3145728 bytes against
    // 3145727. The watch also catches a staging folder that was created and removed again, which a
    // listing afterwards would miss.
    EXPECT_EQ(fw::ExtractZipToFolder(archive.string(), target.string(), 3 * kMiB - 1), -1);
    ExpectOldContentIntact();
    char events[4096];
    EXPECT_LT(read(watch, events, sizeof events), 0) << "something was created beside the target";
    close(watch);

    // A package of exactly the limit is accepted.
    ASSERT_EQ(fw::ExtractZipToFolder(archive.string(), target.string(), 3 * kMiB), 0);
    EXPECT_EQ(fs::file_size(target / "sub" / "c.bin"), kMiB);
}

TEST_F(ZipExtractTest, EntryInflatingPastItsAnnouncedSizeStopsThere)
{
    const std::string data(4 * kMiB, 'z');
    // With the whole data's CRC the entry is damaged; with the CRC of what it
    // announces, only that much comes out.
    ASSERT_TRUE(MakeLyingZip(archive, data, 10, true));
    // The announced 10 bytes are far below the 1 MiB limit, so the checksum over all 4 MiB is what
    // makes this entry fail.
    EXPECT_EQ(fw::ExtractZipToFolder(archive.string(), target.string(), 1 * kMiB), -1);
    ExpectOldContentIntact();

    ASSERT_TRUE(MakeLyingZip(archive, data, 10, false));
    ASSERT_EQ(fw::ExtractZipToFolder(archive.string(), target.string(), 1 * kMiB), 0);
    // Ten bytes come out although the stream holds 4 MiB.
    EXPECT_EQ(ReadFileBytes(target / "bomb.bin"), std::string(10, 'z'));
}

// A small file system of its own, for the limit taken from the free space.
class SmallFileSystem {
public:
    explicit SmallFileSystem(const fs::path& where) : m_where(where)
    {
        fs::create_directories(where);
        // Mounting needs privileges, so a failure is only recorded and the test asks ok() before
        // relying on the 8 MiB size.
        m_mounted = ::mount("fwtest", where.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, "size=8m") == 0;
    }
    ~SmallFileSystem()
    {
        // Only a mount made here is undone. MNT_DETACH takes it out of the tree even while
        // something in it is still open.
        if (m_mounted)
            ::umount2(m_where.c_str(), MNT_DETACH);
    }
    bool ok() const { return m_mounted; }

private:
    fs::path m_where;
    bool m_mounted = false;
};

TEST(ZipExtractLimit, PackageMayTakeOnlyPartOfTheFreeSpace)
{
    // Declared before small, so the file system is unmounted before the folder holding its mount
    // point is destroyed.
    TempDir dir;
    SmallFileSystem small(dir / "small");
    if (!small.ok())
        GTEST_SKIP() << "cannot mount a small tmpfs here (needs root with CAP_SYS_ADMIN)";
    const uint64_t limit = fw::UnpackLimitForFolder((dir / "small").string());
    EXPECT_GT(limit, 3 * kMiB);   // half of 8 MiB stays free
    // At most 8 MiB can be free, and half of that is 4 MiB.
    EXPECT_LE(limit, 4 * kMiB);

    // 6 MiB would fit, but would leave the file system nearly full.
    ASSERT_TRUE(MakeZip(dir / "big.zip", {{"a.bin", std::string(3 * kMiB, '\0')},
                                          {"b.bin", std::string(3 * kMiB, '\0')}}));
    // Without a third argument the limit comes from the target's file system. The archive lies
    // outside it and takes none of its space.
    EXPECT_EQ(fw::ExtractZipToFolder((dir / "big.zip").string(), (dir / "small" / "content").string()), -1);
    // Neither the target nor a staging folder may remain.
    EXPECT_TRUE(Listing(dir / "small").empty());

    ASSERT_TRUE(MakeZip(dir / "fits.zip", {{"a.bin", std::string(2 * kMiB, '\0')}}));
    EXPECT_EQ(fw::ExtractZipToFolder((dir / "fits.zip").string(), (dir / "small" / "content").string()), 0);
    EXPECT_EQ(fs::file_size(dir / "small" / "content" / "a.bin"), 2 * kMiB);
}

} // namespace
