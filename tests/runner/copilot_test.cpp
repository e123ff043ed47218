// The prompt copilot through the command runner against a fake chat
// service: the key is stored in the keyring and never shows, the model list
// comes back filtered and sorted, and a Ref2VA enhancement sends two real
// pictures and three real frames of a clip.

#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "media/media_fixture.h"
#include "runner/runner_session.h"
#include "support/loopback_server.h"
#include "support/scoped_env.h"
#include "support/temp_home.h"

namespace zorvane::testing {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

// Pastes its arguments into the JSON as raw text. `out` must be a whole JSON array, and `extra`
// lands after the architecture object, so it has to bring its own leading comma: with
// `,"created":100` the entry ends in `},"created":100}`.
std::string vision_model(const std::string& id, const std::string& extra = "",
                         const std::string& out = R"(["text"])") {
  return R"({"id":")" + id +
         R"(","architecture":{"input_modalities":["text","image"],"output_modalities":)" + out +
         "}" + extra + "}";
}

class CopilotThroughTheRunner : public engine::testing::MediaTest {
 protected:
  void SetUp() override {
    MediaTest::SetUp();
    env_.set("ZORVANE_CHAT_BASE_URL", server_.base_url());
    // The entries differ in what the filter and the sort look at: acme/painter also outputs
    // images, acme/fast:nitro has a suffix after a colon, and the other three have a created value
    // of 100, of 200 or none.
    server_.serve("/api/v1/models",
                  {.body = "{\"data\":[" + vision_model("acme/older", R"(,"created":100)") + "," +
                           vision_model("acme/painter", "", R"(["image","text"])") + "," +
                           vision_model("acme/newer", R"(,"created":200,"name":"Acme Newer")") +
                           "," + vision_model("google/gemini-4-carbon") + "," +
                           vision_model("acme/fast:nitro") + "]}",
                   .content_type = "application/json"});
    // The reply wraps its text in a Markdown code fence, so the test can tell whether the fence is
    // taken off the enhanced prompt.
    server_.handle("POST", "/api/v1/chat/completions", [](const RecordedRequest&) {
      return Reply{
          .body =
              R"({"choices":[{"message":{"content":"```\nsubject_definitions:\n<Subject 1>: a dancer\n```"}}]})"};
    });
  }
  void TearDown() override {
    // The fixture's members are still alive here, so this runner sees the same home and
    // environment as the one in the test.
    RunnerSession cleanup;  // the keyring outlives the test
    cleanup.send(1, "set_openrouter_api_key", R"({"apiKey":""})");
    cleanup.answer(1);
    MediaTest::TearDown();
  }

  // The result refers into `answer`, so a caller that needs it beyond the statement copies it. A
  // reply without "ok" fails the test and yields a static empty value.
  static const json::Value& ok(const json::Value& answer) {
    static const json::Value none;
    const json::Value* v = answer.find("ok");
    EXPECT_NE(v, nullptr) << json::write_compact(answer);
    return v ? *v : none;
  }

  TempHome home_;
  ScopedEnv env_;
  LoopbackServer server_;
  // The process id sets this key apart from the one used by a test running in another process.
  const std::string key_ = "sk-or-v1-runner-" + std::to_string(::getpid());
};

