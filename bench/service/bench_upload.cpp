// Upload throughput: an order of 300 pictures of 8 MB posted to the lab
// server on loopback, each picture beside the same picture posted the plain
// way, the floor: libcurl's own multipart post in a process of its own, one
// connection per picture as the service makes them, the same fields and
// file to the same server (on this machine faster than the curl program,
// which spends milliseconds a request of its own, and than a bare socket
// with sendfile(2)). Beside the service's steps the floor also keeps the
// record a resumable uploader must keep: after each picture a line appended
// to a file of its own and flushed to the disk with fdatasync(2) before the
// next picture goes, the durable work the service does after each picture
// so that a crash or a power cut sends at most the picture under way again
// (the service does a little more: it also folds its journal into the job
// file, synced and renamed, four times an order). Without it that floor was an uploader that, restarted, could not tell
// what the lab holds, and the ratio measured the disk's flush (milliseconds
// each on a loaded machine, beside tens for a picture) more than the
// service. Beside the upload client, which keeps no record, it keeps none
// either. Measured:
// - the service's upload client alone, one client per picture;
// - the service's own steps (ProcessQueueStep, the one-picture-a-second
//   pacing left out) on the order handed over into its "input" folder:
//   each picture's upload and the record flushed after it, until the order
//   is filed under "done".
// The measured code and the floor take turns picture by picture (step by
// step for the service), the one going first changing each time: what else
// loads the machine falls on both alike. A round is the whole order; the
// ratios of the rounds' pairs are printed as min/median/max (the goals hold
// for the median).
// Then the bytes the service's steps write for files per picture (the job
// file and its journal, events) while it uploads orders of 300 and 3,000
// small pictures: those handed to write() and those the kernel sent to the
// disk for them (the record is flushed after each picture, so the disk takes
// at least one 4 KiB page a picture); the goal is that the cost per picture
// does not grow with the order. Then the running service: its own loop
// (RunService, one step a second as it runs) on an order of small pictures,
// the bytes the kernel sent to the disk for this process (every thread of
// the service, its requests' included) from the hand-over until the order
// is filed, per picture, beside those of the steps run back to back on an
// order of the same size. That ratio is shown, not held to a goal: paced a
// second apart, each step's inode and access-time updates reach the disk on
// their own, where steps back to back share one write-back. Last, the peak
// memory of the program.
//
//   bench_upload [count] [megabytes] [rounds] [paced pictures]

#include "core/shared/xmlfile.h"
#include "service/httppostclient.h"
#include "service/myservice.h"
#include "service/uploadjob.h"
#include "platform/servicecontrol.h"
#include "tools/labserver.h"

#include "common/randombytes.h"
#include "common/tempdir.h"

#include "bench/common/floorprocess.h"
#include "bench/common/rounds.h"

#include <curl/curl.h>

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr char kAgent[] = "Pelloquin upload service";

double SecondsSince(Clock::time_point start)
{
    return std::chrono::duration<double>(Clock::now() - start).count();
}

std::string RandomBytes(size_t n, uint32_t seed)
{
    return fwtest::XorShiftBytes(n, seed | 1u);
}

size_t Discard(char*, size_t size, size_t count, void*)
{
    return size * count;
}

// The floor's upload of one picture: libcurl's own multipart post of the
// same fields and file, one handle (and so one connection) per picture, the
// same upload buffer as the service's client. False unless the server
// answered 200.
bool PlainUpload(int port, const fs::path& file, const std::string& session, const std::string& item)
{
    CURL* curl = curl_easy_init();
    curl_mime* mime = curl_mime_init(curl);
    const std::string name = file.filename().string();
    const std::string original = "/home/u/" + name;
    for (const auto& [field, value] : {std::pair<const char*, const char*>{"externalItemid", item.c_str()},
                                       {"ismask", "0"},
                                       {"originalfilename", original.c_str()},
                                       {"uploadsessionid", session.c_str()}}) {
        curl_mimepart* part = curl_mime_addpart(mime);
        curl_mime_name(part, field);
        curl_mime_data(part, value, CURL_ZERO_TERMINATED);
    }
    curl_mimepart* part = curl_mime_addpart(mime);
    curl_mime_name(part, "picture");
    curl_mime_filedata(part, file.c_str());
    curl_mime_type(part, "image/jpeg");
    const std::string url = "http://127.0.0.1:" + std::to_string(port) + "/upload";
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_MIMEPOST, mime);
    curl_easy_setopt(curl, CURLOPT_USERAGENT, kAgent);
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &Discard);
    curl_easy_setopt(curl, CURLOPT_UPLOAD_BUFFERSIZE, 512L * 1024L);
    long status = 0;
    const bool ok = curl_easy_perform(curl) == CURLE_OK &&
                    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status) == CURLE_OK && status == 200;
    curl_mime_free(mime);
    curl_easy_cleanup(curl);
    return ok;
}

