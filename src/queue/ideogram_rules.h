// The checks of an Ideogram 4.6 still-image request (mode h3_image with
// imageModel "ideogram46") and the size such a job renders at.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/try.h"
#include "queue/submit_input.h"

namespace zorvane::queue {

inline constexpr std::string_view kIdeogramModel = "ideogram46";

// True when the request asks for Ideogram 4.6.
bool is_ideogram_request(const SubmitRenderInput& input);

// The options, then each reference file, then the sizes; the width and
// height of the one reference, else the request's checked size.
Result<std::pair<std::uint32_t, std::uint32_t>> check_ideogram_request(
    const SubmitRenderInput& input);

// No negative prompt, CFG at most 1.00, Euler only, 12 steps, no first or
// last frame, LoRAs as fold or branch and no character swap.
Status check_ideogram_options(const SubmitRenderInput& input);

// At most three references, each within bounds after scaling to the pixel
// budget, at most 20,480 tokens together.
Status check_ideogram_references(const std::vector<std::pair<std::uint32_t, std::uint32_t>>& sizes);

// The refusal for `missing` absent model files: the download text when the
// "ideogram46" licence is accepted in data_dir, else the licence text.
std::string ideogram_files_missing_error(const std::filesystem::path& data_dir,
                                         std::uint64_t missing);

// The LoRA specs that are not blank after trimming, unchanged and in order.
std::vector<std::string> non_blank_lora_specs(const std::vector<std::string>& loras);

}  // namespace zorvane::queue
