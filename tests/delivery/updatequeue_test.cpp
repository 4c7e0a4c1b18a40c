// The version record and the products update queue: which content files are
// queued, the queue file, and fetching them through background jobs from the
// lab server with a retry after a failure.

#include "delivery/bitsmanager.h"
#include "delivery/updatequeue.h"

#include "core/filehelpers.h"
#include "core/shared/textutil.h"
#include "core/shared/xmlfile.h"
#include "platform/qt/postmessage.h"
#include "tools/labserver.h"

#include "common/fuzzfixture.h"
#include "common/labappenv.h"
#include "common/messagereceiver.h"
#include "common/randombytes.h"
#include "common/tempdir.h"

#include <gtest/gtest.h>

#include <chrono>

namespace {

namespace fs = std::filesystem;
using fw::CProductsUpdateQueue;
using fw::CUpdateFileInfo;
using fw::CUpdateFileList;

::testing::Environment* const g_app = ::testing::AddGlobalTestEnvironment(new fwtest::LabAppEnvironment);

// Used in two ways: as the text a queue entry carries and, parsed to seconds, as the modification
// time given to local files. Both sides must come from this one constant, or the age comparison in
// CheckFile would queue files meant to count as up to date.
constexpr const char* kStamp = "20230405060708";

class UpdateQueueTest : public ::testing::Test {
protected:
    // Both content folders exist before a test places files in them. The last argument of
    // SetLocation goes with a scrambled queue file; the test that feeds a readable queue file
    // passes false instead.
    void SetUp() override
    {
        data = dir / "data";
        fs::create_directories(data / "backgrounds");
        fs::create_directories(data / "symbols");
        queue.SetLocation(data, "6.0.52.0", true);
    }

    // Writes the installed version record, from which the queue takes its base address. An ASSERT
    // in a helper like this returns from the helper only, so the calling test goes on and fails at
    // its own checks.
    void WriteVersion(const std::string& bgUrl)
    {
        ASSERT_TRUE(fwtest::WriteFileBytes(data / "version.xml",
                                           "<version><productsversion>V1</productsversion><productsbgurl>" +
                                               bgUrl + "</productsbgurl></version>"));
    }

    // A local file with the catalogue's time (plus shift seconds).
    void Place(const fs::path& p, const std::string& bytes, int shift = 0)
    {
        ASSERT_TRUE(fwtest::WriteFileBytes(p, bytes));
        // The time is set after the bytes, since writing the file would move its modification time
        // back to the present.
        ASSERT_TRUE(fw::SetFileTimes(p, fw::ParseCompactTimestamp(kStamp) + shift));
    }

    // Builds a catalogue entry the way a content file reaches the sink: the size as decimal text,
    // the time as the compact stamp, and the local folder already including the kind, so data and
    // "symbols" become data/symbols.
    static fw::CContentFile File(const fs::path& folder, const std::string& kind, const std::string& name,
                                 size_t size, bool thumbnail = false)
    {
        fw::CContentFile f;
        f.fileName = name;
        f.fileSize = std::to_string(size);
        f.fileTime = kStamp;
        f.localFolder = folder / kind;
        f.folderName = kind;
        f.thumbnail = thumbnail;
        return f;
    }

