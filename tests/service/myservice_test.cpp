// The upload service end to end against the lab server on 127.0.0.1: order
// folders handed over into "input" travel to "done" or "failed".

#include "service/myservice.h"

#include "core/shared/xmlfile.h"
#include "tools/labserver.h"

#include "common/crawlingserver.h"
#include "common/labsent.h"
#include "common/ownaccount.h"
#include "common/randombytes.h"
#include "common/tempdir.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <functional>
#include <map>
#include <thread>
#include <tuple>

extern char** environ;

namespace {

using fw::CLabServer;
using fw::CMyService;
using fw::CUploadJob;
using fw::CUploadJobFile;
using fw::LabFault;
using fw::LabRequest;
namespace fs = std::filesystem;

struct Picture {
    Picture(std::string n, std::string b, int32_t m = 0, std::string o = {})
        : name(std::move(n)), bytes(std::move(b)), mask(m), orgfilename(std::move(o))
    {
    }
    std::string name;
    std::string bytes;        // empty: the file is not written
    int32_t mask = 0;
    std::string orgfilename;
};

std::string PictureBytes(size_t n, int seed)
{
    return fwtest::XorShiftBytes(n, 2463534242u + static_cast<uint32_t>(seed));
}

// Waits for a condition, bounded in time.
bool WaitUntil(const std::function<bool()>& done, int timeoutMs)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!done()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

// The service's run on its own thread, stopped and joined however the test
// leaves its scope.
class RunningService {
public:
    explicit RunningService(CMyService& service) : m_service(service), m_run([&service] { service.RunService({}); }) {}
    ~RunningService() { Stop(); }
    RunningService(const RunningService&) = delete;
    RunningService& operator=(const RunningService&) = delete;
    void Stop()
    {
        m_service.OnControlStop();
        if (m_run.joinable())
            m_run.join();
    }

private:
    CMyService& m_service;
    std::thread m_run;
};

class UploadServiceTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        setenv("FW_COMMON_CONFIG_DIR", (tmp / "conf").c_str(), 1);
        setenv("FW_SERVICE_RUNTIME_DIR", (tmp / "run").c_str(), 1);
        setenv("FW_EVENT_LOG_FILE", (tmp / "events.log").c_str(), 1);
        data = tmp / "data";
        ASSERT_TRUE(lab.Start());
        service = std::make_unique<CMyService>();
        ASSERT_TRUE(service->WriteParamString("Settings", "DataPath", data.string()));
        service->SetClock([this] { return now.load(); });
        service->SetHttpLimits(2000, 2);
        ASSERT_TRUE(xml.ok());
    }

    // The desktop program's hand-over: the folder under a ".tmp" name first.
    fs::path HandOver(const std::string& folderName, const std::string& session, const std::vector<Picture>& pictures,
                      const std::string& finalizePath = "/finalize", uid_t owner = static_cast<uid_t>(-1))
    {
        const fs::path temp = data / "input" / (folderName + ".tmp");
        fs::create_directories(temp);
        CUploadJob job([this] { return now.load(); });
        job.SetSession(session);
        job.SetUrl(lab.Url("/upload"));
        job.SetFinalizeUrl(finalizePath.empty() ? "" : lab.Url(finalizePath));
        for (const Picture& p : pictures) {
            if (!p.bytes.empty())
                fwtest::WriteFileBytes(temp / p.name, p.bytes);
            CUploadJobFile f(now.load());
            f.filename = p.name;
            f.orgfilename = p.orgfilename;
            f.external_itemid = "item-" + p.name;
            f.ismask = p.mask;
            job.AddFile(f);
        }
        EXPECT_EQ(1, job.Save(temp / "upload.dat"));
        if (owner != static_cast<uid_t>(-1)) {
            EXPECT_EQ(0, ::chown(temp.c_str(), owner, 0));
        }
        fs::rename(temp, data / "input" / folderName);
        return data / "input" / folderName;
    }

    // Runs steps until the condition holds; false after maxSteps.
    bool Steps(const std::function<bool()>& done, int maxSteps = 50)
    {
        for (int i = 0; i < maxSteps; ++i) {
            if (done())
                return true;
            service->ProcessQueueStep();
        }
        return done();
    }

    CUploadJob LoadJob(const fs::path& folder)
    {
        CUploadJob job;
        EXPECT_EQ(1, job.Load(folder / "upload.dat")) << folder;
        return job;
    }

    std::string Events() { return fwtest::ReadFileBytes(tmp / "events.log"); }
    // Event log lines holding both texts.
    int CountEvents(const std::string& a, const std::string& b = {})
    {
        int n = 0;
        const std::string events = Events();
        size_t start = 0;
        while (start < events.size()) {
            size_t end = events.find('\n', start);
            if (end == std::string::npos)
                end = events.size();
            const std::string line = events.substr(start, end - start);
            if (line.find(a) != std::string::npos && line.find(b) != std::string::npos)
                ++n;
            start = end + 1;
        }
        return n;
    }

    fwtest::TempDir tmp;
    fs::path data;
    CLabServer lab;
    std::atomic<int64_t> now {1700000000};
    std::unique_ptr<CMyService> service;
    fw::XmlPlatformScope xml;
};

TEST_F(UploadServiceTest, OrderTravelsFromInputToDone)
{
    const std::vector<Picture> pictures = {
        {"p1.jpg", PictureBytes(150000, 1), 0, "/home/u/Pictures/beach & sun.jpg"},
        {"p1.png", PictureBytes(4000, 2), 1, ""},
        {"p2.jpg", PictureBytes(1, 3), 0, ""},
    };
    HandOver("sess-1", "sess-1", pictures);
    // Neither a hand-over in progress nor a folder without a job file is taken.
    fs::create_directories(data / "input" / "later.tmp");
    fwtest::WriteFileBytes(data / "input" / "later.tmp" / "upload.dat", "x");
    fs::create_directories(data / "input" / "nojob");
    ASSERT_TRUE(service->LoadServiceConfig());

    ASSERT_TRUE(Steps([&] { return fs::exists(data / "done" / "sess-1"); }));

    const auto uploads = lab.Uploads();
    ASSERT_EQ(3u, uploads.size());
    for (size_t i = 0; i < 3; ++i) {
        const LabRequest& u = uploads[i];
        const Picture& p = pictures[i];
        EXPECT_EQ("Pelloquin upload service", u.Header("user-agent"));
        ASSERT_NE(nullptr, u.FilePart());
        EXPECT_EQ(p.name, u.FilePart()->fileName);
        EXPECT_EQ("image/jpeg", u.FilePart()->contentType);
        EXPECT_EQ(p.bytes, u.FilePart()->content) << p.name;
        EXPECT_EQ("sess-1", u.Field("uploadsessionid"));
        EXPECT_EQ(p.orgfilename, u.Field("originalfilename"));
        EXPECT_EQ("item-" + p.name, u.Field("externalItemid"));
        EXPECT_EQ(p.mask ? "1" : "0", u.Field("ismask"));
        std::vector<std::string> order;
        for (const auto& part : u.parts)
            order.push_back(part.name);
        EXPECT_EQ((std::vector<std::string> {"externalItemid", "ismask", "originalfilename", "uploadsessionid",
                                             "picture"}),
                  order);
    }
    const auto finals = lab.Finalizes();
    ASSERT_EQ(1u, finals.size());
    EXPECT_EQ("uploadsessionid=sess-1&status=deliverycompleted", finals[0].body);
    EXPECT_EQ("application/x-www-form-urlencoded", finals[0].Header("content-type"));

    const fs::path done = data / "done" / "sess-1";
    EXPECT_EQ("OK", fwtest::ReadFileBytes(done / "finalize.txt"));
    EXPECT_EQ(1, LoadJob(done).GetStatus());
    EXPECT_EQ(pictures[0].bytes, fwtest::ReadFileBytes(done / "p1.jpg"));
    EXPECT_TRUE(fs::exists(data / "input" / "later.tmp"));
    EXPECT_TRUE(fs::exists(data / "input" / "nojob"));
    EXPECT_TRUE(fs::is_empty(data / "upload"));

    // Nothing more happens afterwards.
    const size_t requests = lab.RequestCount();
    Steps([] { return false; }, 5);
    EXPECT_EQ(requests, lab.RequestCount());
}

TEST_F(UploadServiceTest, FailingServerIsRetriedOnThePassSchedule)
{
    LabFault down;
    down.status = 500;
    lab.SetFault("/upload", down);
    HandOver("s2", "s2", {{"a.jpg", PictureBytes(1000, 4)}, {"b.jpg", PictureBytes(2000, 5)}});
    ASSERT_TRUE(service->LoadServiceConfig());

    // First pass: both fail, the job waits an hour in "upload".
    ASSERT_TRUE(Steps([&] { return lab.RequestCount() == 2 && !service->HasOpenJob(); }));
    CUploadJob job = LoadJob(data / "upload" / "s2");
    EXPECT_EQ(2, job.GetStatus());
    EXPECT_EQ(now.load() + 3600, job.GetNextTryTime());
    Steps([] { return false; }, 10);
    EXPECT_EQ(2u, lab.RequestCount());

    now += 1800;
    Steps([] { return false; }, 10);
    EXPECT_EQ(2u, lab.RequestCount());

    // An hour after the pass the server works again: the second pass uploads both.
    now += 1800;
    lab.ClearFaults();
    ASSERT_TRUE(Steps([&] { return fs::exists(data / "done" / "s2"); }));
    EXPECT_EQ(2u, lab.Uploads().size());
    ASSERT_EQ(1u, lab.Finalizes().size());
    EXPECT_EQ("deliverycompleted", lab.Finalizes()[0].Field("status"));
}

