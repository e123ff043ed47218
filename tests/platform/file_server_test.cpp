/*
 * Drives a LocalFileServer over real HTTP and checks which files it lends, under which headers and
 * in which byte ranges. The fixture lays out a temporary folder, points a FileScope at its outputs
 * part and starts the server; a test then turns a path into an address with url(), fetches it and
 * compares status, headers and body. Several tests change the scope while the server runs and
 * expect the next request to follow. The word "private" is the content of a file outside the
 * outputs folder, so finding it in a refused answer means a leak.
 */
#include "platform/file_server.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <atomic>
#include <fstream>
#include <mutex>
#include <thread>

#include <fmt/format.h>

#include "support/http_fetch.h"
#include "support/temp_dir.h"

namespace zorvane::platform {
namespace {

namespace fs = std::filesystem;
using testing::http_get;

// The unnamed stream is closed at the end of its statement, so the whole file is on disk before
// the caller goes on; binary mode keeps the bytes as given.
void write(const fs::path& p, const std::string& bytes) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << bytes;
}

// Byte i is the digit i % 10, so a slice tells where it was cut: digits(988).substr(88, 3) is
// "890".
std::string digits(std::size_t n) {
  std::string s;
  for (std::size_t i = 0; i < n; ++i) s.push_back(static_cast<char>('0' + i % 10));
  return s;
}

const std::uint8_t kWebm[] = {0x1a, 0x45, 0xdf, 0xa3, 0x9f, 0x42, 0x86,
                              0x81, 0x01, 'w',  'e',  'b',  'm'};
const EmbeddedAsset kAssets[] = {{"/assets/banner.webm", "video/webm", kWebm}};

class FileServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    outputs = dir.path() / "outputs";
    // The length 12 must be given because the text starts with zero bytes, where a plain
    // conversion would stop. The literal is split because the f of ftyp would otherwise be read as
    // a digit of the hex escape. 12 bytes of header and 988 digits make 1000, so digit k lies at
    // file offset k + 12.
    write(outputs / "clip one.mp4", std::string("\0\0\0\x18"
                                                "ftypisom",
                                                12) +
                                        digits(988));
    write(outputs / "still.png", "\x89PNG\r\n\x1a\nrest");
    write(dir.path() / "secret.txt", "private");
    scope.set_folders({outputs});
    ASSERT_TRUE(server.start());
  }

  // Percent-encodes each byte outside letters, digits and ". - _", so "clip one.mp4" becomes
  // "clip%20one.mp4". The leading "/" of the path is dropped and put back by the loop, which is
  // why the result follows the base address with a single slash.
  std::string url(const fs::path& p) const {
    std::string out = server.base_url();
    for (const auto& c : p.relative_path()) {
      out += '/';
      // Unsigned, because std::isalnum is undefined for negative values and a byte such as 0xC3
      // must print as %C3.
      for (unsigned char ch : c.string()) {
        if (std::isalnum(ch) || ch == '.' || ch == '-' || ch == '_')
          out.push_back(static_cast<char>(ch));
        else
          out += fmt::format("%{:02X}", ch);
      }
    }
    return out;
  }

  // Members are built in this order and destroyed in reverse: the server goes first, while the
  // scope it consults still exists.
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
  auto doubled =
      server.base_url() + "/" + url(outputs / "still.png").substr(server.base_url().size());
  EXPECT_EQ(http_get(doubled).status, 200);
}

TEST_F(FileServerTest, SingleRangeGivesPartialContent) {
  auto r = http_get(url(outputs / "clip one.mp4"), {"Range: bytes=100-199"});
  EXPECT_EQ(r.status, 206);
  // The range is inclusive and starts 12 bytes before the matching digit: offset 100 is digit 88,
  // and 100 to 199 is 100 bytes.
  EXPECT_EQ(r.body, digits(988).substr(88, 100));
  EXPECT_EQ(r.headers["content-range"], "bytes 100-199/1000");
  auto tail = http_get(url(outputs / "clip one.mp4"), {"Range: bytes=990-"});
  EXPECT_EQ(tail.status, 206);
  // An open range runs to the last byte, 999, which leaves 990 to 999.
  EXPECT_EQ(tail.body.size(), 10u);
}

