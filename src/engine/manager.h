// The engines folder: installed builds of the engine and of ffmpeg (one
// folder per version, "pellum-0.5.25"), the registry "active_engines.json"
// naming the active and previous versions, program lookup, version tests,
// the engine status record and rollback.
//
// Every operation reads the registry afresh from the disk. Changes of the
// registry go through `update_active_engines`, which holds one process-wide
// registry lock across read, change and write, so an install of the engine,
// an install of ffmpeg and a rollback never overwrite each other's keys.
// Readers take no lock.
//
// Program names come from the catalogue's `binaryRelPath` ("pellum",
// "ffmpeg"): the same name installation looks for is the one looked up
// here. A version that could leave the engines folder when it names a
// folder (anything but letters, digits, ".", "+", "-") names no folder.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "base/try.h"
#include "catalog/manifest.h"
#include "json/json.h"
#include "runtime/guarded.h"

namespace zorvane::engine {

namespace fs = std::filesystem;

inline constexpr std::string_view kRegistryFileName = "active_engines.json";

struct EngineRegistryState {
  std::optional<std::string> active_pellum_version;
  std::optional<std::string> previous_pellum_version;
  std::optional<std::string> active_ffmpeg_version;

  friend bool operator==(const EngineRegistryState&, const EngineRegistryState&) = default;
};

// Missing, unreadable or unparsable: all three empty. Never fails.
EngineRegistryState read_active_engines(const fs::path& engines_dir);

// Pretty JSON, all three keys, saved atomically (the old file survives a
// failed write). Callers that change the registry use update_active_engines.
Status write_active_engines(const fs::path& engines_dir, const EngineRegistryState& state);

// Under the registry lock: read, let `change` edit the state, write it.
// An error from `change` writes nothing and is returned unchanged.
Status update_active_engines(const fs::path& engines_dir,
                             const std::function<Status(EngineRegistryState&)>& change);

// The install folder of one build: engines_dir / "<engine>-<version>", or
// nothing when the version is not safe to use as a folder name.
std::optional<fs::path> engine_build_dir(const fs::path& engines_dir, std::string_view engine,
                                         std::string_view version);

// First regular file below `folder` (depth first, listing order) whose name
// equals `name` after Unicode lower-casing. Symbolic links are neither
// followed nor matched, so a link loop cannot trap the walk.
std::optional<fs::path> find_file_recursive(const fs::path& folder, std::string_view name);

// The active engine program, searched in its build folder.
std::optional<fs::path> find_active_engine_exe(const fs::path& engines_dir,
                                               const catalog::EngineCatalog& engines);

// The active managed ffmpeg, else the first executable file of that name in
// a folder of PATH (empty entries skipped), else nothing.
std::optional<fs::path> find_ffmpeg_exe(const fs::path& engines_dir,
                                        const catalog::EngineCatalog& engines);

struct InstalledVersion {
  std::optional<std::string> version;
  bool program_found = false;
};

// "pellum" or "ffmpeg" (exact); any other name gives nothing.
InstalledVersion read_installed_version(const fs::path& engines_dir,
                                        const catalog::EngineCatalog& engines,
                                        std::string_view engine);

// Dotted numbers; text from the first "-" or "+" on is ignored.
std::optional<std::vector<std::uint64_t>> parse_version_parts(std::string_view version);

// True when a is older than b; false when either does not parse.
bool compare_versions(std::string_view a, std::string_view b);

// Whether the application version meets a semantic-version requirement.
Result<bool> check_compatible_app_range(std::string_view app_version, std::string_view range);

// The archive of a build for a driver's CUDA major version: without
// variants the artifact's own address and digest; else the variant with the
// largest minimum not above the driver's major (the latest of equals), or,
// when none qualifies or the major is unknown, the one with the smallest
// minimum (the earliest of equals). A variant's digest never falls back to
// the artifact's.
struct EngineArchive {
  std::string url;
  std::optional<std::string> sha256;
};
EngineArchive select_engine_variant(const catalog::EngineArtifact& artifact,
                                    std::optional<std::uint32_t> driver_cuda_major);

// The major number of a driver CUDA version text such as "12.8": what comes
// before the first ".", trimmed, as an unsigned 32-bit number with an
// optional leading "+"; nothing when it does not read.
std::optional<std::uint32_t> driver_cuda_major(std::string_view cuda_driver_version);

struct EngineStatus {
  bool pellum_installed = false;
  std::optional<std::string> pellum_version;
  std::optional<std::string> pellum_path;
  std::optional<std::string> pellum_can_rollback_to;
  bool pellum_update_available = false;
  std::string pellum_pinned_version;
  bool pellum_compatible_with_app = false;
  bool pellum_outdated = false;
  bool ffmpeg_installed = false;
  std::optional<std::string> ffmpeg_version;
  std::optional<std::string> ffmpeg_path;
  std::string ffmpeg_pinned_version;
  bool ffmpeg_outdated = false;
  // The catalogue offers a managed ffmpeg build to install.
  bool ffmpeg_installable = false;
  // The version an ffmpeg found only on PATH reports ("5.1.6"), when it
  // tells one.
  std::optional<std::string> ffmpeg_system_version;

