/*
 * Checks the arithmetic of download plans split into fixed-size chunks, and the JSON record that
 * lets a paused download go on. The ChunkPlan tests work on plans in memory, while the
 * ResumeRecord tests save them to a temporary folder and load them back, or feed hand-written
 * texts to the loader. Both sides meet in one rule: the flags and started bytes must fit the sizes
 * in the same plan, and a record that breaks it loads as nothing. The loader gives no reason, so
 * the parse error texts are checked at the end through json::from_text.
 */
#include "models/chunk_meta.h"

#include <gtest/gtest.h>

#include "config/atomic_save.h"
#include "models/resolver.h"
#include "support/files.h"
#include "support/temp_dir.h"

namespace zorvane::models {
namespace {

using testing::TempDir;

constexpr std::uint64_t kChunk = kDownloadChunkSize;

using testing::read_test_file;
using testing::write_test_file;

TEST(ChunkPlan, ChunkCounts) {
  // The number is spelled out because the saved records below are compared as literal text with
  // 16777216 and 33554433 (2 * 16777216 + 1) in them. A new chunk size has to change those texts
  // too.
  EXPECT_EQ(kChunk, 16777216u);
  // The count is the total divided by the chunk size, rounded up, with a minimum of one: kChunk +
  // 1 bytes need 2 chunks, the second holding 1 byte. An empty file still gets one chunk, so its
  // plan has a flag to set when it is done.
  for (auto [total, count] : {std::pair<std::uint64_t, std::size_t>{0, 1},
                              {1, 1},
                              {kChunk, 1},
                              {kChunk + 1, 2},
                              {3 * kChunk, 3}}) {
    const auto plan = plan_download_chunks(total, kChunk);
    EXPECT_EQ(plan.completed_chunks.size(), count) << total;
    EXPECT_EQ(plan.total_bytes, total);
    EXPECT_EQ(chunk_plan_bytes_done(plan), 0u);
  }
}

TEST(ChunkPlan, BytesDoneAndPending) {
  // The last chunk holds a single byte, so flags 0 and 2 add up to kChunk + 1 and not 2 * kChunk.
  ChunkResumeMeta plan{2 * kChunk + 1, kChunk, {true, false, true}};
  EXPECT_EQ(chunk_plan_bytes_done(plan), kChunk + 1);
  EXPECT_EQ(pending_chunk_indices(plan), std::vector<std::uint64_t>{1});
  plan.completed_chunks = {true, true, true};
  EXPECT_EQ(chunk_plan_bytes_done(plan), plan.total_bytes);
  EXPECT_TRUE(pending_chunk_indices(plan).empty());
}

// A pause leaves the bytes its chunks in flight had fetched: they count as
// done, and each chunk resumes where it stopped.
TEST(ChunkPlan, StartedChunksCountAndResumeWhereTheyStopped) {
  ChunkResumeMeta plan{
      2 * kChunk + 1, kChunk, {true, false, false}, std::vector<std::uint64_t>{0, 100, 0}};
  EXPECT_TRUE(chunk_plan_fits(plan));
  // Chunk 0 counts in full and chunk 1 with its 100 fetched bytes. A started chunk stays pending,
  // and its resume offset is a position in the whole file: 1 * kChunk + 100.
  EXPECT_EQ(chunk_plan_bytes_done(plan), kChunk + 100);
  EXPECT_EQ(chunk_resume_offset(plan, 1), kChunk + 100);
  EXPECT_EQ(chunk_resume_offset(plan, 2), 2 * kChunk);
  EXPECT_EQ(pending_chunk_indices(plan), (std::vector<std::uint64_t>{1, 2}));
  // The list needs one entry per flag, and an entry must stay below the length of its chunk. A
  // chunk whose bytes are complete is expressed by its flag, so kChunk for chunk 1, or 1 for the
  // one-byte chunk 2, does not fit.
  for (const auto& started : {std::vector<std::uint64_t>{0, 100},  // one short
                              std::vector<std::uint64_t>{0, kChunk, 0},
                              std::vector<std::uint64_t>{0, 0, 1}}) {  // the last chunk is 1 byte
    plan.started_chunks = started;
    EXPECT_FALSE(chunk_plan_fits(plan)) << started.size() << " " << started[1];
  }
  // Without the optional list an unfinished chunk starts again at its first byte, here 1 * kChunk.
  plan.started_chunks.reset();
  EXPECT_EQ(chunk_resume_offset(plan, 1), kChunk);
}

// Records that do not fit their own numbers never wrap around.
TEST(ChunkPlan, BytesDoneSaturates) {
  struct Case {
    ChunkResumeMeta plan;
    std::uint64_t done;
  };
  for (const auto& c : {
           // In the UINT64_MAX case the chunk size is 2^63: chunk 0 gives 2^63 bytes and chunk 1
           // the remaining 2^63 - 1. The third flag would start at 2 * 2^63, which wraps to 0 in
           // 64 bits, so it must add nothing. In the 100/30 case chunk 3 covers bytes 90 to 99,
           // hence 10.
           Case{{0, kChunk, {true}}, 0},                // empty file
           Case{{10, kChunk, {true, true, true}}, 10},  // flags past the end
           Case{{10, 0, {true}}, 0},                    // zero chunk size
           Case{{UINT64_MAX, UINT64_MAX / 2 + 1, {true, true, true}}, UINT64_MAX},
           Case{{100, 30, {false, false, false, true}}, 10},  // last chunk is short
           Case{{100, 30, {}}, 0},
       }) {
    EXPECT_EQ(chunk_plan_bytes_done(c.plan), c.done)
        << c.plan.total_bytes << "/" << c.plan.chunk_size;
  }
}

TEST(ResumeRecord, PathBesideThePartFile) {
  // The suffix is added to the full part name, which lets resume_bytes_done find the record from
  // the part path alone.
  EXPECT_EQ(resume_meta_path("/m/vae/a.safetensors.part"),
            fs::path("/m/vae/a.safetensors.part.meta.json"));
}

TEST(ResumeRecord, SavedCompactAndReadBack) {
  TempDir tmp;
  const fs::path meta = tmp.path() / "f.part.meta.json";
  ChunkResumeMeta plan = plan_download_chunks(2 * kChunk + 1, kChunk);
  plan.completed_chunks[0] = true;
  ASSERT_TRUE(save_chunk_resume_meta(meta, plan).has_value());
  // The whole text is compared: no spaces, keys in field order, and no started_chunks key while
  // that optional is empty.
  EXPECT_EQ(
      read_test_file(meta),
      R"({"total_bytes":33554433,"chunk_size":16777216,"completed_chunks":[true,false,false]})");
  EXPECT_EQ(load_chunk_resume_meta(meta), plan);
  EXPECT_FALSE(fs::exists(tmp.path() / "f.part.meta.json.tmp"));

  plan.started_chunks = std::vector<std::uint64_t>{0, 5, 0};
  ASSERT_TRUE(save_chunk_resume_meta(meta, plan).has_value());
  EXPECT_EQ(read_test_file(meta),
            R"({"total_bytes":33554433,"chunk_size":16777216,"completed_chunks":[true,false,)"
            R"(false],"started_chunks":[0,5,0]})");
  EXPECT_EQ(load_chunk_resume_meta(meta), plan);
  // No part file exists here, so the figure comes from the record: kChunk for the finished chunk 0
  // plus 5 bytes of chunk 1.
  EXPECT_EQ(resume_bytes_done(tmp.path() / "f.part"), kChunk + 5);

  plan.started_chunks.reset();
  plan.completed_chunks[2] = true;  // saving again replaces the record
  ASSERT_TRUE(save_chunk_resume_meta(meta, plan).has_value());
  EXPECT_EQ(load_chunk_resume_meta(meta), plan);
  EXPECT_EQ(resume_bytes_done(tmp.path() / "f.part"), kChunk + 1);
  EXPECT_EQ(resume_bytes_done(tmp.path() / "other.part"), 0u);
}

TEST(ResumeRecord, FailedSaveKeepsTheEarlierRecord) {
  TempDir tmp;
  const fs::path meta = tmp.path() / "f.part.meta.json";
  const ChunkResumeMeta plan{1, 1, {true}};
  ASSERT_TRUE(save_chunk_resume_meta(meta, plan).has_value());
  // Saves to this path fail with EIO while this object lives. The load below still runs under it
  // and must find the first record whole.
  config::ScopedSaveFault failing(meta, EIO);
  // Two bytes in chunks of one need two flags, so this plan fits its numbers and the failure can
  // come from the injected fault alone.
  EXPECT_FALSE(save_chunk_resume_meta(meta, {2, 1, {false, false}}).has_value());
  EXPECT_EQ(load_chunk_resume_meta(meta), plan);
}

TEST(ResumeRecord, AcceptedAndRefusedForms) {
  TempDir tmp;
  const fs::path meta = tmp.path() / "r.meta.json";
  struct Case {
    const char* text;
    bool readable;
  };
  // Key order is free, unknown keys are skipped, and a plain array is read in field order with
  // null for the optional list. Repeated fields, negative or quoted numbers, flags that are not
  // booleans and text after the object are refused. With a started count, 3 of 4 bytes fits and 4
  // of 4 does not.
  for (
      const auto& c : {
          Case{R"({"completed_chunks":[true],"chunk_size":4,"total_bytes":4})", true},
          Case{R"( {"total_bytes":4,"chunk_size":4,"completed_chunks":[false],"extra":{}} )", true},
          Case{R"({"total_bytes":0,"chunk_size":4,"completed_chunks":[true]})", true},
          // Plans that do not fit their own numbers are not resumed from.
          Case{R"({"total_bytes":4,"chunk_size":4,"completed_chunks":[]})", false},
          Case{R"({"total_bytes":8,"chunk_size":4,"completed_chunks":[true]})", false},
          Case{R"({"total_bytes":4,"chunk_size":0,"completed_chunks":[true]})", false},
          Case{R"({"total_bytes":18446744073709551615,"chunk_size":1,"completed_chunks":[true]})",
               false},
          Case{R"([4, 4, [true], null])", true},
          Case{
              R"({"total_bytes":4,"chunk_size":4,"completed_chunks":[false],"started_chunks":[3]})",
              true},
          Case{
              R"({"total_bytes":4,"chunk_size":4,"completed_chunks":[false],"started_chunks":[4]})",
              false},
          Case{R"({"total_bytes":4,"chunk_size":4,"completed_chunks":[false],"started_chunks":[]})",
               false},
          Case{R"({"total_bytes":4,"completed_chunks":[true]})", false},
          Case{R"({"total_bytes":4,"total_bytes":4,"chunk_size":4,"completed_chunks":[true]})",
               false},
          Case{R"({"total_bytes":-4,"chunk_size":4,"completed_chunks":[true]})", false},
          Case{R"({"total_bytes":"4","chunk_size":4,"completed_chunks":[true]})", false},
          Case{R"({"total_bytes":4,"chunk_size":4,"completed_chunks":[1]})", false},
          Case{R"({"total_bytes":4,"chunk_size":4,"completed_chunks":[null]})", false},
          Case{R"({"total_bytes":4,"chunk_size":4,"completed_chunks":[true]}x)", false},
          Case{"", false},
      }) {
    write_test_file(meta, c.text);
    EXPECT_EQ(load_chunk_resume_meta(meta).has_value(), c.readable) << c.text;
  }
  // A missing file gives the same empty result as an unreadable one, so a caller cannot tell the
  // two apart.
  EXPECT_EQ(load_chunk_resume_meta(tmp.path() / "absent"), std::nullopt);
}

}  // namespace
}  // namespace zorvane::models

