// The two JSON summaries of a plan: the preview of a move
// (`RelocationPlan`, answered by plan_models_move) and the description of a
// leftover models folder (`StrandedFolderEntry`, answered by
// scan_stranded_models).
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "handles/work_gate.h"
#include "json/json.h"
#include "relocation/path_tests.h"
#include "relocation/plan.h"

namespace zorvane::relocation {

struct RelocationPlan {
  std::string source_dir;
  std::string target_dir;
  std::uint64_t files_to_transfer = 0;
  std::uint64_t bytes_to_transfer = 0;
  std::uint64_t duplicate_bytes = 0;
  std::vector<std::string> conflicts;
  bool same_volume = false;
  std::uint64_t target_free_bytes = 0;
  bool enough_space = false;
  bool nothing_to_move = true;
  std::optional<PathIssue> path_issue;
  std::vector<handles::BusyReason> busy;
  bool updating = false;
  bool relocating = false;
  // Target files the move would replace (their old content is deleted once
  // the move is done).
  std::vector<std::string> replaced_files;
  // Links inside the source's model subfolders, which the move leaves where
  // they are.
  std::vector<std::string> links_left_behind;
  // FIFOs, sockets and devices there, which stay where they are as well.
  std::vector<std::string> special_files_left_behind;
  // Backups of an interrupted move in either folder; each blocks the move
  // of its file until it is removed or restored.
  std::vector<std::string> leftover_backups;
};

// What the plan command adds to the planner's result.
struct PlanContext {
  std::vector<handles::BusyReason> busy;  // without the models-relocation entry
  bool updating = false;
  bool relocating = false;
};

// Builds the preview: the planner runs only without a textual path issue;
// its failure is the answer. Blocking (walks, compares, the drive list).
Result<RelocationPlan> build_relocation_plan(const std::filesystem::path& source,
                                             const std::filesystem::path& target,
                                             PlanContext context);

struct StrandedFolderEntry {
  std::string dir;
  std::uint64_t files = 0;
  std::uint64_t total_bytes = 0;
  std::uint64_t duplicate_bytes = 0;
  std::vector<std::string> conflicts;
  bool mergeable = false;
};

// True when the plan holds a superseded target partial, a transferred or
// redundant ".part", or any file above 999999 bytes.
bool stranded_folder_worth_listing(const TransferPlan& plan);
StrandedFolderEntry stranded_folder_entry(const TransferPlan& plan);

// Sum of the transfer sizes and their count.
struct TransferTotals {
  std::uint64_t bytes = 0;
  std::uint64_t files = 0;
};
TransferTotals transfer_totals(const TransferPlan& plan);

// No entry other than conflicts (also true for an empty plan).
bool nothing_to_move(const TransferPlan& plan);

}  // namespace zorvane::relocation

namespace zorvane::json {

template <>
struct Record<relocation::RelocationPlan> {
  using P = relocation::RelocationPlan;
  static constexpr std::string_view name = "RelocationPlan";
  static constexpr auto fields = std::make_tuple(
      req("sourceDir", &P::source_dir), req("targetDir", &P::target_dir),
      req("filesToTransfer", &P::files_to_transfer), req("bytesToTransfer", &P::bytes_to_transfer),
      req("duplicateBytes", &P::duplicate_bytes), req("conflicts", &P::conflicts),
      req("sameVolume", &P::same_volume), req("targetFreeBytes", &P::target_free_bytes),
      req("enoughSpace", &P::enough_space), req("nothingToMove", &P::nothing_to_move),
      opt("pathIssue", &P::path_issue), req("busy", &P::busy), req("updating", &P::updating),
      req("relocating", &P::relocating), req("replacedFiles", &P::replaced_files),
      req("linksLeftBehind", &P::links_left_behind),
      req("specialFilesLeftBehind", &P::special_files_left_behind),
      req("leftoverBackups", &P::leftover_backups));
};

template <>
struct Record<relocation::StrandedFolderEntry> {
  using S = relocation::StrandedFolderEntry;
  static constexpr std::string_view name = "StrandedFolderEntry";
  static constexpr auto fields = std::make_tuple(
      req("dir", &S::dir), req("files", &S::files), req("totalBytes", &S::total_bytes),
      req("duplicateBytes", &S::duplicate_bytes), req("conflicts", &S::conflicts),
      req("mergeable", &S::mergeable));
};

}  // namespace zorvane::json
