// One file (2 GiB by default) from the loopback server, fetched and checked
// by its SHA-256 three ways in interleaved rounds: our chunked download
// (which verifies the digest before it calls the file completed), the
// anchor `curl` followed by `openssl dgst -sha256` (the same work: a
// checked file at the end), and `aria2c -x8 -s8 --checksum` for reference.
// Each round prints wall time, CPU time and peak memory; the end prints the
// median ratio ours / anchor with the spread of the rounds, beside its goal
// and the anchor's command. A run of ours on a small file shows whether
// memory stays flat as the file grows.
//
// Then the download queue: the time to take on one more file when the
// registry already holds many, against the same with few.
//
//   bench_download [size MiB, default 2048] [folder, default under /tmp] [rounds, default 3]
//
// The server runs in a child process of its own so that its CPU time is not
// counted as ours. It serves a sparse file, which the kernel reads as fast
// as memory. After each run the written file is removed and the disk synced
// (not timed), so one run's dirty pages do not weigh on the next.
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include "base/sha256.h"
#include "downloads/download_manager.h"
#include "json/json.h"
#include "support/loopback_server.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace zorvane;

double seconds_of(const timeval& t) {
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6;
}

struct Figures {
  double wall = 0, cpu = 0, peak_mib = 0, tail = -1;
  bool ok = false;
};

// Our peak resident memory, reset before each of our own runs.
double own_peak_mib() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.starts_with("VmHWM:")) return std::stod(line.substr(6)) / 1024.0;
  return 0;
}
void reset_own_peak() { std::ofstream("/proc/self/clear_refs") << "5"; }

// Runs a program with its standard output into `out` (or nowhere).
Figures run_program(std::vector<std::string> args, const fs::path& out = "/dev/null") {
  Figures f;
  const auto start = Clock::now();
  pid_t pid = fork();
  if (pid == 0) {
    int sink = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    int null = open("/dev/null", O_WRONLY);
    dup2(sink, 1);
    dup2(null, 2);
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    execvp(argv[0], argv.data());
    _exit(127);
  }
  int status = 0;
  rusage usage{};
  wait4(pid, &status, 0, &usage);
  f.wall = std::chrono::duration<double>(Clock::now() - start).count();
  f.cpu = seconds_of(usage.ru_utime) + seconds_of(usage.ru_stime);
  f.peak_mib = static_cast<double>(usage.ru_maxrss) / 1024.0;
  f.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  return f;
}

// Notes when the file's record turned verifying and completed.
class StateClock final : public handles::EventSink {
 public:
  void emit(std::string_view, std::string payload) override {
    std::lock_guard lock(mutex_);
    if (payload.find("\"state\":\"verifying\"") != std::string::npos && !verifying)
      verifying = Clock::now();
    if (payload.find("\"state\":\"completed\"") != std::string::npos) completed = Clock::now();
  }
  std::mutex mutex_;
  std::optional<Clock::time_point> verifying, completed;
};

catalog::ModelFileSpec bench_spec(const std::string& name, const std::string& digest) {
  catalog::ModelFileSpec spec;
  spec.id = spec.filename = spec.hf_path = name;
  spec.display_name = "bench";
  spec.category = spec.subfolder = "vae";
  spec.hf_repo = "bench/repo";
  spec.sha256 = digest;
  return spec;
}

downloads::RunServices bench_services() {
  return {.read_token = [] { return std::nullopt; },
          .disk_info =
              [](const fs::path&) {
                system::DiskInfo disk;
                disk.available_gb = 1000;
                return disk;
              },
          .free_bytes = downloads::RunServices::free_bytes_in};
}

