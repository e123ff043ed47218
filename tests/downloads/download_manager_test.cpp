/*
 * Runs the download manager against the loopback hub and checks what can be seen of its queue: the
 * order of requests, the states and figures of each record, and the files left on disk. Most tests
 * queue specs made by the fixture, act while the worker fetches, wait until the manager is idle
 * and then compare. Slowed or stalled answers and latches hold a transfer at a known point, so
 * that a pause or cancel lands in the middle of it. Verification and the figures of a record are
 * tested on a progress map of their own, without the manager. The JSON form and the text helpers
 * need no server.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <latch>
#include <thread>

#include "download_fixture.h"
#include "downloads/part_file.h"
#include "downloads/verify.h"
#include "models/chunk_meta.h"

namespace zorvane::downloads {
namespace {

using namespace std::chrono_literals;
using testing::Resource;

// About 3 MiB/s: slow enough to pause in the middle.
Resource paced() { return {.pace_bytes = 64 * 1024, .pace_pause = 20ms}; }

// Polls every 10 ms on the steady clock, which changes to the system time do not move. The
// condition is tested once more after the last sleep, before the time limit is looked at. Callers
// must assert the result, as a timeout only returns false.
bool wait_until(const std::function<bool()>& condition, std::chrono::milliseconds timeout = 20s) {
  const auto until = std::chrono::steady_clock::now() + timeout;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(10ms);
  }
  return true;
}

TEST_F(DownloadTest, OneWorkerTakesTheFilesInOrderAndEachOnce) {
  std::vector<catalog::ModelFileSpec> specs;
  for (int i = 0; i < 4; ++i)
    specs.push_back(hub_file("f" + std::to_string(i), pattern_bytes(300000, i), paced()));
  specs.push_back(specs[1]);  // named twice: taken once
  // Many callers at once queue each file once.
  {
    // The threads join at the end of this scope, so every call has returned before wait_done.
    // Otherwise the manager could look idle while a call had still to queue its files.
    std::vector<std::jthread> callers;
    for (int t = 0; t < 6; ++t) callers.emplace_back([&] { (void)download(specs); });
  }
  wait_done();
  std::vector<std::string> order;
  // Files of 300000 bytes are fetched in one piece, so apart from the probes each run makes one
  // request and the order of requests is the order of runs. A file queued twice would show as an
  // extra path.
  for (const auto& r : server.requests())
    if (r.header("Range") != "bytes=0-0") order.push_back(r.path);
  std::vector<std::string> expected;
  for (int i = 0; i < 4; ++i) expected.push_back(hub_path("f" + std::to_string(i)));
  EXPECT_EQ(order, expected);
  for (int i = 0; i < 4; ++i)
    EXPECT_EQ(entry("f" + std::to_string(i)).state, DownloadState::completed);
}

TEST_F(DownloadTest, InstalledFilesAndTheGateQueueNothing) {
  auto spec = hub_file("done.bin", pattern_bytes(2 * kMiB));
  // The two sizes enclose the limit: 1000000 bytes at the final path count as installed, 999999 do
  // not. Only the size can decide here, as neither file has the right content or the served
  // length.
  testing::write_test_file(final_path("done.bin"), std::string(1000000, 'x'));
  auto small = hub_file("small.bin", pattern_bytes(2 * kMiB));
  testing::write_test_file(final_path("small.bin"), std::string(999999, 'x'));
  gate = fail("Zorvane is moving the model files, so new work is paused.");
  auto refused = download({spec, small});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "Zorvane is moving the model files, so new work is paused.");
  // The gate is asked before anything is recorded, so a refused call leaves no entry behind.
  EXPECT_TRUE(manager.list().empty());

  gate = {};
  auto records = download({spec, small});
  ASSERT_TRUE(records);
  // The installed file gets no record at all, not even a completed one.
  ASSERT_EQ(records->size(), 1u);
  EXPECT_EQ(records->front().filename, "small.bin");
  EXPECT_EQ(records->front().total_bytes, 2 * kMiB);  // the catalogue's estimate while queued
  wait_done();
  EXPECT_EQ(entry("small.bin").state, DownloadState::completed);
}

TEST_F(DownloadTest, PauseKeepsThePartAndALaterRequestResumesIt) {
  const std::string bytes = pattern_bytes(40 * kMiB);
  auto spec = hub_file("p.bin", bytes, paced());
  ASSERT_TRUE(download({spec}));
  // More than 2 MiB in total shows that the transfer is well under way, yet at this pace the first
  // 16 MiB chunk is far from whole.
  ASSERT_TRUE(wait_until([&] { return entry("p.bin").downloaded_bytes > 2 * kMiB; }));
  manager.pause("p.bin");
  wait_done();
  auto paused = entry("p.bin");
  EXPECT_EQ(paused.state, DownloadState::paused);
  EXPECT_TRUE(fs::exists(part_path("p.bin")));
  auto plan = models::load_chunk_resume_meta(meta_path("p.bin"));
  ASSERT_TRUE(plan);
  // No chunk is whole yet, but what the chunks in flight fetched is kept and
  // counted: the record says so, and the resume asks only for the rest.
  EXPECT_FALSE(std::ranges::any_of(plan->completed_chunks, std::identity{}));
  EXPECT_GT(paused.downloaded_bytes, 2 * kMiB);
  // The figure shown and the resume record on disk must agree, or the next run would start from a
  // different count than the user saw.
  EXPECT_EQ(paused.downloaded_bytes, models::chunk_plan_bytes_done(*plan));
  const auto first_chunk_from = models::chunk_resume_offset(*plan, 0);
  EXPECT_GT(first_chunk_from, 0u);

  // Serves the same bytes again without the pacing, so the resumed run is quick.
  server.serve(hub_path("p.bin"), {.file = temp.path() / "served" / "p.bin"});
  ASSERT_TRUE(download({spec}));
  wait_done();
  EXPECT_EQ(entry("p.bin").state, DownloadState::completed) << entry("p.bin").error.value_or("");
  EXPECT_EQ(testing::read_test_file(final_path("p.bin")), bytes);
  // If 1 MiB of the first chunk was kept, this is "bytes=1048576-16777215". The start depends on
  // timing, so it is read from the saved record instead of being fixed in the test.
  const std::string resumed_range =
      "bytes=" + std::to_string(first_chunk_from) + "-" + std::to_string(16 * kMiB - 1);
  EXPECT_TRUE(std::ranges::any_of(server.requests(), [&](const auto& r) {
    return r.header("Range") == resumed_range;
  })) << resumed_range;
}

TEST_F(DownloadTest, PauseAndCancelStopAStalledTransferAtOnce) {
  const std::string bytes = pattern_bytes(20 * kMiB);
  for (const bool chunked : {true, false}) {
    // 20 MiB takes the chunked path, 4 MiB the single stream; both have to react to a stop while
    // no bytes arrive.
    const std::string name = chunked ? "stall-chunked" : "stall-stream";
    auto spec =
        hub_file(name, chunked ? bytes : bytes.substr(0, 4 * kMiB), {.stall_after = 100000});
    // The pause comes first, so the round with the cancel starts from the part file the pause
    // left.
    for (const bool cancel : {false, true}) {
      ASSERT_TRUE(download({spec}));
      ASSERT_TRUE(wait_until([&] { return entry(name).state == DownloadState::downloading; }));
      // Gives the transfer time to reach the stall, so that the stop has to interrupt a wait for
      // data and not just be noticed between two blocks.
      std::this_thread::sleep_for(200ms);
      const auto asked = std::chrono::steady_clock::now();
      if (cancel)
        manager.cancel(name, "vae", models, false);
      else
        manager.pause(name);
      // The server would hold the answers for two minutes.
      ASSERT_TRUE(manager.wait_idle(10s)) << name;
      EXPECT_LT(std::chrono::steady_clock::now() - asked, 10s);
      EXPECT_EQ(entry(name).state, cancel ? DownloadState::cancelled : DownloadState::paused)
          << name;
      // The cancel was told not to delete partial files, so the part file stays in both rounds.
      EXPECT_TRUE(fs::exists(part_path(name))) << name;
    }
  }
}

TEST_F(DownloadTest, CancelRemovesThePartialFilesOnlyWhenAsked) {
  const std::string bytes = pattern_bytes(20 * kMiB);
  auto spec = hub_file("x.bin", bytes, {.stall_after = 17 * kMiB});
  for (const bool delete_partial : {false, true}) {
    ASSERT_TRUE(download({spec}));
    // The record must exist before the cancel, or there would be nothing to keep or remove. In the
    // second round the one kept by the first is still there, so the wait ends at once.
    ASSERT_TRUE(wait_until([&] { return fs::exists(meta_path("x.bin")); }));
    manager.cancel("x.bin", "vae", models, delete_partial);
    wait_done();
    EXPECT_EQ(entry("x.bin").state, DownloadState::cancelled);
    EXPECT_EQ(fs::exists(part_path("x.bin")), !delete_partial);
    EXPECT_EQ(fs::exists(meta_path("x.bin")), !delete_partial);
  }
  // Names that are not plain never reach the file system.
  testing::write_test_file(models / "keep.part", "x");
  // Joined to the vae folder, this name would lead to the file keep.part one level up, and the
  // last argument asks for deletion.
  manager.cancel("../keep", "vae", models, true);
  EXPECT_TRUE(fs::exists(models / "keep.part"));
}

TEST_F(DownloadTest, APausedWaitingFileIsNotFetchedTwice) {
  // Stalls after 1000 bytes and so holds the only worker, which keeps the second file waiting for
  // as long as the test needs.
  auto first = hub_file("first.bin", pattern_bytes(2 * kMiB), {.stall_after = 1000});
  auto second = hub_file("second.bin", pattern_bytes(2 * kMiB));
  ASSERT_TRUE(download({first, second}));
  ASSERT_TRUE(wait_until([&] { return entry("first.bin").state == DownloadState::downloading; }));
  manager.pause("second.bin");
  EXPECT_EQ(entry("second.bin").state, DownloadState::paused);
  // The paused file may still have its old place in the queue; asking again must bring it back
  // without giving it a second run.
  ASSERT_TRUE(download({second}));  // asked again while still waiting
  // Frees the worker for the second file.
  manager.pause("first.bin");
  wait_done();
  EXPECT_EQ(entry("second.bin").state, DownloadState::completed);
  // One request besides the probe means one fetch; a second run would add another.
  EXPECT_EQ(chunk_ranges("second.bin").size(), 1u);
}

TEST_F(DownloadTest, BusyCountIncludesARunThatIsWindingDown) {
  auto spec = hub_file("busy.bin", pattern_bytes(2 * kMiB));
  // The first latch tells the test that the run has begun, the second holds the run until the test
  // lets it go. The run uses both by reference, so it has to end before they leave scope;
  // wait_done sees to that.
  std::latch entered(1), release(1);
  on_run_start = [&] {
    entered.count_down();
    release.wait();
  };
  ASSERT_TRUE(download({spec}));
  entered.wait();
  EXPECT_EQ(manager.busy_count(), 1u);
  manager.pause("busy.bin");
  // The record changes at once, although the run behind it is still held at the latch.
  EXPECT_EQ(entry("busy.bin").state, DownloadState::paused);
  EXPECT_EQ(manager.busy_count(), 1u);  // its run has not ended yet
  release.count_down();
  wait_done();
  EXPECT_EQ(manager.busy_count(), 0u);
}

// Once a file is verifying, a cancel stops the check but a pause does not:
// the entry stays verifying and ends completed.
TEST_F(DownloadTest, DuringVerificationACancelWinsAndAPauseWaits) {
  const std::string bytes = pattern_bytes(2 * kMiB);
  struct Case {
    std::string name;
    bool cancel;
    DownloadState state;
    bool installed;
  } cases[] = {
      {"cancelled.bin", true, DownloadState::cancelled, false},
      {"paused.bin", false, DownloadState::completed, true},
  };
  for (const auto& c : cases) {
    auto spec = hub_file(c.name, bytes);
    // A map of its own lets the test call the verification step directly and act at an exact
    // moment, which a real transfer would not allow.
    ProgressMap progress(handles::AppHandle{events});
    ASSERT_TRUE(progress.admit_queued({{spec, 0}}, [] { return Status{}; }));
    // The part file is already whole, so no download is needed; the run below can do without a hub
    // address and a client.
    testing::write_test_file(part_path(c.name), bytes);
    StopFlags flags;
    RunContext run{.spec = spec,
                   .models_dir = models,
                   .final_path = final_path(c.name),
                   .part_path = part_path(c.name),
                   .meta_path = meta_path(c.name),
                   .hub_url = "",
                   .token = std::nullopt,
                   .flags = flags,
                   .progress = &progress,
                   .client = nullptr};
    // The user acts while the digest is computed (read from the part file).
    ASSERT_TRUE(verify_and_finalize_download(run, bytes.size(), [&] {
      // Each act has two sides: the record holds the state that is shown, and the flag is what the
      // run is given to learn of the stop.
      if (c.cancel) {
        progress.cancel_entry(c.name);
        flags.cancel->store(true);
      } else {
        progress.pause_entry(c.name);
        flags.pause->store(true);
      }
      return std::optional<std::string>();
    }));
    // The call succeeds in both cases, so a cancel is not reported as an error. State and files
    // tell them apart: cancelled keeps the part file and installs nothing, while the pause has no
    // effect and the file is moved to its final place.
    EXPECT_EQ(progress.find(c.name)->state, c.state) << c.name;
    EXPECT_EQ(fs::exists(final_path(c.name)), c.installed) << c.name;
    EXPECT_EQ(fs::exists(part_path(c.name)), !c.installed) << c.name;
    progress.mark_download_completed(c.name, 5);  // a late completion changes nothing
    EXPECT_EQ(progress.find(c.name)->state, c.state) << c.name;
  }
}

// Percentage, bytes and remaining time say the same thing in every state.
TEST_F(DownloadTest, TheFiguresOfARecordAgree) {
  catalog::ModelFileSpec spec;
  spec.filename = "f.bin";
  // The estimate of 1 MiB must give way to the exact total of 4000 bytes that comes with the
  // resume figures below.
  spec.approx_size_mb = 1;
  ProgressMap progress(handles::AppHandle{events});
  // Queued with a resume record: its bytes out of its exact total.
  ASSERT_TRUE(progress.admit_queued({{spec, 1000, 4000}}, [] { return Status{}; }));
  auto e = *progress.find("f.bin");
  EXPECT_EQ(e.total_bytes, 4000u);
  EXPECT_DOUBLE_EQ(e.percent, 25.0);

  progress.update_stream_progress("f.bin", 2000, 4000);
  EXPECT_DOUBLE_EQ(progress.find("f.bin")->percent, 50.0);
  progress.update_stream_rate("f.bin", 3000, 4000, 75.0, 2000.0, 0);
  // The pause brings a newer count than the last report, 3500 after 3000, so the percentage has to
  // be worked out again: 3500 of 4000 is 87.5. Speed and remaining time no longer apply and are
  // cleared.
  progress.mark_stream_paused("f.bin", 3500);
  e = *progress.find("f.bin");
  EXPECT_EQ(e.downloaded_bytes, 3500u);
  EXPECT_DOUBLE_EQ(e.percent, 87.5);
  EXPECT_EQ(e.eta_secs, std::nullopt);
  EXPECT_DOUBLE_EQ(e.speed_mbps, 0.0);
  // A late rate report does not bring a paused record back to life.
  progress.update_stream_rate("f.bin", 3900, 4000, 97.5, 2000.0, 0);
  EXPECT_EQ(progress.find("f.bin")->downloaded_bytes, 3500u);

  progress.update_stream_progress("f.bin", 3500, 4000);
  // The last 500 bytes were not reported before; entering verification itself sets the count to
  // the total, which gives 100 percent, and leaves the remaining time unset.
  ASSERT_TRUE(progress.mark_download_verifying("f.bin", 4000));
  e = *progress.find("f.bin");
  EXPECT_EQ(e.downloaded_bytes, 4000u);
  EXPECT_EQ(e.total_bytes, 4000u);
  EXPECT_DOUBLE_EQ(e.percent, 100.0);
  EXPECT_EQ(e.eta_secs, std::nullopt);
}

// A running single stream tells how long it has left.
TEST_F(DownloadTest, ARunningSingleStreamHasARemainingTime) {
  auto spec = hub_file("eta.bin", pattern_bytes(6 * kMiB), paced());  // about 2 s
  ASSERT_TRUE(download({spec}));
  wait_done();
  bool with_eta = false;
  // Looks through the recorded events after the end instead of polling the record, so a
  // short-lived estimate is not missed.
  for (const auto& e : events->named(kProgressEvent)) {
    auto value = json::parse(e.payload);
    // Null and 0 do not count: at least one event must promise a second or more, which a transfer
    // of about two seconds leaves room for.
    if (value && value->find("state")->as_string() == "downloading" &&
        !value->find("etaSecs")->is_null() && value->find("etaSecs")->as_u64().value_or(0) >= 1)
      with_eta = true;
  }
  EXPECT_TRUE(with_eta);
  EXPECT_EQ(entry("eta.bin").state, DownloadState::completed);
}

TEST(DownloadProgressJson, AllTenKeysInOrder) {
  DownloadProgress p{.filename = "a",
                     .display_name = "A",
                     .subfolder = "vae",
                     .state = DownloadState::completed,
                     .downloaded_bytes = 5,
                     .total_bytes = 5,
                     .percent = 100.0,
                     .speed_mbps = 0.0,
                     .eta_secs = 0,
                     .error = std::nullopt};
  // Compared as text, so key names, key order and number form are all fixed: a remaining time of 0
  // stays 0, a missing error is written as null, and 100 percent keeps its decimal.
  EXPECT_EQ(
      json::to_compact(p),
      R"({"filename":"a","displayName":"A","subfolder":"vae","state":"completed","downloadedBytes":5,)"
      R"("totalBytes":5,"percent":100.0,"speedMbps":0.0,"etaSecs":0,"error":null})");
}

TEST(DownloadErrors, SignedQueriesAreRemovedFromShownTexts) {
  // Only the part from the question mark to the next blank is cut; the host, the path and the
  // words after the address stay readable.
  EXPECT_EQ(net::without_url_queries(
                "Chunk 3 network error: https://cdn.example/f.bin?X-Amz-Signature=abc failed"),
            "Chunk 3 network error: https://cdn.example/f.bin failed");
  EXPECT_EQ(net::without_url_queries("no address here"), "no address here");
  // Such names become parts of paths, so separators, the parent folder and the empty name are
  // refused, while a dot inside a name is fine.
  EXPECT_FALSE(is_plain_name("../x"));
  EXPECT_FALSE(is_plain_name(".."));
  EXPECT_FALSE(is_plain_name("a/b"));
  EXPECT_FALSE(is_plain_name(""));
  EXPECT_TRUE(is_plain_name("model.safetensors"));
}

}  // namespace
}  // namespace zorvane::downloads

namespace zorvane::downloads {
namespace {

TEST_F(DownloadTest, NoQueuedFileIsStrandedWhileTheWorkerEnds) {
  std::vector<catalog::ModelFileSpec> specs;
  // 1100000 bytes keep each download short and on the single-stream path, so the worker often runs
  // out of files.
  for (int i = 0; i < 30; ++i)
    specs.push_back(hub_file("n" + std::to_string(i), pattern_bytes(1100000, i)));
  {
    std::vector<std::jthread> callers;
    for (int t = 0; t < 3; ++t)
      callers.emplace_back([&, t] {
        // Each caller takes every third file, the second one 1, 4, 7 and so on, so no file is
        // asked for twice and no later request can rescue a forgotten one.
        for (int i = t; i < 30; i += 3) {
          (void)download({specs[i]});
          // Waits of 0 to 1800 microseconds shift the requests against the worker, so that some
          // may arrive just as it finds its queue empty and ends.
          std::this_thread::sleep_for(std::chrono::microseconds(300 * (i % 7)));
        }
      });
  }
  // Asks for the completed state of each file, since a stranded one would stay queued and let this
  // time out.
  EXPECT_TRUE(wait_until([&] {
    return std::ranges::all_of(
        specs, [&](const auto& s) { return entry(s.filename).state == DownloadState::completed; });
  }));
}

// Something standing in the way of a file the download must write.
TEST_F(DownloadTest, FileSystemFailuresNameWhatFailed) {
  const std::string big = pattern_bytes(17 * kMiB), small = pattern_bytes(2 * kMiB);
  auto blocked_part = hub_file("blocked-part", big);
  // A folder with something in it stands where the part file belongs, so it cannot be opened for
  // writing.
  fs::create_directories(part_path("blocked-part") / "x");
  auto blocked_final = hub_file("blocked-final", small);
  // Here the fetch itself succeeds and the failure comes only when the finished file is moved into
  // place.
  fs::create_directories(final_path("blocked-final") / "x");
  ASSERT_TRUE(download({blocked_part, blocked_final}));
  wait_done();
  EXPECT_EQ(entry("blocked-part").error, "Cannot create .part file: Is a directory");
  // Finding the prefix at position 0 means that the text starts with it; what follows comes from
  // the system and is left open.
  EXPECT_EQ(entry("blocked-final").error.value_or("").rfind("Failed finalizing model file: ", 0),
            0u)
      << entry("blocked-final").error.value_or("");

  // A plain file in place of the models folder makes creating subfolders fail, so the call itself
  // is refused instead of a record turning to failed.
  testing::write_test_file(temp.path() / "not-a-folder", "x");
  auto refused = manager.download_models_with_progress(
      {blocked_final}, temp.path() / "not-a-folder", handles::AppHandle{events});
  ASSERT_FALSE(refused);
  // The folder named is not the spec's own "vae": the call sets up other model subfolders too, and
  // the error tells which one failed.
  EXPECT_EQ(refused.error().rfind("Failed creating subfolder diffusion_models: ", 0), 0u)
      << refused.error();
}

}  // namespace
}  // namespace zorvane::downloads
