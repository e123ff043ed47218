// The updater end to end through the command runner, against a loopback
// update server: a newer signed manifest is adopted and cached, an older
// one is refused as a replay, a forced floor closes the gate, tampered
// pieces change nothing, and updater_install twice (download, then
// install) replaces a stand-in program folder and hands over to the new
// program, which then answers in the runner's place.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "runner/runner_session.h"
#include "support/files.h"
#include "support/loopback_server.h"
#include "support/minisign_key.h"
#include "support/scoped_env.h"
#include "support/signed_manifest.h"
#include "support/tar_writer.h"
#include "support/temp_home.h"

namespace zorvane {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;

// A stand-in program that says which version it is, as one JSON line.
std::string stand_in(std::string_view version) {
  return "#!/bin/sh\necho '{\"standIn\":\"zorvane-ai-studio\",\"version\":\"" +
         std::string(version) + "\"}'\n";
}

struct RunnerUpdateTest : ::testing::Test {
  testing::TempHome home;
  testing::ScopedEnv env;
  testing::LoopbackServer server;
  testing::MinisignKey key;
  fs::path program_dir = home.root() / "opt" / "zorvane-ai-studio";
  fs::path cache = home.data_folder() / "manifest-cache";

  void SetUp() override {
    env.set("ZORVANE_UPDATE_BASE_URL", server.base_url());
    testing::write_test_file(program_dir / "zorvane-ai-studio", stand_in("0.4.0"));
    fs::permissions(program_dir / "zorvane-ai-studio", fs::perms::owner_all);
    testing::write_test_file(program_dir / "share" / "notes.txt", "0.4.0 files");
  }
  std::vector<std::string> runner_args() const {
    return {"--updater-pubkey",   key.public_key_base64(),   "--program-dir",
            program_dir.string(), "--first-update-check-ms", "3600000"};
  }
  void serve_manifest(const testing::ManifestSpec& spec, bool tamper = false) {
    const std::string bytes = testing::manifest_bytes(spec);
    server.serve("/manifest/v1/manifest.json", {.body = tamper ? bytes + " " : bytes});
    server.serve("/manifest/v1/manifest.json.sig", {.body = key.sign_base64(bytes)});
  }
  void serve_release(const std::string& version, testing::Resource package = {}) {
    const std::string bytes =
        testing::make_tar_gz({{"zorvane-ai-studio", stand_in(version), '0', 0755},
                              {"share/notes.txt", version + " files"}});
    package.body = bytes;
    server.serve("/Zorvane-AI-Studio-" + version + ".tar.gz", package);
    server.serve(
        "/latest.json",
        {.body = "{\"version\":\"" + version + "\",\"notes\":\"Faster previews\",\"url\":\"" +
                 server.url("/Zorvane-AI-Studio-" + version + ".tar.gz") + "\",\"signature\":\"" +
                 key.sign_base64(bytes, "timestamp:1\tversion:" + version) + "\"}"});
  }
  static const json::Value& ok(const json::Value& answer) {
    static const json::Value none;
    const json::Value* v = answer.find("ok");
    EXPECT_NE(v, nullptr) << json::write_compact(answer);
    return v ? *v : none;
  }
  static std::string phase(const json::Value& status) {
    return status.find("phase")->find("phase")->as_string();
  }
};

TEST_F(RunnerUpdateTest, ManifestsPackagesAndTheHandOver) {
  serve_manifest({12, "0.4.0", "0.3.0"});
  serve_release("0.5.0");
  testing::RunnerSession runner(runner_args());

  // At start: no cache, the built-in catalogue.
  runner.send(1, "updater_status");
  json::Value s = ok(runner.answer(1));
  EXPECT_EQ(s.find("catalogSource")->as_string(), "embedded");
  EXPECT_EQ(s.find("currentVersion")->as_string(), "0.4.0");

  // A newer signed manifest is adopted and cached; the release is found.
  runner.send(2, "updater_check");
  s = ok(runner.answer(2));
  EXPECT_EQ(s.find("catalogSource")->as_string(), "remote");
  EXPECT_EQ(s.find("forceUpdateBelow")->as_string(), "0.3.0");
  EXPECT_EQ(phase(s), "available");
  EXPECT_EQ(s.find("available")->find("version")->as_string(), "0.5.0");
  const std::string cached = testing::read_test_file(cache / "manifest.json");
  EXPECT_EQ(cached, testing::manifest_bytes({12, "0.4.0", "0.3.0"}));

  // An older signed manifest is a replay; a tampered one fails its
  // signature. Neither changes the catalogue or the cache.
  for (int id : {30, 31}) {
    const bool tamper = id == 31;
    serve_manifest({tamper ? 15u : 11u, "0.4.0", "0.2.1"}, tamper);
    runner.send(id, "updater_check");
    s = ok(runner.answer(id));
    EXPECT_EQ(s.find("forceUpdateBelow")->as_string(), "0.3.0");
    EXPECT_EQ(testing::read_test_file(cache / "manifest.json"), cached);
  }

  // A manifest for newer applications raises the floor: forced, and new
  // work is refused with the update text.
  serve_manifest({13, "9.0.0", "0.5.0"});
  runner.send(4, "updater_check");
  s = ok(runner.answer(4));
  EXPECT_TRUE(s.find("forced")->as_bool());
  EXPECT_EQ(s.find("forceUpdateBelow")->as_string(), "0.5.0");
  runner.send(
      5, "submit_render_job",
      R"({"input":{"mode":"ref2va","prompt":"a cat","width":128,"height":128,"durationSecs":1,"refs":[],"loras":[],"proModeOverride":false}})");
  EXPECT_EQ(runner.answer(5).find("err")->as_string(),
            "Zorvane is installing an update, so new work is paused.");

  // A package changed on the way is refused and nothing is unpacked.
  serve_release("0.5.0", {.wrong_byte = std::pair<std::uint64_t, char>(30, 'x')});
  runner.send(6, "updater_install");
  s = ok(runner.answer(6));
  EXPECT_EQ(phase(s), "error");
  EXPECT_THAT(s.find("phase")->find("message")->as_string(),
              HasSubstr("signature verification failed"));
  EXPECT_FALSE(fs::exists(program_dir.string() + ".new"));

  // The good package: the first install downloads it, the second hands over.
  serve_release("0.5.0");
  runner.send(7, "updater_install");
  s = ok(runner.answer(7));
  EXPECT_EQ(phase(s), "readyToInstall");
  EXPECT_EQ(testing::read_test_file(program_dir / "share" / "notes.txt"), "0.4.0 files");
  runner.send(8, "updater_install");
  auto started =
      runner.wait_for([](const json::Value& line) { return line.find("standIn") != nullptr; });
  ASSERT_TRUE(started);
  EXPECT_EQ(started->find("version")->as_string(), "0.5.0");
  EXPECT_EQ(runner.finish(), 0);
  EXPECT_EQ(testing::read_test_file(program_dir / "share" / "notes.txt"), "0.5.0 files");
  EXPECT_EQ(
      testing::read_test_file(fs::path(program_dir.string() + ".old") / "share" / "notes.txt"),
      "0.4.0 files");
}

// A package downloaded but not installed outlives the program that
// fetched it (the program ends without unwinding); the next start removes it.
TEST_F(RunnerUpdateTest, APackageLeftByTheLastRunIsRemovedAtTheNextStart) {
  serve_manifest({12, "0.4.0", "0.3.0"});
  serve_release("0.5.0");
  const auto packages = [&] {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(program_dir.parent_path()))
      if (e.path().filename().string().starts_with("zorvane-ai-studio.package-"))
        names.push_back(e.path().filename().string());
    return names;
  };
  {
    testing::RunnerSession runner(runner_args());
    runner.send(1, "updater_check");
    EXPECT_EQ(phase(ok(runner.answer(1))), "available");
    runner.send(2, "updater_install");
    EXPECT_EQ(phase(ok(runner.answer(2))), "readyToInstall");
    EXPECT_EQ(packages().size(), 1u);
    EXPECT_EQ(runner.finish(), 0);
  }
  ASSERT_EQ(packages().size(), 1u) << "the quitting program removed its package itself";
  testing::RunnerSession next(runner_args());
  next.send(1, "updater_status");
  EXPECT_EQ(phase(ok(next.answer(1))), "idle");
  EXPECT_EQ(packages(), std::vector<std::string>{});
  EXPECT_EQ(testing::read_test_file(program_dir / "share" / "notes.txt"), "0.4.0 files");
  EXPECT_EQ(next.finish(), 0);
}

