// The settings screen in the real program's window: the working copy with
// its save and discard, each section, the chat service's key saved to and
// cleared from the session keyring, the updater card and the about panel, in Thai and English.
#include <fmt/format.h>

#include "copilot/api_key.h"
#include "frontend_window/app_window.h"
#include "frontend_window/page_script.h"
#include "frontend_window/saved_file.h"
#include "platform/credential_store.h"

namespace zorvane::testing {
namespace {

namespace fs = std::filesystem;

// Sets a text field's value as typing does, so the page sees the change.
std::string type_into(const std::string& selector, const std::string& value) {
  return fmt::format(
      "(() => {{ const f = document.querySelector('{}');"
      " Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value').set.call(f, '{}');"
      " f.dispatchEvent(new Event('input', {{bubbles: true}})); }})();",
      selector, value);
}

class SettingsWindowTest : public AppWindowTest {
 protected:
  void prepare(const fs::path& home) override {
    clear_keyring();  // whatever an earlier test of this session left there
    settings_file = home / "data" / "zorvane-ai-studio" / "settings.json";
    fs::create_directories(settings_file.parent_path());
    std::ofstream(settings_file) << fmt::format(
        R"({{"modelsDir": "{}", "outputsDir": "{}", "setupCompleted": true, "idleUnloadSecs": 90}})",
        (home / "models").string(), (home / "outputs").string());
  }

  // The saved file once it holds `text` (the save is written in the background).
  std::string saved_once_it_holds(const std::string& text) {
    return text_once_it_holds(settings_file, text);
  }

  // What the session keyring holds as the chat service's key ("" when nothing).
  static std::string keyring_secret() {
    auto entry = platform::system_credential_store().open(platform::kCredentialService,
                                                          copilot::kApiKeyUser);
    if (!entry) return "keyring: " + entry.error();
    auto secret = (*entry)->read();
    if (!secret) return "keyring: " + secret.error();
    return secret->value_or("");
  }

  static void clear_keyring() {
    if (auto entry = platform::system_credential_store().open(platform::kCredentialService,
                                                              copilot::kApiKeyUser))
      (void)(*entry)->remove();
  }

  void TearDown() override {
    clear_keyring();
    AppWindowTest::TearDown();
  }

