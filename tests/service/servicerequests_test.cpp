// The upload service's requests against a lab on 127.0.0.1: what a stop does
// to a request the lab is answering, and how one user's unreachable address
// weighs on another user's order.

#include "common/refusingport.h"
#include "service/myservice.h"

#include "core/shared/xmlfile.h"
#include "tools/labserver.h"

#include "common/randombytes.h"
#include "common/tempdir.h"

#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

namespace {

using fw::CMyService;
using fw::CUploadJob;
using fw::CUploadJobFile;
namespace fs = std::filesystem;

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

using fwtest::RefusingPort;

class ServiceRequestsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        setenv("FW_COMMON_CONFIG_DIR", (tmp / "conf").c_str(), 1);
        setenv("FW_SERVICE_RUNTIME_DIR", (tmp / "run").c_str(), 1);
        setenv("FW_EVENT_LOG_FILE", (tmp / "events.log").c_str(), 1);
        ASSERT_TRUE(lab.Start());
        ASSERT_TRUE(xml.ok());
        UseDataFolder("data");
    }

    void UseDataFolder(const std::string& name)
    {
        data = tmp / name;
        service = NewService();
    }

    std::unique_ptr<CMyService> NewService()
    {
        auto s = std::make_unique<CMyService>();
        EXPECT_TRUE(s->WriteParamString("Settings", "DataPath", data.string()));
        s->SetClock([this] { return now.load(); });
        s->SetHttpLimits(2000, 30);
        return s;
    }

    // The desktop program's hand-over of pictures of a few bytes each, given to owner when set.
    fs::path HandOver(const std::string& name, const std::string& uploadUrl, int pictures,
                      uid_t owner = static_cast<uid_t>(-1), size_t bytes = 300)
    {
        const fs::path temp = data / "input" / (name + ".tmp");
        fs::create_directories(temp);
        CUploadJob job([this] { return now.load(); });
        job.SetSession(name);
        job.SetUrl(uploadUrl);
        job.SetFinalizeUrl(lab.Url("/finalize"));
        for (int i = 0; i < pictures; ++i) {
            const std::string file = "p" + std::to_string(i) + ".jpg";
            fwtest::WriteFileBytes(temp / file, fwtest::XorShiftBytes(bytes, 7u + static_cast<uint32_t>(i)));
            CUploadJobFile f(now.load());
            f.filename = file;
            job.AddFile(f);
        }
        EXPECT_EQ(1, job.Save(temp / "upload.dat"));
        if (owner != static_cast<uid_t>(-1)) {
            EXPECT_EQ(0, ::chown(temp.c_str(), owner, 0));
        }
        fs::rename(temp, data / "input" / name);
        return data / "input" / name;
    }

    int CountEvents(const std::string& a, const std::string& b = {})
    {
        int n = 0;
        const std::string events = fwtest::ReadFileBytes(tmp / "events.log");
        for (size_t start = 0; start < events.size();) {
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

    // Steps until done holds; how many it took, or -1 past maxSteps.
    int StepsUntil(const std::function<bool()>& done, int maxSteps = 400)
    {
        for (int i = 0; i < maxSteps; ++i) {
            if (done())
                return i;
            service->ProcessQueueStep();
        }
        return done() ? maxSteps : -1;
    }

    fwtest::TempDir tmp;
    fs::path data;
    fw::CLabServer lab;
    std::atomic<int64_t> now {1700000000};
    std::unique_ptr<CMyService> service;
    fw::XmlPlatformScope xml;
};

// The stop comes while the lab, which has a picture or the report whole,
// holds its answer. Answered within the grace, the answer is taken in; held
// past it, a picture goes again at the next start, the report never: it is
// on record before it went, and the next start files the order, telling
// the administrator. Either way each request of the order reaches the lab
// once.
TEST_F(ServiceRequestsTest, AStopLetsTheLabAnswerWhatItHasAndNeverReportsTwice)
{
    const struct {
        const char* name;
        const char* held;   // "/upload" or "/finalize"
        int holdMs;
        long graceMs;
    } rows[] = {
        {"picture-answered", "/upload", 1000, 5000},
        {"report-answered", "/finalize", 1000, 5000},
        {"report-past-grace", "/finalize", 2500, 200},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // The lab's side, shared with its routes, which may outlive the row.
        struct Lab {
            std::mutex lock;
            std::map<std::string, int> received;   // path and file (or status) -> times the lab had it whole
            std::atomic<bool> holding {false};
            bool heldOnce = false;
        };
        const auto side = std::make_shared<Lab>();
        const auto route = [side, held = std::string(row.held), holdMs = row.holdMs](const std::string& path) {
            return [side, held, holdMs, path](const fw::LabRequest& r, fw::LabAnswer& a) {
                bool hold = false;
                {
                    std::lock_guard guard(side->lock);
                    ++side->received[path + " " + (r.FilePart() ? r.FilePart()->fileName : r.Field("status"))];
                    hold = path == held && !side->heldOnce;
                    side->heldOnce = side->heldOnce || hold;
                }
                if (hold) {
                    side->holding = true;
                    std::this_thread::sleep_for(std::chrono::milliseconds(holdMs));
                }
                a.body = "OK";
            };
        };
        lab.AddRoute("POST", "/upload", route("/upload"));
        lab.AddRoute("POST", "/finalize", route("/finalize"));

        UseDataFolder(std::string("data-") + row.name);
        CMyService::HttpLimits limits;
        limits.connectTimeoutMs = 2000;
        limits.requestTimeoutMs = 60000;
        limits.answerGraceMs = row.graceMs;
        service->SetHttpLimits(limits);
        service->SetTickMs(20);
        HandOver(row.name, lab.Url("/upload"), 3);

        std::atomic<bool> ended {false};
        std::thread run([&] {
            service->RunService({});
            ended = true;
        });
        const bool held = WaitUntil([&] { return side->holding.load(); }, 60000);
        service->OnControlStop();
        const bool stopped = WaitUntil([&] { return ended.load(); }, 60000);
        run.join();
        ASSERT_TRUE(held);
        ASSERT_TRUE(stopped);

        // The next start finishes the order.
        service = NewService();
        ASSERT_TRUE(service->LoadServiceConfig());
        ASSERT_LE(0, StepsUntil([&] { return fs::exists(data / "done" / row.name); }));

        std::lock_guard guard(side->lock);
        for (const char* file : {"p0.jpg", "p1.jpg", "p2.jpg"})
            EXPECT_EQ(1, side->received["/upload " + std::string(file)]) << file;
        EXPECT_EQ(1, side->received["/finalize deliverycompleted"]);
        EXPECT_EQ(4u, side->received.size());
        const bool pastGrace = row.graceMs < row.holdMs;
        EXPECT_EQ(pastGrace ? 1 : 0, CountEvents("[event 0x80000030]", std::string("Order ") + row.name));
        EXPECT_EQ(pastGrace, !fs::exists(data / "done" / row.name / "finalize.txt"));
    }
}

// A lab that takes the whole report and breaks the connection without an
// answer may have it: the order is filed with one event, and the report is
// not sent again, neither at once nor an hour later.
TEST_F(ServiceRequestsTest, AReportThatWentOutWholeWithoutAnAnswerIsNotSentAgain)
{
    fw::LabFault cut;
    cut.cut = true;
    cut.cutAfterBytes = 1 << 20;   // after the whole body
    lab.FailNext(1, cut, "/finalize");
    HandOver("silent", lab.Url("/upload"), 1);
    ASSERT_TRUE(service->LoadServiceConfig());
    ASSERT_LE(0, StepsUntil([&] { return fs::exists(data / "done" / "silent"); }));
    now += 2 * fw::kUploadRetrySeconds;
    service->OnUserControl(fw::SERVICE_CONTROL_SCAN_JOBS);
    StepsUntil([] { return false; }, 5);
    EXPECT_EQ(1u, lab.StartedCount("/finalize"));
    EXPECT_EQ(1, CountEvents("[event 0x80000030]", "Order silent: the report \"deliverycompleted\" went out whole"));
    CUploadJob filed;
    ASSERT_EQ(1, filed.Load(data / "done" / "silent" / "upload.dat"));
    EXPECT_TRUE(filed.IsFinalized());
}

// One user's hundred orders go to an address that refuses every connection
// while another user's order goes to the lab: the second order needs no
// more steps than alone (give or take a few), each refused order costs one
// attempt a pass, not one a picture, and the administrator reads one event
// for the address, not one an order.
TEST_F(ServiceRequestsTest, OneUsersDeadAddressCostsAnotherUsersOrderNoSteps)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to hand folders to other users";
    constexpr uid_t kDead = 61011, kCustomer = 61012;
    const int dead = RefusingPort();
    ASSERT_NE(0, dead);
    const std::string deadUrl = "http://127.0.0.1:" + std::to_string(dead) + "/upload";

    HandOver("alone", lab.Url("/upload"), 30, kCustomer);
    ASSERT_TRUE(service->LoadServiceConfig());
    const int alone = StepsUntil([&] { return fs::exists(data / "done" / "alone"); });
    ASSERT_LT(0, alone);

    UseDataFolder("data-beside");
    for (int i = 0; i < 100; ++i)
        HandOver("dead-" + std::to_string(i), deadUrl, 3, kDead);
    HandOver("beside", lab.Url("/upload"), 30, kCustomer);
    ASSERT_TRUE(service->LoadServiceConfig());
    const int beside = StepsUntil([&] { return fs::exists(data / "done" / "beside"); });
    ASSERT_LT(0, beside);
    EXPECT_LE(beside, alone + alone / 5) << "alone " << alone;

    // Every dead order has had its pass by now, one picture tried.
    ASSERT_LE(0, StepsUntil([&] { return fs::is_empty(data / "input") && service->GetJobQueue().empty() &&
                                         !service->HasOpenJob() && service->GetParkedJobCount() == 0; },
                            2000));
    for (int i = 0; i < 100; ++i) {
        CUploadJob job;
        ASSERT_EQ(1, job.Load(data / "upload" / ("dead-" + std::to_string(i)) / "upload.dat")) << i;
        EXPECT_EQ(2, job.GetStatus()) << i;
        std::vector<int32_t> statuses;
        for (const CUploadJobFile& f : job.GetFiles())
            statuses.push_back(f.status);
        EXPECT_EQ((std::vector<int32_t> {fw::kUploadFileFailedAttempt, fw::kUploadFilePending, fw::kUploadFilePending}),
                  statuses) << i;
    }
    EXPECT_EQ(1, CountEvents("[event 0x80000016]", "Order dead-"));
}

