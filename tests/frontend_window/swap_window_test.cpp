// The character swap tab in the real program's window, with the stand-in
// engine: a source video and a character picture dropped on their boxes, a
// swap without pre-blur that lands in the tab's own history, the compare
// viewer playing both videos in step, and the side-by-side export; a finished
// swap's before/after pair keeps its picture across a tab switch.
#include <fmt/format.h>

#include "frontend_window/page_script.h"
#include "frontend_window/saved_file.h"
#include "frontend_window/studio_window.h"
#include "frontend_window/test_media.h"
#include "platform/process.h"
#include "queue/job_history.h"

namespace zorvane::testing {
namespace {

namespace fs = std::filesystem;

// The save dialog, answered with window.__savePath.
const std::string kStubSaveDialog = page::stub_dialog("shell:save_dialog", "__savePath");

// The shell's report of files dropped at the centre of the visible element `selector`.
std::string drop_on(const std::string& selector, const fs::path& file) {
  return fmt::format(
      "window.__zorvane_event('shell:drag-enter', {{paths: ['{0}'], position: {1}}});"
      "window.__zorvane_event('shell:drop', {{paths: ['{0}'], position: {1}}});",
      file.string(), centre_in_device_pixels(visible(selector)));
}

const std::string kGenerate = visible("aside button.cta-generate");
const std::string kResult = "document.querySelector('[data-testid=swap-compare-result]')";
const std::string kOriginal = "document.querySelector('[data-testid=swap-compare-original]')";

class SwapWindowTest : public StudioWindowTest {
 protected:
  SwapWindowTest() : StudioWindowTest("th") {}

  void prepare(const fs::path& home) override {
    StudioWindowTest::prepare(home);
    // In the outputs folder, which the page may load from.
    fs::create_directories(studio.outputs() / "inputs");
    source = studio.outputs() / "inputs" / "dancer.webm";
    character = studio.outputs() / "inputs" / "hero.png";
    ffmpeg({"-f", "lavfi", "-i", "testsrc=duration=3:size=240x426:rate=24", "-f", "lavfi", "-i",
            "sine=frequency=440:duration=3", "-c:v", "libvpx", "-b:v", "300k", "-c:a", "libvorbis",
            source.string()});
    ffmpeg({"-f", "lavfi", "-i", "testsrc=size=320x480", "-frames:v", "1", character.string()});
  }

  void ffmpeg(std::vector<std::string> args) {
    args.insert(args.begin(), {"-v", "error"});
    platform::ProcessJob job;
    auto child = platform::spawn_guarded_process(job, platform::ProcessOptions{"ffmpeg", args});
    ASSERT_TRUE(child) << child.error();
    ASSERT_TRUE(child->wait().value().success());
  }

