// The agent server's API token: its form, its place in the credential
// store, the masked preview the user sees, and the comparison that checks
// a presented token.
#pragma once

#include <string>
#include <string_view>

#include "platform/credential_store.h"
#include "platform/uuid.h"

namespace zorvane::agent {

// The credential-store entry of the token (service kCredentialService).
inline constexpr std::string_view kAgentTokenUser = "mcp_api_token";

// "qn_" and two random version-4 UUIDs of 32 lowercase hex digits each.
std::string create_agent_token(platform::UuidSource& uuids);

// Where the token in force is kept: still waiting for the store's answer
// (a locked keyring), in the store, or for this run only (no store, or one
// that refused it), so that it changes at the next start.
enum class TokenStorage { pending, stored, unsaved };

struct LoadedToken {
  std::string token;
  TokenStorage storage = TokenStorage::unsaved;
};

// The stored token trimmed, when the store holds a non-blank one; otherwise
// `fresh`, stored when the store allows (a failure to store is ignored, and
// an unreachable store gives a token for this run only). Never fails; may
// block as long as the store does (a keyring waiting to be unlocked).
LoadedToken load_or_create_agent_token(platform::CredentialStore* store, std::string fresh);

// "pending", "stored", "unsaved".
std::string_view token_storage_name(TokenStorage storage);

// First 7 characters, eight U+2022 bullets, last 4 characters; a token of
// 12 characters or fewer shows the bullets alone. Characters are Unicode
// scalar values, not bytes.
std::string preview_agent_token(std::string_view token);

// True when both texts have the same length and the same bytes. The time
// taken depends on the length only, never on where the texts differ.
bool tokens_match(std::string_view presented, std::string_view stored);

}  // namespace zorvane::agent
