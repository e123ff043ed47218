/*
 * Checks finding, merging and deleting a models folder left at the default location while the
 * studio uses another one. The tests lay out real files below a MoveStudio, call the functions
 * with its services, and compare the results with what is then on disk. Scan results come in two
 * layers: the outer one holds a value or an error, and the inner optional is empty when there is
 * no leftover to report. Where the settings, the gate flag or the busy list are changed between
 * calls, the same services object is used again and has to see the new state.
 */
#include "relocation/stranded.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "json/json.h"
#include "relocation/model_tree.h"
#include "relocation/move_studio.h"

namespace fs = std::filesystem;
using namespace zorvane;
using namespace zorvane::relocation;
using zorvane::testing::model_file;
using zorvane::testing::MoveStudio;
using zorvane::testing::snapshot_tree;
using zorvane::testing::write_test_file;

namespace {

// 3 MiB (3,145,728 bytes), enough for the scan to report a folder holding one such file; a 5-byte
// text file alone is not.
constexpr std::uint64_t kBig = 3u << 20;

// The studio's models folder has moved away from the default folder, where
// files stayed behind.
fs::path leftover(MoveStudio& studio) {
  const fs::path d = studio.default_models_dir();
  fs::create_directories(d);
  return d;
}

}  // namespace

TEST(Stranded, OnlyADefaultFolderApartFromTheCurrentOneIsLeftOver) {
  MoveStudio studio;
  auto services = studio.services();
  // Has to run before leftover(), which creates the default folder.
  EXPECT_EQ(*scan_stranded_models(services), std::nullopt) << "no default folder";

  const fs::path d = leftover(studio);
  model_file(d / "vae" / "v.safetensors", kBig, 'v');
  // Covers the same folder, the current folder inside the default one, and the default folder
  // inside the current one. The 3 MiB file is there throughout, so an empty result comes from the
  // overlap and not from a lack of models.
  for (const fs::path& current : {d, d / "inner", d.parent_path()}) {
    SCOPED_TRACE(current.string());
    (*services.settings->lock())->models_dir = current;
    EXPECT_EQ(*scan_stranded_models(services), std::nullopt);
    // Merge and delete are called without relying on the scan: they must refuse an overlapping
    // folder themselves, with their own messages.
    EXPECT_EQ(merge_stranded_models(services).error(),
              "There is no leftover models folder to merge.");
    EXPECT_EQ(delete_stranded_models(services).error(),
              "There is no leftover models folder to delete.");
  }

  // The current folder reached through a link or a bind mount is the same
  // place, not a leftover one: deleting it would delete the models in use.
  fs::create_directory_symlink(d, studio.root() / "alias");
  (*services.settings->lock())->models_dir = studio.root() / "alias";
  EXPECT_EQ(*scan_stranded_models(services), std::nullopt);
  // Resolving the symlink above yields d, but a bind mount keeps its own path when resolved, so
  // comparing resolved paths would not reveal that both are one directory.
  zorvane::testing::BindMount bind(d, studio.root() / "bound");
  if (!bind.mounted()) GTEST_SKIP() << "bind mounts need CAP_SYS_ADMIN";
  (*services.settings->lock())->models_dir = studio.root() / "bound";
  EXPECT_EQ(*scan_stranded_models(services), std::nullopt);
  EXPECT_EQ(delete_stranded_models(services).error(),
            "There is no leftover models folder to delete.");
  EXPECT_TRUE(fs::exists(d / "vae" / "v.safetensors"));
}

