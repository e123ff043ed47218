// bench_startup: start-up of the desktop program in a real window, against a
// bare GTK window with a WebKitGTK view showing one small page (the anchor,
// bench_startup_reference), all started the same way by WebKitWebDriver.
//
// Rounds interleave three starts (their order turns), after one warm-up of
// each: the studio on a home whose first-run setup is done, the anchor, and
// the studio's first start (the setup wizard). Every start has a fresh home
// and all share one cache folder, as starts in one desktop session do.
// Printed, per round and as medians: process start to the studio's own
// first screen (the page's mark once the top bar and the open tab's screen
// are drawn) against the anchor's first paint, with the studio's first
// paint (the black page, drawn before the front end has drawn anything) beside it;
// and the private memory of the whole program (the window's process and
// every process below it: Private_Clean + Private_Dirty of smaps_rollup) a
// fixed time after the process start, each beside its goal, then where the
// memory and the start-up time go.
//
//   bench_startup [ROUNDS=5] [MEMORY_AT_SECONDS=12]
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

// The memory that is the program's own: Private_Clean + Private_Dirty of
// /proc/PID/smaps_rollup, summed over the window's process and every
// process below it (the web process, where the page lives, the network
// process and whatever sandbox helpers WebKit starts). Anonymous memory
// (heap and stacks) is kept beside it.
struct Memory {
  long private_kib = 0;
  long dirty_kib = 0;  // Private_Dirty alone
  long anonymous_kib = 0;
};

Memory rollup(pid_t pid) {
  std::ifstream in(fmt::format("/proc/{}/smaps_rollup", pid));
  std::string line;
  Memory m;
  const auto value = [&] { return std::stol(line.substr(line.find(':') + 1)); };
  while (std::getline(in, line)) {
    if (line.starts_with("Private_Clean:")) {
      m.private_kib += value();
    } else if (line.starts_with("Private_Dirty:")) {
      m.private_kib += value();
      m.dirty_kib += value();
    } else if (line.starts_with("Anonymous:"))
      m.anonymous_kib += value();
  }
  return m;
}

// `root` and every process below it, with its memory, in no order.
struct TreeMemory {
  Memory whole;
  Memory window;  // the root's own
  Memory web;     // the web processes (the page)
  int processes = 0;
};

TreeMemory tree_memory(pid_t root) {
  const auto all = all_processes();
  std::vector<pid_t> tree{root};
  for (std::size_t i = 0; i < tree.size(); ++i)
    for (const auto& p : all)
      if (p.parent == tree[i]) tree.push_back(p.pid);
  TreeMemory t;
  for (pid_t pid : tree) {
    const Memory m = rollup(pid);
    t.whole.private_kib += m.private_kib;
    t.whole.dirty_kib += m.dirty_kib;
    t.whole.anonymous_kib += m.anonymous_kib;
    if (pid == root) t.window = m;
    const auto info =
        std::find_if(all.begin(), all.end(), [&](const auto& p) { return p.pid == pid; });
    if (info != all.end() && info->name.starts_with("WebKitWebProces")) {
      t.web.private_kib += m.private_kib;
      t.web.anonymous_kib += m.anonymous_kib;
    }
    ++t.processes;
  }
  return t;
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
  // From the process start: the page's first paint (for the studio, its
  // black page before the front end has drawn anything) and the moment the
  // program's own first screen has been drawn (for the anchor, whose page
  // is one heading, the same first paint).
  double splash_ms = -1;
  double screen_ms = -1;
  TreeMemory memory;
  // The page's moments, from the process start: navigation start, document
  // received, its scripts run (DOMContentLoaded), first event, the first
  // screen in the page (rendered, before its style, layout and paint).
  double navigation_ms = -1, document_ms = -1, scripts_ms = -1, first_event_ms = -1;
  double committed_ms = -1;
};

// The marks the page sets once its first screen (the top bar and the open
// tab's screen) is in the page, and once it has been drawn.
constexpr const char* kCommittedMark = "zorvane:first-screen-committed";
constexpr const char* kScreenMark = "zorvane:first-screen-shown";

// What is started: the studio on a home whose first-run setup is done
// (it opens on the application, as every start after the first does), the
// studio's first start (the setup wizard), or the anchor.
enum class Start { studio, first_run, anchor };

