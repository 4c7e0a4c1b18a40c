// Background download jobs against the lab server on 127.0.0.1: resumption
// after a cut and after a restart, answers that must fail, the job list file.

#include "delivery/bitsmanager.h"

#include "core/shared/xmlfile.h"
#include "platform/qt/postmessage.h"
#include "tools/labserver.h"

#include "common/labappenv.h"
#include "common/messagereceiver.h"
#include "common/randombytes.h"
#include "common/tempdir.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace {

namespace fs = std::filesystem;
using fw::CBitsManager;
using fw::CLabServer;
using fw::LabFault;

::testing::Environment* const g_app = ::testing::AddGlobalTestEnvironment(new fwtest::LabAppEnvironment);

// Each test gets a fresh folder, lab server and message window. Managers are locals of the test
// body, so they end before these members do. Of the members, the folder is declared first and goes
// last, after the server and the window.
class DownloadsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(lab.Start());
        fs::create_directories(dir / "data");
    }

    // Managers made in one test share the store folder, which is how a second one finds what the
    // first left behind. The defaults keep retries quick; a test that must act during the retry
    // wait passes a longer one.
    std::unique_ptr<CBitsManager> NewManager(int retryMs = 20, int attempts = 3)
    {
        auto m = std::make_unique<CBitsManager>(dir / "store");
        m->GetEngine()->SetRetryPolicy(std::chrono::milliseconds(retryMs), attempts);
        return m;
    }

    // Null comes back only when the job could not be created. A later step that fails is recorded
    // as a test failure, yet the job is still returned. The window is set before Resume, so even a
    // very quick transfer has someone to tell.
    fw::CBitsJob* Start(CBitsManager& m, const std::string& path, const fs::path& local, int kind = 5)
    {
        fw::CBitsJob* job = m.CreateJob("TVL_ProductContent", "20240101000000", kind);
        if (!job)
            return nullptr;
        EXPECT_EQ(1, job->AddFile(lab.Url(path), local));
        EXPECT_EQ(1, job->SetNotify(&window));
        EXPECT_EQ(1, job->SetPriority(3));
        EXPECT_EQ(1, job->Resume());
        return job;
    }

    // Adds the comparison result as 0 or 1 for each entry directly in the folder; subfolders are
    // not searched.
    static size_t PartFiles(const fs::path& folder)
    {
        size_t n = 0;
        for (const auto& e : fs::directory_iterator(folder))
            n += e.path().extension() == ".part";
        return n;
    }

    fwtest::TempDir dir;
    CLabServer lab;
    fwtest::MessageReceiver window;
};

TEST_F(DownloadsTest, ResumesAfterTheServerCutsTheConnection)
{
    // Past 8 MB on both sides of the cut, so early writeback runs from the
    // start and after the resume.
    const std::string bytes = fwtest::XorShiftBytes(20 << 20, 7);
    lab.AddFile("/c/big.bin", bytes);
    LabFault cut;
    // The cut falls at 9437184 of 20971520 bytes, which leaves 11534336 for the second request.
    cut.answerCutAfterBytes = 9 << 20;
    lab.FailNext(1, cut, "/c/big.bin");

    auto m = NewManager();
    // No list file exists in the fresh folder yet, and that answers -1, unlike the 0 for a list of
    // another version in JobListFile.
    EXPECT_EQ(-1, m->LoadJobList(dir / "bitsjobs.dat", &window));
    const fs::path local = dir / "data" / "big.bin";
    // An older file already sits at the target, so the comparison at the end also proves that it
    // was replaced.
    ASSERT_TRUE(fwtest::WriteFileBytes(local, "old"));
    ASSERT_NE(nullptr, Start(*m, "/c/big.bin", local));

    ASSERT_TRUE(window.WaitFor(1));
    EXPECT_EQ(fw::kMsgDownloadTransferred, window.got[0].message);
    // The first message value is the job's kind, 5 by default in Start. The second is a number
    // that GetJobEvent turns into the job's local paths; an unknown number gives an empty list.
    EXPECT_EQ(5u, window.got[0].w);
    EXPECT_EQ(std::vector<std::string>{local.string()}, m->GetJobEvent(static_cast<int>(window.got[0].l)));
    EXPECT_TRUE(m->GetJobEvent(999).empty());
    EXPECT_TRUE(m->Jobs().empty());
    // Compared inside EXPECT_TRUE, so a mismatch does not print 20 MB of bytes.
    EXPECT_TRUE(fwtest::ReadFileBytes(local) == bytes);
    EXPECT_EQ(0u, PartFiles(dir / "data"));

    // The second request continued where the first broke off, with the validator.
    auto requests = lab.Requests();
    ASSERT_EQ(2u, requests.size());
    EXPECT_EQ("", requests[0].Header("range"));
    EXPECT_EQ("bytes=" + std::to_string(9 << 20) + "-", requests[1].Header("range"));
    EXPECT_FALSE(requests[1].Header("if-range").empty());
    EXPECT_EQ(206, requests[1].status);
}

