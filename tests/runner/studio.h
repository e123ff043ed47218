// A studio on disk for the queue's tests: the stand-in engine installed as
// the active engine build, every model file of the built-in catalogue in
// place (sparse), the upscale weights, and empty outputs and data folders.
#pragma once

#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "catalog/embedded_manifest.h"
#include "config/app_settings.h"
#include "config/settings_file.h"
#include "engine/manager.h"
#include "queue/job_history.h"
#include "queue/job_queue.h"
#include "queue/submission.h"
#include "support/files.h"
#include "support/pellum_standin.h"
#include "support/temp_dir.h"

namespace zorvane::testing {

inline constexpr const char* kStandinVersion = "0.5.25";

class Studio {
 public:
  Studio() {
    install_standin_engine(engines() / (std::string("pellum-") + kStandinVersion));
    engine::EngineRegistryState registry;
    registry.active_pellum_version = kStandinVersion;
    (void)engine::write_active_engines(engines(), registry);
    for (const auto& spec : catalog.models) {
      sparse_test_file(models() / spec.subfolder / spec.filename, 2'000'000);
    }
    sparse_test_file(
        models() / "diffusion_models" / "relayvsr_x2_lightx2v_int8_convrot.safetensors", 2'000'000);
    sparse_test_file(models() / "vae" / "relayvsr_flash_vae_x2_fp32.safetensors", 2'000'000);
    std::filesystem::create_directories(outputs());
    std::filesystem::create_directories(data());
  }

  std::filesystem::path root() const { return dir_.path(); }
  std::filesystem::path engines() const { return dir_.path() / "engines"; }
  std::filesystem::path models() const { return dir_.path() / "models"; }
  std::filesystem::path outputs() const { return dir_.path() / "outputs"; }
  std::filesystem::path data() const { return dir_.path() / "data"; }

  queue::SettingsCatalogSnapshot snapshot() const {
    return queue::SettingsCatalogSnapshot{
        .engines_dir = engines(),
        .models_dir = models(),
        .outputs_dir = outputs(),
        .gpu_load_mode = "smooth",
        .catalog = catalog,
        .live_preview = false,
        .upscale_low_vram = true,
    };
  }

  // Writes "settings.json" of the current data folder naming this studio's
  // folders, with the first-run set-up done.
  void save_as_settings(bool live_preview = false) const {
    config::AppSettings settings = config::default_settings();
    settings.live_preview = live_preview;
    settings.engines_dir = engines();
    settings.models_dir = models();
    settings.outputs_dir = outputs();
    settings.setup_completed = true;
    EXPECT_TRUE(config::save_settings(config::settings_file_path(), settings));
  }

  queue::JobQueue open_queue() const {
    return queue::JobQueue(data(), queue::load_jobs_json(data(), platform::system_clock_source()));
  }

  catalog::RemoteManifest catalog = catalog::build_embedded_manifest();

 private:
  TempDir dir_;
};

}  // namespace zorvane::testing

#include <chrono>
#include <functional>
#include <thread>

#include "json/json.h"
#include "support/recording_event_sink.h"

namespace zorvane::testing {

// Polls until `done` holds or `limit` passed; answers whether it held.
inline bool eventually(const std::function<bool()>& done,
                       std::chrono::milliseconds limit = std::chrono::seconds(60)) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return done();
}

// The job once it has ended (completed or failed, no upscale pending).
inline std::optional<queue::RenderJobRecord> finished_job(const queue::JobQueue& queue,
                                                          const std::string& id) {
  std::optional<queue::RenderJobRecord> job;
  eventually([&] {
    job = queue.get_job(id);
    return job &&
           (job->status == queue::JobStatus::completed ||
            job->status == queue::JobStatus::failed) &&
           !job->upscale_state;
  });
  return job;
}

// The "job-updated" records of one job and its "job-log" lines, in order.
inline std::vector<queue::RenderJobRecord> updates_of(const RecordingEventSink& sink,
                                                      const std::string& id) {
  std::vector<queue::RenderJobRecord> out;
  for (const auto& e : sink.named("job-updated")) {
    auto record = queue::read_render_job_record(e.payload);
    if (record && record->id == id) out.push_back(*record);
  }
  return out;
}

inline std::vector<std::string> log_lines_of(const RecordingEventSink& sink,
                                             const std::string& id) {
  std::vector<std::string> out;
  for (const auto& e : sink.named("job-log")) {
    auto value = json::parse(e.payload);
    if (!value) continue;
    const auto* job = value->find("jobId");
    const auto* line = value->find("line");
    if (job && line && job->as_string() == id) out.push_back(line->as_string());
  }
  return out;
}

}  // namespace zorvane::testing
