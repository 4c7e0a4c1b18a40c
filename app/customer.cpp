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

} // namespace fw
