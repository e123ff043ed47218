// What the subject pre-blur needs of the real web view, checked in the
// program's own window: the image-analysis runtime served from the page's
// assets and compiled under the page's policy, its loader script run, the
// two model files fetched from the local-file server, and the canvas
// features the painting uses.
#include <fmt/format.h>

#include <cmath>
#include <vector>

#include "base/sha256.h"
#include "frontend_window/page_script.h"
#include "frontend_window/studio_window.h"
#include "frontend_window/test_media.h"
#include "json/reader.h"
#include "platform/process.h"
#include "support/files.h"

namespace zorvane::testing {
namespace {

namespace fs = std::filesystem;

class PreblurWindowTest : public StudioWindowTest {
 protected:
  PreblurWindowTest() : StudioWindowTest("en") {}

  void prepare(const fs::path& home) override {
    StudioWindowTest::prepare(home);
    // Stand-ins of the two model files, as large as the real ones must be at
    // least, so the back end takes them as downloaded.
    sparse_test_file(studio.engines() / "mediapipe" / "selfie_multiclass_256x256.tflite",
                     10'000'000);
    sparse_test_file(studio.engines() / "mediapipe" / "face_landmarker.task", 2'000'000);
    clip = studio.outputs() / "dancer.mp4";
    picture = studio.outputs() / "hero.png";
    make_test_media(clip, "testsrc=duration=3:size=320x180:rate=24",
                    {"-c:v", "libx264", "-pix_fmt", "yuv420p"});
    make_test_media(picture, "color=c=red:s=256x256", {"-frames:v", "1"});
    data = home / "data" / "zorvane-ai-studio";
  }

  // The back end holds the model files to their digests: those of the
  // stand-ins (zeros) are pinned in their place.
  WebDriverSession::Environment more_environment() const override {
    auto zeros_digest = [](std::size_t size) {
      base::Sha256 hash;
      const std::string block(1 << 20, '\0');
      for (std::size_t done = 0; done < size; done += block.size())
        hash.update(std::string_view(block).substr(0, std::min(block.size(), size - done)));
      return hash.hex_digest();
    };
    return {{"ZORVANE_MEDIAPIPE_SHA256",
             "selfie_multiclass_256x256.tflite=" + zeros_digest(10'000'000) +
                 ",face_landmarker.task=" + zeros_digest(2'000'000)}};
  }

  // Drops a file on the visible drop zone `selector` as the shell reports a drop.
  std::string drop(const fs::path& file, const std::string& selector) {
    return js(fmt::format(
        "window.__zorvane_event('shell:drop', {{paths: ['{}'], position: {}}}); done('dropped');",
        file.string(), centre_in_device_pixels(visible(selector))));
  }

  void open_swap_in_english() {
    ASSERT_EQ(js(wait_for(kStartTabOpened)), "ok");
    ASSERT_EQ(js(open_tab("Swap") + wait_for(visible("[data-testid=swap-video-box]"))), "ok");
    ASSERT_EQ(js(wait_for(page::switch_language("en"))), "ok");
  }