TEST_F(UploadServiceTest, NextPassTriesOnlyTheFailedPicture)
{
    HandOver("s10", "s10", {{"a.jpg", PictureBytes(10, 17)}, {"b.jpg", PictureBytes(10, 18)},
                            {"c.jpg", PictureBytes(10, 19)}});
    ASSERT_TRUE(service->LoadServiceConfig());
    ASSERT_TRUE(Steps([&] { return lab.RequestCount() == 1; }));
    LabFault refuse;
    refuse.status = 500;
    lab.FailNext(1, refuse);
    ASSERT_TRUE(Steps([&] { return lab.RequestCount() == 3 && !service->HasOpenJob(); }));
    CUploadJob job = LoadJob(data / "upload" / "s10");
    EXPECT_EQ(2, job.GetStatus());
    EXPECT_EQ(2, job.GetFiles()[1].status);

    now += 3600;
    ASSERT_TRUE(Steps([&] { return fs::exists(data / "done" / "s10"); }));
    std::vector<std::string> names;
    for (const LabRequest& u : lab.Uploads())
        names.push_back(u.FilePart()->fileName);
    EXPECT_EQ((std::vector<std::string> {"a.jpg", "c.jpg", "b.jpg"}), names);
}

TEST_F(UploadServiceTest, JobFailsAfterTheLastPassAndReportsIt)
{
    LabFault down;
    down.status = 503;
    lab.SetFault("/upload", down);
    HandOver("s3", "s3", {{"a.jpg", PictureBytes(100, 6)}, {"b.jpg", PictureBytes(100, 7)}});
    ASSERT_TRUE(service->LoadServiceConfig());

    for (int i = 0; i < 400 && !fs::exists(data / "failed" / "s3"); ++i) {
        service->ProcessQueueStep();
        if (!service->HasOpenJob() && service->GetJobQueue().empty())
            now += 3600;
    }
    ASSERT_TRUE(fs::exists(data / "failed" / "s3"));
    EXPECT_EQ(40u, lab.RequestCount() - lab.Finalizes().size());   // twenty passes of two pictures
    ASSERT_EQ(1u, lab.Finalizes().size());
    EXPECT_EQ("uploadsessionid=s3&status=deliveryfailed", lab.Finalizes()[0].body);
    EXPECT_EQ(-1, LoadJob(data / "failed" / "s3").GetStatus());
}

TEST_F(UploadServiceTest, RefusedFinalizeIsRetriedAndTheFolderFiledOnlyWhenAccepted)
{
    LabFault refuse;
    refuse.status = 502;
    lab.FailNext(2, refuse, "/finalize");
    HandOver("s4", "s4", {{"a.jpg", PictureBytes(100, 8)}});
    ASSERT_TRUE(service->LoadServiceConfig());

    ASSERT_TRUE(Steps([&] { return lab.RequestCount() == 2 && !service->HasOpenJob(); }));
    EXPECT_TRUE(fs::exists(data / "upload" / "s4"));
    EXPECT_FALSE(fs::exists(data / "upload" / "s4" / "finalize.txt"));
    EXPECT_EQ(1, LoadJob(data / "upload" / "s4").GetStatus());
    Steps([] { return false; }, 10);
    EXPECT_EQ(2u, lab.RequestCount());

    now += 3600;   // second report, refused again
    ASSERT_TRUE(Steps([&] { return lab.RequestCount() == 3 && !service->HasOpenJob(); }));
    EXPECT_TRUE(fs::exists(data / "upload" / "s4"));

    now += 3600;   // third report accepted
    ASSERT_TRUE(Steps([&] { return fs::exists(data / "done" / "s4"); }));
    EXPECT_EQ(1u, lab.Uploads().size());   // the picture went once
    EXPECT_EQ(1u, lab.Finalizes().size());
    EXPECT_EQ(4u, lab.RequestCount());
}

// A lab that hands out a session number again: the new order of the same
// user would join the finished one at the lab. It is not sent; it is filed
// as failed beside the finished one, which stays as it was, with an event
// naming both. The service goes by its own record, also after a restart.
TEST_F(UploadServiceTest, SessionTheServiceDeliveredForTheSameUserIsNeitherSentNorMerged)
{
    HandOver("s5", "s5", {{"a.jpg", PictureBytes(100, 9)}});
    ASSERT_TRUE(service->LoadServiceConfig());
    ASSERT_TRUE(Steps([&] { return fs::exists(data / "done" / "s5"); }));
    lab.ClearRecords();

    HandOver("s5", "s5", {{"a.jpg", PictureBytes(100, 29)}});
    // Under another folder name, the session is what counts.
    HandOver("renamed", "s5", {{"b.jpg", PictureBytes(100, 19)}});
    ASSERT_TRUE(Steps([&] {
        return fs::exists(data / "failed" / "s5") && fs::exists(data / "failed" / "renamed") &&
               !service->HasOpenJob();
    }));
    Steps([] { return false; }, 5);
    EXPECT_EQ(0u, lab.RequestCount());
    EXPECT_EQ(PictureBytes(100, 9), fwtest::ReadFileBytes(data / "done" / "s5" / "a.jpg"));
    EXPECT_EQ(PictureBytes(100, 29), fwtest::ReadFileBytes(data / "failed" / "s5" / "a.jpg"));
    // Each is filed as the failed order it is, which the list of orders shows as failed, not new.
    for (const char* name : {"s5", "renamed"}) {
        const CUploadJob job = LoadJob(data / "failed" / name);
        EXPECT_EQ(fw::kUploadJobFailed, job.GetStatus()) << name;
        EXPECT_EQ(4, fw::SummarizeUploadJob(job).status) << name;
        EXPECT_FALSE(job.IsFinalized()) << name;
        EXPECT_EQ(1, job.GetFileCount()) << name;
        const auto record = service->GetOrderRecord("failed", name);
        ASSERT_TRUE(record) << name;
        EXPECT_EQ(4, record->summary.status) << name;
        EXPECT_FALSE(record->delivered) << name;
    }
    EXPECT_EQ(1, CountEvents("[event 0x80000012]", "Order s5: refused, its session \"s5\" was delivered already"));
    EXPECT_EQ(1, CountEvents("[event 0x80000012]", "Order renamed: refused, its session \"s5\""));

    service = std::make_unique<CMyService>();
    service->SetClock([this] { return now.load(); });
    ASSERT_TRUE(service->LoadServiceConfig());
    HandOver("after-restart", "s5", {{"c.jpg", PictureBytes(100, 39)}});
    ASSERT_TRUE(Steps([&] { return fs::exists(data / "failed" / "after-restart"); }));
    EXPECT_EQ(0u, lab.RequestCount());
}

// What does not come from the service's own record is no delivery: a folder
// in "done" under the session's name, or a job file that says every picture
// was uploaded and the order reported. The work is done all the same.
TEST_F(UploadServiceTest, ClaimsOfAnArrivingJobFileAreCheckedByDoingTheWork)
{
    // An order an earlier version filed is listed, but was not delivered by
    // this record.
    fs::create_directories(data / "done" / "s6");
    fwtest::WriteFileBytes(data / "done" / "s6" / "older.txt", "older order");
    {
        CUploadJob older([this] { return now.load(); });
        older.SetSession("s6");
        older.UpdateStatus();
        ASSERT_EQ(1, older.Save(data / "done" / "s6" / "upload.dat"));
    }
    const auto claimAll = [&](const fs::path& folder) {
        CUploadJob job = LoadJob(folder);
        for (const auto& f : job.GetFiles())
            job.SetFileStatus(f.filename, fw::kUploadFileUploaded);
        job.UpdateStatus();
        job.SetFinalized(true);
        ASSERT_EQ(1, job.Save(folder / "upload.dat"));
        // A journal of its own making says the same.
        fwtest::WriteFileBytes(folder / "upload.dat.journal", "1 1700000000 5 a.jpg\n");
    };
    claimAll(HandOver("s6", "s6", {{"a.jpg", PictureBytes(100, 9)}, {"b.jpg", PictureBytes(100, 10)}}));
    // A claim of pictures it does not hold is found out as the failed order it is.
    claimAll(HandOver("s7", "s7", {{"a.jpg", ""}}));
    ASSERT_TRUE(service->LoadServiceConfig());
    const auto older = service->GetOrderRecord("done", "s6");
    ASSERT_TRUE(older);
    EXPECT_EQ("s6", older->summary.session);
    EXPECT_EQ(3, older->summary.status);
    EXPECT_FALSE(older->delivered);
    ASSERT_TRUE(Steps([&] { return fs::exists(data / "done" / "s6_2") && fs::exists(data / "failed" / "s7"); }));
    EXPECT_EQ("older order", fwtest::ReadFileBytes(data / "done" / "s6" / "older.txt"));
    ASSERT_EQ(2u, lab.Uploads().size());
    EXPECT_EQ(PictureBytes(100, 9), lab.Uploads()[0].FilePart()->content);
    EXPECT_EQ(PictureBytes(100, 10), lab.Uploads()[1].FilePart()->content);
    ASSERT_EQ(2u, lab.Finalizes().size());
    EXPECT_EQ("uploadsessionid=s6&status=deliverycompleted", lab.Finalizes()[0].body);
    EXPECT_EQ("uploadsessionid=s7&status=deliveryfailed", lab.Finalizes()[1].body);
    const auto record = service->GetOrderRecord("done", "s6_2");
    ASSERT_TRUE(record);
    EXPECT_TRUE(record->delivered);
    EXPECT_EQ(3, record->summary.status);
    EXPECT_EQ(2, record->summary.numUploadedFiles);

    // Without a finalize address there is nothing to wait for.
    HandOver("s6b", "s6b", {{"b.jpg", PictureBytes(100, 16)}}, "");
    ASSERT_TRUE(Steps([&] { return fs::exists(data / "done" / "s6b"); }));
    Steps([] { return false; }, 5);
    EXPECT_EQ(2u, lab.Finalizes().size());
    EXPECT_EQ(3u, lab.Uploads().size());
}