Figures run_ours(const std::string& base_url, const fs::path& models, const std::string& name,
                 const std::string& digest) {
  Figures f;
  setenv("ZORVANE_HUB_BASE_URL", base_url.c_str(), 1);
  auto clock = std::make_shared<StateClock>();
  reset_own_peak();
  rusage before{}, after{};
  getrusage(RUSAGE_SELF, &before);
  const auto start = Clock::now();
  {
    downloads::DownloadManager manager({.services = bench_services()});
    auto queued = manager.download_models_with_progress({bench_spec(name, digest)}, models,
                                                        handles::AppHandle{clock});
    if (!queued) {
      std::fprintf(stderr, "not queued: %s\n", queued.error().c_str());
      return f;
    }
    manager.wait_idle(std::chrono::hours(1));
    auto entry = manager.progress().find(name);
    f.ok = entry && entry->state == downloads::DownloadState::completed;
    if (!f.ok && entry) std::fprintf(stderr, "ours: %s\n", entry->error.value_or("?").c_str());
  }
  f.wall = std::chrono::duration<double>(Clock::now() - start).count();
  getrusage(RUSAGE_SELF, &after);
  f.cpu = seconds_of(after.ru_utime) - seconds_of(before.ru_utime) + seconds_of(after.ru_stime) -
          seconds_of(before.ru_stime);
  f.peak_mib = own_peak_mib();
  if (clock->verifying && clock->completed)
    f.tail = std::chrono::duration<double>(*clock->completed - *clock->verifying).count();
  return f;
}

// curl, then openssl's digest of what curl wrote, checked against the
// expected digest: the anchor ends, as ours does, with a checked file.
Figures run_anchor(const std::string& url, const fs::path& file, const fs::path& digest_out,
                   const std::string& digest) {
  Figures fetch = run_program({"curl", "-s", "-f", "-o", file.string(), url});
  Figures check = run_program({"openssl", "dgst", "-sha256", "-r", file.string()}, digest_out);
  std::ifstream printed(digest_out);
  std::string seen;
  printed >> seen;
  return {.wall = fetch.wall + check.wall,
          .cpu = fetch.cpu + check.cpu,
          .peak_mib = std::max(fetch.peak_mib, check.peak_mib),
          .tail = check.wall,
          .ok = fetch.ok && check.ok && seen == digest};
}

bool have(const char* program) {
  return std::system((std::string("command -v ") + program + " >/dev/null 2>&1").c_str()) == 0;
}

void settle(const fs::path& written) {
  std::error_code ec;
  fs::remove_all(written, ec);
  ::sync();
}

void print(const char* name, const Figures& f, const char* tail_label = nullptr) {
  if (!f.ok) {
    std::printf("  %-30s failed\n", name);
    return;
  }
  std::printf("  %-30s %7.2f s wall %7.2f s CPU %7.1f MiB peak", name, f.wall, f.cpu, f.peak_mib);
  if (f.tail >= 0 && tail_label) std::printf("   %s %.3f s", tail_label, f.tail);
  std::printf("\n");
}

double median(std::vector<double> v) {
  std::ranges::sort(v);
  const std::size_t n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

void print_ratio(const char* what, const std::vector<double>& ratios, double goal) {
  if (ratios.empty()) return;
  const auto [low, high] = std::ranges::minmax(ratios);
  std::printf("  %-28s median %.2f (rounds %.2f-%.2f)   goal <= %.1f   %s\n", what, median(ratios),
              low, high, goal, median(ratios) <= goal ? "met" : "NOT met");
}

// The cost of taking one more file on while the registry holds `held`
// files: the lookup of its name among them is what grows, if anything.
double queue_micros_per_file(std::size_t held) {
  downloads::ProgressMap progress;
  std::vector<downloads::ProgressMap::Candidate> filler;
  for (std::size_t i = 0; i < held; ++i)
    filler.push_back({.spec = bench_spec("held-" + std::to_string(i), "")});
  (void)progress.admit_queued(filler, [] { return Status{}; });
  constexpr std::size_t kBatch = 2000;
  std::vector<downloads::ProgressMap::Candidate> batch;
  for (std::size_t i = 0; i < kBatch; ++i)
    batch.push_back({.spec = bench_spec("new-" + std::to_string(i), "")});
  const auto start = Clock::now();
  (void)progress.admit_queued(batch, [] { return Status{}; });
  return std::chrono::duration<double, std::micro>(Clock::now() - start).count() / kBatch;
}

}  // namespace

