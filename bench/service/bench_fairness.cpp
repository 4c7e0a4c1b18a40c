// Fairness between users: a customer's order sent by the running service
// (its own loop, one step a second as it runs) alone, and the same order
// beside another user's hundred orders to an address that refuses every
// connection. The two take turns round by round, so what else loads the
// machine falls on both alike. Printed: each side's pictures a second
// (min/median/max over the rounds), the ratio of the medians, and whether
// the goal holds: beside the dead orders, the customer's order takes at
// most 1.2 times as long as alone. Run as root (the orders are given to two
// users); it never fails a build.
//
//   bench_fairness [pictures] [rounds] [dead orders]

#include "common/refusingport.h"
#include "core/shared/xmlfile.h"
#include "service/myservice.h"
#include "service/uploadjob.h"
#include "tools/labserver.h"

#include "common/randombytes.h"
#include "common/tempdir.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr uid_t kCustomer = 61021, kDeadUser = 61022;

using fwtest::RefusingPort;

void HandOver(const fs::path& data, const std::string& name, const std::string& url, const std::string& finalizeUrl,
              int pictures, size_t bytes, uid_t owner)
{
    const fs::path temp = data / "input" / (name + ".tmp");
    fs::create_directories(temp);
    fw::CUploadJob job;
    job.SetSession(name);
    job.SetUrl(url);
    job.SetFinalizeUrl(finalizeUrl);
    for (int i = 0; i < pictures; ++i) {
        const std::string file = "p" + std::to_string(i) + ".jpg";
        fwtest::WriteFileBytes(temp / file, fwtest::XorShiftBytes(bytes, 11u + static_cast<uint32_t>(i)));
        fw::CUploadJobFile f;
        f.filename = file;
        job.AddFile(f);
    }
    job.Save(temp / "upload.dat");
    ::chown(temp.c_str(), owner, 0);
    fs::rename(temp, data / "input" / name);
}

// Seconds from the hand-over of the customer's order until it is filed as
// done, the service running its own loop; negative when it is not done in time.
double OneRound(const fs::path& folder, fw::CLabServer& lab, int pictures, int dead, const std::string& deadUrl)
{
    const fs::path data = folder / "data";
    fs::create_directories(data / "input");
    auto service = std::make_unique<fw::CMyService>();
    service->WriteParamString("Settings", "DataPath", data.string());
    std::atomic<bool> ended {false};
    std::thread run([&] {
        service->RunService({});
        ended = true;
    });
    while (service->GetStatus().currentState != fw::SERVICE_RUNNING && !ended)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    for (int i = 0; i < dead; ++i)
        HandOver(data, "dead-" + std::to_string(i), deadUrl, lab.Url("/finalize"), 3, 1000, kDeadUser);
    if (dead > 0) {
        // The dead orders are taken first, as when they waited already.
        service->OnUserControl(fw::SERVICE_CONTROL_SCAN_JOBS);
        while (!fs::is_empty(data / "input") && !ended)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    const auto start = Clock::now();
    HandOver(data, "customer", lab.Url("/upload"), lab.Url("/finalize"), pictures, 2 << 20, kCustomer);
    service->OnUserControl(fw::SERVICE_CONTROL_SCAN_JOBS);
    const auto limit = start + std::chrono::seconds(20 + pictures * 10);
    while (!fs::exists(data / "done" / "customer") && Clock::now() < limit && !ended)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    const bool done = fs::exists(data / "done" / "customer");
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    service->OnControlStop();
    run.join();
    return done ? seconds : -1;
}

struct Spread {
    double min, median, max;
};

Spread SpreadOf(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return {v.front(), v[v.size() / 2], v.back()};
}

} // namespace

int main(int argc, char** argv)
{
    const int pictures = argc > 1 ? std::max(1, std::atoi(argv[1])) : 20;
    const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 3;
    const int dead = argc > 3 ? std::max(1, std::atoi(argv[3])) : 100;
    if (::geteuid() != 0) {
        std::printf("bench_fairness: needs root to give the orders to two users; nothing measured\n");
        return 0;
    }
    fwtest::TempDir tmp;
    setenv("FW_COMMON_CONFIG_DIR", (tmp / "conf").c_str(), 1);
    setenv("FW_SERVICE_RUNTIME_DIR", (tmp / "run").c_str(), 1);
    setenv("FW_EVENT_LOG_FILE", (tmp / "events.log").c_str(), 1);
    fw::XmlPlatformScope xml;
    fw::CLabServer lab;
    lab.SetKeepContent(false);
    if (!xml.ok() || !lab.Start()) {
        std::printf("bench_fairness: no XML parser or no lab server; nothing measured\n");
        return 0;
    }
    const std::string deadUrl = "http://127.0.0.1:" + std::to_string(RefusingPort()) + "/upload";

    std::vector<double> alone, beside;
    for (int round = 0; round < rounds; ++round) {
        // The side going first changes each round.
        for (int side = 0; side < 2; ++side) {
            const bool withDead = (side + round) % 2 == 1;
            const fs::path folder = tmp / ("round-" + std::to_string(round) + (withDead ? "-beside" : "-alone"));
            const double seconds = OneRound(folder, lab, pictures, withDead ? dead : 0, deadUrl);
            if (seconds < 0) {
                std::printf("bench_fairness: the customer's order was not delivered in round %d (%s)\n", round,
                            withDead ? "beside the dead orders" : "alone");
                return 0;
            }
            (withDead ? beside : alone).push_back(pictures / seconds);
            std::error_code ec;
            fs::remove_all(folder, ec);
        }
    }
    const Spread a = SpreadOf(alone), b = SpreadOf(beside);
    const double ratio = a.median / b.median;
    std::printf("customer's order of %d pictures of 2 MB, %d rounds\n", pictures, rounds);
    std::printf("  alone:                        %.3f / %.3f / %.3f pictures a second (min/median/max)\n", a.min,
                a.median, a.max);
    std::printf("  beside %3d orders of another user to a refused address: %.3f / %.3f / %.3f\n", dead, b.min,
                b.median, b.max);
    std::printf("  alone / beside: %.3f (goal: at most 1.20)\n", ratio);
    if (ratio <= 1.2)
        std::printf("goals: met\n");
    else
        std::printf("goals: missed (the order beside the dead ones is %.2f times slower)\n", ratio);
    return 0;
}