// Missing pictures cost one step between them, not one each, and users take
// turns: one user's long orders ahead, or a flood of them in "input", do not
// keep another's waiting. The folders' owners stand for the users (root
// gives them away).
TEST_F(UploadServiceTest, UsersTakeTurnsAndMissingPicturesAreFoundInOneStep)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to hand folders to other users";
    constexpr uid_t kUserA = 61001, kUserB = 61002;
    std::vector<Picture> missing;
    for (int i = 0; i < 2000; ++i)
        missing.push_back({"gone-" + std::to_string(i) + ".jpg", ""});
    std::vector<Picture> many;
    for (int i = 0; i < 20; ++i)
        many.push_back({"p" + std::to_string(i) + ".jpg", PictureBytes(50, 80 + i)});
    const struct {
        const char* name;
        uid_t owner;
        std::vector<Picture> pictures;
    } orders[] = {{"a-missing", kUserA, missing},
                  {"a-many", kUserA, many},
                  {"b-one", kUserB, {{"b.jpg", PictureBytes(50, 79)}}}};
    for (const auto& order : orders) {
        if (order.owner == kUserB) {
            for (int i = 0; i < 40; ++i)
                ASSERT_EQ(0, ::chown(HandOver("a-flood-" + std::to_string(i), "a-flood", {}).c_str(), kUserA, 0));
        }
        const fs::path handed = HandOver(order.name, order.name, order.pictures);
        ASSERT_EQ(0, ::chown(handed.c_str(), order.owner, 0));
        // What comes next is handed over later by the file system's clock
        // too, whose coarse tick would give a quick test's folders one time.
        struct stat was {}, probe {};
        ASSERT_EQ(0, ::stat(handed.c_str(), &was));
        const fs::path tick = tmp / "tick";
        do {
            std::ofstream(tick).put('x');
            ASSERT_EQ(0, ::stat(tick.c_str(), &probe));
        } while (std::tie(probe.st_ctim.tv_sec, probe.st_ctim.tv_nsec)
                 <= std::tie(was.st_ctim.tv_sec, was.st_ctim.tv_nsec));
    }
    ASSERT_TRUE(service->LoadServiceConfig());
    service->ScanJobFolders();
    EXPECT_TRUE(fs::exists(data / "upload" / "b-one"));
    EXPECT_EQ(26, std::distance(fs::directory_iterator(data / "input"), fs::directory_iterator()));

    int steps = 0;
    ASSERT_TRUE(Steps([&] { return ++steps, fs::exists(data / "done" / "b-one"); }, 100));
    EXPECT_LE(steps, 10);
    EXPECT_TRUE(fs::exists(data / "failed" / "a-missing"));
    EXPECT_TRUE(fs::exists(data / "upload" / "a-many"));
    EXPECT_LE(lab.Uploads().size(), 4u);
    const CUploadJob failed = LoadJob(data / "failed" / "a-missing");
    EXPECT_EQ(2000, std::count_if(failed.GetFiles().begin(), failed.GetFiles().end(),
                                  [](const CUploadJobFile& f) { return f.status == fw::kUploadFileMissing; }));

    // The long order then has every step to itself, set aside nowhere.
    ASSERT_TRUE(Steps([&] { return fs::exists(data / "done" / "a-many"); }, 40));
    EXPECT_EQ(0u, service->GetParkedJobCount());
    EXPECT_EQ(21u, lab.Uploads().size());
    std::vector<std::string> reports;
    for (const LabRequest& f : lab.Finalizes())
        if (f.Field("uploadsessionid") != "a-flood")
            reports.push_back(f.Field("uploadsessionid") + ":" + f.Field("status"));
    EXPECT_EQ((std::vector<std::string> {"a-missing:deliveryfailed", "b-one:deliverycompleted",
                                         "a-many:deliverycompleted"}),
              reports);
    for (const auto& order : orders) {
        const auto record = service->GetOrderRecord(order.name == std::string("a-missing") ? "failed" : "done",
                                                    order.name);
        ASSERT_TRUE(record) << order.name;
        EXPECT_EQ(order.owner, record->owner) << order.name;
    }
}

// A session is the customer's it was issued to: the program binds it to its
// user as soon as the lab names it. Another user's claim of it, handed over
// before the customer's order, while it waits, while it is sent or after it
// was delivered, one claim or two, new or saying it was all sent and
// reported, is refused: nothing of it reaches the lab, one event names each
// claim and its maker, its maker sees it failed, and the customer's order is
// never held and is delivered once. The binding holds across a restart. The
// folders' owners stand for the customers (root gives them away).
TEST_F(UploadServiceTest, ASessionIsItsCustomersAndNoOtherUsersClaimIsSentOrHoldsIt)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to hand folders to other users";
    constexpr uid_t kUserA = 61001, kUserB = 61002;
    enum When { BeforeHandOver, WhileItWaits, WhileItIsSent, AfterDelivery };
    const struct {
        When when;
        int claims;
        bool markedDelivered;
    } rows[] = {{BeforeHandOver, 1, false}, {BeforeHandOver, 2, true},  {WhileItWaits, 1, true},
                {WhileItWaits, 2, false},   {WhileItIsSent, 1, false},  {WhileItIsSent, 2, true},
                {AfterDelivery, 1, true},   {AfterDelivery, 2, false}};
    ASSERT_TRUE(service->LoadServiceConfig());
    service->ReportState(fw::SERVICE_RUNNING);
    const auto bind = [&](uid_t uid, const std::string& session) {
        std::string answer;
        return service->AnswerQuestion(fw::SERVICE_QUERY_BIND_SESSION, uid, false, session, answer);
    };
    const auto statusSeenBy = [&](uid_t uid, const std::string& session) {
        std::string answer;
        std::vector<fw::UploadJobSummary> jobs;
        EXPECT_EQ(0, service->AnswerQuery(fw::SERVICE_QUERY_UPLOAD_JOBS, uid, false, answer));
        EXPECT_TRUE(fw::ParseUploadJobSummaries(answer, jobs));
        std::vector<int> seen;
        for (const fw::UploadJobSummary& job : jobs)
            if (job.session == session)
                seen.push_back(job.status);
        return seen;
    };
    std::vector<std::string> sessions;
    for (size_t i = 0; i < std::size(rows); ++i) {
        const auto& row = rows[i];
        const std::string session = "LAB" + std::to_string(i) + "-issued";
        const std::string label = "row " + std::to_string(i);
        sessions.push_back(session);
        EXPECT_EQ(0, bind(kUserA, session)) << label;
        EXPECT_EQ(0, bind(kUserA, session)) << label;
        const std::string order = "order-" + std::to_string(i);
        const std::vector<Picture> pictures = {{"a1.jpg", PictureBytes(100, 10 * i + 1)},
                                               {"a2.jpg", PictureBytes(100, 10 * i + 2)},
                                               {"a3.jpg", PictureBytes(100, 10 * i + 3)}};
        const std::vector<std::string> delivered = {pictures[0].bytes, pictures[1].bytes, pictures[2].bytes,
                                                    "deliverycompleted"};
        std::vector<std::string> claims;
        const auto handOverClaims = [&] {
            for (int c = 0; c < row.claims; ++c) {
                claims.push_back("claim-" + std::to_string(i) + "-" + std::to_string(c));
                const fs::path folder = HandOver(claims.back(), session, {{"p.jpg", PictureBytes(100, 900 + c)}});
                if (row.markedDelivered) {
                    CUploadJob job = LoadJob(folder);
                    job.SetFileStatus("p.jpg", fw::kUploadFileUploaded);
                    job.UpdateStatus();
                    job.SetFinalized(true);
                    ASSERT_EQ(1, job.Save(folder / "upload.dat"));
                }
                ASSERT_EQ(0, ::chown(folder.c_str(), kUserB, 0));
            }
        };
        // The customer's order is never held, whatever comes.
        bool everHeld = false;
        const auto watchedSteps = [&](const std::function<bool()>& done, int maxSteps) {
            return Steps([&] {
                if (const auto record = service->GetOrderRecord("upload", order); record && record->held)
                    everHeld = true;
                return done();
            }, maxSteps);
        };
        const auto handOverOrder = [&] { ASSERT_EQ(0, ::chown(HandOver(order, session, pictures).c_str(), kUserA, 0)); };
        switch (row.when) {
        case BeforeHandOver:
            handOverClaims();
            service->ScanJobFolders();
            handOverOrder();
            break;
        case WhileItWaits:
            handOverOrder();
            service->ScanJobFolders();
            ASSERT_TRUE(fs::exists(data / "upload" / order)) << label;
            handOverClaims();
            break;
        case WhileItIsSent:
            handOverOrder();
            ASSERT_TRUE(watchedSteps([&] { return fwtest::SentUnder(lab, session).size() == 1; }, 10)) << label;
            handOverClaims();
            break;
        case AfterDelivery:
            handOverOrder();
            ASSERT_TRUE(watchedSteps([&] { return fs::exists(data / "done" / session); }, 20)) << label;
            handOverClaims();
            break;
        }
        // Delivered within the steps it takes alone, one refusal per claim beside it.
        ASSERT_TRUE(watchedSteps(
            [&] {
                return fs::exists(data / "done" / session) &&
                       std::all_of(claims.begin(), claims.end(),
                                   [&](const std::string& c) { return fs::exists(data / "failed" / c); });
            },
            12))
            << label;
        Steps([] { return false; }, 3);
        EXPECT_FALSE(everHeld) << label;
        EXPECT_EQ(delivered, fwtest::SentUnder(lab, session)) << label;
        EXPECT_EQ(std::vector<int> {3}, statusSeenBy(kUserA, session)) << label;
        EXPECT_EQ(std::vector<int>(static_cast<size_t>(row.claims), 4), statusSeenBy(kUserB, session)) << label;
        for (const std::string& c : claims) {
            EXPECT_EQ(1, CountEvents("[event 0x80000012]", "Order " + c + ": refused, it is the user with the id "
                                                           "61002's and its upload session \"" + session + "\""))
                << label << " " << c;
            EXPECT_EQ(fw::kUploadJobFailed, LoadJob(data / "failed" / c).GetStatus()) << label << " " << c;
        }
        EXPECT_EQ(0, CountEvents("[event 0x80000021]")) << label;
    }

    // Kept in the service's own record: after a restart each session is
    // still the customer's, and another user cannot bind it. A binding a
    // crash cut short was never answered as kept: it is dropped, and the
    // next one is whole.
    const auto restart = [&] {
        service = std::make_unique<CMyService>();
        service->SetClock([this] { return now.load(); });
        ASSERT_TRUE(service->LoadServiceConfig());
        service->ReportState(fw::SERVICE_RUNNING);
    };
    std::ofstream(data / "ledger" / "sessions", std::ios::app) << "61002 1700000000 program cut-sess";
    restart();
    for (const std::string& session : sessions) {
        EXPECT_EQ(std::optional<uid_t>(kUserA), service->SessionOwner(session)) << session;
        EXPECT_EQ(EEXIST, bind(kUserB, session)) << session;
    }
    EXPECT_FALSE(service->SessionOwner("cut-sess"));
    EXPECT_EQ(EINVAL, bind(kUserB, " \t"));
    EXPECT_EQ(0, bind(kUserB, "after-the-cut"));
    restart();
    EXPECT_EQ(std::optional<uid_t>(kUserB), service->SessionOwner("after-the-cut"));
    EXPECT_EQ(std::optional<uid_t>(kUserA), service->SessionOwner(sessions.back()));
}

