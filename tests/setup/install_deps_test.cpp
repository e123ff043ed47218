// The split of what a machine needs: building and running the program
// (`make run`) installs no test tool, `make test` installs everything, and a
// build folder configured without GoogleTest has the program and its tools
// but no test or benchmark program. The locked npm packages are installed
// only when their lock file changed since the last install.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <set>
#include <sstream>
#include <string>

#include "setup/shell_command.h"
#include "support/files.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace zorvane::testing {
namespace {

namespace fs = std::filesystem;

const std::string kSource = ZORVANE_SOURCE_DIR;

std::set<std::string> group(const std::string& name) {
  const ShellResult listed =
      run_shell("bash " + kSource + "/scripts/install-deps.sh --list " + name);
  EXPECT_EQ(listed.status, 0) << listed.output;
  std::set<std::string> names;
  std::istringstream lines(listed.output);
  for (std::string line; std::getline(lines, line);) names.insert(line);
  return names;
}

TEST(InstallDeps, RunNamesNoTestToolAndTestNamesThemAll) {
  const auto run = group("run"), package = group("package"), test = group("test");
  // Sanitizer and fuzz toolchains, the formatter, WebDriver and the
  // headless desktop, load generators and benchmark references, archive
  // tools, the test framework, the checks of install and package.
  const std::set<std::string> test_only = {"libgtest-dev",
                                           "libgmock-dev",
                                           "clang",
                                           "clang-16",
                                           "libclang-rt-14-dev",
                                           "libclang-rt-16-dev",
                                           "clang-format-16",
                                           "webkit2gtk-driver",
                                           "xvfb",
                                           "xdotool",
                                           "gnome-keyring",
                                           "wrk",
                                           "aria2",
                                           "nlohmann-json3-dev",
                                           "7zip",
                                           "libarchive-tools",
                                           "unzip",
                                           "zstd",
                                           "xz-utils",
                                           "desktop-file-utils",
                                           "minisign"};
  for (const auto& name : test_only) {
    EXPECT_FALSE(run.contains(name)) << name << " is installed by make run";
    EXPECT_TRUE(test.contains(name)) << name << " is not installed by make test";
  }
  EXPECT_TRUE(package.contains("minisign"));
  for (const auto& name : run) EXPECT_TRUE(package.contains(name) && test.contains(name)) << name;
  for (const auto& name : package) EXPECT_TRUE(test.contains(name)) << name;
  EXPECT_TRUE(run.contains("libwebkit2gtk-4.1-dev") && run.contains("ffmpeg"));
  EXPECT_EQ(run_shell("bash " + kSource + "/scripts/install-deps.sh --list everything").status, 2);
}

TEST(InstallDeps, MakeWiresEachCommandToItsGroup) {
  struct Case {
    std::string target, expected;
  };
  for (const Case& c : {Case{"program", "scripts/install-deps.sh run\n"},
                        Case{"studio", "scripts/install-deps.sh run\n"},
                        Case{"test-deps", "scripts/install-deps.sh test\n"}}) {
    const ShellResult dry = run_shell("make -n -C " + kSource + " " + c.target);
    EXPECT_EQ(dry.status, 0) << dry.output;
    EXPECT_NE(dry.output.find(c.expected), std::string::npos) << c.target << ": " << dry.output;
  }
  const ShellResult program = run_shell("make -n -C " + kSource + " program");
  EXPECT_NE(program.output.find("--target zorvane-ai-studio\n"), std::string::npos)
      << program.output;
}

// A fresh clone on a machine with only the run packages: no GoogleTest.
TEST(InstallDeps, BuildFolderWithoutGoogleTestHasTheProgramButNoTests) {
  TempDir dir;
  const ShellResult configured = run_shell("cmake -S " + kSource + " -B " + dir.path().string() +
                                           " -DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON");
  ASSERT_EQ(configured.status, 0) << configured.output;
  const ShellResult targets = run_shell("cmake --build " + dir.path().string() + " --target help");
  ASSERT_EQ(targets.status, 0) << targets.output;
  for (const char* needed : {"... zorvane-ai-studio\n", "... command-runner\n",
                             "... studio-layout\n", "... pellum-standin\n", "... fake_nvml\n"})
    EXPECT_NE(targets.output.find(needed), std::string::npos) << needed;
  for (const char* left_out : {"... tests_", "... bench_", "... fuzz_", "test_support"})
    EXPECT_EQ(targets.output.find(left_out), std::string::npos) << left_out;
}

// Which Node builds the front end: the one on PATH when the locked tools
// accept its version and npm is there, else the pinned one once installed.
TEST(FrontEndNode, PathNodeIsUsedOnlyWhenTheLockedToolsAcceptIt) {
  TempDir dir;
  ScopedEnv env;
  const fs::path bin = dir.path() / "bin", tools = dir.path() / "tools";
  // Nothing but the stand-ins and what the script itself runs.
  fs::create_directories(bin);
  for (const char* tool : {"sh", "dirname"})
    fs::create_symlink(fs::path("/bin") / tool, bin / tool);
  env.set("PATH", bin.string());
  env.set("ZORVANE_TOOLS_DIR", tools.string());
  write_test_file(bin / "npm", "#!/bin/sh\n");
  fs::permissions(bin / "npm", fs::perms::owner_all);
  const std::string which = "sh " + kSource + "/scripts/node.sh which";
  struct Case {
    std::string version;
    bool used;
  };
  for (const Case& c : {Case{"v18.20.4", false}, Case{"v20.18.1", false}, Case{"v20.19.0", true},
                        Case{"v20.20.2", true}, Case{"v21.7.3", false}, Case{"v22.12.0", false},
                        Case{"v22.13.0", true}, Case{"v23.11.0", false}, Case{"v24.0.0", true},
                        Case{"v100.1.0", true}, Case{"garbage", false}, Case{"v2x.19.0", false}}) {
    write_test_file(bin / "node", "#!/bin/sh\necho " + c.version + "\n");
    fs::permissions(bin / "node", fs::perms::owner_all);
    const ShellResult r = run_shell(which);
    EXPECT_EQ(r.status == 0, c.used) << c.version << ": " << r.output;
    if (!c.used) {
      EXPECT_NE(r.output.find("run scripts/install-deps.sh"), std::string::npos);
    }
  }
  // A usable version without npm is not used either.
  write_test_file(bin / "node", "#!/bin/sh\necho v22.13.0\n");
  fs::remove(bin / "npm");
  EXPECT_NE(run_shell(which).status, 0);
  // With the pinned Node in place, it is chosen instead of an old one.
  const fs::path kit = tools / "node-22.21.0" / "bin";
  write_test_file(bin / "node", "#!/bin/sh\necho v18.20.4\n");
  for (const char* tool : {"node", "npm"}) {
    write_test_file(kit / tool, "#!/bin/sh\necho v22.21.0\n");
    fs::permissions(kit / tool, fs::perms::owner_all);
  }
  const ShellResult r = run_shell(which);
  EXPECT_EQ(r.status, 0) << r.output;
  EXPECT_EQ(r.output, (kit / "node").string() + " v22.21.0\n");
}

struct LockedNpm : ::testing::Test {
  TempDir dir;
  ScopedEnv env;
  fs::path project = dir.path() / "project", calls = dir.path() / "npm-calls";

