// The first-run wizard in the real program's window: a fresh home opens on
// it, its choices land in settings.json, and finishing opens the studio.
#include <fmt/format.h>

#include "frontend_window/app_window.h"
#include "frontend_window/page_script.h"
#include "frontend_window/saved_file.h"
#include "frontend_window/wizard_steps.h"
#include "support/fake_gpu.h"

namespace zorvane::testing {
namespace {

namespace fs = std::filesystem;

using wizard::kPrimary;
using wizard::kStep;

// Fixture for the two wizard tests. The program starts without a settings file and with a fake
// tier-S graphics card, so the first run and its machine check don't depend on the real card.
class SetupWindowTest : public AppWindowTest {
 protected:
  // Only records the path and writes nothing: a settings.json with setupCompleted set here would
  // take the program past the wizard these tests need.
  void prepare(const fs::path& home) override {
    settings_file = home / "data" / "zorvane-ai-studio" / "settings.json";
  }

  WebDriverSession::Environment extra_environment() const override {
    WebDriverSession::Environment env;
    for (auto& [k, v] : fake_machine_environment(FakeMachine::tier_s(), scratch.path()))
      env.emplace_back(k, v);
    return env;
  }

  // Waits because the program writes its settings in the background. Callers search the returned
  // text again, so a failed check can print what the file held.
  std::string saved_once_it_holds(const std::string& text) {
    return text_once_it_holds(settings_file, text);
  }

