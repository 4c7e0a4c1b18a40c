#include "core/shared/atomicfile.h"

#include "common/filesizelimit.h"
#include "common/tempdir.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <functional>
#include <set>
#include <string>

namespace {

namespace fs = std::filesystem;

mode_t ModeOf(const fs::path& path)
{
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

// Inside a folder whose content someone else controls nothing is written
// through a link, and no name but the one given is touched.
TEST(WriteFileAtomicallyAt, ReplacesOnlyRegularFilesOfTheFolder)
{
    fwtest::TempDir tmp;
    fs::create_directories(tmp / "job");
    fwtest::WriteFileBytes(tmp / "outside.txt", "outside");
    const int folder = ::open((tmp / "job").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(folder, 0);

    ASSERT_EQ(0, fw::WriteFileAtomicallyAt(folder, "new.txt", "one", 0640));
    EXPECT_EQ("one", fwtest::ReadFileBytes(tmp / "job" / "new.txt"));
    EXPECT_EQ(0640u, ModeOf(tmp / "job" / "new.txt"));
    ::chmod((tmp / "job" / "new.txt").c_str(), 0600);
    ASSERT_EQ(0, fw::WriteFileAtomicallyAt(folder, "new.txt", "two", 0640));
    EXPECT_EQ("two", fwtest::ReadFileBytes(tmp / "job" / "new.txt"));
    EXPECT_EQ(0600u, ModeOf(tmp / "job" / "new.txt"));   // the old file's mode

    fs::create_symlink(tmp / "outside.txt", tmp / "job" / "link.txt");
    EXPECT_EQ(-1, fw::WriteFileAtomicallyAt(folder, "link.txt", "planted"));
    EXPECT_EQ(ELOOP, errno);
    EXPECT_TRUE(fs::is_symlink(tmp / "job" / "link.txt"));
    fs::create_directory(tmp / "job" / "sub");
    EXPECT_EQ(-1, fw::WriteFileAtomicallyAt(folder, "sub", "x"));
    for (const char* name : {"", ".", "..", "sub/inner.txt", "../outside.txt"})
        EXPECT_EQ(-1, fw::WriteFileAtomicallyAt(folder, name, "x")) << name;
    EXPECT_EQ("outside", fwtest::ReadFileBytes(tmp / "outside.txt"));
    EXPECT_FALSE(fs::exists(tmp / "job" / "sub" / "inner.txt"));

    int entries = 0;
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator(tmp / "job"))
        ++entries;
    EXPECT_EQ(3, entries);   // new.txt, link.txt, sub: no temporary file left
    ::close(folder);
}

std::set<std::string> Names(const fs::path& folder)
{
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder))
        names.insert(entry.path().filename().string());
    return names;
}

// The temporary file is hidden, new each time and never one a planted link
// or file could stand in for; only the target's name is replaced.
TEST(CReplacementFile, TemporaryNamesCannotBePlanted)
{
    fwtest::TempDir tmp;
    fwtest::WriteFileBytes(tmp / "victim.txt", "victim");
    fwtest::WriteFileBytes(tmp / "picture.png", "old");
    // What fixed names would have written through.
    for (const char* planted : {"picture.png.tmp.tmp", ".picture.png.tmp", "picture.png.tmp"})
        fs::create_symlink(tmp / "victim.txt", tmp / planted);

    std::set<std::string> temps;
    for (int i = 0; i < 3; ++i) {
        fw::CReplacementFile out(tmp / "picture.png");
        ASSERT_TRUE(out.IsOpen());
        const std::string name = out.TempPath().filename().string();
        EXPECT_EQ(name.front(), '.');
        EXPECT_EQ(out.TempPath().parent_path(), tmp.path());
        temps.insert(name);
        ASSERT_TRUE(out.Write("new " + std::to_string(i)));
        ASSERT_TRUE(out.Commit());
    }
    EXPECT_EQ(temps.size(), 3u);
    EXPECT_EQ(fwtest::ReadFileBytes(tmp / "picture.png"), "new 2");
    EXPECT_EQ(fwtest::ReadFileBytes(tmp / "victim.txt"), "victim");
    EXPECT_EQ(Names(tmp.path()), (std::set<std::string>{"picture.png", "picture.png.tmp", "picture.png.tmp.tmp",
                                                         ".picture.png.tmp", "victim.txt"}));

    // A link in the target's place is replaced, never written through.
    fs::create_symlink(tmp / "victim.txt", tmp / "linked.png");
    fw::CReplacementFile linked(tmp / "linked.png");
    ASSERT_TRUE(linked.Write("picture") && linked.Commit());
    EXPECT_FALSE(fs::is_symlink(tmp / "linked.png"));
    EXPECT_EQ(fwtest::ReadFileBytes(tmp / "victim.txt"), "victim");

    // Without a commit nothing changes and nothing is left.
    {
        fw::CReplacementFile dropped(tmp / "picture.png");
        ASSERT_TRUE(dropped.Write("dropped"));
    }
    EXPECT_EQ(fwtest::ReadFileBytes(tmp / "picture.png"), "new 2");
    EXPECT_EQ(Names(tmp.path()).size(), 6u);
}

