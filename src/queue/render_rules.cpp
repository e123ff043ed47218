/*
 * Works out a render job's engine settings from what the user gave and which LoRA files are on
 * disk. resolve_render_loras takes the character-swap entries out of the list first, so they do
 * not count as user LoRAs when resolve_quality_preset chooses between draft, turbo and full
 * settings, and then appends the swap LoRA to the result. A sampler, step count or CFG given by
 * the user wins over the preset's default. No state is kept between calls, but the answer depends
 * on the files present at that moment. The image helpers at the end read sizes from file headers
 * without decoding pixels.
 */
#include "queue/render_rules.h"
#include "platform/media_type.h"

#include <stb_image.h>

#include <array>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <system_error>

#include "base/ascii.h"
#include "base/trim.h"
#include "queue/job_queue.h"

namespace zorvane::queue {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kDraftFl2va = "anyflow2_h3_t2va_33b_4step_bf16.safetensors";
constexpr std::string_view kDraftRef2va = "anyflow2_h3_ref2va_33b_4step_bf16.safetensors";
constexpr std::string_view kTurboFl2va =
    "minimax_h3_fl2v_turbo_8step_v1.0_comfyui_bf16.safetensors";
constexpr std::string_view kTurboRef2va = "pika_h3_flex_ref2va_v1_bf16.safetensors";
// Nine values falling from 1.0 to 0.0 mark out eight steps; the Ref2VA list below has seven
// values, so six steps.
constexpr std::string_view kFl2vaKnots =
    "1.0,0.976744,0.947368,0.909091,0.857143,0.782609,0.666667,0.461538,0.0";
constexpr std::string_view kRef2vaKnots = "1.0,0.972973,0.923077,0.8,0.571429,0.333333,0.0";

std::string branch_spec(std::string_view file) { return std::string(file) + ":1.0:branch"; }

std::string_view after_last_separator(std::string_view s) {
  auto pos = s.find_last_of("/\\");
  return pos == std::string_view::npos ? s : s.substr(pos + 1);
}

bool is_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

ResolvedRenderSettings draft(std::string_view file, const std::optional<std::string>& sampler,
                             std::optional<std::uint32_t> steps, std::optional<float> cfg) {
  ResolvedRenderSettings r;
  r.loras = {branch_spec(file)};
  r.sampler = sampler.value_or("euler");
  r.shift = "12/3";
  r.steps = steps.value_or(4);
  r.cfg = cfg.value_or(1.0f);
  r.spark = true;
  return r;
}

std::string draft_missing(std::string_view mode, std::string_view file) {
  return "Draft 4-Step mode for " + std::string(mode) + " requires '" + std::string(file) +
         "' (2.6 GB). Please download it in Model Manager first.";
}

// The shortest text that reads back as the same float, without exponent
// and without a ".0" for whole values (1, 0.75).
std::string format_strength(float f) {
  // In fixed notation the largest float takes 39 digits and the tiniest ones stay under 64
  // characters, so the buffer holds any finite value and the error code needs no check.
  char buf[64];
  auto r = std::to_chars(buf, buf + sizeof buf, f, std::chars_format::fixed);
  return std::string(buf, r.ptr);
}

// Reads the strength between the first and second colon of a LoRA entry; a missing or malformed
// one counts as 1.0. The folder is cut off first, so a drive letter's colon is not taken for the
// separator: "C:\loras\x.safetensors:0.75:branch" becomes "x.safetensors:0.75:branch" and gives
// 0.75.
float swap_strength(std::string_view spec) {
  auto pieces = after_last_separator(base::trim_whitespace(spec));
  auto colon = pieces.find(':');
  if (colon == std::string_view::npos) return 1.0f;
  std::string_view second = pieces.substr(colon + 1);
  second = second.substr(0, second.find(':'));
  if (!second.empty() && second[0] == '+') second.remove_prefix(1);
  float value = 0;
  auto res = std::from_chars(second.data(), second.data() + second.size(), value);
  // The whole piece must be a number: "0.5x" stops at the x and gives 1.0. The finite test is
  // needed because from_chars also reads "inf" and "nan".
  if (res.ec != std::errc() || res.ptr != second.data() + second.size() || !std::isfinite(value))
    return 1.0f;
  return value;
}

// Width and height of a WebP file from its RIFF header (lossy, lossless
// and extended forms).
std::optional<std::pair<std::uint32_t, std::uint32_t>> webp_size(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::array<unsigned char, 30> h{};
  if (!in.read(reinterpret_cast<char*>(h.data()), h.size())) return std::nullopt;
  auto tag = [&](size_t at, const char* t) { return std::equal(t, t + 4, h.begin() + at); };
  if (!tag(0, "RIFF") || !tag(8, "WEBP")) return std::nullopt;
  // A lossy size is 14 bits wide, and the mask drops the two scaling bits above it. Bytes 0x80
  // 0x07 give 0x0780, which is 1920.
  if (tag(12, "VP8 ") && h[23] == 0x9d && h[24] == 0x01 && h[25] == 0x2a)
    return std::pair<std::uint32_t, std::uint32_t>((h[26] | h[27] << 8) & 0x3fff,
                                                   (h[28] | h[29] << 8) & 0x3fff);
  if (tag(12, "VP8L") && h[20] == 0x2f) {
    // The lossless form packs width minus one and height minus one into 14 bits each, hence the +
    // 1 below. h[24] is widened first because shifting its top bit by 24 would not fit a signed
    // int.
    std::uint32_t bits = h[21] | h[22] << 8 | h[23] << 16 | static_cast<std::uint32_t>(h[24]) << 24;
    return std::pair<std::uint32_t, std::uint32_t>((bits & 0x3fff) + 1,
                                                   ((bits >> 14) & 0x3fff) + 1);
  }
  if (tag(12, "VP8X"))
    return std::pair<std::uint32_t, std::uint32_t>((h[24] | h[25] << 8 | h[26] << 16) + 1,
                                                   (h[27] | h[28] << 8 | h[29] << 16) + 1);
  return std::nullopt;
}

}  // namespace

