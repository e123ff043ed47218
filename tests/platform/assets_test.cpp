/*
 * Checks how files built into the program are handed out: their memory pages can be released and
 * read again, their media type is found, and a request path is resolved to a table entry. The
 * serving tests share one small table whose entries borrow the bytes of constants above it. A
 * request runs through path clean-up and fallbacks before it is answered with the entry's own
 * bytes, type and document flag.
 */
#include <gtest/gtest.h>

#include <array>
#include <vector>

#include "platform/asset_server.h"
#include "platform/media_type.h"

namespace zorvane::platform {
namespace {

// The span borrows the bytes and copies nothing, so the text must outlive it; the callers here
// pass literals and constants.
std::span<const std::uint8_t> bytes_of(std::string_view s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

// Pages handed back are read again as they were: from the program file for
// read-only data, and heap memory (tables made by tests) is left as it is.
constexpr std::size_t kSpan = 5 * 4096 + 123;
// The page number is added so that pages differ at equal offsets: byte 0 is 0, while byte 4096 is
// 1, because 4096 * 7 is a multiple of 256. A page restored in the wrong place would show.
constexpr auto kPattern = [] {
  std::array<std::uint8_t, kSpan> a{};
  for (std::size_t i = 0; i < a.size(); ++i) a[i] = static_cast<std::uint8_t>(i * 7 + i / 4096);
  return a;
}();

TEST(AssetPages, ReleasedPagesReadTheSameAgain) {
  std::vector<std::uint8_t> heap(kPattern.begin(), kPattern.end());
  // The second round releases pages that the first round has already read back in.
  for (int round = 0; round < 2; ++round) {
    release_asset_pages(kPattern);
    release_asset_pages(heap);
    release_asset_pages(std::span(kPattern).subspan(1, 10));  // no whole page in it
    std::uint64_t sum = 0;
    for (std::size_t i = 0; i < kSpan; ++i) {
      // The expected value is computed again from the formula, since the array itself is what was
      // released.
      ASSERT_EQ(kPattern[i], static_cast<std::uint8_t>(i * 7 + i / 4096)) << i;
      ASSERT_EQ(heap[i], kPattern[i]) << i;
      sum += heap[i];
    }
    EXPECT_GT(sum, 0u);
  }
}

TEST(MediaType, SignatureBeforeExtension) {
  struct Case {
    std::string_view path;
    std::string_view head;
    std::string_view type;
  };
  using namespace std::string_view_literals;
  // The sv suffix keeps the zero bytes, at which a plain C string would end. The literals are
  // split before "ftyp" because a hex escape takes in every hex digit that follows, and 'f' is
  // one. Content decides first, so PNG bytes named .jpg are image/png. Without a known signature
  // the extension counts, in any case, and then the general binary type.
  const Case cases[] = {
      {"/x/vision.wasm", "\0asm\1\0\0\0"sv, "application/wasm"},
      {"/x/clip.bin",
       "\0\0\0\x18"
       "ftypisom"sv,
       "video/mp4"},
      {"/x/clip.mov",
       "\0\0\0\x14"
       "ftypqt  "sv,
       "video/quicktime"},
      {"/x/a.mkv", "\x1a\x45\xdf\xa3\x93\x42\x82\x88matroska"sv, "video/x-matroska"},
      {"/x/a.dat", "\x1a\x45\xdf\xa3\x9f\x42\x82\x84webm"sv, "video/webm"},
      {"/x/wrong.jpg", "\x89PNG\r\n\x1a\n"sv, "image/png"},
      {"/x/a", "RIFF\0\0\0\0WEBPVP8 "sv, "image/webp"},
      {"/x/a", "RIFF\0\0\0\0WAVEfmt "sv, "audio/wav"},
      {"/x/a", "ID3\4\0"sv, "audio/mpeg"},
      {"/x/page", "  <!DOCTYPE html><html>"sv, "text/html"},
      {"/x/app.JS", "export const a = 1;"sv, "text/javascript"},
      {"/x/style.css", "body{}"sv, "text/css"},
      {"/x/model.tflite", "TFL3"sv, "application/octet-stream"},
      {"/x/README", "hello"sv, "application/octet-stream"},
  };
  for (const auto& c : cases) EXPECT_EQ(media_type(c.path, bytes_of(c.head)), c.type) << c.path;
}

constexpr std::string_view kIndex = "<!doctype html><title>t</title>";
constexpr std::string_view kScript = "console.log(1)";
// The length is given because the text starts with a zero byte; measured as a C string it would be
// empty.
constexpr std::string_view kWasm{"\0asm\1\0\0\0", 8};
// The table is const and not constexpr, because the reinterpret_cast in bytes_of is not allowed in
// a constant expression.
const EmbeddedAsset kTable[] = {
    {"/index.html", "text/html", bytes_of(kIndex)},
    {"/assets/index-a.js", "text/javascript", bytes_of(kScript)},
    {"/mediapipe/wasm/vision.wasm", "application/wasm", bytes_of(kWasm)},
    {"/about.html", "text/html", bytes_of(kIndex)},
    {"/docs/index.html", "text/html", bytes_of(kIndex)},
};

TEST(MediaKind, ByExtension) {
  using enum MediaKind;
  // Only the last extension of the last path part counts, in any case and with outer blanks
  // ignored. A bare "mp4" has no dot and so no extension.
  const std::pair<const char*, MediaKind> cases[] = {
      {"/a/clip.MOV", video},
      {"  take.webm ", video},
      {"x.mkv", video},
      {"x.avi", video},
      {"x.mp4", video},
      {"photo.JPEG", image},
      {"a.png", image},
      {"a.webp", image},
      {"scan.tiff", other},
      {"/a.mp4/noext", other},
      {"mp4", other},
      {"a.mp4.txt", other},
      {"", other},
  };
  for (const auto& [path, kind] : cases) EXPECT_EQ(media_kind(path), kind) << path;
}

TEST(ServeAsset, LookupAndFallbacks) {
  struct Case {
    std::string_view request;
    std::string_view served;  // path of the entry that answers
  };
  // A path without an entry of its own is tried with ".html" and as a folder with an index page;
  // what still matches nothing gets the start page.
  const Case cases[] = {
      {"", "/index.html"},
      {"/", "/index.html"},
      {"/assets/index-a.js", "/assets/index-a.js"},
      {"/assets/index-a.js/", "/assets/index-a.js"},   // one trailing "/" dropped
      {"/assets/index%2Da.js", "/assets/index-a.js"},  // percent-decoded
      {"/assets/index-a.js?v=1", "/assets/index-a.js"},
      {"/about", "/about.html"},
      {"/docs", "/docs/index.html"},
      {"/settings/agent", "/index.html"},  // client-side route
  };
  for (const auto& c : cases) {
    auto r = serve_asset(kTable, c.request);
    EXPECT_EQ(r.status, 200) << c.request;
    const EmbeddedAsset* expected = nullptr;
    for (const auto& a : kTable)
      if (a.path == c.served) expected = &a;
    ASSERT_NE(expected, nullptr);
    // Comparing addresses instead of contents also shows that the bytes are served without a copy.
    EXPECT_EQ(r.bytes.data(), expected->bytes.data()) << c.request;
  }
}

TEST(ServeAsset, TypesAndDocumentFlag) {
  auto page = serve_asset(kTable, "/");
  EXPECT_EQ(page.content_type, "text/html");
  EXPECT_TRUE(page.is_document);
  auto script = serve_asset(kTable, "/assets/index-a.js");
  EXPECT_EQ(script.content_type, "text/javascript");
  EXPECT_FALSE(script.is_document);
  EXPECT_EQ(serve_asset(kTable, "/mediapipe/wasm/vision.wasm").content_type, "application/wasm");
  // With an empty table the start page is missing too, so the last fallback fails and the answer
  // is 404.
  EXPECT_EQ(serve_asset(std::span<const EmbeddedAsset>{}, "/").status, 404);
}

}  // namespace
}  // namespace zorvane::platform
