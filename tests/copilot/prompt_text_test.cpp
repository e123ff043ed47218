// The texts of one enhancement: the system prompt chosen, the user message,
// the body, the reading of the service's answer and the reply cleaning.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "copilot/prompt_enhancement.h"
#include "copilot/system_prompts.h"

namespace zorvane {
namespace {

using copilot::EnhancePromptRequest;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

// The rows fix the rule of choice. Kinds compare exactly, so "Swap" and "" both fall back to the
// reference-images prompt. Within "swap" a set blurred guide leads to its own texts; without it
// only the exact preset "face" narrows the goal, while no preset, "full" and "Face" share the
// complete-outfit goal.
TEST(SystemPrompt, ChosenByTaskKindAndSwapPreset) {
  struct Case {
    std::string kind;
    std::optional<std::string> preset;
    bool blurred;
    std::string marker;  // a phrase only that prompt has
  };
  // The fl2va row sets a preset and the blurred guide on purpose: outside swap neither changes the
  // prompt chosen.
  const Case cases[] = {
      {"ideogram", {}, false, "Ideogram 4.6"},
      {"h3_image", {}, false, "MiniMax-H3-Image"},
      {"fl2va", {"face"}, true, "first and last frame to video"},
      {"ref2va", {}, false, "reference images to video"},
      {"Swap", {}, true, "reference images to video"},  // exact comparison
      {"", {}, false, "reference images to video"},
      {"swap", {}, false, "GOAL: Replace the performer in <Video 1>, with their complete outfit"},
      {"swap",
       {"full"},
       false,
       "GOAL: Replace the performer in <Video 1>, with their complete outfit"},
      {"swap",
       {"Face"},
       false,
       "GOAL: Replace the performer in <Video 1>, with their complete outfit"},
      {"swap", {"face"}, false, "GOAL: Replace only the face and hair"},
      {"swap", {"costume"}, true, "GOAL: Replace the performer, their outfit and the background"},
      {"swap", {"face"}, true, "blurred guide"},
  };
  for (const Case& c : cases) {
    EnhancePromptRequest r{
        .task_kind = c.kind, .swap_preset = c.preset, .use_blurred_guide = c.blurred};
    const std::string prompt = copilot::select_copilot_system_prompt(r);
    EXPECT_THAT(prompt, HasSubstr(c.marker)) << c.kind;
    EXPECT_THAT(prompt, HasSubstr("ostrelle-ai/pellum"));
    EXPECT_THAT(prompt, HasSubstr("Output ONLY the final prompt text"));
    EXPECT_THAT(prompt, HasSubstr("No commentary"));
    EXPECT_THAT(prompt, HasSubstr("pixel sizes"));
    // A leftover slot name would mean that a template was sent without its goal filled in.
    EXPECT_THAT(prompt, Not(HasSubstr("{goal}")));
    // An equality of two conditions, so it checks both ways: the language phrase must be in the
    // prompt of a non-swap kind and must be absent for "swap". "Swap" counts as non-swap here too,
    // in line with the exact comparison.
    EXPECT_EQ(prompt.find("Thai or English") != std::string::npos, c.kind != "swap") << c.kind;
  }
  // The plain swap template is not the blurred one.
  EXPECT_THAT(copilot::select_copilot_system_prompt({.task_kind = "swap"}),
              Not(HasSubstr("<Subject 3>")));
}

TEST(UserMessage, Lines) {
  // Edge values that are set, not missing: a duration of 0 is raised to 1 second, and an empty
  // audio mode is printed as it stands, not replaced by the default. The idea loses its outer
  // blanks and line feed.
  EnhancePromptRequest full{.task_kind = "swap",
                            .user_prompt = "  แมวเต้นรำ \n",
                            .duration_secs = 0,
                            .audio_mode = "",
                            .swap_preset = "face",
                            .use_blurred_guide = true};
  EXPECT_EQ(copilot::build_copilot_user_message(full, 1, 3),
            "Mode: swap\nTarget clip duration: 1 seconds\nAudio mode: \n"
            "Attached media: 1 reference image(s), 3 sampled video frame(s).\n"
            "Swap preset: face\nBlurred guide with face landmarks: ON\n"
            "User idea / current prompt:\nแมวเต้นรำ");

  // With duration and audio mode left unset the defaults show, 5 seconds and "generate". A prompt
  // of blanks only counts as none and gets the fallback instruction. The preset line appears even
  // though the kind is not swap, and the blurred-guide line is left out when it is off.
  EnhancePromptRequest bare{.task_kind = "fl2va", .user_prompt = " \t", .swap_preset = "full"};
  EXPECT_EQ(copilot::build_copilot_user_message(bare, 0, 0),
            "Mode: fl2va\nTarget clip duration: 5 seconds\nAudio mode: generate\n"
            "Attached media: 0 reference image(s), 0 sampled video frame(s).\nSwap preset: full\n"
            "User instruction: (none provided — infer the best natural MiniMax-H3 prompt directly "
            "from the attached visual media.)");
}

// Outer blanks go first, the wide space U+3000 among them. An opening fence is dropped together
// with the rest of its line, so it needs a line feed; a closing one is dropped even if nothing was
// opened on a line of its own. Text that does not begin with a fence stays whole, even when it
// ends with one.
TEST(StripCodeFences, Cases) {
  const std::pair<std::string, std::string> cases[] = {
      {"  plain prompt \n", "plain prompt"},
      {"```text\nsummary:\nA cat\n```", "summary:\nA cat"},
      {"\n```\n  inner  \n```  \n", "inner"},
      {"```", ""},
      {"``````", "```"},  // no line feed: only the closing fence goes
      {"```json\nnever closed", "never closed"},
      {"```no line feed```", "```no line feed"},
      {"``", "``"},
      {"text with ``` inside```", "text with ``` inside```"},
      {"\u3000```\nwide space\n```\u3000", "wide space"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(copilot::strip_code_fences(in), out) << in;
}

TEST(EnhanceBody, PartsInOrder) {
  // One picture and one frame are enough to show the order: the user text, then the pictures, then
  // the frames, with each image directly after the text part that labels it.
  copilot::CopilotMedia media{{{"<Picture 1>", "data:image/jpeg;base64,AA=="}},
                              {{"<Video 1> frame (start (0.1s))", "data:image/jpeg;base64,AQ=="}}};
  auto expected = json::parse(R"({"model":"m/x","temperature":0.4,"messages":[
      {"role":"system","content":"SYS"},
      {"role":"user","content":[
        {"type":"text","text":"USER"},
        {"type":"text","text":"Reference Image <Picture 1>:"},
        {"type":"image_url","image_url":{"url":"data:image/jpeg;base64,AA=="}},
        {"type":"text","text":"Source Video <Video 1> frame (start (0.1s)):"},
        {"type":"image_url","image_url":{"url":"data:image/jpeg;base64,AQ=="}}]}]})");
  // Stops the test if the literal itself does not parse, since the next line dereferences it.
  ASSERT_TRUE(expected);
  EXPECT_EQ(copilot::build_enhance_body("m/x", "SYS", "USER", media), *expected);
}

// A success needs a content that is a string or a list; for another status the error's message is
// quoted if it is a string, else the start of the raw body.
TEST(EnhanceAnswer, ContentFormsAndFailures) {
  struct Case {
    long status;
    std::string body;
    Result<std::string> want;
  };
  // 313 bytes of ASCII, so the quoted body must end at 240.
  const std::string page = "<html>" + std::string(300, 'x') + "</html>";
  std::string letters;
  // This letter takes three bytes in UTF-8. The cut counts characters: 240 of the 250 letters are
  // kept, which is 720 bytes, and no letter is split.
  for (int i = 0; i < 250; ++i) letters += "ก";
  // In a content list the string texts are joined by line feeds and parts without one are skipped.
  // An empty list is a success with an empty text, while null content or a missing message is an
  // error.
  const Case cases[] = {
      {200, R"({"choices":[{"message":{"content":"A prompt"}}]})", "A prompt"},
      {200,
       R"({"choices":[{"message":{"content":[{"type":"text","text":"one"},{"type":"image"},{"text":5},{"text":"two"}]}}]})",
       "one\ntwo"},
      {200, R"({"choices":[{"message":{"content":[]}}]})", ""},
      {200, R"({"choices":[]})", fail("OpenRouter returned an empty prompt response")},
      {200, R"({"choices":[{"message":{"content":null}}]})",
       fail("OpenRouter returned an empty prompt response")},
      {200, R"({"choices":{"message":{}}})", fail("OpenRouter returned an empty prompt response")},
      {200, R"({"id":"x"})", fail("OpenRouter returned an empty prompt response")},
      {401, R"({"error":{"message":"No auth credentials found","code":401}})",
       fail("OpenRouter error (401 Unauthorized): No auth credentials found")},
      {429, R"({"error":{"message":7}})",
       fail(R"(OpenRouter error (429 Too Many Requests): {"error":{"message":7}})")},
      {502, page, fail("OpenRouter error (502 Bad Gateway): " + page.substr(0, 240))},
      {503, letters,
       fail("OpenRouter error (503 Service Unavailable): " + letters.substr(0, 240 * 3))},
      {599, "", fail("OpenRouter error (599 <unknown status code>): ")},
  };
  for (const Case& c : cases)
    EXPECT_EQ(copilot::read_enhance_answer(c.status, c.body), c.want) << c.body;
  // The parser's own words follow the prefix, so only the prefix is compared.
  auto not_json = copilot::read_enhance_answer(200, "<html>ok</html>");
  ASSERT_FALSE(not_json);
  EXPECT_THAT(not_json.error(), StartsWith("Invalid OpenRouter JSON response: "));
}

}  // namespace
}  // namespace zorvane
