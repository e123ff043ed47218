/*
 * Checks how each model file in a source folder is classified against a target folder before
 * anything is moved. plan_models_relocation makes the list of entries, in a move mode and a merge
 * mode chosen by its last argument, and stranded_folder_entry and build_relocation_plan turn such
 * findings into summaries for display. The fixture offers two folders, src and dst, which a test
 * fills with pairs of files. The last test covers files_identical, the full comparison of two
 * files.
 */
#include "relocation/plan.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "json/json.h"
#include "models/chunk_meta.h"
#include "relocation/model_tree.h"
#include "relocation/plan_summaries.h"
#include "support/files.h"
#include "support/temp_dir.h"

namespace fs = std::filesystem;
using namespace zorvane::relocation;
using zorvane::testing::model_file;
using zorvane::testing::TempDir;
using zorvane::testing::write_test_file;

namespace {

// 6 MiB, large enough that the tagged blocks at the start, middle and end leave long runs of zeros
// between them.
constexpr std::uint64_t kBig = 6u << 20;

class PlanTest : public ::testing::Test {
 protected:
  fs::path src() const { return dir_.path() / "src"; }
  fs::path dst() const { return dir_.path() / "dst"; }

  // Resume record claiming `done` of 4 chunks of 1 MiB.
  void resume_record(const fs::path& part, int done) {
    // With done = 2 the list reads true,true,false,false. The record lies beside the partial file,
    // under its name plus .meta.json.
    std::string chunks;
    for (int i = 0; i < 4; ++i) chunks += std::string(i ? "," : "") + (i < done ? "true" : "false");
    write_test_file(
        part.string() + ".meta.json",
        R"({"total_bytes":4194304,"chunk_size":1048576,"completed_chunks":[)" + chunks + "]}");
  }

  TempDir dir_;
};

// These helpers fill in every field of an entry, because the tests compare whole entries. The
// empty third field is the path that a superseded partial uses instead of rel.
PlanEntry transfer(const char* rel, std::uint64_t size, bool replaces = false) {
  return {EntryKind::transfer, rel, {}, size, replaces};
}
PlanEntry redundant(const char* rel, std::uint64_t size) {
  return {EntryKind::redundant, rel, {}, size, false};
}
PlanEntry conflict(const char* rel, std::uint64_t size) {
  return {EntryKind::conflict, rel, {}, size, false};
}

}  // namespace

// The fixture pairs every situation the classification distinguishes; the
// two modes differ only where a different file waits at the target.
TEST_F(PlanTest, ClassifiesEveryPairInBothModes) {
  model_file(src() / "diffusion_models" / "same.safetensors", kBig, 'a');
  model_file(dst() / "diffusion_models" / "same.safetensors", kBig, 'a');
  // Equal at both ends, different in the middle: never a duplicate.
  model_file(src() / "diffusion_models" / "middle.safetensors", kBig, 'b');
  model_file(dst() / "diffusion_models" / "middle.safetensors", kBig, 'b');
  // Changes the byte at 3145728 + 5000, just past the 4096-byte middle block. Size, ends and that
  // block stay equal, so a comparison by samples would take the files for duplicates.
  zorvane::testing::touch_middle(dst() / "diffusion_models" / "middle.safetensors", 'Z');
  model_file(src() / "vae" / "new.safetensors", 3000, 'c');
  // An unfinished download at the target of a file the source has complete. Once that file arrives
  // the partial has no use, so it gets an entry of its own after the transfer.
  write_test_file(dst() / "vae" / "new.safetensors.part", "partial");
  // A partial and its two side files travel as one entry with their sizes added: 1000 + 300 + 20 =
  // 1320.
  write_test_file(src() / "vae" / "x.safetensors.part", std::string(1000, 'p'));
  write_test_file(src() / "vae" / "x.safetensors.part.meta.json", std::string(300, ' '));
  write_test_file(src() / "vae" / "x.safetensors.part.validator", std::string(20, 'e'));
  // The target already has the finished file, so this partial is redundant with its 2 + 4 = 6
  // bytes, even though no bytes were compared.
  write_test_file(src() / "loras" / "done.safetensors.part", "pp");
  write_test_file(src() / "loras" / "done.safetensors.part.validator", "etag");
  model_file(dst() / "loras" / "done.safetensors", 2000, 'd');
  // Ignored: leftovers of a move, the folder itself, other subfolders.
  write_test_file(src() / "loras" / "a.safetensors.moving", "m");
  write_test_file(src() / "loras" / "b.safetensors.zvbak", "z");
  write_test_file(src() / "settings.txt", "s");
  write_test_file(src() / "other" / "c.safetensors", "o");

  const fs::path superseded = dst() / "vae" / "new.safetensors.part";

  auto move = plan_models_relocation(src(), dst(), false);
  ASSERT_TRUE(move) << move.error();
  // The order is part of the expectation: entries follow their relative paths, and a superseded
  // partial comes right after the transfer that replaces it.
  const std::vector<PlanEntry> expected_move = {
      transfer("diffusion_models/middle.safetensors", kBig, true),
      redundant("diffusion_models/same.safetensors", kBig),
      redundant("loras/done.safetensors.part", 6),
      transfer("vae/new.safetensors", 3000),
      {EntryKind::superseded_target_partial, {}, superseded, 0, false},
      transfer("vae/x.safetensors.part", 1320),
  };
  EXPECT_EQ(move->entries, expected_move);

  auto merge = plan_models_relocation(src(), dst(), true);
  ASSERT_TRUE(merge) << merge.error();
  std::vector<PlanEntry> expected_merge = expected_move;
  // A move may replace the differing file at the target; a merge reports a conflict and leaves
  // both.
  expected_merge[0] = conflict("diffusion_models/middle.safetensors", kBig);
  EXPECT_EQ(merge->entries, expected_merge);

  // The superseded partial is not counted, which leaves 5 files. The total is 12587238 bytes, with
  // the conflict included, and the duplicates are the identical model and the finished partial,
  // 6291462 bytes. One conflict does not make the folder unmergeable.
  const StrandedFolderEntry entry = stranded_folder_entry(*merge);
  EXPECT_EQ(zorvane::json::to_compact(entry),
            "{\"dir\":\"" + src().string() +
                "\",\"files\":5,\"totalBytes\":" + std::to_string(2 * kBig + 6 + 3000 + 1320) +
                ",\"duplicateBytes\":" + std::to_string(kBig + 6) +
                ",\"conflicts\":[\"diffusion_models/middle.safetensors\"],\"mergeable\":true}");
}

