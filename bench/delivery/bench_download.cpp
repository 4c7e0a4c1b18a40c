// Throughput of the background downloader: a 200 MB file from the lab server
// on loopback through a background job (part file, on disk before it is
// told transferred), beside its floor in the same run: the curl program
// fetching the same file, then the file synced to disk (fdatasync), as the
// job's is before it counts. The curl program alone is printed beside it,
// without a goal. The server runs in a child process, so that every client
// meets it alike. Last, "goals: met" or what was missed.
//
//   bench_download [megabytes]

#include "delivery/bitsmanager.h"
#include "platform/qt/postmessage.h"
#include "platform/httpclient.h"
#include "tools/labserver.h"

#include "common/randombytes.h"
#include "bench/common/goals.h"

#include <QCoreApplication>
#include <QObject>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

class Window : public QObject {
public:
    uint32_t message = 0;
    bool event(QEvent* e) override
    {
        if (auto* m = fw::AsMessageEvent(e)) {
            message = m->Message();
            return true;
        }
        return QObject::event(e);
    }
};

double RunDownloader(fw::CBitsManager& manager, const std::string& url, const fs::path& target, bool& ok)
{
    Window window;
    const auto start = Clock::now();
    fw::CBitsJob* job = manager.CreateJob("TVL_UpdateProducts", "bench", fw::kBitsKindUpdateProducts);
    ok = job && job->AddFile(url, target) && job->SetNotify(&window) && job->Resume();
    // Sleeps until the job's news is posted; the timer bounds the wait.
    QTimer limit;
    limit.setSingleShot(true);
    limit.start(std::chrono::minutes(5));
    while (ok && window.message == 0 && limit.isActive())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    ok = ok && window.message == fw::kMsgDownloadTransferred;
    return std::chrono::duration<double>(Clock::now() - start).count();
}

double RunClient(const std::string& url, const fs::path& target, bool& ok)
{
    fw::CHttpClient http;
    fw::HttpFileRequest request;
    fw::HttpFileAnswer answer;
    const auto start = Clock::now();
    ok = http.GetToFile(url, target, request, answer).Completed();
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// The curl program's download; with synced, the file on disk before it counts.
double RunCurl(const std::string& url, const fs::path& target, bool synced, bool& ok)
{
    const std::string command = "curl -s -f -o '" + target.string() + "' '" + url + "'";
    const auto start = Clock::now();
    ok = std::system(command.c_str()) == 0;
    if (ok && synced) {
        const int fd = ::open(target.c_str(), O_RDONLY | O_CLOEXEC);
        ok = fd >= 0 && ::fdatasync(fd) == 0;
        if (fd >= 0)
            ::close(fd);
    }
    return std::chrono::duration<double>(Clock::now() - start).count();
}

} // namespace