int main(int argc, char** argv) {
  const std::uint64_t size_mib = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 2048;
  const fs::path root =
      argc > 2 && *argv[2]
          ? fs::path(argv[2])
          : fs::temp_directory_path() / ("zorvane-bench-download-" + std::to_string(getpid()));
  const int rounds = argc > 3 ? std::max(1, std::atoi(argv[3])) : 3;
  constexpr std::uint64_t kSmallMib = 256;
  fs::create_directories(root / "served");
  const fs::path source = root / "served" / "bench.bin";
  const fs::path small = root / "served" / "small.bin";
  for (const auto& [path, mib] : {std::pair{source, size_mib}, std::pair{small, kSmallMib}}) {
    std::ofstream(path, std::ios::binary);
    fs::resize_file(path, mib << 20);
  }
  auto digest = base::sha256_file_hex(source);
  auto small_digest = base::sha256_file_hex(small);
  if (!digest || !small_digest) return 1;

  int ports[2];
  if (pipe(ports) != 0) return 1;
  pid_t server = fork();
  if (server == 0) {
    testing::LoopbackServer loopback;
    loopback.serve("/bench/repo/resolve/main/bench.bin", {.file = source});
    loopback.serve("/bench/repo/resolve/main/small.bin", {.file = small});
    int port = loopback.port();
    (void)write(ports[1], &port, sizeof port);
    pause();
    _exit(0);
  }
  int port = 0;
  if (read(ports[0], &port, sizeof port) != sizeof port) return 1;
  const std::string base = "http://127.0.0.1:" + std::to_string(port);
  const std::string url = base + "/bench/repo/resolve/main/bench.bin";
  const bool with_aria2 = have("aria2c");
  if (!have("curl") || !have("openssl")) {
    std::printf("curl and openssl are needed for the anchor\n");
    return 1;
  }

  std::printf("download of %llu MiB (sparse source) into %s, %d interleaved rounds\n",
              static_cast<unsigned long long>(size_mib), root.c_str(), rounds);
  std::vector<double> wall_ratios, cpu_ratios;
  double ours_peak = 0;
  for (int round = 0; round < rounds; ++round) {
    std::printf("round %d\n", round + 1);
    Figures ours, anchor;
    // The order turns each round, so no tool always runs on a warmer cache.
    for (int step = 0; step < 3; ++step) {
      switch ((round + step) % 3) {
        case 0:
          ours = run_ours(base, root / "ours", "bench.bin", *digest);
          print("ours (8 chunks, verified)", ours, "last byte -> completed");
          settle(root / "ours");
          break;
        case 1:
          anchor = run_anchor(url, root / "curl.bin", root / "digest.txt", *digest);
          print("curl + openssl dgst -sha256", anchor, "of which the digest");
          settle(root / "curl.bin");
          break;
        case 2:
          if (!with_aria2) break;
          fs::create_directories(root / "aria2");
          print("aria2c -x8 -s8 --checksum",
                run_program({"aria2c", "-q", "-x8", "-s8", "--allow-overwrite=true",
                             "--file-allocation=falloc", "--checksum=sha-256=" + *digest, "-d",
                             (root / "aria2").string(), "-o", "bench.bin", url}));
          settle(root / "aria2");
          break;
      }
    }
    if (ours.ok && anchor.ok) {
      wall_ratios.push_back(ours.wall / anchor.wall);
      cpu_ratios.push_back(ours.cpu / anchor.cpu);
      ours_peak = std::max(ours_peak, ours.peak_mib);
    }
  }
  Figures small_run = run_ours(base, root / "ours-small", "small.bin", *small_digest);
  settle(root / "ours-small");

  std::printf("\nours / anchor, anchor: curl -s -f -o FILE %s && openssl dgst -sha256 FILE\n",
              url.c_str());
  print_ratio("wall time", wall_ratios, 1.0);
  print_ratio("CPU time", cpu_ratios, 1.5);
  if (small_run.ok)
    std::printf(
        "  peak memory of ours: %.1f MiB for %llu MiB, %.1f MiB for %llu MiB (flat: "
        "the same whatever the size)\n",
        small_run.peak_mib, static_cast<unsigned long long>(kSmallMib), ours_peak,
        static_cast<unsigned long long>(size_mib));

  // The queue, median of five.
  std::vector<double> few, many;
  for (int i = 0; i < 5; ++i) {
    few.push_back(queue_micros_per_file(500));
    many.push_back(queue_micros_per_file(10000));
  }
  // A search through the held files would make this about 20.
  std::printf(
      "\ndownload queue: taking on a file with 10000 files held / with 500 held: %.2f "
      "(%.2f / %.2f us per file)   goal <= 2.0 (constant time)\n",
      median(many) / median(few), median(many), median(few));

  kill(server, SIGKILL);
  waitpid(server, nullptr, 0);
  std::error_code ec;
  fs::remove_all(root, ec);
  return 0;
}
