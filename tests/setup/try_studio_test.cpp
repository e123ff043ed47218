// scripts/try-studio.sh as a user runs it: the headless studio renders
// through the stand-in engine with live preview pictures; without a display
// and without Xvfb the window cannot start, and one line says what to do.
#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "runner/runner_session.h"
#include "setup/shell_command.h"
#include "support/files.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace zorvane::testing {
namespace {

const std::string kScript = std::string(ZORVANE_SOURCE_DIR) + "/scripts/try-studio.sh";

TEST(TryStudio, HeadlessRenderShowsLivePreviewPictures) {
  TempDir tmp;
  ScopedEnv env;
  env.set("TMPDIR", tmp.path().string());
  env.set("BUILD", ZORVANE_BINARY_DIR);  // built already: the script builds nothing
  RunnerSession studio(kScript, {"--headless"});
  studio.send(1, "submit_render_job",
              R"({"input":{"mode":"h3_image","prompt":"a lighthouse at dusk","width":512,)"
              R"("height":512,"durationSecs":1,"refs":[],"loras":[],"proModeOverride":false}})");
  const json::Value answer = studio.answer(1);
  const json::Value* job = answer.find("ok");
  ASSERT_NE(job, nullptr) << json::write_compact(answer);
  const std::string id = job->find("id")->as_string();
  auto picture = studio.wait_for([](const json::Value& line) {
    const json::Value* e = line.find("event");
    return e && e->as_string() == "job-log" && line.find("payload")->find("preview");
  });
  EXPECT_TRUE(picture) << "no preview picture";
  auto done = studio.wait_for_update(id, [](const json::Value& p) {
    const std::string status = p.find("status")->as_string();
    return status != "queued" && status != "running";
  });
  ASSERT_TRUE(done);
  EXPECT_EQ(done->find("status")->as_string(), "completed") << json::write_compact(*done);
  EXPECT_EQ(studio.finish(), 0);
}

TEST(TryStudio, WithoutADisplayOrXvfbSaysWhatToDo) {
  TempDir tmp;
  ScopedEnv env;
  env.set("TMPDIR", tmp.path().string());
  env.set("BUILD", ZORVANE_BINARY_DIR);
  env.unset("DISPLAY");
  env.unset("WAYLAND_DISPLAY");
  // A PATH with only what the script needs before it looks for Xvfb.
  const auto bin = tmp.path() / "bin";
  std::filesystem::create_directories(bin);
  std::filesystem::create_symlink("/usr/bin/dirname", bin / "dirname");
  env.set("PATH", bin.string());
  const ShellResult ran = run_shell("/bin/bash " + kScript);
  EXPECT_EQ(ran.status, 1);
  EXPECT_EQ(ran.output,
            "No display: run scripts/try-studio.sh from a desktop session, or try the studio "
            "without a window: scripts/try-studio.sh --headless\n");
}

TEST(TryStudio, MakeRunWithoutADisplayFailsWithWhatToDo) {
  const ShellResult ran = run_shell("env -u DISPLAY -u WAYLAND_DISPLAY make -s -C " +
                                    shell_quoted(ZORVANE_SOURCE_DIR) + " run");
  EXPECT_NE(ran.status, 0);
  EXPECT_EQ(ran.output.substr(0, ran.output.find('\n') + 1),
            "No display: run make run from a desktop session, or try the studio without a "
            "window: scripts/try-studio.sh --headless\n");
}

// On the hidden display nobody can answer a keyring's password prompt: the
// window finds the try-it home's own keyring unlocked.
TEST(TryStudio, TheHiddenWindowGetsAnUnlockedKeyringOfItsOwn) {
  TempDir tmp;
  ScopedEnv env;
  env.set("TMPDIR", tmp.path().string());
  env.unset("DISPLAY");
  env.unset("WAYLAND_DISPLAY");
  // The build's tools, with a stand-in window that asks the keyring whether
  // its default collection is locked.
  namespace fs = std::filesystem;
  const fs::path build = tmp.path() / "build", answer = tmp.path() / "locked";
  for (const char* tool : {"tools/command-runner/command-runner",
                           "tools/studio-layout/studio-layout", "tools/pellum-standin/pellum"}) {
    fs::create_directories((build / tool).parent_path());
    fs::create_symlink(fs::path(ZORVANE_BINARY_DIR) / tool, build / tool);
  }
  write_test_file(
      build / "zorvane-ai-studio",
      "#!/bin/sh\ngdbus call --session --dest org.freedesktop.secrets --object-path "
      "/org/freedesktop/secrets/aliases/default --method "
      "org.freedesktop.DBus.Properties.Get org.freedesktop.Secret.Collection Locked > " +
          shell_quoted(answer.string()) + " 2>&1\n");
  fs::permissions(build / "zorvane-ai-studio", fs::perms::owner_all);
  env.set("BUILD", build.string());
  // Its output goes to a file: a daemon left behind would hold a pipe open.
  const fs::path log = tmp.path() / "log";
  const ShellResult ran = run_shell("/bin/bash " + kScript + " > " + shell_quoted(log) + " 2>&1");
  EXPECT_EQ(ran.status, 0) << read_test_file(log);
  EXPECT_EQ(read_test_file(answer), "(<false>,)\n") << "(make test installs gnome-keyring)";
  // Nothing of the session outlives it (the keyring's daemon included).
  const std::string marker = "TMPDIR=" + tmp.path().string();
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  for (const auto& e : fs::directory_iterator("/proc")) {
    const std::string environ = read_test_file(e.path() / "environ");
    if (environ.find(marker + '\0') == std::string::npos) continue;
    ADD_FAILURE() << "left running: " << read_test_file(e.path() / "comm");
    ::kill(std::stoi(e.path().filename().string()), SIGTERM);
  }
  // The keyring lived in the try-it home, which is gone with it.
  for (const auto& e : fs::directory_iterator(tmp.path()))
    EXPECT_FALSE(e.path().filename().string().starts_with("zorvane-try.")) << e.path();
}

}  // namespace
}  // namespace zorvane::testing
