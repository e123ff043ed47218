#include "shell/shell.h"

#include <libsoup/soup.h>

#include <fmt/format.h>

#include "base/logging.h"
#include "platform/asset_server.h"
#include "shell/shell_state.h"
#include "shell/window_icon.h"

namespace zorvane::shell {
namespace {

constexpr std::string_view kAppOrigin = "app://localhost";

bool is_app_uri(std::string_view uri) {
  return uri == kAppOrigin || uri.starts_with("app://localhost/");
}

// Answers one request for an embedded file. A URI outside the app origin fails with an error;
// within it the status comes from the asset lookup, so a response is built in either case.
void on_app_request(WebKitURISchemeRequest* request, gpointer data) {
  auto& state = *static_cast<Shell::State*>(data);
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  if (!uri || !is_app_uri(uri)) {
    GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "Unknown host");
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  const char* path = webkit_uri_scheme_request_get_path(request);
  auto asset = platform::serve_asset(state.context.assets, path ? path : "/");
  // The stream lets the bytes go when WebKit has read them.
  GBytes* bytes = g_bytes_new_with_free_func(
      asset.bytes.data(), asset.bytes.size(),
      [](gpointer served) {
        // WebKit may read the stream after this handler has returned and the local asset is gone,
        // so a heap copy of the span remembers which bytes to release.
        auto* span = static_cast<std::span<const std::uint8_t>*>(served);
        platform::release_asset_pages(*span);
        delete span;
      },
      new std::span<const std::uint8_t>(asset.bytes));
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  // The stream holds its own reference, so the release above runs when the stream lets go.
  g_bytes_unref(bytes);
  WebKitURISchemeResponse* response =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(asset.bytes.size()));
  webkit_uri_scheme_response_set_status(response, static_cast<guint>(asset.status), nullptr);
  webkit_uri_scheme_response_set_content_type(response, asset.content_type.c_str());
  // The header set replaces every header, the content type included.
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Type", asset.content_type.c_str());
  soup_message_headers_append(headers, "Access-Control-Allow-Origin",
                              std::string(kAppOrigin).c_str());
  soup_message_headers_append(headers, "Cache-Control", "no-cache");
  // The policy governs a document and what it loads, so other files go without the header.
  if (asset.is_document)
    soup_message_headers_append(headers, "Content-Security-Policy", state.csp.c_str());
  // The response takes ownership of the headers, which is why they are not freed here.
  webkit_uri_scheme_response_set_http_headers(response, headers);
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
}

// The page may navigate within the app origin only and open no windows.
gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                          WebKitPolicyDecisionType type, gpointer) {
  // TRUE tells WebKit that the decision has been made here; without the ignore before it the
  // request would be left hanging.
  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
    auto* action = webkit_navigation_policy_decision_get_navigation_action(
        WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    if (!uri || !is_app_uri(uri)) {
      base::logging::get("shell")->warn("navigation refused: {}", uri ? uri : "");
      webkit_policy_decision_ignore(decision);
      return TRUE;
    }
  }
  // Navigation within the app and response decisions fall through to WebKit's default handling.
  return FALSE;
}

// The page may record from the microphone (voice input); nothing else.
gboolean on_permission(WebKitWebView* view, WebKitPermissionRequest* request, gpointer) {
  // The decision rests on the page the view shows now; with no URI yet, every request is denied.
  const char* uri = webkit_web_view_get_uri(view);
  bool app = uri && is_app_uri(uri);
  // A request for microphone and camera together is also for a video device, so it is denied as a
  // whole.
  if (app && WEBKIT_IS_USER_MEDIA_PERMISSION_REQUEST(request) &&
      webkit_user_media_permission_is_for_audio_device(
          WEBKIT_USER_MEDIA_PERMISSION_REQUEST(request)) &&
      !webkit_user_media_permission_is_for_video_device(
          WEBKIT_USER_MEDIA_PERMISSION_REQUEST(request))) {
    webkit_permission_request_allow(request);
  } else if (app && WEBKIT_IS_DEVICE_INFO_PERMISSION_REQUEST(request)) {
    // Lets the page list its media devices, for example to offer a choice of microphone.
    webkit_permission_request_allow(request);
  } else {
    webkit_permission_request_deny(request);
  }
  return TRUE;
}

// Returning null means that window.open gets no new view.
GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction*, gpointer) { return nullptr; }

