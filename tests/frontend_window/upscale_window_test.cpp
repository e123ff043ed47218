// The upscale tab in the real program's window, with the stand-in engine: a
// video dropped on the input card shows its sizes, is upscaled as a job of
// its own, plays as the result and opens in the before/after viewer.
#include <fmt/format.h>

#include "frontend_window/studio_window.h"
#include "platform/process.h"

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
    platform::ProcessJob job;
    platform::ProcessOptions ffmpeg{
        "ffmpeg",
        {"-v", "error", "-f", "lavfi", "-i", "testsrc=duration=3:size=320x180:rate=24", "-c:v",
         "libvpx", "-b:v", "300k", clip.string()}};
    auto child = platform::spawn_guarded_process(job, ffmpeg);
    ASSERT_TRUE(child) << child.error();
    ASSERT_TRUE(child->wait().value().success());
  }

  fs::path clip;
};

TEST_F(UpscaleWindowTest, ADroppedVideoIsUpscaledAndCompared) {
  // Start-up opens the Reference tab once it finds the engine; only then is the tab ours to choose.
  ASSERT_EQ(js(wait_for("document.querySelector('header nav "
                        "button[aria-current=page]')?.textContent.trim() === 'Reference'")),
            "ok");
  ASSERT_EQ(js(open_tab("Upscale") + wait_for(visible("aside [data-file-drop]"))), "ok");
  // The drop as the shell reports it, at the input card's centre in physical pixels.
  const std::string at = "(() => { const r = " + visible("aside [data-file-drop]") +
                         ".getBoundingClientRect(); const k = "
                         "window.devicePixelRatio || 1; return {x: (r.left + r.width / 2) * k, y: "
                         "(r.top + r.height / 2) * k}; })()";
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
                        "'ok'", 10000)),
            "ok");
  ASSERT_EQ(js(wait_for(visible("[data-testid=result-video]"), "'ok'", 120000)), "ok")
      << js("done(document.querySelector('main').textContent)");
  EXPECT_EQ(js("const v = " + visible("[data-testid=result-video]") +
               "; v.muted = true;"
               "v.onerror = () => done('error ' + (v.error && v.error.code));"
               "const check = () => v.currentTime > 0.3 && v.videoWidth > 0 ? done(v.videoWidth + "
               "'x' + v.videoHeight) "
               ": setTimeout(check, 50);"
               "v.play().then(check, e => done('play: ' + e.message));"),
            "640x360");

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
