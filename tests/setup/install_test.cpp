// `make install` and `make uninstall` into a prefix of a test's own, and
// `make package` served from a loopback server to the updater of an older
// build installed there.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>

#include "base/base64.h"
#include "json/json.h"
#include "runner/runner_session.h"
#include "setup/shell_command.h"
#include "support/files.h"
#include "support/loopback_server.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"
#include "updater/update_address.h"

namespace zorvane::testing {
namespace {

namespace fs = std::filesystem;

const std::string kSource = ZORVANE_SOURCE_DIR;
const std::string kVersion = ZORVANE_APP_VERSION;
const std::string kAppId = "com.kestrawin.zorvane";

std::string build_id(const fs::path& file) {
  return run_shell("readelf -n " + shell_quoted(file) + " | awk '/Build ID:/ { print $3 }'").output;
}

// The program in `folder` is stripped and links to the debug info beside
// it, which is the program's own (the same build id).
void expect_debug_info_beside_the_program(const fs::path& folder) {
  const fs::path program = folder / "zorvane-ai-studio", debug = folder / "zorvane-ai-studio.debug";
  EXPECT_EQ(run_shell("readelf -S " + shell_quoted(program)).output.find(".debug_info"),
            std::string::npos);
  EXPECT_NE(run_shell("readelf -S " + shell_quoted(debug)).output.find(".debug_info"),
            std::string::npos);
  const ShellResult link = run_shell("readelf -p .gnu_debuglink " + shell_quoted(program));
  EXPECT_NE(link.output.find("zorvane-ai-studio.debug"), std::string::npos) << link.output;
  const std::string id = build_id(program);
  EXPECT_GT(id.size(), 3u);
  EXPECT_EQ(build_id(debug), id);
}

ShellResult make(const std::string& arguments) {
  return run_shell("make -s -C " + shell_quoted(kSource) +
                   " BUILD=" + shell_quoted(ZORVANE_BINARY_DIR) + " " + arguments);
}

std::string base64_of(const std::string& bytes) {
  return base::base64_encode({reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()});
}

// Every entry under `root`, as paths relative to it ("d/" for folders).
std::set<std::string> tree(const fs::path& root) {
  std::set<std::string> entries;
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    const std::string rel = fs::relative(e.path(), root).string();
    entries.insert(e.is_directory() && !e.is_symlink() ? rel + "/" : rel);
  }
  return entries;
}

struct InstallTest : ::testing::Test {
  TempDir dir;
  // With a space and a quote, as a user's folder may have.
  fs::path prefix = dir.path() / "my 'apps'";
  fs::path folder = prefix / "opt" / "zorvane-ai-studio";

