// The shared set-up of the queue's run tests: a studio on disk, a fake
// tier-S machine, the stand-in engine at full speed, a fixed clock and
// predictable job ids, and a recording of every event.
#pragma once

#include <gtest/gtest.h>

#include <memory>

#include "engine/engine_job_slot.h"
#include "queue/deletion.h"
#include "queue/submission.h"
#include "runner/studio.h"
#include "support/fake_gpu.h"
#include "support/fixed_clock.h"
#include "support/recording_event_sink.h"
#include "support/scoped_env.h"
#include "support/sequence_uuid_source.h"

namespace zorvane::testing {

class JobTestBase : public ::testing::Test {
 public:
  JobTestBase() : machine_(FakeMachine::tier_s()) {
    env_.set("PELLUM_STANDIN_FRAME_MS", "0").set("PELLUM_STANDIN_RECORD", record_file().string());
  }
  ~JobTestBase() override {
    // Nothing of this test may still run when its folders go away.
    eventually([&] { return !queue_.current_job() && !queue_.run_permit().is_held(); });
  }

  static queue::SubmitRenderInput input(queue::StudioMode mode, std::uint32_t seconds = 1) {
    queue::SubmitRenderInput in;
    in.mode = mode;
    in.prompt = "a red fox in the snow";
    in.width = 128;
    in.height = 128;
    in.duration_secs = seconds;
    return in;
  }

  queue::SubmissionServices services() {
    return queue::SubmissionServices{.slot = slot_,
                                     .app = handles::AppHandle{events_},
                                     .events = std::nullopt,
                                     .pool = nullptr,
                                     .clock = &clock_,
                                     .uuids = &uuids_};
  }

  Result<queue::RenderJobRecord> submit(const queue::SubmitRenderInput& in) {
    return queue::submit_render_job_impl(queue_, in, studio_.snapshot(), services());
  }

  std::filesystem::path record_file() const { return studio_.root() / "standin-runs.txt"; }

  Studio studio_;
  ScopedFakeMachine machine_;
  ScopedEnv env_;
  FixedClock clock_;  // 2026-01-02T03:04:05Z
  SequenceUuidSource uuids_;
  std::shared_ptr<RecordingEventSink> events_ = std::make_shared<RecordingEventSink>();
  std::shared_ptr<engine::EngineJobSlot> slot_ = std::make_shared<engine::EngineJobSlot>();
  queue::JobQueue queue_ = studio_.open_queue();
};

}  // namespace zorvane::testing
