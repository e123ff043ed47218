/*
 * Runs real moves of model files between temporary folders and checks what is left on both sides.
 * A test lays out two trees, plans the move, passes the plan to run_move_or_merge, and hands the
 * journal it returns to finish_transfer, which is where sources of copied files go and backups are
 * settled. File operations pass through FaultyFileOps, which counts copy steps and injects
 * failures. Snapshots taken before the run are the yardstick: after success the target equals the
 * old source, after failure both sides equal what they were, apart from completed copies.
 */
#include "relocation/transfer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <stdexcept>

#include "platform/faulty_file_ops.h"
#include "relocation/model_tree.h"
#include "relocation/plan.h"
#include "relocation/two_volumes.h"
#include "support/files.h"
#include "support/temp_dir.h"

namespace fs = std::filesystem;
using namespace zorvane::relocation;
using zorvane::platform::FaultyFileOps;
using zorvane::platform::FileFaults;
using zorvane::testing::model_file;
using zorvane::testing::snapshot_tree;
using zorvane::testing::TreeSnapshot;
using zorvane::testing::TwoVolumes;

namespace {

// This is 6291456 bytes, the number written out in the grown-source error text below. The write
// fault at 5 << 20 must stay under it, so change the three together.
constexpr std::uint64_t kSize = 6u << 20;  // two copy chunks

// a and b are new at the target; c replaces a different file there.
void lay_out(const fs::path& source, const fs::path& target) {
  // The failure cases rely on the order a, b, c: a fault in b expects a to be complete already,
  // and a fault in c expects both a and b.
  model_file(source / "diffusion_models" / "a.safetensors", kSize, 'a');
  model_file(source / "text_encoders" / "b.safetensors", kSize, 'b');
  model_file(source / "vae" / "c.safetensors", kSize, 'c');
  // Another size and another fill than the source's c, so a snapshot can tell the old file from
  // the new one after a rollback.
  model_file(target / "vae" / "c.safetensors", kSize / 2, 'o');
}

TransferPlan plan_for(const fs::path& source, const fs::path& target) {
  auto plan = plan_models_relocation(source, target, false);
  EXPECT_TRUE(plan) << plan.error();
  return *plan;
}

// The options borrow ops through a pointer, so ops must outlive them. Progress, cancel and store
// keep their defaults; tests that need those fill the options themselves.
TransferOptions options_with(zorvane::platform::FileOps& ops, bool copy_only) {
  TransferOptions options;
  options.ops = &ops;
  options.copy_only = copy_only;
  return options;
}

struct Recorded {
  std::vector<ModelsMoveProgress> records;
  // The sink holds this, so the Recorded object has to stay in place until the transfer has ended.
  ProgressSink sink() {
    return [this](const ModelsMoveProgress& p) { records.push_back(p); };
  }
};

}  // namespace

TEST(Transfer, SameVolumeMoveOnlyRenames) {
  zorvane::testing::TempDir dir;
  const fs::path source = dir.path() / "models", target = dir.path() / "new";
  lay_out(source, target);
  const TreeSnapshot before = snapshot_tree(source);
  // No faults are set here; the wrapper serves for its count of copy steps.
  FaultyFileOps ops({});
  Recorded progress;
  TransferOptions options;
  options.ops = &ops;
  options.progress = progress.sink();
  auto journal = run_move_or_merge(plan_for(source, target), options);
  ASSERT_TRUE(journal) << journal.error();

  EXPECT_EQ(ops.copy_steps(), 0u);
  // With renames the count can jump only by whole files: 0, 6291456, 12582912, 18874368. A
  // remainder would mean that bytes were copied.
  for (const ModelsMoveProgress& p : progress.records) {
    EXPECT_EQ(p.bytes_done % kSize, 0u) << "renames move whole files";
  }
  EXPECT_EQ(progress.records.back().bytes_done, 3 * kSize);
  EXPECT_EQ(progress.records.back().files_done, 3u);
  // The replaced c waits under its backup name until finish_transfer, so the move can still be
  // undone at this point.
  EXPECT_TRUE(fs::exists(target / "vae" / "c.safetensors.zvbak"));

  EXPECT_EQ(finish_transfer(*journal, ops), std::nullopt);
  EXPECT_EQ(snapshot_tree(target), before);
  EXPECT_TRUE(snapshot_tree(source).empty());
  EXPECT_FALSE(fs::exists(source / "vae"));  // emptied subfolders pruned
  EXPECT_TRUE(fs::exists(source));
}