TEST_F(PlanTest, PartialDownloadsOnBothSidesGoByTheirResumeRecords) {
  const fs::path rel = fs::path("vae") / "y.safetensors.part";
  struct Case {
    int source_done, target_done;
    bool merge;
    EntryKind kind;
  };
  // In a merge the source partial wins only with more finished chunks: 3 against 2 is transferred,
  // while a tie or fewer is redundant. A move transfers it even at 1 against 2, since the source
  // is the folder in use.
  for (const Case c :
       {Case{3, 2, true, EntryKind::transfer}, Case{2, 2, true, EntryKind::redundant},
        Case{1, 2, true, EntryKind::redundant}, Case{1, 2, false, EntryKind::transfer}}) {
    // Both trees are cleared so that no partial or record of the previous case takes part.
    fs::remove_all(src());
    fs::remove_all(dst());
    write_test_file(src() / rel, "s");
    write_test_file(dst() / rel, "t");
    resume_record(src() / rel, c.source_done);
    resume_record(dst() / rel, c.target_done);
    auto plan = plan_models_relocation(src(), dst(), c.merge);
    ASSERT_TRUE(plan) << plan.error();
    ASSERT_EQ(plan->entries.size(), 1u);
    EXPECT_EQ(plan->entries[0].kind, c.kind) << c.source_done << " vs " << c.target_done;
    EXPECT_EQ(plan->entries[0].replaces_target, c.kind == EntryKind::transfer);
  }
}

TEST_F(PlanTest, LinksAreBoundaries) {
  model_file(src() / "loras" / "a.safetensors", 10, 'a');
  fs::create_directories(dir_.path() / "elsewhere");
  model_file(dir_.path() / "elsewhere" / "big.safetensors", 10, 'e');
  // One link stands in for a whole subfolder, the other for a single file. Neither is followed, so
  // big.safetensors does not appear in the plan, and both links are listed as left behind.
  fs::create_directory_symlink(dir_.path() / "elsewhere", src() / "diffusion_models");
  fs::create_symlink(dir_.path() / "elsewhere" / "big.safetensors",
                     src() / "loras" / "l.safetensors");

  auto plan = plan_models_relocation(src(), dst(), false);
  ASSERT_TRUE(plan) << plan.error();
  EXPECT_EQ(plan->entries, std::vector<PlanEntry>{transfer("loras/a.safetensors", 10)});
  EXPECT_EQ(plan->links_left_behind,
            (std::vector<fs::path>{"diffusion_models", "loras/l.safetensors"}));

  fs::create_directories(dst());
  // A link at the target would send files to a place outside the chosen folder. A move is refused
  // as a whole, while a merge leaves the subfolder out and here has nothing else to plan.
  fs::create_directory_symlink(dir_.path() / "elsewhere", dst() / "loras");
  auto move = plan_models_relocation(src(), dst(), false);
  ASSERT_FALSE(move);
  EXPECT_EQ(move.error(), "Target subfolder loras is a link");
  auto merge = plan_models_relocation(src(), dst(), true);
  ASSERT_TRUE(merge) << merge.error();
  EXPECT_TRUE(merge->entries.empty());
}

