/*
 * Runs the models folder move from start to end and checks the result from four sides: the files
 * on disk, the settings in memory, the settings in the file, and the progress records. MoveStudio
 * supplies the services, and most tests take a snapshot of the source before the move to compare
 * with afterwards. A successful move ends with the new folder in both copies of the settings. A
 * refused, failed or cancelled one must leave the old folder in use with its files whole.
 * plan_models_move is checked beside it, as the preview that changes nothing.
 */
#include "relocation/move_task.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "base/byte_size.h"
#include "config/atomic_save.h"
#include "relocation/model_tree.h"
#include "relocation/move_studio.h"
#include "relocation/stranded.h"
#include "relocation/transfer.h"
#include "relocation/transfer_journal.h"
#include "system/disk_probe.h"
#include "system/drives.h"

namespace fs = std::filesystem;
using namespace zorvane;
using namespace zorvane::relocation;
using zorvane::testing::model_file;
using zorvane::testing::MoveStudio;
using zorvane::testing::snapshot_tree;

namespace {

// 5 MiB, or 5242880 bytes: more than the 4 MiB volume of the free space test can hold, and shown
// as "5.0 MB" in its message.
constexpr std::uint64_t kSize = 5u << 20;

// Three model files in the studio's models folder; the target lies on the
// stand-in's other volume.
struct MoveCase {
  MoveStudio studio;
  fs::path target;

  // The three files add up to 2 * 5242880 + 2000 = 10487760 bytes, the total that later tests
  // expect. The target folder is not created here, so a test can check that a refused move did not
  // create it either. The member order matters, since target is computed from studio.
  MoveCase() : target(studio.root() / "other" / "models") {
    platform::FileFaults faults;
    faults.other_volume = studio.root() / "other";
    studio.set_faults(faults);
    model_file(studio.models_dir() / "diffusion_models" / "dit.safetensors", kSize, 'd');
    model_file(studio.models_dir() / "vae" / "vae.safetensors", kSize, 'v');
    model_file(studio.models_dir() / "loras" / "style.safetensors", 2000, 's');
  }
};

}  // namespace

TEST(MoveTask, NewFolderText) {
  // Surrounding spaces and tabs are trimmed before any check, which is why a text of blanks counts
  // as no folder.
  EXPECT_EQ(*check_new_models_dir("  /mnt/models \t"), fs::path("/mnt/models"));
  for (const char* blank : {"", "   "}) {
    EXPECT_EQ(check_new_models_dir(blank).error(), "Choose a folder first.");
  }
  // The tilde is not expanded, so "~/models" is refused like any other relative path.
  for (const char* relative : {"models", "./models", "~/models"}) {
    EXPECT_EQ(check_new_models_dir(relative).error(),
              "Choose a full folder path (for example /mnt/models).");
  }
  for (const char* system : {"/", "/proc/1/cwd", "/sys/x", "/dev/shm", "/run/lock"}) {
    EXPECT_EQ(check_new_models_dir(system).error(),
              std::string("The models folder cannot be the root folder or lie in /proc, /sys, "
                          "/dev or /run: ") +
                  system);
  }
  // An exception to the /run rule: removable drives are commonly mounted below /run/media.
  EXPECT_TRUE(check_new_models_dir("/run/media/me/disk/models"));
  // The system would see only "/tmp": the move must not go there.
  using namespace std::string_view_literals;
  // The sv suffix keeps the full length, 12 characters for the first text. As plain literals they
  // would end at the first NUL and the check would see an ordinary path.
  for (std::string_view with_nul : {"/tmp\0/models"sv, "\0/mnt/models"sv, "/mnt/models\0"sv}) {
    EXPECT_EQ(check_new_models_dir(with_nul).error(), "The models folder path contains a NUL byte");
  }
}

