// Reads and writes a 100-record job history and a 2 MiB document with our
// JSON layer and with nlohmann-json, and prints the two side by side.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "json/json.h"

namespace bench {

// Shaped like a job of the history: texts, numbers, flags and lists.
struct Job {
  std::string id, mode, prompt, prompt_neg, status, stage, output_path, error, created_at,
      started_at, finished_at, sampler, quality, source, first_frame, last_frame, audio_mode,
      audio_file, image_model, engine_version;
  std::uint32_t width = 0, height = 0, duration_secs = 0, steps = 0, frames = 0;
  std::int64_t seed = 0;
  double progress = 0, cfg = 0, elapsed = 0;
  bool pro_mode = false, color_stabilize = false, snapback = false;
  std::vector<std::string> refs, loras;
};

// Generates the to_json and from_json that nlohmann-json finds by argument-dependent lookup, so it
// must stay in Job's own namespace. A field added to Job has to be listed both here and in the
// Record below, or the two sides no longer do the same work.
NLOHMANN_DEFINE_TYPE_NON_INTRUSIVE(Job, id, mode, prompt, prompt_neg, status, stage, output_path,
                                   error, created_at, started_at, finished_at, sampler, quality,
                                   source, first_frame, last_frame, audio_mode, audio_file,
                                   image_model, engine_version, width, height, duration_secs, steps,
                                   frames, seed, progress, cfg, elapsed, pro_mode, color_stabilize,
                                   snapback, refs, loras)

}  // namespace bench

// The field table our layer uses for Job, pairing each JSON key with a member pointer. The keys
// equal the member names, as in the macro above, so both libraries handle the same data. The
// specialization has to be declared before the first use of Job with our JSON functions.
template <>
struct zorvane::json::Record<bench::Job> {
  using J = bench::Job;
  static constexpr std::string_view name = "Job";
  static constexpr auto fields = std::make_tuple(
      req("id", &J::id), req("mode", &J::mode), req("prompt", &J::prompt),
      req("prompt_neg", &J::prompt_neg), req("status", &J::status), req("stage", &J::stage),
      req("output_path", &J::output_path), req("error", &J::error),
      req("created_at", &J::created_at), req("started_at", &J::started_at),
      req("finished_at", &J::finished_at), req("sampler", &J::sampler), req("quality", &J::quality),
      req("source", &J::source), req("first_frame", &J::first_frame),
      req("last_frame", &J::last_frame), req("audio_mode", &J::audio_mode),
      req("audio_file", &J::audio_file), req("image_model", &J::image_model),
      req("engine_version", &J::engine_version), req("width", &J::width), req("height", &J::height),
      req("duration_secs", &J::duration_secs), req("steps", &J::steps), req("frames", &J::frames),
      req("seed", &J::seed), req("progress", &J::progress), req("cfg", &J::cfg),
      req("elapsed", &J::elapsed), req("pro_mode", &J::pro_mode),
      req("color_stabilize", &J::color_stabilize), req("snapback", &J::snapback),
      req("refs", &J::refs), req("loras", &J::loras));
};

