#pragma once
// The customer's stored login as the pages read it: the user name from the
// profile ("Prefs"), the password from the keyring, where the preferences
// keep it.

#include <string>

#include "ordering/scriptobject.h"

namespace fw {

class CCustomer : public IScriptObject {
public:
    std::string username() const;
    // "" when none is stored or the keyring cannot be asked.
    std::string password() const;

    // The page's table: username, password.
    static ScriptMembers Members();
    std::string_view GetScriptClassName() const override { return "CCustomer"; }
    ScriptMembers GetScriptMembers() const override { return Members(); }
    CScriptValue Invoke(size_t slot, std::span<const CScriptValue> args) override;
};

} // namespace fw
