// The progress record of each model download and the map that holds them,
// keyed by file name. Every change made through ProgressMap is announced
// as "model-download-progress" with the whole record, while the map's lock
// is held, so events of one file reach the front end in the order of the
// changes. The event sink never blocks (EventSink's contract), so emitting
// under the lock cannot deadlock with the window.
//
// Thread safety: every member may be called from any thread.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <unordered_map>
#include <vector>

#include "catalog/manifest.h"
#include "handles/app_handle.h"
#include "json/json.h"
#include "runtime/guarded.h"

namespace zorvane::downloads {

enum class DownloadState { queued, downloading, verifying, paused, completed, failed, cancelled };

// queued, downloading and verifying.
bool is_active(DownloadState state);

struct DownloadProgress {
  std::string filename;
  std::string display_name;
  std::string subfolder;
  DownloadState state = DownloadState::queued;
  std::uint64_t downloaded_bytes = 0;
  std::optional<std::uint64_t> total_bytes;
  double percent = 0.0;
  double speed_mbps = 0.0;  // mebibytes per second
  std::optional<std::uint64_t> eta_secs;
  std::optional<std::string> error;

  friend bool operator==(const DownloadProgress&, const DownloadProgress&) = default;
};

inline constexpr std::string_view kProgressEvent = "model-download-progress";

// Every record keeps its percentage, bytes and remaining time in step with
// each other, whatever its state: a paused or queued record shows the share
// its bytes are of its total, and a record that is not moving has no
// remaining time.
class ProgressMap {
 public:
  // The records in first-seen order, with an index by file name so that a
  // lookup costs the same however many files the program has taken on.
  // Records are never removed, so positions stay valid.
  struct NameHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view name) const {
      return std::hash<std::string_view>{}(name);
    }
  };
  struct Map {
    std::vector<DownloadProgress> entries;
    std::unordered_map<std::string, std::size_t, NameHash, std::equal_to<>> position;
  };

  explicit ProgressMap(handles::AppHandle app = {});
  // Where later events go.
  void set_app(handles::AppHandle app);

  // --- the transfer's operations; each is a no-op for an unknown file or a
  // poisoned lock, and emits the entry after the change.
  // State downloading, bytes and total, percent from them, error cleared.
  void update_download_progress(std::string_view file, std::uint64_t done, std::uint64_t total);
  // Figures applied only while downloading; emitted in every state.
  void emit_download_tick(std::string_view file, std::uint64_t done, std::uint64_t total,
                          double percent, double speed_mbps, std::optional<std::uint64_t> eta);
  void mark_download_paused(std::string_view file, std::uint64_t done, std::uint64_t total);
  void mark_download_cancelled(std::string_view file);
  void update_stream_progress(std::string_view file, std::uint64_t done,
                              std::optional<std::uint64_t> total);
  void update_stream_rate(std::string_view file, std::uint64_t done,
                          std::optional<std::uint64_t> total, double percent,
                          double bytes_per_second, std::optional<std::uint64_t> eta);
  // Percent from the bytes and the record's total.
  void mark_stream_paused(std::string_view file, std::uint64_t done);
  // Verifying with all `size` bytes in. False, changing nothing, when the
  // user paused or cancelled the entry before it got there: the run then
  // leaves the file as it is. Once verifying, a pause no longer applies.
  bool mark_download_verifying(std::string_view file, std::uint64_t size);
  // Does not override an entry the user has cancelled (or paused before
  // any verification) meanwhile.
  void mark_download_completed(std::string_view file, std::uint64_t size);

  // --- the manager's transitions
  // A new queued entry in place of any old one, emitted. "Lock poisoned".
  // `admit` runs under the lock first and may refuse with its text (the
  // new-work gate is asked there); for each spec whose file has an active
  // entry nothing happens. Answers the specs that were taken on.
  struct Candidate {
    catalog::ModelFileSpec spec;
    std::uint64_t done_bytes = 0;
    // The exact size when a resume record knows it; else the catalogue's
    // estimate is shown.
    std::optional<std::uint64_t> total_bytes = std::nullopt;
  };
  Result<std::vector<catalog::ModelFileSpec>> admit_queued(const std::vector<Candidate>& candidates,
                                                           const std::function<Status()>& admit);
  // Failed with `error` unless paused or cancelled; emitted.
  void mark_failed(std::string_view file, const std::string& error);
  // By the pause command: queued or downloading become paused; not emitted.
  void pause_entry(std::string_view file);
  // By the cancel command: any state becomes cancelled; not emitted.
  void cancel_entry(std::string_view file);

  // Copies of every entry; empty when the lock is poisoned.
  std::vector<DownloadProgress> list() const;
  std::optional<DownloadProgress> find(std::string_view file) const;
  // Entries in an active state.
  std::uint64_t active_count() const;

  // For tests of the poisoned paths.
  void poison() { map_.poison(); }

 private:
  template <class F>
  bool change(std::string_view file, F&& f, bool emit = true);

  handles::AppHandle app_;
  mutable runtime::Guarded<Map> map_;
};

}  // namespace zorvane::downloads

template <>
struct zorvane::json::Enum<zorvane::downloads::DownloadState> {
  using S = zorvane::downloads::DownloadState;
  static constexpr std::array names = {
      json::EnumName<S>{S::queued, "queued"},
      json::EnumName<S>{S::downloading, "downloading"},
      json::EnumName<S>{S::verifying, "verifying"},
      json::EnumName<S>{S::paused, "paused"},
      json::EnumName<S>{S::completed, "completed"},
      json::EnumName<S>{S::failed, "failed"},
      json::EnumName<S>{S::cancelled, "cancelled"},
  };
};

template <>
struct zorvane::json::Record<zorvane::downloads::DownloadProgress> {
  using T = zorvane::downloads::DownloadProgress;
  static constexpr std::string_view name = "DownloadProgress";
  static constexpr auto fields = std::make_tuple(
      json::req("filename", &T::filename), json::req("displayName", &T::display_name),
      json::req("subfolder", &T::subfolder), json::req("state", &T::state),
      json::req("downloadedBytes", &T::downloaded_bytes), json::opt("totalBytes", &T::total_bytes),
      json::req("percent", &T::percent), json::req("speedMbps", &T::speed_mbps),
      json::opt("etaSecs", &T::eta_secs), json::opt("error", &T::error));
};
