// Secrets kept by the operating system: one secret text per (service,
// user) entry. In the program this is the desktop Secret Service (the
// keyring); tests use MemoryCredentialStore.
//
// Opening an entry and using it fail separately, so callers can tell "the
// store cannot be used at all" ("Keyring init failed: {}") from "the store
// refused this write".
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/try.h"

namespace zorvane::platform {

// The service under which the program keeps every secret.
inline constexpr std::string_view kCredentialService = "com.kestrawin.zorvane";

class CredentialEntry {
 public:
  virtual ~CredentialEntry() = default;
  // The stored secret; nullopt when nothing is stored.
  virtual Result<std::optional<std::string>> read() = 0;
  // Stores `secret`, replacing any earlier one.
  virtual Status write(std::string_view secret) = 0;
  // Removes the stored secret; removing an absent one succeeds.
  virtual Status remove() = 0;
};

class CredentialStore {
 public:
  virtual ~CredentialStore() = default;
  // Fails with the store's reason when it cannot be reached. Entries are
  // cheap; open one per operation. Thread-safe, and so are the entries.
  virtual Result<std::unique_ptr<CredentialEntry>> open(std::string_view service,
                                                        std::string_view user) = 0;
};

// The desktop Secret Service over D-Bus (items carry the attributes
// service and user). Lives for the whole program. Calls block briefly.
CredentialStore& system_credential_store();

}  // namespace zorvane::platform
