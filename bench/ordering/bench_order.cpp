// Building the order document for 50 albums of 60 pages (BuildXml and
// GetXmlText), against the floor in the same run: each product file loaded
// once with the scanner, plus serialising the finished tree. Prints
// min/median/max over paired rounds of each side's time and peak memory
// and of the ratio (goal: at most 1.5), then "goals: met" or what missed.
//
//   bench_order [rounds]

#include "ordering/order.h"

#include "core/shared/xmlfile.h"
#include "core/shared/xmlscanner.h"

#include "bench/common/rounds.h"
#include "common/timing.h"
#include "ordering/orderfixture.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

int main(int argc, char** argv)
{
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 20;
    fw::XmlPlatformScope xml;
    fwtest::OrderWorld w;
    if (w.dir.path().empty() || !xml.ok()) {
        std::fprintf(stderr, "no temporary folder or XML library\n");
        return 1;
    }
    constexpr int kAlbums = 50;
    constexpr int kPages = 60;
    std::vector<std::string> folders;
    for (int a = 0; a < kAlbums; ++a) {
        std::vector<fwtest::FixtureSpread> spreads {{1, {fwtest::FixturePage {1, 1, "", 0, {{"cover.jpg"}}}}}};
        for (int s = 0; s < (kPages - 1) / 2; ++s) {
            fwtest::FixtureSpread spread {2, {}};
            for (int p = 0; p < 2; ++p)
                spread.pages.push_back({1 + p, p, "bg.png", 0, {{"photo" + std::to_string(s) + ".jpg", 0, 0, 400, 300}}});
            spreads.push_back(spread);
        }
        const std::string folder = w.Folder("Album/" + std::to_string(100000 + a));
        fwtest::WriteProductFile(folder, 2, 1, spreads);
        folders.push_back(folder);
        w.basket.Put(fwtest::MakeProduct(2, "ALB", a + 1, folder, "guid-" + std::to_string(a), 1));
    }

    fw::COrder order(w.basket, w.store, w.host);
    const auto build = [&] { return order.BuildXml() ? order.GetXmlText().size() : size_t(0); };
    const auto floor = [&] {
        size_t elements = 0;
        for (const std::string& folder : folders) {
            std::unique_ptr<fw::CXmlNode> root;
            if (fw::LoadXmlFileWithScanner(folder + "/product.dat", root, false) == 0)
                elements += root->Children().size();
        }
        return elements + fw::XmlNodeToUtf8(order.GetRoot()).size();
    };
    size_t built = build();
    if (built == 0) {
        std::fprintf(stderr, "the order was not built: %s\n", order.GetLastError().c_str());
        return 1;
    }
    // Paired rounds, the one going first switched each round, so that both
    // sides meet the same load of the machine; each round's peak memory is
    // its own.
    std::vector<double> buildMs, floorMs, buildMb, floorMb;
    size_t floorBytes = 0;
    const auto timed = [](const std::function<size_t()>& run, size_t& result, std::vector<double>& ms,
                          std::vector<double>& mb) {
        fwbench::ResetPeakResident();
        ms.push_back(fwtest::Fastest(1, run, result) * 1000);
        mb.push_back(fwbench::PeakResidentMb());
    };
    for (int r = 0; r < rounds; ++r) {
        if (r % 2) {
            timed(floor, floorBytes, floorMs, floorMb);
            timed(build, built, buildMs, buildMb);
        } else {
            timed(build, built, buildMs, buildMb);
            timed(floor, floorBytes, floorMs, floorMb);
        }
    }

    std::printf("order of %d albums of %d pages: %zu bytes, %zu images, %d paired rounds (min/median/max), load "
                "average %s\n",
                kAlbums, kPages, built, order.Images().size(), rounds, fwbench::LoadText().c_str());
    std::printf("%-34s %24s %20s\n", "", "ms", "peak MB");
    std::printf("%-34s %24s %20s\n", "floor", fwbench::Text(fwbench::SpreadOf(floorMs)).c_str(),
                fwbench::Text(fwbench::SpreadOf(floorMb), "%.0f").c_str());
    std::printf("%-34s %24s %20s\n", "BuildXml + GetXmlText", fwbench::Text(fwbench::SpreadOf(buildMs)).c_str(),
                fwbench::Text(fwbench::SpreadOf(buildMb), "%.0f").c_str());
    std::printf("floor: each product file loaded once with the scanner, then the finished order serialised\n");
    const fwbench::Spread ratio = fwbench::RatiosOf(buildMs, floorMs);
    const bool met = ratio.median <= 1.5;
    std::printf("ratio %s (build / floor, goal: at most 1.50, %s)\n", fwbench::Text(ratio).c_str(),
                fwbench::MetText(met));
    std::printf("goals: %s\n", met ? "met" : "missed: time ratio");
    return 0;
}
