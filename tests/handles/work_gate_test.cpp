/*
 * Checks the flags that decide whether new work may start, the guard that claims the models folder
 * for a move, and the counts reported as active work. A WorkGate holds shared atomics, so a copy
 * sees what is stored through the original, and the tests set them directly before asking the
 * functions for a verdict. A relocation claim lasts as long as its guard object, which is why
 * scopes and lifetimes matter here.
 */
#include "handles/work_gate.h"

#include <gtest/gtest.h>

#include <thread>

namespace zorvane {
namespace {

TEST(WorkGate, RefusalPrecedence) {
  struct Case {
    bool installing, required, relocating;
    const char* expected;  // nullptr: allowed
  };
  // The last row sets two flags: with an update required and the models moving, the update text
  // wins.
  const Case cases[] = {
      {false, false, false, nullptr},
      {true, false, false, handles::kUpdateInstallingText.data()},
      {false, true, false, handles::kUpdateInstallingText.data()},
      {false, false, true, handles::kModelsMovingText.data()},
      {false, true, true, handles::kUpdateInstallingText.data()},
  };
  for (const Case& c : cases) {
    handles::WorkGate gate;
    handles::WorkGate copy = gate;  // copies share the flags
    gate.update_installing->store(c.installing);
    gate.update_required->store(c.required);
    gate.models_relocating->store(c.relocating);
    gate.engine_installs->store(3);  // never blocks
    auto result = handles::check_new_work_allowed(copy);
    if (c.expected == nullptr) {
      EXPECT_TRUE(result);
    } else {
      ASSERT_FALSE(result);
      EXPECT_EQ(result.error(), c.expected);
    }
  }
}

// The inner block bounds the life of the first guard. While it lives, a second claim is refused
// and must leave the flag set, since the flag belongs to the first.
TEST(WorkGate, RelocationIsTakenOnceAndReleasedByTheGuard) {
  handles::WorkGate gate;
  {
    auto first = handles::begin_models_relocation(gate);
    ASSERT_TRUE(first);
    EXPECT_TRUE(gate.models_relocating->load());
    auto second = handles::begin_models_relocation(gate);
    ASSERT_FALSE(second);
    EXPECT_EQ(second.error(), handles::kModelsMovingText);
    EXPECT_TRUE(gate.models_relocating->load());
    EXPECT_EQ(handles::check_new_work_allowed(gate).error(), handles::kModelsMovingText);
  }
  EXPECT_FALSE(gate.models_relocating->load());
  // The guard returned here is a temporary and is gone at the end of the statement, so the flag is
  // clear again for the update check below.
  EXPECT_TRUE(handles::begin_models_relocation(gate));

  gate.update_installing->store(true);
  auto during_update = handles::begin_models_relocation(gate);
  ASSERT_FALSE(during_update);
  EXPECT_EQ(during_update.error(), handles::kUpdateInstallingText);
  EXPECT_FALSE(gate.models_relocating->load());
}

TEST(WorkGate, SimultaneousRelocationsGiveOneGuard) {
  for (int round = 0; round < 50; ++round) {
    handles::WorkGate gate;
    std::atomic<int> winners{0};
    std::atomic<bool> go{false};
    std::vector<std::jthread> threads;
    // Winning guards are kept here until the round ends. If a thread dropped its guard at once,
    // the flag would clear and a later thread could win as well. The eight slots exist beforehand,
    // so each thread writes its own without a lock.
    std::vector<std::optional<Result<handles::RelocationGuard>>> results(8);
    for (int i = 0; i < 8; ++i) {
      threads.emplace_back([&, i] {
        while (!go.load()) {
        }
        results[i].emplace(handles::begin_models_relocation(gate));
        if (*results[i]) winners.fetch_add(1);
      });
    }
    go.store(true);
    // Destroying a jthread joins it, so all results are in before the winners are counted.
    threads.clear();
    EXPECT_EQ(winners.load(), 1);
  }
}

TEST(WorkGate, ActiveWorkCounts) {
  handles::WorkGate gate;
  using B = handles::BusyReason;
  struct Case {
    handles::WorkTallies tallies;
    std::size_t installs;
    bool relocating;
    handles::ActiveWorkCounts expected;
  };
  // Zero counts give no entry. The boolean tally adds one render job when there are no render jobs
  // or upscales: {0, 0, 0, true} gives 1, while {0, 2, 0, true} gives just the 2 upscales.
  const Case cases[] = {
      {{}, 0, false, {}},
      {{3, 1, 0, true},
       0,
       false,
       {B{handles::BusyKind::render_jobs, 3}, B{handles::BusyKind::upscales, 1}}},
      {{0, 0, 0, true}, 0, false, {B{handles::BusyKind::render_jobs, 1}}},
      {{0, 2, 0, true}, 0, false, {B{handles::BusyKind::upscales, 2}}},
      {{0, 0, 4, false},
       2,
       true,
       {B{handles::BusyKind::model_downloads, 4}, B{handles::BusyKind::engine_installs, 2},
        B{handles::BusyKind::models_relocation, 1}}},
  };
  // One gate serves all rows, so both values are stored anew each time.
  for (const Case& c : cases) {
    gate.engine_installs->store(c.installs);
    gate.models_relocating->store(c.relocating);
    EXPECT_EQ(handles::count_active_work(c.tallies, gate), c.expected);
  }
  EXPECT_EQ(handles::serialize_busy_reason({handles::BusyKind::render_jobs, 2}),
            R"({"kind":"renderJobs","count":2})");
  EXPECT_EQ(handles::serialize_busy_reason({handles::BusyKind::models_relocation, 1}),
            R"({"kind":"modelsRelocation","count":1})");
}

}  // namespace
}  // namespace zorvane
