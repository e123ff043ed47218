// The image-analysis model files: answered from disk from their threshold
// on, otherwise fetched, and installed only when the body is whole and
// carries its digest; a refused body leaves the folder as it was.
#include "downloads/mediapipe_models.h"

#include <gtest/gtest.h>

#include "base/sha256.h"
#include "support/files.h"
#include "support/loopback_server.h"
#include "support/temp_dir.h"

namespace zorvane::downloads {
namespace {

namespace fs = std::filesystem;
using testing::read_test_file;
using testing::sparse_test_file;
using testing::write_test_file;

std::string sha256_hex(const std::string& bytes) {
  base::Sha256 hash;
  hash.update(bytes);
  return hash.hex_digest();
}

class MediapipeModels : public ::testing::Test {
 protected:
  // A stand-in file of `size` bytes served at the model's path, its digest
  // pinned through the source.
  std::string serve(const MediapipeModel& model, std::size_t size, char fill = 'm') {
    std::string body(size, fill);
    server_.serve(std::string(model.url_path), {.body = body});
    source_.sha256_by_name[std::string(model.file_name)] = sha256_hex(body);
    return body;
  }
  fs::path target(const MediapipeModel& model) const {
    return dir_.path() / "mediapipe" / model.file_name;
  }
  std::vector<fs::path> folder_entries() const {
    std::vector<fs::path> names;
    for (const auto& e : fs::directory_iterator(dir_.path() / "mediapipe"))
      names.push_back(e.path().filename());
    return names;
  }

  testing::TempDir dir_;
  testing::LoopbackServer server_;
  MediapipeSource source_{.base_url = server_.base_url(), .sha256_by_name = {}};
};

TEST_F(MediapipeModels, PresentFromTheThresholdWithItsDigestOtherwiseFetched) {
  for (const MediapipeModel* model : {&kSegmenterModel, &kFaceLandmarkerModel}) {
    SCOPED_TRACE(model->file_name);
    const std::string body = serve(*model, model->present_from);
    // Exactly the threshold with the pinned digest: no request.
    write_test_file(target(*model), body);
    EXPECT_EQ(ensure_mediapipe_model(*model, dir_.path(), source_).value(), target(*model));
    EXPECT_EQ(server_.count(std::string(model->url_path)), 0);
    // Damaged on the disk (same length, other bytes), then one byte short:
    // fetched again each time, nothing else left beside it.
    int fetched = 0;
    for (const std::string& damaged :
         {std::string(body.size(), 'd'), body.substr(0, body.size() - 1)}) {
      write_test_file(target(*model), damaged);
      EXPECT_EQ(ensure_mediapipe_model(*model, dir_.path(), source_).value(), target(*model));
      EXPECT_EQ(server_.count(std::string(model->url_path)), ++fetched);
      EXPECT_EQ(read_test_file(target(*model)), body);
    }
  }
  EXPECT_EQ(folder_entries().size(), 2u);
}

TEST_F(MediapipeModels, RefusedBodiesNeverReplaceTheFile) {
  const MediapipeModel& seg = kSegmenterModel;
  const MediapipeModel& face = kFaceLandmarkerModel;
  struct Case {
    const MediapipeModel* model;
    std::function<void()> arrange;
    std::string error;
  } cases[] = {
      {&seg, [&] { serve(seg, seg.present_from - 1); },
       "MediaPipe model download was incomplete: 9999999 bytes, expected at least 10000000"},
      {&face, [&] { serve(face, face.present_from - 1); },
       "Face landmarker download was incomplete: 1999999 bytes, expected at least 2000000"},
      {&face,
       [&] {
         serve(face, face.present_from);
         source_.sha256_by_name[std::string(face.file_name)] = std::string(64, '0');
       },
       "Face landmarker download did not match its SHA-256 digest"},
      {&seg, [&] { server_.serve(std::string(seg.url_path), {.status = 404}); },
       "MediaPipe model download failed with HTTP 404 Not Found"},
      {&face, [&] { server_.serve(std::string(face.url_path), {.status = 599}); },
       "Face landmarker download failed with HTTP 599 <unknown status code>"},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.error);
    write_test_file(target(*c.model), "old");
    c.arrange();
    auto answer = ensure_mediapipe_model(*c.model, dir_.path(), source_);
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error(), c.error);
    EXPECT_EQ(read_test_file(target(*c.model)), "old");
    source_.sha256_by_name.clear();
  }
  EXPECT_EQ(folder_entries().size(), 2u);  // no temporary file stays
}

TEST_F(MediapipeModels, TheBuiltInDigestsAreCheckedWithoutAnOverride) {
  struct Case {
    const MediapipeModel* model;
    std::string error;
  } cases[] = {
      {&kSegmenterModel, "MediaPipe model download did not match its SHA-256 digest"},
      {&kFaceLandmarkerModel, "Face landmarker download did not match its SHA-256 digest"},
  };
  for (const auto& c : cases) {
    server_.serve(std::string(c.model->url_path),
                  {.body = std::string(c.model->present_from, 'x')});
    // A file of the right size but other bytes is not taken as present.
    sparse_test_file(target(*c.model), c.model->present_from);
    EXPECT_EQ(ensure_mediapipe_model(*c.model, dir_.path(), source_).error(), c.error);
  }
}

TEST_F(MediapipeModels, FailuresOfTheFolderTheHostAndTheRename) {
  // A folder where the file belongs counts as too small; the rename fails.
  serve(kSegmenterModel, kSegmenterModel.present_from);
  fs::create_directories(target(kSegmenterModel) / "inside");
  auto answer = ensure_mediapipe_model(kSegmenterModel, dir_.path(), source_);
  ASSERT_FALSE(answer);
  EXPECT_TRUE(answer.error().starts_with("Failed finalizing model file: ")) << answer.error();
  EXPECT_EQ(folder_entries().size(), 1u);

  // No host listening: words the user can act on, not the transport's.
  MediapipeSource nowhere{.base_url = "http://127.0.0.1:1", .sha256_by_name = {}};
  for (const MediapipeModel* model : {&kSegmenterModel, &kFaceLandmarkerModel}) {
    answer = ensure_mediapipe_model(*model, dir_.path(), nowhere);
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error(),
              "The pre-blur models could not be downloaded. Check the connection, or turn the "
              "pre-blur off.");
  }

  // A file where the model folder belongs.
  write_test_file(dir_.path() / "blocked" / "mediapipe", "file");
  answer = ensure_mediapipe_model(kFaceLandmarkerModel, dir_.path() / "blocked", source_);
  ASSERT_FALSE(answer);
  EXPECT_TRUE(answer.error().starts_with("Failed creating mediapipe dir: ")) << answer.error();
}

}  // namespace
}  // namespace zorvane::downloads
