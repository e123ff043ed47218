// How long the queue takes around the engine, seen from the front end.
//
// Through the headless command runner, with the stand-in engine on a fake
// tier-S machine, it measures per job:
//   - submission latency: the command written until its first "job-updated"
//     (the queued record) is read back;
//   - the engine's own run: its command-line echo until "Saved output"
//     (printed once the engine has exited), the stand-in's time;
//   - exit to complete: "Saved output" until the "complete" record, without
//     and with the finishing pass (colour stabilisation of the clip).
// Medians and maxima over the rounds are printed side by side.
//
//   bench_submit [rounds]   (default 10)
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "config/app_settings.h"
#include "config/settings_file.h"
#include "runner/runner_session.h"
#include "runner/studio.h"
#include "support/fake_gpu.h"
#include "support/scoped_env.h"
#include "support/temp_home.h"

ZORVANE_USE_FAKE_GPU_LIBRARY();

namespace {

using namespace zorvane;
using namespace zorvane::testing;
using Ms = std::chrono::duration<double, std::milli>;

struct Series {
  std::vector<double> values;
  void add(double v) { values.push_back(v); }
  double median() {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
  }
  double max() const {
    return values.empty() ? 0 : *std::max_element(values.begin(), values.end());
  }
};

bool is_event(const json::Value& v, std::string_view name) {
  const json::Value* e = v.find("event");
  return e && e->as_string() == name;
}

std::string job_of(const json::Value& v) {
  return v.find("payload")->find("jobId") ? v.find("payload")->find("jobId")->as_string()
                                          : v.find("payload")->find("id")->as_string();
}

struct Round {
  double submit_ms = 0, engine_ms = 0, exit_to_complete_ms = 0;
  bool ok = false;
};

Round one_job(RunnerSession& session, int id, bool finishing_pass) {
  Round r;
  const std::string args =
      std::string(R"({"input":{"mode":"ref2va","prompt":"bench","width":128,"height":128,)") +
      R"("durationSecs":1,"refs":[],"loras":[],"proModeOverride":false,"colorStabilize":)" +
      (finishing_pass ? "true" : "false") + "}}";
  const auto sent = RunnerSession::Clock::now();
  session.send(id, "submit_render_job", args);
  const json::Value answer = session.answer(id);
  if (!answer.find("ok")) {
    std::fprintf(stderr, "submission refused: %s\n", json::write_compact(answer).c_str());
    return r;
  }
  const std::string job = answer.find("ok")->find("id")->as_string();
  auto mine = [&](const json::Value& v, std::string_view name) {
    return is_event(v, name) && job_of(v) == job;
  };
  auto queued =
      session.wait_for_timed([&](const json::Value& v) { return mine(v, "job-updated"); });
  auto echo = session.wait_for_timed([&](const json::Value& v) {
    return mine(v, "job-log") &&
           v.find("payload")->find("line")->as_string().starts_with("$ pellum");
  });
  auto saved = session.wait_for_timed([&](const json::Value& v) {
    return mine(v, "job-log") &&
           v.find("payload")->find("line")->as_string().starts_with("Saved output");
  });
  auto complete = session.wait_for_timed([&](const json::Value& v) {
    return mine(v, "job-updated") && v.find("payload")->find("status")->as_string() == "completed";
  });
  if (!queued || !echo || !saved || !complete) return r;
  r.submit_ms = Ms(queued->second - sent).count();
  r.engine_ms = Ms(saved->second - echo->second).count();
  r.exit_to_complete_ms = Ms(complete->second - saved->second).count();
  r.ok = true;
  return r;
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 10;
  TempHome home;
  Studio studio;
  ScopedFakeMachine machine(FakeMachine::tier_s());
  ScopedEnv env;
  env.set("PELLUM_STANDIN_FRAME_MS", "0");
  config::AppSettings settings = config::default_settings();
  settings.engines_dir = studio.engines();
  settings.models_dir = studio.models();
  settings.outputs_dir = studio.outputs();
  settings.setup_completed = true;
  if (!config::save_settings(config::settings_file_path(), settings)) return 1;

  RunnerSession session;
  int id = 1;
  std::printf("%-22s %12s %12s %12s %12s\n", "", "submit ms", "stand-in ms", "exit->done", "(max)");
  for (bool pass : {false, true}) {
    Series submit, engine, done;
    for (int i = 0; i < rounds; ++i) {
      Round r = one_job(session, id++, pass);
      if (!r.ok) {
        std::fprintf(stderr, "round %d did not finish\n", i);
        return 1;
      }
      submit.add(r.submit_ms);
      engine.add(r.engine_ms);
      done.add(r.exit_to_complete_ms);
    }
    std::printf("%-22s %12.2f %12.1f %12.2f %12.2f\n",
                pass ? "with finishing pass" : "without finishing pass", submit.median(),
                engine.median(), done.median(), done.max());
  }
  session.finish();
  return 0;
}
