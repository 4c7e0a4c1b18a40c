#include "platform/fdio.h"

#include "common/oddentries.h"
#include "common/tempdir.h"

#include <gtest/gtest.h>

#include <string>

#include <cerrno>

#include <fcntl.h>
#include <unistd.h>

namespace fw {
namespace {

// Larger than one read buffer, so the loops must go round.
std::string Pattern(size_t size)
{
    std::string s(size, '\0');
    for (size_t i = 0; i < size; ++i)
        s[i] = static_cast<char>(i * 7 + i / 251);
    return s;
}

TEST(FdIo, WritesAndReadsBackEveryByte)
{
    fwtest::TempDir dir;
    const auto file = dir / "bytes";
    const std::string bytes = Pattern(200000);
    int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    EXPECT_TRUE(WriteAllFd(fd, bytes));
    ::close(fd);

    fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    std::string back = "kept:";
    EXPECT_TRUE(ReadAllFd(fd, back));
    EXPECT_EQ(back, "kept:" + bytes);

    // At the end of the file a full read gives what there is.
    ASSERT_EQ(::lseek(fd, -10, SEEK_END), static_cast<off_t>(bytes.size() - 10));
    char tail[32];
    EXPECT_EQ(ReadFullFd(fd, tail, sizeof tail), 10u);
    EXPECT_EQ(std::string(tail, 10), bytes.substr(bytes.size() - 10));
    ::close(fd);
}

TEST(FdIo, FailuresAreReported)
{
    fwtest::TempDir dir;
    const int folder = ::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(folder, 0);
    std::string out;
    EXPECT_FALSE(ReadAllFd(folder, out));
    EXPECT_FALSE(WriteAllFd(folder, "x", 1));
    char byte;
    EXPECT_LT(ReadRetryingFd(folder, &byte, 1), 0);
    ::close(folder);
    EXPECT_TRUE(WriteAllFd(-1, "", 0));  // nothing to write is no failure
}

// Only a regular file is ever opened for reading, and the open never waits:
// a pipe without a writer, a socket, a device or a folder fails at once.
TEST(FdIo, OnlyRegularFilesOpenAndNothingWaits)
{
    fwtest::TempDir dir;
    fwtest::TempDir outside;
    ASSERT_TRUE(fwtest::WriteFileBytes(outside / "picture.jpg", "jpeg"));
    ASSERT_TRUE(fwtest::WriteFileBytes(dir / "plain.jpg", "plain"));
    ASSERT_TRUE(fwtest::MakeOddEntries(dir.path(), outside / "picture.jpg", outside.path()));
    fwtest::PipeWatchdog watchdog(dir / "pipe.jpg");

    struct Case {
        const char* name;
        int followed;   // errno when a link is followed, 0 for success
        int notFollowed;
    };
    const Case cases[] = {
        {"plain.jpg", 0, 0},
        {"pipe.jpg", EINVAL, EINVAL},
        {"socket.jpg", ENXIO, ENXIO},   // a socket cannot even be opened
        {"null.jpg", EINVAL, ELOOP},
        {"linked.jpg", 0, ELOOP},
        {"self.jpg", ELOOP, ELOOP},
        {"dot", EISDIR, ELOOP},
        {"missing.jpg", ENOENT, ENOENT},
    };
    const int folder = ::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(folder, 0);
    for (const Case& c : cases) {
        const std::string path = (dir / c.name).string();
        for (const bool follow : {true, false}) {
            const int want = follow ? c.followed : c.notFollowed;
            errno = 0;
            const int fd = OpenRegularFile(path.c_str(), follow);
            EXPECT_EQ(fd >= 0 ? 0 : errno, want) << c.name << (follow ? " followed" : "");
            if (fd >= 0) {
                // Reads block again like any file's.
                EXPECT_EQ(::fcntl(fd, F_GETFL) & O_NONBLOCK, 0) << c.name;
                ::close(fd);
            }
        }
        const int at = OpenRegularFileAt(folder, c.name);
        EXPECT_EQ(at >= 0 ? 0 : errno, c.notFollowed) << c.name << " in the folder";
        if (at >= 0)
            ::close(at);
    }
    ::close(folder);
    EXPECT_FALSE(watchdog.Fired()) << "an open waited on the pipe";
}

} // namespace
} // namespace fw
