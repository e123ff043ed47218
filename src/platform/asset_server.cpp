/*
 * Turns a request path into a table entry and a response ready to send. serve_asset tidies the
 * path, tries a fixed series of names and settles the content type from the path, the first bytes
 * and the stored type. The response borrows its bytes from the table, so release_asset_pages
 * belongs after they have been sent.
 */
#include "platform/asset_server.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>

#include "platform/media_type.h"
#include "platform/percent_decode.h"

namespace zorvane::platform {
namespace {

const EmbeddedAsset* find(std::span<const EmbeddedAsset> table, std::string_view path) {
  for (const auto& a : table)
    if (a.path == path) return &a;
  return nullptr;
}

}  // namespace

AssetResponse serve_asset(std::span<const EmbeddedAsset> table, std::string_view request_path) {
  // Cut before decoding, so an encoded question mark stays part of the file name.
  if (auto q = request_path.find_first_of("?#"); q != std::string_view::npos)
    request_path = request_path.substr(0, q);
  if (request_path.ends_with('/')) request_path.remove_suffix(1);
  // A path that does not decode is looked up as it was sent.
  std::string path = percent_decode(request_path).value_or(std::string(request_path));
  if (path.empty() || path == "/") path = "/index.html";
  if (!path.starts_with('/')) path.insert(0, "/");

  const EmbeddedAsset* asset = find(table, path);
  if (!asset) asset = find(table, path + ".html");
  if (!asset) asset = find(table, path + "/index.html");
  if (!asset) asset = find(table, "/index.html");
  if (!asset) return AssetResponse{404, "text/plain", {}, false};

  auto head = asset->bytes.first(std::min<std::size_t>(asset->bytes.size(), 64));
  std::string type(media_type(asset->path, head));
  if (type == "application/octet-stream" && !asset->content_type.empty())
    type = std::string(asset->content_type);
  // A signature can only tell HTML from other text; scripts and styles keep
  // the type of their extension.
  if (!asset->content_type.empty() && type == "text/html" && asset->content_type != "text/html")
    type = std::string(asset->content_type);
  return AssetResponse{200, type, asset->bytes, type == "text/html"};
}

void release_asset_pages(std::span<const std::uint8_t> bytes) {
  static const auto page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
  const auto start = reinterpret_cast<std::uintptr_t>(bytes.data());
  // Rounds inwards, so pages shared with neighbouring data are left alone: with 4096-byte pages,
  // 10000 bytes at address 4100 give 8192 to 12288, one page.
  const std::uintptr_t begin = (start + page - 1) & ~(page - 1);
  const std::uintptr_t end = (start + bytes.size()) & ~(page - 1);
  // A hint: a kernel without it (or a page it keeps) changes nothing.
  if (end > begin) (void)::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_PAGEOUT);
}

}  // namespace zorvane::platform