void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
  auto& state = *static_cast<Shell::State*>(data);
  WebKitApplicationInfo* info = webkit_application_info_new();
  webkit_application_info_set_name(info, state.context.package_name.c_str());
  webkit_automation_session_set_application_info(session, info);
  webkit_application_info_unref(info);
  // The automation session asks for a view to drive and is given the existing one, so no second
  // view is made.
  g_signal_connect(session, "create-web-view",
                   G_CALLBACK(+[](WebKitAutomationSession*, gpointer d) -> WebKitWebView* {
                     return static_cast<Shell::State*>(d)->view;
                   }),
                   data);
}

// Runs before the page's own scripts: the file addresses, and the page's
// event entry point. Events that arrive before the page has installed its
// handler wait (up to 1000) and are handed over when it does.
std::string injected_script(const Shell::State& state) {
  std::string base = state.files->base_url();
  auto media = fmt::format("{}-app", base);
  return fmt::format(
      "window.__ZORVANE__=Object.freeze({{fileBase:{},appMediaBase:{}}});"
      "(()=>{{let sink=null;const pending=[];const first={{}};"
      "const later=(n,p)=>{{pending.push([n,p]);if(pending.length>1000)pending.shift();}};"
      "Object.defineProperty(window,'__zorvane_event',{{configurable:true,get(){{return "
      "sink||later;}},"
      "set(f){{sink=typeof f==='function'&&f!==later?f:null;if(!sink)return;"
      "for(const [n,p] of "
      "pending.splice(0)){{try{{sink(n,p);}}catch(e){{console.error(e);}}}}}}}});"
      "Object.defineProperty(window,'__zorvane_dispatch',{{value:(n,p)=>{{"
      "if(!(n in first))first[n]=performance.now();window.__zorvane_event(n,p);}}}});"
      "{}}})();",
      json_quote(base), json_quote(media),
      // When a test drives the window: when each event first reached the page.
      state.options.automation ? "window.__ZORVANE_EVENT_TIMES__=first;" : "");
}

// Events wait while no document is there to take them.
void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
  auto& state = *static_cast<Shell::State*>(data);
  // From here until the commit events are held back, since a script run now could reach the old
  // document and be lost with it.
  if (event == WEBKIT_LOAD_STARTED) state.page_ready = false;
  if (event == WEBKIT_LOAD_COMMITTED) {
    state.page_ready = true;
    // Runs after page_ready is set, so the events held during the load can now go to the new
    // document.
    state.events.flush();
  }
}

}  // namespace

void Shell::State::run_script(const std::string& script) {
  // The view is null before create_main_window makes it and after the window is destroyed; scripts
  // are then dropped.
  if (!view) return;
  webkit_web_view_evaluate_javascript(view, script.c_str(), static_cast<gssize>(script.size()),
                                      nullptr, nullptr, nullptr, nullptr, nullptr);
}

Shell::Shell(const config::AppContext& context, handles::CommandHandler& handler,
             platform::FileScope& scope, ShellOptions options)
    : state_(std::make_unique<State>(context, handler, scope, options)) {}

// Defined here because unique_ptr needs the complete State to delete it, and shell.h only declares
// that type.
Shell::~Shell() {}

handles::EventSink& Shell::events() { return state_->events; }

handles::FileAdmission& Shell::files() { return state_->admission; }