// Where nobody bound a session (the program could not tell the service,
// and two users' orders came to one look, or a claim was delivered before
// sessions were bound), every order naming it is held and one event names
// every claim with its folder; removing the folder of each claim, as that
// event and the README say, frees the order at the next look, a claim filed
// in "done" included, and nothing brings it back at a restart.
TEST_F(UploadServiceTest, AClaimOfASessionNobodyBoundIsHeldToldAndFreedByRemovingItsFolder)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to hand folders to other users";
    constexpr uid_t kUserA = 61001, kUserB = 61002;
    const auto handOverAs = [&](uid_t owner, const std::string& name, const std::string& session,
                                const std::vector<Picture>& pictures) {
        EXPECT_EQ(0, ::chown(HandOver(name, session, pictures).c_str(), owner, 0));
    };
    const auto idle = [&] { Steps([] { return false; }, 10); };

    // 1. Both handed over while the service was stopped: B's claim first.
    handOverAs(kUserB, "claimfirst", "S-A", {{"p.jpg", PictureBytes(100, 1)}});
    handOverAs(kUserA, "order-a", "S-A", {{"a1.jpg", PictureBytes(100, 2)}});
    ASSERT_TRUE(service->LoadServiceConfig());
    idle();
    EXPECT_EQ(0u, lab.RequestCount());
    ASSERT_TRUE(service->GetOrderRecord("upload", "order-a"));
    EXPECT_TRUE(service->GetOrderRecord("upload", "order-a")->held);
    EXPECT_EQ(1, CountEvents("[event 0x80000021]", "\"S-A\""));
    EXPECT_EQ(1, CountEvents("\"claimfirst\" of the user with the id 61002 in \"upload\" (" +
                                 (data / "upload" / "claimfirst").string() + ")",
                             "\"order-a\" of the user with the id 61001"));
    fs::remove_all(data / "upload" / "claimfirst");
    ASSERT_TRUE(Steps([&] { return fs::exists(data / "done" / "S-A"); }));
    EXPECT_EQ((std::vector<std::string> {PictureBytes(100, 2), "deliverycompleted"}), fwtest::SentUnder(lab, "S-A"));

    // 2. A claim delivered before sessions were bound (a record of an
    // earlier version: the bindings are gone), and a second claim waiting.
    handOverAs(kUserB, "claimsent", "S-B", {{"p.jpg", PictureBytes(100, 3)}});
    ASSERT_TRUE(Steps([&] { return fs::exists(data / "done" / "S-B"); }));
    fs::remove(data / "ledger" / "sessions");
    service = std::make_unique<CMyService>();
    service->SetClock([this] { return now.load(); });
    ASSERT_TRUE(service->LoadServiceConfig());
    EXPECT_FALSE(service->SessionOwner("S-A"));
    lab.ClearRecords();
    handOverAs(kUserA, "order-b", "S-B", {{"b1.jpg", PictureBytes(100, 5)}});
    idle();
    handOverAs(kUserB, "claimwaits", "S-B", {{"p.jpg", PictureBytes(100, 4)}});
    idle();
    EXPECT_EQ(0u, lab.RequestCount());
    ASSERT_TRUE(service->GetOrderRecord("upload", "order-b"));
    EXPECT_TRUE(service->GetOrderRecord("upload", "order-b")->held);
    // The last event names every claim, where it lies.
    const std::string events = Events();
    const std::string last = events.substr(events.rfind("[event 0x80000021]"));
    for (const std::string& claim : {"\"S-B\" of the user with the id 61002 in \"done\" (delivered) (" +
                                         (data / "done" / "S-B").string() + ")",
                                     "\"claimwaits\" of the user with the id 61002 in \"upload\" (" +
                                         (data / "upload" / "claimwaits").string() + ")",
                                     std::string("\"order-b\" of the user with the id 61001 in \"upload\"")})
        EXPECT_NE(std::string::npos, last.find(claim)) << claim << " not in " << last;
    // Held across a restart; one claim removed is not enough.
    service = std::make_unique<CMyService>();
    service->SetClock([this] { return now.load(); });
    ASSERT_TRUE(service->LoadServiceConfig());
    fs::remove_all(data / "upload" / "claimwaits");
    idle();
    EXPECT_EQ(0u, lab.RequestCount());
    fs::remove_all(data / "done" / "S-B");
    ASSERT_TRUE(Steps([&] { return fs::exists(data / "done" / "S-B"); }));
    EXPECT_EQ((std::vector<std::string> {PictureBytes(100, 5), "deliverycompleted"}), fwtest::SentUnder(lab, "S-B"));
    const auto record = service->GetOrderRecord("done", "S-B");
    ASSERT_TRUE(record);
    EXPECT_EQ(kUserA, record->owner);
    EXPECT_EQ(std::optional<uid_t>(kUserA), service->SessionOwner("S-B"));
}

// A job file without a session (empty or blank) names no order the lab
// could tell: it is refused, sends nothing and is told once.
TEST_F(UploadServiceTest, AJobWithoutASessionIsRefused)
{
    const std::pair<const char*, const char*> rows[] = {{"empty", ""}, {"blank", " \t "}};
    for (const auto& [name, session] : rows)
        HandOver(name, session, {{"a.jpg", PictureBytes(100, 1)}});
    ASSERT_TRUE(service->LoadServiceConfig());
    ASSERT_TRUE(Steps([&] { return fs::exists(data / "failed" / "empty") && fs::exists(data / "failed" / "blank"); }));
    Steps([] { return false; }, 5);
    EXPECT_EQ(0u, lab.RequestCount());
    for (const auto& [name, session] : rows) {
        EXPECT_EQ(1, CountEvents("[event 0x80000012]",
                                 std::string("Order ") + name + ": refused, its job file names no upload session"))
            << name;
        EXPECT_EQ(fw::kUploadJobFailed, LoadJob(data / "failed" / name).GetStatus()) << name;
    }
}

// What in "input" never becomes an order is cleared once it was left a day,
// without an event for each: folders without a job file, hand-overs left
// half done, stray files and links (never followed). An order is taken as
// ever, and nothing is cleared sooner.
TEST_F(UploadServiceTest, WhatNeverBecomesAnOrderIsClearedFromInputADayLater)
{
    const fs::path input = data / "input";
    fs::create_directories(input / "nojob" / "sub");
    fwtest::WriteFileBytes(input / "nojob" / "a.jpg", "a");
    fwtest::WriteFileBytes(input / "nojob" / "sub" / "b.jpg", "b");
    fs::create_directories(input / "left.tmp");
    fwtest::WriteFileBytes(input / "left.tmp" / "upload.dat", "<uploadjob/>");
    fwtest::WriteFileBytes(input / "S-1.tmp", "");
    for (int n = 2; n <= 100; ++n)
        fwtest::WriteFileBytes(input / ("S-1_" + std::to_string(n) + ".tmp"), "");
    fwtest::WriteFileBytes(input / "stray", "");
    fs::create_directories(input / ".hidden");
    // Empty, and one the service may not look into (unless it runs as root).
    fs::create_directories(input / "locked");
    fs::permissions(input / "locked", fs::perms::none);
    fs::create_directories(data / "done" / "kept");
    fwtest::WriteFileBytes(data / "done" / "kept" / "x", "kept");
    fs::create_directory_symlink(data / "done" / "kept", input / "link");
    HandOver("real", "real", {{"a.jpg", PictureBytes(100, 1)}});
    const auto entries = [&] { return std::distance(fs::directory_iterator(input), fs::directory_iterator()); };
    ASSERT_EQ(107, entries());

    now = std::time(nullptr);
    ASSERT_TRUE(service->LoadServiceConfig());
    ASSERT_TRUE(Steps([&] { return fs::exists(data / "done" / "real"); }));
    EXPECT_EQ(106, entries());
    now += 2 * 86400;
    service->ScanJobFolders();
    EXPECT_EQ(0, entries());
    EXPECT_EQ("kept", fwtest::ReadFileBytes(data / "done" / "kept" / "x"));
    EXPECT_EQ(0, CountEvents("nojob"));
    EXPECT_EQ(0, CountEvents("S-1_"));
    EXPECT_EQ(1u, lab.Finalizes().size());
}

// A stop between the move to "done" and the record's save leaves the record
// naming the order's old folder in "upload". The next start matches records
// and folders by name and owner first: the record follows its order, which
// is listed once, and a later order under the old folder name is its own.
TEST_F(UploadServiceTest, ARecordLeftBehindByAStopFollowsItsOrderAtTheNextStart)
{
    HandOver("x9", "s9", {{"a.jpg", PictureBytes(100, 1)}});
    ASSERT_TRUE(service->LoadServiceConfig());
    ASSERT_TRUE(Steps([&] { return fs::exists(data / "done" / "s9") && !service->HasOpenJob(); }));
    // The orders' records (the sessions' bindings beside them aside).
    const auto ledger = [&] {
        std::vector<fs::path> files;
        for (const auto& entry : fs::directory_iterator(data / "ledger"))
            if (entry.path().filename() != "sessions")
                files.push_back(entry.path());
        return files;
    };
    ASSERT_EQ(1u, ledger().size());
    const fs::path recordFile = ledger()[0];
    std::string text = fwtest::ReadFileBytes(recordFile);
    const std::string filed = "stage done\nfolder s9\n";
    ASSERT_NE(std::string::npos, text.find(filed)) << text;
    text.replace(text.find(filed), filed.size(), "stage upload\nfolder x9\n");
    fwtest::WriteFileBytes(recordFile, text);
    // A later order lies under the old name; root gives it to another user.
    const uid_t other = ::geteuid() == 0 ? 61003 : ::geteuid();
    HandOver("x9", "t9", {{"b.jpg", PictureBytes(100, 2)}});
    fs::rename(data / "input" / "x9", data / "upload" / "x9");
    ASSERT_EQ(0, ::chown((data / "upload" / "x9").c_str(), other, static_cast<gid_t>(-1)));

    service = std::make_unique<CMyService>();
    service->SetClock([this] { return now.load(); });
    ASSERT_TRUE(service->LoadServiceConfig());
    EXPECT_EQ(1u, ledger().size());
    const auto delivered = service->GetOrderRecord("done", "s9");
    ASSERT_TRUE(delivered);
    EXPECT_TRUE(delivered->delivered);
    EXPECT_EQ(::geteuid(), delivered->owner);
    EXPECT_FALSE(service->GetOrderRecord("upload", "x9"));

    ASSERT_TRUE(Steps([&] { return fs::exists(data / "done" / "t9"); }));
    EXPECT_EQ(2u, ledger().size());
    const auto later = service->GetOrderRecord("done", "t9");
    ASSERT_TRUE(later);
    EXPECT_EQ(other, later->owner);
    ASSERT_EQ(2u, lab.Uploads().size());
    EXPECT_EQ("t9", lab.Uploads()[1].Field("uploadsessionid"));
    EXPECT_EQ(PictureBytes(100, 2), lab.Uploads()[1].FilePart()->content);
}

