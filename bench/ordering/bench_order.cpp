// Building the order document for 50 albums of 60 pages (BuildXml and
// GetXmlText), against a plain floor in a process of its own: each product
// file parsed once by Xerces-C's SAX2 parser into a plain tree (names,
// attributes and texts as UTF-8 strings), then the order's text written from
// the trees by plain appends: an item a product, an image element a photo
// with its page's background, escaped. Paired rounds, the one
// going first switched each round. Prints min/median/max of each side's
// time, the build's peak memory, the ratio (goal: at most 1.5), then
// "goals: met" or what missed.
//
//   bench_order [rounds]

#include "ordering/order.h"

#include "core/shared/xmlfile.h"

#include "bench/common/goals.h"
#include "bench/common/rounds.h"
#include "bench/common/saxtreefloor.h"
#include "ordering/orderfixture.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

namespace {

// Appends to out and leaves what it already holds. A double quote is escaped only when attribute
// is true, since it would end the attribute's value; in element text it is harmless. The ampersand
// needs escaping in both, or a reader would take it for the start of an entity.
void Escaped(std::string& out, const std::string& text, bool attribute)
{
    for (const char c : text) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"':
            if (attribute) {
                out += "&quot;";
                break;
            }
            // Reached only for a quote in element text: it goes on to the default case and is
            // appended as it is. The break inside the if belongs to the switch, not to the loop.
            [[fallthrough]];
        default: out += c;
        }
    }
}

// Looks at direct children only and returns the first with that name, or null when there is none.
// The pointer is borrowed: the node still owns the child, so it must not outlive the tree.
const fwbench::PlainNode* Child(const fwbench::PlainNode& node, const char* name)
{
    for (const auto& child : node.children)
        if (child->name == name)
            return child.get();
    return nullptr;
}

// A missing child and one without text both give an empty string, so callers need only one test
// for either.
std::string ChildText(const fwbench::PlainNode& node, const char* name)
{
    const fwbench::PlainNode* child = Child(node, name);
    return child ? child->text : std::string();
}

// One product's order item: an image element for each photo of its pages,
// with its page's background, as the order lists them.
void WriteItem(std::string& out, const fwbench::PlainNode& product, int number)
{
    out += "  <OrderItem ExternalId=\"item-" + std::to_string(number) + "\">\n    <Quantity>1</Quantity>\n";
    // Counts through the whole product and is not reset for a spread or page, so the ids stay
    // unique: the third photo written for product 7 gets "7-3". It is raised only after the skips
    // below, so a photo without a filename leaves no gap.
    int image = 0;
    for (const auto& spread : product.children) {
        if (spread->name != "spread")
            continue;
        for (const auto& page : spread->children) {
            if (page->name != "page")
                continue;
            // Looked up once for the page and repeated in the element of each of its photos; a
            // page without photos writes nothing, even if it has a background.
            const std::string background = ChildText(*page, "backgroundfilename");
            // Exactly "1" counts as a mask; a missing element or other text gives false.
            const bool mask = ChildText(*page, "backgroundismask") == "1";
            for (const auto& photo : page->children) {
                if (photo->name != "photo" || ChildText(*photo, "filename").empty())
                    continue;
                out += "    <ImageFile ExternalId=\"" + std::to_string(number) + "-" + std::to_string(++image)
                    + "\" IsCover=\"0\"";
                // The opening tag is still unfinished here: without a background it closes itself,
                // otherwise it stays open for the Background child and is closed after it.
                if (background.empty()) {
                    out += " />\n";
                    continue;
                }
                out += ">\n      <Background Mask=\"";
                out += mask ? "true" : "false";
                out += "\">Backgrounds\\";
                Escaped(out, background, false);
                out += "</Background>\n    </ImageFile>\n";
            }
        }
    }
    out += "  </OrderItem>\n";
}

