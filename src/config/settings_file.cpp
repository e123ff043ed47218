#include "config/settings_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

#include <fmt/format.h>
#include <fmt/std.h>

#include "config/atomic_save.h"
#include "base/logging.h"
#include "base/trim.h"
#include "platform/known_folders.h"

namespace zorvane::config {
namespace {

namespace fs = std::filesystem;

enum class ReadFailure { none, missing, other };

struct FileBytes {
  std::string bytes;
  ReadFailure failure = ReadFailure::none;
  std::string error;
};

FileBytes read_whole_file(const fs::path& path) {
  FileBytes out;
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    out.failure = errno == ENOENT ? ReadFailure::missing : ReadFailure::other;
    out.error = std::generic_category().message(errno);
    return out;
  }
  char buffer[65536];
  for (;;) {
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      out.failure = ReadFailure::other;  // e.g. a folder in the file's place
      out.error = std::generic_category().message(errno);
      out.bytes.clear();
      break;
    }
    if (n == 0) break;
    out.bytes.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return out;
}

// "{name}.bad-{seconds}" beside the file; a later damaged start within the
// same second gets "-1", "-2", ... so no earlier backup is replaced.
fs::path backup_path_for(const fs::path& path, const platform::Clock& clock) {
  auto since_epoch = clock.now().time_since_epoch();
  long long secs = std::chrono::duration_cast<std::chrono::seconds>(since_epoch).count();
  if (secs < 0) secs = 0;
  const std::string base = fmt::format("{}.bad-{}", path.filename().string(), secs);
  fs::path candidate = path.parent_path() / base;
  std::error_code ec;
  for (int n = 1; fs::symlink_status(candidate, ec).type() != fs::file_type::not_found; ++n) {
    candidate = path.parent_path() / fmt::format("{}-{}", base, n);
  }
  return candidate;
}

bool is_folder_key(const std::string& key) {
  return key == "modelsDir" || key == "enginesDir" || key == "outputsDir";
}

}  // namespace

SettingsBackupOps SettingsBackupOps::real() {
  SettingsBackupOps ops;
  ops.rename = [](const fs::path& from, const fs::path& to) {
    std::error_code ec;
    fs::rename(from, to, ec);
    return ec;
  };
  ops.copy = [](const fs::path& from, const fs::path& to) {
    std::error_code ec;
    fs::copy_file(from, to, fs::copy_options::none, ec);
    return ec;
  };
  return ops;
}

fs::path settings_file_path() { return platform::data_folder() / "settings.json"; }

LoadedSettings load_settings() {
  return load_settings_from(settings_file_path(), platform::system_clock_source());
}

LoadedSettings load_settings_from(const fs::path& path, const platform::Clock& clock,
                                  const SettingsBackupOps& ops) {
  auto log = base::logging::get("config");
  FileBytes file = read_whole_file(path);

  if (file.failure == ReadFailure::missing) {
    LoadedSettings out{default_settings(), SettingsLoadOutcome::created, {}};
    (void)save_settings(path, out.settings);
    return out;
  }
  if (file.failure == ReadFailure::other) {
    log->warn("could not read {}: {}; using defaults for now", path.string(), file.error);
    return {default_settings(), SettingsLoadOutcome::unreadable, {}};
  }

  if (auto strict = deserialize_app_settings(file.bytes)) {
    return {std::move(*strict), SettingsLoadOutcome::loaded, {}};
  }

  const fs::path backup = backup_path_for(path, clock);
  if (ops.rename(path, backup)) {
    if (std::error_code copy_error = ops.copy(path, backup)) {
      log->warn("could not back up unreadable {}: {}; using defaults for now", path.string(),
                copy_error.message());
      return {merge_settings_leniently(file.bytes), SettingsLoadOutcome::repaired_unsaved, {}};
    }
  }
  log->warn("settings could not be read; kept as {}", backup.string());
  LoadedSettings out{merge_settings_leniently(file.bytes), SettingsLoadOutcome::repaired, backup};
  (void)save_settings(path, out.settings);
  return out;
}

AppSettings merge_settings_leniently(std::string_view bytes) {
  AppSettings defaults = default_settings();
  auto fallback = [&] {
    AppSettings s = defaults;
    s.setup_completed.reset();
    return s;
  };

  auto parsed = json::parse(bytes);
  if (!parsed || !parsed->is_object()) return fallback();
  auto candidate_value = app_settings_to_value(defaults);
  if (!candidate_value) return fallback();  // default folders that are not UTF-8
  json::Object candidate = candidate_value->as_object();

  bool kept_setup_completed = false;
  for (const auto& [key, value] : parsed->as_object()) {
    auto slot = candidate.find(key);
    if (slot == candidate.end()) continue;
    if (is_folder_key(key) && (!value.is_string() || base::is_blank(value.as_string()))) continue;
    json::Value old = std::move(slot->second);
    slot->second = value;
    if (app_settings_from_value(json::Value(candidate))) {
      if (key == "setupCompleted") kept_setup_completed = true;
    } else {
      slot->second = std::move(old);
    }
  }

  auto merged = app_settings_from_value(json::Value(candidate));
  if (!merged) return fallback();
  if (!kept_setup_completed) merged->setup_completed.reset();
  return std::move(*merged);
}

Status save_settings(const fs::path& path, const AppSettings& settings) {
  // The folder comes before the document, so a record that cannot be
  // written still leaves the folder made (the order callers see).
  if (!path.parent_path().empty()) {
    std::error_code ec;
    fs::create_directories(path.parent_path(), ec);
    if (ec) return fail(ec.message());
  }
  std::string text = ZTRY(write_app_settings_pretty(settings));
  return write_file_atomically(path, text);
}

}  // namespace zorvane::config
