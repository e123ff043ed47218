// Model downloads through the headless command runner against the loopback
// hub: a feature's files arrive in their subfolders, a download killed with
// SIGKILL resumes without starting over, and the feature can then render.

#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

#include "config/app_settings.h"
#include "config/settings_file.h"
#include "models/chunk_meta.h"
#include "runner/runner_session.h"
#include "runner/studio.h"
#include "support/fake_gpu.h"
#include "support/files.h"
#include "support/loopback_server.h"
#include "support/scoped_env.h"
#include "support/temp_home.h"

namespace zorvane::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr std::uint64_t kMiB = 1024 * 1024;

// Fills `size` bytes from a linear congruential generator: the same size and seed give the same
// bytes again, and a chunk written at a wrong offset shows up in a comparison. The top byte is
// used because the low bits of such a generator repeat after a few steps. The multiplication
// relies on unsigned wrap-around.
std::string pattern(std::uint64_t size, std::uint32_t seed) {
  std::string out(size, '\0');
  for (std::uint64_t i = 0; i < size; ++i) {
    seed = seed * 1664525u + 1013904223u;
    out[i] = static_cast<char>(seed >> 24);
  }
  return out;
}

// Answer lines carry no "event" and stop at the first test. The lookups after it count on every
// progress event having a payload with `filename` and `state`.
bool is_event_of(const json::Value& line, const std::string& file, const std::string& state) {
  const json::Value* e = line.find("event");
  if (!e || e->as_string() != "model-download-progress") return false;
  const json::Value* p = line.find("payload");
  return p->find("filename")->as_string() == file && p->find("state")->as_string() == state;
}

// Gives each test a studio without one feature's files, a hub that serves them, and their bytes in
// `files_` to compare with. The environment must be set before a RunnerSession starts, since the
// runner inherits it at its spawn.
class ModelDownloadsThroughTheRunner : public ::testing::Test {
 protected:
  ModelDownloadsThroughTheRunner() : machine_(FakeMachine::tier_s()) {
    env_.set("PELLUM_STANDIN_FRAME_MS", "0").set("ZORVANE_HUB_BASE_URL", hub_.base_url());
    studio_.save_as_settings(/*live_preview=*/true);
    // The studio has every model file; the feature's go back to the hub.
    const auto& catalog = studio_.catalog;
    for (const std::string& id : catalog.features.at("fl2va")) {
      auto spec = catalog::find_model_spec(catalog, id, catalog::QuantVariant::Int4);
      if (!spec) continue;
      fs::remove(studio_.models() / spec->subfolder / spec->filename);
      const bool big = id == "dit_fl2va";
      // The seed is the file's index, so no two files share one. The big file has 33 MiB, split
      // into chunks of 16, 16 and 1 MiB; the others have 2 MiB.
      files_.push_back({*spec, pattern(big ? 32 * kMiB + kMiB : 2 * kMiB,
                                       static_cast<std::uint32_t>(files_.size()))});
      fs::path source = studio_.root() / "hub" / spec->filename;
      write_test_file(source, files_.back().bytes);
      hub_.serve(path_of(*spec), {.file = source});
    }
  }

  struct HubFile {
    catalog::ModelFileSpec spec;
    std::string bytes;
  };
  static std::string path_of(const catalog::ModelFileSpec& spec) {
    return "/" + spec.hf_repo + "/resolve/main/" + spec.hf_path;
  }
  const HubFile& file(const std::string& id) {
    // `id` must name one of the feature's files, as the search result is dereferenced directly.
    // The reference stays valid during a test because `files_` grows only in the constructor.
    return *std::ranges::find_if(files_, [&](const HubFile& f) { return f.spec.id == id; });
  }
  fs::path installed(const HubFile& f) {
    return studio_.models() / f.spec.subfolder / f.spec.filename;
  }

  TempHome home_;
  Studio studio_;
  ScopedFakeMachine machine_;
  ScopedEnv env_;
  LoopbackServer hub_;
  std::vector<HubFile> files_;
};