TEST(Stranded, ScanCountsExactDuplicatesAndConflicts) {
  MoveStudio studio;
  const fs::path d = leftover(studio);
  const fs::path current = studio.models_dir();
  auto services = studio.services();

  write_test_file(d / "loras" / "notes.txt", "small");
  EXPECT_EQ(*scan_stranded_models(services), std::nullopt) << "small files only";

  // Ten bytes are enough here: a partial download makes the folder worth reporting whatever its
  // size.
  write_test_file(d / "vae" / "x.safetensors.part", "0123456789");
  write_test_file(d / "vae" / "x.safetensors.part.validator", "\"etag\"");
  auto partial = scan_stranded_models(services);
  ASSERT_TRUE(partial && *partial);
  EXPECT_EQ((*partial)->files, 2u);  // the validator belongs to its partial file
  // notes.txt gives 5 bytes, the partial file 10 and the validator 6, its quotes included: 21.
  // Side files add to the bytes though not to the file count.
  EXPECT_EQ((*partial)->total_bytes, 5u + 10 + 6);

  // Same both ends, different middle: a conflict, not a duplicate.
  model_file(d / "diffusion_models" / "a.safetensors", kBig, 'a');
  model_file(current / "diffusion_models" / "a.safetensors", kBig, 'a');
  // Changes the current copy alone and keeps its size, so a comparison of sizes and ends would
  // wrongly call the two files duplicates.
  zorvane::testing::touch_middle(current / "diffusion_models" / "a.safetensors", 'Q');
  model_file(d / "diffusion_models" / "b.safetensors", kBig, 'b');
  model_file(current / "diffusion_models" / "b.safetensors", kBig, 'b');
  auto entry = scan_stranded_models(services);
  ASSERT_TRUE(entry && *entry);
  // Counts b once, not both of its copies, and leaves out a, which differs.
  EXPECT_EQ((*entry)->duplicate_bytes, kBig);
  EXPECT_EQ((*entry)->conflicts, std::vector<std::string>{"diffusion_models/a.safetensors"});
  EXPECT_TRUE((*entry)->mergeable);

  // Clears the partial file, the notes and the duplicate, so that the conflicting file is all the
  // leftover holds. The folder is still reported, but a merge would have nothing to do.
  fs::remove_all(d);
  model_file(d / "diffusion_models" / "a.safetensors", kBig, 'a');
  auto conflicts_only = scan_stranded_models(services);
  ASSERT_TRUE(conflicts_only && *conflicts_only);
  EXPECT_FALSE((*conflicts_only)->mergeable);
}

TEST(Stranded, MergePoursTheLeftoverIntoTheCurrentFolder) {
  MoveStudio studio;
  const fs::path d = leftover(studio);
  const fs::path current = studio.models_dir();
  model_file(d / "vae" / "v.safetensors", kBig, 'v');
  model_file(d / "loras" / "same.safetensors", kBig, 's');
  model_file(current / "loras" / "same.safetensors", kBig, 's');
  model_file(d / "loras" / "other.safetensors", kBig, 'o');
  model_file(current / "loras" / "other.safetensors", kBig, 'O');  // a conflict stays
  // A partial download whose finished file is in the current folder goes
  // with its side files; one that is not there yet travels with them.
  write_test_file(d / "vae" / "done.safetensors.part", "half");
  write_test_file(d / "vae" / "done.safetensors.part.validator", "\"v1\"");
  write_test_file(d / "vae" / "done.safetensors.part.meta.json", "{}");
  model_file(current / "vae" / "done.safetensors", kBig, 'f');
  write_test_file(d / "vae" / "open.safetensors.part", "half");
  write_test_file(d / "vae" / "open.safetensors.part.validator", "\"v2\"");
  auto merged = merge_stranded_models(studio.services());
  ASSERT_TRUE(merged) << merged.error();
  // The streamed dereference is evaluated only if the expectation fails, which is when error holds
  // a value.
  EXPECT_FALSE(studio.records().back().error) << *studio.records().back().error;
  for (const char* gone : {"done.safetensors.part", "done.safetensors.part.validator",
                           "done.safetensors.part.meta.json", "open.safetensors.part",
                           "open.safetensors.part.validator"}) {
    // Leaving the old folder is the same for both downloads; the two checks after the loop tell
    // them apart, as open's validator must arrive with its content and done's must not.
    EXPECT_FALSE(fs::exists(d / "vae" / gone)) << gone;
  }
  EXPECT_EQ(zorvane::testing::read_test_file(current / "vae" / "open.safetensors.part.validator"),
            "\"v2\"");
  EXPECT_FALSE(fs::exists(current / "vae" / "done.safetensors.part.validator"));
  EXPECT_EQ(studio.records().back().phase, MovePhase::done);
  EXPECT_EQ(studio.records().back().op, "merge");
  EXPECT_EQ(studio.models_dir(), current);
  EXPECT_TRUE(fs::exists(current / "vae" / "v.safetensors"));
  EXPECT_FALSE(fs::exists(d / "vae" / "v.safetensors"));
  // The duplicate is dropped from the leftover, whereas the conflict below must survive on both
  // sides.
  EXPECT_FALSE(fs::exists(d / "loras" / "same.safetensors"));
  EXPECT_TRUE(fs::exists(d / "loras" / "other.safetensors"));
  EXPECT_TRUE(fs::exists(current / "loras" / "other.safetensors"));
}

