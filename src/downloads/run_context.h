// What one download run hands to its parts: the file, its paths, the run's
// client and token, the user's pause and cancel flags and the progress map.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "catalog/manifest.h"
#include "downloads/download_progress.h"
#include "net/http_client.h"
#include "system/disk_probe.h"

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
  // What ends a verification once it runs: a pause leaves the file
  // verifying and the check goes on to the end.
  bool verification_stopped() const { return cancelled() || shutdown->load(); }
};

// What a run takes from its surroundings; tests replace them.
struct RunServices {
  std::function<std::optional<std::string>()> read_token;
  std::function<system::DiskInfo(const std::filesystem::path&)> disk_info =
      system::disk_info_for_dir;
  // Bytes free for us in the file system of a folder; nothing when they
  // cannot be read.
  std::function<std::optional<std::uint64_t>(const std::filesystem::path&)> free_bytes =
      free_bytes_in;

  static std::optional<std::uint64_t> free_bytes_in(const std::filesystem::path& folder);
};

// How the single stream or the chunked path ended. With `file_changed` an
// answer named another version of the file than the part file holds (a
// server that ignored If-Range): nothing of it was kept, and the run probes
// again and starts the file over.
struct PathEnd {
  Status status{};
  bool file_changed = false;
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
  const RunServices* services = nullptr;

  // What the probe learnt of the file on the server.
  // The length the file must reach, when the hub told it.
  std::optional<std::uint64_t> file_length{};
  bool accepts_ranges = false;
  std::string validator{};  // a strong ETag, else Last-Modified; may be empty
  // The hub's own SHA-256 of the file (lower-case hex), when it published one.
  std::optional<std::string> hub_sha256{};

  // The digest the file is checked against: the catalogue's, else the
  // hub's; empty when neither gives one.
  std::string expected_sha256() const;

  // Removes the part file, its resume record and its validator: what a
  // part of another version, or one that failed its digest, left. None of
  // it is ever joined to a new download.
  void forget_part() const;

  // The "Authorization" header for a request to `url`, if the token may go
  // there.
  void add_auth(net::Request& request) const;
};

}  // namespace zorvane::downloads
