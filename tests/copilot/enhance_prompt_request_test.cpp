/*
 * Checks how a prompt request is read from JSON: which fields may be left out, what they default
 * to, and the exact error text for values that are refused.
 */
#include <gtest/gtest.h>

#include "copilot/enhance_prompt_request.h"

namespace zorvane {
namespace {

TEST(EnhancePromptRequest, DefaultsAndRefusals) {
  auto value = json::parse(R"({"taskKind":"ref2va","userPrompt":"a cat"})");
  ASSERT_TRUE(value);
  auto minimal = json::from_value<copilot::EnhancePromptRequest>(*value);
  ASSERT_TRUE(minimal) << minimal.error();
  // A duration that is left out becomes 5 seconds.
  EXPECT_EQ(minimal->duration_secs, 5u);
  EXPECT_TRUE(minimal->image_paths.empty());
  EXPECT_FALSE(minimal->use_blurred_guide);
  EXPECT_EQ(minimal->video_path, std::nullopt);

  auto full_value = json::parse(
      R"({"taskKind":"fl2va","userPrompt":"p","imagePaths":["/a.png"],"imageLabels":["first"],)"
      R"("videoPath":"/v.mp4","durationSecs":8,"audioMode":"music","swapPreset":null,)"
      R"("useBlurredGuide":true,"modelOverride":"x/y"})");
  auto full = json::from_value<copilot::EnhancePromptRequest>(*full_value);
  ASSERT_TRUE(full) << full.error();
  EXPECT_EQ(full->image_paths, std::vector<std::string>{"/a.png"});
  EXPECT_EQ(full->duration_secs, 8u);
  // For an optional text field, an explicit null means the same as leaving it out.
  EXPECT_EQ(full->swap_preset, std::nullopt);
  EXPECT_EQ(full->model_override, std::optional<std::string>("x/y"));

  struct Case {
    const char* text;
    const char* error;
  };
  // Null is no substitute for a missing duration: the default applies only when the key is absent.
  // Fractions are refused rather than rounded, and one bad element refuses the whole list of
  // paths.
  const Case refused[] = {
      {R"({"taskKind":"a","userPrompt":"b","durationSecs":null})",
       "invalid type: null, expected u32"},
      {R"({"taskKind":"a","userPrompt":"b","durationSecs":1.5})",
       "invalid type: floating point `1.5`, expected u32"},
      {R"({"taskKind":"a"})", "missing field `userPrompt`"},
      {R"({"taskKind":"a","userPrompt":"b","imagePaths":[null]})",
       "invalid type: null, expected a string"},
  };
  for (const Case& c : refused) {
    auto v = json::parse(c.text);
    ASSERT_TRUE(v);
    auto got = json::from_value<copilot::EnhancePromptRequest>(*v);
    // Stops here if the request was accepted, because reading error() from a result that holds a
    // value is not valid.
    ASSERT_FALSE(got) << c.text;
    EXPECT_EQ(got.error(), c.error);
  }
}

}  // namespace
}  // namespace zorvane