// The floor's record of the pictures that went: a line appended for each
// and flushed to the disk before the next goes, as an uploader must that
// resumes after a crash or a power cut without sending again what the lab
// holds. The same durable work as the service's record after each picture.
class ProgressRecord {
public:
    explicit ProgressRecord(const fs::path& file)
        : m_fd(::open(file.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_TRUNC | O_CLOEXEC, 0600))
    {
    }
    ~ProgressRecord()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    ProgressRecord(const ProgressRecord&) = delete;
    ProgressRecord& operator=(const ProgressRecord&) = delete;

    bool Sent(const std::string& session, const std::string& item, const std::string& name)
    {
        const std::string line = "1 " + session + " " + item + " " + std::to_string(name.size()) + " " + name + "\n";
        return m_fd >= 0 && ::write(m_fd, line.data(), line.size()) == static_cast<ssize_t>(line.size()) &&
               ::fdatasync(m_fd) == 0;
    }

private:
    int m_fd;
};

// Answers "<port> <session> <item> <record> <path>" with the ms of the
// picture's upload, and with record 1 of its line in the record, -1 when
// either failed.
int ServeFloor(const fs::path& recordFile)
{
    ProgressRecord record(recordFile);
    return fwbench::ServeFloor([&](const std::string& request) {
        std::istringstream in(request);
        int port = 0;
        int recorded = 0;
        std::string session, item, path;
        in >> port >> session >> item >> recorded;
        std::getline(in >> std::ws, path);
        const auto start = Clock::now();
        if (!PlainUpload(port, path, session, item) ||
            (recorded != 0 && !record.Sent(session, item, fs::path(path).filename().string())))
            return std::string("-1");
        return std::to_string(SecondsSince(start) * 1000);
    });
}

// The seconds of the floor's upload, with recorded its line in its record,
// negative when it failed.
double FloorUpload(fwbench::FloorProcess& floor, int port, const fs::path& file, const std::string& session,
                   size_t item, bool recorded)
{
    const double ms = floor.Time(std::to_string(port) + " " + session + " item-" + std::to_string(item) + " " +
                                 (recorded ? "1 " : "0 ") + file.string());
    return ms < 0 ? -1 : ms / 1000;
}

struct Pair {
    double mine = 0;    // seconds of the measured code
    double floor = 0;   // seconds of the floor's uploads of the same pictures
};

// The upload client, one client per picture as the service makes them.
Pair RunOurs(const std::string& url, int port, const std::vector<fs::path>& files, fwbench::FloorProcess& floor,
             int round)
{
    Pair pair;
    for (size_t i = 0; i < files.size(); ++i) {
        const bool floorFirst = (i + static_cast<size_t>(round)) % 2 == 1;
        const double before = floorFirst ? FloorUpload(floor, port, files[i], "bench-session", i, false) : 0;
        const auto start = Clock::now();
        fw::CHttpPostClient client(kAgent);
        const std::string name = files[i].filename().string();
        const int r = client.UploadPicture(url, name, files[i], "/home/u/" + name, "bench-session",
                                           "item-" + std::to_string(i), 0);
        pair.mine += SecondsSince(start);
        const double after = floorFirst ? 0 : FloorUpload(floor, port, files[i], "bench-session", i, false);
        if (r != fw::kUploadOk || before < 0 || after < 0) {
            std::fprintf(stderr, "upload of %s failed: %d %s (floor %.3f %.3f)\n", name.c_str(), r,
                         client.LastResult().error.c_str(), before, after);
            return {-1, -1};
        }
        pair.floor += before + after;
    }
    return pair;
}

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

// Where the service holds a picture of the order now.
fs::path WhereNow(const fs::path& data, const std::string& order, const fs::path& file)
{
    for (const char* where : {"input", "upload", "done", "failed"})
        if (const fs::path path = data / where / order / file.filename(); fs::exists(path))
            return path;
    return {};
}

