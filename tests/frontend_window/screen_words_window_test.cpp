// Every tab and settings section of the real program's window, in Thai and
// in English: no text key and no word as the code spells it (a stage, a
// setting or a status the back end sends) is on screen.
#include <fmt/format.h>

#include "frontend_window/app_window.h"
#include "frontend_window/page_script.h"
#include "support/fake_gpu.h"

namespace zorvane::testing {
namespace {

namespace fs = std::filesystem;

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

class ScreenWordsWindowTest : public AppWindowTest {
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
    for (auto& [k, v] : fake_machine_environment(FakeMachine::tier_c(), scratch.path()))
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

TEST_F(ScreenWordsWindowTest, NoKeyOrSourceWordOnAnyScreenInEitherLanguage) {
  // Without the engine the program opens on the pre-flight screen; its engine rows come once
  // the status is read.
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
