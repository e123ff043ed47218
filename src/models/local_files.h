// The model files a user manages by hand: the LoRA files in the "loras"
// subfolder, and deleting one file from a model subfolder.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "base/try.h"
#include "json/json.h"

namespace zorvane::models {

struct LocalFileEntry {
  std::string filename;
  std::string path;  // written as lossy UTF-8 when it is not valid
  std::uint64_t size_bytes = 0;

  friend bool operator==(const LocalFileEntry&, const LocalFileEntry&) = default;
};

// The ".safetensors" files (any case) directly in <models>/loras, sorted by
// their Unicode lower-cased names (equal ones keep the listing's order).
// A folder that cannot be listed gives an empty list.
std::vector<LocalFileEntry> list_loras_core(const std::filesystem::path& models_dir);

// Whether `name` ends in an extension that lower-cases to "safetensors"
// (a name whose only "." is its first character has none).
bool has_safetensors_extension(std::string_view name);

// Copies `source` into <models>/loras under its own name. The new file is
// created only when none of that name exists (so of two imports of one name
// at once, one wins) and removed again when the copy fails. "Selected LoRA
// file does not exist", "Only .safetensors LoRA files are supported",
// "Invalid LoRA filename", "A LoRA named {} is already installed. Rename
// the file, or delete the installed one first.", "Failed copying LoRA file:
// {}", or the subfolder creation's text.
Result<LocalFileEntry> import_lora_core(const std::filesystem::path& source,
                                        const std::filesystem::path& models_dir);

// Removes <models>/<subfolder>/<filename> and answers its size. Only the
// subfolders "diffusion_models", "text_encoders", "vae" and "loras".
// "Subfolder '{}' is not deletable", "Invalid filename (path traversal
// blocked)", "File not found", "Failed deleting file: {}".
Result<std::uint64_t> delete_model_file_core(const std::filesystem::path& models_dir,
                                             std::string_view subfolder, std::string_view filename);

}  // namespace zorvane::models

template <>
struct zorvane::json::Record<zorvane::models::LocalFileEntry> {
  using T = zorvane::models::LocalFileEntry;
  static constexpr std::string_view name = "LocalFileEntry";
  static constexpr auto fields =
      std::make_tuple(json::req("filename", &T::filename), json::req("path", &T::path),
                      json::req("sizeBytes", &T::size_bytes));
};
