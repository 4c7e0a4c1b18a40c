/*
 * Reads the lab's price file once and makes two things of it: a map of products by exact code,
 * which GetPrice uses, and a tree cut down to what the catalogue knows, which is saved for
 * display. Load walks the tree from the root's children down; a product goes into the map before
 * the catalogue test may remove its node, so a code the tree no longer shows can still be priced.
 * Scripts reach GetPrice through Invoke. The price rules at the end are separate: their searches
 * share one stored set of criteria and one position, so a new FindFirst ends the search before it.
 */
#include "ordering/pricelist.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <set>

#include "core/shared/atomicfile.h"
#include "core/shared/textutil.h"
#include "core/shared/xmlfile.h"

namespace fw {

namespace {

std::string CutAtUnderscore(const std::string& text)
{
    // Without an underscore find returns npos, and substr then keeps the whole text; "A4_matt"
    // gives "A4".
    return text.substr(0, text.find('_'));
}

std::string Trimmed(const std::string& text)
{
    const size_t first = text.find_first_not_of(" \t");
    // Blank text ends here, so the find_last_not_of below is sure to find a character.
    if (first == std::string::npos)
        return {};
    return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

std::string Lower(std::string text)
{
    // The cast to unsigned char matters: tolower is undefined for the negative values a plain char
    // may hold in non-ASCII text.
    for (char& c : text)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

bool HasElement(const CXmlNode& node, const char* path)
{
    return node.FindElement(path) != nullptr;
}

} // namespace

void ParseBreakName(const std::string& name, int32_t& lower, int32_t& upper)
{
    // The added spaces give a sign at either end some text beside it: "10+" becomes " 10+ " and
    // splits into " 10" and " ", so there are two parts and the blank one reads as 0. A name such
    // as "1-9-12" has three parts and ends as 0 and 0.
    const std::string padded = " " + name + " ";
    for (const char* sign : {"-", "+"}) {
        const std::vector<std::string> parts = SplitText(padded, sign);
        if (parts.size() == 2) {
            lower = XmlTextToInt(Trimmed(parts[0]));
            upper = XmlTextToInt(Trimmed(parts[1]));
            return;
        }
    }
    lower = 0;
    upper = 0;
}

bool IsKnownPriceCode(const CProdDef& catalogue, const std::string& code)
{
    const std::string wanted = CutAtUnderscore(code);
    for (int i = 0; i < catalogue.GetProductTypeCount(); ++i) {
        const CProdDefType* type = catalogue.GetProductTypeAt(i);
        if (!type)
            continue;
        // Both sides are cut, so a list code "A4_1" is known through a type's "A4_2".
        if (CutAtUnderscore(type->m_webProdCode.m_value) == wanted)
            return true;
        // A constellation with a code of its own is ordered under that code
        // (a soft cover's album): the list keeps its price to show.
        CProdDefConstellation constellation;
        for (int c = 0; c < type->GetConstellationCount(); ++c)
            if (type->GetConstellationByIndex(c, constellation) == 0 && !constellation.m_webProdCode.m_value.empty() &&
                CutAtUnderscore(constellation.m_webProdCode.m_value) == wanted)
                return true;
    }
    return false;
}

bool CPriceList::Load(const std::filesystem::path& path)
{
    // Cleared first, so a failed read leaves no old prices behind; m_pTree is set again only after
    // the whole walk.
    m_Products.clear();
    m_pTree.reset();
    std::string errors;
    std::unique_ptr<CXmlNode> root;
    if (LoadXmlFile(path, root, false, &errors) != 0 || !root) {
        if (m_Logger)
            m_Logger("The price list " + path.string() + " could not be read." + errors);
        return false;
    }
    // One catalogue for the whole walk.
    const std::shared_ptr<const CProdDef> catalogue = m_pProdDef ? m_pProdDef->Get() : nullptr;
    // Without a catalogue the walk drops the products it meets from the tree but still fills the
    // map. The root itself is not up for removal, since Walk needs a parent to remove from.
    for (size_t i = 0; i < root->Children().size();) {
        CXmlNode& child = *root->Children()[i];
        if (!Walk(*root, child, catalogue.get()))
            ++i;
    }
    m_pTree = std::move(root);
    return true;
}

// Whether element was removed from parent.
bool CPriceList::Walk(CXmlNode& parent, CXmlNode& element, const CProdDef* catalogue)
{
    // This refers into element, so a branch that removes element returns at once and touches
    // neither again.
    const std::string& name = element.Name();
    if (name == "PriceListProductData" || name == "PriceListShipmentProductData") {
        // Stored before the test below, because removal takes the node away. Shipment products are
        // filtered the same way but get no entry in the map.
        if (name == "PriceListProductData")
            Store(element);
        if (!catalogue || !IsKnownPriceCode(*catalogue, element.GetChildText("Code"))) {
            parent.RemoveChild(&element);
            return true;
        }
        return false;
    }
    // A removed child leaves the next one at the same place.
    for (size_t i = 0; i < element.Children().size();) {
        if (!Walk(element, *element.Children()[i], catalogue))
            ++i;
    }
    // The children were filtered above, so emptiness is judged from the bottom up. Here a category
    // needs products of its own: one that has them only in its own SubCategories passed its own
    // test, but is dropped here.
    if (name == "SubCategories") {
        for (size_t i = 0; i < element.Children().size();) {
            const CXmlNode& c = *element.Children()[i];
            if (c.Name() == "PriceListCategoryData" && !HasElement(c, "Products/PriceListProductData"))
                element.RemoveChild(&c);
            else
                ++i;
        }
        return false;
    }
    if (name == "PriceListCategoryData") {
        if (!HasElement(element, "Products/PriceListProductData") &&
            !HasElement(element, "SubCategories/PriceListCategoryData/Products/PriceListProductData")) {
            parent.RemoveChild(&element);
            return true;
        }
        return false;
    }
    if (name == "PriceListShipmentProductCategoryData" &&
        !HasElement(element, "ShipmentProducts/PriceListShipmentProductData")) {
        parent.RemoveChild(&element);
        return true;
    }
    return false;
}

void CPriceList::Store(const CXmlNode& product)
{
    // Without a Pricing child, with an unknown kind, or with a quantity price that has no Breaks,
    // the product is not stored.
    const CXmlNode* pricing = product.FindChild("Pricing");
    if (!pricing)
        return;
    CPriceListProduct entry;
    entry.code = product.GetChildText("Code");
    entry.name = product.GetChildText("Name");
    // Two texts steer an entry: the type attribute read below decides which fields are filled, and
    // this one decides which formula GetPrice applies to them.
    entry.formula = pricing->GetChildText("Type");
    std::string kind = pricing->GetAttribute("xsi:type");
    if (kind.empty())
        kind = pricing->GetAttribute("type");
    if (kind == "PriceListFlatPriceData") {
        entry.price = ParseNumber(pricing->GetChildText("Price"));
        entry.variableQuantity = 1;
    } else if (kind == "PriceListVariablePriceData") {
        entry.fixedQuantity = XmlTextToInt(pricing->GetChildText("FixedQuantity"));
        entry.variableQuantity = XmlTextToInt(pricing->GetChildText("VariableQuantity"));
        entry.fixedPrice = ParseNumber(pricing->GetChildText("FixedPrice"));
        entry.price = ParseNumber(pricing->GetChildText("VariablePrice"));
    } else if (kind == "PriceListGlobalQuantityPriceData") {
        const CXmlNode* breaks = pricing->FindChild("Breaks");
        if (!breaks)
            return;
        // Breaks keep the file's order and GetPrice goes through them in that order, so the file
        // has to list them by rising upper bound.
        for (const auto& b : breaks->Children()) {
            if (b->Name() != "PriceListBreakData")
                continue;
            CPriceListBreak brk;
            ParseBreakName(b->GetChildText("Name"), brk.lower, brk.upper);
            brk.price = ParseNumber(b->GetChildText("Price"));
            entry.breaks.push_back(brk);
        }
    } else {
        return;
    }
    // The map's pair builds its key before its value, so the code is copied before entry is moved
    // from.
    m_Products.emplace(entry.code, std::move(entry));   // the first entry of a code stays
}

double CPriceList::GetPrice(const std::string& code, int32_t quantity, int32_t pages) const
{
    auto it = m_Products.find(code);
    if (it == m_Products.end())
        return 0.0;
    const CPriceListProduct& e = it->second;
    const double q = quantity;
    if (e.formula == "FlatPrice")
        return q * e.price;
    if (e.formula == "VariableQuantityPrice") {
        // With 26 fixed pages at 20.00 and steps of 2 pages at 1.50, 31 pages leave n = 5, which
        // rounds up to 3 steps: 3 * 1.50 + 20.00 = 24.50 a copy.
        double n = static_cast<double>(pages) - e.fixedQuantity;
        if (n < 1)
            return q * e.fixedPrice;
        // A step of 0 or 1 charges by the single page; the test also keeps a missing quantity from
        // dividing by zero.
        if (e.variableQuantity > 1)
            n = std::ceil(n / e.variableQuantity);
        return q * (n * e.price + e.fixedPrice);
    }
    if (e.formula == "GlobalQuantityPrice") {
        // Units are charged band by band, not all at the last band's price. With "1-9" at 0.20 and
        // "10+" at 0.15, 12 units cost 9 * 0.20 + 3 * 0.15 = 2.25; done is 9 after the first band
        // and 12 after the second.
        int64_t done = 0;
        double total = 0.0;
        for (const CPriceListBreak& b : e.breaks) {
            if (done >= quantity)
                break;
            const int64_t upTo = (b.upper == 0 || b.upper >= quantity) ? quantity : b.upper;
            total += static_cast<double>(upTo - done) * b.price;
            done = upTo;
        }
        // Units beyond the last bounded break cost what its units cost.
        if (done < quantity && !e.breaks.empty())
            total += static_cast<double>(quantity - done) * e.breaks.back().price;
        return total;
    }
    // A formula text that is none of the three costs 0.0, the same answer as for an unknown code.
    return 0.0;
}

bool CPriceList::SaveTree(const std::filesystem::path& path) const
{
    return m_pTree && SaveXmlFile(path, m_pTree.get(), false) == 0;
}

bool WriteStyledPriceList(const std::filesystem::path& source, const std::filesystem::path& target)
{
    std::string bytes;
    if (!ReadFileBytes(source, bytes))
        return false;
    // An XML declaration must stay the first thing in its document, so the new line goes after it.
    // Without any ">" the line lands at the end of the bytes.
    const size_t end = bytes.find('>');
    const size_t split = end == std::string::npos ? bytes.size() : end + 1;
    std::string styled;
    styled.reserve(bytes.size() + 80);
    styled.append(bytes, 0, split);
    styled += "\n<?xml-stylesheet href=\"pricelist.xsl\" type=\"text/xsl\"?>\n";
    styled.append(bytes, split, std::string::npos);
    return WriteFileAtomically(target, styled) == 0;
}

namespace {

// The position in this table is the slot number that Invoke receives.
constexpr ScriptMember kPriceListMembers[] = {
    {"getPrice", ScriptKind::Method, {ScriptType::Text, ScriptType::Long, ScriptType::Long}, ScriptType::Double},
};

} // namespace

ScriptMembers CPriceList::Members()
{
    return kPriceListMembers;
}

CScriptValue CPriceList::Invoke(size_t slot, std::span<const CScriptValue> args)
{
    if (slot != 0 || args.size() < 3)
        return {};
    return GetPrice(args[0].ToText(), args[1].ToLong(), args[2].ToLong());
}

// ---- Price rules ---------------------------------------------------------------

bool CPriceCalculator::Matches(const CPriceRule& rule) const
{
    if (m_strCode != "-1" && rule[0] != m_strCode)
        return false;
    static const int kColumns[5] = {1, 2, 3, 4, 5};
    for (int i = 0; i < 5; ++i) {
        const std::string& wanted = m_Texts[i];
        if (wanted.empty())
            continue;
        // FindFirst has already lowered the wanted texts. For column 4, rfind at position 0 tests
        // the start alone: "5" matches "50" but not "15".
        const std::string column = Lower(rule[kColumns[i]]);
        if (kColumns[i] == 4 ? column.rfind(wanted, 0) != 0 : column.find(wanted) == std::string::npos)
            return false;
    }
    return true;
}

int CPriceCalculator::FindFirst(const std::string& code, const std::string& text1, const std::string& text2,
                                const std::string& text3, const std::string& text4, const std::string& text5,
                                CPriceRule& out)
{
    m_strCode = code;
    m_Texts = {Lower(text1), Lower(text2), Lower(text3), Lower(text4), Lower(text5)};
    m_nNext = 0;
    return FindNext(out);
}

int CPriceCalculator::FindNext(CPriceRule& out)
{
    while (m_nNext < m_Rules.size()) {
        // The position moves on before the test, so the next call resumes after the match. On -1,
        // out may hold a rule that did not match.
        out = m_Rules[m_nNext++];
        if (Matches(out))
            return 0;
    }
    return -1;
}

double CPriceCalculator::Part(const std::string& code, int32_t quantity, bool unit)
{
    // The bounds are gathered in a finished search, since the loop below starts searches of its
    // own on the same members. The set puts them in rising order without duplicates.
    std::set<int32_t> bounds;
    CPriceRule rule;
    for (int found = FindFirst(code, "", "", "", "", "", rule); found == 0; found = FindNext(rule))
        bounds.insert(XmlTextToInt(rule[4]));
    for (auto it = bounds.begin(); it != bounds.end(); ++it) {
        const int32_t b = *it;
        // A bound below 1 searches with an empty text and so takes the code's first rule, whatever
        // its bound.
        if (FindFirst(code, "", "", "", b >= 1 ? std::to_string(b) : std::string(), "", rule) != 0)
            continue;
        const int32_t bound = XmlTextToInt(rule[4]);
        // With bounds 10 and 50, a quantity of 20 passes over 10 and takes 50; 80 also takes 50,
        // because the last bound serves whatever lies beyond it.
        if (bound > 0 && bound < quantity && std::next(it) != bounds.end())
            continue;
        return unit ? ParseNumber(rule[3]) * quantity : ParseNumber(rule[2]);
    }
    return 0.0;
}

double CPriceCalculator::GetPrice(const std::string& code, int32_t quantity)
{
    // Both calls settle on the same rule, as the choice does not depend on the flag. A fixed price
    // of 5.00 and a unit price of 0.50 make 15.00 for 20.
    return Part(code, quantity, false) + Part(code, quantity, true);
}

} // namespace fw
