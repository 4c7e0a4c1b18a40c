// The lab's price calculation answer, as the server hands it over: any
// answer reads without harm; every getter the cart page calls answers for
// any position; a read answer written back in the answer's own form reads
// back to the same result.

#include "core/shared/xmlfile.h"
#include "fuzz/fuzzcommon.h"
#include "ordering/ordercalculation.h"

#include <climits>
#include <cmath>
#include <cstdio>
#include <vector>

namespace {

// Loads each input as XML, parses it into an order calculation and calls the result's members with
// indexes inside and outside its lists. When Parse returns 1, Write rebuilds a tree from the
// getters alone, and that tree is turned into UTF-8 text, loaded and parsed into a second result.
// SameResult then compares the two through the same getters. A new field needs a place in both
// Write and SameResult, or the round trip does not cover it.
std::string Number(double value)
{
    char text[64];
    // Seventeen significant digits bring a double back exactly: 0.1 is written as
    // 0.10000000000000001 and reads as the same value, where the default six digits would make
    // 1234.567 into 1234.57. The longest such text has 24 characters, well within the buffer.
    std::snprintf(text, sizeof text, "%.17g", value);
    return text;
}

// NaN is unequal to itself, so a plain == would report a difference when both sides hold NaN. Zero
// and minus zero count as the same.
bool Same(double a, double b)
{
    return (std::isnan(a) && std::isnan(b)) || a == b;
}

// The result in the server's form.
std::unique_ptr<fw::CXmlNode> Write(const fw::COrderCalculation& c)
{
    // Element and attribute names here must match what Parse looks for; a misspelt one would drop
    // its value and show up as a difference in SameResult.
    auto root = std::make_unique<fw::CXmlNode>("Response");
    fw::CXmlNode* header = root->AddChild("Header");
    for (int32_t i = 0; i < c.getNumErrors(); ++i)
        header->AddTextChild("Error", c.getErrorText(i))->AddAttributeInt("Code", c.getErrorCode(i));
    fw::CXmlNode* body = root->AddChild("Body");
    body->AddTextChild("Type", c.getType());
    fw::CXmlNode* calc = body->AddChild("Ordercalculation");
    fw::CXmlNode* lines = calc->AddChild("Orderlines");
    for (int32_t l = 0; l < c.getNumOrderlines(); ++l) {
        fw::CXmlNode* line = lines->AddChild("Orderline");
        line->AddAttribute("Productcode", c.getOrderlineProductcode(l));
        for (int32_t i = 0; i < c.getNumOrderitems(l); ++i) {
            fw::CXmlNode* item = line->AddChild("Orderitem");
            item->AddAttributeInt("Addedbyadvantage", c.getOrderitemAddedbyadvantage(l, i));
            item->AddAttribute("Externalid", c.getOrderitemExternalid(l, i));
            item->AddAttributeInt("Free", c.getOrderitemFree(l, i));
            item->AddAttributeInt("Fromcredit", c.getOrderitemFromcredit(l, i));
            item->AddAttributeInt("Quantity", c.getOrderitemQuantity(l, i));
            // The unit price is a double and goes through Number, while the item's other numbers
            // are written as integers.
            item->AddAttribute("Unitprice", Number(c.getOrderitemUnitprice(l, i)));
        }
    }
    fw::CXmlNode* total = calc->AddChild("Total");
    total->AddTextChild("ProductTotal", Number(c.getProducttotal()));
    total->AddTextChild("Shipment", Number(c.getShipment()));
    total->AddTextChild("ShipmentDiscount", Number(c.getShipmentDiscount()));
    total->AddTextChild("Handling", Number(c.getHandling()));
    total->AddTextChild("HandlingDiscount", Number(c.getHandlingDiscount()));
    total->AddTextChild("Total", Number(c.getTotal()));
    total->AddTextChild("DiscountOnTotal", Number(c.getDiscountOnTotal()));
    total->AddTextChild("Vat", Number(c.getVat()));
    fw::CXmlNode* promotions = calc->AddChild("Promotions");
    for (int32_t p = 0; p < c.getNumPromotions(); ++p) {
        fw::CXmlNode* promotion = promotions->AddChild("Promotion");
        promotion->AddTextChild("Amount", Number(c.getPromotionAmount(p)));
        promotion->AddTextChild("Description", c.getPromotionDescription(p));
    }
    fw::CXmlNode* advantages = calc->AddChild("AdvantagesOnNextOrder");
    for (int32_t a = 0; a < c.getNumAdvantages(); ++a) {
        fw::CXmlNode* advantage = advantages->AddChild("AdvantageOnNextOrder");
        // Unlike a promotion's amount, this one is text already, so it is written as it stands and
        // compared exactly, without Number or Same.
        advantage->AddTextChild("Amount", c.getAdvantageAmount(a));
        advantage->AddTextChild("Description", c.getAdvantageDescription(a));
    }
    return root;
}

bool SameResult(const fw::COrderCalculation& a, const fw::COrderCalculation& b)
{
    // The list sizes are compared along with the totals, before any loop: the loops below run to
    // a's counts and use the same index on b.
    if (a.getType() != b.getType() || !Same(a.getProducttotal(), b.getProducttotal()) ||
        !Same(a.getShipment(), b.getShipment()) || !Same(a.getShipmentDiscount(), b.getShipmentDiscount()) ||
        !Same(a.getHandling(), b.getHandling()) || !Same(a.getHandlingDiscount(), b.getHandlingDiscount()) ||
        !Same(a.getTotal(), b.getTotal()) || !Same(a.getDiscountOnTotal(), b.getDiscountOnTotal()) ||
        !Same(a.getVat(), b.getVat()) || a.getNumErrors() != b.getNumErrors() ||
        a.getNumOrderlines() != b.getNumOrderlines() || a.getNumPromotions() != b.getNumPromotions() ||
        a.getNumAdvantages() != b.getNumAdvantages())
        return false;
    for (int32_t i = 0; i < a.getNumErrors(); ++i)
        if (a.getErrorCode(i) != b.getErrorCode(i) || a.getErrorText(i) != b.getErrorText(i))
            return false;
    for (int32_t l = 0; l < a.getNumOrderlines(); ++l) {
        // The item count belongs to each line, so it is checked here before the inner loop indexes
        // b's items by a's count.
        if (a.getOrderlineProductcode(l) != b.getOrderlineProductcode(l) ||
            a.getNumOrderitems(l) != b.getNumOrderitems(l))
            return false;
        for (int32_t i = 0; i < a.getNumOrderitems(l); ++i)
            if (a.getOrderitemQuantity(l, i) != b.getOrderitemQuantity(l, i) ||
                a.getOrderitemFree(l, i) != b.getOrderitemFree(l, i) ||
                a.getOrderitemFromcredit(l, i) != b.getOrderitemFromcredit(l, i) ||
                a.getOrderitemAddedbyadvantage(l, i) != b.getOrderitemAddedbyadvantage(l, i) ||
                !Same(a.getOrderitemUnitprice(l, i), b.getOrderitemUnitprice(l, i)) ||
                a.getOrderitemExternalid(l, i) != b.getOrderitemExternalid(l, i))
                return false;
    }
    for (int32_t p = 0; p < a.getNumPromotions(); ++p)
        if (!Same(a.getPromotionAmount(p), b.getPromotionAmount(p)) ||
            a.getPromotionDescription(p) != b.getPromotionDescription(p))
            return false;
    for (int32_t v = 0; v < a.getNumAdvantages(); ++v)
        if (a.getAdvantageAmount(v) != b.getAdvantageAmount(v) ||
            a.getAdvantageDescription(v) != b.getAdvantageDescription(v))
            return false;
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // Set up on the first input, before any XML is loaded, and kept for all later ones.
    static fw::XmlPlatformScope xml;
    std::unique_ptr<fw::CXmlNode> root;
    if (fw::LoadXmlBuffer(std::string_view(reinterpret_cast<const char*>(data), size), root) != 0)
        return 0;
    fw::COrderCalculation result;
    const int read = result.Parse(root.get());
    // Anything but 0 from Parse is allowed only for a tree that IsAnswer accepts.
    FUZZ_CHECK(read == 0 || fw::COrderCalculation::IsAnswer(root.get()));

    // The page's calls, by the member table, at positions in and out of range.
    for (const fw::ScriptMember& member : fw::COrderCalculation::Members()) {
        // The second argument is 0 only beside position 0, so the pairs are (-1, 1), (0, 0), (1,
        // 1), (INT_MAX, 1) and (INT_MIN, 1). This runs whatever Parse returned, so a result that
        // took nothing from the input is called too. The returned values are dropped, as only the
        // calls themselves matter here.
        for (int32_t pos : {-1, 0, 1, INT_MAX, INT_MIN}) {
            const std::vector<fw::CScriptValue> args{fw::CScriptValue(pos), fw::CScriptValue(pos == 0 ? 0 : 1)};
            fw::CScriptDispatcher::Call(result, member.name, member.kind, args, [](fw::CScriptValue) {});
        }
    }

    // Only a return of 1 goes on to the round trip, and the second Parse below must return 1 as
    // well.
    if (read != 1)
        return 0;
    const std::unique_ptr<fw::CXmlNode> written = Write(result);
    // Going through text instead of parsing the written tree directly puts escaping and encoding
    // under test too.
    const std::string bytes = fw::XmlNodeToUtf8(written.get());
    FUZZ_CHECK(!bytes.empty());
    std::unique_ptr<fw::CXmlNode> back;
    FUZZ_CHECK(fw::LoadXmlBuffer(bytes, back) == 0);
    fw::COrderCalculation again;
    FUZZ_CHECK(again.Parse(back.get()) == 1);
    FUZZ_CHECK(SameResult(result, again));
    return 0;
}
