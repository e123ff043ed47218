// The agent server under load, loopback only, like with like.
//
// For "/api/v1/health" (GET) and MCP "tools/list" (POST with the token)
// at 1, 16 and 64 connections, wrk measures requests per second and p99
// latency of:
//   - the anchor: a plain libmicrohttpd server outside the agent server's
//     own HTTP layer (epoll, a pool of 4 threads, no time-outs) answering
//     the very bytes the agent server answers (read from it first, with
//     the same headers), from a constant, with no token check, no request
//     log and no parsing;
//   - the agent server itself.
// During every run 200 connections are held open on the server under
// load, each with a half-sent request that creeps on by one byte every
// 500 ms (any the server closes is opened again). Rounds interleave the
// two servers (the order flips each round); each figure is the median of
// the rounds, with their spread.
//
//   bench_agent [seconds per run, at least 2] [rounds, at least 5]
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <microhttpd.h>

#include "agent/agent_server.h"
#include "platform/memory_credential_store.h"
#include "queue/job_events.h"
#include "queue/job_queue.h"
#include "support/http_fetch.h"
#include "support/temp_dir.h"

namespace {

using namespace zorvane;

constexpr const char* kToken =
    "qn_0123456789abcdef4123456789abcdef0123456789abcdef4123456789abcdef";
constexpr const char* kToolsList = R"({"jsonrpc":"2.0","id":1,"method":"tools/list"})";
constexpr int kIdleSockets = 200;

struct WrkFigures {
  double requests_per_sec = 0;
  double p99_ms = 0;
  bool clean = true;  // only 2xx answers (socket errors, such as a connect
                      // still pending when a short run ends, are only noted)
  bool socket_errors = false;
  std::string raw;
};

double milliseconds(const std::string& text) {
  const double value = std::atof(text.c_str());
  if (text.ends_with("us")) return value / 1000;
  if (text.ends_with("ms")) return value;
  if (text.ends_with("s")) return value * 1000;
  return value;
}

std::string field_after(const std::string& text, const std::string& label) {
  const auto at = text.find(label);
  if (at == std::string::npos) return "0";
  const std::size_t start = text.find_first_not_of(' ', at + label.size());
  const std::size_t end = text.find_first_of(" \n", start);
  return text.substr(start, end - start);
}

std::string wrk_command(int port, bool mcp, int seconds, int connections,
                        const std::string& script) {
  const std::string path = mcp ? "/mcp" : "/api/v1/health";
  return fmt::format("wrk -t{} -c{} -d{}s --latency {}'http://127.0.0.1:{}{}'",
                     std::min(4, connections), connections, seconds,
                     mcp ? fmt::format("-s '{}' ", script) : "", port, path);
}

WrkFigures run_wrk(const std::string& command) {
  WrkFigures figures;
  if (FILE* pipe = ::popen((command + " 2>&1").c_str(), "r")) {
    char buffer[4096];
    while (std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe))
      figures.raw.append(buffer, n);
    ::pclose(pipe);
  }
  figures.requests_per_sec = std::atof(field_after(figures.raw, "Requests/sec:").c_str());
  figures.p99_ms = milliseconds(field_after(figures.raw, " 99%"));
  figures.clean = figures.raw.find("Non-2xx") == std::string::npos;
  figures.socket_errors = figures.raw.find("Socket errors") != std::string::npos;
  return figures;
}

// Connections that each hold a half-sent request open, creeping on by one
// header byte every 500 ms; any the server closes is opened again.
class IdleCrowd {
 public:
  IdleCrowd(int port, int count) : port_(port), fds_(count, -1) {
    for (int& fd : fds_) fd = open_one();
    thread_ = std::thread([this] {
      while (!stop_) {
        for (int& fd : fds_) {
          if (fd < 0 || ::send(fd, "a", 1, MSG_NOSIGNAL) != 1) {
            if (fd >= 0) ::close(fd);
            fd = open_one();
          }
        }
        for (int i = 0; i < 5 && !stop_; ++i)
          std::this_thread::sleep_for(std::chrono::milliseconds(100));
      }
    });
  }
  ~IdleCrowd() {
    stop_ = true;
    thread_.join();
    for (int fd : fds_)
      if (fd >= 0) ::close(fd);
  }

