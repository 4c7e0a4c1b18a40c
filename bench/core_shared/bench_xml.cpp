// Load time of the XML readers against a floor in its own process: a plain
// Xerces-C SAX2 parse of the same file building a plain tree (element names
// and texts as UTF-8 strings, children in vectors), the same work a reader
// does. Paired rounds, the one going first switched each round.
//  - a generated 20 MB catalogue-like file through LoadXmlFile;
//  - a generated 5 MB product file (written by SaveXmlFileLatin1) through
//    LoadXmlFileWithScanner.
// Goals: each reader within 1.5 times its floor's time.
//
//   bench_xml [rounds]

#include "core/shared/xmlfile.h"

#include "bench/common/goals.h"
#include "bench/common/saxtreefloor.h"
#include "common/tempdir.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>


namespace {

namespace x = XERCES_CPP_NAMESPACE;

// Both sizes are thresholds at which the generators stop, not exact file sizes.
constexpr size_t kCatalogueBytes = 20 * 1024 * 1024;
constexpr size_t kProductBytes = 5 * 1024 * 1024;

// The XML is put together as raw text, so special characters must be written escaped here. The
// 4096 spare bytes take the last producttype, which may start just below the limit, and the
// closing tag.
std::string MakeCatalogue()
{
    std::string t = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<productdefinitions version=\"3\">\n";
    t.reserve(kCatalogueBytes + 4096);
    for (int i = 0; t.size() < kCatalogueBytes; ++i) {
        t += "  <producttype kind=\"" + std::to_string(i % 9) + "\">\n";
        t += "    <id>" + std::to_string(i) + "</id>\n";
        // The literal is split after \x9F because a hex escape takes in every hex digit that
        // follows, and the "e" of the word would become part of it. The bytes are UTF-8, as the
        // XML declaration says.
        t += "    <name>Fotobuch Gr\xC3\xB6\xC3\x9F" "e " + std::to_string(i) + " &amp; mehr</name>\n";
        t += "    <classification>2</classification>\n";
        t += "    <width>210.00</width><height>297.00</height>\n";
        t += "    <image>producttypes/pt" + std::to_string(i) + ".png</image>\n";
        t += "    <image_filesize>48213</image_filesize><image_filetime>20240101120000</image_filetime>\n";
        // Four sibling elements of one name, so readers meet repeated children: i = 7 gives the
        // themes 2, 5, 8 and 11.
        for (int k = 0; k < 4; ++k)
            t += "    <theme>" + std::to_string(k * 3 + i % 5) + "</theme>\n";
        t += "    <option1><code>A" + std::to_string(i % 5) + "</code><value>Matt</value></option1>\n";
        t += "    <description>Ein Album mit festem Einband, Seiten aus Fotopapier.</description>\n";
        t += "  </producttype>\n";
    }
    t += "</productdefinitions>\n";
    return t;
}

// The returned root owns the whole tree; page and photo are plain pointers into it, used only
// while it is being filled.
std::unique_ptr<fw::CXmlNode> MakeProduct()
{
    auto root = std::make_unique<fw::CXmlNode>("product");
    root->AddChildInt("classification", 2);
    // An estimate of 260 bytes a photo, not a measured size. Each page adds 1560, so the loop ends
    // after 3361 pages (3361 * 1560 = 5243160), and the root has 3362 children with the
    // classification.
    size_t approx = 0;
    for (int p = 0; approx < kProductBytes; ++p) {
        fw::CXmlNode* page = root->AddChild("page");
        page->AddChildInt("templateid", p % 40);
        for (int k = 0; k < 6; ++k) {
            fw::CXmlNode* photo = page->AddChild("photo");
            photo->AddTextChild("filename", "/home/kunde/Bilder/Urlaub " + std::to_string(p) + "/IMG_" +
                                                std::to_string(k) + "_sch\xC3\xB6n.jpg");
            photo->AddChildDouble("x", p * 1.5);
            photo->AddChildDouble("y", k * 2.25);
            photo->AddChildInt("rotation", 90 * (k % 4));
            // The "&", "<" and ">" stand unescaped because this is a node's text and not XML
            // source, unlike the name in MakeCatalogue.
            photo->AddTextChild("caption", "Strand & Meer <" + std::to_string(k) + ">");
        }
        approx += 6 * 260;
    }
    return root;
}

// The floor's load of one file; the tree is freed outside the time.
int ServeFloor(const std::string& catalogue, const std::string& product)
{
    // Requests are short names, the same ones the row calls in main pass; whatever is not
    // "catalogue" gets the product file.
    return fwbench::ServeSaxTreeFloor([&](const std::string& request) {
        return request == "catalogue" ? catalogue : product;
    });
}

} // namespace

