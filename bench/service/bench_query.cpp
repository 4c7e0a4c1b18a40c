// The progress question of one desktop user while job files are large: the
// service's answer to an asker with three order folders in "input" whose job
// files are 60 MB each (the most a job file may be is 64 MB), and to an asker
// with one small order, beside a history of 300 delivered orders in the ledger. Goal:
// either answer well within the asker's time budget (500 ms), the large
// files' asker too: taken orders are answered from the ledger's summaries,
// and a job file not read yet is read whole only when it is small.
//
//   bench_query [rounds]

#include "bench/common/goals.h"
#include "core/shared/xmlfile.h"
#include "platform/servicecontrol.h"
#include "service/myservice.h"
#include "service/uploadjob.h"

#include "common/tempdir.h"

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

void WriteJob(const fs::path& folder, const std::string& session, int pictures)
{
    fs::create_directories(folder);
    fw::CUploadJob job;
    job.SetSession(session);
    job.SetUrl("http://127.0.0.1:1/upload");
    for (int i = 0; i < pictures; ++i) {
        fw::CUploadJobFile file;
        file.filename = "picture-of-a-large-order-" + std::to_string(i) + ".jpg";
        file.orgfilename = "/home/customer/Pictures/holiday/picture-of-a-large-order-" + std::to_string(i) + ".jpg";
        file.external_itemid = "0f8fad5b-d9cb-469f-a165-70867728950e";
        job.AddFile(file);
    }
    job.Save(folder / fw::kUploadJobFileName);
}

double TimeQuery(fw::CMyService& service, uid_t asker, size_t& jobs)
{
    const auto start = Clock::now();
    std::string answer;
    std::vector<fw::UploadJobSummary> list;
    if (service.AnswerQuery(fw::SERVICE_QUERY_UPLOAD_JOBS, asker, false, answer) != 0 ||
        !fw::ParseUploadJobSummaries(answer, list))
        return -1;
    jobs = list.size();
    return std::chrono::duration<double>(Clock::now() - start).count() * 1000;
}

} // namespace

int main(int argc, char** argv)
{
    const int rounds = argc > 1 ? std::atoi(argv[1]) : 7;
    if (rounds <= 0)
        return 2;
    fw::XmlPlatformScope xml;
    fwtest::TempDir dir;
    ::setenv("FW_COMMON_CONFIG_DIR", (dir / "conf").c_str(), 1);
    ::setenv("FW_SERVICE_RUNTIME_DIR", (dir / "run").c_str(), 1);
    ::setenv("FW_EVENT_LOG_FILE", (dir / "events.log").c_str(), 1);
    const fs::path data = dir / "data";

    // The history: orders the service took and filed, one ledger record each.
    {
        fw::CMyService service;
        service.WriteParamString("Settings", "DataPath", data.string());
        if (!service.LoadServiceConfig())
            return 1;
        for (int i = 0; i < 300; ++i)
            WriteJob(data / "input" / ("H-" + std::to_string(i)), "H-" + std::to_string(i), 0);
        for (int i = 0; i < 2000 && !fs::exists(data / "done" / "H-299"); ++i)
            service.ProcessQueueStep();
        if (!fs::exists(data / "done" / "H-299"))
            return 1;
    }
    // The large files' asker is this process's user; the other owns one small order.
    const uid_t large = ::geteuid();
    const uid_t small = large + 1;
    for (int i = 0; i < 3; ++i)
        WriteJob(data / "input" / ("LARGE-" + std::to_string(i)), "LARGE", 210000);
    WriteJob(data / "input" / "SMALL", "SMALL", 3);
    if (::geteuid() == 0)
        ::chown((data / "input" / "SMALL").c_str(), small, 0);
    const uintmax_t bytes = fs::file_size(data / "input" / "LARGE-0" / fw::kUploadJobFileName);

    fw::CMyService service;
    if (!service.LoadServiceConfig())
        return 1;
    service.ReportState(fw::SERVICE_RUNNING);
    std::vector<double> largeMs, smallMs;
    size_t largeJobs = 0, smallJobs = 0;
    for (int r = 0; r < rounds; ++r) {
        largeMs.push_back(TimeQuery(service, large, largeJobs));
        smallMs.push_back(TimeQuery(service, small, smallJobs));
    }
    const fwbench::Spread l = fwbench::SpreadOf(largeMs), s = fwbench::SpreadOf(smallMs);
    std::printf("progress question, 3 job files of %.1f MB in \"input\" and 300 orders in the ledger\n",
                static_cast<double>(bytes) / (1 << 20));
    std::printf("  asker of the large files (%zu jobs): %.1f / %.1f / %.1f ms (min/median/max)\n", largeJobs, l.min,
                l.median, l.max);
    std::printf("  asker of one small order (%zu jobs): %.1f / %.1f / %.1f ms\n", smallJobs, s.min, s.median, s.max);
    std::printf("load average %s; goal: each asker's median under 250 ms, well within the 500 ms budget\n",
                fwbench::LoadText().c_str());
    fwbench::Goals goals;
    goals.Check(l.min >= 0 && l.median < 250, "large files' asker over 250 ms");
    goals.Check(s.min >= 0 && s.median < 250, "small order's asker over 250 ms");
    return goals.Print();
}