    // Declared before the queue, so it is destroyed after it and the folder outlives the object
    // that keeps its file there.
    fwtest::TempDir dir;
    fs::path data;
    CProductsUpdateQueue queue;
};

TEST_F(UpdateQueueTest, CheckFileQueuesWhatIsMissingOrDiffers)
{
    const fs::path bg = data / "backgrounds";
    // The two shifts go in opposite directions: 5 seconds newer still counts as the same time, 6
    // seconds older does not. The sizes are equal, so the time alone decides.
    Place(bg / "five.png", "12345", 5);
    Place(bg / "six.png", "12345", -6);
    Place(bg / "size.png", "123456");
    Place(bg / "thumb.png", "12345");
    Place(bg / "withthumb.png", "12345");
    Place(bg / "withthumb.png_thbm.png", "t");
    fw::FolderTreeMap present;
    // The map is a snapshot taken after all files are placed. CheckFile can answer from it without
    // touching the disk again.
    fw::CollectFolderTreeFiles(present, data, "backgrounds");

    struct Case {
        const char* name;
        bool thumbnail;
        bool force;
        bool queued;
    };
    const Case cases[] = {
        {"five.png", false, false, false},      // 5 s apart: present
        {"six.png", false, false, true},        // 6 s apart: queued
        {"size.png", false, false, true},       // one byte more
        {"thumb.png", true, false, true},       // thumbnail missing
        {"withthumb.png", true, false, false},
        {"missing.png", false, false, true},
        {"five.png", false, true, true},        // forced
        {"../five.png", false, true, false},    // leaves its folder
        {"/etc/passwd", false, true, false},
    };
    // The whole table runs once with the snapshot and once with an empty map. With the empty one,
    // "five.png" must still count as present, so the answer has to come from the disk, and both
    // ways must agree.
    for (bool withMap : {true, false}) {
        const fw::FolderTreeMap none;
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (withMap ? " map" : " disk"));
            CUpdateFileList list;
            // The second identical call must not add a second entry: the expected size stays 1,
            // not 2.
            for (int twice = 0; twice < 2; ++twice)
                CProductsUpdateQueue::CheckFile(c.name, "5", kStamp, bg, "backgrounds", c.thumbnail, list,
                                                withMap ? present : none, c.force);
            ASSERT_EQ(c.queued ? 1u : 0u, list.size());
            if (c.queued) {
                // The thumbnail name is the full file name plus a suffix, so "thumb.png" gives
                // "thumb.png_thbm.png" with both extensions. An entry without a thumbnail carries
                // an empty name.
                EXPECT_EQ(c.thumbnail ? std::string(c.name) + "_thbm.png" : "", list[0].thumbnail);
                // 2 is the priority of an entry that was only checked; Prioritize raises wanted
                // entries to 3.
                EXPECT_EQ(2, list[0].priority);
            }
        }
    }
    // Force does not override the basic demands on an entry: an empty size is refused, and so is a
    // folder name that is not one of the content folders.
    CUpdateFileList list;
    CProductsUpdateQueue::CheckFile("a.png", "", kStamp, bg, "backgrounds", false, list, present, true);
    CProductsUpdateQueue::CheckFile("a.png", "5", kStamp, bg, "elsewhere", false, list, present, true);
    EXPECT_TRUE(list.empty());
}