TEST(Transfer, CrossVolumeMoveCopiesAndDeletesSourcesOnlyWhenFinishing) {
  TwoVolumes volumes;
  lay_out(volumes.source(), volumes.target());
  const TreeSnapshot before = snapshot_tree(volumes.source());
  FaultyFileOps ops(volumes.faults());
  Recorded progress;
  TransferOptions options;
  options.ops = &ops;
  options.copy_only = volumes.copy_only();
  options.progress = progress.sink();
  options.store = JournalStore(journal_file_for(volumes.target()));
  auto journal = run_move_or_merge(plan_for(volumes.source(), volumes.target()), options);
  ASSERT_TRUE(journal) << journal.error();

  // Nothing of the source is gone before the finishing step.
  EXPECT_EQ(snapshot_tree(volumes.source()), before);
  EXPECT_TRUE(fs::exists(volumes.target() / "vae" / "c.safetensors.zvbak"));
  EXPECT_TRUE(fs::exists(journal_file_for(volumes.target())));
  std::uint64_t last = 0;
  for (const ModelsMoveProgress& p : progress.records) {
    // Progress may repeat a value but not fall back, even when one file ends and the next begins.
    // The last record must reach the full 18874368 bytes.
    EXPECT_GE(p.bytes_done, last);
    EXPECT_LE(p.bytes_done, p.bytes_total);
    last = p.bytes_done;
  }
  EXPECT_EQ(last, 3 * kSize);
  // A start and an end record for each of the three files would make 6, so more than that shows
  // reports from inside a file.
  EXPECT_GT(progress.records.size(), 6u) << "progress within files";

  EXPECT_EQ(finish_transfer(*journal, ops), std::nullopt);
  // finish_transfer receives the journal and the file operations but not the store, so the caller
  // removes the saved journal itself.
  options.store.remove();
  EXPECT_EQ(snapshot_tree(volumes.target()), before);
  EXPECT_TRUE(snapshot_tree(volumes.source()).empty());
}

