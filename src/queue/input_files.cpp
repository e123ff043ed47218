/*
 * Checks the files a job names before the engine sees them, in a fixed order: audio, references,
 * first and last frame, LoRAs. Each name goes through the text rules first and the disk test
 * second, and the first failure ends the check with its text. Blank entries are passed over, so an
 * empty field never counts as a missing file.
 */
#include "queue/input_files.h"

#include <fmt/format.h>

#include "base/trim.h"
#include "queue/render_rules.h"

namespace zorvane::queue {
namespace fs = std::filesystem;
namespace {

// The error_code form answers false for a path that cannot be examined, where the other form would
// throw.
bool is_file(const fs::path& path) {
  std::error_code ec;
  return fs::is_regular_file(path, ec);
}

std::optional<std::string> given(const std::optional<std::string>& text) {
  if (!text || base::is_blank(*text)) return std::nullopt;
  return std::string(base::trim_whitespace(*text));
}

// The checks every named path goes through before the file test.
Status check_path(std::string_view what, const std::optional<std::string>& path) {
  ZTRY_VOID(refuse_option_like(what, path));
  return refuse_nul_in_path(what, *path);
}

}  // namespace

Status refuse_nul_in_path(std::string_view what, std::string_view path) {
  if (path.find('\0') != std::string_view::npos)
    return fail(fmt::format("The {} path contains a NUL byte", what));
  return {};
}

Status refuse_option_like(std::string_view what, const std::optional<std::string>& value) {
  // Trimming comes first, so " -x" is refused just like "-x"; an absent value passes.
  if (value && base::trim_whitespace(*value).starts_with('-'))
    return fail(fmt::format("The {} must not begin with \"-\": {}", what, *value));
  return {};
}

Status check_job_input_files(const JobInputFiles& files, const fs::path& models_dir) {
  if (const auto audio = given(files.audio_file)) {
    ZTRY_VOID(check_path("audio file", audio));
    if (!is_file(*audio)) return fail(fmt::format("Audio file not found: {}", *audio));
  }
  for (const std::string& ref : files.refs) {
    const auto path = given(ref);
    if (!path) continue;
    ZTRY_VOID(check_path("reference", ref));
    if (!is_file(*path)) return fail(fmt::format("Reference file not found: {}", *path));
  }
  const std::pair<std::string_view, const std::optional<std::string>*> frames[] = {
      {"first frame", &files.first_frame}, {"last frame", &files.last_frame}};
  for (const auto& [what, frame] : frames) {
    const auto path = given(*frame);
    if (!path) continue;
    ZTRY_VOID(check_path(what, path));
    if (!is_file(*path)) {
      const std::string_view label = what == frames[0].first ? "First frame" : "Last frame";
      return fail(fmt::format("{} image not found: {}", label, *path));
    }
  }
  for (const std::string& spec : files.loras) {
    if (base::is_blank(spec) || is_character_swap_lora(spec)) continue;
    ZTRY_VOID(check_path("LoRA", spec));
    const std::string_view trimmed = base::trim_whitespace(spec);
    // A spec may carry more after a colon, which is not part of the file name:
    // "style.safetensors:0.8" is looked up as "style.safetensors". Without a colon, find gives
    // npos and substr keeps the whole text.
    const fs::path file{std::string(trimmed.substr(0, trimmed.find(':')))};
    const fs::path where = file.is_absolute() ? file : models_dir / "loras" / file;
    if (!is_file(where)) return fail(fmt::format("LoRA file not found: {}", file.string()));
  }
  return {};
}

}  // namespace zorvane::queue
