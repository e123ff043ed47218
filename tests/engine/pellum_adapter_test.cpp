/*
 * Pins the command lines built for video renders, image renders and upscales, and the rules that
 * decide their values. Tests start from a small valid request and hardware profile, change a few
 * fields, and then compare the entire argument list or look up single flags. Several rules meet in
 * one list: frame count, mode, sampler, CFG and engine version together choose windowing, the
 * spectral speed-up and which flags appear. Prompt text travels through files, so the lists carry
 * "@" and a path where the prompt would be.
 */
#include "engine/pellum_adapter.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>

namespace zorvane::engine {
namespace {

using ::testing::ElementsAre;

// There is no negative prompt file here, so lists built from this value have no "--prompt-neg".
const PromptFilePaths kPrompts{"/tmp/p/ab.prompt.txt", std::nullopt};

// Int4 is the fallback quantisation in these tests; it appears as "dit=w4a8" unless a checkpoint
// name or an override decides otherwise.
system::HardwareSafetyProfile tier_a() {
  system::HardwareSafetyProfile p;
  p.tier = system::HardwareTier::TierA;
  p.recommended_quant = catalog::QuantVariant::Int4;
  return p;
}

// At 121 frames the clip stays below the length where windowing starts, so tests that need windows
// raise the count themselves.
EngineRenderRequest video_request() {
  EngineRenderRequest r;
  r.checkpoint = "ref2va_dit_int4.safetensors";
  r.prompt = "a cat";
  r.output_path = "/out/ref2va.mp4";
  r.width = 1280;
  r.height = 720;
  r.frames = 121;
  r.mode = StudioMode::ref2va;
  return r;
}

// The value after the first occurrence of `flag`, or "" when absent.
std::string value_of(const ArgList& args, std::string_view flag) {
  const auto it = std::find(args.begin(), args.end(), flag);
  return it == args.end() || it + 1 == args.end() ? "" : *(it + 1);
}

// Looks at flags and values alike, so the item searched for should not also occur as a value.
bool has(const ArgList& args, std::string_view item) {
  return std::find(args.begin(), args.end(), item) != args.end();
}

TEST(VideoRenderArgs, FullWindowedClip) {
  // 721 frames bring in the window flags. The height 720 is 22.5 * 32 and rounds up to 736, the
  // padded audio path is trimmed and wins over audio_mode, and the blank reference is dropped.
  EngineRenderRequest r = video_request();
  r.frames = 721;
  r.sampler = "euler";
  r.quality_preset = "speed";
  r.engine_version = "0.5.25";
  r.live_preview = true;
  r.seed = -42;
  r.steps = 8;
  r.cfg = 1.0f;
  r.audio_file = "  /in/voice.wav ";
  r.audio_mode = "generate";
  r.refs = {"/in/a.png", "  ", "/in/b.png"};
  r.loras = {"style.safetensors:0.8"};
  r.spark = true;
  system::HardwareSafetyProfile p = tier_a();
  p.enable_qkv_chunk_auto = true;
  p.force_vae_int8 = true;
  const PromptFilePaths prompts{"/tmp/p/ab.prompt.txt", "/tmp/p/ab.neg.txt"};
  // ElementsAre fixes order as well as content, so a new or moved flag has to be reflected here.
  EXPECT_THAT(
      build_video_render_args(r, "/models", p, prompts),
      ElementsAre("render", "--models", "/models", "--checkpoint", "ref2va_dit_int4.safetensors",
                  "--prompt", "@/tmp/p/ab.prompt.txt", "--size", "1280x736", "--vram-budget", "9gb",
                  "--gpu-limit", "85%", "--preload-codecs", "on", "--preview", "linear", "-o",
                  "/out/ref2va.mp4", "--metadata", "none", "--preview-scale", "4", "--qkv-chunk",
                  "auto", "--prompt-neg", "@/tmp/p/ab.neg.txt", "--quant", "dit=w4a8", "--quant",
                  "vae-video-dec=int8", "--frames", "721", "--window-frames", "121",
                  "--window-overlap", "24", "--window-blend", "warmup", "--audio", "/in/voice.wav",
                  "--seed", "-42", "--sampler", "euler", "--steps", "8", "--cfg", "1.00", "--spark",
                  "on", "--ref-cache", "auto", "--ref", "/in/a.png", "--ref", "/in/b.png", "--lora",
                  "style.safetensors:0.8"));
  // Too long for the spectral speed-up even with the "speed" preset.
  EXPECT_EQ(spectral_speed_mode(r), std::nullopt);
}

TEST(VideoRenderArgs, StillsDropVideoItems) {
  EngineRenderRequest r = video_request();
  r.mode = StudioMode::h3_image;
  // A length that would need windows in a video; still mode has to ignore it along with the audio
  // and spark settings.
  r.frames = 900;
  r.audio_mode = "generate";
  r.spark = true;
  r.refs = {"/in/a.png"};
  r.first_frame = "/in/first.png";
  system::HardwareSafetyProfile p = tier_a();
  p.force_vae_int8 = true;
  const auto args = build_video_render_args(r, "/models", p, kPrompts);
  EXPECT_TRUE(has(args, "--image-vae"));
  for (const char* flag : {"--frames", "--window-frames", "--audio", "--spark", "--ref-cache"}) {
    EXPECT_FALSE(has(args, flag)) << flag;
  }
  // The one "--quant" left is for the main model; force_vae_int8 adds its second one just for
  // video.
  EXPECT_EQ(std::count(args.begin(), args.end(), "--quant"), 1);
  EXPECT_EQ(value_of(args, "--first-frame"), "/in/first.png");
  EXPECT_EQ(value_of(args, "--lora"), "none");
}

TEST(VideoRenderArgs, LoraAndReferenceLists) {
  EngineRenderRequest r = video_request();
  // An empty list writes an explicit "none", which differs from a list holding only blanks, where
  // the flag disappears.
  EXPECT_EQ(value_of(build_video_render_args(r, "/m", tier_a(), kPrompts), "--lora"), "none");
  r.loras = {" ", ""};
  r.refs = {" "};
  const auto args = build_video_render_args(r, "/m", tier_a(), kPrompts);
  EXPECT_FALSE(has(args, "--lora"));  // only blank entries: no item at all
  EXPECT_FALSE(has(args, "--ref"));
  EXPECT_TRUE(has(args, "--ref-cache"));  // blank entries still count here
}

TEST(VideoRenderArgs, ValueRules) {
  struct Case {
    const char* name;
    // A plain function pointer, so the lambdas in the table cannot capture; their auto parameters
    // take their types from this signature.
    void (*change)(EngineRenderRequest&, system::HardwareSafetyProfile&);
    const char* flag;
    const char* value;
  };
  // Each case changes the base request and checks the first value after one flag. Load mode is
  // case-sensitive: "Max" falls back to 85%. Sizes round to multiples of 32 with halves going up
  // and a floor of 64, so 80 becomes 96, while 20 and 79 both become 64. For CFG, 0.125 is an
  // exact tie and prints as 0.12.
  const std::vector<Case> cases = {
      {"gpu max", [](auto& r, auto&) { r.gpu_load_mode = "max"; }, "--gpu-limit", "off"},
      {"gpu Max", [](auto& r, auto&) { r.gpu_load_mode = "Max"; }, "--gpu-limit", "85%"},
      {"gpu auto", [](auto& r, auto&) { r.gpu_load_mode = "auto"; }, "--gpu-limit", "auto"},
      {"gpu multitask", [](auto& r, auto&) { r.gpu_load_mode = "multitask"; }, "--gpu-limit",
       "70%"},
      {"no codecs", [](auto&, auto& p) { p.disable_preload_codecs = true; }, "--preload-codecs",
       "off"},
      {"int8 checkpoint",
       [](auto& r, auto&) {
         // The INT8 in the checkpoint name is found despite its capitals and beats the override
         // set on the next line.
         r.checkpoint = "dit_INT8.safetensors";
         r.quant_override = catalog::QuantVariant::Nvfp4;
       },
       "--quant", "dit=int8"},
      {"override", [](auto& r, auto&) { r.quant_override = catalog::QuantVariant::Nvfp4; },
       "--quant", "dit=nvfp4"},
      {"profile quant", [](auto&, auto& p) { p.recommended_quant = catalog::QuantVariant::Nvfp4; },
       "--quant", "dit=nvfp4"},
      {"blend pin",
       [](auto& r, auto&) {
         r.frames = 400;
         // The padding shows that the sampler is trimmed before the blend is chosen, whereas
         // "--sampler" itself passes the text on untouched.
         r.sampler = " dpmpp_2m_sde ";
       },
       "--window-blend", "pin"},
      {"blend other",
       [](auto& r, auto&) {
         r.frames = 400;
         r.sampler = "lcm";
       },
       "--window-blend", "warmup"},
      {"audio mode when file blank",
       [](auto& r, auto&) {
         r.audio_file = " ";
         r.audio_mode = "silent";
       },
       "--audio", "silent"},
      {"cfg two decimals", [](auto& r, auto&) { r.cfg = 0.125f; }, "--cfg", "0.12"},
      {"untrimmed sampler", [](auto& r, auto&) { r.sampler = " euler"; }, "--sampler", " euler"},
      {"preview off", [](auto& r, auto&) { r.preview_decoder_installed = true; }, "--preview",
       "off"},
      {"preview decoder",
       [](auto& r, auto&) {
         r.live_preview = true;
         r.preview_decoder_installed = true;
       },
       "--preview", "on"},
      {"preview old engine",
       [](auto& r, auto&) {
         // With no preview decoder, "linear" needs a recent enough engine; an older or unknown
         // version gets "on".
         r.live_preview = true;
         r.engine_version = "0.5.22";
       },
       "--preview", "on"},
      {"preview no version", [](auto& r, auto&) { r.live_preview = true; }, "--preview", "on"},
      {"size small", [](auto& r, auto&) { r.width = 20, r.height = 79; }, "--size", "64x64"},
      {"size halves up", [](auto& r, auto&) { r.width = 80, r.height = 1080; }, "--size",
       "96x1088"},
  };
  // A fresh request and profile for each case keep one change from leaking into the next.
  for (const auto& c : cases) {
    EngineRenderRequest r = video_request();
    system::HardwareSafetyProfile p = tier_a();
    c.change(r, p);
    EXPECT_EQ(value_of(build_video_render_args(r, "/m", p, kPrompts), c.flag), c.value) << c.name;
  }
}

TEST(VideoVramBudget, DynamicOrByTier) {
  struct Case {
    system::HardwareTier tier;
    std::uint64_t dynamic;
    const char* video;
    const char* image;
  };
  // A dynamic budget counts from 4096 MB up; 4095 falls back to the tier's 6gb. The image budget
  // is the video budget less 2048 MB, but at least 3072: 8000 gives 5952, and 4096 would give
  // 2048, so 3072 is used.
  for (const auto& c : std::vector<Case>{{system::HardwareTier::TierS, 0, "20gb", "18432mb"},
                                         {system::HardwareTier::TierA, 0, "9gb", "7168mb"},
                                         {system::HardwareTier::TierB, 4095, "6gb", "4096mb"},
                                         {system::HardwareTier::TierC, 0, "5120mb", "3072mb"},
                                         {system::HardwareTier::Unsupported, 0, "5120mb", "3072mb"},
                                         {system::HardwareTier::TierC, 4096, "4096mb", "3072mb"},
                                         {system::HardwareTier::TierC, 8000, "8000mb", "5952mb"}}) {
    system::HardwareSafetyProfile p;
    p.tier = c.tier;
    p.dynamic_vram_budget_mb = c.dynamic;
    EXPECT_EQ(video_vram_budget_arg(p), c.video);
    EngineRenderRequest r = video_request();
    EXPECT_EQ(value_of(build_image_render_args(r, "/m", p, kPrompts), "--vram-budget"), c.image);
  }
}

TEST(VersionAtLeast, Forms) {
  struct Case {
    const char* version;
    bool passes_0_5_25;
  };
  // Leading lowercase v's, spaces around parts and a plus sign are accepted, and a fourth part
  // does no harm. The first three parts must be readable numbers, so "1.0.0-rc1" fails although
  // its major number is higher.
  for (const auto& c : std::vector<Case>{{"0.5.25", true},
                                         {"v0.5.25", true},
                                         {" vv0.5.25 ", true},
                                         {"0.5.25.1", true},
                                         {"0.6.0", true},
                                         {"1.0.0-rc1", false},
                                         {"0. 5 .+25", true},
                                         {"0.5.24", false},
                                         {"0.5", false},
                                         {"0.5.x", false},
                                         {"0.5.21-beta", false},
                                         {"V0.5.25", false},
                                         {"0.5.99999999999", false},
                                         {"", false}}) {
    EXPECT_EQ(version_at_least(c.version, kSpectralVersion), c.passes_0_5_25) << c.version;
  }
  // The same strict reading decides "--metadata": the beta suffix makes the version unreadable and
  // the flag is left out, while plain 0.5.21 has it.
  EngineRenderRequest r = video_request();
  r.engine_version = "0.5.21-beta";
  EXPECT_FALSE(has(build_video_render_args(r, "/m", tier_a(), kPrompts), "--metadata"));
  r.engine_version = "0.5.21";
  EXPECT_TRUE(has(build_video_render_args(r, "/m", tier_a(), kPrompts), "--metadata"));
}

// Meets every condition for the speed-up, with a padded sampler name to show that it is trimmed.
// Tests then break one condition at a time.
EngineRenderRequest spectral_candidate() {
  EngineRenderRequest r = video_request();
  r.quality_preset = "speed";
  r.engine_version = "0.5.25";
  r.sampler = " res_multistep ";
  return r;
}

TEST(SpectralSpeedMode, AllConditions) {
  EXPECT_EQ(spectral_speed_mode(spectral_candidate()), "speed");
  EXPECT_EQ(value_of(build_video_render_args(spectral_candidate(), "/m", tier_a(), kPrompts),
                     "--spectral"),
            "speed");
  // Each entry changes a single field, so the index printed on failure points to the condition
  // that was not enforced. The preset must match exactly, a missing frame count or sampler
  // refuses, and 362 frames is already too long.
  const std::vector<void (*)(EngineRenderRequest&)> spoilers = {
      [](auto& r) { r.quality_preset = "Speed"; },
      [](auto& r) { r.quality_preset = "speed "; },
      [](auto& r) { r.mode = StudioMode::h3_image; },
      [](auto& r) { r.frames.reset(); },
      [](auto& r) { r.frames = 362; },
      [](auto& r) { r.engine_version = "0.5.24"; },
      [](auto& r) { r.sampler = "dpmpp_3m_sde"; },
      [](auto& r) { r.sampler.reset(); },
      [](auto& r) { r.cfg = 1.006f; },
      [](auto& r) { r.last_frame = "/in/last.png"; },
  };
  for (std::size_t i = 0; i < spoilers.size(); ++i) {
    EngineRenderRequest r = spectral_candidate();
    spoilers[i](r);
    EXPECT_EQ(spectral_speed_mode(r), std::nullopt) << i;
  }
  EngineRenderRequest r = spectral_candidate();
  // Both changes are harmless: 1.004 rounds to 1.00, and a blank first frame counts as absent.
  r.cfg = 1.004f;
  r.first_frame = "  ";
  EXPECT_EQ(spectral_speed_mode(r), "speed");
}

TEST(CheckWindowedCfg, RoundedInSinglePrecision) {
  struct Case {
    float cfg;
    std::uint32_t frames;
    bool refused;
  };
  // CFG is rounded to two decimals before it is compared with 1. As a float, 1.005 is slightly
  // below its decimal value, but multiplying by 100 in single precision gives 100.5, which rounds
  // to 101 and is refused; in double precision it would stay under the half. The length limit lies
  // between 361 and 362 frames.
  for (const auto& c : std::vector<Case>{{1.004f, 721, false},
                                         {1.005f, 721, true},
                                         {1.006f, 721, true},
                                         {1.5f, 361, false},
                                         {1.5f, 362, true}}) {
    EngineRenderRequest r = video_request();
    r.cfg = c.cfg;
    r.frames = c.frames;
    EXPECT_EQ(check_windowed_cfg(r).has_value(), c.refused) << c.cfg << " " << c.frames;
  }
  EngineRenderRequest r = video_request();
  r.cfg = 1.5f;
  r.frames = 721;
  EXPECT_EQ(check_windowed_cfg(r),
            "CFG 1.50 is not supported for clips longer than 6 seconds: pellum renders them in "
            "windows (MultiDiffusion), which only works with CFG 1.0. Set CFG to 1.0 (or auto), "
            "or shorten the clip to 6 seconds or less.");
  // Stills are not rendered in windows, so the same CFG and frame count pass.
  r.mode = StudioMode::h3_image;
  EXPECT_EQ(check_windowed_cfg(r), std::nullopt);
}

TEST(ImageRenderArgs, ReferenceCountDecidesSizeAndSnapback) {
  EngineRenderRequest r = video_request();
  r.image_model = "ideogram46";
  r.checkpoint = "ideogram46_int4.safetensors";
  // Image sizes are passed on as given: 1000x600 stays, where the video rule would round to
  // multiples of 32.
  r.width = 1000;
  r.height = 600;
  r.seed = 7;
  r.sampler = "euler";  // not passed to this engine mode
  r.cfg = 3.0f;
  r.live_preview = true;
  r.engine_version = "0.5.25";
  EXPECT_THAT(
      build_image_render_args(r, "/models", tier_a(), kPrompts),
      ElementsAre("render", "--models", "/models", "--checkpoint", "ideogram46_int4.safetensors",
                  "--text-encoder", "qwen3vl_8b_int8_convrot.safetensors", "--vae",
                  "flux2-vae.safetensors", "--prompt", "@/tmp/p/ab.prompt.txt", "--steps", "12",
                  "--vram-budget", "7168mb", "--gpu-limit", "85%", "--preload-codecs", "on",
                  "--preview", "off", "--metadata", "none", "--size", "1000x600", "--seed", "7",
                  "-o", "/out/ref2va.mp4"));

  // The blank entry is not counted, leaving one reference. In that case the size is left out and
  // snapback follows the request.
  r.refs = {"/in/a.png", " "};
  auto args = build_image_render_args(r, "/m", tier_a(), kPrompts);
  EXPECT_FALSE(has(args, "--size"));
  EXPECT_EQ(value_of(args, "--snapback"), "on");
  r.snapback = false;
  EXPECT_EQ(value_of(build_image_render_args(r, "/m", tier_a(), kPrompts), "--snapback"), "off");
  r.snapback = true;
  // With three references the size returns and snapback is off, even though the request asks for
  // it.
  r.refs = {"/in/a.png", "/in/b.png", "/in/c.png"};
  r.loras = {"x.safetensors", " "};
  args = build_image_render_args(r, "/m", tier_a(), kPrompts);
  EXPECT_EQ(value_of(args, "--size"), "1000x600");
  EXPECT_EQ(value_of(args, "--snapback"), "off");
  EXPECT_EQ(std::count(args.begin(), args.end(), "--lora"), 1);
  // The output path stays last, after the optional reference and LoRA items.
  EXPECT_EQ(args.back(), "/out/ref2va.mp4");
}

TEST(UpscaleArgs, Forms) {
  // The fields are set by position, so reordering the struct would change the meaning of this
  // line: input, output, load mode, engine version, low VRAM.
  EngineUpscaleRequest u{"/out/a.mp4", "/out/a_x2.mp4", "multitask", "0.5.21", true};
  EXPECT_THAT(build_upscale_args(u, "/models"),
              ElementsAre("render", "--models", "/models", "-i", "/out/a.mp4", "--upscaler",
                          "relayvsr:x2", "--gpu-limit", "70%", "--preview", "off", "--metadata",
                          "none", "--vram-budget", "3gb", "-o", "/out/a_x2.mp4"));
  u.engine_version.reset();
  u.low_vram = false;
  // The full list has 17 items; dropping the "--metadata" and "--vram-budget" pairs leaves 13.
  EXPECT_EQ(build_upscale_args(u, "/models").size(), 13u);
}

}  // namespace
}  // namespace zorvane::engine
