#pragma once
// The order the lab took payment for and that is not delivered yet, kept on
// disk beside the basket ("paidorder.dat" in the Products folder): what its
// delivery needs after a restart (order method, numbers, session, the lab's
// addresses), the fingerprint of its order document and the cart it was
// paid for. Written to a temporary file and renamed into place; scrambled
// as the basket is.

#include "ordering/onlineorder.h"

#include <memory>
#include <string>

namespace fw {

class CXmlNode;

inline constexpr const char* kPaidOrderFile = "paidorder.dat";

// Writes the paid part of state and the cart (a "basket" tree) into folder,
// or removes the file when no order is paid. 0, or -1 with a reason in
// error (an old file then stays whole).
int SavePaidOrder(const std::string& folder, const COnlineOrderState& state, const CXmlNode* cart, bool scrambled,
                  std::string& error);

// Reads the file into state and cart. 0 when an order waits, 1 when there is
// no file, -1 when the file is there but holds no usable paid order (it is
// renamed "paidorder.dat.bad", the reason in error).
int LoadPaidOrder(const std::string& folder, bool scrambled, COnlineOrderState& state, std::unique_ptr<CXmlNode>& cart,
                  std::string& error);

} // namespace fw