 private:
  int open_one() const {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<std::uint16_t>(port_));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
      ::close(fd);
      return -1;
    }
    const std::string head =
        fmt::format("GET /api/v1/health HTTP/1.1\r\nHost: 127.0.0.1:{}\r\nX-Slow: ", port_);
    ::send(fd, head.data(), head.size(), MSG_NOSIGNAL);
    return fd;
  }

  int port_;
  std::vector<int> fds_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// The anchor: libmicrohttpd as its own example servers use it, answering
// one constant per path with the agent server's headers.
class PlainServer {
 public:
  PlainServer(std::string health, std::string tools, std::string keep_alive)
      : health_(std::move(health)), tools_(std::move(tools)), keep_alive_(std::move(keep_alive)) {
    sockaddr_in loopback{};
    loopback.sin_family = AF_INET;
    loopback.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    daemon_ = MHD_start_daemon(MHD_USE_EPOLL_INTERNAL_THREAD, 0, nullptr, nullptr, &access, this,
                               MHD_OPTION_SOCK_ADDR, &loopback, MHD_OPTION_THREAD_POOL_SIZE, 4u,
                               MHD_OPTION_CONNECTION_LIMIT, 4096u, MHD_OPTION_END);
    if (daemon_ != nullptr) {
      const MHD_DaemonInfo* info = MHD_get_daemon_info(daemon_, MHD_DAEMON_INFO_BIND_PORT);
      port_ = info != nullptr ? info->port : 0;
    }
  }
  ~PlainServer() {
    if (daemon_ != nullptr) MHD_stop_daemon(daemon_);
  }
  int port() const { return port_; }

 private:
  static MHD_Result access(void* cls, MHD_Connection* c, const char* url, const char*, const char*,
                           const char*, std::size_t* upload_size, void** context) {
    if (*context == nullptr) {
      *context = cls;
      return MHD_YES;
    }
    if (*upload_size > 0) {
      *upload_size = 0;
      return MHD_YES;
    }
    const auto& self = *static_cast<PlainServer*>(cls);
    const std::string& body = std::string_view(url) == "/mcp" ? self.tools_ : self.health_;
    MHD_Response* response = MHD_create_response_from_buffer(
        body.size(), const_cast<char*>(body.data()), MHD_RESPMEM_PERSISTENT);
    MHD_add_response_header(response, "Content-Type", "application/json");
    if (!self.keep_alive_.empty())
      MHD_add_response_header(response, "Keep-Alive", self.keep_alive_.c_str());
    const MHD_Result queued = MHD_queue_response(c, 200, response);
    MHD_destroy_response(response);
    return queued;
  }

  std::string health_, tools_, keep_alive_;
  MHD_Daemon* daemon_ = nullptr;
  int port_ = 0;
};

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  if (v.empty()) return 0;
  return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

struct Series {
  std::vector<double> ours_rps, anchor_rps, ours_p99, anchor_p99, ratio;
  bool clean = true;
  bool socket_errors = false;
};

}  // namespace

