#include "engine/output_readers.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <thread>
#include <vector>

#include <fmt/format.h>

namespace zorvane::engine {
namespace {

constexpr std::size_t kLineChunk = 4096;
// A sharp preview frame is several hundred KB of text: read it in pieces
// as large as the pipe can hold, and let the pipe hold a whole frame so the
// engine rarely waits on this reader.
constexpr std::size_t kPreviewChunk = 65536;
constexpr int kPreviewPipeBytes = 1 << 20;

// Reads until end of file or a read error, handing each chunk on.
//
// An engine that writes many tiny pieces in quick succession would cost a
// wake-up of this thread and of the run loop per piece. When a read comes
// back short less than a millisecond after the one before, the reader
// waits that millisecond so the next read takes what has gathered in the
// pipe meanwhile. Output that arrives at a human pace is never delayed.
template <class OnBytes>
void read_to_end(int fd, std::size_t chunk, OnBytes&& on_bytes) {
  constexpr auto kSettle = std::chrono::milliseconds(1);
  std::vector<char> buffer(chunk);
  auto last_read = std::chrono::steady_clock::now() - kSettle;
  for (;;) {
    const ssize_t n = ::read(fd, buffer.data(), buffer.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    on_bytes(std::string_view(buffer.data(), static_cast<std::size_t>(n)));
    const auto now = std::chrono::steady_clock::now();
    if (static_cast<std::size_t>(n) < chunk && now - last_read < kSettle) {
      std::this_thread::sleep_for(kSettle);
    }
    last_read = now;
  }
}

// What one chunk of output yields goes into the channel in one step.
class ChunkBatch {
 public:
  explicit ChunkBatch(const OutputChannel::Sender& sender) : sender_(sender) {}
  void add(EngineOutputMessage message) { pending_.push_back(std::move(message)); }
  void flush() { sender_.send_all(pending_); }

 private:
  const OutputChannel::Sender& sender_;
  std::vector<EngineOutputMessage> pending_;
};

template <class Message>
void read_lines(platform::UniqueFd pipe, const OutputChannel::Sender& sender) {
  ChunkBatch batch(sender);
  EngineLineReader reader([&](std::string line) {
    batch.add(Message{std::move(line), reader.line_is_redraw()});
  });
  read_to_end(pipe.get(), kLineChunk, [&](std::string_view bytes) {
    reader.feed(bytes);
    batch.flush();
  });
  reader.finish();
  batch.flush();
}

}  // namespace

void read_stdout_lines(platform::UniqueFd pipe, const OutputChannel::Sender& sender) {
  read_lines<StdoutLine>(std::move(pipe), sender);
}

void read_stderr_lines(platform::UniqueFd pipe, const OutputChannel::Sender& sender) {
  read_lines<StderrLine>(std::move(pipe), sender);
}

PreviewStreamSummary read_preview_stream(platform::UniqueFd pipe,
                                         const OutputChannel::Sender& sender) {
  // Best effort: the system's limit for pipe sizes may be lower.
  (void)::fcntl(pipe.get(), F_SETPIPE_SZ, kPreviewPipeBytes);
  ChunkBatch batch(sender);
  PreviewParser parser({[&](std::string line) {
                          batch.add(StderrLine{std::move(line), parser.line_is_redraw()});
                        },
                        [&](PreviewFrame frame) { batch.add(std::move(frame)); }});
  read_to_end(pipe.get(), kPreviewChunk, [&](std::string_view bytes) {
    parser.feed(bytes);
    batch.flush();
  });
  parser.finish();
  batch.flush();
  pipe.reset();
  return parser.summary();
}

std::string sharp_preview_summary_line(const PreviewStreamSummary& summary) {
  if (summary.sharp_frame_count > 0 && summary.last_sharp_size) {
    return fmt::format("live preview: {} sharp TAEH3 frames received ({}x{})",
                       summary.sharp_frame_count, summary.last_sharp_size->first,
                       summary.last_sharp_size->second);
  }
  return "live preview: no sharp frames received (pellum used the linear preview)";
}

void stdout_reader_thread(platform::UniqueFd pipe, OutputChannel::Sender sender) {
  if (pipe.valid()) read_stdout_lines(std::move(pipe), sender);
}

void stderr_reader_thread(platform::UniqueFd pipe, OutputChannel::Sender sender,
                          std::optional<std::string> protocol) {
  if (!pipe.valid()) return;
  if (!protocol) {
    read_stderr_lines(std::move(pipe), sender);
    return;
  }
  const PreviewStreamSummary summary = read_preview_stream(std::move(pipe), sender);
  if (*protocol == "kitty")
    sender.send(StderrLine{sharp_preview_summary_line(summary), false, true});
}

}  // namespace zorvane::engine
