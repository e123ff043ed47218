/*
 * Checks how the service's model list is turned into the list a user can choose from. The tests
 * cover the fixed recommended list and its ranks, the rule that decides whether one model is
 * usable, and the step that reads a whole answer, filters it, sorts it and falls back to the
 * recommended list when nothing is left. The JSON answers are put together from text by small
 * helpers, so a test can leave out a field or give it the wrong type.
 */
#include "copilot/chat_models.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

namespace zorvane {
namespace {

using copilot::ChatModelEntry;

// Keeps order and duplicates, so a comparison of ids also checks the sorting.
std::vector<std::string> ids_of(const std::vector<ChatModelEntry>& entries) {
  std::vector<std::string> ids;
  for (const auto& e : entries) ids.push_back(e.id);
  return ids;
}

// Text that does not parse fails the test but still returns a default value, so the caller can go
// on without dereferencing an empty result.
json::Value parse(std::string_view text) {
  auto v = json::parse(text);
  EXPECT_TRUE(v) << text;
  return v ? *v : json::Value();
}

// A vision chat model of the service's list, with the fields the tests vary.
std::string model(std::string_view id, std::string_view extra = "",
                  std::string_view in = R"(["text","image"])",
                  std::string_view out = R"(["text"])") {
  // `extra` follows the architecture object directly, so it has to be empty or begin with a comma,
  // as in `,"created":100`.
  return fmt::format(
      R"({{"id":"{}","architecture":{{"input_modalities":{},"output_modalities":{}}}{}}})", id, in,
      out, extra);
}

TEST(RecommendedChatModels, SeventeenInTheirOrderAndTheConfigRecord) {
  const auto list = copilot::recommended_chat_models();
  ASSERT_EQ(list.size(), 17u);
  EXPECT_EQ(list.front(), (ChatModelEntry{"google/gemini-3.8-flash",
                                          "Google: Gemini 3.8 Flash (Recommended — Fast Vision)",
                                          1048576, "0.000000825", 1788500000}));
  EXPECT_EQ(list[11], (ChatModelEntry{"x-ai/grok-4.7", "xAI: Grok 4.7 (Direct Flagship Vision)",
                                      500000, "0.000002", 1789900000}));
  EXPECT_EQ(list.back(), (ChatModelEntry{"meta/muse-ember-1.1:free", "Meta: Muse Ember 1.1 (Free)",
                                         1048576, "0", 1796741635}));
  // The rank of a recommended model is its position in the list, and the sorting of usable models
  // depends on it. A new entry therefore changes the rank of each one after it, and it needs all
  // three optional fields filled in.
  for (std::size_t i = 0; i < list.size(); ++i) {
    EXPECT_EQ(copilot::preference_rank(list[i].id), i);
    EXPECT_TRUE(list[i].context_length && list[i].pricing_prompt && list[i].created) << list[i].id;
  }
  // Ids are compared with case, so the capital G makes this an unknown model. Unknown ids share
  // the rank 999, which is behind the whole list.
  EXPECT_EQ(copilot::preference_rank("Google/gemini-3.8-flash"), 999u);

  // Keys in their order; absent values written as null.
  const copilot::CopilotConfig config{true, "some/unlisted-model", {{"a/b", "A", {}, {}, {}}}};
  EXPECT_EQ(
      json::to_compact(config),
      R"({"hasApiKey":true,"activeModel":"some/unlisted-model","recommendedModels":)"
      R"([{"id":"a/b","name":"A","contextLength":null,"pricingPrompt":null,"created":null}]})");
}

TEST(UsableChatModel, Rules) {
  const std::vector<std::string> text_image = {"text", "image"};
  const std::vector<std::string> text = {"text"};
  struct Case {
    std::string id;
    std::vector<std::string> in, out;
    bool usable;
  };
  // A usable model takes both text and pictures and puts out text and nothing else; further inputs
  // such as files do no harm. Some ids are refused whatever their modalities, and case does not
  // help them: `:NITRO` fails like `:nitro`. Such a suffix counts only at the very end, so
  // `:nitro-not-a-suffix` passes, and `:free` is not among the refused ones.
  const Case cases[] = {
      {"google/gemini-3.8-flash", text_image, text, true},
      {"a/vision:free", {"image", "text", "file"}, text, true},
      {"a/text-only", text, text, false},
      {"a/image-only-input", {"image"}, text, false},
      {"a/Image-case", {"Image", "text"}, text, false},
      {"a/no-output", text_image, {}, false},
      {"a/audio-out", text_image, {"text", "audio"}, false},
      {"a/image-out", text_image, {"text", "image"}, false},
      {"a/video-out", text_image, {"text", "video"}, false},
      {"a/json-out", text_image, {"json"}, false},
      {"~google/gemini-latest", text_image, text, false},
      {"OpenRouter/auto", text_image, text, false},
      {"a/fast:nitro", text_image, text, false},
      {"a/fast:NITRO", text_image, text, false},
      {"a/fast:batch", text_image, text, false},
      {"a/fast:floor", text_image, text, false},
      {"a/fast:nitro-not-a-suffix", text_image, text, true},
      {"openai/GPT-IMAGE-2", text_image, text, false},
      {"a/llama-guard-4", text_image, text, false},
      {"a/text-embed-3", text_image, text, false},
      {"a/gemini-flash-image", text_image, text, false},
      {"a/model-tts", text_image, text, false},
      {"a/deep-research-pro", text_image, text, false},
      {"a/auto-router", text_image, text, false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(copilot::is_usable_chat_model(c.id, c.in, c.out), c.usable) << c.id;
}

TEST(UsableChatModels, FieldsAreReadLeniently) {
  // Seven entries go in and four come out. A numeric id, a missing architecture or modalities
  // given as a string drop the entry, without failing the rest of the list.
  const auto list = copilot::usable_chat_models(parse(
      "{\"data\":[" +
      model(
          "z/full",
          R"(,"name":"Full","context_length":4096,"pricing":{"prompt":"0.000001"},"created":1700000000)") +
      "," + model("z/bare") + "," +
      model("z/odd", R"(,"name":"","context_length":1.5,"pricing":{"prompt":0.1},"created":0)") +
      "," + model("z/negative", R"(,"name":7,"context_length":-1,"created":-5)") + "," +
      R"({"id":42,"architecture":{"input_modalities":["text","image"],"output_modalities":["text"]}},)" +
      R"({"id":"z/no-arch"},)" +
      R"({"id":"z/arch-not-array","architecture":{"input_modalities":"text,image","output_modalities":["text"]}})" +
      "]}"));
  // Only z/full has a usable creation time and so comes first; the zero and the negative one count
  // as absent. The other three are ordered by id, which is why z/negative precedes z/odd although
  // it was served after it.
  ASSERT_EQ(ids_of(list), (std::vector<std::string>{"z/full", "z/bare", "z/negative", "z/odd"}));
  EXPECT_EQ(list[0], (ChatModelEntry{"z/full", "Full", 4096, "0.000001", 1700000000}));
  EXPECT_EQ(list[1], (ChatModelEntry{"z/bare", "z/bare", {}, {}, {}}));
  // A name that is not a string is replaced by the id, just like a missing one.
  EXPECT_EQ(list[2], (ChatModelEntry{"z/negative", "z/negative", {}, {}, {}}));
  // An empty name is still a string and is kept. The fractional context length, the price given as
  // a number and the zero time are each read as absent.
  EXPECT_EQ(list[3], (ChatModelEntry{"z/odd", "", {}, {}, {}}));
}

TEST(UsableChatModels, SortAndFallbacks) {
  // Recommended first in their order; then newest first, without `created`
  // last; ties by id, a proper prefix first. Duplicates stay.
  const auto sorted = copilot::usable_chat_models(
      parse("{\"data\":[" + model("x/old", R"(,"created":100)") + "," + model("x/none") + "," +
            model("google/gemma-4-31b-it:free", R"(,"created":1)") + "," +
            model("x/new", R"(,"created":300)") + "," + model("x/tie-b", R"(,"created":200)") +
            "," + model("x/tie", R"(,"created":200)") + "," + model("google/gemini-3.8-flash") +
            "," + model("x/new", R"(,"created":300)") + "]}"));
  // Rank beats age: the first model has no creation time and the second has 1, yet both precede
  // x/new with 300. Within the tie at 200, x/tie is a prefix of x/tie-b and goes first.
  EXPECT_EQ(ids_of(sorted),
            (std::vector<std::string>{"google/gemini-3.8-flash", "google/gemma-4-31b-it:free",
                                      "x/new", "x/new", "x/tie", "x/tie-b", "x/old", "x/none"}));

  const auto recommended = ids_of(copilot::recommended_chat_models());
  // Valid JSON without a filled `data` array: an object in its place, no such key, an empty array,
  // and an array at the top level. None is an error, so the user still gets models to choose from.
  for (std::string_view answer :
       {std::string_view(R"({"data":{"id":"a/b"}})"), std::string_view(R"({"models":[]})"),
        std::string_view(R"({"data":[]})"), std::string_view("[1,2]")})
    EXPECT_EQ(ids_of(copilot::usable_chat_models(parse(answer))), recommended) << answer;
  // Here there are entries, but both are filtered out, as neither takes pictures. The fallback
  // must therefore look at the list after filtering, not at the one received.
  const std::string nothing_usable = "{\"data\":[" +
                                     model("a/painter", "", R"(["text"])", R"(["image"])") + "," +
                                     model("a/blind", "", R"(["text"])") + "]}";
  EXPECT_EQ(ids_of(copilot::usable_chat_models(parse(nothing_usable))), recommended);
}

}  // namespace
}  // namespace zorvane
