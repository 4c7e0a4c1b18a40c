// Upload throughput: an order of 300 pictures of 8 MB posted to the lab
// server on loopback, beside the curl program posting the same files with
// the same fields to the same server in the same run:
// - by the service's upload client alone, one client per picture;
// - by the service's own steps (ProcessQueueStep, the one-picture-a-second
//   pacing left out) on the order handed over into its "input" folder: each
//   picture's upload and the job file saved after it, until the order is
//   filed under "done".
// Each side's best of the rounds counts (the machine may be busy in between).
// Then the bytes the service writes to files per picture (the job file and
// its journal, events) while it uploads orders of 300 and 3,000 small
// pictures: the same at both sizes when the cost per picture does not grow
// with the order.
//
//   bench_upload [count] [megabytes] [rounds]

#include "core/shared/xmlfile.h"
#include "service/httppostclient.h"
#include "service/myservice.h"
#include "service/uploadjob.h"
#include "tools/labserver.h"

#include "common/randombytes.h"
#include "common/tempdir.h"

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
// Bytes this process has handed to write(2) and its kin so far (sockets
// written with send(2) are not among them).
uint64_t BytesWritten()
{
    std::ifstream io("/proc/self/io");
    std::string key;
    uint64_t value = 0;
    while (io >> key >> value)
        if (key == "wchar:")
            return value;
    return 0;
}

double RunService(const std::string& url, const std::vector<fs::path>& files, const fs::path& data, int round,
                  uint64_t* written = nullptr)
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
    const auto start = Clock::now();
    for (size_t step = 0; step < maxSteps && !fs::exists(done); ++step)
        service.ProcessQueueStep();
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    if (written)
        *written = BytesWritten() - before;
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

    // Alternate the three, several rounds each, and keep each one's best round:
    // the machine may be busy with other work in between.
    double ours = 0, steps = 0, curl = 0;
    for (int round = 0; round < rounds; ++round) {
        const double o = RunOurs(url, files);
        const double s = RunService(url, files, data, round);
        const double c = RunCurl(url, files, dir / "curl.cfg");
        if (o < 0 || s < 0 || c < 0) {
            std::fprintf(stderr, "a round failed (client %.3f, service %.3f, curl %.3f)\n", o, s, c);
            return 1;
        }
        ours = round == 0 ? o : std::min(ours, o);
        steps = round == 0 ? s : std::min(steps, s);
        curl = round == 0 ? c : std::min(curl, c);
    }
    const size_t expected = static_cast<size_t>(count) * 3 * static_cast<size_t>(rounds);
    if (lab.Uploads().size() != expected) {
        std::fprintf(stderr, "lab server accepted %zu uploads, expected %zu\n", lab.Uploads().size(), expected);
        return 1;
    }

    const double total = static_cast<double>(count) * megabytes;
    std::printf("upload of %d pictures of %d MB to the lab server on 127.0.0.1\n", count, megabytes);
    std::printf("  upload client: %8.3f s  %8.1f MB/s\n", ours, total / ours);
    std::printf("  service steps: %8.3f s  %8.1f MB/s  (%.2f ms a picture beyond curl)\n", steps, total / steps,
                (steps - curl) * 1000 / count);
    std::printf("  curl program:  %8.3f s  %8.1f MB/s\n", curl, total / curl);
    std::printf("  throughput ratio (client / curl): %.2f (goal >= 0.90)\n", curl / ours);
    std::printf("  time ratio (service steps / curl): %.2f (goal <= 1.10)\n", steps / curl);

    std::printf("bytes written to files per picture by the service's steps (pictures of 1 KB)\n");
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
        uint64_t written = 0;
        if (RunService(url, pictures, data, rounds + slot, &written) < 0) {
            std::fprintf(stderr, "the order of %d small pictures failed\n", order);
            return 1;
        }
        perPicture[slot] = static_cast<double>(written) / order;
        std::printf("  %5d pictures: %10.0f bytes a picture (%.1f MB in all)\n", order, perPicture[slot],
                    static_cast<double>(written) / 1e6);
        ++slot;
    }
    std::printf("  growth from 300 to 3,000 pictures: %.2f (goal: about 1, not 10)\n", perPicture[1] / perPicture[0]);
    return 0;
}
