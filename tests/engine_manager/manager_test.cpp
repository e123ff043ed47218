/*
 * Exercises the engine manager against a temporary engines folder: which version the registry file
 * names, which program is found for it, and what status, rollback and locking make of the two.
 * Folder tests share one fixture and follow one path: plant builds and registry text on disk, call
 * a manager function, then check its result or read the registry back. The folder, PATH and the
 * catalogue copy are all inputs to a status, so a test changes one of them and asks again. The
 * plain tests cover the version, variant and lock rules, which need no folder.
 */
#include "engine/manager.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <fstream>
#include <thread>

#include "catalog/embedded_manifest.h"
#include "config/atomic_save.h"
#include "support/files.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace zorvane::engine {
namespace {

using testing::ScopedEnv;
using testing::TempDir;

// The owner's permission bits are added only after the bytes are written. The flag matters: the
// PATH test plants a file without it and expects the lookup to pass it over.
void write_file(const fs::path& path, std::string_view bytes = "x", bool executable = false) {
  testing::write_test_file(path, bytes);
  if (executable) fs::permissions(path, fs::perms::owner_all, fs::perm_options::add);
}

std::string read_file(const fs::path& path) { return testing::read_test_file(path); }

// GoogleTest builds a new fixture object for each test, so edits to catalog_ and planted files do
// not carry over to the next one.
class EnginesFolder : public ::testing::Test {
 protected:
  void SetUp() override {
    catalog_ = catalog::build_embedded_manifest();
    // No ffmpeg from the machine unless a test puts one on PATH.
    env_.set("PATH", (tmp_.path() / "empty-path").string());
  }
  const fs::path& dir() const { return tmp_.path(); }
  const catalog::EngineCatalog& engines() const { return catalog_.engines; }
  // Writes the raw text directly, not through write_active_engines, so that broken or oddly
  // formatted registries can be planted. The whole file is replaced: a key left out of the new
  // text is gone.
  void registry(std::string_view text) { write_file(dir() / "active_engines.json", text); }
  // The build argument is the folder name, engine and version joined, as in "pellum-0.5.25". This
  // creates files only; a version becomes active when registry() names it too.
  void install(std::string_view build, std::string_view program = "pellum") {
    write_file(dir() / build / "bin" / program, "#!/bin/sh\n", true);
  }
  // Builds the status anew on each call, so it reflects the registry, PATH and catalogue as they
  // stand at that moment. A status kept from an earlier call does not change.
  EngineStatus status(std::string_view app = "0.4.0") {
    return build_engine_status(dir(), catalog_, app);
  }

