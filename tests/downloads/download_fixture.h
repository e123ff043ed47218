// A models folder, a loopback hub and a download manager wired to them.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>

#include "base/sha256.h"
#include "downloads/download_manager.h"
#include "json/json.h"
#include "support/files.h"
#include "support/loopback_server.h"
#include "support/recording_event_sink.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace zorvane::downloads {

namespace fs = std::filesystem;

inline constexpr std::uint64_t kMiB = 1024 * 1024;

// Bytes that differ from chunk to chunk, so a misplaced chunk shows.
inline std::string pattern_bytes(std::uint64_t size, std::uint32_t seed = 7) {
  std::string out(size, '\0');
  // The same size and seed give the same bytes again, so a test can rebuild the expected content,
  // and another seed stands for another version of a file.
  std::uint32_t x = seed;
  for (std::uint64_t i = 0; i < size; ++i) {
    // Unsigned arithmetic wraps modulo 2^32, which this generator relies on.
    x = x * 1664525u + 1013904223u;
    // The top byte is taken because the low byte of such a generator repeats after at most 256
    // steps; 16 MiB is a multiple of 256, so the chunks would then all look alike.
    out[i] = static_cast<char>(x >> 24);
  }
  return out;
}

inline std::string sha256_of(std::string_view bytes) {
  base::Sha256 hash;
  hash.update(bytes);
  return hash.hex_digest();
}

// Gives each test its own folder, server and manager. The manager's callbacks read the members
// when they are called, so a test may change the token, the disk figures or the hooks between
// downloads. The manager is declared after those members and is thus destroyed before them.
class DownloadTest : public ::testing::Test {
 protected:
  void SetUp() override { env.set("ZORVANE_HUB_BASE_URL", server.base_url()); }

  // Serves `bytes` as the hub file of a new catalogue entry.
  catalog::ModelFileSpec hub_file(const std::string& name, const std::string& bytes,
                                  testing::Resource resource = {}, bool with_digest = true) {
    // Kept outside the models folder, so the source is not mistaken for an installed file.
    fs::path source = temp.path() / "served" / name;
    testing::write_test_file(source, bytes);
    resource.file = source;
    server.serve(hub_path(name), std::move(resource));
    catalog::ModelFileSpec spec;
    spec.id = name;
    spec.display_name = "Model " + name;
    spec.category = "vae";
    spec.subfolder = "vae";
    spec.filename = name;
    spec.hf_repo = "org/repo";
    spec.hf_path = name;
    // Whole MiB, rounded down: 2 MiB gives 2, but 300000 bytes give 0.
    spec.approx_size_mb = bytes.size() / kMiB;
    if (with_digest) spec.sha256 = sha256_of(bytes);
    return spec;
  }
  // Must agree with the repository and path that hub_file puts in the spec, or the server has
  // nothing at the address asked for.
  static std::string hub_path(const std::string& name) { return "/org/repo/resolve/main/" + name; }

  fs::path final_path(const std::string& name) const { return models / "vae" / name; }
  fs::path part_path(const std::string& name) const { return models / "vae" / (name + ".part"); }
  fs::path meta_path(const std::string& name) const {
    return models / "vae" / (name + ".part.meta.json");
  }

  Result<std::vector<DownloadProgress>> download(const std::vector<catalog::ModelFileSpec>& specs) {
    return manager.download_models_with_progress(specs, models, handles::AppHandle{events});
  }
  // A fatal assertion in a helper leaves only the helper: after a timeout the test is marked
  // failed but its body goes on.
  void wait_done() { ASSERT_TRUE(manager.wait_idle(std::chrono::seconds(120))); }
  DownloadProgress entry(const std::string& name) {
    auto e = manager.progress().find(name);
    // An unknown file gives a default record, not a failure, so a wrong name shows up as an
    // unexpected state.
    return e ? *e : DownloadProgress{};
  }
  // The states the events announced for a file, without repeats in a row.
  std::vector<DownloadState> announced_states(const std::string& name) {
    std::vector<DownloadState> states;
    for (const auto& e : events->named(kProgressEvent)) {
      auto value = json::parse(e.payload);
      if (!value || value->find("filename")->as_string() != name) continue;
      // The state is written back to JSON text so that the type's own reader turns it into the
      // enum.
      auto state = json::from_text<DownloadState>(json::write_compact(*value->find("state")));
      // Downloading, downloading, verifying becomes downloading, verifying; a state that returns
      // later is listed again.
      if (state && (states.empty() || states.back() != *state)) states.push_back(*state);
    }
    return states;
  }
  // The Range headers of the GET requests for a hub file, probe excluded.
  std::vector<std::string> chunk_ranges(const std::string& name) {
    // In order of arrival, which varies for chunks fetched side by side, so sort before comparing
    // them. A request without a Range header adds an empty string. Requests that a redirect sent
    // to another path are not counted.
    std::vector<std::string> out;
    for (const auto& r : server.requests())
      if (r.path == hub_path(name) && r.header("Range") != "bytes=0-0")
        out.push_back(r.header("Range"));
    return out;
  }

  testing::TempDir temp;
  testing::LoopbackServer server;
  testing::ScopedEnv env;
  fs::path models = temp.path() / "models";
  std::shared_ptr<testing::RecordingEventSink> events =
      std::make_shared<testing::RecordingEventSink>();
  std::optional<std::string> token;
  system::DiskInfo disk{.target_path = "",
                        .mount_point = "/mnt/models",
                        .total_gb = 100,
                        .available_gb = 50,
                        .meets_recommended = true};
  std::function<void()> on_run_start;  // runs when a run reads the token
  // The free bytes a run finds; the real file system's by default.
  std::function<std::optional<std::uint64_t>(const fs::path&)> free_bytes =
      RunServices::free_bytes_in;
  DownloadManager manager{
      {.services = {.read_token =
                        [this] {
                          if (on_run_start) on_run_start();
                          return token;
                        },
                    .disk_info = [this](const fs::path&) { return disk; },
                    .free_bytes = [this](const fs::path& folder) { return free_bytes(folder); }},
       .check_new_work = [this] { return gate; }}};
  // The default value lets new work in; a test assigns a failure to have requests refused.
  Status gate;
};

}  // namespace zorvane::downloads
