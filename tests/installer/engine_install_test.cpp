/*
 * Runs whole engine installs against a loopback HTTP server and checks the returned status, the
 * progress events, the files left on disk and the release of locks. The fixture builds a catalogue
 * whose archives point at that server and hands it to run_engine_install through a context of
 * callbacks. An install passes its refusal checks, picks a variant for the driver, downloads to a
 * .zip.part file, verifies the digest, extracts and records the build. Tests change the catalogue,
 * the served resource or the context between runs, and most end by checking that nothing is still
 * held.
 */
#include "installer/engine_install.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <fmt/format.h>

#include <mutex>
#include <thread>

#include "catalog/embedded_manifest.h"
#include "support/files.h"
#include "support/loopback_server.h"
#include "support/small_volume.h"
#include "support/temp_dir.h"
#include "support/zip_writer.h"

namespace zorvane::installer {
namespace {

using testing::LoopbackServer;
using testing::Resource;
using testing::TempDir;

// Gives lower-case hex. The two-digit format keeps leading zeros, so a byte of 10 becomes "0a" and
// a digest is always 64 characters long.
std::string sha256_of(const std::string& bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr);
  std::string hex;
  for (unsigned int i = 0; i < length; ++i) hex += fmt::format("{:02x}", digest[i]);
  return hex;
}

std::string upper(std::string s) {
  // toupper is undefined for negative values, which a plain char can hold, hence the cast to
  // unsigned char first.
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

// Tests call this again with the same marker to work out the expected size and digest, so equal
// markers must give equal bytes.
std::string engine_zip(const std::string& marker) {
  return testing::build_zip({{.name = "pellum-linux/bin/pellum", .data = "#!/bin/sh\n# " + marker},
                             {.name = "pellum-linux/README", .data = std::string(200000, 'r')}});
}

// The callbacks in context_ capture the fixture and read its members when they are called, so a
// test can change catalog_ or cuda_ after construction and the next install sees it. mutex_ guards
// the catalogue and the events, which an install may touch from another thread.
class EngineInstall : public ::testing::Test {
 protected:
  EngineInstall() {
    catalog_ = catalog::build_embedded_manifest();
    set_pellum("0.5.25", engine_zip("cu128"), engine_zip("cu134"));
    const std::string ffmpeg = testing::build_zip({{.name = "bin/ffmpeg", .data = "#!/bin/sh\n"}});
    server_.serve("/ffmpeg.zip", {.body = ffmpeg});
    // A release manifest that offers a Linux ffmpeg build.
    catalog_.engines.ffmpeg.version = "9.1";
    catalog_.engines.ffmpeg.url = server_.url("/ffmpeg.zip");
    catalog_.engines.ffmpeg.sha256 = sha256_of(ffmpeg);

    // Holds the names of the engines being installed. It is shared with the install lock, which is
    // how a second install of the same engine is noticed.
    context_.installing_engines = std::make_shared<engine::InstallingEngines>();
    context_.engines_dir = [this]() -> Result<fs::path> { return engines(); };
    // Returns a copy made under the lock, so an install works on its own catalogue while a test
    // edits the original.
    context_.catalog = [this]() -> Result<catalog::RemoteManifest> {
      std::lock_guard hold(mutex_);
      return catalog_;
    };
    context_.app_version = "0.4.0";
    context_.on_progress = [this](const EngineInstallProgress& p) {
      std::lock_guard hold(mutex_);
      // Events are stored as compact JSON, so the tests pin field names, order and number format
      // as well as the values.
      events_.push_back(json::to_compact(p));
    };
    context_.detect_gpu = [this] {
      system::GpuInfo gpu;
      // cuda_ is empty unless a test sets it, and the cu128 build is then the one installed.
      gpu.cuda_driver_version = cuda_;
      return gpu;
    };
  }

  // Both variants of one version, served with their digests.
  void set_pellum(const std::string& version, const std::string& cu128, const std::string& cu134) {
    std::lock_guard hold(mutex_);
    auto& p = catalog_.engines.pellum;
    p.version = version;
    server_.serve("/" + version + "/cu128.zip", {.body = cu128});
    server_.serve("/" + version + "/cu134.zip", {.body = cu134});
    // The order is relied on: variant(1) in the tests means cu128. With a driver version of "12.8"
    // the entry carrying 12 is taken and the one carrying 13 is passed over.
    p.variants = {{"cu134", server_.url("/" + version + "/cu134.zip"), sha256_of(cu134), 13},
                  {"cu128", server_.url("/" + version + "/cu128.zip"), sha256_of(cu128), 12}};
  }
  // Takes no lock, so use it while no install is running. The reference points into the vector
  // that set_pellum replaces, so fetch it again after that call.
  catalog::EngineVariant& variant(std::size_t i) { return catalog_.engines.pellum.variants[i]; }

  fs::path engines() const { return dir_.path() / "engines"; }
  // A sparse terabyte: served, a body that never ends.
  fs::path endless_file() const {
    const fs::path path = dir_.path() / "endless";
    testing::write_test_file(path, "");
    // The hole takes almost no disk space. The ull suffix is needed because 1 << 40 does not fit
    // an int.
    fs::resize_file(path, 1ull << 40);
    return path;
  }
  std::vector<std::string> events() {
    std::lock_guard hold(mutex_);
    return events_;
  }
  // Has to hold after failures as well as successes. A count left behind would go on being
  // reported as active work, and a name left behind would make the next install answer that one is
  // already running.
  void expect_released() {
    EXPECT_EQ(context_.gate.engine_installs->load(), 0u);
    EXPECT_TRUE(context_.installing_engines->lock_ignoring_poison()->empty());
  }

  TempDir dir_;
  LoopbackServer server_;
  std::mutex mutex_;
  catalog::RemoteManifest catalog_;
  std::optional<std::string> cuda_;
  std::vector<std::string> events_;
  EngineInstallContext context_;
};

TEST_F(EngineInstall, DownloadsTheDriversVariantAndReportsEachStageInOrder) {
  // The context gets a bare pointer, so the pool must stay alive until the install returns.
  const auto blocking = runtime::make_blocking_pool();
  context_.blocking_pool = blocking.get();
  cuda_ = "12.8";
  variant(1).sha256 = upper(*variant(1).sha256);  // capitals match too

  auto status = run_engine_install("pellum", context_);
  ASSERT_TRUE(status) << status.error();
  EXPECT_TRUE(status->pellum_installed);
  EXPECT_EQ(status->pellum_version, "0.5.25");
  EXPECT_EQ(status->pellum_path, (engines() / "pellum-0.5.25/pellum-linux/bin/pellum").string());
  EXPECT_EQ(testing::read_test_file(engines() / "pellum-0.5.25/pellum-linux/bin/pellum"),
            "#!/bin/sh\n# cu128");
  // The other variant was not even requested.
  EXPECT_EQ(server_.count("/0.5.25/cu134.zip"), 0);
  EXPECT_FALSE(fs::exists(engines() / "pellum-0.5.25.zip.part"));
  expect_released();

  const auto total = engine_zip("cu128").size();
  const auto seen = events();
  ASSERT_GE(seen.size(), 5u);
  EXPECT_EQ(
      seen.front(),
      R"({"engine":"pellum","stage":"downloading","downloadedBytes":0,"totalBytes":null,"percent":0.0})");
  // Skips the first event and the last three, which are compared exactly. With five events it
  // checks index 1 alone, the final downloading one. Writing i + 3 < size avoids an unsigned
  // subtraction that could wrap.
  for (std::size_t i = 1; i + 3 < seen.size(); ++i) {
    EXPECT_TRUE(seen[i].starts_with(R"({"engine":"pellum","stage":"downloading")")) << seen[i];
  }
  // The doubled brace is an escape and prints as one. From the last downloading event on, all
  // stages repeat the full byte count and 100 percent.
  const std::string tail =
      fmt::format(R"("downloadedBytes":{},"totalBytes":{},"percent":100.0}})", total, total);
  EXPECT_EQ(seen[seen.size() - 4], R"({"engine":"pellum","stage":"downloading",)" + tail);
  EXPECT_EQ(seen[seen.size() - 3], R"({"engine":"pellum","stage":"verifying",)" + tail);
  EXPECT_EQ(seen[seen.size() - 2], R"({"engine":"pellum","stage":"extracting",)" + tail);
  EXPECT_EQ(seen[seen.size() - 1], R"({"engine":"pellum","stage":"complete",)" + tail);
}

TEST_F(EngineInstall, WrongDigestIsRefusedAndTheArchiveRemoved) {
  // As long as a real digest, so it is refused for its value and not for its length.
  variant(1).sha256 = std::string(64, 'a');
  auto status = run_engine_install("pellum", context_);
  ASSERT_FALSE(status);
  EXPECT_EQ(status.error(), "SHA256 mismatch for pellum: expected " + std::string(64, 'a') +
                                ", got " + sha256_of(engine_zip("cu128")));
  EXPECT_FALSE(fs::exists(engines() / "pellum-0.5.25.zip.part"));
  EXPECT_FALSE(fs::exists(engines() / "pellum-0.5.25"));
  // Verifying is the last stage reported: a failure sends no event of its own and is told by the
  // returned error.
  EXPECT_TRUE(events().back().starts_with(R"({"engine":"pellum","stage":"verifying")"));
  expect_released();
}

TEST_F(EngineInstall, DownloadFailuresAnswerTheirTexts) {
  const std::string archive = engine_zip("x");
  struct Case {
    Resource resource;
    std::string error;
    bool part_left;
  };
  std::vector<Case> cases;
  cases.push_back({{.status = 404}, "Download failed for pellum: HTTP 404 Not Found", false});
  cases.push_back(
      {{.status = 599}, "Download failed for pellum: HTTP 599 <unknown status code>", false});
  cases.push_back({{.body = archive, .cut_after = 1000}, "Download stream error: ", false});
  for (auto& c : cases) {
    server_.serve("/0.5.25/cu128.zip", c.resource);
    auto status = run_engine_install("pellum", context_);
    ASSERT_FALSE(status);
    // Only the beginning is compared, since a stream error goes on with details of the broken
    // transfer.
    EXPECT_TRUE(status.error().starts_with(c.error)) << status.error();
    EXPECT_EQ(fs::exists(engines() / "pellum-0.5.25.zip.part"), c.part_left) << c.error;
    fs::remove(engines() / "pellum-0.5.25.zip.part");
  }
  // Nothing is expected to listen on this port, so the request fails before there is any HTTP
  // status, which has a text of its own.
  variant(1).url = "http://127.0.0.1:1/none.zip";
  auto status = run_engine_install("pellum", context_);
  ASSERT_FALSE(status);
  EXPECT_TRUE(status.error().starts_with("Download request failed for pellum: ")) << status.error();
  expect_released();
}

TEST_F(EngineInstall, OversizedOrEndlessArchivesStopAtTheBoundAndLeaveNoPart) {
  const fs::path endless = endless_file();
  context_.max_archive_bytes = 1 << 20;
  const std::string stopped =
      "The pellum archive is larger than 1 MiB, so its download was stopped; the download "
      "address may be wrong";
  // The first body comes without a length, so the limit can be noticed only by counting what
  // arrives. The second is 1048577 bytes, one more than the limit.
  for (const Resource& resource : {Resource{.file = endless, .omit_length = true},
                                   Resource{.body = std::string((1 << 20) + 1, 'x')}}) {
    server_.serve("/0.5.25/cu128.zip", resource);
    auto status = run_engine_install("pellum", context_);
    ASSERT_FALSE(status);
    EXPECT_EQ(status.error(), stopped);
    EXPECT_FALSE(fs::exists(engines() / "pellum-0.5.25.zip.part"));
    expect_released();
  }
}

TEST_F(EngineInstall, FullVolumeLeavesItsSpaceFree) {
  testing::SmallVolume volume(dir_.path() / "small", "512k");
  // Mounting needs rights that a test machine may not grant, so the test is skipped there and does
  // not fail.
  if (!volume.mounted()) GTEST_SKIP() << "cannot mount a tmpfs here";
  const fs::path small_engines = dir_.path() / "small" / "engines";
  context_.engines_dir = [&]() -> Result<fs::path> { return small_engines; };
  // The text names the file and its folder, and the room needed when the
  // server said how much it sends.
  const fs::path big = dir_.path() / "big";
  testing::sparse_test_file(big, 3u << 20);
  // The free space left varies from run to run, so the pattern accepts any figure in B or KB.
  const std::string where = " in " + small_engines.string() + " \\([0-9.]+ (B|KB) free\\)";
  // With a length of 3 MiB announced, the text can say how much room is needed. Without one it can
  // say just that the file does not fit.
  for (const auto& [served, text] :
       {std::pair{testing::Resource{.file = big},
                  "pellum-0\\.5\\.25\\.zip\\.part needs 3\\.0 MB" + where},
        std::pair{testing::Resource{.file = endless_file(), .omit_length = true},
                  "pellum-0\\.5\\.25\\.zip\\.part does not fit" + where}}) {
    server_.serve("/0.5.25/cu128.zip", served);
    auto status = run_engine_install("pellum", context_);
    ASSERT_FALSE(status);
    EXPECT_THAT(status.error(), ::testing::MatchesRegex("No space left on device: " + text));
    // The folder itself remains but the partial download is gone, so the failed attempt gives its
    // space back.
    EXPECT_TRUE(fs::is_empty(small_engines));
    expect_released();
  }
}

TEST_F(EngineInstall, LeftoversOfAKilledInstallOfAnyVersionAreCleared) {
  const std::vector<std::string> cleared = {
      "pellum-0.5.20.tmp-install", "pellum-0.5.20.tmp-install-2", "pellum-0.5.25.tmp-install"};
  // A .tmp-old folder may be the sole copy of a build whose swap was interrupted, so it must
  // survive. The others belong to another engine, merely begin like a work folder, or are an
  // installed build.
  const std::vector<std::string> kept = {"pellum-0.5.20.tmp-old", "ffmpeg-7.1.tmp-install",
                                         "pellum-0.5.20.tmp-installer", "pellum-0.5.20"};
  for (const auto& name : cleared) testing::write_test_file(engines() / name / "lib.so", "x");
  testing::write_test_file(engines() / "pellum-0.4.0.zip.part", "part");
  for (const auto& name : kept) testing::write_test_file(engines() / name / "lib.so", "x");
  ASSERT_TRUE(run_engine_install("pellum", context_));
  EXPECT_FALSE(fs::exists(engines() / "pellum-0.4.0.zip.part"));
  for (const auto& name : cleared) EXPECT_FALSE(fs::exists(engines() / name)) << name;
  for (const auto& name : kept) EXPECT_TRUE(fs::exists(engines() / name)) << name;
}

TEST_F(EngineInstall, WithoutContentLengthTheDownloadReportsNoTotal) {
  server_.serve("/0.5.25/cu128.zip", {.body = engine_zip("cu128"), .omit_length = true});
  ASSERT_TRUE(run_engine_install("pellum", context_));
  const auto seen = events();
  const auto total = engine_zip("cu128").size();
  // Covers all events but the last three. With no total there is nothing to compute a percentage
  // from, so it stays at 0.0 until the final event reports 100.0.
  for (std::size_t i = 0; i + 3 < seen.size(); ++i) {
    EXPECT_TRUE(seen[i].ends_with(R"("totalBytes":null,"percent":0.0})")) << seen[i];
  }
  EXPECT_EQ(
      seen.back(),
      fmt::format(
          R"({{"engine":"pellum","stage":"complete","downloadedBytes":{},"totalBytes":null,"percent":100.0}})",
          total));
}

TEST_F(EngineInstall, ArchiveWithoutDigestIsTakenOnlyOverHttps) {
  variant(1).sha256 = std::nullopt;
  // This digest does match the served archive, so the refusal proves that the engine-wide value is
  // not used for a variant that lacks its own.
  catalog_.engines.pellum.sha256 = sha256_of(engine_zip("cu128"));  // never stands in
  auto status = run_engine_install("pellum", context_);
  ASSERT_FALSE(status);
  EXPECT_EQ(status.error(), "The pellum archive " + variant(1).url +
                                " has no SHA-256 digest in the catalogue and is not served over "
                                "HTTPS, so it was not installed.");
  // The refusal comes before the archive is requested at all.
  EXPECT_EQ(server_.count("/0.5.25/cu128.zip"), 0);
  expect_released();
}

TEST_F(EngineInstall, RefusalsComeBeforeAnyDownloadOrEvent) {
  context_.gate.models_relocating->store(true);
  EXPECT_EQ(run_engine_install("pellum", context_).error(), handles::kModelsMovingText);
  context_.gate.models_relocating->store(false);

  // Engine names are matched exactly, capitals included.
  EXPECT_EQ(run_engine_install("Pellum", context_).error(), "Unknown engine: Pellum");
  {
    // The built-in catalogue offers no ffmpeg build: nothing is fetched.
    std::lock_guard hold(mutex_);
    catalog_.engines.ffmpeg = catalog::build_embedded_manifest().engines.ffmpeg;
  }
  EXPECT_EQ(run_engine_install("ffmpeg", context_).error(),
            "No managed ffmpeg build is offered for Linux. Install the system's ffmpeg (sudo apt "
            "install ffmpeg) and check again.");
  EXPECT_EQ(server_.count("/ffmpeg.zip"), 0);
  context_.app_version = "2.1.0";
  EXPECT_EQ(run_engine_install("pellum", context_).error(),
            "Pinned pellum 0.5.25 is incompatible with app version 2.1.0. Please update the app "
            "first.");
  // Restored because the installs further down must pass the version check again.
  context_.app_version = "0.4.0";
  {
    // Holding the lock plays an install in progress. It is given back at the end of the block,
    // which the release check and the real install below rely on.
    auto held = engine::acquire_install_lock(context_.installing_engines, "pellum");
    EXPECT_EQ(run_engine_install("pellum", context_).error(),
              "An install of pellum is already running");
  }
  EXPECT_TRUE(events().empty());
  expect_released();

  ASSERT_TRUE(run_engine_install("pellum", context_));
  // Cleared so that the check after the repeated install sees that attempt alone.
  events_.clear();
  EXPECT_EQ(run_engine_install("pellum", context_).error(), "pellum 0.5.25 is already up to date");
  EXPECT_TRUE(events().empty());
}

TEST_F(EngineInstall, SecondInstallKeepsTheFirstForRollback) {
  ASSERT_TRUE(run_engine_install("pellum", context_));
  set_pellum("0.5.26", engine_zip("new"), engine_zip("new134"));
  auto status = run_engine_install("pellum", context_);
  ASSERT_TRUE(status) << status.error();
  EXPECT_EQ(status->pellum_version, "0.5.26");
  EXPECT_EQ(status->pellum_can_rollback_to, "0.5.25");
  // Rolling back makes the recorded previous version active again. The status is then built afresh
  // from the folder to show that the switch was saved.
  EXPECT_EQ(engine::rollback_engine(engines(), catalog_.engines), "0.5.25");
  EXPECT_EQ(engine::build_engine_status(engines(), catalog_, "0.4.0").pellum_version, "0.5.25");
}

TEST_F(EngineInstall, AnInstallOfTheOtherEngineRunsBesideAStalledOne) {
  // The server sends 100 bytes and then holds the connection, which keeps the first install in its
  // download for as long as the test needs.
  server_.serve("/0.5.25/cu128.zip", {.body = engine_zip("cu128"), .stall_after = 100});
  std::optional<Result<engine::EngineStatus>> first;
  // The two waits that follow make sure the install has registered its name and reached the
  // server. Without them the refusal below could be asked for too early, or the resource replaced
  // before the stalled one was requested.
  std::thread pellum([&] { first = run_engine_install("pellum", context_); });
  while (context_.installing_engines->lock_ignoring_poison()->empty()) std::this_thread::yield();
  while (server_.count("/0.5.25/cu128.zip") == 0) std::this_thread::yield();

  EXPECT_EQ(run_engine_install("pellum", context_).error(),
            "An install of pellum is already running");
  auto ffmpeg = run_engine_install("ffmpeg", context_);
  ASSERT_TRUE(ffmpeg) << ffmpeg.error();
  EXPECT_EQ(ffmpeg->ffmpeg_version, "9.1");

  // The full archive is put in place before the stall is released, so the later attempt gets a
  // complete body.
  server_.serve("/0.5.25/cu128.zip", {.body = engine_zip("cu128")});
  server_.release_stalls();
  // The thread writes first without a lock, so it may be read only after the join.
  pellum.join();
  // The stalled answer ended short; a new attempt then goes through and
  // keeps the ffmpeg entry that was recorded meanwhile.
  ASSERT_TRUE(first && !*first);
  ASSERT_TRUE(run_engine_install("pellum", context_));
  // Recording pellum must keep what is in the registry at that moment. Writing back a state read
  // before ffmpeg finished would lose its 9.1.
  const auto registry = engine::read_active_engines(engines());
  EXPECT_EQ(registry.active_pellum_version, "0.5.25");
  EXPECT_EQ(registry.active_ffmpeg_version, "9.1");
  expect_released();
}

}  // namespace
}  // namespace zorvane::installer
