/*
 * Builds file addresses on the model hub and keeps the user's access token in the credential
 * store. Reading and saving open the same entry and share one test for control characters.
 */
#include "models/hub.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstdlib>

#include "base/trim.h"

namespace zorvane::models {
namespace {

bool has_control_character(std::string_view text) {
  return std::any_of(text.begin(), text.end(), [](char c) {
    // Where char is signed, UTF-8 bytes from 0x80 up would be negative without this cast and would
    // wrongly count as below 0x20.
    const auto u = static_cast<unsigned char>(c);
    return u < 0x20 || u == 0x7F;
  });
}

}  // namespace

std::string hub_base_url() {
  const char* override_url = std::getenv("ZORVANE_HUB_BASE_URL");
  // A variable set to empty text counts as not set.
  if (override_url && *override_url) return override_url;
  return std::string(kHubBaseUrl);
}

std::string hub_url(const catalog::ModelFileSpec& spec) {
  return fmt::format("{}/{}/resolve/main/{}", hub_base_url(), spec.hf_repo, spec.hf_path);
}

std::optional<std::string> read_hf_token(platform::CredentialStore& store) {
  auto entry = store.open(platform::kCredentialService, kHfTokenEntry);
  if (!entry) return std::nullopt;
  auto secret = (*entry)->read();
  // Two separate cases: the read failed, or it worked but found no secret.
  if (!secret || !*secret) return std::nullopt;
  if (base::is_blank(**secret) || has_control_character(base::trim_whitespace(**secret)))
    return std::nullopt;
  return std::move(**secret);
}

Status store_hf_token(platform::CredentialStore& store, std::string_view token) {
  auto entry = store.open(platform::kCredentialService, kHfTokenEntry);
  if (!entry) return fail(fmt::format("Keyring init failed: {}", entry.error()));
  const std::string_view trimmed = base::trim_whitespace(token);
  if (trimmed.empty()) {
    (void)(*entry)->remove();  // a missing entry is fine
    return {};
  }
  // Tested after trimming, so a newline pasted at the end is dropped rather than refused. One
  // inside the token fails here, before the write, and leaves the stored entry as it was.
  if (has_control_character(trimmed)) {
    return fail("Failed saving HF token: the token contains control characters");
  }
  auto written = (*entry)->write(trimmed);
  if (!written) return fail(fmt::format("Failed saving HF token: {}", written.error()));
  return {};
}

}  // namespace zorvane::models
