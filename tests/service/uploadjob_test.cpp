/*
 * Tests the upload job from memory to disk and back: CUploadJob keeps its picture records and a
 * cursor over them, Save writes them as XML, and Load reads that file plus the journal beside it.
 * SetFileStatus notes a picture's outcome, RecordProgressAt puts it on disk, and UpdateStatus
 * closes a pass by deciding between done, retry and failed. Time comes from a fake clock, so
 * expected times are exact. The later tests spoil or replace the journal and expect the job file
 * to stay right. The last one sends job summaries through their text form and back.
 */
#include "service/uploadjob.h"

#include "core/shared/xmlfile.h"
#include "core/shared/xmlnode.h"

#include "common/tempdir.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <ctime>

namespace {

using fw::CUploadJob;
using fw::CUploadJobFile;
namespace fs = std::filesystem;

// Job files hold their times as local time, so expected values are built the same way. A tm counts
// years from 1900 and months from 0; the -1 lets mktime work out daylight saving for that date.
int64_t LocalTime(int y, int mo, int d, int h, int mi, int s)
{
    std::tm tm {};
    tm.tm_year = y - 1900;
    tm.tm_mon = mo - 1;
    tm.tm_mday = d;
    tm.tm_hour = h;
    tm.tm_min = mi;
    tm.tm_sec = s;
    tm.tm_isdst = -1;
    return static_cast<int64_t>(std::mktime(&tm));
}

// The returned function holds a pointer to this clock, not a copy of the time: raising now moves
// the time of a job already built on it. The clock must therefore stay in place for as long as the
// job is used.
struct FakeClock {
    int64_t now = LocalTime(2024, 5, 6, 7, 8, 9);
    fw::UploadClock fn() { return [this] { return now; }; }
};

CUploadJobFile Record(const std::string& name, int32_t status = 0, int64_t now = 0)
{
    CUploadJobFile f(now);
    f.filename = name;
    f.status = status;
    return f;
}

// Puts order, names and statuses into one comparable list, such as "a.jpg:2", so a single check
// also catches a record that was lost, doubled or moved.
std::vector<std::string> Names(const CUploadJob& job)
{
    std::vector<std::string> out;
    for (const auto& f : job.GetFiles())
        out.push_back(f.filename + ":" + std::to_string(f.status));
    return out;
}

TEST(UploadJob, SaveAndLoadKeepEveryValue)
{
    fwtest::TempDir dir;
    FakeClock clock;
    CUploadJob job(clock.fn());
    job.SetSession("sess-1");
    // The ampersand here and the angle brackets and umlaut in the original file name below have to
    // be escaped or encoded in the XML and come back unchanged.
    job.SetUrl("https://lab.example/upload?a=1&b=2");
    job.SetFinalizeUrl("https://lab.example/finalize");
    CUploadJobFile a(clock.now - 10);
    a.filename = "a.jpg";
    a.orgfilename = "/home/u/Bilder/Übersee <1>.jpg";
    a.external_itemid = "0c8f-11";
    a.ismask = 0;
    a.status = 2;
    CUploadJobFile b(clock.now - 5);
    b.filename = "a.png";
    b.ismask = 1;
    b.status = -1;
    job.AddFile(a);
    job.AddFile(b);
    // Moving the clock makes the last update differ from the creation time, so a mix-up of the two
    // fields would show after loading.
    clock.now += 100;
    job.UpdateStatus();   // missing record: failed
    job.SetFinalized(true);
    ASSERT_EQ(1, job.Save(dir / "upload.dat"));

    CUploadJob back(clock.fn());
    ASSERT_EQ(1, back.Load(dir / "upload.dat"));
    EXPECT_EQ(-1, back.GetStatus());
    EXPECT_EQ("sess-1", back.GetSession());
    EXPECT_EQ(job.GetUrl(), back.GetUrl());
    EXPECT_EQ(job.GetFinalizeUrl(), back.GetFinalizeUrl());
    EXPECT_EQ(job.GetCreated(), back.GetCreated());
    EXPECT_EQ(job.GetLastUpdated(), back.GetLastUpdated());
    EXPECT_EQ(job.GetNextTryTime(), back.GetNextTryTime());
    EXPECT_TRUE(back.IsFinalized());
    ASSERT_EQ(2, back.GetFileCount());
    // The two records differ in mask, status and time, so comparing them by position also proves
    // that their order is kept.
    for (size_t i = 0; i < 2; ++i) {
        const auto& x = job.GetFiles()[i];
        const auto& y = back.GetFiles()[i];
        EXPECT_EQ(x.filename, y.filename);
        EXPECT_EQ(x.orgfilename, y.orgfilename);
        EXPECT_EQ(x.external_itemid, y.external_itemid);
        EXPECT_EQ(x.lastupdated, y.lastupdated);
        EXPECT_EQ(x.ismask, y.ismask);
        EXPECT_EQ(x.status, y.status);
    }
    // The cursor starts at the first record after a load.
    EXPECT_EQ("a.jpg", back.GetNextFile()->filename);
}

TEST(UploadJob, MissingAndOddTimesReadAsDocumented)
{
    fwtest::TempDir dir;
    fwtest::WriteFileBytes(dir / "upload.dat",
                           "<?xml version=\"1.0\" encoding=\"UTF-8\"?><uploadjob><status>3</status>"
                           "<session>s</session><created>19990304050607</created>"
                           "<lastupdated>20240101000000</lastupdated>"
                           "<file><filename>x.jpg</filename></file><other/></uploadjob>");
    FakeClock clock;
    CUploadJob job(clock.fn());
    ASSERT_EQ(1, job.Load(dir / "upload.dat"));
    EXPECT_EQ(3, job.GetStatus());
    EXPECT_EQ(LocalTime(2008, 3, 4, 5, 6, 7), job.GetCreated());   // 1999 reads as 2008
    // The file has no nexttry, and a missing time reads as the start of 2008, the same lowest year
    // that 1999 was raised to.
    EXPECT_EQ(LocalTime(2008, 1, 1, 0, 0, 0), job.GetNextTryTime());
    EXPECT_EQ(clock.now, job.GetNextTry());                        // not after lastupdated: now
    // The unknown element "other" is skipped and does not count as a picture.
    ASSERT_EQ(1, job.GetFileCount());
    // A record with nothing but a name reads as pending, with the lowest time as its last update.
    EXPECT_EQ(0, job.GetFiles()[0].status);
    EXPECT_EQ(LocalTime(2008, 1, 1, 0, 0, 0), job.GetFiles()[0].lastupdated);
    EXPECT_FALSE(job.IsFinalized());
}

TEST(UploadJob, LoadRefusesWhatIsNotAJobFile)
{
    fwtest::TempDir dir;
    fs::create_directories(dir / "outside");
    // The job behind the link is valid and has a session, so a Load that followed the link would
    // return 1 and show "secret".
    CUploadJob good;
    good.SetSession("secret");
    ASSERT_EQ(1, good.Save(dir / "outside" / "upload.dat"));

    fs::create_directories(dir / "link");
    fs::create_symlink(dir / "outside" / "upload.dat", dir / "link" / "upload.dat");
    fs::create_directories(dir / "folder" / "upload.dat");
    fwtest::WriteFileBytes(dir / "notxml.dat", "status=1\n");
    fwtest::WriteFileBytes(dir / "cut.dat", "<?xml version=\"1.0\"?><uploadjob><status>1</sta");
    fwtest::WriteFileBytes(dir / "otherroot.dat", "<?xml version=\"1.0\"?><basket><status>1</status></basket>");
    fwtest::WriteFileBytes(dir / "empty.dat", "");

    for (fs::path p : {dir / "none.dat", dir / "link" / "upload.dat", dir / "folder" / "upload.dat",
                       dir / "notxml.dat", dir / "cut.dat", dir / "otherroot.dat", dir / "empty.dat"}) {
        // A fresh job for each path: after a refusal it must still be empty, with nothing kept
        // from a file that broke off halfway, as cut.dat does inside its status.
        CUploadJob job;
        EXPECT_EQ(0, job.Load(p)) << p;
        EXPECT_EQ("", job.GetSession()) << p;
        EXPECT_EQ(0, job.GetFileCount()) << p;
    }
}

TEST(UploadJob, SaveReplacesWholeAndNeverThroughALink)
{
    fwtest::TempDir dir;
    CUploadJob job;
    job.SetSession("s1");
    ASSERT_EQ(1, job.Save(dir / "upload.dat"));
    // The second Save meets an existing file, so this covers replacing as well as creating.
    job.SetSession("s2");
    ASSERT_EQ(1, job.Save(dir / "upload.dat"));
    CUploadJob back;
    ASSERT_EQ(1, back.Load(dir / "upload.dat"));
    EXPECT_EQ("s2", back.GetSession());
    // Only the job file is left: the temporary file was renamed into place.
    EXPECT_EQ(1, std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()));

