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
    const char* why = trimmed.size() % 4 != 0 ? "its length is not a multiple of 4"
                                              : "invalid character or padding";
    return fail(fmt::format("{} is not valid base64: {}", label, why));
  }
  std::string decoded(bytes.begin(), bytes.end());
  if (!base::is_valid_utf8(decoded)) return fail(fmt::format("{} is not valid UTF-8 text", label));
  return decoded;
}

Result<MinisignSignature> verify_signed_bytes(std::string_view bytes, std::string_view signature,
                                              std::string_view public_key) {
  const std::string key_text = ZTRY(decode_base64_text("public key", public_key));
  auto key = parse_minisign_public_key(key_text);
  if (!key) return fail(fmt::format("invalid public key: {}", key.error()));
  const std::string signature_text = ZTRY(decode_base64_text("signature", signature));
  auto sig = parse_minisign_signature(signature_text);
  if (!sig) return fail(fmt::format("invalid signature: {}", sig.error()));
  if (auto verified = verify_minisign(*key, *sig, bytes); !verified) {
    return fail(fmt::format("signature verification failed: {}", verified.error()));
  }
  return std::move(*sig);
}

Status verify_manifest_signature(std::string_view bytes, std::string_view signature,
                                 std::string_view public_key) {
  ZTRY(verify_signed_bytes(bytes, signature, public_key));
  return {};
}

}  // namespace zorvane::updater
