// Unpacking the update package beside the program folder and swapping the
// folders; the hand-over itself (exec) is shown through the command runner.

#include "updater/update_package.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>

#include "support/files.h"
#include "support/program_output.h"
#include "support/tar_writer.h"
#include "support/temp_dir.h"

namespace zorvane::updater {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;

using testing::run_program;
using testing::stand_in_program;

// Members are initialized in the order they are declared, so dir has to stay above folder, and
// folder above where. Packages live in a second temporary folder, which leaves siblings() showing
// only what the updater itself put beside the program folder.
struct PackageFixture : ::testing::Test {
  testing::TempDir dir;
  testing::TempDir packages;
  fs::path folder = dir.path() / "zorvane";
  // Folder, name of the program in it, and the arguments the new program is started with.
  ProgramLocation where{folder, "zorvane-ai-studio", {"--after-update"}};

  // Sets up an installed 0.4.0 that can really be run; its output tells later which version sits
  // in the folder. The file old.txt exists only in this version and so marks the old folder.
  void SetUp() override {
    testing::write_test_file(folder / "zorvane-ai-studio", stand_in_program("0.4.0"));
    fs::permissions(folder / "zorvane-ai-studio", fs::perms::owner_all);
    testing::write_test_file(folder / "share" / "old.txt", "old");
  }
  // The type letters are tar's: '5' for a folder, '0' for a file. The long name comes to 8 + 120 +
  // 4 = 132 characters, more than the 100 a tar header's name field holds.
  std::string new_package() const {
    return testing::make_tar_gz({
        {"./", "", '5', 0755},
        {"./zorvane-ai-studio", stand_in_program("0.5.0"), '0', 0755},
        {"./share/", "", '5', 0755},
        {"./share/" + std::string(120, 'n') + ".txt", "long name"},
    });
  }
  // The bytes as a package file, apart from the program's folder.
  fs::path package_file(const std::string& bytes) const {
    // Counts on across calls, so a package never overwrites an earlier one.
    static int n = 0;
    const fs::path path = packages.path() / ("package-" + std::to_string(n++) + ".tar.gz");
    testing::write_test_file(path, bytes);
    return path;
  }
  // Only the program folder, and no sibling of ours.
  std::vector<std::string> siblings() const {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir.path())) names.push_back(e.path().filename());
    // A directory iterator gives names in no fixed order, so they are sorted before being
    // compared.
    std::sort(names.begin(), names.end());
    return names;
  }
};

// Checks the reader against a tar not written by our own test helper, in the two formats that
// store long names in different ways.
TEST_F(PackageFixture, UnpacksWhatTheSystemTarWrites) {
  const fs::path source = dir.path() / "src";
  testing::write_test_file(source / "zorvane-ai-studio", stand_in_program("0.5.0"));
  fs::permissions(source / "zorvane-ai-studio", fs::perms::owner_all | fs::perms::group_read);
  // 4 + 150 + 9 = 163 characters, too long for the plain name field. The 70000 bytes of content
  // fill 136 tar blocks of 512 and part of another, so the padding has to be left out.
  const std::string deep = "lib/" + std::string(150, 'd') + "/data.bin";
  testing::write_test_file(source / deep, std::string(70000, 'z'));
  for (const char* format : {"gnu", "pax"}) {
    // Placed beside the source folder, not in it, or tar would try to pack its own output.
    const fs::path package = dir.path() / (std::string(format) + ".tar.gz");
    const std::string command = "tar --format=" + std::string(format) + " -C " + source.string() +
                                " -czf " + package.string() + " .";
    ASSERT_EQ(std::system(command.c_str()), 0);
    const fs::path into = dir.path() / (std::string("out-") + format);
    auto unpacked = unpack_update_package(package, into);
    ASSERT_TRUE(unpacked) << format << ": " << unpacked.error();
    EXPECT_EQ(testing::read_test_file(into / deep), std::string(70000, 'z')) << format;
    // Running the program also proves that its execute permission survived the unpacking.
    EXPECT_EQ(run_program(into / "zorvane-ai-studio"), "zorvane-ai-studio 0.5.0\n") << format;
  }
}

TEST_F(PackageFixture, RefusesEntriesThatCouldReachOutside) {
  // "a/b/../../../escaped" goes down twice and up three times, so looking at the first part alone
  // is not enough. The symbolic link is refused itself, before the next entry could be written
  // through it to "/". A repeated name is an error, so a later entry cannot replace an earlier
  // file.
  struct Case {
    const char* name;
    std::vector<testing::TarEntry> entries;
    const char* error;
  } cases[] = {
      {"climbs out", {{"../escaped", "x"}}, "climbs out of the folder"},
      {"climbs out later", {{"a/b/../../../escaped", "x"}}, "climbs out of the folder"},
      {"absolute", {{"/tmp/escaped", "x"}}, "absolute name"},
      {"symbolic link", {{"link", "", '2', 0777, "/"}, {"link/escaped", "x"}}, "link or special"},
      {"hard link", {{"hard", "", '1', 0644, "/etc/passwd"}}, "link or special"},
      {"named twice", {{"a", "1"}, {"a", "2"}}, "File exists"},
  };
  int n = 0;
  for (const Case& c : cases) {
    const fs::path into = dir.path() / ("case" + std::to_string(n++));
    auto unpacked = unpack_update_package(package_file(testing::make_tar_gz(c.entries)), into);
    ASSERT_FALSE(unpacked) << c.name;
    EXPECT_THAT(unpacked.error(), HasSubstr(c.error)) << c.name;
    // Each target folder lies directly in dir, so both climbing names would land exactly here.
    EXPECT_FALSE(fs::exists(dir.path() / "escaped")) << c.name;
    EXPECT_FALSE(fs::exists("/tmp/escaped")) << c.name;
  }

  // A sound package at first; the cases below break copies of it.
  std::string damaged = new_package();
  // The second half of the file is missing in one case; in another, the XOR with 0x55 is certain
  // to change the byte. No error text is compared, because a damaged stream may be noticed at
  // different points.
  struct Broken {
    const char* name;
    std::string bytes;
  } broken[] = {
      {"not gzip", "plain text, not a package"},
      {"cut short", damaged.substr(0, damaged.size() / 2)},
      {"one byte changed",
       [&] {
         std::string b = damaged;
         b[b.size() / 2] ^= 0x55;
         return b;
       }()},
  };
  for (const Broken& b : broken) {
    EXPECT_FALSE(
        unpack_update_package(package_file(b.bytes), dir.path() / ("broken" + std::to_string(n++))))
        << b.name;
  }
}