TEST_F(FileServerTest, SeveralRangesAreMultipart) {
  auto r = http_get(url(outputs / "clip one.mp4"), {"Range: bytes=0-3,500-509"});
  EXPECT_EQ(r.status, 206);
  EXPECT_TRUE(r.headers["content-type"].starts_with("multipart/byteranges; boundary="))
      << r.headers["content-type"];
  EXPECT_NE(r.body.find("Content-Range: bytes 0-3/1000"), std::string::npos);
  EXPECT_NE(r.body.find("Content-Range: bytes 500-509/1000"), std::string::npos);
  // File offset 500 is digit 488, after the 12 bytes of header.
  EXPECT_NE(r.body.find(digits(988).substr(488, 10)), std::string::npos);
}

// Ranges are streamed from the file whatever they add up to; too many, or
// none within the file, are refused with 416.
TEST_F(FileServerTest, RangesAreStreamedAndBoundedAndCheckedAgainstTheFile) {
  // Two whole copies of a 40 MiB file: more than any body kept in memory.
  const fs::path big = outputs / "long.mp4";
  write(big, std::string("\0\0\0\x18"
                         "ftypisom",
                         12));
  // Growing the file fills it with zeros, so 40 MiB (41943040 bytes) need not be written out; only
  // the signature is real content.
  fs::resize_file(big, 40u << 20);
  auto twice = http_get(url(big), {"Range: bytes=0-,0-"});
  EXPECT_EQ(twice.status, 206);
  EXPECT_TRUE(twice.headers["content-type"].starts_with("multipart/byteranges; boundary="));
  // The announced length has to cover the boundaries and part headers as well as the two copies,
  // so it must be known before the parts are streamed.
  EXPECT_EQ(twice.headers["content-length"], std::to_string(twice.body.size()));
  EXPECT_GT(twice.body.size(), std::size_t{80} << 20);
  const std::string part_header = "Content-Range: bytes 0-41943039/41943040";
  const auto first = twice.body.find(part_header);
  // Must stop the test here: npos + 1 wraps to 0, and the next search would start over from the
  // beginning.
  ASSERT_NE(first, std::string::npos);
  EXPECT_NE(twice.body.find(part_header, first + 1), std::string::npos);
  EXPECT_TRUE(twice.body.ends_with("--\r\n"));

  struct Case {
    std::string range;
    long status;
    std::string body;  // of a 206 with one range
  };
  // Builds 0-0 up to 16-16. Each range lies within the file, so the refusal can only come from
  // their number; the test fixes that 17 are too many, not where the limit lies.
  std::string seventeen = "Range: bytes=0-0";
  for (int i = 1; i < 17; ++i) seventeen += "," + std::to_string(i) + "-" + std::to_string(i);
  // The file's last offset is 999, so a start of 1000 is already outside. In the third case
  // 2000-2010 is dropped and 996- remains: offset 996 is digit 984, giving the four bytes "4567".
  const Case cases[] = {
      {"Range: bytes=1000-1100", 416, ""},                            // starts at the end
      {"Range: bytes=5000-,6000-7000", 416, ""},                      // none within the file
      {"Range: bytes=2000-2010,996-", 206, digits(988).substr(984)},  // the one that fits
      {seventeen, 416, ""},
  };
  for (const Case& c : cases) {
    auto r = http_get(url(outputs / "clip one.mp4"), {c.range});
    EXPECT_EQ(r.status, c.status) << c.range;
    if (c.status == 416) {
      EXPECT_EQ(r.headers["content-range"], "bytes */1000") << c.range;
    } else {
      // With one range left the answer is plain, not multipart, so the body can be compared
      // directly.
      EXPECT_EQ(r.body, c.body) << c.range;
    }
  }
}

