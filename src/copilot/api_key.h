// The user's key for the chat service, kept in the credential store. The
// key never leaves the back end except in the request to the service; the
// page only learns whether one is stored.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/try.h"
#include "platform/credential_store.h"

namespace zorvane::copilot {

inline constexpr std::string_view kApiKeyUser = "openrouter_api_key";

// The stored key, trimmed; none when the store cannot be used, nothing is
// stored or the stored text is blank.
std::optional<std::string> load_openrouter_api_key(platform::CredentialStore& store);

// Stores the key trimmed. "API key cannot be empty", "Keyring init failed:
// {}", "Failed saving OpenRouter API key: {}".
Status save_openrouter_api_key(platform::CredentialStore& store, std::string_view key);

// Removes the stored key; a failed removal or a missing key is no failure.
// "Keyring init failed: {}".
Status delete_openrouter_api_key(platform::CredentialStore& store);

// The command: stores a non-blank key (true) or removes the stored one
// (false); the answer tells whether a key is stored now.
Result<bool> set_openrouter_api_key(platform::CredentialStore& store, std::string_view key);

}  // namespace zorvane::copilot