  void SetUp() override { fs::create_directories(prefix); }
  void install() {
    const ShellResult r = make("install PREFIX=" + shell_quoted(prefix.string()));
    ASSERT_EQ(r.status, 0) << r.output;
  }
};

TEST_F(InstallTest, InstallsTheUpdaterLayoutAndUninstallRemovesExactlyThat) {
  // What is the user's own stays: a tool of theirs, another entry, and the
  // data folder (settings, history) that ~/.local/share holds.
  write_test_file(prefix / "bin" / "their-tool", "#!/bin/sh\n");
  write_test_file(prefix / "share" / "applications" / "other.desktop", "[Desktop Entry]\n");
  write_test_file(prefix / "share" / "zorvane-ai-studio" / "settings.json", "{}");
  const std::set<std::string> before = tree(prefix);

  install();
  // The program folder holds the program at its top, a regular file, and
  // its debug info beside it.
  ASSERT_EQ(tree(folder), (std::set<std::string>{"zorvane-ai-studio", "zorvane-ai-studio.debug"}));
  EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(folder / "zorvane-ai-studio")));
  expect_debug_info_beside_the_program(folder);

  // The launcher starts it (here: asks its version, with no display).
  const ShellResult launched =
      run_shell("env -u DISPLAY -u WAYLAND_DISPLAY " +
                shell_quoted(prefix / "bin" / "zorvane-ai-studio") + " --version");
  EXPECT_EQ(launched.status, 0);
  EXPECT_EQ(launched.output, "Zorvane AI Studio " + kVersion + "\n");

  const fs::path entry = prefix / "share" / "applications" / (kAppId + ".desktop");
  const ShellResult valid = run_shell("desktop-file-validate " + shell_quoted(entry));
  EXPECT_EQ(valid.status, 0) << valid.output << "(make test installs desktop-file-utils)";
  EXPECT_EQ(valid.output, "");
  const std::string text = read_test_file(entry);
  EXPECT_NE(text.find("\nIcon=" + kAppId + "\n"), std::string::npos) << text;
  // The launcher's path, quoted as desktop entries quote an argument.
  EXPECT_NE(text.find("\nExec=\"" + (prefix / "bin" / "zorvane-ai-studio").string() + "\"\n"),
            std::string::npos)
      << text;
  for (const char* size : {"16x16", "32x32", "48x48", "64x64", "128x128", "256x256", "512x512"})
    EXPECT_TRUE(fs::is_regular_file(prefix / "share" / "icons" / "hicolor" / size / "apps" /
                                    (kAppId + ".png")))
        << size;

  // A second install replaces the first; nothing of it is left twice.
  const std::set<std::string> installed = tree(prefix);
  install();
  EXPECT_EQ(tree(prefix), installed);

  // An update leaves the replaced folder beside; uninstall takes it too.
  write_test_file(prefix / "opt" / "zorvane-ai-studio.old" / "zorvane-ai-studio");
  const ShellResult removed = make("uninstall PREFIX=" + shell_quoted(prefix.string()));
  EXPECT_EQ(removed.status, 0) << removed.output;
  EXPECT_EQ(tree(prefix), before);
  // Nothing installed: said so, and nothing else happens.
  const ShellResult again = make("uninstall PREFIX=" + shell_quoted(prefix.string()));
  EXPECT_EQ(again.status, 0);
  EXPECT_NE(again.output.find("is not installed"), std::string::npos) << again.output;
  EXPECT_EQ(tree(prefix), before);
}

// Folder names with the characters make and the shell read: each is
// installed into and removed from exactly as written.
TEST_F(InstallTest, PrefixIsTakenAsWritten) {
  for (const char* name : {"cost$HOME", "say \"hi\"", "$(HOME)", "back\\slash"}) {
    const fs::path p = dir.path() / name;
    const ShellResult installed = make("install PREFIX=" + shell_quoted(p.string()));
    ASSERT_EQ(installed.status, 0) << name << ": " << installed.output;
    EXPECT_TRUE(fs::is_regular_file(p / "bin" / "zorvane-ai-studio")) << name;
    EXPECT_TRUE(fs::is_regular_file(p / "opt" / "zorvane-ai-studio" / "zorvane-ai-studio")) << name;
    const ShellResult removed = make("uninstall PREFIX=" + shell_quoted(p.string()));
    EXPECT_EQ(removed.status, 0) << name << ": " << removed.output;
    EXPECT_EQ(tree(p), std::set<std::string>{}) << name;
  }
  // Nothing landed elsewhere under another reading of the names.
  EXPECT_EQ(tree(dir.path()).count("cost/"), 0u);
}

TEST_F(InstallTest, UninstallOfAnEmptyPrefixLeavesItEmpty) {
  install();
  const ShellResult removed = make("uninstall PREFIX=" + shell_quoted(prefix.string()));
  EXPECT_EQ(removed.status, 0) << removed.output;
  EXPECT_TRUE(fs::is_empty(prefix)) << *tree(prefix).begin();
}

