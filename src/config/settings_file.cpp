#include "config/settings_file.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <optional>
#include <tuple>

#include <fmt/format.h>
#include <fmt/std.h>

#include "base/logging.h"
#include "base/state_file.h"
#include "base/trim.h"
#include "config/atomic_save.h"
#include "config/folder_settings.h"
#include "json/reader.h"
#include "platform/known_folders.h"

namespace zorvane::config {
namespace {

namespace fs = std::filesystem;

// A settings record is a few hundred bytes, but a hand-edited file may carry
// much more; above this it is kept aside and repaired from what reads.
constexpr std::uintmax_t kSettingsFileLimit = 16u << 20;
// No setting's value comes near this; a longer one is passed over unread.
constexpr std::size_t kSettingsValueLimit = 1u << 20;

// A read-only mapping of a whole regular file, so that a file too large to
// read into memory can still be scanned for the members after its bulk.
class MappedFile {
 public:
  explicit MappedFile(const fs::path& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) return;
    struct stat st {};
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0) {
      void* at =
          ::mmap(nullptr, static_cast<std::size_t>(st.st_size), PROT_READ, MAP_PRIVATE, fd, 0);
      if (at != MAP_FAILED) {
        data_ = at;
        size_ = static_cast<std::size_t>(st.st_size);
      }
    }
    ::close(fd);
  }
  ~MappedFile() {
    if (data_) ::munmap(data_, size_);
  }
  MappedFile(const MappedFile&) = delete;
  MappedFile& operator=(const MappedFile&) = delete;

  // Empty when the file could not be mapped.
  std::string_view text() const { return {static_cast<const char*>(data_), size_}; }

 private:
  void* data_ = nullptr;
  std::size_t size_ = 0;
};

// Every member of an over-large file that reads, wherever it stands; the
// first part read at start when the file can no longer be mapped.
json::Object members_of_large_file(const fs::path& path, std::string_view first_part) {
  const MappedFile mapped(path);
  return json::readable_members(mapped.text().empty() ? first_part : mapped.text(),
                                kSettingsValueLimit);
}

fs::path backup_path_for(const fs::path& path, const platform::Clock& clock) {
  return base::damaged_backup_path(
      path,
      std::chrono::duration_cast<std::chrono::seconds>(clock.now().time_since_epoch()).count());
}

bool is_folder_key(const std::string& key) {
  return key == "modelsDir" || key == "enginesDir" || key == "outputsDir";
}

AppSettings merge_members(const json::Object& members) {
  AppSettings defaults = default_settings();
  auto fallback = [&] {
    AppSettings s = defaults;
    s.setup_completed.reset();
    return s;
  };
  auto candidate_value = app_settings_to_value(defaults);
  if (!candidate_value) return fallback();  // default folders that are not UTF-8
  json::Object candidate = candidate_value->as_object();

  bool kept_setup_completed = false;
  for (const auto& [key, value] : members) {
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

// A folder that is blank or relative would follow the working folder, and
// every check of the folders would refuse it, so that no other setting
// could be saved and no move could change it; the root or a pseudo file
// system would let the page load any file. Such a folder takes its default.
AppSettings with_usable_folders(AppSettings s, const fs::path& path) {
  const AppSettings defaults = default_settings();
  const std::tuple<const char*, const char*, fs::path*, const fs::path*> folders[] = {
      {"modelsDir", "models", &s.models_dir, &defaults.models_dir},
      {"enginesDir", "engines", &s.engines_dir, &defaults.engines_dir},
      {"outputsDir", "outputs", &s.outputs_dir, &defaults.outputs_dir}};
  for (const auto& [key, name, folder, fallback] : folders) {
    const Status usable = check_studio_folder(name, *folder);
    if (usable) continue;
    base::logging::get("config")->warn("{} in {} cannot be used ({}); using {}", key, path.string(),
                                       usable.error(), fallback->string());
    *folder = *fallback;
  }
  return s;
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
  using Outcome = base::StateFileRead::Outcome;
  base::StateFileRead file = base::read_state_file(path, kSettingsFileLimit);

  if (file.outcome == Outcome::missing) {
    LoadedSettings out{default_settings(), SettingsLoadOutcome::created, {}};
    (void)save_settings(path, out.settings);
    return out;
  }
  if (file.outcome == Outcome::unreadable) {
    log->warn("could not read {}: {}; using defaults for now", path.string(), file.problem);
    return {default_settings(), SettingsLoadOutcome::unreadable, {}};
  }

  if (file.outcome == Outcome::read) {
    if (auto strict = deserialize_app_settings(file.bytes)) {
      return {with_usable_folders(std::move(*strict), path), SettingsLoadOutcome::loaded, {}};
    }
  } else {
    // A folder, FIFO, device or huge file in its place is kept aside like
    // a damaged file, so the settings can be saved again.
    log->warn("{} is {}", path.string(), file.problem);
  }
  // Of a file too large to read whole, every member that reads; it is
  // scanned before it is moved aside, while the path still names it.
  std::optional<AppSettings> large;
  if (file.outcome == Outcome::too_large)
    large = merge_members(members_of_large_file(path, file.bytes));
  auto repaired = [&] {
    return with_usable_folders(large ? *large : merge_settings_leniently(file.bytes), path);
  };

  const fs::path backup = backup_path_for(path, clock);
  if (ops.rename(path, backup)) {
    if (std::error_code copy_error = ops.copy(path, backup)) {
      log->warn("could not back up unreadable {}: {}; using defaults for now", path.string(),
                copy_error.message());
      return {repaired(), SettingsLoadOutcome::repaired_unsaved, {}};
    }
  }
  log->warn("settings could not be read; kept as {}", backup.string());
  LoadedSettings out{repaired(), SettingsLoadOutcome::repaired, backup};
  (void)save_settings(path, out.settings);
  return out;
}

AppSettings merge_settings_leniently(std::string_view bytes) {
  auto parsed = json::parse(bytes);
  if (parsed && parsed->is_object()) return merge_members(parsed->as_object());
  // A file cut short or damaged part-way still holds the members before
  // the fault.
  return merge_members(json::readable_members(bytes, kSettingsValueLimit));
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
