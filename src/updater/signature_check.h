// The signature checks of the updater: a release manifest or an update
// package against the updater public key. Keys and signatures travel as
// Base64 text of the whole Minisign file (so they fit one configuration
// value or one JSON string).
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "base/try.h"
#include "updater/minisign.h"

namespace zorvane::updater {

// Trims white space, decodes strict standard Base64 and requires UTF-8.
// Errors: "{label} is not valid base64: {why}", "{label} is not valid UTF-8
// text".
Result<std::string> decode_base64_text(std::string_view label, std::string_view text);

// Checks `bytes` against the signature text with the key text, in that
// order: key Base64, key file ("invalid public key: {}"), signature Base64,
// signature file ("invalid signature: {}"), verification ("signature
// verification failed: {}"). The good signature comes back, so callers can
// read its trusted comment.
Result<MinisignSignature> verify_signed_bytes(std::string_view bytes, std::string_view signature,
                                              std::string_view public_key);

// verify_signed_bytes over a file's contents, read in blocks.
Result<MinisignSignature> verify_signed_file(const std::filesystem::path& file,
                                             std::string_view signature,
                                             std::string_view public_key);

// verify_signed_bytes for the release manifest.
Status verify_manifest_signature(std::string_view bytes, std::string_view signature,
                                 std::string_view public_key);

}  // namespace zorvane::updater
