/*
 * Installs small zip archives into a temporary engines folder and checks the build folder, the
 * active_engines.json registry and the error texts. An install unpacks into a work folder named
 * .tmp-install, moves an existing build aside as .tmp-old, renames the new one into place and
 * records it as active. The tests break this sequence at different points and expect the earlier
 * build and registry to survive. Renaming and sleeping are passed in as options, so busy folders
 * can be played out without real waiting.
 */
#include "installer/archive_install.h"

#include <gtest/gtest.h>

#include <set>

#include "engine/manager.h"
#include "support/files.h"
#include "support/temp_dir.h"
#include "support/zip_writer.h"

namespace zorvane::installer {
namespace {

using testing::TempDir;
using testing::ZipEntrySpec;

// The default binary name is in lower case while engine_zip stores "Pellum", so these installs
// also depend on the program being found whatever its case.
catalog::EngineArtifact artifact(std::string version, std::string binary = "pellum") {
  catalog::EngineArtifact a;
  a.version = std::move(version);
  a.binary_rel_path = std::move(binary);
  return a;
}

// Comparing the full set of names, in no particular directory order, also reveals any work folder
// left behind.
std::set<std::string> names_in(const fs::path& dir) {
  std::set<std::string> out;
  for (const auto& e : fs::directory_iterator(dir)) out.insert(e.path().filename().string());
  return out;
}

class ArchiveInstall : public ::testing::Test {
 protected:
  fs::path engines() const { return dir_.path() / "engines"; }
  // The counter gives each archive a fresh name, a0.zip, then a1.zip. They lie beside the engines
  // folder and not in it, so they never show up in names_in(engines()).
  fs::path zip(const std::vector<ZipEntrySpec>& entries) {
    const fs::path path = dir_.path() / ("a" + std::to_string(n_++) + ".zip");
    testing::write_zip(path, entries);
    return path;
  }
  // The marker ends up in the program's text, which lets a test tell which archive the build on
  // disk came from.
  fs::path engine_zip(const std::string& marker) {
    return zip({{.name = "pellum-linux/bin/Pellum", .data = "#!/bin/sh\n# " + marker},
                {.name = "pellum-linux/bin/libpellum.so", .data = marker}});
  }
  Result<fs::path> install(const std::string& version, const fs::path& archive,
                           const ArchiveInstallOptions& options = {}) {
    return install_engine_archive("pellum", artifact(version), archive, engines(), options);
  }

