// The headless command runner answers a recorded session as the window would.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>

#include "base/base64.h"
#include "base/sha256.h"
#include "downloads/mediapipe_models.h"
#include "json/json.h"
#include "media/ffmpeg.h"
#include "support/files.h"
#include "support/loopback_server.h"
#include "support/scoped_env.h"
#include "support/temp_home.h"

namespace zorvane {
namespace {

// Runs the command runner as a child process, feeds it the input and returns each output line as
// parsed JSON. The child inherits the test's environment, so variables must be set before the
// call. Both files are rewritten on every call, and every call is a new process, so whatever one
// session passes to the next has to go through the disk.
std::vector<json::Value> run_session(const testing::TempHome& home, const std::string& input) {
  const auto in = home.root() / "in.jsonl";
  const auto out = home.root() / "out.jsonl";
  // The temporary stream is destroyed at the end of this statement, which flushes and closes the
  // file before the runner reads it.
  std::ofstream(in) << input;
  const std::string command = std::string(ZORVANE_BINARY_DIR) +
                              "/tools/command-runner/command-runner < '" + in.string() + "' > '" +
                              out.string() + "'";
  EXPECT_EQ(std::system(command.c_str()), 0);
  std::ifstream lines(out);
  std::vector<json::Value> values;
  std::string line;
  while (std::getline(lines, line)) {
    auto v = json::parse(line);
    EXPECT_TRUE(v) << line;
    // A line that does not parse fails the test and is left out, so the callers' size checks
    // notice it too.
    if (v) values.push_back(*v);
  }
  return values;
}

TEST(CommandRunner, AnswersARecordedSession) {
  testing::TempHome home;
  const std::string session =
      "{\"id\":1,\"cmd\":\"get_settings\"}\n"
      "{\"id\":\"two\",\"cmd\":\"Get_settings\",\"args\":{}}\n"
      "\n"
      "{\"id\":3,\"cmd\":\"update_settings\",\"args\":{\"newSettings\":{\"modelsDir\":\"/ignored\","
      "\"enginesDir\":\"/e\",\"outputsDir\":\"/o\",\"language\":\"en\",\"idleUnloadSecs\":9,"
      "\"mcpEnabled\":false,\"mcpPort\":17861}}}\n"
      "{\"id\":4,\"cmd\":\"update_settings\",\"raw\":\"eHl6\"}\n"
      "this is not json\n"
      "{\"id\":[5],\"cmd\":\"cancel_models_relocation\"}\n";
  std::vector<json::Value> lines = run_session(home, session);

  // Ids may be any JSON value, so their compact text is the key: 1, "two" with its quotes, [5].
  // Looking answers up by id also keeps the test independent of their order.
  std::map<std::string, json::Value> by_id;
  for (const auto& v : lines) {
    const json::Value* id = v.find("id");
    ASSERT_NE(id, nullptr) << json::write_compact(v);
    by_id[json::write_compact(*id)] = v;
  }
  // Seven lines go in and six answers come out, because the blank line gets none.
  ASSERT_EQ(by_id.size(), 6u);

  // Points into by_id, which holds copies and does not move its entries, so it can still be
  // compared with the updated settings further down.
  const json::Value* settings = by_id["1"].find("ok");
  ASSERT_NE(settings, nullptr);
  EXPECT_EQ(settings->find("language")->as_string(), "th");
  EXPECT_EQ(settings->find("lastAppVersion")->as_string(), ZORVANE_APP_VERSION);

  // Command names are matched with their case: get_settings is known, Get_settings is not.
  EXPECT_EQ(by_id["\"two\""].find("err")->as_string(), "Command Get_settings not found");

  const json::Value* updated = by_id["3"].find("ok");
  ASSERT_NE(updated, nullptr) << json::write_compact(by_id["3"]);
  EXPECT_EQ(updated->find("language")->as_string(), "en");
  // The request asked for "/ignored", but the models folder keeps its earlier value while the
  // language in the same request is taken over.
  EXPECT_EQ(updated->find("modelsDir")->as_string(), settings->find("modelsDir")->as_string());

  EXPECT_EQ(by_id["4"].find("err")->as_string(),
            "invalid args `newSettings` for command `update_settings`: command update_settings "
            "expected a value for key newSettings but the IPC call used a bytes payload");
  EXPECT_TRUE(by_id["null"].find("err") != nullptr);  // the line that is not JSON
  // The array id comes back unchanged, and a command with nothing to report answers with a null
  // under ok.
  EXPECT_TRUE(by_id["[5]"].find("ok")->is_null());

  // The session's change is on disk for the next one.
  lines = run_session(home, "{\"id\":1,\"cmd\":\"get_settings\"}\n");
  ASSERT_EQ(lines.size(), 1u);
  // The 9 was sent by update_settings in the first process, so a second process can only know it
  // from the saved file.
  EXPECT_EQ(lines[0].find("ok")->find("idleUnloadSecs")->as_u64(), std::optional<std::uint64_t>(9));
}

// The character-swap preparation end to end through the runner, with
// stand-in model files on a loopback host: both models ensured, a clip
// split into frames, the frames written back as raw bytes, the guide
// assembled; then a side-by-side export and a LoRA imported and listed.
TEST(CommandRunner, PreparesTheCharacterSwapMedia) {
  testing::TempHome home;
  testing::LoopbackServer host;
  std::string pins;
  for (const auto* model : {&downloads::kSegmenterModel, &downloads::kFaceLandmarkerModel}) {
    // One byte above present_from, the smallest body that exceeds that bound.
    const std::string body(model->present_from + 1, 'm');
    host.serve(std::string(model->url_path), {.body = body});
    base::Sha256 hash;
    hash.update(body);
    pins += std::string(model->file_name) + "=" + hash.hex_digest() + ",";
  }
  testing::ScopedEnv env;
  // Has to be set before the first session and stay set to the end, because the last session
  // downloads from the same host again.
  env.set("ZORVANE_MEDIAPIPE_BASE_URL", host.base_url()).set("ZORVANE_MEDIAPIPE_SHA256", pins);

  const auto clip = home.root() / "clip.mp4";
  ASSERT_TRUE(
      media::run_ffmpeg(std::nullopt, {"-y",        "-hide_banner",
                                       "-f",        "lavfi",
                                       "-i",        "testsrc=size=160x120:rate=24:duration=2",
                                       "-f",        "lavfi",
                                       "-i",        "sine=frequency=440:sample_rate=48000",
                                       "-shortest", "-c:v",
                                       "libx264",   "-preset",
                                       "ultrafast", "-pix_fmt",
                                       "yuv420p",   "-c:a",
                                       "aac",       clip.string()}));
  // Gives a path as a quoted and escaped JSON string, ready to be spliced into the hand-written
  // session lines.
  const auto q = [](const std::filesystem::path& p) {
    return json::write_compact(json::Value(p.string()));
  };

  auto first = run_session(home,
                           "{\"id\":1,\"cmd\":\"ensure_mediapipe_segmenter_model\"}\n"
                           "{\"id\":2,\"cmd\":\"ensure_mediapipe_face_landmarker_model\"}\n"
                           "{\"id\":3,\"cmd\":\"prepare_preblur_frames\",\"args\":{\"videoPath\":" +
                               q(clip) + ",\"maxSecs\":0}}\n");
  std::map<std::uint64_t, json::Value> answers;
  for (const auto& v : first) answers[*v.find("id")->as_u64()] = v;
  ASSERT_EQ(answers.size(), 3u);
  for (std::uint64_t id : {1, 2}) {
    const json::Value* path = answers[id].find("ok");
    ASSERT_NE(path, nullptr) << json::write_compact(answers[id]);
    EXPECT_TRUE(std::filesystem::file_size(path->as_string()) > 1'000'000);
  }
  // Copied out because answers is cleared and filled again before the path is needed at the end.
  const std::string answers_first_segmenter = answers[1].find("ok")->as_string();
  const json::Value* frames = answers[3].find("ok");
  ASSERT_NE(frames, nullptr) << json::write_compact(answers[3]);
  const std::string work = frames->find("workDir")->as_string();
  // A reference into answers[3], valid only until answers.clear() below, so the frames must be
  // read before that.
  const auto& paths = frames->find("framePaths")->as_array();
  // The clip has 48 frames, 2 seconds at 24 a second. A maxSecs of 0 still gives one second of
  // them, 24.
  ASSERT_EQ(paths.size(), 24u);

  // Every frame back as raw bytes, then the guide; the LoRA and the export.
  std::string session;
  for (std::size_t i = 0; i < paths.size(); ++i) {
    const std::string jpeg = testing::read_test_file(paths[i].as_string());
    const std::string base64 = base::base64_encode(
        std::span(reinterpret_cast<const std::uint8_t*>(jpeg.data()), jpeg.size()));
    // Ids 100 to 123 keep the frame answers apart from 4, 5 and 6. Frame numbers start at 1 while
    // i starts at 0. The line carries both args and raw: the keys are read from the first, the
    // picture from the second.
    session += "{\"id\":" + std::to_string(100 + i) +
               ",\"cmd\":\"write_preblur_frame\",\"args\":{\"workDir\":" + q(work) +
               ",\"frameIndex\":" + std::to_string(i + 1) + "},\"raw\":\"" + base64 + "\"}\n";
  }
  const auto lora = home.root() / "Swap.safetensors";
  testing::write_test_file(lora, "lora weights");
  // Placed after the frame lines because the guide is put together from the frames they write.
  session += "{\"id\":4,\"cmd\":\"assemble_preblur_video\",\"args\":{\"workDir\":" + q(work) +
             ",\"originalVideoPath\":" + q(clip) + ",\"fps\":24}}\n";
  session +=
      "{\"id\":5,\"cmd\":\"export_side_by_side_video\",\"args\":{\"originalPath\":" + q(clip) +
      ",\"resultPath\":" + q(clip) + ",\"outputPath\":" + q(home.root() / "compare.mov") +
      ",\"height\":120}}\n";
  session += "{\"id\":6,\"cmd\":\"import_local_lora\",\"args\":{\"sourcePath\":" + q(lora) + "}}\n";
  answers.clear();
  // A new process works in the folder that the first session prepared, so that folder has to
  // outlive the runner that made it.
  for (const auto& v : run_session(home, session)) answers[*v.find("id")->as_u64()] = v;
  // 24 frames plus the guide, the export and the LoRA.
  ASSERT_EQ(answers.size(), 27u);
  for (std::uint64_t id = 100; id < 124; ++id) EXPECT_TRUE(answers[id].find("ok")->is_null()) << id;
  const json::Value* guide = answers[4].find("ok");
  ASSERT_NE(guide, nullptr) << json::write_compact(answers[4]);
  EXPECT_EQ(guide->as_string(), (std::filesystem::path(work) / "blurred_guide.mp4").string());
  const std::string info = media::ffmpeg_input_info(std::nullopt, guide->as_string()).value();
  EXPECT_NE(info.find("160x120"), std::string::npos) << info;
  EXPECT_NE(info.find("Audio: aac"), std::string::npos) << info;
  EXPECT_NE(info.find("Duration: 00:00:01.00"), std::string::npos) << info;  // 24 frames at 24 fps
  // The request named compare.mov, but the export is written and reported as compare.mp4.
  EXPECT_EQ(answers[5].find("ok")->as_string(), (home.root() / "compare.mp4").string())
      << json::write_compact(answers[5]);
  // Two 160x120 pictures next to each other at height 120 give 320x120.
  EXPECT_EQ(media::probe_video_size(std::nullopt, home.root() / "compare.mp4").value(),
            (media::PictureSize{320, 120}));
  ASSERT_NE(answers[6].find("ok"), nullptr) << json::write_compact(answers[6]);

  auto listed = run_session(home, "{\"id\":7,\"cmd\":\"list_local_loras\"}\n");
  ASSERT_EQ(listed.size(), 1u);
  // Comparing the whole text shows that the list has exactly one entry and that it equals the
  // record the import returned, although another process made it.
  EXPECT_EQ(json::write_compact(*listed[0].find("ok")),
            "[" + json::write_compact(*answers[6].find("ok")) + "]");

  // A segmenter file damaged on the disk (its size unchanged) is fetched
  // again at the next request.
  const std::filesystem::path segmenter = answers_first_segmenter;
  const std::string good = testing::read_test_file(segmenter);
  // Same length but other bytes, so a check of the size alone would accept the file.
  testing::write_test_file(segmenter, std::string(good.size(), 'x'));
  // Read before the request, since earlier sessions already fetched the file. Only the increase by
  // one matters.
  const int fetched = host.count(std::string(downloads::kSegmenterModel.url_path));
  auto again = run_session(home, "{\"id\":8,\"cmd\":\"ensure_mediapipe_segmenter_model\"}\n");
  ASSERT_EQ(again.size(), 1u);
  ASSERT_NE(again[0].find("ok"), nullptr) << json::write_compact(again[0]);
  EXPECT_EQ(host.count(std::string(downloads::kSegmenterModel.url_path)), fetched + 1);
  // A plain comparison under EXPECT_TRUE keeps more than a million bytes out of the failure
  // message, which EXPECT_EQ would try to print.
  EXPECT_TRUE(testing::read_test_file(segmenter) == good);
}

}  // namespace
}  // namespace zorvane