// The service's steps on the order handed over as the desktop program hands
// it over, until the order is filed under "done"; with a floor, a floor's
// upload of the order's next picture beside each step. Negative seconds
// when the order did not complete.
Pair RunService(const std::string& url, int port, const std::vector<fs::path>& files, const fs::path& data,
                int round, fwbench::FloorProcess* floor, uint64_t* written = nullptr, uint64_t* toDisk = nullptr)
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
            return {-1, -1};
        fw::CUploadJobFile record;
        record.filename = file;
        record.orgfilename = "/home/u/" + file;
        record.external_itemid = "item-" + std::to_string(i);
        job.AddFile(record);
    }
    if (!job.Save(temp / fw::kUploadJobFileName))
        return {-1, -1};
    fs::rename(temp, data / "input" / name);

    fw::CMyService service;
    if (!service.WriteParamString("Settings", "DataPath", data.string()) || !service.LoadServiceConfig()) {
        std::fprintf(stderr, "the service does not take the data folder %s\n", data.c_str());
        return {-1, -1};
    }
    const fs::path done = data / "done" / name;
    const size_t maxSteps = files.size() * 2 + 10;
    size_t floorNext = 0;
    bool floorOk = true;
    Pair pair;
    auto floorStep = [&] {
        if (!floor || floorNext >= files.size())
            return;
        const double s = FloorUpload(*floor, port, WhereNow(data, name, files[floorNext]), name, floorNext, true);
        floorOk = floorOk && s >= 0;
        pair.floor += s;
        ++floorNext;
    };
    const uint64_t before = BytesWritten();
    const uint64_t diskBefore = BytesWritten("write_bytes:");
    for (size_t step = 0; step < maxSteps && !fs::exists(done); ++step) {
        const bool floorFirst = (step + static_cast<size_t>(round)) % 2 == 1;
        if (floorFirst)
            floorStep();
        const auto start = Clock::now();
        service.ProcessQueueStep();
        pair.mine += SecondsSince(start);
        if (!floorFirst)
            floorStep();
    }
    if (written)
        *written = BytesWritten() - before;
    if (toDisk)
        *toDisk = BytesWritten("write_bytes:") - diskBefore;
    // The pictures the service needed fewer steps for, from where they lie now.
    while (floor && floorNext < files.size())
        floorStep();
    fw::CUploadJob result;
    const bool completed = fs::exists(done) && result.Load(done / fw::kUploadJobFileName) == 1 &&
                           result.GetStatus() == fw::kUploadJobCompleted;
    if (!completed)
        std::fprintf(stderr, "the order did not reach \"done\" completed; the service's events:\n%s\n",
                     fwtest::ReadFileBytes(data.parent_path() / "events.log").c_str());
    if (!floorOk)
        std::fprintf(stderr, "a floor's upload failed beside the service's steps\n");
    for (const char* where : {"done", "failed", "upload", "input"})
        for (const fs::path& file : files) {
            std::error_code ec;
            fs::rename(data / where / name / file.filename(), file, ec);
        }
    std::error_code ec;
    fs::remove_all(done, ec);
    if (!completed || !floorOk)
        return {-1, -1};
    return pair;
}

// Small pictures of 1 KB each, on disk.
std::vector<fs::path> SmallPictures(const fs::path& folder, int count)
{
    fs::create_directories(folder);
    std::vector<fs::path> pictures;
    for (int i = 0; i < count; ++i) {
        pictures.push_back(folder / ("small" + std::to_string(i) + ".jpg"));
        std::ofstream(pictures.back(), std::ios::binary) << RandomBytes(1024, static_cast<uint32_t>(i + 7));
    }
    ::sync();
    return pictures;
}

