// The manifest sync and the Linux updater component against a loopback
// update server: signed manifests, the release description, packages with
// good and bad signatures, and the install hand-over (stubbed here; the
// real exec is shown through the command runner).

#include "updater/linux_updater.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>

#include "catalog/embedded_manifest.h"
#include "support/files.h"
#include "support/log_capture.h"
#include "support/loopback_server.h"
#include "support/minisign_key.h"
#include "support/program_output.h"
#include "support/recording_event_sink.h"
#include "support/scoped_env.h"
#include "support/signed_manifest.h"
#include "support/tar_writer.h"
#include "support/temp_dir.h"
#include "updater/app_update.h"

namespace zorvane::updater {
namespace {

namespace fs = std::filesystem;
using ::testing::Contains;
using ::testing::HasSubstr;

using testing::run_program;
using testing::stand_in_program;

// Runs the actual manifest sync, download, signature check and unpacking against a local server,
// replacing just the final exec. The updater is again the last member, so it is destroyed before
// the server and folders it works with.
struct ServerFixture : ::testing::Test {
  testing::LoopbackServer server;
  testing::MinisignKey key;
  testing::TempDir dir;
  testing::ScopedEnv env;
  std::shared_ptr<testing::RecordingEventSink> events =
      std::make_shared<testing::RecordingEventSink>();
  handles::WorkGate gate;
  // The catalog that the rest of the program would read. Tests look in here to see whether a
  // manifest was really adopted, beyond what the status claims.
  std::shared_ptr<runtime::Guarded<catalog::RemoteManifest>> shared =
      std::make_shared<runtime::Guarded<catalog::RemoteManifest>>(
          catalog::build_embedded_manifest(), "Manifest lock poisoned");
  ProgramLocation program{dir.path() / "zorvane", "zorvane-ai-studio", {}};
  std::vector<std::string> relaunched;  // what the new program printed at the hand-over
  std::unique_ptr<AppUpdater> updater;

  void SetUp() override {
    // Sends the manifest, release description and package requests to the local server, so the
    // configured endpoint below is not contacted.
    env.set("ZORVANE_UPDATE_BASE_URL", server.base_url() + "/");
    // A small program that prints its version. Running it later tells whether the installed folder
    // still holds 0.4.0.
    testing::write_test_file(program.folder / "zorvane-ai-studio", stand_in_program("0.4.0"));
    // Without the execute permission the test could not run it.
    fs::permissions(program.folder / "zorvane-ai-studio", fs::perms::owner_all);
    make(key.public_key_base64());
  }
  // Gives a fresh updater with no known release, while the cache folder, shared catalog, gate and
  // server contents carry over from the previous one. An absent or empty key turns updates off.
  void make(std::optional<std::string> public_key) {
    AppUpdaterOptions o;
    o.current_version = "0.4.0";
    o.cache_dir = dir.path() / "manifest-cache";
    o.public_key = std::move(public_key);
    o.configured_endpoint = "https://downloads.invalid/latest.json";
    o.gate = gate;
    o.shared_catalog = shared;
    o.catalog = embedded_catalog_state();
    o.app.events = events;
    o.make_component = linux_updater_factory(
        program, [this](const fs::path& exe, const std::vector<std::string>&) -> Status {
          // Runs the new program to record its version, then reports failure. A real exec would
          // replace the test process, so the tests see the path taken when the hand-over fails.
          relaunched.push_back(run_program(exe));
          return fail("stand-in exec");
        });
    updater = std::make_unique<AppUpdater>(std::move(o));
  }