// Orders go in the order they were handed over, however the folders are
// listed: an older one never waits behind a later, larger one.
TEST_F(UploadServiceTest, OrdersGoInTheOrderTheyWereHandedOver)
{
    std::vector<std::string> handedOver;
    for (const char* name : {"m-first", "b-second", "x-third", "a-fourth", "q-fifth"}) {
        std::vector<Picture> pictures;
        const int count = handedOver.empty() ? 1 : 3;
        for (int i = 0; i < count; ++i)
            pictures.push_back({std::string(name) + "-" + std::to_string(i) + ".jpg", PictureBytes(50, i)});
        HandOver(name, name, pictures);
        handedOver.push_back(name);
    }
    ASSERT_TRUE(service->LoadServiceConfig());
    ASSERT_TRUE(Steps([&] { return lab.Finalizes().size() == handedOver.size(); }, 200));
    std::vector<std::string> sent;
    for (const LabRequest& u : lab.Uploads())
        if (sent.empty() || sent.back() != u.Field("uploadsessionid"))
            sent.push_back(u.Field("uploadsessionid"));
    EXPECT_EQ(handedOver, sent);

    // After a restart, jobs waiting in "upload" go in the order the service
    // took them, whatever their job files say of when they were made.
    std::vector<std::string> left;
    for (const char* name : {"z-older", "c-newer"}) {
        now -= 10;
        HandOver(name, name, {{std::string(name) + ".jpg", PictureBytes(50, 60)}});
        left.push_back(name);
    }
    now += 20;
    service->ScanJobFolders();
    ASSERT_TRUE(fs::exists(data / "upload" / "z-older"));
    ASSERT_GT(LoadJob(data / "upload" / "z-older").GetCreated(), LoadJob(data / "upload" / "c-newer").GetCreated());
    lab.ClearRecords();
    service = std::make_unique<CMyService>();
    service->SetClock([this] { return now.load(); });
    ASSERT_TRUE(service->LoadServiceConfig());
    ASSERT_TRUE(Steps([&] { return lab.Finalizes().size() == left.size(); }, 100));
    sent.clear();
    for (const LabRequest& u : lab.Uploads())
        sent.push_back(u.Field("uploadsessionid"));
    EXPECT_EQ(left, sent);
}

// Folders the service cannot open at its start (another user's run made
// them, or something else stands in their place) are named in the log once
// and tried again at every look: once mended, the order goes without a
// restart.
TEST_F(UploadServiceTest, FoldersMendedWhileItRunsDeliverTheOrder)
{
    struct Case {
        const char* what;
        const char* reason;
        std::function<void(const fs::path&)> spoil;
    };
    const Case cases[] = {
        {"a file in its place", "it is a file, not a folder",
         [](const fs::path& f) { fwtest::WriteFileBytes(f, "not a folder"); }},
        {"a link in its place", "it is a symbolic link, not a folder",
         [this](const fs::path& f) {
             fs::create_directories(tmp / "elsewhere");
             fs::create_directory_symlink(tmp / "elsewhere", f);
         }},
    };
    int round = 0;
    for (const Case& c : cases) {
        for (const char* sub : {"input", "upload"}) {
            SCOPED_TRACE(std::string(c.what) + " for " + sub);
            fs::remove_all(data);
            fs::create_directories(data);
            fs::remove(tmp / "events.log");
            lab.ClearRecords();
            const fs::path folder = data / sub;
            c.spoil(folder);
            service = std::make_unique<CMyService>();
            service->SetClock([this] { return now.load(); });
            service->SetTickMs(5);
            const RunningService running(*service);
            ASSERT_TRUE(WaitUntil([&] { return Events().find("0x40000001") != std::string::npos; }, 10000));
            const uint64_t started = service->GetPassCount();
            for (int i = 0; i < 3; ++i) {
                service->OnUserControl(fw::SERVICE_CONTROL_SCAN_JOBS);
                const uint64_t passes = service->GetPassCount();
                ASSERT_TRUE(WaitUntil([&] { return service->GetPassCount() >= passes + 2; }, 10000));
            }
            EXPECT_GT(service->GetPassCount(), started);
            EXPECT_EQ(1, CountEvents("[event 0x80000019]", "The folder " + folder.string() + " cannot be opened by the user "));
            EXPECT_EQ(1, CountEvents(folder.string(), c.reason)) << Events();

            // Mended: what stood in its place goes, the service makes the
            // folder again at its next look and takes the order.
            fs::remove(folder);
            service->OnUserControl(fw::SERVICE_CONTROL_SCAN_JOBS);
            ASSERT_TRUE(WaitUntil([&] { return fs::is_directory(fs::symlink_status(folder)); }, 10000));
            const std::string session = "mended-" + std::to_string(round++);
            HandOver(session, session, {{"a.jpg", PictureBytes(100, 70)}});
            service->OnUserControl(fw::SERVICE_CONTROL_SCAN_JOBS);
            ASSERT_TRUE(WaitUntil([&] { return fs::exists(data / "done" / session); }, 20000)) << Events();
            EXPECT_EQ(1u, lab.Uploads().size());
            struct stat st {};
            ASSERT_EQ(0, ::lstat(folder.c_str(), &st));
            EXPECT_EQ(std::string(sub) == "input" ? 03733u : 0700u, st.st_mode & 07777);
        }
    }
}

TEST_F(UploadServiceTest, MissingPictureFailsTheOrderAndLosesNothing)
{
    HandOver("s7", "s7", {{"a.jpg", PictureBytes(100, 11)}, {"gone.jpg", ""}, {"c.jpg", PictureBytes(100, 12)}});
    ASSERT_TRUE(service->LoadServiceConfig());
    ASSERT_TRUE(Steps([&] { return fs::exists(data / "failed" / "s7"); }));
    EXPECT_EQ(2u, lab.Uploads().size());
    ASSERT_EQ(1u, lab.Finalizes().size());
    EXPECT_EQ("deliveryfailed", lab.Finalizes()[0].Field("status"));
    const CUploadJob job = LoadJob(data / "failed" / "s7");
    EXPECT_EQ(-1, job.GetStatus());
    EXPECT_EQ(-1, job.GetFiles()[1].status);
    EXPECT_EQ(PictureBytes(100, 12), fwtest::ReadFileBytes(data / "failed" / "s7" / "c.jpg"));
}

TEST_F(UploadServiceTest, MalformedJobFileGoesToFailedUnderItsOwnName)
{
    fs::create_directories(data / "input" / "broken");
    fwtest::WriteFileBytes(data / "input" / "broken" / "upload.dat", "<uploadjob><status>0</status><fi");
    fwtest::WriteFileBytes(data / "input" / "broken" / "a.jpg", "picture");
    HandOver("good", "good", {{"a.jpg", PictureBytes(100, 13)}});
    ASSERT_TRUE(service->LoadServiceConfig());
    ASSERT_TRUE(Steps([&] { return fs::exists(data / "done" / "good"); }));
    EXPECT_EQ("picture", fwtest::ReadFileBytes(data / "failed" / "broken" / "a.jpg"));
    EXPECT_EQ(1u, lab.Uploads().size());
    EXPECT_EQ(1u, lab.Finalizes().size());
}

TEST_F(UploadServiceTest, HostileJobFilesReadNothingOutsideTheirFolder)
{
    const std::string secret = "SECRET-" + PictureBytes(64, 14);
    fs::create_directories(tmp / "outside");
    fwtest::WriteFileBytes(tmp / "outside" / "secret.jpg", secret);
    // The session also tries to change the status word of the report.
    const std::string session = "../../evil&status=deliverycompleted";
    HandOver("hostile", session,
             {{"../../outside/secret.jpg", ""},
              {(tmp / "outside" / "secret.jpg").string(), ""},
              {"sub/inner.jpg", ""},
              {"fine.jpg", "fine"}});
    // A folder that is itself a link stays where it is.
    fs::create_directories(tmp / "outside" / "job");
    fwtest::WriteFileBytes(tmp / "outside" / "job" / "upload.dat", "x");
    fs::create_directory_symlink(tmp / "outside" / "job", data / "input" / "folderlink");

    ASSERT_TRUE(service->LoadServiceConfig());
    ASSERT_TRUE(Steps([&] { return fs::exists(data / "failed" / "hostile"); }));
    Steps([] { return false; }, 5);

    for (const LabRequest& r : lab.Requests()) {
        for (const auto& part : r.parts)
            EXPECT_EQ(std::string::npos, part.content.find("SECRET-")) << part.fileName;
    }
    ASSERT_EQ(1u, lab.Uploads().size());
    EXPECT_EQ("fine.jpg", lab.Uploads()[0].FilePart()->fileName);
    ASSERT_EQ(1u, lab.Finalizes().size());
    EXPECT_EQ(session, lab.Finalizes()[0].Field("uploadsessionid"));
    EXPECT_EQ("deliveryfailed", lab.Finalizes()[0].Field("status"));

    const CUploadJob job = LoadJob(data / "failed" / "hostile");
    for (const auto& f : job.GetFiles())
        EXPECT_EQ(f.filename == "fine.jpg" ? 1 : -1, f.status) << f.filename;
    EXPECT_EQ(secret, fwtest::ReadFileBytes(tmp / "outside" / "secret.jpg"));
    EXPECT_FALSE(fs::exists(tmp / "evil"));
    EXPECT_FALSE(fs::exists(data / "evil"));
    EXPECT_TRUE(fs::is_symlink(data / "input" / "folderlink"));
    EXPECT_EQ("x", fwtest::ReadFileBytes(tmp / "outside" / "job" / "upload.dat"));
}

