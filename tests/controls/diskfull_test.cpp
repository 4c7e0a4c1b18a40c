// A full disk told to the customer: the room asked for, rounded as a person
// would say it, and the text naming the disk.

#include "controls/diskfull.h"

#include <gtest/gtest.h>

#include <cerrno>

namespace {

constexpr uint64_t kMB = 1048576;

TEST(DiskFull, TheRoomAskedForIsWhatIsMissingWithAQuarterMoreRoundedUp)
{
    struct Case {
        uint64_t toWrite, free, megabytes;
    };
    const Case cases[] = {
        {0, 0, 1},                          // never less than 1 MB more
        {100 * 1024, 0, 2},
        {4 * kMB, 8 * kMB, 1},              // it seemed to fit: the margin alone
        {5 * kMB, 0, 7},                    // 5 + 1.25: whole MB up to 10
        {8 * kMB, 0, 10},
        {40 * kMB, 12 * kMB, 40},           // 28 + 10: to 5 up to 100
        {90 * kMB, 0, 120},                 // 90 + 22.5: to 10 up to 1000
        {2000 * kMB, 100 * kMB, 2400},      // 1900 + 500: to 100 beyond
        {2001 * kMB, 100 * kMB, 2500},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.toWrite) + " to write, " + std::to_string(c.free) + " free");
        EXPECT_EQ(c.megabytes, fw::MegabytesToAskFor(c.toWrite, c.free));
    }
}

// Files already written are known to the byte: the room asked for is what
// they take with a few blocks and a fiftieth more, and that room, made,
// holds them.
TEST(DiskFull, MeasuredFilesAskForASmallMargin)
{
    struct Case {
        uint64_t toWrite, free, cluster, megabytes;
    };
    const Case cases[] = {
        {72 * kMB, 0, 4096, 75},            // 72 + 1.5: not the 90 a quarter more asks
        {72 * kMB, 60 * kMB, 4096, 15},     // 12 missing and the margin, to 5 above 10
        {10 * kMB, 10 * kMB, 32768, 1},     // it fits to the byte: the blocks of the folder and mark
        {5 * kMB, 0, 0, 6},                 // an unknown block size counts as 4 KB
        {900 * kMB, 0, 65536, 920},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.toWrite) + " to write, " + std::to_string(c.free) + " free");
        const uint64_t named = fw::MegabytesToAskForMeasured(c.toWrite, c.free, c.cluster);
        EXPECT_EQ(c.megabytes, named);
        EXPECT_GE(c.free + (named * kMB), c.toWrite + 4 * std::max<uint64_t>(c.cluster, 4096));
    }
}

TEST(DiskFull, OnlyARoomOrQuotaErrorIsAFullDisk)
{
    EXPECT_TRUE(fw::IsDiskFullError(ENOSPC));
    EXPECT_TRUE(fw::IsDiskFullError(EDQUOT));
    for (const int other : {0, EIO, EFBIG, EACCES, EROFS})
        EXPECT_FALSE(fw::IsDiskFullError(other)) << other;
}

TEST(DiskFull, TheTextNamesTheDiskAndTheRoom)
{
    EXPECT_EQ("The disk holding /media/photos/tmp is full: about 45 MB more are needed.",
              fw::DiskFullText("/media/photos/tmp", 45));
    // A folder whose name holds the placeholder itself stays as it is.
    EXPECT_EQ("The disk holding /home/a%sb is full: about 2 MB more are needed.", fw::DiskFullText("/home/a%sb", 2));
}

} // namespace
