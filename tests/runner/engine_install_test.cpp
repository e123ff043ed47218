// Engine installation through the headless command runner, against the
// loopback server: a signed release manifest names the stand-in engine's
// ZIP archive; the engine is installed from it, reported, used for a
// render, replaced by a newer build and rolled back; unsafe archives are
// refused with nothing written outside the engines folder.

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <cctype>

#include <set>

#include "base/sha256.h"
#include "catalog/embedded_manifest.h"
#include "config/app_settings.h"
#include "config/settings_file.h"
#include "installer/engine_install.h"
#include "runner/runner_session.h"
#include "runner/studio.h"
#include "support/fake_gpu.h"
#include "support/files.h"
#include "support/loopback_server.h"
#include "support/minisign_key.h"
#include "support/pellum_standin.h"
#include "support/scoped_env.h"
#include "support/temp_home.h"
#include "support/zip_writer.h"

namespace zorvane::testing {
namespace {

namespace fs = std::filesystem;

// Lists folders and links as well as files, by path relative to `root`. The iterator does not
// descend into linked folders by default, so a link shows up as one entry. It throws if `root` is
// missing.
std::set<std::string> tree(const fs::path& root) {
  std::set<std::string> out;
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    out.insert(e.path().lexically_relative(root).string());
  }
  return out;
}

class EngineInstallThroughRunner : public ::testing::Test {
 public:
  EngineInstallThroughRunner() : machine_(FakeMachine::tier_s()) {
    env_.set("PELLUM_STANDIN_FRAME_MS", "0").set("ZORVANE_UPDATE_BASE_URL", server_.base_url());
    fs::remove_all(studio_.engines());  // nothing installed yet
    studio_.save_as_settings();
    standin_ = read_test_file(standin_engine_path());
  }

  // The stand-in packed as an engine release: made on Windows, so no mode
  // is recorded and installation must give the program its executable bit.
  std::string release(const std::string& version) {
    return build_zip({{.name = "pellum-linux-x86_64/README", .data = "pellum " + version},
                      {.name = "pellum-linux-x86_64/bin/pellum",
                       .data = standin_,
                       .method = static_cast<std::uint16_t>(zip::Method::deflate)}});
  }

  // Serves `archive` as the engine build `version` and a signed manifest
  // naming it, under a new revision; the runner adopts it at its next
  // update check.
  void publish(const std::string& version, const std::string& archive,
               std::optional<std::string> digest = {}) {
    // The version is part of the path, so two builds published in one test have separate
    // addresses: 0.5.25 is served at /v0.5.25/pellum-linux-x86_64-cu128.zip.
    const std::string path = fmt::format("/v{}/pellum-linux-x86_64-cu128.zip", version);
    server_.serve(path, {.body = archive});
    catalog::RemoteManifest catalog = catalog::build_embedded_manifest();
    catalog.manifest_version = ++revision_;
    auto& pellum = catalog.engines.pellum;
    pellum.version = version;
    pellum.url = server_.url(path);
    // A test passes its own digest to provoke a mismatch; otherwise the digest is computed from
    // the archive being served.
    pellum.sha256 = digest ? *digest : *installer_digest(archive);
    // Leaves the url and digest set above as the entry's only download, with no variant from the
    // built-in catalogue beside them.
    pellum.variants.clear();
    // The signature covers these exact bytes, so the manifest is turned to text once and that one
    // string is both served and signed. Serializing it again for the signature would risk a
    // mismatch.
    const std::string bytes = json::to_pretty(catalog);
    server_.serve("/manifest/v1/manifest.json", {.body = bytes});
    server_.serve("/manifest/v1/manifest.json.sig", {.body = key_.sign_base64(bytes)});
  }

