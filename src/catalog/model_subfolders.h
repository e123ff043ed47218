// The fixed subfolders of the models folder, in the order in which they are
// created and walked.
#pragma once

#include <algorithm>
#include <array>
#include <string_view>

namespace zorvane::catalog {

inline constexpr std::array<std::string_view, 5> kModelSubfolders = {
    "diffusion_models", "text_encoders", "vae", "loras", "refmods"};

inline constexpr bool is_model_subfolder(std::string_view name) {
  return std::find(kModelSubfolders.begin(), kModelSubfolders.end(), name) !=
         kModelSubfolders.end();
}

}  // namespace zorvane::catalog