Status Shell::create_main_window() {
  auto& s = *state_;
  s.files = std::make_unique<platform::LocalFileServer>(s.scope, platform::random_token(),
                                                        std::string(kAppOrigin), s.context.assets);
  // Comes before the policy, which names the server's origin, and before the injected script,
  // which contains its base URL.
  ZTRY_VOID(s.files->start());
  s.csp = config::content_security_policy(s.files->origin());

  WebKitWebContext* web = webkit_web_context_get_default();
  webkit_web_context_register_uri_scheme(web, "app", on_app_request, &s, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(web);
  // Pages count as a secure context only if their scheme does, and WebKit offers microphone
  // capture only there.
  webkit_security_manager_register_uri_scheme_as_secure(security, "app");
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, "app");
  if (s.options.automation) {
    webkit_web_context_set_automation_allowed(web, TRUE);
    g_signal_connect(web, "automation-started", G_CALLBACK(on_automation_started), &s);
  }

  s.content = webkit_user_content_manager_new();
  // Limits the script to pages of the app origin; the injection flag below also keeps it out of
  // subframes.
  const char* only_app[] = {"app://localhost/*", nullptr};
  WebKitUserScript* script =
      webkit_user_script_new(injected_script(s).c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, only_app, nullptr);
  webkit_user_content_manager_add_script(s.content, script);
  webkit_user_script_unref(script);
  install_bridge(s);

  // These properties can be set only at construction, so the context, the content manager and the
  // policy must be ready by now.
  s.view =
      WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web, "user-content-manager",
                                   s.content, "is-controlled-by-automation", s.options.automation,
                                   "default-content-security-policy", s.csp.c_str(), nullptr));
  WebKitSettings* settings = webkit_web_view_get_settings(s.view);
  webkit_settings_set_enable_media_stream(settings, TRUE);
  webkit_settings_set_enable_mediasource(settings, TRUE);
  // A driven window (the window tests) records from WebKit's stand-in
  // microphone, so a recording does not depend on the machine's sound card.
  if (s.options.automation) g_object_set(settings, "enable-mock-capture-devices", TRUE, nullptr);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  webkit_settings_set_enable_back_forward_navigation_gestures(settings, FALSE);
  g_signal_connect(s.view, "decide-policy", G_CALLBACK(on_decide_policy), &s);
  g_signal_connect(s.view, "permission-request", G_CALLBACK(on_permission), &s);
  g_signal_connect(s.view, "create", G_CALLBACK(on_create), &s);
  g_signal_connect(s.view, "load-changed", G_CALLBACK(on_load_changed), &s);
  // Without this setting the handlers are not connected and drags are left to WebKit.
  if (s.context.window.file_drop) install_file_drop(s);

  const auto& w = s.context.window;
  s.window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(s.window), w.title.c_str());
  set_window_icon(GTK_WINDOW(s.window));
  gtk_window_set_role(GTK_WINDOW(s.window), w.label.c_str());
  gtk_window_set_default_size(GTK_WINDOW(s.window), w.width, w.height);
  GdkGeometry hints{};
  hints.min_width = w.min_width;
  hints.min_height = w.min_height;
  gtk_window_set_geometry_hints(GTK_WINDOW(s.window), nullptr, &hints, GDK_HINT_MIN_SIZE);
  gtk_window_set_resizable(GTK_WINDOW(s.window), w.resizable);
  gtk_window_set_decorated(GTK_WINDOW(s.window), w.decorated);
  if (w.centered) gtk_window_set_position(GTK_WINDOW(s.window), GTK_WIN_POS_CENTER);
  gtk_container_add(GTK_CONTAINER(s.window), GTK_WIDGET(s.view));
  // The page closing itself (window.close, or the automation ending its
  // session) closes the window.
  g_signal_connect_swapped(s.view, "close", G_CALLBACK(gtk_widget_destroy), s.window);
  // Clearing both pointers turns later run_script and raise_main_window calls into no-ops instead
  // of uses of destroyed widgets.
  g_signal_connect(s.window, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer d) {
                     auto& st = *static_cast<State*>(d);
                     st.window = nullptr;
                     st.view = nullptr;
                     gtk_main_quit();
                   }),
                   &s);
  // Loading starts after the handlers are connected, so the first navigation and its load events
  // already pass through them.
  webkit_web_view_load_uri(s.view, w.url.c_str());
  gtk_widget_show_all(s.window);
  gtk_window_present(GTK_WINDOW(s.window));
  return {};
}

void Shell::raise_main_window() {
  auto* window = state_->window;
  if (!window) return;
  gtk_window_deiconify(GTK_WINDOW(window));
  gtk_widget_show(window);
  gtk_window_present(GTK_WINDOW(window));
}

void Shell::raise_main_window_soon() {
  // The idle callback keeps a plain pointer to the shell, which must still exist when the main
  // loop gets to it.
  g_idle_add(
      [](gpointer self) -> gboolean {
        static_cast<Shell*>(self)->raise_main_window();
        return G_SOURCE_REMOVE;
      },
      this);
}

// Follows the drop branch of on_data: admit the files, send the event, reset the drag. At scale
// factor 2, the position (100, 50) reaches the page as (200, 100); without a view the factor is 1.
void Shell::deliver_file_drop(const std::vector<std::string>& paths, double x, double y) {
  auto& s = *state_;
  int scale = s.view ? gtk_widget_get_scale_factor(GTK_WIDGET(s.view)) : 1;
  s.drag.paths = paths;
  s.drag.x = x * scale;
  s.drag.y = y * scale;
  for (const auto& p : paths) s.scope.allow_file(p);
  emit_drop_event(s, "shell:drop");
  s.drag = DragState{};
}

}  // namespace zorvane::shell