  fs::path settings_file;
  // A member rather than a local of extra_environment(), because the variables built there refer
  // to this folder while the program runs, also after restart().
  TempDir scratch;
};

TEST_F(SetupWindowTest, AFreshHomeGoesThroughTheWizardIntoTheStudio) {
  // A fresh home opens on the wizard, in Thai (the grade depends on this machine's free disk
  // space).
  auto grade = js(wait_for("document.querySelector('[data-testid=setup-grade]')",
                           page::text_of("[data-testid=setup-grade]")));
  EXPECT_TRUE(grade == "เครื่องของคุณพร้อมแล้ว" || grade == "พร้อมใช้งานโดยมี Smart Guardrails คุมอยู่")
      << grade;
  save_screenshot("setup-machine-th.png");
  ASSERT_EQ(
      js(wait_for(page::switch_language("en") + " && " + kStep + ".includes('Check your PC')")),
      "ok");
  // A condition of "true" holds at once, so this reads the step's text as it stands; the wait for
  // the English heading above must come first.
  auto machine = js(wait_for("true", kStep));
  for (const char* expected : {"GPU", "NVIDIA GeForce RTX 4090", "Driver / CUDA", "Swap (commit)",
                               "Current models disk"}) {
    EXPECT_NE(machine.find(expected), std::string::npos) << expected << "\n" << machine;
  }
  EXPECT_EQ(machine.find("Pagefile"), std::string::npos);
  save_screenshot("setup-machine.png");

  // An optional update shows its banner above the wizard, not over it: the Install button
  // takes the clicks at its centre, and the wizard's header starts under the banner.
  const std::string update = page::event(
      "updater-status",
      "{currentVersion: '0.4.0', lastCheckedAt: null, available: {version: '0.5.0', notes: '', "
      "date: null}, phase: {phase: 'available'}, forced: false, forceUpdateBelow: null, blockers: "
      "[], catalogSource: 'embedded', manualDownloadUrl: null, lastCheckError: null, "
      "baseUrlOverride: null}");
  const std::string install = page::button("Install");
  // Each poll that finds no Install button delivers the event again and yields false through the
  // comma operator, so a delivery the page missed doesn't fail the test. The result joins two
  // checks: the topmost element at the button's centre is the button or something inside it, and
  // the button's bottom edge is at or above the header's top. Both must hold, hence "true true".
  EXPECT_EQ(js("window.__deliver = () => { " + update + " };" +
               wait_for("(" + install + " || (window.__deliver(), false)) && true",
                        "(() => { const b = " + install +
                            ".getBoundingClientRect(); const h = document.querySelector("
                            "'[data-testid=setup-wizard] header').getBoundingClientRect();"
                            " const hit = document.elementFromPoint(b.left + b.width / 2, b.top + "
                            "b.height / 2);"
                            " return (" +
                            install +
                            ".contains(hit)) + ' ' + (b.bottom <= h.top); "
                            "})()")),
            "true true");
  save_screenshot("setup-update-banner.png");

  // Storage: the system drive with its default folders; a new outputs folder is saved on Next.
  ASSERT_EQ(js(kPrimary + ".click();" +
               wait_for("document.querySelector('[data-testid=choice-outputsDir]')",
                        kStep + ".includes('Choose where files go')")),
            "true");
  EXPECT_EQ(js(wait_for("true",
                        "document.querySelector('[role=radio][aria-checked=true]').dataset.mount")),
            "/");
  const std::string outputs = (dir.path() / "my-renders").string();
  // The picked folder and the stub dialog have to be in place before the change button is clicked
  // below, since that click asks for a folder.
  ASSERT_EQ(js(std::string("window.__pickedFolder = '") + outputs + "'; done(String(" +
               page::kStubFolderDialog + "));"),
            "true");
  EXPECT_EQ(
      js("document.querySelector('[data-testid=change-outputsDir]').click();" +
         wait_for(page::text_of("[data-testid=choice-outputsDir]") + " === '" + outputs + "'")),
      "ok");
  save_screenshot("setup-storage.png");
  ASSERT_EQ(js(kPrimary + ".click();" + wait_for(kStep + ".includes('Install the engine')")), "ok");
  // Checked while the wizard is still open, which shows that Next itself saves the folder rather
  // than the final step.
  EXPECT_NE(saved_once_it_holds(outputs).find(outputs), std::string::npos);

  // Engine: Next waits for the engine or a skip; a skip shows its warning.
  EXPECT_EQ(js(wait_for("true", kPrimary + ".disabled")), "true");
  EXPECT_EQ(js(page::button("Skip for now") + ".click();" +
               wait_for("!" + kPrimary + ".disabled",
                        kStep + ".includes('you cannot generate videos until it is')")),
            "true");
  save_screenshot("setup-engine.png");

  // Modes: nothing ticked enters the app without downloads.
  ASSERT_EQ(js(kPrimary + ".click();" +
               wait_for("document.querySelector('[data-mode=h3_image]')",
                        kPrimary + ".textContent.trim()")),
            "Start downloads and enter the app");
  save_screenshot("setup-modes.png");
  // The image mode starts out ticked, so this click clears it. With nothing left to download, the
  // button changes from "Start downloads and enter the app" to "Enter the app".
  EXPECT_EQ(js("document.querySelector('[data-mode=h3_image]').click();" +
               wait_for(kPrimary + ".textContent.trim() === 'Enter the app'",
                        kStep + ".includes('No mode selected')")),
            "true");
  ASSERT_EQ(js(wait_for(page::switch_language("th"))), "ok");
  save_screenshot("setup-modes-th.png");
  // Waits for the wizard to go and for a current tab to appear, as either alone could be true
  // midway. The tab reads "Reference" in Thai too.
  ASSERT_EQ(
      js(kPrimary + ".click();" +
         wait_for(
             "!document.querySelector('[data-testid=setup-wizard]') && "
             "document.querySelector('header nav button[aria-current=page]')",
             "document.querySelector('header nav button[aria-current=page]').textContent.trim()")),
      "Reference");
  auto saved = saved_once_it_holds("\"setupCompleted\": true");
  EXPECT_NE(saved.find("\"setupCompleted\": true"), std::string::npos) << saved;
  // The folder saved at the storage step must survive the later save that marks the set-up as
  // done.
  EXPECT_NE(saved.find(outputs), std::string::npos) << saved;
}

TEST_F(SetupWindowTest, AWizardFinishedInEnglishOpensInEnglishAfterARestart) {
  ASSERT_EQ(js(wait_for("document.querySelector('[data-testid=setup-grade]')")), "ok");
  // The steps run in order, each relying on the page the one before left; the first that fails
  // ends the test and prints its script.
  for (const auto& step : wizard::english_to_storage()) ASSERT_EQ(js(step), "ok") << step;
  ASSERT_EQ(js(kPrimary + ".click();" + wait_for(kStep + ".includes('Install the engine')")), "ok");
  for (const auto& step : wizard::skip_engine_and_enter_without_modes())
    ASSERT_EQ(js(step), "ok") << step;
  // Must come before restart(): the save runs in the background, and the program should not be
  // stopped until the finished set-up is on disk.
  auto saved = saved_once_it_holds("\"setupCompleted\": true");
  EXPECT_NE(saved.find("\"language\": \"en\""), std::string::npos) << saved;

  restart();
  // Reads the page's language code and the label of the header's last button, the language switch,
  // which shows the current language: "en" and "EN".
  EXPECT_EQ(
      js(wait_for("document.querySelector('header nav')",
                  "document.documentElement.lang + ' ' + "
                  "[...document.querySelectorAll('header button')].pop().textContent.trim()")),
      "en EN");
}

}  // namespace
}  // namespace zorvane::testing
