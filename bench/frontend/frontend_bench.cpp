// The front end's bundle size (raw and gzip, against the gzip program's
// figure for the same files) and, in the real window, the time from the
// program's start to its first paint and to the first telemetry shown.
//
//   xvfb-run -a dbus-run-session -- build/bench/frontend/bench_frontend [runs]
#include <fmt/format.h>
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <numeric>
#include <sstream>
#include <vector>

#include "support/temp_dir.h"
#include "support/webdriver.h"

namespace fs = std::filesystem;
using namespace zorvane::testing;

namespace {

std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

std::size_t gzip_size(const std::string& bytes) {
  z_stream z{};
  // Adding 16 to the 15-bit window makes zlib write a gzip header and trailer instead of its own,
  // so the count is comparable with a .gz file. Level 9 matches the gzip -9 run it is printed
  // beside.
  deflateInit2(&z, 9, Z_DEFLATED, 15 + 16, 9, Z_DEFAULT_STRATEGY);
  // deflateBound needs the stream already set up, since the bound depends on its settings. With
  // that much room, one deflate call with Z_FINISH takes the whole input and no output loop is
  // needed.
  std::vector<unsigned char> out(deflateBound(&z, bytes.size()) + 64);
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
  z.avail_in = static_cast<uInt>(bytes.size());
  z.next_out = out.data();
  z.avail_out = static_cast<uInt>(out.size());
  deflate(&z, Z_FINISH);
  std::size_t n = z.total_out;
  deflateEnd(&z);
  return n;
}

// The size the gzip program gives the file, or 0 without the program.
std::size_t gzip_program_size(const fs::path& p) {
  std::string cmd = "gzip -9 -c '" + p.string() + "' 2>/dev/null | wc -c";
  FILE* pipe = popen(cmd.c_str(), "r");
  if (!pipe) return 0;
  unsigned long long n = 0;
  // If gzip cannot be run, wc still counts an empty stream and prints 0; this line covers the case
  // where nothing readable comes back.
  if (std::fscanf(pipe, "%llu", &n) != 1) n = 0;
  pclose(pipe);
  return n;
}

void bundle_sizes() {
  fmt::print("{:<44} {:>10} {:>10} {:>14}\n", "file", "raw", "gzip -9", "gzip program");
  std::size_t raw = 0, gz = 0, ref = 0;
  std::vector<fs::path> files;
  for (auto& e : fs::recursive_directory_iterator(FRONTEND_DIST))
    if (e.is_regular_file()) files.push_back(e.path());
  // Directory iteration has no defined order; sorting keeps the table the same from run to run.
  std::sort(files.begin(), files.end());
  for (auto& f : files) {
    std::string bytes = read_file(f);
    std::size_t g = gzip_size(bytes), r = gzip_program_size(f);
    raw += bytes.size();
    gz += g;
    ref += r;
    fmt::print("{:<44} {:>10} {:>10} {:>14}\n", fs::relative(f, FRONTEND_DIST).string(),
               bytes.size(), g, r);
  }
  fmt::print("{:<44} {:>10} {:>10} {:>14}\n\n", "total", raw, gz, ref);
}

// Wall clock rather than a steady one, because the page reports performance.timeOrigin in Unix
// epoch milliseconds and the two are subtracted in one_start.
double epoch_ms() {
  using namespace std::chrono;
  return duration<double, std::milli>(system_clock::now().time_since_epoch()).count();
}

// -1 stands for a moment that was never seen; ms() turns it into words.
struct Startup {
  double paint = -1, telemetry = -1, live = -1;
};

// One start of the real program; times in ms from just before the start.
std::optional<Startup> one_start() {
  TempDir dir;
  fs::create_directories(dir.path() / "run");
  // XDG_RUNTIME_DIR has to be accessible to its owner alone (0700), whatever the umask gave the
  // new directory.
  fs::permissions(dir.path() / "run", fs::perms::owner_all);
  // Taken after the folders are made, so their setup is not counted in the start-up time.
  double start = epoch_ms();
  auto s = WebDriverSession::start(built_program("zorvane-ai-studio"), dir.path() / "work",
                                   {{"HOME", dir.path().string()},
                                    {"XDG_DATA_HOME", (dir.path() / "data").string()},
                                    {"XDG_RUNTIME_DIR", (dir.path() / "run").string()}});
  if (!s) {
    fmt::print(stderr, "could not start the program: {}\n", s.error());
    return std::nullopt;
  }
  // The page polls every 20 ms until the live mark exists or 20 s have passed, then answers with
  // three epoch times in the order paint, telemetry, live, with -1 for a missing one. The 30000
  // passed last is larger than the page's own limit, leaving it time to answer even when the mark
  // never comes.
  auto r = (*s)->run_async(
      "const at = n => { const e = performance.getEntriesByName(n)[0]; return e ? "
      "performance.timeOrigin + e.startTime : -1; };"
      "const until = Date.now() + 20000;"
      "const poll = () => { const live = at('zorvane:live-telemetry-shown');"
      " if (live < 0 && Date.now() < until) return setTimeout(poll, 20);"
      " const paint = performance.getEntriesByType('paint').find(e => e.name === "
      "'first-contentful-paint');"
      " done([paint ? performance.timeOrigin + paint.startTime : -1, "
      "at('zorvane:telemetry-shown'), live].join(' ')); };"
      "poll();",
      30000);
  (void)(*s)->end();
  if (!r) {
    fmt::print(stderr, "page did not answer: {}\n", r.error());
    return std::nullopt;
  }
  double paint, telemetry, live;
  if (std::sscanf(r->c_str(), "%lf %lf %lf", &paint, &telemetry, &live) != 3) return std::nullopt;
  // Keeps -1 as the missing value instead of shifting it. With a start at 5000, a mark at 5450
  // becomes 450, while -1 stays -1.
  auto since = [&](double t) { return t < 0 ? -1 : t - start; };
  return Startup{since(paint), since(telemetry), since(live)};
}

// For an even count this is the upper of the two middle values: four starts give the third
// smallest.
double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? -1 : v[v.size() / 2];
}

