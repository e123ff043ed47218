/*
 * Checks the periodic telemetry tick, which first gives an idle engine back and then sends a
 * sample. The first tests replace the engine with a fake slot, reach it through the loop's hooks
 * and read the outcome from a recording event sink. They call a single tick directly, so the order
 * of events can be compared exactly, while the timer tests wait for recorded events. The later
 * tests use hooks bound to real application state and the backend that starts the loop.
 */
#include "app/telemetry_loop.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <mutex>

#include "support/recording_event_sink.h"
#include "support/temp_home.h"

namespace zorvane {
namespace {

using testing::RecordedEvent;

// An engine slot reduced to what the guard reads.
struct FakeSlot {
  // Taken by the two methods that the hooks call. The tests write the fields without it, which
  // relies on no tick being in progress at that moment.
  std::mutex mutex;
  bool holds_engine = false;
  bool job_running = false;
  std::uint64_t idle_secs = 0;
  int releases = 0;
  // Counts refused requests too, so a test can tell a slot that was not asked from one that said
  // no.
  int release_checks = 0;

  bool release_if_idle(std::uint64_t limit) {
    std::lock_guard lock(mutex);
    ++release_checks;
    // The limit is inclusive: with a limit of 120, 119 idle seconds keep the engine and 120
    // release it. Clearing holds_engine makes the next request return false, so one idle spell
    // gives one release.
    if (!holds_engine || job_running || idle_secs < limit) return false;
    holds_engine = false;
    ++releases;
    return true;
  }
  bool active() {
    std::lock_guard lock(mutex);
    return holds_engine;
  }
};

class TelemetryLoopTest : public ::testing::Test {
 protected:
  FakeSlot slot_;
  // Atomic, like the flag below, because hooks of a timed loop can read it away from the test's
  // thread.
  std::atomic<std::uint64_t> limit_{120};
  std::atomic<bool> sampling_fails_{false};
  std::shared_ptr<testing::RecordingEventSink> events_ =
      std::make_shared<testing::RecordingEventSink>();
  std::unique_ptr<runtime::WorkerPool> blocking_ = runtime::make_blocking_pool();

  // The hooks capture the fixture by pointer and read its members at call time, so a change to a
  // member takes effect at the next tick. A loop holding them must end before the fixture does.
  app::TelemetryLoopHooks hooks() {
    app::TelemetryLoopHooks h;
    h.idle_limit_secs = [this] { return limit_.load(); };
    h.release_if_idle = [this](std::uint64_t limit) { return slot_.release_if_idle(limit); };
    h.engine_active = [this] { return slot_.active(); };
    h.sample = [this](bool active) -> std::optional<std::string> {
      if (sampling_fails_) return std::nullopt;
      return std::string(R"({"activeEngineRunning":)") + (active ? "true" : "false") + "}";
    };
    return h;
  }
  void tick() { app::TelemetryLoop::tick(hooks(), handles::AppHandle{events_}, *blocking_); }
};

TEST_F(TelemetryLoopTest, IdleEngineIsReleasedOnceThenReportedInactive) {
  slot_.holds_engine = true;
  slot_.idle_secs = 119;
  tick();
  EXPECT_THAT(events_->events(), ::testing::ElementsAre(RecordedEvent{
                                     "live-telemetry", R"({"activeEngineRunning":true})"}));
  events_->clear();
  slot_.idle_secs = 120;
  // The first tick releases before it samples, so its own sample already says false. The second
  // finds nothing to release and sends just a sample: three events in all.
  tick();
  tick();
  EXPECT_THAT(
      events_->events(),
      ::testing::ElementsAre(RecordedEvent{"guardrail-auto-unloaded", "true"},
                             RecordedEvent{"live-telemetry", R"({"activeEngineRunning":false})"},
                             RecordedEvent{"live-telemetry", R"({"activeEngineRunning":false})"}));
  EXPECT_EQ(slot_.releases, 1);
}

TEST_F(TelemetryLoopTest, GuardOffRunningJobAndEmptySlotNeverRelease) {
  slot_.holds_engine = true;
  slot_.idle_secs = 1'000'000;
  // A limit of 0 switches the guard off, although the slot has been idle for far longer than any
  // limit used here.
  limit_ = 0;
  tick();
  EXPECT_EQ(slot_.release_checks, 0);  // the guard is off: the slot is not even asked

  limit_ = 10;
  slot_.job_running = true;
  tick();
  slot_.job_running = false;
  slot_.holds_engine = false;
  tick();
  EXPECT_EQ(slot_.releases, 0);
  EXPECT_TRUE(events_->named("guardrail-auto-unloaded").empty());
  // Three ticks, three samples: not releasing does not hold back the telemetry.
  EXPECT_EQ(events_->named("live-telemetry").size(), 3u);
}

TEST_F(TelemetryLoopTest, FailedSampleSendsNothing) {
  sampling_fails_ = true;
  tick();
  EXPECT_TRUE(events_->events().empty());
}

TEST_F(TelemetryLoopTest, TimerTicksAtOnceAndThenPeriodically) {
  {
    // The inner block destroys the loop, which has to stop the timer before the count below is
    // taken.
    app::TelemetryLoop loop(hooks(), handles::AppHandle{events_}, *blocking_,
                            std::chrono::milliseconds(10));
    EXPECT_TRUE(events_->wait_for("live-telemetry", 3));
  }
  const std::size_t after_stop = events_->named("live-telemetry").size();
  // Five periods of 10 ms, long enough for a timer that kept running to show up in the count.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(events_->named("live-telemetry").size(), after_stop);
}

}  // namespace
}  // namespace zorvane

