// Copying a memory card into an empty folder: CopyFolderTree against
// "cp -r" of the same tree followed by "sync -f" on the copy (our copy
// flushes its files to the disk before it names them). Runs alternate, the
// side that goes first changing every round, and each starts on a flushed
// file system; min/median/max of 3 paired rounds. The goal is at least 0.8
// of the peer's throughput (the median of the pairs' ratios).

#include "bench/common/goals.h"
#include "photos/picturecopy.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

struct NoOwner : fw::ICopyOwner {
    void PostCopyMessage(uint32_t, uintptr_t) override {}
};

struct AnswerNo : fw::IFilePrompt {
    fw::PromptAnswer Ask(const fw::FilePromptRequest&) override { return fw::PromptAnswer::No; }
};

void WriteRandom(const fs::path& file, size_t bytes, std::mt19937_64& rng)
{
    std::vector<uint64_t> data(bytes / 8);
    for (auto& v : data)
        v = rng();
    std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(data.data()),
                                                static_cast<std::streamsize>(data.size() * 8));
}

// A camera card: two DCIM folders of 3 MB pictures and a movie, about 200 MB.
uint64_t MakeCard(const fs::path& card)
{
    const fs::path done = card / ".complete";
    if (!fs::exists(done)) {
        fs::remove_all(card);
        std::mt19937_64 rng(42);
        for (int folder = 0; folder < 2; ++folder) {
            const fs::path dir = card / "DCIM" / (std::to_string(100 + folder) + "CANON");
            fs::create_directories(dir);
            for (int i = 0; i < 30; ++i) {
                char name[32];
                std::snprintf(name, sizeof name, "IMG_%04d.JPG", folder * 100 + i);
                WriteRandom(dir / name, 3u << 20, rng);
            }
        }
        WriteRandom(card / "DCIM" / "100CANON" / "MVI_0001.MOV", 20u << 20, rng);
        std::ofstream(done) << "1";
    }
    uint64_t total = 0;
    for (const auto& e : fs::recursive_directory_iterator(card))
        if (e.is_regular_file() && e.path().filename().string()[0] != '.')
            total += e.file_size();
    return total;
}

double Seconds(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

using fwbench::Median;

} // namespace

int main(int argc, char** argv)
{
    const fs::path work = argc > 1 ? fs::path(argv[1]) : fs::path(FW_BENCH_CACHE_DIR) / "import-copy";
    fs::create_directories(work);
    const fs::path card = work / "card";
    const uint64_t bytes = MakeCard(card);
    std::printf("card tree: %.1f MB\n", static_cast<double>(bytes) / (1 << 20));

    NoOwner owner;
    AnswerNo prompt;
    std::vector<double> ours, peer;
    // The previous copy's removal is flushed outside the clock, so neither
    // side pays for the other's.
    auto settle = [&] {
        const int fd = open(work.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd >= 0) {
            syncfs(fd);
            close(fd);
        }
    };
    auto runOurs = [&] {
        const fs::path a = work / "ours";
        fs::remove_all(a);
        fs::create_directories(a);
        settle();
        fw::CopyFlags flags;
        flags.bContinue = 1;
        const auto start = std::chrono::steady_clock::now();
        if (fw::CopyFolderTree(card, a, owner, flags, &prompt) != 0)
            return false;
        ours.push_back(Seconds(start));
        fs::remove_all(a);
        return true;
    };
    auto runPeer = [&] {
        const fs::path b = work / "peer";
        fs::remove_all(b);
        settle();
        const std::string command = "cp -r '" + card.string() + "' '" + b.string() + "' && sync -f '" +
                                    b.string() + "'";
        const auto start = std::chrono::steady_clock::now();
        if (std::system(command.c_str()) != 0)
            return false;
        peer.push_back(Seconds(start));
        fs::remove_all(b);
        return true;
    };
    for (int round = 0; round < 3; ++round) {
        const bool oursFirst = round % 2 == 0;
        if (!(oursFirst ? runOurs() : runPeer()) || !(oursFirst ? runPeer() : runOurs())) {
            std::fprintf(stderr, "a copy failed\n");
            return 1;
        }
        std::printf("round %d: ours %.3f s, cp -r + sync %.3f s\n", round + 1, ours.back(), peer.back());
    }
    const double mb = static_cast<double>(bytes) / (1 << 20);
    const double oursRate = mb / Median(ours), peerRate = mb / Median(peer);
    // Throughput ratio of each pair: the peer's time over ours.
    const fwbench::Spread ratio = fwbench::RatiosOf(peer, ours);
    std::printf("ours %.1f MB/s, peer %.1f MB/s (medians), load average %s\n", oursRate, peerRate,
                fwbench::LoadText().c_str());
    std::printf("throughput ratio ours / peer %s (min/median/max; goal: at least 0.80, %s)\n",
                fwbench::Text(ratio).c_str(), fwbench::MetText(ratio.median >= 0.8));
    fwbench::Goals goals;
    goals.Check(ratio.median >= 0.8, "throughput under 0.8 of cp -r + sync");
    return goals.Print();
}