TEST(Stranded, DeletionRemovesModelFilesOnly) {
  MoveStudio studio;
  const fs::path d = leftover(studio);
  model_file(d / "vae" / "v.safetensors", kBig, 'v');
  write_test_file(d / "vae" / "p.safetensors.part", "0123456789");
  write_test_file(d / "vae" / "p.safetensors.part.meta.json", "{}");
  write_test_file(d / "vae" / "p.safetensors.part.validator", "etag");
  write_test_file(d / "vae" / "small.json", "{}");
  write_test_file(d / "vae" / "q.safetensors.moving", "m");
  write_test_file(d / "vae" / "r.safetensors.zvbak", "z");
  model_file(d / "elsewhere" / "big.safetensors", kBig, 'e');
  fs::create_directories(d / "refmods" / "empty");
  auto services = studio.services();

  // Deletion is refused for two separate reasons, a raised relocation flag and running work, so
  // they are set one at a time.
  studio.gate.models_relocating->store(true);
  EXPECT_EQ(delete_stranded_models(services).error(),
            "Zorvane is moving the model files, so new work is paused.");
  studio.gate.models_relocating->store(false);
  studio.busy = {{handles::BusyKind::render_jobs, 2}};
  EXPECT_EQ(delete_stranded_models(services).error(),
            "Cannot move model files while work is running (2 render jobs). Wait for it to finish "
            "or cancel it first.");
  studio.busy.clear();

  auto freed = delete_stranded_models(services);
  ASSERT_TRUE(freed) << freed.error();
  // The model (3,145,728), the partial file (10), its meta file (2) and its validator (4) make
  // 3,145,744 bytes. small.json is not counted because it stays.
  EXPECT_EQ(*freed, kBig + 10 + 2 + 4);
  // A flag left raised would make the later deletion in this test refuse to start.
  EXPECT_FALSE(studio.gate.models_relocating->load());
  std::vector<std::string> left;
  for (const auto& [rel, _] : snapshot_tree(d)) left.push_back(rel);
  // The big file under elsewhere shows that size and extension alone do not mark a file for
  // deletion. The comparison depends on order, so the list is sorted like the snapshot.
  EXPECT_EQ(left, (std::vector<std::string>{"elsewhere/big.safetensors", "vae/q.safetensors.moving",
                                            "vae/r.safetensors.zvbak", "vae/small.json"}));
  EXPECT_TRUE(fs::is_directory(d / "refmods" / "empty"));

  fs::create_directory_symlink(d / "loras", studio.root() / "linked");
  model_file(d / "loras" / "a.safetensors", kBig, 'a');
  // Names the folder directly, since delete_stranded_models takes no path. Deleting through the
  // link would remove a.safetensors from the real loras folder.
  EXPECT_EQ(delete_stranded_folder(studio.root() / "linked").error(),
            (studio.root() / "linked").string() + " is a link, so nothing was deleted there.");
  EXPECT_TRUE(fs::exists(d / "loras" / "a.safetensors"));

  // A file that cannot go (a mount stands on it) is named; the rest goes.
  model_file(studio.root() / "pinned", kBig, 'p');
  model_file(d / "loras" / "locked.safetensors", kBig, 'l');
  // The file has to exist before it can be mounted over. Unlinking a mount point then fails with
  // EBUSY, the source of the expected message.
  zorvane::testing::BindMount pin(studio.root() / "pinned", d / "loras" / "locked.safetensors");
  if (!pin.mounted()) GTEST_SKIP() << "bind mounts need CAP_SYS_ADMIN";
  auto partly = delete_stranded_models(services);
  ASSERT_FALSE(partly);
  // A partly successful deletion is returned as an error that still tells what was freed:
  // a.safetensors is about 0.003 GB, printed as 0.0.
  EXPECT_EQ(partly.error(), "Freed 0.0 GB but: Cannot delete " +
                                (d / "loras" / "locked.safetensors").string() +
                                ": Device or resource busy");
  EXPECT_FALSE(fs::exists(d / "loras" / "a.safetensors"));
}
