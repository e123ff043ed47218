// Decoder of the engine's live-preview terminal stream.
//
// With live preview on, the engine writes to standard error a terminal
// stream: HUD status lines redrawn in place, pictures drawn with the upper
// half block U+2580 in 24-bit colours (the linear preview), and RGB images in
// the kitty graphics protocol (the sharp preview). PreviewParser turns that
// stream into HUD lines with repeats removed and paced preview frames. Every
// buffer it keeps has a fixed bound, so a misbehaving engine cannot make it
// grow without limit.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/preview_frame.h"

namespace zorvane::engine {

struct PreviewStreamSummary {
  std::optional<std::pair<std::uint32_t, std::uint32_t>> last_sharp_size;  // width, height
  std::uint32_t sharp_frame_count = 0;
};

struct RgbImage {
  std::vector<std::uint8_t> rgb;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

// Box-filter reduction so that neither side exceeds `max_side`; an image
// that already fits is returned unchanged.
RgbImage downscale_rgb(std::span<const std::uint8_t> rgb, std::uint32_t width, std::uint32_t height,
                       std::uint32_t max_side);

// Block characters become spaces, runs of middle dots are dropped, and the
// words are joined with single spaces.
std::string clean_hud_text(std::string_view text);

// The key a HUD line is de-duplicated by and the value compared for it.
std::pair<std::string, std::string> split_hud_key_value(std::string_view cleaned);

// State of one stream. One parser per engine run; not thread-safe.
class PreviewParser {
 public:
  using Clock = std::function<std::chrono::steady_clock::time_point()>;
  struct Sinks {
    std::function<void(std::string)> hud_line;
    std::function<void(PreviewFrame)> frame;
  };

  explicit PreviewParser(Sinks sinks, Clock now = &std::chrono::steady_clock::now);

  void feed(std::string_view bytes);
  // End of stream: a last HUD line without a line end is still forwarded.
  void finish();

  PreviewStreamSummary summary() const { return {last_sharp_size_, sharp_frame_count_}; }
  // While the HUD sink runs: whether a carriage return ended its line.
  bool line_is_redraw() const { return ending_with_cr_; }

 private:
  enum class State { Ground, Escape, Csi, Osc, OscEscape, Apc, ApcEscape };
  struct Cell {
    std::uint8_t fg[3];
    std::uint8_t bg[3];
  };
  struct PendingImage {
    std::string base64;
    std::uint32_t width;
    std::uint32_t height;
  };

  void ground_byte(std::uint8_t b);
  void end_row();
  void linear_picture_complete();
  void parse_csi_params();
  void graphics_command();
  void append_apc(std::uint8_t b);
  void discard_pending();
  void forward_hud_line();
  // Takes the pixels when the frame is shown (they become the frame last
  // shown); `rgb` is then left with unspecified bytes.
  void emit_preview_frame(std::vector<std::uint8_t>& rgb, std::uint32_t width,
                          std::uint32_t height);
  bool within_pacing_window() const;

  Sinks sinks_;
  Clock now_;

  State state_ = State::Ground;
  // Fixed buffers: these grow by a byte at a time on the hot path.
  char csi_params_[64];
  std::size_t csi_len_ = 0;
  char text_line_[4097];
  std::size_t text_len_ = 0;
  std::vector<Cell> current_row_;
  std::vector<std::vector<Cell>> rows_;
  std::uint8_t fg_[3] = {0, 0, 0};
  std::uint8_t bg_[3] = {0, 0, 0};
  bool last_was_cr_ = false;
  bool ending_with_cr_ = false;
  std::vector<std::pair<std::string, std::string>> hud_keys_;
  std::string apc_buffer_;
  bool apc_overflow_ = false;
  std::optional<PendingImage> pending_image_;
  // Reused between sharp frames, so big images cost no fresh allocations.
  std::string spare_text_;
  std::vector<std::uint8_t> decoded_;
  bool sharp_active_ = false;
  std::uint32_t linear_since_sharp_ = 0;
  std::uint32_t sharp_frame_count_ = 0;
  std::optional<std::pair<std::uint32_t, std::uint32_t>> last_sharp_size_;
  std::vector<std::uint8_t> last_frame_;  // the pixels of the frame last shown
  std::optional<std::chrono::steady_clock::time_point> last_frame_time_;
};

}  // namespace zorvane::engine