  fs::path clip, picture, data;
};

// Answers a JSON record of what the page found.
constexpr const char* kPlatformProbe = R"JS(
(async () => {
  const out = {};
  out.driven = navigator.webdriver === true;

  const dot = document.createElement('canvas');
  dot.width = dot.height = 9;
  const d = dot.getContext('2d');
  d.fillStyle = '#fff';
  d.fillRect(4, 4, 1, 1);
  const spread = document.createElement('canvas');
  spread.width = spread.height = 9;
  const s = spread.getContext('2d', {willReadFrequently: true});
  s.filter = 'blur(2px)';
  s.drawImage(dot, 0, 0);
  out.canvasFilterBlurs = s.getImageData(1, 4, 1, 1).data[3] > 0;
  out.webgl2 = !!document.createElement('canvas').getContext('webgl2');
  out.jpeg = await new Promise(r => spread.toBlob(b => r(b ? b.type : 'none'), 'image/jpeg', 0.92));

  const wasm = await fetch('/mediapipe/wasm/vision_wasm_internal.wasm');
  out.wasmType = wasm.headers.get('content-type');
  const module = await WebAssembly.compileStreaming(wasm);
  out.wasmExports = WebAssembly.Module.exports(module).length > 0;

  await new Promise((ok, bad) => {
    const script = document.createElement('script');
    script.src = '/mediapipe/wasm/vision_wasm_internal.js';
    script.crossOrigin = 'anonymous';
    script.onload = ok;
    script.onerror = () => bad(new Error('loader script refused'));
    document.body.appendChild(script);
  });
  out.loader = typeof self.ModuleFactory;

  const post = cmd => window.webkit.messageHandlers.ipc.postMessage(JSON.stringify({cmd, args: {}}))
    .then(r => JSON.parse(r));
  const base = window.__ZORVANE__.fileBase;
  out.models = [];
  for (const cmd of ['ensure_mediapipe_segmenter_model', 'ensure_mediapipe_face_landmarker_model']) {
    const path = await post(cmd);
    const url = base + '/' + path.replace(/^\/+/, '').split('/').map(encodeURIComponent).join('/');
    const file = await fetch(url);
    out.models.push(path.split('/').pop() + ' ' + file.status + ' ' + (await file.arrayBuffer()).byteLength);
  }
  done(JSON.stringify(out));
})().catch(e => done('error: ' + (e && e.message || e)));
)JS";

// Stand-in tasks for the driven window: the model files are fetched from the
// URLs the page hands over, the GPU is refused (so the run takes the CPU
// pair), the mask covers the left half of every frame with face skin and the
// right half with clothes, and a face lies in the left half. The landmarker
// waits for `window.__releasePreblur()` so the progress can be seen.
constexpr const char* kStandInTasks = R"JS(
window.__preblurLog = [];
const gate = new Promise(r => { window.__releasePreblur = r; });
const modelBytes = async url => {
  const file = await fetch(url);
  if (!file.ok) throw new Error('model file ' + file.status);
  return (await file.arrayBuffer()).byteLength;
};
window.__ZORVANE_TEST_PREBLUR_TASKS__ = {
  async createSegmenter(fileset, url, delegate) {
    __preblurLog.push(`segmenter ${delegate} ${await modelBytes(url)} ${fileset.wasmBinaryPath}`);
    if (delegate === 'GPU') throw new Error('no GPU for the stand-in');
    return {
      close() {},
      segment(image) {
        const w = 64, h = 36, categories = new Uint8Array(w * h);
        for (let i = 0; i < w * h; i++) categories[i] = i % w < w / 2 ? 3 : 4;
        __preblurLog.push(`frame ${image.naturalWidth}x${image.naturalHeight}`);
        return {categoryMask: {width: w, height: h, getAsUint8Array: () => categories, close() {}}, close() {}};
      },
    };
  },
  async createLandmarker(fileset, url, delegate) {
    __preblurLog.push(`landmarker ${delegate} ${await modelBytes(url)}`);
    await gate;
    const face = Array.from({length: 478}, (_, i) => ({x: 0.08 + (i % 10) * 0.03, y: 0.2 + Math.floor(i / 10) * 0.012}));
    return {close() {}, detect: () => ({faceLandmarks: [face]})};
  },
};
done('ok');
)JS";

bool run_ffmpeg(std::vector<std::string> args) {
  args.insert(args.begin(), {"-v", "error", "-y"});
  platform::ProcessJob job;
  auto child = platform::spawn_guarded_process(job, platform::ProcessOptions{"ffmpeg", args});
  return child && child->wait().value().success();
}

// Gray pixels of frame `index` of a video at w x h.
std::vector<unsigned char> gray_frame(const fs::path& video, int index, int w, int h,
                                      const fs::path& out) {
  if (!run_ffmpeg({"-i", video.string(), "-vf",
                   fmt::format("select=eq(n\\,{}),scale={}:{}", index, w, h), "-frames:v", "1",
                   "-f", "rawvideo", "-pix_fmt", "gray", out.string()}))
    return {};
  auto bytes = read_test_file(out);
  return {bytes.begin(), bytes.end()};
}

