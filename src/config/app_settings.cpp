/*
 * Builds the default settings and converts settings from and to JSON; each writing function runs
 * check_paths first, so a folder that is not UTF-8 gives an error and no output.
 */
#include "config/app_settings.h"

#include "base/utf8.h"
#include "platform/known_folders.h"

namespace zorvane::config {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kInvalidPath = "path contains invalid UTF-8 characters";

// Linux paths are bytes; JSON needs text. Refuse before writing anything.
Status check_paths(const AppSettings& s) {
  for (const fs::path* p : {&s.models_dir, &s.engines_dir, &s.outputs_dir}) {
    if (!base::is_valid_utf8(p->native())) return fail(std::string(kInvalidPath));
  }
  return {};
}

}  // namespace

// Asks the platform for its folders on each call and creates none of them here.
AppSettings default_settings() {
  const fs::path data = platform::data_folder();
  AppSettings s;
  // Without a profile folder the path becomes relative to the current directory.
  s.models_dir = platform::profile_folder().value_or(fs::path(".")) / ".pellum" / "models";
  s.engines_dir = data / "engines";
  if (auto videos = platform::videos_folder()) {
    s.outputs_dir = *videos / "Zorvane AI Studio";
  } else {
    s.outputs_dir = data / "outputs" / "Zorvane AI Studio";
  }
  // Set explicitly because an empty optional means "not known yet", which is not the state of a
  // new installation.
  s.setup_completed = false;
  return s;
}

Result<AppSettings> deserialize_app_settings(std::string_view text) {
  return json::from_text<AppSettings>(text);
}

Result<AppSettings> app_settings_from_value(const json::Value& value) {
  return json::from_value<AppSettings>(value);
}

Result<json::Value> app_settings_to_value(const AppSettings& settings) {
  // Returns early on failure, so the conversion below sees only valid text.
  ZTRY_VOID(check_paths(settings));
  return json::to_value(settings);
}

Result<std::string> write_app_settings_json(const AppSettings& settings) {
  ZTRY_VOID(check_paths(settings));
  return json::to_compact(settings);
}

Result<std::string> write_app_settings_pretty(const AppSettings& settings) {
  ZTRY_VOID(check_paths(settings));
  return json::to_pretty(settings);
}

}  // namespace zorvane::config