TEST_F(UpdateQueueTest, QueueFileAndOrder)
{
    // No installed version record: nothing is valid.
    EXPECT_FALSE(queue.Rebuild("V1", nullptr));
    WriteVersion("http://127.0.0.1:1/bg");
    // Rebuild hands a sink to the callback, which offers the catalogue's files one by one. None of
    // these five exists on disk, so all are queued, in the order C, x, A, y, B.
    ASSERT_TRUE(queue.Rebuild("V1", [&](fw::CContentFileSink& sink) {
        for (const char* name : {"C", "x", "A", "y", "B"})
            sink.CheckFile(File(data, "backgrounds", name, 1));
    }));
    ASSERT_EQ(5u, queue.GetEntries().size());
    CUpdateFileList wanted;
    for (const char* name : {"A", "B", "C"})
        wanted.emplace_back("backgrounds", name, "1", kStamp, "");
    // Wanted entries move to the front in the order of the wanted list and get priority 3. The
    // rest keep priority 2 and their own order, so C x A y B becomes A B C x y.
    queue.Prioritize(wanted);
    std::string order;
    for (const auto& e : queue.GetEntries())
        order += e.filename + std::to_string(e.priority);
    EXPECT_EQ("A3B3C3x2y2", order);

    // Held back, then failing: taken again only 900 s after a failure, never after the tenth.
    CUpdateFileList first;
    first.push_back(wanted[0]);
    // Holding A back does not remove it. GetNextFile passes over it and gives B, the next in line,
    // while A stays at the head of the list.
    queue.SetBitsAllowed(first, false);
    CUpdateFileInfo next;
    ASSERT_TRUE(queue.GetNextFile(next));
    EXPECT_EQ("B", next.filename);
    // One fixed time is used for all failures and later queries, so the waiting period is tested
    // by arithmetic and not by sleeping.
    const std::time_t now = std::time(nullptr);
    const std::string b = queue.GetLocalPath(next).string();
    EXPECT_EQ((data / "backgrounds" / "B").string(), b);
    // Nine failures leave B below the limit of ten. Asked at the same moment, the queue skips B
    // and gives C; 901 seconds later B is due again.
    for (int i = 0; i < 9; ++i)
        ASSERT_TRUE(queue.OnJobFailed(b, now));
    ASSERT_TRUE(queue.GetNextFile(next, now));
    EXPECT_EQ("C", next.filename);
    ASSERT_TRUE(queue.GetNextFile(next, now + 901));
    EXPECT_EQ("B", next.filename);
    // The tenth failure is final: even 100000 seconds later C is offered. B stays in the list,
    // which is why five entries are still loaded further down.
    ASSERT_TRUE(queue.OnJobFailed(b, now));
    ASSERT_TRUE(queue.GetNextFile(next, now + 100000));
    EXPECT_EQ("C", next.filename);
    // B was queued without a thumbnail, so this path belongs to no entry and the report is turned
    // down with false.
    EXPECT_FALSE(queue.OnJobFailed((data / "backgrounds" / "B_thbm.png").string()));

    // The queue file is scrambled, belongs to its version and comes back as it was.
    const std::string raw = fwtest::ReadFileBytes(data / "puq.dat");
    // The test calls no save itself. Priorities, the held-back mark and the fail count reached the
    // file through the calls above, so a new queue object can pick them up.
    ASSERT_FALSE(raw.empty());
    EXPECT_EQ(std::string::npos, raw.find("productsupdatequeue"));
    CProductsUpdateQueue again;
    again.SetLocation(data, "6.0.52.0", true);
    // A refused load leaves the file alone, as the load for the right version straight after it
    // succeeds.
    EXPECT_FALSE(again.Load("V2"));
    ASSERT_TRUE(again.Load("V1"));
    ASSERT_EQ(5u, again.GetEntries().size());
    // Index 1 is B and index 0 is A, the order Prioritize made; it survives the round through the
    // file.
    EXPECT_EQ(10, again.GetEntries()[1].failcount);
    EXPECT_EQ(1, again.GetEntries()[0].nobits);
    EXPECT_EQ("http://127.0.0.1:1/bg", again.GetContentBaseUrl());
    CProductsUpdateQueue otherProgram;
    otherProgram.SetLocation(data, "6.0.53.0", true);
    EXPECT_FALSE(otherProgram.Load("V1"));

    // Too old, or naming paths outside its folders.
    std::unique_ptr<fw::CXmlNode> root;
    // The XML helpers return 0 on success, the opposite of CVersionInfo::Load, which returns 1.
    // The true flag reads and writes the scrambled form.
    ASSERT_EQ(0, fw::LoadXmlFile(data / "puq.dat", root, true));
    // 864000 seconds are ten days, so this queue is ten days and one second old, and Load refuses
    // it as a whole.
    root->SetChildText("savetime", std::to_string(now - 864001));
    ASSERT_EQ(0, fw::SaveXmlFile(data / "puq.dat", root.get(), true));
    EXPECT_FALSE(again.Load("V1"));
    // The save time is made current again first, so the load can only stumble over the new
    // entries. One leaves its folder through the file name, the other through the folder name;
    // both are dropped singly and the five good ones stay.
    root->SetChildText("savetime", std::to_string(now));
    fw::CXmlNode* bad = root->AddChild("fileinfo");
    bad->AddTextChild("folder", "backgrounds");
    bad->AddTextChild("filename", "../../x");
    fw::CXmlNode* bad2 = root->AddChild("fileinfo");
    bad2->AddTextChild("folder", "..");
    bad2->AddTextChild("filename", "x");
    ASSERT_EQ(0, fw::SaveXmlFile(data / "puq.dat", root.get(), true));
    ASSERT_TRUE(again.Load("V1"));
    EXPECT_EQ(5u, again.GetEntries().size());
}

