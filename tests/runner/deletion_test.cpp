/*
 * Checks what deleting a render job does to the queue in memory, to the saved history and to the
 * files on disk. All tests but the last build a JobQueue over a temporary folder, with `data` for
 * the history and `outputs` for the results, and pass it to delete_render_job. Together they pin
 * down an order: a refusal comes before any change, and the history is saved before a file is
 * touched. A file goes only if it is a regular file of the outputs folder that no remaining record
 * names. The last test calls move_to_recycle_bin directly.
 */
#include "queue/deletion.h"

#include <cstdlib>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "queue/job_history.h"
#include "support/files.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"

namespace zorvane::queue {
namespace {

namespace fs = std::filesystem;
using testing::read_test_file;
using testing::TempDir;
using testing::write_test_file;

RenderJobRecord record(std::string id, JobStatus status) {
  RenderJobRecord r;
  r.id = std::move(id);
  r.source = "studio";
  r.status = status;
  r.stage = "complete";
  return r;
}

class DeletionTest : public ::testing::Test {
 public:
  // Writes the file's own name as its content, so a later read can prove that the file was left as
  // it was.
  fs::path file(const char* name) {
    const fs::path path = dir_.path() / "outputs" / name;
    write_test_file(path, name);
    return path;
  }
  JobQueue queue_with(JobList jobs) {
    JobQueue queue(dir_.path() / "data", std::move(jobs));
    // The callback captures the fixture, so the queue must not outlive it. It returns an optional
    // because the outputs folder may be unknown.
    queue.set_outputs_folder([this] { return std::optional(dir_.path() / "outputs"); });
    return queue;
  }

