// Building the order document for 50 albums of 60 pages (BuildXml and
// GetXmlText), against the floor in the same run: each product file loaded
// once with the scanner, plus serialising the finished tree.
//
//   bench_order [rounds]

#include "ordering/order.h"

#include "core/shared/xmlfile.h"
#include "core/shared/xmlscanner.h"

#include "common/timing.h"
#include "ordering/orderfixture.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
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
    // Rounds alternate, so that both sides meet the same load of the machine.
    double buildTime = 1e30;
    double floorTime = 1e30;
    size_t floorBytes = 0;
    for (int r = 0; r < rounds; ++r) {
        floorTime = std::min(floorTime, fwtest::Fastest(1, floor, floorBytes));
        buildTime = std::min(buildTime, fwtest::Fastest(1, build, built));
    }

    std::printf("order of %d albums of %d pages: %zu bytes, %zu images, fastest of %d rounds\n", kAlbums, kPages,
                built, order.Images().size(), rounds);
    std::printf("%-34s %10.2f ms\n", "floor: load files + serialise", floorTime * 1000);
    std::printf("%-34s %10.2f ms\n", "BuildXml + GetXmlText", buildTime * 1000);
    std::printf("ratio %.2f\n", buildTime / floorTime);
    return 0;
}
