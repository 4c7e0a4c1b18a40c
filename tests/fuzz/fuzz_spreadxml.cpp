// Spreads inside saved products ("product.dat", read by the scanner): a
// spread read from any tree writes, in both forms, a tree that reads back
// and writes the same again.

#include "core/shared/xmlfile.h"
#include "core/shared/xmlscanner.h"
#include "fuzz/fuzzcommon.h"
#include "spread/spreadxml.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::unique_ptr<fw::CXmlNode> root;
    if (fw::LoadXmlTextWithScanner(std::string_view(reinterpret_cast<const char*>(data), size), root) != 0)
        return 0;
    std::vector<fw::CXmlNode*> spreads;
    if (root->Name() == fw::spreadxml::kSpread)
        spreads.push_back(root.get());
    for (const auto& child : root->Children())
        if (child->Name() == fw::spreadxml::kSpread)
            spreads.push_back(child.get());

    for (const fw::CXmlNode* node : spreads) {
        fw::SpreadRecord first;
        FUZZ_CHECK(fw::ReadSpreadXml(node, first) == 0);
        FUZZ_CHECK(first.pages.size() <= 2);
        int pics = 0, texts = 0;
        fw::CountSpreadRecord(first, pics, texts);
        for (const fw::SpreadXmlForm form : {fw::SpreadXmlForm::Editor, fw::SpreadXmlForm::State}) {
            const auto written = fw::WriteSpreadXml(first, form);
            FUZZ_CHECK(written);
            fw::SpreadRecord second;
            FUZZ_CHECK(fw::ReadSpreadXml(written.get(), second) == 0);
            const auto again = fw::WriteSpreadXml(second, form);
            FUZZ_CHECK(fw::XmlNodeToText(written.get()) == fw::XmlNodeToText(again.get()));
        }
    }
    return 0;
}
