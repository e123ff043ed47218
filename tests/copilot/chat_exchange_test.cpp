// The model list and the prompt enhancement against a fake chat service on
// loopback, which records what it received.

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "copilot/chat_service.h"
#include "copilot/model_list.h"
#include "copilot/prompt_enhancement.h"
#include "copilot/system_prompts.h"
#include "platform/memory_credential_store.h"
#include "support/loopback_server.h"
#include "support/scoped_env.h"

namespace zorvane {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

constexpr const char* kKey = "sk-or-v1-secret";

// One entry of the service's model list that accepts pictures. `out` is pasted in as raw JSON, so
// it has to be a complete array; the doubled braces are fmt's escape for literal ones.
std::string vision_model(std::string_view id, std::string_view out = R"(["text"])") {
  return fmt::format(
      R"({{"id":"{}","architecture":{{"input_modalities":["image","text"],"output_modalities":{}}}}})",
      id, out);
}

// A chat completion with one choice. The content is pasted in as raw JSON, so a caller passes a
// string with its quotes, or an array of parts.
std::string answer_with(std::string_view content_json) {
  return fmt::format(
      R"({{"id":"gen-1","choices":[{{"index":0,"message":{{"role":"assistant","content":{}}}}}]}})",
      content_json);
}

// Each test gets its own server, environment and credential store, and starts without a key: a
// test that needs one calls store_key() first. `media_runs` counts the calls of the media
// callback, which shows whether a request got as far as preparing pictures.
struct ChatExchange : ::testing::Test {
  testing::LoopbackServer server;
  testing::ScopedEnv env;
  platform::MemoryCredentialStore store;
  int media_runs = 0;

  // The base address gets a trailing slash on purpose. The tests expect paths such as
  // /api/v1/models, so joining must not produce a double slash.
  void SetUp() override { env.set("ZORVANE_CHAT_BASE_URL", server.base_url() + "/"); }
  void store_key() { store.put(platform::kCredentialService, "openrouter_api_key", kKey); }
  void answer(int status, std::string body) {
    // Status and body are captured by value because the handler runs after this call has returned.
    // Calling answer() again replaces the reply for the route, which the tests with several cases
    // rely on.
    server.handle("POST", "/api/v1/chat/completions",
                  [status, body](const testing::RecordedRequest&) {
                    return testing::Reply{.status = status, .body = body};
                  });
  }
  copilot::EnhanceOptions options() {
    // The options point at the fixture's store and the callback captures `this`, so they must not
    // outlive the test. The callback opens no file: it makes one picture for each path and one
    // frame if there is a video, so two paths and a video give the counts 2 and 1.
    return {.credentials = &store,
            .default_model = "google/gemini-3.8-flash",
            .prepare_media = [this](const copilot::CopilotMediaInputs& in) {
              ++media_runs;
              copilot::CopilotMedia media;
              for (std::size_t i = 0; i < in.image_paths.size(); ++i)
                media.pictures.push_back(
                    {fmt::format("<Picture {}>", i + 1), "data:image/jpeg;base64,AA=="});
              if (in.video_path)
                media.frames.push_back(
                    {"<Video 1> frame (start (0.1s))", "data:image/jpeg;base64,AQ=="});
              return media;
            }};
  }
};

TEST_F(ChatExchange, ModelListHeadersWithAndWithoutKey) {
  // Three models are served and two come back: x/painter only puts out images and is dropped. The
  // Gemini model is served last but listed first, because recommended models go ahead of the
  // others.
  server.serve(
      "/api/v1/models",
      {.body = "{\"data\":[" + vision_model("x/painter", R"(["image"])") + "," +
               vision_model("x/reader") + "," + vision_model("google/gemini-3.8-flash") + "]}",
       .content_type = "application/json"});
  auto list = copilot::list_openrouter_models(store);
  ASSERT_TRUE(list) << list.error();
  ASSERT_EQ(list->size(), 2u);
  EXPECT_EQ((*list)[0].id, "google/gemini-3.8-flash");
  EXPECT_EQ((*list)[1].id, "x/reader");

  store_key();
  ASSERT_TRUE(copilot::list_openrouter_models(store));
  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 2u);
  for (const auto& r : requests) {
    EXPECT_EQ(r.method, "GET");
    EXPECT_EQ(r.path, "/api/v1/models");
    EXPECT_EQ(r.header("HTTP-Referer"), "https://zorvane.app");
    EXPECT_EQ(r.header("X-Title"), "Zorvane AI Studio");
  }
  // The list can be fetched before a key is set. The first request therefore carries no
  // Authorization header, rather than one with an empty token.
  EXPECT_FALSE(requests[0].has_header("Authorization"));
  EXPECT_EQ(requests[1].header("Authorization"), std::string("Bearer ") + kKey);
}

