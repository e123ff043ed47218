// The upscale tab in the real program's window, with the stand-in engine: a
// video dropped on the input card shows its sizes, is upscaled as a job of
// its own, plays as the result and opens in the before/after viewer.
#include <fmt/format.h>

#include "frontend_window/studio_window.h"
#include "frontend_window/test_media.h"

namespace zorvane::testing {
namespace {

namespace fs = std::filesystem;

class UpscaleWindowTest : public StudioWindowTest {
 protected:
  UpscaleWindowTest() : StudioWindowTest("th") {}

  void prepare(const fs::path& home) override {
    StudioWindowTest::prepare(home);
    // In the outputs folder, which the page may load from.
    clip = studio.outputs() / "harbour.webm";
    make_test_media(clip, "testsrc=duration=3:size=320x180:rate=24",
                    {"-c:v", "libvpx", "-b:v", "300k"});
  }

  // The run lasts long enough to be seen running.
  WebDriverSession::Environment more_environment() const override {
    return {{"PELLUM_STANDIN_STEPS", "4"}, {"PELLUM_STANDIN_STEP_MS", "1500"}};
  }

  fs::path clip;
};

TEST_F(UpscaleWindowTest, ADroppedVideoIsUpscaledAndCompared) {
  ASSERT_EQ(js(wait_for(kStartTabOpened)), "ok");
  ASSERT_EQ(js(open_tab("Upscale") + wait_for(visible("aside [data-file-drop]"))), "ok");
  // The drop as the shell reports it, at the input card's centre in physical pixels.
  const std::string at = centre_in_device_pixels(visible("aside [data-file-drop]"));
  ASSERT_EQ(
      js(fmt::format("window.__zorvane_event('shell:drop', {{paths: ['{}'], position: {}}});",
                     clip.string(), at) +
         wait_for(visible("[data-testid=upscale-size-in]") + ".textContent === '320×180' && !" +
                      visible("aside button.cta-generate") + ".disabled",
                  visible("aside button.cta-generate") + ".textContent", 60000)),
      "Upscale x2 • 640×360");
  EXPECT_EQ(js(wait_for("true", visible("[data-testid=upscale-size-out]") + ".textContent")),
            "640×360");
  auto thai = js(wait_for("true", "document.querySelector('main').textContent"));
  for (const char* text : {"วิดีโอหรือภาพ", "ขนาดต้นฉบับ", "ยังไม่มีผลงานที่ Upscale"}) {
    EXPECT_NE(thai.find(text), std::string::npos) << text << "\n" << thai;
  }
  save_screenshot("upscale-input-th.png");

  // Started: the input card empties and the job's card waits, runs, then plays.
  ASSERT_EQ(js(visible("aside button.cta-generate") + ".click();" +
               wait_for(visible("[data-job-id]") + " && !" +
                            visible("[data-testid=upscale-input-preview]"),
                        "'ok'", 60000)),
            "ok");
  // The command's answer (the queued record) comes after the job's running
  // event; the card still reads the running text until the result plays.
  EXPECT_EQ(js(wait_for(visible("[data-job-id]") + ".textContent.includes('กำลัง Upscale...')",
                        "'ok'", 60000)),
            "ok")
      << js("done(document.querySelector('main').textContent)");
  ASSERT_EQ(js(wait_for(visible("[data-testid=result-video]"), "'ok'", 120000)), "ok")
      << js("done(document.querySelector('main').textContent)");
  EXPECT_EQ(js(play_result_video()), "640x360");

  ASSERT_EQ(js(std::string(kToEnglish) +
               wait_for(visible("[data-testid=upscale-chips]") + ".textContent.includes('3s')",
                        visible("[data-testid=upscale-chips]") + ".textContent")),
            "320×180 → 640×3603s");
  auto english = js(wait_for("true", "document.querySelector('main').textContent"));
  for (const char* text :
       {"upscale x2", "harbour.webm", "Before/After", "Open Folder", "Render History"}) {
    EXPECT_NE(english.find(text), std::string::npos) << text << "\n" << english;
  }
  save_screenshot("upscale-result.png");

  EXPECT_EQ(js(button_with_text("Before/After") + ".click();" +
               wait_for("document.querySelector('[role=dialog][aria-label=\"Before / After\"]')",
                        "document.querySelectorAll('[role=dialog] video').length")),
            "2");
  // The length shows before anything plays.
  EXPECT_EQ(js(wait_for("[...document.querySelectorAll('[role=dialog] span.tabular-nums')].pop()."
                        "textContent === '0:00 / 0:03'")),
            "ok");
  save_screenshot("upscale-compare.png");
  EXPECT_EQ(js("window.dispatchEvent(new KeyboardEvent('keydown', {key: 'Escape'}));" +
               wait_for("!document.querySelector('[role=dialog]')")),
            "ok");
}

}  // namespace
}  // namespace zorvane::testing
