// The front end's frame in the real program's window under the virtual
// display: it boots against the real back end, shows the top bar and the
// tabs in Thai, switches to English and follows "live-telemetry".
#include <sstream>

#include "frontend_window/app_window.h"
#include "platform/process.h"
#include "support/files.h"
#include "support/product_icon.h"

namespace zorvane::testing {
namespace {

// A home whose first-run setup is done, so the window opens on the application.
class AppFrameTest : public AppWindowTest {
 protected:
  void prepare(const std::filesystem::path& home) override {
    std::filesystem::create_directories(home / "data" / "zorvane-ai-studio");
    std::ofstream(home / "data" / "zorvane-ai-studio" / "settings.json")
        << R"({"setupCompleted": true})";
  }
};

// What a tool of the X display prints, or its error.
Result<std::string> x_tool(std::string program, std::vector<std::string> args) {
  platform::ProcessJob job;
  platform::ProcessOptions options{.program = std::move(program), .args = std::move(args)};
  options.stdout_mode = platform::Stdio::pipe;
  options.stderr_mode = platform::Stdio::pipe;
  auto child = ZTRY(platform::spawn_guarded_process(job, options));
  auto out = ZTRY(platform::capture_output(child));
  if (!out.status.success()) return fail(options.program.string() + ": " + out.stderr_bytes);
  return out.stdout_bytes;
}

// The icons of the window's _NET_WM_ICON property (width, height, then the
// ARGB pixels, for each size).
std::vector<IconPixels> window_icons(const std::string& window) {
  auto printed = x_tool(
      "xprop", {"-id", window, "-notype", "-f", "_NET_WM_ICON", "32c", " $0+\n", "_NET_WM_ICON"});
  EXPECT_TRUE(printed) << printed.error() << " (make test installs x11-utils)";
  std::vector<IconPixels> icons;
  if (!printed || printed->find("not found") != std::string::npos) return icons;
  std::string numbers = printed->substr(printed->find(' ') + 1);
  for (char& c : numbers)
    if (c == ',') c = ' ';
  std::istringstream in(numbers);
  for (IconPixels icon; in >> icon.width >> icon.height; icon = {}) {
    for (long i = 0; i < long(icon.width) * icon.height; ++i) {
      std::uint64_t p = 0;
      if (!(in >> p)) return icons;
      icon.argb.push_back(std::uint32_t(p));
    }
    icons.push_back(std::move(icon));
  }
  return icons;
}

TEST_F(AppFrameTest, TheWindowCarriesTheProductIcon) {
  ASSERT_EQ(js(wait_for("document.querySelector('header nav button')")), "ok");
  auto found = x_tool("xdotool", {"search", "--name", "^Zorvane AI Studio$"});
  ASSERT_TRUE(found) << found.error();
  std::istringstream ids(*found);
  std::vector<IconPixels> icons;
  std::string window;
  for (std::string id; icons.empty() && std::getline(ids, id);)
    if (!id.empty()) icons = window_icons(window = id);
  ASSERT_FALSE(icons.empty()) << "no _NET_WM_ICON on the window";
  // The desktop ties the window to its entry (and the entry's icon) by the
  // window's class.
  auto wm_class = x_tool("xprop", {"-id", window, "WM_CLASS"});
  ASSERT_TRUE(wm_class) << wm_class.error();
  const std::string entry = read_test_file(std::filesystem::path(ZORVANE_SOURCE_DIR) / "data" /
                                           "com.kestrawin.zorvane.desktop.in");
  const std::size_t key = entry.find("\nStartupWMClass=");
  ASSERT_NE(key, std::string::npos) << entry;
  const std::size_t from = key + std::string_view("\nStartupWMClass=").size();
  const std::string startup_class = entry.substr(from, entry.find('\n', from) - from);
  EXPECT_NE(wm_class->find("\"" + startup_class + "\""), std::string::npos) << *wm_class;
  // Each size is the icon file the desktop entry's icon name installs, pixel
  // for pixel, so the window and the menu show the same picture.
  std::vector<int> sizes;
  for (const IconPixels& icon : icons) {
    sizes.push_back(icon.width);
    EXPECT_EQ(icon.width, icon.height);
    EXPECT_EQ(icon_shape_fault(icon), "") << icon.width << " px";
    EXPECT_TRUE(icon.argb == product_icon(icon.width).argb) << icon.width << " px";
  }
  EXPECT_EQ(sizes, (std::vector<int>{16, 32, 48, 64, 128}));
}

// The top bar's buttons as "label|title" lines, in order.
const char* kTopBar =
    "[...document.querySelectorAll('header button')].map(b => (b.getAttribute('aria-label') || "
    "b.textContent.trim()) + '|' + (b.title || '')).join('\\n')";

TEST_F(AppFrameTest, ShowsTheFrameInThaiThenEnglish) {
  ASSERT_EQ(js(wait_for("document.querySelector('header nav button')")), "ok");
  EXPECT_EQ(js(wait_for("document.documentElement.lang === 'th'")), "ok");

  auto thai = js(wait_for("true", kTopBar));
  for (const char* expected : {"Reference|Ref2VA · อ้างอิง", "First/Last|FL2VA · เฟรมแรก-ท้าย",
                               "Image|Image · สร้างภาพ", "Upscale|Upscale", "Avatar|Talking Avatar",
                               "Swap|Character Swap", "ปล่อย RAM/VRAM ทันที|ปล่อย RAM/VRAM ทันที",
                               "จัดการโมเดล|จัดการโมเดล", "เช็คความพร้อมเครื่อง|เช็คความพร้อมเครื่อง",
                               "AI Agent & MCP|AI Agent & MCP", "ตั้งค่าระบบ|ตั้งค่าระบบ", "TH|"}) {
    EXPECT_NE(thai.find(expected), std::string::npos) << expected << "\n" << thai;
  }
  // The monitor's panel stays open for both pictures: it holds visible Thai text.
  auto thai_panel = js("document.querySelector('header [aria-expanded]').click();" +
                       wait_for("document.querySelector('[role=dialog]')",
                                "document.querySelector('[role=dialog]').textContent"));
  EXPECT_TRUE(thai_panel.starts_with("ตัวติดตามระบบ")) << thai_panel;
  EXPECT_TRUE(thai_panel.find("พร้อมใช้งาน") != std::string::npos ||
              thai_panel.find("ยังไม่พร้อม") != std::string::npos ||
              thai_panel.find("กำลังเรนเดอร์") != std::string::npos)
      << thai_panel;
  save_screenshot("frontend-frame-th.png");

  EXPECT_EQ(js("[...document.querySelectorAll('header button')].pop().click(); done('clicked');"),
            "clicked");
  auto english = js(
      wait_for("document.querySelector('header button[aria-label=\"Model Manager\"]')", kTopBar));
  for (const char* expected :
       {"Reference|Ref2VA · Reference", "Release RAM/VRAM|Release RAM/VRAM",
        "Model Manager|Model Manager", "Pre-flight & System|Pre-flight & System",
        "Settings|Settings", "EN|"}) {
    EXPECT_NE(english.find(expected), std::string::npos) << expected << "\n" << english;
  }
  auto english_panel = js(wait_for("true", "document.querySelector('[role=dialog]').textContent"));
  EXPECT_TRUE(english_panel.starts_with("System Monitor")) << english_panel;
  save_screenshot("frontend-frame-en.png");
}

TEST_F(AppFrameTest, SystemMonitorFollowsLiveTelemetry) {
  ASSERT_EQ(js(wait_for("document.querySelector('header [aria-expanded]')")), "ok");
  // Record each "live-telemetry" payload on its way to the page, and open the panel.
  ASSERT_EQ(js("const inner = window.__zorvane_event; window.__seen = [];"
               "window.__zorvane_event = (n, p) => { if (n === 'live-telemetry') "
               "window.__seen.push(p); inner(n, p); };"
               "document.querySelector('header [aria-expanded]').click(); done('hooked');"),
            "hooked");
  const std::string panel = "document.querySelector('[role=dialog]').textContent";

  // A delivery moves the panel's rows and the temperature at once.
  EXPECT_EQ(js("window.__zorvane_event('live-telemetry', {vramUsedMb: 9216, vramTotalMb: 10240, "
               "ramUsedMb: 12345,"
               " ramTotalMb: 65536, ramAvailableMb: 1, commitAvailableMb: 1, gpuTempC: 83, "
               "activeEngineRunning: true});" +
               wait_for(panel + ".includes('9.0 GB / 10.0 GB') && " + panel +
                        ".includes('12.1 GB / 64.0 GB') && " + panel + ".includes('83°C')")),
            "ok");

  // The real back end's samples reach the panel.
  auto probe =
      js("window.webkit.messageHandlers.ipc.postMessage(JSON.stringify({cmd: 'get_live_telemetry', "
         "args: {}}))"
         ".then(() => done('ok'), e => done(e.message));");
  ASSERT_EQ(probe, "ok");
  auto shown = js(wait_for(
      "window.__seen.length > 1 && (() => {"
      " const p = window.__seen[window.__seen.length - 1];"
      " const gb = mb => (Number.isFinite(mb) && mb > 0 ? (mb / 1024).toFixed(1) : '0.0') + ' GB';"
      " return " +
          panel + ".includes(gb(p.ramUsedMb) + ' / ' + gb(p.ramTotalMb)); })()",
      "window.__seen.length", 12000));
  EXPECT_NE(shown, "timeout") << "no live-telemetry sample reached the panel within 12 s";
}

}  // namespace
}  // namespace zorvane::testing
