// The lenient scanner of "product.dat" and "basket.dat": a tree it builds
// goes out in the text form the program writes and comes back the same.

#include "core/shared/xmlfile.h"
#include "core/shared/xmlscanner.h"
#include "fuzz/fuzzcommon.h"
#include "fuzz/treecompare.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    std::unique_ptr<fw::CXmlNode> root;
    if (fw::LoadXmlTextWithScanner(bytes, root) != 0) {
        FUZZ_CHECK(!root);
        return 0;
    }
    FUZZ_CHECK(root);
    const std::string text = fw::XmlNodeToText(root.get());
    std::unique_ptr<fw::CXmlNode> again;
    FUZZ_CHECK(fw::LoadXmlTextWithScanner(text, again) == 0);
    FUZZ_CHECK(fwfuzz::SameTree(*root, *again, true));
    FUZZ_CHECK(fw::XmlNodeToText(again.get()) == text);
    return 0;
}