TEST_F(ChatExchange, ModelListFailures) {
  server.serve("/api/v1/models", {.status = 401});
  EXPECT_EQ(copilot::list_openrouter_models(store).error(),
            "OpenRouter models request failed with HTTP 401 Unauthorized");
  // 599 has no standard reason phrase, so the message falls back to a fixed placeholder after the
  // number.
  server.serve("/api/v1/models", {.status = 599});
  EXPECT_EQ(copilot::list_openrouter_models(store).error(),
            "OpenRouter models request failed with HTTP 599 <unknown status code>");
  server.serve("/api/v1/models", {.body = "<html>maintenance</html>"});
  EXPECT_THAT(copilot::list_openrouter_models(store).error(),
              StartsWith("Invalid JSON from OpenRouter models API: "));
  // Ten bytes over the limit. The size error is reported under the same prefix as malformed JSON,
  // since both mean that the body gave no usable document.
  server.serve("/api/v1/models", {.body = std::string(copilot::kMaxAnswerBytes + 10, ' ')});
  EXPECT_EQ(copilot::list_openrouter_models(store).error(),
            "Invalid JSON from OpenRouter models API: the answer of the chat service is larger "
            "than 8 MiB");
  // A null `data` is still valid JSON, so it is no error: the list falls back to the 17
  // recommended models.
  server.serve("/api/v1/models", {.body = R"({"data":null})"});
  EXPECT_EQ(copilot::list_openrouter_models(store).value().size(), 17u);

  env.set("ZORVANE_CHAT_BASE_URL", "http://127.0.0.1:1");  // nothing listens there
  EXPECT_THAT(copilot::list_openrouter_models(store).error(),
              StartsWith("Failed fetching OpenRouter models: "));
}

TEST_F(ChatExchange, KeyTravelsOnlyOverHttpsOrToThisMachine) {
  store_key();
  answer(200, answer_with(R"("x")"));
  // The second host only starts like a loopback address and is really a name in another domain, so
  // comparing a prefix would let it through. The third is a loopback address with a scheme that is
  // not HTTP.
  for (const char* base :
       {"http://chat.example.invalid", "http://127.0.0.1.example.invalid", "ftp://127.0.0.1"}) {
    env.set("ZORVANE_CHAT_BASE_URL", base);
    EXPECT_EQ(copilot::list_openrouter_models(store).error(),
              "Failed fetching OpenRouter models: the chat service address must use https")
        << base;
    EXPECT_EQ(copilot::request_prompt_enhancement(options(), {.task_kind = "ref2va"}).error(),
              "OpenRouter request failed: the chat service address must use https")
        << base;
  }
  for (const char* allowed :
       {"https://chat.example.invalid", "http://localhost:1", "http://127.0.0.2:1"})
    EXPECT_TRUE(copilot::check_key_transport(allowed)) << allowed;
  EXPECT_TRUE(server.requests().empty());
}