// An order is a plain folder of regular files. One with a link, a sub-folder
// or a hard-linked file is filed under "failed" as it is: nothing in it is
// read, sent or written through, and the lab hears nothing of it.
TEST_F(UploadServiceTest, OrderWithLinksOrSubFoldersIsRefusedAndChangesNothingOutside)
{
    const fs::path outside = tmp / "outside";
    fs::create_directories(outside);
    const std::string secret = "SECRET-" + PictureBytes(64, 30);
    fwtest::WriteFileBytes(outside / "secret.jpg", secret);
    fwtest::WriteFileBytes(outside / "victim.txt", "victim");
    CUploadJob other;
    other.SetSession("other");
    ASSERT_EQ(1, other.Save(outside / "upload.dat"));
    const std::string otherJob = fwtest::ReadFileBytes(outside / "upload.dat");

    struct Case {
        const char* order;
        std::function<void(const fs::path&)> plant;
    };
    const Case cases[] = {
        // The finalize answer and the job file would be written through these.
        {"finalize-link", [&](const fs::path& f) { fs::create_symlink(outside / "victim.txt", f / "finalize.txt"); }},
        {"job-link",
         [&](const fs::path& f) {
             fs::remove(f / "upload.dat");
             fs::create_symlink(outside / "upload.dat", f / "upload.dat");
         }},
        // A picture the job file names, as a link to a file outside.
        {"picture-link",
         [&](const fs::path& f) {
             fs::remove(f / "a.jpg");
             fs::create_symlink(outside / "secret.jpg", f / "a.jpg");
         }},
        {"hard-link",
         [&](const fs::path& f) {
             fs::remove(f / "a.jpg");
             fs::create_hard_link(outside / "secret.jpg", f / "a.jpg");
         }},
        {"sub-folder", [&](const fs::path& f) { fs::create_directories(f / "sub"); }},
        {"fifo", [&](const fs::path& f) { ASSERT_EQ(0, ::mkfifo((f / "b.jpg").c_str(), 0600)); }},
    };
    for (const Case& c : cases) {
        const fs::path folder = HandOver(std::string(c.order) + ".tmp2", c.order, {{"a.jpg", PictureBytes(100, 31)}});
        c.plant(folder);
        fs::rename(folder, data / "input" / c.order);
    }
    ASSERT_TRUE(service->LoadServiceConfig());
    ASSERT_TRUE(Steps([&] {
        return std::all_of(std::begin(cases), std::end(cases),
                           [&](const Case& c) { return fs::exists(fs::symlink_status(data / "failed" / c.order)); });
    }));
    Steps([] { return false; }, 5);

    EXPECT_EQ(0u, lab.RequestCount());
    EXPECT_EQ("victim", fwtest::ReadFileBytes(outside / "victim.txt"));
    EXPECT_EQ(secret, fwtest::ReadFileBytes(outside / "secret.jpg"));
    EXPECT_EQ(otherJob, fwtest::ReadFileBytes(outside / "upload.dat"));
    EXPECT_TRUE(fs::is_symlink(data / "failed" / "finalize-link" / "finalize.txt"));
    EXPECT_TRUE(fs::is_symlink(data / "failed" / "job-link" / "upload.dat"));
    const std::string events = Events();
    for (const Case& c : cases)
        EXPECT_NE(std::string::npos, events.find(std::string("Order ") + c.order + ": refused")) << c.order;
}

TEST_F(UploadServiceTest, RefusesToStartWithoutADataFolder)
{
    for (const char* value : {"", "relative/data"}) {
        if (*value)
            ASSERT_TRUE(service->WriteParamString("Settings", "DataPath", value));
        else
            ASSERT_TRUE(service->WriteParamString("Settings", "DataPath", std::nullopt));
        service->SetTickMs(1);
        EXPECT_FALSE(service->LoadServiceConfig());
        try {
            service->RunService({});
            ADD_FAILURE() << "started without a data folder";
        } catch (const fw::CNTServiceTerminateException& e) {
            EXPECT_EQ(fw::kExitConfiguration, e.m_win32ExitCode);
        }
        EXPECT_FALSE(fs::exists(fs::current_path() / "relative"));
    }
    EXPECT_NE(std::string::npos, Events().find("DataPath"));
    EXPECT_EQ(std::string::npos, Events().find("0x40000001"));   // never reported as started
}

// A pause is reported and honoured whenever it comes: also one asked for
// between the started event and the loop's first pass.
TEST_F(UploadServiceTest, RunLoopHonoursPauseScanAndStop)
{
    for (const bool beforeFirstPass : {false, true}) {
        SCOPED_TRACE(beforeFirstPass ? "paused before the first pass" : "paused while running");
        const std::string session = beforeFirstPass ? "s8-early" : "s8";
        const size_t requestsBefore = lab.RequestCount();
        if (beforeFirstPass) {
            service = std::make_unique<CMyService>();
            service->SetClock([this] { return now.load(); });
            service->SetHttpLimits(2000, 2);
        }
        service->SetTickMs(20);
        if (beforeFirstPass)
            service->OnControlPause();
        RunningService running(*service);
        ASSERT_TRUE(WaitUntil([&] { return CountEvents("0x40000001", "") == static_cast<int>(beforeFirstPass) + 1; },
                              30000));

        if (!beforeFirstPass)
            service->OnControlPause();
        // Paused as it shows, and told by then.
        ASSERT_TRUE(WaitUntil([&] { return service->GetStatus().currentState == fw::SERVICE_PAUSED; }, 30000));
        EXPECT_EQ(static_cast<int>(beforeFirstPass) + 1, CountEvents("0x40000004", "")) << Events();
        HandOver(session, session, {{"a.jpg", PictureBytes(100, 15)}});
        service->OnUserControl(fw::SERVICE_CONTROL_SCAN_JOBS);
        // Passes that would have taken the order, had the service not been paused.
        const uint64_t passes = service->GetPassCount();
        ASSERT_TRUE(WaitUntil([&] { return service->GetPassCount() >= passes + 3; }, 30000));
        EXPECT_EQ(requestsBefore, lab.RequestCount());
        EXPECT_TRUE(fs::exists(data / "input" / session));

        // The scan asked for while paused runs right after continue.
        service->OnControlContinue();
        ASSERT_TRUE(WaitUntil([&] { return service->GetStatus().currentState == fw::SERVICE_RUNNING; }, 30000));
        EXPECT_EQ(static_cast<int>(beforeFirstPass) + 1, CountEvents("0x40000005", ""));
        EXPECT_TRUE(WaitUntil([&] { return fs::exists(data / "done" / session); }, 30000));
        running.Stop();
        EXPECT_EQ(static_cast<int>(beforeFirstPass) + 1, CountEvents("0x40000005", ""));
        EXPECT_EQ(static_cast<int>(beforeFirstPass) + 1, CountEvents("0x40000003", ""));
    }
}

// A desktop user asks right after a hand-over, while the service takes it,
// beside 100,000 folders another user left in "input": every whole answer
// lists the order, and an answer its time cut short says so.
TEST_F(UploadServiceTest, TheAskersHandOverIsListedBesideAHundredThousandForeignFolders)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to hand folders over as another user";
    constexpr uid_t kAsker = 54321;
    constexpr int kForeign = 100000;
    // In memory where it can be: some disks take minutes to remove so many folders.
    std::string shm = "/dev/shm/fwtest-XXXXXX";
    if (::mkdtemp(shm.data())) {
        data = fs::path(shm) / "data";
        ASSERT_TRUE(service->WriteParamString("Settings", "DataPath", data.string()));
    } else {
        shm.clear();
    }
    struct RemoveAtEnd {
        std::string folder;
        ~RemoveAtEnd()
        {
            std::error_code ec;
            if (!folder.empty())
                fs::remove_all(folder, ec);
        }
    } removeAtEnd {shm};
    const auto foreign = [&](int i) { return data / "input" / ("other-" + std::to_string(i)); };
    fs::create_directories(data / "input");
    for (int i = 0; i < kForeign; ++i)
        ASSERT_EQ(0, ::mkdir(foreign(i).c_str(), 0700));
    const auto ask = [&](fw::UploadJobListNotes& notes) {
        std::string answer;
        std::vector<fw::UploadJobSummary> jobs;
        EXPECT_EQ(0, service->AnswerQuery(fw::SERVICE_QUERY_UPLOAD_JOBS, kAsker, false, answer));
        EXPECT_TRUE(fw::ParseUploadJobSummaries(answer, jobs, &notes)) << answer;
        std::vector<std::string> sessions;
        for (const auto& job : jobs)
            sessions.push_back(job.session);
        return sessions;
    };

    service->SetTickMs(20);
    RunningService running(*service);
    ASSERT_TRUE(WaitUntil([&] { return Events().find("0x40000001") != std::string::npos; }, 30000));
    // No time to look at anything: the answer says it is not whole.
    service->SetQueryBudgetMs(0);
    fw::UploadJobListNotes notes;
    HandOver("mine-0", "mine-0", {{"a.jpg", PictureBytes(100, 60)}}, "/finalize", kAsker);
    EXPECT_TRUE(ask(notes).empty());
    EXPECT_FALSE(notes.whole);
    service->SetQueryBudgetMs(500);

    int listed = 0;
    for (int round = 1; round <= 5; ++round) {
        const std::string name = "mine-" + std::to_string(round);
        HandOver(name, name, {{"a.jpg", PictureBytes(100, 60 + round)}}, "/finalize", kAsker);
        service->OnUserControl(fw::SERVICE_CONTROL_SCAN_JOBS);
        // As the program asks: again while the answer is cut short.
        for (int asked = 0; asked < 50; ++asked) {
            const std::vector<std::string> sessions = ask(notes);
            const bool has = std::find(sessions.begin(), sessions.end(), name) != sessions.end();
            EXPECT_TRUE(has || !notes.whole) << name << " missing from a whole answer";
            if (has) {
                ++listed;
                break;
            }
            if (notes.whole)
                break;
        }
        EXPECT_EQ("", notes.unreadableFolder);
        EXPECT_EQ((tmp / "events.log").string(), notes.logPlace);
    }
    running.Stop();
    EXPECT_EQ(5, listed);
}

