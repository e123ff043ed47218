/*
 * Turns the text of key and signature files into fixed-size arrays and checks data against them
 * with libsodium. The parsers judge only the form, so a parsed signature proves nothing until one
 * of the verify functions has accepted it. Both of those compare key ids first, reduce the data to
 * a single message, either the data itself or its digest, and pass it to check_signed_message for
 * the two Ed25519 checks. They differ only in how they obtain that message: from memory or from a
 * file.
 */
#include "updater/minisign.h"

#include <fcntl.h>
#include <sodium.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <system_error>
#include <vector>

#include <fmt/format.h>

#include "base/base64.h"

namespace zorvane::updater {
namespace {

// The closing space belongs to the prefix, so a line that ends right after the colon is refused.
constexpr std::string_view kUntrusted = "untrusted comment: ";
constexpr std::string_view kTrusted = "trusted comment: ";

// The text's lines without their "\n" or "\r\n" ends; empty lines at the
// end are dropped.
std::vector<std::string_view> split_lines(std::string_view text) {
  // The views point into `text`, which must outlive them; the parsers copy what they keep. For
  // "a\r\nb\n\n" the loop collects "a", "b" and an empty line, and the last is then dropped.
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    if (line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back(line);
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  while (!lines.empty() && lines.back().empty()) lines.pop_back();
  return lines;
}

Result<std::vector<std::uint8_t>> decode_line(std::string_view line, std::size_t size,
                                              std::string_view what) {
  std::vector<std::uint8_t> bytes;
  if (!base::base64_decode(line, size, bytes)) {
    return fail(fmt::format("the {} is not valid base64", what));
  }
  // The parsers copy from fixed offsets without further checks, so a shorter result would be read
  // past its end.
  if (bytes.size() != size) {
    return fail(fmt::format("the {} has {} bytes instead of {}", what, bytes.size(), size));
  }
  return bytes;
}

Status expect_untrusted_comment(const std::vector<std::string_view>& lines) {
  if (lines.empty() || !lines[0].starts_with(kUntrusted)) {
    return fail("the first line is not an untrusted comment");
  }
  return {};
}

}  // namespace

std::string format_key_id(const MinisignKeyId& id) {
  std::string out;
  // The id is stored with its least significant byte first, hence the backward walk: bytes 01 02
  // 03 04 05 06 07 08 give "0807060504030201". Padding each byte to two digits keeps the length at
  // 16.
  for (auto it = id.rbegin(); it != id.rend(); ++it) out += fmt::format("{:02X}", *it);
  return out;
}

Result<MinisignPublicKey> parse_minisign_public_key(std::string_view text) {
  const auto lines = split_lines(text);
  ZTRY_VOID(expect_untrusted_comment(lines));
  if (lines.size() < 2) return fail("the key line is missing");
  if (lines.size() > 2) return fail("unexpected text after the key line");
  // 42 bytes in all: the algorithm at 0, the key id at 2 and the key at 10.
  const auto bytes = ZTRY(decode_line(lines[1], 2 + 8 + 32, "key line"));
  if (bytes[0] != 'E' || bytes[1] != 'd') return fail("the key is not an Ed25519 key");
  MinisignPublicKey key;
  std::copy_n(bytes.begin() + 2, 8, key.key_id.begin());
  std::copy_n(bytes.begin() + 10, 32, key.key.begin());
  return key;
}

Result<MinisignSignature> parse_minisign_signature(std::string_view text) {
  const auto lines = split_lines(text);
  ZTRY_VOID(expect_untrusted_comment(lines));
  if (lines.size() < 2) return fail("the signature line is missing");
  const auto bytes = ZTRY(decode_line(lines[1], 2 + 8 + 64, "signature line"));
  MinisignSignature sig;
  // Only the case of the second letter tells the two forms apart. It decides what the signature
  // covers, so it must reach the verify functions; the key file says "Ed" for both.
  if (bytes[0] == 'E' && bytes[1] == 'D') {
    sig.prehashed = true;
  } else if (bytes[0] == 'E' && bytes[1] == 'd') {
    sig.prehashed = false;
  } else {
    return fail("unsupported signature algorithm");
  }
  std::copy_n(bytes.begin() + 2, 8, sig.key_id.begin());
  std::copy_n(bytes.begin() + 10, 64, sig.signature.begin());
  if (lines.size() < 3 || !lines[2].starts_with(kTrusted)) {
    return fail("the trusted comment is missing");
  }
  // The text is kept byte for byte, spaces included, because the global signature covers it;
  // trimming it would make that check fail.
  sig.trusted_comment = std::string(lines[2].substr(kTrusted.size()));
  if (lines.size() < 4) return fail("the global signature is missing");
  if (lines.size() > 4) return fail("unexpected text after the global signature");
  const auto global = ZTRY(decode_line(lines[3], 64, "global signature"));
  std::copy(global.begin(), global.end(), sig.global_signature.begin());
  return sig;
}

namespace {

Status check_key_id(const MinisignPublicKey& key, const MinisignSignature& sig) {
  // The id is only a label and proves nothing. Comparing it first gives a clearer message than a
  // failed signature check would.
  if (sig.key_id != key.key_id) {
    return fail(fmt::format("the signature was made with key {}, not with the trusted key {}",
                            format_key_id(sig.key_id), format_key_id(key.key_id)));
  }
  return {};
}

// The signed message (the data, or its BLAKE2b-512 digest when pre-hashed)
// against the signature, then the trusted comment against the global one.
Status check_signed_message(const MinisignPublicKey& key, const MinisignSignature& sig,
                            const unsigned char* message, std::size_t size) {
  if (crypto_sign_verify_detached(sig.signature.data(), message, size, key.key.data()) != 0) {
    return fail("the signature does not match the data");
  }
  // The global signature covers the 64 signature bytes followed by the comment, so a 20-byte
  // comment makes an 84-byte message. Including the signature ties the comment to this data: a
  // comment taken from another signature does not pass.
  std::vector<unsigned char> covered(sig.signature.begin(), sig.signature.end());
  covered.insert(covered.end(), sig.trusted_comment.begin(), sig.trusted_comment.end());
  if (crypto_sign_verify_detached(sig.global_signature.data(), covered.data(), covered.size(),
                                  key.key.data()) != 0) {
    return fail("the trusted comment is not covered by the signature");
  }
  return {};
}

std::string errno_text(int error) { return std::generic_category().message(error); }

}  // namespace

Status verify_minisign(const MinisignPublicKey& key, const MinisignSignature& sig,
                       std::string_view data) {
  ZTRY_VOID(check_key_id(key, sig));
  const auto* message = reinterpret_cast<const unsigned char*>(data.data());
  if (!sig.prehashed) return check_signed_message(key, sig, message, data.size());
  // The digest must have the full 64 bytes and use no key. BLAKE2b mixes the output length into
  // its result, so another length would give a different digest and not just a shorter one.
  unsigned char digest[crypto_generichash_BYTES_MAX];
  crypto_generichash(digest, sizeof digest, message, data.size(), nullptr, 0);
  return check_signed_message(key, sig, digest, sizeof digest);
}

Status verify_minisign_file(const MinisignPublicKey& key, const MinisignSignature& sig,
                            const std::filesystem::path& file) {
  ZTRY_VOID(check_key_id(key, sig));
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return fail(fmt::format("{}: {}", file.string(), errno_text(errno)));
  // Closes the descriptor on every return below, the error paths included.
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  if (!sig.prehashed) {
    struct stat st {};
    if (::fstat(fd, &st) != 0) return fail(fmt::format("{}: {}", file.string(), errno_text(errno)));
    const auto size = static_cast<std::size_t>(st.st_size);
    // mmap refuses a length of zero, so an empty file is checked as an empty message.
    if (size == 0) return check_signed_message(key, sig, nullptr, 0);
    void* mapped = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
    if (mapped == MAP_FAILED) {
      return fail(fmt::format("{}: {}", file.string(), errno_text(errno)));
    }
    // The check reads the mapped pages, so its result is stored first and the mapping released
    // afterwards.
    const Status checked =
        check_signed_message(key, sig, static_cast<const unsigned char*>(mapped), size);
    ::munmap(mapped, size);
    return checked;
  }
  // Feeding the file in pieces gives the same digest as the single call in verify_minisign,
  // provided the output length and the absent key stay the same in both. The 1 MiB block size has
  // no influence on it, nor do short reads.
  crypto_generichash_state state;
  crypto_generichash_init(&state, nullptr, 0, crypto_generichash_BYTES_MAX);
  std::vector<unsigned char> block(1 << 20);
  while (true) {
    const ssize_t n = ::read(fd, block.data(), block.size());
    // A read interrupted by a signal has consumed nothing and is repeated; zero bytes mean the end
    // of the file.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail(fmt::format("{}: {}", file.string(), errno_text(errno)));
    if (n == 0) break;
    crypto_generichash_update(&state, block.data(), static_cast<unsigned long long>(n));
  }
  unsigned char digest[crypto_generichash_BYTES_MAX];
  crypto_generichash_final(&state, digest, sizeof digest);
  return check_signed_message(key, sig, digest, sizeof digest);
}

}  // namespace zorvane::updater