  fs::path source;
  fs::path character;
};

TEST_F(SwapWindowTest, ASwapWithoutPreblurIsComparedAndExportedSideBySide) {
  // Start-up opens the Reference tab once it finds the engine; only then is the tab ours to choose.
  ASSERT_EQ(js(wait_for("document.querySelector('header nav "
                        "button[aria-current=page]')?.textContent.trim() === 'Reference'")),
            "ok");
  ASSERT_EQ(js(open_tab("Swap") + wait_for(visible("[data-testid=swap-video-box]"))), "ok");

  // The source video and the character arrive as the shell reports drops on their boxes.
  ASSERT_EQ(js(drop_on("[data-testid=swap-video-box]", source) +
               wait_for(page::text_of("[data-testid=swap-video-box]") + ".includes('3.0s')", "'ok'",
                        30000)),
            "ok")
      << js("done(document.querySelector('main').innerText)");
  // Its box shows the video's picture without a hover, also after the tab was left and opened
  // again.
  const std::string source_video = visible("[data-testid=swap-source-video]");
  ASSERT_EQ(js(wait_for(source_video + ".readyState >= 2")), "ok");
  const std::string box = "[" + source_video + "]";
  auto first = wait_until_lit(box, 1);
  EXPECT_TRUE(all_lit(first, 1)) << first;
  ASSERT_EQ(js(open_tab("Reference") + wait_for(visible("aside textarea"))), "ok");
  ASSERT_EQ(js(open_tab("Swap") + wait_for(source_video)), "ok");
  auto again = wait_until_lit(box, 1);
  EXPECT_TRUE(all_lit(again, 1)) << again;
  EXPECT_EQ(js(wait_for("true", source_video + ".paused")), "true");
  ASSERT_EQ(js(drop_on("[data-testid=swap-character-box]", character) +
               wait_for("!" + kGenerate + ".disabled", kGenerate + ".textContent")),
            "สลับตัวละคร • 480×832 • 3s");
  EXPECT_EQ(js(wait_for("true", page::text_of("[data-testid=swap-seconds]"))), "3s");
  auto thai = js(wait_for("true", "document.querySelector('main').textContent"));
  for (const char* text :
       {"Character Swap", "พรอมต์สลับตัวละคร", "เบลอตัวแบบก่อน", "ทั้งตัวละคร", "ประวัติ Character Swap"}) {
    EXPECT_NE(thai.find(text), std::string::npos) << text << "\n" << thai;
  }
  save_screenshot("swap-input-th.png");

  // Pre-blur stays off: the source itself is the guide, and the job lands in this tab's history.
  ASSERT_EQ(js(kGenerate + ".click();" +
               wait_for(visible("[data-testid=swap-compare-viewer]"), "'ok'", 120000)),
            "ok")
      << js("done(document.querySelector('main').innerText.slice(0, 3000))");
  EXPECT_EQ(js(wait_for("true", visible("[data-testid=history-count]") + ".textContent")), "1");
  EXPECT_EQ(js(wait_for("true", "document.querySelectorAll('[data-job-id]').length")), "1");
  auto history = text_once_it_holds(dir.path() / "data" / "zorvane-ai-studio" / "jobs.json",
                                    "\"source\": \"swap\"");
  EXPECT_NE(history.find("\"source\": \"swap\""), std::string::npos) << history;

  // Both videos play, the original kept on the result's clock.
  auto played =
      js("const r = " + kResult + ", o = " + kOriginal +
         ";"
         "if (r.paused) document.querySelector('[data-testid=swap-compare-stage]').click();"
         "const until = Date.now() + 60000;"
         "const check = () => { if (r.error || o.error) return done('error ' + (r.error || "
         "o.error).code);"
         " if (!r.paused && !o.paused && r.currentTime > 1 && Math.abs(r.currentTime - "
         "o.currentTime) < 0.3)"
         "   return done('in step ' + r.videoWidth + 'x' + r.videoHeight + ' / ' + o.videoWidth + "
         "'x' + o.videoHeight);"
         " if (Date.now() > until) return done('not in step: ' + [r.paused, o.paused, "
         "r.currentTime, o.currentTime].join(' '));"
         " setTimeout(check, 50); }; check();");
  EXPECT_EQ(played, "in step 480x832 / 240x426");
  EXPECT_EQ(js(wait_for("true", kResult + ".muted + ' ' + " + kOriginal + ".muted")), "false true");

  ASSERT_EQ(js(wait_for(page::switch_language("en") + " && " + page::text_of("main") +
                        ".includes('Save side-by-side video')")),
            "ok");
  auto english = js(wait_for("true", "document.querySelector('main').textContent"));
  for (const char* text : {"Character Swap History", "Swap Prompt", "Pre-blur subject", "Before",
                           "After", "Swap", "480×832", "Turbo"}) {
    EXPECT_NE(english.find(text), std::string::npos) << text << "\n" << english;
  }
  // The split view: both videos in one pane, the divider a slider.
  EXPECT_EQ(
      js("document.querySelector('[aria-label=\"Split view\"]').click();" +
         wait_for("document.querySelector('[role=slider]')",
                  "document.querySelector('[data-testid=swap-compare-viewer]').dataset.mode")),
      "split");
  save_screenshot("swap-compare-split.png");
  EXPECT_EQ(js("document.querySelector('[aria-label=\"Side by side (Before / After)\"]').click();" +
               wait_for("document.querySelector('[data-testid=swap-compare-viewer]').dataset.mode "
                        "=== 'side-by-side'")),
            "ok");
  save_screenshot("swap-compare.png");

  // The side-by-side export writes one video where the save dialog says.
  const fs::path exported = studio.outputs() / "exports" / "dancer_side_by_side.mp4";
  ASSERT_EQ(js(fmt::format("window.__savePath = '{}'; done(String({}));", exported.string(),
                           kStubSaveDialog)),
            "true");
  auto saved = js(page::button("Save side-by-side video") + ".click();" +
                  wait_for("document.querySelector('[role=status]')?.innerText.includes('Side-by-"
                           "side')",
                           page::text_of("[role=status]"), 60000));
  EXPECT_EQ(saved, "Side-by-side video saved");
  ASSERT_TRUE(fs::exists(exported));
  EXPECT_GT(fs::file_size(exported), 1000u);
  EXPECT_EQ(js(wait_for("true", page::button("Save side-by-side video") + " ? 'idle' : 'busy'")),
            "idle");
}

// A finished swap in the history, its before/after pair shown and paused.
class SwapPairWindowTest : public StudioWindowTest {
 protected:
  SwapPairWindowTest() : StudioWindowTest("en") {}

