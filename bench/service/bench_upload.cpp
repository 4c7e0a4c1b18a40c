// Upload throughput: 100 pictures of 2 MB posted to the lab server on
// loopback by the service's upload client, beside the curl program posting the
// same files with the same fields to the same server in the same run.
//
//   bench_upload [count] [megabytes]

#include "service/httppostclient.h"
#include "tools/labserver.h"

#include "common/randombytes.h"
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

} // namespace

int main(int argc, char** argv)
{
    const int count = argc > 1 ? std::atoi(argv[1]) : 100;
    const int megabytes = argc > 2 ? std::atoi(argv[2]) : 2;
    if (count <= 0 || megabytes <= 0)
        return 2;
    if (std::system("curl --version >/dev/null 2>&1") != 0) {
        std::fprintf(stderr, "the curl program is needed\n");
        return 1;
    }

    fwtest::TempDir dir;
    std::vector<fs::path> files;
    for (int i = 0; i < count; ++i) {
        files.push_back(dir / ("picture" + std::to_string(i) + ".jpg"));
        std::ofstream(files.back(), std::ios::binary)
            << RandomBytes(static_cast<size_t>(megabytes) << 20, static_cast<uint32_t>(i + 1));
    }

    fw::CLabServer lab;
    lab.SetKeepContent(false);
    if (!lab.Start()) {
        std::fprintf(stderr, "lab server does not start\n");
        return 1;
    }
    const std::string url = lab.Url("/upload");

    // Alternate the two, several rounds each, and keep each one's best round:
    // the machine may be busy with other work in between.
    constexpr int kRounds = 7;
    double ours = 0, curl = 0;
    for (int round = 0; round < kRounds; ++round) {
        const double o = RunOurs(url, files);
        const double c = RunCurl(url, files, dir / "curl.cfg");
        if (o < 0 || c < 0) {
            std::fprintf(stderr, "a round failed\n");
            return 1;
        }
        ours = round == 0 ? o : std::min(ours, o);
        curl = round == 0 ? c : std::min(curl, c);
    }
    const size_t expected = static_cast<size_t>(count) * 2 * kRounds;
    if (lab.Uploads().size() != expected) {
        std::fprintf(stderr, "lab server accepted %zu uploads, expected %zu\n", lab.Uploads().size(), expected);
        return 1;
    }

    const double total = static_cast<double>(count) * megabytes;
    std::printf("upload of %d pictures of %d MB to the lab server on 127.0.0.1\n", count, megabytes);
    std::printf("  upload client: %8.3f s  %8.1f MB/s\n", ours, total / ours);
    std::printf("  curl program:  %8.3f s  %8.1f MB/s\n", curl, total / curl);
    std::printf("  throughput ratio (client / curl): %.2f (goal >= 0.90)\n", curl / ours);
    return 0;
}
