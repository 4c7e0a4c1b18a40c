// libsecret before anything of Qt: GLib's headers use names Qt defines as
// macros ("signals").
#include <libsecret/secret.h>

#include "app/secretstore.h"

#include "app/appprofile.h"
#include "platform/lazylibrary.h"
#include "platform/profilestore.h"

namespace fw {

namespace {

#define FW_SECRET_FUNCTIONS(X)                                                                                  \
    X(secret_password_store_sync) X(secret_password_lookup_sync) X(secret_password_clear_sync)                  \
    X(secret_password_free) X(g_error_free)

struct SecretApi {
    FW_SECRET_FUNCTIONS(FW_LIBRARY_SLOT)
};

// The keyring's library, opened at the first saved or asked-for secret; null
// with the reason when it is missing.
const SecretApi* Keyring(std::string& why)
{
    static SecretApi api;
    static std::string error;
    static const bool ok = OpenLibrary("libsecret-1.so.0", {FW_SECRET_FUNCTIONS(FW_LIBRARY_ENTRY)}, &error);
    if (!ok)
        why = "The keyring cannot be used: " + error;
    return ok ? &api : nullptr;
}

const SecretSchema* ProgramSecretSchema()
{
    static const SecretSchema schema = {
        "org.dunmere.Framewright.Secret",
        SECRET_SCHEMA_NONE,
        {
            {"application", SECRET_SCHEMA_ATTRIBUTE_STRING},
            {"scope", SECRET_SCHEMA_ATTRIBUTE_STRING},
            {"key", SECRET_SCHEMA_ATTRIBUTE_STRING},
            {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
        },
        0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
    };
    return &schema;
}

std::string TakeError(const SecretApi& api, GError* error, const char* what)
{
    std::string text = what;
    if (error) {
        if (error->message && *error->message)
            text += std::string(": ") + error->message;
        api.g_error_free(error);
    }
    return text;
}

std::string DefaultScope()
{
    return UserProfilePath(kProfileFirm, kApplicationName).string();
}

} // namespace

CKeyringSecretStore::CKeyringSecretStore(std::string application, std::string scope)
    : m_application(std::move(application)), m_scope(std::move(scope))
{
}

int CKeyringSecretStore::StoreSecret(const std::string& key, const std::string& secret, std::string& error)
{
    const SecretApi* api = Keyring(error);
    if (!api)
        return -1;
    const std::string label = m_application + " " + key;
    GError* gerror = nullptr;
    const gboolean stored = api->secret_password_store_sync(
        ProgramSecretSchema(), SECRET_COLLECTION_DEFAULT, label.c_str(), secret.c_str(), nullptr, &gerror,
        "application", m_application.c_str(), "scope", m_scope.c_str(), "key", key.c_str(), nullptr);
    if (!stored || gerror) {
        error = TakeError(*api, gerror, "The keyring could not keep the secret");
        return -1;
    }
    return 0;
}

int CKeyringSecretStore::LoadSecret(const std::string& key, std::string& secret, std::string& error)
{
    secret.clear();
    const SecretApi* api = Keyring(error);
    if (!api)
        return -1;
    GError* gerror = nullptr;
    gchar* found = api->secret_password_lookup_sync(ProgramSecretSchema(), nullptr, &gerror, "application",
                                               m_application.c_str(), "scope", m_scope.c_str(), "key",
                                               key.c_str(), nullptr);
    if (gerror) {
        if (found)
            api->secret_password_free(found);
        error = TakeError(*api, gerror, "The keyring could not be asked");
        return -1;
    }
    if (!found)
        return 1;
    secret = found;
    api->secret_password_free(found);
    return 0;
}

int CKeyringSecretStore::RemoveSecret(const std::string& key, std::string& error)
{
    const SecretApi* api = Keyring(error);
    if (!api)
        return -1;
    GError* gerror = nullptr;
    api->secret_password_clear_sync(ProgramSecretSchema(), nullptr, &gerror, "application", m_application.c_str(),
                               "scope", m_scope.c_str(), "key", key.c_str(), nullptr);
    if (gerror) {
        error = TakeError(*api, gerror, "The keyring could not remove the secret");
        return -1;
    }
    return 0;
}

int CMemorySecretStore::StoreSecret(const std::string& key, const std::string& secret, std::string& error)
{
    ++m_nStores;
    if (!m_bAvailable) {
        error = "No keyring service";
        return -1;
    }
    m_secrets[key] = secret;
    return 0;
}

int CMemorySecretStore::LoadSecret(const std::string& key, std::string& secret, std::string& error)
{
    ++m_nLoads;
    secret.clear();
    if (!m_bAvailable) {
        error = "No keyring service";
        return -1;
    }
    auto it = m_secrets.find(key);
    if (it == m_secrets.end())
        return 1;
    secret = it->second;
    return 0;
}

int CMemorySecretStore::RemoveSecret(const std::string& key, std::string& error)
{
    ++m_nRemoves;
    if (!m_bAvailable) {
        error = "No keyring service";
        return -1;
    }
    m_secrets.erase(key);
    return 0;
}

namespace {

ISecretStore* g_secretStore = nullptr;

// The program's keyring store: its scope follows the profile's place, which
// may be redirected while the program runs (tests).
class CProgramKeyring : public ISecretStore {
public:
    int StoreSecret(const std::string& key, const std::string& secret, std::string& error) override
    {
        return Store().StoreSecret(key, secret, error);
    }
    int LoadSecret(const std::string& key, std::string& secret, std::string& error) override
    {
        return Store().LoadSecret(key, secret, error);
    }
    int RemoveSecret(const std::string& key, std::string& error) override
    {
        return Store().RemoveSecret(key, error);
    }

private:
    static CKeyringSecretStore Store() { return CKeyringSecretStore(kApplicationName, DefaultScope()); }
};

} // namespace

ISecretStore& GetSecretStore()
{
    static CProgramKeyring keyring;
    return g_secretStore ? *g_secretStore : keyring;
}

void SetSecretStore(ISecretStore* store)
{
    g_secretStore = store;
}

} // namespace fw