// An order handed over while another uploads is taken up right after it,
// not at the five-minute look, whatever order the folders are listed in.
TEST_F(UploadServiceTest, HandOverDuringAnUploadIsTakenUpAfterIt)
{
    HandOver("first", "first", {{"a.jpg", PictureBytes(1000, 40)}, {"b.jpg", PictureBytes(1000, 41)}});
    // A name that "upload" lists after "first", where the walk of "upload" ends.
    fs::create_directories(data / "upload");
    fs::create_directories(data / "upload" / "first");
    std::string later;
    for (int i = 0; i < 200 && later.empty(); ++i) {
        const std::string name = "second-" + std::to_string(i);
        fs::create_directory(data / "upload" / name);
        std::vector<std::string> listed;
        for (const auto& entry : fs::directory_iterator(data / "upload"))
            listed.push_back(entry.path().filename().string());
        if (std::find(listed.begin(), listed.end(), "first") < std::find(listed.begin(), listed.end(), name))
            later = name;
        fs::remove(data / "upload" / name);
    }
    fs::remove(data / "upload" / "first");
    if (later.empty())
        GTEST_SKIP() << "this file system lists every new folder before an older one";

    LabFault slow;
    slow.delayMs = 300;
    lab.FailNext(1, slow, "/upload");
    service->SetTickMs(5);
    std::thread run([this] { service->RunService({}); });
    ASSERT_TRUE(lab.WaitForStarted(1, 10000));   // "first" is open and uploading
    HandOver(later, later, {{"c.jpg", PictureBytes(1000, 42)}});
    service->OnUserControl(fw::SERVICE_CONTROL_SCAN_JOBS);
    const uint64_t woken = service->GetPassCount();
    const bool done = WaitUntil([&] { return fs::exists(data / "done" / later); }, 20000);
    const uint64_t passes = service->GetPassCount() - woken;
    service->OnControlStop();
    run.join();
    ASSERT_TRUE(done);
    EXPECT_TRUE(fs::exists(data / "done" / "first"));
    // Well before the idle look (300 passes).
    EXPECT_LT(passes, 100u);
}

// A job whose folder cannot be filed is not retried at every pass: one event,
// then the next try on the pass schedule.
TEST_F(UploadServiceTest, FolderThatCannotBeFiledIsLoggedOnceAndTriedAnHourLater)
{
    HandOver("stuck", "stuck", {{"a.jpg", PictureBytes(100, 43)}});
    ASSERT_TRUE(service->LoadServiceConfig());
    fs::remove(data / "done");
    fwtest::WriteFileBytes(data / "done", "not a folder");

    ASSERT_TRUE(Steps([&] { return lab.Finalizes().size() == 1 && !service->HasOpenJob(); }));
    int opened = 0;
    for (int i = 0; i < 20; ++i) {
        service->ProcessQueueStep();
        opened += service->HasOpenJob();
    }
    EXPECT_EQ(0, opened);
    EXPECT_EQ(1, CountEvents("[event 0x80000018]", "Order stuck"));
    EXPECT_TRUE(fs::exists(data / "upload" / "stuck"));

    fs::remove(data / "done");
    fs::create_directory(data / "done");
    now += 3600;
    ASSERT_TRUE(Steps([&] { return fs::exists(data / "done" / "stuck"); }));
    EXPECT_EQ(1u, lab.Finalizes().size());   // reported once
    EXPECT_EQ(1, CountEvents("[event 0x80000018]"));
}

// What happens to an order is in the event log: one event naming it, once
// for what repeats at every look.
TEST_F(UploadServiceTest, EachMishapOfAnOrderWritesOneEventNamingIt)
{
    LabFault refuse;
    refuse.status = 500;
    lab.SetFault("/upload", refuse);
    HandOver("refused-upload", "refused-upload", {{"a.jpg", PictureBytes(100, 44)}, {"b.jpg", PictureBytes(100, 45)}});
    ASSERT_TRUE(service->LoadServiceConfig());
    ASSERT_TRUE(Steps([&] { return lab.RequestCount() == 2 && !service->HasOpenJob(); }));
    EXPECT_EQ(1, CountEvents("[event 0x80000016]", "Order refused-upload: 2 picture(s)"));
    EXPECT_EQ(1, CountEvents("HTTP status 500"));
    lab.ClearFaults();
    fs::remove_all(data / "upload" / "refused-upload");

    LabFault badGateway;
    badGateway.status = 502;
    lab.FailNext(1, badGateway, "/finalize");
    HandOver("refused-report", "refused-report", {{"a.jpg", PictureBytes(100, 46)}});
    ASSERT_TRUE(Steps([&] { return lab.Finalizes().empty() && lab.RequestCount() == 4 && !service->HasOpenJob(); }));
    EXPECT_EQ(1, CountEvents("[event 0x80000017]", "Order refused-report"));
    fs::remove_all(data / "upload" / "refused-report");

    fs::create_directories(data / "input" / "unreadable");
    fwtest::WriteFileBytes(data / "input" / "unreadable" / "upload.dat", "not xml");
    ASSERT_TRUE(Steps([&] { return fs::exists(data / "failed" / "unreadable"); }));
    EXPECT_EQ(1, CountEvents("[event 0x80000014]", "Order unreadable"));

    // Repeating at every look: written once.
    fs::create_directories(tmp / "elsewhere");
    fs::create_directory_symlink(tmp / "elsewhere", data / "input" / "linked");
    fs::create_directories(data / "input" / "nojob");
    for (int i = 0; i < 5; ++i)
        service->ScanJobFolders();
    EXPECT_EQ(1, CountEvents("[event 0x80000013]", "Order linked"));
    // A folder without a job file writes none: it is cleared a day later.
    EXPECT_EQ(0, CountEvents("Order nojob"));
    EXPECT_TRUE(fs::is_symlink(data / "input" / "linked"));
}

// A job file that cannot be saved (a full disk) is reported, once per order.
TEST_F(UploadServiceTest, JobFileThatCannotBeSavedIsReported)
{
    std::vector<Picture> pictures;
    for (int i = 0; i < 12; ++i)
        pictures.push_back({"p" + std::to_string(i) + ".jpg", PictureBytes(100, 50 + i)});
    HandOver("full", "full", pictures);
    ASSERT_TRUE(service->LoadServiceConfig());
    ASSERT_TRUE(Steps([&] { return service->HasOpenJob(); }));

    // Files may grow no further than the event log will: the job file
    // cannot be written, as on a full disk.
    ::signal(SIGXFSZ, SIG_IGN);
    rlimit old {};
    ASSERT_EQ(0, ::getrlimit(RLIMIT_FSIZE, &old));
    const uint64_t jobBytes = fs::file_size(data / "upload" / "full" / "upload.dat");
    rlimit limit = old;
    limit.rlim_cur = jobBytes / 2;
    ASSERT_GT(limit.rlim_cur, 0u);
    fwtest::WriteFileBytes(tmp / "events.log", "");   // room for the events
    ASSERT_EQ(0, ::setrlimit(RLIMIT_FSIZE, &limit));
    const bool filed = Steps([&] { return fs::exists(data / "done" / "full"); });
    ::setrlimit(RLIMIT_FSIZE, &old);
    ::signal(SIGXFSZ, SIG_DFL);
    ASSERT_TRUE(filed);
    EXPECT_EQ(1, CountEvents("[event 0x80000015]", "Order full: the job file cannot be saved"));
}

