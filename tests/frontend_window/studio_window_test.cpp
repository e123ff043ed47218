// The Studio tabs in the real program's window: each tab's form, a history
// card that follows job events from waiting through live preview to a
// result that plays and opens in the before/after viewer, and a whole render
// with the stand-in engine from the form to its deletion.
#include <fmt/format.h>

#include <span>

#include "frontend_window/app_window.h"
#include "frontend_window/test_media.h"
#include "runner/studio.h"
#include "support/fake_gpu.h"

namespace zorvane::testing {
namespace {

namespace fs = std::filesystem;

// A "job-updated" delivery as the back end sends it.
std::string job_event(const std::string& fields) {
  return "window.__zorvane_event('job-updated', Object.assign({mode: 'ref2va', source: 'studio', "
         "prompt: "
         "'A red fox runs through fresh snow at dawn, <Picture 1>', width: 1280, height: 736, "
         "durationSecs: 5, "
         "createdAt: new Date(Date.now() - 65000).toISOString(), qualityPreset: 'turbo', "
         "audioMode: 'generate', "
         "seed: 1234, stage: 'queued', progressPercent: 0}, " +
         fields + "));";
}

// A preview frame of a gradient, `w` x `h`, as "job-log" carries it.
std::string preview_event(const std::string& id, int w, int h) {
  return fmt::format(
      "(() => {{ let s = ''; for (let y = 0; y < {1}; y++) for (let x = 0; x < {0}; x++)"
      " s += String.fromCharCode(x * 255 / {0} | 0, y * 255 / {1} | 0, 140);"
      " window.__zorvane_event('job-log', {{jobId: '{2}', line: '', preview: {{width: {0}, height: "
      "{1}, rgbBase64: btoa(s)}}}}); }})();",
      w, h, id);
}

std::string log_event(const std::string& id, const std::string& line) {
  return fmt::format("window.__zorvane_event('job-log', {{jobId: '{}', line: {}, preview: null}});",
                     id, line);
}

class StudioWindowTest : public AppWindowTest {
 protected:
  void prepare(const fs::path& home) override {
    outputs = home / "outputs";
    fs::create_directories(outputs);
    auto settings = home / "data" / "zorvane-ai-studio";
    fs::create_directories(settings);
    // Live preview off, so the engine log shows beside the canvas.
    std::ofstream(settings / "settings.json") << fmt::format(
        R"({{"outputsDir": "{}", "setupCompleted": true, "livePreview": false, "language": "en"}})",
        outputs.string());
  }

  void make_clip(const fs::path& path, const std::string& size) {
    make_test_media(path, "testsrc=duration=3:size=" + size + ":rate=24",
                    {"-c:v", "libvpx", "-b:v", "300k"});
  }