TEST_F(RunnerUpdateTest, CacheIsKeptThroughRestartsAndIgnoredWhenDamaged) {
  serve_manifest({12, "0.4.0", "0.3.0"});
  serve_release("0.4.0");  // nothing newer
  // Left by the update that installed this program: removed at start.
  testing::write_test_file(fs::path(program_dir.string() + ".old") / "zorvane-ai-studio");
  {
    testing::RunnerSession runner(runner_args());
    runner.send(1, "updater_check");
    EXPECT_EQ(ok(runner.answer(1)).find("catalogSource")->as_string(), "remote");
  }
  EXPECT_FALSE(fs::exists(program_dir.string() + ".old"));
  {
    testing::RunnerSession runner(runner_args());
    runner.send(1, "updater_status");
    const json::Value s = ok(runner.answer(1));
    EXPECT_EQ(s.find("catalogSource")->as_string(), "cache");
    EXPECT_EQ(s.find("forceUpdateBelow")->as_string(), "0.3.0");
  }
  testing::write_test_file(cache / "manifest.json",
                           testing::read_test_file(cache / "manifest.json") + "x");
  {
    testing::RunnerSession runner(runner_args());
    runner.send(1, "updater_status");
    const json::Value s = ok(runner.answer(1));
    EXPECT_EQ(s.find("catalogSource")->as_string(), "embedded");
    EXPECT_EQ(s.find("forceUpdateBelow")->as_string(), "0.2.1");
  }
  // Without a key nothing is fetched at all.
  server.clear_requests();
  {
    testing::RunnerSession runner({"--program-dir", program_dir.string()});
    runner.send(1, "updater_check");
    const json::Value s = ok(runner.answer(1));
    EXPECT_EQ(s.find("catalogSource")->as_string(), "embedded");
  }
  EXPECT_EQ(server.count("/manifest/v1/manifest.json"), 0);
}

TEST_F(RunnerUpdateTest, PeriodicCheckRunsWithoutARequest) {
  serve_manifest({12});
  serve_release("0.5.0");
  std::vector<std::string> args = runner_args();
  args.back() = "200";
  testing::RunnerSession runner(args);
  auto found = runner.wait_for([](const json::Value& line) {
    const json::Value* e = line.find("event");
    return e && e->as_string() == "updater-status" && phase(*line.find("payload")) == "available";
  });
  ASSERT_TRUE(found);
  const auto events = runner.events("updater-status");
  ASSERT_GE(events.size(), 2u);
  EXPECT_EQ(phase(events[0]), "checking");
  EXPECT_EQ(server.count("/latest.json"), 1);
}

}  // namespace
}  // namespace zorvane
