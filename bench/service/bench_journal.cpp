// Reading an upload job with its journal beside it, against reading the same
// job without one, in the same run: orders of 1,000 and 10,000 pictures, the
// journal holding a record for every picture (what a journal beside a job
// file can hold at most). Paired rounds, each timing both readings; the
// ratio of each pair counts. A journal costs what reading it costs when the
// ratio stays small and about the same at both sizes (applying a record used
// to look through every picture, so it grew with the order).
//
//   bench_journal [rounds]

#include "bench/common/rounds.h"
#include "core/shared/xmlfile.h"
#include "service/uploadjob.h"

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

// Milliseconds to read the job file in folder; -1 when it cannot be read whole.
double TimeLoad(const fs::path& folder, int pictures)
{
    const auto start = Clock::now();
    fw::CUploadJob job;
    job.SetJournalOwner(::geteuid());
    if (job.Load(folder / fw::kUploadJobFileName) != 1 || job.GetFileCount() != pictures)
        return -1;
    return std::chrono::duration<double>(Clock::now() - start).count() * 1000;
}

} // namespace

int main(int argc, char** argv)
{
    const int rounds = argc > 1 ? std::atoi(argv[1]) : 9;
    if (rounds <= 0)
        return 2;
    fw::XmlPlatformScope xml;
    fwtest::TempDir dir;
    std::printf("reading an upload job with a journal of a record per picture / without one\n");
    bool met = true;
    for (const int pictures : {1000, 10000}) {
        const fs::path plain = dir / ("plain-" + std::to_string(pictures));
        const fs::path journaled = dir / ("journaled-" + std::to_string(pictures));
        fs::create_directories(plain);
        fs::create_directories(journaled);
        fw::CUploadJob job;
        job.SetSession("bench");
        std::string journal;
        for (int i = 0; i < pictures; ++i) {
            fw::CUploadJobFile file(1700000000);
            file.filename = "picture" + std::to_string(i) + ".jpg";
            file.external_itemid = "item-" + std::to_string(i);
            job.AddFile(file);
            // Last pictures first: each record's picture far from where a
            // search from the front would begin.
            const std::string name = "picture" + std::to_string(pictures - 1 - i) + ".jpg";
            journal += "1 " + std::to_string(1700000100 + i) + " " + std::to_string(name.size()) + " " + name + "\n";
        }
        if (job.Save(plain / fw::kUploadJobFileName) != 1 || job.Save(journaled / fw::kUploadJobFileName) != 1) {
            std::fprintf(stderr, "the job file cannot be written\n");
            return 1;
        }
        std::ofstream(journaled / fw::UploadJournalName(fw::kUploadJobFileName), std::ios::binary) << journal;

        std::vector<double> without, with;
        for (int round = 0; round < rounds; ++round) {
            without.push_back(TimeLoad(plain, pictures));
            with.push_back(TimeLoad(journaled, pictures));
            if (without.back() <= 0 || with.back() <= 0) {
                std::fprintf(stderr, "a job of %d pictures was not read whole\n", pictures);
                return 1;
            }
        }
        const fwbench::Spread ratio = fwbench::RatiosOf(with, without);
        std::printf("  %5d pictures: without %s ms, with %s ms; ratio %s min/median/max (goal < 2: %s)\n", pictures,
                    fwbench::Text(fwbench::SpreadOf(without), "%.2f").c_str(),
                    fwbench::Text(fwbench::SpreadOf(with), "%.2f").c_str(), fwbench::Text(ratio).c_str(),
                    fwbench::MetText(ratio.median < 2));
        met = met && ratio.median < 2;
    }
    std::printf("memory: peak %.0f MB resident\n", fwbench::PeakResidentMb());
    std::printf("load average %s\n", fwbench::LoadText().c_str());
    std::printf("goals: %s\n", met ? "met" : "missed: reading with a journal over twice without");
    return 0;
}
