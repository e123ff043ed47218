/*
 * Checks how a download address is built from a model spec, and how the hub token is kept in a
 * credential store. The address test switches the base through an environment variable. The token
 * tests use an in-memory store that can be told to fail, and look at the raw entry as well as at
 * what read_hf_token returns. Saving reports its errors, while reading answers a blank value, an
 * unusable value and a failing store alike with no token.
 */
#include "models/hub.h"

#include <gtest/gtest.h>

#include "platform/memory_credential_store.h"
#include "support/scoped_env.h"

namespace zorvane::models {
namespace {

using platform::MemoryCredentialStore;
using testing::ScopedEnv;

constexpr std::string_view kService = "com.kestrawin.zorvane";

TEST(HubAddress, RepositoryAndPathInsertedAsTheyStand) {
  ScopedEnv env;
  // Cleared first, so that a value in the shell running the tests cannot change the default
  // address expected below.
  env.unset("ZORVANE_HUB_BASE_URL");
  catalog::ModelFileSpec s;
  s.hf_repo = "Comfy-Org/MiniMax-H3";
  s.hf_path = "vae/a b.safetensors";
  EXPECT_EQ(hub_url(s),
            "https://huggingface.co/Comfy-Org/MiniMax-H3/resolve/main/vae/a b.safetensors");
  env.set("ZORVANE_HUB_BASE_URL", "http://127.0.0.1:8123");
  EXPECT_EQ(hub_url(s),
            "http://127.0.0.1:8123/Comfy-Org/MiniMax-H3/resolve/main/vae/a b.safetensors");
}

TEST(HubToken, StoredTrimmedAndDeletedWhenBlank) {
  MemoryCredentialStore store;
  EXPECT_EQ(read_hf_token(store), std::nullopt);
  ASSERT_TRUE(store_hf_token(store, "  hf_abc \n").has_value());
  EXPECT_EQ(store.get(kService, "huggingface_token_v1"), "hf_abc");
  EXPECT_EQ(read_hf_token(store), "hf_abc");
  // Saving a blank token is how it is deleted: the text trims to nothing, and the entry is removed
  // instead of being stored empty.
  ASSERT_TRUE(store_hf_token(store, " \t ").has_value());
  EXPECT_EQ(store.get(kService, "huggingface_token_v1"), std::nullopt);
  EXPECT_EQ(read_hf_token(store), std::nullopt);
  ASSERT_TRUE(store_hf_token(store, "").has_value());  // deleting nothing is fine
}

TEST(HubToken, UnusableValuesReadAsNoToken) {
  MemoryCredentialStore store;
  // Written straight into the store, past the trimming in store_hf_token, because the reader has
  // to judge the value by itself.
  store.put(kService, "huggingface_token_v1", "   ");
  EXPECT_EQ(read_hf_token(store), std::nullopt);
  store.put(kService, "huggingface_token_v1", "hf_a\r\nX-Other: 1");  // would split the header
  EXPECT_EQ(read_hf_token(store), std::nullopt);
  auto refused = store_hf_token(store, "hf_a\r\nX-Other: 1");
  ASSERT_FALSE(refused.has_value());
  EXPECT_TRUE(refused.error().starts_with("Failed saving HF token: ")) << refused.error();
}

TEST(HubToken, StoreFailures) {
  MemoryCredentialStore store;
  store.fail_open("no session bus");
  auto closed = store_hf_token(store, "hf_x");
  ASSERT_FALSE(closed.has_value());
  EXPECT_EQ(closed.error(), "Keyring init failed: no session bus");
  EXPECT_EQ(read_hf_token(store), std::nullopt);

  // Clears the first fault, since an open that fails would hide the access error wanted next. The
  // two steps differ in the prefix of their message.
  store.fail_open(std::nullopt);
  store.fail_access("locked");
  auto refused = store_hf_token(store, "hf_x");
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(), "Failed saving HF token: locked");
  EXPECT_EQ(read_hf_token(store), std::nullopt);
  EXPECT_TRUE(store_hf_token(store, " ").has_value());  // a failed deletion is ignored
}

}  // namespace
}  // namespace zorvane::models
