// The engine's self-check ("pellum doctor") and the rating of its lines.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/try.h"
#include "json/json.h"

namespace zorvane::engine {

struct DoctorCheck {
  std::string label;   // the first 48 characters of the line
  std::string status;  // "fail", "warn" or "ok"
  std::string detail;  // the whole trimmed line

  bool operator==(const DoctorCheck&) const = default;
};

struct DoctorReport {
  bool success = false;          // the engine exited with code 0
  std::optional<int> exit_code;  // none when a signal ended the engine
  std::string raw_output;        // stdout, then "\n" and stderr when stderr is not blank
  std::vector<DoctorCheck> checks;
};

// One trimmed, non-blank line to a check.
DoctorCheck parse_doctor_status(std::string_view line);
// One check per non-blank line of the output, in order.
std::vector<DoctorCheck> parse_doctor_checks(std::string_view raw_output);

// Runs "doctor --models DIR" as a guarded child with both pipes read at
// once. A non-zero exit is a report with success false; only a failure to
// start or to wait is an error (the process layer's texts).
Result<DoctorReport> run_engine_doctor(const std::filesystem::path& engine_exe,
                                       const std::optional<std::filesystem::path>& ffmpeg_exe,
                                       const std::filesystem::path& models_dir);

}  // namespace zorvane::engine

namespace zorvane::json {
// The compact JSON answer of the doctor command: every key always present,
// "exitCode" null when a signal ended the engine.
template <>
struct Record<engine::DoctorCheck> {
  using C = engine::DoctorCheck;
  static constexpr std::string_view name = "DoctorCheck";
  static constexpr auto fields = std::make_tuple(req("label", &C::label), req("status", &C::status),
                                                 req("detail", &C::detail));
};
template <>
struct Record<engine::DoctorReport> {
  using R = engine::DoctorReport;
  static constexpr std::string_view name = "DoctorReport";
  static constexpr auto fields =
      std::make_tuple(req("success", &R::success), opt("exitCode", &R::exit_code),
                      req("rawOutput", &R::raw_output), req("checks", &R::checks));
};
}  // namespace zorvane::json
