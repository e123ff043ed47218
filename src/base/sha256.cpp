/*
 * Wraps an OpenSSL digest context and uses it to hash a file in one pass. The constructor starts
 * the digest, update feeds it and hex_digest ends it; sha256_file_hex follows the same order with
 * a local Sha256. State is defined only here, which keeps OpenSSL out of the header.
 */
#include "base/sha256.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "base/ascii.h"

namespace zorvane::base {

struct Sha256::State {
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  ~State() { EVP_MD_CTX_free(ctx); }
};

Sha256::Sha256() : state_(std::make_unique<State>()) {
  EVP_DigestInit_ex(state_->ctx, EVP_sha256(), nullptr);
}
// Defaulted here because unique_ptr can delete a State only where that type is complete.
Sha256::~Sha256() = default;
Sha256::Sha256(Sha256&&) noexcept = default;
Sha256& Sha256::operator=(Sha256&&) noexcept = default;

void Sha256::update(std::span<const char> bytes) {
  EVP_DigestUpdate(state_->ctx, bytes.data(), bytes.size());
}

std::string Sha256::hex_digest() {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_DigestFinal_ex(state_->ctx, digest, &length);
  return hex_lower(std::span<const std::uint8_t>(digest, length));
}

Result<std::string> sha256_file_hex(const std::filesystem::path& path,
                                    const std::function<bool()>& should_stop) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return fail(std::strerror(errno));
  ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
  Sha256 hash;
  std::vector<char> block(256 * 1024);
  for (;;) {
    // Asked before the first read too, so a stop already wanted reads nothing.
    if (should_stop && should_stop()) {
      ::close(fd);
      return fail("stopped");
    }
    ssize_t n = ::read(fd, block.data(), block.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      // Copied before close, which may change errno.
      std::string error = std::strerror(errno);
      ::close(fd);
      return fail(error);
    }
    if (n == 0) break;
    hash.update(std::span(block.data(), static_cast<std::size_t>(n)));
  }
  ::close(fd);
  return hash.hex_digest();
}

}  // namespace zorvane::base