// Entries that are no regular file stay where they are, as links do; the
// move of everything else goes through.
TEST(MoveTask, MovesAFolderHoldingAFifoAndLeavesItBehind) {
  MoveCase c;
  const fs::path source = c.studio.models_dir();
  fs::create_directories(source / "loras" / "sub");
  ASSERT_EQ(::mkfifo((source / "loras" / "sub" / "pipe").c_str(), 0644), 0);
  // This FIFO carries a model file's name in a model subfolder, so it is the file type, not the
  // name or place, that keeps it out of the move.
  ASSERT_EQ(::mkfifo((source / "vae" / "x.safetensors").c_str(), 0644), 0);
  auto plan = plan_models_move(c.studio.services(), c.target.string());
  ASSERT_TRUE(plan) << plan.error();
  EXPECT_EQ(plan->files_to_transfer, 3u);
  EXPECT_EQ(plan->special_files_left_behind,
            (std::vector<std::string>{"loras/sub/pipe", "vae/x.safetensors"}));

  // The FIFOs reported by the plan do not stop the move. The source folder therefore survives with
  // them in it, while the regular files beside them are gone.
  auto moved = move_models_dir(c.studio.services(), c.target.string());
  ASSERT_TRUE(moved) << moved.error();
  EXPECT_EQ(c.studio.saved_models_dir(), c.target);
  EXPECT_EQ(fs::file_size(c.target / "vae" / "vae.safetensors"), kSize);
  EXPECT_FALSE(fs::exists(source / "vae" / "vae.safetensors"));
  EXPECT_TRUE(fs::is_fifo(source / "loras" / "sub" / "pipe"));
  EXPECT_TRUE(fs::is_fifo(source / "vae" / "x.safetensors"));
  EXPECT_FALSE(fs::exists(c.target / "vae" / "x.safetensors"));
}

TEST(MoveTask, MovesToAnotherVolumeWithProgressAndCommitsOnce) {
  MoveCase c;
  const fs::path source = c.studio.models_dir();
  const auto before = snapshot_tree(source);
  // Set from inside the callback, because the flag has to be down already when the done record
  // goes out. Looking after move_models_dir returns would not show that order.
  bool gate_open_at_end = false;
  c.studio.on_record = [&](const ModelsMoveProgress& p) {
    if (p.phase == MovePhase::done) gate_open_at_end = !c.studio.gate.models_relocating->load();
    if (p.phase == MovePhase::copying) {
      // Still the old folder while files are on their way.
      EXPECT_EQ(c.studio.models_dir(), source);
    }
  };
  auto moved = move_models_dir(c.studio.services(), c.target.string());
  ASSERT_TRUE(moved) << moved.error();

  EXPECT_EQ(c.studio.phases(), (std::vector<MovePhase>{MovePhase::preparing, MovePhase::copying,
                                                       MovePhase::finishing, MovePhase::done}));
  const ModelsMoveProgress done = c.studio.records().back();
  EXPECT_EQ(done.op, "move");
  // 10487760 bytes: the two large files and the small one.
  EXPECT_EQ(done.bytes_done, 2 * kSize + 2000);
  EXPECT_EQ(done.files_done, 3u);
  EXPECT_EQ(done.error, std::nullopt);
  EXPECT_TRUE(gate_open_at_end);
  EXPECT_EQ(c.studio.models_dir(), c.target);
  EXPECT_EQ(c.studio.saved_models_dir(), c.target);
  // Names, sizes and digests all match the source as it was. The snapshot lists regular files, so
  // an empty one for the source says nothing about folders left there.
  EXPECT_EQ(snapshot_tree(c.target), before);
  EXPECT_TRUE(snapshot_tree(source).empty());
  // text_encoders and refmods held no files in the source, so the move must create the standard
  // subfolders itself.
  for (const char* sub : {"diffusion_models", "text_encoders", "vae", "loras", "refmods"}) {
    EXPECT_TRUE(fs::is_directory(c.target / sub)) << sub;
  }
  // A completed move leaves neither its journal nor the pointer file behind.
  EXPECT_FALSE(fs::exists(journal_file_for(c.target)));
  EXPECT_FALSE(fs::exists(move_pointer_file(c.studio.root() / "data" / "zorvane-ai-studio")));
}

