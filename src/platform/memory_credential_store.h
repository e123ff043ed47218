// A credential store held in memory, with switches to make it fail, for
// tests and for runs without a desktop session.
#pragma once

#include <condition_variable>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "platform/credential_store.h"

namespace zorvane::platform {

class MemoryCredentialStore final : public CredentialStore {
 public:
  Result<std::unique_ptr<CredentialEntry>> open(std::string_view service,
                                                std::string_view user) override;

  // The stored secret of an entry, or nullopt.
  std::optional<std::string> get(std::string_view service, std::string_view user) const;
  void put(std::string_view service, std::string_view user, std::string secret);

  // While set, open() fails with this text.
  void fail_open(std::optional<std::string> reason);
  // While set, read(), write() and remove() of every entry fail with it.
  void fail_access(std::optional<std::string> reason);
  // While locked, open() waits, as a locked keyring waits for the user to
  // answer its unlock prompt; unlocking lets the waiting calls go on.
  void set_locked(bool locked);

 private:
  friend class MemoryCredentialEntry;
  using Key = std::pair<std::string, std::string>;

  mutable std::mutex mutex_;
  std::condition_variable unlocked_;
  bool locked_ = false;
  std::map<Key, std::string> secrets_;
  std::optional<std::string> open_failure_;
  std::optional<std::string> access_failure_;
};

}  // namespace zorvane::platform
