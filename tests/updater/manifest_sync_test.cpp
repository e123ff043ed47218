// Which catalogue is taken: signatures first, replay refusal, floor-only
// acceptance, and the cache that carries a manifest across restarts.

#include "updater/manifest_sync.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "catalog/semver.h"
#include "support/files.h"
#include "support/log_capture.h"
#include "support/minisign_key.h"
#include "support/scoped_env.h"
#include "support/signed_manifest.h"
#include "support/temp_dir.h"
#include "updater/update_address.h"

namespace zorvane::updater {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

// GoogleTest builds a new fixture for each test, so each test has its own folder and its own
// trusted key. cache() only joins a path; the folder comes into being when a test or
// save_manifest_cache writes into it.
struct CacheFixture : ::testing::Test {
  testing::TempDir dir;
  testing::MinisignKey key;
  std::filesystem::path cache() const { return dir.path() / "manifest-cache"; }

  // Writes both files directly instead of through save_manifest_cache, so a test can pair bytes
  // with a signature that does not belong to them.
  void put_in_cache(const std::string& bytes, const std::string& signature) {
    testing::write_test_file(cache() / "manifest.json", bytes);
    testing::write_test_file(cache() / "manifest.json.sig", signature);
  }
  // The running app is fixed at 0.4.0, and the minimum versions in the cases below are chosen
  // around that number. Only what this fixture's key signed can pass.
  CatalogState start() {
    return load_catalog_at_startup("0.4.0", key.public_key_base64(), cache());
  }
};

// Each cached manifest here carries a good signature, so the cases differ only in what is decided
// after that check. The results are measured against the built-in catalogue: revision 10, floor
// 0.2.1, pellum 0.5.25.
TEST_F(CacheFixture, StartUpJudgesTheCachedManifest) {
  // Two questions are kept apart: whether the revision may count, and whether the catalogue fits
  // this app. {12, "9.0.0", "0.5.0"} passes the first, since 12 is not below 10, so revision and
  // floor rise to 12 and 0.5.0. It fails the second, since 0.4.0 is below 9.0.0, so the built-in
  // catalogue stays. Revision 9 fails the first question and changes nothing. The minimum
  // 0.4.0-rc.1 is met because a pre-release sorts below its release.
  struct Case {
    const char* name;
    // In order: revision, minimum app version, floor, pellum version, and whether the catalogue
    // part can be read. Cases that give only three values rely on the default pellum version,
    // 0.5.30.
    testing::ManifestSpec spec;
    CatalogSource source;
    std::uint32_t revision;
    const char* floor;
    const char* warning;  // nullptr: none
  } cases[] = {
      {"same revision, app meets its minimum",
       {10, "0.4.0", "0.3.0"},
       CatalogSource::cache,
       10,
       "0.3.0",
       nullptr},
      {"pre-release minimum",
       {12, "0.4.0-rc.1", "0.2.1"},
       CatalogSource::cache,
       12,
       "0.2.1",
       nullptr},
      {"older revision",
       {9, "0.4.0", "0.2.1"},
       CatalogSource::embedded,
       10,
       "0.2.1",
       "warning ignoring cached manifest: replay: manifest_version 9 is older than accepted 10"},
      {"meant for newer apps",
       {12, "9.0.0", "0.5.0"},
       CatalogSource::embedded,
       12,
       "0.5.0",
       nullptr},
      {"unparsable minimum",
       {12, "latest", "0.5.0"},
       CatalogSource::embedded,
       12,
       "0.5.0",
       nullptr},
      {"unreadable catalogue",
       {13, "0.4.0", "0.6.0", "0.5.30", false},
       CatalogSource::embedded,
       13,
       "0.6.0",
       "warning manifest r13 catalog not readable by this app (invalid type: integer `7`, "
       "expected a sequence at line"},
  };
  for (const Case& c : cases) {
    // The very bytes that go into the cache are the ones signed; serializing the spec a second
    // time would tie the test to both runs giving identical text.
    const std::string bytes = testing::manifest_bytes(c.spec);
    put_in_cache(bytes, key.sign_base64(bytes));
    // Must exist before start() so that it sees the lines logged there; a new one per case keeps
    // the count of lines to that case.
    testing::LogCapture log("updater");
    const CatalogState state = start();
    EXPECT_EQ(state.source, c.source) << c.name;
    EXPECT_EQ(state.accepted_revision, c.revision) << c.name;
    EXPECT_EQ(state.effective_floor, c.floor) << c.name;
    // The pellum version shows which catalogue is really held, independent of the source label:
    // 0.5.30 comes from the cached manifest, 0.5.25 from the built-in one.
    EXPECT_EQ(state.manifest.engines.pellum.version,
              c.source == CatalogSource::cache ? "0.5.30" : "0.5.25")
        << c.name;
    if (c.warning) {
      // Asserted, not expected, because the next line reads lines()[0], which does not exist if
      // nothing was logged.
      ASSERT_EQ(log.lines().size(), 1u) << c.name;
      EXPECT_THAT(log.lines()[0], HasSubstr(c.warning)) << c.name;
    } else {
      EXPECT_THAT(log.lines(), IsEmpty()) << c.name;
    }
    // Start-up never writes the cache.
    EXPECT_EQ(testing::read_test_file(cache() / "manifest.json"), bytes) << c.name;
  }
}

// Nothing in a refused pair may count, not even its revision or floor, so the state stays at the
// built-in revision 10 with a single warning naming the step that failed.
TEST_F(CacheFixture, DamagedOrMissingCacheGivesTheBuiltInCatalogue) {
  const std::string bytes = testing::manifest_bytes({});
  // The added space is harmless to a JSON parser, so only the signature can catch that change. The
  // truncated manifest is signed over its own 40 bytes, which lets it pass the signature and fail
  // later, in the parser.
  struct Case {
    const char* name;
    std::string bytes, signature;
    const char* warning;
  } cases[] = {
      {"one byte changed", bytes + " ", key.sign_base64(bytes),
       "ignoring cached manifest: signature: signature verification failed: "},
      {"another key", bytes, testing::MinisignKey().sign_base64(bytes),
       "ignoring cached manifest: signature: signature verification failed: "},
      {"signature not base64", bytes, "not base64!",
       "ignoring cached manifest: signature: signature is not valid base64: "},
      {"truncated manifest", bytes.substr(0, 40), key.sign_base64(bytes.substr(0, 40)),
       "ignoring cached manifest: parse: "},
  };
  for (const Case& c : cases) {
    put_in_cache(c.bytes, c.signature);
    testing::LogCapture log("updater");
    const CatalogState state = start();
    EXPECT_EQ(state.source, CatalogSource::embedded) << c.name;
    EXPECT_EQ(state.accepted_revision, 10u) << c.name;
    ASSERT_EQ(log.lines().size(), 1u) << c.name;
    EXPECT_THAT(log.lines()[0], HasSubstr(c.warning)) << c.name;
  }

  // A missing signature file, or one that is not UTF-8, is no cache at all.
  std::filesystem::remove(cache() / "manifest.json.sig");
  // The manifest.json of the last case is still in place, only its signature is gone. One capture
  // spans both starts below, so neither may log a warning.
  testing::LogCapture log("updater");
  EXPECT_EQ(start().source, CatalogSource::embedded);
  // The bytes 0xff and 0xfe never occur in UTF-8 text.
  testing::write_test_file(cache() / "manifest.json.sig", "\xff\xfe");
  EXPECT_EQ(start().source, CatalogSource::embedded);
  EXPECT_THAT(log.lines(), IsEmpty());
}

// The state returned by one call is handed to the next, as in a running app: built-in r10, then
// r13 for its floor only, then r12 refused, then r13 in full.
TEST_F(CacheFixture, AcceptedRevisionOnlyRisesDuringARun) {
  const std::string pub = key.public_key_base64();
  // Signs each spec with the trusted key, so a refusal can only come from the rules behind the
  // signature check. No cache folder is involved.
  auto adopt = [&](const CatalogState& current, const testing::ManifestSpec& spec) {
    const std::string bytes = testing::manifest_bytes(spec);
    return adopt_signed_manifest(current, "0.4.0", pub, bytes, key.sign_base64(bytes),
                                 CatalogSource::remote);
  };
  // A floor-only header raises the revision, which then keeps r12 out.
  auto floor_only = adopt(embedded_catalog_state(), {13, "9.0.0", "0.5.0"});
  // The app at 0.4.0 does not meet 9.0.0, so the catalogue stays built in, yet revision 13 is
  // remembered.
  ASSERT_TRUE(floor_only) << floor_only.error();
  EXPECT_EQ(floor_only->source, CatalogSource::embedded);
  // This manifest suits the app and is newer than the built-in r10; only the remembered 13 keeps
  // it out.
  auto older = adopt(*floor_only, {12, "0.4.0", "0.2.1"});
  ASSERT_FALSE(older);
  EXPECT_EQ(older.error(), "replay: manifest_version 12 is older than accepted 13");
  // An equal revision is no replay. The same number 13, now with a minimum the app meets, replaces
  // the catalogue.
  auto equal = adopt(*floor_only, {13, "0.4.0", "0.5.0"});
  ASSERT_TRUE(equal) << equal.error();
  EXPECT_EQ(equal->source, CatalogSource::remote);
  EXPECT_EQ(equal->manifest.engines.pellum.version, "0.5.30");
}

TEST_F(CacheFixture, SavesBothFilesAndNamesTheFailingStep) {
  ASSERT_TRUE(save_manifest_cache(cache(), "bytes", "sig"));
  // The second save must replace files that already exist, not merely create them.
  ASSERT_TRUE(save_manifest_cache(cache(), "new bytes", "new sig"));
  auto cached = read_manifest_cache(cache());
  ASSERT_TRUE(cached);
  EXPECT_EQ(cached->bytes, "new bytes");
  EXPECT_EQ(cached->signature, "new sig");
  // A leftover temporary file would mean that its content was not moved to the final name.
  EXPECT_FALSE(std::filesystem::exists(cache() / "manifest.json.tmp"));

  // A file where the folder must go.
  testing::write_test_file(dir.path() / "blocked");
  // "blocked" is a plain file, so no folder can be created below it and the save fails at its
  // first step.
  auto no_dir = save_manifest_cache(dir.path() / "blocked" / "cache", "b", "s");
  ASSERT_FALSE(no_dir);
  EXPECT_THAT(no_dir.error(), ::testing::StartsWith("cache dir: "));

  // A folder where the signature must go: the new manifest stays beside the
  // old signature, and the next start refuses the pair.
  const std::string bytes = testing::manifest_bytes({});
  put_in_cache(testing::manifest_bytes({10}), key.sign_base64(testing::manifest_bytes({10})));
  std::filesystem::remove(cache() / "manifest.json.sig");
  // A file cannot be renamed onto a folder, so this stops the save at the signature and nowhere
  // earlier.
  std::filesystem::create_directories(cache() / "manifest.json.sig" / "inside");
  auto blocked = save_manifest_cache(cache(), bytes, key.sign_base64(bytes));
  ASSERT_FALSE(blocked);
  // The search for ": " starts at 7, the length of "rename ", and the cut drops the system's
  // reason, leaving the step and its path to compare.
  EXPECT_EQ(blocked.error().substr(0, blocked.error().find(": ", 7)),
            "rename " + (cache() / "manifest.json.sig").string());
  // The manifest is put in place before the signature, so a failure between the two leaves new
  // bytes on disk.
  EXPECT_EQ(testing::read_test_file(cache() / "manifest.json"), bytes);

  std::filesystem::remove_all(cache() / "manifest.json.sig");
  // Swaps the blocking folder for the old signature, giving the pair an interrupted save leaves
  // behind: new manifest, signature of the old one.
  testing::write_test_file(cache() / "manifest.json.sig",
                           key.sign_base64(testing::manifest_bytes({10})));
  testing::LogCapture log("updater");
  EXPECT_EQ(start().source, CatalogSource::embedded);
  ASSERT_EQ(log.lines().size(), 1u);
  EXPECT_THAT(log.lines()[0], HasSubstr("ignoring cached manifest: signature: "));
}

TEST(UpdateAddress, OverrideFromTheEnvironment) {
  struct Case {
    const char* value;  // nullptr: unset
    std::optional<std::string> override_base;
    std::string manifest_url;
  } cases[] = {
      {nullptr, std::nullopt, std::string(kBuiltInUpdateBase) + "/manifest/v1/manifest.json"},
      {"   ", std::nullopt, std::string(kBuiltInUpdateBase) + "/manifest/v1/manifest.json"},
      {" http://127.0.0.1:8080// ", "http://127.0.0.1:8080",
       "http://127.0.0.1:8080/manifest/v1/manifest.json"},
      {"///", "", "/manifest/v1/manifest.json"},
  };
  for (const Case& c : cases) {
    testing::ScopedEnv env;
    // The variable is set or removed explicitly in each round, so a value from the caller's
    // environment cannot reach the unset case.
    if (c.value)
      env.set("ZORVANE_UPDATE_BASE_URL", c.value);
    else
      env.unset("ZORVANE_UPDATE_BASE_URL");
    // A null char pointer must not be streamed, hence the word "unset" for that case.
    EXPECT_EQ(read_update_base_override(), c.override_base) << (c.value ? c.value : "unset");
    EXPECT_EQ(build_manifest_url(), c.manifest_url);
  }
}

TEST(SemVer, VersionBelowIncludesBuildMetadata) {
  // The comparison is strict, so equal versions are not below each other, and numbers compare as
  // numbers: 0.10.0 is above 0.9.0. Build metadata, which SemVer precedence ignores, does count
  // here: none sorts below some, and b.9 below b.10. If either side does not parse, as with
  // "v0.5.0" or "junk", the answer is false.
  struct Case {
    const char* a;
    const char* b;
    bool below;
  } cases[] = {
      {"0.4.0", "0.5.0", true},          {"0.4.0", "0.4.0", false},
      {"0.4.0-rc.1", "0.4.0", true},     {"0.4.0", "0.4.0-rc.1", false},
      {"0.4.0+b.9", "0.4.0+b.10", true}, {"0.4.0", "0.4.0+b", true},
      {"0.4.0", "v0.5.0", false},        {"junk", "0.5.0", false},
      {"0.10.0", "0.9.0", false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(catalog::is_version_below(c.a, c.b), c.below) << c.a << " " << c.b;
}

}  // namespace
}  // namespace zorvane::updater
