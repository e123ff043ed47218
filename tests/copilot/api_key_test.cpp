/*
 * Runs loading, setting and saving of the OpenRouter key against an in-memory credential store.
 * The tests call the copilot functions and then read the raw entry back, or plant one directly
 * under the same service and entry name, so writing and reading are checked apart. A fault
 * switched on in the store stays on until it is cleared, so the order of steps in the failure test
 * matters.
 */
#include "copilot/api_key.h"

#include <gtest/gtest.h>

#include "platform/memory_credential_store.h"

namespace zorvane {
namespace {

using platform::kCredentialService;

struct ApiKey : ::testing::Test {
  platform::MemoryCredentialStore store;
  std::optional<std::string> stored() const {
    return store.get(kCredentialService, "openrouter_api_key");
  }
};

TEST_F(ApiKey, StoredTrimmedAndRemovedByABlankKey) {
  EXPECT_EQ(copilot::load_openrouter_api_key(store), std::nullopt);
  EXPECT_EQ(copilot::set_openrouter_api_key(store, "  sk-or-1 \t"), true);
  EXPECT_EQ(stored(), "sk-or-1");
  EXPECT_EQ(copilot::load_openrouter_api_key(store), "sk-or-1");

  // U+3000 is the ideographic space, so trimming must know Unicode blanks as well as ASCII ones.
  // The trimmed value is empty, which removes the entry; the returned false says that no key is
  // set now.
  EXPECT_EQ(copilot::set_openrouter_api_key(store, " \u3000 "), false);
  EXPECT_EQ(stored(), std::nullopt);
  EXPECT_EQ(copilot::set_openrouter_api_key(store, ""), false);  // nothing stored: still false

  // Written by another tool: blanks around the key, or blanks only.
  store.put(kCredentialService, "openrouter_api_key", "\n sk-or-2 \n");
  EXPECT_EQ(copilot::load_openrouter_api_key(store), "sk-or-2");
  store.put(kCredentialService, "openrouter_api_key", "   ");
  EXPECT_EQ(copilot::load_openrouter_api_key(store), std::nullopt);
  EXPECT_EQ(copilot::save_openrouter_api_key(store, " ").error(), "API key cannot be empty");
}

TEST_F(ApiKey, StoreFailures) {
  store.put(kCredentialService, "openrouter_api_key", "sk-or-1");
  store.fail_access("locked collection");
  // A locked store reads as no key at all; the reason only shows when saving.
  EXPECT_EQ(copilot::load_openrouter_api_key(store), std::nullopt);
  EXPECT_EQ(copilot::set_openrouter_api_key(store, "sk-or-2").error(),
            "Failed saving OpenRouter API key: locked collection");
  EXPECT_EQ(copilot::set_openrouter_api_key(store, ""), false);  // a failed removal is ignored
  // Lifts the access fault, so the errors below can only come from opening the store.
  store.fail_access({});

  store.fail_open("no Secret Service available");
  EXPECT_EQ(copilot::load_openrouter_api_key(store), std::nullopt);
  EXPECT_EQ(copilot::set_openrouter_api_key(store, "sk-or-2").error(),
            "Keyring init failed: no Secret Service available");
  // Unlike a failed removal, a store that cannot be opened is reported even for a blank key.
  EXPECT_EQ(copilot::set_openrouter_api_key(store, "").error(),
            "Keyring init failed: no Secret Service available");
  EXPECT_EQ(stored(), "sk-or-1");
}

}  // namespace
}  // namespace zorvane
