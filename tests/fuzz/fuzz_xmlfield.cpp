// Record fields bound to child elements: every kind loads from any tree,
// saves, and loads again to the same values.

#include <cmath>

#include "core/shared/xmlfield.h"
#include "core/shared/xmlfile.h"
#include "fuzz/fuzzcommon.h"

namespace {

// The two code text fields are registered with a last argument of 1 and 0, so both settings run on
// each input that parses.
struct Record : fw::CXmlRecord {
    Record()
    {
        AddField(&number, "number", "g", 0);
        AddField(&amount, "amount", "g", 0);
        AddField(&text, "text", "g", 0);
        AddField(&numbers, "numbers", "g", 0);
        AddField(&texts, "texts", "g", 0);
        AddField(&coded, "coded", "g", 1);
        AddField(&plainCode, "plaincode", "g", 0);
        AddField(&file, "file", "g", 1);
    }
    fw::CXmlIntField number;
    fw::CXmlDoubleField amount;
    fw::CXmlStringField text;
    fw::CXmlIntListField numbers;
    fw::CXmlStringListField texts;
    fw::CXmlCodeTextField coded;
    fw::CXmlCodeTextField plainCode;
    fw::CXmlCodeFileField file;
};

// Leaves out the amount, which saving may round and which may be NaN, unequal even to itself; the
// caller checks it apart.
bool SameSaved(const Record& a, const Record& b)
{
    return a.number.m_value == b.number.m_value && a.text.m_value == b.text.m_value &&
           a.numbers.m_values == b.numbers.m_values && a.texts.m_values == b.texts.m_values;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static fw::XmlPlatformScope xml;
    std::unique_ptr<fw::CXmlNode> root;
    if (fw::LoadXmlBuffer(std::string_view(reinterpret_cast<const char*>(data), size), root) != 0)
        return 0;

    Record first;
    first.LoadFields(root.get());
    // The answers are dropped: the lookups only have to get through whatever lists the input
    // produced.
    first.texts.ContainsText("a");
    first.numbers.Contains(1);
    const std::unique_ptr<fw::CXmlNode> saved = first.SaveToNewChild("record");
    FUZZ_CHECK(saved);

    Record second;
    second.LoadFields(saved.get());
    FUZZ_CHECK(SameSaved(first, second));
    // Amounts keep two decimals: saving what was read back changes nothing more.
    const std::unique_ptr<fw::CXmlNode> savedAgain = second.SaveToNewChild("record");
    // An amount such as 1.239 can change in the first save, so amounts are compared only from the
    // second record on, once they have been through it.
    Record third;
    third.LoadFields(savedAgain.get());
    FUZZ_CHECK(SameSaved(second, third));
    FUZZ_CHECK(std::isnan(second.amount.m_value) ? std::isnan(third.amount.m_value)
                                                 : second.amount.m_value == third.amount.m_value);
    // Comparing the text of two successive saves also reaches the coded and file fields, as far as
    // they are written, which SameSaved does not look at.
    FUZZ_CHECK(fw::XmlNodeToText(saved.get()) != "" && fw::XmlNodeToText(savedAgain.get()) == fw::XmlNodeToText(
        third.SaveToNewChild("record").get()));

    first.ResetFields();
    FUZZ_CHECK(first.number.m_value == 0 && first.text.m_value.empty() && first.numbers.m_values.empty());
    return 0;
}