TEST_F(PackageFixture, SwapsTheFoldersAndPutsThemBackWhenTheNewProgramDoesNotStart) {
  std::vector<std::string> steps;
  // Stands in for the exec, which does not come back when it succeeds. Returning an error here
  // plays the failed start and lets the test look at the folders at the moment of hand-over.
  auto relaunch = [&](const fs::path& program, const std::vector<std::string>& args) -> Status {
    steps.push_back("relaunch");
    // At the hand-over the new folder is in place and the old one beside it.
    EXPECT_EQ(program, folder / "zorvane-ai-studio");
    EXPECT_EQ(args, std::vector<std::string>{"--after-update"});
    EXPECT_EQ(run_program(program), "zorvane-ai-studio 0.5.0\n");
    EXPECT_FALSE(fs::exists(folder / "share" / "old.txt"));
    // The old folder must still be whole at this point, since it is what gets put back if the
    // start fails.
    EXPECT_EQ(testing::read_test_file(replaced_program_folder(folder) / "share" / "old.txt"),
              "old");
    return fail("Exec format error");
  };
  auto installed = install_update_package(
      package_file(new_package()), where, [&] { steps.push_back("before exit"); }, relaunch);
  ASSERT_FALSE(installed);
  EXPECT_EQ(installed.error(), "could not start the new program: Exec format error");
  // The callback runs before the hand-over because nothing after a successful exec would be
  // reached.
  EXPECT_EQ(steps, (std::vector<std::string>{"before exit", "relaunch"}));
  EXPECT_EQ(run_program(folder / "zorvane-ai-studio"), "zorvane-ai-studio 0.4.0\n");
  // Putting the old folder back must also clear away the new one; neither the staged nor the
  // replaced folder may remain.
  EXPECT_EQ(siblings(), std::vector<std::string>{"zorvane"});
}

// These packages are refused while still in staging, before the folders are swapped, so there is
// nothing to put back.
TEST_F(PackageFixture, RefusedPackageLeavesTheRunningFolderAlone) {
  // A leftover staging folder from an interrupted attempt is cleared first.
  testing::write_test_file(staged_program_folder(folder) / "junk");
  // A program without execute permission counts as no program, since it could not be started after
  // the swap. The unsafe entry shows that unpacking errors come through with a prefix.
  struct Case {
    const char* name;
    std::string package;
    const char* error;
  } cases[] = {
      {"no program", testing::make_tar_gz({{"readme.txt", "hi"}}),
       "the update package holds no program zorvane-ai-studio"},
      {"program not executable", testing::make_tar_gz({{"zorvane-ai-studio", "#!/bin/sh\n"}}),
       "the update package holds no program zorvane-ai-studio"},
      {"unsafe entry", testing::make_tar_gz({{"../x", "x"}}),
       "the update package could not be unpacked: "},
  };
  for (const Case& c : cases) {
    bool relaunched = false, exited = false;
    auto installed = install_update_package(
        package_file(c.package), where, [&] { exited = true; },
        [&](const fs::path&, const std::vector<std::string>&) -> Status {
          relaunched = true;
          return {};
        });
    ASSERT_FALSE(installed) << c.name;
    EXPECT_THAT(installed.error(), HasSubstr(c.error)) << c.name;
    // The app must not begin to shut down for a package that will not be installed, so neither
    // callback may have run.
    EXPECT_FALSE(relaunched || exited) << c.name;
    EXPECT_EQ(run_program(folder / "zorvane-ai-studio"), "zorvane-ai-studio 0.4.0\n") << c.name;
    EXPECT_EQ(siblings(), std::vector<std::string>{"zorvane"}) << c.name;
  }
}

// The replaced folder cannot go before the hand-over, as it is needed for the way back, so the
// clean-up falls to the new program once it runs.
TEST_F(PackageFixture, TheNewProgramRemovesTheReplacedFolder) {
  testing::write_test_file(replaced_program_folder(folder) / "bin" / "old");
  testing::write_test_file(dir.path() / "zorvane.package-a1B2c3", "downloaded");
  // Begins with the same word as our folder, but the name goes on with "-other" before
  // ".package-". It belongs to a neighbouring folder and has to stay.
  testing::write_test_file(dir.path() / "zorvane-other.package-a1B2c3", "not ours");
  remove_replaced_program_folder(where);
  EXPECT_EQ(siblings(), (std::vector<std::string>{"zorvane", "zorvane-other.package-a1B2c3"}));
  remove_replaced_program_folder(where);  // nothing there: quiet
}

}  // namespace
}  // namespace zorvane::updater
