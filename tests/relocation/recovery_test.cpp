#include "relocation/recovery.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>

#include "relocation/model_tree.h"
#include "relocation/move_studio.h"
#include "relocation/transfer.h"

namespace fs = std::filesystem;
using namespace zorvane;
using namespace zorvane::relocation;
using zorvane::testing::model_file;
using zorvane::testing::MoveStudio;
using zorvane::testing::snapshot_tree;

namespace {

constexpr std::uint64_t kSize = 5u << 20;

struct KilledMove {
  MoveStudio studio;
  fs::path source;
  fs::path target;
  zorvane::testing::TreeSnapshot source_before, target_before;

  KilledMove() : source(studio.models_dir()), target(studio.root() / "other" / "models") {
    model_file(source / "diffusion_models" / "a.safetensors", kSize, 'a');
    model_file(source / "text_encoders" / "b.safetensors", kSize, 'b');
    model_file(source / "vae" / "c.safetensors", kSize, 'c');
    model_file(target / "vae" / "c.safetensors", kSize, 'o');  // replaced by the move
    source_before = snapshot_tree(source);
    target_before = snapshot_tree(target);
  }

  // Runs the move in a child process that dies (SIGKILL) when its copy of
  // `victim` begins; the journal on disk is all that is left of it.
  void run_and_kill(const char* victim) {
    platform::FileFaults faults;
    faults.other_volume = studio.root() / "other";
    faults.before_copy_step = [victim](const fs::path& from) {
      if (from.filename() == victim) ::raise(SIGKILL);
    };
    studio.set_faults(faults);
    const pid_t child = ::fork();
    if (child == 0) {
      (void)move_models_dir(studio.services(), target.string());
      ::_exit(0);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    ASSERT_TRUE(WIFSIGNALED(status)) << "the move should have been killed";
    studio.set_faults({});
  }
};

}  // namespace

TEST(Recovery, AMoveKilledDuringTheCopyIsRolledBack) {
  KilledMove m;
  m.run_and_kill("c.safetensors");
  ASSERT_TRUE(fs::exists(journal_file_for(m.target)));
  ASSERT_TRUE(fs::exists(m.target / "vae" / "c.safetensors.zvbak"));

  const RecoveryReport report = recover_interrupted_move(m.studio.services());
  EXPECT_EQ(report.outcome, RecoveryReport::Outcome::rolled_back);
  EXPECT_TRUE(report.problems.empty());
  EXPECT_EQ(snapshot_tree(m.source), m.source_before);
  // The copies completed before the kill replaced nothing and stay.
  auto expected = m.target_before;
  for (const char* rel : {"diffusion_models/a.safetensors", "text_encoders/b.safetensors"}) {
    expected[rel] = m.source_before.at(rel);
  }
  EXPECT_EQ(snapshot_tree(m.target), expected);
  EXPECT_EQ(m.studio.saved_models_dir(), m.source);
  EXPECT_FALSE(fs::exists(move_pointer_file(m.studio.root() / "data" / "zorvane-ai-studio")));

  // A second start finds nothing to do.
  EXPECT_EQ(recover_interrupted_move(m.studio.services()).outcome,
            RecoveryReport::Outcome::nothing);
}

TEST(Recovery, AMoveKilledAfterItsCommitIsFinished) {
  KilledMove m;
  // The state of a move that died after saving the settings: every file
  // in place, the sources and backups not yet deleted.
  auto plan = plan_models_relocation(m.source, m.target, false);
  ASSERT_TRUE(plan);
  platform::FileFaults faults;
  faults.other_volume = m.studio.root() / "other";
  platform::FaultyFileOps ops(faults);
  TransferOptions options;
  options.ops = &ops;
  options.store = JournalStore(journal_file_for(m.target));
  ASSERT_TRUE(run_move_or_merge(*plan, options));
  zorvane::testing::write_test_file(
      move_pointer_file(m.studio.root() / "data" / "zorvane-ai-studio"),
      "{\"journal\":\"" + journal_file_for(m.target).string() + "\"}");
  ASSERT_TRUE(commit_models_dir_setting(m.studio.services(), m.target));
  // A copy interrupted elsewhere, and an old backup nobody journalled.
  zorvane::testing::write_test_file(m.target / "loras" / "x.safetensors.moving", "half");
  zorvane::testing::write_test_file(m.target / "refmods" / "y.safetensors.zvbak", "old");

  const RecoveryReport report = recover_interrupted_move(m.studio.services());
  EXPECT_EQ(report.outcome, RecoveryReport::Outcome::finished);
  EXPECT_TRUE(report.problems.empty());
  EXPECT_TRUE(snapshot_tree(m.source).empty());
  auto target_now = snapshot_tree(m.target);
  EXPECT_EQ(target_now.erase("refmods/y.safetensors.zvbak"), 1u);
  EXPECT_EQ(target_now, m.source_before);
  EXPECT_EQ(report.removed_temporaries,
            std::vector<fs::path>{m.target / "loras" / "x.safetensors.moving"});
  EXPECT_EQ(report.leftover_backups,
            std::vector<fs::path>{m.target / "refmods" / "y.safetensors.zvbak"});
}

TEST(Recovery, JournalKeepsEveryPathByteForByte) {
  TransferJournal j;
  j.plan.source = "/m/odd%name";
  j.plan.target = std::string("/t/\xff\xfe-not-utf8");
  j.plan.entries.push_back({EntryKind::transfer, "vae/\xc3\xa9t\xc3\xa9", {}, 42, true});
  j.op = "move";
  j.transferred.push_back({"/m/a", "/t/a", 0, true, false, FileStamp{1, 2, 3, 4, 5}, {}});
  j.set_aside.push_back({"/t/b", "/t/b.zvbak", 0});
  j.temporaries.push_back("/t/a.moving");
  j.items_completed = 1;
  auto back = journal_from_text(journal_to_text(j));
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(back->plan.source, j.plan.source);
  EXPECT_EQ(back->plan.target, j.plan.target);
  EXPECT_EQ(back->plan.entries, j.plan.entries);
  EXPECT_EQ(back->transferred[0].source_stamp, j.transferred[0].source_stamp);
  EXPECT_EQ(back->set_aside[0].backup, j.set_aside[0].backup);
  EXPECT_EQ(back->items_completed, 1u);
}
