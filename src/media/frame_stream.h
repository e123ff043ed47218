// Moves the colour pass's frames from their source (the kept frames or a
// decoder's pipe) into the encoder's input in their order. Frames without a
// correction go through inside the kernel, uncopied; the others are
// corrected on a few threads of their own while the caller's thread reads
// and writes, so that the correcting stays ahead of the encoder. At most a
// fixed number of frames is held at once.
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

// Streams yuv420p frames from `from` to `to` until `from` ends or fails, or
// `to` stops accepting them. Frame k takes corrections[min(k, n - 1)]
// (`corrections` is not empty); `threads` threads correct.
Streamed stream_frames(int from, int to, const std::vector<ChannelCorrection>& corrections,
                       const FrameShape& shape, unsigned threads);

}  // namespace zorvane::media
