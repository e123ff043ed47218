// The subject pre-blur's painting of one 1080p frame in the real program's
// window: the front end's own painting code (built into the page script
// PREBLUR_PAGE), against a plain canvas draw of the same frame. Rounds
// interleave the two (the order alternates) after one round to warm up;
// each sample paints a few frames and ends with a read of the output.
// Prints ours in milliseconds per frame beside its goal, and ours / the
// plain draw as the median ratio of the rounds with their spread. Each
// passes its check first: the guide is blurred where the mask covers and
// untouched elsewhere; the plain draw gives the frame as it is.
//
//   scripts/desktop-session.sh build/bench/preblur/bench_preblur [rounds]
#include <fmt/format.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "support/temp_dir.h"
#include "support/webdriver.h"

namespace fs = std::filesystem;
using namespace zorvane;

namespace {

constexpr double kGoalMs = 40.0;
constexpr int kFramesPerSample = 4;

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  const std::size_t n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

std::string read_text(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 9;
  if (!std::getenv("DISPLAY")) {
    std::fprintf(stderr, "needs a display: scripts/desktop-session.sh %s\n", argv[0]);
    return 2;
  }
  const std::string page = read_text(PREBLUR_PAGE);
  if (page.empty()) {
    std::fprintf(stderr, "no page script at %s\n", PREBLUR_PAGE);
    return 2;
  }

  testing::TempDir dir;
  fs::create_directories(dir.path() / "run");
  fs::permissions(dir.path() / "run", fs::perms::owner_all);
  fs::create_directories(dir.path() / "data" / "zorvane-ai-studio");
  std::ofstream(dir.path() / "data" / "zorvane-ai-studio" / "settings.json")
      << R"({"setupCompleted": true})";
  auto started =
      testing::WebDriverSession::start(ZORVANE_PROGRAM, dir.path() / "work",
                                       {{"HOME", dir.path().string()},
                                        {"XDG_DATA_HOME", (dir.path() / "data").string()},
                                        {"XDG_RUNTIME_DIR", (dir.path() / "run").string()}});
  if (!started) {
    std::fprintf(stderr, "%s\n", started.error().c_str());
    return 1;
  }
  auto& session = **started;
  auto js = [&](const std::string& script) {
    auto r = session.run_async(script, 600000);
    return r ? *r : "error: " + r.error();
  };

  int status = 0;
  const std::string loaded = js(page + "\n;done(String(!!window.__preblurBench));");
  const std::string checked =
      js("const b = window.__preblurBench; done(b.ours.check() + ' ' + b.anchor.check());");
  if (loaded != "true" || checked != "true true") {
    std::fprintf(stderr, "page script: loaded %s, checks (ours, plain draw) %s\n", loaded.c_str(),
                 checked.c_str());
    status = 1;
  } else {
    auto sample = [&](const char* which) {
      return std::atof(js(fmt::format("done(String(window.__preblurBench.{}.time({})));", which,
                                      kFramesPerSample))
                           .c_str());
    };
    sample("ours");
    sample("anchor");
    std::vector<double> ours, anchor, ratios;
    for (int r = 0; r < rounds; ++r) {
      double a, o;
      if (r % 2) {
        a = sample("anchor");
        o = sample("ours");
      } else {
        o = sample("ours");
        a = sample("anchor");
      }
      ours.push_back(o);
      anchor.push_back(a);
      ratios.push_back(a > 0 ? o / a : 0);
    }
    const double ours_ms = median(ours);
    fmt::print(
        "pre-blur painting of a 1920x1080 frame in the real window, {} rounds of {} frames\n",
        rounds, kFramesPerSample);
    fmt::print("  ours: {:.1f} ms per frame (rounds {:.1f}-{:.1f})    goal <= {:.0f} ms: {}\n",
               ours_ms, *std::min_element(ours.begin(), ours.end()),
               *std::max_element(ours.begin(), ours.end()), kGoalMs,
               ours_ms <= kGoalMs ? "met" : "NOT met");
    fmt::print(
        "  anchor: ctx.drawImage(frame, 0, 0, 1920, 1080) on a 1920x1080 canvas, then a "
        "one-pixel read: {:.1f} ms per frame\n",
        median(anchor));
    fmt::print("  ours / anchor: median {:.3f}, spread {:.3f}-{:.3f}\n", median(ratios),
               *std::min_element(ratios.begin(), ratios.end()),
               *std::max_element(ratios.begin(), ratios.end()));
  }
  if (auto ended = session.end(); !ended) std::fprintf(stderr, "%s\n", ended.error().c_str());
  return status;
}