// A file swapped for a link between the check and the open must not be
// served: the opened file is what the scope judges.
TEST_F(FileServerTest, ALinkSwappedInDuringRequestsNeverServesItsTarget) {
  const fs::path allowed = outputs / "swap.png", link = outputs / "swap-link";
  const fs::path real_png = outputs / "real.png";
  write(real_png, "\x89PNG\r\n\x1a\nrest");
  fs::create_symlink(dir.path() / "secret.txt", link);
  std::atomic<bool> stop{false};
  std::thread swapper([&] {
    // Flips between the allowed picture and a link to the secret, each
    // put in place at once by a rename.
    const fs::path staged = outputs / "staged";
    // Each rename moves the staged name away, which leaves it free for copy_symlink; that call
    // fails when its target exists.
    while (!stop) {
      fs::copy_file(real_png, staged, fs::copy_options::overwrite_existing);
      fs::rename(staged, allowed);
      fs::copy_symlink(link, staged);
      fs::rename(staged, allowed);
    }
  });
  // Requests made before the first rename, or while the link is in place, may be refused and are
  // simply not counted as served.
  int leaks = 0, served = 0;
  for (int i = 0; i < 3000; ++i) {
    auto r = http_get(url(allowed));
    if (r.body.find("private") != std::string::npos) ++leaks;
    if (r.status == 200) ++served;
  }
  // Must come before the join, or the loop never ends. Nothing between the thread's start and its
  // join may return early, since destroying a joinable std::thread ends the program.
  stop = true;
  swapper.join();
  EXPECT_EQ(leaks, 0);
  EXPECT_GT(served, 0);  // the race was on
}

// A folder of the scope lends its media files only, so a folder setting of
// "/" does not open the disk; a file admitted on its own may be any file.
TEST_F(FileServerTest, AFolderLendsOnlyRegularMediaFiles) {
  scope.set_folders({"/"});
  write(dir.path() / "models" / "face_landmarker.task", "model");
  ASSERT_EQ(::mkfifo((outputs / "pipe.mp4").c_str(), 0600), 0);
  const struct {
    fs::path file;
    long status;
  } cases[] = {
      {outputs / "still.png", 200},
      {outputs / "clip one.mp4", 200},
      {dir.path() / "models" / "face_landmarker.task", 200},
      {dir.path() / "secret.txt", 403},
      {"/etc/passwd", 403},
      {outputs / "pipe.mp4", 403},  // no regular file (and no wait for a writer)
  };
  for (const auto& c : cases) EXPECT_EQ(http_get(url(c.file)).status, c.status) << c.file;
  // Shows the two kinds of permission apart: the same file was refused under the folder "/" and is
  // served once admitted by itself.
  scope.allow_file(dir.path() / "secret.txt");
  EXPECT_EQ(http_get(url(dir.path() / "secret.txt")).body, "private");
}