    fwtest::WriteFileBytes(dir / "target.txt", "keep");
    fs::create_directories(dir / "job");
    fs::create_symlink(dir / "target.txt", dir / "job" / "upload.dat");
    // With a link in the job file's place, Save fails; neither the link's target nor its text may
    // be touched.
    EXPECT_EQ(0, job.Save(dir / "job" / "upload.dat"));
    EXPECT_EQ("keep", fwtest::ReadFileBytes(dir / "target.txt"));
    // Save does not create a missing folder, it reports failure.
    EXPECT_EQ(0, job.Save(dir / "nofolder" / "upload.dat"));
}

// The job file as the XML serializer writes the job's tree: what every
// earlier version of both programs wrote and reads.
std::string SerializedJob(const CUploadJob& job)
{
    // The children must be added in the order the job writes them, since the result is compared
    // byte by byte. The finalized element is there only when the flag is set, not as a 0.
    fw::CXmlNode root("uploadjob");
    root.AddChildInt("status", job.GetStatus());
    root.AddTextChild("session", job.GetSession());
    root.AddTextChild("url", job.GetUrl());
    root.AddTextChild("finalizeorder_url", job.GetFinalizeUrl());
    root.AddTextChild("created", fw::FormatUploadTime(job.GetCreated()));
    root.AddTextChild("lastupdated", fw::FormatUploadTime(job.GetLastUpdated()));
    root.AddTextChild("nexttry", fw::FormatUploadTime(job.GetNextTryTime()));
    for (const CUploadJobFile& record : job.GetFiles())
        root.AppendChild(record.WriteToXml());
    if (job.IsFinalized())
        root.AddChildInt("finalized", 1);
    fw::XmlPlatformScope xml;
    return fw::XmlNodeToUtf8(&root, "UTF-8");
}

