// A Minisign key pair made at test time, and signatures made with it, in
// the text forms the signing tool writes. Tests that need a second,
// independent signer also use the Debian minisign program.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace zorvane::testing {

class MinisignKey {
 public:
  MinisignKey();  // a fresh random key pair and key id

  // "untrusted comment: ...\n<key line>\n" and its Base64 (the form the
  // updater is configured with).
  std::string public_key_file() const;
  std::string public_key_base64() const;

  // A signature file over `data`; `prehashed` false gives the legacy form.
  std::string sign(std::string_view data, std::string_view trusted_comment = "timestamp:0",
                   bool prehashed = true) const;
  std::string sign_base64(std::string_view data, std::string_view trusted_comment = "timestamp:0",
                          bool prehashed = true) const;

  // The key id and secret key as text of our own (hex), for a key that must
  // outlive one test run, and the key read back from that text.
  std::string secret_key_text() const;
  static std::optional<MinisignKey> from_secret_key_text(std::string_view text);

  // The same key pair under another key id.
  MinisignKey with_key_id(std::array<std::uint8_t, 8> id) const;

 private:
  std::array<std::uint8_t, 8> key_id_{};
  std::array<std::uint8_t, 32> public_{};
  std::array<std::uint8_t, 64> secret_{};
};

std::string base64_of(std::string_view text);

}  // namespace zorvane::testing