// The running service's loop (RunService, at its own pace) on an order of
// the pictures handed over as the desktop program hands it over, woken as
// the desktop program wakes it; the bytes this process had the kernel send
// to the disk from the hand-over until the order is filed under "done", or
// -1 when it was not within limitSeconds.
double RunRunningService(const std::string& url, const std::vector<fs::path>& files, const fs::path& data,
                         const std::string& name, double limitSeconds)
{
    const fs::path temp = data / "input" / (name + ".tmp");
    fs::create_directories(temp);
    fw::CUploadJob job;
    job.SetSession(name);
    job.SetUrl(url);
    for (size_t i = 0; i < files.size(); ++i) {
        const std::string file = files[i].filename().string();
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
    ::sync();

    fw::CMyService service;
    if (!service.WriteParamString("Settings", "DataPath", data.string()))
        return -1;
    std::thread run([&] { service.RunService({}); });
    // Running, its start behind it, before the hand-over.
    while (service.GetPassCount() == 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    const uint64_t before = BytesWritten("write_bytes:");
    // Handed over, then woken.
    fs::rename(temp, data / "input" / name);
    service.OnUserControl(fw::SERVICE_CONTROL_SCAN_JOBS);
    const fs::path done = data / "done" / name;
    const auto start = Clock::now();
    while (!fs::exists(done) && SecondsSince(start) < limitSeconds)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    const bool completed = fs::exists(done);
    const uint64_t after = BytesWritten("write_bytes:");
    service.OnControlStop();
    run.join();
    for (const char* where : {"done", "failed", "upload", "input"})
        for (const fs::path& file : files) {
            std::error_code ec;
            fs::rename(data / where / name / file.filename(), file, ec);
        }
    std::error_code ec;
    fs::remove_all(done, ec);
    if (!completed) {
        std::fprintf(stderr, "the running service did not file the order under \"done\" within %.0f s\n",
                     limitSeconds);
        return -1;
    }
    return static_cast<double>(after - before);
}

} // namespace

int main(int argc, char** argv)
{
    if (fwbench::IsFloorRun(argc, argv))
        return argc > 2 ? ServeFloor(argv[2]) : 2;
    const int count = argc > 1 ? std::atoi(argv[1]) : 300;
    const int megabytes = argc > 2 ? std::atoi(argv[2]) : 8;
    const int rounds = argc > 3 ? std::atoi(argv[3]) : 3;
    const int paced = argc > 4 ? std::atoi(argv[4]) : 60;
    if (count <= 0 || megabytes <= 0 || rounds <= 0 || paced <= 0)
        return 2;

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
    // is handed over: the service's flush of its record then waits for its
    // own file, not for gigabytes this program has just written.
    ::sync();

    fw::CLabServer lab;
    lab.SetKeepContent(false);
    if (!lab.Start()) {
        std::fprintf(stderr, "lab server does not start\n");
        return 1;
    }
    const std::string url = lab.Url("/upload");
    fwbench::FloorProcess floor;
    if (!floor.Start({(dir / "floor-record").string()})) {
        std::fprintf(stderr, "the floor's process does not start\n");
        return 1;
    }

    std::vector<double> ours, oursFloor, steps, stepsFloor;
    for (int round = 0; round < rounds; ++round) {
        const Pair o = RunOurs(url, lab.Port(), files, floor, round);
        const Pair s = RunService(url, lab.Port(), files, data, round, &floor);
        if (o.mine < 0 || s.mine < 0) {
            std::fprintf(stderr, "round %d failed\n", round);
            return 1;
        }
        ours.push_back(o.mine);
        oursFloor.push_back(o.floor);
        steps.push_back(s.mine);
        stepsFloor.push_back(s.floor);
    }
    const size_t expected = static_cast<size_t>(count) * 4 * static_cast<size_t>(rounds);
    if (lab.Uploads().size() != expected) {
        std::fprintf(stderr, "lab server accepted %zu uploads, expected %zu\n", lab.Uploads().size(), expected);
        return 1;
    }

    const double total = static_cast<double>(count) * megabytes;
    auto line = [&](const char* what, const std::vector<double>& seconds) {
        const fwbench::Spread s = fwbench::SpreadOf(seconds);
        std::printf("  %-28s %s s  (median %.1f MB/s)\n", what, fwbench::Text(s, "%.3f").c_str(), total / s.median);
    };
    std::printf("upload of %d pictures of %d MB to the lab server on 127.0.0.1, %d rounds, load %s\n", count,
                megabytes, rounds, fwbench::LoadText().c_str());
    std::printf("floor: libcurl's own multipart post of the same fields and file to the same server, one connection "
                "per picture (beside the service's steps each picture's line appended to its record and flushed to "
                "the disk with fdatasync before the next), in its own process, taking turns with the measured code "
                "picture by picture\n");
    line("upload client:", ours);
    line("floor beside it:", oursFloor);
    line("service steps:", steps);
    line("floor beside them:", stepsFloor);
    const fwbench::Spread throughput = fwbench::RatiosOf(oursFloor, ours);
    const fwbench::Spread time = fwbench::RatiosOf(steps, stepsFloor);
    std::printf("  throughput ratio (client / floor): %s min/median/max (goal >= 0.90: %s)\n",
                fwbench::Text(throughput).c_str(), fwbench::MetText(throughput.median >= 0.90));
    // The median of the rounds' own differences: a difference of two
    // medians may pair a round with another round's floor.
    std::vector<double> beyond;
    for (size_t i = 0; i < steps.size() && i < stepsFloor.size(); ++i)
        beyond.push_back((steps[i] - stepsFloor[i]) * 1000 / count);
    std::printf("  time ratio (service steps / floor): %s min/median/max (goal <= 1.10: %s); ms a picture beyond "
                "the floor, of the pairs: %s min/median/max\n",
                fwbench::Text(time).c_str(), fwbench::MetText(time.median <= 1.10),
                fwbench::Text(fwbench::SpreadOf(beyond)).c_str());
    std::vector<std::string> missed;
    if (throughput.median < 0.90)
        missed.push_back("throughput ratio");
    if (time.median > 1.10)
        missed.push_back("time ratio");

    std::printf("bytes the service's steps write for files, per picture (pictures of 1 KB; the record is flushed "
                "after each, so the disk takes at least one 4 KiB page a picture)\n");
    double perPicture[2] = {0, 0}, diskPerPicture[2] = {0, 0};
    int slot = 0;
    for (const int order : {300, 3000}) {
        const std::vector<fs::path> pictures = SmallPictures(dir / ("small-" + std::to_string(order)), order);
        uint64_t written = 0, toDisk = 0;
        if (RunService(url, lab.Port(), pictures, data, rounds + slot, nullptr, &written, &toDisk).mine < 0) {
            std::fprintf(stderr, "the order of %d small pictures failed\n", order);
            return 1;
        }
        perPicture[slot] = static_cast<double>(written) / order;
        diskPerPicture[slot] = static_cast<double>(toDisk) / order;
        std::printf("  %5d pictures: %6.0f bytes a picture reach the disk, %6.0f handed to write() (%.1f MB in "
                    "all)%s\n",
                    order, diskPerPicture[slot], perPicture[slot], static_cast<double>(written) / 1e6,
                    toDisk == 0 ? "; the disk's share is not counted here (a file system the kernel does not "
                                  "count, or no accounting)"
                                : "");
        ++slot;
    }
    // What reaches the disk where the kernel counts it, else what was handed to write().
    const bool counted = diskPerPicture[0] > 0 && diskPerPicture[1] > 0;
    const double growth = counted ? diskPerPicture[1] / diskPerPicture[0] : perPicture[1] / perPicture[0];
    std::printf("  growth from 300 to 3,000 pictures of the bytes %s: %.2f (goal: about 1, at most 1.25, not 10: "
                "%s)\n",
                counted ? "reaching the disk" : "handed to write()", growth, fwbench::MetText(growth <= 1.25));
    if (growth > 1.25)
        missed.push_back("growth of the bytes written");

    // The running service beside the steps back to back, on orders of the same size.
    {
        const std::vector<fs::path> pictures = SmallPictures(dir / "small-paced", paced);
        uint64_t toDisk = 0;
        if (RunService(url, lab.Port(), pictures, data, rounds + 2, nullptr, nullptr, &toDisk).mine < 0) {
            std::fprintf(stderr, "the order of %d small pictures failed\n", paced);
            return 1;
        }
        const double running = RunRunningService(url, pictures, data, "order-running", paced * 3.0 + 60);
        if (running < 0)
            return 1;
        const double steps = static_cast<double>(toDisk) / paced, service = running / paced;
        if (steps > 0)
            std::printf("  the running service, one step a second, %d pictures: %6.0f bytes a picture reach the disk; "
                        "its steps back to back %6.0f; ratio %.2f (shown, no goal: paced steps do not share a "
                        "write-back)\n",
                        paced, service, steps, service / steps);
        else
            std::printf("  the running service, one step a second, %d pictures: bytes to disk not counted here\n",
                        paced);
    }
    std::printf("memory: peak %.0f MB resident\n", fwbench::PeakResidentMb());
    std::string missedText;
    for (const std::string& what : missed)
        missedText += (missedText.empty() ? "" : ", ") + what;
    std::printf("goals: %s\n", missed.empty() ? "met" : ("missed: " + missedText).c_str());
    return 0;
}