TEST_F(ModelDownloadsThroughTheRunner, AFeatureDownloadSurvivesAKillAndThenRenders) {
  ASSERT_EQ(files_.size(), 5u);
  const HubFile& dit = file("dit_fl2va");
  const fs::path meta =
      studio_.models() / dit.spec.subfolder / (dit.spec.filename + ".part.meta.json");
  // The big file's two full chunks trickle in; its short last chunk does not.
  Resource slow{.file = studio_.root() / "hub" / dit.spec.filename,
                .pace_bytes = 64 * 1024,
                .pace_pause = 40ms};
  // At 64 KiB per 40 ms, a 16 MiB chunk needs 256 pieces, or about 10 s. That leaves time to kill
  // the runner while the first two chunks are still incomplete.
  hub_.serve(path_of(dit.spec), slow);

  {
    RunnerSession session;
    session.send(1, "download_feature_models", R"({"featureKey":"fl2va"})");
    json::Value answer = session.answer(1);
    ASSERT_NE(answer.find("ok"), nullptr) << json::write_compact(answer);
    EXPECT_EQ(answer.find("ok")->as_array().size(), 5u);
    // Killed once the last chunk is recorded and the others are on their way.
    bool some_done = false;
    for (int i = 0; i < 2000 && !some_done; ++i) {
      // The plan is read from disk while the runner is still working, so a missing one just means
      // another try, for up to 2000 x 10 ms = 20 s. The size test guards the index 2.
      auto plan = models::load_chunk_resume_meta(meta);
      some_done = plan && plan->completed_chunks.size() == 3 && plan->completed_chunks[2];
      if (!some_done) std::this_thread::sleep_for(10ms);
    }
    ASSERT_TRUE(some_done);
    auto ticking = session.wait_for([&](const json::Value& line) {
      return is_event_of(line, dit.spec.filename, "downloading") &&
             line.find("payload")->find("downloadedBytes")->as_u64() > 0u;
    });
    EXPECT_TRUE(ticking);
    session.kill_now();
  }
  // The fourth small file, the lora, is not expected here; the second session fetches it.
  for (const char* id : {"text_encoder", "video_vae", "audio_vae"})
    EXPECT_EQ(read_test_file(installed(file(id))), file(id).bytes) << id;
  EXPECT_FALSE(fs::exists(installed(dit)));
  auto plan = models::load_chunk_resume_meta(meta);
  ASSERT_TRUE(plan);
  // At least one of the two large chunks must be missing, or the next session would have nothing
  // to resume. One of them may be complete.
  EXPECT_FALSE(plan->completed_chunks[0] && plan->completed_chunks[1]);

  hub_.serve(path_of(dit.spec), {.file = studio_.root() / "hub" / dit.spec.filename});
  // Cleared before the new session starts, so that the range check below sees only requests made
  // after the kill.
  hub_.clear_requests();
  RunnerSession session;
  session.send(1, "download_single_model", R"({"filename":")" + dit.spec.filename + R"("})");
  ASSERT_TRUE(session.wait_for(
      [&](const json::Value& line) { return is_event_of(line, dit.spec.filename, "completed"); }));
  EXPECT_EQ(read_test_file(installed(dit)), dit.bytes);
  // 33554432 is 32 MiB and 34603007 is 33 MiB - 1, the inclusive range of the third chunk.
  for (const auto& r : hub_.requests())  // the recorded last chunk is not fetched again
    EXPECT_NE(r.header("Range"), "bytes=33554432-34603007");

  session.send(2, "download_feature_models", R"({"featureKey":"fl2va"})");
  const HubFile& lora = file("lora_fl2va_turbo");
  ASSERT_TRUE(session.wait_for(
      [&](const json::Value& line) { return is_event_of(line, lora.spec.filename, "completed"); }));
  EXPECT_EQ(read_test_file(installed(lora)), lora.bytes);

  session.send(3, "get_models_overview", "{}");
  json::Value overview = session.answer(3);
  ASSERT_NE(overview.find("ok"), nullptr) << json::write_compact(overview);
  // Stays false when the feature is missing from the list, so that fails the test too.
  bool ready = false;
  for (const auto& feature : overview.find("ok")->find("features")->as_array())
    if (feature.find("featureKey")->as_string() == "fl2va")
      ready = feature.find("ready")->as_bool();
  EXPECT_TRUE(ready);

  // Without its decoder weights the sharp preview starts their download
  // beside the render (the hub here has no such file; the render goes on).
  const std::string decoder = "taeh3_decoder_int8.safetensors";
  fs::remove(studio_.models() / "vae" / decoder);
  session.send(
      4, "submit_render_job",
      R"({"input":{"mode":"fl2va","prompt":"a lighthouse at dusk","width":128,"height":128,)"
      R"("durationSecs":1,"refs":[],"loras":[],"proModeOverride":false}})");
  json::Value submitted = session.answer(4);
  ASSERT_NE(submitted.find("ok"), nullptr) << json::write_compact(submitted);
  const std::string job = submitted.find("ok")->find("id")->as_string();
  // Any status other than queued or running ends the wait, so a failed job is reported at once
  // with its record instead of running into the time limit.
  auto done = session.wait_for_update(job, [](const json::Value& r) {
    auto s = r.find("status")->as_string();
    return s != "queued" && s != "running";
  });
  ASSERT_TRUE(done);
  EXPECT_EQ(done->find("status")->as_string(), "completed") << json::write_compact(*done);
  // The event may have come during the render: `wait_for` looks through the lines already
  // collected before it waits for new ones.
  EXPECT_TRUE(session.wait_for(
      [&](const json::Value& line) { return is_event_of(line, decoder, "queued"); }, 5s));
}

}  // namespace
}  // namespace zorvane::testing
