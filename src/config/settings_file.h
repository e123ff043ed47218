// "settings.json" in the data folder: loading (never fails), repair of a
// damaged file, and the atomic save.
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <system_error>

#include "base/try.h"
#include "config/app_settings.h"
#include "platform/clock.h"

namespace zorvane::config {

// The data folder joined with "settings.json".
std::filesystem::path settings_file_path();

// How load_settings came by its record. The start-up must not save over a
// file it could not read, nor over a damaged file it could not back up.
enum class SettingsLoadOutcome {
  created,           // no file: defaults, written at once
  loaded,            // read as it was; nothing written
  unreadable,        // the file exists but could not be read: defaults for this run
  repaired,          // damaged: backed up, repaired record written in its place
  repaired_unsaved,  // damaged, backup failed: repaired record for this run only
};

struct LoadedSettings {
  AppSettings settings;
  SettingsLoadOutcome outcome = SettingsLoadOutcome::loaded;
  // The backup of a damaged file (repaired only).
  std::filesystem::path backup_path;
};

// File operations the backup step uses, replaceable so tests can make them
// fail. Defaults: rename(2) and a copy that refuses to overwrite.
struct SettingsBackupOps {
  std::function<std::error_code(const std::filesystem::path& from, const std::filesystem::path& to)>
      rename;
  std::function<std::error_code(const std::filesystem::path& from, const std::filesystem::path& to)>
      copy;
  static SettingsBackupOps real();
};

// Loads settings_file_path(). Logs its three warnings on target "config".
LoadedSettings load_settings();
LoadedSettings load_settings_from(const std::filesystem::path& path, const platform::Clock& clock,
                                  const SettingsBackupOps& ops = SettingsBackupOps::real());

// Carries every key of a damaged document that reads on its own into the
// default record (of a text cut short or broken part-way, every member
// before the fault); setup_completed is none unless the file's value was
// kept.
AppSettings merge_settings_leniently(std::string_view bytes);

// Writes the pretty form atomically. Fails with the failing step's system
// text or "path contains invalid UTF-8 characters". Callers after start-up
// hold the settings lock.
Status save_settings(const std::filesystem::path& path, const AppSettings& settings);

}  // namespace zorvane::config
