#include <gtest/gtest.h>

#include <cstdlib>

#include "platform/credential_store.h"
#include "platform/memory_credential_store.h"
#include "platform/uuid.h"
#include "support/scoped_env.h"

namespace zorvane {
namespace {

using platform::CredentialStore;

// The behaviour every store must show; run against both.
void exercise_store(CredentialStore& store, const std::string& user) {
  auto entry = store.open(platform::kCredentialService, user);
  ASSERT_TRUE(entry) << entry.error();
  auto& e = **entry;

  auto empty = e.read();
  ASSERT_TRUE(empty) << empty.error();
  EXPECT_EQ(*empty, std::nullopt);
  EXPECT_TRUE(e.remove());  // nothing stored: still fine

  ASSERT_TRUE(e.write("first secret"));
  ASSERT_TRUE(e.write("  sécret ✓ "));  // replaces, kept byte for byte
  auto again = store.open(platform::kCredentialService, user);
  ASSERT_TRUE(again);
  EXPECT_EQ((*again)->read().value(), std::optional<std::string>("  sécret ✓ "));

  // Other entries and services are separate.
  auto other = store.open(platform::kCredentialService, user + "-other");
  ASSERT_TRUE(other);
  EXPECT_EQ((*other)->read().value(), std::nullopt);
  auto other_service = store.open("com.example.elsewhere", user);
  ASSERT_TRUE(other_service);
  EXPECT_EQ((*other_service)->read().value(), std::nullopt);

  ASSERT_TRUE(e.remove());
  EXPECT_EQ(e.read().value(), std::nullopt);
}

TEST(MemoryCredentialStore, StoresReadsRemoves) {
  platform::MemoryCredentialStore store;
  exercise_store(store, "entry");
}

TEST(MemoryCredentialStore, InjectedFailuresAreTold) {
  platform::MemoryCredentialStore store;
  store.put(platform::kCredentialService, "mcp_api_token", "tok");
  store.fail_open("no keyring");
  auto entry = store.open(platform::kCredentialService, "mcp_api_token");
  ASSERT_FALSE(entry);
  EXPECT_EQ(entry.error(), "no keyring");

  store.fail_open(std::nullopt);
  store.fail_access("locked");
  entry = store.open(platform::kCredentialService, "mcp_api_token");
  ASSERT_TRUE(entry);
  EXPECT_EQ((*entry)->read().error(), "locked");
  EXPECT_EQ((*entry)->write("x").error(), "locked");
  EXPECT_EQ(store.get(platform::kCredentialService, "mcp_api_token"), "tok");
}

// Needs the session bus with an unlocked keyring that scripts/run-tests.sh
// provides.
TEST(SecretServiceStore, StoresReadsRemovesInTheKeyring) {
  const std::string user = "test-" + platform::system_uuid_source().new_v4();
  exercise_store(platform::system_credential_store(), user);
}

TEST(SecretServiceStore, OpenFailsWithoutSessionBus) {
  testing::ScopedEnv env;
  env.set("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/zorvane-bus");
  // libsecret caches a working connection; this only holds before the first
  // successful open in this process, so run it in a child.
  EXPECT_EXIT(
      {
        auto entry = platform::system_credential_store().open(platform::kCredentialService, "x");
        std::exit(entry ? 1 : 0);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace zorvane
