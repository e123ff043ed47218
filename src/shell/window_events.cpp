#include "shell/shell_state.h"

namespace zorvane::shell {

void WindowEvents::emit(std::string_view name, std::string payload_json) {
  bool first;
  {
    std::lock_guard lock(mutex_);
    first = queue_.empty();
    queue_.emplace_back(std::string(name), std::move(payload_json));
  }
  // One wake-up per batch keeps the order of events as emitted.
  if (first) post_to_main([this] { flush(); });
}

void WindowEvents::flush() {
  if (!state_.page_ready) return;  // the load's commit flushes
  std::deque<std::pair<std::string, std::string>> batch;
  {
    std::lock_guard lock(mutex_);
    batch.swap(queue_);
  }
  for (auto& [name, payload] : batch) {
    state_.run_script("window.__zorvane_dispatch(" + json_quote(name) + "," +
                      (payload.empty() ? std::string("null") : payload) + ")");
  }
}

}  // namespace zorvane::shell