TEST(UploadJob, WrittenByteForByteAsTheSerializerWritesIt)
{
    // Each text is a trap for a hand-made XML writer: empty text, markup characters, the "]]>"
    // sequence, line ends and tabs, control characters, broken UTF-8, characters of two to four
    // bytes, and an entity that must be escaped once more.
    const std::vector<std::string> texts = {
        "",
        "plain.jpg",
        "a & b < c > d \"q\" 'a' ]]>",
        "line\r\nnext\ttab",
        std::string("ctl\x01\x08\x1f\x7f end"),
        "\xff\xfe bytes \xc3 not UTF-8 \xe2\x82",
        "\xc3\x9c" "bersee \xe2\x82\xac \xf0\x9f\x98\x80",
        "&amp; already",
    };
    fwtest::TempDir dir;
    FakeClock clock;
    CUploadJob job(clock.fn());
    // Each text is used twice, as original name in this order and as item id in reverse: with
    // eight texts, record 0 gets texts 0 and 7. Times and mask flags vary too, so no two records
    // are written alike.
    for (size_t i = 0; i < texts.size(); ++i) {
        CUploadJobFile f(clock.now - static_cast<int64_t>(i));
        f.filename = "p" + std::to_string(i) + ".jpg";
        f.orgfilename = texts[i];
        f.external_itemid = texts[texts.size() - 1 - i];
        f.ismask = static_cast<int32_t>(i % 2);
        job.AddFile(f);
    }
    job.SetSession(texts[2]);
    job.SetUrl(texts[5]);
    job.SetFinalizeUrl(texts[3]);
    ASSERT_EQ(1, job.Save(dir / "upload.dat"));
    EXPECT_EQ(SerializedJob(job), fwtest::ReadFileBytes(dir / "upload.dat"));

    // A record changed after a save is written anew; the others as before.
    clock.now += 60;
    job.RewindFiles();
    // One record changes in place here, while p1.jpg below is first doubled and then merged. Both
    // must replace what the earlier save wrote for those records, and the untouched ones must
    // still come out the same.
    job.SetFileStatus("p3.jpg", fw::kUploadFileUploaded);
    job.AddFile(Record("p1.jpg"));   // a second record of a name: merged away
    job.SetFileStatus("p1.jpg", fw::kUploadFileFailedAttempt);
    job.UpdateStatus();
    job.SetFinalized(true);
    ASSERT_EQ(1, job.Save(dir / "upload.dat"));
    const std::string saved = fwtest::ReadFileBytes(dir / "upload.dat");
    EXPECT_EQ(SerializedJob(job), saved);

    CUploadJob back(clock.fn());
    ASSERT_EQ(1, back.Load(dir / "upload.dat"));
    // Nine records went in, but setting the status of p1.jpg merged its two into one, so eight are
    // written and read.
    ASSERT_EQ(job.GetFileCount(), back.GetFileCount());
    EXPECT_EQ(texts[2], back.GetSession());
    EXPECT_EQ(fw::kUploadFileUploaded, back.GetFiles()[3].status);
    EXPECT_EQ(fw::kUploadFileFailedAttempt, back.GetFiles()[1].status);
    // Text 6 is valid UTF-8 and must come back exactly.
    EXPECT_EQ(texts[6], back.GetFiles()[6].orgfilename);
    // What was read is written back unchanged.
    ASSERT_EQ(1, back.Save(dir / "again.dat"));
    EXPECT_EQ(saved, fwtest::ReadFileBytes(dir / "again.dat"));

    // The serializer refuses the non-characters U+FFFE and U+FFFF, and no
    // reader takes them: they are left out rather than the job left unsaved.
    back.SetSession("a\xef\xbf\xbe" "b\xef\xbf\xbf" "c");
    ASSERT_EQ(1, back.Save(dir / "again.dat"));
    CUploadJob reread;
    ASSERT_EQ(1, reread.Load(dir / "again.dat"));
    EXPECT_EQ("abc", reread.GetSession());
}

// A status change keeps the first record of a name and drops the later ones. The cursor must go on
// pointing at the same next picture, or a pass would skip one or send one twice.
TEST(UploadJob, SetFileStatusMergesAndKeepsTheCursor)
{
    FakeClock clock;
    CUploadJob job(clock.fn());
    job.AddFile(Record("a.jpg"));
    job.AddFile(Record("b.jpg"));
    job.AddFile(Record("a.jpg"));
    job.AddFile(Record("c.jpg"));
    job.RewindFiles();
    const int64_t before = job.GetLastUpdated();

    clock.now += 50;
    // An unknown name changes nothing: no record is added, and the time of the last update stays,
    // although the clock has moved.
    job.SetFileStatus("zzz.jpg", 1);
    EXPECT_EQ(before, job.GetLastUpdated());
    EXPECT_EQ(4, job.GetFileCount());

    EXPECT_EQ("a.jpg", job.GetNextFile()->filename);
    // The cursor stands behind the first a.jpg at this point. The second a.jpg, at index 2, is
    // removed, so four records become three while b.jpg stays next.
    job.SetFileStatus("a.jpg", 2);
    EXPECT_EQ((std::vector<std::string> {"a.jpg:2", "b.jpg:0", "c.jpg:0"}), Names(job));
    EXPECT_EQ(clock.now, job.GetLastUpdated());
    EXPECT_EQ(clock.now, job.GetFiles()[0].lastupdated);
    // The pass goes on with the record that was next, not the failed one again.
    EXPECT_EQ("b.jpg", job.GetNextFile()->filename);
    job.SetFileStatus("b.jpg", 1);
    EXPECT_EQ("c.jpg", job.GetNextFile()->filename);
    job.SetFileStatus("c.jpg", 1);
    // At the end of the records the cursor gives no value; it does not wrap round to the first
    // one.
    EXPECT_FALSE(job.GetNextFile().has_value());
}

