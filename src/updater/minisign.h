// Minisign signatures: reading public-key and signature files in their text
// form and checking data against them with Ed25519 (libsodium).
//
// Public-key file:  "untrusted comment: ..." line, then Base64 of
//                   "Ed" + 8-byte key id + 32-byte Ed25519 key.
// Signature file:   "untrusted comment: ..." line, Base64 of
//                   algorithm ("ED" pre-hashed: Ed25519 over the BLAKE2b-512
//                   of the data; "Ed" legacy: Ed25519 over the data itself)
//                   + 8-byte key id + 64-byte signature, then
//                   "trusted comment: <text>", then Base64 of the 64-byte
//                   global signature over (signature bytes || text).
//
// A signature is good only when its key id is the key's, the data matches
// and the trusted comment is covered by the global signature. Pure
// functions; any thread (sodium_init must have run, as the programs do
// first thing).
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "base/try.h"

namespace zorvane::updater {

using MinisignKeyId = std::array<std::uint8_t, 8>;

struct MinisignPublicKey {
  MinisignKeyId key_id{};
  std::array<std::uint8_t, 32> key{};
};

struct MinisignSignature {
  bool prehashed = true;  // "ED"; false for legacy "Ed"
  MinisignKeyId key_id{};
  std::array<std::uint8_t, 64> signature{};
  std::string trusted_comment;  // the text after "trusted comment: "
  std::array<std::uint8_t, 64> global_signature{};
};

// Errors name what is wrong with the text ("the key line is missing").
Result<MinisignPublicKey> parse_minisign_public_key(std::string_view text);
Result<MinisignSignature> parse_minisign_signature(std::string_view text);

// Success, or why the data is not signed by the key.
Status verify_minisign(const MinisignPublicKey& key, const MinisignSignature& signature,
                       std::string_view data);

// verify_minisign over the contents of a file, read in blocks for the
// pre-hashed form so that memory stays flat whatever the size; the legacy
// form signs the data itself and maps the file for the check. Errors also
// give the system's text when the file cannot be read.
Status verify_minisign_file(const MinisignPublicKey& key, const MinisignSignature& signature,
                            const std::filesystem::path& file);

// Key ids are shown the way the signing tool shows them: 16 upper-case hex
// digits, most significant byte first.
std::string format_key_id(const MinisignKeyId& id);

}  // namespace zorvane::updater