// Each case gets a fresh MoveCase, changed by its arrange step before the state to compare with is
// recorded. Refusals found before the relocation flag is taken send no record; later ones send
// exactly one, with the same text as the returned error.
TEST(MoveTask, RefusalsLeaveEverythingAsItWas) {
  struct Case {
    const char* name;
    std::function<void(MoveCase&)> arrange;
    std::string error;
    bool failed_record;  // refusals after the flag is taken send "failed"
  };
  const std::vector<Case> cases = {
      {"a render job waits",
       [](MoveCase& c) {
         c.studio.busy = {{handles::BusyKind::render_jobs, 1}};
       },
       "Cannot move model files while work is running (1 render job). Wait for it to finish or "
       "cancel it first.",
       true},
      {"two downloads and an install",
       [](MoveCase& c) {
         c.studio.busy = {{handles::BusyKind::model_downloads, 2},
                          {handles::BusyKind::engine_installs, 1}};
       },
       "Cannot move model files while work is running (2 model downloads, 1 engine install). Wait "
       "for it to finish or cancel it first.",
       true},
      {"another move holds the flag",
       [](MoveCase& c) { c.studio.gate.models_relocating->store(true); },
       "Zorvane is moving the model files, so new work is paused.", false},
      {"an update installs", [](MoveCase& c) { c.studio.gate.update_installing->store(true); },
       "Zorvane is installing an update, so new work is paused.", false},
      {"the models folder changed meanwhile",
       [](MoveCase& c) {
         // The hook fires when the task asks what is busy, which is after it has noted the source
         // folder. Changing the setting at that moment forces the check that compares the two.
         c.studio.on_busy = [&c] {
           auto s = c.studio.services().settings->lock();
           (*s)->models_dir = c.studio.root() / "elsewhere";
         };
       },
       "The models folder changed while this was starting. Try again.", true},
      {"the target lies inside the models folder",
       [](MoveCase& c) { c.target = c.studio.models_dir() / "new"; },
       "Source and target folders overlap (TargetInsideSource)", false},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    MoveCase c;
    k.arrange(c);
    const fs::path source = c.studio.models_dir();
    const auto before = snapshot_tree(source);
    // In the case where another move holds the flag, it is set before the call and must still be
    // set afterwards: a refused move may not clear a flag it did not take.
    const bool flag_before = c.studio.gate.models_relocating->load();
    auto moved = move_models_dir(c.studio.services(), c.target.string());
    ASSERT_FALSE(moved);
    EXPECT_EQ(moved.error(), k.error);
    const auto records = c.studio.records();
    if (k.failed_record) {
      ASSERT_EQ(records.size(), 1u);
      EXPECT_EQ(records[0].phase, MovePhase::failed);
      EXPECT_EQ(records[0].error, k.error);
    } else {
      EXPECT_TRUE(records.empty());
    }
    EXPECT_EQ(c.studio.gate.models_relocating->load(), flag_before);
    EXPECT_EQ(snapshot_tree(source), before);
    // Refusals come before any folder is created at the target.
    EXPECT_FALSE(fs::exists(c.target));
  }
}

// Without model files the move skips the copy phases and sends a single done record with a total
// of 0 bytes. It still creates the subfolders and saves the new setting, so the choice of folder
// takes effect.
TEST(MoveTask, NothingToMoveSetsUpTheTargetAndCommits) {
  MoveStudio studio;
  const fs::path target = studio.root() / "fresh";
  ASSERT_TRUE(move_models_dir(studio.services(), target.string()));
  ASSERT_EQ(studio.records().size(), 1u);
  EXPECT_EQ(studio.records()[0].phase, MovePhase::done);
  EXPECT_EQ(studio.records()[0].bytes_total, 0u);
  EXPECT_TRUE(fs::is_directory(target / "refmods"));
  EXPECT_EQ(studio.saved_models_dir(), target);
}

TEST(MoveTask, FailedCommitUndoesTheTransfer) {
  MoveCase c;
  const fs::path source = c.studio.models_dir();
  const auto before = snapshot_tree(source);
  // The settings file cannot be replaced.
  auto moved = [&] {
    // Lives just as long as the move, inside a lambda called on the spot. The fault is gone again
    // before the checks below read the settings file.
    config::ScopedSaveFault failing(c.studio.settings_file(), EIO);
    return move_models_dir(c.studio.services(), c.target.string());
  }();
  ASSERT_FALSE(moved);
  EXPECT_EQ(c.studio.records().back().phase, MovePhase::failed);
  EXPECT_EQ(c.studio.records().back().error, moved.error());
  // The setting in memory has to be back at the old folder as well, since a later save would
  // otherwise write the failed target.
  EXPECT_EQ(c.studio.models_dir(), source);
  EXPECT_EQ(c.studio.saved_models_dir(), source);
  EXPECT_EQ(snapshot_tree(source), before);
  // Completed copies that replaced nothing stay, and the text says so.
  EXPECT_EQ(snapshot_tree(c.target), before);
  // The copies come to 10487760 bytes, about 0.01 GB, so the text shows 0.0 GB.
  EXPECT_TRUE(moved.error().ends_with("; 0.0 GB of completed copies stay at " + c.target.string()))
      << moved.error();
}