// Many names in one walk: the same merging and cursor as one at a time, and
// what a job file that arrives claims put aside.
TEST(UploadJob, SetFileStatusesInOneWalkAndClaimsForgotten)
{
    FakeClock clock;
    CUploadJob job(clock.fn());
    for (const char* name : {"a.jpg", "b.jpg", "a.jpg", "c.jpg", "d.jpg", "b.jpg"})
        job.AddFile(Record(name));
    job.RewindFiles();
    // Three records are taken, which puts the cursor at index 3, on c.jpg.
    for (const char* name : {"a.jpg", "b.jpg", "a.jpg"})
        EXPECT_EQ(name, job.GetNextFile()->filename);
    clock.now += 50;
    // Merging removes the second a.jpg at index 2, before the cursor, and the second b.jpg at the
    // end. The cursor therefore has to step back from 3 to 2 to stay on c.jpg; left at 3, it would
    // skip that picture. The unknown name is ignored.
    job.SetFileStatuses({"a.jpg", "b.jpg", "zzz.jpg"}, -1);
    EXPECT_EQ((std::vector<std::string> {"a.jpg:-1", "b.jpg:-1", "c.jpg:0", "d.jpg:0"}), Names(job));
    EXPECT_EQ(clock.now, job.GetLastUpdated());
    EXPECT_EQ(clock.now, job.GetFiles()[1].lastupdated);
    EXPECT_EQ("c.jpg", job.GetNextFile()->filename);

    // Gives the job everything that a file from elsewhere could claim: uploaded and failed
    // pictures, a job status and the finalized flag.
    job.SetFileStatus("c.jpg", 1);
    job.SetFileStatus("d.jpg", 2);
    job.UpdateStatus();
    job.SetFinalized(true);
    job.ForgetClaims();
    EXPECT_EQ((std::vector<std::string> {"a.jpg:0", "b.jpg:0", "c.jpg:0", "d.jpg:0"}), Names(job));
    EXPECT_EQ(fw::kUploadJobNew, job.GetStatus());
    EXPECT_FALSE(job.IsFinalized());
    // ForgetClaims also sends the cursor back to the first record, so every picture gets its turn
    // again.
    EXPECT_EQ("a.jpg", job.GetNextFile()->filename);
    // Written as reset, not as the record parts saved before.
    fwtest::TempDir dir;
    ASSERT_EQ(1, job.Save(dir / "upload.dat"));
    CUploadJob read;
    ASSERT_EQ(1, read.Load(dir / "upload.dat"));
    EXPECT_EQ(Names(job), Names(read));
}

// The head of a job file tells what the list of orders needs but the
// picture counts, without reading the pictures' records.
TEST(UploadJob, SummaryFromTheHeadOfALargeJobFile)
{
    FakeClock clock;
    CUploadJob job(clock.fn());
    job.SetSession("LAB-7 & <co>");
    job.SetUrl("http://127.0.0.1:1/upload");
    // Every odd number is marked uploaded, 1500 of 3000. The rest are pending, so UpdateStatus
    // below sets the job to 2, the first retry.
    for (int i = 0; i < 3000; ++i)
        job.AddFile(Record("picture-" + std::to_string(i) + ".jpg", i % 2));
    job.UpdateStatus();
    fwtest::TempDir dir;
    ASSERT_EQ(1, job.Save(dir / "upload.dat"));
    const int fd = ::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    fw::UploadJobSummary whole, head;
    // The last argument limits how many bytes are read. One mebibyte covers all records, while
    // 1000 bytes end among the first ones: the summary is then still valid, but its picture count
    // stays 0.
    EXPECT_TRUE(fw::SummarizeUploadJobAt(fd, whole, 1 << 20));
    EXPECT_TRUE(fw::SummarizeUploadJobAt(fd, head, 1000));
    ::close(fd);
    EXPECT_EQ(3000, whole.numFiles);
    EXPECT_EQ(1500, whole.numUploadedFiles);
    EXPECT_EQ(0, head.numFiles);
    EXPECT_EQ(whole.session, head.session);
    EXPECT_EQ(whole.url, head.url);
    EXPECT_EQ(whole.status, head.status);
    EXPECT_EQ(2, head.status);
    EXPECT_EQ(whole.created, head.created);
    EXPECT_EQ(whole.lastUpdated, head.lastUpdated);

    fw::UploadJobSummary none;
    // A head is refused when it is empty, is no job, or ends before the session is complete. A
    // session inside a file record is not the job's own and does not count.
    for (const char* bytes : {"", "not a job", "<uploadjob><status>1</status><file><session>x</session></file>",
                              "<uploadjob><session>cut short"})
        EXPECT_FALSE(fw::SummarizeUploadJobHead(bytes, none)) << bytes;
}

