#include "engine/pellum_doctor.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "engine/manager.h"
#include "support/pellum_standin.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace zorvane::engine {
namespace {

using ::testing::StartsWith;

TEST(ParseDoctorChecks, RatesEachNonBlankLine) {
  const std::string sixty(60, 'a');
  const auto checks = parse_doctor_checks(
      "  CUDA ok  \r\n\n   \t\nModels: MISSING vae\nWarning: old driver\n"
      "warning: error reading cache\n" +
      sixty + "\n\xC3\xA9" + std::string(50, 'b'));
  // The empty line and the one of spaces and a tab give no check, which leaves six. The fourth
  // holds both "warning" and "error" and is rated fail, so the worse word wins. A long label is
  // cut to 48 characters while the detail keeps all 60.
  ASSERT_EQ(checks.size(), 6u);
  EXPECT_EQ(checks[0], (DoctorCheck{"CUDA ok", "ok", "CUDA ok"}));
  EXPECT_EQ(checks[1].status, "fail");
  EXPECT_EQ(checks[2].status, "warn");
  EXPECT_EQ(checks[3].status, "fail");
  EXPECT_EQ(checks[4].label, std::string(48, 'a'));
  EXPECT_EQ(checks[4].detail, sixty);
  // Labels count characters, not bytes.
  EXPECT_EQ(checks[5].label, "\xC3\xA9" + std::string(47, 'b'));
}

class DoctorRunTest : public ::testing::Test {
 protected:
  Result<DoctorReport> run() {
    return run_engine_doctor(testing::standin_engine_path(),
                             std::filesystem::path("/usr/bin/ffmpeg"), dir_.path());
  }
  testing::TempDir dir_;
  testing::ScopedEnv env_;
};

TEST_F(DoctorRunTest, ReportOfTheEngineOutput) {
  auto report = run();
  ASSERT_TRUE(report) << report.error();
  EXPECT_TRUE(report->success);
  EXPECT_EQ(report->exit_code, 0);
  EXPECT_EQ(report->raw_output,
            "pellum 0.5.25 doctor\nmodels folder: ok\ngpu: warning: no NVIDIA GPU detected\n");
  ASSERT_EQ(report->checks.size(), 3u);
  EXPECT_EQ(report->checks[2].status, "warn");

  env_.set("PELLUM_STANDIN_EXIT", "3").set("PELLUM_STANDIN_DOCTOR_STDOUT", "all good\n");
  env_.set("PELLUM_STANDIN_DOCTOR_STDERR", "disk: fine\n");
  report = run();
  ASSERT_TRUE(report);
  EXPECT_FALSE(report->success);
  EXPECT_EQ(report->exit_code, 3);
  // Standard output, a newline, then standard error: that makes the empty line here, which the
  // parser skips, so two checks remain.
  EXPECT_EQ(report->raw_output, "all good\n\ndisk: fine\n");
  EXPECT_EQ(report->checks.size(), 2u);
}

TEST_F(DoctorRunTest, StderrOnlyAndLargeStderr) {
  env_.set("PELLUM_STANDIN_STDERR_ONLY", "1");
  auto report = run();
  ASSERT_TRUE(report);
  // The joining newline is written even when standard output is empty.
  EXPECT_THAT(report->raw_output, StartsWith("\npellum 0.5.25 doctor\n"));
  EXPECT_EQ(report->checks.size(), 3u);

  // Far more than a pipe holds, written to stderr before stdout: both pipes
  // must be read at once for this to finish.
  env_.unset("PELLUM_STANDIN_STDERR_ONLY").set("PELLUM_STANDIN_STDERR_BYTES", "1000000");
  report = run();
  ASSERT_TRUE(report);
  EXPECT_THAT(report->raw_output, StartsWith("pellum 0.5.25 doctor\n"));
  EXPECT_GT(report->raw_output.size(), 1000000u);
}

TEST_F(DoctorRunTest, MissingEngine) {
  const auto report = run_engine_doctor(dir_.path() / "pellum", std::nullopt, dir_.path());
  ASSERT_FALSE(report);
  EXPECT_EQ(report.error(), "Failed to spawn guarded process: No such file or directory");
}

TEST_F(DoctorRunTest, InstalledStandinIsTheActiveEngine) {
  // The fixture other suites use to run jobs through the installed engine.
  const auto program = testing::install_standin_as_active_engine(dir_.path() / "engines");
  catalog::EngineCatalog catalog;
  catalog.pellum.binary_rel_path = "pellum";
  EXPECT_EQ(find_active_engine_exe(dir_.path() / "engines", catalog), program);
  const auto report = run_engine_doctor(program, std::nullopt, dir_.path());
  ASSERT_TRUE(report) << report.error();
  EXPECT_TRUE(report->success);
}

}  // namespace
}  // namespace zorvane::engine
