// The media commands: probing and saving media files, and the pre-blur,
// side-by-side and LoRA-import work on them.

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>

#include <fmt/format.h>

#include "app/commands/commands.h"
#include "app/dispatcher.h"
#include "engine/manager.h"
#include "media/ffmpeg.h"
#include "queue/input_files.h"

namespace zorvane::app {
namespace {

namespace fs = std::filesystem;

inline constexpr std::size_t kRecordingLimit = 33'554'432;

Result<std::string> probe_media_duration(CommandContext& c) {
  AppState* state = ZTRY(c.state());
  auto path = ZTRY(c.args().text("path"));
  ZTRY_VOID(queue::refuse_nul_in_path("media", path));
  const fs::path engines_dir = ZTRY(state->settings->lock())->engines_dir;
  const catalog::EngineCatalog engines = ZTRY(clone_catalog(*state)).engines;
  const double seconds =
      ZTRY(media::probe_duration(engine::find_ffmpeg_exe(engines_dir, engines), fs::path(path)));
  return json::write_compact(json::Value(seconds));
}

// "recording_{local time}.wav", with "_2", "_3"... when a recording of the
// same second is there already; created exclusively so none is replaced.
Result<fs::path> write_new_recording(const fs::path& folder, std::span<const std::uint8_t> bytes) {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y%m%d_%H%M%S", &local);
  for (int n = 1;; ++n) {
    const fs::path path = folder / (n == 1 ? fmt::format("recording_{}.wav", stamp)
                                           : fmt::format("recording_{}_{}.wav", stamp, n));
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0) {
      if (errno == EEXIST) continue;
      return fail(std::strerror(errno));
    }
    std::size_t done = 0;
    while (done < bytes.size()) {
      const ssize_t wrote = ::write(fd, bytes.data() + done, bytes.size() - done);
      if (wrote < 0) {
        if (errno == EINTR) continue;
        const int error = errno;
        ::close(fd);
        return fail(std::strerror(error));
      }
      done += static_cast<std::size_t>(wrote);
    }
    if (::close(fd) != 0) return fail(std::strerror(errno));
    return path;
  }
}

Result<std::string> save_recorded_audio(CommandContext& c) {
  AppState* state = ZTRY(c.state());
  const auto& body = c.raw_request().raw_body;
  if (!body) return fail("Recording must be sent as raw bytes");
  if (body->size() > kRecordingLimit) return fail("Recording is too long to save");
  const auto at = [&](std::size_t i, std::string_view tag) {
    return std::memcmp(body->data() + i, tag.data(), tag.size()) == 0;
  };
  if (body->size() < 45 || !at(0, "RIFF") || !at(8, "WAVE"))
    return fail("Recording is not a valid WAV file");
  const fs::path folder = ZTRY(state->settings->lock())->outputs_dir / "recordings";
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) return fail(ec.message());
  const fs::path saved = ZTRY(write_new_recording(folder, *body));
  return json::write_compact(json::Value(saved.string()));
}

}  // namespace

std::span<const CommandSpec> media_commands() {
  using enum CommandRuns;
  static constexpr CommandSpec kCommands[] = {
      {"probe_media_duration", now, probe_media_duration},
      {"save_recorded_audio", now, save_recorded_audio},
      // Not built yet.
      {"ensure_mediapipe_segmenter_model", task},
      {"ensure_mediapipe_face_landmarker_model", task},
      {"prepare_preblur_frames", task},
      {"write_preblur_frame", now},
      {"assemble_preblur_video", task},
      {"export_side_by_side_video", task},
      {"import_local_lora", task},
  };
  return kCommands;
}

}  // namespace zorvane::app