// Rules at the end of a pass: one picture at -1 fails the job for good, and if every picture is
// uploaded, or there are none, the job is done with 1. Otherwise the status counts the tries: 0
// becomes 2, 5 becomes 6 and 19 becomes 20, while 20 has used them up and becomes -1. A job
// already at 1 or -1 with pictures left over also ends at -1.
TEST(UploadJob, UpdateStatusAtTheEndOfAPass)
{
    struct Case {
        int32_t status;
        std::vector<int32_t> files;
        int32_t expected;
        bool retryAnHourLater;
    };
    const Case cases[] = {
        {0, {}, 1, false},
        {0, {1, 1}, 1, false},
        {0, {1, 2}, 2, true},
        {0, {0}, 2, true},
        {5, {1, 2}, 6, true},
        {19, {2}, 20, true},
        {20, {2}, -1, false},
        {1, {0}, -1, false},
        {-1, {2}, -1, false},
        {0, {1, -1, 2}, -1, false},
        {7, {-1}, -1, false},
    };
    fwtest::TempDir dir;
    for (const Case& c : cases) {
        // Reach the wanted status through the job file, as the service does.
        std::string xml = "<?xml version=\"1.0\"?><uploadjob><status>" + std::to_string(c.status) +
                          "</status><nexttry>20100101000000</nexttry>";
        for (int32_t s : c.files)
            xml += "<file><status>" + std::to_string(s) + "</status><filename>f" + std::to_string(s) +
                   "</filename></file>";
        xml += "</uploadjob>";
        fwtest::WriteFileBytes(dir / "upload.dat", xml);
        FakeClock clock;
        CUploadJob job(clock.fn());
        ASSERT_EQ(1, job.Load(dir / "upload.dat"));
        job.UpdateStatus();
        EXPECT_EQ(c.expected, job.GetStatus()) << "status " << c.status;
        EXPECT_EQ(clock.now, job.GetLastUpdated());
        // Only a retry moves the next try, to 3600 seconds from now; in the other cases the 2010
        // value from the file must survive.
        const int64_t nexttry = c.retryAnHourLater ? clock.now + 3600 : LocalTime(2010, 1, 1, 0, 0, 0);
        EXPECT_EQ(nexttry, job.GetNextTryTime()) << "status " << c.status;
        // GetNextTry differs from the stored time: 2010 lies before the last update just made, so
        // it answers with the present time.
        EXPECT_EQ(c.retryAnHourLater ? clock.now + 3600 : clock.now, job.GetNextTry());
    }
}

TEST(UploadJob, DisplayStatusAndTexts)
{
    // The display status has its own scale: 0 for untouched, 1 for partly uploaded in a first
    // pass, 2 for waiting to retry, 3 for done and 4 for failed. The steps below lead one job
    // through them in that order.
    FakeClock clock;
    CUploadJob job(clock.fn());
    EXPECT_EQ(0, job.GetDisplayStatus());
    job.AddFile(Record("a.jpg"));
    job.AddFile(Record("b.jpg"));
    job.SetFileStatus("a.jpg", 1);
    EXPECT_EQ(1, job.GetDisplayStatus());
    EXPECT_EQ(1, job.CountUploadedFiles());
    job.UpdateStatus();
    EXPECT_EQ(2, job.GetDisplayStatus());
    job.SetFileStatus("b.jpg", 1);
    job.UpdateStatus();
    EXPECT_EQ(3, job.GetDisplayStatus());
    // One refused picture outweighs the uploaded one and turns a finished job into a failed one.
    job.SetFileStatus("b.jpg", -1);
    job.UpdateStatus();
    EXPECT_EQ(4, job.GetDisplayStatus());
    EXPECT_EQ("2024-05-06 07:08:09", job.GetCreatedText());
    EXPECT_EQ("20240506070809", fw::FormatUploadTime(clock.now));
}

TEST(UploadJob, PlainFileNames)
{
    // Dots are allowed inside or at the start of a name; only the whole names "." and ".." are
    // refused. Both kinds of slash and control characters such as a newline are refused as well,
    // so a name cannot lead out of its folder.
    for (const char* ok : {"a.jpg", "0c8f.png", "Übersee 1.jpg", "..a", "a..b"})
        EXPECT_TRUE(fw::IsPlainFileName(ok)) << ok;
    for (const char* bad : {"", ".", "..", "../x.jpg", "/etc/passwd", "a/b.jpg", "a\\b.jpg", "x\n.jpg"})
        EXPECT_FALSE(fw::IsPlainFileName(bad)) << bad;
    // 256 characters is one more than a file name on the usual Linux file systems may have.
    EXPECT_FALSE(fw::IsPlainFileName(std::string(256, 'a')));
}

