// Commands that may come before their handler exists: the program's back
// end is built while the window and its page start, and a command the page
// sends meanwhile waits for it instead of failing.
#pragma once

#include <mutex>
#include <utility>
#include <vector>

#include "handles/command_handler.h"

namespace zorvane::handles {

class PendingCommands final : public CommandHandler {
 public:
  // Until attach(), requests are kept in arrival order; from then on they
  // go straight to `target`, the kept ones first.
  void handle(CommandRequest request, CommandReply reply) override {
    std::unique_lock lock(mutex_);
    if (!target_) {
      waiting_.emplace_back(std::move(request), std::move(reply));
      return;
    }
    CommandHandler* target = target_;
    lock.unlock();
    target->handle(std::move(request), std::move(reply));
  }

  // REQUIRES: called once; `target` outlives every later request.
  void attach(CommandHandler& target) {
    std::unique_lock lock(mutex_);
    // A request that arrives while the kept ones are handed over is kept
    // too and goes after them, so the order holds.
    while (!waiting_.empty()) {
      auto kept = std::exchange(waiting_, {});
      lock.unlock();
      for (auto& [request, reply] : kept) target.handle(std::move(request), std::move(reply));
      lock.lock();
    }
    target_ = &target;
  }

 private:
  std::mutex mutex_;
  CommandHandler* target_ = nullptr;
  std::vector<std::pair<CommandRequest, CommandReply>> waiting_;
};

}  // namespace zorvane::handles