  friend bool operator==(const EngineStatus&, const EngineStatus&) = default;
};

// The version in the first line of `program -version` ("ffmpeg version
// 5.1.6-0+deb12u1 ..." gives "5.1.6"); none when the program does not run,
// prints no version, or has not answered within `wait` (the question goes
// on by itself, for a few seconds at most, and a later call has its
// answer). Asked once per program file while the file is unchanged.
inline constexpr std::chrono::milliseconds kFfmpegVersionWait{750};
std::optional<std::string> ffmpeg_version_of(const fs::path& program,
                                             std::chrono::milliseconds wait = kFfmpegVersionWait);

// The version part of such a first line, or none.
std::optional<std::string> parse_ffmpeg_version_line(std::string_view line);

// Reads only; no error path. An ffmpeg found only on PATH is asked its
// version (ffmpeg_version_of, for a moment at most: one that does not
// answer then has its version unknown).
EngineStatus build_engine_status(const fs::path& engines_dir,
                                 const catalog::RemoteManifest& catalog,
                                 std::string_view app_version);

// Makes the previous engine version the active one (and the active one the
// previous). Moves and deletes nothing, so a second rollback swaps back.
Result<std::string> rollback_engine(const fs::path& engines_dir,
                                    const catalog::EngineCatalog& engines);

// Names of the engines with an install under way (AppState's
// `installing_engines`). A lock left poisoned is still taken and used.
using InstallingEngines = runtime::Guarded<std::set<std::string>>;

// Holds an engine name in the set; removes it when destroyed, on every path
// out of the install.
class InstallLockGuard {
 public:
  InstallLockGuard(std::shared_ptr<InstallingEngines> set, std::string name);
  InstallLockGuard(InstallLockGuard&& other) noexcept;
  InstallLockGuard(const InstallLockGuard&) = delete;
  InstallLockGuard& operator=(const InstallLockGuard&) = delete;
  InstallLockGuard& operator=(InstallLockGuard&&) = delete;
  ~InstallLockGuard();

 private:
  std::shared_ptr<InstallingEngines> set_;
  std::string name_;
};

// Fails with "An install of {} is already running" when the name is held.
Result<InstallLockGuard> acquire_install_lock(const std::shared_ptr<InstallingEngines>& set,
                                              std::string_view engine);

}  // namespace zorvane::engine

namespace zorvane::json {

template <>
struct Record<engine::EngineRegistryState> {
  using T = engine::EngineRegistryState;
  static constexpr std::string_view name = "EngineRegistryState";
  static constexpr auto fields =
      std::make_tuple(opt("activePellumVersion", &T::active_pellum_version),
                      opt("previousPellumVersion", &T::previous_pellum_version),
                      opt("activeFfmpegVersion", &T::active_ffmpeg_version));
};

template <>
struct Record<engine::EngineStatus> {
  using T = engine::EngineStatus;
  static constexpr std::string_view name = "EngineStatus";
  static constexpr auto fields = std::make_tuple(
      req("pellumInstalled", &T::pellum_installed), opt("pellumVersion", &T::pellum_version),
      opt("pellumPath", &T::pellum_path), opt("pellumCanRollbackTo", &T::pellum_can_rollback_to),
      req("pellumUpdateAvailable", &T::pellum_update_available),
      req("pellumPinnedVersion", &T::pellum_pinned_version),
      req("pellumCompatibleWithApp", &T::pellum_compatible_with_app),
      req("pellumOutdated", &T::pellum_outdated), req("ffmpegInstalled", &T::ffmpeg_installed),
      opt("ffmpegVersion", &T::ffmpeg_version), opt("ffmpegPath", &T::ffmpeg_path),
      req("ffmpegPinnedVersion", &T::ffmpeg_pinned_version),
      req("ffmpegOutdated", &T::ffmpeg_outdated), req("ffmpegInstallable", &T::ffmpeg_installable),
      opt("ffmpegSystemVersion", &T::ffmpeg_system_version));
};

}  // namespace zorvane::json