TEST_F(UpdateQueueTest, VersionRecord)
{
    // The record is read by its child elements; the name of the root does not matter.
    ASSERT_TRUE(fwtest::WriteFileBytes(dir / "v.xml", "<any><programversion>2</programversion>"
                                                      "<contenturl>u</contenturl></any>"));
    fw::CVersionInfo v;
    // A preset value tells two outcomes apart: a successful load clears a field the file lacks,
    // while a failed one, from a malformed or absent file, leaves the object as it was.
    v.productsversion = "kept";
    ASSERT_EQ(1, v.Load(dir / "v.xml"));
    EXPECT_EQ("2", v.programversion);
    EXPECT_EQ("u", v.contenturl);
    EXPECT_EQ("", v.productsversion);
    ASSERT_TRUE(fwtest::WriteFileBytes(dir / "bad.xml", "<any><programversion>3</any>"));
    v.productsversion = "kept";
    EXPECT_EQ(0, v.Load(dir / "bad.xml"));
    EXPECT_EQ(0, v.Load(dir / "none.xml"));
    EXPECT_EQ("kept", v.productsversion);
}

// The main frame's road: one content file (with its thumbnail) per job, each
// report handed back to the queue; a failed file is fetched again later.
TEST_F(UpdateQueueTest, FetchesMissingAndOutdatedFilesAndRetries)
{
    fw::CLabServer lab;
    ASSERT_TRUE(lab.Start());
    const fs::path pub = dir / "pub";
    fs::create_directories(pub / "bg" / "backgrounds");
    fs::create_directories(pub / "bg" / "symbols");
    // The last argument differs per file, so contents stored under the wrong name would fail the
    // comparisons at the end.
    const std::string a = fwtest::XorShiftBytes(200000, 1), c = fwtest::XorShiftBytes(3000, 2),
                      s = fwtest::XorShiftBytes(5000, 3), st = "thumbnail", b = "12345";
    ASSERT_TRUE(fwtest::WriteFileBytes(pub / "bg" / "backgrounds" / "a b.png", a));
    ASSERT_TRUE(fwtest::WriteFileBytes(pub / "bg" / "backgrounds" / "c.png", c));
    ASSERT_TRUE(fwtest::WriteFileBytes(pub / "bg" / "symbols" / "s.png", s));
    ASSERT_TRUE(fwtest::WriteFileBytes(pub / "bg" / "symbols" / "s.png_thbm.png", st));
    lab.SetPublishFolder(pub);
    // The base address ends in /bg, and the published tree below it repeats the local folder and
    // file names. "a b.png" has a space, so the remote address must be built with escaping in
    // mind.
    WriteVersion(lab.Url("/bg"));
    Place(data / "backgrounds" / "b.png", b);          // up to date
    Place(data / "backgrounds" / "c.png", "older");    // outdated
    Place(data / "symbols" / "s.png", s);              // thumbnail missing

    ASSERT_TRUE(queue.Rebuild("V1", [&](fw::CContentFileSink& sink) {
        sink.CheckFile(File(data, "symbols", "s.png", s.size(), true));
        sink.CheckFile(File(data, "backgrounds", "a b.png", a.size()));
        sink.CheckFile(File(data, "backgrounds", "b.png", b.size()));
        sink.CheckFile(File(data, "backgrounds", "c.png", c.size()));
    }));
    // Four files are offered and three queued: b.png matches in size and time, while s.png is
    // queued for its thumbnail alone.
    ASSERT_EQ(3u, queue.GetEntries().size());
    fw::LabFault unavailable;
    unavailable.status = 503;
    // Just the first request for c.png gets the 503; the next one is served normally.
    lab.FailNext(1, unavailable, "/bg/backgrounds/c.png");

    fw::CBitsManager manager(dir / "store");
    // With this policy a single 503 ends the job with a failure. Were the engine to outlast the
    // fault by itself, the queue would never see a failure and the count at the end would be 0.
    manager.GetEngine()->SetRetryPolicy(std::chrono::milliseconds(10), 1);
    fwtest::MessageReceiver window;
    std::time_t clock = std::time(nullptr);
    int failures = 0;
    // The bound keeps a broken queue from looping forever. The expected course takes six rounds:
    // three first jobs, one with nothing due, the repeat of c.png, and the one that finds the
    // queue empty.
    for (int round = 0; round < 10; ++round) {
        CUpdateFileInfo next;
        // False has two meanings, nothing left or nothing due yet; the entry list tells them
        // apart. In the second case the test's own clock jumps past the 900 second wait.
        if (!queue.GetNextFile(next, clock)) {
            if (queue.GetEntries().empty())
                break;
            clock += 901;   // the failed one is due again later
            continue;
        }
        fw::CBitsJob* job = manager.CreateJob("TVL_ProductContent", "now", fw::kBitsKindProductContent);
        ASSERT_NE(nullptr, job);
        ASSERT_EQ(1, job->AddFile(queue.GetRemoteUrl(next), queue.GetLocalPath(next)));
        // The thumbnail travels in the same job as its picture, so one report covers both.
        if (!next.thumbnail.empty()) {
            ASSERT_EQ(1, job->AddFile(queue.GetRemoteUrl(next, true), queue.GetLocalPath(next, true)));
        }
        // The receiver is set before the job starts, so a quick end cannot go unreported.
        job->SetNotify(&window);
        job->Resume();
        // The size is read before waiting, so this waits for one message more than have come so
        // far, and the last one is the report of this job.
        ASSERT_TRUE(window.WaitFor(window.got.size() + 1));
        const auto [message, w, event] = window.got.back();
        for (const std::string& name : manager.GetJobEvent(static_cast<int>(event))) {
            if (message == fw::kMsgDownloadTransferred) {
                queue.OnJobTransferred(name);
            } else {
                // The failure is stamped with the simulated clock, as the retry time is later
                // measured against it. Only reports the queue accepts are counted.
                failures += queue.OnJobFailed(name, clock) ? 1 : 0;
            }
        }
    }
    EXPECT_TRUE(queue.GetEntries().empty());
    EXPECT_EQ(1, failures);
    // Compared through EXPECT_TRUE, so a mismatch does not print 200000 bytes.
    EXPECT_TRUE(fwtest::ReadFileBytes(data / "backgrounds" / "a b.png") == a);
    EXPECT_EQ(c, fwtest::ReadFileBytes(data / "backgrounds" / "c.png"));
    EXPECT_EQ(st, fwtest::ReadFileBytes(data / "symbols" / "s.png_thbm.png"));
    // The stored file must carry the catalogue's time, not the time of the download. Otherwise the
    // next check would find it more than 5 seconds off and queue it again.
    EXPECT_EQ(fw::ParseCompactTimestamp(kStamp), fw::GetFileModifiedTime(data / "backgrounds" / "c.png"));

    // Checked again, nothing is missing any more.
    ASSERT_TRUE(queue.Rebuild("V1", [&](fw::CContentFileSink& sink) {
        sink.CheckFile(File(data, "backgrounds", "a b.png", a.size()));
        sink.CheckFile(File(data, "backgrounds", "c.png", c.size()));
    }));
    EXPECT_TRUE(queue.GetEntries().empty());
}