  fs::path settings_file;
};

TEST_F(SettingsWindowTest, EditsSaveAndDiscardAcrossTheSections) {
  ASSERT_EQ(js(wait_for(page::system_tab("ตั้งค่าระบบ"))), "ok");
  // The session keyring outlives each test: a key an earlier one left must
  // not count, so none is stored before the screen reads it.
  (void)js(page::invoke("set_openrouter_api_key", "{apiKey: ''}"));
  ASSERT_EQ(js(page::system_tab("ตั้งค่าระบบ") + ".click();" +
               wait_for("document.querySelector('[data-testid=outputs-dir]')")),
            "ok");
  save_screenshot("settings-general-th.png");
  ASSERT_EQ(js(wait_for(page::switch_language("en") + " && " + page::text_of() +
                        ".includes('Preferences')")),
            "ok");

  // An edit shows the unsaved mark and the note; Discard takes it back.
  const std::string outputs = (dir.path() / "renders").string();
  EXPECT_EQ(js(type_into("[data-testid=outputs-dir]", outputs) +
               wait_for("document.querySelector('[data-testid=unsaved]')",
                        page::text_of("[data-testid=settings-screen]") +
                            ".includes('Takes effect after you save')")),
            "true");
  save_screenshot("settings-general.png");
  EXPECT_EQ(js(page::button("Discard") + ".click();" +
               wait_for("!document.querySelector('[data-testid=unsaved]')",
                        "document.querySelector('[data-testid=outputs-dir]').value")),
            (dir.path() / "outputs").string());
  EXPECT_EQ(js(wait_for("true", page::button("Save Changes") + ".disabled")), "true");

  // Performance: a load mode and an idle preset, saved with the outputs folder.
  ASSERT_EQ(js(page::settings_section("Performance & Safety") +
               wait_for("document.querySelector('[data-testid=idle-badge]')",
                        page::text_of("[data-testid=idle-badge]"))),
            "1m 30s");
  EXPECT_EQ(js("[...document.querySelectorAll('[role=radio]')].find(b => "
               "b.textContent.includes('Max 100%')).click();" +
               page::button("3m") + ".click();" +
               wait_for(page::text_of("[data-testid=idle-badge]") + " === '3m'",
                        "document.querySelector('input[type=range]').value")),
            "180");
  save_screenshot("settings-performance.png");
  ASSERT_EQ(js(page::settings_section("General & Storage") +
               wait_for("document.querySelector('[data-testid=outputs-dir]')")),
            "ok");
  ASSERT_EQ(js(type_into("[data-testid=outputs-dir]", outputs) +
               wait_for("!" + page::button("Save Changes") + ".disabled")),
            "ok");
  EXPECT_EQ(js(page::button("Save Changes") + ".click();" +
               wait_for("document.querySelector('[role=status]')", page::text_of("[role=status]"))),
            "Preferences saved");
  auto saved = saved_once_it_holds(outputs);
  EXPECT_NE(saved.find(outputs), std::string::npos) << saved;
  EXPECT_NE(saved.find("\"max\""), std::string::npos) << saved;
  EXPECT_NE(saved.find("180"), std::string::npos) << saved;
  EXPECT_EQ(js(wait_for("!document.querySelector('[data-testid=unsaved]')")), "ok");

  // AI: a saved key goes to the session keyring and never comes back to the page; Clear
  // removes it from there.
  ASSERT_EQ(js(page::settings_section("AI Prompt") +
               wait_for("document.querySelector('[data-testid=key-input]')",
                        page::text_of("[data-testid=key-state]"))),
            "Not set");
  EXPECT_EQ(js(wait_for("true", page::button("Save Key") + ".disabled")), "true");
  // Typed after the save's toast has gone, so the next toast is the key's.
  ASSERT_EQ(js("setTimeout(() => { " + type_into("[data-testid=key-input]", "sk-or-v1-test") +
               " }, 4000);" +
               wait_for("!" + page::button("Save Key") +
                        ".disabled && !document.querySelector('[role=status]')")),
            "ok");
  EXPECT_EQ(js(page::button("Save Key") + ".click();" +
               wait_for("document.querySelector('[role=status]')", page::text_of("[role=status]"))),
            "OpenRouter API Key saved");
  EXPECT_EQ(
      js(wait_for("true", page::text_of("[data-testid=key-state]") +
                              " + ' ' + document.querySelector('[data-testid=key-input]').value")),
      "Connected ");
  EXPECT_EQ(keyring_secret(), "sk-or-v1-test");
  save_screenshot("settings-ai.png");
  EXPECT_EQ(js("document.querySelector('button[aria-label=\"Clear Key\"]').click();" +
               wait_for(page::text_of("[role=status]") + " === 'OpenRouter API Key cleared'",
                        page::text_of("[data-testid=key-state]"))),
            "Not set");
  EXPECT_EQ(keyring_secret(), "");

  // Updates: the card with the running version, after a status arrives.
  auto card = js(page::event("updater-status",
                             "{currentVersion: '0.4.0', lastCheckedAt: null, available: null, "
                             "phase: {phase: 'idle'}, forced: "
                             "false, forceUpdateBelow: null, blockers: [], catalogSource: "
                             "'embedded', manualDownloadUrl: null, "
                             "lastCheckError: null, baseUrlOverride: null}") +
                 page::settings_section("Updates") +
                 wait_for("document.querySelector('[data-testid=updater-card]') && " +
                              page::text_of("[data-testid=updater-card]") + ".includes('0.4.0')",
                          page::text_of("[data-testid=updater-card]")));
  for (const char* expected :
       {"About & updates", "Current version\n0.4.0", "Last checked\nNever checked",
        "Supported-versions source\nBuilt into the app", "Check for updates"}) {
    EXPECT_NE(card.find(expected), std::string::npos) << expected << "\n" << card;
  }
  save_screenshot("settings-updates.png");
  // A build without the updater key says so in words, and offers no check.
  auto off = js(page::event("updater-status",
                            "{currentVersion: '0.4.0', lastCheckedAt: null, available: null, "
                            "phase: {phase: 'idle'}, forced: false, forceUpdateBelow: null, "
                            "blockers: [], catalogSource: 'embedded', manualDownloadUrl: null, "
                            "lastCheckError: null, baseUrlOverride: null, updatesEnabled: false}") +
                wait_for("document.querySelector('[data-testid=updater-status-line]')",
                         page::text_of("[data-testid=updater-status-line]") +
                             " + (document.querySelector('[data-testid=updater-card] "
                             "button').disabled ? ' [disabled]' : '')"));
  EXPECT_EQ(off,
            "Updates are off in this build: it was made without the key that proves an update "
            "really comes from us. Get newer versions the way you got this one. [disabled]");

  // About: the product, its credits and the licences by name and summary.
  auto about = js(page::settings_section("About") +
                  wait_for("document.querySelector('[data-testid=about-panel]')",
                           page::text_of("[data-testid=about-panel]")));
  for (const char* expected :
       {"Zorvane AI Studio", "Version 0.4.0", "Powered by MiniMax H3",
        "Rendering engine: ostrelle-ai/pellum", "MiniMax H3 Community License", "Territory",
        "Acceptable use", "Ideogram 4.6", "Licence: Ideogram Non-Commercial Model Agreement",
        "Personal use is allowed."}) {
    EXPECT_NE(about.find(expected), std::string::npos) << expected << "\n" << about;
  }
  save_screenshot("settings-about.png");
  ASSERT_EQ(js(wait_for(page::switch_language("th"))), "ok");
  save_screenshot("settings-about-th.png");
}

}  // namespace
}  // namespace zorvane::testing
