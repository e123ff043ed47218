#include "zip/entry.h"

#include <fmt/format.h>
#include <sys/stat.h>

namespace zorvane::zip {
namespace {

// "Version made by" host systems whose external attributes carry a Unix
// mode in their high 16 bits: Unix and macOS.
constexpr std::uint8_t kHostUnix = 3;
constexpr std::uint8_t kHostMacOs = 19;

}  // namespace

bool Entry::method_supported() const {
  switch (static_cast<Method>(method)) {
    case Method::stored:
    case Method::deflate:
    case Method::deflate64:
    case Method::bzip2:
    case Method::lzma:
    case Method::zstd:
    case Method::xz:
      return true;
  }
  return false;
}

std::optional<std::uint32_t> Entry::unix_mode() const {
  const auto host = static_cast<std::uint8_t>(made_by >> 8);
  if (host != kHostUnix && host != kHostMacOs) return std::nullopt;
  const std::uint32_t mode = external_attributes >> 16;
  if (mode == 0) return std::nullopt;
  return mode;
}

bool Entry::is_symlink() const {
  const auto mode = unix_mode();
  return mode && S_ISLNK(*mode);
}

bool Entry::is_directory() const {
  if (name.ends_with('/') || name.ends_with('\\')) return true;
  const auto mode = unix_mode();
  return mode && S_ISDIR(*mode);
}

Status check_unpackable(const Entry& entry) {
  if (entry.encrypted()) {
    return fail(entry_error(entry.name,
                            "is password-protected, and encrypted archives cannot be unpacked"));
  }
  if (!entry.method_supported()) {
    return fail(entry_error(
        entry.name,
        fmt::format("uses compression method {}, which cannot be unpacked", entry.method)));
  }
  return {};
}

std::string entry_error(std::string_view name, std::string_view detail) {
  return fmt::format("Zip entry {}: {}", name, detail);
}

}  // namespace zorvane::zip
