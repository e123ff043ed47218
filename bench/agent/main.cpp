// The agent server under load, loopback only.
//
// wrk (64 connections, 10 s by default) against:
//   - the floor: a trivial cpp-httplib server in this binary, with the same
//     number of workers and keep-alive settings, answering a fixed health
//     body;
//   - the agent server's "/api/v1/health";
//   - an authorised "/api/v1/jobs" over a history of 100 jobs.
// Prints requests per second and the latency percentiles side by side, and
// each figure against the floor.
//
//   bench_agent [seconds] [connections]
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>

#include <fmt/format.h>
#include <httplib.h>

#include "agent/agent_server.h"
#include "platform/memory_credential_store.h"
#include "queue/job_events.h"
#include "queue/job_queue.h"
#include "support/temp_dir.h"

namespace {

using namespace zorvane;

constexpr const char* kToken =
    "qn_0123456789abcdef4123456789abcdef0123456789abcdef4123456789abcdef";

struct WrkFigures {
  double requests_per_sec = 0;
  std::string p50, p90, p99;
  std::string raw;
};

std::string field_after(const std::string& text, const std::string& label) {
  const auto at = text.find(label);
  if (at == std::string::npos) return "?";
  std::size_t start = text.find_first_not_of(' ', at + label.size());
  std::size_t end = text.find_first_of(" \n", start);
  return text.substr(start, end - start);
}

WrkFigures run_wrk(const std::string& url, int seconds, int connections, bool authorised) {
  const std::string command = fmt::format(
      "wrk -t{} -c{} -d{}s --latency {} '{}' 2>&1", std::min(4, connections), connections, seconds,
      authorised ? fmt::format("-H 'Authorization: Bearer {}'", kToken) : "", url);
  WrkFigures figures;
  if (FILE* pipe = ::popen(command.c_str(), "r")) {
    char buffer[4096];
    while (std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe))
      figures.raw.append(buffer, n);
    ::pclose(pipe);
  }
  figures.requests_per_sec = std::atof(field_after(figures.raw, "Requests/sec:").c_str());
  figures.p50 = field_after(figures.raw, " 50%");
  figures.p90 = field_after(figures.raw, " 90%");
  figures.p99 = field_after(figures.raw, " 99%");
  if (figures.raw.find("Non-2xx") != std::string::npos) figures.p99 += " (non-2xx answers!)";
  return figures;
}

queue::JobList hundred_jobs() {
  queue::JobList jobs;
  for (int i = 0; i < 100; ++i) {
    queue::RenderJobRecord r;
    r.id = fmt::format("00000000-0000-4000-8000-{:012}", i);
    r.mode = queue::StudioMode::ref2va;
    r.source = "mcp";
    r.status = queue::JobStatus::failed;
    r.stage = "failed";
    r.prompt = "subject_definitions: a lighthouse keeper climbing the spiral stairs at dusk";
    r.width = 768;
    r.height = 448;
    r.duration_secs = 5;
    r.error = "Engine exited with code 1";
    jobs.push_back(std::move(r));
  }
  return jobs;
}

}  // namespace

int main(int argc, char** argv) {
  const int seconds = argc > 1 ? std::atoi(argv[1]) : 10;
  const int connections = argc > 2 ? std::atoi(argv[2]) : 64;
  if (std::system("wrk --version > /dev/null 2>&1") > 256) {
    std::fprintf(stderr, "wrk is not installed (scripts/install-deps.sh installs it)\n");
    return 1;
  }
  testing::TempDir data;
  const agent::ListenerLimits limits;

  // The floor.
  httplib::Server floor;
  const std::size_t workers = limits.workers;
  floor.new_task_queue = [workers] { return new httplib::ThreadPool(workers); };
  floor.set_tcp_nodelay(true);
  floor.set_keep_alive_timeout(limits.keep_alive.count());
  floor.set_keep_alive_max_count(limits.requests_per_connection);
  floor.Get("/api/v1/health", [](const httplib::Request&, httplib::Response& res) {
    res.set_content(
        R"({"app":"Zorvane AI Studio","protocol":"mcp-streamable-http+rest","status":"ok","version":"0.4.0"})",
        "application/json");
  });
  const int floor_port = floor.bind_to_any_port("127.0.0.1");
  std::thread floor_thread([&] { floor.listen_after_bind(); });

  // The agent server over 100 jobs.
  agent::AgentServices services;
  services.settings =
      std::make_shared<runtime::Guarded<config::AppSettings>>(config::default_settings());
  services.catalog = std::make_shared<runtime::Guarded<catalog::RemoteManifest>>();
  services.engine_slot = std::make_shared<engine::EngineJobSlot>();
  services.queue = std::make_shared<queue::JobQueue>(data.path(), hundred_jobs());
  agent::AgentServer server(kToken, std::make_shared<platform::MemoryCredentialStore>());
  auto status = server.start_listener_on_any_port(0, services, queue::app_job_events(services.app));
  if (!status) {
    std::fprintf(stderr, "%s\n", status.error().c_str());
    return 1;
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(200));

  const std::string agent_base = fmt::format("http://127.0.0.1:{}", status->port);
  const WrkFigures base = run_wrk(fmt::format("http://127.0.0.1:{}/api/v1/health", floor_port),
                                  seconds, connections, false);
  const WrkFigures health = run_wrk(agent_base + "/api/v1/health", seconds, connections, false);
  const WrkFigures jobs = run_wrk(agent_base + "/api/v1/jobs", seconds, connections, true);

  std::printf("wrk, %d connections, %d s each, 127.0.0.1\n\n", connections, seconds);
  std::printf("%-34s %12s %10s %10s %10s %9s\n", "target", "requests/s", "p50", "p90", "p99",
              "of floor");
  const auto row = [&](const char* name, const WrkFigures& f) {
    const double share = base.requests_per_sec > 0 ? f.requests_per_sec / base.requests_per_sec : 0;
    std::printf("%-34s %12.0f %10s %10s %10s %8.0f%%\n", name, f.requests_per_sec, f.p50.c_str(),
                f.p90.c_str(), f.p99.c_str(), share * 100);
  };
  row("floor: trivial cpp-httplib health", base);
  row("agent GET /api/v1/health", health);
  row("agent GET /api/v1/jobs (100 jobs)", jobs);
  std::printf("\ngoal: health >= 20000 requests/s, p99 < 5 ms, >= 80%% of the floor\n");
  if (health.requests_per_sec == 0) std::printf("\n%s\n", health.raw.c_str());

  server.shutdown();
  floor.stop();
  floor_thread.join();
  return 0;
}
