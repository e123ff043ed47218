// The release description and the rules a downloaded package must meet
// before anything of it is unpacked.

#include "updater/release_feed.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/files.h"
#include "support/minisign_key.h"
#include "support/temp_dir.h"

namespace zorvane::updater {
namespace {

using ::testing::HasSubstr;

TEST(ReleaseFeed, ReadsTheReleaseDescription) {
  // The unknown field "extra" must be ignored, so that the feed can gain fields without breaking
  // installed apps.
  auto full = parse_release_description(
      R"({"version":"0.5.0","notes":"n","date":"2027-01-02T03:04:05Z","url":"u","signature":"s","extra":1})");
  ASSERT_TRUE(full) << full.error();
  EXPECT_EQ(full->version, "0.5.0");
  EXPECT_EQ(full->notes, "n");
  EXPECT_TRUE(full->date);
  // Notes given as null and a date left out both read as absent, not as errors.
  auto bare =
      parse_release_description(R"({"version":"0.5.0","notes":null,"url":"u","signature":"s"})");
  ASSERT_TRUE(bare) << bare.error();
  EXPECT_FALSE(bare->notes);
  EXPECT_FALSE(bare->date);

  // Version, url and signature are needed. The version must be full SemVer, so "v0.5" fails for
  // its letter as well as its missing third number, and the error repeats the value.
  struct Case {
    const char* text;
    const char* error;
  } cases[] = {
      {R"({"version":"0.5.0","signature":"s"})", "latest.json: missing field `url`"},
      {R"({"version":"v0.5","url":"u","signature":"s"})", "latest.json: version v0.5: "},
      {"<html>", "latest.json: "},
  };
  for (const Case& c : cases) {
    auto read = parse_release_description(c.text);
    ASSERT_FALSE(read) << c.text;
    EXPECT_THAT(read.error(), HasSubstr(c.error)) << c.text;
  }
}

// The signed version counts, not the announced one: it sits in the trusted comment, which the
// signature covers, while the feed itself is plain JSON.
TEST(ReleaseFeed, PackageMustCarryTheAnnouncedNewerVersion) {
  const testing::MinisignKey key;
  const std::string package = "package bytes";
  // Announced version and signed comment are separate arguments so that they can disagree. The
  // signature always fits the untouched package.
  auto release_signed = [&](std::string announced, std::string comment) {
    ReleaseHandle r;
    r.version = std::move(announced);
    r.signature = key.sign_base64(package, comment);
    return r;
  };
  // The cases go through the rules in turn: signature, a "version:" entry among the tab-separated
  // parts of the comment, equality with the announced version, and then newer than 0.4.0. Signed
  // 0.3.0 announced as 0.5.0 stops at the third; announced as 0.3.0 it passes that and stops at
  // the fourth, as does 0.4.0 itself.
  struct Case {
    const char* name;
    ReleaseHandle release;
    std::string bytes;
    std::string error;  // empty: accepted
  } cases[] = {
      {"good", release_signed("0.5.0", "timestamp:1\tversion:0.5.0\thashed"), package, ""},
      {"tampered package", release_signed("0.5.0", "version:0.5.0"), package + "!",
       "signature verification failed: the signature does not match the data"},
      {"no signed version", release_signed("0.5.0", "timestamp:1\tfile:pkg.tar.gz"), package,
       std::string(kUnsignedVersionText)},
      {"older package announced as newer", release_signed("0.5.0", "version:0.3.0"), package,
       "The update was signed for version 0.3.0 but the update endpoint announced version 0.5.0. "
       "The endpoint response may have been tampered with to force installing a different "
       "release."},
      {"older package announced as itself", release_signed("0.3.0", "version:0.3.0"), package,
       "the update package is for version 0.3.0, which is not newer than the running version "
       "0.4.0"},
      {"same version", release_signed("0.4.0", "version:0.4.0"), package,
       "which is not newer than the running version 0.4.0"},
      {"another key",
       [&] {
         // Built by hand because release_signed uses the trusted key; the version is right, so
         // only the key is at fault.
         ReleaseHandle r;
         r.version = "0.5.0";
         r.signature = testing::MinisignKey().sign_base64(package, "version:0.5.0");
         return r;
       }(),
       package, "signature verification failed: "},
  };
  testing::TempDir dir;
  for (const Case& c : cases) {
    testing::write_test_file(dir.path() / "package", c.bytes);
    auto verified =
        verify_update_package(dir.path() / "package", c.release, key.public_key_base64(), "0.4.0");
    if (c.error.empty()) {
      EXPECT_TRUE(verified) << c.name << ": " << verified.error();
    } else {
      ASSERT_FALSE(verified) << c.name;
      EXPECT_THAT(verified.error(), HasSubstr(c.error)) << c.name;
    }
  }
}

TEST(ReleaseFeed, FeedMustBeSecureOrOnThisMachine) {
  for (const char* ok : {"https://downloads.example/latest.json", "HTTPS://x/latest.json",
                         "http://127.0.0.1:8080/latest.json", "http://localhost/latest.json",
                         "http://[::1]:9/latest.json"}) {
    EXPECT_TRUE(check_secure_endpoint(ok)) << ok;
  }
  // The whole host has to match: 127.0.0.1.example merely begins like the local address and can
  // belong to another machine.
  for (const char* bad : {"http://downloads.example/latest.json",
                          "http://127.0.0.1.example/latest.json", "ftp://x/latest.json"}) {
    auto checked = check_secure_endpoint(bad);
    ASSERT_FALSE(checked) << bad;
    EXPECT_EQ(checked.error(), kInsecureEndpointText);
  }
}

}  // namespace
}  // namespace zorvane::updater