std::optional<Figures> measure(const fs::path& program, const fs::path& cache, Start start,
                               int memory_at_seconds) {
  const bool ours = start != Start::anchor;
  testing::TempDir dir;
  fs::create_directories(dir.path() / "run");
  fs::permissions(dir.path() / "run", fs::perms::owner_all);
  if (start == Start::studio) {
    fs::create_directories(dir.path() / "data" / "zorvane-ai-studio");
    std::ofstream(dir.path() / "data" / "zorvane-ai-studio" / "settings.json")
        << R"({"setupCompleted": true})";
  }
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
  // Poll the page until it has drawn its first screen.
  for (int i = 0; i < 400; ++i) {
    auto text = s.run(fmt::format(
        "const paint = performance.getEntriesByType('paint');"
        "const screen = performance.getEntriesByName('{}');"
        "const committed = performance.getEntriesByName('{}');"
        "const n = performance.getEntriesByType('navigation')[0];"
        "const t = Object.values(window.__ZORVANE_EVENT_TIMES__ || {{}});"
        "return JSON.stringify({{origin: performance.timeOrigin,"
        " paint: paint.length ? Math.min(...paint.map(e => e.startTime)) : -1,"
        " screen: screen.length ? screen[0].startTime : -1,"
        " committed: committed.length ? committed[0].startTime : -1,"
        " document: n ? n.responseEnd : -1, scripts: n ? n.domContentLoadedEventEnd : -1,"
        " event: t.length ? Math.min(...t) : -1}});",
        kScreenMark, kCommittedMark));
    if (!text) {
      std::fprintf(stderr, "%s: the page does not answer: %s\n", program.c_str(),
                   text.error().c_str());
      break;
    }
    auto v = json::parse(*text);
    if (!v) break;
    const double origin = number(*v, "origin"), paint = number(*v, "paint");
    const double screen = ours ? number(*v, "screen") : paint;
    if (paint < 0 || screen < 0) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      continue;
    }
    f.splash_ms = since_start(origin, paint);
    f.screen_ms = since_start(origin, screen);
    f.navigation_ms = origin - proc->start_epoch_ms;
    f.document_ms = since_start(origin, number(*v, "document"));
    f.scripts_ms = since_start(origin, number(*v, "scripts"));
    f.first_event_ms = since_start(origin, number(*v, "event"));
    f.committed_ms = ours ? since_start(origin, number(*v, "committed")) : -1;
    break;
  }
  // The memory is read at a fixed time after the process start.
  const auto now_epoch_ms = [] {
    return std::chrono::duration<double, std::milli>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
  };
  const double wait_ms = proc->start_epoch_ms + memory_at_seconds * 1000.0 - now_epoch_ms();
  if (wait_ms > 0) std::this_thread::sleep_for(std::chrono::duration<double, std::milli>(wait_ms));
  f.memory = tree_memory(proc->pid);
  (void)s.end();
  if (f.screen_ms < 0) {
    std::fprintf(stderr, "%s: no first screen\n", program.c_str());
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
  const int memory_at = argc > 2 ? std::max(0, std::atoi(argv[2])) : 12;
  const fs::path ours_program = ZORVANE_PROGRAM, anchor_program = ZORVANE_REFERENCE_WINDOW;
  testing::TempDir cache;

  // The first starts fill the caches (fonts, media plug-ins) for both.
  if (!measure(ours_program, cache.path(), Start::studio, 0) ||
      !measure(ours_program, cache.path(), Start::first_run, 0) ||
      !measure(anchor_program, cache.path(), Start::anchor, 0))
    return 1;

  std::vector<Figures> ours, anchor, first_run;
  std::vector<double> screen_ratios, splash_ratios, memory_extra, first_run_extra;
  std::printf("%-6s %13s %13s %13s %7s %14s %14s %10s\n", "round", "zorvane splash",
              "zorvane screen", "bare paint", "ratio", "zorvane private", "bare private", "extra");
  for (int r = 0; r < rounds; ++r) {
    // The three starts take turns at coming first.
    std::optional<Figures> a, b, c;
    for (int i = 0; i < 3; ++i) {
      switch ((r + i) % 3) {
        case 0:
          a = measure(ours_program, cache.path(), Start::studio, memory_at);
          break;
        case 1:
          b = measure(anchor_program, cache.path(), Start::anchor, memory_at);
          break;
        default:
          c = measure(ours_program, cache.path(), Start::first_run, memory_at);
          break;
      }
    }
    if (!a || !b || !c) return 1;
    ours.push_back(*a);
    anchor.push_back(*b);
    first_run.push_back(*c);
    screen_ratios.push_back(a->screen_ms / b->screen_ms);
    splash_ratios.push_back(a->splash_ms / b->screen_ms);
    memory_extra.push_back(mib(a->memory.whole.private_kib - b->memory.whole.private_kib));
    first_run_extra.push_back(mib(c->memory.whole.private_kib - b->memory.whole.private_kib));
    std::printf("%-6d %14s %14s %13s %7.2f %11.1f MiB %10.1f MiB %+6.1f MiB\n", r + 1,
                ms(a->splash_ms).c_str(), ms(a->screen_ms).c_str(), ms(b->screen_ms).c_str(),
                screen_ratios.back(), mib(a->memory.whole.private_kib),
                mib(b->memory.whole.private_kib), memory_extra.back());
  }

  const auto med = [](const std::vector<Figures>& v, auto&& field) {
    std::vector<double> values;
    for (const auto& f : v) values.push_back(field(f));
    return median(values);
  };
  const auto spread = [](const std::vector<double>& v) {
    return fmt::format("{:.2f}-{:.2f}", *std::min_element(v.begin(), v.end()),
                       *std::max_element(v.begin(), v.end()));
  };
  const auto private_mib = [](auto part) {
    return [part](const Figures& f) { return mib((f.memory.*part).private_kib); };
  };
  const auto anonymous_mib = [](auto part) {
    return [part](const Figures& f) { return mib((f.memory.*part).anonymous_kib); };
  };
  const auto dirty_mib = [](auto part) {
    return [part](const Figures& f) { return mib((f.memory.*part).dirty_kib); };
  };

  std::printf("\nanchor: %s (a bare GTK window with a WebKitGTK view and one small page)\n",
              anchor_program.c_str());
  std::printf(
      "start-up to the studio's own first screen (top bar and the open tab's screen drawn):"
      " median %.2f x the anchor's first paint (rounds %s), goal <= 1.30 x   [%s against %s]\n",
      median(screen_ratios), spread(screen_ratios).c_str(),
      ms(med(ours, [](const Figures& f) { return f.screen_ms; })).c_str(),
      ms(med(anchor, [](const Figures& f) { return f.screen_ms; })).c_str());
  std::printf(
      "  beside it, start-up to the first paint (the black page before the front end has drawn):"
      " median %.2f x (rounds %s)"
      "   [%s]\n",
      median(splash_ratios), spread(splash_ratios).c_str(),
      ms(med(ours, [](const Figures& f) { return f.splash_ms; })).c_str());
  const double anchor_whole = med(anchor, private_mib(&TreeMemory::whole));
  std::printf(
      "whole-program private memory %d s after start (window process and every process below"
      " it, Private_Clean + Private_Dirty of smaps_rollup): median %+.1f MiB over the anchor"
      " (rounds %.1f to %.1f), goal <= +60 MiB   [%.1f MiB against %.1f MiB]\n",
      memory_at, median(memory_extra), *std::min_element(memory_extra.begin(), memory_extra.end()),
      *std::max_element(memory_extra.begin(), memory_extra.end()),
      med(ours, private_mib(&TreeMemory::whole)), anchor_whole);
  // Clean pages of a shared library count as private only while no other
  // process maps them: another WebKit program on the machine moves the
  // figure by some 60 MiB. The dirty pages alone do not depend on that.
  std::printf(
      "  of it dirty (Private_Dirty alone, whatever else runs): %.1f MiB against %.1f MiB"
      " (%+.1f MiB)\n",
      med(ours, dirty_mib(&TreeMemory::whole)), med(anchor, dirty_mib(&TreeMemory::whole)),
      med(ours, dirty_mib(&TreeMemory::whole)) - med(anchor, dirty_mib(&TreeMemory::whole)));
  std::printf(
      "  of it: window process %.1f against %.1f MiB, web process %.1f against %.1f MiB"
      " (anonymous %.1f against %.1f MiB), %0.f against %0.f processes\n",
      med(ours, private_mib(&TreeMemory::window)), med(anchor, private_mib(&TreeMemory::window)),
      med(ours, private_mib(&TreeMemory::web)), med(anchor, private_mib(&TreeMemory::web)),
      med(ours, anonymous_mib(&TreeMemory::web)), med(anchor, anonymous_mib(&TreeMemory::web)),
      med(ours, [](const Figures& f) { return double(f.memory.processes); }),
      med(anchor, [](const Figures& f) { return double(f.memory.processes); }));
  std::printf(
      "the first start (the setup wizard): first screen %s, whole-program private memory"
      " %+.1f MiB over the anchor, %.1f MiB (web process %.1f MiB)\n",
      ms(med(first_run, [](const Figures& f) { return f.screen_ms; })).c_str(),
      median(first_run_extra), med(first_run, private_mib(&TreeMemory::whole)),
      med(first_run, private_mib(&TreeMemory::web)));
  std::printf(
      "where our start-up goes (medians from process start): navigation %s, document %s,"
      " scripts run %s, first event %s, first paint %s, first screen rendered %s and drawn %s;"
      " the anchor:"
      " navigation %s, first paint %s\n",
      ms(med(ours, [](const Figures& f) { return f.navigation_ms; })).c_str(),
      ms(med(ours, [](const Figures& f) { return f.document_ms; })).c_str(),
      ms(med(ours, [](const Figures& f) { return f.scripts_ms; })).c_str(),
      ms(med(ours, [](const Figures& f) { return f.first_event_ms; })).c_str(),
      ms(med(ours, [](const Figures& f) { return f.splash_ms; })).c_str(),
      ms(med(ours, [](const Figures& f) { return f.committed_ms; })).c_str(),
      ms(med(ours, [](const Figures& f) { return f.screen_ms; })).c_str(),
      ms(med(anchor, [](const Figures& f) { return f.navigation_ms; })).c_str(),
      ms(med(anchor, [](const Figures& f) { return f.screen_ms; })).c_str());
  return 0;
}
