// AppSettings: the one record of user settings, its defaults and its JSON
// forms. Plain data with value semantics; the shared copy lives behind the
// settings lock of the application state.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>

#include "base/try.h"
#include "json/json.h"

namespace zorvane::config {

// Member initialisers are the values a reader takes for a missing key that
// has a reading default; default_settings() is the record of a new
// installation.
struct AppSettings {
  std::filesystem::path models_dir;
  std::filesystem::path engines_dir;
  std::filesystem::path outputs_dir;
  std::string language = "th";
  std::uint64_t idle_unload_secs = 180;
  std::uint64_t storyboard_cooldown_secs = 10;
  std::string gpu_load_mode = "smooth";
  std::string openrouter_model = "google/gemini-3.8-flash";
  bool mcp_enabled = false;
  std::uint16_t mcp_port = 17860;
  bool live_preview = false;
  bool upscale_low_vram = true;
  // none: not known yet; settled at start-up.
  std::optional<bool> setup_completed;
  std::optional<std::string> last_app_version;

  bool operator==(const AppSettings&) const = default;
};

// The record of a new installation, built from the known folders as they
// are now: models in ~/.pellum/models, engines in the data folder, outputs
// in the Videos folder (or the data folder's "outputs"), setup_completed
// false.
AppSettings default_settings();

// Strict reading from the text of "settings.json" (exact keys, required
// keys, no byte-order mark). The error text carries the position.
Result<AppSettings> deserialize_app_settings(std::string_view text);

// Reading from a parsed value (the repair and the `newSettings` argument).
Result<AppSettings> app_settings_from_value(const json::Value& value);

// The record as a JSON object of all fourteen keys. Fails with "path
// contains invalid UTF-8 characters" for a folder that is not UTF-8 text.
Result<json::Value> app_settings_to_value(const AppSettings& settings);

// Compact text (command replies) and the pretty file form; the same failure.
Result<std::string> write_app_settings_json(const AppSettings& settings);
Result<std::string> write_app_settings_pretty(const AppSettings& settings);

}  // namespace zorvane::config

template <>
struct zorvane::json::Record<zorvane::config::AppSettings> {
  using S = zorvane::config::AppSettings;
  static constexpr std::string_view name = "AppSettings";
  static constexpr auto fields = std::make_tuple(
      json::req("modelsDir", &S::models_dir), json::req("enginesDir", &S::engines_dir),
      json::req("outputsDir", &S::outputs_dir), json::req("language", &S::language),
      json::req("idleUnloadSecs", &S::idle_unload_secs),
      json::def("storyboardCooldownSecs", &S::storyboard_cooldown_secs),
      json::def("gpuLoadMode", &S::gpu_load_mode),
      json::def("openrouterModel", &S::openrouter_model), json::req("mcpEnabled", &S::mcp_enabled),
      json::req("mcpPort", &S::mcp_port), json::def("livePreview", &S::live_preview),
      json::def("upscaleLowVram", &S::upscale_low_vram),
      json::opt("setupCompleted", &S::setup_completed),
      json::opt("lastAppVersion", &S::last_app_version));
};
