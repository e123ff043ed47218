/*
 * Writes a render's prompts to temporary files, runs the engine as a child process, passes its
 * output to the sinks and sorts how it ended. run_render_engine picks the argument builder and
 * calls run_engine_process_classified, at most twice. In there two reader threads feed one
 * channel, which the calling thread drains through RunLoop, so sinks and failure tails need no
 * lock. The slot holds the process job during the run, and a release of it shows up as
 * cancelled(). The prompt files must exist before the run and outlive it, the retry included.
 */
#include "engine/pellum_run.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <deque>
#include <system_error>
#include <thread>

#include <fmt/format.h>

#include "base/trim.h"
#include "engine/engine_environment.h"
#include "engine/engine_job_slot.h"
#include "engine/output_channel.h"
#include "engine/output_readers.h"
#include "platform/process.h"

namespace zorvane::engine {
namespace {

using namespace std::chrono_literals;

// Counted per stream, so a failure text holds at most 25 stderr lines and 25 stdout lines.
constexpr std::size_t kTailLines = 25;
// How often the run looks whether the engine itself has exited while its
// pipes are still open (something it started may hold them).
constexpr auto kExitPollInterval = 100ms;

// For the log and progress text only: items are joined without quotes, so {"--out", "a b"} reads
// "--out a b". The process gets the separate items.
std::string join_args(const ArgList& args) {
  std::string out;
  for (const auto& a : args) {
    if (!out.empty()) out.push_back(' ');
    out += a;
  }
  return out;
}

void keep_tail(std::deque<std::string>& tail, std::string line) {
  tail.push_back(std::move(line));
  if (tail.size() > kTailLines) tail.pop_front();
}

// Empty lines at the start vanish, since the separator is added only once there is text: "", "a",
// "", "b" becomes "a\n\nb".
std::string join_lines(const std::deque<std::string>& lines) {
  std::string out;
  for (const auto& l : lines) {
    if (!out.empty()) out.push_back('\n');
    out += l;
  }
  return out;
}

// The last lines of each stream; where a stream kept none (an engine that
// only redrew its bars before it ended), its last redrawn line stands in.
std::string failure_tail(const std::deque<std::string>& err, const std::deque<std::string>& out,
                         const std::string& err_redraw, const std::string& out_redraw) {
  std::string e = join_lines(err), o = join_lines(out);
  if (base::is_blank(e)) e = err_redraw;
  if (base::is_blank(o)) o = out_redraw;
  const bool has_e = !base::is_blank(e), has_o = !base::is_blank(o);
  if (has_e && has_o) return e + "\n--- stdout ---\n" + o;
  if (has_e) return e;
  if (has_o) return o;
  return "(no output captured from pellum)";
}

// Feeds the sinks with the run's messages and keeps the failure tails.
class RunLoop {
 public:
  explicit RunLoop(const EngineRunSinks& sinks) : sinks_(sinks) {}

  // Takes the message by mutable reference because the text is moved into a tail at the end. The
  // log and the progress reader must therefore see the line before that.
  void handle(EngineOutputMessage& message) {
    if (auto* frame = std::get_if<PreviewFrame>(&message)) {
      if (sinks_.preview) sinks_.preview(*frame);
      return;
    }
    const bool is_stdout = std::holds_alternative<StdoutLine>(message);
    std::string& line =
        is_stdout ? std::get<StdoutLine>(message).text : std::get<StderrLine>(message).text;
    const bool redraw =
        is_stdout ? std::get<StdoutLine>(message).redraw : std::get<StderrLine>(message).redraw;
    if (sinks_.log) sinks_.log(line);
    // A note reaches the log but neither the progress reader nor the failure tail.
    if (!is_stdout && std::get<StderrLine>(message).note) return;
    // The line is read even when no progress sink is set; only the passing on depends on the sink.
    if (auto update = progress_.read(line); update && sinks_.progress) {
      sinks_.progress(*update);
    }
    // A failure text shows what went wrong, not a bar's passing states.
    if (!redraw) {
      keep_tail(is_stdout ? out_tail_ : err_tail_, std::move(line));
    } else if (!base::is_blank(line)) {
      (is_stdout ? out_redraw_ : err_redraw_) = std::move(line);
    }
  }

  std::string tail_text() const {
    return failure_tail(err_tail_, out_tail_, err_redraw_, out_redraw_);
  }

