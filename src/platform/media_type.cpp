/*
 * Determines content types from leading bytes and file names. The combined lookup trusts a
 * recognised signature over the extension, so a PNG named "a.mp4" is reported as image/png, and it
 * ends in a generic binary type. The image/video classification is separate: it looks at the name
 * alone and uses its own short lists. The content types returned are views of string literals, so
 * they stay valid after the inputs are gone.
 */
#include "platform/media_type.h"
#include "base/ascii.h"
#include "base/trim.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <string>

namespace zorvane::platform {
namespace {

bool starts_with(std::span<const std::uint8_t> b, std::string_view sig, std::size_t at = 0) {
  // Heads too short to hold the signature simply do not match, so callers may pass a buffer of any
  // length, even an empty one.
  if (b.size() < at + sig.size()) return false;
  // Both sides are compared as unsigned bytes, because a plain char may be signed and "\x89" would
  // then be negative and differ from 0x89.
  return std::equal(sig.begin(), sig.end(), b.begin() + static_cast<std::ptrdiff_t>(at),
                    [](char c, std::uint8_t u) { return static_cast<std::uint8_t>(c) == u; });
}

// Matroska and WebM share the EBML header; the DocType element tells them
// apart and sits within the first few dozen bytes.
std::string_view ebml_type(std::span<const std::uint8_t> b) {
  std::string_view text(reinterpret_cast<const char*>(b.data()),
                        std::min<std::size_t>(b.size(), 64));
  // Without "webm" in the first 64 bytes the answer is Matroska.
  return text.find("webm") != std::string_view::npos ? "video/webm" : "video/x-matroska";
}

std::string_view sniff(std::span<const std::uint8_t> b) {
  using namespace std::string_view_literals;
  // The sv suffix keeps the leading NUL; as a plain C string this signature would have length zero
  // and match everything.
  if (starts_with(b, "\0asm"sv)) return "application/wasm";
  if (starts_with(b, "\x89PNG\r\n\x1a\n"sv)) return "image/png";
  if (starts_with(b, "\xff\xd8\xff"sv)) return "image/jpeg";
  if (starts_with(b, "GIF87a"sv) || starts_with(b, "GIF89a"sv)) return "image/gif";
  // RIFF is a shared container: bytes 4 to 7 hold a size, and the form name at offset 8 tells WebP
  // from WAV.
  if (starts_with(b, "RIFF"sv) && starts_with(b, "WEBP"sv, 8)) return "image/webp";
  if (starts_with(b, "RIFF"sv) && starts_with(b, "WAVE"sv, 8)) return "audio/wav";
  if (starts_with(b, "\x1a\x45\xdf\xa3"sv)) return ebml_type(b);
  // The box size occupies the first four bytes, so "ftyp" is at offset 4 and the major brand at 8.
  // Brands not listed here count as MP4.
  if (starts_with(b, "ftyp"sv, 4)) {
    if (starts_with(b, "qt  "sv, 8)) return "video/quicktime";
    if (starts_with(b, "M4A "sv, 8)) return "audio/mp4";
    return "video/mp4";
  }
  // Without an ID3 tag, an MPEG audio frame starts with eleven set bits: 0xff, then a byte whose
  // top three bits are set. 0xfb & 0xe0 is 0xe0 and matches, while JPEG's 0xd8 gives 0xc0.
  if (starts_with(b, "ID3"sv) || (b.size() >= 2 && b[0] == 0xff && (b[1] & 0xe0) == 0xe0))
    return "audio/mpeg";
  if (starts_with(b, "OggS"sv)) return "audio/ogg";
  if (starts_with(b, "fLaC"sv)) return "audio/flac";
  // HTML: a doctype or an html element after optional white space.
  std::size_t i = 0;
  if (starts_with(b, "\xef\xbb\xbf"sv)) i = 3;
  while (i < b.size() && std::isspace(b[i])) ++i;
  std::string lead;
  // Fourteen characters are exactly the length of "<!doctype html", the longer of the two
  // prefixes.
  for (std::size_t j = i; j < b.size() && lead.size() < 14; ++j)
    lead.push_back(base::ascii_lower(static_cast<char>(b[j])));
  if (lead.starts_with("<!doctype html") || lead.starts_with("<html")) return "text/html";
  return {};
}

}  // namespace

std::string_view media_type_for_extension(std::string_view path) {
  auto slash = path.find_last_of('/');
  auto name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  auto dot = name.find_last_of('.');
  // A leading dot marks a hidden file rather than an extension, so ".png" has no type here.
  if (dot == std::string_view::npos || dot == 0) return {};
  const std::string ext = base::ascii_lower(name.substr(dot + 1));
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 31> table{{
      {"html", "text/html"},
      {"htm", "text/html"},
      {"js", "text/javascript"},
      {"mjs", "text/javascript"},
      {"css", "text/css"},
      {"json", "application/json"},
      {"wasm", "application/wasm"},
      {"svg", "image/svg+xml"},
      {"png", "image/png"},
      {"jpg", "image/jpeg"},
      {"jpeg", "image/jpeg"},
      {"webp", "image/webp"},
      {"gif", "image/gif"},
      {"ico", "image/x-icon"},
      {"mp4", "video/mp4"},
      {"m4v", "video/mp4"},
      {"mov", "video/quicktime"},
      {"mkv", "video/x-matroska"},
      {"webm", "video/webm"},
      {"wav", "audio/wav"},
      {"mp3", "audio/mpeg"},
      {"m4a", "audio/mp4"},
      {"aac", "audio/aac"},
      {"ogg", "audio/ogg"},
      {"opus", "audio/ogg"},
      {"flac", "audio/flac"},
      {"txt", "text/plain"},
      {"tflite", "application/octet-stream"},
      {"task", "application/octet-stream"},
      {"woff2", "font/woff2"},
      {"map", "application/json"},
  }};
  for (const auto& [e, type] : table)
    if (e == ext) return type;
  return {};
}

std::string_view media_type(std::string_view path, std::span<const std::uint8_t> head) {
  if (auto t = sniff(head); !t.empty()) return t;
  if (auto t = media_type_for_extension(path); !t.empty()) return t;
  return "application/octet-stream";
}

MediaKind media_kind(std::string_view path) {
  // The lowered text needs a named variable because name and ext below are views into it.
  const std::string lower = base::ascii_lower(base::trim_whitespace(path));
  // With no slash, npos + 1 wraps to 0 and the whole text is the name.
  const std::string_view name = std::string_view(lower).substr(lower.find_last_of('/') + 1);
  const std::size_t dot = name.find_last_of('.');
  if (dot == std::string_view::npos) return MediaKind::other;
  const std::string_view ext = name.substr(dot + 1);
  for (std::string_view v : {"mp4", "mov", "mkv", "webm", "avi"})
    if (ext == v) return MediaKind::video;
  for (std::string_view i : {"png", "jpg", "jpeg", "webp"})
    if (ext == i) return MediaKind::image;
  return MediaKind::other;
}

}  // namespace zorvane::platform
