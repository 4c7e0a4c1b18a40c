#pragma once
// An order document that keeps what the order tells it: the order's state,
// its numbers, the customer's values and the sign-in it stored.

#include "ordering/onlineorder.h"

#include <map>
#include <string>
#include <vector>

namespace fwtest {

class RecordingOrderDocument : public fw::IOnlineOrderDocument {
public:
    fw::COnlineOrderState& GetOnlineOrderState() override { return state; }
    void SetOrderNumbers(const std::vector<std::string>& n) override { numbers = n; }
    void ClearCustomerValues() override { customer.clear(); }
    void SetCustomerValue(const std::string& name, const std::string& value) override { customer[name] = value; }
    void StoreLogin(const std::string& u, const std::string& p) override
    {
        user = u;
        password = p;
        ++logins;
    }

    fw::COnlineOrderState state;
    std::vector<std::string> numbers;
    std::map<std::string, std::string> customer;
    std::string user, password;
    int logins = 0;
};

} // namespace fwtest
