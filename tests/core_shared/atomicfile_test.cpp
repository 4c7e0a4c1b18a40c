#include "core/shared/atomicfile.h"

#include "common/tempdir.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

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

} // namespace
