// The real program's window under the virtual display, driven through
// WebDriver, for the front end's window tests.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "frontend_window/lit_shares.h"
#include "support/temp_dir.h"
#include "support/webdriver.h"

namespace zorvane::testing {

// Waits in the page until `condition` (a JS expression) holds, then answers
// the text of `answer`; gives "timeout" after `ms`.
inline std::string wait_for(const std::string& condition, const std::string& answer = "'ok'",
                            int ms = 20000) {
  return "const until = Date.now() + " + std::to_string(ms) +
         ";"
         "const poll = () => { let v; try { v = (" +
         condition +
         "); } catch (e) { v = false; }"
         " if (v) done(String(" +
         answer +
         ")); else if (Date.now() > until) done('timeout');"
         " else setTimeout(poll, 50); }; poll();";
}

// Switches the page to English (the language button is the header's last).
inline const char* kToEnglish =
    "const lang = [...document.querySelectorAll('header button')].pop();"
    "if (lang.textContent.trim() === 'TH') lang.click();";

// Opens a tab by its label in the header's navigation.
inline std::string open_tab(const std::string& label) {
  return "[...document.querySelectorAll('header nav button')].find(b => b.textContent.trim() === "
         "'" +
         label + "').click();";
}

// The visible panel's element matching `selector`.
inline std::string visible(const std::string& selector) {
  return "[...document.querySelectorAll('" + selector + "')].find(e => e.offsetParent !== null)";
}

// Types `text` into the visible prompt box as typing does, so the page sees it.
inline std::string type_prompt(const std::string& text) {
  return "{ const box = " + visible("aside textarea") +
         "; Object.getOwnPropertyDescriptor(HTMLTextAreaElement.prototype, 'value').set.call(box, "
         "'" +
         text + "'); box.dispatchEvent(new Event('input', {bubbles: true})); }";
}

// The centre of `element` (a JS expression) in physical pixels, where the
// shell reports a drop on it.
inline std::string centre_in_device_pixels(const std::string& element) {
  return "(() => { const r = " + element +
         ".getBoundingClientRect(); const k = window.devicePixelRatio || 1;"
         " return {x: (r.left + r.width / 2) * k, y: (r.top + r.height / 2) * k}; })()";
}

// Holds once start-up has opened the Reference tab, which it does when it
// finds the engine; only then is a tab the test's to choose.
inline const char* kStartTabOpened =
    "document.querySelector('header nav button[aria-current=page]')?.textContent.trim() === "
    "'Reference'";

// Plays the visible result video muted until it has run 0.3 s and knows its
// frame size (which can follow playback by a moment), and answers that size
// ("640x360"), or what stopped it.
inline std::string play_result_video() {
  return "const v = " + visible("[data-testid=result-video]") +
         "; v.muted = true;"
         "v.onerror = () => done('error ' + (v.error && v.error.code));"
         "const check = () => v.currentTime > 0.3 && v.videoWidth > 0 ?"
         " done(v.videoWidth + 'x' + v.videoHeight) : setTimeout(check, 50);"
         "v.play().then(check, e => done('play: ' + e.message));";
}

// The first button whose text is `text`, visible or not.
inline std::string button_with_text(const std::string& text) {
  return "[...document.querySelectorAll('button')].find(b => b.textContent.trim() === '" + text +
         "')";
}

class AppWindowTest : public ::testing::Test {
 protected:
  // Runs before the program starts: a test may prepare its data folder.
  virtual void prepare(const std::filesystem::path& /*home*/) {}
  virtual WebDriverSession::Environment extra_environment() const { return {}; }
  virtual std::filesystem::path program() const { return built_program("zorvane-ai-studio"); }

  void SetUp() override {
    namespace fs = std::filesystem;
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "needs a display (scripts/run-tests.sh gives one)";
    fs::create_directories(dir.path() / "run");
    fs::permissions(dir.path() / "run", fs::perms::owner_all);
    prepare(dir.path());
    if (IsSkipped() || HasFatalFailure()) return;
    start_program();
  }