  TempDir dir_;
  int n_ = 0;
};

TEST_F(ArchiveInstall, InstallsTheProgramFoundAtAnyDepthAndRecordsItActive) {
  auto program = install("0.5.25", engine_zip("one"));
  ASSERT_TRUE(program) << program.error();
  EXPECT_EQ(*program, engines() / "pellum-0.5.25/pellum-linux/bin/Pellum");
  // The zip entries above set no mode, yet the installed program must be executable.
  EXPECT_EQ(::access(program->c_str(), X_OK), 0);
  EXPECT_EQ(names_in(engines()), (std::set<std::string>{"pellum-0.5.25", "active_engines.json"}));
  EXPECT_EQ(engine::read_active_engines(engines()).active_pellum_version, "0.5.25");
}

TEST_F(ArchiveInstall, RegistryKeepsThePreviousBuildForRollback) {
  ASSERT_TRUE(install("0.5.25", engine_zip("one")));
  ASSERT_TRUE(install("0.5.26", engine_zip("two")));
  auto state = engine::read_active_engines(engines());
  EXPECT_EQ(state.active_pellum_version, "0.5.26");
  EXPECT_EQ(state.previous_pellum_version, "0.5.25");
  EXPECT_TRUE(fs::exists(engines() / "pellum-0.5.25"));

  // The same version again keeps the previous one; ffmpeg touches neither.
  ASSERT_TRUE(install("0.5.26", engine_zip("three")));
  ASSERT_TRUE(install_engine_archive("ffmpeg", artifact("9.1", "ffmpeg"),
                                     zip({{.name = "ffmpeg", .data = "f"}}), engines()));
  state = engine::read_active_engines(engines());
  // The fields are the active pellum, the previous pellum and the active ffmpeg. Had the repeated
  // install recorded the version it replaced, the previous one would now read 0.5.26 and the way
  // back to 0.5.25 would be lost.
  EXPECT_EQ(state, (engine::EngineRegistryState{"0.5.26", "0.5.25", "9.1"}));
  EXPECT_EQ(testing::read_test_file(engines() / "pellum-0.5.26/pellum-linux/bin/Pellum"),
            "#!/bin/sh\n# three");

  // No active version but a recorded previous one: the previous is cleared.
  ASSERT_TRUE(engine::write_active_engines(engines(), {std::nullopt, "0.5.25", "9.1"}));
  ASSERT_TRUE(install("0.5.26", engine_zip("four")));
  EXPECT_EQ(engine::read_active_engines(engines()),
            (engine::EngineRegistryState{"0.5.26", std::nullopt, "9.1"}));
}

TEST_F(ArchiveInstall, FailedArchivesLeaveTheInstalledBuildAsItWas) {
  ASSERT_TRUE(install("0.5.25", engine_zip("good")));
  const fs::path program = engines() / "pellum-0.5.25/pellum-linux/bin/Pellum";
  const std::string payload(5000, 'p');
  // Method 8 is deflate. Keeping a third of the stream makes it stop before its end, while the
  // entry still describes the full 5000 bytes.
  std::string cut = testing::zip_compress(8, payload);
  cut.resize(cut.size() / 3);
  testing::write_test_file(dir_.path() / "text.zip", "this is not a zip archive but a text");
  // In the CRC case the program comes first and the damaged entry second, so finding the program
  // is not enough: one bad entry must discard the whole archive.
  const std::vector<std::pair<fs::path, std::string>> cases = {
      {zip({{.name = "readme", .data = "no program"}}),
       "Extracted archive did not contain expected binary pellum"},
      {dir_.path() / "text.zip",
       "Invalid zip archive: no end of central directory record was found"},
      {zip({{.name = "pellum", .data = "x"}, {.name = "lib", .data = payload, .crc = 7}}),
       "Zip entry lib: CRC-32 mismatch"},
      {zip({{.name = "pellum", .data = payload, .method = 8, .compressed = cut}}),
       "Zip entry pellum: the compressed data ends early"},
      {dir_.path() / "missing.zip", "No such file or directory"},
  };
  // Each case reinstalls the version already present, so a build folder replaced too early would
  // show as a changed program.
  for (const auto& [archive, error] : cases) {
    EXPECT_EQ(install("0.5.25", archive).error(), error);
    EXPECT_EQ(names_in(engines()), (std::set<std::string>{"pellum-0.5.25", "active_engines.json"}));
    EXPECT_EQ(testing::read_test_file(program), "#!/bin/sh\n# good");
  }
}

TEST_F(ArchiveInstall, RemovesLeftoversAndRepairsAnInterruptedSwap) {
  // A crash between the two renames of a reinstall left only the old
  // folder, plus work folders of earlier attempts.
  testing::write_test_file(engines() / "pellum-0.5.25.tmp-old/bin/pellum", "saved");
  testing::write_test_file(engines() / "pellum-0.5.25.tmp-install/x", "left");
  testing::write_test_file(engines() / "pellum-0.5.25.tmp-install-1/x", "left");
  testing::write_test_file(engines() / "pellum-0.5.24/bin/pellum", "other version");

  // Even an install that fails brings the build folder back first.
  EXPECT_FALSE(install("0.5.25", zip({{.name = "readme", .data = "no program"}})));
  // There is no active_engines.json: bringing the old folder back does not touch the registry, and
  // the failed install records nothing. The build of the other version is left alone.
  EXPECT_EQ(names_in(engines()), (std::set<std::string>{"pellum-0.5.25", "pellum-0.5.24"}));
  EXPECT_EQ(testing::read_test_file(engines() / "pellum-0.5.25/bin/pellum"), "saved");
}

TEST_F(ArchiveInstall, BusyFolderIsRetriedForAboutTwentyFiveSecondsThenLeftInPlace) {
  ASSERT_TRUE(install("0.5.25", engine_zip("good")));
  const fs::path build = engines() / "pellum-0.5.25";
  int tries = 0;
  std::chrono::milliseconds slept(0);
  ArchiveInstallOptions options;
  // The real steps are kept so that renames the test does not intercept still happen on disk.
  auto real = system_rename_steps();
  options.rename.rename = [&](const fs::path& from, const fs::path& to) {
    // Moving the build aside is the rename that starts from this folder. The comma expression
    // counts the try and then returns the error number.
    if (from == build) return ++tries, EBUSY;
    return real.rename(from, to);
  };
  // Adds up the pauses instead of sleeping, so the total of 25100 ms is checked without waiting
  // for it.
  options.rename.sleep = [&](std::chrono::milliseconds d) { slept += d; };

  auto result = install("0.5.25", engine_zip("new"), options);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "Cannot replace " + build.string() +
                                " (is a file in it in use?): Device or resource busy");
  EXPECT_EQ(tries, 17);
  EXPECT_EQ(slept, std::chrono::milliseconds(25100));
  EXPECT_EQ(names_in(engines()), (std::set<std::string>{"pellum-0.5.25", "active_engines.json"}));

  // A failure that means something else is not retried, and the build folder
  // already moved aside comes back.
  tries = 0;
  options.rename.rename = [&](const fs::path& from, const fs::path& to) {
    // Matching the source as well as the target matters: moving the old build back also ends at
    // this path, and it must be let through for the restore to work.
    if (to == build && from.filename() == "pellum-0.5.25.tmp-install") return ++tries, EXDEV;
    return real.rename(from, to);
  };
  result = install("0.5.25", engine_zip("new"), options);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(),
            "Cannot move the new engine into " + build.string() + ": Invalid cross-device link");
  EXPECT_EQ(tries, 1);
  EXPECT_EQ(names_in(engines()), (std::set<std::string>{"pellum-0.5.25", "active_engines.json"}));
  EXPECT_EQ(testing::read_test_file(build / "pellum-linux/bin/Pellum"), "#!/bin/sh\n# good");
}

// The version becomes part of a folder name, so one with a slash is refused before it can act as a
// path.
TEST_F(ArchiveInstall, VersionThatWouldLeaveTheEnginesFolderIsRefused) {
  auto result = install("../../evil", engine_zip("x"));
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(),
            "Invalid pellum version ../../evil: only letters, digits, \".\", \"+\" and \"-\" may "
            "name an install folder");
  EXPECT_FALSE(fs::exists(dir_.path() / "evil"));
}

}  // namespace
}  // namespace zorvane::installer
