#include "tools/calc/labcalculation.h"

#include <cstdio>
#include <memory>

#include "core/shared/xmlfile.h"
#include "ordering/pricelist.h"
#include "tools/labserver.h"

namespace fw {

namespace {

// The lab writes its numbers with a decimal comma.
std::string Money(double value)
{
    char text[64];
    std::snprintf(text, sizeof text, "%.2f", value);
    std::string s = text;
    for (char& c : s)
        if (c == '.')
            c = ',';
    return s;
}

constexpr double kShipment = 4.95;
constexpr double kHandling = 1.00;
constexpr double kVatRate = 0.19;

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
    const std::string promocode = order->GetChildText("Promocode");
    if (promocode == "ERROR") {
        CXmlNode* e = header->AddTextChild("Error", "The promotion code is not valid.");
        e->AddAttributeInt("Code", 101);
        header->AddTextChild("Warning", "Prices may change.")->AddAttributeInt("Code", 7);
        header->AddTextChild("Error", "Nothing could be calculated.")->AddAttributeInt("Code", 102);
        return XmlNodeToUtf8(&answer);
    }

    CXmlNode* calculation = body->AddChild("Ordercalculation");
    CXmlNode* lines = calculation->AddChild("Orderlines");
    double productTotal = 0.0;
    for (const auto& l : order->Children()) {
        if (l->Name() != "Orderline")
            continue;
        const std::string code = l->GetChildText("ProductCode");
        CXmlNode* line = lines->AddChild("Orderline");
        line->AddAttribute("Productcode", code);
        for (const auto& i : l->Children()) {
            if (i->Name() != "OrderItem")
                continue;
            const int quantity = i->GetChildInt("Quantity");
            int pages = 0;
            for (const auto& f : i->Children())
                pages += f->Name() == "ImageFile";
            const double price = prices.GetPrice(code, quantity, pages);
            productTotal += price;
            CXmlNode* item = line->AddChild("Orderitem");
            item->AddAttribute("Addedbyadvantage", "0");
            item->AddAttribute("Externalid", i->GetAttribute("ExternalId"));
            item->AddAttribute("Free", "0");
            item->AddAttribute("Fromcredit", "0");
            item->AddAttributeInt("Quantity", quantity);
            item->AddAttribute("Unitprice", Money(quantity > 0 ? price / quantity : 0.0));
        }
    }
    double discount = 0.0;
    if (promocode == "SPRING") {
        discount = productTotal * 0.10;
        CXmlNode* promotions = calculation->AddChild("Promotions");
        CXmlNode* p = promotions->AddChild("Promotion");
        p->AddTextChild("Description", "Spring promotion: 10 % off");
        p->AddTextChild("Amount", Money(-discount));
    }
    const double total = productTotal + kShipment + kHandling - discount;
    CXmlNode* totals = calculation->AddChild("Total");
    totals->AddTextChild("ProductTotal", Money(productTotal));
    totals->AddTextChild("Shipment", Money(kShipment));
    totals->AddTextChild("ShipmentDiscount", Money(0));
    totals->AddTextChild("Handling", Money(kHandling));
    totals->AddTextChild("HandlingDiscount", Money(0));
    totals->AddTextChild("Total", Money(total));
    totals->AddTextChild("DiscountOnTotal", Money(discount));
    totals->AddTextChild("Vat", Money(total * kVatRate / (1 + kVatRate)));
    CXmlNode* advantage = calculation->AddChild("AdvantagesOnNextOrder")->AddChild("AdvantageOnNextOrder");
    advantage->AddTextChild("Description", "5 % off your next order");
    advantage->AddTextChild("Amount", "5 %");
    return XmlNodeToUtf8(&answer);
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
