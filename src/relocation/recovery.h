// The start-up step that mends a move or merge that died half-way: its
// journal (named by a pointer file in the data folder) is finished when the
// move had been committed, and rolled back otherwise. Then ".moving"
// leftovers are removed from the folders concerned and ".zvbak" leftovers
// are reported.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "relocation/move_task.h"

namespace zorvane::relocation {

struct RecoveryReport {
  enum class Outcome { nothing, rolled_back, finished, unreadable } outcome = Outcome::nothing;
  std::vector<std::string> problems;  // what could not be put back or finished
  std::vector<std::filesystem::path> removed_temporaries;
  std::vector<std::filesystem::path> leftover_backups;
};

// Runs while the caller holds the relocation flag (new work is refused
// meanwhile). Logs what it did on target "relocation". Blocking.
RecoveryReport recover_interrupted_move(const MoveServices& services);

}  // namespace zorvane::relocation
