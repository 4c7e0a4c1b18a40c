// Load time of a 5 MB key/value file, plain and scrambled, per MB, against a
// floor in its own process: the plain file's lines split at "=" into a
// multimap with std::getline; the scrambled file read whole, unscrambled
// with the format's XOR and split the same way. Paired rounds, the one going
// first switched each round; min/median/max of each side and of the ratio.
// Goals: each load within 1.5 times its floor's time.
//
//   bench_keyvalue [rounds]

#include "core/shared/keyvaluefile.h"
#include "core/shared/scramble.h"

#include "bench/common/goals.h"
#include "common/tempdir.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace {

constexpr size_t kFileBytes = 5 * 1024 * 1024;

// The loop tests the size before each line, so the text passes kFileBytes by less than one line
// with its section heading, and the 256 spare bytes hold that without a reallocation. Each key
// carries its own number, so no two entries share a key.
std::string MakeText()
{
    std::string text;
    text.reserve(kFileBytes + 256);
    for (int i = 0; text.size() < kFileBytes; ++i) {
        // A heading goes in front of every fiftieth entry: i = 100 writes "# section 2" and then
        // key number 100. Headings hold no "=", so they add nothing to the entry count.
        if (i % 50 == 0)
            text += "# section " + std::to_string(i / 50) + "\r\n";
        text += "  some.key.number" + std::to_string(i) + " = value text " + std::to_string(i * 7919) +
                " with a few more words to make an ordinary line\r\n";
    }
    return text;
}

// The floor's load of one file into a table of its entries.
size_t SplitLines(std::istream& in, std::multimap<std::string, std::string>& entries)
{
    std::string line;
    while (std::getline(in, line)) {
        // Only the first "=" splits, so a later one stays in the value. Nothing is trimmed: the
        // line for i = 3 gives the key "  some.key.number3 " with its spaces, and a value from "
        // value text 23757" to the "\r" that getline leaves.
        const size_t sep = line.find('=');
        // The separator test has to come first: a line with a "=" has at least one character, so
        // line[0] can be read, while a blank line stops at the first test.
        if (sep != std::string::npos && line[0] != '#')
            entries.emplace(line.substr(0, sep), line.substr(sep + 1));
    }
    return entries.size();
}

int ServeFloor(const std::string& plainPath, const std::string& scrambledPath)
{
    // Declared outside both lambdas because the timed one sets it and the answer needs it after
    // the timing has ended.
    size_t last = 0;
    return fwbench::ServeFloor([&](const std::string& request) {
        const double ms = fwbench::TimeMs([&] {
            // The table lives inside the timed lambda, so freeing it counts as part of the load,
            // as it does for the CKeyValueFile in main.
            std::multimap<std::string, std::string> entries;
            if (request == "plain") {
                std::ifstream in(plainPath, std::ios::binary);
                last = SplitLines(in, entries);
            } else {
                std::ifstream in(scrambledPath, std::ios::binary);
                std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
                // One byte longer than the input; pop_back drops it again before the split, so it
                // does not end up in the last line. XOR with the same two keys that main used
                // gives the plain text back.
                std::string text(bytes.size() + 1, '\0');
                fw::ScrambleBuffer(bytes.data(), text.data(), fw::FirstKeyText(), fw::SecondKeyText(),
                                   static_cast<int32_t>(bytes.size()));
                text.pop_back();
                std::istringstream lines(std::move(text));
                last = SplitLines(lines, entries);
            }
            return last > 0;
        });
        // The answer is the time, a space and the count: 41.25 ms and 55000 entries give
        // "41.250000 55000". main cuts it at the space.
        return std::to_string(ms) + " " + std::to_string(last);
    });
}

} // namespace

