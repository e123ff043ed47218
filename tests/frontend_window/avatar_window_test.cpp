// The avatar screen in the real program's window: a portrait dropped on its
// card, a voice recorded from WebKit's stand-in microphone and saved by the
// back end, and the talking clip rendered by the stand-in engine.
#include <fmt/format.h>

#include "frontend_window/app_window.h"
#include "frontend_window/page_script.h"
#include "platform/process.h"
#include "runner/studio.h"
#include "support/fake_gpu.h"

namespace zorvane::testing {
namespace {

namespace fs = std::filesystem;

std::string visible(const std::string& selector) {
  return fmt::format("[...document.querySelectorAll('{}')].find(e => e.offsetParent !== null)",
                     selector);
}

class AvatarWindowTest : public AppWindowTest {
 protected:
  void prepare(const fs::path& home) override {
    auto folder = home / "data" / "zorvane-ai-studio";
    fs::create_directories(folder);
    std::ofstream(folder / "settings.json") << fmt::format(
        R"({{"enginesDir": "{}", "modelsDir": "{}", "outputsDir": "{}", "setupCompleted": true, "livePreview": true}})",
        studio.engines().string(), studio.models().string(), studio.outputs().string());
  }

  WebDriverSession::Environment extra_environment() const override {
    WebDriverSession::Environment env;
    for (auto& [k, v] : fake_machine_environment(FakeMachine::tier_s(), scratch.path()))
      env.emplace_back(k, v);
    env.emplace_back("PELLUM_STANDIN_STEPS", "4");
    env.emplace_back("PELLUM_STANDIN_STEP_MS", "300");
    return env;
  }

  void make_portrait(const fs::path& path) {
    platform::ProcessJob job;
    platform::ProcessOptions ffmpeg{"ffmpeg",
                                    {"-v", "error", "-f", "lavfi", "-i", "testsrc=size=320x480",
                                     "-frames:v", "1", path.string()}};
    auto child = platform::spawn_guarded_process(job, ffmpeg);
    ASSERT_TRUE(child) << child.error();
    ASSERT_TRUE(child->wait().value().success());
  }

  Studio studio;
  TempDir scratch;
};

TEST_F(AvatarWindowTest, ARecordedVoiceBecomesATalkingClip) {
  const fs::path portrait = scratch.path() / "portrait.png";
  ASSERT_NO_FATAL_FAILURE(make_portrait(portrait));
  ASSERT_EQ(js(wait_for("document.querySelector('header nav button')")), "ok");
  ASSERT_EQ(js("[...document.querySelectorAll('header nav button')].find(b => b.textContent.trim() "
               "=== 'Talking Avatar').click();" +
               wait_for(visible("[data-testid=avatar-portrait-card]"))),
            "ok");
  save_screenshot("avatar-th.png");
  ASSERT_EQ(js(wait_for(page::switch_language("en") + " && " + page::text_of() +
                        ".includes('Speech Audio File')")),
            "ok");

  // The portrait arrives as the shell reports a drop on its card.
  const std::string at = "(() => { const r = " + visible("[data-testid=avatar-portrait-card]") +
                         ".getBoundingClientRect(); const k = "
                         "window.devicePixelRatio || 1; return {x: (r.left + r.width / 2) * k, y: "
                         "(r.top + r.height / 2) * k}; })()";
  ASSERT_EQ(js(fmt::format(
                   "window.__zorvane_event('shell:drag-enter', {{paths: ['{0}'], position: {1}}});"
                   "window.__zorvane_event('shell:drop', {{paths: ['{0}'], position: {1}}});",
                   portrait.string(), at) +
               wait_for(page::text_of("[data-testid=avatar-portrait-card]") +
                        ".includes('<Picture 1>')")),
            "ok");

  // Two seconds from the stand-in microphone, saved and probed.
  auto recording =
      js(page::button("Record my voice") + ".click();" +
         wait_for("document.querySelector('[data-testid=avatar-recording]') || "
                  "document.querySelector('[role=status]')",
                  "document.querySelector('[data-testid=avatar-recording]') ? 'recording' : " +
                      page::text_of("[role=status]")));
  ASSERT_EQ(recording, "recording");
  ASSERT_EQ(js(wait_for(page::text_of("[data-testid=avatar-recording]") + ".includes('2.0s')")),
            "ok");
  save_screenshot("avatar-recording.png");
  auto length =
      js(page::button("Stop and use") + ".click();" +
         wait_for("document.querySelector('[data-testid=avatar-audio-status]')?.innerText.includes("
                  "'Audio length') || "
                  "document.querySelector('[role=status]')",
                  "document.querySelector('[data-testid=avatar-audio-status]')?.innerText ?? " +
                      page::text_of("[role=status]"),
                  30000));
  EXPECT_NE(length.find("Audio length: "), std::string::npos) << length;
  const auto saved = fs::directory_iterator(studio.outputs() / "recordings");
  ASSERT_NE(saved, fs::directory_iterator()) << "no recording saved";
  EXPECT_TRUE(saved->path().filename().string().starts_with("recording_")) << saved->path();
  EXPECT_EQ(saved->path().extension(), ".wav");
  EXPECT_EQ(js(wait_for("true", page::text_of("[data-testid=avatar-seconds]"))), "3s");

  // Generate: the job is listed on this screen only and finishes with a video.
  ASSERT_EQ(js("[...document.querySelectorAll('aside button')].find(b => b.textContent === "
               "'SD').click();" +
               wait_for("!" + visible("aside button.cta-generate") + ".disabled && " +
                            visible("aside button.cta-generate") + ".textContent.includes('480')",
                        visible("aside button.cta-generate") + ".textContent")),
            "Generate Talking Avatar • 480×832 • 3s");
  save_screenshot("avatar.png");
  auto done = js(visible("aside button.cta-generate") + ".click();" +
                 wait_for(visible("[data-testid=result-video]"), "'ok'", 120000));
  ASSERT_EQ(done, "ok") << js("done(document.body.innerText.slice(0, 3000))");
  save_screenshot("avatar-done.png");
}

}  // namespace
}  // namespace zorvane::testing
