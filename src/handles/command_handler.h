// The seam between whatever carries commands (the window's bridge, the
// headless command runner, the agent server) and the command dispatcher.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/try.h"

namespace zorvane::handles {

struct CommandRequest {
  std::string name;
  // JSON text of the arguments object ("{}" when the caller sent none).
  std::string args_json = "{}";
  // Set instead of arguments when the caller sent a raw-bytes body.
  std::optional<std::vector<std::uint8_t>> raw_body;
};

// Answers one request exactly once, from any thread: compact JSON text on
// success, the user-readable error text on failure.
using CommandReply = std::function<void(Result<std::string>)>;

class CommandHandler {
 public:
  virtual ~CommandHandler() = default;
  // Must not block the caller on slow work: long commands answer later
  // through `reply`, from another thread.
  virtual void handle(CommandRequest request, CommandReply reply) = 0;
};

}  // namespace zorvane::handles