int main(int argc, char** argv)
{
    const long megabytes = argc > 1 ? std::strtol(argv[1], nullptr, 10) : 200;
    if (megabytes <= 0)
        return 2;
    if (std::system("curl --version >/dev/null 2>&1") != 0) {
        std::fprintf(stderr, "the curl program is needed\n");
        return 1;
    }
    const char* base = std::getenv("FW_TEMP_DIR");
    std::string tmpl = (base && *base ? std::string(base) : fs::temp_directory_path().string()) +
                       "/fwbench-download-XXXXXX";
    if (!mkdtemp(tmpl.data())) {
        std::fprintf(stderr, "cannot make a temporary folder\n");
        return 1;
    }
    const fs::path dir = tmpl;
    {
        std::ofstream out(dir / "big.bin", std::ios::binary);
        for (long i = 0; i < megabytes; ++i) {
            const std::string chunk = fwtest::XorShiftBytes(1 << 20, static_cast<uint32_t>(i + 1));
            out.write(chunk.data(), static_cast<std::streamsize>(chunk.size()));
        }
        if (!out) {
            std::fprintf(stderr, "cannot write the source file\n");
            fs::remove_all(dir);
            return 1;
        }
    }

    // The server in a child: it tells its port, and ends when our end of the pipe closes.
    int portPipe[2], stopPipe[2];
    if (pipe(portPipe) != 0 || pipe(stopPipe) != 0)
        return 1;
    const pid_t child = fork();
    if (child == 0) {
        close(portPipe[0]);
        close(stopPipe[1]);
        fw::CLabServer lab;
        lab.SetPublishFolder(dir);
        int port = lab.Start() ? lab.Port() : 0;
        if (write(portPipe[1], &port, sizeof port) != sizeof port)
            _exit(1);
        char c;
        while (read(stopPipe[0], &c, 1) > 0) {
        }
        lab.Stop();
        _exit(0);
    }
    close(portPipe[1]);
    close(stopPipe[0]);
    int port = 0;
    if (child < 0 || read(portPipe[0], &port, sizeof port) != sizeof port || port == 0) {
        fs::remove_all(dir);
        return 1;
    }
    const std::string url = "http://127.0.0.1:" + std::to_string(port) + "/big.bin";

    qputenv("QT_QPA_PLATFORM", "offscreen");
    QCoreApplication app(argc, argv);
    fw::CBitsManager manager(dir / "store");

    // Each round runs the four in another order, and each starts on a disk
    // with nothing left to write from the one before.
    constexpr int kRounds = 7;
    std::vector<double> ours, client, curl, curlSynced;
    bool allOk = true;
    for (int round = 0; round < kRounds; ++round) {
        for (int k = 0; k < 4; ++k) {
            ::sync();
            bool ok = false;
            switch ((round + k) % 4) {
            case 0:
                ours.push_back(RunDownloader(manager, url, dir / "ours.bin", ok));
                ok = ok && fs::file_size(dir / "ours.bin") == static_cast<uintmax_t>(megabytes) << 20;
                fs::remove(dir / "ours.bin");
                break;
            case 1:
                client.push_back(RunClient(url, dir / "client.bin", ok));
                fs::remove(dir / "client.bin");
                break;
            case 2:
                curlSynced.push_back(RunCurl(url, dir / "curl-synced.bin", true, ok));
                fs::remove(dir / "curl-synced.bin");
                break;
            default:
                curl.push_back(RunCurl(url, dir / "curl.bin", false, ok));
                fs::remove(dir / "curl.bin");
                break;
            }
            allOk = allOk && ok;
        }
    }
    close(stopPipe[1]);
    waitpid(child, nullptr, 0);
    fs::remove_all(dir);
    if (!allOk) {
        std::fprintf(stderr, "a download failed\n");
        return 1;
    }
    const double mb = static_cast<double>(megabytes);
    auto line = [&](const char* name, std::vector<double>& times) {
        std::sort(times.begin(), times.end());
        std::printf("  %-18s %7.3f s %8.1f MB/s   (median %.3f s)\n", name, times.front(), mb / times.front(),
                    times[times.size() / 2]);
    };
    std::printf("Download of %ld MB from the lab server on loopback (fastest of %d rounds)\n", megabytes, kRounds);
    line("background job:", ours);
    line("HTTP client alone:", client);
    line("curl, synced:", curlSynced);
    line("curl program:", curl);
    fwbench::Goals goals;
    const double median = curlSynced[curlSynced.size() / 2] / ours[ours.size() / 2];
    std::printf("  throughput ratio (background job / curl, synced): %.2f fastest, %.2f median (goal >= 0.90, "
                "%s)\n",
                curlSynced.front() / ours.front(), median,
                fwbench::MetText(goals.Check(median >= 0.90, "throughput ratio to the floor")));
    std::printf("  throughput ratio (background job / curl program, not synced): %.2f fastest, %.2f median\n",
                curl.front() / ours.front(), curl[curl.size() / 2] / ours[ours.size() / 2]);
    return goals.Print();
}
