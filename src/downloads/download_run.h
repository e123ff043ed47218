// One model file from the queue to its place in the models folder: probe
// the hub, then the chunked path (files above 16 MiB whose server serves
// ranges) or the single stream, then verification.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "base/try.h"
#include "downloads/run_context.h"
#include "system/disk_probe.h"

namespace zorvane::downloads {

inline constexpr std::uint64_t kChunkedThreshold = 16 * 1024 * 1024;  // larger files go chunked

struct DownloadJob {
  catalog::ModelFileSpec spec;
  std::filesystem::path models_dir;
};

// Success covers completed, paused and cancelled (the entry tells them
// apart); an error text is the file's failure.
Status run_model_download(const DownloadJob& job, const StopFlags& flags, ProgressMap& progress,
                          const RunServices& services);

// A catalogue name that is one plain path component: not empty, not "." or
// "..", no "/", "\" or NUL. The catalogue's subfolder and file name decide
// where a download writes and renames, so nothing else is accepted.
bool is_plain_name(std::string_view name);

}  // namespace zorvane::downloads