TEST_F(CopilotThroughTheRunner, KeyModelListAndRef2vaEnhancement) {
  const std::string first = make_picture("first.png", 1024, 1024).string();
  const std::string second = make_picture("second.png", 300, 200).string();
  const std::string clip =
      make_video("source.mp4", "testsrc=size=960x540:rate=24:duration=4").string();

  RunnerSession runner;
  // The key is sent with two spaces on either side. The Authorization header checked further down
  // has none, so it must be trimmed on the way.
  runner.send(1, "set_openrouter_api_key", R"({"apiKey":"  )" + key_ + R"(  "})");
  EXPECT_EQ(ok(runner.answer(1)), json::Value(true));

  runner.send(2, "get_copilot_config");
  const json::Value config = ok(runner.answer(2));
  EXPECT_EQ(config.find("hasApiKey")->as_bool(), true);
  EXPECT_EQ(config.find("activeModel")->as_string(), "google/gemini-3.8-flash");
  EXPECT_EQ(config.find("recommendedModels")->as_array().size(), 17u);

  runner.send(3, "list_openrouter_models");
  const json::Value models = ok(runner.answer(3));
  std::vector<std::string> ids;
  for (const json::Value& m : models.as_array()) ids.push_back(m.find("id")->as_string());
  // The google model leads although it has no created value; the rest run from newest to oldest,
  // 200 before 100.
  EXPECT_EQ(ids, (std::vector<std::string>{"google/gemini-4-carbon", "acme/newer", "acme/older"}));
  EXPECT_EQ(models.as_array()[1].find("name")->as_string(), "Acme Newer");

  // The paths are spliced in without JSON escaping, so they must hold no quote or backslash. The
  // null modelOverride leaves the choice to the active model, which modelUsed then names.
  runner.send(4, "enhance_prompt",
              R"({"input":{"taskKind":"ref2va","userPrompt":"she dances in the rain",)"
              R"("imagePaths":[")" +
                  first + R"(",")" + second +
                  R"("],"imageLabels":[],)"
                  R"("videoPath":")" +
                  clip +
                  R"(","durationSecs":4,"audioMode":"generate",)"
                  R"("swapPreset":null,"useBlurredGuide":false,"modelOverride":null}})");
  const json::Value result = ok(runner.answer(4));
  EXPECT_EQ(
      json::write_compact(result),
      R"({"analyzedImages":2,"analyzedVideoFrames":3,)"
      R"("enhancedPrompt":"subject_definitions:\n<Subject 1>: a dancer","modelUsed":"google/gemini-3.8-flash"})");

  std::vector<RecordedRequest> chats;
  for (const auto& r : server_.requests())
    if (r.path == "/api/v1/chat/completions") chats.push_back(r);
  // Stops the test here if the count is wrong, because the lines below index chats[0].
  ASSERT_EQ(chats.size(), 1u);
  EXPECT_EQ(chats[0].header("Authorization"), "Bearer " + key_);
  EXPECT_EQ(chats[0].header("X-Title"), "Zorvane AI Studio");
  const json::Value body = json::parse(chats[0].body).value();
  EXPECT_EQ(body.as_object().size(), 3u);
  EXPECT_EQ(body.find("model")->as_string(), "google/gemini-3.8-flash");
  EXPECT_EQ(body.find("temperature")->as_f64(), 0.4);
  const auto& messages = body.find("messages")->as_array();
  ASSERT_EQ(messages.size(), 2u);
  EXPECT_EQ(messages[0].find("role")->as_string(), "system");
  EXPECT_THAT(messages[0].find("content")->as_string(), HasSubstr("subject_definitions:"));
  const auto& parts = messages[1].find("content")->as_array();
  // One text part, then a label and a picture for each of the five media items: 1 + 2 * 5 = 11.
  ASSERT_EQ(parts.size(), 11u);
  EXPECT_EQ(parts[0].find("text")->as_string(),
            "Mode: ref2va\nTarget clip duration: 4 seconds\nAudio mode: generate\n"
            "Attached media: 2 reference image(s), 3 sampled video frame(s).\n"
            "User idea / current prompt:\nshe dances in the rain");
  const std::vector<std::string> announced = {
      "Reference Image <Picture 1>:", "Reference Image <Picture 2>:",
      "Source Video <Video 1> frame (start (0.1s)):",
      "Source Video <Video 1> frame (middle (2.0s)):",
      "Source Video <Video 1> frame (end (3.4s)):"};
  // Labels sit at odd indexes and their pictures right after: i = 0 reads parts 1 and 2, i = 4
  // reads parts 9 and 10.
  for (std::size_t i = 0; i < announced.size(); ++i) {
    EXPECT_EQ(parts[1 + 2 * i].find("text")->as_string(), announced[i]);
    EXPECT_EQ(parts[2 + 2 * i].find("type")->as_string(), "image_url");
    // Base64 turns the three bytes that open a JPEG file into "/9j/", so this checks the data
    // itself and not just the declared type.
    EXPECT_THAT(parts[2 + 2 * i].find("image_url")->find("url")->as_string(),
                StartsWith("data:image/jpeg;base64,/9j/"));
  }

  // A key of blanks alone counts as no key: the command succeeds but answers false.
  runner.send(5, "set_openrouter_api_key", R"({"apiKey":" "})");
  EXPECT_EQ(ok(runner.answer(5)), json::Value(false));
  runner.send(6, "enhance_prompt", R"({"input":{"taskKind":"ref2va","userPrompt":"x"}})");
  EXPECT_EQ(runner.answer(6).find("err")->as_string(),
            "OpenRouter API key is not configured. Please add it in Settings first.");
  runner.send(7, "get_copilot_config");
  EXPECT_EQ(ok(runner.answer(7)).find("hasApiKey")->as_bool(), false);

  // Runs last so that it covers the replies to all seven commands, the error included.
  for (const json::Value& line : runner.lines())
    EXPECT_THAT(json::write_compact(line), ::testing::Not(HasSubstr(key_)));
}

}  // namespace
}  // namespace zorvane::testing
