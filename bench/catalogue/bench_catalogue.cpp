// Load time of a large catalogue (2,000 product types, 20,000 templates with
// their items, backgrounds, spreads, constellations and predefined products)
// against a floor in its own process: a plain Xerces-C SAX2 parse of the same
// file into a plain tree of UTF-8 strings. The catalogue's load also turns
// the tree into its records, hence the goal: below 2 times the floor's time
// (the median of paired rounds, the one going first switched each round).
//
//   bench_catalogue [rounds]

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>


#include "bench/common/goals.h"
#include "bench/common/saxtreefloor.h"
#include "catalogue/cataloguerecord.h"
#include "catalogue/proddef.h"
#include "common/tempdir.h"
#include "core/shared/xmlfile.h"

namespace {

// With ten templates for each type this gives 20,000 templates; main also checks the loaded type
// count against this number.
constexpr int kProductTypes = 2000;
constexpr int kTemplatesPerType = 10;

// The value goes in unescaped, so callers must not pass text with markup characters such as an
// ampersand. Indent "  ", name "version" and value "3" append "  <version>3</version>" and a line
// break.
void Add(std::string& out, const char* indent, const char* name, const std::string& value)
{
    out += indent;
    out += '<';
    out += name;
    out += '>';
    out += value;
    out += "</";
    out += name;
    out += ">\n";
}

// The kind serves both as the element's tag and as the start of the item's name, so an image with
// id 2 is named "image2".
void AddItem(std::string& out, const char* kind, int id, int z)
{
    const char* in = "        ";
    out += "      <";
    out += kind;
    out += ">\n";
    Add(out, in, "id", std::to_string(id));
    // The id shifts the geometry so that items differ: id 2 gives "12.50" here and "217" for the
    // pixel fields below.
    for (const char* n : {"left", "top", "width", "height", "rotate", "fontsize"})
        Add(out, in, n, std::to_string(10 + id) + ".50");
    for (const char* n : {"leftpx", "toppx", "widthpx", "heightpx"})
        Add(out, in, n, std::to_string(100 * id + 17));
    Add(out, in, "zindex", std::to_string(z));
    for (const char* n : {"readonly", "ignoreempty", "textandimage", "bold", "italic", "underline",
                          "strikeout", "autofix", "fill", "symbolid", "symbolcategory", "effectid",
                          "effectcategory"})
        Add(out, in, n, "0");
    Add(out, in, "name", std::string(kind) + std::to_string(id));
    Add(out, in, "fontfamily", "Arial");
    Add(out, in, "fontcolor", "202020");
    Add(out, in, "halign", "center");
    Add(out, in, "valign", "middle");
    // Written as an element with no text, so the parse also meets empty values.
    Add(out, in, "colormanipulation", "");
    out += "      </";
    out += kind;
    out += ">\n";
}

// Builds the whole file in memory from counters alone, with no random input, so each run measures
// the same bytes and results can be compared between runs.
std::string MakeCatalogue()
{
    std::string out = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<productdefinitions>\n";
    Add(out, "  ", "version", "3");
    Add(out, "  ", "exporttime", "20240601120000");
    // The ids skip 4, so they are not one unbroken range. The product types below use only 1 to 3,
    // which leaves 5 and 6 without products.
    for (int c : {1, 2, 3, 5, 6})
        out += "  <classification><id>" + std::to_string(c) + "</id><category>Category " +
               std::to_string(c) + "</category></classification>\n";
    // Positions run against the ids: theme 1 gets position 20 and theme 20 gets position 1, so
    // sorting by position reverses the file's order.
    for (int t = 1; t <= 20; ++t)
        out += "  <theme><id>" + std::to_string(t) + "</id><position>" + std::to_string(21 - t) +
               "</position><title>Theme</title></theme>\n";
    const char* in = "    ";
    for (int p = 1; p <= kProductTypes; ++p) {
        out += "  <producttype>\n";
        Add(out, in, "id", std::to_string(p));
        // Spreads the types evenly over three classifications: type 1 goes to 2, type 2 to 3 and
        // type 3 back to 1.
        Add(out, in, "classification", std::to_string(1 + p % 3));
        Add(out, in, "productdescription", "Product type number " + std::to_string(p));
        Add(out, in, "productcode", "CODE-" + std::to_string(p));
        Add(out, in, "webprodcode", "WEB-" + std::to_string(p));
        // These fields share one value from 2 to 98, never zero: type 1 writes 3, type 96 writes
        // 98 and type 97 starts again at 2.
        for (const char* n : {"pagesperspread", "numspreadstoadd", "autorotateimages", "render",
                              "minpages", "maxpages", "widthpx", "heightpx", "width", "height",
                              "dpi", "lowdpi", "highdpi", "workheight", "haseffects",
                              "hasdecorations", "workleftoffset", "worktopoffset",
                              "workrightoffset", "workbottomoffset", "previewleftoffset",
                              "previewtopoffset", "previewrightoffset", "previewbottomoffset",
                              "marginleftpx", "margintoppx", "marginrightpx", "marginbottompx",
                              "rotateable", "minquantity", "groupbycode"})
            Add(out, in, n, std::to_string(p % 97 + 2));
        Add(out, in, "lowratio", "1.30");
        Add(out, in, "highratio", "1.70");
        Add(out, in, "producttitle", "Product " + std::to_string(p));
        Add(out, in, "category", "Category");
        out += "    <option1><code>C1</code><value>Value one</value></option1>\n";
        Add(out, in, "platforms", "linux");
        Add(out, in, "countries", "NL");
        Add(out, in, "largeimage", "large" + std::to_string(p) + ".png");
        Add(out, in, "largeimage_filesize", "12345");
        Add(out, in, "largeimage_filetime", "20240601120000");
        // Template ids start again at 1 in each product type, so an id names a template only
        // together with its type.
        for (int t = 1; t <= kTemplatesPerType; ++t) {
            out += "    <template>\n";
            const char* tin = "      ";
            Add(out, tin, "id", std::to_string(t));
            Add(out, tin, "name", "Layout " + std::to_string(t));
            // The value is one above the template's id, so the themes run from 2 to 11 and stay
            // within the 20 written above.
            for (const char* n : {"theme", "widthpx", "heightpx", "width", "height",
                                  "defaultbackground", "position", "rotate"})
                Add(out, tin, n, std::to_string(t + 1));
            // The z-indexes 2, 1 and 3 differ from the order in the file, so the first image lies
            // above the second. Ids count separately for each kind, which is why the text block is
            // 1 again.
            AddItem(out, "image", 1, 2);
            AddItem(out, "image", 2, 1);
            AddItem(out, "textblock", 1, 3);
            out += "    </template>\n";
        }
        // The templates named here, 1 and 2, exist in each type as long as kTemplatesPerType is at
        // least 2. The allowedtemplates element is repeated, one id in each.
        for (int s = 1; s <= 3; ++s)
            out += "    <spread><id>" + std::to_string(s) + "</id><onotherpage>1</onotherpage>"
                   "<templateleft>1</templateleft><templateright>2</templateright>"
                   "<allowedtemplates>1</allowedtemplates><allowedtemplates>2</allowedtemplates></spread>\n";
        for (int b = 1; b <= 3; ++b)
            out += "    <background><id>" + std::to_string(b) + "</id><name>Background</name><theme>1</theme>"
                   "<filename>bg" + std::to_string(b) + ".png</filename><filename_filesize>100</filename_filesize>"
                   "<filename_filetime>20240601120000</filename_filetime></background>\n";
        out += "    <constellation><id>1</id><title>Variant</title><thumbimage>thumb.png</thumbimage>"
               "<thumbimage_filesize>10</thumbimage_filesize></constellation>\n";
        // The ready-made product points at template 1 and spread 1 of its own type, both written
        // above.
        out += "    <predefprod><id>1</id><name>Ready-made</name><predefpage><id>1</id><templateid>1</templateid>"
               "</predefpage><predefspread><id>1</id><spreadid>1</spreadid><pageleft>1</pageleft></predefspread>"
               "</predefprod>\n";
        out += "  </producttype>\n";
    }
    out += "</productdefinitions>\n";
    return out;
}

} // namespace

