// Upload throughput: an order of 300 pictures of 8 MB posted to the lab
// server on loopback, beside the curl program posting the same files with
// the same fields to the same server in the same run:
// - by the service's upload client alone, one client per picture;
// - by the service's own steps (ProcessQueueStep, the one-picture-a-second
//   pacing left out) on the order handed over into its "input" folder: each
//   picture's upload and the job file saved after it, until the order is
//   filed under "done".
// The three take turns round by round; the ratios of each round's pair are
// printed as min/median/max (the goals hold for the median).
// Then the bytes the service hands to write() for files per picture (the
// job file and its journal, events) while it uploads orders of 300 and
// 3,000 small pictures: the same at both sizes when the cost per picture
// does not grow with the order. Those are bytes handed to write(), not
// bytes reaching the disk: the job file is synced after each picture, so
// the disk takes at least one 4 KiB page a picture whatever the count
// says; what the kernel sent to the disk is printed beside it where it
// counts it. Last, the peak memory of the program.
//
//   bench_upload [count] [megabytes] [rounds]

#include "core/shared/xmlfile.h"
#include "service/httppostclient.h"
#include "service/myservice.h"
#include "service/uploadjob.h"
#include "tools/labserver.h"

#include "common/randombytes.h"
#include "common/tempdir.h"

#include "bench/common/rounds.h"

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

std::string RandomBytes(size_t n, uint32_t seed)
{
    return fwtest::XorShiftBytes(n, seed | 1u);
}

double RunOurs(const std::string& url, const std::vector<fs::path>& files)
{
    const auto start = Clock::now();
    for (size_t i = 0; i < files.size(); ++i) {
        // One client per picture, as the service makes them.
        fw::CHttpPostClient client("Pelloquin upload service");
        const std::string name = files[i].filename().string();
        const int r = client.UploadPicture(url, name, files[i], "/home/u/" + name, "bench-session",
                                           "item-" + std::to_string(i), 0);
        if (r != fw::kUploadOk) {
            std::fprintf(stderr, "upload of %s failed: %d %s\n", name.c_str(), r, client.LastResult().error.c_str());
            return -1;
        }
    }
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// One curl process for all files (its best case: one start, one connection).
double RunCurl(const std::string& url, const std::vector<fs::path>& files, const fs::path& config)
{
    {
        std::ofstream out(config);
        for (size_t i = 0; i < files.size(); ++i) {
            const std::string name = files[i].filename().string();
            if (i)
                out << "next\n";
            out << "url = \"" << url << "\"\n"
                << "silent\n"
                << "fail\n"
                << "output = \"/dev/null\"\n"
                << "user-agent = \"Pelloquin upload service\"\n"
                << "form = \"externalItemid=item-" << i << "\"\n"
                << "form = \"ismask=0\"\n"
                << "form = \"originalfilename=/home/u/" << name << "\"\n"
                << "form = \"uploadsessionid=bench-session\"\n"
                << "form = \"picture=@" << files[i].string() << ";type=image/jpeg\"\n";
        }
    }
    const std::string command = "curl -K '" + config.string() + "'";
    const auto start = Clock::now();
    const int rc = std::system(command.c_str());
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    return rc == 0 ? seconds : -1;
}

// The service's steps on the order handed over as the desktop program hands
// it over; the seconds until the order is filed under "done".
// Bytes this process has handed to write(2) and its kin so far ("wchar:";
// sockets written with send(2) are not among them), or those the kernel
// sent to the disk for it ("write_bytes:").
uint64_t BytesWritten(const char* counter = "wchar:")
{
    std::ifstream io("/proc/self/io");
    std::string key;
    uint64_t value = 0;
    while (io >> key >> value)
        if (key == counter)
            return value;
    return 0;
}

double RunService(const std::string& url, const std::vector<fs::path>& files, const fs::path& data, int round,
                  uint64_t* written = nullptr, uint64_t* toDisk = nullptr)
{
    const std::string name = "order-" + std::to_string(round);
    const fs::path temp = data / "input" / (name + ".tmp");
    fs::create_directories(temp);
    fw::CUploadJob job;
    job.SetSession(name);
    job.SetUrl(url);
    for (size_t i = 0; i < files.size(); ++i) {
        const std::string file = files[i].filename().string();
        // Moved in and back after: the service takes no file with a second name.
        std::error_code ec;
        fs::rename(files[i], temp / file, ec);
        if (ec)
            return -1;
        fw::CUploadJobFile record;
        record.filename = file;
        record.orgfilename = "/home/u/" + file;
        record.external_itemid = "item-" + std::to_string(i);
        job.AddFile(record);
    }
    if (!job.Save(temp / fw::kUploadJobFileName))
        return -1;
    fs::rename(temp, data / "input" / name);

    fw::CMyService service;
    if (!service.WriteParamString("Settings", "DataPath", data.string()) || !service.LoadServiceConfig()) {
        std::fprintf(stderr, "the service does not take the data folder %s\n", data.c_str());
        return -1;
    }
    const fs::path done = data / "done" / name;
    const size_t maxSteps = files.size() * 2 + 10;
    const uint64_t before = BytesWritten();
    const uint64_t diskBefore = BytesWritten("write_bytes:");
    const auto start = Clock::now();
    for (size_t step = 0; step < maxSteps && !fs::exists(done); ++step)
        service.ProcessQueueStep();
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    if (written)
        *written = BytesWritten() - before;
    if (toDisk)
        *toDisk = BytesWritten("write_bytes:") - diskBefore;
    fw::CUploadJob result;
    const bool completed = fs::exists(done) && result.Load(done / fw::kUploadJobFileName) == 1 &&
                           result.GetStatus() == fw::kUploadJobCompleted;
    if (!completed)
        std::fprintf(stderr, "the order did not reach \"done\" completed; the service's events:\n%s\n",
                     fwtest::ReadFileBytes(data.parent_path() / "events.log").c_str());
    for (const char* where : {"done", "failed", "upload", "input"})
        for (const fs::path& file : files) {
            std::error_code ec;
            fs::rename(data / where / name / file.filename(), file, ec);
        }
    std::error_code ec;
    fs::remove_all(done, ec);
    return completed ? seconds : -1;
}

} // namespace