int main(int argc, char** argv) {
  // Shorter or fewer rounds than these swing too far to tell 10 % apart.
  const int seconds = argc > 1 ? std::max(2, std::atoi(argv[1])) : 2;
  const int rounds = argc > 2 ? std::max(5, std::atoi(argv[2])) : 5;
  if (std::system("wrk --version > /dev/null 2>&1") > 256) {
    std::fprintf(stderr, "wrk is not installed (scripts/install-deps.sh installs it)\n");
    return 1;
  }
  testing::TempDir data;

  // The agent server.
  agent::AgentServices services;
  services.settings =
      std::make_shared<runtime::Guarded<config::AppSettings>>(config::default_settings());
  services.catalog = std::make_shared<runtime::Guarded<catalog::RemoteManifest>>();
  services.engine_slot = std::make_shared<engine::EngineJobSlot>();
  services.queue = std::make_shared<queue::JobQueue>(data.path(), queue::JobList{});
  agent::AgentServer server(kToken, std::make_shared<platform::MemoryCredentialStore>());
  auto status = server.start_listener_on_any_port(0, services, queue::app_job_events(services.app));
  if (!status) {
    std::fprintf(stderr, "%s\n", status.error().c_str());
    return 1;
  }
  const int ours = status->port;

  // The very bytes the agent server answers, for the anchor to send.
  const std::string base = fmt::format("http://127.0.0.1:{}", ours);
  const auto health = testing::http_request("GET", base + "/api/v1/health");
  const auto tools = testing::http_request(
      "POST", base + "/mcp",
      {fmt::format("Authorization: Bearer {}", kToken), "Content-Type: application/json"},
      kToolsList);
  if (health.status != 200 || tools.status != 200) {
    std::fprintf(stderr, "the agent server did not answer (%ld, %ld)\n", health.status,
                 tools.status);
    return 1;
  }
  const auto keep_alive = tools.headers.find("keep-alive");
  PlainServer anchor(health.body, tools.body,
                     keep_alive != tools.headers.end() ? keep_alive->second : std::string());
  if (anchor.port() == 0) {
    std::fprintf(stderr, "the anchor server did not start\n");
    return 1;
  }
  const int floor = anchor.port();

  const std::string script = (data.path() / "tools-list.lua").string();
  std::ofstream(script) << fmt::format(
      "wrk.method = \"POST\"\nwrk.body = '{}'\nwrk.headers[\"Content-Type\"] = "
      "\"application/json\"\nwrk.headers[\"Authorization\"] = \"Bearer {}\"\n",
      kToolsList, kToken);

  const int connection_counts[] = {1, 16, 64};
  // [route][connections]
  Series series[2][3];
  for (int round = 0; round < rounds; ++round) {
    for (int route = 0; route < 2; ++route) {
      for (int c = 0; c < 3; ++c) {
        Series& s = series[route][c];
        for (int turn = 0; turn < 2; ++turn) {
          const bool ours_now = (turn == 0) == (round % 2 == 0);
          const int port = ours_now ? ours : floor;
          IdleCrowd crowd(port, kIdleSockets);
          // The crowd is in (accepted) before the load starts.
          std::this_thread::sleep_for(std::chrono::milliseconds(300));
          const WrkFigures f =
              run_wrk(wrk_command(port, route == 1, seconds, connection_counts[c], script));
          s.clean = s.clean && f.clean;
          s.socket_errors = s.socket_errors || f.socket_errors;
          (ours_now ? s.ours_rps : s.anchor_rps).push_back(f.requests_per_sec);
          (ours_now ? s.ours_p99 : s.anchor_p99).push_back(f.p99_ms);
          if (f.requests_per_sec == 0 || !f.clean || f.socket_errors)
            std::fprintf(stderr, "%s:\n%s\n", ours_now ? "ours" : "anchor", f.raw.c_str());
        }
        s.ratio.push_back(s.anchor_rps.back() > 0 ? s.ours_rps.back() / s.anchor_rps.back() : 0);
      }
    }
  }

  std::printf(
      "agent server against its anchor, 127.0.0.1, %d s per run, %d rounds, %d idle "
      "half-sent connections held open during every run\n",
      seconds, rounds, kIdleSockets);
  std::printf(
      "anchor: a plain libmicrohttpd server (epoll, a pool of 4 threads) sending the "
      "same bytes and headers from a constant; no token check, log or parsing\n");
  std::printf("load:   %s\n        %s\n\n", wrk_command(floor, false, seconds, 16, script).c_str(),
              wrk_command(floor, true, seconds, 16, script).c_str());
  std::printf("%-26s %6s %12s %12s %10s %10s %8s %11s %9s\n", "route", "conns", "ours req/s",
              "anchor req/s", "ours p99", "anchor p99", "ratio", "rounds", "goal");
  const char* names[] = {"GET /api/v1/health", "MCP tools/list"};
  for (int route = 0; route < 2; ++route) {
    for (int c = 0; c < 3; ++c) {
      const Series& s = series[route][c];
      const auto [lo, hi] = std::minmax_element(s.ratio.begin(), s.ratio.end());
      std::printf("%-26s %6d %12.0f %12.0f %8.2fms %8.2fms %8.2f %6.2f-%.2f %9s%s%s\n",
                  names[route], connection_counts[c], median(s.ours_rps), median(s.anchor_rps),
                  median(s.ours_p99), median(s.anchor_p99), median(s.ratio), *lo, *hi, ">= 0.90",
                  s.clean ? "" : " (non-2xx answers!)", s.socket_errors ? " (socket errors)" : "");
    }
  }
  std::printf(
      "\nratio = ours / anchor requests per second, the median of the rounds, then "
      "their spread\n");

  server.shutdown();
  return 0;
}
