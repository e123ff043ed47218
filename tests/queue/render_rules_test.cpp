/*
 * Checks how mode, preset, user LoRAs and the files on disk decide the final render settings, and
 * how image names and sizes are read. The fixture gives each test its own temporary model folder;
 * lora() places files there and resolve() runs the rules against it. Files stay for the rest of a
 * test, so the order of lora() and resolve() calls matters: several checks need a file to be
 * absent first and installed later.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "queue/render_rules.h"
#include "support/temp_dir.h"
#include "test_images.h"

namespace zorvane::queue {
namespace {

namespace fs = std::filesystem;

constexpr const char* kPika = "pika_h3_flex_ref2va_v1_bf16.safetensors";
constexpr const char* kAnyRef = "anyflow2_h3_ref2va_33b_4step_bf16.safetensors";
constexpr const char* kAnyT2va = "anyflow2_h3_t2va_33b_4step_bf16.safetensors";
constexpr const char* kMinimax = "minimax_h3_fl2v_turbo_8step_v1.0_comfyui_bf16.safetensors";
constexpr const char* kRef2vaKnots = "1.0,0.972973,0.923077,0.8,0.571429,0.333333,0.0";

class RenderRules : public ::testing::Test {
 protected:
  // Creates a file of a chosen size without writing real content. The temporary stream closes at
  // the end of its statement, so the byte is flushed before resize_file sets the length. The
  // default of 1,000,000 bytes is enough to count as installed, while 999,999 isn't, as
  // FallbacksAndPaths shows.
  void lora(const std::string& name, std::uintmax_t size = 1'000'000) {
    fs::create_directories(dir.path() / "loras");
    std::ofstream(dir.path() / "loras" / name).put('x');
    fs::resize_file(dir.path() / "loras" / name, size);
  }
  // Leaves sampler and cfg unset, so the values seen in the results come from the rules and not
  // from the caller.
  Result<ResolvedRenderSettings> resolve(StudioMode mode, std::optional<std::string> preset,
                                         std::vector<std::string> loras = {},
                                         std::optional<std::uint32_t> steps = std::nullopt) {
    return resolve_render_loras(mode, dir.path(), preset, loras, std::nullopt, steps, std::nullopt);
  }
  testing::TempDir dir;
};

// No preset means Turbo. The schedule then comes from the knots, so steps stays empty. The speed
// label depends on the source too: studio and swap get it, agent or no source doesn't.
TEST_F(RenderRules, TurboRef2vaWithPika) {
  lora(kPika);
  auto r = resolve(StudioMode::ref2va, std::nullopt);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->loras, std::vector<std::string>{std::string(kPika) + ":1.0:branch"});
  EXPECT_EQ(r->sampler, "lcm");
  EXPECT_EQ(r->shift, "12/3");
  EXPECT_EQ(r->knots, kRef2vaKnots);
  EXPECT_FALSE(r->steps);
  EXPECT_EQ(r->cfg, 1.0f);
  EXPECT_TRUE(r->spark && r->turbo_schedule);
  EXPECT_EQ(ref2va_speed_preset(StudioMode::ref2va, "studio", *r), "speed");
  EXPECT_EQ(ref2va_speed_preset(StudioMode::ref2va, "swap", *r), "speed");
  EXPECT_FALSE(ref2va_speed_preset(StudioMode::ref2va, std::nullopt, *r));
  EXPECT_FALSE(ref2va_speed_preset(StudioMode::ref2va, "agent", *r));

  // An explicit step count replaces the knots, even though 6 equals the number of intervals
  // between the seven knots. That clears turbo_schedule and with it the speed label.
  auto stepped = resolve(StudioMode::ref2va, "turbo", {}, 6);
  ASSERT_TRUE(stepped);
  EXPECT_FALSE(stepped->knots);
  EXPECT_EQ(stepped->steps, 6u);
  EXPECT_FALSE(stepped->turbo_schedule);
  EXPECT_FALSE(ref2va_speed_preset(StudioMode::ref2va, "studio", *stepped));
}

TEST_F(RenderRules, FallbacksAndPaths) {
  // One byte short of the size that counts, so pika is treated as absent and Turbo falls back to
  // the other Ref2VA LoRA with 4 steps.
  lora(kPika, 999'999);
  lora(kAnyRef);
  auto fallback = resolve(StudioMode::ref2va, "turbo");
  ASSERT_TRUE(fallback);
  EXPECT_EQ(fallback->loras, std::vector<std::string>{std::string(kAnyRef) + ":1.0:branch"});
  EXPECT_EQ(fallback->steps, 4u);
  EXPECT_EQ(fallback->sampler, "euler");
  EXPECT_FALSE(fallback->turbo_schedule);

  struct Case {
    StudioMode mode;
    std::optional<std::string> preset;
    std::vector<std::string> loras;
    std::vector<std::string> expect_loras;
    std::uint32_t steps;
    std::string shift;
  };
  // Only the Ref2VA fallback LoRA is usable at this point. The FL2VA rows rely on that, so their
  // LoRAs are installed only after this table has run.
  const Case cases[] = {
      // Turbo FL2VA without its LoRA: Full, no refusal.
      {StudioMode::fl2va, "turbo", {}, {}, 25, "6/3"},
      // Draft with a user LoRA: Full with the user's list, no draft check.
      {StudioMode::fl2va, "draft", {"mine.safetensors:0.5"}, {"mine.safetensors:0.5"}, 25, "6/3"},
      {StudioMode::ref2va, "full_quality", {}, {}, 25, "6/3"},
      // Preset comparison is exact: "Full_Quality" is Turbo (here the fallback).
      {StudioMode::ref2va, "Full_Quality", {}, {std::string(kAnyRef) + ":1.0:branch"}, 4, "12/3"},
      // A blank spec still makes the list non-empty.
      {StudioMode::ref2va, "turbo", {" "}, {" "}, 25, "6/3"},
      {StudioMode::ref2va, "draft", {}, {std::string(kAnyRef) + ":1.0:branch"}, 4, "12/3"},
  };
  for (const auto& c : cases) {
    auto r = resolve(c.mode, c.preset, c.loras);
    ASSERT_TRUE(r) << c.preset.value_or("-");
    EXPECT_EQ(r->loras, c.expect_loras) << c.preset.value_or("-");
    EXPECT_EQ(r->steps, c.steps) << c.preset.value_or("-");
    EXPECT_EQ(r->shift, c.shift) << c.preset.value_or("-");
    EXPECT_EQ(r->sampler, "euler");
    EXPECT_EQ(r->cfg, 1.0f);
    EXPECT_TRUE(r->spark);
  }

  // Draft refuses when its FL2VA LoRA is missing, whereas Turbo in the table above quietly became
  // Full.
  auto draft_fl2va = resolve(StudioMode::fl2va, "draft");
  ASSERT_FALSE(draft_fl2va);
  EXPECT_EQ(draft_fl2va.error(),
            "Draft 4-Step mode for FL2VA requires 'anyflow2_h3_t2va_33b_4step_bf16.safetensors' "
            "(2.6 GB). Please download it in Model Manager first.");
  lora(kMinimax);
  auto turbo_fl2va = resolve(StudioMode::fl2va, std::nullopt);
  ASSERT_TRUE(turbo_fl2va);
  EXPECT_EQ(turbo_fl2va->shift, "6/3");
  // These nine values equal 6t / (1 + 5t) for t from 1 down to 0 in steps of 1/8. At t = 7/8 that
  // is 5.25 / 5.375 = 0.976744.
  EXPECT_EQ(turbo_fl2va->knots,
            "1.0,0.976744,0.947368,0.909091,0.857143,0.782609,0.666667,0.461538,0.0");
  EXPECT_FALSE(ref2va_speed_preset(StudioMode::fl2va, "studio", *turbo_fl2va));
  lora(kAnyT2va);
  EXPECT_TRUE(resolve(StudioMode::fl2va, "draft"));
}

// Still images skip the preset rules: draft has no effect, and the LoRA "a" passes through
// although no such file exists. Sampler, steps and cfg come back as given.
TEST_F(RenderRules, StillImagesPassThrough) {
  auto r = resolve_render_loras(StudioMode::h3_image, dir.path(), "draft", {"a"}, "dpm", 9, 3.5f);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->loras, std::vector<std::string>{"a"});
  EXPECT_EQ(r->sampler, "dpm");
  EXPECT_EQ(r->steps, 9u);
  EXPECT_EQ(r->cfg, 3.5f);
  EXPECT_FALSE(r->spark || r->shift || r->knots);
}

TEST_F(RenderRules, CharacterSwapLora) {
  // Matching uses the file name alone, ignoring case, folders with either slash, strength and mode
  // suffixes, and outer blanks or trailing dots. The colon after the drive letter must not be
  // taken for the start of a suffix.
  EXPECT_TRUE(
      is_character_swap_lora("C:\\Models\\loras\\H3_Character_Swap_V1.5.SAFETENSORS:0.6:fold"));
  EXPECT_TRUE(is_character_swap_lora("loras/h3_character_swap_v1.5.safetensors"));
  EXPECT_TRUE(is_character_swap_lora("  h3_character_swap_v1.5.safetensors.. :1"));
  EXPECT_FALSE(is_character_swap_lora("h3_character_swap_v1.6.safetensors"));

  // The swap file isn't installed yet, so these errors show that a wrong mode is reported ahead of
  // a missing file. Still images are refused as well, despite their pass-through.
  auto refused = resolve(StudioMode::fl2va, std::nullopt, {"h3_character_swap_v1.5.safetensors"});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "The Character Swap LoRA only works with Ref2VA.");
  EXPECT_EQ(
      resolve(StudioMode::h3_image, std::nullopt, {"h3_character_swap_v1.5.safetensors"}).error(),
      "The Character Swap LoRA only works with Ref2VA.");
  auto missing = resolve(StudioMode::ref2va, "draft", {"h3_character_swap_v1.5.safetensors:0.5"});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(),
            "Character Swap LoRA 'h3_character_swap_v1.5.safetensors' (148 MB) is not installed. "
            "Download it in Model Manager, or turn the Swap LoRA off.");

  lora("h3_character_swap_v1.5.safetensors");
  lora(kPika);
  struct Case {
    std::vector<std::string> loras;
    std::string last;
  };
  // The swap entry is rebuilt as file name, strength and branch, whatever folder or suffix came
  // in. A missing or non-finite strength becomes 1, and of two entries the first wins, so 0.3 is
  // kept over 0.9.
  const Case cases[] = {
      {{"h3_character_swap_v1.5.safetensors:0.6:fold"},
       "h3_character_swap_v1.5.safetensors:0.6:branch"},
      {{"loras/h3_character_swap_v1.5.safetensors"}, "h3_character_swap_v1.5.safetensors:1:branch"},
      {{"h3_character_swap_v1.5.safetensors:inf"}, "h3_character_swap_v1.5.safetensors:1:branch"},
      {{"h3_character_swap_v1.5.safetensors:NaN"}, "h3_character_swap_v1.5.safetensors:1:branch"},
      {{"h3_character_swap_v1.5.safetensors:0.3", "x.safetensors:1",
        "h3_character_swap_v1.5.safetensors:0.9"},
       "h3_character_swap_v1.5.safetensors:0.3:branch"},
  };
  for (const auto& c : cases) {
    auto r = resolve(StudioMode::ref2va, std::nullopt, c.loras);
    ASSERT_TRUE(r) << r.error();
    // The swap entry goes last, after any preset or user LoRAs, so back() finds it.
    EXPECT_EQ(r->loras.back(), c.last);
  }
  // The swap LoRA alone leaves the preset free: Turbo with pika, then the swap entry.
  auto alone =
      resolve(StudioMode::ref2va, std::nullopt, {"h3_character_swap_v1.5.safetensors:0.6"});
  ASSERT_EQ(alone->loras.size(), 2u);
  EXPECT_EQ(alone->loras[0], std::string(kPika) + ":1.0:branch");
  EXPECT_TRUE(alone->turbo_schedule);
  // With another LoRA, Full keeps it and appends the swap entry once.
  auto mixed = resolve(StudioMode::ref2va, std::nullopt,
                       {"h3_character_swap_v1.5.safetensors:0.3", "x.safetensors:1"});
  EXPECT_EQ(mixed->loras, (std::vector<std::string>{
                              "x.safetensors:1", "h3_character_swap_v1.5.safetensors:0.3:branch"}));
}

TEST(ImageHelpers, ImagePathsAndHeaderSizes) {
  // Only the last extension counts, in any letter case, so clip.png.mp4 is no image; a trailing
  // slash leaves no file name to match.
  for (const char* yes : {"a.png", "b.PNG", "c.JpEg", "/x/d.jpg", "e.webp"})
    EXPECT_TRUE(is_image_path(yes)) << yes;
  for (const char* no : {"a.gif", "noext", "clip.png.mp4", "/x.png/"})
    EXPECT_FALSE(is_image_path(no)) << no;

  testing::TempDir dir;
  auto png = dir.path() / "i.png";
  testing::write_png_header(png, 1008, 540);
  auto size = read_image_size(png);
  ASSERT_TRUE(size) << size.error();
  EXPECT_EQ(*size, (std::pair<std::uint32_t, std::uint32_t>{1008, 540}));
  // The name passes as an image, but the size is read from the content, so plain text gives an
  // error that includes the path.
  auto text = dir.path() / "t.png";
  std::ofstream(text) << "not an image";
  EXPECT_EQ(read_image_size(text).error(), "Not a readable image: " + text.string());
}

}  // namespace
}  // namespace zorvane::queue