int main(int argc, char** argv)
{
    // The floor is this same program started again, with the catalogue's path as its second
    // argument. This branch comes first so that the floor's process neither builds a catalogue nor
    // starts the parent's XML scope. The request's text is ignored, since there is only one file
    // to parse.
    if (fwbench::IsFloorRun(argc, argv)) {
        const std::string file = argc > 2 ? argv[2] : "";
        return fwbench::ServeSaxTreeFloor([&](const std::string&) { return file; });
    }
    // Text that is not a number reads as 0 and is raised to one round.
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 7;
    // Declared before def, so it is destroyed after it and the XML platform outlasts the loaded
    // catalogue.
    fw::XmlPlatformScope xml;
    fwtest::TempDir dir;
    if (!xml.ok() || dir.path().empty()) {
        std::fprintf(stderr, "cannot start\n");
        return 1;
    }
    const std::string text = MakeCatalogue();
    const auto path = dir / "products.ini";
    if (!fwtest::WriteFileBytes(path, text)) {
        std::fprintf(stderr, "cannot write the catalogue\n");
        return 1;
    }
    // Load messages go to standard error, which keeps standard output for the results.
    fw::SetCatalogueMessageSink([](const std::string& t) { std::fprintf(stderr, "%s\n", t.c_str()); });

    int types = 0;
    size_t templates = 0;
    std::unique_ptr<fw::CProdDef> def;
    // The counts are set only after a successful load; if none succeeds, types stays 0 and the
    // check at the end fails.
    const auto load = [&] {
        // Callers empty def beforehand; a catalogue still held here would be freed by this
        // assignment, adding its teardown to the load.
        def = std::make_unique<fw::CProdDef>();
        if (def->LoadFile(path, false) != 0)
            return false;
        types = def->GetProductTypeCount();
        templates = 0;
        for (const auto& t : def->m_productTypes)
            templates += t.m_templates.size();
        return true;
    };

    // Done before the floor starts, because on Linux a new process inherits its parent's processor
    // affinity, which puts both sides on the same processor.
    fwbench::PinToThisProcessor();
    fwbench::FloorProcess floor;
    if (!floor.Start({path.string()})) {
        std::fprintf(stderr, "the floor did not start\n");
        return 1;
    }
    floor.Ask("run");  // warms the floor's side
    // An uncounted load warms this side as well. Its result is dropped because the counted rounds
    // report failure through p.ok, and the reset lets the first round begin without a catalogue.
    load();
    def.reset();
    const fwbench::Paired p = fwbench::PairedRounds(rounds, floor, "run", load, [&] { def.reset(); });

    const double mb = static_cast<double>(text.size()) / (1024.0 * 1024.0);
    // The load's time is divided by the floor's, so 300 ms against 200 ms gives 1.5 and meets the
    // goal; swapping the arguments would turn its meaning round.
    const fwbench::Spread ratio = fwbench::RatiosOf(p.mine, p.floor);
    std::printf("catalogue: %d product types, %zu templates, %.1f MB, %d paired rounds (min/median/max), load "
                "average %s\n",
                types, templates, mb, rounds, fwbench::LoadText().c_str());
    std::printf("%-40s %24s\n", "", "ms");
    std::printf("%-40s %24s\n", "floor: SAX2 into a plain tree", fwbench::Text(fwbench::SpreadOf(p.floor), "%.0f").c_str());
    std::printf("%-40s %24s\n", "CProdDef::LoadFile", fwbench::Text(fwbench::SpreadOf(p.mine), "%.0f").c_str());
    std::printf("ratio %s (load / floor, goal: below 2.00, %s)\n", fwbench::Text(ratio).c_str(),
                fwbench::MetText(ratio.median < 2.0));
    fwbench::Goals goals;
    // Comparing the type count catches a load that reports success but returns too few records,
    // which would otherwise look fast. The template count is printed but not checked.
    goals.Check(p.ok && types == kProductTypes, "the catalogue or the floor failed to load");
    goals.Check(ratio.median < 2.0, "load over twice the floor");
    return goals.Print();
}
