// SHA-256 over OpenSSL, fed piece by piece, and of whole files.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <span>
#include <string>

#include "base/try.h"

namespace zorvane::base {

class Sha256 {
 public:
  Sha256();
  ~Sha256();
  Sha256(Sha256&&) noexcept;
  Sha256& operator=(Sha256&&) noexcept;

  void update(std::span<const char> bytes);
  // 64 lower-case hexadecimal characters; the hash cannot be fed after.
  std::string hex_digest();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// The digest of a file, read in 256 KiB blocks; the system's error text
// when it cannot be opened or read. `should_stop` is asked between blocks:
// when it answers true the answer is "stopped".
Result<std::string> sha256_file_hex(const std::filesystem::path& path,
                                    const std::function<bool()>& should_stop = {});

}  // namespace zorvane::base
