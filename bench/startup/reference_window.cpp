// The reference for bench_startup: a bare GTK window with a web view that
// shows one small page, drivable by WebKitWebDriver, and nothing else.
#include <webkit2/webkit2.h>

// Opens one GTK window around a single web view and hands that same view to a WebDriver session
// when it asks for one. The view is a global because the signal handlers are captureless lambdas,
// which is what lets them convert to C callbacks.
static WebKitWebView* view = nullptr;

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  WebKitWebContext* context = webkit_web_context_get_default();
  webkit_web_context_set_automation_allowed(context, TRUE);
  g_signal_connect(context, "automation-started",
                   G_CALLBACK(+[](WebKitWebContext*, WebKitAutomationSession* session, gpointer) {
                     g_signal_connect(
                         session, "create-web-view",
                         G_CALLBACK(+[](WebKitAutomationSession*, gpointer) { return view; }),
                         nullptr);
                   }),
                   nullptr);
  // The automation property can only be set at construction, and WebKit requires it on a view
  // returned from create-web-view.
  view = WEBKIT_WEB_VIEW(
      g_object_new(WEBKIT_TYPE_WEB_VIEW, "is-controlled-by-automation", TRUE, nullptr));
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 1360, 860);
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
  // Swapped, so the handler receives the window: a page close destroys it, and its destroy signal
  // then ends gtk_main.
  g_signal_connect_swapped(view, "close", G_CALLBACK(gtk_widget_destroy), window);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  webkit_web_view_load_html(view, "<!doctype html><title>reference</title><h1>Reference</h1>",
                            "http://localhost/");
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}
