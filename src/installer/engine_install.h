// Installing the engine or ffmpeg build that the catalogue names
// (install_managed_engine): download the build's archive into the engines
// folder, check its SHA-256 digest, unpack and swap it in
// (archive_install.h), record it as active and answer the new status.
// Progress goes out as "engine-install-progress" events.
//
// One install per engine name runs at a time; an install of the engine and
// one of ffmpeg may run side by side. An archive whose catalogue entry has
// no digest is installed only when it comes over HTTPS.
//
// The archive ("<engine>-<version>.zip.part") exists only while its install
// runs: every way out removes it, and a download that grows past the size
// bound stops. Leftovers of an install that was killed (its part file and
// work folders of any version of that engine) are removed by the next one.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>

#include "base/try.h"
#include "catalog/manifest.h"
#include "engine/manager.h"
#include "handles/work_gate.h"
#include "installer/archive_install.h"
#include "json/json.h"
#include "runtime/worker_pool.h"
#include "system/gpu_probe.h"

namespace zorvane::installer {

inline constexpr std::string_view kEngineInstallProgressEvent = "engine-install-progress";

struct EngineInstallProgress {
  std::string engine;
  std::string stage;  // "downloading", "verifying", "extracting", "complete"
  std::uint64_t downloaded_bytes = 0;
  std::optional<std::uint64_t> total_bytes;
  double percent = 0.0;
};

// What an install needs of the application, as handles and copies.
struct EngineInstallContext {
  handles::WorkGate gate;
  std::shared_ptr<engine::InstallingEngines> installing_engines;
  // Copies taken under the settings lock and the catalogue lock; their
  // errors are the locks' texts.
  std::function<Result<fs::path>()> engines_dir;
  std::function<Result<catalog::RemoteManifest>()> catalog;
  std::string app_version;
  // Each event; a failure to deliver is the receiver's business.
  std::function<void(const EngineInstallProgress&)> on_progress;
  std::function<system::GpuInfo()> detect_gpu = [] { return system::detect_gpu(); };
  // Where unpacking and the folder swap run; on the calling thread when
  // null.
  runtime::WorkerPool* blocking_pool = nullptr;
  ArchiveInstallOptions archive;
  // The catalogue names no archive sizes; no engine build comes near this.
  std::uint64_t max_archive_bytes = 8ull << 30;
};

// Blocks until the install has ended; the status is built before the
// install lock and the engine-install count are released.
Result<engine::EngineStatus> run_engine_install(std::string_view engine,
                                                const EngineInstallContext& context);

}  // namespace zorvane::installer

template <>
struct zorvane::json::Record<zorvane::installer::EngineInstallProgress> {
  using P = zorvane::installer::EngineInstallProgress;
  static constexpr std::string_view name = "EngineInstallProgress";
  static constexpr auto fields =
      std::make_tuple(json::req("engine", &P::engine), json::req("stage", &P::stage),
                      json::req("downloadedBytes", &P::downloaded_bytes),
                      json::opt("totalBytes", &P::total_bytes), json::req("percent", &P::percent));
};
