// The media command bodies over the application state: argument shapes,
// the refusals of the side-by-side export and the LoRA import, the raw
// frame call, what the page is admitted to load, and the start-up clean-up.
#include <gtest/gtest.h>

#include <future>

#include <fcntl.h>
#include <sys/stat.h>

#include "app/backend.h"
#include "app/command_table.h"
#include "app/dispatcher.h"
#include "media/ffmpeg.h"
#include "platform/memory_credential_store.h"
#include "support/files.h"
#include "support/recording_file_admission.h"
#include "support/temp_home.h"

namespace zorvane {
namespace {

namespace fs = std::filesystem;

// Runs the registered media commands against a state built in a temporary home. Calls go through
// the dispatcher, so argument reading and error texts are tested together with the bodies.
class MediaCommands : public ::testing::Test {
 protected:
  // The dispatcher starts with a null state and gets the real one here, because the options have
  // to be filled in before the state can be built. The credentials live in memory, which keeps the
  // tests away from the user's own store.
  void SetUp() override {
    app::AppStateOptions options;
    options.credentials = std::make_shared<platform::MemoryCredentialStore>();
    options.setup_already_done = [](const config::AppSettings&) { return false; };
    state_ = app::build_app_state(options).state;
    app::register_commands(dispatcher_);
    dispatcher_.set_state(state_);
  }
  // `raw` is the bytes payload that may travel beside the JSON arguments; when it is left out the
  // request has no raw body.
  Result<std::string> call(std::string name, std::string args = "{}",
                           std::optional<std::vector<std::uint8_t>> raw = std::nullopt) {
    handles::CommandRequest r;
    r.name = std::move(name);
    r.args_json = std::move(args);
    r.raw_body = std::move(raw);
    std::promise<Result<std::string>> answer;
    // The callback refers to the local promise, which is sound because this function does not
    // return before the answer has arrived.
    dispatcher_.handle(std::move(r),
                       [&](Result<std::string> a) { answer.set_value(std::move(a)); });
    return answer.get_future().get();
  }
  // Makes a real one-second clip of 24 frames from ffmpeg's test pattern, so these tests need a
  // working ffmpeg with libx264.
  fs::path make_clip(const std::string& name, const std::string& size) {
    const fs::path out = home_.root() / name;
    auto made = media::run_ffmpeg(
        std::nullopt,
        {"-y", "-hide_banner", "-f", "lavfi", "-i", "testsrc=size=" + size + ":rate=24:duration=1",
         "-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p", out.string()});
    // An EXPECT rather than an ASSERT, since ASSERT returns without a value and cannot be used in
    // a function that returns a path.
    EXPECT_TRUE(made) << made.error();
    return out;
  }
  // Writes the path as a JSON string with its quotes and escapes, ready to be pasted into an
  // argument object or compared with an answer.
  static std::string quoted(const fs::path& p) {
    return json::write_compact(json::Value(p.string()));
  }

