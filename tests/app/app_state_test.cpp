/*
 * Checks how start-up turns the settings file into application state: which fields it settles,
 * when it writes them back, and what happens when the file cannot be read or saved. The fixture
 * tests prepare a settings file under a temporary home, call build_app_state, then compare the
 * state in memory with a fresh load from disk. A counting probe replaces the examination of
 * installed files, so a test can tell whether it ran. The later tests run setup_done_from_disk on
 * real folder trees and count the busy work of a freshly built state.
 */
#include "app/app_state.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>

#include "config/atomic_save.h"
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

  // The lambda captures this and reads probe_answer_ when it is called, so a test may set the
  // answer after taking the options. The options must not be used after the fixture is gone.
  app::AppStateOptions options() {
    app::AppStateOptions o;
    o.setup_already_done = [this](const config::AppSettings&) {
      ++probe_calls_;
      return probe_answer_;
    };
    return o;
  }
  // ASSERT_TRUE needs a function that returns void, and it leaves only this helper: after a failed
  // save the test is marked failed but its body goes on.
  void write_settings(const config::AppSettings& s) {
    ASSERT_TRUE(config::save_settings(config::settings_file_path(), s));
  }
  // Loads afresh on each call, so it shows what was really saved and not what a built state holds
  // in memory.
  config::AppSettings on_disk() { return config::load_settings().settings; }
};

TEST_F(BuildAppState, SetupFlagSettledOnlyWhenUnknown) {
  for (bool ready : {false, true}) {
    config::AppSettings s = config::default_settings();
    s.setup_completed.reset();
    // With the running version already recorded, the setup flag is the one thing left to settle,
    // and post_update_pending must stay false.
    s.last_app_version = std::string(app::kAppVersion);
    write_settings(s);
    probe_answer_ = ready;
    probe_calls_ = 0;
    app::BuiltAppState built = app::build_app_state(options());
    EXPECT_EQ(probe_calls_, 1);
    EXPECT_EQ(on_disk().setup_completed, std::optional<bool>(ready));
    EXPECT_EQ(app::clone_app_settings(*built.state)->setup_completed, std::optional<bool>(ready));
    EXPECT_FALSE(built.state->post_update_pending->load());
  }
  // Known already (false): not examined again.
  probe_calls_ = 0;
  // The answer is the opposite of the stored false, so a probe that ran by mistake would show both
  // in the count and as true on disk.
  probe_answer_ = true;
  config::AppSettings s = on_disk();
  s.setup_completed = false;
  write_settings(s);
  app::build_app_state(options());
  EXPECT_EQ(probe_calls_, 0);
  EXPECT_EQ(on_disk().setup_completed, std::optional<bool>(false));
}

TEST_F(BuildAppState, VersionChangeIsRecordedOnce) {
  config::AppSettings s = config::default_settings();
  // Any recorded version other than kAppVersion counts as a change. The setup flag keeps its known
  // default, so the version is the only field this start has to write.
  s.last_app_version = "0.3.9";
  s.mcp_enabled = true;
  s.mcp_port = 18001;
  write_settings(s);
  app::BuiltAppState first = app::build_app_state(options());
  EXPECT_TRUE(first.state->post_update_pending->load());
  EXPECT_EQ(on_disk().last_app_version, std::optional<std::string>(std::string(app::kAppVersion)));
  EXPECT_TRUE(first.agent_auto_start);
  EXPECT_EQ(first.agent_port, 18001);

  // Taken after the first build has saved the version. The second build then finds it equal, so it
  // neither raises the flag nor touches the file.
  const auto stamp = fs::last_write_time(config::settings_file_path());
  app::BuiltAppState second = app::build_app_state(options());
  EXPECT_FALSE(second.state->post_update_pending->load());
  EXPECT_EQ(fs::last_write_time(config::settings_file_path()),
            stamp);  // an ordinary start writes nothing
}

