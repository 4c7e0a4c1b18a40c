/*
 * Exercises ProfileStore, which keeps typed values in named sections of a text file, mostly by
 * setting values and reading them back. The file is the shared state: objects, threads and
 * processes working on one path meet there, so some tests also look at its bytes, mode or inode.
 * Set and delete calls return 0 on success, failed sets return -1, and the Get calls fall back to
 * the caller's default. Forked children end by _exit or SIGKILL and so never run the parent's
 * cleanup.
 */
#include "platform/profilestore.h"

#include "common/tempdir.h"

#include <gtest/gtest.h>

#include <chrono>
#include <climits>
#include <thread>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;
using fw::ProfileStore;

namespace {

TEST(ProfileStore, MissingFileGivesDefaults)
{
    fwtest::TempDir dir;
    // Neither the file nor its folder exists, and this must read as an empty store rather than as
    // an error.
    ProfileStore store(dir / "none" / "p.profile");
    EXPECT_EQ(store.GetString("Prefs", "x", "dflt"), "dflt");
    EXPECT_EQ(store.GetInt("Prefs", "hideext", 1), 1);
    EXPECT_TRUE(store.EnumSection("Prefs").empty());
    EXPECT_TRUE(store.EnumSections().empty());
    EXPECT_FALSE(fs::exists(dir / "none"));   // reading creates nothing
}

TEST(ProfileStore, ValuesRoundTripThroughTheFile)
{
    fwtest::TempDir dir;
    const fs::path file = dir / "sub" / "p.profile";
    // The position in this array becomes the key, v0 to v6, so the write loop and the read loop
    // must walk it in the same order.
    const std::string awkward[] = {
        "",
        "plain",
        "line one\nline two\r\n",
        "a=b [c] ]\\x41 \\\\ ;#",
        "Grüße aus Köln",
        std::string("nul\0byte", 8),
        "trailing blank ",
    };
    {
        // The block ends this object before the second one opens the file, so nothing read below
        // can come from its memory.
        ProfileStore store(file);
        for (size_t i = 0; i < std::size(awkward); ++i)
            ASSERT_EQ(store.SetString("Strings", "v" + std::to_string(i), awkward[i]), 0);
        ASSERT_EQ(store.SetInt("Numbers", "min", INT32_MIN), 0);
        ASSERT_EQ(store.SetInt("Numbers", "max", INT32_MAX), 0);
        ASSERT_EQ(store.SetStringList("Lists", "empty", {}), 0);
        // A list with one empty item must stay distinct from the list with no items stored just
        // above; joining items with commas alone would write both the same way.
        ASSERT_EQ(store.SetStringList("Lists", "one empty", {""}), 0);
        ASSERT_EQ(store.SetStringList("Lists", "mixed", {"a,b", "", "c\\", "x=y\n"}), 0);
        std::string bytes;
        for (int c = 0; c < 256; ++c)
            bytes += static_cast<char>(c);
        // The value holds each byte from 0 to 255 once, including NUL, line ends and the
        // characters the format itself uses.
        ASSERT_EQ(store.SetBinary("Bin", "all", bytes), 0);
        // Brackets and the equals sign delimit sections and keys in the file, so names containing
        // them come back whole only if they are escaped.
        ASSERT_EQ(store.SetString("Odd [name]=", "key=with]\\", "v"), 0);
        // A line starting so would read as a comment.
        ASSERT_EQ(store.SetString("Odd [name]=", ";semicolon first", "s"), 0);
        ASSERT_EQ(store.SetString("Odd [name]=", "#hash first", "h"), 0);
    }
    ProfileStore store(file);   // a fresh object: everything comes from disk
    for (size_t i = 0; i < std::size(awkward); ++i)
        EXPECT_EQ(store.FindString("Strings", "v" + std::to_string(i)), awkward[i]) << i;
    EXPECT_EQ(store.GetInt("Numbers", "min", 0), INT32_MIN);
    EXPECT_EQ(store.GetInt("Numbers", "max", 0), INT32_MAX);
    EXPECT_EQ(store.FindStringList("Lists", "empty"), std::vector<std::string>{});
    EXPECT_EQ(store.FindStringList("Lists", "one empty"), std::vector<std::string>{""});
    EXPECT_EQ(store.FindStringList("Lists", "mixed"), (std::vector<std::string>{"a,b", "", "c\\", "x=y\n"}));
    EXPECT_EQ(store.FindBinary("Bin", "all")->size(), 256u);
    EXPECT_EQ(store.GetString("Odd [name]=", "key=with]\\"), "v");
    EXPECT_EQ(store.GetString("Odd [name]=", ";semicolon first"), "s");
    EXPECT_EQ(store.GetString("Odd [name]=", "#hash first"), "h");
    // The sections come back sorted by name, not in the order they were written, which began with
    // Strings.
    EXPECT_EQ(store.EnumSections(), (std::vector<std::string>{"Bin", "Lists", "Numbers", "Odd [name]=", "Strings"}));
}

TEST(ProfileStore, NamesIgnoreCaseAndKeepFirstSpelling)
{
    fwtest::TempDir dir;
    ProfileStore store(dir / "p.profile");
    ASSERT_EQ(store.SetString("Settings", "InstallDir", "/opt/a"), 0);
    // Differs from the first call only in case, so it must overwrite that value, not add a second.
    // The spelling from the first call is the one that EnumSection and EnumSections report.
    ASSERT_EQ(store.SetString("SETTINGS", "installdir", "/opt/b"), 0);
    EXPECT_EQ(store.GetString("settings", "INSTALLDIR"), "/opt/b");
    auto values = store.EnumSection("Settings");
    ASSERT_EQ(values.size(), 1u);
    EXPECT_EQ(values[0].name, "InstallDir");
    EXPECT_EQ(store.EnumSections(), std::vector<std::string>{"Settings"});
}

TEST(ProfileStore, TypeMismatchGivesDefault)
{
    fwtest::TempDir dir;
    ProfileStore store(dir / "p.profile");
    ASSERT_EQ(store.SetString("Prefs", "hideext", "0"), 0);
    // The text "0" isn't converted to a number: the stored type is wrong for GetInt, so the
    // default 1 comes back. After SetInt the roles swap, and GetString is the one to give its
    // default.
    EXPECT_EQ(store.GetInt("Prefs", "hideext", 1), 1);
    ASSERT_EQ(store.SetInt("Prefs", "hideext", 0), 0);
    EXPECT_EQ(store.GetInt("Prefs", "hideext", 1), 0);
    EXPECT_EQ(store.GetString("Prefs", "hideext", "d"), "d");
}

TEST(ProfileStore, DeleteValueAndSection)
{
    fwtest::TempDir dir;
    ProfileStore store(dir / "p.profile");
    ASSERT_EQ(store.SetString("RecentFolders", "Folder1", "/a"), 0);
    ASSERT_EQ(store.SetString("RecentFolders", "Folder2", "/b"), 0);
    ASSERT_EQ(store.SetInt("Prefs", "autodetect", 1), 0);

    EXPECT_EQ(store.DeleteValue("RecentFolders", "folder1"), 0);
    // Deleting a value that isn't there, or from a section that isn't there, counts as success.
    EXPECT_EQ(store.DeleteValue("RecentFolders", "missing"), 0);
    EXPECT_EQ(store.DeleteValue("NoSection", "x"), 0);
    ASSERT_EQ(store.EnumSection("RecentFolders").size(), 1u);
    EXPECT_EQ(store.EnumSection("RecentFolders")[0].text, "/b");

    EXPECT_EQ(store.DeleteSection("recentfolders"), 0);
    EXPECT_FALSE(store.HasSection("RecentFolders"));
    EXPECT_EQ(store.GetInt("Prefs", "autodetect", 0), 1);
}

TEST(ProfileStore, DamagedLinesAreSkipped)
{
    fwtest::TempDir dir;
    // Only "good" and "text" survive. "[Prefs" lacks its closing bracket, so "lost" doesn't end up
    // in the section; 7x has a stray letter and 99999999999 doesn't fit 32 bits. The CRLF ending
    // of the "good" line must not spoil its number.
    ASSERT_TRUE(fwtest::WriteFileBytes(dir / "p.profile",
                                       "orphan=s:before any section\n"
                                       "[Prefs\n"
                                       "lost=s:x\n"
                                       "[Prefs]\r\n"
                                       "good=i:7\r\n"
                                       "bad int=i:7x\n"
                                       "huge=i:99999999999\n"
                                       "bad escape=s:\\q\n"
                                       "no type=hello\n"
                                       "=s:no name\n"
                                       "bin=b:abc\n"
                                       "list=m:a,b\n"
                                       "text=s:ok\n"));
    ProfileStore store(dir / "p.profile");
    auto values = store.EnumSection("Prefs");
    ASSERT_EQ(values.size(), 2u);
    EXPECT_EQ(store.GetInt("Prefs", "good", 0), 7);
    EXPECT_EQ(store.GetString("Prefs", "text"), "ok");
    // A write keeps what parsed and drops the rest.
    ASSERT_EQ(store.SetInt("Prefs", "new", 1), 0);
    // The two values that parsed plus the new one make three; a damaged line that came back to
    // life would raise the count.
    EXPECT_EQ(store.EnumSection("Prefs").size(), 3u);
}

TEST(ProfileStore, FailedWriteIsReportedAndChangesNothing)
{
    fwtest::TempDir dir;
    // A folder where the file should be: it cannot be read, so it is not replaced.
    fs::create_directory(dir / "p.profile");
    ProfileStore blocked(dir / "p.profile");
    EXPECT_EQ(blocked.SetString("S", "v", "x"), -1);
    EXPECT_TRUE(fs::is_directory(dir / "p.profile"));

    // A file where the folder should be.
    ASSERT_TRUE(fwtest::WriteFileBytes(dir / "afile", "x"));
    // The parent of this path is a regular file, so the folder can't be created and the write has
    // to fail without touching that file.
    ProfileStore noFolder(dir / "afile" / "p.profile");
    EXPECT_EQ(noFolder.SetInt("S", "v", 1), -1);
    EXPECT_EQ(fwtest::ReadFileBytes(dir / "afile"), "x");

    // An empty path leaves nowhere to write, and the empty section and value names further down
    // are refused in the same way.
    EXPECT_EQ(ProfileStore("").SetInt("S", "v", 1), -1);
    ProfileStore store(dir / "q.profile");
    EXPECT_EQ(store.SetString("", "v", "x"), -1);
    EXPECT_EQ(store.SetString("S", "", "x"), -1);
}

TEST(ProfileStore, ExistingFileKeepsItsMode)
{
    fwtest::TempDir dir;
    ProfileStore store(dir / "p.profile");
    ASSERT_EQ(store.SetInt("S", "a", 1), 0);
    // A newly created profile is private to its owner, 0600.
    EXPECT_EQ(fs::status(dir / "p.profile").permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);
    fs::permissions(dir / "p.profile", fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                                            fs::perms::others_read);
    // A changed value replaces the file with a new one, so the wider mode set above survives only
    // if the store carries it over.
    ASSERT_EQ(store.SetInt("S", "b", 2), 0);
    EXPECT_EQ(fs::status(dir / "p.profile").permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read);
}

// Setting a value it already has leaves the file alone (each start sets a
// few); any other value, or the same text as another type, replaces it.
TEST(ProfileStore, SameValueAgainDoesNotRewriteTheFile)
{
    fwtest::TempDir dir;
    const fs::path file = dir / "p.profile";
    ProfileStore store(file);
    ASSERT_EQ(store.SetString("Settings", "PathToProg", "/opt/fw"), 0);
    ASSERT_EQ(store.SetInt("Prefs", "hideext", 1), 0);
    ASSERT_EQ(store.SetStringList("Prefs", "recent", {"a", "b"}), 0);
    // The inode number tells whether a write happened: a changed value puts a new file in place of
    // the old one, while a skipped write leaves the same inode. Comparing contents couldn't show
    // the difference.
    auto inode = [&] {
        struct stat st {};
        EXPECT_EQ(stat(file.c_str(), &st), 0);
        return st.st_ino;
    };
    const ino_t before = inode();
    // The names differ in case from the stored ones and still count as the same value, so this
    // must not cause a write either.
    EXPECT_EQ(store.SetString("settings", "pathtoprog", "/opt/fw"), 0);
    EXPECT_EQ(store.SetInt("Prefs", "hideext", 1), 0);
    EXPECT_EQ(store.SetStringList("Prefs", "recent", {"a", "b"}), 0);
    EXPECT_EQ(inode(), before);
    EXPECT_EQ(store.GetString("Settings", "PathToProg", ""), "/opt/fw");

    EXPECT_EQ(store.SetInt("Prefs", "hideext", 0), 0);
    EXPECT_NE(inode(), before);
    EXPECT_EQ(store.GetInt("Prefs", "hideext", 1), 0);
    const ino_t changed = inode();
    EXPECT_EQ(store.SetStringList("Prefs", "recent", {"a"}), 0);
    EXPECT_NE(inode(), changed);
    // The stored value is the integer 0 at this point. If the store compared only the text, it
    // would skip this write and GetString would return "none".
    EXPECT_EQ(store.SetString("Prefs", "hideext", "0"), 0);
    EXPECT_EQ(store.GetString("Prefs", "hideext", "none"), "0");
}

// Each thread counts up its own value; a lost update between read and write
// back would leave some value short.
TEST(ProfileStore, ConcurrentWritersLoseNoUpdate)
{
    fwtest::TempDir dir;
    const fs::path file = dir / "p.profile";
    constexpr int kThreads = 4, kRounds = 40;
    // A second process writes at the same time (forked before any thread starts).
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The child opens its own store and counts failures in a plain integer, because a gtest
        // failure recorded here would stay in the child's memory. The exit code carries the result
        // to the parent.
        ProfileStore store(file);
        int bad = 0;
        for (int i = 1; i <= kRounds; ++i)
            bad += store.SetInt("Counters", "proc", i) != 0;
        // _exit runs no destructors, so the child's copy of dir can't act on the folder the parent
        // is still using.
        _exit(bad ? 1 : 0);
    }
    std::vector<std::thread> threads;
    // t is captured by value because the loop changes it while the threads run; the rest is shared
    // by reference and outlives them, as they are joined below.
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            // With a store per thread, an object's own lock couldn't keep the writers apart; the
            // protection has to work across objects and processes.
            ProfileStore store(file);
            for (int i = 1; i <= kRounds; ++i)
                ASSERT_EQ(store.SetInt("Counters", "t" + std::to_string(t), i), 0);
        });
    for (auto& th : threads)
        th.join();
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);

    ProfileStore store(file);
    // Each write saves the other counters too. Were a file read while t1 is 39 written back after
    // t1 became 40, t1 would end at 39, with no later round to repair it.
    for (int t = 0; t < kThreads; ++t)
        EXPECT_EQ(store.GetInt("Counters", "t" + std::to_string(t), 0), kRounds);
    EXPECT_EQ(store.GetInt("Counters", "proc", 0), kRounds);
}

