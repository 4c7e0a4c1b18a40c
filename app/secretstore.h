#pragma once
// Where the program keeps secrets (the lab login's password): the desktop
// keyring, reached through libsecret. Callers go through ISecretStore so
// that tests can put an in-memory store in its place. A secret is never
// written to a plain file and never logged; error texts never carry it.

#include <map>
#include <string>

namespace fw {

class ISecretStore {
public:
    virtual ~ISecretStore() = default;

    // 0 when stored; -1 when it could not be (error says why).
    virtual int StoreSecret(const std::string& key, const std::string& secret, std::string& error) = 0;
    // 0 when found (secret filled), 1 when none is stored, -1 when the store
    // could not be asked (secret left empty).
    virtual int LoadSecret(const std::string& key, std::string& secret, std::string& error) = 0;
    // 0 when removed or when there was none; -1 when the store failed.
    virtual int RemoveSecret(const std::string& key, std::string& error) = 0;
};

// The desktop keyring (Secret Service). Secrets are told apart by the
// application name, a scope (the profile's path, so that redirected
// profiles never share secrets) and the key.
class CKeyringSecretStore : public ISecretStore {
public:
    CKeyringSecretStore(std::string application, std::string scope);

    int StoreSecret(const std::string& key, const std::string& secret, std::string& error) override;
    int LoadSecret(const std::string& key, std::string& secret, std::string& error) override;
    int RemoveSecret(const std::string& key, std::string& error) override;

private:
    std::string m_application;
    std::string m_scope;
};

// Secrets in memory only: for tests, and a store that can be made to fail
// as an unreachable keyring does.
class CMemorySecretStore : public ISecretStore {
public:
    int StoreSecret(const std::string& key, const std::string& secret, std::string& error) override;
    int LoadSecret(const std::string& key, std::string& secret, std::string& error) override;
    int RemoveSecret(const std::string& key, std::string& error) override;

    // Off: every call fails as without a keyring service.
    bool m_bAvailable = true;
    std::map<std::string, std::string> m_secrets;
    int m_nStores = 0;
    int m_nLoads = 0;
    int m_nRemoves = 0;
};

// The store the program uses: the keyring for the user profile unless a
// store was set. SetSecretStore(nullptr) goes back to the keyring; the
// caller keeps ownership of a store it sets.
ISecretStore& GetSecretStore();
void SetSecretStore(ISecretStore* store);

} // namespace fw
