/*
 * Runs build_app_state on a temporary home folder and checks what a start settles: the setup flag,
 * the recorded app version and the agent's start values. A test arranges what lies at the settings
 * path, builds the state, then looks at the settings in memory, at those on disk, or at both. The
 * setup probe is replaced by a counting stub, which shows whether a start consulted it as well as
 * what came of the answer.
 */
#include "lib/app_state.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>

#include "support/log_capture.h"
#include "support/temp_home.h"

namespace zorvane {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

class BuildAppState : public ::testing::Test {
 protected:
  testing::TempHome home_;
  int probe_calls_ = 0;
  bool probe_answer_ = false;

  AppStateOptions options() {
    AppStateOptions o;
    // Captures the fixture, so the options and whatever keeps the callback must not outlive the
    // test.
    o.setup_already_done = [this](const AppSettings&) {
      ++probe_calls_;
      return probe_answer_;
    };
    return o;
  }
  // Has to return void, because ASSERT_TRUE leaves the function with a plain return.
  void write_settings(const AppSettings& s) { ASSERT_TRUE(save_settings(settings_file_path(), s)); }
  AppSettings on_disk() { return load_settings().settings; }
};

TEST_F(BuildAppState, SetupFlagSettledOnlyWhenUnknown) {
  for (bool ready : {false, true}) {
    AppSettings s = default_settings();
    s.setup_completed.reset();
    // With the current version already recorded, the setup flag is the only thing left to settle,
    // and no update may be reported as pending.
    s.last_app_version = std::string(kAppVersion);
    write_settings(s);
    probe_answer_ = ready;
    probe_calls_ = 0;
    BuiltAppState built = build_app_state(options());
    EXPECT_EQ(probe_calls_, 1);
    EXPECT_EQ(on_disk().setup_completed, std::optional<bool>(ready));
    EXPECT_EQ(clone_app_settings(*built.state)->setup_completed, std::optional<bool>(ready));
    EXPECT_FALSE(built.state->post_update_pending->load());
  }
  // Known already (false): not examined again.
  probe_calls_ = 0;
  // The probe would now say true, so a stored false that survives shows that its answer was not
  // used.
  probe_answer_ = true;
  AppSettings s = on_disk();
  s.setup_completed = false;
  write_settings(s);
  build_app_state(options());
  EXPECT_EQ(probe_calls_, 0);
  EXPECT_EQ(on_disk().setup_completed, std::optional<bool>(false));
}

TEST_F(BuildAppState, VersionChangeIsRecordedOnce) {
  AppSettings s = default_settings();
  // Has to differ from kAppVersion for the first start to count as an update.
  s.last_app_version = "0.3.9";
  s.mcp_enabled = true;
  s.mcp_port = 18001;
  write_settings(s);
  BuiltAppState first = build_app_state(options());
  EXPECT_TRUE(first.state->post_update_pending->load());
  EXPECT_EQ(on_disk().last_app_version, std::optional<std::string>(std::string(kAppVersion)));
  EXPECT_TRUE(first.agent_auto_start);
  EXPECT_EQ(first.agent_port, 18001);

  // Taken after the first start has saved the new version, so that any write by the second start
  // would move it.
  const auto stamp = fs::last_write_time(settings_file_path());
  BuiltAppState second = build_app_state(options());
  EXPECT_FALSE(second.state->post_update_pending->load());
  EXPECT_EQ(fs::last_write_time(settings_file_path()), stamp);  // an ordinary start writes nothing
}

TEST_F(BuildAppState, UnwritableFileWarnsAndKeepsValuesInMemory) {
  AppSettings s = default_settings();
  s.setup_completed.reset();
  write_settings(s);
  // A folder where the temporary file belongs makes both saves fail while the settings file itself
  // stays readable. The entry inside keeps it from being removed as an empty folder.
  fs::create_directories(fs::path(settings_file_path().string() + ".tmp") / "x");
  probe_answer_ = true;
  testing::LogCapture log("lib");
  BuiltAppState built = build_app_state(options());
  auto lines = log.lines();
  // Stops the test before the lines are indexed; the flag's warning is expected ahead of the
  // version's.
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_THAT(lines[0], HasSubstr("warning could not save the setup flag: Is a directory"));
  EXPECT_THAT(lines[1], HasSubstr("warning could not save the app version: Is a directory"));
  AppSettings memory = clone_app_settings(*built.state).value();
  EXPECT_EQ(memory.setup_completed, std::optional<bool>(true));
  EXPECT_EQ(memory.last_app_version, std::optional<std::string>(std::string(kAppVersion)));
  EXPECT_TRUE(built.state->post_update_pending->load());
  EXPECT_EQ(on_disk().setup_completed, std::nullopt);  // the next start tries again
}

TEST_F(BuildAppState, UnreadableOrUnbackedFileIsNeverOverwritten) {
  // A folder in the file's place: defaults for this run, nothing written.
  fs::create_directories(settings_file_path() / "keep");
  BuiltAppState built = build_app_state(options());
  EXPECT_EQ(built.settings_outcome, SettingsLoadOutcome::unreadable);
  EXPECT_TRUE(fs::is_directory(settings_file_path() / "keep"));
  EXPECT_TRUE(built.state->post_update_pending->load());
  EXPECT_EQ(clone_app_settings(*built.state)->last_app_version,
            std::optional<std::string>(std::string(kAppVersion)));
  // The settings path must be the sole entry, so a backup or temporary file left beside it would
  // fail the test.
  EXPECT_THAT(std::vector<fs::path>(fs::directory_iterator(home_.data_folder()), {}),
              ElementsAre(settings_file_path()));
}

TEST_F(BuildAppState, NewInstallationStartsWithTheWizard) {
  BuiltAppState built = build_app_state(options());
  EXPECT_EQ(built.settings_outcome, SettingsLoadOutcome::created);
  EXPECT_EQ(probe_calls_, 0);  // the default record knows: false
  AppSettings disk = on_disk();
  // A stored false is a known answer, unlike an empty optional, which would have the probe asked.
  EXPECT_EQ(disk.setup_completed, std::optional<bool>(false));
  EXPECT_EQ(disk.last_app_version, std::optional<std::string>(std::string(kAppVersion)));
  EXPECT_FALSE(built.agent_auto_start);
  EXPECT_EQ(built.agent_port, 17860);
  EXPECT_FALSE(built.state->engine_runtime->engine_job_active());
}

}  // namespace
}  // namespace zorvane
