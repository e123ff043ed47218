// Fetches one file (2 GiB by default, or the size in MiB given as the first
// argument) from the loopback server with our chunked download, with
// `aria2c -x8 -s8` and with `curl`, one after another, and prints for each
// the wall time, the CPU time and the peak memory; for ours also the time
// from the last byte to "completed" (what is left of the digest then).
//
// The server runs in a child process of its own so that its CPU time is not
// counted as ours. It serves a sparse file, which the kernel reads as fast
// as memory; the downloads write to a folder under /tmp (the first
// argument after the size replaces it).
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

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

Figures run_program(std::vector<std::string> args) {
  Figures f;
  const auto start = Clock::now();
  pid_t pid = fork();
  if (pid == 0) {
    int null = open("/dev/null", O_WRONLY);
    dup2(null, 1);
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

Figures run_ours(const std::string& base_url, const fs::path& models, const std::string& digest) {
  Figures f;
  setenv("ZORVANE_HUB_BASE_URL", base_url.c_str(), 1);
  catalog::ModelFileSpec spec;
  spec.id = spec.filename = spec.hf_path = "bench.bin";
  spec.display_name = "bench";
  spec.category = spec.subfolder = "vae";
  spec.hf_repo = "bench/repo";
  spec.sha256 = digest;
  auto clock = std::make_shared<StateClock>();
  reset_own_peak();
  rusage before{}, after{};
  getrusage(RUSAGE_SELF, &before);
  const auto start = Clock::now();
  {
    downloads::DownloadManager manager({.services = {.read_token = [] { return std::nullopt; },
                                                     .disk_info =
                                                         [](const fs::path&) {
                                                           system::DiskInfo disk;
                                                           disk.available_gb = 1000;
                                                           return disk;
                                                         }}});
    auto queued = manager.download_models_with_progress({spec}, models, handles::AppHandle{clock});
    if (!queued) {
      std::fprintf(stderr, "not queued: %s\n", queued.error().c_str());
      return f;
    }
    manager.wait_idle(std::chrono::hours(1));
    auto entry = manager.progress().find("bench.bin");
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

bool have(const char* program) {
  return std::system((std::string("command -v ") + program + " >/dev/null 2>&1").c_str()) == 0;
}

void print(const char* name, const Figures& f) {
  if (!f.ok) {
    std::printf("%-22s failed\n", name);
    return;
  }
  std::printf("%-22s %8.2f s wall %8.2f s CPU %8.1f MiB peak", name, f.wall, f.cpu, f.peak_mib);
  if (f.tail >= 0) std::printf("   last byte -> completed %.3f s", f.tail);
  std::printf("\n");
}

}  // namespace

int main(int argc, char** argv) {
  const std::uint64_t size_mib = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 2048;
  const fs::path root =
      argc > 2 ? fs::path(argv[2])
               : fs::temp_directory_path() / ("zorvane-bench-download-" + std::to_string(getpid()));
  fs::create_directories(root / "served");
  const fs::path source = root / "served" / "bench.bin";
  {
    std::ofstream(source, std::ios::binary);
    fs::resize_file(source, size_mib << 20);
  }
  std::printf("file: %llu MiB (sparse), target folder %s\n",
              static_cast<unsigned long long>(size_mib), root.c_str());
  auto digest = base::sha256_file_hex(source);
  if (!digest) return 1;

  int ports[2];
  if (pipe(ports) != 0) return 1;
  pid_t server = fork();
  if (server == 0) {
    testing::LoopbackServer loopback;
    loopback.serve("/bench/repo/resolve/main/bench.bin", {.file = source});
    int port = loopback.port();
    (void)write(ports[1], &port, sizeof port);
    pause();
    _exit(0);
  }
  int port = 0;
  if (read(ports[0], &port, sizeof port) != sizeof port) return 1;
  const std::string base = "http://127.0.0.1:" + std::to_string(port);
  const std::string url = base + "/bench/repo/resolve/main/bench.bin";

  print("ours (8 chunks)", run_ours(base, root / "ours", *digest));
  if (have("aria2c")) {
    fs::create_directories(root / "aria2");
    print("aria2c -x8 -s8", run_program({"aria2c", "-q", "-x8", "-s8", "--allow-overwrite=true",
                                         "--file-allocation=falloc", "-d",
                                         (root / "aria2").string(), "-o", "bench.bin", url}));
  } else {
    std::printf("aria2c not installed\n");
  }
  if (have("curl"))
    print("curl", run_program({"curl", "-s", "-o", (root / "curl.bin").string(), url}));

  kill(server, SIGKILL);
  waitpid(server, nullptr, 0);
  std::error_code ec;
  fs::remove_all(root, ec);
  return 0;
}