TEST_F(DownloadsTest, ResumesAfterARestartFromTheJobList)
{
    const std::string bytes = fwtest::XorShiftBytes(2 << 20, 11);
    lab.AddFile("/c/a.bin", bytes);
    LabFault cut;
    cut.answerCutAfterBytes = 700000;
    lab.FailNext(1, cut, "/c/a.bin");
    const fs::path list = dir / "bitsjobs.dat";
    const fs::path local = dir / "data" / "a.bin";
    {
        // The first run ends while the job waits to retry.
        auto m = NewManager(60000);
        m->LoadJobList(list, &window);
        fw::CBitsJob* job = Start(*m, "/c/a.bin", local);
        ASSERT_NE(nullptr, job);
        fw::DownloadJobInfo info;
        // Polls for up to 1000 x 10 ms, about ten seconds. The loop also ends when GetInfo fails,
        // so the state is asserted afterwards.
        for (int i = 0; i < 1000 && job->GetInfo(info) && info.state != fw::DownloadJobState::TransientError; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        ASSERT_EQ(fw::DownloadJobState::TransientError, info.state);
        EXPECT_EQ(700000u, info.bytesDone);
    }
    EXPECT_FALSE(fs::exists(local));
    // Ending the manager leaves the partial data beside the target, and the next run continues
    // from it.
    EXPECT_EQ(1u, PartFiles(dir / "data"));

    auto m = NewManager();
    // Nothing calls Resume or SetNotify in this run. Loading the list must set the job going again
    // and tie it to the window passed here.
    ASSERT_EQ(1, m->LoadJobList(list, &window));
    ASSERT_NE(nullptr, m->FindJobByName("TVL_ProductContent"));
    EXPECT_EQ(5, m->FindJobByName("TVL_ProductContent")->GetKind());
    ASSERT_TRUE(window.WaitFor(1));
    EXPECT_EQ(fw::kMsgDownloadTransferred, window.got[0].message);
    EXPECT_TRUE(fwtest::ReadFileBytes(local) == bytes);
    auto requests = lab.Requests();
    // The server outlives both managers, so its records hold one request from each run.
    ASSERT_EQ(2u, requests.size());
    EXPECT_EQ("bytes=700000-", requests[1].Header("range"));

    // The list file mirrors the now empty list.
    std::unique_ptr<fw::CXmlNode> root;
    ASSERT_EQ(0, fw::LoadXmlFile(list, root));
    EXPECT_EQ(nullptr, root->FindChild("job"));
}

TEST_F(DownloadsTest, ChangedFileIsFetchedWholeAgain)
{
    const std::string first = fwtest::XorShiftBytes(1 << 20, 3);
    const std::string second = fwtest::XorShiftBytes(1 << 20, 5);
    lab.AddFile("/c/f.bin", first);
    LabFault cut;
    cut.answerCutAfterBytes = 300000;
    lab.FailNext(1, cut, "/c/f.bin");
    // The 300 ms before the retry is the time in which the test swaps the file on the server.
    auto m = NewManager(300);
    const fs::path local = dir / "data" / "f.bin";
    ASSERT_NE(nullptr, Start(*m, "/c/f.bin", local));
    ASSERT_TRUE(lab.WaitForRequests(1, 10000));
    // Both versions are 1 MiB long, so the length cannot give the change away. Had the retry been
    // joined to the first 300000 bytes, the result would match neither version.
    lab.AddFile("/c/f.bin", second);
    ASSERT_TRUE(window.WaitFor(1));
    EXPECT_EQ(fw::kMsgDownloadTransferred, window.got[0].message);
    EXPECT_TRUE(fwtest::ReadFileBytes(local) == second);
    // A 200 rather than a 206 shows that the last answer carried the whole file.
    EXPECT_EQ(200, lab.Requests().back().status);
}

// Answers that must never count as a complete file: the old file stays.
TEST_F(DownloadsTest, BrokenAnswersFailAndKeepTheOldFile)
{
    struct Case {
        const char* name;
        LabFault fault;
        // An upper bound, not an exact count. For the 404 it is 1, so that answer must not be
        // retried at all.
        size_t maxRequests;
    };
    LabFault truncated;
    truncated.answerCutAfterBytes = 1000;
    // With ranges ignored as well, a retry cannot go on from byte 1000, so the 5000 bytes never
    // become complete.
    truncated.ignoreRange = true;
    LabFault unasked;
    unasked.rangeWithoutRequest = true;
    LabFault missing;
    missing.status = 404;
    const Case cases[] = {
        {"truncated", truncated, 4},
        {"206 without range", unasked, 3},
        {"404", missing, 1},
    };
    auto m = NewManager(10, 3);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The name is compared as a string, not as a pointer. The 404 case uses /c/x.bin and the
        // other two share /c/y.bin.
        const std::string path = "/c/" + std::string(c.name == std::string("404") ? "x" : "y") + ".bin";
        lab.AddFile(path, fwtest::XorShiftBytes(5000, 9));
        // Two cases share a path and all share one server, so the earlier fault and records must
        // go before the new fault is set and requests are counted.
        lab.ClearFaults();
        lab.ClearRecords();
        lab.SetFault(path, c.fault);
        const fs::path local = dir / "data" / "keep.bin";
        ASSERT_TRUE(fwtest::WriteFileBytes(local, "old"));
        // Without this, WaitFor(1) would be satisfied by the previous case's message, and got[0]
        // would be that old one.
        window.got.clear();
        ASSERT_NE(nullptr, Start(*m, path, local, 2));
        ASSERT_TRUE(window.WaitFor(1));
        EXPECT_EQ(fw::kMsgDownloadFailed, window.got[0].message);
        EXPECT_EQ(2u, window.got[0].w);
        EXPECT_EQ(std::vector<std::string>{local.string()}, m->GetJobEvent(static_cast<int>(window.got[0].l)));
        EXPECT_EQ("old", fwtest::ReadFileBytes(local));
        EXPECT_EQ(0u, PartFiles(dir / "data"));
        EXPECT_TRUE(m->Jobs().empty());
        EXPECT_LE(lab.RequestCount(), c.maxRequests);
    }
}

