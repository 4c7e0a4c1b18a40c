// Load speed of the XML readers, in MB/s, against a plain Xerces-C SAX parse
// of the same file with an empty handler, measured in the same run (the
// ratio column: reader time / plain parse time).
//  - a generated 20 MB catalogue-like file through LoadXmlFile;
//  - a generated 5 MB product file (written by SaveXmlFileLatin1) through
//    LoadXmlFileWithScanner.
//
//   bench_xml [rounds]

#include "core/shared/xmlfile.h"

#include "common/tempdir.h"
#include "common/timing.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>

#include <xercesc/parsers/SAXParser.hpp>
#include <xercesc/sax/HandlerBase.hpp>

namespace {

namespace x = XERCES_CPP_NAMESPACE;

constexpr size_t kCatalogueBytes = 20 * 1024 * 1024;
constexpr size_t kProductBytes = 5 * 1024 * 1024;

std::string MakeCatalogue()
{
    std::string t = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<productdefinitions version=\"3\">\n";
    t.reserve(kCatalogueBytes + 4096);
    for (int i = 0; t.size() < kCatalogueBytes; ++i) {
        t += "  <producttype kind=\"" + std::to_string(i % 9) + "\">\n";
        t += "    <id>" + std::to_string(i) + "</id>\n";
        t += "    <name>Fotobuch Gr\xC3\xB6\xC3\x9F" "e " + std::to_string(i) + " &amp; mehr</name>\n";
        t += "    <classification>2</classification>\n";
        t += "    <width>210.00</width><height>297.00</height>\n";
        t += "    <image>producttypes/pt" + std::to_string(i) + ".png</image>\n";
        t += "    <image_filesize>48213</image_filesize><image_filetime>20240101120000</image_filetime>\n";
        for (int k = 0; k < 4; ++k)
            t += "    <theme>" + std::to_string(k * 3 + i % 5) + "</theme>\n";
        t += "    <option1><code>A" + std::to_string(i % 5) + "</code><value>Matt</value></option1>\n";
        t += "    <description>Ein Album mit festem Einband, Seiten aus Fotopapier.</description>\n";
        t += "  </producttype>\n";
    }
    t += "</productdefinitions>\n";
    return t;
}

std::unique_ptr<fw::CXmlNode> MakeProduct()
{
    auto root = std::make_unique<fw::CXmlNode>("product");
    root->AddChildInt("classification", 2);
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
            photo->AddTextChild("caption", "Strand & Meer <" + std::to_string(k) + ">");
        }
        approx += 6 * 260;
    }
    return root;
}

class EmptyHandler : public x::HandlerBase {};

size_t PlainSaxParse(const std::filesystem::path& file)
{
    EmptyHandler handler;
    x::SAXParser parser;
    parser.setValidationScheme(x::SAXParser::Val_Never);
    parser.setDoNamespaces(false);
    parser.setDocumentHandler(&handler);
    parser.setErrorHandler(&handler);
    parser.parse(file.c_str());
    return parser.getErrorCount() == 0 ? 1 : 0;
}

void Report(const char* what, size_t bytes, double seconds, double reference)
{
    const double mb = static_cast<double>(bytes) / (1024.0 * 1024.0);
    std::printf("%-44s %8.1f MB/s   ratio %5.2f\n", what, mb / seconds, seconds / reference);
}

} // namespace

int main(int argc, char** argv)
{
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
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
    const size_t productSize = std::filesystem::file_size(product);

    size_t ok = 0;
    const double plainCatalogue = fwtest::Fastest(rounds, [&] { return PlainSaxParse(catalogue); }, ok);
    if (!ok)
        return 1;
    // The tree is freed outside the timed load.
    std::unique_ptr<fw::CXmlNode> root;
    const double treeCatalogue = fwtest::Fastest(rounds, [&] {
        return fw::LoadXmlFile(catalogue, root) == 0 ? root->Children().size() : 0;
    }, ok, [&] { root.reset(); });
    if (!ok)
        return 1;
    const double plainProduct = fwtest::Fastest(rounds, [&] { return PlainSaxParse(product); }, ok);
    if (!ok)
        return 1;
    const double scannerProduct = fwtest::Fastest(rounds, [&] {
        return fw::LoadXmlFileWithScanner(product, root) == 0 ? root->Children().size() : 0;
    }, ok, [&] { root.reset(); });
    if (!ok)
        return 1;

    std::printf("best of %d rounds\n", rounds);
    Report("catalogue: plain Xerces SAX, empty handler", catalogueText.size(), plainCatalogue, plainCatalogue);
    Report("catalogue: LoadXmlFile into the tree", catalogueText.size(), treeCatalogue, plainCatalogue);
    Report("product: plain Xerces SAX, empty handler", productSize, plainProduct, plainProduct);
    Report("product: LoadXmlFileWithScanner", productSize, scannerProduct, plainProduct);
    return 0;
}
