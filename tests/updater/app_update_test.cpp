// The updater service's phases, status and events, driven through a
// stand-in updater component.

#include "updater/app_update.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "support/fixed_clock.h"
#include "support/log_capture.h"
#include "support/recording_event_sink.h"
#include "support/scoped_env.h"
#include "updater/update_address.h"

namespace zorvane::updater {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

// Scripted answers, shared with the component built for each request.
struct Script {
  // Held by the component while it counts calls and hands out answers. The hook and the chunks are
  // used outside it.
  std::mutex mutex;
  // The default is a successful check that found no release, which leads to the idle phase.
  Result<std::optional<ReleaseHandle>> check_answer = std::optional<ReleaseHandle>();
  // Pairs of a chunk's own length and the declared total; an empty total means the server gave no
  // length.
  std::vector<std::pair<std::uint64_t, std::optional<std::uint64_t>>> chunks;
  Result<UpdatePackage> download_answer = std::make_shared<const PackageFile>("package");
  // Failure is the default because an install that works would not return to the caller: it
  // replaces the running program.
  Status install_answer = fail("exec failed");
  // Runs inside the check, which lets a test hold one open and look at the updater meanwhile.
  std::function<void()> during_check;
  int checks = 0, downloads = 0, installs = 0;
  // Receives the path of the package passed to install, not the contents of a file.
  std::string installed_bytes;
};

// Holds no state of its own. A new one is built per request, so whatever must outlast a request,
// such as the counters, lives in the shared script.
class FakeComponent final : public UpdaterComponent {
 public:
  explicit FakeComponent(std::shared_ptr<Script> s) : s_(std::move(s)) {}
  Result<std::optional<ReleaseHandle>> check() override {
    // Called before the lock is taken, so a hook that blocks does not hold the mutex.
    if (s_->during_check) s_->during_check();
    std::lock_guard lock(s_->mutex);
    ++s_->checks;
    return s_->check_answer;
  }
  Result<UpdatePackage> download(const ReleaseHandle&, const Progress& progress) override {
    // Progress is reported before the answer is given, so even a download scripted to fail sends
    // its progress first.
    for (auto [chunk, total] : s_->chunks) progress(chunk, total);
    std::lock_guard lock(s_->mutex);
    ++s_->downloads;
    return s_->download_answer;
  }
  Status install(const ReleaseHandle&, const PackageFile& package) override {
    std::lock_guard lock(s_->mutex);
    ++s_->installs;
    s_->installed_bytes = package.path().string();
    return s_->install_answer;
  }

 private:
  std::shared_ptr<Script> s_;
};

ReleaseHandle release(std::string version) {
  ReleaseHandle r;
  r.version = std::move(version);
  r.url = "http://127.0.0.1:1/pkg.tar.gz";
  return r;
}

// The updater is declared last and therefore destroyed first, while the clock, gate, mutex and
// counters that its options point to still exist. Keep it last when adding members.
struct UpdaterFixture : ::testing::Test {
  testing::ScopedEnv env;
  std::shared_ptr<testing::RecordingEventSink> events =
      std::make_shared<testing::RecordingEventSink>();
  std::shared_ptr<Script> script = std::make_shared<Script>();
  testing::FixedClock clock;
  // The flag inside is reached through a pointer, so the copy given to the updater and this one
  // see the same value. Tests use that to watch the flag and to set it from outside.
  handles::WorkGate gate;
  handles::ActiveWorkCounts busy;
  std::mutex busy_mutex;
  int windows_shown = 0;
  std::unique_ptr<AppUpdater> updater;

