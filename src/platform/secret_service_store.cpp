// The credential store on the desktop Secret Service (gnome-keyring,
// KWallet's bridge, ...), through libsecret's synchronous calls.

#include <libsecret/secret.h>

#include <fmt/format.h>

#include "platform/credential_store.h"

namespace zorvane::platform {
namespace {

// Items are matched by their attributes only, so the schema name may change
// without orphaning stored secrets.
const SecretSchema kSchema = {
    "com.kestrawin.zorvane.Credential",
    SECRET_SCHEMA_DONT_MATCH_NAME,
    {
        {"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
        {"user", SECRET_SCHEMA_ATTRIBUTE_STRING},
        {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
    },
    0,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
};

std::string take_message(GError* error, std::string_view fallback) {
  std::string text = error && error->message ? error->message : std::string(fallback);
  if (error) g_error_free(error);
  return text;
}

class SecretServiceEntry final : public CredentialEntry {
 public:
  SecretServiceEntry(std::string service, std::string user)
      : service_(std::move(service)), user_(std::move(user)) {}

  Result<std::optional<std::string>> read() override {
    GError* error = nullptr;
    gchar* secret = secret_password_lookup_sync(&kSchema, nullptr, &error, "service",
                                                service_.c_str(), "user", user_.c_str(), nullptr);
    if (error) return fail(take_message(error, "lookup failed"));
    if (secret == nullptr) return std::optional<std::string>();
    std::string text(secret);
    secret_password_free(secret);
    return std::optional<std::string>(std::move(text));
  }

  Status write(std::string_view secret) override {
    GError* error = nullptr;
    const std::string label = fmt::format("{}.{}", user_, service_);
    const std::string value(secret);
    gboolean ok = secret_password_store_sync(&kSchema, SECRET_COLLECTION_DEFAULT, label.c_str(),
                                             value.c_str(), nullptr, &error, "service",
                                             service_.c_str(), "user", user_.c_str(), nullptr);
    if (!ok || error) return fail(take_message(error, "the keyring refused the secret"));
    return {};
  }

  Status remove() override {
    GError* error = nullptr;
    // FALSE without an error only means nothing was stored.
    secret_password_clear_sync(&kSchema, nullptr, &error, "service", service_.c_str(), "user",
                               user_.c_str(), nullptr);
    if (error) return fail(take_message(error, "removal failed"));
    return {};
  }

 private:
  std::string service_;
  std::string user_;
};

class SecretServiceStore final : public CredentialStore {
 public:
  Result<std::unique_ptr<CredentialEntry>> open(std::string_view service,
                                                std::string_view user) override {
    // Reaching the service and opening a session proves the keyring can be
    // used; libsecret keeps the connection for later calls.
    GError* error = nullptr;
    SecretService* proxy = secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, nullptr, &error);
    if (proxy == nullptr || error) {
      if (proxy) g_object_unref(proxy);
      return fail(take_message(error, "no Secret Service available"));
    }
    g_object_unref(proxy);
    return std::make_unique<SecretServiceEntry>(std::string(service), std::string(user));
  }
};

}  // namespace

CredentialStore& system_credential_store() {
  static SecretServiceStore store;
  return store;
}

}  // namespace zorvane::platform
