#include "platform/uuid.h"

#include <sys/random.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <stdexcept>

namespace zorvane::platform {
namespace {

// Random bytes from the kernel's generator, taken 4 KiB at a time per
// thread: one system call serves 256 identifiers (the agent server makes
// one per request), with no lock shared between threads.
class RandomBytes {
 public:
  void take(std::uint8_t* out, std::size_t count) {
    if (used_ + count > sizeof buffer_) refill();
    std::memcpy(out, buffer_ + used_, count);
    std::memset(buffer_ + used_, 0, count);  // a byte is handed out once
    used_ += count;
  }

 private:
  void refill() {
    std::size_t filled = 0;
    while (filled < sizeof buffer_) {
      const ssize_t n = ::getrandom(buffer_ + filled, sizeof buffer_ - filled, 0);
      if (n < 0) {
        if (errno == EINTR) continue;
        throw std::runtime_error(std::string("getrandom failed: ") + std::strerror(errno));
      }
      filled += static_cast<std::size_t>(n);
    }
    used_ = 0;
  }

  std::uint8_t buffer_[4096];
  std::size_t used_ = sizeof buffer_;
};

class SystemUuidSource final : public UuidSource {
 public:
  std::string new_v4() override {
    std::array<char, 36> text;
    write_v4(text);
    return std::string(text.data(), text.size());
  }

  void write_v4(std::array<char, 36>& text) override {
    thread_local RandomBytes random;
    std::uint8_t id[16];
    random.take(id, sizeof id);
    id[6] = static_cast<std::uint8_t>((id[6] & 0x0F) | 0x40);  // version 4
    id[8] = static_cast<std::uint8_t>((id[8] & 0x3F) | 0x80);  // RFC 4122 variant
    constexpr char kHex[] = "0123456789abcdef";
    text.fill('-');
    std::size_t at = 0;
    for (std::size_t i = 0; i < 16; ++i) {
      if (at == 8 || at == 13 || at == 18 || at == 23) ++at;
      text[at++] = kHex[id[i] >> 4];
      text[at++] = kHex[id[i] & 0x0F];
    }
  }
};

}  // namespace

UuidSource& system_uuid_source() {
  static SystemUuidSource source;
  return source;
}

}  // namespace zorvane::platform