  void SetUp() override {
    // An address left in the environment would override the configured endpoint and change the
    // status fields under test.
    env.unset("ZORVANE_UPDATE_BASE_URL");
    make("0.2.1");
  }
  // Replaces the updater with one that has no check or package behind it, while the sink, gate and
  // script carry over. Events from before the call therefore stay in phases().
  void make(std::string floor) {
    AppUpdaterOptions o;
    o.current_version = "0.4.0";
    o.configured_endpoint = "https://downloads.example/latest.json";
    o.public_key = "a key the stand-in component never reads";
    // Does nothing, so a check cannot replace the floor chosen by the test.
    o.sync_manifest = [](AppUpdater&) {};
    o.gate = gate;
    o.catalog = embedded_catalog_state();
    o.catalog.effective_floor = std::move(floor);
    o.app.events = events;
    o.busy_work = [this] {
      std::lock_guard lock(busy_mutex);
      return busy;
    };
    o.make_component =
        [this](const UpdaterComponentSettings&) -> Result<std::unique_ptr<UpdaterComponent>> {
      return std::make_unique<FakeComponent>(script);
    };
    o.show_windows = [this] { ++windows_shown; };
    o.clock = &clock;
    updater = std::make_unique<AppUpdater>(std::move(o));
    // Applies the floor to the gate straight away, since the forced floor test reads it without
    // running a check.
    updater->refresh_forced_flag();
  }
  // The phases the "updater-status" events carried, in order.
  std::vector<std::string> phases() const {
    std::vector<std::string> out;
    for (const auto& e : events->named("updater-status")) {
      auto v = json::parse(e.payload);
      const json::Value& phase = *v->find("phase");
      // The event nests the name: an outer phase object holds an inner phase key, joined by a
      // percent while downloading.
      std::string text = phase.find("phase")->as_string();
      if (const json::Value* p = phase.find("percent")) text += " " + json::write_compact(*p);
      out.push_back(text);
    }
    return out;
  }
  static std::string phase_of(const AppUpdateStatus& s) {
    return std::string(json::enum_name(s.phase.phase));
  }
};

TEST_F(UpdaterFixture, StatusJsonKeysAndForms) {
  script->check_answer = std::optional(release("0.5.0"));
  // These milliseconds are 03:04:05.120 UTC on 2 January 2026. The fraction appears in the text
  // because it is not zero; the whole-second value further down prints without one.
  clock.set(std::chrono::system_clock::time_point(std::chrono::milliseconds(1767323045120)));
  updater->check_for_updates();
  // The blockers in the status are the ones passed in here, not those from the busy_work callback.
  AppUpdateStatus status = updater->updater_status({{handles::BusyKind::render_jobs, 2}});
  EXPECT_EQ(json::to_compact(status),
            "{\"currentVersion\":\"0.4.0\",\"lastCheckedAt\":\"2026-01-02T03:04:05.120+00:00\","
            "\"available\":{\"version\":\"0.5.0\",\"notes\":\"\",\"date\":null},"
            "\"phase\":{\"phase\":\"available\"},\"forced\":false,\"forceUpdateBelow\":\"0.2.1\","
            "\"blockers\":[{\"kind\":\"renderJobs\",\"count\":2}],\"catalogSource\":\"embedded\","
            "\"manualDownloadUrl\":\"" +
                std::string(kBuiltInUpdateBase) +
                "/Zorvane-AI-Studio-linux-x86_64.tar.gz\",\"lastCheckError\":null,"
                "\"baseUrlOverride\":null,\"updatesEnabled\":true}");

  EXPECT_EQ(json::to_compact(UpdatePhase::downloading(37)),
            "{\"phase\":\"downloading\",\"percent\":37.0}");
  EXPECT_EQ(json::to_compact(UpdatePhase::failed("x")), "{\"phase\":\"error\",\"message\":\"x\"}");
  EXPECT_EQ(debug_form(UpdatePhase::downloading(42)), "Downloading { percent: 42.0 }");
  EXPECT_EQ(format_status_time(json::DateTime(std::chrono::seconds(1767323045))),
            "2026-01-02T03:04:05+00:00");

  // Set after the updater was built, yet the next status reflects it, so the override is read at
  // each status call. The trailing slash is dropped before file names are appended.
  env.set("ZORVANE_UPDATE_BASE_URL", "http://127.0.0.1:9/");
  status = updater->updater_status({});
  EXPECT_EQ(status.base_url_override, "http://127.0.0.1:9");
  EXPECT_EQ(status.manual_download_url, "http://127.0.0.1:9/Zorvane-AI-Studio-linux-x86_64.tar.gz");
}

TEST_F(UpdaterFixture, ReleaseWithNotesAndDate) {
  ReleaseHandle r = release("0.5.0");
  r.notes = "Faster previews";
  // Noon at +07:00 is 05:00 UTC, the form in which the status reports it.
  r.date = *json::parse_datetime("2026-03-01T12:00:00+07:00");
  script->check_answer = std::optional(r);
  const AppUpdateStatus status = updater->check_for_updates();
  EXPECT_EQ(status.available,
            (ReleaseInfo{"0.5.0", "Faster previews", "2026-03-01T05:00:00+00:00"}));
}

// The running version is 0.4.0. A floor of 0.5.0 is above it and forces the update, an equal or
// lower floor does not, and text that is no version forces nothing. The forced case runs first, so
// the later ones also show the shared gate opening again.
TEST_F(UpdaterFixture, ForcedFloorClosesTheGate) {
  struct Case {
    const char* floor;
    bool forced;
  } cases[] = {{"0.5.0", true}, {"0.4.0", false}, {"0.2.1", false}, {"next", false}};
  for (const Case& c : cases) {
    make(c.floor);
    EXPECT_EQ(updater->updater_status({}).forced, c.forced) << c.floor;
    auto allowed = handles::check_new_work_allowed(gate);
    EXPECT_EQ(allowed.has_value(), !c.forced) << c.floor;
    if (!allowed) {
      EXPECT_EQ(allowed.error(), handles::kUpdateInstallingText);
    }
  }
}

TEST_F(UpdaterFixture, CheckResultsMoveThePhase) {
  // Found, then the check fails: the release stays known.
  script->check_answer = std::optional(release("0.5.0"));
  EXPECT_EQ(phase_of(updater->check_for_updates()), "available");
  script->check_answer = fail("GET feed: HTTP 503 Service Unavailable");
  AppUpdateStatus s = updater->check_for_updates();
  EXPECT_EQ(phase_of(s), "available");
  EXPECT_EQ(s.last_check_error, "GET feed: HTTP 503 Service Unavailable");

  // Downloaded, then a failing check: still ready to install.
  script->check_answer = std::optional(release("0.5.0"));
  updater->check_for_updates();
  // With a release known but no package yet, this call downloads and stops there. Installing takes
  // a second call.
  EXPECT_EQ(phase_of(updater->install_update()), "readyToInstall");
  script->check_answer = fail("offline");
  s = updater->check_for_updates();
  EXPECT_EQ(phase_of(s), "readyToInstall");
  EXPECT_EQ(s.last_check_error, "offline");

  // The same version keeps the package; a newer one drops it.
  script->check_answer = std::optional(release("0.5.0"));
  EXPECT_EQ(phase_of(updater->check_for_updates()), "readyToInstall");
  script->check_answer = std::optional(release("0.6.0"));
  s = updater->check_for_updates();
  EXPECT_EQ(phase_of(s), "available");
  EXPECT_EQ(s.available->version, "0.6.0");

  // Nothing found: everything known is forgotten.
  script->check_answer = std::optional<ReleaseHandle>();
  s = updater->check_for_updates();
  EXPECT_EQ(phase_of(s), "idle");
  EXPECT_FALSE(s.available);
  // With the release and package forgotten, an install request has nothing to act on and stays
  // idle.
  EXPECT_EQ(phase_of(updater->install_update()), "idle");

  // A first check that fails with nothing known shows the error.
  make("0.2.1");
  script->check_answer = fail("offline");
  s = updater->check_for_updates();
  // The error becomes the phase only because no release or package was there to fall back on. In
  // the earlier failures it went into last_check_error alone.
  EXPECT_EQ(s.phase, UpdatePhase::failed("offline"));
}

TEST_F(UpdaterFixture, ResultArrivingAfterThePhaseMovedOnOnlyStampsTheTime) {
  testing::LogCapture log("updater");
  // Puts the updater in the state it would have if a download had started while the check was
  // still waiting for its answer.
  updater->set_update_phase(UpdatePhase::downloading(5));
  // An empty error and a found release: a successful result that would normally move the phase to
  // available.
  updater->apply_check_result({std::nullopt, release("0.9.0")});
  const AppUpdateStatus s = updater->updater_status({});
  EXPECT_EQ(s.phase, UpdatePhase::downloading(5));
  EXPECT_FALSE(s.available);
  EXPECT_TRUE(s.last_checked_at);
  EXPECT_THAT(log.lines(), ElementsAre("info update check result dropped: phase is now "
                                       "Downloading { percent: 5.0 }"));
}

TEST_F(UpdaterFixture, OneCheckAtATime) {
  // The first promise tells the test that the check is inside the component; the second keeps it
  // there until the test lets go.
  std::promise<void> entered, release_check;
  auto released = release_check.get_future().share();
  script->during_check = [&] {
    entered.set_value();
    released.wait();
  };
  std::thread first([&] { updater->check_for_updates(); });
  // Without this wait the second check could run first, and nothing would be in progress for it to
  // meet.
  entered.get_future().wait();
  // Returns at once with the current phase. Had it started a check of its own, the hook would have
  // set the first promise twice, which throws.
  const AppUpdateStatus during = updater->check_for_updates();
  EXPECT_EQ(phase_of(during), "checking");
  script->during_check = nullptr;
  release_check.set_value();
  // The counter is read below without the lock, so the thread must have ended by then.
  first.join();
  EXPECT_EQ(script->checks, 1);
  EXPECT_EQ(phases(), (std::vector<std::string>{"checking", "idle"}));
}

TEST_F(UpdaterFixture, InstallDownloadsFirstThenWaitsForWorkToEnd) {
  EXPECT_EQ(phase_of(updater->install_update()), "idle");  // nothing found yet
  EXPECT_TRUE(events->named("updater-status").empty());

  script->check_answer = std::optional(release("0.5.0"));
  updater->check_for_updates();
  // The running sums are 10, 11, 500 and 1000 of 1000. The second is still 1 percent when rounded
  // down, so it sends no event, and the list below shows 1, 50 and 100 after the opening 0.
  script->chunks = {{10, 1000}, {1, 1000}, {489, 1000}, {500, 1000}};
  EXPECT_EQ(phase_of(updater->install_update()), "readyToInstall");
  EXPECT_EQ(script->installs, 0);
  EXPECT_EQ(phases(),
            (std::vector<std::string>{"checking", "available", "downloading 0.0", "downloading 1.0",
                                      "downloading 50.0", "downloading 100.0", "readyToInstall"}));

  {
    std::lock_guard lock(busy_mutex);
    busy = {{handles::BusyKind::render_jobs, 1}};
  }
  // The package is ready but a render is running, so the call reports the blocker and leaves both
  // the phase and the install flag alone.
  AppUpdateStatus s = updater->install_update();
  EXPECT_EQ(phase_of(s), "readyToInstall");
  EXPECT_EQ(s.blockers, (handles::ActiveWorkCounts{{handles::BusyKind::render_jobs, 1}}));
  EXPECT_FALSE(gate.update_installing->load());
  EXPECT_EQ(script->installs, 0);

  {
    std::lock_guard lock(busy_mutex);
    busy.clear();
  }
  testing::LogCapture log("updater");
  s = updater->install_update();
  EXPECT_EQ(script->installs, 1);
  EXPECT_EQ(script->installed_bytes, "package");
  EXPECT_EQ(s.phase, UpdatePhase::failed("exec failed"));
  // A failed hand-over brings the windows back and releases the flag, so the user can go on
  // working.
  EXPECT_EQ(windows_shown, 1);
  EXPECT_FALSE(gate.update_installing->load());
  EXPECT_THAT(log.lines(), ElementsAre("warning update install failed: exec failed"));

  // The package stayed: the next request installs again without a download.
  script->install_answer = {};
  s = updater->install_update();
  EXPECT_EQ(script->downloads, 1);
  EXPECT_EQ(script->installs, 2);
  // An installer that reports success and still returns counts as a failure, because the program
  // should have been replaced by then.
  EXPECT_EQ(s.phase, UpdatePhase::failed("the installer finished without restarting Zorvane"));
}

TEST_F(UpdaterFixture, FailedDownloadDropsThePackage) {
  script->check_answer = std::optional(release("0.5.0"));
  updater->check_for_updates();
  script->chunks = {{100, std::nullopt}, {100, std::nullopt}};  // no declared length
  script->download_answer = fail("signature verification failed: the signature does not match");
  AppUpdateStatus s = updater->install_update();
  EXPECT_EQ(s.phase,
            UpdatePhase::failed("signature verification failed: the signature does not match"));
  EXPECT_EQ(phases().back(), "error");
  // Without a declared length no percentage can be worked out, so the value stays at zero while
  // the chunks arrive.
  EXPECT_EQ(phases()[phases().size() - 2], "downloading 0.0");

  script->download_answer = std::make_shared<const PackageFile>("good");
  // The release is still known after the error, so a retry needs no new check. It does need a new
  // download, as the count of two shows.
  EXPECT_EQ(phase_of(updater->install_update()), "readyToInstall");
  EXPECT_EQ(script->downloads, 2);
}

TEST_F(UpdaterFixture, InstallFlagTakenElsewhereChangesNothing) {
  script->check_answer = std::optional(release("0.5.0"));
  updater->check_for_updates();
  updater->install_update();
  // Stands for another holder of the flag. The updater must neither install nor clear a flag it
  // did not set, so the phase, the events and the flag stay as they were.
  gate.update_installing->store(true);
  const std::size_t before = events->named("updater-status").size();
  EXPECT_EQ(phase_of(updater->install_update()), "readyToInstall");
  EXPECT_EQ(script->installs, 0);
  EXPECT_EQ(events->named("updater-status").size(), before);
  EXPECT_TRUE(gate.update_installing->load());
}

TEST_F(UpdaterFixture, UnusableEndpointOverride) {
  env.set("ZORVANE_UPDATE_BASE_URL", "not an address");
  const AppUpdateStatus s = updater->check_for_updates();
  EXPECT_EQ(s.last_check_error,
            "update endpoint not an address/latest.json: relative URL without a base");
  // The address is rejected before the component is asked, so its counter never moves.
  EXPECT_EQ(script->checks, 0);
}

}  // namespace
}  // namespace zorvane::updater
