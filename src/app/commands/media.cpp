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
#include "base/ascii.h"
#include "base/exception_text.h"
#include "base/write_fd.h"
#include "downloads/mediapipe_models.h"
#include "engine/manager.h"
#include "media/ffmpeg.h"
#include "media/ffmpeg_media.h"
#include "media/preblur.h"
#include "models/local_files.h"
#include "queue/input_files.h"

namespace zorvane::app {
namespace {

namespace fs = std::filesystem;

// In bytes: 32 * 1024 * 1024. The limit is inclusive, so a body of exactly this size is still
// accepted.
inline constexpr std::size_t kRecordingLimit = 33'554'432;

// The managed ffmpeg of the current engines folder, else the one on PATH.
Result<media::FfmpegProgram> current_ffmpeg(const AppState& state) {
  // The lock lives only until the end of this statement, so it is released before the catalogue is
  // read and is not held during the ffmpeg search.
  const fs::path engines_dir = ZTRY(state.settings->lock())->engines_dir;
  const catalog::EngineCatalog engines = ZTRY(clone_catalog(state)).engines;
  return engine::find_ffmpeg_exe(engines_dir, engines);
}

Result<std::string> path_answer(const fs::path& path) {
  return json::write_compact(json::Value(path.string()));
}

// Runs the blocking part of a command; an exception escaping it is the
// task's failure, answered as "{subject} failed: {}".
template <class F>
auto blocking_step(std::string_view subject, F&& work) -> decltype(work()) {
  try {
    // An error that the work returns passes through unchanged; only a thrown exception gets the
    // subject in front. If "LoRA import" throws with the text "disk full", the answer is "LoRA
    // import failed: disk full".
    return work();
  } catch (...) {
    return fail(
        fmt::format("{} failed: {}", subject, base::current_exception_text("unknown error")));
  }
}

Result<std::string> probe_media_duration(CommandContext& c) {
  AppState* state = ZTRY(c.state());
  auto path = ZTRY(c.args().text("path"));
  // System calls take a path as a NUL-terminated string, so a path with a NUL inside would be cut
  // short and name another file. It is refused before ffmpeg is looked up.
  ZTRY_VOID(queue::refuse_nul_in_path("media", path));
  const media::FfmpegProgram ffmpeg = ZTRY(current_ffmpeg(*state));
  const double seconds = ZTRY(media::probe_duration(ffmpeg, fs::path(path)));
  return json::write_compact(json::Value(seconds));
}

// Shared body of the two model commands, which differ only in the model they pass.
Result<std::string> ensure_mediapipe_model(CommandContext& c,
                                           const downloads::MediapipeModel& model) {
  AppState* state = ZTRY(c.state());
  const fs::path engines_dir = ZTRY(state->settings->lock())->engines_dir;
  const fs::path path = ZTRY(downloads::ensure_mediapipe_model(
      model, engines_dir, downloads::mediapipe_source_from_environment()));
  // The file is admitted for the front end only after the model is known to be in place. The span
  // views the single local path, which outlives the call.
  c.app().allow_files(std::span(&path, 1));
  return path_answer(path);
}

Result<std::string> ensure_mediapipe_segmenter_model(CommandContext& c) {
  return ensure_mediapipe_model(c, downloads::kSegmenterModel);
}

Result<std::string> ensure_mediapipe_face_landmarker_model(CommandContext& c) {
  return ensure_mediapipe_model(c, downloads::kFaceLandmarkerModel);
}

Result<std::string> prepare_preblur_frames(CommandContext& c) {
  AppState* state = ZTRY(c.state());
  auto video = ZTRY(c.args().text("videoPath"));
  auto max_secs = ZTRY(c.args().u32("maxSecs"));
  const media::FfmpegProgram ffmpeg = ZTRY(current_ffmpeg(*state));
  // write_preblur_frame and assemble_preblur_video ask for this same root again, so the work
  // folder made here is found by the later steps. The front end prepares first, then writes
  // frames, then assembles.
  const fs::path root = media::preblur_work_root();
  const media::PreblurFrames frames = ZTRY(blocking_step("Pre-blur frame extraction", [&] {
    return media::prepare_preblur_frames(ffmpeg, root, video, max_secs,
                                         platform::system_uuid_source());
  }));
  // The admitted list is exactly the frames just extracted, not the whole work folder.
  const std::vector<fs::path> admitted(frames.frame_paths.begin(), frames.frame_paths.end());
  c.app().allow_files(admitted);
  return json_answer(frames);
}

// The frame travels as the request's raw bytes beside {workDir, frameIndex}.
Result<std::string> write_preblur_frame(CommandContext& c) {
  // These two come from the JSON arguments even though the request is raw. They are read before
  // the body is tested, so a missing argument is reported first.
  auto work_dir = ZTRY(c.args().text("workDir"));
  auto index = ZTRY(c.args().u32("frameIndex"));
  const auto& body = c.raw_request().raw_body;
  if (!body) return fail("Preblur frame must be sent as raw bytes");
  ZTRY_VOID(media::write_preblur_frame(media::preblur_work_root(), work_dir, index, *body));
  // Every body must answer JSON text, so a command with nothing to report answers the JSON null.
  return std::string("null");
}

Result<std::string> assemble_preblur_video(CommandContext& c) {
  AppState* state = ZTRY(c.state());
  auto work_dir = ZTRY(c.args().text("workDir"));
  auto original = ZTRY(c.args().text("originalVideoPath"));
  auto fps = ZTRY(c.args().u32("fps"));
  const media::FfmpegProgram ffmpeg = ZTRY(current_ffmpeg(*state));
  const fs::path root = media::preblur_work_root();
  const fs::path guide = ZTRY(blocking_step("Pre-blur assembly", [&] {
    return media::assemble_preblur_video(ffmpeg, root, work_dir, original, fps);
  }));
  c.app().allow_files(std::span(&guide, 1));
  return path_answer(guide);
}

// "clip.mov" and "clip" become "clip.mp4"; "clip.MP4" stays.
fs::path with_mp4_extension(fs::path path) {
  // Only the part after the last dot counts as the extension: "take.v2" becomes "take.mp4", while
  // "take.v2.mp4" stays as it is.
  if (base::ascii_lower(path.extension().string()) != ".mp4") path.replace_extension("mp4");
  return path;
}

Result<std::string> export_side_by_side_video(CommandContext& c) {
  AppState* state = ZTRY(c.state());
  auto original = ZTRY(c.args().text("originalPath"));
  auto result = ZTRY(c.args().text("resultPath"));
  auto output_text = ZTRY(c.args().text("outputPath"));
  auto height = ZTRY(c.args().u32("height"));
  const media::FfmpegProgram ffmpeg = ZTRY(current_ffmpeg(*state));
  const fs::path output = ZTRY(blocking_step("Side-by-side export", [&]() -> Result<fs::path> {
    const fs::path chosen(output_text);
    const fs::path target = with_mp4_extension(chosen);
    // The save dialog asked before replacing what the user chose; a file
    // that only the extension rule leads to was never confirmed.
    // (The inputs' own refusals come first.)
    std::error_code ec;
    // With "clip.mov" chosen the target is "clip.mp4", and an existing "clip.mp4" is refused;
    // choosing "clip.mp4" directly skips the test. A target that is one of the inputs also passes,
    // leaving the answer to the build step. symlink_status does not follow links, so a dangling
    // link counts as existing, and so does a target whose status cannot be read.
    if (target != chosen && media::path_is_file(original) && media::path_is_file(result) &&
        !fs::equivalent(target, original, ec) && !fs::equivalent(target, result, ec) &&
        fs::symlink_status(target, ec).type() != fs::file_type::not_found)
      return fail(
          fmt::format("{} already exists. Choose a different file name for the side-by-side export",
                      target.filename().string()));
    return media::build_side_by_side_video(ffmpeg, original, result, height, target);
  }));
  return path_answer(output);
}

Result<std::string> import_local_lora(CommandContext& c) {
  AppState* state = ZTRY(c.state());
  auto source = ZTRY(c.args().text("sourcePath"));
  // Asked before the folder is read or any file is touched, so no import begins while new work is
  // being refused.
  ZTRY_VOID(handles::check_new_work_allowed(state->work_gate));
  const fs::path models_dir = ZTRY(state->settings->lock())->models_dir;
  const models::LocalFileEntry entry = ZTRY(
      blocking_step("LoRA import", [&] { return models::import_lora_core(source, models_dir); }));
  return json_answer(entry);
}

// "recording_{local time}.wav", with "_2", "_3"... when a recording of the
// same second is there already; created exclusively so none is replaced.
Result<fs::path> write_new_recording(const fs::path& folder, std::span<const std::uint8_t> bytes) {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char stamp[32];
  // The format yields 15 characters for a four-digit year, well within the buffer together with
  // its terminator.
  std::strftime(stamp, sizeof stamp, "%Y%m%d_%H%M%S", &local);
  // Has no end condition: the loop is left only by a return, on success or on an error other than
  // a taken name.
  for (int n = 1;; ++n) {
    const fs::path path = folder / (n == 1 ? fmt::format("recording_{}.wav", stamp)
                                           : fmt::format("recording_{}_{}.wav", stamp, n));
    // O_EXCL makes the existence test and the creation one step, so two saves in the same second
    // cannot both get one name. O_CLOEXEC keeps the descriptor from programs started meanwhile.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0) {
      // Only a taken name is worth another number. An error such as a missing permission would
      // come back for each n and the loop would not end.
      if (errno == EEXIST) continue;
      return fail(std::strerror(errno));
    }
    if (auto wrote = base::write_all(
            fd, std::span(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
        !wrote) {
      ::close(fd);
      return fail(wrote.error());
    }
    // Closing can report a write error that came late, so the path is answered only after it
    // succeeds.
    if (::close(fd) != 0) return fail(std::strerror(errno));
    return path;
  }
}

Result<std::string> save_recorded_audio(CommandContext& c) {
  AppState* state = ZTRY(c.state());
  const auto& body = c.raw_request().raw_body;
  if (!body) return fail("Recording must be sent as raw bytes");
  if (body->size() > kRecordingLimit) return fail("Recording is too long to save");
  // Does no bounds check of its own: the caller must know that the tag fits inside the body at
  // that offset.
  const auto at = [&](std::size_t i, std::string_view tag) {
    return std::memcmp(body->data() + i, tag.data(), tag.size()) == 0;
  };
  // The size test must stay first, since it keeps both comparisons inside the body; the furthest
  // byte they read is number 11, counted from 0. A 44-byte body is refused whatever it holds.
  // Bytes 4 to 7 and the audio data are not examined.
  if (body->size() < 45 || !at(0, "RIFF") || !at(8, "WAVE"))
    return fail("Recording is not a valid WAV file");
  const fs::path folder = ZTRY(state->settings->lock())->outputs_dir / "recordings";
  std::error_code ec;
  // A folder that already exists is not an error, so ec is set only when it could not be made.
  fs::create_directories(folder, ec);
  if (ec) return fail(ec.message());
  const fs::path saved = ZTRY(write_new_recording(folder, *body));
  return json::write_compact(json::Value(saved.string()));
}

}  // namespace

std::span<const CommandSpec> media_commands() {
  using enum CommandRuns;
  // Static, as the returned span refers to it. The model, extraction, assembly, export and import
  // commands run as tasks; the others answer on the delivering thread, so their work holds it up.
  static constexpr CommandSpec kCommands[] = {
      {"probe_media_duration", now, probe_media_duration},
      {"save_recorded_audio", now, save_recorded_audio},
      {"ensure_mediapipe_segmenter_model", task, ensure_mediapipe_segmenter_model},
      {"ensure_mediapipe_face_landmarker_model", task, ensure_mediapipe_face_landmarker_model},
      {"prepare_preblur_frames", task, prepare_preblur_frames},
      {"write_preblur_frame", now, write_preblur_frame},
      {"assemble_preblur_video", task, assemble_preblur_video},
      {"export_side_by_side_video", task, export_side_by_side_video},
      {"import_local_lora", task, import_local_lora},
  };
  return kCommands;
}

}  // namespace zorvane::app
