// What the subject pre-blur needs of the real web view, checked in the
// program's own window: the image-analysis runtime served from the page's
// assets and compiled under the page's policy, its loader script run, the
// two model files fetched from the local-file server, and the canvas
// features the painting uses.
#include <fmt/format.h>

#include "frontend_window/studio_window.h"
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
  }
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

}  // namespace
}  // namespace zorvane::testing