  testing::TempHome home_;
  std::unique_ptr<runtime::WorkerPool> pool_ = runtime::make_task_pool();
  std::shared_ptr<app::AppState> state_;
  std::shared_ptr<testing::RecordingFileAdmission> admitted_ =
      std::make_shared<testing::RecordingFileAdmission>();
  // Declared last because its initialiser uses both `pool_` and `admitted_`.
  app::Dispatcher dispatcher_{*pool_, nullptr, handles::AppHandle{nullptr, admitted_}};
};

TEST_F(MediaCommands, SideBySideRefusalsAndTheExtensionRule) {
  const fs::path original = make_clip("orig.mp4", "64x48");
  const fs::path result = make_clip("result.mp4", "64x48");
  // Stands in the way of the export to taken.mov, whose real target is taken.mp4.
  testing::write_test_file(home_.root() / "taken.mp4", "keep me");
  const auto args = [&](const fs::path& o, const fs::path& r, const fs::path& out, int height) {
    return "{\"originalPath\":" + quoted(o) + ",\"resultPath\":" + quoted(r) +
           ",\"outputPath\":" + quoted(out) + ",\"height\":" + std::to_string(height) + "}";
  };
  // In the first case both inputs are missing and only the original is reported, so it is checked
  // first. In the last two the extension becomes .mp4 before the checks: result.mov turns into the
  // input result.mp4, and taken.mov into the existing taken.mp4.
  struct Case {
    fs::path original, result, output;
    std::string error;
  } cases[] = {
      {home_.root() / "none.mp4", home_.root() / "none2.mp4", home_.root() / "x.mp4",
       "Original video file was not found"},
      {original, home_.root() / "none.mp4", home_.root() / "x.mp4",
       "Result video file was not found"},
      {original, result, home_.root() / "result.mov",
       "Choose a different file name for the side-by-side export"},
      {original, result, home_.root() / "taken.mov",
       "taken.mp4 already exists. Choose a different file name for the side-by-side export"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(call("export_side_by_side_video", args(c.original, c.result, c.output, 48)).error(),
              c.error);
  // A refused export must leave the file that was already there untouched.
  EXPECT_EQ(testing::read_test_file(home_.root() / "taken.mp4"), "keep me");

  // Another or no extension becomes .mp4, while .MP4 is kept as it is. Odd heights go down to the
  // next even number, 17 to 16 and 41 to 40, and an even 40 stays.
  for (const auto& [given, written, height, high] :
       std::vector<std::tuple<std::string, std::string, int, std::string>>{
           {"sbs.mov", "sbs.mp4", 17, "16"},
           {"plain", "plain.mp4", 41, "40"},
           {"Upper.MP4", "Upper.MP4", 40, "40"}}) {
    SCOPED_TRACE(given);
    auto answer =
        call("export_side_by_side_video", args(original, result, home_.root() / given, height));
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_EQ(*answer, quoted(home_.root() / written));
    // Measures the written file itself, so the height is that of the real video and not just a
    // number echoed from the request.
    auto info = media::probe_video_size(std::nullopt, home_.root() / written);
    ASSERT_TRUE(info) << info.error();
    EXPECT_EQ(std::to_string(info->height), high);
  }
}

TEST_F(MediaCommands, LoraImportAsksTheGateFirst) {
  const fs::path source = home_.root() / "Mine.safetensors";
  testing::write_test_file(source, "w");
  const std::string args = "{\"sourcePath\":" + quoted(source) + "}";
  // The folder is worked out before the import so that the test can tell whether the refused call
  // created it.
  const fs::path loras = app::clone_app_settings(*state_)->models_dir / "loras";
  // The same flag is raised and lowered around one call, so the pause is the only difference
  // between the refusal and the success.
  state_->work_gate.models_relocating->store(true);
  EXPECT_EQ(call("import_local_lora", args).error(),
            "Zorvane is moving the model files, so new work is paused.");
  EXPECT_FALSE(fs::exists(loras));
  state_->work_gate.models_relocating->store(false);
  auto entry = call("import_local_lora", args);
  ASSERT_TRUE(entry) << entry.error();
  // The size is 1 because the source holds the single character "w".
  EXPECT_EQ(*entry, "{\"filename\":\"Mine.safetensors\",\"path\":" +
                        quoted(loras / "Mine.safetensors") + ",\"sizeBytes\":1}");
  // The list must give back the very entry the import answered, wrapped in an array.
  EXPECT_EQ(call("list_local_loras").value(), "[" + *entry + "]");
}

TEST_F(MediaCommands, FramesTravelAsRawBytesBesideTheirArguments) {
  // The work folder lies under the preblur root in the data folder; the call with /tmp further
  // down is refused for lying elsewhere.
  const fs::path work = home_.data_folder() / "preblur" / "w";
  fs::create_directories(work / "out");
  const std::string args = "{\"workDir\":" + quoted(work) + ",\"frameIndex\":5}";
  EXPECT_EQ(call("write_preblur_frame", args).error(), "Preblur frame must be sent as raw bytes");
  EXPECT_EQ(call("write_preblur_frame", args, std::vector<std::uint8_t>{0xFF, 0xD8}).value(),
            "null");
  // Frame index 5 is padded to four digits in the file name, and the two bytes arrive unchanged.
  EXPECT_EQ(testing::read_test_file(work / "out" / "frame_0005.jpg"), "\xFF\xD8");
  // Carries a raw body so that the call gets past the check for raw bytes and fails on the folder.
  EXPECT_EQ(call("write_preblur_frame", "{\"workDir\":\"/tmp\",\"frameIndex\":5}",
                 std::vector<std::uint8_t>{1})
                .error(),
            "Invalid preblur work directory");
  EXPECT_EQ(call("write_preblur_frame", "{}", std::vector<std::uint8_t>{1}).error(),
            "invalid args `workDir` for command `write_preblur_frame`: command write_preblur_frame "
            "expected a value "
            "for key workDir but the IPC call used a bytes payload");
}

TEST_F(MediaCommands, ThePageMayLoadThePreblurRootAndTheCurrentModelFolder) {
  // Asks again at each use, so the second check sees the changed engines folder and not an earlier
  // copy.
  const auto folders = [&] { return app::local_file_folders(*state_); };
  auto settings = app::clone_app_settings(*state_).value();
  EXPECT_EQ(folders(), (std::vector<fs::path>{home_.data_folder() / "preblur", settings.outputs_dir,
                                              settings.engines_dir / "mediapipe"}));
  // The lock is held by a temporary that ends with this statement, so it is free again when
  // `folders()` reads the settings.
  state_->settings->lock().value()->engines_dir = home_.root() / "engines2";
  EXPECT_EQ(folders().back(), home_.root() / "engines2" / "mediapipe");

  // Answered frames are admitted one by one as well.
  const fs::path clip = make_clip("clip.mp4", "64x48");
  auto frames =
      call("prepare_preblur_frames", "{\"videoPath\":" + quoted(clip) + ",\"maxSecs\":0}");
  ASSERT_TRUE(frames) << frames.error();
  const json::Value answer = json::parse(*frames).value();
  // One admission for each answered frame path, and the first ones must match.
  EXPECT_EQ(admitted_->admitted().size(), answer.find("framePaths")->as_array().size());
  EXPECT_EQ(admitted_->admitted().front().string(),
            answer.find("framePaths")->as_array().front().as_string());
}

// Two folders with the same content and the same kind of name differ only in age, so age alone
// decides which one is removed.
TEST(BackendStart, RemovesOldOrphanedPreblurFoldersOnce) {
  testing::TempHome home;
  const fs::path root = home.data_folder() / "preblur";
  const fs::path old_orphan = root / "0d5e8a51-6f43-4d0e-9c1b-7a2b3c4d5e6f";
  const fs::path fresh = root / "1d5e8a51-6f43-4d0e-9c1b-7a2b3c4d5e6f";
  testing::write_test_file(old_orphan / "blurred_guide.mp4");
  testing::write_test_file(fresh / "blurred_guide.mp4");
  // 172800 seconds are two days of 86400. The first entry sets the access time, the second the
  // modification time.
  struct timespec two_days_ago[2] = {{::time(nullptr) - 172800, 0}, {::time(nullptr) - 172800, 0}};
  // Must follow the write above, because creating a file in a folder renews the folder's
  // modification time.
  ASSERT_EQ(::utimensat(AT_FDCWD, old_orphan.c_str(), two_days_ago, 0), 0);
  {
    app::AppStateOptions options;
    options.credentials = std::make_shared<platform::MemoryCredentialStore>();
    options.setup_already_done = [](const config::AppSettings&) { return false; };
    // Building the backend starts the clean-up, and leaving the scope waits for it, so the checks
    // below see its finished result.
    app::Backend backend(handles::AppHandle{}, options);
  }  // the pools finish what was queued
  EXPECT_FALSE(fs::exists(old_orphan));
  EXPECT_TRUE(fs::exists(fresh));
}

}  // namespace
}  // namespace zorvane