  fs::path outputs;
};

TEST_F(StudioWindowTest, EachStudioTabShowsItsForm) {
  ASSERT_EQ(js(wait_for("document.querySelector('header nav button')")), "ok");
  // In Thai first, with a running job, its preview and a failed job in the history.
  ASSERT_EQ(js(open_tab("Reference") + wait_for(visible("aside textarea"), "'ok'", 5000)), "ok")
      << js("done(document.body.innerText.slice(0, 2000))");
  // The tab re-reads the job list when it opens; deliver the jobs until they stay.
  const std::string deliver = job_event(
                                  "{id: 'f1', status: 'failed', stage: 'failed', error: 'pellum "
                                  "exited with code 1\\nCUDA out of memory'}") +
                              job_event(
                                  "{id: 'r1', status: 'running', stage: 'denoise', step: 4, "
                                  "totalSteps: 8, progressPercent: 46}");
  // Log lines and frames are kept apart from the job list, so they go once.
  const std::string once =
      log_event("r1", "'$ pellum generate --mode ref2va'") + log_event("r1", "'step 4/8 denoise'") +
      log_event("r1", "'warning: low VRAM headroom'") + preview_event("r1", 256, 144);
  ASSERT_EQ(js(once + "window.__deliver = () => { " + deliver + " };" +
               wait_for("(" + visible("[data-testid=live-preview]") +
                        " || (window.__deliver(), false)) && " +
                        visible("[data-testid=live-preview]") + ".width === 256")),
            "ok");
  EXPECT_EQ(
      js("setTimeout(() => { " +
         wait_for("(" + visible("[data-testid=live-preview]") + " || (window.__deliver(), false))",
                  visible("[data-testid=stage-text]") + ".textContent") +
         " }, 500);"),
      "DENOISE 4/8");
  save_screenshot("studio-ref2va-th.png");
  // In Thai the log panel's title is Thai too; the shortcut keeps its key names.
  auto thai =
      js("const lang = [...document.querySelectorAll('header button')].pop();"
         " if (lang.textContent.trim() === 'EN') lang.click();" +
         wait_for("document.querySelector('main').textContent.includes('บันทึกของเอนจิน')",
                  "document.querySelector('main').textContent"));
  for (const char* text : {"บันทึกของเอนจิน (3)", "Ctrl + Enter"})
    EXPECT_NE(thai.find(text), std::string::npos) << text << "\n" << thai;
  // The control column scrolls up and down only: no horizontal scrollbar
  // takes height from it.
  EXPECT_EQ(js("const a = " + visible("[data-testid=creation-controls]") +
               "; done(String(a.offsetHeight - a.clientHeight));"),
            "0");

  ASSERT_EQ(js(kToEnglish + wait_for(visible("aside textarea"))), "ok");
  auto ref2va = js(wait_for("true", "document.querySelector('main').textContent"));
  for (const char* text :
       {"Ref2VA · Reference", "Add Reference · or drop files here", "Generate • ", "Render History",
        "Engine Log (3)", "The graphics card ran out of memory", "Ctrl + Enter"}) {
    EXPECT_NE(ref2va.find(text), std::string::npos) << text << "\n" << ref2va;
  }
  EXPECT_EQ(ref2va.find("pellum exited with code 1"), std::string::npos) << ref2va;
  save_screenshot("studio-ref2va.png");
  // The Pro section, scrolled into view.
  const std::string pro_button =
      "[...document.querySelectorAll('aside button[aria-expanded]')].find(b => b.offsetParent !== "
      "null &&"
      " b.textContent.trim() === 'Pro Mode')";
  // Pressed again while it still reads closed (a press during a re-render may be lost).
  auto pro = js(wait_for(
      "document.querySelector('aside').textContent.includes('Resolution (×32)') || (" + pro_button +
          ".getAttribute('aria-expanded') === 'false' && " + pro_button + ".click(), false)",
      "(" + visible("[data-testid=creation-controls]") +
          ".scrollTop = 1e6, document.querySelector('aside').textContent)"));
  for (const char* text :
       {"Lock 16:9", "832×480", "Sampler", "Negative Prompt", "Override Smart Guardrails"}) {
    EXPECT_NE(pro.find(text), std::string::npos) << text << "\n" << pro;
  }
  save_screenshot("studio-ref2va-pro.png");
  // The column's last control takes a real click from the top of the
  // column: scrolled into view, it ends above the Generate bar (up to a
  // fraction of a pixel of layout), not under it.
  const std::string controls = visible("[data-testid=creation-controls]");
  const std::string last =
      "[..." + controls +
      ".querySelectorAll('button:not([disabled]), input:not([disabled]), select')]"
      ".filter(e => e.offsetParent !== null).pop()";
  ASSERT_EQ(js(controls + ".scrollTop = 0; done('ok')"), "ok");
  EXPECT_EQ(real_click(last), "clicked");
  EXPECT_EQ(js("const e = " + last + ", bar = " + visible("aside button.cta-generate") +
               ".parentElement.getBoundingClientRect(); "
               "done(String(e.getBoundingClientRect().bottom <= bar.top + 1))"),
            "true");

  ASSERT_EQ(js(open_tab("First/Last") + wait_for(visible("aside textarea"))), "ok");
  auto fl2va = js(wait_for("true", "document.querySelector('main').textContent"));
  for (const char* text :
       {"FL2VA · First/Last Frame", "First Frame", "Last Frame", "Finished renders appear here"}) {
    EXPECT_NE(fl2va.find(text), std::string::npos) << text << "\n" << fl2va;
  }
  save_screenshot("studio-fl2va.png");

  ASSERT_EQ(js(open_tab("Image") + wait_for(visible("aside textarea"))), "ok");
  auto image = js(wait_for("true", "document.querySelector('main').textContent"));
  for (const char* text : {"MiniMax-H3", "Ideogram 4.6", "Reference images", "MP", "All"}) {
    EXPECT_NE(image.find(text), std::string::npos) << text << "\n" << image;
  }
  save_screenshot("studio-image.png");
  // Ideogram mode: its own references label and size block.
  auto ideogram =
      js(visible("[role=radiogroup][aria-label=Model] [role=radio]:last-child") + ".click();" +
         wait_for("document.querySelector('main').textContent.includes('up to 3')",
                  "document.querySelector('main').textContent"));
  EXPECT_NE(ideogram.find("1K · 1024×1024"), std::string::npos) << ideogram;
  save_screenshot("studio-image-ideogram.png");
}

TEST_F(StudioWindowTest, HistoryCardFollowsAJobToAResultThatPlays) {
  make_clip(outputs / "fox.webm", "320x180");
  make_clip(outputs / "fox-before.webm", "160x90");
  ASSERT_EQ(js(wait_for("document.querySelector('header nav button')")), "ok");
  ASSERT_EQ(js(kToEnglish + open_tab("Reference") + wait_for(visible("aside textarea"))), "ok");

  // Waiting, then running with log lines and two preview frames.
  EXPECT_EQ(js("window.__deliver = () => { " + job_event("{id: 'j1', status: 'queued'}") + " };" +
               wait_for("(" + visible("[data-testid=stage-text]") +
                        " || (window.__deliver(), false)).textContent === 'QUEUED'")),
            "ok");
  EXPECT_EQ(
      js(job_event("{id: 'j1', status: 'running', stage: 'loading_model', step: 3, totalSteps: 8, "
                   "progressPercent: 12.6}") +
         log_event("j1", "'$ pellum generate'") + preview_event("j1", 64, 36) +
         wait_for(visible("[data-testid=stage-text]") + ".textContent === 'LOADING MODEL 3/8' && " +
                      visible("[data-testid=progress-text]") + ".textContent === '13%' && " +
                      visible("[data-testid=live-preview]") + ".width === 64",
                  visible("[data-testid=live-preview]") + ".style.filter")),
      "blur(1.5px)");
  EXPECT_EQ(js(preview_event("j1", 320, 180) +
               wait_for(visible("[data-testid=live-preview]") + ".width === 320")),
            "ok");

  // Finished: the result plays in the card.
  ASSERT_EQ(
      js(job_event(fmt::format(
             "{{id: 'j1', status: 'completed', stage: 'complete', progressPercent: 100, "
             "finishedAt: new Date().toISOString(), outputPath: '{}', upscaleSourcePath: '{}', "
             "upscaleScale: 2}}",
             (outputs / "fox.webm").string(), (outputs / "fox-before.webm").string())) +
         wait_for(visible("[data-testid=result-video]"))),
      "ok");
  auto result = js("const v = " + visible("[data-testid=result-video]") +
                   "; v.muted = true;"
                   "v.onerror = () => done('error ' + (v.error && v.error.code));"
                   "const check = () => v.currentTime > 0.3 && v.videoWidth > 0 ? "
                   "done(v.videoWidth + ' playing') : "
                   "setTimeout(check, 50);"
                   "v.play().then(check, e => done('play: ' + e.message));");
  EXPECT_EQ(result, "320 playing");
  EXPECT_EQ(js(wait_for("!" + visible("[data-testid=live-preview]"))), "ok");
  save_screenshot("studio-result.png");

  // The before/after viewer opens over the window and closes with Escape.
  auto viewer =
      js("[...document.querySelectorAll('button')].find(b => b.textContent.trim() === "
         "'Before/After').click();" +
         wait_for("document.querySelector('[role=dialog][aria-label=\"Before / After\"]')",
                  "document.querySelectorAll('[role=dialog] video').length + ' ' + "
                  "document.querySelector('[data-testid=compare-zoom]').textContent"));
  EXPECT_EQ(viewer, "2 100%");
  EXPECT_EQ(
      js("document.querySelector('[data-testid=compare-stage]').dispatchEvent(new "
         "WheelEvent('wheel', "
         "{deltaY: -100, bubbles: true, cancelable: true, clientX: 300, clientY: 300}));" +
         wait_for("document.querySelector('[data-testid=compare-zoom]').textContent === '120%'")),
      "ok");
  save_screenshot("studio-compare.png");
  EXPECT_EQ(js("window.dispatchEvent(new KeyboardEvent('keydown', {key: 'Escape'}));" +
               wait_for("!document.querySelector('[role=dialog]')")),
            "ok");

  // Deleting the job asks the back end; the card leaves the list at once.
  EXPECT_EQ(js(visible("[data-job-id=j1] button[aria-label=Delete]") + ".click();" +
               wait_for("!" + visible("[data-job-id=j1]"), "'gone'", 2000)),
            "gone");
}

TEST_F(StudioWindowTest, DroppedFilesReachTheZoneUnderThePointer) {
  ASSERT_NO_FATAL_FAILURE(make_clip(outputs / "clip.webm", "160x90"));
  std::ofstream(outputs / "notes.txt") << "not media";
  ASSERT_EQ(js(wait_for("document.querySelector('header nav button')")), "ok");
  ASSERT_EQ(js(kToEnglish + open_tab("Reference") + wait_for(visible("aside textarea"))), "ok");
  // The centre of the references card in physical pixels, as the shell reports drops.
  const std::string at = centre_in_device_pixels(visible("aside [data-file-drop]"));
  const std::string clip = (outputs / "clip.webm").string();
  EXPECT_EQ(js(fmt::format(
                   "window.__zorvane_event('shell:drag-enter', {{paths: ['{0}'], position: {1}}});"
                   "window.__zorvane_event('shell:drag-over', {{paths: ['{0}'], position: {1}}});",
                   clip, at) +
               wait_for(visible("aside [data-file-drop]") + ".className.includes('ring-2')")),
            "ok");
  EXPECT_EQ(
      js(fmt::format(
             "window.__zorvane_event('shell:drop', {{paths: ['{0}', '{1}'], position: {2}}});",
             clip, (outputs / "notes.txt").string(), at) +
         wait_for("document.querySelector('aside').textContent.includes('V1')",
                  "document.querySelector('aside').textContent.includes('clip.webm') + ' ' + " +
                      visible("aside [data-file-drop]") + ".className.includes('ring-2')")),
      "true false");
  EXPECT_EQ(js(fmt::format("window.__zorvane_event('shell:drop', {{paths: ['{}'], position: {}}});",
                           (outputs / "notes.txt").string(), at) +
               wait_for("document.querySelector('[role=status]')",
                        "document.querySelector('[role=status]').textContent")),
            "That file type can't go in this slot.");
  // The prompt's tags follow the references.
  EXPECT_NE(js(wait_for("true", "document.querySelector('aside').textContent")).find("<Video 1>"),
            std::string::npos);
}

// A studio with the stand-in engine, every model file and a 24 GB card.
class StudioRenderTest : public AppWindowTest {
 protected:
  void prepare(const fs::path& home) override {
    auto folder = home / "data" / "zorvane-ai-studio";
    fs::create_directories(folder);
    std::ofstream(folder / "settings.json") << fmt::format(
        R"({{"enginesDir": "{}", "modelsDir": "{}", "outputsDir": "{}", "setupCompleted": true, "livePreview": true,)"
        R"( "language": "en"}})",
        studio.engines().string(), studio.models().string(), studio.outputs().string());
  }