TEST_F(ChatExchange, EnhancementRequestAndAnswer) {
  store_key();
  // The answer is wrapped in a Markdown fence with a language tag. The \n in this raw string are
  // JSON escapes, which become line breaks only when the answer is parsed; the fence lines then
  // have to go, while the line break inside the prompt stays.
  answer(200, answer_with(R"("```text\nsummary:\n[reference generation] A cat.\n```")"));
  const copilot::EnhancePromptRequest request{.task_kind = "ref2va",
                                              .user_prompt = " a cat dancing ",
                                              .image_paths = {"/a.png", "/b.png"},
                                              .video_path = "/v.mp4",
                                              .duration_secs = 8,
                                              .model_override = "  vendor/override \t"};
  auto result = copilot::request_prompt_enhancement(options(), request);
  ASSERT_TRUE(result) << result.error();
  // The blanks around the override are gone, and the last two numbers are what the media callback
  // returned: two pictures and one frame.
  EXPECT_EQ(*result, (copilot::EnhancePromptResult{"summary:\n[reference generation] A cat.",
                                                   "vendor/override", 2, 1}));
  EXPECT_EQ(
      json::to_compact(*result),
      R"({"enhancedPrompt":"summary:\n[reference generation] A cat.","modelUsed":"vendor/override",)"
      R"("analyzedImages":2,"analyzedVideoFrames":1})");

  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 1u);
  const auto& r = requests[0];
  EXPECT_EQ(r.method, "POST");
  EXPECT_EQ(r.path, "/api/v1/chat/completions");
  EXPECT_EQ(r.header("Authorization"), std::string("Bearer ") + kKey);
  EXPECT_EQ(r.header("HTTP-Referer"), "https://zorvane.app");
  EXPECT_EQ(r.header("X-Title"), "Zorvane AI Studio");
  EXPECT_THAT(r.header("Content-Type"), StartsWith("application/json"));
  copilot::CopilotMedia sent{{{"<Picture 1>", "data:image/jpeg;base64,AA=="},
                              {"<Picture 2>", "data:image/jpeg;base64,AA=="}},
                             {{"<Video 1> frame (start (0.1s))", "data:image/jpeg;base64,AQ=="}}};
  // Parsed values are compared, so the spacing of the body does not matter. The expected body
  // comes from the same builder functions that are tested here as a whole, so this checks that the
  // right model, system prompt, counts and media reach them, not their wording.
  EXPECT_EQ(
      json::parse(r.body).value(),
      copilot::build_enhance_body("vendor/override", copilot::select_copilot_system_prompt(request),
                                  copilot::build_copilot_user_message(request, 2, 1), sent));

  // A blank override: the settings' model.
  server.clear_requests();
  answer(200,
         answer_with(R"([{"type":"text","text":"part one"},{"type":"text","text":"part two"}])"));
  // Here the content is an array of text parts, which are joined with a line break. The override
  // holds only blanks and counts as not given.
  auto plain = copilot::request_prompt_enhancement(
      options(), {.task_kind = "h3_image", .model_override = "  "});
  ASSERT_TRUE(plain) << plain.error();
  EXPECT_EQ(plain->enhanced_prompt, "part one\npart two");
  EXPECT_EQ(plain->model_used, "google/gemini-3.8-flash");
  EXPECT_EQ(json::parse(server.requests().at(0).body)->find("model")->as_string(),
            "google/gemini-3.8-flash");
}

