// The native half of the command bridge (protocol in shell.h).
#include <fmt/format.h>

#include <atomic>

#include "base/logging.h"
#include "config/app_context.h"
#include "json/json.h"
#include "shell/shell_state.h"

namespace zorvane::shell {
namespace {

// One pending answer to the page. Owns the reply object and the script
// context it must be answered in; used on the main thread only.
struct PendingReply {
  WebKitScriptMessageReply* reply;
  JSCContext* context;

  PendingReply(WebKitScriptMessageReply* r, JSCContext* c)
      : reply(webkit_script_message_reply_ref(r)), context(JSC_CONTEXT(g_object_ref(c))) {}
  ~PendingReply() {
    webkit_script_message_reply_unref(reply);
    g_object_unref(context);
  }

  void answer(const Result<std::string>& result) {
    if (result) {
      JSCValue* value = jsc_value_new_string(context, result->c_str());
      webkit_script_message_reply_return_value(reply, value);
      g_object_unref(value);
    } else {
      webkit_script_message_reply_return_error_message(reply, result.error().c_str());
    }
  }
};

std::string to_text(JSCValue* v) {
  char* s = jsc_value_to_string(v);
  std::string out = s ? s : "";
  g_free(s);
  return out;
}

// A member of the message, or nullptr when absent or null.
const json::Value* member(const json::Value& object, std::string_view name) {
  const json::Value* v = object.is_object() ? object.find(name) : nullptr;
  return v && !v->is_null() ? v : nullptr;
}

bool from_app_page(WebKitWebView* view) {
  const char* uri = webkit_web_view_get_uri(view);
  return uri && std::string_view(uri).starts_with("app://localhost/");
}

void run_shell_command(Shell::State& state, const std::string& name, const json::Value* args,
                       std::shared_ptr<PendingReply> pending) {
  if (name == "shell:open_dialog" || name == "shell:save_dialog") {
    run_file_dialog(state, name == "shell:save_dialog", args,
                    [pending](Result<std::string> r) { pending->answer(r); });
    return;
  }
  if (name == "shell:open_url") {
    const json::Value* url_value = args ? member(*args, "url") : nullptr;
    std::string url = url_value && url_value->is_string() ? url_value->as_string() : "";
    if (!config::link_allowed(url)) {
      pending->answer(fail(fmt::format("Not allowed to open this address: {}", url)));
      return;
    }
    GError* error = nullptr;
    if (!g_app_info_launch_default_for_uri(url.c_str(), nullptr, &error)) {
      std::string text = error ? error->message : "Could not open the address";
      g_clear_error(&error);
      pending->answer(fail(text));
      return;
    }
    pending->answer(std::string("null"));
    return;
  }
  if (name == "shell:close_window") {
    pending->answer(std::string("null"));
    if (state.window) gtk_window_close(GTK_WINDOW(state.window));
    return;
  }
  pending->answer(fail(fmt::format("Command {} not found", name)));
}

gboolean on_message(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply,
                    gpointer data) {
  auto& state = *static_cast<Shell::State*>(data);
  auto pending = std::make_shared<PendingReply>(reply, jsc_value_get_context(message));
  if (!from_app_page(state.view)) {
    pending->answer(fail("Commands are accepted only from the application's own page"));
    return TRUE;
  }
  // The message is JSON text {cmd, args?, raw?}, read by our own reader.
  const std::string text = jsc_value_is_string(message) ? to_text(message) : "";
  const Result<json::Value> request = json::parse(text);
  const json::Value* cmd = request ? member(*request, "cmd") : nullptr;
  if (!cmd || !cmd->is_string()) {
    pending->answer(fail("Malformed bridge message"));
    return TRUE;
  }
  handles::CommandRequest command;
  command.name = cmd->as_string();
  const json::Value* args = member(*request, "args");
  if (command.name.starts_with("shell:")) {
    run_shell_command(state, command.name, args, pending);
  } else {
    if (args) command.args_json = json::write_compact(*args);
    if (const json::Value* raw = member(*request, "raw"); raw && raw->is_string()) {
      gsize length = 0;
      guchar* bytes = g_base64_decode(raw->as_string().c_str(), &length);
      command.raw_body = std::vector<std::uint8_t>(bytes, bytes + length);
      g_free(bytes);
    }
    // The reply object may be touched on the main thread only: the worker's
    // answer carries a plain pointer there and the main thread frees it.
    auto* waiting = new std::shared_ptr<PendingReply>(pending);
    handles::CommandReply answer = [waiting, answered = std::make_shared<std::atomic<bool>>(false)](
                                       Result<std::string> result) {
      if (answered->exchange(true)) return;  // a handler may answer only once
      post_to_main([waiting, result = std::move(result)] {
        (*waiting)->answer(result);
        delete waiting;
      });
    };
    // Every command runs off the GTK thread, even quick ones.
    auto job = std::make_shared<std::pair<handles::CommandRequest, handles::CommandReply>>(
        std::move(command), std::move(answer));
    bool queued = state.workers->spawn([&handler = state.handler, job] {
      handler.handle(std::move(job->first), std::move(job->second));
    });
    if (!queued) job->second(fail("The application is shutting down"));
  }
  return TRUE;
}

}  // namespace

void install_bridge(Shell::State& state) {
  g_signal_connect(state.content, "script-message-with-reply-received::ipc", G_CALLBACK(on_message),
                   &state);
  webkit_user_content_manager_register_script_message_handler_with_reply(state.content, "ipc",
                                                                         nullptr);
}

}  // namespace zorvane::shell