  // Members are destroyed in reverse order, so env_ goes before the folder that its PATH value
  // points into.
  TempDir tmp_;
  ScopedEnv env_;
  catalog::RemoteManifest catalog_;
};

TEST_F(EnginesFolder, UnreadableRegistriesAreEmpty) {
  EXPECT_EQ(read_active_engines(dir()), EngineRegistryState{});  // missing
  // A damaged file is dropped whole instead of being used in part: the repeated key yields neither
  // "1" nor "2", and a number where text belongs is not converted. The UTF-16 sample states its
  // length, 6, because its embedded zero bytes would otherwise end the string early.
  for (std::string_view text : {
           std::string_view("{}"),
           std::string_view("{not json"),
           std::string_view(R"({"activePellumVersion": "0.5.2)"),  // cut short by a crash
           std::string_view("\xff\xfe{\0}\0", 6),                  // UTF-16
           std::string_view(R"({"activePellumVersion": 5})"),
           std::string_view(R"({"activePellumVersion": "1", "activePellumVersion": "2"})"),
           std::string_view(R"({"activePellumVersion": "1"} {})"),
           std::string_view(R"(["0.5.25"] trailing)"),
       }) {
    registry(text);
    EXPECT_EQ(read_active_engines(dir()), EngineRegistryState{}) << text;
  }
  // The file has to go first, since create_directory does not replace an existing file.
  fs::remove(dir() / "active_engines.json");
  fs::create_directory(dir() / "active_engines.json");  // a folder in its place
  EXPECT_EQ(read_active_engines(dir()), EngineRegistryState{});
}

TEST_F(EnginesFolder, RegistryWrittenPrettyWithAllKeysAndExtraKeysDropped) {
  registry(R"({"activePellumVersion": "0.5.25", "note": [1], "activeFfmpegVersion": null})");
  EngineRegistryState state = read_active_engines(dir());
  EXPECT_EQ(state.active_pellum_version, "0.5.25");
  state.previous_pellum_version = "0.5.24";
  ASSERT_TRUE(write_active_engines(dir(), state).has_value());
  // The exact bytes are compared: two-space indent, fixed key order, null for an absent version
  // and no newline at the end. The unknown "note" key does not survive the round trip.
  EXPECT_EQ(read_file(dir() / "active_engines.json"),
            "{\n  \"activePellumVersion\": \"0.5.25\",\n  \"previousPellumVersion\": "
            "\"0.5.24\",\n  \"activeFfmpegVersion\": null\n}");
  EXPECT_FALSE(fs::exists(dir() / "active_engines.json.tmp"));
}

TEST_F(EnginesFolder, FailedWriteKeepsTheOldRegistry) {
  registry(R"({"activePellumVersion": "0.5.25"})");
  {
    // The fault is confined to this block, so the read below runs without it and shows that the
    // failed write left the old version in place.
    config::ScopedSaveFault failing(dir() / "active_engines.json", EIO);
    EXPECT_FALSE(write_active_engines(dir(), {"9", "8", "7"}).has_value());
  }
  EXPECT_EQ(read_active_engines(dir()).active_pellum_version, "0.5.25");

  // A file where the engines folder should be.
  write_file(dir() / "blocked");
  // "blocked" is a plain file, so no "engines" folder can be made beneath it; the call has to
  // report that as a failed result.
  EXPECT_FALSE(write_active_engines(dir() / "blocked" / "engines", {}).has_value());
}

TEST_F(EnginesFolder, ProgramFoundAtAnyDepthWhateverItsCase) {
  write_file(dir() / "tree" / "a" / "b" / "PELLUM", "x");
  write_file(dir() / "tree" / "pellum.txt");
  // The match is on the whole file name, ignoring case: "PELLUM" three levels down is found,
  // "pellum.txt" is not.
  EXPECT_EQ(find_file_recursive(dir() / "tree", "pellum"), dir() / "tree" / "a" / "b" / "PELLUM");
  // A name holding a separator matches nothing, although a/b/PELLUM exists in the tree.
  EXPECT_EQ(find_file_recursive(dir() / "tree", "b/PELLUM"), std::nullopt);
  EXPECT_EQ(find_file_recursive(dir() / "missing", "pellum"), std::nullopt);
  // A link back up the tree neither traps the walk nor counts as a match.
  fs::create_directory_symlink(dir() / "tree", dir() / "tree" / "a" / "loop");
  fs::create_symlink(dir() / "tree" / "pellum.txt", dir() / "tree" / "a" / "linked");
  EXPECT_EQ(find_file_recursive(dir() / "tree", "nothing"), std::nullopt);
  EXPECT_EQ(find_file_recursive(dir() / "tree", "linked"), std::nullopt);
}

TEST_F(EnginesFolder, StatusWithoutAnyEngine) {
  const EngineStatus s = status();
  EXPECT_FALSE(s.pellum_installed);
  EXPECT_EQ(s.pellum_version, std::nullopt);
  EXPECT_EQ(s.pellum_path, std::nullopt);
  EXPECT_EQ(s.pellum_can_rollback_to, std::nullopt);
  // With nothing installed an update counts as available, while outdated stays false because there
  // is no installed version to be older.
  EXPECT_TRUE(s.pellum_update_available);
  EXPECT_EQ(s.pellum_pinned_version, "0.5.25");
  EXPECT_TRUE(s.pellum_compatible_with_app);
  EXPECT_FALSE(s.pellum_outdated);
  // No ffmpeg on PATH and none offered to install: the status says so.
  EXPECT_FALSE(s.ffmpeg_installed);
  EXPECT_EQ(s.ffmpeg_version, std::nullopt);
  EXPECT_EQ(s.ffmpeg_pinned_version, "");
  EXPECT_FALSE(s.ffmpeg_outdated);
  EXPECT_FALSE(s.ffmpeg_installable);
  EXPECT_EQ(json::to_compact(s),
            R"({"pellumInstalled":false,"pellumVersion":null,"pellumPath":null,)"
            R"("pellumCanRollbackTo":null,"pellumUpdateAvailable":true,)"
            R"("pellumPinnedVersion":"0.5.25","pellumCompatibleWithApp":true,)"
            R"("pellumOutdated":false,"ffmpegInstalled":false,"ffmpegVersion":null,)"
            R"("ffmpegPath":null,"ffmpegPinnedVersion":"","ffmpegOutdated":false,)"
            R"("ffmpegInstallable":false,"ffmpegSystemVersion":null})");
}

TEST_F(EnginesFolder, RegisteredVersionWithoutItsProgram) {
  registry(R"({"activePellumVersion": "0.5.25"})");
  write_file(dir() / "pellum-0.5.25" / "readme.txt");
  const EngineStatus s = status();
  EXPECT_FALSE(s.pellum_installed);
  // A recorded pellum version is withheld when its program is absent. Only the update check still
  // looks at the registry's text, which is why it reports nothing new below.
  EXPECT_EQ(s.pellum_version, std::nullopt);
  EXPECT_FALSE(s.pellum_outdated);
  EXPECT_FALSE(s.pellum_update_available);  // the catalogue pins the same text
}

TEST_F(EnginesFolder, InstalledNewerOlderAndIncompatible) {
  install("pellum-0.5.26");
  install("pellum-0.5.9");
  registry(R"({"activePellumVersion": "0.5.26", "previousPellumVersion": "0.5.9"})");
  EngineStatus s = status();
  EXPECT_TRUE(s.pellum_installed);
  EXPECT_EQ(s.pellum_version, "0.5.26");
  EXPECT_EQ(s.pellum_path, (dir() / "pellum-0.5.26" / "bin" / "pellum").string());
  EXPECT_EQ(s.pellum_can_rollback_to, "0.5.9");
  EXPECT_TRUE(s.pellum_update_available);  // differs as text
  EXPECT_FALSE(s.pellum_outdated);         // but is not older

  registry(R"({"activePellumVersion": "0.5.9"})");
  // Age is judged by number, part by part: 0.5.9 is older than the pinned 0.5.25 because 9 < 25,
  // although as text "0.5.9" sorts after it.
  s = status();
  EXPECT_TRUE(s.pellum_outdated);
  EXPECT_EQ(s.pellum_can_rollback_to, std::nullopt);

  // A range that cannot be parsed counts as incompatible, and incompatibility silences both the
  // update and the outdated flag, even though 0.5.9 is still older than the pin.
  catalog_.engines.pellum.compatible_app_range = "not a range";
  s = status();
  EXPECT_FALSE(s.pellum_compatible_with_app);
  EXPECT_FALSE(s.pellum_update_available);
  EXPECT_FALSE(s.pellum_outdated);
  EXPECT_FALSE(status("0.4").pellum_compatible_with_app);  // unparsable app version
}

TEST_F(EnginesFolder, FfmpegFromThePathAndFromItsBuild) {
  write_file(dir() / "sys" / "bin" / "ffmpeg",
             "#!/bin/sh\necho 'ffmpeg version 5.1.6-0+deb12u1 Copyright (c) 2000-2024'\n"
             "echo 'built with gcc 12'\n",
             true);
  write_file(dir() / "sys" / "plain" / "ffmpeg", "not executable");
  // The leading colon makes an empty first entry, and the second folder holds an ffmpeg that is
  // not executable. The lookup has to get past both to reach sys/bin.
  env_.set("PATH",
           ":" + (dir() / "sys" / "plain").string() + ":" + (dir() / "sys" / "bin").string());
  const std::string on_path = (dir() / "sys" / "bin" / "ffmpeg").string();

  EngineStatus s = status();
  EXPECT_TRUE(s.ffmpeg_installed);
  // For a program from PATH this field holds a fixed marker, not a number. The number goes into
  // ffmpeg_system_version, with the packaging suffix "-0+deb12u1" cut off.
  EXPECT_EQ(s.ffmpeg_version, "system-path");
  EXPECT_EQ(s.ffmpeg_system_version, "5.1.6");
  EXPECT_EQ(s.ffmpeg_path, on_path);
  EXPECT_FALSE(s.ffmpeg_outdated);
  EXPECT_FALSE(s.ffmpeg_installable);

  // A release manifest that offers a Linux build: installable, and an
  // older managed build is outdated.
  catalog_.engines.ffmpeg.version = "9.1";
  catalog_.engines.ffmpeg.url = "https://releases.example/ffmpeg-9.1-linux.zip";
  EXPECT_TRUE(status().ffmpeg_installable);

  // Active version whose folder lacks the program: the recorded version,
  // the program from PATH, not outdated.
  registry(R"({"activeFfmpegVersion": "8.0"})");
  s = status();
  // Unlike pellum, ffmpeg keeps its recorded version here, because a usable program still comes
  // from PATH. It is not called outdated, since the program that would run is not the 8.0 build.
  EXPECT_EQ(s.ffmpeg_version, "8.0");
  EXPECT_EQ(s.ffmpeg_path, on_path);
  EXPECT_FALSE(s.ffmpeg_outdated);

  // Once the managed build has its program, it wins over PATH. The capitals show that the
  // case-blind search applies here too, and 8.0 against the catalogue's 9.1 now makes it outdated.
  install("ffmpeg-8.0", "FFmpeg");
  s = status();
  EXPECT_EQ(s.ffmpeg_path, (dir() / "ffmpeg-8.0" / "bin" / "FFmpeg").string());
  EXPECT_TRUE(s.ffmpeg_outdated);
  EXPECT_EQ(s.ffmpeg_system_version, std::nullopt);  // a managed build is no system ffmpeg
  EXPECT_EQ(read_installed_version(dir(), engines(), "ffmpeg").version, "8.0");
  EXPECT_TRUE(read_installed_version(dir(), engines(), "ffmpeg").program_found);
  // Engine names are matched exactly, unlike program file names.
  EXPECT_EQ(read_installed_version(dir(), engines(), "FFMPEG").version, std::nullopt);
}

TEST(FfmpegVersion, FirstLineOfItsVersionText) {
  struct Case {
    const char* line;
    std::optional<std::string> version;
  };
  // An "n" directly before digits is dropped, so n6.1.1 gives 6.1.1, while "N-113000" and
  // "git-2024" hold no release number and give nothing. A line from another program is refused
  // even when its number is well formed.
  for (const Case& c : {
           Case{"ffmpeg version 5.1.6-0+deb12u1 Copyright (c) 2000-2024", "5.1.6"},
           Case{"ffmpeg version n6.1.1 Copyright", "6.1.1"},
           Case{"ffmpeg version 7.1 Copyright", "7.1"},
           Case{"ffmpeg version N-113000-gabc Copyright", std::nullopt},
           Case{"ffmpeg version git-2024", std::nullopt},
           Case{"ffprobe version 5.1.6", std::nullopt},
           Case{"", std::nullopt},
       }) {
    EXPECT_EQ(parse_ffmpeg_version_line(c.line), c.version) << c.line;
  }
}

TEST_F(EnginesFolder, SystemFfmpegThatHangsOrSaysNothingHasNoVersion) {
  // A program that prints nothing and exits with 1 yields an absent version, not an error.
  write_file(dir() / "quiet" / "ffmpeg", "#!/bin/sh\nexit 1\n", true);
  EXPECT_EQ(ffmpeg_version_of(dir() / "quiet" / "ffmpeg"), std::nullopt);
  write_file(dir() / "stuck" / "ffmpeg", "#!/bin/sh\nexec sleep 60\n", true);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(ffmpeg_version_of(dir() / "stuck" / "ffmpeg"), std::nullopt);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));
}

