#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <thread>

#include "download_fixture.h"
#include "downloads/part_file.h"
#include "downloads/remote_probe.h"
#include "models/chunk_meta.h"

namespace zorvane::downloads {
namespace {

using testing::Resource;

TEST_F(DownloadTest, ChunkedDownloadLandsVerifiedAndTidy) {
  const std::string bytes = pattern_bytes(40 * kMiB + 123);
  auto spec = hub_file("big.safetensors", bytes, {.etag = "\"v1\""});
  token = "hub-secret";
  ASSERT_TRUE(download({spec}));
  wait_done();

  EXPECT_EQ(entry(spec.filename).state, DownloadState::completed)
      << entry(spec.filename).error.value_or("");
  EXPECT_EQ(testing::read_test_file(final_path(spec.filename)), bytes);
  for (const auto& leftover : {part_path(spec.filename), meta_path(spec.filename),
                               validator_path(part_path(spec.filename))})
    EXPECT_FALSE(fs::exists(leftover)) << leftover;
  EXPECT_EQ(announced_states(spec.filename),
            (std::vector{DownloadState::queued, DownloadState::downloading,
                         DownloadState::verifying, DownloadState::completed}));
  auto ranges = chunk_ranges(spec.filename);
  std::ranges::sort(ranges);
  EXPECT_EQ(ranges, (std::vector<std::string>{"bytes=0-16777215", "bytes=16777216-33554431",
                                              "bytes=33554432-41943162"}));
  for (const auto& r : server.requests()) {
    EXPECT_EQ(r.header("Authorization"), "Bearer hub-secret");
    EXPECT_EQ(r.header("User-Agent"), "Zorvane-AI-Studio/0.1");
  }
  auto done = entry(spec.filename);
  EXPECT_EQ(done.total_bytes, bytes.size());
  EXPECT_EQ(done.eta_secs, 0u);
}

TEST_F(DownloadTest, TheSixteenMebibyteThresholdChoosesThePath) {
  struct Case {
    std::uint64_t size;
    std::size_t ranged_requests;  // besides the probe
  } cases[] = {{16 * kMiB, 0}, {16 * kMiB + 1, 2}};
  for (const auto& c : cases) {
    server.clear_requests();
    const std::string name = "t" + std::to_string(c.size);
    auto spec = hub_file(name, pattern_bytes(c.size), {});
    ASSERT_TRUE(download({spec}));
    wait_done();
    EXPECT_EQ(entry(name).state, DownloadState::completed) << entry(name).error.value_or("");
    std::size_t ranged = 0;
    for (const auto& r : chunk_ranges(name)) ranged += !r.empty();
    EXPECT_EQ(ranged, c.ranged_requests) << c.size;
  }
  auto two = chunk_ranges("t16777217");
  std::ranges::sort(two);
  EXPECT_EQ(two, (std::vector<std::string>{"bytes=0-16777215", "bytes=16777216-16777216"}));
}

TEST_F(DownloadTest, ResumeFetchesOnlyTheMissingChunksOfTheSameFile) {
  const std::string bytes = pattern_bytes(40 * kMiB);
  auto spec = hub_file("r.bin", bytes, {.etag = "\"v1\""});
  // An earlier run left chunk 1 done, and the server's validator of then.
  testing::write_test_file(part_path("r.bin"), std::string(bytes.size(), '\0'));
  {
    std::string part = testing::read_test_file(part_path("r.bin"));
    part.replace(16 * kMiB, 16 * kMiB, bytes.substr(16 * kMiB, 16 * kMiB));
    testing::write_test_file(part_path("r.bin"), part);
  }
  auto plan = models::plan_download_chunks(bytes.size(), models::kDownloadChunkSize);
  plan.completed_chunks[1] = true;
  ASSERT_TRUE(models::save_chunk_resume_meta(meta_path("r.bin"), plan));
  save_validator(part_path("r.bin"), "\"v1\"");

  auto queued = download({spec});
  ASSERT_TRUE(queued);
  EXPECT_EQ(queued->front().downloaded_bytes, 16 * kMiB);
  wait_done();
  EXPECT_EQ(entry("r.bin").state, DownloadState::completed) << entry("r.bin").error.value_or("");
  EXPECT_EQ(testing::read_test_file(final_path("r.bin")), bytes);
  auto ranges = chunk_ranges("r.bin");
  std::ranges::sort(ranges);
  EXPECT_EQ(ranges, (std::vector<std::string>{"bytes=0-16777215", "bytes=33554432-41943039"}));
  for (const auto& r : server.requests()) {
    if (r.header("Range") != "bytes=0-0") {
      EXPECT_EQ(r.header("If-Range"), "\"v1\"");
    }
  }
}

TEST_F(DownloadTest, AFileChangedOnTheServerStartsAfresh) {
  const std::string bytes = pattern_bytes(20 * kMiB, 3);
  auto spec = hub_file("c.bin", bytes, {.etag = "\"v2\""});
  testing::write_test_file(part_path("c.bin"), pattern_bytes(20 * kMiB, 99));  // the old version
  auto plan = models::plan_download_chunks(bytes.size(), models::kDownloadChunkSize);
  plan.completed_chunks[0] = true;
  ASSERT_TRUE(models::save_chunk_resume_meta(meta_path("c.bin"), plan));
  save_validator(part_path("c.bin"), "\"v1\"");

  ASSERT_TRUE(download({spec}));
  wait_done();
  EXPECT_EQ(entry("c.bin").state, DownloadState::completed) << entry("c.bin").error.value_or("");
  EXPECT_EQ(chunk_ranges("c.bin").size(), 2u);
  EXPECT_EQ(testing::read_test_file(final_path("c.bin")), bytes);
}

// A server that ignores If-Range and answers a resume with a newer version
// of the file (its first answer, the probe, still named the old one): no
// part of the new version is joined to the old, on either path; the run
// probes again and fetches the new file whole.
TEST_F(DownloadTest, AResumeAnsweredByAnotherVersionStartsTheFileOver) {
  struct Case {
    std::string name;
    std::uint64_t size;
    std::uint64_t old_part;  // bytes of the old version in the part file
  } cases[] = {{"single.bin", 2 * kMiB, 500000}, {"chunked.bin", 40 * kMiB, 40 * kMiB}};
  for (const auto& c : cases) {
    const std::string old_bytes = pattern_bytes(c.size, 1), bytes = pattern_bytes(c.size, 2);
    auto answers = std::make_shared<std::atomic<int>>(0);
    auto spec = hub_file(c.name, bytes,
                         {.ignore_if_range = true,
                          .etag_for =
                              [answers](const testing::RecordedRequest&) {
                                return std::string(++*answers == 1 ? "\"v1\"" : "\"v2\"");
                              }},
                         /*with_digest=*/false);
    testing::write_test_file(part_path(c.name), old_bytes.substr(0, c.old_part));
    save_validator(part_path(c.name), "\"v1\"");
    if (c.old_part == c.size) {
      auto plan = models::plan_download_chunks(c.size, models::kDownloadChunkSize);
      plan.completed_chunks[0] = true;
      ASSERT_TRUE(models::save_chunk_resume_meta(meta_path(c.name), plan));
    }
    ASSERT_TRUE(download({spec}));
    wait_done();
    EXPECT_EQ(entry(c.name).state, DownloadState::completed)
        << c.name << ": " << entry(c.name).error.value_or("");
    EXPECT_TRUE(testing::read_test_file(final_path(c.name)) == bytes) << c.name;
  }
  EXPECT_EQ(chunk_ranges("single.bin"), (std::vector<std::string>{"bytes=500000-", ""}));
}

// A run that ends without a word (killed, a crash) leaves in the record the
// bytes its chunks in flight had on the disk, so the next run asks only
// for the rest of each chunk, not for all of it again.
TEST_F(DownloadTest, ChunksInFlightKeepTheirFlushedBytesForTheNextRun) {
  const std::string bytes = pattern_bytes(20 * kMiB);
  // A slow line: each chunk takes some seconds.
  auto spec = hub_file("k.bin", bytes,
                       {.pace_bytes = 256 * 1024, .pace_pause = std::chrono::milliseconds(200)});
  ASSERT_TRUE(download({spec}));
  // What a kill would leave, taken while both chunks are part-way: the
  // record first, as its bytes are on the disk before it names them.
  std::optional<models::ChunkResumeMeta> plan;
  std::string left_meta;
  for (int i = 0; i < 2000; ++i) {
    left_meta = testing::read_test_file(meta_path("k.bin"));
    auto read = json::from_text<models::ChunkResumeMeta>(left_meta);
    plan = read ? std::optional(*read) : std::nullopt;
    if (plan && plan->started_chunks && (*plan->started_chunks)[0] >= kMiB &&
        (*plan->started_chunks)[1] >= kMiB)
      break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_TRUE(plan && plan->started_chunks) << "no bytes of the chunks in flight were recorded";
  const std::string left_part = testing::read_test_file(part_path("k.bin"));
  const std::vector<std::uint64_t> started = *plan->started_chunks;
  for (std::uint64_t i = 0; i < 2; ++i) {
    const std::uint64_t from = i * 16 * kMiB;
    EXPECT_TRUE(left_part.substr(from, started[i]) == bytes.substr(from, started[i])) << i;
  }
  manager.cancel("k.bin", "vae", models, false);
  wait_done();

  testing::write_test_file(part_path("k.bin"), left_part);
  testing::write_test_file(meta_path("k.bin"), left_meta);
  server.serve(hub_path("k.bin"), {.file = temp.path() / "served" / "k.bin"});
  server.clear_requests();
  ASSERT_TRUE(download({spec}));
  wait_done();
  EXPECT_EQ(entry("k.bin").state, DownloadState::completed) << entry("k.bin").error.value_or("");
  EXPECT_TRUE(testing::read_test_file(final_path("k.bin")) == bytes);
  auto ranges = chunk_ranges("k.bin");
  std::ranges::sort(ranges);
  EXPECT_EQ(ranges, (std::vector<std::string>{
                        "bytes=" + std::to_string(started[0]) + "-16777215",
                        "bytes=" + std::to_string(16 * kMiB + started[1]) + "-20971519"}));
}

// Faults of the server or the disk, and the text the user then sees.
TEST_F(DownloadTest, FailureTextsOfTheChunkedPath) {
  const std::string bytes = pattern_bytes(17 * kMiB);
  const auto not_probe = [](const testing::RecordedRequest& r) {
    return r.header("Range") != "bytes=0-0";
  };
  struct Case {
    std::string name;
    Resource resource;
    std::string error;
  } cases[] = {
      {"forbidden",
       {.status = 403},
       "Hugging Face returned HTTP 403 Forbidden (if gated, add your HF Token)."},
      {"ignored", {.ignore_range_for = not_probe}, "The server ignored the byte range for chunk "},
      {"wrong",
       {.wrong_byte = std::pair<std::uint64_t, char>{17 * kMiB - 5, '!'}},
       "SHA256 mismatch for wrong:"},
      {"unavailable",
       {.status_for = [=](const auto& r) { return not_probe(r) ? 503 : 0; }},
       "HTTP 503 Service Unavailable downloading chunk "},
      {"shifted", {.shift_range_start = 1}, "Chunk "},
      // A redirect that leads nowhere (an empty Location) is an answer
      // without a head of its own.
      {"nowhere",
       {.headers = {{"Location", ""}},
        .status_for = [=](const auto& r) { return not_probe(r) ? 302 : 0; }},
       "Chunk "},
  };
  for (auto& c : cases) {
    auto spec = hub_file(c.name, bytes, c.resource);
    ASSERT_TRUE(download({spec}));
    wait_done();
    auto e = entry(c.name);
    EXPECT_EQ(e.state, DownloadState::failed) << c.name;
    EXPECT_TRUE(e.error.value_or("").starts_with(c.error))
        << c.name << ": " << e.error.value_or("");
  }
  // A 206 answer for other bytes than asked is never written in.
  EXPECT_NE(entry("shifted").error.value_or("").find(
                "failed after retries: the server answered with bytes "),
            std::string::npos)
      << entry("shifted").error.value_or("");
  // A wrong digest removes what was fetched, so the next try starts clean.
  EXPECT_FALSE(fs::exists(part_path("wrong")));
  EXPECT_FALSE(fs::exists(meta_path("wrong")));
  EXPECT_FALSE(fs::exists(part_path("forbidden")));
}

TEST_F(DownloadTest, AFreshStartNeedsTheFreeSpaceAndReservesIt) {
  const std::string bytes = pattern_bytes(17 * kMiB);
  auto spec = hub_file("space.bin", bytes);
  disk.available_gb = 0;
  ASSERT_TRUE(download({spec}));
  wait_done();
  EXPECT_EQ(entry("space.bin").error,
            "Not enough free disk space on /mnt/models (0 GB free, need ~1 GB).");
  EXPECT_FALSE(fs::exists(part_path("space.bin")));

  // The part file's blocks are reserved, not a sparse length.
  auto part = create_part_file(temp.path() / "reserve.part");
  ASSERT_TRUE(part);
  ASSERT_TRUE(preallocate_part_file(part->get(), 8 * kMiB));
  struct stat st {};
  ASSERT_EQ(::fstat(part->get(), &st), 0);
  EXPECT_EQ(st.st_size, static_cast<off_t>(8 * kMiB));
  EXPECT_GE(static_cast<std::uint64_t>(st.st_blocks) * 512, 8 * kMiB);
}

TEST_F(DownloadTest, TheTokenGoesOnlyToTheHubsOwnHost) {
  const std::string bytes = pattern_bytes(20 * kMiB);
  auto spec = hub_file("redirected.bin", bytes);
  // The hub answers with a redirect to a storage host (here the same server
  // under its other name), as the real hub does.
  server.serve("/cdn/redirected.bin", {.file = temp.path() / "served" / "redirected.bin"});
  server.redirect(hub_path("redirected.bin"),
                  server.other_host_url() + "/cdn/redirected.bin?X-Signature=abc");
  token = "hub-secret";
  ASSERT_TRUE(download({spec}));
  wait_done();
  EXPECT_EQ(entry("redirected.bin").state, DownloadState::completed)
      << entry("redirected.bin").error.value_or("");
  int at_storage = 0;
  for (const auto& r : server.requests()) {
    if (r.path == "/cdn/redirected.bin") {
      ++at_storage;
      EXPECT_FALSE(r.has_header("Authorization")) << r.header("Range");
    } else {
      EXPECT_EQ(r.header("Authorization"), "Bearer hub-secret");
    }
  }
  EXPECT_EQ(at_storage, 3);  // probe and two chunks, straight at the storage address

  // A host that merely contains the hub's name gets nothing.
  EXPECT_FALSE(hub_auth_header("http://127.0.0.1.evil.example/x", token));
  EXPECT_FALSE(hub_auth_header("http://evil.example/?127.0.0.1", token));
  EXPECT_TRUE(hub_auth_header(server.url("/x"), token));
}

// A chunk answer that announces more bytes than the chunk and then sends
// nothing more: the chunk is done once its own bytes are in.
TEST_F(DownloadTest, AChunkEndsWhenItsBytesAreIn) {
  const std::string bytes = pattern_bytes(17 * kMiB);
  auto spec = hub_file("overlong.bin", bytes, {.announce_extra = 4096});
  ASSERT_TRUE(download({spec}));
  wait_done();
  EXPECT_EQ(entry("overlong.bin").state, DownloadState::completed)
      << entry("overlong.bin").error.value_or("");
  EXPECT_EQ(testing::read_test_file(final_path("overlong.bin")), bytes);
  EXPECT_EQ(chunk_ranges("overlong.bin").size(), 2u);  // no attempt was repeated
}

// Without a digest in the catalogue, the hub's own: the "X-Linked-Etag" of
// its resolve answer when that holds a SHA-256.
TEST_F(DownloadTest, TheHubsLinkedDigestChecksAFileTheCatalogueGivesNoneFor) {
  struct Case {
    std::string name;
    std::uint64_t size;
    std::string linked;  // {} stands for the file's own digest
    std::string error;   // empty: completed
    bool verified;
  } cases[] = {
      {"right.bin", 2 * kMiB, "{}", "", true},
      {"right-chunked.bin", 16 * kMiB + 1, "{}", "", true},
      {"wrong.bin", 2 * kMiB, std::string(64, 'a'),
       "SHA256 mismatch for wrong.bin: expected "
       "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa, got ",
       false},
      // A git object id is not the file's SHA-256: nothing to check.
      {"small.bin", 2 * kMiB, std::string(40, 'b'), "", false},
  };
  for (const auto& c : cases) {
    const std::string bytes = pattern_bytes(c.size, static_cast<std::uint32_t>(c.size));
    auto spec = hub_file(c.name, bytes, {}, /*with_digest=*/false);
    server.serve("/cdn/" + c.name, {.file = temp.path() / "served" / c.name});
    const std::string linked = c.linked == "{}" ? sha256_of(bytes) : c.linked;
    server.handle("GET", hub_path(c.name), [&, linked, name = c.name](const auto&) {
      return testing::Reply{.status = 302,
                            .headers = {{"Location", server.url("/cdn/" + name)},
                                        {"X-Linked-Etag", "\"" + linked + "\""}}};
    });
    ASSERT_TRUE(download({spec}));
    wait_done();
    auto e = entry(c.name);
    if (c.error.empty()) {
      EXPECT_EQ(e.state, DownloadState::completed) << c.name << ": " << e.error.value_or("");
    } else {
      EXPECT_EQ(e.state, DownloadState::failed) << c.name;
      EXPECT_TRUE(e.error.value_or("").starts_with(c.error))
          << c.name << ": " << e.error.value_or("");
      EXPECT_FALSE(fs::exists(part_path(c.name))) << c.name;
    }
    const auto states = announced_states(c.name);
    EXPECT_EQ(std::ranges::find(states, DownloadState::verifying) != states.end(),
              c.verified || !c.error.empty())
        << c.name;
  }
}

}  // namespace
}  // namespace zorvane::downloads