  // A runner that has adopted the manifest published last.
  std::unique_ptr<RunnerSession> runner() {
    // The runner gets the public half of key_, which publish signs with. The first automatic check
    // is put off by 3600000 ms, one hour, so the check requested below is the one that brings in
    // the manifest.
    auto session = std::make_unique<RunnerSession>(std::vector<std::string>{
        "--updater-pubkey", key_.public_key_base64(), "--program-dir",
        (home_.root() / "program").string(), "--first-update-check-ms", "3600000"});
    // Id 100 keeps clear of the low ids that the tests use on the same session.
    session->send(100, "updater_check");
    const json::Value status = ok(session->answer(100));
    // "remote" shows that the signed manifest was accepted. Without this check a rejected one
    // would only show up later as a puzzling install result.
    EXPECT_EQ(status.find("catalogSource")->as_string(), "remote") << json::write_compact(status);
    return session;
  }

  // The hash function reads a file, so the bytes take a detour through a temporary one. The result
  // is empty if hashing fails.
  static std::optional<std::string> installer_digest(const std::string& bytes) {
    TempDir dir;
    write_test_file(dir.path() / "a", bytes);
    auto hex = base::sha256_file_hex(dir.path() / "a");
    return hex ? std::optional(*hex) : std::nullopt;
  }

  static const json::Value& ok(const json::Value& reply) {
    static const json::Value none;
    const json::Value* value = reply.find("ok");
    EXPECT_NE(value, nullptr) << json::write_compact(reply);
    return value ? *value : none;
  }
  // The counterpart of ok for replies that must fail: a reply without "err" fails the test and
  // yields an empty string.
  static std::string err(const json::Value& reply) {
    const json::Value* value = reply.find("err");
    EXPECT_NE(value, nullptr) << json::write_compact(reply);
    return value ? value->as_string() : "";
  }