int main(int argc, char** argv)
{
    const int count = argc > 1 ? std::atoi(argv[1]) : 300;
    const int megabytes = argc > 2 ? std::atoi(argv[2]) : 8;
    const int rounds = argc > 3 ? std::atoi(argv[3]) : 3;
    if (count <= 0 || megabytes <= 0 || rounds <= 0)
        return 2;
    if (std::system("curl --version >/dev/null 2>&1") != 0) {
        std::fprintf(stderr, "the curl program is needed\n");
        return 1;
    }

    fwtest::TempDir dir;
    setenv("FW_COMMON_CONFIG_DIR", (dir / "conf").c_str(), 1);
    setenv("FW_SERVICE_RUNTIME_DIR", (dir / "run").c_str(), 1);
    setenv("FW_EVENT_LOG_FILE", (dir / "events.log").c_str(), 1);
    const fs::path data = dir / "data";
    fw::XmlPlatformScope xml;
    std::vector<fs::path> files;
    for (int i = 0; i < count; ++i) {
        files.push_back(dir / ("picture" + std::to_string(i) + ".jpg"));
        std::ofstream(files.back(), std::ios::binary)
            << RandomBytes(static_cast<size_t>(megabytes) << 20, static_cast<uint32_t>(i + 1));
    }
    // On disk before any round, as an order's pictures are by the time it
    // is handed over: the service's flush of its job file then waits for its
    // own file, not for gigabytes this program has just written.
    ::sync();

    fw::CLabServer lab;
    lab.SetKeepContent(false);
    if (!lab.Start()) {
        std::fprintf(stderr, "lab server does not start\n");
        return 1;
    }
    const std::string url = lab.Url("/upload");

    // The three take turns, round by round: the machine may be busy with
    // other work in between, and a pair's ratio sees the same load.
    std::vector<double> ours, steps, curl;
    for (int round = 0; round < rounds; ++round) {
        const double o = RunOurs(url, files);
        const double s = RunService(url, files, data, round);
        const double c = RunCurl(url, files, dir / "curl.cfg");
        if (o < 0 || s < 0 || c < 0) {
            std::fprintf(stderr, "a round failed (client %.3f, service %.3f, curl %.3f)\n", o, s, c);
            return 1;
        }
        ours.push_back(o);
        steps.push_back(s);
        curl.push_back(c);
    }
    const size_t expected = static_cast<size_t>(count) * 3 * static_cast<size_t>(rounds);
    if (lab.Uploads().size() != expected) {
        std::fprintf(stderr, "lab server accepted %zu uploads, expected %zu\n", lab.Uploads().size(), expected);
        return 1;
    }

    const double total = static_cast<double>(count) * megabytes;
    const double o = fwbench::SpreadOf(ours).median, s = fwbench::SpreadOf(steps).median,
                 c = fwbench::SpreadOf(curl).median;
    std::printf("upload of %d pictures of %d MB to the lab server on 127.0.0.1, %d rounds (medians)\n", count,
                megabytes, rounds);
    std::printf("  upload client: %8.3f s  %8.1f MB/s\n", o, total / o);
    std::printf("  service steps: %8.3f s  %8.1f MB/s  (%.2f ms a picture beyond curl)\n", s, total / s,
                (s - c) * 1000 / count);
    std::printf("  curl program:  %8.3f s  %8.1f MB/s\n", c, total / c);
    const fwbench::Spread throughput = fwbench::RatiosOf(curl, ours);
    const fwbench::Spread time = fwbench::RatiosOf(steps, curl);
    std::printf("  throughput ratio (client / curl): %s min/median/max (goal >= 0.90: %s)\n",
                fwbench::Text(throughput).c_str(), fwbench::MetText(throughput.median >= 0.90));
    std::printf("  time ratio (service steps / curl): %s min/median/max (goal <= 1.10: %s)\n",
                fwbench::Text(time).c_str(), fwbench::MetText(time.median <= 1.10));
    bool met = throughput.median >= 0.90 && time.median <= 1.10;

    std::printf("bytes the service's steps hand to write() for files, per picture (pictures of 1 KB; the job "
                "file is synced after each, so the disk takes at least one 4 KiB page a picture)\n");
    double perPicture[2] = {0, 0};
    int slot = 0;
    for (const int order : {300, 3000}) {
        const fs::path small = dir / ("small-" + std::to_string(order));
        fs::create_directories(small);
        std::vector<fs::path> pictures;
        for (int i = 0; i < order; ++i) {
            pictures.push_back(small / ("small" + std::to_string(i) + ".jpg"));
            std::ofstream(pictures.back(), std::ios::binary) << RandomBytes(1024, static_cast<uint32_t>(i + 7));
        }
        uint64_t written = 0, toDisk = 0;
        if (RunService(url, pictures, data, rounds + slot, &written, &toDisk) < 0) {
            std::fprintf(stderr, "the order of %d small pictures failed\n", order);
            return 1;
        }
        perPicture[slot] = static_cast<double>(written) / order;
        std::printf("  %5d pictures: %10.0f bytes a picture handed to write() (%.1f MB in all); sent to the disk: "
                    "%.0f bytes a picture%s\n",
                    order, perPicture[slot], static_cast<double>(written) / 1e6, static_cast<double>(toDisk) / order,
                    toDisk == 0 ? " (not counted here: a file system the kernel does not count, or no accounting)"
                                : "");
        ++slot;
    }
    const double growth = perPicture[1] / perPicture[0];
    std::printf("  growth from 300 to 3,000 pictures: %.2f (goal: about 1, at most 1.25, not 10: %s)\n", growth,
                fwbench::MetText(growth <= 1.25));
    met = met && growth <= 1.25;
    std::printf("memory: peak %.0f MB resident\n", fwbench::PeakResidentMb());
    std::printf("goals: %s\n", fwbench::MetText(met));
    return 0;
}