// Temporary names come from the system's random bytes taken several names
// at a time: none repeats, in the process or in a child forked from it.
TEST(CReplacementFile, TemporaryNamesNeverRepeatAcrossAFork)
{
    std::set<std::string> names;
    for (int i = 0; i < 100; ++i)
        EXPECT_TRUE(names.insert(fw::UnguessableTempName("000001.jpg")).second);
    int pipes[2];
    ASSERT_EQ(0, ::pipe(pipes));
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        const std::string name = fw::UnguessableTempName("000001.jpg");
        const bool written = ::write(pipes[1], name.data(), name.size()) == static_cast<ssize_t>(name.size());
        ::_exit(written ? 0 : 1);
    }
    ::close(pipes[1]);
    char buffer[512];
    const ssize_t n = ::read(pipes[0], buffer, sizeof buffer);
    ::close(pipes[0]);
    int status = 0;
    ASSERT_EQ(child, ::waitpid(child, &status, 0));
    ASSERT_GT(n, 0);
    const std::string fromChild(buffer, static_cast<size_t>(n));
    EXPECT_EQ(names.count(fromChild), 0u);
    EXPECT_NE(fromChild, fw::UnguessableTempName("000001.jpg"));
}

TEST(CReplacementFile, KeepsModesAndNeverReplacesWhenAskedNotTo)
{
    fwtest::TempDir tmp;
    fwtest::WriteFileBytes(tmp / "kept.jpg", "old");
    ::chmod((tmp / "kept.jpg").c_str(), 0604);
    fw::CReplacementFile over(tmp / "kept.jpg");
    ASSERT_TRUE(over.Write("new") && over.Commit());
    EXPECT_EQ(ModeOf(tmp / "kept.jpg"), 0604u);

    fw::CReplacementFile beside(tmp / "kept.jpg");
    ASSERT_TRUE(beside.Write("other"));
    EXPECT_FALSE(beside.CommitNoReplace());
    EXPECT_EQ(errno, EEXIST);
    EXPECT_EQ(fwtest::ReadFileBytes(tmp / "kept.jpg"), "new");

    fw::CReplacementFile fresh(tmp / "fresh.jpg");
    fresh.SetNewFileMode(0640);
    ASSERT_TRUE(fresh.Write("fresh") && fresh.CommitNoReplace());
    EXPECT_EQ(ModeOf(tmp / "fresh.jpg"), 0640u);
    EXPECT_EQ(Names(tmp.path()), (std::set<std::string>{"fresh.jpg", "kept.jpg"}));

    fw::CReplacementFile nowhere(tmp / "missing" / "x.jpg");
    EXPECT_FALSE(nowhere.IsOpen());
    EXPECT_FALSE(nowhere.Write("x"));
    EXPECT_FALSE(nowhere.Commit());
}

// Nobody reads a replacement while it is written: the temporary file is the
// owner's alone whatever the umask, and the final mode (the old file's, or a
// plain create's) comes with the commit.
TEST(CReplacementFile, IsPrivateUntilItTakesTheName)
{
    fwtest::TempDir tmp;
    fwtest::WriteFileBytes(tmp / "secret.dat", "old");
    ::chmod((tmp / "secret.dat").c_str(), 0600);
    fwtest::WriteFileBytes(tmp / "shared.dat", "old");
    ::chmod((tmp / "shared.dat").c_str(), 0644);
    const mode_t mask = ::umask(002);
    struct Case {
        const char* name;
        mode_t final;
    };
    for (const Case& c : {Case{"secret.dat", 0600}, Case{"shared.dat", 0644}, Case{"new.dat", 0664}}) {
        fw::CReplacementFile out(tmp / c.name);
        ASSERT_TRUE(out.Write("new"));
        EXPECT_EQ(ModeOf(out.TempPath()), 0600u) << c.name;
        ASSERT_TRUE(out.Commit());
        EXPECT_EQ(ModeOf(tmp / c.name), c.final) << c.name;
    }
    ::umask(mask);
}

