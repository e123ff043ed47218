/*
 * Builds Ed25519 key pairs with libsodium and writes public keys and signatures as Minisign text.
 * Each payload is a two-byte algorithm tag, the key id and then the key or signature, in Base64
 * under a comment line. The Base64 variants encode that whole text once more. A key can also go
 * out as hex and come back, which replaces all three fields of a new key.
 */
#include "support/minisign_key.h"

#include <sodium.h>

#include <algorithm>
#include <span>
#include <stdexcept>
#include <vector>

#include "base/base64.h"

namespace zorvane::testing {
namespace {

std::string encode(const std::vector<std::uint8_t>& bytes) { return base::base64_encode(bytes); }

}  // namespace

std::string base64_of(std::string_view text) {
  return base::base64_encode(
      std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

MinisignKey::MinisignKey() {
  // A negative result alone means failure; libsodium returns 1 when it is already initialised, so
  // making several keys in one process works.
  if (sodium_init() < 0) throw std::runtime_error("sodium_init failed");
  crypto_sign_keypair(public_.data(), secret_.data());
  randombytes_buf(key_id_.data(), key_id_.size());
}

std::string MinisignKey::public_key_file() const {
  // The tag is "Ed" even though sign() defaults to "ED": the key line is the same for both
  // signature forms. It holds 2 + 8 + 32 = 42 bytes, so 56 Base64 characters.
  std::vector<std::uint8_t> line = {'E', 'd'};
  line.insert(line.end(), key_id_.begin(), key_id_.end());
  line.insert(line.end(), public_.begin(), public_.end());
  return "untrusted comment: minisign public key (test)\n" + encode(line) + "\n";
}

std::string MinisignKey::public_key_base64() const { return base64_of(public_key_file()); }

std::string MinisignKey::sign(std::string_view data, std::string_view trusted_comment,
                              bool prehashed) const {
  std::array<std::uint8_t, 64> signature{};
  const auto* message = reinterpret_cast<const unsigned char*>(data.data());
  if (prehashed) {
    // The digest must be the full 64 bytes of unkeyed BLAKE2b, because a verifier recomputes
    // exactly that for an "ED" signature.
    unsigned char digest[crypto_generichash_BYTES_MAX];
    crypto_generichash(digest, sizeof digest, message, data.size(), nullptr, 0);
    crypto_sign_detached(signature.data(), nullptr, digest, sizeof digest, secret_.data());
  } else {
    crypto_sign_detached(signature.data(), nullptr, message, data.size(), secret_.data());
  }
  std::vector<std::uint8_t> line = {'E', static_cast<std::uint8_t>(prehashed ? 'D' : 'd')};
  line.insert(line.end(), key_id_.begin(), key_id_.end());
  line.insert(line.end(), signature.begin(), signature.end());

  // The second signature covers the 64 raw signature bytes followed by the comment text, without
  // the "trusted comment: " prefix, so neither can be swapped alone.
  std::vector<std::uint8_t> covered(signature.begin(), signature.end());
  covered.insert(covered.end(), trusted_comment.begin(), trusted_comment.end());
  std::vector<std::uint8_t> global(64);
  crypto_sign_detached(global.data(), nullptr, covered.data(), covered.size(), secret_.data());
  return "untrusted comment: signature from test key\n" + encode(line) +
         "\ntrusted comment: " + std::string(trusted_comment) + "\n" + encode(global) + "\n";
}

std::string MinisignKey::sign_base64(std::string_view data, std::string_view trusted_comment,
                                     bool prehashed) const {
  return base64_of(sign(data, trusted_comment, prehashed));
}

std::string MinisignKey::secret_key_text() const {
  // 72 bytes give 144 hex digits, plus one place for the terminator sodium_bin2hex writes, which
  // the newline then replaces.
  std::string text(2 * (key_id_.size() + secret_.size()) + 1, '\0');
  std::vector<std::uint8_t> bytes(key_id_.begin(), key_id_.end());
  bytes.insert(bytes.end(), secret_.begin(), secret_.end());
  sodium_bin2hex(text.data(), text.size(), bytes.data(), bytes.size());
  text.back() = '\n';
  return text;
}

std::optional<MinisignKey> MinisignKey::from_secret_key_text(std::string_view text) {
  std::array<std::uint8_t, 8 + 64> bytes{};
  std::size_t length = 0;
  // The newline is skipped as an ignored character. Too many digits fail the call and too few
  // leave `length` below 72, so both give nullopt.
  if (sodium_hex2bin(bytes.data(), bytes.size(), text.data(), text.size(), "\n", &length,
                     nullptr) != 0 ||
      length != bytes.size())
    return std::nullopt;
  MinisignKey key;
  std::copy_n(bytes.begin(), 8, key.key_id_.begin());
  std::copy_n(bytes.begin() + 8, 64, key.secret_.begin());
  // An Ed25519 secret key ends with its public key.
  std::copy_n(key.secret_.begin() + 32, 32, key.public_.begin());
  return key;
}

MinisignKey MinisignKey::with_key_id(std::array<std::uint8_t, 8> id) const {
  MinisignKey copy = *this;
  copy.key_id_ = id;
  return copy;
}

}  // namespace zorvane::testing
