#pragma once
// The lab's price list ("pricelist.xml"): categories of products with their
// pricing. Products the local catalogue does not know are dropped from the
// tree (and categories left empty with them); every priced product of the
// file is kept in a map by code for GetPrice. The filtered tree is written
// out for the price list dialog.
//
// Also the price rules: a table of rules with a lookup for a fixed and a
// unit price (empty unless someone fills it).

#include <array>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "catalogue/proddef.h"
#include "core/shared/xmlnode.h"
#include "ordering/scriptobject.h"

namespace fw {

struct CPriceListBreak {
    int32_t lower = 0;
    int32_t upper = 0;   // 0: no upper bound
    double price = 0.0;
};

struct CPriceListProduct {
    std::string code;
    std::string formula;   // "FlatPrice", "VariableQuantityPrice", "GlobalQuantityPrice"
    std::string name;
    double fixedPrice = 0.0;
    double price = 0.0;
    int32_t fixedQuantity = 0;
    int32_t variableQuantity = 0;
    std::deque<CPriceListBreak> breaks;
};

// The bounds of a break name: "1-9" gives 1 and 9, "10+" 10 and 0,
// anything else 0 and 0.
void ParseBreakName(const std::string& name, int32_t& lower, int32_t& upper);
// A price list code is known when some type's web code, cut at its first
// "_", equals the code cut at its first "_".
bool IsKnownPriceCode(const CProdDef& catalogue, const std::string& code);

class CPriceList : public IScriptObject {
public:
    using Logger = std::function<void(const std::string&)>;

    // The catalogue the codes are checked against.
    void SetProdDef(const CProdDefStore* store) { m_pProdDef = store; }
    void SetLogger(Logger logger) { m_Logger = std::move(logger); }

    // Replaces map and tree with the file's; false (and both empty) when it
    // cannot be read. The parser's messages go to the log.
    bool Load(const std::filesystem::path& path);
    // 0.0 without an entry for the exact code.
    double GetPrice(const std::string& code, int32_t quantity, int32_t pages) const;
    // The filtered tree as a UTF-8 file; false without a tree or when the
    // file cannot be written.
    bool SaveTree(const std::filesystem::path& path) const;

    const CXmlNode* GetTree() const { return m_pTree.get(); }

    // The page's table: getPrice (code, quantity, pages).
    static ScriptMembers Members();
    std::string_view GetScriptClassName() const override { return "CPriceList"; }
    ScriptMembers GetScriptMembers() const override { return Members(); }
    CScriptValue Invoke(size_t slot, std::span<const CScriptValue> args) override;
    const std::map<std::string, CPriceListProduct>& Products() const { return m_Products; }

private:
    bool Walk(CXmlNode& parent, CXmlNode& element, const CProdDef* catalogue);
    void Store(const CXmlNode& product);

    const CProdDefStore* m_pProdDef = nullptr;
    Logger m_Logger;
    std::unique_ptr<CXmlNode> m_pTree;
    std::map<std::string, CPriceListProduct> m_Products;
};

// The price list as the dialog shows it: the bytes of source with the line
// '<?xml-stylesheet href="pricelist.xsl" type="text/xsl"?>' (a line feed
// before and after) right after its first ">", the XML declaration's end.
// False when source cannot be read or target not written.
bool WriteStyledPriceList(const std::filesystem::path& source, const std::filesystem::path& target);

// ---- Price rules ---------------------------------------------------------------

// Six texts: 0 product code, 1 match text, 2 fixed price, 3 unit price,
// 4 quantity bound, 5 match text.
using CPriceRule = std::array<std::string, 6>;

class CPriceCalculator {
public:
    std::deque<CPriceRule>& Rules() { return m_Rules; }

    // Code "-1" matches every rule; an empty text matches every column;
    // columns 1, 2, 3, 5 must contain the text, column 4 begin with it
    // (case-insensitive). 0 and the rule, or -1.
    int FindFirst(const std::string& code, const std::string& text1, const std::string& text2,
                  const std::string& text3, const std::string& text4, const std::string& text5, CPriceRule& out);
    int FindNext(CPriceRule& out);
    // The fixed part plus the unit part for the quantity.
    double GetPrice(const std::string& code, int32_t quantity);

private:
    bool Matches(const CPriceRule& rule) const;
    double Part(const std::string& code, int32_t quantity, bool unit);

    std::deque<CPriceRule> m_Rules;
    std::string m_strCode;
    std::array<std::string, 5> m_Texts;
    size_t m_nNext = 0;
};

} // namespace fw
