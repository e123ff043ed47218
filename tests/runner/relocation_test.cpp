// Moving the models folder through the headless command runner, as the
// window drives it: the preview's figures, the move to another volume with
// its progress events, a render that finds its models at the new place, a
// move killed half-way and recovered at the next start, and the leftover
// default folder scanned, merged and deleted.
//
// The other volume is the file-operation stand-in's (ZORVANE_FILE_FAULTS):
// renames into it fail with EXDEV, so every file is copied as it would be
// to a second disk.

#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>

#include "config/app_settings.h"
#include "config/settings_file.h"
#include "relocation/model_tree.h"
#include "runner/runner_session.h"
#include "runner/studio.h"
#include "support/fake_gpu.h"
#include "support/files.h"
#include "support/scoped_env.h"
#include "support/temp_home.h"

#include <thread>

namespace zorvane::testing {
namespace {

namespace fs = std::filesystem;

// Null when the answer holds no "ok", as with an "err" answer. The pointer leads into `answer`,
// which must outlive it.
const json::Value* ok_of(const json::Value& answer) { return answer.find("ok"); }

// The path goes in unescaped, so it must hold no character that JSON would need escaped, such as a
// quote.
std::string dir_arg(const fs::path& p) { return "{\"newDir\":\"" + p.string() + "\"}"; }

// Each test gets a studio with its settings saved and the catalog's model paths relative to the
// models folder, so that one list serves to check both the old and the new place.
class RelocationThroughTheRunner : public ::testing::Test {
 public:
  RelocationThroughTheRunner() : machine_(FakeMachine::tier_s()) {
    env_.set("PELLUM_STANDIN_FRAME_MS", "0");
    studio_.save_as_settings();
    for (const auto& spec : studio_.catalog.models) {
      model_files_.push_back(fs::path(spec.subfolder) / spec.filename);
    }
  }

  fs::path volume() const { return studio_.root() / "volume2"; }

  fs::path models_dir_setting() const {
    // Read from the file on each call, so it shows what the runner process has saved rather than
    // anything held in the test.
    return config::load_settings_from(config::settings_file_path(), platform::system_clock_source())
        .settings.models_dir;
  }

