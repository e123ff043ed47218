// The progress record of a models-folder move or merge, the payload of
// "models-move-progress", and the throttle that keeps copying records to
// about five a second.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <tuple>

#include "json/json.h"

namespace zorvane::relocation {

inline constexpr std::string_view kMoveProgressEvent = "models-move-progress";

enum class MovePhase { preparing, copying, finishing, done, failed, cancelled };

struct ModelsMoveProgress {
  std::string op;  // "move" or "merge"
  MovePhase phase = MovePhase::preparing;
  std::optional<std::string> current_file;
  std::uint64_t bytes_done = 0;
  std::uint64_t bytes_total = 0;
  std::uint64_t files_done = 0;
  std::uint64_t files_total = 0;
  std::optional<std::string> error;

  bool operator==(const ModelsMoveProgress&) const = default;
};

using ProgressSink = std::function<void(const ModelsMoveProgress&)>;

// Passes every record on except a copying record that arrives less than
// 200 ms after the last one passed on: that one is kept as the pending
// record (the newest wins). Any other record drops the pending one. Owned
// by one transfer; not thread-safe.
class ThrottledProgressSink {
 public:
  using Now = std::function<std::chrono::steady_clock::time_point()>;
  static constexpr std::chrono::milliseconds kInterval{200};

  explicit ThrottledProgressSink(ProgressSink sink, Now now = {});

  void operator()(const ModelsMoveProgress& record);
  // Sends the pending copying record, if any.
  void flush_pending();

 private:
  ProgressSink sink_;
  Now now_;
  std::optional<ModelsMoveProgress> pending_;
  std::optional<std::chrono::steady_clock::time_point> last_;
};

}  // namespace zorvane::relocation

template <>
struct zorvane::json::Enum<zorvane::relocation::MovePhase> {
  using K = zorvane::relocation::MovePhase;
  static constexpr std::array names = {
      json::EnumName<K>{K::preparing, "preparing"}, json::EnumName<K>{K::copying, "copying"},
      json::EnumName<K>{K::finishing, "finishing"}, json::EnumName<K>{K::done, "done"},
      json::EnumName<K>{K::failed, "failed"},       json::EnumName<K>{K::cancelled, "cancelled"},
  };
};

template <>
struct zorvane::json::Record<zorvane::relocation::ModelsMoveProgress> {
  using P = zorvane::relocation::ModelsMoveProgress;
  static constexpr std::string_view name = "ModelsMoveProgress";
  static constexpr auto fields = std::make_tuple(
      json::req("op", &P::op), json::req("phase", &P::phase),
      json::opt("currentFile", &P::current_file), json::req("bytesDone", &P::bytes_done),
      json::req("bytesTotal", &P::bytes_total), json::req("filesDone", &P::files_done),
      json::req("filesTotal", &P::files_total), json::opt("error", &P::error));
};