// A batch written without a sync each is still whole under its name, with
// the mode a plain create gives, and nothing else is left in the folder;
// its file system is then synced once.
TEST(CReplacementFile, ABatchLeftForOneSyncIsWholeUnderItsNames)
{
    fwtest::TempDir tmp;
    fwtest::WriteFileBytes(tmp / "page2.jpg", "old");
    const mode_t mask = ::umask(022);
    fw::CReplacementFile out(tmp / "page1.jpg");
    out.SetSyncOnCommit(false);
    ASSERT_TRUE(out.Write(std::string("bytes of page1.jpg")));
    ASSERT_TRUE(out.Commit());
    const std::string second = "bytes of page2.jpg";
    ASSERT_EQ(fw::ReplaceRegularFile(tmp / "page2.jpg", second.data(), second.size(), false), 0);
    ::umask(mask);
    EXPECT_EQ(fwtest::ReadFileBytes(tmp / "page1.jpg"), "bytes of page1.jpg");
    EXPECT_EQ(fwtest::ReadFileBytes(tmp / "page2.jpg"), "bytes of page2.jpg");
    EXPECT_EQ(ModeOf(tmp / "page1.jpg"), 0644u);
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(tmp.path()))
        names.insert(entry.path().filename().string());
    EXPECT_EQ(names, (std::set<std::string>{"page1.jpg", "page2.jpg"}));

    EXPECT_TRUE(fw::SyncFileSystemOf(tmp.path()));
    errno = 0;
    EXPECT_FALSE(fw::SyncFileSystemOf(tmp / "missing"));
    EXPECT_EQ(errno, ENOENT);

    // Or file by file and their folder once.
    EXPECT_TRUE(fw::SyncFileData(tmp / "page1.jpg"));
    EXPECT_TRUE(fw::SyncFolderEntries(tmp.path()));
    errno = 0;
    EXPECT_FALSE(fw::SyncFileData(tmp / "missing.jpg"));
    EXPECT_EQ(errno, ENOENT);
    errno = 0;
    EXPECT_FALSE(fw::SyncFolderEntries(tmp / "page1.jpg"));
    EXPECT_EQ(errno, ENOTDIR);
}

// A disk that fills up under any of the ways to replace a file keeps the
// old file whole and leaves no temporary file.
TEST(CReplacementFile, AFullDiskKeepsTheOldFile)
{
    fwtest::TempDir tmp;
    const std::string big(64 * 1024, 'n');
    const int folder = ::open(tmp.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(folder, 0);
    struct Writer {
        const char* name;
        std::function<bool(const fs::path&)> write;
    };
    const Writer writers[] = {
        {"WriteFileAtomically", [&](const fs::path& p) { return fw::WriteFileAtomically(p, big) == 0; }},
        {"WriteFileAtomicallyAt",
         [&](const fs::path& p) { return fw::WriteFileAtomicallyAt(folder, p.filename().string(), big) == 0; }},
        {"CReplacementFile",
         [&](const fs::path& p) {
             fw::CReplacementFile out(p);
             return out.Write(big) && out.Commit();
         }},
    };
    for (const Writer& w : writers) {
        const fs::path file = tmp / (std::string(w.name) + ".dat");
        ASSERT_TRUE(fwtest::WriteFileBytes(file, "old"));
        bool written;
        {
            fwtest::FileSizeLimit full(4096);
            ASSERT_TRUE(full.Ok());
            written = w.write(file);
        }
        EXPECT_FALSE(written) << w.name;
        EXPECT_EQ(fwtest::ReadFileBytes(file), "old") << w.name;
        EXPECT_TRUE(w.write(file)) << w.name;
        EXPECT_EQ(fwtest::ReadFileBytes(file), big) << w.name;
    }
    ::close(folder);
    EXPECT_EQ(Names(tmp.path()).size(), 3u);
}

} // namespace
