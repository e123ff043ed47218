// bench_startup: start-up of the desktop program in a real window, against a
// bare GTK window with a WebKitGTK view showing one small page (the anchor,
// bench_startup_reference), both started the same way by WebKitWebDriver.
//
// Rounds interleave the two (the order alternates), after one warm-up of
// each; every start has a fresh home (the studio's first start) and all
// share one cache folder, as starts in one desktop session do. Printed: per
// round and as medians, process start to the page's first paint and the
// memory private to the process after some idle seconds (not the shared
// libraries), each as our figure over the anchor's beside its goal, and
// where our page's time goes (navigation start, document, script run,
// first event, first paint).
//
//   bench_startup [ROUNDS=5] [IDLE_SECONDS=10]
//
// Needs a display: scripts/desktop-session.sh build/bench/startup/bench_startup
#include <time.h>
#include <unistd.h>

#include <algorithm>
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

// When the machine booted, on the wall clock that the page's time origin
// uses. /proc/stat's btime is whole seconds: it would shift every figure
// below by up to a second (by the same amount for both programs, which
// moves their ratio towards 1); the two clocks give it exactly.
double boot_epoch_ms() {
  timespec wall{}, boot{};
  ::clock_gettime(CLOCK_REALTIME, &wall);
  ::clock_gettime(CLOCK_BOOTTIME, &boot);
  return (double(wall.tv_sec) - double(boot.tv_sec)) * 1000.0 +
         (double(wall.tv_nsec) - double(boot.tv_nsec)) / 1e6;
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

// Memory that is the process's own: every page it has written (heap,
// stacks, the libraries' relocated data) and the clean pages of its own
// program file. Clean pages of the shared libraries are left out even when
// no other process maps them at that moment: whether one does is chance
// (another program's web view starting or ending moved the old figure by
// 7 MiB between rounds), and any program using the same library shares
// them. The anonymous part (heap, stacks) is given as well.
struct PrivateMemory {
  long private_kib = 0;
  long anonymous_kib = 0;
};

PrivateMemory private_memory(pid_t pid, const fs::path& program) {
  std::ifstream in(fmt::format("/proc/{}/smaps", pid));
  std::string line;
  PrivateMemory m;
  bool shared_library = false;
  const auto value = [&] { return std::stol(line.substr(line.find(':') + 1)); };
  while (std::getline(in, line)) {
    const auto space = line.find(' ');
    if (space == std::string::npos || line[space - 1] != ':') {
      // A mapping's first line: addresses, permissions, offset, device,
      // inode and the file, if any.
      std::istringstream fields(line);
      std::string addresses, permissions, offset, device, inode, file;
      fields >> addresses >> permissions >> offset >> device >> inode;
      std::getline(fields >> std::ws, file);
      shared_library = file.starts_with('/') && fs::path(file) != program;
      continue;
    }
    if (line.starts_with("Private_Dirty:") ||
        (!shared_library && line.starts_with("Private_Clean:")))
      m.private_kib += value();
    else if (line.starts_with("Anonymous:"))
      m.anonymous_kib += value();
  }
  return m;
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
  long private_self_kib = 0;
  long anonymous_self_kib = 0;
  // The page's moments, from the process start: navigation start, document
  // received, its scripts run (DOMContentLoaded), first event, first paint.
  double navigation_ms = -1, document_ms = -1, scripts_ms = -1, first_event_ms = -1;
};

std::optional<Figures> measure(const fs::path& program, const fs::path& cache, int idle_seconds) {
  testing::TempDir dir;
  fs::create_directories(dir.path() / "run");
  fs::permissions(dir.path() / "run", fs::perms::owner_all);
  auto session =
      testing::WebDriverSession::start(program, dir.path() / "work",
                                       {{"HOME", dir.path().string()},
                                        {"XDG_DATA_HOME", (dir.path() / "data").string()},
                                        {"XDG_CACHE_HOME", cache.string()},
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
  const auto since_start = [&](double origin, double at) {
    return at >= 0 ? origin + at - proc->start_epoch_ms : -1;
  };
  // Poll the page until it has painted.
  for (int i = 0; i < 200; ++i) {
    auto text = s.run(
        "const paint = performance.getEntriesByType('paint');"
        "const n = performance.getEntriesByType('navigation')[0];"
        "const t = Object.values(window.__ZORVANE_EVENT_TIMES__ || {});"
        "return JSON.stringify({origin: performance.timeOrigin,"
        " paint: paint.length ? Math.min(...paint.map(e => e.startTime)) : -1,"
        " document: n ? n.responseEnd : -1, scripts: n ? n.domContentLoadedEventEnd : -1,"
        " event: t.length ? Math.min(...t) : -1});");
    if (!text) {
      std::fprintf(stderr, "%s: the page does not answer: %s\n", program.c_str(),
                   text.error().c_str());
      break;
    }
    auto v = json::parse(*text);
    if (!v) break;
    const double origin = number(*v, "origin"), paint = number(*v, "paint");
    if (paint < 0) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      continue;
    }
    f.to_paint_ms = since_start(origin, paint);
    f.navigation_ms = origin - proc->start_epoch_ms;
    f.document_ms = since_start(origin, number(*v, "document"));
    f.scripts_ms = since_start(origin, number(*v, "scripts"));
    f.first_event_ms = since_start(origin, number(*v, "event"));
    break;
  }
  std::this_thread::sleep_for(std::chrono::seconds(idle_seconds));
  const PrivateMemory memory = private_memory(proc->pid, program);
  f.private_self_kib = memory.private_kib;
  f.anonymous_self_kib = memory.anonymous_kib;
  (void)s.end();
  if (f.to_paint_ms < 0) {
    std::fprintf(stderr, "%s: no first paint\n", program.c_str());
    return std::nullopt;
  }
  return f;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  if (v.empty()) return -1;
  return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

std::string ms(double v) { return v < 0 ? "n/a" : fmt::format("{:.0f} ms", v); }

double mib(long kib) { return kib / 1024.0; }

}  // namespace

int main(int argc, char** argv) {
  if (!std::getenv("DISPLAY")) {
    std::puts(
        "bench_startup needs a display; run it as\n"
        "  scripts/desktop-session.sh build/bench/startup/bench_startup");
    return 1;
  }
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
  const int idle = argc > 2 ? std::max(0, std::atoi(argv[2])) : 10;
  const fs::path ours_program = ZORVANE_PROGRAM, anchor_program = ZORVANE_REFERENCE_WINDOW;
  testing::TempDir cache;

  // The first starts fill the caches (fonts, media plug-ins) for both.
  if (!measure(ours_program, cache.path(), 0) || !measure(anchor_program, cache.path(), 0))
    return 1;

  std::vector<Figures> ours, anchor;
  std::vector<double> paint_ratios, memory_ratios, memory_extra;
  std::printf("%-6s %14s %14s %8s %16s %16s %9s\n", "round", "zorvane paint", "bare paint", "ratio",
              "zorvane private", "bare private", "ratio");
  for (int r = 0; r < rounds; ++r) {
    std::optional<Figures> a, b;
    if (r % 2 == 0) {
      a = measure(ours_program, cache.path(), idle);
      b = measure(anchor_program, cache.path(), idle);
    } else {
      b = measure(anchor_program, cache.path(), idle);
      a = measure(ours_program, cache.path(), idle);
    }
    if (!a || !b) return 1;
    ours.push_back(*a);
    anchor.push_back(*b);
    paint_ratios.push_back(a->to_paint_ms / b->to_paint_ms);
    memory_ratios.push_back(double(a->private_self_kib) / double(b->private_self_kib));
    memory_extra.push_back(mib(a->private_self_kib - b->private_self_kib));
    std::printf("%-6d %14s %14s %8.2f %12.1f MiB %12.1f MiB %9.2f\n", r + 1,
                ms(a->to_paint_ms).c_str(), ms(b->to_paint_ms).c_str(), paint_ratios.back(),
                mib(a->private_self_kib), mib(b->private_self_kib), memory_ratios.back());
  }

  const auto med = [](const std::vector<Figures>& v, double Figures::*field) {
    std::vector<double> values;
    for (const auto& f : v) values.push_back(f.*field);
    return median(values);
  };
  const auto spread = [](const std::vector<double>& v) {
    return fmt::format("{:.2f}-{:.2f}", *std::min_element(v.begin(), v.end()),
                       *std::max_element(v.begin(), v.end()));
  };
  std::vector<double> ours_private, anchor_private;
  for (const auto& f : ours) ours_private.push_back(mib(f.private_self_kib));
  for (const auto& f : anchor) anchor_private.push_back(mib(f.private_self_kib));
  const double anchor_private_mib = median(anchor_private);

  std::printf("\nanchor: %s (a bare GTK window with a WebKitGTK view and one small page)\n",
              anchor_program.c_str());
  std::printf(
      "start-up to first paint: median %.2f x the anchor (rounds %s), goal <= 1.20 x"
      "   [%s against %s]\n",
      median(paint_ratios), spread(paint_ratios).c_str(),
      ms(med(ours, &Figures::to_paint_ms)).c_str(), ms(med(anchor, &Figures::to_paint_ms)).c_str());
  std::printf(
      "private memory after %d s idle: median %.2f x the anchor (rounds %s), goal <= %.2f x"
      " (the anchor's + 6 MiB)   [%.1f MiB against %.1f MiB: %+.1f MiB]\n",
      idle, median(memory_ratios), spread(memory_ratios).c_str(),
      (anchor_private_mib + 6) / anchor_private_mib, median(ours_private), anchor_private_mib,
      median(memory_extra));
  std::vector<double> ours_anonymous, anchor_anonymous;
  for (const auto& f : ours) ours_anonymous.push_back(mib(f.anonymous_self_kib));
  for (const auto& f : anchor) anchor_anonymous.push_back(mib(f.anonymous_self_kib));
  std::printf(
      "  of it anonymous (heap and stacks, whatever else runs): %.1f MiB against %.1f MiB\n",
      median(ours_anonymous), median(anchor_anonymous));
  std::printf(
      "where our start-up goes (medians from process start): navigation %s, document %s,"
      " scripts run %s, first event %s, first paint %s; the anchor: navigation %s,"
      " first paint %s\n",
      ms(med(ours, &Figures::navigation_ms)).c_str(), ms(med(ours, &Figures::document_ms)).c_str(),
      ms(med(ours, &Figures::scripts_ms)).c_str(), ms(med(ours, &Figures::first_event_ms)).c_str(),
      ms(med(ours, &Figures::to_paint_ms)).c_str(),
      ms(med(anchor, &Figures::navigation_ms)).c_str(),
      ms(med(anchor, &Figures::to_paint_ms)).c_str());
  return 0;
}