// Every way a transfer can fail half-way: the source stays whole and the
// target is as it was, except completed copies that replaced nothing, which
// the failure text counts.
TEST(Transfer, FailureAtAnyStageRollsBack) {
  struct Case {
    const char* name;
    // Runs after planning and before the snapshots are taken. Files it writes therefore surprise
    // the plan, yet count as part of the state that must be preserved.
    std::function<void(FileFaults&, const TwoVolumes&, std::atomic<bool>&)> arrange;
    std::string error_start;        // the path placeholder is filled below
    std::vector<std::string> kept;  // completed copies left at the target
    // Path, relative to the source, of a file the test itself alters during the run; it is left
    // out of the source comparison.
    const char* changed_by_test = nullptr;
  };
  const std::vector<Case> cases = {
      {"full disk half-way through the second file",
       [](FileFaults& f, const TwoVolumes&, std::atomic<bool>&) {
         // The copy is written under a .moving name and renamed when complete. The limit is 1 MiB
         // short of the file's 6 MiB, so the partial file exists when the disk fills up and has to
         // be cleaned away.
         f.write_fault_name = "b.safetensors.moving";
         f.write_fault_after = 5u << 20;
       },
       "Cannot write {T}/text_encoders/b.safetensors.moving: No space left on device",
       {"diffusion_models/a.safetensors"}},
      {"the rename into place fails",
       [](FileFaults& f, const TwoVolumes&, std::atomic<bool>&) {
         // By now the old c has been renamed to its backup, so the target matches its snapshot
         // only if the rollback puts that backup back.
         f.rename_fault_name = "c.safetensors";
       },
       "Cannot move {T}/vae/c.safetensors.moving to {T}/vae/c.safetensors: Input/output error",
       {"diffusion_models/a.safetensors", "text_encoders/b.safetensors"}},
      {"setting the replaced file aside fails",
       [](FileFaults& f, const TwoVolumes&, std::atomic<bool>&) {
         f.rename_fault_name = "c.safetensors.zvbak";
       },
       "Cannot set aside {T}/vae/c.safetensors: Input/output error",
       {"diffusion_models/a.safetensors", "text_encoders/b.safetensors"}},
      {"the source grows during its copy",
       [](FileFaults& f, const TwoVolumes& v, std::atomic<bool>&) {
         // The hook runs before copy steps and b needs more than one, so the flag makes it append
         // once. That gives 6291456 + 4 = 6291460 bytes, as the text says; a second append would
         // change the number.
         f.before_copy_step = [grown = false, v = v.source()](const fs::path& s) mutable {
           if (grown || s.filename() != "b.safetensors") return;
           // The temporary stream closes at the end of this statement, so the extra bytes are in
           // the file before the copy step goes on.
           std::ofstream(v / "text_encoders" / "b.safetensors", std::ios::app) << "more";
           grown = true;
         };
       },
       "Copy of {S}/text_encoders/b.safetensors is 6291460 bytes, expected 6291456 (the file "
       "changed or the disk is full)",
       {"diffusion_models/a.safetensors"},
       "text_encoders/b.safetensors"},
      {"a backup left over from an earlier move",
       [](FileFaults&, const TwoVolumes& v, std::atomic<bool>&) {
         zorvane::testing::write_test_file(v.target() / "vae" / "c.safetensors.zvbak", "older");
       },
       "{T}/vae/c.safetensors.zvbak is left over from an interrupted move; remove or restore it "
       "first",
       {"diffusion_models/a.safetensors", "text_encoders/b.safetensors"}},
      {"a file appeared at the target after planning",
       [](FileFaults&, const TwoVolumes& v, std::atomic<bool>&) {
         // The error comes when the transfer reaches b, not at the start, which is why a is
         // already complete and kept.
         zorvane::testing::write_test_file(v.target() / "text_encoders" / "b.safetensors", "new");
       },
       "The plan is stale: {T}/text_encoders/b.safetensors appeared at the target after planning",
       {"diffusion_models/a.safetensors"}},
      {"cancelled during the second file",
       [](FileFaults& f, const TwoVolumes&, std::atomic<bool>& cancel) {
         f.before_copy_step = [&cancel](const fs::path& s) {
           if (s.filename() == "b.safetensors") cancel = true;
         };
       },
       "cancelled",
       {"diffusion_models/a.safetensors"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TwoVolumes volumes;
    lay_out(volumes.source(), volumes.target());
    // Must come before arrange, or the plan would already know of the files that arrange adds.
    const TransferPlan plan = plan_for(volumes.source(), volumes.target());
    std::atomic<bool> cancel{false};
    FileFaults faults = volumes.faults();
    c.arrange(faults, volumes, cancel);
    const TreeSnapshot source_before = snapshot_tree(volumes.source());
    TreeSnapshot target_expected = snapshot_tree(volumes.target());
    // Kept files appear at the target with the source's content, while the source keeps its own
    // file too.
    for (const std::string& rel : c.kept) target_expected[rel] = source_before.at(rel);

    FaultyFileOps ops(faults);
    TransferOptions options;
    options.ops = &ops;
    options.cancel = &cancel;
    options.copy_only = volumes.copy_only();
    options.store = JournalStore(journal_file_for(volumes.target()));
    auto outcome = run_move_or_merge(plan, options);
    ASSERT_FALSE(outcome);

    std::string expected = c.error_start;
    for (auto [mark, folder] : {std::pair{"{T}", volumes.target()}, {"{S}", volumes.source()}}) {
      // Replaces each occurrence of the mark, since one text can name the target twice; 3 is the
      // length of "{T}" and "{S}".
      for (std::size_t at; (at = expected.find(mark)) != std::string::npos;) {
        expected.replace(at, 3, folder.string());
      }
    }
    // Every case keeps at least one copy, so this ending is always present. Two kept files count
    // as 2 * 6291456 = 12582912 bytes before formatting.
    expected += "; " + format_gb(c.kept.size() * kSize) + " of completed copies stay at " +
                volumes.target().string();
    EXPECT_EQ(outcome.error(), expected);
    TreeSnapshot source_after = snapshot_tree(volumes.source());
    TreeSnapshot source_expected = source_before;
    if (c.changed_by_test) {
      source_after.erase(c.changed_by_test);
      source_expected.erase(c.changed_by_test);
    }
    EXPECT_EQ(source_after, source_expected);
    EXPECT_EQ(snapshot_tree(volumes.target()), target_expected);
  }
}

TEST(Transfer, SameVolumeRollBackRenamesBack) {
  zorvane::testing::TempDir dir;
  const fs::path source = dir.path() / "models", target = dir.path() / "new";
  lay_out(source, target);
  const TreeSnapshot source_before = snapshot_tree(source);
  const TreeSnapshot target_before = snapshot_tree(target);
  FileFaults faults;
  // a and b have been renamed by the time c fails, so their sources come back only by renaming
  // them back. Nothing was copied, hence the error has no ending about completed copies.
  faults.rename_fault_name = "c.safetensors";
  FaultyFileOps ops(faults);
  auto outcome = run_move_or_merge(plan_for(source, target), options_with(ops, false));
  ASSERT_FALSE(outcome);
  EXPECT_EQ(outcome.error(), "Cannot move " + (source / "vae" / "c.safetensors").string() + " to " +
                                 (target / "vae" / "c.safetensors").string() +
                                 ": Input/output error");
  EXPECT_EQ(snapshot_tree(source), source_before);
  EXPECT_EQ(snapshot_tree(target), target_before);
  EXPECT_FALSE(fs::exists(target / "diffusion_models"));  // created folders removed
}

TEST(Transfer, FinishingKeepsSourcesItCannotVouchFor) {
  TwoVolumes volumes;
  lay_out(volumes.source(), volumes.target());
  const TreeSnapshot before = snapshot_tree(volumes.source());
  FaultyFileOps ops(volumes.faults());
  auto journal = run_move_or_merge(plan_for(volumes.source(), volumes.target()),
                                   options_with(ops, volumes.copy_only()));
  ASSERT_TRUE(journal) << journal.error();

  // The copy of a changed in the middle after it was checked.
  zorvane::testing::touch_middle(volumes.target() / "diffusion_models" / "a.safetensors", 'X');
  // The copy is compared again at this step, although it passed its check during the transfer. The
  // returned note names what was kept; no value means nothing was held back.
  auto note = finish_transfer(*journal, ops);
  ASSERT_TRUE(note);
  EXPECT_EQ(*note, "Kept " + (volumes.source() / "diffusion_models" / "a.safetensors").string() +
                       ": its copy at " +
                       (volumes.target() / "diffusion_models" / "a.safetensors").string() +
                       " is missing or differs");
  EXPECT_TRUE(fs::exists(volumes.source() / "diffusion_models" / "a.safetensors"));
  // One bad copy holds back its own source only; the source of c is deleted as usual.
  EXPECT_FALSE(fs::exists(volumes.source() / "vae" / "c.safetensors"));

  // Target folders that cannot be flushed: no source goes.
  TwoVolumes second;
  lay_out(second.source(), second.target());
  FileFaults faults = second.faults();
  faults.sync_folder_error = EIO;
  FaultyFileOps failing(faults);
  auto other = run_move_or_merge(plan_for(second.source(), second.target()),
                                 options_with(failing, second.copy_only()));
  ASSERT_TRUE(other) << other.error();
  auto kept = finish_transfer(*other, failing);
  ASSERT_TRUE(kept);
  EXPECT_TRUE(kept->starts_with("Kept every source file: Cannot flush ")) << *kept;
  // The snapshot comes from the first pair of volumes. It fits here because lay_out writes the
  // same tree into both.
  EXPECT_EQ(snapshot_tree(second.source()), before);
}

TEST(Transfer, ThrottleHoldsCopyingRecordsWithin200Ms) {
  // A clock moved by hand, so the test does not sleep. At 0 ms record 1 passes; at 100 ms record 2
  // is held and then replaced by 3; the flush delivers 3, so 2 is never seen. The finishing record
  // passes at 110 ms, and at 310 ms, 200 ms later, copying passes again.
  auto now = std::chrono::steady_clock::time_point{};
  std::vector<ModelsMoveProgress> passed;
  ThrottledProgressSink throttle([&](const ModelsMoveProgress& p) { passed.push_back(p); },
                                 [&] { return now; });
  ModelsMoveProgress copying;
  copying.op = "move";
  copying.phase = MovePhase::copying;
  copying.bytes_done = 1;
  throttle(copying);
  now += std::chrono::milliseconds(100);
  copying.bytes_done = 2;
  throttle(copying);
  copying.bytes_done = 3;
  throttle(copying);
  EXPECT_EQ(passed.size(), 1u);
  throttle.flush_pending();
  ASSERT_EQ(passed.size(), 2u);
  EXPECT_EQ(passed[1].bytes_done, 3u);
  now += std::chrono::milliseconds(10);
  ModelsMoveProgress finishing = copying;
  finishing.phase = MovePhase::finishing;
  throttle(finishing);  // never held
  EXPECT_EQ(passed.size(), 3u);
  now += std::chrono::milliseconds(200);
  throttle(copying);
  EXPECT_EQ(passed.size(), 4u);
}