namespace zorvane::models {
namespace {

// The reading texts of the record, under both record names.
TEST(ResumeRecord, ReadingErrorTexts) {
  struct Case {
    const char* text;
    const char* chunk_error;
  };
  for (const auto& c : {
           Case{"{}", "missing field `total_bytes` at line 1 column 2"},
           Case{R"({"total_bytes":"4"})", "invalid type: string \"4\", expected u64"},
           Case{R"({"total_bytes":4,"chunk_size":4,"completed_chunks":[null]})",
                "invalid type: null, expected a boolean"},
           Case{"[4]", "invalid length 1, expected struct ChunkResumeMeta with 4 elements"},
       }) {
    auto error = json::from_text<ChunkResumeMeta>(c.text);
    ASSERT_FALSE(error.has_value()) << c.text;
    // Just the start is compared, which leaves room for a position after the message. With several
    // fields missing, as in {}, the first in field order is named.
    EXPECT_TRUE(error.error().starts_with(c.chunk_error)) << error.error();
  }
  // The same text as in the last case above, read into the other type: the message differs in the
  // struct name alone.
  auto meta = json::from_text<Meta>("[4]");
  ASSERT_FALSE(meta.has_value());
  EXPECT_TRUE(meta.error().starts_with("invalid length 1, expected struct Meta with 4 elements"))
      << meta.error();
}

}  // namespace
}  // namespace zorvane::models