// The real program, killed in the middle of an upload and started again.
// Every request ends, whatever the address does: one that crawls below the
// low-speed limit, one that keeps going past the whole exchange's time, one
// whose answer grows past what a lab says. The picture counts as a failed
// attempt of this pass; the limits are the service's parameters.
TEST_F(UploadServiceTest, EveryRequestEndsInItsTimeAndWithinItsAnswer)
{
    using Pace = fwtest::CrawlingServer::Pace;
    const struct {
        const char* what;
        Pace pace;
        int requestTimeout, lowSpeedLimit, lowSpeedTime;
        const char* why;
    } cases[] = {
        {"crawl", Pace::Trickle, 600, 100, 1, "Less than 100 bytes/sec transferred the last 1 seconds"},
        // The time-out is seen at the next look at the request, a moment after it.
        {"steady", Pace::Steady, 2, 100, 600, "Operation timed out after "},
        {"flood", Pace::Flood, 600, 100, 600, "the answer is longer than 65536 bytes"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fwtest::CrawlingServer crawler(c.pace);
        ASSERT_TRUE(crawler.Started());
        ASSERT_TRUE(service->WriteParamInt("Settings", "RequestTimeout", c.requestTimeout));
        ASSERT_TRUE(service->WriteParamInt("Settings", "LowSpeedLimit", c.lowSpeedLimit));
        ASSERT_TRUE(service->WriteParamInt("Settings", "LowSpeedTime", c.lowSpeedTime));
        service = std::make_unique<CMyService>();
        service->SetClock([this] { return now.load(); });
        const fs::path folder = HandOver(c.what, c.what, {{"a.jpg", PictureBytes(100, 90)}});
        CUploadJob job = LoadJob(folder);
        job.SetUrl(crawler.Url("/upload"));
        ASSERT_EQ(1, job.Save(folder / "upload.dat"));
        ASSERT_TRUE(service->LoadServiceConfig());

        ASSERT_TRUE(Steps([&] {
            return crawler.Connections() == 1 && !service->HasOpenJob() && service->GetParkedJobCount() == 0;
        }));
        EXPECT_EQ(fw::kUploadFileFailedAttempt, LoadJob(data / "upload" / c.what).GetFiles()[0].status);
        EXPECT_EQ(1, CountEvents("[event 0x80000016]", std::string("Order ") + c.what + ": 1 picture(s)"));
        EXPECT_EQ(1, CountEvents(std::string("Order ") + c.what + ":", c.why));
        EXPECT_TRUE(WaitUntil([&] { return crawler.Open() == 0; }, 10000));
    }
}

// One user's upload or report crawls: another user's order goes meanwhile,
// and the stop ends the service at once, the crawling request cancelled and
// nothing of it recorded as done or failed.
TEST_F(UploadServiceTest, OneUsersCrawlingAddressHoldsNoOtherOrderAndTheStopEndsIt)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to hand folders to other users";
    constexpr uid_t kUserA = 61001, kUserB = 61002;
    for (const std::string crawls : {"upload", "report"}) {
        SCOPED_TRACE(crawls);
        fwtest::CrawlingServer crawler(fwtest::CrawlingServer::Pace::Trickle);
        ASSERT_TRUE(crawler.Started());
        data = tmp / ("data-" + crawls);
        service = std::make_unique<CMyService>();
        ASSERT_TRUE(service->WriteParamString("Settings", "DataPath", data.string()));
        service->SetClock([this] { return now.load(); });
        // Limits that let the crawl go on for as long as the test looks, and
        // end it should the stop not.
        CMyService::HttpLimits limits;
        limits.connectTimeoutMs = 2000;
        limits.requestTimeoutMs = 120000;
        limits.lowSpeedBytes = 1;
        service->SetHttpLimits(limits);
        service->SetTickMs(20);

        const std::string slow = "a-slow-" + crawls;
        const fs::path folder = HandOver(slow, slow, {{"a.jpg", PictureBytes(100, 91)}});
        CUploadJob job = LoadJob(folder);
        if (crawls == "upload")
            job.SetUrl(crawler.Url("/upload"));
        else
            job.SetFinalizeUrl(crawler.Url("/finalize"));
        ASSERT_EQ(1, job.Save(folder / "upload.dat"));
        ASSERT_EQ(0, ::chown(folder.c_str(), kUserA, 0));

        std::atomic<bool> ended {false};
        std::thread run([&] {
            service->RunService({});
            ended = true;
        });
        const bool crawling = WaitUntil([&] { return crawler.Connections() == 1; }, 30000);
        const std::string other = "b-one-" + crawls;
        ASSERT_EQ(0, ::chown(HandOver(other, other, {{"b.jpg", PictureBytes(100, 92)}}).c_str(), kUserB, 0));
        service->OnUserControl(fw::SERVICE_CONTROL_SCAN_JOBS);
        const bool sent = WaitUntil([&] { return fs::exists(data / "done" / other); }, 60000);
        const int stillCrawling = crawler.Open();

        service->OnControlStop();
        const bool stopped = WaitUntil([&] { return ended.load(); }, 30000);
        run.join();
        ASSERT_TRUE(crawling);
        EXPECT_TRUE(sent);
        EXPECT_EQ(1, stillCrawling);
        EXPECT_TRUE(stopped);
        EXPECT_TRUE(WaitUntil([&] { return crawler.Open() == 0; }, 10000));

        // The crawling order waits as it was for the next start: its picture
        // sent or not, its report not made; no failure told of it.
        const CUploadJob left = LoadJob(data / "upload" / slow);
        EXPECT_EQ(crawls == "upload" ? 0 : fw::kUploadFileUploaded, left.GetFiles()[0].status);
        EXPECT_FALSE(left.IsFinalized());
        EXPECT_EQ(0, CountEvents("Order " + slow));
        std::vector<std::string> reports;
        for (const LabRequest& f : lab.Finalizes())
            reports.push_back(f.Field("uploadsessionid"));
        EXPECT_NE(reports.end(), std::find(reports.begin(), reports.end(), other));
        EXPECT_EQ(reports.end(), std::find(reports.begin(), reports.end(), slow));
    }
}

// One user's queue is bounded: past the limit that user's further orders
// stay in "input", told once, while another user's order is taken; they are
// taken as the queued ones go.
TEST_F(UploadServiceTest, OneUsersQueueIsBoundedAndTheRestWaitsInInput)
{
    ASSERT_TRUE(service->WriteParamInt("Settings", "MaxQueuedOrders", 3));
    std::vector<std::string> names;
    for (int i = 0; i < 5; ++i) {
        names.push_back("a-" + std::to_string(i));
        HandOver(names.back(), names.back(), {{"a.jpg", PictureBytes(50, 93 + i)}});
    }
    const bool otherUser = ::geteuid() == 0;
    if (otherUser) {
        names.push_back("b-one");
        ASSERT_EQ(0, ::chown(HandOver("b-one", "b-one", {{"b.jpg", PictureBytes(50, 99)}}).c_str(), 61002, 0));
    }
    ASSERT_TRUE(service->LoadServiceConfig());
    for (int i = 0; i < 3; ++i)
        service->ScanJobFolders();
    int queued = 0, held = 0;
    for (int i = 0; i < 5; ++i) {
        queued += fs::exists(data / "upload" / names[static_cast<size_t>(i)]);
        held += fs::exists(data / "input" / names[static_cast<size_t>(i)]);
    }
    EXPECT_EQ(3, queued);
    EXPECT_EQ(2, held);
    EXPECT_EQ(otherUser, fs::exists(data / "upload" / "b-one"));
    EXPECT_EQ(1, CountEvents("[event 0x8000001B]", "stays in \"input\": its user"));
    EXPECT_EQ(1, CountEvents("has 3 orders waiting in \"upload\""));

    ASSERT_TRUE(Steps([&] {
        return std::all_of(names.begin(), names.end(), [&](const std::string& n) { return fs::exists(data / "done" / n); });
    }, 200));
    EXPECT_EQ(names.size(), lab.Finalizes().size());
}

TEST_F(UploadServiceTest, KilledMidUploadAndRestartedCompletesTheOrderOnce)
{
    // The build folder: FW_BINARY_DIR, else two levels above this test program.
    fs::path binaryDir;
    if (const char* dir = std::getenv("FW_BINARY_DIR"); dir && *dir)
        binaryDir = dir;
    else
        binaryDir = fs::read_symlink("/proc/self/exe").parent_path().parent_path().parent_path();
    const std::string program = (binaryDir / "service" / "dockferry").string();
    ASSERT_TRUE(fs::exists(program)) << program;

    std::vector<Picture> pictures;
    for (int i = 0; i < 3; ++i)
        pictures.push_back({"p" + std::to_string(i) + ".jpg", PictureBytes(300000 + i, 20 + i)});
    HandOver("s9", "s9", pictures);

    // On this test's user, whatever accounts the machine has.
    std::string account = fwtest::OwnAccountSwitch();
    // What the run prints: a line for each order's pass.
    const fs::path printed = data.parent_path() / "debug.out";
    auto start = [&] {
        pid_t pid = 0;
        char* argv[] = {const_cast<char*>(program.c_str()), const_cast<char*>("-debug"), account.data(), nullptr};
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, printed.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        EXPECT_EQ(0, posix_spawn(&pid, program.c_str(), &actions, nullptr, argv, environ));
        posix_spawn_file_actions_destroy(&actions);
        return pid;
    };
    auto waitExit = [](pid_t pid) {
        int status = 0;
        for (int i = 0; i < 1000; ++i) {
            if (waitpid(pid, &status, WNOHANG) == pid)
                return status;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
        return -1;
    };

    pid_t pid = start();
    ASSERT_GT(pid, 0);
    ASSERT_TRUE(lab.WaitForRequests(1, 15000));
    LabFault slow;
    slow.delayMs = 3000;
    lab.FailNext(1, slow, "/upload");
    ASSERT_TRUE(lab.WaitForStarted(2, 15000));   // the second picture is on its way
    kill(pid, SIGKILL);
    int status = waitExit(pid);
    ASSERT_TRUE(WIFSIGNALED(status));
    {
        // The job file holds the state after the last finished picture.
        const CUploadJob killed = LoadJob(data / "upload" / "s9");
        EXPECT_EQ(1, killed.GetFiles()[0].status);
        EXPECT_EQ(0, killed.GetFiles()[1].status);
    }

    pid = start();
    ASSERT_GT(pid, 0);
    const bool done = WaitUntil([&] { return fs::exists(data / "done" / "s9"); }, 30000);
    kill(pid, SIGINT);
    status = waitExit(pid);
    ASSERT_TRUE(done);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_NE(fwtest::ReadFileBytes(printed).find(" Order s9: 3 of 3 pictures sent; delivered.\n"), std::string::npos)
        << fwtest::ReadFileBytes(printed);

    std::map<std::string, int> received;
    for (const LabRequest& u : lab.Uploads()) {
        const auto* file = u.FilePart();
        ASSERT_NE(nullptr, file);
        ++received[file->fileName];
        const auto it = std::find_if(pictures.begin(), pictures.end(),
                                     [&](const Picture& p) { return p.name == file->fileName; });
        ASSERT_NE(pictures.end(), it);
        EXPECT_EQ(it->bytes, file->content) << file->fileName;
    }
    // Only the picture under way when it was killed goes twice.
    int again = 0;
    for (const Picture& p : pictures) {
        EXPECT_GE(received[p.name], 1) << p.name;
        again += received[p.name] - 1;
    }
    EXPECT_LE(again, 1);
    ASSERT_EQ(1u, lab.Finalizes().size());
    EXPECT_EQ("deliverycompleted", lab.Finalizes()[0].Field("status"));
    for (const Picture& p : pictures)
        EXPECT_EQ(p.bytes, fwtest::ReadFileBytes(data / "done" / "s9" / p.name));
}

} // namespace

namespace {

// A person without systemd finds every switch, and how to run the service as its own user, in -help.
TEST(UploadServiceHelp, ListsEverySwitch)
{
    fw::CMyService service;
    std::string program = "dockferry", help = "-help";
    char* argv[] = {program.data(), help.data(), nullptr};
    ::testing::internal::CaptureStdout();
    EXPECT_EQ(0, fw::RunServiceProgram(service, 2, argv));
    const std::string output = ::testing::internal::GetCapturedStdout();
    for (const char* word : {"-install", "-uninstall", "-remove", "-start", "-stop", "-pause", "-continue", "-debug",
                             "-app", "-application", "-console", "-help", "-?", "-auto", "-silent", "-T:", "-U:",
                             "-P:", "-SN:", "-SDN:", "-SD:", "-SCL:", "own user"})
        EXPECT_NE(std::string::npos, output.find(word)) << word << "\n" << output;
}

} // namespace