// The 20 s in the text is the polling limit of the script in one_start; the two have to change
// together.
std::string ms(double v) { return v < 0 ? "not within 20 s" : fmt::format("{:.0f} ms", v); }

}  // namespace

int main(int argc, char** argv) {
  // Text that is not a number reads as 0 and is raised to 1, so the medians have at least one
  // start.
  int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
  fmt::print("front-end bundle ({})\n", FRONTEND_DIST);
  bundle_sizes();
  // The bundle table needs no display, so it is printed first, and a missing display still ends in
  // success.
  if (!std::getenv("DISPLAY")) {
    fmt::print("no display: start-up times skipped (run under xvfb-run)\n");
    return 0;
  }
  std::vector<double> paint, telemetry, live;
  for (int i = 0; i < runs; ++i) {
    auto one = one_start();
    // One failed start ends the program without medians, rather than giving them over fewer starts
    // than the heading says.
    if (!one) return 1;
    paint.push_back(one->paint);
    telemetry.push_back(one->telemetry);
    live.push_back(one->live);
    fmt::print(
        "run {}: first paint {}, first telemetry shown {}, first live-telemetry event shown {}\n",
        i + 1, ms(one->paint), ms(one->telemetry), ms(one->live));
  }
  fmt::print("\nmedian of {} starts, from program start (reference: the page's first paint)\n",
             runs);
  fmt::print("  first paint                      {:>16}\n", ms(median(paint)));
  fmt::print("  first telemetry shown            {:>16}\n", ms(median(telemetry)));
  fmt::print("  first live-telemetry event shown {:>16}\n", ms(median(live)));
  return 0;
}
