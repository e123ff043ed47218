// The LoRA files the user keeps in the models folder.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <tuple>
#include <vector>

#include "json/json.h"

namespace zorvane::models {

// One local file as the page and the agent see it.
struct LocalFileEntry {
  std::string filename;
  std::string path;
  std::uint64_t size_bytes = 0;

  bool operator==(const LocalFileEntry&) const = default;
};

// The files of models_dir/"loras" whose extension is exactly "safetensors",
// sorted by name without regard to case; a missing or unreadable folder
// gives an empty list.
std::vector<LocalFileEntry> list_loras_core(const std::filesystem::path& models_dir);

}  // namespace zorvane::models

template <>
struct zorvane::json::Record<zorvane::models::LocalFileEntry> {
  using R = zorvane::models::LocalFileEntry;
  static constexpr std::string_view name = "LocalFileEntry";
  static constexpr auto fields =
      std::make_tuple(json::req("filename", &R::filename), json::req("path", &R::path),
                      json::req("sizeBytes", &R::size_bytes));
};
