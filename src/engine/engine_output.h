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

struct StdoutLine {
  std::string text;
};
struct StderrLine {
  std::string text;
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
// one line). CSI, OSC and APC escape sequences and control bytes other than
// TAB are dropped; sequences may span feed() calls. Each line is decoded as
// lossy UTF-8 and trimmed; blank lines are never delivered. Not thread-safe.
class EngineLineReader {
 public:
  using LineSink = std::function<void(std::string)>;

  explicit EngineLineReader(LineSink on_line);

  void feed(std::string_view bytes);
  // Ends the pending line; call once at end of stream (or after a read error).
  void finish();

 private:
  enum class State { Ground, Escape, Csi, Osc, OscEscape, Apc, ApcEscape };

  void flush_line();

  LineSink on_line_;
  std::string buffer_;
  State state_ = State::Ground;
  bool after_cr_ = false;
};

// Maps one output line to a progress update, or nothing when the line is
// not one of the engine's progress forms. Pure.
std::optional<EngineProgress> parse_engine_progress_line(std::string_view line);

}  // namespace zorvane::engine