// Each picture's outcome is on disk when RecordProgressAt returns, as the
// job file and its journal read back; the job file itself is replaced only
// once a quarter of the order has gathered in the journal.
TEST(UploadJob, ProgressIsOnDiskAfterEveryPictureAndTheJobFileRarelyRewritten)
{
    fwtest::TempDir dir;
    FakeClock clock;
    CUploadJob job(clock.fn());
    const int count = 400;
    for (int i = 0; i < count; ++i)
        job.AddFile(Record("p" + std::to_string(i) + ".jpg"));
    job.AddFile(Record("p7.jpg"));   // a second record of a name: merged, on reading too
    ASSERT_EQ(1, job.Save(dir / "upload.dat"));
    const int folderFd = ::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(folderFd, 0);

    // A whole save renames a new file over the old one. Both exist at that moment, so their inode
    // numbers differ, and a changed number means a rewrite; adding to the journal leaves it alone.
    auto inode = [&] {
        struct stat st {};
        return ::stat((dir / "upload.dat").c_str(), &st) == 0 ? st.st_ino : 0;
    };
    int rewrites = 0;
    ino_t last = inode();
    for (int i = 0; i < count; ++i) {
        clock.now += 1;
        const std::string name = "p" + std::to_string(i) + ".jpg";
        // Every fifth picture fails and the others succeed, so both outcomes pass through the
        // journal.
        job.SetFileStatus(name, i % 5 == 0 ? fw::kUploadFileFailedAttempt : fw::kUploadFileUploaded);
        ASSERT_EQ(1, job.RecordProgressAt(folderFd, "upload.dat"));
        rewrites += inode() != last;
        last = inode();

        // A fresh job reads the folder after each picture, as a restart at that point would find
        // it.
        CUploadJob back(clock.fn());
        ASSERT_EQ(1, back.Load(dir / "upload.dat"));
        // The counts agree on both sides of the merge: 401 records until p7.jpg gets its status,
        // 400 from then on. The extra record is the last one, so index i remains picture i.
        ASSERT_EQ(job.GetFileCount(), back.GetFileCount());
        EXPECT_EQ(job.GetFiles()[i].status, back.GetFiles()[i].status) << name;
        EXPECT_EQ(clock.now, back.GetFiles()[i].lastupdated) << name;
        EXPECT_EQ(clock.now, back.GetLastUpdated());
        // The next picture must still be pending, which shows that nothing is recorded ahead of
        // its turn.
        if (i + 1 < count) {
            EXPECT_EQ(fw::kUploadFilePending, back.GetFiles()[i + 1].status);
        }
    }
    EXPECT_EQ(count, job.GetFileCount());
    // A quarter of 400 pictures is 100 journal records, so 400 outcomes cost four rewrites.
    EXPECT_EQ(count / 100, rewrites);

    // Written whole, the journal is folded in and gone; what peers read is
    // the job file alone.
    ASSERT_EQ(1, job.SaveAt(folderFd, "upload.dat"));
    EXPECT_FALSE(fs::exists(dir / "upload.dat.journal"));
    EXPECT_EQ(SerializedJob(job), fwtest::ReadFileBytes(dir / "upload.dat"));
    ::close(folderFd);
}

// A journal cut short or spoilt is read up to its last whole record and
// folded before anything is added to it; one that is not a plain file is
// neither read nor written through.
TEST(UploadJob, DamagedOrLinkedJournal)
{
    struct Case {
        const char* what;
        std::string tail;            // after one whole record for a.jpg
        int32_t bStatus;             // b.jpg as read
        bool link;
    };
    // Each tail follows a good record for a.jpg, and b.jpg tells whether the tail was taken. A
    // name shorter than its stated length, a missing newline or a length past the end makes a
    // record incomplete, so b.jpg stays at 0. A complete record for an unknown name is simply
    // without effect.
    const Case cases[] = {
        {"whole", "1 1700000000 5 b.jpg\n", 1, false},
        {"torn in the name", "1 1700000000 5 b.j", 0, false},
        {"torn before the newline", "1 1700000000 5 b.jpg", 0, false},
        {"length beyond the end", "1 1700000000 99 b.jpg\n", 0, false},
        {"not numbers", "x y z b.jpg\n", 0, false},
        {"name unknown", "1 1700000000 5 q.jpg\n", 0, false},
        {"a link", "", 0, true},
    };
    for (const Case& c : cases) {
        fwtest::TempDir dir;
        CUploadJob job;
        job.AddFile(Record("a.jpg"));
        job.AddFile(Record("b.jpg"));
        job.AddFile(Record("c.jpg"));
        ASSERT_EQ(1, job.Save(dir / "upload.dat"));
        // A journal line holds the status, the time in seconds, the length of the name in bytes
        // and the name: "a.jpg" has 5.
        const std::string journal = "2 1700000000 5 a.jpg\n" + c.tail;
        if (c.link) {
            fwtest::WriteFileBytes(dir / "elsewhere", journal);
            fs::create_symlink(dir / "elsewhere", dir / "upload.dat.journal");
        } else {
            fwtest::WriteFileBytes(dir / "upload.dat.journal", journal);
        }

        CUploadJob back;
        ASSERT_EQ(1, back.Load(dir / "upload.dat")) << c.what;
        // Behind a link not even the good first record counts, so a.jpg stays at 0.
        EXPECT_EQ(c.link ? 0 : 2, back.GetFiles()[0].status) << c.what;
        EXPECT_EQ(c.bStatus, back.GetFiles()[1].status) << c.what;

        const int folderFd = ::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        // A new record put straight behind a torn one would be unreadable. The last check of this
        // loop therefore expects c.jpg at 1 next to what had been read before.
        back.SetFileStatus("c.jpg", 1);
        EXPECT_EQ(1, back.RecordProgressAt(folderFd, "upload.dat")) << c.what;
        ::close(folderFd);
        if (c.link) {
            // The file behind the link must be neither extended nor emptied when progress is
            // recorded.
            EXPECT_EQ(journal, fwtest::ReadFileBytes(dir / "elsewhere"));
        }
        CUploadJob again;
        ASSERT_EQ(1, again.Load(dir / "upload.dat"));
        EXPECT_EQ((std::vector<std::string> {std::string("a.jpg:") + (c.link ? "0" : "2"),
                                             "b.jpg:" + std::to_string(c.bStatus), "c.jpg:1"}),
                  Names(again))
            << c.what;
    }
}