  void serve_manifest(const testing::ManifestSpec& spec) {
    const std::string bytes = testing::manifest_bytes(spec);
    server.serve("/manifest/v1/manifest.json", {.body = bytes});
    // The spaces and the newline around the signature are deliberate: the sync has to trim them
    // before decoding.
    server.serve("/manifest/v1/manifest.json.sig", {.body = "  " + key.sign_base64(bytes) + "\n"});
  }
  std::string package(std::string_view version) {
    return testing::make_tar_gz({{"zorvane-ai-studio", stand_in_program(version), '0', 0755}});
  }
  // latest.json announcing `announced` for a package signed as `signed_as`.
  void serve_release(std::string announced, const std::string& bytes, std::string signed_as,
                     testing::Resource resource = {}, std::optional<std::uint64_t> size = {}) {
    // The bytes go into whatever resource the caller prepared, so its status, pacing or damage
    // settings still apply.
    resource.body = bytes;
    server.serve("/pkg.tar.gz", resource);
    // The version sits in the comment that the signature covers, so it cannot be edited without
    // the key. Passing different values for signed_as and announced imitates a description that
    // does not match its package.
    const std::string signature = key.sign_base64(bytes, "timestamp:1\tversion:" + signed_as);
    // The size is optional in the description, and most tests leave it out.
    const std::string size_key = size ? ",\"size\":" + std::to_string(*size) : "";
    server.serve("/latest.json",
                 {.body = "{\"version\":\"" + announced + "\",\"notes\":\"New\",\"url\":\"" +
                          server.url("/pkg.tar.gz") + "\",\"signature\":\"" + signature + "\"" +
                          size_key + "}",
                  .content_type = "application/json"});
  }
  // Downloaded packages waiting beside the program folder.
  std::vector<fs::path> package_files() const {
    // The search covers the parent of the program folder and does not descend into it.
    std::vector<fs::path> found;
    for (const auto& e : fs::directory_iterator(dir.path())) {
      if (e.path().filename().string().starts_with("zorvane.package-")) found.push_back(e.path());
    }
    return found;
  }
  std::string phase() const {
    return std::string(json::enum_name(updater->updater_status({}).phase.phase));
  }
  std::optional<std::string> message() const { return updater->updater_status({}).phase.message; }
};

TEST_F(ServerFixture, NewerSignedManifestIsAdoptedAndCachedOlderIsAReplay) {
  // Announces the version already running, so the release check finds nothing and the changes seen
  // below come from the manifest.
  serve_release("0.4.0", package("0.4.0"), "0.4.0");  // no newer release
  serve_manifest({12, "0.4.0", "0.3.0"});
  AppUpdateStatus s = updater->check_for_updates();
  EXPECT_EQ(s.catalog_source, CatalogSource::remote);
  EXPECT_EQ(s.force_update_below, "0.3.0");
  // The embedded catalog has 0.5.25 here, so 0.5.30 can only have come from the manifest.
  EXPECT_EQ(shared->lock().value()->engines.pellum.version, "0.5.30");
  EXPECT_EQ(updater->catalog_state().accepted_revision, 12u);
  const std::string cached =
      testing::read_test_file(dir.path() / "manifest-cache" / "manifest.json");
  // The cache must match byte for byte, since a signature covers exact bytes and a reformatted
  // copy would no longer verify.
  EXPECT_EQ(cached, testing::manifest_bytes({12, "0.4.0", "0.3.0"}));
  // Stored without the whitespace that the server put around it.
  EXPECT_EQ(testing::read_test_file(dir.path() / "manifest-cache" / "manifest.json.sig"),
            key.sign_base64(cached));

  // A correctly signed but older manifest changes nothing.
  serve_manifest({11, "0.4.0", "0.2.1", "0.5.29"});
  testing::LogCapture log("updater");
  s = updater->check_for_updates();
  EXPECT_THAT(log.lines(),
              Contains("warning remote manifest rejected: replay: manifest_version 11 is older "
                       "than accepted 12"));
  EXPECT_EQ(shared->lock().value()->engines.pellum.version, "0.5.30");
  EXPECT_EQ(testing::read_test_file(dir.path() / "manifest-cache" / "manifest.json"), cached);
  // The rejected manifest does not stop the release check that belongs to the same call.
  EXPECT_EQ(phase(), "idle");
}

TEST_F(ServerFixture, ManifestForNewerAppsRaisesTheFloorAndClosesTheGate) {
  serve_release("0.4.0", package("0.4.0"), "0.4.0");
  // This manifest requires app 9.0.0 while 0.4.0 is running. Its catalog is therefore not adopted
  // and the engine stays at 0.5.25, but its floor of 0.5.0 still applies and forces the update.
  serve_manifest({14, "9.0.0", "0.5.0"});
  const AppUpdateStatus s = updater->check_for_updates();
  EXPECT_TRUE(s.forced);
  EXPECT_EQ(s.force_update_below, "0.5.0");
  EXPECT_EQ(s.catalog_source, CatalogSource::embedded);
  EXPECT_EQ(shared->lock().value()->engines.pellum.version, "0.5.25");
  EXPECT_EQ(handles::check_new_work_allowed(gate).error(),
            "Zorvane is installing an update, so new work is paused.");
  // It is cached even though its catalog cannot be used by this version.
  EXPECT_EQ(testing::read_test_file(dir.path() / "manifest-cache" / "manifest.json"),
            testing::manifest_bytes({14, "9.0.0", "0.5.0"}));
}

// The cases share one updater and run in turn. After each, the catalog must still be the embedded
// one and the cache folder must not exist, so a rejected manifest leaves nothing for the next
// case.
TEST_F(ServerFixture, ManifestProblemsAreOnlyLogged) {
  serve_release("0.4.0", package("0.4.0"), "0.4.0");
  const std::string url = server.url("/manifest/v1/manifest.json");
  struct Case {
    const char* name;
    std::function<void()> arrange;
    std::string warning;
  } cases[] = {
      {"signature missing",
       [&] {
         serve_manifest({12});
         // Serving the same path again replaces the good signature that was just set up.
         server.serve("/manifest/v1/manifest.json.sig", {.status = 404});
       },
       "warning manifest fetch failed: GET " + url + ".sig: HTTP 404 Not Found"},
      {"signature not UTF-8",
       [&] {
         serve_manifest({12});
         // The bytes ff and fe never occur in UTF-8, so the text check fails before any signature
         // decoding.
         server.serve("/manifest/v1/manifest.json.sig", {.body = "\xff\xfe"});
       },
       "warning manifest fetch failed: " + url + ".sig is not UTF-8"},
      {"tampered manifest",
       [&] {
         serve_manifest({12});
         // One space added after signing is enough, because the signature covers the exact bytes.
         server.serve("/manifest/v1/manifest.json",
                      {.body = testing::manifest_bytes({12}) + " ", .content_type = "x"});
       },
       "warning remote manifest rejected: signature: signature verification failed: "},
      {"another key",
       [&] {
         const std::string bytes = testing::manifest_bytes({12});
         server.serve("/manifest/v1/manifest.json", {.body = bytes});
         server.serve("/manifest/v1/manifest.json.sig",
                      {.body = testing::MinisignKey().sign_base64(bytes)});
       },
       "warning remote manifest rejected: signature: signature verification failed: "},
  };
  for (const Case& c : cases) {
    c.arrange();
    testing::LogCapture log("updater");
    const AppUpdateStatus s = updater->check_for_updates();
    // Stops the test here if nothing was logged, because the next line reads the first entry.
    ASSERT_FALSE(log.lines().empty()) << c.name;
    EXPECT_THAT(log.lines()[0], HasSubstr(c.warning)) << c.name;
    EXPECT_EQ(s.catalog_source, CatalogSource::embedded) << c.name;
    EXPECT_FALSE(fs::exists(dir.path() / "manifest-cache")) << c.name;
  }
}

TEST_F(ServerFixture, WithoutAKeyUpdatesAreOffAndNothingIsFetched) {
  for (const std::optional<std::string>& no_key :
       {std::optional<std::string>(), std::optional<std::string>("")}) {
    make(no_key);
    // A valid manifest and a newer release are on offer, so a request that slipped through would
    // succeed and be noticed.
    serve_manifest({12});
    serve_release("0.5.0", package("0.5.0"), "0.5.0");
    const std::size_t events_before = events->named("updater-status").size();
    AppUpdateStatus s = updater->check_for_updates();
    s = updater->install_update();
    // Neither the check nor the install request reached the server. Having no key is not treated
    // as an error either: the phase stays idle and no event is sent.
    EXPECT_TRUE(server.requests().empty());
    EXPECT_FALSE(s.updates_enabled);
    EXPECT_EQ(s.phase, UpdatePhase::of(PhaseKind::idle));
    EXPECT_EQ(s.last_check_error, std::nullopt);
    EXPECT_EQ(s.catalog_source, CatalogSource::embedded);
    EXPECT_EQ(events->named("updater-status").size(), events_before);
    EXPECT_TRUE(json::to_compact(s).ends_with(R"("updatesEnabled":false})"));
  }
  make(key.public_key_base64());
  EXPECT_TRUE(updater->updater_status({}).updates_enabled);
}

TEST_F(ServerFixture, CheckDownloadAndHandOver) {
  serve_manifest({10});
  // Sending 64 bytes at a time with short pauses makes the package arrive in many pieces, which
  // gives the percentages room to climb.
  serve_release("0.5.0", package("0.5.0"), "0.5.0",
                {.pace_bytes = 64, .pace_pause = std::chrono::milliseconds(1)});
  AppUpdateStatus s = updater->check_for_updates();
  ASSERT_EQ(phase(), "available") << s.last_check_error.value_or("");
  EXPECT_EQ(s.available->notes, "New");

  // The first request downloads and verifies; the hand-over waits for the second one further down.
  s = updater->install_update();
  ASSERT_EQ(phase(), "readyToInstall") << message().value_or("");
  const auto requests = server.requests();
  EXPECT_THAT(requests.back().header("Accept"), "application/octet-stream");
  EXPECT_TRUE(relaunched.empty());
  // Percents went up to 100 in whole steps, each once.
  std::vector<double> percents;
  for (const auto& e : events->named("updater-status")) {
    auto v = json::parse(e.payload);
    if (const json::Value* p = v->find("phase")->find("percent"))
      percents.push_back(p->as_f64().value_or(-1));
  }
  ASSERT_FALSE(percents.empty());
  EXPECT_EQ(percents.front(), 0.0);
  EXPECT_EQ(percents.back(), 100.0);
  // Sorted order together with no equal neighbours means strictly rising values, so no percentage
  // was reported twice.
  EXPECT_TRUE(std::is_sorted(percents.begin(), percents.end()));
  EXPECT_EQ(std::adjacent_find(percents.begin(), percents.end()), percents.end());

  s = updater->install_update();
  // The recorded output comes from the unpacked package, so the file was extracted, was executable
  // and was the new version.
  ASSERT_EQ(relaunched, std::vector<std::string>{"zorvane-ai-studio 0.5.0\n"});
  EXPECT_EQ(s.phase, UpdatePhase::failed("could not start the new program: stand-in exec"));
  // After a failed hand-over the installed folder must still run the old version, and the flag
  // must be free again.
  EXPECT_EQ(run_program(program.folder / "zorvane-ai-studio"), "zorvane-ai-studio 0.4.0\n");
  EXPECT_FALSE(gate.update_installing->load());
}

TEST_F(ServerFixture, TamperedPiecesAreRefusedWithNothingUnpacked) {
  serve_manifest({10});
  const std::string good = package("0.5.0");
  struct Case {
    const char* name;
    std::function<void()> arrange;
    std::string error;
  } cases[] = {
      {"package changed in transit",
       [&] {
         // The signature is made over the good bytes and the server then alters the byte at offset
         // 20 on the way out.
         serve_release("0.5.0", good, "0.5.0",
                       {.wrong_byte = std::pair<std::uint64_t, char>(20, 'x')});
       },
       "signature verification failed: the signature does not match the data"},
      {"older signed package offered as the new version",
       [&] { serve_release("0.5.0", package("0.3.0"), "0.3.0"); },
       "The update was signed for version 0.3.0 but the update endpoint announced version 0.5.0."},
      {"announced version edited", [&] { serve_release("0.6.0", good, "0.5.0"); },
       "The update was signed for version 0.5.0 but the update endpoint announced version 0.6.0."},
      {"package missing", [&] { serve_release("0.5.0", good, "0.5.0", {.status = 404}); },
       "Download request failed with status: 404 Not Found"},
  };
  for (const Case& c : cases) {
    make(key.public_key_base64());
    c.arrange();
    updater->check_for_updates();
    // The check itself succeeds in each case; the trouble comes out once the package is fetched.
    ASSERT_EQ(phase(), "available") << c.name;
    testing::LogCapture log("updater");
    updater->install_update();
    EXPECT_EQ(phase(), "error") << c.name;
    EXPECT_THAT(message().value_or(""), HasSubstr(c.error)) << c.name;
    EXPECT_THAT(log.lines(), Contains(HasSubstr("warning update download failed: " + c.error)))
        << c.name;
    // No package: another request downloads again rather than installing.
    updater->install_update();
    // Had the bad package been kept, the second request would have gone to the hand-over and
    // recorded a run.
    EXPECT_TRUE(relaunched.empty()) << c.name;
    // Nothing may be unpacked before the signature and version have been accepted.
    EXPECT_FALSE(fs::exists(staged_program_folder(program.folder))) << c.name;
    EXPECT_EQ(run_program(program.folder / "zorvane-ai-studio"), "zorvane-ai-studio 0.4.0\n")
        << c.name;
  }
}

TEST_F(ServerFixture, PackageWaitsInAFileBesideTheFolderAndStopsAtItsAnnouncedSize) {
  serve_manifest({10});
  const std::string bytes = package("0.5.0");
  // Announces exactly the number of bytes sent, which shows that a package equal to its announced
  // size is accepted.
  serve_release("0.5.0", bytes, "0.5.0", {}, bytes.size());
  updater->check_for_updates();
  updater->install_update();
  ASSERT_EQ(phase(), "readyToInstall") << message().value_or("");
  auto waiting = package_files();
  ASSERT_EQ(waiting.size(), 1u);
  EXPECT_EQ(testing::read_test_file(waiting[0]), bytes);

  // A newer release drops the package, and its file goes with it.
  serve_release("0.6.0", package("0.6.0"), "0.6.0");
  // Finding 0.6.0 discards the 0.5.0 package, and no request from the user is needed to remove its
  // file.
  updater->check_for_updates();
  EXPECT_EQ(phase(), "available");
  EXPECT_TRUE(package_files().empty());

  // Bodies beyond the announced size stop there, endless or not, and
  // leave nothing behind.
  const fs::path endless = dir.path() / "endless";
  testing::write_test_file(endless, "");
  // Grows the empty file to 1 TiB without writing data, which takes almost no space where sparse
  // files are supported. Served without a length, it can be stopped only by counting the bytes as
  // they arrive.
  fs::resize_file(endless, 1ull << 40);
  for (const testing::Resource& resource :
       {testing::Resource{.file = endless, .omit_length = true}, testing::Resource{}}) {
    make(key.public_key_base64());
    // Announces 100 bytes, fewer than either body holds. The second resource is an ordinary
    // response, so the limit is tested for both kinds.
    serve_release("0.6.0", package("0.6.0"), "0.6.0", resource, 100);
    updater->check_for_updates();
    updater->install_update();
    EXPECT_EQ(message(),
              "The update package is larger than the 100 bytes its release description announces, "
              "so its download was stopped");
    // The part already written is deleted when the download stops.
    EXPECT_TRUE(package_files().empty());
  }
  fs::remove(endless);
}

TEST_F(ServerFixture, ServerWithoutContentLengthShowsZeroUntilReady) {
  serve_manifest({10});
  serve_release("0.5.0", package("0.5.0"), "0.5.0", {.omit_length = true});
  updater->check_for_updates();
  // The old updater keeps the sink it was given, so a new sink takes effect only once a new
  // updater is built. That one knows no release, hence the second check.
  events = std::make_shared<testing::RecordingEventSink>();
  make(key.public_key_base64());
  updater->check_for_updates();
  // Marks where the events of the check end, so the loop collects those of the install request
  // alone.
  const std::size_t before = events->named("updater-status").size();
  updater->install_update();
  std::vector<std::string> payloads;
  for (std::size_t i = before; i < events->named("updater-status").size(); ++i) {
    payloads.push_back(json::write_compact(
        *json::parse(events->named("updater-status")[i].payload)->find("phase")));
  }
  // With no length to divide by, a single zero is sent however many chunks arrive, and the next
  // event is the finished phase. Writing a parsed value puts percent before phase, unlike the
  // direct status output.
  EXPECT_EQ(payloads, (std::vector<std::string>{"{\"percent\":0.0,\"phase\":\"downloading\"}",
                                                "{\"phase\":\"readyToInstall\"}"}));
}

}  // namespace
}  // namespace zorvane::updater