namespace {

using Clock = std::chrono::steady_clock;
namespace zj = zorvane::json;

// Times ours and the anchor in alternating rounds (the order flips every
// round), so both see the same allocator and cache state; each round is
// `calls` calls of one side. The figure is the median of the per-round
// ratios, anchor time over ours: above 1 means ours is faster.
struct Pair {
  // ours and theirs are median seconds per call. ratio is the median of the rounds' ratios, so it
  // need not equal theirs / ours; lo and hi are the smallest and largest round ratio.
  double ours = 0, theirs = 0, ratio = 0, lo = 0, hi = 0;
};

// Returns the mean seconds per call, so calls must be above zero. Both sides go through the same
// std::function, which puts the same call overhead on each.
double time_calls(const std::function<void()>& f, int calls) {
  auto start = Clock::now();
  for (int i = 0; i < calls; ++i) f();
  return std::chrono::duration<double>(Clock::now() - start).count() / calls;
}

// Takes a copy, so the caller's order is untouched by the sort. The vector must not be empty; with
// the 15 rounds used here, index 7 is the exact middle.
double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

Pair interleaved(const std::function<void()>& ours, const std::function<void()>& theirs,
                 int calls) {
  constexpr int kRounds = 15;
  time_calls(ours, 1);  // warm both once
  time_calls(theirs, 1);
  std::vector<double> o, t, r;
  for (int round = 0; round < kRounds; ++round) {
    double a, b;
    // Ours goes first in the 8 even rounds and second in the 7 odd ones, while a is ours and b the
    // anchor in both branches.
    if (round % 2 == 0) {
      a = time_calls(ours, calls);
      b = time_calls(theirs, calls);
    } else {
      b = time_calls(theirs, calls);
      a = time_calls(ours, calls);
    }
    o.push_back(a);
    t.push_back(b);
    // Dividing within a round compares two timings taken next to each other, so a slow spell of
    // the machine largely cancels out. With a = 2 ms and b = 5 ms the round gives 2.5.
    r.push_back(b / a);
  }
  // These are iterators into r. They stay valid below because median sorts its own copy.
  auto [lo, hi] = std::minmax_element(r.begin(), r.end());
  return {median(o), median(t), median(r), *lo, *hi};
}

// Both rates use the same byte count, so they differ only by time. For example, 2 MiB in 4 ms
// gives 500 MiB/s.
void report(const char* what, size_t bytes, const Pair& p) {
  auto mbps = [&](double s) { return static_cast<double>(bytes) / s / (1024.0 * 1024.0); };
  std::printf("%-34s %9.1f us %8.1f MiB/s | %9.1f us %8.1f MiB/s | x%.2f (rounds x%.2f-x%.2f)\n",
              what, p.ours * 1e6, mbps(p.ours), p.theirs * 1e6, mbps(p.theirs), p.ratio, p.lo,
              p.hi);
}

// Everything derives from the index, so each run of the program measures the same records. Members
// not set here, such as error and audio_file, stay empty but are still written and read.
std::vector<bench::Job> make_history() {
  std::vector<bench::Job> jobs;
  for (int i = 0; i < 100; ++i) {
    bench::Job j;
    // The 12-digit base keeps the last group at one width for all 100 records, so the ids have
    // equal length.
    j.id = "3f2b8c1e-9a4d-4e6f-8b2a-" + std::to_string(100000000000 + i);
    j.mode = i % 3 ? "ref2va" : "h3_image";
    // The quotes force escaping in the writers and the Thai text brings in multi-byte UTF-8, so
    // strings are not all plain ASCII.
    j.prompt =
        "A slow dolly shot across a rain-soaked neon street at night, reflections, cinematic "
        "lighting, "
        "shot " +
        std::to_string(i) + " \"quoted\" ไทย";
    j.prompt_neg = "blurry, low quality";
    j.status = "completed";
    j.stage = "done";
    j.output_path = "/home/user/Videos/Zorvane/zorvane_20261231_101500_3f2b8c.mp4";
    j.created_at = "2026-12-31T10:15:00.123Z";
    j.started_at = "2026-12-31T10:15:01Z";
    j.finished_at = "2026-12-31T10:17:42.5Z";
    j.sampler = "euler";
    j.quality = "balanced";
    j.source = "text";
    j.engine_version = "0.9.3";
    j.width = 832;
    j.height = 480;
    j.duration_secs = 5;
    j.steps = 30;
    j.frames = 121;
    // Far outside 32 bits, yet well inside 64: the last record reaches about -1.2e14.
    j.seed = -1234567890123LL * (i + 1);
    j.progress = 100.0;
    j.cfg = 6.5;
    j.elapsed = 161.37 + i;
    j.pro_mode = i % 2;
    j.refs = {"/home/user/Pictures/ref_a.png", "/home/user/Pictures/ref_b.png"};
    j.loras = {"style_film_grain.safetensors"};
    jobs.push_back(std::move(j));
  }
  return jobs;
}

// About 2 MiB of mixed objects, arrays, numbers and strings.
std::string make_document() {
  std::string s = "{\"items\":[";
  // The size is checked before each item, so the text ends at 2 MiB plus at most one item and the
  // closing brackets.
  for (int i = 0; s.size() < 2 * 1024 * 1024; ++i) {
    if (i) s += ',';
    s += "{\"id\":" + std::to_string(i) + ",\"name\":\"item number " + std::to_string(i) +
         " with some text \\u00e9\\n\",\"score\":" + std::to_string(i * 0.37) + ",\"neg\":-" +
         std::to_string(i) + ",\"ok\":" + (i % 2 ? "true" : "false") +
         ",\"tags\":[\"a\",\"bb\",\"ccc\"],\"nested\":{\"x\":" + std::to_string(i % 97) +
         ",\"y\":[1.5e-3,2.25,null]}}";
  }
  s += "]}";
  return s;
}

}  // namespace

int main() {
  std::printf(
      "anchor: nlohmann-json 3.11 (json(value).dump(2), dump(), parse, get<>) on the same\n"
      "data in the same process; speed-up = anchor time / ours, median of 15 interleaved\n"
      "rounds\n");
  std::printf("%-34s %28s | %28s | speed-up\n", "", "ours", "nlohmann-json");

  auto jobs = make_history();
  // Each side later reads the text its own writer made. Both texts are built before any timing.
  std::string ours_text = zj::to_pretty(jobs);
  std::string their_text = nlohmann::json(jobs).dump(2);
  // The strings are destroyed inside the timed call, so freeing them counts too. The anchor's time
  // includes building its JSON value from the records before dumping it.
  report("history: write 100 records", ours_text.size(),
         interleaved([&] { auto s = zj::to_pretty(jobs); },
                     [&] { auto s = nlohmann::json(jobs).dump(2); }, 50));
  report("history: read 100 records", ours_text.size(),
         interleaved(
             [&] {
               auto r = zj::from_text<std::vector<bench::Job>>(ours_text);
               // Checks the result in each call, so a failed or short read stops the benchmark
               // instead of passing as a fast one. The anchor reports a parse error by throwing,
               // so below only its count is checked.
               if (!r || r->size() != 100) std::abort();
             },
             [&] {
               auto r = nlohmann::json::parse(their_text).get<std::vector<bench::Job>>();
               if (r.size() != 100) std::abort();
             },
             50));

  std::string doc = make_document();
  report("2 MiB document: parse", doc.size(),
         interleaved(
             [&] {
               if (!zj::parse(doc)) std::abort();
             },
             [&] { auto j = nlohmann::json::parse(doc); }, 5));
  // Dereferenced without a check because the timed runs above have already parsed this same text
  // and abort on failure.
  auto value = *zj::parse(doc);
  auto their_value = nlohmann::json::parse(doc);
  // The trees are built beforehand, so only writing is timed. Rates here and in the pretty case
  // are based on the source document's size, not on the length of the text written.
  report("2 MiB document: write compact", doc.size(),
         interleaved([&] { auto s = zj::write_compact(value); },
                     [&] { auto s = their_value.dump(); }, 5));
  report("2 MiB document: write pretty", doc.size(),
         interleaved([&] { auto s = zj::write_pretty(value); },
                     [&] { auto s = their_value.dump(2); }, 5));
  return 0;
}
