// What one download run hands to its parts: the file, its paths, the run's
// client and token, the user's pause and cancel flags and the progress map.
#pragma once

#include <atomic>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "catalog/manifest.h"
#include "downloads/download_progress.h"
#include "net/http_client.h"

namespace zorvane::downloads {

namespace fs = std::filesystem;

struct StopFlags {
  std::shared_ptr<std::atomic<bool>> pause = std::make_shared<std::atomic<bool>>(false);
  std::shared_ptr<std::atomic<bool>> cancel = std::make_shared<std::atomic<bool>>(false);
  // Set when the program ends: the run stops as for a pause.
  std::shared_ptr<std::atomic<bool>> shutdown = std::make_shared<std::atomic<bool>>(false);

  bool cancelled() const { return cancel->load(); }
  bool paused() const { return pause->load() || shutdown->load(); }
  bool stopped() const { return cancelled() || paused(); }
};

struct RunContext {
  catalog::ModelFileSpec spec;
  fs::path models_dir;
  fs::path final_path;
  fs::path part_path;
  fs::path meta_path;
  std::string hub_url;
  std::optional<std::string> token;
  StopFlags flags;
  ProgressMap* progress = nullptr;
  const net::Client* client = nullptr;

  // The "Authorization" header for a request to `url`, if the token may go
  // there.
  void add_auth(net::Request& request) const;
};

}  // namespace zorvane::downloads