TEST_F(DownloadsTest, JobListFile)
{
    const fs::path list = dir / "bitsjobs.dat";
    // Another version: nothing is taken up, the next job rewrites the file.
    ASSERT_TRUE(fwtest::WriteFileBytes(list, "<bitsjobs><version>2</version><job><guid>x</guid></job></bitsjobs>"));
    auto m = NewManager();
    EXPECT_EQ(0, m->LoadJobList(list, &window));
    fw::CBitsJob* job = m->CreateJob("TVL_CheckForUpdate", "20240102030405", 1);
    ASSERT_NE(nullptr, job);
    EXPECT_EQ(job, m->FindJobById(job->GetId()));
    // Integer division gives 0 for any age below five seconds, which leaves room for a slow
    // machine.
    EXPECT_EQ(0, job->GetAgeSeconds() / 5);

    std::unique_ptr<fw::CXmlNode> root;
    // Nothing has asked for a save, so creating the job must have written the file, replacing the
    // version 2 content.
    ASSERT_EQ(0, fw::LoadXmlFile(list, root));
    EXPECT_EQ(1, root->GetChildInt("version"));
    auto jobs = root->CollectElements("job");
    ASSERT_EQ(1u, jobs.size());
    EXPECT_EQ(job->GetId(), jobs[0]->GetChildText("guid"));
    EXPECT_TRUE(fw::IsGuidText(jobs[0]->GetChildText("guid")));
    EXPECT_EQ("TVL_CheckForUpdate", jobs[0]->GetChildText("name"));
    EXPECT_EQ("20240102030405", jobs[0]->GetChildText("version"));
    // Only the length is checked because the value depends on the clock; a stamp such as
    // 20200101120000 has 14 digits.
    EXPECT_EQ(14u, jobs[0]->GetChildText("started").size());
    EXPECT_EQ(1, jobs[0]->GetChildInt("id"));

    // Entries whose id is not a plain id, or that the downloader does not
    // know, are dropped; the known one comes back with its fields.
    const std::string id = job->GetId();
    // The id was copied first, since the job pointer is not used once its manager is gone. Ending
    // the manager before the file is replaced also keeps it from writing over the new text.
    m.reset();
    ASSERT_TRUE(fwtest::WriteFileBytes(
        list, "<bitsjobs><version>1</version>"
              "<job><guid>../../etc/passwd</guid><name>TVL_CheckForUpdate</name></job>"
              "<job><guid>00000000-0000-0000-0000-000000000000</guid><name>TVL_CheckForUpdate</name></job>"
              "<job><guid>" + id + "</guid><name>TVL_CheckForUpdate</name><version>v</version>"
              "<started>20200101120000</started><id>1</id></job></bitsjobs>"));
    m = NewManager();
    EXPECT_EQ(1, m->LoadJobList(list, &window));
    ASSERT_EQ(1u, m->Jobs().size());
    EXPECT_EQ(id, m->Jobs()[0]->GetId());
    EXPECT_EQ("v", m->Jobs()[0]->GetVersion());
    // More than 86400 seconds, so the start time was read from the file and not set anew on
    // loading.
    EXPECT_GT(m->Jobs()[0]->GetAgeSeconds(), 3600 * 24);
    EXPECT_EQ(1, m->Jobs()[0]->Cancel());
    m->Jobs()[0]->Remove();
    EXPECT_TRUE(m->Jobs().empty());
    // The job must be gone from the downloader too, not just from the manager's list.
    EXPECT_TRUE(m->GetEngine()->EnumJobs().empty());
}