// A picture still going out when the request's whole time ends starts over
// at each try: the administrator is told once that over this line it never
// goes, and why.
TEST_F(ServiceRequestsTest, APictureThatOutlastsTheRequestsWholeTimeIsTold)
{
    // A server that takes the connection and reads nothing: the picture stalls on its way.
    const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer {listener};
    sockaddr_in a {};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    const int small = 4096;
    ::setsockopt(listener, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    ASSERT_EQ(0, ::bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a));
    ASSERT_EQ(0, ::listen(listener, 4));
    ASSERT_EQ(0, ::getsockname(listener, reinterpret_cast<sockaddr*>(&a), &len));
    const std::string url = "http://127.0.0.1:" + std::to_string(ntohs(a.sin_port)) + "/upload";

    CMyService::HttpLimits limits;
    limits.connectTimeoutMs = 2000;
    limits.requestTimeoutMs = 2000;
    limits.lowSpeedBytes = 1;
    limits.lowSpeedSeconds = 600;
    service->SetHttpLimits(limits);
    HandOver("long", url, 1, static_cast<uid_t>(-1), 16 << 20);
    ASSERT_TRUE(service->LoadServiceConfig());
    ASSERT_LE(0, StepsUntil([&] {
        CUploadJob job;
        return job.Load(data / "upload" / "long" / "upload.dat") == 1 && job.GetStatus() == 2 &&
               !service->HasOpenJob() && service->GetParkedJobCount() == 0;
    }));
    EXPECT_EQ(1, CountEvents("[event 0x80000031]", "Order long: the picture \"p0.jpg\" (16777216 bytes) did not go "
                                                   "out whole within the request's whole time"));
}

} // namespace