 private:
  // Held by reference: the sinks must outlive the loop.
  const EngineRunSinks& sinks_;
  RunProgress progress_;
  std::deque<std::string> out_tail_, err_tail_;
  std::string out_redraw_, err_redraw_;
};

}  // namespace

// The outcome is decided in a fixed order: exit success with a non-empty file, then cancellation,
// then success with an empty or absent file, and last a failing exit, whose text comes from the
// output tails. Each return after the job is registered clears the slot first.
EngineRunResult run_engine_process_classified(
    const std::filesystem::path& engine_exe, const std::optional<std::filesystem::path>& ffmpeg_exe,
    const ArgList& args, const std::optional<std::string>& preview_protocol,
    const std::string& output_path, engine::EngineJobSlot& slot, const EngineRunSinks& sinks) {
  platform::ProcessOptions options;
  options.program = engine_exe;
  options.args = args;
  options.environment = render_environment(ffmpeg_exe, preview_protocol);
  options.stdout_mode = platform::Stdio::pipe;
  options.stderr_mode = platform::Stdio::pipe;
  platform::ProcessJob job = platform::create_kill_on_close_job();
  auto spawned = platform::spawn_guarded_process(job, options);
  if (!spawned) return std::unexpected(EngineFailure{EngineFailureKind::failed, spawned.error()});
  auto child = std::move(*spawned);
  // The pipes leave the child here so that each reader thread can own its end.
  platform::UniqueFd out_pipe = child.take_stdout();
  platform::UniqueFd err_pipe = child.take_stderr();
  // From here on the slot owns the job, while child stays local for killing the group and
  // collecting the exit status. The started sink must come after this, as it announces that a
  // release now works.
  slot.set_engine_job(std::move(job));
  if (sinks.started) sinks.started();

  const std::string echo = "$ pellum " + join_args(args);
  if (sinks.log) sinks.log(echo);
  if (preview_protocol && sinks.log) {
    sinks.log("live preview: PELLUM_PREVIEW_PROTO=" + *preview_protocol);
  }
  if (sinks.progress) sinks.progress(EngineProgress{"starting", echo, {}, {}, 3.0f});

  auto [channel, sender] = OutputChannel::create();
  std::thread out_thread, err_thread;
  try {
    // The first reader gets a copy of the sender and the second the original, so that this thread
    // keeps none while it waits for the channel to end.
    out_thread = std::thread(stdout_reader_thread, std::move(out_pipe), sender);
    err_thread =
        std::thread(stderr_reader_thread, std::move(err_pipe), std::move(sender), preview_protocol);
  } catch (const std::system_error& e) {
    // Without both readers the run cannot go on: end the engine.
    child.kill_group();
    // Only the stdout reader can be running here, since creating the stderr reader is the last
    // step that can throw. Killing the group first lets its read end, otherwise the join could
    // wait for as long as the engine runs.
    if (out_thread.joinable()) out_thread.join();
    (void)child.wait();
    slot.clear_engine_job();
    return std::unexpected(
        EngineFailure{EngineFailureKind::failed,
                      std::string("Failed to start a pipe reader thread: ") + e.what()});
  }

  // Should a sink throw, the engine is ended and the readers joined before
  // the exception leaves (a joinable thread would end the program).
  struct ReaderGuard {
    // Must be declared after both threads: locals are destroyed in reverse order, so this guard
    // joins them before their own destructors run.
    platform::GuardedChild& child;
    engine::EngineJobSlot& slot;
    std::thread& out;
    std::thread& err;
    ~ReaderGuard() {
      // After the normal joins below neither thread is joinable, and the guard leaves the child
      // and the slot alone.
      if (!out.joinable() && !err.joinable()) return;
      child.kill_group();
      if (out.joinable()) out.join();
      if (err.joinable()) err.join();
      slot.clear_engine_job();
    }
  } reader_guard{child, slot, out_thread, err_thread};

  RunLoop loop(sinks);
  std::deque<EngineOutputMessage> batch;
  bool engine_exited = false;
  auto next_exit_poll = std::chrono::steady_clock::now() + kExitPollInterval;
  // The wait is bounded, so the exit check below also gets its turn while the engine prints
  // nothing.
  while (channel->receive_all(batch, kExitPollInterval)) {
    // One activity stamp per batch: they are microseconds apart.
    if (!batch.empty()) slot.touch_engine_activity();
    for (auto& message : batch) loop.handle(message);
    batch.clear();
    // Once the engine has exited, whatever it left running in its group
    // must not keep the pipes (and so this loop) open.
    if (!engine_exited && std::chrono::steady_clock::now() >= next_exit_poll) {
      next_exit_poll = std::chrono::steady_clock::now() + kExitPollInterval;
      if (child.try_wait()) {
        engine_exited = true;
        // The loop goes on after the kill, so output already in the pipes still reaches the sinks
        // and the tails.
        child.kill_group();
      }
    }
  }
  out_thread.join();
  err_thread.join();

  const auto status = child.wait();
  if (!status) {
    slot.clear_engine_job();
    return std::unexpected(EngineFailure{EngineFailureKind::failed, status.error()});
  }
  // Read before the slot is cleared, while its state still belongs to this run.
  const bool cancelled = slot.cancelled();
  slot.clear_engine_job();
  // An exit without the file, or with an empty one, would otherwise end as
  // a finished job with nothing to show.
  std::error_code ec;
  const bool wrote_file = std::filesystem::is_regular_file(output_path, ec);
  // On an error file_size returns the largest uintmax_t, which is above 0, so the error code has
  // to be tested as well, and after the call.
  const bool wrote_output = wrote_file && std::filesystem::file_size(output_path, ec) > 0 && !ec;
  // Tested before cancellation: a release that arrives once the engine has finished its file and
  // exited with 0 still yields the path.
  if (status->success() && wrote_output) {
    const std::string saved = "Saved output: " + output_path;
    if (sinks.log) sinks.log(saved);
    if (sinks.progress) sinks.progress(EngineProgress{"complete", saved, {}, {}, 100.0f});
    return output_path;
  }
  // Comes before the exit status is looked at, so an engine killed by the release reports the
  // cancellation and not its last output.
  if (cancelled)
    return std::unexpected(
        EngineFailure{EngineFailureKind::cancelled, std::string(kRenderCancelledText)});
  if (status->success() && wrote_file)
    return std::unexpected(
        EngineFailure{EngineFailureKind::failed,
                      fmt::format("pellum finished but its output file {} is empty", output_path)});
  if (status->success())
    return std::unexpected(EngineFailure{
        EngineFailureKind::failed,
        fmt::format("pellum finished without writing its output file {}", output_path)});
  // Only failing exits get here. The search below sees just the kept tail, so a "spectral:" line
  // followed by 25 or more further lines on its stream no longer counts.
  const std::string tail = loop.tail_text();
  // The engine names the spectral speed-up it cannot do; a tail that also
  // reports a user's cancellation is not retried.
  const bool spectral = tail.find("spectral:") != std::string::npos &&
                        tail.find("cancelled by user") == std::string::npos;
  return std::unexpected(
      EngineFailure{spectral ? EngineFailureKind::spectral : EngineFailureKind::failed,
                    fmt::format("{}:\n{}", status->ending_text("pellum"), tail)});
}

// Drops the failure kind; a caller that has to tell a cancellation or a spectral refusal apart
// needs the classified form.
Result<std::string> run_engine_process(const std::filesystem::path& engine_exe,
                                       const std::optional<std::filesystem::path>& ffmpeg_exe,
                                       const ArgList& args,
                                       const std::optional<std::string>& preview_protocol,
                                       const std::string& output_path, engine::EngineJobSlot& slot,
                                       const EngineRunSinks& sinks) {
  auto run = run_engine_process_classified(engine_exe, ffmpeg_exe, args, preview_protocol,
                                           output_path, slot, sinks);
  if (!run) return fail(std::move(run.error().text));
  return std::move(*run);
}

// A moved-from value has owned_ false, so only the last holder deletes the files. The error code
// overloads keep the destructor from throwing, and a file that was never written is no error.
PromptFiles::~PromptFiles() {
  if (!owned_) return;
  std::error_code ec;
  std::filesystem::remove(paths_.prompt_path, ec);
  if (paths_.neg_path) std::filesystem::remove(*paths_.neg_path, ec);
}

Status write_prompt_file(const std::filesystem::path& path, std::string_view text) {
  // Prompts are the user's words: readable by the user only.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return fail(std::string("Failed writing temp prompt file: ") + std::strerror(errno));
  // Closes the descriptor on both returns below.
  platform::UniqueFd file(fd);
  if (auto written = platform::write_all(fd, text); !written) {
    return fail("Failed writing temp prompt file: " + written.error());
  }
  return {};
}

Result<PromptFiles> write_prompt_files(const EngineRenderRequest& request,
                                       const std::filesystem::path& folder,
                                       platform::UuidSource& uuids) {
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  if (ec) return fail("Failed creating prompt folder: " + ec.message());
  // One id names both files, so a pair can be recognised and renders sharing the folder do not
  // overwrite each other.
  const std::string base = uuids.new_v4();
  PromptFilePaths paths{folder / (base + ".prompt.txt"), std::nullopt};
  if (request.prompt_neg && !base::is_blank(*request.prompt_neg))
    paths.neg_path = folder / (base + ".neg.txt");
  // Owning the paths from the start removes what was written when a write fails.
  PromptFiles files(paths);
  ZTRY_VOID(write_prompt_file(paths.prompt_path, request.prompt));
  // neg_path is set only when prompt_neg holds non-blank text, which makes this dereference valid.
  if (paths.neg_path) ZTRY_VOID(write_prompt_file(*paths.neg_path, *request.prompt_neg));
  // Without the move the local value would delete the files on return.
  return Result<PromptFiles>(std::move(files));
}

constexpr std::string_view kPreviewDecoderFile = "taeh3_decoder_int8.safetensors";

// Either folder will do, and a path that cannot be examined counts as absent. Only the presence of
// a regular file is tested, not its content.
bool preview_decoder_installed(const std::filesystem::path& models_dir) {
  std::error_code ec;
  for (const char* folder : {"vae_approx", "vae"}) {
    if (std::filesystem::is_regular_file(models_dir / folder / kPreviewDecoderFile, ec)) {
      return true;
    }
  }
  return false;
}

std::optional<catalog::ModelFileSpec> locate_preview_decoder(
    const catalog::RemoteManifest& catalog, const std::filesystem::path& models_dir,
    bool live_preview, const std::optional<std::string>& engine_version) {
  // The order matters: the version is dereferenced only once known to be set, and the disk is
  // looked at last.
  if (!live_preview || !engine_version ||
      !version_at_least(*engine_version, kSharpPreviewVersion) ||
      preview_decoder_installed(models_dir)) {
    return std::nullopt;
  }
  for (const auto& spec : catalog.models) {
    if (spec.filename == kPreviewDecoderFile) return spec;
  }
  return std::nullopt;
}

// An absent image_model compares unequal and counts as video. The decoder flag comes from the
// request; the disk is not checked here. With the flag set, "0.5.23" gives "kitty", while "0.5.22"
// or no version gives "ansi".
std::optional<std::string> choose_preview_protocol(const EngineRenderRequest& request) {
  if (!request.live_preview || request.image_model == "ideogram46") return std::nullopt;
  if (request.preview_decoder_installed && request.engine_version &&
      version_at_least(*request.engine_version, kSharpPreviewVersion)) {
    return "kitty";
  }
  return "ansi";
}

Result<std::string> run_render_engine(const EngineRenderRequest& request,
                                      const RenderRunContext& context) {
  // Works on its parameter, not on the outer request, so the retry gets its own arguments and
  // preview protocol. The prompt files and the slot are the same for both runs.
  const auto run_once = [&](const EngineRenderRequest& r) -> EngineRunResult {
    const ArgList args =
        r.image_model == "ideogram46"
            ? build_image_render_args(r, context.models_dir, context.profile, *context.prompts)
            : build_video_render_args(r, context.models_dir, context.profile, *context.prompts);
    return run_engine_process_classified(context.engine_exe, context.ffmpeg_exe, args,
                                         choose_preview_protocol(r), r.output_path, *context.slot,
                                         context.sinks);
  };
  const auto text_of = [](EngineRunResult run) -> Result<std::string> {
    if (!run) return fail(std::move(run.error().text));
    return std::move(*run);
  };
  auto result = run_once(request);
  // Success is tested first, because error() may only be read on a failed result. The retry needs
  // both a request that could use the speed-up and a failure of the spectral kind.
  if (result || !spectral_speed_mode(request) ||
      result.error().kind != EngineFailureKind::spectral) {
    return text_of(std::move(result));
  }
  if (context.sinks.log) context.sinks.log(std::string(kSpectralRetryText));
  std::error_code ec;
  // A file left by the first run could otherwise pass the output check of the second.
  std::filesystem::remove(request.output_path, ec);
  EngineRenderRequest retry = clone_render_request(request);
  // Clearing the preset on the copy is what takes the speed-up out of the second command line; the
  // caller's request stays as it was.
  retry.quality_preset.reset();
  return text_of(run_once(retry));
}

}  // namespace zorvane::engine