TEST_F(DownloadsTest, JobsThatEndedUnheardAreSettledByName)
{
    const std::string bytes = fwtest::XorShiftBytes(10000, 13);
    lab.AddFile("/c/s.bin", bytes);
    const fs::path local = dir / "data" / "s.bin";
    std::string id;
    {
        auto m = NewManager();
        fw::CBitsJob* job = m->CreateJob("TVL_UpdateProducts", "1", 2);
        ASSERT_NE(nullptr, job);
        id = job->GetId();
        ASSERT_EQ(1, job->AddFile(lab.Url("/c/s.bin"), local));
        // No SetNotify came before this, so the job ends with nobody told, and the test has to
        // poll for its state.
        ASSERT_EQ(1, job->Resume());
        fw::DownloadJobInfo info;
        for (int i = 0; i < 500 && job->GetInfo(info) && info.state != fw::DownloadJobState::Transferred; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        ASSERT_EQ(fw::DownloadJobState::Transferred, info.state);
    }
    EXPECT_FALSE(fs::exists(local));
    auto m = NewManager();
    // A name without any job also answers 1, and the finished job of the other name must stay
    // untouched.
    EXPECT_EQ(1, m->FinishJobsByName("TVL_CheckForUpdate"));
    EXPECT_FALSE(fs::exists(local));
    // This manager never loaded a job list, so the job is found through the store. Only now does
    // the file appear at its target.
    EXPECT_EQ(1, m->FinishJobsByName("TVL_UpdateProducts"));
    EXPECT_TRUE(fwtest::ReadFileBytes(local) == bytes);
    EXPECT_TRUE(m->GetEngine()->EnumJobs().empty());
    EXPECT_TRUE(window.got.empty());
}

TEST_F(DownloadsTest, TargetsMustBeAbsolutePlainPaths)
{
    auto m = NewManager();
    fw::CBitsJob* job = m->CreateJob("TVL_ProductContent", "", 5);
    ASSERT_NE(nullptr, job);
    EXPECT_EQ(0, job->AddFile(lab.Url("/a"), "relative/a.bin"));
    // This path is absolute and would resolve to a.bin in the test folder, but the dot-dot part
    // alone gets it refused.
    EXPECT_EQ(0, job->AddFile(lab.Url("/a"), dir / "data" / ".." / "a.bin"));
    EXPECT_EQ(0, job->AddFile("file:///etc/passwd", dir / "data" / "a.bin"));
    // The same job still accepts a proper target after three refusals. It is never resumed, so
    // nothing is fetched.
    EXPECT_EQ(1, job->AddFile(lab.Url("/a"), dir / "data" / "a.bin"));
    job->Cancel();
    job->Remove();
}

} // namespace
