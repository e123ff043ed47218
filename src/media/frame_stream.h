// Moves the colour pass's frames from their source (the kept frames or a
// decoder's pipe) into the encoder's input in their order. Frames without a
// correction go through inside the kernel, uncopied; the others are
// corrected on a few threads of their own while the caller's thread reads
// and writes, so that the correcting stays ahead of the encoder (from a
// file, straight from its pages; into a pipe, by reference to their
// buffers' pages). At most a fixed number of frames is held at once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "media/yuv_correction.h"

namespace zorvane::media {

struct ChannelCorrection;

enum class ReadOutcome { full, end, error };

// Fills `size` bytes at `buffer` completely, or reports the end of the
// stream (a partial frame counts as the end) or a read error (errno kept).
ReadOutcome read_frame(int fd, std::uint8_t* buffer, std::size_t size);

// True when `c` leaves every sample as it is (gain 1, offset 0).
bool is_identity(const ChannelCorrection& c);

struct FrameShape {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  YuvMatrix matrix;
};

struct Streamed {
  std::uint64_t written = 0;  // whole frames handed to `to`
  std::optional<std::string> read_error;
  std::optional<std::string> write_error;
};

// Each frame's correction, which may become known only while the frames
// are streamed (called from the streaming thread only).
class FrameCorrections {
 public:
  virtual ~FrameCorrections() = default;
  // Frame `frame`'s correction, once it is known and the frame can be read
  // from the source; nothing when the stream is to stop before it.
  virtual std::optional<ChannelCorrection> wait_for(std::size_t frame) = 0;
  // Whether wait_for(frame) answers without waiting.
  virtual bool known(std::size_t frame) = 0;
};

// A list known from the start: frame k takes list[min(k, n - 1)] (the list
// is not empty).
class CorrectionList final : public FrameCorrections {
 public:
  explicit CorrectionList(const std::vector<ChannelCorrection>& list) : list_(list) {}
  std::optional<ChannelCorrection> wait_for(std::size_t frame) override;
  bool known(std::size_t) override { return true; }

 private:
  const std::vector<ChannelCorrection>& list_;
};

// Streams yuv420p frames from `from` to `to` until `from` ends or fails,
// `to` stops accepting them or `corrections` stops the stream; `threads`
// threads correct.
Streamed stream_frames(int from, int to, FrameCorrections& corrections, const FrameShape& shape,
                       unsigned threads);

}  // namespace zorvane::media