// An ffmpeg on PATH that never answers: the status has its version unknown
// while the program is still being asked, and later statuses do not ask
// (or wait) again.
TEST_F(EnginesFolder, StatusDoesNotWaitForAnFfmpegThatDoesNotAnswer) {
  const fs::path asked = dir() / "asked";
  // The script appends its process id before sleeping, so the file counts the runs as well as
  // naming the process. exec keeps that id for the sleeping program, and /bin/sleep is spelled out
  // because PATH holds only the "stuck" folder.
  write_file(dir() / "stuck" / "ffmpeg",
             "#!/bin/sh\necho $$ >> '" + asked.string() + "'\nexec /bin/sleep 60\n", true);
  env_.set("PATH", (dir() / "stuck").string());
  // Signal 0 delivers nothing and only tests whether the process exists. An empty or missing file
  // makes the read fail, which gives false.
  auto still_asked = [&] {
    std::ifstream in(asked);
    pid_t pid = 0;
    return in >> pid && ::kill(pid, 0) == 0;
  };
  EngineStatus s = status();
  EXPECT_TRUE(s.ffmpeg_installed);
  EXPECT_EQ(s.ffmpeg_system_version, std::nullopt);
  EXPECT_TRUE(still_asked()) << "the status waited until the question was given up";
  EXPECT_EQ(status().ffmpeg_system_version, std::nullopt);
  EXPECT_TRUE(still_asked());
  // One run leaves one line, so the first newline must also be the last byte. A second run would
  // append another line and move the end past it.
  EXPECT_EQ(read_file(asked).find('\n'), read_file(asked).size() - 1) << "asked twice";
}

