// XML through the SAX parser (LoadXmlBuffer: the lab's answers, and every
// XML file through LoadXmlFile): a tree it reads is written by the DOM
// writer, to memory and to a scrambled file, and reads back the same.

#include "core/shared/xmlfile.h"
#include "fuzz/fuzzcommon.h"
#include "fuzz/treecompare.h"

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
    std::unique_ptr<fw::CXmlNode> again;
    FUZZ_CHECK(fw::LoadXmlBuffer(text, again, &errors) == 0);
    FUZZ_CHECK(fwfuzz::SameTree(*root, *again));

    const auto file = folder / "tree.xml";
    FUZZ_CHECK(fw::SaveXmlFile(file, root.get(), true) == 0);
    std::unique_ptr<fw::CXmlNode> fromFile;
    FUZZ_CHECK(fw::LoadXmlFile(file, fromFile, true) == 0);
    FUZZ_CHECK(fwfuzz::SameTree(*root, *fromFile));
    return 0;
}
