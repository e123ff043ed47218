/*
 * Starts the engine with its doctor command and turns the captured text into rated checks.
 * run_engine_doctor joins both streams into raw_output and hands that same text to
 * parse_doctor_checks, which cuts it into lines and has parse_doctor_status rate them. The ratings
 * and the exit code stay independent: a report can hold "fail" checks and still have success true.
 */
#include "engine/pellum_doctor.h"

#include "base/trim.h"
#include "base/utf8.h"
#include "engine/engine_environment.h"
#include "platform/process.h"

namespace zorvane::engine {

// The words match anywhere in the line and the "fail" group is tested first, so "warn: model
// missing" rates "fail". A line with none of the words rates "ok".
DoctorCheck parse_doctor_status(std::string_view line) {
  const std::string w = base::lower_for_matching(line);
  const auto has = [&](std::string_view word) { return w.find(word) != std::string::npos; };
  std::string status = has("fail") || has("error") || has("missing") ? "fail"
                       : has("warn")                                 ? "warn"
                                                                     : "ok";
  return DoctorCheck{std::string(base::first_code_points(line, 48)), std::move(status),
                     std::string(line)};
}

std::vector<DoctorCheck> parse_doctor_checks(std::string_view raw_output) {
  std::vector<DoctorCheck> checks;
  while (!raw_output.empty()) {
    const std::size_t lf = raw_output.find('\n');
    std::string_view line = raw_output.substr(0, lf);
    // Emptying raw_output after a last line without "\n" ends the loop. "a\n\nb" is cut into "a",
    // "" and "b" and gives two checks.
    raw_output = lf == std::string_view::npos ? std::string_view() : raw_output.substr(lf + 1);
    if (line.ends_with('\r')) line.remove_suffix(1);
    line = base::trim_whitespace(line);
    if (!line.empty()) checks.push_back(parse_doctor_status(line));
  }
  return checks;
}

Result<DoctorReport> run_engine_doctor(const std::filesystem::path& engine_exe,
                                       const std::optional<std::filesystem::path>& ffmpeg_exe,
                                       const std::filesystem::path& models_dir) {
  platform::ProcessOptions options;
  options.program = engine_exe;
  options.args = {"doctor", "--models", models_dir.string()};
  options.environment = doctor_environment(ffmpeg_exe);
  options.stdout_mode = platform::Stdio::pipe;
  options.stderr_mode = platform::Stdio::pipe;
  // The job ends whatever the doctor leaves behind when it goes out of scope.
  platform::ProcessJob job = platform::create_kill_on_close_job();
  auto child = ZTRY(platform::spawn_guarded_process(job, options));
  const auto captured = ZTRY(platform::capture_output(child));

  // A stream that is not valid UTF-8 counts as empty text.
  const std::string out = base::is_valid_utf8(captured.stdout_bytes) ? captured.stdout_bytes : "";
  const std::string err = base::is_valid_utf8(captured.stderr_bytes) ? captured.stderr_bytes : "";
  DoctorReport report;
  // The "\n" keeps an unterminated last stdout line from merging with the first stderr line into
  // one check.
  report.raw_output = base::is_blank(err) ? out : out + "\n" + err;
  report.checks = parse_doctor_checks(report.raw_output);
  report.exit_code = captured.status.code;
  report.success = captured.status.success();
  return report;
}

}  // namespace zorvane::engine