TEST_F(EnginesFolder, PathLookupTakesOnlyAPlainProgramName) {
  write_file(dir() / "sys" / "bin" / "ffmpeg", "#!/bin/sh\n", true);
  write_file(dir() / "elsewhere" / "tool", "#!/bin/sh\n", true);
  env_.set("PATH", (dir() / "sys" / "bin").string());
  // Joined to sys/bin, the first name leads to the real, executable elsewhere/tool, and the second
  // is that file's absolute path. Finding nothing therefore shows that the form of the name is
  // refused, not that the file is absent.
  for (const std::string& name :
       {std::string("../../elsewhere/tool"), (dir() / "elsewhere" / "tool").string()}) {
    catalog_.engines.ffmpeg.binary_rel_path = name;
    EXPECT_EQ(find_ffmpeg_exe(dir(), engines()), std::nullopt) << name;
  }
}

TEST_F(EnginesFolder, ProgramNameComesFromTheCatalogue) {
  install("pellum-0.5.25", "pellum-cli");
  registry(R"({"activePellumVersion": "0.5.25"})");
  // The build and the registry agree, but the catalogue still names a different program, so
  // nothing is found until binary_rel_path is changed.
  EXPECT_EQ(find_active_engine_exe(dir(), engines()), std::nullopt);
  catalog_.engines.pellum.binary_rel_path = "pellum-cli";
  EXPECT_EQ(find_active_engine_exe(dir(), engines()),
            dir() / "pellum-0.5.25" / "bin" / "pellum-cli");
}