// Mean absolute difference of two gray frames over the columns [from, to).
double column_difference(const std::vector<unsigned char>& a, const std::vector<unsigned char>& b,
                         int w, int from, int to) {
  double sum = 0;
  std::size_t n = 0;
  for (std::size_t i = 0; i < a.size() && i < b.size(); ++i) {
    const int x = static_cast<int>(i % w);
    if (x < from || x >= to) continue;
    sum += std::abs(int(a[i]) - int(b[i]));
    ++n;
  }
  return n ? sum / n : -1;
}

TEST_F(PreblurWindowTest, TheWebViewRunsWhatThePreblurNeeds) {
  ASSERT_EQ(js(wait_for("document.querySelector('header nav button')")), "ok");
  const std::string found = js(kPlatformProbe);
  // Written to the log: whether the canvas blur filter and WebGL 2 exist here
  // decides which blur and which delegate a run takes.
  std::cout << "pre-blur platform: " << found << "\n";
  for (const char* fact :
       {R"("driven":true)", R"("jpeg":"image/jpeg")", R"("wasmType":"application/wasm")",
        R"("wasmExports":true)", R"("loader":"function")",
        R"("selfie_multiclass_256x256.tflite 200 10000000")",
        R"("face_landmarker.task 200 2000000")"}) {
    EXPECT_NE(found.find(fact), std::string::npos) << fact << "\n" << found;
  }
}

