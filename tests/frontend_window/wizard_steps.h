// The first-run wizard's controls and its shortest way out, for the window
// tests that walk it in English.
#pragma once

#include <string>
#include <vector>

#include "frontend_window/app_window.h"
#include "frontend_window/page_script.h"

namespace zorvane::testing::wizard {

inline const std::string kStep = page::text_of("[data-testid=setup-step]");
inline const std::string kPrimary = "document.querySelector('[data-testid=setup-primary]')";

// From the first step, switched to English, to the storage step. Each script answers "ok".
inline std::vector<std::string> english_to_storage() {
  return {
      wait_for(page::switch_language("en") + " && " + kStep + ".includes('Check your PC')"),
      kPrimary + ".click();" +
          wait_for("document.querySelector('[data-testid=choice-outputsDir]')"),
  };
}

// From the engine step into the application: the engine skipped, no mode
// ticked. Each script answers "ok".
inline std::vector<std::string> skip_engine_and_enter_without_modes() {
  return {
      page::button("Skip for now") + ".click();" + wait_for("!" + kPrimary + ".disabled"),
      kPrimary + ".click();" + wait_for("document.querySelector('[data-mode=h3_image]')"),
      "document.querySelector('[data-mode=h3_image]').click();" +
          wait_for(kPrimary + ".textContent.trim() === 'Enter the app'"),
      kPrimary + ".click();" +
          wait_for("!document.querySelector('[data-testid=setup-wizard]') && "
                   "document.querySelector('header nav button[aria-current=page]')"),
  };
}

}  // namespace zorvane::testing::wizard
