// The engine's terminal output turned into clean lines and progress.
//
// The engine redraws progress bars with carriage returns and paints with
// escape sequences. EngineLineReader turns one output stream into text lines
// with the sequences removed; parse_engine_progress_line maps a line to a
// stage and a percentage when it matches one of the engine's progress forms.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "engine/preview_frame.h"

namespace zorvane::engine {

// `redraw`: the line was ended by a carriage return, so a terminal would
// draw the next one over it (a progress bar's intermediate states).
struct StdoutLine {
  std::string text;
  bool redraw = false;
};
struct StderrLine {
  std::string text;
  bool redraw = false;
  // A line of ours about the run (the live preview's summary), logged with
  // the engine's lines but never given as the engine's words.
  bool note = false;
};

// What the reader threads of one engine run send to the run loop.
using EngineOutputMessage = std::variant<StdoutLine, StderrLine, PreviewFrame>;

// One progress update of a run.
struct EngineProgress {
  std::string stage;
  std::string line;  // the output line it was read from
  std::optional<std::uint32_t> step;
  std::optional<std::uint32_t> total_steps;
  float progress = 0;  // percent

  bool operator==(const EngineProgress&) const = default;
};

// Splits a byte stream into lines. A line ends at LF, CR or CRLF (CRLF ends
// one line); one ended by a lone CR is a redraw. CSI, OSC and APC escape sequences and control
// bytes other than TAB are dropped; sequences may span feed() calls. Each line is decoded as lossy
// UTF-8 and trimmed; blank lines are never delivered. Not thread-safe.
class EngineLineReader {
 public:
  using LineSink = std::function<void(std::string)>;

  explicit EngineLineReader(LineSink on_line);

  void feed(std::string_view bytes);
  // Ends the pending line; call once at end of stream (or after a read error).
  void finish();
  // While the sink runs: whether a carriage return ended its line.
  bool line_is_redraw() const { return ending_with_cr_; }

 private:
  enum class State { Ground, Escape, Csi, Osc, OscEscape, Apc, ApcEscape };

  void flush_line(bool redraw);

  LineSink on_line_;
  std::string buffer_;
  State state_ = State::Ground;
  bool cr_pending_ = false;  // the buffer's line was ended by a carriage return
  bool ending_with_cr_ = false;
};

// Maps one output line to a progress update, or nothing when the line is
// not one of the engine's progress forms. Pure.
std::optional<EngineProgress> parse_engine_progress_line(std::string_view line);

// The progress of one engine run, read line by line in the light of the
// lines before. While the engine renders in windows, a denoising step counts
// inside the current window's share of the window range; and the figure
// never goes down, though the engine starts its stages and bars anew.
class RunProgress {
 public:
  std::optional<EngineProgress> read(std::string_view line);

 private:
  std::optional<std::pair<std::uint32_t, std::uint32_t>> window_;  // i of n
  float high_ = 0;
};

}  // namespace zorvane::engine
