#include "media/frame_stream.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <random>
#include <string>
#include <thread>

#include "media/color_match.h"
#include "platform/process.h"

namespace zorvane::media {
namespace {

constexpr FrameShape kShape{.width = 33, .height = 19, .matrix = {}};
const std::size_t kFrameBytes = yuv420_frame_bytes(kShape.width, kShape.height);

// Every frame different, and runs of frames without a correction between
// frames that each have their own, so that any frame corrected with
// another's correction, written out of turn, twice or not at all shows.
struct Clip {
  std::string frames;
  std::vector<ChannelCorrection> corrections;
  std::string corrected;  // what must come out, frame by frame in order
};

Clip make_clip(std::size_t count, std::size_t corrections) {
  Clip clip;
  std::mt19937 random(11);
  clip.frames.resize(count * kFrameBytes);
  for (char& b : clip.frames) b = static_cast<char>(random());
  for (std::size_t k = 0; k < corrections; ++k) {
    ChannelCorrection c;
    if (k % 7 >= 3) {
      const float f = static_cast<float>(k % 31);
      c.gain = {0.7f + f / 40, 1.2f - f / 60, 0.9f};
      c.offset = {f - 15, 4.0f, -f};
    }
    clip.corrections.push_back(c);
  }
  clip.corrected = clip.frames;
  Yuv420Corrector corrector(kShape.width, kShape.height, kShape.matrix);
  for (std::size_t k = 0; k < count; ++k) {
    const auto& c = clip.corrections[std::min(k, corrections - 1)];
    if (!is_identity(c))
      corrector.apply(c, reinterpret_cast<std::uint8_t*>(clip.corrected.data() + k * kFrameBytes));
  }
  return clip;
}

struct Pipe {
  int read = -1, write = -1;
  Pipe() {
    int fds[2];
    if (::pipe(fds) == 0) {
      read = fds[0];
      write = fds[1];
    }
  }
  static void close_end(int& fd) {
    if (fd >= 0) ::close(fd);
    fd = -1;
  }
  void close_read() { close_end(read); }
  void close_write() { close_end(write); }
  ~Pipe() {
    close_read();
    close_write();
  }
};

// Collects what reaches the sink on a thread, up to `limit` bytes, then
// closes its end; a slow one pauses after every read.
std::thread collect(Pipe& sink, std::string& out, std::size_t limit = std::string::npos,
                    bool slow = false) {
  return std::thread([&sink, &out, limit, slow] {
    char buffer[4096];
    while (out.size() < limit) {
      const ssize_t n = ::read(sink.read, buffer, std::min(sizeof buffer, limit - out.size()));
      if (n <= 0) break;
      out.append(buffer, static_cast<std::size_t>(n));
      if (slow) std::this_thread::sleep_for(std::chrono::microseconds(300));
    }
    sink.close_read();
  });
}

TEST(FrameStream, EveryFrameComesOutOnceInOrderWithItsOwnCorrection) {
  // 300 frames, the last 59 taking the last correction (which corrects).
  // Corrected frames reach the sink's pipe by reference to their buffers,
  // so a sink that reads slowly shows any buffer used again too soon.
  const Clip clip = make_clip(300, 242);
  ASSERT_FALSE(is_identity(clip.corrections.back()));
  for (unsigned threads : {1u, 3u})
    for (bool from_file : {false, true})
      for (bool slow_sink : {false, true}) {
        SCOPED_TRACE(::testing::Message() << threads << " threads, from a file " << from_file
                                          << ", slow sink " << slow_sink);
        // Half a frame at the end: dropped, as the encoder would drop it.
        const std::string source = clip.frames + clip.frames.substr(0, kFrameBytes / 2);
        int from = -1;
        Pipe in;
        std::thread feeder;
        FILE* file = nullptr;
        if (from_file) {
          file = std::tmpfile();
          ASSERT_EQ(std::fwrite(source.data(), 1, source.size(), file), source.size());
          std::fflush(file);
          std::rewind(file);
          from = ::fileno(file);
        } else {
          feeder = std::thread([&] {
            (void)platform::write_all(in.write, source);
            in.close_write();
          });
          from = in.read;
        }
        Pipe out;
        std::string got;
        std::thread reader = collect(out, got, std::string::npos, slow_sink);
        CorrectionList corrections(clip.corrections);
        const Streamed streamed = stream_frames(from, out.write, corrections, kShape, threads);
        out.close_write();
        reader.join();
        if (feeder.joinable()) feeder.join();
        if (file) std::fclose(file);
        EXPECT_EQ(streamed.written, 300u);
        EXPECT_FALSE(streamed.read_error || streamed.write_error);
        ASSERT_EQ(got.size(), clip.corrected.size());
        for (std::size_t k = 0; k < 300; ++k)
          ASSERT_TRUE(got.compare(k * kFrameBytes, kFrameBytes, clip.corrected, k * kFrameBytes,
                                  kFrameBytes) == 0)
              << "frame " << k;
      }
}

TEST(FrameStream, ASinkThatStopsEndsTheStreamWithTheFramesBeforeItIntact) {
  std::signal(SIGPIPE, SIG_IGN);
  const Clip clip = make_clip(200, 200);
  Pipe in, out;
  std::thread feeder([&] {
    (void)platform::write_all(in.write, clip.frames);
    in.close_write();
  });
  std::string got;
  std::thread reader = collect(out, got, 20 * kFrameBytes + 5);
  CorrectionList corrections(clip.corrections);
  const Streamed streamed = stream_frames(in.read, out.write, corrections, kShape, 3);
  out.close_write();
  in.close_read();  // the feeder's last writes fail instead of blocking
  reader.join();
  feeder.join();
  ASSERT_TRUE(streamed.write_error.has_value());
  EXPECT_EQ(*streamed.write_error, "Broken pipe");
  EXPECT_LT(streamed.written, 200u);
  EXPECT_TRUE(got.compare(0, 20 * kFrameBytes, clip.corrected, 0, 20 * kFrameBytes) == 0);
}

// Corrections that become known a few frames at a time, each batch only
// once every frame before it has reached the sink, and that stop the
// stream at `stop_at`.
class CorrectionsInBatches final : public FrameCorrections {
 public:
  CorrectionsInBatches(const std::vector<ChannelCorrection>& list, std::size_t stop_at,
                       const std::atomic<std::size_t>& received)
      : list_(list), stop_at_(stop_at), received_(received) {}