  // Ends the program as closing its window does and starts it again on the same home.
  void restart() {
    ASSERT_TRUE(session);
    EXPECT_TRUE(session->end());
    EXPECT_EQ(session->exit_code(), 0) << session->output();
    session.reset();
    start_program();
  }

  void start_program() {
    WebDriverSession::Environment env{{"HOME", dir.path().string()},
                                      {"XDG_DATA_HOME", (dir.path() / "data").string()},
                                      {"XDG_RUNTIME_DIR", (dir.path() / "run").string()}};
    for (auto& e : extra_environment()) env.push_back(e);
    auto s = WebDriverSession::start(program(), dir.path() / "work", env);
    ASSERT_TRUE(s) << s.error();
    session = std::move(*s);
  }

  void TearDown() override {
    if (!session) return;
    EXPECT_TRUE(session->end());
    EXPECT_EQ(session->exit_code(), 0) << session->output();
  }

  // The call's own limit stays above the longest in-page wait (two minutes),
  // so a slow machine ends in that wait's "timeout" answer, not in a
  // WebDriver error cut short; a script that calls done() returns at once.
  std::string js(const std::string& script, long timeout_ms = 150000) {
    auto r = session->run_async(script, timeout_ms);
    return r ? *r : "error: " + r.error();
  }

  // A click as the user's pointer makes it, through WebDriver: the driver
  // scrolls `element` (a JS expression) into view and fails when something
  // else would take the click at its centre. Answers "clicked" or the error.
  std::string real_click(const std::string& element) {
    if (js("const e = " + element +
           "; if (e) e.setAttribute('data-real-click', ''); done(String(!!e));") != "true")
      return "no such element";
    auto found = session->call("POST", "/element",
                               R"({"using": "css selector", "value": "[data-real-click]"})");
    js("document.querySelector('[data-real-click]').removeAttribute('data-real-click'); done('')");
    if (!found) return found.error();
    // The element reference is the one value of the answer's "value" object.
    const auto key = found->find("element-6066-11e4-a52e-4f735466cecf");
    if (key == std::string::npos) return "no element reference: " + *found;
    const auto start = found->find('"', found->find(':', key) + 1) + 1;
    const std::string id = found->substr(start, found->find('"', start) - start);
    auto clicked = session->call("POST", "/element/" + id + "/click", "{}");
    return clicked ? "clicked" : clicked.error();
  }

  // What share of each of `elements` (a JS array) the window shows lit,
  // read from a screenshot taken after two frames have been drawn.
  std::string lit_shares_now(const std::string& elements) {
    EXPECT_EQ(js("requestAnimationFrame(() => requestAnimationFrame(() => done('drawn')));"),
              "drawn");
    auto png = session->screenshot();
    return png ? js(lit_shares(*png, elements)) : "no screenshot: " + png.error();
  }

  // Looks again for up to `seconds` until all `count` elements show their
  // picture (a paused video's may take a moment to come back); answers the
  // last shares seen.
  std::string wait_until_lit(const std::string& elements, int count, int seconds = 15) {
    std::string shares;
    for (auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
         std::chrono::steady_clock::now() < until;) {
      shares = lit_shares_now(elements);
      if (all_lit(shares, count)) break;
    }
    return shares;
  }

  // After two frames have been drawn, so the picture shows the page as it is.
  void save_screenshot(const std::string& name) {
    ASSERT_EQ(js("requestAnimationFrame(() => requestAnimationFrame(() => setTimeout(() => "
                 "done('drawn'), 200)));"),
              "drawn");
    auto png = session->screenshot();
    ASSERT_TRUE(png) << png.error();
    std::ofstream(std::filesystem::path(ZORVANE_BINARY_DIR) / name, std::ios::binary) << *png;
  }

  TempDir dir;
  std::unique_ptr<WebDriverSession> session;
};

}  // namespace zorvane::testing