// A journal the service did not write (another owner, a further name) or
// one longer than the order could ever need is not taken whole: left out, or
// read only up to that length, and folded away by the next write, never
// written through.
TEST(UploadJob, JournalNotTheServicesOrTooLongIsFoldedAway)
{
    const std::string record = "1 1700000000 5 a.jpg\n";
    struct Case {
        const char* what;
        std::string journal;
        int32_t aStatus;             // a.jpg as read
        bool hardLink;
        bool otherOwner;
    };
    // The only record for a.jpg comes after 64 others, far more than an order of three pictures
    // needs. Reading stops before it, so a.jpg stays at 0.
    std::string longer;
    for (int i = 0; i < 64; ++i)
        longer += "2 1700000000 5 b.jpg\n";
    longer += record;
    const Case cases[] = {
        {"the service's own", record, 1, false, false},
        {"a further name", record, 0, true, false},
        {"another owner", record, 0, false, true},
        {"more records than the order can need", longer, 0, false, false},
        {"more bytes than the order can need", std::string(64 * 1024, '7'), 0, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.otherOwner && ::geteuid() != 0) {
            continue;   // needs root to give it away
        }
        fwtest::TempDir dir;
        CUploadJob job;
        for (const char* name : {"a.jpg", "b.jpg", "c.jpg"})
            job.AddFile(Record(name));
        ASSERT_EQ(1, job.Save(dir / "upload.dat"));
        const fs::path journal = dir / "upload.dat.journal";
        fwtest::WriteFileBytes(journal, c.journal);
        // A second name for the same file raises its link count, which is enough for the journal
        // to be refused.
        if (c.hardLink)
            fs::create_hard_link(journal, dir / "elsewhere");
        if (c.otherOwner) {
            ASSERT_EQ(0, ::chown(journal.c_str(), 65534, 65534));
        }

        CUploadJob back;
        // Names the user whose journals are accepted. Without this call the case with another
        // owner would not test anything specific to the owner.
        back.SetJournalOwner(::geteuid());
        ASSERT_EQ(1, back.Load(dir / "upload.dat"));
        EXPECT_EQ(c.aStatus, back.GetFiles()[0].status);
        // This is true for a refused journal too: the job has to remember that one is there, so
        // that the next write removes it.
        EXPECT_TRUE(back.HasJournal());

        const int folderFd = ::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        back.SetFileStatus("c.jpg", 1);
        EXPECT_EQ(1, back.RecordProgressAt(folderFd, "upload.dat"));
        ::close(folderFd);
        // Refused: the whole job file written, the journal gone.
        EXPECT_EQ(c.aStatus == 0, !fs::exists(journal));
        if (c.hardLink) {
            // The other name still shows the old bytes, so the journal was removed by name and not
            // written to or emptied.
            EXPECT_EQ(c.journal, fwtest::ReadFileBytes(dir / "elsewhere"));
        }
        CUploadJob again;
        ASSERT_EQ(1, again.Load(dir / "upload.dat"));
        // The refused outcome must not come back through the folding, while the new one for c.jpg
        // must have reached the disk.
        EXPECT_EQ(c.aStatus, again.GetFiles()[0].status);
        EXPECT_EQ(1, again.GetFiles()[2].status);
    }
}

// Reading a journal costs one pass: a record per picture of a large order
// applied, every record to the picture of its name.
TEST(UploadJob, JournalOfALargeOrderIsAppliedWhole)
{
    fwtest::TempDir dir;
    CUploadJob job;
    const int count = 4000;
    for (int i = 0; i < count; ++i)
        job.AddFile(Record("p" + std::to_string(i) + ".jpg"));
    ASSERT_EQ(1, job.Save(dir / "upload.dat"));
    std::string journal;
    // The journal runs from the last picture to the first, against the order of the job file, so
    // matching by position would give wrong results. Picture 3999 gives "2 1700003999 9
    // p3999.jpg".
    for (int i = count; i-- > 0;) {
        const std::string name = "p" + std::to_string(i) + ".jpg";
        journal += std::to_string(i % 3 == 0 ? 2 : 1) + " " + std::to_string(1700000000 + i) + " " +
                   std::to_string(name.size()) + " " + name + "\n";
    }
    fwtest::WriteFileBytes(dir / "upload.dat.journal", journal);
    CUploadJob back;
    back.SetJournalOwner(::geteuid());
    ASSERT_EQ(1, back.Load(dir / "upload.dat"));
    ASSERT_EQ(count, back.GetFileCount());
    for (int i = 0; i < count; ++i) {
        ASSERT_EQ(i % 3 == 0 ? 2 : 1, back.GetFiles()[static_cast<size_t>(i)].status) << i;
        // The time differs for each picture as well, so a record applied to the wrong one shows
        // even where the statuses are equal.
        ASSERT_EQ(1700000000 + i, back.GetFiles()[static_cast<size_t>(i)].lastupdated) << i;
    }
}

} // namespace

