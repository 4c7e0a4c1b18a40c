#include "platform/fdio.h"

#include "common/tempdir.h"

#include <gtest/gtest.h>

#include <string>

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

} // namespace
} // namespace fw