TEST_F(ChatExchange, EnhancementFailures) {
  // No key: nothing is prepared and nothing is sent.
  answer(200, answer_with(R"("x")"));
  // The request names a picture, so a count of zero shows that the key is checked before any media
  // work, and not merely that there was nothing to prepare.
  EXPECT_EQ(copilot::request_prompt_enhancement(options(),
                                                {.task_kind = "ref2va", .image_paths = {"/a.png"}})
                .error(),
            "OpenRouter API key is not configured. Please add it in Settings first.");
  EXPECT_EQ(media_runs, 0);
  EXPECT_TRUE(server.requests().empty());

  store_key();
  struct Case {
    int status;
    std::string body;
    std::string error;
  };
  // A JSON error body contributes its message, while any other body is quoted as it is. With
  // status 200 the faults lie in the content: a lone fence leaves nothing once it is stripped, an
  // empty `choices` holds no prompt, and the last body is one byte over the limit.
  const Case cases[] = {
      {401, R"({"error":{"message":"User not found.","code":401}})",
       "OpenRouter error (401 Unauthorized): User not found."},
      {502, "<html>Bad gateway</html>",
       "OpenRouter error (502 Bad Gateway): <html>Bad gateway</html>"},
      {200, answer_with(R"("```")"), "Enhanced prompt was empty"},
      {200, R"({"choices":[]})", "OpenRouter returned an empty prompt response"},
      {200, std::string(copilot::kMaxAnswerBytes + 1, 'x'),
       "Failed reading OpenRouter response: the answer of the chat service is larger than 8 MiB"},
  };
  for (const Case& c : cases) {
    answer(c.status, c.body);
    EXPECT_EQ(copilot::request_prompt_enhancement(options(), {.task_kind = "fl2va"}).error(),
              c.error);
  }
  answer(200, "not json");
  EXPECT_THAT(copilot::request_prompt_enhancement(options(), {.task_kind = "fl2va"}).error(),
              StartsWith("Invalid OpenRouter JSON response: "));

  // An exception from the callback must come back as an error value and not escape to the caller.
  // The key stored above is needed to get this far.
  auto broken = options();
  broken.prepare_media = [](const copilot::CopilotMediaInputs&) -> copilot::CopilotMedia {
    throw std::runtime_error("worker lost");
  };
  EXPECT_EQ(copilot::request_prompt_enhancement(broken, {.task_kind = "fl2va"}).error(),
            "Vision media prep failed: worker lost");

  env.set("ZORVANE_CHAT_BASE_URL", "http://127.0.0.1:1");
  // Only the prefix is compared, as the rest describes the connection failure and may differ
  // between systems.
  EXPECT_THAT(copilot::request_prompt_enhancement(options(), {.task_kind = "fl2va"}).error(),
              StartsWith("OpenRouter request failed: "));
}

TEST_F(ChatExchange, ServiceMessagesAreCutLikeRawBodies) {
  store_key();
  // Far longer than the 240 characters that are kept. The same text is sent once inside a JSON
  // error and once as a plain body, and both have to give the same message.
  const std::string long_message(100'000, 'm');
  const std::string cut = "OpenRouter error (429 Too Many Requests): " + std::string(240, 'm');
  answer(429, R"({"error":{"message":")" + long_message + R"("}})");
  EXPECT_EQ(copilot::request_prompt_enhancement(options(), {.task_kind = "fl2va"}).error(), cut);
  answer(429, long_message);
  EXPECT_EQ(copilot::request_prompt_enhancement(options(), {.task_kind = "fl2va"}).error(), cut);
}

// Another port of the same host is another service: the prompt and the
// key follow a redirect only when it keeps the scheme, host and port.
TEST_F(ChatExchange, ThePromptFollowsNoRedirectToAnotherOrigin) {
  store_key();
  testing::LoopbackServer other_service;
  // This server would answer properly, so a redirect that was followed would show up as a success
  // and in the count below.
  other_service.handle("POST", "/elsewhere", [](const testing::RecordedRequest&) {
    return testing::Reply{.body = answer_with(R"("followed")")};
  });
  const auto moved = [this](std::string target) {
    // Status 307 keeps the method and the body, so a client that followed it would send the whole
    // prompt again to the new address.
    server.handle("POST", "/api/v1/chat/completions", [target](const testing::RecordedRequest&) {
      return testing::Reply{.status = 307, .headers = {{"Location", target}}};
    });
  };
  server.handle("POST", "/elsewhere", [](const testing::RecordedRequest&) {
    return testing::Reply{.body = answer_with(R"("followed")")};
  });
  // The targets leave the origin in different ways: the first by its host, the second by its
  // scheme with the port kept, the third by the port of the other server.
  for (const std::string& target : std::vector<std::string>{
           server.other_host_url() + "/elsewhere",
           "https://127.0.0.1:" + std::to_string(server.port()) + "/elsewhere",
           "http://127.0.0.1:" + std::to_string(other_service.port()) + "/elsewhere"}) {
    moved(target);
    EXPECT_EQ(copilot::request_prompt_enhancement(options(), {.task_kind = "fl2va"}).error(),
              "OpenRouter request failed: the chat service redirected the request to another "
              "host, port or scheme, which is not followed")
        << target;
  }
  // The error text alone would not show that nothing was sent before the refusal, so the requests
  // are counted on both servers.
  EXPECT_EQ(server.count("/elsewhere"), 0);
  EXPECT_EQ(other_service.count("/elsewhere"), 0);

  // On the same origin the prompt goes on.
  moved("/elsewhere");
  // A Location without a host is resolved against the address of the request, so scheme, host and
  // port stay the same.
  auto same = copilot::request_prompt_enhancement(options(), {.task_kind = "fl2va"});
  ASSERT_TRUE(same) << same.error();
  EXPECT_EQ(same->enhanced_prompt, "followed");
}

TEST_F(ChatExchange, AnEnhancedPromptLongerThanAPromptIsRefused) {
  store_key();
  // Characters, not bytes: 10000 Thai letters (three bytes each) pass.
  std::string thai;
  for (int i = 0; i < 10000; ++i) thai += "\u0e01";
  answer(200, answer_with("\"" + thai + "\""));
  auto longest = copilot::request_prompt_enhancement(options(), {.task_kind = "fl2va"});
  ASSERT_TRUE(longest) << longest.error();
  // size() counts bytes: 10000 letters of three bytes each give 30000, so the prompt came through
  // uncut.
  EXPECT_EQ(longest->enhanced_prompt.size(), 30000u);

  // Five million bytes stay below the 8 MiB (8388608 bytes) allowed for an answer, so the body is
  // read in full and the refusal comes from the limit on the prompt's length.
  answer(200, answer_with("\"" + std::string(5'000'000, 'w') + "\""));
  EXPECT_EQ(copilot::request_prompt_enhancement(options(), {.task_kind = "fl2va"}).error(),
            "The enhanced prompt is too long: 5000000 characters, where a prompt can have at most "
            "10000. Try again, or ask for a shorter prompt.");
}

}  // namespace
}  // namespace zorvane