  void SetUp() override {
    // A stand-in npm that installs nothing but a node_modules folder, and
    // fails when asked to.
    write_test_file(dir.path() / "bin" / "npm",
                    "#!/bin/sh\necho \"$*\" >> '" + calls.string() +
                        "'\n[ -z \"$NPM_FAIL\" ] || exit 1\nmkdir -p node_modules\n");
    fs::permissions(dir.path() / "bin" / "npm", fs::perms::owner_all);
    env.set("PATH", (dir.path() / "bin").string() + ":/usr/bin:/bin");
    write_test_file(project / "package-lock.json", "{\"lockfileVersion\":3}\n");
  }
  // How many times npm ci ran so far.
  long installs() {
    if (!fs::exists(calls)) return 0;
    const std::string text = read_test_file(calls);
    return std::count(text.begin(), text.end(), '\n');
  }
  int ensure() {
    return run_shell("sh " + kSource + "/frontend/scripts/ensure-node-modules.sh " +
                     project.string())
        .status;
  }
};

TEST_F(LockedNpm, InstallsOnlyWhenTheLockFileChanged) {
  EXPECT_EQ(ensure(), 0);
  EXPECT_EQ(installs(), 1);
  EXPECT_EQ(read_test_file(calls), "ci --no-audit --no-fund --loglevel=error\n");
  EXPECT_EQ(ensure(), 0);
  // A checkout or a touch gives a newer file with the same content.
  fs::last_write_time(project / "package-lock.json",
                      fs::file_time_type::clock::now() + std::chrono::hours(1));
  EXPECT_EQ(ensure(), 0);
  EXPECT_EQ(installs(), 1);
  write_test_file(project / "package-lock.json", "{\"lockfileVersion\":3,\"x\":1}\n");
  EXPECT_EQ(ensure(), 0);
  EXPECT_EQ(installs(), 2);
  // Removed packages are installed again.
  fs::remove_all(project / "node_modules");
  EXPECT_EQ(ensure(), 0);
  EXPECT_EQ(installs(), 3);
}

TEST_F(LockedNpm, AFailedInstallIsTriedAgain) {
  env.set("NPM_FAIL", "1");
  EXPECT_NE(ensure(), 0);
  env.unset("NPM_FAIL");
  EXPECT_EQ(ensure(), 0);
  EXPECT_EQ(installs(), 2);
  EXPECT_EQ(ensure(), 0);
  EXPECT_EQ(installs(), 2);
}

}  // namespace
}  // namespace zorvane::testing
