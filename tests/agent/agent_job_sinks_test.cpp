/*
 * Drives the job event sinks with a recording sink in place of the front end and compares the
 * recorded names and JSON payloads. One record and two log lines go through first, in order; then
 * a copied log sink is called from four threads after its pair was replaced.
 */
#include "agent/job_sinks.h"

#include <gtest/gtest.h>

#include <thread>

#include "support/recording_event_sink.h"

namespace zorvane {
namespace {

TEST(AgentJobSinks, EmitTheFrontEndsEventsFromAnyThread) {
  auto events = std::make_shared<testing::RecordingEventSink>();
  queue::JobEvents sinks = agent::make_agent_job_event_sinks(handles::AppHandle{events});

  queue::RenderJobRecord record;
  record.id = "job-1";
  sinks.announce(record);
  sinks.log(queue::JobLogLine{"job-1", "step 1/8", std::nullopt});
  sinks.log(queue::JobLogLine{"job-1", "", engine::PreviewFrame{"AAAA", 1, 1}});
  auto all = events->events();
  ASSERT_EQ(all.size(), 3u);
  EXPECT_EQ(all[0].name, "job-updated");
  EXPECT_EQ(all[0].payload, queue::write_render_job_json(record));
  EXPECT_EQ(all[1], (testing::RecordedEvent{"job-log", R"({"jobId":"job-1","line":"step 1/8"})"}));
  EXPECT_EQ(all[2].payload,
            R"({"jobId":"job-1","line":"","preview":{"width":1,"height":1,"rgbBase64":"AAAA"}})");

  // Sinks outlive the pair they came from and may be called at once.
  events->clear();
  // Copied before `sinks` is assigned again, so the threads call the old sink.
  auto log = sinks.log;
  sinks =
      agent::make_agent_job_event_sinks(handles::AppHandle{events});  // a restart builds a new pair
  std::vector<std::jthread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 50; ++i) log(queue::JobLogLine{"job-" + std::to_string(t), "x", {}});
    });
  }
  // Destroying a jthread joins it, so all 4 x 50 = 200 calls are done before the count.
  threads.clear();
  EXPECT_EQ(events->named("job-log").size(), 200u);
}

}  // namespace
}  // namespace zorvane