TEST_F(PreblurWindowTest, ASwapWithAHeadPreblurSendsTheBlurredGuide) {
  ASSERT_NO_FATAL_FAILURE(open_swap_in_english());
  ASSERT_EQ(js(kStandInTasks), "ok");
  ASSERT_EQ(drop(clip, "[data-testid=swap-video-box]"), "dropped");
  ASSERT_EQ(js(wait_for(visible("[data-testid=swap-source-video]"))), "ok");
  ASSERT_EQ(drop(picture, "[data-testid=swap-character-box]"), "dropped");
  const std::string generate = visible("aside button.cta-generate");
  // Once the clip is probed (3 s) and its picture is known to be wide.
  ASSERT_EQ(js(page::button("Head") + ".click();" +
               wait_for(generate + " && !" + generate + ".disabled && " + generate +
                            ".textContent.endsWith('832×480 • 3s')",
                        generate + ".textContent")),
            "Swap Character • 832×480 • 3s");

  // In Thai while it runs: the progress names the stage in Thai and its percentage.
  ASSERT_EQ(js(wait_for(page::switch_language("th"))), "ok");
  ASSERT_EQ(
      js(generate + ".click();" +
         wait_for(
             "document.querySelector('[data-testid=swap-preblur-progress]')?.innerText"
             ".includes('กำลังโหลดโมเดล AI')",
             "document.querySelector('[data-testid=swap-preblur-progress]').innerText.trim()")),
      "กำลังเบลอตัวแบบ (กำลังโหลดโมเดล AI)\n5%");
  save_screenshot("swap-preblur-progress-th.png");

  // Released: every frame is painted, the guide is assembled and the swap submitted.
  ASSERT_EQ(js("window.__releasePreblur(); done('go');"), "go");
  ASSERT_EQ(js(wait_for(visible("[data-job-id]") +
                            " && !document.querySelector('[data-testid=swap-preblur-progress]')",
                        "'ok'", 120000)),
            "ok")
      << js("done(document.body.innerText)");
  const std::string log = js("done(JSON.stringify(window.__preblurLog))");
  for (const char* line : {"segmenter GPU 10000000 /mediapipe/wasm/vision_wasm_internal.wasm",
                           "landmarker GPU 2000000", "segmenter CPU 10000000",
                           "landmarker CPU 2000000", "frame 320x180"}) {
    EXPECT_NE(log.find(line), std::string::npos) << line << "\n" << log;
  }

  // The job carries the guide as its last reference and the source beside it.
  auto jobs = json::parse(read_test_file(data / "jobs.json"));
  ASSERT_TRUE(jobs) << jobs.error();
  const json::Value& job = jobs->as_array().at(0);
  ASSERT_TRUE(job.find("refs") && job.find("originalVideoPath"));
  const auto& refs = job.find("refs")->as_array();
  ASSERT_EQ(refs.size(), 2u);
  EXPECT_EQ(refs.at(0).as_string(), picture.string());
  const fs::path guide = refs.at(1).as_string();
  EXPECT_EQ(guide.filename(), "blurred_guide.mp4");
  EXPECT_TRUE(guide.string().starts_with((data / "preblur").string())) << guide;
  EXPECT_EQ(job.find("originalVideoPath")->as_string(), clip.string());

  // Blurred where the stand-in mask says (the left half: face skin), sharp
  // where it does not (the right half: clothes, which "Head" leaves alone).
  constexpr int w = 320, h = 180;
  const auto before = gray_frame(clip, 30, w, h, scratch.path() / "before.gray");
  const auto after = gray_frame(guide, 30, w, h, scratch.path() / "after.gray");
  ASSERT_EQ(before.size(), std::size_t(w * h));
  ASSERT_EQ(after.size(), std::size_t(w * h));
  const double covered = column_difference(before, after, w, 0, w * 2 / 5);
  const double sharp = column_difference(before, after, w, w * 3 / 5, w);
  std::cout << "guide against source: left " << covered << ", right " << sharp << "\n";
  EXPECT_TRUE(
      run_ffmpeg({"-i", guide.string(), "-vf", "select=eq(n\\,30)", "-frames:v", "1",
                  (fs::path(ZORVANE_BINARY_DIR) / "swap-preblur-guide-frame.png").string()}));
  EXPECT_GT(covered, 15.0) << "left " << covered << ", right " << sharp;
  EXPECT_LT(sharp, 6.0) << "left " << covered << ", right " << sharp;

  // The cached guide can be shown in the video box.
  ASSERT_EQ(js(wait_for(page::switch_language("en"))), "ok");
  ASSERT_EQ(
      js(page::button("RAW") + ".click();" +
         wait_for(page::button("BLURRED") + " && " + visible("[data-testid=swap-source-video]") +
                      ".currentSrc.endsWith('blurred_guide.mp4')",
                  "'ok'")),
      "ok");
  save_screenshot("swap-preblur-guide.png");
}

// Without stand-in tasks the page's own image-analysis library runs: its
// runtime loads from the page's assets and compiles, fetches the stand-in
// model files, and refuses them as models; the page says so in words the
// user can act on, and the swap is not submitted.
TEST_F(PreblurWindowTest, TheRealLibraryRefusesTheStandInModelFiles) {
  ASSERT_NO_FATAL_FAILURE(open_swap_in_english());
  ASSERT_EQ(drop(clip, "[data-testid=swap-video-box]"), "dropped");
  ASSERT_EQ(drop(picture, "[data-testid=swap-character-box]"), "dropped");
  const std::string generate = visible("aside button.cta-generate");
  ASSERT_EQ(js(page::button("Head") + ".click();" +
               wait_for(generate + " && !" + generate + ".disabled", "'ok'")),
            "ok");
  const std::string toast = js(generate + ".click();" +
                               wait_for("document.body.innerText.includes('Pre-blur failed: ')",
                                        "document.body.innerText.split('\\n').find(l => "
                                        "l.includes('Pre-blur failed: '))",
                                        120000));
  std::cout << "real library: " << toast << "\n";
  EXPECT_EQ(toast,
            "Pre-blur failed: The pre-blur model file is damaged; it will be downloaded again.");
  EXPECT_EQ(js("done(String(document.querySelectorAll('[data-job-id]').length))"), "0");
}

}  // namespace
}  // namespace zorvane::testing
