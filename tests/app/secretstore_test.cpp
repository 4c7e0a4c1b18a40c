/*
 * Checks the contract that the secret stores share, first on the in-memory store, then on the
 * keyring store with no session bus to talk to, and last on the switch that selects the store the
 * program uses. Calls return 0 for success and -1 for failure with an error text, and loading
 * returns 1 when there is no such secret.
 */
#include "app/secretstore.h"

#include "common/scopedenv.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

namespace {

using fwtest::ScopedEnv;

TEST(MemorySecretStore, StoresLoadsAndRemoves)
{
    fw::CMemorySecretStore store;
    std::string secret, error;
    EXPECT_EQ(store.LoadSecret("k", secret, error), 1);
    EXPECT_EQ(store.StoreSecret("k", "s3cret", error), 0);
    EXPECT_EQ(store.LoadSecret("k", secret, error), 0);
    EXPECT_EQ(secret, "s3cret");
    EXPECT_EQ(store.RemoveSecret("k", error), 0);
    EXPECT_EQ(store.LoadSecret("k", secret, error), 1);
    // The variable still held "s3cret" from the earlier load, so a miss has to clear it.
    EXPECT_TRUE(secret.empty());
    EXPECT_EQ(store.RemoveSecret("k", error), 0) << "removing what is not there is no failure";
}

TEST(MemorySecretStore, UnavailableStoreFailsEveryCall)
{
    fw::CMemorySecretStore store;
    // Put into the map directly, so that an entry exists before the store is made unavailable.
    store.m_secrets["k"] = "old";
    store.m_bAvailable = false;
    std::string secret = "x", error;
    EXPECT_EQ(store.StoreSecret("k", "new", error), -1);
    EXPECT_FALSE(error.empty());
    EXPECT_EQ(store.LoadSecret("k", secret, error), -1);
    EXPECT_TRUE(secret.empty());
    EXPECT_EQ(store.RemoveSecret("k", error), -1);
    EXPECT_EQ(store.m_secrets.at("k"), "old");
}

// Without a reachable session bus (as in CI) the keyring fails cleanly:
// an error, no crash, no hang, and the secret is not in the message.
TEST(KeyringSecretStore, FailsCleanlyWithoutSessionBus)
{
    ScopedEnv bus("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/fwtest-bus");
    ScopedEnv display("DISPLAY", nullptr);
    fw::CKeyringSecretStore store("FramewrightTest", "fwtest-scope");
    std::string error;
    EXPECT_EQ(store.StoreSecret("Prefs/password", "hunter2-secret", error), -1);
    EXPECT_FALSE(error.empty());
    EXPECT_EQ(error.find("hunter2-secret"), std::string::npos);

    // Filled beforehand to show that a failed load wipes old content.
    std::string secret = "left over";
    error.clear();
    EXPECT_EQ(store.LoadSecret("Prefs/password", secret, error), -1);
    EXPECT_TRUE(secret.empty());
    EXPECT_FALSE(error.empty());

    error.clear();
    EXPECT_EQ(store.RemoveSecret("Prefs/password", error), -1);
    EXPECT_FALSE(error.empty());
}

TEST(SecretStore, ProgramStoreCanBeReplaced)
{
    fw::CMemorySecretStore memory;
    fw::SetSecretStore(&memory);
    std::string error;
    EXPECT_EQ(fw::GetSecretStore().StoreSecret("k", "v", error), 0);
    EXPECT_EQ(memory.m_secrets.at("k"), "v");
    // The program keeps a pointer to the local store, so it must be reset before that store goes
    // out of scope. Null selects another store.
    fw::SetSecretStore(nullptr);
    EXPECT_NE(&fw::GetSecretStore(), static_cast<fw::ISecretStore*>(&memory));
}

} // namespace
