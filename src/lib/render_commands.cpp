// The render, upscale and media command bodies: each copies what it needs
// from the application state under the shared locks, lets them go, and
// hands the work to the job queue or a media service.

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>

#include <fmt/format.h>

#include "engine/ffmpeg.h"
#include "engine/manager.h"
#include "lib/commands.h"
#include "lib/dispatcher.h"
#include "platform/reveal.h"
#include "queue/deletion.h"
#include "queue/input_files.h"
#include "queue/submission.h"
#include "queue/upscale_rules.h"

namespace zorvane {
namespace {

namespace fs = std::filesystem;

// This is 32 * 1024 * 1024 bytes, or 32 MiB. The limit is inclusive: a body of exactly this size
// is still saved.
inline constexpr std::size_t kRecordingLimit = 33'554'432;

// The settings and the catalogue as one submission sees them: settings
// lock first, catalogue lock inside it.
Result<queue::SettingsCatalogSnapshot> snapshot_settings_and_catalog(const AppState& state) {
  // Both guards live until the return value is built, so the copied folders, flags and catalogue
  // belong to one moment. Code that needs both locks must take them in this same order, or two
  // threads could each wait for the lock the other holds.
  auto settings = ZTRY(state.settings->lock());
  auto catalog = ZTRY(state.catalog->lock());
  return queue::SettingsCatalogSnapshot{
      .engines_dir = settings->engines_dir,
      .models_dir = settings->models_dir,
      .outputs_dir = settings->outputs_dir,
      .gpu_load_mode = settings->gpu_load_mode,
      .catalog = *catalog,
      .live_preview = settings->live_preview,
      .upscale_low_vram = settings->upscale_low_vram,
  };
}

// Built afresh for each submission; fields not set here keep their defaults.
queue::SubmissionServices services_for(AppState& state, const CommandContext& c) {
  queue::SubmissionServices services;
  services.slot = state.engine_runtime;
  services.app = c.app();
  return services;
}

// The arguments are read before any lock is taken, so a malformed request fails without holding up
// other users of the settings.
Result<std::string> submit_render_job(CommandContext& c) {
  AppState* state = ZTRY(c.state());
  auto input = ZTRY(c.args().required<queue::SubmitRenderInput>("input"));
  auto snapshot = ZTRY(snapshot_settings_and_catalog(*state));
  // The snapshot owns its copies and its locks are already released, so later settings changes do
  // not reach this submission. `input` is moved from here and must not be read afterwards.
  auto record = ZTRY(queue::submit_render_job_impl(*state->queue, std::move(input), snapshot,
                                                   services_for(*state, c)));
  return queue::write_render_job_json(record);
}

Result<std::string> upscale_render_job(CommandContext& c) {
  AppState* state = ZTRY(c.state());
  auto job_id = ZTRY(c.args().text("jobId"));
  auto scale = ZTRY(c.args().optional_u32("scale"));
  auto snapshot = ZTRY(snapshot_settings_and_catalog(*state));
  // Only an omitted scale becomes 2; a given one, such as 4, is passed on as it is.
  auto record = ZTRY(queue::upscale_existing_result(*state->queue, job_id, scale.value_or(2),
                                                    snapshot, services_for(*state, c)));
  return queue::write_render_job_json(record);
}

Result<std::string> submit_upscale_file(CommandContext& c) {
  AppState* state = ZTRY(c.state());
  auto input_path = ZTRY(c.args().text("inputPath"));
  auto scale = ZTRY(c.args().optional_u32("scale"));
  auto snapshot = ZTRY(snapshot_settings_and_catalog(*state));
  auto record = ZTRY(queue::submit_upscale_file_impl(*state->queue, input_path, scale.value_or(2),
                                                     snapshot, services_for(*state, c)));
  return queue::write_render_job_json(record);
}

Result<std::string> get_upscale_status(CommandContext& c) {
  AppState* state = ZTRY(c.state());
  // This named guard is held until the function returns, so both folders passed to the check come
  // from the same settings. Anything slow added below would keep other users of the settings
  // waiting.
  auto settings = ZTRY(state->settings->lock());
  const updater::EngineCatalog engines = ZTRY(clone_catalog(*state)).engines;
  return json_answer(
      queue::check_upscale_availability(settings->engines_dir, settings->models_dir, engines));
}

Result<std::string> probe_media_duration(CommandContext& c) {
  AppState* state = ZTRY(c.state());
  auto path = ZTRY(c.args().text("path"));
  // System calls end a path at its first NUL, so "a.wav", NUL, "b" would otherwise name the file
  // "a.wav".
  ZTRY_VOID(queue::refuse_nul_in_path("media", path));
  // The guard is a temporary that ends with this statement, so only the folder's copy remains and
  // the settings are not locked while ffmpeg runs.
  const fs::path engines_dir = ZTRY(state->settings->lock())->engines_dir;
  const updater::EngineCatalog engines = ZTRY(clone_catalog(*state)).engines;
  const double seconds =
      ZTRY(engine::probe_duration(engine::find_ffmpeg_exe(engines_dir, engines), fs::path(path)));
  return json::write_compact(json::Value(seconds));
}

Result<std::string> reveal_in_explorer(CommandContext& c) {
  auto path = ZTRY(c.args().text("path"));
  ZTRY_VOID(queue::refuse_nul_in_path("requested", path));
  // An existing file is shown selected in the folder that holds it; any
  // other path is opened as it is, and a missing one fails.
  if (auto opened = platform::reveal_in_file_manager(fs::path(path)); !opened)
    return fail(fmt::format("Failed opening folder: {}", opened.error()));
  // The command answers in JSON text, and the literal null stands for success with nothing to
  // return.
  return std::string("null");
}

// "recording_{local time}.wav", with "_2", "_3"... when a recording of the
// same second is there already; created exclusively so none is replaced.
Result<fs::path> write_new_recording(const fs::path& folder, std::span<const std::uint8_t> bytes) {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  // The format gives 15 characters, as in "20250131_142530", plus the terminator, so 32 bytes
  // leave room to spare.
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y%m%d_%H%M%S", &local);
  for (int n = 1;; ++n) {
    const fs::path path = folder / (n == 1 ? fmt::format("recording_{}.wav", stamp)
                                           : fmt::format("recording_{}_{}.wav", stamp, n));
    // O_EXCL makes the existence check and the creation one step. If two recordings are saved in
    // the same second, one gets the plain name and the other finds it taken and goes on to "_2".
    // Errors other than EEXIST end the loop, since another name would not cure them.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0) {
      if (errno == EEXIST) continue;
      return fail(std::strerror(errno));
    }
    std::size_t done = 0;
    while (done < bytes.size()) {
      // A write may take fewer bytes than asked. Of 100000 bytes, a first call taking 65536 leaves
      // `done` at 65536, and the next call offers the remaining 34464. An interrupted call leaves
      // `done` alone and is repeated.
      const ssize_t wrote = ::write(fd, bytes.data() + done, bytes.size() - done);
      if (wrote < 0) {
        if (errno == EINTR) continue;
        // Kept before the close, which may overwrite errno and so hide why the write failed.
        const int error = errno;
        ::close(fd);
        return fail(std::strerror(error));
      }
      done += static_cast<std::size_t>(wrote);
    }
    // Some file systems report a failed write only at close, so the path is returned only once
    // this succeeds.
    if (::close(fd) != 0) return fail(std::strerror(errno));
    return path;
  }
}

Result<std::string> save_recorded_audio(CommandContext& c) {
  AppState* state = ZTRY(c.state());
  const auto& body = c.raw_request().raw_body;
  if (!body) return fail("Recording must be sent as raw bytes");
  if (body->size() > kRecordingLimit) return fail("Recording is too long to save");
  // Does no bounds check of its own; callers must first know that the body reaches i + tag.size().
  const auto at = [&](std::size_t i, std::string_view tag) {
    return std::memcmp(body->data() + i, tag.data(), tag.size()) == 0;
  };
  // The size test comes first so that short-circuiting keeps both comparisons, which reach byte
  // 11, inside the body. Bytes 4 to 7, the RIFF size field, are not checked, nor is anything after
  // "WAVE".
  if (body->size() < 45 || !at(0, "RIFF") || !at(8, "WAVE"))
    return fail("Recording is not a valid WAV file");
  const fs::path folder = ZTRY(state->settings->lock())->outputs_dir / "recordings";
  std::error_code ec;
  // A folder that already exists is not an error here, so the first recording and later ones take
  // the same path.
  fs::create_directories(folder, ec);
  if (ec) return fail(ec.message());
  const fs::path saved = ZTRY(write_new_recording(folder, *body));
  return json::write_compact(json::Value(saved.string()));
}

Result<std::string> delete_render_job(CommandContext& c) {
  AppState* state = ZTRY(c.state());
  auto job_id = ZTRY(c.args().text("jobId"));
  // The deletion itself returns the job list that is sent back, so the caller needs no second
  // request to refresh its view.
  auto left = ZTRY(queue::delete_render_job(*state->queue, job_id, *state->engine_runtime));
  return queue::write_render_job_list_json(left);
}

}  // namespace

// The handlers have internal linkage, so this registration is how the rest of the program reaches
// them. The strings are the names callers use: renaming a function leaves them unaffected, while
// changing a string breaks its callers.
void register_render_commands(Dispatcher& dispatcher) {
  dispatcher.add("submit_render_job", CommandRuns::now, submit_render_job);
  dispatcher.add("upscale_render_job", CommandRuns::now, upscale_render_job);
  dispatcher.add("submit_upscale_file", CommandRuns::now, submit_upscale_file);
  dispatcher.add("get_upscale_status", CommandRuns::now, get_upscale_status);
  dispatcher.add("probe_media_duration", CommandRuns::now, probe_media_duration);
  dispatcher.add("reveal_in_explorer", CommandRuns::now, reveal_in_explorer);
  dispatcher.add("save_recorded_audio", CommandRuns::now, save_recorded_audio);
  dispatcher.add("delete_render_job", CommandRuns::now, delete_render_job);
}

}  // namespace zorvane