  void prepare(const fs::path& home) override {
    StudioWindowTest::prepare(home);
    auto original = studio.outputs() / "inputs" / "dancer.webm";
    auto result = studio.outputs() / "swap_result.webm";
    fs::create_directories(original.parent_path());
    make_test_media(original, "testsrc=duration=4:size=240x426:rate=24",
                    {"-c:v", "libvpx", "-b:v", "300k"});
    make_test_media(result, "testsrc2=duration=4:size=480x832:rate=24",
                    {"-c:v", "libvpx", "-b:v", "300k"});
    queue::RenderJobRecord job;
    job.id = "5d0c2a9e-7b1f-4c3e-8a61-2f4e9b0c7d15";
    job.source = "swap";
    job.prompt = "The character takes the dancer's place";
    job.width = 480;
    job.height = 832;
    job.duration_secs = 4;
    job.status = queue::JobStatus::completed;
    job.stage = "complete";
    job.progress_percent = 100;
    job.output_path = result.string();
    job.original_video_path = original.string();
    job.refs = {original.string()};
    ASSERT_TRUE(
        queue::save_jobs_json(queue::jobs_file_path(home / "data" / "zorvane-ai-studio"), {job}));
  }
};

TEST_F(SwapPairWindowTest, TheBeforeAfterPairKeepsItsPictureAcrossATabSwitch) {
  ASSERT_EQ(js(wait_for(kStartTabOpened)), "ok");
  ASSERT_EQ(
      js(open_tab("Swap") + wait_for(kResult + " && " + kOriginal + " && " + kResult +
                                     ".readyState >= 2 && " + kOriginal + ".readyState >= 2")),
      "ok")
      << js("done(document.querySelector('main').innerText.slice(0, 2000))");
  const std::string pair = "[" + kOriginal + ", " + kResult + "]";
  // Left while it plays, as a user does: the stage is clicked until the pair plays.
  ASSERT_EQ(js("const stage = document.querySelector('[data-testid=swap-compare-stage]');"
               "const nudge = setInterval(() => { if (" +
               kResult + ".paused) stage.click(); }, 700);" +
               wait_for(kResult + ".currentTime > 1 && !" + kOriginal + ".paused &&" +
                        " (clearInterval(nudge), true)")),
            "ok")
      << js("done([" + kResult + ".paused, " + kResult + ".currentTime, " + kOriginal +
            ".paused].join(' '))");
  const auto before = lit_shares_now(pair);
  EXPECT_TRUE(all_lit(before, 2)) << before;

  for (int round = 1; round <= 3; ++round) {
    ASSERT_EQ(js(open_tab("Reference") + wait_for(visible("aside textarea") + " && " + kResult +
                                                  ".paused && " + kOriginal + ".paused")),
              "ok");
    ASSERT_EQ(js(open_tab("Swap") + wait_for(visible("[data-testid=swap-compare-viewer]"))), "ok");
    const auto after = wait_until_lit(pair, 2);
    EXPECT_TRUE(all_lit(after, 2))
        << "round " << round << ": before " << before << ", after " << after;
    // Brought back unplayed.
    EXPECT_EQ(js("done(" + pair + ".map(v => v.paused).join(' '))"), "true true");
  }
  save_screenshot("swap-pair-after-switch.png");
}

}  // namespace
}  // namespace zorvane::testing
