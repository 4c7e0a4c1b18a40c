#pragma once
// The customer's stored login as the pages read it: the user name from the
// profile ("Prefs"), the password from the keyring, where the preferences
// keep it.

#include <string>

namespace fw {

class CCustomer {
public:
    std::string username() const;
    // "" when none is stored or the keyring cannot be asked.
    std::string password() const;
};

} // namespace fw
