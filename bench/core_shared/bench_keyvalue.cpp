// Load time of a 5 MB key/value file, plain and scrambled, per MB, against a
// plain std::ifstream getline pass over the same bytes in the same run (the
// ratio column), with a getline pass that fills a multimap for comparison.
//
//   bench_keyvalue [rounds]

#include "core/shared/keyvaluefile.h"
#include "core/shared/scramble.h"

#include "common/tempdir.h"
#include "common/timing.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace {

constexpr size_t kFileBytes = 5 * 1024 * 1024;

std::string MakeText()
{
    std::string text;
    text.reserve(kFileBytes + 256);
    for (int i = 0; text.size() < kFileBytes; ++i) {
        if (i % 50 == 0)
            text += "# section " + std::to_string(i / 50) + "\r\n";
        text += "  some.key.number" + std::to_string(i) + " = value text " + std::to_string(i * 7919) +
                " with a few more words to make an ordinary line\r\n";
    }
    return text;
}

} // namespace

int main(int argc, char** argv)
{
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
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
    const double mb = static_cast<double>(text.size()) / (1024.0 * 1024.0);

    size_t lines = 0, plainEntries = 0, scrambledEntries = 0;
    const double reference = fwtest::Fastest(rounds, [&] {
        std::ifstream in(plainPath, std::ios::binary);
        std::string line;
        size_t n = 0;
        while (std::getline(in, line))
            n += line.find('=') != std::string::npos;
        return n;
    }, lines);
    // What the table itself costs: the same lines split and put in a multimap.
    size_t tableEntries = 0;
    const double table = fwtest::Fastest(rounds, [&] {
        std::ifstream in(plainPath, std::ios::binary);
        std::multimap<std::string, std::string> entries;
        std::string line;
        while (std::getline(in, line)) {
            const size_t sep = line.find('=');
            if (sep != std::string::npos && line[0] != '#')
                entries.emplace(line.substr(0, sep), line.substr(sep + 1));
        }
        return entries.size();
    }, tableEntries);
    const double plain = fwtest::Fastest(rounds, [&] {
        fw::CKeyValueFile f;
        f.Load(plainPath);
        return f.Entries().size();
    }, plainEntries);
    const double scram = fwtest::Fastest(rounds, [&] {
        fw::CKeyValueFile f;
        f.SetFirstKeyText(fw::FirstKeyText());
        f.SetSecondKeyText(fw::SecondKeyText());
        f.Load(scrambledPath);
        return f.Entries().size();
    }, scrambledEntries);

    if (tableEntries != lines || plainEntries != lines || scrambledEntries != lines) {
        std::fprintf(stderr, "entry counts differ: reference %zu, plain %zu, scrambled %zu\n", lines, plainEntries,
                     scrambledEntries);
        return 1;
    }
    std::printf("key/value file: %.2f MB, %zu entries, fastest of %d rounds\n", mb, lines, rounds);
    std::printf("%-26s %10s %10s\n", "", "ms/MB", "ratio");
    std::printf("%-26s %10.3f %10.2f\n", "ifstream getline (ref)", reference * 1000 / mb, 1.0);
    std::printf("%-26s %10.3f %10.2f\n", "getline + multimap", table * 1000 / mb, table / reference);
    std::printf("%-26s %10.3f %10.2f\n", "CKeyValueFile plain", plain * 1000 / mb, plain / reference);
    std::printf("%-26s %10.3f %10.2f\n", "CKeyValueFile scrambled", scram * 1000 / mb, scram / reference);
    return 0;
}
