// Native file drops onto the web view become page events with the files'
// paths and the pointer position in physical pixels. Drags that start inside
// the page (its own drag and drop) are left to the web view.
#include <fmt/format.h>

#include "shell/shell_state.h"

namespace zorvane::shell {
namespace {

GdkAtom uri_list() { return gdk_atom_intern_static_string("text/uri-list"); }

// False leaves the drag to the web view, as with dragged text that offers no URI list. A link can
// offer text/uri-list too and passes here; paths_of then leaves out what is not a local file, so
// the path list may be empty.
bool is_file_drag(GtkWidget* widget, GdkDragContext* context) {
  if (gtk_drag_get_source_widget(context)) return false;  // from inside the program
  (void)widget;
  return g_list_find(gdk_drag_context_list_targets(context), uri_list()) != nullptr;
}

// GTK reports logical pixels and the page is promised physical ones: at scale factor 2, x = 150 is
// stored as 300.
void set_position(Shell::State& state, GtkWidget* widget, gint x, gint y) {
  int scale = gtk_widget_get_scale_factor(widget);
  state.drag.x = static_cast<double>(x) * scale;
  state.drag.y = static_cast<double>(y) * scale;
}

void end_drag(DragState& drag) {
  // The timer must go before the reset, which would lose its id and leave it to fire into a later
  // drag.
  if (drag.leave_timer) g_source_remove(drag.leave_timer);
  drag = DragState{};
}

gboolean on_motion(GtkWidget* widget, GdkDragContext* context, gint x, gint y, guint time,
                   gpointer data) {
  auto& state = *static_cast<Shell::State*>(data);
  if (!is_file_drag(widget, context)) return FALSE;
  if (state.drag.leave_timer) {  // GTK sends leave before every motion burst ends
    g_source_remove(state.drag.leave_timer);
    state.drag.leave_timer = 0;
  }
  set_position(state, widget, x, y);
  if (!state.drag.inside) {
    state.drag.inside = true;
    // The paths are not known until on_data runs. Until then data_requested holds back
    // "shell:drag-over", so the page sees "shell:drag-enter" first.
    state.drag.data_requested = true;
    gtk_drag_get_data(widget, context, uri_list(), time);  // answers with drag-enter
  } else if (!state.drag.data_requested) {
    emit_drop_event(state, "shell:drag-over");
  }
  // Returning TRUE keeps the web view's own handler from running, so the drag source must be told
  // here that a copy is accepted.
  gdk_drag_status(context, GDK_ACTION_COPY, time);
  return TRUE;
}

void on_leave(GtkWidget* widget, GdkDragContext* context, guint, gpointer data) {
  auto& state = *static_cast<Shell::State*>(data);
  if (!state.drag.inside || gtk_drag_get_source_widget(context)) return;
  // Handlers connected this way run before the widget's default one, so stopping the emission
  // keeps the leave from the web view.
  g_signal_stop_emission_by_name(widget, "drag-leave");
  // A drop is preceded by a leave; wait a moment to tell the two apart.
  if (state.drag.leave_timer) g_source_remove(state.drag.leave_timer);
  // A drop or motion within 100 ms cancels the timer and the page hears of no leave. Otherwise it
  // gets "shell:drag-leave" with the last paths and position, and the drag state is cleared.
  state.drag.leave_timer = g_timeout_add(
      100,
      [](gpointer d) -> gboolean {
        auto& s = *static_cast<Shell::State*>(d);
        // Cleared first so that end_drag does not try to remove the source that is running now.
        s.drag.leave_timer = 0;
        // During a drop the state must survive until on_data has read it.
        if (!s.drag.dropping) {
          emit_drop_event(s, "shell:drag-leave");
          end_drag(s.drag);
        }
        return G_SOURCE_REMOVE;
      },
      &state);
}

gboolean on_drop(GtkWidget* widget, GdkDragContext* context, gint x, gint y, guint time,
                 gpointer data) {
  auto& state = *static_cast<Shell::State*>(data);
  if (!is_file_drag(widget, context)) return FALSE;
  if (state.drag.leave_timer) {
    g_source_remove(state.drag.leave_timer);
    state.drag.leave_timer = 0;
  }
  set_position(state, widget, x, y);
  // on_data ignores data while inside is false, so it is set here even if no motion came first.
  state.drag.inside = true;
  // Set before the request, because on_data tells a drop from a hover by this flag.
  state.drag.dropping = true;
  gtk_drag_get_data(widget, context, uri_list(), time);
  return TRUE;
}

std::vector<std::string> paths_of(GtkSelectionData* selection) {
  std::vector<std::string> paths;
  gchar** uris = gtk_selection_data_get_uris(selection);
  for (gchar** u = uris; u && *u; ++u) {
    // Entries that are not local file URIs give null and are skipped. The array itself may be null
    // too, which the loop and g_strfreev both accept.
    if (gchar* path = g_filename_from_uri(*u, nullptr, nullptr)) {
      paths.emplace_back(path);
      g_free(path);
    }
  }
  g_strfreev(uris);
  return paths;
}

void on_data(GtkWidget* widget, GdkDragContext* context, gint, gint, GtkSelectionData* selection,
             guint, guint time, gpointer data) {
  auto& state = *static_cast<Shell::State*>(data);
  if (!state.drag.inside || gtk_drag_get_source_widget(context)) return;
  g_signal_stop_emission_by_name(widget, "drag-data-received");
  state.drag.paths = paths_of(selection);
  if (state.drag.dropping) {
    // Admitted before the event goes out, so the page can load the files as soon as it hears of
    // them. Merely hovering admits nothing.
    for (const auto& p : state.drag.paths) state.scope.allow_file(p);
    emit_drop_event(state, "shell:drop");
    // The success flag is TRUE and the delete flag FALSE, so the source is not asked to remove its
    // files.
    gtk_drag_finish(context, TRUE, FALSE, time);
    end_drag(state.drag);
  } else if (state.drag.data_requested) {
    state.drag.data_requested = false;
    emit_drop_event(state, "shell:drag-enter");
  }
}

}  // namespace

// Paths and position are read from state.drag, so callers fill it before the call and reset it
// only afterwards.
void emit_drop_event(Shell::State& state, std::string_view name) {
  state.events.emit(name,
                    fmt::format(R"({{"paths":{},"position":{{"x":{},"y":{}}}}})",
                                json_string_list(state.drag.paths), state.drag.x, state.drag.y));
}

void install_file_drop(Shell::State& state) {
  GtkWidget* view = GTK_WIDGET(state.view);
  g_signal_connect(view, "drag-motion", G_CALLBACK(on_motion), &state);
  g_signal_connect(view, "drag-leave", G_CALLBACK(on_leave), &state);
  g_signal_connect(view, "drag-drop", G_CALLBACK(on_drop), &state);
  g_signal_connect(view, "drag-data-received", G_CALLBACK(on_data), &state);
}

}  // namespace zorvane::shell