TEST_F(PlanTest, OverlapsAreRefused) {
  model_file(src() / "vae" / "a", 10, 'a');
  struct Case {
    fs::path target;
    const char* error;
  };
  fs::create_directory_symlink(src(), dir_.path() / "alias");
  // The wording tells which check found the overlap: the first two show in the path text, the last
  // two only after the link is resolved.
  const Case cases[] = {
      {src() / "new", "Source and target folders overlap (TargetInsideSource)"},
      {src(), "Source and target folders overlap (Same)"},
      {dir_.path() / "alias",
       "Source and target folders are the same place or overlap (linked folder)"},
      {dir_.path() / "alias" / "new",
       "Source and target folders are the same place or overlap (linked folder)"},
  };
  for (const Case& c : cases) {
    auto plan = plan_models_relocation(src(), c.target, false);
    ASSERT_FALSE(plan) << c.target;
    EXPECT_EQ(plan.error(), c.error);
  }
  // A source folder that does not exist is no error and gives an empty plan.
  auto missing = plan_models_relocation(dir_.path() / "none", dst(), false);
  ASSERT_TRUE(missing);
  EXPECT_TRUE(missing->entries.empty());
}

TEST_F(PlanTest, PreviewListsReplacedFilesLinksAndLeftoverBackups) {
  model_file(src() / "vae" / "a.safetensors", 5000, 'a');
  // Same name and size but another tag, so the move would replace this file and the preview has to
  // name it.
  model_file(dst() / "vae" / "a.safetensors", 5000, 'b');
  model_file(src() / "vae" / "b.safetensors", 7000, 'b');
  write_test_file(dst() / "vae" / "c.safetensors.zvbak", "old");
  fs::create_directories(dir_.path() / "far");
  fs::create_directory_symlink(dir_.path() / "far", src() / "refmods");
  // A FIFO is no model file: opening it would wait for a writer.
  fs::create_directories(src() / "loras" / "deep");
  ASSERT_EQ(::mkfifo((src() / "loras" / "deep" / "pipe").c_str(), 0644), 0);
  ASSERT_EQ(::mkfifo((src() / "vae" / "fifo.safetensors").c_str(), 0644), 0);

  auto preview = build_relocation_plan(src(), dst(), {});
  ASSERT_TRUE(preview) << preview.error();
  EXPECT_EQ(preview->files_to_transfer, 2u);
  // 5000 + 7000: the replaced file counts with its full size, like the new one.
  EXPECT_EQ(preview->bytes_to_transfer, 12000u);
  EXPECT_TRUE(preview->same_volume);
  EXPECT_TRUE(preview->enough_space);
  EXPECT_FALSE(preview->nothing_to_move);
  EXPECT_EQ(preview->replaced_files, std::vector<std::string>{"vae/a.safetensors"});
  EXPECT_EQ(preview->links_left_behind, std::vector<std::string>{"refmods"});
  EXPECT_EQ(preview->special_files_left_behind,
            (std::vector<std::string>{"loras/deep/pipe", "vae/fifo.safetensors"}));
  // Backups are given by full path because they lie in the target; the lists above are relative to
  // the source.
  EXPECT_EQ(preview->leftover_backups,
            std::vector<std::string>{(dst() / "vae" / "c.safetensors.zvbak").string()});

  // Where plan_models_relocation returns an error for overlapping folders, the preview succeeds
  // with all counts at zero and names the overlap in pathIssue.
  auto inside = build_relocation_plan(src(), src() / "new", {});
  ASSERT_TRUE(inside);
  const std::string text = zorvane::json::to_compact(*inside);
  EXPECT_NE(
      text.find(R"("filesToTransfer":0,"bytesToTransfer":0,"duplicateBytes":0,"conflicts":[])"),
      std::string::npos)
      << text;
  EXPECT_NE(
      text.find(R"("enoughSpace":true,"nothingToMove":true,"pathIssue":"targetInsideSource")"),
      std::string::npos)
      << text;
}

TEST_F(PlanTest, FullCompareSeesEveryByte) {
  for (std::uint64_t size : {std::uint64_t{2u << 20}, std::uint64_t{9u << 20}}) {
    model_file(src() / "a", size, 'q');
    model_file(dst() / "a", size, 'q');
    EXPECT_TRUE(*files_identical(src() / "a", dst() / "a", size));
    // The size stays the same and the changed byte lies outside the three tagged blocks: for 2 MiB
    // at 1053576, where the middle block ends at 1052672.
    zorvane::testing::touch_middle(dst() / "a", 'r');
    EXPECT_FALSE(*files_identical(src() / "a", dst() / "a", size)) << size;
  }
  // A file that cannot be opened is an error and not "different", so a caller cannot mistake an
  // unread file for a changed one.
  auto missing = files_identical(src() / "none", dst() / "a", 1);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(),
            "Cannot open " + (src() / "none").string() + ": No such file or directory");
}
