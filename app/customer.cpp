/*
 * Answers the page scripts' reads of the stored login by slot number, going back to the profile or
 * the keyring at each read, so the object itself holds no copy.
 */
#include "app/customer.h"

#include "app/appprofile.h"
#include "app/prefsdlg.h"
#include "app/secretstore.h"

namespace fw {

std::string CCustomer::username() const
{
    return GetAppProfile().GetString("Prefs", "username", "");
}

std::string CCustomer::password() const
{
    std::string secret;
    std::string error;
    if (GetSecretStore().LoadSecret(kLoginPasswordSecret, secret, error) != 0)
        return {};
    return secret;
}

namespace {

// A row's position is the slot that Invoke switches on, so both must change together.
constexpr ScriptMember kCustomerMembers[] = {
    {"username", ScriptKind::PropertyGet, {}, ScriptType::Text},
    {"password", ScriptKind::PropertyGet, {}, ScriptType::Text},
};

} // namespace

ScriptMembers CCustomer::Members()
{
    return kCustomerMembers;
}

CScriptValue CCustomer::Invoke(size_t slot, std::span<const CScriptValue>)
{
    switch (slot) {
    case 0: return username();
    case 1: return password();
    default: return {};
    }
}

} // namespace fw