int main(int argc, char** argv)
{
    // The floor's process is this same program; argv[2] and argv[3] are the plain and the
    // scrambled path, in the order main hands them to Start.
    if (fwbench::IsFloorRun(argc, argv))
        return argc > 3 ? ServeFloor(argv[2], argv[3]) : 2;
    // atoi gives 0 for text that is no number, which max raises to one round.
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 7;
    fwtest::TempDir dir;
    if (dir.path().empty()) {
        std::fprintf(stderr, "no temporary folder\n");
        return 1;
    }
    const std::string text = MakeText();
    std::string scrambled(text.size() + 1, '\0');
    fw::ScrambleBuffer(text.data(), scrambled.data(), fw::FirstKeyText(), fw::SecondKeyText(),
                       static_cast<int32_t>(text.size()));
    scrambled.pop_back();
    const auto plainPath = dir / "plain.ini";
    const auto scrambledPath = dir / "scrambled.ini";
    if (!fwtest::WriteFileBytes(plainPath, text) || !fwtest::WriteFileBytes(scrambledPath, scrambled)) {
        std::fprintf(stderr, "cannot write the test files\n");
        return 1;
    }
    // One figure serves both files, since the scrambled one has the plain one's length once its
    // extra byte is gone.
    const double mb = static_cast<double>(text.size()) / (1024.0 * 1024.0);
    // Both sides read one thread's worth: on one processor, so the ratio is not the processors'.
    fwbench::PinToThisProcessor();
    fwbench::FloorProcess floor;
    if (!floor.Start({plainPath.string(), scrambledPath.string()})) {
        std::fprintf(stderr, "the floor did not start\n");
        return 1;
    }
    const std::string floorCount = floor.Ask("plain");
    // Without a space in the answer, find gives npos and npos + 1 wraps to 0, so the whole answer
    // is parsed; an empty one gives 0, and the count check then fails for a file that did load its
    // entries.
    const size_t expected = std::strtoull(floorCount.substr(floorCount.find(' ') + 1).c_str(), nullptr, 10);

    fwbench::Goals goals;
    std::printf("key/value file: %.2f MB, %zu entries, %d paired rounds (min/median/max), load average %s\n", mb,
                expected, rounds, fwbench::LoadText().c_str());
    std::printf("%-26s %24s %24s %20s\n", "", "ms/MB", "floor ms/MB", "ratio");
    bool counted = true;
    for (const bool scrambledFile : {false, true}) {
        const fwbench::Paired p =
            fwbench::PairedRounds(rounds, floor, scrambledFile ? "scrambled" : "plain", [&] {
                fw::CKeyValueFile f;
                if (scrambledFile) {
                    f.SetFirstKeyText(fw::FirstKeyText());
                    f.SetSecondKeyText(fw::SecondKeyText());
                }
                if (f.Load(scrambledFile ? scrambledPath : plainPath) < 0)
                    return false;
                // One mismatch in either file keeps this false for all later rounds, as it is set
                // up once before the loop.
                counted = counted && f.Entries().size() == expected;
                return true;
            });
        // Copies are scaled to ms per MB; the ratio below takes the unscaled times, where the size
        // would cancel out anyway.
        std::vector<double> mine = p.mine, theirs = p.floor;
        for (double& v : mine)
            v /= mb;
        for (double& v : theirs)
            v /= mb;
        const fwbench::Spread ratio = fwbench::RatiosOf(p.mine, p.floor);
        const char* name = scrambledFile ? "CKeyValueFile scrambled" : "CKeyValueFile plain";
        std::printf("%-26s %24s %24s %20s\n", name, fwbench::Text(fwbench::SpreadOf(mine), "%.1f").c_str(),
                    fwbench::Text(fwbench::SpreadOf(theirs), "%.1f").c_str(), fwbench::Text(ratio).c_str());
        goals.Check(p.ok && ratio.median <= 1.5,
                    std::string(scrambledFile ? "scrambled" : "plain") + " load over 1.5 times its floor");
    }
    goals.Check(counted, "entry counts differ from the floor's");
    std::printf("floor: getline split at \"=\" into a multimap (the scrambled file unscrambled whole first), own "
                "process; goal: each load at most 1.5 times its floor's time\n");
    return goals.Print();
}
