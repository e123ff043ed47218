// Small pieces of page script the system-screen window tests share.
#pragma once

#include <fmt/format.h>

#include <string>

namespace zorvane::testing::page {

// The page's text (or one element's) once it is drawn.
inline std::string text_of(const std::string& selector = "body") {
  return fmt::format("document.querySelector('{}').innerText.trim()", selector);
}

// The first button whose trimmed text is `label`, or whose text begins with it when `prefix`.
inline std::string button(const std::string& label, bool prefix = false) {
  const std::string test =
      prefix ? fmt::format(".startsWith('{}')", label) : fmt::format(" === '{}'", label);
  return "[...document.querySelectorAll('button')].find(b => b.offsetParent !== null && "
         "b.textContent.trim()" +
         test + ")";
}

// Switches the page language with the top bar's switch (or the wizard's) until it reads `lang`.
inline std::string switch_language(const std::string& lang) {
  return fmt::format(
      "(() => {{ const b = [...document.querySelectorAll('button')].find(b => ['TH', "
      "'EN'].includes(b.textContent.trim()));"
      " if (b && document.documentElement.lang !== '{0}') b.click(); return "
      "document.documentElement.lang === '{0}'; }})()",
      lang);
}

// A system tab's icon button in the top bar, by its label.
inline std::string system_tab(const std::string& label) {
  return fmt::format("document.querySelector('header button[aria-label=\"{}\"]')", label);
}

// Sets a text field's value as typing does, so the page sees the change.
inline std::string type_into(const std::string& selector, const std::string& value) {
  return fmt::format(
      "(() => {{ const f = document.querySelector('{}');"
      " Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value').set.call(f, '{}');"
      " f.dispatchEvent(new Event('input', {{bubbles: true}})); }})();",
      selector, value);
}

// Opens a section of the settings screen by its label.
inline std::string settings_section(const std::string& label) {
  return fmt::format(
      "[...document.querySelectorAll('[data-testid=settings-screen] nav button')].find(b => "
      "b.textContent.trim() === '{}').click();",
      label);
}

// Answers the page's `command` dialogs ("shell:open_dialog",
// "shell:save_dialog") with window.`answer` instead of opening the native one
// (which a test cannot drive); the expression is true once the stub is in
// place.
inline std::string stub_dialog(const std::string& command, const std::string& answer) {
  return "(() => { const ipc = window.webkit.messageHandlers.ipc; const post = "
         "ipc.postMessage.bind(ipc);"
         " const stub = (m) => JSON.parse(m).cmd === '" +
         command + "' ? Promise.resolve(JSON.stringify(window." + answer +
         "))"
         " : post(m);"
         " try { ipc.postMessage = stub; } catch (e) {}"
         " if (ipc.postMessage !== stub) Object.defineProperty(window, 'webkit', {value: "
         "{messageHandlers: {ipc: {postMessage: stub}}}});"
         " return ipc.postMessage === stub || window.webkit.messageHandlers.ipc.postMessage === "
         "stub; "
         "})()";
}

// The folder dialogs, answered with window.__pickedFolder.
inline const std::string kStubFolderDialog = stub_dialog("shell:open_dialog", "__pickedFolder");

// Delivers a back-end event as the shell does.
inline std::string event(const std::string& name, const std::string& payload) {
  return fmt::format("window.__zorvane_event('{}', {});", name, payload);
}

// A command through the page's bridge; answers its reply text or "err: ...".
inline std::string invoke(const std::string& cmd, const std::string& args) {
  return fmt::format(
      "window.webkit.messageHandlers.ipc.postMessage(JSON.stringify({{cmd: '{}', args: {}}}))"
      ".then(r => done(String(r)), e => done('err: ' + e.message));",
      cmd, args);
}

}  // namespace zorvane::testing::page
