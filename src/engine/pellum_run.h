// One run of the engine (a render or an upscale pass) under supervision.
//
// The engine starts as a guarded child registered in the EngineJobSlot; its
// two output pipes are read on threads of their own; every line becomes a
// log line and, where it matches, a progress update; preview frames are
// passed on. The result is the output path, or a failure text built from
// the engine's last output lines.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "base/try.h"
#include "catalog/manifest.h"
#include "engine/engine_output.h"
#include "engine/pellum_adapter.h"
#include "engine/preview_frame.h"
#include "platform/uuid.h"

namespace zorvane::engine {

class EngineJobSlot;

// Called on the run's own thread, in the order the output arrives, never
// concurrently for one run. An empty function drops what it would get.
struct EngineRunSinks {
  std::function<void(const EngineProgress&)> progress;
  std::function<void(const std::string&)> log;
  std::function<void(const PreviewFrame&)> preview;
  // Once the slot holds the engine's process, before any output: a release
  // of the slot from here on ends this run.
  std::function<void()> started;
};

inline constexpr std::string_view kRenderCancelledText =
    "Render cancelled by user (resources released).";

// Why a run of the engine failed, beside the text the user sees: the
// branches that depend on it (the spectral retry, cancellation) look at the
// kind, never at the text.
enum class EngineFailureKind {
  failed,     // anything else
  cancelled,  // the slot was released: kRenderCancelledText
  spectral,   // the engine refused the spectral speed-up ("spectral:" in its output)
};
struct EngineFailure {
  EngineFailureKind kind = EngineFailureKind::failed;
  std::string text;
};
using EngineRunResult = std::expected<std::string, EngineFailure>;

// Runs the engine once. `preview_protocol` is "kitty", "ansi" or nothing.
// Blocks until the engine has ended and both pipes are drained; a release
// of the slot ends it early with kRenderCancelledText.
EngineRunResult run_engine_process_classified(
    const std::filesystem::path& engine_exe, const std::optional<std::filesystem::path>& ffmpeg_exe,
    const ArgList& args, const std::optional<std::string>& preview_protocol,
    const std::string& output_path, engine::EngineJobSlot& slot, const EngineRunSinks& sinks);

// The same with the failure's text alone.
Result<std::string> run_engine_process(const std::filesystem::path& engine_exe,
                                       const std::optional<std::filesystem::path>& ffmpeg_exe,
                                       const ArgList& args,
                                       const std::optional<std::string>& preview_protocol,
                                       const std::string& output_path, engine::EngineJobSlot& slot,
                                       const EngineRunSinks& sinks);

// The temporary prompt files of one render; deleted (errors ignored) when
// this value is destroyed. Move-only.
class PromptFiles {
 public:
  explicit PromptFiles(PromptFilePaths paths) : paths_(std::move(paths)) {}
  PromptFiles(PromptFiles&& other) noexcept : paths_(std::move(other.paths_)) {
    other.owned_ = false;
  }
  PromptFiles& operator=(PromptFiles&&) = delete;
  PromptFiles(const PromptFiles&) = delete;
  ~PromptFiles();

  const PromptFilePaths& paths() const { return paths_; }

 private:
  PromptFilePaths paths_;
  bool owned_ = true;
};

// Writes the prompt (and the negative prompt when it is not blank) into
// "{uuid}.prompt.txt" and "{uuid}.neg.txt" in `folder`, creating it.
Result<PromptFiles> write_prompt_files(const EngineRenderRequest& request,
                                       const std::filesystem::path& folder,
                                       platform::UuidSource& uuids);
Status write_prompt_file(const std::filesystem::path& path, std::string_view text);

// Whether the sharp-preview decoder weights are in the models folder.
bool preview_decoder_installed(const std::filesystem::path& models_dir);

// The catalogue entry of the sharp-preview decoder weights, when they are
// worth downloading: live preview on, an engine of 0.5.23 or later, and the
// weights not yet in the models folder. A copy; nothing otherwise.
std::optional<catalog::ModelFileSpec> locate_preview_decoder(
    const catalog::RemoteManifest& catalog, const std::filesystem::path& models_dir,
    bool live_preview, const std::optional<std::string>& engine_version);

// The preview protocol of a render: none without live preview or for
// Ideogram stills, "kitty" with the decoder on an engine of 0.5.23 or later,
// else "ansi".
std::optional<std::string> choose_preview_protocol(const EngineRenderRequest& request);

// Everything a render's engine run needs besides the request.
struct RenderRunContext {
  std::filesystem::path engine_exe;
  std::optional<std::filesystem::path> ffmpeg_exe;
  std::filesystem::path models_dir;
  system::HardwareSafetyProfile profile;
  const PromptFilePaths* prompts = nullptr;  // REQUIRES: set
  engine::EngineJobSlot* slot = nullptr;     // REQUIRES: set
  EngineRunSinks sinks;
};

inline constexpr std::string_view kSpectralRetryText =
    "Spectral speed-up is not available for this render; retrying without it.";

// Builds the command line of a render (the Ideogram builder for image_model
// "ideogram46", else the video builder) and runs it. When a run that used
// the spectral speed-up fails with a "spectral:" error (and was not
// cancelled), logs kSpectralRetryText, deletes the output file and runs
// once more without it; that second result is final.
Result<std::string> run_render_engine(const EngineRenderRequest& request,
                                      const RenderRunContext& context);

}  // namespace zorvane::engine
