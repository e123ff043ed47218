// The desktop shell: the GTK window "main" with its WebKit web view, the
// app:// origin of the embedded files, the local-file server, the command
// bridge and the events to the page. Everything here runs on the GTK main
// thread except where a function says otherwise.
//
// Bridge protocol, as the page sees it:
//   window.webkit.messageHandlers.ipc.postMessage(JSON.stringify({cmd, args}))
//     resolves with the command's reply as JSON text, or rejects with an
//     Error whose message is the command's error text. A raw-bytes body
//     (save_recorded_audio) travels as {cmd, args, raw: "<base64>"}.
//   Commands named "shell:..." are the shell's own:
//     "shell:open_dialog" {directory, multiple, defaultPath, title, filters:
//       [{name, extensions}], acceptLabel, cancelLabel} -> a path, a list of
//       paths (multiple), or null
//     "shell:save_dialog" {defaultPath, title, filters, acceptLabel,
//       cancelLabel} -> a path or null
//     (the page gives the texts in its own language; without a title the
//     dialog takes the window's, without labels GTK's own)
//     "shell:open_url" {url} -> null (mailto:, tel:, http:// and https://)
//     "shell:close_window" {} -> null, then the window closes
//   Events: the shell calls window.__zorvane_event(name, payload) with the
//     payload as a JSON value (through window.__zorvane_dispatch, which the
//     shell defines). The page installs its handler by assigning
//     window.__zorvane_event; events that came earlier (from start-up on)
//     wait and are handed to it then, in order. Native file drops arrive as "shell:drag-enter",
//     "shell:drag-over", "shell:drop" and "shell:drag-leave" with
//     {paths: [...], position: {x, y}} in physical pixels.
//   File URLs: before the page's scripts run, window.__ZORVANE__ holds
//     {fileBase: "http://127.0.0.1:PORT/<token>", appMediaBase: ...}; a file's
//     address is fileBase + "/" + its path's components, each
//     encodeURIComponent-ed, joined with "/". appMediaBase + "/assets/x.webm"
//     serves an embedded file over the same server (the media player cannot
//     play from app://).
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "base/try.h"
#include "config/app_context.h"
#include "handles/command_handler.h"
#include "handles/event_sink.h"
#include "handles/file_admission.h"
#include "platform/file_scope.h"

namespace zorvane::shell {

struct ShellOptions {
  // Lets WebKitWebDriver drive the window (tests only).
  bool automation = false;
};

class Shell {
 public:
  // `context`, `handler` and `scope` must outlive the shell.
  Shell(const config::AppContext& context, handles::CommandHandler& handler,
        platform::FileScope& scope, ShellOptions options);
  ~Shell();
  Shell(const Shell&) = delete;
  Shell& operator=(const Shell&) = delete;

  // Starts the local-file server, then creates window "main" and loads the
  // page. REQUIRES: gtk_init has run.
  Status create_main_window();

  // Events to the page; callable from any thread, never blocks.
  handles::EventSink& events();

  // The files the back end admits join the local-file server's scope; any
  // thread.
  handles::FileAdmission& files();

  // Un-minimises, shows and focuses window "main"; nothing when it is gone.
  void raise_main_window();
  // The same from any thread: queued for the GTK thread.
  void raise_main_window_soon();

  // What a native drop of `paths` at logical position (x, y) of the view
  // does: the files join the scope and the page gets "shell:drop".
  void deliver_file_drop(const std::vector<std::string>& paths, double x, double y);

  struct State;

 private:
  std::unique_ptr<State> state_;
};

}  // namespace zorvane::shell