TEST_F(EnginesFolder, VersionsThatWouldLeaveTheEnginesFolderNameNoFolder) {
  install("outside");  // dir()/outside/bin/pellum
  fs::create_directories(dir() / "pellum-x");
  registry(R"({"activePellumVersion": "x/../../outside", "previousPellumVersion": "../outside"})");
  EXPECT_EQ(find_active_engine_exe(dir(), engines()), std::nullopt);
  // Version text becomes part of a folder name, so one containing path steps gives no folder at
  // all, while a plain version gives "pellum-0.5.25".
  EXPECT_EQ(engine_build_dir(dir(), "pellum", "../outside"), std::nullopt);
  EXPECT_EQ(engine_build_dir(dir(), "pellum", "0.5.25"), dir() / "pellum-0.5.25");
  auto rolled = rollback_engine(dir(), engines());
  ASSERT_FALSE(rolled.has_value());
  // A refused version takes the same error as a build whose files are gone, with the recorded text
  // quoted unchanged.
  EXPECT_EQ(rolled.error(), "Previous pellum version ../outside files are missing");
}

TEST_F(EnginesFolder, RollbackAndBack) {
  auto none = rollback_engine(dir(), engines());
  ASSERT_FALSE(none.has_value());
  EXPECT_EQ(none.error(), "No previous pellum version available for rollback");

  install("pellum-0.5.25");
  registry(R"({"activePellumVersion": "0.5.25", "previousPellumVersion": "0.5.24",
               "activeFfmpegVersion": "9.1"})");
  // The planted text is laid out differently from what the writer produces, so the byte comparison
  // below would catch even a rewrite of the same values.
  const std::string before = read_file(dir() / "active_engines.json");
  auto missing = rollback_engine(dir(), engines());
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error(), "Previous pellum version 0.5.24 files are missing");
  EXPECT_EQ(read_file(dir() / "active_engines.json"), before);

  install("pellum-0.5.24");
  // A rollback swaps the active and previous versions and returns the one now active. That makes a
  // second call undo the first, and the ffmpeg entry passes through untouched.
  EXPECT_EQ(rollback_engine(dir(), engines()), "0.5.24");
  EXPECT_EQ(read_active_engines(dir()), (EngineRegistryState{"0.5.24", "0.5.25", "9.1"}));
  EXPECT_EQ(rollback_engine(dir(), engines()), "0.5.25");
  EXPECT_EQ(read_active_engines(dir()), (EngineRegistryState{"0.5.25", "0.5.24", "9.1"}));
}

