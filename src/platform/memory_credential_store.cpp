/*
 * Keeps secrets in a map keyed by service and user, guarded by one mutex that the store shares
 * with the entries it hands out. An entry holds no secret itself; it goes back to the map on each
 * call, so entries for the same key see each other's writes. Opening and accessing have separate
 * failure switches.
 */
#include "platform/memory_credential_store.h"

namespace zorvane::platform {

// Holds a plain reference to the store, so the store must outlive its entries.
class MemoryCredentialEntry final : public CredentialEntry {
 public:
  MemoryCredentialEntry(MemoryCredentialStore& store, MemoryCredentialStore::Key key)
      : store_(store), key_(std::move(key)) {}

  Result<std::optional<std::string>> read() override {
    std::lock_guard lock(store_.mutex_);
    if (store_.access_failure_) return fail(*store_.access_failure_);
    auto it = store_.secrets_.find(key_);
    // A missing secret is a success holding an empty optional, distinct from both an error and a
    // stored empty string.
    if (it == store_.secrets_.end()) return std::optional<std::string>();
    return std::optional<std::string>(it->second);
  }

  Status write(std::string_view secret) override {
    std::lock_guard lock(store_.mutex_);
    if (store_.access_failure_) return fail(*store_.access_failure_);
    store_.secrets_[key_] = std::string(secret);
    return {};
  }

  Status remove() override {
    std::lock_guard lock(store_.mutex_);
    if (store_.access_failure_) return fail(*store_.access_failure_);
    // Erasing an absent key does nothing, so removing twice succeeds.
    store_.secrets_.erase(key_);
    return {};
  }

 private:
  MemoryCredentialStore& store_;
  MemoryCredentialStore::Key key_;
};

Result<std::unique_ptr<CredentialEntry>> MemoryCredentialStore::open(std::string_view service,
                                                                     std::string_view user) {
  std::unique_lock lock(mutex_);
  // The wait releases the mutex, so other calls can proceed meanwhile. The failure switch is
  // tested afterwards, so one set during the wait still takes effect.
  unlocked_.wait(lock, [this] { return !locked_; });
  if (open_failure_) return fail(*open_failure_);
  return std::make_unique<MemoryCredentialEntry>(*this, Key(service, user));
}

// Reads the map directly and ignores the access failure switch, as put() does.
std::optional<std::string> MemoryCredentialStore::get(std::string_view service,
                                                      std::string_view user) const {
  std::lock_guard lock(mutex_);
  auto it = secrets_.find(Key(service, user));
  if (it == secrets_.end()) return std::nullopt;
  return it->second;
}

void MemoryCredentialStore::put(std::string_view service, std::string_view user,
                                std::string secret) {
  std::lock_guard lock(mutex_);
  secrets_[Key(service, user)] = std::move(secret);
}

void MemoryCredentialStore::fail_open(std::optional<std::string> reason) {
  std::lock_guard lock(mutex_);
  open_failure_ = std::move(reason);
}

void MemoryCredentialStore::fail_access(std::optional<std::string> reason) {
  std::lock_guard lock(mutex_);
  access_failure_ = std::move(reason);
}

void MemoryCredentialStore::set_locked(bool locked) {
  {
    std::lock_guard lock(mutex_);
    locked_ = locked;
  }
  // Several open() calls may be waiting, so all are woken; each rechecks the flag, which makes the
  // call harmless when locking.
  unlocked_.notify_all();
}

}  // namespace zorvane::platform
