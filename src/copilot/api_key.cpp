/*
 * Each function opens the same credential entry by one fixed service and user name, and text is
 * trimmed both when stored and when read, so a blank key is neither saved nor handed back.
 */
#include "copilot/api_key.h"

#include "base/trim.h"

namespace zorvane::copilot {

namespace {

Result<std::unique_ptr<platform::CredentialEntry>> open_entry(platform::CredentialStore& store) {
  auto entry = store.open(platform::kCredentialService, kApiKeyUser);
  if (!entry) return fail("Keyring init failed: " + entry.error());
  return std::move(*entry);
}

}  // namespace

std::optional<std::string> load_openrouter_api_key(platform::CredentialStore& store) {
  auto entry = store.open(platform::kCredentialService, kApiKeyUser);
  if (!entry) return std::nullopt;
  auto secret = (*entry)->read();
  // Two layers are checked before the double dereference below: the read may have failed, or it
  // may have succeeded with nothing stored.
  if (!secret || !*secret) return std::nullopt;
  const std::string_view key = base::trim_whitespace(**secret);
  if (key.empty()) return std::nullopt;
  // The view points into the text held by `secret`, so it is copied before that goes out of scope.
  return std::string(key);
}

Status save_openrouter_api_key(platform::CredentialStore& store, std::string_view key) {
  const std::string_view trimmed = base::trim_whitespace(key);
  if (trimmed.empty()) return fail("API key cannot be empty");
  auto entry = ZTRY(open_entry(store));
  auto written = entry->write(trimmed);
  if (!written) return fail("Failed saving OpenRouter API key: " + written.error());
  return {};
}

Status delete_openrouter_api_key(platform::CredentialStore& store) {
  auto entry = ZTRY(open_entry(store));
  (void)entry->remove();
  return {};
}

Result<bool> set_openrouter_api_key(platform::CredentialStore& store, std::string_view key) {
  // Blank text means removal here, whereas save_openrouter_api_key refuses it as an error.
  if (base::is_blank(key)) {
    ZTRY_VOID(delete_openrouter_api_key(store));
    return false;
  }
  ZTRY_VOID(save_openrouter_api_key(store, key));
  return true;
}

}  // namespace zorvane::copilot