TEST_F(EnginesFolder, RollbackWithoutAnActiveVersion) {
  install("pellum-0.5.24");
  registry(R"({"previousPellumVersion": "0.5.24"})");
  // With no active version there is nothing to swap back, so previous ends up empty and a further
  // rollback would have no target.
  EXPECT_EQ(rollback_engine(dir(), engines()), "0.5.24");
  EXPECT_EQ(read_active_engines(dir()),
            (EngineRegistryState{"0.5.24", std::nullopt, std::nullopt}));
}

// Two installs and rollbacks changing different keys at once never lose
// each other's change.
TEST_F(EnginesFolder, ConcurrentChangesAreSerialised) {
  // Both builds must exist, because the rollbacks alternate between them and each one checks its
  // target's files.
  install("pellum-a");
  install("pellum-b");
  registry(R"({"activePellumVersion": "a", "previousPellumVersion": "b"})");
  constexpr int kRounds = 100;
  std::thread ffmpeg_installs([&] {
    for (int i = 1; i <= kRounds; ++i) {
      // Reading, changing and writing must form one step. If this thread read the registry, a
      // rollback then wrote its swap, and this thread wrote its older copy, the swap would be lost
      // and the final order could come out as b, a.
      ASSERT_TRUE(update_active_engines(dir(), [&](EngineRegistryState& s) -> Status {
                    s.active_ffmpeg_version = std::to_string(i);
                    return {};
                  }).has_value());
    }
  });
  std::thread rollbacks([&] {
    // A failed ASSERT returns from this lambda only, so both joins below still run.
    for (int i = 0; i < kRounds; ++i) ASSERT_TRUE(rollback_engine(dir(), engines()).has_value());
  });
  ffmpeg_installs.join();
  rollbacks.join();
  // An even number of rollbacks ends where it started.
  EXPECT_EQ(read_active_engines(dir()), (EngineRegistryState{"a", "b", std::to_string(kRounds)}));
}

TEST_F(EnginesFolder, ChangeThatFailsWritesNothing) {
  registry(R"({"activePellumVersion": "1"})");
  auto result = update_active_engines(dir(), [](EngineRegistryState& s) -> Status {
    // The callback edits a copy in memory. Returning an error discards that edit, and the error
    // text reaches the caller unchanged.
    s.active_pellum_version = "2";
    return fail("stopped");
  });
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(), "stopped");
  EXPECT_EQ(read_active_engines(dir()).active_pellum_version, "1");
}

TEST(InstallLock, OneInstallPerEngine) {
  auto set = std::make_shared<InstallingEngines>(std::set<std::string>{}, "Lock poisoned");
  {
    // The block sets the lock's lifetime: leaving it destroys the holder, which is what takes
    // "pellum" out of the set.
    auto pellum = acquire_install_lock(set, "pellum");
    ASSERT_TRUE(pellum.has_value());
    auto again = acquire_install_lock(set, "pellum");
    ASSERT_FALSE(again.has_value());
    EXPECT_EQ(again.error(), "An install of pellum is already running");
    EXPECT_TRUE(acquire_install_lock(set, "ffmpeg").has_value());  // released at once
    // The refused second attempt neither added an entry nor removed the first holder's, and the
    // temporary ffmpeg lock was gone by the end of its own statement.
    EXPECT_EQ(*set->lock_ignoring_poison(), std::set<std::string>{"pellum"});
    set->poison();  // a failed holder does not block the release nor later installs
  }
  EXPECT_TRUE(set->lock_ignoring_poison()->empty());
  EXPECT_TRUE(acquire_install_lock(set, "pellum").has_value());
}

