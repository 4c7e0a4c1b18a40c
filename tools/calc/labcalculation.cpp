#include "tools/calc/labcalculation.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <memory>
#include <vector>

#include "core/shared/xmlfile.h"
#include "ordering/pricelist.h"
#include "tools/labserver.h"

namespace fw {

namespace {

// The lab charges whole cents: every amount it answers is rounded once and
// every sum is made of the rounded amounts, so the lines a customer sees
// add up to the total charged.
using Cents = long long;

Cents ToCents(double value)
{
    return std::llround(value * 100.0);
}

// part / whole of an amount, rounded half away from zero.
Cents Share(Cents amount, Cents part, Cents whole)
{
    const Cents scaled = amount * part;
    return (scaled >= 0 ? scaled + whole / 2 : scaled - whole / 2) / whole;
}

// The lab writes its numbers with a decimal comma.
std::string Money(Cents cents)
{
    const Cents whole = (cents < 0 ? -cents : cents);
    char text[64];
    std::snprintf(text, sizeof text, "%s%lld,%02lld", cents < 0 ? "-" : "", whole / 100, whole % 100);
    return text;
}

constexpr Cents kHandling = 100;
constexpr Cents kVatPercent = 19;
constexpr Cents kSpringPercent = 10;

// The pages an item is priced by: its page pictures without the cover,
// the count the price list's page rule and the program's cart use.
int PricedPages(const CXmlNode& item)
{
    int pages = 0;
    for (const auto& f : item.Children())
        pages += f->Name() == "ImageFile" && f->GetAttribute("IsCover") != "1";
    return pages;
}

// A product code up to its first "_": how a shipment product names what it
// carries ("WEB-P10x15_POST" carries the prints "WEB-P10x15").
std::string CodeStem(const std::string& code)
{
    return code.substr(0, code.find('_'));
}

struct ShipmentPrice {
    std::string stem;
    double price = 0.0;
};

void CollectShipments(const CXmlNode& node, std::vector<ShipmentPrice>& out)
{
    for (const auto& child : node.Children()) {
        if (child->Name() == "PriceListShipmentProductData")
            out.push_back({CodeStem(child->GetChildText("Code")), XmlTextToDouble(child->GetChildText("Price"))});
        else
            CollectShipments(*child, out);
    }
}

// The order ships at the dearest shipment its lines need: a line's own
// shipment product, or the list's first one (the parcel) for a line that
// has none. A list without shipment products ships for nothing.
double ShipmentFor(const std::vector<std::string>& lineCodes, const std::filesystem::path& priceListFile)
{
    std::unique_ptr<CXmlNode> list;
    std::vector<ShipmentPrice> shipments;
    if (LoadXmlFile(priceListFile, list) == 0 && list)
        CollectShipments(*list, shipments);
    if (shipments.empty())
        return 0.0;
    double price = 0.0;
    for (const std::string& code : lineCodes) {
        const auto own = std::find_if(shipments.begin(), shipments.end(),
                                      [&](const ShipmentPrice& s) { return s.stem == CodeStem(code); });
        price = std::max(price, own != shipments.end() ? own->price : shipments.front().price);
    }
    return price;
}

std::string Upper(std::string text)
{
    for (char& c : text)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

} // namespace

std::string CalculateOrderAnswer(const std::string& orderXml, const std::filesystem::path& priceListFile)
{
    std::unique_ptr<CXmlNode> order;
    if (LoadXmlBuffer(orderXml, order, nullptr, "order") != 0 || !order || order->Name() != "XmlZivOrder")
        return {};
    CPriceList prices;
    prices.Load(priceListFile);

    CXmlNode answer("CalculationAnswer");
    CXmlNode* header = answer.AddChild("Header");
    CXmlNode* body = answer.AddChild("Body");
    body->AddTextChild("Type", "Ordercalculation");
    const std::string promocode = Upper(order->GetChildText("Promocode"));
    if (promocode == "ERROR") {
        CXmlNode* e = header->AddTextChild("Error", "The promotion code is not valid.");
        e->AddAttributeInt("Code", 101);
        header->AddTextChild("Warning", "Prices may change.")->AddAttributeInt("Code", 7);
        header->AddTextChild("Error", "Nothing could be calculated.")->AddAttributeInt("Code", 102);
        return XmlNodeToUtf8(&answer);
    }

    CXmlNode* calculation = body->AddChild("Ordercalculation");
    CXmlNode* lines = calculation->AddChild("Orderlines");
    Cents productTotal = 0;
    std::vector<std::string> lineCodes;
    for (const auto& l : order->Children()) {
        if (l->Name() != "Orderline")
            continue;
        const std::string code = l->GetChildText("ProductCode");
        lineCodes.push_back(code);
        CXmlNode* line = lines->AddChild("Orderline");
        line->AddAttribute("Productcode", code);
        for (const auto& i : l->Children()) {
            if (i->Name() != "OrderItem")
                continue;
            const int quantity = i->GetChildInt("Quantity");
            // A line is its quantity times the unit price it names.
            const Cents unit = quantity > 0 ? ToCents(prices.GetPrice(code, quantity, PricedPages(*i)) / quantity) : 0;
            productTotal += unit * std::max(quantity, 0);
            CXmlNode* item = line->AddChild("Orderitem");
            item->AddAttribute("Addedbyadvantage", "0");
            item->AddAttribute("Externalid", i->GetAttribute("ExternalId"));
            item->AddAttribute("Free", "0");
            item->AddAttribute("Fromcredit", "0");
            item->AddAttributeInt("Quantity", quantity);
            item->AddAttribute("Unitprice", Money(unit));
        }
    }
    Cents discount = 0;
    if (promocode == "SPRING") {
        discount = Share(productTotal, kSpringPercent, 100);
        CXmlNode* promotions = calculation->AddChild("Promotions");
        CXmlNode* p = promotions->AddChild("Promotion");
        p->AddTextChild("Description", "Spring promotion: 10 % off");
        p->AddTextChild("Amount", Money(-discount));
    } else if (!promocode.empty()) {
        // Priced all the same; the customer is told why nothing came off.
        header->AddTextChild("Error", "The promotion code \"" + order->GetChildText("Promocode") +
                                          "\" is not known; no promotion was given.")
            ->AddAttributeInt("Code", 0);
    }
    const Cents shipment = ToCents(ShipmentFor(lineCodes, priceListFile));
    const Cents total = productTotal + shipment + kHandling - discount;
    CXmlNode* totals = calculation->AddChild("Total");
    totals->AddTextChild("ProductTotal", Money(productTotal));
    totals->AddTextChild("Shipment", Money(shipment));
    totals->AddTextChild("ShipmentDiscount", Money(0));
    totals->AddTextChild("Handling", Money(kHandling));
    totals->AddTextChild("HandlingDiscount", Money(0));
    totals->AddTextChild("Total", Money(total));
    totals->AddTextChild("DiscountOnTotal", Money(discount));
    totals->AddTextChild("Vat", Money(Share(total, kVatPercent, 100 + kVatPercent)));
    CXmlNode* advantage = calculation->AddChild("AdvantagesOnNextOrder")->AddChild("AdvantageOnNextOrder");
    advantage->AddTextChild("Description", "5 % off your next order");
    advantage->AddTextChild("Amount", "5 %");
    return XmlNodeToUtf8(&answer);
}

std::function<std::string(const std::string&)> OrderAmountOf(const std::filesystem::path& priceListFile)
{
    return [priceListFile](const std::string& orderXml) {
        std::unique_ptr<CXmlNode> answer;
        const std::string text = CalculateOrderAnswer(orderXml, priceListFile);
        if (text.empty() || LoadXmlBuffer(text, answer, nullptr, "calculation") != 0 || !answer)
            return std::string();
        const CXmlNode* body = answer->FindChild("Body");
        const CXmlNode* calculation = body ? body->FindChild("Ordercalculation") : nullptr;
        const CXmlNode* total = calculation ? calculation->FindChild("Total") : nullptr;
        // Shown to the customer as the cart shows amounts: a decimal point.
        std::string amount = total ? total->GetChildText("Total") : std::string();
        std::replace(amount.begin(), amount.end(), ',', '.');
        return amount;
    };
}

void AddCalculationRoute(CLabServer& lab, const std::filesystem::path& priceListFile)
{
    lab.AddRoute("POST", "/calculate", [priceListFile](const LabRequest& r, LabAnswer& a) {
        const std::string answer = CalculateOrderAnswer(r.body, priceListFile);
        if (answer.empty()) {
            a.status = 400;
            a.body = "No order document";
            return;
        }
        a.contentType = "text/xml";
        a.body = answer;
    });
}

} // namespace fw