int main(int argc, char** argv)
{
    if (fwbench::IsFloorRun(argc, argv))
        return argc > 3 ? ServeFloor(argv[2], argv[3]) : 2;
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 7;
    // Xerces-C has to be initialised before any other use of it. Declared ahead of the trees in
    // main, this scope is also destroyed after them.
    fw::XmlPlatformScope platform;
    if (!platform.ok()) {
        std::fprintf(stderr, "cannot start the XML library\n");
        return 1;
    }
    fwtest::TempDir dir;

    const auto catalogue = dir / "products.ini";
    const std::string catalogueText = MakeCatalogue();
    if (!fwtest::WriteFileBytes(catalogue, catalogueText))
        return 1;
    const auto product = dir / "product.dat";
    const auto productTree = MakeProduct();
    if (fw::SaveXmlFileLatin1(product, productTree.get(), false) != 0)
        return 1;
    // Taken from the disk because MakeProduct only estimates its size; file_size throws if the
    // file cannot be examined.
    const size_t productSize = std::filesystem::file_size(product);

    // Done before the floor starts, since a child process inherits its parent's processor
    // affinity.
    fwbench::PinToThisProcessor();
    fwbench::FloorProcess floor;
    if (!floor.Start({catalogue.string(), product.string()})) {
        std::fprintf(stderr, "the floor did not start\n");
        return 1;
    }
    fwbench::Goals goals;
    std::printf("%d paired rounds (min/median/max), load average %s\n", rounds, fwbench::LoadText().c_str());
    std::printf("%-36s %9s %20s %20s %18s\n", "", "MB", "ms", "floor ms", "ratio");
    // The tree is freed outside the timed load.
    std::unique_ptr<fw::CXmlNode> root;
    // One table line and two goals for one reader. The request picks the floor's file and names
    // the goals; load must leave its tree in the shared root and return true on success.
    const auto row = [&](const char* name, const char* request, size_t bytes,
                         const std::function<bool()>& load) {
        const std::string answer = floor.Ask(request);  // warms the floor's side too
        // The number after the space is what the floor counted, compared below with the children
        // of the reader's root element.
        const size_t floorChildren = std::strtoull(answer.substr(answer.find(' ') + 1).c_str(), nullptr, 10);
        size_t children = 0;
        const fwbench::Paired p = fwbench::PairedRounds(rounds, floor, request, [&] {
            if (!load())
                return false;
            // Noted while the tree still exists, as the second callback frees it. Each successful
            // round overwrites the number, so the check below sees the last one.
            children = root->Children().size();
            return true;
        }, [&] { root.reset(); });
        const fwbench::Spread ratio = fwbench::RatiosOf(p.mine, p.floor);
        std::printf("%-36s %9.1f %20s %20s %18s\n", name, static_cast<double>(bytes) / (1 << 20),
                    fwbench::Text(fwbench::SpreadOf(p.mine), "%.0f").c_str(),
                    fwbench::Text(fwbench::SpreadOf(p.floor), "%.0f").c_str(), fwbench::Text(ratio).c_str());
        // Kept apart from the time goal, so a reader that fails or finds another number of
        // children is reported as such even when it is fast enough.
        goals.Check(p.ok && children == floorChildren, std::string(request) + " read differently from the floor");
        goals.Check(ratio.median <= 1.5, std::string(request) + " over 1.5 times its floor");
    };
    // The text's length is the file's size here, as these bytes were written out unchanged. Both
    // loaders return 0 on success, which the lambdas turn into the bool that row expects.
    row("catalogue: LoadXmlFile", "catalogue", catalogueText.size(),
        [&] { return fw::LoadXmlFile(catalogue, root) == 0; });
    row("product: LoadXmlFileWithScanner", "product", productSize,
        [&] { return fw::LoadXmlFileWithScanner(product, root) == 0; });
    std::printf("floor: Xerces-C SAX2 building a plain tree of UTF-8 strings, own process; goal: each reader at "
                "most 1.5 times its floor's time\n");
    return goals.Print();
}