TEST_F(BuildAppState, UnwritableFileWarnsAndKeepsValuesInMemory) {
  config::AppSettings s = config::default_settings();
  // Two things need saving here, the unknown flag and the version, hence the two warnings below,
  // the flag's first.
  s.setup_completed.reset();
  write_settings(s);
  // Must come after write_settings, which needs a working save. From here on saves to this path
  // fail with EISDIR, whose system text is the "Is a directory" in both warnings.
  config::ScopedSaveFault failing(config::settings_file_path(), EISDIR);
  probe_answer_ = true;
  testing::LogCapture log("lib");
  app::BuiltAppState built = app::build_app_state(options());
  auto lines = log.lines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_THAT(lines[0], HasSubstr("warning could not save the setup flag: Is a directory"));
  EXPECT_THAT(lines[1], HasSubstr("warning could not save the app version: Is a directory"));
  config::AppSettings memory = app::clone_app_settings(*built.state).value();
  EXPECT_EQ(memory.setup_completed, std::optional<bool>(true));
  EXPECT_EQ(memory.last_app_version, std::optional<std::string>(std::string(app::kAppVersion)));
  EXPECT_TRUE(built.state->post_update_pending->load());
  EXPECT_EQ(on_disk().setup_completed, std::nullopt);  // the next start tries again
}

TEST_F(BuildAppState, UnreadableOrUnbackedFileIsNeverOverwritten) {
  // A file that cannot be opened (a link to itself): defaults for this
  // run, nothing written.
  fs::create_directories(home_.data_folder());
  // The relative target is resolved in the link's own folder, so the link leads back to itself and
  // opening it fails, while the path still exists.
  fs::create_symlink("settings.json", config::settings_file_path());
  app::BuiltAppState built = app::build_app_state(options());
  EXPECT_EQ(built.settings_outcome, config::SettingsLoadOutcome::unreadable);
  // is_symlink looks at the link itself without following it. A save that renamed a new file over
  // the path would leave a regular file here.
  EXPECT_TRUE(fs::is_symlink(config::settings_file_path()));
  EXPECT_TRUE(built.state->post_update_pending->load());
  EXPECT_EQ(app::clone_app_settings(*built.state)->last_app_version,
            std::optional<std::string>(std::string(app::kAppVersion)));
  // The link is the only entry, so no temporary or backup file was left beside it either.
  EXPECT_THAT(std::vector<fs::path>(fs::directory_iterator(home_.data_folder()), {}),
              ElementsAre(config::settings_file_path()));
}

TEST_F(BuildAppState, NewInstallationStartsWithTheWizard) {
  app::BuiltAppState built = app::build_app_state(options());
  EXPECT_EQ(built.settings_outcome, config::SettingsLoadOutcome::created);
  EXPECT_EQ(probe_calls_, 0);  // the default record knows: false
  config::AppSettings disk = on_disk();
  EXPECT_EQ(disk.setup_completed, std::optional<bool>(false));
  EXPECT_EQ(disk.last_app_version, std::optional<std::string>(std::string(app::kAppVersion)));
  EXPECT_FALSE(built.agent_auto_start);
  EXPECT_EQ(built.agent_port, 17860);
  EXPECT_FALSE(built.state->engine_runtime->engine_job_active());
}

}  // namespace
}  // namespace zorvane

#include "catalog/embedded_manifest.h"
#include "models/resolver.h"

