/*
 * Carries an order to a pricing server and turns the XML answer into a result that scripts can
 * read. CalculateOrderOnline builds the order text, and FetchOrderCalculation posts it through
 * PostXmlText, which leaves the answer in a temporary file that is then loaded as an XML tree.
 * Parse copies what it needs from that tree into the object's own lists and totals, so the tree
 * can be dropped afterwards. The getters read only those copies, and Invoke reaches them by slot
 * number, which ties its switch to the order of kCalculationMembers.
 */
#include "ordering/ordercalculation.h"

#include <filesystem>
#include <memory>
#include <system_error>

#include "core/shared/atomicfile.h"
#include "core/shared/filehelpers.h"
#include "core/shared/textutil.h"
#include "core/shared/xmlfile.h"
#include "ordering/order.h"
#include "platform/httpclient.h"

namespace fw {

namespace fs = std::filesystem;

namespace {

// The range check behind the positional getters, which take positions straight from a script. For
// a list of 3 it accepts 0 to 2 and refuses -1 and 3; an empty list refuses every position. The
// sign is tested before the cast, so a negative position is never compared as a huge unsigned one.
template <class List>
bool Inside(const List& list, int32_t pos)
{
    return pos >= 0 && static_cast<size_t>(pos) < list.size();
}

// Removal is best effort: the error_code overload reports a failure in ec instead of throwing, and
// ec is dropped because callers have nothing better to do with it. A file that does not exist is
// no error either.
void RemoveFile(const std::string& file)
{
    std::error_code ec;
    if (!file.empty())
        fs::remove(file, ec);
}

} // namespace

// Accepts a null root, so FetchOrderCalculation can hand over whatever the loader left. The
// condition mirrors the early return in Parse; if one changes, the other has to follow.
bool COrderCalculation::IsAnswer(const CXmlNode* root)
{
    return root && (root->FindChild("Header") || root->FindElement("Body/Type"));
}

// Assigning a fresh object gives every field its default initializer, so a field added to the
// class is reset without a change here. Pointers from FindItem do not survive this.
void COrderCalculation::Reset()
{
    *this = COrderCalculation();
}

// Overwrites all eight amounts together, so if an answer held two Total elements, the later one
// would win.
void COrderCalculation::ReadTotal(const CXmlNode& total)
{
    m_dProductTotal = ParseNumber(total.GetChildText("ProductTotal"));
    m_dShipment = ParseNumber(total.GetChildText("Shipment"));
    m_dShipmentDiscount = ParseNumber(total.GetChildText("ShipmentDiscount"));
    m_dHandling = ParseNumber(total.GetChildText("Handling"));
    m_dHandlingDiscount = ParseNumber(total.GetChildText("HandlingDiscount"));
    m_dTotal = ParseNumber(total.GetChildText("Total"));
    m_dDiscountOnTotal = ParseNumber(total.GetChildText("DiscountOnTotal"));
    m_dVat = ParseNumber(total.GetChildText("Vat"));
}

// Fills the object in document order: errors first, then the type, then the parts of the
// calculation. Strings are copied into the object, so root may be destroyed once this returns.
// Elements with other names are skipped at each level, which lets the answer carry more than is
// read here.
int COrderCalculation::Parse(const CXmlNode* root)
{
    Reset();
    if (!root)
        return 0;
    const CXmlNode* header = root->FindChild("Header");
    if (header)
        for (const auto& c : header->Children())
            if (c->Name() == "Error")
                m_Errors.emplace_back(c->GetAttributeInt("Code"), c->Text());
    const CXmlNode* type = root->FindElement("Body/Type");
    if (type)
        m_strType = type->Text();
    // Errors and type are read before the calculation is looked for, because an answer may consist
    // of errors alone. With one Error of Code 12 and no Ordercalculation, the result is 0, yet
    // getNumErrors gives 1 and getErrorCode(0) gives 12.
    if (!header && !type)
        return 0;
    const CXmlNode* calculation = root->FindElement("Body/Ordercalculation");
    if (!calculation)
        return 0;
    // The parts may come in any order, and repeated list parts add to what is already there: two
    // Orderlines blocks with 2 and 3 lines give positions 0 to 4.
    for (const auto& part : calculation->Children()) {
        if (part->Name() == "Orderlines") {
            for (const auto& l : part->Children()) {
                if (l->Name() != "Orderline")
                    continue;
                Line line;
                line.productCode = l->GetAttribute("Productcode");
                for (const auto& i : l->Children()) {
                    if (i->Name() != "Orderitem")
                        continue;
                    Item item;
                    item.addedByAdvantage = XmlTextToInt(i->GetAttribute("Addedbyadvantage"));
                    item.externalId = i->GetAttribute("Externalid");
                    item.free = XmlTextToInt(i->GetAttribute("Free"));
                    item.fromCredit = XmlTextToInt(i->GetAttribute("Fromcredit"));
                    item.quantity = XmlTextToInt(i->GetAttribute("Quantity"));
                    item.unitPrice = ParseNumber(i->GetAttribute("Unitprice"));
                    line.items.push_back(std::move(item));
                }
                // A line without any Orderitem is kept too, with an empty item list, so line
                // positions still follow the Orderline elements of the answer.
                m_Lines.push_back(std::move(line));
            }
        } else if (part->Name() == "Total") {
            ReadTotal(*part);
        } else if (part->Name() == "Promotions") {
            for (const auto& p : part->Children())
                if (p->Name() == "Promotion")
                    m_Promotions.emplace_back(ParseNumber(p->GetChildText("Amount")), p->GetChildText("Description"));
        } else if (part->Name() == "AdvantagesOnNextOrder") {
            // Unlike a promotion's amount, which is parsed to a double, the amount here stays
            // text.
            for (const auto& a : part->Children())
                if (a->Name() == "AdvantageOnNextOrder")
                    m_Advantages.emplace_back(a->GetChildText("Amount"), a->GetChildText("Description"));
        }
    }
    return 1;
}

int32_t COrderCalculation::getErrorCode(int32_t pos) const
{
    return Inside(m_Errors, pos) ? m_Errors[pos].first : 0;
}

std::string COrderCalculation::getErrorText(int32_t pos) const
{
    return Inside(m_Errors, pos) ? m_Errors[pos].second : std::string();
}

std::string COrderCalculation::getOrderlineProductcode(int32_t line) const
{
    return Inside(m_Lines, line) ? m_Lines[line].productCode : std::string();
}

int32_t COrderCalculation::getNumOrderitems(int32_t line) const
{
    return Inside(m_Lines, line) ? Count(m_Lines[line].items) : 0;
}

// The single lookup behind the getOrderitem getters; null makes each of them return its zero or
// empty value. The pointer goes into m_Lines, so it holds only until the next Parse or Reset.
const COrderCalculation::Item* COrderCalculation::FindItem(int32_t line, int32_t item) const
{
    // The line has to be tested first, as the second test already indexes m_Lines with it. For one
    // line with two items, (0, 1) is found, while (0, 2) and (1, 0) give null.
    if (!Inside(m_Lines, line) || !Inside(m_Lines[line].items, item))
        return nullptr;
    return &m_Lines[line].items[item];
}

int32_t COrderCalculation::getOrderitemQuantity(int32_t line, int32_t item) const
{
    const Item* i = FindItem(line, item);
    return i ? i->quantity : 0;
}

int32_t COrderCalculation::getOrderitemFree(int32_t line, int32_t item) const
{
    const Item* i = FindItem(line, item);
    return i ? i->free : 0;
}

int32_t COrderCalculation::getOrderitemFromcredit(int32_t line, int32_t item) const
{
    const Item* i = FindItem(line, item);
    return i ? i->fromCredit : 0;
}

int32_t COrderCalculation::getOrderitemAddedbyadvantage(int32_t line, int32_t item) const
{
    const Item* i = FindItem(line, item);
    return i ? i->addedByAdvantage : 0;
}

double COrderCalculation::getOrderitemUnitprice(int32_t line, int32_t item) const
{
    const Item* i = FindItem(line, item);
    return i ? i->unitPrice : 0.0;
}

std::string COrderCalculation::getOrderitemExternalid(int32_t line, int32_t item) const
{
    const Item* i = FindItem(line, item);
    return i ? i->externalId : std::string();
}

std::string COrderCalculation::getPromotionDescription(int32_t pos) const
{
    return Inside(m_Promotions, pos) ? m_Promotions[pos].second : std::string();
}

double COrderCalculation::getPromotionAmount(int32_t pos) const
{
    return Inside(m_Promotions, pos) ? m_Promotions[pos].first : 0.0;
}

std::string COrderCalculation::getAdvantageDescription(int32_t pos) const
{
    return Inside(m_Advantages, pos) ? m_Advantages[pos].second : std::string();
}

std::string COrderCalculation::getAdvantageAmount(int32_t pos) const
{
    return Inside(m_Advantages, pos) ? m_Advantages[pos].first : std::string();
}

// The parts are joined unchanged, so an empty browserAgent leaves a leading blank.
std::string MakeLabAgentText(const std::string& browserAgent, const std::string& progVersion)
{
    return browserAgent + " Kestrel_ZIV (" + GetSoftwareVersionText() + "; " + progVersion + ")";
}

// Success needs both a good reply and a complete write of its body. On any failure the answer file
// is removed, so a caller that gets -1 has nothing to clean up and cannot mistake an earlier file
// for the answer.
int PostXmlText(const std::string& url, std::string_view body, const std::string& answerFile,
                const std::string& agent, long timeoutMs, const std::atomic<bool>* cancel)
{
    CHttpClient client;
    client.SetCancelFlag(cancel);
    client.SetUserAgent(agent);
    // Connecting gets at most 15 seconds of the total: 60000 gives 15000, while a total of 5000
    // keeps 5000. A dead server is thus noticed well before a long total limit runs out.
    client.SetConnectTimeoutMs(std::min(timeoutMs, 15000L));
    client.SetTotalTimeoutMs(timeoutMs);
    const HttpResult result = client.PostBody(url, body, "text/xml");
    if (result.Ok() && WriteFileAtomically(answerFile, result.body) == 0)
        return 0;
    RemoveFile(answerFile);
    return -1;
}

// Returns the loaded tree, owned by the caller, or null with the reason in failure. On success
// failure is left as it was, so test the pointer and not the text.
std::unique_ptr<CXmlNode> FetchOrderCalculation(const std::string& body, const std::string& url,
                                                const std::string& agent, std::string& failure, long timeoutMs,
                                                const std::atomic<bool>* cancel)
{
    const std::string answerFile = CreateTempFileName();
    if (answerFile.empty()) {
        failure = "The price calculation has no temporary file for its answer.";
        return nullptr;
    }
    // No RemoveFile is needed on this path, since PostXmlText has already removed the file when it
    // returns -1.
    if (PostXmlText(url, body, answerFile, agent, timeoutMs, cancel) != 0) {
        failure = "The price calculation at " + url + " did not answer.";
        return nullptr;
    }
    std::unique_ptr<CXmlNode> root;
    std::string errors;
    const int loaded = LoadXmlFile(answerFile, root, false, &errors);
    // Removed before the result is judged, so that the good and the bad path both leave no file
    // behind. The tree is already in memory at this point.
    RemoveFile(answerFile);
    // Well-formed XML is not enough: a page that parses but is no calculation is refused here,
    // before Parse could reset the caller's last result.
    if (loaded != 0 || !COrderCalculation::IsAnswer(root.get())) {
        failure = "The price calculation's answer could not be read." + errors;
        return nullptr;
    }
    return root;
}

int CalculateOrderOnline(COrder& order, COrderCalculation& result, const std::string& url, const std::string& agent,
                         const std::function<void(const std::string&)>& log, long timeoutMs)
{
    if (!order.BuildXml())
        return 0;   // nothing to order: nothing is sent
    std::string failure;
    // The result object is not touched until a usable tree is here. Once Parse starts, the old
    // content is gone, even when Parse then returns 0.
    const std::unique_ptr<CXmlNode> root = FetchOrderCalculation(order.GetXmlText(), url, agent, failure, timeoutMs);
    if (!root) {
        if (log)
            log(failure);
        return 0;
    }
    return result.Parse(root.get());
}

namespace {

using enum ScriptType;

// The position in this table is the slot number that Invoke receives, counted from 0: getType is 0
// and getAdvantageAmount is 26. Inserting, removing or moving a row means renumbering the cases in
// Invoke, or a script call would reach the wrong getter.
constexpr ScriptMember kCalculationMembers[] = {
    ReadingMethod("getType", {}, Text),
    ReadingMethod("getProducttotal", {}, Double),
    ReadingMethod("getShipment", {}, Double),
    ReadingMethod("getShipmentDiscount", {}, Double),
    ReadingMethod("getHandling", {}, Double),
    ReadingMethod("getHandlingDiscount", {}, Double),
    ReadingMethod("getTotal", {}, Double),
    ReadingMethod("getDiscountOnTotal", {}, Double),
    ReadingMethod("getVat", {}, Double),
    ReadingMethod("getNumErrors", {}, Long),
    ReadingMethod("getErrorCode", {Long}, Long),
    ReadingMethod("getErrorText", {Long}, Text),
    ReadingMethod("getNumOrderlines", {}, Long),
    ReadingMethod("getOrderlineProductcode", {Long}, Text),
    ReadingMethod("getNumOrderitems", {Long}, Long),
    ReadingMethod("getOrderitemQuantity", {Long, Long}, Long),
    ReadingMethod("getOrderitemFree", {Long, Long}, Long),
    ReadingMethod("getOrderitemFromcredit", {Long, Long}, Long),
    ReadingMethod("getOrderitemAddedbyadvantage", {Long, Long}, Long),
    ReadingMethod("getOrderitemUnitprice", {Long, Long}, Double),
    ReadingMethod("getOrderitemExternalid", {Long, Long}, Text),
    ReadingMethod("getNumPromotions", {}, Long),
    ReadingMethod("getPromotionDescription", {Long}, Text),
    ReadingMethod("getPromotionAmount", {Long}, Double),
    ReadingMethod("getNumAdvantages", {}, Long),
    ReadingMethod("getAdvantageDescription", {Long}, Text),
    ReadingMethod("getAdvantageAmount", {Long}, Text),
};

} // namespace

ScriptMembers COrderCalculation::Members()
{
    return kCalculationMembers;
}

// Maps a slot of kCalculationMembers to its getter. The getters do their own range checks, so
// positions are passed on as they come. A slot beyond the table gives an empty value.
CScriptValue COrderCalculation::Invoke(size_t slot, std::span<const CScriptValue> args)
{
    // Missing arguments count as 0, so args is never indexed past its end, and a getter called
    // without a position reads the first entry.
    const int32_t a = args.size() > 0 ? args[0].ToLong() : 0;
    const int32_t b = args.size() > 1 ? args[1].ToLong() : 0;
    switch (slot) {
    case 0: return getType();
    case 1: return getProducttotal();
    case 2: return getShipment();
    case 3: return getShipmentDiscount();
    case 4: return getHandling();
    case 5: return getHandlingDiscount();
    case 6: return getTotal();
    case 7: return getDiscountOnTotal();
    case 8: return getVat();
    case 9: return getNumErrors();
    case 10: return getErrorCode(a);
    case 11: return getErrorText(a);
    case 12: return getNumOrderlines();
    case 13: return getOrderlineProductcode(a);
    case 14: return getNumOrderitems(a);
    case 15: return getOrderitemQuantity(a, b);
    case 16: return getOrderitemFree(a, b);
    case 17: return getOrderitemFromcredit(a, b);
    case 18: return getOrderitemAddedbyadvantage(a, b);
    case 19: return getOrderitemUnitprice(a, b);
    case 20: return getOrderitemExternalid(a, b);
    case 21: return getNumPromotions();
    case 22: return getPromotionDescription(a);
    case 23: return getPromotionAmount(a);
    case 24: return getNumAdvantages();
    case 25: return getAdvantageDescription(a);
    case 26: return getAdvantageAmount(a);
    default: return {};
    }
}

} // namespace fw