TEST_F(FileServerTest, RefusesWhatTheScopeDoesNotHold) {
  fs::create_symlink(dir.path() / "secret.txt", outputs / "link.txt");
  fs::create_directory_symlink(dir.path(), outputs / "up");
  struct Case {
    std::string address;
    long status;
  };
  const std::string base = server.base_url();
  // Refusals differ on purpose: 403 for a file that the scope does not hold, 404 for an absent
  // file, a folder or a wrong token, 400 for an escape that cannot be decoded. The ".." step is
  // written by hand because url() leaves dots as they are.
  const Case cases[] = {
      {url(dir.path() / "secret.txt"), 403},       // outside every folder
      {url(outputs / "link.txt"), 403},            // link leading out
      {url(outputs / "up" / "secret.txt"), 403},   // folder link leading out
      {url(outputs) + "/%2E%2E/secret.txt", 403},  // encoded ".." step
      {url(outputs / "missing.mp4"), 404},         // inside, absent
      {url(outputs), 404},                         // a folder is no file
      {"http://127.0.0.1:" + std::to_string(server.port()) + "/wrong" +
           url(outputs / "still.png").substr(base.size()),
       404},  // wrong token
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
  // Replaces the folder list rather than adding to it, so the folder given in SetUp is gone.
  scope.set_folders({});  // settings moved the outputs elsewhere
  EXPECT_EQ(http_get(url(outputs / "still.png")).status, 403);

  // A link put in place of an allowed file later does not carry the
  // permission to what it points at.
  auto picked = dir.path() / "picked.png";
  write(picked, "\x89PNG\r\n\x1a\n");
  scope.allow_file(picked);
  // Proves the permission is in force first, so the 403 below can only be due to the swapped link.
  // No folder is set by now, so single files do not depend on one.
  EXPECT_EQ(http_get(url(picked)).status, 200);
  write(dir.path() / "other.txt", "other");
  fs::remove(picked);
  fs::create_symlink(dir.path() / "other.txt", picked);
  EXPECT_EQ(http_get(url(picked)).status, 403);
}

TEST_F(FileServerTest, FolderSourceFollowsTheSettingsAtEveryRequest) {
  // Clears the folder from SetUp, so only the source can admit the picture.
  scope.set_folders({});
  std::mutex mutex;
  fs::path current = dir.path() / "nowhere";
  // The callback holds references to locals of this test while the server outlives them in the
  // fixture, so no request may be made after the body ends.
  scope.set_folder_source([&] {
    std::lock_guard lock(mutex);
    return std::vector<fs::path>{current};
  });
  auto still = url(outputs / "still.png");
  EXPECT_EQ(http_get(still).status, 403);
  {
    // The lock is released before the request; held across it, the callback could wait for the
    // lock while the test waits for the answer.
    std::lock_guard lock(mutex);
    current = outputs;
  }
  EXPECT_EQ(http_get(still).status, 200);
}

TEST_F(FileServerTest, HostHeaderMustNameTheServer) {
  auto address = url(outputs / "still.png");
  // Both refused hosts carry the right port, so the name alone decides; even localhost is not
  // accepted in place of the address in base_url().
  EXPECT_EQ(http_get(address, {"Host: attacker.example:" + std::to_string(server.port())}).status,
            403);
  EXPECT_EQ(http_get(address, {"Host: localhost:" + std::to_string(server.port())}).status, 403);
  EXPECT_EQ(http_get(address).status, 200);
}

TEST_F(FileServerTest, CrossOriginReadsOnlyForTheAppOrigin) {
  auto address = url(outputs / "still.png");
  auto app = http_get(address, {"Origin: app://localhost"});
  EXPECT_EQ(app.headers["access-control-allow-origin"], "app://localhost");
  auto other = http_get(address, {"Origin: http://evil.example"});
  // A foreign origin still gets its answer; without the allow header it is the browser that keeps
  // the page from reading it.
  EXPECT_EQ(other.status, 200);
  // Uses count() because operator[] would give an empty value for a missing header.
  EXPECT_EQ(other.headers.count("access-control-allow-origin"), 0u);
  auto preflight = testing::http_request(
      "OPTIONS", address, {"Origin: app://localhost", "Access-Control-Request-Headers: range"});
  EXPECT_EQ(preflight.status, 204);
  EXPECT_EQ(preflight.headers["access-control-allow-headers"], "Range");
}

TEST_F(FileServerTest, EmbeddedMediaUnderTheAppSegment) {
  // The suffix extends the token's own path segment, so embedded assets live beside the files, not
  // below them, and need the same token.
  auto r = http_get(server.base_url() + "-app/assets/banner.webm", {"Range: bytes=0-3"});
  EXPECT_EQ(r.status, 206);
  EXPECT_EQ(r.body, std::string("\x1a\x45\xdf\xa3"));
  EXPECT_EQ(r.headers["content-type"], "video/webm");
  EXPECT_EQ(http_get(server.base_url() + "-app/assets/none.webm").status, 404);
}

TEST(RandomToken, IsLongHexAndFresh) {
  auto a = random_token(), b = random_token();
  // 32 hex digits carry 128 bits.
  EXPECT_EQ(a.size(), 32u);
  EXPECT_EQ(a.find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_NE(a, b);
}

}  // namespace
}  // namespace zorvane::platform
