/*
 * Checks a render request against one image model's limits before it is accepted, and words the
 * errors the user sees. check_ideogram_request is the full path: options first, then each
 * reference file's size, then the references as a group, and last the output size. It returns the
 * width and height to render. The first broken rule ends the check, so one message is reported at
 * a time. The functions keep no state between calls.
 */
#include "queue/ideogram_rules.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <system_error>

#include "base/ascii.h"
#include "base/trim.h"
#include "models/licenses.h"
#include "queue/render_rules.h"

namespace zorvane::queue {
namespace {

constexpr std::uint32_t kMinSide = 256;
constexpr std::uint32_t kMaxSide = 8192;
// This is 4096 x 4096. It caps the output and is also the size references are scaled down to.
constexpr std::uint64_t kPixelBudget = 16'777'216;
// One token stands for a 32 x 32 tile, so a 4096 x 4096 reference costs 128 * 128 = 16384 and a
// second one of that size exceeds the limit.
constexpr std::uint64_t kMaxTokens = 20'480;
constexpr std::size_t kMaxReferences = 3;
constexpr std::uint32_t kSteps = 12;

bool present(const std::optional<std::string>& s) { return s && !base::is_blank(*s); }

bool within_bounds(std::uint64_t w, std::uint64_t h) {
  const auto s = std::min(w, h), l = std::max(w, h);
  // With a short side of 256 the long side may reach 1536; 1537 fails. The 64-bit type keeps 6 * s
  // from overflowing.
  return s >= kMinSide && l <= kMaxSide && 6 * s >= l;
}

}  // namespace

bool is_ideogram_request(const SubmitRenderInput& input) {
  return input.image_model && *input.image_model == kIdeogramModel;
}

Status check_ideogram_options(const SubmitRenderInput& input) {
  if (present(input.prompt_neg))
    return fail("Ideogram 4.6 has no negative prompt: describe only what should appear.");
  if (input.cfg) {
    // In 32-bit arithmetic, as the value is held: 1.005 rounds up to 1.01.
    const float rounded = std::round(*input.cfg * 100.0f) / 100.0f;
    // 1.004 rounds to 1.00 and passes, as does any lower value.
    if (rounded > 1.0f) return fail("Ideogram 4.6 is CFG-free: leave CFG at 1.0.");
  }
  // Surrounding blanks are ignored but case is not: "Euler" is refused.
  if (present(input.sampler) && base::trim_whitespace(*input.sampler) != "euler")
    return fail("Ideogram 4.6 runs only the Euler sampler.");
  if (input.steps && *input.steps != kSteps)
    return fail(fmt::format("Ideogram 4.6 runs at {} steps.", kSteps));
  if (present(input.first_frame) || present(input.last_frame))
    return fail("Ideogram 4.6 makes still images: use reference images, not first or last frames.");
  for (const auto& spec : input.loras) {
    if (base::is_blank(spec)) continue;
    const std::string lower = base::ascii_lower(spec);
    if (lower.ends_with(":ref")) return fail("Ideogram 4.6 takes LoRAs as fold or branch only.");
    if (lower.find("character_swap") != std::string::npos)
      return fail("The Character Swap LoRA is for MiniMax-H3 videos, not Ideogram 4.6.");
  }
  return {};
}

Status check_ideogram_references(
    const std::vector<std::pair<std::uint32_t, std::uint32_t>>& sizes) {
  if (sizes.size() > kMaxReferences)
    return fail(fmt::format("Ideogram 4.6 takes at most {} reference images; got {}.",
                            kMaxReferences, sizes.size()));
  std::uint64_t tokens = 0;
  for (std::size_t i = 0; i < sizes.size(); ++i) {
    const double w = sizes[i].first, h = sizes[i].second;
    // Shrinks to the pixel budget and never enlarges. 8000x4000 gets a factor of about 0.724,
    // giving 5792x2880 after rounding down to multiples of 32, or 181 * 90 = 16290 tokens. A zero
    // side divides to infinity, leaves the factor at 1 and then fails the bounds check.
    const double g = std::min(1.0, std::sqrt(static_cast<double>(kPixelBudget) / (w * h)));
    auto scaled = [&](double side) {
      double v = std::clamp(side * g, 0.0, 4294967295.0);
      auto n = static_cast<std::uint64_t>(v) / 32 * 32;
      return n == 0 ? std::uint64_t{32} : n;
    };
    const std::uint64_t W = scaled(w), H = scaled(h);
    // The scaled size is tested while the message shows the original one. A 255-pixel side rounds
    // down to 224 and fails.
    if (!within_bounds(W, H))
      return fail(
          fmt::format("Reference image {} ({}x{}) is too small or too long for Ideogram 4.6: each "
                      "side {}-{} px, "
                      "at most 6:1.",
                      i + 1, sizes[i].first, sizes[i].second, kMinSide, kMaxSide));
    tokens += (W / 32) * (H / 32);
  }
  if (tokens > kMaxTokens)
    return fail(fmt::format(
        "These reference images are too large together for Ideogram 4.6 ({} of {} tokens). Use "
        "smaller images or fewer of them.",
        tokens, kMaxTokens));
  return {};
}

Result<std::pair<std::uint32_t, std::uint32_t>> check_ideogram_request(
    const SubmitRenderInput& input) {
  ZTRY_VOID(check_ideogram_options(input));
  std::vector<std::pair<std::uint32_t, std::uint32_t>> sizes;
  for (const auto& ref : input.refs) {
    if (base::is_blank(ref)) continue;
    std::error_code ec;
    if (!std::filesystem::exists(ref, ec)) return fail("Reference image not found: " + ref);
    sizes.push_back(ZTRY(read_image_size(ref)));
  }
  ZTRY_VOID(check_ideogram_references(sizes));
  // A single reference sets the output size: its own unscaled dimensions are returned, and the
  // requested width and height are not looked at.
  if (sizes.size() == 1) return sizes.front();
  const std::uint32_t w = input.width, h = input.height;
  if (w % 16 != 0 || h % 16 != 0)
    return fail(fmt::format(
        "Ideogram 4.6 needs a width and height that are multiples of {}; got {}x{}.", 16, w, h));
  // Zero passes the multiple-of-16 test but fails the minimum side here. The product is taken in
  // 64 bits; 8192x2048 meets the budget exactly and passes.
  if (!within_bounds(w, h) || std::uint64_t{w} * h > kPixelBudget)
    return fail(
        fmt::format("Ideogram 4.6 cannot make a {}x{} image: sides {}-{} px, at most 4096x4096 "
                    "pixels in all, at "
                    "most 6:1.",
                    w, h, kMinSide, kMaxSide));
  return std::pair{w, h};
}

std::string ideogram_files_missing_error(const std::filesystem::path& data_dir,
                                         std::uint64_t missing) {
  auto status = models::model_license_status(data_dir, kIdeogramModel);
  // A licence status that cannot be read is treated like one not accepted, so the user is sent to
  // the licence first.
  if (status && status->accepted)
    return fmt::format(
        "IDEOGRAM_MODELS_MISSING: {} Ideogram 4.6 file(s) are not downloaded yet. Open Zorvane > "
        "Image "
        "> Ideogram 4.6 and download them.",
        missing);
  return fmt::format(
      "{}: open Zorvane > Image > Ideogram 4.6 and accept the licence there, then download the "
      "files. "
      "This cannot be done from MCP.",
      "IDEOGRAM_LICENSE_REQUIRED");
}

// Keeps order, duplicates and the specs' own spacing. The entries dropped are those
// check_ideogram_options skips.
std::vector<std::string> non_blank_lora_specs(const std::vector<std::string>& loras) {
  std::vector<std::string> out;
  for (const auto& spec : loras)
    if (!base::is_blank(spec)) out.push_back(spec);
  return out;
}

}  // namespace zorvane::queue