  TempDir dir_;
  engine::EngineJobSlot slot_;
};

TEST_F(DeletionTest, AnUpscaledResultTakesBothFilesAlong) {
  auto r = record("a", JobStatus::completed);
  r.output_path = file("clip_2x.mp4").string();
  // The blanks around the path must be trimmed before use, or the source clip would not be found
  // and would stay on disk.
  r.upscale_source_path = " " + file("clip.mp4").string() + " ";
  auto queue = queue_with({r, record("b", JobStatus::failed)});

  auto left = delete_render_job(queue, "a", slot_);
  ASSERT_TRUE(left) << left.error();
  ASSERT_EQ(left->size(), 1u);
  EXPECT_EQ((*left)[0].id, "b");
  EXPECT_FALSE(fs::exists(dir_.path() / "outputs" / "clip_2x.mp4"));
  EXPECT_FALSE(fs::exists(dir_.path() / "outputs" / "clip.mp4"));
  // With the user's data folder on the same file system they are in its Trash.
  if (const char* data = std::getenv("XDG_DATA_HOME");
      data && fs::exists(data) && fs::status(data).type() == fs::file_type::directory) {
    // With an error code the iterator does not throw when the Trash folder is missing; the loop is
    // empty and the count below fails instead.
    std::error_code ec;
    int trashed = 0;
    for (const auto& entry : fs::directory_iterator(fs::path(data) / "Trash" / "files", ec)) {
      const std::string name = entry.path().filename().string();
      // Compares beginnings because a trashed file may get a suffix when its name is taken.
      // "clip_2x.mp4" does not begin with "clip.mp4", so an entry counts once. Earlier runs may
      // have left more of them, hence at least two.
      trashed += name.starts_with("clip_2x.mp4") || name.starts_with("clip.mp4");
    }
    EXPECT_GE(trashed, 2);
  }
  // Reads the history back from disk, since the returned list only shows the state in memory.
  const auto saved = load_jobs_json(queue.data_dir(), platform::system_clock_source());
  ASSERT_EQ(saved.size(), 1u);
  EXPECT_EQ(saved[0].id, "b");
}

TEST_F(DeletionTest, FilesThatAreNotTheJobsOwnStay) {
  // A file upscale's input is the user's file; a result another record
  // still names stays; a blank path names nothing.
  auto upscale = record("up", JobStatus::completed);
  // The source decides who owns the input: in the test above a "studio" job loses its upscale
  // source, while here the same field names a file that must stay.
  upscale.source = "upscale";
  upscale.output_path = file("upscale_2x.png").string();
  upscale.upscale_source_path = file("photo.jpg").string();
  auto shared = record("shared", JobStatus::completed);
  shared.output_path = file("same.mp4").string();
  auto other = shared;
  other.id = "other";
  auto blank = record("blank", JobStatus::completed);
  blank.output_path = "   ";
  auto queue = queue_with({upscale, shared, other, blank});

  ASSERT_TRUE(delete_render_job(queue, "up", slot_));
  EXPECT_FALSE(fs::exists(dir_.path() / "outputs" / "upscale_2x.png"));
  EXPECT_EQ(read_test_file(dir_.path() / "outputs" / "photo.jpg"), "photo.jpg");
  ASSERT_TRUE(delete_render_job(queue, "shared", slot_));
  // The record "other" still names this file after "shared" is gone.
  EXPECT_TRUE(fs::exists(dir_.path() / "outputs" / "same.mp4"));
  ASSERT_TRUE(delete_render_job(queue, "blank", slot_));
  EXPECT_EQ(queue.snapshot_jobs().size(), 1u);
}

// A damaged or edited history may name any file: only a regular file in the
// outputs folder is removed; the others stay and the log says so.
TEST_F(DeletionTest, OnlyRegularFilesOfTheOutputsFolderAreRemoved) {
  const fs::path home_file = dir_.path() / "home" / "thesis.odt";
  write_test_file(home_file, "mine");
  fs::create_directories(dir_.path() / "outputs");
  fs::create_symlink(home_file, dir_.path() / "outputs" / "link.mp4");
  fs::create_directory_symlink(dir_.path() / "home", dir_.path() / "outputs" / "via");
  fs::create_directories(dir_.path() / "outputs" / "folder.mp4");
  // Taken as text, this path begins with the outputs folder, but its ".." step leads to the home
  // file. A plain prefix comparison would let it through.
  const std::string outside_by_steps =
      (dir_.path() / "outputs" / ".." / "home" / "thesis.odt").string();
  // `path` is what the record names and `stays` is what must survive; they differ where the path
  // passes through a link or a parent step.
  struct Case {
    const char* what;
    std::string path;
    fs::path stays;
  };
  const Case cases[] = {
      {"outside", home_file.string(), home_file},
      {"a link in the folder", (dir_.path() / "outputs" / "link.mp4").string(),
       dir_.path() / "outputs" / "link.mp4"},
      {"through a linked folder", (dir_.path() / "outputs" / "via" / "thesis.odt").string(),
       home_file},
      {"parent steps", outside_by_steps, home_file},
      {"a folder", (dir_.path() / "outputs" / "folder.mp4").string(),
       dir_.path() / "outputs" / "folder.mp4"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto r = record("a", JobStatus::completed);
    r.output_path = c.path;
    // Naming the path in both fields sends both through the check, which is why the log must hold
    // the same line twice.
    r.upscale_source_path = c.path;
    auto queue = queue_with({r});
    testing::LogCapture log("queue");
    ASSERT_TRUE(delete_render_job(queue, "a", slot_));
    // symlink_status looks at the link itself. Following it would test the target and miss a
    // removed link.
    EXPECT_TRUE(fs::exists(fs::symlink_status(c.stays)));
    const std::string kept =
        "warning Kept " + c.path + " on disk: it is not a file of the outputs folder";
    EXPECT_THAT(log.lines(), ::testing::ElementsAre(kept, kept));
  }
  EXPECT_EQ(read_test_file(home_file), "mine");

  // Without a known outputs folder nothing is removed.
  auto r = record("b", JobStatus::completed);
  r.output_path = file("clip.mp4").string();
  // This queue is built without queue_with, so it has no outputs folder callback.
  JobQueue bare(dir_.path() / "data", {r});
  ASSERT_TRUE(delete_render_job(bare, "b", slot_));
  EXPECT_TRUE(fs::exists(dir_.path() / "outputs" / "clip.mp4"));
}

TEST_F(DeletionTest, APendingUpscaleRefusesAndChangesNothing) {
  auto r = record("a", JobStatus::completed);
  r.output_path = file("clip.mp4").string();
  // The job itself is completed; the upscale state alone must block the deletion.
  r.upscale_state = "queued";
  auto queue = queue_with({r});
  auto result = delete_render_job(queue, "a", slot_);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "This item is being upscaled. Wait for it to finish first.");
  EXPECT_EQ(queue.snapshot_jobs().size(), 1u);
  EXPECT_TRUE(fs::exists(dir_.path() / "outputs" / "clip.mp4"));
  // The history was never written, so the refusal came before the save.
  EXPECT_FALSE(fs::exists(queue.jobs_file()));
}

TEST_F(DeletionTest, WaitingJobsAreRememberedAndUnknownIdsStillSave) {
  auto queue = queue_with({record("q", JobStatus::queued), record("c", JobStatus::completed)});
  ASSERT_TRUE(delete_render_job(queue, "q", slot_));
  EXPECT_TRUE(queue.is_job_deleted("q"));
  EXPECT_FALSE(queue.begin_job("q"));  // its task ends at once
  auto left = delete_render_job(queue, "nobody", slot_);
  ASSERT_TRUE(left);
  EXPECT_EQ(left->size(), 1u);
  EXPECT_EQ(load_jobs_json(queue.data_dir(), platform::system_clock_source()).size(), 1u);
}

TEST_F(DeletionTest, AFailedSaveIsReportedAndTouchesNoFile) {
  auto r = record("a", JobStatus::completed);
  r.output_path = file("clip.mp4").string();
  auto queue = queue_with({r});
  // Puts a file beneath the path of the history file, which makes that path a folder, so the save
  // cannot write there.
  write_test_file(queue.jobs_file() / "in-the-way");
  auto result = delete_render_job(queue, "a", slot_);
  ASSERT_FALSE(result);
  // The record has already left the queue in memory when the save fails; only the file removal is
  // held back.
  EXPECT_TRUE(queue.snapshot_jobs().empty());
  EXPECT_TRUE(fs::exists(dir_.path() / "outputs" / "clip.mp4"));
}

TEST_F(DeletionTest, TrashOrRemovalLeavesNothing) {
  const fs::path f = file("gone.mp4");
  EXPECT_TRUE(move_to_recycle_bin(f.string()));
  EXPECT_FALSE(fs::exists(f));
  // A path that does not exist counts as success, because the goal is that nothing is left there.
  EXPECT_TRUE(move_to_recycle_bin((dir_.path() / "never-there").string()));
}

}  // namespace
}  // namespace zorvane::queue
