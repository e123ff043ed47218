#include "platform/file_server.h"

#include <gtest/gtest.h>

#include <fstream>
#include <mutex>

#include <fmt/format.h>

#include "support/http_fetch.h"
#include "support/temp_dir.h"

namespace zorvane::platform {
namespace {

namespace fs = std::filesystem;
using testing::http_get;

void write(const fs::path& p, const std::string& bytes) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << bytes;
}

std::string digits(std::size_t n) {
  std::string s;
  for (std::size_t i = 0; i < n; ++i) s.push_back(static_cast<char>('0' + i % 10));
  return s;
}

const std::uint8_t kWebm[] = {0x1a, 0x45, 0xdf, 0xa3, 0x9f, 0x42, 0x86, 0x81, 0x01, 'w', 'e', 'b', 'm'};
const EmbeddedAsset kAssets[] = {{"/assets/banner.webm", "video/webm", kWebm}};

class FileServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    outputs = dir.path() / "outputs";
    write(outputs / "clip one.mp4", std::string("\0\0\0\x18" "ftypisom", 12) + digits(988));
    write(outputs / "still.png", "\x89PNG\r\n\x1a\nrest");
    write(dir.path() / "secret.txt", "private");
    scope.set_folders({outputs});
    ASSERT_TRUE(server.start());
  }

  std::string url(const fs::path& p) const {
    std::string out = server.base_url();
    for (const auto& c : p.relative_path()) {
      out += '/';
      for (unsigned char ch : c.string()) {
        if (std::isalnum(ch) || ch == '.' || ch == '-' || ch == '_') out.push_back(static_cast<char>(ch));
        else out += fmt::format("%{:02X}", ch);
      }
    }
    return out;
  }

  zorvane::testing::TempDir dir;
  fs::path outputs;
  FileScope scope;
  LocalFileServer server{scope, "tok123", "app://localhost", kAssets};
};

TEST_F(FileServerTest, ServesWholeFileWithTypeFromSignature) {
  auto r = http_get(url(outputs / "clip one.mp4"));
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body.size(), 1000u);
  EXPECT_EQ(r.headers["content-type"], "video/mp4");
  EXPECT_EQ(r.headers["accept-ranges"], "bytes");
  // Leading doubled slash after the token is the same address.
  auto doubled = server.base_url() + "/" + url(outputs / "still.png").substr(server.base_url().size());
  EXPECT_EQ(http_get(doubled).status, 200);
}

TEST_F(FileServerTest, SingleRangeGivesPartialContent) {
  auto r = http_get(url(outputs / "clip one.mp4"), {"Range: bytes=100-199"});
  EXPECT_EQ(r.status, 206);
  EXPECT_EQ(r.body, digits(988).substr(88, 100));
  EXPECT_EQ(r.headers["content-range"], "bytes 100-199/1000");
  auto tail = http_get(url(outputs / "clip one.mp4"), {"Range: bytes=990-"});
  EXPECT_EQ(tail.status, 206);
  EXPECT_EQ(tail.body.size(), 10u);
}

TEST_F(FileServerTest, SeveralRangesAreMultipart) {
  auto r = http_get(url(outputs / "clip one.mp4"), {"Range: bytes=0-3,500-509"});
  EXPECT_EQ(r.status, 206);
  EXPECT_TRUE(r.headers["content-type"].starts_with("multipart/byteranges; boundary="))
      << r.headers["content-type"];
  EXPECT_NE(r.body.find("Content-Range: bytes 0-3/1000"), std::string::npos);
  EXPECT_NE(r.body.find("Content-Range: bytes 500-509/1000"), std::string::npos);
  EXPECT_NE(r.body.find(digits(988).substr(488, 10)), std::string::npos);
}

