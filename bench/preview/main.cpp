// Time to take one large sharp preview frame (512x288 RGB, about 440 KB, as
// the engine sends it: Base64 in 4096-byte kitty graphics chunks) from the
// engine's stream to the frame event, beside a bare Base64 decode of the
// same text and a copy of the bytes as anchors.
//
//   bench_preview [frames]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "base/base64.h"
#include "engine/hud_preview.h"

namespace {

using Clock = std::chrono::steady_clock;

// The kitty graphics stream of one frame whose pixels depend on `seed`.
std::string kitty_frame(std::uint32_t width, std::uint32_t height, unsigned seed,
                        std::string* base64_out) {
  std::vector<std::uint8_t> rgb(std::size_t{width} * height * 3);
  for (std::size_t i = 0; i < rgb.size(); ++i)
    rgb[i] = static_cast<std::uint8_t>(64 + (i * 7 + seed * 13) % 180);
  const std::string text = zorvane::base::base64_encode(rgb);
  if (base64_out) *base64_out = text;
  std::string stream;
  for (std::size_t at = 0; at < text.size(); at += 4096) {
    const bool first = at == 0;
    const bool more = at + 4096 < text.size();
    stream += "\x1b_G";
    if (first)
      stream += "a=T,f=24,s=" + std::to_string(width) + ",v=" + std::to_string(height) + ",";
    stream += more ? "m=1;" : "m=0;";
    stream += text.substr(at, 4096);
    stream += "\x1b\\";
  }
  return stream;
}

double micros_since(Clock::time_point start, int count) {
  return std::chrono::duration<double, std::micro>(Clock::now() - start).count() / count;
}

}  // namespace

int main(int argc, char** argv) {
  const int frames = argc > 1 ? std::atoi(argv[1]) : 400;
  constexpr int kDistinct = 8;
  std::vector<std::string> streams;
  std::string text;
  for (int i = 0; i < kDistinct; ++i) streams.push_back(kitty_frame(512, 288, i, &text));

  // A clock that moves past the pacing window between frames, so that every
  // frame is decoded, compared and shown.
  auto fake_now = Clock::now();
  long shown = 0;
  zorvane::engine::PreviewParser parser({nullptr, [&](zorvane::engine::PreviewFrame) { ++shown; }},
                                        [&] { return fake_now; });
  for (int i = 0; i < kDistinct; ++i) {  // warm up
    fake_now += std::chrono::seconds(1);
    parser.feed(streams[static_cast<std::size_t>(i)]);
  }
  shown = 0;
  auto start = Clock::now();
  for (int i = 0; i < frames; ++i) {
    fake_now += std::chrono::seconds(1);
    parser.feed(streams[static_cast<std::size_t>(i % kDistinct)]);
  }
  const double per_frame = micros_since(start, frames);

  std::vector<std::uint8_t> decoded;
  start = Clock::now();
  for (int i = 0; i < frames; ++i) zorvane::base::base64_decode(text, 1 << 24, decoded);
  const double decode_only = micros_since(start, frames);

  std::vector<std::uint8_t> copy(decoded.size());
  start = Clock::now();
  for (int i = 0; i < frames; ++i) {
    std::memcpy(copy.data(), decoded.data(), decoded.size());
    asm volatile("" : : "r"(copy.data()) : "memory");
  }
  const double copy_only = micros_since(start, frames);

  std::printf("one 512x288 sharp frame (%zu KB of RGB, %zu KB of Base64), %d frames, %ld shown\n",
              decoded.size() / 1024, text.size() / 1024, frames, shown);
  std::printf("  stream to frame event      %8.1f us per frame\n", per_frame);
  std::printf("  Base64 decode alone        %8.1f us   (%.2f x of the frame)\n", decode_only,
              decode_only / per_frame);
  std::printf("  copy of the RGB bytes      %8.1f us\n", copy_only);
  return shown == frames ? 0 : 1;
}
