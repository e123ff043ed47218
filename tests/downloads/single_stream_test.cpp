#include <gtest/gtest.h>

#include "download_fixture.h"
#include "downloads/part_file.h"
#include "models/chunk_meta.h"
#include "support/small_volume.h"

namespace zorvane::downloads {
namespace {

using testing::Resource;

TEST_F(DownloadTest, SingleStreamResumesAnEarlierPartFile) {
  const std::string bytes = pattern_bytes(3 * kMiB);
  auto spec = hub_file("s.bin", bytes, {.etag = "\"s1\""});
  testing::write_test_file(part_path("s.bin"), bytes.substr(0, 1000000));
  save_validator(part_path("s.bin"), "\"s1\"");
  ASSERT_TRUE(download({spec}));
  wait_done();
  EXPECT_EQ(entry("s.bin").state, DownloadState::completed) << entry("s.bin").error.value_or("");
  EXPECT_EQ(testing::read_test_file(final_path("s.bin")), bytes);
  EXPECT_EQ(chunk_ranges("s.bin"), std::vector<std::string>{"bytes=1000000-"});
  EXPECT_EQ(server.requests().back().header("If-Range"), "\"s1\"");
}

TEST_F(DownloadTest, SingleStreamStartsOverWhenItCannotContinue) {
  const std::string bytes = pattern_bytes(2 * kMiB);
  struct Case {
    std::string name;
    Resource resource;
    bool leave_record;  // a chunked run's record beside the part file
    std::vector<std::string> ranges;
  } cases[] = {
      // A server that ignores the range sends the whole file again.
      {"ignores", {.ignore_ranges = true}, false, {"bytes=500000-"}},
      // A file changed on the server shows in the probe: the part of the
      // old one goes and the whole new one comes.
      {"changed", {.etag = "\"new\""}, false, {""}},
      // A chunked record means the part's length says nothing.
      {"chunked", {}, true, {""}},
  };
  for (auto& c : cases) {
    auto spec = hub_file(c.name, bytes, c.resource);
    testing::write_test_file(part_path(c.name), std::string(500000, 'x'));
    save_validator(part_path(c.name), "\"old\"");
    if (c.leave_record) {
      ASSERT_TRUE(
          models::save_chunk_resume_meta(meta_path(c.name), models::plan_download_chunks(9, 16)));
    }
    ASSERT_TRUE(download({spec}));
    wait_done();
    EXPECT_EQ(entry(c.name).state, DownloadState::completed)
        << c.name << ": " << entry(c.name).error.value_or("");
    EXPECT_EQ(testing::read_test_file(final_path(c.name)), bytes) << c.name;
    EXPECT_EQ(chunk_ranges(c.name), c.ranges) << c.name;
    EXPECT_FALSE(fs::exists(meta_path(c.name))) << c.name;
  }
}

TEST_F(DownloadTest, SingleStreamFailureTexts) {
  const std::string bytes = pattern_bytes(2 * kMiB);
  const auto after_probe = [](const testing::RecordedRequest& r) {
    return r.header("Range") != "bytes=0-0";
  };
  struct Case {
    std::string name;
    Resource resource;
    std::uint64_t part_bytes;
    bool digest;
    std::string error;
    bool part_kept;
  } cases[] = {
      {"missing",
       {.status_for = [=](const auto& r) { return after_probe(r) ? 404 : 0; }},
       0,
       true,
       "HTTP 404 Not Found from Hugging Face",
       false},
      {"short",
       {.cut_after = 1500000},
       0,
       true,
       "Download ended early (1500000 of 2097152 bytes); retry to resume.",
       true},
      {"stale",
       {},
       3 * kMiB,
       false,
       "The partial download of stale did not match the file on the server and was deleted; retry "
       "to download it "
       "again.",
       false},
      {"shifted",
       {.shift_range_start = 10},
       100000,
       true,
       "The server answered the resume of shifted with bytes 100010-2097151/2097152 instead of "
       "bytes from 100000; "
       "retry the download.",
       true},
      // The body is asked for as stored, and an encoded one refused.
      {"encoded",
       {.headers = {{"Content-Encoding", "gzip"}}},
       0,
       true,
       "The download was refused: the server sent the body encoded (Content-Encoding: gzip) "
       "though it was asked for as stored.",
       false},
  };
  for (auto& c : cases) {
    auto spec = hub_file(c.name, bytes, c.resource, c.digest);
    if (c.part_bytes)
      testing::write_test_file(part_path(c.name),
                               pattern_bytes(c.part_bytes).substr(0, c.part_bytes));
    ASSERT_TRUE(download({spec}));
    wait_done();
    EXPECT_EQ(entry(c.name).state, DownloadState::failed) << c.name;
    EXPECT_EQ(entry(c.name).error, c.error) << c.name;
    EXPECT_EQ(fs::exists(part_path(c.name)), c.part_kept) << c.name;
  }
  // A hub that sends the request on to the cloud's metadata service.
  auto metadata = hub_file("metadata", bytes);
  server.redirect(hub_path("metadata"), "http://169.254.169.254/latest/meta-data/?role=x");
  ASSERT_TRUE(download({metadata}));
  wait_done();
  EXPECT_EQ(entry("metadata").error,
            "The download was refused: redirect to http://169.254.169.254/latest/meta-data/ "
            "refused: it leads to a link-local address.");
  EXPECT_FALSE(fs::exists(part_path("metadata")));

  // The short one resumes where it stopped.
  server.serve(hub_path("short"), {.file = temp.path() / "served" / "short"});
  ASSERT_TRUE(download({hub_file("short", bytes)}));
  wait_done();
  EXPECT_EQ(entry("short").state, DownloadState::completed);
  EXPECT_EQ(chunk_ranges("short").back(), "bytes=1500000-");
}

TEST_F(DownloadTest, ARefusedResumeOfAWholePartFileOnlyVerifies) {
  const std::string bytes = pattern_bytes(2 * kMiB);
  auto spec = hub_file("whole.bin", bytes);
  testing::write_test_file(part_path("whole.bin"), bytes);
  ASSERT_TRUE(download({spec}));
  wait_done();
  EXPECT_EQ(entry("whole.bin").state, DownloadState::completed)
      << entry("whole.bin").error.value_or("");
  EXPECT_EQ(testing::read_test_file(final_path("whole.bin")), bytes);
  EXPECT_EQ(chunk_ranges("whole.bin"), std::vector<std::string>{"bytes=2097152-"});
}

// A part file of the full length may be the zeros a chunked start reserved:
// it is the file only when a digest checks it or its saved validator still
// names the server's file; otherwise the file is fetched again.
TEST_F(DownloadTest, AFullLengthPartIsTrustedOnlyWhenSomethingVouchesForIt) {
  const std::string bytes = pattern_bytes(2 * kMiB);
  struct Case {
    std::string name;
    std::string part;
    std::string saved_validator;
    std::vector<std::string> ranges;
    bool hub_digest = false;
  } cases[] = {
      {"zeros", std::string(bytes.size(), '\0'), "", {"bytes=2097152-", ""}},
      {"vouched", bytes, "\"e1\"", {"bytes=2097152-"}},
      // Zeros the hub's digest does not match are fetched again too,
      // rather than failing the download.
      {"zeros-digest", std::string(bytes.size(), '\0'), "", {"bytes=2097152-", ""}, true},
  };
  for (const auto& c : cases) {
    Resource resource{.etag = "\"e1\""};
    if (c.hub_digest) resource.headers = {{"X-Linked-Etag", "\"" + sha256_of(bytes) + "\""}};
    auto spec = hub_file(c.name, bytes, resource, /*with_digest=*/false);
    testing::write_test_file(part_path(c.name), c.part);
    if (!c.saved_validator.empty()) save_validator(part_path(c.name), c.saved_validator);
    ASSERT_TRUE(download({spec}));
    wait_done();
    EXPECT_EQ(entry(c.name).state, DownloadState::completed)
        << c.name << ": " << entry(c.name).error.value_or("");
    EXPECT_EQ(testing::read_test_file(final_path(c.name)), bytes) << c.name;
    EXPECT_EQ(chunk_ranges(c.name), c.ranges) << c.name;
  }
}

// The probe's length is the one the file must reach, whatever the GET's own
// answer announces.
TEST_F(DownloadTest, ABodyShorterThanTheProbedLengthIsNeverInstalled) {
  const std::string bytes = pattern_bytes(2 * kMiB);
  // The probe's one-byte range is cut from the whole file (its answer says
  // "bytes 0-0/2097152"); the GET itself is answered 1,000 bytes short,
  // with a length to match.
  server.handle("GET", hub_path("liar.bin"), [&](const testing::RecordedRequest& r) {
    return testing::Reply{
        .status = 200,
        .body = r.header("Range") == "bytes=0-0" ? bytes : bytes.substr(0, bytes.size() - 1000),
        .content_type = "application/octet-stream"};
  });
  auto spec = hub_file("unused", bytes, {}, false);
  spec.id = spec.filename = spec.hf_path = "liar.bin";
  ASSERT_TRUE(download({spec}));
  wait_done();
  EXPECT_EQ(entry("liar.bin").state, DownloadState::failed);
  EXPECT_EQ(entry("liar.bin").error,
            "Download ended early (2096152 of 2097152 bytes); retry to resume.");
  EXPECT_FALSE(fs::exists(final_path("liar.bin")));
  EXPECT_TRUE(fs::exists(part_path("liar.bin")));
}

// A server that sends on past the file's probed size (no length on its
// answer, then zeros without end) fills no disk: the stream ends at the
// size, the part holds the file's bytes and nothing more, and the next try
// completes from it.
TEST_F(DownloadTest, ABodyLongerThanTheProbedLengthEndsThere) {
  const std::string bytes = pattern_bytes(8 * kMiB);
  testing::SmallVolume volume(models / "vae", "24m");
  auto spec = hub_file("endless.bin", bytes, {.omit_length = true, .zeros_after_body = 1ull << 40});
  ASSERT_TRUE(download({spec}));
  wait_done();
  EXPECT_EQ(entry("endless.bin").state, DownloadState::failed);
  EXPECT_EQ(entry("endless.bin").error,
            "The server sent more than the 8388608 bytes it announced for endless.bin; nothing "
            "past them was kept. Retry the download.");
  EXPECT_EQ(testing::read_test_file(part_path("endless.bin")), bytes);
  for (const auto& e : events->named(kProgressEvent)) {
    auto value = json::parse(e.payload);
    ASSERT_TRUE(value);
    EXPECT_LE(value->find("percent")->as_f64().value_or(1e9), 100.0) << e.payload;
    EXPECT_LE(value->find("downloadedBytes")->as_u64().value_or(~0ull), bytes.size()) << e.payload;
  }
  ASSERT_TRUE(download({spec}));
  wait_done();
  EXPECT_EQ(entry("endless.bin").state, DownloadState::completed)
      << entry("endless.bin").error.value_or("");
  EXPECT_EQ(testing::read_test_file(final_path("endless.bin")), bytes);
}

TEST_F(DownloadTest, ASingleStreamNeedsTheSpaceAndNamesTheFileWhenTheDiskFills) {
  const std::string bytes = pattern_bytes(3 * kMiB);
  // Refused before anything is written when the space is not there.
  free_bytes = [](const fs::path&) { return std::optional<std::uint64_t>(kMiB); };
  auto tight = hub_file("tight.bin", bytes);
  ASSERT_TRUE(download({tight}));
  wait_done();
  EXPECT_EQ(entry("tight.bin").error,
            "Not enough free disk space on /mnt/models for tight.bin (1.0 MB free, need ~3.0 MB).");
  EXPECT_FALSE(fs::exists(part_path("tight.bin")));
  free_bytes = RunServices::free_bytes_in;
  {
    // The same on a real volume of 1 MiB, where the machine lets us mount one.
    testing::SmallVolume volume(models / "vae", "1m");
    if (volume.mounted()) {
      auto real = hub_file("real.bin", bytes);
      ASSERT_TRUE(download({real}));
      wait_done();
      EXPECT_TRUE(entry("real.bin")
                      .error.value_or("")
                      .starts_with("Not enough free disk space on /mnt/models for real.bin ("))
          << entry("real.bin").error.value_or("");
      EXPECT_FALSE(fs::exists(part_path("real.bin")));
    }
  }

  // A volume that fills on the way (writes into /dev/full fail with
  // ENOSPC): the part goes when the server cannot resume it, and stays when
  // it can.
  struct Case {
    std::string name;
    Resource resource;
    bool part_kept;
    std::string error;
  } cases[] = {
      {"once.bin",
       {.ignore_ranges = true},
       false,
       "The disk is full: once.bin could not be saved (No space left on device). The partial "
       "download was deleted because the server cannot resume it."},
      {"again.bin",
       {},
       true,
       "The disk is full: again.bin could not be saved (No space left on device). Free some "
       "space, then retry to resume."},
  };
  for (auto& c : cases) {
    auto spec = hub_file(c.name, bytes, c.resource);
    fs::create_directories(part_path(c.name).parent_path());
    fs::create_symlink("/dev/full", part_path(c.name));
    ASSERT_TRUE(download({spec}));
    wait_done();
    EXPECT_EQ(entry(c.name).error, c.error) << c.name;
    EXPECT_EQ(fs::is_symlink(part_path(c.name)), c.part_kept) << c.name;
  }
}

}  // namespace
}  // namespace zorvane::downloads