  WebDriverSession::Environment extra_environment() const override {
    WebDriverSession::Environment env;
    for (auto& [k, v] : fake_machine_environment(FakeMachine::tier_s(), scratch.path()))
      env.emplace_back(k, v);
    env.emplace_back("PELLUM_STANDIN_STEPS", "6");
    env.emplace_back("PELLUM_STANDIN_STEP_MS", "400");
    env.emplace_back("PELLUM_STANDIN_FRAME_MS", "150");
    return env;
  }

  Studio studio;
  TempDir scratch;
};

TEST_F(StudioRenderTest, ARef2vaRenderFromTheFormToItsDeletion) {
  ASSERT_EQ(js(wait_for("document.querySelector('header nav button')")), "ok");
  ASSERT_EQ(js(kToEnglish + open_tab("Reference") + wait_for(visible("aside textarea"))), "ok");
  auto probe =
      js("window.webkit.messageHandlers.ipc.postMessage(JSON.stringify({cmd: 'get_upscale_status', "
         "args: {}}))"
         ".then(() => done('ok'), e => done(String(e.message || e)));");
  ASSERT_EQ(probe, "ok");

  // SD keeps the clip inside the x2 upscale limit; the switch waits for the back end's answer.
  EXPECT_EQ(js("[...document.querySelectorAll('aside button')].find(b => b.textContent === "
               "'SD').click();" +
               wait_for("!" + visible("aside button[role=switch]") + ".disabled")),
            "ok");
  ASSERT_EQ(js(visible("aside button[role=switch]") + ".click();" +
               type_prompt("A lighthouse keeper walks along the pier at dusk") +
               wait_for("!" + visible("aside button.cta-generate") + ".disabled",
                        visible("aside button.cta-generate") + ".textContent")),
            "Generate • 832×480");
  ASSERT_EQ(js(visible("aside textarea") +
               ".dispatchEvent(new KeyboardEvent('keydown', {key: 'Enter', ctrlKey: true, bubbles: "
               "true}));" +
               wait_for(visible("[data-testid=stage-text]"), "'ok'", 30000)),
            "ok");

  // Progress and preview frames arrive while it runs.
  auto live =
      js(wait_for(visible("[data-testid=live-preview]") + " && " +
                      visible("[data-testid=live-preview]") + ".width > 0 && " + "parseInt(" +
                      visible("[data-testid=progress-text]") + ".textContent) > 0",
                  visible("[data-testid=stage-text]") + ".textContent + ' ' + " +
                      visible("[data-testid=live-preview]") + ".width",
                  60000));
  EXPECT_NE(live, "timeout");
  save_screenshot("studio-render-running.png");

  // The finished (and upscaled) video plays in its card.
  auto played = js(wait_for(visible("[data-testid=result-video]") +
                                " && [...document.querySelectorAll('button')].some(b => "
                                "b.textContent.trim() === 'Before/After')",
                            "'ok'", 120000));
  ASSERT_EQ(played, "ok");
  EXPECT_EQ(js(play_result_video()), "1664x960");
  save_screenshot("studio-render-done.png");

  EXPECT_EQ(js("[...document.querySelectorAll('button')].find(b => b.textContent.trim() === "
               "'Before/After').click();" +
               wait_for("document.querySelector('[role=dialog][aria-label=\"Before / After\"]')",
                        "document.querySelectorAll('[role=dialog] video').length")),
            "2");
  EXPECT_EQ(js("window.dispatchEvent(new KeyboardEvent('keydown', {key: 'Escape'}));" +
               wait_for("!document.querySelector('[role=dialog]')")),
            "ok");

  // Deleting it empties the history, and the back end agrees.
  EXPECT_EQ(js(visible("[data-job-id] button[aria-label=Delete]") + ".click();" +
               wait_for("!" + visible("[data-job-id]"), "'gone'", 5000)),
            "gone");
  EXPECT_EQ(
      js("setTimeout(() => window.webkit.messageHandlers.ipc.postMessage(JSON.stringify({cmd: "
         "'list_render_jobs', args: {}}))"
         ".then(r => done(String(JSON.parse(r).length)), e => done(String(e))), 500);"),
      "0");
  EXPECT_EQ(js("done(String(document.querySelectorAll('[data-job-id]').length))"), "0");
}

// A finished video keeps showing its picture when its tab is hidden and shown
// again, both as the shown result and as a small card in the list.
TEST_F(StudioRenderTest, FinishedVideosKeepTheirPictureAcrossATabSwitch) {
  ASSERT_EQ(js(wait_for("document.querySelector('header nav button')")), "ok");
  ASSERT_EQ(js(kToEnglish + open_tab("Reference") + wait_for(visible("aside textarea"))), "ok");
  ASSERT_EQ(js("[...document.querySelectorAll('aside button')].find(b => b.textContent === "
               "'SD').click();" +
               wait_for(visible("aside button.cta-generate") + ".textContent.includes('832')")),
            "ok");
  const std::string videos = "[...document.querySelectorAll('main [data-job-id] video')]";
  for (int n = 1; n <= 2; ++n) {
    ASSERT_EQ(
        js("const box = " + visible("aside textarea") +
           ";"
           "Object.getOwnPropertyDescriptor(HTMLTextAreaElement.prototype, 'value').set.call(box,"
           " 'A lighthouse keeper walks along the pier at dusk, take " +
           std::to_string(n) +
           "');"
           "box.dispatchEvent(new Event('input', {bubbles: true}));"
           "setTimeout(() => box.dispatchEvent(new KeyboardEvent('keydown', {key: 'Enter', "
           "ctrlKey: true, bubbles: true})), 100);" +
           wait_for(videos + ".length === " + std::to_string(n) + " && " + videos +
                        ".every(v => v.readyState >= 2 && v.offsetParent !== null)",
                    "'ok'", 120000)),
        "ok")
        << js("done(document.querySelector('main').innerText.slice(0, 1500))");
  }
  // The shown result and the first render's small card, both on screen.
  const std::string both =
      "[document.querySelector('main [data-testid=result-video]'),"
      " document.querySelector('main [data-job-id] video:not([data-testid])')]";
  ASSERT_EQ(js(both + "[1].scrollIntoView({block: 'nearest'}); done('ok')"), "ok");
  const auto before = lit_shares_now(both);
  EXPECT_TRUE(all_lit(before, 2)) << before;
  save_screenshot("studio-videos-before-switch.png");

  ASSERT_EQ(js(open_tab("First/Last") + wait_for(visible("aside textarea") + " && !" +
                                                 visible("main [data-testid=result-video]"))),
            "ok");
  ASSERT_EQ(js(open_tab("Reference") + wait_for(visible("main [data-testid=result-video]"))), "ok");
  // The picture may take a moment to come back, but it must come back unplayed.
  const auto after = wait_until_lit(both, 2);
  EXPECT_TRUE(all_lit(after, 2)) << "before: " << before << ", after: " << after;
  EXPECT_EQ(js("done(" + both + ".map(v => v.paused).join(' '))"), "true true");
  save_screenshot("studio-videos-after-switch.png");
}

}  // namespace
}  // namespace zorvane::testing
