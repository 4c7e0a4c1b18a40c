// The service's look at its folders with one user's orders queued: 2,000,
// 8,000 and 24,000 orders waiting in "upload", each known to the ledger and
// queued. A look starts every step, so its cost is paid per picture sent.
// Goal: a look costs in proportion to the orders it looks at: the time per
// queued order at 24,000 is within twice that at 2,000.
//
//   bench_scan [rounds]
//
// The data folders go to /dev/shm unless TMPDIR names another place: taking
// the orders writes a ledger record each, flushed to disk.

#include "bench/common/goals.h"
#include "core/shared/xmlfile.h"
#include "service/myservice.h"
#include "service/uploadjob.h"

#include "common/tempdir.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// A job file as the desktop program writes it, one picture, due now.
void WriteJob(const fs::path& folder, const std::string& session)
{
    fs::create_directories(folder);
    std::ofstream(folder / fw::kUploadJobFileName)
        << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<uploadjob><status>0</status><session>" << session
        << "</session><url>http://127.0.0.1:1/upload</url><finalizeorder_url>http://127.0.0.1:1/finalize"
           "</finalizeorder_url><file><status>0</status><filename>a.jpg</filename>"
           "<external_itemid>item</external_itemid></file></uploadjob>\n";
}

} // namespace

int main(int argc, char** argv)
{
    const int rounds = argc > 1 ? std::atoi(argv[1]) : 5;
    if (rounds <= 0)
        return 2;
    if (!std::getenv("TMPDIR") && fs::is_directory("/dev/shm"))
        ::setenv("TMPDIR", "/dev/shm", 1);
    fw::XmlPlatformScope xml;

    std::printf("a look at the folders with one user's orders queued in \"upload\"\n");
    std::vector<double> perOrderUs;
    const int counts[] = {2000, 8000, 24000};
    for (const int count : counts) {
        fwtest::TempDir dir;
        ::setenv("FW_COMMON_CONFIG_DIR", (dir / "conf").c_str(), 1);
        ::setenv("FW_SERVICE_RUNTIME_DIR", (dir / "run").c_str(), 1);
        ::setenv("FW_EVENT_LOG_FILE", (dir / "events.log").c_str(), 1);
        const fs::path data = dir / "data";
        fw::CMyService service;
        service.WriteParamString("Settings", "DataPath", data.string());
        if (!service.LoadServiceConfig())
            return 1;
        for (int i = 0; i < count; ++i)
            WriteJob(data / "upload" / ("Q-" + std::to_string(i)), "Q-" + std::to_string(i));
        // The first look records and queues them all.
        service.ScanJobFolders();
        if (service.GetJobQueue().size() != static_cast<size_t>(count)) {
            std::printf("  %d orders: only %zu queued\n", count, service.GetJobQueue().size());
            return 1;
        }
        std::vector<double> ms;
        for (int r = 0; r < rounds; ++r) {
            const auto start = Clock::now();
            service.ScanJobFolders();
            ms.push_back(std::chrono::duration<double>(Clock::now() - start).count() * 1000);
        }
        const fwbench::Spread s = fwbench::SpreadOf(ms);
        perOrderUs.push_back(s.median * 1000 / count);
        std::printf("  %5d queued: %.1f / %.1f / %.1f ms a look (min/median/max), %.2f us an order\n", count, s.min,
                    s.median, s.max, perOrderUs.back());
    }
    const bool met = perOrderUs.back() < 2 * perOrderUs.front();
    std::printf("load average %s; goal: the time per order at %d within twice that at %d (%.2f), %s\n",
                fwbench::LoadText().c_str(), counts[2], counts[0], perOrderUs.back() / perOrderUs.front(),
                fwbench::MetText(met));
    fwbench::Goals goals;
    goals.Check(met, "time per order grows with the orders queued");
    return goals.Print();
}
