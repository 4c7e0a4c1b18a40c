// Throughput of the background downloader: a 200 MB file from the lab server
// on loopback through a background job (part file, flush, rename into
// place), beside the curl program fetching the same file in the same run.
//
//   bench_download [megabytes]

#include "delivery/bitsmanager.h"
#include "platform/qt/postmessage.h"
#include "tools/labserver.h"

#include "common/randombytes.h"

#include <QCoreApplication>
#include <QObject>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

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
    while (ok && window.message == 0) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        if (window.message == 0)
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        if (Clock::now() - start > std::chrono::minutes(5))
            ok = false;
    }
    ok = ok && window.message == fw::kMsgDownloadTransferred;
    return std::chrono::duration<double>(Clock::now() - start).count();
}

double RunCurl(const std::string& url, const fs::path& target, bool& ok)
{
    const std::string command = "curl -s -f -o '" + target.string() + "' '" + url + "'";
    const auto start = Clock::now();
    ok = std::system(command.c_str()) == 0;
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
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QCoreApplication app(argc, argv);

    char pattern[] = "/tmp/fwbench-download-XXXXXX";
    const char* base = std::getenv("FW_TEMP_DIR");
    std::string tmpl = (base && *base ? std::string(base) : fs::temp_directory_path().string()) +
                       "/fwbench-download-XXXXXX";
    (void)pattern;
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

    fw::CLabServer lab;
    lab.SetPublishFolder(dir);
    if (!lab.Start()) {
        fs::remove_all(dir);
        return 1;
    }
    const std::string url = lab.Url("/big.bin");
    fw::CBitsManager manager(dir / "store");

    double ours = 1e30, curl = 1e30;
    bool allOk = true;
    for (int round = 0; round < 3; ++round) {
        bool ok = false;
        const double c = RunCurl(url, dir / "curl.bin", ok);
        allOk = allOk && ok;
        curl = std::min(curl, c);
        fs::remove(dir / "curl.bin");
        const double o = RunDownloader(manager, url, dir / "ours.bin", ok);
        allOk = allOk && ok && fs::file_size(dir / "ours.bin") == static_cast<uintmax_t>(megabytes) << 20;
        ours = std::min(ours, o);
        fs::remove(dir / "ours.bin");
    }
    lab.Stop();
    fs::remove_all(dir);
    if (!allOk) {
        std::fprintf(stderr, "a download failed\n");
        return 1;
    }
    const double mb = static_cast<double>(megabytes);
    std::printf("Download of %ld MB from the lab server on loopback (fastest of 3 rounds)\n", megabytes);
    std::printf("  background job: %8.3f s  %8.1f MB/s\n", ours, mb / ours);
    std::printf("  curl program:   %8.3f s  %8.1f MB/s\n", curl, mb / curl);
    std::printf("  throughput ratio (background job / curl): %.2f (goal >= 0.90)\n", curl / ours);
    return 0;
}