TEST(EngineVersions, Compare) {
  struct Case {
    const char* a;
    const char* b;
    bool older;
  };
  // The result is true only when the first version is older. Missing parts count as zero, so 1.2
  // equals 1.2.0, and anything after "-" or "+" is ignored. Text that does not parse on either
  // side gives false, even for "1.x" against "2". The last case is one more than a 64-bit part can
  // hold; wrapped round to 0 it would wrongly look older than 1.
  for (const auto& c :
       {Case{"0.5.9", "0.5.10", true}, Case{"0.5.10", "0.5.9", false}, Case{"1.2", "1.2.0", false},
        Case{"1.2.0", "1.2", false}, Case{"1.2", "1.2.1", true},
        Case{"0.5.25", "0.5.25-rc.1", false}, Case{"0.5.24+build", "0.5.25", true},
        Case{"1.x", "2", false}, Case{"1..2", "3", false}, Case{"", "1", false},
        Case{" 1.2 ", "1.3", true}, Case{"18446744073709551616", "1", false}}) {
    EXPECT_EQ(compare_versions(c.a, c.b), c.older) << c.a << " vs " << c.b;
  }
  EXPECT_EQ(parse_version_parts("0.5.25-rc.1"), (std::vector<std::uint64_t>{0, 5, 25}));
  EXPECT_EQ(parse_version_parts("18446744073709551615"),
            (std::vector<std::uint64_t>{18446744073709551615ull}));
}

TEST(EngineVersions, AppRangeErrorsNameTheText) {
  EXPECT_EQ(check_compatible_app_range("0.4.0", ">=0.1.0, <2.0.0"), true);
  EXPECT_EQ(check_compatible_app_range("2.0.0", ">=0.1.0, <2.0.0"), false);
  // A pre-release does not satisfy a range whose bounds name none, although 0.4.0-rc.1 lies
  // between them.
  EXPECT_EQ(check_compatible_app_range("0.4.0-rc.1", ">=0.1.0, <2.0.0"), false);
  // The app version needs all three parts here, whereas compare_versions accepts shorter ones.
  // Only the start of the message is checked, up to the quoted text.
  auto bad_app = check_compatible_app_range("0.4", ">=0.1.0");
  ASSERT_FALSE(bad_app.has_value());
  EXPECT_TRUE(bad_app.error().starts_with("Invalid app semver 0.4: ")) << bad_app.error();
  // The comma between the two bounds is required; leaving it out is an error, not a false.
  auto bad_range = check_compatible_app_range("0.4.0", ">=0.1.0 <2");
  ASSERT_FALSE(bad_range.has_value());
  EXPECT_TRUE(bad_range.error().starts_with("Invalid compatible_app_range >=0.1.0 <2: "))
      << bad_range.error();
}

TEST(EngineVariants, ChoiceRules) {
  catalog::EngineArtifact a;
  a.url = "artifact";
  a.sha256 = "artifact-digest";
  // The last number of each variant is the one weighed against the driver's major version. The
  // list is out of order and has ties at both 12 and 13, so position and number can be told apart.
  a.variants = {{"v13a", "13a", std::nullopt, 13},
                {"v12", "12", "d12", 12},
                {"v13b", "13b", "d13", 13},
                {"v12b", "12b", std::nullopt, 12}};
  // Among variants not above the driver's number the highest wins, and the later of two equals is
  // taken. Driver 13 gives 13b over 13a, and driver 12 rules out both 13s and gives 12b.
  EXPECT_EQ(select_engine_variant(a, 13).url, "13b");  // latest of equals
  EXPECT_EQ(select_engine_variant(a, 99).url, "13b");
  EXPECT_EQ(select_engine_variant(a, 12).url, "12b");
  // The chosen variant's digest is left absent instead of borrowing the artifact's, which belongs
  // to a different download.
  EXPECT_EQ(select_engine_variant(a, 12).sha256, std::nullopt);  // no artifact fallback
  EXPECT_EQ(select_engine_variant(a, 11).url, "12");             // fallback: earliest smallest
  EXPECT_EQ(select_engine_variant(a, std::nullopt).url, "12");
  a.variants = {{"v13", "13", std::nullopt, 13}};
  // When nothing fits, the lowest variant is still returned even though it exceeds the driver, so
  // a non-empty list gives a choice here.
  EXPECT_EQ(select_engine_variant(a, 12).url, "13");

  // Only the text before the first dot counts. Blanks around it and a leading plus are accepted,
  // and 4294967296, one past the 32-bit maximum, gives no value instead of wrapping to 0.
  EXPECT_EQ(driver_cuda_major("12.8"), 12u);
  EXPECT_EQ(driver_cuda_major(" 13 .0"), 13u);
  EXPECT_EQ(driver_cuda_major("+13"), 13u);
  EXPECT_EQ(driver_cuda_major(""), std::nullopt);
  EXPECT_EQ(driver_cuda_major("x.1"), std::nullopt);
  EXPECT_EQ(driver_cuda_major("4294967296.0"), std::nullopt);
}

}  // namespace
}  // namespace zorvane::engine