  // Waits until no move, merge or start-up recovery holds the gate.
  void wait_until_idle(RunnerSession& session, int& id) {
    // Asks for a preview, which moves nothing, only to read its `relocating` flag. An error answer
    // counts as busy and is tried again, with 20 ms between up to 500 tries. `id` is a reference
    // because each request needs a fresh number: `answer` returns the first line with that id, so
    // a reused one would bring back an old answer.
    for (int tries = 0; tries < 500; ++tries) {
      session.send(++id, "plan_models_move", dir_arg(volume() / "probe"));
      const json::Value answer = session.answer(id);
      const json::Value* plan = ok_of(answer);
      if (plan && !plan->find("relocating")->as_bool()) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    FAIL() << "the gate stayed shut";
  }

  // Copies in progress left anywhere below `folder`.
  static std::vector<fs::path> relocation_leftovers(const fs::path& folder) {
    std::vector<fs::path> found;
    std::error_code ec;
    // With the error code, a folder that does not exist gives an empty result instead of an
    // exception.
    for (auto it = fs::recursive_directory_iterator(folder, ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
      if (it->path().filename().native().ends_with(".moving")) found.push_back(it->path());
    }
    return found;
  }

  std::vector<json::Value> move_records(RunnerSession& session) {
    return session.events("models-move-progress");
  }

  TempHome home_;
  Studio studio_;
  ScopedFakeMachine machine_;
  ScopedEnv env_;
  std::vector<fs::path> model_files_;
};

TEST_F(RelocationThroughTheRunner, PlanMoveRenderKillRecoverAndLeftovers) {
  const fs::path first = studio_.models();
  const fs::path second = volume() / "models";
  // Must come before the session, whose process inherits the environment as it is at the start.
  env_.set("ZORVANE_FILE_FAULTS", "otherVolume=" + volume().string());
  const std::uint64_t file_count = snapshot_tree(first).size();
  int id = 0;
  {
    RunnerSession session;
    // The preview: every file to copy, nothing at the target yet.
    session.send(++id, "plan_models_move", dir_arg(second));
    const json::Value plan = session.answer(id);
    ASSERT_TRUE(ok_of(plan)) << json::write_compact(plan);
    EXPECT_EQ(ok_of(plan)->find("filesToTransfer")->as_u64(), file_count);
    // Each model file of the studio is 2,000,000 bytes long.
    EXPECT_EQ(ok_of(plan)->find("bytesToTransfer")->as_u64(), file_count * 2'000'000);
    EXPECT_EQ(ok_of(plan)->find("duplicateBytes")->as_u64(), 0u);
    EXPECT_TRUE(ok_of(plan)->find("nothingToMove")->as_bool() == false);
    EXPECT_TRUE(ok_of(plan)->find("pathIssue")->is_null());

    // The move, followed by its events.
    session.send(++id, "move_models_dir", dir_arg(second));
    const json::Value moved = session.answer(id);
    ASSERT_TRUE(ok_of(moved)) << json::write_compact(moved);
    // No wait is needed: the runner's lines are kept in the order of its output, and the move's
    // last event is expected ahead of its answer.
    const auto records = move_records(session);
    // Four records are the least that let the checks below, on the first two and the last two,
    // look at separate ones.
    ASSERT_GE(records.size(), 4u);
    EXPECT_EQ(records.front().find("phase")->as_string(), "preparing");
    EXPECT_EQ(records[1].find("phase")->as_string(), "copying");
    EXPECT_EQ(records[records.size() - 2].find("phase")->as_string(), "finishing");
    EXPECT_EQ(records.back().find("phase")->as_string(), "done");
    EXPECT_EQ(records.back().find("filesDone")->as_u64(), file_count);
    EXPECT_EQ(models_dir_setting(), second);
    // Both halves matter: a file present in both places would have been copied, not moved.
    for (const fs::path& rel : model_files_) {
      EXPECT_TRUE(fs::exists(second / rel)) << rel;
      EXPECT_FALSE(fs::exists(first / rel)) << rel;
    }

    // A render finds its models at the new place.
    session.send(++id, "submit_render_job",
                 "{\"input\":{\"mode\":\"h3_image\",\"prompt\":\"a lighthouse\",\"width\":128,"
                 "\"height\":128,\"durationSecs\":1,\"refs\":[],\"loras\":[],"
                 "\"proModeOverride\":false}}");
    const json::Value job = session.answer(id);
    ASSERT_TRUE(ok_of(job)) << json::write_compact(job);
    auto done =
        session.wait_for_update(ok_of(job)->find("id")->as_string(), [](const json::Value& r) {
          const std::string s = r.find("status")->as_string();
          return s != "queued" && s != "running";
        });
    ASSERT_TRUE(done);
    EXPECT_EQ(done->find("status")->as_string(), "completed") << json::write_compact(*done);
    // This is the raw wait status, where 0 means a normal exit with code 0. The runner is also
    // gone before the tree is recorded for the later comparison.
    EXPECT_EQ(session.finish(), 0);
  }

  // A move back, killed while it copies.
  const auto before = snapshot_tree(second);
  // The delay stretches the copying so that the kill can land in the middle of it.
  env_.set("ZORVANE_FILE_FAULTS", "otherVolume=" + volume().string() + ";copyDelayMs=150");
  {
    RunnerSession session;
    session.send(++id, "move_models_dir", dir_arg(first));
    // With two files done, the recovery has finished work to undo as well as a copy that was cut
    // short. The answer to the move is not awaited, since the kill is meant to come first.
    ASSERT_TRUE(session.wait_for([](const json::Value& line) {
      const json::Value* e = line.find("event");
      if (!e || e->as_string() != "models-move-progress") return false;
      return line.find("payload")->find("filesDone")->as_u64() >= 2u;
    }));
    session.kill_now();
  }
  // The journal lies in the folder the move was heading for, not in the one it was leaving.
  ASSERT_TRUE(fs::exists(first / ".zorvane-move-journal.json")) << "killed half-way";
  env_.unset("ZORVANE_FILE_FAULTS");
  {
    RunnerSession session;
    // The recovery may still be running after the start, so the folders are compared only once the
    // gate is open.
    wait_until_idle(session, id);
    EXPECT_EQ(models_dir_setting(), second);
    EXPECT_EQ(snapshot_tree(second), before) << "every file back where the settings say";
    EXPECT_TRUE(relocation_leftovers(second).empty());
    EXPECT_TRUE(relocation_leftovers(first).empty());
  }

  // The default folder left behind by an earlier move.
  const fs::path leftover = config::default_settings().models_dir;
  model_file(leftover / "loras" / "mine.safetensors", 3'000'000, 'm');
  // Puts a copy of an installed model at the same relative path, to be counted as a duplicate. It
  // lands at the top of `leftover` first, which the file above has already created, and is renamed
  // into its subfolder once that exists.
  fs::copy_file(second / model_files_[0], leftover / model_files_[0].filename());
  fs::create_directories(leftover / model_files_[0].parent_path());
  fs::rename(leftover / model_files_[0].filename(), leftover / model_files_[0]);
  write_test_file(leftover / "vae" / "half.safetensors.part", "0123456789");
  {
    RunnerSession session;
    wait_until_idle(session, id);
    session.send(++id, "scan_stranded_models");
    const json::Value scan = session.answer(id);
    // The object test is needed because a scan that finds nothing also answers "ok", but with
    // null.
    ASSERT_TRUE(ok_of(scan) && ok_of(scan)->is_object()) << json::write_compact(scan);
    EXPECT_EQ(ok_of(scan)->find("files")->as_u64(), 3u);
    // The lora, the duplicate and the 10-byte partial file make 5,000,010 bytes, of which only the
    // 2,000,000 of the duplicate are already at the new place.
    EXPECT_EQ(ok_of(scan)->find("totalBytes")->as_u64(), 3'000'000u + 2'000'000u + 10u);
    EXPECT_EQ(ok_of(scan)->find("duplicateBytes")->as_u64(), 2'000'000u);
    EXPECT_TRUE(ok_of(scan)->find("mergeable")->as_bool());

    session.send(++id, "merge_stranded_models");
    const json::Value merged = session.answer(id);
    ASSERT_TRUE(ok_of(merged)) << json::write_compact(merged);
    EXPECT_EQ(move_records(session).back().find("op")->as_string(), "merge");
    EXPECT_TRUE(fs::exists(second / "loras" / "mine.safetensors"));
    EXPECT_FALSE(fs::exists(leftover / "loras" / "mine.safetensors"));

    model_file(leftover / "vae" / "again.safetensors", 4'000'000, 'a');
    write_test_file(leftover / "vae" / "notes.txt", "kept");
    session.send(++id, "delete_stranded_models");
    const json::Value deleted = session.answer(id);
    ASSERT_TRUE(ok_of(deleted)) << json::write_compact(deleted);
    // Only again.safetensors counts: the text file adds nothing, and neither do the three files of
    // the earlier scan.
    EXPECT_EQ(ok_of(deleted)->as_u64(), 4'000'000u);
    EXPECT_FALSE(fs::exists(leftover / "vae" / "again.safetensors"));
    EXPECT_TRUE(fs::exists(leftover / "vae" / "notes.txt"));
    session.send(++id, "scan_stranded_models");
    // A folder holding just notes.txt counts as nothing left behind. The temporary answer lives to
    // the end of the full expression, so the pointer into it is still valid here.
    EXPECT_TRUE(ok_of(session.answer(id))->is_null());
  }
}

}  // namespace
}  // namespace zorvane::testing