// A stored save time at the top of the number range overflowed when the
// queue's lifetime was added to it (found by fuzzing). Any time after now
// keeps the queue; one far in the past does not.
TEST_F(UpdateQueueTest, SaveTimeAtTheEndsOfTheRangeIsCompared)
{
    // False reads the queue file as plain text, which lets the test edit the save time by
    // searching for its tags.
    queue.SetLocation(data, "6.0.52", false);
    ASSERT_TRUE(fwtest::WriteFileBytes(data / "version.xml",
                                       "<version><productsbgurl>http://127.0.0.1:1/bg</productsbgurl></version>"));
    // Its save time is a number far beyond the range, read as the largest.
    const std::string input = fwtest::FuzzFixture("updatequeue/savetime-overflow.dat");
    // 10 is the length of "<savetime>". If the tag is missing, npos + 10 wraps round, and the
    // check below compares with that same wrapped value. More than 19 characters means more digits
    // than the largest signed 64-bit number has.
    const size_t from = input.find("<savetime>") + 10;
    const size_t to = input.find("</savetime>");
    ASSERT_TRUE(from != std::string::npos + 10 && to != std::string::npos && to - from > 19);
    ASSERT_TRUE(fwtest::WriteFileBytes(data / "puq.dat", input));
    ASSERT_TRUE(queue.Load("20240101120000"));
    EXPECT_EQ(queue.GetEntries().size(), 1u);   // the other names no content folder

    std::string oldest = input;
    // The smallest signed 64-bit number tests the other end: now minus this value would overflow
    // as well. Only the digits are exchanged, so a refusal can come from nothing but the time.
    oldest.replace(from, to - from, "-9223372036854775808");
    ASSERT_TRUE(fwtest::WriteFileBytes(data / "puq.dat", oldest));
    EXPECT_FALSE(queue.Load("20240101120000"));
}

} // namespace