namespace zorvane {
namespace {

TEST(TelemetryHooks, ReadTheStateAndNeverEndARunningJob) {
  testing::TempHome home;
  auto state = app::build_app_state().state;
  auto hooks =
      app::telemetry_hooks_for(state, [](bool) { return std::optional<std::string>("{}"); });
  EXPECT_EQ(hooks.idle_limit_secs(), 180u);
  {
    auto settings = state->settings->lock();
    (*settings)->idle_unload_secs = 7;
  }
  EXPECT_EQ(hooks.idle_limit_secs(), 7u);
  state->settings->poison();
  // A poisoned settings lock yields a fixed limit instead of an error, so the guard keeps working.
  EXPECT_EQ(hooks.idle_limit_secs(), app::kFallbackIdleLimitSecs);

  EXPECT_FALSE(hooks.engine_active());
  // A limit of 0 is met by any idle time, so the refusal comes from there being no engine.
  EXPECT_FALSE(hooks.release_if_idle(0));  // nothing held

  // A real process, so that try_wait below can show that the refused release left it alive.
  auto run = platform::spawn_in_new_job({.program = "sleep", .args = {"1000"}});
  ASSERT_TRUE(run);
  state->engine_runtime->set_engine_job(std::move(run->second));
  EXPECT_TRUE(hooks.engine_active());
  EXPECT_FALSE(hooks.release_if_idle(0));  // a job runs: never released
  EXPECT_TRUE(hooks.engine_active());
  EXPECT_FALSE(run->first.try_wait().has_value());
  EXPECT_EQ(engine::panic_release_resources(*state->engine_runtime), true);
}

}  // namespace
}  // namespace zorvane

#include "app/backend.h"

namespace zorvane {
namespace {

TEST(BackendTelemetry, LoopSendsSamplesOfTheState) {
  testing::TempHome home;
  auto events = std::make_shared<testing::RecordingEventSink>();
  app::Backend backend(handles::AppHandle{events});
  backend.start_telemetry_loop(
      [](bool active) -> std::optional<std::string> { return active ? "1" : "0"; },
      std::chrono::milliseconds(5));
  // This call passes no sampler. The payload checked below still comes from the first one, which
  // gives "0" because no engine is active.
  backend.start_telemetry_loop();  // a second start does nothing
  ASSERT_TRUE(events->wait_for("live-telemetry", 2));
  EXPECT_EQ(events->named("live-telemetry")[0].payload, "0");
}

}  // namespace
}  // namespace zorvane