namespace {

// What the service tells a desktop user of their jobs: read back as written,
// whatever the texts hold; a list cut where it would grow too long.
TEST(UploadJobSummary, TextCarriesEveryValueAndRefusesWhatIsNoList)
{
    fw::UploadJobSummary first;
    first.status = 3;
    first.numFiles = 12;
    first.numUploadedFiles = 12;
    first.created = 1700000000;
    first.lastUpdated = 1700000100;
    // Tabs separate the fields and newlines the jobs in the text form. Inside a value they are
    // written as spaces, since they would otherwise split the record.
    first.session = "LAB-1\twith\na break";
    first.url = "http://127.0.0.1:8765/upload";
    fw::UploadJobSummary second;
    second.status = 2;
    second.numFiles = 2;
    second.numUploadedFiles = 1;
    second.session = "LAB-2";
    second.nextTry = 1700003700;

    std::vector<fw::UploadJobSummary> read;
    const std::string text = fw::FormatUploadJobSummaries({first, second}, 60000);
    ASSERT_TRUE(fw::ParseUploadJobSummaries(text, read));
    ASSERT_EQ(read.size(), 2u);
    EXPECT_EQ(read[0].status, 3);
    EXPECT_EQ(read[0].numFiles, 12);
    EXPECT_EQ(read[0].numUploadedFiles, 12);
    EXPECT_EQ(read[0].created, 1700000000);
    EXPECT_EQ(read[0].lastUpdated, 1700000100);
    EXPECT_EQ(read[0].session, "LAB-1 with a break");
    EXPECT_EQ(read[0].url, first.url);
    EXPECT_EQ(read[1].session, "LAB-2");
    // The first job never had a next try set, and it reads back as 0.
    EXPECT_EQ(read[0].nextTry, 0);
    EXPECT_EQ(read[1].nextTry, 1700003700);

    fw::UploadJobListNotes notes;
    ASSERT_TRUE(fw::ParseUploadJobSummaries(text, read, &notes));
    EXPECT_TRUE(notes.whole);
    EXPECT_EQ("", notes.unreadableFolder);

    // Only what fits: the first job, never half of the second, and the list
    // says it is cut, whatever notes it carries.
    fw::UploadJobListNotes told;
    told.unreadableFolder = "/var/lib/d/in\tput";
    told.logPlace = "journal";
    for (const fw::UploadJobListNotes& given : {fw::UploadJobListNotes {}, told}) {
        const std::string whole = fw::FormatUploadJobSummaries({first, second}, 60000, given);
        // The limit is one byte less than the whole list needs, so the second job has to go
        // completely. The result must still fit with its notes and the mark that it was cut.
        const std::string cut = fw::FormatUploadJobSummaries({first, second}, whole.size() - 1, given);
        ASSERT_TRUE(fw::ParseUploadJobSummaries(cut, read, &notes));
        // The vector held two jobs before, so parsing replaces its contents and does not add to
        // them.
        EXPECT_EQ(read.size(), 1u);
        EXPECT_FALSE(notes.whole);
        EXPECT_LE(cut.size(), whole.size() - 1);
        // The tab in the folder name becomes a space, as in a session, because the notes share the
        // same text form.
        EXPECT_EQ(given.unreadableFolder.empty() ? "" : "/var/lib/d/in put", notes.unreadableFolder);
        EXPECT_EQ(given.logPlace, notes.logPlace);
        // A list its asker's time cut short says so too.
        fw::UploadJobListNotes timeOut = given;
        timeOut.whole = false;
        ASSERT_TRUE(fw::ParseUploadJobSummaries(fw::FormatUploadJobSummaries({first}, 60000, timeOut), read, &notes));
        EXPECT_EQ(read.size(), 1u);
        EXPECT_FALSE(notes.whole);
        // A reader that knows no notes reads the jobs alone.
        ASSERT_TRUE(fw::ParseUploadJobSummaries(whole, read));
        EXPECT_EQ(read.size(), 2u);
    }

    // The first line decides whether the text is a list; alone, it is a list without jobs. After
    // it, bad lines are skipped one by one: a status that is no number, a line with too few
    // fields, or an eighth field that is no time. A last line without its newline still counts.
    const std::pair<std::string, size_t> cases[] = {
        {"", 0},
        {"something else\n", 0},
        {"uploadjobs 1\n", 0},
        {"uploadjobs 1\n3\t1\t1\t0\t0\tS\tU\n", 1},
        {"uploadjobs 1\nx\t1\t1\t0\t0\tS\tU\n3\t1\t1\t0\t0\tS\n3\t1\t1\t0\t0\tS\tU\textra\n", 0},
        {"uploadjobs 1\n3\t1\t1\t0\t0\tS\tU", 1},
        // The next try last; an older service's line has none.
        {"uploadjobs 1\n2\t1\t0\t0\t0\tS\tU\t1700003700\n3\t1\t1\t0\t0\tS\tU\n", 2},
    };
    for (const auto& [answer, jobs] : cases) {
        const bool isList = answer.starts_with("uploadjobs 1\n");
        EXPECT_EQ(fw::ParseUploadJobSummaries(answer, read), isList) << answer;
        // Texts that are no list must also leave the vector empty, not with the jobs of the call
        // before.
        EXPECT_EQ(read.size(), jobs) << answer;
    }
}

} // namespace
