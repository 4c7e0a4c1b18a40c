#pragma once
// The order the lab has and that is not delivered yet, kept on disk beside
// the basket ("paidorder.dat" in the Products folder). It is written from the
// import on: first as an order that may be paid (its import id, amount and
// the cart it was made from), then, with the order-created answer, as the
// paid order with what its delivery needs after a restart (order method,
// numbers, session, the lab's addresses). Written to a temporary file,
// synced and renamed into place; scrambled as the basket is.
//
// Only a whole record is taken: its root closed and its cart matching the
// count and fingerprint written before it. A record that cannot be read is
// kept aside under a name of its own until the customer was told of it at a
// check-out.

#include "ordering/onlineorder.h"

#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace fw {

class CXmlNode;

inline constexpr const char* kPaidOrderFile = "paidorder.dat";
// Kept-aside records: "paidorder.dat.unread-N" until the customer was told
// at a check-out, "paidorder.dat.bad-N" after.
inline constexpr const char* kUnreadPaidOrderPrefix = "paidorder.dat.unread-";
inline constexpr const char* kToldPaidOrderPrefix = "paidorder.dat.bad-";
// The record of an order that is delivered, while the cart may still hold
// its lines: the record is renamed so before its lines leave the basket and
// removed after, so that a stop between them leaves the order known as
// delivered, never as one to pay for again.
inline constexpr const char* kDeliveredPaidOrderFile = "paidorder.dat.delivered";
// In the paid order's folder on a stick while its copy is not whole: the
// order's import id, written before the first picture and removed once the
// copy is whole.
inline constexpr const char* kPaidOrderMarkFile = "paidorder.mark";

// Writes the record of state (a paid order, or an imported one that may be
// paid) and the cart (a "basket" tree) into folder, or removes the file when
// there is neither. 0, or -1 with a reason in error (an old file then stays
// whole).
int SavePaidOrder(const std::string& folder, const COnlineOrderState& state, const CXmlNode* cart, bool scrambled,
                  std::string& error);

// What a record's bytes hold, read under one scrambling setting.
struct CPaidOrderRecord {
    bool whole = false;   // a complete record of a paid or imported order
    COnlineOrderState state;
    std::unique_ptr<CXmlNode> cart;
    // The order numbers found, also in a record that is not whole.
    std::vector<std::string> numbers;
};
CPaidOrderRecord ReadPaidOrderBytes(std::string_view bytes, bool scrambled);

// Reads the file into state and cart, trying the configured scrambling first
// and then the other. 0 when an order waits, 1 when there is no file, -1
// when the file is there but holds no whole record: it is kept aside as
// "paidorder.dat.unread-N" (never over another file), the reason and that
// name in error.
int LoadPaidOrder(const std::string& folder, bool scrambled, COnlineOrderState& state, std::unique_ptr<CXmlNode>& cart,
                  std::string& error);

// The record in folder becomes that of a delivered order (renamed, in one
// step). 0; 1 when there is no record; -1 with a reason in error.
int MarkPaidOrderDelivered(const std::string& folder, std::string& error);
// The delivered order's record, read as LoadPaidOrder reads: 0 with its
// numbers and cart, 1 when there is none, -1 when it holds no whole record
// (kept aside as an unread record, as LoadPaidOrder does).
int LoadDeliveredPaidOrder(const std::string& folder, bool scrambled, COnlineOrderState& state,
                           std::unique_ptr<CXmlNode>& cart, std::string& error);
// The cart no longer holds the delivered order's lines: its record goes.
// 0, or -1 with a reason in error.
int ForgetDeliveredPaidOrder(const std::string& folder, std::string& error);

// Kept-aside records the customer was not told of at a check-out yet: their
// file names and the order numbers recovered from them.
struct CUnreadPaidOrder {
    std::string file;
    std::vector<std::string> numbers;
};
std::vector<CUnreadPaidOrder> FindUnreadPaidOrders(const std::string& folder);
// The customer was told at a check-out: each is renamed "paidorder.dat.bad-N"
// (kept, never over another file). 0, or -1 when one could not be renamed.
int SettleUnreadPaidOrders(const std::string& folder);

} // namespace fw
