// Bodies of the two threads that read an engine run's output pipes.
//
// Each reads its pipe to the end, sends what it finds into the run's output
// channel, closes the pipe and releases its sender, so the channel closes
// when both have finished.
#pragma once

#include <optional>
#include <string>

#include "engine/hud_preview.h"
#include "engine/output_channel.h"
#include "platform/process.h"

namespace zorvane::engine {

// Plain lines of standard output.
void stdout_reader_thread(platform::UniqueFd pipe, OutputChannel::Sender sender);

// Standard error: plain lines, or with a preview protocol ("kitty" or
// "ansi") the live-preview stream's HUD lines and frames; a "kitty" run ends
// with one summary line about the sharp frames received.
void stderr_reader_thread(platform::UniqueFd pipe, OutputChannel::Sender sender,
                          std::optional<std::string> protocol);

void read_stdout_lines(platform::UniqueFd pipe, const OutputChannel::Sender& sender);
void read_stderr_lines(platform::UniqueFd pipe, const OutputChannel::Sender& sender);
// HUD lines and frames go into the one channel in the order they arose.
PreviewStreamSummary read_preview_stream(platform::UniqueFd pipe,
                                         const OutputChannel::Sender& sender);

// The line a "kitty" run ends with.
std::string sharp_preview_summary_line(const PreviewStreamSummary& summary);

}  // namespace zorvane::engine
