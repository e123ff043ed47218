/*
 * Checks when upscaling is offered, which text explains a refusal, and the limits on scale, input
 * size and output names. The fixture builds an engines folder and a models folder below one
 * temporary directory, and check() judges what lies there at that moment. The availability test is
 * one sequence: files written by an earlier step stay for the later ones, so its steps cannot be
 * reordered. The limit tests need no files and pass plain values.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "queue/upscale_rules.h"
#include "support/temp_dir.h"

namespace zorvane::queue {
namespace {

namespace fs = std::filesystem;

class UpscaleRules : public ::testing::Test {
 protected:
  UpscaleRules() { catalog.pellum.binary_rel_path = "pellum"; }

  // Both streams truncate, so a second call switches the active version while the older version's
  // folder stays on disk. The record's stream does not create folders, so SetUp has to make
  // "engines" first.
  void engine(const std::string& version, bool program = true) {
    std::ofstream(dir.path() / "engines" / "active_engines.json")
        << R"({"activePellumVersion":")" << version << R"("})";
    if (program) {
      fs::create_directories(dir.path() / "engines" / ("pellum-" + version) / "bin");
      std::ofstream(dir.path() / "engines" / ("pellum-" + version) / "bin" / "pellum") << "x";
    }
  }
  // Opening the stream truncates, so a call with empty=true leaves a file of zero bytes, and a
  // later call for the same name fills it with one.
  void model(const std::string& sub, const std::string& name, bool empty = false) {
    fs::create_directories(dir.path() / "models" / sub);
    std::ofstream out(dir.path() / "models" / sub / name);
    if (!empty) out << "x";
  }
  UpscaleAvailability check() {
    return check_upscale_availability(dir.path() / "engines", dir.path() / "models", catalog);
  }
  void SetUp() override { fs::create_directories(dir.path() / "engines"); }

  zorvane::testing::TempDir dir;
  catalog::EngineCatalog catalog;
};

constexpr const char* kEngineText =
    "Upscale needs pellum 0.5.19 or newer. Update the engine in Pre-flight first.";
constexpr const char* kModelsText =
    "Upscale models are not installed. Download \"Upscale\" in the Model Manager first.";

TEST_F(UpscaleRules, Availability) {
  auto none = check();
  EXPECT_EQ(
      json::to_compact(none),
      R"({"engineSupported":false,"engineVersion":null,"modelsInstalled":false,"ready":false})");
  EXPECT_EQ(upscale_unavailable_message(none), kEngineText);

  // Both requirements fail here: 0.5.18 is one step below 0.5.19, and a model file of zero bytes
  // does not count as installed. The engine text is the one reported.
  model("diffusion_models", "relayvsr_x2_lightx2v_int8_convrot.safetensors");
  model("vae", "relayvsr_flash_vae_x2_fp32.safetensors", /*empty=*/true);
  engine("0.5.18");
  auto old = check();
  EXPECT_EQ(old.engine_version, "0.5.18");
  EXPECT_FALSE(old.engine_supported || old.models_installed);
  EXPECT_EQ(upscale_unavailable_message(old), kEngineText);

  engine("0.5.19");
  auto empty_vae = check();
  EXPECT_TRUE(empty_vae.engine_supported);
  EXPECT_FALSE(empty_vae.models_installed);
  EXPECT_EQ(upscale_unavailable_message(empty_vae), kModelsText);

  model("vae", "relayvsr_flash_vae_x2_fp32.safetensors");
  auto ready = check();
  EXPECT_TRUE(ready.ready);
  EXPECT_EQ(
      json::to_compact(ready),
      R"({"engineSupported":true,"engineVersion":"0.5.19","modelsInstalled":true,"ready":true})");

  // The record names 0.5.20 but its program is absent, so no version is reported at all. The
  // 0.5.19 program still on disk is not used in its place.
  engine("0.5.20", /*program=*/false);
  auto lost = check();
  EXPECT_FALSE(lost.engine_version || lost.engine_supported);
  EXPECT_TRUE(lost.models_installed);
}

TEST(UpscaleLimits, ScalesAndSizes) {
  // The result is an optional inside an expected: nullopt means no upscale, an error means a scale
  // that is not supported. Scales 0 and 1 count as no upscale even with the switch on.
  EXPECT_EQ(*check_upscale_scale(false, 4), std::nullopt);
  EXPECT_EQ(*check_upscale_scale(true, 1), std::nullopt);
  EXPECT_EQ(*check_upscale_scale(true, 0), std::nullopt);
  EXPECT_EQ(*check_upscale_scale(true, 2), 2u);
  EXPECT_EQ(*check_upscale_scale(true, 4), 4u);
  EXPECT_EQ(check_upscale_scale(true, 3).error(), "Upscale x3 is not supported (use x2 or x4)");

  struct Case {
    std::uint32_t w, h;
    bool video;
    std::uint32_t scale;
    std::string error;
  };
  // The limit applies to the longer side, whichever it is: 720x1281 fails at x2 because of its
  // height. For x4 an image may reach 1376 px, a video 832 px.
  const Case cases[] = {
      {1376, 768, false, 4, ""},
      {1377, 768, false, 4, "This is 1377x768. Upscale x4 accepts up to 1376 px on the long side."},
      {1280, 720, true, 2, ""},
      {1280, 720, true, 4, "This is 1280x720. Upscale x4 accepts up to 832 px on the long side."},
      {832, 480, true, 4, ""},
      {720, 1281, true, 2, "This is 720x1281. Upscale x2 accepts up to 1280 px on the long side."},
  };
  for (const auto& c : cases) {
    auto r = check_upscale_input_size(c.w, c.h, c.video, c.scale);
    if (c.error.empty())
      EXPECT_TRUE(r) << r.error();
    else
      EXPECT_EQ(r ? "" : r.error(), c.error);
  }
}

TEST(UpscaleLimits, OutputNames) {
  EXPECT_EQ(upscaled_output_path("/out/clip.mp4", 2), fs::path("/out/clip_2x.mp4"));
  EXPECT_EQ(upscaled_output_path("/out/clip.mp4", 4), fs::path("/out/clip_4x.mp4"));
  // A name without an extension gets .mp4. With several dots the suffix goes before the last
  // extension.
  EXPECT_EQ(upscaled_output_path("/out/clip", 2), fs::path("/out/clip_2x.mp4"));
  EXPECT_EQ(upscaled_output_path("/out/clip.final.png", 2), fs::path("/out/clip.final_2x.png"));
  // Six characters of the id, 0f3c2b, go into the name.
  EXPECT_EQ(upscale_output_name("/o", "20261231_101500", "0f3c2b1a-9d4e", "mp4", 4),
            fs::path("/o/upscale_20261231_101500_0f3c2b_4x.mp4"));
}

}  // namespace
}  // namespace zorvane::queue
