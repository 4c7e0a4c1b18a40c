// XML through the SAX parser (LoadXmlBuffer: the lab's answers, and every
// XML file through LoadXmlFile): a tree it reads is written by the writer,
// to memory and to a scrambled file, the DOM's bytes whether written straight
// from the tree or through the DOM, and reads back the same, but for what the
// writer drops by its rule.

#include "core/shared/xmlfile.h"
#include "fuzz/fuzzcommon.h"
#include "fuzz/treecompare.h"

namespace {

// The writer writes XML 1.0, which cannot hold the C0 controls but tab, line
// feed and carriage return; an XML 1.1 document carries them as references
// ("&#x06;"), and the writer drops them from texts and attribute values.
// Each is one byte in UTF-8, never part of another character.
std::string WithoutC0Controls(const std::string& text)
{
    std::string kept;
    for (char c : text)
        if (static_cast<unsigned char>(c) >= 0x20 || c == '\t' || c == '\n' || c == '\r')
            kept += c;
    return kept;
}

void DropC0Controls(fw::CXmlNode& node)
{
    node.SetText(WithoutC0Controls(node.Text()));
    for (const auto& attribute : node.Attributes())
        attribute->value = WithoutC0Controls(attribute->value);
    for (const auto& child : node.Children())
        DropC0Controls(*child);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static fw::XmlPlatformScope xml;
    static const std::filesystem::path folder = fwfuzz::CleanFolder("xml");
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    std::unique_ptr<fw::CXmlNode> root;
    std::string errors;
    if (fw::LoadXmlBuffer(bytes, root, &errors) != 0) {
        FUZZ_CHECK(!root);
        return 0;
    }
    FUZZ_CHECK(root);

    const std::string text = fw::XmlNodeToUtf8(root.get());
    FUZZ_CHECK(!text.empty());
    // Written straight from the tree or through the DOM, the same bytes: the
    // DOM writes it under another spelling of the encoding's name.
    std::string dom = fw::XmlNodeToUtf8(root.get(), "utf-8");
    if (const size_t at = dom.find("encoding=\"utf-8\""); at != std::string::npos)
        dom.replace(at + 10, 5, "UTF-8");
    FUZZ_CHECK(dom == text);
    const auto file = folder / "tree.xml";
    FUZZ_CHECK(fw::SaveXmlFile(file, root.get(), true) == 0);

    std::unique_ptr<fw::CXmlNode> written = root->Clone();
    DropC0Controls(*written);
    std::unique_ptr<fw::CXmlNode> again;
    FUZZ_CHECK(fw::LoadXmlBuffer(text, again, &errors) == 0);
    FUZZ_CHECK(fwfuzz::SameTree(*written, *again));
    std::unique_ptr<fw::CXmlNode> fromFile;
    FUZZ_CHECK(fw::LoadXmlFile(file, fromFile, true) == 0);
    FUZZ_CHECK(fwfuzz::SameTree(*written, *fromFile));
    return 0;
}
