// The native half of the command bridge (protocol in shell.h).
#include <fmt/format.h>

#include <atomic>
#include <set>

#include "config/app_context.h"
#include "base/logging.h"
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

// A property of an object value, or nullptr when absent, null or undefined.
// The caller unrefs a returned value.
JSCValue* property(JSCValue* object, const char* name) {
  if (!object || !jsc_value_is_object(object)) return nullptr;
  JSCValue* v = jsc_value_object_get_property(object, name);
  if (jsc_value_is_undefined(v) || jsc_value_is_null(v)) {
    g_object_unref(v);
    return nullptr;
  }
  return v;
}

bool from_app_page(WebKitWebView* view) {
  const char* uri = webkit_web_view_get_uri(view);
  return uri && std::string_view(uri).starts_with("app://localhost/");
}

// Commands whose answers carry job records; their paths join the scope.
bool answers_jobs(std::string_view name) {
  static const std::set<std::string_view> names{
      "list_render_jobs", "submit_render_job", "delete_render_job", "upscale_render_job",
      "submit_upscale_file"};
  return names.contains(name);
}

void run_shell_command(Shell::State& state, const std::string& name, JSCValue* args,
                       std::shared_ptr<PendingReply> pending) {
  if (name == "shell:open_dialog" || name == "shell:save_dialog") {
    run_file_dialog(state, name == "shell:save_dialog", args,
                    [pending](Result<std::string> r) { pending->answer(r); });
    return;
  }
  if (name == "shell:open_url") {
    JSCValue* url_value = property(args, "url");
    std::string url = url_value ? to_text(url_value) : "";
    if (url_value) g_object_unref(url_value);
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
  std::string text = jsc_value_is_string(message) ? to_text(message) : "";
  JSCValue* request = jsc_value_new_from_json(pending->context, text.c_str());
  if (jsc_context_get_exception(pending->context)) jsc_context_clear_exception(pending->context);
  JSCValue* cmd = property(request, "cmd");
  if (!cmd || !jsc_value_is_string(cmd)) {
    pending->answer(fail("Malformed bridge message"));
    if (cmd) g_object_unref(cmd);
    if (request) g_object_unref(request);
    return TRUE;
  }
  handles::CommandRequest command;
  command.name = to_text(cmd);
  g_object_unref(cmd);
  JSCValue* args = property(request, "args");
  if (command.name.starts_with("shell:")) {
    run_shell_command(state, command.name, args, pending);
  } else {
    if (args) {
      char* json = jsc_value_to_json(args, 0);
      if (json) command.args_json = json;
      g_free(json);
    }
    if (JSCValue* raw = property(request, "raw")) {
      std::string b64 = to_text(raw);
      g_object_unref(raw);
      gsize length = 0;
      guchar* bytes = g_base64_decode(b64.c_str(), &length);
      command.raw_body = std::vector<std::uint8_t>(bytes, bytes + length);
      g_free(bytes);
    }
    // The reply object may be touched on the main thread only: the worker's
    // answer carries a plain pointer there and the main thread frees it.
    auto* waiting = new std::shared_ptr<PendingReply>(pending);
    std::string name = command.name;
    handles::CommandReply answer = [&state, waiting, name,
                           answered = std::make_shared<std::atomic<bool>>(false)](
                              Result<std::string> result) {
      if (answered->exchange(true)) return;  // a handler may answer only once
      post_to_main([&state, waiting, name, result = std::move(result)] {
        if (result && answers_jobs(name)) state.allow_job_paths(*result);
        (*waiting)->answer(result);
        delete waiting;
      });
    };
    // Every command runs off the GTK thread, even quick ones.
    auto job = std::make_shared<std::pair<handles::CommandRequest, handles::CommandReply>>(std::move(command),
                                                                        std::move(answer));
    bool queued = state.workers->spawn(
        [&handler = state.handler, job] { handler.handle(std::move(job->first), std::move(job->second)); });
    if (!queued) job->second(fail("The application is shutting down"));
  }
  if (args) g_object_unref(args);
  if (request) g_object_unref(request);
  return TRUE;
}

void allow_record_paths(platform::FileScope& scope, JSCValue* record) {
  if (!record || !jsc_value_is_object(record)) return;
  for (const char* key : {"firstFrame", "audioFile", "originalVideoPath", "upscaleSourcePath",
                          "outputPath"}) {
    if (JSCValue* v = property(record, key)) {
      if (jsc_value_is_string(v)) scope.allow_file(to_text(v));
      g_object_unref(v);
    }
  }
  if (JSCValue* refs = property(record, "refs")) {
    if (jsc_value_is_array(refs)) {
      JSCValue* length = jsc_value_object_get_property(refs, "length");
      auto n = jsc_value_to_int32(length);
      g_object_unref(length);
      for (int i = 0; i < n; ++i) {
        JSCValue* item = jsc_value_object_get_property_at_index(refs, static_cast<guint>(i));
        if (jsc_value_is_string(item)) scope.allow_file(to_text(item));
        g_object_unref(item);
      }
    }
    g_object_unref(refs);
  }
}

}  // namespace

void Shell::State::allow_job_paths(std::string_view json_text) {
  if (!json) json = jsc_context_new();
  JSCValue* value = jsc_value_new_from_json(json, std::string(json_text).c_str());
  if (jsc_context_get_exception(json)) jsc_context_clear_exception(json);
  if (!value) return;
  if (jsc_value_is_array(value)) {
    JSCValue* length = jsc_value_object_get_property(value, "length");
    auto n = jsc_value_to_int32(length);
    g_object_unref(length);
    for (int i = 0; i < n; ++i) {
      JSCValue* item = jsc_value_object_get_property_at_index(value, static_cast<guint>(i));
      allow_record_paths(scope, item);
      g_object_unref(item);
    }
  } else {
    allow_record_paths(scope, value);
  }
  g_object_unref(value);
}

void install_bridge(Shell::State& state) {
  g_signal_connect(state.content, "script-message-with-reply-received::ipc",
                   G_CALLBACK(on_message), &state);
  webkit_user_content_manager_register_script_message_handler_with_reply(state.content, "ipc",
                                                                          nullptr);
}

}  // namespace zorvane::shell
