// The pre-flight screen in the real program's window: the start tab while
// the engine is missing, with the fake GPU's report, its issues, the
// guardrail trial and the engine rows, in Thai and English; and from it a
// walk through every screen in both languages.
#include <fmt/format.h>

#include "frontend_window/app_window.h"
#include "frontend_window/page_script.h"
#include "support/fake_gpu.h"

namespace zorvane::testing {
namespace {

namespace fs = std::filesystem;

// A 6 GB laptop card with a driver older than CUDA 12.8 and 16 GB of RAM.
FakeMachine old_driver_laptop() {
  FakeMachine m = FakeMachine::tier_c();
  m.driver_version = "551.23";
  m.cuda_version = 12040;
  return m;
}

// What the visible page says, its labels and tooltips included, minus the
// engine's own output; answers the faults found, one per line, or "clean".
const char* kFaults =
    "const keys = /\\b(?:nav|navShort|topbar|preflight|settings|models|studio|avatar|swap|agent|"
    "setup|modelsMove|updater|upscale|about|fileDrop|ideogram|history)\\.[a-z][A-Za-z_]+/;"
    "const words = /system-path|KILL_ON_CLOSE|preload=|blurring_|loading_ai_models|"
    "encoding_guide/;"
    "const seen = [];"
    "const walk = (n) => { if (n.nodeType === 3) { seen.push(n.textContent); return; }"
    " if (n.nodeType !== 1 || ['PRE', 'TEXTAREA', 'SCRIPT', 'STYLE'].includes(n.tagName)) return;"
    " if (n.offsetParent === null && n.tagName !== 'BODY') return;"
    " for (const a of ['title', 'aria-label', 'placeholder']) if (n.getAttribute(a)) "
    "seen.push(n.getAttribute(a));"
    " n.childNodes.forEach(walk); };"
    "walk(document.body);"
    "const faults = seen.filter(t => keys.test(t) || words.test(t));"
    "done(faults.length ? faults.join('\\n') : 'clean');";

class PreflightWindowTest : public AppWindowTest {
 protected:
  void prepare(const fs::path& home) override {
    auto folder = home / "data" / "zorvane-ai-studio";
    fs::create_directories(folder);
    std::ofstream(folder / "settings.json")
        << fmt::format(R"({{"modelsDir": "{}", "outputsDir": "{}", "setupCompleted": true}})",
                       (home / "models").string(), (home / "outputs").string());
  }

  WebDriverSession::Environment extra_environment() const override {
    WebDriverSession::Environment env;
    for (auto& [k, v] : fake_machine_environment(old_driver_laptop(), scratch.path()))
      env.emplace_back(k, v);
    return env;
  }

  // The faults of the page a moment after `action` (a JS statement), once the screen has drawn.
  std::string faults_after(const std::string& action) {
    const auto acted =
        js(action + "; setTimeout(() => requestAnimationFrame(() => done('ok')), 800);");
    return acted == "ok" ? js(kFaults) : "not done: " + acted;
  }

