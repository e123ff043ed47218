// scripts/try-studio.sh as a user runs it: the headless studio renders
// through the stand-in engine with live preview pictures; without a display
// and without Xvfb the window cannot start, and one line says what to do.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "runner/runner_session.h"
#include "setup/shell_command.h"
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

}  // namespace
}  // namespace zorvane::testing