// Judges the size alone, not the contents. The error_code overload makes a missing file answer
// false instead of throwing.
bool lora_installed(const fs::path& models_dir, std::string_view file_name) {
  std::error_code ec;
  auto size = fs::file_size(models_dir / "loras" / file_name, ec);
  return !ec && size >= 1'000'000;
}

Result<ResolvedRenderSettings> resolve_quality_preset(
    StudioMode mode, const fs::path& models_dir, const std::optional<std::string>& quality_preset,
    const std::vector<std::string>& loras, const std::optional<std::string>& sampler,
    std::optional<std::uint32_t> steps, std::optional<float> cfg) {
  if (mode == StudioMode::h3_image) {
    ResolvedRenderSettings r;
    r.loras = loras;
    r.sampler = sampler;
    r.steps = steps;
    r.cfg = cfg;
    return r;
  }
  const std::string preset = default_quality_preset(quality_preset);
  const bool fl2va = mode == StudioMode::fl2va;
  enum class Path { draft, full, turbo } path;
  // User LoRAs overrule the preset: "draft" with a LoRA in the list takes the full path. Without
  // LoRAs, a name other than "draft" and "full_quality" ends up as turbo.
  if (preset == "draft" && loras.empty())
    path = Path::draft;
  else if (!loras.empty() || preset == "full_quality")
    path = Path::full;
  else
    path = Path::turbo;

  if (path == Path::draft) {
    auto file = fl2va ? kDraftFl2va : kDraftRef2va;
    if (!lora_installed(models_dir, file))
      return fail(draft_missing(fl2va ? "FL2VA" : "Ref2VA", file));
    return draft(file, sampler, steps, cfg);
  }
  if (path == Path::turbo) {
    auto file = fl2va ? kTurboFl2va : kTurboRef2va;
    if (lora_installed(models_dir, file)) {
      ResolvedRenderSettings r;
      r.loras = {branch_spec(file)};
      r.sampler = sampler.value_or(fl2va ? "euler" : "lcm");
      r.shift = fl2va ? "6/3" : "12/3";
      r.steps = steps;
      // The knot list fixes its own number of steps, so it is sent only when the user gave no
      // count; otherwise steps goes out alone and turbo_schedule stays false.
      if (!steps) r.knots = std::string(fl2va ? kFl2vaKnots : kRef2vaKnots);
      r.cfg = cfg.value_or(1.0f);
      r.spark = true;
      r.turbo_schedule = !steps;
      return r;
    }
    // With the turbo file missing, Ref2VA tries the draft LoRA next, at 4 steps unless a count was
    // given. FL2VA, or Ref2VA without the draft file, drops to the full settings below, at 25
    // steps by default.
    if (!fl2va && lora_installed(models_dir, kDraftRef2va))
      return draft(kDraftRef2va, sampler, steps, cfg);
  }
  ResolvedRenderSettings r;
  r.loras = loras;
  r.sampler = sampler.value_or("euler");
  r.shift = "6/3";
  r.steps = steps.value_or(25);
  r.cfg = cfg.value_or(1.0f);
  r.spark = true;
  return r;
}