// A writer killed at any moment leaves either the old or the new file, never
// part of one; the next writer clears its temporary file away.
TEST(ProfileStore, SurvivesWriterKilledMidWrite)
{
    fwtest::TempDir dir;
    const fs::path file = dir / "p.profile";
    // Large enough that writing takes noticeable time, which raises the chance that a kill lands
    // in the middle of it.
    constexpr size_t kBlob = 300000;
    ProfileStore store(file);
    // Written before the first fork, so even a child killed before its first write leaves a
    // complete blob to read.
    ASSERT_EQ(store.SetString("Data", "blob", std::string(kBlob, 'a')), 0);

    for (int round = 0; round < 10; ++round) {
        pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            ProfileStore writer(file);
            // The loop has no end; the parent's SIGKILL is what stops the child. The letter
            // changes on each pass, from 'a' through 'z' and round again at i = 26, so a blob
            // mixed from two writes would contain two letters.
            for (int i = 0;; ++i) {
                char c = static_cast<char>('a' + i % 26);
                writer.SetInt("Data", "round", i);
                writer.SetString("Data", "blob", std::string(kBlob, c));
            }
        }
        // The delay grows from 20 ms in round 0 to 101 ms in round 9, so the kills fall at
        // different points of the child's work.
        std::this_thread::sleep_for(std::chrono::milliseconds(20 + 9 * round));
        kill(child, SIGKILL);
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        // Confirms that the child was still writing when the signal came and hadn't ended by
        // itself.
        ASSERT_TRUE(WIFSIGNALED(status));

        std::string raw = fwtest::ReadFileBytes(file);
        // A complete profile ends with an empty line, so a file cut off in the middle of the blob
        // fails here.
        ASSERT_TRUE(raw.ends_with("\n\n")) << "round " << round;
        // This store was opened before the child wrote, so it has to notice the replaced file. The
        // size and the single repeated letter then show that the blob comes from one write.
        std::string blob = store.GetString("Data", "blob");
        ASSERT_EQ(blob.size(), kBlob);
        EXPECT_EQ(blob.find_first_not_of(blob[0]), std::string::npos);
    }
    // The lock is free again, and leftovers of killed writers go away.
    ASSERT_EQ(store.SetInt("Data", "after", 1), 0);
    // Only the profile and its lock file may remain; the lock file is expected to stay between
    // writes.
    for (const auto& e : fs::directory_iterator(dir.path()))
        EXPECT_TRUE(e.path().filename() == "p.profile" || e.path().filename() == "p.profile.lock")
            << e.path();
}

TEST(ProfileStore, StandardLocationsFollowRedirection)
{
    fwtest::TempDir dir;
    // Both variables are process-wide, so they are removed again at the end to keep later tests
    // from resolving paths into this temporary folder.
    setenv("FW_CONFIG_DIR", (dir / "user").c_str(), 1);
    setenv("FW_COMMON_CONFIG_DIR", (dir / "common").c_str(), 1);
    EXPECT_EQ(fw::UserProfilePath("Dunmere", "Framewright"), dir / "user" / "Dunmere" / "Framewright.profile");
    EXPECT_EQ(fw::ServiceParametersPath("Dockferry"), dir / "common" / "Dockferry" / "Parameters.profile");
    // With an empty first name no path is made up; the result is empty, and a store opened on an
    // empty path refuses to write.
    EXPECT_TRUE(fw::UserProfilePath("", "x").empty());
    unsetenv("FW_CONFIG_DIR");
    unsetenv("FW_COMMON_CONFIG_DIR");
}

} // namespace
