#include "relocation/recovery.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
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

// Runs the move in a child process that its faults kill (SIGKILL); the
// journal on disk is all that is left of it.
void move_in_a_child_that_dies(MoveStudio& studio, const fs::path& target) {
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
    move_in_a_child_that_dies(studio, target);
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

TEST(Recovery, AStartKilledWhileSweepingLeavesThePointerForTheNext) {
  KilledMove m;
  m.run_and_kill("c.safetensors");
  const fs::path half = m.target / "loras" / "x.safetensors.moving";
  zorvane::testing::write_test_file(half, "half");
  const fs::path pointer = move_pointer_file(m.studio.root() / "data" / "zorvane-ai-studio");

  platform::FileFaults faults;
  faults.before_remove_file = [](const fs::path&) { ::raise(SIGKILL); };
  m.studio.set_faults(faults);
  const pid_t child = ::fork();
  if (child == 0) {
    (void)recover_interrupted_move(m.studio.services());
    ::_exit(0);
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  ASSERT_TRUE(WIFSIGNALED(status)) << "the sweep should have been killed";
  m.studio.set_faults({});
  EXPECT_TRUE(fs::exists(pointer));
  EXPECT_TRUE(fs::exists(half));

  const RecoveryReport report = recover_interrupted_move(m.studio.services());
  EXPECT_FALSE(fs::exists(half));
  EXPECT_FALSE(fs::exists(pointer));
  EXPECT_NE(std::find(report.removed_temporaries.begin(), report.removed_temporaries.end(), half),
            report.removed_temporaries.end());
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

namespace {

// A models folder of many small files, moved in a child process that dies
// at the `kill_at`-th rename of a file into the target.
struct KilledManyFileMove {
  MoveStudio studio;
  fs::path source, target;
  zorvane::testing::TreeSnapshot source_before;

  explicit KilledManyFileMove(bool other_volume)
      : source(studio.models_dir()),
        target(studio.root() / (other_volume ? "other" : "same") / "models") {
    const char* subs[] = {"diffusion_models", "text_encoders", "vae", "loras"};
    for (int i = 0; i < 600; ++i) {
      model_file(source / subs[i % 4] / ("m" + std::to_string(i) + ".safetensors"), 4096,
                 static_cast<char>('a' + i % 26));
    }
    source_before = snapshot_tree(source);
    platform::FileFaults faults;
    if (other_volume) faults.other_volume = studio.root() / "other";
    faults.before_rename = [this, count = 0](const fs::path&, const fs::path& to) mutable {
      if (to.parent_path().parent_path() == target && ++count == 400) ::raise(SIGKILL);
    };
    studio.set_faults(faults);
  }
};

}  // namespace

// Past the first batches the journal is a record and its step log; the
// roll-back from them puts every file back (same volume: renamed back;
// another volume: the completed copies that equal their sources stay).
TEST(Recovery, AManyFileMoveKilledInALaterBatchIsRolledBack) {
  for (bool other_volume : {false, true}) {
    SCOPED_TRACE(other_volume ? "another volume" : "one volume");
    KilledManyFileMove m(other_volume);
    move_in_a_child_that_dies(m.studio, m.target);
    ASSERT_TRUE(fs::exists(journal_log_file_for(journal_file_for(m.target))));

    const RecoveryReport report = recover_interrupted_move(m.studio.services());
    EXPECT_EQ(report.outcome, RecoveryReport::Outcome::rolled_back);
    EXPECT_TRUE(report.problems.empty()) << report.problems.front();
    EXPECT_EQ(snapshot_tree(m.source), m.source_before);
    const auto at_target = snapshot_tree(m.target);
    if (!other_volume) {
      EXPECT_TRUE(at_target.empty());
    }
    for (const auto& [rel, digest] : at_target) EXPECT_EQ(m.source_before.at(rel), digest) << rel;
    EXPECT_EQ(m.studio.saved_models_dir(), m.source);
    EXPECT_FALSE(fs::exists(journal_log_file_for(journal_file_for(m.target))));
  }
}

TEST(Recovery, StepLogReplaysOverItsRecord) {
  zorvane::testing::TempDir dir;
  const fs::path record = dir.path() / "journal.json";
  const JournalStore store(record);
  TransferJournal j;
  j.op = "move";
  j.items_synced = 0;
  ASSERT_TRUE(store.save(j));

  using Kind = JournalStep::Kind;
  const std::vector<JournalStep> steps = {
      {Kind::folder, "/t/vae", {}, 0, false, false, {}, {}},
      {Kind::transferred, "/s/a", "/t/a", 0, false, false, {}, {}},
      {Kind::transferred, "/s/b", "/t/b", 1, false, false, {}, {}},
      {Kind::transferred_undone, "/s/b", {}, 0, false, false, {}, {}},
      {Kind::set_aside, "/t/c", "/t/c.zvbak", 2, false, false, {}, {}},
      {Kind::temporary, "/t/c.moving", {}, 0, false, false, {}, {}},
      {Kind::transferred, "/s/c", "/t/c", 2, true, true, {}, {}},
      {Kind::stamps,
       "/s/c",
       {},
       0,
       false,
       false,
       FileStamp{1, 2, 3, 4, 5},
       FileStamp{6, 7, 8, 9, 10}},
      {Kind::done, {}, {}, 3, false, false, {}, {}},
      {Kind::synced, {}, {}, 1, false, false, {}, {}},
  };
  for (const JournalStep& s : steps) ASSERT_TRUE(store.append(s));
  ASSERT_TRUE(store.flush());
  auto check = [&](const TransferJournal& back) {
    EXPECT_EQ(back.created_folders, std::vector<fs::path>{"/t/vae"});
    ASSERT_EQ(back.transferred.size(), 2u);
    EXPECT_EQ(back.transferred[0].source, "/s/a");
    EXPECT_EQ(back.transferred[1].source, "/s/c");
    EXPECT_TRUE(back.transferred[1].copied && back.transferred[1].set_aside);
    EXPECT_EQ(back.transferred[1].target_stamp, (FileStamp{6, 7, 8, 9, 10}));
    ASSERT_EQ(back.set_aside.size(), 1u);
    EXPECT_EQ(back.set_aside[0].backup, "/t/c.zvbak");
    EXPECT_EQ(back.temporaries, std::vector<fs::path>{"/t/c.moving"});
    EXPECT_EQ(back.items_completed, 3u);
    EXPECT_EQ(back.items_synced, 1u);
  };
  auto loaded = load_journal(record);
  ASSERT_TRUE(loaded) << loaded.error();
  check(*loaded);

  // A line cut short by a crash ends the replay.
  const fs::path log = journal_log_file_for(record);
  const std::string whole_log = zorvane::testing::read_test_file(log);
  zorvane::testing::write_test_file(log, whole_log + R"({"n":11,"step":"folder","pa)");
  loaded = load_journal(record);
  ASSERT_TRUE(loaded);
  check(*loaded);

  // Folded into the record, a log that outlived the fold adds nothing twice.
  ASSERT_TRUE(store.save(*loaded));
  EXPECT_FALSE(fs::exists(log));
  zorvane::testing::write_test_file(log, whole_log);
  loaded = load_journal(record);
  ASSERT_TRUE(loaded);
  check(*loaded);
}

// A completed copy whose batch was not yet flushed may have lost its bytes
// in a crash: the roll-back keeps it only when it still equals its source.
TEST(Recovery, UnflushedCopiesStayOnlyWhileTheyEqualTheirSources) {
  zorvane::testing::TempDir dir;
  const fs::path s = dir.path() / "s", t = dir.path() / "t";
  for (const char* name : {"a", "b"}) {
    model_file(s / name, kSize, 'x');
    model_file(t / name, kSize, 'x');
  }
  zorvane::testing::touch_middle(t / "b", 'Z');
  TransferJournal j;
  j.plan.target = t;
  j.transferred.push_back({s / "a", t / "a", 0, true, false, {}, {}});
  j.transferred.push_back({s / "b", t / "b", 1, true, false, {}, {}});
  j.items_completed = 2;
  j.items_synced = 0;
  const RollBackOutcome rolled = roll_back_transfer(j, platform::real_file_ops());
  EXPECT_TRUE(rolled.problems.empty());
  EXPECT_EQ(rolled.bytes_left_at_target, kSize);
  EXPECT_TRUE(fs::exists(t / "a"));
  EXPECT_FALSE(fs::exists(t / "b"));
  EXPECT_TRUE(fs::exists(s / "a") && fs::exists(s / "b"));
}

namespace {

// A move of every kind of item (a file over 4 MiB, small ones, one that
// replaces a different file at the target, a partial download with its
// resume record, one the target already holds), killed (SIGKILL) at the
// `kill_at`-th file operation: a rename, a copy step or a folder flush.
// Just before it dies the program is made to leave half a line at the end
// of the step log, as a kill in the middle of an append does.
struct SweptMove {
  MoveStudio studio;
  fs::path source, target;
  zorvane::testing::TreeSnapshot source_before, target_before;
  int operations = 0;

  SweptMove(bool other_volume, int kill_at)
      : source(studio.models_dir()),
        target(studio.root() / (other_volume ? "other" : "same") / "models") {
    model_file(source / "diffusion_models" / "a.safetensors", kSize, 'a');
    model_file(source / "text_encoders" / "b.safetensors", 4096, 'b');
    model_file(source / "vae" / "c.safetensors", 4096, 'c');
    model_file(target / "vae" / "c.safetensors", 4096, 'o');
    model_file(source / "loras" / "p.safetensors.part", 4096, 'p');
    zorvane::testing::write_test_file(source / "loras" / "p.safetensors.part.meta.json", "{}");
    model_file(source / "loras" / "d.safetensors", 4096, 'd');
    model_file(target / "loras" / "d.safetensors", 4096, 'd');
    model_file(target / "refmods" / "keep.safetensors", 4096, 'k');
    source_before = snapshot_tree(source);
    target_before = snapshot_tree(target);

    platform::FileFaults faults;
    if (other_volume) faults.other_volume = studio.root() / "other";
    const fs::path log = journal_log_file_for(journal_file_for(target));
    auto step = [this, kill_at, log] {
      if (++operations != kill_at) return;
      // A whole line but for its end: applied, it would mark the move as
      // committed.
      const std::string torn =
          R"({"n":999999,"step":"finishing","path":"","other":"","item":0,"copied":false,)"
          R"("setAside":false,"sourceStamp":null,"targetStamp":null})";
      const int fd = ::open(log.c_str(), O_WRONLY | O_APPEND | O_CREAT, 0644);
      (void)::write(fd, torn.data(), torn.size());
      ::raise(SIGKILL);
    };
    faults.before_rename = [step](const fs::path&, const fs::path&) { step(); };
    faults.before_copy_step = [step](const fs::path&) { step(); };
    faults.before_sync_folder = [step](const fs::path&) { step(); };
    studio.set_faults(faults);
  }
};

}  // namespace

// Wherever the move dies, the next start either rolls it back (the source
// as it was; at the target what was there, and at most completed copies
// that replaced nothing, equal to their sources) or, once the new folder
// was committed, finishes it as an undisturbed move would have.
TEST(Recovery, AMoveKilledAtAnyStepIsRolledBackOrFinished) {
  for (bool other_volume : {false, true}) {
    SCOPED_TRACE(other_volume ? "another volume" : "one volume");
    SweptMove whole(other_volume, 0);
    ASSERT_TRUE(move_models_dir(whole.studio.services(), whole.target.string()));
    const auto source_after = snapshot_tree(whole.source);
    const auto target_after = snapshot_tree(whole.target);
    ASSERT_FALSE(target_after.contains("loras/d.safetensors") &&
                 source_after.contains("loras/d.safetensors"));
    bool finished_some = false;
    for (int kill_at = 1; kill_at <= whole.operations; ++kill_at) {
      SCOPED_TRACE("killed at operation " + std::to_string(kill_at));
      SweptMove m(other_volume, kill_at);
      move_in_a_child_that_dies(m.studio, m.target);
      m.studio.restart();
      const bool committed = m.studio.saved_models_dir() == m.target;

      const RecoveryReport report = recover_interrupted_move(m.studio.services());
      EXPECT_TRUE(report.problems.empty()) << report.problems.front();
      EXPECT_FALSE(fs::exists(move_pointer_file(m.studio.root() / "data" / "zorvane-ai-studio")));
      const auto source_now = snapshot_tree(m.source);
      const auto target_now = snapshot_tree(m.target);
      if (committed) {
        finished_some = true;
        EXPECT_EQ(report.outcome, RecoveryReport::Outcome::finished);
        EXPECT_EQ(source_now, source_after);
        EXPECT_EQ(target_now, target_after);
        continue;
      }
      EXPECT_EQ(report.outcome, RecoveryReport::Outcome::rolled_back);
      EXPECT_EQ(source_now, m.source_before);
      for (const auto& [rel, digest] : m.target_before) {
        EXPECT_TRUE(target_now.contains(rel) && target_now.at(rel) == digest) << rel;
      }
      for (const auto& [rel, digest] : target_now) {
        if (m.target_before.contains(rel)) continue;
        EXPECT_TRUE(m.source_before.contains(rel) && m.source_before.at(rel) == digest) << rel;
      }
    }
    EXPECT_TRUE(finished_some) << "no kill fell after the commit";
  }
}