TEST(MoveTask, CancelDuringCopyKeepsTheOldFolder) {
  MoveCase c;
  const fs::path source = c.studio.models_dir();
  const auto before = snapshot_tree(source);
  // set_faults replaces the whole object, so the other volume has to be named again. Without it
  // the target would no longer count as a separate volume.
  platform::FileFaults faults;
  faults.other_volume = c.studio.root() / "other";
  // Raises cancel from within the copy, at the first step that reads vae.safetensors, so the move
  // is stopped at a known place without any timing.
  faults.before_copy_step = [&](const fs::path& from) {
    if (from.filename() == "vae.safetensors") c.studio.cancel->store(true);
  };
  c.studio.set_faults(faults);
  c.studio.cancel->store(true);  // before the task starts: discarded
  auto moved = move_models_dir(c.studio.services(), c.target.string());
  ASSERT_FALSE(moved);
  EXPECT_TRUE(moved.error().starts_with("cancelled")) << moved.error();
  EXPECT_EQ(c.studio.records().back().phase, MovePhase::cancelled);
  // The closing record of a cancelled move carries no totals, although a copy was under way.
  EXPECT_EQ(c.studio.records().back().bytes_total, 0u);
  EXPECT_EQ(c.studio.saved_models_dir(), source);
  EXPECT_EQ(snapshot_tree(source), before);
  EXPECT_FALSE(c.studio.gate.models_relocating->load());
}

// A memory file system is no disk of the drive list; its free space is
// still its own, the same in the plan, the move's check and the hardware
// check.
TEST(MoveTask, FreeSpaceOfAVolumeTheDiskListDoesNotKnow) {
  MoveStudio studio;
  model_file(studio.models_dir() / "vae" / "v.safetensors", kSize, 'v');
  zorvane::testing::ScratchMount roomy(studio.root() / "roomy", "2g");
  zorvane::testing::ScratchMount tight(studio.root() / "tight", "4m");
  // Both mounts are needed. The test is skipped as well when ZORVANE_TEST_NO_MOUNT is set, since
  // ScratchMount then does not try.
  if (!roomy.mounted() || !tight.mounted()) GTEST_SKIP() << "mounting a tmpfs needs CAP_SYS_ADMIN";

  // None of the last three folders exists yet, so the free space has to come from the nearest
  // existing parent, the mount itself.
  const fs::path target = studio.root() / "roomy" / "not" / "yet" / "models";
  auto plan = plan_models_move(studio.services(), target.string());
  ASSERT_TRUE(plan) << plan.error();
  // Allows up to 1 MiB of the 2 GiB to be in use by the fresh file system.
  EXPECT_GE(plan->target_free_bytes, (2ull << 30) - (1u << 20));
  EXPECT_TRUE(plan->enough_space);
  EXPECT_EQ(system::drive_for_path(target), plan->target_free_bytes);
  // The shift drops fractions: anything just below 2 GiB reads as 1.
  EXPECT_EQ(system::disk_info_for_dir(target).available_gb, plan->target_free_bytes >> 30);
  EXPECT_EQ(system::disk_info_for_dir(target).mount_point, (studio.root() / "roomy").native());
  ASSERT_TRUE(move_models_dir(studio.services(), target.string()));
  EXPECT_EQ(studio.saved_models_dir(), target);
  EXPECT_EQ(fs::file_size(target / "vae" / "v.safetensors"), kSize);

  // Back onto the small one: refused with its real figure.
  const fs::path small = studio.root() / "tight" / "models";
  // The source is now the folder on the roomy volume, as the first move changed the setting. Its 5
  // MiB file cannot fit into 4 MiB.
  auto moved = move_models_dir(studio.services(), small.string());
  ASSERT_FALSE(moved);
  // Sizes by the page's byte rule, so small figures do not read 0.0 GB.
  EXPECT_EQ(moved.error(), "Not enough free space at " + small.string() + ": 5.0 MB needed, " +
                               base::byte_size_text(system::drive_for_path(small)) + " available.");
  // The text above is built with the same formatter as the message, so this checks on its own that
  // the figure comes in KB or MB.
  EXPECT_THAT(moved.error(), ::testing::MatchesRegex(".*needed, [0-9.]+ (KB|MB) available\\."));
  EXPECT_GT(system::drive_for_path(small), 0u);
  EXPECT_EQ(studio.saved_models_dir(), target);
}

// A set flag and running work would refuse a move, but the preview reports them and still counts
// the files. The studio adds a models_relocation entry while the flag is set; the plan shows that
// as relocating and keeps it out of busy.
TEST(MoveTask, PlanPreviewDuringAMove) {
  MoveCase c;
  c.studio.gate.models_relocating->store(true);
  c.studio.busy = {{handles::BusyKind::upscales, 1}};
  auto plan = plan_models_move(c.studio.services(), c.target.string());
  ASSERT_TRUE(plan) << plan.error();
  EXPECT_TRUE(plan->relocating);
  EXPECT_EQ(plan->busy, (std::vector<handles::BusyReason>{{handles::BusyKind::upscales, 1}}));
  EXPECT_EQ(plan->files_to_transfer, 3u);
  EXPECT_EQ(plan->bytes_to_transfer, 2 * kSize + 2000);
  EXPECT_TRUE(c.studio.records().empty());
}
