/*
 * Thins copying records by comparing arrival times; no timer runs, so a held record goes out only
 * through flush_pending.
 */
#include "relocation/move_progress.h"

namespace zorvane::relocation {

ThrottledProgressSink::ThrottledProgressSink(ProgressSink sink, Now now)
    : sink_(std::move(sink)), now_(std::move(now)) {
  if (!now_) now_ = [] { return std::chrono::steady_clock::now(); };
}

// Copying records at 0, 120 and 210 ms: the first passes, the second is held, the third passes and
// clears it.
void ThrottledProgressSink::operator()(const ModelsMoveProgress& record) {
  const auto now = now_();
  if (record.phase == MovePhase::copying && last_ && now - *last_ < kInterval) {
    pending_ = record;
    return;
  }
  pending_.reset();
  last_ = now;
  sink_(record);
}

void ThrottledProgressSink::flush_pending() {
  if (!pending_) return;
  ModelsMoveProgress record = std::move(*pending_);
  pending_.reset();
  last_ = now_();
  sink_(record);
}

}  // namespace zorvane::relocation
