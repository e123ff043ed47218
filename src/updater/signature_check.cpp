/*
 * Checks bytes or a file against a key and a signature that each arrive as Base64 of a whole
 * Minisign text file. Base64 is thus decoded twice: the outer layer here, the key and signature
 * lines inside the Minisign parsers. Both variants share the steps before and after the check, so
 * their errors read the same.
 */
#include "updater/signature_check.h"

#include <vector>

#include <fmt/format.h>

#include "base/base64.h"
#include "base/trim.h"
#include "base/utf8.h"

namespace zorvane::updater {

Result<std::string> decode_base64_text(std::string_view label, std::string_view text) {
  const std::string_view trimmed = base::trim_whitespace(text);
  std::vector<std::uint8_t> bytes;
  if (!base::base64_decode(trimmed, trimmed.size(), bytes)) {
    // The length is looked at only after decoding has failed, to choose the message: 10 characters
    // get the first text, 12 with a bad character the second.
    const char* why = trimmed.size() % 4 != 0 ? "its length is not a multiple of 4"
                                              : "invalid character or padding";
    return fail(fmt::format("{} is not valid base64: {}", label, why));
  }
  std::string decoded(bytes.begin(), bytes.end());
  // Line ends are ASCII, so the comment later cut from this text is valid UTF-8 too and can be
  // quoted in messages.
  if (!base::is_valid_utf8(decoded)) return fail(fmt::format("{} is not valid UTF-8 text", label));
  return decoded;
}

namespace {

struct KeyAndSignature {
  MinisignPublicKey key;
  MinisignSignature signature;
};

Result<KeyAndSignature> read_key_and_signature(std::string_view signature,
                                               std::string_view public_key) {
  // The key is read first, so when both texts are bad the error names the key. The decoded strings
  // may end with this function, as the parsed structures hold their own copies.
  const std::string key_text = ZTRY(decode_base64_text("public key", public_key));
  auto key = parse_minisign_public_key(key_text);
  if (!key) return fail(fmt::format("invalid public key: {}", key.error()));
  const std::string signature_text = ZTRY(decode_base64_text("signature", signature));
  auto sig = parse_minisign_signature(signature_text);
  if (!sig) return fail(fmt::format("invalid signature: {}", sig.error()));
  return KeyAndSignature{*key, std::move(*sig)};
}

// The signature is handed out only after a good verdict, so callers can rely on the comment inside
// it.
Result<MinisignSignature> verified(KeyAndSignature read, const Status& verdict) {
  if (!verdict) return fail(fmt::format("signature verification failed: {}", verdict.error()));
  return std::move(read.signature);
}

}  // namespace

Result<MinisignSignature> verify_signed_bytes(std::string_view bytes, std::string_view signature,
                                              std::string_view public_key) {
  KeyAndSignature read = ZTRY(read_key_and_signature(signature, public_key));
  // The verdict needs a statement of its own: `read` is moved from in the next call, and the order
  // in which arguments are evaluated is not fixed.
  const Status verdict = verify_minisign(read.key, read.signature, bytes);
  return verified(std::move(read), verdict);
}

Result<MinisignSignature> verify_signed_file(const std::filesystem::path& file,
                                             std::string_view signature,
                                             std::string_view public_key) {
  KeyAndSignature read = ZTRY(read_key_and_signature(signature, public_key));
  const Status verdict = verify_minisign_file(read.key, read.signature, file);
  return verified(std::move(read), verdict);
}

Status verify_manifest_signature(std::string_view bytes, std::string_view signature,
                                 std::string_view public_key) {
  // Only the outcome counts here. A manifest's age is judged by its revision, not by the
  // signature's comment, so the returned signature is dropped.
  ZTRY(verify_signed_bytes(bytes, signature, public_key));
  return {};
}

}  // namespace zorvane::updater