  TempDir scratch;
};

TEST_F(PreflightWindowTest, TheStartTabShowsTheMachineAndTheEngineRows) {
  // Without the engine the program opens on this screen, in Thai.
  ASSERT_EQ(js(wait_for("document.querySelector('[data-testid=grade-text]') && "
                        "document.querySelector('[data-tool=ffmpeg]')",
                        page::text_of("[data-testid=grade-text]"))),
            "• ต้องอัปเดตไดรเวอร์ NVIDIA (CUDA 12.8 ขึ้นไป)");
  save_screenshot("preflight-th.png");

  ASSERT_EQ(js(wait_for(page::switch_language("en") + " && " + page::text_of() +
                        ".includes('Hardware Readiness')")),
            "ok");
  auto text = js(wait_for("document.querySelector('[data-testid=hardware-issues]')",
                          page::text_of("[data-testid=preflight-screen]")));
  for (const char* expected :
       {"Hardware Readiness & Managed Engine", "NVIDIA Driver Update Required (CUDA 12.8+)",
        "NVIDIA GPU", "System RAM & Swap", "Commit Limit", "Smart Guardrails Tier",
        "Quick Mode Safe Limits", "Engine stops when the app closes", "Model Storage Drive",
        "Diagnostics & Recommendations", "Driver Older Than CUDA 12.8", "Tight System RAM",
        "ostrelle-ai/pellum", "FFmpeg (LGPL)", "Not Installed", "Auto-Install"}) {
    EXPECT_NE(text.find(expected), std::string::npos) << expected << "\n" << text;
  }
  EXPECT_EQ(text.find("Windows"), std::string::npos) << text;
  // Only the old-driver finding has the driver download.
  EXPECT_EQ(
      js(wait_for("true",
                  "[...document.querySelectorAll('[data-testid=hardware-issues] button')].length")),
      "1");
  // The doctor needs the engine; no rollback is offered without an earlier version.
  EXPECT_EQ(js(wait_for("true", page::button("Run pellum doctor") + ".disabled + ' ' + !!" +
                                    page::button("Rollback Previous"))),
            "true false");

  // The guardrail trial keeps its verdict in the guardrails card.
  EXPECT_EQ(js(page::button("Test RAM/VRAM Preflight Check") + ".click();" +
               wait_for("document.querySelector('[data-testid=guardrail-verdict]')",
                        page::text_of("[data-testid=guardrail-verdict]") +
                            ".replace(/[0-9.]+ GB/, 'N GB')")),
            "Pre-flight check: Allowed (about N GB RAM needed)");
  // A re-scan keeps the verdict.
  EXPECT_EQ(js(page::button("Re-scan PC") + ".click();" +
               wait_for("!" + page::button("Re-scan PC") +
                        ".disabled && document.querySelector('[data-testid=guardrail-verdict]')")),
            "ok");
  save_screenshot("preflight.png");

  // The install bar is as wide as the percentage it prints as soon as it prints it.
  const auto progress = [](int percent) {
    return page::event(
        "engine-install-progress",
        fmt::format("{{engine: 'pellum', stage: 'downloading', downloadedBytes: {0}, "
                    "totalBytes: 100, percent: {0}}}",
                    percent));
  };
  EXPECT_EQ(
      js(progress(10) + "setTimeout(() => { " + progress(66) +
         " requestAnimationFrame(() => requestAnimationFrame(() => {"
         " const bar = document.querySelector('[data-testid=install-progress] "
         "[role=progressbar]');"
         " done(Math.round(100 * bar.firstElementChild.getBoundingClientRect().width /"
         " bar.getBoundingClientRect().width) + '% ' + "
         "document.querySelector('[data-testid=install-progress]').innerText.match(/\\d+%/)[0]);"
         " })); }, 500);"),
      "66% 66%");
}

// Every tab and settings section in Thai and in English: no text key and no
// word as the code spells it (a stage, a setting, a status the back end
// sends) is on screen.
TEST_F(PreflightWindowTest, NoKeyOrSourceWordOnAnyScreenInEitherLanguage) {
  // The start screen's engine rows come once the status is read.
  ASSERT_EQ(js(wait_for("document.querySelector('[data-tool=ffmpeg] [data-testid=tool-state]')")),
            "ok");
  const std::vector<std::string> creation = {"Reference", "First/Last", "Image",
                                             "Upscale",   "Avatar",     "Swap"};
  for (const std::string lang : {"th", "en"}) {
    ASSERT_EQ(js(wait_for(page::switch_language(lang))), "ok") << lang;
    for (const auto& tab : creation) {
      EXPECT_EQ(faults_after(open_tab(tab)), "clean") << lang << " " << tab;
    }
    const int tabs = std::stoi(
        js(wait_for("true", "document.querySelectorAll('header button[aria-label]').length")));
    for (int i = 0; i < tabs; ++i) {
      const std::string click =
          fmt::format("document.querySelectorAll('header button[aria-label]')[{}].click()", i);
      // The monitor and the release button carry labels too; every such button is opened.
      EXPECT_EQ(faults_after(click), "clean") << lang << " header button " << i;
      ASSERT_EQ(js("document.dispatchEvent(new KeyboardEvent('keydown', {key: 'Escape'}));"
                   "document.body.click(); done('ok');"),
                "ok");
    }
    // Each section of the settings screen.
    const std::string settings_tab =
        "[...document.querySelectorAll('header button[aria-label]')].find(b => "
        "b.getAttribute('aria-label') === '" +
        std::string(lang == "th" ? "ตั้งค่าระบบ" : "Settings") + "')";
    ASSERT_EQ(js(settings_tab + ".click();" +
                 wait_for("document.querySelector('[data-testid=settings-screen] nav')")),
              "ok");
    const int sections = std::stoi(js(wait_for(
        "true", "document.querySelectorAll('[data-testid=settings-screen] nav button').length")));
    for (int i = 0; i < sections; ++i) {
      EXPECT_EQ(
          faults_after(fmt::format(
              "document.querySelectorAll('[data-testid=settings-screen] nav button')[{}].click()",
              i)),
          "clean")
          << lang << " settings section " << i;
    }
    save_screenshot("screen-words-" + lang + ".png");
  }
}

}  // namespace
}  // namespace zorvane::testing