  std::optional<ChannelCorrection> wait_for(std::size_t frame) override {
    if (frame >= stop_at_) return std::nullopt;
    if (frame >= known_) {
      const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(10);
      while (received_ < frame * kFrameBytes && std::chrono::steady_clock::now() < give_up)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      if (received_ < frame * kFrameBytes) held_back_ = true;
      known_ = frame + 7;
    }
    return list_[frame];
  }
  bool known(std::size_t frame) override { return frame < known_ || frame >= stop_at_; }
  bool held_back() const { return held_back_; }

 private:
  const std::vector<ChannelCorrection>& list_;
  const std::size_t stop_at_;
  const std::atomic<std::size_t>& received_;
  std::size_t known_ = 0;
  bool held_back_ = false;
};

TEST(FrameStream, FramesWaitingForTheirCorrectionHoldBackNoneBeforeThemAndCanStopTheStream) {
  const Clip clip = make_clip(100, 100);
  for (unsigned threads : {1u, 3u}) {
    SCOPED_TRACE(threads);
    FILE* file = std::tmpfile();
    ASSERT_EQ(std::fwrite(clip.frames.data(), 1, clip.frames.size(), file), clip.frames.size());
    std::fflush(file);
    std::rewind(file);
    Pipe out;
    std::string got;
    std::atomic<std::size_t> received = 0;
    std::thread reader([&] {
      char buffer[4096];
      for (;;) {
        const ssize_t n = ::read(out.read, buffer, sizeof buffer);
        if (n <= 0) break;
        got.append(buffer, static_cast<std::size_t>(n));
        received = got.size();
      }
    });
    CorrectionsInBatches corrections(clip.corrections, 60, received);
    const Streamed streamed =
        stream_frames(::fileno(file), out.write, corrections, kShape, threads);
    out.close_write();
    reader.join();
    std::fclose(file);
    EXPECT_FALSE(corrections.held_back());
    EXPECT_EQ(streamed.written, 60u);
    EXPECT_FALSE(streamed.read_error || streamed.write_error);
    ASSERT_EQ(got.size(), 60 * kFrameBytes);
    EXPECT_TRUE(got.compare(0, got.size(), clip.corrected, 0, got.size()) == 0);
  }
}

}  // namespace
}  // namespace zorvane::media
