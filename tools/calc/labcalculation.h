#pragma once
// The lab's price calculation on the sample lab server: "POST /calculate"
// with an order document answers its lines and items priced from a price
// list, the totals with shipment, handling and VAT, and an advantage for
// the next order. The order's promotion code steers it:
//   "SPRING"  a promotion of 10 % off the products;
//   "ERROR"   two errors and a warning in the header, no calculation;
//   any other an error text (code 0) saying it is not known, and the
//             calculation without a promotion.
// Shipment comes from the price list's shipment products ("Price").
// A body that is no order document gets status 400.

#include <filesystem>
#include <functional>
#include <string>

namespace fw {

class CLabServer;

// Adds the route; the price list is read at every request, so a changed
// file counts at once. A missing price list prices everything at 0.
void AddCalculationRoute(CLabServer& lab, const std::filesystem::path& priceListFile);

// The total an order document costs ("12,34"), for the lab's payment page;
// "" when it cannot be priced.
std::function<std::string(const std::string& orderXml)> OrderAmountOf(const std::filesystem::path& priceListFile);

// The answer for one order document (the route's body), or "" when the
// text is no order document.
std::string CalculateOrderAnswer(const std::string& orderXml, const std::filesystem::path& priceListFile);

} // namespace fw