  TempHome home_;
  Studio studio_;
  ScopedFakeMachine machine_;
  ScopedEnv env_;
  LoopbackServer server_;
  MinisignKey key_;
  // Raised before each use, so the first published manifest carries revision 11 and the next one
  // 12.
  std::uint32_t revision_ = 10;
  std::string standin_;
};

TEST_F(EngineInstallThroughRunner, InstallsRendersUpdatesAndRollsBack) {
  publish("0.5.25", release("0.5.25"));
  {
    // The scope ends this runner before the next release is published. The second runner starts
    // anew and has to find the first build on disk.
    auto runner_session = runner();
    RunnerSession& session = *runner_session;
    session.send(1, "install_managed_engine", R"({"engine":"pellum"})");
    const json::Value status = ok(session.answer(1));
    EXPECT_TRUE(status.find("pellumInstalled")->as_bool());
    EXPECT_EQ(status.find("pellumVersion")->as_string(), "0.5.25");

    std::vector<std::string> stages;
    for (const auto& e : session.events("engine-install-progress")) {
      const std::string stage = e.find("stage")->as_string();
      // Progress repeats a stage many times, so only changes are kept: downloading, downloading,
      // verifying becomes downloading, verifying. A stage that came back later would still appear
      // twice and fail the comparison.
      if (stages.empty() || stages.back() != stage) stages.push_back(stage);
    }
    EXPECT_EQ(stages,
              (std::vector<std::string>{"downloading", "verifying", "extracting", "complete"}));

    session.send(2, "get_engine_status");
    const json::Value reported = ok(session.answer(2));
    // The first folder is named by the installer after the version; the rest is the archive's own
    // layout, kept as packed.
    EXPECT_EQ(reported.find("pellumPath")->as_string(),
              (studio_.engines() / "pellum-0.5.25/pellum-linux-x86_64/bin/pellum").string());

    session.send(
        3, "submit_render_job",
        R"({"input":{"mode":"ref2va","prompt":"a lighthouse at dusk","width":128,"height":128,)"
        R"("durationSecs":1,"refs":[],"loras":[],"proModeOverride":false}})");
    const std::string id = ok(session.answer(3)).find("id")->as_string();
    // Any status other than queued or running ends the wait, so a failed render is reported by the
    // check below with its full record.
    auto done = session.wait_for_update(id, [](const json::Value& r) {
      const std::string s = r.find("status")->as_string();
      return s != "queued" && s != "running";
    });
    ASSERT_TRUE(done);
    EXPECT_EQ(done->find("status")->as_string(), "completed") << json::write_compact(*done);
    EXPECT_TRUE(fs::exists(done->find("outputPath")->as_string()));
  }

  publish("0.5.26", release("0.5.26"));
  auto runner_session = runner();
  RunnerSession& session = *runner_session;
  session.send(1, "install_managed_engine", R"({"engine":"pellum"})");
  const json::Value updated = ok(session.answer(1));
  EXPECT_EQ(updated.find("pellumVersion")->as_string(), "0.5.26");
  // The update leaves the previous build in place, which is what makes a rollback possible.
  EXPECT_EQ(updated.find("pellumCanRollbackTo")->as_string(), "0.5.25");
  session.send(2, "rollback_pellum_engine");
  const json::Value rolled = ok(session.answer(2));
  EXPECT_EQ(rolled.find("pellumVersion")->as_string(), "0.5.25");
  // The rollback swaps the two builds and does not discard the newer one, so the user can go
  // forward again.
  EXPECT_EQ(rolled.find("pellumCanRollbackTo")->as_string(), "0.5.26");
  EXPECT_EQ(tree(studio_.engines()).count("pellum-0.5.26.zip.part"), 0u);
}

TEST_F(EngineInstallThroughRunner, UnsafeArchivesAreRefusedWithNothingWrittenOutside) {
  // What lies outside the engines folder must stay as it is.
  auto outside_engines = [&] {
    std::set<std::string> out;
    for (const auto& root : {studio_.root(), home_.home()}) {
      for (const auto& p : tree(root)) {
        if (!p.starts_with("engines")) out.insert(root.string() + "/" + p);
      }
    }
    return out;
  };
  const std::set<std::string> before = outside_engines();
  // Lies inside the studio root, so a file written through the absolute entry name would show in
  // the comparison with `before`.
  const std::string absolute = (studio_.root() / "escaped-absolute").string();
  struct Case {
    std::string archive;
    std::optional<std::string> digest;
    std::string error;  // empty: installed, with the unsafe entries skipped
  };
  // Each case but the last must trip a different check: the digest, the declared size (64 GiB for
  // one byte of data, twice the limit), the encryption flag and the shared data. The last mixes
  // bad entry names and a link with a good program.
  const std::vector<Case> cases = {
      {release("0.5.25"), std::string(64, '0'),
       "SHA256 mismatch for pellum: expected " + std::string(64, '0') + ", got "},
      {build_zip(
           {{.name = "bin/pellum", .data = "x"},
            {.name = "weights.bin", .data = "x", .zip64 = true, .uncompressed_size = 64ull << 30}}),
       {},
       "The archive would unpack to more than 32 GiB, so it was not unpacked"},
      {build_zip({{.name = "bin/pellum", .data = standin_, .encrypted = true}}),
       {},
       "Zip entry bin/pellum: is password-protected, and encrypted archives cannot be unpacked"},
      // 31 directory entries pointing at one local header.
      {[&] {
         // One deflated copy of 1 MiB would unpack to 31 MiB through its 31 entries. That is far
         // below the 32 GiB limit, so it is the shared data that must cause the refusal.
         std::vector<testing::ZipEntrySpec> bomb = {
             {.name = "bin/pellum", .data = std::string(1 << 20, 'z'), .method = 8}};
         for (int i = 0; i < 30; ++i) {
           // push_back may take an element of the same vector even when it has to reallocate. The
           // name and the header index are then changed on the copy alone.
           bomb.push_back(bomb[0]);
           bomb.back().name = "copy" + std::to_string(i);
           bomb.back().reuse_local_header_of = 0;
         }
         return build_zip(bomb);
       }(),
       {},
       "Invalid zip archive: the entries bin/pellum and copy0 share their data"},
      {build_zip({{.name = "../../escaped", .data = "x"},
                  {.name = absolute, .data = "x"},
                  {.name = "..\\..\\escaped-backslash", .data = "x"},
                  {.name = "C:\\escaped-drive", .data = "x"},
                  {.name = "link", .data = home_.home().string(), .unix_mode = 0120777},
                  {.name = "link/escaped-through-link", .data = "x"},
                  {.name = "bin/pellum", .data = standin_}}),
       {},
       ""},
  };
  for (const auto& c : cases) {
    publish("0.5.25", c.archive, c.digest);
    auto runner_session = runner();
    RunnerSession& session = *runner_session;
    session.send(1, "install_managed_engine", R"({"engine":"pellum"})");
    const json::Value reply = session.answer(1);
    if (c.error.empty()) {
      EXPECT_TRUE(ok(reply).find("pellumInstalled")->as_bool());
      // symlink_status does not follow links, so this passes only for a real folder. The link
      // entry was skipped, and the entry below it made an ordinary folder inside the engine's own.
      EXPECT_TRUE(fs::is_directory(fs::symlink_status(studio_.engines() / "pellum-0.5.25/link")));
    } else {
      // Compares only the beginning, because the mismatch message goes on with the actual digest.
      EXPECT_TRUE(err(reply).starts_with(c.error)) << err(reply);
      EXPECT_FALSE(fs::exists(studio_.engines() / "pellum-0.5.25"));
    }
    EXPECT_EQ(outside_engines(), before);
    // The cases share version 0.5.25, so what one installs must be gone before the next one runs.
    fs::remove_all(studio_.engines());
  }
}

// On Linux the built-in catalogue offers no ffmpeg build: without one on
// PATH the status says so and nothing is downloaded; the system's ffmpeg
// counts as installed and tells its version.
TEST_F(EngineInstallThroughRunner, SystemFfmpegOrNoneWithTheBuiltInCatalogue) {
  // This folder is never created, so a search along PATH finds no program at all.
  env_.set("PATH", (home_.root() / "no-ffmpeg").string());
  {
    // Started without an update key and without asking for an update check, so the built-in
    // catalogue stays in use.
    RunnerSession session({"--first-update-check-ms", "3600000"});
    session.send(1, "get_engine_status");
    const json::Value status = ok(session.answer(1));
    EXPECT_FALSE(status.find("ffmpegInstalled")->as_bool());
    EXPECT_FALSE(status.find("ffmpegInstallable")->as_bool());
    session.send(2, "install_managed_engine", R"({"engine":"ffmpeg"})");
    EXPECT_EQ(err(session.answer(2)),
              "No managed ffmpeg build is offered for Linux. Install the system's ffmpeg (sudo apt "
              "install ffmpeg) and check again.");
    // No progress event means that the refusal came before a download began.
    EXPECT_TRUE(session.events("engine-install-progress").empty());
  }
  EXPECT_FALSE(fs::exists(studio_.engines()) && !fs::is_empty(studio_.engines()));

  const fs::path real = "/usr/bin/ffmpeg";
  // Skips only the second half; the checks above need no ffmpeg and have already run.
  if (!fs::exists(real)) GTEST_SKIP() << "no system ffmpeg";
  fs::create_directories(home_.root() / "with-ffmpeg");
  // A folder holding just this link makes ffmpeg the only program that PATH offers.
  fs::create_symlink(real, home_.root() / "with-ffmpeg" / "ffmpeg");
  env_.set("PATH", (home_.root() / "with-ffmpeg").string());
  RunnerSession session({"--first-update-check-ms", "3600000"});
  session.send(1, "get_engine_status");
  const json::Value status = ok(session.answer(1));
  EXPECT_TRUE(status.find("ffmpegInstalled")->as_bool());
  // This field holds a fixed marker for a system build; the real version is in
  // ffmpegSystemVersion.
  EXPECT_EQ(status.find("ffmpegVersion")->as_string(), "system-path");
  const json::Value* version = status.find("ffmpegSystemVersion");
  ASSERT_TRUE(version && version->is_string()) << json::write_compact(status);
  // The cast is needed because isdigit is undefined for negative char values.
  EXPECT_TRUE(std::isdigit(static_cast<unsigned char>(version->as_string().front())));
}

}  // namespace
}  // namespace zorvane::testing