TEST_F(InstallTest, PackageIsInstalledByTheUpdaterOfAnOlderBuild) {
  ScopedEnv env;
  LoopbackServer server;
  const fs::path key = dir.path() / "key";
  const ShellResult made_key =
      run_shell("cd " + shell_quoted(dir.path()) + " && minisign -G -W -p key.pub -s key");
  ASSERT_EQ(made_key.status, 0) << made_key.output << "(make test installs minisign)";

  const fs::path out = dir.path() / "package";
  const ShellResult packaged =
      make("package KEY=" + shell_quoted(key) + " PACKAGE_DIR=" + shell_quoted(out) +
           " PACKAGE_URL=" + server.url("/releases") + " NOTES='Faster \"previews\"'");
  ASSERT_EQ(packaged.status, 0) << packaged.output;

  // The release description as the updater reads it.
  const std::string described = read_test_file(out / "latest.json");
  auto latest = json::parse(described);
  ASSERT_TRUE(latest) << described;
  EXPECT_EQ(latest->find("version")->as_string(), kVersion);
  EXPECT_EQ(latest->find("notes")->as_string(), "Faster \"previews\"");
  const std::string url = latest->find("url")->as_string();
  const std::string file = "zorvane-ai-studio-" + kVersion + "-linux-x86_64.tar.gz";
  ASSERT_EQ(url, server.url("/releases/" + file));
  EXPECT_EQ(latest->find("signature")->as_string(),
            base64_of(read_test_file(out / (file + ".sig"))));
  const ShellResult verified =
      run_shell("minisign -V -p " + shell_quoted(dir.path() / "key.pub") + " -m " +
                shell_quoted(out / file) + " -x " + shell_quoted(out / (file + ".sig")));
  EXPECT_NE(verified.output.find("version:" + kVersion), std::string::npos) << verified.output;
  // The manual download link names the same package under its lasting name.
  const std::string manual = updater::manual_download_url();
  const std::string manual_file = manual.substr(manual.rfind('/') + 1);
  EXPECT_EQ(read_test_file(out / manual_file), read_test_file(out / file)) << manual_file;
  EXPECT_EQ(read_test_file(out / (manual_file + ".sig")), read_test_file(out / (file + ".sig")));
  server.serve("/latest.json", {.body = described});
  server.serve("/releases/" + file, {.file = out / file});
  env.set("ZORVANE_UPDATE_BASE_URL", server.base_url());

  // The older build, installed, with a file of its own the package lacks.
  install();
  write_test_file(folder / "older-build-only");
  {
    RunnerSession older({"--updater-pubkey", base64_of(read_test_file(dir.path() / "key.pub")),
                         "--program-dir", folder.string(), "--first-update-check-ms", "3600000",
                         "--running-version", "0.3.9", "--program-arg", "--version"});
    older.send(1, "updater_check");
    const json::Value checked = older.answer(1);
    const json::Value* status = checked.find("ok");
    ASSERT_NE(status, nullptr) << json::write_compact(checked);
    EXPECT_EQ(status->find("phase")->find("phase")->as_string(), "available")
        << json::write_compact(*status);
    older.send(2, "updater_install");
    const json::Value downloaded = older.answer(2);
    ASSERT_NE(downloaded.find("ok"), nullptr) << json::write_compact(downloaded);
    EXPECT_EQ(downloaded.find("ok")->find("phase")->find("phase")->as_string(), "readyToInstall")
        << json::write_compact(downloaded);
    // The hand-over: the runner becomes the packaged program, which answers
    // --version and ends.
    older.send(3, "updater_install");
    EXPECT_EQ(older.finish(), 0);
  }
  EXPECT_EQ(tree(folder), (std::set<std::string>{"zorvane-ai-studio", "zorvane-ai-studio.debug"}));
  // The updated program's debug info came with it.
  expect_debug_info_beside_the_program(folder);
  EXPECT_TRUE(fs::exists(prefix / "opt" / "zorvane-ai-studio.old" / "older-build-only"));
  const ShellResult started =
      run_shell("env -u DISPLAY " + shell_quoted(folder / "zorvane-ai-studio") + " --version");
  EXPECT_EQ(started.output, "Zorvane AI Studio " + kVersion + "\n");
  EXPECT_EQ(make("uninstall PREFIX=" + shell_quoted(prefix.string())).status, 0);
  EXPECT_EQ(tree(prefix), std::set<std::string>{});
}

}  // namespace
}  // namespace zorvane::testing
