// Access to the model hub: file addresses, the download client's settings
// and the user's access token in the credential store.
//
// The token is only ever sent as a bearer token; it is never logged and
// never handed to the front end, which only learns whether one is stored.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "base/try.h"
#include "catalog/manifest.h"
#include "platform/credential_store.h"

namespace zorvane::models {

// The public hub. ZORVANE_HUB_BASE_URL (no trailing "/") replaces it for
// the file addresses, so tests can point downloads at a local server.
inline constexpr std::string_view kHubBaseUrl = "https://huggingface.co";
std::string hub_base_url();

// base + "/" + hfRepo + "/resolve/main/" + hfPath, inserted as they stand.
std::string hub_url(const catalog::ModelFileSpec& spec);

// Settings of the HTTP client every download run builds.
inline constexpr std::string_view kHubUserAgent = "Zorvane-AI-Studio/0.1";
inline constexpr std::chrono::seconds kHubConnectTimeout{20};
inline constexpr std::chrono::seconds kHubReadTimeout{60};  // longest wait for more data
inline constexpr int kHubMaxIdleConnectionsPerHost = 10;    // no overall request time-out

inline constexpr std::string_view kHfTokenEntry = "huggingface_token_v1";

// The stored token; nothing when none is stored, when it is blank, when it
// holds a control character (it could not be sent as one header line) or
// when the store cannot be used.
std::optional<std::string> read_hf_token(platform::CredentialStore& store);

// Stores the token trimmed of white space; a blank token deletes the entry.
// Errors: "Keyring init failed: {}", "Failed saving HF token: {}".
Status store_hf_token(platform::CredentialStore& store, std::string_view token);

}  // namespace zorvane::models