namespace zorvane {
namespace {

// Model files of one kind as the built-in catalogue names them, each just
// large enough to count as installed.
void place_models(const fs::path& models_dir, std::string_view kind, catalog::QuantVariant quant) {
  const catalog::RemoteManifest catalog = catalog::build_embedded_manifest();
  for (const std::string& id : catalog.features.at(std::string(kind))) {
    const catalog::ModelFileSpec* spec = catalog::find_model_spec(catalog, id, quant);
    ASSERT_NE(spec, nullptr) << id;
    const fs::path file = models::model_file_path(models_dir, *spec);
    fs::create_directories(file.parent_path());
    std::ofstream(file).close();
    // resize_file does not create files, so the empty file is made and closed first and then
    // stretched to the minimum size without writing real model data.
    fs::resize_file(file, models::kInstalledMinBytes);
  }
}

// The folder name, the program inside it and the active version in the JSON file must all agree on
// 0.5.25. A file made by ofstream has no execute bit, so owner_all adds it.
void install_engine(const fs::path& engines_dir) {
  fs::create_directories(engines_dir / "pellum-0.5.25" / "bin");
  std::ofstream(engines_dir / "pellum-0.5.25" / "bin" / "pellum") << "#!/bin/sh\n";
  fs::permissions(engines_dir / "pellum-0.5.25" / "bin" / "pellum", fs::perms::owner_all);
  std::ofstream(engines_dir / "active_engines.json") << R"({"activePellumVersion":"0.5.25"})";
}

TEST(SetupDoneFromDisk, NeedsTheEngineAndOneVideoOrImageKind) {
  testing::TempHome home;
  struct Case {
    const char* what;
    bool engine;
    std::vector<std::pair<std::string_view, catalog::QuantVariant>> kinds;
    bool done;
  };
  // An engine with h3_image or fl2va is enough, even when h3_image is there only as Nvfp4. Upscale
  // and ideogram_image do not count, and the last row has three kinds of models but no engine, so
  // it is still not done.
  const Case cases[] = {
      {"engine, upscale models only", true, {{"upscale", catalog::QuantVariant::Int4}}, false},
      {"engine, ideogram and upscale",
       true,
       {{"ideogram_image", catalog::QuantVariant::Int4}, {"upscale", catalog::QuantVariant::Int4}},
       false},
      {"engine, h3_image in nvfp4 only", true, {{"h3_image", catalog::QuantVariant::Nvfp4}}, true},
      {"engine, fl2va", true, {{"fl2va", catalog::QuantVariant::Int4}}, true},
      {"no engine, every kind",
       false,
       {{"ref2va", catalog::QuantVariant::Int4},
        {"fl2va", catalog::QuantVariant::Int4},
        {"h3_image", catalog::QuantVariant::Int4}},
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    config::AppSettings s = config::default_settings();
    // Each case has its own tree, named after its description, so models placed for one row cannot
    // make a later row pass.
    s.models_dir = home.root() / c.what / "models";
    s.engines_dir = home.root() / c.what / "engines";
    fs::create_directories(s.engines_dir);
    if (c.engine) install_engine(s.engines_dir);
    for (const auto& [kind, quant] : c.kinds) place_models(s.models_dir, kind, quant);
    EXPECT_EQ(app::setup_done_from_disk(s), c.done);
  }
}

}  // namespace
}  // namespace zorvane

namespace zorvane {
namespace {

TEST(SnapshotBusyWork, CountsJobsUpscalesTheSlotAndTheGate) {
  testing::TempHome home;
  auto state = app::build_app_state().state;
  EXPECT_TRUE(app::snapshot_busy_work(*state).empty());

  auto job = [](queue::JobStatus status, std::optional<std::string> upscale = std::nullopt) {
    queue::RenderJobRecord r;
    r.status = status;
    r.upscale_state = std::move(upscale);
    return r;
  };
  {
    // The inner block releases the lock before snapshot_busy_work counts the same jobs.
    auto jobs = state->queue->jobs().lock();
    ASSERT_TRUE(jobs);
    **jobs = {job(queue::JobStatus::queued), job(queue::JobStatus::queued),
              job(queue::JobStatus::running), job(queue::JobStatus::completed, "queued")};
  }
  state->work_gate.models_relocating->store(true);
  // Two queued jobs and one running make 3 render jobs. The completed one counts only for its
  // queued upscale, and the raised gate flag adds 1. Kinds with nothing to count are left out, as
  // the empty snapshot above shows.
  EXPECT_EQ(app::snapshot_busy_work(*state),
            (handles::ActiveWorkCounts{{handles::BusyKind::render_jobs, 3},
                                       {handles::BusyKind::upscales, 1},
                                       {handles::BusyKind::models_relocation, 1}}));
  // The queue shares the state's gate.
  EXPECT_TRUE(state->queue->gate().models_relocating->load());
}

}  // namespace
}  // namespace zorvane