// The floor's process: "--floor <list of product files>"; each "run"
// parses them all and writes the one text, answered "<ms> <bytes>".
int ServeOrderFloor(const std::string& listFile)
{
    std::vector<std::string> files;
    {
        std::ifstream list(listFile);
        for (std::string line; std::getline(list, line);)
            if (!line.empty())
                files.push_back(line);
    }
    // Must come before the reader is created. The inner block destroys the reader before
    // Terminate, as Xerces objects must not outlive the library's shutdown.
    xercesc::XMLPlatformUtils::Initialize();
    int rc = 0;
    {
        std::unique_ptr<xercesc::SAX2XMLReader> reader(xercesc::XMLReaderFactory::createXMLReader());
        // Set once, as the one reader serves all files in every run. With these three off, the
        // parser neither resolves namespaces, validates nor fetches an outside DTD.
        reader->setFeature(xercesc::XMLUni::fgSAX2CoreNameSpaces, false);
        reader->setFeature(xercesc::XMLUni::fgSAX2CoreValidation, false);
        reader->setFeature(xercesc::XMLUni::fgXercesLoadExternalDTD, false);
        rc = fwbench::ServeFloor([&](const std::string&) {
            // Stays 0 when a file fails, because the lambda returns before setting it; main takes
            // a 0 in the first answer as failure.
            size_t bytes = 0;
            const double ms = fwbench::TimeMs([&] {
                // Local to the timed lambda, so each run builds its trees anew and frees them
                // before the lambda returns.
                std::vector<std::unique_ptr<fwbench::PlainNode>> trees;
                for (const std::string& file : files) {
                    // A fresh handler for each file, so no state carries over. The reader keeps
                    // only a pointer to it, hence both handlers are set again before each parse.
                    fwbench::TreeHandler handler;
                    reader->setContentHandler(&handler);
                    reader->setErrorHandler(&handler);
                    reader->parse(file.c_str());
                    if (handler.failed || !handler.root)
                        return false;
                    trees.push_back(std::move(handler.root));
                }
                std::string text = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Order>\n";
                int number = 0;
                for (const auto& tree : trees)
                    WriteItem(text, *tree, ++number);
                text += "</Order>\n";
                bytes = text.size();
                return true;
            });
            return std::to_string(ms) + " " + std::to_string(bytes);
        });
    }
    xercesc::XMLPlatformUtils::Terminate();
    return rc;
}

} // namespace

int main(int argc, char** argv)
{
    // Tested before anything else, so the floor's process builds no fixture of its own. Without a
    // list file it exits with 2.
    if (fwbench::IsFloorRun(argc, argv))
        return argc > 2 ? ServeOrderFloor(argv[2]) : 2;
    // Text that is not a number becomes 0 in atoi and is raised to 1 round.
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 20;
    // Declared before the world and the order, so it is destroyed after them.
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
    // Returns the text's size, with 0 standing for a failed build. The same order object is
    // rebuilt each time.
    const auto build = [&] { return order.BuildXml() ? order.GetXmlText().size() : size_t(0); };
    size_t built = build();
    if (built == 0) {
        std::fprintf(stderr, "the order was not built: %s\n", order.GetLastError().c_str());
        return 1;
    }
    {
        // The block closes the stream, so the list is fully written before the floor's process
        // opens it.
        std::ofstream list(w.dir.path() / "products.txt");
        for (const std::string& folder : folders)
            list << folder << "/product.dat\n";
    }
    fwbench::FloorProcess floor;
    if (!floor.Start({(w.dir.path() / "products.txt").string()})) {
        std::fprintf(stderr, "the floor's process does not start\n");
        return 1;
    }
    // A round of each not counted, so neither pays for loading its code.
    size_t floorBytes = 0;
    // The starred field is read but not counted, so a good answer gives 1: "12.5 34567" puts 34567
    // into floorBytes.
    if (std::sscanf(floor.Ask("run").c_str(), "%*f %zu", &floorBytes) != 1 || floorBytes == 0) {
        std::fprintf(stderr, "the floor did not parse every product file\n");
        return 1;
    }
    build();
    std::vector<double> buildMb;
    const fwbench::Paired paired = fwbench::PairedRounds(rounds, floor, "run", [&] {
        // Reset before each build, so the peak read afterwards belongs to this round and not to an
        // earlier one.
        fwbench::ResetPeakResident();
        built = build();
        buildMb.push_back(fwbench::PeakResidentMb());
        return built != 0;
    });
    floor.Stop();
    if (!paired.ok) {
        std::fprintf(stderr, "a round failed\n");
        return 1;
    }
    const std::vector<double>& buildMs = paired.mine;
    const std::vector<double>& floorMs = paired.floor;

    std::printf("order of %d albums of %d pages: %zu bytes, %zu images, %d paired rounds (min/median/max), load "
                "average %s\n",
                kAlbums, kPages, built, order.Images().size(), rounds, fwbench::LoadText().c_str());
    std::printf("%-34s %24s %20s\n", "", "ms", "peak MB");
    std::printf("%-34s %24s\n", "floor", fwbench::Text(fwbench::SpreadOf(floorMs)).c_str());
    std::printf("%-34s %24s %20s\n", "BuildXml + GetXmlText", fwbench::Text(fwbench::SpreadOf(buildMs)).c_str(),
                fwbench::Text(fwbench::SpreadOf(buildMb), "%.0f").c_str());
    std::printf("floor: a plain program in its own process, each product file parsed once by Xerces-C SAX2 into a "
                "plain tree, then an order text of an item a product and an image a photo written by plain appends (%zu bytes), first in every other round\n",
                floorBytes);
    fwbench::Goals goals;
    // Judged by the median: a build of 30 ms against a floor of 20 ms gives 1.5, which still meets
    // the goal.
    const fwbench::Spread ratio = fwbench::RatiosOf(buildMs, floorMs);
    std::printf("ratio %s (build / floor, goal: at most 1.50, %s)\n", fwbench::Text(ratio).c_str(),
                fwbench::MetText(goals.Check(ratio.median <= 1.5, "time ratio")));
    return goals.Print();
}
