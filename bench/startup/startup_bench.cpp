// bench_startup: start-up of the desktop program in a real window.
//
// For the program and for a bare GTK window with a web view (the
// reference) it prints: process start to the page's first paint, process
// start to the first "live-telemetry" event in the page (the program only),
// and after 10 s idle the resident memory of the process itself (and the
// part of it that is private to the process, not shared libraries) and of
// its web-view helper processes (web content, network) separately.
//
// Needs a display: xvfb-run -a -s "-screen 0 1400x900x24" dbus-run-session --
// build/bench/startup/bench_startup
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include <fmt/format.h>

#include "json/json.h"
#include "support/temp_dir.h"
#include "support/webdriver.h"

namespace fs = std::filesystem;
using namespace zorvane;

namespace {

struct ProcInfo {
  pid_t pid = 0;
  pid_t parent = 0;
  std::string name;
  double start_epoch_ms = 0;
};

double boot_epoch_ms() {
  std::ifstream in("/proc/stat");
  std::string key;
  while (in >> key) {
    if (key == "btime") {
      double seconds;
      in >> seconds;
      return seconds * 1000.0;
    }
  }
  return 0;
}

std::optional<ProcInfo> proc_info(pid_t pid) {
  std::ifstream in(fmt::format("/proc/{}/stat", pid));
  std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  auto open = stat.find('('), close = stat.rfind(')');
  if (open == std::string::npos || close == std::string::npos) return std::nullopt;
  ProcInfo info;
  info.pid = pid;
  info.name = stat.substr(open + 1, close - open - 1);
  std::istringstream rest(stat.substr(close + 2));
  std::string field;
  std::vector<std::string> fields;
  while (rest >> field) fields.push_back(field);
  if (fields.size() < 20) return std::nullopt;
  info.parent = std::stoi(fields[1]);
  // Field 22 of the line (starttime) is index 19 after the name.
  info.start_epoch_ms =
      boot_epoch_ms() + std::stod(fields[19]) * 1000.0 / double(::sysconf(_SC_CLK_TCK));
  return info;
}

std::vector<ProcInfo> all_processes() {
  std::vector<ProcInfo> out;
  for (const auto& e : fs::directory_iterator("/proc")) {
    auto name = e.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    if (auto p = proc_info(std::stoi(name))) out.push_back(*p);
  }
  return out;
}

long rss_kib(pid_t pid) {
  std::ifstream in(fmt::format("/proc/{}/status", pid));
  std::string line;
  while (std::getline(in, line))
    if (line.starts_with("VmRSS:")) return std::stol(line.substr(6));
  return 0;
}

// Memory that is the process's own: its private pages (clean and dirty),
// leaving out the shared libraries' pages that other programs share.
long private_kib(pid_t pid) {
  std::ifstream in(fmt::format("/proc/{}/smaps_rollup", pid));
  std::string line;
  long kib = 0;
  while (std::getline(in, line))
    if (line.starts_with("Private_Clean:") || line.starts_with("Private_Dirty:"))
      kib += std::stol(line.substr(line.find(':') + 1));
  return kib;
}

// The newest process running `program`.
std::optional<ProcInfo> find_program(const fs::path& program) {
  std::optional<ProcInfo> best;
  for (const auto& p : all_processes()) {
    std::error_code ec;
    auto exe = fs::read_symlink(fmt::format("/proc/{}/exe", p.pid), ec);
    if (ec || exe != program) continue;
    if (!best || p.start_epoch_ms > best->start_epoch_ms) best = p;
  }
  return best;
}

double number(const json::Value& v, std::string_view key) {
  const auto* f = v.find(key);
  return f && f->as_f64() ? *f->as_f64() : -1;
}

struct Figures {
  double to_paint_ms = -1;
  double to_telemetry_ms = -1;
  long rss_self_kib = 0;
  long private_self_kib = 0;
  long rss_helpers_kib = 0;
  std::string helpers;
};

std::optional<Figures> measure(const fs::path& program, bool wait_for_telemetry) {
  testing::TempDir dir;
  fs::create_directories(dir.path() / "run");
  fs::permissions(dir.path() / "run", fs::perms::owner_all);
  auto session =
      testing::WebDriverSession::start(program, dir.path() / "work",
                                       {{"HOME", dir.path().string()},
                                        {"XDG_DATA_HOME", (dir.path() / "data").string()},
                                        {"XDG_RUNTIME_DIR", (dir.path() / "run").string()}});
  if (!session) {
    std::fprintf(stderr, "%s: %s\n", program.c_str(), session.error().c_str());
    return std::nullopt;
  }
  auto& s = **session;
  auto proc = find_program(program);
  if (!proc) {
    std::fprintf(stderr, "%s: process not found\n", program.c_str());
    return std::nullopt;
  }
  Figures f;
  // Poll the page until it has painted (and the telemetry event came).
  for (int i = 0; i < 200; ++i) {
    auto text = s.run(
        "const paint = performance.getEntriesByType('paint');"
        "const fp = paint.length ? Math.min(...paint.map(e => e.startTime)) : -1;"
        "const t = window.__ZORVANE_EVENT_TIMES__ || {};"
        "return JSON.stringify({origin: performance.timeOrigin, paint: fp,"
        " telemetry: 'live-telemetry' in t ? t['live-telemetry'] : -1});");
    if (!text) break;
    auto v = json::parse(*text);
    if (!v) break;
    double origin = number(*v, "origin"), paint = number(*v, "paint"),
           telemetry = number(*v, "telemetry");
    if (paint >= 0) f.to_paint_ms = origin + paint - proc->start_epoch_ms;
    if (telemetry >= 0) f.to_telemetry_ms = origin + telemetry - proc->start_epoch_ms;
    if (paint >= 0 && (!wait_for_telemetry || telemetry >= 0)) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  std::this_thread::sleep_for(std::chrono::seconds(10));
  f.rss_self_kib = rss_kib(proc->pid);
  f.private_self_kib = private_kib(proc->pid);
  for (const auto& p : all_processes()) {
    if (p.parent != proc->pid) continue;
    long kib = rss_kib(p.pid);
    f.rss_helpers_kib += kib;
    f.helpers += fmt::format(" {} {:.1f} MiB;", p.name, kib / 1024.0);
  }
  (void)s.end();
  return f;
}

std::string ms(double v) { return v < 0 ? "n/a" : fmt::format("{:.0f} ms", v); }

}  // namespace

int main() {
  if (!std::getenv("DISPLAY")) {
    std::puts(
        "bench_startup needs a display; run it as\n"
        "  xvfb-run -a -s \"-screen 0 1400x900x24\" dbus-run-session -- bench_startup");
    return 1;
  }
  auto ours = measure(ZORVANE_PROGRAM, true);
  auto reference = measure(ZORVANE_REFERENCE_WINDOW, false);
  if (!ours || !reference) return 1;
  std::printf("%-44s %14s %14s\n", "", "zorvane", "bare web view");
  std::printf("%-44s %14s %14s\n", "process start -> first paint", ms(ours->to_paint_ms).c_str(),
              ms(reference->to_paint_ms).c_str());
  std::printf("%-44s %14s %14s\n", "process start -> first live-telemetry event",
              ms(ours->to_telemetry_ms).c_str(), "-");
  std::printf("%-44s %11.1f MiB %11.1f MiB\n", "resident memory after 10 s idle, process",
              ours->rss_self_kib / 1024.0, reference->rss_self_kib / 1024.0);
  std::printf("%-44s %11.1f MiB %11.1f MiB\n", "  of it private to the process",
              ours->private_self_kib / 1024.0, reference->private_self_kib / 1024.0);
  std::printf("%-44s %11.1f MiB %11.1f MiB\n", "resident memory after 10 s idle, helpers",
              ours->rss_helpers_kib / 1024.0, reference->rss_helpers_kib / 1024.0);
  std::printf("helpers of zorvane:%s\nhelpers of the bare web view:%s\n", ours->helpers.c_str(),
              reference->helpers.c_str());
  return 0;
}