bool is_character_swap_lora(std::string_view spec) {
  size_t start = 0;
  for (;;) {
    size_t end = spec.find(':', start);
    std::string_view piece = after_last_separator(spec.substr(start, end - start));
    while (!piece.empty() && is_space(piece.front())) piece.remove_prefix(1);
    // Windows ignores trailing dots and spaces in file names, so a name written that way can open
    // the same file and has to match too.
    while (!piece.empty() && (is_space(piece.back()) || piece.back() == '.'))
      piece.remove_suffix(1);
    if (base::ascii_iequals(piece, kCharacterSwapLora)) return true;
    if (end == std::string_view::npos) return false;
    start = end + 1;
  }
}

std::pair<std::vector<std::string>, std::vector<std::string>> split_character_swap_loras(
    const std::vector<std::string>& loras) {
  std::pair<std::vector<std::string>, std::vector<std::string>> out;
  for (const auto& spec : loras)
    (is_character_swap_lora(spec) ? out.first : out.second).push_back(spec);
  return out;
}

Result<ResolvedRenderSettings> resolve_render_loras(
    StudioMode mode, const fs::path& models_dir, const std::optional<std::string>& quality_preset,
    const std::vector<std::string>& loras, const std::optional<std::string>& sampler,
    std::optional<std::uint32_t> steps, std::optional<float> cfg) {
  auto [swaps, others] = split_character_swap_loras(loras);
  if (swaps.empty())
    return resolve_quality_preset(mode, models_dir, quality_preset, loras, sampler, steps, cfg);
  if (mode != StudioMode::ref2va) return fail("The Character Swap LoRA only works with Ref2VA.");
  if (!lora_installed(models_dir, kCharacterSwapLora))
    return fail("Character Swap LoRA '" + std::string(kCharacterSwapLora) +
                "' (148 MB) is not installed. Download it in Model Manager, or turn the Swap LoRA "
                "off.");
  // Passing others rather than loras matters: a request with the swap LoRA alone still gets its
  // draft or turbo preset instead of the full path.
  auto resolved = ZTRY(resolve_quality_preset(StudioMode::ref2va, models_dir, quality_preset,
                                              others, sampler, steps, cfg));
  // Several swap entries collapse into one, with the strength of the first. The folder is dropped,
  // so "sub/h3_character_swap_v1.5.safetensors:0.75" goes out as
  // "h3_character_swap_v1.5.safetensors:0.75:branch".
  resolved.loras.push_back(std::string(kCharacterSwapLora) + ":" +
                           format_strength(swap_strength(swaps.front())) + ":branch");
  return resolved;
}

std::optional<std::string> ref2va_speed_preset(StudioMode mode,
                                               const std::optional<std::string>& source,
                                               const ResolvedRenderSettings& settings) {
  if (mode == StudioMode::ref2va && source && (*source == "swap" || *source == "studio") &&
      settings.turbo_schedule)
    return "speed";
  return std::nullopt;
}

bool is_image_path(const fs::path& path) {
  return platform::media_kind(path.filename().string()) == platform::MediaKind::image;
}

Result<std::pair<std::uint32_t, std::uint32_t>> read_image_size(const fs::path& path) {
  int w = 0, h = 0, comp = 0;
  if (stbi_info(path.c_str(), &w, &h, &comp) && w > 0 && h > 0)
    return std::pair<std::uint32_t, std::uint32_t>(static_cast<std::uint32_t>(w),
                                                   static_cast<std::uint32_t>(h));
  // stb_image does not read WebP, so those files get here and have their header parsed by hand.
  if (auto size = webp_size(path)) return *size;
  return fail("Not a readable image: " + path.string());
}

}  // namespace zorvane::queue