TEST_F(FileServerTest, RefusesWhatTheScopeDoesNotHold) {
  fs::create_symlink(dir.path() / "secret.txt", outputs / "link.txt");
  fs::create_directory_symlink(dir.path(), outputs / "up");
  struct Case {
    std::string address;
    long status;
  };
  const std::string base = server.base_url();
  const Case cases[] = {
      {url(dir.path() / "secret.txt"), 403},                   // outside every folder
      {url(outputs / "link.txt"), 403},                        // link leading out
      {url(outputs / "up" / "secret.txt"), 403},               // folder link leading out
      {url(outputs) + "/%2E%2E/secret.txt", 403},              // encoded ".." step
      {url(outputs / "missing.mp4"), 404},                     // inside, absent
      {url(outputs), 404},                                     // a folder is no file
      {"http://127.0.0.1:" + std::to_string(server.port()) + "/wrong" +
           url(outputs / "still.png").substr(base.size()), 404},  // wrong token
      {base + "/bad%zzescape", 400},
  };
  for (const auto& c : cases) {
    auto r = http_get(c.address);
    EXPECT_EQ(r.status, c.status) << c.address;
    EXPECT_TRUE(r.body.empty() || r.body.find("private") == std::string::npos) << c.address;
  }
}

TEST_F(FileServerTest, AllowedSingleFileAndFolderChanges) {
  auto secret = url(dir.path() / "secret.txt");
  EXPECT_EQ(http_get(secret).status, 403);
  scope.allow_file(dir.path() / "secret.txt");
  auto r = http_get(secret);
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, "private");
  scope.set_folders({});  // settings moved the outputs elsewhere
  EXPECT_EQ(http_get(url(outputs / "still.png")).status, 403);

  // A link put in place of an allowed file later does not carry the
  // permission to what it points at.
  auto picked = dir.path() / "picked.png";
  write(picked, "\x89PNG\r\n\x1a\n");
  scope.allow_file(picked);
  EXPECT_EQ(http_get(url(picked)).status, 200);
  write(dir.path() / "other.txt", "other");
  fs::remove(picked);
  fs::create_symlink(dir.path() / "other.txt", picked);
  EXPECT_EQ(http_get(url(picked)).status, 403);
}

TEST_F(FileServerTest, FolderSourceFollowsTheSettingsAtEveryRequest) {
  scope.set_folders({});
  std::mutex mutex;
  fs::path current = dir.path() / "nowhere";
  scope.set_folder_source([&] {
    std::lock_guard lock(mutex);
    return std::vector<fs::path>{current};
  });
  auto still = url(outputs / "still.png");
  EXPECT_EQ(http_get(still).status, 403);
  {
    std::lock_guard lock(mutex);
    current = outputs;
  }
  EXPECT_EQ(http_get(still).status, 200);
}

TEST_F(FileServerTest, HostHeaderMustNameTheServer) {
  auto address = url(outputs / "still.png");
  EXPECT_EQ(http_get(address, {"Host: attacker.example:" + std::to_string(server.port())}).status, 403);
  EXPECT_EQ(http_get(address, {"Host: localhost:" + std::to_string(server.port())}).status, 403);
  EXPECT_EQ(http_get(address).status, 200);
}

TEST_F(FileServerTest, CrossOriginReadsOnlyForTheAppOrigin) {
  auto address = url(outputs / "still.png");
  auto app = http_get(address, {"Origin: app://localhost"});
  EXPECT_EQ(app.headers["access-control-allow-origin"], "app://localhost");
  auto other = http_get(address, {"Origin: http://evil.example"});
  EXPECT_EQ(other.status, 200);
  EXPECT_EQ(other.headers.count("access-control-allow-origin"), 0u);
  auto preflight = testing::http_request(
      "OPTIONS", address, {"Origin: app://localhost", "Access-Control-Request-Headers: range"});
  EXPECT_EQ(preflight.status, 204);
  EXPECT_EQ(preflight.headers["access-control-allow-headers"], "Range");
}

TEST_F(FileServerTest, EmbeddedMediaUnderTheAppSegment) {
  auto r = http_get(server.base_url() + "-app/assets/banner.webm", {"Range: bytes=0-3"});
  EXPECT_EQ(r.status, 206);
  EXPECT_EQ(r.body, std::string("\x1a\x45\xdf\xa3"));
  EXPECT_EQ(r.headers["content-type"], "video/webm");
  EXPECT_EQ(http_get(server.base_url() + "-app/assets/none.webm").status, 404);
}

TEST(RandomToken, IsLongHexAndFresh) {
  auto a = random_token(), b = random_token();
  EXPECT_EQ(a.size(), 32u);
  EXPECT_EQ(a.find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_NE(a, b);
}

}  // namespace
}  // namespace zorvane::platform
